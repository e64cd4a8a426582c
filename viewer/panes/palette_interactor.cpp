/*
 * Turns a mouse drag over an image graphic into relative palette steps. IsEnabled refreshes the
 * palette mode that IsStartEvent and Finish read; Start then fixes PET mode and synchronisation
 * for the whole drag, pauses the bitmap processor and swaps the cursor. Move measures motion
 * against m_last and sends steps through SendChange, which changes the view's own document before
 * the linked ones. Finish and Abort both go through CleanUp, so anything new that Start acquires
 * must be released there.
 */
#include "viewer/panes/palette_interactor.h"

#include <cstdlib>

#include "platform/ui/window.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/palette_series.h"
#include "viewer/panes/panes_services.h"
#include "viewer/scene/command.h"
#include "viewer/scene/graphic.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace palette_ids;

UI_IMPLEMENT_DYNAMIC(CPaletteInteractor, CInteractor)

namespace {

constexpr std::uint32_t kLeft = win::MK_LBUTTON, kRight = win::MK_RBUTTON,
                        kShift = win::MK_SHIFT, kCtrl = win::MK_CONTROL,
                        kMiddle = win::MK_MBUTTON;

// The palette of the view's current image and the series' face; false without either.
IPaletteSeries* SeriesOf(CZor2View* view) {
  CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
  return doc ? FindPaletteSeries(doc->GetSequence()) : nullptr;
}

int CurrentModality(CZor2View* view) {
  IViewImage* image = view ? view->GetActiveImage() : nullptr;
  return image ? image->GetModalityCode() : 0;
}

}  // namespace

CPaletteInteractor::CPaletteInteractor(std::uint32_t modeCommand, std::uint32_t petCommand)
    : m_modeCommand(modeCommand), m_petCommand(petCommand), m_initialPetCommand(petCommand) {
  m_ownCursor = LoadCachedCursor(palette_cursors::kOwn);
  SetCursor(m_ownCursor);
}

CZor2View* CPaletteInteractor::ViewOf(CInputEvent& event) {
  if (auto* view = dynamic_cast<CZor2View*>(event.m_view)) return view;
  return m_graphic ? dynamic_cast<CZor2View*>(m_graphic->GetView()) : nullptr;
}

// Besides answering, this refreshes m_paletteMode, except when the view refuses interaction and
// the old value stays. Otherwise the tool is off only when all three commands exist and are
// disabled; one missing or enabled command keeps it on.
bool CPaletteInteractor::IsEnabled(CInputManager* manager) {
  CZor2View* view = m_graphic ? dynamic_cast<CZor2View*>(m_graphic->GetView()) : nullptr;
  if (view && !view->AllowsInteraction()) return false;
  m_paletteMode = IsCommandActive(manager, m_modeCommand) || IsCommandActive(manager, kPetLow) ||
                  IsCommandActive(manager, kPetHigh);
  if (!manager) return true;
  CCommand* pal = manager->FindCommand(m_modeCommand);
  CCommand* low = manager->FindCommand(kPetLow);
  CCommand* high = manager->FindCommand(kPetHigh);
  const bool allLocked = pal && low && high && pal->IsDisabled() && low->IsDisabled() &&
                         high->IsDisabled();
  return !allLocked;
}

bool CPaletteInteractor::OnInputEvent(CInputEvent& event, int lowest, int highest) {
  // Read before the base class handles the event: if that handling ends the drag, the second
  // button's press must still count as part of a chord.
  const bool running = IsRunning();
  const bool handled = CInteractor::OnInputEvent(event, lowest, highest);
  // The other button's press goes on to the other interactors (the chords).
  if (running && handled && event.m_kind == CInputEvent::kButtonDown &&
      ((m_startButton == CInputEvent::kRight && event.m_button == CInputEvent::kLeft) ||
       (m_startButton == CInputEvent::kLeft && event.m_button == CInputEvent::kRight)))
    event.m_passOn = true;
  return handled;
}

