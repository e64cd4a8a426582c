/*
 * Cuts lines and Bezier arcs into dash segments, then joins touching segments into point lists.
 * The lengths from MakeDashPattern go to the walker through SetPattern, and MoveTo sets the start
 * point and restarts the pattern. LineTo and WalkBezier share the position, the pattern index and
 * the length left in the current element, so dashes run on from one line or arc to the next. The
 * sink gathers the segments for SplitIntoRuns.
 */
#include "viewer/ui/dash_pattern.h"

#include <cmath>
#include <cstdlib>

int MakeDashPattern(int p[8], bool compact, int w, int style) {
  const int longDash = compact ? 2 * w : 3 * w;
  const int dot = compact ? 1 : w;
  // The compact form ignores the normal gap. With w = 3, style 3 gives 9, 3, 3, 3 normally and 6,
  // 6, 1, 6 compact.
  auto gap = [&](int normal) { return compact ? (style > 5 ? 4 * w : 2 * w) : normal; };
  auto fill = [&](std::initializer_list<int> v) {
    int n = 0;
    for (int x : v) p[n++] = x;
    return n;
  };
  switch (style) {
    case 0:
      // A single entry keeps the walker at index 0, which counts as a dash, so the line has no
      // gaps.
      return fill({w});
    case 1:
      return fill({longDash, gap(w)});
    case 2:
    case 11:
      return fill({dot, gap(w)});
    case 3:
      return fill({longDash, gap(w), dot, gap(w)});
    case 4:
      return fill({longDash, gap(w), dot, gap(w), dot, gap(w)});
    case 6:
      return fill({longDash, gap(2 * w)});
    case 7:
      return fill({dot, gap(2 * w)});
    case 8:
      return fill({longDash, gap(2 * w), dot, gap(2 * w)});
    case 9:
      return fill({longDash, gap(2 * w), dot, gap(2 * w), dot, gap(2 * w)});
    default: {
      const int g = gap(style == 5 ? w : 2 * w);
      return fill({longDash, g, dot, g, dot, g, dot, g});
    }
  }
}

void CSegmentSink::LineTo(const BezierPoint& p) {
  m_segments.push_back({m_current, p});
  m_current = p;
}

void CDashWalker::SetPattern(const int* lengths, int count) {
  m_pattern.assign(lengths, lengths + (count > 0 ? count : 0));
  m_count = static_cast<int>(m_pattern.size());
  m_index = 0;
  m_remaining = m_count ? m_pattern[0] : 0;
}

void CDashWalker::MoveTo(double x, double y) {
  m_index = 0;
  m_remaining = m_count ? m_pattern[0] : 0;
  m_pos = {x, y};
  m_sink.MoveTo(m_pos);
}

void CDashWalker::NextElement() {
  const bool wasDash = m_index % 2 == 0;
  m_index = (m_index + 1) % m_count;
  m_remaining = m_pattern[m_index];
  // A finished dash is emitted; a dash that starts moves the sink's point.
  if (wasDash) m_sink.LineTo(m_pos);
  if (m_index % 2 == 0) m_sink.MoveTo(m_pos);
}

void CDashWalker::LineTo(double x, double y) {
  if (!m_count) {
    m_sink.LineTo({std::trunc(x), std::trunc(y)});
    m_pos = {x, y};
    return;
  }
  const double dx = x - m_pos.x, dy = y - m_pos.y;
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  const int n = static_cast<int>(std::fabs(xMajor ? dx : dy));
  const int minor = static_cast<int>(std::fabs(xMajor ? dy : dx));
  const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
  // Steps one unit along the longer axis; the other axis moves when error drops to 0 or below. For
  // dx = 4, dy = 2 error runs 4, 2, 0, so y moves on steps 2 and 4.
  int error = n;
  for (int i = 0; i < n; ++i) {
    double& major = xMajor ? m_pos.x : m_pos.y;
    double& other = xMajor ? m_pos.y : m_pos.x;
    major += sMajor;
    error -= minor;
    if (error <= 0) {
      other += sMinor;
      error += n;
    }
    if (m_remaining > 0) --m_remaining;
    if (m_remaining == 0) NextElement();
  }
}

int CDashWalker::WalkBezier(const BezierPoint& p1, const BezierPoint& p2, const BezierPoint& p3,
                            bool solid) {
  CBezierSegment arc(m_pos, p1, p2, p3);
  if (!m_count) {
    if (!solid) return 0;
    m_pos = p3;
    m_sink.LineTo(m_pos);
    return 1;
  }
  int pieces = 0;
  for (int i = 0; i < 1000; ++i) {
    std::uint32_t length = m_remaining > 0 ? static_cast<std::uint32_t>(m_remaining) : 0;
    const double t = arc.ParamAtLength(length);
    CBezierSegment piece;
    arc.SplitAt(piece, t);
    m_pos = piece.P3;
    if (solid || m_index % 2 == 0)
      m_sink.LineTo(m_pos);
    else
      m_sink.MoveTo(m_pos);
    ++pieces;
    // A length still left means the arc ended inside this element; the rest carries over to the
    // next line or arc.
    if (length != 0) {
      m_remaining = static_cast<int>(length);
      break;
    }
    // NextElement is not used here, because the end of the piece has already gone to the sink.
    m_index = (m_index + 1) % m_count;
    m_remaining = m_pattern[m_index];
  }
  return pieces;
}

bool SamePoint(const BezierPoint& a, const BezierPoint& b) {
  // Compares squares: points less than 0.01 apart count as the same.
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy < 0.0001;
}

std::vector<BezierPoint> RemoveDuplicatePoints(const std::vector<BezierPoint>& points) {
  std::vector<BezierPoint> out;
  // Each point is compared with the last one kept, so equal points further apart in the list both
  // stay.
  for (const BezierPoint& p : points)
    if (out.empty() || !SamePoint(out.back(), p)) out.push_back(p);
  return out;
}

std::vector<std::vector<BezierPoint>> SplitIntoRuns(const std::vector<DashSegment>& segments) {
  std::vector<std::vector<BezierPoint>> runs;
  std::vector<BezierPoint> run;
  // Segments (0,0)-(3,0), (3,0)-(5,0) and (7,0)-(9,0) give two runs, one of three points and one
  // of two.
  for (const DashSegment& s : segments) {
    if (!run.empty() && SamePoint(run.back(), s.from)) {
      run.push_back(s.to);
      continue;
    }
    if (!run.empty()) runs.push_back(RemoveDuplicatePoints(run));
    run = {s.from, s.to};
  }
  if (!run.empty()) runs.push_back(RemoveDuplicatePoints(run));
  return runs;
}
