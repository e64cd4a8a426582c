// The engine's thread base: a thread with overridable start, run and exit steps.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/status.h"

namespace plat {
class Thread;
}

class CZorThread {
 public:
  // Relative priorities; values outside -2..2 are clamped whenever they are applied.
  enum EPriority : std::int32_t {
    PRIORITY_LOWEST = -2,
    PRIORITY_BELOW_NORMAL = -1,
    PRIORITY_NORMAL = 0,
    PRIORITY_ABOVE_NORMAL = 1,
    PRIORITY_HIGHEST = 2,
  };

  explicit CZorThread(const char* name = "");
  virtual ~CZorThread();
  CZorThread(const CZorThread&) = delete;
  CZorThread& operator=(const CZorThread&) = delete;

  // Stores the priority and starts the thread at once; true when it was created.
  virtual bool CreateThread(EPriority priority = PRIORITY_NORMAL);
  // Joins the thread without a time-out. False without a thread, on the thread itself, or
  // when the wait did not end with the thread's end.
  virtual bool WaitFor();
  // Applies the clamped priority to the running thread; the stored one is kept.
  virtual bool SetPriority(EPriority priority);
  // Runs first on the new thread; applies the stored priority. Run follows only when true.
  virtual bool InitInstance();
  // Runs last on the thread; its result is the thread's exit code.
  virtual DWORD ExitInstance();
  virtual DWORD Run();

  bool IsCurrentThread() const;
  const std::string& GetName() const { return m_sName; }
  DWORD GetThreadId() const { return m_nThreadId; }
  DWORD GetExitCode() const { return m_nExitCode; }

  static EPriority ClampPriority(std::int32_t priority);

 protected:
  plat::Thread* m_hThread = nullptr;
  DWORD m_nThreadId = 0;
  bool m_bAutoDelete = false;
  EPriority m_ePriority = PRIORITY_NORMAL;
  DWORD m_nExitCode = 0;
  std::string m_sName;

 private:
  static DWORD ThreadProc(void* argument);
};

// The full names of the engine's running threads by thread id; the system's own thread
// names keep only 15 bytes. Empty for a thread that is not an engine thread.
std::string TslGetThreadName(DWORD threadId);
