/*
 * These tests cover the spline routines with given end slopes, the contour with its closing rules
 * and scan line crossings, and the 3D curve. Points go in by index, and positions, tangents and
 * distances are then read by a parameter that counts knots, so 1.5 lies between points 1 and 2. A
 * closed contour reports one more point than it stores, which is the difference between Count and
 * PointCount.
 */
#include "viewer/model/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

CContourSpline Triangle() {
  CContourSpline c;
  c.InsertPoint(0, {0, 0});
  c.InsertPoint(1, {10, 0});
  c.InsertPoint(2, {0, 10});
  return c;
}

TEST(ModelCubicSpline, RoutinesInterpolateAndRefuseEqualParameters) {
  // y = x³ sampled at 1..4 with the exact end slopes is reproduced between the samples.
  double x[5] = {0, 1, 2, 3, 4}, y[5] = {0, 1, 8, 27, 64}, y2[5];
  // The end slopes come from 3x²: 3 at x = 1 and 48 at x = 4. The checks below are 2.5³ = 15.625
  // and 3 * 2.5² = 18.75.
  CubicSplineRoutines::spline(x, y, 4, 3, 48, y2);
  double v = 0, slope = 0;
  CubicSplineRoutines::splint(x, y, y2, 4, 2.5, &v);
  CubicSplineRoutines::SplineSlope(x, y, y2, 4, 2.5, &slope);
  EXPECT_NEAR(v, 15.625, 1e-9);
  EXPECT_NEAR(slope, 18.75, 1e-9);
  double natural[5];
  CubicSplineRoutines::spline(x, y, 4, 1e30, 1e30, natural);
  EXPECT_EQ(natural[1], 0);
  EXPECT_EQ(natural[4], 0);
}

TEST(ModelContourSpline, ClosingRules) {
  CContourSpline c = Triangle();
  // The result is false here although the contour closes, and false again further down when two
  // points are too few. Count and IsClosed show what happened.
  EXPECT_FALSE(c.SetClosed(true));
  EXPECT_EQ(c.Count(), 4);
  EXPECT_EQ(c.GetPoint(3), S2dPoint(0, 0));
  EXPECT_TRUE(std::isnan(c.GetPoint(4).x));
  EXPECT_EQ(c.GetPoint(4).y, 0);
  // x stays 0 because this contour joins its points with straight lines; a natural cubic through
  // the same four points would give -1.5.
  EXPECT_NEAR(c.PointAt(2.5).x, 0, 1e-12);  // the middle of the closing segment
  EXPECT_NEAR(c.PointAt(2.5).y, 5, 1e-12);
  EXPECT_NEAR(c.PointAt(1).x, 10, 1e-12);

  c.SetPoint(0, {1, 1}, true);
  // The pair is made of the first and the last stored point, 0 and 2. Index 3 is the extra point
  // that closing adds.
  EXPECT_EQ(c.GetPoint(2), S2dPoint(1, 1));  // first and last move together
  // Two points cannot form a closed contour, so the removal also opens it and the extra point goes
  // away.
  EXPECT_EQ(c.RemovePoint(1), 2);
  EXPECT_FALSE(c.IsClosed());
  EXPECT_EQ(c.Count(), 2);
  EXPECT_FALSE(c.SetClosed(true));
  EXPECT_FALSE(c.IsClosed());

  CContourSpline d = Triangle();
  d.SetClosed(true);
  d.RemovePoints({0, 2});
  EXPECT_EQ(d.PointCount(), 1);
  EXPECT_FALSE(d.IsClosed());
  d.InsertPoint(0, {5, 5});
  EXPECT_EQ(d.GetPoint(0), S2dPoint(5, 5));
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_TRUE(d.IsDirty());
}

