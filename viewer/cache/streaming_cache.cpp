/*
 * Serves images that a viewer adapter pushes in. GetFileInfo turns a request's token into an image
 * id, enters it in m_idMap and reports it to the adapter; OnImageData finds the record by that id,
 * copies the bytes into its header layer and tells the receivers. An image named as another's pair
 * is held in m_deliveredSet until the main image has data or fails, and the command queue then
 * delivers it. The map, wait and delivered locks guard separate state and are not nested in one
 * another. Servlet requests are passed on to m_requests when it is set.
 */
#include "viewer/cache/streaming_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/base/text.h"
#include "tessal/engine/perf_logger.h"

namespace {

std::atomic<int> g_collectionSetting{0};
std::mutex g_registrationLock;
std::mutex g_creatorLock;
CacheCreator g_requestCreator = nullptr;

// Both halves pass through uint32_t so that a negative low half is not sign-extended over the high
// one: low 5 and high 1 give 0x100000005, low -1 and high 0 give 0xFFFFFFFF.
std::uint64_t JoinId(int low, int high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(low)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32);
}
int LowOf(std::uint64_t id) { return static_cast<int>(static_cast<std::uint32_t>(id)); }

// The adapter's id pair of a token text as one number (all bits set without an image).
std::uint64_t ImageIdOfToken(RQS::IViewerAdapter* adapter, const std::wstring& token) {
  return adapter->RegisterToken(token.c_str()).Value();
}

std::atomic<SpeedTestNotice> g_speedTestNotice{nullptr};
std::atomic<int> g_graphMode{0};
int HighOf(std::uint64_t id) { return static_cast<int>(static_cast<std::uint32_t>(id >> 32)); }

IFileCache* CreateTessalCache(const SServerZavazuInfo& location, int index) {
  CacheCreator requests;
  {
    // Only the pointer is copied under the lock; the creator itself runs outside it, so it may
    // take locks of its own.
    std::lock_guard<std::mutex> hold(g_creatorLock);
    requests = g_requestCreator;
  }
  return new CTessalCache(location, index, requests ? requests(location, index) : nullptr);
}

}  // namespace

void SetSpeedTestNotice(SpeedTestNotice notice) { g_speedTestNotice = notice; }
int GetStreamingGraphMode() { return g_graphMode; }

void SetStreamingCollectionSetting(int value) { g_collectionSetting = value; }
int GetStreamingCollectionSetting() { return g_collectionSetting; }

void InstallTessalCacheCreator(CacheCreator requests) {
  {
    // Stored before the transport kinds are registered, so a cache created right afterwards
    // already finds the request creator.
    std::lock_guard<std::mutex> hold(g_creatorLock);
    g_requestCreator = requests;
  }
  SetCacheCreator(TRANSPORT_TESSAL, &CreateTessalCache);
  SetCacheCreator(TRANSPORT_TESSAL_IIS, &CreateTessalCache);
}

CTessalCache::CTessalCache(const SServerZavazuInfo& location, int cacheIndex, IFileCache* requests)
    : CFileCache(location, cacheIndex), CCommandQueue("CTessalCacheCommandQueue"), m_requests(requests) {}

CTessalCache::~CTessalCache() {
  StopThread(true);
  // The callback is withdrawn before the maps that OnImageData looks into are emptied.
  if (m_registered && IsViewerAdapterAvailable()) {
    if (RQS::IViewerAdapter* adapter = GetViewerAdapter()) {
      adapter->SetCallback(nullptr);
      adapter->Release();
    }
  }
  {
    CLock map(&m_mapLock, INFINITE);
    m_idMap.clear();
    m_completeMap.clear();
    m_failedSet.clear();
    m_progressMap.clear();
  }
  {
    CLock wait(&m_waitLock, INFINITE);
    m_pendingWaits.clear();
  }
  {
    CLock delivered(&m_deliveredLock, INFINITE);
    m_deliveredSet.clear();
  }
  m_stopEvent.Set();
  StopThreads();
}

