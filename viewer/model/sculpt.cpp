// Sculpting the MIP: a closed view-plane contour swept along the view direction through the
// cube marks the voxels of the prism (or, inverted, of the outside) as removed, stored as
// runs along x per (y, z) voxel line, with five states in a ring for undo and redo.
#include <algorithm>
#include <cmath>

#include "viewer/model/data_cube.h"

namespace {

// Limit per voxel line: once it is reached, a run that joins no other is dropped, while merging
// still works.
constexpr std::size_t kMaxSegments = 100;
// The sculpt frame per projection axis: ray index axis p and ray axis q.
constexpr int kRayIndexAxis[3] = {2, 2, 1};
// For axes 1 and 2 the rays lie along x, like the stored runs; for axis 0 they lie along y and are
// converted at the end.
constexpr int kRayAxis[3] = {1, 0, 0};

double Component(const Vec3d& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

double SineWith(const Vec3d& d, int k) {
  const Vec3d axis = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
  const double length = Length3(d);
  return length > 0 ? Length3(Cross3(d, axis)) / length : 1;
}

// The polygon resampled at unit arc steps, closed.
std::vector<S2dPoint> Resample(const std::vector<S2dPoint>& polygon) {
  std::vector<S2dPoint> out;
  const std::size_t n = polygon.size();
  double carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const S2dPoint a = polygon[i], b = polygon[(i + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // The overshoot carries into the next edge: an edge of 2.5 gets points at 0, 1 and 2, and the
    // next starts at 0.5. A zero-length edge takes no step, so nothing is divided by zero.
    double t = carry;
    for (; t < length; t += 1.0)
      out.push_back({a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length});
    carry = t - length;
  }
  return out;
}

}  // namespace

// Merges with the first run it overlaps and stops there, so the list is unsorted and later runs
// may still overlap the grown one. Adding 3-6 to 5-9 gives 3-9; adding 1-4 to 5-9 makes a separate
// run, since touching is not overlap.
void C3dCube::AddSculptSeg(const SSegment& seg, SegmentList& list) {
  for (SSegment& item : list) {
    if (item.start <= seg.start && seg.end <= item.end) return;
    if (seg.start <= item.start) {
      if (seg.end >= item.end) {
        item = seg;
        return;
      }
      if (seg.end >= item.start) {
        item.start = seg.start;
        return;
      }
    } else if (item.end >= seg.start && seg.end >= item.end) {
      item.end = seg.end;
      return;
    }
  }
  if (list.size() < kMaxSegments) list.push_back(seg);
}

// Unlike AddSculptSeg, this also joins direct neighbours: 10 added to 5-9 gives 5-10.
void C3dCube::AddSculptPoint(SegmentList& list, int v) {
  for (SSegment& item : list) {
    if (item.start <= v && v <= item.end) return;
    if (item.start == v + 1) {
      item.start = v;
      return;
    }
    if (v == item.end + 1) {
      item.end = v;
      return;
    }
  }
  if (list.size() < kMaxSegments) list.push_back({v, v});
}

void C3dCube::Sculpt(const C3dOrientation& view, const std::vector<S2dPoint>& contour, bool invert) {
  if (contour.size() < 3 || !volume.IsAllocated() || volume.spacing <= 0) return;
  // The projection reads the runs; no build may run while they change.
  CancelBuild();
  WaitForBuild();
  const std::uint32_t dims[3] = {volume.dimX, volume.dimY, volume.dimZ};
  const Vec3d d = view.axis2;
  const double sx = SineWith(d, 0), sy = SineWith(d, 1), sz = SineWith(d, 2);
  // The axis nearest the view direction, with ties going to the lower axis. Its component is the
  // largest, so the contour shifts by at most one voxel per plane along the other axes.
  const int a = (sz < sx && sz < sy) ? 2 : (sy < sx && sy <= sz) ? 1 : 0;
  const int p = kRayIndexAxis[a], q = kRayAxis[a];
  const double along = Component(d, a);
  if (along == 0) return;
  m_sculptAxis = a;
  m_planeCount = int(dims[a]);
  m_rayCount = int(dims[p]);
  m_rayLength = int(dims[q]);
  for (int k = 0; k < 3; ++k) m_sculptDirection[k] = Component(d, k) / along;

  // A new state.
  if (m_sculptCurrent == -1) {
    m_sculptCurrent = m_sculptNewest = m_sculptOldest;
  } else {
    // A sculpt after an undo cuts off the states that could be redone. A full ring overwrites its
    // oldest state: with oldest 0 and current 4, current becomes 0 and oldest 1.
    m_sculptCurrent = (m_sculptCurrent + 1) % 5;
    m_sculptNewest = m_sculptCurrent;
    if (m_sculptCurrent == m_sculptOldest) m_sculptOldest = (m_sculptOldest + 1) % 5;
  }
  std::vector<SegmentList>& state = m_sculptHistory[m_sculptCurrent];
  const std::size_t lines = std::size_t(volume.dimY) * volume.dimZ;
  // Each sculpt adds to the active runs, so the slot starts as their copy. After undoing every
  // step the active pointer still names the slot being reused, which is then emptied instead.
  if (m_activeRuns && m_activeRuns != &state && m_activeRuns->size() == lines) state = *m_activeRuns;
  else state.assign(lines, SegmentList());
  m_activeRuns = &state;
  m_runsValid = true;
  // For axis 2 the sweep's index, y + z * dimY, is already that of the state, so it is written
  // directly; the other axes go through the scratch lists.
  std::vector<SegmentList>& working = a == 2 ? state : m_sculptScratch;
  if (a != 2) m_sculptScratch.assign(std::size_t(m_rayCount) * std::size_t(m_planeCount), SegmentList());

  // The contour on the plane through the cube corner perpendicular to the axis, in voxels.
  std::vector<S2dPoint> polygon;
  for (const S2dPoint& point : contour) {
    const Vec3d c = view.TransformPoint({point.x, point.y, 0});
    // Slides the point along the view direction until its component on the axis is zero.
    const double k = Component(c, a) / along;
    const Vec3d onPlane = {c.x - k * d.x, c.y - k * d.y, c.z - k * d.z};
    polygon.push_back({Component(onPlane, p) / volume.spacing, Component(onPlane, q) / volume.spacing});
  }
  m_sculptContour = Resample(polygon);

  // Spans per scan row, the rows widened by the sweep's drift.
  const int e = int(m_sculptDirection[p] * m_planeCount);
  const int offset = std::max(e, 0);
  const int rows = std::abs(e) + m_rayCount;
  std::vector<SegmentList> spans(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const double r = row - offset;
    std::vector<double> xs;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const S2dPoint u = polygon[i], v = polygon[(i + 1) % polygon.size()];
      // The half-open test keeps crossings paired at a vertex shared by two edges and skips edges
      // of constant x, which would divide by zero.
      if ((u.x <= r && r < v.x) || (v.x <= r && r < u.x)) xs.push_back(u.y + (r - u.x) * (v.y - u.y) / (v.x - u.x));
    }
    std::sort(xs.begin(), xs.end());
    if (invert) {
      // The added ends turn the gaps into spans: with ray length 10 and crossings 3.2 and 6.5, the
      // plain span covers 4 to 6, the inverted ones 0 to 3 and 7 to 9.
      xs.insert(xs.begin(), -1.0);
      xs.push_back(double(m_rayLength));
    }
    if (xs.size() < 2 || xs.size() % 2) continue;
    // Span [x1, x2) covers the voxels ceil(x1) .. ceil(x2) - 1.
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      const double lo = std::clamp(xs[k], -1.0, double(m_rayLength));
      const double hi = std::clamp(xs[k + 1], -1.0, double(m_rayLength));
      const SSegment seg{std::max(int(std::ceil(lo)), 0), std::min(int(std::ceil(hi)) - 1, m_rayLength - 1)};
      if (seg.start <= seg.end) AddSculptSeg(seg, spans[std::size_t(row)]);
    }
  }

