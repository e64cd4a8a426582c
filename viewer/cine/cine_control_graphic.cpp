/*
 * Draws three cine buttons over the image and turns mouse events on them into calls on the view's
 * CCardioCineCmd. SetPosition sets the bounds and then runs Layout, which derives the highlight
 * square and the button rectangles from the same origins, so the square marks the area that can be
 * hit. The interactor finds the button under the pointer, stores it through SetHighlight and acts
 * on it in Finish, with the command that IsStartEvent looked up. Shapes are kept in the control's
 * own coordinates, button rectangles in the parent's.
 */
#include "viewer/cine/cine_control_graphic.h"

#include <algorithm>

#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/sync.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kSquareGreen = 0x00FA00;

struct SVertex {
  float x, y;
};

// The icon shapes (triangle strips) relative to a button's origin.
const std::vector<SVertex> kPlay = {{2.5f, 10.75f}, {2.5f, 1.25f}, {12, 6}};
// Each bar lists the corners of two triangles. Read as a strip, its six points give four
// triangles; the middle two repeat a corner and have no area, so the result is still one filled
// bar of 3 by 9.
const std::vector<SVertex> kPauseBar1 = {{20, 20}, {20, 11}, {17, 20}, {20, 11}, {17, 20}, {17, 11}};
const std::vector<SVertex> kPauseBar2 = {{14, 20}, {14, 11}, {11, 20}, {14, 11}, {11, 20}, {11, 11}};
const std::vector<SVertex> kPreviousUpper = {{10.5f, 0.5f}, {12.5f, 2.5f}, {0.5f, 10}, {4.5f, 10}};
const std::vector<SVertex> kPreviousLower = {{10.5f, 20.5f}, {12.5f, 18.5f}, {0.5f, 10}, {4.5f, 10}};
const std::vector<SVertex> kNextUpper = {{7.5f, 2.5f}, {9.5f, 0.5f}, {15.5f, 10}, {19.5f, 10}};
const std::vector<SVertex> kNextLower = {{7.5f, 18.5f}, {9.5f, 20.5f}, {15.5f, 10}, {19.5f, 10}};
// The highlight square (a line strip).
const std::vector<SVertex> kSquare = {{-2, -2}, {22, -2}, {22, 22}, {-2, 22}, {-2, -2}};

// The clamp keeps the alpha within its own byte: alpha 200 with 0x00FF00 gives 0xC800FF00, and 300
// is treated as 255.
std::uint32_t Argb(double alpha, std::uint32_t rgb) {
  const auto a = static_cast<std::uint32_t>(std::clamp(alpha, 0.0, 255.0)) & 0xFF;
  return a << 24 | (rgb & 0xFFFFFF);
}

SGdiVertex At(ui::Point origin, const SVertex& v, std::uint32_t argb) {
  SGdiVertex out;
  out.x = static_cast<float>(origin.x) + v.x;
  out.y = static_cast<float>(origin.y) + v.y;
  out.argb = argb;
  return out;
}

// A triangle strip as the collection's filled triangles.
void AddTriangleStrip(std::vector<SGdiPrimitive>& out, ui::Point origin,
                      const std::vector<SVertex>& strip, std::uint32_t argb) {
  // A strip of n points gives n - 2 triangles. Writing the bound as i + 2 < size avoids an
  // unsigned wrap, so a strip with fewer than three points adds nothing.
  for (std::size_t i = 0; i + 2 < strip.size(); ++i) {
    SGdiPrimitive triangle;
    triangle.kind = SGdiPrimitive::kPolygon;
    for (std::size_t k = 0; k < 3; ++k) triangle.vertices.push_back(At(origin, strip[i + k], argb));
    out.push_back(std::move(triangle));
  }
}

// A line strip as the collection's line list.
SGdiPrimitive LineStrip(ui::Point origin, const std::vector<SVertex>& strip, std::uint32_t argb) {
  SGdiPrimitive lines;
  lines.kind = SGdiPrimitive::kLines;
  // A line list takes its vertices in pairs, so inner points are written twice: the five points of
  // kSquare become four segments with eight vertices.
  for (std::size_t i = 0; i + 1 < strip.size(); ++i) {
    lines.vertices.push_back(At(origin, strip[i], argb));
    lines.vertices.push_back(At(origin, strip[i + 1], argb));
  }
  return lines;
}

