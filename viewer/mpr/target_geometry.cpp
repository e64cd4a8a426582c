/*
 * Turns curves and view frames into the sample paths and image frames that target builds use. A
 * curve is first walked by arc length into parameters; these become either a path fitted to the
 * volume box by clipping a line at each sample, or a chain of cross-section frames, each derived
 * from the one before. The remaining functions adjust widths and origins, turn a frame through
 * half a circle and find the step between parallel surfaces.
 */
#include "viewer/mpr/target_geometry.h"

#include <algorithm>
#include <cmath>

#include "viewer/model/geometry.h"
#include "viewer/model/spline.h"
#include "viewer/mpr/interactive_plane.h"

namespace {

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Mul(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Get(const Vec3d& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
bool Between(double v, double extent) {
  return extent >= 0 ? v >= 0 && v <= extent : v >= extent && v <= 0;
}

}  // namespace

bool ClipLineToVolume(const Vec3d& size, const Vec3d& point, const Vec3d& direction, Vec3d& entry,
                      Vec3d& exit) {
  std::vector<Vec3d> hits;
  for (int axis = 0; axis < 3; ++axis) {
    const double d = Get(direction, axis);
    // A line parallel to this pair of faces never crosses them; if it runs outside them, the range
    // tests on the other axes reject it.
    if (d == 0) continue;
    for (double face : {0.0, Get(size, axis)}) {
      const Vec3d p = Add(point, Mul(direction, (face - Get(point, axis)) / d));
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      if (Between(Get(p, a), Get(size, a)) && Between(Get(p, b), Get(size, b))) hits.push_back(p);
    }
  }
  if (hits.empty()) return false;
  entry = exit = hits[0];
  // Starting below zero lets two coincident hits, as at a corner, still count as a pair. For a box
  // of side 10, the point (5,5,5) and direction (1,0,0), the pair is (0,5,5) and (10,5,5).
  double best = -1;
  for (std::size_t i = 0; i < hits.size(); ++i)
    for (std::size_t j = i + 1; j < hits.size(); ++j) {
      const Vec3d d = Sub(hits[j], hits[i]);
      const double s = Dot3(d, d);
      if (s > best) {
        best = s;
        entry = hits[i];
        exit = hits[j];
      }
    }
  if (Dot3(Sub(exit, entry), direction) < 0) std::swap(entry, exit);
  return true;
}

void ClampCurvedWidth(SBuildCurvedSeriesCtrl& ctrl) {
  const double n = static_cast<double>(ctrl.points.size());
  const int low = RoundHalfAway(n / 3), high = RoundHalfAway(3 * n);
  const int h = ctrl.width;
  const int clamped = h < low ? low : h > high ? high : h;
  if (clamped == h) return;
  // Half the change keeps the strip's middle in place. With 300 points the limits are 100 and 900,
  // so a width of 1000 drops to 900 and the path moves 50 pixels along the column direction;
  // widening moves it backwards.
  const Vec3d shift = Mul(ctrl.columnDirection, (h - clamped) * ctrl.spacing * 0.5);
  for (Vec3d& p : ctrl.points) p = Add(p, shift);
  ctrl.width = clamped;
}

C3dOrientation CurveFrameAt(const Vec3d& point, const Vec3d& tangent) {
  C3dOrientation f;
  f.origin = point;
  f.axis2 = tangent;
  Vec3d a{1, 0, 0};
  if (Dot3(a, tangent) == 0) a = {0, 1, 0};
  f.axis0 = Cross3(a, f.axis2);
  f.axis1 = Cross3(f.axis2, f.axis0);
  f.NormalizeAxes();
  AlignPlaneAxes(f, false);
  return f;
}

std::vector<C3dOrientation> BuildCrossCurvedFrames(const std::vector<SCurveSample>& samples,
                                                   const Vec3d& startTangent) {
  std::vector<C3dOrientation> frames;
  if (samples.empty()) return frames;
  frames.push_back(CurveFrameAt(samples[0].point, samples[0].tangent));
  // The first frame's normal may point against the curve. The sign found here is applied to each
  // later tangent, so the normals do not flip between the first frame and the second.
  const double sign = Dot3(frames[0].axis2, startTangent) < 0 ? -1.0 : 1.0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // This reference points into the vector and may dangle after the push_back below, so it must
    // not be used past that call.
    const C3dOrientation& prev = frames.back();
    C3dOrientation f;
    f.origin = samples[i].point;
    Vec3d n = samples[i].tangent;
    Normalize3(n);
    n = Mul(n, sign);
    // Parallel normals give no usable cross product to turn about, so the previous axes are
    // carried over unchanged.
    if (std::fabs(std::fabs(Dot3(n, prev.axis2)) - 1) <= 1e-6) {
      f.axis0 = prev.axis0;
      f.axis1 = prev.axis1;
      f.axis2 = Cross3(f.axis0, f.axis1);
    } else {
      Vec3d axis = Cross3(prev.axis2, n);
      Normalize3(axis);
      double angle = AngleBetween3(prev.axis2, n);
      // The angle has no sign, so the turn is tried on the old normal first; if it misses the new
      // one by more than 0.01, the opposite sense is used.
      Vec3d turned = prev.axis2;
      RotateVectorAboutAxis(turned, axis, angle);
      const Vec3d miss = Sub(turned, n);
      if (Dot3(miss, miss) > 1e-4) angle = -angle;
      Vec3d a0 = prev.axis0;
      RotateVectorAboutAxis(a0, axis, angle);
      // Removing what is left along the normal keeps the axes perpendicular, so rounding does not
      // build up from frame to frame.
      a0 = Sub(a0, Mul(n, Dot3(a0, n)));
      Normalize3(a0);
      f.axis0 = a0;
      f.axis1 = Cross3(n, a0);
      f.axis2 = n;
    }
    frames.push_back(f);
  }
  return frames;
}

int CentreFrames(std::vector<C3dOrientation>& frames, double width, double pixelSize) {
  for (C3dOrientation& f : frames)
    f.origin = Sub(Sub(f.origin, Mul(f.axis0, width / 2)), Mul(f.axis1, width / 2));
  return pixelSize > 0 ? RoundHalfAway(width / pixelSize) : 0;
}

std::vector<C3dOrientation> RotatingMipFrames(const C3dOrientation& start, const Vec3d& centre,
                                              int count, double width, double height) {
  std::vector<C3dOrientation> frames;
  if (count < 1) return frames;
  C3dOrientation w = start;
  const Vec3d axis = start.axis1;
  // The last frame stops one step short of the half turn: 16 frames are 11.25 degrees apart and
  // end at 168.75.
  const double step = 3.14159265358 / count;
  for (int i = 0; i < count; ++i) {
    frames.push_back(w);
    w.RotateAxes(axis, step);
    w.origin = Sub(Sub(centre, Mul(w.axis0, width / 2)), Mul(w.axis1, height / 2));
  }
  return frames;
}

std::vector<double> CurvePositions(C3dSpline& curve, double start, double end, double step) {
  std::vector<double> positions;
  if (!(step > 0) || curve.Count() < 2) return positions;
  for (double t = start; t < end;) {
    positions.push_back(t);
    const double next = curve.ParameterAtDistance(t, step);
    // Without this exit a step that makes no progress would loop forever and keep growing the
    // list.
    if (!(next > t)) break;
    t = next;
  }
  return positions;
}

bool SampleCurve(double pixelSize, C3dSpline& curve, const Vec3d& direction, const Vec3d& offset,
                 const Vec3d& volumeSize, std::vector<Vec3d>& path, double& extent) {
  path.clear();
  extent = 0;
  if (!(pixelSize > 0)) return false;
  for (double t : CurvePositions(curve, 0, curve.Count() - 1, pixelSize))
    path.push_back(Add(curve.PointAt(t), offset));
  bool any = false;
  double lo = 0, hi = 0;
  for (const Vec3d& s : path) {
    Vec3d entry, exit;
    if (!ClipLineToVolume(volumeSize, s, direction, entry, exit)) continue;
    // Signed depths along the direction, which must have unit length because lo later scales it as
    // a distance.
    const double a = Dot3(Sub(entry, s), direction), b = Dot3(Sub(exit, s), direction);
    lo = any ? std::min(lo, a) : a;
    hi = any ? std::max(hi, b) : b;
    any = true;
  }
  if (!any) return false;
  // One common shift, applied also to samples whose line missed the box, preserves the curve's
  // shape. Depths from -20 to 180 move the path back by 20 and give an extent of 200.
  for (Vec3d& s : path) s = Add(s, Mul(direction, lo));
  extent = hi - lo;
  const double angle = AngleBetween3(direction, {0, 0, 1});
  // False here only means the direction is more than 45 degrees from the z axis; path and extent
  // are already filled in.
  return angle <= 0.78539815 || angle >= 3.14159265358979 - 0.78539815;
}

std::vector<C3dOrientation> BuildCrossCurvedFrames(C3dSpline& curve, double start, double end,
                                                   double spacing) {
  std::vector<SCurveSample> samples;
  for (double t : CurvePositions(curve, start, end, spacing))
    samples.push_back({curve.PointAt(t), curve.TangentAt(t)});
  // The reference tangent is taken at parameter 0 even when start lies further along. A curve with
  // fewer than two points yields no samples, so the zero vector is never used.
  return BuildCrossCurvedFrames(samples, curve.Count() >= 2 ? curve.TangentAt(0) : Vec3d{});
}

Vec3d CurvedStep(const Vec3d& a, const Vec3d& b, const Vec3d& direction, double spacing) {
  const double dd = Dot3(direction, direction);
  if (dd == 0) return {0, 0, 0};
  const Plane3d across(a, direction);
  // b projected along the direction onto that plane.
  const Vec3d chord = Sub(Sub(b, Mul(direction, Dot3(Sub(b, a), direction) / dd)), a);
  if (Dot3(chord, chord) == 0) return {0, 0, 0};
  // The step is perpendicular to both the direction and the chord: for a at the origin, b at
  // (10,0,5) and direction (0,0,1), the chord is (10,0,0) and the step runs along y.
  const CLine3 line(across, Plane3d(a, chord));
  Vec3d step = line.Direction();
  if (!Normalize3(step)) return {0, 0, 0};
  return Mul(step, spacing);
}
