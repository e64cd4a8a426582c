/*
 * Ties a start-up step to the stage manager: wait for permission, do the work, set the result,
 * report. Without a manager every stage is allowed and nothing is reported.
 */
#include "viewer/app/stage_guard.h"

#include <atomic>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"
#include "viewer/core/debug_trace.h"
#include "viewer/frames/main_frame.h"
#include "viewer/frames/state_manager.h"

namespace {
std::atomic<plat::Event*> g_exitEvent{nullptr};
constexpr DWORD kPollMs = 50;

bool MainFrameVisible() {
  CMainFrame* frame = GetMainFrame();
  return frame && plat::ui::IsWindow(frame->GetSafeHwnd()) && frame->IsWindowVisible();
}
}  // namespace

void CStageGuard::SetExitEvent(plat::Event* exitEvent) { g_exitEvent = exitEvent; }

bool CStageGuard::IsStageAllowed(int stage) {
  CZorStateManager* manager = CZorStateManager::Instance(false);
  if (!manager) return true;
  bool interrupted = false;
  // The manager can answer true because of an abort, so the interrupted flag must be tested as
  // well.
  return manager->WaitForStage(&interrupted, stage, true, 0) && !interrupted;
}

CStageGuard::CStageGuard(int stage) : m_stage(stage) {}

CStageGuard::~CStageGuard() {
  // A step left early still reports. Without a SetResult call that report is a failure with the
  // reason "Busy Processing".
  if (!m_reported) Report();
}

bool CStageGuard::WaitForStage() {
  const std::wstring name = StageName(m_stage);
  DebugTrace(L"ENTER CZor2App::WaitForStage( %s )\n", name.c_str());
  CZorStateManager* manager = CZorStateManager::Instance(false);
  if (manager) {
    for (;;) {
      bool interrupted = false;
      const bool signalled = manager->WaitForStage(&interrupted, m_stage, true, 0);
      plat::Event* exitEvent = g_exitEvent.load();
      // The exit event is looked at in each round and wins even when the stage is allowed in the
      // same round. The manager is asked with no waiting time, so an exit is noticed after about
      // one poll interval.
      const bool exiting = exitEvent && exitEvent->Wait(0) == WAIT_OBJECT_0;
      if ((signalled && interrupted) || exiting) {
        DebugTrace(L"ABORT CZor2App::WaitForStage( %s )\n", name.c_str());
        return false;
      }
      if (signalled) break;
      plat::Sleep(kPollMs);
    }
  }
  DebugTrace(L"LEAVE CZor2App::WaitForStage( %s )\n", name.c_str());
  return true;
}

void CStageGuard::SetResult(bool succeeded, const std::wstring& reason) {
  m_succeeded = succeeded;
  m_reason = reason;
}

void CStageGuard::Report() {
  // Set before the manager is looked up, so the destructor does not try again when there is none.
  m_reported = true;
  CZorStateManager* manager = CZorStateManager::Instance(false);
  if (!manager) return;
  SZorState state;
  state.stage = m_stage;
  state.visible = MainFrameVisible();
  manager->ReportStage(&state, m_succeeded, &m_reason, false);
}
