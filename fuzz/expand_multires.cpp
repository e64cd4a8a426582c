// The multi-resolution expander: a container (or a prefix of it) expanded to a level, with and
// without row padding, as the Clarvex module and the cache ask for it.
//
// Input: level (1 byte), row padding (1 byte, even, 0 for none), output size in KiB - 1
// (1 byte), then the container.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 3) return 0;
  zorfuzz::InputReader in(data, size);
  const int level = in.Byte() % (Tarsk_Clar_Vex::kMaxLevels + 1);
  const int padding = in.Byte() & 0x3E;
  const std::size_t capacity = (static_cast<std::size_t>(in.Byte()) + 1) * 1024;
  const std::vector<std::uint8_t> src(in.Rest(), in.Rest() + in.RestSize());
  std::vector<std::uint8_t> dst(capacity);
  ImageInfo info;
  info.SetColumns(Tarsk_Clar_Vex::kMaxSide);
  Tarsk_Clar_Vex ce(&info);
  if (padding) ce.SetRowPadding(padding);
  std::size_t srcBytes = src.size(), dstBytes = dst.size();
  ce.ExpandLevel(src.data(), &srcBytes, dst.data(), &dstBytes, level);
  zorfuzz::Consume(srcBytes + dstBytes + static_cast<std::size_t>(ce.GetErrorCode()));
  return 0;
}
