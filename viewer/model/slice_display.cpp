// The slice's display transforms up to the display table: windows in stored or modality
// units, the requested palette, window/level commands, presets, the tune, the standard
// rescale table, and the grey tables with inversion.
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "viewer/foundation/control_section.h"
#include "viewer/imaging/image_filter.h"
#include "viewer/model/color_table.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Turns a requested palette into the window and table used for display. SetPalette stores the
// request, in stored units if the slice keeps them. Queued window commands are worked in by
// ApplyWindowLevelCommands, on copies in GetPalette and on the request itself in
// ComputeRequestedWindow, which then applies the tune. Grey and colour choices both end in
// SelectColorTable. The sensitivity map is shared between slices and has its own mutex.
std::mutex g_sensitivityLock;
std::map<int, int> g_sensitivities;

bool IsAuto(const SPalette& p) { return p.kind == SPalette::AUTOMATIC && p.automaticKind == 1; }

// One non-finite value resets both fields to the identity tune, which TuneApplies treats as none.
void FixTune(SPalette& p) {
  if (!std::isfinite(p.tuneExpand) || !std::isfinite(p.tuneShift)) {
    p.tuneExpand = 1;
    p.tuneShift = 0;
  }
}

}  // namespace

void SetProportionalSensitivities(const wchar_t* text) {
  std::map<int, int> map;
  ParseProportionalWindowText(text, map);
  std::lock_guard<std::mutex> hold(g_sensitivityLock);
  g_sensitivities = std::move(map);
}

int GetProportionalSensitivity(int modality) {
  std::lock_guard<std::mutex> hold(g_sensitivityLock);
  auto it = g_sensitivities.find(modality);
  return it == g_sensitivities.end() ? -1 : it->second;
}

bool CSlice::KeepsStoredUnits() const { return m_hasRescale && !m_rawValues; }

// The tune shift is a distance, so it is divided by the slope without the intercept. With slope 2
// and intercept -1000, a window of -1000 to 1000 becomes 0 to 1000 and a shift of 20 becomes 10.
void CSlice::ToStoredUnits(SPalette& p, bool scaleTune) const {
  const double m = m_rescaleSlope, b = m_rescaleIntercept;
  p.SetWindow((p.GetLow() - b) / m, (p.GetHigh() - b) / m);
  p.SetStoredValueWindow(true);
  if (scaleTune) p.tuneShift /= m;
  FixTune(p);
}

void CSlice::ToModalityUnits(SPalette& p, bool scaleTune) const {
  const double m = m_rescaleSlope, b = m_rescaleIntercept;
  p.SetWindow(m * p.GetLow() + b, m * p.GetHigh() + b);
  p.SetStoredValueWindow(false);
  if (scaleTune) p.tuneShift *= m;
  FixTune(p);
}

void CSlice::SetPalette(const SPalette& palette) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_windowLevelQueue.clear();
  // An automatic palette equal to the current request is not stored again, yet the filters and
  // colour table below are still redone.
  if (!(IsAuto(m_requestedPalette) && m_requestedPalette == palette)) {
    m_requestedPalette = palette;
    if (m_requestedPalette.kind == SPalette::RECOMMENDED && m_requestedPalette.voiLutIndex >= 0 &&
        !PrefersVoiLut()) {
      m_requestedPalette.voiLutIndex = -1;
      m_requestedPalette.windowIndex = 0;
    }
    // A window already in stored units is not converted twice.
    if (KeepsStoredUnits() && !m_requestedPalette.IsStoredValueWindow()) {
      ToStoredUnits(m_requestedPalette, true);
    }
  }
  m_voiResolved = false;
  // The palette's filter replaces the requested ones.
  ClearFilters();
  if (palette.filter.filter) {
    if (IFilterCatalogue* catalogue = GetFilterCatalogue()) {
      if (FilterPtr copy = catalogue->Clone(*palette.filter.filter)) {
        m_requestedFilters.push_back(std::move(copy));
        MarkBitmapsDirty();
        MarkPixelsChanged();
      }
    }
  }
  ApplyDefaultColorTable();
  MarkBitmapsDirty();
}

