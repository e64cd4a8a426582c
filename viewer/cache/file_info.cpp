/*
 * Moves a cached file's bytes from disk or fetched blocks into layers and ranks what to load and
 * process next. Blocks enter through PutData or WriteData, which advance a layer's atomic counters
 * under its data lock; IsReadyToProcess and RecalcPriority then read those counters without that
 * lock. View setters only raise a dirty flag, and the next RecalcPriority turns the visibility
 * records into numbers on each data layer. The record owns its layers and hands out raw pointers,
 * and most list accessors answer empty or null when a lock times out.
 */
#include "viewer/cache/file_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/base/safe_name.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/load_notify.h"

namespace {

std::atomic<bool> g_loadAndQuit{false};
std::atomic<bool> g_wideSpacing{false};

std::uint64_t Now() { return plat::TickCount64(); }

// The position in this table is the contract between SaveToDisk, whose values array follows the
// same order, and LoadFromDisk, which reads by index. Height is 5 and Width is 6, so reordering
// one side alone would swap fields.
const wchar_t* const kIniKeys[] = {L"IsLoaded", L"Size",   L"Loaded", L"LossySize",
                                   L"LowestSize", L"Height", L"Width"};

}  // namespace

void SetLoadAndQuitMode(bool on) { g_loadAndQuit = on; }
bool IsLoadAndQuitMode() { return g_loadAndQuit; }
void SetWidePrioritySpacing(bool on) { g_wideSpacing = on; }

// ---- ILayer::CView

ILayer::CView::CView(ILayer* layer) : m_layer(layer) {
  // A null layer gives a view with null data, and the destructor then releases nothing.
  if (!m_layer) return;
  // The layer's section is taken before its data lock and the destructor releases them in reverse;
  // keep this order wherever both are held.
  m_layer->GetSection()->TryLock(INFINITE);
  m_data = m_layer->LockData();
}

ILayer::CView::~CView() {
  if (!m_layer) return;
  m_layer->UnlockData();
  m_layer->GetSection()->Unlock();
}

// ---- CLayer

CLayer::CLayer(CFileInfo* fileInfo, int layerNumber, int position, int memoryMode,
               bool isProgressive)
    : m_fileInfo(fileInfo), m_layerNumber(layerNumber), m_position(position),
      m_memoryMode(memoryMode) {
  progressive = isProgressive;
  // Only the temp-file mode picks another memory class. Heap or mapping is decided later, in
  // Resize.
  if (memoryMode == MEMORY_TEMP_FILE) {
    m_memory = std::make_unique<CTempFileMappedMemory>(fileInfo ? fileInfo->GetPath() : L"",
                                                       layerNumber);
  } else {
    m_memory = std::make_unique<layers::CMappedMemory>();
  }
}

CLayer::~CLayer() = default;

std::wstring CLayer::GetContentType() {
  // The texts have their own mutex, so reading one does not wait for a thread that holds the data
  // lock. A copy is returned because the member may change once the mutex is free.
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_contentType;
}

void CLayer::SetContentType(const std::wstring& type) {
  std::lock_guard<std::mutex> hold(m_textLock);
  m_contentType = type;
}

std::wstring CLayer::GetErrorMessage() {
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_errorMessage;
}

void CLayer::SetErrorMessage(const std::wstring& message) {
  std::lock_guard<std::mutex> hold(m_textLock);
  m_errorMessage = message;
}

// Size changes only after the memory was resized, so a failure leaves the old value standing.
bool CLayer::Resize(std::uint32_t newSize) {
  CLock hold(static_cast<CSync*>(this), INFINITE);
  // A positive count under this lock means the calling thread already has the data mapped. The
  // memory is mapped again below, and pointers it got from LockData before the call must be
  // replaced.
  const bool mapped = m_lockCount > 0;
  if (!m_memory->Resize(newSize, m_memoryMode == MEMORY_HEAP)) return false;
  size = newSize;
  if (mapped) m_data = static_cast<std::uint8_t*>(m_memory->Map());
  return true;
}

// Frees the bytes but not the counters: size, loaded and the flags keep their values.
void CLayer::ReleaseData() {
  CLock hold(static_cast<CSync*>(this), INFINITE);
  m_memory->Free();
  m_data = nullptr;
  extraBuffer.clear();
  extraBuffer.shrink_to_fit();
}

