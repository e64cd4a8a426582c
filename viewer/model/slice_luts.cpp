// The slice's lookup-table chain: the four table lists, the modality and palette colour
// tables that convert the main layer into the file record's converted and colour layers,
// the "Standard Rescale" table, the input description of each table, and the VOI selection
// between VOI tables and window presets.
#include <algorithm>
#include <atomic>

#include "viewer/cache/file_info.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/application_face.h"
#include "viewer/model/slice.h"

namespace {

// Holds a layer's data mapped for a scope.
class CLayerBytes {
 public:
  // A null layer gives null data, so callers test Data() before they use the bytes. The unlock
  // waits for the end of the scope, whichever return path leaves it.
  explicit CLayerBytes(CLayer* layer)
      : m_layer(layer), m_data(layer ? layer->LockData() : nullptr) {}
  ~CLayerBytes() {
    if (m_layer) m_layer->UnlockData();
  }
  // Copying is deleted because two holders of one layer would each unlock it, giving two unlocks
  // for a single lock.
  CLayerBytes(const CLayerBytes&) = delete;
  CLayerBytes& operator=(const CLayerBytes&) = delete;
  std::uint8_t* Data() const { return m_data; }

 private:
  CLayer* m_layer;
  std::uint8_t* m_data;
};

// A layer the slice filled: complete and processed.
void MarkFilled(CLayer* layer) {
  const std::uint32_t size = layer->GetSize();
  layer->loaded = size;
  layer->processed = size;
  layer->decoded = size;
  layer->waitingToLoad = false;
  layer->isLoaded = true;
  layer->processedOk = true;
}

// Atomic because it is shared by all slices: SetLutLoaderFactory writes it without holding any
// slice lock, while RequestLuts reads it under the lock of one slice.
std::atomic<LutLoaderFactory> g_lutLoaderFactory{nullptr};

}  // namespace

void SetLutLoaderFactory(LutLoaderFactory factory) {
  g_lutLoaderFactory = factory;
}

// Creates the loader on first use and keeps it for later calls. With start false the request is
// prepared and the tables are marked as expected, but loading does not begin.
void CSlice::RequestLuts(bool start) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (IsTransportKind1()) return;
  if (!m_lutLoader) {
    if (LutLoaderFactory factory = g_lutLoaderFactory.load()) m_lutLoader = factory(*this);
  }
  // Tables are expected only from a loader: without one nothing would deliver them.
  if (!m_lutLoader) return;
  m_lutLoader->PrepareRequest();
  // Set before Start, so the slice already expects tables when the loader begins to deliver. The
  // conversions do nothing until this flag is set, and ResolveVoiSelection uses it to tell tables
  // still on their way from tables that do not exist.
  m_lutExpected = true;
  if (start) m_lutLoader->Start();
}

// ---- the lists ----

void CSlice::AddLut(LutList list, CBasicLUT* lut) {
  const CLutRef held(lut);  // a refused table nobody holds goes with it
  CLock hold(&GetSliceLock(), INFINITE);
  if (!lut) return;
  // While palette colour is disabled its list behaves as if it were empty: additions are dropped,
  // the count is 0, the index is -1 and lookups return an empty reference.
  if (list == PALETTE_COLOR_LUTS && !IsPaletteColorEnabled()) return;
  Luts(list).items.push_back(held);
}

int CSlice::GetLutCount(LutList list) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (list == PALETTE_COLOR_LUTS && !IsPaletteColorEnabled()) return 0;
  return static_cast<int>(Luts(list).items.size());
}

CLutRef CSlice::GetLut(LutList list, int index) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (list == PALETTE_COLOR_LUTS && !IsPaletteColorEnabled()) return CLutRef();
  const SLutList& l = Luts(list);
  if (index < 0 || index >= static_cast<int>(l.items.size())) return CLutRef();
  return l.items[static_cast<std::size_t>(index)];
}

