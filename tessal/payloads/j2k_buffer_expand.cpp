/*
 * Decodes a JPEG 2000 code-stream from memory into a caller-owned buffer, with the work driven by
 * a command-line style argument list. ExpandJ2kBuffer builds that list; RunExpander routes the
 * kit's messages, runs Expand and turns its exceptions into a false result. Expand checks the
 * arguments and the announced size, then pulls lines from the decoder and puts them into the image
 * writer. Two process-wide forwarders and one thread-local set of streams carry the messages, so
 * the streams must be set before the kit is called.
 */
#include "tessal/payloads/j2k_buffer_expand.h"

#include <algorithm>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "tessal/codecs/j2k_image_io.h"
#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/codecs/j2k_options.h"

namespace {

// The kit's message routing is process-wide; each thread's expansion writes to its own
// streams through these forwarders, so concurrent calls never share a stream.
class StreamSink : public kdu::kdu_message {
 public:
  void put_text(const char* text) override {
    if (stream != nullptr && text != nullptr) *stream << text;
  }
  std::ostream* stream = nullptr;
};

// The formatters hold the addresses of the sinks beside them, so the sinks are declared first and
// an instance must stay where it was built.
struct ThreadRouting {
  StreamSink error_sink, warning_sink;
  kdu::kdu_message_formatter errors{&error_sink, 80};
  kdu::kdu_message_formatter warnings{&warning_sink, 79};
};

thread_local ThreadRouting t_routing;

class Forwarder : public kdu::kdu_message {
 public:
  explicit Forwarder(bool errors) : errors_(errors) {}
  void put_text(const char* text) override { Target().put_text(text); }
  void flush(bool end_of_message) override { Target().flush(end_of_message); }
  void start_message() override { Target().start_message(); }

 private:
  // Looks up t_routing at each call, on the thread that raised the message; a reference kept from
  // construction would tie all threads to the streams of the one that built the globals.
  kdu::kdu_message& Target() { return errors_ ? t_routing.errors : t_routing.warnings; }
  bool errors_;
};

Forwarder g_errors(true);
Forwarder g_warnings(false);

// Restores the thread's streams when the expansion ends.
struct RoutingScope {
  RoutingScope(std::ostream& errors, std::ostream& warnings) {
    t_routing.error_sink.stream = &errors;
    t_routing.warning_sink.stream = &warnings;
    kdu::kdu_customize_errors(&g_errors);
    kdu::kdu_customize_warnings(&g_warnings);
  }
  ~RoutingScope() {
    // Null makes put_text drop later messages on this thread instead of writing to streams that
    // may be gone. The forwarders stay installed. Earlier pointers are not kept, so scopes on one
    // thread must not nest.
    t_routing.error_sink.stream = nullptr;
    t_routing.warning_sink.stream = nullptr;
  }
};

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The image size the code-stream's SIZ segment announces, in 64 bits, checked before any
// decoding: an image that no 32-bit buffer can hold is an error, never a clamped picture.
void CheckAnnouncedSize(const std::uint8_t* data, std::uint32_t size) {
  // The 45 bytes are the two markers (4), the fixed part of the segment (38) and one 3-byte
  // component record, the least that the reads below touch.
  if (size < 4 + 38 + 3 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51)
    return;  // the decoder reports what is wrong
  const std::uint8_t* siz = data + 6;  // after SOC, the SIZ marker and its length
  const std::uint64_t x1 = Be32(siz + 2), y1 = Be32(siz + 6), x0 = Be32(siz + 10), y0 = Be32(siz + 14);
  const unsigned comps = (siz[34] << 8) | siz[35];
  if (x1 <= x0 || y1 <= y0 || comps == 0 || size < 4 + 38 + 3 * comps) return;
  std::uint64_t bytes = 0;
  // Three components count one byte per sample each, as interleaved R, G, B is stored; otherwise
  // only component 0 is counted, at its own sample width.
  for (unsigned c = 0; c < (comps == 3 ? 3u : 1u); ++c) {
    const std::uint8_t* cp = siz + 36 + 3 * c;
    // The top bit is the sign flag and the other seven hold the depth less one: 0x0B gives 12
    // bits, hence 2 bytes per sample.
    const unsigned precision = (cp[0] & 0x7F) + 1;
    // A subsampling step of 0 is raised to 1 to keep the divisions below defined.
    const std::uint64_t dx = std::max<std::uint8_t>(cp[1], 1), dy = std::max<std::uint8_t>(cp[2], 1);
    // Counts the multiples of dx in [x0, x1) as a difference of rounded-up quotients: x0 = 1, x1 =
    // 5, dx = 2 gives 3 - 1 = 2 samples, at 2 and 4.
    const std::uint64_t w = (x1 + dx - 1) / dx - (x0 + dx - 1) / dx;
    const std::uint64_t h = (y1 + dy - 1) / dy - (y0 + dy - 1) / dy;
    bytes += w * h * (comps == 3 ? 1 : (precision + 7) / 8);
  }
  // One 16-bit component of 50000 x 50000 comes to 5,000,000,000 bytes, above the limit of
  // 4,294,967,295.
  if (bytes > 0xFFFFFFFFull)
    kdu::kdu_raise_error("The decoded image needs " + std::to_string(bytes) +
                         " bytes, more than a buffer in memory can hold.");
}

void Expand(kdu::kdu_args& args, const std::uint8_t* data, std::uint32_t byteCount,
            std::uint8_t** outData, std::uint32_t* outSize) {
  std::string input, output;
  if (!zorkdu::take_value(args, "-i", "a file name", input))
    kdu::kdu_raise_error("Must provide an input file name!");
  const bool has_output = zorkdu::take_value(args, "-o", "a file name", output);
  zorkdu::take_flag(args, "-quiet");
  // The known options have been taken out of the list by now, so an argument still there was not
  // understood.
  if (args.get_first() != nullptr)
    kdu::kdu_raise_error("There were unrecognized command line arguments!");
  if (!input.empty())
    kdu::kdu_raise_error("Only a code-stream in memory (an empty input name) can be read.");
  if (data == nullptr || byteCount == 0)
    kdu::kdu_raise_error("Unable to create kdu_buffer_file_source without data !");

  CheckAnnouncedSize(data, byteCount);
  // The source holds exactly byteCount bytes, so the code-stream is limited to them.
  zorkdu::zor_buffer_file_source source(data, byteCount);
  kdu::kdu_decode_request request;  // whole image, all layers, no flips, not fussy
  kdu::kdu_codestream_decoder decoder;
  decoder.open(&source, request);

  kdu::kdu_image_dims dims;
  const int n = decoder.get_num_components();
  for (int c = 0; c < n; ++c)
    dims.add_component(decoder.get_height(c), decoder.get_width(c), decoder.get_bit_depth(c),
                       decoder.get_signed(c));
  // Without -o the code-stream has still been opened, so errors in its header surface, but
  // *outData and *outSize stay untouched.
  if (!has_output) return;
  int next_comp = 0;
  bool vflip = false;
  zorkdu::image_out out(output.c_str(), dims, next_comp, vflip, outData, outSize);
  if (n == 3)
    for (int c = 1; c < 3; ++c)
      if (dims.get_height(c) != dims.get_height(0) || dims.get_width(c) != dims.get_width(0) ||
          dims.get_signed(c) != dims.get_signed(0))
        kdu::kdu_raise_error("The three components of a colour image must have the same size "
                             "and signedness.");
  kdu::kdu_image_out_base* writer = out.writer();
  std::vector<kdu::kdu_line_buf> lines(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c)
    lines[static_cast<std::size_t>(c)].create(
        decoder.get_width(c), decoder.is_reversible(),
        kdu::kdu_use_shorts(decoder.get_bit_depth(c), decoder.is_reversible(), false));
  // Component 0's height sets the row count for all components, which is why the equal size check
  // has to come before this loop.
  for (int row = 0; row < decoder.get_height(0); ++row)
    for (int c = 0; c < n; ++c) {
      kdu::kdu_line_buf& line = lines[static_cast<std::size_t>(c)];
      decoder.get_line(c, row, line, decoder.get_bit_depth(c), false);
      writer->put(c, line, 0);
    }
}

}  // namespace

