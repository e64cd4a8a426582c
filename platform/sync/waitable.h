// Waitable objects (events, mutexes, semaphores; threads in thread.h) and the waits on them.
// Time-outs are in milliseconds, INFINITE waits without limit; results are WAIT_OBJECT_0+i,
// WAIT_ABANDONED_0+i, WAIT_TIMEOUT or WAIT_FAILED with the reason in plat::GetLastError.
#pragma once

#include "platform/base/status.h"

namespace plat {

namespace detail {
struct Core;
}

// Most objects one wait can take.
inline constexpr DWORD kMaximumWaitObjects = 64;

// Common base. An object holds one reference on a shared state; a wait in progress holds
// another, so an object destroyed while others wait on it does not pull the state away.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // False when the object could not be created (invalid arguments) or, for a thread, none
  // was started; waits on it fail with ERROR_INVALID_HANDLE.
  bool IsValid() const { return core_ != nullptr; }
  DWORD Wait(DWORD timeout = INFINITE);

  detail::Core* core() const { return core_; }

 protected:
  Waitable() = default;
  detail::Core* core_ = nullptr;
};

// Manual-reset events stay signalled until Reset; auto-reset events are cleared by the one
// wait they satisfy.
class Event : public Waitable {
 public:
  explicit Event(bool manualReset, bool initiallySet = false);
  bool Set();
  bool Reset();
  // Releases the threads waiting at this moment (manual reset: all of them; auto reset: the
  // one that waits longest) and leaves the event reset. A wait-all waiter is released only
  // when its other objects are signalled at the same moment.
  bool Pulse();
};

// A recursive mutex. A thread that ends while holding it leaves it abandoned: the next
// thread to acquire it gets WAIT_ABANDONED (and holds it).
class Mutex : public Waitable {
 public:
  explicit Mutex(bool initiallyOwned = false);
  // Releases one level of ownership; ERROR_NOT_OWNER when the caller does not hold it.
  bool Release();
};

// A counting semaphore with a maximum; signalled while its count is above zero.
class Semaphore : public Waitable {
 public:
  // Invalid (ERROR_INVALID_PARAMETER) unless 0 <= initial <= maximum and maximum > 0.
  Semaphore(long initial, long maximum);
  // Adds count (> 0); fails with ERROR_TOO_MANY_POSTS, changing nothing, when the count
  // would pass the maximum. previous receives the count before the call.
  bool Release(long count = 1, long* previous = nullptr);
};

DWORD WaitOne(Waitable* object, DWORD timeout);
// Waits for any (the lowest index that is signalled) or all of 1..64 objects. A wait for all
// acquires all of them at once; a wait for any consumes only the object it reports.
DWORD WaitMany(Waitable* const* objects, DWORD count, bool waitAll, DWORD timeout);

}  // namespace plat
