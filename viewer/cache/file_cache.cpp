/*
 * Keeps the file records of one server location and moves each record's data layers from disk to
 * decoded pixels. GetFileInfo finds or creates a record and wakes the load thread, or does the
 * work on the caller's thread when loadNow is set. LoadFile reads the bytes and EndLoad either
 * arms a retry or wakes the process thread, where ProcessLayer decodes into the record's header
 * layer and sets the load event. The threads share the record list under the list lock, and a
 * generation count lets them drop picks made before Clear. The request listeners at the top are
 * separate: they carry transport data and inflate it if asked.
 */
#include "viewer/cache/file_cache.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/safe_name.h"
#include "platform/base/text.h"
#include "platform/sync/thread.h"
#include "tessal/base/compression_types.h"
#include "tessal/base/gunzip.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/foundation/thread_engine.h"
#include "tessal/payloads/decompress.h"
#include "viewer/core/debug_trace.h"

namespace {

// These counters are shared by every cache in the process, unlike the m_loadClock and m_procClock
// members, which belong to one cache. Zero means not noted yet.
std::atomic<std::int64_t> g_firstProgressiveLoad{0};
std::atomic<std::int64_t> g_firstProcessPick{0};
std::atomic<bool> g_unpackStartReported{false};
std::atomic<long> g_semaphoreTimeoutPicks{0};

// The exchange succeeds only while the clock is still 0, so the first caller's time stays and
// later calls change nothing, even when two threads arrive together.
void NoteFirst(std::atomic<std::int64_t>& clock) {
  std::int64_t expected = 0;
  clock.compare_exchange_strong(expected, plat::PerfCounter());
}

// Clears a layer's taken mark when the process step ends, however it ends.
struct STakenMark {
  CLayer* layer;
  ~STakenMark() { layer->takenForProcessing = false; }
};

}  // namespace

// Name "scan" with keys 2 and 5 gives "scan_2_5".
std::wstring NumberedFileKey(const std::wstring& name, int keyA, int keyB) {
  return plat::Format(L"%s_%d_%d", name.c_str(), keyA, keyB);
}

// Storing and looking up both go through this function, so a record is always found under the key
// it was filed by. FindFileInfo takes a finished key, so a numbered record has to be asked for by
// its full numbered form.
std::wstring RequestFileKey(const SFileRequest& request) {
  return request.useNumberedKey ? NumberedFileKey(request.name, request.keyA, request.keyB)
                                : request.name;
}

// ---- listeners

IFileCache::SAsyncRequestListener::SAsyncRequestListener(int size)
    : bufferSize(size > 0 ? size : 0), buffer(static_cast<std::size_t>(bufferSize)) {}

void IFileCache::SAsyncRequestListener::OnError(const std::wstring& text) {
  failed = true;
  errorText = text;
}

// The count is clamped to the buffer, and a negative one gives empty text. With count 10 and the
// bytes "abc", zero, then leftovers of an earlier block, the result is "abc".
std::wstring IFileCache::SAsyncRequestListener::GetBufferText(int count) {
  std::size_t n = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size());
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  const std::size_t zero = std::string_view(bytes, n).find('\0');
  if (zero != std::string_view::npos) n = zero;
  return plat::AnsiToWide(std::string_view(bytes, n));
}

struct IFileCache::SAsyncZippedRequestListener::SInflate {
  z_stream z{};
};

IFileCache::SAsyncZippedRequestListener::SAsyncZippedRequestListener(SAsyncRequestListener* in)
    : SAsyncRequestListener(256), inner(in), m_stream(std::make_unique<SInflate>()) {}

IFileCache::SAsyncZippedRequestListener::~SAsyncZippedRequestListener() {
  // OnData closes the stream itself when it reaches the end and clears the flag, so inflateEnd
  // runs once for each inflateInit.
  if (m_initialised) inflateEnd(&m_stream->z);
}

