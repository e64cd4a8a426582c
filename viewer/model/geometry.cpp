/*
 * Does the viewer's arithmetic on points, planes and lines in three and two dimensions. The
 * constructors of planes and 2D lines scale their vectors to unit length where they can and turn
 * them so that the distance from the origin is not negative; later distances rest on that form.
 * Failure is told by value: crossings answer an undefined point, height lookups DBL_MAX. The
 * rectangle functions take two corners in either order and build on SegmentIntersection2. The last
 * part sorts slice normals into plane orientations and translates their names.
 */
#include "viewer/model/geometry.h"

#include <cfloat>
#include <cmath>

#include "viewer/core/trans_engine.h"

// The program's own resources of the data model (generated from resources/en).
const unsigned char* ViewerModelResourcePack(std::size_t* size);

using plat::ui::Point;

namespace {

// Indexed directly by plane code, so the order has to follow the PLANE_ constants from coronal to
// oblique.
constexpr unsigned int kPlaneNameIds[] = {4824, 4825, 4826, 4827};

S3dPoint Scaled(const S3dPoint& v, double s) {
  return {v.x * s, v.y * s, v.z * s};
}

double Det3(double a1, double b1, double c1, double a2, double b2, double c2, double a3, double b3,
            double c3) {
  return a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2);
}

S2dPoint ToPoint2(Point p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// The edges of the rectangle of two corners.
struct SEdges {
  double minX, minY, maxX, maxY;
  SEdges(Point c1, Point c2)
      : minX(std::fmin(c1.x, c2.x)),
        minY(std::fmin(c1.y, c2.y)),
        maxX(std::fmax(c1.x, c2.x)),
        maxY(std::fmax(c1.y, c2.y)) {}
  // Top is the edge of smallest y, as y grows downwards here.
  S2dPoint Top(const S2dPoint& a, const S2dPoint& b) const {
    return SegmentIntersection2(a, b, {minX, minY}, {maxX, minY});
  }
  S2dPoint Bottom(const S2dPoint& a, const S2dPoint& b) const {
    return SegmentIntersection2(a, b, {minX, maxY}, {maxX, maxY});
  }
  S2dPoint Left(const S2dPoint& a, const S2dPoint& b) const {
    return SegmentIntersection2(a, b, {minX, minY}, {minX, maxY});
  }
  S2dPoint Right(const S2dPoint& a, const S2dPoint& b) const {
    return SegmentIntersection2(a, b, {maxX, minY}, {maxX, maxY});
  }
};

}  // namespace

