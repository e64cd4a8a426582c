/*
 * Turns a measured line or rectangle into its label text: pixel differences are scaled to
 * millimetres, divided by 10 to centimetres, then printed. The obstetric text passes its length to
 * GestationalAgeOfLength, which returns an age and the interval it is valid in. That interval
 * decides between an age in weeks and days and a message text.
 */
#include "viewer/annotations/obstetric_texts.h"

#include <cmath>
#include <cstdio>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/model/gestational_age.h"

double GestationalAgeOfLength(double l, int kind, double* low, double* high) {
  // An unknown kind keeps this wide interval and age 0, so it never counts as out of range.
  double lo = -1e300, hi = 1e300, ga = 0;
  switch (kind) {
    case kObstetricGsd:
      ga = (10 * l + 25.43) / 7.02, lo = 5, hi = 12.3;
      break;
    case kObstetricCrl:
      ga = 4.933912 + 2.800701 * l - 0.635898 * l * l + 0.117067 * l * l * l -
           0.011622 * l * l * l * l + 0.0004622 * l * l * l * l * l;
      lo = 5.7, hi = 18.1;
      break;
    case kObstetricBpd:
      ga = 0.1575 * l * l + 1.482 * l + 9.54, lo = 12, hi = 42.1;
      break;
    case kObstetricFemur:
      ga = GestationalAgeFromFemurLength(10 * l), lo = 12.2, hi = 42.1;
      break;
    default:
      break;
  }
  if (low) *low = lo;
  if (high) *high = hi;
  return ga;
}

std::wstring FormatGestationalAge(plat::ui::Point p1, plat::ui::Point p2, double s, int kind) {
  const double dx = (p2.x - p1.x) * s, dy = (p2.y - p1.y) * s;
  const double l = std::sqrt(dx * dx + dy * dy) / 10;
  double low = 0, high = 0;
  const double ga = GestationalAgeOfLength(l, kind, &low, &high);
  const wchar_t* prefix = L"";
  unsigned message = 0;
  switch (kind) {
    case kObstetricGsd: prefix = L"GSD=", message = 4112; break;
    case kObstetricCrl: prefix = L"CRL=", message = 4113; break;
    case kObstetricBpd: prefix = L"BPD=", message = 4114; break;
    case kObstetricFemur: prefix = L"FL=", message = 4115; break;
    default: break;
  }
  wchar_t text[160];
  // Both limits are still valid ages. The message string is itself the format and receives the
  // length in centimetres.
  if (ga < low || ga > high) {
    std::swprintf(text, 160, AnnotationString(message).c_str(), l);
    return text;
  }
  int weeks = static_cast<int>(ga);
  int days = static_cast<int>(std::lround((ga - weeks) * 7));
  // Rounding can yield a full week: 7.95 weeks leaves 0.95 * 7 = 6.65, rounded to 7 days, which
  // must read 8w0d.
  if (days == 7) ++weeks, days = 0;
  std::swprintf(text, 160, L"%ls%.1f cm\nGA=%dw%dd", prefix, l, weeks, days);
  return text;
}

std::wstring FormatRectAreaPerimeter(plat::ui::Point p1, plat::ui::Point p2, double s) {
  // 100 by 50 pixels at 0.2 mm give 2 cm by 1 cm, hence an area of 2.00 and a perimeter of 6.00.
  const double w = std::abs(p2.x - p1.x) * s / 10, h = std::abs(p2.y - p1.y) * s / 10;
  wchar_t text[128];
  std::swprintf(text, 128, L"A:%.2f cm\u00b2, P:%.2f cm", w * h, 2 * w + 2 * h);
  return text;
}
