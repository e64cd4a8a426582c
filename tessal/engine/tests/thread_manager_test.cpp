/*
 * Drives a thread manager first with fake entries that have no thread behind them, then with real
 * workers, and last checks the plain thread class without a manager. A test cannot look at a
 * self-deleting worker after Start, so its results go into an Observed that the test owns, and the
 * end is awaited through an event or through the manager's WaitFor. Workers that override Run stay
 * alive after their thread ends, and the test deletes them. The lock wait function, the report
 * hook and the counters are shared by the whole process, so tests that install a replacement take
 * it out again before their last checks.
 */
#include "tessal/engine/thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

namespace {

using tsl::CThreadManager;
using tsl::CWorkerThread;

constexpr DWORD kWait = 10000;  // bound for waits that end as soon as the thread acts

// A registered thread without a thread behind it.
struct FakeThread : tsl::IManagedThread {
  // A count rather than a flag, so that a test can tell one Terminate call from two.
  int terminated = 0;
  void Terminate() override { ++terminated; }
  bool IsTerminated() override { return terminated != 0; }
};

// With nothing registered the manager's event is signalled from the start, so even a wait of 0 ms
// succeeds.
TEST(ThreadManager, FreshManagerIsEmpty) {
  CThreadManager tm;
  EXPECT_TRUE(tm.WaitFor(0));
  EXPECT_EQ(tm.Count(), 0u);
  EXPECT_FALSE(tm.IsClosing());
}

// The second Add answers true but makes no second entry, so a single Remove empties the set and
// signals the event again.
TEST(ThreadManager, AddTwiceKeepsOneAndTheEventAsItWas) {
  CThreadManager tm;
  FakeThread a;
  EXPECT_TRUE(tm.Add(&a));
  EXPECT_FALSE(tm.WaitFor(0));
  EXPECT_TRUE(tm.Add(&a));
  EXPECT_EQ(tm.Count(), 1u);
  EXPECT_FALSE(tm.WaitFor(0));
  tm.Remove(&a);
  EXPECT_TRUE(tm.WaitFor(0));
}

// Removing b while a is registered must change neither the count nor the event; otherwise a waiter
// would go on while a is still at work.
TEST(ThreadManager, RemoveOfAnUnregisteredThread) {
  CThreadManager tm;
  FakeThread a, b;
  tm.Remove(&a);  // empty: the event stays signalled
  EXPECT_TRUE(tm.WaitFor(0));
  tm.Add(&a);
  tm.Remove(&b);
  EXPECT_EQ(tm.Count(), 1u);
  EXPECT_FALSE(tm.WaitFor(0));
  tm.Remove(&a);
}

// The first argument of Close decides whether it waits for the set to empty. Close(false, 0)
// answers true with a still registered, while Close(true, 0) runs out of time and answers false.
// The fake's Terminate does not unregister it, so the count stays 1.
TEST(ThreadManager, CloseRefusesNewThreadsAndTerminatesRegistered) {
  CThreadManager tm;
  FakeThread a, b;
  tm.Add(&a);
  EXPECT_TRUE(tm.Close(false, 0));
  EXPECT_TRUE(tm.IsClosing());
  EXPECT_EQ(a.terminated, 1);
  EXPECT_FALSE(tm.Add(&b));
  EXPECT_EQ(tm.Count(), 1u);
  EXPECT_TRUE(tm.Add(&a));          // already registered
  EXPECT_FALSE(tm.Close(true, 0));  // still one registered
  // The fakes are declared after tm and so destroyed before it. One left registered would be a
  // dangling pointer by the time the manager's destructor closes and waits.
  tm.Remove(&a);
}

// Reset does nothing while a thread is registered: the first call leaves the manager closing and
// Add still refuses b. Once a is removed, the second call reopens it.
TEST(ThreadManager, ResetReopensOnlyWhenEmpty) {
  CThreadManager tm;
  FakeThread a, b;
  tm.Add(&a);
  tm.Close(false, 0);
  tm.Reset();
  EXPECT_TRUE(tm.IsClosing());
  EXPECT_FALSE(tm.Add(&b));
  tm.Remove(&a);
  tm.Reset();
  EXPECT_FALSE(tm.IsClosing());
  EXPECT_TRUE(tm.Add(&b));
  tm.Remove(&b);
}

// Lock waits of LockTimeOut expire at once; other waits are real.
DWORD ExpireLockWaits(plat::Waitable& object, DWORD milliseconds) {
  // The choice rests on the length of the wait alone, so a wait on any object for exactly
  // LockTimeOut milliseconds expires too.
  return milliseconds == LockTimeOut ? WAIT_TIMEOUT : object.Wait(milliseconds);
}

// An operation whose lock wait expired counts the time-out and leaves the set alone.
TEST(ThreadManager, ExpiredLockWaitTouchesNothing) {
  CThreadManager tm;
  FakeThread a, b;
  tm.Add(&a);
  // The counter is static and other mutexes count in it as well, so the test compares with a
  // starting value instead of zero.
  const std::int32_t before = CZorMutex::s_nTimedOutCount.load();
  // The replacement goes in after a is registered, since an Add whose lock wait expires registers
  // nothing.
  ZorWaitFunction previous = SetZorWaitFunction(&ExpireLockWaits);
  EXPECT_FALSE(tm.Add(&b));
  tm.Remove(&a);
  // Count answers 0 when it cannot get the lock, although a is still registered; the same call
  // gives 1 once the real waits are back.
  EXPECT_EQ(tm.Count(), 0u);
  EXPECT_FALSE(tm.Close(false, 0));
  tm.Reset();
  SetZorWaitFunction(previous);
  // Five calls ran into the expired wait: Add, Remove, Count, Close and Reset.
  EXPECT_GE(CZorMutex::s_nTimedOutCount.load(), before + 5);  // the reports may count too
  EXPECT_EQ(tm.Count(), 1u);
  EXPECT_FALSE(tm.IsClosing());
  EXPECT_EQ(a.terminated, 0);
  tm.Remove(&a);
}

// A worker observed by the tests: its exit result and its destruction.
struct Observed {
  plat::Event destroyed{true};
  // The start value differs from the 0 and 7 that the tests expect, so either result proves that
  // ExitInstance ran.
  std::atomic<DWORD> exitResult{0x12345678};
  std::atomic<bool> ran{false};
};

// Writes its results into an Observed that belongs to the test, because the worker deletes itself.
// The Observed must outlive the worker, whose destructor still uses it.
class ObservedWorker : public CWorkerThread {
 public:
  ObservedWorker(Observed& o, CThreadManager* tm, tsl::ZorThreadFunction f, void* arg)
      : CWorkerThread("ObservedWorker", tm, f, arg), m_o(o) {}
  // This body runs before the base class destructor, so a test woken by the event may find the
  // base part still being destroyed.
  ~ObservedWorker() override { m_o.destroyed.Set(); }

