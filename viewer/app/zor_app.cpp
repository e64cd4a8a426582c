/*
 * Runs the viewer from its command line to its exit. Start-up reads the settings, requests the
 * studies, creates the main frame and opens the first series; the idle pass then reports the
 * loading stages, and ExitInstance takes everything down in a fixed order. Start-up steps run
 * under stage guards that can hold or refuse them, and one exit event tells waiting code that the
 * viewer is ending. A parent application can drive the viewer by thread messages, and exchanged
 * flags keep the ready and exit reports from going out twice.
 */
#include "viewer/app/app_reading_services.h"
#include "viewer/app/zor_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/post_endpoint.h"
#include "platform/registry/registry.h"
#include "platform/sync/thread.h"
#include "viewer/app/app_key_services.h"
#include "viewer/app/app_panes_services.h"
#include "viewer/app/app_preferences.h"
#include "viewer/app/app_services.h"
#include "viewer/app/app_views_shell.h"
#include "viewer/app/cmdline_parser.h"
#include "viewer/app/crash_dumps.h"
#include "viewer/app/stage_guard.h"
#include "viewer/app/stage_screenshot.h"
#include "viewer/app/startup_requests.h"
#include "viewer/app/study_services.h"
#include "viewer/app/window_helpers.h"
#include "viewer/commands/zoom_cmd.h"
#include "viewer/panes/panes.h"
#include "viewer/annotations/template_manager.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/core/app_visibility.h"
#include "viewer/core/debug_log.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/strings.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/frames/main_frame.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/zor_doc_template.h"
#include "viewer/model/collective_palette_thread.h"
#include "viewer/model/res_store.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/envelope_views.h"
#include "viewer/series/series_doc.h"
#include "viewer/series/series_view.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/series/startup_listener.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/view_cine_cmds.h"
#include "viewer/views/view_measurements.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/settings/app_settings.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// Every image view's command objects: zoom factors, page formats, window/level presets, cine.
void RegisterAppViewCommands(CZor2View* view, CZor2Doc* document) {
  RegisterZoomCommand(view, document);
  RegisterCineCommands(view, document);
  RegisterPanesCommands(view, document);
  RegisterPreferencesViewCommand(view);
  RegisterImageCommands(view, document);
  OnViewSeriesSetUp(document);
}

// Posted to the application thread once the start-up has finished: the first-use VOI LUT
// question.
plat::ui::win::UINT VoiLutQuestionMessage() {
  // Registered by name on the first call and kept, so that the number cannot clash with the fixed
  // message numbers used here.
  static const plat::ui::win::UINT message = plat::ui::RegisterWindowMessage(L"ZOR2_VoiLutQuestion");
  return message;
}

namespace ui = plat::ui;

// Set by the constructor; the destructor clears it only if it still points to the object being
// destroyed.
CZor2App* g_app = nullptr;

constexpr unsigned int kMbIconExclamation = 0x30;
// Both in milliseconds. The second wait follows only when the first ran out, so one shut-down wait
// lasts up to 70 seconds.
constexpr DWORD kStartupThreadsFirstWait = 10000;
constexpr DWORD kStartupThreadsSecondWait = 60000;

}  // namespace

CZor2App* GetZorApp() { return g_app; }

CZor2App::CZor2App(std::vector<std::wstring> args)
    : ui::App(L"Vardex"), m_args(std::move(args)), m_settings(GetCommandLineSettings()) {
  // The object has to be built on the thread that runs the main loop: quit messages are posted to
  // this id, and ExitApplication compares against it to choose its path.
  m_nMainThreadId = plat::CurrentThreadId();
  g_app = this;
}

CZor2App::~CZor2App() {
  // Also covers runs in which ExitInstance did not get this far. After a normal exit CloseAll is
  // called here a second time, so it must bear being repeated. The reply services are detached
  // first, so that no reply is handed to services that are closing.
  if (m_studyServices) {
    SetStartupReplyServices(nullptr);
    m_studyServices->CloseAll();
  }
  if (g_app == this) g_app = nullptr;
  // These registrations hold pointers to this object or to its exit event, and would dangle if
  // they outlived it.
  SetStateManagerHost(nullptr);
  SetFrameShell(nullptr);
  CStageGuard::SetExitEvent(nullptr);
  if (m_userKey) plat::reg::CloseKey(m_userKey);
  if (m_machineKey) plat::reg::CloseKey(m_machineKey);
}

// ---- start-up

bool CZor2App::InitInstance() {
  // The crash handlers go in before the start-up proper, so that a crash during it is already
  // covered.
  const std::filesystem::path dumps = CrashDumpFolder();
  UpdateDumpFilesInFolder(dumps, "Vardex");
  InstallCrashHandlers(dumps, "Vardex");
  bool result = false;
  try {
    result = _InitInstance();
  } catch (...) {
    DebugTrace(L"PID: %d CZor2App::InitInstance(): UNHANDLED EXCEPTION during init -- aborting\n",
               static_cast<int>(plat::ProcessId()));
    return false;
  }
  // Request threads can outlive a failed start-up; they get time to end before the tear-down
  // begins.
  if (!result && m_startupRequests && m_startupRequests->Running() > 0) {
    DebugTrace(L"Waiting for %d startup thread(s) to complete...\n", m_startupRequests->Running());
    if (!m_startupRequests->WaitForThreads(kStartupThreadsFirstWait))
      m_startupRequests->WaitForThreads(kStartupThreadsSecondWait);
  }
  // The start-up's own suppression count is already lowered again here, hence the separate test
  // for the unfocused modes. ShowStartupErrors may end the process instead of returning.
  if (!m_settings.app.s_bUnfocused && !m_settings.app.s_bUnfocusedOnTop) ShowStartupErrors();
  return result;
}

