// The MPR splitter's pane rectangles and its one-pane toggle.
#include <gtest/gtest.h>

#include "viewer/mpr/splitter_layout.h"

namespace {

using plat::ui::Rect;

TEST(MprSplitterLayout, PanesAt401By301) {
  const Rect client{0, 0, 401, 301};
  struct Case {
    int arrangement, gap;
    Rect panes[4];
  };
  const Case cases[] = {
      {0, 1, {{0, 0, 200, 150}, {201, 0, 401, 150}, {0, 151, 200, 301}, {201, 151, 401, 301}}},
      {0, 4, {{0, 0, 198, 148}, {202, 0, 401, 148}, {0, 152, 198, 301}, {202, 152, 401, 301}}},
      // d = (301 − 2) / 3 = 99, w = (401 − 1) / 4 = 100.
      {1, 1, {{0, 0, 100, 99}, {0, 100, 100, 198}, {0, 199, 100, 301}, {101, 0, 401, 301}}},
  };
  for (const Case& c : cases) {
    SMprSplitterLayout s;
    s.arrangement = c.arrangement;
    s.gap = c.gap;
    s.Layout(client);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.panes[i], c.panes[i]) << c.arrangement << " gap " << c.gap << " pane " << i;
  }
  // Another arrangement keeps the last rectangles.
  SMprSplitterLayout s;
  s.Layout(client);
  s.arrangement = 7;
  s.Layout({0, 0, 50, 50});
  EXPECT_EQ(s.panes[3], (Rect{101, 0, 401, 301}));
}

TEST(MprSplitterLayout, ToggleSingle) {
  const Rect client{0, 0, 401, 301};
  SMprSplitterLayout s;
  s.arrangement = 0;
  s.Layout(client);
  EXPECT_TRUE(s.ToggleSingle(2, client));
  EXPECT_EQ(s.panes[2], client);
  EXPECT_EQ(s.panes[0], Rect{});
  // Another view takes over the single pane.
  EXPECT_TRUE(s.ToggleSingle(3, client));
  EXPECT_EQ(s.panes[3], client);
  EXPECT_EQ(s.panes[2], Rect{});
  // Again on the same view: the 2×2 arrangement comes back.
  EXPECT_FALSE(s.ToggleSingle(3, client));
  EXPECT_EQ(s.single, 4);
  EXPECT_EQ(s.panes[0], (Rect{0, 0, 200, 150}));
  // No pane for the view: nothing changes.
  EXPECT_FALSE(s.ToggleSingle(9, client));
  s.single = 1;
  EXPECT_TRUE(s.ToggleSingle(9, client));
  EXPECT_EQ(s.single, 1);
}

}  // namespace
