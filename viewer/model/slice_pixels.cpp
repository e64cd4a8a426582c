// Slice pixels: the pixel function and its pixel source, the local copy, pins, the main and
// secondary bitmaps and their render rule, the display table, the automatic window and the
// region statistics.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/text.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/imaging/palette.h"
#include "viewer/model/color_table.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// A source layer's bytes, locked while the plane is open.
class CLockedLayerData : public CLayerDataModel {
 public:
  // The layer must already be locked when this is built: the constructor only takes over the duty
  // to unlock it.
  CLockedLayerData(CLayer* layer, unsigned char* data, std::size_t size)
      : CLayerDataModel(data, size), m_layer(layer) {}
  // Balances the LockData call in OpenWorkingPlane, so the layer has to outlive the plane made
  // from it.
  ~CLockedLayerData() override { m_layer->UnlockData(); }

 private:
  CLayer* m_layer;
};

// Holds the pixels pinned for a scope when the slice needs it.
class CPixelPin {
 public:
  // The answer is taken once and kept, so the destructor unlocks exactly when the constructor
  // locked, even if the slice's need for a pin changes within the scope.
  explicit CPixelPin(CSlice& slice) : m_slice(slice), m_pinned(slice.NeedsPixelPin()) {
    if (m_pinned) m_slice.LockPixelData();
  }
  ~CPixelPin() {
    if (m_pinned) m_slice.UnlockPixelData();
  }
  // A copy would unlock a second time in its destructor.
  CPixelPin(const CPixelPin&) = delete;
  CPixelPin& operator=(const CPixelPin&) = delete;

 private:
  CSlice& m_slice;
  bool m_pinned;
};

void DropBitmapPixels(SliceBitmap& b) { b.Discard(); }

// The colour table an 8-bit bitmap shows: none for the grey tables (the display table holds
// those).
const CColorTable* ShownColorTable(const CColorTable* table) {
  if (!table) return nullptr;
  const int kind = table->GetKind();
  return kind == CColorTable::BLACK_TO_WHITE || kind == CColorTable::WHITE_TO_BLACK ? nullptr
                                                                                     : table;
}

// Pins a bitmap for a render: taken with the chunk set's lock held since the memory was
// checked, so no trim releases it in between. Not pinned when the memory is gone.
struct SRenderPin {
  // Members are initialised in the order they are declared, so the set's lock is held before
  // HasData is asked. The constructor body gives the lock back once the pin is in place.
  explicit SRenderPin(SliceBitmap& b)
      : setLock(SChunkSet::Instance().Mutex()),
        pin(b.HasData() ? &b : nullptr) {
    setLock.unlock();
  }
  bool IsPinned() const { return pin.IsPinned(); }
  // Must stay declared before pin: the other way round, the memory would be checked and pinned
  // without the lock.
  std::unique_lock<std::recursive_mutex> setLock;
  LPCBM pin;
};

// Negative sizes count as zero, and the product is formed in size_t. A frame of 512 rows, 512
// columns and 2 bytes gives 524288.
std::size_t FrameBytes(const SSliceFormat& f) {
  return static_cast<std::size_t>(std::max(f.rows, 0)) * std::max(f.columns, 0) *
         std::max(f.bytesPerSample, 0);
}

}  // namespace

// ---- the pixel source ----

std::int32_t CSlicePixelSource::GetColumns() const { return m_slice->GetWidth(); }

// The slice's height can carry a sign; callers size buffers and bitmaps with this value and need
// it positive.
std::int32_t CSlicePixelSource::GetRows() const {
  const int h = m_slice->GetHeight();
  return h < 0 ? -h : h;
}

std::int32_t CSlicePixelSource::GetWorkingPlaneSize() const {
  return GetColumns() * GetRows() * std::max(m_slice->GetFormat().bytesPerSample, 0);
}

// The local copy wins over the source layer, as it holds the pixels after reordering, turning and
// filtering. A plane over the copy takes no lock and points into the vector, so the copy must not
// be resized or swapped while the plane is open. Null means there are no usable pixels.
CLayerPtr CSlicePixelSource::OpenWorkingPlane() {
  const std::size_t need = static_cast<std::size_t>(std::max(GetWorkingPlaneSize(), 0));
  auto& local = m_slice->m_localCopy;
  if (!local.empty()) {
    // A copy that is too short fails here and does not fall back to the layer, whose pixels may be
    // in another order or orientation.
    if (local.size() < need) return nullptr;
    return CLayerPtr(new CLayerDataModel(local.data(), local.size()));
  }
  CLayer* layer = m_slice->PickSourceLayer();
  if (!layer || need == 0) return nullptr;
  std::uint8_t* data = layer->LockData();
  if (!data) return nullptr;
  // A layer shorter than the frame is never read.
  if (layer->GetSize() < need) {
    // No plane object exists yet to release the lock, so it is released by hand.
    layer->UnlockData();
    return nullptr;
  }
  return CLayerPtr(new CLockedLayerData(layer, data, layer->GetSize()));
}

