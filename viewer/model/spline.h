// Cubic splines: the cubic-spline routines, the plane spline curve through control points, the
// contour of free-hand graphics and region statistics, and the space curve of curved MPR. Each
// coordinate is interpolated as a function of the point index.
#pragma once

#include <vector>

#include "viewer/model/geometry.h"

namespace CubicSplineRoutines {
// Arrays indexed from 1 (element 0 unused). Second derivatives y2 of y(x) for n points with the
// given end slopes; a slope above 9.9e29 makes that end natural.
void spline(const double* x, const double* y, int n, double yp1, double ypn, double* y2);
// The value at x, found by bisection of the abscissae; outside x[1] .. x[n] the end pieces
// extrapolate. Two equal abscissae in the bracket throw std::runtime_error
// "Numerical Recipes run-time error: Bad xa input to routine splint".
void splint(const double* xa, const double* ya, const double* y2a, int n, double x, double* y);
// The first derivative at x, with the bracket and failure of splint.
void SplineSlope(const double* xa, const double* ya, const double* y2a, int n, double x,
                 double* slope);
}  // namespace CubicSplineRoutines

// A smooth plane curve through control points: x(t) and y(t) are natural-index cubic splines
// (t[i] = i). The derived tables are valid while the spline is not dirty.
class CSpline {
 public:
  CSpline() = default;
  // Takes the points, the derived tables and the dirty flag.
  CSpline(const CSpline& other);
  // Takes the points and the dirty flag; the tables too when the other is not dirty.
  CSpline& operator=(const CSpline& other);
  virtual ~CSpline() = default;

  // Empties the points and tables; the dirty flag stays.
  virtual void Clear();
  virtual int GetCount() const { return static_cast<int>(m_points.size()); }
  // (NaN, 0) at or beyond the count.
  virtual S2dPoint GetPoint(int index) const;
  // Below the count only.
  virtual void SetPoint(int index, const S2dPoint& point);
  // Before the index when it is at most the count (the count appends).
  virtual void InsertPoint(int index, const S2dPoint& point);
  // Below the count only; answers the number of points left.
  virtual int RemovePoint(int index);
  // Removes all listed points (indexes in ascending order) at once; nothing for an empty list.
  virtual void RemovePoints(const std::vector<int>& indexes);
  // Appends a copy (the point may be one of this spline's own).
  void AddPoint(const S2dPoint& point);

  // The curve point at t; recomputes a dirty spline first. The curve through one point is that
  // point; without points (NaN, 0).
  virtual S2dPoint Evaluate(double t);
  // NaN for t0 < 0 or t0 >= count - 1; else FindParameterAtDistance on fresh tables.
  virtual double ParameterAtDistance(double t0, double distance);
  // The parameter ahead of t0 whose point lies the chord distance from the point at t0 (to
  // 0.001). NaN for a distance that is not finite or that the curve's chord does not reach
  // within a bounded walk.
  virtual double FindParameterAtDistance(double t0, double distance);
  // Fills the derived tables from the points (two points at least; fewer change nothing). The
  // dirty flag stays.
  virtual void Recompute();

  bool IsDirty() const { return m_dirty; }
  int PointCount() const { return static_cast<int>(m_points.size()); }

 protected:
  // The spline value at t from the tables, without recomputing.
  S2dPoint Interpolate(double t) const;
  bool HasTables() const { return m_points.size() >= 2 && m_t.size() == m_points.size() + 1; }

  std::vector<S2dPoint> m_points;
  // Indexed from 1 as the routines expect (element 0 unused).
  std::vector<double> m_t, m_x, m_y, m_x2, m_y2;
  bool m_dirty = false;
};

// The contour of free-hand graphics: a spline that may be closed by a straight segment from the
// last point back to the first. A contour with fewer than three points is never closed.
class CContourSpline : public CSpline {
 public:
  // Open and dirty afterwards.
  void Clear() override;
  // n, or n + 1 for the closing point of a closed contour.
  int GetCount() const override;
  int Count() const { return GetCount(); }
  // Point i modulo n for i < GetCount(); (NaN, 0) otherwise.
  S2dPoint GetPoint(int index) const override;
  // Before point i modulo n (at the front of an empty contour) when i <= GetCount(); the count
  // of an open contour appends.
  void InsertPoint(int index, const S2dPoint& point) override;
  // Answers the new number of points; fewer than three make the contour open.
  int RemovePoint(int index) override;
  void RemovePoints(const std::vector<int>& indexes) override;
  using CSpline::SetPoint;
  // Point i modulo n; with keepClosing the first and last points of a closed contour move
  // together.
  void SetPoint(int index, const S2dPoint& point, bool keepClosing);
  // The point without the closing rule (the base's SetPoint).
  void SetPointRaw(int index, const S2dPoint& point) { CSpline::SetPoint(index, point); }
  // Answers the former flag; fewer than three points stay open.
  bool SetClosed(bool closed);
  bool IsClosed() const { return m_closed; }

  // The point at a parameter; the closing segment of a closed contour is straight.
  S2dPoint Evaluate(double t) override;
  S2dPoint PointAt(double t) { return Evaluate(t); }
  S2dPoint PointAtWithoutRebuild(double t) const;
  // NaN for t0 outside 0 .. n - 1, n for a single point, else FindParameterAtDistance.
  double ParameterAtDistance(double t0, double distance) override;
  double ParameterAtDistanceChecked(double t0, double distance) {
    return ParameterAtDistance(t0, distance);
  }
  // Walks forward until the chord reaches the distance or stops growing, then bisects.
  double FindParameterAtDistance(double t0, double distance) override;
  // Recomputes when dirty and clears the flag.
  void RecomputeIfDirty();
  // Recomputes now; false with fewer than two points.
  bool RebuildTables();
  // Inserts the crossings of the contour with the row y into the ascending list.
  void ScanLineCrossings(double y, std::vector<int>& crossings) const;

 private:
  bool m_closed = false;
};

class C3dSpline {
 public:
  virtual ~C3dSpline() = default;
  void Clear();
  int Count() const { return static_cast<int>(m_points.size()); }
  // (0, 0, 0) beyond the end.
  S3dPoint GetPoint(int index) const;
  void SetPoint(int index, const S3dPoint& point);
  void InsertPoint(int index, const S3dPoint& point);
  void RemovePoint(int index);
  void Translate(const S3dPoint& vector);
  void CopyFrom(const C3dSpline& other);
  S3dPoint PointAt(double t);
  S3dPoint TangentAt(double t);
  // NaN for t0 outside 0 .. n - 2; d may be negative (a walk backwards).
  double ParameterAtDistance(double t0, double distance);
  bool IsModified() const { return m_modified; }

 private:
  bool Rebuild();

  std::vector<S3dPoint> m_points;
  bool m_modified = false;
  std::vector<double> m_t, m_c[3], m_c2[3];
};
