#include "tessal/codecs/rle_module.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/base/files.h"
#include "tessal/engine/media_type.h"

namespace {

const wchar_t kInvalidInput[] = L"Invalid Input Data";
const wchar_t kInvalidHeader[] = L"Invalid Input Data: invalid header";
const wchar_t kWrongFormat[] = L"Wrong format";
const wchar_t kMissingClientData[] = L"Missing Client Data";
const wchar_t kInvalidMediaType[] = L"Invalid Media Type";
const wchar_t kOutputTooSmall[] = L"Output buffer too small";

constexpr uint32_t kMaxSegments = 15;
constexpr size_t kShortRun = 16;

uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Decodes one PackBits segment [in, end) into `count` bytes. A run reaching past `count` is
// cut at `count`. False when the segment ends first.
bool DecodeSegment(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (in >= end) return false;
    const uint8_t control = *in++;
    if (control < 128) {
      const size_t n = size_t{control} + 1;
      if (static_cast<size_t>(end - in) < n) return false;
      const size_t take = n < count - done ? n : count - done;
      if (take <= kShortRun) {  // short runs are the rule in noisy data: no library call
        for (size_t i = 0; i < take; ++i) out[done + i] = in[i];
      } else {
        std::memcpy(out + done, in, take);
      }
      in += n;
      done += take;
    } else if (control > 128) {
      if (in >= end) return false;
      const size_t n = 257 - size_t{control};
      const size_t take = n < count - done ? n : count - done;
      const uint8_t value = *in++;
      if (take <= kShortRun) {
        for (size_t i = 0; i < take; ++i) out[done + i] = value;
      } else {
        std::memset(out + done, value, take);
      }
      done += take;
    }
    // 128 is a no-op: the next byte is a control byte.
  }
  return true;
}

void Interleave(const uint8_t* __restrict low, const uint8_t* __restrict high,
                uint8_t* __restrict out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = low[i];
    out[2 * i + 1] = high[i];
  }
}

// out[2i] = low[i], out[2i + 1] = high[i], with low = out + count. Block by block from the
// front: a block's samples end before the low bytes not yet read (2 (i + n) <= count + i + n).
void MergeSamples(const uint8_t* high, const uint8_t* low, uint8_t* out, size_t count) {
  constexpr size_t kBlock = 4096;
  uint8_t block[kBlock];
  for (size_t i = 0; i < count; i += kBlock) {
    const size_t n = count - i < kBlock ? count - i : kBlock;
    std::memcpy(block, low + i, n);
    Interleave(block, high + i, out + 2 * i, n);
  }
}

}  // namespace

CRLEModule::CRLEModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CRLEModule", outer, result) {}

CRLEModule::~CRLEModule() = default;

HRESULT CRLEModule::Compress(tsl::SCompDecompData*) {
  return E_FAIL;
}

