/*
 * Shows, picks, drags and labels an ellipse kept as the end points of its two axes: precise[0..3]
 * holds the first axis, precise[4..7] the second. Centre, semi-axes and rotation are derived from
 * them on demand. MoveBy and ResizeTo change the axes only when the new place passes a check
 * against the pane, and then recompute the text. Drawing works on a copy of the record in view
 * coordinates and stores the handle positions that picking reads later. Saving records the same
 * picture as presentation state objects.
 */
#include "viewer/annotations/ellipse_graphic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/window.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/model/gestational_age.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Ids of texts from AnnotationString. The two "not applicable" texts serve as formats for one
// number, the circumference.
constexpr unsigned kNotCalibrated = 52035;
constexpr unsigned kHcNotApplicable = 4040;
constexpr unsigned kAcNotApplicable = 4041;
constexpr std::uint32_t kCmdHc = 33325;

int RoundAway(double v) {
  return static_cast<int>(std::lround(v));
}

double Length(const S2dPoint& a, const S2dPoint& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

S2dPoint Mid(const S2dPoint& a, const S2dPoint& b) {
  return S2dPoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// The kind says which arguments the format takes: 0 only a, 1 a and b, anything else a, c and d.
// The format must match, and the result must fit into 255 characters.
std::wstring Printf(const wchar_t* format, double a, double b = 0, int c = 0, int d = 0,
                    int kind = 0) {
  wchar_t buffer[256];
  if (kind == 0)
    std::swprintf(buffer, 256, format, a);
  else if (kind == 1)
    std::swprintf(buffer, 256, format, a, b);
  else
    std::swprintf(buffer, 256, format, a, c, d);
  return buffer;
}

ui::Hwnd ViewWindow(CGraphic* g) {
  CGraphicView* v = g->GetView();
  return v ? v->GetSafeHwnd() : nullptr;
}

// A pen selected for the scope of a drawing step.
class CScopedPen {
 public:
  // Takes over the pen: the destructor selects the old object again and then deletes the pen, in
  // that order, since a selected pen cannot be deleted.
  CScopedPen(ui::Dc* dc, w::HPEN pen) : m_dc(dc), m_pen(pen), m_old(dc->SelectObject(pen)) {}
  ~CScopedPen() {
    m_dc->SelectObject(m_old);
    ui::DeleteObject(m_pen);
  }

 private:
  ui::Dc* m_dc;
  w::HPEN m_pen;
  w::HGDIOBJ m_old;
};

w::HPEN DashedPen(int width, w::COLORREF color, ui::Dc* dc) {
  // Pixels per millimetre from the finer of the two resolutions: 96 dpi gives 960 / 254 = 3, so
  // dashes and gaps of 2 mm are 6 pixels each. The lower limit of 1 keeps the dash lengths from
  // becoming 0.
  const int dpmm = std::max(1, std::max(dc->GetDeviceCaps(w::LOGPIXELSX),
                                        dc->GetDeviceCaps(w::LOGPIXELSY)) * 10 / 254);
  const DWORD dashes[2] = {static_cast<DWORD>(2 * dpmm), static_cast<DWORD>(2 * dpmm)};
  w::LOGBRUSH brush;
  brush.lbStyle = w::BS_SOLID;
  brush.lbColor = color;
  return ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_USERSTYLE | w::PS_ENDCAP_FLAT,
                          static_cast<DWORD>(width), &brush, 2, dashes);
}

}  // namespace

namespace {

// Resizing: a left press (centre fixed) or a press with the middle button held (opposite end
// fixed) on a handle of the highlighted ellipse; the dragged end follows the mouse.
class CEllipseResizeInteractor : public CInteractor {
 public:
  // Accepts only its own graphic, visible and highlighted, and remembers which handle was hit and
  // with which kind of press; Move needs both.
  bool IsStartEvent(CInputEvent& event) override {
    auto* g = dynamic_cast<CEllipseGraffityGraphic*>(event.m_current);
    if (!g || g != GetGraphic() || event.m_kind != CInputEvent::kButtonDown) return false;
    const std::uint32_t keys =
        event.m_keyFlags & (w::MK_LBUTTON | w::MK_RBUTTON | w::MK_MBUTTON | w::MK_SHIFT |
                            w::MK_CONTROL);
    const bool middle = (keys & w::MK_MBUTTON) != 0;
    // Without the middle button the left one must be the only key or button down, so Shift, Ctrl
    // or a second button rules the resize out.
    if (!middle && !(keys == w::MK_LBUTTON && event.m_button == CInputEvent::kLeft)) return false;
    IMeasurementView* view = g->GetMeasurementView();
    CTextLabelGraphic* host = g->GetLabelHost();
    if (!view || !host || !(g->GetFlags() & CGraphic::kVisible) || !g->IsHighlighted() ||
        view->IsOverlayWindowShown())
      return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    for (int i = 0; i < 4; ++i) {
      const Point h = g->HandlePosition(i);
      // A box of 10 by 10 pixels around the handle. Where boxes overlap, the handle with the
      // lowest index wins.
      if (p.x >= h.x - 5 && p.x <= h.x + 4 && p.y >= h.y - 5 && p.y <= h.y + 4) {
        m_handle = i;
        m_middle = middle;
        return true;
      }
    }
    return false;
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kButtonUp;
  }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    m_saved = GetViewCursor();
    SetViewCursor(LoadCachedCursor(537));
    m_last = event.m_client;
    auto* g = static_cast<CEllipseGraffityGraphic*>(GetGraphic());
    if (CTextLabelGraphic* host = g->GetLabelHost()) host->ClipCursorToViewport(*g, 0);
  }
  void Move(plat::ui::Object*, CInputEvent& event) override {
    // Steps of at most one pixel in both directions are ignored. m_last keeps the last accepted
    // position, so a slow drag adds up and takes effect at two pixels.
    if (std::abs(event.m_client.x - m_last.x) <= 1 && std::abs(event.m_client.y - m_last.y) <= 1)
      return;
    m_last = event.m_client;
    auto* g = static_cast<CEllipseGraffityGraphic*>(GetGraphic());
    CTextLabelGraphic* host = g->GetLabelHost();
    if (!host) return;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    // The result is not needed: a refused position leaves the ellipse as it was, and the next
    // mouse move tries again.
    g->ResizeTo(m_handle, host->ViewToImage(S2dPoint{double(p.x), double(p.y)}), m_middle);
  }
  void Finish(plat::ui::Object* target, CInputEvent& event) override {
    // The reference keeps the graphic alive until AnnounceDrag, whatever EndDrag and the base
    // class's Finish release on the way.
    cfc::ref<CGraphic> keep(GetGraphic());
    auto* g = static_cast<CEllipseGraffityGraphic*>(GetGraphic());
    SetViewCursor(m_saved);
    g->EndDrag();
    CInteractor::Finish(target, event);
    g->AnnounceDrag();
  }