// Turns the arguments into settings. The stored settings are loaded before the parser finishes,
// because FinishParsing works on them. False ends the start-up without an error message.
bool CZor2App::InitInstance_General() {
  {
    std::wstring line;
    // Rebuilds one line for the log only; the parser gets the separate arguments. An argument with
    // a space or tab is quoted: {a, b c} becomes a "b c".
    for (const std::wstring& arg : m_args) {
      if (!line.empty()) line += L' ';
      line += arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
    }
    // Only the masked text goes to the two outputs, so keep the unmasked line out of any new
    // trace.
    const std::wstring masked = L"Command Line: " + MaskCommandLine(line) + L"\n";
    plat::DebugOutput(masked);
    WriteDebugLog(masked);
  }
  Config::LoadApplicationSettings();
  const Config::STransportSettings& transport = Config::GetApplication().m_transport;
  // The transport layer has its own settings type, so the values are copied across, with the file
  // name turned into UTF-8. This has to be done before the first request goes out.
  STransportSettings settings;
  settings.allowCertificateErrors = transport.allowCertificateErrors;
  settings.allowPasswordOverHttp = transport.allowPasswordOverHttp;
  settings.maxReplyBytes = transport.maxReplyBytes;
  settings.caFile = plat::WideToUtf8(transport.caFile);
  SetTransportSettings(settings);

  CProcessCommandLineServices services;
  CZorCmdLineParser parser(m_settings, services);
  parser.ParseArguments(m_args);
  parser.FinishParsing(&Config::GetApplication());
  if (!m_settings.neighbours.streamingServer.empty())
    SetStreamingServer(m_settings.neighbours.streamingServer.c_str());
  if (CAppVisibility* visibility = CAppVisibility::GetInstance(true))
    visibility->SetNoActivate(m_settings.app.s_bUnfocused);
  if (!m_settings.app.s_sStageControl.empty()) {
    // Has to be asked before the next line creates the manager. Only a manager that did not exist
    // before belongs to this object, and ExitInstance releases no other.
    m_ownsStateManager = CZorStateManager::Instance(false) == nullptr;
    CZorStateManager* manager = CZorStateManager::Instance(true);
    if (CAppVisibility* visibility = CAppVisibility::GetInstance(false)) manager->AddListener(visibility);
    manager->SetStateFromOption(m_settings.app.s_sStageControl);
    // Compares stages by value, so the constants must keep growing in start-up order. A run held
    // before LOAD_ALL gets the requested quality 0.
    if (manager->GetState().stage < ZOR_STAGE_LOAD_ALL) m_settings.app.s_nRequestedQuality = 0;
  }
  // A positive number switches the priors request on; zero or a negative one leaves the option as
  // the parser set it.
  std::wstring digest;
  if (plat::GetEnv(L"ZOR_SIMULATE_DIGEST", digest) && IntegerValue(digest) > 0)
    m_settings.app.s_bRequestPriors = true;
  if (m_settings.fields.m_nAppMode == 1) return false;  // a command-only instance
  if (m_settings.app.s_bBreakIntoDebugger)
    TransMessageBox(L"Do you want to break into debugger?", L"ZOR", 4 /* MB_YESNO */, 1);
  return true;
}

