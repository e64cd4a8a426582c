// The signal-processing thread: one idle-priority worker per process that runs the synchronous
// load steps of posted loaders one at a time, in the order they were posted, skipping loaders
// no longer registered. And the overlay lock record of an overlay slice.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "viewer/model/sync_loader.h"

class CControlSectionModel;

// Queues the loader, starting the worker on first use; false for a null loader, after
// StopSignalProcessing, or when the worker cannot be started.
bool PostSignalProcessing(ISyncLoader* loader);
// Loaders register while they are alive and unregister when they go or cancel their work; a
// null loader is ignored.
void RegisterSignalProcessingItem(ISyncLoader* loader);
void UnregisterSignalProcessingItem(ISyncLoader* loader);
// Ends the worker (waiting up to 60 s); later posts fail. Called once while the program exits.
void StopSignalProcessing();

class CSignalProcessingThread {
 public:
  CSignalProcessingThread();
  // Releases the loaders still queued. Only after the thread has ended.
  virtual ~CSignalProcessingThread();
  CSignalProcessingThread(const CSignalProcessingThread&) = delete;
  CSignalProcessingThread& operator=(const CSignalProcessingThread&) = delete;

  bool CreateThread();
  // Appends the loader unless it is queued already (the queue holds a reference).
  bool Enqueue(ISyncLoader* loader);
  // The thread's body.
  virtual int Run();

  void RequestStop() { m_stop.Set(); }
  // WAIT_OBJECT_0 once the thread has ended.
  DWORD WaitForEnd(DWORD timeout) { return m_thread.Join(timeout); }

 private:
  static DWORD ThreadProc(void* self);
  std::size_t QueueLength();

  plat::Semaphore m_work{1, 1};
  plat::Event m_stop{true, false};
  std::mutex m_queueMutex;
  std::deque<ISyncLoader*> m_queue;
  std::unordered_set<ISyncLoader*> m_queued;
  std::atomic<ISyncLoader*> m_current{nullptr};
  plat::Thread m_thread;
};

// The overlay lock of an overlay slice: the overlays the user has locked and their relative
// indices. Kept under the overlay slice's lock.
struct SOverlayLock {
  int locked = 0;
  std::set<int> lockedOverlays;
  std::set<int> relativeIndices;

  // "OVERLAY_LOCKED", "OVERLAY_LOCKED_COUNT", "OVERLAY_%d" and "RELATIVEINDEX_%d"; relative
  // indices are read as long as their keys go on, past the count.
  void Load(CControlSectionModel* section);
  void Save(CControlSectionModel* section) const;
  void Set(const std::vector<int>& overlays, const std::vector<int>& relative);
  // Fills both lists (ascending) when locked; answers the overlay list's size.
  int GetLists(std::vector<int>& overlays, std::vector<int>& relative) const;
  int GetLockedCount() const;
};
