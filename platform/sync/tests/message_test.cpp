/*
 * Exercises the per-thread message queues and MessageThread with real threads. A Runner that is to
 * receive from another thread creates its queue with MakeQueue and sets an event, and the test
 * thread waits for that event before it relies on the queue. Checks made on a Runner come back as
 * its exit code, read after Join. Where a send must be known to be pending, the test sends a probe
 * to the waiting sender instead of sleeping.
 */
#include "platform/sync/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sync/tests/helpers.h"
#include "platform/sync/waitable.h"

using namespace plat;
using synctest::kLong;
using synctest::Runner;

namespace {

constexpr std::uint32_t kA = WM_USER + 1, kB = WM_USER + 2, kC = WM_APP + 3;

// A handler from a function, installed on the thread that constructs it.
class FnHandler : public MessageHandler {
 public:
  // The handler is installed per thread, so the object must be destroyed on the same thread, and
  // nested ones in reverse order, or the destructor restores the wrong handler.
  explicit FnHandler(std::function<LResult(const Msg&)> fn) : fn_(std::move(fn)) {
    previous_ = SetMessageHandler(this);
  }
  ~FnHandler() { SetMessageHandler(previous_); }
  LResult HandleMessage(const Msg& msg) override { return fn_(msg); }

 private:
  std::function<LResult(const Msg&)> fn_;
  MessageHandler* previous_;
};

// Peeking creates the caller's queue, and PM_NOREMOVE leaves posted messages in place. Sent
// messages already waiting are handled inside the call, which SendFailures depends on.
void MakeQueue() {
  Msg m;
  PeekMessage(&m, 0, 0, PM_NOREMOVE);
}

// Posting to a thread that is known to exist and to own a queue must succeed.
void Post(DWORD tid, std::uint32_t message, WParam w = 0, LParam l = 0) {
  // A failed ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling
  // test goes on.
  ASSERT_TRUE(PostThreadMessage(tid, message, w, l)) << message;
}

}  // namespace

