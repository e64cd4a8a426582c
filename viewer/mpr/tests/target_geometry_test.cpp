// The target builds' geometry: lines clipped to the volume box, the curved width limits,
// frames across curves (upright, turning without spin), centring, the rotating MIP's frames.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/model/geometry.h"
#include "viewer/model/spline.h"
#include "viewer/mpr/target_geometry.h"

namespace {

void ExpectNear(const Vec3d& got, const Vec3d& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

TEST(TargetGeometry, ClipLineToVolumeTable) {
  struct Case {
    Vec3d size, point, direction;
    bool meets;
    Vec3d entry, exit;
  };
  const Case cases[] = {
      {{10, 20, 30}, {5, 5, 5}, {0, 0, 1}, true, {5, 5, 0}, {5, 5, 30}},
      {{10, 20, 30}, {5, 5, 5}, {0, 0, -1}, true, {5, 5, 30}, {5, 5, 0}},
      {{10, 20, 30}, {-4, 5, 5}, {1, 0, 0}, true, {0, 5, 5}, {10, 5, 5}},
      // Through two opposite edges' corners: the farthest pair.
      {{10, 10, 10}, {0, 0, 5}, {1, 1, 0}, true, {0, 0, 5}, {10, 10, 5}},
      // Grazing one corner only.
      {{10, 10, 10}, {10, 0, 0}, {1, 1, 0}, true, {10, 0, 0}, {10, 0, 0}},
      {{10, 10, 10}, {20, 20, 20}, {0, 0, 1}, false, {}, {}},
      // A negative extent spans [extent, 0].
      {{10, 10, -10}, {5, 5, 0}, {0, 0, 1}, true, {5, 5, -10}, {5, 5, 0}},
  };
  for (const Case& c : cases) {
    Vec3d entry{99, 99, 99}, exit{99, 99, 99};
    ASSERT_EQ(ClipLineToVolume(c.size, c.point, c.direction, entry, exit), c.meets);
    if (!c.meets) continue;
    ExpectNear(entry, c.entry, 1e-12, "entry");
    ExpectNear(exit, c.exit, 1e-12, "exit");
  }
}

TEST(TargetGeometry, CurvedWidthStaysWithinItsLimits) {
  struct Case {
    int points, width, clamped;
    double shift;  // along the direction, mm
  };
  // 10 points: [3, 30]; pixel 0.5 mm.
  const Case cases[] = {{10, 12, 12, 0}, {10, 2, 3, -0.25}, {10, 40, 30, 2.5}, {10, 30, 30, 0}};
  for (const Case& c : cases) {
    SBuildCurvedSeriesCtrl ctrl;
    ctrl.spacing = 0.5;
    ctrl.columnDirection = {0, 0, 1};
    ctrl.points.assign(std::size_t(c.points), Vec3d{1, 2, 3});
    ctrl.width = c.width;
    ClampCurvedWidth(ctrl);
    EXPECT_EQ(ctrl.width, c.clamped) << c.width;
    ExpectNear(ctrl.points.back(), {1, 2, 3 + c.shift}, 1e-12, "shifted");
  }
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(3.3), 3);
}

TEST(TargetGeometry, CrossCurvedFramesTurnWithoutSpin) {
  // A quarter circle of radius 20 in the plane z = 7.
  std::vector<SCurveSample> samples;
  for (int i = 0; i <= 18; ++i) {
    const double a = i * (3.14159265358979 / 36);
    samples.push_back({{20 * std::cos(a), 20 * std::sin(a), 7}, {-std::sin(a), std::cos(a), 0}});
  }
  const auto frames = BuildCrossCurvedFrames(samples, samples[0].tangent);
  ASSERT_EQ(frames.size(), samples.size());
  // The first frame is upright: its image rows run down −z.
  ExpectNear(frames[0].axis1, {0, 0, -1}, 1e-12, "upright");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const C3dOrientation& f = frames[i];
    const std::string at = "frame " + std::to_string(i);
    EXPECT_TRUE(f.HasUnitAxes() && f.HasOrthogonalAxes()) << at;
    ExpectNear(f.origin, samples[i].point, 1e-12, at);
    // The normal follows the tangent (the first frame's sign).
    EXPECT_NEAR(std::fabs(Dot3(f.axis2, samples[i].tangent)), 1, 1e-9) << at;
    EXPECT_NEAR(Dot3(f.axis2, frames[0].axis2) * Dot3(samples[i].tangent, samples[0].tangent) >= 0 ? 1 : -1, 1, 0) << at;
    // No spin: the axis out of the curve's plane stays where it was.
    ExpectNear(f.axis1, frames[0].axis1, 1e-9, at);
  }
  // A straight line keeps the first frame's axes.
  const std::vector<SCurveSample> line = {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{2, 0, 0}, {2, 0, 0}}};
  const auto straight = BuildCrossCurvedFrames(line, {1, 0, 0});
  ASSERT_EQ(straight.size(), 3u);
  for (const C3dOrientation& f : straight) {
    ExpectNear(f.axis0, straight[0].axis0, 1e-12, "straight axis0");
    ExpectNear(f.axis2, straight[0].axis2, 1e-12, "straight axis2");
  }
  EXPECT_TRUE(BuildCrossCurvedFrames({}, {1, 0, 0}).empty());
}

