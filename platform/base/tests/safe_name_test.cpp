/*
 * Checks the rules that keep a name below a chosen directory. IsContainedPath accepts relative
 * names made of plain components, and EscapeFileName turns other text into one such component.
 * HasParentReference allows absolute paths but finds ".." components and control characters, while
 * JoinContained answers an uncontained name with an empty string.
 */
#include "platform/base/safe_name.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SafeName, ContainedPaths) {
  struct Case {
    const wchar_t* name;
    bool contained;
  } cases[] = {
      {L"img.dcm", true},          {L"study\\series\\1.jp2", true}, {L"a/b", true},
      {L"..", false},              {L".", false},                   {L"a\\..\\..\\etc", false},
      {L"../x", false},            {L"x/..", false},                {L"\\etc\\passwd", false},
      {L"/etc/passwd", false},     {L"C:\\win", false},             {L"C:x", false},
      {L"a\\\\b", false},          {L"a\\", false},                 {L"", false},
      {L"a\nb", false},            {L"..a", true},                  {L"name:stream", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::IsContainedPath(c.name), c.contained) << std::wstring(c.name).size();
  }
  // The explicit length carries the NUL into the string; a plain literal would end there and test
  // only "a", which is contained.
  EXPECT_FALSE(plat::IsContainedPath(std::wstring(L"a\0b", 3)));
}

TEST(SafeName, EscapedNamesAreSingleHarmlessComponents) {
  const wchar_t* names[] = {L"..", L".", L"...", L"a/b", L"a\\b", L"C:\\x", L"%2E%2E",
                            L"%", L"ok.jp2", L"a%2Fb", L"q?*|<>\"", L"\x1f"};
  // Collects the results to show that no two names share one: the percent sign must be escaped
  // too, or "%2E%2E" would meet the escaped "..".
  std::set<std::wstring> seen;
  for (const wchar_t* n : names) {
    std::wstring e = plat::EscapeFileName(n);
    EXPECT_TRUE(plat::IsContainedPath(e)) << e.size();
    EXPECT_EQ(e.find_first_of(L"\\/:"), std::wstring::npos);
    EXPECT_TRUE(seen.insert(e).second) << "collision";
  }
  EXPECT_EQ(plat::EscapeFileName(L".."), L"%2E%2E");
  EXPECT_EQ(plat::EscapeFileName(L"a/b"), L"a%2Fb");
  EXPECT_EQ(plat::EscapeFileName(L"ok.jp2"), L"ok.jp2");
  // Empty stays empty, which IsContainedPath refuses, so callers must handle it themselves.
  EXPECT_EQ(plat::EscapeFileName(L""), L"");
}

TEST(SafeName, ParentReferences) {
  EXPECT_FALSE(plat::HasParentReference(L"/data/study/1.dcm"));
  // A component that merely begins with two dots is an ordinary name.
  EXPECT_FALSE(plat::HasParentReference(L"C:\\data\\..x\\a"));
  EXPECT_TRUE(plat::HasParentReference(L"/data/../etc/passwd"));
  EXPECT_TRUE(plat::HasParentReference(L"..\\x"));
  EXPECT_TRUE(plat::HasParentReference(L"a\\.."));
  EXPECT_TRUE(plat::HasParentReference(L"a\nb"));
}

TEST(SafeName, JoinContainedRefusesEscapes) {
  EXPECT_EQ(plat::JoinContained(L"/cache", L"a\\b"), L"/cache\\a\\b");
  EXPECT_EQ(plat::JoinContained(L"/cache", L"..\\b"), L"");
  EXPECT_EQ(plat::JoinContained(L"/cache", L"/abs"), L"");
}

}  // namespace