// The transport fills this listener's own buffer and calls here; the bytes go on through the inner
// listener's buffer, at most inner->bufferSize at a time. False from the inner listener ends the
// transfer.
bool IFileCache::SAsyncZippedRequestListener::OnData(int count) {
  if (!inner) return false;
  if (count < 0) count = 0;
  if (count > bufferSize) count = bufferSize;
  z_stream& z = m_stream->z;
  if (!compressed) {
    int done = 0;
    while (done < count) {
      // A block of 256 bytes for an inner buffer of 100 is handed over as 100, 100 and 56. An
      // inner buffer of size 0 would never advance the loop, hence the check that follows.
      const int piece = std::min(count - done, inner->bufferSize);
      if (piece <= 0) return false;
      std::memcpy(inner->buffer.data(), buffer.data() + done, static_cast<std::size_t>(piece));
      if (!inner->OnData(piece)) return false;
      done += piece;
    }
    return true;
  }
  // The stream is opened with the first compressed block and stays open between calls, because one
  // zlib stream usually spans many blocks.
  if (!m_initialised) {
    z = z_stream{};
    if (inflateInit(&z) != Z_OK) {
      inner->OnError(L"not enough memory");
      return false;
    }
    m_initialised = true;
  }
  z.next_in = buffer.data();
  z.avail_in = static_cast<uInt>(count);
  // Each pass fills the inner buffer once. With an inner buffer of 100, input that inflates to 250
  // bytes is delivered as 100, 100 and 50.
  for (;;) {
    z.next_out = inner->buffer.data();
    z.avail_out = static_cast<uInt>(inner->bufferSize);
    const int r = inflate(&z, Z_PARTIAL_FLUSH);
    const int produced = inner->bufferSize - static_cast<int>(z.avail_out);
    switch (r) {
      case Z_OK:
        if (produced > 0 && !inner->OnData(produced)) return false;
        // A partly filled output buffer with no input left means this block is used up. A full one
        // may hide output that zlib still holds, so the loop runs again; if nothing was left, that
        // pass ends with Z_BUF_ERROR, which is no failure here.
        if (z.avail_in == 0 && produced < inner->bufferSize) return true;
        break;
      case Z_STREAM_END: {
        const bool accepted = produced == 0 || inner->OnData(produced);
        if (!accepted) return false;
        // Closing the stream here lets a later block begin a new one through the lazy
        // initialisation above.
        inflateEnd(&z);
        m_initialised = false;
        return true;
      }
      case Z_BUF_ERROR:
        return true;  // more input needed
      case Z_DATA_ERROR:
        inner->OnError(L"input data was corrupted");
        return false;
      case Z_STREAM_ERROR:
        inner->OnError(L"stream structure was inconsistent");
        return false;
      case Z_MEM_ERROR:
        inner->OnError(L"not enough memory");
        return false;
      default:
        inner->OnError(L"unknown zlib error");
        return false;
    }
  }
}

void IFileCache::SAsyncZippedRequestListener::OnComplete() {
  if (inner) inner->OnComplete();
}

// A transport failure is recorded on this listener and passed on, so both ends can see it.
void IFileCache::SAsyncZippedRequestListener::OnError(const std::wstring& text) {
  SAsyncRequestListener::OnError(text);
  if (inner) inner->OnError(text);
}

// ---- CFileCache

CFileCache::CFileCache(const SServerZavazuInfo& location, int cacheIndex)
    : m_location(location), m_cacheIndex(cacheIndex) {
  // This is only a starting capacity that saves regrowth; the list may become longer.
  m_files.reserve(5000);
  m_loadEngine = std::make_unique<CThreadEngine>(this);
  m_processEngine = std::make_unique<CThreadEngine>(this);
  GetStartupStatistics();
  if (m_location.requestType == REQUEST_IMAGE) {
    GetProcessStatistics().SetParameters(m_location.transportKind, m_location.compression,
                                         m_location.frameSize);
  }
}

// The order matters: the cache leaves the factory, then the threads are stopped, and only then are
// the records deleted, because the threads work on raw pointers into them.
CFileCache::~CFileCache() {
  if (CCacheFactory* factory = CCacheFactory::Peek()) factory->RemoveCache(this);
  m_stopEvent.Set();
  StopThreads();
  CLock hold(&m_listLock, INFINITE);
  for (CFileInfo* f : m_files) delete f;
  m_files.clear();
  m_index.clear();
}

bool CFileCache::StartThreads() {
  // The exchange lets a single caller start the engines; later callers get true at once. After
  // StopThreads the shutdown flag stays on, so the threads cannot be started again.
  if (m_shuttingDown || m_threadsStarted.exchange(true)) return true;
  bool ok = true;
  if (m_loadEngine) ok = m_loadEngine->Start(1, &CFileCache::LoadThreadProc) && ok;
  // Start is written before "&& ok" so that the process engine is started even when the load
  // engine failed.
  if (m_processEngine) ok = m_processEngine->Start(1, &CFileCache::ProcThreadProc) && ok;
  return ok;
}

// The shutdown flag goes up first, so a load that has not begun returns early. The semaphore is
// then released to spare a waiting thread the rest of its 500 ms wait. The engine pointers end up
// null, which is why the pick and wake methods test them and why a second call does nothing.
void CFileCache::StopThreads() {
  m_shuttingDown = true;
  for (std::unique_ptr<CThreadEngine>* engine : {&m_loadEngine, &m_processEngine}) {
    if (!*engine) continue;
    (*engine)->RequestStop();
    (*engine)->GetWakeSemaphore().Release(32768);
    (*engine)->Stop();
    engine->reset();
  }
}

