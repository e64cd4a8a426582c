// Queues of windows: delivery order and filters, sends across threads, timers, hooks,
// registered messages.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;
using plat::ERROR_INVALID_WINDOW_HANDLE;
using plat::Event;
using plat::GetLastError;
using plat::SetLastError;
using plat::WaitOne;

namespace {

// The two values are adjacent, so a filter from kA to kB lets through just these two.
constexpr UINT kA = WM_USER + 1, kB = WM_USER + 2;

class UiMessages : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

// Runs fn on a new thread that pumps messages until it returns and `stop` is set.
struct Worker {
  // Uses t only in the constructor body, when the events and tid declared after it already exist
  // for the new thread to use. The destructor joins before the members go.
  std::thread t;
  Event ready{true};
  Event stop{true};
  std::atomic<DWORD> tid{0};
  // Waits until fn has run, so what fn writes through captured references can be read once the
  // constructor returns. Windows that fn creates belong to the new thread, and the pump that
  // follows answers sends to them.
  explicit Worker(std::function<void()> fn) {
    t = std::thread([this, fn] {
      tid = plat::CurrentThreadId();
      fn();
      ready.Set();
      testkit::PumpUntil([this] { return WaitOne(&stop, 0) == WAIT_OBJECT_0; }, 20000);
    });
    WaitOne(&ready, 10000);
  }
  ~Worker() {
    // Set before the post: the WM_NULL only gives the pump something to wake for, and stop must
    // already be set when the condition is tested again.
    stop.Set();
    plat::PostThreadMessage(tid, WM_NULL, 0, 0);
    t.join();
  }
};

}  // namespace

TEST_F(UiMessages, DeliveryOrderSentPostedInputPaintTimerQuit) {
  testkit::FakeClock clock;
  std::vector<UINT> order;
  // Leaves handled false, so TestProc goes on to DefWindowProc; for WM_PAINT that validates the
  // window, without which paint messages would keep coming.
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM, LPARAM, bool*) -> LRESULT {
    if (m == kB) order.push_back(m);  // sent: handled inside GetMessage, never returned
    return 0;
  };
  Hwnd h = uitest::Make(WS_POPUP | WS_VISIBLE, 50, 50, 100, 80, nullptr, &proc);
  ASSERT_TRUE(h);
  // Empties the queue of whatever creating a visible window left there, so that the recorded order
  // starts clean.
  testkit::PumpPending();
  // Another thread sends (without waiting) and then posts; a plain join handles nothing.
  const DWORD self = plat::CurrentThreadId();
  // The join blocks this thread, so a SendMessage here would deadlock; SendNotifyMessage returns
  // without waiting for the window's thread.
  std::thread([h, self] {
    SendNotifyMessage(h, kB, 0, 0);
    PostThreadMessage(self, WM_USER + 3, 0, 0);
  }).join();
  // Requested first but expected last: the quit has to give way to the timer, paint, input and
  // posted messages set up after it.
  PostQuitMessage(7);
  SetTimer(h, 5, 10, nullptr);
  clock.Advance(20);
  InvalidateRect(h, nullptr, TRUE);
  testkit::Click(testkit::ScreenPoint(h, Point{10, 10}));
  PostMessage(h, kA, 0, 0);

  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    // Killed at its first message, so that a repeating timer cannot add a second WM_TIMER to the
    // order.
    if (msg.message == WM_TIMER) KillTimer(h, 5);
    if (msg.message != WM_MOUSEMOVE) order.push_back(msg.message);
    DispatchMessage(&msg);
    // Keeps an endless run of messages from hanging the test; the WM_QUIT check below then fails
    // instead.
    if (order.size() > 20) break;
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // kB comes first because the procedure records it while GetMessage is still fetching WM_USER +
  // 3. kA was posted after the click yet precedes the button messages.
  EXPECT_EQ(order, (std::vector<UINT>{kB, WM_USER + 3, kA, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_PAINT,
                                      WM_TIMER}));
  DestroyWindow(h);
}

