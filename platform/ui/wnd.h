// The framework: run-time classes, command targets with message maps chained to their base
// class's map, command routing and update-command UI, the window wrapper with its procedure
// path (WindowProc -> OnWndMsg -> map; WM_COMMAND through OnCommand/OnCmdMsg; notifications
// and reflection), UI threads and the application object. Members and virtuals carry the
// framework's names; see the README for the table of names.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/message.h"
#include "platform/ui/window.h"

namespace plat::ui {

class Object;
class CmdTarget;
class CmdUI;
class Window;
class Dc;
class DocManager;
class DocTemplate;
class Document;

// Run-time classes: name, size, base, and a creation function for dynamically creatable
// classes. Every run-time class is registered by name.
struct RuntimeClass {
  RuntimeClass(const char* name, int size, Object* (*create)(), const RuntimeClass* base);
  const char* m_lpszClassName;
  int m_nObjectSize;
  Object* (*m_pfnCreateObject)();
  const RuntimeClass* m_pBaseClass;

  Object* CreateObject() const;  // null for classes that are not dynamically creatable
  bool IsDerivedFrom(const RuntimeClass* base) const;
  static const RuntimeClass* FromName(const char* name);
};

class Object {
 public:
  virtual ~Object() = default;
  virtual const RuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const RuntimeClass* c) const;
  static const RuntimeClass kRuntimeClass;
};

// In the class: UI_DECLARE_DYNAMIC(Class) or UI_DECLARE_DYNCREATE(Class); in one source:
// UI_IMPLEMENT_DYNAMIC(Class, Base) or UI_IMPLEMENT_DYNCREATE(Class, Base).
#define UI_DECLARE_DYNAMIC(cls)                                      \
 public:                                                             \
  static const ::plat::ui::RuntimeClass kRuntimeClass;               \
  const ::plat::ui::RuntimeClass* GetRuntimeClass() const override { \
    return &kRuntimeClass;                                           \
  }
#define UI_DECLARE_DYNCREATE(cls)             \
  UI_DECLARE_DYNAMIC(cls)                     \
  static ::plat::ui::Object* CreateObject() { \
    return new cls;                           \
  }
#define UI_IMPLEMENT_DYNAMIC(cls, base)                                                           \
  const ::plat::ui::RuntimeClass cls::kRuntimeClass(#cls, static_cast<int>(sizeof(cls)), nullptr, \
                                                    &base::kRuntimeClass);
#define UI_IMPLEMENT_DYNCREATE(cls, base)                                                \
  const ::plat::ui::RuntimeClass cls::kRuntimeClass(#cls, static_cast<int>(sizeof(cls)), \
                                                    &cls::CreateObject, &base::kRuntimeClass);
#define UI_RUNTIME_CLASS(cls) (&cls::kRuntimeClass)

// What OnCmdMsg reports when asked only whether a handler exists.
struct CmdHandlerInfo {
  CmdTarget* pTarget = nullptr;
};

// One message map: entries in the order given, then the base class's map.
class MessageMap {
 public:
  enum class Kind {
    kMessage,          // a window message (cracked or raw)
    kRegistered,       // a registered message, by name
    kCommand,          // WM_COMMAND / CN_COMMAND for an id range and notification code
    kCommandEx,        // the same; the handler answers whether it handled the command
    kUpdateUI,         // CN_UPDATE_COMMAND_UI for an id range
    kNotify,           // WM_NOTIFY for a code and id range
    kNotifyReflect,    // a notification reflected to the control itself
    kCommandReflect,   // a WM_COMMAND notification reflected to the control
    kThreadMessage,    // a thread message
    kRegisteredThread  // a registered thread message
  };
  using Handler = std::function<win::LRESULT(CmdTarget* self, win::UINT message, win::WPARAM wParam,
                                             win::LPARAM lParam, void* extra, bool* handled)>;
  struct Entry {
    Kind kind = Kind::kMessage;
    win::UINT message = 0;  // message, or notification code for commands and notifications
    win::UINT idFirst = 0;
    win::UINT idLast = 0;
    const wchar_t* name = nullptr;  // registered messages
    Handler handler;
  };

