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
  // Posts thread message 1064 with the value to the parent application, when there is one.
  virtual bool PostToApplicationThread(std::uintptr_t wParam, std::intptr_t lParam) = 0;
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
  static bool PostToApplicationThread(std::uintptr_t wParam, std::intptr_t lParam);
};

// Whether a load-control kind is a web kind (2, 3, 4, 6, 7, 8).
bool IsWebLoadKind(int kind);