// Runs the start-up steps in order; false makes the application end. The exit code is set to 1
// only for a failed request or login, not for a refused stage or a shut-down.
bool CZor2App::_InitInstance() {
  const std::uint32_t startTick = plat::TickCount();
  m_startTick = startTick;
  SetApplicationStartTick(startTick);
  CStageGuard::SetExitEvent(&m_exitEvent);
  SetStateManagerHost(this);
  SetFrameShell(this);
  const bool previousInProgress = m_bStartupInProgress;
  m_bStartupInProgress = true;
  // Puts the flag back on each way out, early returns and exceptions included.
  struct SRestore {
    bool& flag;
    bool value;
    ~SRestore() { flag = value; }
  } restore{m_bStartupInProgress, previousInProgress};

  DebugTrace(L"The Viewer version is: %s\n", Config::GetProgramVersionText().c_str());
  if (!InitInstance_General()) return false;
  m_screenshot = CStageScreenshot::FromEnvironment(m_nMainThreadId);
  InstallCollectivePaletteThread();

  plat::OpenPostEndpoint();

  const bool unattended = m_settings.app.s_bUnfocused || m_settings.app.s_bUnfocusedOnTop ||
                          m_settings.app.s_bStudyX;
  // While the count is above zero, ShowStartupError writes a trace in place of a box that nobody
  // would answer. It is a count and not a flag, so that holders can overlap; the guard object
  // below gives back exactly what was taken here.
  if (unattended) ++g_nSuppressErrorBoxes;
  struct SUnattended {
    bool taken;
    ~SUnattended() {
      if (taken) --g_nSuppressErrorBoxes;
    }
  } unattendedCount{unattended};

  // The services are installed before the request further down, since its replies open their
  // studies through them.
  if (IsWebLoadMode()) {
    InstallLibCurlCacheCreator();
    // The studies the replies open, and the location their images come from.
    m_studyServices = std::make_unique<CAppStudyServices>([this] { return IsAppShuttingDown(); });
    SetStartupReplyServices(m_studyServices.get());
    m_readingServices =
        InstallAppReadingServices(m_studyServices.get(), m_settings.fields.m_nKeepCheckoutInterval);
    SServerZavazuInfo location = DefaultServerLocation(m_settings.loadCtrl, m_settings.webSecurity);
    location.login = m_settings.loadCtrl.m_sLogin;
    CResStore::SetLoadCtrl(location);
    // The user preferences: the records of the modules above the settings, the dialogs'
    // services; the load starts once the session is open.
    InstallAppPreferences([] {
      // Looked up at each call, because the main frame does not exist yet when this is installed.
      CMainFrame* frame = ::GetMainFrame();
      return frame ? frame->GetSafeHwnd() : nullptr;
    });
    SetSeriesTemplateClasses({UI_RUNTIME_CLASS(CSeriesDoc), UI_RUNTIME_CLASS(CChildFrame),
                              UI_RUNTIME_CLASS(CSeriesView)});
    // The image panes: the slice image with the window/level tools; the views' commands.
    InstallPanes();
    InstallMeasurementViews();
    SetViewCommandRegistrar(&RegisterAppViewCommands);
    InstallAppViewsShell([this] {
      // Asks for the current list at each call, as studies are opened later. The captured object
      // must outlive the shell, so ExitInstance removes the shell again.
      return m_studyServices ? m_studyServices->Studies() : std::vector<CStudyEnvelope*>{};
    });
    // Key strokes of the views run the actions of the key table.
    InstallAppKeyServices();
    InstallAppPanesServices([this] {
      return m_studyServices ? m_studyServices->Studies() : std::vector<CStudyEnvelope*>{};
    });
    // An empty request base skips only the priors step; the start-up request below is still tried.
    if (m_settings.loadCtrl.m_sRequestBase.empty()) {
      DebugTrace(L"CResStore::s_load_ctrl.m_sRequestBase is empty!");
    } else if (!InitInstance_AccPriors()) {
      return false;
    }
    DebugTrace(L"Enter CZor2App::InitInstance until begin startup request logic: %d ms\n",
               static_cast<int>(plat::TickCount() - startTick));
    std::wstring error;
    // False has three readings: with an error text the request failed; without one either the
    // viewer is shutting down or nothing was sent. Only in the last case is the session opened by
    // a login of its own.
    if (!InitInstance_StartupRequest(error)) {
      if (!error.empty()) {
        ShowStartupError(3660, error);
        m_exitCode = 1;
        return false;
      }
      if (IsAppShuttingDown()) return false;
      // No request was sent: log in through the session information.
      std::wstring sessionError;
      if (!LoadSessionInfo(m_settings.loadCtrl, m_settings.webSecurity, sessionError)) {
        DebugTrace(L"Session information: %s\n", sessionError.c_str());
        ShowStartupError(3661, L"");
        m_exitCode = 1;
        return false;
      }
    }
    // The template list is a request of the session the start-up reply or the login opened.
    CAnnotationTemplateManager::AsyncRefresh();
    StartPreferencesLoad();
  }

  m_requestedStudies = m_settings.fields.m_studyArgs;
  if (m_startupRequests) {
    // The first study that loaded becomes the primary one in glass slot 0. Others go to the next
    // free slot, but only in compare mode. If the second of three failed, the third takes slot 1,
    // since failed records use up no slot.
    bool first = true;
    for (const SStartupRequestRecord& record : m_startupRequests->Records()) {
      if (record.failed) continue;
      auto loaded = m_studyLists.AddLoaded({record.study, record.reply});
      if (first && loaded) {
        m_studyLists.SetPrimary(loaded);
        m_studyLists.SetGlassSlot(0, loaded);
        first = false;
      } else if (loaded && m_settings.app.s_bCompareMode) {
        m_studyLists.SetGlassSlot(m_studyLists.GlassSlotCount(), loaded);
      }
    }
  }

  if (!CreateMainFrameAtStage()) return false;

  // No document will open, so the parent hears at once that the viewer is ready. The later call
  // from the idle pass then does nothing.
  if (m_settings.app.s_bBlankViewer) {
    NotifyParentReady();
    return true;
  }
  const bool finished = FinishInitInstance();
  // The first-use VOI LUT question, once the start-up has finished (never unattended).
  if (finished && g_nSuppressErrorBoxes == 0 && IsVoiLutQuestionDue())
    plat::PostThreadMessage(m_nMainThreadId, VoiLutQuestionMessage(), 0, 0);
  return finished;
}

bool CZor2App::InitInstance_AccPriors() {
  DebugTrace(L"InitInstance_AccPriors Entered.\n");
  // Without study arguments the stage is not entered at all.
  if (m_settings.fields.m_studyArgs.empty()) return true;
  CStageGuard guard(ZOR_STAGE_GET_PRIORS);
  if (!guard.WaitForStage()) {
    guard.SetResult(true, L"");
    return false;
  }
  std::wstring checkArchive;
  // The environment overrides the value from the command line.
  if (plat::GetEnv(L"ZOR_CHECK_ARCHIVE_STATUS", checkArchive))
    m_settings.app.s_nCheckArchive = IntegerValue(checkArchive);
  auto& app = m_settings.app;
  if (app.s_bZavazuionArgs || app.s_bMultipleZavazuionArgs || app.s_bUidArgs || app.s_bMultipleUidArgs ||
      app.s_bRequestPriors || app.s_nCheckArchive == 1) {
    // The server's priors query is not built yet: the identifiers go on as they are.
    DebugTrace(L"InitInstance_AccPriors: identifiers passed unresolved\n");
  }
  DebugTrace(L"InitInstance_AccPriors Exited.\n");
  app.s_bZavazuionArgs = app.s_bMultipleZavazuionArgs = app.s_bUidArgs = app.s_bMultipleUidArgs = false;
  app.s_bRequestPriors = false;
  guard.SetResult(true, L"");
  return true;
}

