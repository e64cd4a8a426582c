/*
 * Fills, clears and draws the grid of image viewports that shows one page of a document. Slots
 * count viewports on the page and indices count images in the series; the page number times the
 * cell count links the two. The methods that change images then reapply the overlay default, which
 * a pin can block, and invalidate the pane. Arranging the page in single-series mode also spreads
 * the first visible image's display state to series images that no page shows.
 */
#include "viewer/panes/page_pane.h"

#include <algorithm>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"
#include "viewer/panes/panes_services.h"
#include "viewer/series/envelope_views.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace {
namespace ui = plat::ui;
}  // namespace

UI_IMPLEMENT_DYNAMIC(CPagePane, CViewPagePane)

CPagePane::CPagePane(CZor2Doc* document, IViewportHost* host) : CViewPagePane(document, host) {}

void CPageLayout::Arrange(CGroupGraphic* group) {
  // The base arranges first; the loop below reads the visibility and images that result from it.
  CViewPageLayout::Arrange(group);
  if (!m_document || !GetViewsAppShell()->IsSingleSeries()) return;
  std::vector<IViewImage*> shown;
  IViewImage* first = nullptr;
  const int n = group->GetChildCount();
  for (int i = 0; i < n; ++i) {
    cfc::ref<CGraphic> child = group->GetChildRef(i);
    auto* viewport = dynamic_cast<CImageViewport*>(child.get());
    if (!viewport || !(viewport->GetFlags() & CGraphic::kVisible)) continue;
    CImagePane* pane = viewport->GetImagePane();
    if (IViewImage* image = pane ? pane->GetImage() : nullptr) {
      shown.push_back(image);
      if (!first) first = image;
    }
  }
  if (first) ShareDisplayState(first, shown);
}

// Copies the first image's display state to the series images that are on no page, so they match
// it when they are paged in. Images on view keep their own state.
void CPageLayout::ShareDisplayState(IViewImage* first, const std::vector<IViewImage*>& shown) {
  auto* source = dynamic_cast<CEnvelopeViewImage*>(first);
  CImageEnvelope* state = source ? source->GetEnvelope() : nullptr;
  IViewSeries* series = m_document->GetSequence();
  if (!state || !series) return;
  const ui::Size imageSize = source->GetImageSize();
  const int count = series->GetImageCount();
  for (int i = 0; i < count; ++i) {
    auto* image = dynamic_cast<CEnvelopeViewImage*>(series->GetImage(i));
    if (!image || image == source || !image->GetModelSlice() || !image->GetEnvelope()) continue;
    // Images on this page are ruled out by the list at hand, before the costlier search through
    // the open documents.
    if (std::find(shown.begin(), shown.end(), image) != shown.end()) continue;
    const ui::Size size = image->GetImageSize();
    // The page search comes last because it walks the views of the documents; images of another
    // size never reach it.
    if (size.cx != imageSize.cx || size.cy != imageSize.cy || IsImageOnAnyPage(image)) continue;
    state->CopyDisplayStateTo(*image->GetEnvelope());
  }
}

void CPagePane::SetAnnotationTemplate(CAnnotationTemplate* annotationTemplate, bool onlyIfApplicable) {
  const int cells = CellCount();
  for (int i = 0; i < cells; ++i)
    if (CImageViewport* viewport = GetViewport(i))
      if (CAnnotationPane* pane = viewport->GetAnnotationPane())
        pane->SetTemplate(annotationTemplate, onlyIfApplicable);
}

CAnnotationTemplate* CPagePane::GetAnnotationTemplate(int index) {
  CImageViewport* viewport = GetViewport(index);
  CAnnotationPane* pane = viewport ? viewport->GetAnnotationPane() : nullptr;
  return pane ? pane->GetTemplate() : nullptr;
}

void CPagePane::RebuildAnnotations() {
  const int cells = CellCount();
  for (int i = 0; i < cells; ++i) {
    CImageViewport* viewport = GetViewport(i);
    if (!viewport || !viewport->GetImage()) continue;
    if (CAnnotationPane* pane = viewport->GetAnnotationPane()) pane->Rebuild();
  }
}

