// The client side of JPIP streaming: JPIP messages (data-bin increments and end-of-response
// messages) read one after another into the data-bin cache, the code-stream rebuilt from it
// after every end of response. The input is the message bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tessal/codecs/jpip_cache.h"
#include "tessal/codecs/jpip_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  kdu::kdu_cache cache;
  cache.set_size_cap(std::int64_t{4} << 20);
  kdu::jpip_parse_state state;
  std::size_t pos = 0;
  int rebuilds = 0;
  while (pos < size) {
    kdu::jpip_message m;
    if (kdu::jpip_read_message(data + pos, size - pos, state, m) != kdu::jpip_read_result::ok) break;
    pos += m.header_length + static_cast<std::size_t>(m.length);
    if (m.eor) {
      if (++rebuilds <= 4) (void)cache.rebuild_codestream();
      continue;
    }
    if (!cache.add_to_databin(static_cast<int>(m.cls >> 1), m.codestream, m.bin_id, m.body, m.offset, m.length,
                              m.complete))
      break;
  }
  (void)cache.rebuild_codestream();
  return 0;
}
