/*
 * Turns the shapes a measurement graphic records into the graphic and text records of a
 * presentation state, in two stages. The AddGSPS functions break each shape into list items
 * holding a kind number, points and a colour, and EmitGSPSGraphicObject later maps the kind to a
 * type name and fill mark. ExportMeasurementGraphic runs the whole path and handles texts in a
 * second pass, since they never become items. The item list belongs to the caller and is only
 * appended to, so the order of calls is the order of the output. GSPSDC stands apart as a memory
 * device context that owns its handle.
 */
#include "viewer/annotations/gsps_items.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/monitors.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/ui/bezier.h"
#include "viewer/ui/dash_pattern.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

S2dPoint D(Point p) {
  return S2dPoint{double(p.x), double(p.y)};
}

// The kind decides how the points are read: 1 is an outline, 2 a centre and a point on the circle,
// 3 the ends of both axes, 4 a filled outline, 5 a filled curve and 6 a curve.
// EmitGSPSGraphicObject switches on the same numbers, so a new kind needs a case there or it
// yields no graphic.
GSPSItem Item(int kind, std::vector<S2dPoint> points, w::COLORREF colour) {
  GSPSItem item;
  item.kind = kind;
  item.points = std::move(points);
  item.colour = colour;
  return item;
}

}  // namespace

int AddGSPSLine(GSPSItemList& list, Point p0, Point p1, w::COLORREF colour) {
  list.push_back(Item(1, {D(p0), D(p1)}, colour));
  return 1;
}

// Turns v by 45 degrees through (x - y, x + y), scales it to half of length and draws that arm and
// its perpendicular through c. With v = (10, 0) and length 12, both m and g are 4 (4.24 cut off),
// so the strokes run between corners 4 pixels from c. A zero v has no direction and adds nothing.
int AddGSPSXMark(GSPSItemList& list, Point c, int length, Point v, w::COLORREF colour) {
  const double tx = v.x - v.y, ty = v.x + v.y;
  const double len = std::hypot(tx, ty);
  if (len <= 0) return 0;
  const int m = static_cast<int>(tx / len * length / 2.0);
  const int g = static_cast<int>(ty / len * length / 2.0);
  AddGSPSLine(list, Point{c.x + m, c.y + g}, Point{c.x - m, c.y - g}, colour);
  AddGSPSLine(list, Point{c.x - g, c.y + m}, Point{c.x + g, c.y - m}, colour);
  return 2;
}

// Gives 5 items for a real line: the line itself and two strokes at each end. When both ends
// coincide the marks have no direction, and only the line is added.
int AddGSPSLineWithXMarks(GSPSItemList& list, Point p0, Point p1, w::COLORREF colour) {
  const Point d{p1.x - p0.x, p1.y - p0.y};
  return AddGSPSLine(list, p0, p1, colour) + AddGSPSXMark(list, p0, 12, d, colour) +
         AddGSPSXMark(list, p1, 12, d, colour);
}

int AddGSPSRectOutline(GSPSItemList& list, const Rect& r, w::COLORREF colour) {
  // The first corner is repeated at the end because EmitGSPSGraphicObject closes filled outlines
  // only.
  list.push_back(Item(1,
                      {D({r.left, r.top}), D({r.right, r.top}), D({r.right, r.bottom}),
                       D({r.left, r.bottom}), D({r.left, r.top})},
                      colour));
  return 1;
}

