/*
 * Tests the free text helpers with tables of input and expected output: splitting, trimming, ASCII
 * case, replacing, UTF-8 conversion and URL coding, followed by random numbers and local network
 * lookups. The calls are mostly independent of each other. Output arguments are filled with marker
 * values first, so the checks can tell a value that was written from one left alone.
 */
#include "tessal/base/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::wstring>;

// Each character of the delimiter text separates on its own, so ",a;b,;c," split at ",;" gives a,
// b and c. The old content of the vector is dropped, and a null text or null delimiters give no
// pieces.
TEST(Split, DropsEmptyPieces) {
  const struct {
    const wchar_t* text;
    const wchar_t* delimiters;
    Pieces expected;
  } cases[] = {
      {L"a,,b", L",", {L"a", L"b"}},
      {L",a;b,;c,", L",;", {L"a", L"b", L"c"}},
      {L"abc", L",", {L"abc"}},
      {L",,,", L",", {}},
      {L"", L",", {}},
      {L"a,b", L"", {}},
      {nullptr, L",", {}},
      {L"a,b", nullptr, {}},
  };
  for (const auto& c : cases) {
    Pieces out = {L"old"};
    EXPECT_EQ(tsl_parse_string2vector(c.text, c.delimiters, out), c.expected)
        << (c.text ? c.text : L"null");
  }
}

// A maxCount of 0 means no limit. With "a,,b" and 2 the result is a and an empty piece, and more
// becomes 1 because b is left over. "a," with 1 also sets more, since an empty piece follows the
// comma.
TEST(Split, FixedCountKeepsEmptyPieces) {
  const struct {
    const wchar_t* text;
    unsigned maxCount;
    Pieces expected;
    int more;
  } cases[] = {
      {L"a,,b", 0, {L"a", L"", L"b"}, 0},
      {L"a,,b", 2, {L"a", L""}, 1},
      {L"a,,b", 3, {L"a", L"", L"b"}, 0},
      {L"a,,b", 9, {L"a", L"", L"b"}, 0},
      {L"a,", 0, {L"a", L""}, 0},
      {L"a,", 1, {L"a"}, 1},
      {L",", 0, {L"", L""}, 0},
      {L"abc", 1, {L"abc"}, 0},
      {L"", 0, {}, 0},
  };
  for (const auto& c : cases) {
    Pieces out = {L"old"};
    // 7 is neither of the expected results, so a call that does not write more is noticed.
    int more = 7;
    EXPECT_EQ(tsl_parse_string2vector_fixed_count(c.text, L",", out, c.maxCount, &more), c.expected)
        << c.text << " " << c.maxCount;
    EXPECT_EQ(more, c.more) << c.text << " " << c.maxCount;
  }
  Pieces out;
  EXPECT_EQ(tsl_parse_string2vector_fixed_count(L"x;y", L";", out, 1, nullptr), (Pieces{L"x"}));
}

TEST(Trim, EngineTrimKeepsTrailingLineFeed) {
  // Line feeds are cut at the start but not at the end. Here the final one stops the trimming from
  // the right, so the space before it stays too.
  EXPECT_EQ(tsl_trim(L" x \n"), L"x \n");
  EXPECT_EQ(tsl_trim(L"\t\n x\t "), L"x");
  EXPECT_EQ(tsl_trim(L" \t\n"), L"");
  EXPECT_EQ(tsl_trim(L""), L"");
  EXPECT_EQ(tsl_trim(L"\rx"), L"\rx");  // only space, tab and line feed lead
}

TEST(Trim, WhiteSpaceTrimsInPlace) {
  std::wstring s = L"\t\n\v\f\r a b \r\n";
  EXPECT_EQ(trim_left(s), L"a b \r\n");
  // Works on what trim_left left in s; the missing leading blanks show that the argument itself
  // was changed.
  EXPECT_EQ(trim_right(s), L"a b");
  std::wstring both = L"  z\t";
  EXPECT_EQ(&trim(both), &both);
  EXPECT_EQ(both, L"z");
  std::wstring blank = L" \t ";
  EXPECT_EQ(trim(blank), L"");
}

