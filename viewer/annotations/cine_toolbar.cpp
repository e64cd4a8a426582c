/*
 * Draws a cine slider and a frame rate text for a multi-frame view, and turns mouse events on the
 * slider into page changes. A mouse event enters the scene interactor, is converted to the
 * slider's own coordinates and runs through a small state machine, which calls the host to stop
 * cine, jump or scroll. Painting goes the other way: the slider asks the host for its counts and
 * page, rebuilds its primitives and stores the rectangles of the parts. Hit tests read those
 * stored rectangles, so a mouse event is judged against the last rebuild. The composite gives its
 * children a shared local area and paints the rate.
 */
#include "viewer/annotations/cine_toolbar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_pane.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// An offset in whole pixels from an anchor point that Shape supplies; a positive y goes down the
// screen.
struct SOffset {
  int x, y;
};

// The anchor is the middle of the triangle's upper corner line: the tip lies 12 left and 7 down,
// and the path returns through (0, 7). The highlight variant runs straight from (-12, 14) to the
// tip instead. Both span x -12..0 and y 0..14, so the highlight covers the same hit rectangle.
constexpr SOffset kFirstShape[] = {{-12, 7}, {0, 0}, {0, 7}, {0, 14}, {-12, 14}, {0, 7}, {-12, 7}};
constexpr SOffset kFirstHighlightShape[] = {{-12, 7}, {0, 0}, {0, 7}, {0, 14}, {-12, 14}, {-12, 7}};
constexpr SOffset kLastShape[] = {{0, 7}, {0, 0}, {12, 7}, {12, 14}, {0, 14}, {12, 7}, {0, 7}};
constexpr SOffset kLastHighlightShape[] = {{0, 7}, {0, 0}, {12, 7}, {12, 14}, {0, 14}, {0, 7}};
// The y offsets are negative, so the marker stands above the track line with its tip on it, while
// the two button shapes hang below the line.
constexpr SOffset kMarkerShape[] = {{-6, -7}, {0, 0}, {6, -7}, {6, -14}, {-6, -14}, {6, -7}, {-6, -7}};
constexpr SOffset kMarkerHighlightShape[] = {{-6, -7}, {0, 0}, {6, -7}, {6, -14}, {-6, -14}, {-6, -7}};

// Moves a table of offsets to the anchor (x, y). Each vertex gets the colour, though
// DrawPrimitives reads it from the first one.
template <size_t N>
SGdiPrimitive Shape(const SOffset (&offsets)[N], float x, float y, std::uint32_t color) {
  SGdiPrimitive p;
  p.kind = SGdiPrimitive::kPolygon;
  for (const SOffset& o : offsets) {
    SGdiVertex v;
    v.x = x + static_cast<float>(o.x);
    v.y = y + static_cast<float>(o.y);
    v.argb = color;
    p.vertices.push_back(v);
  }
  return p;
}

// Yields exactly two vertices, the pair that DrawPrimitives takes for one line.
SGdiPrimitive Line(float x1, float y1, float x2, float y2, std::uint32_t color) {
  SGdiPrimitive p;
  p.kind = SGdiPrimitive::kLines;
  SGdiVertex a, b;
  a.x = x1, a.y = y1, a.argb = color;
  b.x = x2, b.y = y2, b.argb = color;
  p.vertices = {a, b};
  return p;
}

// Truncates the coordinates just as DrawPrimitives does, so the hit rectangle matches the drawn
// pixels. A marker at x 50.6 has corners at 44.6 and 56.6, which gives left 44 and right 56.
// Without vertices the result is all zeros.
ui::Rect BoundingBox(const SGdiPrimitive& p) {
  ui::Rect r{0, 0, 0, 0};
  bool first = true;
  for (const SGdiVertex& v : p.vertices) {
    const int x = static_cast<int>(v.x), y = static_cast<int>(v.y);
    if (first) {
      r = ui::Rect{x, y, x, y};
      first = false;
    }
    r.left = std::min(r.left, x);
    r.top = std::min(r.top, y);
    r.right = std::max(r.right, x);
    r.bottom = std::max(r.bottom, y);
  }
  return r;
}

