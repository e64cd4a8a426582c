// Build controls of the MPR workspace's targets that stand on the planes alone: the
// concatenated stacks of the Spine MPR cuts and the MIP's one-step or two-step build.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/model/build_ctrl.h"

class CInteractivePlane;

// One cut's frames in a concatenated stack: the plane, its first frame, the frame count once
// the plane's frames were appended.
struct SSlabRange {
  const CInteractivePlane* plane = nullptr;
  int first = 0;
  int end = 0;
};

// The cuts ordered by their centre's z, highest first (stable), each appending its frames at
// the largest width and height among them; false (nothing built) when that width or height
// is 0 or the pixel size is 0 or less.
bool BuildSpineStacksCtrl(std::vector<CInteractivePlane*> planes, double pixelSize,
                          double slabThickness, int slabKind, SBuildSeriesCtrl& ctrl,
                          std::vector<SSlabRange>& ranges);

// trunc(x / v) × (y / v) × (z / v) in 64 bits for the box's extents and voxel size v.
std::int64_t MipVoxelCount(const Vec3d& boxMin, const Vec3d& boxMax, double voxel);
// From this count on the MIP shows a coarse preview first.
inline constexpr std::int64_t kMipPreviewVoxels = 16777216;

// The MIP control for the view size in mm at the pixel size: kind 1, one frame, the box, full
// quality as asked; width and height round(view / pixel size), 0 for a pixel size of 0 or less.
SBuildMipCtrl MakeMipCtrl(const C3dOrientation& frame, const Vec3d& boxMin, const Vec3d& boxMax,
                          double viewWidth, double viewHeight, double pixelSize, int quality);
