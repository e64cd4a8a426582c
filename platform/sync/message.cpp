/*
 * Gives each thread a message queue built on the waitable Core, and runs a message loop for
 * MessageThread on top of it. Other threads find a queue by thread id in a global registry, append
 * to its lists under the queue's lock and wake its waiters. The owning thread handles sent
 * messages first, then takes posted and input messages, then asks its MessageSource for paints and
 * timers, and looks at the quit request last. A blocking send waits on its own SendRec and on the
 * sender's queue together, so two threads sending to each other both make progress. A queue exists
 * only after its thread first uses it, and until then posts from other threads fail.
 */
#include "platform/sync/message.h"

#include <chrono>
#include <deque>
#include <unordered_map>

#include "platform/sync/internal.h"

namespace plat {
namespace detail {

namespace {

// Bits for WaitCtx::queueMode, combined with |. A thread blocked in a send waits with kSent alone,
// so posted messages do not end that wait.
enum : unsigned { kSent = 1, kPosted = 2 };

constexpr std::uint32_t kWmMouseMove = 0x0200;

// The range is inclusive and 0,0 means no filter. With lo 0x0100 and hi 0x0108, message 0x0104
// passes and 0x0200 does not; lo 5 with hi 0 matches nothing.
bool Matches(std::uint32_t message, std::uint32_t lo, std::uint32_t hi) {
  return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

// Milliseconds of a monotonic clock cut to 32 bits, so the value wraps after about 49.7 days.
// Compare two times by unsigned subtraction, not with <.
std::uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Window hooks, null until SetWindowSupport runs. They are process-wide and may be read by one
// thread while another stores them, hence the atomics.
std::atomic<LResult (*)(const Msg&)> g_dispatch{nullptr};
std::atomic<LResult (*)(const Msg&)> g_sent{nullptr};
std::atomic<bool (*)(void*, void*)> g_matches{nullptr};

// A null filter accepts everything, and kThreadMessages accepts only messages without a window.
// Otherwise an equal pointer matches directly, and the hook decides about other windows; without a
// hook those do not match.
bool WindowMatches(void* filter, void* window) {
  if (!filter) return true;
  if (filter == kThreadMessages) return window == nullptr;
  if (window == filter) return true;
  if (!window) return false;
  auto* matches = g_matches.load(std::memory_order_acquire);
  return matches && matches(filter, window);
}

bool MsgMatches(const Msg& msg, void* window, std::uint32_t lo, std::uint32_t hi) {
  return Matches(msg.message, lo, hi) && WindowMatches(window, msg.window);
}

// One message sent to another thread; signalled when handled or abandoned.
struct SendRec final : Core {
  Msg msg;
  // Meaningful only when handled is true. The receiver writes here and not through the sender's
  // pointer, so a handler that finishes after the sender timed out touches no memory of that
  // caller.
  LResult result = 0;
  // Set once, under m except before the record is shared. Done without handled means the send was
  // aborted.
  bool done = false;
  bool handled = false;
  bool notify = false;  // nobody waits for the result

  bool Ready(const WaitCtx&) const override { return done; }
  // The first call wins and later ones do nothing. This lets ReplyMessage answer early while
  // ProcessSent still completes the record after the handler returns.
  void Complete(LResult r, bool ok) {
    std::lock_guard<std::mutex> g(m);
    if (done) return;
    result = r;
    handled = ok;
    done = true;
    WakeAll();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> g(m);
    return done;
  }
};

}  // namespace

// Ready for a wait in mode kSent when a sent message waits, in mode kPosted when a posted or
// input message in the wait's filter (or the quit request) is queued, or the thread was woken
// to look at its message source.
struct QueueCore final : Core {
  DWORD owner = 0;
  std::deque<Msg> posted;
  std::deque<Msg> input;
  std::deque<SendRec*> sent;  // one reference each
  // A flag, not a queued message: several PostQuitMessage calls before it is taken yield one
  // WM_QUIT with the last exit code.
  bool quit = false;
  int quitCode = 0;
  // Once set under m, nothing more may be appended. A thread that got the queue from Lookup before
  // it was unregistered learns here that it came too late.
  bool closed = false;
  // Makes the queue ready without a message and whatever the filter, until the owner clears it and
  // looks at its source again.
  bool poked = false;

