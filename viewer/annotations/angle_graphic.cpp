/*
 * Draws, edits and saves the angle between two lines, either measured directly or, when type[2] is
 * 1, through a perpendicular on each line. The record holds the line ends as integers in points,
 * the perpendiculars as doubles in precise and up to three text places. A drag starts in
 * BeginDrag, which stores the part that was hit; MoveBy then changes the record according to that
 * part. Drawing and saving first bring texts and label sizes up to date, then work on a copy of
 * the record in view coordinates. From that copy ExtendArms, ComputeArms and Leaders derive the
 * dashed helper lines, which are not stored.
 */
#include "viewer/annotations/angle_graphic.h"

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
using Quad = CAngleGraffityGraphic::Quad;

namespace {

constexpr std::uint32_t kCmdNormalAngle = 33055, kCmdOrthoAngle = 33056, kCmdFont = 32853;

// Marks a missing point in every Quad; Set tests for it before a point is used.
const S2dPoint kUnset{kUnsetCoordinate, kUnsetCoordinate};

bool Set(const S2dPoint& p) {
  return !IsUnsetPoint(p);
}

double Dist(const S2dPoint& a, const S2dPoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

S2dPoint Sub(const S2dPoint& a, const S2dPoint& b) {
  return S2dPoint{a.x - b.x, a.y - b.y};
}

S2dPoint Add(const S2dPoint& a, const S2dPoint& b) {
  return S2dPoint{a.x + b.x, a.y + b.y};
}

S2dPoint Scale(const S2dPoint& a, double s) {
  return S2dPoint{a.x * s, a.y * s};
}

double Dot(const S2dPoint& a, const S2dPoint& b) {
  return a.x * b.x + a.y * b.y;
}

// Zero-length vectors stay zero.
S2dPoint Unit(const S2dPoint& v) {
  const double n = std::hypot(v.x, v.y);
  return n > 0 ? S2dPoint{v.x / n, v.y / n} : S2dPoint{0, 0};
}

// The point lies on segment e-f within 0.001 of its line and strictly between its ends.
bool OnSegment(const S2dPoint& p, const S2dPoint& e, const S2dPoint& f) {
  const S2dPoint d = Sub(f, e);
  const double len = std::hypot(d.x, d.y);
  // A segment without length has no direction, and the divisions below would be by zero.
  if (len <= 0) return false;
  const double line = std::fabs((p.x - e.x) * d.y - (p.y - e.y) * d.x) / len;
  // Position along the segment, 0 at e and 1 at f. A point exactly on an end does not count as on
  // the segment.
  const double t = Dot(Sub(p, e), d) / (len * len);
  return line < 0.001 && t > 0 && t < 1;
}

int RoundAway(double v) {
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  return static_cast<int>(std::lround(v));
}

// Signed distance of p to the line e-f.
double Side(const S2dPoint& p, const S2dPoint& e, const S2dPoint& f) {
  const S2dPoint d = Sub(f, e);
  // The cross product is the distance times the length of e-f. ExtendArms uses only its sign, so
  // the scale does not matter there.
  return (p.x - e.x) * d.y - (p.y - e.y) * d.x;
}

w::HPEN DashedPen(int width, w::COLORREF color, ui::Dc* dc) {
  // Dots per millimetre from the finer axis: 96 dpi gives 960 / 254 = 3, so dashes and gaps of 6
  // dots, 2 mm, on screen and on paper alike. At least 1, so that a dash never has length 0.
  const int dpmm = std::max(1, std::max(dc->GetDeviceCaps(w::LOGPIXELSX),
                                        dc->GetDeviceCaps(w::LOGPIXELSY)) * 10 / 254);
  const DWORD dashes[2] = {static_cast<DWORD>(2 * dpmm), static_cast<DWORD>(2 * dpmm)};
  w::LOGBRUSH brush;
  brush.lbStyle = w::BS_SOLID;
  brush.lbColor = color;
  // The caller owns the pen and must delete it after selecting another one.
  return ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_USERSTYLE | w::PS_ENDCAP_FLAT,
                          static_cast<DWORD>(std::max(1, width)), &brush, 2, dashes);
}

ui::Hwnd ViewWindow(CGraphic* g) {
  CGraphicView* v = g->GetView();
  return v ? v->GetSafeHwnd() : nullptr;
}

Point P(const S2dPoint& p) {
  return Point{RoundAway(p.x), RoundAway(p.y)};
}

}  // namespace

CAngleGraffityGraphic::CAngleGraffityGraphic(bool interactive) : CMeasurementGraphic(3) {
  if (interactive) InstallInteractors(537, 537);
}

Quad CAngleGraffityGraphic::Segments(const CGraffity& r) {
  Quad q;
  for (int i = 0; i < 4; ++i) {
    const int x = r.points[2 * i], y = r.points[2 * i + 1];
    // One missing coordinate makes the whole point unset, so the integer marker never reaches the
    // geometry as a position.
    q[i] = (x == kUnsetGraffityCoordinate || y == kUnsetGraffityCoordinate) ? kUnset
                                                                            : S2dPoint{double(x), double(y)};
  }
  return q;
}

Quad CAngleGraffityGraphic::Perpendiculars(const CGraffity& r) {
  Quad q;
  // No translation as in Segments: precise already uses kUnsetCoordinate for a missing value.
  for (int i = 0; i < 4; ++i) q[i] = S2dPoint{r.precise[2 * i], r.precise[2 * i + 1]};
  return q;
}

void CAngleGraffityGraphic::Attach(IGraffityOwner* owner, int index) {
  CGraffityVisualizer::Attach(owner, index);
  ShowAuxLabels();
}

void CAngleGraffityGraphic::ShowAuxLabels() {
  // Labels 1 and 2 carry the lengths of the two perpendiculars, which are drawn only in this mode.
  const bool ortho = GetAngleMode() == 1;
  GetLabel(1)->Show(ortho);
  GetLabel(2)->Show(ortho);
}

