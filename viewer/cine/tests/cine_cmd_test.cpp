/*
 * Drives the cine command against a fake view: the step arithmetic, the frame list, playback,
 * stopping, toolbar text, log output and the mouse pause. In the playback tests the command's
 * thread sends a tick to the view's window, the view moves by the step in the message, records the
 * frame and confirms it through FrameShown. Those ticks are handled only while the test thread
 * serves messages, so the tests advance time with PumpUntil rather than plain sleeps. The command
 * and the view point at each other, so a test sets view.command before it plays. The active and
 * playing counts, the app services and the log sink are global, and the tests stop their cines and
 * unset what they installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ui/testkit.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/cine/cine_mouse_interactor.h"
#include "viewer/cine/tests/cine_fixture.h"

namespace ui = plat::ui;
using cinetest::CFakeCineView;
using namespace plat::ui::win;

namespace {

struct SStepCase {
  const char* name;
  std::vector<int> frames;
  int current;
  // Entries to move in the frame list, negative for backward. This is not a frame difference: in
  // {2, 5, 9} one position from frame 5 lands on 9, which is a delta of 4.
  int positions;
  int landing;  // the frame the step lands on
};

// ComputeStep turns a move in list positions into the difference to add to the current frame
// number. A current frame missing from the list goes to its nearest entry in the direction of
// travel: from 3 in {2, 5, 9}, one forward gives 5 - 3 = 2. Past an end it wraps: from 12 forward
// gives 2 - 12 = -10, and from 0 backward gives 9 - 0 = 9.
TEST(CineSteps, FrameDeltaRules) {
  const std::vector<SStepCase> cases = {
      {"whole series forward", {0, 1, 2, 3, 4}, 2, 1, 3},
      {"whole series backward", {0, 1, 2, 3, 4}, 2, -1, 1},
      {"forward wrap from the last", {0, 1, 2, 3, 4}, 4, -4, 0},
      {"backward wrap from the first", {0, 1, 2, 3, 4}, 0, 4, 4},
      {"selection: between entries forward", {2, 5, 9}, 3, 1, 5},
      {"selection: between entries backward", {2, 5, 9}, 6, -1, 5},
      {"selection: below every entry backward", {2, 5, 9}, 0, -1, 9},
      {"selection: on an entry", {2, 5, 9}, 5, 1, 9},
      {"above every entry forward", {2, 5, 9}, 12, 1, 2},
      {"above every entry backward", {2, 5, 9}, 12, -1, 9},
      {"one-screen offsets", {1, 2, 3}, 3, -2, 1},
  };
  for (const SStepCase& c : cases) {
    EXPECT_EQ(CCineCmd::ComputeStep(c.frames, c.current, c.positions), c.landing - c.current)
        << c.name;
  }
  // With nowhere else to go the step is 0, for a single frame as for an empty list.
  EXPECT_EQ(CCineCmd::ComputeStep({7}, 7, 1), 0) << "one image";
  EXPECT_EQ(CCineCmd::ComputeStep({}, 0, 1), 0) << "empty list";
}

// ChooseStep picks the next move from the playback state. Direction 0 is forward and 1 is
// backward, but the first pass goes forward even with direction 1. At an end a loop wraps, so
// frame 3 of 0 to 3 steps by -3, while a sweep turns round and steps by -1.
TEST(CineSteps, StepChoiceRules) {
  const std::vector<int> frames = {0, 1, 2, 3};
  struct SCase {
    const char* name;
    int current;
    bool firstPass, sweep;
    int direction, previous, step, seriesDirection;
  };
  const std::vector<SCase> cases = {
      {"first pass", 1, true, false, 1, -1, 1, 0},
      {"first pass at the last", 3, true, false, 1, 1, -3, 0},
      {"forward", 1, false, false, 0, 1, 1, 0},
      {"forward at the last", 3, false, false, 0, 1, -3, 0},
      {"backward", 2, false, false, 1, 1, -1, 1},
      {"backward at the first", 0, false, false, 1, -1, 3, 1},
      {"sweep at the first", 0, false, true, 0, -1, 1, 0},
      {"sweep at the last", 3, false, true, 0, 1, -1, 1},
      {"sweep keeps its step", 2, false, true, 0, -1, -1, 7},
  };
  for (const SCase& c : cases) {
    // 7 is neither direction, so it shows whether the out parameter was written. In the middle of
    // a sweep it must come back untouched, while the other cases set it to 0 or 1.
    int seriesDirection = 7;
    EXPECT_EQ(CCineCmd::ChooseStep(frames, c.current, c.firstPass, c.sweep, c.direction,
                                   c.previous, &seriesDirection),
              c.step)
        << c.name;
    EXPECT_EQ(seriesDirection, c.seriesDirection) << c.name;
  }
}

// The frame list is built anew at each activation, hence the Deactivate between the three setups.
// A selection comes out in ascending order whatever order it was made in, and without one the list
// covers every image.
TEST(CineFrameList, WholeSelectionAndOneScreen) {
  CFakeCineView view(10);
  CCineCmd cmd(&view);
  view.command = &cmd;
  // Held ticks keep the current image where it is, so playback cannot disturb the list checks.
  view.holdTicks = true;
  cmd.Activate();
  EXPECT_EQ(cmd.GetFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  cmd.Deactivate();
  view.selection = {7, 2, 5};
  cmd.Activate();
  EXPECT_EQ(cmd.GetFrames(), (std::vector<int>{2, 5, 7}));
  cmd.Deactivate();
  view.selection.clear();
  view.oneScreen = true;
  view.oneScreenPosition = 1;
  view.oneScreenCount = 3;
  view.pageCount = 10;
  cmd.Activate();
  // One-screen frames are start offsets, not pages. Three documents on screen out of ten pages
  // leave 10 - 3 + 1 = 8 starts, from 1 to 8.
  EXPECT_EQ(cmd.GetFrames(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  cmd.Deactivate();
}

// Plays until the view showed `frames` frames.
bool PlayFrames(CFakeCineView& view, std::size_t frames, DWORD timeout = 10000) {
  // The count covers everything in view.shown since it was last cleared. A caller that wants new
  // frames either clears the list first or adds to the size it has already seen.
  return ui::testkit::PumpUntil([&] { return view.shown.size() >= frames; }, timeout);
}

TEST(CinePlay, LoopsForwardBackwardAndSweeps) {
  CFakeCineView view(4);
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(60);
  cmd.Activate();
  ASSERT_TRUE(PlayFrames(view, 10));
  // The view starts at image 0, so the first frame shown is 1 and the wrap to 0 comes fourth.
  EXPECT_EQ(std::vector<int>(view.shown.begin(), view.shown.begin() + 8),
            (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 0}));
  // The first pass (lParam non-zero) lasts one round over the frames.
  EXPECT_NE(view.lParams.front(), 0);
  // Ten frames are well past the first round of four, so the latest tick no longer carries the
  // first-pass flag.
  EXPECT_EQ(view.lParams.back(), 0);
  EXPECT_FALSE(cmd.IsFirstPass());

  cmd.OnCmdMsg(CCineCmd::kCmdBackward, CN_COMMAND, nullptr, nullptr);
  view.shown.clear();
  ASSERT_TRUE(PlayFrames(view, 6));
  // Neighbouring frames are compared, so the check does not depend on where the direction change
  // caught the cine. Backward from 0 must give 3.
  for (std::size_t i = 1; i < view.shown.size(); ++i) {
    const int expected = view.shown[i - 1] == 0 ? 3 : view.shown[i - 1] - 1;
    EXPECT_EQ(view.shown[i], expected);
  }
  cmd.OnCmdMsg(CCineCmd::kCmdLoop, CN_COMMAND, nullptr, nullptr);
  EXPECT_TRUE(cmd.IsSweep());
  view.shown.clear();
  ASSERT_TRUE(PlayFrames(view, 12));
  // Sweep reverses at both ends: no wrap between 0 and 3.
  for (std::size_t i = 1; i < view.shown.size(); ++i)
    EXPECT_EQ(std::abs(view.shown[i] - view.shown[i - 1]), 1) << i;
  // "Forward" ends the sweep and keeps forward.
  cmd.OnCmdMsg(CCineCmd::kCmdForward, CN_COMMAND, nullptr, nullptr);
  EXPECT_FALSE(cmd.IsSweep());
  EXPECT_EQ(cmd.GetDirection(), 0);
  EXPECT_FALSE(view.overlapped);
  cmd.Deactivate();
  EXPECT_FALSE(view.cineMode);
  EXPECT_EQ(GetActiveCineCount(), 0);
  EXPECT_EQ(GetPlayingCineCount(), 0);
}

// A lone image has a step of 0, and the thread then sends no tick at all although the cine stays
// active. The predicate that returns false makes PumpUntil serve messages for the full 300 ms,
// time enough for many ticks at 60 frames a second.
TEST(CinePlay, OneImageSendsNoTick) {
  CFakeCineView view(1);
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(60);
  cmd.Activate();
  EXPECT_TRUE(cmd.IsActive());
  ui::testkit::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(view.ticks, 0);
  cmd.Deactivate();
}

// IsDisabled is worked out at each call: another active cine, a tiled view, an active cardio cine
// or a null view each disable the command. An active command does not disable itself, and the
// state clears as soon as its cause is gone.
TEST(CinePlay, SecondCineIsDisabledAndTilingDisables) {
  CFakeCineView a(5), b(5);
  CCineCmd first(&a), second(&b);
  a.command = &first;
  b.command = &second;
  EXPECT_FALSE(second.IsDisabled());
  first.Activate();
  EXPECT_FALSE(first.IsDisabled());
  EXPECT_TRUE(second.IsDisabled());
  first.Deactivate();
  EXPECT_FALSE(second.IsDisabled());
  b.columns = 2;
  EXPECT_TRUE(second.IsDisabled());
  b.columns = 1;
  b.cardioActive = true;
  EXPECT_TRUE(second.IsDisabled());
  CCineCmd lone(nullptr);
  EXPECT_TRUE(lone.IsDisabled());
}

class CMenuServices : public ICineAppServices {
 public:
  bool IsMenuOpen() override { return menuOpen; }
  // Atomic, so the flag can be read on another thread while the test thread changes it.
  std::atomic<bool> menuOpen{false};
};

TEST(CinePlay, OpenMenuHoldsTheFrame) {
  CMenuServices services;
  SetCineAppServices(&services);
  CFakeCineView view(5);
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(60);
  cmd.Activate();
  ASSERT_TRUE(PlayFrames(view, 3));
  services.menuOpen = true;
  // A tick may already be under way when the menu opens, so the count is taken only after a short
  // settling time. From then on it must not grow.
  ui::testkit::PumpUntil([] { return false; }, 100);
  const std::size_t held = view.shown.size();
  ui::testkit::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(view.shown.size(), held);
  services.menuOpen = false;
  EXPECT_TRUE(PlayFrames(view, held + 3));
  cmd.Deactivate();
  // The services object is local to the test, so the global pointer to it must be unset before it
  // goes out of scope, and after the cine has stopped.
  SetCineAppServices(nullptr);
}

// A view that never calls FrameShown must not stall the cine for good. The thread gives up waiting
// and sends the next tick, so the second one arrives about two seconds after the start. The bounds
// of 1900 and 3500 ms leave room for one such wait but not for two.
TEST(CinePlay, UnconfirmedTickCostsOneWait) {
  CFakeCineView view(5);
  CCineCmd cmd(&view);
  view.command = &cmd;
  view.confirm = false;
  cmd.SetTargetRate(60);
  const auto start = std::chrono::steady_clock::now();
  cmd.Activate();
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return view.ticks >= 2; }, 5000));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
  EXPECT_EQ(view.ticks, 2);
  EXPECT_FALSE(view.overlapped);
  cmd.Deactivate();
}

// Pausing keeps the cine active but takes it out of the playing count and notifies the view of its
// position once. Stopping from the paused state adds no second notice, whereas stopping while
// playing does, which brings the total to 2.
TEST(CinePlay, PauseResumeAndListeners) {
  CFakeCineView view(5);
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(60);
  cmd.Activate();
  ASSERT_TRUE(PlayFrames(view, 2));
  cmd.OnCmdMsg(CCineCmd::kCmdPause, CN_COMMAND, nullptr, nullptr);
  EXPECT_EQ(cmd.GetPlayState(), CCineCmd::kPaused);
  EXPECT_EQ(GetPlayingCineCount(), 0);
  EXPECT_EQ(view.positionNotices, 1);
  ui::testkit::PumpUntil([] { return false; }, 50);
  const std::size_t held = view.shown.size();
  ui::testkit::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(view.shown.size(), held);
  cmd.Deactivate();
  EXPECT_EQ(GetPlayingCineCount(), 0);
  EXPECT_EQ(view.positionNotices, 1) << "stopping a paused cine notifies no one again";
  cmd.Activate();
  ASSERT_TRUE(PlayFrames(view, held + 2));
  cmd.Deactivate();
  EXPECT_EQ(view.positionNotices, 2);
}

// Stops the cine at many different moments to catch hangs and leftover threads. Even rounds go
// through StopAllCines, which returns the number of cines it stopped, and every seventh round
// pumps for 5 ms so that some stops meet a running tick.
TEST(CineStop, CyclesStopAllAndDestroyedView) {
  CFakeCineView view(6);
  auto cmd = std::make_unique<CCineCmd>(&view);
  view.command = cmd.get();
  cmd->SetTargetRate(60);
  // The thread is often in the tick send when the stop comes.
  for (int i = 0; i < 200; ++i) {
    cmd->Activate();
    if (i % 7 == 0) ui::testkit::PumpUntil([] { return false; }, 5);
    if (i % 2)
      cmd->Deactivate();
    else
      EXPECT_EQ(StopAllCines(), 1);
  }
  EXPECT_EQ(GetActiveCineCount(), 0);
  EXPECT_EQ(GetDetachedCineThreads(), 0);
  EXPECT_EQ(StopAllCines(), 0);

  // Stopped from inside the tick (the view's handler runs the exit command).
  cmd->Activate();
  // Deactivate runs here inside the handler that the cine thread's send is waiting for. A stop
  // that merely waited for the thread would have each side waiting for the other, so the time
  // limit below would fail.
  view.onShown = [&] { cmd->Deactivate(); };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return !cmd->IsActive(); }, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The callback has to go before the next activation, or the first frame shown would stop the
  // cine again.
  view.onShown = nullptr;
  EXPECT_EQ(GetActiveCineCount(), 0);

  // A playing view whose window goes first, then its command.
  cmd->Activate();
  ASSERT_TRUE(PlayFrames(view, 2));
  ui::DestroyWindow(view.window);
  // Cleared so that the fake view's destructor does not destroy the window a second time.
  view.window = nullptr;
  view.command = nullptr;
  cmd.reset();
  EXPECT_EQ(GetActiveCineCount(), 0);
}

TEST(CineStop, DeactivateWhileTheThreadSitsInTheTickSend) {
  CFakeCineView view(6);
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(60);
  cmd.Activate();
  // Nothing is served here: the thread's first tick waits in its send.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  // The stop has to serve the waiting send while it waits for the thread to finish. The tick
  // therefore reaches the view and is counted, but the view finds the cine no longer playing and
  // leaves its image alone.
  cmd.Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(view.ticks, 1) << "the waiting tick was served during the stop";
  EXPECT_TRUE(view.shown.empty()) << "and showed nothing: the cine had stopped";
  EXPECT_EQ(GetDetachedCineThreads(), 0);
}

TEST(CineToolbarText, RatesAndPositions) {
  CFakeCineView view(8);
  view.hasToolbar = true;
  view.holdTicks = true;
  view.current = 3;
  view.toolbar.channelWidth = 10;
  CCineCmd cmd(&view);
  view.command = &cmd;
  cmd.SetTargetRate(59);
  cmd.Activate();
  // The slider counts from 0 and the text from 1: image 3 of 8 gives a range up to 7, position 3
  // and "4/8".
  EXPECT_EQ(view.toolbar.rangeMax, 7);
  EXPECT_EQ(view.toolbar.sliderPos, 3);
  EXPECT_EQ(view.toolbar.text, L"4/8");
  EXPECT_EQ(view.toolbar.tickFrequency, 3);
  view.toolbar.rateStep = 3;
  view.toolbar.showingRate = true;
  cmd.Pause();
  cmd.OnCmdMsg(CCineCmd::kCmdFaster, CN_COMMAND, nullptr, nullptr);
  // 59 plus the step of 3 would be 62, but the rate ends at 60. Thirty steps down stop at 1 rather
  // than running below zero.
  EXPECT_EQ(cmd.GetTargetRate(), 60.0);
  EXPECT_EQ(view.toolbar.text, L"60 FPS");
  for (int i = 0; i < 30; ++i) cmd.OnCmdMsg(CCineCmd::kCmdSlower, CN_COMMAND, nullptr, nullptr);
  EXPECT_EQ(cmd.GetTargetRate(), 1.0);
  view.toolbar.showingRate = false;
  view.selection = {0, 5};
  cmd.Resume();
  cmd.UpdateToolbar();
  // Image 3 is not in the selection {0, 5}, so the text has no position to show and gives only the
  // number of entries.
  EXPECT_EQ(view.toolbar.text, L"<>/2");
  cmd.Deactivate();
}

// Joins each entry into one line, category|level|name|value, so that a test can compare it as
// plain text. Events keep only their text.
class CLogRecorder : public ICineLogSink {
 public:
  void LogText(const wchar_t* category, int level, const std::wstring& name,
               const std::wstring& value) override {
    lines.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + name + L"|" +
                    value);
  }
  void LogValue(const wchar_t* category, int level, const std::wstring& name,
                std::int32_t value) override {
    lines.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + name + L"|" +
                    std::to_wstring(value));
  }
  void LogEvent(const wchar_t*, int, const std::wstring& text) override { lines.push_back(text); }
  std::vector<std::wstring> lines;
};

TEST(CineLog, TimingsOnStop) {
  CLogRecorder recorder;
  SetCineLogSink(&recorder);
  CFakeCineView view(4);
  CCineCmd cmd(&view);
  cmd.SetFirstFrameDelay(0.25);
  cmd.AddFrameInterval(0.1);
  cmd.AddFrameInterval(0.3);
  cmd.Deactivate();  // logged even while inactive
  ASSERT_EQ(recorder.lines.size(), 2u);
  // The counter part of the name varies, so it is cut from the line itself, value included. The
  // comparison after it therefore pins down only the category, the level and the label.
  const std::wstring counter = recorder.lines[0].substr(recorder.lines[0].rfind(L"- ") + 2);
  EXPECT_EQ(recorder.lines[0], L"Thread|3|Start Cine (ms) - " + counter);
  EXPECT_NE(recorder.lines[0].find(L"Start Cine (ms) - "), std::wstring::npos);
  EXPECT_NE(recorder.lines[1].find(L"|Frames / sec - "), std::wstring::npos);
  // The mean of 0.1 and 0.3 seconds is 0.2 seconds a frame, hence 5 frames a second.
  EXPECT_NE(recorder.lines[1].find(L"|5.000"), std::wstring::npos);
  cmd.Deactivate();
  EXPECT_EQ(recorder.lines.size(), 2u) << "the timings are cleared";
  SetCineLogSink(nullptr);
}

// The interactor claims a button press only while the cine plays: not when stopped, not when
// already paused, and not for a move. Starting it pauses the cine, which is why the same event is
// refused afterwards.
TEST(CineMouse, PausesOnAnyButtonIgnoresMoves) {
  CFakeCineView view(5);
  CCineCmd cmd(&view);
  view.command = &cmd;
  view.holdTicks = true;
  cfc::ref<CCineMouseInteractor> interactor(new CCineMouseInteractor(&cmd));
  EXPECT_EQ(interactor->GetPriority(), 1000);
  CInputEvent event;
  event.m_kind = CInputEvent::kButtonDown;
  event.m_keyFlags = MK_RBUTTON;
  EXPECT_FALSE(interactor->IsStartEvent(event)) << "stopped";
  cmd.Activate();
  CInputEvent move;
  move.m_kind = CInputEvent::kMove;
  EXPECT_FALSE(interactor->IsStartEvent(move));
  for (UINT button : {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON}) {
    event.m_keyFlags = button;
    EXPECT_TRUE(interactor->IsStartEvent(event));
  }
  interactor->Start(nullptr, event);
  EXPECT_EQ(cmd.GetPlayState(), CCineCmd::kPaused);
  EXPECT_FALSE(interactor->IsStartEvent(event)) << "paused";
  cmd.Deactivate();
}

}  // namespace