  bool Ready(const WaitCtx& c) const override {
    if ((c.queueMode & kSent) && !sent.empty()) return true;
    if (c.queueMode & kPosted) {
      if (poked) return true;
      if (quit && Matches(WM_QUIT, c.filterMin, c.filterMax)) return true;
      for (const Msg& msg : posted)
        if (MsgMatches(msg, c.filterWindow, c.filterMin, c.filterMax)) return true;
      for (const Msg& msg : input)
        if (MsgMatches(msg, c.filterWindow, c.filterMin, c.filterMax)) return true;
    }
    return false;
  }
};

namespace {

struct Registry {
  std::mutex m;
  std::unordered_map<DWORD, QueueCore*> queues;  // one reference each
};

Registry& Reg() {
  static Registry* r = new Registry;  // kept to the very end of the process
  return *r;
}

// The calling thread's queue, created on first use; null once the thread has ended.
QueueCore* OwnQueue(ThreadRec* self) {
  // The finalized check keeps a thread that has ended from registering a fresh queue that nobody
  // would close.
  if (!self->queue && !self->finalized) {
    auto* q = new QueueCore;
    q->owner = self->tid;
    q->refs.store(2);  // the thread and the registry
    Registry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.m);
    reg.queues[self->tid] = q;
    self->queue = q;
  }
  return self->queue;
}

// Returns the queue with a reference the caller must release, or null. The reference is added
// while the registry is locked; otherwise CloseQueue could drop the last one between the find and
// the AddRef.
QueueCore* Lookup(DWORD tid) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> g(reg.m);
  auto it = reg.queues.find(tid);
  if (it == reg.queues.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// Messages with a window go to the window hook, one for sent and another for dispatched messages.
// With no window or no hook set, the thread's handler gets them, and without a handler the result
// is 0.
LResult Handle(ThreadRec* self, const Msg& msg, bool sent = false) {
  if (msg.window) {
    if (auto* fn = (sent ? g_sent : g_dispatch).load(std::memory_order_acquire)) return fn(msg);
  }
  return self->handler ? self->handler->HandleMessage(msg) : 0;
}

// Handles every message sent to the calling thread, in arrival order.
void ProcessSent(ThreadRec* self, QueueCore* q) {
  // The list is read afresh on each pass because a handler may itself send, wait and so re-enter
  // this function, which takes further entries from the same list.
  for (;;) {
    SendRec* rec;
    {
      // The lock covers only the removal. The handler runs without it, so other threads can keep
      // posting and the handler can use this queue. Once popped, the record can no longer be
      // withdrawn by a sender that times out.
      std::lock_guard<std::mutex> g(q->m);
      if (q->sent.empty()) return;
      rec = q->sent.front();
      q->sent.pop_front();
    }
    struct Finish {  // completes the send also when the handler throws
      ThreadRec* self;
      SendRec* rec;
      LResult result = 0;
      // Stays false when the handler throws, so the sender gets ERROR_REQUEST_ABORTED instead of a
      // result.
      bool ok = false;
      ~Finish() {
        self->handling.pop_back();
        rec->Complete(result, ok);
        // Drops the reference the queue held, which passed to this function with the pop.
        rec->Release();
      }
    } finish{self, rec};
    self->handling.push_back(rec);
    finish.result = Handle(self, rec->msg, true);
    finish.ok = true;
  }
}

// Only switching on wakes the waiters; clearing gives them nothing to look for.
void SetPoke(QueueCore* q, bool on) {
  std::lock_guard<std::mutex> g(q->m);
  q->poked = on;
  if (on) q->WakeAll();
}

bool TakeFrom(std::deque<Msg>& list, Msg* msg, void* window, std::uint32_t lo, std::uint32_t hi,
              bool remove) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!MsgMatches(*it, window, lo, hi)) continue;
    *msg = *it;
    if (remove) list.erase(it);
    return true;
  }
  return false;
}

// Posted, input, paint, timer, quit: the first that has a message in the filter.
bool TakeNext(ThreadRec* self, QueueCore* q, Msg* msg, void* window, std::uint32_t lo,
              std::uint32_t hi, bool remove) {
  {
    // The lock ends with this block because the source is called next. A source that posted to
    // this thread while m was held would deadlock, as the mutex is not recursive.
    std::lock_guard<std::mutex> g(q->m);
    if (TakeFrom(q->posted, msg, window, lo, hi, remove)) return true;
    if (TakeFrom(q->input, msg, window, lo, hi, remove)) return true;
  }
  if (MessageSource* src = self->source) {
    // PeekPaint is not told whether to remove, unlike PeekTimer. Paints belong to windows, so a
    // filter for thread messages skips them.
    if (window != kThreadMessages && src->PeekPaint(window, lo, hi, msg)) return true;
    if (src->PeekTimer(window, lo, hi, remove, msg)) return true;
  }
  std::lock_guard<std::mutex> g(q->m);
  // Reached only when nothing else matched, so messages already queued are delivered before the
  // quit. The message range applies to WM_QUIT too, but the window filter does not.
  if (q->quit && Matches(WM_QUIT, lo, hi)) {
    *msg = Msg{};
    msg->message = WM_QUIT;
    // Going through the signed LParam keeps negative codes intact: -1 is sign-extended here and
    // Run casts it back to -1.
    msg->wParam = static_cast<WParam>(static_cast<LParam>(q->quitCode));
    msg->time = NowMs();
    if (remove) q->quit = false;
    return true;
  }
  return false;
}

// Ignores filters: it tells whether anything at all is queued, including the quit request.
bool HasPosted(QueueCore* q) {
  std::lock_guard<std::mutex> g(q->m);
  return !q->posted.empty() || !q->input.empty() || q->quit;
}

// Whether the thread's source has a paint or a due timer.
bool SourcePending(ThreadRec* self) {
  MessageSource* src = self->source;
  if (!src) return false;
  Msg m;
  return src->PeekPaint(nullptr, 0, 0, &m) || src->NextTimerDue(nullptr, 0, 0) == 0;
}

// The longest a wait may block before the source must be asked again. Without a source there are
// no timers, so the wait is unbounded.
DWORD SourceWait(ThreadRec* self, void* window = nullptr, std::uint32_t lo = 0,
                 std::uint32_t hi = 0) {
  if (!self->source) return INFINITE;
  return self->source->NextTimerDue(window, lo, hi);
}

WaitCtx MakeCtx(ThreadRec* self, unsigned mode, std::uint32_t lo = 0, std::uint32_t hi = 0,
                void* window = nullptr) {
  WaitCtx ctx;
  ctx.self = self;
  ctx.tid = self->tid;
  ctx.queueMode = mode;
  ctx.filterMin = lo;
  ctx.filterMax = hi;
  ctx.filterWindow = window;
  return ctx;
}

using Clock = std::chrono::steady_clock;

// Fixes the end time once, so loops that wait several times do not start the full timeout anew.
// The field infinite must stay declared before at, whose initializer reads it.
struct Deadline {
  bool infinite;
  Clock::time_point at;
  explicit Deadline(DWORD timeout)
      : infinite(timeout == INFINITE),
        at(infinite ? Clock::time_point::max()
                    : Clock::now() + std::chrono::milliseconds(timeout)) {}
  DWORD Remaining() const {
    if (infinite) return INFINITE;
    const auto left = at - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounds up: with 0.3 ms left the answer is 1, not 0, so a wait does not end early or spin
    // through the last fraction. The cap at INFINITE - 1 keeps a long finite wait from reading as
    // endless.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
};

// INFINITE is the largest DWORD, so a finite wait wins over it without a special case.
DWORD MinWait(DWORD a, DWORD b) {
  return a < b ? a : b;
}

}  // namespace

// Unregisters first so that new lookups fail, then marks the queue closed for threads that already
// hold a reference. Calling it again is harmless, since rec->queue is null by then.
void CloseQueue(ThreadRec* rec) {
  QueueCore* q = rec->queue;
  if (!q) return;
  rec->queue = nullptr;
  bool registered = false;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.m);
    auto it = reg.queues.find(rec->tid);
    // Erases the entry only if it is this queue, and records whether the registry's reference is
    // ours to drop.
    if (it != reg.queues.end() && it->second == q) {
      reg.queues.erase(it);
      registered = true;
    }
  }
  // The sends are moved out so that they are completed after q->m is released, and no record's
  // lock is taken inside the queue's lock.
  std::deque<SendRec*> pending;
  {
    std::lock_guard<std::mutex> g(q->m);
    q->closed = true;
    pending.swap(q->sent);
    q->posted.clear();
    q->input.clear();
    q->WakeAll();
  }
  for (SendRec* s : pending) {
    s->Complete(0, false);
    s->Release();
  }
  if (registered) q->Release();
  q->Release();
}

}  // namespace detail

