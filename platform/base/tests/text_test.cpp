/*
 * Checks the conversions between UTF-8, UTF-16, wide and Windows-1252 text, then case folding.
 * Malformed input goes through both forms of a conversion: the plain one must put in U+FFFD, the
 * Try one must fail and empty its output. Valid input is converted there and back.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace {

constexpr wchar_t R = plat::kReplacementChar;

TEST(Utf8, InvalidBecomesReplacementPerMaximalSubpart) {
  // Literals are split where a hex digit follows an escape, as "\x82A" would be read as a single
  // escape. The count of R follows from where decoding stops: after E0 the byte 80 is not allowed,
  // so E0, 80 and AF are replaced one by one, while F0 9F 98 is a good beginning and gives one R.
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\xC0\xAF", {R, R}},                       // overlong lead byte, lone continuation
      {"\xE0\x80\xAF", {R, R, R}},                // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}},                // encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},         // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},  // five-byte form
      {"\x80", {R}},
      {"\xFF", {R}},
      {"\xE2\x82", {R}},  // truncated at the end
      {"\xE2\x82"
       "A",
       {R, L'A'}},                   // truncated before ASCII
      {"\xF0\x9F\x98x", {R, L'x'}},  // three of four bytes
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       {L'a', R, R, R, L'b', R, L'c', R, R, L'd'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::Utf8ToWide(c.in), c.out) << c.in;
    // Filled beforehand to prove that a failing call clears it.
    std::wstring strict = L"untouched";
    EXPECT_FALSE(plat::TryUtf8ToWide(c.in, strict)) << c.in;
    EXPECT_TRUE(strict.empty());
    EXPECT_FALSE(plat::IsValidUtf8(c.in));
  }
}

TEST(Utf8, ValidRoundTrip) {
  // The length is given because of the NUL inside: 1 + 1 + 2 + 3 + 4 + 4 = 15 bytes. U+FFFF is not
  // a character but still a scalar value, so it must pass.
  const std::string in("a\0\xC2\x80\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 15);
  const std::wstring expect{L'a', 0, 0x80, 0xFFFF, 0x1F600, 0x10FFFF};
  std::wstring w;
  ASSERT_TRUE(plat::TryUtf8ToWide(in, w));
  EXPECT_EQ(w, expect);
  EXPECT_EQ(plat::WideToUtf8(w), in);
  EXPECT_TRUE(plat::IsValidUtf8(in));
  EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16(in)), in);
}

TEST(Utf8, WideValuesThatAreNotCharacters) {
  const std::wstring bad{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                         static_cast<wchar_t>(-1)};
  // One surrogate, one value just above U+10FFFF and a negative one, each replaced by EF BF BD.
  EXPECT_EQ(plat::WideToUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  std::string s = "x";
  EXPECT_FALSE(plat::TryWideToUtf8(bad, s));
  EXPECT_TRUE(s.empty());
  std::u16string u;
  EXPECT_FALSE(plat::TryWideToUtf16(bad, u));
  EXPECT_EQ(plat::WideToUtf16(bad), (std::u16string{u'a', 0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::wstring out;
    bool valid;
  } cases[] = {
      {u"\xD83D\xDE00", {0x1F600}, true},
      {{0xD800, u'x'}, {R, L'x'}, false},
      {{0xDC00}, {R}, false},
      {{u'a', 0xD83D}, {L'a', R}, false},
      {{0xDE00, 0xD83D}, {R, R}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::Utf16ToWide(c.in), c.out);
    std::wstring w;
    EXPECT_EQ(plat::TryUtf16ToWide(c.in, w), c.valid);
    // Only valid input can come back unchanged; a replaced surrogate is lost.
    if (c.valid) {
      EXPECT_EQ(plat::WideToUtf16(w), c.in);
    }
  }
}

TEST(Ansi, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::wstring w = plat::AnsiToWide(all);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0x80], 0x20AC);
  EXPECT_EQ(w[0x81], 0x0081);
  EXPECT_EQ(w[0x8A], 0x0160);
  EXPECT_EQ(w[0x9D], 0x009D);
  EXPECT_EQ(w[0x9F], 0x0178);
  EXPECT_EQ(w[0xA0], 0x00A0);
  EXPECT_EQ(w[0xE9], 0x00E9);
  // Starts true to show that WideToAnsi also writes false.
  bool used = true;
  EXPECT_EQ(plat::WideToAnsi(w, &used), all);
  EXPECT_FALSE(used);
}

TEST(Ansi, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  bool used = false;
  // U+0080 becomes a question mark because byte 0x80 already stands for the euro sign, U+20AC.
  EXPECT_EQ(plat::WideToAnsi(L"a\x03A9\x20AC\x0080\x4E2D", &used), "a?\x80??");
  EXPECT_TRUE(used);
  EXPECT_EQ(plat::WideToAnsi(L"plain"), "plain");
  EXPECT_EQ(plat::WideToAnsi(L""), "");
  EXPECT_EQ(plat::AnsiToWide(""), L"");
}

TEST(DecodeText, Utf8BomUtf8AndFallback) {
  bool utf8 = false;
  EXPECT_EQ(plat::DecodeText("\xEF\xBB\xBF"
                             "caf\xC3\xA9",
                             &utf8),
            L"caf\xE9");
  EXPECT_TRUE(utf8);
  EXPECT_EQ(plat::DecodeText("caf\xC3\xA9", &utf8), L"caf\xE9");
  EXPECT_TRUE(utf8);
  // E9 followed by a blank is not UTF-8, so the whole text is read as Windows-1252, in which 80 is
  // the euro sign.
  EXPECT_EQ(plat::DecodeText("caf\xE9 \x80", &utf8), L"caf\xE9 \x20AC");
  EXPECT_FALSE(utf8);
}

TEST(CaseFolding, ComparesWithoutLetterCase) {
  EXPECT_TRUE(plat::EqualNoCase(L"Logging", L"LOGGING"));
  EXPECT_TRUE(plat::EqualNoCase(L"\xE9t\xE9", L"\xC9T\xC9"));
  EXPECT_TRUE(plat::EqualNoCase(L"\x03A9", L"\x03C9"));
  EXPECT_FALSE(plat::EqualNoCase(L"abc", L"abcd"));
  EXPECT_LT(plat::CompareNoCase(L"abc", L"ABD"), 0);
  EXPECT_GT(plat::CompareNoCase(L"b", L"A"), 0);
  EXPECT_EQ(plat::CompareNoCase(L"", L""), 0);
  EXPECT_EQ(plat::ToLower(L'Q'), L'q');
  EXPECT_EQ(plat::ToUpper(L'\x0434'), L'\x0414');
  // A value beyond Unicode must come back as it is.
  EXPECT_EQ(plat::ToUpper(static_cast<wchar_t>(0x7FFFFFFF)), static_cast<wchar_t>(0x7FFFFFFF));
}

}  // namespace
