/*
 * Carries out the palette menu's commands for the active image of a view. A handler builds an
 * SPalette, in most cases lets ResolveRecommended settle its window or VOI LUT index, and hands it
 * to ApplyPalette or ApplyPetPalette, which broadcast it while window level sync is on and
 * otherwise send it to the document. Preset ids are positions in the list from MatchingPresets,
 * which the handlers build anew, so menu, update handlers and commands agree only while they use
 * that same order. DICOM items likewise number the windows first and the VOI LUTs after them.
 */
#include "viewer/panes/palette_cmd.h"

#include <atomic>
#include <string>

#include "platform/ui/menu.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/palette_series.h"
#include "viewer/panes/pet_restriction.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace palette_cmd_ids;

namespace {

class CNoPaletteCommandServices final : public IPaletteCommandServices {};
CNoPaletteCommandServices g_none;
std::atomic<IPaletteCommandServices*> g_services{nullptr};

// Falls back to an object with the interface's default behaviour, so callers need no null test.
IPaletteCommandServices& Services() {
  IPaletteCommandServices* s = g_services.load();
  return s ? *s : g_none;
}

void SetRadio(ui::CmdUI* item, bool on) {
  item->SetRadio(on ? win::TRUE : win::FALSE);
}

}  // namespace

// Swaps the pointer in one atomic step and returns the former one, possibly null, so that a caller
// can put it back. Nothing is deleted here: the object stays the caller's and must outlive its
// use. Passing null restores the fallback.
IPaletteCommandServices* SetPaletteCommandServices(IPaletteCommandServices* services) {
  return g_services.exchange(services);
}

// A preset of modality 0 fits every series. The combined case works one way: a kModalityCtPt
// series accepts CT and PT presets, but a CT series does not accept a kModalityCtPt preset.
bool PresetMatchesModality(int presetModality, int seriesModality) {
  return presetModality == seriesModality || presetModality == 0 ||
         (seriesModality == kModalityCtPt &&
          (presetModality == kModalityCt || presetModality == kModalityPt));
}

UI_IMPLEMENT_DYNCREATE(CPalleteCmd, CCommand)

const ui::MessageMap& CPalleteCmd::GetThisMessageMap() {
  // Range handlers receive the id and subtract the first id of their range to get an index. The
  // entries without an update handler get no check mark or enabling from this class.
  static const auto map = ui::MessageMap::Of<CPalleteCmd, CCommand>({
      ui::OnCommandRange(kFirstPreset, kLastPreset, &CPalleteCmd::OnPreset),
      ui::OnUpdateCommandUIRange(kFirstPreset, kLastPreset, &CPalleteCmd::OnUpdatePreset),
      ui::OnCommand(kAutomatic, &CPalleteCmd::OnAutomatic),
      ui::OnUpdateCommandUI(kAutomatic, &CPalleteCmd::OnUpdateAutomatic),
      ui::OnCommand(kRecommended, &CPalleteCmd::OnRecommended),
      ui::OnUpdateCommandUI(kRecommended, &CPalleteCmd::OnUpdateRecommended),
      ui::OnCommand(kCollective, &CPalleteCmd::OnCollective),
      ui::OnUpdateCommandUI(kCollective, &CPalleteCmd::OnUpdateCollective),
      ui::OnCommand(kInvert, &CPalleteCmd::OnInvert),
      ui::OnUpdateCommandUI(kInvert, &CPalleteCmd::OnUpdateInvert),
      ui::OnCommand(kNext, &CPalleteCmd::OnNext),
      ui::OnCommandRange(kFirstDicom, kLastDicom, &CPalleteCmd::OnDicomItem),
      ui::OnCommand(kNextRecommended, &CPalleteCmd::OnNextRecommended),
      ui::OnCommandRange(kFirstSlot, kLastSlot, &CPalleteCmd::OnPresetSlot),
  });
  return map;
}

// Looked up on each call rather than kept, so a change of the document's sequence is seen at once.
// A non-null result also implies that m_document is set.
IPaletteSeries* CPalleteCmd::Series() {
  return m_document ? FindPaletteSeries(m_document->GetSequence()) : nullptr;
}

IViewImage* CPalleteCmd::Image() {
  return m_view ? m_view->GetActiveImage() : nullptr;
}