using detail::Core;
using detail::Fail;
using detail::QueueCore;
using detail::ThreadRec;

void SetWindowSupport(const WindowSupport& support) {
  // The release stores pair with the acquire loads of the readers. The three hooks are set one by
  // one, so a thread running meanwhile may see a mix of old and new.
  detail::g_matches.store(support.matches, std::memory_order_release);
  detail::g_dispatch.store(support.dispatch, std::memory_order_release);
  detail::g_sent.store(support.sent, std::memory_order_release);
}

// Affects only the calling thread. The handler is not owned; the previous one is returned so that
// the caller can restore it.
MessageHandler* SetMessageHandler(MessageHandler* handler) {
  ThreadRec* self = detail::Self();
  MessageHandler* previous = self->handler;
  self->handler = handler;
  return previous;
}

MessageHandler* GetMessageHandler() {
  return detail::Self()->handler;
}

MessageSource* SetMessageSource(MessageSource* source) {
  ThreadRec* self = detail::Self();
  MessageSource* previous = self->source;
  self->source = source;
  return previous;
}

LResult DispatchMessage(const Msg& msg) {
  return detail::Handle(detail::Self(), msg);
}

bool PostThreadMessage(DWORD threadId, std::uint32_t message, WParam wParam, LParam lParam) {
  Msg msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return PostThreadMessage(threadId, msg);
}

