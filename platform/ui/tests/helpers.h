// Shared set-up of the window-system tests: a headless presenter with two configured
// screens, a per-process temporary folder and a small window class.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"

namespace uitest {

inline std::string TempDir() {
  static const std::string dir = [] {
    const std::string d =
        (std::filesystem::temp_directory_path() / ("zor-ui-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline void Headless() {
  static const bool ok =
      plat::ui::testkit::StartHeadless(plat::ui::testkit::TwoScreens(), TempDir());
  (void)ok;
}

// A window class whose procedure forwards to a per-window function (set in the USERDATA).
using Proc =
    std::function<plat::ui::win::LRESULT(plat::ui::Hwnd, plat::ui::win::UINT, plat::ui::win::WPARAM,
                                         plat::ui::win::LPARAM, bool* handled)>;

inline plat::ui::win::LRESULT TestProc(plat::ui::Hwnd h, plat::ui::win::UINT m,
                                       plat::ui::win::WPARAM w, plat::ui::win::LPARAM l) {
  using namespace plat::ui;
  auto* fn = reinterpret_cast<Proc*>(GetProp(h, L"uitest.proc"));
  if (fn && *fn) {
    bool handled = false;
    const win::LRESULT r = (*fn)(h, m, w, l, &handled);
    if (handled) return r;
  }
  return DefWindowProc(h, m, w, l);
}

inline const wchar_t* TestClass() {
  using namespace plat::ui;
  static const wchar_t* name = [] {
    win::WNDCLASS wc;
    wc.style = win::CS_DBLCLKS;
    wc.lpfnWndProc = &TestProc;
    wc.hCursor = LoadCursor(nullptr, win::IDC_ARROW);
    wc.hbrBackground =
        reinterpret_cast<win::HBRUSH>(static_cast<std::uintptr_t>(win::COLOR_WINDOW + 1));
    wc.lpszClassName = L"UiTestWindow";
    RegisterClass(&wc);
    return L"UiTestWindow";
  }();
  return name;
}

// Creates a window of the test class; proc (may be empty) sees every message first.
inline plat::ui::Hwnd Make(DWORD style, int x, int y, int w, int h, plat::ui::Hwnd parent = nullptr,
                           Proc* proc = nullptr, int id = 0, DWORD ex = 0) {
  using namespace plat::ui;
  // The procedure is known from the first message on: a CBT hook sets the property.
  struct Ctx {
    Proc* proc;
  };
  static thread_local Proc* pending = nullptr;
  pending = proc;
  static thread_local win::HHOOK hook = nullptr;
  hook = SetWindowsHookEx(
      win::WH_CBT,
      [](int code, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
        if (code == win::HCBT_CREATEWND && pending)
          SetProp(reinterpret_cast<Hwnd>(wp), L"uitest.proc", pending);
        return CallNextHookEx(hook, code, wp, lp);
      },
      nullptr, 0);
  Hwnd hwnd = CreateWindowEx(ex, TestClass(), L"test", style, x, y, w, h, parent,
                             reinterpret_cast<win::HMENU>(static_cast<std::intptr_t>(id)), nullptr,
                             nullptr);
  UnhookWindowsHookEx(hook);
  pending = nullptr;
  return hwnd;
}

}  // namespace uitest
