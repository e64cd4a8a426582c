/*
 * Lets the user mark a rectangle on the image and zoom to it. One interactor draws the rectangle,
 * another moves it, and two more turn double-clicks into Apply and Undo; they respond only while
 * the scissors command is live. The corners are kept in the coordinates of the graphic's parent,
 * and Apply converts them through the pane to image pixels before an event leaves by way of the
 * host. Mode changes take a separate path, through one process-wide sink.
 */
#include "viewer/annotations/scissors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/scene/command.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Object;
using ui::Point;
using ui::Rect;

namespace {

bool CommandLive(CInputManager* manager) {
  CCommand* c = manager ? manager->FindCommand(kScissorsCommand) : nullptr;
  return c && c->IsActive() && !c->IsDisabled();
}

// Sorts two opposite corners into left, top, right, bottom, because a drag may run in any
// direction: (50,80) and (20,90) become 20, 80, 50, 90.
Rect Normalised(Point a, Point b) {
  return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

CScissorsGraphic* ScissorsOf(Object* o) {
  return dynamic_cast<CScissorsGraphic*>(o);
}

// A function-local static is built on first use, so the sink can be installed from another file's
// start-up code without depending on initialisation order.
ScissorsEventSink& Sink() {
  static ScissorsEventSink sink;
  return sink;
}

// Fills in just the code; image and view stay null, so receivers must not expect them on mode
// events.
void Announce(int code) {
  CScissorsEvent event;
  event.code = code;
  if (Sink()) Sink()(event);
}

}  // namespace

void SetScissorsEventSink(ScissorsEventSink sink) {
  Sink() = std::move(sink);
}

void CScissorsCmd::ThreadProc() {
  CRadioCommandID::ThreadProc();
  // The start is announced after the base class has run, and the end, below, before it. Receivers
  // therefore hear of both changes while the base class's part of the mode is in place.
  Announce(CScissorsEvent::kModeStarted);
}

void CScissorsCmd::RestoreCursor() {
  Announce(CScissorsEvent::kModeEnded);
  CRadioCommandID::RestoreCursor();
}

// CScissorsGraphic

CScissorsGraphic::CScissorsGraphic(IScissorsHost* host) : m_host(host) {
  // Only applying and moving are attached to the graphic itself. The rectangle begins hidden and
  // is shown by the frame interactor or by RestoreCorners.
  m_rect.type[0] = 2, m_rect.type[1] = 2, m_rect.type[2] = 0;
  m_rect.color = 255;
  m_rect.value.clear();
  cfc::ref<CInteractor> apply(new CScissorsApplyInteractor);
  SetInteractor(apply.get());
  cfc::ref<CInteractor> drag(new CDragScissorsInteractor);
  SetInteractor(drag.get());
  Show(false);
}

bool CScissorsGraphic::IsCommandActive() {
  CGraphicView* view = CGraphic::GetRootView(this);
  CInputManager* manager = view ? GetInputManager(view) : nullptr;
  // The leading :: is needed, since the member of the same name would otherwise hide the free
  // function.
  return ::IsCommandActive(manager, kScissorsCommand);
}

// The flat array holds x, y of corner 0 and then of corner 1, so which must be 0 or 1. The corners
// are not sorted; corner 0 is where the drag began.
Point CScissorsGraphic::Corner(int which) const {
  return Point{m_rect.points[2 * which], m_rect.points[2 * which + 1]};
}

void CScissorsGraphic::SetCorners(Point p1, Point p2) {
  m_rect.points[0] = p1.x, m_rect.points[1] = p1.y;
  m_rect.points[2] = p2.x, m_rect.points[3] = p2.y;
  Invalidate();
}

bool CScissorsGraphic::IsTooSmall() {
  if (!(GetFlags() & kVisible)) return true;
  // One short side is enough: 9 by 200 is too small, 10 by 10 is not. Such a rectangle is hidden
  // when drawing ends, cannot be applied, and is saved as no rectangle.
  return std::abs(m_rect.points[2] - m_rect.points[0]) <= 9 ||
         std::abs(m_rect.points[3] - m_rect.points[1]) <= 9;
}

bool CScissorsGraphic::ContainsParentPoint(Point p) {
  return Normalised(Corner(0), Corner(1)).Contains(p);
}

bool CScissorsGraphic::ContainsEdge(Point p) {
  const Rect r = Normalised(Corner(0), Corner(1));
  const Point corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
  for (const Point& c : corners) {
    const long long dx = p.x - c.x, dy = p.y - c.y;
    // Reaches just under 5 pixels around a corner, also diagonally outside where the edge test
    // below fails: an offset of (4,2) gives 20 and counts, (4,3) gives 25 and does not.
    if (dx * dx + dy * dy <= 24) return true;
  }
  const bool rows = p.y >= r.top && p.y <= r.bottom, columns = p.x >= r.left && p.x <= r.right;
  return ((std::abs(p.x - r.left) <= 5 || std::abs(p.x - r.right) <= 5) && rows) ||
         ((std::abs(p.y - r.top) <= 5 || std::abs(p.y - r.bottom) <= 5) && columns);
}

void CScissorsGraphic::MoveBy(int dx, int dy) {
  SetCorners(Point{m_rect.points[0] + dx, m_rect.points[1] + dy},
             Point{m_rect.points[2] + dx, m_rect.points[3] + dy});
}

void CScissorsGraphic::Draw(ui::Dc* dc) {
  if (!(GetFlags() & kVisible) || !IsCommandActive()) return;
  const int width = 2;
  const Rect r = Normalised(Corner(0), Corner(1));
  // The hollow brush keeps Rectangle from filling the marked part of the image.
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  if (GetHighlightState() == 1) {
    // The highlight copy is drawn first so that the frame itself lands on top. It sits 2 pixels
    // lower, and to the right if corner 0 is below corner 1, otherwise to the left.
    const int side = m_rect.points[1] > m_rect.points[3] ? 2 : -2;
    w::HPEN shadow = ui::CreatePen(GetPenStyle(), 2, w::RGB(255, 0, 0));
    w::HGDIOBJ old = dc->SelectObject(shadow);
    dc->Rectangle(r.left + side, r.top + 2, r.right + side, r.bottom + 2);
    dc->SelectObject(old);
    ui::DeleteObject(shadow);
  }
  // A pen style of 0 is replaced by an inside frame, which keeps the 2-pixel line within the
  // rectangle's bounds.
  const int style = GetPenStyle() ? GetPenStyle() : static_cast<int>(w::PS_INSIDEFRAME);
  w::HPEN pen = ui::CreatePen(style, width, m_rect.color);
  w::HGDIOBJ old = dc->SelectObject(pen);
  dc->Rectangle(r.left, r.top, r.right, r.bottom);
  dc->SelectObject(old);
  ui::DeleteObject(pen);
  dc->SelectObject(oldBrush);
}

bool CScissorsGraphic::Apply() {
  CGraphic* pane = m_host ? m_host->GetImagePane() : nullptr;
  if (!pane) return false;
  Point a = pane->PointFromParent(m_rect.points[0], m_rect.points[1]);
  Point b = pane->PointFromParent(m_rect.points[2], m_rect.points[3]);
  a = m_host->PaneToImage(a);
  b = m_host->PaneToImage(b);
  // Sorting comes after the conversion, so the region stays ordered even if the host's mapping
  // flips an axis.
  const Rect region = Normalised(a, b);
  const ui::Size paneSize = pane->GetSize();
  if (!m_host->GetImage() || !m_host->GetView() || !m_host->HasDocument()) return false;
  const ui::Size image = m_host->GetImageSize();
  CScissorsEvent event;
  event.image = m_host->GetImage();
  event.view = m_host->GetView();
  event.code = CScissorsEvent::kApply;
  event.region = region;
  const int rw = region.right - region.left, rh = region.bottom - region.top;
  // An empty region has no zoom of its own, so the host's current display state is sent instead.
  if (rw == 0 && rh == 0) {
    m_host->GetDisplayState(event.zoom, event.width, event.height);
  } else {
    // The smaller ratio makes the whole region fit: 200 by 100 in a pane of 800 by 600 gives 4 and
    // 6, so zoom 4 and a shown size of 800 by 400. A zero side counts as infinite and leaves the
    // choice to the other.
    const double zx = rw ? static_cast<double>(paneSize.cx) / rw : HUGE_VAL;
    const double zy = rh ? static_cast<double>(paneSize.cy) / rh : HUGE_VAL;
    event.zoom = std::min(zx, zy);
    event.width = static_cast<int>(rw * event.zoom);
    event.height = static_cast<int>(rh * event.zoom);
  }
  // The midpoint is a whole pixel, then a fraction of the image: 100 to 300 in a width of 512
  // gives 200 / 512, about 0.39. For an image without extent the default 0.5 stays.
  if (image.cx > 0) event.centreX = static_cast<double>((region.left + region.right) / 2) / image.cx;
  if (image.cy > 0) event.centreY = static_cast<double>((region.top + region.bottom) / 2) / image.cy;
  if (m_host->IsFieldOfViewSynchronised()) {
    m_host->Broadcast(event);
  } else if (m_host->IsSizeSynchronised()) {
    // The zoom is set before the size synchronisation is computed. If that computation fails, the
    // event goes to this document alone.
    m_host->SetImageZoom(event.zoom);
    if (m_host->ComputeSizeSynchronisation(event.sizeSync))
      m_host->Broadcast(event);
    else
      m_host->SendToDocument(event);
  } else {
    m_host->SendToDocument(event);
  }
  m_applied = true;
  return true;
}

bool CScissorsGraphic::IsApplied() {
  // The document's answer wins over the local flag, which counts only when there is no host or no
  // document to ask (-1).
  const int held = m_host ? m_host->DocumentHoldsScissorsState() : -1;
  return held >= 0 ? held != 0 : m_applied;
}

void CScissorsGraphic::Undo() {
  if (IsApplied() && m_host && m_host->GetView() && m_host->HasDocument()) {
    CScissorsEvent event;
    event.code = CScissorsEvent::kUndo;
    event.image = m_host->GetImage();
    event.view = m_host->GetView();
    if (m_host->IsFieldOfViewSynchronised() || m_host->IsSizeSynchronised())
      m_host->Broadcast(event);
    else
      m_host->SendToDocument(event);
  }
  SetCorners(Point{0, 0}, Point{0, 0});
  m_applied = false;
}

void CScissorsGraphic::SaveCorners() {
  // A second save without a restore between is ignored, so it cannot overwrite the first one.
  if (m_cornersSaved) return;
  m_saved[0] = m_saved[1] = Point{0, 0};
  CGraphic* pane = m_host ? m_host->GetImagePane() : nullptr;
  if (!IsTooSmall() && pane)
    for (int i = 0; i < 2; ++i)
      m_saved[i] = m_host->PaneToImage(pane->PointFromParent(Corner(i).x, Corner(i).y));
  m_cornersSaved = true;
}

void CScissorsGraphic::RestoreCorners() {
  if (!m_cornersSaved) return;
  Hide();
  CGraphic* pane = m_host ? m_host->GetImagePane() : nullptr;
  // Four zeros are the mark SaveCorners leaves when there was nothing worth keeping; the rectangle
  // then stays hidden.
  const bool any = m_saved[0].x || m_saved[0].y || m_saved[1].x || m_saved[1].y;
  if (any && pane) {
    Point c[2];
    for (int i = 0; i < 2; ++i) {
      const Point p = m_host->ImageToPane(m_saved[i]);
      c[i] = pane->PointToParent(p.x, p.y);
    }
    SetCorners(c[0], c[1]);
    Show(true);
  }
  Invalidate();
  m_cornersSaved = false;
}

// CScissorsFrameInteractor

bool CScissorsFrameInteractor::IsEnabled(CInputManager* manager) {
  IScissorsHost* host = m_scissors ? m_scissors->GetHost() : nullptr;
  if (host && !host->IsInputEnabled()) return false;
  return CommandLive(manager);
}

bool CScissorsFrameInteractor::IsStartEvent(CInputEvent& event) {
  // A move with exactly the left button down starts the drawing; with Ctrl or Shift held the flags
  // differ and it does not. Double-clicks are thus left to applying and undoing.
  return event.m_kind == CInputEvent::kMove && event.m_keyFlags == w::MK_LBUTTON;
}

bool CScissorsFrameInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

void CScissorsFrameInteractor::Start(Object* target, CInputEvent& event) {
  if (!m_scissors) return;
  CGraphic* parent = m_scissors->GetParent();
  const Point p = parent ? parent->ViewToLocal(event.m_client.x, event.m_client.y) : event.m_client;
  m_scissors->Show(true);
  // Both corners start at the same point, and Move then shifts corner 1 alone. Clipping the cursor
  // to the pane keeps the drag over the image.
  m_scissors->SetCorners(p, p);
  if (CGraphic* pane = m_scissors->GetHost() ? m_scissors->GetHost()->GetImagePane() : nullptr) {
    const ui::Size s = pane->GetSize();
    Clip(pane->RectToScreen(Rect{0, 0, s.cx, s.cy}));
  }
  CInteractor::Start(target, event);
}

void CScissorsFrameInteractor::Move(Object*, CInputEvent& event) {
  CGraphic* parent = m_scissors->GetParent();
  const Point p = parent ? parent->ViewToLocal(event.m_client.x, event.m_client.y) : event.m_client;
  m_scissors->SetCorners(m_scissors->Corner(0), p);
}

void CScissorsFrameInteractor::Finish(Object* target, CInputEvent& event) {
  if (m_scissors && m_scissors->IsTooSmall()) m_scissors->Hide();
  // The cursor must be released on finish and on abort alike, or it would stay confined to the
  // pane.
  CClipCursor::Release();
  CInteractor::Finish(target, event);
}

void CScissorsFrameInteractor::Abort(CInputEvent& event) {
  if (m_scissors) m_scissors->Hide();
  CClipCursor::Release();
  CInteractor::Abort(event);
}

// CScissorsApplyInteractor

bool CScissorsApplyInteractor::IsEnabled(CInputManager* manager) {
  CScissorsGraphic* g = ScissorsOf(GetGraphic());
  if (g && g->GetHost() && !g->GetHost()->IsInputEnabled()) return false;
  return CommandLive(manager);
}

bool CScissorsApplyInteractor::IsStartEvent(CInputEvent& event) {
  CScissorsGraphic* g = ScissorsOf(GetGraphic());
  return event.m_kind == CInputEvent::kDoubleClick && g && !g->IsTooSmall();
}

Object* CScissorsApplyInteractor::GetStartTarget(CInputEvent& event) {
  CScissorsGraphic* g = ScissorsOf(GetGraphic());
  if (!g || !g->GetParent()) return nullptr;
  // The hit test needs parent coordinates because the corners are stored in them.
  const Point p = g->GetParent()->ViewToLocal(event.m_client.x, event.m_client.y);
  return g->ContainsParentPoint(p) ? g : nullptr;
}

void CScissorsApplyInteractor::Start(Object* target, CInputEvent&) {
  CScissorsGraphic* g = ScissorsOf(target);
  if (g && !g->IsTooSmall()) g->Apply();
}

// CScissorsUndoInteractor

bool CScissorsUndoInteractor::IsEnabled(CInputManager* manager) {
  IScissorsHost* host = m_scissors ? m_scissors->GetHost() : nullptr;
  if (host && !host->IsInputEnabled()) return false;
  return CommandLive(manager);
}

bool CScissorsUndoInteractor::IsStartEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kDoubleClick && m_scissors && m_scissors->IsApplied();
}

