// Messages: the procedure path with its subclass stack and hooks, sends and posts across
// threads, the thread's message source (paint and timers), input cooking and the queue calls.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <unordered_map>

#include "platform/sync/message.h"
#include "platform/sync/waitable.h"
#include "platform/ui/clock.h"
#include "platform/ui/internal.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace detail {

namespace {

// Hooks

struct HookTable {
  // Guards the list and changes to each record's alive flag. Hook procedures run after it is
  // released, so a procedure may install or remove hooks itself.
  std::mutex m;
  std::vector<HookRec*> list;  // newest first; records are never freed (a proc may run)
};

// Allocated once and never deleted, so hook calls made while static objects are being destroyed at
// exit still find a valid table.
HookTable& Hooks() {
  static HookTable* t = new HookTable;
  return *t;
}

}  // namespace
}  // namespace detail

struct HookRec {
  int id = 0;
  HOOKPROC proc = nullptr;
  DWORD thread = 0;  // 0 for process-wide (WH_KEYBOARD_LL)
  // Cleared by UnhookWindowsHookEx while the record stays in the list. A chain copied earlier can
  // therefore still hold and call the record without touching freed memory.
  std::atomic<bool> alive{true};
};

namespace detail {
namespace {

// The two low-level hook types apply whichever thread asks; other types run just on the thread
// stored in the record.
bool ThreadBound(int id) {
  return id != WH_KEYBOARD_LL && id != WH_MOUSE_LL;
}

// The hooks of a type that apply to the calling thread, newest first.
std::vector<HookRec*> ChainFor(int id, DWORD tid) {
  // The result is a copy taken under the lock, which lets callers invoke procedures with the lock
  // released.
  std::vector<HookRec*> out;
  HookTable& t = Hooks();
  std::lock_guard<std::mutex> g(t.m);
  for (HookRec* h : t.list)
    if (h->alive && h->id == id && (!ThreadBound(id) || h->thread == tid)) out.push_back(h);
  return out;
}

// Counts live hooks of all types together. It lets the message path skip the lock and the vector
// copy when no hook exists, which is the usual case on each delivered message.
std::atomic<int> g_hookCount{0};

}  // namespace

std::vector<HookRec*> LowLevelKeyboardHooks() {
  return ChainFor(WH_KEYBOARD_LL, 0);
}
HOOKPROC HookProcOf(HookRec* hook) {
  return hook->proc;
}
DWORD HookThreadOf(HookRec* hook) {
  return hook->thread;
}

bool HasHooks(int idHook) {
  if (g_hookCount.load(std::memory_order_relaxed) == 0) return false;
  return !ChainFor(idHook, CurrentThreadId()).empty();
}

// Calls the newest hook of the chain and no other; older ones run if that procedure passes the
// call on through CallNextHookEx. A result of 0 is ambiguous, so the optional any flag tells "no
// hook" from "the hook returned 0".
LRESULT RunHooks(int idHook, int code, WPARAM wParam, LPARAM lParam, bool* any) {
  if (any) *any = false;
  if (g_hookCount.load(std::memory_order_relaxed) == 0) return 0;
  std::vector<HookRec*> chain = ChainFor(idHook, CurrentThreadId());
  if (chain.empty()) return 0;
  if (any) *any = true;
  return chain.front()->proc(code, wParam, lParam);
}

// Subclass stack

namespace {

// Records which entry of a window's subclass stack is running on this thread, so DefSubclassProc
// can find the next lower one. Nested messages push further frames, and the innermost call is at
// the back.
struct SubclassFrame {
  Hwnd hwnd;
  std::size_t index;
};
thread_local std::vector<SubclassFrame> t_frames;

LRESULT CallAt(Hwnd hwnd, std::size_t index, UINT message, WPARAM wParam, LPARAM lParam) {
  // The entry is copied out and called afterwards, because the procedure may add or remove
  // subclasses and so move or destroy the stored one.
  SubclassEntry e;
  bool ok = WithRec(hwnd, [&](WindowRec* r) {
    if (!r || index >= r->subclasses.size()) return false;
    e = r->subclasses[index];
    return true;
  });
  if (!ok) return 0;
  t_frames.push_back({hwnd, index});
  // Pops in a destructor so that the frame also goes away when the procedure throws; a leftover
  // frame would misdirect later DefSubclassProc calls.
  struct Pop {
    ~Pop() { t_frames.pop_back(); }
  } pop;
  return e.proc(hwnd, message, wParam, lParam, e.id, e.ref);
}

// Starts at the top of the subclass stack, so the entry added last sees the message first. With
// three subclasses the call begins at index 2 and reaches the window's own procedure after index
// 0, provided each one calls DefSubclassProc.
LRESULT CallProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  std::size_t subs = 0;
  WithRec(hwnd, [&](WindowRec* r) {
    if (r) {
      proc = r->proc;
      subs = r->subclasses.size();
    }
    return 0;
  });
  if (subs) return CallAt(hwnd, subs - 1, message, wParam, lParam);
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

}  // namespace

// Common end of sent and dispatched messages. The sent flag decides whether the WH_CALLWNDPROC and
// WH_CALLWNDPROCRET hooks run; DispatchMessage passes false. Hook results are ignored, so a hook
// can watch the message but not replace the result r.
LRESULT Deliver(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool sent) {
  if (sent && g_hookCount.load(std::memory_order_relaxed) && HasHooks(WH_CALLWNDPROC)) {
    CWPSTRUCT cwp{lParam, wParam, message, hwnd};
    RunHooks(WH_CALLWNDPROC, HC_ACTION, plat::InSendMessage() ? 1 : 0,
             reinterpret_cast<LPARAM>(&cwp));
  }
  const LRESULT r = CallProc(hwnd, message, wParam, lParam);
  // Asks for hooks again instead of reusing the first answer, since the window procedure may have
  // installed or removed some.
  if (sent && g_hookCount.load(std::memory_order_relaxed) && HasHooks(WH_CALLWNDPROCRET)) {
    CWPRETSTRUCT ret{r, lParam, wParam, message, hwnd};
    RunHooks(WH_CALLWNDPROCRET, HC_ACTION, plat::InSendMessage() ? 1 : 0,
             reinterpret_cast<LPARAM>(&ret));
  }
  return r;
}

// Cross-thread calls

LRESULT OnOwner(Hwnd hwnd, const std::function<LRESULT()>& fn) {
  // Runs fn at once on the owning thread, otherwise carries it there as a kRunSent message. A
  // missing window or a failed send also gives 0, so the caller can't tell these from fn returning
  // 0.
  const DWORD owner = OwnerThread(hwnd);
  if (!owner) return 0;
  if (owner == CurrentThreadId()) return fn();
  Msg msg;
  msg.window = hwnd;
  msg.message = kRunSent;
  // Just the address of the caller's function object travels; RunInternal calls it through that
  // pointer and doesn't take ownership.
  msg.lParam = reinterpret_cast<LPARAM>(&fn);
  LResult result = 0;
  if (!plat::SendThreadMessage(owner, msg, &result)) return 0;
  return result;
}

namespace {

// Runs functions carried inside messages. A kRunSent function is borrowed from the waiting sender,
// while a kRunPosted one was allocated for the message and is owned here. The handled flag is
// needed because 0 is also a valid result.
LRESULT RunInternal(const Msg& msg, bool* handled) {
  *handled = true;
  if (msg.message == kRunSent)
    return (*reinterpret_cast<const std::function<LRESULT()>*>(msg.lParam))();
  if (msg.message == kRunPosted) {
    // Takes ownership before the call, so the function object is deleted even if it throws.
    // Running the same kRunPosted message twice would use freed memory.
    std::unique_ptr<std::function<LRESULT()>> fn(
        reinterpret_cast<std::function<LRESULT()>*>(msg.lParam));
    return (*fn)();
  }
  *handled = false;
  return 0;
}

LResult SentFromQueue(const Msg& msg) {
  bool handled;
  const LRESULT r = RunInternal(msg, &handled);
  // Carried functions come before the window checks, so they run even if the window has been
  // destroyed. A thread message that isn't one of them has no procedure to go to and yields 0.
  if (handled || msg.window == kThreadMessages) return r;
  Hwnd h = static_cast<Hwnd>(msg.window);
  if (!IsWindow(h)) return 0;
  return Deliver(h, msg.message, msg.wParam, msg.lParam, true);
}

LResult DispatchFromQueue(const Msg& msg) {
  MSG m;
  m.hwnd = static_cast<Hwnd>(msg.window);
  m.message = msg.message;
  m.wParam = msg.wParam;
  m.lParam = msg.lParam;
  m.time = msg.time;
  m.pt = Point{msg.ptX, msg.ptY};
  return ui::DispatchMessage(&m);
}

bool MatchesWindow(void* filter, void* window) {
  return IsChild(static_cast<Hwnd>(filter), static_cast<Hwnd>(window)) != FALSE;
}

struct SupportInstaller {
  SupportInstaller() {
    SetWindowSupport(WindowSupport{&DispatchFromQueue, &SentFromQueue, &MatchesWindow});
  }
};

}  // namespace

// The function-local static registers the three callbacks once, however many threads arrive
// together. Send, post and dispatch paths call this first so the queue layer can reach windows
// before it has a message for one.
void EnsureSupport() {
  static SupportInstaller installer;
}

namespace {

// Both bounds 0 means no filter; otherwise both ends are included. With lo and hi set to 0x0113,
// WM_TIMER passes and WM_PAINT (0x000F) does not.
bool InRange(UINT m, UINT lo, UINT hi) {
  return (lo == 0 && hi == 0) || (m >= lo && m <= hi);
}

bool WindowInFilter(Hwnd filter, Hwnd h) {  // lock held
  if (!filter) return true;
  // The filter value -1 asks for messages without a window, so it matches a thread timer but no
  // window's paint.
  if (filter == reinterpret_cast<Hwnd>(std::intptr_t{-1})) return h == nullptr;
  if (h == filter) return true;
  WindowRec* r = Find(h);
  // Climbs while the window has the WS_CHILD style and stops at the first one without it, so a
  // popup doesn't match a filter on its parent. A handle that Find doesn't know matches nothing
  // but itself.
  while (r && r->parent && (r->style & WS_CHILD)) {
    if (r->parent == filter) return true;
    r = Find(r->parent);
  }
  return false;
}

// Counts parents up to the root: 0 for a top-level window, 2 for a child of a child. Unlike
// WindowInFilter it ignores WS_CHILD. It uses Find, so the table lock must be held.
int Depth(WindowRec* r) {
  int d = 0;
  while (r && r->parent) {
    ++d;
    r = Find(r->parent);
  }
  return d;
}

// Paint and timer messages of one thread.
class Source final : public MessageSource {
 public:
  explicit Source(ThreadState* st) : st_(st) {}

