// The viewer's small geometry library: 3D points and vectors in patient coordinates
// (millimetres), planes and 3D lines; 2D points, lines, segments and rectangles in image or
// screen coordinates; the standard plane orientations.
//
// "No result" is a sentinel point: the undefined 3D point has every coordinate equal to the
// largest finite double, the undefined 2D point both coordinates 2147483647.0. Two 2D points
// are the same when closer than 0.01. Rounding to integers is half away from zero.
// Nothing here allocates.
#pragma once

#include <string>

#include "platform/ui/types.h"

inline constexpr double kUndefinedCoordinate3 = 1.7976931348623157e308;
inline constexpr double kUndefinedCoordinate2 = 2147483647.0;
inline constexpr int kUndefinedInt2 = 2147483647;

// A point or a vector.
struct S3dPoint {
  double x = 0;
  double y = 0;
  double z = 0;

  S3dPoint() = default;
  S3dPoint(double px, double py, double pz) : x(px), y(py), z(pz) {}

  void Set(double px, double py, double pz) {
    x = px;
    y = py;
    z = pz;
  }
  void Zero() { x = y = z = 0; }
  friend bool operator==(const S3dPoint&, const S3dPoint&) = default;
};

inline const S3dPoint kUndefinedPoint3{kUndefinedCoordinate3, kUndefinedCoordinate3,
                                       kUndefinedCoordinate3};

// b - a.
S3dPoint Difference3(const S3dPoint& a, const S3dPoint& b);
// a x b, written into out or returned.
void Cross3(const S3dPoint& a, const S3dPoint& b, S3dPoint& out);
S3dPoint Cross3(const S3dPoint& a, const S3dPoint& b);
double Dot3(const S3dPoint& a, const S3dPoint& b);
double Length3(const S3dPoint& v);
double Distance3(const S3dPoint& a, const S3dPoint& b);
// Divides by the length; a zero vector is left unchanged and the call answers false.
bool Normalize3(S3dPoint& v);
// |x² + y² + z² - 1| < 0.00001.
bool IsUnitLength(const S3dPoint& v);
// Radians; 0 when either vector is zero.
double AngleBetween3(const S3dPoint& a, const S3dPoint& b);
bool IsUndefinedPoint3(const S3dPoint& p);
bool IsFinitePoint3(const S3dPoint& p);
// (a x b)·c >= 0.
bool IsNonNegativeTripleProduct(const S3dPoint& a, const S3dPoint& b, const S3dPoint& c);

// A plane: the points p with normal·p = d. The normal is a unit vector (unless it is zero) and
// d is not negative.
struct S3dPlane {
  S3dPoint normal{0, 0, 1};
  double d = 0;

  S3dPlane() = default;
  // Through a point, spanned by two vectors (normal u x v).
  S3dPlane(const S3dPoint& point, const S3dPoint& u, const S3dPoint& v);
  // Through a point with a normal.
  S3dPlane(const S3dPoint& point, const S3dPoint& normalVector);
  // The plane normal·p = distance, brought to the stored form.
  static S3dPlane FromNormalAndDistance(const S3dPoint& normalVector, double distance);

  // normal·point - d.
  double SignedDistance(const S3dPoint& point) const;
  // The z of the plane above (x, y); the largest finite double when normal.z is 0.
  double ZAt(double x, double y) const;

 private:
  void Canonicalize();
};

// The signed distance of a point from the plane given by its normal and distance.
double SignedDistance(const S3dPoint& point, double nx, double ny, double nz, double d);

// point - n·(n·point) with n the normalised normal (a zero normal is used as it is); the plane
// form uses the plane's normal and ignores its distance.
S3dPoint ProjectOntoPlaneThroughOrigin(const S3dPoint& point, const S3dPoint& normal);
S3dPoint ProjectOntoPlaneThroughOrigin(const S3dPoint& point, const S3dPlane& plane);

class CLine3;

// The common point of three planes (Cramer's rule); the undefined 3D point when the
// determinant is exactly 0.
S3dPoint IntersectPlanes(const S3dPlane& a, const S3dPlane& b, const S3dPlane& c);
// The common point of a plane and a line; undefined for a line parallel to the plane and for
// a line through the coordinate origin.
S3dPoint IntersectLine(const S3dPlane& plane, const CLine3& line);

// A 3D line: the foot of the perpendicular from the origin is footDirection × distance;
// direction and footDirection are unit vectors or zero.
class CLine3 {
 public:
  CLine3() = default;
  CLine3(const S3dPoint& p1, const S3dPoint& p2) { SetFromPoints(p1, p2); }
  CLine3(const S3dPlane& a, const S3dPlane& b) { SetFromPlanes(a, b); }
  virtual ~CLine3() = default;

  void SetFromPoints(const S3dPoint& p1, const S3dPoint& p2);
  void SetFromPlanes(const S3dPlane& a, const S3dPlane& b);
  // The point of the line at height z; false when the line is horizontal.
  bool PointAtZ(double z, S3dPoint& out) const;

  const S3dPoint& FootDirection() const { return m_footDirection; }
  const S3dPoint& Direction() const { return m_direction; }
  double Distance() const { return m_distance; }

 private:
  S3dPoint m_footDirection;
  S3dPoint m_direction;
  double m_distance = 0;
};

