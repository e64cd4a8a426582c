/*
 * Runs a filter graph's commands one at a time on a thread of its own. PostCommand wraps a code,
 * four numbers and two objects in a counted command and queues it by priority; CommandLoop takes
 * it off, runs it through ExecuteCommand and signals any waiter. Notify feeds events into the same
 * queue and also calls subscribed listeners on the notifying thread. A stop command closes the
 * queue and ends the loop, which Reset uses to drain it. Where both are held, m_RunMutex is taken
 * before m_QueueMutex.
 */
#include "tessal/engine/filter_graph.h"

#include <cstring>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"
#include "tessal/base/com_helpers.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/engine/work_item.h"
#include "tessal/engine/zor_thread.h"

namespace tsl {

// The graph's command thread.
class CFilterCommandThread : public CZorThread {
 public:
  explicit CFilterCommandThread(CFilterGraphBase* graph)
      : CZorThread("CFilterCommandThread"), m_pGraph(graph) {}
  DWORD Run() override {
    _TessalThreadRegister(L"CFilterCommandThread");
    _TessalThreadStart(L"CFilterCommandThread");
    // The graph pointer carries no reference; it stays valid because StopCommandThread waits for
    // this thread before the graph goes away.
    if (CFilterGraphBase* graph = m_pGraph.load()) graph->CommandLoop();
    _TessalThreadEnd(L"CFilterCommandThread");
    return 0;
  }

 private:
  std::atomic<CFilterGraphBase*> m_pGraph;
};

// CMD_STOP falls in key 2 with ordinary events, so it runs after everything queued before it: keys
// 0 and 1 go first, and key 2 is first in, first out.
int CommandPriorityKey(std::uint32_t code) {
  if (code == CMD_RUN_OBJECT) return 0;
  if (code == EC_PINS_ADDED) return 1;
  return 2;
}

// ---- SCommandObject

CFilterGraphBase::SCommandObject::SCommandObject(std::uint32_t code, std::int32_t p1,
                                                 std::int32_t p2, std::int32_t p3,
                                                 std::int32_t p4, IUnknown* first,
                                                 IUnknown* second)
    : nCode(code), nParams{p1, p2, p3, p4}, pSecond(second), pFirst(first),
      nTick(plat::TickCount()) {
  if (pFirst) pFirst->AddRef();
  if (pSecond) pSecond->AddRef();
}

CFilterGraphBase::SCommandObject::~SCommandObject() {
  SafeRelease(pFirst);
  SafeRelease(pSecond);
}

HRESULT CFilterGraphBase::SCommandObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CFilterGraphBase::SCommandObject::AddRef() {
  return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CFilterGraphBase::SCommandObject::Release() {
  const std::int32_t n = m_cRef.fetch_sub(1) - 1;
  if (n == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n);
}

// ---- CFilterGraphBase

CFilterGraphBase::CFilterGraphBase(const wchar_t* name, IUnknown* outer, HRESULT* /*result*/)
    : CZorUnknown(name, outer) {
  CreateCommandThread();
}

CFilterGraphBase::~CFilterGraphBase() {
  // The thread runs members of this object, so it has to end before anything below is released.
  StopCommandThread(true);
  ResetExecutor();
  for (auto& queue : m_queues)
    for (SCommandObject* c : queue.second) c->Release();
  m_queues.clear();
  for (IBaseFilter* f : m_filters) f->Release();
  for (auto& l : m_listeners) l.first->Release();
  SafeRelease(m_pAllocator);
  SafeRelease(m_pFileLinkManager);
}

HRESULT CFilterGraphBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFilterGraph) return ZorGetInterface(static_cast<IFilterGraph*>(this), out);
  if (iid == IID_IGraphExecutor) return ZorGetInterface(static_cast<IGraphExecutor*>(this), out);
  if (iid == IID_IResettable)
    return ZorGetInterface(static_cast<IResettable*>(static_cast<CResettable*>(this)), out);
  if (iid == IID_IMediaEventSink)
    return ZorGetInterface(static_cast<IMediaEventSink*>(this), out);
  if (iid == IID_IFilterGraphAnalysis)
    return ZorGetInterface(static_cast<IFilterGraphAnalysis*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFilterGraphBase::AddFilter(IBaseFilter* filter, const wchar_t* name) {
  if (!filter) return E_POINTER;
  CZorLock lock(m_FilterSetMutex);
  if (!lock.IsLocked()) return lock.Result();
  // Inserting first makes a duplicate add return S_FALSE without taking a second reference or
  // joining again.
  if (!m_filters.insert(filter).second) return S_FALSE;
  filter->AddRef();
  m_nFilters = static_cast<std::int32_t>(m_filters.size());
  filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name);
  return S_OK;
}

HRESULT CFilterGraphBase::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  {
    CZorLock lock(m_FilterSetMutex);
    if (!lock.IsLocked()) return lock.Result();
    if (m_filters.erase(filter) == 0) return S_FALSE;
    m_nFilters = static_cast<std::int32_t>(m_filters.size());
    filter->JoinFilterGraph(nullptr, nullptr);
  }
  // Released outside the mutex, because dropping the last reference can run the filter's
  // destructor.
  filter->Release();
  return S_OK;
}