std::uint64_t CTessalCache::ImageIdOf(CFileInfo* record) {
  return record ? JoinId(record->pairA[0], record->pairA[1]) : INVALID_IMAGE_ID;
}

std::uint64_t CTessalCache::PairedIdOf(CFileInfo* record) {
  return record ? JoinId(record->pairB[0], record->pairB[1]) : INVALID_IMAGE_ID;
}

HRESULT CTessalCache::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == RQS::IID_IViewerAdapterCallbackInterface || iid == IID_IUnknown) {
    *out = static_cast<RQS::IViewerAdapterCallbackInterface*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

bool CTessalCache::RegisterWithAdapter(RQS::IViewerAdapter* adapter) {
  // The flag belongs to one cache while the lock is shared by all; a second caller finds the flag
  // set, so SetCallback runs once per cache.
  std::lock_guard<std::mutex> hold(g_registrationLock);
  if (!m_registered) {
    adapter->SetCallback(this);
    m_registered = true;
  }
  return m_registered;
}

CFileInfo* CTessalCache::GetFileInfo(const SFileRequest& request) {
  CLock self(static_cast<CSync*>(this), INFINITE);
  const std::wstring key = RequestFileKey(request);
  CFileInfo* record = nullptr;
  {
    CLock list(&m_listLock);
    if (list.IsTimeOut()) return nullptr;
    record = FindFileInfo(key.c_str());
    if (record) {
      if (request.receiver) record->AddReceiver(request.receiver);
    } else {
      record = CreateFileInfo(request);
    }
  }
  // From here on the adapter is involved. A placeholder is returned without a fetch, and so is an
  // image that has already arrived without an error.
  if (!record || request.placeholder) return record;
  CLayer* header = record->GetHeaderLayer();
  if (header->processedOk && header->errorCode == 0) return record;

  RQS::IViewerAdapter* adapter = GetViewerAdapter();
  if (!adapter) return record;
  int requested;
  {
    CLock map(&m_mapLock, INFINITE);
    requested = m_requestCount;
  }
  // The callback has to be in place before the first ReportObject, or that image's data would have
  // nowhere to go.
  if (requested == 0) {
    if (!RegisterWithAdapter(adapter)) {
      adapter->Release();
      return nullptr;
    }
    if (const int setting = g_collectionSetting) adapter->SetUserValue2(setting);
  }
  const std::uint64_t id = ImageIdOfToken(adapter, request.name);
  if (!request.pairedName.empty()) {
    const std::uint64_t paired = ImageIdOfToken(adapter, request.pairedName);
    // A low half of 0 or -1 stands for no paired image. The pair and its wait event are stored
    // before this image is reported, because ReleasePaired needs both as soon as data arrives.
    if (paired != INVALID_IMAGE_ID && LowOf(paired) != 0 && LowOf(paired) != -1) {
      record->pairB[0] = LowOf(paired);
      record->pairB[1] = HighOf(paired);
      CLock wait(&m_waitLock, LockTimeOut);
      if (!wait.IsTimeOut() && m_pendingWaits.find(paired) == m_pendingWaits.end())
        m_pendingWaits.emplace(paired, std::make_unique<plat::Event>(true, false));
    }
  }
  if (id != INVALID_IMAGE_ID) {
    record->pairA[0] = LowOf(id);
    record->pairA[1] = HighOf(id);
    bool fetch = false;
    {
      CLock map(&m_mapLock, INFINITE);
      // The id is entered before ReportObject, since OnImageData rejects unknown ids. An id
      // already present is not reported again, so repeated calls for an unfinished or failed image
      // start no second fetch.
      if (m_idMap.emplace(id, record).second) {
        ++m_requestCount;
        fetch = true;
      }
    }
    // Outside mapLock: an adapter may deliver from within the call.
    if (fetch) adapter->ReportObject(tsl::SObjectId::FromValue(id));
  }
  adapter->Release();
  return record;
}

void CTessalCache::OnGraphMode(std::int32_t mode) { g_graphMode = mode; }

void CTessalCache::OnSpeedTestBegin() {
  // The pointer is read once into a local, so a change made between the test and the call has no
  // effect here.
  if (SpeedTestNotice notice = g_speedTestNotice) notice(true);
}

void CTessalCache::OnSpeedTestEnd() {
  if (SpeedTestNotice notice = g_speedTestNotice) notice(false);
}

CFileInfo* CTessalCache::GetFileInfoById(std::uint64_t imageId) {
  CLock map(&m_mapLock, INFINITE);
  auto it = m_idMap.find(imageId);
  return it == m_idMap.end() ? nullptr : it->second;
}

// Adds to the caller's numbers, so they must be initialised and can be summed over several caches.
// Complete images are counted in started as well.
bool CTessalCache::GetStatistics(int& files, int& complete, int& started, int& failed) {
  CLock map(&m_mapLock, INFINITE);
  files += static_cast<int>(m_idMap.size());
  complete += static_cast<int>(m_completeMap.size());
  started += static_cast<int>(m_progressMap.size());
  failed += static_cast<int>(m_failedSet.size());
  return true;
}

// m_idMap holds plain record pointers, so the ids are dropped before the base class clears; a
// later delivery for such an id is rejected by OnImageData.
bool CTessalCache::Clear() {
  {
    CLock map(&m_mapLock, INFINITE);
    m_idMap.clear();
    m_completeMap.clear();
    m_failedSet.clear();
    m_progressMap.clear();
  }
  {
    CLock delivered(&m_deliveredLock, INFINITE);
    m_deliveredSet.clear();
  }
  return CFileCache::Clear();
}

void CTessalCache::NotifyMetaData(CLayer* layer, const void* data, std::size_t size) {
  // Given to the receivers at once, as the other caches do.
  if (layer && data && size) CFileCache::NotifyMetaData(layer, data, size);
}

bool CTessalCache::Request(const std::wstring& object, std::vector<std::uint8_t>& reply) {
  return m_requests ? m_requests->Request(object, reply) : false;
}

std::wstring CTessalCache::RequestText(const std::wstring& object) {
  return m_requests ? m_requests->RequestText(object) : std::wstring();
}

bool CTessalCache::RequestStream(const void* body, std::uint32_t length,
                                 SAsyncRequestListener* listener) {
  return m_requests ? m_requests->RequestStream(body, length, listener) : false;
}

// Without a request cache there is no connection to lose, so the answer is true.
bool CTessalCache::IsConnected() { return m_requests ? m_requests->IsConnected() : true; }

// An image without a wait event is ready at once; one with an event is ready when the event is
// set. Wait(0) polls and does not block.
bool CTessalCache::IsReadyForDelivery(std::uint64_t id) {
  CLock wait(&m_waitLock, LockTimeOut);
  if (wait.IsTimeOut()) return true;  // never held back for good
  auto it = m_pendingWaits.find(id);
  return it == m_pendingWaits.end() || it->second->Wait(0) == WAIT_OBJECT_0;
}

void CTessalCache::Deliver(CLayer* header) {
  PreProcessData(header);
  OnLayerProcessed(header);
}

// Called for every delivery or first failure of a main image. The event is set before
// m_deliveredSet is read, while OnImageData inserts first and tests the event afterwards;
// whichever side comes second sees the other, so a held image is not forgotten.
void CTessalCache::ReleasePaired(CFileInfo* record) {
  const std::uint64_t paired = PairedIdOf(record);
  if (LowOf(paired) == 0 || LowOf(paired) == -1) return;
  {
    CLock wait(&m_waitLock, LockTimeOut);
    if (!wait.IsTimeOut()) {
      auto it = m_pendingWaits.find(paired);
      if (it != m_pendingWaits.end()) it->second->Set();
    }
  }
  bool held;
  {
    CLock delivered(&m_deliveredLock, LockTimeOut);
    held = !delivered.IsTimeOut() && m_deliveredSet.count(paired) != 0;
  }
  if (held) Post(TESSAL_CACHE_DELIVER, LowOf(paired), HighOf(paired));
}

void CTessalCache::Fail(CFileInfo* record, std::uint64_t id, const SImageDelivery& d, const void* data) {
  CLayer* header = record->GetHeaderLayer();
  CLayer* first = record->GetDataLayer(0);
  int code = E_FAIL;
  std::wstring message = L"Unspecified Error";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The payload is a little-endian 32-bit code followed by UTF-8 text that ends at the first NUL
  // or at the payload's end: bytes 05 40 00 80 give 0x80004005. Shorter payloads keep the default
  // code and message.
  if (d.size >= 6 || (d.flags != 0 && d.size >= 4)) {
    const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                              (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
    // A zero code becomes E_FAIL, because errorCode 0 means success on a layer.
    code = raw == 0 ? E_FAIL : static_cast<int>(raw);
    std::string text(reinterpret_cast<const char*>(bytes + 4), static_cast<std::size_t>(d.size - 4));
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.erase(nul);
    message = plat::Utf8ToWide(text);
  }
  for (CLayer* l : {header, first}) {
    if (!l) continue;
    l->errorCode = code;
    l->SetErrorMessage(message);
    l->waitingToLoad = false;
  }
  bool first_failure;
  {
    CLock map(&m_mapLock, INFINITE);
    // A repeated failure still updates the layers' code and message, but only the first insertion
    // goes on to notify.
    first_failure = m_failedSet.insert(id).second;
  }
  if (!first_failure) return;
  // The failure ends the image: waiting slices are told once, with the error on the layer.
  record->reachedLevel = 4;
  record->SetLoadEvent();
  NotifyReceivers(header, !m_suppressGlobalListener, &ILoadNotify::ProcessFinished);
  ReleasePaired(record);
}

HRESULT CTessalCache::OnImageData(const void* delivery, const void* data) {
  if (!delivery || !data) return E_POINTER;
  const SImageDelivery& d = *static_cast<const SImageDelivery*>(delivery);
  const std::uint64_t id = d.imageId;
  CFileInfo* record;
  {
    CLock map(&m_mapLock, INFINITE);
    auto it = m_idMap.find(id);
    if (it == m_idMap.end()) return ERROR_INVALID_PARAMETER;
    record = it->second;
  }
  CLayer* header = record->GetHeaderLayer();
  if (!header) return 1;
  // Rejected before the casts below, which would turn a negative size into a huge unsigned one.
  if (d.size < 0) return ERROR_INVALID_PARAMETER;

  if (d.kind == DELIVERY_ERROR) {
    Fail(record, id, d, data);
    return 0;
  }
  // Metadata goes to the receivers through the first data layer and leaves the image bytes and the
  // level untouched.
  if (d.kind == DELIVERY_METADATA) {
    if (CLayer* first = record->GetDataLayer(0)) NotifyMetaData(first, data, static_cast<std::size_t>(d.size));
    return 0;
  }

  int level;
  {
    CLock hold(header->GetSection(), LockTimeOut);
    if (hold.IsTimeOut()) return WAIT_TIMEOUT;
    // The first non-empty delivery sizes an empty buffer, and later copies are limited to it: with
    // 4000 bytes allocated, a delivery of 6000 copies 4000.
    if (header->GetSize() == 0 && d.size > 0) header->Resize(static_cast<std::uint32_t>(d.size));
    {
      const std::uint32_t n = std::min(header->GetSize(), static_cast<std::uint32_t>(d.size));
      if (n > 0) {
        if (std::uint8_t* dst = header->LockData()) std::memcpy(dst, data, n);
        header->UnlockData();
      }
    }
    std::uint64_t loaded;
    // With several levels the received count is scaled by the share of levels reached: 3000 bytes
    // at index 0 of 3 levels count as 1000. The result is then capped to fit 32 bits.
    if (d.levelCount < 2) loaded = d.received;
    else if (d.total == 0) loaded = 0;
    else
      loaded = static_cast<std::uint64_t>(static_cast<double>(d.received) * (d.levelIndex + 1) /
                                          static_cast<double>(d.levelCount));
    const std::uint32_t loaded32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(loaded, 0xFFFFFFFFu));
    header->loaded = loaded32;
    header->isLoaded = true;
    header->waitingToLoad = false;
    // The adapter delivers decoded images.
    header->processed = loaded32;
    header->decoded = loaded32;
    header->errorCode = 0;
    header->processedOk = true;
    header->expectedTotal = static_cast<int>(std::min<std::uint64_t>(d.total, 0x7FFFFFFF));
    // Everything received gives 4, whatever the level index. Otherwise an earlier level gives 1
    // and the last one 3: with 3000 of 8000 bytes, index 0 of 3 gives 1 and index 2 gives 3.
    level = d.received >= d.total ? 4 : d.levelIndex + 1 < d.levelCount ? 1 : 3;
    record->reachedLevel = level;
    record->loadState = level;
    const std::uint64_t paired = PairedIdOf(record);
    if ((LowOf(paired) == 0 || LowOf(paired) == -1) && TslIsLogging()) {
      if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
        wchar_t text[96];
        std::swprintf(text, 96, L"%d:%d:%d:%d:%d", LowOf(id), HighOf(id),
                      static_cast<int>(header->processed.load()), static_cast<int>(d.total), d.size);
        logger->LogText(L"Thread", 8, level == 4 ? L"Image Unpacked" : L"Data Unpacked", text);
        logger->Release();
      }
    }
    // m_mapLock is taken inside the layer's section here. Code that enters a layer's section while
    // holding m_mapLock would reverse the order and could deadlock.
    CLock map(&m_mapLock, INFINITE);
    if (level >= record->wantedLevel) m_completeMap[id] = 1;
    m_progressMap[id] = level;
  }
  // The event and the notifications below come after the layer's section is left, so receivers are
  // not called under it.
  if (level >= 4) record->SetLoadEvent();

  if (IsReadyForDelivery(id)) {
    Deliver(header);
  } else {
    {
      CLock delivered(&m_deliveredLock, LockTimeOut);
      if (!delivered.IsTimeOut()) m_deliveredSet.insert(id);
    }
    // The main image may have been delivered meanwhile: the queue then delivers this one.
    if (IsReadyForDelivery(id)) Post(TESSAL_CACHE_DELIVER, LowOf(id), HighOf(id));
  }
  // Runs for partial data too, so the paired image is released by the main image's first delivery
  // and need not wait for level 4.
  ReleasePaired(record);
  return 0;
}

// Delivers a held image on behalf of ReleasePaired or OnImageData. If the image is not ready, its
// id stays in m_deliveredSet and a later ReleasePaired posts it again.
int CTessalCache::OnDispatchCommand(SCommandObject* command) {
  if (command && command->code == TESSAL_CACHE_DELIVER) {
    const std::uint64_t id = JoinId(command->values[0], command->values[1]);
    if (IsReadyForDelivery(id)) {
      CFileInfo* record = nullptr;
      {
        CLock map(&m_mapLock, INFINITE);
        auto it = m_idMap.find(id);
        if (it != m_idMap.end()) record = it->second;
      }
      if (!record) {
        // This path does not reach the base class handler, so it releases the command itself.
        command->Release();
        return ERROR_INVALID_PARAMETER;
      }
      bool held;
      {
        CLock delivered(&m_deliveredLock, LockTimeOut);
        // Both posting sides may queue a command for the same image; erasing the id lets just one
        // of them deliver it.
        held = !delivered.IsTimeOut() && m_deliveredSet.erase(id) != 0;
      }
      if (held) Deliver(record->GetHeaderLayer());
    }
  }
  return CCommandQueue::OnDispatchCommand(command);
}
