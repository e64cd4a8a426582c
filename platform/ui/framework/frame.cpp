// The frame window: creation from a resource id, layout of bars, panes and the view, the
// active view, titles, the message line and command routing.
#include "platform/ui/framework/frame.h"

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"

namespace plat::ui {

using namespace win;

// Runs a top-level or child frame window: it creates the window with its menu, accelerators and
// view, divides the client area and routes commands. LoadFrame gathers the resources and calls
// Create; WM_CREATE then leads through OnCreateHelper to the view and the first layout. Requests
// for later work collect in m_nIdleFlags and are carried out by OnIdleUpdateCmdUI. The active view
// pointer ties the rest together: command routing, focus, title and closing all start from it.
// Frames delete themselves when their window is gone, so they must be made with new and not used
// after a failed creation or a close.
UI_IMPLEMENT_DYNCREATE(FrameWnd, Window)

const Rect FrameWnd::rectDefault{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

// The table is built once, on the first call, and names Window as the base map for messages
// without an entry here. The two bar commands share their handlers, which tell the bars apart by
// the command id.
const MessageMap& FrameWnd::GetThisMessageMap() {
  static const auto map = MessageMap::Of<FrameWnd, Window>({
      On(WM_CREATE, &FrameWnd::OnCreate),
      On(WM_SIZE, &FrameWnd::OnSize),
      On(WM_CLOSE, &FrameWnd::OnClose),
      On(WM_DESTROY, &FrameWnd::OnDestroy),
      On(WM_NCDESTROY, &FrameWnd::OnNcDestroyFrame),
      On(WM_SETFOCUS, &FrameWnd::OnSetFocus),
      On(WM_IDLEUPDATECMDUI, &FrameWnd::OnIdleUpdateCmdUI),
      OnMessage(WM_SETMESSAGESTRING, &FrameWnd::OnSetMessageString),
      On(WM_INITMENUPOPUP, &FrameWnd::OnInitMenuPopup),
      OnUpdateCommandUI(ID_VIEW_STATUS_BAR, &FrameWnd::OnUpdateControlBarMenu),
      OnUpdateCommandUI(ID_VIEW_TOOLBAR, &FrameWnd::OnUpdateControlBarMenu),
      OnCommandEx(ID_VIEW_STATUS_BAR, &FrameWnd::OnBarCheck),
      OnCommandEx(ID_VIEW_TOOLBAR, &FrameWnd::OnBarCheck),
  });
  return map;
}

FrameWnd::FrameWnd() = default;

// Frees only handles this frame loaded itself; m_hMenuDefault and m_hAccelTable may refer to
// handles owned elsewhere.
FrameWnd::~FrameWnd() {
  if (loadedMenu_) DestroyMenu(loadedMenu_);
  if (loadedAccel_) DestroyAcceleratorTable(loadedAccel_);
}

namespace {

// Resource strings hold several fields separated by '\n': "Notes\nNote" gives "Notes", and a
// string without a separator comes back whole.
std::wstring FirstField(const std::wstring& s) {
  const auto nl = s.find(L'\n');
  return nl == std::wstring::npos ? s : s.substr(0, nl);
}

// Menu items during WM_INITMENUPOPUP.
class MenuCmdUI : public CmdUI {
 public:
  // Must be set before an update, since all three overrides address the item by its position in
  // this menu.
  HMENU menu = nullptr;
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    EnableMenuItem(menu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
  }
  void SetCheck(int check) override {
    CheckMenuItem(menu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
  }
  void SetText(const wchar_t* text) override {
    // ModifyMenu replaces the item's flags as well as its text, so the grayed and checked bits are
    // read first and passed back in.
    const UINT state = GetMenuState(menu, m_nIndex, MF_BYPOSITION);
    ModifyMenu(menu, m_nIndex, MF_BYPOSITION | MF_STRING | (state & (MF_GRAYED | MF_CHECKED)),
               m_nID, text);
  }
};

}  // namespace

BOOL FrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  // A class given by the caller is kept. The brush value follows the Win32 convention of a system
  // colour index plus one in place of a real brush handle.
  if (!cs.lpszClass)
    cs.lpszClass =
        RegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                         reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
  return TRUE;
}

// A failure may delete the frame, either here through PostNcDestroy or during CreateEx, so a
// caller must drop its pointer when this returns FALSE.
BOOL FrameWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style, const Rect& rect,
                      Window* parent, const wchar_t* menuName, DWORD exStyle,
                      CreateContext* context) {
  HMENU menu = nullptr;
  // A child window cannot have a menu bar, so the menu name is ignored for WS_CHILD.
  if (menuName && !(style & WS_CHILD)) {
    menu = ::plat::ui::LoadMenu(Resources::Current(), menuName);
    if (!menu) {
      PostNcDestroy();  // the frame object goes as after a failed creation
      return FALSE;
    }
  }
  // A default menu that is already set wins; loadedMenu_ records the new handle for the destructor
  // in either case.
  if (menu && !m_hMenuDefault) m_hMenuDefault = menu;
  if (menu) loadedMenu_ = menu;
  m_strTitle = title ? title : L"";
  // rectDefault is a marker, not a real area: its width would compute to 0, so each of the four
  // values is replaced by CW_USEDEFAULT instead.
  const bool def = rect == rectDefault;
  // Nothing of this object is touched after a failure: the frame may have deleted itself.
  return CreateEx(exStyle, className, title, style, def ? CW_USEDEFAULT : rect.left,
                  def ? CW_USEDEFAULT : rect.top, def ? CW_USEDEFAULT : rect.Width(),
                  def ? CW_USEDEFAULT : rect.Height(), SafeHwnd(parent), menu, context);
}

// The one id names the title string, icon, menu and accelerator table. Create gets no menu name
// because the menu is loaded here and attached once the window exists.
BOOL FrameWnd::LoadFrame(UINT nIDResource, DWORD style, Window* parent, CreateContext* context) {
  m_nIDHelp = nIDResource;
  const std::wstring title = FirstField(Resources::String(nIDResource));
  HINSTANCE inst = Resources::Current();
  HICON icon = LoadIcon(inst, MAKEINTRESOURCE(nIDResource));
  const wchar_t* cls = RegisterWndClass(
      CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
      reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)), icon);
  if (HMENU menu = ::plat::ui::LoadMenu(inst, MAKEINTRESOURCE(nIDResource))) {
    // A repeated load replaces the menu this frame loaded before, which would otherwise lose its
    // last owner.
    if (loadedMenu_) DestroyMenu(loadedMenu_);
    m_hMenuDefault = loadedMenu_ = menu;
  }
  // A table set beforehand is kept and stays out of loadedAccel_, so the destructor leaves it
  // alone.
  if (!m_hAccelTable)
    m_hAccelTable = loadedAccel_ = LoadAccelerators(inst, MAKEINTRESOURCE(nIDResource));
  if (!Create(cls, title.c_str(), style, rectDefault, parent, nullptr, 0, context)) return FALSE;
  if (m_hMenuDefault && !(style & WS_CHILD)) ::plat::ui::SetMenu(m_hWnd, m_hMenuDefault);
  // Without a context nobody else is expected to start the views, so they get their initial update
  // here; otherwise InitialUpdateFrame sends the same message.
  if (!context) SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
  return TRUE;
}

