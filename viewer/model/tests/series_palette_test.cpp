// The series palette and its presets, the collective window and its worker, and many threads
// creating, windowing, cloning, trimming and destroying series while the worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "viewer/model/display_scopes.h"
#include "viewer/model/series_services.h"
#include "viewer/model/tests/series_test_support.h"

using namespace series_test;

namespace {

// The collective palette worker as its owner runs it: one thread, a queue of (series,
// refresh), a cancel flag set when the series being worked on is asked for again.
class CTestPaletteWorker {
 public:
  // The instance pointer is set before the requester is installed, so the first request already
  // finds its worker.
  CTestPaletteWorker() : m_thread([this] { Run(); }) {
    s_worker = this;
    SetCollectivePaletteRequester(&CTestPaletteWorker::Request);
  }
  // The order matters: the requester goes first so that no new work comes in, then the flag is set
  // under the lock so that the waiting thread cannot miss it, and the join comes before the
  // members are destroyed.
  ~CTestPaletteWorker() {
    SetCollectivePaletteRequester(nullptr);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_signal.notify_all();
    m_thread.join();
    s_worker = nullptr;
  }
  void Cancel() { m_cancel = 1; }
  // Waits until the queue is empty and nothing runs.
  void Drain() {
    std::unique_lock<std::mutex> hold(m_lock);
    // An empty queue is not enough: Run takes a request off the queue before working on it, so
    // m_current has to be null too.
    m_idle.wait(hold, [this] { return m_queue.empty() && !m_current; });
  }
  std::atomic<int> runs{0};
  std::atomic<int> skipped{0};

 private:
  // Static, because it is installed as a plain function; it reaches the instance through s_worker.
  // It answers true when the request is queued or already waiting, and false without a worker.
  static bool Request(CSequenceImpl* series, bool refresh) {
    CTestPaletteWorker* w = s_worker;
    if (!w) return false;
    std::lock_guard<std::mutex> hold(w->m_lock);
    // The pass now running would use an outdated state of the series, so it is stopped and the new
    // request takes its place in the queue.
    if (w->m_current == series) w->m_cancel = 1;
    // The same series with the same refresh value is queued once. With a different refresh value
    // both requests stay.
    for (const auto& q : w->m_queue)
      if (q.first == series && q.second == refresh) return true;
    w->m_queue.emplace_back(series, refresh);
    w->m_signal.notify_one();
    return true;
  }
  // Holds the lock except while a series is worked on. On stop it returns at once and leaves
  // queued requests undone.
  void Run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      m_signal.wait(hold, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      // Copied by value, since pop_front destroys the queue entry.
      auto [series, refresh] = m_queue.front();
      m_queue.pop_front();
      // Set before the lock is released, so neither Request nor Drain can see the request as
      // neither waiting nor running.
      m_current = series;
      // The long work runs unlocked, so other threads can queue requests, or cancel this one,
      // meanwhile.
      hold.unlock();
      if (RunCollectivePaletteRequest(series, &m_cancel, refresh))
        ++runs;
      else
        ++skipped;
      hold.lock();
      m_current = nullptr;
      // Cleared after the run and under the lock, so a cancel meant for this series does not also
      // stop the next one.
      m_cancel = 0;
      m_idle.notify_all();
    }
  }

  static inline CTestPaletteWorker* s_worker = nullptr;
  std::mutex m_lock;
  std::condition_variable m_signal, m_idle;
  // Plain pointers without ownership: a series may be destroyed while it waits here, and
  // RunCollectivePaletteRequest then answers false.
  std::deque<std::pair<CSequenceImpl*, bool>> m_queue;
  CSequenceImpl* m_current = nullptr;
  // Atomic because Cancel sets it without the lock while the running pass reads it.
  std::atomic<int> m_cancel{0};
  bool m_stop = false;
  // Declared last on purpose: members are initialised in this order, so the lock, signals and
  // queue exist before the thread starts to use them.
  std::thread m_thread;
};

// Automatic kind 2 is the collective window over all frames, which SetPalette hands to the worker;
// kind 1 is the ordinary automatic one.
SPalette Autocol() {
  SPalette p;
  p.ResetToAuto();
  p.automaticKind = 2;
  return p;
}

