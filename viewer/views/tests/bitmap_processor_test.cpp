/*
 * Checks a CBitmapProcessor with fake documents that count their renders. The first tests call it
 * directly or step it by hand through ProcessNext; the later ones start its thread and watch it
 * from outside. A queued request leads the processor to ask the document for its frame and then to
 * call RenderBitmaps, whose result decides whether the document goes back into the queue. The
 * fixture installs a shell before each test and removes it afterwards. Fields that both threads
 * touch while a test waits are atomic; lastItems and lastQuality are plain and are read only in
 * the hand-stepped test.
 */
#include "viewer/views/bitmap_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/base/clock.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/tests/views_fixture.h"

namespace {

using plat::ui::Hwnd;

class CardioShell final : public IViewsAppShell {
 public:
  bool IsCardioModeActive() override { return cardio; }
  // Atomic because a test switches it while the render thread may be asking for it.
  std::atomic<bool> cardio{false};
};

// A document whose renders are counted; each render may block until released.
class FakeDocument final : public IBitmapRenderDocument {
 public:
  // moreRounds is the number of renders that answer "more" before one answers "done": with 1 the
  // first render returns true and the second false.
  explicit FakeDocument(Hwnd frame, int moreRounds = 0) : frame_(frame), more_(moreRounds) {}
  Hwnd GetRenderFrame() override {
    ++frameAsks;
    return frame_;
  }
  bool RenderBitmaps(const std::set<int>& items, bool quality) override {
    lastItems = items;
    lastQuality = quality;
    inRender = true;
    while (block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Counted before inRender drops, so whoever sees inRender go from true to false also finds
    // this render in the count.
    ++renders;
    inRender = false;
    return more_-- > 0;
  }
  Hwnd frame_;
  int more_;
  std::atomic<int> renders{0};
  std::atomic<int> frameAsks{0};
  std::atomic<bool> block{false};
  std::atomic<bool> inRender{false};
  int delayMs = 0;
  std::set<int> lastItems;
  bool lastQuality = false;
};

SRenderRequest Request(int priority, std::set<int> items, std::uint64_t stamp = 0,
                       bool quality = true) {
  SRenderRequest r;
  r.priority = priority;
  r.quality = quality;
  r.timeStamp = stamp;
  r.items = std::move(items);
  return r;
}

class BitmapProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewstest::Headless();
    shown = viewstest::MakeWindow(true);
    hidden = viewstest::MakeWindow(false);
    SetViewsAppShell(&shell);
  }
  void TearDown() override {
    // The shell is a fixture member, so the global pointer has to be cleared before the fixture
    // goes.
    SetViewsAppShell(nullptr);
    plat::ui::DestroyWindow(shown);
    plat::ui::DestroyWindow(hidden);
  }
  CardioShell shell;
  Hwnd shown{}, hidden{};
};

TEST_F(BitmapProcessorTest, PauseCountsAndOnlyTheEdgesTouchTheEvent) {
  CBitmapProcessor p;
  p.Pause();
  p.Pause();
  p.Resume();
  EXPECT_TRUE(p.IsPaused());
  p.Resume();
  EXPECT_FALSE(p.IsPaused());
  // The application hidden (0) and shown again (5) count once; other commands do nothing.
  EXPECT_EQ(p.OnAppStateChanged(0), 0);
  EXPECT_TRUE(p.IsPaused());
  p.OnAppStateChanged(8);
  EXPECT_EQ(p.GetPauseCount(), 1);
  p.OnAppStateChanged(5);
  EXPECT_FALSE(p.IsPaused());
  // In cardio mode the count moves but the event stays as it is.
  shell.cardio = true;
  p.Pause();
  EXPECT_EQ(p.GetPauseCount(), 1);
  // The count is 1 here while IsPaused is false: IsPaused reports the event, not the count.
  EXPECT_FALSE(p.IsPaused());
  p.Resume();
  EXPECT_EQ(p.GetPauseCount(), 0);
}