CFileInfo* CFileCache::GetFileInfo(const SFileRequest& request) {
  if (m_location.requestType == REQUEST_IMAGE) MarkEvent(LT_REQUEST_FROM_GUI, true);
  // A loadNow request does its work on the caller's thread, so it does not need the engines.
  if (!request.loadNow) StartThreads();
  const std::wstring key = RequestFileKey(request);
  CFileInfo* record = nullptr;
  {
    CLock list(&m_listLock);
    if (list.IsTimeOut()) return nullptr;
    auto it = m_index.find(key);
    if (it != m_index.end()) {
      if (request.replace) {
        // Only the index entry goes. The old record stays in m_files until Clear, so pointers held
        // by views remain valid and the positions stored in m_index do not shift.
        m_index.erase(it);
      } else {
        record = m_files[it->second];
        // Another view waiting for the same file is told too.
        if (request.receiver) record->AddReceiver(request.receiver);
        return record;
      }
    }
    // CreateFileInfo takes the list lock again while it is held here. Keeping it held means that
    // two threads asking for the same new name cannot both create a record.
    record = CreateFileInfo(request);
  }
  if (!record) return nullptr;
  if (record->GetHeaderLayer()->processedOk) return record;
  CLayer* first = record->GetDataLayer(0);
  if (!first) return record;
  if (request.loadNow) {
    // Held shared so that Clear cannot delete the record while this thread works on its layer.
    std::shared_lock<std::shared_mutex> work(m_workLock);
    if (NeedsLoading(first)) LoadFile(first);
    // The exchange claims the layer, so the process thread passes over it in its next pick;
    // ProcessLayer takes the mark off again.
    if (IsReadyToProcess(first) && !first->takenForProcessing.exchange(true)) ProcessLayer(first);
  } else if (!request.deferLoad) {
    WakeLoadThread(true);
  }
  return record;
}

// Does not look for an existing record: a key already in the index is pointed at the new one. The
// cache owns the result, and callers only borrow the pointer.
CFileInfo* CFileCache::CreateFileInfo(const SFileRequest& request) {
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return nullptr;
  // The current list size is the position the record gets from push_back below, the same number
  // that goes into m_index.
  auto* record = new CFileInfo(this, request.name, request.path, static_cast<int>(m_files.size()));
  record->useNumberedKey = request.useNumberedKey;
  record->keyA = request.keyA;
  record->keyB = request.keyB;
  record->deferLoad = request.deferLoad;
  if (request.placeholder) {
    record->InitAsPlaceholder();
  } else {
    record->InitAndLoad();
  }
  if (request.receiver) record->AddReceiver(request.receiver);
  m_files.push_back(record);
  const std::wstring key = RequestFileKey(request);
  m_index[key] = m_files.size() - 1;
  return record;
}

// Taking the work lock exclusively waits for running load and process steps to finish. It must
// therefore not be called from a receiver notified inside LoadFile or ProcessLayer, since that
// thread already holds the lock shared. Every record pointer handed out before is invalid
// afterwards.
bool CFileCache::Clear() {
  CLock self(static_cast<CSync*>(this));
  if (self.IsTimeOut()) return false;
  std::unique_lock<std::shared_mutex> work(m_workLock);
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return false;
  // Raised under the list lock, the same lock the pick methods hold when they note the generation,
  // so a pick belongs wholly to the old list or wholly to the new one.
  ++m_generation;
  bool ok = true;
  for (CFileInfo* f : m_files) {
    try {
      delete f;
    } catch (...) {
      ok = false;
    }
  }
  m_files.clear();
  m_index.clear();
  return ok;
}

// Positions follow the order of creation and include records that a replace request has taken out
// of the index.
CFileInfo* CFileCache::GetFileInfoAt(int index) {
  CLock list(&m_listLock);
  if (list.IsTimeOut() || index < 0 || static_cast<std::size_t>(index) >= m_files.size()) {
    return nullptr;
  }
  return m_files[static_cast<std::size_t>(index)];
}

CFileInfo* CFileCache::FindFileInfoByName(const wchar_t* name) {
  return name ? FindFileInfo(name) : nullptr;
}

CFileInfo* CFileCache::FindFileInfo(const wchar_t* key) {
  if (!key) return nullptr;
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return nullptr;
  auto it = m_index.find(key);
  return it == m_index.end() ? nullptr : m_files[it->second];
}

int CFileCache::GetFileCount() {
  CLock list(&m_listLock);
  return list.IsTimeOut() ? 0 : static_cast<int>(m_files.size());
}

// With wakeControl the work is left to the factory's control thread and true is returned at once,
// even if there is no factory. Otherwise every record is recalculated here under the list lock.
bool CFileCache::RecalcPriorities(bool wakeControl) {
  if (wakeControl) {
    if (CCacheFactory* factory = CCacheFactory::Peek()) factory->WakeControlThread();
    return true;
  }
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return false;
  for (CFileInfo* f : m_files) f->RecalcPriority();
  return true;
}

// A local cache has no server to ask, so the reply is emptied and the call fails; RequestText then
// returns empty text unless a derived class overrides this.
bool CFileCache::Request(const std::wstring&, std::vector<std::uint8_t>& reply) {
  reply.clear();
  return false;
}

