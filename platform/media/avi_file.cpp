/*
 * Writes AVI files with one video stream, storing DIB frames as they come or encoding them as
 * JPEG. The calls run OpenForWriting, CreateStream, optionally MakeCompressedStream, then
 * SetFormat, Write for frames 0, 1, 2 and so on, and ReleaseFile. A File owns its streams and
 * holds the shared state; a Stream mainly points back to it. The first frame puts down a
 * provisional header, and the end of the file adds the index and overwrites that header with the
 * final counts and sizes. A failed append marks the File as failed for good, and its temporary
 * file is then removed instead of renamed.
 */
#include "platform/media/avi_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"

namespace plat::avi {

namespace {

std::atomic<int> g_users{0};
std::atomic<OptionsChooser> g_chooser{nullptr};
// 0 means no override, so File::Limit falls back to kRiffLimit.
std::atomic<std::uint64_t> g_sizeLimit{0};

constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFull;
constexpr std::uint32_t kKeyFrame = 0x10;   // AVIIF_KEYFRAME
constexpr std::uint32_t kHasIndex = 0x10;   // AVIF_HASINDEX
constexpr std::size_t kInfoHeaderSize = 40;

// Least significant byte first on any host: 0x0123 is stored as 23 01.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // A byte is promoted to a signed int before a shift, so the top one is made unsigned first; a
  // value of 0x80 or more would otherwise reach the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Overwrites four bytes in place and does not grow the vector, so at + 4 must lie within it.
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What the frames are made of.
struct DibFormat {
  std::vector<std::uint8_t> bytes;  // the header and its colour table
  int width = 0, height = 0, bits = 0;
  bool bottomUp = true;
  std::uint32_t compression = 0;
  std::size_t stride = 0;
  std::size_t imageSize = 0;
  // Points into `bytes`. Moving the struct keeps the vector's buffer and so the pointer; a copy
  // would still point into the source's buffer.
  const std::uint8_t* palette = nullptr;  // BGRX entries
  std::size_t paletteEntries = 0;
};

// May leave f partly filled when it returns false, so SetFormat parses into a local and takes it
// over only on success.
bool ParseFormat(const void* data, std::size_t size, DibFormat& f) {
  if (!data || size < kInfoHeaderSize) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::uint32_t headerSize = Get32(p);
  // Longer headers than the basic 40 bytes are accepted; the colour table is then looked for right
  // behind the stated header size.
  if (headerSize < kInfoHeaderSize || headerSize > size) return false;
  f.bytes.assign(p, p + size);
  f.width = static_cast<std::int32_t>(Get32(p + 4));
  const std::int32_t h = static_cast<std::int32_t>(Get32(p + 8));
  f.bits = p[14] | p[15] << 8;
  f.compression = Get32(p + 16);
  // INT32_MIN has no positive counterpart in 32 bits, so it is turned away before -h is evaluated.
  if (f.width <= 0 || h == 0 || h == INT32_MIN || f.width > 65535 || (h > 0 ? h : -h) > 65535)
    return false;
  f.bottomUp = h > 0;
  f.height = h > 0 ? h : -h;
  if (f.compression != 0 || (f.bits != 8 && f.bits != 24 && f.bits != 32)) return false;
  // Rounds a row up to whole 32-bit units. Width 5 at 24 bits is 120 bits: (120 + 31) / 32 = 4
  // units, or 16 bytes for 15 bytes of pixels.
  f.stride = (static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.bits) + 31) / 32 * 4;
  f.imageSize = f.stride * static_cast<std::size_t>(f.height);
  if (f.bits == 8) {
    std::uint32_t used = Get32(p + 32);
    // A count of 0 stands for the full table of 256 entries. With a 40-byte header that needs 40 +
    // 1024 = 1064 bytes of format.
    if (used == 0 || used > 256) used = 256;
    if (headerSize + used * 4 > size) return false;
    f.palette = f.bytes.data() + headerSize;
    f.paletteEntries = used;
  }
  return true;
}

// A DIB frame as JPEG.
bool EncodeJpeg(const DibFormat& f, const std::uint8_t* pixels, int quality,
                std::vector<std::uint8_t>& out) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  // The library's default handler ends the process, and a handler must not return into the
  // library. Throwing leads to the catch below, where the frame simply fails.
  err.error_exit = [](j_common_ptr info) { throw static_cast<int>(info->err->msg_code); };
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  bool ok = false;
  try {
    jpeg_create_compress(&c);
    // The library allocates the output and grows it as needed; freeing it is left to the caller,
    // which happens at the end on both paths.
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(f.width);
    c.image_height = static_cast<JDIMENSION>(f.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(f.width) * 3);
    for (int y = 0; y < f.height; ++y) {
      // JPEG rows go from top to bottom. For a bottom-up frame of height 480, output row 0 is read
      // from stored row 479.
      const int source = f.bottomUp ? f.height - 1 - y : y;
      const std::uint8_t* in = pixels + f.stride * static_cast<std::size_t>(source);
      for (int x = 0; x < f.width; ++x) {
        std::uint8_t* o = &row[static_cast<std::size_t>(x) * 3];
        // An 8-bit pixel is a palette index, held to the last entry so a short table is not read
        // past its end: with 16 entries, pixel 200 takes entry 15.
        const std::uint8_t* bgr = f.bits == 8 ? f.palette + 4 * std::min<std::size_t>(in[x], f.paletteEntries - 1)
                                              : in + static_cast<std::size_t>(x) * (f.bits / 8);
        // DIB pixels are stored blue first, while JCS_RGB expects red first. The fourth byte of
        // palette entries and 32-bit pixels is ignored.
        o[0] = bgr[2];
        o[1] = bgr[1];
        o[2] = bgr[0];
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Buffer and length are final only after jpeg_finish_compress; on failure `out` keeps its
    // earlier content.
    out.assign(buffer, buffer + length);
    ok = true;
  } catch (int) {
    ok = false;
  }
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return ok;
}

}  // namespace

// The handle callers work with. Plain and compressed streams share this type, and a set `source`
// tells them apart. The File owns both kinds, so a Stream pointer is invalid after ReleaseFile.
class Stream {
 public:
  File* file = nullptr;
  Stream* source = nullptr;  // set for a compressed stream
  CompressOptions options;
  DibFormat input;           // a compressed stream's input frames
  bool released = false;
};

class File {
 public:
  std::filesystem::path target, temporary;
  std::FILE* out = nullptr;
  // Once set it stays set: later appends and writes are refused and ReleaseFile discards the file.
  bool failed = false;
  StreamInfo info;
  std::unique_ptr<Stream> stream;
  std::unique_ptr<Stream> compressed;
  // Empty until SetFormat succeeds, which is how Write knows that no format was given.
  std::vector<std::uint8_t> format;  // the stream's format as stored
  bool compressedFrames = false;
  bool headerWritten = false;
  // Bytes appended so far, and so the position of the next chunk. The final header rewrite is not
  // counted, as it replaces bytes already there.
  std::uint64_t written = 0;
  std::size_t headerSize = 0;  // bytes before the first frame chunk
  std::uint32_t frames = 0;
  std::uint32_t maxFrame = 0;
  struct Entry {
    std::uint32_t offset, size, flags;
  };
  std::vector<Entry> index;

