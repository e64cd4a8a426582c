// The series palette, its presets, the collective window over the loaded frames and the
// application of a palette to the frames.
#include <cmath>

#include "viewer/core/debug_trace.h"
#include "viewer/model/display_scopes.h"
#include "viewer/model/series_impl.h"
#include "viewer/model/series_services.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_notifier.h"
#include "viewer/model/study_envelope_model.h"

namespace {

constexpr int kAutoSubKind = 1;
constexpr int kAutocolSubKind = 2;

// The sub kind counts only while the palette is AUTOMATIC; the same number left in a palette of
// another kind does not match.
bool IsAutocol(const SPalette& p) {
  return p.kind == SPalette::AUTOMATIC && p.automaticKind == kAutocolSubKind;
}

// Whether a preset of a modality fits a series of another.
bool PresetFits(int presetModality, int seriesModality) {
  // A preset modality of 0 fits any series. The exception works one way: a series of 52 takes
  // presets of 1 and 6, but a preset of 52 does not fit a series of 1.
  return presetModality == 0 || presetModality == seriesModality ||
         (seriesModality == 52 && (presetModality == 1 || presetModality == 6));
}

}  // namespace

// Once a palette has been set, the first real frame with pixels gives the answer, because
// SetPalette may hand the frames a computed window while m_palette keeps the palette as requested.
// Without such a frame, m_palette is returned.
SPalette CSequenceImpl::GetPalette() const {
  if (m_paletteSet) {
    for (int i = 0; i < GetCount(); ++i) {
      CImageEnvelope* e = GetEnvelope(i);
      if (e && e->GetImage() && e->IsRealImage() && e->HasPixelData()) return e->GetImagePalette();
    }
  }
  CLock hold(&m_paletteLock, kLockWait);
  return m_palette;
}

void CSequenceImpl::ApplyPaletteToFrame(int index, const SPalette& palette) {
  CImageEnvelope* e = GetEnvelopeAt(index);
  if (e && e->GetImage() && e->IsRealImage()) e->ApplyPalette(palette);
}

void CSequenceImpl::SetPalette(const SPalette& palette, bool allFrames) {
  // With palettes switched off in the current display scope, the request is dropped entirely: not
  // even m_palette changes.
  if (!SDisplayScope::Current()->m_applyPalettes) return;
  CLock hold(&m_paletteLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequenceImpl::SetPalette: palette lock timed out\n");
    return;
  }
  m_palette = palette;
  m_paletteSet = true;
  // The window is worked out on a copy, so m_palette keeps the request itself.
  SPalette copy = palette;
  CImageEnvelope* first = GetEnvelopeAt(0);
  if (first && first->GetImage()) {
    const SPalette* fallback = copy.GetSecondary();
    // A recommended palette needs the collective window only when its fallback is autocol and the
    // first frame has no recommended window.
    const bool collective =
        IsAutocol(copy) || (copy.kind == SPalette::RECOMMENDED && fallback && IsAutocol(*fallback) &&
                            !HasRecommendedWindow(0));
    if (collective) {
      if (UsesCollectiveWorker()) {
        // The frames still show their old palettes while the request is pending. Clearing the flag
        // makes GetPalette return the requested palette from m_palette instead of one of theirs.
        m_paletteSet = false;
        RequestCollectivePalette(this, first->HasPixelData());
        return;
      }
      if (!ComputeCollectiveWindow(copy, nullptr)) {
        // Without a collective window the frames get a plain automatic palette.
        copy.ResetToAuto();
        m_paletteSet = false;
      }
    }
  }
  for (int i = 0; i < GetCount(); ++i) {
    if (!allFrames && !IsFrameIncluded(i)) continue;
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (copy.IsSuvWindow()) {
      const double factor = e ? e->GetSuvFactor(copy.GetSuvUnit()) : 0;
      // With a factor of 2, an upper bound of 5 becomes 5 / 2 * 1000 = 2500. The flag is cleared
      // afterwards so that later frames do not convert the same copy again.
      if (factor > 0) copy.SetWindow(copy.GetLow() / factor * 1000, copy.GetHigh() / factor * 1000);
      copy.SetSuvWindow(false);
    }
    ApplyPaletteToFrame(i, copy);
  }
}

