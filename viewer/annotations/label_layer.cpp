// The label layer's tool side: display/image conversions, the colour rotation, the records the
// creation tools store (sizes, kinds, texts, fonts, propagation over the series) and their
// announcement.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/annotations/creation_interactors.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/annotations/obstetric_texts.h"
#include "viewer/model/slice.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

constexpr double kLimit = 268435456.0;  // 2^28: farther coordinates are not converted

// trunc(v + 0.5), saturated; non-finite values give 0.
int TruncHalf(double v) {
  if (!std::isfinite(v)) return 0;
  // Clamping comes before the cast because converting a double outside int's range is undefined.
  // Adding half first rounds values from zero up to the nearest integer: 2.4 gives 2 and 2.5 gives
  // 3.
  return static_cast<int>(std::trunc(std::clamp(v, -kLimit, kLimit) + 0.5));
}

// A pair counts as unset when both coordinates are -1 or when either holds the sentinel, so (-1,
// 5) is still an ordinary point and gets scaled.
bool UnsetPair(int x, int y) {
  return (x == -1 && y == -1) || x == kUnsetGraffityCoordinate || y == kUnsetGraffityCoordinate;
}

// Kinds that AddGraffity stores even when the first two points lie within 3 units of each other,
// where other kinds are refused.
bool IsSizeExempt(std::uint32_t kind) {
  switch (kind) {
    case 577: case 828: case 32780: case 32872: case 32873: case 32876: case 32958: case 32988:
    case 33149: case 33322: case 33325: case 33326: case 33379:
      return true;
    default:
      return false;
  }
}

// Takes one more than the highest id in the owner's list: ids 2, 7 and 4 give 8. An empty list or
// a null owner gives 1, and null records are skipped.
int NextIdentity(IGraffityOwner* owner) {
  int id = 0;
  const int n = owner ? owner->GetGraffityCount() : 0;
  for (int i = 0; i < n; ++i)
    if (CGraffity* r = owner->GetGraffityAt(i)) id = std::max(id, r->graffityId);
  return id + 1;
}

}  // namespace

// The answer is the new record's index, which AddGraffity tests for a negative value and keeps as
// the last added one. The flag has no effect in this owner.
int CGraffityListOwner::AppendGraffity(const CGraffity& record, bool) {
  m_list.push_back(record);
  return static_cast<int>(m_list.size()) - 1;
}

// Divides by the zoom and rounds, leaving unset pairs as they are so that their marker survives.
// The round trip is not exact: at zoom 1.5 a display 10 becomes 7, and ImageToDisplay turns that
// into 11.
void CTextLabelGraphic::DisplayToImage(Point& p) const {
  if (UnsetPair(p.x, p.y)) return;
  p = Point{TruncHalf(p.x / m_zoom), TruncHalf(p.y / m_zoom)};
}

void CTextLabelGraphic::DisplayToImageExact(S2dPoint& p) const {
  if (IsUnsetPoint(p)) return;
  p = S2dPoint{p.x / m_zoom, p.y / m_zoom};
}

// Unlike the point versions, this has no unset test: each edge is scaled and rounded on its own,
// even an edge of -1.
void CTextLabelGraphic::DisplayToImageRect(Rect& r) const {
  r = Rect{TruncHalf(r.left / m_zoom), TruncHalf(r.top / m_zoom), TruncHalf(r.right / m_zoom),
           TruncHalf(r.bottom / m_zoom)};
}

void CTextLabelGraphic::DisplayToImageLength(double& length) const {
  length /= m_zoom;
}

void CTextLabelGraphic::ImageToDisplay(Point& p) const {
  if (UnsetPair(p.x, p.y)) return;
  p = Point{TruncHalf(p.x * m_zoom), TruncHalf(p.y * m_zoom)};
}

void CTextLabelGraphic::ImageToDisplayExact(S2dPoint& p) const {
  if (IsUnsetPoint(p)) return;
  p = S2dPoint{p.x * m_zoom, p.y * m_zoom};
}

void CTextLabelGraphic::ImageToDisplayRect(Rect& r) const {
  r = Rect{TruncHalf(r.left * m_zoom), TruncHalf(r.top * m_zoom), TruncHalf(r.right * m_zoom),
           TruncHalf(r.bottom * m_zoom)};
}

