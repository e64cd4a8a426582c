/*
 * Runs a table of JSON code and modifier texts through the flattening function and compares both
 * its verdict and its text. An accepted row gives the code's values, the number of modifiers and
 * their values, with a backslash after every part. A modifier inside an array lists its values by
 * member name, while a bare object keeps document order.
 */
#include <gtest/gtest.h>

#include "viewer/model/coded_entries.h"

TEST(CodedEntries, FlattenedInTheirOrders) {
  const struct {
    const wchar_t* code;
    const wchar_t* modifiers;
    bool ok;
    const wchar_t* result;
  } rows[] = {
      {LR"({"a":"X","b":"Y"})", L"", true, LR"(X\Y\)"},
      {LR"({"a":"X"})", LR"([{"b":"M","a":"N"}])", true, LR"(X\1\N\M\)"},
      {LR"({"a":"X"})", LR"({"b":"M","a":"N"})", true, LR"(X\1\M\N\)"},
      {LR"({"a":"X"})", L"[]", true, LR"(X\0\)"},
      {LR"({"b":"2","a":"1"})", L"", true, LR"(2\1\)"},  // the code in document order
      {LR"({"a":3})", L"", false, L""},
      {L"", LR"({"a":"M"})", false, L""},
      {LR"({"a":"X")", L"", false, L""},
      {LR"({"a":"X"})", LR"([{"a":1}])", false, L""},
      {LR"({"a":"X"})", LR"(["x"])", false, L""},
      {LR"(["X"])", L"", false, L""},
      {LR"({"a":"M\u00fcller"})", L"", true, L"M\u00FCller\\"},
      {L"{\"a\":\"J\u00FCrgen\"}", L"", true, L"J\u00FCrgen\\"},
  };
  for (const auto& row : rows) {
    // The old text must be gone even when the input is refused, so rows with ok false expect an
    // empty result.
    std::wstring result = L"stale";
    EXPECT_EQ(FlattenCodedEntries(row.code, row.modifiers, result), row.ok) << row.code << L" " << row.modifiers;
    EXPECT_EQ(result, row.result) << row.code << L" " << row.modifiers;
  }
}
