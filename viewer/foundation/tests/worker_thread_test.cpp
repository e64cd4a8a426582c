/*
 * Checks with real threads how workers start, register, stop and hand back a result, and with
 * thread-less fakes how a manager's set behaves. A Job links a test to its procedure: the worker
 * sets started, polls go and the stop request, then sets finished. The job lives on the test's
 * stack, so a test must see the procedure finish before it returns. Waits for an expected signal
 * are limited to 20000 ms, so a lost one fails a check instead of blocking there.
 */
#include "viewer/foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/message.h"
#include "platform/sync/waitable.h"

namespace {

// What a test procedure sees and does.
struct Job {
  plat::Event started{true};
  plat::Event go{true};
  plat::Event finished{true};
  std::atomic<bool> stopSeen{false};
  std::atomic<bool> ignoreStop{false};
  std::atomic<CWorkerThread*> self{nullptr};
  std::atomic<int> priority{0};
  int result = 0;
};

// Runs until asked to stop (or, ignoring stop requests, until `go`).
int Cooperative(void* p) {
  auto* job = static_cast<Job*>(p);
  job->self = GetCurrentWorkerThread();
  job->priority = plat::CurrentThreadPriority();
  job->started.Set();
  for (;;) {
    // One wait serves as both the release and the poll interval, so a stop is noticed after about
    // 5 ms. With go set beforehand the first pass leaves here and stopSeen stays false.
    if (job->go.Wait(5) == WAIT_OBJECT_0) break;
    if (!job->ignoreStop && GetCurrentWorkerThread()->IsTerminated()) {
      job->stopSeen = true;
      break;
    }
  }
  const int result = job->result;
  job->finished.Set();  // the test's job may be gone after this
  return result;
}

// The exception ends in the catch-all of InitInstance, which turns it into exit code 0. finished
// is never set, so a test has to wait for the thread itself.
int Throwing(void* p) {
  auto* job = static_cast<Job*>(p);
  job->started.Set();
  throw std::runtime_error("procedure failure");
}

// Waits until the manager has no thread left, or gives up after a while.
bool Drained(CThreadManager& manager) {
  return manager.WaitFor(20000);
}

TEST(WorkerThreadTest, RunsItsProcedureRegisteredWithItsAndTheDefaultManager) {
  CThreadManager manager("test manager");
  // The default manager is shared by the whole process, so its count is compared with this
  // starting value.
  const int before = GetDefaultThreadManager().Count();
  Job job;
  CWorkerThread* worker = BeginNamedThreadEx("WorkerThreadTest::Runs", &manager, Cooperative, &job);
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(job.started.Wait(20000), WAIT_OBJECT_0);
  EXPECT_EQ(job.self.load(), worker);
  EXPECT_EQ(worker->GetName(), "WorkerThreadTest::Runs");
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_EQ(GetDefaultThreadManager().Count(), before + 1);
  EXPECT_EQ(GetCurrentWorkerThread(), nullptr);  // this thread is not a worker

  // The worker leaves the default manager before its own, so once Close sees this set empty both
  // counts are already down.
  EXPECT_TRUE(manager.Close(20000));
  EXPECT_TRUE(job.stopSeen);
  EXPECT_EQ(manager.Count(), 0);
  // It left the default manager too when it ended.
  EXPECT_EQ(GetDefaultThreadManager().Count(), before);
}

TEST(WorkerThreadTest, StartedSuspendedIsNotCountedUntilItRuns) {
  CThreadManager manager("suspended");
  Job job;
  job.go.Set();
  CWorkerThread* worker = BeginNamedThreadEx("suspended worker", &manager, Cooperative, &job,
                                             plat::kPriorityNormal, 0, CREATE_SUSPENDED);
  ASSERT_NE(worker, nullptr);
  plat::Sleep(30);
  EXPECT_EQ(manager.Count(), 0);
  EXPECT_NE(job.started.Wait(0), WAIT_OBJECT_0);
  worker->ResumeThread();
  // This wait comes first because the manager is also empty before the worker registers; Drained
  // alone could succeed before the thread has run.
  ASSERT_EQ(job.finished.Wait(20000), WAIT_OBJECT_0);
  EXPECT_TRUE(Drained(manager));
  EXPECT_EQ(manager.Count(), 0);
}

TEST(WorkerThreadTest, TakesItsPriority) {
  Job job;
  job.go.Set();
  CWorkerThread* worker =
      BeginNamedThread("lower priority", Cooperative, &job, plat::kPriorityBelowNormal);
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(job.finished.Wait(20000), WAIT_OBJECT_0);
  EXPECT_EQ(job.priority.load(), plat::kPriorityBelowNormal);
  EXPECT_TRUE(Drained(GetDefaultThreadManager()));  // the worker is done with the job
}

TEST(WorkerThreadTest, ThrowingProcedureEndsWithExitCodeZeroAndUnregisters) {
  CThreadManager manager("throwing");
  Job job;
  // A worker that does not delete itself keeps its exit code readable.
  class Kept : public CWorkerThread {
   public:
    Kept(CThreadManager* m, Job* j) : CWorkerThread("throwing worker", m, Throwing, j) {
      // The base constructor switches self-deletion on for a worker with a procedure; this object
      // is on the stack and must not be deleted by its thread.
      m_bAutoDelete = false;
    }
  } worker(&manager, &job);
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.WaitFor(20000));
  EXPECT_EQ(worker.GetExitCode(), 0);
  EXPECT_EQ(manager.Count(), 0);
}