// Requests all study arguments together and judges the result by the first record, the primary
// study. Failures of the others are only counted in the trace. The error text stays empty when
// nothing was sent or the viewer is shutting down, and the caller relies on that difference.
bool CZor2App::InitInstance_StartupRequest(std::wstring& error) {
  CStageGuard guard(ZOR_STAGE_GET_STUDY_FILE);
  if (!guard.WaitForStage()) {
    guard.SetResult(false, L"");
    return false;
  }
  const auto& app = m_settings.app;
  // These modes, and a run without study arguments, send nothing; the stage is closed as not done
  // and the caller logs in instead.
  if (!IsWebLoadMode() || app.s_bReferringMode || app.s_bScanMode || app.s_bCdImportMode ||
      m_settings.fields.m_studyArgs.empty()) {
    guard.SetResult(false, L"");
    return false;
  }
  const std::vector<std::wstring>& studies = m_settings.fields.m_studyArgs;
  DebugTrace(L"Requesting %d studies\n", static_cast<int>(studies.size()));
  // Kept as a member, because OpenDocuments later waits for the rest of the replies and the
  // shut-down waits for the threads.
  m_startupRequests = std::make_unique<CStartupRequests>(
      [](bool primary) { return CreateStartupRequestListener(primary, false); });
  if (!m_startupRequests->Execute(studies, CopyLoadCtrl(), m_settings.webSecurity, &m_exitEvent)) {
    error = L"The start-up request could not be started";
    guard.SetResult(false, L"");
    return false;
  }
  // One copy of the records, so that the log, the count and the verdict below all rest on the same
  // state.
  const std::vector<SStartupRequestRecord> records = m_startupRequests->Records();
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    std::wstring ids;
    for (const auto& record : records) ids += record.study + L" ";
    logger->LogEvent(L"Thread", 8, L"Study Essentials Ready (ms)", 0);
    logger->LogText(L"Thread", 3, L"Study NCD", ids.c_str());
    logger->Release();
  }
  int succeeded = 0;
  for (const auto& record : records)
    if (!record.failed) ++succeeded;
  bool result = true;
  // Tested before the records: requests cut short by the exit event would otherwise be taken for
  // failures and bring up an error box.
  if (IsAppShuttingDown()) {
    guard.SetResult(false, L"");
    result = false;
  } else if (records.empty() || records.front().failed) {
    error = records.empty() ? std::wstring(L"No start-up request") : records.front().errorText;
    guard.SetResult(false, L"");
    result = false;
  } else {
    guard.SetResult(true, L"");
  }
  DebugTrace(L"%d out of %d succeeded\n", succeeded, static_cast<int>(records.size()));
  guard.Report();
  return result;
}

// Despite the name, the caller gets the finished result: the records are read as soon as Execute
// returns. A study already loaded is returned without a new request. Null stands for an empty id,
// a shut-down or a failed request. With addToLoaded false the study stays out of the shared list
// and lives only as long as the caller holds it.
std::shared_ptr<SLoadedStudy> CZor2App::LoadStudyAsync(const std::wstring& id,
                                                       const SLoadCtrlRecord& loadCtrl,
                                                       bool addToLoaded) {
  if (id.empty() || IsAppShuttingDown()) return nullptr;
  if (auto loaded = m_studyLists.FindLoaded(id)) return loaded;
  CStartupRequests request;
  if (!request.Execute({id}, loadCtrl, m_settings.webSecurity, &m_exitEvent)) return nullptr;
  const std::vector<SStartupRequestRecord> records = request.Records();
  if (records.empty() || records.front().failed) {
    DebugTrace(L"CZor2App::LoadStudyAsync(%s) failed: %s\n", id.c_str(),
               records.empty() ? L"" : records.front().errorText.c_str());
    return nullptr;
  }
  SLoadedStudy study{id, records.front().reply};
  return addToLoaded ? m_studyLists.AddLoaded(study) : std::make_shared<SLoadedStudy>(study);
}

bool CZor2App::CreateMainFrameAtStage() {
  CStageGuard guard(ZOR_STAGE_CREATE_MAINFRAME);
  if (!guard.WaitForStage()) {
    guard.SetResult(false, L"");
    return false;
  }
  const bool created = CreateMainFrame();
  guard.SetResult(created, created ? L"" : L"The main frame could not be created");
  guard.Report();
  return created;
}

bool CZor2App::CreateMainFrame() {
  // A frame that already exists counts as success, so a repeated call makes no second one.
  if (::GetMainFrame()) return true;
  EnsureApplicationFrameServices();
  if (!CMultimonitorSupport::Instance().EnumerateMonitors()) return false;
  auto* frame = new CMainFrame;
  if (!frame->LoadFrame(CMainFrame::kFrameResource)) return false;  // a failed load deletes it
  // Set only after a successful load, so the member does not point to a frame that was deleted.
  m_pMainWnd = frame;
  // An unfocused or minimised start leaves the frame unshown here; the parent can bring it up
  // later with request 1068.
  if (!m_settings.app.s_bUnfocused && !m_settings.app.s_bStartMinimized)
    frame->ShowWindow(ui::win::SW_SHOW);
  return true;
}

bool CZor2App::FinishInitInstance() {
  if (IsAppShuttingDown()) return false;
  // Handles messages that gathered during the requests before documents open. One of them may
  // start the shut-down, in which case nothing is opened.
  if (IsWebLoadMode() && DXUTIL_PumpMessages(false)) return false;
  if (m_pMainWnd && !m_settings.app.s_bUnfocused) m_pMainWnd->UpdateWindow();
  {
    CStageGuard guard(ZOR_STAGE_APPLY_HP);
    if (!guard.WaitForStage()) return false;
    const bool opened = OpenDocuments();
    // Opening no document is not an error: a run without studies passes this stage as well.
    guard.SetResult(true, L"");
    // Without windows there are no visible images to wait for.
    if (!opened) {
      // Reported before the next stage, so that a listener sees the stages in order.
      guard.Report();
      ReportLoadVisible();
      return !IsAppShuttingDown();
    }
  }
  // LOAD_VISIBLE is reported by the idle pass once the shown images are painted.
  m_bLoadVisiblePending = true;
  return !IsAppShuttingDown();
}

bool CZor2App::OpenDocuments() {
  if (!m_studyServices || !m_startupRequests || !m_pMainWnd) return false;
  // The image sections of the primary reply arrive after its essentials.
  m_startupRequests->WaitForReplies(CStartupRequests::kWaitMs, &m_exitEvent);
  // Read again after the wait, because the primary study's envelope may have been filled in only
  // by then.
  const std::vector<SStartupRequestRecord> records = m_startupRequests->Records();
  if (records.empty() || !records.front().envelope || IsAppShuttingDown()) return false;
  CStudyEnvelope* study = records.front().envelope;
  const std::vector<CSequence*> series = CAppStudyServices::DisplayableSeries(study);
  if (series.empty()) return false;
  // Made on first use and not deleted here, so the template lasts as long as the documents made
  // from it.
  static CZorDocTemplate* const templ = new CZorDocTemplate;
  auto* frame = dynamic_cast<ui::FrameWnd*>(m_pMainWnd);
  ui::Document* doc = templ->OpenStudyDocument(series.front(), true, frame);
  if (!doc) return false;
  // One series window: the frame's own maximise over the workspace of its monitor.
  if (auto* child = dynamic_cast<ui::MdiChildWnd*>(frame ? frame->GetActiveFrame() : nullptr))
    child->SendMessage(ui::win::WM_SYSCOMMAND, ui::win::SC_MAXIMIZE, 0);
  // The loaded study is held checked out while it is read.
  if (CMainFrame* main = ::GetMainFrame()) main->CheckOutStudy(ReadingStudyOf(study));
  return true;
}