CLutRef CSlice::GetCurrentLut(LutList list) const {
  return GetLut(list, GetLutIndex(list));
}

int CSlice::GetLutIndex(LutList list) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (list == PALETTE_COLOR_LUTS && !IsPaletteColorEnabled()) return -1;
  return Luts(list).current;
}

void CSlice::ClearLuts(LutList list) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (list == PALETTE_COLOR_LUTS && !IsPaletteColorEnabled()) return;
  SLutList& l = Luts(list);
  l.items.clear();
  l.current = -1;
  // The remembered VOI index pointed into the list just emptied, so it must not survive to select
  // an unrelated table added later.
  if (list == VOI_LUTS) m_previousVoiLutIndex = -1;
}

// Only records the choice and raises the changed flag; the pixels are converted by the next
// PreparePixels. Choosing the current table again leaves the flag alone, so no repeated conversion
// is triggered.
void CSlice::SelectModalityLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  SLutList& l = Luts(MODALITY_LUTS);
  if (index < 0 || index >= static_cast<int>(l.items.size()) || index == l.current) return;
  l.current = index;
  m_modalityLutChanged = true;
}

void CSlice::SelectPaletteColorLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!IsPaletteColorEnabled()) return;
  SLutList& l = Luts(PALETTE_COLOR_LUTS);
  if (index < 0 || index >= static_cast<int>(l.items.size()) || index == l.current) return;
  l.current = index;
  m_paletteLutChanged = true;
}

void CSlice::SelectFourthLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  SLutList& l = Luts(FOURTH_LUTS);
  if (index < 0 || index >= static_cast<int>(l.items.size()) || index == l.current) return;
  l.current = index;
}

// ---- the source layer ----

CLayer* CSlice::MainPixelLayer() {
  if (m_mainLayer) return m_mainLayer;
  if (!m_fileRecord) return nullptr;
  if (CLayer* header = m_fileRecord->GetHeaderLayer()) return header;
  return m_fileRecord->GetDataLayer(0);
}

// Chooses the most processed layer there is: colour, then converted, then the main layer, then
// data layer 0, then the header layer. It converts nothing itself; GetSourceLayer runs
// PreparePixels first so that a pending table selection is reflected in the choice.
CLayer* CSlice::PickSourceLayer() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_fileRecord) return nullptr;
  const bool converted = m_fileRecord->HasConvertedLayer();
  if (CLayer* colour = m_fileRecord->GetColorLayer()) {
    if (converted) {
      DebugTrace(
          L"CSlice::GetSourceLayer() - Image has both Palette Color LUT and Modality "
          L"LUT. Using Palette Color LUT\n");
    }
    return colour;
  }
  if (converted) return m_fileRecord->GetConvertedLayer();
  if (m_mainLayer) return m_mainLayer;
  if (CLayer* first = m_fileRecord->GetDataLayer(0)) return first;
  return m_fileRecord->GetHeaderLayer();
}

CLayer* CSlice::GetSourceLayer() {
  CLock hold(&GetSliceLock(), INFINITE);
  PreparePixels();
  return PickSourceLayer();
}

void CSlice::PreparePixels() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_lutExpected || !m_fileRecord) return;
  // The answer is kept in a local so that the unlock matches the lock even if the conversions
  // change what NeedsPixelPin would report.
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  ApplyModalityLut(Luts(MODALITY_LUTS).current);
  ApplyPaletteColorLut(Luts(PALETTE_COLOR_LUTS).current);
  if (pin) UnlockPixelData();
}

// ---- conversions ----

