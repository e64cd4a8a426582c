/*
 * Codes raw pixels into baseline, extended or lossless JPEG and back through two shared helpers;
 * the module methods only pick the coder and the format code. Both helpers check the record first,
 * run the coder directly on the caller's buffers, and on success store the byte count in the
 * record and switch nFormat to the new format. *pOutputSize is the buffer's capacity on entry and
 * the result's size on return, so a caller that reuses a record must set it again.
 */
#include "tessal/codecs/jpeg_modules.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/codec_checks.h"
#include "tessal/codecs/jpeg_codec.h"
#include "tessal/engine/media_type.h"

namespace {

using tsl::codec::CheckRecord;
using tsl::codec::Fail;
using tsl::codec::kDecompressionError;

const wchar_t kExtendedCompressFailed[] = L"JPEG Baseline Compression Failed";
const wchar_t kLosslessCompressFailed[] = L"JPEG Lossless Compression Failed";

// kBaseline runs on the Turbo functions, the other two on the Ijg ones; the value also selects the
// error text and the extended coder's special cases.
enum class Coder { kBaseline, kExtended, kLossless };

HRESULT CompressWith(Coder coder, int outputFormat, tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  const tsl::SMediaType* media = nullptr;
  int colour = 0;
  // The exception below compares message pointers, not text, so it holds only while CheckRecord
  // stores that same constant in the record.
  if (!CheckRecord(data, tsl::CODEC_FORMAT_RAW, true, &media, &colour)) {
    // The extended coder answers a media type it refuses with 0.
    return coder == Coder::kExtended && data->pszMessage == tsl::codec::kInvalidMediaType ? S_OK
                                                                                          : E_FAIL;
  }
  tsl::jpeg::Image image;
  image.pixels = *data->ppInput;
  image.width = media->width;
  image.height = media->height;
  image.components = media->samples;
  image.bits = media->bits;
  image.colour = colour;
  // An Image carries no byte count, so this test is what stops an encoder from reading past a
  // short input. A longer input passes.
  if (*data->pInputSize < media->FrameSize()) {
    data->nCompressedSize = 0;
    return Fail(data, -1, tsl::codec::kInvalidInput);
  }
  size_t written = 0;
  int code;
  switch (coder) {
    case Coder::kBaseline:
      code = tsl::jpeg::TurboEncode(image, 75, *data->ppOutput, *data->pOutputSize, &written);
      break;
    case Coder::kExtended:
      code = tsl::jpeg::IjgEncode(image, tsl::jpeg::IjgMode::kSequential, 75, *data->ppOutput,
                                  *data->pOutputSize, &written);
      break;
    default:
      code = tsl::jpeg::IjgEncode(image, tsl::jpeg::IjgMode::kLossless, 100, *data->ppOutput,
                                  *data->pOutputSize, &written);
      break;
  }
  if (code != tsl::jpeg::kOk) {
    data->nCompressedSize = 0;
    const wchar_t* message = coder == Coder::kBaseline   ? tsl::jpeg::JpegErrorText(code)
                             : coder == Coder::kExtended ? kExtendedCompressFailed
                                                         : kLosslessCompressFailed;
    return Fail(data, -1, message);
  }
  *data->pOutputSize = written;
  data->nCompressedSize = written;
  data->nFormat = outputFormat;
  return S_OK;
}

HRESULT DecompressWith(Coder coder, int inputFormat, tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  const tsl::SMediaType* media = nullptr;
  if (!CheckRecord(data, inputFormat, false, &media, nullptr)) return E_FAIL;
  const uint8_t* input = *data->ppInput;
  size_t inputSize = *data->pInputSize;
  tsl::jpeg::Target target;
  target.data = *data->ppOutput;
  target.capacity = *data->pOutputSize;
  int code;
  if (coder == Coder::kBaseline) {
    code = tsl::jpeg::TurboDecode(input, inputSize, &target);
    if (code != tsl::jpeg::kOk) return Fail(data, E_FAIL, tsl::jpeg::JpegErrorText(code));
  } else {
    if (coder == Coder::kExtended) {
      // The pointer and the size must move together: with 12 bytes ahead of the marker in 200,
      // decoding begins at byte 12 with 188 left.
      const std::ptrdiff_t start = tsl::jpeg::FindStartOfImage(input, inputSize);
      if (start < 0) return Fail(data, -1, kDecompressionError);
      input += start;
      inputSize -= static_cast<size_t>(start);
    }
    // A JPEG frame header does not say whether samples are signed, so that comes from the media
    // type. Only the extended coder has the target cleared first.
    code = tsl::jpeg::IjgDecode(input, inputSize, media->isSigned != 0, coder == Coder::kExtended,
                                &target);
    if (code != tsl::jpeg::kOk) return Fail(data, -1, kDecompressionError);
  }
  *data->pOutputSize = target.written;
  // The count is the one after capping: a 1000-byte frame in a 600-byte buffer is reported as 600,
  // still with S_OK.
  data->nDecompressedSize = target.written;
  data->nFormat = tsl::CODEC_FORMAT_RAW;
  return S_OK;
}

}  // namespace