// All four edges count as inside, because BoundingBox returns the outermost vertices themselves
// and not one past them.
bool Inside(const ui::Rect& r, ui::Point p) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

}  // namespace

// GDIPrimitiveCollection

w::COLORREF GDIPrimitiveCollection::DeviceColor(std::uint32_t argb) {
  // The colour is scaled toward black rather than blended with what lies below. Green 128 at alpha
  // 51 becomes 128 * 0.2 = 25.6, cut to 25; alpha 255 leaves the colour as it is.
  const double a = static_cast<double>((argb >> 24) & 0xFF) / 255.0;
  auto channel = [&](int shift) {
    return static_cast<w::BYTE>(static_cast<double>((argb >> shift) & 0xFF) * a);
  };
  return w::RGB(channel(16), channel(8), channel(0));
}

// Takes no lock itself: a caller that passes the shared list must hold m_primitivesLock, as OnDraw
// does.
void GDIPrimitiveCollection::DrawPrimitives(ui::Dc* dc, const std::vector<SGdiPrimitive>& primitives) const {
  for (const SGdiPrimitive& p : primitives) {
    if (p.vertices.empty()) continue;
    // One colour serves the whole primitive, so the first vertex decides for both pen and brush.
    const w::COLORREF color = DeviceColor(p.vertices.front().argb);
    const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, color);
    const w::HGDIOBJ oldPen = dc->SelectObject(pen);
    if (p.kind == SGdiPrimitive::kLines) {
      // Vertices are used in pairs, each pair a separate line; an odd last vertex is left out.
      for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
        dc->MoveTo(static_cast<int>(p.vertices[i].x), static_cast<int>(p.vertices[i].y));
        dc->LineTo(static_cast<int>(p.vertices[i + 1].x), static_cast<int>(p.vertices[i + 1].y));
      }
    } else if (p.kind == SGdiPrimitive::kPolygon) {
      std::vector<ui::Point> points;
      for (const SGdiVertex& v : p.vertices)
        points.push_back(ui::Point{static_cast<int>(v.x), static_cast<int>(v.y)});
      const w::HBRUSH brush = ui::CreateSolidBrush(color);
      const w::HGDIOBJ oldBrush = dc->SelectObject(brush);
      dc->Polygon(points.data(), static_cast<int>(points.size()));
      // GDI objects must not be deleted while selected into a device context, so the old brush
      // goes back first; the pen below follows the same rule.
      dc->SelectObject(oldBrush);
      ui::DeleteObject(brush);
    }
    dc->SelectObject(oldPen);
    ui::DeleteObject(pen);
  }
}

// CFramePositionGraphic

CFramePositionGraphic::CFramePositionGraphic(int frameCount, ICineToolbarHost* host)
    : m_host(host), m_frameCount(std::max(frameCount, 2)) {
  // The frame count was raised to at least 2 above, which keeps the divisor m_frameCount - 1 from
  // being zero. The interactor holds a plain pointer back to this graphic, while the graphic holds
  // the interactor by reference.
  m_interactor = cfc::ref<CFramePositionSceneInteractor>(new CFramePositionSceneInteractor(this));
  SetInteractor(m_interactor.get());
}

CFramePositionGraphic::~CFramePositionGraphic() = default;

// Places a track of 100 by 28, centred across and 11 pixels above the vertical centre. For the
// toolbar's 160 by 49 area, left is 30 and top is 10 - 11 = -1, so the track is (30, -1, 130, 27)
// and its middle line lies at y 13.
void CFramePositionGraphic::SetBounds(const ui::Rect& area) {
  CGraphic::SetBounds(area);
  const int wd = area.right - area.left, ht = area.bottom - area.top;
  const int left = (wd - 100) / 2;
  const int top = (ht - 28) / 2 - 11;
  m_track = ui::Rect{left, top, left + 100, top + 28};
  m_stale = true;
}