int CSlice::ApplyModalityLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  CFileInfo* record = m_fileRecord;
  if (!m_lutExpected || !record) return 0;
  // The layer lock is taken inside the slice lock and with a time limit, unlike the slice lock,
  // which waits without end.
  CLock layers(record->GetConvertedLayerLock(), LockTimeOut);
  if (layers.IsTimeOut()) return 0;
  SLutList& list = Luts(MODALITY_LUTS);
  if (list.items.empty() || !m_modalityLutChanged || index < 0 ||
      index >= static_cast<int>(list.items.size())) {
    return 0;
  }
  const CLutRef lut = list.items[static_cast<std::size_t>(index)];
  const int bits = lut->GetBitsPerEntry();
  const bool isSigned = lut->IsSignedOutput();
  // Tables of more than 16 bits have no pixel function: refused like such pixels.
  if (bits < 1 || bits > 16) return 0;
  CLayer* main = MainPixelLayer();
  const int initialBytes = m_format.initial.bytesPerSample;
  if (!main || main->GetSize() == 0 || initialBytes <= 0) return 0;
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(m_format.rows, 0)) *
                               static_cast<std::uint64_t>(std::max(m_format.columns, 0));
  // The layer must hold at least rows x columns samples. The product is formed in 64 bits, and
  // negative dimensions have been raised to 0, which the pixel count test refuses.
  if (pixels == 0 || main->GetSize() < pixels * static_cast<std::uint64_t>(initialBytes)) return 0;
  // Scales the layer size from input to output sample width. A main layer of 524288 bytes with
  // 2-byte samples needs 262144 bytes for an 8-bit table, and stays at 524288 for a 12-bit one,
  // whose entries take 2 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(main->GetSize()) * ((bits + 7) / 8) /
                              static_cast<std::uint64_t>(initialBytes);
  if (bytes > 0xFFFFFFFFu || !record->ProvideConvertedLayer(static_cast<std::uint32_t>(bytes))) {
    return 0;
  }
  CLayer* converted = record->GetConvertedLayer();
  if (!converted || converted == main) return 0;
  // The first conversion makes the format describe the table's output instead of the stored
  // samples; sizes above keep using m_format.initial. For a signed 12-bit table the count is 4096,
  // the mask 4095, the sign bit 2048, the sign extension -4096 and the range -2048 to 2047.
  if (m_pixelGeneration == 0) {
    SSliceFormat& f = m_format;
    const std::int32_t count = 1 << bits;
    f.bitsStored = f.bitsAllocated = bits;
    f.isUnsigned = isSigned ? 0 : 1;
    f.valueCount = count;
    f.valueMask = count - 1;
    f.signBit = isSigned ? count / 2 : 0;
    f.signExtension = isSigned ? -count : 0;
    f.smallest = isSigned ? -(count / 2) : 0;
    f.largest = isSigned ? count / 2 - 1 : count - 1;
    f.bytesPerSample = bits <= 8 ? 1 : 2;
    f.frameBytes = f.bytesPerSample * f.columns * f.rows;
    RebuildPixelFunction();
  }
  // Fetched after the format block, because RebuildPixelFunction may have replaced the function to
  // suit the new format.
  SliceFunc* function = GetPixelFunction();
  if (!function) return 0;
  {
    CLayerBytes source(main), target(converted);
    if (!source.Data() || !target.Data()) return 0;
    function->ApplyLutToStored(target.Data(), source.Data(), *lut.get());
  }
  MarkFilled(converted);
  m_modalityLutChanged = false;
  // The generation counts conversions of either kind. Everything derived from the old pixels, the
  // display table and the bitmaps, is invalidated with it.
  ++m_pixelGeneration;
  m_displayLut.clear();
  MarkBitmapsDirty();
  MarkPixelsChanged();
  m_pixelsChanged = true;
  return m_pixelGeneration == 1 ? 1 : 2;
}

