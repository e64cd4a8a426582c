/*
 * Runs an object's start, run and exit steps on a platform thread and keeps the thread's name
 * findable by id meanwhile. CreateThread hands the object to ThreadProc, which calls InitInstance,
 * then Run when that returned true, and ExitInstance in either case, even after an exception.
 * WaitFor joins and drops the handle, after which CreateThread can be used again.
 */
#include "tessal/engine/zor_thread.h"

#include <map>

#include "platform/sync/thread.h"
#include "tessal/base/zor_lock.h"

namespace {

class CThreadNames {
 public:
  void Add(DWORD id, const std::string& name) {
    m_lock.Lock();
    m_names[id] = name;
    m_lock.Unlock();
  }
  void Remove(DWORD id) {
    m_lock.Lock();
    m_names.erase(id);
    m_lock.Unlock();
  }
  std::string Find(DWORD id) {
    m_lock.Lock();
    auto it = m_names.find(id);
    // Copied while locked, since a reference into the map could dangle once another thread removes
    // the entry.
    std::string name = it == m_names.end() ? std::string() : it->second;
    m_lock.Unlock();
    return name;
  }

 private:
  CZorSpinLock m_lock;
  std::map<DWORD, std::string> m_names;
};

CThreadNames& ThreadNames() {
  static CThreadNames* names = new CThreadNames;  // threads may still end during exit
  return *names;
}

constexpr DWORD kAbnormalExit = 0xFFFFFFFFu;

}  // namespace

std::string TslGetThreadName(DWORD threadId) {
  return ThreadNames().Find(threadId);
}

CZorThread::CZorThread(const char* name) : m_sName(name ? name : "") {}

CZorThread::~CZorThread() {
  delete m_hThread;
}

CZorThread::EPriority CZorThread::ClampPriority(std::int32_t priority) {
  if (priority < PRIORITY_LOWEST) return PRIORITY_LOWEST;
  if (priority > PRIORITY_HIGHEST) return PRIORITY_HIGHEST;
  return static_cast<EPriority>(priority);
}

bool CZorThread::CreateThread(EPriority priority) {
  m_ePriority = priority;
  // A poll without waiting: a thread that has already ended lets the object start anew, even
  // without WaitFor.
  if (m_hThread && m_hThread->Wait(0) != WAIT_OBJECT_0) return false;  // one runs already
  delete m_hThread;
  m_hThread = new plat::Thread;
  // Started suspended so that the handle and id are stored before the thread can run (and,
  // with auto-delete, end and delete this object).
  if (!m_hThread->Create(&CZorThread::ThreadProc, this, true)) {
    delete m_hThread;
    m_hThread = nullptr;
    m_nThreadId = 0;
    return false;
  }
  m_nThreadId = m_hThread->Id();
  m_hThread->Resume();
  return true;
}

bool CZorThread::WaitFor() {
  // A thread joining itself would never return.
  if (!m_hThread || IsCurrentThread()) return false;
  DWORD result = m_hThread->Join(INFINITE);
  delete m_hThread;
  m_hThread = nullptr;
  return result == WAIT_OBJECT_0;
}

bool CZorThread::SetPriority(EPriority priority) {
  if (!m_hThread) return false;
  return m_hThread->SetPriority(ClampPriority(priority));
}

bool CZorThread::InitInstance() {
  // An override that skips this base step leaves the stored priority unapplied.
  plat::SetCurrentThreadPriority(ClampPriority(m_ePriority));
  return true;
}

DWORD CZorThread::ExitInstance() {
  return m_nExitCode;
}

DWORD CZorThread::Run() {
  return m_nExitCode;
}

bool CZorThread::IsCurrentThread() const {
  // The handle test matters because m_nThreadId keeps its value after WaitFor and the system may
  // reuse that id.
  return m_hThread != nullptr && plat::CurrentThreadId() == m_nThreadId;
}

DWORD CZorThread::ThreadProc(void* argument) {
  auto* self = static_cast<CZorThread*>(argument);
  if (!self) return 0;
  // Kept in a local because auto-delete may destroy the object before the name is removed.
  const DWORD id = plat::CurrentThreadId();
  if (!self->m_sName.empty()) plat::SetCurrentThreadName(self->m_sName);
  ThreadNames().Add(id, self->m_sName);

  bool failed = false;
  try {
    self->m_nExitCode = 0;
    if (self->InitInstance()) self->m_nExitCode = self->Run();
  } catch (...) {
    // An escaping exception ends the thread as a return does, so that the exit step still
    // unregisters and cleans up; the exit code tells the failure.
    failed = true;
    self->m_nExitCode = kAbnormalExit;
  }

  DWORD code = kAbnormalExit;
  try {
    code = self->ExitInstance();
    // ExitInstance still runs after a failure, but its result is replaced so that an override
    // cannot hide it.
    if (failed) code = kAbnormalExit;
    if (self->m_bAutoDelete) delete self;
  } catch (...) {
    code = kAbnormalExit;
  }
  ThreadNames().Remove(id);
  return code;
}
