/*
 * Turns the tagged text of one reply into stored resources and option settings. An opening tag
 * seen by OnTag picks the buffer, file kind and profile type for the lines that follow, and the
 * matching closing tag runs the handler that stores or applies that buffer. The SHP handler
 * updates the shared reply options under their lock, may run a second matching pass, and sets the
 * ready event last, so a waiter that wakes on it finds the options in place.
 */
#include "viewer/series/srp_listener.h"

#include <cwchar>
#include <filesystem>

#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/foundation/control_file.h"
#include "viewer/series/startup_listener.h"
#include "viewer/series/startup_services.h"
#include "viewer/settings/reply_options.h"

namespace {

// A missing variable, a text without a leading number and 0 all count as off: "2" is on, while
// "yes" reads as 0 and is off.
bool EnvOn(const wchar_t* name) {
  std::wstring value;
  return plat::GetEnv(name, value) && std::wcstol(value.c_str(), nullptr, 10) > 0;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  const std::size_t n = std::wcslen(prefix);
  return text.size() >= n && text.compare(0, n, prefix) == 0;
}

}  // namespace

bool IsSrpClearCommandOn() {
  static const bool on = EnvOn(L"ZOR_SRP_CLEAR");
  return on;
}

bool IsSrpSuccessCommandOn() {
  static const bool on = EnvOn(L"ZOR_SRP_SUCCESS");
  return on;
}

std::vector<SShpCommand> ShpMaintenanceCommands() {
  std::vector<SShpCommand> commands;
  if (IsSrpClearCommandOn()) commands.push_back({L"SHP_FORGET_USER", 37115, 37116});
  if (IsSrpSuccessCommandOn()) commands.push_back({L"SHP_MARK_SUCCESS", 37179, 37180});
  return commands;
}

plat::Event& CSRPRequestListener::SrpReadyEvent() {
  static plat::Event event(true, false);
  return event;
}

CSRPRequestListener::CSRPRequestListener() { SrpReadyEvent().Reset(); }

CSRPRequestListener::~CSRPRequestListener() = default;

void CSRPRequestListener::LogPerf(int kind, const std::wstring& name) {
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->LogEvent(L"Thread", kind, name.c_str());
    logger->Release();
  }
}

void CSRPRequestListener::OnLine(const std::wstring* line) {
  if (!line || line->empty()) return;
  if (IsSrpDumpOn()) {
    // The folder is worked out once per process, but the file name is built for each line from the
    // process and thread ids, so requests on different threads write to different files.
    static const std::wstring folder = DumpFolder();
    wchar_t name[64];
    std::swprintf(name, 64, L"srp_request-%u-%u.txt", static_cast<unsigned>(plat::ProcessId()),
                  static_cast<unsigned>(plat::ThreadId()));
    AppendDumpLine(folder + L"/" + name, *line);
  }
  CResourceRequestListener::OnLine(line);
}

// Returns true for a tag consumed here. "<shp>" is tested with its '>' and so does not catch
// "<shp_modality_pref", which is tested without one because ParseProfileType reads the rest of
// that line.
bool CSRPRequestListener::OnTag(const std::wstring& line) {
  if (StartsWith(line, L"<hang_prtcl")) {
    LogPerf(1, L"Study File <hang_prtcl>");
    m_hangingText.clear();
    m_currentText = &m_hangingText;
    m_fileKind = 5;
    m_profileType = 36;
    ParseProfileType(line);
  } else if (StartsWith(line, L"</shp>")) {
    LogPerf(2, L"Study File <shp>");
    OnShpEnd();
  } else if (StartsWith(line, L"<shp>")) {
    LogPerf(1, L"Study File <shp>");
    m_shpText.clear();
    m_currentText = &m_shpText;
    m_fileKind = 12;
    m_profileType = 42;
  } else if (StartsWith(line, L"</shp_modality_pref>")) {
    LogPerf(2, L"Study File <shp_modality_pref>");
    OnShpModalityPreferencesEnd();
  } else if (StartsWith(line, L"<shp_modality_pref")) {
    LogPerf(1, L"Study File <shp_modality_pref>");
    m_shpText.clear();
    m_currentText = &m_shpText;
    m_fileKind = 12;
    m_profileType = 42;
    ParseProfileType(line);
  } else if (StartsWith(line, L"</hang_prtcl>")) {
    LogPerf(2, L"Study File <hang_prtcl>");
    OnSrpHangingProtocolsEnd();
  } else if (line.size() > 1 && line[1] == L'/') {
    // An unknown closing tag is left to the caller, and the current buffer stays selected.
    return false;
  } else {
    // An unknown opening tag gets a scratch buffer, so its lines do not end in the buffer of the
    // section before it.
    m_otherText.clear();
    m_currentText = &m_otherText;
  }
  return true;
}

void CSRPRequestListener::OnSrpHangingProtocolsEnd() {
  StoreResource(nullptr);
  m_hangingText.clear();
}

void CSRPRequestListener::OnShpEnd() {
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_shpText, false)) return;
  LogPerf(8, L"SHP Ready(ms)");
  bool secondPass = false;
  if (CBasicControlSection* s = file.FindSection(L"SHP_OPTIONS")) {
    {
      // The inner block gives the option lock back before RunSecondMatchingPass is called below.
      CLock hold(&CReplyOptions::OptionLock(), 60000);
      SReplyOptions& o = CReplyOptions::Options();
      if (auto list = s->GetData(L"Smart HPs")) o.smartHangingProtocols = *list;
      // The two enable flags are only switched on here; a false value leaves the earlier setting
      // alone.
      if (s->GetBoolData(L"SHP Site Enabled")) o.shpSiteEnabled = true;
      if (s->GetBoolData(L"SHP Modality Enabled")) o.shpModalityEnabled = true;
      if (auto grouping = s->GetData(L"SRP Grouping")) {
        o.srpGrouping.clear();
        std::size_t start = 0;
        // Splits at commas and keeps empty pieces as 0: "1,3,,5" gives 1, 3, 0, 5.
        while (true) {
          const std::size_t comma = grouping->find(L',', start);
          const std::wstring piece =
              grouping->substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
          o.srpGrouping.push_back(static_cast<int>(std::wcstol(piece.c_str(), nullptr, 10)));
          if (comma == std::wstring::npos) break;
          start = comma + 1;
        }
      }
    }
    secondPass = s->GetBoolData(L"Second_Pass");
  }
  // Runs before the event is set, so waiters wake after the second pass and not during it.
  if (secondPass) GetStartupReplyServices()->RunSecondMatchingPass(60000);
  SrpReadyEvent().Set();
}

void CSRPRequestListener::OnShpModalityPreferencesEnd() {
  LogPerf(8, L"SHP Preference Ready(ms)");
  StoreResource(L"default.SHPModalityPreferences");
  GetStartupReplyServices()->StartLoadHangingProtocolPreferences();
}

void CSRPRequestListener::OnComplete() {
  LogPerf(2, L"SRP Explicit");
  LogPerf(8, L"SHP Ready(ms)");
}
