/*
 * Computes control points for ellipses, splits cubic curves and finds the parameter at a given arc
 * length. For the length, ParamAtLength sets up a Walk and MeasureBezier halves the curve again
 * and again, adding up pieces from the start until the target is met.
 */
#include "viewer/ui/bezier.h"

#include <cmath>

namespace {

double Dist(const BezierPoint& a, const BezierPoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

BezierPoint Mix(double a, const BezierPoint& p, double b, const BezierPoint& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y};
}

// State shared by the whole recursion: measured and t cover the pieces accepted so far, and a
// target set to 0 means that the search is over.
struct Walk {
  double target;
  double measured = 0;
  double t = 0;
  int depth = 0;
};

void MeasureBezier(const CBezierSegment& s, Walk& walk) {
  if (walk.target == 0) return;
  const double polygon = Dist(s.P0, s.P1) + Dist(s.P1, s.P2) + Dist(s.P2, s.P3);
  const double chord = Dist(s.P0, s.P3);
  // A piece is accepted when its control polygon is at most 0.5 longer than its chord and it does
  // not overshoot the target by more than 0.5; otherwise it is halved.
  if (polygon - chord <= 0.5 && walk.measured + polygon <= walk.target + 0.5) {
    walk.measured += polygon;
    // A piece at depth d spans 1/2^d of the parameter. On an evenly spaced straight line of length
    // 100 with target 50, the whole is too long, its first half fits, and t becomes 0.5.
    walk.t += 1.0 / std::ldexp(1.0, walk.depth);
    if (std::fabs(walk.measured - walk.target) <= 0.5) walk.target = 0;
    return;
  }
  // A piece shorter than what the tolerance can resolve would recurse without end.
  if (walk.depth >= 48) return;
  CBezierSegment first, second;
  s.Halve(first, second);
  ++walk.depth;
  MeasureBezier(first, walk);
  if (walk.target != 0) MeasureBezier(second, walk);
  --walk.depth;
}

}  // namespace

// Runs from the left point over the top, right and bottom back to the left. Points 0, 3, 6, 9 and
// 12 lie on the ellipse, the others are control points.
void EllipseToBezier(const plat::ui::Rect& r, plat::ui::Point p[13]) {
  const int L = r.left, T = r.top, R = r.right, B = r.bottom;
  const int MX = (L + R) / 2, MY = (T + B) / 2;
  // Taken from the full width and cut to an integer: a width of 100 gives 27.
  const int KX = static_cast<int>((R - L) * 0.2761423749154);
  const int KY = static_cast<int>((B - T) * 0.2761423749154);
  const plat::ui::Point pts[13] = {{L, MY},      {L, MY - KY}, {MX - KX, T}, {MX, T},
                                   {MX + KX, T}, {R, MY - KY}, {R, MY},      {R, MY + KY},
                                   {MX + KX, B}, {MX, B},      {MX - KX, B}, {L, MY + KY},
                                   {L, MY}};
  for (int i = 0; i < 13; ++i) p[i] = pts[i];
}

CBezierSegment& CBezierSegment::SplitAt(CBezierSegment& first, double t) {
  const double u = 1 - t;
  first.P0 = P0;
  first.P1 = Mix(u, P0, t, P1);
  first.P2 = {u * u * P0.x + 2 * u * t * P1.x + t * t * P2.x,
              u * u * P0.y + 2 * u * t * P1.y + t * t * P2.y};
  first.P3 = {u * u * u * P0.x + 3 * u * u * t * P1.x + 3 * u * t * t * P2.x + t * t * t * P3.x,
              u * u * u * P0.y + 3 * u * u * t * P1.y + 3 * u * t * t * P2.y + t * t * t * P3.y};
  const BezierPoint q1 = {u * u * P1.x + 2 * u * t * P2.x + t * t * P3.x,
                          u * u * P1.y + 2 * u * t * P2.y + t * t * P3.y};
  const BezierPoint q2 = Mix(u, P2, t, P3);
  // Overwritten only now, because the formulas above need the old points. P3 stays, and both parts
  // share the split point exactly.
  P0 = first.P3;
  P1 = q1;
  P2 = q2;
  return first;
}

void CBezierSegment::Halve(CBezierSegment& a, CBezierSegment& b) const {
  // The curve point at parameter 0.5; for x values 0, 0, 8, 8 it is 32 / 8 = 4.
  const BezierPoint m = {(P0.x + 3 * P1.x + 3 * P2.x + P3.x) / 8,
                         (P0.y + 3 * P1.y + 3 * P2.y + P3.y) / 8};
  a.P0 = P0;
  a.P1 = Mix(0.5, P0, 0.5, P1);
  a.P2 = {(P0.x + 2 * P1.x + P2.x) / 4, (P0.y + 2 * P1.y + P2.y) / 4};
  a.P3 = m;
  b.P0 = m;
  b.P1 = {(P1.x + 2 * P2.x + P3.x) / 4, (P1.y + 2 * P2.y + P3.y) / 4};
  b.P2 = Mix(0.5, P2, 0.5, P3);
  b.P3 = P3;
}

double CBezierSegment::ParamAtLength(std::uint32_t& length) const {
  Walk walk{static_cast<double>(length)};
  double c = 0;
  // For very short requests the target is corrected for rounding the start point: from x 0.4
  // towards 10 on a level line, c is 9.6 - 10 = -0.4, so length 1 looks for 0.6.
  if (length < 3) {
    const BezierPoint r = {std::round(P0.x), std::round(P0.y)};
    c = Dist(P0, P3) - Dist(r, P3);
    walk.target += c;
  }
  MeasureBezier(*this, walk);
  // Takes the correction out again and rounds to the nearest whole number. Since a used length at
  // or above the request sets it to 0, the unsigned subtraction can't wrap.
  const double used = std::trunc(walk.measured - c + 0.5);
  if (used >= static_cast<double>(length))
    length = 0;
  else if (used > 0)
    length -= static_cast<std::uint32_t>(used);
  return walk.t;
}

void CBezierSegment::GetPoints(BezierPoint out[4]) const {
  out[0] = P0;
  out[1] = P1;
  out[2] = P2;
  out[3] = P3;
}