bool CSequenceImpl::GetPresetList(std::vector<SPalette>& out) const {
  CStudyEnvelopeModel* study = GetStudyEnvelopeModel();
  return study && study->GetPresetPalettes(out);
}

// Steps from a standard preset to the next one that fits the modality. From outside the presets
// the path is automatic, then recommended, then autocol, skipping what the series does not offer,
// and then the first preset.
SPalette CSequenceImpl::GetNextPreset(int layoutIndex) {
  SPalette p = GetPalette();
  if (layoutIndex != 0) return p;
  std::vector<SPalette> presets;
  if (!GetPresetList(presets) || presets.empty()) return p;
  const int n = static_cast<int>(presets.size());
  if (p.standardIndex != -1) {
    const int d = p.standardIndex;
    const int modality = GetModalityCode();
    for (int step = 1; step <= n; ++step) {
      // The double modulo keeps k within 0..n-1 even for a negative index. With 4 presets, index 3
      // steps to 0. Arriving back at the start means no other preset fits, and the current one is
      // returned.
      const int k = ((d + step) % n + n) % n;
      if (k == ((d % n) + n) % n) break;
      if (PresetFits(presets[k].modality, modality)) return presets[k];
    }
    return presets[((d % n) + n) % n];
  }
  if (p.kind == SPalette::AUTOMATIC && p.automaticKind == kAutoSubKind) {
    if (HasRecommendedWindow(0)) {
      p.SetRecommended();
      return p;
    }
    if (IsCollectiveWindowEligible(0)) {
      p.automaticKind = kAutocolSubKind;
      return p;
    }
    return presets[0];
  }
  if (p.kind == SPalette::RECOMMENDED) {
    if (IsCollectiveWindowEligible(0)) {
      p.ResetToAuto();
      p.automaticKind = kAutocolSubKind;
      return p;
    }
    return presets[0];
  }
  return presets[0];
}

void CSequenceImpl::ApplyNextPreset(int layoutIndex) {
  std::vector<SPalette> presets;
  if (layoutIndex != 0 || !GetPresetList(presets) || presets.empty()) return;
  SetPalette(GetNextPreset(0), false);
}

// An index out of range or a preset for another modality gives the current palette, so ApplyPreset
// then applies again what is already shown.
SPalette CSequenceImpl::GetPresetPalette(int layoutIndex, int index) {
  if (layoutIndex == 0) {
    std::vector<SPalette> presets;
    if (GetPresetList(presets) && index >= 0 && index < static_cast<int>(presets.size()) &&
        PresetFits(presets[index].modality, GetModalityCode()))
      return presets[index];
  }
  return GetPalette();
}

void CSequenceImpl::ApplyPreset(int layoutIndex, int index) {
  std::vector<SPalette> presets;
  if (layoutIndex != 0 || !GetPresetList(presets) || presets.empty()) return;
  SetPalette(GetPresetPalette(0, index), false);
}

// With an envelope, its slice takes the command first and the palette it ends up with becomes the
// series palette; the other included frames get the same command. Without one, every slice in the
// series gets it.
void CSequenceImpl::ApplyWindowEvent(const SWindowEvent& event, bool flag) {
  if (event.envelope && event.envelope->GetImage()) {
    CSlice* s = event.envelope->GetSlice();
    SPalette result(0, 255);
    if (s) {
      s->AddWindowLevelCommand({event.kind, 0, event.amount});
      s->GetPalette(result);
    }
    ApplyWindowToOthers(event, event.envelope->GetImage(), flag);
    CLock hold(&m_paletteLock, kLockWait);
    if (!TimedOut(hold, __func__)) m_palette = result;
    return;
  }
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->GetSlice()) e->GetSlice()->AddWindowLevelCommand({event.kind, 0, event.amount});
  // Read before the lock is taken, because GetPalette may take the palette lock itself.
  const SPalette current = GetPalette();
  CLock hold(&m_paletteLock, kLockWait);
  if (!TimedOut(hold, __func__)) m_palette = current;
}

