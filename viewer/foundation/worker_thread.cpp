#include "viewer/foundation/worker_thread.h"

#include <mutex>
#include <vector>

#include "platform/sync/message.h"

namespace {

thread_local CWorkerThread* t_currentWorker = nullptr;

// The managers that exist. A worker calls into its managers only through this registry, so a
// manager destroyed while one of its threads still runs is not called after it is gone.
struct ManagerRegistry {
  std::mutex lock;
  std::set<CThreadManager*> live;
};

ManagerRegistry& Registry() {
  static ManagerRegistry* registry = new ManagerRegistry;  // lives as long as the process
  return *registry;
}

void AddToLive(CThreadManager* manager, IManagedThread* thread) {
  ManagerRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.live.count(manager)) manager->Add(thread);
}

void RemoveFromLive(CThreadManager* manager, IManagedThread* thread) {
  ManagerRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.live.count(manager)) manager->Remove(thread);
}

}  // namespace

// ---- CWorkerThread

CWorkerThread::CWorkerThread(const char* name, CThreadManager* manager, WorkerProc procedure,
                             void* argument)
    : m_procedure(procedure), m_argument(argument), m_manager(manager), m_name(name ? name : "") {
  if (m_procedure) m_bAutoDelete = true;
}

CWorkerThread::~CWorkerThread() {
  // A thread that was never resumed is cancelled by its thread object: nothing to wait for.
  if (m_bAutoDelete || !m_runs || plat::CurrentThreadId() == m_thread.Id()) return;
  if (m_thread.Wait(10000) == WAIT_TIMEOUT) m_thread.Wait(INFINITE);
}

bool CWorkerThread::CreateThread(DWORD flags, std::size_t stackSize) {
  const bool suspended = (flags & CREATE_SUSPENDED) != 0;
  if (!m_thread.Create(&CWorkerThread::Entry, this, suspended, stackSize)) return false;
  m_runs = !suspended;
  return true;
}

DWORD CWorkerThread::ResumeThread() {
  // A worker that deletes itself may be gone as soon as it runs: nothing of it is touched
  // after the resume (only the destructor of a kept worker reads m_runs).
  if (m_bAutoDelete) return m_thread.Resume();
  const DWORD previous = m_thread.Resume();
  if (previous == 1) m_runs = true;
  return previous;
}

bool CWorkerThread::SetThreadPriority(int priority) {
  return m_thread.SetPriority(priority);
}

DWORD CWorkerThread::Entry(void* p) {
  auto* self = static_cast<CWorkerThread*>(p);
  t_currentWorker = self;
  // The thread's queue exists before anyone can ask it to stop through WM_QUIT.
  plat::Msg msg;
  plat::PeekMessage(&msg, 0, 0, plat::PM_NOREMOVE);
  if (self->InitInstance()) self->m_exitCode = self->Run();
  const int code = self->ExitInstance();
  t_currentWorker = nullptr;
  if (self->m_bAutoDelete) delete self;
  return static_cast<DWORD>(code);
}

bool CWorkerThread::InitInstance() {
  if (m_manager) {
    CThreadManager* def = &GetDefaultThreadManager();
    if (m_manager != def) AddToLive(def, this);
    AddToLive(m_manager, this);
  }
  if (m_procedure) {
    try {
      m_exitCode = m_procedure(m_argument);
    } catch (...) {
      // A failing procedure ends its thread normally.
      m_exitCode = 0;
    }
  }
  return false;
}

int CWorkerThread::Run() {
  plat::Msg msg;
  while (!IsTerminated()) {
    const int rc = plat::GetMessage(&msg);
    if (rc == 0) return static_cast<int>(msg.wParam);
    if (rc < 0) break;
    plat::DispatchMessage(msg);
  }
  return 0;
}

int CWorkerThread::ExitInstance() {
  if (CThreadManager* manager = m_manager) {
    CThreadManager* def = &GetDefaultThreadManager();
    if (manager != def) RemoveFromLive(def, this);
    m_manager = nullptr;
    RemoveFromLive(manager, this);
  }
  return m_exitCode;
}