  std::uint64_t Limit() const {
    const std::uint64_t l = g_sizeLimit.load();
    return l ? l : kRiffLimit;
  }
  // The limit is checked before anything is handed to fwrite. Output is buffered, so some disk
  // errors show up only at fflush or fclose.
  bool Append(const std::vector<std::uint8_t>& bytes) {
    if (failed) return false;
    if (written + bytes.size() > Limit() ||
        std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      failed = true;
      return false;
    }
    written += bytes.size();
    return true;
  }
  std::uint32_t ChunkId() const {
    return compressedFrames ? FourCC('0', '0', 'd', 'c') : FourCC('0', '0', 'd', 'b');
  }
  // RIFF, the header list with the stream's list, and the start of the frame list; the counts
  // and sizes are written again at the end.
  std::vector<std::uint8_t> Headers(std::uint32_t riffSize, std::uint32_t moviSize) const {
    std::vector<std::uint8_t> h;
    // The format chunk is padded to an even length, but its size field holds the unpadded size.
    const std::size_t strf = format.size() + (format.size() & 1);
    const std::uint32_t strl = static_cast<std::uint32_t>(4 + 8 + 56 + 8 + strf);
    // List sizes leave out their own 8 bytes of id and size. A 40-byte format gives strl = 76 + 40
    // = 116 and hdrl = 76 + 116 = 192; the whole header is then 224 bytes.
    const std::uint32_t hdrl = 4 + 8 + 56 + 8 + strl;
    Put32(h, FourCC('R', 'I', 'F', 'F'));
    Put32(h, riffSize);
    Put32(h, FourCC('A', 'V', 'I', ' '));
    Put32(h, FourCC('L', 'I', 'S', 'T'));
    Put32(h, hdrl);
    Put32(h, FourCC('h', 'd', 'r', 'l'));
    Put32(h, FourCC('a', 'v', 'i', 'h'));
    Put32(h, 56);
    // Microseconds per frame: rate 30 and scale 1 give 33333. A rate of 0 gives 0 rather than a
    // division by zero.
    const std::uint64_t perFrame = info.rate ? 1000000ull * info.scale / info.rate : 0;
    const std::uint32_t width = static_cast<std::uint32_t>(info.frameRight - info.frameLeft);
    const std::uint32_t height = static_cast<std::uint32_t>(info.frameBottom - info.frameTop);
    Put32(h, static_cast<std::uint32_t>(perFrame));
    Put32(h, 0);  // max bytes per second
    Put32(h, 0);  // padding granularity
    Put32(h, kHasIndex);
    Put32(h, frames);
    Put32(h, 0);  // initial frames
    Put32(h, 1);  // streams
    // The largest frame is known only at the end, so the provisional header may hold a smaller
    // value here.
    Put32(h, std::max(info.suggestedBufferSize, maxFrame));
    Put32(h, width);
    Put32(h, height);
    for (int i = 0; i < 4; ++i) Put32(h, 0);
    Put32(h, FourCC('L', 'I', 'S', 'T'));
    Put32(h, strl);
    Put32(h, FourCC('s', 't', 'r', 'l'));
    Put32(h, FourCC('s', 't', 'r', 'h'));
    Put32(h, 56);
    Put32(h, info.type);
    Put32(h, compressedFrames ? kHandlerMjpg : info.handler);
    Put32(h, 0);  // flags
    Put16(h, 0);  // priority
    Put16(h, 0);  // language
    Put32(h, 0);  // initial frames
    Put32(h, info.scale);
    Put32(h, info.rate);
    Put32(h, 0);  // start
    Put32(h, frames);
    Put32(h, std::max(info.suggestedBufferSize, maxFrame));
    Put32(h, 0xFFFFFFFFu);  // quality: the default
    Put32(h, 0);            // sample size: frames vary
    Put16(h, static_cast<std::uint32_t>(info.frameLeft));
    Put16(h, static_cast<std::uint32_t>(info.frameTop));
    Put16(h, static_cast<std::uint32_t>(info.frameRight));
    Put16(h, static_cast<std::uint32_t>(info.frameBottom));
    Put32(h, FourCC('s', 't', 'r', 'f'));
    Put32(h, static_cast<std::uint32_t>(format.size()));
    h.insert(h.end(), format.begin(), format.end());
    if (format.size() & 1) h.push_back(0);
    Put32(h, FourCC('L', 'I', 'S', 'T'));
    Put32(h, moviSize);
    Put32(h, FourCC('m', 'o', 'v', 'i'));
    return h;
  }
  bool WriteFrame(const std::uint8_t* data, std::size_t size, bool keyFrame) {
    if (!headerWritten) {
      // The header's length depends only on the format, which SetFormat refuses to change from
      // here on. The final header therefore covers this one byte for byte.
      const std::vector<std::uint8_t> h = Headers(0, 0);
      headerSize = h.size();
      if (!Append(h)) return false;
      headerWritten = true;
    }
    if (size > 0xFFFFFFF0u) {
      failed = true;
      return false;
    }
    std::vector<std::uint8_t> chunk;
    // Eight bytes for the chunk's id and size, and one for a possible pad byte.
    chunk.reserve(size + 9);
    Put32(chunk, ChunkId());
    Put32(chunk, static_cast<std::uint32_t>(size));
    chunk.insert(chunk.end(), data, data + size);
    // RIFF chunks start at even offsets; the pad byte is not part of the recorded size.
    if (size & 1) chunk.push_back(0);
    // Index offsets count from the "movi" type code.
    const std::uint64_t offset = written - (headerSize - 4);
    if (!Append(chunk)) return false;
    // Entry and counters follow a successful append, so the index lists complete chunks only. With
    // a 224-byte header the first offset is 224 - 220 = 4, and after a 10-byte frame the next is
    // 22.
    index.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size),
                     keyFrame ? kKeyFrame : 0u});
    ++frames;
    maxFrame = std::max(maxFrame, static_cast<std::uint32_t>(size));
    return true;
  }
  bool Finish() {
    // A file without frames still gets its header and an empty index.
    if (!headerWritten) {
      const std::vector<std::uint8_t> h = Headers(0, 0);
      headerSize = h.size();
      if (!Append(h)) return false;
      headerWritten = true;
    }
    // Taken before the index is appended, because the index lies behind the frame list and not in
    // it.
    const std::uint64_t moviEnd = written;
    std::vector<std::uint8_t> idx;
    Put32(idx, FourCC('i', 'd', 'x', '1'));
    // Four 32-bit fields per entry make 16 bytes.
    Put32(idx, static_cast<std::uint32_t>(index.size() * 16));
    for (const Entry& e : index) {
      Put32(idx, ChunkId());
      Put32(idx, e.flags);
      Put32(idx, e.offset);
      Put32(idx, e.size);
    }
    if (!Append(idx)) return false;
    // Counts the "movi" code itself: one 10-byte frame behind a 224-byte header ends at 242,
    // giving 242 - 220 = 22.
    const std::uint32_t moviSize = static_cast<std::uint32_t>(moviEnd - (headerSize - 4));
    const std::vector<std::uint8_t> h = Headers(static_cast<std::uint32_t>(written - 8), moviSize);
    // fflush brings buffered write errors to light before success is reported.
    if (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), out) != h.size() ||
        std::fflush(out) != 0) {
      failed = true;
      return false;
    }
    return true;
  }
};

