/*
 * Lets the user resize a region rectangle whose record belongs to a provider. The drag interactor
 * edits that record directly while the mouse moves; only at the end does UpdateRegion derive the
 * sorted rectangle and its fractions, which are then announced. The record is fetched anew from
 * the provider at each use, with an empty member record standing in when there is none.
 */
#include "viewer/annotations/roi_rect_graphic.h"

#include <algorithm>

#include "viewer/annotations/measurement_graphic.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;

namespace {

// Edges and corners of a hovered region follow the mouse in image pixels; the end announces
// the region.
class CROIRectDragInteractor : public CGraphicDragInteractor {
 public:
  CROIRectDragInteractor() : CGraphicDragInteractor(141, 143) {}
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_button != CInputEvent::kLeft || !CGraphicDragInteractor::IsStartEvent(event))
      return false;
    auto* g = dynamic_cast<CROIRectGraphic*>(GetGraphic());
    // A drag needs a hovered edge or corner as well as the highlight, so a press elsewhere is not
    // taken.
    return g && g->GetProvider() && g->GetHighlightState() == 1 &&
           g->GetHoverHandle() != CLabelGraffityGraphic::kNoHandle;
  }
  void BeginDrag(int, int) override {
    auto* g = dynamic_cast<CROIRectGraphic*>(GetGraphic());
    // The handle is fixed here for the whole drag, so a later change of hover can't switch to
    // another edge.
    m_handle = g ? g->GetHoverHandle() : CLabelGraffityGraphic::kNoHandle;
  }
  void DragTo(int x, int y) override {
    auto* g = dynamic_cast<CROIRectGraphic*>(GetGraphic());
    auto* host = g ? dynamic_cast<CTextLabelGraphic*>(g->GetParent()) : nullptr;
    if (!g || !host || !g->GetProvider()) return;
    // Both points are converted to image pixels because the record is kept in them. Region and
    // fractions stay as they were until the drag ends.
    CLabelGraffityGraphic::DragLabelHandle(*g->GetGraffity(), m_handle,
                                           host->ViewToImage(Point{x, y}),
                                           host->ViewToImage(m_last));
    g->Refresh(true);
    host->Invalidate();
  }
  void OnDragEnd(int, int) override {
    auto* g = dynamic_cast<CROIRectGraphic*>(GetGraphic());
    if (!g || !g->GetProvider()) return;
    // Must come before the announcement, which reads the fractions computed here.
    g->UpdateRegion();
    const double* f = g->GetFractions();
    g->GetProvider()->AnnounceRegion(f[0], f[1], f[2], f[3], 2);
  }

 private:
  int m_handle = CLabelGraffityGraphic::kNoHandle;
};

}  // namespace

CROIRectGraphic::CROIRectGraphic(IRoiRegionProvider* provider) : m_provider(provider) {
  m_empty.type[0] = 2, m_empty.type[1] = 2;
  m_empty.value.clear();
  CTextGraphic::SetColor(w::RGB(255, 255, 125));
  SetShowConnector(true);
  SetPenStyle(0);
  // The points are copied unsorted and the fractions stay 0 until UpdateRegion runs.
  if (CGraffity* r = provider ? provider->GetRegionRecord() : nullptr)
    m_region = ui::Rect{r->points[0], r->points[1], r->points[2], r->points[3]};
  // Only the hover of the default interactors stays, then the region's drag.
  AddDefaultInteractors();
  if (CDispatchInteractor* d = GetDispatchInteractor()) d->RemoveRange(1, d->GetCount());
  cfc::ref<CInteractor> drag(new CROIRectDragInteractor);
  SetInteractor(drag.get());
}

CGraffity* CROIRectGraphic::GetGraffity() {
  CGraffity* r = m_provider ? m_provider->GetRegionRecord() : nullptr;
  // Never null, so callers may dereference the result without a test.
  return r ? r : &m_empty;
}

void CROIRectGraphic::Draw(ui::Dc* dc) {
  // The record is tested at the provider, because GetGraffity would hand out the empty one.
  if (!m_provider || !m_provider->IsRegionShown() || !m_provider->GetRegionRecord()) return;
  CLabelGraffityGraphic::Draw(dc);
}

void CROIRectGraphic::UpdateRegion() {
  Refresh(true);
  if (!m_provider || !m_provider->IsRegionShown()) return;
  const CGraffity* r = m_provider->GetRegionRecord();
  if (!r) return;
  // A drag can pull an edge past its opposite, so the corners are sorted. Points 300, 50, 100, 250
  // become left 100, top 50, right 300, bottom 250; in a 400 by 500 image the fractions are 0.1,
  // 0.5, 0.25, 0.75.
  m_region = ui::Rect{std::min(r->points[0], r->points[2]), std::min(r->points[1], r->points[3]),
                      std::max(r->points[0], r->points[2]), std::max(r->points[1], r->points[3])};
  const ui::Size s = m_provider->GetRegionImageSize();
  // Without a usable image size the previous fractions remain, although the rectangle is already
  // new.
  if (s.cx <= 0 || s.cy <= 0) return;
  m_fractions[0] = static_cast<double>(m_region.top) / s.cy;
  m_fractions[1] = static_cast<double>(m_region.bottom) / s.cy;
  m_fractions[2] = static_cast<double>(m_region.left) / s.cx;
  m_fractions[3] = static_cast<double>(m_region.right) / s.cx;
}
