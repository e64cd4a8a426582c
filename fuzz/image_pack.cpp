// Image pack files (".ipd"): Open over arbitrary files, then every entry's frame and raw block
// read by number and by name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "tessal/payloads/ipd_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring path = zorfuzz::WriteScratch("pack.ipd", data, size);
  CIpdFile pack;
  if (!pack.Open(path)) return 0;
  std::size_t sum = 0;
  const auto entries = pack.Entries();  // a copy: reading never changes the table, but be sure
  for (const CIpdFile::SEntry& e : entries) {
    const std::wstring name = zorfuzz::WideFromBytes(e.name);
    int width = 0, height = 0, bits = 0, planes = 0;
    std::uint8_t* frame = nullptr;
    std::uint32_t frameSize = 0;
    if (pack.ReadFrame(e.group, e.index, name, width, height, bits, planes, frame, frameSize)) {
      for (std::uint32_t i = 0; i < frameSize; ++i) sum += frame[i];
    }
    delete[] frame;
    std::uint8_t* raw = nullptr;
    std::uint32_t rawSize = 0;
    if (pack.ReadRaw(e.group, e.index, name, raw, rawSize)) {
      for (std::uint32_t i = 0; i < rawSize; ++i) sum += raw[i];
    }
    delete[] raw;
  }
  zorfuzz::Consume(sum);
  return 0;
}
