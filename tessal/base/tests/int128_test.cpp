#include "tessal/base/int128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct W {
  std::uint16_t w[8];
};

TEST(Int128, AddCarriesAcrossWordsAndWraps) {
  struct Case {
    W a, b, sum;
  } cases[] = {
      {{{0, 0, 0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 0, 0, 0, 2}}, {{0, 0, 0, 0, 0, 0, 0, 3}}},
      {{{0, 0, 0, 0, 0, 0, 0, 0xFFFF}}, {{0, 0, 0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 0, 0, 1, 0}}},
      {{{0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
       {{0, 0, 0, 0, 0, 0, 0, 1}},
       {{0, 0, 0, 1, 0, 0, 0, 0}}},
      // -1 + 1 = 0 and -1 + -1 = -2: the carry out of the top word is dropped.
      {{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
       {{0, 0, 0, 0, 0, 0, 0, 1}},
       {{0, 0, 0, 0, 0, 0, 0, 0}}},
      {{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
       {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
       {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}}},
  };
  for (const Case& c : cases) {
    std::uint16_t sum[8];
    Int128Add(c.a.w, c.b.w, sum);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sum[i], c.sum.w[i]) << "word " << i;
  }
  // In place.
  std::uint16_t a[8] = {0, 0, 0, 0, 0, 0, 0, 5};
  Int128Add(a, a, a);
  EXPECT_EQ(a[7], 10);
}

TEST(Int128, CompareWordsIsUnsignedFromTheTop) {
  const std::uint16_t small[8] = {0, 0, 0, 0, 0, 0, 0, 0xFFFF};
  const std::uint16_t big[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  const std::uint16_t top[8] = {0x8000, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Int128CompareWords(small, big), -1);
  EXPECT_EQ(Int128CompareWords(big, small), 1);
  EXPECT_EQ(Int128CompareWords(big, big), 0);
  EXPECT_EQ(Int128CompareWords(top, big), 1);  // no sign here
}

TEST(Int128, DecimalText) {
  struct Case {
    W value;
    const wchar_t* text;
  } cases[] = {
      {{{0, 0, 0, 0, 0, 0, 0, 0}}, L"0"},
      {{{0, 0, 0, 0, 0, 0, 0x000F, 0x4240}}, L"1000000"},
      {{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}}, L"-1"},
      {{{0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}}, L"18446744073709551615"},
      {{{0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
       L"170141183460469231731687303715884105727"},
      {{{0x8000, 0, 0, 0, 0, 0, 0, 0}}, L"-170141183460469231731687303715884105728"},
  };
  for (const Case& c : cases) EXPECT_EQ(Int128ToDecimal(c.value.w), c.text);
}

}  // namespace
