/*
 * Edits, picks and paints a free-hand contour whose control points are held in image pixels and
 * whose text is measured from the curve between them. Each paint rebuilds two caches in view
 * pixels, the outline samples with their spline parameters and the control points; picking reads
 * these caches, so a hit refers to the last painted state. Three interactors turn mouse events
 * into calls on the graphic. Adding and moving run as begin, move and end and share m_editIndex,
 * which the end step resets to -1, while deleting is a single step. During an add or move the
 * label holds a placeholder, and EndPointEdit then recomputes the text and broadcasts the change.
 */
#include "viewer/annotations/freehand_graphic.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/annotations/gsps_items.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

constexpr unsigned kCalculating = 4042;
constexpr std::uint32_t kCmdFreehand = 33322;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The plain int casts elsewhere truncate
// instead, so the two are not interchangeable.
int RoundAway(double v) {
  return static_cast<int>(std::lround(v));
}

// Null when the graphic has no view.
ui::Hwnd ViewWindow(CGraphic* g) {
  CGraphicView* v = g->GetView();
  return v ? v->GetSafeHwnd() : nullptr;
}

// Null for a null pointer and for a graphic of another class, which is how the start tests turn
// down events over something else.
CFreehandROIGraffityGraphic* RegionOf(CGraphic* g) {
  return dynamic_cast<CFreehandROIGraffityGraphic*>(g);
}

// Adding a point: a press near the outline but not on a control point, with the free-hand
// tool active.
class CAddPointInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    CFreehandROIGraffityGraphic* g = RegionOf(event.m_current);
    if (!g || g != GetGraphic() || event.m_kind != CInputEvent::kButtonDown ||
        event.m_button != CInputEvent::kLeft)
      return false;
    IMeasurementView* view = g->GetMeasurementView();
    CTextLabelGraphic* host = g->GetLabelHost();
    if (!view || !host || !view->CanEditGraphics() || !g->PointsEditable() ||
        !view->IsCommandRunning(kCmdFreehand))
      return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    // Control points take precedence: a press that ControlPointAt accepts is left to the move
    // interactor.
    if (g->GetGraffity()->spline.PointCount() == 0 || g->ControlPointAt(p.x, p.y) >= 0)
      return false;
    // Walks the samples of the last paint from the end; the first one within 10 view pixels
    // decides. A press 6 across and 8 down from a sample gives 36 + 64 = 100 and still counts, the
    // same reach that BeginAddPoint applies.
    const auto& samples = g->Samples();
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
      const double d2 = double(it->x - p.x) * (it->x - p.x) + double(it->y - p.y) * (it->y - p.y);
      if (d2 <= 100) return d2 > 0;
    }
    return false;
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kButtonUp;
  }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    CTextLabelGraphic* host = g->GetLabelHost();
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    host->ClipCursorToViewport(*g, 0);
    // BeginAddPoint can still refuse, so its result is kept: Move and Finish touch the contour
    // only when a point was really inserted.
    m_adding = g->BeginAddPoint(p.x, p.y);
  }
  void Move(plat::ui::Object*, CInputEvent& event) override {
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    if (!m_adding) return;
    const Point p = g->GetLabelHost()->ViewToLocal(event.m_client.x, event.m_client.y);
    g->MoveAddedPoint(p.x, p.y);
  }
  void Finish(plat::ui::Object* target, CInputEvent& event) override {
    // Holds a reference for the whole method, because g is a raw pointer that is still used after
    // the base class has finished the interaction.
    cfc::ref<CGraphic> keep(GetGraphic());
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    CInteractor::Finish(target, event);
    // The qualified name selects the Release of the CClipCursor base, the counterpart of
    // ClipCursorToViewport in Start.
    g->CClipCursor::Release();
    if (m_adding) g->EndPointEdit(true);
    m_adding = false;
  }

 private:
  bool m_adding = false;
};