int CPalleteCmd::Modality() {
  IPaletteSeries* series = Series();
  return series ? series->GetPaletteModality() : 0;
}

// The argument is not used. Without a series the result is a plain 0 to 255 palette, so callers
// can read its fields without a test.
SPalette CPalleteCmd::GetCurrentPalette(int) {
  IPaletteSeries* series = Series();
  return series ? series->GetImagePalette(Image()) : SPalette(0, 255);
}

// Two numberings meet here: the position in the result is the menu order, while standardIndex
// keeps the position in the series' full list. If entries 0 and 2 of three match, the results at 0
// and 1 carry standardIndex 0 and 2. The count is capped so that the menu ids stay within
// kFirstPreset to kLastPreset.
std::vector<SPalette> CPalleteCmd::MatchingPresets() {
  std::vector<SPalette> all, matching;
  IPaletteSeries* series = Series();
  if (!series || !series->GetPresetList(all)) return matching;
  const int modality = series->GetPaletteModality();
  for (std::size_t i = 0; i < all.size() && matching.size() < kLastPreset - kFirstPreset + 1; ++i) {
    if (!PresetMatchesModality(all[i].modality, modality)) continue;
    SPalette preset = all[i];
    preset.standardIndex = static_cast<int>(i);
    matching.push_back(preset);
  }
  return matching;
}

void CPalleteCmd::BuildPresetMenu(win::HMENU menu) {
  if (!menu) return;
  while (ui::GetMenuItemCount(menu) > 0) ui::DeleteMenu(menu, 0, win::MF_BYPOSITION);
  IPaletteSeries* series = Series();
  if (!series || !series->SupportsPalette()) return;
  // Tells whether something stands above, so that a separator never opens the menu.
  bool any = false;
  auto append = [&](std::uint32_t id, const wchar_t* text) {
    ui::AppendMenu(menu, win::MF_STRING, id, text);
    any = true;
  };
  if (series->OffersAutomatic()) append(kAutomatic, L"Automatic");
  if (series->OffersRecommended()) append(kRecommended, L"Recommended");
  // m_document needs no test of its own, because Series returns null without a document.
  if (series->OffersCollective() && !m_document->IsSeriesDocument()) append(kCollective, L"Collective");
  if (series->CanInvert(Image())) {
    if (any) ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
    append(kInvert, L"Invert");
  }
  m_presets = MatchingPresets();
  if (!series->ArePresetsOn() || m_presets.empty()) return;
  if (any) ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
  // The id encodes the position in the matching list, which OnPreset and OnUpdatePreset decode by
  // subtracting kFirstPreset.
  for (std::size_t n = 0; n < m_presets.size(); ++n)
    append(kFirstPreset + static_cast<std::uint32_t>(n), m_presets[n].GetName().c_str());
  ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
  append(kNext, L"Next");
}

// The caller receives the menu handle and has to destroy it; it may be null, or an empty menu when
// there is no series. With 2 windows and 3 LUTs the offsets 0 and 1 are windows and 2 to 4 are
// LUTs, the numbering OnDicomItem reverses.
win::HMENU CPalleteCmd::BuildDicomWindowMenu() {
  win::HMENU menu = ui::CreatePopupMenu();
  IPaletteSeries* series = Series();
  if (!series || !menu) return menu;
  IViewImage* image = Image();
  const int windows = series->GetWindowCount(image), luts = series->GetVoiLutCount(image);
  const SPalette current = GetCurrentPalette();
  const bool recommended = current.kind == SPalette::RECOMMENDED;
  std::uint32_t id = kFirstDicom;
  for (int i = 0; i < windows && id <= kLastDicom; ++i, ++id) {
    ui::AppendMenu(menu, win::MF_STRING, id, (L"WW/WC " + std::to_wstring(i + 1)).c_str());
    if (recommended && current.windowIndex == i) ui::CheckMenuItem(menu, id, win::MF_CHECKED);
  }
  if (PrefersVoiLut()) {
    for (int i = 0; i < luts && id <= kLastDicom; ++i, ++id) {
      ui::AppendMenu(menu, win::MF_STRING, id, (L"VOI LUT " + std::to_wstring(i + 1)).c_str());
      // A LUT is ticked only when no window index is set, so at most one item carries the mark.
      if (recommended && current.windowIndex < 0 && current.voiLutIndex == i)
        ui::CheckMenuItem(menu, id, win::MF_CHECKED);
    }
  }
  return menu;
}