TEST_F(UiMessages, WindowAndRangeFilters) {
  Hwnd a = uitest::Make(WS_POPUP, 0, 0, 50, 50);
  Hwnd b = uitest::Make(WS_POPUP, 0, 0, 50, 50);
  Hwnd c = uitest::Make(WS_CHILD, 0, 0, 10, 10, a);
  testkit::PumpPending();
  // The wParam numbers the messages in posting order, from 1, which leaves 0 free to mean "no
  // message" in the cases below.
  PostMessage(b, kA, 1, 0);
  PostMessage(c, kA, 2, 0);
  PostThreadMessage(plat::CurrentThreadId(), kB, 3, 0);
  PostMessage(a, kB, 4, 0);
  struct Case {
    Hwnd filter;
    UINT lo, hi;
    WPARAM first;
  };
  // For a, the child's message 2 is found before a's own 4. The kB range skips 1 and 2 and stops
  // at the thread message 3. b has only a kA, so asking it for kB finds nothing.
  const Case cases[] = {
      {a, 0, 0, 2},                                          // the window and its children
      {reinterpret_cast<Hwnd>(std::intptr_t{-1}), 0, 0, 3},  // thread messages only
      {nullptr, kB, kB, 3},                                  // a range
      {b, kB, kB, 0},                                        // nothing in both
  };
  for (const Case& k : cases) {
    MSG m;
    // PM_NOREMOVE leaves the queue intact, so every case searches the same four messages.
    const BOOL got = PeekMessage(&m, k.filter, k.lo, k.hi, PM_NOREMOVE);
    EXPECT_EQ(got != FALSE, k.first != 0);
    if (got) {
      EXPECT_EQ(m.wParam, k.first);
    }
  }
  // Removing through a filter leaves the rest in order.
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, c);
  std::vector<WPARAM> rest;
  while (PeekMessage(&m, nullptr, kA, kB, PM_REMOVE)) rest.push_back(m.wParam);
  EXPECT_EQ(rest, (std::vector<WPARAM>{1, 3, 4}));
  DestroyWindow(a);
  DestroyWindow(b);
  EXPECT_FALSE(IsWindow(c));
}

