/*
 * Runs the viewer's main MDI window: its creation across the monitors, its mailbox of posted
 * messages, its layout locking, its close sequence and the commands that mark studies. Private
 * messages are worked off in HandleFrameMessage and registered ones in HandleRegistered, which
 * also see to the records they carry. Application decisions are left to the shell, which is
 * fetched anew at each use and may be null. Closing ties together OnClose, the timers and a
 * process-wide count of layout operations, because a frame kept running hidden is closed by the
 * end of the last such operation.
 */
#include "viewer/frames/main_frame.h"

#include "platform/ui/dc.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/app_state.h"
#include "viewer/frames/frame_messages.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/state_manager.h"
#include "viewer/foundation/control_file.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using win::BOOL;
using win::LPARAM;
using win::LRESULT;
using win::WPARAM;

namespace {

// Set at the end of the constructor, so it can be non-null before the window exists; users that
// need the window test m_hWnd too.
std::atomic<CMainFrame*> g_mainFrame{nullptr};

// A tool command of the frame's command pool: integration-aware tools, radio tools of a group,
// and plain commands, each with its cursor.
class CFrameCommand : public IViewerCommand {
 public:
  enum Kind { kIntegrationTool, kRadioTool, kPlain };
  CFrameCommand(unsigned int id, Kind kind, int cursor) : m_id(id), m_kind(kind), m_cursor(cursor) {}
  unsigned int GetId() const override { return m_id; }
  // Flips only this command's own state; the other commands of its radio group are not touched
  // here.
  void Execute() override { m_bActive = !m_bActive; }
  bool m_bActive = false;

 private:
  unsigned int m_id;
  Kind m_kind;
  int m_cursor;
};

struct SCommandDef {
  unsigned int id;
  CFrameCommand::Kind kind;
  int cursor;
  // RegisterCommands turns this into membership: 1 adds the id to m_radioGroup1, 2 to
  // m_radioGroup2, and 0 leaves the command out of both.
  int group;  // 0 none, 1 the first radio group, 2 the cell tools
};

// The drawing and tool commands in registration order.
const SCommandDef kCommands[] = {
    {32872, CFrameCommand::kIntegrationTool, 0, 1},  // Free Text
    {32875, CFrameCommand::kIntegrationTool, 0, 1},  // Arrow
    {32874, CFrameCommand::kIntegrationTool, 0, 1},  // Rectangle
    {32873, CFrameCommand::kIntegrationTool, 0, 1},  // Ellipse
    {32876, CFrameCommand::kIntegrationTool, 0, 1},  // Centered ellipse
    {33720, CFrameCommand::kRadioTool, 0, 1},        // Free Text
    {32900, CFrameCommand::kPlain, 0, 0},            // print-page cross reference, switched on
    {32773, CFrameCommand::kIntegrationTool, 0, 1},  // Point to Point Measure
    {33322, CFrameCommand::kIntegrationTool, 0, 1},  // Freehand ROI
    {32778, CFrameCommand::kIntegrationTool, 0, 1},  // Rectangular Region
    {32780, CFrameCommand::kIntegrationTool, 0, 1},  // Elliptical Region
    {33379, CFrameCommand::kIntegrationTool, 0, 1},  // Central Elliptical Region
    {33333, CFrameCommand::kRadioTool, 0, 1},        // GSD
    {33332, CFrameCommand::kRadioTool, 0, 1},        // CRL
    {33324, CFrameCommand::kRadioTool, 0, 1},        // BPD
    {33325, CFrameCommand::kRadioTool, 0, 1},        // HC
    {33326, CFrameCommand::kRadioTool, 0, 1},        // AC
    {33327, CFrameCommand::kRadioTool, 0, 1},        // FEMUR
    {33328, CFrameCommand::kRadioTool, 0, 1},
    {32958, CFrameCommand::kIntegrationTool, 0, 1},  // Point Measurements
    {32988, CFrameCommand::kIntegrationTool, 0, 1},  // Angle measurement
    {828, CFrameCommand::kRadioTool, 0, 1},          // CTR measurement
    {32790, CFrameCommand::kIntegrationTool, 166, 1},  // Page/Scroll
    {32776, CFrameCommand::kIntegrationTool, 144, 1},  // W/L
    {32770, CFrameCommand::kRadioTool, 144, 1},
    {33013, CFrameCommand::kIntegrationTool, 141, 1},  // Pan
    {32899, CFrameCommand::kRadioTool, 0, 1},          // Select
    {33243, CFrameCommand::kRadioTool, 0, 1},          // Shape
    {33197, CFrameCommand::kRadioTool, 0, 1},          // New spine cut
    {33205, CFrameCommand::kRadioTool, 0, 1},          // Edit curve
    {33733, CFrameCommand::kRadioTool, 0, 1},
    {33734, CFrameCommand::kRadioTool, 0, 1},
    {32840, CFrameCommand::kPlain, 0, 0},  // Cross Reference
    {32787, CFrameCommand::kPlain, 0, 0},  // Image Overlays
    {33060, CFrameCommand::kPlain, 0, 0},  // Calibrate
    {33068, CFrameCommand::kPlain, 0, 0},  // Calibrate Monitor
    {577, CFrameCommand::kRadioTool, 0, 1},  // SUV
    {33362, CFrameCommand::kRadioTool, 0, 2},  // Draw cells
    {33363, CFrameCommand::kRadioTool, 0, 2},  // Erase cells
    {33383, CFrameCommand::kRadioTool, 0, 2},  // Edit cells
};

// The shell may register late and leave early, so callers fetch it again for each operation and
// test it for null.
IFrameShell* Shell() {
  return GetFrameShell();
}

void TraceWaiting(unsigned int number) {
  DebugTrace(L"CMainFrame: message 0x%X is handled by a later feature; its record is freed\n",
             number);
}

// The registered messages of the table, in table order.
const SFrameMessage& RegisteredMessage(int index) {
  int count = 0;
  const SFrameMessage* all = FrameMessages(&count);
  int seen = 0;
  for (int i = 0; i < count; ++i)
    if (all[i].name && seen++ == index) return all[i];
  // An index past the last name falls back to the first row, which is a private message with a
  // null name.
  return all[0];
}

}  // namespace