void CSlice::GetPalette(SPalette& out) {
  CLock hold(&GetSliceLock(), INFINITE);
  out = m_requestedPalette;
  // Commands are applied to copies, so reading the palette leaves the queue for
  // ComputeRequestedWindow to consume.
  std::vector<SWindowLevelCommand> queue = m_windowLevelQueue;
  ApplyWindowLevelCommands(out, queue);
  if (KeepsStoredUnits()) {
    if (out.IsStoredValueWindow()) {
      ToModalityUnits(out, true);
    } else {
      // PresetWindow leaves a VOI table's window in modality units while the tune shift stays in
      // stored units, so the shift alone is scaled.
      out.tuneShift *= m_rescaleSlope;
      FixTune(out);
    }
  }
  const bool sharpening = HasStartupSharpening();
  if (out.sharpen != sharpening) {
    out.sharpen = sharpening;
    out.SetManual();
  }
  IFilterCatalogue* catalogue = GetFilterCatalogue();
  for (const FilterPtr& f : m_requestedFilters) {
    if (dynamic_cast<const IImageFilter*>(f.get()) &&
        dynamic_cast<const IImageFilter*>(f.get())->IsStartupSharpening()) {
      continue;
    }
    if (catalogue) {
      out.filter.filter = catalogue->Clone(*f);
      out.filter.name = out.filter.filter ? catalogue->KindName(*out.filter.filter) : L"";
    }
    // The first filter other than startup sharpening is reported and makes the palette manual; the
    // standard index is put back only if that filter has the id the request itself carried.
    const int standardIndex = out.standardIndex;
    out.SetManual();
    const CFilterModel* own = m_requestedPalette.filter.filter.get();
    if (own && own->GetFilterId() == f->GetFilterId()) out.standardIndex = standardIndex;
    break;
  }
  out.colorTable.table = const_cast<CColorTable*>(m_colorTable);
  out.colorTable.name = m_colorTable ? m_colorTable->GetTableName() : std::wstring();
}

void CSlice::AddWindowLevelCommand(const SWindowLevelCommand& command) {
  CLock hold(&GetSliceLock(), INFINITE);
  const SWindowLevelCommand copy = command;  // the record may be an element of the queue
  m_windowLevelQueue.push_back(copy);
  MarkBitmapsDirty();
}

