/*
 * Checks the 3D and 2D geometry helpers against numbers worked out by hand: vectors, planes,
 * lines, segments, rectangle clipping and the naming of plane orientations. Where no answer
 * exists, as for parallel lines, the helpers return a marker of huge coordinates instead of an
 * error, so callers must test for it before they calculate on. Planes and 2D lines are kept
 * normalised with a distance from the origin that is not negative, which explains the flipped
 * normals in several cases. The last test changes the shared language engine and puts it back.
 */
#include "viewer/model/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"

using plat::ui::Point;

namespace {

// Compares with an absolute tolerance of 1e-9, as normalised results are rarely exact.
void ExpectNear3(const S3dPoint& p, double x, double y, double z) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
  EXPECT_NEAR(p.z, z, 1e-9);
}

TEST(ModelGeometry3d, VectorsAndTolerances) {
  S3dPoint v(3, 0, 4);
  EXPECT_DOUBLE_EQ(Length3(v), 5);
  EXPECT_TRUE(Normalize3(v));
  ExpectNear3(v, 0.6, 0, 0.8);
  EXPECT_TRUE(IsUnitLength(v));
  S3dPoint zero;
  // A zero vector has no direction: the call reports false and leaves it as it was, with no
  // division by zero.
  EXPECT_FALSE(Normalize3(zero));
  EXPECT_EQ(zero, S3dPoint());
  // A length off by 0.0001 is already too far.
  EXPECT_FALSE(IsUnitLength({1.0001, 0, 0}));

  ExpectNear3(Cross3({1, 0, 0}, {0, 1, 0}), 0, 0, 1);
  S3dPoint out;
  Cross3({0, 1, 0}, {1, 0, 0}, out);
  ExpectNear3(out, 0, 0, -1);
  // Second minus first: (4-1, 6-2, 8-3).
  ExpectNear3(Difference3({1, 2, 3}, {4, 6, 8}), 3, 4, 5);
  EXPECT_DOUBLE_EQ(Distance3({1, 2, 3}, {4, 6, 3}), 5);
  EXPECT_TRUE(IsNonNegativeTripleProduct({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  // Swapping two axes makes the system left-handed, and the product -1.
  EXPECT_FALSE(IsNonNegativeTripleProduct({0, 1, 0}, {1, 0, 0}, {0, 0, 1}));

  // With a zero vector the 3D angle is 0, whereas the 2D version below gives pi.
  EXPECT_DOUBLE_EQ(AngleBetween3({0, 0, 0}, {1, 0, 0}), 0);
  EXPECT_NEAR(AngleBetween3({1, 0, 0}, {-2, 0, 0}), std::numbers::pi, 1e-12);
  EXPECT_NEAR(AngleBetween3({1, 0, 0}, {1, 1, 0}), std::numbers::pi / 4, 1e-12);

  EXPECT_TRUE(IsUndefinedPoint3(kUndefinedPoint3));
  // The largest finite double. The undefined point therefore passes IsFinitePoint3, and a check
  // for finite values does not replace IsUndefinedPoint3.
  EXPECT_EQ(kUndefinedPoint3.x, 1.7976931348623157e308);
  // All three coordinates must hold the marker.
  EXPECT_FALSE(IsUndefinedPoint3({kUndefinedCoordinate3, kUndefinedCoordinate3, 0}));
  EXPECT_TRUE(IsFinitePoint3(kUndefinedPoint3));
  EXPECT_FALSE(IsFinitePoint3({0, INFINITY, 0}));
  EXPECT_FALSE(IsFinitePoint3({NAN, 0, 0}));

  // Takes away the part along the normal, whose length of 5 does not matter. A zero normal, as in
  // the next call, leaves the point unchanged.
  ExpectNear3(ProjectOntoPlaneThroughOrigin({1, 2, 3}, S3dPoint(0, 0, 5)), 1, 2, 0);
  ExpectNear3(ProjectOntoPlaneThroughOrigin({1, 2, 3}, S3dPoint()), 1, 2, 3);
  ExpectNear3(ProjectOntoPlaneThroughOrigin({1, 2, 3}, S3dPlane({0, 0, 7}, {1, 0, 0})), 0, 2, 3);

  ExpectNear3(AxisOfPlaneOrientation(PLANE_CORONAL), 0, 1, 0);
  ExpectNear3(AxisOfPlaneOrientation(PLANE_SAGITTAL), 1, 0, 0);
  ExpectNear3(AxisOfPlaneOrientation(PLANE_AXIAL), 0, 0, 1);
  // An oblique plane has no fixed axis and gets the zero vector.
  ExpectNear3(AxisOfPlaneOrientation(PLANE_OBLIQUE), 0, 0, 0);
}

TEST(ModelGeometry3d, PlanesAreNormalisedWithNonNegativeDistance) {
  const S3dPlane below({0, 0, -5}, S3dPoint(0, 0, 1));
  // With the normal (0, 0, 1) the distance would be -5, so both signs are turned: normal (0, 0,
  // -1), distance 5. Points further from the origin than the plane then have a positive distance:
  // z = -7 gives 7 - 5 = 2.
  ExpectNear3(below.normal, 0, 0, -1);
  EXPECT_DOUBLE_EQ(below.d, 5);
  EXPECT_DOUBLE_EQ(below.SignedDistance({0, 0, -7}), 2);

  // A point and two directions: (2, 0, 0) x (0, 3, 0) is (0, 0, 6), normalised to the z axis.
  const S3dPlane spanned({0, 0, 3}, {2, 0, 0}, {0, 3, 0});
  ExpectNear3(spanned.normal, 0, 0, 1);
  EXPECT_DOUBLE_EQ(spanned.d, 3);

  const S3dPlane def;
  ExpectNear3(def.normal, 0, 0, 1);
  EXPECT_EQ(def.d, 0);

  const S3dPlane tilted({0, 0, 4}, S3dPoint(1, 0, 1));
  // The plane is x + z = 4, so at x = 2 the height is 2 whatever y is.
  EXPECT_NEAR(tilted.ZAt(2, 7), 2, 1e-12);
  // A plane parallel to the z axis has no single height, so the marker value comes back.
  EXPECT_EQ(S3dPlane({0, 0, 0}, S3dPoint(1, 0, 0)).ZAt(1, 1), 1.7976931348623157e308);
  EXPECT_NEAR(SignedDistance({1, 1, 1}, 0, 0, 1, 0.5), 0.5, 1e-12);

  // Normal and distance are both divided by the length 2: -2z = 4 becomes -z = 2.
  const S3dPlane scaled = S3dPlane::FromNormalAndDistance({0, 0, -2}, 4);
  ExpectNear3(scaled.normal, 0, 0, -1);  // the plane z = -2
  EXPECT_DOUBLE_EQ(scaled.d, 2);
  // 2z = -4 is the same plane; here the signs must be turned as well as the length divided out.
  const S3dPlane flipped = S3dPlane::FromNormalAndDistance({0, 0, 2}, -4);
  ExpectNear3(flipped.normal, 0, 0, -1);
  EXPECT_DOUBLE_EQ(flipped.d, 2);
}

TEST(ModelGeometry3d, PlaneIntersections) {
  const S3dPlane x({1, 0, 0}, S3dPoint(1, 0, 0));
  const S3dPlane y({0, 2, 0}, S3dPoint(0, 1, 0));
  const S3dPlane z({0, 0, 3}, S3dPoint(0, 0, 1));
  ExpectNear3(IntersectPlanes(x, y, z), 1, 2, 3);

  // Normals in one plane: no single common point.
  const S3dPlane diagonal({0, 0, 0}, S3dPoint(1, 1, 0));
  // The normal (1, 1, 0) is the sum of the other two.
  EXPECT_TRUE(IsUndefinedPoint3(IntersectPlanes(x, y, diagonal)));

  // A line through the origin gives the undefined point, as does a parallel line.
  EXPECT_TRUE(IsUndefinedPoint3(IntersectLine(z, CLine3({0, 0, 0}, {0, 0, 1}))));
  EXPECT_TRUE(IsUndefinedPoint3(IntersectLine(z, CLine3({1, 0, 5}, {2, 0, 5}))));
  ExpectNear3(IntersectLine(z, CLine3({1, 1, 5}, {1, 1, 9})), 1, 1, 3);
  // The line is (1, 2, 0) + t(1, 1, 1), which reaches z = -2 at t = -2.
  ExpectNear3(IntersectLine(S3dPlane({0, 0, -2}, S3dPoint(0, 0, 1)), CLine3({1, 2, 0}, {2, 3, 1})),
              -1, 0, -2);
}

TEST(ModelGeometry3d, Lines) {
  const CLine3 vertical({1, 1, 5}, {1, 1, 9});
  ExpectNear3(vertical.Direction(), 0, 0, 1);
  // The point of the line nearest to the origin is (1, 1, 0). Distance is its length, and
  // FootDirection the unit vector towards it.
  EXPECT_NEAR(vertical.Distance(), std::sqrt(2.0), 1e-12);
  ExpectNear3(vertical.FootDirection(), std::sqrt(0.5), std::sqrt(0.5), 0);
  S3dPoint p;
  ASSERT_TRUE(vertical.PointAtZ(7, p));
  ExpectNear3(p, 1, 1, 7);
  // The whole line lies at z = 1, so there is no single point to return even for that height.
  EXPECT_FALSE(CLine3({0, 0, 1}, {5, 0, 1}).PointAtZ(1, p));

  const CLine3 throughOrigin({0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(throughOrigin.Distance(), 0);
  // With the foot in the origin itself there is no direction to give.
  ExpectNear3(throughOrigin.FootDirection(), 0, 0, 0);

  // The planes x = 2 and y = 3 meet in the vertical line through (2, 3).
  const CLine3 meet(S3dPlane({2, 0, 0}, S3dPoint(1, 0, 0)), S3dPlane({0, 3, 0}, S3dPoint(0, 1, 0)));
  // The direction is the cross product of the two normals, x by y, hence upwards.
  ExpectNear3(meet.Direction(), 0, 0, 1);
  ASSERT_TRUE(meet.PointAtZ(-4, p));
  ExpectNear3(p, 2, 3, -4);
}

TEST(ModelGeometry2d, PointsAndAngles) {
  // Closer than 0.01: 0.007² + 0.005² < 0.0001; (0.009, 0.005) is 0.0103 away.
  EXPECT_TRUE(IsSamePoint2(0, 0, 0.007, 0.005));
  EXPECT_FALSE(IsSamePoint2(0, 0, 0.009, 0.005));
  // Just outside the limit, since the distance is about 0.01005.
  EXPECT_FALSE(IsSamePoint2(0, 0, 0.01, 0.001));
  EXPECT_FALSE(IsDifferentPoint2(0, 0, 0.007, 0.005));
  EXPECT_TRUE(IsDifferentPoint2(0, 0, 0.01, 0.001));
  EXPECT_DOUBLE_EQ(Dot2({1, 2}, {3, 4}), 11);
  EXPECT_EQ(Difference2({1, 2}, {4, 6}), S2dPoint(3, 4));
  EXPECT_EQ(Sum2({1, 2}, {4, 6}), S2dPoint(5, 8));
  EXPECT_EQ(Sum2({1, 2}, 1, 1), S2dPoint(2, 3));
  EXPECT_EQ(Divide2({4, 6}, 2), S2dPoint(2, 3));
  // The 2D angle with a zero vector is pi.
  EXPECT_DOUBLE_EQ(AngleBetween2({0, 0}, {1, 0}), std::numbers::pi);
  EXPECT_NEAR(AngleBetween2({2, 0}, {0, 3}), std::numbers::pi / 2, 1e-12);
  // The corners may be given in any order, and points on the border count as inside.
  EXPECT_TRUE(IsPointInRectangle(10, 0, Point{10, 10}, Point{0, 0}));
  EXPECT_TRUE(IsPointInRectangle(5, 5, Point{0, 10}, Point{10, 0}));
  EXPECT_FALSE(IsPointInRectangle(10.01, 5, Point{0, 0}, Point{10, 10}));
}

TEST(ModelGeometry2d, Lines) {
  const S2dLine horizontal({0, 2}, {5, 2});
  // Direction (-1, 0), normal (0, 1), c = 2.
  EXPECT_NEAR(horizontal.c, 2, 1e-12);
  EXPECT_NEAR(horizontal.SignedDistance2({7, 5}), 3, 1e-12);
  // Fails only for NaN, the one value that is not equal to itself.
  EXPECT_EQ(horizontal.YAtX(3), horizontal.YAtX(3));
  EXPECT_NEAR(horizontal.YAtX(3), 2, 1e-12);
  // Every x lies on this line at y = 2, so no single one can be returned.
  EXPECT_EQ(horizontal.XAtY(2), 1.7976931348623157e308);

  const S2dLine negated({0, -2}, {5, -2});
  // The normal is turned to (0, -1) to keep c from becoming negative. The origin then lies at 0 -
  // 2 = -2.
  EXPECT_GE(negated.c, 0);
  EXPECT_NEAR(negated.c, 2, 1e-12);
  EXPECT_NEAR(negated.SignedDistance2({0, 0}), -2, 1e-12);

  const S2dLine same({1, 1}, {1, 1});
  // Two equal points give no direction; the line stays all zero.
  EXPECT_EQ(same.direction, S2dPoint(0, 0));
  EXPECT_EQ(same.c, 0);

  const S2dLine diagonal({1, 0}, std::numbers::pi / 4);
  // Through (1, 0) at 45 degrees the line is y = x - 1.
  EXPECT_NEAR(diagonal.YAtX(3), 2, 1e-12);
  EXPECT_NEAR(diagonal.XAtY(2), 3, 1e-12);
  // The sign depends on which way the normal points, so only the size is compared.
  EXPECT_NEAR(std::fabs(diagonal.NormalizedSignedDistance2({0, 1})), std::sqrt(2.0), 1e-12);
  const S2dLine vertical({4, 0}, {4, 9});
  EXPECT_EQ(vertical.YAtX(4), 1.7976931348623157e308);
  EXPECT_NEAR(vertical.XAtY(9), 4, 1e-12);
}

TEST(ModelGeometry2d, Intersections) {
  EXPECT_EQ(SegmentIntersection2({0, 0}, {10, 10}, {0, 10}, {10, 0}), S2dPoint(5, 5));
  // The lines through these points meet at (2, 2), which is beyond the end of the first segment.
  // LineIntersection2 accepts that same point further down.
  EXPECT_TRUE(IsUndefinedPoint2(SegmentIntersection2({0, 0}, {1, 1}, {2, 2}, {3, 0})));
  EXPECT_EQ(SegmentIntersection2({0, 0}, {3, 3}, {0, 3}, {3, 0}), S2dPoint(1, 1));  // 1.5 cut
  // Together with the case above this shows the cut going towards zero: 1.5 becomes 1 and -1.5
  // becomes -1. The line version keeps the fraction.
  EXPECT_EQ(SegmentIntersection2({0, 0}, {-3, -3}, {0, -3}, {-3, 0}), S2dPoint(-1, -1));
  // Meeting in an end point counts as crossing.
  EXPECT_EQ(SegmentIntersection2({0, 0}, {10, 0}, {10, -5}, {10, 5}), S2dPoint(10, 0));
  EXPECT_EQ(LineIntersection2({0, 0}, {1, 1}, {2, 2}, {3, 0}), S2dPoint(2, 2));
  EXPECT_EQ(LineIntersection2({0, 0}, {3, 3}, {0, 3}, {3, 0}), S2dPoint(1.5, 1.5));
  EXPECT_TRUE(IsUndefinedPoint2(LineIntersection2({0, 0}, {1, 0}, {0, 1}, {1, 1})));
  // An undefined input gives an undefined result, so results can be passed on from call to call.
  EXPECT_TRUE(IsUndefinedPoint2(LineIntersection2(kUndefinedPoint2, {1, 0}, {0, 1}, {1, 3})));

  // Lines along x and y moved outwards by 1 meet at (1, -1).
  EXPECT_EQ(OffsetLinesCorner({1, 0}, 1, {0, 1}, -1), S2dPoint(-1, -1));
  EXPECT_EQ(OffsetLinesCorner({1, 0}, 0, {0, 1}, 0), S2dPoint(0, 0));

  const Point c1{0, 0}, c2{10, 10};
  EXPECT_TRUE(SegmentCrossesRectangle({5, 5}, {20, 20}, c1, c2));
  // Both ends are outside, but the segment passes through.
  EXPECT_TRUE(SegmentCrossesRectangle({-5, 5}, {20, 5}, c1, c2));
  // x stays below 0 all the way, so the segment passes on the left.
  EXPECT_FALSE(SegmentCrossesRectangle({-5, -5}, {-1, 20}, c1, c2));
}

TEST(ModelGeometry2d, RectangleBordersAndClipping) {
  const Point c1{0, 0}, c2{100, 50};
  // Rightwards from the centre: the top and left edges are not met, the right edge is.
  EXPECT_EQ(ExtendToRectangleBorder({50, 25}, {60, 25}, c1, c2), S2dPoint(100, 25));
  EXPECT_EQ(ExtendToRectangleBorder({50, 25}, {50, 20}, c1, c2), S2dPoint(50, 0));
  EXPECT_EQ(ExtendToRectangleBorder({50, 25}, {50, 30}, c1, c2), S2dPoint(50, 50));
  // A second point already beyond the border is kept and not pulled back to 100.
  EXPECT_EQ(ExtendToRectangleBorder({50, 25}, {200, 25}, c1, c2), S2dPoint(200, 25));
  // Two equal points give no direction to extend in.
  EXPECT_EQ(ExtendToRectangleBorder({50, 25}, {50, 25}, c1, c2), S2dPoint(50, 25));

  S2dPoint a{-50, 25}, b{150, 25};
  // Works on its arguments in place. Here both ends are outside and both are moved; ends that are
  // inside stay.
  ClipSegmentToRectangle(a, b, c1, c2);
  EXPECT_EQ(a, S2dPoint(0, 25));
  EXPECT_EQ(b, S2dPoint(100, 25));
  a = {10, 10};
  b = {20, 20};
  ClipSegmentToRectangle(a, b, c1, c2);
  EXPECT_EQ(a, S2dPoint(10, 10));
  EXPECT_EQ(b, S2dPoint(20, 20));
  a = {50, -20};
  b = {50, 80};
  ClipSegmentToRectangle(a, b, c1, c2);
  EXPECT_EQ(a, S2dPoint(50, 0));
  EXPECT_EQ(b, S2dPoint(50, 50));

  Point ia{-10, -10}, ib{60, 60};
  ClipSegmentToRectangle(ia, ib, c1, c2);
  EXPECT_EQ(ia, (Point{0, 0}));
  // Along y = x the lower border at 50 is reached long before the right one at 100.
  EXPECT_EQ(ib, (Point{50, 50}));
}

TEST(ModelGeometry2d, SegmentsAndDistances) {
  // The foot is kept off the ends: on this segment of length 100 it stops at 5 and 95, not at 0
  // and 100.
  EXPECT_EQ(NearestPointOnSegmentClamped({0, 0}, {100, 0}, {-40, 30}), (Point{5, 0}));
  EXPECT_EQ(NearestPointOnSegmentClamped({0, 0}, {100, 0}, {50, 7}), (Point{50, 0}));
  EXPECT_EQ(NearestPointOnSegmentClamped({0, 0}, {100, 0}, {140, 7}), (Point{95, 0}));
  EXPECT_EQ(NearestPointOnSegmentClamped({0, 0}, {0, 100}, {3, 40}), (Point{0, 40}));
  EXPECT_EQ(NearestPointOnSegmentClamped({7, 7}, {7, 7}, {3, 40}), (Point{7, 7}));

  EXPECT_TRUE(IsPointNearSegment({0, 0}, {10, 0}, {5, 1}, 2));
  // A distance equal to the tolerance is no longer near.
  EXPECT_FALSE(IsPointNearSegment({0, 0}, {10, 0}, {5, 2}, 2));
  EXPECT_FALSE(IsPointNearSegment({0, 0}, {10, 0}, {10, 0.5}, 2));  // not strictly inside
  EXPECT_TRUE(IsPointNearSegment({3, 3}, {3, 3}, {3.001, 3}, 0));
  // For a segment without length only a practically equal point is near. The tolerance plays no
  // part: 0.5 away fails with 5, while 0.001 away passes with 0.
  EXPECT_FALSE(IsPointNearSegment({3, 3}, {3, 3}, {3.5, 3}, 5));

  // The last two arguments scale x and y. A vertical line is 5 away in x, times 0.5; the
  // horizontal one in the next call is 3 away in y, times 2.
  EXPECT_DOUBLE_EQ(PhysicalDistanceToLine({2, 0}, {2, 10}, {7, 3}, 0.5, 2), 2.5);
  EXPECT_DOUBLE_EQ(PhysicalDistanceToLine({0, 4}, {10, 4}, {7, 1}, 0.5, 2), 6);
  // The line y = x: the foot of (4, 0) is (2, 2); scaled by (1, 3): sqrt(4 + 36).
  EXPECT_NEAR(PhysicalDistanceToLine({0, 0}, {10, 10}, {4, 0}, 1, 3), std::sqrt(40.0), 1e-12);

  EXPECT_EQ(RoundHalfAway(2.5), 3);
  // Halves go away from zero on both sides, so -2.5 becomes -3 and not -2.
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(-2.4), -2);
}

TEST(ModelPlaneOrientation, NamesAndNormals) {
  // The component of largest size decides, whatever its sign. A zero normal falls to axial.
  EXPECT_EQ(PlaneOrientationOfNormal({0.1, 0.1, 1}), PLANE_AXIAL);
  EXPECT_EQ(PlaneOrientationOfNormal({1, 0.2, 0.5}), PLANE_SAGITTAL);
  EXPECT_EQ(PlaneOrientationOfNormal({0.2, 1, -0.5}), PLANE_CORONAL);
  EXPECT_EQ(PlaneOrientationOfNormal({0, 0, 0}), PLANE_AXIAL);
  EXPECT_EQ(PlaneOrientationOfNormal({0, 0, -1}), PLANE_AXIAL);

  const struct {
    int code;
    const wchar_t* name;
  } names[] = {{0, L"Coronal"}, {1, L"Sagittal"}, {2, L"Axial"},
               {3, L"Oblique"}, {7, L"???"},      {-1, L"???"}};
  for (const auto& n : names) EXPECT_EQ(PlaneOrientationName(n.code), n.name) << n.code;

  EXPECT_EQ(PlaneOrientationFromName(L"Axial"), PLANE_AXIAL);
  EXPECT_EQ(PlaneOrientationFromName(L"axial"), PLANE_AXIAL);
  EXPECT_EQ(PlaneOrientationFromName(L"SAGITTAL"), PLANE_SAGITTAL);
  EXPECT_EQ(PlaneOrientationFromName(L"coronal"), PLANE_CORONAL);
  EXPECT_EQ(PlaneOrientationFromName(L"Oblique"), PLANE_OBLIQUE);
  // The whole name must match, apart from its case. Anything else becomes oblique, so that result
  // does not tell an unknown name from a real "Oblique".
  EXPECT_EQ(PlaneOrientationFromName(L"Axia"), PLANE_OBLIQUE);
  EXPECT_EQ(PlaneOrientationFromName(L""), PLANE_OBLIQUE);
}

}  // namespace

namespace {

// Works on the engine shared by the whole process, so the state set here has to be undone at the
// end.
TEST(ModelPlaneOrientation, TranslatedNamesUnderTheActiveLanguage) {
  CTransEngine* e = CTransEngine::GetInstance();
  e->hLanguageLibrary = plat::ui::LoadLibrary(L"viewer_model_test_lang.dll");
  ASSERT_NE(e->hLanguageLibrary, nullptr);
  e->primaryLanguage = 7;
  e->subLanguage = 0;
  // Names may already be cached from earlier tests and would hide the new language.
  CTransEngine::ClearStringCache();
  EXPECT_EQ(PlaneOrientationName(PLANE_AXIAL), L"Transversal");
  EXPECT_EQ(PlaneOrientationFromName(L"transversal"), PLANE_AXIAL);
  // English names are still understood while another language is active, so stored texts remain
  // readable.
  EXPECT_EQ(PlaneOrientationFromName(L"Axial"), PLANE_AXIAL);
  EXPECT_EQ(PlaneOrientationFromName(L"frontal"), PLANE_CORONAL);
  EXPECT_EQ(PlaneOrientationFromName(L"Schräg"), PLANE_OBLIQUE);
  CTransEngine::ReleaseInstance();
  // The translated strings must go too, or they would outlive the released engine. The check below
  // shows that the translated name is no longer known.
  CTransEngine::ClearStringCache();
  EXPECT_EQ(PlaneOrientationFromName(L"transversal"), PLANE_OBLIQUE);
}

}  // namespace
