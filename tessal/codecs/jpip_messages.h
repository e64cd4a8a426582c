// JPIP messages (ISO/IEC 15444-9, Annex A): data-bin increments and end-of-response
// messages, written and read. Numbers are VBAS (seven bits a byte, most significant group
// first, bit 7 set on every byte but the last). A data-bin message header starts with the
// Bin-ID byte: bits 5-6 the form (1: class and code-stream as before, 2: new class,
// 3: new class and code-stream), bit 4 the completion flag, bits 0-3 and the following
// groups the bin identifier; then the class, the code-stream identifier (as the form asks),
// the offset, the length, and for odd (extended) classes an auxiliary number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kdu {

// End-of-response reason codes.
enum : int {
  JPIP_EOR_IMAGE_DONE = 1,
  JPIP_EOR_WINDOW_DONE = 2,
  JPIP_EOR_BYTE_LIMIT_REACHED = 4,
  JPIP_EOR_QUALITY_LIMIT_REACHED = 5,
  JPIP_EOR_SESSION_LIMIT_REACHED = 6,
};

// The class and code-stream of the last data-bin message read or written.
struct jpip_parse_state {
  std::int64_t cls = -1;
  std::int64_t codestream = -1;
};

struct jpip_message {
  bool eor = false;
  int reason = 0;             // end-of-response
  std::int64_t cls = 0;       // message class (data-bin class = cls >> 1)
  std::int64_t codestream = 0;
  std::int64_t bin_id = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool complete = false;
  const std::uint8_t* body = nullptr;
  std::size_t header_length = 0;
};

enum class jpip_read_result {
  ok,          // a whole message
  incomplete,  // the bytes end inside the header or the body
  illegal,     // header form 0, or a header without the class it needs
  too_large,   // a parameter past the signed range of its field, a main header bin other than 0
};

// Reads the message at data. The state gives (and takes) the class and code-stream a form-1
// or form-2 header reuses; it changes only for a whole data-bin message.
jpip_read_result jpip_read_message(const std::uint8_t* data, std::size_t size,
                                   jpip_parse_state& state, jpip_message& out);

void jpip_put_vbas(std::uint64_t value, std::vector<std::uint8_t>& out, int min_bytes = 1);
std::size_t jpip_vbas_length(std::uint64_t value);
// Appends a data-bin message header, choosing the shortest form the state allows; the state
// is updated.
void jpip_put_header(std::int64_t cls, std::int64_t codestream, std::int64_t bin_id,
                     std::int64_t offset, std::int64_t length, bool complete,
                     jpip_parse_state& state, std::vector<std::uint8_t>& out);
std::size_t jpip_header_length(std::int64_t cls, std::int64_t codestream, std::int64_t bin_id,
                               std::int64_t offset, std::int64_t length,
                               const jpip_parse_state& state);
// The 3-byte end-of-response message.
void jpip_put_eor(int reason, std::vector<std::uint8_t>& out);

}  // namespace kdu