std::wstring CFileCache::RequestText(const std::wstring& object) {
  std::vector<std::uint8_t> reply;
  if (!Request(object, reply) || reply.empty()) return std::wstring();
  return plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
}

// Adds to the caller's counters without zeroing them, so they must be initialised and can be
// summed over several caches. A complete file also counts as started, a failed one does not: one
// complete, one partly processed and one failed file add 3 to files, 1 to complete, 2 to started
// and 1 to failed.
bool CFileCache::GetStatistics(int& files, int& complete, int& started, int& failed) {
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return true;
  for (CFileInfo* f : m_files) {
    ++files;
    CLayer* header = f->GetHeaderLayer();
    if (header->errorCode != 0) {
      ++failed;
    } else if (f->GetReachedLevel() >= f->GetWantedLevel()) {
      ++complete;
      ++started;
    } else if (header->size != 0 && header->processed != 0) {
      ++started;
    }
  }
  return true;
}

CLayer* CFileCache::CreateLayer(CFileInfo* fileInfo, int layerNumber, int position) {
  return new CLayer(fileInfo, layerNumber, position, m_location.memoryMode,
                    m_location.compression == 8);
}

void CFileCache::MarkEvent(int event, bool firstOnly) {
  GetProcessStatistics().MarkEvent(event, firstOnly);
  GetStartupStatistics().MarkEvent(event, firstOnly);
}

void CFileCache::MarkThreadTime(int) {
  const std::uint64_t ms = GetThreadCpuTime();
  GetProcessStatistics().counters[LC_PROC_THREAD_TIME] = static_cast<std::int64_t>(ms);
}

void CFileCache::AddCounter(int counter, std::int64_t value) {
  GetProcessStatistics().AddCounter(counter, value);
  GetStartupStatistics().AddCounter(counter, value);
}

std::wstring CFileCache::GetCompressionName(CLayer* layer) {
  return CompressionTypeFileExtension(m_location.compression, layer ? layer->GetPosition() : 0);
}

// Each pick uses up one permit, so one permit stands for one scan of the list, not for one
// particular layer.
void CFileCache::WakeLoadThread(bool one) {
  if (m_loadEngine) m_loadEngine->GetWakeSemaphore().Release(one ? 1 : 32768);
}

void CFileCache::WakeProcessThread(bool one) {
  if (m_processEngine) m_processEngine->GetWakeSemaphore().Release(one ? 1 : 32768);
}

std::uint64_t CFileCache::GetThreadCpuTime() {
  return 0;  // the platform layer gives no per-thread processor time
}

// ---- notifications

void CFileCache::NotifyReceivers(CLayer* layer, bool global, void (ILoadNotify::*what)(ILayer*)) {
  // The use lock is held for the whole round, and the loop runs on a copy of the receiver list. If
  // the lock cannot be had in time, nobody is told, the global receiver included.
  CFileInfo* record = layer->GetFileInfo();
  CWaitToUse use(record->GetUseLock(), LockTimeOut);
  if (use.IsTimeOut()) return;
  for (ILoadNotify* r : record->CopyReceivers()) {
    ILoadNotify::CallLive(r, [&](ILoadNotify* x) { (x->*what)(layer); });
  }
  if (global) {
    if (CCacheFactory* factory = CCacheFactory::Peek()) {
      ILoadNotify::CallLive(factory->GetGlobalReceiver(), [&](ILoadNotify* x) { (x->*what)(layer); });
    }
  }
}

void CFileCache::OnLoadStart(CLayer* layer) {
  const int type = m_location.requestType;
  if (type == REQUEST_IMAGE) {
    MarkEvent(LT_FIRST_HEADER_RECEIVED, true);
    MarkEvent(LT_LOADING_START, true);
  } else if (type == REQUEST_STUDY_FILE || type == REQUEST_STUDY_FILE_2) {
    MarkEvent(LT_START_LOAD_STUDY_FILE, true);
  }
  // Anyone waiting on the record now blocks until EndLoad, GiveUp or ProcessLayer sets the event
  // again.
  layer->GetFileInfo()->ResetLoadEvent();
  layer->waitingToLoad = false;
  layer->errorCode = 0;
  layer->SetErrorMessage(L"");
  if (m_location.compression == 8) NoteFirst(g_firstProgressiveLoad);
}

// Moves the failure to the header layer, where GetStatistics looks for it, and wakes the waiters.
// The data layer keeps its own error code, which stops it from being loaded again.
void CFileCache::GiveUp(CLayer* layer) {
  CFileInfo* record = layer->GetFileInfo();
  CLayer* header = record->GetHeaderLayer();
  header->errorCode = layer->errorCode.load();
  header->SetErrorMessage(layer->GetErrorMessage());
  header->waitingToLoad = false;
  record->SetLoadEvent();
}

