/*
 * Exercises the two lock objects, CSync and CSync2, and the scope holders over them. Ownership
 * belongs to a thread, so a test can't learn from its own thread whether a lock is free. Holder
 * therefore keeps a lock on a second thread while the test tries to get in, and OnOtherThread
 * tries from a fresh thread whether a lock is held or free. Most tests end with such a try to show
 * that nothing was left behind.
 */
#include "viewer/foundation/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/sync/waitable.h"

namespace {

// Runs fn on a thread of its own and returns its result.
template <class F>
auto OnOtherThread(F fn) {
  // get() blocks until fn is done, so lambdas may capture the caller's locals by reference.
  return std::async(std::launch::async, fn).get();
}

// Keeps a lock of some kind held on another thread until Release.
class Holder {
 public:
  template <class Take, class Give>
  Holder(Take take, Give give) {
    // Take and give run on the same thread, because a lock must be released by the thread that
    // owns it. m_ok is written before m_taken is set, so ok() can be read once the constructor
    // returns.
    m_thread = std::thread([this, take, give] {
      m_ok = take();
      m_taken.Set();
      m_release.Wait(INFINITE);
      if (m_ok) give();
    });
    m_taken.Wait(INFINITE);
  }
  ~Holder() { Release(); }
  void Release() {
    m_release.Set();
    // The joinable check lets a test call Release early and the destructor call it again.
    if (m_thread.joinable()) m_thread.join();
  }
  bool ok() const { return m_ok; }

 private:
  plat::Event m_taken{true};
  plat::Event m_release{true};
  bool m_ok = false;
  std::thread m_thread;
};

TEST(CLockTest, NullObjectHoldsNothingAndDoesNotTimeOut) {
  CLock lock(nullptr);
  EXPECT_FALSE(lock.IsTimeOut());
  // The casts choose between the CSync and CSync2 constructors.
  CLock typed(static_cast<CSync*>(nullptr), 10, 1);
  EXPECT_FALSE(typed.IsTimeOut());
  CLock sync2(static_cast<CSync2*>(nullptr));
  EXPECT_FALSE(sync2.IsTimeOut());
}

TEST(CLockTest, TimesOutWhileAnotherThreadHoldsAndHoldsNothing) {
  CSync sync;
  {
    // Declared before the two locks, so it is destroyed last and holds the lock for as long as
    // they exist.
    Holder holder([&] { return sync.TryLock(1000); }, [&] { sync.Unlock(); });
    ASSERT_TRUE(holder.ok());
    CLock lock(&sync, 50, 1);
    EXPECT_TRUE(lock.IsTimeOut());
    CBasicLock basic(&sync, 50);
    EXPECT_TRUE(basic.IsTimeOut());
  }
  // Neither failed lock left anything held: another thread takes it at once.
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.TryLock(0);
    if (ok) sync.Unlock();
    return ok;
  }));
}

TEST(CLockTest, ReleasesAtScopeEndAndIsRecursive) {
  CSync sync;
  {
    CLock outer(&sync);
    CLock inner(&sync);
    CBasicLock basic(&sync);
    EXPECT_FALSE(outer.IsTimeOut());
    EXPECT_FALSE(inner.IsTimeOut());
    EXPECT_FALSE(basic.IsTimeOut());
    // This thread could take the lock again, so only another thread can show that it is held.
    EXPECT_FALSE(OnOtherThread([&] { return sync.TryLock(0); }));
  }
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.TryLock(0);
    if (ok) sync.Unlock();
    return ok;
  }));
}

TEST(CSyncTest, AbandonedMutexIsAFailedWaitThatLeavesItFree) {
  CSync sync;
  std::thread([&] { ASSERT_TRUE(sync.TryLock(0)); }).join();  // ends holding it
  // The wait hands over the abandoned mutex, yet TryLock answers false and gives it back.
  // Otherwise the next thread would find it held.
  EXPECT_FALSE(sync.TryLock(100));
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.TryLock(0);
    if (ok) sync.Unlock();
    return ok;
  }));
}

TEST(CSync2Test, LockOnSync2IsAnExclusiveHold) {
  CSync2 sync;
  CLock lock(&sync, 1000, 1);
  ASSERT_FALSE(lock.IsTimeOut());
  // Even a shared use is refused, so the CLock holds the object for modifying.
  EXPECT_FALSE(OnOtherThread([&] { return sync.Use(50); }));
}

TEST(CSync2Test, ModifierMayUseAndOnlyUserMayModify) {
  CSync2 sync;
  ASSERT_TRUE(sync.Modify(1000, 1));
  ASSERT_TRUE(sync.Use(1000));
  sync.Unuse();
  sync.Unmodify();

  ASSERT_TRUE(sync.Use(1000));
  // This thread's own use doesn't block the upgrade; a use by another thread would. Each Modify
  // then needs its own Unmodify.
  ASSERT_TRUE(sync.Modify(1000, 1));  // upgrade
  ASSERT_TRUE(sync.Modify(1000, 1));  // nested
  sync.Unmodify();
  sync.Unmodify();
  sync.Unuse();
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.Modify(1000, 1);
    if (ok) sync.Unmodify();
    return ok;
  }));
}

