/*
 * Fills palette events, decides which documents take them and turns an accepted event into calls
 * on the document's current series. Delivery hands the event to one document at a time, whose
 * handler, registered during static initialisation at the end, comes back to ApplyPaletteEvent. A
 * synchronisation's target must be set before sending, because acceptance compares it with the
 * receiving series. Data can also flow back, since one kind writes the image's palette into the
 * event.
 */
#include "viewer/panes/palette_events.h"

#include <vector>

#include "viewer/panes/palette_series.h"
#include "viewer/settings/sync_settings.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

void SetPaletteStep(CPaletteEvent& event, int kind, int amount, bool alt) {
  event.m_kind = kind;
  event.m_values[0] = amount;
  event.m_values[1] = alt ? 1 : 0;
}

void SetPalettePalette(CPaletteEvent& event, const SPalette& palette) {
  event.m_palette = palette;
  event.m_kind = palette_kind::kPalette;
}

int GetPaletteAmount(const CPaletteEvent& event) {
  return event.m_values[0];
}

bool GetPaletteAlt(const CPaletteEvent& event) {
  return event.m_values[1] != 0;
}

void SetSyncTarget(CSyncPaletteEvent& event, int modality, int linkGroup) {
  event.m_modality = modality;
  event.m_linkGroup = linkGroup;
}

void SetPetSyncTarget(CSyncPetPaletteEvent& event, int linkGroup) {
  event.m_modality = linkGroup;
  event.m_linkGroup = linkGroup;
}

bool IsWindowLevelSyncOn() {
  return SyncSettings::wlSync;
}

bool AcceptsPaletteEvent(CZor2Doc* document, const CPaletteEvent& event) {
  if (!document || document->IsClosing()) return false;
  IViewSeries* series = document->GetSequence();
  if (!series) return false;
  const bool petSync = dynamic_cast<const CSyncPetPaletteEvent*>(&event) != nullptr;
  const bool sync = dynamic_cast<const CSyncPaletteEvent*>(&event) != nullptr;
  // A plain event needs no palette interface on the series, so ApplyPaletteEvent has to test for
  // one again.
  if (!petSync && !sync) return true;
  IPaletteSeries* face = FindPaletteSeries(series);
  if (!face) return false;
  const int modality = face->GetPaletteModality();
  if (petSync)
    return modality == kModalityPt && face->GetLinkGroup(kModalityPt) == event.m_linkGroup;
  // An event for modality 1 and link group 3 is taken by a CT (1) or CT-PT (52) series whose link
  // group for modality 1 is 3; an MR series (2) refuses it.
  return (modality == event.m_modality || modality == kModalityCtPt) &&
         face->GetLinkGroup(event.m_modality) == event.m_linkGroup;
}

bool ApplyPaletteEvent(CZor2Doc* document, CPaletteEvent& event) {
  if (!AcceptsPaletteEvent(document, event)) return false;
  IPaletteSeries* face = FindPaletteSeries(document->GetSequence());
  if (face && face->SupportsPalette()) {
    auto* image = static_cast<IViewImage*>(event.m_image);
    const int amount = GetPaletteAmount(event);
    switch (event.m_kind) {
      case palette_kind::kLevel:
      case palette_kind::kWidth:
      case palette_kind::kPetLow:
      case palette_kind::kPetHigh: {
        // Indexed by the event's kind: level (0) queues mode 1 and width (1) mode 0, while the PET
        // bounds keep 2 and 3.
        static const int kModes[4] = {1, 0, 2, 3};
        if (amount != 0) face->QueueStep(kModes[event.m_kind], GetPaletteAlt(event), amount, image);
        break;
      }
      case palette_kind::kPalette:
        face->SetSeriesPalette(event.m_palette);
        break;
      case palette_kind::kInvert:
        face->SetInverted(amount != 0);
        break;
      case palette_kind::kFinish:
        event.m_palette = face->GetImagePalette(image);
        break;
      default:
        break;
    }
  }
  // Reached even when the series takes no palette or the step was 0, so true means accepted, not
  // changed.
  document->RefreshViews();
  return true;
}

void SendPaletteToDocument(CPaletteEvent& event, plat::ui::Object* sender, CZor2Doc* document) {
  // Through the document's event handler, which applies it with ApplyPaletteEvent (installed
  // below) and then lets its views take it.
  if (document) event.SendToDocument(sender, document);
}

void SendPaletteToView(CPaletteEvent& event, CZor2View* view) {
  if (view) SendPaletteToDocument(event, view, view->GetZor2Doc());
}

void BroadcastPalette(CPaletteEvent& event, CZor2View* source) {
  // Receivers may refresh, never close, documents; the list is taken first so that no
  // document is applied to under the registry's lock.
  std::vector<CZor2Doc*> documents;
  CZor2Doc::ForEachDocument([&](CZor2Doc* document) { documents.push_back(document); });
  for (CZor2Doc* document : documents) {
    bool open = false;
    // The stored pointer is only compared here; it is used once it has been found among the open
    // documents again.
    CZor2Doc::ForEachDocument([&](CZor2Doc* d) { open = open || d == document; });
    if (open) SendPaletteToDocument(event, source, document);
  }
}

namespace {
// The study documents apply the palette events they receive through this module.
const bool kPaletteHandlerInstalled = (SetDocumentPaletteHandler(&ApplyPaletteEvent), true);
}  // namespace
