/*
 * Ties stored measurement records to the graphics that show and edit them. CTextLabelGraphic
 * builds child graphics from its owner's records and attaches each visualizer by index; the
 * records stay in image pixels, and the host's zoom converts them for layout and back for
 * dragging. Interactors turn hover, drag, double click and right press into calls on the
 * measurement under the mouse. Drags and deletions are then announced through one process-wide
 * sink. Removing a record shifts the indices behind it, so the children are rebuilt, and a rebuild
 * asked for during input dispatch waits until the dispatch has ended.
 */
#include "viewer/annotations/measurement_graphic.h"

#include "viewer/annotations/roi_rect_graphic.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/gsps_dc.h"
#include "viewer/model/slice.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

std::mutex& SinkLock() {
  // The mutex is never destroyed, so it can still be locked while static objects are torn down at
  // exit; the sink below is kept the same way.
  static std::mutex* m = new std::mutex;
  return *m;
}
GraffityChangedSink& Sink() {
  static GraffityChangedSink* s = new GraffityChangedSink;
  return *s;
}

// Coordinates beyond this are no place on any pane; they are kept off integer arithmetic.
constexpr double kCoordinateLimit = 1 << 28;

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. The clamp keeps the cast within
// int, and a value that is not finite gives 0.
int RoundHalfUp(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::floor(std::clamp(v, -kCoordinateLimit, kCoordinateLimit) + 0.5));
}

bool UsableLocation(Point p) {
  // The conversion to double comes before abs, because the smallest int has no positive
  // counterpart.
  return std::abs(static_cast<double>(p.x)) < kCoordinateLimit &&
         std::abs(static_cast<double>(p.y)) < kCoordinateLimit;
}

bool IsUnsetInt(int x, int y) {
  // Both must be -1 to count as unset; (-1, 5) is an ordinary position just outside the left edge.
  return x == -1 && y == -1;
}

}  // namespace

bool IsUnsetPoint(const S2dPoint& p) {
  // One bad coordinate is enough here, and NaN or infinity counts as unset, so such values are
  // never scaled by the zoom.
  return !std::isfinite(p.x) || !std::isfinite(p.y) || p.x == kUnsetCoordinate ||
         p.y == kUnsetCoordinate;
}

// Hit test for a segment in two parts: the distance to the endless line through e and f, and the
// detour over the point, which limits the hit to the segment's surroundings. For (0,0)-(10,0) with
// distance 3 and slack 2, the point (5,3) is 3 away with a detour of about 1.7 and hits; (15,0)
// lies on the line, but its detour is 15 + 5 - 10 = 10, so it misses.
bool NearSegment(double x, double y, const S2dPoint& e, const S2dPoint& f, double distance,
                 double slack) {
  const double lx = f.x - e.x, ly = f.y - e.y;
  const double len = std::hypot(lx, ly);
  const double pe = std::hypot(x - e.x, y - e.y), pf = std::hypot(x - f.x, y - f.y);
  // The cross product over the length gives the perpendicular distance. A segment of length 0 has
  // no direction, so the distance to e is used.
  const double line = len > 0 ? std::fabs((x - e.x) * ly - (y - e.y) * lx) / len : pe;
  // Cutting off the fraction lets a distance of 3.9 still pass a limit of 3.
  return std::trunc(line) <= distance && pe + pf - len < slack;
}

// CGraffityListOwner

CGraffity* CGraffityListOwner::GetGraffityAt(int index) {
  if (index < 0 || index >= GetGraffityCount()) return nullptr;
  // The pointer aims into the list itself, so do not keep it across a removal or other change of
  // the list.
  return &m_list[static_cast<std::size_t>(index)];
}

bool CGraffityListOwner::RemoveGraffityAt(int index) {
  if (index < 0 || index >= GetGraffityCount()) return false;
  // Later records move down by one: after removing 2, the former 3 is 2. Visualizers attached by
  // index must be attached anew, as Delete does through RebuildMeasurements.
  m_list.erase(m_list.begin() + index);
  return true;
}

// The context menus

const unsigned char* ViewerAnnotationsResourcePack(std::size_t* size);

w::HMENU LoadMeasurementMenu(int subMenu, const IMeasurementView::SMenuState& state,
                             w::HMENU* top) {
  (void)ViewerAnnotationsResourcePack(nullptr);
  w::HMENU menu = ui::LoadMenu(nullptr, w::MAKEINTRESOURCE(122));
  // Handed out before the submenu is looked up, so the caller can destroy the menu even when null
  // is returned. The popup belongs to this menu and goes with it.
  if (top) *top = menu;
  if (!menu) return nullptr;
  w::HMENU popup = ui::GetSubMenu(menu, subMenu);
  if (!popup) return nullptr;
  for (std::uint32_t id : state.checked) ui::CheckMenuItem(popup, id, w::MF_BYCOMMAND | w::MF_CHECKED);
  for (std::uint32_t id : state.grayed) ui::EnableMenuItem(popup, id, w::MF_BYCOMMAND | w::MF_GRAYED);
  return popup;
}

// CGraffityChangedEvent

CGraffityChangedEvent::CGraffityChangedEvent(IMeasurementView* view, IGraffityOwner* o)
    : owner(o), sourceView(view) {}