// The index also sets the window, so presets differ in their values: index 2 runs from 20 to 120.
// Modality 0 fits any series.
SPalette Preset(int index, int modality) {
  SPalette p(index * 10.0, index * 10.0 + 100);
  p.SetStdIndex(index);
  p.standardIndex = index;
  p.modality = modality;
  return p;
}

TEST(SeriesPalette, PresetsCycleByModality) {
  CTestStudy study;
  // Presets 0 and 2 are for MR and are skipped for this CT series, so the cycle runs 1, 3, 1.
  study.presets = {Preset(0, 2), Preset(1, 0), Preset(2, 2), Preset(3, 0)};
  CTestSeries ct;
  ct.SetOwner(&study);
  ct.General().SeriesInfo().modalityCode = 1;  // CT
  ct.Add(Frame(4, 4, 0));
  ct.Add(Frame(4, 4, 0));
  ct.SetPalette(study.presets[0], true);
  // From the MR preset to the next any-modality preset, then round again.
  SPalette next = ct.GetNextPreset(0);
  EXPECT_EQ(next.standardIndex, 1);
  ct.SetPalette(next, true);
  EXPECT_EQ(ct.GetNextPreset(0).standardIndex, 3);
  ct.ApplyNextPreset(0);
  EXPECT_EQ(ct.GetNextPreset(0).standardIndex, 1);
  // Another layout index answers the palette.
  EXPECT_EQ(ct.GetNextPreset(1).standardIndex, ct.GetPalette().standardIndex);
  EXPECT_EQ(ct.GetPresetPalette(0, 2).standardIndex, ct.GetPalette().standardIndex);  // MR preset refused
  EXPECT_EQ(ct.GetPresetPalette(0, 1).standardIndex, 1);
  // An index past the four presets answers the current palette, as a preset of the wrong modality
  // does.
  EXPECT_EQ(ct.GetPresetPalette(0, 9).standardIndex, ct.GetPalette().standardIndex);

  CTestStudy petct;
  petct.presets = {Preset(0, 1), Preset(1, 6)};
  CTestSeries fused;
  fused.SetOwner(&petct);
  // This code accepts the presets of modality 1 and of modality 6, so the cycle alternates between
  // the two.
  fused.General().SeriesInfo().modalityCode = 52;
  fused.Add(Frame(4, 4, 0));
  fused.SetPalette(petct.presets[0], true);
  EXPECT_EQ(fused.GetNextPreset(0).standardIndex, 1);
  fused.SetPalette(petct.presets[1], true);
  EXPECT_EQ(fused.GetNextPreset(0).standardIndex, 0);
  // An invalid list leaves the palette.
  petct.presetsValid = false;
  EXPECT_EQ(fused.GetNextPreset(0).standardIndex, 1);
}

TEST(SeriesPalette, AutomaticRecommendedAndCollectiveTurns) {
  CTestStudy study;
  study.presets = {Preset(0, 0)};
  CTestSeries s;
  s.SetOwner(&study);
  CBufferEnvelope* first = s.Add(Frame(4, 4, 0));
  s.Add(Frame(4, 4, 0));
  SPalette autoPalette;
  autoPalette.ResetToAuto();
  autoPalette.automaticKind = 1;
  {
    SDisplayScope off;
    off.m_applyPalettes = false;
    // The scope above is current on this thread, so the call returns without setting a palette.
    s.SetPalette(Preset(0, 0), true);  // switched off: nothing happens
    EXPECT_FALSE(s.IsPaletteSet());
  }
  s.SetPalette(autoPalette, true);
  EXPECT_TRUE(s.IsPaletteSet());
  EXPECT_EQ(s.GetNextPreset(0).automaticKind, 2);  // eligible: autocol
  // A recommended first frame puts the recommended palette ahead of the collective one.
  first->SetRecommended(true);
  EXPECT_EQ(s.GetNextPreset(0).kind, SPalette::RECOMMENDED);
  // Reformatted key images take away the eligibility for the collective window, so the turn goes
  // straight on to the presets.
  s.MarkKeyImagesReformatted();
  first->SetRecommended(false);
  EXPECT_EQ(s.GetNextPreset(0).standardIndex, 0);  // no longer eligible: the first preset
}

