// The state-change listener of a viewer started with a stage option: going back to NONE closes
// the viewer, LOAD_VISIBLE and LOAD_ALL start loading the visible or all images, and becoming
// visible performs the study check-out delayed while the viewer was hidden.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "viewer/core/app_visibility.h"

// What the staged load asks of the application shell and of the state manager's reports. The
// application installs it (SetStagedLoadShell); the default answers for a viewer without a main
// frame that does nothing.
class IStagedLoadShell {
 public:
  // The command-line stage option ("LOAD_VISIBLE:0", ...); empty without one.
  virtual std::wstring GetStageOption() { return {}; }
  // The application's flag that the viewer has become visible.
  virtual bool IsAppVisible() { return false; }
  virtual void SetAppVisible() {}
  virtual void PerformDelayedCheckOut() {}
  virtual void StartLoadVisibleImages() {}
  virtual void StartLoadAllImages() {}
  // The state manager's report (status 0 refused, 1 accepted, -1 busy) and its done flag.
  virtual void ReportState(int status, const std::wstring& text) { (void)status, (void)text; }
  virtual void SetDoneFlag(bool done) { (void)done; }
  virtual bool HasMainFrame() { return false; }
  virtual bool IsMainFrameVisible() { return false; }
  // The done-button exit dialog is asked for and the main document does not allow leaving.
  virtual bool IsExitDialogUp() { return false; }
  virtual bool HasMainWindow() { return false; }
  // Posts WM_COMMAND with the command id to the main window.
  virtual void PostCommandToMainWindow(unsigned int command) { (void)command; }
  // Marks the main frame as closed by the controller and posts WM_CLOSE to it.
  virtual void CloseMainFrameByController() {}
  virtual void ExitApplication(int code) { (void)code; }

 protected:
  ~IStagedLoadShell() = default;
};

IStagedLoadShell* GetStagedLoadShell();
IStagedLoadShell* SetStagedLoadShell(IStagedLoadShell* shell);

class CStagedLoad : public IStateChangeListener {
 public:
  static constexpr unsigned int kStudyDone = 33022;

  // The process-wide instance, created on first use.
  static CStagedLoad& Instance();
  // Registers the instance with the state manager (the application does it when it starts with
  // a stage option).
  static void RegisterWithStateManager();

  CStagedLoad() = default;
  virtual ~CStagedLoad() = default;

  virtual void OnStateChange(int stage, bool visible);
  virtual void SetCallback(std::function<void(int)> callback);
  virtual void InvokeCallback(int value);

  // IStateChangeListener (the state manager's calls).
  int OnWindowStateChanged(const SWindowStateRecord& record) override;
  void OnWindowStateOther() override {}

  bool IsClosing() const { return m_closing.load(); }
  int LastStage() const { return m_lastStage; }
  bool LastVisible() const { return m_lastVisible; }

 private:
  void CloseViewer();

  std::mutex m_lock;
  std::function<void(int)> m_callback;
  int m_lastStage = 1;
  bool m_lastVisible = false;
  std::atomic<bool> m_closing{false};
};
