// The log thread: collects the log events that any thread queues and writes them, one line
// each, to the current log file every sampling interval, with system samples and the machine
// description; rolls fixed-name files over, copies the log into a stream and deletes old
// logs when it ends.
//
// Producers keep their own list of events, linked without locks; a thread's events are kept
// only between its registration (code 6) and its end (code 10). Debug messages (code 9) go to
// the thread lists when the options say so, else they are held (at most kMaxHeldMessages, the
// oldest dropped first) and written when the thread ends.
//
// Files: <base>\<folder>\<prefix>_YYYY-MM-DD_hh-mm-ss.log per start, or <prefix>.log with the
// fixed-file-name option (rolled over to the time-stamped name past the maximum size). The
// base is the engine's program folder, or the temporary folder in the viewer adapter's client
// mode when the options do not ask for the program folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "tessal/base/zor_lock.h"
#include "tessal/engine/log_event.h"
#include "tessal/engine/zor_thread.h"

namespace tsl {
struct IPerformanceLogger;
struct IOutputStream;
class CSystemSamples;
}  // namespace tsl

// The viewer adapter's client mode (process-wide, off at start).
void TslSetClientMode(bool on);
bool TslIsClientMode();

class CLogThread : public CZorThread {
 public:
  static constexpr std::size_t kMaxHeldMessages = 100000;

  // Reads its options from the logger, which must not end before Stop has returned.
  explicit CLogThread(tsl::IPerformanceLogger* logger);
  ~CLogThread() override;

  // Starts the thread (normal priority) under the start mutex.
  bool Start();
  // Ends the thread: signals it, waits up to 60000 ms and then deletes the object (when the
  // thread has not ended by then, the object deletes itself when it does). From then on the
  // thread no longer reads the logger. The caller must not use the object afterwards, nor
  // queue events while Stop runs.
  void Stop();

  // Takes the event. Discarded once the thread is ending, and for a thread that has not
  // registered (except held debug messages).
  void AddEvent(std::unique_ptr<CLogEvent> event);

  // Closes the current file and opens it again, truncated.
  virtual bool ResetLogFile();
  // Copies the current log into the stream with every "\n" as "<br/>" and an end banner;
  // true when the whole log was copied.
  bool CopyLog(tsl::IOutputStream* stream);

  std::wstring GetLogFilePath();
  std::wstring GetLogFolder();
  bool HasFailed() const { return m_bFailed.load(); }

 protected:
  bool InitInstance() override;
  DWORD ExitInstance() override;
  DWORD Run() override;

 private:
  struct Cell;
  class FileLock;

  // Reads the options that may change while the thread runs.
  void ReadOptions();
  // The log folder and the file name to open now.
  bool PrepareFolder();
  std::wstring FileName(bool timeStamped) const;
  // Opens the current file (named now when there is none yet), appending or truncated.
  bool OpenLogFile(bool truncate);
  void CloseLogFile();
  // True when the file got its time-stamped name and a new file was begun.
  bool RollOver();
  void Register(std::unique_ptr<CLogEvent> event);
  void Flush();
  void WriteEvent(const CLogEvent& event);
  void QueueAll(std::vector<std::unique_ptr<CLogEvent>>& events);
  void DeleteOldLogs();

  // The logger while the owner holds the object; the options last read from it.
  std::atomic<tsl::IPerformanceLogger*> m_pLogger;
  bool m_bDebugToLists;
  bool m_bFixedName = false;
  bool m_bProgramFolder = true;
  std::uint64_t m_nMaxSize = 0;
  std::wstring m_sPrefix;
  std::wstring m_sFolderName;
  DWORD m_nInterval = 1000;
  bool m_bSysPerf = false;
  std::uint32_t m_nDaysToKeep = 30;

  std::wstring m_sFolder;
  std::wstring m_sFilePath;
  std::FILE* m_pFile = nullptr;
  std::uint64_t m_nBytes = 0;
  std::atomic<bool> m_bFailed{false};

  // Per-thread event lists by registration number, and each producer's two slots.
  std::map<std::uint32_t, Cell*> m_heads;
  CZorSpinLock m_listLock;
  DWORD m_tlsLast;
  DWORD m_tlsNumber;
  CZorMutex m_registerLock;
  std::uint32_t m_nNextNumber = 1;

  std::deque<std::unique_ptr<CLogEvent>> m_held;
  CZorSpinLock m_heldLock;

  CZorEvent m_evStop{true};
  std::atomic<std::int32_t> m_nStopped{0};
  CZorSpinLock m_fileLock;
  CZorMutex m_startLock;

  // Whether the owner still holds the object (it then deletes it after the thread ended).
  CZorSpinLock m_ownerLock;
  bool m_bOwnerHolds = true;
  bool m_bExited = false;

  std::unique_ptr<tsl::CSystemSamples> m_pSamples;
};