CGraffityChangedEvent::CGraffityChangedEvent(IMeasurementView* view, IGraffityOwner* o,
                                             const std::wstring& id, int k, int f)
    : owner(o), sourceView(view), flag(f), guid(id), kind(k) {}

void SetGraffityChangedSink(GraffityChangedSink sink) {
  std::lock_guard<std::mutex> g(SinkLock());
  Sink() = std::move(sink);
}

// The sink is copied under the lock and called outside it, so a sink may itself replace the sink
// without a deadlock. One replaced at that moment can still receive this event.
void BroadcastGraffityChanged(const CGraffityChangedEvent& event) {
  GraffityChangedSink sink;
  {
    std::lock_guard<std::mutex> g(SinkLock());
    sink = Sink();
  }
  if (sink) sink(event);
}

// CGraffityVisualizer

CGraffity* CGraffityVisualizer::GetGraffity() {
  // Returns the owner's live record, so writes through the pointer reach the list. Each successful
  // lookup also refreshes m_local, which then stands in with the last known state once the owner
  // is gone or the index no longer fits.
  if (!m_owner) return &m_local;
  CGraffity* record = m_owner->GetGraffityAt(m_index);
  if (!record) return &m_local;
  m_local = *record;
  return record;
}

w::COLORREF CGraffityVisualizer::GetColor() {
  return GetGraffity()->color;
}

void CGraffityVisualizer::SetColor(w::COLORREF color) {
  GetGraffity()->color = color;
}

void CGraffityVisualizer::GetFont(w::LOGFONT& out) {
  out = GetGraffity()->font;
}

void CGraffityVisualizer::SetFont(const w::LOGFONT& font) {
  GetGraffity()->font = font;
}

void CGraffityVisualizer::Attach(IGraffityOwner* owner, int index) {
  // Owner and index come first because SetGraffity in the measurement graphic reads the record
  // back through GetGraffity. An index without a record leaves the graphic unfilled.
  m_owner = owner;
  m_index = index;
  if (CGraffity* record = owner ? owner->GetGraffityAt(index) : nullptr) SetGraffity(*record);
}

// Measures the record's text and moves the location so that the text fits the visible area. It
// fails only for view coordinates without a host or with an empty pane or area; otherwise a 512 by
// 512 area stands in for a missing host.
bool CGraffityVisualizer::FitTextLocation(Point& location, bool viewCoordinates) {
  CTextLabelGraphic* host = GetLabelHost();
  CGraffity* record = GetGraffity();
  int tw = 0, th = 0;
  {
    ui::win::HDC dc = ui::CreateCompatibleDC(nullptr);
    ui::win::HFONT font = ui::CreateFontIndirect(&record->font);
    ui::win::HGDIOBJ old = ui::SelectObject(dc, font);
    // An empty value is measured as three letters, so the place found leaves room for a text.
    const std::wstring text = record->value.empty() ? L"MMM" : record->value;
    Rect r{0, 0, 4000, 4000};
    // DT_CALCRECT only computes the rectangle and draws nothing.
    ui::DrawText(dc, text.c_str(), static_cast<int>(text.size()), &r,
                 w::DT_CALCRECT | w::DT_NOPREFIX);
    tw = r.Width();
    th = r.Height();
    ui::SelectObject(dc, old);
    ui::DeleteObject(font);
    ui::DeleteDC(dc);
  }
  Rect area{0, 0, 512, 512};
  if (host) {
    const ui::Size s = host->GetSize();
    const Rect pane{0, 0, s.cx, s.cy};
    area = host->GetViewport();
    // The viewport may reach beyond the pane, so only their common part counts.
    area.left = std::max(area.left, pane.left);
    area.top = std::max(area.top, pane.top);
    area.right = std::min(area.right, pane.right);
    area.bottom = std::min(area.bottom, pane.bottom);
    if (viewCoordinates && (pane.Width() <= 0 || pane.Height() <= 0 || area.Width() <= 0 ||
                            area.Height() <= 0))
      return false;
  } else if (viewCoordinates) {
    return false;
  }
  if (area.Width() < tw) {
    location.x = 0;
  } else {
    // Keeps one text width free on both sides: in a 512 wide area with a 40 wide text, 10 becomes
    // 40 and 500 becomes 472. The upper limit is applied last and wins in a narrow area.
    location.x = std::min(std::max(location.x, tw), area.right - tw);
  }
  if (area.Height() < th) {
    location.y = 0;
  } else {
    location.y = std::min(std::max(location.y, th), area.bottom - th);
    // The lower limit above counts from 0, not from the area's top. With an area from 100 to 400
    // and a height of 20, y = 5 first becomes 20 and then 120.
    if (location.y < area.top) location.y = area.top + th;
  }
  return true;
}

bool CGraffityVisualizer::RecalcIfFlagged(bool convert) {
  CGraffity* record = GetGraffity();
  if (!record->needRecalc) return true;
  // The first text location is unset before the default placement runs, so the old place does not
  // survive.
  record->textLocation[0] = record->textLocation[1] = -1;
  const bool placed = PlaceDefaultText(convert);
  UpdateTexts();
  // Fetched again after the two calls instead of trusting a pointer taken before them. The flag is
  // cleared even when placing failed; only the return value tells.
  record = GetGraffity();
  record->needRecalc = false;
  return placed;
}

