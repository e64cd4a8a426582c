// The slice's palette steps: the requested palette resolved to a VOI table or preset, its
// window (preset, own or automatic) with the queued commands, the display table built for it
// and the notifiers told; the SUV kinds; and the partial-view bitmap.
#include <algorithm>
#include <cmath>

#include "viewer/cache/file_info.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// An AUTOMATIC palette with another automaticKind does not count as automatic here and takes the
// PresetWindow path.
bool IsAuto(const SPalette& p) {
  return p.kind == SPalette::AUTOMATIC && p.automaticKind == 1;
}

// The default region is the middle half of the image in both directions. The tolerance absorbs
// rounding in fractions that were computed or converted.
bool IsDefaultRoi(const SPalette& p) {
  auto near = [](double a, double b) { return std::fabs(a - b) < 1e-5; };
  return near(p.roiLeft, 0.25) && near(p.roiRight, 0.75) && near(p.roiTop, 0.25) &&
         near(p.roiBottom, 0.75);
}

}  // namespace

// ---- palette steps ----

bool CSlice::RecomputePalette() {
  if (!IsMainLayerLoaded()) return false;
  SPalette current;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    PreparePixels();
    ApplyPaletteSteps(true);
    current = m_currentPalette;
  }
  // The palette is copied under the lock and announced after this function has let go of it, so
  // its own hold does not cover the listeners' code.
  NotifyPalette(current);
  return true;
}

void CSlice::ApplyPaletteSteps(bool resolve) {
  CLock hold(&GetSliceLock(), INFINITE);
  SPalette& p = m_requestedPalette;
  if (resolve) {
    m_paletteComputed = true;
    ResolveVoiSelection(p);
  }
  // The unit has to be settled before a window is chosen: the steps below compare and store low
  // and high in whichever unit the palette is marked with.
  if (m_rawValues && p.IsStoredValueWindow() && m_hasRescale) ToModalityUnits(p, true);
  if (!IsAuto(p)) {
    if (!p.IsStoredValueWindow() && KeepsStoredUnits()) ToStoredUnits(p, false);
    ApplyWindowPreset();
  } else {
    ApplyAutoWindowRegion();
  }
  // Queued commands adjust the window found above, so they come last. ApplyWindowPreset then runs
  // once more, since the display table and m_currentPalette still reflect the window before the
  // commands.
  if (!m_windowLevelQueue.empty()) {
    ApplyWindowLevelCommands(p, m_windowLevelQueue);
    ApplyWindowPreset();
  }
}

void CSlice::ApplyWindowPreset() {
  SPalette& p = m_requestedPalette;
  double low = p.GetLow(), high = p.GetHigh();
  if (IsAuto(p)) {
    ComputePixelRange();
    low = m_pixelMinimum;
    high = m_pixelMaximum;
    p.SetWindow(low, high);
    p.SetStoredValueWindow(KeepsStoredUnits());
  } else {
    PresetWindow(low, high);
  }
  // The table is built from the window in p, not from the local low and high, so p has to carry
  // the final window by now. m_currentPalette is set after it and records what the table stands
  // for.
  BuildDisplayLut(p.GetLow(), p.GetHigh(), TuneApplies(p), p.tuneExpand, p.tuneShift);
  m_currentPalette = p;
}

void CSlice::ApplyAutoWindowRegion() {
  plat::ui::Rect rect;
  const bool hasRect = PaletteRegionRect(m_requestedPalette, rect);
  // Copied because ApplyRequestedPalette takes the trim by reference and overwrites
  // m_requestedPalette, which it would otherwise point into.
  const SPaletteTrim trim = m_requestedPalette.trim;
  ApplyRequestedPalette(trim, hasRect ? &rect : nullptr);
}

