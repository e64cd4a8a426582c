// The framework classes: run-time classes, message maps and command routing, the window
// wrapper, UI threads, the application object, and the DC wrappers.
#include "platform/ui/wnd.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"

namespace plat::ui {

using namespace win;

// Run-time classes

namespace {
// Registry behind RuntimeClass::FromName. The mutex covers both the appending in the RuntimeClass
// constructor and the search.
struct ClassList {
  std::mutex m;
  std::vector<const RuntimeClass*> all;
};
// The list is created on first use and is not freed. RuntimeClass objects are static objects whose
// constructors register themselves, so the list must exist whenever the first of them runs,
// whatever the initialization order.
ClassList& Classes() {
  static ClassList* c = new ClassList;
  return *c;
}
}  // namespace

// Construction registers the object by address, and nothing here removes it again. A RuntimeClass
// must therefore live as long as FromName can be called, which is why the ones below are static
// members.
RuntimeClass::RuntimeClass(const char* name, int size, Object* (*create)(),
                           const RuntimeClass* base)
    : m_lpszClassName(name), m_nObjectSize(size), m_pfnCreateObject(create), m_pBaseClass(base) {
  ClassList& c = Classes();
  std::lock_guard<std::mutex> g(c.m);
  c.all.push_back(this);
}

// Gives null for a class registered without a factory, as the five classes defined below are.
Object* RuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Walks the base chain starting with this class, so a class counts as derived from itself. Classes
// are compared by address, and a null base gives false.
bool RuntimeClass::IsDerivedFrom(const RuntimeClass* base) const {
  for (const RuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

// Linear, case-sensitive search under the lock. If two classes share a name, the one registered
// first is returned.
const RuntimeClass* RuntimeClass::FromName(const char* name) {
  if (!name) return nullptr;
  ClassList& c = Classes();
  std::lock_guard<std::mutex> g(c.m);
  for (const RuntimeClass* r : c.all)
    if (std::strcmp(r->m_lpszClassName, name) == 0) return r;
  return nullptr;
}

const RuntimeClass Object::kRuntimeClass("Object", static_cast<int>(sizeof(Object)), nullptr,
                                         nullptr);
const RuntimeClass* Object::GetRuntimeClass() const {
  return &kRuntimeClass;
}
bool Object::IsKindOf(const RuntimeClass* c) const {
  return GetRuntimeClass()->IsDerivedFrom(c);
}

const RuntimeClass CmdTarget::kRuntimeClass("CmdTarget", static_cast<int>(sizeof(CmdTarget)),
                                            nullptr, &Object::kRuntimeClass);
const RuntimeClass Window::kRuntimeClass("Window", static_cast<int>(sizeof(Window)), nullptr,
                                         &CmdTarget::kRuntimeClass);
const RuntimeClass Thread::kRuntimeClass("Thread", static_cast<int>(sizeof(Thread)), nullptr,
                                         &CmdTarget::kRuntimeClass);
const RuntimeClass App::kRuntimeClass("App", static_cast<int>(sizeof(App)), nullptr,
                                      &Thread::kRuntimeClass);

// Message maps

MessageMap::MessageMap(const MessageMap* base, std::initializer_list<Entry> entries)
    : base_(base), entries_(entries) {}

// Root of the map chain. Its null base is what ends the walk in DispatchEntry.
const MessageMap& CmdTarget::GetThisMessageMap() {
  static const MessageMap map(nullptr, {});
  return map;
}

// Searches this object's map first and then the base maps, so a derived class's entries come
// before those of its bases. A matching handler that leaves handled false does not stop the
// search: later entries and base maps still get their turn.
bool CmdTarget::DispatchEntry(MessageMap::Kind kind, UINT message, UINT id, WPARAM wParam,
                              LPARAM lParam, void* extra, LRESULT* result, CmdHandlerInfo* info) {
  using K = MessageMap::Kind;
  for (const MessageMap* map = &GetMessageMap(); map; map = map->Base()) {
    for (const MessageMap::Entry& e : map->Entries()) {
      bool match = false;
      switch (kind) {
        case K::kMessage:
          // Registered messages are stored by name, and their number is looked up while matching.
          // RegisterWindowMessage hands out numbers from 0xC000 up, so the range test spares
          // ordinary messages the lookup.
          match = (e.kind == K::kMessage && e.message == message) ||
                  (e.kind == K::kRegistered && e.name && message >= 0xC000 &&
                   RegisterWindowMessage(e.name) == message);
          break;
        case K::kThreadMessage:
          match = (e.kind == K::kThreadMessage && e.message == message) ||
                  (e.kind == K::kRegisteredThread && e.name && message >= 0xC000 &&
                   RegisterWindowMessage(e.name) == message);
          break;
        case K::kCommand:
          // For commands, message holds the notification code, and the id range is inclusive at
          // both ends.
          match = (e.kind == K::kCommand || e.kind == K::kCommandEx) && e.message == message &&
                  id >= e.idFirst && id <= e.idLast;
          break;
        case K::kUpdateUI:
          match = e.kind == K::kUpdateUI && id >= e.idFirst && id <= e.idLast;
          break;
        case K::kNotify:
          // Only the low 16 bits are compared, because OnCmdMsg can pass no more than that.
          // NM_CLICK is -2, or 0xFFFFFFFE in the entry; it arrives as 0xFFFE and still matches.
          match = e.kind == K::kNotify && (e.message & 0xFFFF) == (message & 0xFFFF) &&
                  id >= e.idFirst && id <= e.idLast;
          break;
        case K::kNotifyReflect:
          // Reflected entries live in the control's own map, so there is no id to compare.
          match = e.kind == K::kNotifyReflect && (e.message & 0xFFFF) == (message & 0xFFFF);
          break;
        case K::kCommandReflect:
          match = e.kind == K::kCommandReflect && e.message == message;
          break;
        default:
          break;
      }
      if (!match) continue;
      // With info set this is a query: it reports that this object has a matching entry and does
      // not call the handler. DoUpdate relies on that to look for a command handler without
      // running the command.
      if (info) {
        info->pTarget = this;
        return true;
      }
      bool handled = false;
      // Command, update and notify handlers receive the control or command id as their first
      // argument, because an entry may cover a range of ids. The other kinds receive the message
      // number.
      const bool passId = kind == K::kCommand || kind == K::kUpdateUI || kind == K::kNotify;
      const LRESULT r = e.handler(this, passId ? id : message, wParam, lParam, extra, &handled);
      // The caller's result is written only when a handler took the message, so an unhandled one
      // leaves it as it was.
      if (handled) {
        if (result) *result = r;
        return true;
      }
    }
  }
  return false;
}

// Sorts one call into three kinds of map entry by looking at nCode: an update request, a
// notification packed with WM_NOTIFY in the high word, or otherwise a plain command. The handler's
// LRESULT is dropped here; for notifications, Window::OnNotify passes a result pointer inside
// pExtra instead.
BOOL CmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) {
  using K = MessageMap::Kind;
  LRESULT r = 0;
  if (static_cast<UINT>(nCode) == CN_UPDATE_COMMAND_UI)
    return DispatchEntry(K::kUpdateUI, 0, nID, 0, 0, pExtra, &r, pHandlerInfo) ? TRUE : FALSE;
  // Undoes the packing done in Window::OnNotify. Code 0xFFFE with WM_NOTIFY (0x004E) arrives as
  // 0x004EFFFE; the high word selects this branch and the low word is the code to match.
  if (HIWORD(static_cast<std::uintptr_t>(static_cast<UINT>(nCode))) == WM_NOTIFY)
    return DispatchEntry(K::kNotify, LOWORD(static_cast<std::uintptr_t>(static_cast<UINT>(nCode))),
                         nID, 0, 0, pExtra, &r, pHandlerInfo)
               ? TRUE
               : FALSE;
  return DispatchEntry(K::kCommand, static_cast<UINT>(nCode), nID, 0, 0, pExtra, &r, pHandlerInfo)
             ? TRUE
             : FALSE;
}

// Command UI

void CmdUI::Enable(BOOL) {
  // The base version just records that an update handler expressed an opinion. DoUpdate reads the
  // flag, so an override has to set it too, as TestCmdUI does.
  m_bEnableChanged = TRUE;
}
void CmdUI::SetCheck(int) {}
void CmdUI::SetRadio(BOOL bOn) {
  SetCheck(bOn ? 1 : 0);
}
void CmdUI::SetText(const wchar_t*) {}

// Runs the target's update handler and, if asked, disables the item when nobody could carry out
// the command. An id of 0 or a null target counts as done.
BOOL CmdUI::DoUpdate(CmdTarget* target, BOOL bDisableIfNoHandler) {
  if (m_nID == 0 || !target) return TRUE;
  // Cleared first so that the test below sees just what this update call did, not an earlier one.
  m_bEnableChanged = FALSE;
  const BOOL handled =
      target->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr);
  // If the update handler did not call Enable, look for a command handler in query mode. With none
  // found the item is disabled; with one found its state is left alone.
  if (bDisableIfNoHandler && !m_bEnableChanged) {
    CmdHandlerInfo info;
    if (!target->OnCmdMsg(m_nID, static_cast<int>(CN_COMMAND), this, &info)) Enable(FALSE);
  }
  return handled;
}

namespace {
// Records whether an update handler enabled a command.
class TestCmdUI : public CmdUI {
 public:
  // Starts as TRUE so that a command without an update handler is treated as enabled.
  BOOL enabled = TRUE;
  void Enable(BOOL bOn) override {
    enabled = bOn;
    m_bEnableChanged = TRUE;
  }
};
}  // namespace

// Window

namespace {

// Stack of the messages this thread is handling, innermost last. A handler that sends another
// message causes a nested push, and Default, GetCurrentMessage and ReflectLastMsg read the top
// entry. Code that calls WindowProc directly must push and pop its own entry.
thread_local std::vector<MSG> t_current;
// Wrappers made on demand for handles that have no permanent one. They are per thread and last
// until DeleteTempMap.
thread_local std::unordered_map<Hwnd, std::unique_ptr<Window>> t_tempWindows;
thread_local std::unordered_map<HDC, std::unique_ptr<Dc>> t_tempDcs;

// Stores or clears the permanent wrapper in the window's record. A handle without a record is
// ignored.
void Bind(Hwnd h, Window* w) {
  detail::WithRec(h, [&](detail::WindowRec* r) {
    if (r) r->wrapper = w;
    return 0;
  });
}

}  // namespace

namespace detail {

// Window procedure installed by CreateEx and SubclassWindow. It finds the C++ object bound to the
// handle, records the message on t_current and calls WindowProc. A window whose wrapper has been
// detached falls back to default processing.
LRESULT WrapperProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = GetWindowWrapper(hwnd);
  if (!w) return ::plat::ui::DefWindowProc(hwnd, message, wParam, lParam);
  MSG cur;
  cur.hwnd = hwnd;
  cur.message = message;
  cur.wParam = wParam;
  cur.lParam = lParam;
  t_current.push_back(cur);
  // The destructor pops the entry on any way out, including an exception, so the stack stays
  // balanced.
  struct Pop {
    ~Pop() { t_current.pop_back(); }
  } pop;
  const LRESULT r = w->WindowProc(message, wParam, lParam);
  // OnNcDestroy normally unbinds the window, and PostNcDestroy may then delete the object. The
  // pointer comparison comes first so that w is dereferenced only while it is still bound.
  if (message == WM_NCDESTROY && GetWindowWrapper(hwnd) == w && w->m_hWnd == hwnd) {
    // A map without the default WM_NCDESTROY handling: unbind all the same.
    w->Detach();
  }
  return r;
}

// Returns the permanent wrapper if there is one, otherwise a temporary one, reused for the same
// handle until DeleteTempMap. Callers must not keep the pointer beyond the current message. A null
// or dead handle gives null.
Window* HandleToWindow(Hwnd hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  if (Window* w = GetWindowWrapper(hwnd)) return w;
  auto& slot = t_tempWindows[hwnd];
  if (!slot) {
    slot = std::make_unique<Window>();
    slot->m_hWnd = hwnd;
    // Makes the destructor return at once, so dropping the wrapper does not destroy a window it
    // merely refers to.
    slot->temporary_ = true;
  }
  return slot.get();
}

// Same scheme as HandleToWindow, but a DC has no permanent wrapper to look for, and apart from
// null the handle is not checked.
Dc* HandleToDc(HDC dc) {
  if (!dc) return nullptr;
  auto& slot = t_tempDcs[dc];
  if (!slot) {
    slot = std::make_unique<Dc>();
    slot->m_hDC = dc;
    slot->m_hAttribDC = dc;
  }
  return slot.get();
}

}  // namespace detail

