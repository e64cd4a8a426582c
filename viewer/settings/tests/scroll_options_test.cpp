// The scroll options: the "SCROLL" section's load rules as a table, the save and load round
// trip, fast paging and the paging distances.
#include "viewer/settings/scroll_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "viewer/foundation/control_section.h"

namespace {

using Entries = std::vector<std::pair<std::wstring, int>>;

void Fill(CBasicControlSection& s, const Entries& entries) {
  for (const auto& [key, value] : entries) s.AddEntry(key, value);
}

// A record that differs from the initial values in every field.
CScrollOptions Changed() {
  // The choice of sensitivityType 1 together with ultrafast true matters below: type 1 keeps the
  // ultrafast key from being read, so a changed flag would show up.
  CScrollOptions o;
  o.sensitivityType = 1;
  o.ultrafast = true;
  o.maintainSpeed = true;
  o.sensitivityRatio = 2;
  o.doubleClickMaximization = true;
  o.scrollingDirection = 0;
  o.autoScrollState = true;
  o.loopScroll = true;
  o.limitMemory = 0;
  o.maxMemory = 700;
  o.percentage = 0;
  return o;
}

}  // namespace

TEST(ScrollOptions, InitialValues) {
  const CScrollOptions o;
  EXPECT_EQ(o.sensitivityType, 0);
  EXPECT_FALSE(o.ultrafast);
  EXPECT_FALSE(o.maintainSpeed);
  EXPECT_EQ(o.sensitivityRatio, 1);
  EXPECT_FALSE(o.doubleClickMaximization);
  EXPECT_EQ(o.scrollingDirection, 1);
  EXPECT_FALSE(o.autoScrollState);
  EXPECT_FALSE(o.loopScroll);
  EXPECT_EQ(o.limitMemory, 1);
  EXPECT_EQ(o.maxMemory, 50);
  EXPECT_EQ(o.percentage, 1);
  // Equal addresses show that the accessor returns one shared object, so a change made through it
  // is seen by its other users.
  EXPECT_EQ(&GetScrollOptions(), &GetScrollOptions());
}

