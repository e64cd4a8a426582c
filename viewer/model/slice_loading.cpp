// How a slice loads its pixels through the image cache.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"

namespace {

// Atomic, so slices asking on different threads get different ids.
std::atomic<int> g_nextVisibilityId{1};

// The layer holding a file's pixels: its record's header layer, where the process step puts
// the decoded bytes.
CLayer* PixelLayer(ILayer* layer) {
  if (!layer) return nullptr;
  if (CFileInfo* record = layer->GetFileInfo()) {
    if (CLayer* header = record->GetHeaderLayer()) return header;
  }
  // A layer without a record or header layer is used itself. The result is null for another kind
  // of ILayer, so callers must check it.
  return dynamic_cast<CLayer*>(layer);
}

// YBR_FULL to RGB in place, three interleaved bytes a pixel.
void YbrFullToRgb(std::uint8_t* data, std::size_t bytes) {
  // Rounds half away from zero, then limits to 0..255, as the conversion can leave the byte range.
  auto clamp = [](double v) {
    const int i = static_cast<int>(v + (v < 0 ? -0.5 : 0.5));
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
  };
  for (std::size_t i = 0; i + 2 < bytes; i += 3) {
    // All three values are read before the first is overwritten. The bytes (76, 85, 255) become
    // (254, 0, 0). A second run over the same data would spoil the colours.
    const double y = data[i], cb = data[i + 1] - 128.0, cr = data[i + 2] - 128.0;
    data[i] = clamp(y + 1.402 * cr);
    data[i + 1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
    data[i + 2] = clamp(y + 1.772 * cb);
  }
}

}  // namespace

IFileCache* CSlice::GetCache() {
  CCacheFactory* factory = CCacheFactory::GetInstance();
  return factory ? factory->GetSharedCache(m_location) : nullptr;
}

// Looks the record up on first use and keeps it. Returns null without a cache or file name, and a
// later call tries again.
CFileInfo* CSlice::GetFileInfo() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_fileRecord) return m_fileRecord;
  IFileCache* cache = GetCache();
  if (!cache || m_decodedImageFile.empty()) return nullptr;
  SFileRequest request;
  request.name = m_decodedImageFile;
  request.receiver = this;
  // Here the name is not enough to identify the data, so the offset and size go into the request
  // as keys.
  if (m_location.transportKind == 6 && m_offsetGiven) {
    request.useNumberedKey = true;
    request.keyA = m_offset;
    request.keyB = m_size;
  }
  m_fileRecord = cache->GetFileInfo(request);
  if (m_fileRecord && m_section) {
    const int pipeNumber = m_section->GetIntData(L"image ID in pipe");
    if (pipeNumber != 0) m_fileRecord->SetOrderNumber(pipeNumber);
  }
  return m_fileRecord;
}

// Supplies the record from outside; ConnectToCache then skips its own lookup and fails if the
// record is null. Set it before connecting, because the visibility entry and main layer are kept
// once taken.
void CSlice::SetFileRecord(CFileInfo* record) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_fileRecord = record;
  m_skipFileRecord = true;
}

// Callers hold the slice lock and must have a file record first. The entry is kept, so the slice
// goes on using one id.
SImgVisibilityInfo* CSlice::EnsureVisibility() {
  if (m_visibility) return m_visibility;
  if (!m_fileRecord) return nullptr;
  m_visibility = m_fileRecord->GetVisibility(g_nextVisibilityId.fetch_add(1));
  return m_visibility;
}

// Records the wanted level and starts the table loader; the pixels arrive later through the layer
// callbacks. A record that has no header layer yet counts as success, since no error has been
// reported.
bool CSlice::StartLoadImage(int level) {
  CLock hold(&GetSliceLock(), INFINITE);
  // With overlays in the pixel data the caller's level is replaced by 4.
  const int effective = m_format.overlaysInPixelData ? 4 : level;
  if (!GetFileInfo()) return false;
  SImgVisibilityInfo* visibility = EnsureVisibility();
  if (!visibility) return false;
  visibility->SetWantedLevel(effective);
  if (!IsTransportKind1() && m_lutLoader) m_lutLoader->Start();
  CLayer* header = m_fileRecord->GetHeaderLayer();
  return !header || header->GetErrorCode() == 0;
}