  template <class T, class Base>
  static MessageMap Of(std::initializer_list<Entry> entries) {
    return MessageMap(&Base::GetThisMessageMap(), entries);
  }
  MessageMap(const MessageMap* base, std::initializer_list<Entry> entries);
  const MessageMap* Base() const { return base_; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  const MessageMap* base_;
  std::vector<Entry> entries_;
};

// A class with a map declares, in its body, UI_DECLARE_MESSAGE_MAP() and defines
//   const plat::ui::MessageMap& Class::GetThisMessageMap() {
//     static const auto map = plat::ui::MessageMap::Of<Class, Base>({ entries... });
//     return map;
//   }
#define UI_DECLARE_MESSAGE_MAP()                                 \
 public:                                                         \
  static const ::plat::ui::MessageMap& GetThisMessageMap();      \
  const ::plat::ui::MessageMap& GetMessageMap() const override { \
    return GetThisMessageMap();                                  \
  }

namespace detail {
Window* HandleToWindow(Hwnd hwnd);  // the bound wrapper, else a temporary one
Dc* HandleToDc(win::HDC dc);        // a temporary wrapper
win::LRESULT WrapperProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
}  // namespace detail

// Messages a control sees when its parent reflects a notification to it: WM_REFLECT_BASE +
// the message (WM_CTLCOLOR..., WM_HSCROLL, WM_VSCROLL, WM_DRAWITEM...).
inline constexpr win::UINT WM_REFLECT_BASE = 0xBC00;

// Crackers: the handler signatures of the framework, chosen by the member's type and, where
// two messages share a signature, by the message.
namespace crack {
using namespace win;
inline Point Pt(LPARAM l) {
  return Point{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
}
template <class T>
LRESULT Call(T* t, void (T::*f)(), UINT, WPARAM, LPARAM) {
  (t->*f)();
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, Point), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), Pt(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, BOOL (T::*f)(UINT, short, Point), UINT, WPARAM w, LPARAM l) {
  return (t->*f)(LOWORD(w), static_cast<short>(HIWORD(w)), Pt(l));
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, short, Point), UINT, WPARAM w, LPARAM l) {
  (t->*f)(LOWORD(w), static_cast<short>(HIWORD(w)), Pt(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, int, int), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), LOWORD(static_cast<std::uintptr_t>(l)),
          HIWORD(static_cast<std::uintptr_t>(l)));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(int, int), UINT, WPARAM, LPARAM l) {
  (t->*f)(GET_X_LPARAM(l), GET_Y_LPARAM(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, Rect*), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), reinterpret_cast<Rect*>(l));
  return TRUE;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT_PTR), UINT, WPARAM w, LPARAM) {
  (t->*f)(w);
  return 0;
}
template <class T>
LRESULT Call(T* t, BOOL (T::*f)(Dc*), UINT, WPARAM w, LPARAM) {
  return (t->*f)(detail::HandleToDc(reinterpret_cast<HDC>(w)));
}
template <class T>
LRESULT Call(T* t, void (T::*f)(Window*), UINT m, WPARAM w, LPARAM l) {
  (t->*f)(detail::HandleToWindow(
      reinterpret_cast<Hwnd>(m == WM_CAPTURECHANGED ? static_cast<WPARAM>(l) : w)));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, UINT, UINT), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), LOWORD(static_cast<std::uintptr_t>(l)),
          HIWORD(static_cast<std::uintptr_t>(l)));
  return 0;
}
template <class T>
LRESULT Call(T* t, BOOL (T::*f)(Window*, UINT, UINT), UINT, WPARAM w, LPARAM l) {
  return (t->*f)(detail::HandleToWindow(reinterpret_cast<Hwnd>(w)),
                 LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l)));
}
template <class T>
LRESULT Call(T* t, LRESULT (T::*f)(Point), UINT, WPARAM, LPARAM l) {
  return (t->*f)(Pt(l));
}
template <class T>
LRESULT Call(T* t, void (T::*f)(BOOL, NCCALCSIZE_PARAMS*), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<BOOL>(w), reinterpret_cast<NCCALCSIZE_PARAMS*>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, BOOL (T::*f)(BOOL), UINT, WPARAM w, LPARAM) {
  return (t->*f)(static_cast<BOOL>(w));
}
template <class T>
LRESULT Call(T* t, void (T::*f)(BOOL), UINT, WPARAM w, LPARAM) {
  (t->*f)(static_cast<BOOL>(w));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(WINDOWPOS*), UINT, WPARAM, LPARAM l) {
  (t->*f)(reinterpret_cast<WINDOWPOS*>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(MINMAXINFO*), UINT, WPARAM, LPARAM l) {
  (t->*f)(reinterpret_cast<MINMAXINFO*>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, int (T::*f)(CREATESTRUCT*), UINT, WPARAM, LPARAM l) {
  return (t->*f)(reinterpret_cast<CREATESTRUCT*>(l));
}
template <class T>
LRESULT Call(T* t, void (T::*f)(BOOL, UINT), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<BOOL>(w), static_cast<UINT>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, Window*, BOOL), UINT, WPARAM w, LPARAM l) {
  (t->*f)(LOWORD(w), detail::HandleToWindow(reinterpret_cast<Hwnd>(l)), HIWORD(w));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(Window*, Point), UINT, WPARAM w, LPARAM l) {
  (t->*f)(detail::HandleToWindow(reinterpret_cast<Hwnd>(w)), Pt(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, UINT, Window*), UINT, WPARAM w, LPARAM l) {
  (t->*f)(LOWORD(w), static_cast<std::int16_t>(HIWORD(w)),
          detail::HandleToWindow(reinterpret_cast<Hwnd>(l)));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, LPARAM), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), l);
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(int, STYLESTRUCT*), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<int>(static_cast<LPARAM>(w)), reinterpret_cast<STYLESTRUCT*>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, void (T::*f)(UINT, const wchar_t*), UINT, WPARAM w, LPARAM l) {
  (t->*f)(static_cast<UINT>(w), reinterpret_cast<const wchar_t*>(l));
  return 0;
}
template <class T>
LRESULT Call(T* t, BOOL (T::*f)(Window*, COPYDATASTRUCT*), UINT, WPARAM w, LPARAM l) {
  return (t->*f)(detail::HandleToWindow(reinterpret_cast<Hwnd>(w)),
                 reinterpret_cast<COPYDATASTRUCT*>(l));
}
template <class T>
LRESULT Call(T* t, HBRUSH (T::*f)(Dc*, Window*, UINT), UINT m, WPARAM w, LPARAM l) {
  return reinterpret_cast<LRESULT>((t->*f)(detail::HandleToDc(reinterpret_cast<HDC>(w)),
                                           detail::HandleToWindow(reinterpret_cast<Hwnd>(l)),
                                           m - WM_CTLCOLORMSGBOX));
}
template <class T>
LRESULT Call(T* t, UINT (T::*f)(), UINT, WPARAM, LPARAM) {
  return (t->*f)();
}
template <class T>
LRESULT Call(T* t, LRESULT (T::*f)(WPARAM, LPARAM), UINT, WPARAM w, LPARAM l) {
  return (t->*f)(w, l);
}
template <class T>
LRESULT Call(T* t, void (T::*f)(WPARAM, LPARAM), UINT, WPARAM w, LPARAM l) {
  (t->*f)(w, l);
  return 0;
}
}  // namespace crack

