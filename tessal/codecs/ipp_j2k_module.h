// The JPEG 2000 codec module of the streaming engine's own coders (the JPEG 2000 kit has a
// module of its own): raw pixels (code 6) to a JPEG 2000 code-stream (code 7) and back.
#pragma once

#include "tessal/codecs/codec_interface.h"

class CJ2KIPPModule : public CCompressDecompressBase {
 public:
  explicit CJ2KIPPModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CJ2KIPPModule() override;

  // Five decomposition levels; fQuality 1.0 codes reversibly, other values irreversibly with a
  // target of round(fQuality x 100) percent of the frame. Without an output buffer one of the
  // code-stream's size is allocated (new[]) and handed to the caller.
  HRESULT Compress(tsl::SCompDecompData* data) override;
  // A code-stream or a JP2 file; components are interleaved, samples of more than 8 bits
  // little-endian. The frame is copied into the output up to its capacity.
  HRESULT Decompress(tsl::SCompDecompData* data) override;
};
