// The performance logger: the process-wide facade of the performance log. It keeps the log
// options, starts and ends the log thread, turns calls into log events, routes the trace
// output (LogOutputHook) and the engine's thread reports (TslSetThreadEventHook) into the log
// while it runs, and copies the current log into a stream.
//
// One logger per process is made on first use through the class factory
// (CLSID_PerformanceLogger) and handed out by CPerfLoggerManager objects
// (CLSID_PerfLoggerManager). Both classes are supplied to the class table by
// TslRegisterLogClasses().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "platform/com/unknown.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

class CLogThread;

namespace tsl {

// The options of StartLog, with the logger's defaults.
struct SLogOptions {
  std::uint32_t sampleInterval = 1000;  // ms, the log thread's round
  std::uint32_t daysToKeep = 30;        // age limit of the old-log clean-up
  bool sysPerf = true;                  // system samples and machine description
  bool unused = false;
  bool fixedFileName = false;          // <prefix>.log with roll-over
  bool debugString = false;            // trace output into the log
  bool debugToThreadLists = false;     // debug messages written with the rounds
  bool threadEvents = false;           // thread and timing events
  bool useProgramFolder = true;        // else the temporary folder in client mode
  std::uint64_t maxFileSizeKB = 1024;  // roll-over threshold (fixed file name only)
  const wchar_t* folderName = L"log";  // below the base folder; null counts as empty
  const wchar_t* filePrefix = L"TessalServiceLib";
  std::int32_t debugLevel = 2;  // highest level of the debug messages kept
};

// Receives a copy of the log.
struct IOutputStream : XUnknown {
  // 0 for success.
  virtual HRESULT Write(const void* bytes, std::uint32_t length, std::uint32_t flags) = 0;

 protected:
  ~IOutputStream() = default;
};

// {EC92DF6F-F3B3-4E2C-A05E-C5130B205656}
extern const IID IID_IPerformanceLogger;

struct IPerformanceLogger : XUnknown {
  virtual HRESULT StartLog(std::uint32_t intervalMs, std::uint32_t daysToKeep, bool sysPerf,
                           bool debugString) = 0;
  virtual HRESULT StartLog(const SLogOptions* options) = 0;
  virtual HRESULT EndLog() = 0;
  virtual HRESULT LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text) = 0;
  virtual HRESULT LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text,
                           std::int32_t value) = 0;
  virtual HRESULT LogText(const wchar_t* name, std::int32_t code, const wchar_t* text,
                          const wchar_t* valueText) = 0;
  virtual HRESULT DebugMessage(const wchar_t* text, std::int32_t level) = 0;
  virtual HRESULT ThreadRegister(const wchar_t* name) = 0;
  virtual HRESULT ThreadStart(const wchar_t* name) = 0;
  virtual HRESULT ThreadEnd(const wchar_t* name) = 0;
  virtual HRESULT LogInitiateTime(const wchar_t* name, std::int32_t code,
                                  const wchar_t* timeText) = 0;
  virtual HRESULT LogApplicationStart(const wchar_t* name, std::int32_t code) = 0;
  virtual HRESULT WriteLog(IOutputStream* stream) = 0;
  virtual HRESULT ResetLogFile() = 0;
  virtual std::uint32_t GetSampleInterval() = 0;
  virtual std::uint32_t GetDaysToKeep() = 0;
  virtual bool IsSysPerf() = 0;
  virtual bool IsFixedFileName() = 0;
  virtual bool IsDebugToThreadLists() = 0;
  virtual bool AreThreadEventsOn() = 0;
  virtual bool UseProgramFolder() = 0;
  virtual std::uint64_t GetMaxFileSize() = 0;  // bytes
  virtual std::wstring GetFilePrefix() = 0;
  virtual std::wstring GetFolderName() = 0;

 protected:
  ~IPerformanceLogger() = default;
};

// Its identifier is the manager's class identifier.
extern const IID IID_IPerfLoggerManager;

struct IPerfLoggerManager : XUnknown {
  // The process-wide logger with one reference for the caller.
  virtual HRESULT GetLogger(IPerformanceLogger** out) = 0;
  // Forgets the process-wide logger and drops the process's reference.
  virtual HRESULT ReleaseLogger() = 0;

 protected:
  ~IPerfLoggerManager() = default;
};

}  // namespace tsl

class CPerformanceLogger : public CZorUnknown, public tsl::IPerformanceLogger {
 public:
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  explicit CPerformanceLogger(IUnknown* outer);
  // Clears log running and ends a log thread that still runs, so that no thread outlives
  // the logger.
  ~CPerformanceLogger() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  virtual const CLSID& GetClassId() const;
  virtual int GetClassIndex() const;

