// The code-stream decoder and encoder of the JPEG 2000 kit, over OpenJPEG.
#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "tessal/codecs/j2k_kit.h"

namespace kdu {
namespace {

// OpenJPEG's messages of one call: errors are kept for the kit error that follows a failed
// call; warnings go to the kit's warning handler, the first few of them only.
struct CallLog {
  // Warnings past this count are still counted but not shown one by one. With 11 warnings, eight
  // texts are passed on and Finish adds one line saying that 3 more were not shown.
  static constexpr int kMaxWarnings = 8;
  // Guards both fields below: with worker threads, OpenJPEG may report from a thread other than
  // the one that made the call.
  std::mutex mutex;
  std::string errors;
  int warnings = 0;

  // Called once an OpenJPEG run is over. It sums up the suppressed warnings and resets the count
  // for the next run, but leaves `errors` alone, because RaiseOpj may be called right after it and
  // still needs that text.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    if (warnings > kMaxWarnings)
      kdu_raise_warning(std::to_string(warnings - kMaxWarnings) +
                        " further warnings of the JPEG 2000 decoder were not shown.");
    warnings = 0;
  }
};

// Strips trailing newlines and spaces so that several messages can be joined with exactly one
// newline between them; a null message becomes an empty string.
std::string Trim(const char* msg) {
  std::string s = msg != nullptr ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Collects the text instead of raising a kit error on the spot: a kit error throws, and an
// exception must not travel through OpenJPEG's C frames. The failed call is reported later by
// RaiseOpj, on the kit's side.
void OnOpjError(const char* msg, void* user) {
  auto* log = static_cast<CallLog*>(user);
  std::lock_guard<std::mutex> lock(log->mutex);
  if (!log->errors.empty()) log->errors += '\n';
  log->errors += Trim(msg);
}

void OnOpjWarning(const char* msg, void* user) {
  auto* log = static_cast<CallLog*>(user);
  std::lock_guard<std::mutex> lock(log->mutex);
  // The count goes up before the test, so it also covers the warnings that are dropped here;
  // Finish derives its summary from it.
  if (++log->warnings > CallLog::kMaxWarnings) return;
  // The warning handler is the application's own code and may throw. The exception ends here,
  // since the caller of this callback is C code.
  try {
    kdu_raise_warning(Trim(msg));
  } catch (...) {
  }
}

// Progress messages are dropped on purpose; registering an empty handler keeps the set of
// callbacks complete.
void OnOpjInfo(const char*, void*) {}

// The codec keeps the raw `log` pointer, so the log must outlive the codec. The decoder gets this
// from the member order of Impl, the encoder by declaring its log before the codec.
void InstallHandlers(opj_codec_t* codec, CallLog* log) {
  opj_set_error_handler(codec, OnOpjError, log);
  opj_set_warning_handler(codec, OnOpjWarning, log);
  opj_set_info_handler(codec, OnOpjInfo, log);
}

// Joins the kit's own description with whatever OnOpjError collected, one message to a line, and
// throws as a kit error. The lock is released before the error handler runs.
[[noreturn]] void RaiseOpj(const char* what, CallLog& log) {
  std::string text = what;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (!log.errors.empty()) text += "\n" + log.errors;
  }
  kdu_raise_error(text);
}

// Lets unique_ptr release OpenJPEG's C objects, so they are also freed when a kit error is thrown
// halfway through opening or coding.
struct CodecDeleter {
  void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};
struct ImageDeleter {
  void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// Converts the kit's thread count, which includes the calling thread, into OpenJPEG's worker
// count. 0 or 1 gives 0, meaning the work runs in the calling thread; 4 gives 4; 100 is cut to 64.
int OpjThreads(int n) {
  return n > 1 ? std::min(n, kdu_thread_env::max_threads) : 0;
}

// ---------------------------------------------------------------------------------------
// OpenJPEG input stream over a compressed source

struct SourceBridge {
  // Borrowed from the caller of open(), which has to keep the source alive while the stream may
  // still read from it.
  kdu_compressed_source* src = nullptr;
  // OpenJPEG counts offsets from the start of its stream, while the source may have stood anywhere
  // when it was opened. BridgeSeek adds this base, so stream offset 100 with base 40 is source
  // position 140.
  kdu_long base = 0;  // source position of stream offset 0
  // Has to match where the source really stands. Code that reads the source directly, such as
  // CodestreamComplete, does not update it and therefore has to put the source back.
  kdu_long pos = 0;   // source position
  // May lie before the real end of the data: with a bits-per-pixel limit, open() moves it forward
  // so that OpenJPEG sees the stream end there.
  kdu_long end = -1;  // source position of the end (length or limit), -1 unknown
  bool seekable = false;
  // Holds an exception thrown by the source inside a callback. The callback reports plain failure
  // to OpenJPEG, and open() rethrows the original once the library call has returned.
  std::exception_ptr failure;