struct S2dPoint {
  double x = 0;
  double y = 0;

  S2dPoint() = default;
  S2dPoint(double px, double py) : x(px), y(py) {}
  friend bool operator==(const S2dPoint&, const S2dPoint&) = default;
};

inline const S2dPoint kUndefinedPoint2{kUndefinedCoordinate2, kUndefinedCoordinate2};

// (x1 - x2)² + (y1 - y2)² < 0.0001; the opposite test uses >=.
bool IsSamePoint2(double x1, double y1, double x2, double y2);
bool IsSamePoint2(const S2dPoint& a, const S2dPoint& b);
bool IsDifferentPoint2(double x1, double y1, double x2, double y2);
bool IsUndefinedPoint2(const S2dPoint& p);
double Dot2(const S2dPoint& a, const S2dPoint& b);
// b - a.
S2dPoint Difference2(const S2dPoint& a, const S2dPoint& b);
S2dPoint Sum2(const S2dPoint& a, const S2dPoint& b);
S2dPoint Sum2(const S2dPoint& a, double x, double y);
S2dPoint Divide2(const S2dPoint& a, double divisor);
// acos of the normalised dot product clamped to [-1, 1]; a zero vector gives pi.
double AngleBetween2(const S2dPoint& a, const S2dPoint& b);
// Both ends included, corners in any order.
bool IsPointInRectangle(double x, double y, plat::ui::Point corner1, plat::ui::Point corner2);

// A 2D line: with n = (direction.y, -direction.x) the points p with n·p = c (c >= 0).
struct S2dLine {
  S2dPoint direction;
  double c = 0;

  S2dLine() = default;
  // Through p and q (direction p - q); equal points give the zero direction and c = 0.
  S2dLine(const S2dPoint& p, const S2dPoint& q);
  // Through p at the angle theta (radians).
  S2dLine(const S2dPoint& p, double theta);

  S2dPoint Normal() const { return {direction.y, -direction.x}; }
  // n·point - c.
  double SignedDistance2(const S2dPoint& point) const;
  // The same with n normalised first.
  double NormalizedSignedDistance2(const S2dPoint& point) const;
  // The largest finite double when the line is vertical (for YAtX) or horizontal (XAtY).
  double YAtX(double x) const;
  double XAtY(double y) const;

 private:
  void SetThrough(const S2dPoint& p, S2dPoint dir);
};

// The crossing of the infinite lines p1-p2 and p3-p4; undefined for an undefined input or
// parallel lines.
S2dPoint LineIntersection2(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                           const S2dPoint& p4);
// The crossing of the segments (ends included), cut to whole numbers towards zero; undefined
// when they do not cross.
S2dPoint SegmentIntersection2(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                              const S2dPoint& p4);
// The corner of two lines along w1 and w2, each moved by its offset along its normal (y, -x).
S2dPoint OffsetLinesCorner(const S2dPoint& w1, double o1, const S2dPoint& w2, double o2);
bool SegmentCrossesRectangle(const S2dPoint& a, const S2dPoint& b, plat::ui::Point corner1,
                             plat::ui::Point corner2);
// Where the ray from p through q leaves the rectangle; q when either is outside or they are
// the same point.
S2dPoint ExtendToRectangleBorder(const S2dPoint& p, const S2dPoint& q, plat::ui::Point corner1,
                                 plat::ui::Point corner2);
// Clips the segment a-b to the rectangle, in place.
void ClipSegmentToRectangle(S2dPoint& a, S2dPoint& b, plat::ui::Point corner1,
                            plat::ui::Point corner2);
void ClipSegmentToRectangle(plat::ui::Point& a, plat::ui::Point& b, plat::ui::Point corner1,
                            plat::ui::Point corner2);
// The foot of the perpendicular from p onto e1-e2, kept between 5 % and 95 % of the way.
plat::ui::Point NearestPointOnSegmentClamped(plat::ui::Point e1, plat::ui::Point e2,
                                             plat::ui::Point p);
// Closer to the line than the tolerance and projecting strictly inside the segment.
bool IsPointNearSegment(const S2dPoint& e1, const S2dPoint& e2, const S2dPoint& p,
                        double tolerance);
// The perpendicular distance from p to the line a-b in pixel space, scaled by the spacing.
double PhysicalDistanceToLine(plat::ui::Point a, plat::ui::Point b, plat::ui::Point p,
                              double spacingX, double spacingY);

// Half away from zero.
int RoundHalfAway(double v);

// Standard plane orientations.
enum PlaneOrientation : int {
  PLANE_CORONAL = 0,
  PLANE_SAGITTAL = 1,
  PLANE_AXIAL = 2,
  PLANE_OBLIQUE = 3,
};

// The unit normal of a standard plane; the zero vector for another code.
S3dPoint AxisOfPlaneOrientation(int orientation);
// The translated name; "???" for another code.
std::wstring PlaneOrientationName(int orientation);
// Coronal, sagittal or axial by their built-in or translated name (any case); oblique
// otherwise.
int PlaneOrientationFromName(const std::wstring& name);
// Axial within 45° of (0, 0, 1) (and for the zero vector), else sagittal or coronal by the
// larger of |x| and |y|.
int PlaneOrientationOfNormal(S3dPoint normal);