void CSequenceImpl::ApplyWindowToOthers(const SWindowEvent& event, CImageModel* image, bool flag) {
  (void)flag;
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = m_envelopes[i];
    // The frame that started the event already has the command; skipping its image keeps the
    // change from being applied twice.
    if (!e || !IsFrameIncluded(i) || !e->GetImage() || e->GetImage() == image) continue;
    if (CSlice* s = e->GetSlice()) s->AddWindowLevelCommand({event.kind, 0, event.amount});
  }
}

// Reformatted series and series with an excluded frame set m_noCollectiveWindow, so later calls
// return at once. Having a single frame is not remembered, as the count may still grow. The index
// matters only for the last test, which needs a real image at that place.
bool CSequenceImpl::IsCollectiveWindowEligible(int index) {
  if (GetCount() <= 1 || m_noCollectiveWindow) return false;
  if (IsKeyImagesReformatted() || IsDocumentsReformatted()) {
    m_noCollectiveWindow = true;
    return false;
  }
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->HasCollectiveExclusionMark()) {
      m_noCollectiveWindow = true;
      return false;
    }
  if (index < 0 || index >= GetCount()) return false;
  CImageEnvelope* e = GetEnvelope(index);
  return e && e->GetImage() && e->IsRealImage();
}

// Works in two passes, since the bins can be filled only once the range over all kept frames is
// known. The result is the number of frames merged; 0 means that the series is not eligible, no
// frame has pixels or the work was cancelled, and out must then not be used.
int CSequenceImpl::BuildPixelDistribution(SSeriesPixelDistribution& out,
                                          const plat::ui::Rect* region,
                                          const std::atomic<int>* cancel) {
  if (!IsCollectiveWindowEligible(0)) return 0;
  out.Clear();
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_acquire) != 0; };
  std::vector<CImageEnvelope*> kept;
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelope(i);
    if (!e || !e->GetImage() || !e->IsRealImage()) continue;
    if (e->PreparePixels() && e->HasPixelData()) kept.push_back(e);
  }
  if (kept.empty()) return 0;
  double lo = 1e10, hi = -1e10;
  for (CImageEnvelope* e : kept) {
    if (cancelled()) return 0;
    double a = 0, b = 0;
    if (!e->GetRegionRange(region, a, b)) continue;
    // Frames spanning -1000..400 and -200..1500 give the common range -1000..1500. The start
    // values lie far outside, so the first frame replaces both.
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  out.minimum = lo;
  out.maximum = hi;
  int merged = 0;
  for (CImageEnvelope* e : kept) {
    if (cancelled()) return 0;
    if (e->MergeDistribution(region, out)) ++merged;
  }
  return merged;
}