int AddGSPSFilledRect(GSPSItemList& list, const Rect& r, w::COLORREF colour, bool outline) {
  GSPSItem item = Item(4,
                       {D({r.left, r.top}), D({r.right, r.top}), D({r.right, r.bottom}),
                        D({r.left, r.bottom}), D({r.left, r.top})},
                       colour);
  item.flag = 1;
  list.push_back(item);
  if (!outline) return 1;
  // The frame lies one pixel outside the fill on every side and is black whatever the fill colour.
  AddGSPSRectOutline(list, Rect{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, 0);
  return 2;
}

// Accepts a rectangle with swapped edges. Equal sides give a circle as its centre and a point on
// its right edge; otherwise the ends of the longer axis come first, then those of the shorter. The
// rectangle (0, 0, 20, 10) has its centre at (10, 5) and yields (0, 5), (20, 5), (10, 0), (10,
// 10).
int AddGSPSCircleOrEllipse(GSPSItemList& list, const Rect& rect) {
  Rect r = rect;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if (r.Width() == r.Height()) {
    list.push_back(Item(2, {D({cx, cy}), D({r.right, cy})}, 0x00FFFFFF));
  } else if (r.Width() < r.Height()) {
    list.push_back(Item(3, {D({cx, r.top}), D({cx, r.bottom}), D({r.left, cy}), D({r.right, cy})},
                        0x00FFFFFF));
  } else {
    list.push_back(Item(3, {D({r.left, cy}), D({r.right, cy}), D({cx, r.top}), D({cx, r.bottom})},
                        0x00FFFFFF));
  }
  return 1;
}

int AddGSPSPointMark(GSPSItemList& list, Point p, w::COLORREF colour) {
  const Rect r{p.x - 4, p.y - 4, p.x + 4, p.y + 4};
  AddGSPSCircleOrEllipse(list, r);
  AddGSPSLine(list, Point{p.x, r.top}, Point{p.x, r.top - 8}, colour);
  AddGSPSLine(list, Point{p.x, r.bottom}, Point{p.x, r.bottom + 8}, colour);
  AddGSPSLine(list, Point{r.left, p.y}, Point{r.left - 8, p.y}, colour);
  AddGSPSLine(list, Point{r.right, p.y}, Point{r.right + 8, p.y}, colour);
  // The returned 5 counts the circle and the four ticks. This kind 0 point is a sixth entry in the
  // list, and the kind switch in EmitGSPSGraphicObject makes no graphic from it.
  list.push_back(Item(0, {D(p)}, colour));
  return 5;
}

namespace {
int AddPoints(GSPSItemList& list, const Point* points, int count, w::COLORREF colour, int kind) {
  if (!points || count <= 0) return 0;
  std::vector<S2dPoint> pts;
  for (int i = 0; i < count; ++i) pts.push_back(D(points[i]));
  list.push_back(Item(kind, std::move(pts), colour));
  return 1;
}
}  // namespace

int AddGSPSPolyline(GSPSItemList& list, const Point* points, int count, w::COLORREF colour,
                    bool interpolated) {
  return AddPoints(list, points, count, colour, interpolated ? 6 : 1);
}

int AddGSPSPolygon(GSPSItemList& list, const Point* points, int count, w::COLORREF colour,
                   bool interpolated) {
  // The outline may be passed open, because both filled kinds are closed on emission.
  return AddPoints(list, points, count, colour, interpolated ? 5 : 4);
}

// The result is a status and not a count of items: 0 once the arrow is appended, 1 when the ends
// coincide and nothing is added. Callers must not sum it with the results of the other functions.
int AddGSPSArrow(GSPSItemList& list, Point p0, Point p1, int a) {
  const float dx = static_cast<float>(p1.x - p0.x), dy = static_cast<float>(p1.y - p0.y);
  if (dx == 0 && dy == 0) return 1;
  const float length = std::sqrt(dx * dx + dy * dy);
  const float theta = std::atan2(dy, dx);
  const float h = static_cast<float>((a + 1) / 2);
  const float c = 3.0f * a;
  const float d = length - 9.0f * a;
  // The outline is laid out along the x axis with the tail at 0 and the tip at length, then turned
  // and moved to p0 point by point. For a = 2 and length 100 the shaft is 1 to each side, the head
  // starts at 82 and its shoulders are 7 from the axis. The first point is repeated, so the
  // outline is already closed.
  const float frame[8][2] = {{0, h},          {d, h},  {d, c + h}, {length, 0},
                             {d, -h - c},     {d, -h}, {0, -h},    {0, h}};
  std::vector<S2dPoint> pts;
  for (const auto& f : frame) {
    const float r = std::sqrt(f[0] * f[0] + f[1] * f[1]);
    const float phi = std::atan2(f[1], f[0]);
    pts.push_back(S2dPoint{r * std::cos(theta + phi) + p0.x, r * std::sin(theta + phi) + p0.y});
  }
  list.push_back(Item(4, std::move(pts), 0x00FFFFFF));
  return 0;
}

int AddGSPSDashedLine(GSPSItemList& list, Point p0, Point p1, int width, int style,
                      w::COLORREF colour, bool halo) {
  int count = 0;
  if (halo) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double len = std::hypot(dx, dy);
    // A line of no length has no direction to lengthen along: no halo.
    if (len > 0) {
      const double ux = dx / len, uy = dy / len;
      // The halo is the same line in white, lengthened by at most a pixel at each end, and enters
      // the list ahead of the coloured dashes. Passing false for halo ends the recursion after one
      // level.
      count += AddGSPSDashedLine(list, Point{static_cast<int>(p0.x - ux), static_cast<int>(p0.y - uy)},
                                 Point{static_cast<int>(p1.x + ux), static_cast<int>(p1.y + uy)},
                                 width, style, 0x00FFFFFF, false);
    }
  }
  int pattern[8];
  const int n = MakeDashPattern(pattern, false, width, style);
  if (n <= 1) return count;  // a one-entry pattern has no dashes
  CSegmentSink sink;
  CDashWalker walker(sink);
  walker.SetPattern(pattern, n);
  walker.MoveTo(p0.x, p0.y);
  walker.LineTo(p1.x, p1.y);
  for (const DashSegment& s : sink.Segments()) {
    // No item kind carries a dash style, so each dash becomes a two-point line of its own and the
    // result counts dashes.
    list.push_back(Item(1, {S2dPoint{s.from.x, s.from.y}, S2dPoint{s.to.x, s.to.y}}, colour));
    ++count;
  }
  return count;
}