// Level 1 asks for the lowest size, level 3 for the lossy size and other levels for all bytes. A
// layer without a record counts as level 4.
std::uint32_t CLayer::GetTargetSize() {
  switch (m_fileInfo ? m_fileInfo->GetWantedLevel() : 4) {
    case 1: return lowestSize;
    case 3: return lossySize;
    default: return size;
  }
}

std::uint8_t* CLayer::LockData() {
  CSync::TryLock(INFINITE);
  // Nested calls share one mapping. The count and the lock stay taken even when Map gives null, so
  // each LockData needs its UnlockData whatever it returned.
  if (m_lockCount++ == 0) m_data = static_cast<std::uint8_t*>(m_memory->Map());
  return m_data;
}

std::uint8_t* CLayer::TryLockData(DWORD timeout) {
  if (!CSync::TryLock(timeout)) return nullptr;
  if (m_lockCount++ == 0) m_data = static_cast<std::uint8_t*>(m_memory->Map());
  // Unlike LockData, a null result here leaves nothing held, so the caller must not unlock.
  if (!m_data) {
    UnlockData();
    return nullptr;
  }
  return m_data;
}

void CLayer::UnlockData() {
  if (m_lockCount > 0 && --m_lockCount == 0) {
    // Heap memory has no mapping to undo. The pointer is dropped either way, and the next first
    // holder asks Map again.
    if (!m_memory->IsHeap()) m_memory->Unmap();
    m_data = nullptr;
  }
  CSync::Unlock();
}

bool CLayer::NeedsLoading() {
  // Attempt counts 0, 1 and 2 pass; at 3 the layer is no longer offered for loading.
  return errorCode == 0 && waitingToLoad && !isLoaded && attempts <= 2;
}

bool CLayer::IsReadyToProcess() {
  // The counters are copied once so that the tests below compare the same values while a load goes
  // on.
  const std::uint32_t s = size, l = loaded, p = processed;
  if (s == 0) return false;
  // Once the file has been on screen and level 4 is wanted, partial passes are skipped: the target
  // is then the full size, so only a completely loaded layer qualifies.
  if (m_fileInfo && m_fileInfo->seenOnScreen && m_fileInfo->GetWantedLevel() == 4) {
    return p < s && l >= GetTargetSize();
  }
  if (!progressive) return errorCode == 0 && waitingToLoad && isLoaded;
  if (l == 0 || errorCode != 0) return false;
  if (l == s && l > p) return true;
  if (l < lowestSize) return false;
  // The first pass runs as soon as the lowest size has arrived, without waiting for a time or
  // growth limit.
  if (p < lowestSize) return true;
  // Later passes need enough new data to be worth the work. With 10000 bytes processed, more than
  // 15000 must be loaded after 300 ms, or more than 11000 after 5 seconds.
  const std::uint64_t since = Now() - processedTick;
  if (since > 5000 && l > 1.1 * p) return true;
  if (since > 300 && l > 1.5 * p) return true;
  const std::uint32_t target = GetTargetSize();
  // Crossing the wanted size counts at once. With a target of 40000, 30000 processed and 42000
  // loaded, the layer is ready although it grew by only 1.4 times.
  return p < target && target <= l;
}

bool CLayer::CanRequestAgain() { return errorCode == 0 && requestFlag && attempts <= 2; }

bool CLayer::WriteData(const void* bytes, std::uint32_t count, std::uint32_t offset,
                       std::uint32_t total) {
  if (size == 0) Resize(total);  // a failure leaves size 0: a range error below
  // A time-out returns false without recording an error, so the layer's state is untouched and the
  // write can be repeated.
  if (!CSync::TryLock(LockTimeOut)) return false;
  bool ok = false;
  // The sum is made in 64 bits: offset 4294967290 plus 10 gives 4294967300, which fails the range
  // test, where 32 bits would wrap to 4.
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
  // The total must agree with the size already set, and a block may not start beyond the loaded
  // bytes, so loaded always counts a prefix without gaps.
  if (total == size && offset <= loaded && end <= total) {
    std::uint8_t* data = LockData();
    if (data) {
      if (count) std::memcpy(data + offset, bytes, count);
      // Only a block that starts exactly at the end advances the counter; rewriting earlier bytes
      // leaves it alone.
      if (offset == loaded) loaded = loaded + count;
      ok = true;
    }
    UnlockData();
  }
  CSync::Unlock();
  if (ok) {
    lastLoadTick = Now();
    if (m_fileInfo) m_fileInfo->MarkPrioritiesDirty();
    return true;
  }
  // A refused block ends the layer's loading: with the error set and waiting cleared, NeedsLoading
  // and CanRequestAgain both answer false.
  isLoaded = true;
  waitingToLoad = false;
  errorCode = -1;
  SetErrorMessage(plat::Format(L"Error reading file. Offset:%d, Total:%d. Size:%d, Loaded:%d\n",
                               offset, total, static_cast<int>(size), static_cast<int>(loaded)));
  return false;
}