  // The sweep through the planes.
  for (int F = 0; F < m_planeCount; ++F) {
    const int s = int(F * m_sculptDirection[q]);
    const int t = int(F * m_sculptDirection[p]);
    for (int i = 0; i < m_rayCount; ++i) {
      const int row = i - t + offset;
      if (row < 0 || row >= rows) continue;
      const std::size_t index = std::size_t(i) + std::size_t(F) * std::size_t(m_rayCount);
      if (index >= working.size()) continue;
      for (const SSegment& seg : spans[std::size_t(row)]) {
        const SSegment moved{std::max(seg.start + s, 0), std::min(seg.end + s, m_rayLength - 1)};
        if (moved.start <= moved.end) AddSculptSeg(moved, working[index]);
      }
    }
  }

  // Into x runs per (y, z) line.
  if (a == 1) {
    for (std::uint32_t y = 0; y < volume.dimY; ++y)
      for (std::uint32_t z = 0; z < volume.dimZ; ++z)
        for (const SSegment& seg : working[z + std::size_t(y) * volume.dimZ])
          AddSculptSeg(seg, state[y + std::size_t(z) * volume.dimY]);
  } else if (a == 0) {
    // The runs lie along y, so each voxel is added as a point at x. With x in the outer loop,
    // neighbours arrive in rising order and extend a run's end.
    for (std::uint32_t x = 0; x < volume.dimX; ++x)
      for (std::uint32_t z = 0; z < volume.dimZ; ++z)
        for (const SSegment& seg : working[z + std::size_t(x) * volume.dimZ])
          for (int y = std::max(seg.start, 0); y <= std::min(seg.end, int(volume.dimY) - 1); ++y)
            AddSculptPoint(state[std::size_t(y) + std::size_t(z) * volume.dimY], int(x));
  }
  m_mipStale = true;
}