// Returns the part under the pointer: 0 none, 1 to 4 the line ends, 5 to 8 the perpendiculars'
// ends, 9 and 10 the perpendiculars, 11 to 13 the labels, 14 and 15 the lines. MoveBy and
// BeginDrag depend on these numbers. Later tests overwrite earlier ones, so the order of the tests
// is the priority.
int CAngleGraffityGraphic::PickPart(int x, int y) {
  // The pointer is in view pixels, so the tests need the record in view coordinates too; the reach
  // of 10 is then the same at every zoom.
  const CGraffity v = ViewCopy();
  const Quad p = Segments(v);
  const Quad q = Perpendiculars(v);
  auto onSeg = [&](const S2dPoint& e, const S2dPoint& f) {
    return Set(e) && Set(f) && NearSegment(x, y, e, f, 9, 10);
  };
  auto near = [&](const S2dPoint& e) { return Set(e) && Dist(S2dPoint{double(x), double(y)}, e) < 10; };
  auto inLabel = [&](int i) {
    CTextGraphic* l = GetLabel(i);
    // A hidden label keeps a rectangle, which must not catch the pointer.
    if (!l->IsVisible()) return false;
    const Rect r = l->GetRect();
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  int part = 0;
  if (onSeg(p[0], p[1])) part = 14;
  if (onSeg(p[2], p[3])) part = 15;
  // Without perpendiculars an end beats its line, and the label beats both.
  if (v.type[2] != 1) {
    if (near(p[3])) part = 4;
    else if (near(p[2])) part = 3;
    else if (near(p[1])) part = 2;
    else if (near(p[0])) part = 1;
    if (inLabel(0)) part = 11;
    return part;
  }
  // Rounded as DrawLines rounds them, so the hit test follows the pixels on screen.
  const S2dPoint r0 = Set(q[0]) ? S2dPoint{std::round(q[0].x), std::round(q[0].y)} : kUnset;
  const S2dPoint r1 = Set(q[1]) ? S2dPoint{std::round(q[1].x), std::round(q[1].y)} : kUnset;
  const S2dPoint r2 = Set(q[2]) ? S2dPoint{std::round(q[2].x), std::round(q[2].y)} : kUnset;
  const S2dPoint r3 = Set(q[3]) ? S2dPoint{std::round(q[3].x), std::round(q[3].y)} : kUnset;
  if (onSeg(r0, r1)) part = 9;
  if (onSeg(r2, r3)) part = 10;
  // With perpendiculars the ends of the measured lines cannot be picked, only the lines as a
  // whole. The angle label beats the perpendiculars' ends, and the length labels below beat
  // everything.
  if (inLabel(0)) part = 11;
  else if (near(q[3])) part = 8;
  else if (near(q[2])) part = 7;
  else if (near(q[1])) part = 6;
  else if (near(q[0])) part = 5;
  if (inLabel(1)) part = 12;
  if (inLabel(2)) part = 13;
  return part;
}

bool CAngleGraffityGraphic::BeginDrag(int x, int y) {
  m_part = PickPart(x, y);
  if (CTextLabelGraphic* host = GetLabelHost())
    host->ClipCursorToViewport(*this, m_part >= 11 && m_part <= 13 ? 20 : 0);
  // True only for parts that move as a whole. For the single ends, 1 to 8, m_part is set all the
  // same, and MoveBy acts on it.
  return m_part >= 9 && m_part <= 15;
}

void CAngleGraffityGraphic::MoveBy(double dx, double dy) {
  CGraffity* r = GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return;
  // Labels may go anywhere; for the other parts, one end that would leave the image stops the
  // whole move, so the figure keeps its shape. All set ends are tested, even if only one is
  // dragged.
  if (m_part < 11 || m_part > 13) {
    const ui::Size pane = host->GetSize();
    std::vector<S2dPoint> ends;
    const Quad p = Segments(*r);
    for (const S2dPoint& e : p) ends.push_back(e);
    if (r->type[2] == 1)
      for (const S2dPoint& e : Perpendiculars(*r)) ends.push_back(e);
    for (const S2dPoint& e : ends) {
      if (!Set(e)) continue;
      const S2dPoint moved{e.x + dx, e.y + dy};
      for (const S2dPoint& t : {e, moved}) {
        // Refuses only a move that leads further out. An end at x = 3 with dx = -5 would land at
        // -2, so nothing moves; an end already at -2 may still go right.
        if ((t.x < 0 && dx < 0) || (t.y < 0 && dy < 0)) return;
        // The right and lower limits are those of the pane, hence the change to view coordinates.
        const S2dPoint v = host->ImageToView(t);
        if ((v.x > pane.cx && dx > 0) || (v.y > pane.cy && dy > 0)) return;
      }
    }
  }
  auto movePoint = [&](int i) {
    r->points[2 * i] = RoundAway(r->points[2 * i] + dx);
    r->points[2 * i + 1] = RoundAway(r->points[2 * i + 1] + dy);
  };
  auto moveAux = [&](int i, const S2dPoint& d) {
    r->precise[2 * i] += d.x;
    r->precise[2 * i + 1] += d.y;
  };
  auto moveText = [&](int i) {
    // A text at (-1, -1) has no place yet; shifting it would turn the marker into a position.
    if (r->textLocation[2 * i] == -1 && r->textLocation[2 * i + 1] == -1) return;
    r->textLocation[2 * i] = RoundAway(r->textLocation[2 * i] + dx);
    r->textLocation[2 * i + 1] = RoundAway(r->textLocation[2 * i + 1] + dy);
  };
  // Taken before anything moves, so direction and completeness below refer to the old positions.
  const Quad q = Perpendiculars(*r);
  switch (m_part) {
    case 1: case 2: case 3: case 4:
      movePoint(m_part - 1);
      // The perpendiculars no longer fit the changed line. Clearing them makes SetAngleMode
      // compute new ones at the next change to mode 1.
      for (double& v : r->precise) v = kUnsetCoordinate;
      break;
    case 5: case 6: case 7: case 8: {
      const int first = m_part <= 6 ? 0 : 2;
      // An end slides only along its own perpendicular, which keeps the right angle. With
      // direction (0.6, 0.8) a drag of (5, 0) projects to 3 and moves the end by (1.8, 2.4).
      const S2dPoint u = Unit(Sub(q[first + 1], q[first]));
      moveAux(m_part - 5, Scale(u, Dot(u, S2dPoint{dx, dy})));
      break;
    }
    // Both ends take the same step, so the perpendicular stays parallel to itself.
    case 9: moveAux(0, {dx, dy}); moveAux(1, {dx, dy}); break;
    case 10: moveAux(2, {dx, dy}); moveAux(3, {dx, dy}); break;
    case 11: case 12: case 13: moveText(m_part - 11); break;
    case 14: case 15: {
      // Dragging either line moves both, so the angle between them is kept apart from rounding.
      for (int i = 0; i < 4; ++i) movePoint(i);
      moveText(0);
      // The perpendiculars and their length texts follow only as a complete set.
      if (Set(q[0]) && Set(q[1]) && Set(q[2]) && Set(q[3])) {
        for (int i = 0; i < 4; ++i) moveAux(i, {dx, dy});
        moveText(1);
        moveText(2);
      }
      break;
    }
    default:
      return;
  }
  Refresh(true);
  UpdateTexts();
  Invalidate();
}

void CAngleGraffityGraphic::SetAngleMode(int mode) {
  IMeasurementView* view = GetMeasurementView();
  if (mode == GetAngleMode() || !view) return;
  CGraffity* r = GetGraffity();
  r->type[2] = mode;
  // Computed only while unset, so perpendiculars the user has moved survive a change to the other
  // mode and back. This must come before UpdateTexts, which measures them.
  if (mode == 1 && !Set(Perpendiculars(*r)[0])) ComputeOrthoGeometry();
  UpdateTexts();
  ShowAuxLabels();
  Invalidate();
  BroadcastGraffityChanged(CGraffityChangedEvent(view, nullptr));
}

// Works in image coordinates. Tries anchor plus offset first and, if that is outside the pane, the
// opposite side of the anchor; an unset anchor gives an unset place.
Point CAngleGraffityGraphic::PlaceTextNear(const S2dPoint& anchor, const S2dPoint& offset) {
  if (!Set(anchor)) return Point{kUnsetGraffityCoordinate, kUnsetGraffityCoordinate};
  CTextLabelGraphic* host = GetLabelHost();
  Point t = P(Add(anchor, offset));
  if (!host) return t;
  const ui::Size pane = host->GetSize();
  Point v = host->ImageToView(t);
  if (v.x < 0 || v.y < 0 || v.x >= pane.cx || v.y >= pane.cy) {
    t = P(Sub(anchor, offset));
    v = host->ImageToView(t);
  }
  // Keeps 10 pixels to the pane's edge. The inner max keeps the limits in order for a narrow pane:
  // 15 pixels wide would give 10 to 5, which std::clamp does not allow, and gives 10 to 10
  // instead.
  v.x = std::clamp(v.x, 10, std::max(10, pane.cx - 10));
  v.y = std::clamp(v.y, 10, std::max(10, pane.cy - 10));
  return host->ViewToImage(v);
}

// Finds the crossing v, picks one arm end on each line (a and b) and a radius, and takes c halfway
// between the points at that radius on both arms. Each perpendicular then runs from c to its line.
// Everything is in image coordinates; if an end is unset or the lines are parallel, the record
// stays as it was.
void CAngleGraffityGraphic::ComputeOrthoGeometry() {
  CGraffity* r = GetGraffity();
  const Quad p = Segments(*r);
  for (const S2dPoint& e : p)
    if (!Set(e)) return;
  const S2dPoint &p0 = p[0], &p1 = p[1], &p2 = p[2], &p3 = p[3];
  S2dPoint a, b;
  double radius = 0;
  S2dPoint v = SegmentIntersection2(p0, p1, p2, p3);
  if (!IsUndefinedPoint2(v)) {
    // The segments cross, so each end of the first line is paired with the end of the second on
    // its side, where the dot product is positive.
    const S2dPoint l0 = Dot(Sub(p0, v), Sub(p2, v)) > 0 ? p2 : p3;
    const S2dPoint l1 = Dot(Sub(p1, v), Sub(p2, v)) > 0 ? p2 : p3;
    // The pair whose shorter arm is longer wins: arms of 50 and 30 beat arms of 20 and 40, and the
    // radius becomes 30.
    if (std::min(Dist(v, p0), Dist(v, l0)) > std::min(Dist(v, p1), Dist(v, l1))) {
      a = p0;
      b = l0;
    } else {
      a = p1;
      b = l1;
    }
    radius = std::min(Dist(v, a), Dist(v, b));
  } else {
    v = LineIntersection2(p0, p1, p2, p3);
    // Parallel lines have no crossing: the perpendiculars stay unset.
    if (IsUndefinedPoint2(v)) return;
    // The crossing lies on the first line only: the farther end of the second line sets the side,
    // and a is the end of the first line towards it.
    if (OnSegment(v, p0, p1)) {
      b = Dist(v, p2) > Dist(v, p3) ? p2 : p3;
      a = Dot(Sub(p0, v), Sub(b, v)) > 0 ? p0 : p1;
      radius = std::min(Dist(v, a), Dist(v, b));
      // If the second line starts beyond the radius, the perpendicular would miss it, so the
      // radius moves to its middle. With a at 10 and the second line from 30 to 50, the radius
      // becomes 40.
      if (Dist(v, a) <= Dist(v, b) && Dist(v, p2) > radius && Dist(v, p3) > radius)
        radius = (Dist(v, p2) + Dist(v, p3)) / 2;
    } else if (OnSegment(v, p2, p3)) {
      // The same with the two lines exchanged.
      a = Dist(v, p0) > Dist(v, p1) ? p0 : p1;
      b = Dot(Sub(p2, v), Sub(a, v)) > 0 ? p2 : p3;
      radius = std::min(Dist(v, a), Dist(v, b));
      if (Dist(v, b) <= Dist(v, a) && Dist(v, p0) > radius && Dist(v, p1) > radius)
        radius = (Dist(v, p0) + Dist(v, p1)) / 2;
    } else {
      a = Dist(v, p0) > Dist(v, p1) ? p0 : p1;
      b = Dist(v, p2) > Dist(v, p3) ? p2 : p3;
      if (Dist(v, b) > Dist(v, a)) {
        radius = Dist(v, a);
        if (Dist(v, p2) > radius && Dist(v, p3) > radius) radius = (Dist(v, p2) + Dist(v, p3)) / 2;
      } else {
        radius = Dist(v, b);
        if (Dist(v, p0) > radius) radius = (Dist(v, p0) + Dist(v, p1)) / 2;
      }
    }
  }
  const S2dPoint da = Unit(Sub(a, v)), db = Unit(Sub(b, v));
  // With v at (0, 0), arms along both axes and radius 40, the points are (40, 0) and (0, 40), so c
  // is (20, 20). The feet f1 and f2 below are then (20, 0) and (0, 20).
  const S2dPoint c = Scale(Add(Add(v, Scale(da, radius)), Add(v, Scale(db, radius))), 0.5);
  const S2dPoint nA = Unit(S2dPoint{p1.y - p0.y, -(p1.x - p0.x)});
  const S2dPoint nB = Unit(S2dPoint{p3.y - p2.y, -(p3.x - p2.x)});
  const S2dPoint f1 = LineIntersection2(c, Add(c, nA), p0, p1);
  const S2dPoint f2 = LineIntersection2(c, Add(c, nB), p2, p3);
  if (IsUndefinedPoint2(f1) || IsUndefinedPoint2(f2)) return;
  const S2dPoint d1 = Unit(Sub(f1, c)), d2 = Unit(Sub(f2, c));
  // Each perpendicular overshoots its line and c by 20 screen pixels, converted to image units. In
  // the example with s = 5 the first one runs from (20, -5) to (20, 25).
  const double s = ScreenToImage(20);
  const S2dPoint q[4] = {Add(f1, Scale(d1, s)), Sub(c, Scale(d1, s)), Add(f2, Scale(d2, s)),
                         Sub(c, Scale(d2, s))};
  for (int i = 0; i < 4; ++i) {
    r->precise[2 * i] = q[i].x;
    r->precise[2 * i + 1] = q[i].y;
  }
  // The length texts go beyond the outer ends. The angle text goes to the side of c away from both
  // feet, hence the negative factor.
  SetTextLocation(*r, 1, PlaceTextNear(q[0], Scale(d1, s)));
  SetTextLocation(*r, 2, PlaceTextNear(q[2], Scale(d2, s)));
  SetTextLocation(*r, 0, PlaceTextNear(c, Scale(Unit(Add(d1, d2)), -s)));
}

// Puts the angle text in the middle of the first line, between both lines once the second is
// complete, or between the arms if the lines meet. With convert the place is fitted in view
// coordinates and stored in image coordinates.
bool CAngleGraffityGraphic::PlaceDefaultText(bool convert) {
  if (!CanPlaceTexts()) return false;
  CGraffity* r = GetGraffity();
  const Quad p = Segments(*r);
  auto mid = [](const S2dPoint& a, const S2dPoint& b) {
    return Point{static_cast<int>((a.x + b.x) / 2), static_cast<int>((a.y + b.y) / 2)};
  };
  Point t{kUnsetGraffityCoordinate, kUnsetGraffityCoordinate};
  if (Set(p[0]) && Set(p[1])) {
    t = mid(p[0], p[1]);
    if (Set(p[2]) && Set(p[3])) {
      const Point m2 = mid(p[2], p[3]);
      // The mean of both middles stays in use for parallel lines, which have no crossing.
      t = Point{(t.x + m2.x) / 2, (t.y + m2.y) / 2};
      const S2dPoint v = LineIntersection2(p[0], p[1], p[2], p[3]);
      if (!IsUndefinedPoint2(v)) {
        // The ends farther from the crossing span the opening of the angle. Lines (10, 0)-(50, 0)
        // and (0, 10)-(0, 30) give (50, 0) and (0, 30), and the text goes to (25, 15).
        const S2dPoint a = Dist(v, p[0]) > Dist(v, p[1]) ? p[0] : p[1];
        const S2dPoint b = Dist(v, p[2]) > Dist(v, p[3]) ? p[2] : p[3];
        // If the crossing lies within a line, that line has an arm on both sides; the one towards
        // the other line's far end is taken.
        if (OnSegment(v, p[0], p[1]))
          t = mid(b, Dot(Sub(p[0], v), Sub(b, v)) >= 0 ? p[0] : p[1]);
        else if (OnSegment(v, p[2], p[3]))
          t = mid(a, Dot(Sub(p[2], v), Sub(a, v)) >= 0 ? p[2] : p[3]);
        else
          t = mid(a, b);
      }
    }
  }
  // Without a complete first line there is nothing to place the text by.
  if (t.x == kUnsetGraffityCoordinate) return false;
  CTextLabelGraphic* host = GetLabelHost();
  if (convert && host) t = host->ImageToView(t);
  if (!FitTextLocation(t, true)) return false;
  if (convert && host) t = host->ViewToImage(t);
  SetTextLocation(*GetGraffity(), 0, t);
  return true;
}

void CAngleGraffityGraphic::UpdateTexts() {
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (!slice) return;
  CGraffity* r = GetGraffity();
  const bool ortho = r->type[2] == 1;
  // In mode 1 the angle is taken between the perpendiculars, which is why they must be computed
  // before this call.
  const Quad lines = ortho ? Perpendiculars(*r) : Segments(*r);
  const Point t = TextLocation(*r, 0);
  std::wstring text;
  bool complete = true;
  for (const S2dPoint& e : lines) complete = complete && Set(e);
  // While a point is missing the text stays empty, and the assignments below clear the old value.
  if (complete)
    text = slice->GetAngleText(lines[0], lines[1], lines[2], lines[3],
                               S2dPoint{double(t.x), double(t.y)});
  const Quad q = Perpendiculars(*r);
  auto distance = [&](const S2dPoint& e, const S2dPoint& f) {
    if (!Set(e) || !Set(f)) return std::wstring();
    return slice->GetDistanceText(std::round(e.x), std::round(e.y), std::round(f.x),
                                  std::round(f.y));
  };
  r = GetGraffity();
  r->value = text;
  r->loadedValue = text;
  r->textStale = false;
  // Filled in both modes; an unset perpendicular gives an empty length.
  r->auxLength1 = distance(q[0], q[1]);
  r->auxLength2 = distance(q[2], q[3]);
  GetLabel(0)->SetText(r->value);
  GetLabel(1)->SetText(r->auxLength1);
  GetLabel(2)->SetText(r->auxLength2);
}

// Lengthens lines that do not reach the angle in which the text t stands. Takes and returns view
// coordinates; pts is a copy, so the record does not change.
Quad CAngleGraffityGraphic::ExtendArms(Quad pts, const S2dPoint& t) {
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (!slice) return pts;
  for (const S2dPoint& e : pts)
    if (!Set(e)) return pts;
  const S2dPoint v = LineIntersection2(pts[0], pts[1], pts[2], pts[3]);
  // The image less a margin of 20 image pixels, in view coordinates. If the lines cross outside
  // it, they are left as they are.
  const Point tl = host->ImageToView(Point{20, 20});
  const Point br = host->ImageToView(Point{slice->GetWidth() - 20, slice->GetHeight() - 20});
  if (IsUndefinedPoint2(v) || v.x < tl.x || v.y < tl.y || v.x > br.x || v.y > br.y) return pts;
  auto opposite = [](double a, double b) { return a * b < 0; };
  const double tA = Side(t, pts[0], pts[1]), tB = Side(t, pts[2], pts[3]);
  // If both ends of a line are on one side of the other line, it grows only when the text is on
  // the far side. With B along y = 100 and A from (100, 110) to (100, 130), a text at y = 90
  // extends A and one at y = 105 does not.
  const bool extendA =
      (!opposite(Side(pts[0], pts[2], pts[3]), Side(pts[1], pts[2], pts[3])) &&
       opposite(tB, Side(pts[1], pts[2], pts[3]))) ||
      opposite(tB, Side(pts[0], pts[2], pts[3]));
  const bool extendB =
      (!opposite(Side(pts[2], pts[0], pts[1]), Side(pts[3], pts[0], pts[1])) &&
       opposite(tA, Side(pts[2], pts[0], pts[1]))) ||
      opposite(tA, Side(pts[3], pts[0], pts[1]));
  (void)tA;
  auto extend = [&](int first) {
    S2dPoint& e = pts[first];
    S2dPoint& f = pts[first + 1];
    // The end nearer to the crossing is moved, so the line grows through the crossing to the
    // border.
    const bool eNear = Dist(e, v) <= Dist(f, v);
    S2dPoint& nearEnd = eNear ? e : f;
    const S2dPoint& farEnd = eNear ? f : e;
    nearEnd = ExtendToRectangleBorder(farEnd, nearEnd, tl, br);
  };
  if (extendA) extend(0);
  if (extendB) extend(2);
  // Tested after the extension, since a line that has grown may now contain the crossing.
  const bool onA = OnSegment(v, pts[0], pts[1]), onB = OnSegment(v, pts[2], pts[3]);
  auto snap = [&](int first) {
    S2dPoint& e = pts[first];
    S2dPoint& f = pts[first + 1];
    (Dist(e, v) <= Dist(f, v) ? e : f) = v;
  };
  // If only one line contains the crossing, the nearer end of the other is pulled onto it so that
  // they meet: A from (100, 110) then starts at (100, 100).
  if (onA && !onB) snap(2);
  if (onB && !onA) snap(0);
  return pts;
}

// Cuts and orders each line so that it runs along the arm facing the text t. Lines shorter than 5
// pixels are returned unchanged, as their direction is too coarse.
Quad CAngleGraffityGraphic::OrientArms(Quad pts, const S2dPoint& t) {
  auto len2 = [](const S2dPoint& a, const S2dPoint& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
  };
  CTextLabelGraphic* host = GetLabelHost();
  CSlice* slice = host ? host->GetSlice() : nullptr;
  if (!slice || len2(pts[0], pts[1]) < 25 || len2(pts[2], pts[3]) < 25) return pts;
  const S2dPoint v = LineIntersection2(pts[0], pts[1], pts[2], pts[3]);
  if (IsUndefinedPoint2(v)) return pts;
  // An end lying on the crossing would give a zero direction, so the other end is used.
  S2dPoint dA = IsSamePoint2(v, pts[0]) ? Sub(pts[1], v) : Sub(pts[0], v);
  S2dPoint dB = IsSamePoint2(v, pts[2]) ? Sub(pts[3], v) : Sub(pts[2], v);
  const double det = dA.x * dB.y - dB.x * dA.y;
  if (det == 0) return pts;
  const S2dPoint w = Sub(t, v);
  // Solves w = alpha * dA + beta * dB; a negative factor means the text is behind that arm. With
  // dA = (10, 0), dB = (0, 10) and w = (-20, 5), alpha is -2 and beta 0.5, so dA is turned round.
  const double alpha = (w.x * dB.y - dB.x * w.y) / det;
  const double beta = (dA.x * w.y - w.x * dA.y) / det;
  const Point tl = host->ImageToView(Point{20, 20});
  const Point br = host->ImageToView(Point{slice->GetWidth() - 20, slice->GetHeight() - 20});
  const bool inside = v.x >= tl.x && v.y >= tl.y && v.x <= br.x && v.y <= br.y;
  if (alpha < 0 && inside) dA = Scale(dA, -1);
  if (beta < 0 && inside) dB = Scale(dB, -1);
  auto orient = [&](int first, const S2dPoint& d) {
    S2dPoint& e = pts[first];
    S2dPoint& f = pts[first + 1];
    const double de = Dot(Sub(e, v), d), df = Dot(Sub(f, v), d);
    // Both ends on one side of the crossing: they are only sorted along d. Otherwise the end
    // behind the crossing is replaced by the crossing itself.
    if ((de >= 0 && df >= 0) || (de <= 0 && df <= 0)) {
      if (de > df) std::swap(e, f);
    } else {
      (de < 0 ? e : f) = v;
    }
  };
  orient(0, dA);
  orient(2, dB);
  return pts;
}

// Merges both results per line by sorting the four ends by x and keeping the middle two, which is
// the common part of overlapping spans. Oriented 10 to 50 and extended 0 to 50 sort to 0, 10, 50,
// 50 and give 10 to 50.
Quad CAngleGraffityGraphic::ComputeArms(const Quad& pts, const S2dPoint& t) {
  const Quad extended = ExtendArms(pts, t);
  const Quad oriented = OrientArms(pts, t);
  Quad out;
  for (int k = 0; k < 2; ++k) {
    S2dPoint four[4] = {oriented[2 * k], oriented[2 * k + 1], extended[2 * k],
                        extended[2 * k + 1]};
    std::stable_sort(four, four + 4, [](const S2dPoint& a, const S2dPoint& b) { return a.x < b.x; });
    out[2 * k] = four[1];
    out[2 * k + 1] = four[2];
  }
  return out;
}

// Builds a path along the label's lower edge and on to the segment e-f. Choice 1 leaves at the
// left corner, 2 at the right, any other value at the corner nearer to the target. False means no
// leader, and out is then untouched.
bool CAngleGraffityGraphic::LeaderPath(int label, const S2dPoint& e, const S2dPoint& f,
                                       int choice, Point out[3]) {
  if (!Set(e) || !Set(f)) return false;
  Rect r = GetLabel(label)->GetRect();
  if (r.Width() <= 0) return false;
  const S2dPoint bl{double(r.left), double(r.bottom)}, br{double(r.right), double(r.bottom)};
  auto foot = [&](const S2dPoint& c) {
    const S2dPoint d = Sub(e, f);
    const double l2 = Dot(d, d);
    double s = l2 > 0 ? Dot(Sub(c, f), d) / l2 : 0.5;
    // Keeps the target off the segment's ends. With f at x = 0 and e at x = 100, a corner at x =
    // 120 gives 1.2, cut to 0.95, so the target is x = 95.
    s = std::clamp(s, 0.05, 0.95);
    return S2dPoint{std::round(f.x + d.x * s), std::round(f.y + d.y * s)};
  };
  const S2dPoint fl = foot(bl), fr = foot(br);
  S2dPoint from, to, end;
  if (choice == 1) {
    from = br, to = bl, end = fl;
  } else if (choice == 2) {
    from = bl, to = br, end = fr;
  } else {
    end = Dist(bl, fl) < Dist(br, fr) ? fl : fr;
    const bool toLeft = std::fabs(bl.x - end.x) < std::fabs(br.x - end.x);
    from = toLeft ? br : bl;
    to = toLeft ? bl : br;
  }
  const double d2 = (end.x - to.x) * (end.x - to.x) + (end.y - to.y) * (end.y - to.y);
  // All coordinates are whole numbers here, so this drops leaders shorter than 10 pixels.
  if (d2 <= 99) return false;
  // A target under the label or within 10 pixels of it needs no leader.
  if (end.x >= r.left - 10 && end.x <= r.right + 10 && end.y >= r.top - 10 &&
      end.y <= r.bottom + 10)
    return false;
  out[0] = P(from);
  out[1] = P(to);
  out[2] = P(end);
  return true;
}

void CAngleGraffityGraphic::TextLeaders(int label, const S2dPoint& a0, const S2dPoint& a1,
                                        const S2dPoint& b0, const S2dPoint& b1,
                                        std::vector<std::array<Point, 3>>& out) {
  const Rect r = GetLabel(label)->GetRect();
  const S2dPoint bl{double(r.left), double(r.bottom)}, br{double(r.right), double(r.bottom)};
  auto footDist = [&](const S2dPoint& c, const S2dPoint& e, const S2dPoint& f) {
    const S2dPoint d = Sub(e, f);
    const double l2 = Dot(d, d);
    const double s = std::clamp(l2 > 0 ? Dot(Sub(c, f), d) / l2 : 0.5, 0.05, 0.95);
    return Dist(c, Add(f, Scale(d, s)));
  };
  const double left = footDist(bl, a0, a1) + footDist(bl, b0, b1);
  const double right = footDist(br, a0, a1) + footDist(br, b0, b1);
  // Both leaders leave from one corner, so they share the underline. Left distances of 30 + 50
  // beat right ones of 40 + 45; a tie goes left.
  const int choice = left <= right ? 1 : 2;
  std::array<Point, 3> path;
  if (LeaderPath(label, a0, a1, choice, path.data())) out.push_back(path);
  if (LeaderPath(label, b0, b1, choice, path.data())) out.push_back(path);
}

// Expects a record in view coordinates and current label rectangles. The angle label gets a leader
// to each arm; in mode 1 each length label also gets one to its own perpendicular.
void CAngleGraffityGraphic::Leaders(const CGraffity& view,
                                    std::vector<std::array<Point, 3>>& out) {
  const S2dPoint t{double(view.textLocation[0]), double(view.textLocation[1])};
  if (view.type[2] == 1) {
    const Quad q = Perpendiculars(view);
    for (const S2dPoint& e : q)
      if (!Set(e)) return;
    const Quad arms = ComputeArms(q, t);
    TextLeaders(0, arms[0], arms[1], arms[2], arms[3], out);
    std::array<Point, 3> path;
    if (LeaderPath(1, q[0], q[1], 0, path.data())) out.push_back(path);
    if (LeaderPath(2, q[2], q[3], 0, path.data())) out.push_back(path);
  } else {
    const Quad p = Segments(view);
    for (const S2dPoint& e : p)
      if (!Set(e) || (e.x == -1 && e.y == -1)) return;
    const Quad arms = ComputeArms(p, t);
    TextLeaders(0, arms[0], arms[1], arms[2], arms[3], out);
  }
}

void CAngleGraffityGraphic::DrawLines(ui::Dc* dc, const CGraffity& view, bool halo, int width) {
  CTextLabelGraphic* host = GetLabelHost();
  const int least = host && host->IsPrinting() ? 2 : 1;
  CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
  w::LOGPEN current;
  // The dashed lines take their colour from the pen the caller has selected, so the highlight's
  // shadow gets dashes in its own colour.
  ui::GetObject(ui::GetCurrentObject(*dc, w::OBJ_PEN), sizeof(current), &current);
  const Quad p = Segments(view);
  const S2dPoint t{double(view.textLocation[0]), double(view.textLocation[1])};
  auto dashed = [&](const Quad& arms, const Quad& from) {
    w::HPEN pen = DashedPen(std::max(least, width / 2), current.lopnColor, dc);
    w::HGDIOBJ old = dc->SelectObject(pen);
    // Draws only arms that differ from the given lines, but over their full length. The solid
    // lines must therefore come afterwards, to cover the dashes where both lie.
    for (int k = 0; k < 2; ++k)
      if (Set(arms[2 * k]) && (!IsSamePoint2(arms[2 * k], from[2 * k]) ||
                               !IsSamePoint2(arms[2 * k + 1], from[2 * k + 1])))
      {
        // Straight in the dashed pen: the kit's copy of a pen would lose its dashes.
        ui::MoveToEx(*dc, RoundAway(arms[2 * k].x), RoundAway(arms[2 * k].y), nullptr);
        ui::LineTo(*dc, RoundAway(arms[2 * k + 1].x), RoundAway(arms[2 * k + 1].y));
      }
    // A pen must not be deleted while it is selected, so the old one goes back first.
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  };
  if (view.type[2] != 1) {
    dashed(ExtendArms(p, t), p);
    for (int k = 0; k < 2; ++k)
      if (Set(p[2 * k]) && Set(p[2 * k + 1]))
        kit.DrawLine(RoundAway(p[2 * k].x), RoundAway(p[2 * k].y), RoundAway(p[2 * k + 1].x),
                     RoundAway(p[2 * k + 1].y), halo);
    return;
  }
  for (int k = 0; k < 2; ++k)
    if (Set(p[2 * k]) && Set(p[2 * k + 1]))
      kit.DrawLine(RoundAway(p[2 * k].x), RoundAway(p[2 * k].y), RoundAway(p[2 * k + 1].x),
                   RoundAway(p[2 * k + 1].y), halo);
  const Quad q = Perpendiculars(view);
  for (const S2dPoint& e : q)
    if (!Set(e)) return;
  // In mode 1 the perpendiculars are extended towards the angle, not the measured lines.
  dashed(ExtendArms(q, t), q);
  for (int k = 0; k < 2; ++k)
    kit.DrawCrossedLine(RoundAway(q[2 * k].x), RoundAway(q[2 * k].y), RoundAway(q[2 * k + 1].x),
                        RoundAway(q[2 * k + 1].y), halo);
}

void CAngleGraffityGraphic::OnDraw(ui::Dc* dc) {
  // Values, texts, label sizes and layout are settled in this order before the copy is taken;
  // Leaders reads the label rectangles and needs them current.
  RecalcIfFlagged(true);
  Refresh(true);
  RefreshStaleTexts();
  MeasureLabels(*dc);
  Relayout();
  CGraffity view = ViewCopy();
  CTextLabelGraphic* host = GetLabelHost();
  const int width = PenWidth();
  const bool grey = IsGrayscaleDisplay(ViewWindow(this)) || (host && host->IsGrayscale());
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  // Takes over the pen: selects it for one pass of DrawLines, restores the old one and deletes it.
  auto withPen = [&](w::HPEN pen, const CGraffity& r, bool halo) {
    w::HGDIOBJ old = dc->SelectObject(pen);
    DrawLines(dc, r, halo, width);
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  };
  // On a grey display a highlight is one white pass, without shadow or leaders.
  if (m_highlighted && grey) {
    withPen(ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 255, 255)), view, false);
  } else {
    if (m_highlighted) {
      const Quad p = Segments(view);
      // True if the first line goes up to the right, as y grows downwards. The shadow must shift
      // across the line, not along it: from (0, 100) to (100, 0) a shift of (2, 2) shows beside
      // it, while (-2, 2) would slide along it.
      const bool rising = p[0].x != p[1].x && ((p[0].x > p[1].x) == (p[0].y < p[1].y));
      const int sx = rising ? 2 : -2;
      CGraffity shadow = view;
      for (int i = 0; i < 4; ++i) {
        shadow.points[2 * i] += sx;
        shadow.points[2 * i + 1] += 2;
        // An unset perpendicular must keep its exact marker, or it would be drawn as a point.
        if (Set(S2dPoint{shadow.precise[2 * i], shadow.precise[2 * i + 1]})) {
          shadow.precise[2 * i] += sx;
          shadow.precise[2 * i + 1] += 2;
        }
      }
      withPen(ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 255, 0)), shadow, false);
    }
    // Drawn after the shadow, so that the line itself stays on top.
    withPen(ui::CreatePen(w::PS_INSIDEFRAME, width, view.color), view, true);
    const int least = host && host->IsPrinting() ? 2 : 1;
    w::HPEN dashed = DashedPen(std::max(least, width / 2), view.color, dc);
    w::HGDIOBJ old = dc->SelectObject(dashed);
    std::vector<std::array<Point, 3>> leaders;
    Leaders(view, leaders);
    CDrawingKit kit(ViewWindow(this), dc, w::RGB(255, 255, 255));
    for (auto& l : leaders) kit.DrawPolyline(l.data(), 3, false);
    dc->SelectObject(old);
    ui::DeleteObject(dashed);
  }
  dc->SelectObject(oldBrush);
}

