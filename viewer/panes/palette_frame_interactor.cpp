/*
 * Turns a right-button drag over an image pane into a palette computed from the enclosed pixels.
 * The start test depends on which palette command is active; Start then records the first corner
 * and sets up the feedback rectangle, its redraw timer, the cursor clip and the cursor. Move only
 * updates the rectangle, and Finish either opens the context menu or sends the region to the
 * view's document and, with synchronisation on, to the others. Finish, Abort and the destructor
 * share one cleanup routine, which can run repeatedly.
 */
#include "viewer/panes/palette_frame_interactor.h"

#include <cstdlib>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/palette_interactor.h"
#include "viewer/panes/palette_series.h"
#include "viewer/panes/panes_services.h"
#include "viewer/scene/command.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace palette_ids;

UI_IMPLEMENT_DYNAMIC(CPaletteFrameInteractor, CInteractor)

void CRegionFeedbackGraphic::SetCorners(ui::Point first, ui::Point second) {
  m_first = first;
  m_second = second;
}

// The XOR with white inverts what lies beneath, so the outline shows on dark and bright pixels
// alike. Polyline does not close a figure, hence the first corner again as fifth point. The old
// pen goes back before the local one is destroyed, as GDI requires.
void CRegionFeedbackGraphic::OnDraw(ui::Dc* dc) {
  ui::Pen pen(win::PS_DOT, 1, win::RGB(255, 255, 255));
  win::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  const int oldRop = dc->SetROP2(win::R2_XORPEN);
  const ui::Point corners[5] = {m_first,
                                {m_second.x, m_first.y},
                                m_second,
                                {m_first.x, m_second.y},
                                m_first};
  dc->Polyline(corners, 5);
  dc->SetROP2(oldRop);
  dc->SelectObject(oldPen);
}

CPaletteFrameInteractor::CPaletteFrameInteractor() {
  // Offered before the pane's children: with PAGE_SCROLL, Ctrl+right draws the region rather
  // than starting the slice graphic's window/level drag.
  SetPriority(100);
  SetCursor(LoadCachedCursor(static_cast<std::uint16_t>(kRectangleLabel & 0xFFFF)));
}

CPaletteFrameInteractor::~CPaletteFrameInteractor() {
  RemoveFeedback();
}

// All four commands must be known to the manager, but one that is active and not disabled is
// enough. A graphic without a view is not refused for that.
bool CPaletteFrameInteractor::IsEnabled(CInputManager* manager) {
  CZor2View* view = m_graphic ? dynamic_cast<CZor2View*>(m_graphic->GetView()) : nullptr;
  if (view && !view->AllowsInteraction()) return false;
  if (!manager) return false;
  bool usable = false;
  for (std::uint32_t id : {kPageScroll, kPagePal, kPetLow, kPetHigh}) {
    CCommand* command = manager->FindCommand(id);
    if (!command) return false;
    usable = usable || (command->IsActive() && !command->IsDisabled());
  }
  return usable;
}

bool CPaletteFrameInteractor::IsStartEvent(CInputEvent& event) {
  if (event.m_kind != CInputEvent::kButtonDown) return false;
  const std::uint32_t flags = event.m_keyFlags;
  CInputManager* manager = event.m_manager;
  if (IsCommandActive(manager, kPagePal) || IsCommandActive(manager, kPetLow) ||
      IsCommandActive(manager, kPetHigh)) {
    const bool shift = IsCommandActive(manager, kShiftHeld);
    // The flags must match exactly: right alone (2), or right with Shift (6) while the shift
    // command is active. Ctrl+right (10) is therefore refused here, and the return keeps it from
    // reaching the PAGE_SCROLL test, which does tolerate further keys.
    return flags == (shift ? win::MK_RBUTTON | win::MK_SHIFT : win::MK_RBUTTON);
  }
  if (IsCommandActive(manager, kPageScroll))
    return (flags & (win::MK_RBUTTON | win::MK_CONTROL)) == (win::MK_RBUTTON | win::MK_CONTROL);
  return false;
}

