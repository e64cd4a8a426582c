// What the frames need of the modules above them (the application shell, the command pool of
// the imaging module, the user commands and preferences). Those modules register their
// implementations at start-up; until they do, every query answers its stated default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/ui/types.h"

namespace plat::ui {
class CmdUI;
}
namespace Config {
class CDefaultDoneButton;
}
class CStudyEnvelope;
using Config::CDefaultDoneButton;

// The application layout data read by the frames and toolbars.
struct SFrameLayoutData {
  bool present = false;
  int toolbarPosition = 0;  // 1 floating, 3 bottom, 4 left, 5 right, 6 hidden, other: top
  bool stretchToolbars = false;
  int monitorPlacement = 0;  // 4: monitor 0, 5: the last monitor
};

// The application shell's side.
class IFrameShell {
 public:
  virtual ~IFrameShell() = default;
  // The session's user name, else the system user's.
  virtual std::wstring GetCurrentUserName() = 0;
  // The two settings keys (the viewer's key under the current user and the machine); null
  // when missing.
  virtual plat::HKEY GetUserSettingsKey() = 0;
  virtual plat::HKEY GetMachineSettingsKey() = 0;
  // Command-line option ExcludeMonitor (its text, empty when not given).
  virtual std::wstring GetExcludeMonitorOption() { return {}; }
  // The application modes the frame and the toolbars read.
  virtual bool IsLoadAndQuitMode() { return false; }
  virtual bool IsSplitWorkspaceMode() { return false; }
  virtual bool IsScanningMode() { return false; }
  virtual bool IsDocumentScanningMode() { return false; }
  virtual bool IsWebLoadMode() { return false; }
  virtual int LoadControlLevel() { return 3; }
  virtual bool IsStartedUnfocused() { return false; }
  virtual bool IsAutoFetchControllerReady() { return false; }
  virtual bool IsApplicationVisible() { return true; }
  virtual bool IsToolbarsReady() { return true; }
  virtual bool ShowsButtonSet3() { return false; }
  virtual bool Replaces33022() { return false; }
  virtual bool HasUserInterface() { return true; }
  virtual SFrameLayoutData GetApplicationLayoutData() { return {}; }
  // The application layout's default interaction, restored when a tool mode is switched off.
  virtual void RestoreDefaultInteraction() {}
  virtual bool IsMainFrameClosing() { return false; }
  // The main frame is about to close (the user preferences store their changed states).
  virtual void OnMainFrameClosing() {}
  // A key message of the main frame itself or of its MDI client (mdiClient: the view of the
  // active child frame takes the action); true when the key executor ran an action.
  virtual bool ExecuteFrameKey(bool mdiClient, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                               plat::ui::win::LPARAM data) {
    (void)mdiClient;
    (void)message;
    (void)key;
    (void)data;
    return false;
  }
  // ---- closing the frame
  // The application's two states that close without asking.
  virtual bool SkipsCloseConfirmation() { return false; }
  // A layout application is still running.
  virtual bool IsLayoutApplicationBusy() { return false; }
  // The exit dialog (274): 0 Cancel, 1 "Just close study and exit", 2 "Perform all actions as
  // defined for Done button".
  virtual int ShowExitDialog() { return 1; }
  // The Done command (33022) runs its actions.
  virtual void RunDone() {}
  virtual bool IsAutoFetchMode() { return false; }
  // The auto-fetch step after a close without Done.
  virtual void FinishAutoFetchStep() {}
  // A controlling application's thread is registered, and whether its exit notice went out.
  virtual bool HasControllerThread() { return false; }
  virtual void SetDoneRequestedByController() {}
  // Posts the exit notice 0x428 with wParam to the controller (the shell adds its instance
  // value); the frame sends it once.
  virtual void NotifyControllerExit(unsigned int wParam) { (void)wParam; }
  // The action bits of the configured Done button.
  virtual unsigned int DoneActionBits() { return 0; }
  // The application keeps running with its frame hidden.
  virtual bool KeepsRunningHidden() { return false; }
  // The server check-out stays after the close.
  virtual bool KeepsCheckOut() { return false; }
  // Gives back the check-out of the held studies.
  virtual void UndoCheckOut() {}
  // Asks the echo application to close and waits for it at most timeoutMs.
  virtual void CloseEchoApplication(unsigned int timeoutMs) { (void)timeoutMs; }
  // The application's exit event.
  virtual void SetExitEvent() {}
  // ---- the state manager's lists
  // Opens the new exams (flags as the state manager gave them), or queues them while the
  // application is busy.
  virtual void OnNewExams(const std::vector<CStudyEnvelope*>& studies, const bool flags[3]) {
    (void)studies;
    (void)flags;
  }
  virtual void OnNewComparison(const std::vector<CStudyEnvelope*>& studies) { (void)studies; }
  virtual bool IsAppShuttingDown() { return false; }
  // ---- activation
  // Tells the controlling application that the viewer became active (true) or inactive: the
  // thread message 0x428 with 0x1042C or 0x42C, once the controller was told that the viewer
  // is open and not after its exit notice.
  virtual void NotifyControllerActivation(bool active) { (void)active; }
  // Sets and resets the application's activation event.
  virtual void PulseActivationEvent() {}
  // ---- Done
  // The done-button settings Done reads (the process-wide ones unless the shell has its own).
  virtual CDefaultDoneButton& GetDoneButton();
  virtual bool IsNoEditMode() { return false; }
  // Saves the open studies' presentation states (interactive, silent).
  virtual void SavePresentationStates() {}
  virtual void SaveKeyImages() {}
  virtual void SaveNewSeries(bool minimize) { (void)minimize; }
  // The viewer-API controller thread, and the application already exiting.
  virtual bool HasViewerApiController() { return false; }
  virtual bool IsAppExiting() { return false; }
  // Posts thread message 1064 with wParam to the viewer-API controller (the shell adds its
  // cookie).
  virtual void PostViewerApiDone(unsigned int wParam) { (void)wParam; }
  // The calibration validation dialog, modal; its result (IDYES 6 to calibrate).
  virtual int ShowCalibrationValidationDialog() { return 7; }
  // The start-up stage event "none" when the frame is destroyed, and the frame's end.
  virtual void OnMainFrameDestroyed() {}
  // Application requests the frame hands on (message 0x70B and the like); null when none.
  virtual void* OnApplicationRequest(unsigned int message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return nullptr;
  }
};

