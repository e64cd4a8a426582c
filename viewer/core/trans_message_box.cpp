/*
 * Shows a modal message box with translated button captions and returns the result of the pressed
 * button. TransMessageBoxEx passes the call to the prompt service when an answerer is set;
 * otherwise it creates a box of the configured class, fills its fields and runs DoModal. DoModal
 * keeps a creation hook on the thread for as long as the dialog runs. OnInitDialog calls Layout,
 * which sizes everything around the measured text and stores each button's result, and OnButton
 * later picks that result by control id.
 */
#include "viewer/core/trans_message_box.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/prompt.h"
#include "viewer/core/trans_dialog.h"
#include "viewer/core/trans_engine.h"

using namespace plat::ui;
using namespace plat::ui::win;

// --- Process-wide settings ------------------------------------------------------------------

namespace {

// Null in either class pointer means the built-in class, chosen at the moment of use.
std::atomic<const RuntimeClass*> g_boxClass{nullptr};
std::atomic<const RuntimeClass*> g_buttonClass{nullptr};
std::atomic<IMessageBoxCentringProvider*> g_centring{nullptr};
std::atomic<bool> g_showWhileHidden{false};

}  // namespace

void SetMessageBoxClass(const RuntimeClass* boxClass) {
  g_boxClass.store(boxClass);
}
void SetMessageBoxButtonClass(const RuntimeClass* buttonClass) {
  g_buttonClass.store(buttonClass);
}
// The pointer is kept and not owned, so the provider must outlive each box laid out with it. Null
// returns to centring by the cursor's monitor.
void SetMessageBoxCentringProvider(IMessageBoxCentringProvider* provider) {
  g_centring.store(provider);
}
// Read at each position change, so it also affects boxes that are already open.
void SetMessageBoxShowWhileHidden(bool show) {
  g_showWhileHidden.store(show);
}

// --- The per-thread creation hooks ----------------------------------------------------------

namespace {

// One record per running DoModal of a thread, newest last. While busy is set, the hook is handling
// a notification, and further ones that this handling causes are answered at once.
struct HookRecord {
  HHOOK hook = nullptr;
  bool busy = false;
};

// Guards HookStacks. It is not recursive, and the hook can be re-entered from window calls, so it
// is released before each call into the window system.
std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
std::map<DWORD, std::vector<HookRecord>>& HookStacks() {
  static std::map<DWORD, std::vector<HookRecord>> stacks;
  return stacks;
}

// While a record's hook passes a notification on, the index of that record: nested boxes
// install one hook each, and the chain reaches this procedure again for the older records,
// which only pass the notification on from their own hook.
thread_local int t_passing = -1;

// Gives null for an index outside the stack, such as the -1 that CbtHook reaches when the oldest
// record passes on.
HHOOK HookOf(DWORD thread, int index) {
  std::lock_guard<std::mutex> g(HookLock());
  auto it = HookStacks().find(thread);
  if (it == HookStacks().end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size())
    return nullptr;
  return it->second[static_cast<std::size_t>(index)].hook;
}

// The former index is put back afterwards, so nested calls unwind correctly. With two boxes open,
// the newer hook passes on as index 1, the procedure is entered again and passes on as index 0,
// and then both values are restored in turn.
LRESULT PassOn(int index, int code, WPARAM wParam, LPARAM lParam) {
  const int saved = t_passing;
  t_passing = index;
  const LRESULT r = CallNextHookEx(HookOf(plat::CurrentThreadId(), index), code, wParam, lParam);
  t_passing = saved;
  return r;
}

// Makes windows created or activated on this thread visible while a box is running. Only the
// newest record does the work; a call arriving through PassOn goes straight to the next older
// hook.
LRESULT CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  if (t_passing >= 0) return PassOn(t_passing - 1, code, wParam, lParam);
  const DWORD thread = plat::CurrentThreadId();
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> g(HookLock());
    auto it = HookStacks().find(thread);
    if (it == HookStacks().end() || it->second.empty()) return 0;
    HookRecord& top = it->second.back();
    // Set when the ShowWindow below raises a new notification; 0 lets that operation proceed
    // without handling it a second time.
    if (top.busy) return 0;
    top.busy = true;
    index = it->second.size() - 1;
  }
  if (code == HCBT_CREATEWND) {
    auto* create = reinterpret_cast<CBT_CREATEWND*>(lParam);
    if (create && create->lpcs) create->lpcs->style |= WS_VISIBLE;
  } else if (code == HCBT_ACTIVATE) {
    const Hwnd activated = reinterpret_cast<Hwnd>(wParam);
    if (IsWindow(activated) && !IsWindowVisible(activated)) ShowWindow(activated, SW_SHOW);
  }
  {
    // The lock was released during the window calls, so the record is looked up again instead of
    // using the earlier reference, which a changed vector could have invalidated.
    std::lock_guard<std::mutex> g(HookLock());
    auto it = HookStacks().find(thread);
    if (it != HookStacks().end() && index < it->second.size()) it->second[index].busy = false;
  }
  return PassOn(static_cast<int>(index), code, wParam, lParam);
}

