// The dictation configuration: the address of the dictation server and two switches of the
// dictation integration, from the configuration files or from the server ("dictateinfo").
#pragma once

#include <string>

class CBasicConfigFileLoader;
class CBasicControlSection;

class CDictationConf {
 public:
  // A copy of the server text, read under its lock.
  static std::wstring GetServer();
  static void SetServer(const std::wstring& server);
  // "DC Server" of section "DC_INTEGRATION" becomes the server when present. Always true.
  static bool LoadFromConfig(CBasicConfigFileLoader* file);
  // Asks the server ("dictateinfo" and the request base, request kind 24; over HTTPS at
  // security levels 1 and 2, a configured kind 3 kept) and stores the trimmed reply. False,
  // with the server unchanged, when the request fails. Loads never run at once.
  static bool LoadFromServer();
  static int LoadFromServerThread(void*);
  // What the application shell asks: the first call reads the system configuration when the
  // server is empty or "Default"; a "Default" then is asked of the server, synchronously or on
  // the thread "CDictationConf::AsyncStartLoadFromServer". The server as it is at return.
  static std::wstring EnsureServer(CBasicConfigFileLoader* systemConfig, bool synchronous);
  // Whether the study configuration's "DC_INTEGRATION" holds the key as true.
  static bool GetSetting(CBasicControlSection* dcIntegration, const std::wstring& key);
  static bool IsAutoLaunchReporting(CBasicControlSection* dcIntegration) {
    return GetSetting(dcIntegration, L"DC Auto Launch Reporting");
  }
  static bool IsAutoCloseOnReportSign(CBasicControlSection* dcIntegration) {
    return GetSetting(dcIntegration, L"DC Auto Close Kx On Report Sign");
  }
  // Forgets that the configuration was initialised (tests).
  static void ResetForTests();
};
