/*
 * Moves log events from many threads into one file. AddEvent appends to the calling thread's own
 * list, or holds debug messages apart; Run wakes every interval, queues system samples the same
 * way and calls Flush, which passes new events to WriteEvent. InitInstance opens the file before
 * Run; ExitInstance drains the lists, writes the held messages and removes old files. Stop and
 * ExitInstance settle under m_ownerLock who deletes the object. Flush takes m_listLock before
 * m_fileLock, so code that other threads run must not take them the other way round.
 */
#include "tessal/engine/log_thread.h"

#include <cstdint>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "tessal/base/helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/perf_logger.h"
#include "tessal/engine/system_samples.h"

namespace {

std::atomic<bool> g_clientMode{false};

constexpr DWORD kStopTimeOut = 60000;
constexpr std::uint64_t kFileTimePerDay = 86400ull * 10000000ull;

const char kEndBanner[] =
    "<br/><br/>**************************************************<br/><br/>END OF LOG"
    "<br/><br/><br/>**************************************************<br/><br/>";

bool Send(tsl::IOutputStream* stream, const std::string& bytes) {
  return stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0) == S_OK;
}

}  // namespace

void TslSetClientMode(bool on) {
  g_clientMode.store(on);
}

bool TslIsClientMode() {
  return g_clientMode.load();
}

// One list cell: an event and the link to the producer's next cell.
struct CLogThread::Cell {
  explicit Cell(std::unique_ptr<CLogEvent> e) : event(std::move(e)) {}
  std::unique_ptr<CLogEvent> event;
  // Null marks the newest cell. The producer sets it once and the log thread follows it from the
  // other side, hence the atomic.
  std::atomic<Cell*> next{nullptr};
};

class CLogThread::FileLock : public CZorUntimedLock {
 public:
  using CZorUntimedLock::CZorUntimedLock;
};

CLogThread::CLogThread(tsl::IPerformanceLogger* logger)
    : CZorThread("CLogThread"),
      m_pLogger(logger),
      m_bDebugToLists(logger && logger->IsDebugToThreadLists()),
      m_tlsLast(plat::TlsAlloc()),
      m_tlsNumber(plat::TlsAlloc()),
      m_pSamples(std::make_unique<tsl::CSystemSamples>()) {
  m_bAutoDelete = true;
  // The file options as they are when the log starts; a later StartLog does not move it.
  if (logger) {
    m_bFixedName = logger->IsFixedFileName();
    m_nMaxSize = logger->GetMaxFileSize();
    m_sPrefix = logger->GetFilePrefix();
    m_sFolderName = logger->GetFolderName();
    m_bProgramFolder = logger->UseProgramFolder();
  }
  ReadOptions();
}

CLogThread::~CLogThread() {
  for (auto& entry : m_heads) {
    Cell* cell = entry.second;
    while (cell) {
      Cell* next = cell->next.load();
      delete cell;
      cell = next;
    }
  }
  m_heads.clear();
  CloseLogFile();
  if (m_tlsLast != TLS_OUT_OF_INDEXES) plat::TlsFree(m_tlsLast);
  if (m_tlsNumber != TLS_OUT_OF_INDEXES) plat::TlsFree(m_tlsNumber);
}

bool CLogThread::Start() {
  CZorLock lock(m_startLock, LockTimeOut);
  if (!lock.IsLocked() || !m_pLogger.load()) return false;
  return CreateThread(PRIORITY_NORMAL);
}