 private:
  int m_handle = 0;
  bool m_middle = false;
  Point m_last;
  w::HCURSOR m_saved = nullptr;
};

}  // namespace

CEllipseGraffityGraphic::CEllipseGraffityGraphic(bool interactive) : CMeasurementGraphic(1) {
  // A graphic that is not interactive gets no interactors and takes no part in dragging.
  if (interactive) InstallInteractors(141, 143, new CEllipseResizeInteractor);
}

// Centre and rotation come from the first axis only. Ends (10,20), (50,20), (30,10), (30,30) give
// centre (30,20), semi-axes 20 and 10 and rotation 0. With an unset end the result is not valid
// and the derived values must not be used.
CEllipseGraffityGraphic::SGeometry CEllipseGraffityGraphic::GeometryOf(const CGraffity& r) {
  SGeometry g;
  g.a = S2dPoint{r.precise[0], r.precise[1]};
  g.b = S2dPoint{r.precise[2], r.precise[3]};
  g.c = S2dPoint{r.precise[4], r.precise[5]};
  g.d = S2dPoint{r.precise[6], r.precise[7]};
  g.valid = !IsUnsetPoint(g.a) && !IsUnsetPoint(g.b) && !IsUnsetPoint(g.c) && !IsUnsetPoint(g.d);
  if (!g.valid) return g;
  g.centre = Mid(g.a, g.b);
  g.semiA = Length(g.a, g.b) / 2;
  g.semiB = Length(g.c, g.d) / 2;
  g.rotation = g.semiA > 0 ? std::atan2(g.b.y - g.a.y, g.b.x - g.a.x) : 0.0;
  return g;
}

// The inverse of the reading above: point i goes to precise[2i] and precise[2i + 1].
void CEllipseGraffityGraphic::SetAxisPoints(CGraffity& r, const S2dPoint& a, const S2dPoint& b,
                                            const S2dPoint& c, const S2dPoint& d) {
  const S2dPoint p[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    r.precise[2 * i] = p[i].x;
    r.precise[2 * i + 1] = p[i].y;
  }
}

void CEllipseGraffityGraphic::SetGraffity(const CGraffity& record) {
  CGraffityVisualizer::SetGraffity(record);
  // From here on the graphic's own record is used, not the argument.
  const CGraffity* r = GetGraffity();
  CTextGraphic* label = GetLabel(0);
  label->SetText(r->value);
  label->SetFont(r->font);
  label->SetColor(r->color);
  // The same condition decides about the leader line in OnDraw and about the label in the saved
  // state; the three must stay in step.
  label->Show(r->type[0] == 1 || r->type[2] == 6);
  RecalcIfFlagged(false);
  Refresh(true);
}

bool CEllipseGraffityGraphic::IsCircle() {
  const SGeometry g = GeometryOf(*GetGraffity());
  // Compared as float, so that axes differing only by the rounding errors of repeated double
  // arithmetic still count as equal.
  return g.valid && static_cast<float>(Length(g.a, g.b)) == static_cast<float>(Length(g.c, g.d));
}

// Gives 0 for nothing, 1 to 4 for a handle, or kLabel. The label wins over a handle beneath it,
// and among overlapping handles the last one wins.
int CEllipseGraffityGraphic::PickPart(int x, int y) {
  int part = 0;
  for (int i = 0; i < 4; ++i) {
    const Point h = m_handles[i];
    if (x >= h.x - 5 && x <= h.x + 5 && y >= h.y - 5 && y <= h.y + 5) part = i + 1;
  }
  if (PickLabel(x, y)) return kLabel;
  return part;
}

bool CEllipseGraffityGraphic::PickLabel(int x, int y) {
  CTextGraphic* label = GetLabel(0);
  if (!label->IsVisible() || label->GetText().empty()) return false;
  const Rect r = label->GetRect();
  // Right and bottom edges are outside, as usual for rectangles. A hidden or empty label is never
  // hit.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool CEllipseGraffityGraphic::PickForHover(int x, int y) {
  return PickPart(x, y) != 0 || IsInsideInner(x, y);
}