void CFileCache::EndLoad(CLayer* layer) {
  if (m_shuttingDown) return;
  const int type = m_location.requestType;
  AddCounter(LC_LOADS_COMPLETED, 1);
  if (type == REQUEST_IMAGE) {
    MarkEvent(LT_FIRST_LAYER_LOADED, true);
    MarkEvent(LT_ALL_LAYERS_LOADED, false);
    MarkEvent(LT_LOADING_END, false);
  } else if (type == REQUEST_STUDY_FILE || type == REQUEST_STUDY_FILE_2) {
    MarkEvent(LT_FINISHED_LOAD_STUDY_FILE, true);
  }
  // Successful loads are counted too. A layer that fails from the start is armed again after
  // attempts 1 and 2 and given up after attempt 3.
  const int attempt = ++layer->attempts;
  const int error = layer->errorCode;
  layer->isLoaded = error == 0;
  layer->lastLoadTick = plat::TickCount64();
  // Receivers are told before the error code is cleared for a retry, so they hear of each failed
  // attempt with its error still on the layer.
  NotifyReceivers(layer, !m_suppressGlobalListener, &ILoadNotify::LoadFinished);
  CFileInfo* record = layer->GetFileInfo();
  if (error != 0) {
    DebugTrace(L"Fail load file %s: %s. Error: %d\n", record->GetName().c_str(),
               layer->GetErrorMessage().c_str(), error);
    // A layer that was decoded before keeps its bytes even though this load failed.
    if (!layer->everProcessed) layer->ReleaseData();
    if (attempt >= 3) {
      GiveUp(layer);
    } else {
      // Armed again: the next attempt needs a layer without an error code.
      layer->errorCode = 0;
      layer->waitingToLoad = true;
      record->MarkPrioritiesDirty();
      WakeLoadThread(true);
    }
    return;
  }
  layer->waitingToLoad = true;
  record->loadState = 4;
  if (layer->size == 0) {
    // ProcessLayer returns early for a layer of size 0 and would never set the event, so an empty
    // file has to wake its waiters here.
    record->SetLoadEvent();  // nothing to process
    return;
  }
  WakeProcessThread(true);
}

void CFileCache::OnLayerData(CLayer* layer) {
  if (m_shuttingDown) return;
  NotifyReceivers(layer, !m_suppressGlobalListener, &ILoadNotify::DataArrived);
  if (m_location.requestType == REQUEST_IMAGE) MarkEvent(LT_LOADING_END, false);
  layer->lastLoadTick = plat::TickCount64();
}

void CFileCache::PreProcessData(CLayer* layer) {
  CFileInfo* record = layer->GetFileInfo();
  CWaitToUse use(record->GetUseLock(), LockTimeOut);
  if (use.IsTimeOut()) return;
  for (ILoadNotify* r : record->CopyReceivers()) {
    // Caught for each receiver, so one that throws neither keeps the others from being called nor
    // unwinds ProcessLayer, which still has raw buffers to free.
    try {
      ILoadNotify::CallLive(r, [&](ILoadNotify* x) { x->PreProcessData(layer); });
    } catch (...) {
      DebugTrace(L"CFileCache::PreProcessData() : EXCEPTION CALLING PreProcessData() NOTIFICATION\n");
    }
  }
}

void CFileCache::OnLayerProcessed(CLayer* layer) {
  // The global receiver hears of every processed layer; its suppression applies only to loading
  // notices.
  NotifyReceivers(layer, true, &ILoadNotify::ProcessFinished);
  MarkThreadTime(0);
  MarkEvent(LT_UNPACK_END, false);
  if (m_location.requestType == REQUEST_IMAGE) {
    MarkEvent(LT_FIRST_LAYER_UNPACKED, true);
    MarkEvent(LT_ALL_LAYERS_UNPACKED, false);
  }
}

void CFileCache::NotifyMetaData(CLayer* layer, const void* data, std::size_t size) {
  CFileInfo* record = layer->GetFileInfo();
  CWaitToUse use(record->GetUseLock(), LockTimeOut);
  if (use.IsTimeOut()) return;
  for (ILoadNotify* r : record->CopyReceivers()) {
    ILoadNotify::CallLive(r, [&](ILoadNotify* x) { x->MetaDataArrived(data, size); });
  }
}

// ---- load thread

DWORD CFileCache::LoadThreadProc(void* arg) {
  auto* engine = static_cast<CThreadEngine*>(arg);
  auto* cache = static_cast<CFileCache*>(engine->GetOwner());
  NoteFirst(cache->m_loadClockStart);
  plat::SetCurrentThreadName("LoadThread");
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  while (!engine->IsStopping()) {
    CLayer* layer = cache->PickLayerToLoad();
    // A stop may have come during the wait inside the pick, so it is checked again before any work
    // begins.
    if (engine->IsStopping()) break;
    if (layer) {
      std::shared_lock<std::shared_mutex> work(cache->m_workLock);
      // A layer of a list that Clear has deleted since is not touched.
      if (cache->m_loadPickGeneration == cache->m_generation) cache->LoadFile(layer);
    } else {
      plat::Sleep(1);
    }
  }
  cache->m_loadClockEnd = plat::PerfCounter();
  DebugTrace(L"Load Thread finish: %lf", static_cast<double>(cache->m_loadClockEnd.load()) /
                                            static_cast<double>(plat::PerfFrequency()));
  return 0;
}