bool CPaletteFrameInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

void CPaletteFrameInteractor::Start(ui::Object* target, CInputEvent& event) {
  const ui::Point entry = event.m_point;
  try {
    auto* graphic = dynamic_cast<CGraphic*>(target);
    m_start = graphic ? graphic->ViewToLocal(event.m_client.x, event.m_client.y) : event.m_client;
    CZor2View* view = graphic ? dynamic_cast<CZor2View*>(graphic->GetView()) : nullptr;
    if (auto* pane = dynamic_cast<CImagePane*>(target)) {
      m_feedback = cfc::ref<CRegionFeedbackGraphic>(new CRegionFeedbackGraphic);
      // The feedback covers the whole pane from its origin, so corners in pane coordinates can be
      // drawn unchanged.
      m_feedback->SetRect(ui::Rect{0, 0, pane->GetSize().cx, pane->GetSize().cy});
      m_feedback->SetCorners(m_start, m_start);
      pane->AddChild(m_feedback.get());
      m_feedbackPane = pane;
      if (view) {
        CRegionFeedbackGraphic* feedback = m_feedback.get();
        // The callback holds a plain pointer to the feedback, so the timer must be removed before
        // the last reference to the graphic is dropped. The interactor itself is the key for
        // removing it.
        view->AddViewTimer(100, this, [feedback] { feedback->Invalidate(); });
        m_timerView = view;
      }
    }
    if (graphic) m_clip.Clip(graphic->RectToScreen(ui::Rect{0, 0, graphic->GetSize().cx,
                                                            graphic->GetSize().cy}));
    if (view) {
      m_savedCursor = ui::SetCursor(m_cursor);
      // A separate flag is needed because the previous cursor may itself be null.
      m_cursorSaved = true;
      CInteractor::Start(target, event);
    }
    if (view && view->m_hWnd) {
      ui::Point screen = event.m_client;
      ui::ClientToScreen(view->m_hWnd, &screen);
      view->SelectTileAt(screen.x, screen.y);
    }
  } catch (...) {
  }
  // The caller gets its point back unchanged, even after an exception cut the setup short.
  event.m_point = entry;
}

void CPaletteFrameInteractor::Move(ui::Object* target, CInputEvent& event) {
  auto* graphic = dynamic_cast<CGraphic*>(target);
  if (!graphic || !m_feedback) return;
  m_feedback->SetCorners(m_start, graphic->ViewToLocal(event.m_client.x, event.m_client.y));
  m_feedback->Invalidate();
}

void CPaletteFrameInteractor::RemoveFeedback() {
  // The view is used only if it is still live, since it may have gone during the drag. The timer
  // goes first because its callback uses the feedback; clearing the pointers makes a second call
  // do nothing.
  if (m_timerView && CZor2View::IsLiveView(m_timerView)) m_timerView->RemoveViewTimer(this);
  m_timerView = nullptr;
  if (m_feedback && m_feedbackPane) m_feedbackPane->RemoveChild(m_feedback.get());
  m_feedbackPane = nullptr;
  m_feedback = nullptr;
}

SPalette CPaletteFrameInteractor::RegionPalette(ui::Point start, ui::Point end, int paneWidth,
                                                ui::Size imageSize) {
  const double scale = paneWidth > 0 ? static_cast<double>(imageSize.cx) / paneWidth : 1.0;
  // Adding 0.5 before the cast rounds non-negative coordinates to the nearest pixel. An image 512
  // wide in a pane 400 wide gives a scale of 1.28, so 103 becomes 131.84 and then 132.
  auto scaled = [scale](int v) { return static_cast<int>(v * scale + 0.5); };
  SPalette palette(0, 255);
  palette.SetRoiFromRect(ui::Rect{scaled(start.x), scaled(start.y), scaled(end.x), scaled(end.y)},
                         imageSize);
  return palette;
}

