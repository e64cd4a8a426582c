// The prior tabs window's kinds by title and the Maximize button's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/priors/ui/prior_tabs_rules.h"

using plat::ui::Rect;

namespace {

TEST(PriorTabs, KindsAreFoundByTheirTitles) {
  EXPECT_EQ(PriorTabTitle(kNotesTab), L"Notes/Reports");
  EXPECT_EQ(PriorTabTitle(kSeriesTab), L"Series");
  // A kind past the known ones has an empty title.
  EXPECT_EQ(PriorTabTitle(6), L"");
  const std::vector<std::wstring> titles{L"Study Info", L"Orders", L"Series", L"Orders", L"Other"};
  EXPECT_EQ(FindPriorTab(titles, kOrdersTab), 1) << "the first match";
  EXPECT_EQ(FindPriorTab(titles, kSeriesTab), 2);
  // A kind whose title is not among the tabs and a kind that is no kind at all both give -1, so
  // callers need a single check.
  EXPECT_EQ(FindPriorTab(titles, kKeyImagesTab), -1);
  EXPECT_EQ(FindPriorTab(titles, -1), -1);
}

// With 500 pixels and a remembered width of 80, the button starts at 420 if the last tab ends
// before that. A last tab ending at 440 leaves too little, so the button shrinks to 50 and starts
// at 450. Once the tabs overflow on either side, it ends at 466 instead, clear of the scroll
// arrows.
TEST(PriorTabs, TheMaximizeButtonEndsTheTabRow) {
  struct Case {
    const char* name;
    Rect first, last;
    bool toggled;
    Rect expected;
  } cases[] = {
      {"room", {0, 2, 80, 22}, {300, 2, 380, 22}, false, {420, 2, 500, 20}},
      {"room, toggled before", {0, 2, 80, 22}, {300, 2, 380, 22}, true, {420, 5, 500, 25}},
      {"last tab at the edge", {0, 2, 80, 22}, {430, 2, 500, 22}, false, {416, 2, 466, 20}},
      {"scrolled to the left", {-40, 2, 40, 22}, {300, 2, 380, 22}, false, {416, 2, 466, 20}},
      {"no room, no overflow", {0, 2, 80, 22}, {380, 2, 440, 22}, false, {450, 2, 500, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMaximizeButtonPlace p;
    p.clientRight = 500;
    p.firstTab = c.first;
    p.lastTab = c.last;
    p.rememberedWidth = 80;
    p.toggledBefore = c.toggled;
    // Its top and bottom differ from the tabs' own, so the case toggled before shows that the
    // button then keeps its vertical place.
    p.current = Rect{0, 5, 80, 25};
    p.scrollBarWidth = 16;
    const Rect r = PlaceMaximizeButton(p);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

}  // namespace