  // Brings the source to an absolute position and reports whether it got there. A seekable source
  // seeks; any other can just move forward, by reading and throwing away bytes. Positions below
  // zero or past a known `end` are refused, while `end` itself is allowed.
  bool MoveTo(kdu_long target) {
    if (target == pos) return true;
    if (target < 0 || (end >= 0 && target > end)) return false;
    if (seekable) {
      if (src->seek(target)) {
        pos = target;
        return true;
      }
      // A source may refuse to seek to its very end: stand on the last byte and read it.
      if (target > 0 && src->seek(target - 1)) {
        kdu_byte b;
        if (src->read(&b, 1) == 1) {
          pos = target;
          return true;
        }
      }
      return false;
    }
    // Without seeking there is no way back to bytes that were already consumed.
    if (target < pos) return false;
    kdu_byte scratch[4096];
    // Reads may return fewer bytes than asked for, so the loop goes on until the target is
    // reached. Moving 10000 bytes ahead takes at least three reads, of 4096, 4096 and 1808 bytes.
    while (pos < target) {
      int n =
          src->read(scratch, static_cast<int>(std::min<kdu_long>(target - pos, sizeof scratch)));
      if (n <= 0) return false;
      pos += n;
    }
    return true;
  }
};

// OpenJPEG's read callback. It gathers short reads until the request is filled, the source ends or
// the `end` limit is met. OpenJPEG expects (OPJ_SIZE_T)-1 rather than 0 at the end of data, so
// that value is returned when nothing could be read.
OPJ_SIZE_T BridgeRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* b = static_cast<SourceBridge*>(user);
  try {
    kdu_long want = static_cast<kdu_long>(count);
    // Keeps a read from crossing the limit: with `end` 50000 and `pos` 49000, a request for 4096
    // bytes is cut to 1000, and the request after it finds `want` at 0 and reports the end.
    if (b->end >= 0) want = std::min(want, b->end - b->pos);
    if (want <= 0) return static_cast<OPJ_SIZE_T>(-1);
    auto* out = static_cast<kdu_byte*>(buffer);
    kdu_long got = 0;
    while (got < want) {
      // The source takes an int count, so larger requests are split into pieces of at most INT_MAX
      // bytes.
      int n = b->src->read(out + got, static_cast<int>(std::min<kdu_long>(want - got, INT_MAX)));
      if (n <= 0) break;
      got += n;
    }
    b->pos += got;
    return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : static_cast<OPJ_SIZE_T>(got);
  } catch (...) {
    // An exception may not pass through the C library; it is parked for open() and reported here
    // as the end of data.
    b->failure = std::current_exception();
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

// OpenJPEG's skip callback; `count` is relative to the current position. It returns the bytes
// skipped, or -1 on failure.
OPJ_OFF_T BridgeSkip(OPJ_OFF_T count, void* user) {
  auto* b = static_cast<SourceBridge*>(user);
  try {
    kdu_long target = b->pos + count;
    // A skip beyond the limit is a failure, but the source is first moved to the end so that a
    // following read reports the end of data instead of returning bytes that should have been
    // skipped.
    if (b->end >= 0 && target > b->end) {
      b->MoveTo(b->end);
      return -1;
    }
    return b->MoveTo(target) ? count : -1;
  } catch (...) {
    b->failure = std::current_exception();
    return -1;
  }
}

// OpenJPEG's seek callback; `offset` is counted from the start of the stream, hence the added
// base.
OPJ_BOOL BridgeSeek(OPJ_OFF_T offset, void* user) {
  auto* b = static_cast<SourceBridge*>(user);
  try {
    return b->MoveTo(b->base + offset) ? OPJ_TRUE : OPJ_FALSE;
  } catch (...) {
    b->failure = std::current_exception();
    return OPJ_FALSE;
  }
}

// Wires a bridge to a new OpenJPEG input stream. The stream stores the address of `bridge`, so the
// bridge has to stay in place and outlive it; no free function is registered because the bridge is
// not the stream's to release.
StreamPtr MakeInputStream(SourceBridge& bridge) {
  kdu_long avail = bridge.end >= 0 ? bridge.end - bridge.base : -1;
  OPJ_SIZE_T chunk = 1 << 20;
  // Fits the stream's buffer to the data, between 4 KiB and 1 MiB: 2000 available bytes give 4096,
  // 50000 give 50000 and 5 million give 1048576. An unknown length uses the full 1 MiB.
  if (avail >= 0) chunk = static_cast<OPJ_SIZE_T>(std::clamp<kdu_long>(avail, 4096, 1 << 20));
  StreamPtr s(opj_stream_create(chunk, OPJ_TRUE));
  if (!s) kdu_raise_error("Could not create the JPEG 2000 input stream.");
  opj_stream_set_user_data(s.get(), &bridge, nullptr);
  // The length tells OpenJPEG how many bytes are left, which it uses to check declared lengths
  // against the data. It is left unset when the source does not know its length.
  if (avail >= 0) opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(avail));
  opj_stream_set_read_function(s.get(), BridgeRead);
  opj_stream_set_skip_function(s.get(), BridgeSkip);
  opj_stream_set_seek_function(s.get(), BridgeSeek);
  return s;
}

// Reads the image and component sizes from the SIZ segment at `offset`, then returns the
// source to where it stood. Returns the largest component area.
kdu_long PeekLargestArea(kdu_compressed_source* src, kdu_long offset) {
  // The position is remembered because OpenJPEG has yet to read the header from there; the bridge
  // does not notice the reads made here.
  const kdu_long back = src->get_pos();
  if ((src->get_capabilities() & KDU_SOURCE_CAP_SEEKABLE) == 0 || back < 0 || !src->seek(offset))
    kdu_raise_error("A compressed-data limit needs a seekable compressed source.");
  // Room for the largest SIZ segment (65535 components), so the buffer never grows.
  std::vector<kdu_byte> head(42 + 3 * 65535);
  int got = 0;
  // The first 42 bytes reach up to the component count: SOC, the SIZ marker and its fixed fields.
  // The size of the rest follows from that count.
  while (got < 42) {
    int n = src->read(head.data() + got, 42 - got);
    if (n <= 0) break;
    got += n;
  }
  // Both helpers read big-endian numbers, the byte order of code-stream fields. The 32-bit one
  // widens to 64 bits so that large sizes do not turn negative.
  auto be16 = [&](int i) { return (unsigned{head[i]} << 8) | head[i + 1]; };
  auto be32 = [&](int i) {
    return (kdu_long{head[i]} << 24) | (kdu_long{head[i + 1]} << 16) |
           (kdu_long{head[i + 2]} << 8) | head[i + 3];
  };
  if (got < 42 || be16(0) != 0xFF4F || be16(2) != 0xFF51)
    kdu_raise_error("The code-stream does not begin with SOC and SIZ markers.");
  const kdu_long x1 = be32(8), y1 = be32(12), x0 = be32(16), y0 = be32(20);
  const unsigned comps = be16(40);
  // Three bytes follow for a component: depth, then horizontal and vertical sub-sampling. Three
  // components therefore need 42 + 9 = 51 bytes.
  const int need = 42 + 3 * static_cast<int>(comps);
  while (got < need) {
    int n = src->read(head.data() + got, need - got);
    if (n <= 0) kdu_raise_error("The code-stream's SIZ marker segment is truncated.");
    got += n;
  }
  kdu_long largest = 0;
  for (unsigned c = 0; c < comps; ++c) {
    // A sub-sampling factor of 0 in a damaged header is taken as 1 to avoid a division by zero.
    const kdu_long dx = std::max<kdu_long>(1, head[42 + 3 * c + 1]);
    const kdu_long dy = std::max<kdu_long>(1, head[42 + 3 * c + 2]);
    // A component holds the grid points that are multiples of dx within x0..x1, counted by two
    // rounded-up divisions. For x0 = 1, x1 = 10 and dx = 2 that is 5 - 1 = 4 samples, at 2, 4, 6
    // and 8.
    const kdu_long w = (x1 + dx - 1) / dx - (x0 + dx - 1) / dx;
    const kdu_long h = (y1 + dy - 1) / dy - (y0 + dy - 1) / dy;
    largest = std::max(largest, w * h);
  }
  if (!src->seek(back)) kdu_raise_error("The compressed source cannot return to its start.");
  return largest;
}

// Rounds the quotient up, for a >= 0 and b > 0: CeilDiv(7, 2) is 4 and CeilDiv(8, 2) is 4. JPEG
// 2000 uses this rounding to map grid coordinates to component coordinates.
kdu_long CeilDiv(kdu_long a, kdu_long b) {
  return (a + b - 1) / b;
}

// True when every tile-part of the code-stream at `offset` lies before `end` and the
// stream closes with its EOC marker. OpenJPEG 2.5 decodes a stream that ends early wrongly
// on several threads, so such a stream is decoded on one. The source returns to where it
// stood.
bool CodestreamComplete(kdu_compressed_source* src, kdu_long offset, kdu_long end) {
  const kdu_long back = src->get_pos();
  // Without seeking, a known position and a known end nothing can be checked. The answer is then
  // false, which costs speed but not correctness, as open() falls back to one thread.
  if ((src->get_capabilities() & KDU_SOURCE_CAP_SEEKABLE) == 0 || back < 0 || end < 0) return false;
  // Reads exactly n bytes at a position, or fails. A range crossing `end` counts as a failure even
  // if the source holds more, so a stream cut by a bits-per-pixel limit is seen as incomplete.
  auto read_at = [&](kdu_long pos, kdu_byte* buf, int n) {
    if (pos < 0 || pos + n > end || !src->seek(pos)) return false;
    int got = 0;
    while (got < n) {
      const int r = src->read(buf + got, n - got);
      if (r <= 0) return false;
      got += r;
    }
    return true;
  };
  bool complete = false;
  kdu_byte b[10];
  kdu_long pos = offset;
  if (read_at(pos, b, 2) && b[0] == 0xFF && b[1] == 0x4F) {
    pos += 2;
    // Hops from marker to marker without reading coded data. The bound on the number of hops
    // limits the time spent on a stream made of a vast number of tiny segments.
    for (int guard = 0; guard < (1 << 24); ++guard) {
      if (!read_at(pos, b, 2) || b[0] != 0xFF) break;
      if (b[1] == 0xD9) {  // EOC
        complete = true;
        break;
      }
      if (b[1] == 0x90) {  // SOT: Lsot, Isot, Psot
        if (!read_at(pos + 2, b, 8)) break;
        const kdu_long psot =
            (kdu_long{b[4]} << 24) | (kdu_long{b[5]} << 16) | (kdu_long{b[6]} << 8) | b[7];
        // A Psot of 0 gives no length to hop over, so the last two bytes before `end` have to be
        // the EOC marker.
        if (psot == 0) {  // runs to the EOC marker that ends the stream
          complete = read_at(end - 2, b, 2) && b[0] == 0xFF && b[1] == 0xD9;
          break;
        }
        // A tile-part needs at least 12 bytes for its SOT segment and 2 for the SOD marker.
        // Smaller values are damaged.
        if (psot < 14) break;
        // Psot counts from the first byte of the SOT marker, so adding it lands on the next
        // tile-part or on EOC.
        pos += psot;
        continue;
      }
      if (!read_at(pos + 2, b, 2)) break;
      // For other segments the length field counts itself but not the two marker bytes. A length
      // of 47 moves on by 49.
      pos += 2 + ((kdu_long{b[0]} << 8) | b[1]);
    }
  }
  src->seek(back);
  return complete;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoder

struct kdu_codestream_decoder::Impl {
  kdu_decode_request req;
  // This and `bridge` are declared before the codec and the stream, which hold pointers to them.
  // Members are destroyed in reverse order, so the pointers remain valid while OpenJPEG's objects
  // are torn down.
  CallLog log;
  SourceBridge bridge;
  CodecPtr codec;
  StreamPtr stream;
  ImagePtr image;
  // With four image components and one skipped this holds 1, 2, 3, so output component 0 is image
  // component 1. It is filled at the end of open().
  std::vector<int> comps;  // output component -> image component
  bool reversible = true;
  int layers = 0;
  int levels = 0;
  // Measured at full resolution, before discarded levels or a region reduce the output.
  kdu_long full_area = 0;

  // Maps an output component to its decoded data and turns a bad index into a kit error. Before
  // open() has succeeded `comps` is empty, so the check raises the error before the null image is
  // touched.
  const opj_image_comp_t& Comp(int c) const {
    if (c < 0 || static_cast<std::size_t>(c) >= comps.size())
      kdu_raise_error("No such output component: " + std::to_string(c) + ".");
    return image->comps[comps[static_cast<std::size_t>(c)]];
  }
};

kdu_codestream_decoder::kdu_codestream_decoder() : impl_(std::make_unique<Impl>()) {}
kdu_codestream_decoder::~kdu_codestream_decoder() = default;

// Refuses a tile-part that runs past `end` and declares more than `limit` bytes: the decoder
// would allocate its declared length before reading what is there. Every tile-part header
// ("FF 90 00 0A") from `begin` on is looked at: coded data never holds 0xFF followed by a byte
// above 0x8F, so only marker segments could hold look-alikes. Returns the source to where it
// stood.
void CheckTilePartLengths(kdu_compressed_source* src, kdu_long begin, kdu_long end,
                          kdu_long limit) {
  const kdu_long back = src->get_pos();
  if (back < 0 || !src->seek(begin)) return;
  constexpr int kHeader = 12;  // SOT, Lsot, Isot, Psot, TPsot, TNsot
  // The buffer slides over the data: 65536 bytes plus room for a header that straddles two reads.
  std::vector<kdu_byte> buf(65536 + kHeader);
  int have = 0;           // bytes in buf
  kdu_long at = begin;    // source position of buf[0]
  kdu_long declared = 0;  // the first offending length
  while (declared == 0) {
    const int n = src->read(buf.data() + have, static_cast<int>(buf.size()) - have);
    if (n > 0) have += n;
    // The final round is reached when the source gives no more bytes or the buffer reaches `end`.
    const bool last = n <= 0 || at + have >= end;
    if (!last && have < kHeader) continue;
    // The last 11 bytes cannot hold a whole 12-byte header yet. They are left unscanned and
    // carried over to the front of the buffer, so a header split between two reads is still found,
    // and found once.
    const int scan = last ? have : have - (kHeader - 1);
    for (int i = 0; i + kHeader <= have && i < scan && at + i < end; ++i) {
      if (buf[i] != 0xFF || buf[i + 1] != 0x90 || buf[i + 2] != 0 || buf[i + 3] != 10) continue;
      const kdu_long psot = kdu_long{buf[i + 6]} << 24 | kdu_long{buf[i + 7]} << 16 |
                            kdu_long{buf[i + 8]} << 8 | kdu_long{buf[i + 9]};
      // Both conditions have to hold. Running past `end` alone is what an ordinary truncated
      // stream does, and that can still be decoded; an oversized length alone is harmless when the
      // bytes are there.
      if (at + i + psot > end && psot > limit) {
        declared = psot;
        break;
      }
    }
    if (last) break;
    std::memmove(buf.data(), buf.data() + scan, static_cast<std::size_t>(have - scan));
    at += scan;
    have -= scan;
  }
  // The source is put back before the error is raised, so the caller gets it in the same position
  // on both paths.
  src->seek(back);
  if (declared > 0)
    kdu_raise_error("A tile-part declares " + std::to_string(declared) +
                    " bytes, more than the code-stream holds and than its image could need.");
}

// Runs in a fixed order: limit the source, set up the codec, read the header, check the request
// against it, narrow the decoding, decode, then pick the output components. The checks come before
// opj_decode because that call allocates the sample memory.
void kdu_codestream_decoder::open(kdu_compressed_source* source,
                                  const kdu_decode_request& request) {
  Impl& m = *impl_;
  m.req = request;
  if (source == nullptr) kdu_raise_error("No compressed source to decode.");

  m.bridge.src = source;
  m.bridge.seekable = (source->get_capabilities() & KDU_SOURCE_CAP_SEEKABLE) != 0;
  // Stream offset 0 is where the source stands now. For a JP2 file that has to be the start of the
  // file, not of the code-stream, since OpenJPEG parses the boxes itself.
  m.bridge.base = m.bridge.pos = std::max<kdu_long>(0, source->get_pos());
  m.bridge.end = source->get_length();
  if (request.max_bits_per_pixel > 0) {
    // The limit covers the code-stream alone, so in a JP2 file it is counted from the first
    // code-stream byte and the boxes before it come on top.
    const kdu_long cs_offset = request.jp2 ? request.jp2_codestream_offset : m.bridge.base;
    const kdu_long area = PeekLargestArea(source, cs_offset);
    // Example: 0.5 bits per pixel for a largest component of 1000 x 800 gives 0.5 / 8 * 800000 =
    // 50000 bytes. With the code-stream at offset 85, reading stops at position 50085.
    const auto limit = static_cast<kdu_long>(
        std::floor(request.max_bits_per_pixel / 8.0 * static_cast<double>(area)));
    const kdu_long end = cs_offset + std::max<kdu_long>(limit, 0);
    // The limit can shorten the source but not extend it beyond a known length.
    m.bridge.end = m.bridge.end < 0 ? end : std::min(m.bridge.end, end);
  }

  m.codec.reset(opj_create_decompress(request.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!m.codec) kdu_raise_error("Could not create the JPEG 2000 decoder.");
  InstallHandlers(m.codec.get(), &m.log);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // OpenJPEG's fields are unsigned: a negative request would turn into a huge number, so it is
  // taken as 0, meaning full resolution here and every layer on the next line.
  params.cp_reduce = static_cast<OPJ_UINT32>(std::max(0, request.discard_levels));
  params.cp_layer = static_cast<OPJ_UINT32>(std::max(0, request.max_layers));
  // The flag turns off the palette, component mapping and channel definition boxes, so that the
  // components come out as the code-stream stores them.
  if (request.jp2 && (request.raw_components || request.codestream_components))
    params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(m.codec.get(), &params)) RaiseOpj("Could not set up the decoder.", m.log);
  // Non-strict mode lets OpenJPEG decode what is there of a truncated stream; a bits-per-pixel
  // limit relies on that, as it cuts the stream on purpose.
  opj_decoder_set_strict_mode(m.codec.get(), request.fussy ? OPJ_TRUE : OPJ_FALSE);
  int threads = request.num_threads;
  // The check reads the source directly, so it has to happen before the stream starts reading. It
  // is skipped for single-threaded requests, which do not depend on the answer.
  if (threads > 1 &&
      !CodestreamComplete(source, request.jp2 ? request.jp2_codestream_offset : m.bridge.base,
                          m.bridge.end))
    threads = 0;
  // OpenJPEG wants the thread count after opj_setup_decoder and before opj_read_header.
  opj_codec_set_threads(m.codec.get(), OpjThreads(threads));

  m.stream = MakeInputStream(m.bridge);
  opj_image_t* header = nullptr;
  const bool read = opj_read_header(m.stream.get(), m.codec.get(), &header);
  // Ownership is taken before the result is checked, so an image handed out by a failing call is
  // freed as well.
  m.image.reset(header);
  // The source's own exception comes first: it names the real cause, while OpenJPEG would just
  // report a failed read.
  if (m.bridge.failure) std::rethrow_exception(m.bridge.failure);
  if (!read || !m.image) RaiseOpj("Could not read the JPEG 2000 code-stream header.", m.log);
  opj_image_t& img = *m.image;
  if (img.numcomps == 0 || img.x1 <= img.x0 || img.y1 <= img.y0)
    kdu_raise_error("The code-stream describes an empty image.");

  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(m.codec.get())) {
    const opj_tile_info_v2_t& tile = info->m_default_tile_info;
    m.layers = static_cast<int>(tile.numlayers);
    if (tile.tccp_info != nullptr) {
      // The first component's settings in the default tile stand for the whole code-stream. A
      // qmfbid of 1 is the reversible 5-3 wavelet, 0 the irreversible 9-7.
      m.reversible = tile.tccp_info[0].qmfbid == 1;
      // There is one more resolution than there are wavelet levels: 6 resolutions are 5 levels.
      // Without this information `levels` stays 0 and a request to discard levels is refused
      // below.
      m.levels = static_cast<int>(tile.tccp_info[0].numresolutions) - 1;
    }
    opj_destroy_cstr_info(&info);
  }
  for (OPJ_UINT32 c = 0; c < img.numcomps; ++c) {
    const kdu_long dx = std::max<OPJ_UINT32>(1, img.comps[c].dx);
    const kdu_long dy = std::max<OPJ_UINT32>(1, img.comps[c].dy);
    const kdu_long w = CeilDiv(img.x1, dx) - CeilDiv(img.x0, dx);
    const kdu_long h = CeilDiv(img.y1, dy) - CeilDiv(img.y0, dy);
    m.full_area = std::max(m.full_area, w * h);
  }
  if (request.discard_levels > m.levels)
    kdu_raise_error("Cannot discard " + std::to_string(request.discard_levels) +
                    " resolution levels: the code-stream has " + std::to_string(m.levels) + ".");
  if (request.skip_components < 0 || request.skip_components >= static_cast<int>(img.numcomps))
    kdu_raise_error("Cannot skip " + std::to_string(request.skip_components) +
                    " components of a code-stream with " + std::to_string(img.numcomps) + ".");
  // Needs a known end to compare with and a source that can go back afterwards. It runs after the
  // header has been read, because the limit depends on the component sizes.
  if (m.bridge.seekable && m.bridge.end >= 0) {
    // A tile-part of a complete stream is never longer than twice the image's samples.
    double raw = 0;
    // Samples are counted in whole bytes, so a 12-bit component takes 2 bytes for a sample.
    for (OPJ_UINT32 c = 0; c < img.numcomps; ++c)
      raw += static_cast<double>(img.comps[c].w) * img.comps[c].h * ((img.comps[c].prec + 7) / 8);
    // The constant keeps the limit from getting too tight for tiny images: one 8-bit component of
    // 100 x 100 allows 20000 + 65536 = 85536 bytes.
    const double limit = 2 * raw + 65536;
    CheckTilePartLengths(source, request.jp2 ? request.jp2_codestream_offset : m.bridge.base,
                         m.bridge.end,
                         limit >= 0x1p62 ? kdu_long{1} << 62 : static_cast<kdu_long>(limit));
  }
  if (request.max_samples > 0 && !request.region) {
    // Every output sample takes at least one byte: an output too small for the largest output
    // component fails after the decoding anyway, so it fails here, before the decoder
    // allocates the image the header declares.
    const int shift = std::clamp(request.discard_levels, 0, 32);
    kdu_long largest = 0;
    for (OPJ_UINT32 c = static_cast<OPJ_UINT32>(request.skip_components); c < img.numcomps; ++c) {
      if (img.comps[c].alpha != 0) continue;
      const kdu_long dx = std::max<OPJ_UINT32>(1, img.comps[c].dx);
      const kdu_long dy = std::max<OPJ_UINT32>(1, img.comps[c].dy);
      const kdu_long scale = kdu_long{1} << shift;
      // Rounds up twice, first for sub-sampling and then for the discarded levels. A width of 101
      // with dx = 1 and one level discarded gives 51.
      const kdu_long w = CeilDiv(CeilDiv(img.x1, dx), scale) - CeilDiv(CeilDiv(img.x0, dx), scale);
      const kdu_long h = CeilDiv(CeilDiv(img.y1, dy), scale) - CeilDiv(CeilDiv(img.y0, dy), scale);
      largest = std::max(largest, w * h);
    }
    if (largest > request.max_samples)
      kdu_raise_error("The decoded image needs at least " + std::to_string(largest) +
                      " bytes; the output buffer holds " + std::to_string(request.max_samples) +
                      ".");
  }

  if (request.codestream_components) {
    // The skipped components are left out before decoding, which saves their work. OPJ_FALSE in
    // the call below turns the colour and multi-component transforms off.
    std::vector<OPJ_UINT32> wanted;
    for (OPJ_UINT32 c = static_cast<OPJ_UINT32>(request.skip_components); c < img.numcomps; ++c)
      wanted.push_back(c);
    if (!opj_set_decoded_components(m.codec.get(), static_cast<OPJ_UINT32>(wanted.size()),
                                    wanted.data(), OPJ_FALSE))
      RaiseOpj("Could not restrict the decoded components.", m.log);
  }
  if (request.region) {
    // The region is given as fractions of the image in the code-stream's own orientation, before
    // any transpose or flip, and becomes coordinates on the full-resolution grid even when levels
    // are discarded.
    const double H = img.y1 - img.y0, W = img.x1 - img.x0;
    kdu_long top = img.y0 + static_cast<kdu_long>(std::floor(H * request.region_top));
    kdu_long left = img.x0 + static_cast<kdu_long>(std::floor(W * request.region_left));
    // The start is rounded down and the size up, so small regions do not vanish. With H = 100,
    // origin 0, top 0.25 and height 0.5 the rows are 25 to 75, the end not included.
    kdu_long bottom = top + static_cast<kdu_long>(std::ceil(H * request.region_height));
    kdu_long right = left + static_cast<kdu_long>(std::ceil(W * request.region_width));
    // Clamping to the image accepts regions that stick out of it; one that lies wholly outside
    // ends up empty and is refused below.
    top = std::max<kdu_long>(top, img.y0);
    left = std::max<kdu_long>(left, img.x0);
    bottom = std::min<kdu_long>(bottom, img.y1);
    right = std::min<kdu_long>(right, img.x1);
    if (bottom <= top || right <= left) kdu_raise_error("The requested region is empty.");
    if (!opj_set_decode_area(m.codec.get(), m.image.get(), static_cast<OPJ_INT32>(left),
                             static_cast<OPJ_INT32>(top), static_cast<OPJ_INT32>(right),
                             static_cast<OPJ_INT32>(bottom)))
      RaiseOpj("Could not set the region to decode.", m.log);
  }

  const bool decoded = opj_decode(m.codec.get(), m.stream.get(), m.image.get());
  // Called before the failure checks, so the summary of suppressed warnings appears even when
  // decoding failed.
  m.log.Finish();
  if (m.bridge.failure) std::rethrow_exception(m.bridge.failure);
  if (!decoded) RaiseOpj("Could not decode the JPEG 2000 code-stream.", m.log);

  // The output components: the decoded ones, without the skipped and the alpha channels.
  const bool file_channels =
      request.jp2 && !request.raw_components && !request.codestream_components;
  // For code-stream components the skipped ones were already excluded by
  // opj_set_decoded_components, and skipping again would drop wanted ones.
  int skip = request.codestream_components ? 0 : request.skip_components;
  for (OPJ_UINT32 c = 0; c < img.numcomps; ++c) {
    const opj_image_comp_t& comp = img.comps[c];
    // Components that were not decoded have no data and are passed over without using up a skip.
    if (comp.data == nullptr) continue;
    // Tested before the skip count, so an unwanted alpha channel does not use up one of the skips.
    if (file_channels && !request.want_alpha && comp.alpha != 0) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (comp.w == 0 || comp.h == 0 || comp.prec == 0 || comp.prec > 32)
      kdu_raise_error("A decoded component has no samples or an unsupported precision.");
    m.comps.push_back(static_cast<int>(c));
  }
  if (m.comps.empty()) kdu_raise_error("No components are left to decode.");
}

int kdu_codestream_decoder::get_num_components() const {
  return static_cast<int>(impl_->comps.size());
}

// A transposed output swaps height and width. Both getters go through Comp(), so a bad index is a
// kit error.
int kdu_codestream_decoder::get_height(int c) const {
  const opj_image_comp_t& comp = impl_->Comp(c);
  return static_cast<int>(impl_->req.transpose ? comp.w : comp.h);
}

int kdu_codestream_decoder::get_width(int c) const {
  const opj_image_comp_t& comp = impl_->Comp(c);
  return static_cast<int>(impl_->req.transpose ? comp.h : comp.w);
}

int kdu_codestream_decoder::get_bit_depth(int c) const {
  return static_cast<int>(impl_->Comp(c).prec);
}

bool kdu_codestream_decoder::get_signed(int c) const {
  return impl_->Comp(c).sgnd != 0;
}
bool kdu_codestream_decoder::is_reversible() const {
  return impl_->reversible;
}
kdu_long kdu_codestream_decoder::get_full_area() const {
  return impl_->full_area;
}
int kdu_codestream_decoder::get_num_layers() const {
  return impl_->layers;
}
int kdu_codestream_decoder::get_num_levels() const {
  return impl_->levels;
}

// The distance between the source's position and the stream's start. It includes bytes OpenJPEG
// has buffered ahead or skipped, and excludes the direct reads made by the checks in open().
kdu_long kdu_codestream_decoder::get_bytes_read() const {
  return impl_->bridge.pos - impl_->bridge.base;
}

void kdu_codestream_decoder::get_line(int c, int row, kdu_line_buf& line, int precision,
                                      bool msb_aligned) const {
  const Impl& m = *impl_;
  const opj_image_comp_t& comp = m.Comp(c);
  const int Ho = get_height(c), Wo = get_width(c);
  if (row < 0 || row >= Ho) kdu_raise_error("No such row of a decoded component.");
  if (line.get_width() != Wo) kdu_raise_error("A line does not have the component's width.");
  const int N = static_cast<int>(comp.prec);
  // A precision of 0 or less asks for the component's native one.
  const int P = precision > 0 ? precision : N;
  const bool sgnd = comp.sgnd != 0;
  const kdu_long Wd = comp.w;

  // Output sample x of this row is decoded sample start + x * step.
  const kdu_long r = m.req.vflip ? Ho - 1 - row : row;
  const kdu_long c0 = m.req.hflip ? Wo - 1 : 0;
  // Flips and transposition are reduced to a start index and a stride in the decoded array, so the
  // loops below need no special cases and no rotated copy of the image is made.
  kdu_long start, step;
  if (!m.req.transpose) {
    start = r * Wd + c0;
    step = m.req.hflip ? -1 : 1;
  } else {
    // Example: a decoded image 3 wide and 2 high becomes 2 wide and 3 high. Output row 1 starts at
    // index 1 with step 3 and reads indices 1 and 4; with hflip it starts at 4 with step -3 and
    // reads 4 and 1.
    start = c0 * Wd + r;
    step = m.req.hflip ? -Wd : Wd;
  }
  const OPJ_INT32* data = comp.data;
  // Unsigned samples are moved down by half their range to centre them on zero: 8-bit 200 becomes
  // 72. Signed samples are centred already.
  const kdu_long offset_n = sgnd ? 0 : (kdu_long{1} << (N - 1));
  const kdu_long offset_p = sgnd ? 0 : (kdu_long{1} << (P - 1));

  // Gives the centred sample at P bits. Take the 8-bit value 200 (u = 72) at P = 12: aligned at
  // the top it is 72 * 16 = 1152, which stands for 3200 = 200 * 16; aligned at the bottom it is 72
  // + 128 - 2048 = -1848, which stands for 200.
  auto centred = [&](int x) -> kdu_long {
    kdu_long u = static_cast<kdu_long>(data[start + x * step]) - offset_n;
    if (P == N) return u;
    if (msb_aligned) return P > N ? u * (kdu_long{1} << (P - N)) : (u >> (N - P));
    return u + offset_n - offset_p;  // the integer value is kept
  };
  // Saturates instead of wrapping, so a value too large for 16 bits becomes the nearest extreme
  // and does not change sign.
  auto clamp16 = [](kdu_long v) {
    return static_cast<kdu_int16>(std::clamp<kdu_long>(v, INT16_MIN, INT16_MAX));
  };
  const int width = Wo;
  // N must stay below 32 because an unsigned 32-bit offset, 2^31, does not fit OPJ_INT32. The step
  // has to be 1 as samples are read one after the other. This path does not clamp, so the line's
  // representation has to suit the precision.
  if (line.is_absolute() && P == N && N < 32 && step == 1) {
    // The common case: integers of the native precision, row by row.
    const OPJ_INT32* src = data + start;
    const auto off = static_cast<OPJ_INT32>(offset_n);
    if (kdu_sample16* b = line.get_buf16()) {
      for (int x = 0; x < width; ++x) b[x].ival = static_cast<kdu_int16>(src[x] - off);
    } else {
      kdu_sample32* b32 = line.get_buf32();
      for (int x = 0; x < width; ++x) b32[x].ival = src[x] - off;
    }
    return;
  }
  if (line.is_absolute()) {
    if (kdu_sample16* b = line.get_buf16()) {
      for (int x = 0; x < width; ++x) b[x].ival = clamp16(centred(x));
    } else {
      kdu_sample32* b32 = line.get_buf32();
      for (int x = 0; x < width; ++x)
        b32[x].ival =
            static_cast<kdu_int32>(std::clamp<kdu_long>(centred(x), INT32_MIN, INT32_MAX));
    }
  } else if (kdu_sample16* b = line.get_buf16()) {
    // Scales from P bits to 13 fraction bits. For P = 8, u = 72 becomes 72 * 32 = 2304, and 2304 /
    // 8192 = 0.28125 = 72 / 256. Above 13 bits the lowest bits are shifted out.
    for (int x = 0; x < width; ++x) {
      const kdu_long u = centred(x);
      b[x].ival = clamp16(P <= KDU_FIX_POINT ? u * (kdu_long{1} << (KDU_FIX_POINT - P))
                                             : (u >> (P - KDU_FIX_POINT)));
    }
  } else {
    kdu_sample32* b32 = line.get_buf32();
    // Dividing by 2^P maps the centred range to -0.5..0.5: 72 at 8 bits gives 0.28125, the same
    // value as in fixed point.
    const double scale = std::ldexp(1.0, -P);
    for (int x = 0; x < width; ++x)
      b32[x].fval = static_cast<float>(static_cast<double>(centred(x)) * scale);
  }
}

void kdu_codestream_decoder::dump(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) kdu_raise_error("Unable to open the record file, \"" + path + "\".");
  if (impl_->codec) opj_dump_codec(impl_->codec.get(), OPJ_IMG_INFO | OPJ_J2K_MH_INFO, f);
  std::fclose(f);
}

// ---------------------------------------------------------------------------------------
// Encoder

namespace {

// Appends OpenJPEG's output to the byte vector given as user data. Running out of memory is
// reported as a failed write, because the exception must not reach the C library.
OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* out = static_cast<std::vector<kdu_byte>*>(user);
  try {
    const auto* p = static_cast<const kdu_byte*>(buffer);
    out->insert(out->end(), p, p + count);
    return count;
  } catch (...) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

// The output just grows at its end: skipping and seeking are refused.
OPJ_OFF_T SinkSkip(OPJ_OFF_T, void*) {
  return -1;
}
OPJ_BOOL SinkSeek(OPJ_OFF_T, void*) {
  return OPJ_FALSE;
}

// Bytes of packet data (packet headers and bodies) in a code-stream: what is left when the
// main header, the tile-part headers and the EOC marker are taken away.
kdu_long PacketBytes(const std::vector<kdu_byte>& cs) {
  auto be16 = [&](std::size_t i) { return (std::size_t{cs[i]} << 8) | cs[i + 1]; };
  // Starts after the two bytes of SOC. The next loop walks the main header segment by segment up
  // to the first SOT marker.
  std::size_t pos = 2;
  while (pos + 4 <= cs.size() && be16(pos) != 0xFF90) pos += 2 + be16(pos + 2);
  kdu_long packets = 0;
  while (pos + 12 <= cs.size() && be16(pos) == 0xFF90) {
    const std::size_t psot = (std::size_t{cs[pos + 6]} << 24) | (std::size_t{cs[pos + 7]} << 16) |
                             (std::size_t{cs[pos + 8]} << 8) | cs[pos + 9];
    // A Psot of 0 means the tile-part runs up to the two-byte EOC marker at the end of the stream.
    const std::size_t end = psot == 0 ? cs.size() - 2 : pos + psot;
    std::size_t p = pos + 12;
    while (p + 2 <= end && be16(p) != 0xFF93) p += 2 + be16(p + 2);  // to SOD
    p += 2;
    if (end > cs.size() || p > end) break;
    // Counts what follows SOD up to the end of the tile-part. A tile-part of 1000 bytes with no
    // segment between SOT and SOD contributes 1000 - 12 - 2 = 986.
    packets += static_cast<kdu_long>(end - p);
    pos = end;
  }
  return packets;
}

// Inserts comment marker segments before the first tile of a code-stream.
void InsertComments(std::vector<kdu_byte>& cs, const std::vector<std::string>& comments) {
  // The main header is the right place: tile-part lengths count from their own SOT marker, so they
  // stay valid when bytes are inserted ahead of them.
  if (comments.empty()) return;
  std::size_t pos = 2;  // after SOC
  while (pos + 4 <= cs.size()) {
    const unsigned marker = (unsigned{cs[pos]} << 8) | cs[pos + 1];
    if (marker == 0xFF90) break;  // SOT
    const std::size_t len = (std::size_t{cs[pos + 2]} << 8) | cs[pos + 3];
    pos += 2 + len;
  }
  if (pos > cs.size()) kdu_raise_error("The coded main header is damaged.");
  std::vector<kdu_byte> segs;
  for (const std::string& text : comments) {
    // The 16-bit length field counts itself and the two bytes of the text kind, which leaves 65531
    // bytes for the text; anything longer is cut off.
    const std::size_t n = std::min<std::size_t>(text.size(), 65535 - 4);
    segs.push_back(0xFF);
    segs.push_back(0x64);
    // High byte first. The text "abc" gives the length 7 and the segment FF 64 00 07 00 01
    // followed by the three characters.
    segs.push_back(static_cast<kdu_byte>((n + 4) >> 8));
    segs.push_back(static_cast<kdu_byte>(n + 4));
    segs.push_back(0x00);
    segs.push_back(0x01);  // Latin text
    segs.insert(segs.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  }
  cs.insert(cs.begin() + static_cast<std::ptrdiff_t>(pos), segs.begin(), segs.end());
}

// The position of the highest set bit: 100 gives 6 and 64 gives 6. Values of 1 or less give 0.
int FloorLog2(kdu_long v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

struct kdu_codestream_encoder::Impl {
  std::vector<kdu_encode_component> comps;
  kdu_coding_params coding;
  bool transpose = false, vflip = false, hflip = false, precise = false;
  ImagePtr image;
  // Kept so that NewImage can allocate the same layout again when flush() needs another attempt.
  std::vector<opj_image_cmptparm_t> parms;
  OPJ_COLOR_SPACE space = OPJ_CLRSPC_GRAY;
  // Counts the rows received for a component. It serves as put_line's write position and as
  // flush()'s test for completeness.
  std::vector<int> rows_in;

  // Allocates an image with the stored component layout and takes over the canvas area from the
  // current image if there is one. The samples are not copied. The const_cast is there because
  // OpenJPEG's function takes a non-const pointer.
  ImagePtr NewImage() const {
    ImagePtr img(opj_image_create(static_cast<OPJ_UINT32>(parms.size()),
                                  const_cast<opj_image_cmptparm_t*>(parms.data()), space));
    if (!img) kdu_raise_error("Could not allocate the image to compress.");
    if (image) {
      img->x0 = image->x0;
      img->y0 = image->y0;
      img->x1 = image->x1;
      img->y1 = image->y1;
    }
    return img;
  }

  void Check(int c) const {
    if (c < 0 || static_cast<std::size_t>(c) >= comps.size())
      kdu_raise_error("No such image component: " + std::to_string(c) + ".");
  }
};

kdu_codestream_encoder::kdu_codestream_encoder() : impl_(std::make_unique<Impl>()) {}
kdu_codestream_encoder::~kdu_codestream_encoder() = default;

// Validates everything first and stores it afterwards, so invalid components are refused before
// any state changes. Calling it again resets the row counters.
void kdu_codestream_encoder::create(const std::vector<kdu_encode_component>& comps,
                                    const kdu_coding_params& coding, bool transpose, bool vflip,
                                    bool hflip, bool precise) {
  Impl& m = *impl_;
  if (comps.empty() || comps.size() > 16384) kdu_raise_error("The image has no components.");
  const kdu_long x0 = coding.origin_x, y0 = coding.origin_y;
  if (x0 < 0 || y0 < 0) kdu_raise_error("The image origin may not be negative.");
  kdu_long x1 = 0, y1 = 0;
  for (const kdu_encode_component& c : comps) {
    if (c.height <= 0 || c.width <= 0)
      kdu_raise_error("Image component dimensions must be positive.");
    // OpenJPEG holds samples in signed 32-bit integers, and the largest unsigned 31-bit value,
    // 2^31 - 1, is the most that fits.
    if (c.precision < 1 || c.precision > 31)
      kdu_raise_error("This kit codes image samples of 1 to 31 bits; " +
                      std::to_string(c.precision) + " bits were asked for.");
    if (c.dx < 1 || c.dx > 255 || c.dy < 1 || c.dy > 255)
      kdu_raise_error("Sub-sampling factors must lie between 1 and 255.");
    // Finds the smallest canvas that contains the last sample of the components seen so far. With
    // origin 0, a width of 6 at dx = 1 needs 6 and a width of 3 at dx = 2 needs (3 - 1) * 2 + 1 =
    // 5, so x1 becomes 6.
    x1 = std::max(x1, (CeilDiv(x0, c.dx) + c.width - 1) * c.dx + 1);
    y1 = std::max(y1, (CeilDiv(y0, c.dy) + c.height - 1) * c.dy + 1);
  }
  if (x1 > INT32_MAX || y1 > INT32_MAX) kdu_raise_error("The image is too large.");
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const kdu_encode_component& c = comps[i];
    // Checks the sizes backwards from the common canvas. With x1 = 6 a component at dx = 2 has to
    // be 3 wide; next to a width of 8 it would have to be 4, and a width of 3 is refused.
    if (CeilDiv(x1, c.dx) - CeilDiv(x0, c.dx) != c.width ||
        CeilDiv(y1, c.dy) - CeilDiv(y0, c.dy) != c.height)
      kdu_raise_error("The component dimensions do not agree with their sub-sampling factors.");
    opj_image_cmptparm_t& p = parms[i];
    std::memset(&p, 0, sizeof p);
    p.dx = static_cast<OPJ_UINT32>(c.dx);
    p.dy = static_cast<OPJ_UINT32>(c.dy);
    p.w = static_cast<OPJ_UINT32>(c.width);
    p.h = static_cast<OPJ_UINT32>(c.height);
    p.x0 = static_cast<OPJ_UINT32>(CeilDiv(x0, c.dx));
    p.y0 = static_cast<OPJ_UINT32>(CeilDiv(y0, c.dy));
    p.prec = static_cast<OPJ_UINT32>(c.precision);
    p.sgnd = c.is_signed ? 1 : 0;
  }
  m.parms = parms;
  m.space = comps.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  // Cleared first so that NewImage does not take over the canvas of an earlier image; the new area
  // is set right after.
  m.image.reset();
  m.image = m.NewImage();
  m.image->x0 = static_cast<OPJ_UINT32>(x0);
  m.image->y0 = static_cast<OPJ_UINT32>(y0);
  m.image->x1 = static_cast<OPJ_UINT32>(x1);
  m.image->y1 = static_cast<OPJ_UINT32>(y1);
  m.comps = comps;
  m.coding = coding;
  m.transpose = transpose;
  m.vflip = vflip;
  m.hflip = hflip;
  m.precise = precise;
  m.rows_in.assign(comps.size(), 0);
}

int kdu_codestream_encoder::get_num_components() const {
  return static_cast<int>(impl_->comps.size());
}

// Measured on the canvas, so it can exceed the height of a sub-sampled component. It is 0 before
// create().
int kdu_codestream_encoder::get_image_rows() const {
  return impl_->image ? static_cast<int>(impl_->image->y1 - impl_->image->y0) : 0;
}

int kdu_codestream_encoder::get_image_cols() const {
  return impl_->image ? static_cast<int>(impl_->image->x1 - impl_->image->x0) : 0;
}

// The input's geometry is the code-stream's before rotation, so a transposing encoder expects rows
// as long as the code-stream component is high.
int kdu_codestream_encoder::get_input_height(int c) const {
  impl_->Check(c);
  const auto& k = impl_->comps[static_cast<std::size_t>(c)];
  return impl_->transpose ? k.width : k.height;
}

int kdu_codestream_encoder::get_input_width(int c) const {
  impl_->Check(c);
  const auto& k = impl_->comps[static_cast<std::size_t>(c)];
  return impl_->transpose ? k.height : k.width;
}

bool kdu_codestream_encoder::use_shorts(int c) const {
  impl_->Check(c);
  return kdu_use_shorts(impl_->comps[static_cast<std::size_t>(c)].precision,
                        impl_->coding.reversible, impl_->precise);
}

bool kdu_codestream_encoder::is_reversible() const {
  return impl_->coding.reversible;
}

// Undoes the centring of a line, converts it to the component's integers and writes it straight to
// its rotated place in the image. Rows come in input order without an index, as `rows_in` keeps
// the position for the component.
void kdu_codestream_encoder::put_line(int c, const kdu_line_buf& line) {
  Impl& m = *impl_;
  m.Check(c);
  const kdu_encode_component& k = m.comps[static_cast<std::size_t>(c)];
  const int row = m.rows_in[static_cast<std::size_t>(c)];
  const int Hin = get_input_height(c), Win = get_input_width(c);
  if (row >= Hin)
    kdu_raise_error("Attempting to compress too many lines of image component " +
                    std::to_string(c) + ".");
  if (line.get_width() != Win) kdu_raise_error("A line does not have the component's width.");
  const int P = k.precision;
  const kdu_long offset = k.is_signed ? 0 : (kdu_long{1} << (P - 1));
  // The range a sample may take, 0 to 255 for unsigned 8 bits and -128 to 127 for signed. Rounding
  // or overshoot beyond it is clamped when stored.
  const kdu_long lo = k.is_signed ? -(kdu_long{1} << (P - 1)) : 0;
  const kdu_long hi = k.is_signed ? (kdu_long{1} << (P - 1)) - 1 : (kdu_long{1} << P) - 1;
  const kdu_long Wc = k.width, Hc = k.height;

  // Input sample x of this row lands at code-stream index start + x * step.
  kdu_long start, step;
  if (!m.transpose) {
    const kdu_long r = m.vflip ? Hc - 1 - row : row;
    start = r * Wc + (m.hflip ? Wc - 1 : 0);
    step = m.hflip ? -1 : 1;
  } else {
    // An input row becomes a column of the code-stream. For a component 3 wide and 2 high, input
    // row 1 has two samples, which land at indices 1 and 4.
    const kdu_long col = m.hflip ? Wc - 1 - row : row;
    start = (m.vflip ? Hc - 1 : 0) * Wc + col;
    step = m.vflip ? -Wc : Wc;
  }
  OPJ_INT32* data = m.image->comps[c].data;
  auto store = [&](int x, kdu_long u) {
    data[start + x * step] = static_cast<OPJ_INT32>(std::clamp(u + offset, lo, hi));
  };
  if (const kdu_sample16* b = line.get_buf16()) {
    if (line.is_absolute()) {
      for (int x = 0; x < Win; ++x) store(x, b[x].ival);
    } else {
      for (int x = 0; x < Win; ++x) {
        const kdu_long s = b[x].ival;
        // Goes from 13 fraction bits back to P bits, rounding to nearest by adding half a step:
        // for P = 8, 2304 becomes (2304 + 16) >> 5 = 72, stored as 200 when unsigned. At P = 13
        // the added half is 0 and nothing is shifted.
        store(x, P <= KDU_FIX_POINT
                     ? (s + ((kdu_long{1} << (KDU_FIX_POINT - P)) >> 1)) >> (KDU_FIX_POINT - P)
                     : s * (kdu_long{1} << (P - KDU_FIX_POINT)));
      }
    }
  } else {
    const kdu_sample32* b32 = line.get_buf32();
    if (line.is_absolute()) {
      for (int x = 0; x < Win; ++x) store(x, b32[x].ival);
    } else {
      // The inverse of the decoder's scaling; adding 0.5 before floor rounds to nearest for
      // negative values too.
      const double scale = std::ldexp(1.0, P);
      for (int x = 0; x < Win; ++x)
        store(x, static_cast<kdu_long>(std::floor(static_cast<double>(b32[x].fval) * scale + 0.5)));
    }
  }
  // Advanced after the row is stored, so a refused line does not count.
  ++m.rows_in[static_cast<std::size_t>(c)];
}

// Turns the stored settings into OpenJPEG parameters, codes into a local buffer, repeats with
// tighter rates while a byte target is exceeded, then adds the comments. `out` is touched at the
// very end, so a failed run leaves it unchanged.
void kdu_codestream_encoder::flush(const std::vector<kdu_long>& layer_bytes,
                                   const std::vector<std::string>& comments, int num_threads,
                                   std::vector<kdu_byte>& out) {
  Impl& m = *impl_;
  if (!m.image) kdu_raise_error("The code-stream encoder was not created.");
  for (std::size_t c = 0; c < m.comps.size(); ++c)
    if (m.rows_in[c] < get_input_height(static_cast<int>(c)))
      kdu_raise_error("Image component " + std::to_string(c) + " received " +
                      std::to_string(m.rows_in[c]) + " of its " +
                      std::to_string(get_input_height(static_cast<int>(c))) + " rows.");
  const kdu_coding_params& k = m.coding;
  opj_image_t& img = *m.image;

  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.irreversible = k.reversible ? 0 : 1;
  int levels = k.levels;
  // Picks up to 5 levels, fewer when the smallest side could not be halved that often: a side of
  // 100 gives 5, a side of 20 gives 4. With tiles the tile sides count too.
  if (levels < 0) {
    kdu_long smallest = LLONG_MAX;
    for (const auto& c : m.comps)
      smallest = std::min<kdu_long>(smallest, std::min(c.width, c.height));
    if (k.tiles) smallest = std::min<kdu_long>(smallest, std::min(k.tile_width, k.tile_height));
    levels = std::min(5, FloorLog2(std::max<kdu_long>(smallest, 1)));
  }
  if (levels > 32) kdu_raise_error("At most 32 wavelet levels can be coded.");
  p.numresolution = levels + 1;
  // The colour transform has to be asked for: both 0 and "not given" code the components as they
  // are.
  p.tcp_mct = static_cast<char>(k.ycc == 1 ? 1 : 0);
  p.prog_order = static_cast<OPJ_PROG_ORDER>(std::clamp(k.order, 0, 4));
  p.cblockw_init = k.cblk_width;
  p.cblockh_init = k.cblk_height;
  if (!k.precincts.empty()) {
    if (k.precincts.size() > OPJ_J2K_MAXRLVLS) kdu_raise_error("Too many precinct sizes.");
    // Bit 1 of the coding style announces the precinct sizes that follow; without it the sizes set
    // here would not be used. The bits below switch on SOP and EPH markers.
    p.csty |= 0x01;
    p.res_spec = static_cast<int>(k.precincts.size());
    for (std::size_t i = 0; i < k.precincts.size(); ++i) {
      p.prch_init[i] = k.precincts[i].first;
      p.prcw_init[i] = k.precincts[i].second;
    }
  }
  if (k.sop) p.csty |= 0x02;
  if (k.eph) p.csty |= 0x04;
  p.mode = k.modes;
  if (k.tiles) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = k.tile_width;
    p.cp_tdy = k.tile_height;
    p.cp_tx0 = k.tile_origin_x;
    p.cp_ty0 = k.tile_origin_y;
  }

  // Quality layers: cumulative byte targets become OpenJPEG's compression ratios; layers
  // without a target lie half a bit-plane (a factor of the square root of 2 in rate) apart
  // below the last one.
  int layers = std::max(1, k.layers);
  if (layers > 100) {
    kdu_raise_warning("This kit writes at most 100 quality layers; " + std::to_string(layers) +
                      " were asked for, 100 are written.");
    layers = 100;
  }
  // An entry of 0 marks a layer without a target.
  std::vector<kdu_long> targets(static_cast<std::size_t>(layers), 0);
  {
    // The given targets fill the last layers.
    const std::size_t n = std::min(layer_bytes.size(), targets.size());
    // Targets are aligned at the end: with three layers, the targets 1000 and 4000 give 0, 1000,
    // 4000. If more are given than there are layers, the first ones are dropped.
    std::copy(layer_bytes.end() - static_cast<std::ptrdiff_t>(n), layer_bytes.end(),
              targets.end() - static_cast<std::ptrdiff_t>(n));
  }
  if (k.max_bytes > 0)
    for (kdu_long& t : targets) t = t == 0 ? 0 : std::min(t, k.max_bytes);
  kdu_long& last = targets.back();
  // With just an overall limit, the last layer takes it as its target, so the rate control and the
  // retry loop below have something to work to.
  if (k.max_bytes > 0 && last == 0) last = k.max_bytes;
  const double raw_bits = static_cast<double>(img.numcomps) * img.comps[0].prec *
                          (static_cast<double>(img.x1) - img.x0) *
                          (static_cast<double>(img.y1) - img.y0) /
                          (static_cast<double>(img.comps[0].dx) * img.comps[0].dy);
  // OpenJPEG takes rates as compression ratios. One 8-bit component of 100 x 100 has 80000 raw
  // bits, so a target of 1000 bytes is a ratio of 10. `bytes` must not be 0; the callers test for
  // that.
  auto ratio = [&](kdu_long bytes) {
    return static_cast<float>(raw_bits / (8.0 * static_cast<double>(bytes)));
  };
  // Ratios fall from the first layer to the last. Three layers without targets use the anchor 2
  // and get 4, about 2.83 and 0, where 0 puts no limit on the last layer.
  const double anchor = last > 0 ? ratio(last) : 2.0;
  p.tcp_numlayers = layers;
  p.cp_disto_alloc = 1;
  for (int i = 0; i < layers; ++i) {
    const kdu_long t = targets[static_cast<std::size_t>(i)];
    if (i == layers - 1)
      p.tcp_rates[i] = last > 0 ? ratio(last) : 0.0f;
    else if (t > 0)
      p.tcp_rates[i] = ratio(t);
    else
      p.tcp_rates[i] = static_cast<float>(anchor * std::pow(2.0, (layers - 1 - i) / 2.0));
  }
  // OpenJPEG's field is an int, so a larger limit is expressed through the rates alone.
  if (k.max_bytes > 0 && k.max_bytes <= INT_MAX) p.max_cs_size = static_cast<int>(k.max_bytes);

  // OpenJPEG codes a single-tile image in place: keep the samples for another attempt
  // when a size limit may call for one.
  std::vector<std::vector<OPJ_INT32>> kept;
  // Without a target for the last layer there is no second attempt, and the memory for the copy is
  // saved.
  if (last > 0)
    for (OPJ_UINT32 c = 0; c < img.numcomps; ++c)
      kept.emplace_back(img.comps[c].data,
                        img.comps[c].data + std::size_t{img.comps[c].w} * img.comps[c].h);

  CallLog log;
  std::vector<kdu_byte> cs;
  // At most five attempts are made. A new codec and stream are built for each, since the ones
  // before have finished their stream.
  for (int attempt = 0;; ++attempt) {
    cs.clear();
    if (attempt > 0) {
      ImagePtr fresh = m.NewImage();
      for (OPJ_UINT32 c = 0; c < fresh->numcomps; ++c)
        std::copy(kept[c].begin(), kept[c].end(), fresh->comps[c].data);
      // This frees the image that `img` refers to, so `img` must not be used from here on.
      m.image = std::move(fresh);
    }
    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) kdu_raise_error("Could not create the JPEG 2000 encoder.");
    InstallHandlers(codec.get(), &log);
    if (!opj_setup_encoder(codec.get(), &p, m.image.get()))
      RaiseOpj("Could not set up the JPEG 2000 encoder.", log);
    if (k.guard_bits >= 0) {
      const std::string guard = "GUARD_BITS=" + std::to_string(k.guard_bits);
      // OpenJPEG takes these options as a null-terminated list of strings, which have to stay
      // alive during the call.
      const char* options[] = {guard.c_str(), nullptr};
      if (!opj_encoder_set_extra_options(codec.get(), options))
        RaiseOpj("Could not set the guard bits.", log);
    }
    opj_codec_set_threads(codec.get(), OpjThreads(num_threads));
    StreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
    if (!stream) kdu_raise_error("Could not create the JPEG 2000 output stream.");
    opj_stream_set_user_data(stream.get(), &cs, nullptr);
    opj_stream_set_write_function(stream.get(), SinkWrite);
    opj_stream_set_skip_function(stream.get(), SinkSkip);
    opj_stream_set_seek_function(stream.get(), SinkSeek);
    // The chain stops at the first failing step, and `ok` covers the three of them together.
    const bool ok = opj_start_compress(codec.get(), m.image.get(), stream.get()) &&
                    opj_encode(codec.get(), stream.get()) &&
                    opj_end_compress(codec.get(), stream.get());
    stream.reset();
    log.Finish();
    if (!ok) RaiseOpj("Could not compress the image.", log);
    // The size limit is a hard one on the packet data: tighten the rates while the stream
    // exceeds it.
    if (last <= 0) break;
    const kdu_long packets = PacketBytes(cs);
    if (packets <= last) break;
    // The last attempt is kept despite its size: the caller gets a valid but larger stream and a
    // warning instead of an error.
    if (attempt == 4) {
      kdu_raise_warning("The compressed data could not be kept within " + std::to_string(last) +
                        " bytes; " + std::to_string(packets) + " bytes were written.");
      break;
    }
    // Aims 2 percent below the target so that the loop settles quickly. With a target of 1000 and
    // 1250 bytes of packets, shrink is 0.8 * 0.98 = 0.784 and a ratio of 10 rises to about 12.76.
    // A ratio of 0 stays, as it means no limit.
    const double shrink = static_cast<double>(last) / static_cast<double>(packets) * 0.98;
    for (int i = 0; i < layers; ++i)
      if (p.tcp_rates[i] > 0) p.tcp_rates[i] = static_cast<float>(p.tcp_rates[i] / shrink);
    if (p.max_cs_size > 0) p.max_cs_size = static_cast<int>(p.max_cs_size * shrink);
  }
  // Done after the loop, so the comments are inserted once, into the attempt that is kept, and do
  // not count towards the byte target.
  InsertComments(cs, comments);
  out.insert(out.end(), cs.begin(), cs.end());
}

}  // namespace kdu