// Destroys the window only if this object is its permanent wrapper and the caller is on the
// window's own thread. Derived parts are already gone here, so virtual calls made during the
// destruction reach Window's versions; a class that needs its own handlers then must destroy the
// window earlier.
Window::~Window() {
  if (temporary_ || !m_hWnd) return;
  if (GetWindowWrapper(m_hWnd) == this && IsWindow(m_hWnd) &&
      detail::OwnerThread(m_hWnd) == CurrentThreadId()) {
    ::plat::ui::DestroyWindow(m_hWnd);
  }
  // After a normal destruction OnNcDestroy has cleared m_hWnd and there is nothing left to do. If
  // the window is still bound, for example because another thread owns it, unbinding keeps it from
  // pointing at a dead object.
  if (m_hWnd && GetWindowWrapper(m_hWnd) == this) Detach();
}

const MessageMap& Window::GetThisMessageMap() {
  static const auto map = MessageMap::Of<Window, CmdTarget>({
      On(WM_NCDESTROY, &Window::OnNcDestroy),
  });
  return map;
}

Window* Window::FromHandle(Hwnd hwnd) {
  return detail::HandleToWindow(hwnd);
}
Window* Window::FromHandlePermanent(Hwnd hwnd) {
  return GetWindowWrapper(hwnd);
}