// Waits for a wake permit, the stop event or 500 ms, then scans the list. A timeout scans as well,
// so work without a permit is still found, only later.
CLayer* CFileCache::PickLayerToLoad() {
  if (!m_loadEngine) return nullptr;
  plat::Waitable* objects[] = {&m_loadEngine->GetWakeSemaphore(), &m_stopEvent};
  const DWORD r = plat::WaitMany(objects, 2, false, 500);
  if (r == WAIT_OBJECT_0 + 1 || m_loadEngine->IsStopping()) return nullptr;
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return nullptr;
  m_loadPickGeneration = m_generation.load();
  CLayer* best = nullptr;
  std::uint32_t bestPriority = 0;
  // Walks from the newest record to the oldest, and ">=" lets a later visit win a tie. With
  // priorities 5, 7 and 7 at positions 0 to 2, position 2 is taken first and then replaced by
  // position 1. It also lets a layer of priority 0 be picked.
  for (std::size_t i = m_files.size(); i-- > 0;) {
    CFileInfo* f = m_files[i];
    f->RecalcPriority();
    f->VisitDataLayers([&](CLayer* l) {
      if (!NeedsLoading(l)) return;
      const std::uint32_t p = l->loadPriority;
      if (p >= bestPriority) {
        best = l;
        bestPriority = p;
      }
    });
  }
  return best;
}

// An empty result means the name was refused. Root "C:\img" and name "a\b" give "C:\img\a\b.ovl"
// for an overlay, whatever the compression. Other types get the compression's extension, or none
// when it is empty or the compression lies outside 1 to 23.
std::wstring CFileCache::LocalPathOf(CLayer* layer) {
  CFileInfo* record = layer->GetFileInfo();
  if (!plat::IsContainedPath(record->GetName())) return std::wstring();
  std::wstring path = m_location.server;
  if (!path.empty()) path += L"\\";
  path += record->GetName();
  if (m_location.requestType == REQUEST_OVERLAY) {
    path += L".ovl";
  } else if (m_location.requestType == REQUEST_LUT) {
    path += L".lut";
  } else if (m_location.compression >= 1 && m_location.compression <= 23) {
    const std::wstring ext = CompressionTypeExtension(m_location.compression);
    if (!ext.empty()) path += L"." + ext;
  }
  return path;
}

void CFileCache::LoadFile(CLayer* layer) {
  if (m_shuttingDown) return;
  CLock lock(layer->GetSection());
  if (lock.IsTimeOut()) return;
  if (!NeedsLoading(layer)) return;  // another thread loaded it meanwhile
  // Has to come before the file is opened, because it clears the error code that the steps below
  // may set.
  OnLoadStart(layer);
  const std::wstring path = LocalPathOf(layer);
  // This value stands when the path is empty, since OpenFile is then not called.
  DWORD error = ERROR_INVALID_NAME;
  std::FILE* f = path.empty() ? nullptr : plat::OpenFile(path, L"rb", &error);
  if (!f) {
    // Error code 0 means success to EndLoad, so a failed open without a system error is stored as
    // -1.
    layer->errorCode = error ? static_cast<int>(error) : -1;
    layer->SetErrorMessage(L"File CFile::Open");
  } else {
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell gives -1 on failure, and layer sizes are kept in 32 bits, so anything longer cannot be
    // recorded.
    if (length < 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul) {
      layer->errorCode = -1;
      layer->SetErrorMessage(L"CFileException");
    } else if (length > 0) {
      CLock data(static_cast<CSync*>(layer), INFINITE);
      if (!layer->Resize(static_cast<std::uint32_t>(length))) {
        layer->errorCode = ERROR_NOT_ENOUGH_MEMORY;
        layer->SetErrorMessage(L"Unknown exception");
      } else {
        std::uint8_t* bytes = layer->LockData();
        // If LockData gives no memory, got is 0 and the load ends as a short read.
        const std::size_t got = bytes ? std::fread(bytes, 1, static_cast<std::size_t>(length), f) : 0;
        layer->UnlockData();
        layer->loaded = static_cast<std::uint32_t>(got);
        layer->size = static_cast<std::uint32_t>(got);
        AddCounter(LC_BYTES_LOADED, static_cast<std::int64_t>(got));
        // A file that yields fewer bytes than its length counts as failed, although the bytes read
        // are recorded on the layer.
        if (got != static_cast<std::size_t>(length)) {
          layer->errorCode = -1;
          layer->SetErrorMessage(L"CFileException");
        }
      }
    }
    std::fclose(f);
  }
  EndLoad(layer);
}

