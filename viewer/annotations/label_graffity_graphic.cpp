/*
 * Shows one measurement or annotation record as an outline, a text label and a connector between
 * them, and lets the mouse move, copy or delete it. Coordinates are stored in image space; drawing
 * and hit tests work on a copy converted to the host's view space, and drags convert mouse points
 * back before changing the record. Refresh must follow a change of geometry, since it places the
 * label and sizes the graphic's rectangle. The hover interactor sets the highlight state that the
 * other interactors require before they start. Saving to a presentation state repeats the layout
 * without the view conversion.
 */
#include "viewer/annotations/label_graffity_graphic.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/window.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

constexpr int kCentreBit = 1;  // DrawText's DT_CENTER

// The shape codes in type[1], as DrawShape uses them: 1 line, 2 rectangle, 3 ellipse, 4 target, 6
// arrow; 5 is a text without an outline. type[0] is the category; for 1 the label belongs to the
// shape and is placed by its centre.
bool IsTextRecord(const CGraffity& r) { return r.type[1] == 5; }

}  // namespace

CLabelGraffityGraphic::CLabelGraffityGraphic() {
  CTextGraphic::SetColor(w::RGB(255, 255, 125));
}

CTextLabelGraphic* CLabelGraffityGraphic::GetLabelHost() {
  return dynamic_cast<CTextLabelGraphic*>(GetParent());
}

// Copies the record's look into the text base as well as the visualizer base. For text records
// category 2 hides the connector and 3 shows it; other records leave the flag as it was. An
// alignment of 0 keeps the current text format.
void CLabelGraffityGraphic::SetGraffity(const CGraffity& record) {
  CGraffityVisualizer::SetGraffity(record);
  const CGraffity& r = m_local;
  if (IsTextRecord(r)) {
    if (r.type[0] == 2) m_showConnector = false;
    if (r.type[0] == 3) m_showConnector = true;
  }
  if (r.fontAlign != 0) SetTextFormat(r.fontAlign);
  CTextGraphic::SetFont(r.font);
  SetText(r.value);
  CTextGraphic::SetColor(r.color);
}

void CLabelGraffityGraphic::SetColor(w::COLORREF color) {
  CGraffityVisualizer::SetColor(color);
  CTextGraphic::SetColor(color);
}

void CLabelGraffityGraphic::SetFont(const w::LOGFONT& font) {
  CGraffityVisualizer::SetFont(font);
  CTextGraphic::SetFont(font);
}

void CLabelGraffityGraphic::SetFontSize(double points) {
  CTextGraphic::SetFontSize(points);
  CGraffityVisualizer::SetFont(CTextGraphic::GetFont());
}


void CLabelGraffityGraphic::SetShowConnector(bool on) {
  if (on == m_showConnector) return;
  m_showConnector = on;
  Invalidate();
}