namespace {

enum class Lane { kPosted, kInput };

// Shared by posted and input messages. The closed check and the append happen under one lock, so a
// message cannot slip in after CloseQueue has cleared the lists.
bool Queue(DWORD threadId, const Msg& msg, Lane lane) {
  ThreadRec* self = detail::Self();
  if (threadId == self->tid) detail::OwnQueue(self);  // posting to itself is a first use too
  QueueCore* q = detail::Lookup(threadId);
  if (!q) return Fail(ERROR_INVALID_THREAD_ID);
  bool ok;
  {
    std::lock_guard<std::mutex> g(q->m);
    ok = !q->closed;
    if (ok) {
      std::deque<Msg>& list = lane == Lane::kPosted ? q->posted : q->input;
      // Merges mouse moves: a new move replaces the last entry if that is a move for the same
      // window. Two moves in a row leave one, but a move, a click and a move stay three, so order
      // around the click is kept.
      if (lane == Lane::kInput && msg.message == detail::kWmMouseMove && !list.empty() &&
          list.back().message == detail::kWmMouseMove && list.back().window == msg.window)
        list.pop_back();
      list.push_back(msg);
      // Overwrites the caller's time with the moment of queuing.
      list.back().time = detail::NowMs();
      q->WakeAll();
    }
  }
  q->Release();
  return ok || Fail(ERROR_INVALID_THREAD_ID);
}

}  // namespace

bool PostThreadMessage(DWORD threadId, const Msg& msg) {
  return Queue(threadId, msg, Lane::kPosted);
}

bool PostInputMessage(DWORD threadId, const Msg& msg) {
  return Queue(threadId, msg, Lane::kInput);
}

// Queues no message; it only makes the thread look at its source again. A thread without a queue
// yet gives ERROR_INVALID_THREAD_ID.
bool WakeThread(DWORD threadId) {
  QueueCore* q = detail::Lookup(threadId);
  if (!q) return Fail(ERROR_INVALID_THREAD_ID);
  detail::SetPoke(q, true);
  q->Release();
  return true;
}

void PostQuitMessage(int exitCode) {
  QueueCore* q = detail::OwnQueue(detail::Self());
  if (!q) return;
  std::lock_guard<std::mutex> g(q->m);
  q->quit = true;
  q->quitCode = exitCode;
  q->WakeAll();
}

bool SendThreadMessage(DWORD threadId, std::uint32_t message, WParam wParam, LParam lParam,
                       LResult* result, DWORD timeout) {
  Msg msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return SendThreadMessage(threadId, msg, result, timeout);
}