HRESULT CFilterGraphBase::GetFilterCount(std::int32_t* count) {
  if (!count) return E_POINTER;
  CZorLock lock(m_FilterSetMutex);
  *count = static_cast<std::int32_t>(m_filters.size());
  return S_OK;
}

HRESULT CFilterGraphBase::FindFiltersByClass(IBaseFilter** filters, const GUID* classId,
                                             std::int32_t* count) {
  // With an array, count gives the room and returns the number stored: 5 matches with room for 3
  // store 3 and set count to 3. With a null array its input is ignored and it returns the full
  // number, 5.
  if (!count || !classId) return E_POINTER;
  std::vector<IBaseFilter*> matches;
  {
    CZorLock lock(m_FilterSetMutex);
    if (!lock.IsLocked()) return lock.Result();
    for (IBaseFilter* f : m_filters) {
      IClass* cls = Query<IClass>(f, IID_IClass);
      if (!cls) continue;
      const GUID* id = nullptr;
      if (cls->GetClassID(&id) == S_OK && id && std::memcmp(id, classId, sizeof(GUID)) == 0)
        matches.push_back(f);
      cls->Release();
    }
    // The list of matches holds bare pointers, so the references are taken while the mutex still
    // keeps the filters in the set.
    if (filters) {
      const std::size_t room = *count < 0 ? 0 : static_cast<std::size_t>(*count);
      const std::size_t n = matches.size() < room ? matches.size() : room;
      for (std::size_t i = 0; i < n; ++i) {
        filters[i] = matches[i];
        filters[i]->AddRef();
      }
      *count = static_cast<std::int32_t>(n);
      return S_OK;
    }
  }
  *count = static_cast<std::int32_t>(matches.size());
  return S_OK;
}

HRESULT CFilterGraphBase::SetGraphParameters(const std::uint8_t* block) {
  if (!block) return E_POINTER;
  std::memcpy(m_parameters, block, kGraphParametersSize);
  return OnGraphParametersChanged();
}

HRESULT CFilterGraphBase::GetGraphParameters(std::uint8_t* block) {
  if (!block) return E_POINTER;
  std::memcpy(block, m_parameters, kGraphParametersSize);
  return S_OK;
}

HRESULT CFilterGraphBase::GetGraphParametersPtr(std::uint8_t** block) {
  // Hands out the graph's own storage, not a copy: it is valid while the graph lives, and Reset
  // zeroes it in place.
  if (!block) return E_POINTER;
  *block = m_parameters;
  return S_OK;
}

HRESULT CFilterGraphBase::SetAllocator(IMediaSampleAllocator* allocator) {
  // The new reference is taken before the old one is dropped, so setting the current allocator
  // again cannot free it. The old one is released outside the spin lock.
  if (allocator) allocator->AddRef();
  m_FieldLock.Lock();
  IMediaSampleAllocator* old = m_pAllocator;
  m_pAllocator = allocator;
  m_FieldLock.Unlock();
  SafeRelease(old);
  return S_OK;
}