TEST(SeriesPalette, CollectiveWindowOverTheLoadedFrames) {
  CTestSeries s;
  // Pixels start at 100 x i and rise by 3 each, so the last frame ends at 300 + 255 x 3 = 1065,
  // the maximum expected below.
  for (int i = 0; i < 4; ++i) s.Add(Frame(16, 16, std::uint16_t(100 * i), 3));
  SPalette p = Autocol();
  p.roiLeft = p.roiRight = 0.5;  // no region: the whole images
  ASSERT_TRUE(s.ComputeCollectiveWindow(p, nullptr));
  EXPECT_EQ(p.automaticKind, 2);
  SSeriesPixelDistribution d;
  EXPECT_EQ(s.BuildPixelDistribution(d, nullptr, nullptr), 4);
  EXPECT_EQ(d.minimum, 0);
  EXPECT_EQ(d.maximum, 300 + 255 * 3);
  EXPECT_EQ(d.count, 4 * 256);
  EXPECT_GE(p.GetLow(), d.minimum);
  // The upper end may lie one past the largest pixel value.
  EXPECT_LE(p.GetHigh(), d.maximum + 1);
  EXPECT_LT(p.GetLow(), p.GetHigh());
  // One frame is never eligible.
  CTestSeries one;
  one.Add(Frame(4, 4, 0));
  SPalette q = Autocol();
  EXPECT_FALSE(one.ComputeCollectiveWindow(q, nullptr));
}

// Sets the cancel flag once a number of frames were merged.
class CCancellingEnvelope : public CBufferEnvelope {
 public:
  CCancellingEnvelope(std::atomic<int>* cancel, std::atomic<int>* merged, int after)
      : CBufferEnvelope(8, 8, std::vector<std::uint16_t>(64, 7)), m_cancel(cancel), m_merged(merged), m_after(after) {}
  // Merges first and counts after, so the frame that raises the flag is itself complete. All
  // envelopes of a series share the counter, which makes the stopping point independent of which
  // one gets there.
  bool MergeDistribution(const plat::ui::Rect* region, SSeriesPixelDistribution& out) override {
    CBufferEnvelope::MergeDistribution(region, out);
    if (++*m_merged == m_after) *m_cancel = 1;
    return true;
  }

 private:
  std::atomic<int>* m_cancel;
  std::atomic<int>* m_merged;
  int m_after;
};

TEST(SeriesPalette, ACancelStopsTheDistributionWithinOneFrame) {
  for (int after : {1, 5, 20}) {
    std::atomic<int> cancel{0}, merged{0};
    CTestSeries s;
    for (int i = 0; i < 30; ++i) s.AddImage(std::make_unique<CCancellingEnvelope>(&cancel, &merged, after), false);
    SSeriesPixelDistribution d;
    // A cancelled pass answers 0 and not the number of frames merged so far, so a partial
    // distribution cannot be taken for a full one.
    EXPECT_EQ(s.BuildPixelDistribution(d, nullptr, &cancel), 0);
    EXPECT_EQ(merged, after);  // no frame after the one that saw the cancel
    SPalette p = Autocol();
    // With the flag already raised on entry no window is computed.
    cancel = 1;
    EXPECT_FALSE(s.ComputeCollectiveWindow(p, &cancel));
  }
}

TEST(SeriesPalette, TheWorkerWindowsTheSeriesOrResetsAOneFrameSeries) {
  // Declared before the series, so it is destroyed after them and still takes requests while they
  // live.
  CTestPaletteWorker worker;
  CTestSeries s;
  std::vector<CBufferEnvelope*> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(s.Add(Frame(8, 8, std::uint16_t(i * 50))));
  s.SetPalette(Autocol(), true);
  EXPECT_FALSE(s.IsPaletteSet());  // handed to the worker
  worker.Drain();
  EXPECT_EQ(worker.runs, 1);
  for (CBufferEnvelope* f : frames) {
    // One request, one run, and one palette set on each frame.
    EXPECT_EQ(f->paletteApplications, 1);
    EXPECT_EQ(f->GetImagePalette().automaticKind, 2);
  }
  CTestSeries one;
  CBufferEnvelope* only = one.Add(Frame(8, 8, 0));
  one.SetPalette(Autocol(), true);
  worker.Drain();
  EXPECT_EQ(only->GetImagePalette().kind, SPalette::AUTOMATIC);
  EXPECT_EQ(only->GetImagePalette().automaticKind, 1);  // reset to automatic
  EXPECT_FALSE(one.IsPaletteSet());
  // A request for a series that is gone is dropped.
  auto gone = std::make_unique<CTestSeries>();
  // Only the address is kept. After the reset it must not be followed, and the request has to find
  // out that the series is gone without reading it.
  CSequenceImpl* raw = gone.get();
  gone.reset();
  EXPECT_FALSE(RunCollectivePaletteRequest(raw, nullptr, false));
}

