/*
 * Tests events, mutexes and semaphores, and the two functions that wait on them, WaitOne and
 * WaitMany. Most checks use a zero time-out, which tells at once whether an object can be taken,
 * while runners supply a second thread where ownership or blocking matters. A successful wait
 * changes the object: it clears an auto-reset event, takes one from a semaphore and makes the
 * caller owner of a mutex, so the order of the checks is part of each test. The contention tests
 * at the end look for lost wake-ups and broken exclusion.
 */
#include "platform/sync/waitable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync/tests/helpers.h"
#include "platform/sync/thread.h"

using namespace plat;
using synctest::kLong;
using synctest::Runner;

namespace {

// This is a real wait and not a peek: a true result uses up an auto-reset event or a semaphore
// count and takes a mutex. An abandoned mutex gives false, because its wait result is a different
// one.
bool IsSignalled(Waitable& w) {
  return WaitOne(&w, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(SyncEvent, ManualAndAutoReset) {
  Event manual(true);
  EXPECT_EQ(WaitOne(&manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(manual.Set());
  EXPECT_EQ(WaitOne(&manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOne(&manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(manual.Reset());
  EXPECT_EQ(WaitOne(&manual, 0), WAIT_TIMEOUT);

  // The second argument is the initial state, so the first wait succeeds without a Set.
  Event autoReset(false, true);
  EXPECT_EQ(WaitOne(&autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOne(&autoReset, 0), WAIT_TIMEOUT);  // consumed by the first wait
}

TEST(SyncEvent, TimeOutsExpire) {
  for (DWORD timeout : {0u, 1u, 25u}) {
    Event e(true);
    // Only the lower bound is checked. A busy machine may wake the thread late, but it must not
    // come back before the time is up.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitOne(&e, timeout), WAIT_TIMEOUT) << timeout;
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(timeout)) << "returned early, " << timeout;
  }
}

TEST(SyncEvent, SetReleasesWaiterOnAnotherThread) {
  Event e(false);
  Runner r([&] { return WaitOne(&e, kLong); });
  // Shows that the runner does not get past the unset event.
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  e.Set();
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), WAIT_OBJECT_0);
  EXPECT_FALSE(IsSignalled(e));  // the waiter consumed it
}

TEST(SyncEvent, PulseReleasesCurrentWaitersOnly) {
  Event manual(true);
  EXPECT_TRUE(manual.Pulse());  // nobody waits: nothing happens
  EXPECT_FALSE(IsSignalled(manual));

  std::atomic<int> released{0};
  // Counts after the wait has returned, so the pulsing loop can tell when both threads are
  // through.
  auto waiter = [&] {
    const DWORD r = WaitOne(&manual, kLong);
    released.fetch_add(1);
    return r;
  };
  Runner a(waiter), b(waiter);
  // The waiters may not be waiting yet: pulse until both were released.
  for (int i = 0; i < 10000 && released.load() < 2; ++i) {
    manual.Pulse();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(a.Join(), WAIT_OBJECT_0);
  ASSERT_EQ(b.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(a.ExitCode(), WAIT_OBJECT_0);
  EXPECT_EQ(b.ExitCode(), WAIT_OBJECT_0);
  // However many pulses were needed, none may leave the event set.
  EXPECT_FALSE(IsSignalled(manual));
}

TEST(SyncEvent, PulseOfAutoResetEventReleasesOneWaiter) {
  Event e(false);
  std::atomic<int> released{0};
  auto waiter = [&] {
    const DWORD r = WaitOne(&e, kLong);
    released.fetch_add(1);
    return r;
  };
  Runner a(waiter), b(waiter);
  // The pause makes it likely that both threads are waiting. Correctness does not rest on it, as
  // the loop repeats a pulse that found nobody.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let both block
  // A pulse that finds nobody waiting is lost; pulse again after a generous pause.
  for (int i = 0; i < 10 && released.load() == 0; ++i) {
    e.Pulse();
    for (int j = 0; j < 1000 && released.load() == 0; ++j)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(released.load(), 1);
  // Leaves time for a second thread that was woken by mistake to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(IsSignalled(e));
  e.Set();  // lets the other one go
  ASSERT_EQ(a.Join(), WAIT_OBJECT_0);
  ASSERT_EQ(b.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(a.ExitCode(), WAIT_OBJECT_0);
  EXPECT_EQ(b.ExitCode(), WAIT_OBJECT_0);
  // One Set served the remaining waiter and was used up by it.
  EXPECT_FALSE(IsSignalled(e));
}

TEST(SyncMutex, RecursiveOwnershipAndTimedWaits) {
  Mutex m;
  ASSERT_EQ(WaitOne(&m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitOne(&m, 0), WAIT_OBJECT_0);  // again by the owner
  // Tries the mutex from a new thread. If it gets it, it releases it before ending, since a thread
  // that ends as owner would leave the mutex abandoned and change the next result.
  auto tryFromOther = [&](DWORD timeout) {
    Runner r([&] {
      const DWORD got = WaitOne(&m, timeout);
      if (got == WAIT_OBJECT_0) m.Release();
      return got;
    });
    r.Join();
    return r.ExitCode();
  };
  EXPECT_EQ(tryFromOther(20), WAIT_TIMEOUT);
  // Two waits by the owner need two releases. After this one the count is 1 and others are still
  // kept out.
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(tryFromOther(0), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(tryFromOther(0), WAIT_OBJECT_0);
}

TEST(SyncMutex, ReleaseByNonOwnerFails) {
  Mutex m;
  SetLastError(0);
  EXPECT_FALSE(m.Release());  // free
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  ASSERT_EQ(WaitOne(&m, 0), WAIT_OBJECT_0);
  Runner r([&] {
    SetLastError(0);
    // The last error belongs to the runner's thread, so it is carried out as the exit code, with 0
    // standing for an unexpected success.
    return m.Release() ? 0u : GetLastError();
  });
  r.Join();
  EXPECT_EQ(r.ExitCode(), ERROR_NOT_OWNER);
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());
}

TEST(SyncMutex, InitiallyOwned) {
  Mutex m(true);
  Runner r([&] { return WaitOne(&m, 0); });
  r.Join();
  EXPECT_EQ(r.ExitCode(), WAIT_TIMEOUT);
  EXPECT_TRUE(m.Release());
  // Initial ownership counts once, so the second release finds the mutex free and fails.
  EXPECT_FALSE(m.Release());
}

// A thread that ends holding a mutex, whether started here or by std::thread.
TEST(SyncMutex, EndingOwnerLeavesItAbandoned) {
  // Both kinds of thread are tried, because the cleanup at thread end must also work for threads
  // the library did not start.
  for (bool ownThread : {true, false}) {
    SCOPED_TRACE(ownThread ? "plat::Thread" : "std::thread");
    Mutex m;
    auto hold = [&] {
      WaitOne(&m, 0);
      return WaitOne(&m, 0);  // twice: abandonment clears the whole count
    };
    if (ownThread) {
      Runner r(hold);
      ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
    } else {
      std::thread(hold).join();
    }
    // WAIT_ABANDONED still makes the caller the owner. It only adds that the previous owner ended
    // without releasing.
    EXPECT_EQ(WaitOne(&m, kLong), WAIT_ABANDONED);
    // The new owner holds it once.
    Runner other([&] { return WaitOne(&m, 0); });
    other.Join();
    EXPECT_EQ(other.ExitCode(), WAIT_TIMEOUT);
    EXPECT_TRUE(m.Release());
    // Fails because the two levels of the ended thread were dropped and not passed on to the new
    // owner.
    EXPECT_FALSE(m.Release());
    EXPECT_EQ(WaitOne(&m, 0), WAIT_OBJECT_0);  // abandonment is reported once
    m.Release();
  }
}

// Here the waiter is already blocked when the owner ends, so the end of the thread must wake it
// up.
TEST(SyncMutex, AbandonedWaitedOnWhileOwnerEnds) {
  Mutex m;
  Event taken(true), end(true);
  Runner owner([&] {
    WaitOne(&m, 0);
    taken.Set();
    WaitOne(&end, kLong);
    return 0u;
  });
  // Without this the waiter might take the mutex first and the owner would then have nothing to
  // abandon.
  ASSERT_EQ(WaitOne(&taken, kLong), WAIT_OBJECT_0);
  // Stays unset, so the result must name index 1, the mutex.
  Event unrelated(false);
  Runner waiter([&] {
    Waitable* objs[] = {&unrelated, &m};
    const DWORD r = WaitMany(objs, 2, false, kLong);
    // The abandoned result gave this thread ownership, which it returns before it ends.
    if (r == WAIT_ABANDONED_0 + 1) m.Release();
    return r;
  });
  EXPECT_EQ(waiter.Join(10), WAIT_TIMEOUT);
  end.Set();
  ASSERT_EQ(waiter.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(waiter.ExitCode(), WAIT_ABANDONED_0 + 1);
}

TEST(SyncSemaphore, CountAndMaximum) {
  Semaphore s(1, 2);
  ASSERT_TRUE(s.IsValid());
  EXPECT_EQ(WaitOne(&s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOne(&s, 0), WAIT_TIMEOUT);

  long previous = -1;
  SetLastError(0);
  // The count is 0 here and 0 + 3 exceeds the maximum of 2. A refused release must also leave the
  // output variable alone, hence the -1 set before.
  EXPECT_FALSE(s.Release(3, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  // Previous receives the count before the release: 0 here, then 1 for the next successful one,
  // which brings the semaphore to its maximum of 2.
  EXPECT_TRUE(s.Release(1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(s.Release(2));  // 1 + 2 > 2: refused, count unchanged
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(s.Release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(s.Release(1));  // at the maximum

  // Exactly two waits succeed, so none of the refused releases added anything.
  EXPECT_EQ(WaitOne(&s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOne(&s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOne(&s, 0), WAIT_TIMEOUT);

  for (long bad : {0L, -1L}) {
    SetLastError(0);
    EXPECT_FALSE(s.Release(bad, &previous)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(SyncSemaphore, EmptySemaphoreBlocksUntilReleased) {
  Semaphore s(0, 1);
  Runner r([&] { return WaitOne(&s, kLong); });
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  s.Release();
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), WAIT_OBJECT_0);
  // The one count that was released went to the runner.
  EXPECT_EQ(WaitOne(&s, 0), WAIT_TIMEOUT);
}

TEST(SyncSemaphore, InvalidArgumentsGiveAnInvalidObject) {
  // A negative start, a start above the maximum, a zero maximum and a negative maximum.
  struct Case {
    long initial, maximum;
  } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
  for (const auto& c : cases) {
    // Cleared before the construction, because the constructor itself reports the error through
    // the last error value.
    SetLastError(0);
    Semaphore s(c.initial, c.maximum);
    EXPECT_FALSE(s.IsValid()) << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Waiting on such an object fails at once and replaces the last error with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitOne(&s, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(s.Release());
  }
}

TEST(SyncWaitMany, AnyReportsLowestIndexAndConsumesOnlyIt) {
  Event a(false, true), b(false, true);
  Semaphore s(1, 1);
  // All three are signalled at first. Each call takes the lowest one that is ready and leaves the
  // rest, so the results run 0, 1, 2 and then time out.
  Waitable* objs[] = {&a, &b, &s};
  EXPECT_EQ(WaitMany(objs, 3, false, 0), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(WaitMany(objs, 3, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitMany(objs, 3, false, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitMany(objs, 3, false, 0), WAIT_TIMEOUT);

  // A duplicate in a wait for any is allowed.
  b.Set();
  // Event a was used up above, so b is the first ready entry and its lower index, 1, is reported.
  Waitable* dup[] = {&a, &b, &b};
  EXPECT_EQ(WaitMany(dup, 3, false, 0), WAIT_OBJECT_0 + 1);
}

TEST(SyncWaitMany, AnyWakesForTheObjectSignalledLater) {
  // The object set later is the last in the list, so the waiter must be listening to all three and
  // not just to the first.
  Event a(false), b(false), c(true);
  Runner r([&] {
    Waitable* objs[] = {&a, &b, &c};
    return WaitMany(objs, 3, false, kLong);
  });
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  c.Set();
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), WAIT_OBJECT_0 + 2);
  EXPECT_TRUE(IsSignalled(c));  // manual reset: still set
}

TEST(SyncWaitMany, AllTakesEverythingAtOnceOrNothing) {
  Event autoEvent(false, true);
  Semaphore sem(1, 5);
  Event manual(true);
  Mutex mutex;
  Waitable* objs[] = {&autoEvent, &sem, &manual, &mutex};
  // Only the manual event is missing. The second call does the same with a real time-out, so the
  // path that blocks and gives up is covered too.
  EXPECT_EQ(WaitMany(objs, 4, true, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitMany(objs, 4, true, 15), WAIT_TIMEOUT);

  // Nothing was consumed by the failed waits; a thread holding the mutex and ending
  // would make it abandoned, so keep the mutex free.
  Runner r([&] { return WaitMany(objs, 4, true, kLong); });
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  manual.Set();
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), WAIT_OBJECT_0 + 0);

  // The completed wait took the auto-reset event and the semaphore's single count, but a
  // manual-reset event stays set.
  EXPECT_FALSE(IsSignalled(autoEvent));
  EXPECT_FALSE(IsSignalled(sem));
  EXPECT_TRUE(IsSignalled(manual));
  EXPECT_EQ(WaitOne(&mutex, 0), WAIT_ABANDONED);  // the waiter ended holding it
  mutex.Release();
}

TEST(SyncWaitMany, AllDoesNotConsumeWhileOneIsMissing) {
  Event a(false, true), b(false);
  Waitable* objs[] = {&a, &b};
  EXPECT_EQ(WaitMany(objs, 2, true, 5), WAIT_TIMEOUT);
  EXPECT_TRUE(IsSignalled(a));  // still set before: the failed wait took nothing
}

TEST(SyncWaitMany, AllReportsAbandonment) {
  Mutex m;
  // The temporary runner takes the mutex and ends without releasing it, so it is abandoned before
  // the wait below begins.
  Runner([&] { return WaitOne(&m, 0); }).Join();
  Event e(true, true);
  Waitable* objs[] = {&e, &m};
  // A wait for all also succeeds with an abandoned mutex, and the result carries the index of that
  // mutex in place of plain success.
  EXPECT_EQ(WaitMany(objs, 2, true, kLong), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(m.Release());
}

TEST(SyncWaitMany, SixtyFourObjects) {
  // Owns the events, while the second vector holds the plain pointers that WaitMany expects. The
  // events stay where they are when the vector grows.
  std::vector<std::unique_ptr<Event>> events;
  std::vector<Waitable*> objs;
  for (int i = 0; i < 64; ++i) {
    events.push_back(std::make_unique<Event>(true));
    objs.push_back(events.back().get());
  }
  EXPECT_EQ(WaitMany(objs.data(), 64, false, 0), WAIT_TIMEOUT);
  // Setting the last one checks the highest index, 63. With the others unset, the wait for all
  // must still time out.
  events[63]->Set();
  EXPECT_EQ(WaitMany(objs.data(), 64, false, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitMany(objs.data(), 64, true, 0), WAIT_TIMEOUT);
  for (auto& e : events) e->Set();
  EXPECT_EQ(WaitMany(objs.data(), 64, true, 0), WAIT_OBJECT_0);
}

TEST(SyncWaitMany, BadInputFails) {
  Event e(true, true);
  Semaphore invalid(0, 0);
  Waitable* withNull[] = {&e, nullptr};
  Waitable* withInvalid[] = {&e, &invalid};
  Waitable* twice[] = {&e, &e};
  // Repeats one valid, signalled event. Duplicates are allowed in a wait for any, so the count of
  // 65 is the only thing wrong.
  std::vector<Waitable*> tooMany(65, &e);
  // Each row has one fault and names the error expected for it. The missing list comes with a
  // count of 1, and the empty list with a real pointer and a count of 0.
  struct Case {
    const char* what;
    Waitable* const* objs;
    DWORD count;
    bool all;
    DWORD error;
  } cases[] = {
      {"no list", nullptr, 1, false, ERROR_INVALID_PARAMETER},
      {"empty list", withNull, 0, false, ERROR_INVALID_PARAMETER},
      {"65 objects", tooMany.data(), 65, false, ERROR_INVALID_PARAMETER},
      {"null object", withNull, 2, false, ERROR_INVALID_HANDLE},
      {"invalid object", withInvalid, 2, true, ERROR_INVALID_HANDLE},
      {"same object twice, all", twice, 2, true, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitMany(c.objs, c.count, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(WaitOne(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A Thread that was not started has nothing to wait for, so the wait fails and does not time
  // out.
  Thread none;
  EXPECT_EQ(WaitOne(&none, 0), WAIT_FAILED);
  EXPECT_TRUE(IsSignalled(e));  // failed waits change nothing
}

// Threads take two mutexes together (wait for all) or one of them alone; a plain counter
// guarded by the first mutex must come out exact.
TEST(SyncWaitMany, AllAndAnyUnderContention) {
  Mutex m1, m2;
  // Starts empty and receives one count per round, 6 * 2000 = 12000, far below its maximum.
  Semaphore tokens(0, 1000000);
  long counter = 0;
  // Number of threads between wait and release. An increment that finds a value other than 0 means
  // two threads were inside at once.
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  constexpr int kThreads = 6, kRounds = 2000;
  // Builds the body for one thread. The flag is captured by value because the parameter is gone
  // once this outer lambda returns, while the references point to locals of the test.
  auto body = [&](bool both) {
    return [&, both] {
      for (int i = 0; i < kRounds; ++i) {
        Waitable* pair[] = {&m1, &m2};
        // Both kinds of wait need m1, so it alone guards the counter. Taking both mutexes in one
        // call means that no thread holds one while waiting for the other.
        const DWORD r = both ? WaitMany(pair, 2, true, kLong) : WaitOne(&m1, kLong);
        // An abandoned result or a time-out counts as failure and shows up as exit code 1.
        if (r != WAIT_OBJECT_0) return 1u;
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1);
        if (both) m2.Release();
        m1.Release();
        tokens.Release();
      }
      return 0u;
    };
  };
  std::vector<std::unique_ptr<Runner>> runners;
  // Even numbers wait for both mutexes and odd ones for the first alone, three threads of each
  // kind.
  for (int t = 0; t < kThreads; ++t) runners.push_back(std::make_unique<Runner>(body(t % 2 == 0)));
  // A consumer drains the semaphore while the others run.
  Runner consumer([&] {
    for (int i = 0; i < kThreads * kRounds; ++i)
      if (WaitOne(&tokens, kLong) != WAIT_OBJECT_0) return 1u;
    return 0u;
  });
  for (auto& r : runners) {
    ASSERT_EQ(r->Join(60000), WAIT_OBJECT_0);
    EXPECT_EQ(r->ExitCode(), 0u);
  }
  ASSERT_EQ(consumer.Join(60000), WAIT_OBJECT_0);
  EXPECT_EQ(consumer.ExitCode(), 0u);
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  // The consumer took exactly as many counts as were released, so nothing may be left.
  EXPECT_EQ(WaitOne(&tokens, 0), WAIT_TIMEOUT);
}

// Auto-reset events handed back and forth: every set is consumed by exactly one wait.
TEST(SyncEvent, PingPongUnderContention) {
  // The two sides strictly alternate: ping is not set again until pong has answered, so no Set can
  // fall on an event that is still set and get lost.
  Event ping(false), pong(false);
  constexpr int kRounds = 5000;
  Runner partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      // A lost wake-up ends in a time-out here, and the exit code tells the test.
      if (WaitOne(&ping, kLong) != WAIT_OBJECT_0) return 1u;
      pong.Set();
    }
    return 0u;
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    ASSERT_EQ(WaitOne(&pong, kLong), WAIT_OBJECT_0) << i;
  }
  ASSERT_EQ(partner.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(partner.ExitCode(), 0u);
  // Every Set was matched by a wait, so both events must end up clear.
  EXPECT_FALSE(IsSignalled(ping));
  EXPECT_FALSE(IsSignalled(pong));
}