// Each case loads a section into a record whose every field differs from the initial values.
TEST(ScrollOptions, LoadRules) {
  struct Case {
    const char* name;
    Entries entries;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*expect)(const CScrollOptions&);
  };
  const Case cases[] = {
      {"empty: double click true, auto scroll and loop reset, memory kept",
       {},
       [](const CScrollOptions& o) {
         EXPECT_EQ(o.sensitivityType, 1);
         EXPECT_TRUE(o.ultrafast);
         EXPECT_TRUE(o.doubleClickMaximization);
         // Missing keys are not treated alike: these two fall back to false although the record
         // had true, while the sensitivity type and the memory values keep what they had.
         EXPECT_FALSE(o.autoScrollState);
         EXPECT_FALSE(o.loopScroll);
         EXPECT_EQ(o.limitMemory, 0);
         EXPECT_EQ(o.maxMemory, 700);
         EXPECT_EQ(o.percentage, 0);
       }},
      {"type 1 alone leaves ultrafast",
       {{L"Sensitivity Type", 1}, {L"Scroll Ultrafast", 0}},
       [](const CScrollOptions& o) {
         EXPECT_EQ(o.sensitivityType, 1);
         // The key is present with 0 but is skipped for type 1, so the earlier true remains.
         EXPECT_TRUE(o.ultrafast);
       }},
      {"type 0 reads ultrafast",
       {{L"Sensitivity Type", 0}, {L"Scroll Ultrafast", 0}},
       [](const CScrollOptions& o) {
         EXPECT_EQ(o.sensitivityType, 0);
         EXPECT_FALSE(o.ultrafast);
       }},
      {"max memory without limit memory is ignored",
       {{L"Max Memory", 12}, {L"Percentage", 1}},
       [](const CScrollOptions& o) {
         // Without the Limit Memory key the other two memory keys are not looked at, so 12 and 1
         // are ignored and the record keeps 700 and 0.
         EXPECT_EQ(o.maxMemory, 700);
         EXPECT_EQ(o.percentage, 0);
       }},
      {"limit memory without percentage means megabytes",
       {{L"Limit Memory", 1}, {L"Max Memory", 12}},
       [](const CScrollOptions& o) {
         EXPECT_EQ(o.limitMemory, 1);
         EXPECT_EQ(o.maxMemory, 12);
         EXPECT_EQ(o.percentage, 0);
       }},
      {"limit memory with percentage",
       {{L"Limit Memory", 1}, {L"Percentage", 1}},
       [](const CScrollOptions& o) {
         // With Limit Memory present, a missing Max Memory keeps the earlier 700, while the given
         // Percentage is taken.
         EXPECT_EQ(o.maxMemory, 700);
         EXPECT_EQ(o.percentage, 1);
       }},
      {"the rest as given",
       {{L"Sensitivity Ratio", 0},
        {L"Maintain Speed", 0},
        {L"Scrolling Direction", 1},
        {L"Double Click Maximization", 0},
        {L"Auto Scroll State", 1},
        {L"Loop Scroll", 1}},
       [](const CScrollOptions& o) {
         EXPECT_EQ(o.sensitivityRatio, 0);
         EXPECT_FALSE(o.maintainSpeed);
         EXPECT_EQ(o.scrollingDirection, 1);
         EXPECT_FALSE(o.doubleClickMaximization);
         EXPECT_TRUE(o.autoScrollState);
         EXPECT_TRUE(o.loopScroll);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh changed record, so a value that is kept can be told from one
    // reset to its initial value.
    CScrollOptions o = Changed();
    CBasicControlSection s(L"SCROLL");
    Fill(s, c.entries);
    o.Load(s);
    c.expect(o);
  }
}

TEST(ScrollOptions, SaveWritesElevenIntegersAndLoadsBack) {
  const CScrollOptions saved = Changed();
  CBasicControlSection s(L"SCROLL");
  // Saving has no conditions: all eleven keys are written, even the ultrafast flag that a load
  // with type 1 skips.
  saved.Save(s);
  std::vector<std::wstring> keys;
  s.GetKeyVector(keys);
  // The section keeps its keys sorted.
  std::vector<std::wstring> expected{
      L"Sensitivity Type",          L"Scroll Ultrafast",  L"Sensitivity Ratio", L"Maintain Speed",
      L"Scrolling Direction",       L"Limit Memory",      L"Max Memory",        L"Percentage",
      L"Double Click Maximization", L"Auto Scroll State", L"Loop Scroll"};
  // Both lists are sorted, so the comparison is about which keys exist and does not depend on the
  // order in which they are returned.
  std::sort(expected.begin(), expected.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(s.GetData(L"Scroll Ultrafast", L""), L"1");
  EXPECT_EQ(s.GetData(L"Max Memory", L""), L"700");

  // Starts from the initial values, so a saved value that is not read back shows up as its initial
  // value. That happens to ultrafast, which was saved as 1 but stays false.
  CScrollOptions loaded;
  loaded.Load(s);
  EXPECT_EQ(loaded.sensitivityType, 1);
  EXPECT_FALSE(loaded.ultrafast) << "not read with type 1";
  EXPECT_EQ(loaded.sensitivityRatio, 2);
  EXPECT_TRUE(loaded.maintainSpeed);
  EXPECT_EQ(loaded.scrollingDirection, 0);
  EXPECT_EQ(loaded.limitMemory, 0);
  // Limit Memory was saved as 0 and Max Memory is still read, so it is the presence of the key
  // that opens the other two, not its value.
  EXPECT_EQ(loaded.maxMemory, 700);
  EXPECT_EQ(loaded.percentage, 0);
  EXPECT_TRUE(loaded.doubleClickMaximization);
  EXPECT_TRUE(loaded.autoScrollState);
  EXPECT_TRUE(loaded.loopScroll);
}

// Type 1 pages fast with both flags off. Type 0 needs either ultrafast or maintained speed. Type 2
// ignores ultrafast and pages fast only with maintained speed.
TEST(ScrollOptions, FastPagingAndDistances) {
  struct Case {
    int type;
    bool ultrafast, maintain, fast;
  };
  for (const Case c :
       {Case{1, false, false, true}, Case{0, true, false, true}, Case{0, false, false, false},
        Case{0, false, true, true}, Case{2, true, false, false}, Case{2, true, true, true}}) {
    CScrollOptions o;
    o.sensitivityType = c.type;
    o.ultrafast = c.ultrafast;
    o.maintainSpeed = c.maintain;
    EXPECT_EQ(o.IsFastPaging(), c.fast) << c.type << c.ultrafast << c.maintain;
  }
  struct Distance {
    int ratio;
    double series, other;
  };
  // A higher ratio gives a shorter distance. Ratios outside 0 to 2 act like the nearest end: -1
  // gives 10 and 20 as 0 does, and 7 gives 1 and 5 as 2 does.
  for (const Distance d : {Distance{-1, 10, 20}, Distance{0, 10, 20}, Distance{1, 5, 10},
                           Distance{2, 1, 5}, Distance{7, 1, 5}}) {
    CScrollOptions o;
    o.sensitivityRatio = d.ratio;
    EXPECT_EQ(o.SeriesPagingDistance(), d.series) << d.ratio;
    EXPECT_EQ(o.OtherPagingDistance(), d.other) << d.ratio;
  }
}
