// The Clarvex codec module (the media subtype picks the stream's compressor type): Decompress over an image description and arbitrary code-stream bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_codec.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/compressor_expander.h"

namespace {
// The compressor types of the streams the module expands.
constexpr std::uint8_t kTypes[] = {kCe16Unsigned, kCe8Unsigned, kCe16Signed,        kCe8Signed,
                                   kCeArc12,      kCeArc16,     kCeMultiResolution, kCePlanarRgb};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CClarvexModule module;
  zorfuzz::RunDecompress(module, tsl::CODEC_FORMAT_CLARVEX, data, size, kTypes);
  return 0;
}