bool SendThreadMessage(DWORD threadId, const Msg& message, LResult* result, DWORD timeout) {
  ThreadRec* self = detail::Self();
  Msg msg = message;
  msg.time = detail::NowMs();
  // A send to the own thread runs the handler directly. Queuing it would mean waiting for oneself.
  // It does not enter the handling list, so InSendMessage does not count it, and the timeout plays
  // no part.
  if (threadId == self->tid) {
    const LResult r = detail::Handle(self, msg, true);
    if (result) *result = r;
    return true;
  }
  QueueCore* target = detail::Lookup(threadId);
  if (!target) return Fail(ERROR_INVALID_THREAD_ID);
  QueueCore* own = detail::OwnQueue(self);

  auto* rec = new detail::SendRec;
  rec->msg = msg;
  {
    std::lock_guard<std::mutex> g(target->m);
    if (target->closed) {
      // No lock on rec is needed, as no other thread knows it yet. The wait below then returns at
      // once and reports ERROR_REQUEST_ABORTED.
      rec->done = true;
    } else {
      rec->AddRef();  // the queue's
      target->sent.push_back(rec);
      target->WakeAll();
    }
  }

  // Waiting on the own queue as well lets this thread serve incoming sends while it is blocked.
  // The queue can be missing once the thread has ended, and then only the record is waited for.
  Core* cores[2] = {rec, own};
  const DWORD n = own ? 2 : 1;
  detail::WaitCtx ctx = detail::MakeCtx(self, detail::kSent);
  const detail::Deadline deadline(timeout);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const DWORD r = detail::WaitCores(cores, n, false, deadline.Remaining(), ctx);
    if (r == WAIT_OBJECT_0) {
      std::lock_guard<std::mutex> g(rec->m);
      if (!rec->handled)
        error = ERROR_REQUEST_ABORTED;
      else if (result)
        *result = rec->result;
      break;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      // The handlers run here use up the timeout, because the deadline is not moved. If it has
      // passed, the next wait still checks the record once.
      detail::ProcessSent(self, own);
      continue;
    }
    // Timed out: withdraw the message when it has not been taken yet.
    error = ERROR_TIMEOUT;
    bool withdrawn = false;
    {
      // Finding the record in the list proves that the receiver has not taken it. If it is gone,
      // the receiver holds that reference and releases it after handling, so only the sender's own
      // reference is dropped below.
      std::lock_guard<std::mutex> g(target->m);
      for (auto it = target->sent.begin(); it != target->sent.end(); ++it) {
        if (*it == rec) {
          target->sent.erase(it);
          withdrawn = true;
          break;
        }
      }
    }
    if (withdrawn) rec->Release();
    break;
  }
  rec->Release();
  target->Release();
  return error == ERROR_SUCCESS || Fail(error);
}

bool SendNotifyThreadMessage(DWORD threadId, const Msg& message) {
  ThreadRec* self = detail::Self();
  Msg msg = message;
  msg.time = detail::NowMs();
  if (threadId == self->tid) {
    detail::Handle(self, msg, true);
    return true;
  }
  QueueCore* target = detail::Lookup(threadId);
  if (!target) return Fail(ERROR_INVALID_THREAD_ID);
  auto* rec = new detail::SendRec;
  rec->msg = msg;
  // Makes ReplyMessage refuse, since no sender waits for an answer.
  rec->notify = true;
  bool ok;
  {
    std::lock_guard<std::mutex> g(target->m);
    ok = !target->closed;
    if (ok) {
      target->sent.push_back(rec);  // takes the creation reference
      target->WakeAll();
    }
  }
  // The record was not queued, so its single reference is still ours.
  if (!ok) rec->Release();
  target->Release();
  return ok || Fail(ERROR_INVALID_THREAD_ID);
}

bool InSendMessage() {
  return !detail::Self()->handling.empty();
}

// Frees the waiting sender while the handler is still running. It answers the innermost send and
// returns false when there is none, when it was a notification, or when it was already completed.
bool ReplyMessage(LResult result) {
  ThreadRec* self = detail::Self();
  if (self->handling.empty()) return false;
  auto* rec = static_cast<detail::SendRec*>(self->handling.back());
  if (rec->notify || rec->IsDone()) return false;
  rec->Complete(result, true);
  return true;
}

int GetMessage(Msg* msg, std::uint32_t filterMin, std::uint32_t filterMax) {
  return GetMessage(msg, nullptr, filterMin, filterMax);
}