// Outside palette mode a right press starts the drag unless the left button is down. The other
// cases compare the flags for equality, so an extra key blocks the start: in palette mode
// Ctrl+left does not match, while with page scroll active outside it Ctrl is required. Shift must
// be set exactly when its command is active.
bool CPaletteInteractor::IsStartEvent(CInputEvent& event) {
  const std::uint32_t flags = event.m_keyFlags;
  if (event.m_kind == CInputEvent::kButtonDown && (flags & kRight) && !(flags & kLeft) &&
      !m_paletteMode)
    return true;
  if (event.m_kind != CInputEvent::kButtonDown) return false;
  const std::uint32_t shift = IsCommandActive(event.m_manager, kShiftHeld) ? kShift : 0;
  if (m_paletteMode) return flags == (kLeft | shift) || flags == (kMiddle | shift);
  if (IsCommandActive(event.m_manager, kPageScroll))
    return flags == (kLeft | kCtrl | shift) || flags == (kMiddle | kCtrl | shift);
  return false;
}

// Releasing any button ends the drag; so does a left press with the right held while page scroll
// or pan/zoom is active.
bool CPaletteInteractor::IsFinishEvent(CInputEvent& event) {
  if (event.m_kind == CInputEvent::kButtonUp) return true;
  return event.m_kind == CInputEvent::kButtonDown && event.m_button == CInputEvent::kLeft &&
         (event.m_keyFlags & kRight) &&
         (IsCommandActive(event.m_manager, kPageScroll) ||
          IsCommandActive(event.m_manager, kPanZoom));
}

void CPaletteInteractor::Start(ui::Object* target, CInputEvent& event) {
  CZor2View* view = ViewOf(event);
  IPanesServices& services = GetPanesServices();
  // 1.
  if (services.IsWorkstationLinkActive()) services.ClearWorkstationWlFlag();
  // 2. Proportional window/level hides the pointer for the drag.
  m_cursorHidden = false;
  if (services.IsProportionalWlModality(CurrentModality(view))) {
    ui::GetCursorPos(&m_savedScreen);
    // ShowCursor changes a display counter and returns the new value, and the pointer vanishes
    // only below zero. From a count of 1 this takes two calls, returning 0 and then -1.
    while (ui::ShowCursor(win::FALSE) >= 0) {
    }
    m_cursorHidden = true;
  }
  // 3.
  if (CBitmapProcessor* processor = GetBitmapProcessor()) {
    processor->Pause();
    m_holding = true;
  }
  // 5.
  m_petMode = false;
  // The PET command is chosen anew for each drag: an active upper-bound command wins over the
  // lower one, and a plain PT image takes the upper bound with neither active. A CT-PT image
  // without such a command stays in window/level mode.
  m_petCommand = m_initialPetCommand;
  // Sampled once, so that the steps and the finish event of one drag follow the same setting even
  // if it is switched meanwhile.
  m_syncAtBegin = IsWindowLevelSyncOn();
  if (IsCommandActive(event.m_manager, kPetHigh)) {
    m_petCommand = kPetHigh;
    m_petMode = true;
  } else if (IsCommandActive(event.m_manager, kPetLow)) {
    m_petCommand = kPetLow;
    m_petMode = true;
  } else if (CurrentModality(view) == kModalityPt) {
    m_petCommand = kPetHigh;
    m_petMode = true;
  }
  // 6.
  auto* graphic = dynamic_cast<CGraphic*>(target);
  m_start = m_last = graphic ? graphic->ViewToLocal(event.m_client.x, event.m_client.y)
                             : event.m_client;
  m_cleanedUp = false;
  m_startButton = event.m_button;
  const std::uint32_t flags = event.m_keyFlags;
  // Exceptions stop here so that the tile selection and the final CleanUp check below are still
  // reached.
  try {
    // 7. The middle button only shows the preset-window menu.
    if ((flags & kMiddle) && view) {
      ui::Point screen = event.m_client;
      if (view->m_hWnd) ui::ClientToScreen(view->m_hWnd, &screen);
      services.ShowPresetMenu(view, screen);
    }
    // 8.
    if (flags & (kLeft | kRight)) {
      CInteractor::Start(target, event);
      m_savedCursor = ui::SetCursor(m_ownCursor);
      // A separate flag is needed because SetCursor returns null when there was no cursor before,
      // which is also a state to restore.
      m_cursorSaved = true;
      m_shownCursor = palette_cursors::kOwn;
      // 9. The first event of a drag reaches the document even without motion.
      SendVerticalStep(0, event);
    }
  } catch (...) {
  }
  // 10.
  if (view && view->m_hWnd) {
    ui::Point screen = event.m_client;
    ui::ClientToScreen(view->m_hWnd, &screen);
    view->SelectTileAt(screen.x, screen.y);
  }
  // A start that did not become a drag (the middle click) ends here.
  if (!IsRunning()) CleanUp(event);
}

