/*
 * Turns bytes into JPIP messages and back, keeping nothing between calls except the parse state
 * the caller passes in. Reading goes strictly forward through the header, and the body is checked
 * for completeness last. Writing compares the state with the new class and code-stream to pick a
 * form; the length function makes the same choice without touching the state, so a caller can size
 * a header before appending it. Reader and writer agree only if both start a stream from a fresh
 * state and carry it from message to message.
 */
#include "tessal/codecs/jpip_messages.h"

#include <limits>

namespace kdu {

namespace {

constexpr std::uint64_t kMax64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMax32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Reads one VBAS number; false when the bytes end first. `big` is set when the value passes
// 2^63 - 1 (it is then saturated).
bool ReadVbas(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value, bool& big) {
  value = 0;
  for (;;) {
    if (p >= end) return false;
    const std::uint8_t b = *p++;
    // The test comes before the shift, so no bits are lost off the top. Once it fails the value
    // stops changing, but bytes are still consumed up to the one with bit 7 clear, which leaves p
    // at the next field.
    if (value > (kMax64 >> 7)) big = true;
    else value = value << 7 | (b & 0x7Fu);
    if (value > kMax64) big = true;
    if (!(b & 0x80)) return true;
  }
}

}  // namespace

jpip_read_result jpip_read_message(const std::uint8_t* data, std::size_t size,
                                   jpip_parse_state& state, jpip_message& out) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  // Reset first, so nothing of an earlier message survives. After an early return some header
  // fields may be filled in, while body is still null.
  out = jpip_message();
  if (p >= end) return jpip_read_result::incomplete;
  const std::uint8_t first = *p++;
  bool big = false;
  // Form 0 is illegal for a data-bin message, so a zero byte cannot be mistaken for the start of
  // one.
  if (first == 0) {
    // End of response: reason, then the body length.
    if (p >= end) return jpip_read_result::incomplete;
    out.eor = true;
    out.reason = *p++;
    std::uint64_t len;
    if (!ReadVbas(p, end, len, big)) return jpip_read_result::incomplete;
    if (big || len > kMax32) return jpip_read_result::too_large;
    out.length = static_cast<std::int64_t>(len);
    out.header_length = static_cast<std::size_t>(p - data);
    if (static_cast<std::uint64_t>(end - p) < len) return jpip_read_result::incomplete;
    out.body = p;
    return jpip_read_result::ok;
  }
  const int form = (first >> 5) & 3;
  if (form == 0) return jpip_read_result::illegal;
  out.complete = (first & 0x10) != 0;
  std::uint64_t id = first & 0x0F;
  bool more = (first & 0x80) != 0;
  while (more) {
    if (p >= end) return jpip_read_result::incomplete;
    const std::uint8_t b = *p++;
    if (id > (kMax64 >> 7)) big = true;
    else id = id << 7 | (b & 0x7Fu);
    more = (b & 0x80) != 0;
  }
  if (id > kMax64) big = true;
  // These defaults serve the forms that omit a field. An unset state (-1) becomes a huge number
  // here, so forms 1 and 2 are checked against the state before the values are used.
  std::uint64_t cls = static_cast<std::uint64_t>(state.cls), cs = static_cast<std::uint64_t>(state.codestream);
  bool cls_big = false;
  if (form >= 2) {
    if (!ReadVbas(p, end, cls, cls_big)) return jpip_read_result::incomplete;
  }
  bool cs_big = false;
  if (form == 3) {
    if (!ReadVbas(p, end, cs, cs_big)) return jpip_read_result::incomplete;
  }
  std::uint64_t offset, length, aux;
  bool off_big = false, len_big = false, aux_big = false;
  if (!ReadVbas(p, end, offset, off_big)) return jpip_read_result::incomplete;
  if (!ReadVbas(p, end, length, len_big)) return jpip_read_result::incomplete;
  // Checked after the offset and length are read, so a header cut short is reported as incomplete
  // even when the state would make it illegal.
  if (form == 1 && (state.cls < 0 || state.codestream < 0)) return jpip_read_result::illegal;
  if (form == 2 && state.codestream < 0) return jpip_read_result::illegal;
  if (!cls_big && cls <= kMax32 && (cls & 1)) {
    if (!ReadVbas(p, end, aux, aux_big)) return jpip_read_result::incomplete;
  }
  // Offset and length are limited one by one before they are added, so the sum cannot wrap.
  if (big || cls_big || cs_big || off_big || len_big || cls > kMax32 || offset > kMax32 ||
      length > kMax32 || offset + length > kMax32)
    return jpip_read_result::too_large;
  if ((cls >> 1) == 3 && id != 0) return jpip_read_result::too_large;
  out.header_length = static_cast<std::size_t>(p - data);
  out.cls = static_cast<std::int64_t>(cls);
  out.codestream = static_cast<std::int64_t>(cs);
  out.bin_id = static_cast<std::int64_t>(id);
  out.offset = static_cast<std::int64_t>(offset);
  out.length = static_cast<std::int64_t>(length);
  // The state is still untouched here, so the caller can retry from the same first byte once more
  // data has arrived.
  if (static_cast<std::uint64_t>(end - p) < length) return jpip_read_result::incomplete;
  out.body = p;
  state.cls = out.cls;
  state.codestream = out.codestream;
  return jpip_read_result::ok;
}

