/*
 * Pins down the text form in which a section stores typed values and how its getters read that
 * text back, including text that is malformed. Entries go in through AddEntry, which replaces, or
 * QuickAddEntry, which keeps what is there, and values are parsed when a getter asks for them.
 * Most tests are tables of input text and expected result, so a new rule usually means a new row.
 * Other tests cover key lookup and order, copying and merging, and use of one section from several
 * threads.
 */
#include "viewer/foundation/control_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using Rect = CControlSectionModel::Rect;
using Point = CControlSectionModel::Point;
using Size = CControlSectionModel::Size;

// A line is split at its first "=", so "a b  =  x = y" gives the key "a b" and the value "x = y"
// after trimming. The key "null", in exactly this lower case, empties both parts, while "NULL" is
// an ordinary key. Comment lines give two empty parts unless keep is true.
TEST(ControlNodeTest, LineSplitting) {
  const struct {
    const wchar_t* line;
    bool keep;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"", false, L"", L""},
      {L"a=1", false, L"a", L"1"},
      {L"  a b  =  x = y  ", false, L"a b", L"x = y"},
      {L"=5", false, L"", L"5"},
      {L"null=5", false, L"", L""},
      {L" null =5", false, L"", L""},
      {L"NULL=5", false, L"NULL", L"5"},
      {L"no equals", false, L"no equals", L""},
      {L";comment=1", false, L"", L""},
      {L";comment=1", true, L";comment", L"1"},
      {L";comment", true, L";comment", L""},
      {L"a=", false, L"a", L""},
  };
  for (const auto& c : cases) {
    std::wstring key, value;
    ControlNode::ExtractKeyAndValue(c.line, c.keep, key, value);
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    // The single-part functions and FromLine must agree with ExtractKeyAndValue on all rows, so a
    // rule changed in one has to hold in the others.
    EXPECT_EQ(ControlNode::ExtractKey(c.line, c.keep), c.key);
    EXPECT_EQ(ControlNode::ExtractValue(c.line, c.keep), c.value);
    const ControlNode node = ControlNode::FromLine(c.line, c.keep);
    EXPECT_EQ(node.GetKey(), c.key);
    EXPECT_EQ(node.GetValue(), c.value);
  }
}

// The written forms differ in ways the readers depend on: rectangles, colors and integer lists use
// a bare comma, points and sizes a comma and a blank, and lists of sizes put a colon between
// pairs.
TEST(ControlSectionTest, ValueFormsWrittenByAddEntry) {
  CBasicControlSection s(L"S");
  s.AddEntry(L"text", std::wstring(L"as is"));
  s.AddEntry(L"int", -42);
  // Larger than the highest 32-bit signed int, so writing it as signed would show up as a negative
  // number.
  s.AddEntry(L"unsigned", 4000000000u);
  s.AddEntry(L"long", 123456L);
  s.AddEntry(L"double", 2.5);
  s.AddEntry(L"color", ControlColor{plat::ui::win::RGB(10, 20, 30)});
  s.AddEntry(L"rect", Rect{1, 2, 3, 4});
  s.AddEntry(L"point", Point{-5, 6});
  s.AddEntry(L"size", Size{7, 8});
  s.AddEntry(L"ints", std::vector<int>{1, 2, 3});
  const int array[] = {4, -5};
  s.AddEntry(L"array", array, 2);
  s.AddEntry(L"noints", std::vector<int>{});
  s.AddEntry(L"sizes", std::vector<Size>{{1, 2}, {3, 4}});
  s.AddEntry(L"onesize", std::vector<Size>{{1, 2}});
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } expected[] = {
      {L"text", L"as is"},      {L"int", L"-42"},         {L"unsigned", L"4000000000"},
      {L"long", L"123456"},     {L"double", L"2.500000"}, {L"color", L"10,20,30"},
      {L"rect", L"1,2,3,4"},    {L"point", L"-5, 6"},     {L"size", L"7, 8"},
      {L"ints", L"1,2,3"},      {L"array", L"4,-5"},      {L"noints", L""},
      {L"sizes", L"1, 2:3, 4"}, {L"onesize", L"1, 2"},
  };
  // The default "?" separates a missing entry from an empty one: the empty list must be stored as
  // "" and not left out.
  for (const auto& e : expected) EXPECT_EQ(s.GetData(e.key, L"?"), e.text) << e.key;
}