// The pane must have an image and the view must not be null; Finish checks both before calling. An
// image without a size leaves the palette as it is.
void CPaletteFrameInteractor::ApplyRegion(CImagePane* pane, CZor2View* view, ui::Point end) {
  IViewImage* image = pane->GetImage();
  const ui::Size size = image->GetImageSize();
  if (size.cx <= 0 || size.cy <= 0) return;
  const SPalette region = RegionPalette(m_start, end, pane->GetSize().cx, size);
  CZor2Doc* doc = view->GetZor2Doc();
  IPaletteSeries* series = doc ? FindPaletteSeries(doc->GetSequence()) : nullptr;
  const int modality = series ? series->GetPaletteModality() : 0;
  // True only with a series, so the code after each early return can use the series without
  // another test.
  const bool sync = IsWindowLevelSyncOn() && series;
  if (view->IsCommandActive(kPetLow) || view->IsCommandActive(kPetHigh)) {
    CPetPaletteEvent event;
    SetPalettePalette(event, region);
    SendPaletteToView(event, view);
    if (!sync) return;
    // For these two modalities the region itself is broadcast; otherwise the others receive the
    // palette that the series reports for the active image.
    if (modality == kModalityPt || modality == kModalityCtPt) {
      CSyncPetPaletteEvent broadcast;
      SetPalettePalette(broadcast, region);
      SetPetSyncTarget(broadcast, series->GetLinkGroup(modality));
      BroadcastPalette(broadcast, view);
    } else {
      CSyncPaletteEvent broadcast;
      SetPalettePalette(broadcast, series->GetImagePalette(view->GetActiveImage()));
      SetSyncTarget(broadcast, modality, series->GetLinkGroup(modality));
      BroadcastPalette(broadcast, view);
    }
    return;
  }
  CPaletteEvent event;
  SetPalettePalette(event, region);
  SendPaletteToView(event, view);
  if (!sync) return;
  CSyncPaletteEvent broadcast;
  // The palette is read back from the series, so the region has to be sent to this view's document
  // first.
  SetPalettePalette(broadcast, series->GetImagePalette(view->GetActiveImage()));
  SetSyncTarget(broadcast, modality, series->GetLinkGroup(modality));
  BroadcastPalette(broadcast, view);
}

void CPaletteFrameInteractor::Finish(ui::Object* target, CInputEvent& event) {
  auto* graphic = dynamic_cast<CGraphic*>(target);
  const ui::Point end =
      graphic ? graphic->ViewToLocal(event.m_client.x, event.m_client.y) : event.m_client;
  m_clip.Release();
  CZor2View* view = graphic ? dynamic_cast<CZor2View*>(graphic->GetView()) : nullptr;
  if (view) {
    if (m_cursorSaved) ui::SetCursor(m_savedCursor);
    m_cursorSaved = false;
    CInteractor::Finish(target, event);
  } else {
    CInteractor::Finish(target, event);
  }
  const int dx = std::abs(m_start.x - end.x), dy = std::abs(m_start.y - end.y);
  auto* pane = dynamic_cast<CImagePane*>(target);
  if (pane) {
    RemoveFeedback();
    if (pane->GetImage() && view) {
      // One short side is enough to count as a click: a drag from (10,10) to (60,12) has dy 2 and
      // opens the menu, while one to (13,13) applies a region.
      if (dx <= 2 || dy <= 2) {
        const ui::Point inView = pane->LocalToView(end.x, end.y);
        ui::Point screen = inView;
        if (view->m_hWnd) ui::ClientToScreen(view->m_hWnd, &screen);
        GetPanesServices().OpenContextMenu(view, screen);
      } else {
        ApplyRegion(pane, view, end);
      }
    }
  }
  // Covers a target that is not an image pane; after the call above it has nothing left to do.
  RemoveFeedback();
}

// Undoes what Start set up without looking at the end point, so no palette is sent.
void CPaletteFrameInteractor::Abort(CInputEvent& event) {
  m_clip.Release();
  if (m_cursorSaved) ui::SetCursor(m_savedCursor);
  m_cursorSaved = false;
  RemoveFeedback();
  CInteractor::Abort(event);
}
