// The stage guards over the stage manager with a recording plug-in link, the study lists and
// glass slots, the window helpers' geometry and the command-line splitting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"
#include "viewer/app/cmdline_parser.h"
#include "viewer/app/deferred_work.h"
#include "viewer/app/stage_guard.h"
#include "viewer/app/study_lists.h"
#include "viewer/app/window_helpers.h"
#include "viewer/frames/state_manager.h"

namespace {

// Records what the stage manager publishes on the bus.
class RecordingLink : public IViewsteerHandler {
 public:
  // Flattens a request to its topic followed by name=value pairs, so a test can compare a whole
  // publication as one string, such as "STAGE_REACHED STAGE=GET_STUDY_FILE:0".
  std::wstring SerializePublish(const SBusPublishRequest& request) override {
    std::wstring text = request.topic;
    for (const auto& [name, value] : request.fields) text += L" " + name + L"=" + value;
    return text;
  }
  long PublishBusXml(const std::wstring& xml) override {
    // The lock covers publications made from a thread other than the test's. Published hands out a
    // copy for the same reason.
    std::lock_guard<std::mutex> hold(lock);
    published.push_back(xml);
    return 0;
  }
  std::vector<std::wstring> Published() {
    std::lock_guard<std::mutex> hold(lock);
    return published;
  }
  std::mutex lock;
  std::vector<std::wstring> published;
};

// A host without studies or windows: its answers are empty, false or null, except that patients
// count as the same. Only the recording link and the exit event have an effect the tests can see.
class TestHost : public IStateManagerHost {
 public:
  IViewsteerHandler* WaitForViewsteerHandler() override { return &link; }
  plat::Event* GetExitEvent() override { return &exitEvent; }
  void EventStageNone() override {}
  bool CheckArchiveOption() override { return false; }
  bool Acc2NCDPriors(SGetPriorsParams&) override { return false; }
  bool ExecuteStartupRequest(const std::vector<std::wstring>&,
                             std::vector<std::pair<std::wstring, CStudyEnvelope*>>&) override {
    return false;
  }
  CStudyEnvelope* FindHeldStudy(const std::wstring&) override { return nullptr; }
  bool AreSamePatients(const std::vector<CStudyEnvelope*>&) override { return true; }
  void PostToApplicationThread(unsigned int) override {}
  void GetComparison(std::vector<CStudyEnvelope*>&, std::vector<std::wstring>&) override {}
  void SetComparison(const std::vector<CStudyEnvelope*>&, const std::vector<std::wstring>&) override {}
  void SetComparisonIds(const std::vector<std::wstring>&) override {}
  void SetComparisonFlag(bool) override {}
  void SetComparisonModes(int, int) override {}
  std::vector<CStudyEnvelope*> GetOpenStudySlots() override { return {}; }
  bool IsStudyDisplayed(CStudyEnvelope*) override { return false; }
  plat::ui::Hwnd GetMainFrame() override { return nullptr; }
  void SetCdp(bool) override {}
  void SetAsDone(bool) override {}
  void SetDoneFlags(const std::wstring&) override {}