// Each value is read with both defaults. Equal results mean the word was recognized; results that
// follow the default, as for "maybe", "2", "on" and the empty text, mean it was not.
TEST(ControlSectionTest, BooleanWords) {
  const struct {
    const wchar_t* value;
    bool withTrue;   // default true
    bool withFalse;  // default false
  } cases[] = {
      {L"yes", true, true},     {L"Y", true, true},    {L"1", true, true},
      {L"+", true, true},       {L"TRUE", true, true}, {L"no", false, false},
      {L"N", false, false},     {L"0", false, false},  {L"-", false, false},
      {L"False", false, false}, {L"NO", false, false}, {L"maybe", true, false},
      {L"2", true, false},      {L"", true, false},    {L"on", true, false},
  };
  for (const auto& c : cases) {
    CBasicControlSection s(L"S");
    s.AddEntry(L"flag", std::wstring(c.value));
    EXPECT_EQ(s.GetBoolData(L"flag", true), c.withTrue) << c.value;
    EXPECT_EQ(s.GetBoolData(L"flag", false), c.withFalse) << c.value;
  }
  CBasicControlSection empty(L"S");
  EXPECT_TRUE(empty.GetBoolData(L"missing", true));
  EXPECT_FALSE(empty.GetBoolData(L"missing"));
}

// Reading takes the leading number and ignores the rest, so "  -7xyz" is -7. An integer stops at
// the "e" of "1e3" and gives 1, while a double gives 1000. Values too large for an int are held at
// its limits.
TEST(ControlSectionTest, NumberGetters) {
  const struct {
    const wchar_t* value;
    int asInt;
    double asDouble;
  } cases[] = {
      {L"42", 42, 42},
      {L"  -7xyz", -7, -7},
      {L"+3.75", 3, 3.75},
      {L"abc", 0, 0},
      {L"1e3", 1, 1000},
      {L"99999999999", 2147483647, 99999999999.0},
      {L"-99999999999", -2147483647 - 1, -99999999999.0},
  };
  for (const auto& c : cases) {
    CBasicControlSection s(L"S");
    s.AddEntry(L"n", std::wstring(c.value));
    // The default 5 applies to a missing key only; "abc" exists and therefore gives 0.
    EXPECT_EQ(s.GetIntData(L"n", 5), c.asInt) << c.value;
    EXPECT_DOUBLE_EQ(s.GetDoubleData(L"n", 5), c.asDouble) << c.value;
  }
  CBasicControlSection s(L"S");
  EXPECT_EQ(s.GetIntData(L"missing", 5), 5);
  EXPECT_EQ(s.GetIntData(L"missing"), 0);
  EXPECT_DOUBLE_EQ(s.GetDoubleData(L"missing", 1.5), 1.5);
}