// Entries. Handlers are members of T (a CmdTarget-derived class).
template <class T, class F>
MessageMap::Entry On(win::UINT message, F T::*handler) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kMessage;
  e.message = message;
  e.handler = [handler](CmdTarget* self, win::UINT m, win::WPARAM w, win::LPARAM l, void*,
                        bool* handled) {
    *handled = true;
    return crack::Call(static_cast<T*>(self), handler, m, w, l);
  };
  return e;
}
// Raw message: LRESULT (T::*)(WPARAM, LPARAM).
template <class T>
MessageMap::Entry OnMessage(win::UINT message,
                            win::LRESULT (T::*handler)(win::WPARAM, win::LPARAM)) {
  return On(message, handler);
}
template <class T>
MessageMap::Entry OnRegistered(const wchar_t* name,
                               win::LRESULT (T::*handler)(win::WPARAM, win::LPARAM)) {
  MessageMap::Entry e = On(0, handler);
  e.kind = MessageMap::Kind::kRegistered;
  e.name = name;
  return e;
}
template <class T>
MessageMap::Entry OnCommandRange(win::UINT first, win::UINT last, void (T::*handler)(win::UINT)) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kCommand;
  e.idFirst = first;
  e.idLast = last;
  e.handler = [handler](CmdTarget* self, win::UINT id, win::WPARAM, win::LPARAM, void*,
                        bool* handled) {
    *handled = true;
    (static_cast<T*>(self)->*handler)(id);
    return win::LRESULT{0};
  };
  return e;
}
template <class T>
MessageMap::Entry OnCommand(win::UINT id, void (T::*handler)()) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kCommand;
  e.idFirst = e.idLast = id;
  e.handler = [handler](CmdTarget* self, win::UINT, win::WPARAM, win::LPARAM, void*,
                        bool* handled) {
    *handled = true;
    (static_cast<T*>(self)->*handler)();
    return win::LRESULT{0};
  };
  return e;
}
// ON_COMMAND_EX: the handler answers whether it handled the command (routing goes on when not).
template <class T>
MessageMap::Entry OnCommandEx(win::UINT id, win::BOOL (T::*handler)(win::UINT)) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kCommandEx;
  e.idFirst = e.idLast = id;
  e.handler = [handler](CmdTarget* self, win::UINT nId, win::WPARAM, win::LPARAM, void*,
                        bool* handled) {
    *handled = (static_cast<T*>(self)->*handler)(nId) != 0;
    return win::LRESULT{0};
  };
  return e;
}
// A control notification through WM_COMMAND (ON_CONTROL, ON_BN_CLICKED...).
template <class T>
MessageMap::Entry OnControl(win::UINT code, win::UINT id, void (T::*handler)()) {
  MessageMap::Entry e = OnCommand(id, handler);
  e.message = code;
  return e;
}
template <class T>
MessageMap::Entry OnUpdateCommandUI(win::UINT id, void (T::*handler)(CmdUI*)) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kUpdateUI;
  e.idFirst = e.idLast = id;
  e.handler = [handler](CmdTarget* self, win::UINT, win::WPARAM, win::LPARAM, void* extra,
                        bool* handled) {
    *handled = true;
    (static_cast<T*>(self)->*handler)(static_cast<CmdUI*>(extra));
    return win::LRESULT{0};
  };
  return e;
}
template <class T>
MessageMap::Entry OnUpdateCommandUIRange(win::UINT first, win::UINT last,
                                         void (T::*handler)(CmdUI*)) {
  MessageMap::Entry e = OnUpdateCommandUI(first, handler);
  e.idLast = last;
  return e;
}
template <class T>
MessageMap::Entry OnNotify(win::UINT code, win::UINT id,
                           void (T::*handler)(win::NMHDR*, win::LRESULT*)) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kNotify;
  e.message = code;
  e.idFirst = e.idLast = id;
  e.handler = [handler](CmdTarget* self, win::UINT, win::WPARAM, win::LPARAM, void* extra,
                        bool* handled) {
    *handled = true;
    auto* n = static_cast<std::pair<win::NMHDR*, win::LRESULT*>*>(extra);
    (static_cast<T*>(self)->*handler)(n->first, n->second);
    return win::LRESULT{0};
  };
  return e;
}
template <class T>
MessageMap::Entry OnNotifyRange(win::UINT code, win::UINT first, win::UINT last,
                                void (T::*handler)(win::UINT, win::NMHDR*, win::LRESULT*)) {
  MessageMap::Entry e;
  e.kind = MessageMap::Kind::kNotify;
  e.message = code;
  e.idFirst = first;
  e.idLast = last;
  e.handler = [handler](CmdTarget* self, win::UINT id, win::WPARAM, win::LPARAM, void* extra,
                        bool* handled) {
    *handled = true;
    auto* n = static_cast<std::pair<win::NMHDR*, win::LRESULT*>*>(extra);
    (static_cast<T*>(self)->*handler)(id, n->first, n->second);
    return win::LRESULT{0};
  };
  return e;
}
template <class T>
MessageMap::Entry OnNotifyReflect(win::UINT code, void (T::*handler)(win::NMHDR*, win::LRESULT*)) {
  MessageMap::Entry e = OnNotify(code, 0, handler);
  e.kind = MessageMap::Kind::kNotifyReflect;
  return e;
}
template <class T>
MessageMap::Entry OnControlReflect(win::UINT code, void (T::*handler)()) {
  MessageMap::Entry e = OnCommand(0, handler);
  e.kind = MessageMap::Kind::kCommandReflect;
  e.message = code;
  return e;
}
template <class T>
MessageMap::Entry OnThreadMessage(win::UINT message, void (T::*handler)(win::WPARAM, win::LPARAM)) {
  MessageMap::Entry e = On(message, handler);
  e.kind = MessageMap::Kind::kThreadMessage;
  return e;
}
template <class T>
MessageMap::Entry OnRegisteredThreadMessage(const wchar_t* name,
                                            void (T::*handler)(win::WPARAM, win::LPARAM)) {
  MessageMap::Entry e = On(0, handler);
  e.kind = MessageMap::Kind::kRegisteredThread;
  e.name = name;
  return e;
}

