// The one background thread of the process that computes series-wide (collective) windows:
// a queue of requests, each a series and a refresh flag, worked at idle priority; a new
// request for the series being worked on cancels the running computation, which then starts
// again with fresh data. Series register while they live (series_services.h), so the thread
// never works on one that is gone. The first request starts the thread; the application stops
// it at exit and it is not started again.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

class CSequenceImpl;

class CCollectivePaletteThread {
 public:
  CCollectivePaletteThread();
  ~CCollectivePaletteThread();
  CCollectivePaletteThread(const CCollectivePaletteThread&) = delete;
  CCollectivePaletteThread& operator=(const CCollectivePaletteThread&) = delete;

  bool Start();
  // False (nothing queued) for a series that refuses the worker; a request equal to a queued
  // one is not queued again.
  bool Enqueue(CSequenceImpl* series, bool refresh);
  // Sets the stop event and waits for the thread (up to the time given).
  bool Stop(DWORD timeoutMs);
  std::size_t QueuedCount();
  // For a series that ends: its queued requests are dropped and its running computation is
  // cancelled, so the worker never starts on it again.
  void Forget(CSequenceImpl* series);

 private:
  static DWORD Main(void* self);
  void Run();

  plat::Semaphore m_queueSignal{1, 1};
  plat::Event m_stopEvent{true, false};
  std::mutex m_queueLock;
  std::deque<std::pair<CSequenceImpl*, bool>> m_queue;
  std::atomic<CSequenceImpl*> m_pCurrent{nullptr};
  std::atomic<int> m_bCancel{0};
  plat::Thread m_thread;
};

// The worker's front: queues the series (the first request starts the thread); false for a
// null series or after the stop. Installed as the series' requester by InstallCollectivePaletteThread.
bool RequestCollectivePaletteThread(CSequenceImpl* series, bool refresh);
void InstallCollectivePaletteThread();
// The shut-down step: no request is taken afterwards; waits up to 60000 ms for the thread.
void StopCollectivePaletteThread();