// Proposes a label place from the shape alone. For a line it is 60 units from the middle at a
// right angle, turned to the right: (100, 100)-(200, 100) has the normal (0, -1), giving (150,
// 40), and 20 more upwards gives (150, 20). A zero-length line gives its own point. Rectangles and
// ellipses take a place 30 below the box and 10 right of its middle.
Point CLabelGraffityGraphic::RawDefaultPosition(const CGraffity& r) {
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  const Point mid{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
  switch (r.type[1]) {
    case 1: {
      const double dx = p2.x - p1.x, dy = p2.y - p1.y;
      double nx = dy, ny = -dx;
      const double length = std::hypot(dx, dy);
      if (length > 0) nx /= length, ny /= length;
      if (nx < 0) nx = -nx, ny = -ny;
      Point p{static_cast<int>(std::lround(mid.x + 60 * nx)),
              static_cast<int>(std::lround(mid.y + 60 * ny))};
      if (ny < 0) p.y -= 20;
      return p;
    }
    case 2:
    case 3:
      return Point{(std::min(p1.x, p2.x) + std::max(p1.x, p2.x)) / 2 + 10,
                   std::max(p1.y, p2.y) + 30};
    default:
      return mid;
  }
}

// With display set, the place is worked out on a view-space copy, so the distances of 60 and 30
// are view pixels at any zoom, and the result is converted back. (-1, -1) means that no fitting
// place was found; Refresh takes the same pair in the record as not yet placed.
Point CLabelGraffityGraphic::DefaultLabelPosition(bool display) {
  CGraffity copy = *GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  if (display && host) host->ImageToView(copy);
  Point p = RawDefaultPosition(copy);
  if (!FitTextLocation(p, false)) return Point{-1, -1};
  if (display && host) p = host->ViewToImage(p);
  return p;
}

bool CLabelGraffityGraphic::PlaceDefaultText(bool convert) {
  const Point p = DefaultLabelPosition(convert);
  if (p.x == -1 && p.y == -1) return false;
  CGraffity* r = GetGraffity();
  r->textLocation[0] = p.x;
  r->textLocation[1] = p.y;
  return true;
}

// Refits the box to the text without shifting its middle, by moving the corner back half of the
// growth: a box at x = 50 growing from 100 to 140 wide starts at 30 and stays centred on 100. The
// format is set to 0 meanwhile and put back afterwards.
void CLabelGraffityGraphic::FitToTextKeepingCentre(w::HDC reference) {
  const Rect before = GetRect();
  const int format = GetTextFormat();
  SetTextFormat(0);
  const Point topLeft = GetPosition();
  CTextGraphic::FitToText(reference);  // left-aligned: keeps the top-left, takes the new size
  SetTextFormat(format);
  const ui::Size s = GetSize();
  const int x = topLeft.x - (s.cx - before.Width()) / 2;
  const int y = topLeft.y - (s.cy - before.Height()) / 2;
  SetRect(Rect{x, y, x + s.cx, y + s.cy});
}

// Moves the graphic and writes the new place into the record, in image space. Uncentred text
// records store the top-left corner; everything else stores the centre.
void CLabelGraffityGraphic::MoveTo(int x, int y) {
  CGraphic::MoveTo(x, y);
  CTextLabelGraphic* host = GetLabelHost();
  const ui::Size s = GetSize();
  Point centre{x + s.cx / 2, y + s.cy / 2}, topLeft{x, y};
  if (host) centre = host->ViewToImage(centre), topLeft = host->ViewToImage(topLeft);
  CGraffity* r = GetGraffity();
  const Point stored = IsTextRecord(*r) && !(r->fontAlign & kCentreBit) ? topLeft : centre;
  r->textLocation[0] = stored.x;
  r->textLocation[1] = stored.y;
}

// Brings the rectangle in line with the record: places an unplaced label, converts to view space
// when flag is set, then fits and positions. Only the first step changes the record; the clamping
// below affects the rectangle alone, so a label pushed in by a small pane returns to its stored
// place when the pane grows.
void CLabelGraffityGraphic::Refresh(bool flag) {
  CGraffity* r = GetGraffity();
  if (r->textLocation[0] == -1 && r->textLocation[1] == -1) {
    Point p = DefaultLabelPosition(flag);
    if (r->type[0] == 1) {
      const ui::Size s = GetSize();
      // Keeps the label's left and top edges at 0 or above. After a failed placement, (-1, -1)
      // with a size of 80 x 20 becomes (40, 10).
      p.x = std::max(p.x, s.cx / 2);
      p.y = std::max(p.y, s.cy / 2);
    }
    r->textLocation[0] = p.x;
    r->textLocation[1] = p.y;
  }
  CTextLabelGraphic* host = GetLabelHost();
  CGraffity view = *r;
  if (flag && host) host->ImageToView(view);
  const Point location{view.textLocation[0], view.textLocation[1]};
  Rect pane{0, 0, 512, 512};
  if (host) {
    const ui::Size s = host->GetSize();
    pane = Rect{0, 0, s.cx, s.cy};
  }
  if (r->type[0] == 1) {
    FitToTextKeepingCentre();
    const ui::Size s = GetSize();
    Point c = location;
    // The inner max keeps the upper bound from falling below the lower one when the label is
    // larger than the pane; std::clamp is undefined for that. A label 81 wide in a pane of 512 may
    // have its centre between 40 and 471, which puts its right edge at 512 at most.
    c.x = std::clamp(c.x, s.cx / 2, std::max(s.cx / 2, pane.right - (s.cx - s.cx / 2)));
    c.y = std::clamp(c.y, s.cy / 2, std::max(s.cy / 2, pane.bottom - (s.cy - s.cy / 2)));
    SetRect(Rect{c.x - s.cx / 2, c.y - s.cy / 2, c.x - s.cx / 2 + s.cx, c.y - s.cy / 2 + s.cy});
    return;
  }
  switch (r->type[1]) {
    case 5: {
      FitToTextKeepingCentre();
      const Point p = ClampIntoRect(location, pane);
      // The base MoveTo is named because this class's own would write the clamped place into the
      // record.
      CGraphic::MoveTo(p.x, p.y);
      break;
    }
    case 1:
    case 2:
    case 3:
    case 4:
    case 6: {
      Rect box{std::min(view.points[0], view.points[2]), std::min(view.points[1], view.points[3]),
               std::max(view.points[0], view.points[2]), std::max(view.points[1], view.points[3])};
      // The margin of 20 leaves the handle zones around the outline, which reach about 5 pixels,
      // inside the graphic's rectangle.
      SetRect(Rect{box.left - 20, box.top - 20, box.right + 20, box.bottom + 20});
      break;
    }
    default:
      break;
  }
}

// Removes the record from its owner, or just the graphic from the host when there is no owner, and
// announces the deletion last, once owner and host are up to date. Without a host or view nothing
// happens.
void CLabelGraffityGraphic::Delete() {
  CTextLabelGraphic* host = GetLabelHost();
  IMeasurementView* view = host ? host->GetMeasurementView() : nullptr;
  if (!view) return;
  // Removal can release the last other reference to this object, and the record goes with it;
  // hence the held reference and the copies of id and owner taken beforehand.
  cfc::ref<CGraphic> keep(this);
  const std::wstring guid = GetGraffity()->uniqueId;
  IGraffityOwner* owner = m_owner;
  if (owner) {
    owner->RemoveGraffityAt(m_index);
    m_owner = nullptr;
    host->RebuildMeasurements();
  } else {
    host->RemoveChild(this);
  }
  host->Invalidate();
  BroadcastGraffityChanged(
      CGraffityChangedEvent(view, owner, guid, CGraffityChangedEvent::kDeleted, 0));
}

CGraffity CLabelGraffityGraphic::DisplayCopy() {
  CGraffity copy = *GetGraffity();
  if (CTextLabelGraphic* host = GetLabelHost()) host->ImageToView(copy);
  return copy;
}

Point CLabelGraffityGraphic::ToParent(int x, int y) {
  const Point at = GetPosition();
  return Point{x + at.x, y + at.y};
}

// Only texts and measurements have a label box; for the other annotations the rectangle is the
// widened outline box, which must not count as a label hit.
bool CLabelGraffityGraphic::LabelContains(int x, int y) {
  const CGraffity& r = *GetGraffity();
  if (r.type[1] != 5 && r.type[0] != 1) return false;
  const ui::Size s = GetSize();
  return x >= 0 && x < s.cx && y >= 0 && y < s.cy;
}

bool CLabelGraffityGraphic::ShapeContains(int x, int y) {
  return ShapeContainsPoint(DisplayCopy(), ToParent(x, y));
}

void CLabelGraffityGraphic::UpdateHoverHandle(int x, int y) {
  m_hoverHandle = HoverHandleAt(DisplayCopy(), ToParent(x, y));
}

namespace {

double Squared(Point a, Point b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The distance from p to the infinite line through a and b (to a for a = b).
double LineDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
  if (length == 0) return std::sqrt(Squared(p, a));
  return std::abs(dy * (p.x - a.x) - dx * (p.y - a.y)) / length;
}

// How much longer the way from a to b becomes by passing p. LineDistance alone accepts points far
// beyond the ends: for (0, 0)-(100, 0), the point (103, 0) is at distance 0 but has a detour of
// 103 + 3 - 100 = 6 and so fails the limit of 5.
double Detour(Point p, Point a, Point b) {
  return std::sqrt(Squared(p, a)) + std::sqrt(Squared(p, b)) - std::sqrt(Squared(a, b));
}

Rect Box(const CGraffity& r) {
  return Rect{std::min(r.points[0], r.points[2]), std::min(r.points[1], r.points[3]),
              std::max(r.points[0], r.points[2]), std::max(r.points[1], r.points[3])};
}

}  // namespace

// Squared distances save the root: below 26 means at most 5 pixels for whole coordinates.
// Rectangles are hit on their border and not inside, and an ellipse is tested by its bounding box,
// not its curve.
bool CLabelGraffityGraphic::ShapeContainsPoint(const CGraffity& r, Point p) {
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  switch (r.type[1]) {
    case 1:
      if (Squared(p, p1) < 26 || Squared(p, p2) < 26) return true;
      return static_cast<int>(LineDistance(p, p1, p2)) < 5 && Detour(p, p1, p2) < 5;
    case 2:
    case 3: {
      const Rect b = Box(r);
      for (const Point c : {Point{b.left, b.top}, Point{b.right, b.top}, Point{b.left, b.bottom},
                            Point{b.right, b.bottom}})
        if (Squared(p, c) < 25) return true;
      const bool inY = p.y >= b.top && p.y <= b.bottom, inX = p.x >= b.left && p.x <= b.right;
      if (inY && (std::abs(p.x - b.left) <= 5 || std::abs(p.x - b.right) <= 5)) return true;
      return inX && (std::abs(p.y - b.top) <= 5 || std::abs(p.y - b.bottom) <= 5);
    }
    case 4:
      return std::abs(p.x - p1.x) <= 3 && std::abs(p.y - p1.y) <= 3;
    case 6:
      return Squared(p, p1) < 26 || Squared(p, p2) <= 25;
    default:
      return false;
  }
}

// Tests points before lines, because the zones overlap: end points before the shaft, corners
// before edges. With the box (10, 20)-(110, 70), the point (112, 71) has squared distance 5 from
// the last corner and gives kTopLeft + 3, while (112, 40) gives kRightEdge.
int CLabelGraffityGraphic::HoverHandleAt(const CGraffity& r, Point p) {
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  auto near = [&](Point q) { return std::abs(p.x - q.x) <= 5 && std::abs(p.y - q.y) <= 5; };
  switch (r.type[1]) {
    case 1:
    case 6:
      if (near(p1)) return kFirstPoint;
      if (near(p2)) return kSecondPoint;
      if (static_cast<int>(LineDistance(p, p1, p2)) <= 4 && Detour(p, p1, p2) < 5)
        return kMoveAll;
      return kNoHandle;
    case 2:
    case 3: {
      const Rect b = Box(r);
      const Point corners[] = {{b.left, b.top}, {b.right, b.top}, {b.left, b.bottom},
                               {b.right, b.bottom}};
      // The sum needs the handle values to follow the order of this array: top left, top right,
      // bottom left, bottom right.
      for (int i = 0; i < 4; ++i)
        if (Squared(p, corners[i]) < 24) return kTopLeft + i;
      if (p.y >= b.top && p.y <= b.bottom) {
        if (std::abs(p.x - b.left) <= 5) return kLeftEdge;
        if (std::abs(p.x - b.right) <= 5) return kRightEdge;
      }
      if (p.x >= b.left && p.x <= b.right) {
        if (std::abs(p.y - b.top) <= 5) return kTopEdge;
        if (std::abs(p.y - b.bottom) <= 5) return kBottomEdge;
      }
      return kNoHandle;
    }
    case 4:
      return near(p1) ? kFirstPoint : kNoHandle;
    default:
      return kNoHandle;
  }
}

namespace {

struct SAttach {
  bool found = false;
  Point corner, target;
};

Point Rounded(double x, double y) {
  return Point{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// Where the segment a-b crosses the border of box, the edges tried in turn.
bool BorderCrossing(double ax, double ay, double bx, double by, const Rect& box, Point& out) {
  const double edges[4][4] = {{double(box.left), double(box.top), double(box.right), double(box.top)},
                              {double(box.right), double(box.top), double(box.right), double(box.bottom)},
                              {double(box.left), double(box.bottom), double(box.right), double(box.bottom)},
                              {double(box.left), double(box.top), double(box.left), double(box.bottom)}};
  for (const auto& e : edges) {
    // Solves a + t * r = e + u * s with cross products. A zero den means parallel lines; t and u
    // both in 0 to 1 mean that the crossing lies on the segment and on the edge.
    const double rx = bx - ax, ry = by - ay, sx = e[2] - e[0], sy = e[3] - e[1];
    const double den = rx * sy - ry * sx;
    if (den == 0) continue;
    const double t = ((e[0] - ax) * sy - (e[1] - ay) * sx) / den;
    const double u = ((e[0] - ax) * ry - (e[1] - ay) * rx) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1) continue;
    out = Rounded(ax + t * rx, ay + t * ry);
    return true;
  }
  return false;
}

}  // namespace

// Builds the connector as three points: along the label's bottom edge from the far corner to the
// chosen one, then to the shape. Both bottom corners offer a target and the shortest link wins,
// the left one on a tie. For the line (0, 100)-(100, 100) and the label (40, 20)-(90, 60) both
// links are 40 long, so the path is (90, 60), (40, 60), (40, 100). An empty text gives no path.
std::vector<Point> CLabelGraffityGraphic::ConnectorPath(const CGraffity& r, const Rect& labelBox) {
  if (r.value.empty()) return {};
  Rect label = labelBox;
  if (label.left > label.right) std::swap(label.left, label.right);
  if (label.top > label.bottom) std::swap(label.top, label.bottom);
  const Point corners[2] = {{label.left, label.bottom}, {label.right, label.bottom}};
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  const Rect box = Box(r);
  SAttach best;
  double bestDistance = 0;
  auto offer = [&](Point corner, Point target) {
    const double d = Squared(corner, target);
    if (!best.found || d < bestDistance) best = {true, corner, target}, bestDistance = d;
  };
  const int shape = r.type[1];
  for (const Point c : corners) {
    if (shape == 1) {
      const double dx = p2.x - p1.x, dy = p2.y - p1.y, len2 = dx * dx + dy * dy;
      // Foot of the perpendicular from the corner, held away from the ends: on a line of length
      // 100 a value of 1.3 becomes 0.95 and meets it at 95. A zero-length line uses 0.5, which is
      // its one point.
      double t = len2 > 0 ? ((c.x - p1.x) * dx + (c.y - p1.y) * dy) / len2 : 0.5;
      t = std::clamp(t, 0.05, 0.95);
      offer(c, Rounded(p1.x + t * dx, p1.y + t * dy));
    } else if (shape == 2) {
      const double cx = (p1.x + p2.x) / 2.0, cy = (p1.y + p2.y) / 2.0;
      // The border is at most half the diagonal from the centre, so a ray 10 percent longer
      // crosses it in every direction. From the centre (50, 30) of (0, 0)-(100, 60) straight down,
      // it ends at about y = 94 and meets the border at (50, 60).
      const double reach = 1.1 * std::sqrt(Squared(p1, p2)) / 2;
      const double ux = c.x - cx, uy = c.y - cy, ul = std::hypot(ux, uy);
      if (ul == 0) continue;
      Point t;
      if (BorderCrossing(cx, cy, cx + ux / ul * reach, cy + uy / ul * reach, box, t)) offer(c, t);
    } else if (shape == 3) {
      const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
      const double a = box.Width() / 2.0, b = box.Height() / 2.0;
      const double ux = c.x - cx, uy = c.y - cy, ul = std::hypot(ux, uy);
      if (ul < 1) continue;
      const double nx = ux / ul, ny = uy / ul;
      const double den = std::sqrt(nx * nx * b * b + ny * ny * a * a);
      if (den == 0) continue;
      // Radius of the ellipse along the unit direction: with a = 50 and b = 30, the direction (1,
      // 0) gives 50 * 30 / 30 = 50.
      const double k = a * b / den;
      offer(c, Rounded(cx + nx * k, cy + ny * k));
    } else if (shape == 4) {
      offer(c, p1);
    } else if (shape == 5 && r.type[0] == 3) {
      offer(c, Point{r.textLocation[4], r.textLocation[5]});
    }
  }
  if (!best.found) return {};
  const Point t = best.target;
  // No connector for links under 10 pixels (100 squared), nor for targets inside the label or
  // within 10 pixels of it, where there is no real gap to bridge.
  if (bestDistance < 100) return {};
  if (t.x >= label.left - 10 && t.x <= label.right + 10 && t.y >= label.top - 10 &&
      t.y <= label.bottom + 10)
    return {};
  if ((shape == 2 || shape == 3) &&
      (t.x < box.left - 10 || t.x > box.right + 10 || t.y < box.top - 10 || t.y > box.bottom + 10))
    return {};
  const Point far = best.corner == corners[0] ? corners[1] : corners[0];
  return {far, best.corner, t};
}

// Lines use the rounded precise end points unless the variant in type[2] is 2 or an end is unset;
// then, and for other shapes, the whole-number points count. The caller selects the pen
// beforehand. A target at (0, 0) is skipped.
void CLabelGraffityGraphic::DrawShape(CDrawingKit& kit, const CGraffity& r, int arrowSize,
                                      bool outlined) {
  Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  if (r.type[1] == 1 && r.type[2] != 2 && !IsUnsetPoint(S2dPoint{r.precise[0], r.precise[1]}) &&
      !IsUnsetPoint(S2dPoint{r.precise[2], r.precise[3]})) {
    p1 = Rounded(r.precise[0], r.precise[1]);
    p2 = Rounded(r.precise[2], r.precise[3]);
  }
  const Rect b = Box(r);
  switch (r.type[1]) {
    case 1:
      kit.DrawLine(p1.x, p1.y, p2.x, p2.y, outlined);
      break;
    case 2:
      kit.DrawRectangle(b.left, b.top, b.right, b.bottom, outlined);
      break;
    case 3:
      kit.DrawEllipse(b.left, b.top, b.right, b.bottom, outlined);
      break;
    case 4:
      if (p1.x != 0 || p1.y != 0) kit.DrawTarget(p1.x, p1.y, outlined);
      break;
    case 6:
      kit.DrawArrow(p1.x, p1.y, p2.x, p2.y, arrowSize, outlined);
      break;
    default:
      break;
  }
}

// Recalculates and lays out first, because the copy drawn below must hold the final points and
// texts. Paint order is hover shadow, outline, connector, then CGraphic::Draw; records that have
// no label to show stop after the outline.
void CLabelGraffityGraphic::Draw(ui::Dc* dc) {
  const bool placed = RecalcIfFlagged(true);
  Refresh(true);
  RefreshStaleTexts();
  CTextLabelGraphic* host = GetLabelHost();
  IMeasurementView* view = host ? host->GetMeasurementView() : nullptr;
  CGraffity copy = DisplayCopy();
  copy.value = GetText();
  const int least = host && host->IsPrinting() ? 2 : 1;
  const int width = view ? std::max(least, static_cast<int>(view->GetMeasurementLineWidth())) : 4;
  CGraphicView* graphicView = GetView();
  const ui::Hwnd window = graphicView ? graphicView->GetSafeHwnd() : nullptr;
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  if (GetHighlightState() == 1) {
    CGraffity shadow = copy;
    const Point left = copy.points[0] <= copy.points[2] ? Point{copy.points[0], copy.points[1]}
                                                       : Point{copy.points[2], copy.points[3]};
    const Point right = copy.points[0] <= copy.points[2] ? Point{copy.points[2], copy.points[3]}
                                                        : Point{copy.points[0], copy.points[1]};
    // The shadow goes 2 down and 2 sideways across the slope: right for a line rising to the
    // right, otherwise left. A shift along a 45 degree line would leave the shadow hidden under
    // it.
    const int dx = copy.points[0] != copy.points[2] && right.y < left.y ? 2 : -2;
    for (int i = 0; i < 8; i += 2) {
      shadow.points[i] += dx;
      shadow.points[i + 1] += 2;
      // An unset precise point must stay unset; shifting it could make DrawShape take it for a
      // real one.
      if (!IsUnsetPoint(S2dPoint{shadow.precise[i], shadow.precise[i + 1]}))
        shadow.precise[i] += dx, shadow.precise[i + 1] += 2;
    }
    w::HPEN pen = ui::CreatePen(m_penStyle, 2, w::RGB(255, 255, 0));
    w::HGDIOBJ old = dc->SelectObject(pen);
    {
      // The inner scope destroys the kit while its pen is still selected; only then is the pen
      // deselected and deleted.
      CDrawingKit kit(window, dc, w::RGB(255, 255, 255));
      DrawShape(kit, shadow, width, false);
    }
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  }
  {
    // PS_INSIDEFRAME draws like a solid pen but keeps a thick border of a rectangle or ellipse
    // inside its box.
    w::HPEN pen =
        ui::CreatePen(m_penStyle == 0 ? w::PS_INSIDEFRAME : m_penStyle, width, copy.color);
    w::HGDIOBJ old = dc->SelectObject(pen);
    {
      CDrawingKit kit(window, dc, w::RGB(255, 255, 255));
      DrawShape(kit, copy, 2 * width, true);
    }
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  }
  if ((placed && copy.type[1] == 5) || copy.type[0] == 1) {
    if (m_showConnector) {
      CGraffity embedded = copy;
      embedded.value = GetGraffity()->value;
      std::vector<Point> path = ConnectorPath(embedded, GetRect());
      if (!path.empty()) {
        if (host) {
          const ui::Size s = host->GetSize();
          for (std::size_t i = 1; i < path.size(); ++i) {
            path[i].x = std::clamp(path[i].x, 0, std::max(0, s.cx - 1));
            path[i].y = std::clamp(path[i].y, 0, std::max(0, s.cy - 1));
          }
        }
        w::HPEN pen = ui::CreatePen(w::PS_SOLID, std::max(width / 2, least), copy.color);
        w::HGDIOBJ old = dc->SelectObject(pen);
        const w::COLORREF oldBk = dc->SetBkColor(w::RGB(0, 0, 0));
        const int oldMode = dc->SetBkMode(w::TRANSPARENT);
        {
          CDrawingKit kit(window, dc, w::RGB(255, 255, 255));
          kit.DrawPolyline(path.data(), static_cast<int>(path.size()), false);
        }
        dc->SetBkMode(oldMode);
        dc->SetBkColor(oldBk);
        dc->SelectObject(old);
        ui::DeleteObject(pen);
      }
    }
    // The null brush is taken out before CGraphic::Draw, so that the label is drawn with the DC's
    // own brush.
    dc->SelectObject(oldBrush);
    CGraphic::Draw(dc);
    return;
  }
  dc->SelectObject(oldBrush);
}

// Applies one drag step to the record; all points must be in the record's own space. Edge and
// corner handles write the new position directly, with points[0] and [1] as left and top, so the
// box must be sorted when the drag begins. Afterwards sides may cross, which Box puts right on
// reading. kMoveAll adds the step since previous and takes the label along.
void CLabelGraffityGraphic::DragHandle(CGraffity& r, int handle, Point at, Point previous,
                                       S2dPoint atPrecise, S2dPoint previousPrecise) {
  const bool line = r.type[1] == 1;
  int* p = r.points;
  switch (handle) {
    case kFirstPoint:
      p[0] = at.x, p[1] = at.y;
      if (line) r.precise[0] = atPrecise.x, r.precise[1] = atPrecise.y;
      break;
    case kSecondPoint:
      p[2] = at.x, p[3] = at.y;
      if (line) r.precise[2] = atPrecise.x, r.precise[3] = atPrecise.y;
      break;
    case kLeftEdge: p[0] = at.x; break;
    case kRightEdge: p[2] = at.x; break;
    case kTopEdge: p[1] = at.y; break;
    case kBottomEdge: p[3] = at.y; break;
    case kTopLeft: p[0] = at.x, p[1] = at.y; break;
    case kTopRight: p[1] = at.y, p[2] = at.x; break;
    case kBottomLeft: p[0] = at.x, p[3] = at.y; break;
    case kBottomRight: p[2] = at.x, p[3] = at.y; break;
    case kMoveAll: {
      const int dx = at.x - previous.x, dy = at.y - previous.y;
      p[0] += dx, p[1] += dy, p[2] += dx, p[3] += dy;
      r.textLocation[0] += dx, r.textLocation[1] += dy;
      if (line) {
        const double ddx = atPrecise.x - previousPrecise.x, ddy = atPrecise.y - previousPrecise.y;
        for (int i = 0; i < 4; i += 2)
          if (!IsUnsetPoint(S2dPoint{r.precise[i], r.precise[i + 1]}))
            r.precise[i] += ddx, r.precise[i + 1] += ddy;
      }
      break;
    }
    default:
      break;
  }
}

// Like DragHandle, but sorts the box after each edge or corner step: moving the left side of 10 to
// 50 out to 70 gives 50 to 70. The range test relies on the edge and corner handles having
// consecutive values from kLeftEdge to kBottomRight.
void CLabelGraffityGraphic::DragLabelHandle(CGraffity& r, int handle, Point at, Point previous) {
  if (handle < kLeftEdge || handle > kBottomRight) {
    const S2dPoint none{kUnsetCoordinate, kUnsetCoordinate};
    CGraffity before = r;
    DragHandle(r, handle, at, previous, none, none);
    // The label drag moves only the integer points and the label.
    for (int i = 0; i < 8; ++i) r.precise[i] = before.precise[i];
    return;
  }
  Rect b = Box(r);
  const bool left = handle == kLeftEdge || handle == kTopLeft || handle == kBottomLeft;
  const bool right = handle == kRightEdge || handle == kTopRight || handle == kBottomRight;
  const bool top = handle == kTopEdge || handle == kTopLeft || handle == kTopRight;
  const bool bottom = handle == kBottomEdge || handle == kBottomLeft || handle == kBottomRight;
  if (left) b.left = at.x;
  if (right) b.right = at.x;
  if (top) b.top = at.y;
  if (bottom) b.bottom = at.y;
  r.points[0] = std::min(b.left, b.right), r.points[2] = std::max(b.left, b.right);
  r.points[1] = std::min(b.top, b.bottom), r.points[3] = std::max(b.top, b.bottom);
}

namespace {

CLabelGraffityGraphic* LabelOf(plat::ui::Object* o) { return dynamic_cast<CLabelGraffityGraphic*>(o); }

IMeasurementView* ViewOf(CLabelGraffityGraphic* g) {
  auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent());
  return host ? host->GetMeasurementView() : nullptr;
}

// Editing runs in a view that allows it with a measurement or label tool active.
bool Editable(CLabelGraffityGraphic* g) {
  IMeasurementView* view = ViewOf(g);
  return view && view->CanEditGraphics() && view->IsMeasurementToolActive();
}

// Does its work inside the start test and always answers false there, so a mouse move never starts
// an interaction. It sets highlight state 1 over the label or shape and 0 elsewhere on the
// graphic, and keeps the hover handle current for the label drag.
class CLabelHoverInteractor : public CInteractor {
 public:
  bool IsEnabled(CInputManager*) override { return true; }
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_kind != CInputEvent::kMove) return false;
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    if (!g || LabelOf(event.m_current) != g) return false;
    auto* host = g ? dynamic_cast<CTextLabelGraphic*>(g->GetParent()) : nullptr;
    if (!host) return false;
    const Point p = g->ViewToLocal(event.m_client.x, event.m_client.y);
    const int state = g->ContainsPoint(p.x, p.y) ? 1 : 0;
    g->UpdateHoverHandle(p.x, p.y);
    if (state != g->GetHighlightState()) {
      g->SetHighlightState(state);
      host->Invalidate();
    }
    return false;
  }
  bool IsFinishEvent(CInputEvent&) override { return true; }
};

