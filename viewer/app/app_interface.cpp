/*
 * Forwards static calls to the application object, which GetApp looks up again on each call, so no
 * pointer is kept that could outlive it.
 */
#include "viewer/app/app_interface.h"

#include "platform/ui/wnd.h"

CMainApplicationFunctionality* CAppHandler::GetApp() {
  return dynamic_cast<CMainApplicationFunctionality*>(plat::ui::GetApp());
}

bool CAppHandler::IsAppShuttingDown() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsAppShuttingDown();
}

// Without an application this does nothing and returns, so callers can't rely on it to end the
// flow.
void CAppHandler::ExitApplication(int exitCode) {
  if (CMainApplicationFunctionality* app = GetApp()) app->ExitApplication(exitCode);
}

bool CAppHandler::IsWebLoadMode() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsWebLoadMode();
}

bool CAppHandler::PostToApplicationThread(unsigned int message, std::uintptr_t wParam) {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->PostToApplicationThread(message, wParam);
}

bool CAppHandler::IsLoadAndQuitMode() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsLoadAndQuitMode();
}

bool CAppHandler::IsSingleSeriesMode() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsSingleSeriesMode();
}

// Without an application the answer is the same -1 as for an absent study.
int CAppHandler::FindStudySlot(const std::wstring& id) {
  CMainApplicationFunctionality* app = GetApp();
  return app ? app->FindStudySlot(id) : -1;
}

bool IsWebLoadKind(int kind) {
  // Listed singly because 5 lies between web kinds without being one.
  return kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
}
