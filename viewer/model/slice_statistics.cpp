// Slice statistics over pixels: free-hand regions, the raw histogram with its pixel
// distribution, and SUV statistics of circles and squares.
#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/imaging/palette.h"
#include "viewer/model/slice.h"

namespace {

// Half away from zero, limited to the 32-bit range.
int RoundToInt(double v) {
  // Works on the magnitude so that both signs round alike: 2.5 gives 3 and -2.5 gives -3.
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  // The negated comparison is also true for NaN, which therefore returns the largest int instead
  // of reaching the cast, where it would be undefined.
  if (!(r < 2147483647.0)) return std::numeric_limits<int>::max();
  if (!(r > -2147483648.0)) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

}  // namespace

// Moves the contour's points into the bitmap's rows and columns, cuts the outline into horizontal
// pixel runs, and lets the pixel function gather statistics over those runs. The area-only form
// uses the points as given and needs no pixels, so it also works for colour slices.
std::wstring CSlice::GetFreehandText(const CContourSpline& contour, double pixelSize,
                                     bool areaOnly) {
  CLock hold(&GetSliceLock(), INFINITE);
  const int n = contour.PointCount();
  if (areaOnly) {
    std::vector<S2dPoint> points;
    for (int i = 0; i < n; ++i) points.push_back(contour.GetPoint(i));
    return GetFreehandAreaText(points, pixelSize);
  }
  if (IsColor()) return CTransEngineText(21021);
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  // The points are moved in a copy, so the caller's contour keeps its display coordinates.
  CContourSpline raster = contour;
  int first = 1000, last = 0;
  for (int i = 0; i < n; ++i) {
    const S2dPoint p = contour.GetPoint(i);
    int x = RoundToInt(p.x), y = RoundToInt(p.y);
    // Pixel indexes are mirrored here, hence the extra 1: with 512 rows, row 0 becomes 511. Edges,
    // as in RegionRectForBitmap, are mirrored without it.
    if (!IsDisplayedFlippedVertically()) y = h - y - 1;
    if (IsDisplayedFlippedHorizontally()) x = w - x - 1;
    raster.SetPointRaw(i, S2dPoint{static_cast<double>(x), static_cast<double>(y)});
    first = std::min(first, y);
    last = std::max(last, y);
  }
  raster.RebuildTables();
  std::vector<SPixelRun> runs;
  std::vector<int> crossings;
  // The last row is excluded: a contour over rows 10 to 20 is scanned from 10 to 19.
  for (int row = std::max(first, 0); row < std::min(last, h); ++row) {
    crossings.clear();
    raster.ScanLineCrossings(row, crossings);
    // Sorted crossings are taken in pairs as entry and exit: 3, 7, 12, 15 gives the runs 3 to 7
    // and 12 to 15. An unpaired last crossing adds no run.
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      runs.push_back({row, std::clamp(crossings[k], 0, w), std::clamp(crossings[k + 1], 0, w)});
    }
  }
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  {
    PreparePixels();
    SliceFunc* function = GetPixelFunction();
    if (!function || (!m_dataReady && !ConnectToCache(false)) || !m_pixelSource->OpenWorkingPlane())
      return L"INVALID";
    // The answer is kept so that the unlock below matches the lock.
    const bool pin = NeedsPixelPin();
    if (pin) LockPixelData();
    stats = function->GetRunStatistics(runs, &minimum, &maximum, nullptr, nullptr);
    if (pin) UnlockPixelData();
  }
  return FormatStatisticsText(stats, minimum, maximum);
}

// Counts the pixels per stored value and sets the palette's window from the counts. Entry i of the
// histogram belongs to the value smallest + i. It returns false for colour slices, without a pixel
// function, or with an empty value range; smallest is set only on success.
bool CSlice::ComputeRawHistogram(std::vector<std::int32_t>& histogram, SPalette& palette,
                                 const plat::ui::Rect* rect, int& smallest) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (IsColor()) return false;
  SliceFunc* function = PixelFunctionOverPixels();
  if (!function) return false;
  const SSlicePixelInfo& info = *m_pixelInfo;
  if (info.valueCount <= 0) return false;
  histogram.assign(static_cast<std::size_t>(info.valueCount), 0);
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  function->BuildHistogram(histogram.data(), rect);
  if (pin) UnlockPixelData();
  // The window is worked out on a copy, so the returned histogram stays as the pixel function
  // built it.
  std::vector<std::int32_t> trimmed = histogram;
  SPaletteTrim trim;
  WindowFromHistogram(palette, trim, trimmed, info.minValue, info.maxValue, info.valueCount);
  // Where SUV applies, the window from the histogram is replaced by the full range of the pixels.
  if (IsSuvApplicable()) {
    ComputePixelRange();
    palette.SetWindow(m_pixelMinimum, m_pixelMaximum);
  }
  smallest = info.minValue;
  return true;
}