int GetMessage(Msg* msg, void* window, std::uint32_t filterMin, std::uint32_t filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ThreadRec* self = detail::Self();
  QueueCore* q = detail::OwnQueue(self);
  if (!q) {
    SetLastError(ERROR_INVALID_STATE);
    return -1;
  }
  detail::WaitCtx ctx =
      detail::MakeCtx(self, detail::kSent | detail::kPosted, filterMin, filterMax, window);
  Core* c = q;
  for (;;) {
    // Sent messages are handled before each look at the queue and never returned to the caller.
    detail::ProcessSent(self, q);
    // Must come before TakeNext. A WakeThread that arrives after this line leaves poked set and
    // ends the wait below at once; clearing it after the look would lose that wake-up.
    detail::SetPoke(q, false);
    // Returns 0 for WM_QUIT whether it came from PostQuitMessage or was posted as an ordinary
    // message, as MessageThread::Quit does.
    if (detail::TakeNext(self, q, msg, window, filterMin, filterMax, true))
      return msg->message == WM_QUIT ? 0 : 1;
    // The result is ignored: a wake-up and a timer coming due both lead to another full look.
    detail::WaitCores(&c, 1, false, detail::SourceWait(self, window, filterMin, filterMax), ctx);
  }
}

bool PeekMessage(Msg* msg, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t flags) {
  return PeekMessage(msg, nullptr, filterMin, filterMax, flags);
}

bool PeekMessage(Msg* msg, void* window, std::uint32_t filterMin, std::uint32_t filterMax,
                 std::uint32_t flags) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER);
  ThreadRec* self = detail::Self();
  QueueCore* q = detail::OwnQueue(self);
  if (!q) return Fail(ERROR_INVALID_STATE);
  // Runs handlers for sent messages even with PM_NOREMOVE, so a mere peek can have side effects.
  detail::ProcessSent(self, q);
  return detail::TakeNext(self, q, msg, window, filterMin, filterMax, (flags & PM_REMOVE) != 0);
}

bool WaitMessage() {
  ThreadRec* self = detail::Self();
  QueueCore* q = detail::OwnQueue(self);
  if (!q) return Fail(ERROR_INVALID_STATE);
  detail::WaitCtx ctx = detail::MakeCtx(self, detail::kSent | detail::kPosted);
  Core* c = q;
  for (;;) {
    detail::ProcessSent(self, q);
    detail::SetPoke(q, false);
    // Messages already queued before the call count too; nothing is removed here.
    if (detail::HasPosted(q) || detail::SourcePending(self)) return true;
    detail::WaitCores(&c, 1, false, detail::SourceWait(self), ctx);
  }
}

DWORD MsgWaitMany(Waitable* const* objects, DWORD count, DWORD timeout) {
  Core* cores[kMaximumWaitObjects];
  if (count > 0) {
    // One slot less than the maximum is allowed, leaving room for the thread's queue at index
    // count.
    const DWORD err = detail::CollectCores(objects, count, kMaximumWaitObjects - 1, false, cores);
    if (err != ERROR_SUCCESS) return detail::FailWait(err);
  }
  ThreadRec* self = detail::Self();
  QueueCore* q = detail::OwnQueue(self);
  if (!q) return detail::FailWait(ERROR_INVALID_STATE);
  cores[count] = q;
  detail::WaitCtx ctx = detail::MakeCtx(self, detail::kSent | detail::kPosted);
  const detail::Deadline deadline(timeout);
  for (;;) {
    // Source paints and timers are invisible to Ready, so the poke makes the queue ready for them.
    // The wait is still made, so the caller's objects are checked as well.
    if (detail::SourcePending(self)) detail::SetPoke(q, true);
    const DWORD left = deadline.Remaining();
    const DWORD r = detail::WaitCores(cores, count + 1, false,
                                      detail::MinWait(left, detail::SourceWait(self)), ctx);
    if (r == WAIT_TIMEOUT) {
      // The wait may have been cut short for a timer: with 500 ms left and a timer due in 20, it
      // ends after 20 and the loop goes round to report the timer.
      if (deadline.Remaining() == 0) return WAIT_TIMEOUT;
      continue;  // a timer came due
    }
    if (r != WAIT_OBJECT_0 + count) return r;
    detail::ProcessSent(self, q);
    detail::SetPoke(q, false);
    // If only sent messages or a bare poke woke the thread, they are dealt with by now and the
    // wait goes on for the remaining time.
    if (detail::HasPosted(q) || detail::SourcePending(self)) return WAIT_OBJECT_0 + count;
    if (deadline.Remaining() == 0) return WAIT_TIMEOUT;
  }
}

// MessageThread