// Replays the commands in order, each starting from the edges the last one left, then empties the
// queue. The arithmetic is in modality units, so a stored-unit window is converted on entry and
// back at the end; the tune shift is left out both times and keeps its units.
void CSlice::ApplyWindowLevelCommands(SPalette& palette, std::vector<SWindowLevelCommand>& queue) {
  if (queue.empty()) return;
  const double step = 1200;
  palette.SetManual();
  if (KeepsStoredUnits() && palette.IsStoredValueWindow()) ToModalityUnits(palette, false);
  if (Luts(VOI_LUTS).current >= 0) {
    palette.manualVoiLut = true;
    palette.voiLutIndex = Luts(VOI_LUTS).current;
    palette.windowIndex = -1;
  }
  double low = palette.GetLow(), high = palette.GetHigh();
  const double range = std::fabs(high - low);
  const bool pet = m_modality == MODALITY_PT;
  const double lowerBound = pet ? 0 : -65535, upperBound = pet ? 131070 : 65535;
  int s = GetProportionalSensitivity(m_modality);
  if (s == 10) s = -1;  // a sensitivity of 10 would divide by zero: none
  for (const SWindowLevelCommand& command : queue) {
    const double w = std::fabs(high - low);
    const int amount = command.amount;
    // Integer division drops small amounts: with s 5, an amount of 25 gives 5 but an amount of 4
    // gives 0. For w 512 a q of 5 then means a change of 10.
    const double q = s < 0 ? 0 : static_cast<double>(amount / (10 - s));
    const double c = (low + high) / 2;
    const double sign = amount > 0 ? 1 : -1;
    if (command.kind == 1) {
      // Kind 1 slides the window. For w 300 and amount 10 outside PET the step is 1.5 + 1 = 2.5 on
      // both edges; with a sensitivity set, modality 3 and PET move the upper edge alone.
      double d;
      if (command.unitStep == 1) {
        d = sign * (pet ? 0.01 : 1);
      } else if (pet) {
        d = (std::abs(amount) * 0.0015 * w + 0.05) * (amount < 0 ? -1 : 1);
      } else if (w < 500) {
        d = amount * 0.0005 * w + (amount <= 0 ? -w / 300 : w / 300);
      } else {
        d = amount * 0.0015 * w + (amount <= 0 ? -5 : 5);
      }
      if (s == -1) {
        low += d;
        high += d;
      } else if (m_modality == 3 || pet) {
        high = q * w / 256 + c + w / 2;
      } else {
        const double centre = q * w / 256 + c;
        low = centre - w / 2;
        high = centre + w / 2;
      }
      // The window is pushed back whole, keeping the width from before the command: PET edges of
      // -5 and 95 become 0 and 100.
      if (lowerBound > low) {
        low = lowerBound;
        high = lowerBound + w;
      }
      if (high > upperBound) {
        high = upperBound;
        low = upperBound - w;
      }
    } else if (command.kind == 0) {
      // Kind 0 changes the width. Without a sensitivity d goes to each edge, so outside PET w 200
      // and amount 10 give d 2 and a width of 204.
      double d;
      if (command.unitStep == 1) {
        d = sign * (pet ? 0.01 : 1);
      } else if (pet) {
        d = (std::abs(amount) * 0.0015 * w + 0.05) / 2 * (amount < 0 ? -1 : 1);
      } else if (w < 500) {
        d = std::max(std::fabs(amount * w / 500 / 2), 0.1) * (amount < 0 ? -1 : 1);
      } else {
        // The floor keeps a shrinking window open: for w 600 and amount -400, d stops at -295 and
        // the width ends at 10.
        d = std::max(static_cast<double>(amount), 5 - w / 2);
      }
      if (s == -1) {
        low -= d;
        high += d;
      } else if (m_modality == 3 || pet) {
        low = q * w / 256 + c - w / 2;
      } else {
        const double half = (q * w / 256 + w) / 2;
        low = c - half;
        high = c + half;
      }
      // Unlike the slide, each edge is clipped by itself, so the width can end smaller than asked.
      low = std::max(low, lowerBound);
      high = std::min(high, upperBound);
    } else if (command.kind == 2) {
      // Kinds 2 and 3 drag one edge by a share of the width at the start of the batch, not of w:
      // range 600 and amount 100 move it by 50.
      low += amount * range / step;
      if (lowerBound > low) {
        low = lowerBound;
        high = lowerBound + w;
      }
      if (low > high) high = low;
    } else if (command.kind == 3) {
      high += amount * range / step;
      if (high > upperBound) {
        high = upperBound;
        low = upperBound - w;
      }
      if (low > high) low = high;
    }
    // Kinds 0 and 1 never end closed or reversed; kinds 2 and 3 may close to zero width except for
    // PET.
    if (command.kind == 0 || command.kind == 1 || pet) {
      if (pet) low = std::max(low, lowerBound);
      if (low >= high) high = low + 1;
    }
  }
  palette.SetWindow(low, high);
  if (KeepsStoredUnits()) ToStoredUnits(palette, false);
  queue.clear();
}

// Returns false for the automatic window, before touching the queue. PresetWindow first writes its
// window into the request, so the queued commands start from it. The low and high returned are
// untuned; the tuned pair goes to m_displayLow and m_displayHigh.
bool CSlice::ComputeRequestedWindow(double& low, double& high) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!PresetWindow(low, high)) return false;
  SPalette& p = m_requestedPalette;
  if (!m_windowLevelQueue.empty()) {
    ApplyWindowLevelCommands(p, m_windowLevelQueue);
    low = p.GetLow();
    high = p.GetHigh();
  }
  TunedWindow(low, high, TuneApplies(p), p.tuneExpand, p.tuneShift, m_displayLow, m_displayHigh);
  m_currentPalette = p;
  return true;
}