CMainFrame* GetMainFrame() {
  return g_mainFrame;
}

// The map's handlers receive only the two parameters, not the message number, so the template
// argument carries the index into the handler.
template <int I>
LRESULT CMainFrame::OnRegisteredMsg(WPARAM w, LPARAM l) {
  return HandleRegistered(I, w, l);
}

UI_IMPLEMENT_DYNCREATE(CMainFrame, MdiFrameWnd)

#define ZOR_PRIVATE(n) ui::OnMessage(n, &CMainFrame::OnPrivate<n>)
#define ZOR_REGISTERED(i) \
  ui::OnRegistered(RegisteredMessage(i).name, &CMainFrame::OnRegisteredMsg<i>)

const ui::MessageMap& CMainFrame::GetThisMessageMap() {
  // Built once, on the first call. The private numbers listed here are those of the table in
  // frame_messages.cpp, and the registered indexes 0 to 9 cover its ten names. A new message needs
  // both a row there and an entry here: without the row its records are not freed, without the
  // entry it reaches no handler of this class.
  static const auto map = ui::MessageMap::Of<CMainFrame, MdiFrameWnd>({
      ui::On(win::WM_CREATE, &CMainFrame::OnCreate),
      ui::On(win::WM_DESTROY, &CMainFrame::OnDestroy),
      ui::On(win::WM_CLOSE, &CMainFrame::OnClose),
      ui::OnRegistered(L"Zor2_WM_InvalidateAllOverlays", &CMainFrame::OnInvalidateAllOverlays),
      ui::On(win::WM_SIZE, &CMainFrame::OnSize),
      ui::On(win::WM_ERASEBKGND, &CMainFrame::OnEraseBkgnd),
      ui::On(win::WM_TIMER, &CMainFrame::OnTimer),
      ui::OnMessage(win::WM_SYSCOMMAND, &CMainFrame::OnSysCommandMsg),
      ui::OnMessage(win::WM_ACTIVATEAPP, &CMainFrame::OnActivateAppMsg),
      ui::OnMessage(win::WM_NCHITTEST, &CMainFrame::OnNcHitTestMsg),
      ui::OnMessage(win::WM_WINDOWPOSCHANGING, &CMainFrame::OnWindowPosChangingMsg),
      ui::OnMessage(win::WM_ENTERMENULOOP, &CMainFrame::OnEnterMenuLoop),
      ui::OnMessage(win::WM_EXITMENULOOP, &CMainFrame::OnExitMenuLoop),
      ZOR_PRIVATE(0x552), ZOR_PRIVATE(0x553), ZOR_PRIVATE(0x55E), ZOR_PRIVATE(0x6FD),
      ZOR_PRIVATE(0x6FE), ZOR_PRIVATE(0x6FF), ZOR_PRIVATE(0x700), ZOR_PRIVATE(0x702),
      ZOR_PRIVATE(0x703), ZOR_PRIVATE(0x704), ZOR_PRIVATE(0x705), ZOR_PRIVATE(0x706),
      ZOR_PRIVATE(0x707), ZOR_PRIVATE(0x708), ZOR_PRIVATE(0x709), ZOR_PRIVATE(0x70A),
      ZOR_PRIVATE(0x70B), ZOR_PRIVATE(0x70C), ZOR_PRIVATE(0x70D), ZOR_PRIVATE(0x70E),
      ZOR_PRIVATE(0x70F), ZOR_PRIVATE(0x710), ZOR_PRIVATE(0x711), ZOR_PRIVATE(0x712),
      ZOR_PRIVATE(0x713), ZOR_PRIVATE(0x714), ZOR_PRIVATE(0x715), ZOR_PRIVATE(0x716),
      ZOR_PRIVATE(0x717), ZOR_PRIVATE(0x718), ZOR_PRIVATE(0x719), ZOR_PRIVATE(0x71A),
      ZOR_PRIVATE(0x71B), ZOR_PRIVATE(0x71C), ZOR_PRIVATE(0x71D), ZOR_PRIVATE(0x71E),
      ZOR_PRIVATE(0x71F), ZOR_PRIVATE(0x720), ZOR_PRIVATE(0x721), ZOR_PRIVATE(0x722),
      ZOR_PRIVATE(0x723), ZOR_PRIVATE(0x724), ZOR_PRIVATE(0x725), ZOR_PRIVATE(0x72B),
      ZOR_PRIVATE(0x72C), ZOR_PRIVATE(0x72D), ZOR_PRIVATE(0x72E), ZOR_PRIVATE(0x72F),
      ZOR_PRIVATE(0x730), ZOR_PRIVATE(0x731), ZOR_PRIVATE(0x732), ZOR_PRIVATE(0x733),
      ZOR_PRIVATE(0x734), ZOR_PRIVATE(0x735), ZOR_PRIVATE(0x737),
      ZOR_REGISTERED(0), ZOR_REGISTERED(1), ZOR_REGISTERED(2), ZOR_REGISTERED(3),
      ZOR_REGISTERED(4), ZOR_REGISTERED(5), ZOR_REGISTERED(6), ZOR_REGISTERED(7),
      ZOR_REGISTERED(8), ZOR_REGISTERED(9),
  });
  return map;
}

#undef ZOR_PRIVATE
#undef ZOR_REGISTERED

// ---- construction and creation