// Ends the life of all temporary wrappers of this thread. The handles are cleared first so that
// the wrappers' destructors have no window or DC to act on.
void Window::DeleteTempMap() {
  for (auto& [h, w] : t_tempWindows) w->m_hWnd = nullptr;
  t_tempWindows.clear();
  for (auto& [h, d] : t_tempDcs) d->m_hDC = d->m_hAttribDC = nullptr;
  t_tempDcs.clear();
}

// Binds the object to an existing window that has no wrapper yet. The window procedure is not
// changed; SubclassWindow does that as a second step.
BOOL Window::Attach(Hwnd hwnd) {
  if (!IsWindow(hwnd) || GetWindowWrapper(hwnd)) return FALSE;
  m_hWnd = hwnd;
  Bind(hwnd, this);
  return TRUE;
}

// Separates object and window without destroying either and hands the handle back. The binding is
// cleared only if it is this object's, so another wrapper's binding survives.
Hwnd Window::Detach() {
  Hwnd h = m_hWnd;
  if (h && GetWindowWrapper(h) == this) Bind(h, nullptr);
  m_hWnd = nullptr;
  return h;
}

// Binding comes before the procedure is swapped, so WrapperProc finds the object from its first
// message on. PreSubclassWindow runs in between, with m_hWnd valid but messages still going to the
// old procedure.
BOOL Window::SubclassWindow(Hwnd hwnd) {
  if (!Attach(hwnd)) return FALSE;
  PreSubclassWindow();
  const auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc)));
  // If WrapperProc was already installed, storing it as the super procedure would make
  // DefWindowProc call straight back into WrapperProc without end.
  if (old != &detail::WrapperProc) m_pfnSuper = old;
  return TRUE;
}

BOOL Window::SubclassDlgItem(UINT id, Window* parent) {
  if (!parent) return FALSE;
  Hwnd h = ::plat::ui::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

// The old procedure is put back before Detach, because Detach clears m_hWnd.
Hwnd Window::UnsubclassWindow() {
  if (m_pfnSuper) SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

// Builds the class name from the four attributes, so style 8 with null handles becomes
// "UiWnd:8:0:0:0" and equal requests share one class. The static map owns the string, which keeps
// the returned pointer valid after the call.
const wchar_t* RegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex m;
  static std::map<std::wstring, std::unique_ptr<std::wstring>> names;
  std::wstring name = L"UiWnd:" + std::to_wstring(style) + L":" +
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(cursor)) + L":" +
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(background)) + L":" +
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(icon));
  // Held across the registration too, so two threads asking for the same attributes cannot both
  // register the class.
  std::lock_guard<std::mutex> g(m);
  auto& slot = names[name];
  if (!slot) {
    slot = std::make_unique<std::wstring>(name);
    WNDCLASS wc;
    wc.style = style;
    // Windows of this class start with the default procedure; CreateEx puts WrapperProc in front
    // of it for each window.
    wc.lpfnWndProc = &::plat::ui::DefWindowProc;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = slot->c_str();
    RegisterClass(&wc);
  }
  return slot->c_str();
}

BOOL Window::PreCreateWindow(CREATESTRUCT& cs) {
  // Supplies a class only when the caller named none. A class background may be given as a system
  // colour index plus one in place of a brush, hence COLOR_WINDOW + 1.
  if (!cs.lpszClass)
    cs.lpszClass =
        RegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                         reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
  return TRUE;
}

// Creates the window and binds it to this object while creation is still running. Fails at once if
// the object already has a window. After FALSE from a later step the object may have been deleted
// by PostNcDestroy, so callers must not touch a self-deleting one.
BOOL Window::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName,
                      DWORD style, int x, int y, int width, int height, Hwnd parent, HMENU idOrMenu,
                      void* param) {
  if (m_hWnd) return FALSE;
  CREATESTRUCT cs;
  cs.dwExStyle = exStyle;
  cs.lpszClass = className;
  cs.lpszName = windowName;
  cs.style = static_cast<LONG>(style);
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.hwndParent = parent;
  cs.hMenu = idOrMenu;
  cs.lpCreateParams = param;
  // PreCreateWindow may change cs or refuse. On refusal there is no window to send WM_NCDESTROY,
  // so PostNcDestroy is called directly to let a self-deleting object free itself.
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  // Binds from inside CreateWindowEx, because waiting for it to return would be too late for
  // messages sent during creation, such as WM_CREATE. The class's own procedure is kept in
  // m_pfnSuper, where DefWindowProc passes on what the map does not handle.
  detail::SetCreationCallback([this](Hwnd h) {
    m_hWnd = h;
    Bind(h, this);
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc)));
  });
  Hwnd h =
      CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                     cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Cleared so that a creation that failed early cannot leave a callback holding this object for
  // the next window.
  detail::SetCreationCallback(nullptr);
  // A window that was bound and then failed has been destroyed and unbound already, and its
  // PostNcDestroy may have deleted this object: nothing of it is touched here.
  return h ? TRUE : FALSE;
}

BOOL Window::Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                    const Rect& rect, Window* parent, UINT id, void* context) {
  // WS_CHILD is forced on, and for a child window the menu argument carries the control id.
  return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.Width(),
                  rect.Height(), SafeHwnd(parent),
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), context);
}

BOOL Window::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::plat::ui::DestroyWindow(m_hWnd);
}

// Final step of a window's life, and its order matters. Default needs the handle and m_pfnSuper,
// Detach then drops the handle, and PostNcDestroy comes last because it may delete the object.
void Window::OnNcDestroy() {
  const auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(m_hWnd, GWLP_WNDPROC));
  Default();
  // Restores the earlier procedure only if WrapperProc was still the installed one, so a procedure
  // placed on top of it later is not overwritten.
  if (proc == &detail::WrapperProc && m_pfnSuper)
    SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  Detach();
  PostNcDestroy();
}

// The message map has first refusal; whatever OnWndMsg does not take goes to the default
// procedure.
LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

