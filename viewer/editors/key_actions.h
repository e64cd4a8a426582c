// The key actions: what a key binding runs on the active view (possibly null). Each action
// runs a user command, posts a command message to the main window or the view, runs an
// operation of the view, the main frame or the application, or opens a dialog. The table of
// 205 actions (180 general, 25 native-mammography) is handed to the key executor at start-up.
#pragma once

#include <string>

#include "viewer/commands/key_executor.h"

// What the actions reach, registered by the application. The view is passed through and never
// dereferenced here; the owner's implementation answers for it.
class IKeyActionServices {
 public:
  virtual ~IKeyActionServices() = default;

  // The user-command pool's execution: with no view it posts WM_COMMAND id to the main
  // window; with a view the view may refuse the command.
  virtual void ExecuteViewerCommand(int id, CZor2View* view) = 0;
  // WM_COMMAND id posted to the application's main window.
  virtual void PostMainCommand(int id) = 0;
  // The PRIORS hand-off: message 1828 to the main frame with its inner frame's window, when
  // both exist.
  virtual void PostPriorsFrameMessage() = 0;
  // WM_COMMAND id posted to the view's window.
  virtual void PostViewCommand(CZor2View* view, int id) = 0;
  // The view's command-allowed test.
  virtual bool IsViewCommandAllowed(CZor2View* view, int id) = 0;
  // Nothing when the view refuses the command or it is active, else the registry's command
  // with that id runs.
  virtual void ActivateModeCommand(CZor2View* view, int id) = 0;
  // The view's command set first, then the process-wide registry.
  virtual void RunViewCommand(CZor2View* view, int id) = 0;
  // The view's zoom command handles id as one of its range commands.
  virtual void RunZoomCommand(CZor2View* view, int id) = 0;
  // Paging: a linked global stack steps through its linked navigation, another view pages
  // itself (the id says which step).
  virtual void PageSeries(CZor2View* view, int id) = 0;
  // The next or previous series of the view (a global stack's own when it is one).
  virtual void StepSeries(CZor2View* view, bool next) = 0;
  // The view's handler of a command (15 and 16 of the actions below), with the view's own
  // conditions (print-page view, series view, document state).
  virtual void RunViewHandler(CZor2View* view, int id) = 0;
  // The main frame's handler of a command; false when no main frame exists.
  virtual bool RunFrameHandler(CZor2View* view, int id) = 0;
  // The application's handler of a command.
  virtual void RunApplicationHandler(CZor2View* view, int id) = 0;
  // Rights of the current study ("PrState_Insert", "Mark_QC").
  virtual bool HasStudyRight(const std::wstring& right) = 0;
  // MessageBeep(MB_ICONWARNING).
  virtual void WarningBeep() = 0;
  virtual bool IsCardiologyMode() = 0;
  // MammoMode of "NATIVE_MAMMO" reads exactly "Native".
  virtual bool IsNativeMammoMode() = 0;
  // The three counters of every registered performance counter zeroed.
  virtual void ResetPerfCounters() = 0;
  // The apply-hanging-protocol dialog, modal for the view.
  virtual void ShowApplyHangingProtocolDialog(CZor2View* view) = 0;
};

void SetKeyActionServices(IKeyActionServices* services);

// The table (205 rows) in its original order; rows 0 to 179 are sorted in place later by the
// executor.
SKeyActionRow* KeyActionTable();
// Hands the table to the key executor.
void InstallKeyActionTable();

// WM_COMMAND id to the main window in the native mode only.
void SendNativeMammoCommand(int id);