// Emits the figure as objects instead of drawing it, with the same arms and leaders as OnDraw.
// False only without a context.
bool CAngleGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  if (!context) return false;
  RecalcIfFlagged(false);
  SetBounds(context->GetBounds());
  {
    // No paint context exists here, so the labels are measured on a memory one. This must precede
    // CenterTexts and the leaders, which rely on the label sizes.
    ui::Dc measure;
    measure.CreateCompatibleDC(nullptr);
    MeasureLabels(measure);
  }
  CenterTexts();
  const CGraffity view = ViewCopy();
  auto line = [&](SGspsObject::Kind kind, const S2dPoint& a, const S2dPoint& b,
                  w::COLORREF color, bool halo) {
    SGspsObject o;
    o.kind = kind;
    o.points = {a, b};
    o.color = color;
    o.halo = halo;
    if (kind == SGspsObject::kCrossedLine) o.a = 12;
    context->Add(o);
  };
  auto lines = [&](const CGraffity& r, w::COLORREF color) {
    const Quad p = Segments(r);
    const S2dPoint t{double(r.textLocation[0]), double(r.textLocation[1])};
    const bool ortho = r.type[2] == 1;
    if (!ortho) {
      const Quad ext = ExtendArms(p, t);
      for (int k = 0; k < 2; ++k)
        if (!IsSamePoint2(ext[2 * k], p[2 * k]) || !IsSamePoint2(ext[2 * k + 1], p[2 * k + 1]))
          line(SGspsObject::kDashedLine, ext[2 * k], ext[2 * k + 1], color, m_highlighted);
    }
    // Lines that share the end p[1] = p[2] become one polyline over three points, so the corner is
    // joined.
    if (!ortho && p[1].x == p[2].x && p[1].y == p[2].y) {
      SGspsObject o;
      o.kind = SGspsObject::kPolyline;
      o.points = {p[0], p[1], p[3]};
      o.color = color;
      context->Add(o);
    } else {
      line(SGspsObject::kLine, p[0], p[1], color, false);
      line(SGspsObject::kLine, p[2], p[3], color, false);
    }
    if (ortho) {
      const Quad q = Perpendiculars(r);
      // Leaves only this lambda: the measured lines are already added, and leaders and texts still
      // follow.
      for (const S2dPoint& e : q)
        if (!Set(e)) return;
      const Quad ext = ExtendArms(q, t);
      for (int k = 0; k < 2; ++k)
        if (!IsSamePoint2(ext[2 * k], q[2 * k]) || !IsSamePoint2(ext[2 * k + 1], q[2 * k + 1]))
          line(SGspsObject::kDashedLine, ext[2 * k], ext[2 * k + 1], color, m_highlighted);
      line(SGspsObject::kCrossedLine, q[0], q[1], color, false);
      line(SGspsObject::kCrossedLine, q[2], q[3], color, false);
    }
  };
  if (m_highlighted) {
    CGraffity shadow = view;
    const Quad p = Segments(view);
    const bool rising = p[0].x != p[1].x && ((p[0].x > p[1].x) == (p[0].y < p[1].y));
    for (int i = 0; i < 4; ++i) {
      shadow.points[2 * i] += rising ? 2 : -2;
      shadow.points[2 * i + 1] += 2;
      if (Set(S2dPoint{shadow.precise[2 * i], shadow.precise[2 * i + 1]})) {
        shadow.precise[2 * i] += rising ? 2 : -2;
        shadow.precise[2 * i + 1] += 2;
      }
    }
    // As a COLORREF, 255 is pure red, whereas OnDraw uses yellow for the shadow. Added first, so
    // it comes before the figure itself.
    lines(shadow, 255);
  }
  lines(view, view.color);
  std::vector<std::array<Point, 3>> leaders;
  Leaders(view, leaders);
  for (auto& l : leaders) {
    // Each leader becomes two separate dashed lines: the underline of the label and the way to the
    // arm.
    line(SGspsObject::kDashedLine, S2dPoint{double(l[0].x), double(l[0].y)},
         S2dPoint{double(l[1].x), double(l[1].y)}, view.color, m_highlighted);
    line(SGspsObject::kDashedLine, S2dPoint{double(l[1].x), double(l[1].y)},
         S2dPoint{double(l[2].x), double(l[2].y)}, view.color, m_highlighted);
  }
  for (int i = 0; i < GetLabelCount(); ++i) {
    CTextGraphic* label = GetLabel(i);
    // Hides the length labels in the direct mode and leaves out labels without a text.
    if (!label->IsVisible() || label->GetText().empty()) continue;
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

void CAngleGraffityGraphic::ShowContextMenu(Point screen) {
  IMeasurementView* view = GetMeasurementView();
  if (!view) return;
  IMeasurementView::SMenuState state;
  // Ticks the menu entry of the current mode.
  state.checked.push_back(GetAngleMode() == 1 ? kCmdOrthoAngle : kCmdNormalAngle);
  (void)kCmdFont;
  view->SetCurrentCellAtPoint(screen);
  view->TrackMeasurementMenu(5, screen, state, this);
}
