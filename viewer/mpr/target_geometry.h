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

class C3dSpline;

// The curve parameters from start, advancing by the arc length step, that lie below end; the
// walk stops where a step does not advance the parameter (coincident points). None for a
// step of 0 or less.
std::vector<double> CurvePositions(C3dSpline& curve, double start, double end, double step);

// The curve sampled every pixel size along its arc plus the offset; each sample's line along
// the direction is clipped to the box of the size. False when no line meets the volume (the
// path as sampled); otherwise the samples move to the nearest entry along the direction and
// extent is the depth the lines span; true then only when the direction lies within 45° of
// ±z. Nothing for a pixel size of 0 or less.
bool SampleCurve(double pixelSize, C3dSpline& curve, const Vec3d& direction, const Vec3d& offset,
                 const Vec3d& volumeSize, std::vector<Vec3d>& path, double& extent);

// The cross-curved frames at the positions from start to end every spacing millimetres.
std::vector<C3dOrientation> BuildCrossCurvedFrames(C3dSpline& curve, double start, double end,
                                                   double spacing);

// The step between parallel curved surfaces for the curve from a to b seen along the
// direction: the line where the plane through a across the direction meets the plane through a
// across the projected chord, spacing long; zero when the chord projects to a point.
Vec3d CurvedStep(const Vec3d& a, const Vec3d& b, const Vec3d& direction, double spacing);

// Moves every origin by −(axis0 + axis1) × width / 2; the output size is round(width / pixel)
// square (0 for a pixel size of 0 or less).
int CentreFrames(std::vector<C3dOrientation>& frames, double width, double pixelSize);

// count frames over half a turn about the start frame's axis 1: the start frame, then each
// turned one step further with its origin at centre − axis0 × width / 2 − axis1 × height / 2;
// none for a count below 1.
std::vector<C3dOrientation> RotatingMipFrames(const C3dOrientation& start, const Vec3d& centre,
                                              int count, double width, double height);
