/*
 * Draws smooth curves through 2D and 3D points, finds the parameter at a given distance from a
 * start, and cuts contours into row crossings. Each coordinate is its own cubic spline over the
 * point index, so parameter 1.5 lies between points 1 and 2. Moving or inserting a point only
 * marks the tables as out of date; Evaluate, PointAt and the distance searches rebuild them before
 * reading, while Interpolate reads what is there. Distances are straight lines from the start
 * point, not lengths along the curve.
 */
#include "viewer/model/spline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/model/numeric_vectors.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Steps of 0.2 that a forward walk may take before it gives up.
constexpr int kMaxWalk = 1000000;

double Distance2(const S2dPoint& a, const S2dPoint& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

double Splint(const std::vector<double>& t, const std::vector<double>& v,
              const std::vector<double>& v2, int n, double at) {
  double value = 0;
  CubicSplineRoutines::splint(t.data(), v.data(), v2.data(), n, at, &value);
  return value;
}

double Slope(const std::vector<double>& t, const std::vector<double>& v,
             const std::vector<double>& v2, int n, double at) {
  double value = 0;
  CubicSplineRoutines::SplineSlope(t.data(), v.data(), v2.data(), n, at, &value);
  return value;
}

// Builds 1-based tables t, v and v2 of one coordinate (two values at least).
void BuildCoordinate(const std::vector<double>& values, std::vector<double>& t,
                     std::vector<double>& v, std::vector<double>& v2) {
  const int n = static_cast<int>(values.size());
  t.assign(n + 1, 0);
  v.assign(n + 1, 0);
  v2.assign(n + 1, 0);
  for (int i = 0; i < n; ++i) {
    t[i + 1] = i;
    v[i + 1] = values[i];
  }
  // Points are one parameter unit apart, so the first and last differences serve directly as end
  // slopes: values 3, 5, 8 give 2 and 3.
  CubicSplineRoutines::spline(t.data(), v.data(), n, values[1] - values[0],
                              values[n - 1] - values[n - 2], v2.data());
}

}  // namespace

