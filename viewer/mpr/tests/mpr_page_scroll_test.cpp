// The page-scroll direction rule over the cube's stacking flags, and the plane step.
#include <gtest/gtest.h>

#include "viewer/model/data_cube.h"
#include "viewer/mpr/interactive_plane.h"
#include "viewer/mpr/mpr_page_scroll.h"

namespace {

TEST(MprPageScroll, DirectionRuleTable) {
  using K = EMprScrollKind;
  struct Case {
    K kind;
    int plane, dominant;
    bool flipZ, flipY, flipX;
    bool negates;
  };
  const Case cases[] = {
      // The target step: the base view equals the source's plane.
      {K::kTarget, 2, 2, false, false, false, true},
      {K::kTarget, 2, 2, true, false, false, false},
      {K::kTarget, 0, 0, false, true, false, true},
      {K::kTarget, 0, 0, false, false, true, false},
      {K::kTarget, 1, 1, false, false, true, true},
      {K::kTarget, 2, 0, false, true, true, false},   // another source plane
      {K::kTarget, 2, -1, false, false, false, false},  // unknown source plane
      // Other documents: never for axial.
      {K::kOther, 2, 2, false, false, false, false},
      {K::kOther, 0, 0, false, true, false, true},
      {K::kOther, 1, 1, false, false, true, true},
      {K::kOther, 1, 2, false, false, true, false},
      // The oblique step: the plane alone decides.
      {K::kOblique, 2, -1, false, false, false, true},
      {K::kOblique, 2, 0, true, false, false, false},
      {K::kOblique, 0, 2, false, true, false, true},
      {K::kOblique, 1, 2, false, false, true, true},
      {K::kOblique, 1, 2, true, true, false, false},
  };
  for (const Case& c : cases) {
    C3dDataCube cube;
    cube.flipZ = c.flipZ;
    cube.flipY = c.flipY;
    cube.flipX = c.flipX;
    EXPECT_EQ(MprScrollNegates(c.kind, c.plane, c.dominant, cube), c.negates)
        << int(c.kind) << " plane " << c.plane << " dominant " << c.dominant;
  }
  EXPECT_EQ(PlaneOfBaseViewCode(0), 2);
  EXPECT_EQ(PlaneOfBaseViewCode(1), 1);
  EXPECT_EQ(PlaneOfBaseViewCode(2), 0);
  EXPECT_EQ(PlaneOfBaseViewCode(3), -1);
}

TEST(MprPageScroll, PlaneStepsStayInTheVolume) {
  CInteractivePlane p;
  p.SetVolume(C3dOrientation(), {10, 10, 10});
  p.origin = {5, 5, 5};
  p.axis2 = {0, 0, 2};  // not unit: the step normalises it
  EXPECT_TRUE(StepPlaneAlongNormal(p, 1.5, 2, false));
  EXPECT_DOUBLE_EQ(p.origin.z, 8);
  EXPECT_FALSE(StepPlaneAlongNormal(p, 1.5, 2, false));
  EXPECT_DOUBLE_EQ(p.origin.z, 8);
  EXPECT_TRUE(StepPlaneAlongNormal(p, 1.5, -4, false));
  EXPECT_DOUBLE_EQ(p.origin.z, 2);
  // Recentring on the references (default 0 and 2) after the move.
  C3dOrientation sagittal, coronal;
  sagittal.origin = {3, 0, 0};
  sagittal.axis2 = {1, 0, 0};
  coronal.origin = {0, 4, 0};
  coronal.axis2 = {0, 1, 0};
  p.axis2 = {0, 0, 1};
  p.SetReference(0, sagittal);
  p.SetReference(2, coronal);
  EXPECT_TRUE(StepPlaneAlongNormal(p, 1, 1, true));
  EXPECT_DOUBLE_EQ(p.origin.x, 3);
  EXPECT_DOUBLE_EQ(p.origin.y, 4);
  EXPECT_DOUBLE_EQ(p.origin.z, 3);
}

}  // namespace
