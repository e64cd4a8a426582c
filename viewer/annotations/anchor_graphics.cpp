/*
 * Passes the marker, circle and connecting line of anchors to one shared drawing helper, then lets
 * the base text graphic draw the label. Both Draw methods scale image points by the host's zoom
 * and keep the result; NearAnchor tests against the point of the last draw. Deleting an anchor
 * edits the owner's list first, then has the host rebuild its measurements and broadcasts the
 * change.
 */
#include "viewer/annotations/anchor_graphics.h"

#include <cfloat>

#include "viewer/model/slice.h"

namespace {

IAnchorDrawingHelpers* g_helpers = nullptr;
constexpr double kNoPoint = DBL_MAX;

}  // namespace

void SetAnchorDrawingHelpers(IAnchorDrawingHelpers* helpers) { g_helpers = helpers; }
IAnchorDrawingHelpers* GetAnchorDrawingHelpers() { return g_helpers; }

CFrozen3dAnchorGraphic::CFrozen3dAnchorGraphic() { AddDefaultInteractors(); }

void CFrozen3dAnchorGraphic::Draw(plat::ui::Dc* dc) {
  CTextLabelGraphic* host = GetLabelHost();
  const CGraffity* r = GetGraffity();
  if (host && r && r->type[0] == 6) {
    const double scale = host->GetZoom();
    CSlice* slice = host->GetSlice();
    const double spacing = slice ? slice->GetSpacingX() : 0.0;
    m_anchorPoint = S2dPoint(r->points[0] * scale, r->points[1] * scale);
    SAnchorDrawing d;
    d.point = m_anchorPoint;
    d.colour = r->color;
    d.label = GetRect();
    d.hasDiameter = r->type[2] == 4;
    // A positive anchorDiameter wins over precise[0]. The spacing turns millimetres into view
    // pixels: 10 mm at 0.5 mm per pixel and zoom 2 gives 40. Without a slice or a spacing the
    // diameter is 0.
    const double mm = r->anchorDiameter > 0 ? r->anchorDiameter : r->precise[0];
    d.diameter = spacing > 0 ? mm * scale / spacing : 0.0;
    if (g_helpers) g_helpers->DrawAnchor(dc, d);
  }
  CTextGraphic::Draw(dc);
}

bool CFrozen3dAnchorGraphic::NearAnchor(int x, int y) const {
  const double dx = x - m_anchorPoint.x, dy = y - m_anchorPoint.y;
  return dx * dx + dy * dy < 100;
}

void CFrozen3dAnchorGraphic::Delete() {
  IGraffityOwner* owner = GetOwner();
  CTextLabelGraphic* host = GetLabelHost();
  const CGraffity* r = GetGraffity();
  if (!owner || !host || !r) {
    CLabelGraffityGraphic::Delete();
    return;
  }
  // Copied now, because r may not outlive the removal of its record below.
  const int id = r->graffityId;
  // Keeps this graphic alive while its own record goes; members are still used after the loop.
  cfc::ref<CGraphic> keep(this);
  // Runs from the end, so that a removal does not shift the indices still to visit.
  for (int i = owner->GetGraffityCount() - 1; i >= 0; --i) {
    const CGraffity* g = owner->GetGraffityAt(i);
    if (!g) continue;
    const bool anchor = g->type[0] == 6 && g->graffityId == id;
    const bool measurement = g->type[0] == 7 && (g->fromAnchor == id || g->toAnchor == id);
    if (anchor || measurement) owner->RemoveGraffityAt(i);
  }
  m_owner = nullptr;
  host->RebuildMeasurements();
  host->Invalidate();
  if (IMeasurementView* view = host->GetMeasurementView())
    BroadcastGraffityChanged(CGraffityChangedEvent(view, owner));
}

void CFrozen3dAnchorMeasGraphic::Draw(plat::ui::Dc* dc) {
  // Both ends stay at DBL_MAX unless both anchors are found, and the helper is called even then.
  m_from = m_to = S2dPoint(kNoPoint, kNoPoint);
  CTextLabelGraphic* host = GetLabelHost();
  const CGraffity* r = GetGraffity();
  IGraffityOwner* owner = GetOwner();
  if (host && r && owner && r->type[0] == 7) {
    const CGraffity* from = nullptr;
    const CGraffity* to = nullptr;
    for (int i = 0; i < owner->GetGraffityCount(); ++i) {
      const CGraffity* g = owner->GetGraffityAt(i);
      if (!g || g->type[0] != 6) continue;
      if (g->graffityId == r->fromAnchor && !from) from = g;
      if (g->graffityId == r->toAnchor && !to) to = g;
    }
    if (from && to) {
      const double scale = host->GetZoom();
      m_from = S2dPoint(from->points[0] * scale, from->points[1] * scale);
      m_to = S2dPoint(to->points[0] * scale, to->points[1] * scale);
    }
    SAnchorMeasurementDrawing d;
    d.from = m_from;
    d.to = m_to;
    d.colour = r->color;
    d.label = GetRect();
    if (g_helpers) g_helpers->DrawAnchorMeasurement(dc, d);
  }
  CTextGraphic::Draw(dc);
}
