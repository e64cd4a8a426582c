/*
 * Converts raw pixel frames to JPEG 2000 code-streams and back through OpenJPEG, with input and
 * output held in memory. The library reads and writes through callbacks over two small cursor
 * structs, which live on the calling function's stack and must outlive the stream that points at
 * them. Decompress has DecodeImage build an OpenJPEG image, checks its shape, then interleaves the
 * component planes into the caller's buffer. Compress goes the other way: it splits the pixels
 * into planes, sets the rate and encodes into the caller's buffer or a growing vector.
 */
#include "tessal/codecs/ipp_j2k_module.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tessal/codecs/codec_checks.h"
#include "tessal/codecs/jpeg_codec.h"
#include "tessal/engine/media_type.h"

namespace {

using tsl::codec::Fail;

const wchar_t kCompressFailed[] = L"JPEG 2000 Compression Failed";
const wchar_t kOpenFailed[] = L"Error in CMemBuffInput::Open";

// OpenJPEG is told the number of resolutions, which is one more than this; Compress lowers it for
// small images.
constexpr int kDecompositionLevels = 5;

// ---- memory streams ----

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  // Never exceeds size, because each callback clamps or refuses; size - pos therefore cannot wrap.
  size_t pos;
};

// Hands over what is left when less remains than was asked for: with 10 bytes left, a request for
// 64 returns 10. An exhausted buffer answers -1, OpenJPEG's end-of-stream value.
OPJ_SIZE_T ReadInput(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (in->pos >= in->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(count, in->size - in->pos);
  std::memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return n;
}

// A backward skip past the start is refused and leaves pos alone; a forward skip past the end
// stops at the end and returns the shorter distance.
OPJ_OFF_T SkipInput(OPJ_OFF_T count, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (count < 0) {
    const auto back = static_cast<size_t>(-count);
    if (back > in->pos) return -1;
    in->pos -= back;
    return count;
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(count), in->size - in->pos);
  in->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekInput(OPJ_OFF_T pos, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  // A position equal to size is accepted; the next read then reports the end.
  if (pos < 0 || static_cast<uint64_t>(pos) > in->size) return OPJ_FALSE;
  in->pos = static_cast<size_t>(pos);
  return OPJ_TRUE;
}

// Writes into the caller's buffer, or into a growing one of our own when there is none.
struct MemoryOutput {
  uint8_t* data;
  size_t capacity;
  // Null selects the fixed buffer described by data and capacity; otherwise those two are not
  // used.
  std::vector<uint8_t>* grow;
  size_t pos;
  // Highest position written so far. The encoder may seek back to fill in earlier bytes, so this,
  // not pos, is the length of the result.
  size_t end;
};

OPJ_SIZE_T WriteOutput(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (out->grow != nullptr) {
    // The caller is a C library, so an exception must not pass through it; a failed allocation
    // becomes the write-error value.
    try {
      // Rewriting earlier bytes leaves the size alone, and a write after a forward skip fills the
      // gap with zeros.
      if (out->grow->size() < out->pos + count) out->grow->resize(out->pos + count);
    } catch (const std::bad_alloc&) {
      return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(out->grow->data() + out->pos, buffer, count);
  } else {
    // The skip and seek callbacks also keep pos within capacity for a fixed buffer, so the
    // subtraction cannot wrap.
    if (count > out->capacity - out->pos) return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(out->data + out->pos, buffer, count);
  }
  out->pos += count;
  out->end = std::max(out->end, out->pos);
  return count;
}

OPJ_OFF_T SkipOutput(OPJ_OFF_T count, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX - out->pos) return -1;
  const size_t to = out->pos + static_cast<size_t>(count);
  if (out->grow == nullptr && to > out->capacity) return -1;
  // Only the cursor moves. The end mark grows when bytes are written, so a trailing skip does not
  // lengthen the result.
  out->pos = to;
  return count;
}

OPJ_BOOL SeekOutput(OPJ_OFF_T pos, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (pos < 0) return OPJ_FALSE;
  if (out->grow == nullptr && static_cast<uint64_t>(pos) > out->capacity) return OPJ_FALSE;
  out->pos = static_cast<size_t>(pos);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

// These objects come from the C library and have to go back through its own destroy functions, not
// delete.
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using J2kImage = std::unique_ptr<opj_image_t, ImageDeleter>;

void Silence(opj_codec_t* codec) {
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
}

// Compares the 12-byte JP2 signature box. Input that is shorter or starts differently is taken for
// a bare code-stream.
bool IsJp2File(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

// Decodes the whole image; null on any failure.
J2kImage DecodeImage(const uint8_t* data, size_t size) {
  Codec codec(opj_create_decompress(IsJp2File(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return nullptr;
  Silence(codec.get());
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return nullptr;
  // Must come after opj_setup_decoder and before opj_read_header. The result is not checked, since
  // threads affect speed and not the decoded samples.
  opj_codec_set_threads(codec.get(), CCompressDecompressBase::GetNumofProcs());
  // Declared before the stream so that it is destroyed after it; the stream keeps a pointer to it.
  MemoryInput input{data, size, 0};
  Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return nullptr;
  opj_stream_set_user_data(stream.get(), &input, nullptr);
  // OpenJPEG works out the remaining bytes from this length, so it has to match the buffer.
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), ReadInput);
  opj_stream_set_skip_function(stream.get(), SkipInput);
  opj_stream_set_seek_function(stream.get(), SeekInput);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // No smart pointer owns the image yet, so whatever the failed header read left behind is
    // released by hand; null is accepted.
    opj_image_destroy(raw);
    return nullptr;
  }
  J2kImage image(raw);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return nullptr;
  }
  return image;
}

}  // namespace

CJ2KIPPModule::CJ2KIPPModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CJ2KIPPModule", outer, result) {}

CJ2KIPPModule::~CJ2KIPPModule() = default;

HRESULT CJ2KIPPModule::Decompress(tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  const tsl::SMediaType* media = nullptr;
  if (!tsl::codec::CheckRecord(data, tsl::CODEC_FORMAT_J2K, false, &media, nullptr)) {
    // These two rejections return S_OK, so a caller has to look at the record and not just at the
    // return value.
    return data->pszMessage == tsl::codec::kInvalidInput ||
                   data->pszMessage == tsl::codec::kWrongFormat
               ? S_OK
               : data->hrStatus;
  }
  const uint8_t* input = *data->ppInput;
  const size_t inputSize = *data->pInputSize;
  if (inputSize < 2) {
    Fail(data, -1, kOpenFailed);
    return data->hrStatus;
  }
  J2kImage image = DecodeImage(input, inputSize);
  // One to four components, all at full size with one precision of 1 to 16 bits.
  bool usable = image && image->numcomps > 0 && image->numcomps <= 4 && image->comps != nullptr;
  // The limit of four matches the planes array below, and equal dimensions matter because one
  // index reads the same pixel from each plane.
  if (usable) {
    const opj_image_comp_t& first = image->comps[0];
    usable = first.w > 0 && first.h > 0 && first.prec >= 1 && first.prec <= 16;
    for (OPJ_UINT32 c = 0; usable && c < image->numcomps; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      usable = comp.data != nullptr && comp.w == first.w && comp.h == first.h &&
               comp.prec == first.prec && comp.dx == 1 && comp.dy == 1;
    }
  }
  if (!usable) {
    Fail(data, -1, tsl::codec::kDecompressionError);
    return data->hrStatus;
  }
  const size_t width = image->comps[0].w;
  const size_t height = image->comps[0].h;
  const size_t components = image->numcomps;
  const size_t bytes = image->comps[0].prec > 8 ? 2 : 1;
  const size_t frameBytes = width * height * components * bytes;
  // A short buffer is not an error: the frame is cut to the capacity the caller passed in.
  const size_t room = std::min(frameBytes, static_cast<size_t>(*data->pOutputSize));
  uint8_t* out = *data->ppOutput;
  // Whole pixels first, then what fits of the next one (possibly half a sample).
  const OPJ_INT32* planes[4] = {};
  for (size_t c = 0; c < components; ++c) planes[c] = image->comps[c].data;
  const size_t pixelBytes = components * bytes;
  // Three 12-bit components take 6 bytes a pixel, so 21 bytes of room give 3 whole pixels and
  // leave 3 bytes for the tail loop.
  const size_t whole = room / pixelBytes;
  // The single-component branches give the same bytes as the general loop without its inner loop.
  if (components == 1 && bytes == 2) {
    const OPJ_INT32* p = planes[0];
    for (size_t i = 0; i < whole; ++i) {
      out[2 * i] = static_cast<uint8_t>(p[i]);
      out[2 * i + 1] = static_cast<uint8_t>(p[i] >> 8);
    }
  } else if (components == 1) {
    const OPJ_INT32* p = planes[0];
    for (size_t i = 0; i < whole; ++i) out[i] = static_cast<uint8_t>(p[i]);
  } else {
    for (size_t i = 0; i < whole; ++i) {
      uint8_t* o = out + i * pixelBytes;
      for (size_t c = 0; c < components; ++c) {
        // Negative samples keep their two's complement low bytes, so -1 is stored as FF FF in two
        // bytes.
        const auto value = static_cast<uint32_t>(planes[c][i]);
        o[c * bytes] = static_cast<uint8_t>(value);
        if (bytes == 2) o[c * bytes + 1] = static_cast<uint8_t>(value >> 8);
      }
    }
  }
  size_t at = whole * pixelBytes;
  // When the whole frame fits, at already equals room and the loop does not run, which keeps
  // planes[c][whole] from reading past the plane. In the 21-byte example it writes one full sample
  // and the low byte of the next.
  for (size_t c = 0; c < components && at < room; ++c) {
    const auto value = static_cast<uint32_t>(planes[c][whole]);
    out[at++] = static_cast<uint8_t>(value);
    if (bytes == 2 && at < room) out[at++] = static_cast<uint8_t>(value >> 8);
  }
  *data->pOutputSize = room;
  data->nDecompressedSize = room;
  data->nFormat = tsl::CODEC_FORMAT_RAW;
  return S_OK;
}

HRESULT CJ2KIPPModule::Compress(tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  const tsl::SMediaType* media = nullptr;
  int colour = 0;
  if (!tsl::codec::CheckRecord(data, tsl::CODEC_FORMAT_RAW, true, &media, &colour, true)) {
    return E_FAIL;
  }
  // Has to be remembered now, as the success path later stores a new buffer in the same pointer.
  const bool allocate = *data->ppOutput == nullptr;
  // Failures from here on clear the compressed size, so a stale count from an earlier call cannot
  // be taken for a result.
  auto fail = [data](const wchar_t* message) {
    data->nCompressedSize = 0;
    return Fail(data, -1, message);
  };
  const int components = colour == tsl::jpeg::kGrey ? 1 : 3;
  if (media->samples != components || media->bits > 16) return fail(kCompressFailed);
  if (*data->pInputSize < media->FrameSize()) return fail(tsl::codec::kInvalidInput);

  const auto width = static_cast<OPJ_UINT32>(media->width);
  const auto height = static_cast<OPJ_UINT32>(media->height);
  const size_t bytes = media->bits > 8 ? 2 : 1;
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (int c = 0; c < components; ++c) {
    parts[c].dx = 1;
    parts[c].dy = 1;
    parts[c].w = width;
    parts[c].h = height;
    parts[c].prec = media->bits;
    parts[c].sgnd = media->isSigned != 0 ? 1 : 0;
  }
  const OPJ_COLOR_SPACE space = colour == tsl::jpeg::kGrey  ? OPJ_CLRSPC_GRAY
                                : colour == tsl::jpeg::kRgb ? OPJ_CLRSPC_SRGB
                                                            : OPJ_CLRSPC_SYCC;
  J2kImage image(opj_image_create(static_cast<OPJ_UINT32>(components), parts, space));
  if (!image) return fail(kCompressFailed);
  // opj_image_create allocates the planes but leaves the image area to the caller, and the encoder
  // needs it.
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = width;
  image->y1 = height;
  const uint8_t* in = *data->ppInput;
  const size_t pixels = size_t{width} * height;
  const uint32_t mask = media->bits >= 32 ? 0xFFFFFFFFu : (1u << media->bits) - 1;
  const uint32_t sign = 1u << (media->bits - 1);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < components; ++c) {
      const uint8_t* p = in + (i * components + c) * bytes;
      uint32_t v = bytes == 2 ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) : p[0];
      v &= mask;
      int32_t value = static_cast<int32_t>(v);
      // Sign-extends from the real bit depth. At 12 bits the mask is 0xFFF and the sign bit 0x800,
      // so 0xFFF becomes 4095 - 4096 = -1.
      if (media->isSigned != 0 && (v & sign) != 0) value -= static_cast<int32_t>(mask) + 1;
      image->comps[c].data[i] = value;
    }
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  int resolutions = kDecompositionLevels + 1;
  // Stops once the smaller side keeps at least one sample at the lowest resolution. A width of 20
  // drops from 6 to 5, because 20 >> 5 is 0 and 20 >> 4 is 1.
  while (resolutions > 1 &&
         ((width >> (resolutions - 1)) == 0 || (height >> (resolutions - 1)) == 0)) {
    --resolutions;
  }
  parameters.numresolution = resolutions;
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  // The component transform expects RGB; grey has nothing to transform and the remaining colour
  // kind is already luma and chroma.
  parameters.tcp_mct = colour == tsl::jpeg::kRgb ? 1 : 0;
  parameters.tcp_rates[0] = 0;  // lossless
  if (data->fQuality != 1.0f) {
    const int quality = std::clamp(static_cast<int>(std::lround(data->fQuality * 100.0f)), 1, 100);
    const double rowStep = static_cast<double>(width) * bytes * components;
    const double target = quality / 100.0 * height * rowStep;
    // The library wants a compression ratio over the real bit depth, while the target counts
    // stored bytes. At 12 bits and quality 0.5 that is 1.5 bytes against 1 per sample, a ratio of
    // 1.5. At 0.9 the ratio would be 0.83 and is raised to 1.
    const double raw = static_cast<double>(pixels) * components * media->bits / 8.0;
    parameters.irreversible = 1;
    parameters.tcp_rates[0] = static_cast<float>(std::max(1.0, raw / target));
  }

  Codec codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return fail(kCompressFailed);
  Silence(codec.get());
  if (!opj_setup_encoder(codec.get(), &parameters, image.get())) return fail(kCompressFailed);
  opj_codec_set_threads(codec.get(), GetNumofProcs());
  // Both this vector and the output cursor precede the stream, which writes through them until it
  // is destroyed.
  std::vector<uint8_t> grown;
  MemoryOutput output{allocate ? nullptr : *data->ppOutput,
                      allocate ? 0 : static_cast<size_t>(*data->pOutputSize),
                      allocate ? &grown : nullptr, 0, 0};
  Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!stream) return fail(kCompressFailed);
  opj_stream_set_user_data(stream.get(), &output, nullptr);
  opj_stream_set_write_function(stream.get(), WriteOutput);
  opj_stream_set_skip_function(stream.get(), SkipOutput);
  opj_stream_set_seek_function(stream.get(), SeekOutput);
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
    return fail(kCompressFailed);
  }
  stream.reset();  // flushes what is buffered
  if (output.end == 0) return fail(kCompressFailed);
  if (allocate) {
    // A vector cannot give up its memory, so the result is copied into an array the caller can
    // own. The record's pointer is set only after this succeeds.
    auto* buffer = new (std::nothrow) uint8_t[output.end];
    if (buffer == nullptr) return fail(kCompressFailed);
    std::memcpy(buffer, grown.data(), output.end);
    *data->ppOutput = buffer;
  }
  *data->pOutputSize = output.end;
  data->nCompressedSize = output.end;
  data->nFormat = tsl::CODEC_FORMAT_J2K;
  return S_OK;
}