// Numbers follow C notation: 0x10 is 16, and a leading zero means octal, so 010 is 8. A color part
// keeps its low eight bits, which turns 256 into 0 and -1 into 255. Parts that are absent are 0,
// and an empty part ends the reading, so "1,,3" gives 1, 0, 0.
TEST(ControlSectionTest, ColorsAndRectanglesInCNotation) {
  const struct {
    const wchar_t* value;
    int r, g, b;
  } colors[] = {
      {L"255,128", 255, 128, 0},
      {L"0x10;0x20;0x30", 16, 32, 48},
      {L"010 011 012", 8, 9, 10},
      {L"1, 2, 3", 1, 2, 3},
      {L"256,257,-1", 0, 1, 255},
      {L"7", 7, 0, 0},
      {L"x", 0, 0, 0},
      {L"1,,3", 1, 0, 0},
  };
  for (const auto& c : colors) {
    CBasicControlSection s(L"S");
    s.AddEntry(L"c", std::wstring(c.value));
    // White as the default makes a wrong fallback visible, since the row "x" expects black.
    const auto rgb = s.GetColorData(L"c", 0xFFFFFF);
    EXPECT_EQ(plat::ui::win::GetRValue(rgb), c.r) << c.value;
    EXPECT_EQ(plat::ui::win::GetGValue(rgb), c.g) << c.value;
    EXPECT_EQ(plat::ui::win::GetBValue(rgb), c.b) << c.value;
  }
  CBasicControlSection s(L"S");
  EXPECT_EQ(s.GetColorData(L"missing", 0x123456), 0x123456u);
  s.AddEntry(L"r", std::wstring(L"1,2,3,4"));
  EXPECT_EQ(s.GetRectData(L"r"), (Rect{1, 2, 3, 4}));
  s.AddEntry(L"r2", s.GetRectData(L"r"));
  EXPECT_EQ(s.GetData(L"r2", L""), L"1,2,3,4");
  s.AddEntry(L"r3", std::wstring(L"-1;0x10"));
  // Two of four numbers are given; the remaining two become 0.
  EXPECT_EQ(s.GetRectData(L"r3"), (Rect{-1, 16, 0, 0}));
  EXPECT_EQ(s.GetRectData(L"missing", Rect{9, 9, 9, 9}), (Rect{9, 9, 9, 9}));
}

// A blank after the comma is accepted, but one before it ends the reading, so " -3 ,4" gives -3
// and 0.
TEST(ControlSectionTest, PairsAndSizeLists) {
  CBasicControlSection s(L"S");
  const struct {
    const wchar_t* value;
    Point p;
  } points[] = {
      {L"3, 4", {3, 4}}, {L"3,4", {3, 4}}, {L" -3 ,4", {-3, 0}}, {L"5", {5, 0}}, {L"x", {0, 0}},
  };
  for (const auto& c : points) {
    s.AddEntry(L"p", std::wstring(c.value));
    EXPECT_EQ(s.GetPointData(L"p"), c.p) << c.value;
    EXPECT_EQ(s.GetSizeData(L"p"), (Size{c.p.x, c.p.y})) << c.value;
  }
  EXPECT_EQ(s.GetPointData(L"missing", Point{1, 1}), (Point{1, 1}));

  s.AddEntry(L"ft", std::wstring(L"1, 2"));
  // The first number is the low 32 bits and the second the high ones, so "1, 2" means 2 * 2^32 + 1
  // = 8589934593.
  EXPECT_EQ(s.GetFiletimeData(L"ft"), (std::uint64_t{2} << 32) | 1u);

  s.AddEntry(L"sizes", std::vector<Size>{{1, 2}, {3, 4}});
  std::vector<Size> sizes;
  s.GetSizeVectorData(L"sizes", sizes);
  EXPECT_EQ(sizes, (std::vector<Size>{{1, 2}, {3, 4}}));
  s.AddEntry(L"one", std::vector<Size>{{1, 2}});
  sizes.clear();
  s.GetSizeVectorData(L"one", sizes);
  EXPECT_EQ(sizes, (std::vector<Size>{{1, 2}}));
  // A part that cannot be read repeats the part before it.
  s.AddEntry(L"gaps", std::wstring(L"x:5, 6:y:7"));
  sizes.clear();
  s.GetSizeVectorData(L"gaps", sizes);
  // Reading goes on from the previous pair, starting at 0, 0. "x" changes nothing, "5, 6" sets
  // both numbers, "y" repeats them, and "7" replaces the first number only, giving 7, 6.
  EXPECT_EQ(sizes, (std::vector<Size>{{0, 0}, {5, 6}, {5, 6}, {7, 6}}));
}