// A hit in the inner ellipse also changes the state: IsInsideInner sets m_inside and m_part.
bool CEllipseGraffityGraphic::IsPicked(int x, int y) {
  return PickLabel(x, y) || PickHandle(x, y) || IsInsideInner(x, y);
}

// The result is rounded to whole image pixels, so the inside test moves in steps of one pixel.
S2dPoint CEllipseGraffityGraphic::ToEllipseFrame(const S2dPoint& p) {
  const SGeometry g = GeometryOf(*GetGraffity());
  const double c = std::cos(g.rotation), s = std::sin(g.rotation);
  const double dx = p.x - g.centre.x, dy = p.y - g.centre.y;
  // The inverse of the ellipse's turn: B - centre comes to (a, 0).
  return S2dPoint{static_cast<double>(RoundAway(dx * c + dy * s)),
                  static_cast<double>(RoundAway(-dx * s + dy * c))};
}

bool CEllipseGraffityGraphic::IsInsideEllipse(Point view, double a, double b) {
  CTextLabelGraphic* host = GetLabelHost();
  // Also keeps the division below from meeting a zero semi-axis.
  if (!host || a <= 0 || b <= 0) return false;
  const S2dPoint image = host->ViewToImage(S2dPoint{double(view.x), double(view.y)});
  const S2dPoint f = ToEllipseFrame(image);
  // Points on the curve count as outside. With semi-axes 20 and 10, (12,6) gives 0.36 + 0.36 =
  // 0.72 and is inside; (16,8) gives 1.28 and is not.
  return f.x * f.x / (a * a) + f.y * f.y / (b * b) < 1;
}

// Builds the axis ends of an ellipse half as large around the same centre, from the stored
// handles. Handles at (10,20) and (50,20) give the centre (30,20) and the inner ends (20,20) and
// (40,20).
void CEllipseGraffityGraphic::ComputeInnerPoints() {
  const Point c{(m_handles[0].x + m_handles[1].x) / 2, (m_handles[0].y + m_handles[1].y) / 2};
  const S2dPoint ca{(m_handles[0].x - c.x) / 2.0, (m_handles[0].y - c.y) / 2.0};
  const S2dPoint cc{(m_handles[2].x - c.x) / 2.0, (m_handles[2].y - c.y) / 2.0};
  m_inner[0] = S2dPoint{c.x + ca.x, c.y + ca.y};
  m_inner[1] = S2dPoint{c.x - ca.x, c.y - ca.y};
  m_inner[2] = S2dPoint{c.x + cc.x, c.y + cc.y};
  m_inner[3] = S2dPoint{c.x - cc.x, c.y - cc.y};
}

// Tests the half-size ellipse that serves as the grip for moving the whole. A hit marks the
// graphic as entered and selects the whole as the dragged part; a miss leaves both members as they
// were.
bool CEllipseGraffityGraphic::IsInsideInner(int x, int y) {
  const CGraffity* r = GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  if (r->type[0] == 9 || !host) return false;
  ComputeInnerPoints();
  // The inner points are in view coordinates but the test works in image coordinates, so the
  // semi-axes are converted first.
  const double ia = host->ViewToImageLength(Length(m_inner[0], m_inner[1]) / 2);
  const double ib = host->ViewToImageLength(Length(m_inner[2], m_inner[3]) / 2);
  if (!IsInsideEllipse(Point{x, y}, ia, ib)) return false;
  m_inside = true;
  m_part = kWhole;
  return true;
}

bool CEllipseGraffityGraphic::BeginDrag(int x, int y) {
  // A handle or the label takes precedence; the inner ellipse is asked only when neither was hit.
  m_part = PickPart(x, y);
  if (m_part == 0 && IsInsideInner(x, y)) m_part = kWhole;
  if (CTextLabelGraphic* host = GetLabelHost())
    host->ClipCursorToViewport(*this, m_part == kLabel ? 20 : 0);
  // On a handle the answer is false, because handles are dragged by the resize interactor and not
  // by MoveBy.
  return m_part == kLabel || m_part == kWhole;
}

// Moves the part chosen by BeginDrag by a distance in image coordinates. The label moves alone,
// while the whole moves its four ends and its text together or not at all.
void CEllipseGraffityGraphic::MoveBy(double dx, double dy) {
  CGraffity* r = GetGraffity();
  if (m_part == kLabel) {
    r->textLocation[0] = RoundAway(r->textLocation[0] + dx);
    r->textLocation[1] = RoundAway(r->textLocation[1] + dy);
  } else if (m_part == kWhole) {
    const SGeometry g = GeometryOf(*r);
    if (!g.valid) return;
    bool ok;
    if (IsCircle()) {
      ok = CanMoveCircle(dx, dy);
    } else {
      S2dPoint p[4] = {{g.a.x + dx, g.a.y + dy},
                       {g.b.x + dx, g.b.y + dy},
                       {g.c.x + dx, g.c.y + dy},
                       {g.d.x + dx, g.d.y + dy}};
      // Sorted by y, the first end is the top and the last the bottom; the middle two are told
      // apart by x. For ends (10,20), (50,20), (30,10), (30,30) this gives top (30,10), bottom
      // (30,30), left (10,20) and right (50,20).
      std::sort(p, p + 4, [](const S2dPoint& u, const S2dPoint& v) { return u.y < v.y; });
      const S2dPoint top = p[0], bottom = p[3];
      const S2dPoint left = p[1].x < p[2].x ? p[1] : p[2];
      const S2dPoint right = p[1].x < p[2].x ? p[2] : p[1];
      ok = CanPlace(top, bottom, right, left);
    }
    if (!ok) return;
    for (int i = 0; i < 8; i += 2) {
      r->precise[i] += dx;
      r->precise[i + 1] += dy;
    }
    // Both coordinates at -1 mean that the text has no place yet. Shifting them would turn that
    // mark into a real position.
    if (r->textLocation[0] != -1 || r->textLocation[1] != -1) {
      r->textLocation[0] = RoundAway(r->textLocation[0] + dx);
      r->textLocation[1] = RoundAway(r->textLocation[1] + dy);
    }
    ComputeInnerPoints();
    // The text depends on the pixels and the calibration under the ellipse, so it is computed
    // again after the ends have moved.
    UpdateTexts();
  }
  Refresh(true);
  Invalidate();
}

