// The message stack: ids queued once, show-once groups, nothing outside auto-fetch mode, the
// notices reaching a main frame as message boxes through the worker and message 0x730, and
// release with notices pending.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/ui/prompt.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/command_pool_face.h"
#include "viewer/ui/message_stack.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

struct Record {
  std::wstring text;
  static inline std::atomic<int> live{0};
  explicit Record(std::wstring t) : text(std::move(t)) { ++live; }
  ~Record() { --live; }
};

// The main frame: shows each notice as a message box and frees both records.
class FrameDouble : public ui::Window {
 public:
  std::vector<std::pair<std::wstring, std::wstring>> shown;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    if (m == kStackNoticeMessage) {
      auto* text = reinterpret_cast<Record*>(wp);
      auto* caption = reinterpret_cast<Record*>(lp);
      shown.emplace_back(text->text, caption->text);
      // The answer has to be in place before MessageBox, which blocks until the box is closed; the
      // posted IDOK closes it.
      ui::testkit::AnswerNextModal(
          [](ui::Hwnd box) { ui::PostMessage(box, w::WM_COMMAND, w::IDOK, 0); });
      ui::MessageBox(m_hWnd, text->text, caption->text, w::MB_OK);
      delete text;
      delete caption;
      return 0;
    }
    return ui::Window::WindowProc(m, wp, lp);
  }
};

// The flags and the frame handle are atomic because the stack's worker can read them while the
// test thread changes them between passes.
class ShellDouble : public IMessageStackShell {
 public:
  std::atomic<bool> autoFetch{true};
  std::atomic<bool> preferencesLoaded{true};
  std::atomic<bool> showOnce{false};
  std::atomic<ui::Hwnd> frame{nullptr};
  bool IsAutoFetchMode() override { return autoFetch; }
  bool GetShowCheckoutMessageOnce(unsigned int, bool* once) override {
    // False means the preferences cannot be read yet, which differs from a successful answer of
    // "not once"; *once is left untouched.
    if (!preferencesLoaded) return false;
    *once = showOnce;
    return true;
  }
  ui::Hwnd GetMainFrameWindow() override { return frame; }
  std::uintptr_t NewTextRecord(const std::wstring& text) override {
    return reinterpret_cast<std::uintptr_t>(new Record(text));
  }
  void FreeTextRecord(std::uintptr_t record) override { delete reinterpret_cast<Record*>(record); }
};

class MessageStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    SetMessageStackShell(&shell);
    ASSERT_TRUE(frame.CreateEx(0, ctltest::HostClass(), L"Main", w::WS_POPUP, 0, 0, 200, 100, nullptr,
                               nullptr));
    shell.frame = frame.m_hWnd;
  }
  void TearDown() override {
    // The stack is released first, while the shell and the frame its worker uses still exist. The
    // record count is checked last, when nothing is left that could free one.
    CMessageStack::ReleaseInstance();
    SetMessageStackShell(nullptr);
    frame.DestroyWindow();
    EXPECT_EQ(Record::live.load(), 0);
  }
  // One idle pass: the process command, waited for, then the frame's messages.
  void Idle() {
    // The wait matters: once it returns, the notices have been posted to the frame, so PumpPending
    // finds them. Without it the pump could run too early and show nothing.
    CMessageStack::GetInstance()->Post(kMessageStackProcess, 0, 0, 0, 0, 10000);
    ui::testkit::PumpPending();
  }
  static SMessageStackEntry Entry(const wchar_t* id, const wchar_t* group, const wchar_t* text,
                                  bool answered = false) {
    return SMessageStackEntry{id, group, text, answered};
  }

  ShellDouble shell;
  FrameDouble frame;
};

TEST_F(MessageStackTest, SameIdShowsOnce) {
  CMessageStack* stack = CMessageStack::GetInstance();
  stack->AddMessage(Entry(L"study1", L"\nMRN: 1.", L"Opened by: ann."));
  // Same id but another text: the entry is dropped and the first text, "ann", is the one shown.
  stack->AddMessage(Entry(L"study1", L"\nMRN: 1.", L"Opened by: bob."));
  EXPECT_EQ(stack->PendingCount(), 1u);
  Idle();
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_EQ(frame.shown[0].first, L"Opened by: ann.");
  EXPECT_EQ(frame.shown[0].second, L"Study Already Open!");
  Idle();
  EXPECT_EQ(frame.shown.size(), 1u);
}

