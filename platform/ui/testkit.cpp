/*
 * Drives the window system from tests by handing synthetic input records to ProcessRawInput and
 * then pumping the calling thread's queue. StartHeadless comes first, so that the presenter starts
 * on the described screens; the input helpers then produce messages that PumpUntil or PumpPending
 * dispatch. A modal loop blocks its caller, so a test queues a callback beforehand with
 * AnswerNextModal, and NotifyModalLoop passes it the loop's window. That queue is shared between
 * threads under its own mutex, while FakeClock replaces the current clock for its lifetime.
 */
#include "platform/ui/testkit.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include "platform/sync/waitable.h"
#include "platform/ui/internal.h"
#include "platform/ui/presenter.h"

namespace plat::ui {

using namespace win;

namespace {

struct ModalAnswers {
  std::mutex m;
  std::deque<std::function<void(Hwnd)>> next;
  std::atomic<int> running{0};
};
ModalAnswers& Answers() {
  // Allocated once and not deleted, so a thread still in a modal loop at exit does not find the
  // mutex and queue destroyed.
  static ModalAnswers* a = new ModalAnswers;
  return *a;
}

}  // namespace

namespace detail {
void NotifyModalLoop(Hwnd hwnd) {
  ModalAnswers& a = Answers();
  std::function<void(Hwnd)> fn;
  {
    // The lock covers just the removal. The callback runs after its release, because it may queue
    // another answer or open a nested modal loop, and either would lock this non-recursive mutex
    // again.
    std::lock_guard<std::mutex> g(a.m);
    if (a.next.empty()) return;
    fn = std::move(a.next.front());
    a.next.pop_front();
  }
  if (fn) fn(hwnd);
}
}  // namespace detail

namespace testkit {

DisplaySnapshot TwoScreens() {
  DisplaySnapshot s;
  MonitorDesc a;
  a.deviceName = L"\\\\.\\DISPLAY1";
  a.adapterName = L"Test Adapter A";
  a.rect = Rect{0, 0, 1920, 1080};
  a.work = Rect{0, 0, 1920, 1040};
  a.bitsPerPixel = 32;
  a.widthMm = 531;
  a.heightMm = 299;
  a.primary = true;
  MonitorDesc b;
  b.deviceName = L"\\\\.\\DISPLAY2";
  b.adapterName = L"Test Adapter B";
  b.rect = Rect{1920, 0, 3200, 1024};
  b.work = b.rect;
  b.bitsPerPixel = 8;
  b.widthMm = 376;
  b.heightMm = 301;
  s.monitors = {a, b};
  s.taskbar.present = true;
  s.taskbar.edge = ABE_BOTTOM;
  s.taskbar.rect = Rect{0, 1040, 1920, 1080};
  return s;
}

DisplaySnapshot OneScreen(int width, int height) {
  DisplaySnapshot s;
  MonitorDesc a;
  a.deviceName = L"\\\\.\\DISPLAY1";
  a.adapterName = L"Test Adapter";
  a.rect = Rect{0, 0, width, height};
  a.work = a.rect;
  a.primary = true;
  s.monitors = {a};
  return s;
}

bool StartHeadless(const DisplaySnapshot& screens, const std::string& dir) {
  if (detail::PresenterActive()) {
    UseDisplayConfig(&screens);
    return PresenterPlatform() == "offscreen";
  }
  const std::string path = dir + "/offscreen-screens.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << OffscreenJson(screens);
    if (!out) return false;
  }
  const std::string platform = "offscreen:configfile=" + path;
  // Qt reads this variable when its application object is created, so it must be set before
  // StartPresenter.
  setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  UseDisplayConfig(&screens);
  StartPresenter();
  return PresenterPlatform() == "offscreen";
}

bool PumpUntil(const std::function<bool()>& pred, DWORD timeout) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  MSG msg;
  for (;;) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // PeekMessage has removed the quit message, so it is posted again with its exit code for
        // the enclosing loop to see.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return pred();
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      if (pred()) return true;
    }
    if (pred()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The wait is capped at 20 ms so that a condition changed by another thread without a message
    // is still noticed: with 4000 ms left it waits up to 20, with 7 left up to 7.
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)), QS_ALLINPUT);
  }
}

void PumpPending() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

namespace {
void Mouse(UINT message, Point p, WPARAM buttons) {
  detail::RawInput in;
  in.message = message;
  in.pt = p;
  in.buttons = buttons;
  detail::ProcessRawInput(in);
}
UINT DownOf(int button) {
  return button == 1 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
}
WPARAM MaskOf(int button) {
  return button == 1 ? MK_RBUTTON : button == 2 ? MK_MBUTTON : MK_LBUTTON;
}
}  // namespace

void MouseMove(Point screen, WPARAM buttons) {
  Mouse(WM_MOUSEMOVE, screen, buttons);
}

void Click(Point screen, int button) {
  Mouse(WM_MOUSEMOVE, screen, 0);
  Mouse(DownOf(button), screen, MaskOf(button));
  // Each button's up message is its down message plus one, for example 0x0201 and 0x0202 for the
  // left button. The mask is 0 because the button is no longer held.
  Mouse(DownOf(button) + 1, screen, 0);
}

void DoubleClick(Point screen) {
  Click(screen);
  Click(screen);
}

void Drag(Point from, Point to, int steps) {
  Mouse(WM_MOUSEMOVE, from, 0);
  Mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing keeps the integer steps even and makes the last one land on the
    // target: 0 to 10 in 4 steps gives 2, 5, 7, 10.
    const Point p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    Mouse(WM_MOUSEMOVE, p, MK_LBUTTON);
  }
  Mouse(WM_LBUTTONUP, to, 0);
}

void Wheel(Point screen, int delta, WPARAM buttons) {
  detail::RawInput in;
  in.message = WM_MOUSEWHEEL;
  in.pt = screen;
  in.buttons = buttons;
  in.wheel = delta;
  detail::ProcessRawInput(in);
}

void Key(UINT vk, bool down, char32_t ch) {
  detail::RawInput in;
  in.key = true;
  in.message = down ? WM_KEYDOWN : WM_KEYUP;
  in.vk = vk;
  in.ch = down ? ch : 0;
  detail::ProcessRawInput(in);
}

void Press(UINT vk, char32_t ch) {
  Key(vk, true, ch);
  Key(vk, false);
}

Point ScreenPoint(Hwnd hwnd, Point client) {
  ClientToScreen(hwnd, &client);
  return client;
}

void AnswerNextModal(std::function<void(Hwnd)> fn) {
  ModalAnswers& a = Answers();
  std::lock_guard<std::mutex> g(a.m);
  a.next.push_back(std::move(fn));
}

int ModalLoopsRunning() {
  std::lock_guard<std::mutex> g(detail::TableLock());
  int n = 0;
  for (DWORD tid : detail::ThreadsWithModal()) (void)tid, ++n;
  return n;
}

// now_ is declared before previous_, so the time is set before SetClock makes this object visible.
// Nested fakes must be destroyed in reverse order to restore the right clock.
FakeClock::FakeClock(std::uint64_t start) : now_(start), previous_(SetClock(this)) {}
FakeClock::~FakeClock() {
  SetClock(previous_);
}
std::uint64_t FakeClock::Now() {
  return now_.load();
}
void FakeClock::Advance(std::uint64_t ms) {
  now_ += ms;
  NotifyClockChanged();
}

}  // namespace testkit
}  // namespace plat::ui