  // WM_PAINT is worked out from window state on each request and not stored. It keeps being
  // reported until update, internalPaint and ncPaint are cleared, so a peek needs no remove flag
  // here.
  bool PeekPaint(void* window, std::uint32_t lo, std::uint32_t hi, Msg* msg) override {
    if (!InRange(WM_PAINT, lo, hi)) return false;
    Hwnd filter = static_cast<Hwnd>(window);
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* best = nullptr;
    int bestDepth = 0;
    for (WindowRec* r : AllRecords()) {
      if (r->thread != st_->tid || r->destroying) continue;
      if (r->update.IsEmpty() && !r->internalPaint && !r->ncPaint) continue;
      if (!IsVisibleChain(r) || IsUpdateLocked(r)) continue;
      if (!WindowInFilter(filter, r->self)) continue;
      const int d = Depth(r);
      // The window nearest the root wins, so a parent paints before its children. On equal depth
      // the strict comparison keeps the first one found.
      if (!best || d < bestDepth) best = r, bestDepth = d;
    }
    if (!best) return false;
    *msg = Msg{};
    msg->window = best->self;
    msg->message = WM_PAINT;
    msg->time = static_cast<std::uint32_t>(NowMs());
    return true;
  }

  bool PeekTimer(void* window, std::uint32_t lo, std::uint32_t hi, bool remove, Msg* msg) override {
    if (!InRange(WM_TIMER, lo, hi)) return false;
    Hwnd filter = static_cast<Hwnd>(window);
    const std::uint64_t now = NowMs();
    std::lock_guard<std::mutex> g(TableLock());
    TimerRec* best = nullptr;
    for (TimerRec& t : st_->timers) {
      if (t.killed || t.due > now) continue;
      if (!WindowInFilter(filter, t.hwnd)) continue;
      // The timer that has been due longest goes first, which keeps a fast timer from starving a
      // slower one.
      if (!best || t.due < best->due) best = &t;
    }
    if (!best) return false;
    *msg = Msg{};
    msg->window = best->hwnd;
    msg->message = WM_TIMER;
    msg->wParam = best->id;
    // DispatchMessage looks at this value: non-zero means it calls the timer procedure directly
    // instead of the window.
    msg->lParam = reinterpret_cast<LPARAM>(best->proc);
    msg->time = static_cast<std::uint32_t>(now);
    // The next due time counts from now, not from the old one, so missed ticks collapse into one.
    // A 100 ms timer due at 1000 and taken at 1350 is next due at 1450. Without remove the due
    // time stays and the next peek reports the timer again.
    if (remove) best->due = now + best->elapse;
    return true;
  }