class CmdTarget : public Object {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  static const MessageMap& GetThisMessageMap();
  virtual const MessageMap& GetMessageMap() const { return GetThisMessageMap(); }

  // Looks for a handler of the command (nCode CN_COMMAND or a notification code),
  // update-command UI (CN_UPDATE_COMMAND_UI, extra: the CmdUI) or notification
  // (MAKELONG(code, WM_NOTIFY)) in this object's maps. With info, only reports whether one
  // exists.
  virtual win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo);

 protected:
  // Runs the first entry of the chain that matches; true when one handled the message.
  bool DispatchEntry(MessageMap::Kind kind, win::UINT message, win::UINT id, win::WPARAM wParam,
                     win::LPARAM lParam, void* extra, win::LRESULT* result, CmdHandlerInfo* info);
};

// The state of one command's user interface (menu item, toolbar button) during an update.
class CmdUI {
 public:
  virtual ~CmdUI() = default;
  win::UINT m_nID = 0;
  win::UINT m_nIndex = 0;
  win::UINT m_nIndexMax = 0;
  void* m_pMenu = nullptr;
  void* m_pSubMenu = nullptr;
  Window* m_pOther = nullptr;
  win::BOOL m_bEnableChanged = win::FALSE;
  win::BOOL m_bContinueRouting = win::FALSE;