void CLogThread::Stop() {
  if (IsCurrentThread()) {
    // Called on the log thread itself (its trace released the last logger reference): it
    // stops reading the logger, ends after this round and deletes the object.
    m_pLogger.store(nullptr);
    m_evStop.SetEvent();
    FileLock owner(m_ownerLock);
    // ExitInstance reads this and leaves automatic deletion on; joining here would make the thread
    // wait for itself.
    m_bOwnerHolds = false;
    return;
  }
  const bool running = m_hThread && m_hThread->Wait(0) == WAIT_TIMEOUT;
  if (running) dprintfW(2, L"Killing log thread: %d\n", static_cast<int>(m_nThreadId));
  m_evStop.SetEvent();
  DWORD result = WAIT_OBJECT_0;
  if (running) {
    plat::DebugOutput("Waiting for log thread to complete...\n");
    result = m_hThread->Join(kStopTimeOut);
    plat::DebugOutput("Log thread complete.\n");
  }
  bool deleteNow = true;
  {
    FileLock owner(m_ownerLock);
    m_bOwnerHolds = false;
    // After the time-out a thread that has not reached its end deletes the object itself;
    // the logger may end before it does.
    if (result != WAIT_OBJECT_0 && !m_bExited) {
      deleteNow = false;
      m_pLogger.store(nullptr);
    }
  }
  if (!deleteNow) return;
  if (m_hThread) m_hThread->Join(INFINITE);  // at most the last steps of a thread that exited
  delete this;
}

void CLogThread::AddEvent(std::unique_ptr<CLogEvent> event) {
  if (!event || m_nStopped.load() != 0) return;
  const std::int32_t code = event->GetCode();
  if (code == LOG_THREAD_REGISTER) {
    Register(std::move(event));
    return;
  }
  if (code == LOG_DEBUG_MESSAGE && !m_bDebugToLists) {
    FileLock held(m_heldLock);
    m_held.push_back(std::move(event));
    if (m_held.size() > kMaxHeldMessages) m_held.pop_front();
    return;
  }
  if (m_tlsNumber == TLS_OUT_OF_INDEXES || m_tlsLast == TLS_OUT_OF_INDEXES) return;
  const auto number =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(plat::TlsGet(m_tlsNumber)));
  if (number == 0) return;  // the thread never registered
  Cell* last = static_cast<Cell*>(plat::TlsGet(m_tlsLast));
  if (!last) {
    dprintfW(1,
             L"In CPerformanceLogger::AddThreadMessageToList - Failed TlsGetValue for "
             L"m_dwTLSIndex for thread ID %d\n",
             static_cast<int>(plat::CurrentThreadId()));
    return;
  }
  // Must precede the exchange below, which makes the cell visible to the log thread; that thread
  // may then read the event at any time.
  event->SetProducer(number);
  Cell* cell = new Cell(std::move(event));
  plat::TlsSet(m_tlsLast, cell);
  // The producer's last touch of its previous cell: after this the log thread may free it.
  last->next.exchange(cell);
  // After the end event the slots are cleared, so later events of this thread are dropped until it
  // registers again, under a new number.
  if (code == LOG_THREAD_END) {
    plat::TlsSet(m_tlsLast, nullptr);
    plat::TlsSet(m_tlsNumber, nullptr);
  }
}

// Starts the calling thread's list. The registration event itself becomes the first cell, so
// AddEvent has a cell to link to from the start; Flush steps past it without writing it.
void CLogThread::Register(std::unique_ptr<CLogEvent> event) {
  if (m_tlsNumber == TLS_OUT_OF_INDEXES || m_tlsLast == TLS_OUT_OF_INDEXES) return;
  if (plat::TlsGet(m_tlsNumber)) return;  // registered until its end
  CZorLock lock(m_registerLock, LockTimeOut);
  if (!lock.IsLocked()) return;
  Cell* cell = new Cell(std::move(event));
  // Numbers start at 1, so an empty slot, which reads as 0 in AddEvent, means not registered.
  const std::uint32_t number = m_nNextNumber++;
  cell->event->SetProducer(number);
  {
    FileLock lists(m_listLock);
    m_heads[number] = cell;
  }
  plat::TlsSet(m_tlsLast, cell);
  plat::TlsSet(m_tlsNumber, reinterpret_cast<void*>(static_cast<std::uintptr_t>(number)));
}

void CLogThread::QueueAll(std::vector<std::unique_ptr<CLogEvent>>& events) {
  for (auto& e : events) AddEvent(std::move(e));
  events.clear();
}

