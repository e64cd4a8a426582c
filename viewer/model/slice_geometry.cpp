// The slice's spacing and ultrasound calibration regions.
#include <cmath>
#include <cstdlib>
#include <cwctype>

#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

double Number(const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); }

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int TruncToInt(double v) {
  if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) return 0;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

bool CSlice::ParseSpacing() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_section) return false;
  auto value = m_section->GetData(L"Pixel Spacing");
  if (!value) return false;
  if (value->find(L',') != std::wstring::npos) {
    ParseUltrasoundRegions(*value);
    return false;
  }
  const std::size_t slash = value->find(L'\\');
  double y = 0, x = 0;
  if (slash == std::wstring::npos) {
    x = Number(*value);
  } else {
    y = Number(value->substr(0, slash));
    x = Number(value->substr(slash + 1));
  }
  m_spacingX = m_firstReadSpacingX = x;
  m_spacingY = m_firstReadSpacingY = y;
  if (x == 0 || y == 0) return false;
  m_geometrySource = 3;
  return true;
}

void CSlice::ParseUltrasoundRegions(const std::wstring& value) {
  // Eleven comma-separated lists, one per field, each with one value per region separated
  // by "\". Every list is the text before the next ","; text after the eleventh is ignored.
  std::vector<std::wstring> lists;
  std::size_t start = 0;
  for (int i = 0; i < 11; ++i) {
    const std::size_t comma = start <= value.size() ? value.find(L',', start) : std::wstring::npos;
    if (comma == std::wstring::npos) {
      lists.emplace_back();
      start = value.size() + 1;
    } else {
      lists.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::size_t count = 1;
  for (wchar_t c : lists[0]) count += c == L'\\';
  // The value of region r in a list: the text before the next "\", the last takes the rest.
  auto item = [&](const std::wstring& list, std::size_t r) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < r; ++i) {
      const std::size_t at = list.find(L'\\', from);
      if (at == std::wstring::npos) return std::wstring();
      from = at + 1;
    }
    if (r + 1 == count) return list.substr(from);
    const std::size_t at = list.find(L'\\', from);
    return list.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from);
  };
  std::vector<SUltrasoundRegion> regions(count);
  for (std::size_t r = 0; r < count; ++r) {
    SUltrasoundRegion& g = regions[r];
    int* ints[] = {&g.format, &g.flags, &g.x0, &g.y0, &g.x1, &g.y1, &g.unitsX, &g.unitsY};
    for (int i = 0; i < 8; ++i) *ints[i] = TruncToInt(Number(item(lists[i], r)));
    g.flags &= 0xFFFF;
    g.deltaX = Number(item(lists[8], r));
    g.deltaY = Number(item(lists[9], r));
    const std::wstring extra = Trim(item(lists[10], r));
    g.extra = extra.empty() ? -1 : TruncToInt(Number(extra));
  }
  m_regions = std::move(regions);
  m_geometrySource = 3;
}

double CSlice::GetCalibratedSpacing(const plat::ui::Rect& r) const {
  double sx = 0, sy = 0;
  if (m_modality == MODALITY_US && !m_regions.empty()) {
    const SUltrasoundRegion* candidate = nullptr;
    for (const auto& g : m_regions) {
      if (g.extra != -1 || g.format != 1 || g.unitsX != 3 || g.unitsY != 3) continue;
      if (!(g.deltaX > 0 && g.deltaY > 0)) continue;
      const bool inside = g.x0 <= r.left && r.left <= g.x1 && g.x0 <= r.right && r.right <= g.x1 &&
                          g.y0 <= r.top && r.top <= g.y1 && g.y0 <= r.bottom && r.bottom <= g.y1;
      if (!inside) continue;
      if (!candidate || (g.flags & 1)) candidate = &g;
      if (g.flags & 1) break;
    }
    if (!candidate) return 0;
    sx = candidate->deltaX * 10;
    sy = candidate->deltaY * 10;
  } else {
    sx = m_spacingX;
    sy = m_spacingY;
    if (!(sx > 0) || !(sy > 0)) return 0;
  }
  return sx > 0 && sy > 0 && std::fabs(sx - sy) <= 1.1920928955078125e-7 ? sx : 0;
}

std::wstring CSlice::GetUltrasoundRegionText(bool useX) const {
  static const wchar_t* const kUnits[] = {L"N.A",     L"%",        L"dB",      L"mm",
                                          L"secs",    L"Hz",       L"dB//secs", L"cm//sec",
                                          L"cm2",     L"cm2//sec", L"cm3",     L"cm3//sec",
                                          L"degrees"};
  std::wstring out;
  for (std::size_t i = 0; i < m_regions.size(); ++i) {
    const SUltrasoundRegion& g = m_regions[i];
    const int unit = useX ? g.unitsX : g.unitsY;
    double delta = useX ? g.deltaX : g.deltaY;
    if (unit == 3) delta *= 10;
    const wchar_t* text = unit >= 0 && unit <= 12 ? kUnits[unit] : L"Unknown";
    wchar_t line[256];
    std::swprintf(line, 256, L"Rgn %d (%d,%d,%d,%d): %.2f%ls", static_cast<int>(i + 1), g.x0,
                  g.y0, g.x1, g.y1, delta, text);
    if (!out.empty()) out += L"; ";
    out += line;
  }
  return out;
}

void CSlice::FlipGeometry(bool) {}
void CSlice::TurnGeometry() {}
