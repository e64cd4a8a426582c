/*
 * Takes records out of the images' owners one at a time and broadcasts the deletions. One command
 * covers the slots of the current page, the other the whole document; both use the same removal
 * loop, and a single SendUpdate follows a completed run.
 */
#include "viewer/annotations/delete_measurements.h"

#include <string>

namespace {

// Removes the owner's records from the last down, announcing each; false when a record went
// and no view was there to announce it.
bool RemoveAll(IGraffityOwner* owner, IMeasurementDocument* document, bool viewFirst) {
  IMeasurementView* view = viewFirst ? document->GetFirstView() : nullptr;
  // Counting down keeps the remaining indices valid while records disappear: three records go as
  // 2, 1, 0.
  for (int i = owner->GetGraffityCount() - 1; i >= 0; --i) {
    CGraffity* record = owner->GetGraffityAt(i);
    // The id is copied first, since the event needs it after the record is gone.
    const std::wstring guid = record ? record->uniqueId : std::wstring();
    owner->RemoveGraffityAt(i);
    if (!viewFirst) {
      view = document->GetFirstView();
      if (!view) return false;
    }
    BroadcastGraffityChanged(
        CGraffityChangedEvent(view, owner, guid, CGraffityChangedEvent::kDeleted, 0));
  }
  return true;
}

}  // namespace

CDeleteCmd::CDeleteCmd(IMeasurementDocument* document, std::uint32_t id, CCommandList* group)
    : CCommandID(id, group), m_document(document) {}

void CDeleteCmd::ThreadProc() {
  if (!m_document) return;
  const int cells = m_document->GetCellsPerPage();
  if (!m_document->GetFirstView()) return;
  const int first = m_document->GetPageIndex() * cells;
  for (int c = 0; c < cells; ++c) {
    // The last page may be partly filled: with 4 cells, page index 1 and 6 images, slots 6 and 7
    // are skipped.
    if (first + c >= m_document->GetImageCount()) continue;
    IGraffityOwner* owner = m_document->GetImageOwner(first + c);
    if (!owner) continue;
    RemoveAll(owner, m_document, true);
  }
  m_document->SendUpdate();
}

CDeleteAllCmd::CDeleteAllCmd(IMeasurementDocument* document)
    : CCommandID(kDeleteAllInSeriesCommand, nullptr), m_document(document) {}

void CDeleteAllCmd::ThreadProc() {
  if (!m_document) return;
  for (int i = 0; i < m_document->GetImageCount(); ++i) {
    IGraffityOwner* owner = m_document->GetImageOwner(i);
    if (!owner) continue;
    if (!RemoveAll(owner, m_document, false)) return;
  }
  m_document->SendUpdate();
}