// Moving a point: a press on a control point; close neighbours merge into it.
class CMovePointInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    CFreehandROIGraffityGraphic* g = RegionOf(event.m_current);
    if (!g || g != GetGraphic() || event.m_kind != CInputEvent::kButtonDown ||
        event.m_button != CInputEvent::kLeft)
      return false;
    CTextLabelGraphic* host = g->GetLabelHost();
    IMeasurementView* view = g->GetMeasurementView();
    if (!host || !view || !view->CanEditGraphics() || !g->IsHighlighted()) return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    // The index found here is what Start hands to BeginMovePoint, so the start test must have
    // succeeded just before Start runs.
    m_index = g->ControlPointAt(p.x, p.y);
    return m_index >= 0;
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kButtonUp;
  }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    g->GetLabelHost()->ClipCursorToViewport(*g, 0);
    // The cursor shown before the drag is kept here and put back by Finish.
    m_saved = GetViewCursor();
    SetViewCursor(LoadCachedCursor(537));
    // Merging neighbours can shift the point's index, so m_index is out of date after this call;
    // the graphic follows the point through m_editIndex.
    g->BeginMovePoint(m_index);
  }
  void Move(plat::ui::Object*, CInputEvent& event) override {
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    const Point p = g->GetLabelHost()->ViewToLocal(event.m_client.x, event.m_client.y);
    g->MovePointTo(p.x, p.y);
  }
  void Finish(plat::ui::Object* target, CInputEvent& event) override {
    cfc::ref<CGraphic> keep(GetGraphic());
    CFreehandROIGraffityGraphic* g = RegionOf(GetGraphic());
    CInteractor::Finish(target, event);
    g->CClipCursor::Release();
    SetViewCursor(m_saved);
    // False leaves the contour open or closed as it was; only adding a point closes it.
    g->EndPointEdit(false);
  }

 private:
  int m_index = -1;
  w::HCURSOR m_saved = nullptr;
};

// Deleting a point: a double click on a control point.
class CDeletePointInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    CFreehandROIGraffityGraphic* g = RegionOf(event.m_current);
    if (!g || g != GetGraphic() || event.m_kind != CInputEvent::kDoubleClick) return false;
    IMeasurementView* view = g->GetMeasurementView();
    CTextLabelGraphic* host = g->GetLabelHost();
    if (!view || !host || !view->CanEditGraphics() || !g->PointsEditable()) return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    m_index = g->ControlPointAt(p.x, p.y);
    return m_index >= 0;
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent&) override { return true; }
  // The whole interaction happens here: it is started and finished at once, and the point is
  // deleted only after the interaction has ended.
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    CInteractor::Finish(target, event);
    RegionOf(GetGraphic())->DeletePoint(m_index);
  }

 private:
  int m_index = -1;
};

}  // namespace

CFreehandROIGraffityGraphic::CFreehandROIGraffityGraphic(bool interactive) : CMeasurementGraphic(1) {
  // Without these interactors the contour can still be loaded, measured and drawn, but no mouse
  // event starts a point edit.
  if (interactive) {
    SetInteractor(new CMovePointInteractor);
    SetInteractor(new CDeletePointInteractor);
    SetInteractor(new CAddPointInteractor);
    InstallInteractors(141, 143);
  }
}

// Writes only to the label and leaves the record's value alone, so the last measured text stays in
// the record until UpdateTexts replaces it.
void CFreehandROIGraffityGraphic::SetCalculatingText() {
  GetLabel(0)->SetText(AnnotationString(kCalculating));
  Invalidate();
}

void CFreehandROIGraffityGraphic::SetGraffity(const CGraffity& record) {
  CGraffityVisualizer::SetGraffity(record);
  const CGraffity* r = GetGraffity();
  CTextGraphic* label = GetLabel(0);
  label->SetFont(r->font);
  label->SetColor(r->color);
  // Types 10 and 11 show neither text nor handles unless type[2] is 5. For 11 with 5 the label
  // text is set as usual; for 11 with 2 both flags are cleared.
  if ((r->type[1] == 10 || r->type[1] == 11) && r->type[2] != 5) {
    m_labelShown = false;
    m_handlesShown = false;
  } else {
    label->SetText(r->value);
  }
  label->Show(m_labelShown && r->type[0] != 8 && r->type[0] != 9);
  RecalcIfFlagged(false);
  Refresh(true);
}

void CFreehandROIGraffityGraphic::Attach(IGraffityOwner* owner, int index) {
  CGraffityVisualizer::Attach(owner, index);
  CGraffity* r = GetGraffity();
  // Three points are the fewest that enclose an area, so contours of one or two points stay open.
  if (r->spline.PointCount() >= 3 && !r->spline.IsClosed()) r->spline.SetClosed(true);
}

