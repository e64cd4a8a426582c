#include "viewer/annotations/ctr_graphic.h"

#include <algorithm>
#include <cmath>

#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/model/slice.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut both to
// 2.
int RoundAway(double v) {
  return static_cast<int>(std::lround(v));
}

ui::Hwnd ViewWindow(CGraphic* g) {
  CGraphicView* v = g->GetView();
  return v ? v->GetSafeHwnd() : nullptr;
}

w::HPEN DashedPen(int width, w::COLORREF color, ui::Dc* dc) {
  // Turns dots per inch into whole dots per millimetre: 96 gives 960 / 254 = 3, so dashes and gaps
  // of 2 mm are 6 dots long. The outer max keeps a very coarse device from getting dashes of
  // length 0.
  const int dpmm = std::max(1, std::max(dc->GetDeviceCaps(w::LOGPIXELSX),
                                        dc->GetDeviceCaps(w::LOGPIXELSY)) * 10 / 254);
  const DWORD dashes[2] = {static_cast<DWORD>(2 * dpmm), static_cast<DWORD>(2 * dpmm)};
  w::LOGBRUSH brush;
  brush.lbStyle = w::BS_SOLID;
  brush.lbColor = color;
  return ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_USERSTYLE | w::PS_ENDCAP_FLAT,
                          static_cast<DWORD>(std::max(1, width)), &brush, 2, dashes);
}

// This end is stored in whole pixels, so repeated small moves are rounded each time; SetQ keeps
// fractions.
void SetP(CGraffity& r, int i, const S2dPoint& p) {
  r.points[2 * i] = RoundAway(p.x);
  r.points[2 * i + 1] = RoundAway(p.y);
}

void SetQ(CGraffity& r, int i, const S2dPoint& q) {
  r.precise[2 * i] = q.x;
  r.precise[2 * i + 1] = q.y;
}

}  // namespace

CCTRGraffityGraphic::CCTRGraffityGraphic(bool interactive) : CMeasurementGraphic(1) {
  if (interactive) InstallInteractors(141, 143);
  ResetHandles();
}

S2dPoint CCTRGraffityGraphic::P(const CGraffity& r, int i) {
  return S2dPoint{double(r.points[2 * i]), double(r.points[2 * i + 1])};
}

S2dPoint CCTRGraffityGraphic::Q(const CGraffity& r, int i) {
  return S2dPoint{r.precise[2 * i], r.precise[2 * i + 1]};
}

// Parks the handles left of the pane, farther away than the 10-pixel reach of the hit tests, until
// ComputeHandles places them again.
void CCTRGraffityGraphic::ResetHandles() {
  for (auto& line : m_handles) line[0] = line[1] = Point{-100, 100};
}

// Puts the text above the given point by half the label's height plus 40, in image units: y 300
// with a label 20 high gives 250. The record is left alone when texts cannot be placed.
bool CCTRGraffityGraphic::SetTextAnchor(int x, int y) {
  if (!CanPlaceTexts()) return false;
  CTextLabelGraphic* host = GetLabelHost();
  const double h = host ? host->ViewToImageLength(GetLabel(0)->GetSize().cy) : 0;
  CGraffity* r = GetGraffity();
  r->textLocation[0] = x;
  r->textLocation[1] = RoundAway(y - h / 2 - 40);
  return true;
}

void CCTRGraffityGraphic::ClampToPane(double left, double top, double right, double bottom,
                                      CGraffity& r) {
  const S2dPoint p0 = P(r, 0), q0 = Q(r, 0);
  const double run = p0.x - q0.x, rise = p0.y - q0.y;
  const bool vertical = std::fabs(run) < 1e-12, horizontal = std::fabs(rise) < 1e-12;
  const double k = vertical || horizontal ? 0 : rise / run;
  auto clamp = [&](double& x, double& y) {
    // An unset or non-finite end stays as it is, so that later tests still recognise it.
    if (!std::isfinite(x) || !std::isfinite(y) || x == kUnsetCoordinate) return;
    if (x < left || x > right) {
      const double nx = std::clamp(x, left, right);
      if (!vertical && !horizontal) y += (nx - x) * k;
      x = nx;
    }
    if (y < top || y > bottom) {
      const double ny = std::clamp(y, top, bottom);
      if (!vertical && !horizontal) x += (ny - y) / k;
      y = ny;
    }
  };
  // The integer ends go through doubles and are truncated on the way back; the precise ends are
  // changed in place.
  for (int i = 0; i < 4; ++i) {
    double x = r.points[2 * i], y = r.points[2 * i + 1];
    clamp(x, y);
    r.points[2 * i] = static_cast<int>(x);
    r.points[2 * i + 1] = static_cast<int>(y);
  }
  for (int i = 0; i < 4; ++i) clamp(r.precise[2 * i], r.precise[2 * i + 1]);
}

