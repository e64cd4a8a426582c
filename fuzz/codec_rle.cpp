// The RLE codec module: Decompress over an image description and arbitrary code-stream bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_codec.h"
#include "tessal/codecs/rle_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CRLEModule module;
  zorfuzz::RunDecompress(module, tsl::CODEC_FORMAT_RLE, data, size);
  return 0;
}