HRESULT CRLEModule::Decompress(tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  // Refusals before decoding: status E_FAIL, result 0.
  auto refuse = [data](const wchar_t* message) {
    data->hrStatus = E_FAIL;
    data->pszMessage = message;
    return S_OK;
  };
  if (data->ppInput == nullptr || data->pInputSize == nullptr || *data->ppInput == nullptr ||
      *data->pInputSize == 0) {
    return refuse(kInvalidInput);
  }
  if (data->nFormat != tsl::CODEC_FORMAT_RLE) return refuse(kWrongFormat);
  if (data->ppOutput == nullptr || data->pOutputSize == nullptr || *data->ppOutput == nullptr ||
      *data->pOutputSize == 0) {
    return refuse(kInvalidInput);
  }
  if (data->pMediaType == nullptr) return refuse(kMissingClientData);
  const auto* media = static_cast<const tsl::SMediaType*>(data->pMediaType);
  if (media->width <= 0 || media->height <= 0 || media->samples == 0 || media->bits == 0) {
    return refuse(kInvalidMediaType);
  }

  const uint8_t* input = *data->ppInput;
  const tsl::CodecSize inputSize = *data->pInputSize;
  if (inputSize < 4) return refuse(kInvalidHeader);
  const uint32_t segments = LoadLE32(input);
  const size_t headerBytes = 4 + 4 * size_t{segments};
  if (segments < 1 || segments > kMaxSegments || inputSize < headerBytes) {
    return refuse(kInvalidHeader);
  }
  uint32_t offsets[kMaxSegments + 1];
  for (uint32_t i = 0; i < segments; ++i) offsets[i] = LoadLE32(input + 4 + 4 * i);
  offsets[segments] = inputSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(inputSize);
  // Segments lie after the offsets, in order, inside the input.
  for (uint32_t i = 0; i < segments; ++i) {
    if (offsets[i] < headerBytes || offsets[i] >= offsets[i + 1]) return refuse(kInvalidHeader);
  }

  const size_t pixels = static_cast<size_t>(media->width) * static_cast<size_t>(media->height);
  const size_t bytesPerSample = (size_t{media->bits} + 7) / 8;  // at most 32
  // Frames of more than 8 bits store one segment per byte plane, most significant first.
  const bool bytePlanes = media->samples == 1 && bytesPerSample > 1 && segments == bytesPerSample;
  size_t unitsPerSegment;  // of `pixels` bytes
  if (media->bits == 8 && media->samples == 3) {
    unitsPerSegment = 1;
  } else if (media->samples == 1) {
    unitsPerSegment = bytePlanes ? 1 : bytesPerSample;
  } else {
    return refuse(kInvalidMediaType);
  }

  // Failures once decoding has started hand no buffer back.
  auto fail = [data](HRESULT status, const wchar_t* message) {
    data->hrStatus = status;
    data->pszMessage = message;
    *data->ppOutput = nullptr;
    *data->pOutputSize = 0;
    data->nCompressedSize = 0;
    return status;
  };
  uint8_t* output = *data->ppOutput;
  if (pixels > *data->pOutputSize / (unitsPerSegment * segments)) {
    return fail(DISP_E_BUFFERTOOSMALL, kOutputTooSmall);
  }
  const size_t perSegment = pixels * unitsPerSegment;
  const size_t total = perSegment * segments;

  if (!bytePlanes) {
    for (uint32_t i = 0; i < segments; ++i) {
      if (!DecodeSegment(input + offsets[i], input + offsets[i + 1], output + i * perSegment,
                         perSegment)) {
        return fail(E_FAIL, kInvalidInput);
      }
    }
  } else if (bytesPerSample == 2) {
    // The high plane goes to a plane of its own, the low plane to the upper half of the
    // output; the two are then merged into little-endian samples from the front.
    std::unique_ptr<uint8_t[]> high(new (std::nothrow) uint8_t[pixels]);
    if (!high) return fail(E_OUTOFMEMORY, kOutputTooSmall);
    uint8_t* low = output + pixels;
    if (!DecodeSegment(input + offsets[0], input + offsets[1], high.get(), pixels) ||
        !DecodeSegment(input + offsets[1], input + offsets[2], low, pixels)) {
      return fail(E_FAIL, kInvalidInput);
    }
    MergeSamples(high.get(), low, output, pixels);
  } else {
    // Each byte plane is decoded whole, then spread over the little-endian samples: plane i
    // is byte (bytes - 1 - i) of every sample.
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[pixels]);
    if (!plane) return fail(E_OUTOFMEMORY, kOutputTooSmall);
    for (uint32_t i = 0; i < segments; ++i) {
      if (!DecodeSegment(input + offsets[i], input + offsets[i + 1], plane.get(), pixels)) {
        return fail(E_FAIL, kInvalidInput);
      }
      uint8_t* to = output + (bytesPerSample - 1 - i);
      for (size_t k = 0; k < pixels; ++k) to[k * bytesPerSample] = plane[k];
    }
  }
  data->nFormat = tsl::CODEC_FORMAT_RAW;
  data->nDecompressedSize = total;
  *data->pOutputSize = total;
  data->fQuality = 1.0f;
  return S_OK;
}

bool CRLEModule::Test(const wchar_t* inputPath, const wchar_t* /*outputPath*/) {
  std::string raw;
  if (inputPath == nullptr || plat::ReadFileBytes(inputPath, raw) != 0) return false;
  if (raw.size() != size_t{476} * 640 * 3) return false;
  CRLEModule module;
  tsl::SMediaType media;
  media.width = 640;
  media.height = 476;
  media.colorSpace = 16;
  media.bits = 8;
  media.samples = 3;
  auto* input = reinterpret_cast<uint8_t*>(raw.data());
  tsl::CodecSize inputSize = raw.size();
  std::string coded(raw.size() * 2, '\0');
  auto* output = reinterpret_cast<uint8_t*>(coded.data());
  tsl::CodecSize outputSize = coded.size();
  tsl::SCompDecompData record{};
  record.ppInput = &input;
  record.pInputSize = &inputSize;
  record.ppOutput = &output;
  record.pOutputSize = &outputSize;
  record.nFormat = tsl::CODEC_FORMAT_RAW;
  record.pMediaType = &media;
  if (module.Compress(&record) != S_OK || record.hrStatus != 0) return false;
  record.nFormat = tsl::CODEC_FORMAT_RLE;
  module.Decompress(&record);
  return record.hrStatus == 0;
}
