/*
 * Prepares the filling of a cube: it starts workers, counts usable processors and examines the
 * slice stack. SStackInfo reads the slices through a pointer it does not own and keeps its
 * findings in its own fields; its checks do not depend on each other and can run in any order. The
 * worker side shares only the control record, through which a running thread learns of its cube.
 */
#include "viewer/print/volume_build.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/base/sysinfo.h"

SThreadCtrl SThreadCtrl::s_threadCtrl, SThreadCtrl::s_threadCtrl2, SThreadCtrl::s_threadCtrl3;

// The cube is stored before the thread is looked at, so a later call hands a new cube to the
// thread already running. If creation fails the id stays 0, and the next call tries again.
bool SThreadCtrl::Start(plat::ThreadProc procedure, C3dCube* cube) {
  m_pCube = cube;
  if (m_nThreadId != 0) return true;
  // Created suspended, so that the priority and m_nThreadId are set before the procedure runs.
  if (!m_thread.Create(procedure, this, true)) return false;
  m_thread.SetPriority(plat::kPriorityIdle);
  m_nThreadId = m_thread.Id();
  m_thread.Resume();
  return true;
}

int GetWorkerProcessorCount(std::uint64_t mask) {
  if (mask == 0 || mask == 1) return 0;
  // Bits above the lowest eight are ignored: 0x1FF gives 8, and 0xF00 gives 0.
  const int bits = std::popcount(static_cast<unsigned>(mask & 0xFF));
  return bits < 2 ? 0 : bits;
}

int GetWorkerProcessorCount() {
  return GetWorkerProcessorCount(plat::AffinityMask());
}

bool FindBackSteps(const std::vector<const IStackSlice*>& slices, std::vector<int>& backSteps) {
  backSteps.clear();
  if (slices.size() < 2) return false;
  // If the first and last positions coincide, this line is zero, every dot product is 0 and each
  // step is reported.
  const S3dPoint line = Difference3(slices.front()->Position(), slices.back()->Position());
  for (std::size_t b = 0; b + 1 < slices.size(); ++b) {
    const S3dPoint step = Difference3(slices[b]->Position(), slices[b + 1]->Position());
    // Neither vector is normalised: steps of 5 along a line of 20 give 100. A repeated position
    // gives 0 and counts as a back step.
    if (Dot3(line, step) < 0.01) backSteps.push_back(static_cast<int>(b));
  }
  return !backSteps.empty();
}

void ProjectStackBounds(const std::vector<const IStackSlice*>& slices, SStackBounds& bounds,
                        const IStackPlane& plane, bool reset) {
  if (slices.empty()) return;
  const auto include = [&bounds](const S2dPoint& p) {
    bounds.left = std::min(bounds.left, p.x);
    bounds.right = std::max(bounds.right, p.x);
    bounds.top = std::min(bounds.top, p.y);
    bounds.bottom = std::max(bounds.bottom, p.y);
  };
  const S2dPoint first = plane.Project(slices.front()->Position());
  // Resetting to a real point matters: starting from zeros would pull the origin into the bounds.
  if (reset)
    bounds = SStackBounds{first.x, first.y, first.x, first.y};
  else
    include(first);
  for (const IStackSlice* s : slices) {
    // The edges span the whole slice, so position, plus row, plus both, plus column are its four
    // corners.
    const S3dPoint p = s->Position(), r = s->RowEdge(), c = s->ColumnEdge();
    include(plane.Project(p));
    include(plane.Project(S3dPoint(p.x + r.x, p.y + r.y, p.z + r.z)));
    include(plane.Project(S3dPoint(p.x + r.x + c.x, p.y + r.y + c.y, p.z + r.z + c.z)));
    include(plane.Project(S3dPoint(p.x + c.x, p.y + c.y, p.z + c.z)));
  }
}

void SStackInfo::CheckBackSteps() {
  // Without a slice list the old indices are still cleared, so flag and list agree.
  m_bHasBackSteps = m_pSlices ? FindBackSteps(*m_pSlices, m_backSteps) : (m_backSteps.clear(), false);
}

