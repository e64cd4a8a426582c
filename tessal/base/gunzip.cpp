/*
 * Unpacks one gzip member from memory into a vector. The header is parsed here to find where the
 * deflate data starts, zlib then inflates from that offset in a loop while a CRC-32 and a byte
 * count are kept, and both are finally compared with the trailer. The output vector grows as
 * needed and is cut to the real length only after these checks pass.
 */
#include "tessal/base/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 2;
constexpr std::uint8_t kFlagExtra = 4;
constexpr std::uint8_t kFlagName = 8;
constexpr std::uint8_t kFlagComment = 16;
constexpr std::size_t kFixedHeader = 10;
constexpr std::size_t kTrailer = 8;

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Moves `pos` past a zero-terminated string; false when the buffer ends first.
bool SkipString(const std::uint8_t* p, std::size_t size, std::size_t& pos) {
  // The test on pos keeps memchr from being called with nothing left to search.
  const void* zero = pos < size ? std::memchr(p + pos, 0, size - pos) : nullptr;
  if (zero == nullptr) return false;
  pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) + 1;
  return true;
}

// The offset of the deflate data; false when the header is not gzip or leaves the buffer.
bool ParseHeader(const std::uint8_t* p, std::size_t size, std::size_t& pos) {
  if (size < kFixedHeader || p[0] != 0x1F || p[1] != 0x8B) return false;
  const std::uint8_t flags = p[3];
  pos = kFixedHeader;
  if (flags & kFlagExtra) {
    // Each step leaves pos at or below size, so this unsigned subtraction cannot wrap.
    if (size - pos < 2) return false;
    const std::size_t length = p[pos] | (static_cast<std::size_t>(p[pos + 1]) << 8);
    pos += 2;
    if (size - pos < length) return false;
    pos += length;
  }
  if ((flags & kFlagName) && !SkipString(p, size, pos)) return false;
  if ((flags & kFlagComment) && !SkipString(p, size, pos)) return false;
  if (flags & kFlagHeaderCrc) {
    if (size - pos < 2) return false;
    pos += 2;
  }
  return true;
}

struct InflateStream {
  z_stream z{};
  // Set only after inflateInit2 succeeds, so the destructor ends the stream on every return path
  // but never one that was not initialised.
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

}  // namespace

bool GunzipBuffer(const void* data, std::size_t size, std::vector<std::uint8_t>& out) {
  out.clear();
  if (data == nullptr) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t pos = 0;
  if (!ParseHeader(p, size, pos)) return false;

  InflateStream s;
  // Negative window bits select raw deflate: zlib expects no gzip header or trailer, which is why
  // both are handled in this code.
  if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return false;
  s.open = true;

  // A first guess at the output size: 100 input bytes give 300, and 10 give the minimum of 192.
  out.resize(std::max<std::size_t>(size, 64) * 3);
  std::size_t produced = 0;
  std::size_t consumed = pos;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    // zlib counts in uInt, so larger buffers are fed in pieces of at most UINT_MAX bytes.
    const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(size - consumed, UINT_MAX));
    const uInt out_chunk = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
    // The pointers are set again in each round because a resize may have moved the output buffer.
    s.z.next_in = const_cast<Bytef*>(p + consumed);
    s.z.avail_in = in_chunk;
    s.z.next_out = out.data() + produced;
    s.z.avail_out = out_chunk;
    const int rc = inflate(&s.z, Z_SYNC_FLUSH);
    const std::size_t got = out_chunk - s.z.avail_out;
    crc = static_cast<std::uint32_t>(crc32(crc, out.data() + produced, static_cast<uInt>(got)));
    produced += got;
    consumed += in_chunk - s.z.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress: more output room may help; input that ran out means the data ends early.
    if (rc == Z_BUF_ERROR && s.z.avail_out == 0) continue;
    return false;
  }

  if (size - consumed < kTrailer) return false;
  if (ReadLe32(p + consumed) != crc) return false;
  // The stored length is the size modulo 2^32, hence the narrowing of the produced count. Bytes
  // after the trailer are ignored.
  if (ReadLe32(p + consumed + 4) != static_cast<std::uint32_t>(produced)) return false;
  out.resize(produced);
  out.shrink_to_fit();
  return true;
}
