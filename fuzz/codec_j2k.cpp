// The JPEG 2000 codec module over the kit: Decompress over an image description and arbitrary code-stream bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_codec.h"
#include "tessal/codecs/j2k_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CJ2kModule module;
  zorfuzz::RunDecompress(module, tsl::CODEC_FORMAT_J2K, data, size);
  return 0;
}
