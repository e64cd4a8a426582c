/*
 * Checks the wide string class, the printf-style formatter behind it and the conversions between
 * wide and ANSI text. Formatter results are compared either with literal text or with what
 * swprintf prints for the same value, which leaves flags, widths and rounding to the C library as
 * the reference.
 */
#include "viewer/core/strings.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

// FormatStringV takes a va_list, so this wrapper lets the tests pass their arguments directly.
std::wstring Fmt(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = FormatStringV(format, args);
  va_end(args);
  return s;
}

TEST(TString, Constructors) {
  EXPECT_TRUE(tstring().empty());
  // The cast selects the pointer constructor; a null pointer gives an empty string.
  EXPECT_TRUE(tstring(static_cast<const wchar_t*>(nullptr)).empty());
  EXPECT_TRUE(tstring(L"").empty());
  tstring a(L"abc");
  tstring b(a);
  EXPECT_EQ(b, L"abc");
  std::wstring& base = b;  // usable wherever a wide string is
  EXPECT_EQ(base.size(), 3u);
}

TEST(TString, FormatReplacesTextAndIgnoresNullFormat) {
  tstring s(L"old");
  s.Format(nullptr);
  EXPECT_EQ(s, L"old");
  s.Format(L"%s=%d", L"n", 42);
  EXPECT_EQ(s, L"n=42");
  s.Format(L"");
  EXPECT_TRUE(s.empty());
}

TEST(FormatStringV, NullFormatGivesEmpty) {
  EXPECT_TRUE(Fmt(nullptr).empty());
}

TEST(FormatStringV, TextConversions) {
  EXPECT_EQ(Fmt(L"[%s]", L"wide string"), L"[wide string]");
  // Both %S and %hs take narrow text inside a wide format.
  EXPECT_EQ(Fmt(L"[%S|%hs]", "narrow", "also"), L"[narrow|also]");
  EXPECT_EQ(Fmt(L"[%c%c]", L'x', wchar_t(0x20AC)), std::wstring(L"[x") + wchar_t(0x20AC) + L"]");
  // Each star takes an int from the arguments ahead of the text: width 4 pads "ab" on the left,
  // and width 3 with the minus flag pads "c" on the right.
  EXPECT_EQ(Fmt(L"[%*s|%-*s]", 4, L"ab", 3, L"c"), L"[  ab|c  ]");
}

TEST(FormatStringV, LongTextIsWhole) {
  // Long enough to show a result cut off at a fixed buffer size.
  std::wstring big(100000, L'q');
  std::wstring s = Fmt(L"<%s>", big.c_str());
  ASSERT_EQ(s.size(), big.size() + 2);
  EXPECT_EQ(s.substr(1, big.size()), big);
}

// The numbers come out as the C library's wide formatter prints them.
TEST(FormatStringV, NumbersMatchSwprintf) {
  struct Case {
    // The I64 prefix is the Microsoft spelling of a 64-bit length, so the standard formatter gets
    // the equivalent ll form.
    const wchar_t* ours;
    const wchar_t* libc;
    long long value;
  };
  const Case cases[] = {
      {L"%I64d", L"%lld", -9223372036854775807LL},
      {L"%I64u", L"%llu", 1234567890123456789LL},
      {L"%I64x", L"%llx", 0x7FEDCBA987654321LL},
      {L"%08I64X", L"%08llX", 0xBEEFLL},
  };
  for (const Case& c : cases) {
    wchar_t expected[64];
    std::swprintf(expected, 64, c.libc, c.value);
    EXPECT_EQ(Fmt(c.ours, c.value), expected) << c.ours;
  }
  const wchar_t* intFormats[] = {L"%d", L"%5d", L"%-5d|", L"%+d", L"%x", L"%#o", L"%*d"};
  for (const wchar_t* f : intFormats) {
    wchar_t expected[64];
    std::wstring got;
    // The star needs a width argument before the value, so this format cannot share the call used
    // for the others.
    if (std::wcscmp(f, L"%*d") == 0) {
      std::swprintf(expected, 64, f, 7, -42);
      got = Fmt(f, 7, -42);
    } else {
      std::swprintf(expected, 64, f, -42);
      got = Fmt(f, -42);
    }
    EXPECT_EQ(got, expected) << f;
  }
  const wchar_t* doubleFormats[] = {L"%f", L"%.3e", L"%g", L"%10.2f", L"%.*f"};
  for (const wchar_t* f : doubleFormats) {
    wchar_t expected[128];
    std::wstring got;
    if (std::wcscmp(f, L"%.*f") == 0) {
      std::swprintf(expected, 128, f, 4, 3.14159265);
      got = Fmt(f, 4, 3.14159265);
    } else {
      std::swprintf(expected, 128, f, 3.14159265);
      got = Fmt(f, 3.14159265);
    }
    EXPECT_EQ(got, expected) << f;
  }
}

TEST(AnsiConversions, RoundTripAndEmpty) {
  EXPECT_TRUE(WideToAnsi(std::wstring()).empty());
  EXPECT_TRUE(AnsiToWide(std::string()).empty());
  EXPECT_TRUE(AnsiToWide(static_cast<const char*>(nullptr)).empty());

  const std::string ansi = "caf\xE9 \x80";  // e acute, euro sign in Windows-1252
  const std::wstring wide = std::wstring(L"caf") + wchar_t(0xE9) + L" " + wchar_t(0x20AC);
  EXPECT_EQ(AnsiToWide(ansi), wide);
  // The pointer overload must give the same result as the string one.
  EXPECT_EQ(AnsiToWide(ansi.c_str()), wide);
  EXPECT_EQ(WideToAnsi(wide), ansi);
  // A character without an ANSI form becomes a question mark, so the round trip holds just for
  // text within the code page.
  EXPECT_EQ(WideToAnsi(std::wstring(1, wchar_t(0x4E2D))), "?");  // no ANSI form
}

}  // namespace
