// UI threads: the thread-message map, pre-translation up to the main window, idle update of
// the command UI, the exit code of ExitInstance.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

constexpr UINT kPing = WM_APP + 5;

class MainWnd : public Window {
 public:
  // The UI thread raises these counters while the test thread polls them, so they are atomic.
  std::atomic<int> idle{0}, eaten{0}, reached{0};
  // TRUE means the message is used up and is not dispatched. Messages for the child pass through
  // here too, so Q never gets to ChildWnd::OnKey.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == 'Q') {
      ++eaten;
      return TRUE;
    }
    return FALSE;
  }
  LRESULT OnIdleUpdate(WPARAM, LPARAM) {
    ++idle;
    return 0;
  }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& MainWnd::GetThisMessageMap() {
  // Built once, on the first call. Naming Window as the base lets messages without an entry here
  // go on to its map.
  static const auto map = MessageMap::Of<MainWnd, Window>(
      {plat::ui::OnMessage(WM_IDLEUPDATECMDUI, &MainWnd::OnIdleUpdate)});
  return map;
}

class ChildWnd : public Window {
 public:
  // Points at the counter in the main window. It must be set before a key can arrive, so
  // InitInstance fills it in before it creates the child.
  std::atomic<int>* keys = nullptr;
  LRESULT OnKey(WPARAM, LPARAM) {
    ++*keys;
    return 0;
  }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& ChildWnd::GetThisMessageMap() {
  static const auto map =
      MessageMap::Of<ChildWnd, Window>({plat::ui::OnMessage(WM_KEYDOWN, &ChildWnd::OnKey)});
  return map;
}

class UiThreadObj : public Thread {
 public:
  plat::Event started{true};
  std::atomic<int> pinged{0};
  MainWnd main;
  ChildWnd child;
  Hwnd childHwnd = nullptr;
  bool sawThread = false;

  // Runs on the new thread, which therefore owns both windows and gets their messages. started is
  // set last, so that childHwnd and sawThread are ready once the test's wait returns.
  bool InitInstance() override {
    sawThread = plat::ui::GetThread() == this;
    main.CreateEx(0, nullptr, L"main", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr);
    child.keys = &main.reached;
    child.Create(nullptr, L"child", WS_VISIBLE, Rect{0, 0, 20, 20}, &main, 7);
    childHwnd = child.m_hWnd;
    m_pMainWnd = &main;
    started.Set();
    return true;
  }
  void OnPing(WPARAM w, LPARAM) { pinged = static_cast<int>(w); }
  // A window can only be destroyed by its own thread, so it is done here. The return value becomes
  // the thread's exit code, in place of the 3 passed to Quit.
  int ExitInstance() override {
    main.DestroyWindow();
    return 42;
  }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& UiThreadObj::GetThisMessageMap() {
  static const auto map =
      MessageMap::Of<UiThreadObj, Thread>({plat::ui::OnThreadMessage(kPing, &UiThreadObj::OnPing)});
  return map;
}

}  // namespace

TEST(UiThreads, ThreadMapsPreTranslationIdleAndExit) {
  uitest::Headless();
  UiThreadObj t;
  ASSERT_TRUE(t.CreateThread());
  ASSERT_EQ(plat::WaitOne(&t.started, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(t.sawThread);
  // A thread message has no target window, so it is matched by the thread's own map.
  ASSERT_TRUE(PostThreadMessage(t.Id(), kPing, 5, 0));
  PostMessage(t.childHwnd, WM_KEYDOWN, 'Q', 0);  // eaten by the main window's pre-translation
  PostMessage(t.childHwnd, WM_KEYDOWN, 'W', 0);
  // Waits at most 500 * 10 ms, about five seconds, and stops once all three effects have shown.
  for (int i = 0; i < 500 && (t.pinged != 5 || t.main.reached != 1 || t.main.idle == 0); ++i)
    plat::Sleep(10);
  EXPECT_EQ(t.pinged, 5);
  EXPECT_EQ(t.main.eaten, 1);
  // Just the W counts. If Q had slipped past the main window, this would be 2.
  EXPECT_EQ(t.main.reached, 1);
  EXPECT_GT(t.main.idle, 0);
  ASSERT_TRUE(t.Quit(3));
  ASSERT_EQ(t.Join(10000), WAIT_OBJECT_0);
  DWORD code = 0;
  t.GetThread().GetExitCode(&code);
  EXPECT_EQ(code, 42u);
}
