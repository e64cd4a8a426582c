/*
 * Sorts prioritized objects into one bin per work type and gives each bin its own threads. Add
 * makes a bin and its threads when a type is first used; RemoveObject drops a bin once it is empty
 * and parks its threads, which TakeOrMakeThread hands to the next new bin. The executor mutex
 * guards the bins, the membership map and the thread counts, while the spin lock covers just the
 * working and idle sets and is taken inside the mutex where both are needed. A reset joins the
 * threads before it lets go of bins, objects and, last, the threads themselves.
 */
#include "tessal/engine/graph_executor.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/env.h"
#include "tessal/base/helpers.h"
#include "tessal/engine/priority_thread.h"
#include "tessal/engine/work_bin.h"

namespace tsl {

namespace {

bool ReadSlowMode() {
  std::wstring value;
  if (!plat::GetEnv(L"ZOR_SLOW_TESSAL", value)) return false;
  // Text that does not begin with a number converts to 0 and so leaves the slow mode off.
  return std::wcstol(value.c_str(), nullptr, 10) > 0;
}

bool ValidType(std::int32_t type) {
  return type >= 0 && type < kExecutorTypeCount;
}

}  // namespace

bool SlowModeEnabled() {
  static const bool slow = ReadSlowMode();
  return slow;
}

void DefaultThreadCounts(int processors, bool slowMode, std::int32_t counts[kExecutorTypeCount]) {
  // One processor is left free when there are several. With 8 processors n is 7, cut to 3, so
  // DICOM parsing gets 6 threads and the types without a fixed count get 3; with 2 processors
  // these become 2 and 1.
  int n = processors > 1 ? processors - 1 : processors;
  if (n > 3) n = 3;
  for (int t = 0; t < kExecutorTypeCount; ++t) counts[t] = slowMode ? 2 : n;
  if (slowMode) return;
  counts[ETYP_DICOM_PARSE] = 2 * n;
  counts[ETYP_ENCODED_PXL_PARSE] = 4;
  counts[ETYP_FILE2MEM] = 2;
  counts[ETYP_RENDER] = 4;
}

CGraphExecutor::CGraphExecutor() {
  DefaultThreadCounts(GetProcessorCount(), SlowModeEnabled(), m_threadCounts);
}

CGraphExecutor::~CGraphExecutor() {
  ResetExecutor();
}

HRESULT CGraphExecutor::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IGraphExecutor) return ZorGetInterface(static_cast<IGraphExecutor*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// The executor owns one reference on each thread. It is taken here for a new thread and travels
// with the thread between the working and idle sets until ResetExecutor drops it.
CPriorityThread* CGraphExecutor::TakeOrMakeThread() {
  CPriorityThread* thread = nullptr;
  m_ThreadLock.Lock();
  if (!m_idle.empty()) {
    // The thread leaves the idle set under the lock, so two callers cannot get the same one;
    // creating and starting a thread happen after the unlock, because others would spin for that
    // long.
    thread = *m_idle.begin();
    m_idle.erase(m_idle.begin());
  }
  m_ThreadLock.Unlock();
  if (thread) {
    thread->ReleaseReset();
    return thread;
  }
  thread = new (std::nothrow) CPriorityThread;
  if (!thread) return nullptr;
  thread->NonDelegatingAddRef();
  if (!thread->Start(nullptr, CZorThread::PRIORITY_LOWEST)) {
    thread->NonDelegatingRelease();
    return nullptr;
  }
  return thread;
}

HRESULT CGraphExecutor::Add(std::int32_t type, IPrioritizedObject* object) {
  if (!IsActive()) return S_FALSE;
  if (!object) return E_POINTER;
  if (type <= 0 || type >= kExecutorTypeCount) return ERROR_INVALID_PARAMETER;

  CZorLock lock(m_ExecutorMutex);
  if (!lock.IsLocked()) return lock.Result();
  CPrioritizedBin* bin = nullptr;
  auto found = m_bins.find(type);
  if (found != m_bins.end()) {
    bin = found->second;
  } else {
    bin = new (std::nothrow) CPrioritizedBin;
    if (!bin) return E_OUTOFMEMORY;
    bin->NonDelegatingAddRef();
    bin->SetType(static_cast<EWorkType>(type));
    m_bins[type] = bin;
    std::vector<CPriorityThread*> threads;
    for (std::int32_t i = 0; i < m_threadCounts[type]; ++i) {
      // A thread that cannot be made is skipped, so a bin may run with fewer threads than its
      // count asks for.
      if (CPriorityThread* t = TakeOrMakeThread()) threads.push_back(t);
    }
    for (CPriorityThread* t : threads) {
      m_ThreadLock.Lock();
      // The thread is listed as working before it gets its bin, so StopThreads can already find it
      // when it starts on items.
      m_working[type].insert(t);
      m_ThreadLock.Unlock();
      t->SetBin(bin);
    }
  }
  const HRESULT hr = bin->AddItem(object);
  if (FAILED(hr)) return hr;
  auto member = m_members.find(object);
  if (member == m_members.end()) {
    // The map holds one reference per object, however many types it is added under. An object
    // added for types 1 and 11 has one entry with the set {1, 11}.
    object->AddRef();
    member = m_members.emplace(object, std::set<std::int32_t>()).first;
  }
  member->second.insert(type);
  return S_OK;
}

// The type is checked for range but does not select a bin: the object leaves the bins of all types
// it was added under, and its one membership reference is given back.
HRESULT CGraphExecutor::RemoveObject(std::int32_t type, IPrioritizedObject* object) {
  if (!object) return E_POINTER;
  if (type < 0 || type >= kExecutorTypeCount) return ERROR_INVALID_PARAMETER;

  HRESULT result = S_FALSE;
  std::vector<CPrioritizedBin*> emptiedBins;
  bool wasMember = false;
  {
    // One pass under the executor mutex, so that an Add cannot slip an object into a bin
    // that is about to be dropped.
    CZorLock lock(m_ExecutorMutex);
    if (!lock.IsLocked()) return lock.Result();
    auto member = m_members.find(object);
    if (member == m_members.end()) return S_FALSE;
    std::set<std::int32_t> emptied;
    for (std::int32_t t : member->second) {
      auto bin = m_bins.find(t);
      if (bin == m_bins.end()) continue;
      if (bin->second->RemoveItem(object) == S_OK) {
        result = S_OK;
        // Starting at 1 makes a failed GetCount read as a bin that still has items, so the bin is
        // kept.
        std::uint32_t count = 1;
        if (bin->second->GetCount(&count) == S_OK && count == 0) emptied.insert(t);
      }
    }
    m_members.erase(member);
    wasMember = true;
    for (std::int32_t t : emptied) {
      std::set<CPriorityThread*> threads;
      m_ThreadLock.Lock();
      threads.swap(m_working[t]);
      m_working.erase(t);
      m_ThreadLock.Unlock();
      // Threads are detached outside the spin lock and parked afterwards, so a thread in the idle
      // set has no bin.
      for (CPriorityThread* thread : threads) thread->SetBin(nullptr);
      m_ThreadLock.Lock();
      m_idle.insert(threads.begin(), threads.end());
      m_ThreadLock.Unlock();
      emptiedBins.push_back(m_bins[t]);
      m_bins.erase(t);
    }
  }
  // These releases wait until the mutex is free, since a last release can run a destructor, and
  // that code may call the executor.
  for (CPrioritizedBin* bin : emptiedBins) {
    bin->Reset();
    bin->NonDelegatingRelease();
  }
  if (wasMember) object->Release();
  return result;
}

HRESULT CGraphExecutor::Remove(IPrioritizedObject* object) {
  if (!object) return E_POINTER;
  bool any = false;
  // The first call already clears the whole membership, so the later ones answer S_FALSE; the flag
  // keeps the one S_OK.
  for (std::int32_t t = 0; t < kExecutorTypeCount; ++t) any |= RemoveObject(t, object) == S_OK;
  return any ? S_OK : S_FALSE;
}

HRESULT CGraphExecutor::GetBin(std::int32_t type, IPrioritizedBin** bin) {
  if (!bin) return E_POINTER;
  *bin = nullptr;
  if (type < 0 || type >= kExecutorTypeCount) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_ExecutorMutex);
  auto found = m_bins.find(type);
  if (found == m_bins.end()) return S_FALSE;
  *bin = found->second;
  (*bin)->AddRef();
  return S_OK;
}

