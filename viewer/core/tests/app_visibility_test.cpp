// The application's show command with its listeners, the windows' show/hide step, and the
// registry of modal pop-ups with the close-all (with pop-up doubles, and the window-state
// manager, the CD-writing workflow and the busy worker as their callers do).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "trans_test_res.h"
#include "viewer/core/tests/trans_fixture.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_dialog.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

class AppVisibility : public transtest::Fixture {};

struct RecordingListener : CAppStateListener {
  std::vector<std::pair<char, int>> calls;  // ('-' changing / '+' changed, show command)
  int changingAnswer = 0, changedAnswer = 0;
  int OnAppStateChanging(int s) override {
    calls.emplace_back('-', s);
    return changingAnswer;
  }
  int OnAppStateChanged(int s) override {
    calls.emplace_back('+', s);
    return changedAnswer;
  }
};

TEST_F(AppVisibility, ShowCommandsReachTheListenersInTwoPasses) {
  CAppVisibility* v = CAppVisibility::GetInstance(true);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(CAppVisibility::GetInstance(false), v);
  EXPECT_EQ(v->GetShowCmd(), 5);
  RecordingListener a, b;
  RegisterAppStateListener(&a);
  RegisterAppStateListener(&b);
  RegisterAppStateListener(&a);  // no duplicates

  EXPECT_EQ(v->SetShowCmd(5), 0);  // unchanged: nobody hears of it
  EXPECT_TRUE(a.calls.empty());

  EXPECT_EQ(v->SetShowCmd(0), 0);  // the CD-writing workflow hides the application
  using Calls = std::vector<std::pair<char, int>>;
  EXPECT_EQ(a.calls, (Calls{{'-', 0}, {'+', 0}}));
  EXPECT_EQ(b.calls, (Calls{{'-', 0}, {'+', 0}}));
  EXPECT_TRUE(IsApplicationHidden());

  // A non-zero answer of the changing pass is returned and skips the changed pass.
  a.calls.clear();
  b.calls.clear();
  b.changingAnswer = 7;
  EXPECT_EQ(v->SetShowCmd(5), 7);
  EXPECT_EQ(a.calls, (Calls{{'-', 5}}));
  EXPECT_EQ(v->GetShowCmd(), 5);
  b.changingAnswer = 0;
  a.changedAnswer = 3;
  b.changedAnswer = 4;
  EXPECT_EQ(v->SetShowCmd(8), 3);

  UnregisterAppStateListener(&a);
  UnregisterAppStateListener(&b);
}

TEST_F(AppVisibility, WindowStateRecords) {
  CAppVisibility* v = CAppVisibility::GetInstance(true);
  IStateChangeListener* asListener = v;  // as the window-state manager holds it
  SWindowStateRecord record;
  record.visible = 0;
  asListener->OnWindowStateChanged(record);
  EXPECT_EQ(v->GetShowCmd(), 0);
  record.visible = 1;
  asListener->OnWindowStateChanged(record);
  EXPECT_EQ(v->GetShowCmd(), 5);
  v->SetNoActivate(true);
  record.visible = 0;
  asListener->OnWindowStateChanged(record);
  record.visible = 1;
  asListener->OnWindowStateChanged(record);
  EXPECT_EQ(v->GetShowCmd(), 8);
}

TEST_F(AppVisibility, DialogsHideAndShowWithTheApplication) {
  transtest::Headless();
  CAppVisibility* v = CAppVisibility::GetInstance(true);
  CTransDialog shown(test_res::IDD_TRANS_TEST);
  CTransDialogEx hidden(test_res::IDD_TRANS_TEST);
  ASSERT_TRUE(shown.Create(test_res::IDD_TRANS_TEST));
  ASSERT_TRUE(hidden.Create(test_res::IDD_TRANS_TEST));
  shown.ShowWindow(SW_SHOW);
  ASSERT_TRUE(shown.IsWindowVisible());
  ASSERT_FALSE(hidden.IsWindowVisible());

  v->SetShowCmd(0);
  EXPECT_FALSE(shown.IsWindowVisible());
  EXPECT_TRUE(shown.IsHiddenByApp());
  EXPECT_FALSE(hidden.IsHiddenByApp());  // was hidden already
  // While the application is hidden no dialog becomes visible.
  shown.ShowWindow(SW_SHOW);
  EXPECT_FALSE(shown.IsWindowVisible());

  v->SetShowCmd(5);
  EXPECT_TRUE(shown.IsWindowVisible());
  EXPECT_FALSE(shown.IsHiddenByApp());
  EXPECT_TRUE(hidden.IsWindowVisible());  // the show step shows every listener
  shown.DestroyWindow();
  hidden.DestroyWindow();
}