bool CSlice::TuneApplies(const SPalette& p) {
  return p.automaticKind == 2 && p.tuneExpand > 0 && !(p.tuneExpand == 1 && p.tuneShift == 0);
}

bool CSlice::PresetWindow(double& low, double& high) {
  SPalette& p = m_requestedPalette;
  const CBasicLUT* voi = p.voiLutIndex >= 0 ? UsableVoiLut() : nullptr;
  if (p.kind == SPalette::RECOMMENDED && voi) {
    // The table's own inputs.
    low = voi->GetFirstValue();
    // The last input is included: first value 0 with 4096 entries gives 0 to 4095.
    high = voi->GetFirstValue() + voi->GetEntryCount() - 1;
    p.SetWindow(low, high);
    p.SetStoredValueWindow(false);
  } else if (p.kind == SPalette::RECOMMENDED && (p.voiLutIndex >= 0 || p.windowIndex >= 0)) {
    const int i = p.windowIndex;
    if (i >= 0 && i < static_cast<int>(m_windowCenters.size())) {
      // Half the width is an integer division: centre 40 and width 401 give -160 to 240.
      const int c = m_windowCenters[i], w = m_windowWidths[i];
      low = c - w / 2;
      high = c + w / 2;
    } else {
      low = high = 0;
    }
    if (KeepsStoredUnits()) {
      low = (low - m_rescaleIntercept) / m_rescaleSlope;
      high = (high - m_rescaleIntercept) / m_rescaleSlope;
    }
    p.SetWindow(low, high);
    p.SetStoredValueWindow(KeepsStoredUnits());
  } else if (IsAuto(p)) {
    return false;  // the automatic window comes from the pixels' histogram
  } else {
    low = p.GetLow();
    high = p.GetHigh();
  }
  return true;
}

// Scales the width about the middle, then shifts, dropping fractions. Low 100, high 300, expand
// 1.5 and shift 10 give w 200 and e -50, so the result is 60 to 360, 300 wide.
void TunedWindow(double low, double high, bool tuneValid, double expand, double shift,
                 double& outLow, double& outHigh) {
  if (!tuneValid) {
    outLow = low;
    outHigh = high;
    return;
  }
  const long w = static_cast<long>(high - low);
  const long e = (static_cast<long>(std::trunc(-w * expand)) + w) / 2;
  outLow = static_cast<double>(static_cast<long>(std::trunc(low + shift)) + e);
  outHigh = static_cast<double>(static_cast<long>(std::trunc(high + shift)) - e);
}

bool CSlice::IsRescaledRangeSigned() const {
  const double lo = std::trunc(m_rescaleSlope * m_format.smallest + m_rescaleIntercept);
  const double hi = std::trunc(m_rescaleSlope * m_format.largest + m_rescaleIntercept);
  return lo < 0 || hi < 0;
}

// Holds one entry for each stored value, indexed from m_format.smallest; an empty result means no
// rescale, an identity rescale, or a range that is empty or above 65536 values. Smallest 0,
// largest 4095, slope 1 and intercept -1024 give 4096 entries from -1024 to 3071.
std::vector<std::int32_t> CSlice::StandardRescaleEntries() const {
  std::vector<std::int32_t> entries;
  if (!m_hasRescale || (m_rescaleSlope == 1 && m_rescaleIntercept == 0)) return entries;
  const bool isSigned = IsRescaledRangeSigned();
  const std::int64_t n = static_cast<std::int64_t>(m_format.largest) - m_format.smallest + 1;
  if (n <= 0 || n > (1 << 16)) return entries;
  entries.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i + m_format.smallest);
    double v = std::trunc(static_cast<double>(x) * m_rescaleSlope + m_rescaleIntercept);
    v = isSigned ? std::clamp(v, -32768.0, 32767.0) : std::clamp(v, 0.0, 65535.0);
    entries[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
  }
  return entries;
}