  // Gives the queue the longest time it may sleep. At time 1000 with timers due at 1250 and 1400
  // it returns 250; a timer already due gives 0, and no matching timer gives INFINITE.
  DWORD NextTimerDue(void* window, std::uint32_t lo, std::uint32_t hi) override {
    if (!InRange(WM_TIMER, lo, hi)) return INFINITE;
    Hwnd filter = static_cast<Hwnd>(window);
    const std::uint64_t now = NowMs();
    const bool real = ClockIsReal();
    std::lock_guard<std::mutex> g(TableLock());
    std::uint64_t best = UINT64_MAX;
    for (TimerRec& t : st_->timers) {
      if (t.killed || !WindowInFilter(filter, t.hwnd)) continue;
      best = std::min(best, t.due <= now ? 0 : t.due - now);
    }
    if (best == UINT64_MAX) return INFINITE;
    if (best == 0) return 0;
    // When the clock isn't the real one, sleeping a number of real milliseconds wouldn't bring the
    // timer closer. The thread waits without limit and NotifyClockChanged wakes it.
    if (!real) return INFINITE;
    // A wait that would reach INFINITE is cut to one less, so it isn't taken for "no timer".
    return best >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(best);
  }

 private:
  ThreadState* st_;
};

// Owns this thread's source; the queue layer receives the raw pointer in InstallSourceFor.
thread_local std::unique_ptr<Source> t_source;

}  // namespace

void InstallSourceFor(ThreadState* st) {
  EnsureSupport();
  t_source = std::make_unique<Source>(st);
  SetMessageSource(t_source.get());
  Msg m;
  plat::PeekMessage(&m, 0, 0, PM_NOREMOVE);  // the thread's queue exists from now on
}

}  // namespace detail

