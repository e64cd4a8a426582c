/*
 * Switches an image view to zoom 1 on press and brings the former zoom back on release. ThreadProc
 * saves the zoom and fit state in one process-wide record, changes the states of three other
 * commands, then sends the zoom event; RestoreCursor undoes this from the same record. The
 * record's active flag ties the pair together: a press is ignored while it is set, and a release
 * does nothing unless a press for the same document set it.
 */
#include "viewer/commands/zoom1_momentary_cmd.h"

#include "viewer/commands/zoom_cmd.h"
#include "viewer/layouts/app_events.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace {

constexpr std::uint32_t kPageFormat1x1 = 32800;
constexpr std::uint32_t kZoomToFit = 33000;
constexpr std::uint32_t kPanZoom = 32794;

// Process-wide: the momentary zoom held, the zoom it replaced and the command states it
// changed.
struct SMomentaryState {
  bool active = false;
  double factor = 0;
  int kind = 0;
  CZor2Doc* document = nullptr;
  CCmdState pageFormat, fit, panZoom;
};
SMomentaryState& State() {
  static SMomentaryState state;
  return state;
}

// Starts from an empty state, so a view without the command leaves nothing for Restore to undo.
void Capture(CCmdState& state, CZor2View* view, std::uint32_t id, bool disable) {
  state = CCmdState{};
  CCommand* command = view->FindCommand(id);
  if (!command) return;
  if (disable)
    state.CaptureAndSet(command, false, true);
  else
    state.CaptureAndSetActive(command, false);
}

void Restore(CCmdState& state) {
  if (state.GetCommand()) state.Restore();
  state = CCmdState{};
}

}  // namespace

bool CZoom1MomentaryCmd::IsActive() {
  return State().active;
}

void CZoom1MomentaryCmd::ThreadProc() {
  SMomentaryState& state = State();
  if (state.active || !m_document || !m_view) return;
  IViewImage* image = m_document->GetImage(m_view->GetActiveImageIndex());
  if (!image || image->GetZoom() >= 1.0) return;
  IViewImage* first = m_document->GetImage(0);
  state.factor = first ? first->GetZoom() : image->GetZoom();
  // 1 means a fixed zoom, 0 a fit; 0 also stands when there is no image 0.
  state.kind = first && !first->IsFitToViewport() ? 1 : 0;
  state.document = m_document;
  Capture(state.pageFormat, m_view, kPageFormat1x1, false);
  Capture(state.fit, m_view, kZoomToFit, false);
  Capture(state.panZoom, m_view, kPanZoom, true);
  state.active = true;
  CZoomEvent one(1.0, 1, 0.0);
  SendZoomToDocument(one, m_view, m_document);
  CCommand::ThreadProc();
}

void CZoom1MomentaryCmd::RestoreCursor() {
  SMomentaryState& state = State();
  if (!state.active || state.document != m_document) return;
  Restore(state.pageFormat);
  Restore(state.fit);
  Restore(state.panZoom);
  // Fitted images were fitted before: they fit again, at the zoom they had.
  if (state.kind == 0) {
    CZoomEvent fit(-1.0, 0, 0.0);
    SendZoomToDocument(fit, m_view, m_document);
  }
  // An image fitted at 0.4 gets two events on release: factor -1.0, then 0.4, both in mode 0.
  CZoomEvent saved(state.factor, state.kind, 0.0);
  SendZoomToDocument(saved, m_view, m_document);
  CCommand::RestoreCursor();
  state.active = false;
  state.document = nullptr;
}
