/*
 * Runs the LoadSync step of posted loaders on one lazily started worker thread, and keeps the
 * record of locked overlays in a control section. PostSignalProcessing starts the worker and
 * queues a loader; Run takes loaders from the front and calls LoadSync if the registry still holds
 * them, so a loader must be registered when its turn comes. The registry, the start/stop state and
 * the queue each have their own lock, and none is held while LoadSync runs. SOverlayLock is
 * separate from the thread and takes no lock itself.
 */
#include "viewer/model/signal_thread.h"

#include <string>

#include "platform/base/clock.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/sync.h"

namespace {

constexpr DWORD kRegistryTimeOut = 60000;
constexpr DWORD kStopTimeOut = 60000;

// The registered loaders. Process-wide values live for the whole process: loaders may
// unregister from static destructors.
struct SItemRegistry {
  CSync lock;
  // Plain pointers without a reference: registering twice leaves one entry, and a single
  // unregister removes it.
  std::set<ISyncLoader*> items;
};

SItemRegistry& Registry() {
  static SItemRegistry* registry = new SItemRegistry;
  return *registry;
}

// startStop guards both other fields. shuttingDown is never set back to false, so no worker starts
// after a stop.
struct SWorker {
  std::mutex startStop;
  bool shuttingDown = false;
  CSignalProcessingThread* thread = nullptr;
};

SWorker& Worker() {
  static SWorker* worker = new SWorker;
  return *worker;
}

// A timeout on the lock counts as not registered, so the worker skips the step rather than calling
// a loader it could not check.
bool IsRegistered(ISyncLoader* loader) {
  SItemRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  return !hold.IsTimeOut() && r.items.count(loader) != 0;
}

}  // namespace

bool PostSignalProcessing(ISyncLoader* loader) {
  if (!loader) return false;
  SWorker& w = Worker();
  // Held until Enqueue returns; otherwise StopSignalProcessing could take the thread and delete it
  // between the check and the call.
  std::lock_guard<std::mutex> hold(w.startStop);
  if (w.shuttingDown) return false;
  if (!w.thread) {
    auto* thread = new CSignalProcessingThread;
    if (!thread->CreateThread()) {
      delete thread;
      return false;
    }
    // Stored only after the thread has started, so a failed start leaves null and the next post
    // tries again.
    w.thread = thread;
  }
  return w.thread->Enqueue(loader);
}

void RegisterSignalProcessingItem(ISyncLoader* loader) {
  if (!loader) return;
  SItemRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  if (!hold.IsTimeOut()) r.items.insert(loader);
}

void UnregisterSignalProcessingItem(ISyncLoader* loader) {
  if (!loader) return;
  SItemRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  if (!hold.IsTimeOut()) r.items.erase(loader);
}

void StopSignalProcessing() {
  SWorker& w = Worker();
  CSignalProcessingThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(w.startStop);
    w.shuttingDown = true;
    thread = w.thread;
    w.thread = nullptr;
  }
  if (!thread) return;
  // Waited for outside the start/stop mutex: a loader that posts from its own step while the
  // worker stops is refused at once instead of holding up the stop.
  thread->RequestStop();
  // Run uses the object's members until it returns, so the object may go only once the thread has
  // ended.
  if (thread->WaitForEnd(kStopTimeOut) == WAIT_OBJECT_0) {
    delete thread;
  } else {
    // Threads are never killed: a worker still busy keeps its object.
    DebugTrace(L"\nStopSignalProcessing: the signal-processing thread did not end in time");
  }
}

CSignalProcessingThread::CSignalProcessingThread() = default;

CSignalProcessingThread::~CSignalProcessingThread() {
  // Loaders still queued at the stop never ran; this gives back the references Enqueue took.
  for (ISyncLoader* loader : m_queue) loader->Release();
}

bool CSignalProcessingThread::CreateThread() {
  if (!m_thread.Create(&CSignalProcessingThread::ThreadProc, this)) return false;
  m_thread.SetName("SignalProcessing");
  return true;
}

DWORD CSignalProcessingThread::ThreadProc(void* self) {
  return static_cast<DWORD>(static_cast<CSignalProcessingThread*>(self)->Run());
}

// The insert into m_queued decides whether the loader is new, which keeps set and deque in step. A
// duplicate also answers true. Run removes the entry before LoadSync, so a loader posted during
// its own step is queued for another run.
bool CSignalProcessingThread::Enqueue(ISyncLoader* loader) {
  std::lock_guard<std::mutex> hold(m_queueMutex);
  if (m_queued.insert(loader).second) {
    loader->AddRef();
    m_queue.push_back(loader);
    m_work.Release();  // beyond the maximum of 1 it is refused, which is harmless
  }
  return true;
}