  virtual void Enable(win::BOOL bOn = win::TRUE);
  virtual void SetCheck(int nCheck = 1);
  virtual void SetRadio(win::BOOL bOn = win::TRUE);
  virtual void SetText(const wchar_t* text);
  void ContinueRouting() { m_bContinueRouting = win::TRUE; }
  // Asks the target; without a handler and bDisableIfNoHandler, the command is disabled.
  win::BOOL DoUpdate(CmdTarget* target, win::BOOL bDisableIfNoHandler);
};

// The window wrapper. A wrapper is bound to one window at a time; the window's messages go
// through WindowProc. Destroying a bound wrapper destroys its window.
class Window : public CmdTarget {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  static const MessageMap& GetThisMessageMap();
  const MessageMap& GetMessageMap() const override { return GetThisMessageMap(); }

  Window() = default;
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Hwnd m_hWnd = nullptr;
  win::WNDPROC m_pfnSuper = nullptr;  // the procedure below the wrapper

  Hwnd GetSafeHwnd() const { return m_hWnd; }
  operator Hwnd() const { return m_hWnd; }

  // The bound wrapper, or a temporary one (deleted at the thread's idle time).
  static Window* FromHandle(Hwnd hwnd);
  static Window* FromHandlePermanent(Hwnd hwnd);
  static void DeleteTempMap();
  win::BOOL Attach(Hwnd hwnd);
  Hwnd Detach();
  win::BOOL SubclassWindow(Hwnd hwnd);
  win::BOOL SubclassDlgItem(win::UINT id, Window* parent);
  Hwnd UnsubclassWindow();