// False while an image in a visible tile is neither painted nor marked with an error; a broken
// image thus cannot hold the stage back for good. If no image is found yet the result is also
// false, so the stage waits for the first one. Without study services there is nothing to wait
// for.
bool CZor2App::AreVisibleImagesDisplayed() {
  if (!m_studyServices) return true;
  bool any = false;
  for (CStudyEnvelope* study : m_studyServices->Studies()) {
    CEnvelopeViewStudy* view = m_studyServices->ViewOf(study);
    if (!view) continue;
    for (IViewSeries* s : view->GetSeries()) {
      CZor2Doc* doc = static_cast<CEnvelopeViewSeries*>(s)->GetDocument();
      if (!doc) continue;
      for (int tile = 0; tile < doc->GetImagesPerPage(); ++tile) {
        auto* image = dynamic_cast<CEnvelopeViewImage*>(doc->GetImageInTile(tile));
        if (!image) continue;
        any = true;
        if (!image->IsDisplayed() && image->GetErrorText().empty()) return false;
      }
    }
  }
  return any;
}

void CZor2App::ReportLoadVisible() {
  // Cleared even if the stage was reported before: the idle pass moves on to LOAD_ALL only when
  // this flag is down.
  m_bLoadVisiblePending = false;
  if (m_bLoadVisibleReported) return;
  m_bLoadVisibleReported = true;
  CStageGuard guard(ZOR_STAGE_LOAD_VISIBLE);
  guard.SetResult(true, L"");
  guard.Report();
  DebugTrace(L"LOAD_VISIBLE reached at %d ms\n", static_cast<int>(plat::TickCount() - m_startTick));
  // The screenshot is told only now, after the visible images are on the screen and the stage is
  // reported.
  if (m_screenshot) m_screenshot->Reached();
}

void CZor2App::ShowStartupError(unsigned int stringId, const std::wstring& insert) {
  // The comma keeps the order: the resources must be there before the string is looked up.
  std::wstring text = (EnsureAppResources(), CTransEngine::GetInstance()->LoadString(stringId));
  // Built-in texts stand in when the string table has no entry.
  if (text.empty()) text = stringId == 3660 ? L"Error: %s" : L"Cannot load session info";
  // Only text 3660 has a place for the insert; for other ids the insert is ignored.
  const std::wstring message = stringId == 3660 ? plat::Format(text.c_str(), insert.c_str()) : text;
  if (g_nSuppressErrorBoxes > 0) {
    DebugTrace(L"SKIPPED ERROR: %s\n", message.c_str());
    return;
  }
  TransMessageBox(message.c_str(), L"ZOR", kMbIconExclamation, 1);
}

void CZor2App::ShowStartupErrors() {
  const bool ok = m_deferred.ShowStartupErrors([](const std::wstring& text) {
    EnsureAppResources();
    std::wstring caption = CTransEngine::GetInstance()->LoadString(22067);
    if (caption.empty()) caption = L"Error";
    TransMessageBox(text.c_str(), caption.c_str(), 0, 1);
  });
  // ExitApplication does not return, so a false result ends the process here.
  if (!ok) ExitApplication(-1);
}

// ---- main loop

ui::win::BOOL CZor2App::OnIdle(ui::win::LONG count) {
  try {
    // The first pass does the framework's work only; the stage reports begin with the second.
    if (m_bFirstIdle) {
      m_bFirstIdle = false;
      return ui::App::OnIdle(count);
    }
    // A parent that started the viewer minimised hears the loading speed (bytes per second).
    if (m_settings.app.s_bStartMinimized) {
      // Bytes divided by the seconds between the two time stamps, rounded to the nearest whole
      // number. With 1000000 ticks a second, 3000000 ticks are 3 s, and 6000002 bytes give
      // 2000001. Until the end stamp lies after the start stamp, nothing is posted.
      const SLoadStatistics& statistics = GetProcessStatistics();
      const double seconds = static_cast<double>(statistics.GetTime(LT_LOADING_END) - statistics.GetTime(LT_LOADING_START)) /
                             static_cast<double>(plat::PerfFrequency());
      if (seconds > 0) {
        const double rate = static_cast<double>(statistics.GetCounter(LC_BYTES_LOADED)) / seconds;
        PostToApplicationThread(1043, static_cast<std::uintptr_t>(rate + 0.5));
      }
    }
    if (m_bLoadVisiblePending && !IsAppShuttingDown() && AreVisibleImagesDisplayed())
      ReportLoadVisible();
    // Stays closed while LOAD_VISIBLE is pending and runs once, so LOAD_ALL cannot overtake it.
    // The parent is told that the viewer is ready from here.
    if (!m_bLoadAllReported && !m_bLoadVisiblePending && !IsAppShuttingDown()) {
      // Asked, not waited for: waiting would block the message loop. A stage not yet allowed is
      // asked about again on a later pass.
      if (CStageGuard::IsStageAllowed(ZOR_STAGE_LOAD_ALL)) {
        m_bLoadAllReported = true;
        CStageGuard guard(ZOR_STAGE_LOAD_ALL);
        guard.SetResult(true, L"");
        guard.Report();
        NotifyParentReady();
        if (m_settings.app.s_bLoadQuit || plat::EnvSwitch(L"ZOR_LOAD_AND_QUIT")) {
          // Closing the window takes the normal way out through the frame; the quit message is for
          // runs without one.
          if (m_pMainWnd) m_pMainWnd->PostMessage(ui::win::WM_CLOSE);
          else plat::PostThreadMessage(m_nMainThreadId, plat::WM_QUIT, 0, 0);
        }
      }
    }
    return ui::App::OnIdle(count);
  } catch (const std::exception& e) {
    DebugTrace(L"Description = %s\n", AnsiToWide(e.what()).c_str());
  } catch (...) {
    DebugTrace(L"%s std::string Exception caught in %s", L"Unknown", L"CZor2App::OnIdle");
  }
  // Reached only after an exception, which must not escape into the message loop. FALSE asks for
  // no more idle work for now.
  return ui::win::FALSE;
}