using detail::Find;
using detail::TableLock;
using detail::WindowRec;
using detail::WithRec;

// Hooks

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (!proc || idHook < WH_MSGFILTER || idHook > WH_MOUSE_LL) {
    // A null procedure and an unknown hook type report different errors; the null procedure is
    // reported first if both apply.
    SetLastError(proc ? ERROR_INVALID_HOOK_FILTER : ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  auto* h = new HookRec;
  h->id = idHook;
  h->proc = proc;
  // A threadId of 0 means the calling thread. For low-level hooks the argument is ignored and the
  // installing thread is stored, which HookThreadOf then reports.
  h->thread =
      detail::ThreadBound(idHook) ? (threadId ? threadId : CurrentThreadId()) : CurrentThreadId();
  detail::HookTable& t = detail::Hooks();
  std::lock_guard<std::mutex> g(t.m);
  // Front insertion keeps the list newest first, the order that RunHooks and CallNextHookEx rely
  // on.
  t.list.insert(t.list.begin(), h);
  detail::g_hookCount++;
  return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  detail::HookTable& t = detail::Hooks();
  std::lock_guard<std::mutex> g(t.m);
  for (HookRec* h : t.list)
    if (h == hook && h->alive) {
      // The record is marked and kept in place, so a hook that removes itself while running can
      // still pass the call on: CallNextHookEx finds its position in the list. A second removal of
      // the same handle fails because alive is already false.
      h->alive = false;
      detail::g_hookCount--;
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  if (!hook) return 0;
  HookRec* next = nullptr;
  {
    detail::HookTable& t = detail::Hooks();
    std::lock_guard<std::mutex> g(t.m);
    // Compares pointers before anything is read through hook, so an unknown handle ends with 0 and
    // isn't dereferenced.
    auto it = std::find(t.list.begin(), t.list.end(), hook);
    if (it == t.list.end()) return 0;
    for (++it; it != t.list.end(); ++it) {
      HookRec* h = *it;
      // Skips removed hooks and those of other types or threads. With C, B and A installed on one
      // thread, newest first, and B removed, the call from C goes on to A.
      if (h->alive && h->id == hook->id &&
          (!detail::ThreadBound(h->id) || h->thread == hook->thread)) {
        next = h;
        break;
      }
    }
  }
  // The lock is released by now, so the next procedure may use the hook functions; the record
  // remains valid because it is never freed.
  return next ? next->proc(code, wParam, lParam) : 0;
}

BOOL CallMsgFilter(MSG* msg, int code) {
  if (!msg) return FALSE;
  return detail::RunHooks(WH_MSGFILTER, code, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}

// Procedures

LRESULT CallWindowProc(WNDPROC proc, Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Calls the given procedure directly, with no hooks and no new subclass frame.
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

BOOL SetWindowSubclass(Hwnd hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR refData) {
  if (!proc) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    // Procedure and id together identify a subclass. Setting the same pair again replaces its
    // reference data and keeps its place in the stack; a new pair goes on top and runs first.
    for (auto& e : r->subclasses)
      if (e.proc == proc && e.id == id) {
        e.ref = refData;
        return TRUE;
      }
    r->subclasses.push_back(detail::SubclassEntry{proc, id, refData});
    return TRUE;
  });
}

BOOL RemoveWindowSubclass(Hwnd hwnd, SUBCLASSPROC proc, UINT_PTR id) {
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    for (auto it = r->subclasses.begin(); it != r->subclasses.end(); ++it)
      if (it->proc == proc && it->id == id) {
        const auto index = static_cast<std::size_t>(it - r->subclasses.begin());
        r->subclasses.erase(it);
        // A running frame above the removed entry moves down with the stack.
        for (auto& f : detail::t_frames)
          if (f.hwnd == hwnd && f.index > index) --f.index;
        return TRUE;
      }
    return FALSE;
  });
}

