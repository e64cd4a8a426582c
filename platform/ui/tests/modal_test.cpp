// Modal loops and prompts: a box closed from another thread, keyboard answers, scripted
// answers, a worker asking while the owner's thread waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync/thread.h"
#include "platform/ui/prompt.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {
// Drives message boxes and a window's own modal loop from inside, then checks the command that
// ends them. The answer is registered with testkit::AnswerNextModal before the call that blocks,
// and its callback gets the box's handle to close it, press keys or post commands. PromptScript
// answers MessageBox calls from a list or a callback and records what was asked. Several tests put
// a second thread on one side of the loop, so the order of sending, posting and joining matters.
class UiModal : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};
}  // namespace

TEST_F(UiModal, ABoxClosedFromAnotherThread) {
  std::thread closer;
  std::atomic<bool> wasModal{false};
  testkit::AnswerNextModal([&](Hwnd box) {
    wasModal = testkit::ModalLoopsRunning() == 1 && IsWindowVisible(box);
    // A close request sent from another thread reaches the box inside its loop.
    closer = std::thread([box] { SendMessage(box, WM_CLOSE, 0, 0); });
  });
  EXPECT_EQ(RunMessageBox(nullptr, L"Close me?", L"Zor", MB_YESNOCANCEL | MB_ICONQUESTION),
            IDCANCEL);
  // Joined before the second box, since assigning a new thread to a joinable std::thread would
  // terminate the program.
  closer.join();
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(testkit::ModalLoopsRunning(), 0);
  // Yes/No has no Cancel: closing does nothing, a posted command answers.
  testkit::AnswerNextModal([&](Hwnd box) {
    // SendMessage returns only once the box has handled WM_CLOSE, so IDNO is posted after the
    // close was ignored. A result of IDNO therefore shows that the close did not end the loop.
    closer = std::thread([box] {
      SendMessage(box, WM_CLOSE, 0, 0);
      PostMessage(box, WM_COMMAND, IDNO, 0);
    });
  });
  EXPECT_EQ(RunMessageBox(nullptr, L"Yes or no?", L"Zor", MB_YESNO), IDNO);
  closer.join();
}

TEST_F(UiModal, KeyboardAnswersTheBox) {
  testkit::AnswerNextModal([](Hwnd box) {
    SetForegroundWindow(box);
    testkit::Press(VK_RIGHT);  // from the default (second) button to the third
    testkit::Press(VK_RETURN);
  });
  EXPECT_EQ(RunMessageBox(nullptr, L"Abort, retry or ignore?", L"Zor",
                          MB_ABORTRETRYIGNORE | MB_DEFBUTTON2),
            IDIGNORE);
  testkit::AnswerNextModal([](Hwnd box) {
    SetForegroundWindow(box);
    testkit::Press(VK_ESCAPE);
  });
  EXPECT_EQ(RunMessageBox(nullptr, L"OK only", L"Zor", MB_OK), IDOK);
}

TEST_F(UiModal, ScriptedPrompts) {
  Hwnd owner = uitest::Make(WS_POPUP, 0, 0, 10, 10);
  {
    PromptScript script({IDNO});
    // The listed IDNO is used up by the first prompt, so the callback answers the rest. The mask
    // strips the default-button bits. MB_RETRYCANCEL gets IDOK, which is no button of that box:
    // the scripted answer is returned as it is.
    script.SetCallback(
        [](const Prompt& p) { return (p.style & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL : IDOK; });
    EXPECT_EQ(MessageBox(owner, L"first", L"cap", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, L"second", L"cap", MB_OKCANCEL), IDCANCEL);
    int fromWorker = 0;
    std::thread([&] {
      fromWorker = MessageBox(nullptr, L"worker", L"", MB_RETRYCANCEL | MB_DEFBUTTON2);
    }).join();
    EXPECT_EQ(fromWorker, IDOK);  // the callback's answer
    const std::vector<Prompt> asked = script.Asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].owner, owner);
    EXPECT_EQ(asked[0].text, L"first");
    EXPECT_EQ(asked[0].style, MB_YESNO);
    EXPECT_EQ(asked[0].threadId, plat::CurrentThreadId());
    EXPECT_NE(asked[2].threadId, plat::CurrentThreadId());
    EXPECT_EQ(script.Pending(), 0u);
  }
  {
    PromptScript script;  // without answers or callback: the default button
    EXPECT_EQ(MessageBox(nullptr, L"t", L"c", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    // Two buttons have no fourth, so the default falls back to the first, Yes.
    EXPECT_EQ(MessageBox(nullptr, L"t", L"c", MB_YESNO | MB_DEFBUTTON4), IDYES);
  }
  // Cleared so that the error read below must come from the call with the invalid box type 7.
  plat::SetLastError(0);
  EXPECT_EQ(MessageBox(nullptr, L"t", L"c", 7), 0);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
  DestroyWindow(owner);
  EXPECT_EQ(MessageBox(owner, L"t", L"c", MB_OK), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(PromptButtons(MB_OKCANCEL | MB_HELP), (std::vector<int>{IDOK, IDCANCEL, IDHELP}));
}

TEST_F(UiModal, AWorkerAsksWhileTheOwnersThreadWaitsForIt) {
  Hwnd owner = uitest::Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  testkit::PumpPending();
  testkit::AnswerNextModal([](Hwnd box) { PostMessage(box, WM_COMMAND, IDOK, 0); });
  int result = 0;
  // The owner's thread waits without pumping; the worker's box must not need it.
  std::thread([&] { result = RunMessageBox(owner, L"from a worker", L"Zor", MB_OKCANCEL); }).join();
  EXPECT_EQ(result, IDOK);
  testkit::PumpPending();  // the posted disable and enable of the owner
  // The enable waited in the owner's queue while its thread was blocked in join, so this holds
  // only after the pump.
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

namespace {
// The message's wParam carries the loop's result: posting 5 makes OnEnd pass 5 to EndModalLoop,
// and RunModalLoop returns 5.
constexpr UINT kEnd = WM_USER + 50;
class Modal : public Window {
 public:
  LRESULT OnEnd(WPARAM w, LPARAM) {
    EndModalLoop(static_cast<int>(w));
    return 0;
  }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& Modal::GetThisMessageMap() {
  static const auto map = MessageMap::Of<Modal, Window>({plat::ui::OnMessage(kEnd, &Modal::OnEnd)});
  return map;
}
}  // namespace

TEST_F(UiModal, RunModalLoopEndsFromAnotherThread) {
  Modal w;
  ASSERT_TRUE(
      w.CreateEx(0, nullptr, L"modal", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  std::thread poster;
  testkit::AnswerNextModal(
      [&](Hwnd h) { poster = std::thread([h] { PostMessage(h, kEnd, 5, 0); }); });
  EXPECT_EQ(w.RunModalLoop(), 5);
  poster.join();
  w.DestroyWindow();
}
