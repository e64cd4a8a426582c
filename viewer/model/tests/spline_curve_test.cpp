/*
 * These tests check the cubic spline routines on raw arrays first, then the curve classes built
 * over a point list. The raw routines count from 1, so element 0 of each array is padding, and
 * spline must fill the second derivatives before splint or SplineSlope reads them. In the classes
 * an edit marks the curve dirty, and evaluating it or recomputing it brings the tables up to date
 * and clears the mark.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "viewer/model/numeric_vectors.h"
#include "viewer/model/spline.h"

namespace {

using CubicSplineRoutines::spline;
using CubicSplineRoutines::SplineSlope;
using CubicSplineRoutines::splint;

TEST(ModelSplineRoutines, NaturalParabolaThroughThreeKnots) {
  const double x[4] = {0, 1, 2, 3}, y[4] = {0, 1, 4, 9};
  double y2[4] = {};
  // An end slope of 1e30 asks for a natural end, where the second derivative is zero. The one
  // inner equation is then (3 - 1) / 3 * y2[2] = 5 - 3, which gives 3.
  spline(x, y, 3, 1e30, 1e30, y2);
  EXPECT_EQ(y2[1], 0);
  EXPECT_DOUBLE_EQ(y2[2], 3);
  EXPECT_EQ(y2[3], 0);
  double v = 0, slope = 0;
  // Halfway between 4 and 9 the straight line gives 6.5, and the cubic term adds (0.125 - 0.5) * 3
  // / 6 = -0.1875, which makes 6.3125.
  splint(x, y, y2, 3, 2.5, &v);
  EXPECT_DOUBLE_EQ(v, 6.3125);
  SplineSlope(x, y, y2, 3, 2, &slope);
  EXPECT_DOUBLE_EQ(slope, 4);
  for (int k = 1; k <= 3; ++k) {
    splint(x, y, y2, 3, x[k], &v);
    EXPECT_DOUBLE_EQ(v, y[k]) << k;
  }
  // Outside the knots the end pieces go on.
  splint(x, y, y2, 3, 4, &v);
  EXPECT_TRUE(std::isfinite(v));
}

TEST(ModelSplineRoutines, EqualAbscissaeAndVectorFailuresCarryTheirTexts) {
  // The last two abscissae are equal: a point beyond them falls in their bracket.
  const double x[4] = {0, 0, 1, 1}, y[4] = {0, 0, 1, 4}, y2[4] = {};
  double v = 0;
  try {
    splint(x, y, y2, 3, 3, &v);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Numerical Recipes run-time error: Bad xa input to routine splint");
  }
  EXPECT_THROW(SplineSlope(x, y, y2, 3, 3, &v), std::runtime_error);
  try {
    // The bounds are inclusive, so 1 to -5 asks for -5 elements and the allocation is refused with
    // its own text.
    NrVector(1, -5);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Numerical Recipes run-time error: allocation failure in vector()");
  }
  // The returned pointer is indexed from 1 to 3, and the same bounds must go back to NrFreeVector.
  double* u = NrVector(1, 3);
  u[1] = u[3] = 2;
  NrFreeVector(u, 1, 3);
}

// The points lie on a straight line at equal steps, so the curve at parameter t is exactly (10t,
// 5t), for example (15, 7.5) at 1.5.
CSpline Line(int n) {
  CSpline s;
  for (int i = 0; i < n; ++i) s.AddPoint({i * 10.0, i * 5.0});
  return s;
}

TEST(ModelSplineCurve, PointListOperations) {
  CSpline s;
  EXPECT_FALSE(s.IsDirty());
  s.InsertPoint(0, {1, 1});
  s.InsertPoint(1, {2, 2});  // the count appends
  s.InsertPoint(3, {9, 9});  // beyond the count: nothing
  EXPECT_EQ(s.GetCount(), 2);
  EXPECT_TRUE(s.IsDirty());
  // An index out of range gives a point with x NaN and y 0, so callers have to test x.
  EXPECT_TRUE(std::isnan(s.GetPoint(2).x));
  EXPECT_EQ(s.GetPoint(2).y, 0);
  s.SetPoint(1, {3, 3});
  // Setting a point at the count does not append; the AddPoint below still lands at index 2.
  s.SetPoint(2, {8, 8});
  EXPECT_EQ(s.GetPoint(1), S2dPoint(3, 3));
  s.AddPoint(s.GetPoint(0));
  EXPECT_EQ(s.GetPoint(2), S2dPoint(1, 1));
  // The result is the number of points left, unchanged when the index is out of range.
  EXPECT_EQ(s.RemovePoint(0), 2);
  EXPECT_EQ(s.RemovePoint(5), 2);

  CSpline r = Line(6);
  r.RemovePoints({});
  EXPECT_EQ(r.GetCount(), 6);
  // The indexes refer to the list before the removal: taking 0, 2, 3 and 5 out of six leaves the
  // old points 1 and 4.
  r.RemovePoints({0, 2, 3, 5});
  ASSERT_EQ(r.GetCount(), 2);
  EXPECT_EQ(r.GetPoint(0), S2dPoint(10, 5));
  EXPECT_EQ(r.GetPoint(1), S2dPoint(40, 20));
}

TEST(ModelSplineCurve, CopiesKeepTablesAssignmentOnlyWhenClean) {
  CSpline s = Line(4);
  // Evaluating recomputes the tables first, which is why the curve is clean afterwards.
  const S2dPoint mid = s.Evaluate(1.5);
  EXPECT_FALSE(s.IsDirty());
  EXPECT_NEAR(mid.x, 15, 1e-12);
  EXPECT_NEAR(mid.y, 7.5, 1e-12);

  const CSpline copy(s);
  EXPECT_FALSE(copy.IsDirty());
  CSpline assigned;
  assigned = s;
  EXPECT_FALSE(assigned.IsDirty());
  EXPECT_NEAR(assigned.Evaluate(2.5).x, 25, 1e-12);

  s.SetPoint(3, {30, 100});
  CSpline dirty;
  // Assigning from a dirty curve leaves the target dirty too, so stale tables are not taken for
  // valid ones.
  dirty = s;
  EXPECT_TRUE(dirty.IsDirty());
  EXPECT_NEAR(dirty.Evaluate(3).y, 100, 1e-12);  // recomputed from the copied points

  s.Clear();
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_TRUE(std::isnan(s.Evaluate(0).x));
}

TEST(ModelSplineCurve, ParameterAtDistance) {
  CSpline one;
  one.AddPoint({3, 4});
  one.Recompute();
  EXPECT_TRUE(std::isnan(one.ParameterAtDistance(0, 1)));  // 0 >= count - 1
  EXPECT_EQ(one.Evaluate(0), S2dPoint(3, 4));

  CSpline line = Line(3);  // a straight line of 11.18 per parameter unit
  const double step = std::hypot(10, 5);
  // Half a step of length from parameter 0.5 is half a parameter unit, so the walk ends at 1.0.
  const double t = line.ParameterAtDistance(0.5, step / 2);
  EXPECT_NEAR(t, 1.0, 0.001 / step * 2);
  EXPECT_TRUE(std::isnan(line.ParameterAtDistance(-0.1, 1)));
  // The start must lie from 0 up to, but not including, count - 1, which is 2 here.
  EXPECT_TRUE(std::isnan(line.ParameterAtDistance(2, 1)));
  // Beyond the last knot the walk extrapolates.
  EXPECT_NEAR(line.ParameterAtDistance(1, step * 1.5), 2.5, 0.001);

  // Bounded: distances that are not finite, and a curve that never moves.
  for (double d : {std::nan(""), HUGE_VAL}) EXPECT_TRUE(std::isnan(line.ParameterAtDistance(0, d)));
  CSpline still;
  for (int i = 0; i < 3; ++i) still.AddPoint({5, 5});
  // With all points equal the walk gains no length, so it has to give up with NaN rather than run
  // on.
  EXPECT_TRUE(std::isnan(still.ParameterAtDistance(0, 1)));
}

TEST(ModelContourSpline, SharesTheCurveTables) {
  CContourSpline c;
  for (int i = 0; i < 4; ++i) c.InsertPoint(i, {i * 10.0, i * 5.0});
  EXPECT_TRUE(c.IsDirty());
  c.RecomputeIfDirty();
  EXPECT_FALSE(c.IsDirty());
  // The contour and its base part work on one point list and one dirty flag, so an edit through
  // either shows in both.
  CSpline& base = c;
  EXPECT_NEAR(base.Evaluate(1.5).x, 15, 1e-12);
  base.SetPoint(0, {-10, 0});  // the base's point without the closing rule
  EXPECT_TRUE(c.IsDirty());
  EXPECT_EQ(c.GetPoint(0), S2dPoint(-10, 0));
  const CContourSpline copy(c);
  EXPECT_EQ(copy.GetPoint(0), S2dPoint(-10, 0));
  EXPECT_TRUE(std::isnan(c.ParameterAtDistance(0, std::nan(""))));
}

}  // namespace