 protected:
  // Records what the base class answers and passes it on unchanged, so the observation does not
  // alter the thread's exit result.
  DWORD ExitInstance() override {
    DWORD r = CWorkerThread::ExitInstance();
    m_o.exitResult = r;
    return r;
  }

 private:
  Observed& m_o;
};

DWORD MarkRan(void* arg) {
  static_cast<Observed*>(arg)->ran = true;
  return 7;
}

// After Start the test no longer touches w, which may already be deleted. The manager is empty
// without a further wait once the destructor has run, so the worker unregisters before it deletes
// itself.
TEST(WorkerThread, FunctionRunsUnregistersAndDeletesItself) {
  CThreadManager tm;
  Observed o;
  auto* w = new ObservedWorker(o, &tm, &MarkRan, &o);
  ASSERT_TRUE(w->Start(&tm, CZorThread::PRIORITY_NORMAL));
  ASSERT_EQ(o.destroyed.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_TRUE(o.ran);
  EXPECT_EQ(o.exitResult, 7u);
  EXPECT_TRUE(tm.WaitFor(0));
  EXPECT_EQ(tm.Count(), 0u);
}

// Start answers true even though the manager is closing: the thread begins, skips its function,
// ends with 0 and deletes its worker. A true from Start is therefore no proof that the function
// will run.
TEST(WorkerThread, UnderAClosingManagerNoFunctionRuns) {
  CThreadManager tm;
  tm.Close(false, 0);
  Observed o;
  auto* w = new ObservedWorker(o, &tm, &MarkRan, &o);
  ASSERT_TRUE(w->Start(&tm, CZorThread::PRIORITY_NORMAL));
  ASSERT_EQ(o.destroyed.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_FALSE(o.ran);
  EXPECT_EQ(o.exitResult, 0u);
  EXPECT_EQ(tm.Count(), 0u);
}

DWORD Throws(void*) {
  throw std::runtime_error("worker failed");
}

// A worker whose function throws leaves its manager and is deleted like one that returned.
TEST(WorkerThread, ThrowingFunctionIsUnregisteredAndDeleted) {
  CThreadManager tm;
  Observed o;
  auto* w = new ObservedWorker(o, &tm, &Throws, nullptr);
  ASSERT_TRUE(w->Start(&tm, CZorThread::PRIORITY_NORMAL));
  ASSERT_EQ(o.destroyed.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_TRUE(tm.WaitFor(kWait));
  EXPECT_EQ(tm.Count(), 0u);
  EXPECT_TRUE(tm.Close(true, kWait));
}

// Runs until asked to stop.
class CooperativeWorker : public CWorkerThread {
 public:
  // Passes no function because Run is overridden. Such a worker does not delete itself, so whoever
  // created it must do so.
  explicit CooperativeWorker(CThreadManager* tm)
      : CWorkerThread("Cooperative", tm, nullptr, nullptr) {}
  std::atomic<bool> running{false};

 protected:
  // Sets running before it blocks, which lets a test wait until the thread is really inside Run.
  // The wait has no limit, so the thread ends only through the stop event.
  DWORD Run() override {
    running = true;
    GetStopEvent().Wait();
    return 3;
  }
};

TEST(WorkerThread, CloseStopsCooperativeWorkers) {
  CThreadManager tm;
  std::vector<CooperativeWorker*> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(new CooperativeWorker(&tm));
    ASSERT_TRUE(workers.back()->Start(&tm, CZorThread::PRIORITY_NORMAL));
  }
  // No wait is needed before this check: a worker is registered by the time Start returns.
  EXPECT_EQ(tm.Count(), 4u);
  EXPECT_FALSE(tm.WaitFor(0));
  // Asks all four to stop and waits until they have unregistered; a worker that ignored its stop
  // event would let the wait run out.
  EXPECT_TRUE(tm.Close(true, kWait));
  EXPECT_EQ(tm.Count(), 0u);
  for (auto* w : workers) {
    EXPECT_TRUE(w->IsTerminated());
    EXPECT_EQ(w->GetExitCode(), 3u);
    delete w;  // joins the ended thread
  }
  tm.Reset();
  EXPECT_FALSE(tm.IsClosing());
}

// Waiting for running makes sure that the delete meets a thread inside Run and not one that has
// yet to get there.
TEST(WorkerThread, DestroyingARunningWorkerStopsAndJoinsIt) {
  CThreadManager tm;
  auto* w = new CooperativeWorker(&tm);
  ASSERT_TRUE(w->Start(&tm, CZorThread::PRIORITY_NORMAL));
  while (!w->running) plat::Sleep(1);
  delete w;
  EXPECT_EQ(tm.Count(), 0u);
}

// The manager goes first. Its destructor stops the worker and waits for it, but does not delete
// it, so w can still be queried and must be deleted here.
TEST(WorkerThread, ManagerDestructorClosesAndWaits) {
  auto* tm = new CThreadManager;
  auto* w = new CooperativeWorker(tm);
  ASSERT_TRUE(w->Start(tm, CZorThread::PRIORITY_NORMAL));
  delete tm;
  EXPECT_TRUE(w->IsTerminated());
  delete w;
}

// MarkTerminated sets a mark and returns the old one, 0 and then 1. IsTerminated does not answer
// to that mark, only to Terminate. No thread is started here.
TEST(WorkerThread, MarkTerminatedAnswersThePreviousValue) {
  CWorkerThread w("idle", nullptr, nullptr, nullptr);
  EXPECT_EQ(w.MarkTerminated(), 0);
  EXPECT_EQ(w.MarkTerminated(), 1);
  EXPECT_FALSE(w.IsTerminated());
  w.Terminate();
  EXPECT_TRUE(w.IsTerminated());
}

std::atomic<int> g_count{0};
DWORD Count(void*) {
  ++g_count;
  return 0;
}

// The returned pointers are only compared with null, as a worker may be gone by then. WaitFor
// succeeds once all 32 have unregistered, which happens after their function has returned, so the
// count is complete when it is read.
TEST(ZorBeginThread, ManyWorkersOnAManagerAndTheDefaultOne) {
  CThreadManager tm;
  g_count = 0;
  for (int i = 0; i < 32; ++i) ASSERT_NE(ZorBeginThread("counter", &tm, &Count, nullptr), nullptr);
  EXPECT_TRUE(tm.WaitFor(kWait));
  EXPECT_EQ(g_count.load(), 32);

  ASSERT_NE(ZorBeginThread("default", &Count, nullptr), nullptr);
  EXPECT_TRUE(tsl::GetDefaultThreadManager().WaitFor(kWait));
  // The counter was not set back after the first part, so the one worker on the default manager
  // makes it 32 + 1 = 33.
  EXPECT_EQ(g_count.load(), 33);
}

// Thread reports go to the installed hook.
struct Reports {
  std::mutex m;
  std::vector<std::pair<ETslThreadEvent, std::wstring>> events;
} g_reports;

// Can be called from worker threads, hence the lock. The name is copied into a wstring, so the
// record does not depend on the caller's buffer.
HRESULT Hook(ETslThreadEvent event, const wchar_t* name) {
  std::lock_guard<std::mutex> g(g_reports.m);
  g_reports.events.emplace_back(event, name);
  return S_OK;
}

TEST(ThreadReports, WithoutAndWithHook) {
  EXPECT_EQ(_TessalThreadRegister(L"x"), E_FAIL);
  EXPECT_EQ(_TessalThreadStart(L"x"), E_FAIL);
  EXPECT_EQ(_TessalThreadEnd(L"x"), E_FAIL);

  TslSetThreadEventHook(&Hook);
  EXPECT_EQ(_TessalThreadRegister(L"a"), S_OK);
  EXPECT_EQ(_TessalThreadStart(L"a"), S_OK);
  // The end report answers E_FAIL even though the hook returns S_OK, unlike the other two. The
  // hook is still called for it, as the third event below shows.
  EXPECT_EQ(_TessalThreadEnd(L"a"), E_FAIL);

  CThreadManager tm;
  // Drops the records of the direct calls above, so the three events counted later are the
  // worker's own.
  g_reports.events.clear();
  ASSERT_NE(ZorBeginThread("reported", &tm, &Count, nullptr), nullptr);
  EXPECT_TRUE(tm.WaitFor(kWait));
  EXPECT_EQ(TslSetThreadEventHook(nullptr), &Hook);
  std::lock_guard<std::mutex> g(g_reports.m);
  ASSERT_EQ(g_reports.events.size(), 3u);
  EXPECT_EQ(g_reports.events[0].first, TSL_THREAD_REGISTER);
  EXPECT_EQ(g_reports.events[1].first, TSL_THREAD_START);
  EXPECT_EQ(g_reports.events[2].first, TSL_THREAD_END);
  // The reports carry the class name, not the name "reported" given to ZorBeginThread.
  for (auto& e : g_reports.events) EXPECT_EQ(e.second, L"CWorkerThread");
}

// CZorThread on its own.
class ProbeThread : public CZorThread {
 public:
  explicit ProbeThread(const char* name = "probe") : CZorThread(name) {}
  // 99 lies outside the applied range of -2 to 2, so a Run that never stored a priority cannot
  // pass.
  int priorityInRun = 99;
  bool selfWait = true;
  bool currentInRun = false;
  std::string nameInRun;
  DWORD exitCodeSeenByExit = 0;
  bool throwInRun = false;
  bool exitCalled = false;
  DWORD runResult = 11;

  // Reads the code from the thread handle, not from m_nExitCode. The handle must still be there,
  // so tests call this between JoinOnly and WaitFor.
  DWORD ProcessExitCode() const {
    DWORD code = 0;
    m_hThread->GetExitCode(&code);
    return code;
  }
  // Joins the thread underneath CZorThread, which keeps its handle: the exit code stays readable
  // and the next WaitFor still answers true once.
  void JoinOnly() { m_hThread->Join(INFINITE); }

 protected:
  // The fields written here are plain, not atomic. Tests read them after joining the thread, which
  // makes the writes visible.
  DWORD Run() override {
    priorityInRun = plat::CurrentThreadPriority();
    selfWait = WaitFor();
    currentInRun = IsCurrentThread();
    nameInRun = TslGetThreadName(plat::CurrentThreadId());
    if (throwInRun) throw std::logic_error("run failed");
    return runResult;
  }
  // Adds 1 to the base result so that the two codes can be told apart: Run returns 11, this sees
  // 11 in m_nExitCode, and the thread ends with 12.
  DWORD ExitInstance() override {
    exitCalled = true;
    exitCodeSeenByExit = m_nExitCode;
    return CZorThread::ExitInstance() + 1;
  }
};

// Requests are limited to -2 through 2: 5 becomes 2, -7 becomes -2, and values inside the range
// pass unchanged. Each case has its own ProbeThread, so no priority is left over from the case
// before.
TEST(ZorThread, PrioritiesAreClamped) {
  struct Case {
    std::int32_t requested;
    int applied;
  };
  const Case cases[] = {{5, 2}, {-7, -2}, {2, 2}, {-1, -1}, {0, 0}};
  for (const Case& c : cases) {
    ProbeThread t;
    ASSERT_TRUE(t.CreateThread(static_cast<CZorThread::EPriority>(c.requested)));
    ASSERT_TRUE(t.WaitFor());
    EXPECT_EQ(t.priorityInRun, c.applied) << c.requested;
  }
}

TEST(ZorThread, RunExitAndJoin) {
  ProbeThread t;
  EXPECT_FALSE(t.WaitFor());  // no thread yet
  EXPECT_FALSE(t.IsCurrentThread());
  ASSERT_TRUE(t.CreateThread());
  EXPECT_FALSE(t.IsCurrentThread());
  t.JoinOnly();
  EXPECT_EQ(t.ProcessExitCode(), 12u);  // ExitInstance's result
  EXPECT_TRUE(t.WaitFor());
  EXPECT_FALSE(t.WaitFor());  // joined already
  EXPECT_FALSE(t.selfWait);   // WaitFor on the thread itself
  EXPECT_TRUE(t.currentInRun);
  EXPECT_EQ(t.exitCodeSeenByExit, 11u);  // Run's result is visible to ExitInstance
}

TEST(ZorThread, LongNamesAreKeptWhole) {
  const std::string name = "EngineThreadWithAVeryLongName";
  ProbeThread t(name.c_str());
  ASSERT_TRUE(t.CreateThread());
  // The id is fetched before the join because the name lookup afterwards needs it.
  DWORD id = t.GetThreadId();
  ASSERT_TRUE(t.WaitFor());
  EXPECT_EQ(t.nameInRun, name);
  EXPECT_EQ(TslGetThreadName(id), "");  // gone with the thread
}

TEST(ZorThread, EscapingExceptionEndsTheThreadWithMinusOne) {
  ProbeThread t;
  t.throwInRun = true;
  ASSERT_TRUE(t.CreateThread());
  t.JoinOnly();
  // This is -1 held in an unsigned 32-bit DWORD.
  EXPECT_EQ(t.ProcessExitCode(), 0xFFFFFFFFu);
  EXPECT_TRUE(t.exitCalled);  // cleaned up as after a return
  EXPECT_TRUE(t.WaitFor());
}

class BlockingThread : public CZorThread {
 public:
  plat::Event release{true};
  std::atomic<int> runs{0};

 protected:
  // The wait is bounded by kWait, so the thread ends even if release is never set.
  DWORD Run() override {
    ++runs;
    release.Wait(kWait);
    return 0;
  }
};

TEST(ZorThread, OneThreadAtATimeAndRestartAfterJoin) {
  BlockingThread t;
  ASSERT_TRUE(t.CreateThread());
  EXPECT_FALSE(t.CreateThread());  // still running: the handle is kept
  t.release.Set();
  EXPECT_TRUE(t.WaitFor());
  ASSERT_TRUE(t.CreateThread());
  EXPECT_TRUE(t.WaitFor());
  // Two runs for three CreateThread calls: the refused one started nothing.
  EXPECT_EQ(t.runs.load(), 2);
}

}  // namespace
