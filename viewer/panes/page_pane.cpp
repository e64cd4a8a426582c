#include "viewer/panes/page_pane.h"

#include "viewer/views/app_shell.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

UI_IMPLEMENT_DYNAMIC(CPagePane, CViewPagePane)

CPagePane::CPagePane(CZor2Doc* document, IViewportHost* host) : CViewPagePane(document, host) {}

CViewPagePane* CreatePanesPagePane(CZor2Doc* document, CZor2View* view) {
  return new CPagePane(document, view);
}

void CPagePane::ResetPageLayout() {
  if (!m_document) return;
  int columns = 1, rows = 1;
  GetPageFormat(columns, rows);
  SetLayout(new CPageLayout(columns, rows));
}

int CPagePane::CellCount() {
  return m_document ? m_document->GetImagesPerPage() : 0;
}

void CPagePane::InvalidateImageRange(int first, int end, bool flag) {
  if (!m_document || !m_document->GetSequence()) return;
  const int cells = CellCount(), offset = cells * m_document->GetPage();
  for (int slot = 0; slot < GetViewportCount(); ++slot) {
    const int index = slot + offset;
    if (index < first || index >= end) continue;
    if (CImageViewport* viewport = GetViewport(slot)) viewport->SetImage(nullptr, flag);
  }
  ShowOverlays(GetOverlayDefault());
  Invalidate();
}

void CPagePane::ReloadImageRange(int first, int end) {
  if (!m_document || !m_document->GetSequence()) return;
  const int cells = CellCount(), offset = cells * m_document->GetPage();
  for (int slot = 0; slot < GetViewportCount(); ++slot) {
    const int index = slot + offset;
    if (index < first || index >= end) continue;
    if (CImageViewport* viewport = GetViewport(slot))
      viewport->SetImage(m_document->GetImageInTile(slot), false);
  }
  ShowOverlays(GetOverlayDefault());
  Invalidate();
}

void CPagePane::OnInvalidateAll(bool flag) {
  if (!m_document) return;
  const int cells = CellCount();
  for (int slot = 0; slot < cells; ++slot)
    if (CImageViewport* viewport = GetViewport(slot)) viewport->SetImage(nullptr, flag);
  ShowOverlays(GetOverlayDefault());
  Invalidate();
}

void CPagePane::ReloadPage() {
  if (!m_document) return;
  const int cells = CellCount();
  for (int slot = 0; slot < cells; ++slot)
    if (CImageViewport* viewport = GetViewport(slot))
      viewport->SetImage(m_document->GetImageInTile(slot), false);
  ShowOverlays(GetOverlayDefault());
  Invalidate();
}

void CPagePane::ShowOverlays(bool visible) {
  if (m_overlaysPinned || !m_document) return;
  m_overlaysShown = visible;
}

bool CPagePane::GetOverlayDefault() {
  return GetViewsAppShell()->IsOverlaySwitchOn();
}

bool CPagePane::PinOverlays(bool visible) {
  m_overlaysPinned = false;
  ShowOverlays(visible);
  m_overlaysPinned = true;
  return m_overlaysShown;
}

void CPagePane::UnpinOverlays() {
  m_overlaysPinned = false;
  ShowOverlays(GetOverlayDefault());
}

void CPagePane::MarkShownImages(bool active) {
  const int flag =
      active && !GetViewsAppShell()->IsSingleSeries() ? EICS_ACTIVE : EICS_VISIBLE;
  for (int slot = 0; slot < GetViewportCount(); ++slot) {
    CImageViewport* viewport = GetViewport(slot);
    IViewImage* image = viewport ? viewport->GetImage() : nullptr;
    if (IViewSlice* slice = image ? image->GetSlice() : nullptr) slice->SetCacheState(flag, true);
  }
}

bool CPagePane::ShowsImage(IViewImage* image) {
  if (!image) return false;
  for (int slot = 0; slot < GetViewportCount(); ++slot) {
    CImageViewport* viewport = GetViewport(slot);
    CImagePane* pane = viewport ? viewport->GetImagePane() : nullptr;
    if (pane && pane->GetImage() == image) return true;
  }
  return false;
}

bool IsImageOnAnyPage(IViewImage* image) {
  bool found = false;
  CZor2Doc::ForEachDocument([&](CZor2Doc* document) {
    if (found || document->IsClosing()) return;
    for (plat::ui::View* v : document->Views()) {
      auto* view = dynamic_cast<CZor2View*>(v);
      auto* pane = view ? dynamic_cast<CPagePane*>(view->GetPagePane()) : nullptr;
      if (pane && pane->ShowsImage(image)) found = true;
    }
  });
  return found;
}