ui::win::BOOL CZor2App::PreTranslateMessage(ui::win::MSG* msg) {
  // Thread messages carry no window and so reach no window procedure; they have to be picked up
  // here. TRUE marks them as done.
  if (msg && !msg->hwnd && m_screenshot && msg->message == CStageScreenshot::Message()) {
    m_screenshot->Capture([this] {
      if (m_pMainWnd) m_pMainWnd->PostMessage(ui::win::WM_CLOSE);
      else plat::PostThreadMessage(m_nMainThreadId, plat::WM_QUIT, 0, 0);
    });
    return ui::win::TRUE;
  }
  if (msg && !msg->hwnd && msg->message == VoiLutQuestionMessage()) {
    // A question still queued when the shut-down begins is dropped.
    if (!IsAppShuttingDown()) AskVoiLutQuestion(m_pMainWnd);
    return ui::win::TRUE;
  }
  if (msg && !msg->hwnd && msg->message == kParentMessage) {
    OnParentRequest(static_cast<std::uintptr_t>(msg->wParam), static_cast<std::intptr_t>(msg->lParam));
    return ui::win::TRUE;
  }
  return ui::App::PreTranslateMessage(msg);
}

ui::win::BOOL CZor2App::OnCmdMsg(ui::win::UINT id, int code, void* extra, ui::CmdHandlerInfo* info) {
  // The preference dialogs of the main frame's menu (the image views answer 33412 themselves).
  if ((id == kUserPreferencesCommand || id == kShpPreferencesCommand) &&
      code == static_cast<int>(ui::win::CN_COMMAND) && !extra) {
    // With info given, the framework only asks whether a handler exists: the command is claimed
    // but must not run.
    if (!info) {
      // The dialog belongs to the active window if there is one, otherwise to the main frame.
      ui::Window* parent = ui::Window::FromHandle(ui::GetActiveWindow());
      RunPreferencesCommand(id, parent ? parent : m_pMainWnd);
    }
    return ui::win::TRUE;
  }
  return ui::App::OnCmdMsg(id, code, extra, info);
}

// Carries out one request of the parent application, on the main thread. 1 means it was handled, 0
// that it was refused or unknown.
int CZor2App::OnParentRequest(std::uintptr_t wParam, std::intptr_t lParam) {
  // Done requests while a modal window is open are refused.
  if ((wParam == 1065 || wParam == 1066) && m_pMainWnd && !m_pMainWnd->IsWindowEnabled()) {
    // The refusal goes out directly and leaves the exit flag alone, so the real exit report can
    // still follow.
    PostToParent(kParentExit, 2);
    return 0;
  }
  switch (wParam) {
    case kParentHandshake:
      // Later posts to the parent go to this thread. A zero id detaches the parent: it gets no
      // answer, and the post methods return false from then on.
      m_settings.fields.m_nParentThreadId = static_cast<unsigned long>(lParam);
      if (lParam != 0) PostToParent(kParentHandshake, static_cast<std::intptr_t>(m_nMainThreadId));
      return 1;
    case 1068:
      if (m_pMainWnd) {
        const ui::Hwnd frame = m_pMainWnd->GetSafeHwnd();
        const ui::win::UINT keep = ui::win::SWP_NOMOVE | ui::win::SWP_NOSIZE;
        m_pMainWnd->ShowWindow(ui::win::SW_RESTORE);
        // Going topmost and back lifts the frame above other windows without pinning it there; the
        // flags keep its place and size.
        ui::SetWindowPos(frame, ui::win::HWND_TOPMOST, 0, 0, 0, 0, keep);
        ui::PostMessage(frame, ui::win::WM_MOUSEACTIVATE, 0, 1);
        ui::SetWindowPos(frame, ui::win::HWND_NOTOPMOST, 0, 0, 0, 0, keep);
      }
      return 1;
    case 1065:  // Done with the actions of the mask
      if (CMainFrame* frame = ::GetMainFrame()) frame->OnDoneWithFlags(static_cast<unsigned int>(lParam));
      return 1;
    case 1066:  // Done as configured
      if (CMainFrame* frame = ::GetMainFrame()) frame->OnStudyDone();
      return 1;
    case 1071:
      m_studyLists.SwapGlassStudies();
      return 1;
    case 1077:
      if (m_pMainWnd) m_pMainWnd->ShowWindow(ui::win::SW_MINIMIZE);
      return 1;
    default:
      return 0;
  }
}

// ---- parent application

bool CZor2App::PostToParent(std::uintptr_t wParam, std::intptr_t lParam) {
  const unsigned long thread = m_settings.fields.m_nParentThreadId;
  if (!thread) return false;
  const unsigned long process = m_settings.fields.m_nParentProcessId;
  // No process id, or the viewer's own, means that a plain thread post will do. Another process is
  // reached through the inter-process call, whose error code is turned into true or false.
  if (process && process != plat::ProcessId())
    return plat::PostToProcessThread(static_cast<DWORD>(process), static_cast<DWORD>(thread),
                                     kParentMessage, wParam, lParam) == ERROR_SUCCESS;
  return plat::PostThreadMessage(static_cast<DWORD>(thread), kParentMessage, wParam, lParam);
}