// Checks twelve points against the pane: the four ends and two more beside each end. Without a
// host there is no pane and every place is accepted.
bool CEllipseGraffityGraphic::CanPlace(const S2dPoint& t, const S2dPoint& b, const S2dPoint& r,
                                       const S2dPoint& l) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return true;
  const ui::Size pane = host->GetSize();
  const S2dPoint c = Mid(t, b);
  auto half = [&](const S2dPoint& base, const S2dPoint& end) {
    // Goes from one end half a semi-axis towards another: with centre (30,20), right (50,20) and
    // top (30,10), half(r, t) is (50,15), just outside the curve between the two ends.
    return S2dPoint{base.x + (end.x - c.x) / 2, base.y + (end.y - c.y) / 2};
  };
  struct STest {
    S2dPoint p;
    int leastX;
  };
  const STest tests[12] = {{t, 1},           {b, 1},           {r, 1},           {l, 3},
                           {half(r, t), 1},  {half(r, b), 1},  {half(l, t), 3},  {half(l, b), 3},
                           {half(t, l), 3},  {half(t, r), 3},  {half(b, l), 1},  {half(b, r), 1}};
  for (const STest& test : tests) {
    // Must come before the rounding, since infinity and NaN have no integer value.
    if (!std::isfinite(test.p.x) || !std::isfinite(test.p.y)) return false;
    const Point v = host->ImageToView(Point{RoundAway(test.p.x), RoundAway(test.p.y)});
    if (v.y < 1 || v.x >= pane.cx || v.y >= pane.cy || v.x < test.leastX) return false;
  }
  return true;
}

// Tests the square around the circle, and each side only when the move goes towards it, so a
// circle that already sticks out can still be brought back. Left and top are compared in image
// coordinates, right and bottom in view coordinates.
bool CEllipseGraffityGraphic::CanMoveCircle(double dx, double dy) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return true;
  const SGeometry g = GeometryOf(*GetGraffity());
  const S2dPoint centre{double(RoundAway(g.centre.x)), double(RoundAway(g.centre.y))};
  const double radius = Length(centre, g.c);
  const Rect square{RoundAway(centre.x - radius), RoundAway(centre.y - radius),
                    RoundAway(centre.x + radius), RoundAway(centre.y + radius)};
  const ui::Size pane = host->GetSize();
  const Point br = host->ImageToView(Point{square.right, square.bottom});
  const double vdx = host->ImageToViewLength(dx), vdy = host->ImageToViewLength(dy);
  // With the left side at 10, a move by -7 ends at 3 and is allowed; one by -8 ends at 2 and is
  // refused.
  if (dx < 0 && (square.left < 1 || square.left + dx <= 2)) return false;
  if (dy < 0 && (square.top < 1 || square.top + dy < 1)) return false;
  if (dx > 0 && !(br.x < pane.cx && br.x + vdx < pane.cx)) return false;
  if (dy > 0 && (br.y >= pane.cy || br.y + vdy >= pane.cy)) return false;
  return true;
}

