// Region texts of a slice: the rectangle as the bitmap holds it, and its statistics from the
// pixel function.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"

namespace {

// "QPACS Study Status" of STUDY_DATA above 0 (true without a loader or a section), read once
// per process.
bool StudyStatusPositive(CControlFileModel* loader) {
  // The first call's loader decides the answer; a later call with another loader gets the same
  // value.
  static const bool positive = [loader] {
    if (!loader) return true;
    CBasicControlSection* section = loader->FindSection(L"STUDY_DATA");
    return !section || section->GetIntData(L"QPACS Study Status") > 0;
  }();
  return positive;
}

}  // namespace

// Mirrors edges, not pixel indexes: with 512 rows, top 10 and bottom 30 become 482 and 502.
// Mean-only together with flag forces the vertical mirror and leaves out the horizontal one.
plat::ui::Rect CSlice::RegionRectForBitmap(const plat::ui::Rect& rect, int flags, bool flag) {
  CLock hold(&GetSliceLock(), INFINITE);
  const int w = GetWidth(), h = GetHeight();
  plat::ui::Rect r = rect;
  const bool meanOnly = (flags & kRegionMeanOnly) != 0;
  if ((meanOnly && flag) || !IsDisplayedFlippedVertically()) {
    const int top = r.top;
    r.top = h - r.bottom;
    r.bottom = h - top;
  }
  if (!(meanOnly && flag) && IsDisplayedFlippedHorizontally()) {
    const int left = r.left;
    r.left = w - r.right;
    r.right = w - left;
  }
  // Edges are put in order before the shifts below, which move named edges by one pixel.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  if (meanOnly) {
    if (flag || StudyStatusPositive(m_loader)) {
      r.top -= 1;
      r.left += 1;
    } else {
      // An empty rectangle at 5,5 grows to cover one pixel here.
      r.bottom += 1;
      r.right += 1;
    }
  }
  // Limits come last because the shifts can leave the bitmap, such as a top of 0 that became -1.
  r.left = std::clamp(r.left, 0, w);
  r.right = std::clamp(r.right, 0, w);
  r.top = std::clamp(r.top, 0, h);
  r.bottom = std::clamp(r.bottom, 0, h);
  return r;
}

std::wstring CSlice::GetRegionText(const plat::ui::Rect& rect, int flags, bool flag) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (flags & kRegionEllipseError) return L"Error!!! Ellipse measurement is calculated incorrectly.";
  std::wstring text = L"INVALID";
  if (flags & kRegionDistance) {
    text = GetDistanceText(rect.right, rect.bottom, rect.left, rect.top);
  }
  if (flags & (kRegionStatistics | kRegionMeanOnly)) {
    // For a colour slice this message replaces a distance text already made.
    if (IsColor()) return CTransEngineText(21021);
    SRegionStatistics stats;
    int minimum = 0, maximum = 0;
    const plat::ui::Rect r = RegionRectForBitmap(rect, flags, flag);
    // Without statistics the caller gets the text so far: the distance if that flag was set too,
    // otherwise INVALID.
    if (!GetRectStatistics(r, stats, &minimum, &maximum)) return text;
    return (flags & kRegionMeanOnly) ? FormatMeanText(stats)
                                     : FormatStatisticsText(stats, minimum, maximum);
  }
  return text;
}
