/*
 * Tests a timer queue that runs its callbacks on one thread of its own, with most weight on what
 * deletion promises. Callbacks receive a pointer to a small state struct on the test's stack,
 * record what happened there and signal an event the test waits for. Deleting a timer or the whole
 * queue must end further calls and, by default, wait for a callback that is running, except when
 * the deletion comes from that callback itself. Periods of one or two milliseconds make a timer
 * that survives its deletion show up quickly.
 */
#include "platform/sync/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/tests/helpers.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

using namespace plat;
using synctest::kLong;
using synctest::Runner;

namespace {

// State for Count. The event is manual reset, so it stays set however many further periods pass.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread{0};
  // The call number that sets the event. It is a plain int, so it has to be set before the timer
  // is created.
  int signalAt = 1;
  Event reached{true};
};

void Count(void* p, bool fired) {
  auto* c = static_cast<Counter*>(p);
  c->thread = CurrentThreadId();
  // The test is for equality with the incremented value, so the event is set once, on exactly that
  // call. Calls with fired false leave the count alone.
  if (fired && ++c->calls == c->signalAt) c->reached.Set();
}

// Lets the timer thread run a later one-shot timer; timers fire in due order on one thread,
// so when it has fired, every earlier due callback has been started.
void Settle(TimerQueue& q, DWORD ms = 20) {
  Counter later;
  const auto id = q.CreateTimer(&Count, &later, ms, 0);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(WaitOne(&later.reached, kLong), WAIT_OBJECT_0);
  // Deletion waits for a running callback, so the timer thread has left Count before the local
  // state goes out of scope.
  q.DeleteTimer(id);
}

}  // namespace