// Packs the host's opacity into the alpha byte, so 0.5 gives 127; DeviceColor later turns it into
// darkness. Without a host the colour is opaque.
std::uint32_t CFramePositionGraphic::Color(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  const double opacity = m_host ? m_host->GetToolbarOpacity() : 1.0;
  const auto alpha = static_cast<std::uint32_t>(opacity * 255.0) & 0xFF;
  return (alpha << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | b;
}

int CFramePositionGraphic::PartAt(ui::Point point) const {
  std::lock_guard<std::recursive_mutex> lock(m_primitivesLock);
  // The marker is tested first: its rectangle ends on the track's middle row, where the button
  // rectangles begin, so at either end of the track they can share points.
  if (Inside(m_markerRect, point)) return kMarker;
  if (Inside(m_firstRect, point)) return kFirstButton;
  if (Inside(m_lastRect, point)) return kLastButton;
  return kNone;
}

// An unchanged part causes no repaint, so plain mouse movement within one part costs nothing.
void CFramePositionGraphic::SetHoveredPart(int part) {
  if (part == m_hovered) return;
  m_hovered = part;
  m_stale = true;
  Invalidate();
}

// Runs on a loading thread, so it leaves the primitives and rectangles alone; the repaint it asks
// for rebuilds them through OnDraw.
void CFramePositionGraphic::OnLoadNotify() {
  m_stale = true;
  if (m_host) m_host->InvalidateView();
}

void CFramePositionGraphic::Update() {
  std::lock_guard<std::recursive_mutex> lock(m_primitivesLock);
  m_stale = false;
  const ui::Rect r = m_track;
  // The drawn line begins 15 pixels left of the track rectangle. In the toolbar it runs from x 15
  // to 130, a length of 115.
  const float x0 = static_cast<float>(r.left - 15), x1 = static_cast<float>(r.right);
  const float mid = static_cast<float>(r.top + r.bottom) / 2.0f;
  const std::uint32_t white = Color(255, 255, 255), red = Color(255, 0, 0);
  const std::uint32_t dark = Color(0, 128, 0), bright = Color(0, 255, 0);
  m_primitives.clear();
  m_primitives.push_back(Line(x0, static_cast<float>(r.top), x0, static_cast<float>(r.bottom), white));
  m_primitives.push_back(Line(x1, static_cast<float>(r.top), x1, static_cast<float>(r.bottom), white));
  m_primitives.push_back(Line(x0, mid, x1, mid, red));
  // Stays zero without a host or images, which puts the last button at the right end.
  int remainder = 0;
  const int total = m_host ? m_host->GetImageCount() : 0;
  if (total != 0) {
    const int loaded = m_host->GetLoadedImageCount();
    const int length = static_cast<int>(x1 - x0);
    // The product is formed in 64 bits so large counts do not overflow. With 30 of 120 images
    // loaded and a length of 115, done is 28 and remainder is 87.
    const int done = static_cast<int>(static_cast<long long>(loaded) * length / total);
    m_primitives.push_back(Line(x0, mid, x0 + static_cast<float>(done), mid, white));
    remainder = length - done;
  }
  SGdiPrimitive first = Shape(kFirstShape, x0 - 1, mid, dark);
  m_firstRect = BoundingBox(first);
  m_primitives.push_back(first);
  if (m_hovered == kFirstButton) m_primitives.push_back(Shape(kFirstHighlightShape, x0 - 1, mid, bright));
  // While images are missing, the last button sits at the end of the white loaded part: 130 + 1 -
  // 87 - 2 + 1 = 43, which is 15 + 28. Once all are loaded it stands at x1 + 2.
  float lastX = x1 + 1 - static_cast<float>(remainder);
  if (remainder != 0) lastX -= 2;
  lastX += 1;
  SGdiPrimitive last = Shape(kLastShape, lastX, mid, dark);
  m_lastRect = BoundingBox(last);
  m_primitives.push_back(last);
  if (m_hovered == kLastButton) m_primitives.push_back(Shape(kLastHighlightShape, lastX, mid, bright));
  // The marker's place follows the current page.
  const int page = m_host ? m_host->GetCurrentPageIndex() : 0;
  // Page 0 lands on x0 and page m_frameCount - 1 on x1.
  const float x = x0 + (x1 - x0) * static_cast<float>(page) / static_cast<float>(m_frameCount - 1);
  // Stores just the hit rectangle; the marker polygon is not part of m_primitives, and OnDraw
  // paints it separately.
  m_markerRect = BoundingBox(Shape(kMarkerShape, x, mid, dark));
}

// Returns a copy made under the lock, so the caller can read it while the slider rebuilds its own
// list.
std::vector<SGdiPrimitive> CFramePositionGraphic::GetPrimitives() const {
  std::lock_guard<std::recursive_mutex> lock(m_primitivesLock);
  return m_primitives;
}

void CFramePositionGraphic::OnDraw(ui::Dc* dc) {
  if (!m_host) return;
  std::lock_guard<std::recursive_mutex> lock(m_primitivesLock);
  // Update takes the same lock again, which works because the mutex is recursive. Rebuilding at
  // each paint picks up the current load count and opacity.
  Update();
  DrawPrimitives(dc, m_primitives);
  const ui::Rect r = m_track;
  const float x0 = static_cast<float>(r.left - 15), x1 = static_cast<float>(r.right);
  const float mid = static_cast<float>(r.top + r.bottom) / 2.0f;
  const float x = x0 + (x1 - x0) * static_cast<float>(m_host->GetCurrentPageIndex()) /
                           static_cast<float>(m_frameCount - 1);
  // The marker is drawn in a second pass so that it lies over the track and the buttons.
  std::vector<SGdiPrimitive> marker{Shape(kMarkerShape, x, mid, Color(0, 128, 0))};
  m_markerRect = BoundingBox(marker.front());
  if (m_hovered == kMarker) marker.push_back(Shape(kMarkerHighlightShape, x, mid, Color(0, 255, 0)));
  DrawPrimitives(dc, marker);
}

// CFramePositionGraphicInteractor

bool CFramePositionGraphicInteractor::OnMouse(int kind, ui::Point point, bool leftDown) {
  ICineToolbarHost* host = m_graphic->GetHost();
  const int part = m_graphic->PartAt(point);
  if (!m_running) {
    // A session starts only over a part and with a cine command present. The host test here also
    // serves Move and End, which use the host without testing it and are not reached before this
    // has passed.
    if (part == CFramePositionGraphic::kNone || !host || !host->HasCineCommand()) return false;
    m_running = true;
    m_graphic->SetHoveredPart(part);
    if (kind == kPress && leftDown && part == CFramePositionGraphic::kMarker) m_dragging = true;
    // A press on a button as the very first event starts and ends the session in this one call, so
    // the jump does not wait for another event.
    if (IsEnd(kind, part, leftDown)) End(kind, part);
    return true;
  }
  if (IsEnd(kind, part, leftDown))
    End(kind, part);
  else
    Move(kind, part, point, leftDown);
  return true;
}

bool CFramePositionGraphicInteractor::IsEnd(int kind, int part, bool leftDown) const {
  (void)kind;
  // During a drag the hovered part stays kMarker, so releasing the button does not end the session
  // at once. Move first clears m_dragging and updates the hovered part; if the mouse is then off
  // every part, the next event ends it.
  if (m_dragging) return !leftDown && m_graphic->GetHoveredPart() == CFramePositionGraphic::kNone;
  if (part == CFramePositionGraphic::kNone) return true;
  return (part == CFramePositionGraphic::kFirstButton ||
          part == CFramePositionGraphic::kLastButton) &&
         leftDown;
}

void CFramePositionGraphicInteractor::Move(int kind, int part, ui::Point point, bool leftDown) {
  ICineToolbarHost* host = m_graphic->GetHost();
  if (m_dragging && !leftDown) m_dragging = false;
  if (m_dragging && m_graphic->GetHoveredPart() == CFramePositionGraphic::kMarker) {
    host->StopCine();
    const ui::Rect r = m_graphic->GetTrackRect();
    const int count = m_graphic->GetFrameCount();
    // The position is measured against the 100 pixel track rectangle, not the longer drawn line.
    // With the track at 30 and 24 frames, x 80 gives 50 / 100 * 24 = frame 12; x 130 gives 24,
    // which the clamp lowers to 23.
    const double position = static_cast<double>(point.x - r.left) / (r.right - r.left) * count;
    const int frame = std::clamp(static_cast<int>(std::trunc(position)), 0, count - 1);
    const int page = host->GetCurrentPageIndex();
    if (frame != page) {
      // The host scrolls by a difference, so the current page is read just before; an equal frame
      // causes neither scroll nor repaint.
      host->ScrollBy(frame - page);
      m_graphic->Invalidate();
    }
    host->InformMainFrame();
    return;
  }
  if (!m_dragging) {
    if (part != m_graphic->GetHoveredPart()) m_graphic->SetHoveredPart(part);
    if (kind == kPress && leftDown && part == CFramePositionGraphic::kMarker) {
      m_dragging = true;
      host->StopCine();
    }
  }
}

// The jumps need a press; a session that ends by leaving the parts only resets the state. The
// hovered part is set to the part under the mouse, so a button just clicked keeps its highlight.
void CFramePositionGraphicInteractor::End(int kind, int part) {
  ICineToolbarHost* host = m_graphic->GetHost();
  if (kind == kPress) {
    if (part == CFramePositionGraphic::kFirstButton) {
      host->StopCine();
      host->GoToFirstPage();
      host->InformMainFrame();
    } else if (part == CFramePositionGraphic::kLastButton) {
      host->StopCine();
      host->GoToLastPage();
      host->InformMainFrame();
    } else if (part == CFramePositionGraphic::kMarker) {
      host->InformMainFrame();
    }
  }
  m_graphic->SetHoveredPart(part);
  m_dragging = false;
  m_running = false;
}

// CFramePositionSceneInteractor

bool CFramePositionSceneInteractor::OnInputEvent(CInputEvent& event, int lowest, int highest) {
  if (GetPriority() < lowest || GetPriority() > highest) return false;
  if (event.m_kind < CInputEvent::kMove || event.m_kind > CInputEvent::kWheel) return false;
  auto* graphic = static_cast<CFramePositionGraphic*>(GetGraphic());
  if (!graphic) return false;
  // Whatever is neither a left press nor a button release is handled as a move, including the
  // wheel and presses of other buttons.
  int kind = CFramePositionGraphicInteractor::kMove;
  if (event.m_kind == CInputEvent::kButtonDown && event.m_button == CInputEvent::kLeft)
    kind = CFramePositionGraphicInteractor::kPress;
  else if (event.m_kind == CInputEvent::kButtonUp)
    kind = CFramePositionGraphicInteractor::kRelease;
  // A press counts as left down and a release as left up whatever the key flags say; the flags
  // decide for moves.
  const bool leftDown = kind == CFramePositionGraphicInteractor::kPress ||
                        (kind != CFramePositionGraphicInteractor::kRelease &&
                         (event.m_keyFlags & w::MK_LBUTTON) != 0);
  const ui::Point local = graphic->ViewToLocal(event.m_client.x, event.m_client.y);
  // The jumps may change the image and so rebuild the pane: the rebuild waits for the return.
  cfc::ref<CGraphic> keep(graphic);
  // The pane is expected two levels up, slider to toolbar to pane. If the grandparent is of
  // another type, the cast gives null and the dispatch bracket is skipped.
  CGraphic* toolbar = graphic->GetParent();
  cfc::ref<CAnnotationPane> pane(toolbar ? dynamic_cast<CAnnotationPane*>(toolbar->GetParent())
                                         : nullptr);
  if (pane) pane->BeginDispatch();
  const bool taken = m_logic.OnMouse(kind, local, leftDown);
  if (pane) pane->EndDispatch();
  return taken;
}

// CCineToolbarAnnotationGraphic

CCineToolbarAnnotationGraphic::CCineToolbarAnnotationGraphic(int imageCount, CAnnotation* item,
                                                             CAnnotationDataProvider* provider,
                                                             int positionFlags,
                                                             ICineToolbarHost* host,
                                                             CGraphic* cineControl)
    : CAnnotationGraphic(item, provider, positionFlags, true),
      m_host(host),
      m_slider(new CFramePositionGraphic(imageCount, host)),
      m_cineControl(cineControl) {
  AddChild(m_slider.get());
  if (m_cineControl) AddChild(m_cineControl.get());
  w::LOGFONT lf;
  // A positive height asks GDI for the cell height; a negative one would mean the character
  // height.
  lf.lfHeight = 16;
  lf.lfWeight = w::FW_NORMAL;
  lf.lfCharSet = w::ANSI_CHARSET;
  lf.lfPitchAndFamily = w::DEFAULT_PITCH | w::FF_SWISS;
  const wchar_t face[] = L"Arial";
  // The array's end includes the terminating null, so the face name is copied complete with it.
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  m_rateFont = ui::CreateFontIndirect(&lf);
  m_lastUpdate = m_host ? m_host->GetTickCount() : 0;
}

CCineToolbarAnnotationGraphic::~CCineToolbarAnnotationGraphic() {
  if (m_rateFont) ui::DeleteObject(m_rateFont);
}

// The size does not depend on any text. SetBounds is called here too, so the children are laid out
// as soon as the size is computed.
ui::Size CCineToolbarAnnotationGraphic::ComputeSize() {
  const ui::Point at = GetPosition();
  SetBounds(ui::Rect{at.x, at.y, at.x + kWidth, at.y + kHeight});
  return ui::Size{kWidth, kHeight};
}

ui::Size CCineToolbarAnnotationGraphic::MeasureOrPaint(ui::Dc* dc, bool measure) {
  (void)dc;
  (void)measure;
  return ui::Size{kWidth, kHeight};
}

void CCineToolbarAnnotationGraphic::SetBounds(const ui::Rect& rect) {
  // The children draw in the composite's own coordinates: they get its area from (0, 0).
  const ui::Rect local{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  m_slider->SetBounds(local);
  if (m_cineControl) m_cineControl->SetBounds(local);
  CGroupGraphic::SetBounds(rect);
}

w::COLORREF CCineToolbarAnnotationGraphic::RateColor(double hoverLevel) {
  // Level 0 gives black and level 1 a green of about 200, not the full 255. The remainder keeps
  // the value in a byte, so a level of 1.28 would wrap round to black.
  const int a = static_cast<int>(hoverLevel * 200) % 256;
  const double f = a / 255.0;
  return w::RGB(0, static_cast<w::BYTE>(static_cast<int>(255 * f) % 256), 0);
}

void CCineToolbarAnnotationGraphic::OnDraw(ui::Dc* dc) {
  if (!m_host) return;
  const std::uint32_t now = m_host->GetTickCount();
  // Unsigned subtraction stays correct when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
  // 512.
  m_elapsed = now - m_lastUpdate;
  if (!m_host->IsSingleTiling() || !m_host->HasCineCommand()) return;
  if (!m_host->IsCinePlaying()) {
    // m_lastUpdate is not advanced while cine stands still, so after a pause of more than 500 ms
    // the first paint of a running cine reads the rate at once.
    m_shownRate = 0;
  } else if (m_elapsed > 500) {
    // Adding 0.5 before the cut rounds to the nearest whole number, so 29.97 shows as 30.
    m_shownRate = static_cast<int>(m_host->GetCineFrameRate() + 0.5);
    m_lastUpdate = now;
    m_elapsed = 0;
  }
  const ui::Size size = GetSize();
  const w::HGDIOBJ oldFont = dc->SelectObject(m_rateFont);
  const int oldMode = dc->SetBkMode(w::TRANSPARENT);
  const w::COLORREF oldColor = dc->SetTextColor(RateColor(m_host->GetHoverLevel()));
  std::wstring text = std::to_wstring(m_shownRate) + L" FPS";
  ui::Rect r{0, 0, size.cx, size.cy};
  // DT_BOTTOM takes effect only together with DT_SINGLELINE.
  ui::DrawText(dc->m_hDC, text, &r, w::DT_RIGHT | w::DT_BOTTOM | w::DT_SINGLELINE);
  dc->SetTextColor(oldColor);
  dc->SetBkMode(oldMode);
  dc->SelectObject(oldFont);
}