  RecordingLink link;
  plat::Event exitEvent{true, false};
};

class StageGuardTest : public ::testing::Test {
 protected:
  // The host is registered before a test creates the stage manager. TearDown goes the other way:
  // the manager is released while its host is still registered, and the pointers to host_ and its
  // event are cleared before the fixture destroys them.
  void SetUp() override {
    SetStateManagerHost(&host_);
    CStageGuard::SetExitEvent(&host_.exitEvent);
  }
  void TearDown() override {
    CZorStateManager::ReleaseInstance();
    CStageGuard::SetExitEvent(nullptr);
    SetStateManagerHost(nullptr);
  }
  TestHost host_;
};

TEST_F(StageGuardTest, WithoutAStageManagerEveryStageIsAllowedAndNothingReported) {
  CZorStateManager::ReleaseInstance();
  // Walks the stage numbers from the first constant to the last, which relies on them being
  // consecutive.
  for (int stage = ZOR_STAGE_GET_PRIORS; stage <= ZOR_STAGE_LOAD_ALL; ++stage) {
    CStageGuard guard(stage);
    EXPECT_TRUE(guard.WaitForStage());
    EXPECT_TRUE(CStageGuard::IsStageAllowed(stage));
    guard.SetResult(true, L"");
  }
  EXPECT_TRUE(host_.link.Published().empty());
}

TEST_F(StageGuardTest, HeldStagesWaitAndLeaveOnceAllowed) {
  // Start-up may go as far as GET_STUDY_FILE, so that stage passes at once and CREATE_MAINFRAME is
  // held until another thread allows it.
  ASSERT_TRUE(CZorStateManager::Instance(true)->SetStateFromOption(L"GET_STUDY_FILE:1"));
  {
    // Report is not called in this block, yet the first publication below belongs to this guard;
    // it has to be out by the time the block ends.
    CStageGuard guard(ZOR_STAGE_GET_STUDY_FILE);
    EXPECT_TRUE(guard.WaitForStage());
    guard.SetResult(true, L"");
  }
  EXPECT_FALSE(CStageGuard::IsStageAllowed(ZOR_STAGE_CREATE_MAINFRAME));
  std::atomic<std::uint32_t> allowedAt{0};
  std::thread owner([&] {
    plat::Sleep(300);
    // The time is noted before the stage is allowed, so a guard that really waited cannot leave at
    // an earlier tick.
    allowedAt = plat::TickCount();
    CZorStateManager::SetStateFromText(SZorState{ZOR_STAGE_CREATE_MAINFRAME, true});
  });
  CStageGuard guard(ZOR_STAGE_CREATE_MAINFRAME);
  const bool allowed = guard.WaitForStage();
  // Read before the join, so that the time spent joining does not count as time spent waiting.
  const std::uint32_t left = plat::TickCount();
  owner.join();
  EXPECT_TRUE(allowed);
  EXPECT_GE(left, allowedAt.load());
  // The guard polls every 50 ms; scheduling on a loaded machine adds to that.
  EXPECT_LT(left - allowedAt.load(), 1000u);
  guard.SetResult(false, L"Busy Processing");
  // The guard is still alive when the publications are read, so its failure is reported explicitly
  // instead of being left to the end of the scope.
  guard.Report();
  const std::vector<std::wstring> published = host_.link.Published();
  ASSERT_EQ(2u, published.size());
  EXPECT_EQ(L"STAGE_REACHED STAGE=GET_STUDY_FILE:0", published[0]);
  EXPECT_EQ(L"STAGE_FAILED STAGE=CREATE_MAINFRAME:0 STAGE_FAILED_REASON=Busy Processing", published[1]);
}

TEST_F(StageGuardTest, TheExitEventEndsTheWait) {
  // The option stops at GET_PRIORS and nothing allows APPLY_HP later, so only the exit event can
  // end this wait, and the guard then answers false.
  ASSERT_TRUE(CZorStateManager::Instance(true)->SetStateFromOption(L"GET_PRIORS:1"));
  std::thread exiting([&] {
    plat::Sleep(200);
    host_.exitEvent.Set();
  });
  CStageGuard guard(ZOR_STAGE_APPLY_HP);
  EXPECT_FALSE(guard.WaitForStage());
  // The thread uses host_.exitEvent, so it has to finish before TearDown and the fixture's
  // destruction.
  exiting.join();
}

TEST(StudyLists, LoadedStudiesGlassSlotsAndThePrimaryStudy) {
  CStudyLists lists;
  auto a = lists.AddLoaded({L"A", "reply a"});
  // Adding an id that is already loaded returns the existing study and drops the new reply, so
  // "reply a" survives "other".
  auto again = lists.AddLoaded({L"A", "other"});
  auto b = lists.AddLoaded({L"B", "reply b"});
  EXPECT_EQ(a, again);
  EXPECT_EQ("reply a", again->startupReply);
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), lists.LoadedIds());
  EXPECT_EQ(b, lists.FindLoaded(L"B"));
  EXPECT_EQ(nullptr, lists.FindLoaded(L"C"));

  // With no glass slots filled there is nothing to exchange, and the call says so with false.
  EXPECT_FALSE(lists.SwapGlassStudies());
  lists.SetGlassSlot(0, a);
  lists.SetGlassSlot(2, b);  // slot 1 stays empty
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"", L"B"}), lists.GlassIds());
  EXPECT_EQ(nullptr, lists.GetGlassSlot(1));
  // An index past the last slot gives null, just as an empty slot does.
  EXPECT_EQ(nullptr, lists.GetGlassSlot(7));
  EXPECT_TRUE(lists.SwapGlassStudies());
  // The first two slots change places even though one is empty: A, empty, B becomes empty, A, B.
  // The third slot is not touched.
  EXPECT_EQ((std::vector<std::wstring>{L"", L"A", L"B"}), lists.GlassIds());
  lists.SetPrimary(a);
  lists.AddSecond(b);
  // The repeated call must not list the study twice.
  lists.AddSecond(b);
  EXPECT_EQ(std::vector<std::wstring>{L"B"}, lists.SecondIds());
  EXPECT_EQ(a, lists.Primary());
  lists.Clear();
  EXPECT_TRUE(lists.LoadedIds().empty());
  EXPECT_EQ(0u, lists.GlassSlotCount());
  EXPECT_EQ(nullptr, lists.Primary());
  EXPECT_EQ(2, a.use_count());  // here and in `again`: the lists let go
}