LRESULT Window::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::plat::ui::DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Repeats the message with the parameters it arrived with, ignoring changes a handler made to its
// own arguments. The entry is copied because nested messages can make the vector reallocate.
// Outside a message it returns 0.
LRESULT Window::Default() {
  if (t_current.empty()) return 0;
  const MSG m = t_current.back();
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

// The pointer goes into t_current, so a nested message can invalidate it. Copy what is needed
// before sending anything.
const MSG* Window::GetCurrentMessage() {
  return t_current.empty() ? nullptr : &t_current.back();
}

// Tries the possible receivers in order: command and notify routing, the child control that caused
// the message, this window's map, and last the owner-draw control. FALSE asks the caller for
// default processing.
BOOL Window::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT r = 0;
  // Both this branch and the WM_NOTIFY one return, so neither message reaches the ordinary map
  // lookup below.
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      if (pResult) *pResult = 1;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NOTIFY) {
    auto* n = reinterpret_cast<NMHDR*>(lParam);
    if (n && n->hwndFrom && OnNotify(wParam, lParam, &r)) {
      if (pResult) *pResult = r;
      return TRUE;
    }
    return FALSE;
  }
  // Messages a control may handle itself first.
  Hwnd child = nullptr;
  switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<Hwnd>(lParam);
      break;
    case WM_PARENTNOTIFY:
      // For other events, such as mouse clicks, lParam holds coordinates and not a window handle.
      if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
        child = reinterpret_cast<Hwnd>(lParam);
      break;
    default:
      break;
  }
  // The control's own wrapper comes before this window's map here, so a control that paints or
  // scrolls itself overrides its parent's handler.
  if (child && ReflectLastMsg(child, &r)) {
    if (pResult) *pResult = r;
    return TRUE;
  }
  if (DispatchEntry(MessageMap::Kind::kMessage, message, 0, wParam, lParam, nullptr, &r, nullptr)) {
    if (pResult) *pResult = r;
    return TRUE;
  }
  // The owner-draw messages the window's map does not handle go to the control's wrapper
  // (menus excepted), as the framework's default handlers reflect them.
  Hwnd item = nullptr;
  // Unlike the scroll and colour messages, these go to the control only after the window's own map
  // has passed on them.
  switch (message) {
    case WM_DRAWITEM:
      if (auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam); di && di->CtlType != ODT_MENU)
        item = di->hwndItem;
      break;
    case WM_MEASUREITEM:
      // MEASUREITEMSTRUCT carries no window handle, so the control is found by its id.
      if (auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam); mi && mi->CtlType != ODT_MENU)
        item = ::plat::ui::GetDlgItem(m_hWnd, static_cast<int>(mi->CtlID));
      break;
    case WM_DELETEITEM:
      if (auto* de = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)) item = de->hwndItem;
      break;
    case WM_COMPAREITEM:
      if (auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)) item = ci->hwndItem;
      break;
    default:
      break;
  }
  if (item && ReflectLastMsg(item, &r)) {
    if (pResult) *pResult = r;
    return TRUE;
  }
  return FALSE;
}

// A null lParam means a menu or accelerator command; otherwise it is the handle of the control
// sending a notification. Returning TRUE stops default processing.
BOOL Window::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  Hwnd ctrl = reinterpret_cast<Hwnd>(lParam);
  int code = HIWORD(wParam);
  if (!ctrl) {
    if (id == 0) return FALSE;
    // A menu or accelerator command that its update handler disabled is dropped.
    TestCmdUI state;
    state.m_nID = id;
    OnCmdMsg(id, static_cast<int>(CN_UPDATE_COMMAND_UI), &state, nullptr);
    // Returning TRUE marks the command as dealt with, although no command handler has run.
    if (!state.enabled) return TRUE;
    // The high word differs between menus (0) and accelerators (1). One fixed code lets both reach
    // the same map entry.
    code = static_cast<int>(CN_COMMAND);
  } else {
    // The control's wrapper is asked first; if it handles the notification, this window's command
    // handlers do not see it.
    if (ReflectLastMsg(ctrl)) return TRUE;
    if (id == 0) return FALSE;
  }
  return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL Window::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  auto* n = reinterpret_cast<NMHDR*>(lParam);
  if (!n) return FALSE;
  const UINT id = static_cast<UINT>(::plat::ui::GetDlgCtrlID(n->hwndFrom));
  if (ReflectLastMsg(n->hwndFrom, pResult)) return TRUE;
  // OnCmdMsg has room for one extra pointer, so the header and the result pointer travel together.
  // The pair lives on the stack and is valid just for this call.
  std::pair<NMHDR*, LRESULT*> extra(n, pResult);
  return OnCmdMsg(id, static_cast<int>(MAKELPARAM(static_cast<int>(n->code & 0xFFFF), WM_NOTIFY)),
                  &extra, nullptr);
}

// Offers the message on top of t_current to the child's permanent wrapper, so it has an effect
// only while a message is being handled. Children without a permanent wrapper are skipped.
BOOL Window::ReflectLastMsg(Hwnd child, LRESULT* pResult) {
  Window* w = FromHandlePermanent(child);
  if (!w || t_current.empty()) return FALSE;
  const MSG m = t_current.back();
  return w->OnChildNotify(m.message, m.wParam, m.lParam, pResult);
}

BOOL Window::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return ReflectChildNotify(message, wParam, lParam, pResult);
}

