// A window-subclassing base: an object attached to an existing window sees each of its
// messages first (WindowProc) and passes what it does not handle to the window's previous
// procedure (Default). It detaches itself when the window is destroyed, after the window's
// WM_NCDESTROY has gone through, and then calls OnDetached. Any number of objects can hook
// one window: the one hooked last sees each message first and passes it down the chain.
#pragma once

#include "platform/ui/window.h"

namespace plat::ui {
class Window;
}

class CSubclassWnd {
 public:
  CSubclassWnd() = default;
  virtual ~CSubclassWnd();
  CSubclassWnd(const CSubclassWnd&) = delete;
  CSubclassWnd& operator=(const CSubclassWnd&) = delete;

  // Attaches to a framework window or a handle; false when already attached or the window
  // does not exist.
  virtual bool Attach(plat::ui::Window* wnd);
  virtual bool Attach(plat::ui::Hwnd hwnd);
  virtual void Detach();
  // Hooks the window, leaving a window hooked before (null: unhooks). False when the window
  // does not exist.
  bool HookWindow(plat::ui::Window* wnd);
  bool HookWindow(plat::ui::Hwnd hwnd);
  void Unhook() { Detach(); }
  // Unhooks every object hooked to the window; on the window's own thread.
  static void RemoveAll(plat::ui::Hwnd hwnd);
  // The handling of one message; the base passes it on.
  virtual plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                            plat::ui::win::LPARAM lParam);

  plat::ui::Hwnd GetHwnd() const { return m_hWnd; }
  bool IsAttached() const { return m_hWnd != nullptr; }

 protected:
  // The message being handled, passed to the previous procedure.
  plat::ui::win::LRESULT Default();
  // A message passed to the previous procedure (only while a message of this window is
  // being handled).
  plat::ui::win::LRESULT CallPrevious(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                      plat::ui::win::LPARAM lParam);
  // After the window's end detached the object.
  virtual void OnDetached() {}

  plat::ui::Hwnd m_hWnd = nullptr;

 private:
  static plat::ui::win::LRESULT Proc(plat::ui::Hwnd hwnd, plat::ui::win::UINT message,
                                     plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                                     plat::ui::win::UINT_PTR id, plat::ui::win::DWORD_PTR ref);
  struct Current {
    plat::ui::Hwnd hwnd;
    plat::ui::win::UINT message;
    plat::ui::win::WPARAM wParam;
    plat::ui::win::LPARAM lParam;
  };
  Current m_current{nullptr, 0, 0, 0};
};
