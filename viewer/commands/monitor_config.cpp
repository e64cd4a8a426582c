/*
 * Turns the exclusion, grayscale and display class chosen for each monitor into a list of entry
 * texts and saves it under section names made from the user and the arrangement. Init has to run
 * first: it builds one entry per monitor, in monitor order, and ends in Reset, which lays the
 * stored list over them. The setters then change entries in memory only. MySetting and
 * WorkstationDefault build the list, test it against the exclusion rules and hand it to the save
 * service; m_saved holds the list that MySetting compares with.
 */
#include "viewer/commands/monitor_config.h"

#include <algorithm>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"

namespace {

constexpr int kSlots = 6;
constexpr unsigned kNotUninterrupted = 108;
constexpr unsigned kAllExcluded = 4727;
constexpr unsigned kSaved = 52061;
constexpr unsigned kWorkspace = 52062;
constexpr unsigned kNoPermission = 52063;

}  // namespace

using namespace prefs_rules;

CMonitorConfigModel::CMonitorConfigModel(std::vector<SMonitor> monitors, SServices services)
    : m_monitors(std::move(monitors)), m_services(std::move(services)) {}

std::wstring CMonitorConfigModel::UserSection() const {
  return L"USER=" + m_services.userName + L"@SETTING=" + m_arrangement;
}

std::wstring CMonitorConfigModel::SystemSection() const {
  return L"USER=system-global@SETTING=" + m_arrangement;
}

std::wstring CMonitorConfigModel::Line(int index) const {
  const std::wstring& d = m_monitors[static_cast<std::size_t>(index)].description;
  return d.empty() ? std::wstring(L"Unknown") : d;
}

// Keeps the flag, m_excludedLines and m_excludedCount in step; without the early return a repeated
// call would list and count the monitor twice. Removal goes by text, so of several "Unknown" lines
// the first one goes.
void CMonitorConfigModel::SetExcluded(int index, bool excluded) {
  SEntry& e = m_entries[static_cast<std::size_t>(index)];
  if (e.excluded == excluded) return;
  e.excluded = excluded;
  const std::wstring line = Line(index);
  if (excluded) {
    m_excludedLines.push_back(line);
    ++m_excludedCount;
  } else {
    auto it = std::find(m_excludedLines.begin(), m_excludedLines.end(), line);
    if (it != m_excludedLines.end()) m_excludedLines.erase(it);
    --m_excludedCount;
  }
}

void CMonitorConfigModel::Init() {
  m_arrangement.clear();
  m_excludedCount = 0;
  m_saved = m_services.currentList ? m_services.currentList() : std::vector<std::wstring>();
  m_arrangement = ArrangementText(m_monitors);
  m_entries.clear();
  for (const SMonitor& m : m_monitors) {
    SEntry e;
    e.name = MonitorEntryName(m);
    e.grayscale = m.colorKind == 2 ? 1 : 0;
    e.offersMammo = OffersMammo(m);
    e.displayClass = DisplayClassByPixels(m);
    e.shownClass = e.displayClass;
    m_entries.push_back(e);
  }
  if (m_monitors.size() > kSlots)
    DebugTrace(L"CUserPreferences_MonitorConfig: %d monitors, the ones past the sixth keep their "
               L"saved entries\n",
               static_cast<int>(m_monitors.size()));
  Reset();
}

void CMonitorConfigModel::Reset() {
  m_excludedLines.clear();
  m_excludedCount = 0;
  const std::vector<std::wstring> list =
      m_services.currentList ? m_services.currentList() : std::vector<std::wstring>();
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    SEntry& e = m_entries[i];
    e.excluded = false;
    // Colour kind 2 presets grayscale only while nothing is stored. With a stored list the value
    // starts at 0 and a matching entry has to set it to 1.
    e.grayscale = m_monitors[i].colorKind == 2 && list.empty() ? 1 : 0;
  }
  for (const std::wstring& text : list) {
    const SStoredEntry stored = ParseMonitorEntry(text);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      SEntry& e = m_entries[i];
      if (!plat::EqualNoCase(stored.name, e.name)) continue;
      if (stored.grayscale == 1) e.grayscale = 1;
      if (stored.displayClass >= 0) {
        e.displayClass = stored.displayClass;
        const int items = e.offersMammo ? 3 : 2;
        // A class the combo box has no item for is kept but shown as no selection: stored class 2
        // without mammo fails 2 < 2, so shownClass is -1 while BuildList still writes 2.
        e.shownClass = stored.displayClass < items ? stored.displayClass : -1;
      }
      if (stored.excluded == 1) SetExcluded(static_cast<int>(i), true);
    }
  }
}

void CMonitorConfigModel::ToggleExcluded(int index) {
  if (index < 0 || index >= static_cast<int>(m_entries.size()) || index >= kSlots) return;
  SetExcluded(index, !m_entries[static_cast<std::size_t>(index)].excluded);
}

