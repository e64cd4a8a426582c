// Internals shared by the sources of platform/sync; not included from outside the folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace plat {

class MessageHandler;
class MessageSource;
class Waitable;

namespace detail {

struct Core;

// One blocked wait. Objects that change state wake every waiter registered with them; the
// waiter then re-checks all its objects under their locks.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  std::vector<const Core*> tokens;  // events pulsed for this waiter, valid for one check

  void Wake() {
    std::lock_guard<std::mutex> g(m);
    woken = true;
    cv.notify_one();
  }
  bool HasToken(const Core* c) {
    std::lock_guard<std::mutex> g(m);
    for (const Core* t : tokens)
      if (t == c) return true;
    return false;
  }
};

struct ThreadRec;

// What an object's check needs to know about the waiting thread.
struct WaitCtx {
  DWORD tid = 0;
  ThreadRec* self = nullptr;
  Waiter* waiter = nullptr;  // null on the first, non-blocking check
  // Message queue checks (see QueueCore).
  unsigned queueMode = 0;
  std::uint32_t filterMin = 0;
  std::uint32_t filterMax = 0;
  void* filterWindow = nullptr;
};

// The shared, reference-counted state behind every waitable object (the "kernel object").
struct Core {
  std::atomic<long> refs{1};
  std::mutex m;
  std::vector<Waiter*> waiters;

  virtual ~Core() = default;
  // Both run with m held. Ready: a wait by ctx could be satisfied now. Take: consume what
  // Ready reported; true when the object was an abandoned mutex.
  virtual bool Ready(const WaitCtx& ctx) const = 0;
  virtual bool Take(const WaitCtx& ctx) {
    (void)ctx;
    return false;
  }

  void WakeAll() {  // with m held
    for (Waiter* w : waiters) w->Wake();
  }
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

inline constexpr DWORD kMaxWaitObjects = 64;

// Waits on 1..kMaxWaitObjects+1 cores (no null entries; no duplicates when all is set).
// Returns WAIT_OBJECT_0+i, WAIT_ABANDONED_0+i or WAIT_TIMEOUT.
DWORD WaitCores(Core* const* cores, DWORD n, bool all, DWORD timeout, WaitCtx& ctx);
// Checks the objects of a public wait and copies their cores to out. Returns ERROR_SUCCESS,
// ERROR_INVALID_PARAMETER (no list, count 0 or above max, duplicates in a wait for all) or
// ERROR_INVALID_HANDLE (a null or invalid object).
DWORD CollectCores(Waitable* const* objects, DWORD count, DWORD max, bool all, Core** out);

struct MutexCore;
struct ThreadCore;
struct QueueCore;

struct TlsEntry {
  void* value = nullptr;
  std::uint32_t generation = 0;
};

// Per-thread record of every thread that uses the layer, created on first use.
struct ThreadRec {
  DWORD tid = 0;
  ThreadCore* core = nullptr;     // set for threads started through Thread
  std::vector<MutexCore*> owned;  // mutexes held, one reference each
  QueueCore* queue = nullptr;     // message queue, created on first use
  MessageHandler* handler = nullptr;
  MessageSource* source = nullptr;
  std::vector<Core*> handling;  // sends from other threads being handled, innermost last
  std::string name;             // for threads without a core
  int priority = 0;             // for threads without a core
  std::vector<TlsEntry> tls;
  bool finalized = false;
};

ThreadRec* Self();

inline bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}
inline DWORD FailCount(DWORD error) {
  SetLastError(error);
  return 0xFFFFFFFFu;
}
inline DWORD FailWait(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}
// Marks the mutexes still held as abandoned (waitable.cpp).
void AbandonMutexes(ThreadRec* rec);
// Unregisters and closes the thread's queue, failing pending sends (message.cpp).
void CloseQueue(ThreadRec* rec);

}  // namespace detail
}  // namespace plat