std::size_t jpip_vbas_length(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void jpip_put_vbas(std::uint64_t value, std::vector<std::uint8_t>& out, int min_bytes) {
  int n = static_cast<int>(jpip_vbas_length(value));
  if (n < min_bytes) n = min_bytes;
  // Padding to min_bytes puts zero groups in front: 5 in three bytes is 0x80 0x80 0x05. Groups
  // from index 10 up are forced to zero because shifting 64 bits by 70 is undefined.
  for (int i = n - 1; i >= 0; --i) {
    const auto group = static_cast<std::uint8_t>((i >= 10 ? 0 : value >> (7 * i)) & 0x7F);
    out.push_back(static_cast<std::uint8_t>(group | (i > 0 ? 0x80 : 0)));
  }
}

namespace {

int FormFor(std::int64_t cls, std::int64_t codestream, const jpip_parse_state& state) {
  // No form renews the code-stream alone, so a new one repeats the class even if that is
  // unchanged.
  if (state.codestream != codestream) return 3;
  return state.cls == cls ? 1 : 2;
}

std::size_t BinIdLength(std::uint64_t id) {
  // The first byte holds four bits and each further byte seven: 15 fits in one byte, 16 needs two.
  // The bound of 9 stops the shift before it reaches 67.
  std::size_t extra = 0;
  while (extra < 9 && (id >> (4 + 7 * extra)) != 0) ++extra;
  return 1 + extra;
}

}  // namespace

std::size_t jpip_header_length(std::int64_t cls, std::int64_t codestream, std::int64_t bin_id,
                               std::int64_t offset, std::int64_t length,
                               const jpip_parse_state& state) {
  // Has to count the same fields that jpip_put_header writes, including the single zero byte for
  // an odd class.
  const int form = FormFor(cls, codestream, state);
  std::size_t n = BinIdLength(static_cast<std::uint64_t>(bin_id));
  if (form >= 2) n += jpip_vbas_length(static_cast<std::uint64_t>(cls));
  if (form == 3) n += jpip_vbas_length(static_cast<std::uint64_t>(codestream));
  n += jpip_vbas_length(static_cast<std::uint64_t>(offset)) + jpip_vbas_length(static_cast<std::uint64_t>(length));
  if (cls & 1) n += 1;
  return n;
}

void jpip_put_header(std::int64_t cls, std::int64_t codestream, std::int64_t bin_id,
                     std::int64_t offset, std::int64_t length, bool complete,
                     jpip_parse_state& state, std::vector<std::uint8_t>& out) {
  const int form = FormFor(cls, codestream, state);
  const auto id = static_cast<std::uint64_t>(bin_id);
  const std::size_t extra = BinIdLength(id) - 1;
  // The top group goes into the low four bits. For 300, extra is 1: this byte carries 300 >> 7 = 2
  // and the next one 44, and 2 * 128 + 44 = 300.
  out.push_back(static_cast<std::uint8_t>((extra ? 0x80 : 0) | form << 5 | (complete ? 0x10 : 0) |
                                          ((id >> (7 * extra)) & 0x0F)));
  for (std::size_t i = extra; i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(((id >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0)));
  if (form >= 2) jpip_put_vbas(static_cast<std::uint64_t>(cls), out);
  if (form == 3) jpip_put_vbas(static_cast<std::uint64_t>(codestream), out);
  jpip_put_vbas(static_cast<std::uint64_t>(offset), out);
  jpip_put_vbas(static_cast<std::uint64_t>(length), out);
  if (cls & 1) jpip_put_vbas(0, out);
  state.cls = cls;
  state.codestream = codestream;
}

void jpip_put_eor(int reason, std::vector<std::uint8_t>& out) {
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(reason));
  out.push_back(0);
}

}  // namespace kdu
