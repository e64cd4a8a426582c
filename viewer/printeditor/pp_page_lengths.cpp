/*
 * Converts lengths between units and inches, and applies the margin, media and paper size rules to
 * them. Text comes in through ParsePPLength and goes out through FormatPPLength, both by way of
 * ConvertPPLength, so the rules compute in inches alone. The display unit is one process-wide
 * value that no conversion here reads by itself; callers pass the unit in each time.
 */
#include "viewer/printeditor/pp_page_lengths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/printeditor/pp_print.h"

namespace {

// Indexed by unit like kNames, so the two tables must keep the same order.
constexpr double kMetres[kPPUnitCount] = {1.0, 0.01, 0.001, 0.0254};
constexpr unsigned int kNames[kPPUnitCount] = {4577, 3943, 3750, 3944};
constexpr double kMinFree = 1.0 / 2.54;          // 1 cm in inches
constexpr double kFilmTolerance = 0.011 / 2.54;  // 0.011 cm
int g_displayUnit = kPPUnitInch;

std::wstring FormatC(double value) {
  // The classic locale keeps the decimal point a point whatever the user's locale, so
  // ParsePPLength can read the text back.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(2);
  out << value;
  const std::string s = out.str();
  return std::wstring(s.begin(), s.end());
}

}  // namespace

double PPUnitMetres(int unit) { return unit >= 0 && unit < kPPUnitCount ? kMetres[unit] : 0.0; }
unsigned int PPUnitNameId(int unit) { return unit >= 0 && unit < kPPUnitCount ? kNames[unit] : 0; }

std::wstring PPUnitName(int unit) {
  PPKeepResourcesLinked();  // "m" and "mm"; "cm" and "inch" are the annotations' ruler texts
  return unit >= 0 && unit < kPPUnitCount ? AnnotationString(kNames[unit]) : L"";
}

double ConvertPPLength(double value, int from, int to) {
  // A unit outside the table has 0 metres; returning the value unchanged avoids dividing by it.
  // Otherwise 2.54 cm becomes 2.54 * 0.01 / 0.0254 = 1 inch.
  if (from == to || PPUnitMetres(from) == 0 || PPUnitMetres(to) == 0) return value;
  return value * PPUnitMetres(from) / PPUnitMetres(to);
}

int GetPPDisplayUnit() { return g_displayUnit; }
void SetPPDisplayUnit(int unit) {
  if (unit >= 0 && unit < kPPUnitCount) g_displayUnit = unit;
}

std::wstring FormatPPLength(double inches, int unit) { return FormatC(ConvertPPLength(inches, kPPUnitInch, unit)); }

bool ParsePPLength(const std::wstring& text, int unit, double* inches) {
  *inches = 0;
  std::string narrow;
  for (wchar_t c : text) {
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  std::istringstream in(narrow);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) return false;
  in >> std::ws;
  // Only white space may follow the number: "2.5 " reads, while "2,5" and "2 cm" are refused and
  // leave 0.
  if (!in.eof()) return false;
  *inches = ConvertPPLength(value, unit, kPPUnitInch);
  return true;
}

double MediaWidthInches(const SMediaSize& e) { return ConvertPPLength(e.width, e.unit, kPPUnitInch); }
double MediaHeightInches(const SMediaSize& e) { return ConvertPPLength(e.height, e.unit, kPPUnitInch); }

int NearestMediaEntry(const std::vector<SMediaSize>& entries, double width, double height, double* distance) {
  int best = -1;
  double bestDistance = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double d = std::fabs(MediaWidthInches(entries[i]) - width) + std::fabs(MediaHeightInches(entries[i]) - height);
    // The strict comparison keeps the earlier entry on a tie. An empty list gives -1 with distance
    // 0, so test the index first.
    if (best < 0 || d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
    }
  }
  if (distance) *distance = bestDistance;
  return best;
}

std::wstring MediaRowText(const SMediaSize& entry, int unit) {
  return entry.name + L"  " + FormatPPLength(MediaWidthInches(entry), unit) + L" x " +
         FormatPPLength(MediaHeightInches(entry), unit) + L" " + PPUnitName(unit);
}

void SPPPageLengths::OrientedSize(double width, double height, double* w, double* h) const {
  *w = orientation == 1 ? height : width;
  *h = orientation == 1 ? width : height;
}

bool SPPPageLengths::ValidateMargins(Margin edited, bool spinner, double pageWidth, double pageHeight,
                                     const SMediaSize* film) {
  double w = 0, h = 0;
  OrientedSize(pageWidth, pageHeight, &w, &h);
  // Works on a copy, so the loop at the end can tell which margins really changed.
  double m[4] = {margins[0], margins[1], margins[2], margins[3]};
  const bool horizontal = edited == kLeft || edited == kRight;
  const Margin other = edited == kLeft ? kRight : edited == kRight ? kLeft : edited == kTop ? kBottom : kTop;
  const double extent = horizontal ? w : h;
  if (film && printerType == 2 && !spinner) {
    double pw = 0, ph = 0;
    OrientedSize(film->largestWidth, film->largestHeight, &pw, &ph);
    const double printable = horizontal ? pw : ph;
    // Widens the edited margin until no more than the printable extent is left: extent 14,
    // printable 13.5 and both margins 0.1 leave 0.3 too much, so the edited one becomes 0.4.
    if (extent - m[edited] - m[other] - printable > kFilmTolerance) m[edited] = extent - printable - m[other];
  }
  // Only the edited margin gives way: extent 8.5, other 1 and edited 8 bring it down to about
  // 7.11. If the other margin alone fills the page the result is negative, which the loop below
  // raises to 0.
  if (extent < m[edited] + m[other] + kMinFree) m[edited] = extent - m[other] - kMinFree;
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    if (m[i] < 0) m[i] = 0;
    if (m[i] != margins[i]) {
      margins[i] = m[i];
      changed = true;
    }
  }
  return changed;
}

bool SPPPageLengths::CentreFilmMargins(const SMediaSize& film) {
  double w = 0, h = 0, pw = 0, ph = 0;
  OrientedSize(MediaWidthInches(film), MediaHeightInches(film), &w, &h);
  // The printable extent is used as inches directly, whereas the film's own size is converted from
  // its unit.
  OrientedSize(film.largestWidth, film.largestHeight, &pw, &ph);
  const double sides = (w - pw) / 2, ends = (h - ph) / 2;
  if (margins[kLeft] == sides && margins[kRight] == sides && margins[kTop] == ends && margins[kBottom] == ends)
    return false;
  margins[kLeft] = margins[kRight] = sides;
  return true;
}

double SPPPageLengths::TypedCustomSize(const std::wstring& text, int unit, bool* rewrite) {
  double inches = 0;
  *rewrite = false;
  // Unreadable text gives 0 without asking for a rewrite, so half-typed input stays as it is.
  if (!ParsePPLength(text, unit, &inches)) return 0;
  if (inches < 0) {
    *rewrite = true;
    inches = -inches;
  }
  return inches;
}

double SPPPageLengths::LeftCustomSize(const std::wstring& text, int unit) {
  double inches = 0;
  if (!ParsePPLength(text, unit, &inches)) return 1;
  // Unlike while typing, small sizes are raised here: "-2" in cm is about 0.79 inch and becomes 1.
  return std::max(1.0, std::fabs(inches));
}
