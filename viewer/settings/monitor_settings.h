// Monitor arrangements stored per user and system-wide in Monitor.ini. The default permissions
// and done buttons of Config::CApplication are in app_settings.h (their loads are built here).
#pragma once

#include <string>
#include <vector>

namespace Config {

class CMonitorSetting {
 public:
  CMonitorSetting() = default;
  virtual ~CMonitorSetting() = default;

  // Adds the values of the setting to the two lists (never emptied by a load). False when no
  // Monitor.ini exists, it cannot be read or neither section exists.
  bool LoadSetting(const std::wstring& settingName);
  // Rewrites one section of the program-files Monitor.ini with the values.
  bool SaveSetting(const std::vector<std::wstring>& values, const std::wstring& sectionName);
  std::vector<std::wstring>& GetUserMonitors() { return m_userMonitors; }
  std::vector<std::wstring>& GetSystemMonitors() { return m_systemMonitors; }

 private:
  std::vector<std::wstring> m_userMonitors;
  std::vector<std::wstring> m_systemMonitors;
};

// The process-wide monitor settings.
CMonitorSetting& GetMonitorSetting();

// Monitor.ini under the program-files folder ("Plurant.3\ZOR"), and the one in the per-user
// settings folder that stands in when the first does not exist.
std::wstring ProgramFilesMonitorIniPath();
std::wstring UserMonitorIniPath();

}  // namespace Config