int AddGSPSDashedPolyline(GSPSItemList& list, const Point* points, int count, int width,
                          int style, w::COLORREF colour, bool halo) {
  if (!points || count < 2) return 0;
  int total = 0;
  // Every segment gets a new walker, so the dash pattern starts afresh at each vertex. The outline
  // is not closed here; a caller wanting that repeats the first point.
  for (int i = 0; i + 1 < count; ++i)
    total += AddGSPSDashedLine(list, points[i], points[i + 1], width, style, colour, halo);
  return total;
}

int AddGSPSDashedEllipse(GSPSItemList& list, const Rect& rect, int width, int style,
                         const SGSPSRotation* rotation) {
  Point control[13];
  EllipseToBezier(rect, control);
  // Style 0 is treated as 11, the solid style, for which the walker gets an empty pattern and the
  // solid flag.
  if (style == 0) style = 11;
  int pattern[8];
  const int n = MakeDashPattern(pattern, false, width, style);
  const bool solid = style == 11;
  CSegmentSink sink;
  CDashWalker walker(sink);
  walker.SetPattern(pattern, solid ? 0 : n);
  walker.MoveTo(control[0].x, control[0].y);
  for (int k = 0; k < 4; ++k) {
    // Thirteen points hold four joined Bezier arcs: the start, then three for each arc. The arc k
    // = 3 uses entries 10 to 12, and each arc begins where the last one ended.
    const Point* c = &control[1 + 3 * k];
    walker.WalkBezier(BezierPoint{double(c[0].x), double(c[0].y)},
                      BezierPoint{double(c[1].x), double(c[1].y)},
                      BezierPoint{double(c[2].x), double(c[2].y)}, solid);
  }
  std::vector<DashSegment> segments = sink.Segments();
  if (rotation) {
    auto turn = [&](BezierPoint& p) {
      const double dx = p.x - rotation->cx, dy = p.y - rotation->cy;
      const double r = std::hypot(dx, dy), phi = std::atan2(dy, dx);
      // Only the direction of the sine and cosine pair counts, so it need not be normalised.
      // Turning after the dashes are cut keeps their lengths, as a rotation preserves distance.
      const double theta = std::atan2(rotation->sine, rotation->cosine);
      p = BezierPoint{r * std::cos(phi + theta) + rotation->cx,
                      r * std::sin(phi + theta) + rotation->cy};
    };
    for (DashSegment& s : segments) {
      turn(s.from);
      turn(s.to);
    }
  }
  int items = 0;
  // Segments are gathered into runs so that each run makes one polyline; a run of fewer than two
  // points draws nothing and is not counted.
  for (const auto& run : SplitIntoRuns(segments)) {
    std::vector<S2dPoint> pts;
    for (const BezierPoint& p : run) pts.push_back(S2dPoint{p.x, p.y});
    if (pts.size() < 2) continue;
    list.push_back(Item(1, std::move(pts), 0x00FFFFFF));
    ++items;
  }
  return items;
}