TEST(SyncTimerQueue, OneShotAndPeriodicOnTheQueueThread) {
  TimerQueue q;
  ASSERT_TRUE(q.IsValid());
  Counter once, periodic;
  // Due after 1 ms and then every 2 ms, so the third call comes after about 5 ms.
  periodic.signalAt = 3;
  const auto a = q.CreateTimer(&Count, &once, 0, 0);
  const auto b = q.CreateTimer(&Count, &periodic, 1, 2);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, a);
  ASSERT_EQ(WaitOne(&once.reached, kLong), WAIT_OBJECT_0);
  ASSERT_EQ(WaitOne(&periodic.reached, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(q.DeleteTimer(b));
  // DeleteTimer has waited for any running call, so the count is final here. Settle then leaves
  // time for about ten more periods.
  const int seen = periodic.calls.load();
  Settle(q);
  EXPECT_EQ(once.calls.load(), 1);         // a one-shot timer stays but fires once
  EXPECT_EQ(periodic.calls.load(), seen);  // nothing starts after the deletion
  EXPECT_EQ(once.thread.load(), q.ThreadId());
  EXPECT_EQ(periodic.thread.load(), q.ThreadId());
  EXPECT_TRUE(q.DeleteTimer(a));
}

TEST(SyncTimerQueue, BadInput) {
  TimerQueue q;
  SetLastError(0);
  EXPECT_EQ(q.CreateTimer(nullptr, nullptr, 0, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Counter c;
  // Due in a minute, so it cannot fire while the test deletes it.
  const auto id = q.CreateTimer(&Count, &c, 60000, 0);
  // Zero is what a failed CreateTimer returns, and the other value is an id this queue has not
  // given out.
  for (TimerQueue::TimerId bad : {TimerQueue::TimerId{0}, id + 1000}) {
    SetLastError(0);
    EXPECT_FALSE(q.DeleteTimer(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(q.DeleteTimer(id));
  EXPECT_FALSE(q.DeleteTimer(id));  // only once
}

namespace {

// State for Block: entered tells the test that the callback is running, release lets it go on, and
// finished is set last.
struct Blocking {
  Event entered{true};
  Event release{true};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};

// Occupies the timer thread until the test sets release. No other callback of the same queue can
// run in the meantime.
void Block(void* p, bool) {
  auto* b = static_cast<Blocking*>(p);
  ++b->calls;
  b->entered.Set();
  WaitOne(&b->release, kLong);
  b->finished = true;
}

}  // namespace

TEST(SyncTimerQueue, DeleteWaitsForTheRunningCallback) {
  TimerQueue q;
  Blocking b;
  // With a period of 1 ms the timer falls due again while its first call is blocked. The final
  // count of 1 shows that none of these periods led to another call.
  const auto id = q.CreateTimer(&Block, &b, 0, 1);
  ASSERT_EQ(WaitOne(&b.entered, kLong), WAIT_OBJECT_0);
  std::atomic<bool> finishedWhenDeleted{false};
  // The deletion blocks, so it runs on another thread and leaves the test thread free to set
  // release.
  Runner deleter([&] {
    const bool ok = q.DeleteTimer(id);
    // Read directly after the deletion returns: true means that it did not return before the
    // callback was through.
    finishedWhenDeleted = b.finished.load();
    return ok ? 0u : 1u;
  });
  EXPECT_EQ(deleter.Join(20), WAIT_TIMEOUT);  // held by the callback
  b.release.Set();
  ASSERT_EQ(deleter.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(deleter.ExitCode(), 0u);
  EXPECT_TRUE(finishedWhenDeleted.load());
  Settle(q);
  EXPECT_EQ(b.calls.load(), 1);
}

TEST(SyncTimerQueue, DeleteWithoutWaitingWhileTheCallbackRuns) {
  TimerQueue q;
  Blocking b;
  const auto id = q.CreateTimer(&Block, &b, 0, 1);
  ASSERT_EQ(WaitOne(&b.entered, kLong), WAIT_OBJECT_0);
  SetLastError(0);
  // False asks for no waiting. The result is then false with ERROR_IO_PENDING, although the timer
  // is already removed.
  EXPECT_FALSE(q.DeleteTimer(id, false));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(b.finished.load());
  b.release.Set();
  EXPECT_FALSE(q.DeleteTimer(id));  // deleted all the same
  // The later timer needs the thread that Block occupies, so once Settle returns, Block must have
  // finished.
  Settle(q);
  EXPECT_TRUE(b.finished.load());
  EXPECT_EQ(b.calls.load(), 1);
}

namespace {

// State for DeleteSelf, which needs both the queue and its own timer id.
struct SelfDeleting {
  TimerQueue* queue = nullptr;
  TimerQueue::TimerId id = 0;
  std::atomic<int> calls{0};
  std::atomic<bool> deleted{false};
  Event idStored{true};
  Event done{true};
};

void DeleteSelf(void* p, bool) {
  auto* s = static_cast<SelfDeleting*>(p);
  // A timer due at once may fire before CreateTimer's result has been stored. Waiting here makes
  // sure the id is valid when it is used.
  WaitOne(&s->idStored, kLong);
  ++s->calls;
  s->deleted = s->queue->DeleteTimer(s->id);  // must not wait for itself
  s->done.Set();
}

}  // namespace

TEST(SyncTimerQueue, DeleteFromItsOwnCallback) {
  TimerQueue q;
  SelfDeleting s;
  s.queue = &q;
  s.id = q.CreateTimer(&DeleteSelf, &s, 0, 1);
  ASSERT_NE(s.id, 0u);
  s.idStored.Set();
  ASSERT_EQ(WaitOne(&s.done, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(s.deleted.load());
  Settle(q);
  EXPECT_EQ(s.calls.load(), 1);
}

TEST(SyncTimerQueue, DeletingTheQueueEndsTimersAndThread) {
  // Created with new so that the test decides when the queue ends, while the counter is still
  // alive to be checked.
  auto* q = new TimerQueue;
  Counter c;
  c.signalAt = 2;
  ASSERT_NE(q->CreateTimer(&Count, &c, 0, 1), 0u);
  ASSERT_EQ(WaitOne(&c.reached, kLong), WAIT_OBJECT_0);
  delete q;
  // Nothing may touch the counter after the delete. If the timer thread were still running, the 1
  // ms period would raise the count during the sleep.
  const int seen = c.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.calls.load(), seen);
}

TEST(SyncTimerQueue, DeletingTheQueueWaitsForTheRunningCallback) {
  auto* q = new TimerQueue;
  Blocking b;
  ASSERT_NE(q->CreateTimer(&Block, &b, 0, 1), 0u);
  ASSERT_EQ(WaitOne(&b.entered, kLong), WAIT_OBJECT_0);
  std::atomic<bool> finishedWhenDeleted{false};
  // Deletes on a second thread, as the destructor has to block until Block is released.
  Runner deleter([&] {
    delete q;
    finishedWhenDeleted = b.finished.load();
    return 0u;
  });
  EXPECT_EQ(deleter.Join(20), WAIT_TIMEOUT);
  b.release.Set();
  ASSERT_EQ(deleter.Join(), WAIT_OBJECT_0);
  EXPECT_TRUE(finishedWhenDeleted.load());
  EXPECT_EQ(b.calls.load(), 1);
}

namespace {

struct QueueOwner {
  TimerQueue* queue = nullptr;
  Event done{true};
};

// The owner struct outlives the queue, so it can still be written after the delete. Done is set
// last, and the test then finds the pointer already null.
void DeleteQueue(void* p, bool) {
  auto* o = static_cast<QueueOwner*>(p);
  delete o->queue;  // from its own thread: returns without waiting for itself
  o->queue = nullptr;
  o->done.Set();
}

}  // namespace

TEST(SyncTimerQueue, DeletingTheQueueFromItsCallback) {
  QueueOwner o;
  o.queue = new TimerQueue;
  const DWORD timerThread = o.queue->ThreadId();
  ASSERT_NE(timerThread, 0u);
  // One-shot, as the queue is gone after the first call.
  ASSERT_NE(o.queue->CreateTimer(&DeleteQueue, &o, 0, 0), 0u);
  ASSERT_EQ(WaitOne(&o.done, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(o.queue, nullptr);
}