int FrameWnd::OnCreate(CREATESTRUCT* cs) {
  auto* context = static_cast<CreateContext*>(cs->lpCreateParams);
  return OnCreateHelper(cs, context);
}

// Returning -1 from WM_CREATE makes Windows destroy the window and the creation fail. The view has
// to exist before RecalcLayout, which looks it up among the children.
int FrameWnd::OnCreateHelper(CREATESTRUCT* cs, CreateContext* context) {
  if (Default() == -1) return -1;
  if (!OnCreateClient(cs, context)) return -1;
  RecalcLayout();
  return 0;
}

// Having no view class is not an error: the frame is then created with an empty client area.
BOOL FrameWnd::OnCreateClient(CREATESTRUCT*, CreateContext* context) {
  if (context && context->m_pNewViewClass) return CreateView(context) ? TRUE : FALSE;
  return TRUE;
}

Window* FrameWnd::CreateView(CreateContext* context, UINT id) {
  if (!context || !context->m_pNewViewClass) return nullptr;
  Object* obj = context->m_pNewViewClass->CreateObject();
  // The runtime class can make any Object, so one that is not a window is deleted and reported as
  // a failure.
  auto* wnd = dynamic_cast<Window*>(obj);
  if (!wnd) {
    delete obj;
    return nullptr;
  }
  // The rectangle is empty because the layout gives the view its real place afterwards.
  if (!wnd->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, Rect{0, 0, 0, 0}, this, id,
                   context))
    return nullptr;  // a window that got as far as WM_NCCREATE deleted itself
  return wnd;
}