// Sets the fields shared by all graphics. The fill mark starts as N, and the type, dimensions and
// points are left to the caller.
void InitGSPSGraphicObject(SGSPSGraphicObject& object, int mark) {
  object.units = L"PIXEL";
  object.filled = L"N";
  object.creator = L"Tarvix_Yq";
  object.ownMark = L"Y";
  object.mark = mark;
}

void EmitGSPSGraphicObject(const GSPSItem& item, std::vector<SGSPSTextObject>& texts,
                           std::vector<SGSPSGraphicObject>& graphics, int mark,
                           GSPSMeasurementEncoder encoder) {
  SGSPSGraphicObject object;
  InitGSPSGraphicObject(object, mark);
  object.dimensions = 2;
  object.data = item.points;
  // For a linked item the encoder decides first. True appends the object and ends here, false with
  // drop set leaves the item out, and false alone falls through to the plain shape below.
  if (item.graffityLink && encoder) {
    bool drop = false;
    if (encoder(*item.graffityLink, object, texts, graphics, mark, drop)) {
      graphics.push_back(object);
      return;
    }
    if (drop) return;
  }
  switch (item.kind) {
    case 1: object.type = L"POLYLINE"; break;
    case 2: object.type = L"CIRCLE"; break;
    case 3: object.type = L"ELLIPSE"; break;
    case 4: object.type = L"POLYLINE"; object.filled = L"Y"; break;
    case 5: object.type = L"INTERPOLATED"; object.filled = L"Y"; break;
    case 6: object.type = L"INTERPOLATED"; break;
    default: return;
  }
  // A filled outline must be closed.
  if (object.filled == L"Y" && object.data.size() >= 2 &&
      (object.data.front().x != object.data.back().x ||
       object.data.front().y != object.data.back().y))
    object.data.push_back(object.data.front());
  graphics.push_back(object);
}

void MakeGSPSTextObject(SGSPSTextObject& object, const std::wstring& text, const Rect& box,
                        int mark, int flags) {
  object.boxUnits = object.anchorUnits = L"PIXEL";
  object.text = text;
  object.topLeft = S2dPoint{double(box.left), double(box.top)};
  object.bottomRight = S2dPoint{double(box.right), double(box.bottom)};
  // Only the two low bits select the alignment, and both 0 and 3 mean left. Centred text is
  // anchored in the middle of the box, with halves cut off: edges 10 and 21 give 15. The other two
  // are anchored at a top corner.
  switch (flags & 3) {
    case 1:
      object.justification = L"CENTER";
      object.anchor = S2dPoint{double((box.left + box.right) / 2), double((box.top + box.bottom) / 2)};
      break;
    case 2:
      object.justification = L"RIGHT";
      object.anchor = S2dPoint{double(box.right), double(box.top)};
      break;
    default:
      object.justification = L"LEFT";
      object.anchor = S2dPoint{double(box.left), double(box.top)};
      break;
  }
  object.anchorVisibility = L"N";
  object.creator = L"Tarvix_Yq";
  object.ownMark = L"Y";
  object.mark = mark;
}

GSPSDC::GSPSDC() {
  const ui::DisplaySnapshot displays = ui::CurrentDisplays();
  w::HDC screen = nullptr;
  if (!displays.monitors.empty())
    screen = ui::CreateDC(nullptr, displays.monitors.front().deviceName.c_str(), nullptr, nullptr);
  if (screen) {
    Attach(ui::CreateCompatibleDC(screen));
    // The screen context serves only as the model for the memory context, which remains usable
    // after it is deleted.
    ui::DeleteDC(screen);
  }
  // Reached with no handle when there is no monitor or either creation failed; a null source asks
  // for a context compatible with the current screen.
  if (!GetSafeHdc()) Attach(ui::CreateCompatibleDC(nullptr));
}

GSPSDC::~GSPSDC() {
  // Detaching first leaves the object without a handle, so the context is deleted once. A null
  // handle is skipped.
  if (w::HDC dc = Detach()) ui::DeleteDC(dc);
}

