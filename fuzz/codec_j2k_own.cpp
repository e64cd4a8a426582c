// The engine's own JPEG 2000 codec module: Decompress over an image description and arbitrary code-stream bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_codec.h"
#include "tessal/codecs/ipp_j2k_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CJ2KIPPModule module;
  zorfuzz::RunDecompress(module, tsl::CODEC_FORMAT_J2K, data, size);
  return 0;
}