// Turns the contour into points spaced one image pixel apart along the curve, for measuring. It
// works on a copy; a contour of fewer than two points comes back unchanged.
CContourSpline CFreehandROIGraffityGraphic::Resample(const CContourSpline& contour) {
  CContourSpline source = contour;
  const int n = source.PointCount();
  if (n < 2) return source;
  CContourSpline out;
  // Four control points give an end of 3 when open and 4 when closed. The end itself is not
  // sampled, since the loop runs while t is below it.
  const double end = source.GetCount() - 1;  // n on a closed contour: the closing segment too
  double t = 0;
  for (int guard = 0; guard < 1000000 && t < end; ++guard) {
    const S2dPoint p = source.PointAt(t);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) break;
    out.AddPoint(p);
    const double next = source.FindParameterAtDistance(t, 1.0);
    // A parameter that does not advance would add the same point over and over, so the walk stops
    // there and returns what it has; the guard caps the number of samples as well.
    if (!std::isfinite(next) || next <= t) break;
    t = next;
  }
  return out;
}

void CFreehandROIGraffityGraphic::UpdateTexts() {
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  // Returning here leaves needRecalc set, so the text stays marked for recalculation.
  if (!slice) return;
  CGraffity* r = GetGraffity();
  const CContourSpline sampled = Resample(r->spline);
  const bool ultrasound = slice->GetModalityCode() == MODALITY_US;
  double pixelSize = slice->GetSpacingX();
  // The spacing for ultrasound depends on where the contour lies, so it is looked up by bounding
  // box, except when type[2] is 2, which keeps the slice's own spacing.
  if (ultrasound && r->type[2] != 2) {
    Rect box{};
    if (sampled.PointCount() >= 2) {
      // The inverted start values let the first sample set all four sides. Coordinates are
      // truncated: samples (10.7, 5.2) and (20.9, 8.1) give the box 10, 5, 20, 8. With fewer than
      // two samples the box stays all zero.
      box = Rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
      for (int i = 0; i < sampled.PointCount(); ++i) {
        const S2dPoint p = sampled.GetPoint(i);
        box.left = std::min(box.left, static_cast<int>(p.x));
        box.top = std::min(box.top, static_cast<int>(p.y));
        box.right = std::max(box.right, static_cast<int>(p.x));
        box.bottom = std::max(box.bottom, static_cast<int>(p.y));
      }
    }
    pixelSize = slice->GetCalibratedSpacing(box);
  }
  const std::wstring text = slice->GetFreehandText(sampled, pixelSize, ultrasound);
  r = GetGraffity();
  r->value = text;
  r->loadedValue = text;
  r->needRecalc = false;
  r->textStale = false;
  // The record receives the new text even when the label is hidden.
  if (m_labelShown) GetLabel(0)->SetText(text);
}

// Puts the label to the lower right of the contour: 10 right of the last point and 20 below the
// lowest one. A last point at x 150 and a greatest y of 200 give (160, 220), before fitting.
bool CFreehandROIGraffityGraphic::PlaceDefaultText(bool convert) {
  if (!CanPlaceTexts()) return false;
  CGraffity* r = GetGraffity();
  const CContourSpline& c = r->spline;
  Point t{0, 0};
  if (c.GetCount() > 0) {
    // On a closed contour the last entry is the closing one, which repeats the first point.
    t.x = static_cast<int>(c.GetPoint(c.GetCount() - 1).x);
    for (int i = 0; i < c.PointCount(); ++i)
      t.y = std::max(t.y, static_cast<int>(c.GetPoint(i).y));
    t.x += 10;
    t.y += 20;
  }
  CTextLabelGraphic* host = GetLabelHost();
  // With convert set, the fit is done in view pixels and the result is turned back, because the
  // record stores image pixels. FitTextLocation may refuse, and then the record is left unchanged.
  if (convert && host) t = host->ImageToView(t);
  if (!FitTextLocation(t, true)) return false;
  if (convert && host) t = host->ViewToImage(t);
  SetTextLocation(*GetGraffity(), 0, t);
  return true;
}

// Returns 2 for the label, 1 for the outline and 0 for neither. The label is tested first and so
// wins where the two overlap.
int CFreehandROIGraffityGraphic::PickPart(int x, int y) {
  CTextGraphic* label = GetLabel(0);
  const Rect r = label->GetRect();
  if (label->IsVisible() && x >= r.left && x < r.right && y >= r.top && y < r.bottom) return 2;
  for (const SSample& s : m_samples)
    if (double(s.x - x) * (s.x - x) + double(s.y - y) * (s.y - y) <= 100) return 1;
  return 0;
}

