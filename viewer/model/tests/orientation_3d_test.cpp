// The 3D frames: identity, inversion, composition, the axis frame and rotations, the
// trackball, the checks' thresholds, planes and slice frames.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/model/orientation_3d.h"

namespace {

// The tolerance is absolute and applies to x, y and z separately. A failure is reported at these
// lines, so look for the calling test to find the values.
void ExpectNear(const Vec3d& a, const Vec3d& b, double tolerance = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A turned and shifted frame, so that a lost translation or a wrong order of steps changes the
// result. The rotation axis {1, 2, 3} is not of unit length, yet the frame's axes must stay so.
C3dOrientation Oblique() {
  C3dOrientation f;
  f.RotateAxes({1, 2, 3}, 0.7);
  f.origin = {10, -4, 33};
  return f;
}

TEST(Orientation3d, IdentityInverseAndComposition) {
  C3dOrientation identity;
  ExpectNear(identity.TransformPoint({3, -5, 7}), {3, -5, 7});
  identity.Invert();
  EXPECT_TRUE(identity == C3dOrientation());

  const C3dOrientation f = Oblique();
  EXPECT_TRUE(f.HasUnitAxes());
  EXPECT_TRUE(f.HasOrthogonalAxes());
  EXPECT_TRUE(f.IsRightHanded());
  C3dOrientation inverse = f;
  inverse.Invert();
  const Vec3d local{1.5, -2, 9};
  ExpectNear(inverse.TransformPoint(f.TransformPoint(local)), local, 1e-12);
  // A frame composed with its inverse must have the identity's axes again, up to rounding.
  const C3dOrientation both = f.Compose(inverse);
  for (int i = 0; i < 3; ++i) ExpectNear(both.Axis(i), C3dOrientation().Axis(i), 1e-12);
  const C3dOrientation other = f.TransformOrientation(inverse);
  EXPECT_TRUE(other == both);
  // Axis indices other than 0 and 1 give axis2.
  EXPECT_EQ(&f.Axis(2), &f.axis2);
  // Comparing addresses shows that Axis returns the member itself and not a copy, also for indices
  // out of range.
  EXPECT_EQ(&f.Axis(7), &f.axis2);
  EXPECT_EQ(&f.Axis(-1), &f.axis2);
}

TEST(Orientation3d, AxisFrameRotationsAndTrackball) {
  C3dBasicOrientation frame;
  // The direction is brought to unit length and becomes axis0. The other two follow so that the
  // frame is right-handed: z cross x is y.
  MakeAxisFrame({0, 0, 2}, frame);
  ExpectNear(frame.axis0, {0, 0, 1});
  ExpectNear(frame.axis1, {1, 0, 0});
  ExpectNear(frame.axis2, {0, 1, 0});

  Vec3d v{1, 0, 0};
  RotateVectorAboutAxis(v, {0, 0, 1}, M_PI / 2);
  ExpectNear(v, {0, 1, 0}, 1e-12);

  C3dBasicOrientation ball;
  Vec3d axis{9, 9, 9};
  double angle = 9;
  // A drag of zero length leaves the frame and both outputs alone, so the nines must survive.
  ball.RotateByDrag(0, 0, 100, &axis, &angle);
  EXPECT_TRUE(ball == C3dBasicOrientation());
  EXPECT_EQ(axis, Vec3d(9, 9, 9));
  EXPECT_EQ(angle, 9);
  // The axis is perpendicular to the drag, and the angle is asin(10 / 100), about 0.1002 radians.
  ball.RotateByDrag(0, 10, 100, &axis, &angle);
  ExpectNear(axis, {1, 0, 0});
  EXPECT_DOUBLE_EQ(angle, std::asin(0.1));
  // A rotation about x: axis1 turns towards -z or +z by the angle, axis0 stays.
  ExpectNear(ball.axis0, {1, 0, 0}, 1e-12);
  EXPECT_NEAR(std::fabs(ball.axis1.z), std::sin(std::asin(0.1)), 1e-12);
  EXPECT_TRUE(ball.HasUnitAxes());
  EXPECT_TRUE(ball.HasOrthogonalAxes());
}

TEST(Orientation3d, CheckThresholds) {
  C3dBasicOrientation f;
  // The dot product of axis0 and axis1 is 0.0001 here, which still passes, and 0.0002 below, which
  // does not.
  f.axis1 = {0.0001, 1, 0};
  EXPECT_TRUE(f.HasOrthogonalAxes());
  f.axis1 = {0.0002, 1, 0};
  EXPECT_FALSE(f.HasOrthogonalAxes());
  C3dBasicOrientation g;
  // The limit for the length lies between 0.000004 and 0.00001 above 1.
  g.axis0 = {1.000004, 0, 0};
  EXPECT_TRUE(g.HasUnitAxes());
  g.axis0 = {1.00001, 0, 0};
  EXPECT_FALSE(g.HasUnitAxes());
  C3dBasicOrientation flat;
  // A zero axis2 makes the triple product 0, which counts as right-handed. With -z it is -1 and
  // fails.
  flat.axis2 = {0, 0, 0};
  EXPECT_TRUE(flat.IsRightHanded());
  flat.axis2 = {0, 0, -1};
  EXPECT_FALSE(flat.IsRightHanded());
}

TEST(Orientation3d, PlanesLinesAndSliceFrames) {
  C3dOrientation f;
  f.origin = {0, 0, -10};
  // The local plane z = 5 lies at world z = -5: stored with the opposite normal.
  const Plane3d world = f.TransformPlane(Plane3d({0, 0, 5}, {0, 0, 1}));
  ExpectNear(world.normal, {0, 0, -1});
  // d is the normal times a point of the plane: (0, 0, -1) times (0, 0, -5) is 5. With the normal
  // left at +z it would be -5.
  EXPECT_DOUBLE_EQ(world.d, 5);
  const C3dOrientation o = Oblique();
  const CLine3 line = o.TransformLine(CLine3({1, 1, 0}, {1, 1, 1}));
  const Vec3d p = o.TransformPoint({1, 1, 0.25});
  // The transformed line passes through the transformed point.
  const Vec3d rel = Difference3(Vec3d(line.FootDirection().x * line.Distance(),
                                      line.FootDirection().y * line.Distance(),
                                      line.FootDirection().z * line.Distance()),
                                p);
  // The foot direction times the distance is a point of the line. Its offset from p must be
  // parallel to the line, so the cross product vanishes.
  EXPECT_NEAR(Length3(Cross3(rel, line.Direction())), 0, 1e-9);
  EXPECT_NEAR(o.GetPlane().SignedDistance(o.origin), 0, 1e-9);

  C3dSliceOrientation s;
  s.axis0 = {2, 0, 0};
  s.axis1 = {0, 3, 0};
  s.origin = {5, 6, 7};
  s.spacing = 0.5;
  // Must run before the mappings below: with axis0 still of length 2, pixel 1 at spacing 0.5 would
  // land at x = 6 and not 5.5.
  s.Finalize();
  ExpectNear(s.axis0, {1, 0, 0});
  ExpectNear(s.axis1, {0, 1, 0});
  ExpectNear(s.axis2, {0, 0, 1});
  ExpectNear(s.PixelToWorld(0, 0), s.origin);
  ExpectNear(s.PixelToWorld(1, 0), {5.5, 6, 7});
  // The result is in world units from the origin, not in pixels: 6 - 5 is 1 and is not divided by
  // the spacing of 0.5.
  ExpectNear(s.WorldToSlice({6, 8, 4}), {1, 2, -3});
}

}  // namespace
