// The viewer's one top-level window: the MDI main frame over the virtual desktop with the
// toolbars per monitor, the update lock that defers layout, the drawing and tool commands of
// the command pool, and the mailbox through which other threads reach the UI thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "viewer/core/app_visibility.h"
#include "viewer/frames/multimonitor_toolbars.h"
#include "viewer/frames/reading_control.h"

class CMainFrame;
class CMainFrameRecalcLayoutLock;
class IFrameShell;
namespace Config {
class CDefaultDoneButton;
}
using Config::CDefaultDoneButton;

// The frame, or null before its creation and after its destruction.
CMainFrame* GetMainFrame();

// Creates the popup menu of a toolbar menu button's command.
class IPopupMenuCreator {
 public:
  virtual ~IPopupMenuCreator() = default;
  virtual plat::ui::win::HMENU CreatePopupMenuForCommand(unsigned int commandId) = 0;
};

class CMainFrame : public plat::ui::MdiFrameWnd, public CAppStateListener, public IPopupMenuCreator {
  UI_DECLARE_DYNCREATE(CMainFrame)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // The frame resource: menu, title and accelerators.
  static constexpr unsigned int kFrameResource = 129;
  static constexpr unsigned int kDocumentsMenu = 519;
  static constexpr unsigned int kForegroundTimer = 1235;
  static constexpr unsigned int kCaptionTimer = 2770;

  CMainFrame();
  ~CMainFrame() override;

  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  plat::ui::win::BOOL OnCreateClient(plat::ui::win::CREATESTRUCT* cs,
                                     plat::ui::CreateContext* context) override;
  void RecalcLayout(plat::ui::win::BOOL notify = plat::ui::win::TRUE) override;
  // Key messages of the frame and of its MDI client go to the shell's key executor first.
  plat::ui::win::BOOL PreTranslateMessage(plat::ui::win::MSG* msg) override;

