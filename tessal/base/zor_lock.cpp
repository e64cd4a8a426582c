/*
 * Wraps the platform's mutex, event, semaphore and spin lock, adds a scoped timed lock, and keeps
 * the process-wide list of event handlers. Waits with a time limit go through one replaceable
 * function, while endless waits call the platform object directly. A mutex wait that fails after
 * LockTimeOut or longer is reported to the handlers. The handler list has a mutex of its own,
 * taken by a separate guard, so that a time-out there cannot start another report.
 */
#include "tessal/base/zor_lock.h"

#include <set>

#include "platform/sync/spin_lock.h"
#include "platform/sync/waitable.h"

std::atomic<std::int32_t> CZorMutex::s_nTimedOutCount{0};

namespace {

DWORD RealWait(plat::Waitable& object, DWORD milliseconds) {
  return object.Wait(milliseconds);
}

// Holds a valid function at all times, since SetZorWaitFunction turns null into RealWait;
// TimedWait can therefore call it untested. The release on exchange and the acquire on load let a
// waiting thread see what was written before the function was installed.
std::atomic<ZorWaitFunction> g_wait{&RealWait};

DWORD TimedWait(plat::Waitable& object, DWORD milliseconds) {
  return g_wait.load(std::memory_order_acquire)(object, milliseconds);
}

template <class T>
T* Created(T* object) {
  // An object that could not be set up is deleted and becomes null, so the wrappers need only a
  // null test before use.
  if (object->IsValid()) return object;
  delete object;
  return nullptr;
}

}  // namespace

ZorWaitFunction SetZorWaitFunction(ZorWaitFunction wait) {
  return g_wait.exchange(wait ? wait : &RealWait, std::memory_order_acq_rel);
}

// ---- CZorMutex

CZorMutex::CZorMutex() : m_hMutex(Created(new plat::Mutex(false))) {}

CZorMutex::~CZorMutex() {
  delete m_hMutex;
}

void CZorMutex::Lock() {
  if (m_hMutex) m_hMutex->Wait(INFINITE);  // signalled or abandoned: held either way
}

void CZorMutex::Unlock() {
  if (m_hMutex) m_hMutex->Release();
}

namespace {

// A wait that reports an abandoned mutex leaves the caller owning it; a try-lock that counts
// that as a failure must give the ownership back, or the mutex would stay held for good.
bool TakeMutex(plat::Mutex* mutex, unsigned milliseconds) {
  const DWORD rc = TimedWait(*mutex, milliseconds);
  if (rc == WAIT_OBJECT_0) return true;
  if (rc == WAIT_ABANDONED_0) mutex->Release();
  return false;
}

}  // namespace

bool CZorMutex::TryLock() {
  return m_hMutex && TakeMutex(m_hMutex, 0);
}

bool CZorMutex::TryLock(unsigned milliseconds) {
  if (m_hMutex && TakeMutex(m_hMutex, milliseconds)) return true;
  // Short waits and polls may fail in normal use and stay silent; only a wait of at least
  // LockTimeOut is reported.
  if (milliseconds >= LockTimeOut)
    TslReportEvent(EVT_SEVERE, static_cast<std::int32_t>(E_FAIL), L"Deadlock detected");
  return false;
}

// ---- CZorEvent

CZorEvent::CZorEvent(bool manual_reset) {
  // create deletes what m_hEvent holds, so the member must already be null here.
  create(manual_reset);
}

CZorEvent::~CZorEvent() {
  delete m_hEvent;
}

bool CZorEvent::exists() {
  return m_hEvent != nullptr;
}

bool CZorEvent::create(bool manual_reset) {
  // The event replaced is closed, not leaked; waits in progress on it end normally.
  plat::Event* created = Created(new plat::Event(manual_reset, false));
  // The old event goes even when the new one could not be made; the object is then without an
  // event and the result is false.
  delete m_hEvent;
  m_hEvent = created;
  return exists();
}

bool CZorEvent::destroy() {
  if (!m_hEvent) return false;
  delete m_hEvent;
  m_hEvent = nullptr;
  return true;
}

bool CZorEvent::set() {
  return m_hEvent && m_hEvent->Set();
}

bool CZorEvent::reset() {
  return m_hEvent && m_hEvent->Reset();
}

bool CZorEvent::wait(CZorMutex& mutex) {
  // The caller must hold the mutex. It is given up so that another thread can get in and set the
  // event, and taken back whatever the wait returned. Others may have held it meanwhile, so
  // guarded data has to be read again.
  mutex.Unlock();
  const bool signalled = m_hEvent && m_hEvent->Wait(INFINITE) == WAIT_OBJECT_0;
  mutex.Lock();
  return signalled;
}