// Scales the record in place, so it must run once on a copy; a stored record passed here would
// lose its image coordinates, and a second call would scale it again.
void CTextLabelGraphic::GraffityToDisplay(CGraffity& r) const {
  for (int i = 0; i < 4; ++i) {
    Point p{r.points[2 * i], r.points[2 * i + 1]};
    if (p.x != -1 || p.y != -1) {
      ImageToDisplay(p);
      r.points[2 * i] = p.x, r.points[2 * i + 1] = p.y;
    }
    S2dPoint q{r.precise[2 * i], r.precise[2 * i + 1]};
    ImageToDisplayExact(q);
    r.precise[2 * i] = q.x, r.precise[2 * i + 1] = q.y;
  }
  for (int i = 0; i < 3; ++i) {
    Point p{r.textLocation[2 * i], r.textLocation[2 * i + 1]};
    ImageToDisplay(p);
    r.textLocation[2 * i] = p.x, r.textLocation[2 * i + 1] = p.y;
  }
  const int n = r.spline.GetCount();
  for (int i = 0; i < n; ++i) {
    const S2dPoint q = r.spline.GetPoint(i);
    // A spline point within 0.01 of (-1, -1) is taken as unset and not scaled; the squared
    // distance is compared with 1e-4 to avoid testing doubles for equality.
    const double dx = q.x + 1.0, dy = q.y + 1.0;
    if (dx * dx + dy * dy < 1e-4) continue;
    r.spline.SetPointRaw(i, S2dPoint{q.x * m_zoom, q.y * m_zoom});
  }
}

// Moves the centre c so that a box of size s fits an area as large as a, measured from 0; a's
// origin is not used. With width 200, box width 50 and centre 190, the right edge would be 215, so
// c.x becomes 25 + 200 - 50 = 175. The right and bottom tests run last, so a box larger than the
// area is aligned there and sticks out at the left or top.
void CTextLabelGraphic::ClampCentredBox(Point& c, const Rect& a, ui::Size s) {
  if (c.x - s.cx / 2 < 0) c.x = s.cx / 2;
  if (c.y - s.cy / 2 < 0) c.y = s.cy / 2;
  if (a.right - a.left < c.x + s.cx - s.cx / 2) c.x = s.cx / 2 + (a.right - a.left) - s.cx;
  if (a.bottom - a.top < c.y + s.cy - s.cy / 2) c.y = s.cy / 2 + (a.bottom - a.top) - s.cy;
}

void CTextLabelGraphic::InstallMeasurementInteractors() {
  auto add = [this](CInteractor* interactor) {
    cfc::ref<CInteractor> keep(interactor);
    SetInteractor(interactor);
  };
  add(new CLabelDragInteractor(32872));
  add(new CLabelDragInteractor(32875));
  add(new CLabelDragInteractor(32874));
  add(new CCreateEllipseInteractor(32873));
  add(new CCreateCenterEllipseInteractor(32876));
  add(new CLabelDragInteractor(32773));
  add(new CFreehandInteractor(33322));
  add(new CLabelDragInteractor(32778));
  add(new CCreateEllipseInteractor(32780));
  add(new CCreateCenterEllipseInteractor(33379));
  add(new CPointInteractor(32958));
  add(new CAngleInteractor(32988));
  add(new CCTRInteractor(828));
  for (std::uint32_t id : {33333u, 33332u, 33324u}) add(new CLabelDragInteractor(id));
  add(new CCreateEllipseInteractor(33325));
  add(new CCreateEllipseInteractor(33326));
  add(new CLabelDragInteractor(33327));
  add(new CCopyLastLabelInteractor(32872));
  // A factory set beforehand is kept; the default one only fills the gap.
  if (!m_factory) m_factory = CreateGraffityGraphic;
  // Starting at -1 lets the first increment in AddGraffity land on colour 0. The palette below is
  // appended, so colours already in the list come first in the rotation.
  m_colourIndex = -1;
  m_colours.insert(m_colours.end(),
                   {w::RGB(0, 255, 0), w::RGB(255, 0, 0), w::RGB(0, 0, 255), w::RGB(255, 255, 0),
                    w::RGB(0, 255, 255), w::RGB(255, 0, 255)});
}