  // Creation: PreCreateWindow may change the CREATESTRUCT; the window is bound before its
  // first message (WM_GETMINMAXINFO / WM_NCCREATE).
  virtual win::BOOL CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName,
                             DWORD style, int x, int y, int width, int height, Hwnd parent,
                             win::HMENU idOrMenu, void* param = nullptr);
  virtual win::BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                           const Rect& rect, Window* parent, win::UINT id, void* context = nullptr);
  virtual win::BOOL DestroyWindow();

  // The procedure path.
  virtual win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
  virtual win::BOOL OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                             win::LRESULT* pResult);
  virtual win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
  virtual win::BOOL OnCommand(win::WPARAM wParam, win::LPARAM lParam);
  virtual win::BOOL OnNotify(win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* pResult);
  virtual win::BOOL OnChildNotify(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                                  win::LRESULT* pResult);
  virtual win::BOOL PreCreateWindow(win::CREATESTRUCT& cs);
  virtual void PreSubclassWindow() {}
  virtual win::BOOL PreTranslateMessage(win::MSG* pMsg);
  virtual void PostNcDestroy() {}
  virtual void CalcWindowRect(Rect* rect, win::UINT adjustType = 0);
  // The current message's default handling.
  win::LRESULT Default();
  static const win::MSG* GetCurrentMessage();
  // Sends the message to the child's wrapper for reflection; true when it handled it.
  static win::BOOL ReflectLastMsg(Hwnd child, win::LRESULT* pResult = nullptr);
  win::BOOL ReflectChildNotify(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               win::LRESULT* pResult);
  // Walks from the message's window up to hwndStop calling PreTranslateMessage.
  static win::BOOL WalkPreTranslateTree(Hwnd hwndStop, win::MSG* pMsg);

  // Modal loops (dialogs, message boxes): pump the thread's queue until EndModalLoop.
  enum : DWORD { MLF_NOIDLEMSG = 0x0001, MLF_NOKICKIDLE = 0x0002, MLF_SHOWONIDLE = 0x0004 };
  virtual int RunModalLoop(DWORD flags = 0);
  virtual win::BOOL ContinueModal();
  virtual void EndModalLoop(int result);

  // Wrappers over the window calls.
  win::LRESULT SendMessage(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0) const;
  win::BOOL PostMessage(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0) const;
  void SendMessageToDescendants(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0,
                                win::BOOL deep = win::TRUE, win::BOOL onlyPermanent = win::FALSE);
  win::BOOL ShowWindow(int command);
  win::BOOL SetWindowPos(const Window* after, int x, int y, int cx, int cy, win::UINT flags);
  void MoveWindow(int x, int y, int width, int height, win::BOOL repaint = win::TRUE);
  void MoveWindow(const Rect& rect, win::BOOL repaint = win::TRUE);
  void GetWindowRect(Rect* rect) const;
  void GetClientRect(Rect* rect) const;
  void ClientToScreen(Point* p) const;
  void ClientToScreen(Rect* r) const;
  void ScreenToClient(Point* p) const;
  void ScreenToClient(Rect* r) const;
  void Invalidate(win::BOOL erase = win::TRUE);
  void InvalidateRect(const Rect* rect, win::BOOL erase = win::TRUE);
  void ValidateRect(const Rect* rect);
  void UpdateWindow();
  win::BOOL RedrawWindow(const Rect* rect = nullptr, win::HRGN region = nullptr,
                         win::UINT flags = win::RDW_INVALIDATE | win::RDW_UPDATENOW |
                                           win::RDW_ERASE);
  win::UINT_PTR SetTimer(win::UINT_PTR id, win::UINT elapse, win::TIMERPROC proc = nullptr);
  win::BOOL KillTimer(win::UINT_PTR id);
  Window* GetParent() const;
  Window* GetOwner() const;
  Window* GetTopLevelParent() const;
  Window* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  int SetDlgCtrlID(int id);
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  win::BOOL ModifyStyle(DWORD remove, DWORD add, win::UINT flags = 0);
  win::BOOL ModifyStyleEx(DWORD remove, DWORD add, win::UINT flags = 0);
  void SetWindowText(const wchar_t* text);
  std::wstring GetWindowText() const;
  win::BOOL IsWindowVisible() const;
  win::BOOL IsWindowEnabled() const;
  win::BOOL EnableWindow(win::BOOL enable = win::TRUE);
  win::BOOL IsIconic() const;
  win::BOOL IsZoomed() const;
  win::BOOL IsChild(const Window* other) const;
  Window* SetFocus();
  static Window* GetFocus();
  Window* SetCapture();
  static Window* GetCapture();
  Window* SetActiveWindow();
  win::BOOL SetForegroundWindow();
  void BringWindowToTop();
  void SetFont(win::HFONT font, win::BOOL redraw = win::TRUE);
  win::HFONT GetFont() const;
  void CenterWindow(Window* alternateOwner = nullptr);
  win::BOOL SetWindowRgn(win::HRGN region, win::BOOL redraw);

 protected:
  // The map's handlers of the base class, for derived maps and calls.
  void OnNcDestroy();
  friend win::LRESULT detail::WrapperProc(Hwnd, win::UINT, win::WPARAM, win::LPARAM);

 private:
  int modalResult_ = -1;
  bool inModal_ = false;
  bool temporary_ = false;
  friend Window* detail::HandleToWindow(Hwnd);
};