// Gives the first control point less than 10 view pixels away, or -1: a point 9 pixels off is hit,
// one exactly 10 off is not.
int CFreehandROIGraffityGraphic::ControlPointAt(int x, int y) const {
  for (std::size_t i = 0; i < m_viewPoints.size(); ++i) {
    const Point p = m_viewPoints[i];
    if (double(p.x - x) * (p.x - x) + double(p.y - y) * (p.y - y) < 100) {
      const int n = const_cast<CFreehandROIGraffityGraphic*>(this)->GetGraffity()->spline.PointCount();
      // A closed contour has one view point more than it has control points. The remainder folds
      // that closing entry back: with five points, entry 5 is point 0.
      return n > 0 ? static_cast<int>(i) % n : -1;
    }
  }
  return -1;
}

bool CFreehandROIGraffityGraphic::BeginDrag(int x, int y) {
  m_part = PickPart(x, y);
  if (CTextLabelGraphic* host = GetLabelHost())
    host->ClipCursorToViewport(*this, m_part == 2 ? 20 : 0);
  // Only the label can be dragged as a whole; the outline changes through the point interactors.
  return m_part == 2;
}

void CFreehandROIGraffityGraphic::MoveBy(double dx, double dy) {
  CGraffity* r = GetGraffity();
  if (m_part == 2) {
    r->textLocation[0] = RoundAway(r->textLocation[0] + dx);
    r->textLocation[1] = RoundAway(r->textLocation[1] + dy);
  } else {
    // With any part other than the label the offsets are not used; the layout and the text are
    // only brought up to date.
    Refresh(true);
    UpdateTexts();
  }
  Refresh(true);
  Invalidate();
}

// Rounds a view position and brings it back into the pane. In a pane 800 wide, -5 becomes 1 and
// 803 becomes 799, while 0 and 800 themselves are kept. Without a host it only rounds.
Point CFreehandROIGraffityGraphic::KeepInPane(double x, double y) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return Point{RoundAway(x), RoundAway(y)};
  const ui::Size s = host->GetSize();
  if (x < 0) x = 1;
  if (y < 0) y = 1;
  if (x > s.cx) x = s.cx - 1;
  if (y > s.cy) y = s.cy - 1;
  return Point{RoundAway(x), RoundAway(y)};
}

// Inserts a control point where the outline was pressed. The nearest sample tells which segment
// was hit, through its spline parameter.
bool CFreehandROIGraffityGraphic::BeginAddPoint(int x, int y) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host || m_samples.empty()) return false;
  std::size_t best = 0;
  double bestD = 1e300;
  for (std::size_t i = 0; i < m_samples.size(); ++i) {
    const double d = double(m_samples[i].x - x) * (m_samples[i].x - x) +
                     double(m_samples[i].y - y) * (m_samples[i].y - y);
    if (d < bestD) bestD = d, best = i;
  }
  if (bestD > 100) return false;
  CContourSpline& c = GetGraffity()->spline;
  const int n = c.PointCount();
  // A whole parameter value is a control point, so rounding up gives the point that follows the
  // press: 2.4 inserts at index 3, between points 2 and 3. On the closing segment of five points
  // 4.3 rounds to 5, which wraps to 0 and still lies between the last point and the first.
  int index = static_cast<int>(std::ceil(m_samples[best].t));
  if (index >= n) index = 0;
  const double zoom = host->GetZoom();
  // View to image pixels, fraction dropped: view x 105 at zoom 2 is 52.5 and is stored as 52.
  c.InsertPoint(index, S2dPoint{std::trunc(x / zoom), std::trunc(y / zoom)});
  m_editIndex = index;
  SetCalculatingText();
  return true;
}

void CFreehandROIGraffityGraphic::MoveAddedPoint(int x, int y) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host || m_editIndex < 0) return;
  // Clamped in the view first, then converted, so a pointer outside the pane cannot carry the
  // point out with it. The result is in whole image pixels.
  const Point p = host->ViewToImage(KeepInPane(x, y));
  GetGraffity()->spline.SetPointRaw(m_editIndex, S2dPoint{double(p.x), double(p.y)});
  Invalidate();
}

