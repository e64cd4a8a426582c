/*
 * Carries log calls, trace lines and thread reports to one background log thread. Callers reach
 * the process-wide logger through TslGetProcessLogger or ExistingLogger; its logging methods check
 * the process-wide switches and hand an event to the thread from inside a ThreadUse scope.
 * Starting stores the options, creates the thread under m_startLock and then installs the hooks;
 * ending removes the hooks first and stops the thread second. The switches belong to the process,
 * while the thread pointer and its user count belong to the logger, and a stop waits until that
 * count is zero.
 */
#include "tessal/engine/perf_logger.h"

#include <cwchar>
#include <memory>
#include <new>

#include "platform/base/clock.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/log_event.h"
#include "tessal/engine/log_thread.h"
#include "tessal/engine/thread_manager.h"

const IID tsl::IID_IPerformanceLogger = {
    0xEC92DF6F, 0xF3B3, 0x4E2C, {0xA0, 0x5E, 0xC5, 0x13, 0x0B, 0x20, 0x56, 0x56}};
const IID tsl::IID_IPerfLoggerManager = {
    0xD4D9FFEC, 0xDF5E, 0x4619, {0xAC, 0x1A, 0xE9, 0x4D, 0xD2, 0x33, 0x27, 0x96}};

namespace {

// Set in one place, StartLog with options; the short StartLog leaves it as it is. EndLog and the
// logger's destructor clear it.
std::atomic<bool> g_logRunning{false};
std::atomic<bool> g_threadEvents{false};
std::atomic<bool> g_debugString{false};
std::atomic<std::int32_t> g_debugLevel{2};

// The process-wide logger.
CZorSpinLock& ProcessLock() {
  // Not deleted, so the lock stays usable for traces made during static destruction.
  static CZorSpinLock* lock = new CZorSpinLock;
  return *lock;
}
tsl::IPerformanceLogger* g_processLogger = nullptr;

// The process-wide logger with a reference, or null; never creates one.
tsl::IPerformanceLogger* ExistingLogger() {
  CZorUntimedLock g(ProcessLock());
  // The reference is taken under the lock; otherwise TslReleaseProcessLogger could drop the last
  // one between the read and the AddRef.
  if (g_processLogger) g_processLogger->AddRef();
  return g_processLogger;
}

// Trace lines into the log while forwarding is on.
void TraceSink(const wchar_t* text, int level) {
  if (!g_debugString.load()) return;
  static thread_local bool inside = false;  // a trace made while logging one is not logged
  if (inside) return;
  // The guard spans the Release below as well, because that can be the last reference and the
  // logger's end traces.
  inside = true;
  if (tsl::IPerformanceLogger* logger = ExistingLogger()) {
    logger->DebugMessage(text, level);
    logger->Release();
  }
  inside = false;
}

// The engine's thread reports while log running is set.
HRESULT ThreadHook(ETslThreadEvent event, const wchar_t* name) {
  // The hook can still be installed after log running is cleared, so the switch is tested on each
  // report.
  if (!g_logRunning.load()) return E_FAIL;
  tsl::IPerformanceLogger* logger = ExistingLogger();
  if (!logger) return E_FAIL;
  HRESULT hr = E_FAIL;
  switch (event) {
    case TSL_THREAD_REGISTER:
      hr = logger->ThreadRegister(name);
      break;
    case TSL_THREAD_START:
      hr = logger->ThreadStart(name);
      break;
    case TSL_THREAD_END:
      hr = logger->ThreadEnd(name);
      break;
  }
  logger->Release();
  return hr;
}

void RemoveSinks() {
  // A failed exchange writes the found hook into this variable, hence a local copy. A sink
  // installed by other code stays in place.
  LogOutputHookFn ours = &TraceSink;
  LogOutputHook.compare_exchange_strong(ours, nullptr);
  // The hook can be read only by swapping it, so null goes in first and a foreign hook is put back
  // afterwards.
  TslThreadEventHook previous = TslSetThreadEventHook(nullptr);
  if (previous != &ThreadHook) TslSetThreadEventHook(previous);  // someone else's
}

// The class's position in g_ZorClassTemplates, or -1 when the table has no such class.
int IndexOfClass(const CLSID& id) {
  for (std::size_t i = 0; i < kZorClassCount; ++i)
    if (*g_ZorClassTemplates[i].clsid == id) return static_cast<int>(i);
  return -1;
}

const wchar_t* OrEmpty(const wchar_t* text) {
  return text ? text : L"";
}

}  // namespace

