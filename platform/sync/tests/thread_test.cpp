/*
 * Tests threads, thread-local slots and the spin lock behind a Windows-style interface, and checks
 * against the operating system that names, nice values and scheduling really arrive there. Bodies
 * run in a Runner, which exposes its thread, a timed Join and the exit code. Events hold a body at
 * a known point so that the test can look at it while it is running. Where a setting must be in
 * place before the first instruction, the thread is created suspended and resumed afterwards.
 * Short Joins that expect a time-out show that a thread is still held.
 */
#include "platform/sync/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/spin_lock.h"
#include "platform/sync/tests/helpers.h"
#include "platform/sync/waitable.h"

using namespace plat;
using synctest::kLong;
using synctest::Runner;

namespace {

// Asks the system, not the library, for the calling thread's name. The buffer is zeroed, so a
// failed call yields an empty string.
std::string OsThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Linux keeps a nice value per thread, so passing the thread id reads the caller's own value and
// not that of the main thread.
int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

}  // namespace

// The body blocks on the event, which gives the test a window where the thread surely has not
// ended and STILL_ACTIVE must be reported.
TEST(SyncThread, ExitCodeIsStillActiveUntilTheEnd) {
  Event go(true);
  Runner r([&] {
    WaitOne(&go, kLong);
    return 42u;
  });
  EXPECT_EQ(r.ExitCode(), STILL_ACTIVE);
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  go.Set();
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), 42u);
  EXPECT_EQ(r.Join(0), WAIT_OBJECT_0);  // stays signalled
}