// A UI thread: the run loop of platform/sync with the framework's pre-translation (thread
// message map, then PreTranslateMessage from the message's window up to the main window),
// idle update of the command UI and the thread-message map.
class Thread : public CmdTarget, public plat::MessageThread {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  static const MessageMap& GetThisMessageMap();
  const MessageMap& GetMessageMap() const override { return GetThisMessageMap(); }

  Thread();
  ~Thread() override;

  Window* m_pMainWnd = nullptr;
  Window* m_pActiveWnd = nullptr;
  win::BOOL m_bAutoDelete = win::FALSE;
  DWORD m_nThreadID = 0;
  win::MSG m_msgCur;

  // Starts the thread (the framework's CreateThread).
  win::BOOL CreateThread(DWORD flags = 0);
  virtual Window* GetMainWnd();

  bool InitInstance() override { return true; }
  int Run() override;
  // The framework's idle and exit calls (OnIdle(LONG), ExitInstance()).
  virtual win::BOOL OnIdle(win::LONG lCount);
  virtual int ExitInstance();
  bool OnIdle(long count) final { return OnIdle(static_cast<win::LONG>(count)) != win::FALSE; }
  DWORD ExitInstance(int runResult) final;
  bool PumpMessage() override;
  using MessageThread::PreTranslateMessage;
  virtual win::BOOL PreTranslateMessage(win::MSG* pMsg);
  virtual win::BOOL IsIdleMessage(win::MSG* pMsg);
  using MessageThread::IsIdleMessage;
  virtual win::BOOL ProcessMessageFilter(int code, win::MSG* pMsg);
  // Thread messages through the thread-message map; true when handled.
  win::BOOL DispatchThreadMessageEx(win::MSG* pMsg);
  // Posts to the thread's queue (defined in framework/app.cpp).
  win::BOOL PostThreadMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) const;
  int GetThreadPriority();
  win::BOOL SetThreadPriority(int priority);

  plat::LResult HandleMessage(const plat::Msg& msg) override;
};

// The application object: a UI thread run on the program's main thread.
class App : public Thread {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

  explicit App(const wchar_t* appName = nullptr);
  ~App() override;
  std::wstring m_pszAppName;
  // Runs InitInstance, Run and ExitInstance on the calling thread (the program's main).
  int RunApp();
  win::BOOL OnIdle(win::LONG lCount) override;

  // Document templates (framework/docview.h; defined there): the manager is made by the
  // first AddDocTemplate and owned by the application.
  DocManager* m_pDocManager = nullptr;
  void AddDocTemplate(DocTemplate* pTemplate);
  virtual Document* OpenDocumentFile(const wchar_t* fileName);
  virtual void CloseAllDocuments(win::BOOL bEndSession);
  void OnFileNew();  // the first template's new document (ID_FILE_NEW)

 private:
  std::unique_ptr<Object> docManager_;
};

// The window of a possibly null wrapper (the framework's GetSafeHwnd on a null pointer).
inline Hwnd SafeHwnd(const Window* w) {
  return w ? w->m_hWnd : nullptr;
}

App* GetApp();         // the application object, or null
Thread* GetThread();   // the calling thread's UI thread object (the application on main)
Window* GetMainWnd();  // the calling thread's main window
// A window class for wrappers, registered on first use; the name stays valid.
const wchar_t* RegisterWndClass(win::UINT style, win::HCURSOR cursor = nullptr,
                                win::HBRUSH background = nullptr, win::HICON icon = nullptr);
// The thread's standard pump step (GetMessage, pre-translation, dispatch); false on WM_QUIT.
win::BOOL PumpMessage();

namespace detail {
void SetCreationCallback(std::function<void(Hwnd)> fn);
}  // namespace detail

}  // namespace plat::ui