// The record is pushed before the hook is installed, so the procedure finds an entry from its
// first call. If installing fails, the handle stays null and PopHook only removes the record.
void PushHook() {
  const DWORD thread = plat::CurrentThreadId();
  {
    std::lock_guard<std::mutex> g(HookLock());
    HookStacks()[thread].push_back(HookRecord{});
  }
  HHOOK hook = SetWindowsHookEx(WH_CBT, &CbtHook, nullptr, 0);
  std::lock_guard<std::mutex> g(HookLock());
  HookStacks()[thread].back().hook = hook;
}

void PopHook() {
  const DWORD thread = plat::CurrentThreadId();
  HHOOK hook = nullptr;
  {
    std::lock_guard<std::mutex> g(HookLock());
    auto it = HookStacks().find(thread);
    if (it == HookStacks().end() || it->second.empty()) return;
    hook = it->second.back().hook;
  }
  // Unhooked before the record goes, so a notification can't reach a hook whose record is already
  // removed.
  if (hook) UnhookWindowsHookEx(hook);
  std::lock_guard<std::mutex> g(HookLock());
  auto it = HookStacks().find(thread);
  if (it == HookStacks().end()) return;
  it->second.pop_back();
  // The thread's entry goes with its last record, so finished threads leave nothing in the map.
  if (it->second.empty()) HookStacks().erase(it);
}

// The buttons of each style's low bits: control id, caption string, result.
struct ButtonSpec {
  int id;
  unsigned int caption;
  int result;
};
struct StyleButtons {
  int count;
  ButtonSpec buttons[3];
};
// Indexed by the low four bits of the style. Style 4 gives two buttons: control 15 with caption
// 23006 and result 6 (IDYES), and control 14 with caption 23003 and result 7 (IDNO). The control
// ids are the box's own; callers see only the result.
const StyleButtons kStyleButtons[6] = {
    {1, {{16, 23004, 1}}},                                   // OK
    {2, {{15, 23004, 1}, {14, 23001, 2}}},                   // OK, Cancel
    {3, {{15, 23000, 3}, {16, 23005, 4}, {14, 23002, 5}}},   // Abort, Retry, Ignore
    {3, {{15, 23006, 6}, {16, 23003, 7}, {14, 23001, 2}}},   // Yes, No, Cancel
    {2, {{15, 23006, 6}, {14, 23003, 7}}},                   // Yes, No
    {2, {{15, 23005, 4}, {14, 23001, 2}}},                   // Retry, Cancel
};

// Maps a control id to its slot in m_results: 15 to 0, 16 to 1, 14 to 2. Other ids give -1.
int PositionOf(int id) {
  for (int i = 0; i < 3; ++i)
    if (CTransMessageBox::kButtonIds[i] == id) return i;
  return -1;
}

}  // namespace

// --- CTransButton and CTransMessageBox ------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CTransButton, Window)
UI_IMPLEMENT_DYNCREATE(CTransMessageBox, DialogEx)