HRESULT CFilterGraphBase::GetAllocator(IMediaSampleAllocator** allocator) {
  if (!allocator) return E_POINTER;
  m_FieldLock.Lock();
  *allocator = m_pAllocator;
  // Taken under the lock; otherwise a concurrent SetAllocator could release the last reference
  // between the read and this AddRef.
  if (m_pAllocator) m_pAllocator->AddRef();
  m_FieldLock.Unlock();
  return *allocator ? S_OK : S_FALSE;
}

HRESULT CFilterGraphBase::SetFileLinkManager(IFileLinkManager* manager) {
  if (manager) manager->AddRef();
  m_FieldLock.Lock();
  IFileLinkManager* old = m_pFileLinkManager;
  m_pFileLinkManager = manager;
  m_FieldLock.Unlock();
  SafeRelease(old);
  return S_OK;
}

HRESULT CFilterGraphBase::GetFileLinkManager(IFileLinkManager** manager) {
  if (!manager) return E_POINTER;
  m_FieldLock.Lock();
  *manager = m_pFileLinkManager;
  if (m_pFileLinkManager) m_pFileLinkManager->AddRef();
  m_FieldLock.Unlock();
  return *manager ? S_OK : S_FALSE;
}

HRESULT CFilterGraphBase::AddEventListener(IParentEventSink* listener) {
  if (!listener) return S_FALSE;
  CZorLock lock(m_ListenerMutex);
  if (!lock.IsLocked()) return lock.Result();
  // A new listener starts with an empty code set and hears nothing until SetEventListenerCode adds
  // codes.
  if (!m_listeners.emplace(listener, std::set<std::uint32_t>()).second) return S_FALSE;
  listener->AddRef();
  return S_OK;
}

HRESULT CFilterGraphBase::RemoveEventListener(IParentEventSink* listener) {
  {
    CZorLock lock(m_ListenerMutex);
    if (!lock.IsLocked()) return lock.Result();
    if (!listener || m_listeners.erase(listener) == 0) return S_FALSE;
  }
  // A Notify already under way may hold its own reference, so the listener can still get an event
  // after this returns.
  listener->Release();
  return S_OK;
}

HRESULT CFilterGraphBase::SetEventListenerCode(IParentEventSink* listener, std::uint32_t code,
                                               std::int32_t flag) {
  if (code == 0) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_ListenerMutex);
  if (!lock.IsLocked()) return lock.Result();
  auto found = m_listeners.find(listener);
  if (found == m_listeners.end()) return S_FALSE;
  if (flag)
    found->second.insert(code);
  else
    found->second.erase(code);
  return S_OK;
}

HRESULT CFilterGraphBase::Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                                 std::int64_t p3, IUnknown* text, IUnknown* extra) {
  if (code == 0) return ERROR_INVALID_PARAMETER;
  // Commands carry 32-bit parameters, so p3 is split in two: 0x0000000500000007 becomes low 7 and
  // high 5, and -1 gives 0xFFFFFFFF twice.
  const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p3));
  const std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p3) >> 32);
  const HRESULT hr = PostCommand(code, p1, p2, static_cast<std::int32_t>(low),
                                 static_cast<std::int32_t>(high), 0, text, extra);
  // Subscribers are copied with a reference each and called after the mutex is released, so a
  // listener may add or remove listeners from its callback.
  std::vector<IParentEventSink*> listeners;
  {
    CZorLock lock(m_ListenerMutex);
    if (lock.IsLocked()) {
      for (auto& entry : m_listeners) {
        if (entry.second.count(code)) {
          entry.first->AddRef();
          listeners.push_back(entry.first);
        }
      }
    }
  }
  for (IParentEventSink* l : listeners) {
    // An exception from one listener must not skip its Release or keep the rest from being told.
    try {
      l->OnGraphEvent(code, static_cast<IFilterGraph*>(this), p1, p2, low, high, text, extra);
    } catch (...) {
    }
    l->Release();
  }
  return hr;
}