// An error is recognised by its message text, not its code, so whoever refuses a layer must set a
// message, as CheckPixelData does. The first data layer is asked before the header layer.
bool CSlice::ErrorLoadingSlice() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_unsupportedFormat) return true;
  if (!m_fileRecord) return false;
  std::wstring text;
  if (CLayer* first = m_fileRecord->GetDataLayer(0)) text = first->GetErrorMessage();
  if (text.empty()) {
    if (CLayer* header = m_fileRecord->GetHeaderLayer()) text = header->GetErrorMessage();
  }
  if (text.empty()) return false;
  DebugTrace(L"\n Slice::ErrorLoadingSlice (%d, %d): %ls", m_loadIdentity[0], m_copyNumber,
             text.c_str());
  return true;
}

// Asks in the same order as ErrorLoadingSlice, so both report on the same message; empty means no
// error.
std::wstring CSlice::GetLoadErrorText() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_unsupportedFormat) return L"Unsupported pixel format";
  if (!m_fileRecord) return {};
  if (CLayer* first = m_fileRecord->GetDataLayer(0)) {
    std::wstring text = first->GetErrorMessage();
    if (!text.empty()) return text;
  }
  CLayer* header = m_fileRecord->GetHeaderLayer();
  return header ? header->GetErrorMessage() : std::wstring();
}

// Takes the slice from file record to displayable pixels and may be called repeatedly. True does
// not mean ready: it is also returned while the main layer is still loading or empty, so use
// IsReadyToDisplay for that. Once the data are ready, the lookup and the receiver registration are
// skipped, but the tables are applied again.
bool CSlice::ConnectToCache(bool registerForNotifications) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (ErrorLoadingSlice() && GetWidth() != 0) return false;
  if (!m_dataReady) {
    MarkBitmapsDirty();
    if (!m_skipFileRecord && !GetFileInfo()) return false;
    if (!m_fileRecord) return false;
    if (registerForNotifications) m_fileRecord->AddReceiver(this);
  }
  if (!m_mainLayer) m_mainLayer = m_fileRecord->GetHeaderLayer();
  // With no extra layers, this transport passes whatever has been loaded to ProcessFinished, which
  // clears m_dataReady; the slice is therefore not connected by this call.
  if (IsTransportKind1() && m_fileRecord->GetExtraLayerCount() == 0) {
    if (m_mainLayer && m_mainLayer->GetLoaded() != 0) ProcessFinished(m_mainLayer);
    return false;
  }
  SImgVisibilityInfo* visibility = EnsureVisibility();
  if (!visibility) return false;
  if (!m_mainLayer || !m_mainLayer->IsLoaded()) return true;
  if (registerForNotifications) visibility->SetFlags(visibility->onScreen, true);
  if (m_mainLayer->GetSize() == 0) return true;
  // Set after the size test, so an empty layer does not overwrite the bitmap's image size.
  m_bitmapHeader.biSizeImage = m_mainLayer->GetSize();
  if (!IsTransportKind1() && m_lutLoader) m_lutLoader->ApplyTables(*this);
  m_dataReady = true;
  return true;
}

bool CSlice::IsReadyToDisplay() {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_dataReady && !m_attributesIncomplete && !ErrorLoadingSlice();
}

// Returns true for a null layer and for a format not known yet, so callers test for null
// themselves.
bool CSlice::CheckPixelData(CLayer* layer) {
  if (!layer) return true;
  const int bytesPerPixel = m_format.bytesPerSample;
  if (bytesPerPixel <= 0) return true;
  const std::uint64_t expected = static_cast<std::uint64_t>(m_format.rows) *
                                 static_cast<std::uint64_t>(m_format.columns);
  const std::uint64_t size = layer->GetSize();
  // Nothing received yet, or exactly one frame. A shorter layer is always refused (rendering
  // would read past it); the streaming adapter's check flag, which would let longer ones
  // pass, is not offered by the adapter yet.
  if (size == 0) return true;
  // The division drops a remainder, so a padding byte passes: 512 * 512 samples of 2 bytes need
  // 524288 bytes, 524289 is accepted and 524290 is refused.
  if (size >= expected * static_cast<std::uint64_t>(bytesPerPixel) &&
      size / static_cast<std::uint64_t>(bytesPerPixel) == expected) {
    return true;
  }
  const wchar_t* text = L"Invalid pixel data";
  auto mark = [text](CLayer* l) {
    if (!l) return;
    l->SetErrorCode(-1);
    l->SetErrorMessage(text);
  };
  // The error goes to the first data layer and the header layer too, because ErrorLoadingSlice and
  // GetLoadErrorText read their messages and StartLoadImage reads the header's code.
  if (CFileInfo* record = layer->GetFileInfo()) {
    mark(record->GetDataLayer(0));
    mark(record->GetHeaderLayer());
  }
  mark(layer);
  return false;
}