TEST(WorkerThreadTest, ProcedureResultIsTheExitCode) {
  Job job;
  job.result = 42;
  job.go.Set();
  class Kept : public CWorkerThread {
   public:
    explicit Kept(Job* j) : CWorkerThread("result", nullptr, Cooperative, j) {
      m_bAutoDelete = false;
    }
  } worker(&job);
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.WaitFor(20000));
  // The 42 goes from job.result through Cooperative's return into m_exitCode; InitInstance then
  // answers false, so Run does not overwrite it.
  EXPECT_EQ(worker.GetExitCode(), 42);
}

// A worker without procedure that runs the base message loop.
class LoopWorker : public CWorkerThread {
 public:
  explicit LoopWorker(CThreadManager* manager)
      : CWorkerThread("loop worker", manager, nullptr, nullptr) {}

 protected:
  bool InitInstance() override {
    CWorkerThread::InitInstance();
    // Set after the base step has registered the worker, so a test that waited for it can rely on
    // Close reaching this thread.
    running.Set();
    return true;
  }

 public:
  plat::Event running{true};
};

TEST(WorkerThreadTest, TerminateEndsAMessageLoop) {
  CThreadManager manager("loops");
  LoopWorker worker(&manager);
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_EQ(worker.running.Wait(20000), WAIT_OBJECT_0);
  EXPECT_FALSE(worker.IsTerminated());
  EXPECT_TRUE(manager.Close(20000));
  EXPECT_TRUE(worker.IsTerminated());
  // Close returns at unregistration, when the thread may still be on its way out; this waits for
  // the thread itself.
  EXPECT_TRUE(worker.WaitFor(20000));
}

TEST(WorkerThreadTest, StuckWorkerMakesCloseFailAfterItsTimeOutAndIsLeftRunning) {
  CThreadManager manager("stuck");
  Job job;
  job.ignoreStop = true;
  ASSERT_NE(BeginNamedThreadEx("stuck worker", &manager, Cooperative, &job), nullptr);
  ASSERT_EQ(job.started.Wait(20000), WAIT_OBJECT_0);

  const std::uint32_t start = plat::TickCount();
  EXPECT_FALSE(manager.Close(150));
  const std::uint32_t waited = plat::TickCount() - start;
  EXPECT_GE(waited, 150u);
  EXPECT_LT(waited, 30000u);  // bounded, not the worker's lifetime
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_NE(job.finished.Wait(0), WAIT_OBJECT_0);  // not killed

  job.go.Set();
  ASSERT_EQ(job.finished.Wait(20000), WAIT_OBJECT_0);
  // Without this wait the manager's destructor could find the worker still registered and start a
  // Close of up to 300000 ms.
  EXPECT_TRUE(Drained(manager));
}

TEST(ThreadManagerTest, AddIsIdempotentAndEmptyEventFollowsTheSet) {
  struct Fake : IManagedThread {
    void Terminate() override { ++terminated; }
    bool IsTerminated() override { return terminated > 0; }
    bool WaitFor(DWORD) override { return true; }
    std::string GetName() override { return "fake"; }
    int terminated = 0;
  } a, b;
  CThreadManager manager("fakes");
  EXPECT_TRUE(manager.WaitFor(0));
  EXPECT_TRUE(manager.Add(&a));
  EXPECT_TRUE(manager.Add(&a));
  EXPECT_TRUE(manager.Add(&b));
  // Three Add calls but two distinct pointers: the repeat answers true and leaves the set as it
  // was.
  EXPECT_EQ(manager.Count(), 2);
  EXPECT_FALSE(manager.WaitFor(0));
  EXPECT_FALSE(manager.Close(10));
  EXPECT_EQ(a.terminated, 1);
  EXPECT_EQ(b.terminated, 1);
  manager.Remove(&a);
  EXPECT_FALSE(manager.WaitFor(0));
  manager.Remove(&b);
  EXPECT_TRUE(manager.WaitFor(0));
  EXPECT_EQ(manager.GetName(), "fakes");
}

TEST(ThreadDisplayNameTest, KeepsAtMost256Threads) {
  SetThreadDisplayName(L"Main thread");
  std::wstring name;
  ASSERT_TRUE(GetThreadDisplayName(plat::CurrentThreadId(), name));
  EXPECT_EQ(name, L"Main thread");
  SetThreadDisplayName(L"renamed");
  ASSERT_TRUE(GetThreadDisplayName(plat::CurrentThreadId(), name));
  EXPECT_EQ(name, L"renamed");

  // Fill the table with new threads; the first one past 256 is not recorded.
  while (ThreadDisplayNameCount() < 256)
    std::thread([] { SetThreadDisplayName(L"filler"); }).join();
  DWORD lastId = 0;
  std::thread([&] {
    SetThreadDisplayName(L"one too many");
    lastId = plat::CurrentThreadId();
  }).join();
  // Entries of ended threads stay in the table, so the joined fillers still count; at 256 entries
  // a new id is dropped.
  EXPECT_EQ(ThreadDisplayNameCount(), 256u);
  EXPECT_FALSE(GetThreadDisplayName(lastId, name));
}

}  // namespace