TEST_F(MessageStackTest, ShowOnceGroupsAndAnsweredNotices) {
  // Both entries share one group. With show-once on, s1 marks the group and s2 is held back,
  // giving 1 box; an answered s1 shows nothing but still marks it, giving 0. With show-once off,
  // each unanswered entry gets its own box, so 2, or 1 when s1 was answered.
  struct Case {
    const char* name;
    bool showOnce;
    bool firstAnswered;
    std::size_t boxes;
    const wchar_t* caption;
  } cases[] = {
      {"show once", true, false, 1, L"One or more studies already open!"},
      {"every notice", false, false, 2, L"Study Already Open!"},
      {"answered first, show once", true, true, 0, L""},
      {"answered first, every notice", false, true, 1, L"Study Already Open!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.showOnce = c.showOnce;
    frame.shown.clear();
    CMessageStack* stack = CMessageStack::GetInstance();
    stack->AddMessage(Entry(L"s1", L"\nMRN: 7.", L"Opened by: ann.", c.firstAnswered));
    stack->AddMessage(Entry(L"s2", L"\nMRN: 7.", L"Opened by: bob."));
    Idle();
    ASSERT_EQ(frame.shown.size(), c.boxes);
    // With no box expected, shown is empty and has no first element to read.
    if (c.boxes) {
      EXPECT_EQ(frame.shown[0].second, c.caption);
    }
    EXPECT_EQ(stack->IsShowOnce(), c.showOnce);
    // Each case reuses the ids s1 and s2 and the same group, so it needs a new stack that
    // remembers none of them.
    CMessageStack::ReleaseInstance();
  }
}

TEST_F(MessageStackTest, NothingShownOutsideAutoFetchOrBeforeThePreferences) {
  shell.autoFetch = false;
  CMessageStack* stack = CMessageStack::GetInstance();
  stack->AddMessage(Entry(L"s1", L"g", L"Opened by: ann."));
  for (int i = 0; i < 5; ++i) Idle();
  EXPECT_TRUE(frame.shown.empty());
  shell.autoFetch = true;
  shell.preferencesLoaded = false;
  Idle();
  EXPECT_TRUE(frame.shown.empty());
  // The notice was kept through all the blocked passes, not dropped, so it can appear once both
  // conditions hold.
  EXPECT_EQ(stack->PendingCount(), 1u);
  shell.preferencesLoaded = true;
  Idle();
  EXPECT_EQ(frame.shown.size(), 1u);
}

TEST_F(MessageStackTest, EmptyTextsAndAMissingFrame) {
  shell.showOnce = true;
  CMessageStack* stack = CMessageStack::GetInstance();
  // An empty text marks nothing: the next notice of its group is still shown.
  stack->AddMessage(Entry(L"s1", L"g", L""));
  Idle();
  EXPECT_TRUE(frame.shown.empty());
  EXPECT_FALSE(stack->WasShown(L"g"));
  // Without a main frame the group still counts as shown.
  shell.frame = nullptr;
  stack->AddMessage(Entry(L"s2", L"g", L"Opened by: ann."));
  Idle();
  EXPECT_TRUE(stack->WasShown(L"g"));
  // A stale frame handle: the post fails and the stack frees both records.
  ui::Window gone;
  ASSERT_TRUE(gone.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  shell.frame = gone.m_hWnd;
  gone.DestroyWindow();
  // A new group is needed: "g" already counts as shown, so with show-once on its notice would be
  // held back and the failing post never tried.
  stack->AddMessage(Entry(L"s3", L"h", L"Opened by: bob."));
  Idle();
  EXPECT_EQ(Record::live.load(), 0);
  EXPECT_TRUE(frame.shown.empty());
}

TEST_F(MessageStackTest, ReleaseWithNoticesPendingEndsTheWorker) {
  CMessageStack* stack = CMessageStack::GetInstance();
  for (int i = 0; i < 20; ++i) {
    // Distinct ids keep all 20 entries from being merged as duplicates. The temporary string lives
    // until AddMessage has returned.
    stack->AddMessage(Entry(std::to_wstring(i).c_str(), L"g", L"Opened by: ann."));
    // Posted without a wait, so the release below can come while the worker still has commands to
    // handle.
    stack->Post(kMessageStackProcess);
  }
  CMessageStack::ReleaseInstance();
  // Notices posted before the release may still be in the frame's queue. Dispatching them lets the
  // frame free their records, which the count in TearDown relies on.
  ui::testkit::PumpPending();
  EXPECT_NE(CMessageStack::GetInstance(), nullptr);
  // Asking again after a release creates a new, empty stack, which TearDown then releases.
  EXPECT_EQ(CMessageStack::GetInstance()->PendingCount(), 0u);
}

}  // namespace