// Clears the bits above the stored ones in 16-bit samples. Does nothing unless the layer holds
// exactly one frame, or if its data cannot be locked in time.
void CSlice::MaskPixelBits(CLayer* layer) {
  const SSliceFormat& f = m_format;
  if (f.bytesPerSample != 2) return;
  const std::uint32_t size = layer->GetSize();
  const std::uint64_t pixels = static_cast<std::uint64_t>(f.rows) * f.columns;
  if (size <= 1 || pixels != size / 2) return;
  std::uint8_t* data = layer->TryLockData(LockTimeOut);
  if (!data) return;
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << f.bitsStored) - 1u);
  std::uint16_t top = 0;
  if (f.bitsStored == 12) top = 0xF000;
  if (f.bitsStored == 10) top = 0xFC00;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = data + 2 * i;
    const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    // With 12 or 10 bits stored, a sample is masked only if all its upper bits are set: for 12
    // bits, 0xF123 becomes 0x0123 and 0x1123 stays. Other depths mask every sample.
    if (top != 0 && (v & top) != top) continue;
    const std::uint16_t m = static_cast<std::uint16_t>(v & mask);
    p[0] = static_cast<std::uint8_t>(m & 0xFF);
    p[1] = static_cast<std::uint8_t>(m >> 8);
  }
  layer->UnlockData();
}

// Changes the layer's pixels in place, before ProcessFinished announces them. Without the
// attributes the sample format is unknown, so the layer is remembered and ProcessPending repeats
// the call later.
void CSlice::PreProcessData(ILayer* pl) {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* layer = PixelLayer(pl);
  if (m_attributesIncomplete) {
    CacheFileData(layer);
    m_processingPending = true;
    DebugTrace(L"\nERRORRRR: CSlice::PreProcessData(ILayer* pl) while still waiting for display "
               L"meta data: %d --- SetDisplayMetadataReady (seq=%d -> copy=%d)",
               m_loadIdentity[0], m_sequenceNumber, m_copyNumber);
    return;
  }
  if (!layer || !CheckPixelData(layer)) return;
  CLock layerLock(layer->GetSection(), LockTimeOut);
  if (layerLock.IsTimeOut()) return;
  if (m_format.isYbr && m_format.photometric == PHOTOMETRIC_COLOR) {
    if (std::uint8_t* data = layer->TryLockData(LockTimeOut)) {
      YbrFullToRgb(data, layer->GetSize());
      layer->UnlockData();
    }
  }
  const bool maskNeeded = m_format.overlaysInPixelData || m_format.bitsAllocated > m_format.bitsStored;
  if (maskNeeded && !IsTransportKind1() && !m_unsupportedFormat) {
    bool keptCopy = false;
    // The copy must be made before MaskPixelBits clears the overlay bits, and from a completely
    // decoded layer. Once it is made, the flag keeps later calls from replacing it with masked
    // pixels.
    if (!m_overlayDataExtracted && m_format.overlaysInPixelData && layer->IsDecodeComplete()) {
      if (CFileInfo* record = layer->GetFileInfo()) keptCopy = record->CopyHeaderToAuxiliary();
    }
    MaskPixelBits(layer);
    if (keptCopy) m_overlayDataExtracted = true;
  }
}

// Marks what was derived from the old pixels as out of date. The inner block ends this method's
// hold on the slice lock before the listeners are called. A refused layer returns without
// notifying them.
void CSlice::ProcessFinished(ILayer* pl) {
  {
    CLock hold(&GetSliceLock(), INFINITE);
    CLayer* layer = PixelLayer(pl);
    if (m_attributesIncomplete) {
      m_processingPending = true;
      DebugTrace(L"\nERRORRRR: CSlice::ProcessFinished(ILayer* pl) while still waiting for "
                 L"display meta data: %d --- SetDisplayMetadataReady (seq=%d)",
                 m_loadIdentity[0], m_sequenceNumber);
      return;
    }
    if (layer && !CheckPixelData(layer)) return;
    // New processed data: the aspect correction runs on them once more.
    if (m_fileRecord) m_fileRecord->SetImageDataAltered(false);
    // Makes the next ConnectToCache go through the layer checks and tables again before the slice
    // counts as ready.
    m_dataReady = false;
    MarkBitmapsDirty();
    if (!IsTransportKind1()) m_pixelsChanged = true;
    // New data go through the current tables again (colour ones too: the colour layer would
    // keep the old pixels).
    m_modalityLutChanged = true;
    m_paletteLutChanged = true;
    m_processed = true;
  }
  NotifyChanged(true, false);
}

