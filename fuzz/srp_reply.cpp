// The smart-hanging-protocol reply listener: a reply in pieces, its hanging protocols and
// modality preferences stored, its SHP options read.
//
// Input: the piece size - 1 (1 byte), then the reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "tessal/base/trace.h"
#include "viewer/series/srp_listener.h"
#include "viewer/settings/reply_options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DebugQuiet(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  zorfuzz::InputReader in(data, size);
  const std::size_t piece = static_cast<std::size_t>(in.Byte()) + 1;
  CSRPRequestListener listener;
  const std::uint8_t* p = in.Rest();
  std::size_t left = in.RestSize();
  while (left > 0) {
    const std::size_t n = std::min({left, piece, static_cast<std::size_t>(listener.bufferSize)});
    std::memcpy(listener.buffer.data(), p, n);
    if (!listener.OnData(static_cast<int>(n))) break;
    p += n;
    left -= n;
  }
  listener.OnComplete();
  const SReplyOptions options = CReplyOptions::Get();
  zorfuzz::Consume(options.srpGrouping.size() + options.smartHangingProtocols.size());
  return 0;
}