// Only looks ahead: the index advances in AddGraffity when a colour is really used. With six
// colours and index 5, the next index 6 is out of range, so the first colour is returned. An empty
// palette gives green.
w::COLORREF CTextLabelGraphic::NextColor() const {
  const auto next = static_cast<std::size_t>(static_cast<unsigned>(m_colourIndex + 1));
  if (next < m_colours.size()) return m_colours[next];
  return m_colours.empty() ? w::RGB(0, 255, 0) : m_colours[0];
}

bool CTextLabelGraphic::HasHoveredMeasurement() {
  const int n = GetChildCount();
  for (int i = 0; i < n; ++i) {
    auto* label = dynamic_cast<CLabelGraffityGraphic*>(GetChild(i));
    if (!label || label->GetHighlightState() != 1) continue;
    const CGraffity* r = label->GetGraffity();
    // Matches a record of category 1, which AddGraffity gives to the measurement kinds, or of
    // shape 5, which it gives to text labels with a value. Other hovered shapes do not count.
    if (r && (r->type[1] == 5 || r->type[0] == 1)) return true;
  }
  return false;
}

// Builds the value shown for a new record. The points arrive in display coordinates and are
// converted here on a local copy, so the caller can still hand the originals to AddGraffity for
// conversion.
std::wstring CTextLabelGraphic::MeasurementText(std::uint32_t kind, const Point display[4]) {
  if (!m_slice) return L"Text";
  Point p[4] = {display[0], display[1], display[2], display[3]};
  for (Point& q : p) DisplayToImage(q);
  const Rect box{p[0].x, p[0].y, p[1].x, p[1].y};
  switch (kind) {
    case 577:
    case 32958:
      // The rectangle has no extent: the value is read at the second point alone, the same point
      // AddGraffity keeps for kind 32958.
      return m_slice->GetRegionText(Rect{p[1].x, p[1].y, p[1].x, p[1].y},
                                    CSlice::kRegionMeanOnly, false);
    case 32773:
      if (m_slice->HasSpacing()) {
        // Goes back to the display points instead of using p, which is already rounded to whole
        // pixels. At zoom 1.5 a display 10 enters the distance as 6.67, not 7.
        S2dPoint a{double(display[0].x), double(display[0].y)};
        S2dPoint b{double(display[1].x), double(display[1].y)};
        DisplayToImageExact(a);
        DisplayToImageExact(b);
        return m_slice->GetDistanceText(a.x, a.y, b.x, b.y);
      }
      return m_slice->GetRegionText(box, CSlice::kRegionDistance, false);
    case 32774:
      return L"CALIBRATION";
    case 32778:
      if (m_slice->GetUltrasoundRegionCount() > 0)
        return FormatRectAreaPerimeter(p[0], p[1], m_slice->GetCalibratedSpacing(box));
      return m_slice->GetRegionText(box, 256 | CSlice::kRegionStatistics, false);
    case 33324: case 33327: case 33332: case 33333: {
      // Zero is passed on as the spacing when the slice has neither a spacing nor an ultrasound
      // region.
      const double s = m_slice->HasSpacing() || m_slice->GetUltrasoundRegionCount() > 0
                           ? m_slice->GetCalibratedSpacing(box)
                           : 0.0;
      return FormatGestationalAge(p[0], p[1], s, static_cast<int>(kind));
    }
    default:
      return L"Text";
  }
}

void CTextLabelGraphic::CreateMeasurement(std::uint32_t kind, Point p1, Point p2, Point p3,
                                          Point p4, Point label) {
  // Drops a click that was not a drag, measured in display units: (100,100) to (103,98) is
  // ignored, (100,100) to (104,100) is kept. Only the two point kinds are exempt here, a shorter
  // list than IsSizeExempt, so a tiny shape of kind 32780 stops here though AddGraffity would take
  // it.
  if (kind != 32958 && kind != 577 && std::abs(p1.x - p2.x) <= 3 && std::abs(p1.y - p2.y) <= 3)
    return;
  if (!m_owner || !m_slice) return;
  const Point display[4] = {p1, p2, p3, p4};
  const std::wstring text = MeasurementText(kind, display);
  AddGraffityWithText(kind, p1, p2, p3, p4, text, label, true);
}