// Posts to the parent's thread, not to the viewer's own; the overload with one parameter does
// that. Unlike PostToParent it lets the caller choose the message, and the last parameter is fixed
// to the viewer's main thread id so that the parent knows the sender.
bool CZor2App::PostToApplicationThread(unsigned int message, std::uintptr_t wParam) {
  const unsigned long thread = m_settings.fields.m_nParentThreadId;
  if (!thread) return false;
  const std::intptr_t lParam = static_cast<std::intptr_t>(m_nMainThreadId);
  const unsigned long process = m_settings.fields.m_nParentProcessId;
  if (process && process != plat::ProcessId())
    return plat::PostToProcessThread(static_cast<DWORD>(process), static_cast<DWORD>(thread), message, wParam,
                                     lParam) == ERROR_SUCCESS;
  return plat::PostThreadMessage(static_cast<DWORD>(thread), message, wParam, lParam);
}

// An empty id asks for the next slot to fill. With {A, B} on the glass, B gives 1, an empty id
// gives 2 and C gives -1.
int CZor2App::FindStudySlot(const std::wstring& id) {
  const std::vector<std::wstring> slots = m_studyLists.GlassIds();
  if (id.empty()) return static_cast<int>(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] == id) return static_cast<int>(i);
  return -1;
}

// Wakes the viewer's own main loop, whether or not there is a parent.
void CZor2App::PostToApplicationThread(unsigned int message) {
  plat::PostThreadMessage(static_cast<DWORD>(m_nMainThreadId), message, 0, 0);
}

void CZor2App::NotifyParentReady() {
  // The test for a parent comes first, so without one the flag stays clear. Once it is set,
  // further calls return here.
  if (!m_settings.fields.m_nParentThreadId || m_bParentNotified.exchange(true)) return;
  PostToParent(kParentReady, static_cast<std::intptr_t>(m_nMainThreadId));
}

// Exactly one exit message: 1079 with the viewer error before the parent was told that the
// viewer is ready, 0x800429 afterwards.
void CZor2App::ReportExitToParent() {
  // ExitApplication and ExitInstance both come here; the exchange lets only the first of them
  // send.
  if (!m_settings.fields.m_nParentThreadId || m_bExitReported.exchange(true)) return;
  if (!m_bParentNotified)
    PostToParent(kParentExit, m_exitCode);
  else
    PostToApplicationThread(kParentMessage, kParentExitAfterReady);
}

// ---- shut-down

bool CZor2App::IsAppShuttingDown() { return m_exitEvent.Wait(0) == WAIT_OBJECT_0; }