// Both drags start on a hovered, visible, editable graphic.
bool DragStarts(CGraphicDragInteractor& self, CInputEvent& event, bool label) {
  // The qualified call is needed: self's own IsStartEvent calls this function, and a virtual call
  // would recurse without end.
  if (!self.CGraphicDragInteractor::IsStartEvent(event)) return false;
  CLabelGraffityGraphic* g = LabelOf(self.GetGraphic());
  if (!g || LabelOf(event.m_current) != g || g->GetHighlightState() != 1 || !g->IsVisible() ||
      !Editable(g))
    return false;
  const Point p = g->ViewToLocal(event.m_client.x, event.m_client.y);
  return label ? g->LabelContains(p.x, p.y) : g->ShapeContains(p.x, p.y);
}

void AnnounceModified(CLabelGraffityGraphic* g) {
  IMeasurementView* view = ViewOf(g);
  if (!view || !view->GetCurrentOwner()) return;
  BroadcastGraffityChanged(CGraffityChangedEvent(view, view->GetCurrentOwner(),
                                                 g->GetGraffity()->uniqueId,
                                                 CGraffityChangedEvent::kMoved, 1));
}

class CDragLabelInteractor : public CGraphicDragInteractor {
 public:
  CDragLabelInteractor() : CGraphicDragInteractor(std::uint16_t{0}, std::uint16_t{0}) {}
  bool IsStartEvent(CInputEvent& event) override { return DragStarts(*this, event, true); }
  void BeginDrag(int x, int y) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent());
    if (host) host->ClipCursorToViewport(m_clip, 20);
    const CGraffity& r = *g->GetGraffity();
    const Rect box = g->GetRect();
    // Keeps the grip point fixed: with the label's left at 100 and the mouse at 130 the offset is
    // -30, so a drag to 150 puts the label at 120.
    m_offset = r.type[1] == 5 || r.type[0] == 1
                   ? Point{std::min(box.left, box.right) - x, std::min(box.top, box.bottom) - y}
                   : Point{0, 0};
    g->SetHighlightState(g->GetHoverHandle() != CLabelGraffityGraphic::kNoHandle ? 3 : 2);
  }
  void DragTo(int x, int y) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent());
    g->MoveTo(x + m_offset.x, y + m_offset.y);
    CGraffity& r = *g->GetGraffity();
    const int handle = g->GetHoverHandle();
    if (r.type[1] != 5 && handle != CLabelGraffityGraphic::kNoHandle && host) {
      CLabelGraffityGraphic::DragLabelHandle(r, handle, host->ViewToImage(Point{x, y}),
                                             host->ViewToImage(m_last));
      // DragLabelHandle may have swapped the sides, so the handle is looked up again under the
      // mouse; otherwise the next step would pull the opposite side.
      if (handle >= CLabelGraffityGraphic::kLeftEdge && handle <= CLabelGraffityGraphic::kBottomRight) {
        const Point at = g->GetPosition();
        g->UpdateHoverHandle(x - at.x, y - at.y);
      }
    }
    g->Refresh(true);
    if (host) host->Invalidate();
  }
  void OnDragEnd(int, int) override {
    m_clip.Release();
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    g->SetHighlightState(1);
    g->OnLabelMoved();
    AnnounceModified(g);
  }
  void Abort(CInputEvent& event) override {
    m_clip.Release();
    CGraphicDragInteractor::Abort(event);
  }

 private:
  CClipCursor m_clip;
  Point m_offset;
};