void Init() { ++g_users; }
void Exit() {
  // An Exit that finds the count at zero leaves it there.
  if (g_users > 0) --g_users;
}

HRESULT OpenForWriting(const std::wstring& path, File** file) {
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  auto f = std::make_unique<File>();
  f->target = std::filesystem::path(plat::NativePath(path));
  // The temporary file sits beside the target, so the later rename stays within one folder; the
  // process id keeps two writing processes apart.
  f->temporary = f->target;
  f->temporary += ".part-" + std::to_string(plat::ProcessId());
  f->out = std::fopen(f->temporary.c_str(), "wb");
  if (!f->out) return AVIERR_FILEOPEN;
  *file = f.release();
  return 0;
}

HRESULT CreateStream(File* file, const StreamInfo& info, Stream** stream) {
  if (!file || !stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (file->stream) return AVIERR_UNSUPPORTED;  // one video stream per file
  if (info.type != kStreamTypeVideo || info.scale == 0) return AVIERR_BADFORMAT;
  file->info = info;
  file->stream = std::make_unique<Stream>();
  file->stream->file = file;
  *stream = file->stream.get();
  return 0;
}

HRESULT MakeCompressedStream(Stream* source, const CompressOptions* options, Stream** stream) {
  // A source that itself has a source is already compressed, so compressed streams cannot be
  // chained.
  if (!source || !stream || source->source) return AVIERR_BADPARAM;
  *stream = nullptr;
  File* file = source->file;
  if (file->compressed) return AVIERR_COMPRESSOR;
  CompressOptions o = options ? *options : CompressOptions{};
  if (o.handler != 0 && o.handler != kHandlerMjpg) return AVIERR_NOCOMPRESSOR;
  file->compressed = std::make_unique<Stream>();
  file->compressed->file = file;
  file->compressed->source = source;
  file->compressed->options = o;
  *stream = file->compressed.get();
  return 0;
}

// May be repeated until the first frame is written; the last accepted format counts.
HRESULT SetFormat(Stream* stream, const void* format, std::size_t size) {
  if (!stream) return AVIERR_BADHANDLE;
  File* file = stream->file;
  if (file->headerWritten) return AVIERR_UNSUPPORTED;
  DibFormat f;
  if (!ParseFormat(format, size, f)) return AVIERR_BADFORMAT;
  const bool jpeg = stream->source && stream->options.handler == kHandlerMjpg;
  if (jpeg) {
    // The stored format: the same header as 24-bit MJPG frames, no colour table.
    std::vector<std::uint8_t> h(f.bytes.begin(), f.bytes.begin() + kInfoHeaderSize);
    // The copy is cut to the basic 40 bytes, so a longer input header must have its size field
    // corrected too.
    Set32(h, 0, kInfoHeaderSize);
    h[14] = 24;
    h[15] = 0;
    Set32(h, 16, kHandlerMjpg);
    // The size of an uncompressed 24-bit image: 640 by 480 gives 921600.
    Set32(h, 20, static_cast<std::uint32_t>(f.width) * static_cast<std::uint32_t>(f.height) * 3);
    Set32(h, 32, 0);
    Set32(h, 36, 0);
    file->format = h;
  } else {
    file->format = f.bytes;
  }
  file->compressedFrames = jpeg;
  stream->input = std::move(f);
  return 0;
}

HRESULT Write(Stream* stream, std::int32_t start, const void* data, std::size_t size, bool keyFrame) {
  if (!stream) return AVIERR_BADHANDLE;
  File* file = stream->file;
  // `start` must equal the number of frames already written, so a gap or a repeated frame is
  // refused without harm to the file.
  if (!data || start != static_cast<std::int32_t>(file->frames)) return AVIERR_BADPARAM;
  if (file->format.empty()) return AVIERR_BADFORMAT;
  if (file->failed) return AVIERR_FILEWRITE;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (file->compressedFrames) {
    // The encoder reads imageSize bytes from the frame; extra bytes are ignored.
    if (size < stream->input.imageSize) return AVIERR_BADSIZE;
    const int quality = stream->options.quality ? static_cast<int>(std::min(stream->options.quality, 100u)) : 75;
    std::vector<std::uint8_t> jpeg;
    if (!EncodeJpeg(stream->input, bytes, quality, jpeg)) return AVIERR_CANTCOMPRESS;
    // Each JPEG frame decodes on its own, so it is marked as a key frame whatever the caller
    // passed.
    return file->WriteFrame(jpeg.data(), jpeg.size(), true) ? 0 : AVIERR_FILEWRITE;
  }
  return file->WriteFrame(bytes, size, keyFrame) ? 0 : AVIERR_FILEWRITE;
}

// Only marks the stream; the object lives until ReleaseFile deletes its File.
void ReleaseStream(Stream* stream) {
  if (stream) stream->released = true;
}

HRESULT ReleaseFile(File* file) {
  if (!file) return AVIERR_BADHANDLE;
  const bool ok = !file->failed && file->Finish();
  // Closes the file even after a failure, and counts a failing close as a write error because the
  // last buffered bytes may be lost.
  const bool closed = std::fclose(file->out) == 0;
  std::error_code error;
  HRESULT result = 0;
  if (ok && closed) {
    std::filesystem::rename(file->temporary, file->target, error);
    if (error) result = AVIERR_FILEWRITE;
  } else {
    result = AVIERR_FILEWRITE;
  }
  // `error` is passed so that a failing remove does not throw; the result is already decided.
  if (result != 0) std::filesystem::remove(file->temporary, error);
  delete file;
  return result;
}

void SetOptionsChooser(OptionsChooser chooser) { g_chooser = chooser; }

bool ChooseOptions(CompressOptions& options, void* owner) {
  OptionsChooser chooser = g_chooser.load();
  return chooser ? chooser(options, owner) : true;
}

void SetSizeLimitForTests(std::uint64_t bytes) { g_sizeLimit = bytes; }

}  // namespace plat::avi