// Colour counterpart of ApplyModalityLut, with the same return codes and the same retry rule,
// filling the colour layer with three bytes per pixel. It also resets the current palette to the
// window 0 to 255.
int CSlice::ApplyPaletteColorLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  CFileInfo* record = m_fileRecord;
  if (!m_lutExpected || !record || !IsPaletteColorEnabled()) return 0;
  CLock layers(record->GetColorLayerLock(), LockTimeOut);
  if (layers.IsTimeOut()) return 0;
  SLutList& list = Luts(PALETTE_COLOR_LUTS);
  if (list.items.empty() || !m_paletteLutChanged || index < 0 ||
      index >= static_cast<int>(list.items.size())) {
    return 0;
  }
  const CLutRef lut = list.items[static_cast<std::size_t>(index)];
  CLayer* main = MainPixelLayer();
  const int initialBytes = m_format.initial.bytesPerSample;
  if (!main || main->GetSize() == 0 || initialBytes <= 0 || initialBytes > 2) return 0;
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(m_format.rows, 0)) *
                               static_cast<std::uint64_t>(std::max(m_format.columns, 0));
  if (pixels == 0 || main->GetSize() < pixels * static_cast<std::uint64_t>(initialBytes)) return 0;
  // Each input sample becomes three bytes: 524288 bytes of 2-byte samples hold 262144 pixels and
  // need 786432 bytes.
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(main->GetSize()) * 3 / static_cast<std::uint64_t>(initialBytes);
  if (bytes > 0xFFFFFFFFu) return 0;
  CLayer* colour = record->ProvideColorLayer(static_cast<std::uint32_t>(bytes));
  if (!colour) return 0;
  if (m_pixelGeneration == 0) {
    SSliceFormat& f = m_format;
    // Clamped to 1 to 16 so that the shifts below stay in range whatever width the table reports.
    const int bits = std::clamp<int>(lut->GetBitsPerEntry(), 1, 16);
    f.bytesPerSample = 3;
    f.bitsStored = bits;
    f.valueCount = 1 << bits;
    f.valueMask = f.largest = (1 << bits) - 1;
    f.isUnsigned = 1;
    f.smallest = 0;
    f.signBit = f.signExtension = 0;
    f.isColor = 1;
    f.photometric = PHOTOMETRIC_COLOR_REFORMAT;
    f.frameBytes = f.columns * f.rows * 3;
    m_bitmapHeader.biBitCount = 24;
    RebuildPixelFunction();
  }
  SliceFunc* function = GetPixelFunction();
  if (!function) return 0;
  {
    CLayerBytes source(main), target(colour);
    if (!source.Data() || !target.Data()) return 0;
    function->ApplyColorLutToStored(target.Data(), source.Data(), *lut.get());
  }
  MarkFilled(colour);
  m_paletteLutChanged = false;
  SPalette palette = m_currentPalette;
  palette.ResetToAuto();
  palette.SetWindow(0, 255);
  m_currentPalette = palette;
  ++m_pixelGeneration;
  m_displayLut.clear();
  MarkBitmapsDirty();
  MarkPixelsChanged();
  m_pixelsChanged = true;
  return m_pixelGeneration == 1 ? 1 : 2;
}

// Tells each selected table what arrives at its input. The width and sign start from the slice's
// format, and each table's answer becomes the input of the next, so the order modality, VOI,
// fourth must be kept. A list without a valid selection passes the values on unchanged.
void CSlice::ConfigureLutChain() {
  CLock hold(&GetSliceLock(), INFINITE);
  ReleaseRenderedData();
  int bits = m_format.bitsStored;
  bool isSigned = !IsUnsigned();
  auto feed = [&](const SLutList& list, bool rebuild) {
    if (list.current < 0 || list.current >= static_cast<int>(list.items.size())) return;
    CBasicLUT* lut = list.items[static_cast<std::size_t>(list.current)].get();
    bits = lut->SetInputDescription(bits, isSigned, rebuild);
    isSigned = lut->IsSignedOutput();
  };
  feed(Luts(MODALITY_LUTS), false);
  feed(Luts(VOI_LUTS), true);
  feed(Luts(FOURTH_LUTS), true);
}

