/*
 * Tells a click from a drag after a left press and acts on the result. Start stores the press
 * point, IsFinishEvent measures later events against it and records the outcome, and Finish uses
 * up that outcome by calling the services.
 */
#include "viewer/commands/click_adds_to_print_page.h"

#include "platform/ui/win.h"

namespace win = plat::ui::win;

bool CClickAddsToPrintPageInteractor::IsWithinTolerance(int dx, int dy) {
  // The square is half open, four pixels a side: a press at x = 100 accepts 98 to 101.
  return dx >= -2 && dx < 2 && dy >= -2 && dy < 2;
}

bool CClickAddsToPrintPageInteractor::IsEnabled(CInputManager* manager) {
  return m_services && m_services->IsClickModeActive(manager);
}

bool CClickAddsToPrintPageInteractor::IsStartEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonDown && (event.m_keyFlags & win::MK_LBUTTON) &&
         !(event.m_keyFlags & (win::MK_RBUTTON | win::MK_MBUTTON));
}

bool CClickAddsToPrintPageInteractor::IsFinishEvent(CInputEvent& event) {
  const bool inside =
      IsWithinTolerance(event.m_client.x - m_press.x, event.m_client.y - m_press.y);
  if (event.m_kind == CInputEvent::kMove && (event.m_keyFlags & win::MK_LBUTTON) && !inside) {
    m_outcome = kDrag;
    return true;
  }
  if (event.m_kind == CInputEvent::kButtonUp && inside) {
    m_outcome = kClick;
    return true;
  }
  return false;
}

void CClickAddsToPrintPageInteractor::Start(plat::ui::Object* target, CInputEvent& event) {
  CInteractor::Start(target, event);
  m_press = event.m_client;
  m_outcome = kNone;
}

void CClickAddsToPrintPageInteractor::Finish(plat::ui::Object* target, CInputEvent& event) {
  CInteractor::Finish(target, event);
  // The outcome is copied and reset before the checks below, so an early return leaves no old
  // result for the next press.
  const int outcome = m_outcome;
  m_outcome = kNone;
  CGraphicView* view = event.m_view;
  if (!m_services || !view || !m_services->IsImageView(view)) return;
  if (outcome == kDrag) {
    m_services->StartImageDrag(view, event.m_client);
  } else if (outcome == kClick) {
    if (!m_services->AcceptsClick(view) || !m_services->IsPrintPageVisible()) return;
    // Selection comes first because the add call gets no position, just the view. Selecting uses
    // the screen point, whereas the drag above starts from the client point.
    m_services->SelectImageAt(view, event.m_point);
    m_services->AddImageToPrintPage(view);
    m_services->RefreshPrintPageAtLastPage();
  }
}
