/*
 * Converts GUIDs between text, fields and the 16-byte Windows layout, creates random ones and
 * hashes them. Parsing and printing are templates shared by wide and narrow text. Text shows the
 * first three fields high digits first while the byte form stores them low byte first, so text and
 * bytes must be converted through a Guid and not copied into each other. CreateGuid and GuidHash
 * both build on the byte form.
 */
#include "platform/base/guid.h"

#include <sys/random.h>

#include <cerrno>

namespace plat {

namespace {

template <typename Ch>
int HexValue(Ch c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <typename Ch>
bool ParseImpl(std::basic_string_view<Ch> t, Guid& out) {
  // Only 36 or 38 characters can pass, so a single brace fails on length alone.
  if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return false;
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return false;
  std::uint8_t b[16];
  int nb = 0;
  for (std::size_t i = 0; i < 36;) {
    // The groups between the dashes have 8, 4, 4, 4 and 12 digits, all even, so reading pairs
    // never straddles a dash and the last pair is at 34 and 35.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(t[i]);
    const int lo = HexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[nb++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // Text order is Data1, Data2, Data3 big-endian as written, then Data4 bytes.
  Guid g;
  // The casts come before the shifts because a byte would otherwise be promoted to int, where a
  // set top bit shifted by 24 lands in the sign.
  g.Data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
            static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  g.Data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  out = g;
  return true;
}

template <typename S>
S ToStringImpl(const Guid& g) {
  static const char kHex[] = "0123456789ABCDEF";
  S s;
  s.reserve(38);
  // Goes from the highest digit down and so keeps leading zeros: put(0x1F, 4) gives 001F.
  auto put = [&](std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i)
      s += static_cast<typename S::value_type>(kHex[(v >> (4 * i)) & 0xF]);
  };
  s += '{';
  put(g.Data1, 8);
  s += '-';
  put(g.Data2, 4);
  s += '-';
  put(g.Data3, 4);
  s += '-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s += '-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s += '}';
  return s;
}

}  // namespace

bool Guid::Parse(std::wstring_view text, Guid& out) {
  return ParseImpl(text, out);
}
bool Guid::Parse(std::string_view text, Guid& out) {
  return ParseImpl(text, out);
}

std::wstring Guid::ToString() const {
  return ToStringImpl<std::wstring>(*this);
}
std::string Guid::ToNarrowString() const {
  return ToStringImpl<std::string>(*this);
}

void Guid::ToBytes(std::uint8_t out[16]) const {
  // Shifts give the same bytes on any host: 0x00112233 is stored as 33 22 11 00.
  out[0] = static_cast<std::uint8_t>(Data1);
  out[1] = static_cast<std::uint8_t>(Data1 >> 8);
  out[2] = static_cast<std::uint8_t>(Data1 >> 16);
  out[3] = static_cast<std::uint8_t>(Data1 >> 24);
  out[4] = static_cast<std::uint8_t>(Data2);
  out[5] = static_cast<std::uint8_t>(Data2 >> 8);
  out[6] = static_cast<std::uint8_t>(Data3);
  out[7] = static_cast<std::uint8_t>(Data3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = Data4[i];
}

Guid Guid::FromBytes(const std::uint8_t in[16]) {
  Guid g;
  g.Data1 = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
            static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  g.Data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
  g.Data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = in[8 + i];
  return g;
}

bool Guid::IsNil() const {
  return *this == Guid();
}

HRESULT CreateGuid(Guid& out) {
  std::uint8_t b[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop runs
  // until all 16 are there.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<std::size_t>(n);
  }
  Guid g = Guid::FromBytes(b);
  // Overwrites six of the random bits: 0xABCD becomes 0x4BCD, and the top two bits of Data4[0]
  // become 10, so the fourth group starts with 8, 9, A or B.
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);   // version 4
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  out = g;
  return S_OK;
}

std::size_t GuidHash::operator()(const Guid& g) const noexcept {
  std::uint8_t b[16];
  g.ToBytes(b);
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (std::uint8_t x : b) {
    h ^= x;
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

}  // namespace plat