// The centre of the graphic's own rectangle with its left edge 15 pixels further left.
ui::Point Centre(ui::Size size) { return {(size.cx - 15) / 2, size.cy / 2}; }

}  // namespace

CViewCineControlGraphic::CViewCineControlGraphic() {
  // Empty rectangles at -1 fail every test in ButtonAt, so no button can be hit before the first
  // Layout.
  for (ui::Rect& r : m_buttons) r = ui::Rect{-1, -1, -1, -1};
  SetInteractor(new CViewCineControlGraphicInteractor);
}

CViewCineControlGraphic::~CViewCineControlGraphic() = default;

ICineView* CViewCineControlGraphic::GetCineView() const {
  return dynamic_cast<ICineView*>(GetRootView(const_cast<CViewCineControlGraphic*>(this)));
}

bool CViewCineControlGraphic::IsSingleTile() const {
  ICineView* view = GetCineView();
  if (!view) return false;
  // A view without a document is not asked for its tiling and counts as a single tile, so the
  // control is still drawn there.
  if (!view->HasDocument()) return true;
  int columns = 0, rows = 0;
  view->GetTiling(columns, rows);
  return columns == 1 && rows == 1;
}

double CViewCineControlGraphic::GetOpacity() const {
  ICineView* view = GetCineView();
  return view ? std::clamp(view->GetCineControlOpacity(), 0.0, 1.0) : 1.0;
}

CSync* CViewCineControlGraphic::SceneLock() const {
  CGraphic* root = GetRoot(const_cast<CViewCineControlGraphic*>(this));
  return root ? root->GetLock() : nullptr;
}

void CViewCineControlGraphic::SetPosition(const ui::Rect& offered) {
  // An offer of 512 x 512 gives left (512 - 100) / 2 = 206 and top (512 - 40) / 2 + 11 = 247.
  const int left = (offered.right - offered.left - kWidth) / 2;
  const int top = (offered.bottom - offered.top - kHeight) / 2 + 11;
  // The base class must be named here: the override of SetBounds calls SetPosition, so an
  // unqualified call would recurse without end. Layout follows because it reads the new size and
  // rectangle.
  CGraphic::SetBounds(ui::Rect{left, top, left + kWidth, top + kHeight});
  Layout();
}

void CViewCineControlGraphic::SetBounds(const ui::Rect& rect) { SetPosition(rect); }

void CViewCineControlGraphic::Layout() {
  // The scene lock comes before m_primitivesLock, the same order as in OnDraw, which calls
  // GetPrimitives under the scene lock. Reversing it in one place could deadlock two threads.
  CLock hold(SceneLock(), INFINITE);
  const double o = GetOpacity();
  const ui::Point c = Centre(GetSize());
  const ui::Rect own = GetRect();
  std::lock_guard<std::recursive_mutex> primitives(m_primitivesLock);
  m_primitives.clear();
  SGdiPrimitive stroke;
  stroke.kind = SGdiPrimitive::kLines;
  // The opacity becomes part of the stored colours, so a changed opacity reaches the stroke and
  // the square only with another Layout. At opacity 0.5 the stroke's alpha is 60.
  const std::uint32_t strokeColor = Argb(static_cast<int>(o * 120), kGreen);
  stroke.vertices.push_back(At({0, 0}, {static_cast<float>(c.x + 10), static_cast<float>(c.y - 10)}, strokeColor));
  stroke.vertices.push_back(At({0, 0}, {static_cast<float>(c.x - 10), static_cast<float>(c.y + 10)}, strokeColor));
  m_primitives.push_back(std::move(stroke));
  // With bounds of 100 x 40 the centre is (42, 20), so the origins lie at x = 32 for play/pause,
  // 58 for next and 6 for previous, all at y = 10. The order must follow Item, because index i
  // stands for item i + 1 here, in ButtonAt and in GetButtonRect.
  const ui::Point origins[3] = {{c.x - 10, c.y - 10}, {c.x + 16, c.y - 10}, {c.x - 36, c.y - 10}};
  const std::uint32_t squareColor = Argb(static_cast<int>(255 * o), kSquareGreen);
  for (int i = 0; i < 3; ++i) {
    const SGdiPrimitive square = LineStrip(origins[i], kSquare, squareColor);
    float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (const SGdiVertex& v : square.vertices) {
      l = std::min(l, v.x), t = std::min(t, v.y), r = std::max(r, v.x), b = std::max(b, v.y);
    }
    // The square reaches from -2 to 22 around its origin, so play/pause covers x 30 to 54 within
    // the control before own.left is added. Every button gets its rectangle, but only the
    // highlighted one adds its square to the drawing.
    m_buttons[i] = ui::Rect{static_cast<int>(l) + own.left, static_cast<int>(t) + own.top,
                            static_cast<int>(r) + own.left, static_cast<int>(b) + own.top};
    if (m_highlight == i + 1) m_primitives.push_back(square);
  }
}

