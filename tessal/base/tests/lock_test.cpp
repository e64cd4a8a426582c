/*
 * Runs the mutex, scoped lock, semaphore, spin lock, event and event-handler registry with two
 * global hooks swapped by the fixture. ShortWait stands in for the wait function, so a 60000 ms
 * request ends within about 20 ms while the requested time still decides whether a report is made.
 * RecordReport gathers the reports in g_reports, and Holder keeps a lock taken on a second thread
 * so the test thread meets contention. The hooks and vectors are process-wide, so SetUp clears the
 * vectors and TearDown puts the previous wait function back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/waitable.h"
#include "tessal/base/zor_lock.h"

namespace {

// Long waits are cut to a few milliseconds; every requested time is recorded.
std::vector<DWORD> g_requested;
// Atomic because ShortWait can run on helper threads too. g_requested has no lock of its own, so
// switch recording on only where a single thread waits.
std::atomic<bool> g_recording{false};

// Stores the time before cutting it: 5 stays 5, 59999 becomes 20, and INFINITE, the largest DWORD,
// becomes 20 as well.
DWORD ShortWait(plat::Waitable& object, DWORD ms) {
  if (g_recording) g_requested.push_back(ms);
  return object.Wait(ms > 20 ? 20 : ms);
}

struct Report {
  EEventSeverity severity;
  std::int32_t code;
  std::wstring text;
};
std::vector<Report> g_reports;

void RecordReport(EEventSeverity s, std::int32_t code, const wchar_t* text) {
  // A null text is stored as empty, since building a std::wstring from a null pointer is
  // undefined.
  g_reports.push_back({s, code, text ? text : L""});
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetZorWaitFunction(&ShortWait);
    g_requested.clear();
    g_reports.clear();
    ASSERT_TRUE(TslRegisterEventHandler(&RecordReport));
  }
  void TearDown() override {
    g_recording = false;
    TslUnregisterEventHandler(&RecordReport);
    SetZorWaitFunction(previous_);
  }
  ZorWaitFunction previous_ = nullptr;
};

// Holds a lockable on another thread until released.
class Holder {
 public:
  // Returns only after the thread has signalled held_, so the test can count on the lock having
  // been attempted first. Lock and Unlock run on the same thread because a mutex belongs to the
  // thread that took it.
  explicit Holder(ILockable& lock) {
    thread_ = std::thread([this, &lock] {
      lock.Lock();
      held_.Set();
      // Waits on the event directly and not through the swapped hook, so this wait is not cut to
      // 20 ms.
      release_.Wait(INFINITE);
      lock.Unlock();
    });
    held_.Wait(INFINITE);
  }
  ~Holder() {
    // Must come before join, or the thread would stay in its infinite wait and the destructor
    // would hang.
    release_.Set();
    thread_.join();
  }

 private:
  plat::Event held_{true};
  plat::Event release_{true};
  std::thread thread_;
};

TEST_F(LockTest, LockTimeOutValue) {
  EXPECT_EQ(LockTimeOut, 60000u);
}

TEST_F(LockTest, MutexIsRecursiveForItsOwner) {
  CZorMutex m;
  ASSERT_TRUE(m.IsValid());
  m.Lock();
  EXPECT_TRUE(m.TryLock());
  EXPECT_TRUE(m.TryLock(10));
  // Three takes above need three unlocks; the mutex is free only when the count has gone 3, 2, 1,
  // 0.
  m.Unlock();
  m.Unlock();
  m.Unlock();
  Holder other(m);  // free again: another thread can take it
}

struct TimeOutCase {
  unsigned ms;
  bool reported;
};

class MutexTimeOut : public LockTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(MutexTimeOut, ReportsOnlyLongWaits) {
  CZorMutex m;
  Holder other(m);
  EXPECT_FALSE(m.TryLock(GetParam().ms));
  if (GetParam().reported) {
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].severity, 3);
    EXPECT_EQ(static_cast<std::uint32_t>(g_reports[0].code), 0x80004005u);
    EXPECT_EQ(g_reports[0].text, L"Deadlock detected");
  } else {
    EXPECT_TRUE(g_reports.empty());
  }
}

// 59999 and 60000 sit on either side of LockTimeOut. Both waits really last about 20 ms, so only
// the requested time can explain the different outcome.
INSTANTIATE_TEST_SUITE_P(Waits, MutexTimeOut,
                         ::testing::Values(TimeOutCase{0, false}, TimeOutCase{5, false},
                                           TimeOutCase{59999, false}, TimeOutCase{60000, true},
                                           TimeOutCase{120000, true}));

TEST_F(LockTest, TryLockWithoutTimeDoesNotWaitOrReport) {
  CZorMutex m;
  Holder other(m);
  EXPECT_FALSE(m.TryLock());
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(LockTest, AbandonedMutexCountsAsNotTakenAndIsFreedAgain) {
  CZorMutex m;
  // A Windows wait on an abandoned mutex makes the waiter its owner and returns WAIT_ABANDONED.
  // TryLock therefore has to release it before returning false.
  std::thread([&] { m.Lock(); }).join();  // ends while holding it
  EXPECT_FALSE(m.TryLock(10));
  // The failed try-lock gave the ownership back: another thread can take it now.
  std::atomic<bool> taken{false};
  // Needs another thread: the mutex is recursive, so a try on the test thread would succeed even
  // if that thread still owned it.
  std::thread([&] {
    taken = m.TryLock(10);
    if (taken) m.Unlock();
  }).join();
  EXPECT_TRUE(taken);
}

TEST_F(LockTest, ScopedLockCountsTimeOutsButNotZeroWaits) {
  CZorMutex m;
  Holder other(m);
  // The counter is static and shared by all mutexes, so only the difference from this starting
  // value means anything.
  const std::int32_t before = CZorMutex::s_nTimedOutCount.load();
  {
    CZorLock zero(m, 0);
    EXPECT_FALSE(zero.IsLocked());
  }
  EXPECT_EQ(CZorMutex::s_nTimedOutCount.load(), before);
  {
    CZorLock timed(m, 5);
    EXPECT_FALSE(timed.IsLocked());
    EXPECT_EQ(timed.Result(), static_cast<HRESULT>(WAIT_TIMEOUT));
  }
  EXPECT_EQ(CZorMutex::s_nTimedOutCount.load(), before + 1);
}

// The pattern every guarded operation follows: no lock, no change, the wait status back.
HRESULT GuardedIncrement(CZorMutex& m, int& value) {
  CZorLock lock(m);
  // WAIT_TIMEOUT is 258, a positive HRESULT that SUCCEEDED() would accept. Callers have to compare
  // with S_OK to learn whether the change was made.
  if (!lock.IsLocked()) return lock.Result();
  ++value;
  return S_OK;
}

TEST_F(LockTest, TimedOutScopedLockTouchesNothingAndKeepsTheOwnersLock) {
  CZorMutex m;
  int value = 0;
  {
    Holder other(m);
    EXPECT_EQ(GuardedIncrement(m, value), static_cast<HRESULT>(WAIT_TIMEOUT));
    EXPECT_EQ(value, 0);
    ASSERT_EQ(g_reports.size(), 1u);  // LockTimeOut waits are reported
    // The failed guard released nothing: the other thread still holds the mutex.
    EXPECT_FALSE(m.TryLock());
  }
  EXPECT_EQ(GuardedIncrement(m, value), S_OK);
  EXPECT_EQ(value, 1);
}

TEST_F(LockTest, ScopedLockWithoutLockableHoldsNothing) {
  CZorLock none(nullptr);
  // With no lockable the guard counts as locked, so code that checks IsLocked goes on and does its
  // work.
  EXPECT_TRUE(none.IsLocked());
  EXPECT_EQ(none.Result(), S_OK);
}

TEST_F(LockTest, SemaphoreStartsEmpty) {
  // The 2 is not a starting count: the first Lock blocks until an Unlock adds a unit.
  CZorSemaphore s(2);
  ASSERT_TRUE(s.IsValid());
  std::atomic<bool> passed{false};
  std::thread t([&] {
    s.Lock();
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(passed);
  s.Unlock();
  t.join();
  EXPECT_TRUE(passed);
}

TEST_F(LockTest, InvalidSemaphoreDoesNothing) {
  CZorSemaphore s(0);
  EXPECT_FALSE(s.IsValid());
  s.Lock();  // returns at once
  s.Unlock();
}

TEST_F(LockTest, SpinLock) {
  CZorSpinLock l;
  l.Lock();
  EXPECT_TRUE(l.TryLock());  // recursive for its owner
  // Starts as true so that the check below fails if the thread stores nothing.
  std::atomic<bool> other{true};
  std::thread([&] { other = l.TryLock(); }).join();
  EXPECT_FALSE(other);
  l.Unlock();
  l.Unlock();
  std::thread([&] {
    other = l.TryLock();
    if (other) l.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST_F(LockTest, EventOperations) {
  CZorEvent e(true);
  EXPECT_TRUE(e.exists());
  EXPECT_FALSE(e.TimedWait(0));
  EXPECT_TRUE(e.SetEvent());
  EXPECT_TRUE(e.TimedWait(0));
  EXPECT_TRUE(e.TimedWait(0));  // manual reset stays set
  EXPECT_TRUE(e.ResetEvent());
  EXPECT_FALSE(e.TimedWait(0));
  EXPECT_TRUE(e.destroy());
  EXPECT_FALSE(e.exists());
  // From here until create, the operations that return a value give false, because there is no
  // event to act on.
  EXPECT_FALSE(e.destroy());
  EXPECT_FALSE(e.set());
  EXPECT_FALSE(e.reset());
  EXPECT_FALSE(e.TimedWait(0));
  e.Wait();  // nothing without an event
  EXPECT_TRUE(e.create(false));
  EXPECT_TRUE(e.set());
  EXPECT_TRUE(e.TimedWait(0));
  EXPECT_FALSE(e.TimedWait(0));  // auto reset
  EXPECT_TRUE(e.create(true));   // replaces the event held
  EXPECT_FALSE(e.TimedWait(0));
}

TEST_F(LockTest, TimedWaitRoundsMicrosecondsUp) {
  // Fractions round up, so 1001 us asks for 2 ms and 1 us still waits 1 ms instead of just
  // polling. Negative times become 0.
  const struct {
    int us;
    DWORD ms;
  } cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2000, 2}, {-5, 0}};
  CZorEvent e(true);
  CZorMutex m;
  for (const auto& c : cases) {
    g_requested.clear();
    g_recording = true;
    m.Lock();
    EXPECT_FALSE(e.timed_wait(m, c.us));
    g_recording = false;
    m.Unlock();
    ASSERT_FALSE(g_requested.empty()) << c.us;
    EXPECT_EQ(g_requested.front(), c.ms) << c.us;
  }
}

TEST_F(LockTest, WaitReleasesTheMutexAndTakesItAgain) {
  CZorEvent e(false);
  CZorMutex m;
  m.Lock();
  std::thread t([&] {
    m.Lock();  // possible only while the waiter has released it
    e.set();
    m.Unlock();
  });
  // The thread can set the event between the release of the mutex and the wait. The signal is not
  // lost, since an auto-reset event stays set until a wait consumes it.
  EXPECT_TRUE(e.wait(m));
  std::atomic<bool> other{true};
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_FALSE(other);  // held again by this thread
  m.Unlock();
  t.join();
}

// Only the text "outer" triggers another report, so the nested call skips that step and the
// recursion ends at the second level. The text must not be null here.
void ReportAgain(EEventSeverity, std::int32_t, const wchar_t* text) {
  if (std::wstring(text) == L"outer") TslReportEvent(EVT_ERROR, 1, L"inner");
  TslUnregisterEventHandler(&ReportAgain);  // changing the set during a report is safe
}

TEST_F(LockTest, ReportsReachHandlersInOrderAndMayNest) {
  ASSERT_TRUE(TslRegisterEventHandler(&ReportAgain));
  TslReportEvent(EVT_WARNING, 42, L"outer");
  // RecordReport sees the nested report (from ReportAgain, if it runs first) and the outer one.
  ASSERT_FALSE(g_reports.empty());
  bool sawOuter = false;
  for (const Report& r : g_reports)
    if (r.text == L"outer") {
      sawOuter = true;
      EXPECT_EQ(r.severity, EVT_WARNING);
      EXPECT_EQ(r.code, 42);
    }
  EXPECT_TRUE(sawOuter);
  // False because the handler already removed itself while reporting.
  EXPECT_FALSE(TslUnregisterEventHandler(&ReportAgain));
}

TEST_F(LockTest, SeverityZeroCallsNoHandlerAndTakesNoLock) {
  g_recording = true;
  TslReportEvent(EVT_NONE, 1, L"nothing");
  g_recording = false;
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(g_requested.empty());  // the registry lock was not waited for
}

TEST_F(LockTest, RegistrationErrors) {
  EXPECT_FALSE(TslRegisterEventHandler(nullptr));
  EXPECT_FALSE(TslUnregisterEventHandler(nullptr));
  EXPECT_FALSE(TslUnregisterEventHandler(&ReportAgain));
  // SetUp registered this handler already. The repeat succeeds without adding an entry, so one
  // report is recorded once and the single unregister in TearDown is enough.
  EXPECT_TRUE(TslRegisterEventHandler(&RecordReport));  // again: still one entry
  TslReportEvent(EVT_ERROR, 7, L"once");
  EXPECT_EQ(g_reports.size(), 1u);
}

}  // namespace