// Sorts the raw histogram into 1024 bins across the palette window and keeps the result for
// repeated calls with the same rectangle. The slice owns the returned object, and a call with
// another rectangle refills or drops it. Null means that no pixels are loaded, no histogram could
// be made or the window is empty.
const CSlice::CPixelDistribution* CSlice::GetPixelDistribution(const plat::ui::Rect* rect) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_fileRecord || m_fileRecord->GetReachedLevel() < 1) {
    // A local file record reports no level: its loaded header layer counts.
    CLayer* layer = PickSourceLayer();
    if (!layer || !layer->IsLoaded()) return nullptr;
  }
  // No rectangle is remembered as four zeros, so it shares the kept result with an explicit
  // rectangle of zeros.
  const plat::ui::Rect wanted = rect ? *rect : plat::ui::Rect{0, 0, 0, 0};
  if (m_distribution && m_distributionRect == wanted) return m_distribution.get();
  // The key is set before the work is done; this holds because each failure below drops
  // m_distribution, and the test above needs both.
  m_distributionRect = wanted;
  if (!m_distribution) m_distribution = std::make_unique<CPixelDistribution>();
  std::fill(std::begin(m_distribution->bins), std::end(m_distribution->bins), 0);
  std::vector<std::int32_t> histogram;
  SPalette palette;
  int smallest = 0;
  if (!ComputeRawHistogram(histogram, palette, rect, smallest)) {
    m_distribution.reset();
    return nullptr;
  }
  const double low = Rescale(palette.GetLow()), high = Rescale(palette.GetHigh());
  // A window without width would divide by zero in the bin formula.
  if (high - low == 0) {
    m_distribution.reset();
    return nullptr;
  }
  m_distribution->low = low;
  m_distribution->high = high;
  const int from = static_cast<int>(palette.GetLow()), to = static_cast<int>(palette.GetHigh());
  for (int v = from; v < to; ++v) {
    // The offset is taken in 64 bits, so a very low smallest cannot overflow it. Values outside
    // the histogram are skipped.
    const long long i = static_cast<long long>(v) - smallest;
    if (i < 0 || i >= static_cast<long long>(histogram.size())) continue;
    // With a window of 0 to 2048, value 1000 falls into bin 500. Value 2047 gives 1023.5, which
    // rounds to 1024, so the clamp is needed to keep it in the last bin.
    const int bin = std::clamp(static_cast<int>(std::lround((Rescale(v) - low) * 1024 / (high - low))),
                               0, 1023);
    m_distribution->bins[bin] += histogram[static_cast<std::size_t>(i)];
  }
  return m_distribution.get();
}

// Measures a circle or square around centre and multiplies the results by an SUV factor. The
// caller's factor counts only where SUV applies; otherwise the section's "SUV factor" replaces it.
CSlice::SSuvStatistics CSlice::GetSuvStatistics(const S2dPoint& centre, double diameter,
                                                bool square, double factor) {
  CLock hold(&GetSliceLock(), INFINITE);
  SSuvStatistics result;
  const double attributeFactor = m_section ? m_section->GetDoubleData(L"SUV factor") : 0.0;
  // The diameter is in the unit of the spacing: 20 at a spacing of 2 gives a radius of 5 pixels.
  // Without a spacing the radius is 5 pixels whatever the diameter.
  const double radius = m_spacingX > 0 ? diameter / m_spacingX * 0.5 : 5.0;
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  plat::ui::Rect r{RoundToInt(centre.x - radius), RoundToInt(centre.y - radius),
                   RoundToInt(centre.x + radius), RoundToInt(centre.y + radius)};
  r.left = std::clamp(r.left, 0, w);
  r.right = std::clamp(r.right, 0, w);
  r.top = std::clamp(r.top, 0, h);
  r.bottom = std::clamp(r.bottom, 0, h);
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  PreparePixels();
  SliceFunc* function = GetPixelFunction();
  if (function && (m_dataReady || ConnectToCache(false)) && m_pixelSource->OpenWorkingPlane()) {
    stats = square ? function->GetRectStatistics(r, nullptr, &minimum, &maximum, nullptr, nullptr)
                   : function->GetEllipseStatistics(r, &minimum, &maximum, nullptr, nullptr);
  }
  if (pin) UnlockPixelData();
  // The mean is rounded to a whole stored value before rescaling, so 10.6 becomes 11. The count
  // test avoids a division by zero.
  const double m = stats.count > 0 ? std::trunc(stats.sum / stats.count + 0.5) : 0.0;
  const bool rescale = !m_rawValues;
  result.mean = rescale ? Rescale(m) : m;
  result.minimum = rescale ? Rescale(minimum) : minimum;
  result.maximum = rescale ? Rescale(maximum) : maximum;
  result.thickness = m_position.IsValid() ? m_position.Thickness() : 0.0;
  result.rect = r;
  result.valid = true;
  result.spacingX = m_spacingX;
  if (!IsSuvApplicable()) factor = attributeFactor;
  // Factor 0 stands for no factor: the numbers stay unscaled and the result is marked invalid.
  if (factor == 0) {
    result.valid = false;
  } else {
    result.mean *= factor;
    result.minimum *= factor;
    result.maximum *= factor;
  }
  return result;
}

