/*
 * Reads and writes the placement of a sequence window as entries of a control section. Reading
 * starts from the initial state and replaces only what the section supplies in usable form, with a
 * default for each single value. Writing uses the same keys, so the two functions must change
 * together. The relative rectangle is stored only when it has an area, and reading works out its
 * flag again from the numbers.
 */
#include "viewer/model/placement_keys.h"

#include <cwchar>
#include <string>

#include "platform/base/format.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/sequence_layout_data.h"

namespace {

// Four numbers separated by commas or blanks; all four or nothing.
bool ReadFour(CControlSectionModel& section, const wchar_t* key, double (&out)[4]) {
  const auto text = section.GetData(key);
  if (!text) return false;
  const wchar_t* p = text->c_str();
  // Collected here first, so out stays untouched when a later number is missing.
  double v[4];
  for (double& d : v) {
    while (*p == L' ' || *p == L'\t' || *p == L',') ++p;
    wchar_t* end = nullptr;
    d = std::wcstod(p, &end);
    // Fails when no number was read; d == d is false only for NaN. Text after the fourth number is
    // ignored.
    if (end == p || !(d == d)) return false;
    p = end;
  }
  for (int i = 0; i < 4; ++i) out[i] = v[i];
  return true;
}

int ClampToInt(double d) {
  // Converting a double beyond the range of int is undefined. The bound of 100000000 also leaves
  // room for the shift to zero, which at most doubles it.
  return d > 1e8 ? 100000000 : d < -1e8 ? -100000000 : static_cast<int>(d);
}

std::wstring FourText(const wchar_t* format, double a, double b, double c, double d) {
  wchar_t buffer[160];
  std::swprintf(buffer, 160, format, a, b, c, d);
  return buffer;
}

}  // namespace

bool HasFractionArea(const std::array<double, 4>& r) {
  // Only equality is tested, so reversed edges count as an area: 0, 0, 0.5, 1 has one, while 0.2,
  // 0, 0.2, 1 has none.
  return r[0] != r[2] && r[1] != r[3];
}

void ReadPlacementKeys(CControlSectionModel& section, CSequencePlaceholderRect& placement) {
  placement.Init();
  double v[4] = {0, 0, 0, 0};
  if (ReadFour(section, L"Window Position", v)) {
    plat::ui::Rect r{ClampToInt(v[0]), ClampToInt(v[1]), ClampToInt(v[2]), ClampToInt(v[3])};
    // Moves the whole rectangle rather than cutting it, so the size stays: top -30 and bottom 170
    // become 0 and 200.
    if (r.top < 0) r.Offset(0, -r.top);
    if (r.left < 0) r.Offset(-r.left, 0);
    placement.m_windowPosition = r;
  }
  double rel[4] = {0, 0, 0, 0};
  if (ReadFour(section, L"Window Position Relative", rel))
    for (int i = 0; i < 4; ++i) placement.m_relative[i] = rel[i];
  // Tests the stored values, so a missing or unreadable key leaves the flag to what Init set.
  placement.m_hasRelative = HasFractionArea(placement.m_relative);
  double mon[4] = {0, 0, 0, 0};
  if (ReadFour(section, L"Window Position Monitor Relative", mon))
    for (int i = 0; i < 4; ++i) placement.m_monitorRelative[i] = mon[i];
  // Read on its own key, whether or not the four numbers above could be read.
  placement.m_monitorRelativeAvailable =
      section.GetBoolData(L"Window Position Monitor Relative Available", false);
  placement.m_logicAreaIndex = section.GetIntData(L"Logic Area Index", 0);
  placement.m_windowMonitor = section.GetIntData(L"Window Monitor", 0);
  placement.m_forceMonitorRelative = section.GetBoolData(L"Force Monitor Relative", false);
  placement.m_zOrder = section.GetIntData(L"Z-Order", 0);
  const int type = section.GetIntData(L"Rect Layout Type", 0);
  // An unknown type falls back to 0 instead of being kept.
  placement.m_rectLayoutType = type >= 0 && type <= 2 ? type : 0;
  placement.m_absoluteMonitorIndex = section.GetIntData(L"Absolute Monitor Index", -1);
}

void WritePlacementKeys(CControlSectionModel& section, const CSequencePlaceholderRect& placement) {
  const plat::ui::Rect& w = placement.m_windowPosition;
  section.AddEntry(L"Window Position",
                   plat::Format(L"%d, %d, %d, %d", w.left, w.top, w.right, w.bottom));
  const auto& r = placement.m_relative;
  // Without an area the key is removed, so an older rectangle in the section cannot come back at
  // the next read.
  if (HasFractionArea(r))
    section.AddEntry(L"Window Position Relative",
                     FourText(L"%f, %f, %f, %f", r[0], r[1], r[2], r[3]));
  else
    section.RemoveEntry(L"Window Position Relative");
  section.AddEntry(L"Window Position Monitor Relative Available",
                   placement.m_monitorRelativeAvailable ? 1 : 0);
  const auto& m = placement.m_monitorRelative;
  // Written even when the flag above is 0. Six decimals are kept, so one third comes back as
  // 0.333333.
  section.AddEntry(L"Window Position Monitor Relative",
                   FourText(L"%f, %f, %f, %f", m[0], m[1], m[2], m[3]));
  section.AddEntry(L"Logic Area Index", placement.m_logicAreaIndex);
  section.AddEntry(L"Window Monitor", placement.m_windowMonitor);
  section.AddEntry(L"Force Monitor Relative", placement.m_forceMonitorRelative ? 1 : 0);
  section.AddEntry(L"Z-Order", placement.m_zOrder);
  section.AddEntry(L"Rect Layout Type", placement.m_rectLayoutType);
  section.AddEntry(L"Absolute Monitor Index", placement.m_absoluteMonitorIndex);
}