TEST(WindowHelpers, Geometry) {
  using plat::ui::Rect;
  using plat::ui::Size;
  // A width of 10 in 15 leaves 5 over. Half of that is 2 when rounded down and 3 when the last
  // argument asks for rounding up, which puts the right edge at 3 + 10 = 13.
  const Rect box{0, 0, 15, 15};
  const Rect ten{0, 0, 10, 10};
  EXPECT_EQ(2, DXUTIL_CenterRect(ten, box, false).left);
  EXPECT_EQ(2, DXUTIL_CenterRect(ten, box, false).top);
  EXPECT_EQ(3, DXUTIL_CenterRect(ten, box, true).left);
  EXPECT_EQ(13, DXUTIL_CenterRect(ten, box, true).right);
  // A rectangle wider than its box hangs over on both sides: (10 - 20) / 2 = -5.
  EXPECT_EQ(-5, DXUTIL_CenterRect(Rect{0, 0, 20, 4}, Rect{0, 0, 10, 10}, false).left);
  struct Fit { Size reference, box, expected; };
  // Ratio 4:3 in 100 x 100 is limited by the width, giving 100 * 3 / 4 = 75 in height; 3:4 is
  // limited by the height. A reference with a zero side has no ratio, so the box comes back
  // unchanged. The square in 7 x 9 takes the smaller side.
  for (const Fit& f : {Fit{{4, 3}, {100, 100}, {100, 75}}, Fit{{3, 4}, {100, 100}, {75, 100}},
                       Fit{{0, 5}, {40, 30}, {40, 30}}, Fit{{10, 10}, {7, 9}, {7, 7}}}) {
    const Size s = DXUTIL_FitAspect(f.reference, f.box);
    EXPECT_EQ(f.expected.cx, s.cx);
    EXPECT_EQ(f.expected.cy, s.cy);
  }
  // Rect holds left, top, right, bottom, but the text pairs left with right and top with bottom.
  // The size follows from the edges: 11 - 1 = 10 and 22 - 2 = 20.
  EXPECT_EQ(L"(l=1, r=11, t=2, b=22) (10 x 20)", DXUTIL_FormatRect(Rect{1, 2, 11, 22}, true));
  EXPECT_EQ(L"(left = 1, right = 11, top = 2, bottom = 22) (10 x 20)",
            DXUTIL_FormatRect(Rect{1, 2, 11, 22}, false));
  // Null windows have defined answers: no children, index -1, no client window and not shown.
  EXPECT_EQ(0, DXUTIL_GetChildCount(nullptr));
  EXPECT_EQ(-1, DXUTIL_GetSiblingIndex(nullptr));
  EXPECT_EQ(nullptr, DXUTIL_GetMdiClient(nullptr));
  EXPECT_FALSE(DXUTIL_IsShownWithAncestors(nullptr));
}