  // The Done command (33022) and the three status marks (33025 dictated, 33384 QC'd, 33027
  // reviewed) of the study under the cursor; the marks are enabled when it has their right.
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT id, int code, void* extra,
                               plat::ui::CmdHandlerInfo* info) override;

  // Nestable; the outermost end carries out the deferred layout, toolbar and menu updates.
  void BeginUpdateLock();
  void EndUpdateLock();
  int GetUpdateLockDepth() const { return m_nUpdateLockDepth.load(); }

  plat::ui::FrameWnd* GetFrameForMonitor(int index);
  int GetMonitorFrameCount() const { return m_nMonitorFrames; }
  CMultiMonitorToolBarManager* GetToolBarManager() const { return m_pToolBarManager.get(); }
  plat::ui::win::HMENU GetFrameMenu() const { return m_hFrameMenu; }
  // Base layout passes run so far (the deferred ones included).
  int GetLayoutPassCount() const { return m_nLayoutPasses; }
  const std::vector<unsigned int>& GetRadioGroup(int index) const {
    return index == 0 ? m_radioGroup1 : m_radioGroup2;
  }
  bool IsMenuOpen() const { return m_bMenuOpen; }

  // Reading control: the study under the cursor is checked in; a loaded study, or every open
  // one, is checked out and the hold renewed on timer 1.
  SStudyUnderCursor GetStudyUnderCursor() const;
  int GetCurrentStudyStatus() const;
  void CheckInStudy();
  void CheckOutStudy(IReadingStudy* study);
  void CheckOutOpenStudies(bool onWorkerThread);
  bool KeepCheckOut();
  // Status marks of an open study (a missing right shows its refusal and sends nothing).
  bool MarkDictated(const std::wstring& studyId);
  bool MarkQC(const std::wstring& studyId);
  bool MarkReviewed(const std::wstring& studyId);
  // Done: the configured actions for the study of slot 0, the controllers told. With a mask
  // (a controller's thread message 1064) the settings take the mask's flags first.
  void OnStudyDone();
  void OnDone(CDefaultDoneButton& done);
  void OnDoneWithFlags(unsigned int mask);
  void OnDoneExit();
  // Layout operations in progress; the last one's end finishes a hidden exit.
  static void BeginLayoutOperation();
  static void EndLayoutOperation();
  static int LayoutOperationCount();
  bool IsClosing() const { return m_bClosing; }
  bool IsHiddenExitPending() const { return m_bHiddenExitPending; }
  // The exit code 0x80 alone in the controller's exit notice.
  void SetExitCodeFlag(bool set) { m_bExitCodeFlag = set; }
  // Set on the server link's success message, cleared on its failure message.
  bool IsSessionValid() const { return m_bSessionValid; }

  // CAppStateListener
  int OnAppStateChanging(int showCmd) override;
  int OnAppStateChanged(int showCmd) override;
  // IPopupMenuCreator
  plat::ui::win::HMENU CreatePopupMenuForCommand(unsigned int commandId) override;

  // The private messages of the table; registered ones by their index in it.
  template <unsigned int M>
  plat::ui::win::LRESULT OnPrivate(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l) {
    return HandleFrameMessage(M, w, l);
  }
  template <int I>
  plat::ui::win::LRESULT OnRegisteredMsg(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l);

 protected:
  int OnCreate(plat::ui::win::CREATESTRUCT* cs);
  void OnDestroy();
  void OnClose();
  // "Zor2_WM_InvalidateAllOverlays": every study window redraws (their overlays with it).
  plat::ui::win::LRESULT OnInvalidateAllOverlays(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  plat::ui::win::BOOL OnEraseBkgnd(plat::ui::Dc* dc);
  void OnTimer(plat::ui::win::UINT_PTR id);
  plat::ui::win::LRESULT OnActivateAppMsg(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l);
  // One pass of the foreground watcher (timer 1235).
  void WatchForeground();
  plat::ui::win::LRESULT OnSysCommandMsg(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l);
  plat::ui::win::LRESULT OnNcHitTestMsg(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l);
  plat::ui::win::LRESULT OnWindowPosChangingMsg(plat::ui::win::WPARAM w, plat::ui::win::LPARAM l);
  plat::ui::win::LRESULT OnEnterMenuLoop(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnExitMenuLoop(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT HandleFrameMessage(unsigned int number, plat::ui::win::WPARAM w,
                                            plat::ui::win::LPARAM l);
  plat::ui::win::LRESULT HandleRegistered(int index, plat::ui::win::WPARAM w,
                                          plat::ui::win::LPARAM l);
  void RegisterCommands();
  void SizeWorkspaceColumns();
  MonitorSpans GetMonitorSpans(int* cursorX) const;
  // False when the close is refused (the frame stays open).
  bool ConfirmClose(IFrameShell* shell);
  bool PrepareDone(IFrameShell* shell, CDefaultDoneButton& done, bool askViewed, bool markDictated);
  void NotifyControllerExit(IFrameShell* shell, unsigned int wParam);
  void OnStudyCheckoutMessage(plat::ui::win::WPARAM kind, plat::ui::win::LPARAM message);

 private:
  friend class CMainFrameRecalcLayoutLock;
  int m_nLastTitleBarMonitor = -1;
  std::atomic<int> m_nUpdateLockDepth{0};
  std::unique_ptr<CMultiMonitorToolbarManagerLock> m_pToolBarLock;
  std::unique_ptr<CMainFrameRecalcLayoutLock> m_pRecalcLock;
  int m_nMonitorFrames = 1;
  plat::ui::StatusBar m_wndStatusBar;
  std::unique_ptr<CMultiMonitorToolBarManager> m_pToolBarManager;
  plat::ui::win::HMENU m_hFrameMenu = nullptr;
  bool m_bNavigatorCommands = true;
  bool m_bLayoutCommands = true;
  bool m_bSingleSeriesCommands = true;
  bool m_bSessionValid = true;
  bool m_bMenuOpen = false;
  std::atomic<int> m_nBusyCount{0};
  std::atomic<int> m_nRecalcLockCount{0};
  bool m_bRecalcPending = false;
  bool m_bInRecalc = false;
  int m_nLayoutPasses = 0;
  std::vector<unsigned int> m_radioGroup1;
  std::vector<unsigned int> m_radioGroup2;
  std::unique_ptr<CReadingControl> m_pReading;
  bool m_bCloseInProgress = false;
  bool m_bClosing = false;
  bool m_bCloseConfirmed = false;
  bool m_bHiddenExitPending = false;
  bool m_bExitNotified = false;
  bool m_bExitCodeFlag = false;
  bool m_bDoneRunning = false;
  bool m_bViewerActive = false;
  bool m_bInForegroundPass = false;
  bool m_bDonePrepared = false;
  bool m_bPresentationStateSaved = false;
  bool m_bViewedConfirmed = false;
  bool m_bInKeepCheckOut = false;
};

// Suspends the frame's layout; the last lock runs one layout pass when one was asked for.
class CMainFrameRecalcLayoutLock {
 public:
  explicit CMainFrameRecalcLayoutLock(CMainFrame* frame);
  ~CMainFrameRecalcLayoutLock();
  CMainFrameRecalcLayoutLock(const CMainFrameRecalcLayoutLock&) = delete;
  CMainFrameRecalcLayoutLock& operator=(const CMainFrameRecalcLayoutLock&) = delete;

 private:
  CMainFrame* m_pFrame;
};