void CScissorsUndoInteractor::Start(Object*, CInputEvent&) {
  if (m_scissors) m_scissors->Undo();
}

// CDragScissorsInteractor

bool CDragScissorsInteractor::IsEnabled(CInputManager* manager) {
  return CommandLive(manager);
}

bool CDragScissorsInteractor::IsStartEvent(CInputEvent& event) {
  CScissorsGraphic* g = ScissorsOf(GetGraphic());
  if (!g || !(g->GetFlags() & CGraphic::kVisible) || !g->GetParent()) return false;
  if (!CGraphicDragInteractor::IsStartEvent(event)) return false;
  const Point p = g->GetParent()->ViewToLocal(event.m_client.x, event.m_client.y);
  return g->ContainsParentPoint(p);
}

void CDragScissorsInteractor::Start(Object* target, CInputEvent& event) {
  CGraphicDragInteractor::Start(target, event);
  CScissorsGraphic* g = ScissorsOf(GetGraphic());
  CGraphic* pane = g && g->GetHost() ? g->GetHost()->GetImagePane() : nullptr;
  if (!g || !pane || !g->GetParent()) return;
  const Point at = g->GetParent()->ViewToLocal(event.m_client.x, event.m_client.y);
  const Rect r = Normalised(g->Corner(0), g->Corner(1));
  const ui::Size s = pane->GetSize();
  // The range the cursor may cover without pushing the rectangle out of the pane. In a pane 500
  // wide, with the rectangle from 100 to 200 and the cursor at 130, it is 30 to 430. If the
  // rectangle is larger than the pane the range is empty and the cursor is not clipped.
  const Rect inPane{at.x - r.left, at.y - r.top, s.cx - (r.right - at.x), s.cy - (r.bottom - at.y)};
  if (inPane.right > inPane.left && inPane.bottom > inPane.top) Clip(pane->RectToScreen(inPane));
}

void CDragScissorsInteractor::DragTo(int x, int y) {
  // Both corners move by the same step from m_last, so size and corner order are kept.
  if (CScissorsGraphic* g = ScissorsOf(GetGraphic())) g->MoveBy(x - m_last.x, y - m_last.y);
}

void CDragScissorsInteractor::Finish(Object* target, CInputEvent& event) {
  CClipCursor::Release();
  CGraphicDragInteractor::Finish(target, event);
}

void CDragScissorsInteractor::Abort(CInputEvent& event) {
  CClipCursor::Release();
  CGraphicDragInteractor::Abort(event);
}