// Looks up a parent's message in the control's own map under the reflected kinds. A result is
// written only when an entry handled it.
BOOL Window::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT r = 0;
  switch (message) {
    case WM_COMMAND:
      if (DispatchEntry(MessageMap::Kind::kCommandReflect, HIWORD(wParam), 0, wParam, lParam,
                        nullptr, &r, nullptr)) {
        if (pResult) *pResult = 1;
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (!n) return FALSE;
      LRESULT local = 0;
      // A local result stands in when the caller passed none, so the handler has somewhere to
      // write.
      std::pair<NMHDR*, LRESULT*> extra(n, pResult ? pResult : &local);
      return DispatchEntry(MessageMap::Kind::kNotifyReflect, n->code, 0, wParam, lParam, &extra, &r,
                           nullptr)
                 ? TRUE
                 : FALSE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_PARENTNOTIFY:
      // The offset keeps a reflected message apart from the same message sent to the control
      // itself, such as WM_HSCROLL from its own scroll bar.
      if (DispatchEntry(MessageMap::Kind::kMessage, WM_REFLECT_BASE + message, 0, wParam, lParam,
                        nullptr, &r, nullptr)) {
        if (pResult) *pResult = r;
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL Window::PreTranslateMessage(MSG*) {
  return FALSE;
}

// Offers the message to the target window and then its parents, up to and including hwndStop; the
// first TRUE ends the walk. A null hwndStop goes all the way up, and a message without a window
// gives FALSE at once.
BOOL Window::WalkPreTranslateTree(Hwnd hwndStop, MSG* pMsg) {
  for (Hwnd h = pMsg->hwnd; h; h = ::plat::ui::GetParent(h)) {
    if (Window* w = FromHandlePermanent(h))
      if (w->PreTranslateMessage(pMsg)) return TRUE;
    if (h == hwndStop) break;
  }
  return FALSE;
}

void Window::CalcWindowRect(Rect* rect, UINT) {
  AdjustWindowRectEx(rect, GetStyle(), FALSE, GetExStyle());
}

namespace detail {
// Test helpers answer the next modal loop (testing.cpp).
void NotifyModalLoop(Hwnd hwnd);
}  // namespace detail

// Runs a nested message loop until EndModalLoop clears inModal_, the window is destroyed or
// WM_QUIT arrives. The flag is tested again after each step that can run handlers. The result
// stays -1 unless EndModalLoop sets another.
int Window::RunModalLoop(DWORD flags) {
  inModal_ = true;
  modalResult_ = -1;
  Hwnd parent = ::plat::ui::GetParent(m_hWnd);
  bool idle = true;
  long idleCount = 0;
  bool shown = (GetStyle() & WS_VISIBLE) != 0;
  // Balanced by the decrement after the loop. Exits from the loop use break, not return, so that
  // the decrement is reached.
  detail::Self()->modal++;
  detail::NotifyModalLoop(m_hWnd);
  MSG msg;
  for (;;) {
    if (!ContinueModal()) break;
    // Idle work runs only while the queue is empty.
    while (idle && !::plat::ui::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Showing waits until the queue has drained, so messages posted during setup are processed
      // before the window appears.
      if ((flags & MLF_SHOWONIDLE) && !shown) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
        shown = true;
      }
      // The parent is told once per idle period: the next condition either raises idleCount or
      // ends idling.
      if (!(flags & MLF_NOIDLEMSG) && parent && idleCount == 0)
        ::plat::ui::SendMessage(parent, WM_ENTERIDLE, MSGF_DIALOGBOX,
                                reinterpret_cast<LPARAM>(m_hWnd));
      // A nonzero answer to WM_KICKIDLE asks for another idle round with a higher count; zero lets
      // the loop go on to wait for a message.
      if ((flags & MLF_NOKICKIDLE) || !SendMessage(WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++))
        idle = false;
      if (!ContinueModal()) break;
    }
    if (!ContinueModal()) break;
    // WM_QUIT has been taken from the queue here, so it is posted again for the loop outside this
    // one to end as well.
    if (!::plat::ui::PumpMessage()) {
      ::plat::ui::PostQuitMessage(0);
      modalResult_ = -1;
      break;
    }
    if (!ContinueModal()) break;
    if (!IsWindow(m_hWnd)) break;
    // Paint and system timer messages do not restart idling; otherwise idle work that causes
    // repainting could keep the loop busy.
    if (detail::Self()->lastMsg.message != WM_PAINT &&
        detail::Self()->lastMsg.message != WM_SYSTIMER) {
      idle = true;
      idleCount = 0;
    }
  }
  detail::Self()->modal--;
  inModal_ = false;
  return modalResult_;
}

BOOL Window::ContinueModal() {
  return inModal_ ? TRUE : FALSE;
}

// Stores the result and ends the loop. The posted WM_NULL wakes a loop that is waiting for a
// message, so that it sees the cleared flag. With no loop running just the value is stored, and
// the next RunModalLoop resets it.
void Window::EndModalLoop(int result) {
  modalResult_ = result;
  if (inModal_) {
    inModal_ = false;
    PostMessage(WM_NULL);
  }
}

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::plat::ui::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::plat::ui::PostMessage(m_hWnd, message, wParam, lParam);
}

void Window::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep,
                                      BOOL onlyPermanent) {
  // Handles are collected first because a handler may destroy or reorder siblings. Each is checked
  // again before it is used.
  std::vector<Hwnd> kids;
  for (Hwnd c = ::plat::ui::GetWindow(m_hWnd, GW_CHILD); c;
       c = ::plat::ui::GetWindow(c, GW_HWNDNEXT))
    kids.push_back(c);
  for (Hwnd c : kids) {
    if (!IsWindow(c)) continue;
    if (onlyPermanent) {
      if (Window* w = FromHandlePermanent(c)) {
        MSG cur;
        cur.hwnd = c;
        cur.message = message;
        cur.wParam = wParam;
        cur.lParam = lParam;
        // WindowProc is called without going through WrapperProc, so the entry that Default and
        // reflection depend on is pushed by hand.
        t_current.push_back(cur);
        w->WindowProc(message, wParam, lParam);
        t_current.pop_back();
      }
    } else {
      ::plat::ui::SendMessage(c, message, wParam, lParam);
    }
    if (deep && IsWindow(c)) {
      // A throwaway wrapper lets the recursion pass through children that have no object of their
      // own. Being marked temporary, it leaves the window alone when it goes out of scope.
      Window tmp;
      tmp.m_hWnd = c;
      tmp.temporary_ = true;
      tmp.SendMessageToDescendants(message, wParam, lParam, deep, onlyPermanent);
      tmp.m_hWnd = nullptr;
    }
  }
}

BOOL Window::ShowWindow(int command) {
  return ::plat::ui::ShowWindow(m_hWnd, command);
}
BOOL Window::SetWindowPos(const Window* after, int x, int y, int cx, int cy, UINT flags) {
  return ::plat::ui::SetWindowPos(m_hWnd, SafeHwnd(after), x, y, cx, cy, flags);
}
void Window::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::plat::ui::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void Window::MoveWindow(const Rect& r, BOOL repaint) {
  MoveWindow(r.left, r.top, r.Width(), r.Height(), repaint);
}
void Window::GetWindowRect(Rect* r) const {
  ::plat::ui::GetWindowRect(m_hWnd, r);
}
void Window::GetClientRect(Rect* r) const {
  ::plat::ui::GetClientRect(m_hWnd, r);
}
void Window::ClientToScreen(Point* p) const {
  ::plat::ui::ClientToScreen(m_hWnd, p);
}
void Window::ClientToScreen(Rect* r) const {
  // A null handle stands for the screen in MapWindowPoints.
  MapWindowPoints(m_hWnd, nullptr, r);
}
void Window::ScreenToClient(Point* p) const {
  ::plat::ui::ScreenToClient(m_hWnd, p);
}
void Window::ScreenToClient(Rect* r) const {
  MapWindowPoints(nullptr, m_hWnd, r);
}
void Window::Invalidate(BOOL erase) {
  ::plat::ui::InvalidateRect(m_hWnd, nullptr, erase);
}
void Window::InvalidateRect(const Rect* r, BOOL erase) {
  ::plat::ui::InvalidateRect(m_hWnd, r, erase);
}
void Window::ValidateRect(const Rect* r) {
  ::plat::ui::ValidateRect(m_hWnd, r);
}
void Window::UpdateWindow() {
  ::plat::ui::UpdateWindow(m_hWnd);
}
BOOL Window::RedrawWindow(const Rect* r, HRGN region, UINT flags) {
  return ::plat::ui::RedrawWindow(m_hWnd, r, region, flags);
}
UINT_PTR Window::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
  return ::plat::ui::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL Window::KillTimer(UINT_PTR id) {
  return ::plat::ui::KillTimer(m_hWnd, id);
}
// As with the other getters built on FromHandle, the result may be a temporary wrapper that
// DeleteTempMap removes, so it should not be stored.
Window* Window::GetParent() const {
  return FromHandle(::plat::ui::GetParent(m_hWnd));
}
Window* Window::GetOwner() const {
  return FromHandle(::plat::ui::GetWindow(m_hWnd, GW_OWNER));
}
Window* Window::GetTopLevelParent() const {
  return FromHandle(GetAncestor(m_hWnd, GA_ROOT));
}
Window* Window::GetDlgItem(int id) const {
  return FromHandle(::plat::ui::GetDlgItem(m_hWnd, id));
}
int Window::GetDlgCtrlID() const {
  return ::plat::ui::GetDlgCtrlID(m_hWnd);
}
int Window::SetDlgCtrlID(int id) {
  // Returns the previous id, as SetWindowLongPtr does.
  return static_cast<int>(SetWindowLongPtr(m_hWnd, GWLP_ID, id));
}
DWORD Window::GetStyle() const {
  return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_STYLE));
}
DWORD Window::GetExStyle() const {
  return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_EXSTYLE));
}