void CTextLabelGraphic::AddGraffityWithText(std::uint32_t kind, Point p1, Point p2, Point p3,
                                            Point p4, const std::wstring& text, Point label,
                                            bool convert) {
  CGraffity r;
  const Point ps[4] = {p1, p2, p3, p4};
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = ps[i].x, r.points[2 * i + 1] = ps[i].y;
    // The precise coordinates are filled for this kind only, matching AddGraffity, which converts
    // them for no other kind.
    if (kind == 32773) r.precise[2 * i] = ps[i].x, r.precise[2 * i + 1] = ps[i].y;
  }
  r.value = text;
  // The label must already be in image pixels, because the convert flag makes AddGraffity convert
  // the shape's points but not the text location.
  r.textLocation[0] = label.x, r.textLocation[1] = label.y;
  AddGraffity(kind, r, false, false, convert, false, true);
}

void CTextLabelGraphic::AddTextLabel(Point p, const std::wstring& text, bool convert) {
  CGraffity r;
  // Both leading points are the clicked one, a zero-sized shape that passes the size test because
  // kind 32872 is exempt. The remaining points are marked unset with -1.
  r.points[0] = r.points[2] = p.x, r.points[1] = r.points[3] = p.y;
  r.points[4] = r.points[5] = r.points[6] = r.points[7] = -1;
  r.value = text;
  Point label = p;
  // Converted here since AddGraffity leaves the text location alone; the points themselves are
  // converted there.
  if (convert) DisplayToImage(label);
  r.textLocation[0] = label.x, r.textLocation[1] = label.y;
  AddGraffity(32872, r, false, false, convert, false, true);
}

// The function-local static is one record for the whole process, so every label layer shares the
// last text label.
CGraffity& CTextLabelGraphic::LastTextLabel() {
  static CGraffity last;
  return last;
}

