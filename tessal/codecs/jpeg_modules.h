// The JPEG codec modules: baseline (8-bit), extended (8 and 12-bit) and lossless (8 to 16-bit)
// JPEG, each coding raw pixels (code 6) into its own code and back.
//
// The decoders copy the decoded frame into the output only up to its capacity and report the
// bytes copied. The encoders write into the caller's output buffer and fail when it is full.
#pragma once

#include "tessal/codecs/codec_interface.h"

namespace tsl {
struct SMediaType;
}

class CJPEGBaselineModule : public CCompressDecompressBase {
 public:
  explicit CJPEGBaselineModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CJPEGBaselineModule() override;

  HRESULT Compress(tsl::SCompDecompData* data) override;    // 6 -> 13, quality 75
  HRESULT Decompress(tsl::SCompDecompData* data) override;  // 13 -> 6
};

class CJPEGBaselineExModule : public CCompressDecompressBase {
 public:
  explicit CJPEGBaselineExModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CJPEGBaselineExModule() override;

  HRESULT Compress(tsl::SCompDecompData* data) override;  // 6 -> 14, quality 75
  // 14 -> 6; the stream may be preceded by other bytes.
  HRESULT Decompress(tsl::SCompDecompData* data) override;

  // Compresses one raw frame of the media type read from `inputPath` and writes the stream
  // to `outputPath`. False (with a trace) on any failure.
  static bool TestCompress(const wchar_t* inputPath, const wchar_t* outputPath,
                           const tsl::SMediaType* media);
};

class CJPEGLosslessModule : public CCompressDecompressBase {
 public:
  explicit CJPEGLosslessModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CJPEGLosslessModule() override;

  HRESULT Compress(tsl::SCompDecompData* data) override;    // 6 -> 15, first predictor
  HRESULT Decompress(tsl::SCompDecompData* data) override;  // 15 -> 6
};