// Sets two handles on each line, a fifth of its length in from either end. Handle 0 is at the
// upper end, or at the left end when m_rotated is set, whichever array that end comes from: for p
// (100, 400) and q (100, 100) the handles fall at y 160 and 340. m_rotated must be up to date
// before the call.
void CCTRGraffityGraphic::ComputeHandles(const CGraffity& v) {
  for (int i = 0; i < 4; ++i) {
    const S2dPoint p = P(v, i);
    const S2dPoint q{std::round(Q(v, i).x), std::round(Q(v, i).y)};
    S2dPoint a, b;
    if ((!m_rotated && q.y < p.y) || (m_rotated && q.x < p.x)) {
      a = S2dPoint{q.x + 0.2 * (p.x - q.x), q.y + 0.2 * (p.y - q.y)};
      b = S2dPoint{p.x - 0.2 * (p.x - q.x), p.y - 0.2 * (p.y - q.y)};
    } else {
      a = S2dPoint{p.x + 0.2 * (q.x - p.x), p.y + 0.2 * (q.y - p.y)};
      b = S2dPoint{q.x - 0.2 * (q.x - p.x), q.y - 0.2 * (q.y - p.y)};
    }
    m_handles[i][0] = Point{static_cast<int>(a.x), static_cast<int>(a.y)};
    m_handles[i][1] = Point{static_cast<int>(b.x), static_cast<int>(b.y)};
  }
}

// Later tests override earlier ones: a handle wins over a line and the label wins over both. The
// call also refreshes m_rotated and m_handles, which dragging and drawing read afterwards.
int CCTRGraffityGraphic::PickPart(int x, int y) {
  CGraffity v = ViewCopy();
  // The first two lines starting at the same x but different y are stacked one above the other, so
  // they run across the pane.
  m_rotated = v.points[0] == v.points[2] && v.points[1] != v.points[3];
  int part = 0;
  for (int i = 3; i >= 0 && part == 0; --i) {
    const S2dPoint p = P(v, i), q = Q(v, i);
    const S2dPoint d{q.x - p.x, q.y - p.y};
    const double l2 = d.x * d.x + d.y * d.y;
    if (l2 <= 0 || IsUnsetPoint(q)) continue;
    // t is the pointer's place along the line, 0 at p and 1 at q. Without the limits on t, the
    // distance test would also accept points on the line's extension past its ends.
    const double t = ((x - p.x) * d.x + (y - p.y) * d.y) / l2;
    const double dist = std::fabs((x - p.x) * d.y - (y - p.y) * d.x) / std::sqrt(l2);
    if (dist <= 10 && t > 0 && t < 1) part = i + 1;
  }
  if (CTextLabelGraphic* host = GetLabelHost()) {
    const ui::Size s = host->GetSize();
    // The copy is clamped so that the handles of a line running off the pane stay within reach.
    // The line test above has already used the unclamped ends.
    ClampToPane(0, 0, s.cx, s.cy, v);
  }
  ComputeHandles(v);
  for (int i = 0; i < 4; ++i) {
    auto near = [&](Point h) { return std::abs(x - h.x) <= 10 && std::abs(y - h.y) <= 10; };
    if (near(m_handles[i][0])) {
      part = 5;
      m_firstHandle = true;
      break;
    }
    if (near(m_handles[i][1])) {
      part = 6;
      m_firstHandle = false;
      break;
    }
  }
  const Rect label = GetLabel(0)->GetRect();
  if (x >= label.left && x < label.right && y >= label.top && y < label.bottom) part = 7;
  return part;
}

// Keeps the pointer position as well as the part, because HandleLine needs it to tell which line a
// hovered handle belongs to.
bool CCTRGraffityGraphic::ContainsPoint(int x, int y) {
  m_lastHover = Point{x, y};
  m_hovered = PickPart(x, y);
  return m_hovered != 0;
}

// The part is recorded whatever it is, since MoveBy acts on it, but the answer is true for the
// label alone.
bool CCTRGraffityGraphic::BeginDrag(int x, int y) {
  m_press = Point{x, y};
  m_part = PickPart(x, y);
  if (CTextLabelGraphic* host = GetLabelHost())
    host->ClipCursorToViewport(*this, m_part == 7 ? 20 : 0);
  return m_part == 7;
}

