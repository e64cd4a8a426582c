// The engine's locks and events, its lock time-out and its process-wide event report.
//
// Every engine lock is taken with a time-out (LockTimeOut unless the caller names another)
// through CZorLock. A wait that times out is counted in CZorMutex::s_nTimedOutCount; a failed
// timed try-lock of a CZorMutex of LockTimeOut or more is reported as "Deadlock detected"
// (severity 3, E_FAIL) to the registered report handlers.
//
// A caller whose CZorLock did not obtain its lock must not touch the state the lock guards:
// it checks IsLocked() (or Result(), which is WAIT_TIMEOUT then) and fails the operation with
// WAIT_TIMEOUT (258) or does nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/status.h"

namespace plat {
class Waitable;
class Mutex;
class Event;
class Semaphore;
class SpinLock;
}  // namespace plat

// Milliseconds with which the engine takes a lock unless a caller names another.
inline constexpr std::uint32_t LockTimeOut = 60000;

struct ILockable {
  virtual ~ILockable() = default;
  virtual void Lock() = 0;  // waits without limit
  virtual void Unlock() = 0;
};

struct ITryLockable : ILockable {
  virtual bool TryLock() = 0;  // at once; true when taken
};

struct ITimedLockable : ITryLockable {
  using ITryLockable::TryLock;
  virtual bool TryLock(unsigned milliseconds) = 0;  // true when taken within the time
};

// An unnamed, recursive mutex. When its kernel object cannot be created, Lock and Unlock do
// nothing and the try-locks answer false.
class CZorMutex : public ITimedLockable {
 public:
  CZorMutex();
  ~CZorMutex() override;
  CZorMutex(const CZorMutex&) = delete;
  CZorMutex& operator=(const CZorMutex&) = delete;

  void Lock() override;
  void Unlock() override;
  // True only when the mutex is free at once (an abandoned mutex counts as not taken).
  bool TryLock() override;
  // Waits up to the time; a failed wait of LockTimeOut or more reports "Deadlock detected".
  bool TryLock(unsigned milliseconds) override;

  bool IsValid() const { return m_hMutex != nullptr; }
  plat::Mutex* GetHandle() const { return m_hMutex; }

  // Timed lock waits that failed, process-wide; never reset.
  static std::atomic<std::int32_t> s_nTimedOutCount;

 private:
  plat::Mutex* m_hMutex;
};

// An unnamed event, created not signalled. The lower-case operations are the condition-
// variable style used by the codec kit: wait releases the given mutex, waits for the event and
// takes the mutex again.
class CZorEvent {
 public:
  explicit CZorEvent(bool manual_reset);
  virtual ~CZorEvent();
  CZorEvent(const CZorEvent&) = delete;
  CZorEvent& operator=(const CZorEvent&) = delete;

  virtual bool exists();
  // Creates a new event; an event already held is not closed first. Returns exists().
  virtual bool create(bool manual_reset);
  // Closes the event; true when there was one.
  virtual bool destroy();
  virtual bool set();    // false without an event
  virtual bool reset();  // false without an event
  // Releases mutex, waits without limit, takes mutex again without limit; true when the event
  // was signalled.
  virtual bool wait(CZorMutex& mutex);
  // As wait with a limit of (microseconds + 999) / 1000 milliseconds (negative: 0).
  virtual bool timed_wait(CZorMutex& mutex, int microseconds);

  virtual bool SetEvent();
  virtual bool ResetEvent();
  virtual void Wait();  // nothing without an event
  // True when signalled within the time (0 only tests); false on time-out or without an event.
  virtual bool TimedWait(unsigned milliseconds);

  // The object to wait on together with others (plat::WaitMany); null without an event.
  plat::Event* GetHandle() const { return m_hEvent; }

 private:
  plat::Event* m_hEvent = nullptr;
};