// A call that uses the log thread: while one runs, the thread is not stopped.
class CPerformanceLogger::ThreadUse {
 public:
  // The count is raised before the pointer is read, and StopLogThread clears the pointer before it
  // reads the count. So either this call sees null or the stop sees this call and waits; swapping
  // the two lines would let a thread be stopped while in use.
  explicit ThreadUse(CPerformanceLogger& logger) : m_logger(logger) {
    m_logger.m_nUsers.fetch_add(1);
    m_pThread = m_logger.m_pLogThread.load();
  }
  ~ThreadUse() { m_logger.m_nUsers.fetch_sub(1); }
  ThreadUse(const ThreadUse&) = delete;
  ThreadUse& operator=(const ThreadUse&) = delete;

  CLogThread* get() const { return m_pThread; }

 private:
  CPerformanceLogger& m_logger;
  CLogThread* m_pThread;
};

// --- CPerformanceLogger ---

IZorNonDelegatingUnknown* CPerformanceLogger::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* logger = new (std::nothrow) CPerformanceLogger(outer);
  if (!logger && result) *result = E_OUTOFMEMORY;
  return logger;
}

CPerformanceLogger::CPerformanceLogger(IUnknown* outer) : CZorUnknown(L"<<NO_ADD>>", outer) {}

CPerformanceLogger::~CPerformanceLogger() {
  // The destructor does not remove the hooks. With log running cleared, ThreadHook answers E_FAIL
  // until a later start sets it again.
  g_logRunning.store(false);
  StopLogThread();
}

HRESULT CPerformanceLogger::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == tsl::IID_IPerformanceLogger)
    return ZorGetInterface(static_cast<tsl::IPerformanceLogger*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

const CLSID& CPerformanceLogger::GetClassId() const {
  return CLSID_PerformanceLogger;
}

int CPerformanceLogger::GetClassIndex() const {
  return IndexOfClass(GetClassId());
}

// Both StartLog forms call this with m_startLock held, which keeps two starts from each creating a
// thread.
bool CPerformanceLogger::EnsureLogThread() {
  if (m_pLogThread.load()) return true;
  auto* thread = new CLogThread(this);
  m_pLogThread.store(thread);  // before it runs: its first events come back through us
  if (thread->Start()) return true;
  // Clears the pointer again, so that the next StartLog tries a new thread instead of taking the
  // failed one for running.
  StopLogThread();
  return false;
}

// Must not run inside a ThreadUse scope of the same call: the wait below would be for the caller's
// own count and would not end. The exchange gives the pointer to one caller, so a second stop
// finds null and returns.
void CPerformanceLogger::StopLogThread() {
  CLogThread* thread = m_pLogThread.exchange(nullptr);
  if (!thread) return;
  while (m_nUsers.load() != 0) plat::Sleep(0);
  // By now the pointer is null and the earlier users have left, so events raised while the thread
  // stops are dropped by Queue.
  thread->Stop();
}

HRESULT CPerformanceLogger::StartLog(std::uint32_t intervalMs, std::uint32_t daysToKeep,
                                     bool sysPerf, bool debugString) {
  // Stored before the thread is created, so its first calls back into the logger find the new
  // values.
  m_nInterval.store(intervalMs);
  m_nDaysToKeep.store(daysToKeep);
  m_bSysPerf.store(sysPerf);
  g_debugString.store(debugString);
  CZorLock lock(m_startLock);
  if (!lock.IsLocked()) return lock.Result();
  EnsureLogThread();
  // Starting with false does not remove a sink installed earlier; TraceSink then returns at once
  // because g_debugString is off.
  if (debugString) LogOutputHook.store(&TraceSink);
  return S_OK;
}

HRESULT CPerformanceLogger::StartLog(const tsl::SLogOptions* options) {
  if (!options) return E_POINTER;
  m_nInterval.store(options->sampleInterval);
  m_nDaysToKeep.store(options->daysToKeep);
  m_bSysPerf.store(options->sysPerf);
  m_bFixedFileName.store(options->fixedFileName);
  m_bDebugToLists.store(options->debugToThreadLists);
  m_bProgramFolder.store(options->useProgramFolder);
  m_nMaxFileSizeKB.store(options->maxFileSizeKB);
  {
    // The strings are copied under the lock that GetFolderName and GetFilePrefix take, so a reader
    // cannot see a half-assigned string, and the caller's texts need not outlive the call.
    CZorUntimedLock g(m_textLock);
    m_sFolderName = OrEmpty(options->folderName);
    m_sFilePrefix = OrEmpty(options->filePrefix);
    m_nDebugLevel = options->debugLevel;
  }
  g_debugString.store(options->debugString);
  g_debugLevel.store(options->debugLevel);
  g_threadEvents.store(options->threadEvents);

  CZorLock lock(m_startLock);
  if (!lock.IsLocked()) return lock.Result();
  // With a thread already there, the options above have been stored, but log running and the hooks
  // stay as they were.
  if (m_pLogThread.load()) return S_OK;
  if (EnsureLogThread()) {
    // Set before the hook is installed, since ThreadHook refuses reports while it is clear.
    g_logRunning.store(true);
    TslSetThreadEventHook(&ThreadHook);
  }
  if (options->debugString) LogOutputHook.store(&TraceSink);
  return S_OK;
}

HRESULT CPerformanceLogger::EndLog() {
  dprintfW(2, L"CPerformanceLogger::EndLog()\n");
  // Done before the lock is tried, so the sinks are gone even when the lock cannot be had and its
  // error is returned.
  RemoveSinks();
  CZorLock lock(m_startLock);
  if (!lock.IsLocked()) return lock.Result();
  StopLogThread();
  // Cleared after the thread has stopped; until then TessalStartLog still answers S_FALSE.
  g_logRunning.store(false);
  return S_OK;
}

// Without a log thread the event is dropped and the answer is still S_OK, so callers cannot tell
// from the result whether it was logged. The use lasts until the event is handed over.
HRESULT CPerformanceLogger::Queue(const wchar_t* name, std::int32_t code, const wchar_t* text,
                                  std::wstring value) {
  ThreadUse use(*this);
  if (CLogThread* thread = use.get())
    thread->AddEvent(std::make_unique<CLogEvent>(name, code, text, std::move(value)));
  return S_OK;
}

HRESULT CPerformanceLogger::LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text) {
  if (!name || !text) return S_FALSE;
  // Either switch lets plain events through, while LogText and the timing events need thread
  // events on.
  if (!g_debugString.load() && !g_threadEvents.load()) return S_OK;
  return Queue(name, code, text, L"0");
}