bool CLayer::PutData(const void* bytes, std::uint32_t count, std::uint32_t offset,
                     std::uint32_t total, bool complete, bool processedComplete) {
  // The lock is held across WriteData, which takes it again, so other holders of the data lock see
  // the bytes and the flags change together.
  if (!CSync::TryLock(LockTimeOut)) return false;
  const bool ok = WriteData(bytes, count, offset, total);
  if (ok) {
    isLoaded = complete;
    processedOk = processedComplete;
    if (complete) {
      // The counter becomes count, not offset plus count, so complete belongs to a call that
      // carries the whole content from offset 0.
      loaded = count;
      waitingToLoad = false;
    }
    if (processedComplete) processed = count;
  }
  CSync::Unlock();
  return ok;
}

void CLayer::SetDeadline(std::uint32_t ms) { deadlineTick = Now() + ms; }

std::wstring CLayer::DiskDataPath() {
  // An empty path tells the save and load methods that the layer has no place on disk.
  if (!m_fileInfo || !m_fileInfo->GetCache()) return std::wstring();
  IFileCache* cache = m_fileInfo->GetCache();
  const SServerZavazuInfo& loc = cache->GetLocation();
  const std::wstring& name = m_fileInfo->GetName();
  const std::size_t cut = name.find_last_of(L"\\/");
  const std::wstring file =
      plat::EscapeFileName(cut == std::wstring::npos ? name : name.substr(cut + 1));
  if (file.empty()) return std::wstring();
  std::wstring path = loc.diskCacheRoot + L"\\" + loc.diskCacheFolder + L"\\" + file;
  const std::wstring ext = cache->GetCompressionName(this);
  if (!ext.empty()) path += L"." + ext;
  return path;
}

// Appends only what the file lacks, taking the bytes already there as the start of the same data.
// A file that is long enough is left alone, its ini record too, and counts as success.
bool CLayer::SaveToDisk() {
  if (!m_fileInfo || !m_fileInfo->GetCache() ||
      !m_fileInfo->GetCache()->GetLocation().diskCache) {
    return false;
  }
  // Taken once, so the tail length and the Loaded entry agree even if more bytes arrive during the
  // save.
  const std::uint32_t have = loaded;
  if (have == 0) return false;
  const std::wstring path = DiskDataPath();
  if (path.empty()) return false;
  plat::CreateDirectories(plat::SplitPath(path).drive + plat::SplitPath(path).dir);
  std::FILE* f = plat::OpenFile(path, L"ab+");
  if (!f) return false;  // "fopen"
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  bool ok = true;
  if (length >= 0 && static_cast<std::uint64_t>(length) < have) {
    std::uint8_t* data = LockData();
    if (!data) {
      ok = false;
    } else {
      // With 5000 bytes loaded and 3000 in the file, 2000 bytes are written from position 3000 of
      // the data.
      const std::size_t n = have - static_cast<std::uint32_t>(length);
      ok = std::fwrite(data + length, 1, n, f) == n;  // "fwrite" otherwise
    }
    UnlockData();
    // The ini record is written after the data, so it does not announce bytes whose write failed.
    if (ok) {
      const std::wstring ini = path + L".ini";
      const std::uint32_t values[] = {isLoaded ? 1u : 0u, size.load(), have,
                                      lossySize.load(), lowestSize.load(),
                                      static_cast<std::uint32_t>(height.load()),
                                      static_cast<std::uint32_t>(width.load())};
      for (int i = 0; i < 7; ++i) {
        const std::wstring v = std::to_wstring(values[i]);
        if (plat::WriteProfileString(L"General", kIniKeys[i], v.c_str(), ini) != ERROR_SUCCESS) ok = false;
      }
    }
  }
  std::fclose(f);
  return ok;
}