// ---- the pixel function ----

void CSlice::FillPixelInfo() {
  SSlicePixelInfo& info = *m_pixelInfo;
  // Start from defaults so that nothing from the previous format survives in a field the calls
  // below leave alone.
  info = SSlicePixelInfo();
  info.rows = m_pixelSource->GetRows();
  info.columns = m_pixelSource->GetColumns();
  if (IsColor()) {
    info.SetColorFormat();
  } else {
    info.SetWorkingFormat(m_format.bytesPerSample, m_format.bitsStored, IsUnsigned());
  }
  // The stored side describes the main layer as decoded, before any table.
  const SSliceFormat::SInitial& initial = m_format.initial;
  // An initial sample size of 1 or 2 bytes is taken as it is. Otherwise a grey slice describes its
  // stored side by the current format, and a colour slice gets no stored format call.
  if (initial.bytesPerSample > 0 && initial.bytesPerSample <= 2) {
    info.SetStoredFormat(initial.bytesPerSample, initial.bitsStored, initial.isUnsigned != 0);
  } else if (!IsColor()) {
    info.SetStoredFormat(m_format.bytesPerSample, m_format.bitsStored, IsUnsigned());
  }
  info.bufferSize = info.rows * info.columns * std::max(info.bytesPerSample, 0);
}

// The pixel info is filled first, because both the zoom and the new function are set up from it.
// Without a supported format and a non-empty frame the function stays null, and the rest of the
// slice treats that as nothing to draw.
void CSlice::RebuildPixelFunction() {
  CLock hold(&GetSliceLock(), INFINITE);
  FillPixelInfo();
  m_zoom.Init(m_pixelInfo->columns, m_pixelInfo->rows);
  std::unique_ptr<SliceFunc> function;
  if (!m_unsupportedFormat && m_pixelInfo->rows > 0 && m_pixelInfo->columns > 0 &&
      m_format.bytesPerSample > 0) {
    function.reset(CreateSliceFunc(m_pixelSource.get(), m_pixelInfo.get(), &m_zoom, nullptr));
  }
  if (function) {
    function->SetSourceInfo(m_pixelSource->GetWorkingPlaneSize(), GetWidth());
  }
  m_pixelFunction = std::move(function);
  // Records the format the function was built for; GetPixelFunction compares against it. It is
  // stored even when no function could be made.
  m_functionKey = PixelFunctionKey();
  m_pixelFunctionStale = true;
  // The table belonged to the old function. Empty, it also makes BitmapNeedsRender answer true.
  m_displayLut.clear();
}

// These values decide whether the function still fits. Turning a 512 by 256 image swaps rows and
// columns and so changes the key; turning a square one leaves it equal.
CSlice::FunctionKey CSlice::PixelFunctionKey() const {
  return {m_pixelSource->GetRows(), m_pixelSource->GetColumns(), m_format.bytesPerSample,
          m_format.bitsStored,      m_format.isUnsigned,         m_format.isColor};
}

// The slice owns the result, and a later rebuild destroys it, so don't keep the pointer across a
// change of format. While no function can be made, each call tries again.
SliceFunc* CSlice::GetPixelFunction() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (PixelFunctionKey() != m_functionKey || !m_pixelFunction) RebuildPixelFunction();
  return m_pixelFunction.get();
}

SliceFunc* CSlice::PixelFunctionOverPixels() {
  PreparePixels();  // the converted layers first: the tables may change the format
  SliceFunc* function = GetPixelFunction();
  // The plane is opened only to prove that the pixels can be reached; the function itself is what
  // callers get.
  return function && m_pixelSource->OpenWorkingPlane() ? function : nullptr;
}

// ---- pins ----

bool CSlice::NeedsPixelPin() const {
  return m_lutExpected &&
         (!m_fourthLutFlag || (!m_luts[MODALITY_LUTS].items.empty() && m_pixelGeneration == 0));
}

