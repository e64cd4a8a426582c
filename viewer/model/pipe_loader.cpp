/*
 * Loads a batch of non-image objects synchronously by polling the cache. Load registers the batch
 * with the installed adapter, asks the cache for one record per token, and then checks the
 * records' layers until each has finished or failed, the time-out passes or a stop is signalled.
 * Only after that wait does it copy bytes and errors into the requests. The load notifications are
 * not used for this: their handlers are empty.
 */
#include "viewer/model/pipe_loader.h"

#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/pipe_directory.h"
#include "viewer/model/resource_loader.h"

namespace {

std::atomic<IPipeObjectAdapter*> g_adapter{nullptr};

constexpr int kNonImageObjects = 10;
constexpr int kPipeFrameSize = 32768;
constexpr int kCollectionMode = 4;

// The error of a record: its header layer's, else its first data layer's.
bool RecordError(CFileInfo* record, int& code, std::wstring& text) {
  for (CLayer* layer : {record->GetHeaderLayer(), record->GetDataLayer(0)}) {
    if (!layer) continue;
    std::wstring message = layer->GetErrorMessage();
    // A message without a code counts as an error too.
    if (layer->GetErrorCode() != 0 || !message.empty()) {
      code = layer->GetErrorCode();
      text = std::move(message);
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> LayerBytes(CLayer* layer) {
  std::vector<std::uint8_t> out;
  if (!layer) return out;
  // Read before the lock and capped by the layer's size, so the copy covers only bytes already
  // counted as received and stays inside the layer.
  const std::uint32_t received = layer->GetLoaded();
  const std::uint8_t* data = layer->LockData();
  if (data) out.assign(data, data + std::min(received, layer->GetSize()));
  layer->UnlockData();
  return out;
}

}  // namespace

// The atomic guards only the pointer; the adapter itself must outlive every Load that has fetched
// it.
void SetPipeObjectAdapter(IPipeObjectAdapter* adapter) { g_adapter.store(adapter); }
IPipeObjectAdapter* GetPipeObjectAdapter() { return g_adapter.load(); }

CHttpSyncPipeLoader::CHttpSyncPipeLoader(const SServerZavazuInfo& loadControl)
    : m_loadControl(loadControl) {
  m_loadControl.compression = kNonImageObjects;
  m_loadControl.frameSize = kPipeFrameSize;
}

CHttpSyncPipeLoader::~CHttpSyncPipeLoader() {
  m_stop.Set();
  UnregisterLoadNotify();
}

bool CHttpSyncPipeLoader::Load(std::vector<SPipeRequest>& requests, std::uint32_t timeoutMs,
                               int& completed, int& failed, std::wstring& errorText) {
  errorText.clear();
  if (!CCacheFactory::GetInstance() || requests.empty()) return false;
  // Fetched once, so the collection goes back to the adapter that created it even if another is
  // installed meanwhile.
  IPipeObjectAdapter* adapter = GetPipeObjectAdapter();
  if (!adapter) return false;
  IPipeObjectCollection* collection =
      adapter->CreateCollection(static_cast<int>(requests.size()), kCollectionMode);
  if (!collection) return false;
  // Every exit gives the collection back.
  struct SRelease {
    IPipeObjectAdapter* adapter;
    IPipeObjectCollection* collection;
    ~SRelease() {
      collection->Stop();
      adapter->ReleaseCollection(collection);
    }
  } release{adapter, collection};
  collection->SetOptions(0, 16);
  for (std::size_t i = 0; i < requests.size(); ++i)
    collection->AddObject(static_cast<int>(i), requests[i].referenceA, requests[i].referenceB);

  const SServerZavazuInfo record = m_loadControl;
  // Declared after the release guard, so on each exit the hold ends before the collection is
  // stopped and given back.
  CCacheHold hold(record);
  IFileCache* cache = hold.Get();
  if (!cache) return false;
  // The objects are no images: the global receiver is not told of them.
  cache->SuppressGlobalListener(true);
  std::vector<CFileInfo*> records(requests.size(), nullptr);
  m_pending.clear();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SFileRequest file;
    file.name = requests[i].token;
    records[i] = cache->GetFileInfo(file);
    // A request without a record is not waited for. It is missing from both counts, so the final
    // comparison with the number of requests fails.
    if (records[i]) m_pending.insert(records[i]);
  }
  const bool checksCompleteness = adapter->ChecksCompleteness();

  std::uint64_t since = plat::TickCount64();
  std::uint64_t largest = 0;
  while (m_stop.Wait(0) != WAIT_OBJECT_0) {
    // Counted afresh in each pass, as a record can still fail after it looked complete.
    int done = 0, bad = 0;
    std::uint64_t received = 0;
    for (CFileInfo* r : m_pending) {
      int code = 0;
      std::wstring text;
      if (RecordError(r, code, text)) {
        ++bad;
        // Keeps the first error met; the set is ordered by pointer, so that need not be the first
        // request's.
        if (errorText.empty()) errorText = text;
        continue;
      }
      CLayer* layer = r->GetDataLayer(0);
      // Without a data layer the record is neither done nor bad, and the wait goes on.
      if (!layer) continue;
      const std::uint32_t got = layer->GetLoaded();
      received += got;
      // Without the completeness check an existing data layer is enough. With it, 0 of 0 bytes is
      // not complete.
      if (!checksCompleteness || (got != 0 && got == layer->GetSize() && layer->IsLoaded())) ++done;
    }
    if (static_cast<std::size_t>(done + bad) >= m_pending.size()) {
      // Added to the caller's values, not assigned, so the counters must come in as zero.
      completed += done;
      failed += bad;
      break;
    }
    if (received > largest) {
      // Growth restarts the time-out.
      largest = received;
      // With a limit of 5000 ms and growth after 4900 ms, the wait may last until 9900 ms.
      since = plat::TickCount64();
      plat::Sleep(10);
      continue;
    }
    // Lets the wait end early when it runs on a worker thread that is being terminated.
    if (CWorkerThread* worker = GetCurrentWorkerThread()) {
      if (worker->IsTerminated()) return false;
    }
    if (plat::TickCount64() - since > timeoutMs) {
      DebugTrace(L"CHttpSyncPipeLoader::Load() TIMEOUT\n");
      return false;
    }
    plat::Sleep(10);
  }
  // A stop that comes after the counts were taken does not discard the results.
  if (m_stop.Wait(0) == WAIT_OBJECT_0 && completed == 0 && failed == 0) return false;

  for (std::size_t i = 0; i < requests.size(); ++i) {
    SPipeRequest& request = requests[i];
    request.buffers.clear();
    CFileInfo* r = records[i];
    int code = 0;
    std::wstring text;
    if (r && RecordError(r, code, text)) {
      // An error already stored in the request is kept.
      if (request.errorCode == 0 && request.errorText.empty()) {
        request.errorCode = code;
        request.errorText = text;
      }
    } else if (r) {
      // The processed bytes are in the header layer once the cache has processed them.
      std::vector<std::uint8_t> bytes = LayerBytes(r->GetHeaderLayer());
      if (bytes.empty()) bytes = LayerBytes(r->GetDataLayer(0));
      if (request.directory) {
        // A directory whose sizes run past its data fails the request.
        auto parts = SplitPipeDirectory(bytes.data(), bytes.size());
        // An empty reply ends here too, since it is shorter than the 8-byte minimum, whereas an
        // empty plain object is not an error.
        if (!parts) {
          request.errorCode = -1;
          request.errorText = L"Invalid directory reply";
          if (errorText.empty()) errorText = request.errorText;
          // Moves the object from one count to the other, keeping the sum: 3 and 0 become 2 and 1,
          // and Load still returns true.
          --completed;
          ++failed;
        } else {
          for (auto& part : *parts)
            request.buffers.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(part)));
        }
      } else if (!bytes.empty()) {
        request.buffers.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(bytes)));
      }
    }
    // Leaves at least one entry per request, so a null first entry tells that no bytes came.
    if (request.buffers.empty()) request.buffers.push_back(nullptr);
  }
  m_pending.clear();
  return completed > 0 && completed + failed == static_cast<int>(requests.size());
}
