// The Spine MPR's concatenated stacks and the MIP's build choice.
#include <gtest/gtest.h>

#include "viewer/mpr/interactive_plane.h"
#include "viewer/mpr/target_builds.h"

namespace {

// Gives the plane at height z a rectangle 2 × half mm wide in x and half mm high in y, centred on
// the z axis: half = 20 bounds x at ±20 and y at ±10.
void Axial(CInteractivePlane& p, double z, double half, int frames) {
  p.SetFromPlane(Plane3d({0, 0, z}, {0, 0, 1}), {0, 0, z});
  p.SetBoundingPlanes(Plane3d({-half, 0, 0}, {1, 0, 0}), Plane3d({half, 0, 0}, {1, 0, 0}),
                      Plane3d({0, -half / 2, 0}, {0, 1, 0}), Plane3d({0, half / 2, 0}, {0, 1, 0}));
  p.SetFrameCount(frames);
  p.SetSpacing(2);
}

TEST(TargetBuilds, SpineStacksInZOrder) {
  CInteractivePlane low, high, middle;
  Axial(low, 10, 20, 1);
  Axial(high, 30, 10, 2);
  Axial(middle, 20, 15, 3);
  // The planes go in as z 10, 30, 20 and must come out from the highest z down, so the input order
  // has no effect on the ranges.
  SBuildSeriesCtrl ctrl;
  std::vector<SSlabRange> ranges;
  ASSERT_TRUE(BuildSpineStacksCtrl({&low, &high, &middle}, 0.5, 3, 1, ctrl, ranges));
  // The largest rectangle: 40 × 20 mm.
  EXPECT_EQ(ctrl.width, 80);
  // At 0.5 mm per pixel, 40 × 20 mm becomes 80 × 40 pixels.
  EXPECT_EQ(ctrl.height, 40);
  EXPECT_EQ(ctrl.thickness, 3);
  EXPECT_EQ(ctrl.slabMode, 1);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].plane, &high);
  EXPECT_EQ(ranges[1].plane, &middle);
  EXPECT_EQ(ranges[2].plane, &low);
  // The ranges are half-open and adjoin: 2, 3 and 1 frames fill [0, 2), [2, 5) and [5, 6).
  EXPECT_EQ(ranges[0].first, 0);
  EXPECT_EQ(ranges[0].end, 2);
  EXPECT_EQ(ranges[1].first, 2);
  EXPECT_EQ(ranges[1].end, 5);
  EXPECT_EQ(ranges[2].end, 6);
  ASSERT_EQ(ctrl.frames.size(), 6u);
  // Every frame is the corner of a 40 × 20 rectangle centred on its plane, stepping down z.
  const double z[] = {30, 28, 22, 20, 18, 10};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(ctrl.frames[i].origin.x, -20, 1e-9) << i;
    EXPECT_NEAR(ctrl.frames[i].origin.y, -10, 1e-9) << i;
    EXPECT_NEAR(ctrl.frames[i].origin.z, z[i], 1e-9) << i;
  }
  // An empty plane list and a pixel size of 0 are both refused.
  EXPECT_FALSE(BuildSpineStacksCtrl({}, 0.5, 3, 1, ctrl, ranges));
  EXPECT_FALSE(BuildSpineStacksCtrl({&low}, 0, 3, 1, ctrl, ranges));
}

TEST(TargetBuilds, MipPreviewFromTheVoxelCount) {
  struct Case {
    Vec3d hi;
    double voxel;
    bool preview;
  };
  // 256³ is 16,777,216 voxels and gives a preview, while 255 × 256 × 256 = 16,711,680 does not, so
  // the limit lies between them.
  const Case cases[] = {
      {{256, 256, 256}, 1, true},
      {{255, 256, 256}, 1, false},
      {{512, 512, 300}, 1, true},
      {{512, 512, 300}, 2, false},
      {{255.9, 256, 256}, 1, false},  // each extent truncated to whole voxels
  };
  for (const Case& c : cases)
    EXPECT_EQ(MipVoxelCount({0, 0, 0}, c.hi, c.voxel) >= kMipPreviewVoxels, c.preview) << c.hi.x;
  // 2048³ is 8,589,934,592, more than 32 bits hold, so the product must be formed in 64 bits.
  EXPECT_EQ(MipVoxelCount({0, 0, 0}, {2048, 2048, 2048}, 1), std::int64_t(2048) * 2048 * 2048);
  const SBuildMipCtrl mip = MakeMipCtrl(C3dOrientation(), {1, 2, 3}, {4, 5, 6}, 300, 200, 0.7, 0);
  EXPECT_EQ(mip.kind, 1);
  // 300 / 0.7 = 428.6 and 200 / 0.7 = 285.7: the sizes are rounded, not truncated.
  EXPECT_EQ(mip.width, 429);
  EXPECT_EQ(mip.height, 286);
  EXPECT_TRUE(mip.UseHalfResolution());
  EXPECT_EQ(MakeMipCtrl(C3dOrientation(), {}, {}, 300, 200, 0, 1).width, 0);
}

}  // namespace