void CPaletteInteractor::SetShownCursor(std::uint16_t id) {
  if (id == m_shownCursor) return;
  m_shownCursor = id;
  ui::SetCursor(id == palette_cursors::kOwn ? m_ownCursor : LoadCachedCursor(id));
}

void CPaletteInteractor::Move(ui::Object* target, CInputEvent& event) {
  const ui::Point entry = event.m_point;
  try {
    auto* graphic = dynamic_cast<CGraphic*>(target);
    const ui::Point p = graphic ? graphic->ViewToLocal(event.m_client.x, event.m_client.y)
                                : event.m_client;
    // The differences run from the new point back to the old: 8 pixels down gives dy = -8. The
    // level gets -dy, so down is positive, while the PET bounds get dy, so up is positive. Motion
    // to the right is positive for the width and both bounds.
    const int dx = m_last.x - p.x, dy = m_last.y - p.y;
    // Motion of 5 pixels or less on both axes leaves m_last alone and so adds up: two moves of 3
    // pixels the same way send one step of 6.
    if (std::abs(dx) > 200 || std::abs(dy) > 200) {
      m_last = p;  // a jump: only the reference moves
    } else if (std::abs(dx) > 5 || std::abs(dy) > 5) {
      // Only the larger component is sent, and a tie counts as horizontal. The smaller one is
      // dropped because m_last moves to p on both axes: 4 across and 9 down sends just the 9.
      if (std::abs(dx) < std::abs(dy)) {
        // The arrow compares with the start of the drag, not with the last step, so it shows the
        // side of the start the pointer is on.
        SetShownCursor(p.y > m_start.y   ? palette_cursors::kDown
                       : p.y < m_start.y ? palette_cursors::kUp
                                         : palette_cursors::kVerticalLevel);
        if (m_petMode && m_petCommand == kPetLow)
          SendPetLowStep(dy, event);
        else if (m_petMode && m_petCommand == kPetHigh)
          SendPetHighStep(dy, event);
        else if (!m_petMode)
          SendVerticalStep(-dy, event);
      } else {
        SetShownCursor(p.x > m_start.x   ? palette_cursors::kRight
                       : p.x < m_start.x ? palette_cursors::kLeft
                                         : palette_cursors::kHorizontalLevel);
        if (m_petMode && m_petCommand == kPetLow)
          SendPetLowStep(-dx, event);
        else if (m_petMode && m_petCommand == kPetHigh)
          SendPetHighStep(-dx, event);
        else if (!m_petMode)
          SendHorizontalStep(-dx, event);
      }
      if (p.x == m_start.x && p.y == m_start.y) SetShownCursor(palette_cursors::kOwn);
      m_last = p;
    }
  } catch (...) {
  }
  event.m_point = entry;
}