TEST(ControlSectionTest, IntLists) {
  CBasicControlSection s(L"S");
  s.AddEntry(L"v", std::wstring(L"1,,2, 3,x,"));
  // Filled beforehand to show that the getter replaces the old content and does not append to it.
  std::vector<int> values{9, 9};
  s.GetIntVectorData(L"v", values);
  // Empty parts are skipped, also at the end, but the unreadable "x" still counts as 0.
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 0}));
  int array[3] = {0, 0, 0};
  // Stops at the given capacity, so the fourth value, 0, is left out; the result is the number of
  // values stored.
  EXPECT_EQ(s.GetIntArrayData(L"v", array, 3), 3);
  EXPECT_EQ(array[2], 3);
  EXPECT_EQ(s.GetIntArrayData(L"missing", array, 3), 0);
  s.GetIntVectorData(L"missing", values);
  EXPECT_TRUE(values.empty());
}

TEST(ControlSectionTest, Dates) {
  CBasicControlSection s(L"S");
  s.AddEntry(L"dt", std::wstring(L" 3/14/2021 1:30:00 PM.250 "));
  s.AddEntry(L"d", std::wstring(L"2021-03-14"));
  s.AddEntry(L"bad", std::wstring(L"not a date"));
  bool timeGiven = false;
  DateValue dt = s.GetDateTimeData(L"dt", &timeGiven);
  EXPECT_EQ(dt.status, DateStatus::valid);
  EXPECT_TRUE(timeGiven);
  // The blanks around the text and the ".250" after PM do not stop the parse, and the fraction
  // does not appear in the formatted result.
  EXPECT_EQ(FormatDateTime(dt.date), L"3/14/2021 1:30:00 PM");
  DateValue d = s.GetDateTimeData(L"d", &timeGiven);
  EXPECT_EQ(d.status, DateStatus::valid);
  EXPECT_FALSE(timeGiven);
  DateValue bad = s.GetDateTimeData(L"bad", &timeGiven);
  EXPECT_EQ(bad.status, DateStatus::invalid);
  // Unreadable text sets the flag to true, so it means something only after the status has been
  // checked.
  EXPECT_TRUE(timeGiven);
  EXPECT_EQ(s.GetDateTimeData(L"missing").status, DateStatus::null);

  DateValue dateOnly = s.GetDateData(L"dt");
  EXPECT_EQ(dateOnly.status, DateStatus::valid);
  EXPECT_EQ(dateOnly.date, d.date);
  // GetDateData reports unreadable text as null, the same as a missing key; telling them apart
  // takes GetDateTimeData.
  EXPECT_EQ(s.GetDateData(L"bad").status, DateStatus::null);
  EXPECT_EQ(s.GetDateData(L"missing").status, DateStatus::null);
}

TEST(ControlSectionTest, KeysAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  CBasicControlSection s(L"S");
  s.QuickAddEntry(L"zoom=1");
  // The value is replaced, but the key keeps the spelling it was first added with.
  s.AddEntry(L"Zoom", 2);
  EXPECT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetKey(0).value_or(L""), L"zoom");
  EXPECT_EQ(s.GetIntData(L"ZOOM"), 2);
  // Order after lower-casing: '_' (0x5F) sorts before 'a'.
  s.AddEntry(L"A", 1);
  s.AddEntry(L"_x", 1);
  std::vector<std::wstring> keys;
  EXPECT_EQ(s.GetKeyVector(keys), 3);
  // In upper case the order would differ, since "A" (0x41) comes before "_".
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"_x", L"A", L"zoom"}));
}

