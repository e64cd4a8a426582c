/*
 * Adds, compares, divides and prints 128-bit values held as eight 16-bit words. Addition,
 * comparison and Int128ToDecimal work on the words themselves, while Int128Divide and Int128ToText
 * gather them into one native 128-bit integer first. Signed work is done on magnitudes: the sign
 * is noted, taken off, and put back on the result. Nothing is kept between calls.
 */
#include "tessal/base/int128.h"

#include <algorithm>

void Int128Add(const std::uint16_t a[8], const std::uint16_t b[8], std::uint16_t sum[8]) {
  std::uint32_t carry = 0;
  for (int i = 7; i >= 0; --i) {
    // The largest sum is 0xFFFF + 0xFFFF + 1 = 0x1FFFF, so the carry is 0 or 1. Both words are
    // read before sum[i] is written, which is what lets sum be a or b.
    const std::uint32_t s = std::uint32_t{a[i]} + b[i] + carry;
    sum[i] = static_cast<std::uint16_t>(s);
    carry = s >> 16;
  }
}

int Int128CompareWords(const std::uint16_t a[8], const std::uint16_t b[8]) {
  for (int i = 0; i < 8; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

std::wstring Int128ToDecimal(const std::uint16_t value[8]) {
  std::uint16_t w[8];
  std::copy(value, value + 8, w);
  const bool negative = (w[0] & 0x8000) != 0;
  if (negative) {  // two's complement: invert and add one
    std::uint32_t carry = 1;
    for (int i = 7; i >= 0; --i) {
      const std::uint32_t s = std::uint32_t{static_cast<std::uint16_t>(~w[i])} + carry;
      w[i] = static_cast<std::uint16_t>(s);
      carry = s >> 16;
    }
  }
  std::wstring digits;
  for (;;) {
    std::uint32_t rest = 0;
    bool zero = true;
    for (int i = 0; i < 8; ++i) {  // long division by 10
      // rest is at most 9, so the quotient fits a word: rest 9 and word 0xFFFF give cur 655359 and
      // cur / 10 = 65535.
      const std::uint32_t cur = (rest << 16) | w[i];
      w[i] = static_cast<std::uint16_t>(cur / 10);
      rest = cur % 10;
      zero = zero && w[i] == 0;
    }
    digits.push_back(static_cast<wchar_t>(L'0' + rest));
    // Testing after the push gives the value zero its single '0'.
    if (zero) break;
  }
  if (negative) digits.push_back(L'-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {

__extension__ typedef unsigned __int128 U128;

U128 FromWords(const std::uint16_t w[8]) {
  U128 v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 16) | w[i];
  return v;
}

void ToWords(U128 v, std::uint16_t w[8]) {
  for (int i = 7; i >= 0; --i) {
    w[i] = static_cast<std::uint16_t>(v);
    v >>= 16;
  }
}

bool IsNegative(U128 v) { return (v >> 127) != 0; }
U128 Negate(U128 v) { return ~v + 1; }

}  // namespace

bool Int128Divide(const std::uint16_t a[8], const std::uint16_t b[8], std::uint16_t quotient[8],
                  std::uint16_t* remainder, bool isSigned) {
  U128 x = FromWords(a);
  U128 y = FromWords(b);
  if (y == 0) return false;
  const bool negX = isSigned && IsNegative(x);
  const bool negY = isSigned && IsNegative(y);
  // -2^127 negates to the same bits, which read as unsigned are the right magnitude, 2^127.
  if (negX) x = Negate(x);
  if (negY) y = Negate(y);
  U128 q = x / y;
  U128 r = x % y;
  if (negX != negY) q = Negate(q);
  if (negX) r = Negate(r);
  ToWords(q, quotient);
  if (remainder) ToWords(r, remainder);
  return true;
}

std::wstring Int128ToText(const std::uint16_t value[8], int base) {
  if (base < 2 || base > 36) return {};
  U128 v = FromWords(value);
  if (v == 0) return L"0";
  const bool negative = base == 10 && IsNegative(v);
  if (negative) v = Negate(v);
  std::wstring text;
  while (v != 0) {
    const int digit = static_cast<int>(v % static_cast<unsigned>(base));
    text.push_back(static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'A' + digit - 10));
    v /= static_cast<unsigned>(base);
  }
  if (negative) text.push_back(L'-');
  std::reverse(text.begin(), text.end());
  return text;
}