// A counting semaphore, created with count 0 and the given maximum.
class CZorSemaphore : public ILockable {
 public:
  explicit CZorSemaphore(long maximum);
  ~CZorSemaphore() override;
  CZorSemaphore(const CZorSemaphore&) = delete;
  CZorSemaphore& operator=(const CZorSemaphore&) = delete;

  void Lock() override;    // waits without limit for one count
  void Unlock() override;  // releases one count

  bool IsValid() const { return m_hSemaphore != nullptr; }
  plat::Semaphore* GetHandle() const { return m_hSemaphore; }

 private:
  plat::Semaphore* m_hSemaphore;
};

// A light lock for short sections (spin count 1000), recursive for its owner.
class CZorSpinLock : public ITryLockable {
 public:
  CZorSpinLock();
  ~CZorSpinLock() override;
  CZorSpinLock(const CZorSpinLock&) = delete;
  CZorSpinLock& operator=(const CZorSpinLock&) = delete;

  void Lock() override;
  void Unlock() override;
  bool TryLock() override;

 private:
  plat::SpinLock* m_pLock;
};

// Scoped timed lock. A null lockable means no lock: the guard then counts as holding it.
// When TryLock(timeOut) fails with a time-out other than 0 the failure is counted in
// CZorMutex::s_nTimedOutCount. The lock is released on leaving the scope only when obtained.
class CZorLock {
 public:
  explicit CZorLock(ITimedLockable* lockable, unsigned timeOut = LockTimeOut);
  explicit CZorLock(ITimedLockable& lockable, unsigned timeOut = LockTimeOut)
      : CZorLock(&lockable, timeOut) {}
  ~CZorLock();
  CZorLock(const CZorLock&) = delete;
  CZorLock& operator=(const CZorLock&) = delete;

  // True when the guarded state may be touched: the lock was obtained, or there was none.
  bool IsLocked() const { return m_pLock == nullptr || m_bLocked; }
  // S_OK when IsLocked(), else WAIT_TIMEOUT (258).
  HRESULT Result() const { return IsLocked() ? S_OK : static_cast<HRESULT>(WAIT_TIMEOUT); }

 private:
  ITimedLockable* m_pLock;
  bool m_bLocked = false;
};

// Scoped lock without a time-out: Lock on entry, Unlock on leaving the scope. For spin locks
// and short inner sections that are never waited on for long.
class CZorUntimedLock {
 public:
  explicit CZorUntimedLock(ILockable& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CZorUntimedLock() { m_lock.Unlock(); }
  CZorUntimedLock(const CZorUntimedLock&) = delete;
  CZorUntimedLock& operator=(const CZorUntimedLock&) = delete;

 private:
  ILockable& m_lock;
};

// Severity of an event report. 0 reports nothing.
enum EEventSeverity : int {
  EVT_NONE = 0,
  EVT_ERROR = 1,
  EVT_WARNING = 2,
  EVT_SEVERE = 3,
};

using TslEventHandler = void (*)(EEventSeverity severity, std::int32_t code, const wchar_t* text);

// Calls every registered handler, in the order of their addresses, with the report; with
// severity 0 it returns at once. Handlers run under the registry lock and may report again.
void TslReportEvent(EEventSeverity severity, std::int32_t code, const wchar_t* text);
// Adds or removes a handler (a handler is registered at most once). False for a null handler,
// for one not registered (unregister), and when the registry lock timed out.
bool TslRegisterEventHandler(TslEventHandler handler);
bool TslUnregisterEventHandler(TslEventHandler handler);

// Every timed wait of the objects above (the mutex's try-locks, the event's TimedWait and
// timed_wait) goes through one wait function: (object, milliseconds) -> wait result. Tests
// install their own to shorten long waits or record the requested time; null restores the
// real wait. Returns the previous function.
using ZorWaitFunction = DWORD (*)(plat::Waitable& object, DWORD milliseconds);
ZorWaitFunction SetZorWaitFunction(ZorWaitFunction wait);