HRESULT CPerformanceLogger::LogEvent(const wchar_t* name, std::int32_t code, const wchar_t* text,
                                     std::int32_t value) {
  if (!name || !text) return S_FALSE;
  if (!g_debugString.load() && !g_threadEvents.load()) return S_OK;
  return Queue(name, code, text, dformat(L"%d", value));
}

HRESULT CPerformanceLogger::LogText(const wchar_t* name, std::int32_t code, const wchar_t* text,
                                    const wchar_t* valueText) {
  if (!valueText || !name || !text) return S_FALSE;
  if (!g_threadEvents.load()) return S_OK;
  return Queue(name, code, text, valueText);
}

HRESULT CPerformanceLogger::DebugMessage(const wchar_t* text, std::int32_t level) {
  ThreadUse use(*this);
  CLogThread* thread = use.get();
  if (!thread) return E_FAIL;
  if (!text) return S_FALSE;
  // With the level at 2, a message of level 2 is queued and one of level 3 is dropped; both answer
  // S_OK.
  if (level <= g_debugLevel.load()) thread->AddEvent(std::make_unique<CDebugLogEvent>(text, level));
  return S_OK;
}

HRESULT CPerformanceLogger::ThreadRegister(const wchar_t* name) {
  if (!name) return S_FALSE;
  if (g_debugString.load() || g_threadEvents.load())
    return Queue(name, LOG_THREAD_REGISTER, L"Thread", L"0");
  return S_OK;
}

HRESULT CPerformanceLogger::ThreadStart(const wchar_t* name) {
  if (!name) return S_FALSE;
  if (g_threadEvents.load()) return Queue(name, LOG_THREAD_STARTED, L"Thread", L"0");
  return S_OK;
}

