/*
 * Tests the cardio cine rules as plain functions and the cine commands with their real worker
 * threads against a view double. Each command is built on a CCardioView and driven through global
 * calls such as PlayAllCardioCine, and the results are read back from the command, the view or a
 * log recorder. Sampling settings, speed, hold and log sink are shared by the whole process, so a
 * test that changes one puts it back. Views are declared before their commands and so outlive
 * them. Several tests depend on real time and take seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/control_file.h"

namespace ui = plat::ui;

namespace {

// A series view double: its current image moves when the worker shows a frame.
class CCardioView : public ICineView {
 public:
  // The counters that a worker touches are atomic, because the test reads them while it plays.
  explicit CCardioView(int images, int seriesId = 1) : count(images), id(seriesId) {}
  ui::Hwnd GetCineWindow() override { return nullptr; }
  int GetCurrentImage() override { return current; }
  int GetImageCount() override { return count; }
  void GetTiling(int& c, int& r) override {
    c = columns;
    r = 1;
  }
  bool IsCineVisible() override { return visible; }
  int GetSeriesId() override { return id; }
  bool IsMultiFrameSeries() override { return multiFrame; }
  bool IsImageLoaded(int index) override { return index < loaded; }
  int CountLoadedImages() override { return loaded; }
  // Images count as loaded from index 0 upward without gaps: with 50 loaded, a run from 20 is 30
  // long, and a start beyond the loaded part gives 0.
  int CountLoadedRun(int from) override { return std::max(0, loaded - from); }
  void ShowCineFrameNow(int index) override {
    // A negative index shows nothing and is not counted, so framesShown holds real frames only.
    if (index >= 0) {
      current = index;
      ++framesShown;
    }
  }
  void ScrollImages(int step) override { current += step; }
  bool IsAtLastScrollPosition() override { return lastScroll; }
  void NotifyImagePosition() override { ++positionNotices; }

  std::atomic<int> count;
  int id;
  int columns = 1;
  std::atomic<int> current{0};
  // Far above any image count used here, so every image counts as loaded unless a test lowers it.
  std::atomic<int> loaded{1 << 30};
  std::atomic<bool> visible{true};
  bool multiFrame = false;
  bool lastScroll = false;
  std::atomic<int> framesShown{0};
  int positionNotices = 0;
};

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(CardioRules, NextFrameAndPreload) {
  // The arguments are direction, current image and image count. Forward from the last image, 4 of
  // 5, wraps to 0, and backward from 0 wraps to 4.
  EXPECT_EQ(NextCineFrame(0, 4, 5), 0);
  EXPECT_EQ(NextCineFrame(1, 0, 5), 4);
  EXPECT_EQ(NextCineFrame(0, 2, 5), 3);
  EXPECT_EQ(NextCineFrame(7, 2, 5), 1) << "any non-zero direction plays backward";
  // At 15 loaded against 30 played a second, half of what remains must be there first: 50 of 100
  // from image 0, and 20 + 80 / 2 = 60 from image 20.
  struct SCase {
    double loadRate, target;
    int count, from, expected;
  } cases[] = {
      {10, 0.5, 100, 0, 100},  // no whole target: wait for everything
      {40, 30, 100, 0, 0},     // loads faster than it plays
      {15, 30, 100, 0, 50},
      {15, 30, 100, 20, 60},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(FramesToPreload(c.loadRate, c.target, c.count, c.from), c.expected)
        << c.loadRate << " " << c.target;
}

TEST(CardioRules, RateSamplingSettings) {
  // A window above 256 is cut to 256, and zero or a negative one falls back to 30. A negative
  // interval falls back to 1000, but 0 is kept as a valid value.
  struct SCase {
    int windowSize, logInterval, window, interval;
  } cases[] = {{10, 500, 10, 500}, {300, -5, 256, 1000}, {0, 0, 30, 0}, {-3, 1000, 30, 1000}};
  for (const SCase& c : cases) {
    SetCardioRateSampling(c.windowSize, c.logInterval);
    EXPECT_EQ(GetCardioWindowSize(), c.window) << c.windowSize;
    EXPECT_EQ(GetCardioLogInterval(), c.interval) << c.logInterval;
  }
  CIniFile file(L"cardio.ini");
  ASSERT_TRUE(file.LoadControlStream(L"[CINE_RATE_SAMPLING]\nWindowSize=12\nLogOutputInterval=250\n", false));
  ReadCardioRateSampling(file);
  EXPECT_EQ(GetCardioWindowSize(), 12);
  EXPECT_EQ(GetCardioLogInterval(), 250);
  // Puts back the fallback values, as the settings outlive this test.
  SetCardioRateSampling(30, 1000);
}

TEST(CardioCine, FourViewsKeepTheirRates) {
  // The rate history over every sample of the run (the longest window).
  SetCardioRateSampling(256, 1000);
  const double rates[] = {15, 25, 30, 50};
  std::vector<std::unique_ptr<CCardioView>> views;
  std::vector<std::unique_ptr<CCardioCineCmd>> commands;
  for (int i = 0; i < 4; ++i) {
    views.push_back(std::make_unique<CCardioView>(40, i + 1));
    commands.push_back(std::make_unique<CCardioCineCmd>(views.back().get()));
    commands.back()->SetBaseRate(rates[i]);
    commands.back()->UpdateTargetRate();
  }
  // The result is the number of views started, here all four.
  EXPECT_EQ(PlayAllCardioCine(true), 4);
  EXPECT_TRUE(IsGlobalCardioCinePlaying());
  EXPECT_EQ(GetPlayingCardioCineCount(), 4);
  // The first second is left out of the measurement, so that the start-up does not distort the
  // rates.
  Wait(1000);
  std::vector<int> startFrames;
  // Only the frames shown after this point count: a view at 15 a second should add about 150 in
  // the 10 s that follow.
  for (auto& c : commands) startFrames.push_back(c->GetFramesShown());
  const auto start = std::chrono::steady_clock::now();
  Wait(10000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Each view keeps its own rate; the 2 % accuracy is measured by bench/cine_bench (a loaded
  // test machine delays the pacing threads).
  for (int i = 0; i < 4; ++i) {
    const double measured = (commands[i]->GetFramesShown() - startFrames[i]) / seconds;
    // The tolerance is a tenth of each rate, so the view at 30 may measure from 27 to 33.
    EXPECT_NEAR(measured, rates[i], rates[i] * 0.1) << "view " << i;
    EXPECT_NEAR(commands[i]->GetAverageRate(), rates[i], rates[i] * 0.1) << "view " << i;
  }
  SetCardioRateSampling(30, 1000);
  EXPECT_EQ(EndAllCardioCine(), 4);
  EXPECT_EQ(GetGlobalCardioCineState(), CCardioCineCmd::kEnded);
  EXPECT_EQ(GetPlayingCardioCineCount(), 0);
  // Each worker marks its run state ended as it leaves (soon after the stop).
  for (auto& c : commands)
    EXPECT_TRUE(ui::testkit::PumpUntil([&] { return c->GetRunState() == CCardioCineCmd::kEnded; }));
}

// Walks two views through hold, play, pause, single step, direction and speed by command number.
// The steps build on each other, so their order matters.
TEST(CardioCine, GlobalCommandsAndHold) {
  CCardioView a(5, 1), b(5, 2);
  CCardioCineCmd ca(&a), cb(&b);
  ca.SetBaseRate(60);
  cb.SetBaseRate(60);
  EXPECT_FALSE(IsGlobalCineCommandEnabled(65232)) << "all at the first image";
  RaiseCardioCineHold();
  // During a hold the command still reports true but starts nothing. After the hold is lowered the
  // same command starts both views, and a third call pauses them.
  EXPECT_TRUE(RunGlobalCineCommand(65233));
  EXPECT_FALSE(ca.IsActive()) << "held";
  LowerCardioCineHold();
  EXPECT_TRUE(RunGlobalCineCommand(65233));
  EXPECT_TRUE(ca.IsPlaying());
  EXPECT_TRUE(cb.IsPlaying());
  // More than three frames in each view show that both workers are really running, not just marked
  // as playing.
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return a.framesShown > 3 && b.framesShown > 3; }));
  EXPECT_TRUE(RunGlobalCineCommand(65233));
  EXPECT_EQ(GetGlobalCardioCineState(), CCardioCineCmd::kPaused);
  EXPECT_FALSE(ca.IsPlaying());
  EXPECT_EQ(GetPlayingCardioCineCount(), 0);
  EXPECT_GE(a.positionNotices + b.positionNotices, 1);
  // Gives the workers time to settle, so that a late frame does not overwrite the positions set by
  // hand below.
  Wait(100);
  // Next Frame steps only the views not at their last image.
  a.current = 4;
  b.current = 1;
  EXPECT_TRUE(RunGlobalCineCommand(65234));
  EXPECT_EQ(a.current, 4);
  EXPECT_EQ(b.current, 2);
  EXPECT_TRUE(RunGlobalCineCommand(65236));
  EXPECT_EQ(ca.GetDirection(), 1);
  // The speed is a percentage of the base rate: 50 % of 60 gives a target of 30. It is set back to
  // 100 afterwards for the later tests.
  SetCardioCineSpeed(50);
  ApplyCineSpeedToAll();
  EXPECT_EQ(ca.GetTargetRate(), 30.0);
  SetCardioCineSpeed(100);
  EXPECT_FALSE(RunGlobalCineCommand(33079));
  EndAllCardioCine();
}

TEST(CardioCine, GlobalButtonStates) {
  {
    // With no view registered all three states are true, since no view contradicts them.
    const SCardioButtonStates none = UpdateGlobalCineButtonStates();
    EXPECT_TRUE(none.allAtFirst && none.allAtLast && none.noSingleImageView) << "no view";
  }
  CCardioView a(5, 1), b(8, 2);
  CCardioCineCmd ca(&a), cb(&b);
  // View a has 5 images and b has 8, so their last indexes are 4 and 7. In the third row b shows
  // two columns and is judged by its scroll position, which is why it counts as last although its
  // current image is 0.
  struct SCase {
    int aCurrent, bCurrent, bColumns;
    bool bLastScroll, first, last, noSingle;
  } cases[] = {
      {0, 0, 1, false, true, false, false},
      {4, 7, 1, false, false, true, false},
      {4, 0, 2, true, false, true, false},  // the page view at its last scroll position
      {0, 0, 2, false, true, false, false},
  };
  for (const SCase& c : cases) {
    a.current = c.aCurrent;
    b.current = c.bCurrent;
    b.columns = c.bColumns;
    b.lastScroll = c.bLastScroll;
    const SCardioButtonStates s = UpdateGlobalCineButtonStates();
    EXPECT_EQ(s.allAtFirst, c.first) << c.aCurrent << "/" << c.bCurrent;
    EXPECT_EQ(s.allAtLast, c.last) << c.aCurrent << "/" << c.bCurrent;
    EXPECT_EQ(s.noSingleImageView, c.noSingle);
  }
  // Once neither view shows a single image, the play command is disabled as well.
  a.columns = 2;
  b.columns = 2;
  EXPECT_TRUE(UpdateGlobalCineButtonStates().noSingleImageView);
  EXPECT_FALSE(IsGlobalCineCommandEnabled(65233));
}

TEST(CardioCine, TwoByTwoDoesNotStartAndOneImageAfterwards) {
  CCardioView view(6);
  view.columns = 2;
  CCardioCineCmd cmd(&view);
  // The view shows two columns, so its command stays inactive, yet the global state becomes
  // playing. That state lets Activate start the command once the view is back to one column.
  PlayAllCardioCine(true);
  EXPECT_FALSE(cmd.IsActive());
  view.columns = 1;
  ASSERT_TRUE(IsGlobalCardioCinePlaying());
  cmd.Activate();
  EXPECT_TRUE(cmd.IsActive());
  EndAllCardioCine();
}

// The loader adds an image every 100 ms, so 10 a second against a rate of 30. The preload is then
// 60 * (1 - 10 / 30) = 40 images, and from the 2 at the start that takes about 3.8 s, well inside
// the 15 s limit.
TEST(CardioCine, SlowSeriesWaitsForItsPreload) {
  CCardioView view(60);
  view.loaded = 2;
  CCardioCineCmd cmd(&view);
  cmd.SetBaseRate(30);
  std::atomic<bool> loading{true};
  // 10 images a second: a third of the rate, so 2/3 of the series must be there first.
  std::thread loader([&] {
    while (loading && view.loaded < 60) {
      Wait(100);
      ++view.loaded;
    }
  });
  PlayAllCardioCine(true);
  const int expected = FramesToPreload(10, 30, 60, 0);
  EXPECT_NEAR(expected, 40, 2);
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return view.framesShown > 0; }, 15000));
  // The margin of 4 allows for a load rate that is measured and so varies a little; playing must
  // not begin below about 36 images.
  EXPECT_GE(view.loaded.load(), expected - 4) << "played before the preload was there";
  // The loader uses the view, so it is stopped and joined before the view goes out of scope.
  loading = false;
  loader.join();
  EndAllCardioCine();
}

// Keeps values and events as text joined by "|", such as category|level|name|value. The lock is
// needed because the workers write while the test polls Count.
class CLogRecorder : public ICineLogSink {
 public:
  void LogText(const wchar_t*, int, const std::wstring&, const std::wstring&) override {}
  void LogValue(const wchar_t* category, int level, const std::wstring& name,
                std::int32_t value) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + name + L"|" +
                    std::to_wstring(value));
  }
  void LogEvent(const wchar_t* category, int level, const std::wstring& text) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + text);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return lines.size();
  }
  std::mutex lock;
  std::vector<std::wstring> lines;
  std::vector<std::wstring> events;
};

// Plays twice, first with a start mark and then without one, and compares the two start lines. The
// short interval of 200 ms lets rate lines appear within the 1200 ms of play.
TEST(CardioCine, StartAndRateLogLines) {
  CLogRecorder recorder;
  SetCineLogSink(&recorder);
  SetCardioRateSampling(30, 200);
  CCardioView view(10, 77);
  CCardioCineCmd cmd(&view);
  cmd.SetBaseRate(60);
  MarkCardioCineStart(1);
  // The time between the mark and the first frame is what gets logged, so this pause sets the
  // lower bound of 30 checked below.
  Wait(30);
  PlayAllCardioCine(true);
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return recorder.Count() >= 1; }));
  Wait(1200);
  EndAllCardioCine();
  // Without a mark there is no starting point, so the second run logs 0 under the other text and
  // at level 8.
  ClearCardioCineTimingMarks();
  PlayAllCardioCine(true);
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return recorder.Count() >= 2; }));
  EndAllCardioCine();
  // The recorder is a local object, so the sink is cleared before it goes away. The vectors are
  // then read without the lock, after the workers were told to end.
  SetCineLogSink(nullptr);
  SetCardioRateSampling(30, 1000);
  const std::wstring hp = L"Thread|3|Cardio : Series ID = 77 HP change Cine Start Time(ms)|";
  ASSERT_EQ(recorder.lines[0].substr(0, hp.size()), hp);
  EXPECT_GE(std::stoi(recorder.lines[0].substr(hp.size())), 30);
  EXPECT_EQ(recorder.lines[1], L"Thread|8|Cardio : Series ID = 77 Cine Start Time(ms)|0");
  ASSERT_FALSE(recorder.events.empty());
  const std::wstring rate = L"Thread|8|Series ID = 77 Frame Rate = ";
  EXPECT_EQ(recorder.events[0].substr(0, rate.size()), rate);
  EXPECT_NE(recorder.events[0].find(L" Target Rate = 60"), std::wstring::npos);
}

// Destroys a command 0, 1 or 2 ms after its start, so that over 20 rounds the worker is met at
// different stages. The loop passes if nothing crashes or hangs.
TEST(CardioCine, DestroyWhilePlaying) {
  for (int i = 0; i < 20; ++i) {
    auto view = std::make_unique<CCardioView>(8);
    auto cmd = std::make_unique<CCardioCineCmd>(view.get());
    cmd->SetBaseRate(60);
    PlayAllCardioCine(true);
    Wait(i % 3);
    // The command goes first because it was built on a plain pointer to the view.
    cmd.reset();
    view.reset();
  }
  EndAllCardioCine();
  // The destroyed commands must have left the global count, or it would not return to 0.
  EXPECT_EQ(GetPlayingCardioCineCount(), 0);
}

}  // namespace
