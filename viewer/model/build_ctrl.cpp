/*
 * Copies, compares and places the settings from which image stacks are built. Clone gives the
 * caller its own copy with the full derived type. GetGeometry turns a slice index into an origin,
 * two edge vectors and a thickness, and leaves its output untouched when there is nothing to
 * place.
 */
#include "viewer/model/build_ctrl.h"

#include <algorithm>

namespace {

Vec3d Scale(const Vec3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

}  // namespace

std::unique_ptr<SBuildCtrl> SBuildSeriesCtrl::Clone() const {
  return std::make_unique<SBuildSeriesCtrl>(*this);
}

void SBuildSeriesCtrl::GetGeometry(int index, CSlicePosition& out) const {
  if (index < 0 || index >= GetCount()) return;
  const C3dOrientation& f = frames[static_cast<std::size_t>(index)];
  // The axes are scaled to the full edge lengths: 512 pixels at 0.5 give an edge of 256.
  out.Set(f.origin, Scale(f.axis0, width * spacing), Scale(f.axis1, height * spacing), thickness);
}

std::unique_ptr<SBuildCtrl> SBuildMipCtrl::Clone() const {
  return std::make_unique<SBuildMipCtrl>(*this);
}

bool SBuildMipCtrl::Equals(const SBuildMipCtrl& o) const {
  if (spacing != o.spacing || thickness != o.thickness || quality != o.quality || kind != o.kind ||
      slot != o.slot || width != o.width || height != o.height || slabMode != o.slabMode ||
      frames.size() != o.frames.size())
    return false;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (!(frames[i] == o.frames[i])) return false;
  // The boxes may differ by rounding: each corner may move by less than 0.01, since the squared
  // distance is compared with 1e-4. The other settings must match exactly.
  const Vec3d a = Difference3(boxMin, o.boxMin), b = Difference3(boxMax, o.boxMax);
  return Dot3(a, a) < 1e-4 && Dot3(b, b) < 1e-4;
}

std::unique_ptr<SBuildCtrl> SBuildCurvedSeriesCtrl::Clone() const {
  return std::make_unique<SBuildCurvedSeriesCtrl>(*this);
}

Vec3d SBuildCurvedSeriesCtrl::CurvePoint(int a, int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= points.size()) return kUndefinedPoint3;
  return AddVec3(points[static_cast<std::size_t>(i)], Scale(stackStep, a));
}

void SBuildCurvedSeriesCtrl::GetGeometry(int index, CSlicePosition& out) const {
  if (points.empty()) return;
  const Vec3d first = CurvePoint(index, 0);
  // The column follows the straight line between the curve's end points, with one row for each
  // point.
  Vec3d column = Difference3(points.front(), points.back());
  Normalize3(column);
  const double height = static_cast<double>(points.size());
  out.Set(first, Scale(columnDirection, width * spacing), Scale(column, height * spacing),
          thickness);
}

SMipVoxelBox MipVoxelBox(const SBuildMipCtrl& ctrl, double s, const int dims[3], int firstPlane,
                         int endPlane) {
  SMipVoxelBox box;
  const double lo[3] = {ctrl.boxMin.x, ctrl.boxMin.y, ctrl.boxMin.z};
  const double hi[3] = {ctrl.boxMax.x, ctrl.boxMax.y, ctrl.boxMax.z};
  for (int k = 0; k < 2; ++k) {
    // A box from 1.2 to 9.9 at s = 0.5 with 16 voxels gives 2 to 16, as 20 is cut to the volume. A
    // box outside the volume can leave from above to.
    box.from[k] = std::max(RoundHalfAway(lo[k] / s), 0);
    box.to[k] = std::min(RoundHalfAway(hi[k] / s), dims[k]);
  }
  // The third axis is clipped to the caller's plane range, not to dims.
  box.from[2] = std::max(firstPlane, RoundHalfAway(lo[2] / s));
  box.to[2] = std::min(endPlane, RoundHalfAway(hi[2] / s));
  return box;
}