bool CGraffityVisualizer::CanPlaceTexts() {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return false;
  const ui::Size s = host->GetSize();
  // A viewport can be set while the pane still has no size, so both are tested.
  if (s.cx <= 0 || s.cy <= 0) return false;
  const Rect v = host->GetViewport();
  return v.Width() > 0 && v.Height() > 0;
}

void CGraffityVisualizer::RefreshStaleTexts() {
  CGraffity* record = GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  // Without a host or a slice the flag stays set, and a later call tries again.
  if (!record->textStale || !host || !host->GetSlice()) return;
  UpdateTexts();
  GetGraffity()->textStale = false;
}

// CTextGraphic

CTextGraphic::CTextGraphic() {
  // A negative height means character height in pixels; 24 of them are 18 points by the conversion
  // in GetFontSize.
  m_font.lfHeight = -24;
  m_font.lfWeight = 400;
  std::wcsncpy(m_font.lfFaceName, L"Arial", w::LF_FACESIZE - 1);
}

void CTextGraphic::SetText(const std::wstring& text) {
  m_text = text;
}


void CTextGraphic::SetFont(const w::LOGFONT& font) {
  m_font = font;
}

double CTextGraphic::GetFontSize() const {
  return std::fabs(static_cast<double>(m_font.lfHeight)) * 72.0 / 96.0;
}

void CTextGraphic::SetFontSize(double points) {
  // Whole pixels limit the precision: 10 points become -13, which GetFontSize reports as 9.75.
  m_font.lfHeight = -static_cast<int>(std::lround(points * 96.0 / 72.0));
}

void CTextGraphic::Measure(w::HDC dc) {
  if (m_text.empty()) {
    Resize(0, 0);
    return;
  }
  w::HFONT font = ui::CreateFontIndirect(&m_font);
  w::HGDIOBJ old = ui::SelectObject(dc, font);
  Rect r{0, 0, 4000, 4000};
  ui::DrawText(dc, m_text.c_str(), static_cast<int>(m_text.size()), &r,
               w::DT_CALCRECT | w::DT_NOPREFIX);
  ui::SelectObject(dc, old);
  ui::DeleteObject(font);
  // Two columns are added to the measured width, while OnDraw shifts the text by one. PlaceLabels
  // relies on this size.
  Resize(r.Width() + 2, r.Height());
}

void CTextGraphic::FitToText(w::HDC reference) {
  w::HDC dc = ui::CreateCompatibleDC(reference);
  w::HFONT font = ui::CreateFontIndirect(&m_font);
  w::HGDIOBJ old = ui::SelectObject(dc, font);
  // Without text this rectangle stays as it is, and the graphic becomes 2 by 2 pixels.
  Rect r{0, 0, 1, 1};
  if (!m_text.empty())
    ui::DrawText(dc, m_text.c_str(), static_cast<int>(m_text.size()), &r, w::DT_CALCRECT);
  ui::SelectObject(dc, old);
  ui::DeleteObject(font);
  ui::DeleteDC(dc);
  int width = r.right - r.left + 1, height = r.bottom - r.top + 1;
  // Bit 0 means centred: the box grows around its present centre. Odd sizes are made even so that
  // both halves are equal: a width of 41 gives halves of 21 and a box of 42.
  if (m_textFormat & 1) {
    if (height % 2) ++height;
    const Rect now = GetRect();
    const Point c{(now.left + now.right) / 2, (now.top + now.bottom) / 2};
    const int hw = (width + (width % 2 ? 1 : 0)) / 2, hh = height / 2;
    SetBounds(Rect{c.x - hw, c.y - hh, c.x + hw, c.y + hh});
  } else {
    Resize(width, height);
  }
}

// Moves a top-left corner, counted from the area's own corner, so that the box fits. In a 100 wide
// area, a 30 wide box at 90 goes back to 70. A box wider than the area keeps its right edge inside
// and gets a negative x.
Point CTextGraphic::ClampIntoRect(Point p, const Rect& area) {
  const ui::Size s = GetSize();
  p.x = std::clamp(p.x, 0, std::max(0, area.Width()));
  p.y = std::clamp(p.y, 0, std::max(0, area.Height()));
  if (p.x + s.cx > area.Width()) p.x -= p.x + s.cx - area.Width();
  if (p.y + s.cy > area.Height()) p.y -= p.y + s.cy - area.Height();
  return p;
}

bool CTextGraphic::AnnouncesChange(const CGraffity& r) {
  const int shape = r.type[1];
  // The variant test applies to every listed shape: type {1, 3, 0} passes, {1, 3, 2} does not.
  return r.type[0] == 1 &&
         (shape == 1 || shape == 3 || shape == 4 || shape == 8 || shape == 12) && r.type[2] != 2;
}

void CTextGraphic::CenterOn(Point centre) {
  const ui::Size s = GetSize();
  // An odd size splits unevenly: a width of 41 reaches 20 to the left and 21 to the right.
  // PlaceLabels counts with the same split.
  MoveTo(centre.x - s.cx / 2, centre.y - s.cy / 2);
}

