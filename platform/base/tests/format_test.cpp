/*
 * Checks plat::Format against two kinds of reference. Numeric conversions go through the C library
 * as well, with the same value given to both and a table pairing the two spellings where length
 * prefixes differ. String, character and pointer conversions follow Windows conventions, so they
 * are compared with literal text. The remaining tests cover odd formats, arguments that must still
 * be consumed, long output and the va_list entry points.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cwchar>

namespace {

// vswprintf returns a negative number when the text does not fit, rather than the length needed,
// so that case becomes a visible marker.
std::wstring Glibc(const wchar_t* fmt, ...) {
  wchar_t buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vswprintf(buf, 1024, fmt, ap);
  va_end(ap);
  return n < 0 ? L"<error>" : std::wstring(buf, static_cast<std::size_t>(n));
}

// Selects the C++ type a value is cast to before the call. A variadic argument must have the width
// its conversion reads, or the arguments after it are misread.
enum class Arg { kInt, kUInt, kInt64, kUInt64, kSize, kDouble };

struct NumCase {
  const wchar_t* ours;   // Windows spelling
  const wchar_t* glibc;  // the same conversion for the C library
  Arg kind;
  // Used by the integer kinds; kDouble rows use d instead.
  long long i;
  double d;
};

const NumCase kNumCases[] = {
    {L"%d", L"%d", Arg::kInt, 0, 0},
    {L"%d", L"%d", Arg::kInt, -42, 0},
    {L"[%5d]", L"[%5d]", Arg::kInt, 42, 0},
    {L"[%-5d]", L"[%-5d]", Arg::kInt, 42, 0},
    {L"%05d", L"%05d", Arg::kInt, -42, 0},
    {L"%+d % d", L"%+d % d", Arg::kInt, 5, 0},
    {L"%.3d|%8.3d", L"%.3d|%8.3d", Arg::kInt, -7, 0},
    {L"%.0d", L"%.0d", Arg::kInt, 0, 0},
    {L"%i", L"%i", Arg::kInt, INT_MIN, 0},
    {L"%ld", L"%d", Arg::kInt, INT_MAX, 0},
    {L"%I32d", L"%d", Arg::kInt, -123456, 0},
    {L"%hd", L"%hd", Arg::kInt, 70000, 0},
    {L"%hhd", L"%hhd", Arg::kInt, 300, 0},
    {L"%u", L"%u", Arg::kUInt, 4294967295LL, 0},
    {L"%x %X", L"%x %X", Arg::kUInt, 0xDEADBEEF, 0},
    {L"%#x %#X %#o", L"%#x %#X %#o", Arg::kUInt, 255, 0},
    {L"%#x %#o", L"%#x %#o", Arg::kUInt, 0, 0},
    {L"%08lX", L"%08X", Arg::kUInt, 0x80004003LL, 0},
    {L"%hu", L"%hu", Arg::kUInt, 65537, 0},
    {L"%I64d", L"%lld", Arg::kInt64, LLONG_MIN, 0},
    {L"%lld|%-22lld|", L"%lld|%-22lld|", Arg::kInt64, 9000000000LL, 0},
    {L"%I64u", L"%llu", Arg::kUInt64, -1, 0},
    {L"%016I64x", L"%016llx", Arg::kUInt64, 0x123456789ALL, 0},
    {L"%llu", L"%llu", Arg::kUInt64, 18446744073709551LL, 0},
    {L"%Iu", L"%zu", Arg::kSize, 1234567890123LL, 0},
    {L"%zu %zx", L"%zu %zx", Arg::kSize, 4096, 0},
    {L"%f", L"%f", Arg::kDouble, 0, 3.14159265358979},
    {L"%.2f|%10.3f|%-10.3f|", L"%.2f|%10.3f|%-10.3f|", Arg::kDouble, 0, -2.71828},
    {L"%08.2f", L"%08.2f", Arg::kDouble, 0, -3.5},
    {L"%.0f %.0f", L"%.0f %.0f", Arg::kDouble, 0, 2.5},
    {L"%f", L"%f", Arg::kDouble, 0, -0.0},
    {L"%f", L"%f", Arg::kDouble, 0, 1e300},
    {L"%e %E", L"%e %E", Arg::kDouble, 0, 12345.678},
    {L"%+e", L"%+e", Arg::kDouble, 0, 0.0},
    {L"%g %G", L"%g %G", Arg::kDouble, 0, 0.0001},
    {L"%g", L"%g", Arg::kDouble, 0, 1e20},
    {L"%G", L"%G", Arg::kDouble, 0, 1e-10},
    {L"%#g", L"%#g", Arg::kDouble, 0, 1.0},
    {L"%g %.10g", L"%g %.10g", Arg::kDouble, 0, 123456789.0},
    {L"%lg", L"%lg", Arg::kDouble, 0, 0.5},
    {L"%a %A", L"%a %A", Arg::kDouble, 0, 1.0},
    {L"%f %e", L"%f %e", Arg::kDouble, 0, HUGE_VAL},
    {L"%5.1f%%", L"%5.1f%%", Arg::kDouble, 0, 99.44},
};

TEST(Format, NumbersMatchTheCLibrary) {
  for (const auto& c : kNumCases) {
    std::wstring ours, ref;
    // The value is passed as often as the longest format of its kind needs, three times for "%#x
    // %#X %#o". Surplus variadic arguments are ignored.
    switch (c.kind) {
      case Arg::kInt:
        ours = plat::Format(c.ours, static_cast<int>(c.i), static_cast<int>(c.i));
        ref = Glibc(c.glibc, static_cast<int>(c.i), static_cast<int>(c.i));
        break;
      case Arg::kUInt:
        ours = plat::Format(c.ours, static_cast<unsigned>(c.i), static_cast<unsigned>(c.i),
                            static_cast<unsigned>(c.i));
        ref = Glibc(c.glibc, static_cast<unsigned>(c.i), static_cast<unsigned>(c.i),
                    static_cast<unsigned>(c.i));
        break;
      case Arg::kInt64:
        ours = plat::Format(c.ours, c.i, c.i);
        ref = Glibc(c.glibc, c.i, c.i);
        break;
      case Arg::kUInt64:
        ours = plat::Format(c.ours, static_cast<unsigned long long>(c.i));
        ref = Glibc(c.glibc, static_cast<unsigned long long>(c.i));
        break;
      case Arg::kSize:
        ours = plat::Format(c.ours, static_cast<std::size_t>(c.i), static_cast<std::size_t>(c.i));
        ref = Glibc(c.glibc, static_cast<std::size_t>(c.i), static_cast<std::size_t>(c.i));
        break;
      case Arg::kDouble:
        ours = plat::Format(c.ours, c.d, c.d, c.d);
        ref = Glibc(c.glibc, c.d, c.d, c.d);
        break;
    }
    EXPECT_EQ(ours, ref) << c.ours;
  }
}

TEST(Format, StarWidthAndPrecision) {
  EXPECT_EQ(plat::Format(L"[%*d]", 6, 42), Glibc(L"[%*d]", 6, 42));
  // A negative star width means left-justify in its absolute value: -6 gives "42" and four spaces.
  EXPECT_EQ(plat::Format(L"[%*d]", -6, 42), L"[42    ]");
  EXPECT_EQ(plat::Format(L"[%-*d]", 6, 42), Glibc(L"[%-*d]", 6, 42));
  EXPECT_EQ(plat::Format(L"%.*f", 3, 3.14159), Glibc(L"%.*f", 3, 3.14159));
  EXPECT_EQ(plat::Format(L"%*.*f", 10, 2, 3.14159), Glibc(L"%*.*f", 10, 2, 3.14159));
  EXPECT_EQ(plat::Format(L"%.*f", -1, 0.5), Glibc(L"%f", 0.5));  // negative: no precision
  EXPECT_EQ(plat::Format(L"%.*s|", 3, L"abcdef"), L"abc|");
  EXPECT_EQ(plat::Format(L"%*s|", 4, L"ab"), L"  ab|");
}

TEST(Format, WindowsStringAndCharacterConventions) {
  // In a wide format %s takes wide text and %S narrow text. The h, l and w prefixes fix the width
  // whatever the format is.
  EXPECT_EQ(plat::Format(L"%s|%S|%hs|%ls|%ws", L"wide", "narrow", "hn", L"lw", L"ww"),
            L"wide|narrow|hn|lw|ww");
  EXPECT_EQ(plat::Format(L"%c%C%hc%lc%wc", L'A', 'b', 'c', L'D', L'\x03A9'), L"AbcD\x03A9");
  // With a narrow format the plain forms swap: %s is narrow and %S wide.
  EXPECT_EQ(plat::Format("%s|%S|%ls|%hs|%c%C", "n", L"w", L"l", "h", 'x', L'y'), "n|w|l|h|xy");
  EXPECT_EQ(plat::Format(L"%s %S %hs", static_cast<const wchar_t*>(nullptr),
                         static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
            L"(null) (null) (null)");
  EXPECT_EQ(plat::Format("%s %S", static_cast<const char*>(nullptr),
                         static_cast<const wchar_t*>(nullptr)),
            "(null) (null)");
  // The 0 flag pads text with zeros too, so "ab" in %06s becomes 0000ab.
  EXPECT_EQ(plat::Format(L"%.3s|%-6s|%6s|%06s|%3c|", L"abcdef", L"ab", L"ab", L"ab", L'z'),
            L"abc|ab    |    ab|0000ab|  z|");
  // Narrow text is the ANSI code page on either side.
  EXPECT_EQ(plat::Format(L"%S", "caf\xE9 \x80"), L"caf\xE9 \x20AC");
  // Omega has no place in that code page and becomes "?", while the euro sign goes back to 0x80.
  EXPECT_EQ(plat::Format("%S", L"\x03A9\x20AC"), "?\x80");
  EXPECT_EQ(plat::Format("%C", L'\x4E2D'), "?");
}

TEST(Format, PrecisionBoundsReadsOfUnterminatedText) {
  // Neither array ends in a NUL, so measuring the text before applying the precision would read
  // past its end.
  const wchar_t wide[3] = {L'x', L'y', L'z'};
  const char narrow[2] = {'p', 'q'};
  EXPECT_EQ(plat::Format(L"%.3s|%.2S", wide, narrow), L"xyz|pq");
}

TEST(Format, PointersPercentAndOddFormats) {
  // A pointer is 16 upper-case hexadecimal digits with no 0x prefix, and a null pointer is 16
  // zeros.
  EXPECT_EQ(plat::Format(L"%p", reinterpret_cast<void*>(0x1234ABCD)), L"000000001234ABCD");
  EXPECT_EQ(plat::Format(L"[%20p]", static_cast<void*>(nullptr)), L"[    0000000000000000]");
  EXPECT_EQ(plat::Format(L"100%%"), L"100%");
  // An unknown conversion is copied as text and takes no argument, so %d still receives the 5.
  EXPECT_EQ(plat::Format(L"%y|%d", 5), L"%y|5");
  EXPECT_EQ(plat::Format(L"abc%"), L"abc%");
  EXPECT_EQ(plat::Format(L"abc%-05"), L"abc%-05");
  // A width this large is refused and the conversion copied as text, but its argument is still
  // consumed: %d prints 2, not 1.
  EXPECT_EQ(plat::Format(L"%2000000d|%d", 1, 2), L"%2000000d|2");
  // INT_MIN has no positive counterpart in an int. Both the star and the value are consumed, which
  // leaves 2 for the last %d.
  EXPECT_EQ(plat::Format(L"%*d|%d", INT_MIN, 1, 2), L"%*d|2");
  EXPECT_EQ(plat::Format(L"%.*f|%d", INT_MAX, 1.0, 2), L"%.*f|2");
  int count = 0;
  // %n prints nothing and skips its pointer without writing through it, so count stays 0.
  EXPECT_EQ(plat::Format(L"%n%d", &count, 7), L"7");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(plat::Format(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(plat::Format(static_cast<const char*>(nullptr)), "");
  // A zero character is part of the result, which is therefore three characters long.
  const std::wstring withNul = plat::Format(L"a%cb", 0);
  EXPECT_EQ(withNul, std::wstring(L"a\0b", 3));
}

TEST(Format, OutputIsSizedToTheText) {
  const std::wstring big(10000, L'x');
  EXPECT_EQ(plat::Format(L"<%s>", big.c_str()), L"<" + big + L">");
  const std::string bigNarrow(70000, 'y');
  EXPECT_EQ(plat::Format("%s%S", bigNarrow.c_str(), L"!"), bigNarrow + "!");
  EXPECT_EQ(plat::Format(L"%0300d", 1), Glibc(L"%0300d", 1));
  // The size is the leading "0", the point and 400 digits.
  EXPECT_EQ(plat::Format(L"%.400f", 1.0 / 3).size(), 402u);
}

// Turns a variadic call into the va_list form; va_start and va_end stay here, around the FormatV
// call.
std::wstring ViaList(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring s = plat::FormatV(fmt, ap);
  va_end(ap);
  return s;
}

std::string ViaListNarrow(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = plat::FormatV(fmt, ap);
  va_end(ap);
  return s;
}

TEST(Format, ArgumentListForms) {
  EXPECT_EQ(ViaList(L"%d:%s:%I64u", 3, L"x", 10ULL), L"3:x:10");
  EXPECT_EQ(ViaListNarrow("%d:%s:%I64d", -3, "y", -10LL), "-3:y:-10");
}

}  // namespace