TEST(Case, AsciiLettersOnly) {
  std::wstring s = L"AbZ-\u00c4\u00e4z";
  EXPECT_EQ(make_lower(s), L"abz-\u00c4\u00e4z");
  EXPECT_EQ(make_upper(s), L"ABZ-\u00c4\u00e4Z");
}

// The search resumes behind the inserted text, so replacing a by aa in "aaa" ends with six letters
// instead of looping. "%2520" becomes "%20" and is not searched again from the new percent sign.
TEST(Replace, SearchesOnAfterTheInsertedText) {
  const struct {
    const wchar_t *text, *from, *to, *expected;
  } cases[] = {
      {L"aaa", L"a", L"aa", L"aaaaaa"}, {L"abcabc", L"bc", L"", L"aa"},
      {L"%2520", L"%25", L"%", L"%20"}, {L"xyz", L"q", L"r", L"xyz"},
      {L"xyz", L"", L"r", L"xyz"},      {L"aaaa", L"aa", L"b", L"bb"},
  };
  for (const auto& c : cases) {
    std::wstring s = c.text;
    EXPECT_EQ(Replace(s, c.from, c.to), c.expected) << c.text;
  }
  std::string n = "a.b.c";
  EXPECT_EQ(Replace(n, std::string("."), std::string("::")), "a::b::c");
}

TEST(Utf8, Conversions) {
  EXPECT_EQ(zor_from_utf8("caf\xc3\xa9"), L"caf\u00e9");
  EXPECT_EQ(zor_from_utf8(""), L"");
  EXPECT_EQ(zor_from_utf8(nullptr), L"");
  EXPECT_EQ(zor_to_utf8(L"\u20ac1"),
            "\xe2\x82\xac"
            "1");
  EXPECT_EQ(zor_to_utf8(nullptr), "");

  int bytes = -1;
  const unsigned char utf8[] = {'a', 0xc3, 0xa9, 0};
  // The length counts the terminator, so three wide characters come back. The size is given in
  // bytes, not characters, and the caller frees the array with delete[].
  wchar_t* wide = ConvertUTF8ToWS(utf8, 4, &bytes);  // the terminator is converted too
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(bytes, static_cast<int>(3 * sizeof(wchar_t)));
  EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"a\u00e9\0", 3));
  delete[] wide;

  bytes = -1;
  // A zero length, null input or null size pointer is refused before the size is touched; input
  // that fails to convert sets the size to 0.
  EXPECT_EQ(ConvertUTF8ToWS(utf8, 0, &bytes), nullptr);
  EXPECT_EQ(bytes, -1);
  EXPECT_EQ(ConvertUTF8ToWS(nullptr, 3, &bytes), nullptr);
  EXPECT_EQ(ConvertUTF8ToWS(utf8, 3, nullptr), nullptr);
  const unsigned char bad[] = {0xff, 0xfe};
  EXPECT_EQ(ConvertUTF8ToWS(bad, 2, &bytes), nullptr);
  EXPECT_EQ(bytes, 0);

  bytes = -1;
  unsigned char* back = ConvertWSToUTF8(L"a\u00e9", 2, &bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(bytes, 3);
  // Compared by length because the terminator was not part of the two characters converted.
  EXPECT_EQ(std::memcmp(back, "a\xc3\xa9", 3), 0);
  delete[] back;
  EXPECT_EQ(ConvertWSToUTF8(L"x", 0, &bytes), nullptr);
  // A high surrogate with no partner has no UTF-8 form, so the conversion fails.
  const wchar_t lone[] = {0xD800, 0};
  EXPECT_EQ(ConvertWSToUTF8(lone, 1, &bytes), nullptr);
  EXPECT_EQ(bytes, 0);
}

