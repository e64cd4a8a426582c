// The MPR window's sizing rules: aspect fits and the 500-pixel minimum.
#include <gtest/gtest.h>

#include "viewer/mpr/window_sizing.h"

namespace {

using plat::ui::Rect;

// The edges not being dragged stay put: with fromLeft and fromTop the corner (400, 300) is kept,
// so a 500 × 500 result starts at (-100, -200).
TEST(MprWindowSizing, MinimumSizeTable) {
  struct Case {
    Rect rect;
    bool fromLeft, fromTop;
    SMprAspect aspect;
    Rect result;
  };
  const Case cases[] = {
      {{100, 100, 400, 300}, false, false, {1, 1}, {100, 100, 600, 600}},
      {{100, 100, 400, 300}, true, true, {1, 1}, {-100, -200, 400, 300}},
      // 4 : 3: the width rule gives 500 × 375, then the height rule 666 × 500.
      {{0, 0, 300, 200}, false, false, {4, 3}, {0, 0, 666, 500}},
      {{0, 0, 800, 600}, false, false, {4, 3}, {0, 0, 800, 600}},
      // A zero aspect keeps 500 × 500.
      {{0, 0, 300, 200}, false, false, {0, 0}, {0, 0, 500, 500}},
      {{0, 0, 300, 200}, false, false, {0, 3}, {0, 0, 500, 500}},
  };
  for (const Case& c : cases) {
    Rect r = c.rect;
    EnforceMinimumSize(r, c.fromLeft, c.fromTop, c.aspect);
    EXPECT_EQ(r, c.result) << c.aspect.width << ":" << c.aspect.height;
  }
}

// The calls work on one rectangle in turn, each starting from the result before it.
TEST(MprWindowSizing, AspectFits) {
  Rect r{10, 20, 110, 320};
  // Height 300 × 4 / 3 = 400, so the right edge goes to 10 + 400.
  EXPECT_EQ(FitWidthToHeight(r, false, {4, 3}), 410);
  EXPECT_EQ(r, (Rect{10, 20, 410, 320}));
  // 300 × 1 / 2 = 150, so the left edge goes to 410 − 150.
  EXPECT_EQ(FitWidthToHeight(r, true, {1, 2}), 260);
  EXPECT_EQ(r, (Rect{260, 20, 410, 320}));
  FitHeightToWidth(r, false, {3, 1});
  EXPECT_EQ(r, (Rect{260, 20, 410, 70}));
  // Width 150 at 1 : 1 puts the top at 70 − 150 = −80.
  FitHeightToWidth(r, true, {1, 1});
  EXPECT_EQ(r, (Rect{260, -80, 410, 70}));
  // A zero aspect changes nothing.
  const Rect before = r;
  FitHeightToWidth(r, true, {0, 1});
  // With an unusable aspect the returned edge is the one already there.
  EXPECT_EQ(FitWidthToHeight(r, false, {1, 0}), before.right);
  EXPECT_EQ(r, before);
}

}  // namespace