// Moves one axis end to the given image point and rebuilds the other three. Handles 0 and 1 are
// the ends of the first axis, 2 and 3 those of the second. False means that the record is
// unchanged.
bool CEllipseGraffityGraphic::ResizeTo(int handle, const S2dPoint& image, bool keepOpposite) {
  CGraffity* r = GetGraffity();
  const SGeometry g = GeometryOf(*r);
  if (!g.valid || handle < 0 || handle > 3) return false;
  const S2dPoint p{std::max(0.0, image.x), std::max(0.0, image.y)};
  S2dPoint ends[4] = {g.a, g.b, g.c, g.d};
  // Flipping the lowest bit gives the other end of the same axis: 0 and 1, 2 and 3. The next line
  // gives the first index of the other axis.
  const int opposite = handle ^ 1;
  const int other = handle < 2 ? 2 : 0;
  const double otherHalf = Length(ends[other], ends[other + 1]) / 2;
  // With centre (30,20) and ends (10,20) and (50,20), dragging the right end to (60,20) either
  // keeps the centre and mirrors the left end to (0,20), or keeps the left end and moves the
  // centre to (35,20).
  S2dPoint centre = keepOpposite ? Mid(p, ends[opposite]) : g.centre;
  const S2dPoint far = keepOpposite ? ends[opposite]
                                    : S2dPoint{2 * centre.x - p.x, 2 * centre.y - p.y};
  // The other axis keeps its length, perpendicular through the centre, on the same side.
  const double ux = p.x - centre.x, uy = p.y - centre.y;
  const double len = std::hypot(ux, uy);
  // An end dragged onto the centre leaves no direction for the perpendicular, and the division
  // below would fail.
  if (len < 1e-9) return false;
  S2dPoint n{-uy / len, ux / len};
  const S2dPoint oldDir{ends[other].x - g.centre.x, ends[other].y - g.centre.y};
  // Turns the perpendicular round when it points away from the old end, so that the two ends of
  // the other axis do not swap. In the example n is (0,1), the old end lies at (0,-10) from the
  // centre, and n becomes (0,-1).
  if (n.x * oldDir.x + n.y * oldDir.y < 0) n = S2dPoint{-n.x, -n.y};
  const S2dPoint o1{centre.x + n.x * otherHalf, centre.y + n.y * otherHalf};
  const S2dPoint o2{centre.x - n.x * otherHalf, centre.y - n.y * otherHalf};
  S2dPoint next[4];
  next[handle] = p;
  next[opposite] = far;
  next[other] = o1;
  next[other + 1] = o2;
  bool ok;
  if (keepOpposite) {
    const bool pFirst = p.y <= far.y;
    ok = CanPlace(pFirst ? p : far, pFirst ? far : p, o1.x >= o2.x ? o1 : o2,
                  o1.x >= o2.x ? o2 : o1);
  } else {
    // Top, bottom, right, left as the move of the whole ellipse orders them.
    S2dPoint q[4] = {next[0], next[1], next[2], next[3]};
    std::sort(q, q + 4, [](const S2dPoint& u, const S2dPoint& v) { return u.y < v.y; });
    ok = CanPlace(q[0], q[3], q[1].x < q[2].x ? q[2] : q[1], q[1].x < q[2].x ? q[1] : q[2]);
  }
  if (!ok) return false;
  // The record is written only after the check, and before UpdateTexts, which reads the new axes
  // from it.
  SetAxisPoints(*r, next[0], next[1], next[2], next[3]);
  UpdateTexts();
  m_inside = true;
  Refresh(true);
  Invalidate();
  return true;
}

void CEllipseGraffityGraphic::RefreshStaleMark() {
  CGraffity* r = GetGraffity();
  // An ellipse with an unset end has nothing to compute yet, so its pending requests are dropped.
  if (!GeometryOf(*r).valid) {
    r->textStale = false;
    r->recalcRequest = false;
    r->needRecalc = false;
    return;
  }
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (slice && r->needRecalc && (r->textStale || r->recalcRequest)) {
    // Built from loadedValue and not from value, so that repeated drawing does not add one
    // question mark after another.
    r->value = r->loadedValue + L" ?";
    GetLabel(0)->SetText(r->value);
  }
}

// Computes the label text from the axes and the slice: size or gestational age on ultrasound,
// pixel statistics otherwise. Without a slice, for type 2 or with an unset end, the old text
// stays.
void CEllipseGraffityGraphic::UpdateTexts() {
  CGraffity* r = GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (r->type[0] == 2 || !slice) return;
  const SGeometry g = GeometryOf(*r);
  if (!g.valid) return;
  std::wstring text;
  if (slice->GetModalityCode() == MODALITY_US) {
    const double xs[4] = {g.a.x, g.b.x, g.c.x, g.d.x}, ys[4] = {g.a.y, g.b.y, g.c.y, g.d.y};
    const Rect box{static_cast<int>(*std::min_element(xs, xs + 4)),
                   static_cast<int>(*std::min_element(ys, ys + 4)),
                   static_cast<int>(*std::max_element(xs, xs + 4)),
                   static_cast<int>(*std::max_element(ys, ys + 4))};
    const double s = slice->GetCalibratedSpacing(box);
    const double a = g.semiA, b = g.semiB;
    // A spacing this close to 0 means no calibration, and lengths in centimetres cannot be given.
    if (std::fabs(s) < 0.0001) {
      text = AnnotationString(kNotCalibrated);
    } else {
      // The perimeter is approximated as 2π times the root of the mean squared semi-axis; the
      // divisions by 10 and 100 turn millimetres into centimetres. Semi-axes of 100 pixels at a
      // spacing of 0.5 give 31.4 cm and 78.5 cm².
      const double perimeter = std::sqrt((a * a + b * b) * 0.5) * (s * 6.28318) / 10;
      const double area = a * 3.14159 * b * s * s / 100;
      if (r->type[2] == 2) {
        // The kind is read back from the old text, so an "HC=" measurement stays one when it is
        // changed after its command has ended. Without an equals sign the whole text is compared.
        const std::wstring before = r->value.substr(0, r->value.find(L'='));
        IMeasurementView* view = GetMeasurementView();
        const bool hc = before == L"HC" || (view && view->IsCommandRunning(kCmdHc));
        const double age = hc ? GestationalAgeFromHeadCircumference(perimeter)
                              : GestationalAgeFromAbdominalCircumference(perimeter);
        // Outside 12 to 42.1 weeks no age is given, and the text shows the circumference in the
        // "not applicable" wording.
        if (age < 12 || age > 42.1) {
          text = Printf(AnnotationString(hc ? kHcNotApplicable : kAcNotApplicable).c_str(),
                        perimeter);
        } else {
          int weeks = static_cast<int>(age);
          int days = RoundAway((age - weeks) * 7);
          // Rounding can fill up the week: 20.95 weeks leave 0.95 × 7 = 6.65 days, rounded to 7,
          // which becomes 21 weeks and 0 days.
          if (days >= 7) {
            ++weeks;
            days = 0;
          }
          text = std::wstring(hc ? L"HC=" : L"AC=") +
                 Printf(L"%.1f cm\nGA=%dw%dd", perimeter, 0, weeks, days, 2);
        }
      } else {
        text = Printf(L"A:%.2f cm\u00b2, P:%.2f cm", area, perimeter, 0, 0, 1);
      }
    }
  } else {
    CSlice::SPlacement at;
    const double c = std::cos(g.rotation), s = std::sin(g.rotation);
    at.m11 = c, at.m12 = -s, at.m21 = s, at.m22 = c;
    at.dx = g.centre.x;
    at.dy = g.centre.y;
    // The statistics take whole semi-axes; a length a rounding error put just below a whole
    // number keeps that number.
    auto whole = [](double v) {
      const double r = std::round(v);
      return std::fabs(v - r) < 1e-6 ? r : v;
    };
    text = slice->GetEllipseStatisticsText(whole(g.semiA), whole(g.semiB), g.rotation, at);
  }
  r = GetGraffity();
  r->value = text;
  // The computed text also becomes the base to which RefreshStaleMark would add its mark.
  r->loadedValue = text;
  r->textStale = false;
  GetLabel(0)->SetText(text);
}