void CSlice::LoadFinished(ILayer*) {}

// Reports progress for records with at most one data layer: at least a second after the last
// notification, which NotifyChanged stamps, and when the percentage has grown by 1 or more.
void CSlice::DataArrived(ILayer* pl) {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* layer = dynamic_cast<CLayer*>(pl);
  if (!layer || !m_fileRecord || m_fileRecord->GetDataLayerCount() > 1) return;
  const std::uint64_t now = plat::TickCount64();
  if (now - m_lastNotifyTick < 1000) return;
  const std::uint32_t total = layer->GetSize();
  if (total == 0) return;
  // Widened before multiplying, because 50,000,000 loaded bytes times 100 would overflow 32 bits.
  const int percent = static_cast<int>(static_cast<std::uint64_t>(layer->GetLoaded()) * 100 / total);
  if (percent >= m_lastPercent + 1) {
    NotifyChanged(false, false);
    m_lastPercent = percent;
  }
}

void CSlice::MetaDataArrived(const void*, std::size_t) {}

// Keeps the pointer without copying the data, so the layer must stay alive until ProcessPending
// has used it.
void CSlice::CacheFileData(CLayer* layer) {
  DebugTrace(L"\n CacheFileData(): m_pFileData");
  m_pFileData = layer;
}

// Replays the deferred calls in their usual order, preferring the main layer to the remembered
// one. It runs them outside its own lock, as both take the lock themselves and the second calls
// listeners.
void CSlice::ProcessPending() {
  CLayer* layer = nullptr;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    if (!m_processingPending || m_attributesIncomplete) return;
    // Cleared before the replay: the deferred calls run once (a YBR layer is converted once).
    m_processingPending = false;
    layer = m_mainLayer ? m_mainLayer : dynamic_cast<CLayer*>(m_pFileData);
    if (m_mainLayer) {
      DebugTrace(L"\n ProcessPending(): m_pFileData (%d, %d)", m_loadIdentity[0], m_copyNumber);
    }
  }
  if (!layer) return;
  PreProcessData(layer);
  ProcessFinished(layer);
}

// The first valid call ends the wait for attributes; a later one ends a header refresh if one is
// set. With neither flag set, the two numbers are stored and nothing else happens.
void CSlice::SetDisplayMetadataReady(int sequenceNumber, int copyNumber) {
  if (copyNumber == -1 || sequenceNumber == 0 || copyNumber == 0) return;
  std::atomic<bool>* flag = nullptr;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    m_sequenceNumber = sequenceNumber;
    m_copyNumber = copyNumber;
    if (m_attributesIncomplete) {
      flag = &m_attributesIncomplete;
    } else if (m_headerRefresh) {
      flag = &m_headerRefresh;
    } else {
      return;
    }
    // The attributes are read before the flag is cleared, so code that sees it cleared finds them
    // in place. ProcessPending, called after the lock is released, does nothing while
    // m_attributesIncomplete is set.
    OnMetadataArrived();
    *flag = false;
  }
  NotifyMetadataChanged();
}

void CSlice::NotifyMetadataChanged() { ProcessPending(); }

void CSlice::NotifyChanged(bool loaded, bool keepLoadedFlag) {
  {
    CLock hold(&GetSliceLock(), INFINITE);
    if (!keepLoadedFlag) m_loaded = loaded;
  }
  {
    // A listener may remove itself while it is called (the copy keeps the walk valid); one
    // removed by another thread is not called once RemoveChangeListener returned.
    std::lock_guard<std::recursive_mutex> hold(m_listenerLock);
    const std::vector<std::pair<ChangeListener, void*>> listeners = m_listeners;
    // Since the walk uses the copy, a listener removed by another listener during this walk is
    // still called.
    for (auto& [listener, context] : listeners) listener(context, this, m_loaded);
  }
  m_lastNotifyTick = plat::TickCount64();
}

// The same pair added twice is called twice; RemoveChangeListener takes out both.
void CSlice::AddChangeListener(ChangeListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> hold(m_listenerLock);
  m_listeners.emplace_back(listener, context);
}

// Waits while another thread is notifying, so the caller must not hold a lock that a listener
// needs.
void CSlice::RemoveChangeListener(ChangeListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> hold(m_listenerLock);
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(),
                                std::make_pair(listener, context)),
                    m_listeners.end());
}
