// The collective palette thread: one queue worked in order, equal requests queued once, a new
// request for the running series cancelling it, gone series skipped, the stop, and a series'
// end cancelling its running computation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/model/collective_palette_thread.h"
#include "viewer/model/series_impl.h"
#include "viewer/model/series_services.h"

namespace {

using namespace std::chrono_literals;

// A series whose computation waits at a gate (or for its cancel) and records what it saw.
class CGatedSeries : public CSequenceImpl {
 public:
  void ApplyCollectiveWindow(const std::atomic<int>* cancel, bool refresh) override {
    {
      std::lock_guard<std::mutex> g(lock);
      runs.push_back(refresh);
    }
    entered = true;
    while (!open && !(cancel && *cancel)) std::this_thread::sleep_for(1ms);
    if (cancel && *cancel) ++cancelled;
    entered = false;
  }
  bool UsesCollectiveWorker() const override { return worker; }
  std::vector<bool> Runs() {
    std::lock_guard<std::mutex> g(lock);
    return runs;
  }
  std::atomic<bool> open{false}, entered{false};
  std::atomic<int> cancelled{0};
  bool worker = true;

 private:
  std::mutex lock;
  std::vector<bool> runs;
};

CCollectivePaletteThread* s_thread = nullptr;

template <class F>
bool WaitFor(F f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(CollectivePaletteThread, QueuesOnceCancelsTheRunningSeriesAndSkipsGoneOnes) {
  CCollectivePaletteThread thread;
  ASSERT_TRUE(thread.Start());
  CGatedSeries first, second;
  ASSERT_TRUE(thread.Enqueue(&first, false));
  ASSERT_TRUE(WaitFor([&] { return first.entered.load(); }));
  // While the first runs: equal requests queue once, another flag queues again.
  EXPECT_TRUE(thread.Enqueue(&second, true));
  EXPECT_TRUE(thread.Enqueue(&second, true));
  EXPECT_TRUE(thread.Enqueue(&second, false));
  EXPECT_EQ(thread.QueuedCount(), 2u);
  // A series that refuses the worker queues nothing.
  CGatedSeries refusing;
  refusing.worker = false;
  // Made while another series is computed, it is live at once.
  EXPECT_TRUE(IsSequenceRegistered(&refusing));
  EXPECT_FALSE(thread.Enqueue(&refusing, false));
  EXPECT_FALSE(thread.Enqueue(nullptr, false));
  // Asked again, the running series is cancelled and runs once more from the queue.
  EXPECT_TRUE(thread.Enqueue(&first, false));
  ASSERT_TRUE(WaitFor([&] { return first.cancelled.load() == 1; }));
  second.open = true;
  first.open = true;
  ASSERT_TRUE(WaitFor([&] { return thread.QueuedCount() == 0 && first.Runs().size() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return second.Runs().size() == 2; }));
  EXPECT_EQ(second.Runs(), (std::vector<bool>{true, false}));

  // A series that ends while its request waits: the request is dropped before the end waits
  // for the running computation, so the worker never starts on it.
  auto blocker = std::make_unique<CGatedSeries>();
  auto gone = std::make_unique<CGatedSeries>();
  ASSERT_TRUE(thread.Enqueue(blocker.get(), false));
  ASSERT_TRUE(WaitFor([&] { return blocker->entered.load(); }));
  ASSERT_TRUE(thread.Enqueue(gone.get(), false));
  SetCollectivePaletteCanceller([](CSequenceImpl* s) { s_thread->Forget(s); });
  s_thread = &thread;
  std::thread ender([&] { gone.reset(); });
  ASSERT_TRUE(WaitFor([&] { return thread.QueuedCount() == 0; }));
  blocker->open = true;
  ender.join();
  SetCollectivePaletteCanceller(nullptr);
  EXPECT_EQ(blocker->Runs().size(), 1u);
  EXPECT_TRUE(thread.Stop(10000));
}

TEST(CollectivePaletteThread, TheProcessThreadStartsOnRequestCancelsAnEndingSeriesAndStops) {
  InstallCollectivePaletteThread();
  auto series = std::make_unique<CGatedSeries>();
  ASSERT_TRUE(RequestCollectivePalette(series.get(), true));
  ASSERT_TRUE(WaitFor([&] { return series->entered.load(); }));
  // Destroying the series waits for its computation, which the end cancels.
  std::thread ender([&] { series.reset(); });
  ender.join();
  EXPECT_EQ(series, nullptr);
  StopCollectivePaletteThread();
  CGatedSeries later;
  EXPECT_FALSE(RequestCollectivePalette(&later, false));
  EXPECT_FALSE(RequestCollectivePaletteThread(nullptr, false));
  SetCollectivePaletteRequester(nullptr);
  SetCollectivePaletteCanceller(nullptr);
}