void CPalleteCmd::ApplyPalette(const SPalette& palette) {
  IPaletteSeries* series = Series();
  if (!m_document) return;
  // Sync needs the series for its modality and link group. Without a series the palette goes to
  // the document alone, even with sync on.
  if (IsWindowLevelSyncOn() && series) {
    const int modality = series->GetPaletteModality();
    CSyncPaletteEvent event;
    SetPalettePalette(event, palette);
    SetSyncTarget(event, modality, series->GetLinkGroup(modality));
    BroadcastPalette(event, m_view);
    return;
  }
  CPaletteEvent event;
  SetPalettePalette(event, palette);
  SendPaletteToDocument(event, m_view, m_document);
}

void CPalleteCmd::ApplyPetPalette(const SPalette& palette) {
  IPaletteSeries* series = Series();
  if (!m_document) return;
  if (IsWindowLevelSyncOn() && series) {
    CSyncPetPaletteEvent event;
    SetPalettePalette(event, palette);
    // The link group is always that of kModalityPt, whatever the series' own modality, unlike in
    // ApplyPalette.
    SetPetSyncTarget(event, series->GetLinkGroup(kModalityPt));
    BroadcastPalette(event, m_view);
    return;
  }
  CPetPaletteEvent event;
  SetPalettePalette(event, palette);
  SendPaletteToDocument(event, m_view, m_document);
}

// Decides which stored window or VOI LUT a recommended palette stands for, leaving at most one of
// the two indexes set by a pick. Other kinds get -1 for both, so no index from an earlier choice
// travels along. When the image offers nothing to pick, the palette's indexes stay as they came.
void CPalleteCmd::ResolveRecommended(SPalette& palette) {
  if (palette.kind != SPalette::RECOMMENDED) {
    palette.windowIndex = palette.voiLutIndex = -1;
    return;
  }
  IPaletteSeries* series = Series();
  if (!series) return;
  IViewImage* image = Image();
  const int windows = series->GetWindowCount(image), luts = series->GetVoiLutCount(image);
  const bool preferLut = PrefersVoiLut();
  const SPalette current = GetCurrentPalette();
  auto pickWindow = [&](int i) {
    palette.windowIndex = i;
    palette.voiLutIndex = -1;
  };
  auto pickLut = [&](int i) {
    palette.voiLutIndex = i;
    palette.windowIndex = -1;
  };
  // Choosing Recommended again alternates between the two sorts. With 2 windows, 1 LUT and LUTs
  // preferred, window 1 leads to LUT 0 and the next call to window 0. If the other sort is
  // missing, or LUTs are not preferred while a window is shown, the present choice is kept.
  if (current.kind == SPalette::RECOMMENDED) {
    if (current.voiLutIndex >= 0 && current.windowIndex < 0) {
      if (windows > 0) pickWindow(0); else pickLut(current.voiLutIndex);
      return;
    }
    if (current.windowIndex >= 0) {
      if (preferLut && luts > 0) pickLut(0); else pickWindow(current.windowIndex);
      return;
    }
  }
  // Coming from another kind, the series' defaults go before the first entries, and within each
  // pair a LUT goes before a window if LUTs are preferred.
  const int defaultLut = series->GetDefaultVoiLutIndex(image);
  const int defaultWindow = series->GetDefaultWindowIndex(image);
  if (defaultLut >= 0 && preferLut) return pickLut(defaultLut);
  if (defaultWindow >= 0) return pickWindow(defaultWindow);
  if (luts > 0 && preferLut) return pickLut(0);
  if (windows > 0) return pickWindow(0);
}

void CPalleteCmd::ApplyPreset(SPalette preset, int index) {
  (void)index;
  const int unit = preset.GetSuvUnit();
  // Units 1 to 4 require a switch before the preset is applied, since its values are meant in that
  // unit. If the switch fails, the failure is reported and the palette stays unchanged; other unit
  // values skip this step.
  if (unit >= 1 && unit <= 4) {
    if (!Services().SwitchSuvUnit(unit)) {
      Services().ReportSuvFailure(SuvUnitName(unit));
      return;
    }
  }
  ResolveRecommended(preset);
  // The preset's modality decides the event, not the series', so on a combined series a PT preset
  // goes out as a PET event and a CT preset as an ordinary one.
  if (preset.modality == kModalityPt)
    ApplyPetPalette(preset);
  else
    ApplyPalette(preset);
}