// True means the whole layer came from disk. False covers a missing file as well as partial data,
// and the layer is then left to the normal fetch.
bool CLayer::LoadFromDisk() {
  if (!m_fileInfo || !m_fileInfo->GetCache()) return false;
  IFileCache* cache = m_fileInfo->GetCache();
  if (!cache->GetLocation().diskCache) return false;
  const std::wstring path = DiskDataPath();
  if (path.empty()) return false;
  std::FILE* f = plat::OpenFile(path, L"rb");
  if (!f) return false;  // fetched normally
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  bool complete = false;
  if (length > 0 && static_cast<std::uint64_t>(length) > loaded) {
    cache->OnLoadStart(this);
    const std::wstring ini = path + L".ini";
    bool ok = plat::PathExists(ini);  // "No INI file" otherwise
    if (ok) {
      // The layer's present value is the default, so a key missing from the ini leaves that field
      // as it was.
      auto read = [&](int i, std::uint32_t current) {
        return static_cast<std::uint32_t>(
            plat::ReadProfileInt(L"General", kIniKeys[i], static_cast<int>(current), ini));
      };
      const std::uint32_t storedSize = read(1, size);
      const std::uint32_t storedLoaded = read(2, loaded);
      lossySize = read(3, lossySize);
      lowestSize = read(4, lowestSize);
      height = static_cast<int>(read(5, static_cast<std::uint32_t>(height.load())));
      width = static_cast<int>(read(6, static_cast<std::uint32_t>(width.load())));
      ok = storedSize != 0 && Resize(storedSize);
      if (ok) {
        // The smaller length bounds the read: a file longer than the stored size cannot overrun
        // the buffer, and a shorter one is read only as far as it goes.
        const std::uint32_t want =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(length), storedSize);
        std::uint8_t* data = LockData();
        const std::size_t got = data ? std::fread(data, 1, want, f) : 0;
        UnlockData();
        ok = got == want;  // "fread" otherwise
        if (ok) {
          loaded = static_cast<std::uint32_t>(got);
          // The stored count, the stored size and the bytes read must all agree. With size 5000
          // and Loaded 3000, the 3000 bytes are read but the layer is not complete, and loaded
          // returns to 0 below.
          complete = storedLoaded == storedSize && got == storedSize;
        }
      }
    }
    if (complete) {
      cache->EndLoad(this);
    } else {
      // Unusable or partial stored data: fetched from the server like a new layer.
      loaded = 0;
      errorCode = 0;
      waitingToLoad = !m_fileInfo->deferLoad;
    }
  }
  std::fclose(f);
  return complete;
}

// ---- SImgVisibilityInfo

void SImgVisibilityInfo::SetDistanceAndBoost(int newDistance, std::uint32_t newBoost) {
  // Equal values return early, so a view that repeats its state does not cause a new priority
  // pass.
  if (distance == newDistance && boost == newBoost) return;
  distance = newDistance;
  boost = newBoost;
  Changed(false);
}

// Distance and boost both take the value, so it enters the priority twice, with different weights.
void SImgVisibilityInfo::SetDistance(int value) {
  if (distance == value && boost == static_cast<std::uint32_t>(value)) return;
  distance = value;
  boost = static_cast<std::uint32_t>(value);
  Changed(false);
}

void SImgVisibilityInfo::SetLevel(int newLevel) {
  if (level == newLevel) return;
  level = newLevel;
  Changed(false);
}

void SImgVisibilityInfo::SetWantedLevel(int newLevel) {
  if (wantedLevel == newLevel) return;
  wantedLevel = newLevel;
  // Only this setter passes true, because the record's wanted level is the highest over its views
  // and must be found again.
  Changed(true);
}

void SImgVisibilityInfo::SetFlags(bool newOnScreen, bool newSecondFlag) {
  if (onScreen == newOnScreen && secondFlag == newSecondFlag) return;
  onScreen = newOnScreen;
  secondFlag = newSecondFlag;
  if (attached) attached->SetFlags(newOnScreen, newSecondFlag);
  Changed(false);
}

// Runs on the setter's thread. RecalcWantedLevel takes the visibility mutex, which is not
// recursive, so no setter may be called while that mutex is held.
void CFileInfo::SImgVisibilityInfoWithNotification::Changed(bool wantedChanged) {
  m_record->MarkPrioritiesDirty();
  if (wantedChanged) m_record->RecalcWantedLevel();
}

// ---- CFileInfo