const MessageMap& CTransMessageBox::GetThisMessageMap() {
  static const auto map = MessageMap::Of<CTransMessageBox, DialogEx>({
      OnCommandRange(14, 16, &CTransMessageBox::OnButton),
      OnMessage(CAppVisibility::WM_APP_SHOW_CMD, &CTransMessageBox::OnAppShowCmd),
      On(WM_WINDOWPOSCHANGING, &CTransMessageBox::OnWindowPosChanging),
      On(WM_DESTROY, &CTransMessageBox::OnDestroy),
  });
  return map;
}

// Both bases receive the address of the handle, not its value, because the window is created only
// later.
CTransMessageBox::CTransMessageBox()
    : DialogEx(kTemplateId, nullptr), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd) {}

CTransMessageBox::~CTransMessageBox() {
  UnregisterModalPopUp(&m_popUpSlot);
  for (Window*& b : m_buttons) {
    delete b;
    b = nullptr;
  }
}

// Returns m_chosen and not the dialog's own result, which is the control id. Pressing Yes ends the
// dialog with 15, but the caller gets 6.
INT_PTR CTransMessageBox::DoModal() {
  RegisterModalPopUp(&m_popUpSlot, this);
  PushHook();
  InitCommonControls();
  DialogEx::DoModal();
  PopHook();
  UnregisterModalPopUp(&m_popUpSlot);
  return m_chosen;
}

BOOL CTransMessageBox::OnInitDialog() {
  DialogEx::OnInitDialog();
  m_icon.SubclassDlgItem(kIconId, this);
  m_text.SubclassDlgItem(kTextId, this);
  // Wrapped so that Layout can hide them when it creates the translated buttons.
  for (int i = 0; i < 3; ++i) m_templateButtons[i].SubclassDlgItem(kButtonIds[i], this);
  Layout();
  // The first created button takes the focus and answers Enter.
  if (m_buttons[0] && m_buttons[0]->m_hWnd) {
    SetDefID(static_cast<UINT>(m_buttons[0]->GetDlgCtrlID()));
    GotoDlgCtrl(m_buttons[0]);
    // FALSE tells the dialog manager that the focus has been set already; TRUE would let it choose
    // a control itself.
    return FALSE;
  }
  return TRUE;
}

