/*
 * Tests the background preparation of images for cardio movies with a fake source of series. A
 * worker walks the series in repeated passes, prepares the images that are ready and hands a
 * series over once all its images are loaded. The fakes count each preparation and hand-over, and
 * the tests poll those counts from their own thread, so the counters are atomic or guarded by a
 * mutex. Stopping is a request followed by a separate wait for the worker to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/cine/cardio_prep_images.h"
#include "viewer/cine/frame_cache.h"

namespace {

// The worker and the test both touch ready and prepared, so these are atomic. The slow flag is
// plain and has to be set before the worker starts.
class CPrepImage : public ICardioPrepImage {
 public:
  bool IsReady() override { return ready; }
  bool CanPrepare() override { return true; }
  void PrepareBitmap() override {
    ++prepared;
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::atomic<bool> ready{true};
  std::atomic<int> prepared{0};
  bool slow = false;
};

class CPrepSeries : public ICineFrameSeries {
 public:
  // The images contain atomics and cannot be moved, so the vector gets its full size here and must
  // not grow. This also keeps the image pointers given to the worker valid.
  explicit CPrepSeries(int count) : images(static_cast<std::size_t>(count)) {}
  int GetImageCount() override { return static_cast<int>(images.size()); }
  bool RenderFrame(int, SMovieFrame*) override { return false; }
  const void* GetStudy() override { return this; }
  std::vector<CPrepImage> images;
};

class CPrepSource : public ICardioPrepSource {
 public:
  // Ignores the argument and blocks until the lock is free. Each call needs a matching
  // UnlockDocuments on the same thread, as the mutex requires.
  bool LockDocuments(std::uint32_t) override {
    m_lock.lock();
    return true;
  }
  void UnlockDocuments() override { m_lock.unlock(); }
  std::vector<ICineFrameSeries*> GetSeries() override { return series; }
  std::vector<ICardioPrepImage*> GetImages(ICineFrameSeries* s) override {
    std::vector<ICardioPrepImage*> out;
    for (CPrepImage& i : static_cast<CPrepSeries*>(s)->images) out.push_back(&i);
    return out;
  }
  // Looks only at readiness, so a series with one loaded image counts as playable here. Leaving
  // out such a series is therefore the job of the class under test.
  bool IsPlayableSeries(ICineFrameSeries* s) override {
    for (CPrepImage& i : static_cast<CPrepSeries*>(s)->images)
      if (!i.ready) return false;
    return true;
  }
  // Uses a mutex of its own, so the test can read the counts without waiting for the documents
  // lock.
  void HandOver(ICineFrameSeries* s) override {
    std::lock_guard<std::mutex> hold(m_handed);
    ++handed[s];
  }
  int Handed(ICineFrameSeries* s) {
    std::lock_guard<std::mutex> hold(m_handed);
    return handed[s];
  }
  std::vector<ICineFrameSeries*> series;
  std::mutex m_lock, m_handed;
  std::map<ICineFrameSeries*, int> handed;
};

// The condition is checked before the deadline, so one that already holds succeeds whatever the
// time limit.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CardioPrepImages, PreparesOnceHandsOverPlayableSeriesOnly) {
  CPrepSeries single(1), movie(4), loading(3);
  loading.images[1].ready = false;
  CPrepSource source;
  source.series = {&single, &movie, &loading};
  CCardioPrepImages prep(&source);
  EXPECT_EQ(CCardioPrepImages::Current(), &prep);
  // Set before the start so that the first pass already skips the image. The null entry checks
  // that the list may contain one.
  prep.ExcludeImages({&loading.images[2], nullptr});
  ASSERT_TRUE(prep.Start());
  ASSERT_TRUE(WaitFor([&] { return prep.IsIdle() && source.Handed(&movie) == 1; }));
  const int passes = prep.GetPasses();
  // Waits for at least two more passes, so a full pass has gone by in which a second hand-over or
  // preparation could have shown up.
  ASSERT_TRUE(WaitFor([&] { return prep.GetPasses() > passes + 1; }));
  EXPECT_EQ(source.Handed(&single), 0) << "a single-image series is never handed over";
  EXPECT_EQ(source.Handed(&movie), 1) << "once";
  EXPECT_EQ(source.Handed(&loading), 0) << "not yet loaded";
  EXPECT_EQ(single.images[0].prepared, 1);
  EXPECT_EQ(loading.images[0].prepared, 1);
  EXPECT_EQ(loading.images[1].prepared, 0) << "not loaded";
  EXPECT_EQ(loading.images[2].prepared, 0) << "excluded";
  // A handed-over series is not walked again; each image is prepared at most once.
  for (CPrepImage& i : movie.images) EXPECT_LE(i.prepared, 1);
  // The missing image arrives: the series is handed over on a later pass.
  loading.images[1].ready = true;
  ASSERT_TRUE(WaitFor([&] { return source.Handed(&loading) == 1; }));
  prep.Stop();
  EXPECT_TRUE(prep.WaitForEnd(5000));
}

TEST(CardioPrepImages, StopThenWaitReturnsWithinOnePass) {
  CPrepSeries big(40);
  for (CPrepImage& i : big.images) i.slow = true;
  big.images[39].ready = false;  // keeps the series from being handed over
  CPrepSource source;
  source.series = {&big};
  auto prep = std::make_unique<CCardioPrepImages>(&source);
  ASSERT_TRUE(prep->Start());
  // The second image being done proves that the worker is in the middle of its pass when the stop
  // comes.
  ASSERT_TRUE(WaitFor([&] { return big.images[1].prepared == 1; })) << big.images[0].prepared << " " << prep->GetPasses();
  const auto start = std::chrono::steady_clock::now();
  prep->Stop();
  EXPECT_TRUE(prep->WaitForEnd(5000));
  // A full pass over 39 ready images at 30 ms each would take about 1170 ms, so staying under 500
  // ms shows that the worker does not finish the pass first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  int done = 0;
  for (CPrepImage& i : big.images) done += i.prepared;
  // 39 of the 40 images can be prepared, so a smaller total means that the pass was cut short.
  EXPECT_LT(done, 39);
  prep.reset();
  EXPECT_EQ(CCardioPrepImages::Current(), nullptr);
}

}  // namespace