TEST(ModelContourSpline, ParameterAtDistance) {
  CContourSpline line;
  line.InsertPoint(0, {0, 0});
  line.InsertPoint(1, {10, 0});
  EXPECT_NEAR(line.ParameterAtDistanceChecked(0, 5), 0.5, 0.001);
  EXPECT_TRUE(std::isnan(line.ParameterAtDistanceChecked(-1, 5)));
  EXPECT_TRUE(std::isnan(line.ParameterAtDistanceChecked(2, 5)));
  CContourSpline single;
  single.InsertPoint(0, {3, 3});
  // A single point answers 1, not NaN, so a caller that tests only for NaN does not notice this
  // case.
  EXPECT_EQ(single.ParameterAtDistanceChecked(0, 5), 1);
}

TEST(ModelContourSpline, ScanLineCrossings) {
  CContourSpline square;
  for (const S2dPoint& p : {S2dPoint{10, 10}, S2dPoint{50, 10}, S2dPoint{50, 40}, S2dPoint{10, 40}})
    square.InsertPoint(square.PointCount(), p);
  square.SetClosed(true);
  std::vector<int> xs;
  square.ScanLineCrossings(25, xs);
  // The crossing at 10 lies on the closing side from (10, 40) back to (10, 10).
  EXPECT_EQ(xs, (std::vector<int>{10, 50}));
  std::vector<int> diamond;
  CContourSpline d;
  for (const S2dPoint& p : {S2dPoint{30, 0}, S2dPoint{60, 30}, S2dPoint{30, 60}, S2dPoint{0, 30}})
    d.InsertPoint(d.PointCount(), p);
  // The diamond is never closed by a call, yet 14.5 lies on the side from (0, 30) back to (30, 0),
  // so the method joins the ends itself.
  d.ScanLineCrossings(15.5, diamond);
  EXPECT_EQ(diamond, (std::vector<int>{15, 46}));  // 14.5 and 45.5 rounded away from zero
  std::vector<int> merged{20, 100};
  // Entries already in the vector are kept, and the whole vector comes back sorted.
  d.ScanLineCrossings(15.5, merged);
  EXPECT_EQ(merged, (std::vector<int>{15, 20, 46, 100}));
  std::vector<int> none;
  CContourSpline one;
  one.InsertPoint(0, {1, 1});
  one.ScanLineCrossings(1, none);
  EXPECT_TRUE(none.empty());
}

TEST(ModelSpline3d, CurveAndDistances) {
  C3dSpline s;
  for (int i = 0; i < 4; ++i) s.InsertPoint(i, {i * 10.0, 0, 0});
  EXPECT_NEAR(s.PointAt(1.5).x, 15, 1e-9);
  // The tangent is the change per parameter unit, here 10, and is not scaled to length 1.
  EXPECT_NEAR(s.TangentAt(1.5).x, 10, 1e-9);
  EXPECT_NEAR(s.ParameterAtDistance(1, 5), 1.5, 0.001);
  // A negative distance walks backwards: 5 units are half of a 10-unit segment, so 2 becomes 1.5.
  EXPECT_NEAR(s.ParameterAtDistance(2, -5), 1.5, 0.001);
  EXPECT_EQ(s.ParameterAtDistance(1, 0), 1);
  // The last knot is no valid start, even though a walk back from it would stay on the curve's
  // range.
  EXPECT_TRUE(std::isnan(s.ParameterAtDistance(3, 1)));
  EXPECT_EQ(s.GetPoint(9), S3dPoint());
  s.Translate({0, 1, 2});
  EXPECT_TRUE(s.IsModified());
  EXPECT_NEAR(s.PointAt(0.5).z, 2, 1e-9);
  C3dSpline copy;
  // The copy takes over the translated points but starts with its own modified mark cleared.
  copy.CopyFrom(s);
  EXPECT_FALSE(copy.IsModified());
  EXPECT_NEAR(copy.PointAt(2.5).x, 25, 1e-9);
  s.RemovePoint(0);
  EXPECT_EQ(s.Count(), 3);
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