BOOL GetWindowSubclass(Hwnd hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* refData) {
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    for (auto& e : r->subclasses)
      if (e.proc == proc && e.id == id) {
        if (refData) *refData = e.ref;
        return TRUE;
      }
    return FALSE;
  });
}

// Passes the message one step down from the subclass now running for this window. Searching from
// the back finds the innermost frame, which matters when the same window is handling a nested
// message. Below index 0 comes the window's own procedure; with no frame at all, DefWindowProc.
LRESULT DefSubclassProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  for (auto it = detail::t_frames.rbegin(); it != detail::t_frames.rend(); ++it) {
    if (it->hwnd != hwnd) continue;
    if (it->index > 0) return detail::CallAt(hwnd, it->index - 1, message, wParam, lParam);
    WNDPROC proc = WithRec(hwnd, [](WindowRec* r) { return r ? r->proc : nullptr; });
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Sends and posts

LRESULT SendMessage(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    // The handles are collected under the lock and the sends follow after its release. The
    // procedures run arbitrary code, and one that calls SetTimer, for example, would deadlock on
    // the same mutex.
    std::vector<Hwnd> tops;
    {
      std::lock_guard<std::mutex> g(TableLock());
      for (WindowRec* r : detail::AllRecords())
        if (!r->parent && !r->messageOnly) tops.push_back(r->self);
    }
    for (Hwnd h : tops) SendMessage(h, message, wParam, lParam);
    return 0;
  }
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  detail::EnsureSupport();
  // On the owning thread the procedure is called directly and the message never enters the queue.
  // Otherwise SentFromQueue is the route on the receiving side, and a failed send gives 0, just
  // like a zero result.
  if (owner == CurrentThreadId()) return detail::Deliver(hwnd, message, wParam, lParam, true);
  Msg msg;
  msg.window = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  LResult result = 0;
  if (!plat::SendThreadMessage(owner, msg, &result)) return 0;
  return result;
}