CFileInfo::CFileInfo(IFileCache* cache, const std::wstring& name, const std::wstring& path,
                     int index)
    : m_cache(cache), m_name(name), m_path(path), m_index(index) {
  // The index serves as the order until SetOrderNumber replaces it; hasOrderNumber stays false
  // until then.
  orderNumber = index;
}

CFileInfo::~CFileInfo() = default;

// The returned pointer is owned by the caller. Callers use it without a null test, so CreateLayer
// has to deliver a layer.
std::unique_ptr<CLayer> CFileInfo::NewLayer(int layerNumber, int position) {
  if (m_cache) return std::unique_ptr<CLayer>(m_cache->CreateLayer(this, layerNumber, position));
  return std::make_unique<CLayer>(this, layerNumber, position, MEMORY_PAGING, false);
}

// Creates the record on first use, so the result is never null. Records are held by pointer and
// keep their address as the list grows, until RemoveVisibility destroys them.
SImgVisibilityInfo* CFileInfo::GetVisibility(int id) {
  std::lock_guard<std::mutex> hold(m_visibilityLock);
  for (auto& v : m_visibility) {
    if (v->id == id) return v.get();
  }
  auto v = std::make_unique<SImgVisibilityInfoWithNotification>(this);
  v->id = id;
  m_visibility.push_back(std::move(v));
  return m_visibility.back().get();
}

bool CFileInfo::RemoveVisibility(int id) {
  std::lock_guard<std::mutex> hold(m_visibilityLock);
  for (auto it = m_visibility.begin(); it != m_visibility.end(); ++it) {
    if ((*it)->id == id) {
      m_visibility.erase(it);
      prioritiesDirty = true;
      return true;
    }
  }
  return false;
}

void CFileInfo::RecalcWantedLevel() {
  std::lock_guard<std::mutex> hold(m_visibilityLock);
  // Without views the wanted level is 0, and RecalcPriority then gives the layers no process
  // priority.
  int best = 0;
  for (auto& v : m_visibility) best = std::max(best, v->wantedLevel.load());
  wantedLevel = best;
}

void CFileInfo::AddReceiver(ILoadNotify* receiver) {
  if (!receiver) return;
  std::lock_guard<std::mutex> hold(m_receiverLock);
  m_receivers.insert(receiver);
}

void CFileInfo::RemoveReceiver(ILoadNotify* receiver) {
  std::lock_guard<std::mutex> hold(m_receiverLock);
  m_receivers.erase(receiver);
}

// Callers walk a copy without the mutex, so a receiver can add or remove itself while it is being
// called. The pointers are not owned.
std::set<ILoadNotify*> CFileInfo::CopyReceivers() {
  std::lock_guard<std::mutex> hold(m_receiverLock);
  return m_receivers;
}

void CFileInfo::InitAndLoad() {
  m_header = NewLayer(0, -1);
  {
    CLock hold(static_cast<CSync*>(this));
    AddLayer();
  }
  MarkPrioritiesDirty();
  RecalcPriority();
  // RecalcPriority has just cleared the flag; setting it again makes the next call compute afresh.
  MarkPrioritiesDirty();
}

// Builds a record with nothing to fetch: both layers are marked loaded and processed, and the
// level is set to 4. The event comes last, so a woken waiter finds the finished state.
CLayer* CFileInfo::InitAsPlaceholder() {
  m_header = NewLayer(0, -1);
  std::unique_ptr<CLayer> layer = NewLayer(1, 0);
  layer->waitingToLoad = false;
  layer->isLoaded = true;
  layer->processedOk = true;
  m_header->isLoaded = true;
  m_header->processedOk = true;
  m_header->waitingToLoad = false;
  CLayer* raw = layer.get();
  {
    CLock hold(&m_layerListLock);
    m_dataLayers.push_back(std::move(layer));
  }
  reachedLevel = 4;
  SetLoadEvent();
  return raw;
}