// Puts the text to the lower right of the ellipse. It also works while only some ends are set.
// When the text cannot be fitted, the result is false and the stored location stays.
bool CEllipseGraffityGraphic::PlaceDefaultText(bool convert) {
  CGraffity* r = GetGraffity();
  const SGeometry g = GeometryOf(*r);
  if (IsUnsetPoint(g.a)) return false;
  double x = IsUnsetPoint(g.b) ? g.a.x : (g.a.x + g.b.x) / 2;
  double y = g.a.y;
  // The lowest end set so far counts. Ends (10,20), (50,20), (30,10), (30,30) start from (30,30),
  // and without conversion the text goes to (40,60).
  for (const S2dPoint& p : {g.b, g.c, g.d})
    if (!IsUnsetPoint(p)) y = std::max(y, p.y);
  double ox = 10, oy = 30;
  // Converted, the offsets are screen distances, so the gap looks the same at every zoom.
  if (convert) {
    ox = ScreenToImage(ox);
    oy = ScreenToImage(oy);
  }
  CTextLabelGraphic* host = GetLabelHost();
  Point t{RoundAway(x + ox), RoundAway(y + oy)};
  Point v = host ? host->ImageToView(t) : t;
  if (!FitTextLocation(v, true)) return false;
  t = host ? host->ViewToImage(v) : v;
  r = GetGraffity();
  r->textLocation[0] = t.x;
  r->textLocation[1] = t.y;
  return true;
}

// Draws one ellipse with the selected pen and brush. An invalid ellipse or a semi-axis over 1000
// draws nothing and leaves the stored handles alone.
bool CEllipseGraffityGraphic::DrawOne(ui::Dc* dc, const CGraffity& view, bool outlined,
                                      bool handles, bool updateHandles) {
  const SGeometry g = GeometryOf(view);
  if (!g.valid || g.semiA > 1000 || g.semiB > 1000) return false;
  CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
  // World transforms work only in the advanced graphics mode, so the mode is switched before the
  // transform is read or set.
  const int oldMode = ui::SetGraphicsMode(*dc, w::GM_ADVANCED);
  w::XFORM saved;
  ui::GetWorldTransform(*dc, &saved);
  w::XFORM turn;
  const double c = std::cos(g.rotation), s = std::sin(g.rotation);
  // GDI computes x' = x·eM11 + y·eM21 + eDx and y' = x·eM12 + y·eM22 + eDy, so the sine is
  // positive in eM12 and the point (semiA, 0) lands on the end b.
  turn.eM11 = static_cast<float>(c);
  turn.eM12 = static_cast<float>(s);
  turn.eM21 = static_cast<float>(-s);
  turn.eM22 = static_cast<float>(c);
  // The world transform applies before the graphic's own offset in the page.
  turn.eDx = static_cast<float>(g.centre.x);
  turn.eDy = static_cast<float>(g.centre.y);
  ui::SetWorldTransform(*dc, &turn);
  kit.DrawEllipse(static_cast<int>(-g.semiA), static_cast<int>(-g.semiB),
                  static_cast<int>(g.semiA), static_cast<int>(g.semiB), outlined);
  // The transform goes back before the mode: GDI refuses to return to the compatible mode while a
  // transform other than identity is set.
  ui::SetWorldTransform(*dc, &saved);
  ui::SetGraphicsMode(*dc, oldMode);
  Point h[4] = {{RoundAway(g.a.x), RoundAway(g.a.y)},
                {RoundAway(g.b.x), RoundAway(g.b.y)},
                {RoundAway(g.c.x), RoundAway(g.c.y)},
                {RoundAway(g.d.x), RoundAway(g.d.y)}};
  // Only the measurement itself passes true. The inner ellipse and the shadow must not overwrite
  // the positions that picking uses.
  if (updateHandles)
    for (int i = 0; i < 4; ++i) m_handles[i] = h[i];
  if (handles) {
    // Handles are filled in the pen's colour. LOGPEN describes pens from CreatePen, so the
    // selected pen must be one of those, as it is in OnDraw.
    w::LOGPEN pen;
    ui::GetObject(ui::GetCurrentObject(*dc, w::OBJ_PEN), sizeof(pen), &pen);
    for (const Point& p : h) {
      kit.DrawRectangle(p.x, p.y, p.x + 3, p.y + 3, outlined);
      kit.FillRect(Rect{p.x, p.y, p.x + 3, p.y + 3}, pen.lopnColor);
    }
  }
  return true;
}