// The list is rebuilt rather than taken from the menu's m_presets, so an id past the end of the
// current list is ignored.
void CPalleteCmd::OnPreset(win::UINT id) {
  const std::vector<SPalette> presets = MatchingPresets();
  const std::size_t n = id - kFirstPreset;
  if (n < presets.size()) ApplyPreset(presets[n], static_cast<int>(n));
}

void CPalleteCmd::OnUpdatePreset(ui::CmdUI* item) {
  if (!item) return;
  if (IsPetModality(Modality())) {
    item->Enable(win::FALSE);
    return;
  }
  item->Enable(win::TRUE);
  const std::vector<SPalette> presets = MatchingPresets();
  const std::size_t n = item->m_nID - kFirstPreset;
  // Compared by standardIndex, not by menu position. A palette that comes from no preset has a
  // negative index and marks no item.
  const SPalette current = GetCurrentPalette();
  SetRadio(item, n < presets.size() && current.standardIndex >= 0 &&
                     current.standardIndex == presets[n].standardIndex);
}

// Sent twice, as an ordinary and as a PET palette event, whereas OnRecommended and OnCollective
// send just the ordinary one.
void CPalleteCmd::OnAutomatic() {
  SPalette palette(0, 255);
  palette.ResetToAuto();
  ResolveRecommended(palette);
  ApplyPalette(palette);
  ApplyPetPalette(palette);
}

void CPalleteCmd::OnUpdateAutomatic(ui::CmdUI* item) {
  if (!item) return;
  const SPalette p = GetCurrentPalette();
  // The standardIndex test keeps this mark off when an automatic palette was set through a preset;
  // the preset's own item then shows it.
  SetRadio(item, p.kind == SPalette::AUTOMATIC && p.automaticKind == 1 && p.standardIndex < 0);
}

void CPalleteCmd::OnRecommended() {
  SPalette palette(0, 255);
  palette.SetRecommended();
  ResolveRecommended(palette);
  ApplyPalette(palette);
}

void CPalleteCmd::OnUpdateRecommended(ui::CmdUI* item) {
  if (!item) return;
  const SPalette p = GetCurrentPalette();
  SetRadio(item, p.kind == SPalette::RECOMMENDED && p.standardIndex < 0);
}

void CPalleteCmd::OnCollective() {
  SPalette palette(0, 255);
  palette.ResetToAuto();
  // Automatic and Collective share one palette kind; the value 2 here is what OnUpdateCollective
  // looks for, against 1 for Automatic.
  palette.automaticKind = 2;
  ResolveRecommended(palette);
  ApplyPalette(palette);
}

void CPalleteCmd::OnUpdateCollective(ui::CmdUI* item) {
  if (!item) return;
  const SPalette p = GetCurrentPalette();
  SetRadio(item, p.kind == SPalette::AUTOMATIC && p.automaticKind == 2 && p.standardIndex < 0);
}

void CPalleteCmd::OnInvert() {
  IPaletteSeries* series = Series();
  if (!series || !m_document) return;
  // The wanted state is worked out from the active image and sent as 1 or 0. In a broadcast the
  // event therefore names one state instead of asking each receiver to flip its own.
  const bool inverted = !series->IsInverted(Image());
  if (IsWindowLevelSyncOn()) {
    const int modality = series->GetPaletteModality();
    CSyncPaletteEvent event;
    SetPaletteStep(event, palette_kind::kInvert, inverted ? 1 : 0);
    SetSyncTarget(event, modality, series->GetLinkGroup(modality));
    BroadcastPalette(event, m_view);
    return;
  }
  CPaletteEvent event;
  SetPaletteStep(event, palette_kind::kInvert, inverted ? 1 : 0);
  SendPaletteToDocument(event, m_view, m_document);
}

void CPalleteCmd::OnUpdateInvert(ui::CmdUI* item) {
  if (!item) return;
  IPaletteSeries* series = Series();
  item->SetCheck(series && series->IsInverted(Image()) ? 1 : 0);
  item->Enable(series && series->CanInvert(Image()) ? win::TRUE : win::FALSE);
}

