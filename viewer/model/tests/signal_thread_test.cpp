#include "viewer/model/signal_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/procinfo.h"
#include "platform/sync/waitable.h"
#include "viewer/model/config_file_loader.h"

namespace {

struct SStats {
  std::atomic<int> posts{0};
  std::atomic<int> runs{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> priority{0};
  bool cancelled = false;
};

// A loader that counts its runs, optionally blocks in them, and unregisters when it goes.
class CLoader : public ISyncLoader {
 public:
  explicit CLoader(SStats* stats, plat::Event* started = nullptr, plat::Event* gate = nullptr)
      : m_stats(stats), m_started(started), m_gate(gate) {
    RegisterSignalProcessingItem(this);
  }
  unsigned long AddRef() override { return ++m_refs; }
  unsigned long Release() override {
    const unsigned long left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  void LoadSync() override {
    EXPECT_EQ(m_magic, kAlive);
    ++m_stats->runs;
    m_stats->priority = plat::CurrentThreadPriority();
    if (m_started) m_started->Set();
    if (m_gate) m_gate->Wait(60000);
  }

 protected:
  ~CLoader() override {
    UnregisterSignalProcessingItem(this);
    m_magic = 0;
    m_stats->destroyed = true;
  }

 private:
  static constexpr unsigned kAlive = 0xA11FE;
  SStats* m_stats;
  plat::Event* m_started;
  plat::Event* m_gate;
  std::atomic<unsigned long> m_refs{1};
  unsigned m_magic = kAlive;
};

bool Post(CLoader* loader, SStats& stats) {
  const bool posted = PostSignalProcessing(loader);
  if (posted) ++stats.posts;
  return posted;
}

// Posts a loader behind everything queued so far and waits for its run.
bool Drain() {
  SStats stats;
  plat::Event done(true, false);
  auto* last = new CLoader(&stats, &done);
  Post(last, stats);
  last->Release();
  if (done.Wait(60000) != WAIT_OBJECT_0) return false;
  // The worker still releases it: wait until it has gone, with what it points to.
  for (int i = 0; i < 6000 && !stats.destroyed; ++i) plat::Sleep(10);
  return stats.destroyed;
}

// The worker is process-wide and stops only once: one test runs it from start to stop.
TEST(ModelSignalProcessing, RunsPostedLoadersOnceThenStops) {
  const std::uint32_t baseline = plat::ProcessThreadCount();
  EXPECT_FALSE(PostSignalProcessing(nullptr));

  // While the worker is held in one loader, a loader posted twice runs once and a loader
  // unregistered before its turn does not run.
  SStats gateStats, twice, skipped;
  plat::Event started(true, false), gate(true, false);
  auto* blocker = new CLoader(&gateStats, &started, &gate);
  ASSERT_TRUE(Post(blocker, gateStats));
  ASSERT_EQ(started.Wait(60000), WAIT_OBJECT_0);
  auto* a = new CLoader(&twice);
  auto* b = new CLoader(&skipped);
  EXPECT_TRUE(Post(a, twice));
  EXPECT_TRUE(Post(a, twice));
  EXPECT_TRUE(Post(b, skipped));
  UnregisterSignalProcessingItem(b);
  a->Release();
  b->Release();
  blocker->Release();
  EXPECT_FALSE(twice.destroyed);  // the queue holds it
  gate.Set();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(twice.runs, 1);
  EXPECT_EQ(twice.priority, plat::kPriorityIdle);
  EXPECT_EQ(skipped.runs, 0);
  EXPECT_TRUE(twice.destroyed);
  EXPECT_TRUE(skipped.destroyed);

  // Under load: 8 threads post, re-post and unregister 10,000 loaders.
  constexpr int kThreads = 8, kPerThread = 1250;
  std::vector<std::unique_ptr<SStats>> stats;
  for (int i = 0; i < kThreads * kPerThread; ++i) stats.push_back(std::make_unique<SStats>());
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&stats, t] {
      std::mt19937 random(t);
      for (int i = 0; i < kPerThread; ++i) {
        SStats& s = *stats[t * kPerThread + i];
        auto* loader = new CLoader(&s);
        const int posts = 1 + static_cast<int>(random() % 3);
        for (int p = 0; p < posts; ++p) {
          Post(loader, s);
          if (random() % 4 == 0) std::this_thread::yield();
        }
        if (random() % 3 == 0) {
          s.cancelled = true;
          UnregisterSignalProcessingItem(loader);
        }
        loader->Release();
      }
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(Drain());
  int ran = 0;
  for (const auto& s : stats) {
    EXPECT_LE(s->runs, s->posts);
    EXPECT_TRUE(s->destroyed);
    if (!s->cancelled) {
      EXPECT_GE(s->runs, 1);
    }
    ran += s->runs;
  }
  EXPECT_GT(ran, 0);

  // Stop while a loader runs that posts itself again from its step: refused at once, and the
  // stop does not wait for its time-out.
  SStats reposting;
  plat::Event repostStarted(true, false), repostGate(true, false);
  std::atomic<int> repostResult{-1};
  class CReposter : public CLoader {
   public:
    CReposter(SStats* s, plat::Event* started, plat::Event* gate, std::atomic<int>* result)
        : CLoader(s, started, gate), m_result(result) {}
    void LoadSync() override {
      CLoader::LoadSync();
      *m_result = PostSignalProcessing(this) ? 1 : 0;
    }

   private:
    std::atomic<int>* m_result;
  };
  auto* reposter = new CReposter(&reposting, &repostStarted, &repostGate, &repostResult);
  ASSERT_TRUE(Post(reposter, reposting));
  reposter->Release();
  ASSERT_EQ(repostStarted.Wait(60000), WAIT_OBJECT_0);
  const auto stopStart = std::chrono::steady_clock::now();
  std::thread stopper([] { StopSignalProcessing(); });
  plat::Sleep(100);
  repostGate.Set();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(10));
  EXPECT_EQ(repostResult, 0);
  EXPECT_EQ(reposting.runs, 1);
  EXPECT_TRUE(reposting.destroyed);