void CPaletteInteractor::SendVerticalStep(int amount, CInputEvent& event) {
  SendChange(amount, event, palette_kind::kLevel);
}
void CPaletteInteractor::SendHorizontalStep(int amount, CInputEvent& event) {
  SendChange(amount, event, palette_kind::kWidth);
}
void CPaletteInteractor::SendPetLowStep(int amount, CInputEvent& event) {
  SendChange(amount, event, palette_kind::kPetLow);
}
void CPaletteInteractor::SendPetHighStep(int amount, CInputEvent& event) {
  SendChange(amount, event, palette_kind::kPetHigh);
}

void CPaletteInteractor::SendChange(int amount, CInputEvent& event, int kind) {
  // A negative result means the key is down; it is read at each step, so Alt can switch the step
  // size in mid-drag.
  const bool alt = ui::GetKeyState(win::VK_MENU) < 0;
  CZor2View* view = ViewOf(event);
  IPaletteSeries* series = SeriesOf(view);
  IViewImage* current = view ? view->GetActiveImage() : nullptr;
  if (!m_petMode) {
    CPaletteEvent step;
    SetPaletteStep(step, kind, amount, alt);
    // The step must reach the own document first, since the synchronisation below sends the whole
    // palette read back from the series, not the relative step.
    SendToDocument(step, event);
    if (m_syncAtBegin && view && view->m_hWnd && series) {
      int modality = series->GetPaletteModality();
      // A CT-PT series takes part in window/level synchronisation as CT, so both the modality and
      // the link group sent are those of CT.
      if (modality == kModalityCtPt) modality = kModalityCt;
      CSyncPaletteEvent sync;
      SetPalettePalette(sync, series->GetImagePalette(current));
      SetSyncTarget(sync, modality, series->GetLinkGroup(modality));
      BroadcastSync(sync, event);
    }
    return;
  }
  CPetPaletteEvent step;
  SetPaletteStep(step, kind, amount, alt);
  SendToDocument(step, event);
  if (!m_syncAtBegin || !series) return;
  const SPalette palette = series->GetImagePalette(current);
  const int modality = series->GetPaletteModality();
  // PT and CT-PT series both synchronise through the PT link group; a PET command used on another
  // modality sends an ordinary palette instead.
  if (modality == kModalityPt || modality == kModalityCtPt) {
    CSyncPetPaletteEvent sync;
    SetPalettePalette(sync, palette);
    SetPetSyncTarget(sync, series->GetLinkGroup(kModalityPt));
    BroadcastPetSync(sync, event);
  } else {
    CSyncPaletteEvent sync;
    SetPalettePalette(sync, palette);
    SetSyncTarget(sync, modality, series->GetLinkGroup(modality));
    BroadcastSync(sync, event);
  }
}

// Picks one of four finish events from the PET and synchronisation flags stored by Start. With
// synchronisation on, the finish goes out only as a broadcast, unlike a step, which is also sent
// to the document directly.
void CPaletteInteractor::SendFinish(CInputEvent& event) {
  CZor2View* view = ViewOf(event);
  IPaletteSeries* series = SeriesOf(view);
  const int modality = series ? series->GetPaletteModality() : 0;
  const int group = series ? series->GetLinkGroup(modality) : 0;
  if (m_syncAtBegin && !m_petMode) {
    CSyncPaletteEvent finish;
    SetPaletteStep(finish, palette_kind::kFinish, 0);
    SetSyncTarget(finish, modality, group);
    BroadcastSync(finish, event);
  } else if (m_petMode && !m_syncAtBegin) {
    CPetPaletteEvent finish;
    SetPaletteStep(finish, palette_kind::kFinish, 0);
    SendToDocument(finish, event);
  } else if (m_petMode) {
    CSyncPetPaletteEvent finish;
    SetPaletteStep(finish, palette_kind::kFinish, 0);
    SetPetSyncTarget(finish, group);
    BroadcastPetSync(finish, event);
  } else {
    CPaletteEvent finish;
    SetPaletteStep(finish, palette_kind::kFinish, 0);
    SendToDocument(finish, event);
  }
}