// Escapes hold the character's own number in upper-case hex with at least two digits: a tab gives
// %09 and U+20AC gives %20AC. Standard percent-encoding would escape the UTF-8 bytes instead.
TEST(Url, Encode) {
  const struct {
    std::wstring text, expected;
  } cases[] = {
      {L"a b/c", L"a%20b%2Fc"},
      {L"{", L"%7B"},
      {L"~", L"%7E"},
      {L"\u20ac", L"%20AC"},
      {L"\t", L"%09"},
      {L"\u00e9", L"%E9"},
      {L"\U0001F600", L"%1F600"},
      {L"\"<>%\\^[]`+$,@:;/!#?=&",
       L"%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%3D%26"},
      {L"AZaz09-_.'()*|z", L"AZaz09-_.'()*%7Cz"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZorUrlEncode(c.text.c_str()), c.expected) << c.text;
  EXPECT_EQ(ZorUrlEncode(nullptr), L"");
}

TEST(Url, DecodeAndQuery) {
  // %25 is decoded before %20: "%2520" first becomes "%20" and then a space. The order of the
  // replacements is part of the result.
  EXPECT_EQ(ZorUrlDecode(L"%2520"), L" ");
  EXPECT_EQ(ZorUrlDecode(L"%2f"), L"%2f");
  EXPECT_EQ(ZorUrlDecode(L"  a%20b%40c%3B%2F%3F%3A%26%3D%2B%24%2C%5C \r\n"), L"a b@c;/?:&=+$,\\");
  EXPECT_EQ(ZorUrlDecode(L"x?y?z"), L"x?y?z");  // the query is kept
  EXPECT_EQ(ZorUrlDecode(nullptr), L"");

  std::wstring q = L"unset";
  // The last argument selects the mark to split at: false takes the second one, leaving "a?b" and
  // "c", while true takes the first, leaving "a" and "b?c".
  EXPECT_EQ(ZorNameNoPercents(L"a?b?c", false, false, &q, false), L"a?b");
  EXPECT_EQ(q, L"c");
  EXPECT_EQ(ZorNameNoPercents(L"a?b?c", false, false, &q, true), L"a");
  EXPECT_EQ(q, L"b?c");
  q = L"unset";
  EXPECT_EQ(ZorNameNoPercents(L"?b", false, false, &q, true), L"?b");  // not after the first
  EXPECT_EQ(q, L"unset");
  EXPECT_EQ(ZorNameNoPercents(L"a?b", false, false, &q, false), L"a?b");  // no second mark
  // Upper-casing comes first, so a lower-case escape is decoded then.
  EXPECT_EQ(ZorNameNoPercents(L"a%3fb?c", false, true, &q, false), L"A?B");
  EXPECT_EQ(q, L"C");
}

TEST(Random, RangedRand) {
  // The upper bound is excluded, but an empty range such as 5 to 5 gives the lower bound.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(RangedRand(5, 5), 5);
  std::set<int> seen;
  // With even draws, the chance of one given value missing from 2000 is 0.9 to the power 2000, so
  // this check practically cannot fail by luck.
  for (int i = 0; i < 2000; ++i) {
    const int v = RangedRand(0, 10);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  std::set<int> quick;
  for (int i = 0; i < 10; ++i) quick.insert(RangedRand(0, 32768));
  EXPECT_GT(quick.size(), 1u);  // calls in the same millisecond differ
  // The width of this range is 4294967295, which does not fit in an int, so it checks that the
  // range calculation copes with it.
  const int big = RangedRand(-2147483647 - 1, 2147483647);
  EXPECT_LT(big, 2147483647);
}

TEST(Network, LocalAddresses) {
  std::set<std::wstring> ips = {L"keep"};
  const int n = LoadLocalIPs(ips);
  // The result is the size of the whole set, including the entry that was there before, not the
  // number of addresses added.
  EXPECT_EQ(n, static_cast<int>(ips.size()));
  EXPECT_TRUE(ips.count(L"keep"));
  EXPECT_FALSE(ips.count(L"0.0.0.0"));
  EXPECT_TRUE(ips.count(L"127.0.0.1"));  // the loopback interface
}

TEST(Network, HostNames) {
  char name[1025] = {};
  EXPECT_FALSE(getnameinfoEx(nullptr, name));
  EXPECT_TRUE(getnameinfoEx("127.0.0.1", name));
  EXPECT_GT(std::strlen(name), 0u);
  // The .invalid top-level domain is reserved and is not meant to resolve.
  EXPECT_FALSE(getnameinfoEx("no-such-host.invalid", name));
}

}  // namespace