// Writes the events that follow each list's head, except end events, then keeps the last cell as
// the new head, because its producer may still be about to link to it. With R, A, B queued, R is
// freed, A written and freed, B written and kept; the next pass starts after B, so nothing is
// written twice.
void CLogThread::Flush() {
  const std::int64_t passStart = plat::PerfCounter();
  FileLock lists(m_listLock);
  std::vector<std::uint32_t> ended;
  for (auto& [number, head] : m_heads) {
    if (head->event->GetTimeStamp() > passStart) continue;  // registered during this pass
    bool end = head->event->GetCode() == LOG_THREAD_END;
    Cell* cell = head;
    while (Cell* next = cell->next.load()) {
      delete cell;
      cell = next;
      if (cell->event->GetCode() == LOG_THREAD_END)
        end = true;
      else
        WriteEvent(*cell->event);
    }
    head = cell;
    if (end) ended.push_back(number);
  }
  for (std::uint32_t number : ended) {
    auto it = m_heads.find(number);
    delete it->second;  // the end event; nothing follows it
    m_heads.erase(it);
  }
}

void CLogThread::WriteEvent(const CLogEvent& event) {
  std::wstring line;
  event.Format(line);
  Replace(line, L"\n", L"\r\n");
  const std::string bytes = plat::WideToUtf8(line);
  FileLock file(m_fileLock);
  // Counts the UTF-8 bytes, this line included, before testing the limit. With a limit of 100, 90
  // bytes in the file and a line of 20, the sum 110 rolls the file over and the line opens the new
  // file, leaving the count at 20. If RollOver returns false the count stays at 110 and the line
  // goes to the old file.
  m_nBytes += bytes.size();
  if (m_bFixedName && m_nBytes > m_nMaxSize && RollOver()) m_nBytes = bytes.size();
  if (m_pFile) {
    std::fwrite(bytes.data(), 1, bytes.size(), m_pFile);
    // CopyLog opens the file separately by path, so each line must leave the buffer at once for
    // the copy to contain it.
    std::fflush(m_pFile);
  }
}

void CLogThread::ReadOptions() {
  if (tsl::IPerformanceLogger* logger = m_pLogger.load()) {
    m_nInterval = logger->GetSampleInterval();
    m_bSysPerf = logger->IsSysPerf();
    m_nDaysToKeep = logger->GetDaysToKeep();
  }
}

bool CLogThread::PrepareFolder() {
  std::wstring base;
  if (TslIsClientMode() && !m_bProgramFolder) {
    base = plat::FromNativePath(plat::TempDir().string());
    if (!plat::IsDirectory(base)) {
      const DWORD error = plat::CreateDirectories(base);
      if (error != ERROR_SUCCESS) dprintfW(1, L"Bad dir: %s\n", TslSysError(error).c_str());
    }
  } else {
    base = TslGetAppDirectory();
  }
  m_sFolder = plat::JoinPath(base, m_sFolderName);
  if (plat::IsDirectory(m_sFolder)) return true;
  const DWORD error = plat::CreateDirectories(m_sFolder);
  if (error == ERROR_SUCCESS) return true;
  m_bFailed = true;
  dprintfW(1, L"In CLogThread::InitInstance(), unable to create directory %s: %s\n",
           m_sFolder.c_str(), TslSysError(error).c_str());
  return false;
}

std::wstring CLogThread::FileName(bool timeStamped) const {
  if (!timeStamped) return plat::JoinPath(m_sFolder, m_sPrefix + L".log");
  const plat::TimeParts t = plat::LocalTime();
  return plat::JoinPath(m_sFolder,
                        dformat(L"%s_%04d-%02d-%02d_%02d-%02d-%02d.log", m_sPrefix.c_str(), t.year,
                                t.month, t.day, t.hour, t.minute, t.second));
}

bool CLogThread::OpenLogFile(bool truncate) {
  FileLock file(m_fileLock);
  CloseLogFile();
  // Named once and then kept, so a reset truncates the same file instead of starting one under a
  // new time stamp.
  if (m_sFilePath.empty()) m_sFilePath = FileName(!m_bFixedName);
  m_pFile = plat::OpenFile(m_sFilePath, truncate ? L"wb" : L"ab");
  if (!m_pFile) {
    m_bFailed = true;
    dprintfW(1, L"In CLogThread::InitInstance, unable to open file for writing %s\n",
             m_sFilePath.c_str());
    return false;
  }
  std::uint64_t size = 0;
  // When appending, the existing bytes count towards the limit: a file of 600 bytes starts at 600.
  // An unknown size counts as 0.
  m_nBytes = !truncate && plat::GetFileSize(m_sFilePath, size) == ERROR_SUCCESS ? size : 0;
  return true;
}