void C3dCube::UndoSculpt() {
  if (m_sculptCurrent == -1) return;
  if (m_sculptCurrent == m_sculptOldest) {
    CancelBuild();
    WaitForBuild();
    m_sculptCurrent = -1;
    m_runsValid = false;
  } else {
    // Adding 4 modulo 5 steps back one slot without going negative: 0 becomes 4.
    m_sculptCurrent = (m_sculptCurrent + 4) % 5;
    m_activeRuns = &m_sculptHistory[m_sculptCurrent];
  }
  m_mipStale = true;
}

void C3dCube::RedoSculpt() {
  if (m_sculptCurrent == m_sculptNewest) return;
  m_sculptCurrent = m_sculptCurrent == -1 ? m_sculptOldest : (m_sculptCurrent + 1) % 5;
  m_activeRuns = &m_sculptHistory[m_sculptCurrent];
  m_mipStale = true;
}

void C3dCube::RedoAllSculpts() {
  if (m_sculptNewest < 0) return;
  m_sculptCurrent = m_sculptNewest;
  m_activeRuns = &m_sculptHistory[m_sculptCurrent];
  m_mipStale = true;
}

void C3dCube::ResetSculpt() {
  CancelBuild();
  WaitForBuild();
  m_sculptCurrent = -1;
  m_runsValid = false;
  m_mipStale = true;
}

// Null when no state is in effect or the index is past the list; an empty list means nothing is
// removed on that line. The pointer goes into the ring, so a later sculpt or FreeSculpting can
// invalidate it.
const C3dCube::SegmentList* C3dCube::SculptedRuns(std::uint32_t y, std::uint32_t z) const {
  if (m_sculptCurrent < 0 || !m_activeRuns || !m_runsValid) return nullptr;
  const std::size_t index = y + std::size_t(z) * volume.dimY;
  return index < m_activeRuns->size() ? &(*m_activeRuns)[index] : nullptr;
}

void C3dCube::FreeSculpting() {
  for (auto& state : m_sculptHistory) {
    state.clear();
    state.shrink_to_fit();
  }
  m_sculptScratch.clear();
  m_sculptScratch.shrink_to_fit();
  m_activeRuns = nullptr;
  m_sculptCurrent = -1;
  // Back to the starting values, so the next sculpt uses slot 0.
  m_sculptOldest = 0;
  m_sculptNewest = -1;
  m_runsValid = true;
}