TEST(SyncMessages, PostNeedsAQueue) {
  // Declared before the Runner, whose destructor joins the thread, so the events it uses by
  // reference are still there during that join.
  Event waiting(true), queued(true), go1(true), go2(true);
  Runner r([&] {
    waiting.Set();
    WaitOne(&go1, kLong);  // a plain wait creates no queue
    MakeQueue();
    queued.Set();
    WaitOne(&go2, kLong);
    return 0u;
  });
  ASSERT_EQ(WaitOne(&waiting, kLong), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(r.thread.Id(), kA, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  go1.Set();
  ASSERT_EQ(WaitOne(&queued, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(r.thread.Id(), kA, 0, 0));
  go2.Set();
  r.Join();
  // The queue went with the thread.
  EXPECT_FALSE(PostThreadMessage(r.thread.Id(), kA, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(PostThreadMessage(0, kA, 0, 0));
}

TEST(SyncMessages, PeekFiltersAndRemoval) {
  Runner r([] {
    const DWORD self = CurrentThreadId();
    PostThreadMessage(self, kA, 1, 10);
    PostThreadMessage(self, kB, 2, 20);
    PostThreadMessage(self, kC, 3, 30);
    // The steps share one queue, so their order matters. It starts as kA, kB, kC: two peeks both
    // see kA, kC is taken from the back, and the range from kB to WM_APP skips kA and finds kB. kC
    // is then gone, kA and kB are removed in turn, and the last step finds nothing.
    struct Step {
      std::uint32_t lo, hi, flags;
      bool found;
      std::uint32_t message;
    } steps[] = {
        {0, 0, PM_NOREMOVE, true, kA}, {0, 0, PM_NOREMOVE, true, kA},
        {kC, kC, PM_REMOVE, true, kC}, {kB, WM_APP, PM_NOREMOVE, true, kB},
        {kC, kC, PM_REMOVE, false, 0}, {kA, kB, PM_REMOVE, true, kA},
        {0, 0, PM_REMOVE, true, kB},   {0, 0, PM_REMOVE, false, 0},
    };
    // Counts the mismatches and becomes the exit code, so 0 means that each step matched.
    DWORD failures = 0;
    for (const auto& s : steps) {
      Msg m;
      const bool found = PeekMessage(&m, s.lo, s.hi, s.flags);
      if (found != s.found || (found && m.message != s.message)) ++failures;
      if (found && m.window != nullptr) ++failures;
      if (found && m.message == kB && (m.wParam != 2 || m.lParam != 20)) ++failures;
    }
    return failures;
  });
  r.Join();
  EXPECT_EQ(r.ExitCode(), 0u);
}

TEST(SyncMessages, GetMessageWithFilterAndQuit) {
  // Each check returns its own number, so the exit code tells which one failed first.
  Runner r([] {
    const DWORD self = CurrentThreadId();
    std::vector<std::uint32_t> got;
    PostThreadMessage(self, kA, 0, 0);
    PostThreadMessage(self, kB, 0, 0);
    PostQuitMessage(7);  // delivered once no posted message is left
    Msg m;
    // The filter takes kB from behind kA. The quit request stays back while kA is still queued.
    if (GetMessage(&m, kB, kB) != 1 || m.message != kB) return 1u;
    if (GetMessage(&m) != 1 || m.message != kA) return 2u;
    if (GetMessage(&m) != 0 || m.message != WM_QUIT || m.wParam != 7) return 3u;
    if (PeekMessage(&m, 0, 0, PM_REMOVE)) return 4u;  // quit is reported once
    // A posted WM_QUIT keeps its place in the order.
    PostThreadMessage(self, WM_QUIT, 5, 0);
    PostThreadMessage(self, kA, 0, 0);
    // Unlike the request of PostQuitMessage, this one comes out ahead of kA, which stays queued
    // and can still be fetched after the 0.
    if (GetMessage(&m) != 0 || m.wParam != 5) return 5u;
    if (GetMessage(&m) != 1 || m.message != kA) return 6u;
    return 0u;
  });
  r.Join();
  EXPECT_EQ(r.ExitCode(), 0u);

  SetLastError(0);
  EXPECT_EQ(GetMessage(nullptr), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PeekMessage(nullptr, 0, 0, PM_REMOVE));
}

TEST(SyncMessages, GetMessageBlocksUntilPosted) {
  Event ready(true);
  Runner r([&] {
    MakeQueue();
    ready.Set();
    Msg m;
    const int got = GetMessage(&m);
    return got == 1 ? static_cast<DWORD>(m.wParam) : 0u;
  });
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  // The timeout shows that the thread has not ended. A slow thread cannot break this check,
  // because nothing has been posted that would let GetMessage return.
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  Post(r.thread.Id(), kA, 99);
  r.Join();
  EXPECT_EQ(r.ExitCode(), 99u);
}

// Sent messages are handled before posted ones, posted ones in FIFO order. The receiver
// does not look at its queue until both kinds wait in it.
TEST(SyncMessages, SentBeforePostedAndPostedInOrder) {
  Event receiverReady(true), senderReady(true), go(true);
  std::vector<std::uint32_t> order;  // written by the receiver only
  Runner receiver([&] {
    // Sent messages reach order through this handler and posted ones through the loop below, both
    // on the receiver's thread, so the vector needs no lock.
    FnHandler h([&](const Msg& m) {
      order.push_back(m.message);
      return static_cast<LResult>(m.wParam * 2);
    });
    MakeQueue();
    receiverReady.Set();
    WaitOne(&go, kLong);
    Msg m;
    while (GetMessage(&m) > 0) order.push_back(m.message);
    return 0u;
  });
  ASSERT_EQ(WaitOne(&receiverReady, kLong), WAIT_OBJECT_0);
  const DWORD rid = receiver.thread.Id();
  for (std::uint32_t i = 1; i <= 3; ++i) Post(rid, WM_USER + i);

  LResult result = 0;
  Runner sender([&] {
    FnHandler probe([](const Msg&) { return LResult{1}; });
    MakeQueue();
    senderReady.Set();
    return SendThreadMessage(rid, WM_APP, 21, 0, &result) ? 0u : GetLastError();
  });
  ASSERT_EQ(WaitOne(&senderReady, kLong), WAIT_OBJECT_0);
  // The sender handles this only while it waits for its own send, so once it is answered the
  // sent message is in the receiver's queue.
  LResult probed = 0;
  ASSERT_TRUE(SendThreadMessage(sender.thread.Id(), WM_USER + 50, 0, 0, &probed, kLong));
  EXPECT_EQ(probed, 1);
  Post(rid, WM_USER + 4);
  // Posted last, so the loop takes WM_USER + 4 first and then ends; GetMessage returns 0 and the
  // quit itself is not recorded.
  Post(rid, WM_QUIT);
  go.Set();
  ASSERT_EQ(sender.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(sender.ExitCode(), 0u);
  // The handler doubles wParam, 21 * 2. Reading result is fine here because the sender that writes
  // it has been joined.
  EXPECT_EQ(result, 42);
  ASSERT_EQ(receiver.Join(), WAIT_OBJECT_0);
  // WM_APP was sent after the first three posts and still comes first.
  const std::vector<std::uint32_t> expected{WM_APP, WM_USER + 1, WM_USER + 2, WM_USER + 3,
                                            WM_USER + 4};
  EXPECT_EQ(order, expected);
}

TEST(SyncMessages, SendToSelfCallsTheHandler) {
  // No other thread takes part, so the send can only succeed by calling this handler directly: 41
  // + 1 = 42.
  FnHandler h([](const Msg& m) { return static_cast<LResult>(m.lParam + 1); });
  LResult result = 0;
  EXPECT_TRUE(SendThreadMessage(CurrentThreadId(), kA, 0, 41, &result));
  EXPECT_EQ(result, 42);
}

// A sends to B; B's handler sends back to A while A is still waiting for its own send.
TEST(SyncMessages, NestedSendsDoNotDeadlock) {
  // A failed nested send falls through to -1, and each send is bounded by kLong, so a deadlock
  // shows up as a failure and not as a hang.
  class Node : public MessageThread {
   public:
    DWORD peer = 0;
    LResult HandleMessage(const Msg& m) override {
      LResult r = 0;
      if (m.message == kA && SendThreadMessage(peer, kB, 0, 0, &r, kLong)) return r + 1;
      if (m.message == kB && SendThreadMessage(peer, kC, 0, 0, &r, kLong)) return r + 10;
      if (m.message == kC) return 5;
      return -1;
    }
  } a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.peer = b.Id();  // read only while handling messages sent after this point
  b.peer = a.Id();
  LResult result = 0;
  ASSERT_TRUE(SendThreadMessage(a.Id(), kA, 0, 0, &result, kLong));
  // a handles kA and sends kB to b, which sends kC back to a. a answers 5 while still waiting, b
  // returns 5 + 10 = 15, and a returns 15 + 1.
  EXPECT_EQ(result, 16);
  // Both loops call the derived HandleMessage, so they are stopped and joined before a and b are
  // destroyed.
  a.Quit();
  b.Quit();
  EXPECT_EQ(a.Join(kLong), WAIT_OBJECT_0);
  EXPECT_EQ(b.Join(kLong), WAIT_OBJECT_0);
}

TEST(SyncMessages, SendFailures) {
  // No queue at all.
  SetLastError(0);
  EXPECT_FALSE(SendThreadMessage(0, kA, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

  // A receiver that does not look at its queue: the send times out and is withdrawn.
  Event ready1(true), ready2(true), go1(true), go2(true);
  // Has to stay 0 throughout: neither the send that times out nor the one that is aborted may
  // reach the handler.
  std::atomic<int> handled{0};
  Runner receiver([&] {
    FnHandler h([&](const Msg&) {
      ++handled;
      return LResult{0};
    });
    MakeQueue();
    ready1.Set();
    WaitOne(&go1, kLong);
    MakeQueue();  // handles whatever was still sent
    ready2.Set();
    WaitOne(&go2, kLong);
    return 0u;  // ends with a send pending
  });
  ASSERT_EQ(WaitOne(&ready1, kLong), WAIT_OBJECT_0);
  // A marker value that shows a timed-out send leaves the caller's result untouched.
  LResult result = 123;
  SetLastError(0);
  EXPECT_FALSE(SendThreadMessage(receiver.thread.Id(), kA, 0, 0, &result, 20));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 123);
  go1.Set();
  // Once ready2 is set the receiver has peeked again, so a send that had not been withdrawn would
  // have been counted by now.
  ASSERT_EQ(WaitOne(&ready2, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(handled.load(), 0);

  // The receiver ends while a sender waits (the probe shows the send is queued).
  Event senderReady(true);
  Runner sender([&] {
    FnHandler probe([](const Msg&) { return LResult{1}; });
    MakeQueue();
    senderReady.Set();
    // The error is read on the sending thread, straight after the failed call, and travels back as
    // the exit code.
    return SendThreadMessage(receiver.thread.Id(), kB, 0, 0, nullptr, kLong) ? 0u : GetLastError();
  });
  ASSERT_EQ(WaitOne(&senderReady, kLong), WAIT_OBJECT_0);
  ASSERT_TRUE(SendThreadMessage(sender.thread.Id(), kC, 0, 0, nullptr, kLong));
  // The receiver wakes and returns without another look at its queue, so kB is still unhandled
  // when the thread ends and its sender is released.
  go2.Set();
  ASSERT_EQ(sender.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(sender.ExitCode(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(handled.load(), 0);
}

TEST(SyncMessages, MsgWaitManyForObjectsOrMessages) {
  Event ready(true), ev(true);
  std::atomic<int> sentHandled{0};
  Runner r([&] {
    FnHandler h([&](const Msg&) {
      ++sentHandled;
      return LResult{0};
    });
    MakeQueue();
    ready.Set();
    Waitable* objs[] = {&ev};
    // A sent message is handled during the wait, which goes on.
    const DWORD first = MsgWaitMany(objs, 1, kLong);
    const DWORD second = MsgWaitMany(objs, 1, kLong);  // ev is manual: still set
    // With ev still set the third wait would return for the object and not for the message.
    ev.Reset();
    ready.Set();
    const DWORD third = MsgWaitMany(objs, 1, kLong);  // a posted message
    Msg m;
    const bool queued = PeekMessage(&m, 0, 0, PM_NOREMOVE) && m.message == kA;
    // The peek above left kA in the queue, so even a zero timeout reports a message.
    const DWORD fourth = MsgWaitMany(objs, 1, 0);
    PeekMessage(&m, 0, 0, PM_REMOVE);
    // With no objects a queued message would be reported as WAIT_OBJECT_0 + 0, so kA had to be
    // removed first for this to time out.
    const DWORD fifth = MsgWaitMany(nullptr, 0, 15);
    // One bit for each of the six checks: 1 + 2 + 4 + 8 + 16 + 32 = 63, and a missing bit names
    // the check that failed.
    return (first == WAIT_OBJECT_0 ? 1u : 0u) | (second == WAIT_OBJECT_0 ? 2u : 0u) |
           (third == WAIT_OBJECT_0 + 1 ? 4u : 0u) | (queued ? 8u : 0u) |
           (fourth == WAIT_OBJECT_0 + 1 ? 16u : 0u) | (fifth == WAIT_TIMEOUT ? 32u : 0u);
  });
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  // Must come before ev.Set: the thread sets ready again only after ev has let it go on, so this
  // reset cannot wipe out the second signal.
  ready.Reset();
  EXPECT_TRUE(SendThreadMessage(r.thread.Id(), kB, 0, 0, nullptr, kLong));
  EXPECT_EQ(sentHandled.load(), 1);
  ev.Set();
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  Post(r.thread.Id(), kA);
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), 63u);
}

TEST(SyncMessages, MsgWaitManyBadInput) {
  Event e(true);
  // One more than the 63 objects allowed. The same event may appear repeatedly, as the last check
  // shows by waiting on 63 entries and getting the first index.
  std::vector<Waitable*> many(64, &e);
  Waitable* withNull[] = {&e, nullptr};
  struct Case {
    Waitable* const* objs;
    DWORD count;
    DWORD error;
  } cases[] = {
      {many.data(), 64, ERROR_INVALID_PARAMETER},
      {nullptr, 1, ERROR_INVALID_PARAMETER},
      {withNull, 2, ERROR_INVALID_HANDLE},
  };
  // e is not set yet, so a call that missed the bad input would time out rather than report
  // WAIT_FAILED.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MsgWaitMany(c.objs, c.count, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), c.error);
  }
  e.Set();
  EXPECT_EQ(MsgWaitMany(many.data(), 63, 0), WAIT_OBJECT_0);
}

TEST(SyncMessages, WaitMessageReturnsWhenAMessageIsQueued) {
  Event ready(true);
  Runner r([&] {
    MakeQueue();
    ready.Set();
    if (!WaitMessage()) return 1u;
    Msg m;
    // WaitMessage only reports that something is queued; the message must still be there for this
    // peek to remove.
    return PeekMessage(&m, 0, 0, PM_REMOVE) && m.message == kC ? 0u : 2u;
  });
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(r.Join(10), WAIT_TIMEOUT);
  Post(r.thread.Id(), kC);
  ASSERT_EQ(r.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(r.ExitCode(), 0u);
}

namespace {

// Records what the loop does for the test thread to check. The events reset themselves, so each
// successful wait uses up one signal and a later wait needs a new one.
class Looper : public MessageThread {
 public:
  std::mutex m;
  std::vector<long> idleCounts;
  std::vector<std::uint32_t> messages;
  Event idleDone{false};
  Event handled{false};

 protected:
  bool OnIdle(long count) override {
    std::lock_guard<std::mutex> g(m);
    idleCounts.push_back(count);
    if (count == 2) idleDone.Set();
    return count < 2;  // three calls per idle phase
  }
  LResult HandleMessage(const Msg& msg) override {
    {
      std::lock_guard<std::mutex> g(m);
      messages.push_back(msg.message);
    }
    handled.Set();
    return static_cast<LResult>(msg.wParam + 1);
  }
  // The offset shows that the exit code comes from here and not straight from Run: 3 becomes 103.
  DWORD ExitInstance(int runResult) override { return static_cast<DWORD>(runResult) + 100; }
};

}  // namespace

TEST(SyncMessageThread, LoopIdleAndQuit) {
  Looper t;
  ASSERT_TRUE(t.Start(kPriorityBelowNormal, "looper"));
  EXPECT_EQ(t.GetThread().GetName(), "looper");
  EXPECT_EQ(t.GetThread().GetPriority(), kPriorityBelowNormal);
  SetLastError(0);
  EXPECT_FALSE(t.Start());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);

  ASSERT_EQ(WaitOne(&t.idleDone, kLong), WAIT_OBJECT_0);
  Post(t.Id(), kA);  // reaches the thread: its queue exists since Start
  ASSERT_EQ(WaitOne(&t.handled, kLong), WAIT_OBJECT_0);
  ASSERT_EQ(WaitOne(&t.idleDone, kLong), WAIT_OBJECT_0);  // idle again, counting from 0
  LResult result = 0;
  ASSERT_TRUE(SendThreadMessage(t.Id(), kB, 4, 0, &result, kLong));
  EXPECT_EQ(result, 5);
  ASSERT_TRUE(t.Quit(3));
  ASSERT_EQ(t.Join(kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(t.GetThread().GetExitCode(&code));
  EXPECT_EQ(code, 103u);
  // The two waits on idleDone guarantee two full phases, so six entries exist. Later idle calls
  // may have added more, and those are not compared. After Join the vectors can be read without
  // the mutex.
  const std::vector<long> idle(t.idleCounts.begin(), t.idleCounts.begin() + 6);
  EXPECT_EQ(idle, (std::vector<long>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(t.messages, (std::vector<std::uint32_t>{kA, kB}));
}

TEST(SyncMessageThread, BadPriorityStartsNothing) {
  Looper t;
  SetLastError(0);
  EXPECT_FALSE(t.Start(9));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The rejected priority must leave the object as it was before; otherwise this call would fail
  // like the second Start in LoopIdleAndQuit.
  EXPECT_TRUE(t.Start());  // a new start works
  EXPECT_TRUE(t.Quit(0));
  EXPECT_EQ(t.Join(kLong), WAIT_OBJECT_0);
}