// Builds a modality table from the rescale entries, but only when the slice has no modality table
// yet, so a supplied one takes precedence. Entry 0 belongs to the smallest stored value,
// m_format.smallest.
void CSlice::CreateStandardRescaleLut() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!Luts(MODALITY_LUTS).items.empty()) return;
  const std::vector<std::int32_t> entries = StandardRescaleEntries();
  if (entries.empty()) return;
  SLutDescriptor descriptor;
  descriptor.entryCount = static_cast<std::int32_t>(entries.size());
  descriptor.firstValue = m_format.smallest;
  descriptor.bitsPerEntry = 16;
  auto* lut = new CBasicLUT(L"Standard Rescale", descriptor, entries, L"", IsRescaledRangeSigned());
  CLutRef held(lut);
  lut->SetInputDescription(m_format.bitsStored, !IsUnsigned(), false);
  Luts(MODALITY_LUTS).items.push_back(held);
  SelectModalityLut(0);
  // The table now carries the rescale, so Rescale must return values unchanged; otherwise slope
  // and intercept would be applied twice.
  m_rawValues = true;
}

CBasicLUT* CSlice::UsableVoiLut() {
  SLutList& l = Luts(VOI_LUTS);
  if (l.current < 0 || l.current >= static_cast<int>(l.items.size())) return nullptr;
  CBasicLUT* lut = l.items[static_cast<std::size_t>(l.current)].get();
  // Zero input bits mean the table has not been described yet. The description has to come before
  // EnsureBuilt, which prepares the index table tested below.
  if (lut->GetInputBits() == 0) lut->SetInputDescription(m_format.bitsStored, !IsUnsigned(), true);
  lut->EnsureBuilt();
  if (!lut->GetIndexTable() || lut->GetBitsPerEntry() < 1 || lut->GetBitsPerEntry() > 16) {
    return nullptr;
  }
  return lut;
}

// ---- the VOI selection ----

void CSlice::SetVoiLutSelection(int lut, int preset) {
  CLock hold(&GetSliceLock(), INFINITE);
  SLutList& l = Luts(VOI_LUTS);
  if (lut == l.current && preset == m_windowPresetIndex) return;
  LockPixelData();
  // The previous pair is saved only when something was selected. Passing through the state (-1,
  // -1) therefore keeps the last real selection available.
  if (l.current != -1 || m_windowPresetIndex != -1) {
    m_previousVoiLutIndex = l.current;
    m_previousWindowPresetIndex = m_windowPresetIndex;
  }
  l.current = lut >= 0 && lut < static_cast<int>(l.items.size()) ? lut : -1;
  m_windowPresetIndex = preset;
  UnlockPixelDataModified();
}

// An index of -1 deselects the table and leaves the palette as it is. A valid index also moves the
// palette to a recommended window over the table's whole input range.
void CSlice::SelectVoiLut(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_voiLutTouched = true;
  SLutList& l = Luts(VOI_LUTS);
  if (index < -1 || index >= static_cast<int>(l.items.size()) || index == l.current) return;
  l.current = index;
  if (index < 0) return;
  SPalette palette(0, 255);
  GetPalette(palette);
  palette.SetRecommended();
  palette.voiLutIndex = index;
  palette.windowIndex = -1;
  CBasicLUT* lut = l.items[static_cast<std::size_t>(index)].get();
  const int first = lut->GetFirstValue();
  // The last input is first + count - 1: a table of 4096 entries starting at -1024 covers -1024 to
  // 3071.
  lut->SetRange(first, first + lut->GetEntryCount() - 1);
  palette.SetWindow(first, first + lut->GetEntryCount() - 1);
  palette.SetStoredValueWindow(false);
  SetPalette(palette);
}

bool CSlice::HasWindowPresets() const {
  if (!GetMainApplication()) return false;
  if (!PrefersVoiLut()) return !m_windowWidths.empty();
  return !m_windowWidths.empty() || !Luts(VOI_LUTS).items.empty();
}

