// Measurement texts of a slice: statistics by the number rules, distances, units, SUV.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// String resources of the measurement texts.
enum : unsigned int {
  IDS_NOT_AVAILABLE_FOR_RGB = 21021,
  IDS_DISTANCE_CM = 21022,
  // These strings serve as format strings, so their placeholders must match the arguments passed:
  // the two NA texts take only the percentage, while the other two CTR texts take both diameters
  // and then the percentage.
  IDS_CTR_NA_AUTO = 21025,
  IDS_CTR_NA = 21026,
  IDS_CTR_AUTO = 21027,
  IDS_CTR = 21028,
  IDS_DISTANCE_PIXELS = 21029,
};

std::wstring Resource(unsigned int id) { return CTransEngine::GetInstance()->LoadString(id); }

std::wstring Format(const wchar_t* format, ...) {
  wchar_t text[512];
  va_list args;
  va_start(args, format);
  std::vswprintf(text, 512, format, args);
  va_end(args);
  return text;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::wstring x = a, y = b;
  for (auto& c : x) c = static_cast<wchar_t>(std::towlower(c));
  for (auto& c : y) c = static_cast<wchar_t>(std::towlower(c));
  return x == y;
}

// Half away from zero, as a double.
double RoundedMean(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The limits are tested before the text is rounded, so 9.96 gets one decimal and prints as 10.0.
int MeanDecimals(double mean) {
  const double a = std::fabs(mean);
  return a < 2 ? 2 : (a < 10 ? 1 : 0);
}

int TruncToInt(double v) {
  // NaN and both infinities become 0; finite values outside the int range are clamped, because
  // converting them directly is undefined.
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

std::wstring CSlice::CTransEngineText(unsigned int id) { return Resource(id); }

double CSlice::Rescale(double value) const {
  return m_hasRescale && !m_rawValues ? m_rescaleSlope * value + m_rescaleIntercept : value;
}

std::wstring CSlice::GetValueUnitSuffix() const {
  if (!m_rescaleType.empty()) {
    // An explicit type of US yields no suffix and also stops the fallback to the modality's own
    // unit.
    return m_rescaleType == L"US" ? std::wstring() : L" " + m_rescaleType;
  }
  if (m_modality == MODALITY_CT) return L" HU";
  if (m_modality == MODALITY_PT && !m_units.empty()) return L" " + m_units;
  return {};
}

std::wstring CSlice::FormatMeanText(const SRegionStatistics& stats) const {
  // The mean is rounded half away from zero before it is rescaled.
  const double m = stats.count > 0 ? RoundedMean(stats.sum / stats.count) : 0.0;
  const double mean = Rescale(m);
  return Format(L"%.*f%ls", MeanDecimals(mean), mean, GetValueUnitSuffix().c_str());
}

std::wstring CSlice::FormatStatisticsText(const SRegionStatistics& stats, int minimum,
                                          int maximum) const {
  const double m = stats.count > 0 ? RoundedMean(stats.sum / stats.count) : 0.0;
  const double mean = Rescale(m);
  double deviation = 0;
  if (stats.count > 0) {
    // Population variance from the running sums: the values 2 and 4 give (20 - 36 / 2) / 2 = 1.
    // Rounding can push a uniform region slightly below zero, hence the test before the square
    // root.
    const double variance =
        (stats.sumSquares - stats.sum * stats.sum / stats.count) / stats.count;
    deviation = variance > 0 ? std::sqrt(variance) : 0.0;
  }
  // The intercept shifts all values alike and does not affect the spread, so only the slope's
  // magnitude counts.
  if (m_hasRescale && !m_rawValues) deviation *= std::fabs(m_rescaleSlope);
  const int deviationDecimals = deviation < 2 ? 1 : 0;
  if (HasSpacing()) {
    // Pixel count times pixel area in mm², divided by 100 for cm²: 1000 pixels of 0.5 x 0.5 mm
    // give 2.50.
    const double area = stats.count * m_spacingX * m_spacingY / 100.0;
    return Format(L"Min: %d\nMax: %d\nAvg: %.*f\nStd: %.*f \n A: %.2f cm\u00b2",
                  TruncToInt(Rescale(minimum)), TruncToInt(Rescale(maximum)),
                  MeanDecimals(mean), mean, deviationDecimals, deviation, area);
  }
  return Format(L"%.*f \u00b1 %.*f%ls ", MeanDecimals(mean), mean, deviationDecimals, deviation,
                GetValueUnitSuffix().c_str());
}

void CSlice::SetSpacing(double x, double y) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (x == m_spacingX && y == m_spacingY) return;
  m_spacingX = x;
  m_spacingY = y;
}

// Ultrasound slices with regions take their scale from the calibration of the area between the
// points, other slices from the pixel spacing. Without a scale the distance is given in pixels.
std::wstring CSlice::GetDistanceText(double x1, double y1, double x2, double y2) const {
  bool pixels = false;
  double dx = 0, dy = 0;
  if (m_modality == MODALITY_US && !m_regions.empty()) {
    // The corners are sorted and cut to whole pixels before the region lookup, so on this path
    // fractions of a pixel do not count.
    plat::ui::Rect r{TruncToInt(std::min(x1, x2)), TruncToInt(std::min(y1, y2)),
                     TruncToInt(std::max(x1, x2)), TruncToInt(std::max(y1, y2))};
    double scale = GetCalibratedSpacing(r);
    if (scale == 0) {
      pixels = true;
      scale = 1;
    }
    dx = r.Width() * scale;
    dy = r.Height() * scale;
  } else if (HasSpacing()) {
    double sx = m_spacingX, sy = m_spacingY;
    // On a turned image the screen axes run along the other image axes, so the spacings trade
    // places.
    if (sx != sy && IsTurned()) std::swap(sx, sy);
    dx = (x1 - x2) * sx;
    dy = (y1 - y2) * sy;
  } else {
    pixels = true;
    dx = x1 - x2;
    dy = y1 - y2;
  }
  const double d = std::sqrt(dx * dx + dy * dy);
  if (pixels) return Format(Resource(IDS_DISTANCE_PIXELS).c_str(), d);
  // Millimetres to centimetres: offsets of 30 and 40 pixels at 0.5 mm give 15 and 20 mm, hence 25
  // mm or 2.5 cm.
  return Format(Resource(IDS_DISTANCE_CM).c_str(), d / 10.0);
}

std::wstring CSlice::GetAngleText(const S2dPoint& p1, const S2dPoint& p2, const S2dPoint& p3,
                                  const S2dPoint& p4, const S2dPoint& s) const {
  auto length2 = [](const S2dPoint& a, const S2dPoint& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
  };
  // Lines shorter than 5 units are too short to give a direction and produce an empty text.
  if (length2(p1, p2) < 25 || length2(p3, p4) < 25) return {};
  const S2dPoint q = LineIntersection2(p1, p2, p3, p4);
  if (IsSamePoint2(q, kUndefinedPoint2)) return Format(L"0 %lc", static_cast<wchar_t>(176));
  // The arm direction runs between the intersection and an end point. If the intersection is the
  // first end, the second is used, as the first would give a zero vector.
  S2dPoint r = IsSamePoint2(q, p1) ? Difference2(q, p2) : Difference2(q, p1);
  S2dPoint t = IsSamePoint2(q, p3) ? Difference2(q, p4) : Difference2(q, p3);
  auto normalise = [](S2dPoint& v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y);
    if (n > 0) v = Divide2(v, n);
  };
  normalise(r);
  normalise(t);
  const double det = r.x * t.y - t.x * r.y;
  if (det == 0) return {};
  // s - q = alpha r + beta t.
  const S2dPoint w = Difference2(q, s);
  // Cramer's rule for the two coefficients. A negative one means that s lies on the opposite side
  // of the intersection from that arm.
  const double alpha = (w.x * t.y - t.x * w.y) / det;
  const double beta = (r.x * w.y - w.x * r.y) / det;
  const bool inside = q.x >= 20 && q.x <= GetWidth() - 20 && q.y >= 20 && q.y <= GetHeight() - 20;
  // Reversing such an arm reports the angle that faces s, but only when the intersection is at
  // least 20 units inside every edge.
  if (alpha < 0 && inside) r = {-r.x, -r.y};
  if (beta < 0 && inside) t = {-t.x, -t.y};
  // Rounding can carry the product of two unit vectors just past 1, where acos returns NaN.
  const double cosine = std::clamp(Dot2(r, t), -1.0, 1.0);
  const int angle = RoundHalfAway(std::acos(cosine) * 180 / 3.1415926);
  return Format(L"%d %lc", angle, static_cast<wchar_t>(176));
}