std::vector<SGdiPrimitive> CViewCineControlGraphic::GetIconPrimitives() const {
  const std::uint32_t color = Argb(static_cast<int>(GetOpacity() * 200) & 0xFF, kGreen);
  const ui::Point c = Centre(const_cast<CViewCineControlGraphic*>(this)->GetSize());
  // Next and previous start 4 pixels left and 3 pixels right of their squares' origins, because
  // the arrows do not fill their cells evenly. With the centre at x = 42, the next arrow spans
  // 61.5 to 73.5 inside its square of 56 to 80, the previous one 9.5 to 21.5 inside 4 to 28.
  const ui::Point play{c.x - 10, c.y - 10}, next{c.x + 12, c.y - 10}, previous{c.x - 33, c.y - 10};
  std::vector<SGdiPrimitive> icons;
  AddTriangleStrip(icons, previous, kPreviousUpper, color);
  AddTriangleStrip(icons, previous, kPreviousLower, color);
  AddTriangleStrip(icons, play, kPlay, color);
  AddTriangleStrip(icons, play, kPauseBar1, color);
  AddTriangleStrip(icons, play, kPauseBar2, color);
  AddTriangleStrip(icons, next, kNextUpper, color);
  AddTriangleStrip(icons, next, kNextLower, color);
  return icons;
}

std::vector<SGdiPrimitive> CViewCineControlGraphic::GetPrimitives() const {
  // The caller gets a copy, so it can draw without holding this lock.
  std::lock_guard<std::recursive_mutex> hold(m_primitivesLock);
  return m_primitives;
}

void CViewCineControlGraphic::OnDraw(ui::Dc* dc) {
  if (!dc || !IsSingleTile()) return;
  // Held across both calls, so that a Layout under the same lock cannot come between the stored
  // primitives and the icons.
  CLock hold(SceneLock(), INFINITE);
  DrawPrimitives(dc, GetPrimitives());
  DrawPrimitives(dc, GetIconPrimitives());
}