MessageThread::~MessageThread() {
  // Stops and joins only a thread that is still running. The id check avoids a thread joining
  // itself, which would never end.
  if (thread_.IsValid() && thread_.Wait(0) == WAIT_TIMEOUT && Id() != CurrentThreadId()) {
    Quit(0);
    thread_.Join(INFINITE);
  }
}

DWORD MessageThread::Id() const {
  const DWORD id = thread_.Id();
  // With no started thread the id falls back to the one Execute recorded, so Quit also works for a
  // loop run on a borrowed thread.
  return id ? id : running_.load();
}

bool MessageThread::Start(int priority, const std::string& name) {
  if (thread_.IsValid() && thread_.Wait(0) == WAIT_TIMEOUT) return Fail(ERROR_INVALID_STATE);
  // Clears a signal left by an earlier run, which would otherwise end the wait below too soon.
  ready_.Reset();
  abort_ = false;
  if (!thread_.Create(&MessageThread::Entry, this, true)) return false;
  if (!name.empty()) thread_.SetName(name);
  if (!thread_.SetPriority(priority)) {
    // Saved first, because Resume and Join may change the last error. The abort flag makes Entry
    // return before Main, so the thread ends without running any of the instance hooks.
    const DWORD error = GetLastError();
    abort_ = true;
    thread_.Resume();
    thread_.Join(INFINITE);
    return Fail(error);
  }
  thread_.Resume();
  // Waiting on the thread too keeps Start from hanging if the thread ends without setting ready_.
  Waitable* started[2] = {&ready_, &thread_};
  return WaitMany(started, 2, false, INFINITE) == WAIT_OBJECT_0;
}

bool MessageThread::Quit(int exitCode) {
  return PostThreadMessage(Id(), WM_QUIT, static_cast<WParam>(static_cast<LParam>(exitCode)), 0);
}

LResult MessageThread::HandleMessage(const Msg&) {
  return 0;
}

bool MessageThread::OnIdle(long) {
  return false;
}

bool MessageThread::PumpMessage() {
  if (GetMessage(&last_) <= 0) return false;
  if (!PreTranslateMessage(last_)) DispatchMessage(last_);
  return true;
}

bool MessageThread::IsIdleMessage(const Msg& msg) {
  if (msg.message == detail::kWmMouseMove || msg.message == 0x00A0 /* non-client move */) {
    // A move at the same point as the last one does not count as activity: after a move to (5,5),
    // a second one at (5,5) returns false and starts no new idle round.
    const bool same = hadMove_ && msg.ptX == lastMoveX_ && msg.ptY == lastMoveY_;
    hadMove_ = true;
    lastMoveX_ = msg.ptX;
    lastMoveY_ = msg.ptY;
    return !same;
  }
  return msg.message != 0x000F /* paint */ && msg.message != 0x0118 /* caret blink */;
}

int MessageThread::Run() {
  Msg msg;
  bool idle = true;
  long count = 0;
  for (;;) {
    // While no message waits, OnIdle gets 0, 1, 2 and so on until it returns false. The loop then
    // blocks in PumpMessage, and only a message that passes IsIdleMessage starts the count again
    // at 0.
    while (idle && !PeekMessage(&msg, 0, 0, PM_NOREMOVE))
      if (!OnIdle(count++)) idle = false;
    do {
      if (!PumpMessage()) return static_cast<int>(static_cast<LParam>(last_.wParam));
      if (IsIdleMessage(last_)) {
        idle = true;
        count = 0;
      }
    } while (PeekMessage(&msg, 0, 0, PM_NOREMOVE));
  }
}

DWORD MessageThread::Main() {
  // The queue must exist before ready_ is set, so that a post made right after Start returns finds
  // it.
  detail::OwnQueue(detail::Self());
  MessageHandler* previous = SetMessageHandler(this);
  ready_.Set();
  // When InitInstance fails the loop is skipped, but ExitInstance still runs, with 0.
  const int run = InitInstance() ? Run() : 0;
  const DWORD code = ExitInstance(run);
  // Matters for Execute, where the calling thread may have had a handler of its own.
  SetMessageHandler(previous);
  return code;
}

DWORD MessageThread::Execute() {
  running_ = CurrentThreadId();
  return Main();
}

DWORD MessageThread::Entry(void* p) {
  auto* self = static_cast<MessageThread*>(p);
  if (self->abort_) return 0;
  return self->Main();
}

}  // namespace plat