// The slice lock stays held after the return, until the matching unlock on the same thread.
// Callers such as BuildDisplayLut already hold it, so it has to be a lock that one thread can
// enter repeatedly.
void CSlice::LockPixelData() {
  GetSliceLock().TryLock(INFINITE);
  ++m_pinCount;
}

// The count goes down before the lock is released, so it is only changed under the lock.
void CSlice::UnlockPixelData() {
  --m_pinCount;
  GetSliceLock().Unlock();
}

// Ends a pin under which the pixels were edited. Everything derived from the old pixels is dropped
// and both bitmaps are marked while the lock is still held; unlocking comes last so no other
// thread sees the state in between.
void CSlice::UnlockPixelDataModified() {
  ReleaseRenderedDataAndZoom();
  ConfigureLutChain();
  MarkPixelsChanged();
  UnlockPixelData();
}

void CSlice::ReleaseRenderedData() {
  CLock hold(&GetSliceLock(), INFINITE);
  DropBitmapPixels(m_mainBitmap);
  DropBitmapPixels(m_secondaryBitmap);
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(m_localCopy);
  // With no copy left there is nothing turned; a leftover true would make the next copy look
  // turned already.
  m_localCopyToggled = false;
}

void CSlice::ReleaseRenderedDataAndZoom() {
  CLock hold(&GetSliceLock(), INFINITE);
  ReleaseRenderedData();
  if (m_pixelFunction) m_pixelFunction->FreeZoomBuffer();
}

// ---- the local copy ----

bool CSlice::RefreshLocalCopy() {
  // Brings the local copy up to date in a fixed order: copy from the source and interleave planes,
  // turn, then filter. False means that the source is not loaded or is shorter than a frame, and
  // the copy is then left as it was.
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* source = PickSourceLayer();
  if (!source || !source->IsLoaded()) return false;
  const std::size_t frame = FrameBytes(m_format);
  // Read once up front, because it decides two things: stale filters force a fresh copy, and the
  // new ones then run on that copy and not on already filtered pixels.
  const bool stale = FiltersStale();
  {
    ILayer::CView view(source);
    const std::uint8_t* data = view.GetData();
    const std::size_t size = source->GetSize();
    if (!data || size == 0 || size < frame) return false;
    if (m_localCopy.size() != size || stale || m_forceRefresh) {
      m_localCopy.assign(data, data + size);
      if (m_format.planar && IsColor()) {
        // Planes (all reds, all greens, all blues) into pixels of three samples.
        const std::size_t third = size / 3;
        // With 12 bytes, third is 4, and pixel 1 takes data[1], data[5] and data[9] into bytes 3,
        // 4 and 5. If the size is no multiple of three, the last bytes stay as copied.
        for (std::size_t i = 0; i < third; ++i) {
          for (std::size_t k = 0; k < 3; ++k) m_localCopy[i * 3 + k] = data[k * third + i];
        }
      }
      // The fresh copy is in the source's orientation; the check below turns it if needed.
      m_localCopyToggled = false;
    }
  }
  m_forceRefresh = false;
  const bool turned = IsTurned();
  // Compares the wanted turn with the state of the copy. The same transposition serves both
  // directions, since doing it twice restores the original.
  if (turned != (m_localCopyToggled && !m_localCopy.empty())) {
    // The format follows the turn, the copy does not yet: its shape is the format's
    // transposed, and transposing it gives the format's.
    const int rows = m_format.columns;
    const int columns = m_format.rows;
    const std::size_t bps = static_cast<std::size_t>(std::max(m_format.bytesPerSample, 1));
    std::vector<std::uint8_t> turnedCopy(m_localCopy.size());
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        // With a format of 3 rows and 2 columns, the copy still has rows 2 and columns 3. Its
        // pixel at r 1, c 0 moves from index 1 * 3 + 0 = 3 to index 0 * 2 + 1 = 1. The size check
        // against the frame above keeps both indexes inside the buffers.
        std::memcpy(&turnedCopy[(static_cast<std::size_t>(c) * rows + r) * bps],
                    &m_localCopy[(static_cast<std::size_t>(r) * columns + c) * bps], bps);
      }
    }
    m_localCopy.swap(turnedCopy);
    m_localCopyToggled = !m_localCopyToggled;
  }
  if (stale) {
    // Filters run after the turn, so they see pixels whose shape matches m_format.
    ApplyFilters();
    m_appliedFilters = GetRequestedFilterIds();
  }
  return true;
}