namespace CubicSplineRoutines {

// Solves for the second derivative at each point, with all arrays starting at index 1. The x
// values must differ from neighbour to neighbour, as their differences are divisors, and n must be
// 2 or more. An end slope above 0.99e30 asks for zero second derivative at that end instead.
// Points 3, 5, 8 at 0, 1, 2 with end slopes 2 and 3 give -1, 2, -1.
void spline(const double* x, const double* y, int n, double yp1, double ypn, double* y2) {
  double* u = NrVector(1, n - 1);
  if (yp1 > 0.99e30) {
    y2[1] = u[1] = 0;
  } else {
    y2[1] = -0.5;
    u[1] = (3.0 / (x[2] - x[1])) * ((y[2] - y[1]) / (x[2] - x[1]) - yp1);
  }
  // Forward elimination: for now y2 holds the factors and u the right-hand sides, each built from
  // the entry before it.
  for (int i = 2; i <= n - 1; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0, un = 0;
  if (ypn <= 0.99e30) {
    qn = 0.5;
    un = (3.0 / (x[n] - x[n - 1])) * (ypn - (y[n] - y[n - 1]) / (x[n] - x[n - 1]));
  }
  y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1.0);
  // Back substitution turns the factors in y2 into the second derivatives; it must run downwards,
  // because each entry needs the finished one above it.
  for (int k = n - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
  NrFreeVector(u, 1, n - 1);
}

namespace {
// Finds the interval around x by halving and returns the weights of its ends. For xa 0, 1, 2, 3
// and x 1.5 it ends with klo 2, khi 3 and both weights 0.5. An x outside the table stays with the
// first or last interval, so callers extrapolate that end's cubic.
void Bracket(const double* xa, int n, double x, int& klo, int& khi, double& a, double& b,
             double& h) {
  klo = 1;
  khi = n;
  while (khi - klo > 1) {
    const int k = (khi + klo) >> 1;
    if (xa[k] > x)
      khi = k;
    else
      klo = k;
  }
  h = xa[khi] - xa[klo];
  // Equal neighbours are reported before h is used as a divisor.
  if (h == 0.0) NrError("Bad xa input to routine splint");
  a = (xa[khi] - x) / h;
  b = (x - xa[klo]) / h;
}
}  // namespace

// Blends the two ends linearly and adds a cubic correction that is zero at both, so the curve
// passes exactly through the points. In the example at spline, x 0.5 gives 4 - 0.0625 = 3.9375.
void splint(const double* xa, const double* ya, const double* y2a, int n, double x, double* y) {
  int klo, khi;
  double a, b, h;
  Bracket(xa, n, x, klo, khi, a, b, h);
  *y = a * ya[klo] + b * ya[khi] +
       ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0;
}

// The derivative of splint's formula with respect to x. In the same example, x 0 returns 2, the
// end slope that was given to spline.
void SplineSlope(const double* xa, const double* ya, const double* y2a, int n, double x,
                 double* slope) {
  int klo, khi;
  double a, b, h;
  Bracket(xa, n, x, klo, khi, a, b, h);
  *slope = (ya[khi] - ya[klo]) / h - (3 * a * a - 1) * h * y2a[klo] / 6.0 +
           (3 * b * b - 1) * h * y2a[khi] / 6.0;
}

}  // namespace CubicSplineRoutines

CSpline::CSpline(const CSpline& other)
    : m_points(other.m_points),
      m_t(other.m_t),
      m_x(other.m_x),
      m_y(other.m_y),
      m_x2(other.m_x2),
      m_y2(other.m_y2),
      m_dirty(other.m_dirty) {}

CSpline& CSpline::operator=(const CSpline& other) {
  if (this == &other) return *this;
  m_points = other.m_points;
  m_dirty = other.m_dirty;
  // Tables that are out of date are not copied; the dirty flag taken over above makes the next
  // Evaluate rebuild them.
  if (!other.m_dirty) {
    m_t = other.m_t;
    m_x = other.m_x;
    m_y = other.m_y;
    m_x2 = other.m_x2;
    m_y2 = other.m_y2;
  }
  return *this;
}

void CSpline::Clear() {
  m_points.clear();
  m_t.clear();
  m_x.clear();
  m_y.clear();
  m_x2.clear();
  m_y2.clear();
}

S2dPoint CSpline::GetPoint(int index) const {
  // A NaN x marks the result as no point; callers must test x, as y is 0.
  if (index < 0 || index >= PointCount()) return {kNaN, 0};
  return m_points[index];
}

void CSpline::SetPoint(int index, const S2dPoint& point) {
  if (index < 0 || index >= PointCount()) return;
  m_points[index] = point;
  m_dirty = true;
}

void CSpline::InsertPoint(int index, const S2dPoint& point) {
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > PointCount()) return;
  m_points.insert(m_points.begin() + index, point);
  m_dirty = true;
}

int CSpline::RemovePoint(int index) {
  if (index >= 0 && index < PointCount()) {
    m_points.erase(m_points.begin() + index);
    m_dirty = true;
  }
  return PointCount();
}

// The indexes refer to positions before the call, in any order; duplicates and positions outside
// the list have no effect. Removing 3, 1, 1 from five points keeps points 0, 2 and 4.
void CSpline::RemovePoints(const std::vector<int>& indexes) {
  if (indexes.empty()) return;
  std::vector<int> sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  // The runs before, between and after the listed indexes, in order.
  std::vector<S2dPoint> kept;
  kept.reserve(m_points.size());
  std::size_t next = 0;
  for (int i = 0; i < PointCount(); ++i) {
    while (next < sorted.size() && sorted[next] < i) ++next;
    if (next < sorted.size() && sorted[next] == i) continue;
    kept.push_back(m_points[i]);
  }
  m_points.swap(kept);
  m_dirty = true;
}

void CSpline::AddPoint(const S2dPoint& point) {
  const S2dPoint copy = point;
  m_points.push_back(copy);
  m_dirty = true;
}