// ---- baseline ----

CJPEGBaselineModule::CJPEGBaselineModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CJPEGBaselineModule", outer, result) {}
CJPEGBaselineModule::~CJPEGBaselineModule() = default;

HRESULT CJPEGBaselineModule::Compress(tsl::SCompDecompData* data) {
  return CompressWith(Coder::kBaseline, tsl::CODEC_FORMAT_JPEG_BASELINE, data);
}
HRESULT CJPEGBaselineModule::Decompress(tsl::SCompDecompData* data) {
  return DecompressWith(Coder::kBaseline, tsl::CODEC_FORMAT_JPEG_BASELINE, data);
}

// ---- extended ----

CJPEGBaselineExModule::CJPEGBaselineExModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CJPEGBaselineExModule", outer, result) {}
CJPEGBaselineExModule::~CJPEGBaselineExModule() = default;

HRESULT CJPEGBaselineExModule::Compress(tsl::SCompDecompData* data) {
  return CompressWith(Coder::kExtended, tsl::CODEC_FORMAT_JPEG_EXTENDED, data);
}
HRESULT CJPEGBaselineExModule::Decompress(tsl::SCompDecompData* data) {
  return DecompressWith(Coder::kExtended, tsl::CODEC_FORMAT_JPEG_EXTENDED, data);
}

bool CJPEGBaselineExModule::TestCompress(const wchar_t* inputPath, const wchar_t* outputPath,
                                         const tsl::SMediaType* media) {
  std::string raw;
  if (inputPath == nullptr || plat::ReadFileBytes(inputPath, raw) != 0) {
    dprintfW(1, L"Input file open failed.\n");
    return false;
  }
  if (media == nullptr || raw.size() != media->FrameSize()) {
    dprintfW(1, L"Parameters does not match input File.\n");
    return false;
  }
  std::vector<uint8_t> pixels(raw.begin(), raw.end());
  // The spare 4096 bytes leave room for headers when a small or noisy image hardly shrinks; a
  // stream that still does not fit makes Compress fail.
  std::vector<uint8_t> stream(raw.size() + 4096);
  uint8_t* input = pixels.data();
  tsl::CodecSize inputSize = pixels.size();
  uint8_t* output = stream.data();
  tsl::CodecSize outputSize = stream.size();
  tsl::SMediaType type = *media;
  tsl::SCompDecompData record{};
  record.ppInput = &input;
  record.pInputSize = &inputSize;
  record.ppOutput = &output;
  // Compress stores the stream's length through this pointer, and the file write below relies on
  // outputSize having changed.
  record.pOutputSize = &outputSize;
  record.nFormat = tsl::CODEC_FORMAT_RAW;
  record.pMediaType = &type;
  CJPEGBaselineExModule module;
  // Compress can answer S_OK for a refused media type, so its return value is passed over and the
  // record's status decides.
  module.Compress(&record);
  if (record.hrStatus != 0) return false;
  // A null output path gives false even when the compression succeeded.
  return outputPath != nullptr &&
         plat::WriteFileBytes(
             outputPath, std::string_view(reinterpret_cast<const char*>(output), outputSize)) == 0;
}

// ---- lossless ----

CJPEGLosslessModule::CJPEGLosslessModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CJPEGLosslessModule", outer, result) {}
CJPEGLosslessModule::~CJPEGLosslessModule() = default;

HRESULT CJPEGLosslessModule::Compress(tsl::SCompDecompData* data) {
  return CompressWith(Coder::kLossless, tsl::CODEC_FORMAT_JPEG_LOSSLESS, data);
}
// Decoding starts at the first input byte; unlike the extended module, this one does not search
// for the start-of-image marker.
HRESULT CJPEGLosslessModule::Decompress(tsl::SCompDecompData* data) {
  return DecompressWith(Coder::kLossless, tsl::CODEC_FORMAT_JPEG_LOSSLESS, data);
}