// Fills in the graphic and image an event refers to. A target that is no slice image graphic
// answers false and the senders drop the event; a parent that is no image pane only leaves the
// image null.
bool CPaletteInteractor::Addresses(CPaletteEvent& paletteEvent, CInputEvent&) {
  auto* graphic = dynamic_cast<CSliceImageGraphic*>(static_cast<ui::Object*>(m_target));
  if (!graphic) return false;
  paletteEvent.m_graphic = graphic;
  auto* pane = dynamic_cast<CImagePane*>(graphic->GetParent());
  paletteEvent.m_image = pane ? pane->GetImage() : nullptr;
  return true;
}

void CPaletteInteractor::SendToDocument(CPaletteEvent& paletteEvent, CInputEvent& event) {
  if (!Addresses(paletteEvent, event)) return;
  SendPaletteToView(paletteEvent, ViewOf(event));
}

void CPaletteInteractor::BroadcastSync(CPaletteEvent& paletteEvent, CInputEvent& event) {
  if (!Addresses(paletteEvent, event)) return;
  BroadcastPalette(paletteEvent, ViewOf(event));
}

void CPaletteInteractor::BroadcastPetSync(CPaletteEvent& paletteEvent, CInputEvent& event) {
  if (!Addresses(paletteEvent, event)) return;
  BroadcastPalette(paletteEvent, ViewOf(event));
}

void CPaletteInteractor::CleanUp(CInputEvent& event) {
  // Runs once for each Start, which clears the flag. The flag is true from construction, so an
  // Abort without a Start does nothing here.
  if (m_cleanedUp) return;
  m_cleanedUp = true;
  if (IsRunning()) SendFinish(event);
  if (m_cursorSaved) ui::SetCursor(m_savedCursor);
  m_cursorSaved = false;
  m_savedCursor = nullptr;
  m_shownCursor = 0;
  if (m_holding) {
    if (CBitmapProcessor* processor = GetBitmapProcessor()) processor->Resume();
    m_holding = false;
  }
  if (m_cursorHidden) {
    // The pointer is moved back before it is shown, so it reappears where the drag began.
    ui::SetCursorPos(m_savedScreen.x, m_savedScreen.y);
    while (ui::ShowCursor(win::TRUE) < 0) {
    }
    m_cursorHidden = false;
  }
}

void CPaletteInteractor::Finish(ui::Object* target, CInputEvent& event) {
  CZor2View* view = ViewOf(event);
  const bool wasRunning = IsRunning();
  // m_last follows only motion above 5 pixels, so a press that trembles from x = 100 to 104 leaves
  // both points at 100 and still counts as a click. In palette mode no click is recognised and no
  // context menu opens.
  const bool click = !m_paletteMode && !(event.m_keyFlags & kRight) &&
                     std::abs(m_last.x - m_start.x) <= 2 && std::abs(m_last.y - m_start.y) <= 2;
  if (wasRunning) SendFinish(event);
  // While this is set, an Abort that arrives during the menu or the base class's Finish finds
  // CleanUp already done and sends no second finish event.
  m_cleanedUp = true;  // the finish went; the rest of the clean-up follows below
  if (m_cursorSaved) ui::SetCursor(m_savedCursor);
  m_cursorSaved = false;
  m_shownCursor = 0;
  if (click && view) {
    ui::Point screen = event.m_client;
    if (view->m_hWnd) ui::ClientToScreen(view->m_hWnd, &screen);
    GetPanesServices().OpenContextMenu(view, screen);
  }
  CInteractor::Finish(target, event);
  // Opens CleanUp again for the processor hold and the hidden pointer. It relies on the base class
  // having ended the run, or the finish event would go out twice.
  m_cleanedUp = false;
  m_cursorSaved = false;
  CleanUp(event);
}

void CPaletteInteractor::Abort(CInputEvent& event) {
  // Comes before the base class's Abort, because the finish event is sent only while the drag is
  // running and needs its target.
  CleanUp(event);
  CInteractor::Abort(event);
}