// Ends the process and does not return. It may be called from any thread, but closes the window
// itself only on the main thread; waiting there for the main loop to finish would block for the
// whole time limit.
void CZor2App::ExitApplication(int exitCode) {
  DebugTrace(L"CZor2App::ExitApplication\n");
  m_exitCode = exitCode;
  // The exit code must be set before this call, because the report may carry it.
  ReportExitToParent();
  m_exitEvent.Set();
  if (plat::CurrentThreadId() == m_nMainThreadId) {
    if (m_pMainWnd && ui::IsWindow(m_pMainWnd->GetSafeHwnd())) m_pMainWnd->DestroyWindow();
  } else {
    // The main thread closes the frame and ends its loop; the process ends once it has shut
    // down, or after 5000 ms.
    if (m_pMainWnd) m_pMainWnd->PostMessage(ui::win::WM_CLOSE);
    plat::PostThreadMessage(m_nMainThreadId, plat::WM_QUIT, static_cast<plat::WParam>(exitCode), 0);
    m_instanceEnded.Wait(5000);
  }
  // _Exit skips the usual clean-up, so buffered C output has to be written out first.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// Ends the run in the normal way through the main loop and ExitInstance, with the exit code left
// as it is. The event is set first, so that code waiting on it lets go while the window closes.
void CZor2App::EventStageNone() {
  DebugTrace(L"CZor2App::EventStageNone\n");
  m_exitEvent.Set();
  if (m_pMainWnd) m_pMainWnd->PostMessage(ui::win::WM_CLOSE);
  else plat::PostThreadMessage(m_nMainThreadId, plat::WM_QUIT, 0, 0);
}

// Takes the viewer down in an order that counts: signal the end, wait for the threads, then drop
// the studies, the caches and the services they used. Moving a study or service step ahead of the
// waits would pull objects from under running threads.
int CZor2App::ExitInstance() {
  m_screenshot.reset();
  // The loop has ended, so later code must not reach for the frame through this pointer.
  m_pMainWnd = nullptr;
  DebugTrace(L"CZor2App::ExitInstance()\n");
  // Looks for an existing manager without creating one just for the exit.
  if (CZorStateManager::Instance(false)) {
    CStageGuard none(ZOR_STAGE_NONE);
    none.SetResult(true, L"");
  }
  ReportExitToParent();
  // A normal close gets here without the event set; the threads waited for below depend on it to
  // stop early.
  m_exitEvent.Set();
  Config::Save();
  if (m_startupRequests && m_startupRequests->Running() > 0) {
    CTslConsole::SetTextColor(L"c0");
    DebugTrace(L"Waiting for %d startup thread(s) to complete...\n", m_startupRequests->Running());
    if (!m_startupRequests->WaitForThreads(kStartupThreadsFirstWait)) {
      DebugTrace(L"Waiting AGAIN for %d startup thread(s) to complete...\n",
                 m_startupRequests->Running());
      if (m_startupRequests->WaitForThreads(kStartupThreadsSecondWait))
        DebugTrace(L"Startup request thread finally exited\n");
    }
    DebugTrace(L"Startup thread completed\n");
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  }
  // Raised for the rest of the process and not lowered again, so that late errors no longer open
  // boxes.
  ++g_nSuppressErrorBoxes;
  StopCollectivePaletteThread();
  // The worker threads are closed before the studies go, since their jobs may still use study
  // data.
  GetDefaultThreadManager().Close(300000);
  m_studyLists.Clear();
  if (m_studyServices) {
    // Detached before closing, so that a late reply finds no services to open a study in.
    SetStartupReplyServices(nullptr);
    m_studyServices->CloseAll();
    // The caches' threads end before the process's static data goes.
    CCacheFactory::DeleteInstance();
  }
  CTslConsole::SetTextColor(L"e0");
  DebugTrace(L"Study objects deleted\n");
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  // A manager that was there before this object is left to its owner.
  if (m_ownsStateManager) CZorStateManager::ReleaseInstance();
  // The panes and views services call back into this object, so they have to go before it is
  // destroyed.
  RemoveAppKeyServices();
  RemoveAppPanesServices();
  RemoveAppViewsShell();
  plat::ClosePostEndpoint();
  const int frameworkResult = ui::App::ExitInstance();
  // Set last: it releases an ExitApplication call waiting on another thread, which then ends the
  // process at once.
  m_instanceEnded.Set();
  // The viewer's own code wins if it is not zero; otherwise the framework's result is returned.
  return m_exitCode != 0 ? m_exitCode : frameworkResult;
}

void CZor2App::OnMainFrameClosing() { SavePreferencesAtClose(); }

// The leading colons pick the global function; without them the method would call itself.
void CZor2App::UndoCheckOut() { ::UndoCheckOut(); }

CDefaultDoneButton& CZor2App::GetDoneButton() { return Config::GetApplication().GetDefaultDoneButton(); }

// The overload with two parameters, so this goes to the parent application.
void CZor2App::PostViewerApiDone(unsigned int wParam) { PostToApplicationThread(kParentMessage, wParam); }

void CZor2App::NotifyControllerActivation(bool active) {
  // Sent only between the ready report and the exit report, so the parent gets no activation news
  // outside that span.
  if (!m_settings.fields.m_nParentThreadId || m_bExitReported || !m_bParentNotified) return;
  // The active value is the inactive one with bit 16 set.
  PostToApplicationThread(kParentMessage, active ? 0x1042C : 0x42C);
}

bool CZor2App::ExecuteFrameKey(bool mdiClient, ui::win::UINT message, ui::win::WPARAM key,
                               ui::win::LPARAM data) {
  return ::ExecuteFrameKey(mdiClient, message, static_cast<std::uintptr_t>(key),
                           static_cast<std::intptr_t>(data));
}

void CZor2App::OnMainFrameDestroyed() {
  // The frame is gone: the loop ends.
  plat::PostThreadMessage(m_nMainThreadId, plat::WM_QUIT, 0, 0);
}

// ---- lists and modes

bool CZor2App::IsWebLoadMode() { return IsWebLoadKind(CopyLoadCtrl().m_nKind); }

// Lists what the command line asked for, failed requests included; the loaded list holds only what
// arrived.
std::vector<std::wstring> CZor2App::GetRequestedStudies() { return m_requestedStudies; }
std::vector<std::wstring> CZor2App::GetLoadedStudies() { return m_studyLists.LoadedIds(); }
std::vector<std::wstring> CZor2App::GetGlassStudies() { return m_studyLists.GlassIds(); }

std::wstring CZor2App::GetCurrentUserName() {
  const std::wstring& login = m_settings.loadCtrl.m_sLogin;
  const std::size_t colon = login.find(L':');
  // Takes the part before the first colon: "user1:abc" gives "user1", and a login without a colon
  // is used whole. If that part is empty, the platform's user name is used.
  const std::wstring user = login.substr(0, colon);
  return user.empty() ? plat::UserName() : user;
}

plat::HKEY CZor2App::GetUserSettingsKey() {
  // Opened on first use and kept for later calls. The destructor closes it, so callers must not.
  if (!m_userKey)
    plat::reg::CreateKey(plat::HKEY_CURRENT_USER, L"Software\\Zor\\Vardex\\Settings", &m_userKey);
  return m_userKey;
}

plat::HKEY CZor2App::GetMachineSettingsKey() {
  if (!m_machineKey)
    plat::reg::CreateKey(plat::HKEY_LOCAL_MACHINE, L"Software\\Zor\\Vardex\\Settings", &m_machineKey);
  return m_machineKey;
}

std::wstring CZor2App::GetExcludeMonitorOption() { return m_settings.fields.m_sExcludeMonitor; }
// Stricter than the test in OnIdle, where the quit option alone is enough to end the run.
bool CZor2App::IsLoadAndQuitMode() { return m_settings.app.s_bLoadQuit && m_settings.app.s_bStartMinimized; }
bool CZor2App::IsStartedUnfocused() { return m_settings.app.s_bUnfocused; }

plat::ui::Hwnd CZor2App::GetMainFrame() {
  // The colons are needed because this method hides the global function of the same name.
  CMainFrame* frame = ::GetMainFrame();
  return frame ? frame->GetSafeHwnd() : nullptr;
}

bool CZor2App::Acc2NCDPriors(SGetPriorsParams& params) {
  // Zavazuion numbers and UIDs are resolved by the priors query of the server, not built yet:
  // identifiers pass as they are.
  params.results.clear();
  for (const std::wstring& value : params.values) params.results.push_back({value, 0});
  return true;
}

// Loads further studies and adds them to the loaded list, leaving out those that failed. Results
// are appended to the caller's vector, so it should be empty on entry if the return value is to
// speak for this call alone.
bool CZor2App::ExecuteStartupRequest(const std::vector<std::wstring>& ids,
                                     std::vector<std::pair<std::wstring, CStudyEnvelope*>>& loaded) {
  CStartupRequests requests;
  if (!requests.Execute(ids, CopyLoadCtrl(), m_settings.webSecurity, &m_exitEvent)) return false;
  for (const SStartupRequestRecord& record : requests.Records())
    if (!record.failed) {
      m_studyLists.AddLoaded({record.study, record.reply});
      // Only the id is filled in; callers must expect a null envelope.
      loaded.emplace_back(record.study, nullptr);
    }
  return !loaded.empty();
}

// Only the ids are kept between calls: SetComparison ignores its study pointers, and the list
// handed back here is emptied.
void CZor2App::GetComparison(std::vector<CStudyEnvelope*>& studies, std::vector<std::wstring>& ids) {
  studies.clear();
  ids = m_comparisonIds;
}

void CZor2App::SetComparison(const std::vector<CStudyEnvelope*>&, const std::vector<std::wstring>& ids) {
  m_comparisonIds = ids;
}

void CZor2App::SetComparisonIds(const std::vector<std::wstring>& ids) { m_comparisonIds = ids; }