LRESULT SendMessageTimeout(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                           UINT timeout, DWORD_PTR* result) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  detail::EnsureSupport();
  // On the owning thread the call is direct, so the timeout has no effect. The return value says
  // whether the message was processed and the procedure's answer goes to result, which stays
  // untouched on failure.
  if (owner == CurrentThreadId()) {
    const LRESULT r = detail::Deliver(hwnd, message, wParam, lParam, true);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  Msg msg;
  msg.window = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  LResult r = 0;
  if (!plat::SendThreadMessage(owner, msg, &r, timeout)) return 0;
  if (result) *result = static_cast<DWORD_PTR>(r);
  return 1;
}

// Hands the message over without collecting a result. There is no direct call for the own thread
// here, unlike in SendMessage.
BOOL SendNotifyMessage(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  detail::EnsureSupport();
  Msg msg;
  msg.window = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return plat::SendNotifyThreadMessage(owner, msg) ? TRUE : FALSE;
}

BOOL PostMessage(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  detail::EnsureSupport();
  // Without a window this becomes a message to the calling thread's own queue.
  if (!hwnd) return PostThreadMessage(CurrentThreadId(), message, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    std::vector<Hwnd> tops;
    {
      std::lock_guard<std::mutex> g(TableLock());
      for (WindowRec* r : detail::AllRecords())
        if (!r->parent && !r->messageOnly) tops.push_back(r->self);
    }
    for (Hwnd h : tops) PostMessage(h, message, wParam, lParam);
    // Reports success whatever became of the single posts.
    return TRUE;
  }
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Msg msg;
  msg.window = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  Point pt;
  // The cursor position is stamped at posting time; it later becomes MSG.pt and the value
  // GetMessagePos reports.
  GetCursorPos(&pt);
  msg.ptX = pt.x;
  msg.ptY = pt.y;
  return plat::PostThreadMessage(owner, msg) ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return plat::PostThreadMessage(threadId, message, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  plat::PostQuitMessage(exitCode);
}

BOOL InSendMessage() {
  return plat::InSendMessage() ? TRUE : FALSE;
}
BOOL ReplyMessage(LRESULT result) {
  return plat::ReplyMessage(result) ? TRUE : FALSE;
}

// Queue calls

namespace {

// Translates the -1 of the window API into the queue layer's marker for thread messages; other
// handles pass unchanged.
void* FilterOf(Hwnd hwnd) {
  if (hwnd == reinterpret_cast<Hwnd>(std::intptr_t{-1})) return kThreadMessages;
  return hwnd;
}

void ToMsg(const Msg& m, MSG* out) {
  out->hwnd = static_cast<Hwnd>(m.window);
  out->message = m.message;
  out->wParam = m.wParam;
  out->lParam = m.lParam;
  out->time = m.time;
  out->pt = Point{m.ptX, m.ptY};
}

// Takes the next message (after cooking input); false when none (peek) or on quit (get).
int Next(MSG* msg, Hwnd hwnd, UINT lo, UINT hi, UINT flags, bool wait) {
  detail::ThreadState* ts = detail::Self();
  // Loops because a raw input message may be eaten while cooked, and then the next one must be
  // fetched. Results are -1 for a failed wait, 0 for nothing found or WM_QUIT when waiting, and 1
  // otherwise.
  for (;;) {
    Msg m;
    int r;
    if (wait) {
      r = plat::GetMessage(&m, FilterOf(hwnd), lo, hi);
      if (r < 0) return -1;
    } else {
      r = plat::PeekMessage(&m, FilterOf(hwnd), lo, hi, flags) ? 1 : 0;
      if (!r) return 0;
    }
    ToMsg(m, msg);
    const bool remove = wait || (flags & PM_REMOVE);
    if (m.flags & detail::kRawInput) {
      if (!detail::CookInput(msg, remove)) {
        // A peek left the eaten message in the queue. It has to be taken out here, or the loop
        // would fetch the same one forever.
        if (!remove) plat::PeekMessage(&m, FilterOf(hwnd), m.message, m.message, PM_REMOVE);
        continue;  // eaten (activation click, keyboard hook)
      }
      // The bits of flags above the lowest eight carry the character of a key press; 0x61 there is
      // 'a'. It is recorded once the message is really removed, so repeated peeks leave no trace.
      if (remove && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && (m.flags >> 8))
        detail::RememberKeyChar(*msg, static_cast<char32_t>(m.flags >> 8));
    }
    // Stored before the hook runs, so GetMessagePos and GetMessageTime describe the message as it
    // left the queue. A mere peek doesn't change them.
    if (remove) ts->lastMsg = *msg;
    if (detail::g_hookCount.load(std::memory_order_relaxed))
      detail::RunHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE,
                       reinterpret_cast<LPARAM>(msg));
    // Tested after the WH_GETMESSAGE hook, which receives a writable message: a hook that changes
    // the message to or from WM_QUIT decides whether the loop ends.
    if (wait) return msg->message == WM_QUIT ? 0 : 1;
    return 1;
  }
}

}  // namespace

