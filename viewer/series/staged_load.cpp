/*
 * Reacts to stage and visibility reports by asking the installed shell to load images, perform the
 * delayed check-out or close the viewer. Each record goes through OnStateChange, which compares it
 * with the command-line stage option and then remembers it as the last report. Closing is guarded
 * by m_closing so that one attempt runs at a time, and only a refused close may be tried again.
 */
#include "viewer/series/staged_load.h"

#include "tessal/base/trace.h"
#include "viewer/core/debug_trace.h"
#include "viewer/frames/state_manager.h"

namespace {

class CDefaultShell final : public IStagedLoadShell {};
CDefaultShell g_defaultShell;
std::atomic<IStagedLoadShell*> g_shell{nullptr};

}  // namespace

IStagedLoadShell* GetStagedLoadShell() {
  IStagedLoadShell* shell = g_shell.load();
  return shell ? shell : &g_defaultShell;
}

// Passing null brings back the default shell. The previous pointer is returned, null if none was
// installed, and nothing here deletes a shell.
IStagedLoadShell* SetStagedLoadShell(IStagedLoadShell* shell) { return g_shell.exchange(shell); }

CStagedLoad& CStagedLoad::Instance() {
  static CStagedLoad instance;
  return instance;
}

void CStagedLoad::RegisterWithStateManager() { CZorStateManager::Instance(true)->AddListener(&Instance()); }

void CStagedLoad::SetCallback(std::function<void(int)> callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_callback = std::move(callback);
}

void CStagedLoad::InvokeCallback(int value) {
  // The copy is made under the lock but called outside it, so a callback may itself call
  // SetCallback without deadlocking.
  std::function<void(int)> callback;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    callback = m_callback;
  }
  if (callback) callback(value);
}

int CStagedLoad::OnWindowStateChanged(const SWindowStateRecord& record) {
  OnStateChange(record.stage, record.visible != 0);
  return 0;
}

void CStagedLoad::OnStateChange(int stage, bool visible) {
  IStagedLoadShell* shell = GetStagedLoadShell();
  const std::wstring option = shell->GetStageOption();
  const SZorState optionState = StateFromText(option);
  if (visible) {
    DebugTrace(L"Received state become visible\n");
    // Read before the flag is set, so the delayed check-out runs only on the change from hidden to
    // visible.
    const bool wasVisible = shell->IsAppVisible();
    shell->SetAppVisible();
    const std::size_t colon = option.find(L':');
    const bool startedHidden = colon != std::wstring::npos && !optionState.visible;
    if (startedHidden && !wasVisible) shell->PerformDelayedCheckOut();
  }
  // True when the report goes beyond what the option already asked for: if the option is
  // LOAD_VISIBLE and hidden, a hidden LOAD_VISIBLE report is not later, but a visible one is.
  const auto later = [&] {
    return stage > optionState.stage || (stage == optionState.stage && visible && !optionState.visible);
  };
  if (stage == ZOR_STAGE_NONE) {
    CloseViewer();
  } else if (stage == ZOR_STAGE_LOAD_VISIBLE) {
    if (later()) shell->StartLoadVisibleImages();
  } else if (stage == ZOR_STAGE_LOAD_ALL) {
    if (later()) shell->StartLoadAllImages();
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_lastStage = stage;
  m_lastVisible = visible;
}

void CStagedLoad::CloseViewer() {
  bool expected = false;
  if (!m_closing.compare_exchange_strong(expected, true)) return;
  IStagedLoadShell* shell = GetStagedLoadShell();
  shell->ReportState(-1, L"Busy Processing");
  if (shell->IsMainFrameVisible()) {
    CTslConsole::SetTextColor(L"b0");
    DebugTrace(L"Closing Viewer with ID_STUDY_DONE\n");
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    const bool blocked = AnyModalPopUpRefusesClose();
    if (blocked || shell->IsExitDialogUp()) {
      shell->ReportState(0, L"ERR_EXIT_DIALOG_UP");
      shell->SetDoneFlag(false);
      CloseAllModalPopUps(0xFFFFFFFFu);
      if (!blocked && shell->HasMainWindow()) shell->PostCommandToMainWindow(kStudyDone);
      // A refusal opens the guard again so that a later report can retry; after an accepted close
      // it stays set and further requests return at once.
      m_closing = false;
      return;
    }
    shell->ReportState(1, L"");
    shell->SetDoneFlag(true);
    CloseAllModalPopUps(0xFFFFFFFFu);
    shell->PostCommandToMainWindow(kStudyDone);
    return;
  }
  shell->ReportState(1, L"");
  if (shell->HasMainFrame()) {
    SetHonourPopUpRefusals(false);
    CloseAllModalPopUps(0xFFFFFFFFu);
    shell->SetDoneFlag(true);
    shell->CloseMainFrameByController();
  } else {
    shell->ExitApplication(0);
  }
}