bool CSlice::RefreshProcessedPixels() {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* source = PickSourceLayer();
  if (!source || source->GetSize() == 0) return false;
  // In these cases the displayed pixels differ from the layer's bytes, so a copy is needed.
  // Otherwise the copy is dropped, and OpenWorkingPlane reads the layer directly.
  if (m_format.planar || m_format.photometric == PHOTOMETRIC_COLOR_REFORMAT ||
      !m_requestedFilters.empty() || IsTurned()) {
    return RefreshLocalCopy();
  }
  std::vector<std::uint8_t>().swap(m_localCopy);
  m_appliedFilters.clear();
  m_localCopyToggled = false;
  return true;
}

// ---- bitmaps ----

void CSlice::MarkPixelsChanged() {
  // Each bitmap has its own flag, because a render clears only the flag of the bitmap it drew.
  m_mainBitmap.pixelsChanged = true;
  m_secondaryBitmap.pixelsChanged = true;
}

void CSlice::InvalidateBitmap() {
  CLock hold(&GetSliceLock(), INFINITE);
  DropBitmapPixels(m_mainBitmap);
}

void CSlice::InvalidateSecondaryBitmap() {
  CLock hold(&GetSliceLock(), INFINITE);
  DropBitmapPixels(m_secondaryBitmap);
  // Makes NeedsSecondaryBitmap answer true until the bitmap is set up again.
  m_secondaryBitmap.inUse = false;
}

bool CSlice::SetUpBitmap() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Works on a copy, so m_bitmapHeader keeps its values. The width is the one field taken over
  // from it here.
  plat::ui::win::BITMAPINFOHEADER header = m_bitmapHeader;
  header.biSize = sizeof header;
  header.biPlanes = 1;
  header.biCompression = 0;
  header.biBitCount = IsColor() ? 24 : 8;
  // A positive height makes a bottom-up bitmap, the order in which the planes run.
  header.biHeight = m_pixelSource->GetRows();
  header.biSizeImage = 0;
  header.biClrUsed = header.biClrImportant = 0;
  m_mainBitmap.SetColorTableObject(ShownColorTable(m_colorTable));
  if (!m_mainBitmap.Create(header)) return false;
  m_mainBitmap.width = m_mainBitmap.fullWidth = GetWidth();
  m_mainBitmap.height = m_mainBitmap.fullHeight = m_pixelSource->GetRows();
  m_mainBitmap.subRect = {0, 0, 0, 0};
  return true;
}

bool CSlice::SetUpSecondaryBitmap(const plat::ui::Rect& rect, int fullWidth, int fullHeight) {
  CLock hold(&GetSliceLock(), INFINITE);
  // Both values are divisors below.
  if (fullWidth <= 0 || fullHeight <= 0) return false;
  plat::ui::win::BITMAPINFOHEADER header = m_bitmapHeader;
  header.biSize = sizeof header;
  header.biPlanes = 1;
  header.biCompression = 0;
  header.biBitCount = IsColor() ? 24 : 8;
  header.biWidth = rect.right - rect.left;
  header.biHeight = rect.bottom - rect.top;
  header.biSizeImage = 0;
  header.biClrUsed = header.biClrImportant = 0;
  m_secondaryBitmap.SetColorTableObject(ShownColorTable(m_colorTable));
  if (!m_secondaryBitmap.Create(header)) return false;
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  m_secondaryBitmap.width = header.biWidth;
  m_secondaryBitmap.height = header.biHeight;
  m_secondaryBitmap.fullWidth = fullWidth;
  m_secondaryBitmap.fullHeight = fullHeight;
  // The rectangle is given in the zoomed image and stored in source pixels. With a source 512 wide
  // shown at 1024, left 200 and right 600 become 100 and 300. Integer division drops fractions.
  m_secondaryBitmap.subRect = {rect.left * w / fullWidth, rect.top * h / fullHeight,
                               rect.right * w / fullWidth, rect.bottom * h / fullHeight};
  m_secondaryBitmap.inUse = true;
  return true;
}

bool CSlice::NeedsSecondaryBitmap(int fullWidth, int fullHeight, int left, int top, int right,
                                  int bottom) {
  CLock hold(&GetSliceLock(), INFINITE);
  const SliceBitmap& b = m_secondaryBitmap;
  // Zero sizes are caught here, before they are used as divisors.
  if (!b.inUse || fullWidth == 0 || fullHeight == 0) return true;
  if (fullWidth != b.fullWidth || fullHeight != b.fullHeight) return true;
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  const plat::ui::Rect r{left * w / fullWidth, top * h / fullHeight, right * w / fullWidth,
                         bottom * h / fullHeight};
  // The existing bitmap serves while the wanted part lies inside it. If it covers 100 to 300, a
  // request for 120 to 280 needs nothing new, but one reaching 310 does.
  return !(r.left >= b.subRect.left && r.top >= b.subRect.top && r.right <= b.subRect.right &&
           r.bottom <= b.subRect.bottom);
}