TEST_F(UiMessages, SendsAcrossThreadsReplyAndMutualSends) {
  Hwnd mine = nullptr;
  uitest::Proc mineProc = [&](Hwnd, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    if (m != kA) return 0;
    *handled = true;
    return static_cast<LRESULT>(w) * 2;
  };
  mine = uitest::Make(WS_POPUP, 0, 0, 10, 10, nullptr, &mineProc);
  Hwnd theirs = nullptr;
  uitest::Proc theirProc = [&](Hwnd, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    if (m != kB) return 0;
    *handled = true;
    // Sends back to the thread that is waiting for this very send.
    return SendMessage(mine, kA, w + 1, 0) + 1;
  };
  // Declared after both procedures, so it is destroyed first: its thread has ended before the Proc
  // objects, which the windows hold only by pointer, go away.
  Worker worker([&] { theirs = uitest::Make(WS_POPUP, 0, 0, 10, 10, nullptr, &theirProc); });
  ASSERT_TRUE(IsWindow(theirs));
  EXPECT_NE(GetWindowThreadProcessId(theirs, nullptr), plat::CurrentThreadId());
  // 20 goes to theirs, which sends 21 back to mine; that answers 42, and adding 1 gives 43. This
  // thread must serve the inner send while it waits for its own, or both would block.
  EXPECT_EQ(SendMessage(theirs, kB, 20, 0), 43);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeout(theirs, kB, 1, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 5u);
  // Another thread's window changes on its own thread.
  EXPECT_TRUE(SetWindowPos(theirs, nullptr, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  Rect r;
  GetWindowRect(theirs, &r);
  EXPECT_EQ(r, (Rect{5, 6, 75, 86}));
  DestroyWindow(mine);
}

TEST_F(UiMessages, SendToAThreadThatEndsOrDoesNotAnswer) {
  Event created(true), go(true);
  std::atomic<bool> handled{false};
  Hwnd h = nullptr;
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM, LPARAM, bool*) -> LRESULT {
    if (m == kA) handled = true;
    return 0;
  };
  std::thread owner([&] {
    h = uitest::Make(WS_POPUP, 0, 0, 10, 10, nullptr, &proc);
    created.Set();
    WaitOne(&go, 10000);  // a plain wait handles no sends
  });
  ASSERT_EQ(WaitOne(&created, 10000), WAIT_OBJECT_0);
  DWORD_PTR r = 99;
  SetLastError(0);
  // The owner sits in a plain wait and cannot answer within the 30 ms.
  EXPECT_FALSE(SendMessageTimeout(h, kA, 0, 0, SMTO_NORMAL, 30, &r));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Starts at -1, so the 0 checked later can only come from SendMessage returning.
  std::atomic<LRESULT> got{-1};
  std::thread sender([&] { got = SendMessage(h, kA, 0, 0); });
  // Gives the sender time to be waiting inside SendMessage before the owner is allowed to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  go.Set();
  owner.join();
  sender.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(IsWindow(h));  // the windows of an ended thread are gone
  EXPECT_EQ(SendMessage(h, kA, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiMessages, TimersUnderTheFakeClock) {
  testkit::FakeClock clock;
  int fired = 0;
  uitest::Proc proc = [&](Hwnd h, UINT m, WPARAM w, LPARAM, bool*) -> LRESULT {
    if (m == WM_SIZE) SetTimer(h, 217, 200, nullptr);  // each resize restarts the timer
    if (m == WM_TIMER && w == 217) {
      KillTimer(h, 217);
      ++fired;
    }
    return 0;
  };
  Hwnd h = uitest::Make(WS_POPUP, 0, 0, 100, 100, nullptr, &proc);
  testkit::PumpPending();
  // Creation may already have sent a WM_SIZE, which starts the timer; the count has to begin
  // without it.
  KillTimer(h, 217);
  auto resize = [&](int w) {
    SetWindowPos(h, nullptr, 0, 0, w, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  resize(110);
  clock.Advance(150);
  testkit::PumpPending();
  // At 150 the timer is moved from 200 to 350, so nothing fires at 300, and the step to 360 fires
  // it once.
  resize(120);  // within 200 ms: restarts
  clock.Advance(150);
  testkit::PumpPending();
  EXPECT_EQ(fired, 0);
  clock.Advance(60);
  testkit::PumpPending();
  EXPECT_EQ(fired, 1);
  clock.Advance(1000);
  testkit::PumpPending();
  EXPECT_EQ(fired, 1);

  // At most one WM_TIMER pending per timer, however long the clock ran.
  SetTimer(h, 3, 50, nullptr);
  // Covers twenty intervals of 50 ms, yet one message is expected.
  clock.Advance(1000);
  int count = 0;
  MSG m;
  while (PeekMessage(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE)) ++count;
  EXPECT_EQ(count, 1);
  // A timer of a window that is gone does nothing.
  DestroyWindow(h);
  clock.Advance(1000);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(KillTimer(h, 3));

  // A thread timer with a procedure returns its own id and runs through DispatchMessage.
  static int calls = 0;
  // Reset because the static keeps its value if the test runs again in the same process.
  calls = 0;
  const UINT_PTR id = SetTimer(nullptr, 0, 100, [](Hwnd, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  clock.Advance(100);
  testkit::PumpPending();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(UiMessages, RegisteredMessages) {
  const UINT a = RegisterWindowMessage(L"CZorMdiChildWnd::MSG_PARENT_POSITION_CHANGED");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage(L"czormdichildwnd::msg_parent_position_changed"), a);
  EXPECT_NE(RegisterWindowMessage(L"Other"), a);
  // The name keeps the spelling of the first registration, not the lower-case one used second.
  EXPECT_EQ(GetRegisteredMessageName(a), L"CZorMdiChildWnd::MSG_PARENT_POSITION_CHANGED");
  EXPECT_EQ(RegisterWindowMessage(L""), 0u);
}

namespace {
// Globals, because hook procedures are plain function pointers and their lambdas can capture
// nothing.
HHOOK g_cbt = nullptr, g_cbt2 = nullptr, g_call = nullptr, g_get = nullptr;
std::vector<std::string> g_log;
}  // namespace

TEST_F(UiMessages, HooksAtTheDispatchPoints) {
  g_log.clear();
  // The newest hook runs first and passes on with CallNextHookEx.
  g_cbt = SetWindowsHookEx(
      WH_CBT,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        if (code == HCBT_CREATEWND) {
          g_log.push_back("cbt1");
          // Changes the creation parameters before they take effect: Make asks for WS_POPUP only,
          // yet the window is visible afterwards.
          reinterpret_cast<CBT_CREATEWND*>(l)->lpcs->style |= WS_VISIBLE;  // created visible
        }
        return CallNextHookEx(g_cbt, code, w, l);
      },
      nullptr, 0);
  g_cbt2 = SetWindowsHookEx(
      WH_CBT,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        if (code == HCBT_CREATEWND) {
          g_log.push_back("cbt2");
          // Returning without CallNextHookEx also keeps the older hook from running, so a refused
          // window logs "cbt2" alone.
          if (GetWindowLongPtr(reinterpret_cast<Hwnd>(w), GWL_STYLE) & WS_DISABLED)
            return 1;  // refuse
        }
        return CallNextHookEx(g_cbt2, code, w, l);
      },
      nullptr, 0);
  g_call = SetWindowsHookEx(
      WH_CALLWNDPROC,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        const auto* cwp = reinterpret_cast<CWPSTRUCT*>(l);
        if (cwp->message == WM_CREATE) g_log.push_back("create");
        if (cwp->message == kA) g_log.push_back("sentA");
        return CallNextHookEx(g_call, code, w, l);
      },
      nullptr, 0);
  g_get = SetWindowsHookEx(
      WH_GETMESSAGE,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(l);
        if (m->message == kB && w == PM_REMOVE) m->wParam = 42;  // the hook may change the message
        return CallNextHookEx(g_get, code, w, l);
      },
      nullptr, 0);
  Hwnd h = uitest::Make(WS_POPUP, 0, 0, 20, 20);
  ASSERT_TRUE(h);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(uitest::Make(WS_POPUP | WS_DISABLED, 0, 0, 20, 20), nullptr);
  SendMessage(h, kA, 0, 0);
  PostMessage(h, kA, 0, 0);
  PostMessage(h, kB, 1, 0);
  MSG m;
  while (PeekMessage(&m, h, kA, kB, PM_REMOVE)) {
    if (m.message == kB) {
      EXPECT_EQ(m.wParam, 42u);
    }
    DispatchMessage(&m);  // a posted kA reaches no call-window-procedure hook
  }
  // The first window logs cbt2, cbt1 and create, the refused one a single cbt2, and the sent kA
  // the last entry. Make's own CBT hook is newer than these and passes the call on, which is why
  // they see the creation at all.
  EXPECT_EQ(g_log, (std::vector<std::string>{"cbt2", "cbt1", "create", "cbt2", "sentA"}));
  // Removed here so that windows made by later tests on this thread do not pass through these
  // hooks.
  for (HHOOK k : {g_cbt, g_cbt2, g_call, g_get}) EXPECT_TRUE(UnhookWindowsHookEx(k));
  EXPECT_FALSE(UnhookWindowsHookEx(g_get));
  DestroyWindow(h);
}
