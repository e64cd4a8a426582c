// PNG frames: ReadPng over arbitrary files, for the frame layout the first byte names and the
// size the file's own header declares (or one byte off).
//
// Input: layout (bit 0: 2 bytes per sample, bit 1: 3 planes, bit 2: expected size one byte
// short), then the PNG file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/payloads/png_coding.h"

namespace {
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint8_t layout = in.Byte();
  const int bytesPerSample = (layout & 1) ? 2 : 1;
  const int planes = (layout & 2) ? 3 : 1;
  // IHDR is the first chunk: width and height at bytes 16 and 20 of the file.
  std::uint64_t expected = 1;
  if (in.RestSize() >= 24) {
    expected = std::uint64_t{BigEndian32(in.Rest() + 16)} * BigEndian32(in.Rest() + 20) *
               static_cast<std::uint64_t>(bytesPerSample * planes);
  }
  if ((layout & 4) && expected > 1) --expected;
  if (expected == 0 || expected > (std::uint64_t{16} << 20)) expected = 1;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(expected));
  std::FILE* file = zorfuzz::TempFileWith(in.Rest(), in.RestSize());
  if (!file) return 0;
  if (ReadPng(bytesPerSample, planes, frame.size(), frame.data(), file)) {
    std::size_t sum = 0;
    for (std::uint8_t b : frame) sum += b;
    zorfuzz::Consume(sum);
  }
  std::fclose(file);
  return 0;
}