  // Stopped: later posts fail and start nothing.
  StopSignalProcessing();
  SStats late;
  auto* after = new CLoader(&late);
  EXPECT_FALSE(Post(after, late));
  after->Release();
  EXPECT_TRUE(late.destroyed);
  std::uint32_t count = plat::ProcessThreadCount();
  for (int i = 0; i < 100 && count > baseline; ++i) {
    plat::Sleep(50);
    count = plat::ProcessThreadCount();
  }
  EXPECT_LE(count, baseline);
}

TEST(ModelOverlayLock, SectionForms) {
  CControlSection section(L"OVERLAY");
  SOverlayLock lock;
  lock.Load(&section);
  EXPECT_EQ(lock.locked, 0);
  section.AddEntry(L"OVERLAY_LOCKED_COUNT", std::wstring(L"2"));
  section.AddEntry(L"OVERLAY_0", std::wstring(L"4"));
  lock.Load(&section);  // without "OVERLAY_LOCKED" the count is ignored
  EXPECT_TRUE(lock.lockedOverlays.empty());

  section.AddEntry(L"OVERLAY_LOCKED", std::wstring(L"yes"));
  section.AddEntry(L"OVERLAY_1", std::wstring(L"2"));
  lock.Load(&section);
  EXPECT_EQ(lock.locked, 1);
  EXPECT_EQ(lock.lockedOverlays, (std::set<int>{2, 4}));
  EXPECT_EQ(lock.relativeIndices, (std::set<int>{2, 4}));  // a copy of the overlays
  EXPECT_EQ(lock.GetLockedCount(), 2);

  // Relative indices beyond the count are read and written back.
  for (int i = 0; i < 4; ++i)
    section.AddEntry(L"RELATIVEINDEX_" + std::to_wstring(i), std::to_wstring(10 + i));
  lock.Load(&section);
  EXPECT_EQ(lock.relativeIndices, (std::set<int>{10, 11, 12, 13}));
  CControlSection saved(L"SAVED");
  lock.Save(&saved);
  EXPECT_EQ(saved.GetData(L"OVERLAY_LOCKED"), L"1");
  EXPECT_EQ(saved.GetData(L"OVERLAY_LOCKED_COUNT"), L"2");
  EXPECT_EQ(saved.GetData(L"OVERLAY_1"), L"4");
  EXPECT_EQ(saved.GetData(L"RELATIVEINDEX_3"), L"13");
  SOverlayLock reread;
  reread.Load(&saved);
  EXPECT_EQ(reread.relativeIndices, lock.relativeIndices);
  EXPECT_EQ(reread.lockedOverlays, lock.lockedOverlays);

  SOverlayLock set;
  std::vector<int> overlays{9}, relative{9};
  EXPECT_EQ(set.GetLists(overlays, relative), 1);  // unlocked: the lists stay
  set.Set({3, 1, 3}, {});
  EXPECT_EQ(set.GetLists(overlays, relative), 2);
  EXPECT_EQ(overlays, (std::vector<int>{1, 3}));
  EXPECT_TRUE(relative.empty());
  SOverlayLock copy;
  copy = set;
  EXPECT_EQ(copy.GetLockedCount(), 2);
}

}  // namespace
