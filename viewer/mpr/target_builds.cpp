/*
 * Fills build controls from plane geometry. The stack control takes two passes over the cuts, one
 * to find a common size and one to append their frames, while the MIP control holds a single frame
 * and a box.
 */
#include "viewer/mpr/target_builds.h"

#include <algorithm>

#include "viewer/model/geometry.h"
#include "viewer/mpr/interactive_plane.h"

bool BuildSpineStacksCtrl(std::vector<CInteractivePlane*> planes, double pixelSize,
                          double slabThickness, int slabKind, SBuildSeriesCtrl& ctrl,
                          std::vector<SSlabRange>& ranges) {
  // Cleared before the checks, so a false return leaves no old frames or ranges behind.
  ctrl.frames.clear();
  ranges.clear();
  if (planes.empty() || !(pixelSize > 0)) return false;
  // The vector is a copy, so sorting leaves the caller's order alone.
  std::stable_sort(planes.begin(), planes.end(), [](const CInteractivePlane* a, const CInteractivePlane* b) {
    return a->origin.z > b->origin.z;
  });
  double width = 0, height = 0;
  for (const CInteractivePlane* p : planes) {
    const SPlaneRect r = p->GetRect(true, false, false);
    width = std::max(width, r.width);
    height = std::max(height, r.height);
  }
  if (width == 0 || height == 0) return false;
  ctrl.kind = 0;
  ctrl.quality = 1;
  ctrl.spacing = pixelSize;
  ctrl.width = RoundHalfAway(width / pixelSize);
  ctrl.height = RoundHalfAway(height / pixelSize);
  ctrl.thickness = slabThickness;
  ctrl.slabMode = slabKind;
  for (const CInteractivePlane* p : planes) {
    // Ranges are half-open and follow the sorted order: cuts of 5 and 3 frames give 0 to 5 and 5
    // to 8.
    const int first = static_cast<int>(ctrl.frames.size());
    p->AppendFrames(ctrl, width, height);
    ranges.push_back({p, first, static_cast<int>(ctrl.frames.size())});
  }
  return true;
}

std::int64_t MipVoxelCount(const Vec3d& lo, const Vec3d& hi, double voxel) {
  if (!(voxel > 0)) return 0;
  const double x = hi.x - lo.x, y = hi.y - lo.y, z = hi.z - lo.z;
  // Each side is truncated before multiplying, so a side shorter than one voxel makes the count 0;
  // a cube of side 256 at voxel 1 gives 16777216, which just reaches kMipPreviewVoxels.
  return static_cast<std::int64_t>(x / voxel) * static_cast<std::int64_t>(y / voxel) *
         static_cast<std::int64_t>(z / voxel);
}

SBuildMipCtrl MakeMipCtrl(const C3dOrientation& frame, const Vec3d& boxMin, const Vec3d& boxMax,
                          double viewWidth, double viewHeight, double pixelSize, int quality) {
  SBuildMipCtrl c;
  c.quality = quality;
  c.thickness = 0;
  c.spacing = pixelSize;
  if (pixelSize > 0) {
    c.width = RoundHalfAway(viewWidth / pixelSize);
    c.height = RoundHalfAway(viewHeight / pixelSize);
  }
  c.boxMin = boxMin;
  c.boxMax = boxMax;
  c.frames = {frame};
  return c;
}
