// Threads: creation (optionally suspended), exit codes, priorities, names, thread ids and
// thread-local storage slots.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/status.h"
#include "platform/sync/waitable.h"

namespace plat {

// Exit code reported while a thread runs (or has not started).

// Relative thread priorities. On Linux they become nice values of the thread (idle 19 above
// the process's base, lowest +5, below normal +2, above normal -2, highest -5, time
// critical -10); when the system refuses a value (raising priority without privilege) the
// priority is only recorded.
inline constexpr int kPriorityIdle = -15;
inline constexpr int kPriorityLowest = -2;
inline constexpr int kPriorityBelowNormal = -1;
inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityAboveNormal = 1;
inline constexpr int kPriorityHighest = 2;
inline constexpr int kPriorityTimeCritical = 15;
inline constexpr int kPriorityErrorReturn = 0x7FFFFFFF;

using ThreadProc = DWORD (*)(void* argument);

// A thread; the object is signalled when the thread has ended. Destroying the object does
// not stop a running thread. A thread created suspended that is never resumed ends without
// running its procedure when its object is destroyed.
class Thread : public Waitable {
 public:
  Thread() = default;
  ~Thread() override;

  // Starts proc(argument) on a new thread (stackSize 0: the default). Fails with
  // ERROR_INVALID_PARAMETER for a null proc and ERROR_INVALID_STATE while an earlier thread
  // of this object still runs; after it ended, the object takes the new thread. Not to be
  // called while other threads wait on the object.
  bool Create(ThreadProc proc, void* argument, bool suspended = false, std::size_t stackSize = 0);

  // Suspend counts work only before the thread starts: Suspend on a started thread fails
  // (0xFFFFFFFF, ERROR_NOT_SUPPORTED). Both return the count before the call; the thread
  // starts when Resume brings the count to 0.
  DWORD Resume();
  DWORD Suspend();

  DWORD Id() const;  // 0 without a thread
  // STILL_ACTIVE until the thread has ended, then the procedure's result.
  bool GetExitCode(DWORD* code) const;
  // Accepts kPriorityIdle, -2..2 and kPriorityTimeCritical (else ERROR_INVALID_PARAMETER).
  // A thread not yet started takes the priority when it starts.
  bool SetPriority(int priority);
  int GetPriority() const;  // the value last set; kPriorityErrorReturn without a thread
  // The full name is kept; the system's name is cut to 15 bytes.
  bool SetName(const std::string& name);
  std::string GetName() const;
  DWORD Join(DWORD timeout) { return Wait(timeout); }
};

// Ids are unique for the life of the process and never 0.
DWORD CurrentThreadId();
bool SetCurrentThreadPriority(int priority);
// Moves the calling thread to the idle scheduling class (SCHED_IDLE): it runs only when no
// other thread wants the processor. False when the system refuses.
bool SetCurrentThreadIdleScheduling();
int CurrentThreadPriority();
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

// Thread-local storage slots. A new slot reads null on every thread.
DWORD TlsAlloc();  // TLS_OUT_OF_INDEXES when none is left
bool TlsFree(DWORD index);
// Sets the last error to ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a slot not allocated.
void* TlsGet(DWORD index);
bool TlsSet(DWORD index, void* value);

}  // namespace plat