class CDragGraffityInteractor : public CGraphicDragInteractor {
 public:
  CDragGraffityInteractor() : CGraphicDragInteractor(std::uint16_t{0}, std::uint16_t{0}) {}
  bool IsStartEvent(CInputEvent& event) override {
    return DragStarts(*this, event, false) &&
           LabelOf(GetGraphic())->GetGraffity()->type[1] != 5 &&
           LabelOf(GetGraphic())->AcceptsShapeDrag();
  }
  void BeginDrag(int x, int y) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    const Point at = g->GetPosition();
    // Fixes the handle for the whole drag from the press point, so that passing over another
    // handle does not switch it.
    g->UpdateHoverHandle(x - at.x, y - at.y);
    m_handle = g->GetHoverHandle();
    CGraffity& r = *g->GetGraffity();
    // DragHandle takes points[0] and [1] as left and top, so a box drawn from another corner is
    // sorted first.
    if (r.type[1] == 2 || r.type[1] == 3) {
      const Rect b = Box(r);
      r.points[0] = b.left, r.points[1] = b.top, r.points[2] = b.right, r.points[3] = b.bottom;
    }
    if (auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent()))
      host->ClipCursorToViewport(m_clip, 0);
  }
  void DragTo(int x, int y) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent());
    if (!host) return;
    const Point at{x, y};
    const int dx = x - m_last.x, dy = y - m_last.y;
    CGraffity display = *g->GetGraffity();
    host->ImageToView(display);
    const ui::Size size = host->GetSize();
    // Checks both end points before and after the step in view space. With a pane 512 wide, a
    // point at 510 and a step of 5 would reach 515, so the step is refused; steps purely left or
    // up still pass this test and can bring the shape back.
    for (int i = 0; i < 4; i += 2) {
      const int px = display.points[i], py = display.points[i + 1];
      const bool outside = px > size.cx || py > size.cy || px + dx > size.cx || py + dy > size.cy;
      if (outside && (dx > 0 || dy > 0)) return;  // refused at the pane's right or bottom edge
    }
    CGraffity& r = *g->GetGraffity();
    // A negative coordinate is moved to 0 and its partner on the same axis by the same amount,
    // keeping the size: -5 and 40 become 0 and 45. A step further left or up then ends here.
    for (int i = 0; i < 4; ++i) {
      if (r.points[i] < 0) {
        const int partner = i < 2 ? i + 2 : i - 2;
        r.points[partner] -= r.points[i];
        r.points[i] = 0;
        if (dx < 0 || dy < 0) return;
      } else if (r.points[i] == 0 && ((i % 2 == 0 && dx < 0) || (i % 2 == 1 && dy < 0))) {
        return;  // refused at the pane's left or top edge
      }
    }
    CLabelGraffityGraphic::DragHandle(r, m_handle, host->ViewToImage(at), host->ViewToImage(m_last),
                                      host->ViewToImage(S2dPoint{double(x), double(y)}),
                                      host->ViewToImage(S2dPoint{double(m_last.x), double(m_last.y)}));
    g->Refresh(true);
    host->Invalidate();
  }
  void OnDragEnd(int, int) override {
    m_clip.Release();
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    if (CTextGraphic::AnnouncesChange(*g->GetGraffity())) AnnounceModified(g);
  }
  void Abort(CInputEvent& event) override {
    m_clip.Release();
    CGraphicDragInteractor::Abort(event);
  }

 private:
  CClipCursor m_clip;
  int m_handle = CLabelGraffityGraphic::kNoHandle;
};