TEST(TargetGeometry, CentredAndRotatingMipFrames) {
  std::vector<C3dOrientation> frames(2);
  frames[1].origin = {1, 1, 1};
  EXPECT_EQ(CentreFrames(frames, 70, 0.4), 175);
  ExpectNear(frames[1].origin, {-34, -34, 1}, 1e-12, "centred");
  EXPECT_EQ(CentreFrames(frames, 70, 0), 0);

  C3dOrientation start;
  start.origin = {3, 4, 5};
  const Vec3d c{50, 60, 70};
  EXPECT_TRUE(RotatingMipFrames(start, c, 0, 100, 80).empty());
  const auto mip = RotatingMipFrames(start, c, 16, 100, 80);
  ASSERT_EQ(mip.size(), 16u);
  EXPECT_EQ(mip[0], start);
  const double step = 3.14159265358 / 16;  // 11.25°
  for (int i = 1; i < 16; ++i) {
    const C3dOrientation& f = mip[std::size_t(i)];
    const std::string at = "frame " + std::to_string(i);
    // Turned about the fixed y axis by i steps (right-handed).
    const double a = i * step;
    ExpectNear(f.axis0, {std::cos(a), 0, -std::sin(a)}, 1e-9, at);
    ExpectNear(f.axis1, {0, 1, 0}, 1e-12, at);
    const Vec3d centre{f.origin.x + 50 * f.axis0.x + 40 * f.axis1.x, f.origin.y + 50 * f.axis0.y + 40 * f.axis1.y,
                       f.origin.z + 50 * f.axis0.z + 40 * f.axis1.z};
    ExpectNear(centre, c, 1e-9, at);
  }
  // Half a turn in all: one more step would reverse axis0.
  EXPECT_NEAR(Dot3(mip[15].axis0, start.axis0), std::cos(15 * step), 1e-9);
}

}  // namespace

namespace {

TEST(TargetGeometry, CurveSamplingAndPositions) {
  // A straight polyline along x at y = 5, z = 4 inside a 40 × 10 × 8 box.
  C3dSpline curve;
  for (int i = 0; i < 3; ++i) curve.InsertPoint(i, {5.0 + 10 * i, 5, 4});
  const auto positions = CurvePositions(curve, 0, 2, 3.0);
  ASSERT_EQ(positions.size(), 7u);  // 20 mm every 3 mm, below the last point
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
  EXPECT_TRUE(CurvePositions(curve, 0, 2, 0).empty());

  std::vector<Vec3d> path;
  double extent = -1;
  EXPECT_TRUE(SampleCurve(3.0, curve, {0, 0, -1}, {0, 0, 0}, {40, 10, 8}, path, extent));
  ASSERT_EQ(path.size(), 7u);
  EXPECT_NEAR(extent, 8, 1e-9);
  // Moved to where the lines enter the box along −z.
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_NEAR(path[i].z, 8, 1e-9);
    EXPECT_NEAR(path[i].x, 5 + 3.0 * double(i), 1e-6);
  }
  // A sideways direction samples but answers false (not within 45° of z).
  EXPECT_FALSE(SampleCurve(3.0, curve, {0, 1, 0}, {0, 0, 0}, {40, 10, 8}, path, extent));
  EXPECT_NEAR(extent, 10, 1e-9);
  // Out of the volume, and a pixel size of 0.
  EXPECT_FALSE(SampleCurve(3.0, curve, {0, 0, 1}, {0, 50, 0}, {40, 10, 8}, path, extent));
  EXPECT_EQ(path.size(), 7u);
  EXPECT_FALSE(SampleCurve(0, curve, {0, 0, 1}, {0, 0, 0}, {40, 10, 8}, path, extent));
  EXPECT_TRUE(path.empty());

  // Coincident points: the walk ends instead of looping.
  C3dSpline same;
  same.InsertPoint(0, {1, 1, 1});
  same.InsertPoint(1, {1, 1, 1});
  EXPECT_LE(CurvePositions(same, 0, 1, 1.0).size(), 1u);
  // Frames along the straight curve: their normals run along x.
  const auto frames = BuildCrossCurvedFrames(curve, 0, 2, 6.0);
  ASSERT_EQ(frames.size(), 4u);
  for (const C3dOrientation& f : frames) EXPECT_NEAR(std::fabs(f.axis2.x), 1, 1e-6);
}

}  // namespace

namespace {

TEST(TargetGeometry, CurvedStepIsAcrossDirectionAndChord) {
  struct Case {
    Vec3d a, b, d;
  };
  const Case cases[] = {
      {{10, 10, 10}, {30, 10, 14}, {0, 0, 1}},
      {{5, 7, 2}, {9, 20, 40}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 9}, {0, 0, 1}},  // the chord projects to a point
      {{1, 2, 3}, {4, 5, 6}, {0.6, 0, 0.8}},
  };
  for (const Case& c : cases) {
    const Vec3d s = CurvedStep(c.a, c.b, c.d, 2.5);
    const Vec3d chord{c.b.x - c.a.x, c.b.y - c.a.y, c.b.z - c.a.z};
    const Vec3d projected = {chord.x - c.d.x * Dot3(chord, c.d), chord.y - c.d.y * Dot3(chord, c.d),
                             chord.z - c.d.z * Dot3(chord, c.d)};
    if (Length3(projected) < 1e-12) {
      EXPECT_EQ(s, (Vec3d{0, 0, 0}));
      continue;
    }
    EXPECT_NEAR(Length3(s), 2.5, 1e-9);
    EXPECT_NEAR(Dot3(s, c.d), 0, 1e-9);
    EXPECT_NEAR(Dot3(s, projected), 0, 1e-9);
  }
}

}  // namespace