// The list lock is free while the layer is created and read from disk, so that slow work does not
// block readers of the list. Position and insertion are therefore separate steps, and callers must
// not overlap; InitAndLoad holds the record's lock for this.
CLayer* CFileInfo::AddLayer() {
  std::size_t position;
  {
    CLock hold(&m_layerListLock);
    if (hold.IsTimeOut()) return nullptr;
    position = m_dataLayers.size();
  }
  std::unique_ptr<CLayer> layer =
      NewLayer(static_cast<int>(position) + 1, static_cast<int>(position));
  if (deferLoad) layer->waitingToLoad = false;
  layer->LoadFromDisk();
  CLayer* raw = layer.get();
  {
    CLock hold(&m_layerListLock);
    if (hold.IsTimeOut()) return nullptr;
    m_dataLayers.push_back(std::move(layer));
  }
  const bool complete = raw->size != 0 && raw->loaded >= raw->size;
  if (!complete && !deferLoad) {
    MarkPrioritiesDirty();
    RecalcPriority();
    if (m_cache) {
      const bool kind6 = m_cache->GetLocation().transportKind == TRANSPORT_I5_ADAPTOR;
      // With this transport kind the load thread is woken only when wakeOnAddLayer is set; with
      // others it is woken each time.
      if (!kind6 || wakeOnAddLayer) m_cache->WakeLoadThread(true);
    }
  }
  return raw;
}

std::uint32_t CFileInfo::AddExtraLayer(const void* bytes, std::uint32_t count) {
  CLock hold(&m_extraListLock);
  if (hold.IsTimeOut()) return 0;
  auto layer = NewLayer(-1, static_cast<int>(m_extraLayers.size()));
  // The new layer has size 0, so WriteData sizes it to count before copying the bytes.
  layer->WriteData(bytes, count, 0, count);
  m_extraLayers.push_back(std::move(layer));
  return static_cast<std::uint32_t>(m_extraLayers.size() - 1);
}

CLayer* CFileInfo::GetExtraLayer(std::size_t i) {
  CLock hold(&m_extraListLock);
  return !hold.IsTimeOut() && i < m_extraLayers.size() ? m_extraLayers[i].get() : nullptr;
}

std::size_t CFileInfo::GetExtraLayerCount() {
  CLock hold(&m_extraListLock);
  return hold.IsTimeOut() ? 0 : m_extraLayers.size();
}

// Pointers from GetExtraLayer die here. On a time-out the list is kept.
void CFileInfo::ClearExtraLayers() {
  CLock hold(&m_extraListLock);
  if (!hold.IsTimeOut()) m_extraLayers.clear();
}

// Null stands for an index out of range and for a lock time-out alike.
CLayer* CFileInfo::GetDataLayer(std::size_t i) {
  CLock hold(&m_layerListLock);
  return !hold.IsTimeOut() && i < m_dataLayers.size() ? m_dataLayers[i].get() : nullptr;
}

std::size_t CFileInfo::GetDataLayerCount() {
  CLock hold(&m_layerListLock);
  return hold.IsTimeOut() ? 0 : m_dataLayers.size();
}

std::vector<CLayer*> CFileInfo::CopyDataLayers(DWORD timeout) {
  std::vector<CLayer*> out;
  CLock hold(&m_layerListLock, timeout);
  if (hold.IsTimeOut()) return out;
  out.reserve(m_dataLayers.size());
  // The pointers outlive the lock because data layers are only appended and live as long as the
  // record.
  for (auto& l : m_dataLayers) out.push_back(l.get());
  return out;
}

CLayer* CFileInfo::GetFirstUnfinishedLayer() {
  for (CLayer* l : CopyDataLayers()) {
    // Size 0 means the length is not known yet, so such a layer counts as unfinished.
    if (l->size == 0 || l->loaded < l->size) return l;
  }
  return nullptr;
}