void CSlice::ApplyRequestedPalette(const SPaletteTrim& trim, const plat::ui::Rect* rect) {
  SPalette& requested = m_requestedPalette;
  const int standardIndex = requested.standardIndex;
  const SApplyColorTable colorTable = requested.colorTable;
  SPalette current = requested;
  // Colour and 8-bit slices start from the full byte range. A colour slice with the default region
  // keeps 0 to 255, because AutoWindow is skipped for it below.
  if (IsColor() || m_format.bytesPerSample == 1) current.SetWindow(0, 255);
  if (IsColor()) {
    current.tuneExpand = 1;
    current.tuneShift = 0;
    if (!IsDefaultRoi(requested)) AutoWindow(current, trim, rect);
  } else if (requested.tuneExpand < 0) {
    ComputeHistogramRangeWindow(current, rect);
  } else {
    AutoWindow(current, trim, rect);
  }
  if (!IsColor()) current.SetStoredValueWindow(KeepsStoredUnits());
  // A window of 0 to 0 counts as no result: the requested palette is then used unchanged in the
  // else branch.
  if (!(current.GetLow() == 0 && current.GetHigh() == 0)) {
    // An expand of 1 with a shift of 0 is the neutral setting and is not carried over; an expand
    // of 2 with a shift of 0 is. A negative expand, which chose the histogram window above, is
    // kept too.
    const bool tuneValid =
        requested.tuneExpand > 0 && !(requested.tuneExpand == 1 && requested.tuneShift == 0);
    if ((tuneValid || requested.tuneExpand < 0) && !IsColor() && m_modality != MODALITY_PT) {
      current.tuneExpand = requested.tuneExpand;
      current.tuneShift = requested.tuneShift;
    }
    if (requested.HasValidRoi()) {
      current.roiLeft = requested.roiLeft;
      current.roiRight = requested.roiRight;
      current.roiTop = requested.roiTop;
      current.roiBottom = requested.roiBottom;
    }
    BuildDisplayLut(current.GetLow(), current.GetHigh(), TuneApplies(current), current.tuneExpand,
                    current.tuneShift);
    m_currentPalette = current;
    requested = current;
  } else {
    m_currentPalette = requested;
    BuildDisplayLut(requested.GetLow(), requested.GetHigh(), TuneApplies(requested),
                    requested.tuneExpand, requested.tuneShift);
  }
  // The index and colour table belong to the request, so they are put back whatever the window
  // steps left in `current`.
  requested.standardIndex = standardIndex;
  requested.colorTable = colorTable;
}

void CSlice::NotifyPalette(const SPalette& palette) {
  // This plain mutex stays locked during the callbacks, so a listener must not take it again on
  // the same thread. Notifiers without the palette interface are passed over by the cast.
  std::lock_guard<std::mutex> hold(m_notifierLock);
  for (CSliceNotifier* notifier : m_notifiers) {
    if (auto* listener = dynamic_cast<ISlicePaletteListener*>(notifier)) {
      const SPalette copy = palette;
      listener->SlicePaletteChanged(this, copy);
    }
  }
}

// ---- SUV ----

bool CSlice::IsSuvKindAvailable(int kind) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!IsSuvApplicable()) return false;
  // An override, while set, replaces the slice's own measurement here and in GetSuvFactor;
  // CopySuvMeasurement still returns the slice's own.
  const CSUVMeasurement& m = m_suvOverride ? *m_suvOverride : m_suvMeasurement;
  return m.IsAvailable(kind);
}

double CSlice::GetSuvFactor(int kind) const {
  CLock hold(&GetSliceLock(), INFINITE);
  const CSUVMeasurement& m = m_suvOverride ? *m_suvOverride : m_suvMeasurement;
  return m.GetFactor(kind);
}

void CSlice::SetSuvMeasurement(const CSUVMeasurement& measurement) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_suvMeasurement = measurement;
}

void CSlice::SetSuvMeasurementOverride(const CSUVMeasurement* measurement) {
  CLock hold(&GetSliceLock(), INFINITE);
  // Only the pointer is stored, so the measurement must outlive its use here. Passing null goes
  // back to m_suvMeasurement.
  m_suvOverride = measurement;
}

CSUVMeasurement CSlice::CopySuvMeasurement() const {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_suvMeasurement;
}

