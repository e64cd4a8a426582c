// Code families, cost tables and bit-level helpers shared by the Clarvex coders.
#pragma once

#include <bit>
#include <cstdint>

namespace clarvex {

inline constexpr int kCostTableSize = 2048;  // indexed by value + 1024
inline constexpr int kCostTableCount = 16;
inline constexpr int kFamily8 = 10;  // the 8-bit family with two-bit codes for 0 and +-1

// Length in bits that cost descriptor `descriptor` (0..10) gives `d` (-1024..1023); 0 for none.
int DescriptorLength(int descriptor, int d);
// Packed cost table `index` (0..15): first descriptor's length in the high 16 bits.
const int32_t* CostTable(int index);

inline int EscapeOnes(int family) {
  return family == kFamily8 ? 10 : 10 - family;
}

struct Code {
  uint64_t bits;  // right-aligned
  int length;
};

// The code of `d` in `family` (0..10); an escape carries the low `escapeBits` of `escapeValue`.
inline Code EncodeValue(int family, int32_t d, uint32_t escapeValue, int escapeBits) {
  if (family == kFamily8) {
    if (d == 0) return {0, 2};
    if (d == 1) return {1, 2};
    if (d == -1) return {2, 2};
    family = 0;
  }
  if (family == 0) {
    if (d == 0) return {0, 1};
    const uint32_t a = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    if (a <= 511) {
      const int g = std::bit_width(a);
      const uint64_t code = (((uint64_t{1} << g) - 1) << (g + 1)) |
                            (static_cast<uint64_t>(d < 0) << (g - 1)) | (a - (1u << (g - 1)));
      return {code, 2 * g + 1};
    }
  } else {
    const int k = family;
    const bool negative = d < 0;
    const uint32_t m =
        negative ? static_cast<uint32_t>(-(static_cast<int64_t>(d) + 1)) : static_cast<uint32_t>(d);
    const int g = std::bit_width((m >> k) + 1) - 1;
    if (g <= 9 - k) {
      const uint64_t offset = m - (((1u << g) - 1) << k);
      const uint64_t code = (((uint64_t{1} << g) - 1) << (k + g + 2)) |
                            (static_cast<uint64_t>(negative) << (k + g)) | offset;
      return {code, 2 * g + k + 2};
    }
  }
  const int ones = EscapeOnes(family);
  const uint64_t payload = escapeValue & ((uint64_t{1} << escapeBits) - 1);
  return {(((uint64_t{1} << ones) - 1) << (escapeBits + 1)) | payload, ones + 1 + escapeBits};
}

// Leading one bits of a left-aligned window, at most `valid`.
inline int LeadingOnes(uint64_t window, int valid) {
  const int n = std::countl_one(window);
  return n < valid ? n : valid;
}

inline constexpr int kNeedBits = 0;
inline constexpr int kEndCode = -1;

// Reads one code of `family` from a left-aligned window holding `valid` bits. Returns its length,
// kNeedBits when the window is too short, or kEndCode for a prefix longer than the escape's.
// `*escape` tells whether `*value` is an escape payload or a difference.
inline int DecodeValue(int family, uint64_t window, int valid, int escapeBits, int32_t* value,
                       bool* escape) {
  const int ones = LeadingOnes(window, valid);
  const int escOnes = EscapeOnes(family);
  if (ones > escOnes) return kEndCode;
  if (ones >= valid) return kNeedBits;
  if (ones == escOnes) {
    const int len = escOnes + 1 + escapeBits;
    if (len > valid) return kNeedBits;
    *value = static_cast<int32_t>((window >> (64 - len)) & ((uint64_t{1} << escapeBits) - 1));
    *escape = true;
    return len;
  }
  *escape = false;
  if (family == kFamily8) {
    if (ones < 2) {
      if (valid < 2) return kNeedBits;
      const unsigned top = static_cast<unsigned>(window >> 62);
      *value = top == 0 ? 0 : (top == 1 ? 1 : -1);
      return 2;
    }
    family = 0;
  }
  if (family == 0) {
    if (ones == 0) {
      *value = 0;
      return 1;
    }
    const int g = ones;
    const int len = 2 * g + 1;
    if (len > valid) return kNeedBits;
    const uint32_t bits = static_cast<uint32_t>(window >> (64 - len));
    const int32_t mag = static_cast<int32_t>((1u << (g - 1)) + (bits & ((1u << (g - 1)) - 1)));
    *value = ((bits >> (g - 1)) & 1) != 0 ? -mag : mag;
    return len;
  }
  const int k = family;
  const int g = ones;
  const int len = 2 * g + k + 2;
  if (len > valid) return kNeedBits;
  const uint32_t bits = static_cast<uint32_t>(window >> (64 - len));
  const int ob = k + g;
  const int32_t m = static_cast<int32_t>((bits & ((1u << ob) - 1)) + (((1u << g) - 1) << k));
  *value = ((bits >> ob) & 1) != 0 ? -m - 1 : m;
  return len;
}

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t LoadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void StoreLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace clarvex
