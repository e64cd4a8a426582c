/*
 * Carries out the small image commands by calling the document or the overlay target given at
 * construction, and does nothing when that pointer is null. Flip, mirror and rotate share
 * RunOrientation, which changes the images first and then notifies and repaints the views. The
 * overlay cycle finds the image's series key, steps the overlay and repaints if the state changed.
 */
#include "viewer/commands/image_view_cmds.h"

#include <exception>

#include "viewer/core/debug_trace.h"

namespace {

// Flip, mirror and rotate share the order of notifications; nothing leaves the handler.
template <typename Operation>
void RunOrientation(IImageCommandDocument* document, CZor2View* view, const wchar_t* name,
                    Operation operation, bool adaptFrame) {
  // This check must come before the operation runs, because the callers' lambdas use the document
  // without testing it.
  if (!document) return;
  try {
    // If the operation throws, the notifications below are skipped and the trace gets the
    // command's name.
    operation();
    document->SendEmptyEventToViews();
    document->InvalidatePanesAndUpdate();
    // The frame is fitted before the image views are refreshed, so they refresh at the new window
    // size.
    if (adaptFrame) document->AdaptFrameToRotation();
    document->RefreshImageViews(1, adaptFrame ? 1 : 0);
  } catch (const std::exception& e) {
    DebugTrace(L"%s: exception %hs\n", name, e.what());
  } catch (...) {
    DebugTrace(L"%s: unknown exception\n", name);
  }
  (void)view;
}

}  // namespace

void CFlipCmd::Execute(CZor2View* view) {
  RunOrientation(m_document, view, L"CFlipCmd", [&] { m_document->Flip(view); }, false);
}

void CMirrorCmd::Execute(CZor2View* view) {
  RunOrientation(m_document, view, L"CMirrorCmd", [&] { m_document->Mirror(view); }, false);
}

void CRotateCmd::Execute(CZor2View* view) {
  const bool anticlockwise = m_id == ID_ROTATEANTICLOCK;
  RunOrientation(m_document, view, L"CRotateCmd",
                 [&] { m_document->Rotate(view, anticlockwise); }, true);
}

void CSaveImageCmd::Execute(CZor2View* view) {
  if (m_document) m_document->SaveImage(view);
}

bool COverlayCycleCmd::IsDisabledAt(int imageIndex) {
  if (!m_target) return true;
  const std::wstring key = m_target->SeriesKeyAt(imageIndex);
  // Overlay index 0 is a valid overlay, so just a negative value disables the command.
  return key.empty() || m_target->HighestOverlayIndex(key) < 0;
}

void COverlayCycleCmd::Execute(int imageIndex) {
  if (!m_target) return;
  try {
    const std::wstring key = m_target->SeriesKeyAt(imageIndex);
    if (key.empty()) return;
    if (m_target->ExecuteOverlayCommand(key, ID_IMGOVL)) m_target->RepaintOverlaySeries(key);
  } catch (const std::exception& e) {
    DebugTrace(L"COverlayCycleCmd: exception %hs\n", e.what());
  } catch (...) {
    DebugTrace(L"COverlayCycleCmd: unknown exception\n");
  }
}