// ---- partial views ----

plat::ui::Rect CSlice::MapViewRectToImage(const plat::ui::Rect& r, const plat::ui::Size& view,
                                          const plat::ui::Size& image) {
  const double a = view.cx, b = view.cy, c = image.cx, d = image.cy;
  if (a <= 0 || b <= 0 || c <= 0 || d <= 0) return r;
  plat::ui::Rect out;
  // Widens the rectangle by two image pixels per side, clamps it to the image and returns it in
  // view units. With a view 100 wide and an image 200 wide, left 10 becomes 20, then 18, then 9;
  // right 50 becomes 100, then 102, then 51.
  out.left = static_cast<int>(a * std::max(0.0, r.left * c / a - 2) / c);
  out.top = static_cast<int>(b * std::max(0.0, r.top * d / b - 2) / d);
  out.right = static_cast<int>(a * std::min(c, r.right * c / a + 2) / c);
  out.bottom = static_cast<int>(b * std::min(d, r.bottom * d / b + 2) / d);
  return out;
}

SliceBitmap* CSlice::RenderRegion(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                                  const plat::ui::Size& displayedSize) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_attributesIncomplete) return nullptr;
  SliceBitmap& bitmap = m_secondaryBitmap;
  const plat::ui::Size imageSize = displayedSize.cx > 0 && displayedSize.cy > 0
                                       ? displayedSize
                                       : plat::ui::Size{GetWidth(), m_pixelSource->GetRows()};
  const plat::ui::Rect rect = MapViewRectToImage(viewRect, viewSize, imageSize);
  const bool covered =
      !NeedsSecondaryBitmap(viewSize.cx, viewSize.cy, rect.left, rect.top, rect.right, rect.bottom);
  const bool contentChanged = !(m_requestedPalette == m_regionPalette) ||
                              !m_windowLevelQueue.empty() || m_displayLut.empty() ||
                              bitmap.pixelsChanged || FiltersStale();
  // The last bitmap is reused if it covers the region and nothing that shapes its content has
  // changed. The pointer returned here and below refers to the slice's own bitmap, which a later
  // call may redraw.
  if (covered && !bitmap.dirty && !contentChanged && bitmap.IsRendered()) {
    return &bitmap;
  }
  if (m_pendingInversionSet) {
    SetInverted(m_pendingInversion);
    m_pendingInversionSet = false;
  }
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  // Releases the pixel pin on each return below. Being declared after `hold`, it is destroyed
  // first, so the unlock still happens under the slice lock.
  struct SUnpin {
    CSlice* slice;
    bool on;
    ~SUnpin() {
      if (on) slice->UnlockPixelData();
    }
  } unpin{this, pin};
  PreparePixels();
  if (!m_voiResolved) ResolveVoiSelection(m_requestedPalette);
  if (!m_dataReady) ConnectToCache(false);
  if (ErrorLoadingSlice()) {
    if (!bitmap.HasMemory()) SetUpSecondaryBitmap(rect, viewSize.cx, viewSize.cy);
    DrawError(bitmap);
    return &bitmap;
  }
  // No data yet and no error: there is nothing to draw, and null tells the caller so.
  if (!m_dataReady) return nullptr;
  if (m_format.planar || m_format.photometric == PHOTOMETRIC_COLOR_REFORMAT || FiltersStale() ||
      IsTurned() != m_localCopyToggled) {
    RefreshProcessedPixels();
  }
  if (!SetUpSecondaryBitmap(rect, viewSize.cx, viewSize.cy)) return nullptr;
  if (!RenderRegionInto(bitmap)) DrawError(bitmap);
  return &bitmap;
}

bool CSlice::UpdateRegionBitmap(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                                const plat::ui::Size& displayedSize) {
  SliceBitmap* bitmap = RenderRegion(viewRect, viewSize, displayedSize);
  // A bitmap can come back without being a usable rendering, so its valid flag is checked as well
  // as the pointer.
  return bitmap != nullptr && bitmap->valid;
}