void CFileInfo::RecalcPriority() {
  if (!prioritiesDirty) return;
  std::lock_guard<std::mutex> priorities(m_priorityLock);
  // Tested again under the mutex, since another thread may have finished the same work while this
  // one waited.
  if (!prioritiesDirty) return;
  // Cleared before any input is read: a change made during the computation sets it again and leads
  // to another pass.
  prioritiesDirty = false;
  const std::vector<CLayer*> layers = CopyDataLayers();
  if (IsLoadAndQuitMode()) {
    for (CLayer* l : layers) {
      l->loadPriority = static_cast<std::uint32_t>(orderNumber.load());
      l->processPriority = orderNumber.load();
    }
    return;
  }
  std::uint32_t bestBoost = 0;
  int bestDistance = 0;
  int level = 0;
  {
    std::lock_guard<std::mutex> hold(m_visibilityLock);
    for (auto& v : m_visibility) {
      bestBoost = std::max(bestBoost, v->boost.load());
      // The nearest distance counts only among views of level 0, and a distance of 0 is passed
      // over.
      if (v->level == 0 && v->distance != 0 && (bestDistance == 0 || v->distance < bestDistance)) {
        bestDistance = v->distance;
      }
    }
    if (!m_visibility.empty()) {
      // The level comes from the newest visibility record alone, and being on screen replaces it
      // with 8.
      const auto& last = m_visibility.back();
      level = last->level;
      if (last->onScreen) level = 8;
    }
    for (auto& v : m_visibility) {
      if (v->onScreen) seenOnScreen = true;
    }
  }
  const bool wide = g_wideSpacing;
  const std::uint32_t first = wide ? 25010001u : 1000000u;
  const std::uint32_t second = wide ? 5001u : 10u;
  // Level outranks distance and distance outranks boost. Level 0 with distance 3 and boost 3 gives
  // 1000000 + 3 + 30 = 1000033; on screen it is 9000033. Wide spacing keeps the ranks apart for
  // values up to 5000, as 5000 * 5001 + 5000 is one less than 25010001.
  const std::uint32_t p = static_cast<std::uint32_t>(level + 1) * first + bestBoost +
                          static_cast<std::uint32_t>(bestDistance) * second;
  const int reached = reachedLevel, wanted = wantedLevel;
  for (CLayer* l : layers) {
    const std::uint32_t s = l->size, ld = l->loaded, pr = l->processed;
    l->basePriority = static_cast<int>(p);
    l->loadPriority = (s != 0 && ld >= s) ? 0 : p;
    if ((s != 0 && l->decoded >= s) || reached >= wanted) {
      l->processPriority = 0;
      continue;
    }
    const std::uint32_t target = l->GetTargetSize();
    // The percentage still to process: a target of 40000 with 10000 processed gives 75.
    const std::int64_t u =
        target == 0 ? 100
                    : static_cast<std::int64_t>((1.0 - static_cast<double>(pr) / target) * 100);
    const std::int64_t low = (level & 3) ? 1 : 0;
    const std::int64_t b2 = (level >> 2) & 1;
    const std::int64_t b3 = (level >> 3) & 1;
    const std::int64_t firstPass = reached < 1 ? 1 : 0;
    // At level 1 with 75 percent left, a first pass scores 76 * 100000 + 1075 = 7601075 and a
    // later one 1075. A first pass reaches at most 10101100, so an on-screen file with 20000000
    // stays ahead.
    l->processPriority =
        low * (firstPass * (u + 1) * 100000 + 1000 + u) + b3 * 20000000 + b2 * 10000;
  }
}

bool CFileInfo::CopyHeaderToAuxiliary() {
  CLock aux(&m_auxLock[0]);
  if (aux.IsTimeOut()) return false;
  CLayer* header = m_header.get();
  if (!header) return false;
  std::uint8_t* src = header->TryLockData(LockTimeOut);
  if (!src) return false;
  // Read while the header's data lock is held; Resize needs that lock, so the size cannot change
  // during the copy.
  const std::uint32_t n = header->size;
  if (!m_aux[0]) m_aux[0] = NewLayer(-1, -1);
  bool ok = m_aux[0]->size == n || m_aux[0]->Resize(n);
  if (ok) {
    std::uint8_t* dst = m_aux[0]->TryLockData(LockTimeOut);
    ok = dst != nullptr;
    if (ok) {
      std::memcpy(dst, src, n);
      m_aux[0]->UnlockData();
    }
  }
  header->UnlockData();
  return ok;
}

void CFileInfo::AppendDecodedToFile(const std::wstring& path) {
  CLayer* header = m_header.get();
  if (!header) throw std::wstring(L"fopen");
  std::FILE* f = plat::OpenFile(path, L"ab");
  if (!f) throw std::wstring(L"fopen");
  std::uint8_t* data = header->LockData();
  const std::size_t n = header->size;
  // LockData holds the lock even when it gives null, so unlocking and closing happen before any
  // throw.
  const bool ok = data && std::fwrite(data, 1, n, f) == n;
  header->UnlockData();
  std::fclose(f);
  if (!ok) throw std::wstring(L"fwrite");
}

bool CFileInfo::SaveDecodedToDisk() {
  if (!m_cache || !m_cache->GetLocation().diskCache) return false;
  CLayer* first = GetDataLayer(0);
  if (!first) return false;
  const std::wstring path = first->DiskDataPath();
  if (path.empty()) return false;
  const plat::PathParts parts = plat::SplitPath(path);
  plat::CreateDirectories(parts.drive + parts.dir);
  try {
    AppendDecodedToFile(path);
  } catch (const std::wstring&) {
    return false;
  }
  return true;
}