HRESULT CGraphExecutor::SetThreadCount(std::int32_t type, std::int32_t count) {
  if (type < 0 || type >= kExecutorTypeCount || count <= 0 || count > 50)
    return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_ExecutorMutex);
  m_threadCounts[type] = count;
  return S_FALSE;
}

std::int32_t CGraphExecutor::GetThreadCount(std::int32_t type) {
  if (!ValidType(type)) return 0;
  CZorLock lock(m_ExecutorMutex);
  return m_threadCounts[type];
}

std::size_t CGraphExecutor::GetWorkingThreadCount(std::int32_t type) {
  m_ThreadLock.Lock();
  auto found = m_working.find(type);
  const std::size_t n = found == m_working.end() ? 0 : found->second.size();
  m_ThreadLock.Unlock();
  return n;
}

std::size_t CGraphExecutor::GetIdleThreadCount() {
  m_ThreadLock.Lock();
  const std::size_t n = m_idle.size();
  m_ThreadLock.Unlock();
  return n;
}

// Leaves the threads in their sets with the executor's reference; ResetExecutor clears those
// afterwards. The extra reference taken here keeps each thread object alive once the lock is
// released.
void CGraphExecutor::StopThreads() {
  std::vector<CPriorityThread*> threads;
  m_ThreadLock.Lock();
  for (CPriorityThread* t : m_idle) threads.push_back(t);
  for (auto& entry : m_working)
    for (CPriorityThread* t : entry.second) threads.push_back(t);
  for (CPriorityThread* t : threads) {
    t->NonDelegatingAddRef();
    t->Terminate();
  }
  m_ThreadLock.Unlock();
  for (CPriorityThread* t : threads) t->SetBin(nullptr);
  // Waiting starts after the last thread was told to end, so they wind down side by side instead
  // of one after another.
  for (CPriorityThread* t : threads) t->WaitFor();
  for (CPriorityThread* t : threads) t->NonDelegatingRelease();
}

void CGraphExecutor::ResetExecutor() {
  // Threads are stopped and joined without the executor mutex: a thread may be inside an
  // item that calls back into the executor.
  StopThreads();
  std::map<std::int32_t, CPrioritizedBin*> bins;
  std::map<IPrioritizedObject*, std::set<std::int32_t>> members;
  {
    CZorLock lock(m_ExecutorMutex);
    // Swapping into locals empties the executor under the mutex and lets the slow releases run
    // without it. A second reset finds nothing left to release.
    bins.swap(m_bins);
    members.swap(m_members);
  }
  for (auto& entry : bins) {
    entry.second->Reset();
    entry.second->NonDelegatingRelease();
  }
  for (auto& entry : members) entry.first->Release();
  std::vector<CPriorityThread*> threads;
  m_ThreadLock.Lock();
  for (CPriorityThread* t : m_idle) threads.push_back(t);
  for (auto& entry : m_working)
    for (CPriorityThread* t : entry.second) threads.push_back(t);
  m_idle.clear();
  m_working.clear();
  m_ThreadLock.Unlock();
  for (CPriorityThread* t : threads) t->NonDelegatingRelease();
}

}  // namespace tsl