void CTextGraphic::OnDraw(ui::Dc* dc) {
  if (m_text.empty()) return;
  const ui::Size s = GetSize();
  const bool highlighted = m_highlighted || m_highlightState != 0;
  w::HFONT font = ui::CreateFontIndirect(&m_font);
  {
    // Outlined in the contrast colour (yellow besides when highlighted), through the kit.
    CGraphicView* view = GetView();
    CDrawingKit kit(view ? view->GetSafeHwnd() : nullptr, dc, w::RGB(255, 255, 255));
    // The state is saved so that the one-pixel shift covers the text only; the highlight frame
    // below is drawn from the unshifted origin.
    const int saved = dc->SaveDC();
    ui::OffsetViewportOrgEx(*dc, 1, 0, nullptr);
    kit.DrawText(m_text, m_color, m_opaque, highlighted, font,
                 static_cast<w::UINT>(m_textFormat & 1 ? w::DT_CENTER
                                      : m_textFormat & 2 ? w::DT_RIGHT
                                                         : 0));
    dc->RestoreDC(saved);
  }
  if (highlighted) {
    w::HBRUSH frame = ui::CreateSolidBrush(m_color);
    const Rect box{0, 0, s.cx, s.cy};
    ui::FrameRect(*dc, &box, frame);
    ui::DeleteObject(frame);
  }
  // Deleted only after the block above has ended the life of the drawing kit that was given the
  // font.
  ui::DeleteObject(font);
}

// CTextLabelGraphic

CTextLabelGraphic::CTextLabelGraphic() = default;

Rect CTextLabelGraphic::GetViewport() {
  const ui::Size s = GetSize();
  if (m_viewport.Width() <= 0 || m_viewport.Height() <= 0) return Rect{0, 0, s.cx, s.cy};
  return m_viewport;
}

// Scales the record in place, so pass a copy as ViewCopy does; a second call would apply the zoom
// twice. Unset markers stay untouched: at zoom 2, a pair of -1 would become -2 and no longer be
// recognised.
void CTextLabelGraphic::ImageToView(CGraffity& r) const {
  for (int i = 0; i < 4; ++i) {
    int& x = r.points[2 * i];
    int& y = r.points[2 * i + 1];
    if (!IsUnsetInt(x, y) && x != kUnsetGraffityCoordinate) {
      x = RoundHalfUp(x * m_zoom);
      y = RoundHalfUp(y * m_zoom);
    }
    // The precise pair is tested on its own and not rounded, so it can be set where the integer
    // pair is not, and the other way round.
    const S2dPoint p{r.precise[2 * i], r.precise[2 * i + 1]};
    if (!IsUnsetPoint(p)) {
      r.precise[2 * i] = p.x * m_zoom;
      r.precise[2 * i + 1] = p.y * m_zoom;
    }
  }
  for (int i = 0; i < 3; ++i) {
    int& x = r.textLocation[2 * i];
    int& y = r.textLocation[2 * i + 1];
    if (!IsUnsetInt(x, y) && x != kUnsetGraffityCoordinate) {
      x = RoundHalfUp(x * m_zoom);
      y = RoundHalfUp(y * m_zoom);
    }
  }
}

S2dPoint CTextLabelGraphic::ImageToView(const S2dPoint& p) const {
  if (IsUnsetPoint(p)) return p;
  return S2dPoint{p.x * m_zoom, p.y * m_zoom};
}

Point CTextLabelGraphic::ImageToView(Point p) const {
  // Here (-1, -1) does not count as unset and would be scaled, so PlaceLabels sorts it out before
  // calling.
  if (p.x == kUnsetGraffityCoordinate || p.y == kUnsetGraffityCoordinate) return p;
  return Point{RoundHalfUp(p.x * m_zoom), RoundHalfUp(p.y * m_zoom)};
}

Point CTextLabelGraphic::ViewToImage(Point p) const {
  if (p.x == kUnsetGraffityCoordinate || p.y == kUnsetGraffityCoordinate) return p;
  // Rounding both ways can lose the original: at zoom 0.5, image 3 becomes view 2, which converts
  // back to 4. The zoom must not be 0.
  return Point{RoundHalfUp(p.x / m_zoom), RoundHalfUp(p.y / m_zoom)};
}

// Keeps fractions, which is why dragging converts the mouse position with this overload.
S2dPoint CTextLabelGraphic::ViewToImage(const S2dPoint& p) const {
  if (IsUnsetPoint(p)) return p;
  return S2dPoint{p.x / m_zoom, p.y / m_zoom};
}

void CTextLabelGraphic::RebuildMeasurements() {
  // While input is dispatched, the graphic whose interactor runs may be one of these children, so
  // the request is only noted and EndDispatch carries it out.
  if (m_dispatching > 0) {
    m_rebuildPending = true;
    return;
  }
  m_rebuildPending = false;
  RemoveChildren(0, GetChildCount());
  if (!m_owner || !m_factory) return;
  const int count = m_owner->GetGraffityCount();
  for (int i = 0; i < count; ++i) {
    CGraffity* record = m_owner->GetGraffityAt(i);
    if (!record) continue;
    CGraphic* graphic = m_factory(*record);
    if (!graphic) continue;
    // Holds the new graphic through adding and attaching.
    cfc::ref<CGraphic> keep(graphic);
    AddChild(graphic);
    if (auto* visualizer = dynamic_cast<IGraffityVisualizer*>(graphic))
      visualizer->Attach(m_owner, i);
  }
  if (m_roiProvider) {
    // Added after the measurements, and rebuilt with them, because all children were removed
    // above.
    cfc::ref<CGraphic> roi(new CROIRectGraphic(m_roiProvider));
    AddChild(roi.get());
  }
  Invalidate();
}