TEST_F(BitmapProcessorTest, QueueReplacesEntriesClearsFirstAndForgetsTheFirstHolder) {
  CBitmapProcessor p;
  FakeDocument a(shown), b(shown), c(shown);
  p.QueueRequest(&a, Request(0, {1, 2}), false);
  // A second request for the same document replaces the first as a whole: the items become {5},
  // not {1, 2, 5}.
  p.QueueRequest(&a, Request(3, {5}, 77, false), false);
  const SRenderRequest entry = p.GetEntry(&a);
  EXPECT_EQ(entry.priority, 3);
  EXPECT_FALSE(entry.quality);
  EXPECT_EQ(entry.timeStamp, 77u);
  EXPECT_EQ(entry.items, std::set<int>{5});
  p.QueueRequest(&b, Request(0, {5, 6}), false);
  p.QueueRequest(&c, Request(0, {6}), false);
  EXPECT_EQ(p.GetQueueSize(), 3u);
  p.ForgetItem(6);  // b or c, whichever comes first in queue order, not both
  EXPECT_EQ(p.GetQueueSize(), 2u);
  EXPECT_TRUE(p.HasEntry(&a));
  // Two bools differ exactly when one is true, so this holds whichever of the two was forgotten.
  EXPECT_NE(p.HasEntry(&b), p.HasEntry(&c));
  // The last argument true empties the queue first, so a's entry goes too and only b remains.
  p.QueueRequest(&b, Request(3, {9}), true);
  EXPECT_EQ(p.GetQueueSize(), 1u);
  EXPECT_TRUE(p.HasEntry(&b));
  p.RemoveDocument(&b);
  EXPECT_EQ(p.GetQueueSize(), 0u);
  p.RemoveDocument(&b);  // no entry: nothing
}

TEST_F(BitmapProcessorTest, StepsTakeHighestPriorityOldestFirstAndPutBackWhatWantsMore) {
  CBitmapProcessor p;
  FakeDocument low(shown), oldHigh(shown, 1), newHigh(shown);
  p.QueueRequest(&low, Request(0, {1}, 10), false);
  p.QueueRequest(&newHigh, Request(3, {2}, 30), false);
  p.QueueRequest(&oldHigh, Request(3, {3}, 20, false), false);
  // Taken before the step so the new stamp can be compared with it. The queued stamps 10, 20 and
  // 30 are tiny beside a tick count, which makes a document that is put back the youngest of its
  // priority.
  const std::uint64_t before = plat::TickCount64();
  EXPECT_TRUE(p.ProcessNext());  // oldHigh, which asks for more
  EXPECT_EQ(oldHigh.renders, 1);
  EXPECT_EQ(oldHigh.lastItems, std::set<int>{3});
  EXPECT_FALSE(oldHigh.lastQuality);
  ASSERT_TRUE(p.HasEntry(&oldHigh));
  EXPECT_GE(p.GetEntry(&oldHigh).timeStamp, before);  // back with a new time stamp
  // False although oldHigh and low are still queued: the result tells whether the rendered
  // document wants more, not whether work is left.
  EXPECT_FALSE(p.ProcessNext());  // newHigh is now the oldest of priority 3
  EXPECT_EQ(newHigh.renders, 1);
  EXPECT_TRUE(newHigh.lastQuality);
  EXPECT_FALSE(p.HasEntry(&newHigh));
  EXPECT_FALSE(p.ProcessNext());  // oldHigh again, done
  EXPECT_FALSE(p.HasEntry(&oldHigh));
  EXPECT_FALSE(p.ProcessNext());
  EXPECT_EQ(low.renders, 1);
  EXPECT_EQ(p.GetQueueSize(), 0u);
}