// One reason is enough to render again. The width comparison also catches a turn of a non-square
// image.
bool CSlice::BitmapNeedsRender(const SliceBitmap& bitmap) const {
  return m_bitmapsDirty || bitmap.dirty || !(m_requestedPalette == m_renderedPalette) ||
         !m_windowLevelQueue.empty() || m_displayLut.empty() || bitmap.pixelsChanged ||
         m_pixelsChanged || FiltersStale() || !bitmap.IsRendered() ||
         bitmap.Header().biWidth != GetWidth();
}

// Returns the slice's own bitmap, rendered first if anything changed. Null means that attributes
// are incomplete, the pixels have neither arrived nor failed, or the bitmap could not be set up. A
// failed load still gives a bitmap, carrying the error text.
SliceBitmap* CSlice::GetDisplayBitmap() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_attributesIncomplete) return nullptr;
  struct SBusy {
    // Marks the bitmap as in use for the whole call and puts the earlier value back on each way
    // out.
    explicit SBusy(SliceBitmap& b) : bitmap(b), was(b.inUse) { bitmap.inUse = true; }
    ~SBusy() { bitmap.inUse = was; }
    SliceBitmap& bitmap;
    bool was;
  } busy(m_mainBitmap);
  if (!BitmapNeedsRender(m_mainBitmap)) return &m_mainBitmap;
  if (m_pendingInversionSet) {
    SetInverted(m_pendingInversion);
    m_pendingInversionSet = false;
  }
  CPixelPin pin(*this);
  PreparePixels();
  // A new requested palette picks its VOI table or window preset before the bitmap is set up
  // (a changed selection releases the rendered data).
  if (!m_voiResolved) ResolveVoiSelection(m_requestedPalette);
  // Loaded or failed: the pixels are connected, or the load reported its error.
  if (!m_dataReady) ConnectToCache(false);
  if (ErrorLoadingSlice()) {
    if (!m_mainBitmap.HasMemory() && !SetUpBitmap()) return nullptr;
    DrawError(m_mainBitmap);
    return &m_mainBitmap;
  }
  // Neither loaded nor failed: nothing is drawn and the flags stay set, so a later call tries
  // again.
  if (!m_dataReady) return nullptr;
  // The section is set up again only when its size or depth changed: every pixel is drawn.
  const auto& header = m_mainBitmap.Header();
  const bool configured = m_mainBitmap.HasMemory() && header.biWidth == GetWidth() &&
                          header.biHeight == m_pixelSource->GetRows() &&
                          header.biBitCount == (IsColor() ? 24 : 8);
  if (!configured && !SetUpBitmap()) return nullptr;
  if (m_format.planar || m_format.photometric == PHOTOMETRIC_COLOR_REFORMAT || FiltersStale() ||
      IsTurned() != m_localCopyToggled) {
    RefreshProcessedPixels();
    if (m_pixelFunction) {
      // The refresh may have switched the plane between layer and copy or changed its shape, so
      // the function is told the current size and width.
      m_pixelFunction->SetSourceInfo(m_pixelSource->GetWorkingPlaneSize(), GetWidth());
    }
  }
  RenderInto(m_mainBitmap);
  return &m_mainBitmap;
}