TEST_F(AppVisibility, WindowsMadeBeforeTheInstanceAreNotListeners) {
  transtest::Headless();
  CTransDialog early(test_res::IDD_TRANS_TEST);
  ASSERT_TRUE(early.Create(test_res::IDD_TRANS_TEST));
  early.ShowWindow(SW_SHOW);
  CAppVisibility::GetInstance(true)->SetShowCmd(0);
  EXPECT_TRUE(early.IsWindowVisible());
  early.DestroyWindow();
}

// A pop-up double: open or not, closable or not; a close request closes it (unregisters) when
// it obeys.
struct FakePopUp : CModalPopUp {
  explicit FakePopUp(const char* n, std::vector<std::string>* log) : CModalPopUp(&hwnd), name(n), log(log) {}
  ~FakePopUp() override { UnregisterModalPopUp(&slot); }
  bool CanClose() override { return closable; }
  bool IsOpen() override { return open; }
  bool Close() override {
    {
      std::lock_guard<std::mutex> g(lock);
      log->push_back(name);
    }
    ++closeRequests;
    if (obeys) UnregisterModalPopUp(&slot);
    return true;
  }
  void Register() { RegisterModalPopUp(&slot, this); }
  Hwnd hwnd = nullptr;
  std::string name;
  std::vector<std::string>* log;
  std::mutex lock;
  bool closable = true, open = true, obeys = true;
  std::atomic<int> closeRequests{0};
  ModalPopUpSlot slot = nullptr;
};

TEST_F(AppVisibility, CloseAllClosesNewestFirst) {
  std::vector<std::string> log;
  FakePopUp outer("outer", &log), inner("inner", &log);
  outer.Register();
  inner.Register();
  EXPECT_EQ(inner.slot, &inner);
  EXPECT_EQ(CloseAllModalPopUps(INFINITE), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(inner.slot, nullptr);
  EXPECT_EQ(CloseAllModalPopUps(100), 2);  // nothing left
}

TEST_F(AppVisibility, RefusalsStopTheCloseAllWhileHonoured) {
  std::vector<std::string> log;
  FakePopUp outer("outer", &log), inner("inner", &log);
  outer.Register();
  inner.Register();
  inner.closable = false;
  EXPECT_TRUE(AnyModalPopUpRefusesClose());
  EXPECT_EQ(CloseAllModalPopUps(1000), 1);
  EXPECT_TRUE(log.empty());
  SetHonourPopUpRefusals(false);
  EXPECT_EQ(CloseAllModalPopUps(1000), 2);
  SetHonourPopUpRefusals(true);
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_FALSE(AnyModalPopUpRefusesClose());
}

TEST_F(AppVisibility, CloseAllTimesOutAndIsExclusive) {
  std::vector<std::string> log;
  FakePopUp stubborn("stubborn", &log);
  stubborn.obeys = false;
  stubborn.Register();
  std::atomic<int> first{-1};
  // The busy worker of the plug-in link closes pop-ups before its operation.
  std::thread worker([&] { first = CloseAllModalPopUps(300); });
  while (stubborn.closeRequests.load() == 0) std::this_thread::yield();
  EXPECT_EQ(CloseAllModalPopUps(INFINITE), 3);  // one close-all at a time
  worker.join();
  EXPECT_EQ(first.load(), 0);  // the pop-up never went: time-out
  EXPECT_EQ(stubborn.slot, &stubborn);

  // A pop-up still being created (registered, not open) with a short time-out: busy.
  stubborn.open = false;
  EXPECT_EQ(CloseAllModalPopUps(1000), 3);
  UnregisterModalPopUp(&stubborn.slot);
}

}  // namespace