void CSlice::SetInverted(bool on) {
  CLock hold(&GetSliceLock(), INFINITE);
  // The grey direction depends on the photometric interpretation, so the request is parked while
  // attributes are incomplete.
  if (m_attributesIncomplete) {
    m_pendingInversion = on;
    m_pendingInversionSet = true;
    return;
  }
  if (m_greyTable == GREY_BLACK_TO_WHITE || m_greyTable == GREY_WHITE_TO_BLACK) {
    // MONOCHROME1 runs white to black when not inverted, so its choices mirror those of the other
    // formats.
    const GreyTable chosen =
        m_format.photometric == PHOTOMETRIC_MONOCHROME1
            ? (on ? GREY_BLACK_TO_WHITE : GREY_WHITE_TO_BLACK)
            : (on ? GREY_WHITE_TO_BLACK : GREY_BLACK_TO_WHITE);
    SelectGreyTable(chosen);
  }
  m_pendingInversionSet = false;
}

bool CSlice::IsInverted() const {
  return (m_format.photometric == PHOTOMETRIC_MONOCHROME1 && m_greyTable == GREY_BLACK_TO_WHITE) ||
         (m_format.photometric == PHOTOMETRIC_MONOCHROME2 && m_greyTable == GREY_WHITE_TO_BLACK);
}

void CSlice::SelectGreyTable(GreyTable table) {
  SelectColorTable(table == GREY_BLACK_TO_WHITE   ? GetBuiltInColorTable(CColorTable::BLACK_TO_WHITE)
                   : table == GREY_WHITE_TO_BLACK ? GetBuiltInColorTable(CColorTable::WHITE_TO_BLACK)
                                                  : nullptr);
}

void CSlice::SelectColorTable(const CColorTable* table) {
  CLock hold(&GetSliceLock(), INFINITE);
  const int kind = table ? table->GetKind() : -1;
  m_greyTable = kind == CColorTable::BLACK_TO_WHITE   ? GREY_BLACK_TO_WHITE
                : kind == CColorTable::WHITE_TO_BLACK ? GREY_WHITE_TO_BLACK
                                                      : GREY_NONE;
  // The grey kind is already updated by now; the dirty marks below are set only when the table
  // pointer changes.
  if (table == m_colorTable) return;
  m_colorTable = table;
  m_mainBitmap.colorTable = table;
  m_secondaryBitmap.colorTable = table;
  // The palette borrows the table (it never changes it through the palette).
  m_requestedPalette.colorTable.table = const_cast<CColorTable*>(table);
  m_requestedPalette.colorTable.name = table ? table->GetTableName() : std::wstring();
  m_mainBitmap.dirty = true;
  m_secondaryBitmap.dirty = true;
  MarkBitmapsDirty();
}

void CSlice::ApplyPetGreyTable() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_modality != MODALITY_PT) return;
  if (m_format.photometric == PHOTOMETRIC_MONOCHROME1) SelectGreyTable(GREY_WHITE_TO_BLACK);
  if (m_format.photometric == PHOTOMETRIC_MONOCHROME2) SelectGreyTable(GREY_BLACK_TO_WHITE);
}

void CSlice::ApplyDefaultColorTable() {
  CLock hold(&GetSliceLock(), INFINITE);
  const SPalette& p = m_requestedPalette;
  // A named table that is found wins; an unknown name falls through to the photometric choice.
  if (!p.colorTable.name.empty()) {
    if (CColorTable* named = FindColorTable(p.colorTable.name)) {
      SelectColorTable(named);
      return;
    }
  }
  const bool pet = m_modality == MODALITY_PT;
  const bool autoOrRecommended = p.kind == SPalette::AUTOMATIC || p.kind == SPalette::RECOMMENDED;
  if (m_format.photometric == PHOTOMETRIC_MONOCHROME2) {
    SelectGreyTable(GREY_BLACK_TO_WHITE);
  } else if (m_format.photometric == PHOTOMETRIC_MONOCHROME1) {
    SelectGreyTable(GREY_WHITE_TO_BLACK);
  } else if (!(pet && autoOrRecommended)) {
    // PET slices with an automatic or recommended palette do not come here and keep the table they
    // already have.
    SelectColorTable(nullptr);
  }
}