// Each child with an id in first..last gets WM_SIZEPARENT in sibling order and may cut its strip
// from the shared rectangle; idLeftOver receives the rest. With query set, the rest is only
// reported and that window is not moved.
void RepositionBars(Window* parent, UINT first, UINT last, UINT idLeftOver, Rect* query,
                    const Rect* clientRect, BOOL stretch) {
  if (!parent || !parent->m_hWnd) return;
  SIZEPARENTPARAMS layout;
  layout.bStretch = stretch;
  if (clientRect)
    layout.rect = *clientRect;
  else
    parent->GetClientRect(&layout.rect);
  layout.sizeTotal = Size{layout.rect.Width(), layout.rect.Height()};
  // Not a real deferred-position handle: null marks a query and the non-null value marks a layout
  // that is to be applied.
  layout.hDWP = query ? nullptr : reinterpret_cast<void*>(1);
  Hwnd leftOver = nullptr;
  for (Hwnd c = GetWindow(parent->m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const UINT id = static_cast<UINT>(::plat::ui::GetDlgCtrlID(c));
    if (id == idLeftOver) {
      leftOver = c;
    } else if (id >= first && id <= last) {
      ::plat::ui::SendMessage(c, WM_SIZEPARENT, 0, reinterpret_cast<LPARAM>(&layout));
    }
  }
  if (query) {
    *query = layout.rect;
    return;
  }
  if (leftOver) {
    Rect r = layout.rect;
    // Bars can take more than there is; collapsing the rectangle keeps a negative width or height
    // out of SetWindowPos.
    if (r.IsEmpty()) r = Rect{r.left, r.top, r.left, r.top};
    SetWindowPos(leftOver, nullptr, r.left, r.top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The order decides who gets space: self-sizing bars first, then the docking manager, then the
// view with what is left. With a client area of 800 x 600 and a 25 high bar at the bottom, the
// docking manager starts from 800 x 575.
void FrameWnd::RecalcLayout(BOOL bNotify) {
  (void)bNotify;
  // Moving children can lead back here; the flag makes such nested calls return at once.
  if (m_bInRecalcLayout || !m_hWnd) return;
  m_bInRecalcLayout = true;
  Rect client;
  GetClientRect(&client);
  // Bars that lay themselves out (WM_SIZEPARENT) and are not the docking manager's.
  SIZEPARENTPARAMS layout;
  layout.rect = client;
  layout.sizeTotal = Size{client.Width(), client.Height()};
  layout.hDWP = reinterpret_cast<void*>(1);
  Hwnd pane = nullptr;
  for (Hwnd c = ::plat::ui::GetWindow(m_hWnd, GW_CHILD); c;
       c = ::plat::ui::GetWindow(c, GW_HWNDNEXT)) {
    const UINT id = static_cast<UINT>(::plat::ui::GetDlgCtrlID(c));
    // The view is only remembered here, as its size is unknown until the bars and docked panes
    // have taken theirs.
    if (id == AFX_IDW_PANE_FIRST) {
      pane = c;
      continue;
    }
    // Managed panes are placed by AdjustDockingLayout; sending them the message too would count
    // their space twice.
    if (m_pDockManager && m_pDockManager->IsManaged(c)) continue;
    ::plat::ui::SendMessage(c, WM_SIZEPARENT, 0, reinterpret_cast<LPARAM>(&layout));
  }
  if (m_pDockManager) m_pDockManager->AdjustDockingLayout(&layout.rect);
  if (pane) {
    Rect r = layout.rect;
    // Only the overrun side is clamped: with top 120 and bottom 80 the height becomes 0 while the
    // width is kept.
    if (r.IsEmpty()) r = Rect{r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom)};
    ::plat::ui::SetWindowPos(pane, nullptr, r.left, r.top, r.Width(), r.Height(),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Comes after the view is placed, because it works from the final remaining rectangle.
  if (m_pDockManager) m_pDockManager->PlaceSlidingPanes(layout.rect);
  m_bInRecalcLayout = false;
}

// Only sets flags, so several requests before the next idle update cost one layout. The notify
// bit, once set, stays until that update.
void FrameWnd::DelayRecalcLayout(BOOL bNotify) {
  m_nIdleFlags |= idleLayout | (bNotify ? static_cast<UINT>(idleNotify) : 0u);
}

void FrameWnd::OnSize(UINT type, int, int) {
  // A minimized frame has no useful client area, so the children keep their places until it is
  // restored.
  if (type != SIZE_MINIMIZED) RecalcLayout();
}

View* FrameWnd::GetActiveView() const {
  return m_pViewActive;
}

// Setting the view that is already active does nothing and sends no notification.
void FrameWnd::SetActiveView(View* view, BOOL bNotify) {
  View* old = m_pViewActive;
  if (view == old) return;
  // Changed before the notifications, so that a handler calling GetActiveView already sees the new
  // view.
  m_pViewActive = view;
  if (bNotify && old) old->OnActivateView(FALSE, view, old);
  if (bNotify && view && IsWindow(view->m_hWnd)) view->OnActivateView(TRUE, view, old);
}

Document* FrameWnd::GetActiveDocument() {
  View* v = GetActiveView();
  return v ? v->GetDocument() : nullptr;
}

FrameWnd* FrameWnd::GetActiveFrame() {
  return this;
}

// The first taker ends the search. The active view comes first and brings in its document and
// template, then the frame's own map, then the application.
BOOL FrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) {
  if (View* v = GetActiveView(); v && v->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (Window::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (App* app = GetApp(); app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return FALSE;
}

BOOL FrameWnd::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hAccelTable &&
      TranslateAccelerator(m_hWnd, m_hAccelTable, pMsg))
    return TRUE;
  return FALSE;
}

// The document, and for the main window SaveAllModified, can each refuse before anything is
// closed.
void FrameWnd::OnClose() {
  Document* doc = GetActiveDocument();
  if (doc && !doc->CanCloseFrame(this)) return;
  App* app = GetApp();
  if (app && app->m_pMainWnd == this) {
    if (app->m_pDocManager && !app->m_pDocManager->SaveAllModified()) return;
    app->CloseAllDocuments(FALSE);
    if (!IsWindow(m_hWnd)) return;
  }
  if (doc && doc->m_bAutoDelete) {
    // The last frame of the document closes the document (which destroys the frame).
    bool other = false;
    for (View* v : doc->Views())
      if (v->GetParentFrame() != this) other = true;
    // With a second frame on the same document, only this window goes and the document stays open.
    if (!other) {
      doc->PreCloseFrame(this);
      doc->OnCloseDocument();
      return;
    }
  }
  DestroyWindow();
}

void FrameWnd::OnDestroy() {
  Default();
}

void FrameWnd::OnNcDestroyFrame() {
  if (App* app = GetApp(); app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    // PostQuitMessage acts on the calling thread's queue, so it is posted only when that is the
    // application's thread.
    if (app->Id() == CurrentThreadId()) PostQuitMessage(0);
  } else if (Thread* t = GetThread(); t && t->m_pMainWnd == this) {
    t->m_pMainWnd = nullptr;
  }
  Window::OnNcDestroy();  // may delete this
}

void FrameWnd::PostNcDestroy() {
  delete this;
}

void FrameWnd::OnSetFocus(Window*) {
  // The frame does not keep the focus: it hands it to the active view so that typing goes there,
  // for example after the frame is activated.
  if (View* v = GetActiveView(); v && IsWindow(v->m_hWnd))
    v->SetFocus();
  else
    Default();
}

void FrameWnd::OnIdleUpdateCmdUI(WPARAM wParam, LPARAM) {
  // Floating panes are in frames of their own, outside this frame's descendants.
  if (m_pDockManager)
    for (PaneFrameWnd* mf : std::vector<PaneFrameWnd*>(m_pDockManager->MiniFrames()))
      if (IsWindow(mf->m_hWnd) && mf->IsWindowVisible())
        mf->SendMessageToDescendants(WM_IDLEUPDATECMDUI, wParam, 0, TRUE, TRUE);
  // Taken and cleared before the work, so a request raised by one of the calls below survives for
  // the next idle update.
  const UINT flags = m_nIdleFlags;
  m_nIdleFlags = 0;
  if (flags & idleMenu) OnUpdateFrameMenu(nullptr);
  if (flags & idleLayout) RecalcLayout((flags & idleNotify) != 0);
  if (flags & idleTitle) OnUpdateFrameTitle(TRUE);
}

// A null argument selects the default menu. The menu is shown either by the menu bar window or by
// the native menu, and is replaced only when it differs, which avoids needless rebuilding.
void FrameWnd::OnUpdateFrameMenu(HMENU hMenuAlt) {
  HMENU menu = hMenuAlt ? hMenuAlt : m_hMenuDefault;
  if (m_pMenuBar) {
    if (m_pMenuBar->GetHMenu() != menu) m_pMenuBar->CreateFromMenu(menu, TRUE);
  } else if (!(GetStyle() & WS_CHILD) && GetMenu(m_hWnd) != menu) {
    ::plat::ui::SetMenu(m_hWnd, menu);
  }
}

void FrameWnd::SetMenuBar(MenuBar* bar) {
  m_pMenuBar = bar;
  if (bar) {
    // The native menu is detached so the menu does not appear twice; SetMenu does not destroy the
    // old handle, so the bar can still be built from it.
    if (m_hWnd && GetMenu(m_hWnd)) ::plat::ui::SetMenu(m_hWnd, nullptr);
    bar->CreateFromMenu(m_hMenuDefault, TRUE);
  }
}

void FrameWnd::OnInitMenuPopup(WPARAM wParam, LPARAM lParam) {
  Default();
  if (HIWORD(static_cast<std::uintptr_t>(lParam)) || !m_bAutoMenuEnable) return;  // system menu
  auto menu = reinterpret_cast<HMENU>(wParam);
  MenuCmdUI state;
  state.menu = menu;
  const int n = GetMenuItemCount(menu);
  state.m_nIndexMax = static_cast<UINT>(n);
  for (int i = 0; i < n; ++i) {
    const UINT id = GetMenuItemID(menu, i);
    // Separators report id 0 and items that open a submenu report -1; neither has a command to
    // update.
    if (id == 0 || id == static_cast<UINT>(-1)) continue;
    state.m_nIndex = static_cast<UINT>(i);
    state.m_nID = id;
    state.DoUpdate(this, TRUE);
  }
}

Window* FrameWnd::GetControlBar(UINT id) {
  // The docking manager is asked first, since its panes need not be direct children of this frame;
  // other bars are found by child id.
  if (m_pDockManager)
    if (BasePane* p = m_pDockManager->FindPaneByID(id, TRUE)) return p;
  Hwnd h = ::plat::ui::GetDlgItem(m_hWnd, static_cast<int>(id));
  return h ? Window::FromHandlePermanent(h) : nullptr;
}

void FrameWnd::ShowControlBar(Window* bar, BOOL bShow, BOOL bDelay) {
  if (!bar || !IsWindow(bar->m_hWnd)) return;
  if (auto* pane = dynamic_cast<BasePane*>(bar)) {
    // Panes handle showing and layout themselves, delay included, so the layout calls below are
    // for other windows only.
    pane->ShowPane(bShow, bDelay, FALSE);
    return;
  }
  bar->ShowWindow(bShow ? SW_SHOWNA : SW_HIDE);
  if (bDelay)
    DelayRecalcLayout();
  else
    RecalcLayout();
}

void FrameWnd::OnUpdateControlBarMenu(CmdUI* cmdUI) {
  Window* bar = GetControlBar(cmdUI->m_nID);
  if (!bar) {
    // Lets another handler for the same id answer when this frame has no such bar.
    cmdUI->ContinueRouting();
    return;
  }
  cmdUI->SetCheck(bar->IsWindowVisible() ? 1 : 0);
}

BOOL FrameWnd::OnBarCheck(UINT id) {
  Window* bar = GetControlBar(id);
  // FALSE leaves the command unhandled, so routing goes on.
  if (!bar) return FALSE;
  ShowControlBar(bar, !bar->IsWindowVisible(), FALSE);
  return TRUE;
}

void FrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
  // A frame without FWS_ADDTOTITLE keeps whatever title it was given.
  if ((GetStyle() & FWS_ADDTOTITLE) == 0) return;
  Document* doc = GetActiveDocument();
  if (bAddToTitle && doc)
    UpdateFrameTitleForDocument(doc->GetTitle().c_str());
  else
    UpdateFrameTitleForDocument(nullptr);
}

// For frame title "App", document "Doc1" and m_nWindow 2, the result is "Doc1:2 - App" with
// FWS_PREFIXTITLE and "App - Doc1:2" without it.
void FrameWnd::UpdateFrameTitleForDocument(const wchar_t* docName) {
  std::wstring text;
  if ((GetStyle() & FWS_ADDTOTITLE) && docName) {
    std::wstring doc = docName;
    if (m_nWindow > 0) doc += L":" + std::to_wstring(m_nWindow);
    if (GetStyle() & FWS_PREFIXTITLE)
      text = m_strTitle.empty() ? doc : doc + L" - " + m_strTitle;
    else
      text = m_strTitle.empty() ? doc : m_strTitle + L" - " + doc;
  } else {
    text = m_strTitle;
  }
  // Setting an unchanged caption would only cause repainting.
  if (GetWindowText() != text) SetWindowText(text.c_str());
}

void FrameWnd::InitialUpdateFrame(Document* doc, BOOL bMakeVisible) {
  View* view = GetActiveView();
  if (!view) {
    Hwnd h = ::plat::ui::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
    view = dynamic_cast<View*>(Window::FromHandlePermanent(h));
    // Set without notification, because the view must have had its initial update before it is
    // told that it is active.
    if (view) SetActiveView(view, FALSE);
  }
  // An invisible frame gets neither the initial update nor the activation here.
  if (bMakeVisible) {
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    ActivateFrame(-1);
    if (view) view->OnActivateView(TRUE, view, view);
  }
  if (doc) OnUpdateFrameTitle(TRUE);
}

void FrameWnd::ActivateFrame(int nCmdShow) {
  // -1 means choose: a hidden frame is shown and a minimized one restored. A frame already on
  // screen keeps -1, skips ShowWindow and so stays maximized if it was.
  if (nCmdShow == -1) {
    if (!IsWindowVisible())
      nCmdShow = SW_SHOWNORMAL;
    else if (IsIconic())
      nCmdShow = SW_RESTORE;
  }
  if (nCmdShow != -1) ShowWindow(nCmdShow);
  if (!(GetStyle() & WS_CHILD)) BringWindowToTop();
}

Window* FrameWnd::GetMessageBar() {
  return GetControlBar(AFX_IDW_STATUS_BAR);
}

void FrameWnd::GetMessageString(UINT nID, std::wstring& rMessage) const {
  rMessage = FirstField(Resources::String(nID));
}

void FrameWnd::SetMessageText(const wchar_t* text) {
  // The message is sent, not posted, so the text pointer only has to stay valid during this call.
  SendMessage(WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(text));
}

void FrameWnd::SetMessageText(UINT id) {
  SendMessage(WM_SETMESSAGESTRING, id, 0);
}

// Text in lParam wins over a string id in wParam; with both zero the message line is cleared.
LRESULT FrameWnd::OnSetMessageString(WPARAM wParam, LPARAM lParam) {
  Window* bar = GetMessageBar();
  if (!bar) return 0;
  std::wstring text;
  if (lParam) {
    text = reinterpret_cast<const wchar_t*>(lParam);
  } else if (wParam == AFX_IDS_IDLEMESSAGE) {
    const std::wstring s = Resources::String(AFX_IDS_IDLEMESSAGE);
    // The idle message falls back to m_strIdleMessage when the resource string is empty.
    text = s.empty() ? m_strIdleMessage : FirstField(s);
  } else if (wParam) {
    GetMessageString(static_cast<UINT>(wParam), text);
  }
  bar->SetWindowText(text.c_str());
  return 0;
}

BOOL FrameWnd::EnableDocking(DWORD dockStyle) {
  if (!m_pDockManager) {
    m_pDockManager = std::make_unique<DockingManager>();
    m_pDockManager->Create(this);
  }
  return m_pDockManager->EnableDocking(dockStyle);
}

BOOL FrameWnd::EnableAutoHidePanes(DWORD dockStyle) {
  // The call with 0 serves to create the docking manager, which the next line needs.
  if (!m_pDockManager) EnableDocking(0);
  return m_pDockManager->EnableAutoHidePanes(dockStyle);
}

void FrameWnd::DockPane(BasePane* pane, UINT nDockBarID, const Rect* rect) {
  if (!m_pDockManager) EnableDocking(CBRS_ALIGN_ANY);
  m_pDockManager->DockPane(pane, nDockBarID, rect);
}

BOOL FrameWnd::AddPane(BasePane* pane, BOOL bTail) {
  if (!m_pDockManager) EnableDocking(0);
  return m_pDockManager->AddPane(pane, bTail);
}

// The search starts at the parent, so a frame passed in is never its own result. Windows without a
// permanent object are stepped over.
FrameWnd* GetParentFrame(const Window* wnd) {
  if (!wnd || !wnd->m_hWnd) return nullptr;
  for (Hwnd h = GetParent(wnd->m_hWnd); h; h = GetParent(h))
    if (auto* f = dynamic_cast<FrameWnd*>(Window::FromHandlePermanent(h))) return f;
  return nullptr;
}

FrameWnd* GetTopLevelFrame(const Window* wnd) {
  if (!wnd || !wnd->m_hWnd) return nullptr;
  // Unlike GetParentFrame, the window itself counts: a frame without a parent frame is returned as
  // its own top-level frame.
  auto* f = dynamic_cast<FrameWnd*>(const_cast<Window*>(wnd));
  if (!f) f = GetParentFrame(wnd);
  while (f) {
    FrameWnd* up = GetParentFrame(f);
    if (!up) break;
    f = up;
  }
  return f;
}

}  // namespace plat::ui
