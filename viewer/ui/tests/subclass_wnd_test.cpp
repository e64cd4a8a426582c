// Hook chains of CSubclassWnd on windows of a plain class: order, unhooking either hook, the
// window's end, and windows of two threads hooked at once.
#include "viewer/ui/subclass_wnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Checks the order of hooks by letting each procedure that sees kPing add one letter to a trace,
// so "baw" reads as hook b, hook a, then the window itself. RunChainCases holds all the chain
// cases and runs first on the test's own thread, then on two threads at once.
constexpr w::UINT kPing = w::WM_USER + 41;
// One trace per thread, so the parallel runs cannot mix their letters.
thread_local std::string t_trace;

w::LRESULT PlainProc(ui::Hwnd hwnd, w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  if (message == kPing) {
    t_trace += "w";
    // A result unlike the usual 0 shows that the hooks hand the window's answer back up the chain.
    return 7;
  }
  if (message == w::WM_NCDESTROY) t_trace += "d";
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

const wchar_t* PlainClass() {
  // A local static is initialised once even if two threads arrive together, so the class name is
  // registered a single time.
  static const bool registered = [] {
    w::WNDCLASS wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = L"ZorSubclassTestPlain";
    return ui::RegisterClass(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return L"ZorSubclassTestPlain";
}

ui::Hwnd MakePlain() {
  return ui::CreateWindowEx(0, PlainClass(), L"", w::WS_POPUP, 0, 0, 40, 30, nullptr, nullptr,
                            nullptr, nullptr);
}

class Tracer : public CSubclassWnd {
 public:
  explicit Tracer(char mark) : mark_(mark) {}
  w::LRESULT WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) override {
    if (message == kPing) t_trace += mark_;
    // Subtracting 32 turns a lowercase ASCII mark into its capital, 'a' (97) into 'A' (65), so the
    // window's end looks different from a ping. Marks have to be lowercase letters.
    if (message == w::WM_NCDESTROY) t_trace += static_cast<char>(mark_ - 32);
    // The mark is added before passing on, so the trace lists the outermost hook first.
    return CSubclassWnd::WindowProc(message, wParam, lParam);
  }
  void OnDetached() override { ++detached; }
  int detached = 0;

 private:
  char mark_;
};

std::string Ping(ui::Hwnd hwnd, w::LRESULT* result = nullptr) {
  t_trace.clear();
  const w::LRESULT r = ui::SendMessage(hwnd, kPing, 0, 0);
  if (result) *result = r;
  return t_trace;
}

// The chain cases on one thread; returns the failures as text so a second thread can run it.
std::string RunChainCases() {
  std::string fails;
  const auto check = [&fails](bool ok, const char* what) {
    if (!ok) fails += std::string(what) + "; ";
  };
  ui::Hwnd hwnd = MakePlain();
  check(hwnd != nullptr, "window made");
  // Kept to prove later that removing every hook puts this very procedure back.
  const w::LONG_PTR first = ui::GetWindowLongPtr(hwnd, w::GWLP_WNDPROC);
  Tracer a('a'), b('b');
  check(a.HookWindow(hwnd) && b.HookWindow(hwnd), "hooked");
  w::LRESULT r = 0;
  check(Ping(hwnd, &r) == "baw" && r == 7, "the last hooked sees it first");
  // Hook a sits below b here, so it has to leave the middle of the chain without cutting b off
  // from the window.
  a.Unhook();
  check(Ping(hwnd) == "bw", "unhooking the first-hooked one leaves the second");
  check(a.HookWindow(hwnd), "hooked again");
  check(Ping(hwnd) == "abw", "rehooked on top");
  a.Unhook();
  b.Unhook();
  check(Ping(hwnd) == "w" && ui::GetWindowLongPtr(hwnd, w::GWLP_WNDPROC) == first,
        "all unhooked restores the first procedure");
  // The window's end unhooks every hook; its own procedure still gets WM_NCDESTROY.
  check(a.HookWindow(hwnd) && b.HookWindow(hwnd), "hooked for the end");
  t_trace.clear();
  ui::DestroyWindow(hwnd);
  check(t_trace.find('d') != std::string::npos, "the window's own procedure saw its end");
  // The counts are 1 although both hooks were also removed by Unhook before: OnDetached runs for
  // the window's end, not for an explicit Unhook.
  check(!a.IsAttached() && !b.IsAttached() && a.detached == 1 && b.detached == 1,
        "every hook released");
  // RemoveAll over a live window.
  hwnd = MakePlain();
  check(a.HookWindow(hwnd) && b.HookWindow(hwnd), "hooked for RemoveAll");
  CSubclassWnd::RemoveAll(hwnd);
  // The ping shows that the window itself still lives and answers without hooks.
  check(!a.IsAttached() && !b.IsAttached() && Ping(hwnd) == "w", "RemoveAll");
  // Hooking null when not hooked only clears the handle.
  check(a.HookWindow(static_cast<ui::Hwnd>(nullptr)) && !a.IsAttached(), "null hook");
  check(!a.HookWindow(reinterpret_cast<ui::Hwnd>(std::intptr_t{0x5a5a})), "a dead handle");
  ui::DestroyWindow(hwnd);
  return fails;
}

TEST(SubclassWnd, ChainOrderUnhookingAndTheWindowsEnd) {
  uitest::Headless();
  EXPECT_EQ(RunChainCases(), "");
}

TEST(SubclassWnd, WindowsOfTwoThreadsHookedAtOnce) {
  uitest::Headless();
  std::vector<std::string> fails(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&fails, t] {
      // Stops at the first failing round, so its text is not overwritten by a later one. Each
      // thread writes only its own element of a vector that was sized beforehand.
      for (int round = 0; round < 20 && fails[t].empty(); ++round) fails[t] = RunChainCases();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(fails[0], "");
  EXPECT_EQ(fails[1], "");
}

}  // namespace