// Completes a copy of the source (colour, image coordinates, font, type, label), appends it to the
// owner, then rebuilds the graphics and announces the addition. It answers false, announcing
// nothing, when the shape is too small, the view is absent or of the other kind, there is no
// owner, or the owner returns a negative index.
bool CTextLabelGraphic::AddGraffity(std::uint32_t kind, const CGraffity& source, bool propagate,
                                    bool rotateColor, bool convert, bool keepFont,
                                    bool newIdentity) {
  CGraffity r = source;
  if (!IsSizeExempt(kind) && std::abs(r.points[0] - r.points[2]) <= 3 &&
      std::abs(r.points[1] - r.points[3]) <= 3)
    return false;
  if (rotateColor && !m_colours.empty()) {
    // The index wraps to 0 after the last colour. It moves before the later checks, so a record
    // refused further down still uses up its colour.
    if (++m_colourIndex >= static_cast<int>(m_colours.size())) m_colourIndex = 0;
    r.color = m_colours[static_cast<std::size_t>(m_colourIndex)];
  }
  if (convert) {
    for (int i = 0; i < 4; ++i) {
      Point p{r.points[2 * i], r.points[2 * i + 1]};
      DisplayToImage(p);
      r.points[2 * i] = p.x, r.points[2 * i + 1] = p.y;
      if (kind == 32773) {
        S2dPoint q{r.precise[2 * i], r.precise[2 * i + 1]};
        DisplayToImageExact(q);
        r.precise[2 * i] = q.x, r.precise[2 * i + 1] = q.y;
      }
    }
  }
  if (!m_view || m_view->GetViewKind() == IMeasurementView::kOtherView) return false;
  w::LOGFONT font{};
  // Seeded after the rotation, so the rotated colour stays in place unless the view supplies its
  // own.
  w::COLORREF fontColour = r.color;
  const bool hasFont = m_view->GetAnnotationFont(font, fontColour);
  // A negative argument leaves that field of the type as the source record had it.
  auto kindOf = [&r](int category, int shape, int variant) {
    if (category >= 0) r.type[0] = category;
    if (shape >= 0) r.type[1] = shape;
    if (variant >= 0) r.type[2] = variant;
  };
  bool viewFont = true, fontColor = true;
  switch (kind) {
    case 828: kindOf(1, 12, -1); break;
    case 32773: kindOf(1, 1, -1); break;
    case 32778: kindOf(1, 2, -1); break;
    case 32780: case 33379: kindOf(1, 3, -1); break;
    case 32872:
      // A text record without a value keeps the type, font and colour it came with.
      if (r.value.empty()) {
        viewFont = fontColor = false;
      } else {
        kindOf(2, 5, -1);
        viewFont = !keepFont;
      }
      break;
    case 32873: case 32876: kindOf(2, 3, -1); viewFont = fontColor = false; break;
    case 32874: kindOf(2, 2, -1); viewFont = fontColor = false; break;
    case 32875: kindOf(2, 6, -1); viewFont = fontColor = false; break;
    case 577: break;
    case 32958: kindOf(1, 4, -1); break;
    case 32988: kindOf(1, 8, -1); break;
    case 33322: kindOf(1, 9, -1); break;
    case 33324: case 33327: case 33332: case 33333: kindOf(1, 1, 2); break;
    case 33325: case 33326: kindOf(1, 3, 2); break;
    default: viewFont = fontColor = false; break;
  }
  if (hasFont) {
    if (viewFont) r.font = font;
    if (fontColor) r.color = fontColour;
  }
  if (kind == 32958) {
    // A point record has a single position, so the second point overwrites the first before the
    // label is placed from it.
    r.points[0] = r.points[2], r.points[1] = r.points[3];
    Point label = DefaultPointLabelPosition(this, r.points[2], r.points[3]);
    FitLabelPosition(label, &r.font);
    r.textLocation[0] = label.x, r.textLocation[1] = label.y;
  } else if (kind == 33322) {
    const int n = r.spline.GetCount();
    if (n > 0) {
      const S2dPoint last = r.spline.GetPoint(n - 1);
      double bottom = -std::numeric_limits<double>::infinity();
      for (int i = 0; i < n; ++i) bottom = std::max(bottom, r.spline.GetPoint(i).y);
      // Puts the label 10 to the right of the last point and 20 below the lowest one: a last x of
      // 50 and a largest y of 80 give (60, 100). The spline is not touched by the convert step,
      // and without points the source's label position stays.
      Point label{static_cast<int>(std::trunc(last.x + 10)),
                  static_cast<int>(std::trunc(bottom + 20))};
      FitLabelPosition(label, &r.font);
      r.textLocation[0] = label.x, r.textLocation[1] = label.y;
    }
  }
  if (!m_owner) return false;
  const bool passThrough =
      !(kind == 33149 || (kind == 32872 && m_view->GetViewKind() == IMeasurementView::kPrintPageView));
  // The id is set before the record is copied to the other owners of the series, so all copies
  // share it; MoveGraffityLabel finds them by it.
  if (newIdentity) r.graffityId = NextIdentity(m_owner);
  const int index = m_owner->AppendGraffity(r, passThrough);
  if (index < 0) return false;
  m_lastAdded = index;
  if (kind == 32872) LastTextLabel() = r;
  if (propagate)
    for (IGraffityOwner* other : m_owner->GetSeriesOwners())
      if (other && other != m_owner) other->AppendGraffity(r, passThrough);
  // The children are rebuilt before the event goes out, so receivers find a graphic for the new
  // record.
  RebuildMeasurements();
  CGraffityChangedEvent event(m_view, nullptr, r.uniqueId, CGraffityChangedEvent::kAdded, 0);
  event.value = m_owner->GetGraffityCount() - 1;
  switch (m_view->GetViewKind()) {
    case IMeasurementView::kMprView:
      m_view->SendToDocument(event);
      break;
    case IMeasurementView::kPrintPageView:
      m_view->SendToDocument(event);
      BroadcastGraffityChanged(event);
      break;
    default:
      BroadcastGraffityChanged(event);
  }
  return true;
}