// Finds the current preset by standardIndex and takes the one after it, wrapping round. For
// presets with indexes 0, 4 and 7, a current 7 leads back to 0; a palette that is not in the list
// starts at the first preset.
void CPalleteCmd::OnNext() {
  const std::vector<SPalette> presets = MatchingPresets();
  if (presets.empty()) return;
  const int current = GetCurrentPalette().standardIndex;
  std::size_t next = 0;
  for (std::size_t n = 0; n < presets.size(); ++n)
    if (presets[n].standardIndex == current) next = (n + 1) % presets.size();
  ApplyPreset(presets[next], static_cast<int>(next));
}

// Slots count through the same matching list as the menu, so slot 0 applies the first preset that
// fits the series, not the first of the full list.
void CPalleteCmd::OnPresetSlot(win::UINT id) {
  const std::vector<SPalette> presets = MatchingPresets();
  const std::size_t n = id - kFirstSlot;
  if (n < presets.size()) ApplyPreset(presets[n], static_cast<int>(n));
}

void CPalleteCmd::OnDicomItem(win::UINT id) {
  IPaletteSeries* series = Series();
  if (!series) return;
  IViewImage* image = Image();
  const int windows = series->GetWindowCount(image), luts = series->GetVoiLutCount(image);
  const int n = static_cast<int>(id - kFirstDicom);
  // The counts are read afresh from the active image, so an id from a menu built for an image with
  // more entries is dropped.
  if (n < 0 || n >= windows + luts) return;
  SPalette palette(0, 255);
  palette.SetRecommended();
  if (n < windows) {
    palette.windowIndex = n;
    palette.voiLutIndex = -1;
  } else {
    palette.voiLutIndex = n - windows;
    palette.windowIndex = -1;
  }
  // ResolveRecommended is left out on purpose of the index: with a recommended palette already
  // shown it would replace the user's pick by its alternation.
  ApplyPalette(palette);
}

// Steps through windows and LUTs as one row, r being the place in it: windows from 0, LUTs from
// the number of windows on. A current palette of another kind counts as having neither index, so
// stepping starts from the defaults.
void CPalleteCmd::OnNextRecommended() {
  IPaletteSeries* series = Series();
  if (!series) return;
  IViewImage* image = Image();
  const int windows = series->GetWindowCount(image), luts = series->GetVoiLutCount(image);
  const int total = windows + luts;
  const SPalette current = GetCurrentPalette();
  const bool recommended = current.kind == SPalette::RECOMMENDED;
  const int window = recommended ? current.windowIndex : -1;
  const int lut = recommended ? current.voiLutIndex : -1;
  int r;
  if (PrefersVoiLut()) {
    // W or T of 0 leaves nothing to step through.
    if (total == 0) return;
    if (window >= 0) {
      // With 2 windows and 3 LUTs, window 1 gives 2, which is LUT 0.
      r = (window + 1) % total;
    } else if (lut >= 0) {
      // In the same row LUT 2 gives (2 + 1 + 2) % 5 = 0, back to the first window.
      r = (lut + 1 + windows) % total;
    } else if (series->GetDefaultWindowIndex(image) >= 0) {
      r = series->GetDefaultWindowIndex(image);
    } else if (series->GetDefaultVoiLutIndex(image) >= 0) {
      r = windows + series->GetDefaultVoiLutIndex(image);
    } else {
      // No default either, so the first LUT is taken. With no LUTs this equals total, and the
      // range test below returns without applying anything.
      r = windows;
    }
  } else {
    // Without LUT preference the step stays among the windows. A LUT on display counts as no
    // window, so the default window follows, or window 0 if the default is negative.
    if (windows == 0) return;
    if (window >= 0)
      r = (window + 1) % windows;
    else
      r = std::max(0, series->GetDefaultWindowIndex(image));
  }
  SPalette palette(0, 255);
  palette.SetRecommended();
  if (r >= 0 && r < windows) {
    palette.windowIndex = r;
    palette.voiLutIndex = -1;
  } else if (r >= windows && r < total) {
    palette.voiLutIndex = r - windows;
    palette.windowIndex = -1;
  } else {
    return;
  }
  ApplyPalette(palette);
}