// Reads all six points: p[1], p[5] and p[2] give the first diameter, p[0], p[4] and p[3] the
// second. Without spacing both scales are 1 and only the ratio is shown.
std::wstring CSlice::GetCardioThoracicText(const plat::ui::Point p[6], bool autoCalculated) const {
  double sx = 1, sy = 1;
  const bool calibrated = HasSpacing();
  if (calibrated) {
    sx = m_spacingX;
    sy = m_spacingY;
    if (IsTurned()) std::swap(sx, sy);
  }
  const double a = PhysicalDistanceToLine(p[1], p[5], p[2], sx, sy);
  const double b = PhysicalDistanceToLine(p[0], p[4], p[3], sx, sy);
  if (b == 0) {
    // A zero diameter has no ratio: every value is not available.
    std::wstring text = Resource(autoCalculated ? IDS_CTR_NA_AUTO : IDS_CTR_NA);
    // The placeholder is six characters long and is replaced whole, percent sign included, since
    // this text is not passed through Format.
    const std::size_t at = text.find(L"%.1f%%");
    if (at != std::wstring::npos) text.replace(at, 6, L"Not Available");
    return text;
  }
  if (calibrated) {
    // Diameters of 140 and 280 mm are shown as 14 and 28 cm with a ratio of 50 percent.
    return Format(Resource(autoCalculated ? IDS_CTR_AUTO : IDS_CTR).c_str(), a / 10, b / 10,
                  a / b * 100);
  }
  return Format(Resource(autoCalculated ? IDS_CTR_NA_AUTO : IDS_CTR_NA).c_str(), a / b * 100);
}

bool CSlice::IsSuvApplicable() const {
  return m_modality == MODALITY_PT && EqualNoCase(m_units, L"BQML");
}