void CTextLabelGraphic::EndDispatch() {
  // Dispatches can nest; only the end of the outermost one, when the count falls from 1 to 0, runs
  // a noted rebuild.
  if (m_dispatching > 0 && --m_dispatching == 0 && m_rebuildPending) RebuildMeasurements();
}

bool CTextLabelGraphic::DispatchInput(CInputEvent& event) {
  // Deletion rebuilds the graphics; the graphic whose interactor runs stays until it returns.
  cfc::ref<CTextLabelGraphic> keep(this);
  BeginDispatch();
  bool answer = false;
  try {
    answer = CGroupGraphic::DispatchInput(event);
  } catch (...) {
    // The count must also fall after an exception, or it would never return to 0 and rebuilds
    // would stay pending.
    EndDispatch();
    throw;
  }
  EndDispatch();
  return answer;
}

// Limits the cursor to the part common to pane and viewport, each shrunk by the margin. With a 500
// wide pane, a viewport from 100 to 600 and a margin of 10, x runs from 110 to 490. If nothing is
// left, the cursor is not clipped.
void CTextLabelGraphic::ClipCursorToViewport(CClipCursor& clip, int margin) {
  const ui::Size s = GetSize();
  Rect pane{margin, margin, s.cx - margin, s.cy - margin};
  Rect v = GetViewport();
  v = Rect{v.left + margin, v.top + margin, v.right - margin, v.bottom - margin};
  Rect r{std::max(pane.left, v.left), std::max(pane.top, v.top), std::min(pane.right, v.right),
         std::min(pane.bottom, v.bottom)};
  if (r.Width() <= 0 || r.Height() <= 0) return;
  // Both corners are mapped because the clip rectangle is in screen coordinates.
  const Point tl = MapToScreen(r.left, r.top);
  const Point br = MapToScreen(r.right, r.bottom);
  clip.Clip(Rect{tl.x, tl.y, br.x, br.y});
}

void CTextLabelGraphic::OnDraw(ui::Dc*) {}

// CGraphicDragInteractor

CGraphicDragInteractor::CGraphicDragInteractor(int dragId, w::HCURSOR pressCursor,
                                               w::HCURSOR moveCursor)
    : m_dragId(dragId), m_pressCursor(pressCursor), m_moveCursor(moveCursor) {}

CGraphicDragInteractor::CGraphicDragInteractor(std::uint16_t pressCursor,
                                               std::uint16_t moveCursor) {
  if (pressCursor) m_pressCursor = LoadCachedCursor(pressCursor);
  if (moveCursor) m_moveCursor = LoadCachedCursor(moveCursor);
}

bool CGraphicDragInteractor::IsStartEvent(CInputEvent& event) {
  if (event.m_kind != CInputEvent::kButtonDown) return false;
  const std::uint32_t keys = event.m_keyFlags & (w::MK_LBUTTON | w::MK_RBUTTON | w::MK_SHIFT |
                                                 w::MK_CONTROL | w::MK_MBUTTON);
  // The masked flags must match exactly, so a second button or the control key prevents the start.
  // Shift is accepted only while command 33012 is active.
  if (keys == w::MK_LBUTTON) return true;
  return keys == (w::MK_LBUTTON | w::MK_SHIFT) && IsCommandActive(event.m_manager, 33012);
}

bool CGraphicDragInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

Point CGraphicDragInteractor::ToDragSpace(const CInputEvent& event) const {
  // Positions are taken in the parent's space: the graphic moves during the drag, and its own
  // coordinates would move along with it.
  return m_dragSpace ? m_dragSpace->ViewToLocal(event.m_client.x, event.m_client.y)
                     : event.m_client;
}

void CGraphicDragInteractor::Start(ui::Object* target, CInputEvent& event) {
  // Must be set before the next line, which converts through it.
  m_dragSpace = event.m_current ? event.m_current->GetParent() : nullptr;
  m_start = m_last = ToDragSpace(event);
  CInteractor::Start(target, event);
  m_moveDue = false;
  if (m_pressCursor) {
    // The previous cursor is saved before it is replaced; Finish and Abort put it back.
    m_saved = GetViewCursor();
    m_restore = true;
    SetViewCursor(m_pressCursor);
    m_moveDue = m_moveCursor != nullptr;
  }
  // Comes last, so a cursor set by an override replaces the press cursor.
  BeginDrag(m_start.x, m_start.y);
}

void CGraphicDragInteractor::Move(ui::Object*, CInputEvent& event) {
  const Point p = ToDragSpace(event);
  if (m_moveDue) {
    m_moveDue = false;
    SetViewCursor(m_moveCursor);
  }
  // DragTo measures from m_last, so m_last advances only afterwards: from 10 to 13 the graphic
  // moves by 3.
  DragTo(p.x, p.y);
  m_last = p;
}

void CGraphicDragInteractor::DragTo(int x, int y) {
  auto* g = dynamic_cast<CGraphic*>(m_target);
  if (!g) return;
  const Point at = g->GetPosition();
  g->MoveTo(at.x + x - m_last.x, at.y + y - m_last.y);
}