// Suspend and Resume return the count before the call. Created suspended the count is 1, Suspend
// makes it 2, the first Resume brings it back to 1 and the second to 0, which is when the body
// starts.
TEST(SyncThread, SuspendedThreadRunsAfterLastResume) {
  std::atomic<bool> ran{false};
  Runner r(
      [&] {
        ran = true;
        return 7u;
      },
      /*suspended=*/true);
  EXPECT_EQ(r.thread.Suspend(), 1u);
  EXPECT_EQ(r.thread.Resume(), 2u);
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(r.ExitCode(), STILL_ACTIVE);
  EXPECT_EQ(r.thread.Resume(), 1u);
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(r.ExitCode(), 7u);
  // The count is already 0, so this reports 0 and has no effect on the ended thread.
  EXPECT_EQ(r.thread.Resume(), 0u);
  SetLastError(0);
  EXPECT_EQ(r.thread.Suspend(), 0xFFFFFFFFu);  // only before the start
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(SyncThread, NeverResumedThreadDoesNotRun) {
  // Static because the thread procedure is a plain function pointer: a lambda that captured a
  // local could not be converted to one.
  static std::atomic<bool> ran{false};
  {
    // The inner scope destroys the Thread while it is still suspended. Destruction must return and
    // must not let the procedure run.
    Thread t;
    ASSERT_TRUE(t.Create(
        [](void*) -> DWORD {
          ran = true;
          return 0;
        },
        nullptr, true));
  }
  // Gives a wrongly released thread time to show itself before the flag is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran.load());
}

// Follows one object through its states: empty after a refused Create, running, ended, and running
// again with a new thread.
TEST(SyncThread, CreateRules) {
  Thread t;
  SetLastError(0);
  EXPECT_FALSE(t.Create(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(t.Id(), 0u);
  DWORD code = 0;
  EXPECT_FALSE(t.GetExitCode(&code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(t.Resume(), 0xFFFFFFFFu);

  Event go(true);
  // Passes the wait result on as the exit code. It captures nothing, so the event has to come in
  // through the void pointer.
  ThreadProc waitGo = [](void* e) { return WaitOne(static_cast<Event*>(e), kLong); };
  ASSERT_TRUE(t.Create(waitGo, &go));
  const DWORD first = t.Id();
  EXPECT_NE(first, 0u);
  EXPECT_FALSE(t.Create(waitGo, &go));  // still running
  EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
  EXPECT_FALSE(t.GetExitCode(nullptr));
  go.Set();
  ASSERT_EQ(t.Join(kLong), WAIT_OBJECT_0);
  // The event is manual reset and still set, so this second thread gets through its wait at once.
  ASSERT_TRUE(t.Create(waitGo, &go));  // the object takes a new thread
  EXPECT_NE(t.Id(), first);
  ASSERT_EQ(t.Join(kLong), WAIT_OBJECT_0);
}

TEST(SyncThread, IdsAreUniqueAndMatchTheRunningThread) {
  // The set starts with the test thread's id. Four runners and one std::thread follow, so six
  // entries at the end mean no id was handed out twice, even though each runner is gone before the
  // next one starts.
  std::set<DWORD> ids{CurrentThreadId()};
  EXPECT_NE(CurrentThreadId(), 0u);
  EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
  for (int i = 0; i < 4; ++i) {
    std::atomic<DWORD> inside{0};
    Runner r([&] {
      inside = CurrentThreadId();
      return 0u;
    });
    r.Join();
    EXPECT_EQ(inside.load(), r.thread.Id());
    ids.insert(inside.load());
  }
  // A thread the library did not create must get an id of its own as well.
  DWORD foreign = 0;
  std::thread([&] { foreign = CurrentThreadId(); }).join();
  ids.insert(foreign);
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST(SyncThread, WaitForAnyOfSeveralThreads) {
  Event go(true);
  Runner slow([&] { return WaitOne(&go, kLong); });
  Runner quick([] { return 0u; });
  Waitable* objs[] = {&slow.thread, &quick.thread};
  // The slow thread is still blocked on the event, so only index 1 can satisfy the wait.
  EXPECT_EQ(WaitMany(objs, 2, false, kLong), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitMany(objs, 2, true, 0), WAIT_TIMEOUT);
  go.Set();
  // An ended thread stays signalled, so the earlier wait that reported the quick thread does not
  // spoil this one.
  EXPECT_EQ(WaitMany(objs, 2, true, kLong), WAIT_OBJECT_0);
}

TEST(SyncThread, PrioritiesAreKeptAndNeverRefused) {
  Event go(true);
  Runner r([&] { return WaitOne(&go, kLong); });
  // The order matters: the loop ends with the time-critical value, which the refused calls below
  // must leave in place.
  for (int p : {kPriorityIdle, kPriorityLowest, kPriorityBelowNormal, kPriorityNormal,
                kPriorityAboveNormal, kPriorityHighest, kPriorityTimeCritical}) {
    EXPECT_TRUE(r.thread.SetPriority(p)) << p;
    EXPECT_EQ(r.thread.GetPriority(), p);
  }
  for (int bad : {3, -3, 14, 16, -16, 100}) {
    SetLastError(0);
    EXPECT_FALSE(r.thread.SetPriority(bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(r.thread.GetPriority(), kPriorityTimeCritical);
  }
  go.Set();
  r.Join();
  // No thread was created in this object, so there is no priority to report and the error value
  // comes back.
  Thread none;
  EXPECT_EQ(none.GetPriority(), kPriorityErrorReturn);
}

// A lower priority is always allowed: it must reach the system as a higher nice value.
TEST(SyncThread, LowerPriorityBecomesNiceValue) {
  // New threads inherit the nice value of their creator, so expectations are relative to this base
  // and also hold when the tests are run under nice.
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  // -100 lies outside the nice range of -20 to 19, so a body that did not run cannot pass by
  // chance.
  std::atomic<int> seen{-100}, seenCurrent{-100};
  std::atomic<int> reported{0};
  Runner r(
      [&] {
        seen = OwnNice();
        reported = CurrentThreadPriority();
        return 0u;
      },
      true);
  // Set while the thread is still suspended: the value must be remembered and applied before the
  // body reads it.
  ASSERT_TRUE(r.thread.SetPriority(kPriorityLowest));
  r.thread.Resume();
  r.Join();
  // Lowest adds 5, capped at 19: a base of 0 gives 5, a base of 16 gives 19.
  EXPECT_EQ(seen.load(), std::min(base + 5, 19));
  EXPECT_EQ(reported.load(), kPriorityLowest);

  // Uses a throwaway thread, because an unprivileged process may be unable to lower a nice value
  // again and the test thread would stay slow.
  std::thread([&] {
    EXPECT_TRUE(SetCurrentThreadPriority(kPriorityIdle));
    seenCurrent = OwnNice();
    EXPECT_EQ(CurrentThreadPriority(), kPriorityIdle);
    // Raising it back needs privilege; refused or not, the call succeeds.
    EXPECT_TRUE(SetCurrentThreadPriority(kPriorityTimeCritical));
    EXPECT_EQ(CurrentThreadPriority(), kPriorityTimeCritical);
    EXPECT_FALSE(SetCurrentThreadPriority(7));
  }).join();
  // Idle adds 19 within the system's limits: a base of 0 gives 19, a base of -5 gives 14.
  EXPECT_EQ(seenCurrent.load(), std::clamp(base + 19, -20, 19));
}

TEST(SyncThread, IdleSchedulingMovesOnlyTheCallingThread) {
  int inside = -1;
  std::thread([&] {
    EXPECT_TRUE(SetCurrentThreadIdleScheduling());
    // A pid of 0 means the calling thread on Linux, so this reads the policy of the new thread and
    // the last check that of the test thread.
    inside = sched_getscheduler(0);
  }).join();
  EXPECT_EQ(inside, SCHED_IDLE);
  EXPECT_NE(sched_getscheduler(0), SCHED_IDLE);
}

TEST(SyncThread, NamesKeepFullTextAndSystemGetsFifteenBytes) {
  // Linux keeps 15 bytes of a name plus the terminator. In the last case 14 letters are followed
  // by a two-byte character that would fill bytes 15 and 16, so the cut falls back to 14 bytes.
  struct Case {
    std::string name, os;
  } cases[] = {
      {"short", "short"},
      {"CPerformanceLogger::LogThread", "CPerformanceLog"},
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // no cut inside a character
  };
  for (const auto& c : cases) {
    std::string os, current;
    Runner r(
        [&] {
          os = OsThreadName();
          current = CurrentThreadName();
          return 0u;
        },
        true);
    // The name is given before the start, so the body must already find it on its first call.
    ASSERT_TRUE(r.thread.SetName(c.name));
    r.thread.Resume();
    r.Join();
    EXPECT_EQ(os, c.os);
    EXPECT_EQ(current, c.name);
    EXPECT_EQ(r.thread.GetName(), c.name);
  }

  // Renaming a running thread, and a thread naming itself.
  Event renamed(true);
  std::string os;
  Runner r([&] {
    // Holds the body until the rename is done, otherwise it could read the system name too early.
    WaitOne(&renamed, kLong);
    os = OsThreadName();
    SetCurrentThreadName("self-named worker thread");
    return 0u;
  });
  r.thread.SetName("renamed while running");
  renamed.Set();
  r.Join();
  EXPECT_EQ(os, "renamed while r");
  // A name the thread gives itself replaces the one set from outside and can still be read after
  // the thread has ended.
  EXPECT_EQ(r.thread.GetName(), "self-named worker thread");

  std::thread([] {
    SetCurrentThreadName("foreign thread with a name");
    EXPECT_EQ(CurrentThreadName(), "foreign thread with a name");
    EXPECT_EQ(OsThreadName(), "foreign thread ");
  }).join();
}

TEST(SyncTls, SlotsArePerThreadAndStartEmpty) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  ASSERT_TRUE(TlsSet(slot, &mine));
  // Starts non-null so that the null expected later can only come from TlsGet.
  void* seenBefore = &mine;
  void* seenAfter = nullptr;
  Runner r([&] {
    seenBefore = TlsGet(slot);
    TlsSet(slot, &theirs);
    seenAfter = TlsGet(slot);
    return 0u;
  });
  r.Join();
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  EXPECT_EQ(TlsGet(slot), &mine);

  // A slot freed and allocated again reads null on every thread.
  ASSERT_TRUE(TlsFree(slot));
  // Which slot TlsAlloc returns is not assumed. Taking slots until none is left guarantees that
  // the freed one is among them.
  std::vector<DWORD> again;
  for (DWORD s = TlsAlloc(); s != TLS_OUT_OF_INDEXES; s = TlsAlloc()) again.push_back(s);
  EXPECT_GE(again.size(), 64u);
  ASSERT_NE(std::find(again.begin(), again.end(), slot), again.end());
  // Null is also a legal stored value, so a successful read must clear the last error to tell it
  // from a failure.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_EQ(TlsGet(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Gives the slots back, or later tests in this process could not allocate any.
  for (DWORD s : again) EXPECT_TRUE(TlsFree(s));
}

TEST(SyncTls, BadSlotsFail) {
  const DWORD freed = TlsAlloc();
  ASSERT_TRUE(TlsFree(freed));
  // Covers the failure marker of TlsAlloc, an index out of range and a slot that was valid until
  // it was freed.
  for (DWORD bad : {TLS_OUT_OF_INDEXES, 5000u, freed}) {
    SetLastError(0);
    EXPECT_EQ(TlsGet(bad), nullptr) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSet(bad, &bad));
    EXPECT_FALSE(TlsFree(bad));
  }
}

TEST(SyncSpinLock, ExclusiveAndRecursive) {
  SpinLock lock;
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());  // the owner enters again
  // Tries the lock from a fresh thread and packs the outcome into the exit code: 1 for lock taken,
  // 2 for a foreign unlock that succeeded, 4 for ERROR_NOT_OWNER.
  auto tryOther = [&] {
    Runner r([&] {
      const bool got = lock.TryLock();
      // Must give the lock back first, so that the next Unlock comes from a thread that does not
      // own it.
      if (got) lock.Unlock();
      SetLastError(0);
      const bool unlocked = lock.Unlock();  // not the owner
      return (got ? 1u : 0u) | (unlocked ? 2u : 0u) | (GetLastError() == ERROR_NOT_OWNER ? 4u : 0u);
    });
    r.Join();
    return r.ExitCode();
  };
  EXPECT_EQ(tryOther(), 4u);
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(tryOther(), 4u);  // still held once
  EXPECT_TRUE(lock.Unlock());
  // Both levels are released, so the other thread gets in (1) and its extra unlock is still
  // refused (4), which makes 5.
  EXPECT_EQ(tryOther(), 1u | 4u);
  EXPECT_FALSE(lock.Unlock());
}

TEST(SyncSpinLock, CountsUnderContention) {
  // Runs once with a spin count of zero and once with a large one.
  for (unsigned spin : {0u, 1000u}) {
    SpinLock lock(spin);
    // Deliberately not atomic: if two threads were ever inside together, increments could be lost
    // and the total would fall short of 8 * 20000 = 160000.
    long counter = 0;
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::unique_ptr<Runner>> runners;
    for (int t = 0; t < kThreads; ++t)
      runners.push_back(std::make_unique<Runner>([&] {
        for (int i = 0; i < kRounds; ++i) {
          lock.Lock();
          ++counter;
          lock.Unlock();
        }
        return 0u;
      }));
    for (auto& r : runners) ASSERT_EQ(r->Join(60000), WAIT_OBJECT_0);
    EXPECT_EQ(counter, long{kThreads} * kRounds) << "spin " << spin;
  }
}
