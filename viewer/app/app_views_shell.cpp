/*
 * Answers the views' questions about the application from the global application object, the main
 * frame and a callback for the open studies. Each query looks these up anew, so a missing
 * application or frame gives false or null. Installing stores the callback before registering the
 * static shell object; removal undoes the two in reverse order.
 */
#include "viewer/app/app_views_shell.h"

#include <utility>

#include "viewer/app/zor_app.h"
#include "viewer/frames/main_frame.h"
#include "viewer/settings/preference_records.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/view_series.h"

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
  // The frame the page panes draw from the study-category indication, which the viewports
  // leave room for.
  bool GetStudyFrame(const void* study, SStudyFrame& out) override {
    // The pointer must have been an IViewStudy* when it became void*; a cast from another base
    // would give a wrong address.
    auto* viewStudy = static_cast<IViewStudy*>(const_cast<void*>(study));
    const std::vector<CStudyEnvelope*> open = m_studies ? m_studies() : std::vector<CStudyEnvelope*>{};
    // Without open studies there is no current one to compare with; out is then left unwritten.
    if (!viewStudy || open.empty()) return false;
    // Compared by address: each study other than the first open one takes the style of the prior
    // ones.
    const bool prior = viewStudy->GetModelStudy() != open.front();
    const CStudyCategoryIndication::SEntry& entry =
        CStudyCategoryIndication::Instance()
            .entries[prior ? CStudyCategoryIndication::PRIOR : CStudyCategoryIndication::CURRENT];
    out.draw = entry.drawFrame;
    out.doubleLine = entry.doubleLine;
    out.lineWidth = entry.lineWidth;
    return true;
  }
  void SetStudies(std::function<std::vector<CStudyEnvelope*>()> studies) { m_studies = std::move(studies); }

 private:
  std::function<std::vector<CStudyEnvelope*>()> m_studies;
};

CAppViewsShell g_shell;

}  // namespace

void InstallAppViewsShell(std::function<std::vector<CStudyEnvelope*>()> studies) {
  g_shell.SetStudies(std::move(studies));
  SetViewsAppShell(&g_shell);
}

void RemoveAppViewsShell() {
  SetViewsAppShell(nullptr);
  g_shell.SetStudies({});
}
