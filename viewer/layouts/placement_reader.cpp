/*
 * Fills a placement from the named values of a control-file section. ReadPlacement first resets
 * the record with Init and then overwrites its fields; the three keys that hold four numbers go
 * through ReadFour, whose result decides whether a rectangle counts as present.
 */
#include "viewer/layouts/placement_reader.h"

#include <cwchar>

#include "viewer/foundation/control_section.h"
#include "viewer/foundation/split_string.h"
#include "viewer/model/sequence_layout_data.h"

namespace {

// Four numbers separated by commas or spaces; false unless all four are there.
bool ReadFour(CControlSectionModel& section, const wchar_t* key, std::array<double, 4>* out) {
  const auto text = section.GetData(key);
  if (!text) return false;
  const std::vector<std::wstring> parts = SplitString(text->c_str(), L", \t");
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    wchar_t* end = nullptr;
    const double v = std::wcstod(parts[i].c_str(), &end);
    // Rejects a part with no number, trailing characters as in 12px, and NaN, the one value
    // unequal to itself.
    if (end == parts[i].c_str() || *end != L'\0' || !(v == v)) return false;
    (*out)[i] = v;
  }
  return true;
}

}  // namespace

void ReadPlacement(CControlSectionModel& section, CSequencePlaceholderRect* placement) {
  placement->Init();
  std::array<double, 4> v{};
  if (ReadFour(section, L"Window Position", &v)) {
    // The limits keep the value within int range, since casting a larger double is undefined.
    auto clampInt = [](double d) {
      return d > 1e8 ? 100000000 : d < -1e8 ? -100000000 : static_cast<int>(d);
    };
    plat::ui::Rect r{clampInt(v[0]), clampInt(v[1]), clampInt(v[2]), clampInt(v[3])};
    // Offset moves both edges, so the size stays: {-50, 10, 150, 110} becomes {0, 10, 200, 110}.
    if (r.left < 0) r.Offset(-r.left, 0);
    if (r.top < 0) r.Offset(0, -r.top);
    placement->m_windowPosition = r;
  }
  placement->m_hasRelative = ReadFour(section, L"Window Position Relative", &placement->m_relative);
  // The rectangle is read only when the flag is true.
  placement->m_monitorRelativeAvailable =
      section.GetBoolData(L"Window Position Monitor Relative Available", false) &&
      ReadFour(section, L"Window Position Monitor Relative", &placement->m_monitorRelative);
  placement->m_logicAreaIndex = section.GetIntData(L"Logic Area Index", 0);
  placement->m_windowMonitor = section.GetIntData(L"Window Monitor", 0);
  placement->m_forceMonitorRelative = section.GetBoolData(L"Force Monitor Relative", false);
  placement->m_zOrder = section.GetIntData(L"Z-Order", 0);
  const int type = section.GetIntData(L"Rect Layout Type", 0);
  placement->m_rectLayoutType = type >= 0 && type <= 2 ? type : 0;
  placement->m_absoluteMonitorIndex = section.GetIntData(L"Absolute Monitor Index", -1);
}