BOOL GetMessage(MSG* msg, Hwnd hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // The error value -1 is non-zero, so a loop that tests the result just for truth would carry
    // on after an error.
    return -1;
  }
  return Next(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
}

BOOL PeekMessage(MSG* msg, Hwnd hwnd, UINT filterMin, UINT filterMax, UINT flags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Next(msg, hwnd, filterMin, filterMax, flags, false) > 0 ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  detail::EnsureSupport();
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // The window may have been destroyed after the message was fetched; its timer procedure is
    // then not called. Thread timers have no window and skip the check.
    if (msg->hwnd && !IsWindow(msg->hwnd)) return 0;
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) {
    Msg m;
    m.message = msg->message;
    m.wParam = msg->wParam;
    m.lParam = msg->lParam;
    m.time = msg->time;
    m.ptX = msg->pt.x;
    m.ptY = msg->pt.y;
    return plat::DispatchMessage(m);
  }
  Msg raw;
  raw.window = msg->hwnd;
  raw.message = msg->message;
  raw.lParam = msg->lParam;
  bool handled;
  // Comes before the owner lookup, so a posted function still runs and is freed when its window is
  // gone.
  const LRESULT internal = detail::RunInternal(raw, &handled);
  if (handled) return internal;
  const DWORD owner = detail::OwnerThread(msg->hwnd);
  if (!owner) return 0;
  if (owner != CurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  // Passes false for sent, so the WH_CALLWNDPROC hooks stay out of dispatched messages.
  const LRESULT r = detail::Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam, false);
  // The procedure may have destroyed the window, hence the second check. The fields cleared below
  // include the three that PeekPaint tests.
  if (msg->message == WM_PAINT && IsWindow(msg->hwnd)) {
    // A window that did not paint is validated so that WM_PAINT does not come again at once.
    WithRec(msg->hwnd, [](WindowRec* w) {
      if (w) {
        w->update.Clear();
        w->internalPaint = false;
        w->erase = false;
        w->ncPaint = false;
      }
      return 0;
    });
  }
  return r;
}

BOOL WaitMessage() {
  return plat::WaitMessage() ? TRUE : FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, BOOL waitAll, DWORD timeout,
                                DWORD) {
  detail::Self();
  // Waiting for all objects at once is refused with an error rather than treated as waiting for
  // one.
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  return plat::MsgWaitMany(objects, count, timeout);
}