void CGraphicDragInteractor::Finish(ui::Object* target, CInputEvent& event) {
  const Point p = ToDragSpace(event);
  OnDragEnd(p.x, p.y);
  if (m_restore) {
    m_restore = false;
    SetViewCursor(m_saved);
  }
  CInteractor::Finish(target, event);
}

void CGraphicDragInteractor::Abort(CInputEvent& event) {
  if (m_restore) {
    // An aborted drag gets its cursor back, but OnDragEnd is not called.
    m_restore = false;
    SetViewCursor(m_saved);
  }
  CInteractor::Abort(event);
}

// The four interactors of the common contract.

namespace {

CMeasurementGraphic* MeasurementOf(CGraphic* g) {
  return dynamic_cast<CMeasurementGraphic*>(g);
}

// Hover: highlights the measurement under the mouse; never starts.
class CMeasurementHoverInteractor : public CInteractor {
 public:
  bool IsEnabled(CInputManager*) override { return true; }
  // The hover work happens inside this test, which answers false each time, so no interaction
  // begins. The highlight set here is what dragging, deleting and the context menu later ask for.
  bool IsStartEvent(CInputEvent& event) override {
    CMeasurementGraphic* g = MeasurementOf(event.m_current);
    if (!g || g != GetGraphic() || !(g->GetFlags() & CGraphic::kVisible)) return false;
    CTextLabelGraphic* host = g->GetLabelHost();
    IMeasurementView* view = g->GetMeasurementView();
    if (!host || !view || !view->CanEditGraphics() || !view->IsMeasurementToolActive() ||
        view->IsSelectModeActive() || view->IsOverlayWindowShown())
      return false;
    const CGraffity* record = g->GetGraffity();
    if (!g->AcceptsHover(*record)) return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    const bool over = g->ContainsPoint(p.x, p.y);
    // Repaints only when the highlight changes, unless the graphic asks for a repaint on every
    // hover.
    if (over != g->IsHighlighted()) {
      g->SetHighlighted(over);
      host->Invalidate();
    } else if (g->InvalidatesOnEveryHover()) {
      host->Invalidate();
    }
    return false;
  }
  bool IsFinishEvent(CInputEvent&) override { return true; }
};

// Drag: parts of a highlighted measurement follow the mouse in image pixels.
class CMeasurementDragInteractor : public CGraphicDragInteractor {
 public:
  using CGraphicDragInteractor::CGraphicDragInteractor;
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_button != CInputEvent::kLeft || !CGraphicDragInteractor::IsStartEvent(event))
      return false;
    CMeasurementGraphic* g = MeasurementOf(event.m_current);
    if (!g || g != GetGraphic() || !(g->GetFlags() & CGraphic::kVisible) || !g->GetParent())
      return false;
    IMeasurementView* view = g->GetMeasurementView();
    if (!view || !view->CanEditGraphics() || view->IsOverlayWindowShown() || !g->IsHighlighted())
      return false;
    const std::uint32_t keys = event.m_keyFlags & (w::MK_LBUTTON | w::MK_SHIFT);
    // With shift held, the drag also needs the view's momentary zoom to be active.
    return keys == w::MK_LBUTTON || view->IsMomentaryZoomActive();
  }
  void BeginDrag(int x, int y) override {
    CMeasurementGraphic* g = MeasurementOf(GetGraphic());
    if (!g) return;
    // The graphic decides which part is held and answers whether it moves as a whole; only then
    // are the cursors here and in DragTo set.
    m_whole = g->BeginDrag(x, y);
    if (m_whole) SetViewCursor(LoadCachedCursor(141));
  }
  void DragTo(int x, int y) override {
    CMeasurementGraphic* g = MeasurementOf(GetGraphic());
    CTextLabelGraphic* host = g ? g->GetLabelHost() : nullptr;
    if (!host) return;
    // Both ends are converted without rounding, so small steps are not lost: at zoom 2, a step of
    // 3 view pixels moves the record by 1.5 image pixels.
    const S2dPoint a = host->ViewToImage(S2dPoint{double(m_last.x), double(m_last.y)});
    const S2dPoint b = host->ViewToImage(S2dPoint{double(x), double(y)});
    g->MoveBy(b.x - a.x, b.y - a.y);
    if (m_whole) SetViewCursor(LoadCachedCursor(143));
  }
  void Finish(plat::ui::Object* target, CInputEvent& event) override {
    // Keeps the graphic alive until the announcement below, since ending the interaction or a
    // listener may drop it.
    cfc::ref<CGraphic> keep(GetGraphic());
    CMeasurementGraphic* g = MeasurementOf(GetGraphic());
    if (g) g->EndDrag();
    CGraphicDragInteractor::Finish(target, event);
    if (g) {
      IMeasurementView* view = g->GetMeasurementView();
      // Announced last, when the drag state is already cleared, and only while the view has an
      // image.
      if (view && view->HasCurrentImage()) g->AnnounceDrag();
    }
  }

 private:
  bool m_whole = false;
};

