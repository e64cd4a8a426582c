// Named worker threads and the managers that stop them.
//
// A CWorkerThread runs one procedure with one argument, or, in a subclass, its own run step
// (a message loop by default). Its thread is created suspended, takes its priority, is
// registered with its CThreadManager (and with the process-wide default manager) and then
// resumed; it unregisters itself when it ends. A manager asks all its threads to stop and
// waits for them with a time-out.
//
// Linux has no safe way to end a thread from outside: a thread that ignores a stop request is
// never killed. A manager's Close answers false after its time-out and leaves it running; a
// manager destroyed while such a thread is still registered forgets it, so the thread does
// not call back into a manager that is gone.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "platform/base/status.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "viewer/foundation/sync.h"

// Creation flag of a thread that is not to run until it is resumed.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// A thread that a manager can stop.
class IManagedThread {
 public:
  // Asks the thread to stop.
  virtual void Terminate() = 0;
  // True once a stop was asked.
  virtual bool IsTerminated() = 0;
  // Waits for the thread to end; false only on time-out.
  virtual bool WaitFor(DWORD milliseconds) = 0;
  virtual std::string GetName() = 0;

 protected:
  ~IManagedThread() = default;
};

class CThreadManager;

using WorkerProc = int (*)(void* argument);

class CWorkerThread : public IManagedThread {
 public:
  // With a procedure the object deletes itself when its thread ends.
  CWorkerThread(const char* name, CThreadManager* manager, WorkerProc procedure, void* argument);
  // Without self-deletion: waits for the thread to end, 10000 ms and then without limit.
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Creates the thread (CREATE_SUSPENDED in flags: not yet running); false when it cannot
  // be created.
  bool CreateThread(DWORD flags = 0, std::size_t stackSize = 0);
  DWORD ResumeThread();
  bool SetThreadPriority(int priority);
  DWORD GetThreadId() const { return m_thread.Id(); }
  int GetExitCode() const { return m_exitCode; }

  void Terminate() override;
  bool IsTerminated() override;
  bool WaitFor(DWORD milliseconds) override;
  std::string GetName() override { return m_name; }

  // Deletes the object when its thread ends; on for workers with a procedure.
  bool m_bAutoDelete = false;

 protected:
  // The framework's steps on the new thread. InitInstance registers the worker and runs the
  // procedure; it answers whether Run is to follow (never in this class). Subclasses that run
  // a loop call it first and answer true.
  virtual bool InitInstance();
  // A message loop until WM_QUIT (none when a stop was already asked); its result becomes
  // the exit code.
  virtual int Run();
  // Unregisters the worker; returns the exit code.
  virtual int ExitInstance();

  plat::Event& GetStopEvent() { return m_stop; }

 private:
  static DWORD Entry(void* self);

  WorkerProc m_procedure;
  void* m_argument;
  CThreadManager* m_manager;
  int m_exitCode = 0;
  bool m_runs = false;  // created and not held suspended
  std::string m_name;
  plat::Event m_stop{true, false};
  plat::Thread m_thread;
};

class CThreadManager {
 public:
  explicit CThreadManager(const char* name);
  // Closes with 300000 ms when threads are still registered.
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  virtual bool Add(IManagedThread* thread);
  virtual void Remove(IManagedThread* thread);
  // Asks every registered thread to stop and waits for the set to empty.
  virtual bool Close(DWORD milliseconds);
  // True when no thread is registered within the time.
  virtual bool WaitFor(DWORD milliseconds);
  virtual int Count();

  const std::string& GetName() const { return m_name; }

 private:
  CSync m_mutex;
  plat::Event m_empty{true, true};
  std::set<IManagedThread*> m_threads;
  std::string m_name;
};

// The process-wide manager "DefaultThreadManager"; every managed worker is registered there
// as well.
CThreadManager& GetDefaultThreadManager();

// Creates a worker suspended, sets its priority (unless normal), registers it and resumes it
// (unless the flags ask for a suspended thread: it then registers when it starts). Null when
// the worker or its thread cannot be created. The stack size 0 is the default; the security
// attributes are accepted and not used.
CWorkerThread* BeginNamedThreadEx(const char* name, CThreadManager* manager, WorkerProc procedure,
                                  void* argument, int priority = plat::kPriorityNormal,
                                  std::size_t stackSize = 0, DWORD flags = 0,
                                  void* security = nullptr);
// The same with the default manager.
CWorkerThread* BeginNamedThread(const char* name, WorkerProc procedure, void* argument,
                                int priority = plat::kPriorityNormal, std::size_t stackSize = 0,
                                DWORD flags = 0, void* security = nullptr);

// The calling thread's worker, or null when it is not one.
CWorkerThread* GetCurrentWorkerThread();

// Records a name for the calling thread in a process-wide table of at most 256 threads; a
// thread already there gets its name replaced, a new one past the 256th is not recorded.
void SetThreadDisplayName(const wchar_t* name);
// What the table holds, for diagnostics.
bool GetThreadDisplayName(DWORD threadId, std::wstring& name);
std::size_t ThreadDisplayNameCount();