// Returns the statistics text of a placed ellipse and, if detail is given, the numbers behind it
// with the patient positions of the extremes. On the early returns detail is left untouched.
std::wstring CSlice::GetEllipseStatisticsText(double halfWidth, double halfHeight, double angle,
                                              const SPlacement& placement,
                                              SEllipseDetail* detail) {
  CLock hold(&GetSliceLock(), INFINITE);
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  // The placement in the bitmap's bottom-up rows.
  SPlacement t = placement;
  // Mirroring one axis reverses the sense of rotation, so the off-diagonal terms change sign; a
  // second mirror restores them.
  if (!IsDisplayedFlippedVertically()) {
    t.dy = h - t.dy;
    t.m12 = -t.m12;
    t.m21 = -t.m21;
  }
  if (IsDisplayedFlippedHorizontally()) {
    t.dx = w - t.dx;
    t.m12 = -t.m12;
    t.m21 = -t.m21;
  }
  // Half axes are cut to whole pixels, 7.9 to 7. Values that are not finite must leave before the
  // casts to int below, which are undefined for them.
  const double a = std::trunc(halfWidth), b = std::trunc(halfHeight);
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(t.dx) || !std::isfinite(t.dy))
    return L"";
  // The bounding box of the placed ellipse.
  const double ex = std::hypot(t.m11 * a, t.m12 * b), ey = std::hypot(t.m21 * a, t.m22 * b);
  // For a quarter turn with half axes 10 and 4, ex is 4 and ey is 10, so around 100,100 the box
  // runs from 96 to 104 and from 90 to 110.
  const plat::ui::Rect work{static_cast<int>(t.dx - ex), static_cast<int>(t.dy - ey),
                            static_cast<int>(t.dx + ex), static_cast<int>(t.dy + ey)};
  if (IsColor()) return CTransEngineText(21021);
  PreparePixels();
  SliceFunc* function = GetPixelFunction();
  if (!function || (!m_dataReady && !ConnectToCache(false)) || !m_pixelSource->OpenWorkingPlane())
    return L"INVALID";
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  SPixelPosition minPos, maxPos;
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  // A box of four zeros, as from zero half axes at 0.4, 0.4, has no extent to scan; the single
  // pixel at the rounded centre is measured instead.
  if (work.left != 0 || work.top != 0 || work.right != 0 || work.bottom != 0) {
    stats = function->GetRotatedEllipseStatistics(work, a, b, angle, &minimum, &maximum, &minPos,
                                                  &maxPos);
  } else {
    const int x = RoundToInt(t.dx), y = RoundToInt(t.dy);
    stats = function->GetRectStatistics({x, y, x + 1, y + 1}, nullptr, &minimum, &maximum,
                                        &minPos, &maxPos);
  }
  if (pin) UnlockPixelData();
  if (detail) {
    // Positions count rows from the bottom; patient points take rows from the top.
    const S3dPoint pMin = PixelToPatient(minPos.x, h - minPos.y);
    const S3dPoint pMax = PixelToPatient(maxPos.x, h - maxPos.y);
    SEllipseDetail d;
    d.sum = stats.sum;
    d.sumSquares = stats.sumSquares;
    d.count = stats.count;
    d.minimum = minimum;
    d.maximum = maximum;
    d.xMin = pMin.x, d.xMax = pMax.x, d.yMin = pMin.y, d.yMax = pMax.y;
    d.zMin = pMin.z, d.zMax = pMax.z;
    // The sums are rescaled without a second pass over the pixels, by expanding the square of s *
    // v + i. With slope 2 and intercept -10, pixels 5 and 7 have sums 12 and 74; the formulas give
    // 4 and 16, which matches the rescaled values 0 and 4.
    if (m_hasRescale && !m_rawValues) {
      const double s = m_rescaleSlope, i = m_rescaleIntercept;
      d.minimum = Rescale(minimum);
      d.maximum = Rescale(maximum);
      d.sum = s * stats.sum + stats.count * i;
      d.sumSquares = 2 * s * i * stats.sum + s * s * stats.sumSquares + stats.count * i * i;
    }
    *detail = d;
  }
  if (stats.count < 2) return FormatMeanText(stats);
  return FormatStatisticsText(stats, minimum, maximum);
}