void CWorkerThread::Terminate() {
  // The event is set before the quit message is posted, so a thread that creates its queue
  // in between still sees the request.
  const bool first = m_stop.Wait(0) != WAIT_OBJECT_0;
  m_stop.Set();
  if (first) plat::PostThreadMessage(m_thread.Id(), plat::WM_QUIT, 0, 0);
}

bool CWorkerThread::IsTerminated() {
  return m_stop.Wait(0) == WAIT_OBJECT_0;
}

bool CWorkerThread::WaitFor(DWORD milliseconds) {
  return m_thread.Wait(milliseconds) != WAIT_TIMEOUT;
}

// ---- CThreadManager

CThreadManager::CThreadManager(const char* name) : m_name(name ? name : "") {
  ManagerRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.live.insert(this);
}

CThreadManager::~CThreadManager() {
  if (Count() > 0) Close(300000);
  ManagerRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.live.erase(this);
}

bool CThreadManager::Add(IManagedThread* thread) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return false;
  if (m_threads.insert(thread).second) m_empty.Reset();
  return true;
}

void CThreadManager::Remove(IManagedThread* thread) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return;
  m_threads.erase(thread);
  if (m_threads.empty()) m_empty.Set();
}

bool CThreadManager::Close(DWORD milliseconds) {
  {
    CLock lock(&m_mutex);
    if (!lock.IsTimeOut())
      for (IManagedThread* thread : m_threads) thread->Terminate();
  }
  return WaitFor(milliseconds);
}

bool CThreadManager::WaitFor(DWORD milliseconds) {
  return m_empty.Wait(milliseconds) == WAIT_OBJECT_0;
}

int CThreadManager::Count() {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return 0;
  return static_cast<int>(m_threads.size());
}

CThreadManager& GetDefaultThreadManager() {
  static CThreadManager manager("DefaultThreadManager");
  return manager;
}

// ---- creation

CWorkerThread* BeginNamedThreadEx(const char* name, CThreadManager* manager, WorkerProc procedure,
                                  void* argument, int priority, std::size_t stackSize, DWORD flags,
                                  void* /*security*/) {
  auto* worker = new (std::nothrow) CWorkerThread(name, manager, procedure, argument);
  if (!worker) return nullptr;
  if (!worker->CreateThread(flags | CREATE_SUSPENDED, stackSize)) {
    worker->m_bAutoDelete = true;  // nothing runs: no wait in the destructor
    delete worker;
    return nullptr;
  }
  if (priority != plat::kPriorityNormal) worker->SetThreadPriority(priority);
  if (!(flags & CREATE_SUSPENDED)) {
    if (manager) manager->Add(worker);
    worker->ResumeThread();
  }
  return worker;
}

CWorkerThread* BeginNamedThread(const char* name, WorkerProc procedure, void* argument,
                                int priority, std::size_t stackSize, DWORD flags, void* security) {
  return BeginNamedThreadEx(name, &GetDefaultThreadManager(), procedure, argument, priority,
                            stackSize, flags, security);
}

CWorkerThread* GetCurrentWorkerThread() {
  return t_currentWorker;
}

// ---- display names

namespace {

struct DisplayNames {
  std::mutex lock;
  std::vector<std::pair<DWORD, std::wstring>> entries;
};

DisplayNames& Names() {
  static DisplayNames* names = new DisplayNames;  // lives as long as the process
  return *names;
}

}  // namespace

void SetThreadDisplayName(const wchar_t* name) {
  DisplayNames& n = Names();
  const DWORD id = plat::CurrentThreadId();
  std::lock_guard<std::mutex> g(n.lock);
  for (auto& e : n.entries)
    if (e.first == id) {
      e.second = name ? name : L"";
      return;
    }
  if (n.entries.size() < 256) n.entries.emplace_back(id, name ? name : L"");
}

bool GetThreadDisplayName(DWORD threadId, std::wstring& name) {
  DisplayNames& n = Names();
  std::lock_guard<std::mutex> g(n.lock);
  for (const auto& e : n.entries)
    if (e.first == threadId) {
      name = e.second;
      return true;
    }
  return false;
}

std::size_t ThreadDisplayNameCount() {
  DisplayNames& n = Names();
  std::lock_guard<std::mutex> g(n.lock);
  return n.entries.size();
}
