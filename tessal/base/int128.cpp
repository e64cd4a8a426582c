#include "tessal/base/int128.h"

#include <algorithm>

void Int128Add(const std::uint16_t a[8], const std::uint16_t b[8], std::uint16_t sum[8]) {
  std::uint32_t carry = 0;
  for (int i = 7; i >= 0; --i) {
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
      const std::uint32_t cur = (rest << 16) | w[i];
      w[i] = static_cast<std::uint16_t>(cur / 10);
      rest = cur % 10;
      zero = zero && w[i] == 0;
    }
    digits.push_back(static_cast<wchar_t>(L'0' + rest));
    if (zero) break;
  }
  if (negative) digits.push_back(L'-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}
