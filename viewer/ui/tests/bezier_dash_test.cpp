// Bezier helpers and dashed outlines: the ellipse's arcs, splitting, arc-length parameters,
// the dash patterns of the line styles, the dash walker on lines and arcs and the runs.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/ui/bezier.h"
#include "viewer/ui/dash_pattern.h"
#include "viewer/ui/tests/ui_fixture.h"

using plat::ui::Point;
using plat::ui::Rect;

// Four arcs of three points each plus the start make 13, neighbouring arcs sharing their end
// point. The walk begins at the leftmost point and goes over the top first: 30 - 16 = 14 and 50 -
// 27 = 23 give the first two control points.
TEST(UiBezier, EllipseGivesThirteenPointsOfFourArcs) {
  Point p[13];
  EllipseToBezier(Rect{0, 0, 100, 60}, p);
  // KX = 27, KY = 16 (100 x 0.276..., 60 x 0.276... truncated).
  const Point expect[13] = {{0, 30},  {0, 14},  {23, 0},  {50, 0},  {77, 0},  {100, 14}, {100, 30},
                            {100, 46}, {77, 60}, {50, 60}, {23, 60}, {0, 46},  {0, 30}};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(p[i].x, expect[i].x) << i;
    EXPECT_EQ(p[i].y, expect[i].y) << i;
  }
}

TEST(UiBezier, SplitAndHalveAgreeWithTheCurve) {
  CBezierSegment s({0, 0}, {10, 40}, {50, 40}, {60, 0});
  CBezierSegment a, b;
  s.Halve(a, b);
  // SplitAt puts the front part into its argument and keeps the back part in the object, so it
  // works on a copy and s stays whole.
  CBezierSegment rest = s, first;
  rest.SplitAt(first, 0.5);
  EXPECT_DOUBLE_EQ(first.P3.x, a.P3.x);
  EXPECT_DOUBLE_EQ(first.P3.y, 30.0);  // (0 + 120 + 120 + 0) / 8
  // By repeated midpoints the back half has the control points (42.5, 30) and (55, 20).
  EXPECT_DOUBLE_EQ(rest.P1.x, b.P1.x);
  EXPECT_DOUBLE_EQ(rest.P2.y, b.P2.y);
  EXPECT_DOUBLE_EQ(rest.P3.x, 60.0);
  BezierPoint pts[4];
  rest.GetPoints(pts);
  EXPECT_DOUBLE_EQ(pts[0].x, first.P3.x);
}

TEST(UiBezier, ParamAtLengthOnAStraightSegment) {
  // Evenly spaced control points: the parameter is proportional to the length.
  const CBezierSegment s({0, 0}, {10, 0}, {20, 0}, {30, 0});
  // The argument is read and written: the call subtracts the length it used, here all 15 of a
  // segment 30 long.
  std::uint32_t length = 15;
  EXPECT_DOUBLE_EQ(s.ParamAtLength(length), 0.5);
  EXPECT_EQ(length, 0u);
  // A request longer than the segment takes all of it and keeps the rest.
  length = 50;
  EXPECT_DOUBLE_EQ(s.ParamAtLength(length), 1.0);
  EXPECT_EQ(length, 20u);
  // A zero request stays at the start of the segment.
  length = 0;
  EXPECT_DOUBLE_EQ(s.ParamAtLength(length), 0.0);
}

// Entries alternate between dash and gap, in multiples of the width 2: a long dash is 6, a dot 2,
// a gap 2 or 4. Style 0 has a single entry and no gap, which makes it solid. Style 42, beyond the
// listed numbers, gets the pattern of style 10.
TEST(UiDash, PatternsOfTheLineStyles) {
  struct Case {
    int style;
    std::vector<int> pattern;
  };
  const int w = 2;
  const Case cases[] = {{0, {2}},
                        {1, {6, 2}},
                        {2, {2, 2}},
                        {3, {6, 2, 2, 2}},
                        {4, {6, 2, 2, 2, 2, 2}},
                        {5, {6, 2, 2, 2, 2, 2, 2, 2}},
                        {6, {6, 4}},
                        {7, {2, 4}},
                        {8, {6, 4, 2, 4}},
                        {9, {6, 4, 2, 4, 2, 4}},
                        {10, {6, 4, 2, 4, 2, 4, 2, 4}},
                        {11, {2, 2}},
                        {42, {6, 4, 2, 4, 2, 4, 2, 4}}};
  for (const Case& c : cases) {
    int p[8] = {};
    // The return value is the number of entries written, up to 8, so only that part of the array
    // is compared.
    const int n = MakeDashPattern(p, false, w, c.style);
    EXPECT_EQ(std::vector<int>(p, p + n), c.pattern) << c.style;
  }
  int p[8];
  // With the flag set, the same style gives other proportions: 4, 8, 1, 8 in place of 6, 4, 2, 4.
  ASSERT_EQ(MakeDashPattern(p, true, 2, 8), 4);
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{4, 8, 1, 8}));
}