// Turns the palette's wish into an actual table or window preset, and writes substitutes back into
// the palette so that both agree. A recommended palette that needs tables still loading gets a
// temporary fallback plus a deferred request, which a later call settles once m_lutsLoaded is set.
void CSlice::ResolveVoiSelection(SPalette& palette) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_voiResolved = true;
  const int d = static_cast<int>(Luts(VOI_LUTS).items.size());
  const int e = GetWindowPresetCount();
  const bool prefer = PrefersVoiLut();
  auto fallBack = [&palette] {
    if (SPalette* secondary = palette.GetSecondary()) {
      // Copied before the assignment, so the secondary is not read while the palette that handed
      // it out is being overwritten.
      const SPalette copy = *secondary;
      palette = copy;
    } else {
      palette.ResetToAuto();
    }
    if (palette.kind == SPalette::RECOMMENDED) palette.ResetToAuto();
  };
  auto store = [&palette](int a, int c) {
    palette.voiLutIndex = a;
    palette.windowIndex = c;
  };
  if (palette.kind == SPalette::RECOMMENDED) {
    // No explicit choice: take the first table or the first preset, depending on the preference.
    // The checks below replace it if it does not exist.
    if (palette.voiLutIndex == -1 && palette.windowIndex == -1) {
      if (prefer) {
        palette.voiLutIndex = 0;
      } else {
        palette.windowIndex = 0;
      }
    }
    const int a = palette.voiLutIndex, c = palette.windowIndex;
    if (a < 0 && c < 0) return;
    const bool waiting = m_lutExpected && !m_lutsLoaded;
    if (a < 0) {
      if (c < e) {
        SetVoiLutSelection(-1, c);
        return;
      }
      if (prefer) {
        if (waiting) {
          fallBack();
          palette.deferredRecommended = true;
          palette.deferredVoiLutIndex = 0;
          palette.deferredUseWindow = true;  // no window-preset fallback
          return;
        }
        if (d > 0) {
          SetVoiLutSelection(0, -1);
          store(0, -1);
          return;
        }
      } else if (e > 0) {
        SetVoiLutSelection(-1, 0);
        store(-1, 0);
        return;
      }
    } else if (prefer) {
      if (waiting) {
        fallBack();
        palette.deferredRecommended = true;
        palette.deferredVoiLutIndex = a;
        palette.deferredUseWindow = false;
        return;
      }
      if (d > 0) {
        // A table index past the end falls back to table 0: with d = 2, a = 5 selects and stores
        // 0.
        if (a < d) {
          SetVoiLutSelection(a, -1);
        } else {
          SetVoiLutSelection(0, -1);
          store(0, -1);
        }
        return;
      }
    } else if (e > 0) {
      SetVoiLutSelection(-1, 0);
      store(-1, 0);
      return;
    }
    fallBack();
    return;
  }
  if (palette.deferredRecommended) {
    if (m_lutExpected && !m_lutsLoaded) return;
    const int a = palette.deferredVoiLutIndex;
    // Loading has finished, so the deferred wish is settled now. With no tables, preset 0 is used
    // unless the request excluded it; if neither applies, the palette keeps its temporary
    // fallback.
    if (d > 0) {
      const int chosen = a >= 0 && a < d ? a : 0;
      SetVoiLutSelection(chosen, -1);
      palette.SetRecommended();
      store(chosen, -1);
    } else if (e > 0 && !palette.deferredUseWindow) {
      SetVoiLutSelection(-1, 0);
      palette.SetRecommended();
      store(-1, 0);
    }
    palette.deferredRecommended = false;
    palette.deferredVoiLutIndex = -1;
    return;
  }
  // A manual window may stay on top of a VOI table, but only while tables are preferred and the
  // index is still valid. Every other palette that gets this far clears both selections.
  if (palette.kind == SPalette::MANUAL && palette.manualVoiLut && prefer &&
      palette.voiLutIndex >= 0 && palette.voiLutIndex < d) {
    SetVoiLutSelection(palette.voiLutIndex, -1);
    return;
  }
  SetVoiLutSelection(-1, -1);
}
