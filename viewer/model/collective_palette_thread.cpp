/*
 * Hands window computations from the series to a single worker thread.
 * RequestCollectivePaletteThread creates the worker under ThreadLock and queues the request; Run
 * takes requests from the front and passes each to RunCollectivePaletteRequest with a shared
 * cancel flag. The queue lock covers the queue and the step that makes a request the current one,
 * but not the computation, so series can queue or withdraw while the worker is busy.
 */
#include "viewer/model/collective_palette_thread.h"

#include <memory>

#include "platform/base/clock.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/series_impl.h"
#include "viewer/model/series_services.h"

namespace {

std::mutex& ThreadLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<CCollectivePaletteThread>& TheThread() {
  static std::unique_ptr<CCollectivePaletteThread> thread;
  return thread;
}
bool g_stopped = false;  // under ThreadLock
// The thread once made, read without the lock (it stays allocated until the process ends).
std::atomic<CCollectivePaletteThread*> g_thread{nullptr};

}  // namespace

CCollectivePaletteThread::CCollectivePaletteThread() = default;

CCollectivePaletteThread::~CCollectivePaletteThread() {
  Stop(60000);
}

bool CCollectivePaletteThread::Start() {
  return m_thread.Create(&CCollectivePaletteThread::Main, this);
}

DWORD CCollectivePaletteThread::Main(void* self) {
  static_cast<CCollectivePaletteThread*>(self)->Run();
  return 0;
}

bool CCollectivePaletteThread::Enqueue(CSequenceImpl* series, bool refresh) {
  if (!series || !series->UsesCollectiveWorker()) return false;
  // Comes before the search for duplicates, so the running computation is cancelled even when an
  // equal request is already waiting.
  if (m_pCurrent.load() == series) m_bCancel = 1;
  std::lock_guard<std::mutex> g(m_queueLock);
  for (const auto& request : m_queue)
    if (request.first == series && request.second == refresh) return true;
  m_queue.emplace_back(series, refresh);
  m_queueSignal.Release(1);  // beyond the maximum: ignored
  return true;
}

void CCollectivePaletteThread::Forget(CSequenceImpl* series) {
  if (!series) return;
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    for (auto it = m_queue.begin(); it != m_queue.end();)
      it = it->first == series ? m_queue.erase(it) : it + 1;
  }
  // Must follow the clearing of the queue: Run removes a request and sets m_pCurrent under one
  // lock, so the request is either still queued above or visible here.
  if (m_pCurrent.load() == series) m_bCancel = 1;
}

std::size_t CCollectivePaletteThread::QueuedCount() {
  std::lock_guard<std::mutex> g(m_queueLock);
  return m_queue.size();
}

void CCollectivePaletteThread::Run() {
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  for (;;) {
    bool empty;
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      empty = m_queue.empty();
    }
    // Stop goes before queued requests; those still waiting are not worked.
    if (m_stopEvent.Wait(0) == WAIT_OBJECT_0) break;
    if (empty) {
      plat::Waitable* objects[2] = {&m_queueSignal, &m_stopEvent};
      if (plat::WaitMany(objects, 2, false, INFINITE) != WAIT_OBJECT_0) break;
    }
    std::pair<CSequenceImpl*, bool> request{nullptr, false};
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      // The signal can outlast the requests it announced, since Run waits for it only when the
      // queue is empty, so waking to an empty queue is normal.
      if (m_queue.empty()) continue;
      request = m_queue.front();
      m_queue.pop_front();
      m_pCurrent = request.first;
    }
    // Under the registry lock: a series that unregistered meanwhile is skipped.
    if (!RunCollectivePaletteRequest(request.first, &m_bCancel, request.second))
      DebugTrace(L"CCollectivePaletteThread: a request was skipped\n");
    m_pCurrent = nullptr;
    // All requests share this flag, so it is cleared before the next one is taken.
    m_bCancel = 0;
  }
  plat::Sleep(100);
}

bool CCollectivePaletteThread::Stop(DWORD timeoutMs) {
  m_stopEvent.Set();
  if (m_thread.Id() == 0) return true;
  return m_thread.Join(timeoutMs) == WAIT_OBJECT_0;
}

bool RequestCollectivePaletteThread(CSequenceImpl* series, bool refresh) {
  if (!series) return false;
  std::lock_guard<std::mutex> g(ThreadLock());
  if (g_stopped) return false;
  std::unique_ptr<CCollectivePaletteThread>& thread = TheThread();
  if (!thread) {
    thread = std::make_unique<CCollectivePaletteThread>();
    if (!thread->Start()) {
      // Dropping the failed worker lets the next request try again.
      thread.reset();
      return false;
    }
    g_thread = thread.get();
  }
  return thread->Enqueue(series, refresh);
}

void InstallCollectivePaletteThread() {
  SetCollectivePaletteRequester(&RequestCollectivePaletteThread);
  SetCollectivePaletteCanceller([](CSequenceImpl* series) {
    // Uses g_thread because StopCollectivePaletteThread can hold ThreadLock for up to 60000 ms,
    // and a series that ends should not wait for that.
    if (CCollectivePaletteThread* thread = g_thread) thread->Forget(series);
  });
}

void StopCollectivePaletteThread() {
  std::lock_guard<std::mutex> g(ThreadLock());
  g_stopped = true;
  if (TheThread()) TheThread()->Stop(60000);
}
