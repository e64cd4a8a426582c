/*
 * Serves cache records straight from files, in two stages joined by the record's levels.
 * GetFileInfo finds or creates the record, LoadFile reads a whole file or a byte range into a
 * layer and raises loadState, and ProcessLayer copies the bytes to the record's header layer and
 * raises reachedLevel. NeedsLoading and IsReadyToProcess compare these levels to tell which stage
 * a layer is due for. With a compression setting other than 0, processing is left to the base
 * class.
 */
#include "viewer/cache/i5_cache.h"

#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/safe_name.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/foundation/thread_engine.h"

CI5Cache::CI5Cache(const SServerZavazuInfo& location, int cacheIndex)
    : CFileCache(location, cacheIndex) {}

CI5Cache::~CI5Cache() {
  // The threads are stopped here and not left to the base destructor, because once this body has
  // ended virtual calls no longer reach this class's overrides.
  m_stopEvent.Set();
  StopThreads();
}

CFileInfo* CI5Cache::GetFileInfo(const SFileRequest& request) {
  if (!request.loadNow) StartThreads();
  const std::wstring key = RequestFileKey(request);
  CFileInfo* record = nullptr;
  {
    // Lookup and creation share one hold of the list lock, so two requests for the same key cannot
    // both create a record. A timeout gives the caller null.
    CLock list(&m_listLock);
    if (list.IsTimeOut()) return nullptr;
    record = FindFileInfoByName(key.c_str());
    if (record) {
      // A record that already exists only gains the receiver; the rest of the request is not
      // applied to it here.
      if (request.receiver) record->AddReceiver(request.receiver);
    } else {
      record = CreateFileInfoFor(request);
    }
  }
  if (record && !record->GetHeaderLayer()->processedOk) {
    CLock wait(static_cast<CSync*>(record));  // work already running on the record ends first
  }
  return record;
}

std::wstring CI5Cache::PathOf(CFileInfo* record) {
  const std::wstring& name = record->GetName();
  // With a server folder set, JoinContained decides whether the name is acceptable. Without one
  // the name is the whole path, and an empty name or one with a parent reference is refused.
  if (!m_location.server.empty()) return plat::JoinContained(m_location.server, name);
  if (name.empty() || plat::HasParentReference(name)) return std::wstring();
  return name;
}

bool CI5Cache::NeedsLoading(CLayer* layer) {
  CFileInfo* record = layer->GetFileInfo();
  // False once LoadFile has set loadState to the target; raising targetLevel makes the record part
  // true again.
  return layer->NeedsLoading() && record->loadState < record->targetLevel;
}

bool CI5Cache::IsReadyToProcess(CLayer* layer) {
  CFileInfo* record = layer->GetFileInfo();
  // A failed layer is not processed. The level comparison turns false when ProcessLayer sets
  // reachedLevel to loadState, so one load is not processed twice.
  return layer->errorCode == 0 && layer->waitingToLoad && record->reachedLevel < record->loadState;
}