bool CCTRGraffityGraphic::CanMoveLine(int line, double dx, double dy) {
  const CGraffity* r = GetGraffity();
  auto along = [&](int i) { return m_rotated ? r->points[2 * i + 1] : r->points[2 * i]; };
  const double d = m_rotated ? dy : dx;
  // The pairs are 0 with 3 and 1 with 2, so taking one index from 3 gives its partner.
  const int outerFirst = along(0) <= along(3) ? 0 : 3, outerLast = 3 - outerFirst;
  const int innerFirst = along(1) <= along(2) ? 1 : 2, innerLast = 3 - innerFirst;
  CTextLabelGraphic* host = GetLabelHost();
  const double width = host ? host->ViewToImageLength(host->GetSize().cx) - 10 : 1e9;
  const double px = r->points[2 * line], qx = r->precise[2 * line];
  // An outer line has no neighbour on its far side, so it is held by the image instead: at least
  // one of its ends must stay inside.
  if (line == outerFirst)
    return along(outerFirst) + d < along(innerFirst) && (px + dx > 0 || qx + dx > 0);
  if (line == outerLast)
    return along(innerLast) < along(outerLast) + d && (px + dx < width || qx + dx < width);
  if (line == innerFirst)
    return along(outerFirst) < along(innerFirst) + d && along(innerFirst) + d < along(innerLast);
  return along(innerFirst) < along(innerLast) + d && along(innerLast) + d < along(outerLast);
}

void CCTRGraffityGraphic::TiltLines(double tx, double ty) {
  ResetHandles();
  CGraffity* r = GetGraffity();
  if (!m_rotated) {
    const double sign = std::round(r->precise[1]) >= r->points[1] ? 1 : -1;
    for (int i = 0; i < 4; ++i) {
      r->points[2 * i] = RoundAway(r->points[2 * i] - sign * tx);
      r->precise[2 * i] += sign * tx;
    }
  } else {
    const double sign = std::round(r->precise[0]) < r->points[0] ? 1 : -1;
    for (int i = 0; i < 4; ++i) {
      r->points[2 * i + 1] = RoundAway(r->points[2 * i + 1] + sign * ty);
      r->precise[2 * i + 1] -= sign * ty;
    }
  }
}

void CCTRGraffityGraphic::MoveBy(double dx, double dy) {
  ResetHandles();
  CGraffity* r = GetGraffity();
  if (m_part >= 1 && m_part <= 4) {
    const int i = m_part - 1;
    if (CanMoveLine(i, dx, dy)) {
      // A line moves only across its own direction; the other part of the mouse step is dropped.
      // Both ends take the same step, which keeps the tilt.
      const S2dPoint step = m_rotated ? S2dPoint{0, dy} : S2dPoint{dx, 0};
      SetP(*r, i, S2dPoint{P(*r, i).x + step.x, P(*r, i).y + step.y});
      SetQ(*r, i, S2dPoint{Q(*r, i).x + step.x, Q(*r, i).y + step.y});
      // Replaces the "Auto" mark, so UpdateTexts no longer reports the lines as automatic once one
      // has been moved by hand.
      r->auxLength1 = L"text";
    }
  } else if (m_part == 5 || m_part == 6) {
    // Handle 5 is on the upper or left end, opposite to the one TiltLines moves with the step, so
    // its step is negated. Dragging the upper handle 5 to the right moves the upper ends by 5 and
    // the lower ends by -5.
    if (m_part == 5)
      TiltLines(-dx, -dy);
    else
      TiltLines(dx, dy);
    GetGraffity()->auxLength1 = L"text";
  } else if (m_part == 7) {
    r->textLocation[0] = RoundAway(r->textLocation[0] + dx);
    r->textLocation[1] = RoundAway(r->textLocation[1] + dy);
  }
  Refresh(true);
  UpdateTexts();
  Invalidate();
}

void CCTRGraffityGraphic::UpdateTexts() {
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (!slice) return;
  CGraffity* r = GetGraffity();
  const bool automatic = r->auxLength1 == L"Auto";
  const Point points[6] = {
      Point{r->points[0], r->points[1]}, Point{r->points[2], r->points[3]},
      Point{r->points[4], r->points[5]}, Point{r->points[6], r->points[7]},
      Point{RoundAway(r->precise[0]), RoundAway(r->precise[1])},
      Point{RoundAway(r->precise[2]), RoundAway(r->precise[3])}};
  const std::wstring text = slice->GetCardioThoracicText(points, automatic);
  // Fetched again so that the writes do not rest on a pointer taken before the call into the
  // slice.
  r = GetGraffity();
  r->value = text;
  r->loadedValue = text;
  r->textStale = false;
  GetLabel(0)->SetText(text);
}

