// The ARC expanders (12 and 16-bit samples) over arbitrary streams.
//
// Input: width (bit 0: 16-bit), samples to expand / 16 (2 bytes), then the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/codecs/arc_ll.h"
#include "tessal/codecs/image_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 3) return 0;
  zorfuzz::InputReader in(data, size);
  const bool wide = in.Byte() & 1;
  const std::size_t samples = (static_cast<std::size_t>(in.Word()) + 1) * 16;
  const std::vector<std::uint8_t> src(in.Rest(), in.Rest() + in.RestSize());
  std::vector<std::uint8_t> dst(samples * 2);
  ImageInfo info;
  std::unique_ptr<CArcLl> ce;
  if (wide)
    ce = std::make_unique<ARC16ll>(&info);
  else
    ce = std::make_unique<ARC12ll>(&info);
  if (!ce->PrepareExpand()) return 0;
  std::size_t srcBytes = src.size(), dstBytes = dst.size();
  ce->Expand(src.data(), &srcBytes, dst.data(), &dstBytes);
  zorfuzz::Consume(srcBytes + dstBytes);
  return 0;
}