void CSpline::Recompute() {
  // A spline needs two points, since the end slopes come from neighbouring differences; with
  // fewer, the tables stay as they are.
  if (PointCount() < 2) return;
  std::vector<double> xs, ys;
  xs.reserve(m_points.size());
  ys.reserve(m_points.size());
  for (const S2dPoint& p : m_points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  BuildCoordinate(xs, m_t, m_x, m_x2);
  BuildCoordinate(ys, m_t, m_y, m_y2);
}

S2dPoint CSpline::Interpolate(double t) const {
  // Without tables the curve shrinks to its first point, or to the NaN point when there is none.
  if (!HasTables()) return m_points.empty() ? S2dPoint{kNaN, 0} : m_points[0];
  const int n = PointCount();
  return {Splint(m_t, m_x, m_x2, n, t), Splint(m_t, m_y, m_y2, n, t)};
}

S2dPoint CSpline::Evaluate(double t) {
  if (m_dirty) {
    Recompute();
    m_dirty = false;
  }
  return Interpolate(t);
}

double CSpline::ParameterAtDistance(double t0, double distance) {
  // The start must lie before the last point: five points allow 0 up to, but not including, 4.
  if (t0 < 0 || t0 >= GetCount() - 1) return kNaN;
  if (m_dirty) {
    Recompute();
    m_dirty = false;
  }
  return FindParameterAtDistance(t0, distance);
}

double CSpline::FindParameterAtDistance(double t0, double distance) {
  if (!std::isfinite(distance) || !std::isfinite(t0)) return kNaN;
  const S2dPoint p0 = Interpolate(t0);
  double t = t0;
  if (distance > 0) {
    int step = 0;
    // Past the last point Interpolate extrapolates, so a distance longer than the curve is still
    // searched for; the step limit ends a walk that never gets there.
    while (Distance2(p0, Interpolate(t)) < distance) {
      if (++step > kMaxWalk) return kNaN;
      t += 0.2;
    }
  }
  // The walk crossed the distance within its last step, so halving starts from that step. On a
  // straight line with points one unit apart, start 0 and distance 0.5 stop the walk at 0.6, and
  // the middle of 0.4 and 0.6 is the answer.
  double lower = t - 0.2, upper = t, mid = t;
  for (int round = 0; round < 1000; ++round) {
    mid = (lower + upper) / 2;
    const double d = Distance2(p0, Interpolate(mid));
    if (std::fabs(d - distance) < 0.001) return mid;
    if (d > distance)
      upper = mid;
    else
      lower = mid;
  }
  return mid;
}

void CContourSpline::Clear() {
  CSpline::Clear();
  m_closed = false;
  m_dirty = true;
}

// A closed contour counts its first point again as its end: four points give 5, and GetPoint(4)
// returns point 0. Code that needs the stored points uses PointCount.
int CContourSpline::GetCount() const {
  const int n = PointCount();
  return m_closed && n >= 1 ? n + 1 : n;
}

S2dPoint CContourSpline::GetPoint(int index) const {
  if (index < 0 || index >= GetCount()) return {kNaN, 0};
  return m_points[index % PointCount()];
}

void CContourSpline::InsertPoint(int index, const S2dPoint& point) {
  if (index < 0 || index > GetCount()) return;
  const int n = PointCount();
  const int at = n == 0 ? 0 : index % n;
  // Index n differs by state: an open contour appends, while on a closed one it means the repeated
  // first point, so the new point goes in front of point 0.
  m_points.insert(m_points.begin() + (index == n && !m_closed ? n : at), point);
  m_dirty = true;
}

int CContourSpline::RemovePoint(int index) {
  if (index >= 0 && index < GetCount()) {
    m_points.erase(m_points.begin() + index % PointCount());
    m_dirty = true;
    // Fewer than three points enclose nothing, so the contour opens.
    if (PointCount() < 3) m_closed = false;
  }
  return PointCount();
}

void CContourSpline::RemovePoints(const std::vector<int>& indexes) {
  CSpline::RemovePoints(indexes);
  if (PointCount() < 3) m_closed = false;
}

void CContourSpline::SetPoint(int index, const S2dPoint& point, bool keepClosing) {
  const int n = PointCount();
  if (n == 0 || index < 0) return;
  const int i = index % n;
  m_points[i] = point;
  // With keepClosing the first and last stored points move together, so a contour whose ends
  // coincide stays joined.
  if (keepClosing && n >= 3) {
    if (i == 0) m_points[n - 1] = point;
    if (i == n - 1) m_points[0] = point;
  }
  m_dirty = true;
}

// Returns the former state, so a caller can restore it. With fewer than three points the contour
// is open whatever was asked.
bool CContourSpline::SetClosed(bool closed) {
  const bool former = m_closed;
  if (PointCount() < 3) {
    if (m_closed) m_dirty = true;
    m_closed = false;
  } else {
    m_closed = closed;
    m_dirty = true;
  }
  return former;
}

void CContourSpline::RecomputeIfDirty() {
  if (!m_dirty) return;
  Recompute();
  m_dirty = false;
}

bool CContourSpline::RebuildTables() {
  if (PointCount() < 2) return false;
  // Forces the rebuild even when the flag is clear; GetFreehandText relies on this call after
  // placing points with SetPointRaw.
  m_dirty = true;
  RecomputeIfDirty();
  return true;
}

S2dPoint CContourSpline::Evaluate(double t) {
  RecomputeIfDirty();
  return PointAtWithoutRebuild(t);
}

// The spline ends at parameter n - 1; from there a closed contour runs straight back to its first
// point. With four points, t 3.25 lies a quarter of the way from point 3 to point 0.
S2dPoint CContourSpline::PointAtWithoutRebuild(double t) const {
  const int n = PointCount();
  if (m_closed && n >= 1 && t > n - 1) {
    const S2dPoint& last = m_points[n - 1];
    const S2dPoint& first = m_points[0];
    const double f = t - (n - 1);
    return {last.x + (first.x - last.x) * f, last.y + (first.y - last.y) * f};
  }
  return Interpolate(t);
}

double CContourSpline::ParameterAtDistance(double t0, double distance) {
  const int n = PointCount();
  // The start may lie on the closing piece too: four points allow 3.5.
  if (t0 < 0 || t0 >= n) return kNaN;
  if (n == 1) return n;
  RecomputeIfDirty();
  return FindParameterAtDistance(t0, distance);
}

double CContourSpline::FindParameterAtDistance(double t0, double d) {
  if (!std::isfinite(d) || !std::isfinite(t0)) return kNaN;
  const S2dPoint p0 = Evaluate(t0);
  double t = t0;
  if (d > 0) {
    double previous = 0;
    for (int step = 0;; ++step) {
      if (step >= kMaxWalk) return kNaN;
      t += 0.2;
      const double now = Distance2(Evaluate(t), p0);
      // The walk also ends when a step changes the distance by no more than 1e-7, so coinciding
      // points do not use up the whole step limit.
      if (now >= d || std::fabs(now - previous) <= 1e-7) break;
      previous = now;
    }
  }
  double lo = t - 0.2, hi = t, mid = t;
  for (int round = 0; round < 1000; ++round) {
    mid = (lo + hi) / 2;
    const double now = Distance2(Evaluate(mid), p0);
    if (std::fabs(now - d) < 0.001) break;
    if (now < d)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

// Lists the columns where row y meets the straight edges between stored points, not the smooth
// curve. The edge from the last point to the first is included whether or not the contour is
// marked closed. The list stays sorted because GetFreehandText pairs neighbours into runs.
void CContourSpline::ScanLineCrossings(double y, std::vector<int>& crossings) const {
  const int n = PointCount();
  if (n < 2) return;
  int previousTaken = 0;
  for (int i = 0; i < n; ++i) {
    const S2dPoint& a = m_points[i];
    const S2dPoint& b = m_points[(i + 1) % n];
    const S2dPoint& before = m_points[(i + n - 1) % n];
    if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
    if (std::fabs(y - b.y) < 0.001 && (y < std::min(before.y, a.y) || y > std::max(before.y, a.y)))
      continue;
    // A level edge would divide by zero, so it reports its starting column. Otherwise the column
    // is interpolated: from 10,0 to 20,10, row 4 gives 14.
    const int x = a.y == b.y ? static_cast<int>(a.x)
                             : RoundHalfAway(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
    // A crossing within one column of the one taken before it is dropped, as 41 after 40.
    if (std::abs(x - previousTaken) <= 1) continue;
    previousTaken = x;
    // In order; a crossing equal to a listed one goes behind it.
    crossings.insert(std::upper_bound(crossings.begin(), crossings.end(), x), x);
  }
}

void C3dSpline::Clear() {
  m_points.clear();
  m_t.clear();
  for (int k = 0; k < 3; ++k) {
    m_c[k].clear();
    m_c2[k].clear();
  }
  m_modified = true;
}

S3dPoint C3dSpline::GetPoint(int index) const {
  // Unlike the 2D classes, a bad index gives a default point, which cannot be told from a stored
  // point of the same value.
  if (index < 0 || index >= Count()) return {};
  return m_points[index];
}

void C3dSpline::SetPoint(int index, const S3dPoint& point) {
  if (index < 0 || index >= Count()) return;
  m_points[index] = point;
  m_modified = true;
}

void C3dSpline::InsertPoint(int index, const S3dPoint& point) {
  if (index < 0 || index > Count()) return;
  m_points.insert(m_points.begin() + index, point);
  m_modified = true;
}

void C3dSpline::RemovePoint(int index) {
  if (index < 0 || index >= Count()) return;
  m_points.erase(m_points.begin() + index);
  m_modified = true;
}

void C3dSpline::Translate(const S3dPoint& v) {
  for (S3dPoint& p : m_points) p = S3dPoint(p.x + v.x, p.y + v.y, p.z + v.z);
  m_modified = true;
}

void C3dSpline::CopyFrom(const C3dSpline& other) {
  m_points = other.m_points;
  m_modified = other.m_modified;
  // Stale tables are left behind; the copied flag makes the next PointAt or TangentAt rebuild
  // them.
  if (!other.m_modified) {
    m_t = other.m_t;
    for (int k = 0; k < 3; ++k) {
      m_c[k] = other.m_c[k];
      m_c2[k] = other.m_c2[k];
    }
  }
}

bool C3dSpline::Rebuild() {
  // On failure m_modified stays set, so the rebuild is tried again once there are enough points.
  if (Count() < 2) return false;
  std::vector<double> values[3];
  for (const S3dPoint& p : m_points) {
    values[0].push_back(p.x);
    values[1].push_back(p.y);
    values[2].push_back(p.z);
  }
  for (int k = 0; k < 3; ++k) BuildCoordinate(values[k], m_t, m_c[k], m_c2[k]);
  m_modified = false;
  return true;
}

S3dPoint C3dSpline::PointAt(double t) {
  if (m_modified) Rebuild();
  const int n = Count();
  // This return comes before any table is read, since Rebuild makes none for fewer than two
  // points.
  if (n < 2) return n == 1 ? m_points[0] : S3dPoint();
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = Splint(m_t, m_c[k], m_c2[k], n, t);
  return {v[0], v[1], v[2]};
}

// The result is the change per unit of t and is not scaled to length 1.
S3dPoint C3dSpline::TangentAt(double t) {
  if (m_modified) Rebuild();
  const int n = Count();
  if (n < 2) return {};
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = Slope(m_t, m_c[k], m_c2[k], n, t);
  return {v[0], v[1], v[2]};
}

// A negative d searches backwards from t0, and 0 returns t0 at once.
double C3dSpline::ParameterAtDistance(double t0, double d) {
  if (t0 < 0 || t0 >= Count() - 1) return kNaN;
  if (d == 0) return t0;
  const double step = d > 0 ? 0.2 : -0.2;
  const double target = std::fabs(d);
  const S3dPoint p0 = PointAt(t0);
  double previous = t0, t = t0;
  // When the step limit runs out there is no error value; the halving then works on the last step
  // taken.
  for (int i = 0; i < kMaxWalk; ++i) {
    previous = t;
    t += step;
    if (Distance3(PointAt(t), p0) >= target) break;
  }
  // lo is the end nearer to the start point, not the smaller number, so one loop serves both
  // directions. On a straight line with unit spacing, start 2 and d -0.5 give lo 1.6, hi 1.4 and
  // the answer 1.5.
  double lo = previous, hi = t, mid = t;
  for (int round = 0; round < 1000; ++round) {
    mid = (lo + hi) / 2;
    const double now = Distance3(PointAt(mid), p0);
    if (std::fabs(now - target) < 0.001) break;
    if (now < target)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}
