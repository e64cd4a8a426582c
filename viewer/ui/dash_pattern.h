// Dashed outlines without dashed pens: the dash pattern of a line style, the walker that cuts
// straight lines and Bezier arcs into dashes, the sink that collects the "on" segments and
// the joining of segments into runs.
#pragma once

#include <vector>

#include "viewer/ui/bezier.h"

// Up to eight lengths, dash at even and gap at odd positions; returns their number (0: none).
int MakeDashPattern(int pattern[8], bool compact, int width, int style);

struct DashSegment {
  BezierPoint from;
  BezierPoint to;
};

class CSegmentSink {
 public:
  void MoveTo(const BezierPoint& p) { m_current = p; }
  // The segment from the current point to p; p becomes current.
  void LineTo(const BezierPoint& p);
  const std::vector<DashSegment>& Segments() const { return m_segments; }
  const BezierPoint& Current() const { return m_current; }

 private:
  BezierPoint m_current{-1, -1};
  std::vector<DashSegment> m_segments;
};

class CDashWalker {
 public:
  explicit CDashWalker(CSegmentSink& sink) : m_sink(sink) {}
  void SetPattern(const int* lengths, int count);
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  // The arc from the position with three further control points; returns the pieces walked.
  int WalkBezier(const BezierPoint& p1, const BezierPoint& p2, const BezierPoint& p3, bool solid);
  const BezierPoint& Position() const { return m_pos; }

 private:
  void NextElement();
  CSegmentSink& m_sink;
  int m_index = 0;
  int m_count = 0;
  int m_remaining = 0;
  std::vector<int> m_pattern;
  BezierPoint m_pos;
};

bool SamePoint(const BezierPoint& a, const BezierPoint& b);
std::vector<BezierPoint> RemoveDuplicatePoints(const std::vector<BezierPoint>& points);
std::vector<std::vector<BezierPoint>> SplitIntoRuns(const std::vector<DashSegment>& segments);
