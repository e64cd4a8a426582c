#include "viewer/model/spline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxWalk = 1000000;

double Distance2(const S2dPoint& a, const S2dPoint& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// Builds 1-based tables t, v and v2 of one coordinate.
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
  CubicSplineRoutines::Spline(t.data(), v.data(), n, values[1] - values[0],
                              values[n - 1] - values[n - 2], v2.data());
}

}  // namespace

namespace CubicSplineRoutines {

void Spline(const double* x, const double* y, int n, double yp1, double ypn, double* y2) {
  std::vector<double> u(n + 1, 0);
  if (yp1 > 0.99e30) {
    y2[1] = u[1] = 0;
  } else {
    y2[1] = -0.5;
    u[1] = (3.0 / (x[2] - x[1])) * ((y[2] - y[1]) / (x[2] - x[1]) - yp1);
  }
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
  for (int k = n - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

namespace {
void Bracket(const double* xa, int n, double x, int& klo, int& khi) {
  klo = 1;
  khi = n;
  while (khi - klo > 1) {
    const int k = (khi + klo) >> 1;
    if (xa[k] > x)
      khi = k;
    else
      klo = k;
  }
  if (xa[khi] - xa[klo] == 0.0) throw std::runtime_error("Bad xa input to routine splint");
}
}  // namespace

double Splint(const double* xa, const double* ya, const double* y2a, int n, double x) {
  int klo, khi;
  Bracket(xa, n, x, klo, khi);
  const double h = xa[khi] - xa[klo];
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  return a * ya[klo] + b * ya[khi] +
         ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0;
}

double Derivative(const double* xa, const double* ya, const double* y2a, int n, double x) {
  int klo, khi;
  Bracket(xa, n, x, klo, khi);
  const double h = xa[khi] - xa[klo];
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  return (ya[khi] - ya[klo]) / h - (3 * a * a - 1) / 6.0 * h * y2a[klo] +
         (3 * b * b - 1) / 6.0 * h * y2a[khi];
}

}  // namespace CubicSplineRoutines

void CSpline::Clear() {
  m_points.clear();
  m_t.clear();
  m_x.clear();
  m_y.clear();
  m_x2.clear();
  m_y2.clear();
  m_modified = true;
}

S2dPoint CSpline::GetPoint(int index) const {
  if (index < 0 || index >= PointCount()) return {kNaN, 0};
  return m_points[index];
}

void CSpline::SetPointRaw(int index, const S2dPoint& point) {
  if (index < 0 || index >= PointCount()) return;
  m_points[index] = point;
  m_modified = true;
}

void CSpline::RemovePoints(const std::vector<int>& indexes) {
  std::vector<int> sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    if (*it >= 0 && *it < PointCount()) m_points.erase(m_points.begin() + *it);
  m_modified = true;
}

bool CSpline::RebuildTables() {
  if (PointCount() < 2) return false;
  std::vector<double> xs, ys;
  for (const S2dPoint& p : m_points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  BuildCoordinate(xs, m_t, m_x, m_x2);
  BuildCoordinate(ys, m_t, m_y, m_y2);
  m_modified = false;
  return true;
}

S2dPoint CSpline::Evaluate(double t) const {
  const int n = PointCount();
  if (n < 2 || static_cast<int>(m_t.size()) != n + 1) return n == 1 ? m_points[0] : S2dPoint{};
  return {CubicSplineRoutines::Splint(m_t.data(), m_x.data(), m_x2.data(), n, t),
          CubicSplineRoutines::Splint(m_t.data(), m_y.data(), m_y2.data(), n, t)};
}

void CContourSpline::Clear() {
  CSpline::Clear();
  m_closed = false;
}

int CContourSpline::Count() const {
  const int n = PointCount();
  return m_closed && n >= 1 ? n + 1 : n;
}

S2dPoint CContourSpline::GetPoint(int index) const {
  if (index < 0 || index >= Count()) return {kNaN, 0};
  return m_points[index % PointCount()];
}

void CContourSpline::InsertPoint(int index, const S2dPoint& point) {
  if (index < 0 || index > Count()) return;
  const int n = PointCount();
  const int at = n == 0 ? 0 : index % n;
  m_points.insert(m_points.begin() + (index == n && !m_closed ? n : at), point);
  m_modified = true;
}

int CContourSpline::RemovePoint(int index) {
  if (index >= 0 && index < Count()) {
    m_points.erase(m_points.begin() + index % PointCount());
    m_modified = true;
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
  if (keepClosing && n >= 3) {
    if (i == 0) m_points[n - 1] = point;
    if (i == n - 1) m_points[0] = point;
  }
  m_modified = true;
}

bool CContourSpline::SetClosed(bool closed) {
  const bool former = m_closed;
  if (PointCount() < 3) {
    if (m_closed) m_modified = true;
    m_closed = false;
  } else {
    m_closed = closed;
    m_modified = true;
  }
  return former;
}

S2dPoint CContourSpline::PointAt(double t) {
  if (m_modified) RebuildTables();
  return PointAtWithoutRebuild(t);
}

S2dPoint CContourSpline::PointAtWithoutRebuild(double t) const {
  const int n = PointCount();
  if (m_closed && n >= 1 && t > n - 1) {
    const S2dPoint& last = m_points[n - 1];
    const S2dPoint& first = m_points[0];
    const double f = t - (n - 1);
    return {last.x + (first.x - last.x) * f, last.y + (first.y - last.y) * f};
  }
  return Evaluate(t);
}

double CContourSpline::ParameterAtDistanceChecked(double t0, double distance) {
  const int n = PointCount();
  if (t0 < 0 || t0 >= n) return kNaN;
  if (n == 1) return n;
  if (m_modified) RebuildTables();
  return ParameterAtDistance(t0, distance);
}

double CContourSpline::ParameterAtDistance(double t0, double d) {
  const S2dPoint p0 = PointAt(t0);
  double t = t0;
  if (d > 0) {
    double previous = 0;
    for (int step = 0; step < kMaxWalk; ++step) {
      t += 0.2;
      const double now = Distance2(PointAt(t), p0);
      if (now >= d || std::fabs(now - previous) <= 1e-7) break;
      previous = now;
    }
  }
  double lo = t - 0.2, hi = t, mid = t;
  for (int round = 0; round < 1000; ++round) {
    mid = (lo + hi) / 2;
    const double now = Distance2(PointAt(mid), p0);
    if (std::fabs(now - d) < 0.001) break;
    if (now < d)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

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
    const int x = a.y == b.y ? static_cast<int>(a.x)
                             : RoundHalfAway(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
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
  if (!other.m_modified) {
    m_t = other.m_t;
    for (int k = 0; k < 3; ++k) {
      m_c[k] = other.m_c[k];
      m_c2[k] = other.m_c2[k];
    }
  }
}

bool C3dSpline::Rebuild() {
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
  if (n < 2) return n == 1 ? m_points[0] : S3dPoint();
  double v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = CubicSplineRoutines::Splint(m_t.data(), m_c[k].data(), m_c2[k].data(), n, t);
  return {v[0], v[1], v[2]};
}

S3dPoint C3dSpline::TangentAt(double t) {
  if (m_modified) Rebuild();
  const int n = Count();
  if (n < 2) return {};
  double v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = CubicSplineRoutines::Derivative(m_t.data(), m_c[k].data(), m_c2[k].data(), n, t);
  return {v[0], v[1], v[2]};
}

double C3dSpline::ParameterAtDistance(double t0, double d) {
  if (t0 < 0 || t0 >= Count() - 1) return kNaN;
  if (d == 0) return t0;
  const double step = d > 0 ? 0.2 : -0.2;
  const double target = std::fabs(d);
  const S3dPoint p0 = PointAt(t0);
  double previous = t0, t = t0;
  for (int i = 0; i < kMaxWalk; ++i) {
    previous = t;
    t += step;
    if (Distance3(PointAt(t), p0) >= target) break;
  }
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