// Removal happens before addition, so a bit named in both ends up set. With old 0x50000000, remove
// 0x10000000 and add 0x00800000 the new style is 0x40800000. Returns FALSE when nothing would
// change.
BOOL Window::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  const DWORD old = GetStyle();
  const DWORD next = (old & ~remove) | add;
  if (next == old) return FALSE;
  SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(next));
  // Nonzero flags, such as SWP_FRAMECHANGED, are applied through a SetWindowPos that keeps size,
  // position and order, so the frame can follow the new style.
  if (flags)
    ::plat::ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

BOOL Window::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  const DWORD old = GetExStyle();
  const DWORD next = (old & ~remove) | add;
  if (next == old) return FALSE;
  SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(next));
  if (flags)
    ::plat::ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

void Window::SetWindowText(const wchar_t* text) {
  ::plat::ui::SetWindowText(m_hWnd, text);
}
std::wstring Window::GetWindowText() const {
  return ::plat::ui::GetWindowText(m_hWnd);
}
BOOL Window::IsWindowVisible() const {
  return ::plat::ui::IsWindowVisible(m_hWnd);
}
BOOL Window::IsWindowEnabled() const {
  return ::plat::ui::IsWindowEnabled(m_hWnd);
}
BOOL Window::EnableWindow(BOOL enable) {
  return ::plat::ui::EnableWindow(m_hWnd, enable);
}
BOOL Window::IsIconic() const {
  return ::plat::ui::IsIconic(m_hWnd);
}
BOOL Window::IsZoomed() const {
  return ::plat::ui::IsZoomed(m_hWnd);
}
BOOL Window::IsChild(const Window* other) const {
  return ::plat::ui::IsChild(m_hWnd, SafeHwnd(other));
}
Window* Window::SetFocus() {
  return FromHandle(::plat::ui::SetFocus(m_hWnd));
}
Window* Window::GetFocus() {
  return FromHandle(::plat::ui::GetFocus());
}
Window* Window::SetCapture() {
  return FromHandle(::plat::ui::SetCapture(m_hWnd));
}
Window* Window::GetCapture() {
  return FromHandle(::plat::ui::GetCapture());
}
Window* Window::SetActiveWindow() {
  return FromHandle(::plat::ui::SetActiveWindow(m_hWnd));
}
BOOL Window::SetForegroundWindow() {
  return ::plat::ui::SetForegroundWindow(m_hWnd);
}
void Window::BringWindowToTop() {
  ::plat::ui::BringWindowToTop(m_hWnd);
}
void Window::SetFont(HFONT font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}
HFONT Window::GetFont() const {
  return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
}
BOOL Window::SetWindowRgn(HRGN region, BOOL redraw) {
  return ::plat::ui::SetWindowRgn(m_hWnd, region, redraw);
}