// ---- process thread

DWORD CFileCache::ProcThreadProc(void* arg) {
  auto* engine = static_cast<CThreadEngine*>(arg);
  auto* cache = static_cast<CFileCache*>(engine->GetOwner());
  NoteFirst(cache->m_procClockStart);
  plat::SetCurrentThreadName("ProcThread");
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  while (!engine->IsStopping()) {
    CLayer* layer = cache->PickLayerToProcess();
    if (engine->IsStopping()) break;
    if (layer) {
      std::shared_lock<std::shared_mutex> work(cache->m_workLock);
      // A pick older than the last Clear is dropped. Its taken mark needs no clearing, because the
      // layer itself is gone.
      if (cache->m_processPickGeneration == cache->m_generation) {
        LogThreadEvent(L"Decompress", 1);
        cache->ProcessLayer(layer);
        LogThreadEvent(L"Decompress", 2);
      }
    } else {
      plat::Sleep(200);
    }
  }
  cache->m_procClockEnd = plat::PerfCounter();
  DebugTrace(L"Proc Thread finish: %lf\n", static_cast<double>(cache->m_procClockEnd.load()) /
                                              static_cast<double>(plat::PerfFrequency()));
  LogThreadEnded(L"ProcThread");
  return 0;
}

// Unlike the load pick, this one also claims its layer, under the list lock, so that it is not
// chosen twice. On equal priorities the layer visited first wins.
CLayer* CFileCache::PickLayerToProcess() {
  if (!m_processEngine) return nullptr;
  plat::Waitable* objects[] = {&m_processEngine->GetWakeSemaphore(), &m_stopEvent};
  const DWORD r = plat::WaitMany(objects, 2, false, 500);
  if (r == WAIT_OBJECT_0 + 1) return nullptr;
  if (IsProcessingPaused()) return nullptr;
  if (m_processEngine->IsStopping()) return nullptr;
  CLock list(&m_listLock);
  if (list.IsTimeOut()) return nullptr;
  m_processPickGeneration = m_generation.load();
  CLayer* best = nullptr;
  for (CFileInfo* f : m_files) {
    if (f->ArePrioritiesDirty()) f->RecalcPriority();
    f->VisitDataLayers([&](CLayer* l) {
      if (l->takenForProcessing || !IsReadyToProcess(l)) return;
      if (!best || l->processPriority > best->processPriority) best = l;
    });
  }
  if (!best) return nullptr;
  best->takenForProcessing = true;
  NoteFirst(g_firstProcessPick);
  if (r == WAIT_TIMEOUT) {
    const long n = ++g_semaphoreTimeoutPicks;
    DebugTrace(L"WARNING: Picked up layer to proc from semaphore timeout (performance warning): %d\n", n);
    // Work found after a timeout means that permits were missing. The extra ones let the next
    // picks run without waiting 500 ms each.
    m_processEngine->GetWakeSemaphore().Release(50);
  }
  return best;
}

