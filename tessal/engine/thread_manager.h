// Engine worker threads and the thread manager that starts, stops and waits for them.
//
// A worker runs one function (or an overridden Run) and, when given a function, deletes
// itself at its end. A manager keeps the set of its running workers; Close stops new ones
// from registering, asks every registered worker to stop (Terminate) and may wait until all
// have gone. Workers learn of the request only through IsTerminated or the stop event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>

#include "tessal/base/zor_lock.h"
#include "tessal/engine/zor_thread.h"

namespace tsl {

struct IManagedThread {
  virtual void Terminate() = 0;
  virtual bool IsTerminated() = 0;

 protected:
  ~IManagedThread() = default;
};

class CThreadManager;

using ZorThreadFunction = DWORD (*)(void* argument);

class CWorkerThread : public CZorThread, public IManagedThread {
 public:
  // With a function the worker deletes itself when the function has returned.
  CWorkerThread(const char* name, CThreadManager* manager, ZorThreadFunction function,
                void* argument);
  // Waits for a Start in progress; unless on the worker's own thread, asks the thread to
  // stop and joins it.
  ~CWorkerThread() override;

  // Registers with the manager (when given) and starts the thread.
  virtual bool Start(CThreadManager* manager, EPriority priority);
  // Sets the terminate flag; returns its previous value.
  virtual std::int32_t MarkTerminated();

  void Terminate() override;
  bool IsTerminated() override;

  CZorEvent& GetStopEvent() { return m_evStop; }

 protected:
  bool InitInstance() override;
  DWORD ExitInstance() override;

  CZorEvent m_evStop{true};
  std::atomic<std::int32_t> m_nTerminate{0};
  ZorThreadFunction m_pFunction;
  void* m_pArgument;
  CThreadManager* m_pManager;
  CZorEvent m_evStart{true};
  DWORD m_nResult = 0;
};

class CThreadManager {
 public:
  CThreadManager();
  // Close(true, 20000).
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  // Registers the thread unless the manager is closing; true when it is registered now.
  virtual bool Add(IManagedThread* thread);
  virtual void Remove(IManagedThread* thread);
  // Marks the manager closing, asks every registered thread to stop and, with `wait`,
  // waits up to `timeout` ms until none is left.
  virtual bool Close(bool wait, DWORD timeout);
  virtual bool WaitFor(DWORD timeout);
  virtual std::size_t Count();
  // Reopens a closed manager once no thread is registered.
  virtual void Reset();

  bool IsClosing() const { return m_nClosing.load() != 0; }

 private:
  CZorMutex m_mutex;
  std::set<IManagedThread*> m_threads;
  CZorEvent m_evEmpty{true};
  std::atomic<std::int32_t> m_nClosing{0};
};

// The process-wide default manager, closed at process exit.
CThreadManager& GetDefaultThreadManager();

}  // namespace tsl

// Creates a worker and starts it; null (the worker deleted) when it cannot start. The
// worker deletes itself when its function returns.
tsl::CWorkerThread* ZorBeginThread(const char* name, tsl::CThreadManager* manager,
                                   tsl::ZorThreadFunction function, void* argument,
                                   CZorThread::EPriority priority = CZorThread::PRIORITY_NORMAL);
// The same on the default manager.
tsl::CWorkerThread* ZorBeginThread(const char* name, tsl::ZorThreadFunction function,
                                   void* argument,
                                   CZorThread::EPriority priority = CZorThread::PRIORITY_NORMAL);

// Thread reports to the performance log. The performance logger installs the hook while its
// log runs; without one, register and start answer E_FAIL. End always answers E_FAIL.
enum ETslThreadEvent : int {
  TSL_THREAD_REGISTER = 0,
  TSL_THREAD_START = 1,
  TSL_THREAD_END = 2,
};
using TslThreadEventHook = HRESULT (*)(ETslThreadEvent event, const wchar_t* name);
// Installs the hook (null removes it); returns the previous one.
TslThreadEventHook TslSetThreadEventHook(TslThreadEventHook hook);

HRESULT _TessalThreadRegister(const wchar_t* name);
HRESULT _TessalThreadStart(const wchar_t* name);
HRESULT _TessalThreadEnd(const wchar_t* name);