TEST_F(BitmapProcessorTest, HiddenOrMissingFrameStaysQueuedBehindTheOthers) {
  CBitmapProcessor p;
  FakeDocument invisible(hidden), missing(Hwnd{}), visible(shown);
  p.QueueRequest(&invisible, Request(5, {1}), false);
  p.QueueRequest(&missing, Request(4, {1}), false);
  p.QueueRequest(&visible, Request(0, {1}), false);
  // The first two steps meet priorities 5 and 4, find no visible frame and render nothing; both
  // entries stay, hence the queue size of 2 below.
  EXPECT_FALSE(p.ProcessNext());
  EXPECT_FALSE(p.ProcessNext());
  EXPECT_FALSE(p.ProcessNext());  // the visible one, after both were put aside
  EXPECT_EQ(visible.renders, 1);
  EXPECT_EQ(invisible.renders + missing.renders, 0);
  EXPECT_EQ(p.GetQueueSize(), 2u);
  const int asks = invisible.frameAsks;
  EXPECT_FALSE(p.ProcessNext());  // nothing left that this pass has not put aside
  // An unchanged count shows that the fourth step did not even ask for the frame again, so a pass
  // over hidden documents comes to an end.
  EXPECT_EQ(invisible.frameAsks, asks);
}

TEST_F(BitmapProcessorTest, ThreadRendersAtIdlePriorityOnlyWhileNothingPausesIt) {
  CBitmapProcessor p;
  p.Start();
  const DWORD id = p.GetThreadId();
  p.Start();  // once
  // The same thread id after the second Start shows that no other thread replaced the first.
  EXPECT_EQ(p.GetThreadId(), id);
  EXPECT_EQ(p.GetThreadPriority(), plat::kPriorityIdle);
  FakeDocument doc(shown);
  p.Pause();
  p.QueueRequest(&doc, Request(3, {1}), true);
  p.Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(doc.renders, 0);
  p.Resume();
  // One deadline serves both wait loops, so together they take at most about 5 seconds; if it
  // passes, the EXPECT after the loop reports it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (doc.renders == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(doc.renders, 1);
  // Without a wake the time-out pass still picks queued work up.
  p.QueueRequest(&doc, Request(0, {2}), false);
  while (doc.renders == 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(doc.renders, 2);
  // Cardio mode stops rendering.
  shell.cardio = true;
  p.QueueRequest(&doc, Request(0, {3}), false);
  p.Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(doc.renders, 2);
  shell.cardio = false;
  // The thread must end before the locals do: doc is declared after p and is therefore destroyed
  // first.
  p.Stop();
}

TEST_F(BitmapProcessorTest, RemoveDocumentReturnsOnlyAfterItsRunningRenderEnded) {
  CBitmapProcessor p;
  p.Start();
  // With 100 more rounds the document keeps asking to be put back, so removing it must also stop a
  // running render from queueing it again.
  FakeDocument doc(shown, 100);
  doc.block = true;
  p.QueueRequest(&doc, Request(3, {1}), true);
  p.Wake();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!doc.inRender && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(doc.inRender);
  // RemoveDocument holds up this thread until the render ends, so another thread has to release
  // the render.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    doc.block = false;
  });
  p.RemoveDocument(&doc);
  EXPECT_FALSE(doc.inRender);
  const int renders = doc.renders;
  EXPECT_GE(renders, 1);
  release.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(doc.renders, renders);  // never rendered after RemoveDocument returned
  EXPECT_FALSE(p.HasEntry(&doc));
  p.Stop();
}

TEST_F(BitmapProcessorTest, AQueuedHiddenDocumentCostsAlmostNothing) {
  CBitmapProcessor p;
  p.Start();
  FakeDocument doc(hidden);
  p.QueueRequest(&doc, Request(3, {1}), true);
  p.Wake();
  const std::clock_t cpu0 = std::clock();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // std::clock counts the processor time of the whole process, so the render thread's share is
  // included.
  const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // One percent of 1500 ms allows about 15 ms of processor time.
  EXPECT_LT(cpu / wall, 0.01);
  EXPECT_EQ(doc.renders, 0);
  // 40 looks in 1500 ms is one every 37.5 ms.
  EXPECT_LE(doc.frameAsks, 40);  // about one look per wake-up, not a spin
  EXPECT_TRUE(p.HasEntry(&doc));
  p.Stop();
}

}  // namespace
