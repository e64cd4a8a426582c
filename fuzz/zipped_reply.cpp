// The streamed-reply listener between a transport and its reader: a reply handed over in
// pieces, passed through or inflated (zlib stream), into a reader with a small buffer that
// reads it as text, as the start-up reply's reader does.
//
// Input: flags (bit 0: compressed), the piece size - 1 (1 byte), the inner buffer size - 1
// (1 byte), then the reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/cache/file_cache.h"

namespace {

struct Reader final : IFileCache::SAsyncRequestListener {
  explicit Reader(int size) : SAsyncRequestListener(size) {}
  bool OnData(int count) override {
    if (count < 0 || count > bufferSize) __builtin_trap();  // more than the buffer holds
    received += static_cast<std::size_t>(count);
    text += GetBufferText(count).size();
    return received < (std::size_t{64} << 20);
  }
  void OnComplete() override { ++completed; }
  std::size_t received = 0;
  std::size_t text = 0;
  int completed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 3) return 0;
  zorfuzz::InputReader in(data, size);
  const bool compressed = in.Byte() & 1;
  const std::size_t piece = static_cast<std::size_t>(in.Byte()) + 1;
  Reader reader(in.Byte() + 1);
  IFileCache::SAsyncZippedRequestListener wrapper(&reader);
  wrapper.compressed = compressed;
  const std::uint8_t* p = in.Rest();
  std::size_t left = in.RestSize();
  bool going = true;
  while (going && left > 0) {
    const std::size_t n = std::min({left, piece, static_cast<std::size_t>(wrapper.bufferSize)});
    std::memcpy(wrapper.buffer.data(), p, n);
    going = wrapper.OnData(static_cast<int>(n));
    p += n;
    left -= n;
  }
  if (going) wrapper.OnComplete();
  zorfuzz::Consume(reader.received + reader.text + static_cast<std::size_t>(reader.completed));
  return 0;
}
