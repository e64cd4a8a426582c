/*
 * Turns an argument list and a compressed image in memory into raw samples in the caller's buffer.
 * The arguments are parsed into one options struct, the input is probed as JP2 or bare
 * code-stream, and the options become a decode request that opens the decoder. The sizes and
 * precisions the decoder reports shape a single writer, which fills an intermediate image row by
 * row. The result is copied out as the last step, so an error thrown earlier leaves the output
 * buffer as it was.
 */
#include "tessal/codecs/j2k_expand.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/j2k_image_io.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/codecs/j2k_options.h"

namespace zorkdu {

using kdu::kdu_byte;
using kdu::kdu_raise_error;
using kdu::kdu_uint32;

namespace {

struct ForcedPrecision {
  int precision = 0;  // 0: the code-stream's
  // Set by an M suffix, clear for an L suffix or none; handed to get_line with the precision.
  bool msb = false;
};

// The defaults stand for an absent option, so later code can test for 0, -1 or an empty string
// instead of keeping separate flags.
struct ExpandOptions {
  std::vector<std::string> outputs;
  std::vector<ForcedPrecision> fprec;
  int jpx_layer = 0;
  bool raw_components = false;
  int raw_codestream = 0;
  bool codestream_components = false;
  double rate = 0;
  int skip_components = 0;
  bool no_alpha = false;
  int layers = 0;
  int reduce = 0;
  bool region = false;
  // Top, left, height, width as fractions of the image; the default covers all of it.
  double region_values[4] = {0, 0, 1, 1};
  int rotate = 0;
  bool precise = false;
  bool fussy = false;
  int num_threads = 0;
  int cpu = -1;
  bool mem = false;
  bool stats = false;
  std::string record;
};

// Accepts digits only, so a following option such as "-rate" is not taken for a number. Null, the
// end of the list, gives false.
bool IsInteger(const char* word) {
  if (word == nullptr || *word == '\0') return false;
  for (const char* p = word; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Options without influence on the decoding are still taken here, because buffer_expand later
// rejects whatever is left as unrecognized.
ExpandOptions ParseOptions(kdu::kdu_args& args) {
  ExpandOptions o;
  std::string v;
  if (!take_value(args, "-i", "a file name", v))
    kdu_raise_error("Must provide an input file name!");
  if (take_value(args, "-o", "a comma-separated list of file names", v)) o.outputs = split_list(v);
  if (take_value(args, "-fprec",
                 "a comma-separated list of precisions, each optionally "
                 "followed by M or L",
                 v)) {
    for (std::string item : split_list(v)) {
      ForcedPrecision f;
      // The suffix must go before the number is parsed: "12M" gives precision 12 with msb set, "8"
      // gives 8 with msb clear.
      if (!item.empty() && (item.back() == 'M' || item.back() == 'L')) {
        f.msb = item.back() == 'M';
        item.pop_back();
      }
      f.precision = int_value(item, "-fprec",
                              "a comma-separated list of precisions from 1 to 32, each optionally "
                              "followed by M or L",
                              1, 32);
      o.fprec.push_back(f);
    }
  }
  if (take_value(args, "-jpx_layer", "a non-negative integer", v))
    o.jpx_layer = int_value(v, "-jpx_layer", "a non-negative integer", 0, INT32_MAX);
  if (args.find("-raw_components") != nullptr) {
    o.raw_components = true;
    // The index is optional, so the next word is looked at first and consumed only if it is a
    // number. "-raw_components 2" selects code-stream 2; "-raw_components -rate 1" keeps 0 and
    // leaves "-rate" in place.
    const char* next = args.advance();
    if (IsInteger(next)) {
      o.raw_codestream =
          int_value(next, "-raw_components", "an optional code-stream index", 0, INT32_MAX);
      args.advance();
    }
  }
  o.codestream_components = take_flag(args, "-codestream_components");
  if (take_value(args, "-rate", "a positive real-valued bit-rate", v))
    o.rate = real_value(v, "-rate", "a positive real-valued bit-rate", 1e-12, 1e12);
  if (take_flag(args, "-simulate_parsing"))
    kdu_raise_error("\"-simulate_parsing\" is not supported by this JPEG 2000 kit.");
  if (take_value(args, "-skip_components", "a non-negative integer", v))
    o.skip_components = int_value(v, "-skip_components", "a non-negative integer", 0, INT32_MAX);
  o.no_alpha = take_flag(args, "-no_alpha");
  take_flag(args, "-no_seek");  // the memory source seeks freely; nothing to change
  if (take_value(args, "-layers", "a positive integer", v))
    o.layers = int_value(v, "-layers", "a positive integer", 1, INT32_MAX);
  if (take_value(args, "-reduce", "a non-negative integer", v))
    o.reduce = int_value(v, "-reduce", "a non-negative integer", 0, 32);
  if (take_value(args, "-region", "\"{<top>,<left>},{<height>,<width>}\"", v)) {
    const char* form = "\"{<top>,<left>},{<height>,<width>}\" with real numbers from 0 to 1";
    std::vector<double> r = brace_pairs(v, "-region", form, 2);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    for (double x : r)
      if (!(x >= 0 && x <= 1)) bad_value("-region", form);
    if (r[2] <= 0 || r[3] <= 0) bad_value("-region", form);
    o.region = true;
    for (int i = 0; i < 4; ++i) o.region_values[i] = r[static_cast<std::size_t>(i)];
  }
  if (take_value(args, "-rotate", "a multiple of 90 degrees", v)) {
    const int deg = int_value(v, "-rotate", "a multiple of 90 degrees", -36000, 36000);
    if (deg % 90 != 0) bad_value("-rotate", "a multiple of 90 degrees");
    // The % operator keeps the sign of its left side, hence the added 360: -90 gives -90, then
    // 270; 450 gives 90. The result is 0, 90, 180 or 270.
    o.rotate = ((deg % 360) + 360) % 360;
  }
  o.precise = take_flag(args, "-precise");
  o.fussy = take_flag(args, "-fussy");
  take_flag(args, "-resilient");
  take_flag(args, "-resilient_sop");
  const int processors = GetProcessorCount();
  // A default only: "-num_threads" replaces it, and a lent environment overrides both in
  // buffer_expand.
  o.num_threads = processors < 2 ? 0 : processors;
  if (take_value(args, "-num_threads", "a non-negative integer", v))
    o.num_threads = int_value(v, "-num_threads", "a non-negative integer", 0, INT32_MAX);
  // The value is checked for form and range, then dropped.
  if (take_value(args, "-double_buffering", "a positive stripe height", v))
    int_value(v, "-double_buffering", "a positive stripe height", 1, INT32_MAX);
  if (take_value(args, "-cpu", "a non-negative integer", v))
    o.cpu = int_value(v, "-cpu", "a non-negative integer", 0, INT32_MAX);
  o.mem = take_flag(args, "-mem");
  o.stats = take_flag(args, "-stats");
  take_flag(args, "-quiet");
  take_value(args, "-record", "a file name", o.record);
  return o;
}

// Frees the memory image on every way out.
struct ImageBuffer {
  kdu_byte* data = nullptr;
  kdu_uint32 size = 0;
  ~ImageBuffer() { delete[] data; }
};

// Gathers the pieces written by show_unrecognized so that they can be reported as one message.
class ListMessage : public kdu::kdu_message {
 public:
  void put_text(const char* text) override { text_ += text; }
  std::string text_;
};

}  // namespace

int buffer_expand(int argc, const char* const argv[], const kdu_byte* input, kdu_uint32 input_size,
                  kdu_byte* output, kdu_uint32 output_capacity, kdu_uint32* decoded_bytes,
                  kdu::kdu_thread_env* env, int, image_extent* extent) {
  // Cleared before the first step that can throw, so a failed call leaves 0 here.
  if (decoded_bytes != nullptr) *decoded_bytes = 0;
  install_expand_handlers();
  kdu::kdu_args args(argc, argv, "-s");
  if (extent != nullptr) *extent = image_extent{};
  const auto started = std::chrono::steady_clock::now();

  const ExpandOptions o = ParseOptions(args);
  zor_buffer_file_source source(input, input_size);

  kdu::kdu_decode_request request;
  request.jp2 = zorkdu::is_jp2_stream(&source);
  // The probe may have moved the read position, and both the JP2 reader and the decoder are to
  // start from byte 0.
  if (source.get_size() > 0) source.seek(0);
  if (request.jp2) {
    kdu::jp2_family_src family;
    family.open(&source);
    kdu::jp2_source jp2;
    // Returns 1 instead of throwing, with the decoded size and the extent still 0.
    if (!jp2.open(&family)) return 1;
    jp2.read_header();
    // The decoder reads the same source itself and needs to know where the code-stream starts
    // inside the file, so the offset is saved before the reader is closed.
    request.jp2_codestream_offset = jp2.get_codestream_offset();
    jp2.close();
    family.close();
    source.seek(0);
    // A JP2 file is treated as having just layer 0 and code-stream 0. For a bare code-stream these
    // two checks are skipped.
    if (o.jpx_layer != 0)
      kdu_raise_error("The file has no compositing layer " + std::to_string(o.jpx_layer) + ".");
    if (o.raw_components && o.raw_codestream != 0)
      kdu_raise_error("The file has no code-stream " + std::to_string(o.raw_codestream) + ".");
  } else {
    dprintfA(1, "kdu 3h");
  }

  {
    ListMessage words;
    // This runs after the JP2 header is read, so a file that cannot be opened returns 1 before a
    // misspelt option is reported.
    if (args.show_unrecognized(words) != 0) {
      kdu::kdu_report("Unrecognized arguments:\n" + words.text_);
      kdu_raise_error("There were unrecognized command line arguments!");
    }
  }

  request.raw_components = o.raw_components;
  request.codestream_components = o.codestream_components;
  request.want_alpha = !o.no_alpha;
  request.fussy = o.fussy;
  request.max_bits_per_pixel = o.rate;
  request.skip_components = o.skip_components;
  request.discard_levels = o.reduce;
  request.max_layers = o.layers;
  request.region = o.region;
  request.region_top = o.region_values[0];
  request.region_left = o.region_values[1];
  request.region_height = o.region_values[2];
  request.region_width = o.region_values[3];
  // 90 degrees is transpose plus hflip, 180 is both flips without transpose, and 270 is transpose
  // plus vflip.
  request.transpose = o.rotate == 90 || o.rotate == 270;
  request.vflip = o.rotate == 180 || o.rotate == 270;
  request.hflip = o.rotate == 90 || o.rotate == 180;
  request.num_threads = env != nullptr ? env->get_num_threads() : o.num_threads;
  request.precise = o.precise;
  // Every output sample takes at least one byte of the output.
  if (output != nullptr) request.max_samples = output_capacity;
  if (o.cpu >= 0 && request.num_threads > 1)
    kdu::kdu_raise_warning("Timing statistics are unreliable when several threads are used.");

  kdu::kdu_codestream_decoder decoder;
  decoder.open(&source, request);
  if (!o.record.empty()) decoder.dump(o.record);

  // The output components and the dimension output.
  kdu::kdu_image_dims dims;
  std::vector<ForcedPrecision> prec(static_cast<std::size_t>(decoder.get_num_components()));
  bool same_size = true;
  for (int c = 0; c < decoder.get_num_components(); ++c) {
    ForcedPrecision f;
    // A list shorter than the number of components repeats its last entry: "8,12" on three
    // components gives 8, 12, 12.
    if (!o.fprec.empty())
      f = o.fprec[std::min<std::size_t>(static_cast<std::size_t>(c), o.fprec.size() - 1)];
    // Still 0 only without "-fprec", since parsed entries start at 1.
    if (f.precision == 0) f.precision = decoder.get_bit_depth(c);
    prec[static_cast<std::size_t>(c)] = f;
    // The writers see the forced precision, not the stored one, so it decides how many bytes a
    // sample takes in the output.
    dims.add_component(decoder.get_height(c), decoder.get_width(c), f.precision,
                       decoder.get_signed(c));
    if (decoder.get_height(c) != decoder.get_height(0) ||
        decoder.get_width(c) != decoder.get_width(0))
      same_size = false;
  }
  if (extent != nullptr && same_size) {
    extent->width = decoder.get_width(0);
    extent->height = decoder.get_height(0);
  }

  // The writers: one image in memory at most.
  ImageBuffer image;
  // Declared after the image buffer so that, on an exception, the writers are destroyed while the
  // pointer and size they refer to still exist.
  std::vector<std::unique_ptr<image_out>> writers;
  int next_comp = 0;
  for (const std::string& name : o.outputs) {
    // A second empty name is refused here and a non-empty one by image_out, so at most one writer
    // comes out of this loop.
    if (!writers.empty() && name.empty())
      kdu_raise_error("Only one image in memory can be written.");
    bool vflip = false;
    writers.push_back(std::make_unique<image_out>(name.c_str(), dims, next_comp, vflip, &image.data,
                                                  &image.size));
  }

  // Decode: every row of every component goes to the writer of its component.
  if (!writers.empty()) {
    kdu::kdu_image_out_base* writer = writers.front()->writer();
    const int n = decoder.get_num_components();
    std::vector<kdu::kdu_line_buf> lines(static_cast<std::size_t>(n));
    std::vector<int> rows(static_cast<std::size_t>(n), 0);
    for (int c = 0; c < n; ++c) {
      const ForcedPrecision& f = prec[static_cast<std::size_t>(c)];
      // The line must hold samples at the stored and at the forced precision: a 12-bit component
      // forced to 8 bits still gets a line chosen for 12.
      const int depth = std::max(f.precision, decoder.get_bit_depth(c));
      lines[static_cast<std::size_t>(c)].create(
          decoder.get_width(c), decoder.is_reversible(),
          kdu::kdu_use_shorts(depth, decoder.is_reversible(), o.precise));
    }
    // Each pass takes one row from each component instead of finishing a component first. The
    // three-component writer can output a row only when all three have filled it, so this keeps
    // one row pending instead of a whole image. Components with fewer rows drop out early, and the
    // loop ends after a pass that found no row left.
    for (bool more = true; more;) {
      more = false;
      for (int c = 0; c < n; ++c) {
        int& row = rows[static_cast<std::size_t>(c)];
        if (row >= decoder.get_height(c)) continue;
        const ForcedPrecision& f = prec[static_cast<std::size_t>(c)];
        kdu::kdu_line_buf& line = lines[static_cast<std::size_t>(c)];
        decoder.get_line(c, row, line, f.precision, f.msb);
        // Lines span the full component width, so the tile column is always 0.
        writer->put(c, line, 0);
        ++row;
        more = true;
      }
    }
  }

  if (o.cpu >= 0) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kdu::kdu_report("Processing time = " + std::to_string(secs) + " s\n");
  }
  if (o.mem)
    kdu::kdu_report("Compressed data memory = " + std::to_string(input_size) +
                    " bytes; decoded image memory = " + std::to_string(image.size) + " bytes\n");
  if (o.stats)
    kdu::kdu_report("Code-stream bytes parsed = " + std::to_string(decoder.get_bytes_read()) +
                    "; quality layers = " + std::to_string(decoder.get_num_layers()) +
                    "; resolution levels = " + std::to_string(decoder.get_num_levels()) +
                    " (discarded " + std::to_string(o.reduce) + ")\n");
  // The writers' destructors check for missing rows, so any such warning comes before the copy.
  // The image itself belongs to the buffer struct and survives.
  writers.clear();
  source.close();

  // Null when no "-o" was given: nothing was decoded, and the call returns 0 with a decoded size
  // of 0.
  if (image.data != nullptr) {
    // The sample limit in the request does not replace this test, since a sample may take several
    // bytes: 100 by 100 samples at 12 bits are 10000 samples but 20000 bytes.
    if (image.size > output_capacity || output == nullptr)
      kdu_raise_error("The decoded image needs " + std::to_string(image.size) +
                      " bytes; the output buffer holds " + std::to_string(output_capacity) + ".");
    std::memcpy(output, image.data, image.size);
    if (decoded_bytes != nullptr) *decoded_bytes = image.size;
  }
  return 0;
}

}  // namespace zorkdu