int CFileInfo::GetCombinedFlags(bool* outOnScreen, bool* outOnScreenAndSecond) {
  std::lock_guard<std::mutex> hold(m_visibilityLock);
  int bits = 0;
  bool on = false, onSecond = false;
  for (auto& v : m_visibility) {
    bits |= v->level;
    if (v->onScreen) {
      on = true;
      // Both flags must be set on the same view; one on-screen view and another with the second
      // flag do not add up.
      if (v->secondFlag) onSecond = true;
    }
  }
  if (outOnScreen) *outOnScreen = on;
  if (outOnScreenAndSecond) *outOnScreenAndSecond = onSecond;
  return bits;
}

int CFileInfo::GetHighestRequestFlags(int mask, bool* outOnScreen, bool* outOnScreenAndSecond) {
  std::lock_guard<std::mutex> hold(m_visibilityLock);
  // Starting at -1 lets a view whose value is 0 still win and report its flags. On a tie the
  // earlier record stays, and without attached objects the result is 0.
  int best = -1;
  bool on = false, onSecond = false;
  for (auto& v : m_visibility) {
    if (!v->attached) continue;
    const int value = ((v->attached->GetLevelBits() | (v->onScreen ? 8 : 0)) & ~mask);
    if (value > best) {
      best = value;
      on = v->onScreen;
      onSecond = v->onScreen && v->secondFlag;
    }
  }
  if (outOnScreen) *outOnScreen = on;
  if (outOnScreenAndSecond) *outOnScreenAndSecond = onSecond;
  return best < 0 ? 0 : best;
}

bool CFileInfo::EnsureAuxiliary(int which, std::uint32_t auxSize) {
  if (which < 0 || which > 1) return false;
  CLock hold(&m_auxLock[which]);
  if (hold.IsTimeOut()) return false;
  // An existing slot is only compared, never resized, so another size answers false.
  if (m_aux[which]) return m_aux[which]->size == auxSize;
  m_aux[which] = NewLayer(-1, -1);
  return auxSize == 0 || m_aux[which]->Resize(auxSize);
}

CLayer* CFileInfo::GetAuxiliary(std::uint32_t auxSize) {
  CLock hold(static_cast<CSync*>(this));
  if (hold.IsTimeOut()) return nullptr;
  if (auxSize == 0) return m_aux[2].get();
  if (m_aux[2] && m_aux[2]->size == auxSize) return m_aux[2].get();
  auto layer = NewLayer(-1, -1);
  if (!layer->Resize(auxSize)) return nullptr;
  // The old layer is replaced only after the new one got its memory, so a failure keeps it.
  // Success with a new size destroys it, along with pointers from earlier calls.
  m_aux[2] = std::move(layer);
  return m_aux[2].get();
}

bool CFileInfo::ProvideConvertedLayer(std::uint32_t bytes) {
  if (bytes == 0) return false;
  CLock hold(&m_convertedLock, LockTimeOut);
  if (hold.IsTimeOut()) return false;
  if (!m_converted) m_converted = NewLayer(-1, -1);
  if (m_converted->size == bytes) return true;
  // Resizing in place keeps the layer object, so its address stays valid, but its data must be
  // locked afresh.
  return m_converted->Resize(bytes);
}

bool CFileInfo::HasConvertedLayer() {
  CLock hold(&m_convertedLock, LockTimeOut);
  return !hold.IsTimeOut() && m_converted != nullptr;
}

CLayer* CFileInfo::GetConvertedLayer() {
  CLock hold(&m_convertedLock, LockTimeOut);
  if (!hold.IsTimeOut() && m_converted) return m_converted.get();
  // The header layer is also the answer when the lock times out, so compare the pointer before
  // treating the bytes as converted.
  return m_header.get();
}

CLayer* CFileInfo::ProvideColorLayer(std::uint32_t bytes) {
  CLock hold(&m_colorLock, LockTimeOut);
  if (hold.IsTimeOut()) return nullptr;
  if (bytes == 0) return m_color.get();
  if (!m_color) m_color = NewLayer(-1, -1);
  // A failed resize returns null, yet the layer stays with its old size and GetColorLayer still
  // finds it.
  if (m_color->size != bytes && !m_color->Resize(bytes)) return nullptr;
  return m_color.get();
}