bool SStackInfo::CheckRegularAxial() {
  const std::vector<const IStackSlice*> none;
  const std::vector<const IStackSlice*>& slices = m_pSlices ? *m_pSlices : none;
  const std::size_t n = slices.size();
  if (n == 0) return m_bRegularAxial = true;
  constexpr double kUnit = 1.1920928955078125e-7;  // 2^-23
  const auto near = [](const S3dPoint& v, double x, double y, double z) {
    return std::fabs(v.x - x) <= kUnit && std::fabs(v.y - y) <= kUnit && std::fabs(v.z - z) <= kUnit;
  };
  const S3dPoint first = slices.front()->Position(), last = slices.back()->Position();
  const S3dPoint line = Difference3(first, last);
  for (std::size_t i = 0; i < n; ++i) {
    S3dPoint row = slices[i]->RowEdge(), column = slices[i]->ColumnEdge();
    // The edges carry the slice's size: (256, 0, 0) must become (1, 0, 0) before it is compared.
    Normalize3(row);
    Normalize3(column);
    // This exit leaves m_bRegularAxial as it was, unlike the later ones; the return value is the
    // one that holds.
    if (!near(row, 1, 0, 0) || !near(column, 0, 1, 0)) return false;
    S3dPoint normal = slices[i]->Normal();
    bool ok = slices[i]->Orientation() == 2 && normal.z <= 0;
    // One slice has no spacing and no line to follow.
    if (ok && n > 1) {
      // Interpolates between the two ends: slice 1 of 5 gets weights 0.75 and 0.25, so with z from
      // 0 to -20 it is expected at -5. Measuring against the ends keeps small step errors from
      // adding up unnoticed.
      const double a = static_cast<double>(n - 1 - i) / static_cast<double>(n - 1);
      const double b = static_cast<double>(i) / static_cast<double>(n - 1);
      const S3dPoint expected(first.x * a + last.x * b, first.y * a + last.y * b,
                              first.z * a + last.z * b);
      ok = Distance3(expected, slices[i]->Position()) <= 0.1;
      const double lineLength = Length3(line);
      // The length is tested before the division. The absolute value accepts stacks running either
      // way along the normal, and 0.9999 allows a tilt of about 0.8 degrees.
      ok = ok && Normalize3(normal) && lineLength > 0 &&
           std::fabs(Dot3(normal, line) / lineLength) >= 0.9999;
    }
    if (!ok) return m_bRegularAxial = false;
  }
  return m_bRegularAxial = true;
}

// An empty factor list with a maximum of 1.0 means that no scaling is needed.
void SStackInfo::ComputeScaleFactors() {
  m_scaleFactors.clear();
  m_dMaxScale = 1.0;
  if (!m_pSlices || m_pSlices->empty()) return;
  std::vector<double> seconds;
  seconds.reserve(m_pSlices->size());
  for (const IStackSlice* s : *m_pSlices) {
    double first = 0, second = 1;
    // ScalePair may have changed the value before it returned false, so the default is set again.
    if (!s->ScalePair(first, second)) second = 1;
    seconds.push_back(second);
  }
  const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
  const double smallest = *lo, largest = *hi;
  if (smallest == largest) return;
  const double sum = smallest + largest;
  // Factors need a positive largest value to divide by.
  if (sum != 0 && (largest - smallest) / sum < 0.01) return;
  if (largest <= 0) return;
  m_dMaxScale = largest;
  for (double v : seconds) m_scaleFactors.push_back(v / largest);
}

void SVolumeWorkRecord::ResetIndexRanges() {
  for (std::vector<int>& v : vectors) v.clear();
  count = 0;
  std::fill(std::begin(minimum), std::end(minimum), 0);
  std::fill(std::begin(maximum), std::end(maximum), 0);
}

void SVolumeWorkRecord::ComputeIndexRanges() {
  // A refused call keeps the old ranges. Passing both checks also means that no vector is empty,
  // so the iterators below can be dereferenced.
  if (count <= 0) return;
  for (int k = 0; k < 3; ++k)
    if (static_cast<int>(vectors[k].size()) != count) return;
  for (int k = 0; k < 3; ++k) {
    const auto [lo, hi] = std::minmax_element(vectors[k].begin(), vectors[k].end());
    minimum[k] = *lo;
    maximum[k] = *hi;
  }
}