int CViewCineControlGraphic::ButtonAt(ui::Point p) const {
  const auto inside = [&p](const ui::Rect& r) {
    // Right and bottom edges are exclusive. A button whose left edge is negative in the parent's
    // coordinates is never hit.
    return r.left >= 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  if (inside(m_buttons[kPlayPause - 1])) return kPlayPause;
  if (inside(m_buttons[kPrevious - 1])) return kPrevious;
  if (inside(m_buttons[kNext - 1])) return kNext;
  return kNoItem;
}

void CViewCineControlGraphic::SetHighlight(int item) {
  // Mouse moves within one button end here, without a new layout or repaint.
  if (item == m_highlight) return;
  m_highlight = item;
  Layout();
  Invalidate();
}

ui::Rect CViewCineControlGraphic::GetButtonRect(int item) const {
  return item >= kPlayPause && item <= kPrevious ? m_buttons[item - 1] : ui::Rect{};
}

// ---- the interactor

namespace {
bool IsMouseKind(const CInputEvent& event) {
  return event.m_kind >= CInputEvent::kMove && event.m_kind <= CInputEvent::kWheel;
}
}  // namespace

CViewCineControlGraphic* CViewCineControlGraphicInteractor::Control() const {
  return dynamic_cast<CViewCineControlGraphic*>(GetGraphic());
}

ui::Object* CViewCineControlGraphicInteractor::GetTarget(CInputEvent& event) {
  (void)event;
  return Control();
}

int CViewCineControlGraphicInteractor::ButtonUnder(CInputEvent& event) const {
  CViewCineControlGraphic* control = Control();
  if (!control) return CViewCineControlGraphic::kNoItem;
  // The button rectangles are in the parent's coordinates.
  CGraphic* parent = control->GetParent();
  const ui::Point p = parent ? parent->ViewToLocal(event.m_client.x, event.m_client.y)
                             : control->ViewToLocal(event.m_client.x, event.m_client.y);
  return control->ButtonAt(p);
}

bool CViewCineControlGraphicInteractor::IsStartEvent(CInputEvent& event) {
  CViewCineControlGraphic* control = Control();
  if (!control || !IsMouseKind(event) || !event.m_view) return false;
  if (!dynamic_cast<ICineView*>(event.m_view)) return false;
  if (ButtonUnder(event) == CViewCineControlGraphic::kNoItem) return false;
  CInputManager* manager = event.m_view->GetInputManager();
  // The lookup is kept for Finish, so this test has a side effect: a successful start always
  // leaves m_command set, and without a cardio cine command no interaction starts.
  m_command = manager ? dynamic_cast<CCardioCineCmd*>(manager->FindCommand(CCardioCineCmd::kId))
                      : nullptr;
  return m_command != nullptr;
}

bool CViewCineControlGraphicInteractor::IsFinishEvent(CInputEvent& event) {
  CViewCineControlGraphic* control = Control();
  if (!control) return true;
  if (!IsMouseKind(event)) return false;
  // Leaving the highlighted button ends the interaction, even when the pointer goes straight to a
  // neighbour; Finish then moves the square there.
  if (ButtonUnder(event) != control->GetHighlight()) return true;
  if (event.m_kind == CInputEvent::kButtonDown && event.m_button == CInputEvent::kLeft) return true;
  return control->GetHighlight() == CViewCineControlGraphic::kNoItem;
}

void CViewCineControlGraphicInteractor::Start(ui::Object* target, CInputEvent& event) {
  // The highlight has to be set before the press is handled, because Finish takes the item to act
  // on from GetHighlight and not from the event.
  if (CViewCineControlGraphic* control = Control()) control->SetHighlight(ButtonUnder(event));
  CInteractor::Start(target, event);
  // A press that starts the interaction is also its end.
  if (event.m_kind == CInputEvent::kButtonDown && event.m_button == CInputEvent::kLeft)
    Finish(target, event);
}

void CViewCineControlGraphicInteractor::Finish(ui::Object* target, CInputEvent& event) {
  CViewCineControlGraphic* control = Control();
  const int item = control ? control->GetHighlight() : CViewCineControlGraphic::kNoItem;
  const bool press = event.m_kind == CInputEvent::kButtonDown;
  ICineView* view = control ? control->GetCineView() : nullptr;
  CCardioCineCmd* command = m_command;
  if (press && command && item == CViewCineControlGraphic::kPlayPause) {
    command->ToggleByState();
    SyncGlobalCardioCineState();
  } else if (press && command && view &&
             (item == CViewCineControlGraphic::kNext || item == CViewCineControlGraphic::kPrevious)) {
    // Pausing comes before the current image is read, so that the step starts from the image the
    // cine was paused at.
    command->Pause();
    SyncGlobalCardioCineState();
    const int current = view->GetCurrentImage();
    // Stepping does not wrap: with 10 images, next does nothing at index 9 and previous does
    // nothing at index 0.
    if (item == CViewCineControlGraphic::kNext && current < view->GetImageCount() - 1)
      view->ScrollImages(1);
    if (item == CViewCineControlGraphic::kPrevious && current > 0) view->ScrollImages(-1);
  } else if (control) {
    // Off the button: the square goes, or moves to the button now under the pointer.
    control->SetHighlight(ButtonUnder(event));
  }
  // The pointer lasts for one interaction only; IsStartEvent looks the command up again for the
  // next.
  m_command = nullptr;
  if (item != CViewCineControlGraphic::kNoItem && press && view) view->RememberLayoutRect();
  CInteractor::Finish(target, event);
}
