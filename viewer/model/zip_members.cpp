/*
 * Unpacks a whole in-memory archive by way of its central directory. ReadZipMembers finds the end
 * record from the back, walks the directory entries, follows each to its local header and copies
 * or inflates the data. The first inconsistency discards everything, so a caller gets all members
 * or none.
 */
#include "viewer/model/zip_members.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  // Little-endian: bytes 0x50 0x4b 0x05 0x06 give 0x06054b50. The casts keep the shift by 24 out
  // of the sign bit of int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Raw deflate into exactly `expected` bytes.
bool Inflate(const std::uint8_t* in, std::size_t inSize, std::vector<std::uint8_t>& out,
             std::uint32_t expected) {
  out.resize(expected);
  z_stream z{};
  // Negative window bits select raw deflate, as zip data carries no zlib header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expected);
  const int rc = inflate(&z, Z_FINISH);
  // Both tests are needed: a stream that ends early still reports Z_STREAM_END, but with a smaller
  // total_out.
  const bool ok = rc == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

}  // namespace

std::optional<std::vector<std::vector<std::uint8_t>>> ReadZipMembers(const std::uint8_t* data,
                                                                    std::size_t size) {
  if (!data || size < 22) return std::nullopt;
  // The end record: the last signature within the comment's reach.
  std::size_t end = std::string::npos;
  const std::size_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  // The decrement sits in the condition, so the body sees size - 22 first and lowest last.
  for (std::size_t at = size - 22 + 1; at-- > lowest;) {
    if (U32(data + at) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return std::nullopt;
  const std::size_t entries = U16(data + end + 10);
  const std::uint64_t dirSize = U32(data + end + 12), dirOffset = U32(data + end + 16);
  // The 64-bit sum cannot wrap, whatever the two 32-bit fields hold.
  if (dirOffset + dirSize > end) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> members;
  std::uint64_t at = dirOffset;
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + 46 > dirOffset + dirSize || U32(data + at) != 0x02014b50) return std::nullopt;
    const std::uint8_t* e = data + at;
    const std::uint16_t method = U16(e + 10);
    const std::uint32_t packed = U32(e + 20), unpacked = U32(e + 24);
    const std::uint64_t local = U32(e + 42);
    at += 46ull + U16(e + 28) + U16(e + 30) + U16(e + 32);
    if (local + 30 > end || U32(data + local) != 0x04034b50) return std::nullopt;
    // The local header's own name and extra lengths count here, since they may differ from the
    // directory's.
    const std::uint64_t start = local + 30 + U16(data + local + 26) + U16(data + local + 28);
    if (start + packed > end) return std::nullopt;
    std::vector<std::uint8_t> member;
    if (method == 0) {
      if (packed != unpacked) return std::nullopt;
      member.assign(data + start, data + start + packed);
    } else if (method == 8) {
      // Deflate packs at most 1032 to 1: a larger claim is refused before any allocation.
      if (unpacked > static_cast<std::uint64_t>(packed) * 1032 + 1024) return std::nullopt;
      // The cap above lets ten packed bytes claim at most 10 * 1032 + 1024 = 11344, which bounds
      // the buffer Inflate allocates.
      if (!Inflate(data + start, packed, member, unpacked)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    members.push_back(std::move(member));
  }
  return members;
}