// Delete: a double click on the highlighted measurement.
class CMeasurementDeleteInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_kind != CInputEvent::kDoubleClick) return false;
    CMeasurementGraphic* g = MeasurementOf(event.m_current);
    if (!g || g != GetGraphic() || !g->GetParent()) return false;
    // Some graphics can be deleted without edit rights; the highlight is checked later, in Start.
    if (g->DeleteNeedsEditing()) {
      IMeasurementView* view = g->GetMeasurementView();
      if (!view || !view->CanEditGraphics()) return false;
    }
    CTextLabelGraphic* host = g->GetLabelHost();
    if (!host) return false;
    const Point p = host->ViewToLocal(event.m_client.x, event.m_client.y);
    return g->ContainsPoint(p.x, p.y);
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent&) override { return true; }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    CInteractor::Start(target, event);
    cfc::ref<CGraphic> keep(GetGraphic());
    CMeasurementGraphic* g = MeasurementOf(GetGraphic());
    // The interaction is closed before the deletion, so it does not run on with a removed graphic.
    // The reference above keeps the graphic valid up to the last line.
    CInteractor::Finish(target, event);
    if (g && (g->GetFlags() & CGraphic::kVisible) && g->IsHighlighted()) g->Delete();
  }
};

// Context menu: a right press on the highlighted measurement; the menu opens on release.
class CMeasurementMenuInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    if (event.m_kind != CInputEvent::kButtonDown || event.m_button != CInputEvent::kRight)
      return false;
    CMeasurementGraphic* g = MeasurementOf(event.m_current);
    if (!g || g != GetGraphic()) return false;
    IMeasurementView* view = g->GetMeasurementView();
    return view && view->CanEditGraphics() && g->IsHighlighted();
  }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kButtonUp && event.m_button == CInputEvent::kRight;
  }
  void Finish(plat::ui::Object* target, CInputEvent& event) override {
    cfc::ref<CGraphic> keep(GetGraphic());
    CMeasurementGraphic* g = MeasurementOf(GetGraphic());
    // Closed before the menu opens, so a command chosen there does not meet a running interaction.
    CInteractor::Finish(target, event);
    if (!g) return;
    Point screen;
    ui::GetCursorPos(&screen);
    g->ShowContextMenu(screen);
  }
};

}  // namespace

// CMeasurementGraphic

CMeasurementGraphic::CMeasurementGraphic(int labelCount) {
  for (int i = 0; i < labelCount; ++i) {
    cfc::ref<CTextGraphic> label(new CTextGraphic);
    // Labels are held here as well as among the children; index i belongs to text location i of
    // the record.
    m_labels.push_back(label);
    AddChild(label.get());
  }
}

void CMeasurementGraphic::InstallInteractors(std::uint16_t pressCursor, std::uint16_t moveCursor,
                                             CInteractor* beforeDrag) {
  SetInteractor(new CMeasurementHoverInteractor);
  if (beforeDrag) SetInteractor(beforeDrag);
  SetInteractor(new CMeasurementDragInteractor(pressCursor, moveCursor));
  SetInteractor(new CMeasurementDeleteInteractor);
  SetInteractor(new CMeasurementMenuInteractor);
}

CMeasurementGraphic::~CMeasurementGraphic() = default;

CTextLabelGraphic* CMeasurementGraphic::GetLabelHost() {
  // Null without a parent or under another kind of parent; callers then skip layout or use
  // defaults.
  return dynamic_cast<CTextLabelGraphic*>(GetParent());
}

IMeasurementView* CMeasurementGraphic::GetMeasurementView() {
  CTextLabelGraphic* host = GetLabelHost();
  return host ? host->GetMeasurementView() : nullptr;
}

// Stores the record, then works on what GetGraffity returns, which is the owner's record when
// attached. The labels get text, font and colour first, then a flagged record is placed and its
// texts updated, and Refresh lays everything out.
void CMeasurementGraphic::SetGraffity(const CGraffity& record) {
  CGraffityVisualizer::SetGraffity(record);
  const CGraffity* r = GetGraffity();
  const std::wstring* texts[3] = {&r->value, &r->auxLength1, &r->auxLength2};
  for (int i = 0; i < GetLabelCount(); ++i) {
    // A fourth or later label repeats the third text.
    m_labels[i]->SetText(*texts[std::min(i, 2)]);
    m_labels[i]->SetFont(r->font);
    m_labels[i]->SetColor(r->color);
  }
  RecalcIfFlagged(true);
  Refresh(true);
}

void CMeasurementGraphic::Refresh(bool) {
  if (CTextLabelGraphic* host = GetLabelHost()) {
    const ui::Size s = host->GetSize();
    // The graphic covers the whole pane, so its coordinates equal the host's and labels can be
    // placed in view pixels.
    SetBounds(Rect{0, 0, s.cx, s.cy});
  }
  Relayout();
}

void CMeasurementGraphic::SetColor(w::COLORREF color) {
  CGraffityVisualizer::SetColor(color);
  for (auto& l : m_labels) l->SetColor(color);
  // A colour does not alter the layout, so a repaint is enough, whereas SetFont goes through
  // Refresh.
  Invalidate();
}

void CMeasurementGraphic::SetFont(const w::LOGFONT& font) {
  CGraffityVisualizer::SetFont(font);
  for (auto& l : m_labels) l->SetFont(font);
  Refresh(true);
}

double CMeasurementGraphic::GetFontSize() {
  return m_labels.empty() ? 0 : m_labels.front()->GetFontSize();
}