void CLogThread::CloseLogFile() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
}

bool CLogThread::RollOver() {
  FileLock file(m_fileLock);
  CloseLogFile();
  const std::wstring stamped = FileName(true);
  if (plat::RenameFile(m_sFilePath, stamped, false) != ERROR_SUCCESS) {
    // The time-stamped name is taken (a roll-over in the same second): go on writing the
    // fixed-name file so that no line is lost; the next line tries again.
    m_pFile = plat::OpenFile(m_sFilePath, L"ab");
    return false;
  }
  m_pFile = plat::OpenFile(m_sFilePath, L"wb");
  m_nBytes = 0;
  if (!m_pFile) {
    m_bFailed = true;
    dprintfW(1, L"In CLogThread::RollOverLog, unable to open file for writing %s\n",
             m_sFilePath.c_str());
  }
  return true;
}

bool CLogThread::ResetLogFile() {
  FileLock file(m_fileLock);
  if (m_sFolder.empty()) return false;  // the thread has not set its file up
  // OpenLogFile takes m_fileLock again, so that lock must let its holder re-enter.
  return OpenLogFile(true);
}

bool CLogThread::CopyLog(tsl::IOutputStream* stream) {
  if (!stream) return false;
  // Held for the whole copy, so no line is added and no roll-over renames the file meanwhile; the
  // log thread waits to write until it ends.
  FileLock file(m_fileLock);
  const std::wstring path = !m_sFilePath.empty() ? m_sFilePath : FileName(!m_bFixedName);
  DWORD error = ERROR_SUCCESS;
  std::FILE* in = plat::OpenFile(path, L"rb", &error);
  if (!in) {
    Send(stream, plat::WideToUtf8(dformat(L"\nError openning file %s: %s\n", path.c_str(),
                                          TslSysError(error).c_str())));
    return false;
  }
  std::vector<char> buffer(8192);
  std::uint64_t offset = 0;
  bool ok = true;
  for (;;) {
    std::uint32_t read = 0;
    error = plat::ReadFileAt(in, offset, buffer.data(), 8192, &read);
    if (error != ERROR_SUCCESS) {
      Send(stream, plat::WideToUtf8(dformat(L"\nError reading file %s: %s\n", path.c_str(),
                                            TslSysError(error).c_str())));
      ok = false;
      break;
    }
    if (read == 0) break;
    offset += read;
    std::string piece(buffer.data(), read);
    // A single character cannot be split between two pieces. The carriage return before it stays,
    // so a line end becomes "\r<br/>".
    Replace(piece, std::string("\n"), std::string("<br/>"));
    if (!Send(stream, piece)) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  return ok && Send(stream, kEndBanner);
}

std::wstring CLogThread::GetLogFilePath() {
  FileLock file(m_fileLock);
  return m_sFilePath;
}

std::wstring CLogThread::GetLogFolder() {
  FileLock file(m_fileLock);
  return m_sFolder;
}

bool CLogThread::InitInstance() {
  CZorThread::InitInstance();
  FileLock file(m_fileLock);
  ReadOptions();
  if (!PrepareFolder() || !OpenLogFile(false)) return false;
  // What the logger's ThreadRegister and ThreadStart queue, given here directly: the logger
  // may already have forgotten this thread when it starts (an EndLog right after StartLog).
  const bool threadEvents = TslAreThreadEventsOn();
  // Registration comes first, because AddEvent discards events of a thread without a number, the
  // log thread included.
  if (threadEvents || TslIsDebugStringOn())
    AddEvent(std::make_unique<CLogEvent>(L"Logging Thread", LOG_THREAD_REGISTER, L"Thread",
                                         std::wstring(L"0")));
  if (threadEvents)
    AddEvent(std::make_unique<CLogEvent>(L"Logging Thread", LOG_THREAD_STARTED, L"Thread",
                                         std::wstring(L"0")));
  if (threadEvents)
    AddEvent(std::make_unique<CLogEvent>(
        L"Logging Thread", LOG_VALUE, L"Counter Frequency",
        dformat(L"%I64d", static_cast<long long>(plat::PerfFrequency()))));
  if (m_bSysPerf) {
    tsl::LogEventList events;
    m_pSamples->StartUp(events);
    QueueAll(events);
  }
  return true;
}

DWORD CLogThread::Run() {
  for (;;) {
    ReadOptions();
    plat::Event* stop = m_evStop.GetHandle();
    // The wait is both the pause between rounds and the stop signal: a time-out means another
    // round, anything else ends the loop, and ExitInstance writes what is still queued.
    if (!stop || plat::WaitOne(stop, m_nInterval) != WAIT_TIMEOUT) return 0;
    try {
      tsl::LogEventList events;
      if (m_bSysPerf) m_pSamples->TakeSystemSample(events);
      m_pSamples->AdvanceDescription(events);
      QueueAll(events);
      Flush();
    } catch (...) {
      dprintfW(1, L"\nException in CLogThread::ThreadProc \n");
    }
  }
}

DWORD CLogThread::ExitInstance() {
  try {
    // These two must be queued before m_nStopped is set, since AddEvent discards everything
    // afterwards; the Flush below then writes the first and uses the second to remove the list.
    AddEvent(std::make_unique<CLogEvent>(L"Logging Thread", LOG_THREAD_ENDING, L"Thread",
                                         std::wstring(L"0")));
    AddEvent(std::make_unique<CLogEvent>(L"Logging Thread", LOG_THREAD_END, L"Thread",
                                         std::wstring(L"0")));
    m_nStopped.store(1);
    Flush();
    {
      FileLock lists(m_listLock);
      for (const auto& entry : m_heads)
        std::printf("thread %d not deregistered\n", static_cast<int>(entry.first));
      std::fflush(stdout);
    }
    {
      // Written after the lists, so held messages stand at the end of the log whatever time they
      // carry.
      FileLock held(m_heldLock);
      for (const auto& event : m_held) WriteEvent(*event);
      m_held.clear();
    }
    {
      FileLock file(m_fileLock);
      CloseLogFile();
    }
    m_pSamples->ReleaseSampling();
    DeleteOldLogs();
  } catch (...) {
    dprintfW(1, L"\nException in CLogThread::ThreadProc \n");
  }
  const DWORD code = m_nExitCode;
  // Under this lock the thread and Stop agree on one deleter. If Stop has given up waiting, the
  // object deletes itself; otherwise Stop still holds it and deletes it after the join.
  FileLock owner(m_ownerLock);
  m_bExited = true;
  m_bAutoDelete = !m_bOwnerHolds;
  return code;
}

void CLogThread::DeleteOldLogs() {
  plat::DebugOutput("Starting log file cleanup...\n");
  std::vector<plat::DirEntry> entries;
  if (!m_sFolder.empty() && plat::ListDirectory(m_sFolder, L"*.log", entries) == ERROR_SUCCESS) {
    const std::uint64_t now = plat::FileTimeNow();
    ReadOptions();
    const std::uint64_t days = m_nDaysToKeep;
    for (const plat::DirEntry& e : entries) {
      // A write time at or after now is skipped, since the unsigned subtraction below would wrap
      // round to a huge age.
      if (e.info.directory || e.info.lastWriteTime >= now) continue;
      // Whole days are compared: with 30 days to keep, a file aged 30 days and 23 hours gives 30
      // and stays, one aged 31 days goes. The pattern takes in every .log file of the folder,
      // whatever its prefix.
      if ((now - e.info.lastWriteTime) / kFileTimePerDay > days)
        plat::RemoveFile(plat::JoinPath(m_sFolder, e.name));
    }
  }
  plat::DebugOutput("Log file cleanup complete.\n");
}