// Ctrl-drag of a label: a copy follows the mouse and becomes a new text annotation.
class CCopyLabelInteractor : public CInteractor, public CClipCursor {
 public:
  ~CCopyLabelInteractor() override { CClipCursor::Release(); }
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_kind != CInputEvent::kButtonDown ||
        event.m_keyFlags != (w::MK_LBUTTON | w::MK_CONTROL))
      return false;
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    if (!g || LabelOf(event.m_current) != g || g->GetHighlightState() != 1 || !g->IsVisible() ||
        !Editable(g))
      return false;
    const Point p = g->ViewToLocal(event.m_client.x, event.m_client.y);
    return g->LabelContains(p.x, p.y);
  }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kButtonUp;
  }
  void Start(ui::Object* target, CInputEvent& event) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    auto* host = g ? dynamic_cast<CTextLabelGraphic*>(g->GetParent()) : nullptr;
    if (g && host) {
      const Point at = host->ViewToImage(host->ViewToLocal(event.m_client.x, event.m_client.y));
      const CGraffity& r = *g->GetGraffity();
      m_offset = Point{at.x - r.textLocation[0], at.y - r.textLocation[1]};
      m_copy = new CFeedbackGraffityGraphic(true);
      m_copy->AddDefaultInteractors();
      m_copy->SetGraffity(r);
      m_copy->CTextGraphic::SetColor(r.color);
      m_copy->CTextGraphic::SetFont(r.font);
      // Sets category 2 and shape 5, a text annotation. It has to come after SetGraffity, whose
      // record still has the kind of the source.
      m_copy->SetKindFromCommand(32872);
      m_copy->SetText(r.value);
      host->AddChild(m_copy.get());
      host->ClipCursorToViewport(*this, 20);
    }
    CInteractor::Start(target, event);
    m_saved = GetViewCursor();
    if (w::HCURSOR cursor = LoadCachedCursor(141)) SetViewCursor(cursor);
  }
  void Move(ui::Object*, CInputEvent& event) override {
    auto* host = m_copy ? dynamic_cast<CTextLabelGraphic*>(m_copy->GetParent()) : nullptr;
    if (!host) return;
    if (w::HCURSOR cursor = LoadCachedCursor(143)) SetViewCursor(cursor);
    const Point at = host->ViewToImage(host->ViewToLocal(event.m_client.x, event.m_client.y));
    CGraffity& r = *m_copy->GetGraffity();
    r.textLocation[0] = at.x - m_offset.x;
    r.textLocation[1] = at.y - m_offset.y;
    m_copy->Refresh(true);
    host->Invalidate();
  }
  void Finish(ui::Object* target, CInputEvent& event) override {
    CClipCursor::Release();
    SetViewCursor(m_saved);
    CInteractor::Finish(target, event);
    if (!m_copy) return;
    auto* host = dynamic_cast<CTextLabelGraphic*>(m_copy->GetParent());
    // The record is copied before the feedback graphic is released; AddGraffity then makes the
    // lasting annotation from it.
    const CGraffity record = *m_copy->GetGraffity();
    if (host) host->RemoveChild(m_copy.get());
    m_copy = nullptr;
    if (host) host->AddGraffity(32872, record, false, false, false, false, true);
  }
  void Abort(CInputEvent& event) override {
    CClipCursor::Release();
    SetViewCursor(m_saved);
    if (m_copy)
      if (auto* host = dynamic_cast<CTextLabelGraphic*>(m_copy->GetParent()))
        host->RemoveChild(m_copy.get());
    m_copy = nullptr;
    CInteractor::Abort(event);
  }
  CFeedbackGraffityGraphic* GetCopy() const { return m_copy.get(); }

 private:
  cfc::ref<CFeedbackGraffityGraphic> m_copy;
  Point m_offset;
  w::HCURSOR m_saved = nullptr;
};

class CLabelDeleteInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    return event.m_kind == CInputEvent::kDoubleClick && g && LabelOf(event.m_current) == g &&
           g->GetHighlightState() != 0 && Editable(g);
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent&) override { return true; }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    // Delete removes the graphic this interactor belongs to. The reference keeps the graphic alive
    // until the end of Start, and the interaction is finished before the removal, while its
    // graphic is still in place.
    cfc::ref<CGraphic> keep(GetGraphic());
    CLabelGraffityGraphic* g = LabelOf(GetGraphic());
    CInteractor::Finish(target, event);
    if (g) g->Delete();
  }
};

}  // namespace

void CLabelGraffityGraphic::AddDefaultInteractors() {
  SetInteractor(new CLabelHoverInteractor);
  SetInteractor(new CDragLabelInteractor);
  SetInteractor(new CDragGraffityInteractor);
  SetInteractor(new CLabelDeleteInteractor);
  SetInteractor(new CCopyLabelInteractor);
}

namespace {

// The shape of a pane-coordinate record as a recorded object; false for none.
bool ShapeObject(const CGraffity& r, w::COLORREF color, SGspsObject& out) {
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  const Rect b = Box(r);
  out = SGspsObject{};
  out.color = color;
  switch (r.type[1]) {
    case 1:
      if (p1 == p2) return false;  // a zero-length line draws nothing
      out.kind = SGspsObject::kLine;
      out.points = {S2dPoint{double(p1.x), double(p1.y)}, S2dPoint{double(p2.x), double(p2.y)}};
      return true;
    case 2:
      // A rectangle flat in one direction is still exported; only one without any extent is
      // dropped. An ellipse needs both extents.
      if (b.Width() == 0 && b.Height() == 0) return false;
      out.kind = SGspsObject::kRectangle;
      out.points = {S2dPoint{double(b.left), double(b.top)},
                    S2dPoint{double(b.right), double(b.bottom)}};
      return true;
    case 3:
      if (b.Width() == 0 || b.Height() == 0) return false;
      out.kind = SGspsObject::kEllipse;
      out.points = {S2dPoint{(b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0}};
      out.a = b.Width() / 2.0;
      out.b = b.Height() / 2.0;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Adds the drawing to the context in paint order: shadow, outline, connector, text. The false
// arguments lay the label out in the record's own image space instead of the view's; the next Draw
// calls Refresh(true) and so restores the screen layout. True is returned even when nothing was
// added; false means only that there was no context.
bool CLabelGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  if (!context) return false;
  RecalcIfFlagged(false);
  Refresh(false);
  CGraffity copy = *GetGraffity();
  copy.value = GetText();
  const Rect b = Box(copy);
  if (copy.type[1] == 2 || copy.type[1] == 3)
    copy.points[0] = b.left, copy.points[1] = b.top, copy.points[2] = b.right,
    copy.points[3] = b.bottom;
  SGspsObject shape;
  if (GetHighlightState() == 1) {
    CGraffity shadow = copy;
    const bool rising = copy.points[0] != copy.points[2] &&
                        (copy.points[0] < copy.points[2] ? copy.points[3] < copy.points[1]
                                                         : copy.points[1] < copy.points[3]);
    for (int i = 0; i < 8; i += 2) shadow.points[i] += rising ? 2 : -2, shadow.points[i + 1] += 2;
    if (ShapeObject(shadow, w::RGB(255, 0, 0), shape)) context->Add(shape);
  }
  if (ShapeObject(copy, copy.color, shape)) context->Add(shape);
  if (m_showConnector && (copy.type[1] == 5 || copy.type[0] == 1)) {
    CGraffity embedded = copy;
    embedded.value = GetGraffity()->value;
    const std::vector<Point> path = ConnectorPath(embedded, GetRect());
    if (!path.empty()) {
      SGspsObject line;
      line.kind = SGspsObject::kPolyline;
      line.color = copy.color;
      for (const Point& p : path) line.points.push_back(S2dPoint{double(p.x), double(p.y)});
      context->Add(line);
    }
  }
  if (!GetText().empty() && copy.type[1] != 6) {
    const Rect r = GetRect();
    SGspsObject text;
    text.kind = SGspsObject::kText;
    text.color = copy.color;
    text.points = {S2dPoint{double(r.left), double(r.top)}, S2dPoint{double(r.right), double(r.bottom)}};
    text.text = GetText();
    context->Add(text);
  }
  return true;
}

CFeedbackGraffityGraphic::CFeedbackGraffityGraphic(bool addInteractors) {
  if (addInteractors) AddDefaultInteractors();
}

w::COLORREF CFeedbackGraffityGraphic::Blink() {
  m_blinkColor = m_phase == 0 ? w::RGB(255, 0, 0) : w::RGB(0, 255, 0);
  m_phase = m_phase == 0 ? 1 : 0;
  return m_blinkColor;
}

// Sets the record's kind from a command number; an unlisted command changes nothing. 33324, for
// example, gives category 1, shape 1, variant 2, while 577 sets category 1 and variant 3 and
// leaves the shape.
void CFeedbackGraffityGraphic::SetKindFromCommand(std::uint32_t command) {
  struct SKind {
    std::uint32_t command;
    int category, shape, variant;  // -1 keeps the value
  };
  static constexpr SKind kKinds[] = {
      {32773, 1, 1, -1},  {32778, 1, 2, -1},  {32780, 1, 3, -1}, {33379, 1, 3, -1},
      {32958, 1, 4, -1},  {32988, 1, 8, -1},  {33322, 1, 9, -1}, {828, 1, 12, -1},
      {577, 1, -1, 3},    {33324, 1, 1, 2},   {33327, 1, 1, 2},  {33332, 1, 1, 2},
      {33333, 1, 1, 2},   {33325, 1, 3, 2},   {33326, 1, 3, 2},  {32872, 2, 5, -1},
      {32873, 2, 3, -1},  {32876, 2, 3, -1},  {32874, 2, 2, -1}, {32875, 2, 6, -1}};
  for (const SKind& k : kKinds) {
    if (k.command != command) continue;
    int* type = GetGraffity()->type;
    const int values[3] = {k.category, k.shape, k.variant};
    for (int i = 0; i < 3; ++i)
      if (values[i] != -1) type[i] = values[i];
    return;
  }
}

// Starts a shape of zero size at the mouse point, given in view space; both ends get the same
// place, and moving the second point opens it up. The kind must be set first, because lines also
// need their precise points.
void CFeedbackGraffityGraphic::BeginAt(int x, int y) {
  CGraffity& r = *GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  const Point p = host ? host->ViewToImage(Point{x, y}) : Point{x, y};
  r.points[0] = r.points[2] = p.x;
  r.points[1] = r.points[3] = p.y;
  if (r.type[1] == 1) {
    const S2dPoint q = host ? host->ViewToImage(S2dPoint{double(x), double(y)})
                            : S2dPoint{double(x), double(y)};
    r.precise[0] = r.precise[2] = q.x;
    r.precise[1] = r.precise[3] = q.y;
  }
  if (r.type[0] == 1) {
    // A measurement begins without text. Giving the label the start point keeps Refresh from
    // seeing (-1, -1) and looking for a default place.
    r.value.clear();
    SetText(L"");
    r.textLocation[0] = p.x;
    r.textLocation[1] = p.y;
    Refresh(true);
  }
}
