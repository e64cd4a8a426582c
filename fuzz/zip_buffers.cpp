// The zip buffers over arbitrary archives: every entry unpacked from memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tessal/payloads/zip_buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  std::size_t sum = 0;
  for (const XOwnedBlock& block : UnpackZipFromMemory(data, static_cast<std::uint32_t>(size))) {
    for (std::uint32_t i = 0; i < block.Size(); ++i) sum += block.Data()[i];
  }
  zorfuzz::Consume(sum);
  return 0;
}