namespace {
Point P(const S2dPoint& p) {
  return Point{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
}
}  // namespace

// Returns the number of items added. Objects with too few points add none, and texts reach the
// default case because ExportMeasurementGraphic writes them itself. Points are rounded to whole
// pixels, except for a turned ellipse, which keeps its fractions.
int AddGSPSObject(GSPSItemList& list, const SGspsObject& o) {
  std::vector<Point> pts;
  for (const S2dPoint& p : o.points) pts.push_back(P(p));
  switch (o.kind) {
    case SGspsObject::kLine:
      return pts.size() >= 2 ? AddGSPSLine(list, pts[0], pts[1], o.color) : 0;
    case SGspsObject::kDashedLine:
      return pts.size() >= 2 ? AddGSPSDashedLine(list, pts[0], pts[1], 1, 1, o.color, o.halo) : 0;
    case SGspsObject::kCrossedLine:
      return pts.size() >= 2 ? AddGSPSLineWithXMarks(list, pts[0], pts[1], o.color) : 0;
    case SGspsObject::kPolyline:
      return AddGSPSPolyline(list, pts.data(), static_cast<int>(pts.size()), o.color, false);
    case SGspsObject::kPolygon:
      return AddGSPSPolygon(list, pts.data(), static_cast<int>(pts.size()), o.color, false);
    case SGspsObject::kCurve:
      return AddGSPSPolyline(list, pts.data(), static_cast<int>(pts.size()), o.color, true);
    case SGspsObject::kRectangle:
      return pts.size() >= 2 ? AddGSPSRectOutline(list, Rect{pts[0].x, pts[0].y, pts[1].x, pts[1].y},
                                                  o.color)
                             : 0;
    case SGspsObject::kEllipse: {
      if (o.points.empty()) return 0;
      const S2dPoint c = o.points[0];
      if (o.angle == 0)
        return AddGSPSCircleOrEllipse(
            list, Rect{static_cast<int>(std::lround(c.x - o.a)), static_cast<int>(std::lround(c.y - o.b)),
                       static_cast<int>(std::lround(c.x + o.a)), static_cast<int>(std::lround(c.y + o.b))});
      // A turned ellipse: its axis ends, the major axis first.
      const double cs = std::cos(o.angle), sn = std::sin(o.angle);
      // The two half axes after the turn. With a = 10, b = 5 and a quarter turn, ua is (0, 10) and
      // ub is (-5, 0), so the major axis runs from 10 above the centre to 10 below.
      const S2dPoint ua{o.a * cs, o.a * sn}, ub{-o.b * sn, o.b * cs};
      GSPSItem item;
      item.kind = 3;
      item.colour = o.color;
      const bool aMajor = o.a >= o.b;
      const S2dPoint first = aMajor ? ua : ub, second = aMajor ? ub : ua;
      item.points = {S2dPoint{c.x - first.x, c.y - first.y}, S2dPoint{c.x + first.x, c.y + first.y},
                     S2dPoint{c.x - second.x, c.y - second.y}, S2dPoint{c.x + second.x, c.y + second.y}};
      list.push_back(item);
      return 1;
    }
    default:
      return 0;
  }
}

bool ExportMeasurementGraphic(IGraffityVisualizer& graphic, const Rect& bounds, int mark,
                              std::vector<SGSPSGraphicObject>& graphics,
                              std::vector<SGSPSTextObject>& texts) {
  CGspsRecorder recorder(bounds);
  // A graphic that refuses to save leaves both output vectors untouched.
  if (!graphic.SaveToPresentationState(&recorder)) return false;
  GSPSItemList items;
  for (const SGspsObject& o : recorder.objects) AddGSPSObject(items, o);
  for (const GSPSItem& item : items) EmitGSPSGraphicObject(item, texts, graphics, mark);
  for (const SGspsObject& o : recorder.objects) {
    // A text needs two opposite corners of its box; one with fewer points is passed over.
    if (o.kind != SGspsObject::kText || o.points.size() < 2) continue;
    SGSPSTextObject text;
    MakeGSPSTextObject(text, o.text, Rect{P(o.points[0]).x, P(o.points[0]).y, P(o.points[1]).x,
                                          P(o.points[1]).y},
                       mark, 1);
    texts.push_back(text);
  }
  // True means that the graphic recorded something, even if none of it became a graphic or text.
  return !recorder.objects.empty();
}
