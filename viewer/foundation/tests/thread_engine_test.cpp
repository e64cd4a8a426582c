#include "viewer/foundation/thread_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/base/tests/debug_capture.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/sync/waitable.h"

namespace {

// The owner of a pool as the caches are: counts the units of work its threads did.
struct Owner {
  std::atomic<int> units{0};
  std::atomic<int> running{0};
  std::atomic<int> left{0};
};

// The routine contract: wait on the semaphore with a short time-out, leave when stopping,
// otherwise one unit of work per wake-up.
DWORD PoolRoutine(void* p) {
  auto* engine = static_cast<CThreadEngine*>(p);
  auto* owner = static_cast<Owner*>(engine->GetOwner());
  ++owner->running;
  while (!engine->IsStopping()) {
    if (engine->GetWakeSemaphore().Wait(50) == WAIT_OBJECT_0 && !engine->IsStopping())
      ++owner->units;
  }
  ++owner->left;
  return 0;
}

// A routine that ignores the stop request until the test lets it go. It touches only what the
// test owns, so it may outlive its engine.
plat::Event* g_release = nullptr;
plat::Event* g_stuckEnded = nullptr;
DWORD StuckRoutine(void*) {
  g_release->Wait(INFINITE);
  g_stuckEnded->Set();
  return 0;
}

DWORD ShortTimeout() {
  return 50;
}  // the engine then waits 100 ms


bool WaitUntil(const std::atomic<int>& value, int wanted) {
  for (int i = 0; i < 4000 && value.load() < wanted; ++i) plat::Sleep(5);
  return value.load() >= wanted;
}

TEST(ThreadEngineTest, PoolWakesPerUnitAndStopsTogether) {
  Owner owner;
  CThreadEngine engine(&owner);
  ASSERT_TRUE(engine.Start(3, PoolRoutine));
  EXPECT_EQ(engine.GetPoolSize(), 3);
  ASSERT_TRUE(WaitUntil(owner.running, 3));
  engine.GetWakeSemaphore().Release(5);
  ASSERT_TRUE(WaitUntil(owner.units, 5));

  engine.RequestStop();
  EXPECT_TRUE(engine.IsStopping());
  engine.GetWakeSemaphore().Release(1000);
  engine.Stop();
  EXPECT_EQ(owner.left.load(), 3);
  EXPECT_EQ(engine.GetPoolSize(), 0);
  EXPECT_FALSE(engine.IsStopping());  // cleared: it can start again

  ASSERT_TRUE(engine.Start(1, PoolRoutine));
  ASSERT_TRUE(WaitUntil(owner.running, 4));
}  // the destructor stops the second pool

TEST(ThreadEngineTest, StartWhileRunningStartsNothing) {
  Owner owner;
  CThreadEngine engine(&owner);
  ASSERT_TRUE(engine.Start(2, PoolRoutine));
  ASSERT_TRUE(WaitUntil(owner.running, 2));
  EXPECT_FALSE(engine.Start(2, PoolRoutine));
  EXPECT_EQ(engine.GetPoolSize(), 2);

  // With a stop asked, Start carries the stop out and answers true, still starting nothing.
  engine.RequestStop();
  EXPECT_TRUE(engine.Start(2, PoolRoutine));
  EXPECT_EQ(engine.GetPoolSize(), 0);
  EXPECT_EQ(owner.running.load(), 2);
  EXPECT_EQ(owner.left.load(), 2);
}

TEST(ThreadEngineTest, StopWithoutThreadsOnlyClearsTheRequests) {
  CThreadEngine engine(nullptr);
  engine.RequestStop();
  engine.RequestStop();
  EXPECT_TRUE(engine.IsStopping());
  engine.Stop();
  EXPECT_FALSE(engine.IsStopping());
  EXPECT_EQ(engine.GetPoolSize(), 0);
}

TEST(ThreadEngineTest, PoolLargerThanOneWaitIsWaitedForWhole) {
  Owner owner;
  CThreadEngine engine(&owner);
  ASSERT_TRUE(engine.Start(100, PoolRoutine));
  ASSERT_TRUE(WaitUntil(owner.running, 100));
  plat::test::DebugCapture capture;
  engine.Stop();
  EXPECT_EQ(owner.left.load(), 100);
  EXPECT_EQ(capture.Text().find(L"didn't exit"), std::wstring::npos);
}

TEST(ThreadEngineTest, StuckThreadIsReportedAfterTheBoundedWaitAndLeftRunning) {
  // They outlive the test: the thread left running still uses them after its engine is gone.
  static plat::Event release(true), ended(true);
  g_release = &release;
  g_stuckEnded = &ended;
  RequestTimeoutReader previous = SetRequestTimeoutReader(&ShortTimeout);
  EXPECT_EQ(GetRequestTimeout(), 50u);
  DWORD id = 0;
  {
    CThreadEngine engine(nullptr);
    ASSERT_TRUE(engine.Start(1, StuckRoutine));
    id = engine.GetThreadId(0);
    ASSERT_NE(id, 0u);
    plat::test::DebugCapture capture;
    const std::uint32_t start = plat::TickCount();
    engine.Stop();
    const std::uint32_t waited = plat::TickCount() - start;
    EXPECT_GE(waited, 100u);
    EXPECT_LT(waited, 30000u);
    EXPECT_NE(capture.Text().find(plat::Format(
                  L"Thread possibly %d didn't exit -- have no choice but to kill it\n", id)),
              std::wstring::npos);
    EXPECT_EQ(engine.GetPoolSize(), 0);
    EXPECT_FALSE(engine.IsStopping());
  }
  // Not killed: it still runs after its engine is gone, and ends when let go.
  EXPECT_NE(ended.Wait(0), WAIT_OBJECT_0);
  release.Set();
  EXPECT_EQ(ended.Wait(20000), WAIT_OBJECT_0);
  SetRequestTimeoutReader(previous);
  EXPECT_EQ(GetRequestTimeout(), 60000u);
}

}  // namespace
