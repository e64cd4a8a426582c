// The queue features the window layer builds on: window filters, input, paint and timer
// sources, notify sends, replies and the loop run on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/sync/message.h"
#include "platform/sync/tests/helpers.h"
#include "platform/sync/waitable.h"

using namespace plat;
using synctest::kLong;
using synctest::Runner;

namespace {

constexpr std::uint32_t kPaint = 0x000F, kTimer = 0x0113, kMove = 0x0200, kKey = 0x0100;
constexpr std::uint32_t kA = WM_USER + 1;

void* W(std::intptr_t v) {
  return reinterpret_cast<void*>(v);
}

// Windows 1 and 2 with child 3 of window 2.
bool Matcher(void* filter, void* window) {
  // This answers only for the parent and child pair. Filter 1 finding a message for window 1 in
  // the tests below therefore rests on the queue comparing the two pointers itself.
  return filter == W(2) && window == W(3);
}

// Installs the window hooks for one test. The destructor clears them to an empty WindowSupport
// instead of putting back earlier ones, so an inner Support would leave an outer one without
// hooks.
struct Support {
  explicit Support(LResult (*dispatch)(const Msg&) = nullptr) {
    SetWindowSupport(WindowSupport{dispatch, dispatch, &Matcher});
  }
  ~Support() { SetWindowSupport(WindowSupport{}); }
};

// One pending paint for a window and one timer that is due once `due` is set.
class Source : public MessageSource {
 public:
  // Registers itself and remembers the source it displaced. Sources must be destroyed in reverse
  // order of creation, or the restore would bring back a dead pointer.
  Source() { previous_ = SetMessageSource(this); }
  ~Source() { SetMessageSource(previous_); }
  bool PeekPaint(void* window, std::uint32_t lo, std::uint32_t hi, Msg* msg) override {
    // The paint is reported again on every call until the test clears paintWindow; peeking does
    // not use it up, whatever the caller asked for.
    if (!paintWindow || !In(kPaint, lo, hi) || (window && window != paintWindow)) return false;
    *msg = Msg{};
    msg->window = paintWindow;
    msg->message = kPaint;
    return true;
  }
  bool PeekTimer(void* window, std::uint32_t lo, std::uint32_t hi, bool remove, Msg* msg) override {
    if (!due || !In(kTimer, lo, hi) || (window && window != W(1))) return false;
    *msg = Msg{};
    msg->window = W(1);
    msg->message = kTimer;
    msg->wParam = 7;
    // Only a removing peek uses up the timer, so PM_NOREMOVE can see it repeatedly.
    if (remove) due = false;
    return true;
  }
  DWORD NextTimerDue(void* window, std::uint32_t lo, std::uint32_t hi) override {
    if (!In(kTimer, lo, hi) || (window && window != W(1))) return INFINITE;
    // The answer is either due now or no due time at all. A loop blocked on INFINITE thus learns
    // of a later change to `due` only when something wakes it.
    return due ? 0 : INFINITE;
  }

  void* paintWindow = nullptr;
  // Atomic because the wake test sets it from the main thread while the loop thread reads it.
  // paintWindow is used on one thread only.
  std::atomic<bool> due{false};

 private:
  static bool In(std::uint32_t m, std::uint32_t lo, std::uint32_t hi) {
    // 0 and 0 means no filter. Otherwise both bounds are included, so kTimer to kTimer lets
    // exactly the timer through.
    return (lo == 0 && hi == 0) || (m >= lo && m <= hi);
  }
  MessageSource* previous_;
};

Msg Make(void* window, std::uint32_t message, WParam w = 0) {
  Msg m;
  m.window = window;
  m.message = message;
  m.wParam = w;
  return m;
}

}  // namespace

// The messages are set up almost in reverse, with the quit first and the input before the posts,
// so arrival order alone cannot produce the expected result.
TEST(SyncWindowQueue, DeliveryOrderPostedInputPaintTimerQuit) {
  Support support;
  Source src;
  const DWORD self = CurrentThreadId();
  PostQuitMessage(3);
  src.paintWindow = W(2);
  src.due = true;
  ASSERT_TRUE(PostInputMessage(self, Make(W(1), kKey)));
  ASSERT_TRUE(PostThreadMessage(self, Make(W(1), kA, 1)));
  ASSERT_TRUE(PostThreadMessage(self, Make(nullptr, kA, 2)));

  std::vector<std::string> seen;
  Msg m;
  // One pass for each expected message. A quit that came too early would be recorded before the
  // break and make `seen` differ from `want`.
  for (int i = 0; i < 5; ++i) {
    const int r = GetMessage(&m, nullptr, 0, 0);
    seen.push_back(std::to_string(m.message) + ":" + std::to_string(m.wParam));
    if (m.message == kPaint) src.paintWindow = nullptr;  // painting validates
    if (r == 0) break;
  }
  const std::vector<std::string> want = {std::to_string(kA) + ":1", std::to_string(kA) + ":2",
                                         std::to_string(kKey) + ":0", std::to_string(kPaint) + ":0",
                                         std::to_string(kTimer) + ":7"};
  EXPECT_EQ(seen, want);
  // The quit comes out only now that the other sources are empty. GetMessage returns 0 and wParam
  // carries the 3 given to PostQuitMessage.
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
}