void CMonitorConfigModel::SetGrayscale(int index, bool on) {
  if (index < 0 || index >= static_cast<int>(m_entries.size()) || index >= kSlots) return;
  m_entries[static_cast<std::size_t>(index)].grayscale = on ? 1 : 0;
}

void CMonitorConfigModel::SetDisplayClass(int index, int displayClass) {
  if (index < 0 || index >= static_cast<int>(m_entries.size()) || index >= kSlots) return;
  SEntry& e = m_entries[static_cast<std::size_t>(index)];
  e.displayClass = displayClass;
  e.shownClass = displayClass;
}

// Counts the exclusions again over the first six entries; the all-excluded tests of both buttons
// rely on that count, so they call this first. The result has one text per entry in entry order,
// which WorkspaceCheck needs to index it by monitor.
std::vector<std::wstring> CMonitorConfigModel::BuildList() {
  std::vector<std::wstring> list;
  m_excludedCount = 0;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const SEntry& e = m_entries[i];
    if (i >= kSlots) {
      // No controls for this monitor: its saved entry goes again as it was.
      std::wstring kept;
      // The scan runs to the end, so the last saved entry of this name wins. With none, a new
      // entry that is not excluded is written.
      for (const std::wstring& text : m_saved)
        if (plat::EqualNoCase(ParseMonitorEntry(text).name, e.name)) kept = text;
      list.push_back(kept.empty() ? MonitorEntryText(e.name, false, e.grayscale, e.displayClass)
                                  : kept);
      continue;
    }
    if (e.excluded) ++m_excludedCount;
    list.push_back(MonitorEntryText(e.name, e.excluded, e.grayscale, e.displayClass));
  }
  return list;
}

// Takes back each refused exclusion both in the entry and in the text already built, so that the
// shown state and the saved list agree. Both callers go on with the corrected list whatever the
// result.
bool CMonitorConfigModel::WorkspaceCheck(std::vector<std::wstring>& list) {
  std::vector<bool> excluded;
  std::vector<int> grayscale;
  for (const SEntry& e : m_entries) {
    excluded.push_back(e.excluded);
    grayscale.push_back(e.grayscale);
  }
  const std::vector<int> refused = WorkspaceRefusals(m_monitors, excluded, grayscale);
  if (refused.empty()) return true;
  if (m_services.message) m_services.message(kWorkspace);
  for (int i : refused) {
    SetExcluded(i, false);
    std::wstring& text = list[static_cast<std::size_t>(i)];
    const std::size_t at = text.find(L"EXCLUDED=1");
    if (at != std::wstring::npos) text.replace(at, 10, L"EXCLUDED=0");
  }
  return false;
}

void CMonitorConfigModel::Save(const std::vector<std::wstring>& list, const std::wstring& section) {
  if (m_services.save) m_services.save(list, section);
}

bool CMonitorConfigModel::MySetting() {
  std::vector<std::wstring> list = BuildList();
  std::vector<bool> excluded;
  for (std::size_t i = 0; i < m_entries.size() && i < kSlots; ++i)
    excluded.push_back(m_entries[i].excluded);
  if (!ExclusionIsUninterrupted(excluded)) {
    if (m_services.message) m_services.message(kNotUninterrupted);
    return false;
  }
  // With six monitors, five exclusions pass this test and six fail it, and Reset then brings back
  // the stored exclusions. The empty test keeps 0 == 0 from counting as all excluded when there
  // are no monitors.
  if (!excluded.empty() && m_excludedCount == static_cast<int>(excluded.size())) {
    if (m_services.message) m_services.message(kAllExcluded);
    Reset();
    return false;
  }
  WorkspaceCheck(list);
  // Compared only after WorkspaceCheck, because a refused exclusion can turn the list back into
  // the saved one; then nothing is written.
  if (list == m_saved) return false;
  Save(list, UserSection());
  m_saved = list;
  if (m_services.message) m_services.message(kSaved);
  return true;
}

bool CMonitorConfigModel::WorkstationDefault() {
  std::vector<std::wstring> list = BuildList();
  const int slots = static_cast<int>(std::min<std::size_t>(m_entries.size(), kSlots));
  if (slots > 0 && m_excludedCount == slots) {
    if (m_services.message) m_services.message(kAllExcluded);
    Reset();
    return false;
  }
  if (!m_services.mayWriteDefault) {
    if (m_services.message) m_services.message(kNoPermission);
    return false;
  }
  WorkspaceCheck(list);
  // Both sections get the same list, so the user's own section does not keep an older one. There
  // is no comparison with m_saved: an unchanged list is written too.
  Save(list, SystemSection());
  Save(list, UserSection());
  m_saved = list;
  if (m_services.message) m_services.message(kSaved);
  return true;
}