void CCTRGraffityGraphic::DrawLines(ui::Dc* dc, const CGraffity& v, bool halo, int width) {
  CTextLabelGraphic* host = GetLabelHost();
  const int least = host && host->IsPrinting() ? 2 : 1;
  const int c = std::max(least, width / 2);
  const double e = c / 2.0;
  w::LOGPEN current;
  ui::GetObject(ui::GetCurrentObject(*dc, w::OBJ_PEN), sizeof(current), &current);
  CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
  const bool flipped = v.points[6] < v.points[0] || v.points[7] < v.points[1];
  w::HPEN dashed = DashedPen(c, current.lopnColor, dc);
  for (int i = 0; i < 4; ++i) {
    const S2dPoint p = P(v, i), q = Q(v, i);
    if (IsUnsetPoint(q)) continue;
    // The unit normal towards growing x (growing y for a horizontal line).
    S2dPoint n{q.y - p.y, -(q.x - p.x)};
    const double len = std::hypot(n.x, n.y);
    if (len <= 0) continue;
    n = S2dPoint{n.x / len, n.y / len};
    if (n.x < 0 || (n.x == 0 && n.y < 0)) n = S2dPoint{-n.x, -n.y};
    const bool outward = flipped ? (i >= 2) : (i <= 1);
    const double s = outward ? -e : e;
    const Point a{RoundAway(p.x + n.x * s), RoundAway(p.y + n.y * s)};
    const Point b{RoundAway(q.x + n.x * s), RoundAway(q.y + n.y * s)};
    if (i == 0 || i == 3) {
      kit.DrawLine(a.x, a.y, b.x, b.y, halo);
    } else {
      // Straight in the dashed pen: the kit's copy of a pen would lose its dashes.
      w::HGDIOBJ old = dc->SelectObject(dashed);
      ui::MoveToEx(*dc, a.x, a.y, nullptr);
      ui::LineTo(*dc, b.x, b.y);
      dc->SelectObject(old);
    }
  }
  ui::DeleteObject(dashed);
}

// Gives the index of the hovered line, from 0, or -1 when nothing or the label is hovered. For a
// handle it searches for the one near the last pointer position.
int CCTRGraffityGraphic::HandleLine() {
  if (m_hovered >= 1 && m_hovered <= 4) return m_hovered - 1;
  if (m_hovered == 5 || m_hovered == 6)
    for (int i = 0; i < 4; ++i)
      for (const Point& h : m_handles[i])
        if (std::abs(h.x - m_lastHover.x) <= 10 && std::abs(h.y - m_lastHover.y) <= 10) return i;
  return -1;
}

void CCTRGraffityGraphic::DrawHandles(ui::Dc* dc) {
  const int line = HandleLine();
  if (line < 0) return;
  // The rotate handle: a white curved double arrow on black, 24 by 24 pixels.
  for (const Point& h : m_handles[line]) {
    const Rect box{h.x - 10, h.y - 10, h.x + 14, h.y + 14};
    ui::FillRect(*dc, &box, static_cast<w::HBRUSH>(ui::GetStockObject(w::BLACK_BRUSH)));
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 255, 255));
    w::HGDIOBJ old = dc->SelectObject(pen);
    const Point arc[5] = {{box.left + 4, box.top + 8},   {box.left + 7, box.top + 4},
                          {box.left + 12, box.top + 3},  {box.right - 7, box.top + 4},
                          {box.right - 4, box.top + 8}};
    ui::Polyline(*dc, arc, 5);
    const Point left[3] = {{box.left + 3, box.top + 4}, {box.left + 5, box.top + 10},
                           {box.left + 10, box.top + 7}};
    const Point right[3] = {{box.right - 3, box.top + 4}, {box.right - 5, box.top + 10},
                            {box.right - 10, box.top + 7}};
    ui::Polyline(*dc, left, 3);
    ui::Polyline(*dc, right, 3);
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  }
}

