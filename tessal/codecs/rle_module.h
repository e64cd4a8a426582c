// The RLE codec module: decodes DICOM RLE frames (a header of segment offsets, then one
// PackBits segment per byte plane) into raw pixels. It has no encoder.
#pragma once

#include "tessal/codecs/codec_interface.h"

class CRLEModule : public CCompressDecompressBase {
 public:
  explicit CRLEModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CRLEModule() override;

  // Not supported: returns E_FAIL and leaves the record alone.
  HRESULT Compress(tsl::SCompDecompData* data) override;
  // 8-bit frames come out as their segments one after another (three planes for RGB); frames
  // of 9 to 16 bits with one byte plane per segment come out as little-endian samples.
  HRESULT Decompress(tsl::SCompDecompData* data) override;

  // Runs a raw 476 x 640 x 3 file through Compress and Decompress; as there is no encoder it
  // reports failure.
  static bool Test(const wchar_t* inputPath, const wchar_t* outputPath);
};