std::size_t CSignalProcessingThread::QueueLength() {
  std::lock_guard<std::mutex> hold(m_queueMutex);
  return m_queue.size();
}

int CSignalProcessingThread::Run() {
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  std::size_t length = QueueLength();
  bool stop = m_stop.Wait(0) == WAIT_OBJECT_0;
  while (!stop) {
    // The semaphore holds one permit at most and does not count loaders, so the queue length
    // decides whether to wait. If A and B are posted during a step, both run without a wait; the
    // permit left over then ends one wait with an empty queue, which is why loader may be null
    // below.
    if (length == 0) {
      plat::Waitable* objects[2] = {&m_work, &m_stop};
      const DWORD result = plat::WaitMany(objects, 2, false, INFINITE);
      // The stop event, second in the array, or a failed wait ends the loop.
      if (result != WAIT_OBJECT_0) break;
    }
    ISyncLoader* loader = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_queueMutex);
      if (!m_queue.empty()) {
        // The queue's reference becomes the worker's own.
        loader = m_queue.front();
        m_queue.pop_front();
        m_queued.erase(loader);
        m_current.store(loader);
      }
    }
    if (loader) {
      if (IsRegistered(loader)) loader->LoadSync();
      m_current.store(nullptr);
      loader->Release();
    }
    length = QueueLength();
    // Tested after each loader: a step under way finishes, and the rest stay queued for the
    // destructor.
    stop = m_stop.Wait(0) == WAIT_OBJECT_0;
  }
  plat::Sleep(100);
  return 0;
}

void SOverlayLock::Load(CControlSectionModel* section) {
  lockedOverlays.clear();
  relativeIndices.clear();
  if (!section || !section->NodeExsist(L"OVERLAY_LOCKED")) {
    locked = 0;
    return;
  }
  locked = section->GetBoolData(L"OVERLAY_LOCKED") ? 1 : 0;
  const int count = section->GetIntData(L"OVERLAY_LOCKED_COUNT");
  for (int i = 0; i < count; ++i) {
    const std::wstring key = L"OVERLAY_" + std::to_wstring(i);
    if (section->NodeExsist(key)) lockedOverlays.insert(section->GetIntData(key));
  }
  for (int i = 0;; ++i) {
    const std::wstring key = L"RELATIVEINDEX_" + std::to_wstring(i);
    const bool exists = section->NodeExsist(key);
    // Gaps are tolerated below the count; from there on the first missing key ends the loop. With
    // a count of 2 and keys 1, 2 and 3 present, 0 is skipped, three indices are read and 4 stops
    // it.
    if (!exists && i >= count) break;
    if (exists) relativeIndices.insert(section->GetIntData(key));
  }
  // Without any relative index the overlay numbers stand in for them.
  if (relativeIndices.empty()) relativeIndices = lockedOverlays;
}

// The lists are written even when not locked, and Load reads them back in that case too. Overlays
// {3, 7} give a count of 2, OVERLAY_0 = 3 and OVERLAY_1 = 7.
void SOverlayLock::Save(CControlSectionModel* section) const {
  if (!section) return;
  section->AddEntry(L"OVERLAY_LOCKED", std::wstring(locked ? L"1" : L"0"));
  section->AddEntry(L"OVERLAY_LOCKED_COUNT", std::to_wstring(lockedOverlays.size()));
  int i = 0;
  for (int overlay : lockedOverlays)
    section->AddEntry(L"OVERLAY_" + std::to_wstring(i++), std::to_wstring(overlay));
  i = 0;
  for (int index : relativeIndices)
    section->AddEntry(L"RELATIVEINDEX_" + std::to_wstring(i++), std::to_wstring(index));
}

void SOverlayLock::Set(const std::vector<int>& overlays, const std::vector<int>& relative) {
  lockedOverlays = std::set<int>(overlays.begin(), overlays.end());
  relativeIndices = std::set<int>(relative.begin(), relative.end());
  locked = 1;
}

// When not locked, both vectors stay as passed in and the answer is the size of the caller's own
// list, so pass empty ones.
int SOverlayLock::GetLists(std::vector<int>& overlays, std::vector<int>& relative) const {
  if (locked) {
    overlays.assign(lockedOverlays.begin(), lockedOverlays.end());
    relative.assign(relativeIndices.begin(), relativeIndices.end());
  }
  return static_cast<int>(overlays.size());
}

int SOverlayLock::GetLockedCount() const {
  return locked ? static_cast<int>(lockedOverlays.size()) : 0;
}
