/*
 * Tests staged loading and the closing of the viewer by driving CStagedLoad against a shell double
 * that writes each requested action down as text. A test registers a double through
 * SetStagedLoadShell, sends stage numbers with a visibility flag, and compares the notes, whose
 * order counts. Tests that build their own double register it before the first stage change, in
 * place of the fixture's.
 */
#include "viewer/series/staged_load.h"

#include "viewer/frames/state_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Queries answer from plain fields that a test sets beforehand. SetAppVisible changes its field
// without leaving a note, so the expected lists can't show that call.
struct ShellDouble final : IStagedLoadShell {
  std::wstring GetStageOption() override { return option; }
  bool IsAppVisible() override { return visible; }
  void SetAppVisible() override { visible = true; }
  void PerformDelayedCheckOut() override { Note("checkout"); }
  void StartLoadVisibleImages() override { Note("load-visible"); }
  void StartLoadAllImages() override { Note("load-all"); }
  void ReportState(int status, const std::wstring& text) override {
    // Copying wide characters one by one into a narrow string suits ASCII text only. An empty text
    // leaves the trailing blank seen in "report 1 ".
    Note("report " + std::to_string(status) + " " + std::string(text.begin(), text.end()));
  }
  void SetDoneFlag(bool done) override { Note(done ? "done" : "not-done"); }
  bool HasMainFrame() override { return mainFrame; }
  bool IsMainFrameVisible() override { return mainFrameVisible; }
  bool IsExitDialogUp() override { return exitDialog; }
  bool HasMainWindow() override { return mainFrame; }
  void PostCommandToMainWindow(unsigned int command) override { Note("post " + std::to_string(command)); }
  void CloseMainFrameByController() override { Note("close-frame"); }
  void ExitApplication(int code) override { Note("exit " + std::to_string(code)); }
  void Note(const std::string& s) {
    // The two-thread test reaches this from both threads, so the append needs the lock; tests read
    // the notes only after the work is joined.
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(s);
  }

  std::mutex lock;
  std::wstring option;
  bool visible = false, mainFrame = false, mainFrameVisible = false, exitDialog = false;
  std::vector<std::string> notes;
};

using Notes = std::vector<std::string>;

class StagedLoad : public ::testing::Test {
 protected:
  void SetUp() override { SetStagedLoadShell(&shell); }
  void TearDown() override { SetStagedLoadShell(nullptr); }
  ShellDouble shell;
};

TEST_F(StagedLoad, StagesStartLoadingWhenTheyPassTheOption) {
  struct Case {
    const wchar_t* option;
    int stage;
    bool visible;
    Notes notes;
  };
  // Stage 6 with LOAD_VISIBLE:0 acts only when visible, and checks out before it loads. APPLY_HP
  // loads at stage 6 even when hidden, while APPLY_HP:1 does nothing at stage 5.
  const Case cases[] = {
      {L"LOAD_VISIBLE:0", 6, true, {"checkout", "load-visible"}},
      {L"LOAD_VISIBLE:0", 6, false, {}},
      {L"APPLY_HP", 6, false, {"load-visible"}},
      {L"LOAD_ALL", 7, true, {}},
      {L"LOAD_VISIBLE", 7, true, {"load-all"}},
      {L"APPLY_HP:1", 5, true, {}},
  };
  for (const Case& c : cases) {
    ShellDouble fresh;
    SetStagedLoadShell(&fresh);
    fresh.option = c.option;
    CStagedLoad staged;
    staged.OnStateChange(c.stage, c.visible);
    EXPECT_EQ(fresh.notes, c.notes) << std::string(c.option, c.option + wcslen(c.option)) << " " << c.stage;
    // The same stage again: only the check-out count is compared, so a repeated load note would
    // not fail here.
    staged.OnStateChange(c.stage, c.visible);
    EXPECT_EQ(std::count(fresh.notes.begin(), fresh.notes.end(), "checkout"),
              std::count(c.notes.begin(), c.notes.end(), "checkout"))
        << "the delayed check-out is done once";
    EXPECT_EQ(staged.LastStage(), c.stage);
  }
}

TEST_F(StagedLoad, ClosingTheViewer) {
  struct Case {
    const char* what;
    bool mainFrame, visible, exitDialog;
    Notes notes;
    bool stillClosing;
  };
  // The busy report comes first in each case. An open exit dialog turns the result into status 0
  // and ends the closing state, yet command 33022 is still posted.
  const Case cases[] = {
      {"visible frame", true, true, false, {"report -1 Busy Processing", "report 1 ", "done", "post 33022"}, true},
      {"exit dialog up",
       true,
       true,
       true,
       {"report -1 Busy Processing", "report 0 ERR_EXIT_DIALOG_UP", "not-done", "post 33022"},
       false},
      {"hidden frame", true, false, false, {"report -1 Busy Processing", "report 1 ", "done", "close-frame"}, true},
      {"no frame", false, false, false, {"report -1 Busy Processing", "report 1 ", "exit 0"}, true},
  };
  for (const Case& c : cases) {
    ShellDouble fresh;
    fresh.mainFrame = c.mainFrame;
    fresh.mainFrameVisible = c.visible;
    fresh.exitDialog = c.exitDialog;
    SetStagedLoadShell(&fresh);
    CStagedLoad staged;
    staged.OnStateChange(0, false);
    EXPECT_EQ(fresh.notes, c.notes) << c.what;
    EXPECT_EQ(staged.IsClosing(), c.stillClosing) << c.what;
  }
}

// The double has no main frame, so a close ends in "exit 0", which can be counted. Fifty rounds
// give the two threads more chances to collide.
TEST_F(StagedLoad, TwoStageZeroRequestsOnTwoThreadsCloseOnce) {
  for (int round = 0; round < 50; ++round) {
    ShellDouble fresh;
    SetStagedLoadShell(&fresh);
    CStagedLoad staged;
    SWindowStateRecord record;
    record.stage = 0;
    record.visible = 0;
    std::thread a([&] { staged.OnWindowStateChanged(record); });
    std::thread b([&] { staged.OnWindowStateChanged(record); });
    a.join();
    b.join();
    EXPECT_EQ(std::count(fresh.notes.begin(), fresh.notes.end(), "exit 0"), 1);
  }
}

TEST_F(StagedLoad, TheStateManagerTellsTheRegisteredInstance) {
  shell.option = L"APPLY_HP";
  CStagedLoad::RegisterWithStateManager();
  ASSERT_TRUE(CZorStateManager::SetStateFromText(SZorState{ZOR_STAGE_LOAD_VISIBLE, false}));
  EXPECT_EQ(shell.notes, (Notes{"load-visible"}));
  EXPECT_EQ(CStagedLoad::Instance().LastStage(), ZOR_STAGE_LOAD_VISIBLE);
}

TEST_F(StagedLoad, CallbackIsKeptUnlessNull) {
  CStagedLoad staged;
  int got = 0;
  staged.InvokeCallback(3);
  staged.SetCallback([&](int v) { got = v; });
  // Null must leave the earlier callback in place, so the later 4 still reaches got. The call with
  // 3 above runs with no callback set.
  staged.SetCallback(nullptr);
  staged.InvokeCallback(4);
  EXPECT_EQ(got, 4);
}

}  // namespace