// Quotes may open in the middle of an argument, and an empty pair still yields an argument. Two
// backslashes before a quote give one backslash and let the quote open; a single one makes the
// quote literal. Backslashes that no quote follows stay as they are, as in the path.
TEST(CommandLineText, SplitsAsTheWindowsCommandLine) {
  struct Case { const wchar_t* text; std::vector<std::wstring> args; };
  const Case cases[] = {
      {L"a b\tc", {L"a", L"b", L"c"}},
      {L"  /login=\"u:p w\" x ", {L"/login=u:p w", L"x"}},
      {L"\"\" a", {L"", L"a"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"c:\\dir\\file", {L"c:\\dir\\file"}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, SplitArgumentLine(c.text)) << c.text;
}

}  // namespace

namespace {

// Deferred actions and queued errors are worked off by the same call, which answers false when an
// action fails or a fatal error was shown.
TEST(DeferredWork, ActionsRunOnceAndErrorsShowUntilAFatalOne) {
  CDeferredWork work;
  int runs = 0;
  std::vector<std::wstring> shown;
  auto show = [&](const std::wstring& text) { shown.push_back(text); };
  work.AddDeferredAction([&] { ++runs; return true; });
  work.QueueStartupError(L"first", false);
  work.QueueStartupError(L"fatal", true);
  work.QueueStartupError(L"after", false);
  // The fatal error ends the display, so "after" is not shown. It is dropped with the rest of the
  // queue, as the next call finds nothing to show.
  EXPECT_FALSE(work.ShowStartupErrors(show));
  EXPECT_EQ(1, runs);
  EXPECT_EQ((std::vector<std::wstring>{L"first", L"fatal"}), shown);
  EXPECT_TRUE(work.ShowStartupErrors(show));  // emptied: nothing runs again
  EXPECT_EQ(1, runs);
  // A failing action is enough for false, even with no error queued.
  work.AddDeferredAction([] { return false; });
  EXPECT_FALSE(work.ShowStartupErrors(show));
  // While the counter is above zero the queued error counts as handled but is not shown, so shown
  // stays at two. The counter is global and has to be lowered again for the tests that follow.
  ++g_nSuppressErrorBoxes;
  work.QueueStartupError(L"quiet", false);
  EXPECT_TRUE(work.ShowStartupErrors(show));
  --g_nSuppressErrorBoxes;
  EXPECT_EQ(2u, shown.size());
}

}  // namespace

#include "viewer/app/zor_app.h"

namespace {

TEST(AppFacade, AnswersItsDefaultsWithoutAndForwardsWithAnApplication) {
  // Without an application the facade must not fail: it answers null, false, or -1 for a slot.
  EXPECT_EQ(nullptr, CAppHandler::GetApp());
  EXPECT_FALSE(CAppHandler::IsAppShuttingDown());
  EXPECT_FALSE(CAppHandler::IsLoadAndQuitMode());
  EXPECT_EQ(-1, CAppHandler::FindStudySlot(L"A"));
  EXPECT_FALSE(CAppHandler::PostToApplicationThread(1064, 1075));
  {
    // Constructing the application is what makes GetApp answer it; leaving this block has to take
    // it back, as the last line checks.
    CZor2App app({});
    ASSERT_EQ(static_cast<CMainApplicationFunctionality*>(&app), CAppHandler::GetApp());
    SCommandLineSettings& settings = GetCommandLineSettings();
    settings.app.s_bLoadQuit = true;
    // Load-and-quit mode needs both flags; the minimized start is the second one.
    EXPECT_FALSE(CAppHandler::IsLoadAndQuitMode());  // load_quit alone
    settings.app.s_bStartMinimized = true;
    EXPECT_TRUE(CAppHandler::IsLoadAndQuitMode());
    EXPECT_FALSE(CAppHandler::PostToApplicationThread(1064, 1075));  // no parent thread
    auto study = app.StudyLists().AddLoaded({L"A", ""});
    // Filling slot 1 leaves slot 0 empty in front of it.
    app.StudyLists().SetGlassSlot(1, study);
    EXPECT_EQ(1, CAppHandler::FindStudySlot(L"A"));
    // An empty id does not match the empty slot 0. The answer is 2, the index after the last slot
    // in use.
    EXPECT_EQ(2, CAppHandler::FindStudySlot(L""));
    EXPECT_EQ(-1, CAppHandler::FindStudySlot(L"B"));
    EXPECT_FALSE(CAppHandler::IsAppShuttingDown());
    app.GetAppExitEvent()->Set();
    EXPECT_TRUE(CAppHandler::IsAppShuttingDown());
    EXPECT_TRUE(IsWebLoadKind(3) && !IsWebLoadKind(0) && !IsWebLoadKind(1) && IsWebLoadKind(8));
  }
  EXPECT_EQ(nullptr, CAppHandler::GetApp());
}

}  // namespace

#include "platform/sync/thread.h"
#include "platform/ui/window.h"

namespace {

// The thread posts to its own queue and then looks at what the pump left there. Messages meant for
// the main loop have to survive the pump with their parameters.
TEST(WindowHelpers, PumpKeepsQuitCloseAndDoneForTheMainLoop) {
  CZor2App app({});
  namespace ui = plat::ui;
  const DWORD self = plat::CurrentThreadId();
  for (const ui::win::UINT message : {ui::win::WM_CLOSE, static_cast<ui::win::UINT>(33022)}) {
    // Posted first, so the pump has to get past it before it meets the message it must keep.
    ui::PostThreadMessage(self, 0x0400 + 7, 0, 0);  // an ordinary thread message is dispatched
    ui::PostThreadMessage(self, message, 5, 6);
    EXPECT_FALSE(DXUTIL_PumpMessages(false));
    ui::win::MSG msg;
    // The kept message has to be the next in the queue, and the second look below must find
    // nothing: the ordinary message is gone and the kept one is there once.
    ASSERT_TRUE(ui::PeekMessage(&msg, nullptr, 0, 0, ui::win::PM_REMOVE));
    EXPECT_EQ(message, msg.message);
    EXPECT_EQ(5u, msg.wParam);
    EXPECT_FALSE(ui::PeekMessage(&msg, nullptr, 0, 0, ui::win::PM_REMOVE));
  }
  // With the exit event set the pump answers true at once and leaves even an ordinary message in
  // the queue.
  app.GetAppExitEvent()->Set();
  ui::PostThreadMessage(self, 0x0400 + 7, 0, 0);
  EXPECT_TRUE(DXUTIL_PumpMessages(false));
  ui::win::MSG msg;
  EXPECT_TRUE(ui::PeekMessage(&msg, nullptr, 0, 0, ui::win::PM_REMOVE));  // nothing was taken
}

}  // namespace
