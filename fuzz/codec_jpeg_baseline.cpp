// The baseline JPEG codec module: Decompress over an image description and arbitrary code-stream bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_codec.h"
#include "tessal/codecs/jpeg_modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CJPEGBaselineModule module;
  zorfuzz::RunDecompress(module, tsl::CODEC_FORMAT_JPEG_BASELINE, data, size);
  return 0;
}
