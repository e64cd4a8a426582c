/*
 * Exercises the process-wide frame cache from several threads: creation of a component per series,
 * background pre-caching, shutdown, study closing and the memory budget. A fake series renders
 * small numbered frames and counts its calls, so the tests can tell a cached frame from one that
 * was read again. The cache, its workers and the budget are shared by all tests, so the fixture
 * clears or restores them around each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/gdi.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cine_view.h"
#include "viewer/cine/frame_cache.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

std::atomic<int> g_inFlight{0};
std::atomic<int> g_maxInFlight{0};

// Frame content depends on the index, which lets a test recognise a frame by one pixel: index 3
// gives 0x10 * 4 = 0x40. The study pointer serves only as an identity.
class CSeries : public ICineFrameSeries {
 public:
  CSeries(int count, int size = 16, const void* study = nullptr, int delayMs = 0)
      : m_count(count), m_size(size), m_study(study), m_delay(delayMs) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    // Thrown before the in-flight counter is raised, so a failed render can't leave it too high.
    if (throws) throw std::runtime_error("no frame");
    const int now = ++g_inFlight;
    // Raises the shared maximum without a lock. With a maximum of 1 and now at 2, the exchange
    // writes 2. If another thread stored 3 in the meantime, the exchange fails and loads 3 into
    // seen, and the loop ends because 2 isn't above 3.
    int seen = g_maxInFlight;
    while (now > seen && !g_maxInFlight.compare_exchange_weak(seen, now)) {
    }
    if (m_delay) std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(
        static_cast<std::size_t>(m_size) * m_size, 0x000010u * static_cast<std::uint32_t>(index + 1));
    frame->width = m_size;
    frame->height = m_size;
    frame->pixels = pixels->data();
    // Shares ownership of the vector; without it the raw pixel pointer would dangle as soon as
    // this method returns.
    frame->holder = pixels;
    ++rendered;
    --g_inFlight;
    return true;
  }
  const void* GetStudy() override { return m_study; }
  std::atomic<int> rendered{0};
  bool throws = false;

 private:
  int m_count, m_size;
  const void* m_study;
  int m_delay;
};

class CErrors : public ICineAppServices {
 public:
  void ReportCineError(unsigned int text, unsigned int caption) override {
    ++reports;
    lastText = text;
    lastCaption = caption;
  }
  std::atomic<int> reports{0};
  unsigned int lastText = 0, lastCaption = 0;
};

class FrameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
  }
  // Series made inside a test body are already gone here, so a test that starts pre-caching has to
  // wait for the workers or stop them itself.
  void TearDown() override {
    StopFrameCacheWorkers(5000);
    GetFrameCache().Clear();
    SetCineFrameBudget(kDefaultCineFrameBudget);
    CoUninitialize();
  }
};

TEST_F(FrameCacheTest, RacingStartsMakeOneComponent) {
  CSeries series(20);
  const int before = GetCineFrameCacheObjectCount();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // COM is initialised per thread, so the fixture's call doesn't cover these threads.
      CoInitialize(nullptr);
      StartFrameCache(&series, false);
      CoUninitialize();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(GetFrameCache().Count(), 1);
  // The object count also shows components that lost the race and were never released; the cache's
  // own count would miss them.
  EXPECT_EQ(GetCineFrameCacheObjectCount() - before, 1);
  ICineFrameCache* cache = GetFrameCache().Get(&series);
  ASSERT_NE(cache, nullptr);
  SMovieFrame frame;
  EXPECT_EQ(cache->GetFrame(3, &frame), S_OK);
  EXPECT_EQ(frame.pixels[0] & 0xFFFFFF, 0x000040u) << "through the screen-compatible bitmap";
  EXPECT_EQ(cache->GetFrame(20, &frame), E_INVALIDARG);
  // Get handed out a reference. It has to go before Clear, or the object count below couldn't fall
  // back to its starting value.
  cache->Release();
  // After Clear a new start makes a new component.
  GetFrameCache().Clear();
  EXPECT_EQ(GetFrameCache().Get(&series), nullptr);
  EXPECT_EQ(GetCineFrameCacheObjectCount(), before);
  StartFrameCache(&series, false);
  EXPECT_EQ(GetCineFrameCacheObjectCount() - before, 1);
  EXPECT_FALSE(GetFrameCache().Set(nullptr, nullptr));
}

TEST_F(FrameCacheTest, ProviderEdgesAndTheErrorBoxOncePerSeries) {
  CErrors errors;
  SetCineAppServices(&errors);
  CSeries series(5);
  EXPECT_EQ(ProvideCineFrame(&series, 5), nullptr) << "index = count";
  EXPECT_EQ(errors.reports, 0) << "and no message";
  HBITMAP bitmap = ProvideCineFrame(&series, 0);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ui::GetObject(bitmap, sizeof(info), &info);
  EXPECT_EQ(info.bmWidth, 16);
  ui::DeleteObject(bitmap);
  series.throws = true;
  EXPECT_EQ(ProvideCineFrame(&series, 1), nullptr);
  EXPECT_EQ(ProvideCineFrame(&series, 2), nullptr);
  EXPECT_EQ(errors.reports, 1);
  EXPECT_EQ(errors.lastText, 3519u);
  EXPECT_EQ(errors.lastCaption, 3520u);
  SetCineAppServices(nullptr);
}

TEST_F(FrameCacheTest, PrecachingRunsOneAtATime) {
  g_maxInFlight = 0;
  // The 5 ms spent in each render make overlapping workers show up in the maximum. Three series of
  // 40 frames give the 120 renders expected below, so no frame is read twice.
  CSeries a(40, 16, nullptr, 5), b(40, 16, nullptr, 5), c(40, 16, nullptr, 5);
  StartFrameCache(&a, true);
  StartFrameCache(&b, true);
  StartFrameCache(&c, true);
  ASSERT_TRUE(WaitForFrameCacheWorkers(10000));
  EXPECT_EQ(GetFrameCacheWorkerCount(), 0);
  EXPECT_EQ(g_maxInFlight.load(), 1) << "one pre-caching at a time";
  EXPECT_EQ(a.rendered + b.rendered + c.rendered, 120);
}

TEST_F(FrameCacheTest, ShutdownEndsRunningWorkersWithinASecond) {
  std::vector<std::unique_ptr<CSeries>> series;
  for (int i = 0; i < 3; ++i) {
    // 1000 frames at 20 ms take at least 20 s per series, so no worker can finish by itself before
    // the stop. The worker count of 3 therefore includes those still waiting for their turn.
    series.push_back(std::make_unique<CSeries>(1000, 16, nullptr, 20));
    StartFrameCache(series.back().get(), true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(GetFrameCacheWorkerCount(), 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(StopFrameCacheWorkers(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(FrameCacheTest, ClosedStudyReleasesItsSeriesAndTheBudgetHolds) {
  int studyA = 0, studyB = 0;
  CSeries a(4, 16, &studyA), b(4, 16, &studyB);
  StartFrameCache(&a, false);
  StartFrameCache(&b, false);
  GetFrameCache().OnStudyClosed(&studyA);
  EXPECT_EQ(GetFrameCache().Get(&a), nullptr);
  ICineFrameCache* kept = GetFrameCache().Get(&b);
  ASSERT_NE(kept, nullptr);
  kept->Release();

  // A long 1024² series within a 40 MB budget.
  CSeries large(30, 1024);
  // A frame takes 1024 * 1024 * 4 bytes = 4 MB, so 30 frames need 120 MB and only 10 fit. The peak
  // may exceed the budget by one frame, while the final total may not. Frame 0 is expected to be
  // among the evicted ones, which the extra render below confirms.
  SetCineFrameBudget(40u * 1024 * 1024);
  ResetCineFramePeak();
  StartFrameCache(&large, false);
  ICineFrameCache* cache = GetFrameCache().Get(&large);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->PreCache(-1), S_OK);
  EXPECT_LE(GetCineFramePeakBytes(), 40u * 1024 * 1024 + 4u * 1024 * 1024);
  EXPECT_LE(GetCineFrameBytes(), 40u * 1024 * 1024);
  // An evicted frame is read again.
  SMovieFrame frame;
  const int before = large.rendered;
  EXPECT_EQ(cache->GetFrame(0, &frame), S_OK);
  EXPECT_EQ(large.rendered, before + 1);
  cache->Release();
}

}  // namespace