TEST(SyncWindowQueue, WindowFilters) {
  Support support;
  const DWORD self = CurrentThreadId();
  PostThreadMessage(self, Make(W(1), kA, 1));
  PostThreadMessage(self, Make(nullptr, kA, 2));
  PostThreadMessage(self, Make(W(3), kA, 3));
  struct Case {
    void* filter;
    WParam first;
  };
  // Filter 2 takes its child 3; kThreadMessages only the message without a window.
  const Case cases[] = {{W(2), 3}, {kThreadMessages, 2}, {W(1), 1}, {nullptr, 1}};
  Msg m;
  // PM_NOREMOVE leaves the queue at 1, 2, 3, so each case searches the same contents.
  for (const Case& c : cases) {
    ASSERT_TRUE(PeekMessage(&m, c.filter, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, c.first);
  }
  // Message 2 has no window, and it must not match a filter for a real window either.
  EXPECT_FALSE(PeekMessage(&m, W(9), 0, 0, PM_NOREMOVE));
  // Removing with a filter leaves the others in order.
  ASSERT_TRUE(PeekMessage(&m, W(2), 0, 0, PM_REMOVE));
  // Message 3 went out through the filter for window 2, so 1 and 2 remain in posting order.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(SyncWindowQueue, PaintStaysTimerIsTakenOnce) {
  Source src;
  src.paintWindow = W(1);
  src.due = true;
  Msg m;
  // A range without WM_PAINT reaches the timer.
  ASSERT_TRUE(PeekMessage(&m, nullptr, kTimer, kTimer, PM_REMOVE));
  EXPECT_EQ(m.message, kTimer);
  // The removing peek above cleared `due`, and the pending paint lies outside this range, so
  // nothing is left to find.
  EXPECT_FALSE(PeekMessage(&m, nullptr, kTimer, kTimer, PM_REMOVE));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, kPaint);
  }
  // The paint is still pending here, but it belongs to window 1 and so is no thread message.
  EXPECT_FALSE(PeekMessage(&m, kThreadMessages, 0, 0, PM_REMOVE));
}

TEST(SyncWindowQueue, MouseMovesCoalesceOtherInputKeepsOrder) {
  const DWORD self = CurrentThreadId();
  Msg m;
  // Uses the queue once before posting, without taking anything out.
  PeekMessage(&m, 0, 0, PM_NOREMOVE);
  PostInputMessage(self, Make(W(1), kMove, 1));
  PostInputMessage(self, Make(W(1), kMove, 2));
  PostInputMessage(self, Make(W(1), kKey, 3));
  PostInputMessage(self, Make(W(1), kMove, 4));
  PostInputMessage(self, Make(W(2), kMove, 5));
  std::vector<WParam> got;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) got.push_back(m.wParam);
  // Move 2 replaces move 1 because they are neighbours for the same window. Move 4 stays apart
  // from 2 because key 3 lies between them, and move 5 stays because it is for another window.
  EXPECT_EQ(got, (std::vector<WParam>{2, 3, 4, 5}));
}

TEST(SyncWindowQueue, WakeThreadEndsAWaitForTheSource) {
  Source* src = nullptr;
  Event ready(true), woke(true);
  DWORD tid = 0;
  Runner r([&] {
    Source s;
    // Points into this thread's stack. The main thread may use it after `ready` and until it wakes
    // the loop; after that the Source may be destroyed at any moment.
    src = &s;
    tid = CurrentThreadId();
    Msg m;
    PeekMessage(&m, 0, 0, PM_NOREMOVE);
    ready.Set();
    const int got = GetMessage(&m, nullptr, 0, 0);  // blocks until the timer is due
    if (got == 1 && m.message == kTimer) woke.Set();
    return 0u;
  });
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  // The short timeout shows that GetMessage is really blocked: the source reports INFINITE and
  // nothing has been posted.
  EXPECT_EQ(WaitOne(&woke, 30), WAIT_TIMEOUT);
  // The flag has to be set before the wake. The other way round, the loop could look, find no
  // timer and block again.
  src->due = true;
  ASSERT_TRUE(WakeThread(tid));
  EXPECT_EQ(WaitOne(&woke, kLong), WAIT_OBJECT_0);
  r.Join();
  // After the join the id no longer names a thread that can be woken.
  EXPECT_FALSE(WakeThread(tid));
}

namespace {
std::atomic<int> g_dispatched{0};
std::atomic<bool> g_inSend{false};
LResult Dispatch(const Msg& m) {
  g_dispatched += 1;
  // Keeps only the answer of the latest call, so a test must read it before sending again.
  g_inSend = InSendMessage();
  if (m.message == kA + 1) {
    ReplyMessage(41);  // the sender goes on; the handler's own result is dropped
    return 99;
  }
  // The result encodes the window, so window 4 gives 40 and the sender can tell whose answer it
  // got.
  return reinterpret_cast<std::intptr_t>(m.window) * 10;
}
}  // namespace

