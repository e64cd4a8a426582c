/*
 * Models a movable cutting plane as a frame with its normal in axis2, and derives from it the
 * lines drawn on images, the rectangle to resample and the frames of a series. SetVolume supplies
 * the box and the default extents, SetReference the planes used for recentring, and
 * SetBoundingPlanes the limits of bounded rectangles; each has to be set before the results that
 * depend on it. Rectangles come back as world-space frames with a size. The oblique variant keeps
 * its origin in step with two partners.
 */
#include "viewer/mpr/interactive_plane.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewer/model/geometry.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_notifier.h"

namespace {

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Mul(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3d Unit(Vec3d v) {
  Normalize3(v);
  return v;
}

constexpr double kInsideTolerance = 0.1;

// The rectangle over four display corners (xmin, ymin) … taken back with the aligned frame.
SPlaneRect RectFromCorners(const C3dOrientation& aligned, double x0, double y0, double x1,
                           double y1, const Vec3d& normal, const Plane3d* displayPlane) {
  // Without a display plane the corners get z = 0, which puts them in the plane through the
  // aligned frame's own origin.
  auto z = [&](double x, double y) { return displayPlane ? displayPlane->ZAt(x, y) : 0.0; };
  const Vec3d c00 = aligned.TransformPoint({x0, y0, z(x0, y0)});
  const Vec3d c01 = aligned.TransformPoint({x0, y1, z(x0, y1)});
  const Vec3d c10 = aligned.TransformPoint({x1, y0, z(x1, y0)});
  SPlaneRect r;
  r.frame.origin = c00;
  r.frame.axis0 = Sub(c10, c00);
  r.frame.axis1 = Sub(c01, c00);
  r.frame.axis2 = normal;
  r.width = Length3(r.frame.axis0);
  r.height = Length3(r.frame.axis1);
  r.frame.NormalizeAxes();
  return r;
}

}  // namespace

void AlignPlaneAxes(C3dOrientation& f, bool forceAxial) {
  const Vec3d x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  f.NormalizeAxes();
  const double theta = AngleBetween3(f.axis2, z);
  // Within 45 degrees of the z axis, either way, the plane counts as axial: axis1 follows y and
  // the normal is turned towards +z. A normal of (0, 0, -1) ends as (0, 0, 1) with axis0 = (1, 0,
  // 0) and axis1 = (0, 1, 0).
  if (theta <= 0.785398163395 || theta >= 2.356194490185 || forceAxial) {
    f.axis1 = Sub(y, Mul(f.axis2, Dot3(f.axis2, y)));
    if (Dot3(f.axis2, z) < 0) f.axis2 = Mul(f.axis2, -1);
    f.axis0 = Cross3(f.axis1, f.axis2);
  } else {
    f.axis1 = Mul(Sub(z, Mul(f.axis2, Dot3(f.axis2, z))), -1);
    f.axis0 = Cross3(f.axis1, f.axis2);
    const double g = Dot3(f.axis0, x), h = Dot3(f.axis0, y);
    // The larger of the x and y parts of axis0 must not be negative; axis0 and axis2 flip together
    // to keep the handedness. A normal of (0, -1, 0) first gives axis0 = (-1, 0, 0) and ends with
    // axis0 = (1, 0, 0) and axis2 = (0, 1, 0).
    const double decide = std::fabs(g) > std::fabs(h) ? g : h;
    if (decide < 0) {
      f.axis0 = Mul(f.axis0, -1);
      f.axis2 = Mul(f.axis2, -1);
    }
  }
  f.NormalizeAxes();
}

void CInteractivePlane::SetFromPlane(const Plane3d& plane, const Vec3d& point) {
  // Written as a negated test so that a NaN distance is refused too; the frame then stays as it
  // was.
  if (!(std::fabs(plane.SignedDistance(point)) < 0.01)) return;
  const Vec3d n = plane.normal;
  axis2 = n;
  // Close to the z axis, the axis0 built from n.y and -n.x below would have almost no length.
  if (std::fabs(n.x) < 1e-4 && std::fabs(n.y) < 1e-4) {
    axis0 = {n.z, 0, 0};
    axis1 = {0, n.z, 0};
  } else {
    axis0 = {n.y, -n.x, 0};
    axis1 = Cross3(axis2, axis0);
  }
  origin = point;
  NormalizeAxes();
}

void CInteractivePlane::SetFrame(const C3dOrientation& frame) { C3dOrientation::operator=(frame); }

C3dOrientation CInteractivePlane::GetReference(int index) const {
  return m_references[std::clamp(index, 0, 2)];
}

void CInteractivePlane::SetReference(int index, const C3dOrientation& frame) {
  // Out-of-range writes are dropped, while reads clamp: index 5 reads frame 2 but stores nothing.
  if (index >= 0 && index <= 2) m_references[index] = frame;
}

void CInteractivePlane::SetCentreRefs(int a, int b) {
  m_centreRefA = a;
  m_centreRefB = b;
}

Plane3d CInteractivePlane::GetForwardPlane() const {
  return Plane3d(Add(origin, Mul(Unit(axis2), m_forwardExtent)), axis2);
}

Plane3d CInteractivePlane::GetBackwardPlane() const {
  return Plane3d(Add(origin, Mul(Unit(axis2), m_backwardExtent)), axis2);
}

C3dOrientation CInteractivePlane::GetAligned(bool force) const {
  // Works on a copy, so the plane keeps its own axes; the aligned normal may point the opposite
  // way.
  C3dOrientation f(*this);
  AlignPlaneAxes(f, force);
  return f;
}

C3dOrientation CInteractivePlane::GetAlignedInverse(bool force) const {
  C3dOrientation f = GetAligned(force);
  f.Invert();
  return f;
}

void CInteractivePlane::SetVolume(const C3dOrientation& frame, const Vec3d& size) {
  m_volumeFrame = frame;
  m_volumeInverse = frame;
  // Cached for MoveBy and GetVolumeRect, so it has to change together with the frame.
  m_volumeInverse.Invert();
  m_volumeSize = size;
  m_forwardExtent = 0.4 * size.z;
  m_backwardExtent = -0.4 * size.z;
}

void CInteractivePlane::SetBoundingPlanes(const Plane3d& p0, const Plane3d& p1, const Plane3d& p2,
                                          const Plane3d& p3) {
  m_boundingPlanes[0] = p0;
  m_boundingPlanes[1] = p1;
  m_boundingPlanes[2] = p2;
  m_boundingPlanes[3] = p3;
}

int CInteractivePlane::GetStackCount() const {
  if (!(m_spacing > 0)) return 0;
  const double span = std::max(m_forwardExtent, m_backwardExtent) -
                      std::min(m_forwardExtent, m_backwardExtent);
  // Extents of 80 and -80 with a spacing of 3 give 160 / 3, cut to 53.
  return static_cast<int>(span / m_spacing);
}

double CInteractivePlane::GetStackSpacing(int count) const {
  if (count <= 0) return 0;
  return (std::max(m_forwardExtent, m_backwardExtent) -
          std::min(m_forwardExtent, m_backwardExtent)) / count;
}

bool CInteractivePlane::MoveBy(const Vec3d& offset) {
  const Vec3d c = Add(origin, offset);
  // The box is tested in volume coordinates, where it runs from 0 to the size on each axis; a
  // refused move leaves origin untouched.
  const Vec3d v = m_volumeInverse.TransformPoint(c);
  if (v.x < 0 || v.x > m_volumeSize.x || v.y < 0 || v.y > m_volumeSize.y || v.z < 0 ||
      v.z > m_volumeSize.z)
    return false;
  origin = c;
  return true;
}

void CInteractivePlane::Recentre() {
  const C3dOrientation& a = m_references[std::clamp(m_centreRefA, 0, 2)];
  const C3dOrientation& b = m_references[std::clamp(m_centreRefB, 0, 2)];
  const Vec3d p = IntersectPlanes(ThisPlane(), Plane3d(a.origin, a.axis2), Plane3d(b.origin, b.axis2));
  // Planes without a common point leave the old origin in place.
  if (!IsUndefinedPoint3(p)) origin = p;
}

bool CInteractivePlane::ToggleReversed() {
  m_reversed = !m_reversed;
  return m_reversed;
}

bool IntersectImageRect(const Plane3d& plane, const CSlicePosition& image, int width, int height,
                        plat::ui::Point& first, plat::ui::Point& second) {
  // r and k span a whole image edge, so a parameter t of 0 to 1 scales directly to width or
  // height.
  const Vec3d c = image.Origin(), r = image.Row(), k = image.Column();
  first = second = kUndefinedImagePoint;
  int found = 0;
  // Each edge a → b with the image point of its parameter t.
  auto edge = [&](const Vec3d& a, const Vec3d& b, auto point) {
    if (found == 2) return;
    const double da = plane.SignedDistance(a), db = plane.SignedDistance(b);
    if (da == db) return;
    // Distances of 2 and -6 give t = 2 / 8 = 0.25, which is column 128 on an edge 512 wide.
    const double t = da / (da - db);
    if (t < 0 || t > 1) return;
    (found == 0 ? first : second) = point(t);
    ++found;
  };
  auto nearest = [](double v) { return static_cast<std::int32_t>(std::lround(v)); };
  edge(c, Add(c, r), [&](double t) { return plat::ui::Point{nearest(width * t), 0}; });
  edge(Add(c, k), Add(Add(c, k), r), [&](double t) { return plat::ui::Point{nearest(width * t), height}; });
  edge(c, Add(c, k), [&](double t) { return plat::ui::Point{0, nearest(height * t)}; });
  edge(Add(c, r), Add(Add(c, r), k), [&](double t) { return plat::ui::Point{width, nearest(height * t)}; });
  if (found == 2) return true;
  // A single crossing makes no line, so the point already stored is wiped as well.
  first = second = kUndefinedImagePoint;
  return false;
}

SPlaneCut CInteractivePlane::CutImage(const CSlice& image) const {
  return CutImageAt(image.GetPosition(), image.GetWidth(), image.GetHeight(), image.GetSpacingX());
}

SPlaneCut CInteractivePlane::CutImageAt(const CSlicePosition& image, int width, int height,
                                        double pixelSpacing) const {
  SPlaneCut cut;
  cut.cuts = IntersectImageRect(ThisPlane(), image, width, height, cut.lineStart, cut.lineEnd);
  // The extent and thickness lines are computed only for an image the plane itself cuts; each of
  // them may still miss and then holds kUndefinedImagePoint.
  if (!cut.cuts) return cut;
  IntersectImageRect(GetForwardPlane(), image, width, height, cut.forwardStart, cut.forwardEnd);
  IntersectImageRect(GetBackwardPlane(), image, width, height, cut.backwardStart, cut.backwardEnd);
  C3dSliceOrientation frame;
  frame.origin = image.Origin();
  frame.axis0 = image.Row();
  frame.axis1 = image.Column();
  frame.spacing = pixelSpacing;
  frame.Finalize();
  const Vec3d centre = frame.WorldToSlice(origin);
  if (pixelSpacing > 0) {
    cut.centre = {static_cast<std::int32_t>(centre.x / pixelSpacing),
                  static_cast<std::int32_t>(centre.y / pixelSpacing)};
  }
  if (m_thickness > 0) {
    cut.thin = false;
    const Vec3d half = Mul(Unit(axis2), m_thickness / 2);
    IntersectImageRect(Plane3d(Add(origin, half), axis2), image, width, height, cut.upperStart, cut.upperEnd);
    IntersectImageRect(Plane3d(Sub(origin, half), axis2), image, width, height, cut.lowerStart, cut.lowerEnd);
  }
  return cut;
}

CLine3 CInteractivePlane::GetReferenceLine(int index) const {
  const C3dOrientation& r = m_references[std::clamp(index, 0, 2)];
  return CLine3(ThisPlane(), Plane3d(r.origin, r.axis2));
}

SPlaneRect CInteractivePlane::GetRect(bool bounded, bool force, bool thinOnly) const {
  return bounded ? GetBoundedRect(ThisPlane(), force, thinOnly) : GetVolumeRect(ThisPlane(), force);
}

int CInteractivePlane::FillBuildCtrl(SBuildSeriesCtrl& ctrl, double pixelSize) const {
  ctrl.frames.clear();
  if (!(pixelSize > 0)) return 0;
  const SPlaneRect r = GetRect(true, false, false);
  ctrl.spacing = pixelSize;
  ctrl.width = static_cast<int>(r.width / pixelSize);
  ctrl.height = static_cast<int>(r.height / pixelSize);
  ctrl.thickness = m_thickness;
  if (m_spacing <= 0) {
    ctrl.frames.push_back(r.frame);
    ctrl.slot = GetPlaneKind();
    return 0;
  }
  const Vec3d n = Unit(r.frame.axis2);
  // k counts the whole steps from the plane to the forward end, so frame k lies on the plane
  // itself. With extents of 80 and -80 and a spacing of 40, k is 2 and the 4 frames sit at 80, 40,
  // 0 and -40.
  const int k = static_cast<int>(std::max(m_forwardExtent, m_backwardExtent) / m_spacing);
  C3dOrientation f = r.frame;
  f.origin = Add(r.frame.origin, Mul(n, k * m_spacing));
  const int count = GetStackCount();
  for (int i = 0; i < count; ++i) {
    ctrl.frames.push_back(f);
    f.origin = Sub(f.origin, Mul(n, m_spacing));
  }
  if (!m_reversed) return k;
  std::reverse(ctrl.frames.begin(), ctrl.frames.end());
  // The plane's own frame after the reversal: the order -40, 0, 40, 80 gives 4 - 2 - 1 = 1.
  return static_cast<int>(ctrl.frames.size()) - k - 1;
}

void CInteractivePlane::AppendFrames(SBuildSeriesCtrl& ctrl, double width, double height) const {
  const int m = std::max(m_frameCount, 1);
  Vec3d n = Mul(Unit(axis2), m_spacing);
  // Steps run towards lower z, so a tilted or axial stack is appended from its highest frame down.
  if (n.z > 0) n = Mul(n, -1);
  // An even count has its extra frame on the positive side: m = 4 runs from -1 to 2, m = 5 from -2
  // to 2.
  for (int i = m / 2 - (m - 1); i <= m / 2; ++i) {
    C3dOrientation f = GetAligned(true);
    f.origin = Sub(Sub(Add(origin, Mul(n, i)), Mul(f.axis0, width / 2)), Mul(f.axis1, height / 2));
    ctrl.frames.push_back(f);
  }
}

SPlaneRect CInteractivePlane::GetVolumeRect(const Plane3d& plane, bool force) const {
  const double X = m_volumeSize.x, Y = m_volumeSize.y, Z = m_volumeSize.z;
  const double e = kInsideTolerance;
  const Plane3d q = m_volumeInverse.TransformPlane(plane);
  const Vec3d n = q.normal;
  const double d = q.d;
  auto insideXY = [&](double x, double y) {
    return x >= -e && x <= X + e && y >= -e && y <= Y + e;
  };
  SPlaneRect none;
  if (n.z != 0) {
    std::vector<Vec3d> c;
    // Collects where the plane meets the four upright edges of the box; the loop after it adds the
    // crossings with the bottom and top faces' edges. Heights outside 0 to Z are filtered out
    // later.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.0, Y}, {X, Y}, {X, 0.0}})
      c.push_back({x, y, (d - n.x * x - n.y * y) / n.z});
    for (double zl : {0.0, Z}) {
      const double dl = d - n.z * zl;  // n.x·x + n.y·y = dl on the level
      for (double xs : {0.0, X})
        if (n.y != 0) {
          const double y = (dl - n.x * xs) / n.y;
          if (insideXY(xs, y)) c.push_back({xs, y, zl});
        }
      for (double ys : {0.0, Y})
        if (n.x != 0) {
          const double x = (dl - n.y * ys) / n.x;
          if (insideXY(x, ys)) c.push_back({x, ys, zl});
        }
    }
    const C3dOrientation toDisplay = GetAlignedInverse(force);
    std::vector<Vec3d> kept;
    for (const Vec3d& p : c)
      if (p.z >= -e && p.z <= Z + e)
        kept.push_back(toDisplay.TransformPoint(m_volumeFrame.TransformPoint(p)));
    if (kept.size() < 4) return none;
    double x0 = kept[0].x, x1 = x0, y0 = kept[0].y, y1 = y0;
    for (const Vec3d& p : kept) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    // The corners of the enclosing box need not be outline points, so their depth is taken from
    // the plane itself.
    const Plane3d displayPlane = toDisplay.TransformPlane(plane);
    return RectFromCorners(GetAligned(force), x0, y0, x1, y1, axis2, &displayPlane);
  }
  // The plane runs parallel to the volume's z axis here, and a width and height of -1 mark that no
  // rectangle was found.
  none.width = none.height = -1;
  std::vector<Vec3d> c;
  auto consider = [&](double x, double y) {
    if (!insideXY(x, y)) return;
    if (!c.empty()) {
      const double dx = x - c.back().x, dy = y - c.back().y;
      // A crossing near a corner can be met from both edges that join there, so a hit within 1 of
      // the last kept point is dropped.
      if (dx * dx + dy * dy <= 1) return;
    }
    c.push_back({x, y, 0});
  };
  // The line n.x·x + n.y·y = d runs along (−n.y, n.x).
  if (n.y != 0)
    for (double xs : {0.0, X}) consider(xs, (d - n.x * xs) / n.y);
  if (n.x != 0)
    for (double ys : {0.0, Y}) consider((d - n.y * ys) / n.x, ys);
  if (c.size() != 2) return none;
  const C3dOrientation a = GetAligned(false);
  const Vec3d u = a.axis1.z > 0 ? Vec3d{0, 0, 1} : Vec3d{0, 0, -1};
  const Vec3d m = Dot3(n, a.axis2) < 0 ? Mul(n, -1) : n;
  const Vec3d v = Cross3(u, m);
  // Starts at the end from which the other one lies along v, so that axis0 runs across the cut.
  Vec3d start = Dot3(Sub(c[1], c[0]), v) > 0 ? c[0] : c[1];
  // With u pointing down, the rectangle runs from the top face at Z to 0.
  start.z = Z;
  C3dOrientation local;
  local.origin = start;
  local.axis0 = v;
  local.axis1 = u;
  local.axis2 = m;
  SPlaneRect r;
  r.frame = m_volumeFrame.Compose(local);
  r.width = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
  r.height = Z;
  return r;
}

SPlaneRect CInteractivePlane::GetBoundedRect(const Plane3d& plane, bool force, bool thinOnly) const {
  return thinOnly ? GetPlaneBoundedRect(plane, force) : GetSlabBoundedRect(force);
}

SPlaneRect CInteractivePlane::BoundedRect(const Plane3d* planes, int count, bool force) const {
  const C3dOrientation toDisplay = GetAlignedInverse(force);
  bool any = false;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int p = 0; p < count; ++p) {
    S2dPoint a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      const CLine3 line = toDisplay.TransformLine(CLine3(planes[p], m_boundingPlanes[i]));
      // The foot and a second point one step along the direction turn each 3D line into two
      // display points, with the depth dropped.
      const Vec3d foot = Mul(line.FootDirection(), line.Distance());
      const Vec3d next = Add(foot, line.Direction());
      a[i] = {foot.x, foot.y};
      b[i] = {next.x, next.y};
    }
    // Planes 0 and 1 form one pair, 2 and 3 the other; only lines of different pairs are crossed,
    // giving up to four corners per plane.
    for (int i = 0; i < 2; ++i)
      for (int j = 2; j < 4; ++j) {
        const S2dPoint c = LineIntersection2(a[i], b[i], a[j], b[j]);
        if (IsUndefinedPoint2(c)) continue;
        // The first corner seeds the box, as starting from 0 would pull the display origin into
        // it.
        if (!any) {
          x0 = x1 = c.x;
          y0 = y1 = c.y;
          any = true;
        }
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
      }
  }
  return RectFromCorners(GetAligned(force), x0, y0, x1, y1, axis2, nullptr);
}

