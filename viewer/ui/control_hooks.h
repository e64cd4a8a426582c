// The control hooks: a per-thread call-window-procedure hook that restyles the standard
// controls a thread creates without changing the dialogs that hold them. It sees every dialog
// that is initialised (dialog mode) or every child window that is created (creation mode),
// chooses a handler by window class and style and subclasses the control with it. A 100 ms
// thread timer per hooked thread moves a hot state to the hooked control under the cursor.
//
// The control, dialog and thread maps and the hot windows are guarded by one lock, never held
// while a window procedure runs. The thread map is keyed by the whole thread id.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/window.h"

class CControlHooks {
 public:
  static constexpr int kDialogMode = 1;

  class CCMCore {
   public:
    virtual ~CCMCore();
    virtual void Subclass(plat::ui::Hwnd hwnd, plat::ui::win::WNDPROC proc);
    virtual void Unsubclass();
    virtual plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message,
                                              plat::ui::win::WPARAM wParam,
                                              plat::ui::win::LPARAM lParam);
    virtual void SetupFont();
    virtual void RestoreFont();
    // The handler's class name (for traces and tests).
    virtual const char* Name() const = 0;

    plat::ui::Hwnd GetHwnd() const { return m_hWnd; }
    bool HasFontCopy() const { return m_font.m_hObject != nullptr; }
    plat::ui::win::HFONT FontCopy() const {
      return static_cast<plat::ui::win::HFONT>(m_font.m_hObject);
    }
    plat::ui::win::HFONT FormerFont() const { return m_hOldFont; }
    // Set once the window's WM_NCDESTROY went through (its font is not given back then).
    bool m_bWindowGone = false;

   protected:
    plat::ui::win::LRESULT CallOld(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                   plat::ui::win::LPARAM lParam);

    plat::ui::Hwnd m_hWnd = nullptr;
    plat::ui::win::WNDPROC m_pOldProc = nullptr;
    plat::ui::Font m_font;
    plat::ui::win::HFONT m_hOldFont = nullptr;
  };

  class CCMControl : public CCMCore {
   public:
    virtual void Redraw() {}
    virtual plat::ui::win::BOOL IsNotHot();
    virtual void DrawControl(plat::ui::win::HDC, const plat::ui::Rect&) {}
    const char* Name() const override { return "CCMControl"; }
    std::uint16_t m_state = 0;  // bit 0: hot
  };

  static CControlHooks& Instance();
  virtual ~CControlHooks();

  // threadId (DWORD)-1: the calling thread. Every call stores the mode (shared by all threads).
  void InstallHook(DWORD threadId, int mode);
  void RemoveHook(DWORD threadId);
  plat::ui::win::BOOL HookControl(plat::ui::Hwnd hwnd, const wchar_t* className);
  void HookDialog(plat::ui::Hwnd hwnd);
  plat::ui::win::BOOL ReleaseControl(plat::ui::Hwnd hwnd);
  void ReleaseDialog(plat::ui::Hwnd hwnd);

  int GetMode() const;
  // The handler of a control or dialog (null when none); valid while the window lives.
  CCMCore* FindHandler(plat::ui::Hwnd hwnd) const;
  // The class name of the handler of a window, empty when it has none.
  std::string HandlerName(plat::ui::Hwnd hwnd) const;
  std::size_t ControlCount() const;
  std::size_t DialogCount() const;
  std::size_t ThreadCount() const;
  // Whether the thread's hot-tracking timer runs, and its hot window.
  bool HotTimerRuns(DWORD threadId) const;
  plat::ui::Hwnd HotWindow(DWORD threadId) const;
  // One hot-tracking step of the calling thread (what its timer runs every 100 ms).
  void TrackHotControl();
  // Registers the program's own "ComboLBox" class over the layer's: it keeps the capture
  // through WM_CAPTURECHANGED and gives the drop-down lists cool scroll bars. Once; the
  // first InstallHook calls it.
  static bool RegisterComboListClass();
  // Removes every thread hook and releases every handler (also done at process end).
  void Shutdown();

 private:
  CControlHooks() = default;
  struct State;
  static State& Shared();
  friend class CControlHooksAccess;
};
