// The priors list's rows: the text colour rule and the clicks on the check boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/priors/ui/priors_list_rows.h"

namespace {

// Shows which rule wins when several apply. A row shown in Halvorn gets 7 although it is also
// newer, and the third state flag gives 8 over the 9 of a newer row. The first flag alone changes
// nothing, so a newer row keeps its 9, but together with the sixth it gives -1. State flags left
// out of the braces keep their defaults.
TEST(PriorsListRows, TextColours) {
  SPriorsListRow plain, newer, shown;
  newer.newerThanCurrent = true;
  shown.halvornShown = true;
  shown.newerThanCurrent = true;
  struct Case {
    const SPriorsListRow* row;
    SRowColorState state;
    int colour;
  } cases[] = {
      {&plain, {}, 6},
      {&plain, {false, true}, 415},
      {&newer, {}, 9},
      {&shown, {}, 7},
      {&newer, {false, false, true}, 8},
      {&newer, {false, true, false, false, true}, 421},
      {&plain, {true, true, false, true}, 417},
      {&plain, {true, false, false, false, false, true}, -1},
      {&newer, {true, false}, 9},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PriorsRowTextColor(*cases[i].row, cases[i].state), cases[i].colour) << i;
}

// Recognises the primary study by the first text and a modality Halvorn shows by the second, so a
// test sets up a row just by its texts. The calls are written down in order.
struct Owner : IPriorsListOwner {
  bool IsPrimary(const SPriorsListRow& r) override { return r.texts[0] == L"primary"; }
  bool HalvornActive() override { return halvorn; }
  bool HalvornShows(const SPriorsListRow& r) override { return r.texts[1] == L"MG"; }
  void ChoiceChanged(const SPriorsListRow&, bool on) override { said.push_back(on ? "choice on" : "choice off"); }
  void EnableDisplay(bool on) override { said.push_back(on ? "display on" : "display off"); }
  void EnableRefresh(bool on) override { said.push_back(on ? "refresh on" : "refresh off"); }
  int RefreshBlockingState() override { return blocking; }
  void AddToMammoLayout(const SPriorsListRow&) override { said.push_back("mammo"); }
  bool halvorn = false;
  int blocking = 0;
  std::vector<std::string> said;
};

// The arguments are the row, then the column. Columns 0 and 1 both toggle the check box and column
// 5 sets the mammography mark. The refused clicks come first, among them a row index past the end,
// so that the empty record proves that none of them reached the owner.
TEST(PriorsListRows, ClicksOnTheCheckBoxes) {
  std::vector<SPriorsListRow> rows(4);
  rows[0].texts[0] = L"primary";
  rows[0].checked = true;
  rows[1].mammoCandidate = true;
  rows[2].noCheck = true;
  rows[3].texts[1] = L"MG";
  Owner owner;
  EXPECT_FALSE(ApplyPriorsListClick(rows, 0, 0, owner)) << "the primary study's box";
  EXPECT_TRUE(rows[0].checked);
  EXPECT_FALSE(ApplyPriorsListClick(rows, 2, 1, owner)) << "no box";
  EXPECT_FALSE(ApplyPriorsListClick(rows, 1, 3, owner)) << "another column";
  EXPECT_FALSE(ApplyPriorsListClick(rows, 9, 0, owner));
  EXPECT_TRUE(owner.said.empty());
  ASSERT_TRUE(ApplyPriorsListClick(rows, 1, 0, owner));
  EXPECT_TRUE(rows[1].checked);
  EXPECT_EQ(owner.said, (std::vector<std::string>{"choice on", "display on", "refresh on"}));
  owner.said.clear();
  owner.blocking = 2;
  // Clears the primary's mark by hand, so the next click, which unchecks row 1, leaves no checked
  // row and Display is switched off.
  rows[0].checked = false;
  ASSERT_TRUE(ApplyPriorsListClick(rows, 1, 1, owner));
  EXPECT_EQ(owner.said, (std::vector<std::string>{"choice off", "display off", "refresh off"}));
  owner.said.clear();
  // The mark reports the choice before the layout is extended and leaves Display and Refresh
  // alone. Row 1 accepts it as a mammography candidate.
  EXPECT_TRUE(ApplyPriorsListClick(rows, 1, 5, owner));
  EXPECT_FALSE(ApplyPriorsListClick(rows, 1, 5, owner)) << "a second click never clears the mark";
  EXPECT_TRUE(rows[1].mammoMarked);
  EXPECT_EQ(owner.said, (std::vector<std::string>{"choice on", "mammo"}));
  // The Halvorn integration toggles its own mark, for the modalities it shows.
  owner.halvorn = true;
  owner.said.clear();
  // Row 1 has no modality text, so Halvorn does not show it and the click is refused. Row 3 is
  // "MG" and takes the separate mark; its ordinary check stays off, and the owner hears of neither
  // click.
  EXPECT_FALSE(ApplyPriorsListClick(rows, 1, 0, owner));
  EXPECT_TRUE(ApplyPriorsListClick(rows, 3, 0, owner));
  EXPECT_TRUE(rows[3].halvornChecked);
  EXPECT_FALSE(rows[3].checked);
  EXPECT_TRUE(owner.said.empty());
}

}  // namespace

namespace {

// A column takes the best width only if that is larger: 20 grows to 25, but 20 against 10 stays.
// Column 5 keeps its 0 although 100 is offered, so a hidden column is not opened. The eighth best
// width, 999, has no column and is ignored.
TEST(PriorsListRows, AutoFitLeavesColumnFiveAndNeverNarrows) {
  std::vector<int> widths{20, 20, 40, 100, 100, 0, 240};
  AutoFitPriorsColumns(widths, {25, 10, 40, 150, 90, 100, 300, 999});
  EXPECT_EQ(widths, (std::vector<int>{25, 20, 40, 150, 100, 0, 300}));
  // Without any texts the width is still 20; otherwise the widest text decides.
  EXPECT_EQ(BestColumnWidth({}), 20);
  EXPECT_EQ(BestColumnWidth({5, 33, 12}), 33);
  std::vector<SPriorsListRow> rows(3);
  rows[0].checked = rows[2].checked = true;
  EXPECT_EQ(CheckedRowCount(rows), 2);
}

}  // namespace