bool CSequenceImpl::ComputeCollectiveWindow(SPalette& palette, const std::atomic<int>* cancel) {
  if (!IsCollectiveWindowEligible(0)) return false;
  // Declared outside the block because region points to it until the distribution is built.
  plat::ui::Rect rect;
  const plat::ui::Rect* region = nullptr;
  CImageEnvelope* first = GetEnvelopeAt(0);
  if (first && first->IsRealImage() && palette.roiLeft < palette.roiRight &&
      palette.roiTop < palette.roiBottom && palette.roiLeft >= 0 && palette.roiRight > 0 &&
      palette.roiTop >= 0 && palette.roiBottom > 0) {
    const int w = first->GetImageWidth(), h = first->GetImageHeight();
    // The region is stored as fractions of the frame: 0.25 to 0.75 of a width of 512 gives columns
    // 128 to 384. The first frame's size sets the rectangle for all frames.
    rect = plat::ui::Rect{static_cast<int>(palette.roiLeft * w), static_cast<int>(palette.roiTop * h),
                          static_cast<int>(palette.roiRight * w),
                          static_cast<int>(palette.roiBottom * h)};
    region = &rect;
  }
  SSeriesPixelDistribution distribution;
  if (BuildPixelDistribution(distribution, region, cancel) == 0) return false;
  double low = 0, high = 0;
  if (UsesDirectCollectiveWindow()) {
    // The direct variant passes zero trim and resets the tuning; the other path trims by the
    // palette's own values.
    distribution.Window(0, 0, low, high);
    palette.tuneExpand = 1;
    palette.tuneShift = 0;
    palette.automaticKind = kAutocolSubKind;
    palette.SetWindow(low, high);
    return true;
  }
  distribution.Window(palette.trim.values[0], palette.trim.values[1], low, high);
  palette.kind = SPalette::AUTOMATIC;
  palette.SetWindow(low, high);
  palette.automaticKind = kAutocolSubKind;
  return true;
}

void CSequenceImpl::ApplyCollectiveWindow(const std::atomic<int>* cancel, bool refresh) {
  SPalette p = GetPalette();
  bool apply = false;
  if (IsAutocol(p)) {
    if (!ComputeCollectiveWindow(p, cancel)) {
      m_paletteSet = false;
      p.ResetToAuto();
    }
    apply = true;
  } else if (SPalette* fallback = p.GetSecondary(); fallback && IsAutocol(*fallback)) {
    // The fallback is computed on a copy and then put back, so the palette itself keeps its kind
    // and window.
    SPalette f = *fallback;
    if (!ComputeCollectiveWindow(f, cancel)) f.ResetToAuto();
    p.SetSecondary(f);
    apply = true;
  }
  if (apply) {
    // The palette goes to all frames, also those not included, while the refresh below is limited
    // to included ones.
    for (int i = 0; i < GetCount(); ++i) ApplyPaletteToFrame(i, p);
  }
  if (refresh)
    for (int i = 0; i < GetCount(); ++i)
      if (CImageEnvelope* e = GetEnvelopeAt(i); e && IsFrameIncluded(i) && e->GetImage()) e->Refresh();
}

// Applies the palette to the frames whose row and column directions equal those of the first
// frame, or to all frames when sameOrientationOnly is false. The series palette in m_palette stays
// as it is.
void CSequenceImpl::ApplyToMatchingOrientation(const SPalette& value, bool sameOrientationOnly) {
  if (m_envelopes.empty()) return;
  const CSlicePosition* first = m_envelopes[0] ? m_envelopes[0]->GetPositionRecord() : nullptr;
  constexpr double kTolerance = 1.1920928955078125e-07;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || !e->GetImage()) continue;
    bool same = true;
    if (sameOrientationOnly) {
      const CSlicePosition* p = e->GetPositionRecord();
      // Without a position record there is nothing to compare, so the frame is left out; if the
      // first frame has none, no frame matches.
      same = first && p;
      if (same) {
        const S3dPoint& r0 = first->Row();
        const S3dPoint& c0 = first->Column();
        const S3dPoint& r = p->Row();
        const S3dPoint& c = p->Column();
        // Directions are compared with their sign: a row of (1, 0, 0) does not match (-1, 0, 0),
        // although both lie in the same plane.
        same = std::abs(r.x - r0.x) < kTolerance && std::abs(r.y - r0.y) < kTolerance &&
               std::abs(r.z - r0.z) < kTolerance && std::abs(c.x - c0.x) < kTolerance &&
               std::abs(c.y - c0.y) < kTolerance && std::abs(c.z - c0.z) < kTolerance;
      }
    }
    if (same) e->ApplyPalette(value);
  }
}