// Decodes a private copy of the layer's bytes, puts the result into the header layer, copies the
// layer's state there and tells the receivers. The caller must have set takenForProcessing and
// must hold the work lock shared.
void CFileCache::ProcessLayer(CLayer* layer) {
  MarkEvent(LT_UNPACK_START, true);
  CLock section(layer->GetSection(), INFINITE);
  // Declared after the section lock, so the mark is cleared before that lock is released, on the
  // early return as well.
  STakenMark taken{layer};
  if (layer->size == 0 || !m_loadEngine || m_loadEngine->IsStopping()) return;
  if (!g_unpackStartReported.exchange(true)) LogThreadEvent(L"Image Unpack Start", 1);
  CFileInfo* record = layer->GetFileInfo();
  CLayer* header = record->GetHeaderLayer();

  CImageInfo& info = record->GetImageInfo();
  if (info.block) {
    std::vector<std::uint8_t> bytes;
    if (GunzipBuffer(info.block.get(), info.blockSize, bytes)) info.bytes = std::move(bytes);
    // The packed block is dropped even when unpacking failed, so it is tried only once.
    info.block.reset();
    info.blockSize = 0;
  }

  std::uint32_t inSize = 0;
  std::uint8_t* input = nullptr;
  std::uint8_t* output = nullptr;
  std::uint32_t outSize = 0;
  void* inFile = nullptr;
  void* inMapping = nullptr;
  void* outFile = nullptr;
  void* outMapping = nullptr;
  SDecompressRequest request;
  const std::wstring contentType = layer->GetContentType();
  // Read once, so that the counters, the processed mark and the level below all speak of the same
  // amount even if more bytes arrive during decoding.
  const std::uint32_t loaded = layer->loaded;
  {
    CLock data(static_cast<CSync*>(layer), INFINITE);
    inSize = layer->size;
    // Copying the bytes lets the slow decoding run without the layer's data lock.
    input = new (std::nothrow) std::uint8_t[inSize];
    std::uint8_t* bytes = layer->LockData();
    if (input && bytes) std::memcpy(input, bytes, inSize);
    layer->UnlockData();
    // The request holds the addresses of these locals, so Decompress can change the pointers.
    // Whatever they hold at the end is freed with delete[] below.
    request.InpData = {&input, &inSize, &inFile, &inMapping};
    request.OutData = {&output, &outSize, &outFile, &outMapping};
    request.nBytes = loaded;
    // Read before the error code is cleared a few lines down, so the decoder still learns of an
    // earlier failure.
    request.nError = layer->errorCode != 0 ? 1 : 0;
    request.nDefaultKind = static_cast<std::uint32_t>(m_location.compression);
    request.pContentType = contentType.empty() ? nullptr : contentType.c_str();
    layer->waitingToLoad = false;
    layer->errorCode = 0;
    layer->SetErrorMessage(L"");
    layer->SaveToDisk();
  }
  CLoadingProgress::UnpackStarted(record->GetName(), loaded);

  int level = 0;
  if (!input) {
    layer->errorCode = ERROR_NOT_ENOUGH_MEMORY;
    layer->SetErrorMessage(L"Unknown exception");
  } else if (m_location.decompressOnClient) {
    CDecompress decompressor;
    decompressor.Decompress(&request);
    level = static_cast<int>(request.nComplete);
  } else {
    // Without decoding on the client the header layer takes the bytes as they are.
    output = input;
    outSize = inSize;
    // The buffer now belongs to output alone. This prevents freeing it twice and makes the error
    // test below pass over this case.
    input = nullptr;
    request.nResultSize = outSize;
    level = 4;
  }
  if (input && request.nError != 0) {
    layer->errorCode = static_cast<int>(request.nError);
    layer->SetErrorMessage(request.sErrorText);
  } else if (output) {
    if (!layer->everProcessed) AddCounter(LC_BYTES_UNPACKED_OUT, request.nResultSize);
    AddCounter(LC_LAYERS_PROCESSED, 1);
    // Counts only the bytes that are new since the last pass: with 800 loaded and 300 processed
    // before, it adds 500. It must run before processed is updated.
    AddCounter(LC_BYTES_UNPACKED_IN, static_cast<std::int64_t>(loaded) - layer->processed);
    {
      CLock headerData(static_cast<CSync*>(header), INFINITE);
      if (request.nResultSize && header->Resize(request.nResultSize)) {
        std::uint8_t* dst = header->LockData();
        if (dst) std::memcpy(dst, output, request.nResultSize);
        header->UnlockData();
      }
    }
    layer->processed = loaded;
    PreProcessData(layer);
  } else if (request.nError != 0) {
    layer->errorCode = static_cast<int>(request.nError);
    layer->SetErrorMessage(request.sErrorText);
  }
  delete[] input;
  delete[] output;

  if (m_location.compression == 8) {
    const std::uint32_t size = layer->size;
    // For compression 8 the level follows from the bytes present. With size 1000, lossySize 400
    // and lowestSize 100, 500 loaded bytes give level 3, 150 give level 1 and 50 give level 0.
    // LoadFile sets loaded and size to the same number, which gives 4.
    level = loaded >= size ? 4 : loaded >= layer->lossySize ? 3 : loaded >= layer->lowestSize ? 1 : 0;
  }
  if (layer->errorCode != 0) level = 4;  // never fetched again
  record->reachedLevel = level;
  // Below level 4 the record gets a further data layer. A failed decode was raised to 4 just above
  // and so adds none.
  if (m_location.compression != 8 && level < 4) record->AddLayer();

  // The header layer mirrors the outcome, so callers such as GetFileInfo can judge the record by
  // its header alone.
  header->waitingToLoad = layer->waitingToLoad.load();
  header->isLoaded = layer->isLoaded.load();
  header->loaded = layer->loaded.load();
  header->processed = layer->processed.load();
  header->errorCode = layer->errorCode.load();
  header->SetErrorMessage(layer->GetErrorMessage());
  const bool ok = layer->errorCode == 0;
  const std::uint64_t now = plat::TickCount64();
  for (CLayer* l : {layer, header}) {
    l->processedOk = ok;
    l->decoded = request.nResultSize;
    l->processedTick = now;
  }
  layer->everProcessed = true;
  if (level >= 4) {
    // At level 4 no more decoding follows, so the raw bytes of all data layers can go; the decoded
    // result lives in the header layer.
    for (CLayer* l : record->CopyDataLayers()) l->ReleaseData();
    CLoadingProgress::AllProcessed(record->GetName());
  } else {
    CLoadingProgress::UnpackDone(record->GetName(), loaded);
  }
  OnLayerProcessed(layer);
  // A failed decode is final: waiters are woken with the error.
  if (layer->processed == layer->size || !ok) record->SetLoadEvent();
}