void CSlice::RenderInto(SliceBitmap& bitmap) {
  CLock hold(&GetSliceLock(), INFINITE);
  PreparePixels();
  // The table is built before the function is fetched for drawing, and both are skipped while the
  // slice is not ready; the bitmap then gets the error text.
  const bool ready = IsReadyToDisplay();
  if (ready) EnsureDisplayLut();
  SliceFunc* function = ready ? GetPixelFunction() : nullptr;
  if (!function) {
    DrawError(bitmap);
  } else {
    // One mapping of the source for the whole render (planes opened inside reuse it).
    CLayer* source = m_localCopy.empty() ? PickSourceLayer() : nullptr;
    // Declared before the pin and the bitmap lock, so the layer is unlocked after both are gone.
    // With a local copy in use the layer is null and nothing is locked.
    struct SHeld {
      explicit SHeld(CLayer* l) : layer(l) {
        if (layer) layer->LockData();
      }
      ~SHeld() {
        if (layer) layer->UnlockData();
      }
      CLayer* layer;
    } held(source);
    {
      // The DIB section made by the pin shows the current table.
      std::lock_guard<std::mutex> lock(bitmap.Lock());
      bitmap.SetColorTableObject(ShownColorTable(m_colorTable));
    }
    // The block above has to end first: the bitmap's lock is a plain std::mutex, which one thread
    // must not take twice.
    SRenderPin pin(bitmap);
    std::lock_guard<std::mutex> lock(bitmap.Lock());
    bitmap.colorTable = m_colorTable;
    // If the memory was released, the bitmap is not marked valid and the render is not counted.
    if (pin.IsPinned() && bitmap.GetStartRow(false)) {
      function->RenderToBitmap(false, bitmap, m_displayLut, IsColor() ? nullptr : UsableVoiLut());
      bitmap.valid = true;
      bitmap.label.clear();
      ++m_renderCount;
    }
  }
  m_renderedPalette = m_requestedPalette;
  bitmap.pixelsChanged = false;
  m_pixelsChanged = false;
  // Until the data is ready the dirty flags remain, so BitmapNeedsRender keeps asking for another
  // render.
  if (m_dataReady) {
    bitmap.dirty = false;
    m_bitmapsDirty = false;
  }
}

bool CSlice::RenderRegionInto(SliceBitmap& bitmap) {
  // Draws only the part named by the bitmap's subRect, so SetUpSecondaryBitmap must have run
  // first. Unlike RenderInto it writes no error text; false tells the caller that nothing was
  // drawn.
  CLock hold(&GetSliceLock(), INFINITE);
  PreparePixels();
  if (!IsReadyToDisplay()) return false;
  EnsureDisplayLut();
  SliceFunc* function = GetPixelFunction();
  if (!function) return false;
  CLayer* source = m_localCopy.empty() ? PickSourceLayer() : nullptr;
  struct SHeld {
    explicit SHeld(CLayer* l) : layer(l) {
      if (layer) layer->LockData();
    }
    ~SHeld() {
      if (layer) layer->UnlockData();
    }
    CLayer* layer;
  } held(source);
  // Needed to turn top-based rows into memory rows. With 512 rows, an area from 100 to 200 is
  // zoomed from 312 to 412.
  const int rows = m_pixelSource->GetRows();
  const plat::ui::Rect area = bitmap.subRect;  // image rows from the top
  const int w = bitmap.Header().biWidth, h = bitmap.Header().biHeight;
  if (area.right <= area.left || area.bottom <= area.top || w <= 0 || h <= 0) return false;
  // The planes run bottom-up: the zoom takes the part in memory order.
  function->Zoom(0, 0, w, h, area.left, rows - area.bottom, area.right, rows - area.top);
  bool drawn = false;
  {
    {
      // The DIB section made by the pin shows the current table.
      std::lock_guard<std::mutex> lock(bitmap.Lock());
      bitmap.SetColorTableObject(ShownColorTable(m_colorTable));
    }
    SRenderPin pin(bitmap);
    std::lock_guard<std::mutex> lock(bitmap.Lock());
    bitmap.colorTable = m_colorTable;
    if (pin.IsPinned() && bitmap.GetStartRow(false)) {
      function->RenderToBitmap(true, bitmap, m_displayLut, IsColor() ? nullptr : UsableVoiLut());
      bitmap.valid = true;
      bitmap.label.clear();
      ++m_renderCount;
      drawn = true;
    }
  }
  // Comes after the render, which draws from the zoomed pixels.
  function->ReleaseZoomBufferIfIdle();
  // Kept apart from m_renderedPalette: a region render must not make the main bitmap look up to
  // date. For the same reason m_pixelsChanged and m_bitmapsDirty are left alone.
  m_regionPalette = m_requestedPalette;
  bitmap.pixelsChanged = false;
  if (m_dataReady) bitmap.dirty = false;
  return drawn;
}