SPlaneRect CInteractivePlane::GetPlaneBoundedRect(const Plane3d& plane, bool force) const {
  return BoundedRect(&plane, 1, force);
}

SPlaneRect CInteractivePlane::GetSlabBoundedRect(bool force) const {
  const Plane3d extents[2] = {GetForwardPlane(), GetBackwardPlane()};
  // Measuring both end planes makes the rectangle wide enough for either end when the bounding
  // planes are slanted.
  return BoundedRect(extents, 2, force);
}

void CObliqueInteractivePlane::SetPartners(CObliqueInteractivePlane* a, CObliqueInteractivePlane* b) {
  m_partners[0] = a;
  m_partners[1] = b;
}

void CObliqueInteractivePlane::SetOrigin(const Vec3d& point) {
  origin = point;
  // Writes the partners' origin directly; calling their SetOrigin would never end if the partners
  // point back at this plane.
  for (CObliqueInteractivePlane* p : m_partners)
    if (p) p->origin = point;
}

void CObliqueInteractivePlane::RotatePartners(double angle) {
  const Vec3d n = Unit(axis2);
  for (CObliqueInteractivePlane* p : m_partners)
    if (p) p->RotateAbout(n, angle);
}

void CObliqueInteractivePlane::RotateAbout(const Vec3d& axis, double angle) {
  RotateAxes(Unit(axis), angle);
}

bool CObliqueInteractivePlane::MoveBy(const Vec3d& offset) {
  if (!CInteractivePlane::MoveBy(offset)) return false;
  // The base call tested the volume box and moved this plane alone; this passes the new origin on
  // to the partners.
  SetOrigin(origin);
  return true;
}

void CObliqueInteractivePlane::Recentre() {
  // Both partners are needed, since it takes three planes to fix a point; only this plane's origin
  // moves.
  if (!m_partners[0] || !m_partners[1]) return;
  const Vec3d p = IntersectPlanes(ThisPlane(), m_partners[0]->ThisPlane(), m_partners[1]->ThisPlane());
  if (!IsUndefinedPoint3(p)) origin = p;
}