  // Stores interval, days and sampling and sets trace forwarding; starts a log thread when
  // there is none; installs the trace sink when forwarding. Does not set log running.
  HRESULT StartLog(std::uint32_t intervalMs, std::uint32_t daysToKeep, bool sysPerf,
                   bool debugString) override;
  // Takes every option and the process-wide switches; without a log thread starts one, sets
  // log running and installs the sinks. E_POINTER for null.
  HRESULT StartLog(const tsl::SLogOptions* options) override;
  // Removes the sinks, ends the log thread, clears log running.
  HRESULT EndLog() override;
  // Null texts give 1 (S_FALSE) and log nothing.
  HRESULT LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text) override;
  HRESULT LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text,
                   std::int32_t value) override;
  HRESULT LogText(const wchar_t* name, std::int32_t code, const wchar_t* text,
                  const wchar_t* valueText) override;
  // E_FAIL without a log thread; kept when level is not above the debug level.
  HRESULT DebugMessage(const wchar_t* text, std::int32_t level) override;
  HRESULT ThreadRegister(const wchar_t* name) override;
  HRESULT ThreadStart(const wchar_t* name) override;
  HRESULT ThreadEnd(const wchar_t* name) override;
  // The text is milliseconds since 1970-01-01 UTC, logged as a file time; 0 logs nothing.
  // A value whose file time does not fit in 64 bits gives 1.
  HRESULT LogInitiateTime(const wchar_t* name, std::int32_t code, const wchar_t* timeText) override;
  HRESULT LogApplicationStart(const wchar_t* name, std::int32_t code) override;
  // E_POINTER for null; 1 without a log thread, else 1 when the whole log was copied, 0
  // otherwise.
  HRESULT WriteLog(tsl::IOutputStream* stream) override;
  HRESULT ResetLogFile() override;
  std::uint32_t GetSampleInterval() override { return m_nInterval.load(); }
  std::uint32_t GetDaysToKeep() override { return m_nDaysToKeep.load(); }
  bool IsSysPerf() override { return m_bSysPerf.load(); }
  bool IsFixedFileName() override { return m_bFixedFileName.load(); }
  bool IsDebugToThreadLists() override { return m_bDebugToLists.load(); }
  bool AreThreadEventsOn() override;
  bool UseProgramFolder() override { return m_bProgramFolder.load(); }
  std::uint64_t GetMaxFileSize() override { return m_nMaxFileSizeKB.load() * 1024; }
  std::wstring GetFilePrefix() override;
  std::wstring GetFolderName() override;

  // The current log thread's file (empty without one). For tests and tools.
  std::wstring GetLogFilePath();

 private:
  class ThreadUse;

  // Starts a log thread when there is none; true when one runs afterwards.
  bool EnsureLogThread();
  // Forgets the log thread once no call is using it any more, and stops it.
  void StopLogThread();
  HRESULT Queue(const wchar_t* name, std::int32_t code, const wchar_t* text, std::wstring value);

  CZorMutex m_startLock;  // starts and ends the log thread
  std::atomic<CLogThread*> m_pLogThread{nullptr};
  std::atomic<std::int32_t> m_nUsers{0};  // calls using the log thread now

  std::atomic<std::uint32_t> m_nInterval{1000};
  std::atomic<std::uint32_t> m_nDaysToKeep{30};
  std::atomic<bool> m_bSysPerf{true};
  std::atomic<bool> m_bFixedFileName{false};
  std::atomic<bool> m_bDebugToLists{false};
  std::atomic<bool> m_bProgramFolder{true};
  std::atomic<std::uint64_t> m_nMaxFileSizeKB{1024};
  CZorSpinLock m_textLock;
  std::wstring m_sFolderName{L"log"};
  std::wstring m_sFilePrefix{L"TessalServiceLib"};
  std::int32_t m_nDebugLevel = 2;
};

class CPerfLoggerManager : public CZorUnknown, public tsl::IPerfLoggerManager {
 public:
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  explicit CPerfLoggerManager(IUnknown* outer);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  virtual const CLSID& GetClassId() const;
  virtual int GetClassIndex() const;

  // E_POINTER for null; when the logger cannot be made, *out is null and the call fails.
  HRESULT GetLogger(tsl::IPerformanceLogger** out) override;
  HRESULT ReleaseLogger() override;
};

// Supplies both classes to the engine's class table (again is harmless).
void TslRegisterLogClasses();

// The process-wide logger, made on the first request; *out gets a reference. E_POINTER for
// null; the creation's failure otherwise (then *out is null).
HRESULT TslGetProcessLogger(tsl::IPerformanceLogger** out);
// Forgets the process-wide logger and releases the process's reference.
void TslReleaseProcessLogger();

// The process-wide switches: log running (set by StartLog with options), thread and timing
// events, trace forwarding, and the debug level (2 at start), which is also the highest
// trace level the engine's code traces at.
bool TslIsLogging();
bool TslAreThreadEventsOn();
bool TslIsDebugStringOn();
std::int32_t TslGetDebugLevel();

// The server build's exported forms, over the process-wide logger. While logging runs the
// start functions do nothing and return 1 (the second form then traces "Failed to open log
// file for logging in TessalStartLog\n" at level 1); the second form starts with system
// sampling off and trace forwarding on whatever it is given.
HRESULT TessalStartLog(const tsl::SLogOptions* options);
HRESULT TessalStartLog(std::uint32_t intervalMs, std::uint32_t daysToKeep, bool sysPerf,
                       bool debugString);
// EndLog, then drops the process-wide logger.
HRESULT TessalEndLog();
// Without running logging writes "Tessal logging is not active\n" and returns E_FAIL.
HRESULT TessalWriteLog(tsl::IOutputStream* stream);
HRESULT TessalResetLogFile();