void CMeasurementGraphic::SetFontSize(double points) {
  for (auto& l : m_labels) l->SetFontSize(points);
  // The first label's font stands for all; without labels the record keeps its font.
  if (!m_labels.empty()) GetGraffity()->font = m_labels.front()->GetFont();
}

bool CMeasurementGraphic::SaveToPresentationState(IPresentationStateContext*) {
  return false;
}

void CMeasurementGraphic::Delete() {
  IMeasurementView* view = GetMeasurementView();
  CTextLabelGraphic* host = GetLabelHost();
  if (!view || !host) return;
  // The rebuild below can drop the host's reference to this graphic, so it holds itself until the
  // end.
  cfc::ref<CGraphic> keep(this);
  // Copied now, because the record is gone once the owner has removed it.
  std::wstring guid = GetGraffity()->uniqueId;
  IGraffityOwner* owner = m_owner;
  if (owner) {
    owner->RemoveGraffityAt(m_index);
    // Detaching makes GetGraffity answer from m_local; otherwise it would return the record that
    // has moved into this index.
    m_owner = nullptr;
    host->RebuildMeasurements();
  } else {
    host->RemoveChild(this);
  }
  host->Invalidate();
  // Sent last, so listeners find the record already removed.
  BroadcastGraffityChanged(
      CGraffityChangedEvent(view, owner, guid, CGraffityChangedEvent::kDeleted, 0));
}

void CMeasurementGraphic::SetHighlighted(bool on) {
  m_highlighted = on;
  for (auto& l : m_labels) l->SetHighlighted(on);
}

void CMeasurementGraphic::EndDrag() {
  CClipCursor::Release();
  m_part = 0;
}

void CMeasurementGraphic::AnnounceDrag() {
  BroadcastGraffityChanged(CGraffityChangedEvent(GetMeasurementView(), nullptr));
}

void CMeasurementGraphic::CenterTexts() {
  // Centres the labels on their stored places even if they stick out of the pane, unlike Relayout.
  PlaceLabels(false);
}

void CMeasurementGraphic::Relayout() {
  PlaceLabels(true);
}

Point CMeasurementGraphic::TextLocation(const CGraffity& r, int label) {
  // Each label uses two neighbouring values: label 1 reads 2 and 3. The host converts three such
  // pairs, so label runs from 0 to 2.
  return Point{r.textLocation[2 * label], r.textLocation[2 * label + 1]};
}

void CMeasurementGraphic::SetTextLocation(CGraffity& r, int label, Point p) {
  r.textLocation[2 * label] = p.x;
  r.textLocation[2 * label + 1] = p.y;
}

// Moves only the label graphics and leaves the record alone, so a label pushed inward in a small
// pane returns to its stored place when there is room.
void CMeasurementGraphic::PlaceLabels(bool keepInside) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return;
  const CGraffity* record = GetGraffity();
  const ui::Size pane = host->GetSize();
  for (int i = 0; i < GetLabelCount(); ++i) {
    Point p = TextLocation(*record, i);
    // A label without a usable location stays where it is.
    if ((p.x == -1 && p.y == -1) || !UsableLocation(p)) continue;
    p = host->ImageToView(p);
    CTextGraphic* label = m_labels[i].get();
    const ui::Size s = label->GetSize();
    if (keepInside) {
      // A centre closer than half the box to an edge moves so that the box touches it.
      if (p.x - s.cx / 2 < 0) p.x = s.cx / 2;
      if (p.y - s.cy / 2 < 0) p.y = s.cy / 2;
      // With a pane of 200 and a label 41 wide centred at 195, the right edge would be 216, so the
      // centre becomes 179 and the box runs from 159 to 200. These tests come last, so a box
      // larger than the pane ends at its right and bottom edges.
      if (p.x + (s.cx - s.cx / 2) > pane.cx) p.x = pane.cx - (s.cx - s.cx / 2);
      if (p.y + (s.cy - s.cy / 2) > pane.cy) p.y = pane.cy - (s.cy - s.cy / 2);
    }
    label->CenterOn(p);
  }
}

CGraffity CMeasurementGraphic::ViewCopy() {
  // Drawing and hit tests can use view pixels from this copy while the record stays in image
  // pixels.
  CGraffity copy = *GetGraffity();
  if (CTextLabelGraphic* host = GetLabelHost()) host->ImageToView(copy);
  return copy;
}

int CMeasurementGraphic::PenWidth() {
  CTextLabelGraphic* host = GetLabelHost();
  IMeasurementView* view = GetMeasurementView();
  if (!view) return 4;
  // Printed lines are at least 2 wide and others at least 1, so a width of 0 from the view still
  // draws. Without a view the width is 4.
  const int least = host && host->IsPrinting() ? 2 : 1;
  return std::max(least, static_cast<int>(view->GetMeasurementLineWidth()));
}

double CMeasurementGraphic::ScreenToImage(double pixels) {
  CTextLabelGraphic* host = GetLabelHost();
  // Without a host there is no zoom, and the length is returned unchanged.
  return host ? host->ViewToImageLength(pixels) : pixels;
}

// Call this before laying out, because PlaceLabels works with the sizes set here.
void CMeasurementGraphic::MeasureLabels(w::HDC dc) {
  for (auto& l : m_labels) l->Measure(dc);
}