// The leader underlines the label from left to right and then runs to the ellipse's centre. False
// when an end of the first axis is unset or the label is too close for a line to make sense.
bool CEllipseGraffityGraphic::LeaderPoints(const CGraffity& view, Point out[3]) {
  const SGeometry g = GeometryOf(view);
  if (IsUnsetPoint(g.a) || IsUnsetPoint(g.b)) return false;
  Rect r = GetLabel(0)->GetRect();
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  const Point anchor{RoundAway(g.centre.x), RoundAway(g.centre.y)};
  const double ddx = r.right - anchor.x, ddy = r.bottom - anchor.y;
  // A squared distance of 99 or less is just under 10 units between the label's lower right corner
  // and the centre.
  if (ddx * ddx + ddy * ddy <= 99) return false;
  // No line either when the centre lies in the label's rectangle widened by 10 on each side.
  if (anchor.x >= r.left - 10 && anchor.x < r.right + 10 && anchor.y >= r.top - 10 &&
      anchor.y < r.bottom + 10)
    return false;
  out[0] = Point{r.left, r.bottom};
  out[1] = Point{r.right, r.bottom};
  out[2] = anchor;
  return true;
}

void CEllipseGraffityGraphic::DrawLeader(ui::Dc* dc, const CGraffity& view, int width) {
  Point pts[3];
  if (!LeaderPoints(view, pts)) return;
  CTextLabelGraphic* host = GetLabelHost();
  const bool grey = IsGrayscaleDisplay(ViewWindow(this)) || (host && host->IsGrayscale());
  // Half the measurement's width, but at least 1 on screen and 2 in print: a width of 3 gives 1
  // and 2.
  const int least = host && host->IsPrinting() ? 2 : 1;
  CScopedPen pen(dc, DashedPen(std::max(width / 2, least), view.color, dc));
  const w::COLORREF oldBk = dc->SetBkColor(w::RGB(0, 0, 0));
  // On grey-scale the gaps between the dashes are painted black; in colour the image shows
  // through.
  const int oldMode = dc->SetBkMode(grey ? w::OPAQUE : w::TRANSPARENT);
  CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
  kit.DrawPolyline(pts, 3, false);
  dc->SetBkMode(oldMode);
  dc->SetBkColor(oldBk);
}

// The order matters: texts are brought up to date, then measured, then laid out, and only then is
// the view copy taken, so that it holds the final positions.
void CEllipseGraffityGraphic::OnDraw(ui::Dc* dc) {
  const bool placed = RecalcIfFlagged(true);
  RefreshStaleMark();
  Refresh(true);
  RefreshStaleTexts();
  MeasureLabels(*dc);
  Relayout();
  const CGraffity view = ViewCopy();
  CTextLabelGraphic* host = GetLabelHost();
  const int width = PenWidth();
  const bool grey = IsGrayscaleDisplay(ViewWindow(this)) || (host && host->IsGrayscale());
  // The hollow brush keeps the image visible inside the ellipse and the handle frames.
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  auto measurePen = [&] { return ui::CreatePen(w::PS_INSIDEFRAME, width, view.color); };
  const w::COLORREF highlight = grey ? w::RGB(255, 255, 255) : w::RGB(255, 255, 0);
  if (!m_highlighted && !m_inside) {
    CScopedPen pen(dc, measurePen());
    DrawOne(dc, view, false, false, true);
  } else {
    {
      // ComputeInnerPoints reads the handles, but DrawOne stores them only further below. Without
      // this step the inner ellipse would lag one drawing behind.
      const SGeometry g = GeometryOf(view);
      if (g.valid && g.semiA <= 1000 && g.semiB <= 1000) {
        const S2dPoint ends[4] = {g.a, g.b, g.c, g.d};
        for (int i = 0; i < 4; ++i)
          m_handles[i] = Point{RoundAway(ends[i].x), RoundAway(ends[i].y)};
      }
    }
    ComputeInnerPoints();
    {
      CScopedPen thin(dc, ui::CreatePen(w::PS_SOLID, 1, highlight));
      CGraffity inner = view;
      SetAxisPoints(inner, m_inner[0], m_inner[1], m_inner[2], m_inner[3]);
      DrawOne(dc, inner, false, false, false);
    }
    if (grey) {
      CScopedPen pen(dc, ui::CreatePen(w::PS_SOLID, 2, highlight));
      DrawOne(dc, view, true, true, true);
    } else {
      {
        CScopedPen pen(dc, ui::CreatePen(w::PS_SOLID, 2, highlight));
        // A copy in the highlight colour, 2 to the left and 2 down, drawn before the measurement
        // so that it lies behind it.
        CGraffity shadow = view;
        for (int i = 0; i < 8; i += 2) {
          shadow.precise[i] -= 2;
          shadow.precise[i + 1] += 2;
        }
        DrawOne(dc, shadow, false, true, false);
      }
      CScopedPen pen(dc, measurePen());
      DrawOne(dc, view, true, true, true);
    }
  }
  // The leader needs a shown label and one that RecalcIfFlagged reported as placed.
  if ((view.type[0] == 1 || view.type[2] == 6) && placed) DrawLeader(dc, view, width);
  dc->SelectObject(oldBrush);
}

