/*
 * Moves the navigator's display state between its members and the text entries of a control
 * section, and compares two such states. LoadOptions and SaveOptions mirror each other key by key,
 * with small helpers that turn a missing key into an unset property and skip unset properties when
 * writing. SetFloating builds a new placement in memory; it reaches a section only through a later
 * SaveOptions.
 */
#include "viewer/model/navigator_state.h"

#include <cwchar>

#include "platform/base/format.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/placement_keys.h"

namespace {

// A key that exists with an empty value reads as false, 0 or 0 x 0.
void ReadBool(CControlSectionModel& s, const wchar_t* key, TBoolProperty& p) {
  const auto v = s.GetData(key);
  if (!v) return p.Unset();
  p.Set(Config::IsTrueText(*v));
}

// Parsing stops at the first character that is no digit, so "120px" reads as 120 and text without
// a leading number as 0, which still counts as set.
void ReadInt(CControlSectionModel& s, const wchar_t* key, TIntProperty& p) {
  const auto v = s.GetData(key);
  if (!v) return p.Unset();
  p.Set(static_cast<int>(std::wcstol(v->c_str(), nullptr, 10)));
}

void ReadSize(CControlSectionModel& s, const wchar_t* key, TSizeProperty& p) {
  const auto v = s.GetData(key);
  if (!v) return p.Unset();
  int cx = 0, cy = 0;
  // Both numbers must be read: "300, 200" gives 300 x 200, but "300" alone gives 0 x 0 rather than
  // a half-filled size.
  if (std::swscanf(v->c_str(), L"%d, %d", &cx, &cy) != 2) cx = cy = 0;
  p.Set(plat::ui::Size{cx, cy});
}

void WriteBool(CControlSectionModel& s, const wchar_t* key, const TBoolProperty& p) {
  // An unset property writes nothing, so a value the section already holds under this key survives
  // the save.
  if (p.IsSet()) s.AddEntry(key, p.Get() ? 1 : 0);
}
void WriteInt(CControlSectionModel& s, const wchar_t* key, const TIntProperty& p) {
  if (p.IsSet()) s.AddEntry(key, p.Get());
}
void WriteSize(CControlSectionModel& s, const wchar_t* key, const TSizeProperty& p) {
  if (p.IsSet())
    s.AddEntry(key, plat::Format(L"%ld, %ld", static_cast<long>(p.Get().cx),
                                 static_cast<long>(p.Get().cy)));
}

}  // namespace

// The fields are listed by hand, so a new placement field affects equality only once it is added
// here.
bool SamePlacement(const CSequencePlaceholderRect& a, const CSequencePlaceholderRect& b) {
  return a.m_windowPosition == b.m_windowPosition && a.m_hasRelative == b.m_hasRelative &&
         a.m_relative == b.m_relative &&
         a.m_monitorRelativeAvailable == b.m_monitorRelativeAvailable &&
         a.m_monitorRelative == b.m_monitorRelative && a.m_logicAreaIndex == b.m_logicAreaIndex &&
         a.m_windowMonitor == b.m_windowMonitor &&
         a.m_forceMonitorRelative == b.m_forceMonitorRelative && a.m_zOrder == b.m_zOrder &&
         a.m_rectLayoutType == b.m_rectLayoutType &&
         a.m_absoluteMonitorIndex == b.m_absoluteMonitorIndex;
}

CNavigatorState::CNavigatorState() {
  m_placement.Init();
}

bool CNavigatorState::operator==(const CNavigatorState& o) const {
  return m_onStartup == o.m_onStartup && SamePlacement(m_placement, o.m_placement) &&
         m_floating == o.m_floating && m_align == o.m_align && m_dockVertSize == o.m_dockVertSize &&
         m_dockHorzSize == o.m_dockHorzSize && m_visible == o.m_visible &&
         m_timelineVisible == o.m_timelineVisible && m_timelineState == o.m_timelineState &&
         m_studySelectorVisible == o.m_studySelectorVisible &&
         m_studySelectorWidth == o.m_studySelectorWidth && m_pinState == o.m_pinState;
}