std::int32_t CFilterGraphBase::GetPendingCommandCount() {
  CZorLock lock(m_QueueMutex);
  std::size_t n = 0;
  for (auto& queue : m_queues) n += queue.second.size();
  return static_cast<std::int32_t>(n);
}

HRESULT CFilterGraphBase::PostCommand(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                                      std::int32_t p3, std::int32_t p4, DWORD wait,
                                      IUnknown* first, IUnknown* second) {
  // After a stop has been posted, everything is refused with S_FALSE, a second stop included,
  // until OnReset clears the flag.
  if (m_nStopping.load() != 0) return S_FALSE;
  if (code == CMD_STOP) m_nStopping.store(1);
  auto* command = new (std::nothrow) SCommandObject(code, p1, p2, p3, p4, first, second);
  if (!command) return E_OUTOFMEMORY;
  command->AddRef();  // the caller's reference, released by WaitForCommand or below
  {
    CZorLock lock(m_QueueMutex);
    // The flag is checked again under the mutex because a stop may have been posted since the
    // first check. As it is set before the stop is queued, no command can land behind the stop.
    if (!lock.IsLocked() || (code != CMD_STOP && m_nStopping.load() != 0)) {
      command->Release();
      return lock.IsLocked() ? S_FALSE : lock.Result();
    }
    command->AddRef();  // the queue's reference
    m_queues[CommandPriorityKey(code)].push_back(command);
  }
  // One count per queued command, matched by one Lock per turn of CommandLoop.
  m_CommandSemaphore.Unlock();
  if (wait != 0) return WaitForCommand(command, wait);
  command->Release();
  return S_OK;
}

HRESULT CFilterGraphBase::WaitForCommand(SCommandObject* command, DWORD milliseconds) {
  if (!command) return E_FAIL;
  HRESULT hr = S_OK;
  if (milliseconds != 0) {
    // Ends on the command's completion or the graph's stop. ExecuteCommand sets the stop event
    // before the loop sets evDone, so a wait on CMD_STOP itself may also give
    // ERROR_REQUEST_ABORTED.
    plat::Waitable* objects[2] = {command->evDone.GetHandle(), m_evStop.GetHandle()};
    const DWORD r = plat::WaitMany(objects, 2, false, milliseconds);
    if (r == WAIT_OBJECT_0)
      hr = S_OK;
    else if (r == WAIT_OBJECT_0 + 1)
      hr = ERROR_REQUEST_ABORTED;
    else
      hr = static_cast<HRESULT>(r);
  }
  command->Release();
  return hr;
}

HRESULT CFilterGraphBase::CommandLoop() {
  for (;;) {
    m_CommandSemaphore.Lock();
    {
      // Held from taking the command until it has finished, so WaitForQueueEmpty cannot see an
      // empty queue while a command is still running.
      CZorLock run(m_RunMutex);
      SCommandObject* command = nullptr;
      {
        // Held just for the removal, so other threads can go on posting while a command runs.
        CZorLock queue(m_QueueMutex);
        for (auto& entry : m_queues) {
          if (!entry.second.empty()) {
            command = entry.second.front();
            entry.second.pop_front();
            break;
          }
        }
      }
      // A wake-up may find nothing: commands dropped by OnReset leave their semaphore counts
      // behind.
      if (command) {
        // The result is stored before the event is set, so a woken waiter can rely on it.
        command->hrResult.store(ExecuteCommand(command));
        command->evDone.SetEvent();
        command->Release();
      }
    }
    if (m_evStop.TimedWait(0)) break;
  }
  return S_OK;
}

HRESULT CFilterGraphBase::ExecuteCommand(SCommandObject* command) {
  // The reset lock is held for the whole command; if it cannot be taken, its error becomes the
  // command's result. Event codes do nothing here and return S_OK.
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (command->nCode == CMD_STOP) {
    m_evStop.SetEvent();
  } else if (command->nCode == CMD_RUN_OBJECT) {
    RunObject(command->nParams[0], command->nParams[1], command->nParams[2],
              command->nParams[3], command->pFirst, command->pSecond);
  }
  return S_OK;
}