bool CEllipseGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  // A missing context is the only reason for false; an ellipse too large to be recorded still
  // gives true.
  if (!context) return false;
  RecalcIfFlagged(false);
  SetBounds(context->GetBounds());
  {
    // Labels need a device context to be measured, and no window is being drawn here, so a memory
    // context serves and is released at once.
    ui::Dc measure;
    measure.CreateCompatibleDC(nullptr);
    MeasureLabels(measure);
  }
  CenterTexts();
  const CGraffity view = ViewCopy();
  {
    const SGeometry g = GeometryOf(view);
    if (g.valid && g.semiA <= 1000 && g.semiB <= 1000) {
      const S2dPoint ends[4] = {g.a, g.b, g.c, g.d};
      for (int i = 0; i < 4; ++i) m_handles[i] = Point{RoundAway(ends[i].x), RoundAway(ends[i].y)};
    }
  }
  auto record = [&](const CGraffity& r, w::COLORREF color, bool handles) {
    const SGeometry g = GeometryOf(r);
    if (!g.valid || g.semiA > 1000 || g.semiB > 1000) return;
    SGspsObject e;
    e.kind = SGspsObject::kEllipse;
    e.color = color;
    // Near a multiple of 90 degrees the ellipse is recorded upright with angle 0, taken from its
    // bounding box. A rotation of 90 degrees with semi-axes 20 and 10 becomes a = 10, b = 20. The
    // second test catches angles just below a multiple.
    const double turn = std::fmod(std::fabs(g.rotation), std::acos(-1.0) / 2);
    if (turn < 0.0001 || std::acos(-1.0) / 2 - turn < 0.0001) {
      const double xs[4] = {g.a.x, g.b.x, g.c.x, g.d.x}, ys[4] = {g.a.y, g.b.y, g.c.y, g.d.y};
      const double l = *std::min_element(xs, xs + 4), rr = *std::max_element(xs, xs + 4);
      const double t = *std::min_element(ys, ys + 4), b = *std::max_element(ys, ys + 4);
      e.points = {S2dPoint{(l + rr) / 2, (t + b) / 2}};
      e.a = (rr - l) / 2;
      e.b = (b - t) / 2;
      e.angle = 0;
    } else {
      e.points = {g.centre};
      e.a = g.semiA;
      e.b = g.semiB;
      e.angle = g.rotation;
    }
    context->Add(e);
    if (handles) {
      for (const S2dPoint& p : {g.a, g.b, g.c, g.d}) {
        SGspsObject h;
        h.kind = SGspsObject::kRectangle;
        h.color = color;
        // The same 3 by 3 square as DrawOne paints for a handle.
        h.points = {S2dPoint{double(RoundAway(p.x)), double(RoundAway(p.y))},
                    S2dPoint{double(RoundAway(p.x) + 3), double(RoundAway(p.y) + 3)}};
        context->Add(h);
      }
    }
  };
  if (m_highlighted || m_inside) {
    ComputeInnerPoints();
    CGraffity inner = view;
    SetAxisPoints(inner, m_inner[0], m_inner[1], m_inner[2], m_inner[3]);
    // As a COLORREF, 255 is pure red, because red is the lowest byte. The inner ellipse and the
    // shadow are recorded in it, before the measurement in its own colour.
    record(inner, 255, false);
    CGraffity shadow = view;
    for (int i = 0; i < 8; i += 2) {
      shadow.precise[i] -= 2;
      shadow.precise[i + 1] += 2;
    }
    record(shadow, 255, true);
    record(view, view.color, true);
  } else {
    record(view, view.color, false);
  }
  if (view.type[0] == 1 || view.type[2] == 6) {
    Point pts[3];
    if (LeaderPoints(view, pts)) {
      // The three leader points make two dashed segments: the label's underline and the line to
      // the centre.
      for (int i = 0; i < 2; ++i) {
        SGspsObject line;
        line.kind = SGspsObject::kDashedLine;
        line.color = view.color;
        line.points = {S2dPoint{double(pts[i].x), double(pts[i].y)},
                       S2dPoint{double(pts[i + 1].x), double(pts[i + 1].y)}};
        context->Add(line);
      }
    }
    CTextGraphic* label = GetLabel(0);
    if (label->IsVisible() && !label->GetText().empty()) {
      const Rect r = label->GetRect();
      SGspsObject text;
      text.kind = SGspsObject::kText;
      text.color = view.color;
      text.points = {S2dPoint{double(r.left), double(r.top)},
                     S2dPoint{double(r.right), double(r.bottom)}};
      text.text = label->GetText();
      context->Add(text);
    }
  }
  return true;
}

// Reports a finished drag as a move of this record. Without a view the event goes out with neither
// view nor owner.
void CEllipseGraffityGraphic::AnnounceDrag() {
  IMeasurementView* view = GetMeasurementView();
  BroadcastGraffityChanged(CGraffityChangedEvent(view, view ? view->GetCurrentOwner() : nullptr,
                                                 GetGraffity()->uniqueId,
                                                 CGraffityChangedEvent::kMoved, 1));
}

void CEllipseGraffityGraphic::ShowContextMenu(Point screen) {
  IMeasurementView* view = GetMeasurementView();
  const CGraffity* r = GetGraffity();
  // Records of type 9 have no menu.
  if (!view || r->type[0] == 9) return;
  IMeasurementView::SMenuState state;
  state.grayed.push_back(32897);  // "Edit"
  if (r->type[0] != 1) state.grayed.push_back(32853);  // "Font ..."
  // The cell under the pointer is made current first, so that it already is when the menu opens.
  view->SetCurrentCellAtPoint(screen);
  view->TrackMeasurementMenu(2, screen, state, this);
}