CMainFrame::CMainFrame() {
  EnsureFramesResources();
  // The reading control reaches the window only through these two callbacks: one starts the
  // keep-check-out timer at the interval it asks for, the other shows a translated text. Before
  // the window exists a timer request is dropped.
  m_pReading = std::make_unique<CReadingControl>([this](int interval) {
    if (m_hWnd) SetTimer(kKeepCheckOutTimer, static_cast<win::UINT>(interval));
  }, [this](unsigned int textId) {
    CTransEngine* engine = CTransEngine::GetInstance();
    const std::wstring text = engine->LoadString(textId);
    const std::wstring caption = engine->LoadString(52044);
    TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(), win::MB_ICONEXCLAMATION, 0);
  });
  m_pToolBarManager = std::make_unique<CMultiMonitorToolBarManager>(this);
  IFrameShell* shell = Shell();
  const bool scanning = shell && shell->IsDocumentScanningMode();
  m_hFrameMenu = ui::LoadMenu(nullptr, ui::win::MAKEINTRESOURCE(scanning ? kDocumentsMenu : kFrameResource));
  // Only a web-loaded viewer with a control level of 2 or less loses the two layout items; the
  // shell's default level of 3 keeps them. They are removed by command id, so their position in
  // the first submenu does not matter.
  if (m_hFrameMenu && shell && shell->IsWebLoadMode() && shell->LoadControlLevel() <= 2) {
    ui::win::HMENU first = ui::GetSubMenu(m_hFrameMenu, 0);
    ui::DeleteMenu(first, 32783, win::MF_BYCOMMAND);  // Save Layout
    ui::DeleteMenu(first, 32784, win::MF_BYCOMMAND);  // Layout Manager
  }
  // Published last, so that whoever gets the frame from GetMainFrame finds its reading control,
  // toolbar manager and menu already set.
  g_mainFrame = this;
}

CMainFrame::~CMainFrame() {
  // Unregistered first, so that no application state change is reported to a frame whose members
  // are being torn down.
  UnregisterAppStateListener(this);
  DebugTrace(L"CMainFrame::~CMainFrame()\n");
  m_pToolBarManager.reset();
  if (IFrameShell* shell = Shell()) shell->OnMainFrameDestroyed();
  m_pRecalcLock.reset();
  m_pToolBarLock.reset();
  if (m_hFrameMenu) ui::DestroyMenu(m_hFrameMenu);
  CMainFrame* self = this;
  // Clears the global only if it still points to this frame; a frame created in the meantime stays
  // published. The local copy is needed because a failed exchange writes the current value into
  // its first argument.
  g_mainFrame.compare_exchange_strong(self, nullptr);
}

BOOL CMainFrame::PreCreateWindow(win::CREATESTRUCT& cs) {
  if (!MdiFrameWnd::PreCreateWindow(cs)) return win::FALSE;
  cs.style |= win::WS_CLIPCHILDREN | win::WS_CLIPSIBLINGS;
  IFrameShell* shell = Shell();
  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  if (shell && shell->IsLoadAndQuitMode()) {
    // Load-and-quit mode needs no visible workspace, so the frame starts minimised with an empty
    // rectangle.
    cs.style |= win::WS_MINIMIZE;
    cs.x = cs.y = cs.cx = cs.cy = 0;
  } else {
    // The whole virtual desktop.
    ui::Rect desktop;
    // Joins the monitors' rectangles. Two screens of 1920 x 1080 side by side, the first at 0,0,
    // give x 0, y 0, width 3840 and height 1080. When the list yields nothing, the size of the
    // primary screen is used instead.
    for (const CMonitorInfo& m : support.GetEnumeratedList()) desktop = ui::Union(desktop, m.m_rect);
    if (desktop.IsEmpty()) desktop = ui::Rect{0, 0, ui::GetSystemMetrics(win::SM_CXSCREEN),
                                              ui::GetSystemMetrics(win::SM_CYSCREEN)};
    cs.x = desktop.left;
    cs.y = desktop.top;
    cs.cx = desktop.Width();
    cs.cy = desktop.Height();
    // Maximising fills a single monitor, so the style is set only when there is just one; with
    // several, the joined rectangle above does the work.
    if (support.GetMonitorList().size() == 1) cs.style |= win::WS_MAXIMIZE;
  }
  // Without this style the framework does not add the document's title to the frame's caption.
  cs.style &= ~static_cast<win::LONG>(win::FWS_ADDTOTITLE);
  // With an auto-fetch controller ready the window is created hidden; OnCreate likewise skips its
  // maximised show in that case.
  if (shell && shell->IsAutoFetchControllerReady()) cs.style &= ~static_cast<win::LONG>(win::WS_VISIBLE);
  if (m_hFrameMenu) cs.hMenu = m_hFrameMenu;
  return win::TRUE;
}

BOOL CMainFrame::OnCreateClient(win::CREATESTRUCT* cs, ui::CreateContext* context) {
  // The split workspace's splitter and inner frames come with the workspace client.
  return MdiFrameWnd::OnCreateClient(cs, context);
}