HRESULT CFilterGraphBase::RunObject(std::int32_t p1, std::int32_t, std::int32_t, std::int32_t,
                                    IUnknown*, IUnknown* second) {
  IPrioritizedObject* object = Query<IPrioritizedObject>(second, IID_IPrioritizedObject);
  if (!object) return S_FALSE;
  object->Execute(static_cast<EWorkType>(p1));
  object->Release();
  return S_OK;
}

HRESULT CFilterGraphBase::ResetGraph(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                     std::int32_t, std::int32_t) {
  Reset();
  return S_OK;
}

void CFilterGraphBase::CreateCommandThread() {
  if (m_pCommandThread) return;
  m_evStop.ResetEvent();  // a previous stop command left it set
  auto* thread = new (std::nothrow) CFilterCommandThread(this);
  if (!thread) return;
  // The member is set once the thread has started; until then it stays null, which
  // WaitForQueueEmpty reads as no thread.
  if (!thread->CreateThread(CZorThread::PRIORITY_LOWEST)) {
    delete thread;
    return;
  }
  m_pCommandThread = thread;
}

void CFilterGraphBase::StopCommandThread(bool wait) {
  if (!m_pCommandThread) return;
  // Refused when PreReset has already posted a stop; then waiting for the thread is enough. The
  // thread is awaited whatever the argument says, so the command thread must not call this.
  PostCommand(CMD_STOP, 0, 0, 0, 0, wait ? INFINITE : 0, nullptr, nullptr);
  m_pCommandThread->WaitFor();
  delete m_pCommandThread;
  m_pCommandThread = nullptr;
}

void CFilterGraphBase::WaitForQueueEmpty() {
  for (;;) {
    {
      // Same lock order as CommandLoop. Holding both means that empty queues also imply no command
      // in progress.
      CZorLock run(m_RunMutex);
      CZorLock queue(m_QueueMutex);
      bool empty = true;
      for (auto& entry : m_queues) empty &= entry.second.empty();
      // Without a command thread nothing would ever empty the queue.
      if (empty || !m_pCommandThread) return;
    }
    plat::Sleep(10);
  }
}

void CFilterGraphBase::PreReset() {
  if (!IsActive()) return;  // a second Reset of a reset graph has nothing to drain
  StopThreads();
  // Not awaited here: it closes the queue to new posts, so the drain below has an end.
  PostCommand(CMD_STOP, 0, 0, 0, 0, 0, nullptr, nullptr);
  WaitForQueueEmpty();
}

void CFilterGraphBase::OnReset() {
  ResetExecutor();
  std::set<IBaseFilter*> filters;
  {
    CZorLock lock(m_FilterSetMutex);
    for (IBaseFilter* f : m_filters) f->JoinFilterGraph(nullptr, nullptr);
    filters.swap(m_filters);
    m_nFilters = 0;
  }
  for (IBaseFilter* f : filters) {
    if (IResettable* r = Query<IResettable>(f, IID_IResettable)) {
      r->Reset();
      r->Release();
    }
    f->Release();
  }
  StopCommandThread(true);
  {
    CZorLock queue(m_QueueMutex);
    for (auto& entry : m_queues)
      for (SCommandObject* c : entry.second) c->Release();
    m_queues.clear();
  }
  SetAllocator(nullptr);
  std::memset(m_parameters, 0, sizeof m_parameters);
  SetFileLinkManager(nullptr);
  std::map<IParentEventSink*, std::set<std::uint32_t>> listeners;
  {
    CZorLock lock(m_ListenerMutex);
    listeners.swap(m_listeners);
  }
  for (auto& l : listeners) l.first->Release();
  // Cleared last, so posts stay refused until the reset is done. Commands posted from here on stay
  // queued until ReleaseReset starts a thread.
  m_nStopping.store(0);
}

}  // namespace tsl