bool CZorEvent::timed_wait(CZorMutex& mutex, int microseconds) {
  const long long us = microseconds < 0 ? 0 : microseconds;
  // Rounds up so that a short wait does not turn into a poll: 1 gives 1 ms and 1500 gives 2 ms,
  // while 0 or less gives 0. The sum is a long long because adding 999 could overflow an int.
  const auto milliseconds = static_cast<unsigned>((us + 999) / 1000);
  mutex.Unlock();
  const bool signalled = TimedWait(milliseconds);
  mutex.Lock();
  return signalled;
}

bool CZorEvent::SetEvent() {
  return set();
}

bool CZorEvent::ResetEvent() {
  return reset();
}

void CZorEvent::Wait() {
  if (m_hEvent) m_hEvent->Wait(INFINITE);
}

bool CZorEvent::TimedWait(unsigned milliseconds) {
  // The :: is needed because the member of the same name hides the free function.
  return m_hEvent && ::TimedWait(*m_hEvent, milliseconds) == WAIT_OBJECT_0;
}

// ---- CZorSemaphore

CZorSemaphore::CZorSemaphore(long maximum)
    : m_hSemaphore(Created(new plat::Semaphore(0, maximum))) {}

CZorSemaphore::~CZorSemaphore() {
  delete m_hSemaphore;
}

// The count starts at 0, so the first Lock blocks until Unlock has been called.
void CZorSemaphore::Lock() {
  if (m_hSemaphore) m_hSemaphore->Wait(INFINITE);
}

void CZorSemaphore::Unlock() {
  if (m_hSemaphore) m_hSemaphore->Release(1);
}

// ---- CZorSpinLock

CZorSpinLock::CZorSpinLock() : m_pLock(new plat::SpinLock(1000)) {}

CZorSpinLock::~CZorSpinLock() {
  delete m_pLock;
}

void CZorSpinLock::Lock() {
  // No null test here, unlike in the other wrappers: a plain new throws instead of giving null.
  m_pLock->Lock();
}

void CZorSpinLock::Unlock() {
  m_pLock->Unlock();
}

bool CZorSpinLock::TryLock() {
  return m_pLock->TryLock();
}

// ---- CZorLock

CZorLock::CZorLock(ITimedLockable* lockable, unsigned timeOut) : m_pLock(lockable) {
  if (!m_pLock) return;
  m_bLocked = m_pLock->TryLock(timeOut);
  // A failed poll (timeOut 0) is not counted as a time-out. The constructor does not throw on
  // failure, so the owner of the lock object has to check whether it holds the lock.
  if (!m_bLocked && timeOut != 0) CZorMutex::s_nTimedOutCount.fetch_add(1);
}

CZorLock::~CZorLock() {
  if (m_pLock && m_bLocked) m_pLock->Unlock();
}

// ---- event reports

namespace {

// lock guards handlers. Being a set, it keeps one entry for a handler registered twice.
struct Registry {
  CZorMutex lock;
  std::set<TslEventHandler> handlers;
};

Registry& Reports() {
  static Registry* registry = new Registry;  // lives to the end of the process
  return *registry;
}

// The registry lock is taken with LockTimeOut; a time-out is counted but never reported (the
// report would need this same lock).
class RegistryLock {
 public:
  // Works on the platform mutex directly because CZorMutex::TryLock would report a failure. Unlike
  // that call it accepts an abandoned mutex as held. Without a handle the guard stays unlocked and
  // the callers give up.
  explicit RegistryLock(CZorMutex& m) : mutex_(m.GetHandle()) {
    if (!mutex_) return;
    const DWORD rc = TimedWait(*mutex_, LockTimeOut);
    locked_ = rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED_0;
    if (!locked_) CZorMutex::s_nTimedOutCount.fetch_add(1);
  }
  ~RegistryLock() {
    if (locked_) mutex_->Release();
  }
  bool locked() const { return locked_; }

 private:
  plat::Mutex* mutex_;
  bool locked_ = false;
};

}  // namespace

void TslReportEvent(EEventSeverity severity, std::int32_t code, const wchar_t* text) {
  if (severity == EVT_NONE) return;
  Registry& r = Reports();
  RegistryLock guard(r.lock);
  if (!guard.locked()) return;
  // A handler may register or remove handlers: walk a copy.
  const std::set<TslEventHandler> handlers = r.handlers;
  // The guard is still held here, so a slow handler keeps other threads' reports and registrations
  // waiting. A handler removed during this walk is still called from the copy, and one added is
  // first called by the next report.
  for (TslEventHandler h : handlers) h(severity, code, text);
}

bool TslRegisterEventHandler(TslEventHandler handler) {
  if (!handler) return false;
  Registry& r = Reports();
  RegistryLock guard(r.lock);
  if (!guard.locked()) return false;
  // A handler that is already present also gives true.
  r.handlers.insert(handler);
  return true;
}

bool TslUnregisterEventHandler(TslEventHandler handler) {
  if (!handler) return false;
  Registry& r = Reports();
  RegistryLock guard(r.lock);
  // False means either that the handler was not registered or that the lock could not be taken, in
  // which case it may still be in the list.
  return guard.locked() && r.handlers.erase(handler) == 1;
}
