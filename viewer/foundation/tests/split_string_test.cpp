/*
 * Runs SplitString over a table of texts: every character of the delimiter string cuts, empty
 * pieces are dropped, and null delimiters leave the text whole.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/split_string.h"

TEST(SplitString, PiecesBetweenAnyDelimiterWithoutEmptyOnes) {
  struct Case {
    const wchar_t* text;
    const wchar_t* delimiters;
    std::vector<std::wstring> pieces;
  } cases[] = {
      {L"CT\\MR", L"\\", {L"CT", L"MR"}},
      {L"\\\\CT\\\\MR\\", L"\\", {L"CT", L"MR"}},
      {L"a,b;c", L",;", {L"a", L"b", L"c"}},
      {L"abc", L",", {L"abc"}},
      {L"", L",", {}},
      {L",,,", L",", {}},
      {nullptr, L",", {}},
      {L"a b", nullptr, {L"a b"}},
  };
  // Null text is swapped for a printable word in the failure message.
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.delimiters), c.pieces) << (c.text ? c.text : L"(null)");
}