// Compares the slice's image id, so a different image object with the same id counts as shown;
// ShowsImage compares the objects themselves.
bool CPagePane::IsImageShown(const std::wstring& identifier) {
  const int cells = CellCount();
  for (int i = 0; i < cells; ++i) {
    CImageViewport* viewport = GetViewport(i);
    auto* image = viewport ? dynamic_cast<CEnvelopeViewImage*>(viewport->GetImage()) : nullptr;
    const CSlice* slice = image ? image->GetModelSlice() : nullptr;
    if (slice && slice->GetImageId() == identifier) return true;
  }
  return false;
}

CImageViewport* CPagePane::HitTestViewport(int x, int y) {
  const int n = GetChildCount();
  for (int i = 0; i < n; ++i) {
    auto* viewport = dynamic_cast<CImageViewport*>(GetChild(i));
    if (!viewport) continue;
    const ui::Rect r = viewport->GetRect();
    // Right and bottom edges are excluded, so a point on the border of two touching viewports
    // belongs to one: with x from 0 to 200, 199 hits and 200 does not. A point in a gap yields
    // null.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return viewport;
  }
  return nullptr;
}

// The view is passed as the viewport host, which DrawStudyFrame later casts back to a CZor2View.
CViewPagePane* CreatePanesPagePane(CZor2Doc* document, CZor2View* view) {
  return new CPagePane(document, view);
}

void CPagePane::ResetPageLayout() {
  if (!m_document) return;
  int columns = 1, rows = 1;
  GetPageFormat(columns, rows);
  // Installing a CPageLayout is what brings the display-state sharing into later arrangements.
  SetLayout(new CPageLayout(columns, rows, m_document));
}

// Gives 0 without a document, so loops bounded by it do not run.
int CPagePane::CellCount() {
  return m_document ? m_document->GetImagesPerPage() : 0;
}

// Clears the slots whose image lies in the half-open index range [first, end). With 4 cells on
// page 2 the offset is 8, so the range [9, 11) clears slots 1 and 2.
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

// Clears the whole page without asking for a sequence, unlike the range version.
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

void CPagePane::Draw(plat::ui::Dc* dc) {
  CViewPagePane::Draw(dc);
  if (!GetViewsAppShell()->IsCardioModeActive()) DrawStudyFrame(dc);
}

void CPagePane::DrawStudyFrame(plat::ui::Dc* dc) {
  namespace win = plat::ui::win;
  auto* view = dynamic_cast<CZor2View*>(m_host);
  if (!m_document || !dc || !view) return;
  IPanesServices::SStudyFrameStyle style;
  if (!GetPanesServices().GetStudyFrameStyle(view, style) || !style.enabled || style.suppressed)
    return;
  const ui::Point at = GetPosition();
  const int width = GetSize().cx, height = GetSize().cy;
  auto polyline = [&](win::HPEN pen, int inset) {
    const ui::Point points[5] = {{at.x + inset, at.y + inset},
                                 {at.x + width - inset, at.y + inset},
                                 {at.x + width - inset, at.y + height - inset},
                                 {at.x + inset, at.y + height - inset},
                                 {at.x + inset, at.y + inset}};
    win::HGDIOBJ old = dc->SelectObject(pen);
    dc->Polyline(points, 5);
    dc->SelectObject(old);
  };
  win::LOGBRUSH brush;
  if (style.themeColours) {
    brush.lbColor = style.themeColour;
    static const DWORD kDashes[2] = {6, 6};
    win::HPEN pen =
        style.prior
            ? ui::ExtCreatePen(win::PS_GEOMETRIC | win::PS_USERSTYLE | win::PS_ENDCAP_FLAT, 2,
                               &brush, 2, kDashes)
            : ui::ExtCreatePen(win::PS_GEOMETRIC | win::PS_SOLID | win::PS_ENDCAP_SQUARE, 2,
                               &brush, 0, nullptr);
    polyline(pen, 2);
    ui::DeleteObject(pen);
    return;
  }
  if (!style.draw) return;
  const int w = std::max(1, style.lineWidth);
  const int type = w > 1 ? 0 : style.lineType;
  brush.lbColor = style.colour;
  win::HPEN pen = type == 1 && w == 1
                      ? ui::CreatePen(win::PS_DASH, 1, style.colour)
                      : ui::ExtCreatePen(win::PS_GEOMETRIC | (type == 1 ? win::PS_DASH : win::PS_SOLID),
                                         static_cast<DWORD>(w), &brush, 0, nullptr);
  polyline(pen, w);
  if (style.doubleLine) polyline(pen, w + 5);
  ui::DeleteObject(pen);
}
