// The geometry of the MPR workspace's target builds: lines clipped to the volume box, the
// curved width limits, frames across a curve that turn with it without spin, centred frames
// and the frames of a rotating MIP.
#pragma once

#include <vector>

#include "viewer/model/build_ctrl.h"
#include "viewer/model/geometry.h"
#include "viewer/model/orientation_3d.h"

// The line through the point along the direction against the box [0, size.x] × [0, size.y] ×
// [0, size.z] (a face counts its edges; a negative extent spans [extent, 0]): false when it
// meets no face; the entry and exit are the farthest pair of face crossings, ordered along
// the direction.
bool ClipLineToVolume(const Vec3d& size, const Vec3d& point, const Vec3d& direction, Vec3d& entry,
                      Vec3d& exit);

// Keeps the curved width within [round(n / 3), round(3 n)] for n path points, moving the path
// along the projection direction by half the pixels cut off.
void ClampCurvedWidth(SBuildCurvedSeriesCtrl& ctrl);

// The frame across a curve at a point with its tangent, turned upright.
C3dOrientation CurveFrameAt(const Vec3d& point, const Vec3d& tangent);

// A sample of a curve: the point and the tangent there.
struct SCurveSample {
  Vec3d point;
  Vec3d tangent;
};

// The frames across the curve at the samples: the first from CurveFrameAt, each further one
// the previous turned onto the new tangent (signed as the first normal against the tangent at
// the curve's start) without spin about it.
std::vector<C3dOrientation> BuildCrossCurvedFrames(const std::vector<SCurveSample>& samples,
                                                   const Vec3d& startTangent);

// Moves every origin by −(axis0 + axis1) × width / 2; the output size is round(width / pixel)
// square (0 for a pixel size of 0 or less).
int CentreFrames(std::vector<C3dOrientation>& frames, double width, double pixelSize);

// count frames over half a turn about the start frame's axis 1: the start frame, then each
// turned one step further with its origin at centre − axis0 × width / 2 − axis1 × height / 2;
// none for a count below 1.
std::vector<C3dOrientation> RotatingMipFrames(const C3dOrientation& start, const Vec3d& centre,
                                              int count, double width, double height);