// Stores x and y as they are, so they must be in the record's image pixels. The record is looked
// up by id in this owner and the rest of the series, which moves propagated copies together; the
// event is sent once, and only if a record matched.
void CTextLabelGraphic::MoveGraffityLabel(int child, int x, int y) {
  if (child < 0 || child >= GetChildCount()) return;
  auto* visualizer = dynamic_cast<IGraffityVisualizer*>(GetChild(child));
  if (!visualizer || !visualizer->GetGraffity() || !m_owner) return;
  const int id = visualizer->GetGraffity()->graffityId;
  std::vector<IGraffityOwner*> owners{m_owner};
  for (IGraffityOwner* other : m_owner->GetSeriesOwners())
    if (other && other != m_owner) owners.push_back(other);
  bool changed = false;
  for (IGraffityOwner* owner : owners) {
    const int n = owner->GetGraffityCount();
    for (int i = 0; i < n; ++i) {
      CGraffity* r = owner->GetGraffityAt(i);
      if (!r || r->graffityId != id) continue;
      r->textLocation[0] = x, r->textLocation[1] = y;
      changed = true;
    }
  }
  if (changed) BroadcastGraffityChanged(CGraffityChangedEvent(m_view, nullptr));
}

// Takes and returns image pixels, but clamps in display coordinates, where the pane's size is
// known. The box has the font's line height and no width, so the text is kept inside vertically
// while only its centre is kept inside horizontally. Without a font just the point is clamped.
void CTextLabelGraphic::FitLabelPosition(Point& p, const w::LOGFONT* font) {
  ImageToDisplay(p);
  ui::Size box{0, 0};
  if (font) {
    ui::Dc dc;
    dc.CreateCompatibleDC(nullptr);
    w::HFONT f = ui::CreateFontIndirect(font);
    w::HGDIOBJ old = ui::SelectObject(dc, f);
    w::TEXTMETRIC tm{};
    ui::GetTextMetrics(dc, &tm);
    box = ui::Size{0, static_cast<int>(tm.tmHeight)};
    // The old font must be selected back first, because GDI does not allow deleting a font still
    // selected into a device context.
    ui::SelectObject(dc, old);
    ui::DeleteObject(f);
  }
  const ui::Size s = GetSize();
  ClampCentredBox(p, Rect{0, 0, s.cx, s.cy}, box);
  p = Point{TruncHalf(p.x / m_zoom), TruncHalf(p.y / m_zoom)};
}

void CTextLabelGraphic::SetGraffitiesVisible(bool visible) {
  // The flag is remembered because AddChild and InsertChild apply it to graphics added later, such
  // as those of a rebuild.
  m_graffitiesVisible = visible;
  const int n = GetChildCount();
  for (int i = 0; i < n; ++i) GetChild(i)->Show(visible);
}

void CTextLabelGraphic::ShowImage(CSlice* slice, IGraffityOwner* owner) {
  if (!owner) {
    m_slice = slice;
    m_owner = nullptr;
    RemoveChildren(0, GetChildCount());
    return;
  }
  // One graphic is expected per record, plus one when there is a region provider. A different
  // child count means the list has changed, and forces a rebuild even for the same owner and
  // slice.
  const int records = owner->GetGraffityCount() + (m_roiProvider ? 1 : 0);
  if (owner != m_owner || slice != m_slice || GetChildCount() != records) {
    m_slice = slice;
    m_owner = owner;
    RebuildMeasurements();
  }
  // Runs even without a rebuild, so records edited in place and a changed zoom still reach the
  // graphics.
  const int n = GetChildCount();
  for (int i = 0; i < n; ++i)
    if (auto* visualizer = dynamic_cast<IGraffityVisualizer*>(GetChild(i))) visualizer->Refresh(true);
}

void CTextLabelGraphic::AddChild(CGraphic* graphic) {
  CGroupGraphic::AddChild(graphic);
  if (graphic) graphic->Show(m_graffitiesVisible);
}

void CTextLabelGraphic::InsertChild(int index, CGraphic* graphic) {
  CGroupGraphic::InsertChild(index, graphic);
  if (graphic) graphic->Show(m_graffitiesVisible);
}

void CTextLabelGraphic::SetRect(const Rect& rect) {
  CGroupGraphic::SetRect(rect);
  const int n = GetChildCount();
  for (int i = 0; i < n; ++i) {
    auto* visualizer = dynamic_cast<IGraffityVisualizer*>(GetChild(i));
    if (!visualizer) continue;
    // A graphic that throws is skipped so that the others are still laid out for the new size.
    try {
      visualizer->Refresh(true);
    } catch (...) {
    }
  }
}
