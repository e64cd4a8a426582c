/*
 * Checks the functions that turn enumeration values into names and back, and the manager that
 * keeps lists of CGraffity under wide-string keys. The name tests walk the tables entry by entry
 * and then pin down the exceptions. Each manager test fills its own CGraffityManager and reads the
 * result back through copies, so no state passes from one test to the next. They cover lookup,
 * removal, sorting, ids handed out to several threads, and the calls that rewrite stored
 * coordinates or mark entries for recalculation.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "viewer/model/graffity_manager.h"
#include "viewer/model/graffity_names.h"

namespace {

// The functions array is indexed with the same t as the tables, so its rows must stand in the
// order in which GraffityNameTables returns them. Reordering one side alone would pair a table
// with the wrong reader.
TEST(GraffityNames, EveryTableRoundTripsItsNames) {
  using ToName = const wchar_t* (*)(int);
  using FromName = int (*)(const std::wstring&);
  const struct {
    ToName name;
    FromName value;
  } functions[] = {{EditModeName, EditModeFromName},     {ShapeName, ShapeFromName},
                   {GraffityTypeName, GraffityTypeFromName}, {SUVCalcTypeName, SUVCalcTypeFromName},
                   {SUVUnitTypeName, SUVUnitTypeFromName}, {VOIDirectionName, VOIDirectionFromName}};
  int count = 0;
  const SGraffityNameTable* tables = GraffityNameTables(&count);
  // This has to stop the test on a mismatch, because a larger count would make the loop read past
  // the end of functions.
  ASSERT_EQ(count, 6);
  for (int t = 0; t < count; ++t) {
    for (int i = 0; i < tables[t].count; ++i) {
      const SGraffityNameEntry& e = tables[t].entries[i];
      std::wstring upper = e.name;
      // Reading ignores case, so the upper-cased spelling must give the same value as the table's
      // own.
      for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
      EXPECT_EQ(functions[t].value(e.name), e.value) << e.name;
      EXPECT_EQ(functions[t].value(upper), e.value) << upper;
      // Table 2 holds the graffity types. Its values 8 and 9 can be read by name but are written
      // as etUnknown, so only the reading direction is checked for them.
      const bool written = !(t == 2 && (e.value == 8 || e.value == 9));
      if (written) {
        EXPECT_STREQ(functions[t].name(e.value), e.name) << tables[t].enumeration;
      }
    }
    // Outside the table: the name of value 0 (the unit type: "euMm").
    EXPECT_STREQ(functions[t].name(99), t == 4 ? L"euMm" : tables[t].entries[0].name);
  }
}

// In these rows unknown or empty text reads as 0, except for the SUV unit, where it reads as 1
// (euMm). The whole name has to match: emNorma, one letter short, gives 0, and voiSymetric is
// accepted only with a single m.
TEST(GraffityNames, TheOddCases) {
  const struct {
    int (*from)(const std::wstring&);
    const wchar_t* text;
    int value;
  } reads[] = {{ShapeFromName, L"ESLINE", 1},          {ShapeFromName, L"esCTR", 12},
               {GraffityTypeFromName, L"etShutter", 9}, {GraffityTypeFromName, L"etDisplayOnly", 8},
               {EditModeFromName, L"emFillText", 7},    {SUVUnitTypeFromName, L"", 1},
               {SUVUnitTypeFromName, L"euslice", 0},    {SUVUnitTypeFromName, L"euMm", 1},
               {SUVUnitTypeFromName, L"nonsense", 1},   {VOIDirectionFromName, L"voiSymetric", 2},
               {VOIDirectionFromName, L"voiSymmetric", 0}, {ShapeFromName, L"", 0},
               {SUVCalcTypeFromName, L"suvlbm", 4},      {EditModeFromName, L"emNorma", 0}};
  for (const auto& r : reads) EXPECT_EQ(r.from(r.text), r.value) << r.text;
  EXPECT_STREQ(ShapeName(12), L"esCTR");
  EXPECT_STREQ(GraffityTypeName(8), L"etUnknown");
  EXPECT_STREQ(GraffityTypeName(9), L"etUnknown");
  // Type 8 does not survive being written: it becomes etUnknown, which reads back as 0.
  EXPECT_EQ(GraffityTypeFromName(GraffityTypeName(8)), 0);
  EXPECT_STREQ(GraffityTypeName(7), L"et3dAnchorMeasurement");
  EXPECT_STREQ(EditModeName(6), L"emNormal");
  EXPECT_STREQ(SUVUnitTypeName(0), L"euSlice");
  EXPECT_STREQ(SUVUnitTypeName(-3), L"euMm");
}

// Replaces the generated unique id with a fixed one, so that tests can look entries up by a known
// text.
CGraffity WithId(int id, const wchar_t* uid = L"0") {
  CGraffity g;
  g.graffityId = id;
  g.uniqueId = uid;
  return g;
}

TEST(GraffityManager, ListsByKey) {
  CGraffityManager m;
  const SSliceOrientation none;
  EXPECT_EQ(m.GetCount(L"img"), 0);
  EXPECT_FALSE(m.HasKey(L"img"));
  EXPECT_EQ(m.Add(L"img", WithId(1, L"a"), none, true, 0x123456), 0);
  EXPECT_EQ(m.Add(L"img", WithId(2, L"b"), none, false, 0), 1);
  // A repeated unique id is accepted and appended. FindIndexByUID then answers with the first
  // match, index 0 and not 2.
  EXPECT_EQ(m.Add(L"img", WithId(3, L"a"), none, false, 0), 2);
  EXPECT_EQ(m.GetGraffity(L"img", 0).color, 0x123456u);
  EXPECT_EQ(m.FindIndexByUID(L"img", L"a"), 0);
  EXPECT_EQ(m.FindIndexByUID(L"img", L"z"), -1);
  EXPECT_EQ(m.FindIndexByUID(L"other", L"a"), -1);
  ASSERT_TRUE(m.FindById(L"img", 2));
  EXPECT_EQ(m.FindById(L"img", 2)->uniqueId, L"b");
  EXPECT_FALSE(m.FindById(L"img", 9));
  // Newly built CGraffity objects differ in their unique id, so equality here means that an index
  // past the end and an unknown key lead to the same fallback entry, whose id is 0.
  EXPECT_EQ(m.GetGraffity(L"img", 3).uniqueId, m.GetGraffity(L"none", 0).uniqueId);
  EXPECT_EQ(m.GetGraffity(L"img", 3).graffityId, 0);
  m.Remove(L"img", 7);
  EXPECT_EQ(m.GetCount(L"img"), 3);
  // Later entries move down: with index 1 gone, id 3 passes from index 2 to index 1.
  m.Remove(L"img", 1);
  EXPECT_EQ(m.GetGraffity(L"img", 1).graffityId, 3);
  // Index -1 empties the whole list but keeps the key, unlike index 7 above, which changes
  // nothing.
  m.Remove(L"img", -1);
  EXPECT_EQ(m.GetCount(L"img"), 0);
  EXPECT_TRUE(m.HasKey(L"img"));
  // A copy changed by the caller leaves the stored one alone.
  m.Add(L"img", WithId(4), none, false, 0);
  GraffityList copy = m.GetList(L"img");
  copy[0].graffityId = 40;
  EXPECT_EQ(m.GetGraffity(L"img", 0).graffityId, 4);
  m.ReplaceList(L"new", {WithId(5, L"x")});
  EXPECT_EQ(m.GetCount(L"new"), 1);
  m.SetLastId(7);
  // Clear drops the keys and also resets the id counter: after SetLastId(7) the next id would
  // otherwise be 8.
  m.Clear();
  EXPECT_FALSE(m.HasKey(L"img"));
  EXPECT_EQ(m.NextId(), 1);
}

TEST(GraffityManager, SortByIdDropsRepeats) {
  CGraffityManager m;
  for (int id : {5, 2, 5, 1}) m.Add(L"k", WithId(id), SSliceOrientation(), false, 0);
  m.SortById(L"k");
  GraffityList list = m.GetList(L"k");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].graffityId, 1);
  EXPECT_EQ(list[1].graffityId, 2);
  EXPECT_EQ(list[2].graffityId, 5);
}

// NextId and Add are separate calls, so threads may append their ids out of order. What must hold
// is that no id is given out twice and no entry is lost.
TEST(GraffityManager, ConcurrentAddsWithNextIdKeepEveryAnnotation) {
  CGraffityManager m;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m] {
      for (int i = 0; i < kEach; ++i) m.Add(L"k", WithId(m.NextId()), SSliceOrientation(), false, 0);
    });
  for (auto& t : threads) t.join();
  // The counter starts at 0 and the first id is 1, so the last id equals the number of calls, 8 *
  // 500 = 4000.
  EXPECT_EQ(m.GetLastId(), kThreads * kEach);
  GraffityList list = m.GetList(L"k");
  std::set<int> ids;
  for (const CGraffity& g : list) ids.insert(g.graffityId);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  // SortById removes repeated ids, so an unchanged count confirms once more that all of them were
  // distinct.
  m.SortById(L"k");
  EXPECT_EQ(m.GetCount(L"k"), kThreads * kEach);
}

TEST(GraffityManager, FlipsAndTurnsBringToTheStateFirst) {
  CGraffityManager m;
  CGraffity g;
  g.type[1] = 1;  // a line
  g.points[0] = 2, g.points[1] = 3, g.points[2] = 8, g.points[3] = 1;
  for (int i = 0; i < 4; ++i) g.precise[i] = g.points[i];
  m.Add(L"k", g, SSliceOrientation(), false, 0);
  // The picture is 10 wide and 20 high. A vertical flip maps y to height - y - 1, so 3 becomes 16
  // while x stays 2.
  m.FlipVertical(L"k", 10, 20, SSliceOrientation());
  CGraffity flipped = m.GetGraffity(L"k", 0);
  EXPECT_EQ(flipped.points[0], 2);
  EXPECT_EQ(flipped.points[1], 20 - 3 - 1);
  EXPECT_EQ(flipped.orientation.flipVertical, 1);
  // Back to the plain state, then mirrored left to right: the vertical flip is undone.
  m.FlipHorizontal(L"k", 10, 20, SSliceOrientation());
  CGraffity both = m.GetGraffity(L"k", 0);
  EXPECT_EQ(both.points[0], 10 - 2 - 1);
  EXPECT_EQ(both.points[1], 3);
  EXPECT_EQ(both.orientation.flipVertical, 0);
  EXPECT_EQ(both.orientation.flipHorizontal, 1);
  m.Rotate(L"k", 10, 20, SSliceOrientation());
  EXPECT_EQ(m.GetGraffity(L"k", 0).orientation.rotation, 1);
}

TEST(GraffityManager, SetListNormalisesAndFillsUnsetLines) {
  CGraffityManager m;
  CGraffity line;
  line.type[1] = 1;
  line.points[0] = 1, line.points[1] = 2, line.points[2] = 3, line.points[3] = 4;
  // 2147483647 marks a precise coordinate as unset. SetList must replace it with the whole-number
  // point, here 1.
  line.precise[0] = 2147483647.0;
  CGraffity measuring;
  measuring.type[0] = 1, measuring.type[1] = 3;
  m.SetList(L"k", {line, measuring}, true, 100, 100, SSliceOrientation(), SSliceOrientation(),
            true);
  GraffityList list = m.GetList(L"k");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].precise[0], 1.0);
  EXPECT_EQ(list[0].precise[3], 4.0);
  EXPECT_TRUE(list[1].recalcRequest);
  EXPECT_TRUE(list[1].textStale);
  EXPECT_FALSE(list[0].recalcRequest);
  // Appending does not fill lines.
  m.AppendList(L"k", {line}, false, 100, 100, SSliceOrientation(), SSliceOrientation(), false);
  EXPECT_EQ(m.GetGraffity(L"k", 2).precise[0], 2147483647.0);
  m.RequestLabelRefresh(L"k");
  EXPECT_TRUE(m.GetGraffity(L"k", 0).workFlag1);
}

}  // namespace