HRESULT CPerformanceLogger::ThreadEnd(const wchar_t* name) {
  if (!name) return S_FALSE;
  // With thread events on, an end makes two events, ENDING and then END; with them off just END is
  // queued.
  if (g_threadEvents.load()) Queue(name, LOG_THREAD_ENDING, L"Thread", L"0");
  return Queue(name, LOG_THREAD_END, L"Thread", L"0");
}

HRESULT CPerformanceLogger::LogInitiateTime(const wchar_t* name, std::int32_t code,
                                            const wchar_t* timeText) {
  if (!timeText || !name) return S_FALSE;
  // Queue would drop the event without a thread, so the text is not even parsed.
  if (!g_threadEvents.load() || !m_pLogThread.load()) return S_OK;
  // Text without leading digits also parses as 0 and logs nothing. Out-of-range text is clamped to
  // the limits of long long, which the overflow checks below then reject.
  const long long ms = std::wcstoll(timeText, nullptr, 10);
  if (ms == 0) return S_OK;
  // ((seconds + 11644473600) * 1000 + milliseconds) * 10000, checked for overflow.
  long long fileTime = 0;
  // For "1000" the sum is 11644473601000 and the product 116444736010000000. The largest input
  // that fits is 910692730085477; one more overflows the multiplication and gives S_FALSE.
  if (__builtin_add_overflow(ms, 11644473600000LL, &fileTime) ||
      __builtin_mul_overflow(fileTime, 10000LL, &fileTime))
    return S_FALSE;
  return Queue(name, code, L"Initiate Time", dformat(L"%I64d", fileTime));
}

HRESULT CPerformanceLogger::LogApplicationStart(const wchar_t* name, std::int32_t code) {
  if (!name) return S_FALSE;
  if (!g_threadEvents.load()) return S_OK;
  return Queue(name, code, L"Application Start",
               dformat(L"%I64d", static_cast<long long>(plat::FileTimeNow())));
}

HRESULT CPerformanceLogger::WriteLog(tsl::IOutputStream* stream) {
  if (!stream) return E_POINTER;
  // Keeps the stream alive during the copy. The inner block ends the thread use before the
  // release, so a stream whose destruction ends the log does not make the stop wait for this call.
  stream->AddRef();
  HRESULT hr = S_FALSE;
  {
    ThreadUse use(*this);
    if (CLogThread* thread = use.get()) hr = thread->CopyLog(stream) ? S_FALSE : S_OK;
  }
  stream->Release();
  return hr;
}

HRESULT CPerformanceLogger::ResetLogFile() {
  ThreadUse use(*this);
  if (CLogThread* thread = use.get()) thread->ResetLogFile();
  return S_OK;
}

bool CPerformanceLogger::AreThreadEventsOn() {
  return g_threadEvents.load();
}

std::wstring CPerformanceLogger::GetFilePrefix() {
  CZorUntimedLock g(m_textLock);
  // The returned copy is built before the guard is destroyed, so it is made under the lock.
  return m_sFilePrefix;
}

std::wstring CPerformanceLogger::GetFolderName() {
  CZorUntimedLock g(m_textLock);
  return m_sFolderName;
}

std::wstring CPerformanceLogger::GetLogFilePath() {
  ThreadUse use(*this);
  return use.get() ? use.get()->GetLogFilePath() : std::wstring();
}

// --- CPerfLoggerManager ---

IZorNonDelegatingUnknown* CPerfLoggerManager::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* manager = new (std::nothrow) CPerfLoggerManager(outer);
  if (!manager && result) *result = E_OUTOFMEMORY;
  return manager;
}

CPerfLoggerManager::CPerfLoggerManager(IUnknown* outer)
    : CZorUnknown(L"CPerfLoggerManager", outer) {}