// Creates the window's parts under the busy count and the update lock. The single-pass loop lets
// each failure or early end leave by break, so that the lock and the count are always given back
// before the result is returned. A result of -1 makes the window's creation fail.
int CMainFrame::OnCreate(win::CREATESTRUCT* cs) {
  ++m_nBusyCount;
  BeginUpdateLock();
  int result = 0;
  IFrameShell* shell = Shell();
  const bool loadAndQuit = shell && shell->IsLoadAndQuitMode();
  do {
    // The base class comes first: docking, timers and menu below need the window and its client to
    // exist.
    if (MdiFrameWnd::OnCreate(cs) == -1) {
      result = -1;
      break;
    }
    EnableDocking(win::CBRS_ALIGN_ANY);
    EnableAutoHidePanes(win::CBRS_ALIGN_ANY);
    // Undone in the destructor and not in OnDestroy, which also covers a creation that fails
    // further down.
    RegisterAppStateListener(this);
    const bool unfocused = shell && shell->IsStartedUnfocused();
    if (!unfocused) {
      if (loadAndQuit)
        ShowWindow(win::SW_SHOWMINIMIZED);
      else if (!(shell && shell->IsAutoFetchControllerReady()) &&
               CMultimonitorSupport::Instance().GetMonitorList().size() <= 1 &&
               (!shell || shell->IsApplicationVisible()))
        ShowWindow(win::SW_SHOWMAXIMIZED);
    }
    // Load-and-quit mode ends here with success: no commands, menu, foreground or caption timer,
    // or toolbars.
    if (loadAndQuit) break;
    if (m_pToolBarManager->WaitForToolBarResources() == -1) {
      result = -1;
      break;
    }
    RegisterCommands();
    if (m_hFrameMenu) {
      ui::SetMenu(m_hWnd, m_hFrameMenu);
      m_hMenuDefault = m_hFrameMenu;
    }
    SetTimer(kForegroundTimer, 500);
    SetTimer(kCaptionTimer, 500);
    if (m_hWndMDIClient) {
      ui::SetWindowLongPtr(m_hWndMDIClient, win::GWL_EXSTYLE,
                           ui::GetWindowLongPtr(m_hWndMDIClient, win::GWL_EXSTYLE) &
                               ~static_cast<win::LONG_PTR>(win::WS_EX_CLIENTEDGE));
      // A changed extended style takes effect only after SWP_FRAMECHANGED makes the system
      // recompute the window's frame; the other flags keep its position, size and stacking order.
      ui::SetWindowPos(m_hWndMDIClient, nullptr, 0, 0, 0, 0,
                       win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_FRAMECHANGED);
    }
    ModifyStyle(0, win::WS_BORDER);
    m_pToolBarManager->RepositionToolBars();
  } while (false);
  EndUpdateLock();
  --m_nBusyCount;
  return result;
}

// Fills the radio groups in table order even when no command pool is registered; only the command
// objects are then left out.
void CMainFrame::RegisterCommands() {
  IViewerCommandPool* pool = GetViewerCommandPool();
  for (const SCommandDef& def : kCommands) {
    if (def.group == 1) m_radioGroup1.push_back(def.id);
    if (def.group == 2) m_radioGroup2.push_back(def.id);
    if (!pool) continue;
    auto* command = new CFrameCommand(def.id, def.kind, def.cursor);
    // Set before registering, because the pool owns the command from then on and deletes it when
    // the id is already taken. Command 32900 therefore starts active, and its first Execute
    // switches it off.
    if (def.id == 32900) command->m_bActive = true;
    pool->RegisterViewerCommand(def.id, command);
  }
}

// Stops the timers while the window still exists, then removes the toolbar copies, and only then
// lets the default handling go on.
void CMainFrame::OnDestroy() {
  KillTimer(kKeepCheckOutTimer);
  KillTimer(kForegroundTimer);
  KillTimer(kCaptionTimer);
  if (m_pToolBarManager) m_pToolBarManager->DestroyCopies();
  Default();
}

BOOL CMainFrame::PreTranslateMessage(win::MSG* msg) {
  // Only keys aimed at the frame itself or at its MDI client go to the shell's key executor. Keys
  // typed into any other window, such as a text field, take the normal route. True tells the
  // message loop that the key is used up and must not be dispatched.
  const bool key = msg && (msg->message == win::WM_KEYDOWN || msg->message == win::WM_KEYUP ||
                           msg->message == win::WM_SYSKEYDOWN);
  if (key && (msg->hwnd == m_hWnd || (m_hWndMDIClient && msg->hwnd == m_hWndMDIClient)))
    if (IFrameShell* shell = Shell())
      if (shell->ExecuteFrameKey(msg->hwnd == m_hWndMDIClient, msg->message, msg->wParam, msg->lParam))
        return win::TRUE;
  return MdiFrameWnd::PreTranslateMessage(msg);
}

namespace {

// Process-wide and nestable: each BeginLayoutOperation needs exactly one EndLayoutOperation, on
// failing paths too, or the count never returns to zero and a pending hidden exit is not carried
// out.
std::atomic<int> g_layoutOperations{0};

}  // namespace

void CMainFrame::BeginLayoutOperation() { ++g_layoutOperations; }