// The order matters: the contour is closed before the text is measured from it, and listeners are
// told last, when the record already holds the new text.
void CFreehandROIGraffityGraphic::EndPointEdit(bool close) {
  CContourSpline& c = GetGraffity()->spline;
  if (close && c.PointCount() > 1) c.SetClosed(true);
  m_editIndex = -1;
  UpdateTexts();
  Invalidate();
  BroadcastGraffityChanged(CGraffityChangedEvent(GetMeasurementView(), nullptr));
}

// Prepares a move and removes control points crowded around the chosen one, so that the outline
// does not fold over them during the drag. Returns false, with nothing changed, for a bad index or
// a missing host.
bool CFreehandROIGraffityGraphic::BeginMovePoint(int index) {
  CTextLabelGraphic* host = GetLabelHost();
  CContourSpline& c = GetGraffity()->spline;
  const int n = c.PointCount();
  if (!host || index < 0 || index >= n) return false;
  const S2dPoint at = c.GetPoint(index);
  const S2dPoint p{std::round(at.x), std::round(at.y)};
  // Ten view pixels expressed in image pixels: 5 at zoom 2, 20 at zoom 0.5.
  const double reach = 10 / host->GetZoom();
  auto close = [&](int i) {
    const S2dPoint q = c.GetPoint(i);
    return std::hypot(q.x - p.x, q.y - p.y) <= reach;
  };
  std::vector<int> gone;
  // Each scan runs outwards from the chosen point and stops at the first neighbour out of reach,
  // so a near point beyond a far one survives. Neither scan reaches index 0, so the first point is
  // never merged away.
  for (int i = index + 1; i < n && close(i); ++i) gone.push_back(i);
  for (int i = index - 1; i >= 1 && close(i); --i) gone.push_back(i);
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  // Each point removed in front of the moving one lowers its index by one. Moving point 4 with 2,
  // 3 and 5 close by removes all three, and the point ends up at index 2.
  int moving = index;
  for (int i : gone)
    if (i < index) --moving;
  if (!gone.empty()) c.RemovePoints(gone);
  m_editIndex = moving;
  SetCalculatingText();
  return true;
}

void CFreehandROIGraffityGraphic::MovePointTo(int x, int y) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host || m_editIndex < 0) return;
  const Point v = KeepInPane(x, y);
  CContourSpline& c = GetGraffity()->spline;
  const int count = c.GetCount();
  const S2dPoint first = c.GetPoint(0), last = c.GetPoint(count - 1);
  // True when the last entry repeats the first point exactly, as at the seam of a closed contour;
  // SetPoint is told so.
  const bool together = count >= 3 && first.x == last.x && first.y == last.y;
  // The image position keeps its fraction here: view x 101 at zoom 2 becomes 50.5.
  c.SetPoint(m_editIndex, S2dPoint{v.x / host->GetZoom(), v.y / host->GetZoom()}, together);
  Invalidate();
}

bool CFreehandROIGraffityGraphic::DeletePoint(int index) {
  CContourSpline& c = GetGraffity()->spline;
  // Also covers the -1 that ControlPointAt returns for a miss.
  if (index < 0 || index >= c.PointCount()) return false;
  c.RemovePoint(index);
  Invalidate();
  UpdateTexts();
  return true;
}

