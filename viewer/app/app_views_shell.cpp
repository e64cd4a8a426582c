#include "viewer/app/app_views_shell.h"

#include "viewer/app/zor_app.h"
#include "viewer/frames/main_frame.h"
#include "viewer/views/app_shell.h"

namespace {

class CAppViewsShell final : public IViewsAppShell {
 public:
  bool IsAppShuttingDown() override {
    CZor2App* app = GetZorApp();
    return app && app->IsAppShuttingDown();
  }
  bool IsCardioModeActive() override {
    CZor2App* app = GetZorApp();
    return app && app->IsCardioModeActive();
  }
  bool IsSingleSeries() override {
    CZor2App* app = GetZorApp();
    return app && app->IsSingleSeriesMode();
  }
  bool IsLoadQuit() override {
    CZor2App* app = GetZorApp();
    return app && app->GetCommandLine().app.s_bLoadQuit;
  }
  plat::ui::Hwnd GetMainFrameWindow() override {
    CMainFrame* frame = ::GetMainFrame();
    return frame ? frame->GetSafeHwnd() : nullptr;
  }
  bool IsAppClosing() override { return IsAppShuttingDown(); }
};

CAppViewsShell g_shell;

}  // namespace

void InstallAppViewsShell() { SetViewsAppShell(&g_shell); }
void RemoveAppViewsShell() { SetViewsAppShell(nullptr); }