// QuickAddEntry leaves an existing key alone and ignores an empty key or value. AddEntry
// overwrites and does store an empty value, as the entry "empty" further down shows.
TEST(ControlSectionTest, QuickAddAndNodes) {
  CBasicControlSection s(L"S");
  s.QuickAddEntry(L"a=1");
  s.QuickAddEntry(L"a=2");
  EXPECT_EQ(s.GetData(L"a", L""), L"1");
  s.QuickAddEntry(L";c=3");  // split like any other line
  EXPECT_EQ(s.GetData(L";c", L""), L"3");
  s.QuickAddEntry(L"b=");
  s.QuickAddEntry(L"", L"x");
  s.QuickAddEntry(L"k", L"");
  EXPECT_FALSE(s.NodeExsist(L"b"));
  EXPECT_FALSE(s.NodeExsist(L"k"));
  // The empty k above was not stored, so this "v" is the first value of k, and the "other" that
  // follows is ignored.
  s.QuickAddEntry(L"k", L"v");
  s.QuickAddEntry(ControlNode(L"k", L"other"));
  EXPECT_EQ(s.GetData(L"k", L""), L"v");
  s.AddEntry(ControlNode(L"K", L"replaced"));
  EXPECT_EQ(s.GetData(L"k", L""), L"replaced");

  EXPECT_EQ(s.GetNode(99).GetKey(), L"");
  EXPECT_EQ(&s.GetNode(99), &s.GetNode(-1));  // the shared empty node
  // Lookup by key answers null for a missing entry, while lookup by a bad index returns a
  // reference to the empty node, so callers need different checks.
  EXPECT_EQ(s.GetNode(L"missing"), nullptr);
  ASSERT_NE(s.GetNode(L"A"), nullptr);
  EXPECT_EQ(s.GetNode(L"A")->GetValue(), L"1");
  EXPECT_FALSE(s.GetData(L"missing").has_value());
  EXPECT_FALSE(s.GetData(42).has_value());
  EXPECT_FALSE(s.GetKey(42).has_value());

  s.AddEntry(L"empty", std::wstring());
  EXPECT_TRUE(s.NodeExsist(L"empty"));
  EXPECT_TRUE(s.NodeIsNull(L"empty"));
  // True for a missing key as well as for an empty value; NodeExsist tells the two apart.
  EXPECT_TRUE(s.NodeIsNull(L"missing"));
  EXPECT_FALSE(s.NodeIsNull(L"a"));
  s.RemoveEntry(L"EMPTY");
  EXPECT_FALSE(s.NodeExsist(L"empty"));
  std::vector<ControlNode> nodes;
  EXPECT_EQ(s.GetNodes(nodes), s.GetCount());
  s.Reset();
  EXPECT_EQ(s.GetCount(), 0);
}

TEST(ControlSectionTest, CopiesAndMerges) {
  CBasicControlSection a(L"A");
  a.AddEntry(L"x", 1);
  a.AddEntry(L"y", 2);
  auto copy = a.Copy();
  EXPECT_EQ(copy->GetName(), L"A");
  EXPECT_EQ(copy->GetIntData(L"y"), 2);

  CBasicControlSection b(L"B");
  b.AddEntry(L"z", 3);
  // Both forms replace the whole content, so z disappears. True keeps the target's own name, false
  // takes over the source's name too.
  b.Copy(a, true);
  EXPECT_EQ(b.GetName(), L"B");
  EXPECT_FALSE(b.NodeExsist(L"z"));
  EXPECT_EQ(b.GetIntData(L"x"), 1);
  b.Copy(a, false);
  EXPECT_EQ(b.GetName(), L"A");

  CBasicControlSection c(L"C");
  c.AddEntry(L"x", 10);
  c.AddSection(a);
  // Merging adds just the keys that are not there yet: x keeps 10 and y arrives with 2.
  EXPECT_EQ(c.GetIntData(L"x"), 10);
  EXPECT_EQ(c.GetIntData(L"y"), 2);
  c.Rename(L"D");
  EXPECT_EQ(c.GetName(), L"D");
}

// Readers and writers share one section without a lock of their own, so the section itself has to
// guard its entries.
TEST(ControlSectionTest, ConcurrentWritersAndReaders) {
  CBasicControlSection s(L"S");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&s, t] {
      // Thread number and index together make distinct keys, so 4 * 200 = 800 entries must remain
      // and a lost insert lowers the count.
      for (int i = 0; i < 200; ++i) {
        s.AddEntry(L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i), i);
        s.GetIntData(L"k0_0");
        s.GetCount();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.GetCount(), 800);
}

}  // namespace