// Centres a child in its parent's client coordinates and a top-level window in screen coordinates.
// An owner spanning 100 to 900 and a window 300 wide give x = 100 + (800 - 300) / 2 = 350.
void Window::CenterWindow(Window* alternateOwner) {
  Rect r, area;
  GetWindowRect(&r);
  Hwnd owner = alternateOwner ? alternateOwner->m_hWnd
                              : ((GetStyle() & WS_CHILD) ? ::plat::ui::GetParent(m_hWnd)
                                                         : ::plat::ui::GetWindow(m_hWnd, GW_OWNER));
  if (GetStyle() & WS_CHILD) {
    Hwnd parent = ::plat::ui::GetParent(m_hWnd);
    ::plat::ui::GetClientRect(parent, &area);
    Rect ownerRect = area;
    // A different window to centre on is measured in screen coordinates, so its rectangle is
    // converted to the parent's, which SetWindowPos expects for a child.
    if (owner && owner != parent) {
      ::plat::ui::GetWindowRect(owner, &ownerRect);
      MapWindowPoints(nullptr, parent, &ownerRect);
    }
    const int x = ownerRect.left + (ownerRect.Width() - r.Width()) / 2;
    const int y = ownerRect.top + (ownerRect.Height() - r.Height()) / 2;
    ::plat::ui::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  Rect center;
  // A hidden or minimized owner gives no useful position, so the work area of the monitor for this
  // window is used instead.
  if (owner && ::plat::ui::IsWindowVisible(owner) && !::plat::ui::IsIconic(owner))
    ::plat::ui::GetWindowRect(owner, &center);
  else
    center = MonitorWorkAreaFor(r);
  area = MonitorWorkAreaFor(center);
  int x = center.left + (center.Width() - r.Width()) / 2;
  int y = center.top + (center.Height() - r.Height()) / 2;
  // Keeps the window inside the work area. The lower bound is applied last, so an oversized window
  // keeps its left edge visible: area 0 to 1000 and width 1200 give min(x, -200), then max(0,
  // -200) = 0. The next line does the same for the top.
  x = std::max(area.left, std::min(x, area.right - r.Width()));
  y = std::max(area.top, std::min(y, area.bottom - r.Height()));
  ::plat::ui::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Threads

namespace {
std::atomic<App*> g_app{nullptr};
}  // namespace

const MessageMap& Thread::GetThisMessageMap() {
  static const MessageMap map(&CmdTarget::GetThisMessageMap(), {});
  return map;
}

Thread::Thread() = default;
Thread::~Thread() = default;

BOOL Thread::CreateThread(DWORD) {
  if (!Start()) return FALSE;
  // Run stores the same id from the new thread, so the member is set whichever of the two gets
  // there first.
  m_nThreadID = Id();
  return TRUE;
}

Window* Thread::GetMainWnd() {
  return m_pMainWnd;
}

// Passes on just the message number and the cursor position; the base class makes the decision.
BOOL Thread::IsIdleMessage(MSG* pMsg) {
  Msg m;
  m.message = pMsg->message;
  m.ptX = pMsg->pt.x;
  m.ptY = pMsg->pt.y;
  return MessageThread::IsIdleMessage(m) ? TRUE : FALSE;
}

BOOL Thread::ProcessMessageFilter(int code, MSG* pMsg) {
  (void)code;
  return PreTranslateMessage(pMsg);
}

// Looks only at thread-message entries of the map. The handler's result is dropped, since a posted
// message has nobody to return it to.
BOOL Thread::DispatchThreadMessageEx(MSG* pMsg) {
  LRESULT r = 0;
  return DispatchEntry(MessageMap::Kind::kThreadMessage, pMsg->message, 0, pMsg->wParam,
                       pMsg->lParam, nullptr, &r, nullptr)
             ? TRUE
             : FALSE;
}

// Messages without a window go to the thread's own map first. Then the windows from the target up
// to the main window may take the message. TRUE means it is finished and must not be dispatched.
BOOL Thread::PreTranslateMessage(MSG* pMsg) {
  if (!pMsg->hwnd && DispatchThreadMessageEx(pMsg)) return TRUE;
  Window* main = GetMainWnd();
  if (Window::WalkPreTranslateTree(SafeHwnd(main), pMsg)) return TRUE;
  // The main window also gets a look at messages for other top-level windows, whose walk may not
  // have passed through it.
  if (main && pMsg->hwnd && GetAncestor(pMsg->hwnd, GA_ROOT) != main->m_hWnd)
    return main->PreTranslateMessage(pMsg);
  return FALSE;
}

// Handles one message, waiting if there is none. On WM_QUIT it returns false, and the exit code is
// copied to LastMessage.
bool Thread::PumpMessage() {
  if (!::plat::ui::GetMessage(&m_msgCur, nullptr, 0, 0)) {
    LastMessage().wParam = m_msgCur.wParam;
    return false;
  }
  // WM_KICKIDLE is swallowed here; taking it from the queue is all the handling it gets.
  if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
    ::plat::ui::TranslateMessage(&m_msgCur);
    ::plat::ui::DispatchMessage(&m_msgCur);
  }
  return true;
}

// Main loop: call OnIdle with a rising count while the queue is empty, then pump messages until it
// is empty again. The only way out is PumpMessage returning false, and the exit code is WM_QUIT's
// wParam.
int Thread::Run() {
  m_nThreadID = Id();
  MSG peek;
  bool idle = true;
  long count = 0;
  for (;;) {
    while (idle && !::plat::ui::PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(static_cast<LONG>(count++))) idle = false;
    // At least one message is pumped before the queue is checked. PumpMessage is where a thread
    // with nothing to do sleeps.
    do {
      if (!PumpMessage()) return static_cast<int>(static_cast<LPARAM>(m_msgCur.wParam));
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        count = 0;
      }
    } while (::plat::ui::PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE));
  }
}

// Count 0 refreshes the command state of the main window and its descendants; a higher count frees
// the temporary wrappers. It returns FALSE for both, so a class wanting a second round must ask
// for it itself, as App does.
BOOL Thread::OnIdle(LONG lCount) {
  if (lCount <= 0) {
    Window* main = GetMainWnd();
    if (main && main->m_hWnd && main->IsWindowVisible() && !main->IsIconic()) {
      MSG cur;
      cur.hwnd = main->m_hWnd;
      cur.message = WM_IDLEUPDATECMDUI;
      cur.wParam = TRUE;
      // Direct WindowProc call, so the current message is recorded by hand.
      t_current.push_back(cur);
      main->WindowProc(WM_IDLEUPDATECMDUI, TRUE, 0);
      t_current.pop_back();
      main->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
    }
  } else {
    Window::DeleteTempMap();
  }
  return lCount < 0 ? TRUE : FALSE;
}

int Thread::ExitInstance() {
  return static_cast<int>(static_cast<LPARAM>(m_msgCur.wParam));
}

// Stores the run result where the overload without arguments reads it, so an override of that one
// can still return the loop's value. Going through LPARAM keeps the sign, so -1 comes back as -1.
DWORD Thread::ExitInstance(int runResult) {
  m_msgCur.wParam = static_cast<WPARAM>(static_cast<LPARAM>(runResult));
  return static_cast<DWORD>(ExitInstance());
}

// Turns a message in the base thread's format into an MSG and sends it to the thread entries of
// the map. No window is filled in, and the result is 0 whether or not a handler was found.
plat::LResult Thread::HandleMessage(const plat::Msg& msg) {
  MSG m;
  m.message = msg.message;
  m.wParam = msg.wParam;
  m.lParam = msg.lParam;
  m.time = msg.time;
  DispatchThreadMessageEx(&m);
  return 0;
}

// The first App to be constructed becomes the one GetApp returns; a later one does not replace it.
App::App(const wchar_t* appName) : m_pszAppName(appName ? appName : L"") {
  App* expected = nullptr;
  g_app.compare_exchange_strong(expected, this);
}

// Clears the global pointer only if it still refers to this object.
App::~App() {
  App* self = this;
  g_app.compare_exchange_strong(self, nullptr);
}

int App::RunApp() {
  return static_cast<int>(Execute());
}

// Under Run, count 0 updates the command state and returns TRUE to ask for another call; count 1
// frees the temporary wrappers and returns FALSE, which ends idling.
BOOL App::OnIdle(LONG lCount) {
  if (lCount <= 0) {
    Thread::OnIdle(lCount);
  } else if (lCount == 1) {
    Thread::OnIdle(lCount);
  }
  return lCount < 1 ? TRUE : FALSE;
}

App* GetApp() {
  return g_app.load();
}

// Prefers the handler of the current thread. The application object is the fallback only on its
// own thread, so other threads without a Thread object get null.
Thread* GetThread() {
  if (auto* t = dynamic_cast<Thread*>(plat::GetMessageHandler())) return t;
  App* app = GetApp();
  return app && app->Id() == CurrentThreadId() ? app : nullptr;
}

Window* GetMainWnd() {
  Thread* t = GetThread();
  return t ? t->GetMainWnd() : nullptr;
}

