// A pool of identical threads that share one wake semaphore and one stop request.
//
// The routine given to Start receives the engine. It waits on the wake semaphore (with its
// owner's own exit signal and a short time-out), leaves as soon as IsStopping answers true and
// otherwise does one unit of work per wake-up. Owners release the semaphore once per unit of
// work; to stop they call RequestStop, release the semaphore with a large count, then Stop.
//
// Stop waits twice the cache factory's request time-out for the pool. Linux cannot end a
// thread from outside: a thread still running then is reported by the trace
// "Thread possibly %d didn't exit -- have no choice but to kill it" and left running,
// detached; it must not touch its engine or owner once it wakes.
#pragma once

#include <atomic>
#include <vector>

#include "platform/base/status.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

// The request time-out (ms) of the cache factory's settings; the factory installs the reader
// of its settings, and 60000 holds until it does. Returns the previous reader (null: none).
using RequestTimeoutReader = DWORD (*)();
RequestTimeoutReader SetRequestTimeoutReader(RequestTimeoutReader reader);
DWORD GetRequestTimeout();

class CThreadEngine {
 public:
  using Routine = DWORD (*)(void* engine);

  explicit CThreadEngine(void* owner);
  // Stops the pool, then closes the semaphore.
  virtual ~CThreadEngine();
  CThreadEngine(const CThreadEngine&) = delete;
  CThreadEngine& operator=(const CThreadEngine&) = delete;

  // Starts count threads running the routine. While threads run nothing is started: false,
  // or, when a stop was asked, the stop is carried out and the answer is true. False also
  // when a thread could not be created (its slot stays empty).
  virtual bool Start(int count, Routine routine);
  virtual void RequestStop();
  virtual void Stop();
  virtual bool IsStopping();

  plat::Semaphore& GetWakeSemaphore() { return m_wake; }
  void* GetOwner() const { return m_owner; }
  int GetPoolSize() const { return m_count; }
  // The id of the pool's index-th thread; 0 for an empty slot or an index out of range.
  DWORD GetThreadId(int index) const;

 private:
  plat::Semaphore m_wake{0, 65536};
  std::vector<plat::Thread*> m_threads;
  std::vector<DWORD> m_ids;
  int m_count = 0;
  void* m_owner;
  std::atomic<long> m_stopRequests{0};
};