// The process-wide shell; null until the shell registers (and after it leaves).
void SetFrameShell(IFrameShell* shell);
IFrameShell* GetFrameShell();

// A command object of the viewer's command pool.
class IViewerCommand {
 public:
  virtual ~IViewerCommand() = default;
  virtual unsigned int GetId() const = 0;
  virtual void Execute() = 0;
};

// The process-wide pool of registered commands: the first command registered for an id
// wins; a later one for the same id is deleted.
class IViewerCommandPool {
 public:
  virtual ~IViewerCommandPool() = default;
  // Takes ownership of the command.
  virtual void RegisterViewerCommand(unsigned int id, IViewerCommand* command) = 0;
  virtual IViewerCommand* FindRegisteredCommand(unsigned int id) = 0;
};
void SetViewerCommandPool(IViewerCommandPool* pool);
IViewerCommandPool* GetViewerCommandPool();

// The button-set configuration of the user commands: the toolbar button sets by kind and the
// main toolbar's button ids.
class IButtonSetConfig {
 public:
  virtual ~IButtonSetConfig() = default;
  // Button set of the kind (0 main, 1 to 6 the extra sets); 0 entries are separators.
  virtual std::vector<unsigned int> GetButtonSet(int kind) = 0;
  virtual bool IsPrepared() { return true; }
  virtual void Prepare() {}
  virtual void Reset(int kind) { (void)kind; }
  virtual bool IsCommandAvailable(unsigned int id) {
    (void)id;
    return true;
  }
  virtual bool IsCommand32932Enabled() { return false; }
  virtual int CountActiveGlobalStacks() { return 0; }
  virtual void ActivateCommand(unsigned int id) { (void)id; }
  virtual void ExecuteViewerCommand(unsigned int id) { (void)id; }
};
void SetButtonSetConfig(IButtonSetConfig* config);
IButtonSetConfig* GetButtonSetConfig();

// Links the frames' English resources (menus 129 and 519, the texts) into the program.
void EnsureFramesResources();
