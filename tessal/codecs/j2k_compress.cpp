/*
 * Compresses a raw image in memory to a JP2 file in memory, steered by a command line of options
 * and attributes. ParseOptions takes the options first; the remaining words are then offered to
 * the size attributes and after that to the coding attributes, and what nobody accepts is an
 * error. The readers complete the size attributes, from which the component list, rates and coding
 * parameters are derived. Lines are then pulled from the readers into the encoder, and the
 * finished code-stream goes into the JP2 target behind its header. Most failures are raised
 * through kdu_raise_error instead of being returned.
 */
#include "tessal/codecs/j2k_compress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "tessal/base/helpers.h"
#include "tessal/codecs/j2k_image_io.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/codecs/j2k_options.h"

namespace zorkdu {

using kdu::kdu_byte;
using kdu::kdu_long;
using kdu::kdu_raise_error;
using kdu::kdu_uint32;

namespace {

struct CompressOptions {
  // Starts with one entry, so a reader is created even when -i is not given.
  std::vector<std::string> inputs{""};
  std::string output;
  bool icrop = false;
  bool full = false;
  bool precise = false;
  int rotate = 0;
  // Here and for cpu, -1 means the option was not given; zero is a valid value for both.
  int num_threads = -1;
  int cpu = -1;
  bool no_weights = false;
  bool mem = false;
  std::string record;
  std::vector<std::string> rates;
  std::vector<std::string> comments;
  int jp2_space = 0;  // 0: from the image
  bool jp2_alpha = false;
  std::vector<std::string> jp2_boxes;
};

// Options that would change the result but cannot be honoured are refused, so that the caller does
// not get a different image without notice.
[[noreturn]] void Unsupported(const char* option) {
  kdu_raise_error(std::string("\"") + option + "\" is not supported by this JPEG 2000 kit.");
}

// Options that have no effect here are still taken and their values checked. An out-of-range
// -tolerance is therefore an error, while a valid one changes nothing.
CompressOptions ParseOptions(kdu::kdu_args& args) {
  CompressOptions o;
  std::string v;
  if (take_value(args, "-i", "a comma-separated list of file names", v)) o.inputs = split_list(v);
  for (const std::string& name : o.inputs)
    if (name.find('*') != std::string::npos || name.find('@') != std::string::npos)
      kdu_raise_error(
          "Copies of an input image (\"*<copies>@<size>\") are not supported by "
          "this JPEG 2000 kit.");
  // The option must be present even though buffer_compress goes on only when the name it carries
  // is empty.
  if (!take_value(args, "-o", "a file name", o.output))
    kdu_raise_error("Must provide an output file name!");
  if (take_value(args, "-icrop", "a comma-separated list of \"{<off_y>,<off_x>,<height>,<width>}\"",
                 v)) {
    // Only the outer braces are checked, because the numbers are never used: buffer_compress
    // refuses cropping as soon as the first reader exists.
    if (v.empty() || v.front() != '{' || v.back() != '}')
      bad_value("-icrop", "a comma-separated list of \"{<off_y>,<off_x>,<height>,<width>}\"");
    o.icrop = true;
  }
  o.full = take_flag(args, "-full");
  o.precise = take_flag(args, "-precise");
  take_flag(args, "-little_endian");  // memory input is always little-endian
  if (take_value(args, "-rotate", "a multiple of 90 degrees", v)) {
    const int deg = int_value(v, "-rotate", "a multiple of 90 degrees", -36000, 36000);
    if (deg % 90 != 0) bad_value("-rotate", "a multiple of 90 degrees");
    // The remainder keeps the sign of a negative angle, so a full turn is added: -90 gives -90 +
    // 360 = 270, and 450 gives 90.
    o.rotate = ((deg % 360) + 360) % 360;
  }
  if (take_value(args, "-num_threads", "a non-negative integer", v))
    o.num_threads = int_value(v, "-num_threads", "a non-negative integer", 0, INT32_MAX);
  if (take_value(args, "-double_buffering", "a positive stripe height", v))
    int_value(v, "-double_buffering", "a positive stripe height", 1, INT32_MAX);
  if (take_value(args, "-cpu", "a non-negative integer", v))
    o.cpu = int_value(v, "-cpu", "a non-negative integer", 0, INT32_MAX);
  if (take_value(args, "-tolerance", "a percentage from 0 to 50", v))
    real_value(v, "-tolerance", "a percentage from 0 to 50", 0, 50);
  if (take_value(args, "-flush_period", "a number of lines, at least 128", v))
    int_value(v, "-flush_period", "a number of lines, at least 128", 128, INT32_MAX);
  take_flag(args, "-no_info");
  o.no_weights = take_flag(args, "-no_weights");
  take_flag(args, "-no_palette");  // memory readers have no palette
  if (take_value(args, "-jpx_layers", "a positive integer or \"*\"", v)) {
    // One layer is what gets written anyway, so 1 and \"*\" pass and larger counts are refused.
    if (v != "*" && int_value(v, "-jpx_layers", "a positive integer or \"*\"", 1, INT32_MAX) != 1)
      Unsupported("-jpx_layers");
  }
  o.mem = take_flag(args, "-mem");
  take_flag(args, "-quiet");
  take_value(args, "-record", "a file name", o.record);
  if (take_value(args, "-frag", "\"<tidx_y>,<tidx_x>,<thigh>,<twide>\"", v)) Unsupported("-frag");
  if (take_value(args, "-rate", "a comma-separated list of bit-rates or \"-\"", v)) {
    o.rates = split_list(v);
    for (std::size_t i = 0; i < o.rates.size(); ++i) {
      // A dash is let through only as the last entry; anywhere else it is checked like a number.
      if (o.rates[i] == "-" && i + 1 == o.rates.size()) continue;
      real_value(o.rates[i], "-rate",
                 "a comma-separated list of positive bit-rates, the last "
                 "of which may be \"-\"",
                 1e-12, 1e12);
    }
  }
  if (take_value(args, "-slope", "a comma-separated list of integers from 0 to 65535", v)) {
    // The values are checked before the option is refused, so a malformed list gets the more exact
    // message.
    for (const std::string& s : split_list(v))
      int_value(s, "-slope", "a comma-separated list of integers from 0 to 65535", 0, 65535);
    Unsupported("-slope");
  }
  if (take_value(args, "-roi",
                 "\"{<top>,<left>},{<height>,<width>}\" or \"<PGM image>,<threshold>\"", v))
    Unsupported("-roi");
  while (take_value(args, "-com", "a comment text", v)) o.comments.push_back(v);
  // These are the enumerated colour space numbers of the JP2 format. buffer_compress relies on
  // them: 17 means one colour, and 18 switches the colour transform off by default.
  if (take_value(args, "-jp2_space", "sRGB, sLUM or sYCC", v)) {
    if (v == "sRGB")
      o.jp2_space = 16;
    else if (v == "sLUM")
      o.jp2_space = 17;
    else if (v == "sYCC")
      o.jp2_space = 18;
    else
      bad_value("-jp2_space", "one of the enumerated colour spaces sRGB, sLUM or sYCC");
  }
  if (take_value(args, "-jpx_space", "a colour space", v)) Unsupported("-jpx_space");
  if (take_value(args, "-jp2_aspect", "a positive aspect ratio", v)) Unsupported("-jp2_aspect");
  o.jp2_alpha = take_flag(args, "-jp2_alpha");
  if (take_value(args, "-jp2_box", "a comma-separated list of file names", v))
    o.jp2_boxes = split_list(v);
  return o;
}

// Offers every word that is not an option (nor the value after one) to `params`;
// accepted words are consumed.
void OfferAttributes(kdu::kdu_args& args, kdu::kdu_params& params) {
  // Called once for the size attributes and once for the coding attributes; a word the first set
  // does not accept stays in place for the second. ParseOptions must have run before, so that the
  // words starting with a dash are only those it did not take.
  const char* w = args.get_first();
  while (w != nullptr) {
    if (w[0] == '-') {
      w = args.advance(false);
      // The word after an unknown option is passed over as its value, so an attribute in that
      // place is not applied.
      if (w != nullptr) w = args.advance(false);
      continue;
    }
    w = args.advance(params.parse_string(w));
  }
}

// The first four characters of the first line are the box type and the rest of that line is
// dropped. What follows the line break is the body.
std::pair<kdu_uint32, std::vector<kdu_byte>> ReadBoxFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) kdu_raise_error("Unable to open the box file, \"" + path + "\".");
  std::string first;
  std::getline(in, first);
  if (first.size() < 4)
    kdu_raise_error("The first line of the box file, \"" + path + "\", must name the box type.");
  kdu_uint32 type = 0;
  // Packs the characters with the first in the highest byte: \"xml \" becomes 0x786D6C20.
  for (int i = 0; i < 4; ++i)
    type = (type << 8) | static_cast<kdu_byte>(first[static_cast<std::size_t>(i)]);
  // Stream buffer iterators do not skip white space, so binary content arrives unchanged.
  std::vector<kdu_byte> body((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return {type, body};
}

// Looks at the image-wide setting and at components 0 to 2, the ones that take part in the colour
// transform.
bool SameWeightsGiven(const kdu::kdu_params& cod) {
  for (const char* name : {"Clev_weights", "Cband_weights"}) {
    if (cod.is_set(name, -1)) return true;
    for (int c = 0; c < 3; ++c)
      if (cod.is_set(name, c)) return true;
  }
  return false;
}

}  // namespace

// Without a request a single processor gives 0 and more give their number, at most 3. So -1 on 8
// processors becomes 3, and an explicit 0 stays 0 even when env is given.
int compress_thread_count(int requested, int processors, const kdu::kdu_thread_env* env) {
  int n = requested < 0 ? (processors < 2 ? 0 : processors) : requested;
  n = std::min(n, 3);
  if (n == 0) return 0;
  // An existing environment decides the count by itself, whatever number was asked for.
  if (env != nullptr) return env->get_num_threads();
  // Threads are really started and then destroyed to learn how many the system grants; a refused
  // one ends the loop and lowers the result.
  kdu::kdu_thread_env own;
  own.create();
  for (int t = 1; t < n; ++t)
    if (!own.add_thread()) break;
  const int got = own.get_num_threads();
  own.destroy();
  return got;
}

// On success returns 0 and passes the target's buffer to the caller. Missing pointers or an empty
// input return -1 with the outputs untouched; later on they are cleared first, so a raised error
// leaves null and 0. The two stream parameters are ignored, and env serves only for its thread
// count.
int buffer_compress(int argc, const char* const argv[], const kdu_byte* input,
                    kdu_uint32 input_size, kdu_byte** output, kdu_uint32* output_size,
                    std::ostream*, std::ostream*, bool flag, kdu::kdu_thread_env* env) {
  install_compress_handlers();
  kdu::kdu_args args(argc, argv, "-s");
  if (input == nullptr || input_size == 0 || output == nullptr || output_size == nullptr) return -1;
  *output = nullptr;
  *output_size = 0;
  const auto started = std::chrono::steady_clock::now();

  const CompressOptions o = ParseOptions(args);
  if (!o.output.empty())
    kdu_raise_error("Output file, \"" + o.output +
                    "\", cannot be written: only a JP2 file in "
                    "memory (an empty output name) can be written.");
  // These three are chained by pointer, each writing into the one before, so the order of
  // declaration also gives the right order of destruction.
  zor_buf_compressed_target target(input_size);
  kdu::jp2_family_tgt family;
  family.open(&target);
  kdu::jp2_target jp2;
  jp2.open(&family);

  // Image size attributes and the readers.
  kdu::kdu_params siz("SM");
  // Must come before the readers are built, since they are handed these attributes and may depend
  // on what the user set.
  OfferAttributes(args, siz);
  int mcomponents = 0;
  siz.get("Mcomponents", -1, 0, 0, mcomponents);
  if (mcomponents != 0)
    kdu_raise_error(
        "Multi-component transforms (\"Mcomponents\") are not supported by this "
        "JPEG 2000 kit.");
  std::vector<std::unique_ptr<image_in>> readers;
  // Holds raw pointers into readers and is declared after it, so it also goes first when an error
  // unwinds the function.
  std::vector<std::unique_ptr<image_in_destroyer>> destroyers;
  std::vector<int> reader_of;  // component -> reader
  int next_comp = 0;
  for (const std::string& name : o.inputs) {
    const int first = next_comp;
    bool vflip = false;
    // Each reader gets the same input buffer and advances next_comp by the number of components it
    // supplies.
    readers.push_back(
        std::make_unique<image_in>(name.c_str(), siz, next_comp, vflip, flag, input, input_size));
    destroyers.push_back(std::make_unique<image_in_destroyer>(readers.back().get()));
    if (o.icrop)
      kdu_raise_error("Cropping requested for image component " + std::to_string(first) +
                      " is not supported by the relevant image file reader at this time.  Try "
                      "using a different image format (uncompressed TIFF files are likely to be "
                      "best supported).");
    // Maps component numbers to readers: a first reader with three components and a second with
    // one give 0, 0, 0, 1.
    for (int c = first; c < next_comp; ++c)
      reader_of.push_back(static_cast<int>(readers.size()) - 1);
  }
  if (readers.empty()) return -1;

  // The code-stream's components.
  int num_comps = next_comp;
  // Asking for fewer components than the readers supply is allowed; the surplus ones are never
  // read. Asking for more is an error.
  if (siz.get("Scomponents", -1, 0, 0, num_comps)) {
    if (num_comps <= 0 || num_comps > next_comp)
      kdu_raise_error("\"Scomponents\" asks for " + std::to_string(num_comps) +
                      " components; the input images supply " + std::to_string(next_comp) + ".");
  } else {
    siz.set("Scomponents", -1, 0, num_comps);
  }
  const bool transpose = o.rotate == 90 || o.rotate == 270;
  std::vector<kdu::kdu_encode_component> comps(static_cast<std::size_t>(num_comps));
  for (int c = 0; c < num_comps; ++c) {
    kdu::kdu_encode_component& k = comps[static_cast<std::size_t>(c)];
    siz.get("Sdims", c, 0, 0, k.height);
    siz.get("Sdims", c, 0, 1, k.width);
    siz.get("Sprecision", c, 0, 0, k.precision);
    // Only the magnitude of the precision counts; the sign of the samples comes from Ssigned.
    k.precision = std::abs(k.precision);
    siz.get("Ssigned", c, 0, 0, k.is_signed);
    siz.get("Ssampling", c, 0, 0, k.dy);
    siz.get("Ssampling", c, 0, 1, k.dx);
    siz.set("Sprecision", c, 0, k.precision);
    siz.set("Ssigned", c, 0, k.is_signed);
    // A quarter turn swaps the axes in comps only, while siz keeps the size of the input. An input
    // 600 high and 400 wide is described to the encoder as 400 high and 600 wide.
    if (transpose) {
      std::swap(k.height, k.width);
      std::swap(k.dy, k.dx);
    }
  }

  // Coding attributes.
  kdu::kdu_params cod("CQ");
  OfferAttributes(args, cod);
  kdu::kdu_coding_params coding;
  siz.get("Sorigin", -1, 0, 0, coding.origin_y);
  siz.get("Sorigin", -1, 0, 1, coding.origin_x);
  if (siz.is_set("Stiles", -1)) {
    coding.tiles = true;
    siz.get("Stiles", -1, 0, 0, coding.tile_height);
    siz.get("Stiles", -1, 0, 1, coding.tile_width);
    siz.get("Stile_origin", -1, 0, 0, coding.tile_origin_y);
    siz.get("Stile_origin", -1, 0, 1, coding.tile_origin_x);
  }
  // The canvas and tile values were given for the unrotated image and have to turn with the
  // components.
  if (transpose) {
    std::swap(coding.origin_y, coding.origin_x);
    std::swap(coding.tile_height, coding.tile_width);
    std::swap(coding.tile_origin_y, coding.tile_origin_x);
  }

  // The JP2 header's colours, then the JP2 defaults of the coding.
  int num_colours = num_comps >= 3 ? 3 : 1;
  // Two components count as one colour plus an extra channel, and four as three colours plus one.
  int space = num_colours == 3 ? 16 : 17;
  if (o.jp2_space != 0) {
    space = o.jp2_space;
    num_colours = space == 17 ? 1 : 3;
    if (num_colours > num_comps)
      kdu_raise_error("The colour space needs 3 image components; the image has " +
                      std::to_string(num_comps) + ".");
  }
  // Set before the colour transform default further down, which leaves an existing Cycc alone. A
  // single colour or sYCC data thus stays untransformed unless the user asked otherwise.
  if ((num_colours < 3 || space == 18) && !cod.is_set("Cycc", -1)) cod.set("Cycc", -1, 0, false);

  // Reversibility.
  bool reversible = false;
  const bool rev_given = cod.get("Creversible", -1, 0, 0, reversible);
  int kernels = -1;
  // The kernel decides when it is given: W5X3 means reversible and any other value does not. An
  // explicit Creversible has to agree with it; without either the coding is irreversible.
  if (cod.get("Ckernels", -1, 0, 0, kernels)) {
    const bool kernel_rev = kernels == 1;  // W5X3
    if (rev_given && kernel_rev != reversible)
      kdu_raise_error(std::string("\"Ckernels=") + (kernel_rev ? "W5X3" : "W9X7") +
                      "\" cannot be used with \"Creversible=" + (reversible ? "yes" : "no") +
                      "\".");
    reversible = kernel_rev;
  }
  coding.reversible = reversible;

  // Quality layers and their byte targets.
  kdu_long largest_w = 0, largest_h = 0;
  // Rates are per pixel of the full-size image, so the largest component gives the area and
  // subsampled ones do not change it.
  for (const auto& k : comps) {
    largest_w = std::max<kdu_long>(largest_w, k.width);
    largest_h = std::max<kdu_long>(largest_h, k.height);
  }
  std::vector<kdu_long> targets;
  bool dash = false;
  for (const std::string& r : o.rates) {
    if (r == "-") {
      dash = true;
      continue;
    }
    // Bits per pixel become bytes for the whole image: 0.5 on 1024 x 768 gives 49152, and 1.0
    // gives 98304.
    const double bpp = std::strtod(r.c_str(), nullptr);
    targets.push_back(static_cast<kdu_long>(
        std::floor(bpp / 8.0 * static_cast<double>(largest_w) * static_cast<double>(largest_h))));
  }
  int layers = 0;
  if (!cod.get("Clayers", -1, 0, 0, layers)) {
    // Each rate makes a layer by default, a dash included, and there is at least one layer.
    layers = std::max<int>(1, static_cast<int>(o.rates.size()));
    cod.set("Clayers", -1, 0, layers);
  }
  if (layers < 1) kdu_raise_error("\"Clayers\" must be at least 1.");
  const auto num_rates = static_cast<int>(o.rates.size());
  // A single rate goes with any number of layers and two rates with two or more; three rates with
  // five layers are refused.
  if ((num_rates > 2 || (num_rates == 2 && layers < 2)) && num_rates != layers)
    kdu_raise_error(
        "When more than two bit-rates are given with \"-rate\", or two bit-rates "
        "with fewer than two quality layers, the number of bit-rates must equal the "
        "number of quality layers (\"Clayers\").");
  // Sorting makes the order on the command line irrelevant: 1.0,0.5 with two layers gives 49152
  // and 98304 for the image above. A single rate of 1.0 with three layers gives 0, 0, 98304, where
  // 0 stands for a layer without a target.
  std::sort(targets.begin(), targets.end());
  std::vector<kdu_long> layer_bytes(static_cast<std::size_t>(layers), 0);
  if (static_cast<int>(targets.size()) >= layers) {
    std::copy(targets.end() - layers, targets.end(), layer_bytes.begin());
  } else if (!targets.empty()) {
    layer_bytes.back() = targets.back();
  }
  if (dash) layer_bytes.back() = 0;

  // Colour transform and visual weights.
  if (num_comps > 2 && !o.no_weights) {
    // The transform combines three samples at the same position, so the first three components
    // must agree in precision, sampling and size before it is switched on by default.
    const auto& a = comps[0];
    bool alike = true;
    for (int c = 1; c < 3; ++c) {
      const auto& b = comps[static_cast<std::size_t>(c)];
      if (b.precision != a.precision || b.dx != a.dx || b.dy != a.dy || b.width != a.width ||
          b.height != a.height)
        alike = false;
    }
    // A Cycc that is already set wins, whether it came from the user or from the colour space step
    // above. With -no_weights this block is skipped and no default is chosen here.
    if (!SameWeightsGiven(cod) && alike && !cod.is_set("Cycc", -1)) cod.set("Cycc", -1, 0, true);
    bool ycc = false;
    if (cod.get("Cycc", -1, 0, 0, ycc) && ycc) {
      cod.parse_string(
          "Cband_weights:C0={0.0901},{0.2758},{0.2758},{0.7018},{0.8378},{0.8378},{1}");
      cod.parse_string(
          "Cband_weights:C1={0.0263},{0.0863},{0.0863},{0.1362},{0.2564},{0.2564},"
          "{0.3346},{0.4691},{0.4691},{0.5444},{0.6523},{0.6523},{0.7078},{0.7797},"
          "{0.7797},{1}");
      cod.parse_string(
          "Cband_weights:C2={0.0773},{0.1835},{0.1835},{0.2598},{0.4130},{0.4130},"
          "{0.5040},{0.6464},{0.6464},{0.7220},{0.8254},{0.8254},{0.8769},{0.9424},"
          "{0.9424},{1}");
    }
  }

  // Every coding attribute.
  bool ycc = false;
  if (cod.get("Cycc", -1, 0, 0, ycc)) coding.ycc = ycc ? 1 : 0;
  coding.layers = layers;
  // The range is checked only when the attribute was given; otherwise the level count is left to
  // the coding parameters.
  if (cod.get("Clevels", -1, 0, 0, coding.levels) && (coding.levels < 0 || coding.levels > 32))
    kdu_raise_error("\"Clevels\" must lie between 0 and 32.");
  cod.get("Corder", -1, 0, 0, coding.order);
  cod.get("Cblk", -1, 0, 0, coding.cblk_height);
  cod.get("Cblk", -1, 0, 1, coding.cblk_width);
  // Records are kept in the order given, height before width.
  for (int r = 0; r < cod.get_num_records("Cprecincts", -1); ++r) {
    std::pair<int, int> p;
    cod.get("Cprecincts", -1, r, 0, p.first);
    cod.get("Cprecincts", -1, r, 1, p.second);
    coding.precincts.push_back(p);
  }
  cod.get("Cuse_sop", -1, 0, 0, coding.sop);
  cod.get("Cuse_eph", -1, 0, 0, coding.eph);
  cod.get("Cmodes", -1, 0, 0, coding.modes);
  cod.get("Qguard", -1, 0, 0, coding.guard_bits);
  if (cod.get_num_records("Creslengths", -1) > 1)
    kdu_raise_error(
        "This JPEG 2000 kit limits the size of the whole image only: give one "
        "\"Creslengths\" value.");
  int reslength = 0;
  if (cod.get("Creslengths", -1, 0, 0, reslength)) {
    if (reslength <= 0) kdu_raise_error("\"Creslengths\" must be a positive number of bytes.");
    coding.max_bytes = reslength;
  }
  // Written after the defaults are filled in, so the file also shows a chosen Clayers or Cycc. It
  // comes before the check for unrecognized words and can therefore exist although the call fails.
  if (!o.record.empty()) {
    std::ofstream rec(o.record);
    if (!rec) kdu_raise_error("Unable to open the record file, \"" + o.record + "\".");
    rec << siz.textualize() << cod.textualize();
  }
  const int threads = compress_thread_count(o.num_threads, GetProcessorCount(), env);
  if (o.cpu >= 0 && threads > 1)
    kdu::kdu_raise_warning("Timing statistics are unreliable when several threads are used.");

  {
    // Gathers the text in one string, so that the words are reported as a single message.
    class Collect : public kdu::kdu_message {
     public:
      void put_text(const char* text) override { text_ += text; }
      std::string text_;
    } words;
    // Has to follow ParseOptions and both OfferAttributes calls; earlier, valid attributes would
    // still count as unrecognized.
    if (args.show_unrecognized(words) != 0) {
      kdu::kdu_report("Unrecognized arguments:\n" + words.text_);
      kdu_raise_error("There were unrecognized command line arguments!");
    }
  }

  // The JP2 header, then the image, then the code-stream box.
  kdu::kdu_codestream_encoder encoder;
  // Rotation is built from a transpose and two flips: 90 is the transpose with the second flip,
  // 180 both flips without a transpose, 270 the transpose with the first flip.
  encoder.create(comps, coding, transpose, o.rotate == 180 || o.rotate == 270,
                 o.rotate == 90 || o.rotate == 180, o.precise);
  {
    std::vector<int> precisions;
    std::vector<bool> signs;
    for (const auto& k : comps) {
      precisions.push_back(k.precision);
      signs.push_back(k.is_signed);
    }
    // The size comes from the encoder and not from siz, because siz still describes the unrotated
    // input.
    jp2.set_dimensions(encoder.get_image_rows(), encoder.get_image_cols(), precisions, signs);
    jp2.set_colour(space, num_colours);
    jp2.set_alpha(o.jp2_alpha);
    for (const std::string& path : o.jp2_boxes) {
      auto box = ReadBoxFile(path);
      jp2.add_box(box.first, box.second);
    }
    // The dimensions, colours and extra boxes must be complete by now, as the code-stream is
    // written behind this header.
    jp2.write_header();
  }

  {
    std::vector<kdu::kdu_line_buf> lines(static_cast<std::size_t>(num_comps));
    std::vector<int> rows(static_cast<std::size_t>(num_comps), 0);
    // The buffers take their width and sample type from the encoder, so it must have been created
    // before.
    for (int c = 0; c < num_comps; ++c)
      lines[static_cast<std::size_t>(c)].create(encoder.get_input_width(c), encoder.is_reversible(),
                                                encoder.use_shorts(c));
    // Takes one line from each component per round, and shorter components drop out early. With
    // heights 4, 2 and 2, two rounds move three lines, two move one, and a fifth moves none and
    // ends the loop.
    for (bool more = true; more;) {
      more = false;
      for (int c = 0; c < num_comps; ++c) {
        int& row = rows[static_cast<std::size_t>(c)];
        if (row >= encoder.get_input_height(c)) continue;
        kdu::kdu_line_buf& line = lines[static_cast<std::size_t>(c)];
        if (!readers[static_cast<std::size_t>(reader_of[static_cast<std::size_t>(c)])]->get(c, line,
                                                                                            0))
          kdu_raise_error("Image file for component " + std::to_string(c) +
                          " terminated prematurely!");
        encoder.put_line(c, line);
        ++row;
        more = true;
      }
    }
  }
  destroyers.clear();  // the readers go before the code-stream is coded

  std::vector<kdu_byte> codestream;
  // The coding happens here, once the lines are in: the byte targets are applied and the result is
  // held in memory until it is written as one box.
  encoder.flush(layer_bytes, o.comments, threads, codestream);
  jp2.write_codestream(codestream.data(), codestream.size());
  // Must precede the reading of the target's size and the release of its buffer, so that the file
  // is complete.
  family.close();

  // The number given with -cpu is not used further; any valid value just turns the time report on.
  if (o.cpu >= 0) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kdu::kdu_report("Processing time = " + std::to_string(secs) + " s\n");
  }
  // Reads the capacity while the target still owns its buffer, so it has to stay ahead of the
  // release below.
  if (o.mem)
    kdu::kdu_report("Raw image memory = " + std::to_string(input_size) +
                    " bytes; compressed data memory = " + std::to_string(target.capacity()) +
                    " bytes\n");

  *output_size = target.written();
  *output = target.release();
  return 0;
}

}  // namespace zorkdu
