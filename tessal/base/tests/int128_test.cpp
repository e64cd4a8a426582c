/*
 * Checks the 128-bit helpers on values chosen where words meet, where signs change and at the ends
 * of the range. Inputs are written as eight words, top word first, and results are compared either
 * word by word or as text. The division test prints through Int128ToText, so a fault in that
 * function would show up there as well.
 */
#include "tessal/base/int128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Wraps the array so that values can be copied, brace-initialised and placed in case tables, which
// a bare array does not allow as freely.
struct W {
  std::uint16_t w[8];
};

// The second case carries out of one word (65535 + 1 = 65536). The third ripples through four full
// words and lands in word 3, giving 2^64.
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
  // One array serves as both inputs and the output: 5 + 5 = 10 holds only if each word is read
  // before it is overwritten.
  Int128Add(a, a, a);
  EXPECT_EQ(a[7], 10);
}

TEST(Int128, CompareWordsIsUnsignedFromTheTop) {
  // small has the larger lowest word, yet 65535 is less than 65536, so a comparison starting from
  // the low end would get this pair wrong.
  const std::uint16_t small[8] = {0, 0, 0, 0, 0, 0, 0, 0xFFFF};
  const std::uint16_t big[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  const std::uint16_t top[8] = {0x8000, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Int128CompareWords(small, big), -1);
  EXPECT_EQ(Int128CompareWords(big, small), 1);
  EXPECT_EQ(Int128CompareWords(big, big), 0);
  EXPECT_EQ(Int128CompareWords(top, big), 1);  // no sign here
}

TEST(Int128, DecimalText) {
  // 0x000F4240 is 15 * 65536 + 16960 = 1000000. The last two values are the ends of the signed
  // range; the lowest has no positive counterpart, so its digits come from reading the negated
  // bits as unsigned.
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

// The signed cases cover the four sign pairs and pin truncation toward zero: -7 / 2 is -3 with
// remainder -1, where rounding down would give -4 and 1. Unsigned, the words of -7 mean 2^128 - 7,
// so halving gives 2^127 - 4 with remainder 1.
TEST(Int128, DivideSignedAndUnsignedWithRemainder) {
  const W seven = {{0, 0, 0, 0, 0, 0, 0, 7}};
  const W minusSeven = {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFF9}};
  const W two = {{0, 0, 0, 0, 0, 0, 0, 2}};
  const W minusTwo = {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}};
  const W big = {{0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x1357, 0x2468, 0xACE0, 0xBDF1}};
  const W wide = {{0, 0, 0, 0x0001, 0, 0, 0, 0x0003}};  // 2^64 + 3, a divisor of five words
  struct Case {
    W a, b;
    bool isSigned;
    const wchar_t* quotient;   // in base 10 (signed) or 16 (unsigned)
    const wchar_t* remainder;
  } cases[] = {
      {seven, two, true, L"3", L"1"},
      {minusSeven, two, true, L"-3", L"-1"},
      {seven, minusTwo, true, L"-3", L"1"},
      {minusSeven, minusTwo, true, L"3", L"-1"},
      {minusSeven, two, false, L"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC", L"1"},
      {big, wide, false, L"123456789ABCDEEF", L"DCBA20FEDCAA2124"},
  };
  for (const Case& c : cases) {
    W q{}, r{};
    ASSERT_TRUE(Int128Divide(c.a.w, c.b.w, q.w, r.w, c.isSigned));
    // Base 10 shows the sign of a signed result; base 16 shows the words as unsigned.
    const int base = c.isSigned ? 10 : 16;
    EXPECT_EQ(Int128ToText(q.w, base), c.quotient);
    EXPECT_EQ(Int128ToText(r.w, base), c.remainder);
    // Leaving out the remainder must not change the quotient.
    W q2{};
    ASSERT_TRUE(Int128Divide(c.a.w, c.b.w, q2.w, nullptr, c.isSigned));  // no remainder wanted
    EXPECT_EQ(Int128CompareWords(q.w, q2.w), 0);
  }
}

TEST(Int128, DivideByZeroWritesNothing) {
  const W one = {{0, 0, 0, 0, 0, 0, 0, 1}};
  // Filled with 9s so that a write on the failing path would be noticed in the lowest word.
  W q = {{9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_FALSE(Int128Divide(one.w, W{}.w, q.w, nullptr, true));
  EXPECT_EQ(q.w[7], 9);
}

// 35 is the highest single digit in base 36, hence "Z". 128 bits make 32 hexadecimal digits. Bases
// 1 and 37 lie just outside the accepted range and give an empty text.
TEST(Int128, TextInAnyBase) {
  const W zero{};
  const W minusOne = {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  const W ff = {{0, 0, 0, 0, 0, 0, 0, 255}};
  const W thirtyFive = {{0, 0, 0, 0, 0, 0, 0, 35}};
  EXPECT_EQ(Int128ToText(zero.w, 10), L"0");
  EXPECT_EQ(Int128ToText(minusOne.w, 10), L"-1");
  EXPECT_EQ(Int128ToText(ff.w, 16), L"FF");
  EXPECT_EQ(Int128ToText(ff.w, 2), L"11111111");
  EXPECT_EQ(Int128ToText(thirtyFive.w, 36), L"Z");
  EXPECT_EQ(Int128ToText(minusOne.w, 16), std::wstring(32, L'F'));  // unsigned outside base 10
  EXPECT_EQ(Int128ToText(ff.w, 1), L"");
  EXPECT_EQ(Int128ToText(ff.w, 37), L"");
}

}  // namespace
