// The application's interface to the rest of the viewer and the stateless facade over it.
// Other code reaches the application object through CMainApplicationFunctionality, obtained
// by a dynamic cast of the framework's application object (none: there is no application), or
// through CAppHandler, whose calls answer their defaults without an application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/app/cmdline_settings.h"

namespace plat {
class Event;
}

class CMainApplicationFunctionality {
 public:
  virtual ~CMainApplicationFunctionality() = default;
  // The exit event is set (zero wait).
  virtual bool IsAppShuttingDown() = 0;
  // Ends the viewer from any thread; does not return.
  virtual void ExitApplication(int exitCode) = 0;
  // The studies come from a web server (load-control kinds 2, 3, 4, 6, 7, 8).
  virtual bool IsWebLoadMode() = 0;
  virtual plat::Event* GetAppExitEvent() = 0;
  // Posts the thread message to the parent application's thread with lParam the own main
  // thread's id; false without a parent thread or when posting fails.
  virtual bool PostToApplicationThread(unsigned int message, std::uintptr_t wParam) = 0;
  virtual bool IsApplicationAvailable() { return true; }
  virtual bool IsSingleSeriesMode() = 0;
  virtual bool IsCardioModeActive() = 0;
  // Both the load-and-quit and the start-minimised settings (vovidu, viewer_api).
  virtual bool IsLoadAndQuitMode() = 0;
  virtual bool IsAutoFetchMode() = 0;
  virtual bool IsNoEditMode() = 0;
  virtual int GetRequestedQuality() = 0;
  virtual std::wstring GetServerName() = 0;
  virtual unsigned int GetStartTickCount() = 0;
  virtual int GetStudyCount() = 0;
  virtual int GetStudySlotCount() = 0;
  // The slot of the study identifier, -1 when absent; for an empty identifier the slot count.
  virtual int FindStudySlot(const std::wstring& id) = 0;
  virtual const SCommandLineSettings& GetCommandLine() = 0;
  virtual unsigned long GetMainThreadId() = 0;
  // The study lists: requested identifiers, loaded studies, the glass slots (null: empty).
  virtual std::vector<std::wstring> GetRequestedStudies() = 0;
  virtual std::vector<std::wstring> GetLoadedStudies() = 0;
  virtual std::vector<std::wstring> GetGlassStudies() = 0;
};

class CAppHandler {
 public:
  static CMainApplicationFunctionality* GetApp();
  static bool IsAppShuttingDown();
  static void ExitApplication(int exitCode);
  static bool IsWebLoadMode();
  static bool PostToApplicationThread(unsigned int message, std::uintptr_t wParam);
  static bool IsLoadAndQuitMode();
  static bool IsSingleSeriesMode();
  static int FindStudySlot(const std::wstring& id);
};

// Whether a load-control kind is a web kind (2, 3, 4, 6, 7, 8).
bool IsWebLoadKind(int kind);
