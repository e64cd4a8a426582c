#include "viewer/app/app_interface.h"

#include "platform/ui/wnd.h"

CMainApplicationFunctionality* CAppHandler::GetApp() {
  return dynamic_cast<CMainApplicationFunctionality*>(plat::ui::GetApp());
}

bool CAppHandler::IsAppShuttingDown() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsAppShuttingDown();
}

void CAppHandler::ExitApplication(int exitCode) {
  if (CMainApplicationFunctionality* app = GetApp()) app->ExitApplication(exitCode);
}

bool CAppHandler::IsWebLoadMode() {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->IsWebLoadMode();
}

bool CAppHandler::PostToApplicationThread(std::uintptr_t wParam, std::intptr_t lParam) {
  CMainApplicationFunctionality* app = GetApp();
  return app && app->PostToApplicationThread(wParam, lParam);
}

bool IsWebLoadKind(int kind) {
  return kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
}