TEST(UiDash, LineWalkEmitsFinishedDashesOnly) {
  CSegmentSink sink;
  CDashWalker walker(sink);
  int p[8];
  walker.SetPattern(p, MakeDashPattern(p, false, 2, 1));  // 6, 2
  walker.MoveTo(0, 0);
  walker.LineTo(20, 0);
  // The dashes run from 0 to 6 and from 8 to 14. A third would start at 16 and end at 22, past the
  // line's end at 20, so it is not emitted, though the position still moves to 20.
  ASSERT_EQ(sink.Segments().size(), 2u);
  EXPECT_DOUBLE_EQ(sink.Segments()[0].from.x, 0);
  EXPECT_DOUBLE_EQ(sink.Segments()[0].to.x, 6);
  EXPECT_DOUBLE_EQ(sink.Segments()[1].from.x, 8);
  EXPECT_DOUBLE_EQ(sink.Segments()[1].to.x, 14);
  EXPECT_DOUBLE_EQ(walker.Position().x, 20);
  // A diagonal moves along both axes.
  CSegmentSink s2;
  CDashWalker diag(s2);
  diag.SetPattern(p, 2);
  diag.MoveTo(0, 0);
  diag.LineTo(8, 4);
  ASSERT_EQ(s2.Segments().size(), 1u);
  // The 6 counts along x, the longer axis here, and y follows in proportion; measured along the
  // line the dash is about 6.7 long.
  EXPECT_DOUBLE_EQ(s2.Segments()[0].to.x, 6);
  EXPECT_DOUBLE_EQ(s2.Segments()[0].to.y, 3);
  // Without a pattern the line is one segment to the truncated end point.
  CSegmentSink s3;
  CDashWalker plain(s3);
  plain.MoveTo(1, 1);
  plain.LineTo(5.7, 9.2);
  ASSERT_EQ(s3.Segments().size(), 1u);
  EXPECT_DOUBLE_EQ(s3.Segments()[0].to.x, 5);
  EXPECT_DOUBLE_EQ(s3.Segments()[0].to.y, 9);
}

// The single-entry pattern has no gaps, so each chord must begin where the one before ended and
// the whole curve forms one run.
TEST(UiDash, SolidArcIsDrawnAsChordsOfTheWidth) {
  CSegmentSink sink;
  CDashWalker walker(sink);
  int p[8];
  walker.SetPattern(p, MakeDashPattern(p, false, 4, 0));  // 4
  walker.MoveTo(0, 0);
  const int pieces = walker.WalkBezier({0, 20}, {20, 40}, {40, 40}, false);
  ASSERT_GT(pieces, 5);
  const auto& segs = sink.Segments();
  ASSERT_EQ(static_cast<int>(segs.size()), pieces);
  // The last chord is left out of the length check, as it takes whatever remains of the curve.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    const double len = std::hypot(segs[i].to.x - segs[i].from.x, segs[i].to.y - segs[i].from.y);
    EXPECT_NEAR(len, 4.0, 0.8) << i;
    EXPECT_TRUE(SamePoint(segs[i].to, segs[i + 1].from));
  }
  EXPECT_TRUE(SamePoint(segs.back().to, BezierPoint{40, 40}));
  // One run of consecutive chords.
  EXPECT_EQ(SplitIntoRuns(segs).size(), 1u);
  CSegmentSink none;
  CDashWalker nowalk(none);
  // Without a pattern a curve gives no pieces at all, unlike LineTo, which then emits the whole
  // line.
  EXPECT_EQ(nowalk.WalkBezier({1, 1}, {2, 2}, {3, 3}, false), 0);
}

TEST(UiDash, SegmentsJoinIntoRuns) {
  const std::vector<DashSegment> segs = {
      {{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{20, 20}, {20, 20}}, {{20, 20}, {25, 20}}};
  const auto runs = SplitIntoRuns(segs);
  // The second run begins where a segment does not start at the previous end: (10, 10) is followed
  // by (20, 20).
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 3u);
  EXPECT_EQ(runs[1].size(), 2u);  // the duplicate point is dropped
  // Only neighbours are compared, within a tolerance: 1.001 merges with 1, while the final (1, 1)
  // stays because (2, 2) lies between.
  EXPECT_EQ(RemoveDuplicatePoints({{1, 1}, {1.001, 1}, {2, 2}, {1, 1}}).size(), 3u);
}

TEST(UiDash, DashedEllipseMatchesItsPixelReference) {
  uitest::Headless();
  uitest::Canvas canvas(64, 44);
  Point pts[13];
  EllipseToBezier(Rect{2, 2, 62, 42}, pts);
  CSegmentSink sink;
  CDashWalker walker(sink);
  int p[8];
  walker.SetPattern(p, MakeDashPattern(p, false, 2, 1));
  walker.MoveTo(pts[0].x, pts[0].y);
  // i takes the values 1, 4, 7 and 10. Each arc starts at the walker's current position, so just
  // its two control points and its end are passed.
  for (int i = 1; i < 13; i += 3)
    walker.WalkBezier({double(pts[i].x), double(pts[i].y)},
                      {double(pts[i + 1].x), double(pts[i + 1].y)},
                      {double(pts[i + 2].x), double(pts[i + 2].y)}, false);
  plat::ui::Pen pen(plat::ui::win::PS_SOLID, 1, plat::ui::win::RGB(0, 0, 0));
  canvas.dc.SelectObject(pen.m_hObject);
  int runs = 0;
  for (const auto& run : SplitIntoRuns(sink.Segments())) {
    std::vector<Point> ip;
    for (const auto& q : run) ip.push_back({int(std::lround(q.x)), int(std::lround(q.y))});
    canvas.dc.Polyline(ip.data(), static_cast<int>(ip.size()));
    ++runs;
  }
  // The outline is about 159 long and dash plus gap take 8, which leaves room for some 19 dashes;
  // the limit is deliberately loose.
  EXPECT_GT(runs, 10);
  uitest::ExpectGolden("dashed_ellipse", canvas.Mask(plat::ui::win::RGB(0, 0, 0)));
  // Puts the pen out of use before its destructor runs, since a pen cannot be deleted while it is
  // selected into a DC.
  canvas.dc.SelectStockObject(plat::ui::win::BLACK_PEN);
}
