/*
 * Does the arithmetic of 3D frames: three axes, with an origin for the full orientation. The axes
 * act as the columns of a matrix, so a vector is transformed by summing the axes weighted by its
 * components, and a point also gets the origin added. Composing, inverting and mapping lines and
 * planes build on these two steps. Inversion relies on axes that are unit length and
 * perpendicular.
 */
#include "viewer/model/orientation_3d.h"

#include <cmath>
#include <utility>

namespace {

Vec3d Scale(const Vec3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

double Component(const Vec3d& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

}  // namespace

// Any index other than 0 and 1 gives axis2.
Vec3d& C3dBasicOrientation::Axis(int index) {
  return index == 0 ? axis0 : index == 1 ? axis1 : axis2;
}

const Vec3d& C3dBasicOrientation::Axis(int index) const {
  return index == 0 ? axis0 : index == 1 ? axis1 : axis2;
}

Vec3d C3dBasicOrientation::TransformVector(const Vec3d& v) const {
  return {v.x * axis0.x + v.y * axis1.x + v.z * axis2.x, v.x * axis0.y + v.y * axis1.y + v.z * axis2.y,
          v.x * axis0.z + v.y * axis1.z + v.z * axis2.z};
}

// The result applies other first and then this orientation.
C3dBasicOrientation C3dBasicOrientation::Compose(const C3dBasicOrientation& other) const {
  C3dBasicOrientation result;
  for (int i = 0; i < 3; ++i) result.Axis(i) = TransformVector(other.Axis(i));
  return result;
}

void C3dBasicOrientation::NormalizeAxes() {
  Normalize3(axis0);
  Normalize3(axis1);
  Normalize3(axis2);
}

bool C3dBasicOrientation::HasUnitAxes() const {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(Dot3(Axis(i), Axis(i)) - 1.0) >= 1e-5) return false;
  return true;
}

bool C3dBasicOrientation::HasOrthogonalAxes() const {
  if (std::fabs(Dot3(axis2, axis1)) > 1e-4) return false;
  if (std::fabs(Dot3(axis2, axis0)) > 1e-4) return false;
  if (std::fabs(Dot3(axis1, axis0)) > 1e-4) return false;
  return true;
}

// A zero triple product, as from axes in one plane, also counts as right-handed.
bool C3dBasicOrientation::IsRightHanded() const {
  return Dot3(Cross3(axis0, axis1), axis2) >= 0;
}

// Turns the axes about the line in the xy plane perpendicular to the drag. A drag along +x takes
// the axis (0, 0, 1) to (sin theta, 0, cos theta), so it tips towards the drag. A zero drag leaves
// both outputs unwritten.
void C3dBasicOrientation::RotateByDrag(int dx, int dy, double radius, Vec3d* outAxis,
                                       double* outAngle) {
  if (dx == 0 && dy == 0) return;
  // The radius must be at least the drag's length, or asin gives NaN; a drag of 50 at radius 100
  // turns by 30 degrees.
  const double theta = std::asin(std::sqrt(double(dx) * dx + double(dy) * dy) / radius);
  Vec3d r0(dy, -dx, 0), r1(dx, dy, 0);
  Normalize3(r0);
  Normalize3(r1);
  const double R[3][3] = {{r0.x, r0.y, r0.z}, {r1.x, r1.y, r1.z}, {0, 0, 1}};
  const double c = std::cos(theta), s = std::sin(theta);
  const double Rx[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
  double RxR[3][3], Q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      RxR[i][j] = 0;
      for (int k = 0; k < 3; ++k) RxR[i][j] += Rx[i][k] * R[k][j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Q[i][j] = 0;
      // Q is R transposed times Rx times R: into the drag's frame, turn about its first axis, and
      // back.
      for (int k = 0; k < 3; ++k) Q[i][j] += R[k][i] * RxR[k][j];
    }
  C3dBasicOrientation old = *this;
  for (int i = 0; i < 3; ++i) {
    const Vec3d& row = old.Axis(i);
    Vec3d next;
    next.x = row.x * Q[0][0] + row.y * Q[1][0] + row.z * Q[2][0];
    next.y = row.x * Q[0][1] + row.y * Q[1][1] + row.z * Q[2][1];
    next.z = row.x * Q[0][2] + row.y * Q[1][2] + row.z * Q[2][2];
    Axis(i) = next;
  }
  if (outAxis) *outAxis = r0;
  if (outAngle) *outAngle = theta;
}

bool C3dBasicOrientation::operator==(const C3dBasicOrientation& other) const {
  return axis0 == other.axis0 && axis1 == other.axis1 && axis2 == other.axis2;
}

C3dOrientation& C3dOrientation::operator=(const C3dOrientation& other) {
  if (this != &other) {
    C3dBasicOrientation::operator=(other);
    origin = other.origin;
  }
  return *this;
}

void C3dOrientation::SetIdentity() { *this = C3dOrientation(); }

Vec3d C3dOrientation::TransformPoint(const Vec3d& p) const {
  return AddVec3(origin, TransformVector(p));
}

CLine3 C3dOrientation::TransformLine(const CLine3& line) const {
  // The line is carried over as two of its points, the foot and one step along the direction, and
  // rebuilt from them.
  const Vec3d foot = Scale(line.FootDirection(), line.Distance());
  return CLine3(TransformPoint(foot), TransformPoint(AddVec3(foot, line.Direction())));
}

Plane3d C3dOrientation::TransformPlane(const Plane3d& plane) const {
  // The normal scaled by d is a point of the plane only for a unit normal; the normal itself turns
  // without the origin.
  return Plane3d(TransformPoint(Scale(plane.normal, plane.d)), TransformVector(plane.normal));
}

C3dOrientation C3dOrientation::Compose(const C3dOrientation& other) const {
  C3dOrientation result;
  static_cast<C3dBasicOrientation&>(result) = C3dBasicOrientation::Compose(other);
  result.origin = TransformPoint(other.origin);
  return result;
}

C3dOrientation C3dOrientation::TransformOrientation(const C3dOrientation& other) const {
  C3dOrientation result;
  result.origin = TransformPoint(other.origin);
  for (int i = 0; i < 3; ++i) result.Axis(i) = TransformVector(other.Axis(i));
  return result;
}

void C3dOrientation::ComposeInPlace(const C3dOrientation& other) { *this = Compose(other); }

void C3dOrientation::Invert() {
  // Swapping across the diagonal transposes the axes, which inverts them only if they are
  // orthonormal. The origin must follow, since it is transformed with the already inverted axes.
  std::swap(axis0.y, axis1.x);
  std::swap(axis0.z, axis2.x);
  std::swap(axis1.z, axis2.y);
  const Vec3d o = origin;
  origin = Scale(TransformVector(o), -1);
}

void C3dOrientation::RotateAxes(const Vec3d& direction, double angle) {
  RotateVectorAboutAxis(axis0, direction, angle);
  RotateVectorAboutAxis(axis1, direction, angle);
  RotateVectorAboutAxis(axis2, direction, angle);
  // Normalizing keeps rounding errors from building up over repeated turns; the origin does not
  // move.
  NormalizeAxes();
}

bool C3dOrientation::IsFinite() const {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(Component(Axis(i), k))) return false;
  return std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z);
}