void CI5Cache::LoadFile(CLayer* layer) {
  if (m_shuttingDown) return;
  CLock lock(layer->GetSection());
  if (lock.IsTimeOut()) return;
  // Checked under the layer's section, since another thread may have finished the load while this
  // one waited for it.
  if (!NeedsLoading(layer)) return;
  OnLoadStart(layer);
  CFileInfo* record = layer->GetFileInfo();
  const std::wstring path = PathOf(record);
  // This value stands when PathOf refuses the name, because no open is then attempted to replace
  // it.
  DWORD error = ERROR_INVALID_NAME;
  std::FILE* f = path.empty() ? nullptr : plat::OpenFile(path, L"rb", &error);
  std::uint32_t count = 0;
  if (!f) {
    // Sharing and lock violations go the same way: a failed attempt, tried again.
    layer->errorCode = error ? static_cast<int>(error) : -1;
    layer->SetErrorMessage(L"CFileException");
  } else {
    std::uint64_t offset = 0, length = 0;
    if (record->useNumberedKey) {
      offset = static_cast<std::uint32_t>(record->keyA);
      length = static_cast<std::uint32_t>(record->keyB);
    } else {
      std::fseek(f, 0, SEEK_END);
      const long end = std::ftell(f);
      length = end > 0 ? static_cast<std::uint32_t>(end) : 0;  // the low 32 bits
    }
    if (length > 0) {
      // Held across the resize and the read, so that nobody taking the layer's lock sees a
      // half-filled buffer.
      CLock data(static_cast<CSync*>(layer), INFINITE);
      if (!layer->Resize(static_cast<std::uint32_t>(length))) {
        layer->errorCode = -1;
        layer->SetErrorMessage(L"Unknown exception");
      } else {
        std::uint8_t* bytes = layer->LockData();
        std::size_t got = 0;
        if (bytes && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
          got = std::fread(bytes, 1, static_cast<std::size_t>(length), f);
        }
        // The buffer was sized before the read, so a short read leaves a tail to clear. For a
        // 100-byte range with 60 bytes present, bytes 60 to 99 become zero and the count is still
        // 100; a whole-file read that got 60 bytes counts 60.
        if (bytes && got < length) std::memset(bytes + got, 0, static_cast<std::size_t>(length - got));
        layer->UnlockData();
        count = record->useNumberedKey ? static_cast<std::uint32_t>(length)
                                       : static_cast<std::uint32_t>(got);
        layer->size = count;
      }
    }
    layer->loaded = layer->size.load();
    std::fclose(f);
  }
  AddCounter(LC_BYTES_LOADED, count);
  if (layer->errorCode != 0 || record->targetLevel >= 4) {
    EndLoad(layer);  // a failure is re-armed or given up like every other cache's
    return;
  }
  OnLayerData(layer);
  // Both this and waitingToLoad feed IsReadyToProcess, so they are set before the process thread
  // is woken.
  record->loadState = record->targetLevel.load();
  layer->waitingToLoad = true;
  WakeProcessThread(true);
}

void CI5Cache::ProcessLayer(CLayer* layer) {
  if (m_location.compression != 0) {
    CFileCache::ProcessLayer(layer);
    return;
  }
  // Locks are taken in the order section, layer data, header data; keep that order in new code to
  // avoid a deadlock.
  CLock section(layer->GetSection(), INFINITE);
  CFileInfo* record = layer->GetFileInfo();
  CLayer* header = record->GetHeaderLayer();
  PreProcessData(layer);
  {
    CLock data(static_cast<CSync*>(layer), LockTimeOut);
    if (data.IsTimeOut()) {
      // Nothing has been copied and reachedLevel is unchanged, so clearing the mark lets the layer
      // be taken again later.
      layer->takenForProcessing = false;
      return;
    }
    {
      CLock headerData(static_cast<CSync*>(header), INFINITE);
      const std::uint32_t size = layer->size;
      if (size && header->Resize(size)) {
        std::uint8_t* src = layer->LockData();
        std::uint8_t* dst = header->LockData();
        if (src && dst) std::memcpy(dst, src, size);
        header->UnlockData();
        layer->UnlockData();
      }
      header->waitingToLoad = layer->waitingToLoad.load();
      header->isLoaded = layer->isLoaded.load();
      // A failed layer passes through here too: its error code and message are copied to the
      // header, and both layers get processedOk false.
      const bool ok = layer->errorCode == 0;
      layer->processedOk = ok;
      header->processedOk = ok;
      header->loaded = layer->loaded.load();
      layer->processed = size;
      header->processed = size;
      header->decoded = size;
      header->errorCode = layer->errorCode.load();
      header->SetErrorMessage(layer->GetErrorMessage());
      const std::uint64_t now = plat::TickCount64();
      layer->processedTick = now;
      header->processedTick = now;
      record->reachedLevel = record->loadState.load();
    }
    layer->ReleaseData();
    OnLayerProcessed(layer);
  }
  // If the target was raised after the load, say from 2 to 3, reachedLevel is 2 here and the event
  // is left unset until a further load is processed.
  if (record->reachedLevel >= record->targetLevel) record->SetLoadEvent();
  layer->takenForProcessing = false;
}
