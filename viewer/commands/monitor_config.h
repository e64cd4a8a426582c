// The multi-monitor setting of the user preferences without its windows: the monitors of the
// current arrangement, their entries (excluded, grayscale, display class), the excluded list,
// "My Setting", "Workstation Default" and "Reset". Monitor.ini is written through
// Config::CMonitorSetting; the rule messages go to the message function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "viewer/commands/preference_page_rules.h"

class CMonitorConfigModel {
 public:
  struct SEntry {
    std::wstring name;
    bool excluded = false;
    int grayscale = 0;
    int displayClass = 0;
    bool offersMammo = false;
    int shownClass = -1;  // the combo box selection; -1 none
  };
  struct SServices {
    // Shows a rule message (string id).
    std::function<void(unsigned)> message;
    // The application's current monitor setting list.
    std::function<std::vector<std::wstring>()> currentList;
    // Saves a list under a section name; false when it failed.
    std::function<bool(const std::vector<std::wstring>&, const std::wstring&)> save;
    std::wstring userName;
    bool mayWriteDefault = false;
  };

  CMonitorConfigModel(std::vector<prefs_rules::SMonitor> monitors, SServices services);

  // Initialisation: the arrangement text, the entries, the saved list, then Reset's steps.
  void Init();
  // A click on a monitor picture.
  void ToggleExcluded(int index);
  void SetGrayscale(int index, bool on);
  void SetDisplayClass(int index, int displayClass);
  // The buttons; true when a list was saved.
  bool MySetting();
  bool WorkstationDefault();
  void Reset();

  const std::vector<SEntry>& Entries() const { return m_entries; }
  const std::vector<prefs_rules::SMonitor>& Monitors() const { return m_monitors; }
  // The excluded list box's lines (device description, else "Unknown").
  const std::vector<std::wstring>& ExcludedLines() const { return m_excludedLines; }
  const std::wstring& Arrangement() const { return m_arrangement; }
  const std::vector<std::wstring>& SavedList() const { return m_saved; }
  std::wstring UserSection() const;
  std::wstring SystemSection() const;

 private:
  std::vector<std::wstring> BuildList();
  bool WorkspaceCheck(std::vector<std::wstring>& list);
  void SetExcluded(int index, bool excluded);
  std::wstring Line(int index) const;
  void Save(const std::vector<std::wstring>& list, const std::wstring& section);

  std::vector<prefs_rules::SMonitor> m_monitors;
  SServices m_services;
  std::vector<SEntry> m_entries;
  std::vector<std::wstring> m_excludedLines;
  std::vector<std::wstring> m_saved;
  std::wstring m_arrangement;
  int m_excludedCount = 0;
};
