/*
 * Builds time-limited locks on a mutex wrapper, and from two such mutexes a use/modify lock. A use
 * takes the modify mutex only long enough to count its thread in the table, while a modifier keeps
 * that mutex until Unmodify, which is what holds new uses off. Where both mutexes are needed, the
 * modify mutex is taken before the table mutex. Uses are counted by thread id, so Unuse must run
 * on the thread that called Use.
 */
#include "viewer/foundation/sync.h"

#include "platform/base/clock.h"
#include "platform/sync/thread.h"
#include "viewer/core/debug_trace.h"

namespace {

// Takes the mutex; an abandoned mutex is given back and counts as not taken.
bool TakeMutex(plat::Mutex* mutex, DWORD milliseconds) {
  if (!mutex) return false;
  const DWORD rc = plat::WaitOne(mutex, milliseconds);
  if (rc == WAIT_OBJECT_0) return true;
  // An abandoned wait still hands over ownership, so without this the caller would be told false
  // while holding the mutex.
  if (rc == WAIT_ABANDONED_0) mutex->Release();
  return false;
}

bool Negative(DWORD timeout) {
  return static_cast<std::int32_t>(timeout) < 0;
}

}  // namespace

// ---- CSync

CSync::CSync() : m_hMutex(new plat::Mutex(false)) {
  if (!m_hMutex->IsValid()) {
    delete m_hMutex;
    m_hMutex = nullptr;
  }
}

CSync::~CSync() {
  delete m_hMutex;
}

bool CSync::TryLock(DWORD milliseconds, DWORD) {
  return TakeMutex(m_hMutex, milliseconds);
}

void CSync::Unlock() {
  if (m_hMutex) m_hMutex->Release();
}

// ---- CLock

CLock::CLock(CSync2* sync, DWORD timeout, DWORD pollInterval) {
  if (!sync) return;
  if (sync->Modify(timeout, pollInterval)) {
    m_object = sync;
    // The object is kept as a void pointer, so the cast must name the same type that was stored.
    m_unlock = [](void* o) { static_cast<CSync2*>(o)->Unmodify(); };
  } else {
    m_timedOut = true;
  }
}

CLock::~CLock() {
  if (m_object) m_unlock(m_object);
}

// ---- CBasicLock

CBasicLock::CBasicLock(CSync* sync, DWORD timeout) {
  if (!sync) return;
  if (TakeMutex(sync->GetHandle(), timeout))
    m_sync = sync;
  else
    m_timedOut = true;
}

CBasicLock::~CBasicLock() {
  if (m_sync) m_sync->GetHandle()->Release();
}

// ---- CSync2

CSync2::CSync2() = default;
CSync2::~CSync2() = default;

bool CSync2::IsFree(DWORD self) {
  if (!m_table.TryLock(LockTimeOut)) return false;
  // Relies on Unuse erasing entries that reach zero; a leftover entry of another thread would look
  // like a user.
  const bool free = m_users.empty() || (m_users.size() == 1 && m_users.begin()->first == self);
  m_table.Unlock();
  return free;
}

bool CSync2::Use(DWORD timeout) {
  if (!m_modify.TryLock(timeout)) return false;
  // The table is only touched under its lock; a use that cannot record itself fails.
  if (!m_table.TryLock(LockTimeOut)) {
    m_modify.Unlock();
    return false;
  }
  ++m_users[plat::CurrentThreadId()];
  m_table.Unlock();
  m_modify.Unlock();
  return true;
}

void CSync2::Unuse() {
  const bool modify = m_modify.TryLock(LockTimeOut);
  if (!modify) DebugTrace(L"*** CRITICAL ERROR *** CSync2::Unuse() LOCK TIMEOUT\n");
  if (m_table.TryLock(LockTimeOut)) {
    auto it = m_users.find(plat::CurrentThreadId());
    // Nested uses only count down here; the entry goes with the last one.
    if (it != m_users.end() && --it->second <= 0) m_users.erase(it);
    m_table.Unlock();
  }
  if (modify) m_modify.Unlock();
}

bool CSync2::Modify(DWORD timeout, DWORD pollInterval) {
  const DWORD self = plat::CurrentThreadId();
  const std::uint32_t start = plat::TickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  auto elapsed = [start] { return static_cast<DWORD>(plat::TickCount() - start); };
  for (;;) {
    if (!IsFree(self)) {
      if (!Negative(timeout) && elapsed() < timeout) {
        plat::Sleep(pollInterval);
        continue;
      }
    }
    if (!Negative(timeout) && elapsed() >= timeout) return false;
    if (m_modify.TryLock(0)) {
      // Checked again under the modify mutex, since another thread may have begun a use after the
      // first check; from here on none can.
      if (IsFree(self)) return true;
      m_modify.Unlock();
    }
    if (!Negative(timeout) && elapsed() >= timeout) return false;
    plat::Sleep(pollInterval);
  }
}

void CSync2::Unmodify() {
  m_modify.Unlock();
}

// ---- holders

CWaitToModify::CWaitToModify(CSync2* sync, DWORD timeout, DWORD pollInterval) {
  // A null lock counts as timed out here, whereas CLock and CBasicLock report no time-out for one.
  if (sync && sync->Modify(timeout, pollInterval))
    m_sync = sync;
  else
    m_timedOut = true;
}

CWaitToModify::~CWaitToModify() {
  if (m_sync) m_sync->Unmodify();
}

CWaitToUse::CWaitToUse(CSync2* sync, DWORD timeout) {
  if (sync && sync->Use(timeout))
    m_sync = sync;
  else
    m_timedOut = true;
}

CWaitToUse::~CWaitToUse() {
  if (m_sync) m_sync->Unuse();
}