TEST(CSync2Test, ModifyTimesOutWhileAnotherThreadUses) {
  CSync2 sync;
  Holder user([&] { return sync.Use(1000); }, [&] { sync.Unuse(); });
  ASSERT_TRUE(user.ok());
  const std::uint32_t start = plat::TickCount();
  EXPECT_FALSE(sync.Modify(200, 5));
  // Unsigned subtraction gives the right span even if the tick counter wraps in between.
  EXPECT_GE(plat::TickCount() - start, 200u);
  user.Release();
  EXPECT_TRUE(sync.Modify(200, 5));
  sync.Unmodify();
}

TEST(CSync2Test, ModifySucceedsAtTheNextPollAfterTheUseEnds) {
  CSync2 sync;
  Holder user([&] { return sync.Use(1000); }, [&] { sync.Unuse(); });
  ASSERT_TRUE(user.ok());
  std::thread ender([&] {
    plat::Sleep(50);
    user.Release();
  });
  // The bound is far above the 50 ms delay, so a slow machine doesn't fail the test. The second
  // argument is the pause between polls.
  EXPECT_TRUE(sync.Modify(20000, 5));
  sync.Unmodify();
  ender.join();
}

TEST(CSync2Test, ModifyWithoutTimeOutWaitsForAllUses) {
  CSync2 sync;
  Holder first([&] { return sync.Use(1000); }, [&] { sync.Unuse(); });
  Holder second([&] { return sync.Use(1000); }, [&] { sync.Unuse(); });
  std::thread ender([&] {
    // The uses end after about 30 and 60 ms, so the end of the first alone must not let Modify
    // through.
    plat::Sleep(30);
    first.Release();
    plat::Sleep(30);
    second.Release();
  });
  EXPECT_TRUE(sync.Modify(INFINITE, 1));
  sync.Unmodify();
  ender.join();
}

TEST(CSync2Test, UsesAreCountedPerThread) {
  CSync2 sync;
  ASSERT_TRUE(sync.Use(1000));
  ASSERT_TRUE(sync.Use(1000));
  sync.Unuse();
  // Two uses less one Unuse leave one, which still keeps other threads from modifying.
  EXPECT_FALSE(OnOtherThread([&] { return sync.Modify(50, 5); }));
  sync.Unuse();
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.Modify(1000, 5);
    if (ok) sync.Unmodify();
    return ok;
  }));
}

TEST(CSync2Test, UnuseWithoutUseChangesNothing) {
  CSync2 sync;
  Holder user([&] { return sync.Use(1000); }, [&] { sync.Unuse(); });
  sync.Unuse();  // this thread never used it
  // The holder's use must still count: had the stray Unuse taken it away, this Modify would
  // succeed.
  EXPECT_FALSE(OnOtherThread([&] { return sync.Modify(50, 5); }));
}

TEST(CSync2Test, NoUseStartsWhileAThreadModifies) {
  CSync2 sync;
  Holder modifier([&] { return sync.Modify(1000, 1); }, [&] { sync.Unmodify(); });
  ASSERT_TRUE(modifier.ok());
  EXPECT_FALSE(sync.Use(50));
  modifier.Release();
  EXPECT_TRUE(sync.Use(50));
  sync.Unuse();
}

TEST(CWaitToTest, FailedHoldersReportTimeOutAndReleaseNothing) {
  CSync2 sync;
  Holder modifier([&] { return sync.Modify(1000, 1); }, [&] { sync.Unmodify(); });
  ASSERT_TRUE(modifier.ok());
  const std::uint32_t start = plat::TickCount();
  {
    CWaitToUse use(&sync, 20);
    EXPECT_TRUE(use.IsTimeOut());
    CWaitToModify modify(&sync, 20, 5);
    EXPECT_TRUE(modify.IsTimeOut());
  }
  // An Unuse in the destructor would have waited for the modify mutex.
  EXPECT_LT(plat::TickCount() - start, 30000u);
  modifier.Release();
  {
    // Modify comes first and use second, and the destructors undo them in reverse order.
    CWaitToModify modify(&sync, 1000, 1);
    EXPECT_FALSE(modify.IsTimeOut());
    CWaitToUse use(&sync, 1000);
    EXPECT_FALSE(use.IsTimeOut());
  }
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = sync.Modify(1000, 1);
    if (ok) sync.Unmodify();
    return ok;
  }));
}

TEST(CWaitToTest, NullSyncIsAFailedHold) {
  CWaitToUse use(nullptr, 10);
  CWaitToModify modify(nullptr, 10, 1);
  // This differs from CLock, which reports no time-out for a null object.
  EXPECT_TRUE(use.IsTimeOut());
  EXPECT_TRUE(modify.IsTimeOut());
}

}  // namespace