// Paints nothing; it marks the bitmap invalid and stores a label and the loaded share. The first
// layer's message is preferred to the general load error.
void CSlice::DrawError(SliceBitmap& bitmap) {
  std::wstring text;
  double loaded = 0;
  if (m_fileRecord) {
    if (CLayer* first = m_fileRecord->GetDataLayer(0)) {
      text = first->GetErrorMessage();
      const std::size_t frame = FrameBytes(m_format);
      // 131072 bytes loaded of a 524288 byte frame give 0.25; an empty frame leaves 0.
      if (frame > 0) loaded = static_cast<double>(first->GetLoaded()) / static_cast<double>(frame);
    }
  }
  if (text.empty()) text = GetLoadErrorText();
  // This function takes the bitmap's lock itself, so callers must not hold it.
  std::lock_guard<std::mutex> lock(bitmap.Lock());
  bitmap.valid = false;
  bitmap.label = text + L"\n\n" + m_imageFile;
  bitmap.loadedFraction = loaded;
}

// ---- display table and automatic window ----

void CSlice::EnsureDisplayLut() {
  if (IsColor()) {
    // Colour samples get the plain 0 to 255 window with neutral tuning.
    BuildDisplayLut(0, 255, false, 1, 0);
    return;
  }
  ApplyPaletteSteps(false);
}

void CSlice::BuildDisplayLut(double low, double high, bool tuneValid, double expand,
                             double shift) {
  // Builds the table in one of three ways: through the VOI table if one is usable, as a sigmoid,
  // or as a linear window. The last two use the tuned window, the first uses the window as passed
  // in.
  CLock hold(&GetSliceLock(), INFINITE);
  CPixelPin pin(*this);
  double l = low, h = high;
  TunedWindow(low, high, tuneValid, expand, shift, l, h);
  // Cleared before the function is checked, so a failure leaves an empty table and not an outdated
  // one.
  m_displayLut.clear();
  SliceFunc* function = GetPixelFunction();
  if (!function) return;
  // ShownColorTable gives the bitmap no table for the grey kinds, so inversion has to go into this
  // table.
  const bool invert = !IsColor() && m_greyTable == GREY_WHITE_TO_BLACK;
  if (CBasicLUT* voi = IsColor() ? nullptr : UsableVoiLut()) {
    // The window stretches the table over its inputs; the table's output range, 0 to
    // 2^bits - 1, is shown from black to white.
    l = low;
    h = high;
    // The range is set before EnsureBuilt, so the table is built for this window. An empty or
    // reversed window keeps the earlier range.
    if (h > l) voi->SetRange(static_cast<int>(l), static_cast<int>(h));
    voi->EnsureBuilt();
    // A table with 12 bits per entry is shown over 0 to 4095.
    function->RebuildPaletteTable(0, (1 << voi->GetBitsPerEntry()) - 1, m_displayLut, voi, false,
                                  invert);
    m_currentPalette.SetWindow(l, h);
    m_displayLow = l;
    m_displayHigh = h;
    KeepVoiLutGraph();
    return;
  }
  const int lo = static_cast<int>(l), hi = static_cast<int>(h);
  // The sigmoid is tried only for function 2; when it reports failure, the linear table is built
  // instead.
  if (GetVoiLutFunction() != 2 ||
      !function->RebuildPaletteTableForSigmoid(lo, hi, m_displayLut, invert)) {
    function->RebuildPaletteTable(lo, hi, m_displayLut, nullptr, false, invert);
  }
  m_displayLow = l;
  m_displayHigh = h;
  KeepVoiLutGraph();
}

void CSlice::KeepVoiLutGraph() {
  const char* graph = std::getenv("ZOR_VOI_LUT_GRAPH");
  // Only the first table is kept, as a graph that is already filled is not replaced.
  if (graph && std::atoi(graph) > 0 && m_voiLutGraph.empty()) m_voiLutGraph = m_displayLut;
}

void CSlice::ComputePixelRange() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (IsColor() || IsTransportKind1()) {
    m_pixelMinimum = 0;
    m_pixelMaximum = 255;
    return;
  }
  CPixelPin pin(*this);
  SliceFunc* function = PixelFunctionOverPixels();
  // Without pixels the earlier minimum and maximum stay in place.
  if (!function) return;
  int minimum = 0, maximum = 0;
  function->GetFrameMinMax(minimum, maximum);
  // For this modality a range of -12 to 3000 becomes 0 to 3000.
  if (m_modality == MODALITY_PT && minimum < 0) minimum = 0;
  m_pixelMinimum = minimum;
  m_pixelMaximum = maximum;
}

