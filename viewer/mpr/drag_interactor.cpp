/*
 * Turns a press, its moves and the release into cursor changes and calls to the drag hooks. Start
 * saves the view's cursor and shows the press cursor, the first Move swaps in the drag cursor, and
 * Finish puts the saved one back. A second class forwards the hooks to a scene tool and is made
 * through a registered factory.
 */
#include "viewer/mpr/drag_interactor.h"

CDragInteractor::CDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId) {
  if (pressCursorId == 0) return;
  if (dragCursorId == 0) dragCursorId = pressCursorId;
  m_pressCursor = LoadCachedCursor(pressCursorId);
  m_dragCursor = LoadCachedCursor(dragCursorId);
}

void CDragInteractor::Start(plat::ui::Object* target, CInputEvent& event) {
  m_start = event.m_point;
  CInteractor::Start(target, event);
  if (m_pressCursor) {
    m_savedCursor = GetViewCursor();
    m_hasSavedCursor = true;
    SetViewCursor(m_pressCursor);
    m_pressShown = true;
  }
  OnDragStart(m_start.x, m_start.y);
  m_last = m_start;
}

void CDragInteractor::Move(plat::ui::Object*, CInputEvent& event) {
  if (m_pressShown) {
    m_pressShown = false;
    if (m_dragCursor) SetViewCursor(m_dragCursor);
  }
  OnDragMove(event.m_point.x, event.m_point.y);
  // Updated after the hook, so OnDragMove still finds the previous point in m_last and can work
  // out the step.
  m_last = event.m_point;
}

void CDragInteractor::Finish(plat::ui::Object* target, CInputEvent& event) {
  OnDragEnd(event.m_point.x, event.m_point.y);
  // The flag is separate because the saved cursor may itself be null.
  if (m_hasSavedCursor) {
    m_hasSavedCursor = false;
    SetViewCursor(m_savedCursor);
    m_savedCursor = nullptr;
  }
  m_pressShown = false;
  CInteractor::Finish(target, event);
}

CToolDragInteractor::CToolDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId,
                                         std::unique_ptr<IDragTool> tool)
    : CDragInteractor(pressCursorId, dragCursorId), m_tool(std::move(tool)) {}

namespace {
CInteractor* MakeToolDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId,
                                    std::unique_ptr<IDragTool> tool) {
  // CToolDragInteractor uses its tool unchecked, so a null tool gives no interactor.
  return tool ? new CToolDragInteractor(pressCursorId, dragCursorId, std::move(tool)) : nullptr;
}
}  // namespace

void RegisterDragInteractors() {
  RegisterDragInteractorFactory(&MakeToolDragInteractor);
}