HRESULT CPerfLoggerManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == tsl::IID_IPerfLoggerManager)
    return ZorGetInterface(static_cast<tsl::IPerfLoggerManager*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

const CLSID& CPerfLoggerManager::GetClassId() const {
  return CLSID_PerfLoggerManager;
}

int CPerfLoggerManager::GetClassIndex() const {
  return IndexOfClass(GetClassId());
}

// A manager holds no logger itself, so different managers hand out the same one.
HRESULT CPerfLoggerManager::GetLogger(tsl::IPerformanceLogger** out) {
  return TslGetProcessLogger(out);
}

HRESULT CPerfLoggerManager::ReleaseLogger() {
  TslReleaseProcessLogger();
  return S_OK;
}

// --- process-wide ---

void TslRegisterLogClasses() {
  TessalRegisterClass(CLSID_PerformanceLogger, &CPerformanceLogger::CreateInstance);
  TessalRegisterClass(CLSID_PerfLoggerManager, &CPerfLoggerManager::CreateInstance);
}

HRESULT TslGetProcessLogger(tsl::IPerformanceLogger** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Comes before the creation below, which looks the class up by its identifier.
  TslRegisterLogClasses();
  // Held over both the test and the creation, so two first callers cannot make two loggers.
  CZorUntimedLock g(ProcessLock());
  if (!g_processLogger) {
    void* created = nullptr;
    const HRESULT hr = TessalCreateInstance(CLSID_PerformanceLogger, nullptr, 0,
                                            tsl::IID_IPerformanceLogger, &created);
    // g_processLogger stays null on failure, so the next request tries again. A success without an
    // object is turned into E_FAIL.
    if (FAILED(hr) || !created) return FAILED(hr) ? hr : E_FAIL;
    g_processLogger = static_cast<tsl::IPerformanceLogger*>(created);
  }
  // The reference from the creation stays with the process; this one is the caller's.
  g_processLogger->AddRef();
  *out = g_processLogger;
  return S_OK;
}

void TslReleaseProcessLogger() {
  tsl::IPerformanceLogger* logger = nullptr;
  {
    CZorUntimedLock g(ProcessLock());
    logger = g_processLogger;
    g_processLogger = nullptr;
  }
  // Traces can pass through TraceSink to ExistingLogger, which takes this same lock. Callers that
  // hold their own reference keep the old logger alive, while the next request makes a new one.
  if (logger) logger->Release();  // outside the lock: the logger's end traces
}

bool TslIsLogging() {
  return g_logRunning.load();
}

bool TslAreThreadEventsOn() {
  return g_threadEvents.load();
}

bool TslIsDebugStringOn() {
  return g_debugString.load();
}

std::int32_t TslGetDebugLevel() {
  return g_debugLevel.load();
}

HRESULT TessalStartLog(const tsl::SLogOptions* options) {
  // Two callers can both pass this test; m_startLock then lets one create the thread and the other
  // finds it running.
  if (TslIsLogging()) return S_FALSE;
  tsl::IPerformanceLogger* logger = nullptr;
  HRESULT hr = TslGetProcessLogger(&logger);
  if (FAILED(hr)) return hr;
  hr = logger->StartLog(options);
  logger->Release();
  return hr;
}

HRESULT TessalStartLog(std::uint32_t intervalMs, std::uint32_t daysToKeep, bool sysPerf,
                       bool debugString) {
  (void)sysPerf;
  (void)debugString;
  if (TslIsLogging()) {
    dprintfW(1, L"Failed to open log file for logging in TessalStartLog\n");
    return S_FALSE;
  }
  tsl::IPerformanceLogger* logger = nullptr;
  HRESULT hr = TslGetProcessLogger(&logger);
  if (FAILED(hr)) return hr;
  hr = logger->StartLog(intervalMs, daysToKeep, false, true);
  logger->Release();
  return hr;
}

HRESULT TessalEndLog() {
  if (tsl::IPerformanceLogger* logger = ExistingLogger()) {
    // Ended explicitly, because other holders' references could keep the logger and its thread
    // alive after the process's own is dropped.
    logger->EndLog();
    logger->Release();
  }
  TslReleaseProcessLogger();
  return S_OK;
}

HRESULT TessalWriteLog(tsl::IOutputStream* stream) {
  if (!stream) return E_POINTER;
  if (!TslIsLogging()) {
    static const char kInactive[] = "Tessal logging is not active\n";
    // The size leaves out the terminating zero: 29 of the array's 30 bytes are written.
    stream->Write(kInactive, sizeof kInactive - 1, 0);
    return E_FAIL;
  }
  tsl::IPerformanceLogger* logger = ExistingLogger();
  if (!logger) return E_FAIL;
  const HRESULT hr = logger->WriteLog(stream);
  logger->Release();
  return hr;
}

HRESULT TessalResetLogFile() {
  tsl::IPerformanceLogger* logger = ExistingLogger();
  // Without a logger there is no log file to reset, which counts as success; this call does not
  // create one.
  if (!logger) return S_OK;
  const HRESULT hr = logger->ResetLogFile();
  logger->Release();
  return hr;
}