int RoundHalfAway(double v) {
  return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

S3dPoint Difference3(const S3dPoint& a, const S3dPoint& b) {
  return {b.x - a.x, b.y - a.y, b.z - a.z};
}

// The result is complete before it is assigned, so out may be the same object as a or b.
void Cross3(const S3dPoint& a, const S3dPoint& b, S3dPoint& out) {
  out = S3dPoint(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

S3dPoint Cross3(const S3dPoint& a, const S3dPoint& b) {
  S3dPoint out;
  Cross3(a, b, out);
  return out;
}

double Dot3(const S3dPoint& a, const S3dPoint& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Length3(const S3dPoint& v) {
  return std::sqrt(Dot3(v, v));
}

double Distance3(const S3dPoint& a, const S3dPoint& b) {
  return Length3(Difference3(a, b));
}

// A zero vector is left as it is; the plane and line code ignores the answer and then works on
// with a zero direction.
bool Normalize3(S3dPoint& v) {
  const double len = Length3(v);
  if (len == 0) return false;
  v = Scaled(v, 1.0 / len);
  return true;
}

bool IsUnitLength(const S3dPoint& v) {
  return std::fabs(Dot3(v, v) - 1.0) < 0.00001;
}

double AngleBetween3(const S3dPoint& a, const S3dPoint& b) {
  const double la = Length3(a);
  const double lb = Length3(b);
  if (la == 0 || lb == 0) return 0;
  double c = Dot3(a, b) / (la * lb);
  // Rounding can put the cosine of parallel vectors just past 1 or -1, where acos has no value.
  if (c > 1) c = 1;
  if (c < -1) c = -1;
  return std::acos(c);
}

bool IsUndefinedPoint3(const S3dPoint& p) {
  return p.x == kUndefinedCoordinate3 && p.y == kUndefinedCoordinate3 &&
         p.z == kUndefinedCoordinate3;
}

bool IsFinitePoint3(const S3dPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool IsNonNegativeTripleProduct(const S3dPoint& a, const S3dPoint& b, const S3dPoint& c) {
  return Dot3(Cross3(a, b), c) >= 0;
}

// Parallel u and v give a zero normal and d = 0, and then each finite point has signed distance 0.
S3dPlane::S3dPlane(const S3dPoint& point, const S3dPoint& u, const S3dPoint& v)
    : normal(Cross3(u, v)) {
  Normalize3(normal);
  d = Dot3(normal, point);
  Canonicalize();
}

S3dPlane::S3dPlane(const S3dPoint& point, const S3dPoint& normalVector) : normal(normalVector) {
  Normalize3(normal);
  d = Dot3(normal, point);
  Canonicalize();
}

// The distance is divided by the same length as the normal: (0, 0, 2) with 10 is the plane z = 5.
S3dPlane S3dPlane::FromNormalAndDistance(const S3dPoint& normalVector, double distance) {
  S3dPlane plane;
  plane.normal = normalVector;
  plane.d = distance;
  const double len = Length3(normalVector);
  if (len != 0) {
    plane.normal = Scaled(normalVector, 1.0 / len);
    plane.d = distance / len;
  }
  plane.Canonicalize();
  return plane;
}

// Turning both signs describes the same plane: (0, 0, 1) with -5 becomes (0, 0, -1) with 5. The
// sign of SignedDistance then refers to the turned normal, not to the one passed in.
void S3dPlane::Canonicalize() {
  if (d < 0) {
    normal = Scaled(normal, -1);
    d = -d;
  }
}

double S3dPlane::SignedDistance(const S3dPoint& point) const {
  return Dot3(normal, point) - d;
}

double S3dPlane::ZAt(double x, double y) const {
  if (normal.z == 0) return DBL_MAX;
  return (d - normal.x * x - normal.y * y) / normal.z;
}

double SignedDistance(const S3dPoint& point, double nx, double ny, double nz, double d) {
  return nx * point.x + ny * point.y + nz * point.z - d;
}

S3dPoint ProjectOntoPlaneThroughOrigin(const S3dPoint& point, const S3dPoint& normal) {
  S3dPoint n = normal;
  Normalize3(n);
  const double k = Dot3(n, point);
  return {point.x - n.x * k, point.y - n.y * k, point.z - n.z * k};
}

S3dPoint ProjectOntoPlaneThroughOrigin(const S3dPoint& point, const S3dPlane& plane) {
  return ProjectOntoPlaneThroughOrigin(point, plane.normal);
}

// Cramer's rule on the three equations Dot3(normal, p) = d. Only a determinant of exactly 0
// answers the undefined point, so nearly parallel planes can give a point very far away.
S3dPoint IntersectPlanes(const S3dPlane& a, const S3dPlane& b, const S3dPlane& c) {
  const S3dPoint& n1 = a.normal;
  const S3dPoint& n2 = b.normal;
  const S3dPoint& n3 = c.normal;
  const double det = Dot3(n1, Cross3(n2, n3));
  if (det == 0) return kUndefinedPoint3;
  const double dx = Det3(a.d, n1.y, n1.z, b.d, n2.y, n2.z, c.d, n3.y, n3.z);
  const double dy = Det3(n1.x, a.d, n1.z, n2.x, b.d, n2.z, n3.x, c.d, n3.z);
  const double dz = Det3(n1.x, n1.y, a.d, n2.x, n2.y, b.d, n3.x, n3.y, c.d);
  return {dx / det, dy / det, dz / det};
}

// A line off the origin is written as the crossing of two planes, one at right angles to the foot
// direction and one holding both the line and the origin; the point sought lies on all three
// planes.
S3dPoint IntersectLine(const S3dPlane& plane, const CLine3& line) {
  S3dPlane footPlane;
  footPlane.normal = line.FootDirection();
  footPlane.d = line.Distance();
  S3dPoint side = Cross3(line.Direction(), line.FootDirection());
  Normalize3(side);
  const S3dPoint foot = Scaled(line.FootDirection(), line.Distance());
  S3dPlane sidePlane;
  sidePlane.normal = side;
  sidePlane.d = Dot3(side, foot);
  return IntersectPlanes(plane, footPlane, sidePlane);
}

// The foot, the line's point nearest the origin, is p1 less its part along the direction: (3, 0,
// 2) and (3, 0, 7) give direction (0, 0, 1), along 2, foot (3, 0, 0) and distance 3. A line
// through the origin has distance 0 and a zero foot direction.
void CLine3::SetFromPoints(const S3dPoint& p1, const S3dPoint& p2) {
  m_footDirection.Zero();
  m_direction = Difference3(p1, p2);
  Normalize3(m_direction);
  const double along = Dot3(m_direction, p1);
  const S3dPoint foot(p1.x - m_direction.x * along, p1.y - m_direction.y * along,
                      p1.z - m_direction.z * along);
  m_distance = Length3(foot);
  if (m_distance != 0) {
    m_footDirection = foot;
    Normalize3(m_footDirection);
  }
}

// The two planes must cross. Helper planes at right angles to the common direction, 0 and 10 from
// the origin, each meet them in one point, and these two points define the line.
void CLine3::SetFromPlanes(const S3dPlane& a, const S3dPlane& b) {
  m_footDirection.Zero();
  m_direction.Zero();
  m_distance = 0;
  S3dPoint dir = Cross3(a.normal, b.normal);
  Normalize3(dir);
  S3dPlane near;
  near.normal = dir;
  near.d = 0;
  S3dPlane far = near;
  far.d = 10;
  SetFromPoints(IntersectPlanes(a, b, near), IntersectPlanes(a, b, far));
}

// Walks from the foot by t along the direction until z is reached. A line of constant z answers
// false and leaves out untouched.
bool CLine3::PointAtZ(double z, S3dPoint& out) const {
  if (m_direction.z == 0) return false;
  const double t = (z - m_footDirection.z * m_distance) / m_direction.z;
  out.Set(m_direction.x * t + m_footDirection.x * m_distance,
          m_direction.y * t + m_footDirection.y * m_distance, z);
  return true;
}

// The limit is on the squared distance: points closer than 0.01 are the same.
bool IsSamePoint2(double x1, double y1, double x2, double y2) {
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) < 0.0001;
}

bool IsSamePoint2(const S2dPoint& a, const S2dPoint& b) {
  return IsSamePoint2(a.x, a.y, b.x, b.y);
}

bool IsDifferentPoint2(double x1, double y1, double x2, double y2) {
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) >= 0.0001;
}

bool IsUndefinedPoint2(const S2dPoint& p) {
  return IsSamePoint2(p, kUndefinedPoint2);
}

double Dot2(const S2dPoint& a, const S2dPoint& b) {
  return a.x * b.x + a.y * b.y;
}

S2dPoint Difference2(const S2dPoint& a, const S2dPoint& b) {
  return {b.x - a.x, b.y - a.y};
}

S2dPoint Sum2(const S2dPoint& a, const S2dPoint& b) {
  return {a.x + b.x, a.y + b.y};
}

S2dPoint Sum2(const S2dPoint& a, double x, double y) {
  return {a.x + x, a.y + y};
}

S2dPoint Divide2(const S2dPoint& a, double divisor) {
  return {a.x / divisor, a.y / divisor};
}

double AngleBetween2(const S2dPoint& a, const S2dPoint& b) {
  const double la = std::sqrt(Dot2(a, a));
  const double lb = std::sqrt(Dot2(b, b));
  double c = (a.x / la) * (b.x / lb) + (a.y / la) * (b.y / lb);
  // An undefined value (a zero vector) fails both tests and becomes -1.
  if (c > 1)
    c = 1;
  else if (!(c >= -1))
    c = -1;
  // A zero vector therefore answers pi here, while AngleBetween3 answers 0.
  return std::acos(c);
}

bool IsPointInRectangle(double x, double y, Point corner1, Point corner2) {
  const SEdges r(corner1, corner2);
  return x >= r.minX && x <= r.maxX && y >= r.minY && y <= r.maxY;
}

S2dLine::S2dLine(const S2dPoint& p, const S2dPoint& q) {
  SetThrough(p, {p.x - q.x, p.y - q.y});
}

S2dLine::S2dLine(const S2dPoint& p, double theta) {
  SetThrough(p, {std::cos(theta), std::sin(theta)});
}

// c is kept at 0 or above by turning the direction, so the stored direction can be opposite to the
// one given. YAtX and XAtY rebuild a point of the line from Normal() and c.
void S2dLine::SetThrough(const S2dPoint& p, S2dPoint dir) {
  const double len = std::sqrt(Dot2(dir, dir));
  if (len != 0) {
    dir.x /= len;
    dir.y /= len;
  }
  direction = dir;
  c = Dot2(Normal(), p);
  if (c < 0) {
    direction = {-direction.x, -direction.y};
    c = -c;
  }
}

double S2dLine::SignedDistance2(const S2dPoint& point) const {
  return Dot2(Normal(), point) - c;
}

double S2dLine::NormalizedSignedDistance2(const S2dPoint& point) const {
  S2dPoint n = Normal();
  const double len = std::sqrt(Dot2(n, n));
  if (len != 0) n = Divide2(n, len);
  return Dot2(n, point) - c;
}

double S2dLine::YAtX(double x) const {
  if (direction.x == 0) return DBL_MAX;
  const S2dPoint n = Normal();
  const S2dPoint foot{n.x * c, n.y * c};
  return foot.y + direction.y * (x - foot.x) / direction.x;
}

double S2dLine::XAtY(double y) const {
  if (direction.y == 0) return DBL_MAX;
  const S2dPoint n = Normal();
  const S2dPoint foot{n.x * c, n.y * c};
  return foot.x + direction.x * (y - foot.y) / direction.y;
}

namespace {

// The parameters of the crossing along p1-p2 (t) and p3-p4 (u); false for parallel lines.
bool CrossingParameters(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                        const S2dPoint& p4, double& t, double& u) {
  // The cross product of the two directions, 0 when they are parallel or one has no length. (0,
  // 0)-(10, 0) against (5, -5)-(5, 5) gives -100, then t = 0.5 and u = 0.5.
  const double denom = (p2.y - p1.y) * (p4.x - p3.x) - (p2.x - p1.x) * (p4.y - p3.y);
  if (denom == 0) return false;
  t = ((p3.y - p1.y) * (p4.x - p3.x) - (p3.x - p1.x) * (p4.y - p3.y)) / denom;
  u = ((p3.y - p1.y) * (p2.x - p1.x) - (p3.x - p1.x) * (p2.y - p1.y)) / denom;
  return true;
}

bool AnyUndefined(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3, const S2dPoint& p4) {
  return IsUndefinedPoint2(p1) || IsUndefinedPoint2(p2) || IsUndefinedPoint2(p3) ||
         IsUndefinedPoint2(p4);
}

}  // namespace

// t and u are not limited here, so the crossing may lie beyond the given points;
// SegmentIntersection2 limits both to 0 to 1, ends included.
S2dPoint LineIntersection2(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                           const S2dPoint& p4) {
  if (AnyUndefined(p1, p2, p3, p4)) return kUndefinedPoint2;
  double t = 0, u = 0;
  if (!CrossingParameters(p1, p2, p3, p4, t, u)) return kUndefinedPoint2;
  return {p1.x + t * (p2.x - p1.x), p1.y + t * (p2.y - p1.y)};
}

S2dPoint SegmentIntersection2(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                              const S2dPoint& p4) {
  if (AnyUndefined(p1, p2, p3, p4)) return kUndefinedPoint2;
  double t = 0, u = 0;
  if (!CrossingParameters(p1, p2, p3, p4, t, u)) return kUndefinedPoint2;
  if (t < 0 || t > 1 || u < 0 || u > 1) return kUndefinedPoint2;
  // The fraction is dropped towards zero, 3.9 to 3, so the answer can lie slightly off the
  // segment.
  return {std::trunc(p1.x + t * (p2.x - p1.x)), std::trunc(p1.y + t * (p2.y - p1.y))};
}

// Each line runs along w, shifted by o along the normal (w.y, -w.x). w1 (1, 0) with 2 is y = -2
// and w2 (0, 1) with 3 is x = 3, so the corner is (3, -2). Parallel directions answer the
// undefined point.
S2dPoint OffsetLinesCorner(const S2dPoint& w1, double o1, const S2dPoint& w2, double o2) {
  auto offsetNormal = [](const S2dPoint& w, double o) {
    S2dPoint n{w.y, -w.x};
    const double len = std::sqrt(Dot2(n, n));
    if (len != 0) n = Divide2(n, len);
    return S2dPoint{n.x * o, n.y * o};
  };
  const S2dPoint a = offsetNormal(w1, o1);
  const S2dPoint b = offsetNormal(w2, o2);
  return LineIntersection2(a, Sum2(w1, a), b, Sum2(w2, b));
}

// The ends are tested first because a segment wholly inside need not meet an edge.
bool SegmentCrossesRectangle(const S2dPoint& a, const S2dPoint& b, Point corner1, Point corner2) {
  if (IsPointInRectangle(a.x, a.y, corner1, corner2) ||
      IsPointInRectangle(b.x, b.y, corner1, corner2))
    return true;
  const SEdges r(corner1, corner2);
  return !IsUndefinedPoint2(r.Top(a, b)) || !IsUndefinedPoint2(r.Left(a, b)) ||
         !IsUndefinedPoint2(r.Right(a, b)) || !IsUndefinedPoint2(r.Bottom(a, b));
}

S2dPoint ExtendToRectangleBorder(const S2dPoint& p, const S2dPoint& q, Point corner1,
                                 Point corner2) {
  if (!IsPointInRectangle(p.x, p.y, corner1, corner2) ||
      !IsPointInRectangle(q.x, q.y, corner1, corner2) || IsSamePoint2(p, q))
    return q;
  const SEdges r(corner1, corner2);
  const double diagonal = std::trunc(
      std::sqrt((r.maxX - r.minX) * (r.maxX - r.minX) + (r.maxY - r.minY) * (r.maxY - r.minY)));
  // Stretches p-q by the diagonal to look for the border beyond q. In (0, 0)-(30, 40) the diagonal
  // is 50, so p (10, 10) and q (11, 10) give far (60, 10), and the right edge answers (30, 10).
  const S2dPoint far{p.x + (q.x - p.x) * diagonal, p.y + (q.y - p.y) * diagonal};
  auto qualifies = [&](const S2dPoint& x) { return !IsUndefinedPoint2(x) && !IsSamePoint2(x, p); };
  S2dPoint x = r.Top(p, far);
  if (qualifies(x)) return x;
  x = r.Left(p, far);
  if (qualifies(x)) return x;
  x = r.Right(p, far);
  if (qualifies(x)) return x;
  return r.Bottom(p, far);
}

// Each step tests the segment as shortened by the steps before and moves the end beyond that edge:
// in (0, 0)-(100, 100), the segment (50, -50)-(50, 50) becomes (50, 0)-(50, 50). A segment that
// misses the rectangle comes back unchanged, so the caller has to tell that case apart.
void ClipSegmentToRectangle(S2dPoint& a, S2dPoint& b, Point corner1, Point corner2) {
  if (IsSamePoint2(a, b)) return;
  if (IsPointInRectangle(a.x, a.y, corner1, corner2) &&
      IsPointInRectangle(b.x, b.y, corner1, corner2))
    return;
  const SEdges r(corner1, corner2);
  S2dPoint x = r.Top(a, b);
  if (!IsUndefinedPoint2(x)) (a.y < b.y ? a : b) = x;
  x = r.Bottom(a, b);
  if (!IsUndefinedPoint2(x)) (a.y > b.y ? a : b) = x;
  x = r.Left(a, b);
  if (!IsUndefinedPoint2(x)) (a.x < b.x ? a : b) = x;
  x = r.Right(a, b);
  if (!IsUndefinedPoint2(x)) (a.x > b.x ? a : b) = x;
}

void ClipSegmentToRectangle(Point& a, Point& b, Point corner1, Point corner2) {
  S2dPoint da = ToPoint2(a);
  S2dPoint db = ToPoint2(b);
  ClipSegmentToRectangle(da, db, corner1, corner2);
  auto toInt = [](const S2dPoint& p) {
    if (p.x == kUndefinedCoordinate3 && p.y == kUndefinedCoordinate3)
      return Point{kUndefinedInt2, kUndefinedInt2};
    return Point{RoundHalfAway(p.x), RoundHalfAway(p.y)};
  };
  a = toInt(da);
  b = toInt(db);
}

// Before rounding, the foot is held between 5% and 95% of the segment, away from both ends: e1
// (100, 0), e2 (0, 0) and p (98, 10) give s = 0.98 and the answer (95, 0).
Point NearestPointOnSegmentClamped(Point e1, Point e2, Point p) {
  if (e1 == e2) return e1;
  const double dx = e1.x - e2.x;
  const double dy = e1.y - e2.y;
  // The foot: e2 + s·(e1 - e2) with s the projection of p - e2.
  const double s = ((p.x - e2.x) * dx + (p.y - e2.y) * dy) / (dx * dx + dy * dy);
  const double fx = e2.x + s * dx;
  const double fy = e2.y + s * dy;
  const double r = dx != 0 ? (fx - e2.x) / dx : (fy - e2.y) / dy;
  double rx = fx, ry = fy;
  if (r < 0.05) {
    rx = 0.05 * e1.x + 0.95 * e2.x;
    ry = 0.05 * e1.y + 0.95 * e2.y;
  } else if (r > 0.95) {
    rx = 0.95 * e1.x + 0.05 * e2.x;
    ry = 0.95 * e1.y + 0.05 * e2.y;
  }
  return {RoundHalfAway(rx), RoundHalfAway(ry)};
}

// The tolerance limits the distance to the endless line; the two products then keep p between the
// ends. For (0, 0)-(10, 0) and tolerance 3, (12, 1) is only 1 from the line, but the second
// product is -20, so the answer is false.
bool IsPointNearSegment(const S2dPoint& e1, const S2dPoint& e2, const S2dPoint& p,
                        double tolerance) {
  if (IsSamePoint2(e1, e2)) return IsSamePoint2(p, e1);
  const S2dLine line(e1, e2);
  if (std::fabs(line.NormalizedSignedDistance2(p)) >= tolerance) return false;
  return Dot2(Difference2(e1, p), Difference2(e1, e2)) > 0 &&
         Dot2(Difference2(e2, p), Difference2(e2, e1)) > 0;
}

// The foot is found in pixels and the spacing applied to the offset afterwards: a (0, 0), b (10,
// 10), p (10, 0) and spacing 0.5 give foot (5, 5) and 3.54. Upright and level lines go first, as
// their slopes would divide by zero.
double PhysicalDistanceToLine(Point a, Point b, Point p, double spacingX, double spacingY) {
  if (a.x == b.x) return std::fabs((p.x - a.x) * spacingX);
  if (a.y == b.y) return std::fabs((p.y - a.y) * spacingY);
  const double m = static_cast<double>(b.y - a.y) / (b.x - a.x);
  const double mn = -1.0 / m;
  // y = a.y + m (x - a.x) meets y = p.y + mn (x - p.x).
  const double fx = (p.y - a.y + m * a.x - mn * p.x) / (m - mn);
  const double fy = a.y + m * (fx - a.x);
  const double ddx = (p.x - fx) * spacingX;
  const double ddy = (p.y - fy) * spacingY;
  return std::sqrt(ddx * ddx + ddy * ddy);
}

S3dPoint AxisOfPlaneOrientation(int orientation) {
  switch (orientation) {
    case PLANE_CORONAL:
      return {0, 1, 0};
    case PLANE_SAGITTAL:
      return {1, 0, 0};
    case PLANE_AXIAL:
      return {0, 0, 1};
    default:
      return {};
  }
}

std::wstring PlaneOrientationName(int orientation) {
  if (orientation < PLANE_CORONAL || orientation > PLANE_OBLIQUE) return L"???";
  (void)ViewerModelResourcePack(nullptr);
  return CTransEngine::GetInstance()->LoadString(kPlaneNameIds[orientation]);
}

int PlaneOrientationFromName(const std::wstring& name) {
  (void)ViewerModelResourcePack(nullptr);
  CTransEngine* engine = CTransEngine::GetInstance();
  for (int code = PLANE_CORONAL; code <= PLANE_AXIAL; ++code)
    if (engine->MatchesString(name, kPlaneNameIds[code])) return code;
  return PLANE_OBLIQUE;
}

// Opposite normals count as one, as z is turned upwards. Less than 45 degrees from the z axis is
// axial, and so is a zero normal; otherwise the larger of x and y decides, a tie going to coronal.
// (0.8, 0, 0.6) is 53 degrees off and so sagittal. Oblique is never answered.
int PlaneOrientationOfNormal(S3dPoint normal) {
  if (normal.z < 0) normal = Scaled(normal, -1);
  if (Length3(normal) == 0) return PLANE_AXIAL;
  if (AngleBetween3(normal, {0, 0, 1}) < 0.785398163395) return PLANE_AXIAL;
  return std::fabs(normal.x) > std::fabs(normal.y) ? PLANE_SAGITTAL : PLANE_CORONAL;
}