void CMainFrame::EndLayoutOperation() {
  // Only the outermost end goes on. With two operations open, the first end brings the count to 1
  // and returns; the second brings it to 0 and may close the frame.
  if (--g_layoutOperations != 0) return;
  // The close is posted, not called, so it runs after the current handler has returned and
  // finished with its own data. SC_CLOSE passes through OnSysCommandMsg to the default procedure,
  // which turns it into WM_CLOSE and so into OnClose.
  CMainFrame* frame = GetMainFrame();
  if (frame && frame->m_hWnd && frame->m_bHiddenExitPending)
    frame->PostMessage(win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
}

int CMainFrame::LayoutOperationCount() { return g_layoutOperations.load(); }

// Sends at most one exit notice per frame, and the first one wins. After "Just close study and
// exit" ConfirmClose has already sent 0x800429, so the later call in OnClose does nothing. Without
// a controller thread the flag stays clear.
void CMainFrame::NotifyControllerExit(IFrameShell* shell, unsigned int wParam) {
  if (!shell->HasControllerThread() || m_bExitNotified) return;
  shell->NotifyControllerExit(wParam);
  m_bExitNotified = true;
}

// Asks whether the frame may close and runs what the answer calls for. A busy layout application
// refuses the close with a message, and a dialog result other than 1 or 2 counts as Cancel. Choice
// 2 runs Done and leaves the exit notice to OnClose, which can add the action bits; choice 1
// finishes the auto-fetch step and sends the plain notice at once.
bool CMainFrame::ConfirmClose(IFrameShell* shell) {
  CTransEngine* engine = CTransEngine::GetInstance();
  if (shell->IsLayoutApplicationBusy()) {
    const std::wstring text = engine->LoadString(52050);
    TransMessageBoxEx(m_hWnd, text.c_str(), L"", win::MB_ICONEXCLAMATION, 0);
    return false;
  }
  const int choice = shell->ShowExitDialog();
  if (choice != 1 && choice != 2) return false;
  m_bCloseConfirmed = true;
  if (choice == 2) {
    if (shell->HasControllerThread()) shell->SetDoneRequestedByController();
    shell->RunDone();
  } else {
    if (shell->IsAutoFetchMode()) shell->FinishAutoFetchStep();
    NotifyControllerExit(shell, 0x800429);
  }
  return true;
}

// Runs in two stages. The first, guarded by m_bCloseInProgress, confirms, gives back the check-out
// and informs the shell; the second hides the frame or ends it. A close that arrives again after
// the frame was hidden skips the first stage, so the user is not asked twice. Without a shell the
// frame simply closes.
void CMainFrame::OnClose() {
  IFrameShell* shell = Shell();
  if (!m_bCloseInProgress && shell) {
    m_bCloseInProgress = true;
    // The watcher must not report activation changes during the close. WatchForeground also tests
    // m_bCloseInProgress, so a pass already running does not start the timer again.
    KillTimer(kForegroundTimer);
    m_bClosing = true;
    if (shell->IsWebLoadMode() && !shell->SkipsCloseConfirmation() &&
        !shell->IsAutoFetchControllerReady() && !m_bCloseConfirmed) {
      // Stays false when ConfirmClose throws, so an exception counts as a refusal and the frame
      // stays open.
      bool confirmed = false;
      try {
        confirmed = ConfirmClose(shell);
      } catch (...) {
        DebugTrace(L"CMainFrame::OnClose: exception in the confirmation\n");
      }
      if (!confirmed) {
        // Refused: the frame stays open with its watchers.
        m_bClosing = m_bCloseConfirmed = m_bCloseInProgress = false;
        // Starts the watcher stopped above again; otherwise activation changes would go unreported
        // after a refused close.
        if (m_hWnd) SetTimer(kForegroundTimer, 500);
        return;
      }
    }
    // From here the close goes on: what fails now (a server gone) is traced, not asked about
    // in boxes that would hold the close.
    MainFrameClosing = true;
    if (shell->IsWebLoadMode() && !shell->KeepsCheckOut()) {
      // Stopped before the check-out is given back, so that no later tick calls KeepCheckOut for
      // studies that were just returned.
      KillTimer(kKeepCheckOutTimer);
      try {
        shell->UndoCheckOut();
      } catch (...) {
        DebugTrace(L"CMainFrame::OnClose: exception in the check-in\n");
      }
    }
    try {
      shell->OnMainFrameClosing();
    } catch (...) {
      DebugTrace(L"CMainFrame::OnClose: exception in the shell's closing\n");
    }
  }
  // Kept running hidden: the end of the last layout operation closes the frame.
  if (shell && shell->KeepsRunningHidden() && !(m_bHiddenExitPending && LayoutOperationCount() == 0)) {
    MainFrameClosing = false;  // hidden, still running
    // From now on the EndLayoutOperation that reaches zero posts the close, and OnClose then
    // passes the test above because this flag is set and the count is 0. On the first close the
    // flag is still clear, so the frame is hidden even when no operation is running.
    m_bHiddenExitPending = true;
    ShowWindow(win::SW_HIDE);
    return;
  }
  if (shell) {
    // The high word carries the action bits, with 0x80 always set, and the low word is 0x429.
    // Action bits 0x01 give 0x81 shifted to 0x810000, plus 0x429, which is 0x810429. With
    // m_bExitCodeFlag set the configured bits are left out and the value is 0x800429, the same as
    // the notice in ConfirmClose.
    NotifyControllerExit(shell, ((m_bExitCodeFlag ? 0x80u : 0x80u | shell->DoneActionBits()) << 16) + 0x429);
    try {
      shell->CloseEchoApplication(60000);
    } catch (...) {
      DebugTrace(L"CMainFrame::OnClose: exception in the echo application's close\n");
    }
    // Set only after the echo application was given up to 60 seconds to close, and even when that
    // step threw.
    shell->SetExitEvent();
  }
  MdiFrameWnd::OnClose();
}

LRESULT CMainFrame::OnInvalidateAllOverlays(WPARAM, LPARAM) {
  if (m_hWndMDIClient)
    ui::RedrawWindow(m_hWndMDIClient, nullptr, nullptr,
                     win::RDW_INVALIDATE | win::RDW_ALLCHILDREN);
  return 0;
}

void CMainFrame::OnSize(win::UINT type, int cx, int cy) {
  (void)cx;
  (void)cy;
  Default();
  // A minimised frame has no useful client area, so columns and toolbars keep their last layout
  // until it is restored.
  if (type == win::SIZE_MINIMIZED) return;
  SizeWorkspaceColumns();
  if (m_pToolBarManager) m_pToolBarManager->RepositionToolBars();
}

BOOL CMainFrame::OnEraseBkgnd(ui::Dc* dc) {
  dc->SetBkColor(ui::GetSysColor(win::COLOR_APPWORKSPACE));
  return win::FALSE;
}

void CMainFrame::OnTimer(win::UINT_PTR id) {
  if (id == kForegroundTimer) {
    WatchForeground();
    return;
  }
  if (id == kKeepCheckOutTimer) {
    // A tick that arrives while KeepCheckOut is still working is dropped, so two runs never
    // overlap.
    if (m_bInKeepCheckOut) return;
    m_bInKeepCheckOut = true;
    const bool keep = KeepCheckOut();
    m_bInKeepCheckOut = false;
    // False means there is nothing more to keep; the reading control starts the timer again
    // through the callback given in the constructor.
    if (!keep) KillTimer(kKeepCheckOutTimer);
    return;
  }
  // The caption repaint has nothing to repaint yet.
  if (id != kCaptionTimer) Default();
}

// Activation first pulses the event and then tells the controller; deactivation only tells the
// controller. The message normally comes from WatchForeground, with w as 1 or 0.
LRESULT CMainFrame::OnActivateAppMsg(WPARAM w, LPARAM) {
  IFrameShell* shell = Shell();
  if (!shell) return 0;
  if (!w) {
    DebugTrace(L"CMainFrame::OnActivateApp - pulsing event\n");
    shell->NotifyControllerActivation(false);
    return 0;
  }
  DebugTrace(L"CMainFrame::OnActivateApp - pulsing event\n");
  shell->PulseActivationEvent();
  shell->NotifyControllerActivation(true);
  return 0;
}

void CMainFrame::WatchForeground() {
  // Stopped during the pass, so that a slow pass is never re-entered.
  if (m_bInForegroundPass) return;
  m_bInForegroundPass = true;
  KillTimer(kForegroundTimer);
  // The layer's foreground window is one of this process's windows, or none.
  const bool foreground = ui::GetForegroundWindow() != nullptr;
  // Reports changes only: as long as the foreground state equals m_bViewerActive, a pass sends
  // nothing. The state is stored before the message is sent, so handlers already see the new
  // value.
  if (foreground != m_bViewerActive) {
    m_bViewerActive = foreground;
    // The platform sends no application activation: the watcher reports the change.
    SendMessage(win::WM_ACTIVATEAPP, foreground ? 1 : 0, 0);
  }
  // Not started again during a close, which would undo the KillTimer in OnClose.
  if (m_hWnd && !m_bCloseInProgress) SetTimer(kForegroundTimer, 500);
  m_bInForegroundPass = false;
}

LRESULT CMainFrame::OnSysCommandMsg(WPARAM w, LPARAM l) {
  // The frame spans the virtual desktop: the system never maximises it.
  if ((w & 0xFFF0) == win::SC_MAXIMIZE) return 0;
  // The system keeps the low four bits of a command for itself, hence the mask above: a double
  // click on the caption sends 0xF032, which masks to SC_MAXIMIZE, 0xF030. Other commands,
  // SC_CLOSE among them, must pass on from here.
  return DefWindowProc(win::WM_SYSCOMMAND, w, l);
}

LRESULT CMainFrame::OnNcHitTestMsg(WPARAM w, LPARAM l) {
  const LRESULT hit = DefWindowProc(win::WM_NCHITTEST, w, l);
  // Neither the maximise button nor the sizing borders.
  if (hit >= 9 && hit <= 17) return win::HTNOWHERE;
  // Codes outside 9 to 17 stay as they are, so the caption (2), the minimise button (8) and the
  // close button (20) keep working.
  return hit;
}

LRESULT CMainFrame::OnWindowPosChangingMsg(WPARAM w, LPARAM l) {
  auto* pos = reinterpret_cast<win::WINDOWPOS*>(l);
  // Flags are compared for equality, not tested bit by bit: a plain move-and-size request is
  // stretched to the virtual desktop, while one with a further flag, such as SWP_NOMOVE, passes
  // unchanged. The structure is edited in place, so this must happen before the default procedure
  // reads it.
  if (pos && pos->cx > 0 && pos->cy > 0 && pos->flags == (win::SWP_NOZORDER | win::SWP_NOACTIVATE)) {
    pos->x = ui::GetSystemMetrics(win::SM_XVIRTUALSCREEN);
    pos->y = ui::GetSystemMetrics(win::SM_YVIRTUALSCREEN);
    pos->cx = ui::GetSystemMetrics(win::SM_CXVIRTUALSCREEN);
    pos->cy = ui::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
  }
  return DefWindowProc(win::WM_WINDOWPOSCHANGING, w, l);
}

LRESULT CMainFrame::OnEnterMenuLoop(WPARAM, LPARAM) {
  m_bMenuOpen = true;
  return 0;
}

LRESULT CMainFrame::OnExitMenuLoop(WPARAM, LPARAM) {
  m_bMenuOpen = false;
  return 0;
}

int CMainFrame::OnAppStateChanging(int showCmd) {
  // Posted so that the caller does not wait and the window is shown or hidden from the frame's own
  // message loop, in the 0x55E case of HandleFrameMessage.
  PostMessage(0x55E, static_cast<WPARAM>(showCmd), 0);
  return 0;
}

int CMainFrame::OnAppStateChanged(int) {
  return 0;
}

win::HMENU CMainFrame::CreatePopupMenuForCommand(unsigned int) {
  return nullptr;
}

// ---- layout

void CMainFrame::BeginUpdateLock() {
  // fetch_add returns the depth before the call, so only the outermost call creates the two locks;
  // a nested call, from 1 to 2, just counts.
  if (m_nUpdateLockDepth.fetch_add(1) == 0) {
    m_pToolBarLock = std::make_unique<CMultiMonitorToolbarManagerLock>(m_pToolBarManager.get());
    m_pRecalcLock = std::make_unique<CMainFrameRecalcLayoutLock>(this);
  }
}

void CMainFrame::EndUpdateLock() {
  if (m_nUpdateLockDepth.fetch_sub(1) == 1) {
    // Released in the reverse order of creation: a layout pass that was held back runs here, while
    // the toolbars are still locked.
    m_pRecalcLock.reset();
    m_pToolBarLock.reset();
  }
}

// While a lock is held a request only leaves a mark, and the last lock to go runs one pass for all
// of them. A request made from inside a running pass is dropped, which keeps the layout from
// calling itself without end.
void CMainFrame::RecalcLayout(BOOL notify) {
  if (m_nRecalcLockCount.load() > 0) {
    m_bRecalcPending = true;
    return;
  }
  m_bRecalcPending = false;
  if (m_bInRecalc) return;
  m_bInRecalc = true;
  ++m_nLayoutPasses;
  MdiFrameWnd::RecalcLayout(notify);
  SizeWorkspaceColumns();
  m_bInRecalc = false;
}

void CMainFrame::SizeWorkspaceColumns() {
  // One column for the whole width outside the split workspace; the split workspace sizes its
  // two inner frames.
}

ui::FrameWnd* CMainFrame::GetFrameForMonitor(int) {
  return this;
}

// Counts one hold on the frame's layout; holds may nest, and a null frame makes the lock do
// nothing. The frame must outlive it.
CMainFrameRecalcLayoutLock::CMainFrameRecalcLayoutLock(CMainFrame* frame) : m_pFrame(frame) {
  if (m_pFrame) ++m_pFrame->m_nRecalcLockCount;
}

// Only the last hold to go runs the pass, and only if a request came in meanwhile: five requests
// under two nested locks end in one layout. It passes TRUE whatever the held requests asked for.
CMainFrameRecalcLayoutLock::~CMainFrameRecalcLayoutLock() {
  if (m_pFrame && --m_pFrame->m_nRecalcLockCount == 0 && m_pFrame->m_bRecalcPending)
    m_pFrame->RecalcLayout(win::TRUE);
}

// ---- reading control

BOOL CMainFrame::OnCmdMsg(win::UINT id, int code, void* extra, ui::CmdHandlerInfo* info) {
  struct SMark {
    unsigned int id;
    const wchar_t* action;
    const wchar_t* right;
    unsigned int refusal;
  };
  static constexpr SMark kMarks[] = {{33025, L"markDictated", L"mark_dictated", 4245},
                                     {33384, L"markQC", L"Mark_QC", 4247},
                                     {33027, L"markReviewed", L"mark_reviewed", 4246}};
  // The framework uses one entry for both purposes: a command comes without extra data, while an
  // update request brings the CmdUI object to enable or disable.
  const bool command = code == static_cast<int>(win::CN_COMMAND) && !extra;
  const bool update = code == static_cast<int>(win::CN_UPDATE_COMMAND_UI) && extra;
  if (id == 33022 && command) {
    // A non-null info means the framework only asks whether the command has a handler; it gets
    // TRUE and nothing must run.
    if (!info) OnStudyDone();
    return win::TRUE;
  }
  for (const SMark& mark : kMarks) {
    if (id != mark.id || (!command && !update)) continue;
    if (info) return win::TRUE;
    int x = 0;
    const MonitorSpans spans = GetMonitorSpans(&x);
    const SStudyUnderCursor study = m_pReading->GetStudyUnderCursor(spans, x);
    // The item is enabled only with a study under the cursor, registered services and the needed
    // right. A click without a study does nothing but still counts as handled.
    if (update) {
      IReadingControlServices* services = GetReadingControlServices();
      static_cast<ui::CmdUI*>(extra)->Enable(study.study && services &&
                                             services->HasPermission(study.study, mark.right));
    } else if (study.study) {
      m_pReading->MarkStudy(study.id, mark.action, mark.right, mark.refusal, false, spans, x);
    }
    return win::TRUE;
  }
  return MdiFrameWnd::OnCmdMsg(id, code, extra, info);
}

// Collects the left and right screen edges of the monitor frames and the cursor's x, from which
// the reading control finds the study meant. Frames without a window are skipped, so a span's
// index need not be its monitor's number.
MonitorSpans CMainFrame::GetMonitorSpans(int* cursorX) const {
  MonitorSpans spans;
  auto* self = const_cast<CMainFrame*>(this);
  for (int i = 0; i < m_nMonitorFrames; ++i) {
    ui::FrameWnd* frame = self->GetFrameForMonitor(i);
    if (!frame || !frame->m_hWnd) continue;
    ui::Rect r;
    frame->GetWindowRect(&r);
    spans.emplace_back(r.left, r.right);
  }
  // This is the position at the last message taken from the queue, not the present one. The low
  // word is read as signed because monitors left of the primary have negative coordinates: 0xFF38
  // gives -200, not 65336.
  const auto pos = ui::GetMessagePos();
  *cursorX = static_cast<short>(pos & 0xFFFF);
  return spans;
}

SStudyUnderCursor CMainFrame::GetStudyUnderCursor() const {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  return m_pReading->GetStudyUnderCursor(spans, x);
}

int CMainFrame::GetCurrentStudyStatus() const {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  return m_pReading->GetCurrentStudyStatus(spans, x);
}

void CMainFrame::CheckInStudy() {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  m_pReading->CheckInStudy(spans, x);
}

void CMainFrame::CheckOutStudy(IReadingStudy* study) { m_pReading->CheckOutStudy(study); }

void CMainFrame::CheckOutOpenStudies(bool onWorkerThread) {
  m_pReading->CheckOutOpenStudies(onWorkerThread);
}

bool CMainFrame::KeepCheckOut() { return m_pReading->KeepCheckOut(); }

bool CMainFrame::MarkDictated(const std::wstring& studyId) {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  return m_pReading->MarkDictated(studyId, spans, x);
}

bool CMainFrame::MarkQC(const std::wstring& studyId) {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  return m_pReading->MarkQC(studyId, spans, x);
}

bool CMainFrame::MarkReviewed(const std::wstring& studyId) {
  int x = 0;
  const MonitorSpans spans = GetMonitorSpans(&x);
  return m_pReading->MarkReviewed(studyId, spans, x);
}

// Reads a check-out reply and passes on who holds the study. A missing kind is accepted, but any
// other kind than CheckOut, a missing or unreadable text, a missing section or an empty user ends
// it silently. The records are only read here; HandleFrameMessage frees them after the return.
void CMainFrame::OnStudyCheckoutMessage(WPARAM kind, LPARAM message) {
  DebugTrace(L"CMainFrame::OnStudyCheckoutMessage()\n");
  auto* kindText = reinterpret_cast<CFrameTextRecord*>(kind);
  auto* text = reinterpret_cast<CFrameTextRecord*>(message);
  if (kindText && kindText->m_strText != L"CheckOut") return;
  if (!text) return;
  CBasicConfigFileLoader reply;
  if (!reply.LoadControlStream(text->m_strText, false)) return;
  CBasicControlSection* section = reply.FindSection(L"CheckOut");
  if (!section) return;
  const std::wstring user = section->GetData(L"CheckOutUser", L"");
  if (user.empty()) return;
  if (IReadingControlServices* services = GetReadingControlServices())
    services->OnReadingInformation(section->GetData(L"StudyId", L""), user,
                                   section->GetData(L"CheckOutDate", L""),
                                   section->GetData(L"CheckOutDateTime", L""));
}

// ---- the mailbox

LRESULT CMainFrame::HandleFrameMessage(unsigned int number, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  try {
    CTransEngine* engine = CTransEngine::GetInstance();
    switch (number) {
      case 0x55E:
        // Other show commands are ignored, so a state change can show or hide the frame but not
        // minimise or maximise it.
        if (static_cast<int>(w) == win::SW_SHOW || static_cast<int>(w) == win::SW_HIDE ||
            static_cast<int>(w) == win::SW_SHOWNA)
          ShowWindow(static_cast<int>(w));
        break;
      case 0x700:
        SizeWorkspaceColumns();
        break;
      case 0x704:
        if (m_pToolBarManager) m_pToolBarManager->RebuildToolBars();
        break;
      case 0x707:
      case 0x70B:
      case 0x717:
      case 0x718:
      case 0x723:
      case 0x72E:
        if (IFrameShell* shell = Shell()) {
          void* answer = shell->OnApplicationRequest(number, w, l);
          // Only these two requests hand the shell's answer back to the sender; the others answer
          // 0.
          if (number == 0x707 || number == 0x70B) result = reinterpret_cast<LRESULT>(answer);
        }
        break;
      case 0x715:
      case 0x716:
        // Sent on as a new series (its record goes with it).
        return HandleFrameMessage(0x707, w, l);
      case 0x70D:
        if (auto* text = reinterpret_cast<CFrameTextRecord*>(l))
          TransMessageBoxEx(m_hWnd, text->m_strText.c_str(), L"", 0, 0);
        break;
      case 0x70E:
        break;  // changes nothing unless a layout application is running
      case 0x71B:
      case 0x722:
        break;  // accepted and ignored
      case 0x721: {
        win::MSG msg;
        // Takes the further 0x721 messages out of the queue, so a burst of them costs one
        // recalculation. They carry no records, so dropping them loses nothing.
        while (ui::PeekMessage(&msg, m_hWnd, 0x721, 0x721, win::PM_REMOVE)) {
        }
        if (m_pToolBarManager) m_pToolBarManager->RecalcToolBars(true);
        break;
      }
      case 0x725: {
        const std::wstring text = engine->LoadString(11291);
        TransMessageBoxEx(m_hWnd, text.c_str(), L"", 48, 0);
        break;
      }
      case 0x72F: {
        const std::wstring text = engine->LoadString(65260);
        TransMessageBoxEx(m_hWnd, text.c_str(), L"", 48, 0);
        break;
      }
      case 0x730: {
        auto* text = reinterpret_cast<CFrameTextRecord*>(w);
        auto* caption = reinterpret_cast<CFrameTextRecord*>(l);
        if (text && caption && !text->m_strText.empty() && !caption->m_strText.empty())
          TransMessageBoxEx(m_hWnd, text->m_strText.c_str(), caption->m_strText.c_str(), 0, 0);
        break;
      }
      case 0x731:
        if (auto* text = reinterpret_cast<CFrameTextRecord*>(w))
          TransMessageBoxEx(m_hWnd, text->m_strText.c_str(), L"", 0, 0);
        break;
      case 0x71E:
      case 0x71F:
        // 0x71F marks the session valid and 0x71E invalid; the redraw includes the window's frame.
        m_bSessionValid = number == 0x71F;
        if (m_hWnd) ui::RedrawWindow(m_hWnd, nullptr, nullptr, win::RDW_FRAME | win::RDW_INVALIDATE);
        break;
      case 0x72D:
        OnStudyCheckoutMessage(w, l);
        break;
      case 0x735:
        result = 0;  // no active image view
        break;
      default:
        TraceWaiting(number);
        break;
    }
  } catch (...) {
    DebugTrace(L"Exception in CMainFrame message 0x%X: %lu\n", number,
               static_cast<unsigned long>(plat::GetLastError()));
  }
  // Stands after the catch so that a throwing case frees its records as well.
  FreeFrameRecords(number, w, l);
  return result;
}

// Only the state manager's lists, indexes 7 and 8, are worked off here; the other names are traced
// and their records freed by the table.
LRESULT CMainFrame::HandleRegistered(int index, WPARAM w, LPARAM l) {
  const SFrameMessage& message = RegisteredMessage(index);
  const unsigned int number = FrameMessageNumber(message);
  LRESULT result = 0;
  if (index == 7 || index == 8) {
    // The state manager's lists: the record is the frame's.
    std::unique_ptr<SNewStudyList> record(reinterpret_cast<SNewStudyList*>(l));
    IFrameShell* shell = Shell();
    if (!record || !shell || shell->IsAppShuttingDown()) return 0;
    if (index == 8) {
      shell->OnNewComparison(record->studies);
      return 0;
    }
    // Opening exams counts as a layout operation, so a hidden frame is not closed halfway through.
    // An empty list passes through begin and end as well, which lets a pending hidden exit go
    // ahead, and answers -1.
    BeginLayoutOperation();
    if (record->studies.empty()) {
      EndLayoutOperation();
      return -1;
    }
    try {
      shell->OnNewExams(record->studies, record->flags);
    } catch (...) {
      DebugTrace(L"CMainFrame: exception while opening the new exams\n");
    }
    // Reached after an exception too, thanks to the catch above; otherwise the count would stay
    // above zero.
    EndLayoutOperation();
    return 0;
  }
  if (index == 9) result = 1;  // the key-image viewport: answered 1
  TraceWaiting(number);
  FreeFrameRecords(number, w, l);
  return result;
}
