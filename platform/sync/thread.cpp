/*
 * Runs procedures on detached pthreads that can be held at a gate before they start, and keeps
 * priorities, names and thread-local slots. A Thread object and its running thread share one
 * ThreadCore, each holding a reference, and the core's mutex guards the state both sides change.
 * Any thread that calls in gets its own ThreadRec through Self(). While a created thread runs its
 * procedure, the record points to the core and priority and name live there; otherwise they live
 * in the record. A thread cleans up its mutexes and queue before it is marked finished, so waiters
 * see the cleanup done.
 */
#include "platform/sync/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/sync/internal.h"

namespace plat {
namespace detail {

// Create fills in id, proc and argument before the thread exists, and they stay fixed. The start,
// suspend and finish state is read and changed under the core's mutex.
struct ThreadCore final : Core {
  DWORD id = 0;
  ThreadProc proc = nullptr;
  void* argument = nullptr;
  pthread_t handle{};
  pid_t ostid = 0;
  DWORD suspend = 0;
  bool started = false;  // passed the start gate
  bool cancelled = false;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = kPriorityNormal;
  std::string name;
  std::condition_variable gate;

  // `finished` never goes back to false, so a wait on an ended thread succeeds however often it is
  // repeated.
  bool Ready(const WaitCtx&) const override { return finished; }
};

namespace {

std::atomic<DWORD> g_nextId{1};

DWORD NewThreadId() {
  DWORD id;
  // Skips 0 when the counter wraps, because Thread::Id() returns 0 to mean no thread.
  do id = g_nextId.fetch_add(1, std::memory_order_relaxed);
  while (id == 0);
  return id;
}

// A thread made by Create gets here twice, from Entry and again from its exit guard. The flag
// turns the second call into a no-op.
void FinalizeThread(ThreadRec* rec) {
  if (rec->finalized) return;
  rec->finalized = true;
  AbandonMutexes(rec);
  CloseQueue(rec);
}

// Neither variable has a destructor, so both can still be read while other thread-local objects
// are being destroyed.
thread_local ThreadRec* t_self = nullptr;
thread_local bool t_gone = false;

// Cleans up at thread exit, which also covers threads that were not started through Create and
// never pass through Entry.
struct ExitGuard {
  bool armed = false;
  ~ExitGuard() {
    if (ThreadRec* rec = t_self) {
      FinalizeThread(rec);
      delete rec;
      t_self = nullptr;
    }
    t_gone = true;
  }
};
thread_local ExitGuard t_guard;

// Writing t_guard.armed makes the thread construct its guard, and with it the cleanup at exit. The
// value itself is not read.
ThreadRec* MakeSelf(DWORD id) {
  auto* rec = new ThreadRec;
  rec->tid = id;
  t_self = rec;
  // A thread that uses the layer again after its exit guard ran keeps that record.
  if (!t_gone) t_guard.armed = true;
  return rec;
}

// Nice value for a priority, relative to the process's nice value when first asked.
int NiceFor(int priority) {
  // Measured once. On Linux this reads the main thread's nice value, which a later priority change
  // can move; measuring again would add one delta to another, such as 5 + 5 instead of 5.
  static const int base = [] {
    // -1 is a valid nice value, so only errno tells a failure from a result.
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno ? 0 : n;
  }();
  int delta = 0;
  switch (priority) {
    case kPriorityIdle:
      delta = 19;
      break;
    case kPriorityLowest:
      delta = 5;
      break;
    case kPriorityBelowNormal:
      delta = 2;
      break;
    case kPriorityAboveNormal:
      delta = -2;
      break;
    case kPriorityHighest:
      delta = -5;
      break;
    case kPriorityTimeCritical:
      delta = -10;
      break;
    default:
      break;
  }
  // Keeps the sum within the nice range: a base of 5 with the idle delta of 19 gives 24, which
  // becomes 19.
  return std::clamp(base + delta, -20, 19);
}

// Needs the kernel's thread id, not the pthread handle. On Linux, PRIO_PROCESS with such an id
// changes that one thread only.
void ApplyPriority(pid_t ostid, int priority) {
  // Refusal (EACCES/EPERM without privilege) leaves the recorded priority only.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(ostid), NiceFor(priority));
}

bool ValidPriority(int p) {
  return (p >= kPriorityLowest && p <= kPriorityHighest) || p == kPriorityIdle ||
         p == kPriorityTimeCritical;
}

// The system keeps 15 bytes of a thread name; cut at a UTF-8 character boundary.
std::string OsName(const std::string& name) {
  // pthread_setname_np refuses longer names outright, so they are cut here. With 14 ASCII letters
  // and a two-byte character, byte 15 is a continuation byte, so the cut moves back to 14 and
  // drops the whole character.
  std::size_t cut = std::min<std::size_t>(name.size(), 15);
  if (cut < name.size())
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void* Entry(void* p) {
  auto* c = static_cast<ThreadCore*>(p);
  // Takes the id that Create chose, so CurrentThreadId() on this thread agrees with Thread::Id()
  // outside.
  ThreadRec* rec = MakeSelf(c->id);
  rec->core = c;
  bool run;
  {
    std::unique_lock<std::mutex> lk(c->m);
    c->ostid = gettid();
    // Opens when the suspend count reaches 0 or the Thread object is destroyed first. A cancelled
    // thread skips its procedure but still goes through the ending below, with exit code 0.
    c->gate.wait(lk, [c] { return c->suspend == 0 || c->cancelled; });
    run = !c->cancelled;
    c->started = true;
    // Under the lock, so that a SetName or SetPriority from outside is not overtaken.
    if (run && !c->name.empty()) pthread_setname_np(pthread_self(), OsName(c->name).c_str());
    if (run && c->priority != kPriorityNormal) ApplyPriority(c->ostid, c->priority);
  }
  const DWORD code = run ? c->proc(c->argument) : 0;
  // Must come before `finished` is set, so that whoever sees the thread ended also finds its
  // mutexes abandoned and its queue closed.
  FinalizeThread(rec);
  // Thread-local destructors may still call in after this function returns. With the pointer
  // cleared they use the record and do not touch a core that may be freed.
  rec->core = nullptr;
  {
    std::lock_guard<std::mutex> g(c->m);
    // Set together with `finished` under one lock, so GetExitCode cannot see the thread ended with
    // the old code.
    c->exitCode = code;
    c->finished = true;
    c->WakeAll();
  }
  // May free the core, so it comes after the lock is released, and nothing here uses the core
  // afterwards.
  c->Release();
  return nullptr;
}

// Thread-local storage: slot generations are odd while allocated; a value set on a thread
// counts only for the generation it was set in, so a new slot reads null everywhere.
constexpr DWORD kTlsSlots = 1088;
// A slot goes from 0 to 1 when allocated, to 2 when freed and to 3 when allocated again. A value
// stored under 1 then no longer matches and reads as null.
std::atomic<std::uint32_t> g_tlsGen[kTlsSlots];
std::mutex g_tlsLock;

}  // namespace

ThreadRec* Self() {
  if (ThreadRec* rec = t_self) return rec;
  return MakeSelf(NewThreadId());
}

}  // namespace detail

using detail::Fail;
using detail::ThreadCore;

Thread::~Thread() {
  if (!core_) return;
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  // Only a thread still held by its suspend count is cancelled. One with count 0 runs its
  // procedure even if it has not passed the gate yet.
  if (!c->started && c->suspend > 0) {
    c->cancelled = true;
    c->gate.notify_all();
  }
}

bool Thread::Create(ThreadProc proc, void* argument, bool suspended, std::size_t stackSize) {
  if (!proc) return Fail(ERROR_INVALID_PARAMETER);
  if (core_) {
    auto* old = static_cast<ThreadCore*>(core_);
    {
      std::lock_guard<std::mutex> g(old->m);
      if (!old->finished) return Fail(ERROR_INVALID_STATE);
    }
    // The lock scope above has closed by now, because dropping the reference may destroy the mutex
    // with the core.
    old->Release();
    core_ = nullptr;
  }
  auto* c = new ThreadCore;
  c->id = detail::NewThreadId();
  c->proc = proc;
  c->argument = argument;
  c->suspend = suspended ? 1 : 0;
  // Has to be set before pthread_create, since the new thread may finish and drop its reference
  // before Create returns.
  c->refs.store(2);  // the object and the thread

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the pthread; waiters rely on `finished` in the core instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) {
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 5 pages, or 20480.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, detail::Entry, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread came into being, so nobody else holds the second reference and the core can be
    // deleted directly.
    delete c;
    return Fail(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(rc));
  }
  {
    std::lock_guard<std::mutex> g(c->m);
    c->handle = handle;
  }
  core_ = c;
  return true;
}

DWORD Thread::Resume() {
  if (!core_) return detail::FailCount(ERROR_INVALID_HANDLE);
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  if (c->started) return 0;
  const DWORD previous = c->suspend;
  // With a count of 2, the first call returns 2 and the thread stays held; the second returns 1
  // and opens the gate. The check for 0 keeps the unsigned count from wrapping.
  if (c->suspend > 0 && --c->suspend == 0) c->gate.notify_all();
  return previous;
}

DWORD Thread::Suspend() {
  if (!core_) return detail::FailCount(ERROR_INVALID_HANDLE);
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  // A thread created without suspension can still be held here if it has not passed the gate yet.
  if (c->started || c->cancelled) return detail::FailCount(ERROR_NOT_SUPPORTED);
  return c->suspend++;
}

DWORD Thread::Id() const {
  return core_ ? static_cast<ThreadCore*>(core_)->id : 0;
}

bool Thread::GetExitCode(DWORD* code) const {
  if (!code) return Fail(ERROR_INVALID_PARAMETER);
  if (!core_) return Fail(ERROR_INVALID_HANDLE);
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  *code = c->finished ? c->exitCode : STILL_ACTIVE;
  return true;
}

bool Thread::SetPriority(int priority) {
  if (!detail::ValidPriority(priority)) return Fail(ERROR_INVALID_PARAMETER);
  if (!core_) return Fail(ERROR_INVALID_HANDLE);
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  c->priority = priority;
  // `started` guarantees that ostid is set. `finished` rules out an ended thread, whose id the
  // kernel may have given to another.
  if (c->started && !c->finished) detail::ApplyPriority(c->ostid, priority);
  return true;
}

int Thread::GetPriority() const {
  if (!core_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kPriorityErrorReturn;
  }
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  return c->priority;
}

bool Thread::SetName(const std::string& name) {
  if (!core_) return Fail(ERROR_INVALID_HANDLE);
  auto* c = static_cast<ThreadCore*>(core_);
  // The thread needs this lock to mark itself finished, so it cannot end while its handle is in
  // use below.
  std::lock_guard<std::mutex> g(c->m);
  c->name = name;
  // Before the start the thread names itself; after its end there is nothing to name.
  if (c->started && !c->finished) pthread_setname_np(c->handle, detail::OsName(name).c_str());
  return true;
}

std::string Thread::GetName() const {
  if (!core_) return {};
  auto* c = static_cast<ThreadCore*>(core_);
  std::lock_guard<std::mutex> g(c->m);
  return c->name;
}

DWORD CurrentThreadId() {
  return detail::Self()->tid;
}

bool SetCurrentThreadPriority(int priority) {
  if (!detail::ValidPriority(priority)) return Fail(ERROR_INVALID_PARAMETER);
  detail::ThreadRec* rec = detail::Self();
  // Only a thread inside Entry has a core. Others, such as the main thread, keep the value in
  // their own record, which needs no lock here.
  if (ThreadCore* c = rec->core) {
    std::lock_guard<std::mutex> g(c->m);
    c->priority = priority;
  } else {
    rec->priority = priority;
  }
  detail::ApplyPriority(gettid(), priority);
  return true;
}

bool SetCurrentThreadIdleScheduling() {
  sched_param param{};
  // SCHED_IDLE accepts only 0 here. The priority recorded for the thread is left as it was.
  param.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

int CurrentThreadPriority() {
  detail::ThreadRec* rec = detail::Self();
  if (ThreadCore* c = rec->core) {
    std::lock_guard<std::mutex> g(c->m);
    return c->priority;
  }
  return rec->priority;
}

void SetCurrentThreadName(const std::string& name) {
  detail::ThreadRec* rec = detail::Self();
  if (ThreadCore* c = rec->core) {
    std::lock_guard<std::mutex> g(c->m);
    c->name = name;
  } else {
    rec->name = name;
  }
  pthread_setname_np(pthread_self(), detail::OsName(name).c_str());
}

std::string CurrentThreadName() {
  detail::ThreadRec* rec = detail::Self();
  if (ThreadCore* c = rec->core) {
    std::lock_guard<std::mutex> g(c->m);
    return c->name;
  }
  return rec->name;
}

DWORD TlsAlloc() {
  // Serialises allocating and freeing. TlsGet and TlsSet do not take this lock and rely on the
  // atomic generation alone.
  std::lock_guard<std::mutex> g(detail::g_tlsLock);
  for (DWORD i = 0; i < detail::kTlsSlots; ++i) {
    auto& gen = detail::g_tlsGen[i];
    if ((gen.load(std::memory_order_relaxed) & 1) == 0) {
      gen.fetch_add(1, std::memory_order_release);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

bool TlsFree(DWORD index) {
  if (index >= detail::kTlsSlots) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(detail::g_tlsLock);
  auto& gen = detail::g_tlsGen[index];
  if ((gen.load(std::memory_order_relaxed) & 1) == 0) return Fail(ERROR_INVALID_PARAMETER);
  // Values that threads stored stay in their vectors but no longer match the generation. Nothing
  // is called to release what they point to.
  gen.fetch_add(1, std::memory_order_release);
  return true;
}

void* TlsGet(DWORD index) {
  const std::uint32_t gen =
      index < detail::kTlsSlots ? detail::g_tlsGen[index].load(std::memory_order_acquire) : 0;
  if ((gen & 1) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Null is also a valid result, so callers tell an empty slot from a bad index by the last error.
  SetLastError(ERROR_SUCCESS);
  const auto& tls = detail::Self()->tls;
  // A thread's vector reaches only as far as the highest slot it has set, so a larger index means
  // this thread has stored nothing there.
  if (index >= tls.size() || tls[index].generation != gen) return nullptr;
  return tls[index].value;
}

bool TlsSet(DWORD index, void* value) {
  if (index >= detail::kTlsSlots) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint32_t gen = detail::g_tlsGen[index].load(std::memory_order_acquire);
  if ((gen & 1) == 0) return Fail(ERROR_INVALID_PARAMETER);
  auto& tls = detail::Self()->tls;
  // The vector belongs to the calling thread, so it can grow without a lock.
  if (index >= tls.size()) tls.resize(index + 1);
  tls[index] = {value, gen};
  return true;
}

}  // namespace plat