// The routing scope stands outside the try block so that it covers both argument parsing and
// decoding. Only const char* and std::bad_alloc become false; another exception type would pass to
// the caller once the scope has cleared the streams.
bool RunExpander(int argc, const char* const argv[], std::ostream& errors, std::ostream& warnings,
                 const std::uint8_t* data, std::uint32_t byteCount, std::uint8_t** outData,
                 std::uint32_t* outSize) {
  RoutingScope routing(errors, warnings);
  try {
    kdu::kdu_args args(argc, argv);
    Expand(args, data, byteCount, outData, outSize);
    return true;
  } catch (const char*) {
    return false;
  } catch (const std::bad_alloc&) {
    errors << "Out of memory while expanding the code-stream.\n";
    return false;
  }
}

bool ExpandJ2kBuffer(const std::uint8_t* data, std::uint32_t byteCount, std::uint8_t** outData,
                     std::uint32_t* outSize, std::wstring* outMessage) {
  if (outMessage != nullptr) outMessage->clear();
  const std::wstring wide_args[] = {L"", L"-i", L"", L"-o", L"", L"-quiet"};
  std::vector<std::string> narrow;
  for (const std::wstring& w : wide_args) narrow.push_back(plat::WideToAnsi(w));
  std::vector<const char*> argv;
  // argv borrows the characters of `narrow`, so the pointers are taken only after the last
  // push_back, which could move the strings, and `narrow` must outlive the call.
  for (const std::string& s : narrow) argv.push_back(s.c_str());

  std::ostringstream errors, warnings;
  const bool ok = RunExpander(static_cast<int>(argv.size()), argv.data(), errors, warnings, data,
                              byteCount, outData, outSize);
  if (!warnings.str().empty()) plat::DebugOutput(plat::AnsiToWide(warnings.str()));
  // Error text makes the result false even if RunExpander returned true. Warnings go to the
  // debugger output only and do not change the result.
  if (!errors.str().empty()) {
    const std::wstring text = plat::AnsiToWide(errors.str());
    plat::DebugOutput(text);
    if (outMessage != nullptr) *outMessage = text;
    return false;
  }
  return ok;
}
