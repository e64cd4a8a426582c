// The viewer's application object: the ordered start-up up to the main frame, the stages, the
// start-up requests, the study lists, the main loop with its idle pass, the messages of a
// parent application and the shut-down in order.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "platform/ui/wnd.h"
#include "viewer/app/app_reading_services.h"
#include "viewer/app/app_interface.h"
#include "viewer/app/cmdline_settings.h"
#include "viewer/app/deferred_work.h"
#include "viewer/app/study_lists.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/state_manager.h"

class CAppStudyServices;
class CStartupRequests;
class CStageScreenshot;
class CMainFrame;

// Thread messages between the viewer and its parent application.
enum EParentMessage : unsigned int {
  kParentMessage = 1064,      // wParam the request or reply code, lParam its argument
  kParentReady = 1075,        // the viewer is ready (lParam the viewer's main thread)
  kParentExit = 1079,         // the viewer ends before it was ready (lParam the viewer error)
  kParentHandshake = 1067,    // lParam the parent's thread; echoed with the viewer's thread
  kParentExitAfterReady = 0x800429,
};

class CZor2App : public plat::ui::App,
                 public CMainApplicationFunctionality,
                 public IFrameShell,
                 public IStateManagerHost {
 public:
  // The program arguments (without the program name).
  explicit CZor2App(std::vector<std::wstring> args);
  ~CZor2App() override;

  bool InitInstance() override;
  int ExitInstance() override;
  plat::ui::win::BOOL OnIdle(plat::ui::win::LONG count) override;
  plat::ui::win::BOOL PreTranslateMessage(plat::ui::win::MSG* msg) override;
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT id, int code, void* extra,
                               plat::ui::CmdHandlerInfo* info) override;

  // Start-up steps.
  virtual bool _InitInstance();
  bool InitInstance_General();
  bool InitInstance_AccPriors();
  bool InitInstance_StartupRequest(std::wstring& error);
  bool CreateMainFrameAtStage();
  bool CreateMainFrame();
  virtual bool FinishInitInstance();
  // Loads one study through its start-up request and waits for its own completion, the exit
  // event or 60000 ms; null when it does not load. addToLoaded puts it into the loaded list.
  std::shared_ptr<SLoadedStudy> LoadStudyAsync(const std::wstring& id, const SLoadCtrlRecord& loadCtrl,
                                               bool addToLoaded);
  int OnParentRequest(std::uintptr_t wParam, std::intptr_t lParam);

  // CMainApplicationFunctionality
  bool IsAppShuttingDown() override;
  void ExitApplication(int exitCode) override;
  bool IsWebLoadMode() override;
  plat::Event* GetAppExitEvent() override { return &m_exitEvent; }
  bool PostToApplicationThread(unsigned int message, std::uintptr_t wParam) override;
  bool IsSingleSeriesMode() override { return m_settings.app.s_bSingleSeries; }
  bool IsCardioModeActive() override { return m_settings.app.s_bCardioModeActive; }
  bool IsAutoFetchMode() override { return m_settings.app.s_bAutoFetch; }
  bool IsNoEditMode() override { return m_settings.app.s_bNoEdit; }
  int GetRequestedQuality() override { return m_settings.app.s_nRequestedQuality; }
  std::wstring GetServerName() override { return CopyLoadCtrl().m_sServer; }
  unsigned int GetStartTickCount() override { return m_startTick; }
  int GetStudyCount() override { return static_cast<int>(m_studyLists.LoadedIds().size()); }
  int GetStudySlotCount() override { return static_cast<int>(m_studyLists.GlassSlotCount()); }
  int FindStudySlot(const std::wstring& id) override;
  const SCommandLineSettings& GetCommandLine() override { return m_settings; }
  unsigned long GetMainThreadId() override { return m_nMainThreadId; }
  std::vector<std::wstring> GetRequestedStudies() override;
  std::vector<std::wstring> GetLoadedStudies() override;
  std::vector<std::wstring> GetGlassStudies() override;

  // IFrameShell
  std::wstring GetCurrentUserName() override;
  plat::HKEY GetUserSettingsKey() override;
  plat::HKEY GetMachineSettingsKey() override;
  std::wstring GetExcludeMonitorOption() override;
  bool IsLoadAndQuitMode() override;
  bool IsStartedUnfocused() override;
  bool IsMainFrameClosing() override { return IsAppShuttingDown(); }
  void OnMainFrameClosing() override;
  void UndoCheckOut() override;
  CDefaultDoneButton& GetDoneButton() override;
  bool HasViewerApiController() override { return m_settings.fields.m_nParentThreadId != 0; }
  bool IsAppExiting() override { return IsAppShuttingDown(); }
  void PostViewerApiDone(unsigned int wParam) override;
  void NotifyControllerActivation(bool active) override;
  bool ExecuteFrameKey(bool mdiClient, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                       plat::ui::win::LPARAM data) override;
  void OnMainFrameDestroyed() override;

  // IStateManagerHost
  IViewsteerHandler* WaitForViewsteerHandler() override { return m_viewsteer; }
  plat::Event* GetExitEvent() override { return &m_exitEvent; }
  void EventStageNone() override;
  bool CheckArchiveOption() override { return m_settings.app.s_nCheckArchive != 0; }
  bool Acc2NCDPriors(SGetPriorsParams& params) override;
  bool ExecuteStartupRequest(const std::vector<std::wstring>& ids,
                             std::vector<std::pair<std::wstring, CStudyEnvelope*>>& loaded) override;
  CStudyEnvelope* FindHeldStudy(const std::wstring&) override { return nullptr; }
  bool AreSamePatients(const std::vector<CStudyEnvelope*>&) override { return true; }
  void PostToApplicationThread(unsigned int message) override;
  void GetComparison(std::vector<CStudyEnvelope*>& studies, std::vector<std::wstring>& ids) override;
  void SetComparison(const std::vector<CStudyEnvelope*>&, const std::vector<std::wstring>& ids) override;
  void SetComparisonIds(const std::vector<std::wstring>& ids) override;
  void SetComparisonFlag(bool on) override { m_bComparison = on; }
  void SetComparisonModes(int, int) override {}
  std::vector<CStudyEnvelope*> GetOpenStudySlots() override { return {}; }
  bool IsStudyDisplayed(CStudyEnvelope*) override { return false; }
  plat::ui::Hwnd GetMainFrame() override;
  void SetCdp(bool on) override { m_settings.loadCtrl.m_bLaunchCdp = on; }
  void SetAsDone(bool) override {}
  void SetDoneFlags(const std::wstring&) override {}

  // The plug-in link's request handler the stage reports go to (tests: a recording double).
  void SetViewsteerHandler(IViewsteerHandler* handler) { m_viewsteer = handler; }
  CStudyLists& StudyLists() { return m_studyLists; }
  CDeferredWork& DeferredWork() { return m_deferred; }
  // Runs the deferred actions and shows the queued start-up errors; a failure ends the viewer
  // with -1.
  void ShowStartupErrors();
  int ExitCode() const { return m_exitCode; }
  int GetPhysicalMemoryMB() const { return m_nPhysicalMemoryMB; }

  // The stage LOAD_VISIBLE was reported (the shown images are painted).
  bool IsLoadVisibleReported() const { return m_bLoadVisibleReported; }
  // The error text of the start-up (empty when none).
  const std::wstring& StartupError() const { return m_startupError; }

 private:
  void NotifyParentReady();
  void ReportExitToParent();
  bool PostToParent(std::uintptr_t wParam, std::intptr_t lParam);
  void ShowStartupError(unsigned int stringId, const std::wstring& insert);
  // Opens the primary study's series in their windows (the stage APPLY_HP) and starts the
  // loads of the images they show.
  bool OpenDocuments();
  // The images the windows show have been painted (or failed): the stage LOAD_VISIBLE.
  bool AreVisibleImagesDisplayed();
  void ReportLoadVisible();

  std::vector<std::wstring> m_args;
  SCommandLineSettings& m_settings;
  plat::Event m_exitEvent{true, false};
  plat::Event m_instanceEnded{true, false};
  unsigned long m_nMainThreadId = 0;
  unsigned int m_startTick = 0;
  int m_nPhysicalMemoryMB = 1000;
  std::atomic<bool> m_bParentNotified{false};
  std::atomic<bool> m_bExitReported{false};
  bool m_bStartupInProgress = false;
  bool m_bComparison = false;
  bool m_bFirstIdle = true;
  bool m_bLoadAllReported = false;
  bool m_bLoadVisiblePending = false;
  bool m_bLoadVisibleReported = false;
  int m_exitCode = 0;
  std::wstring m_startupError;
  std::vector<std::wstring> m_requestedStudies;
  std::vector<std::wstring> m_comparisonIds;
  CStudyLists m_studyLists;
  CDeferredWork m_deferred;
  std::unique_ptr<CAppStudyServices> m_studyServices;
  // Goes before the studies it reads.
  AppReadingServicesPtr m_readingServices;
  std::unique_ptr<CStartupRequests> m_startupRequests;
  std::unique_ptr<CStageScreenshot> m_screenshot;  // ZOR_SCREENSHOT
  IViewsteerHandler* m_viewsteer = nullptr;
  plat::HKEY m_userKey = nullptr;
  plat::HKEY m_machineKey = nullptr;
  bool m_ownsStateManager = false;
};

// The process's application object while one is constructed (else null).
CZor2App* GetZorApp();