// Strokes the contour with the pen the caller has selected. The shadow pass is shifted by 3 pixels
// and leaves m_samples alone; the normal pass appends the samples that later picking relies on.
void CFreehandROIGraffityGraphic::DrawOutline(ui::Dc* dc, const CGraffity& r, bool shadow,
                                              int) {
  CTextLabelGraphic* host = GetLabelHost();
  const double zoom = host ? host->GetZoom() : 1.0;
  CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
  CContourSpline c = r.spline;
  const int count = c.GetCount();
  std::vector<Point> pts;
  const double shift = shadow ? 3 : 0;
  // With type[2] equal to 5 the points are joined by straight lines, so the vertices themselves
  // are the samples and their index is the parameter.
  if (r.type[2] == 5) {
    for (int i = 0; i < count; ++i) {
      const S2dPoint p = c.GetPoint(i);
      pts.push_back(Point{RoundAway(p.x * zoom + shift), RoundAway(p.y * zoom + shift)});
      if (!shadow) m_samples.push_back(SSample{static_cast<int>(p.x * zoom), static_cast<int>(p.y * zoom), double(i)});
    }
    if (pts.empty()) return;
    if (r.type[1] == 11)
      kit.DrawPolygon(pts.data(), static_cast<int>(pts.size()), true);
    else
      kit.DrawPolyline(pts.data(), static_cast<int>(pts.size()), false);
    return;
  }
  if (c.PointCount() < 2) return;
  const double end = count - 1;
  double t = 0;
  for (int guard = 0; guard < 1000000 && t < end; ++guard) {
    const S2dPoint p = c.PointAt(t);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) break;
    Point v = shadow ? Point{RoundAway(p.x * zoom + 3), RoundAway(p.y * zoom + 3)}
                     : KeepInPane(p.x * zoom, p.y * zoom);
    pts.push_back(v);
    if (!shadow) m_samples.push_back(SSample{v.x, v.y, t});
    // The step is one image pixel, not one view pixel: at zoom 4 the samples lie about 4 view
    // pixels apart, still well within the pick reach of 10.
    const double next = c.FindParameterAtDistance(t, 1.0);
    if (!std::isfinite(next) || next <= t) break;
    t = next;
  }
  if (pts.size() >= 2) kit.DrawPolyline(pts.data(), static_cast<int>(pts.size()), !shadow);
}

void CFreehandROIGraffityGraphic::OnDraw(ui::Dc* dc) {
  // Recalculation, measuring and layout come before the record is copied below, so the copy used
  // for drawing holds their results.
  RecalcIfFlagged(true);
  Refresh(true);
  RefreshStaleTexts();
  MeasureLabels(*dc);
  Relayout();
  const CGraffity view = *GetGraffity();  // the outline is scaled while it is drawn
  CTextLabelGraphic* host = GetLabelHost();
  const int width = PenWidth();
  const bool grey = IsGrayscaleDisplay(ViewWindow(this)) || (host && host->IsGrayscale());
  // Only type[1] 11 is filled; otherwise the null brush keeps the shapes hollow.
  w::HBRUSH fill = view.type[1] == 11 ? ui::CreateSolidBrush(view.color) : nullptr;
  w::HGDIOBJ oldBrush = dc->SelectObject(fill ? static_cast<w::HGDIOBJ>(fill)
                                              : ui::GetStockObject(w::NULL_BRUSH));
  // DrawOutline appends, so without this the samples of earlier paints would pile up and be
  // picked.
  m_samples.clear();
  // The highlight goes first so that the contour itself is drawn over it. It is yellow, or white
  // on a grey display where the colour would be lost.
  if (m_highlighted) {
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, 2, grey ? w::RGB(255, 255, 255) : w::RGB(255, 255, 0));
    w::HGDIOBJ old = dc->SelectObject(pen);
    DrawOutline(dc, view, true, width);
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  }
  {
    const bool red = m_highlighted && view.type[2] == 5;
    // The value 255 is pure red, since a COLORREF keeps red in its lowest byte.
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, red ? 2 : width, red ? 255 : view.color);
    w::HGDIOBJ old = dc->SelectObject(pen);
    DrawOutline(dc, view, false, width);
    // GDI objects must not be deleted while selected, so the old pen goes back in first.
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  }
  const double zoom = host ? host->GetZoom() : 1.0;
  // Rebuilt even when no handles are shown, because ControlPointAt searches this list.
  m_viewPoints.clear();
  for (int i = 0; i < view.spline.GetCount(); ++i) {
    const S2dPoint p = view.spline.GetPoint(i);
    m_viewPoints.push_back(Point{RoundAway(p.x * zoom), RoundAway(p.y * zoom)});
  }
  if (m_handlesShown && m_highlighted && !m_viewPoints.empty()) {
    CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
    Point last = m_viewPoints.front();
    for (std::size_t i = 1; i < m_viewPoints.size(); ++i) {
      const Point p = m_viewPoints[i];
      // Handles within 10 pixels of the last one drawn are skipped. For points in a row at x 0, 8,
      // 15 and 40, only 15 and 40 get one. The first point is just the starting reference; on a
      // closed contour its handle can come from the closing entry. Skipped points can still be
      // picked.
      if (double(p.x - last.x) * (p.x - last.x) + double(p.y - last.y) * (p.y - last.y) <= 100)
        continue;
      kit.DrawRectangle(p.x - 2, p.y - 2, p.x + 2, p.y + 2, true);
      kit.FillRect(Rect{p.x - 2, p.y - 2, p.x + 2, p.y + 2}, view.color);
      last = p;
    }
  }
  if (m_labelShown && view.spline.PointCount() > 1 && view.type[0] != 8 && view.type[0] != 9 &&
      !m_viewPoints.empty()) {
    const Rect r = GetLabel(0)->GetRect();
    const Point anchor = m_viewPoints.front();
    const double d2 = double(r.right - anchor.x) * (r.right - anchor.x) +
                      double(r.bottom - anchor.y) * (r.bottom - anchor.y);
    const bool inside = anchor.x >= r.left - 10 && anchor.x < r.right + 10 &&
                        anchor.y >= r.top - 10 && anchor.y < r.bottom + 10;
    // The leader underlines the label and runs on to the first control point, but only when that
    // point is clear of the label. With the label's lower right corner at (100, 50) and the point
    // at (106, 58), the squared distance is 100, which passes, yet the point lies within the
    // 10-pixel margin around the label, so no leader is drawn.
    if (d2 > 99 && !inside && r.Width() > 0) {
      w::LOGBRUSH brush;
      brush.lbStyle = w::BS_SOLID;
      brush.lbColor = view.color;
      const DWORD dashes[2] = {6, 6};
      w::HPEN pen = ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_USERSTYLE | w::PS_ENDCAP_FLAT,
                                     host && host->IsPrinting() ? 2 : 1, &brush, 2, dashes);
      w::HGDIOBJ old = dc->SelectObject(pen);
      const int mode = dc->SetBkMode(w::TRANSPARENT);
      const Point line[3] = {{r.left, r.bottom}, {r.right, r.bottom}, anchor};
      CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
      kit.DrawPolyline(line, 3, false);
      dc->SetBkMode(mode);
      dc->SelectObject(old);
      ui::DeleteObject(pen);
    }
  }
  // The brush is likewise deselected before it is deleted; the null brush is a stock object and is
  // not deleted.
  dc->SelectObject(oldBrush);
  if (fill) ui::DeleteObject(fill);
}