bool CSlice::PaletteRegionRect(const SPalette& p, plat::ui::Rect& out) const {
  // The region is held as fractions of the image. On a width of 512, 0.25 to 0.5 gives 128 to 256.
  // The output is written only on success.
  if (!p.HasValidRoi()) return false;
  const int w = GetWidth(), h = m_pixelSource->GetRows();
  plat::ui::Rect r{static_cast<int>(w * p.roiLeft), static_cast<int>(h * p.roiTop),
                   static_cast<int>(w * p.roiRight), static_cast<int>(h * p.roiBottom)};
  if (!IsDisplayedFlippedVertically()) {
    const int top = r.top;
    r.top = h - r.bottom;
    r.bottom = h - top;
  }
  // Mirrors the region: on a width of 512, 128 to 256 becomes 256 to 384. The old left edge is
  // saved first because it is overwritten before it is needed.
  if (IsDisplayedFlippedHorizontally()) {
    const int left = r.left;
    r.left = w - r.right;
    r.right = w - left;
  }
  // Puts the edges in order when a region was given from right to left or from bottom to top.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  out = r;
  return true;
}

void CSlice::ComputePaletteAutoWindow(SPalette& palette) {
  CLock hold(&GetSliceLock(), INFINITE);
  plat::ui::Rect rect;
  const bool hasRect = PaletteRegionRect(palette, rect);
  SPaletteTrim trim;
  for (double& v : trim.values) v = 0.05;
  AutoWindow(palette, trim, hasRect ? &rect : nullptr);
  // With slope 2 and intercept -1024, a window of 100 to 600 becomes -824 to 176.
  if (KeepsStoredUnits() && !IsColor()) {
    // The histogram's window is in stored values.
    palette.SetWindow(m_rescaleSlope * palette.GetLow() + m_rescaleIntercept,
                      m_rescaleSlope * palette.GetHigh() + m_rescaleIntercept);
  }
}

void CSlice::AutoWindow(SPalette& palette, const SPaletteTrim& trim, const plat::ui::Rect* rect) {
  CLock hold(&GetSliceLock(), INFINITE);
  // Reset first, so the early returns below leave the palette in its automatic state and not with
  // an old window.
  palette.ResetToAuto();
  CPixelPin pin(*this);
  SliceFunc* function = PixelFunctionOverPixels();
  if (!function) return;
  if (IsColor()) {
    std::vector<std::int32_t> r(256), g(256), b(256);
    function->BuildColorHistograms(r.data(), g.data(), b.data(), rect);
    WindowFromColorHistograms(palette, trim, r, g, b);
    return;
  }
  const SSlicePixelInfo& info = *m_pixelInfo;
  if (info.valueCount <= 0) return;
  std::vector<std::int32_t> histogram(static_cast<std::size_t>(info.valueCount));
  function->BuildHistogram(histogram.data(), rect);
  WindowFromHistogram(palette, trim, histogram, info.minValue, info.maxValue, info.valueCount);
  // The histogram's window is replaced by the full pixel range, and the tuning is made neutral so
  // that it doesn't widen or shift that range.
  if (IsSuvApplicable()) {
    ComputePixelRange();
    palette.SetWindow(m_pixelMinimum, m_pixelMaximum);
    palette.tuneExpand = 1;
    palette.tuneShift = 0;
  }
}

void CSlice::ComputeHistogramRangeWindow(SPalette& palette, const plat::ui::Rect* rect) {
  CLock hold(&GetSliceLock(), INFINITE);
  palette.ResetToAuto();
  CPixelPin pin(*this);
  SliceFunc* function = PixelFunctionOverPixels();
  if (!function) return;
  const SSlicePixelInfo& info = *m_pixelInfo;
  // Colour slices keep just the reset made above; unlike AutoWindow, there is no colour histogram
  // here.
  if (IsColor() || info.valueCount <= 0) return;
  std::vector<std::int32_t> histogram(static_cast<std::size_t>(info.valueCount));
  function->BuildHistogram(histogram.data(), rect);
  WindowFromHistogramRange(palette, histogram.data(), info.minValue, info.valueCount);
}

// ---- statistics ----

bool CSlice::GetRectStatistics(const plat::ui::Rect& rect, SRegionStatistics& out, int* minimum,
                               int* maximum) {
  CLock hold(&GetSliceLock(), INFINITE);
  // Connects the pixels on demand. On each false return the output is left untouched.
  if (!m_dataReady && !ConnectToCache(false)) return false;
  CPixelPin pin(*this);
  SliceFunc* function = PixelFunctionOverPixels();
  if (!function) return false;
  out = function->GetRectStatistics(rect, nullptr, minimum, maximum, nullptr, nullptr);
  return true;
}
