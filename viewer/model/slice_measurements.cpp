// Measurement texts of a slice: statistics by the number rules, distances, units, SUV.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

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

// Half away from zero.
double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

int MeanDecimals(double mean) {
  const double a = std::fabs(mean);
  return a < 2 ? 2 : (a < 10 ? 1 : 0);
}

int TruncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

double CSlice::Rescale(double value) const {
  return m_hasRescale && !m_rawValues ? m_rescaleSlope * value + m_rescaleIntercept : value;
}

std::wstring CSlice::GetValueUnitSuffix() const {
  if (!m_rescaleType.empty()) {
    return m_rescaleType == L"US" ? std::wstring() : L" " + m_rescaleType;
  }
  if (m_modality == MODALITY_CT) return L" HU";
  if (m_modality == MODALITY_PT && !m_units.empty()) return L" " + m_units;
  return {};
}

std::wstring CSlice::FormatMeanText(const SRegionStatistics& stats) const {
  // The mean is rounded half away from zero before it is rescaled.
  const double m = stats.count > 0 ? RoundHalfAway(stats.sum / stats.count) : 0.0;
  const double mean = Rescale(m);
  return Format(L"%.*f%ls", MeanDecimals(mean), mean, GetValueUnitSuffix().c_str());
}

std::wstring CSlice::FormatStatisticsText(const SRegionStatistics& stats) const {
  const double m = stats.count > 0 ? RoundHalfAway(stats.sum / stats.count) : 0.0;
  const double mean = Rescale(m);
  double deviation = 0;
  if (stats.count > 0) {
    const double variance =
        (stats.sumOfSquares - stats.sum * stats.sum / stats.count) / stats.count;
    deviation = variance > 0 ? std::sqrt(variance) : 0.0;
  }
  if (m_hasRescale && !m_rawValues) deviation *= std::fabs(m_rescaleSlope);
  const int deviationDecimals = deviation < 2 ? 1 : 0;
  if (HasSpacing()) {
    const double area = stats.count * m_spacingX * m_spacingY / 100.0;
    return Format(L"Min: %d\nMax: %d\nAvg: %.*f\nStd: %.*f \n A: %.2f cm\u00b2",
                  TruncToInt(Rescale(stats.minimum)), TruncToInt(Rescale(stats.maximum)),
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

std::wstring CSlice::GetDistanceText(double x1, double y1, double x2, double y2) const {
  double sx = m_spacingX, sy = m_spacingY;
  if (!HasSpacing()) {
    const double d = std::hypot(x1 - x2, y1 - y2);
    return Format(L"%.2f pixels", d);
  }
  const double d = std::hypot((x1 - x2) * sx, (y1 - y2) * sy);
  return Format(L"%.2f cm", d / 10.0);
}

bool CSlice::IsSuvApplicable() const {
  return m_modality == MODALITY_PT && EqualNoCase(m_units, L"BQML");
}