TEST(SyncWindowQueue, WindowSendsNotifyAndReply) {
  Support support(&Dispatch);
  g_dispatched = 0;
  Event ready(true);
  DWORD tid = 0;
  Runner r([&] {
    tid = CurrentThreadId();
    Msg m;
    PeekMessage(&m, 0, 0, PM_NOREMOVE);
    ready.Set();
    // The body is empty because sends reach Dispatch from inside GetMessage. Only the quit posted
    // at the end makes it return 0.
    while (GetMessage(&m) > 0) {
    }
    return 0u;
  });
  ASSERT_EQ(WaitOne(&ready, kLong), WAIT_OBJECT_0);
  LResult result = 0;
  ASSERT_TRUE(SendThreadMessage(tid, Make(W(4), kA), &result));
  EXPECT_EQ(result, 40);
  EXPECT_TRUE(g_inSend);
  ASSERT_TRUE(SendThreadMessage(tid, Make(W(4), kA + 1), &result));
  EXPECT_EQ(result, 41);
  ASSERT_TRUE(SendNotifyThreadMessage(tid, Make(W(5), kA)));
  ASSERT_TRUE(SendThreadMessage(tid, Make(W(6), kA), &result));  // after the notify
  EXPECT_EQ(result, 60);
  // Two sends, the notify and the send behind it make four. The notify does not wait, but the
  // later send returns only once the notify has been handled.
  EXPECT_EQ(g_dispatched.load(), 4);
  // A direct call on the own thread is not a send from another thread.
  ASSERT_TRUE(SendThreadMessage(CurrentThreadId(), Make(W(2), kA), &result));
  EXPECT_EQ(result, 20);
  EXPECT_FALSE(g_inSend);
  // No send is being handled at this point, so there is nobody to reply to.
  EXPECT_FALSE(ReplyMessage(1));
  PostThreadMessage(tid, WM_QUIT, 0, 0);
  r.Join();
  EXPECT_FALSE(SendNotifyThreadMessage(tid, Make(W(5), kA)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

namespace {
// Records which hooks the loop calls. The idle hook ends the loop, so a run needs no help from
// outside.
class Looper : public MessageThread {
 public:
  using MessageThread::IsIdleMessage;
  std::vector<std::uint32_t> dispatched;
  int preTranslated = 0;
  long idleCalls = 0;

 protected:
  bool InitInstance() override {
    // Posted before the loop starts, so all three are waiting when it first looks and idle comes
    // after them.
    PostThreadMessage(Id(), kA, 0, 0);
    PostThreadMessage(Id(), kA + 1, 0, 0);
    PostThreadMessage(Id(), kA + 2, 0, 0);
    return true;
  }
  bool PreTranslateMessage(Msg& msg) override {
    // Returning true consumes the message, so kA + 1 is counted here and does not reach
    // HandleMessage.
    if (msg.message != kA + 1) return false;
    ++preTranslated;
    return true;
  }
  LResult HandleMessage(const Msg& msg) override {
    dispatched.push_back(msg.message);
    return 0;
  }
  bool OnIdle(long) override {
    ++idleCalls;
    PostQuitMessage(5);
    return false;
  }
  // Adding 1 shows that the quit code arrives here and that this result becomes the exit code: 5
  // turns into 6.
  DWORD ExitInstance(int run) override { return static_cast<DWORD>(run + 1); }
};
}  // namespace

TEST(SyncWindowQueue, ExecuteRunsTheLoopOnTheCallingThread) {
  Runner r([] {
    Looper loop;
    const DWORD code = loop.Execute();
    const bool ok = loop.Id() == CurrentThreadId() && loop.preTranslated == 1 &&
                    loop.dispatched == std::vector<std::uint32_t>{kA, kA + 2} &&
                    loop.idleCalls == 1;
    // A failed check yields 0, which cannot be mistaken for the expected 6.
    return ok ? code : 0u;
  });
  r.Join();
  EXPECT_EQ(r.ExitCode(), 6u);
}

TEST(SyncWindowQueue, IdleMessages) {
  // The loop is never run here. IsIdleMessage remembers the last mouse position between calls, so
  // the order of the checks matters.
  Looper loop;
  Msg m = Make(nullptr, kMove);
  m.ptX = 4;
  EXPECT_TRUE(loop.IsIdleMessage(m));
  EXPECT_FALSE(loop.IsIdleMessage(m));  // the same position again
  m.ptX = 5;
  EXPECT_TRUE(loop.IsIdleMessage(m));
  EXPECT_FALSE(loop.IsIdleMessage(Make(nullptr, kPaint)));
  EXPECT_FALSE(loop.IsIdleMessage(Make(nullptr, 0x0118)));
  EXPECT_TRUE(loop.IsIdleMessage(Make(nullptr, kA)));
}
