// Cubic splines: the cubic-spline routines (a first cut), the plane spline base, the contour
// of free-hand graphics and region statistics, and the space curve of curved MPR. Each
// coordinate is interpolated as a function of the point index.
#pragma once

#include <vector>

#include "viewer/model/geometry.h"

namespace CubicSplineRoutines {
// Arrays indexed from 1 (element 0 unused). Second derivatives of y(x) for n points with the
// given end slopes; a slope above 9.9e29 makes that end natural.
void Spline(const double* x, const double* y, int n, double yp1, double ypn, double* y2);
// The value at x by bisection of the parameter table; throws std::runtime_error "Bad xa input
// to routine splint" for two equal parameters in the bracket.
double Splint(const double* xa, const double* ya, const double* y2a, int n, double x);
// The first derivative at x.
double Derivative(const double* xa, const double* ya, const double* y2a, int n, double x);
}  // namespace CubicSplineRoutines

// The base of the plane splines: points, modified flag and the coefficient tables.
class CSpline {
 public:
  virtual ~CSpline() = default;
  virtual void Clear();
  virtual int Count() const { return static_cast<int>(m_points.size()); }
  virtual S2dPoint GetPoint(int index) const;
  // Sets a point without the closing rule; marks the spline modified.
  virtual void SetPointRaw(int index, const S2dPoint& point);
  // Removes the points of the indexes (into the point list).
  virtual void RemovePoints(const std::vector<int>& indexes);
  // The tables of t = 0 .. n - 1; false with fewer than two points.
  virtual bool RebuildTables();
  bool IsModified() const { return m_modified; }
  int PointCount() const { return static_cast<int>(m_points.size()); }

 protected:
  S2dPoint Evaluate(double t) const;

  std::vector<S2dPoint> m_points;
  bool m_modified = false;
  // Indexed from 1.
  std::vector<double> m_t, m_x, m_y, m_x2, m_y2;
};

class CContourSpline : public CSpline {
 public:
  void Clear() override;
  // n, or n + 1 for the closing point of a closed contour.
  int Count() const override;
  // Point i modulo n for i < Count(); (NaN, 0) otherwise.
  S2dPoint GetPoint(int index) const override;
  // Before point i modulo n (at the front of an empty contour) when i <= Count().
  void InsertPoint(int index, const S2dPoint& point);
  // Answers the new number of points; fewer than three make the contour open.
  int RemovePoint(int index);
  void RemovePoints(const std::vector<int>& indexes) override;
  // With keepClosing the first and last points of a closed contour move together.
  void SetPoint(int index, const S2dPoint& point, bool keepClosing);
  // Answers the former flag; fewer than three points stay open.
  bool SetClosed(bool closed);
  bool IsClosed() const { return m_closed; }

  // The point at a parameter; the closing segment of a closed contour is straight.
  S2dPoint PointAt(double t);
  S2dPoint PointAtWithoutRebuild(double t) const;
  // NaN for t0 outside 0 .. n - 1, n for a single point, else ParameterAtDistance.
  double ParameterAtDistanceChecked(double t0, double distance);
  // The parameter whose point lies the straight-line distance from the point at t0.
  double ParameterAtDistance(double t0, double distance);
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