DWORD GetMessagePos() {
  const MSG& m = detail::Self()->lastMsg;
  // Packs x into the low and y into the high 16 bits. Coordinates left of or above the primary
  // screen are negative, so callers must sign-extend each half: x = -5 is stored as 0xFFFB.
  return static_cast<DWORD>(MAKELPARAM(m.pt.x, m.pt.y));
}

LONG GetMessageTime() {
  return static_cast<LONG>(detail::Self()->lastMsg.time);
}

// Registered names (window messages and clipboard formats share the table, as in Win32)

namespace detail {
namespace {
struct Names {
  std::mutex m;
  std::map<std::wstring, UINT> byName;
  std::map<UINT, std::wstring> byValue;
  // Values run from 0xC000 to 0xFFFF, 16384 names in all. They are never given back, so a name
  // keeps its value until the process ends.
  UINT next = 0xC000;
};
Names& NameTable() {
  static Names* n = new Names;
  return *n;
}
}  // namespace

UINT RegisterName(const wchar_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring key(name);
  // Lookup ignores case while byValue keeps the first spelling. After "MyMsg" is registered,
  // "MYMSG" returns the same value and RegisteredName still answers "MyMsg".
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
  Names& n = NameTable();
  std::lock_guard<std::mutex> g(n.m);
  auto it = n.byName.find(key);
  if (it != n.byName.end()) return it->second;
  if (n.next > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const UINT v = n.next++;
  n.byName[key] = v;
  n.byValue[v] = name;
  return v;
}

std::wstring RegisteredName(UINT value) {
  Names& n = NameTable();
  std::lock_guard<std::mutex> g(n.m);
  auto it = n.byValue.find(value);
  return it == n.byValue.end() ? std::wstring() : it->second;
}
}  // namespace detail

UINT RegisterWindowMessage(const wchar_t* name) {
  return detail::RegisterName(name);
}
std::wstring GetRegisteredMessageName(UINT message) {
  return detail::RegisteredName(message);
}

// Timers

UINT_PTR SetTimer(Hwnd hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  detail::ThreadState* ts = detail::Self();
  if (hwnd) {
    const DWORD owner = detail::OwnerThread(hwnd);
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Timers live in the calling thread's state, so a window's timer can be set just by the thread
    // that owns the window.
    if (owner != ts->tid) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  static std::atomic<UINT_PTR> nextThreadTimer{0x7FF0};
  std::lock_guard<std::mutex> g(TableLock());
  const std::uint64_t now = detail::NowMs();
  for (auto& t : ts->timers)
    if (t.hwnd == hwnd && t.id == id && !t.killed && (hwnd || id != 0)) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = now + elapse;
      return hwnd ? id : t.id;
    }
  detail::TimerRec t;
  t.hwnd = hwnd;
  // A thread timer not found above gets a generated id and the requested one is dropped, so the
  // caller must keep the returned value for KillTimer.
  t.id = hwnd ? id : nextThreadTimer++;
  t.elapse = elapse;
  t.proc = proc;
  t.due = now + elapse;
  ts->timers.push_back(t);
  // A new window timer with id 0 is stored under 0 but reported as 1, because 0 means failure.
  return hwnd ? (id ? id : 1) : t.id;
}

BOOL KillTimer(Hwnd hwnd, UINT_PTR id) {
  detail::ThreadState* ts = detail::Self();
  std::lock_guard<std::mutex> g(TableLock());
  auto& timers = ts->timers;
  for (auto it = timers.begin(); it != timers.end(); ++it)
    if (it->hwnd == hwnd && it->id == id) {
      // PeekTimer builds WM_TIMER from this list on demand, so after the erase it produces no
      // further message for this timer.
      timers.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Wakes the threads that hold timers so they compute their waits again through NextTimerDue;
// without it a thread sleeping on a clock that isn't real would miss a due timer. The ids are
// copied first because woken threads need the table lock too.
void NotifyClockChanged() {
  std::vector<DWORD> threads;
  {
    std::lock_guard<std::mutex> g(TableLock());
    threads = detail::ThreadsWithTimers();
  }
  for (DWORD tid : threads) plat::WakeThread(tid);
}

}  // namespace plat::ui