// Exports the contour and its label as separate objects. The bounds come from the context, and the
// label is measured on a GSPSDC before the texts are centred, since centring depends on their
// size.
bool CFreehandROIGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  if (!context) return false;
  RecalcIfFlagged(false);
  SetBounds(context->GetBounds());
  {
    GSPSDC measure;
    MeasureLabels(measure);
  }
  CenterTexts();
  const CGraffity* r = GetGraffity();
  SGspsObject outline;
  // Uses the same distinction as DrawOutline: type[2] other than 5 is a curve, and 5 is a polygon
  // when type[1] is 11, else a polyline.
  outline.kind = r->type[2] != 5    ? SGspsObject::kCurve
                 : r->type[1] == 11 ? SGspsObject::kPolygon
                                    : SGspsObject::kPolyline;
  outline.color = r->color;
  // The control points are written, not the dense samples, each rounded to a whole pixel. On a
  // closed contour the closing entry is included.
  for (int i = 0; i < r->spline.GetCount(); ++i) {
    const S2dPoint p = r->spline.GetPoint(i);
    outline.points.push_back(S2dPoint{double(RoundAway(p.x)), double(RoundAway(p.y))});
  }
  context->Add(outline);
  CTextGraphic* label = GetLabel(0);
  if (m_labelShown && r->spline.PointCount() > 1 && !label->GetText().empty()) {
    SGspsObject text;
    text.kind = SGspsObject::kText;
    text.color = r->color;
    const Rect b = label->GetRect();
    // Two opposite corners of the label box, top left and bottom right.
    text.points = {S2dPoint{double(b.left), double(b.top)}, S2dPoint{double(b.right), double(b.bottom)}};
    text.text = label->GetText();
    context->Add(text);
  }
  return true;
}

void CFreehandROIGraffityGraphic::ShowContextMenu(Point screen) {
  IMeasurementView* view = GetMeasurementView();
  if (!view) return;
  IMeasurementView::SMenuState state;
  state.grayed.push_back(32897);
  // The cell under the pointer is made current before the menu opens.
  view->SetCurrentCellAtPoint(screen);
  view->TrackMeasurementMenu(2, screen, state, this);
}