// The order matters: values and texts are brought up to date before the labels are measured, and
// the labels are measured before they are laid out. The view copy is taken last and so shows the
// result.
void CCTRGraffityGraphic::OnDraw(ui::Dc* dc) {
  RecalcIfFlagged(true);
  Refresh(true);
  RefreshStaleTexts();
  MeasureLabels(*dc);
  Relayout();
  const CGraffity view = ViewCopy();
  CTextLabelGraphic* host = GetLabelHost();
  const int width = PenWidth();
  const bool grey = IsGrayscaleDisplay(ViewWindow(this)) || (host && host->IsGrayscale());
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  auto withPen = [&](w::HPEN pen, const CGraffity& r, bool halo) {
    w::HGDIOBJ old = dc->SelectObject(pen);
    DrawLines(dc, r, halo, width);
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  };
  if (m_highlighted && grey) {
    withPen(ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 255, 255)), view, false);
  } else {
    if (m_highlighted) {
      // All four lines are drawn in red but only the hovered one is shifted, by 2 pixels away from
      // the middle. The normal pass afterwards covers the others, leaving red visible beside the
      // hovered line.
      CGraffity shadow = view;
      const int line = HandleLine();
      if (line >= 0) {
        const double s = line <= 1 ? -2 : 2;
        SetP(shadow, line, S2dPoint{P(shadow, line).x + s, P(shadow, line).y + s});
        SetQ(shadow, line, S2dPoint{Q(shadow, line).x + s, Q(shadow, line).y + s});
      }
      withPen(ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 0, 0)), shadow, false);
      DrawHandles(dc);
    }
    withPen(ui::CreatePen(w::PS_INSIDEFRAME, width, view.color), view, true);
  }
  dc->SelectObject(oldBrush);
}

// Writes the four lines and the label as objects into the context, all lines dashed. The graphic
// first takes the context's bounds, because the view copy and the label's rectangle depend on
// them.
bool CCTRGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  if (!context) return false;
  RecalcIfFlagged(false);
  SetBounds(context->GetBounds());
  {
    // There is no paint device here, so a memory device context serves to measure the label and is
    // released with the block.
    ui::Dc measure;
    measure.CreateCompatibleDC(nullptr);
    MeasureLabels(measure);
  }
  CenterTexts();
  const CGraffity view = ViewCopy();
  auto lines = [&](const CGraffity& r, w::COLORREF color) {
    for (int i = 0; i < 4; ++i) {
      SGspsObject o;
      o.kind = SGspsObject::kDashedLine;
      o.color = color;
      o.points = {S2dPoint{std::round(Q(r, i).x), std::round(Q(r, i).y)}, P(r, i)};
      context->Add(o);
    }
  };
  if (m_highlighted) {
    CGraffity shadow = view;
    const int line = HandleLine();
    if (line >= 0) {
      const double s = line <= 1 ? -2 : 2;
      SetP(shadow, line, S2dPoint{P(shadow, line).x + s, P(shadow, line).y});
      SetQ(shadow, line, S2dPoint{Q(shadow, line).x + s, Q(shadow, line).y});
    }
    // As a COLORREF, 255 is pure red, the same colour as the highlight on screen.
    lines(shadow, 255);
  }
  lines(view, view.color);
  CTextGraphic* label = GetLabel(0);
  // An empty label adds no object; otherwise the text is stored with two corners of its rectangle.
  if (!label->GetText().empty()) {
    const Rect r = label->GetRect();
    SGspsObject text;
    text.kind = SGspsObject::kText;
    text.color = view.color;
    text.points = {S2dPoint{double(r.left), double(r.top)},
                   S2dPoint{double(r.right), double(r.bottom)}};
    text.text = label->GetText();
    context->Add(text);
  }
  return true;
}

void CCTRGraffityGraphic::AnnounceDrag() {
  IMeasurementView* view = GetMeasurementView();
  BroadcastGraffityChanged(CGraffityChangedEvent(view, view ? view->GetCurrentOwner() : nullptr,
                                                 GetGraffity()->uniqueId,
                                                 CGraffityChangedEvent::kMoved, 1));
}

// The point passed in is ignored: the menu opens where the pointer last hovered, and the cell
// there is made current first.
void CCTRGraffityGraphic::ShowContextMenu(Point) {
  IMeasurementView* view = GetMeasurementView();
  if (!view) return;
  IMeasurementView::SMenuState state;
  state.grayed = {32897, 32853};
  const Point screen = MapToScreen(m_lastHover.x, m_lastHover.y);
  view->SetCurrentCellAtPoint(screen);
  view->TrackMeasurementMenu(2, screen, state, this);
}