// Loading replaces the whole state: even the properties that start out as true or 0 become unset
// when their key is missing. A key added here needs its counterpart in SaveOptions.
bool CNavigatorState::LoadOptions(CControlSectionModel* section) {
  if (!section) return false;
  CControlSectionModel& s = *section;
  ReadPlacementKeys(s, m_placement);
  m_onStartup = s.GetIntData(L"OnStartup", 0);
  ReadBool(s, L"Timeline Visible", m_timelineVisible);
  ReadInt(s, L"Study Selector Width", m_studySelectorWidth);
  ReadBool(s, L"Study Selector Visible", m_studySelectorVisible);
  // Read as unsigned to match the "%u" of SaveOptions, so values above 2147483647 survive the
  // round trip where long has 32 bits.
  m_timelineState = static_cast<std::uint32_t>(
      std::wcstoul(s.GetData(L"Timeline State", L"0").c_str(), nullptr, 10));
  ReadBool(s, L"Navigator Floating", m_floating);
  ReadInt(s, L"Navigator Align", m_align);
  ReadSize(s, L"Navigator Dock Vert Size", m_dockVertSize);
  ReadSize(s, L"Navigator Dock Horz Size", m_dockHorzSize);
  ReadBool(s, L"Navigator Visible", m_visible);
  ReadBool(s, L"Navigator Pin State", m_pinState);
  return true;
}

bool CNavigatorState::SaveOptions(CControlSectionModel* section) const {
  if (!section) return false;
  CControlSectionModel& s = *section;
  WritePlacementKeys(s, m_placement);
  s.AddEntry(L"OnStartup", static_cast<int>(m_onStartup));
  WriteBool(s, L"Timeline Visible", m_timelineVisible);
  s.AddEntry(L"Timeline State", plat::Format(L"%u", m_timelineState));
  WriteInt(s, L"Study Selector Width", m_studySelectorWidth);
  WriteBool(s, L"Study Selector Visible", m_studySelectorVisible);
  WriteBool(s, L"Navigator Floating", m_floating);
  WriteInt(s, L"Navigator Align", m_align);
  WriteSize(s, L"Navigator Dock Vert Size", m_dockVertSize);
  WriteSize(s, L"Navigator Dock Horz Size", m_dockHorzSize);
  WriteBool(s, L"Navigator Visible", m_visible);
  WriteBool(s, L"Navigator Pin State", m_pinState);
  return true;
}

void CNavigatorState::SetFloating(const plat::ui::Rect& rect, const plat::ui::Rect& container,
                                  bool monitorRelative) {
  // Init must come before the fields are filled, as it resets the placement.
  m_placement.Init();
  m_placement.m_windowPosition = rect;
  const double w = container.Width(), h = container.Height();
  // An empty container would mean dividing by zero, so then only the window position is stored and
  // no fractions are computed.
  if (w > 0 && h > 0) {
    // The negated test also sends NaN to 0.
    auto clamp = [](double v) { return !(v > 0) ? 0.0 : v >= 1 ? 1.0 : v; };
    // The rectangle counts from the container's top left corner. In a container of 1000 x 800, the
    // rectangle 250, 200, 750, 1000 gives 0.25, 0.25, 0.75 and 1, the last cut down from 1.25.
    m_placement.m_relative = {clamp(rect.left / w), clamp(rect.top / h), clamp(rect.right / w),
                              clamp(rect.bottom / h)};
    m_placement.m_hasRelative = HasFractionArea(m_placement.m_relative);
    if (monitorRelative) {
      m_placement.m_monitorRelative = m_placement.m_relative;
      m_placement.m_monitorRelativeAvailable = true;
    }
  }
  m_floating.Set(true);
  m_align.Set(0);
  m_dockVertSize.Unset();
  m_dockHorzSize.Unset();
}