TEST(SeriesPalette, SuvWindowsAreConvertedOnceAndRecommendedPalettesFallBack) {
  CTestSeries s;
  std::vector<CBufferEnvelope*> f;
  for (int i = 0; i < 3; ++i) f.push_back(s.Add(Frame(4, 4, 0)));
  // The factors differ on purpose. The window 2 to 4 becomes 2 / 0.5 x 1000 = 4000 to 8000 on each
  // frame; with its own factor the second frame would get 8000 to 16000. The SUV mark is cleared,
  // so the values are not converted again.
  f[0]->suvFactor = 0.5;
  f[1]->suvFactor = 0.25;
  SPalette suv(2, 4);
  suv.SetManual();
  suv.SetSuvWindow(true);
  s.SetPalette(suv, true);
  for (CBufferEnvelope* e : f) {
    // By the first frame's factor only.
    EXPECT_DOUBLE_EQ(e->GetImagePalette().GetLow(), suv.GetLow() / 0.5 * 1000);
    EXPECT_DOUBLE_EQ(e->GetImagePalette().GetHigh(), suv.GetHigh() / 0.5 * 1000);
    EXPECT_FALSE(e->GetImagePalette().IsSuvWindow());
  }

  // Created only now, so the SUV part above ran without a requester.
  CTestPaletteWorker worker;
  SPalette recommended(10, 20);
  recommended.SetRecommended();
  // The worker fills in the window of the secondary palette, while the primary one stays
  // recommended.
  recommended.SetSecondary(Autocol());
  s.SetPalette(recommended, true);
  worker.Drain();
  for (CBufferEnvelope* e : f) {
    const SPalette p = e->GetImagePalette();
    EXPECT_EQ(p.kind, SPalette::RECOMMENDED);
    ASSERT_NE(p.GetSecondary(), nullptr);
    EXPECT_EQ(p.GetSecondary()->automaticKind, 2);
    EXPECT_LT(p.GetSecondary()->GetLow(), p.GetSecondary()->GetHigh());
  }
}

TEST(SeriesConcurrency, ThreadsCreateWindowCloneTrimAndDestroyWhileTheWorkerRuns) {
  const int liveBefore = g_liveEnvelopes;
  const int deletedBefore = g_deletedEnvelopes;
  std::atomic<int> created{0};
  {
    CTestPaletteWorker worker;
    CTestStudy study;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < 50; ++k) {
          auto s = std::make_unique<CTestSeries>();
          // Between 3 and 8 frames, so at least two are left after the removal below and the
          // series stays eligible for the collective window.
          const int frames = 3 + (k + t) % 6;
          for (int i = 0; i < frames; ++i) {
            s->Add(Frame(32, 32, std::uint16_t(i * 7 + t)));
            ++created;
          }
          // From here the worker may read the frames while this thread removes, trims and finally
          // destroys them.
          s->SetPalette(Autocol(), true);
          if (k % 3 == 0) {
            // The owner is set only around the cloning; the clone is destroyed at the end of this
            // block.
            s->SetOwner(&study);
            std::unique_ptr<CSequence> clone = s->Clone();
            clone->SetPalette(Autocol(), false);
            s->SetOwner(nullptr);
          }
          s->RemoveImages(0, 1);
          s->TrimMemory(0, 0);
          // Asks again on odd rounds, which may stop a pass already running on this series.
          if (k % 2) s->SetPalette(Autocol(), true);
          if (k % 5 == 0) worker.Cancel();
        }
      });
    // All threads must have ended before Drain, otherwise new requests could still arrive after
    // it.
    for (auto& th : threads) th.join();
    worker.Drain();
    // Which passes finish and which are dropped depends on timing, so only their sum is checked.
    EXPECT_GT(worker.runs + worker.skipped, 0);
  }
  EXPECT_EQ(g_windowsOnDeadSeries, 0);
  EXPECT_EQ(g_liveEnvelopes, liveBefore);
  // The counter must match the frames added here exactly: fewer would be a leak, more a second
  // deletion. Envelopes made by Clone are not counted in created.
  EXPECT_EQ(g_deletedEnvelopes - deletedBefore, created.load());
}

}  // namespace