Plane3d C3dOrientation::GetPlane() const { return Plane3d(origin, axis2); }

bool C3dOrientation::operator==(const C3dOrientation& other) const {
  return C3dBasicOrientation::operator==(other) && origin == other.origin;
}

// Must run after axis0, axis1 or the origin change, as axis2 and the stored inverse are derived
// from them. The axes are normalized before the inverse is taken because Invert needs unit length.
void C3dSliceOrientation::Finalize() {
  axis2 = Cross3(axis0, axis1);
  NormalizeAxes();
  inverse = static_cast<const C3dOrientation&>(*this);
  inverse.Invert();
}

Vec3d C3dSliceOrientation::PixelToWorld(int column, int row) const {
  // With spacing 0.5, column 10 and row 4 lie 5 along axis0 and 2 along axis1 from the origin.
  return AddVec3(AddVec3(origin, Scale(axis0, column * spacing)), Scale(axis1, row * spacing));
}

void MakeAxisFrame(const Vec3d& d, C3dBasicOrientation& out) {
  out.axis0 = d;
  // (d.y, -d.x, 0) is perpendicular to d but vanishes when d lies along z, so the x direction is
  // used then.
  out.axis1 = (d.x != 0 || d.y != 0) ? Vec3d(d.y, -d.x, 0) : Vec3d(d.z, 0, 0);
  Normalize3(out.axis1);
  out.axis2 = Cross3(out.axis0, out.axis1);
  out.NormalizeAxes();
}

void RotateVectorAboutAxis(Vec3d& v, const Vec3d& direction, double angle) {
  C3dBasicOrientation f;
  MakeAxisFrame(direction, f);
  // The part along the direction, c.x, stays; the rest turns as an angle in the plane of the other
  // two axes. Turning (1, 0, 0) about z by 90 degrees gives (0, 1, 0).
  Vec3d c(Dot3(v, f.axis0), Dot3(v, f.axis1), Dot3(v, f.axis2));
  const double r = std::sqrt(c.y * c.y + c.z * c.z);
  const double phi = std::atan2(c.z, c.y) + angle;
  c.y = r * std::cos(phi);
  c.z = r * std::sin(phi);
  v = f.TransformVector(c);
}

Vec3d AddVec3(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