void CTransMessageBox::Layout() {
  // Mapping 1000 dialog units instead of 8 keeps rounding errors small. If 1000 units are 1750
  // pixels wide, h8 is 14 and h4 is 7.
  Rect units{0, 0, 1000, 1000};
  MapDialogRect(&units);
  const int h8 = units.right * 8 / 1000;
  const int v8 = units.bottom * 8 / 1000;
  const int h4 = units.right * 4 / 1000;

  UINT iconId = IDI_INFORMATION;
  // Bits 4 to 7 choose the icon; any other value, zero included, shows the information icon.
  switch (m_style & 0xF0) {
    case 0x10: iconId = IDI_ERROR; break;
    case 0x20: iconId = IDI_QUESTION; break;
    case 0x30: iconId = IDI_WARNING; break;
    default: break;
  }
  m_icon.SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(LoadIcon(nullptr, MAKEINTRESOURCE(iconId))));
  // Read after the icon is set, since a static control may resize itself to its icon.
  Rect iconRect;
  m_icon.GetWindowRect(&iconRect);
  const int iconW = iconRect.Width(), iconH = iconRect.Height();
  m_icon.SetWindowPos(nullptr, h8, v8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  Rect textRect;
  m_text.GetWindowRect(&textRect);
  // The template's text width is the wrapping width. DT_CALCRECT sets the height, narrows the
  // rectangle for short text and widens it for a word that does not fit.
  Rect measured{0, 0, textRect.Width(), 0};
  if (HDC dc = GetDC(m_hWnd)) {
    HGDIOBJ old = SelectObject(dc, GetFont());
    DrawText(dc, m_message.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(m_hWnd, dc);
  }
  const int textX = h8 + iconW + h8;
  const int textW = measured.Width(), textH = measured.Height();
  const int contentW = textX + textW + h8;
  const int contentH = std::max(v8 + iconH + v8, v8 + textH + v8);
  m_text.SetWindowPos(nullptr, textX, v8, textW, textH, SWP_NOZORDER | SWP_NOACTIVATE);
  m_text.SetWindowText(m_message.c_str());

  const unsigned int kind = m_style & 0x0F;
  if (kind > 5) return;  // the template as it is: its buttons, each answering 0
  const StyleButtons& spec = kStyleButtons[kind];
  const int n = spec.count;
  // Button widths and heights are fixed pixels, only the gaps scale. Three buttons with h4 = 7
  // need 225 + 14 = 239 pixels; with h8 = 14 the client area is then at least 267 wide.
  const int rowW = n * 75 + (n - 1) * h4;
  const int clientW = std::max(contentW, rowW + 2 * h8);
  const int clientH = contentH + 23 + v8;

  const RuntimeClass* buttonClass = g_buttonClass.load();
  if (!buttonClass) buttonClass = UI_RUNTIME_CLASS(CTransButton);
  // Three objects are made whatever the style, but only the first n get a window. An object that
  // is not a Window is deleted and its slot stays null.
  for (Window*& b : m_buttons) {
    Object* o = buttonClass->CreateObject();
    b = dynamic_cast<Window*>(o);
    if (!b) delete o;
  }
  // The created buttons reuse the control ids of these, so the template's own must not stay
  // visible.
  for (Window& t : m_templateButtons) t.ShowWindow(SW_HIDE);
  CTransEngine* engine = CTransEngine::GetInstance();
  int x = (clientW - rowW) / 2;
  for (int k = 0; k < n; ++k) {
    const ButtonSpec& s = spec.buttons[k];
    // Stored by id and not by screen order: for OK and Cancel, the second button (id 14) fills
    // slot 2.
    m_results[PositionOf(s.id)] = s.result;
    if (Window* b = m_buttons[k]) {
      const std::wstring caption = engine->LoadString(s.caption);
      b->Create(WC_BUTTON, caption.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                Rect{x, contentH, x + 75, contentH + 23}, this, static_cast<UINT>(s.id));
      b->SetFont(GetFont());
    }
    x += 75 + h4;
  }

  // Grows the client size by caption and borders, because SetWindowPos takes the outer size.
  Rect frame{0, 0, clientW, clientH};
  AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  ::plat::ui::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, frame.Width(), frame.Height(),
                           SWP_NOMOVE | SWP_NOACTIVATE);
  if (IMessageBoxCentringProvider* provider = g_centring.load()) {
    Point centre;
    provider->GetCentrePoint(&centre);
    Rect r;
    GetWindowRect(&r);
    SetWindowPos(nullptr, centre.x - r.Width() / 2, centre.y - r.Height() / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    CenterOnCursorMonitor();
  }
  if (!m_caption.empty()) SetWindowText(m_caption.c_str());
  BringToFront();
}

void CTransMessageBox::CenterOnCursorMonitor() {
  Rect box;
  GetWindowRect(&box);
  // This is the cursor position at the thread's last retrieved message. The signed macros keep
  // negative coordinates, which occur on monitors left of or above the primary one.
  const DWORD pos = GetMessagePos();
  const Point cursor{GET_X_LPARAM(static_cast<LPARAM>(pos)), GET_Y_LPARAM(static_cast<LPARAM>(pos))};
  Window* owner = GetOwner();
  Window* top = owner ? owner->GetTopLevelParent() : nullptr;
  Rect frame;
  if (top) top->GetWindowRect(&frame);
  // Applies only if the owner is itself a top-level window and the cursor lies over it; otherwise
  // CenterWindow places the box.
  if (owner && top && owner->m_hWnd == top->m_hWnd && frame.Contains(cursor)) {
    MONITORINFO info;
    if (GetMonitorInfo(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &info)) {
      // Uses the full monitor area. On a 1920 x 1080 monitor starting at x = 1920, a 400 x 200 box
      // goes to 2680, 440.
      const Rect& m = info.rcMonitor;
      SetWindowPos(nullptr, m.left + (m.Width() - box.Width()) / 2,
                   m.top + (m.Height() - box.Height()) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
  }
  CenterWindow();
}

void CTransMessageBox::BringToFront() {
  BringWindowToFront(this);
}

// The title reported is the message text, not the caption, which may be empty.
void CTransMessageBox::GetTitle(std::wstring* title) {
  if (title) *title = m_message;
}

// True means a window was there to receive the request, not that it has closed.
bool CTransMessageBox::Close() {
  if (!IsWindow(m_hWnd)) return false;
  SendCloseRequest(m_hWnd);
  return true;
}

bool CTransMessageBox::IsOpen() {
  return IsWindow(m_hWnd) != 0;
}

int CTransMessageBox::OnAppStateChanging(int showCmd) {
  if (!IsWindow(m_hWnd)) return 0;
  // A different top-level parent is told first, if its permanent wrapper also is a CZorAppWnd; the
  // box then handles the change itself.
  if (Window* top = GetTopLevelParent(); top && top->m_hWnd != m_hWnd) {
    if (auto* listener = dynamic_cast<CZorAppWnd*>(Window::FromHandlePermanent(top->m_hWnd)))
      listener->OnAppStateChanging(showCmd);
  }
  return CZorAppWnd::OnAppStateChanging(showCmd);
}

void CTransMessageBox::OnButton(UINT id) {
  const int position = PositionOf(static_cast<int>(id));
  if (position < 0) return;
  // Stored before the dialog ends, because DoModal returns this value.
  m_chosen = m_results[position];
  EndDialog(static_cast<int>(id));
}

LRESULT CTransMessageBox::OnAppShowCmd(WPARAM showCmd, LPARAM) {
  const int s = static_cast<int>(showCmd);
  ApplyAppShowCmd(s);
  // Zero is SW_HIDE, so the box comes to the front only for the other commands.
  if (s != 0) BringToFront();
  return 0;
}

void CTransMessageBox::OnWindowPosChanging(WINDOWPOS* pos) {
  if (pos && IsApplicationHidden() && !g_showWhileHidden.load()) {
    // The full flags are kept before the show bit is removed. Default runs last and so sees the
    // changed structure, which keeps the box hidden with the application.
    m_pendingPosFlags = pos->flags;
    pos->flags &= ~SWP_SHOWWINDOW;
  }
  Default();
}

void CTransMessageBox::OnDestroy() {
  UnregisterModalPopUp(&m_popUpSlot);
  Default();
}

// --- The message-box functions --------------------------------------------------------------

int TransMessageBoxEx(Hwnd owner, const wchar_t* text, const wchar_t* caption, unsigned int style,
                      int closable) {
  // Scripted runs answer every box, translated ones included, through the prompt service.
  if (plat::ui::HasPromptAnswerer())
    return plat::ui::MessageBox(owner, text ? text : L"", caption ? caption : L"", style);
  const RuntimeClass* boxClass = g_boxClass.load();
  if (!boxClass) boxClass = UI_RUNTIME_CLASS(CTransMessageBox);
  Object* object = boxClass->CreateObject();
  auto* box = dynamic_cast<CTransMessageBox*>(object);
  // A configured class that is no CTransMessageBox can't be run, so the answer is 2 (IDCANCEL).
  if (!box) {
    delete object;
    return 2;
  }
  box->m_message = text ? text : L"";
  box->m_caption = caption ? caption : L"";
  box->m_style = style;
  box->m_closable = closable != 0;
  // An owner handle that is no longer a window is treated as no owner.
  box->m_pParentWnd = IsWindow(owner) ? Window::FromHandle(owner) : nullptr;
  const int result = static_cast<int>(box->DoModal());
  delete box;
  return result;
}

int TransMessageBox(const wchar_t* text, const wchar_t* caption, unsigned int style, int closable) {
  return TransMessageBoxEx(nullptr, text, caption, style, closable);
}

int TransAfxMessageBox(const wchar_t* text, unsigned int style, unsigned int, int closable) {
  return TransMessageBoxEx(nullptr, text, L"", style, closable);
}

int TransAfxMessageBox(unsigned int stringId, unsigned int style, unsigned int helpId,
                       int closable) {
  const std::wstring text = CTransEngine::GetInstance()->LoadString(stringId);
  return TransAfxMessageBox(text.c_str(), style, helpId, closable);
}
