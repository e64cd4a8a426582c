// Cubic Bezier helpers: an ellipse as four arcs, splitting a segment and finding the
// parameter at an arc length.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

struct BezierPoint {
  double x = 0;
  double y = 0;
};

// The 13 points (PolyBezier order) of four arcs approximating the ellipse inscribed in the
// rectangle.
void EllipseToBezier(const plat::ui::Rect& rect, plat::ui::Point points[13]);

class CBezierSegment {
 public:
  CBezierSegment() = default;
  CBezierSegment(BezierPoint p0, BezierPoint p1, BezierPoint p2, BezierPoint p3)
      : P0(p0), P1(p1), P2(p2), P3(p3) {}

  // The part from 0 to t goes to `first`; this segment keeps the part from t to 1.
  CBezierSegment& SplitAt(CBezierSegment& first, double t);
  void Halve(CBezierSegment& first, CBezierSegment& second) const;
  // The parameter at which the arc length from P0 reaches `length`; the request is reduced by
  // the length used.
  double ParamAtLength(std::uint32_t& length) const;
  void GetPoints(BezierPoint out[4]) const;

  BezierPoint P0, P1, P2, P3;
};