// Uses the current Thread object's pump if there is one, so its overrides apply. Otherwise it
// handles one message itself, with the message filter and a walk to the topmost parent before
// dispatch. FALSE means WM_QUIT.
BOOL PumpMessage() {
  if (Thread* t = GetThread()) return t->PumpMessage() ? TRUE : FALSE;
  MSG msg;
  if (!::plat::ui::GetMessage(&msg, nullptr, 0, 0)) return FALSE;
  if (!CallMsgFilter(&msg, MSGF_DIALOGBOX) && !Window::WalkPreTranslateTree(nullptr, &msg)) {
    ::plat::ui::TranslateMessage(&msg);
    ::plat::ui::DispatchMessage(&msg);
  }
  return TRUE;
}

// DC wrappers

Dc::~Dc() {
  // Only a DC taken over through Attach or otherwise marked as owned is deleted; wrappers from
  // HandleToDc have their handle cleared before they are dropped.
  if (owned_ && m_hDC) ::plat::ui::DeleteDC(m_hDC);
}

Dc* Dc::FromHandle(HDC dc) {
  return detail::HandleToDc(dc);
}

// Takes ownership: a DC owned before is deleted first, and the new one is deleted with this object
// unless Detach is called.
BOOL Dc::Attach(HDC dc) {
  if (!dc) return FALSE;
  if (owned_ && m_hDC) ::plat::ui::DeleteDC(m_hDC);
  m_hDC = m_hAttribDC = dc;
  owned_ = true;
  return TRUE;
}

// Ownership goes to the caller, and the destructor no longer deletes the DC.
HDC Dc::Detach() {
  HDC dc = m_hDC;
  m_hDC = m_hAttribDC = nullptr;
  owned_ = false;
  return dc;
}

BOOL Dc::DeleteDC() {
  if (!m_hDC) return FALSE;
  const BOOL ok = ::plat::ui::DeleteDC(m_hDC);
  m_hDC = m_hAttribDC = nullptr;
  owned_ = false;
  return ok;
}

// Opaque text output with no characters paints just the background, which fills the rectangle
// without creating a brush. The old background colour is put back afterwards.
void Dc::FillSolidRect(const Rect* r, COLORREF color) {
  if (!r) return;
  const COLORREF old = ::plat::ui::SetBkColor(m_hDC, color);
  ::plat::ui::ExtTextOut(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
  ::plat::ui::SetBkColor(m_hDC, old);
}

// The strips for the top and left edges stop one pixel short, so the top-right and bottom-left
// corners get the bottomRight colour. In a 10 by 5 rectangle at the origin, the top strip covers x
// 0 to 8 and the right strip covers x 9.
void Dc::Draw3dRect(const Rect* r, COLORREF topLeft, COLORREF bottomRight) {
  if (!r) return;
  FillSolidRect(r->left, r->top, r->Width() - 1, 1, topLeft);
  FillSolidRect(r->left, r->top, 1, r->Height() - 1, topLeft);
  FillSolidRect(r->right - 1, r->top, 1, r->Height(), bottomRight);
  FillSolidRect(r->left, r->bottom - 1, r->Width(), 1, bottomRight);
}

// BeginPaint and EndPaint are tied to the object's lifetime, so it belongs on the stack of a
// WM_PAINT handler.
PaintDc::PaintDc(Window* wnd) : hwnd_(SafeHwnd(wnd)) {
  m_hDC = m_hAttribDC = BeginPaint(hwnd_, &m_ps);
}
PaintDc::~PaintDc() {
  if (m_hDC) EndPaint(hwnd_, &m_ps);
  // Cleared after EndPaint so that the base destructor finds no handle to delete. ClientDc and
  // WindowDc do the same after ReleaseDC.
  m_hDC = m_hAttribDC = nullptr;
}

ClientDc::ClientDc(Window* wnd) : hwnd_(SafeHwnd(wnd)) {
  m_hDC = m_hAttribDC = ::plat::ui::GetDC(hwnd_);
}
ClientDc::~ClientDc() {
  if (m_hDC) ::plat::ui::ReleaseDC(hwnd_, m_hDC);
  m_hDC = m_hAttribDC = nullptr;
}

WindowDc::WindowDc(Window* wnd) : hwnd_(SafeHwnd(wnd)) {
  m_hDC = m_hAttribDC = ::plat::ui::GetWindowDC(hwnd_);
}
WindowDc::~WindowDc() {
  if (m_hDC) ::plat::ui::ReleaseDC(hwnd_, m_hDC);
  m_hDC = m_hAttribDC = nullptr;
}

// Drawing goes to a bitmap and is copied to the target by the destructor. The target is held by
// reference and must outlive this object.
MemDc::MemDc(Dc& target, const Rect& area) : target_(target), area_(area) {
  Init();
}
MemDc::MemDc(Dc& target, Window* wnd) : target_(target) {
  if (wnd) wnd->GetClientRect(&area_);
  Init();
}

// An empty area or a failed step leaves bitmap_ null, and the destructor then copies nothing.
void MemDc::Init() {
  if (area_.IsEmpty() || !mem_.CreateCompatibleDC(&target_)) return;
  bitmap_ = CreateCompatibleBitmap(target_.m_hDC, area_.Width(), area_.Height());
  if (!bitmap_) {
    mem_.DeleteDC();
    return;
  }
  old_ = mem_.SelectObject(bitmap_);
  // Shifts the origin so that callers can draw in the target's coordinates: with area_.left = 50,
  // logical x 50 lands on the bitmap's first column.
  mem_.SetWindowOrg(area_.left, area_.top);
}

MemDc::~MemDc() {
  if (!bitmap_) return;
  // The origin goes back to 0 so that source point (0, 0) below is the bitmap's first pixel. The
  // old bitmap must then be selected again before this one is deleted, as GDI does not delete a
  // bitmap that is selected into a DC.
  mem_.SetWindowOrg(0, 0);
  target_.BitBlt(area_.left, area_.top, area_.Width(), area_.Height(), &mem_, 0, 0, SRCCOPY);
  mem_.SelectObject(old_);
  ::plat::ui::DeleteObject(bitmap_);
}

BOOL Font::CreatePointFont(int pointSizeTenths, const wchar_t* face, Dc* dc) {
  LOGFONT lf;
  // Holds tenths of a point for now; CreatePointFontIndirect converts it to pixels.
  lf.lfHeight = pointSizeTenths;
  if (face) std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreatePointFontIndirect(&lf, dc);
}

BOOL Font::CreatePointFontIndirect(const LOGFONT* lf, Dc*) {
  if (!lf) return FALSE;
  // Works on a copy so the caller's structure keeps its height in tenths of a point. Adding 360,
  // half of 720, rounds to the nearest pixel: 100 (10 pt) gives (9600 + 360) / 720 = 13. The
  // result is negative because GDI reads a negative height as character height, not cell height.
  LOGFONT copy = *lf;
  // Tenths of a point at 96 DPI to a character height in pixels.
  copy.lfHeight = -static_cast<LONG>((std::abs(lf->lfHeight) * 96 + 360) / 720);
  return CreateFontIndirect(&copy);
}

}  // namespace plat::ui
