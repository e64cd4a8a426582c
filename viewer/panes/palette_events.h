// The palette events of the window/level tools and commands: how they are filled, which study
// documents accept them, how an accepting document applies them to its series, and their
// delivery to the document of a view or to every open document.
#pragma once

#include "viewer/layouts/app_events.h"

class CZor2Doc;
class CZor2View;
class IViewImage;

// Kinds: 0 level step, 1 width step, 2 PET lower bound step, 3 PET upper bound step, 4 the
// whole palette, 5 inversion (amount 0 or 1), 6 the end of an interactive change.
namespace palette_kind {
inline constexpr int kLevel = 0;
inline constexpr int kWidth = 1;
inline constexpr int kPetLow = 2;
inline constexpr int kPetHigh = 3;
inline constexpr int kPalette = 4;
inline constexpr int kInvert = 5;
inline constexpr int kFinish = 6;
}  // namespace palette_kind

// Modality codes the palette rules compare.
inline constexpr int kModalityCt = 1;
inline constexpr int kModalityMr = 2;
inline constexpr int kModalityPt = 6;
inline constexpr int kModalityCtPt = 52;

// The record's fields: kind, amount and the Alt key; a palette event with a palette is
// kind 4 (the palette default: grey 0 to 255).
void SetPaletteStep(CPaletteEvent& event, int kind, int amount, bool alt = false);
void SetPalettePalette(CPaletteEvent& event, const SPalette& palette);
int GetPaletteAmount(const CPaletteEvent& event);
bool GetPaletteAlt(const CPaletteEvent& event);
// A synchronisation for a modality and link group; a PET synchronisation for a link group.
void SetSyncTarget(CSyncPaletteEvent& event, int modality, int linkGroup);
void SetPetSyncTarget(CSyncPetPaletteEvent& event, int linkGroup);

// Whether the document takes the event: a plain or PET event when it has a current series;
// a synchronisation when its series has the event's modality (or is CT-PT) and its link group
// for that modality is the event's; a PET synchronisation when its series is PT of the
// event's link group.
bool AcceptsPaletteEvent(CZor2Doc* document, const CPaletteEvent& event);
// The accepted event applied to the document's series (steps queued, palette taken,
// inversion set, or for kind 6 the series' palette copied into the event), then the
// document's views are refreshed. False when the document did not accept it.
bool ApplyPaletteEvent(CZor2Doc* document, CPaletteEvent& event);

// Delivery: to one document (through its event handler, which applies the event with
// ApplyPaletteEvent), to the document of a view, and to every open study document.
void SendPaletteToDocument(CPaletteEvent& event, plat::ui::Object* sender, CZor2Doc* document);
void SendPaletteToView(CPaletteEvent& event, CZor2View* view);
void BroadcastPalette(CPaletteEvent& event, CZor2View* source);

// The window/level synchronisation switch ("Synchonize &W/L").
bool IsWindowLevelSyncOn();
