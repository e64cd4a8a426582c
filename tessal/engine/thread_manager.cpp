/*
 * Runs functions on worker threads and keeps the set of those still running, so that a shutdown
 * can ask them to stop and wait for them. ZorBeginThread makes a worker; Start adds it to the
 * manager and creates the thread, whose InitInstance runs the function and whose ExitInstance
 * takes the worker out again. The manager's mutex guards the set, and the empty event, on which
 * Close waits, follows its contents. Stopping is cooperative: Terminate sets an event that the
 * worker's code has to look at.
 */
#include "tessal/engine/thread_manager.h"

namespace tsl {

namespace {
constexpr wchar_t kWorkerReportName[] = L"CWorkerThread";
constexpr DWORD kCloseWait = 20000;
}  // namespace

CWorkerThread::CWorkerThread(const char* name, CThreadManager* manager, ZorThreadFunction function,
                             void* argument)
    : CZorThread(name), m_pFunction(function), m_pArgument(argument), m_pManager(manager) {
  m_bAutoDelete = function != nullptr;
  // Set from the beginning, so that destroying a worker that was never started does not block in
  // the destructor.
  m_evStart.SetEvent();
}

CWorkerThread::~CWorkerThread() {
  m_evStart.Wait();
  // A self-deleting worker gets here on its own thread, where a join would wait for itself.
  if (!IsCurrentThread()) {
    m_evStop.SetEvent();
    WaitFor();
  }
}

bool CWorkerThread::Start(CThreadManager* manager, EPriority priority) {
  m_evStart.ResetEvent();
  if (manager) manager->Add(this);
  bool started = CreateThread(priority);
  if (!started && manager) manager->Remove(this);
  m_evStart.SetEvent();  // the last touch: the thread may end and delete the worker now
  return started;
}

// Independent of the stop event: the first caller gets 0, later ones 1, and IsTerminated does not
// change.
std::int32_t CWorkerThread::MarkTerminated() {
  return m_nTerminate.exchange(1);
}

void CWorkerThread::Terminate() {
  m_evStop.SetEvent();
}

bool CWorkerThread::IsTerminated() {
  return m_evStop.TimedWait(0);
}

bool CWorkerThread::InitInstance() {
  _TessalThreadRegister(kWorkerReportName);
  _TessalThreadStart(kWorkerReportName);
  CZorThread::InitInstance();
  bool ran = false;
  // When Start has already added this worker, Add answers true even if Close came in between, and
  // the function still runs. A refusal skips the function.
  if (m_pManager && !m_pManager->Add(this)) {
    m_pManager = nullptr;  // closing, and it never had this worker
    ran = true;
  } else if (m_pFunction) {
    m_nResult = m_pFunction(m_pArgument);
    ran = true;
  }
  _TessalThreadEnd(kWorkerReportName);
  return !ran;
}

DWORD CWorkerThread::ExitInstance() {
  if (m_pManager) m_pManager->Remove(this);
  m_pManager = nullptr;
  return m_nResult;
}

CThreadManager::CThreadManager() {
  m_evEmpty.SetEvent();
}

CThreadManager::~CThreadManager() {
  Close(true, kCloseWait);
  // The last worker signals the empty event while it holds the lock: let it leave first.
  CZorLock lock(m_mutex);
}

bool CThreadManager::Add(IManagedThread* thread) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return false;
  if (m_nClosing.load() == 0) {
    if (m_threads.insert(thread).second) m_evEmpty.ResetEvent();
    return true;
  }
  return m_threads.count(thread) != 0;
}

void CThreadManager::Remove(IManagedThread* thread) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return;
  m_threads.erase(thread);
  if (m_threads.empty()) m_evEmpty.SetEvent();
}

bool CThreadManager::Close(bool wait, DWORD timeout) {
  {
    CZorLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    m_nClosing.store(1);
  }
  {
    CZorLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    // Under the lock a listed worker cannot get past Remove in ExitInstance, so it does not delete
    // itself while it is being told to stop.
    for (IManagedThread* thread : m_threads) thread->Terminate();
  }
  return wait ? WaitFor(timeout) : true;
}

bool CThreadManager::WaitFor(DWORD timeout) {
  return m_evEmpty.TimedWait(timeout);
}

std::size_t CThreadManager::Count() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return 0;
  return m_threads.size();
}

void CThreadManager::Reset() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return;
  if (m_threads.empty()) {
    m_nClosing.store(0);
    m_evEmpty.SetEvent();
  }
}

CThreadManager& GetDefaultThreadManager() {
  static CThreadManager s_tm;
  return s_tm;
}

}  // namespace tsl

tsl::CWorkerThread* ZorBeginThread(const char* name, tsl::CThreadManager* manager,
                                   tsl::ZorThreadFunction function, void* argument,
                                   CZorThread::EPriority priority) {
  auto* worker = new tsl::CWorkerThread(name, manager, function, argument);
  if (!worker->Start(manager, priority)) {
    delete worker;
    return nullptr;
  }
  // A worker with a function may have finished and deleted itself by now, so the pointer is good
  // only while the caller knows that the function is running.
  return worker;
}

tsl::CWorkerThread* ZorBeginThread(const char* name, tsl::ZorThreadFunction function,
                                   void* argument, CZorThread::EPriority priority) {
  return ZorBeginThread(name, &tsl::GetDefaultThreadManager(), function, argument, priority);
}

namespace {
std::atomic<TslThreadEventHook> g_threadEventHook{nullptr};

HRESULT Report(ETslThreadEvent event, const wchar_t* name) {
  // Loaded once, so a hook removed between the test and the call cannot lead to a null call.
  TslThreadEventHook hook = g_threadEventHook.load();
  return hook ? hook(event, name) : E_FAIL;
}
}  // namespace

TslThreadEventHook TslSetThreadEventHook(TslThreadEventHook hook) {
  return g_threadEventHook.exchange(hook);
}

HRESULT _TessalThreadRegister(const wchar_t* name) {
  return Report(TSL_THREAD_REGISTER, name);
}

HRESULT _TessalThreadStart(const wchar_t* name) {
  return Report(TSL_THREAD_START, name);
}

HRESULT _TessalThreadEnd(const wchar_t* name) {
  Report(TSL_THREAD_END, name);
  return E_FAIL;
}
