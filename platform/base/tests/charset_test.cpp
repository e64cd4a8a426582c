/*
 * Tests conversion between byte encodings and UTF-16, the code page wrappers and canonical
 * composition. The expectations separate two forms: TryDecode and TryEncode fail on the first
 * invalid input and leave the output empty, while Decode and Encode go on and put a replacement in
 * its place. Expected bytes and code points are written out as literals, so a wrong table or a
 * wrong switching sequence shows up directly.
 */
#include "platform/base/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t R = 0xFFFD;

TEST(Charset, UnknownEncodingConvertsNothing) {
  plat::Charset charset("NO-SUCH-ENCODING-NAME");
  EXPECT_FALSE(charset.ok());
  // Both outputs start non-empty, so the checks below prove that a failed conversion clears them.
  std::u16string text = u"x";
  std::string bytes = "x";
  EXPECT_FALSE(charset.TryDecode("abc", text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(charset.TryEncode(u"abc", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(charset.Decode("abc").empty());
  EXPECT_TRUE(charset.Encode(u"abc").empty());
  EXPECT_FALSE(plat::Charset(nullptr).ok());
}

TEST(Charset, Latin1IsIdentityOnAllBytes) {
  plat::Charset charset("ISO-8859-1");
  ASSERT_TRUE(charset.ok());
  std::string all;
  std::u16string expected;
  // Latin-1 maps byte n to U+00n. The range includes byte 0, so a conversion that stopped at a
  // terminator would fail here.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    expected.push_back(static_cast<char16_t>(b));
  }
  std::u16string text;
  ASSERT_TRUE(charset.TryDecode(all, text));
  EXPECT_EQ(text, expected);
  std::string back;
  ASSERT_TRUE(charset.TryEncode(text, back));
  EXPECT_EQ(back, all);
  // A unit outside the encoding: the strict form fails, the replacing form writes '?'.
  EXPECT_FALSE(charset.TryEncode(u"a\u0100b", back));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(charset.Encode(u"a\u0100b"), "a?b");
  EXPECT_EQ(charset.Encode(u"a\u0100b", '*'), "a*b");
}

TEST(Charset, InvalidBytesBecomeReplacementCharacters) {
  plat::Charset charset("EUC-JP");
  ASSERT_TRUE(charset.ok());
  // The literal "a\xFF" is split before "b" because a hex escape takes in all hex digits that
  // follow. In EUC-JP, 0x8E introduces a half-width katakana byte and 0x8F a three-byte character.
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xA4\xA2", u"\u3042"},  // hiragana a
      {"a\xFF"
       "b",
       {u'a', R, u'b'}},                 // a byte that starts nothing
      {"\xA4\xA2\xA4", {u'\u3042', R}},  // cut off by the end: one replacement
      {"\x8E\xB1", u"\uFF71"},           // half-width katakana
      {"\x8F\xB0\xA1", u"\u4E02"},       // JIS X 0212
      {"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset.Decode(c.bytes), c.text) << c.bytes;
    std::u16string strict;
    // A replacement character in the expected text means that the input is malformed, so the
    // strict form must refuse it.
    const bool valid = c.text.find(R) == std::u16string::npos;
    EXPECT_EQ(charset.TryDecode(c.bytes, strict), valid) << c.bytes;
    if (valid) {
      EXPECT_EQ(strict, c.text);
    }
  }
}

TEST(Charset, StatefulEncodingEndsInInitialState) {
  plat::Charset charset("ISO-2022-JP");
  ASSERT_TRUE(charset.ok());
  // ESC $ B switches to the two-byte JIS set and ESC ( B back to ASCII. The kana is the byte pair
  // 24 22, which prints as $". The closing switch has to appear even though no text follows it.
  EXPECT_EQ(charset.Encode(u"a\u3042"), "a\x1B$B$\"\x1B(B");
  // The default character is written in the ASCII state between the two kana.
  EXPECT_EQ(charset.Encode(u"\u3042\u00E9\u3042"), "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B");
  // Each call starts from the initial state.
  EXPECT_EQ(charset.Encode(u"\u3042"), "\x1B$B$\"\x1B(B");
  // Inside the two-byte state ";3" and "ED" are one character each; after the switch back, '^' is
  // plain ASCII again.
  EXPECT_EQ(charset.Decode("\x1B$B;3ED\x1B(B^"), u"\u5C71\u7530^");
}

TEST(Charset, SurrogatesAndSupplementaryCharacters) {
  plat::Charset gb("GB18030");
  ASSERT_TRUE(gb.ok());
  const std::u16string text = u"\u738B\U0001F600x";
  std::string bytes;
  ASSERT_TRUE(gb.TryEncode(text, bytes));
  // Covers three lengths in one string: two bytes for U+738B, four for U+1F600 and one for 'x'.
  // The surrogate pair has to be joined before it is encoded.
  EXPECT_EQ(bytes, "\xCD\xF5\x94\x39\xFC\x36x");
  EXPECT_EQ(gb.Decode(bytes), text);
  // One high surrogate followed by a letter and one low surrogate at the end: neither forms a
  // pair, and each costs exactly one '?'.
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_FALSE(gb.TryEncode(lone, bytes));
  EXPECT_EQ(gb.Encode(lone), "a?b?");
}

TEST(Charset, Utf8FollowsTheTextRules) {
  plat::Charset utf8("utf-8");
  ASSERT_TRUE(utf8.ok());
  // E2 82 is the start of a three-byte sequence. The cut-off part gives one replacement, and the
  // 'b' that breaks it off must survive.
  EXPECT_EQ(utf8.Decode("a\xE2\x82"
                        "b\xC3\xA9"),
            (std::u16string{u'a', R, u'b', u'\u00E9'}));
  const std::u16string lone = {u'a', 0xD800};
  // UTF-8 can express U+FFFD itself, so the lone surrogate becomes EF BF BD and not '?'.
  EXPECT_EQ(utf8.Encode(lone), "a\xEF\xBF\xBD");
  std::string strict;
  EXPECT_FALSE(utf8.TryEncode(lone, strict));
  std::u16string text;
  // C0 AF is '/' (0x2F) spread over two bytes. UTF-8 allows only the shortest form, so the strict
  // decoder must reject it.
  EXPECT_FALSE(utf8.TryDecode("\xC0\xAF", text));
}

TEST(CodePage, NamesAndConversions) {
  EXPECT_STREQ(plat::CodePageCharsetName(65001), "UTF-8");
  EXPECT_STREQ(plat::CodePageCharsetName(54936), "GB18030");
  // An unknown page has no name, and the two conversions below then give empty results and no
  // error value.
  EXPECT_EQ(plat::CodePageCharsetName(12345), nullptr);
  EXPECT_TRUE(plat::CodePageToUtf16(12345, "abc").empty());
  EXPECT_TRUE(plat::Utf16ToCodePage(12345, u"abc").empty());
  EXPECT_EQ(plat::CodePageToUtf16(54936, "Wang^\xCD\xF5"), u"Wang^\u738B");
  EXPECT_EQ(plat::Utf16ToCodePage(54936, u"\u5C0F\u4E1C"), "\xD0\xA1\xB6\xAB");
  EXPECT_EQ(plat::Utf16ToCodePage(65001, u"\u00FC"), "\xC3\xBC");
}

TEST(Compose, CanonicalComposition) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"", u""},
      {u"Mu\u0308ller", u"M\u00FCller"},
      {u"\u1112\u1169\u11BC", u"\uD64D"},                    // Hangul jamo to a syllable
      {u"\u304B\u3099", u"\u304C"},                          // kana with combining voiced mark
      {u"\u212B", u"\u00C5"},                                // singleton: ANGSTROM SIGN
      {u"\uF900", u"\u8C48"},                                // CJK compatibility ideograph
      {u"a\u0323\u0302", u"\u1EAD"},                         // marks reordered, then composed
      {u"\U000E0001\U000E006Aa", u"\U000E0001\U000E006Aa"},  // tag characters untouched
  };
  for (const auto& c : cases) {
    // The preset value shows that success overwrites the output, even for empty input.
    std::u16string out = u"x";
    ASSERT_TRUE(plat::ComposeUtf16(c.in, out));
    EXPECT_EQ(out, c.out);
  }
  std::u16string out = u"x";
  // An unpaired surrogate makes composition fail and clears the output.
  EXPECT_FALSE(plat::ComposeUtf16(std::u16string{u'a', 0xDC00}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(plat::ComposeUtf16(std::u16string{0xD800}, out));
}

}  // namespace
