/*
 * Splits a window into two panes, side by side or stacked, with a bar between them that the mouse
 * can drag. LayoutPanes works out the sizes and ClampPaneSize asks each pane window, by message,
 * which size it accepts, then applies the pane's limits. RecalcLayout runs this on m_panes and
 * moves the windows, while a drag step and WM_WINDOWPOSCHANGING run it on copies, so a trial
 * changes nothing. A drag goes from StartTracking through TrackPoint to StopTracking and shows
 * just an inverted bar; the panes move when the button is released. Drawing and hit testing read
 * the sizes left by the last RecalcLayout.
 */
#include "viewer/ui/dyn_splitter.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/subclass_controls.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Shared by all splitters in the process. Zero means not read yet, which makes EdgeX and EdgeY
// fetch the metric on first use.
std::atomic<int> g_edgeX{0}, g_edgeY{0};

int EdgeX() {
  if (!g_edgeX) CDynSplitter::ReadEdgeSizes();
  return g_edgeX;
}
int EdgeY() {
  if (!g_edgeY) CDynSplitter::ReadEdgeSizes();
  return g_edgeY;
}

}  // namespace

void CDynSplitter::ReadEdgeSizes() {
  // Both from SM_CXEDGE.
  g_edgeX = ui::GetSystemMetrics(w::SM_CXEDGE);
  g_edgeY = ui::GetSystemMetrics(w::SM_CXEDGE);
}

CDynSplitter::CDynSplitter(bool sideBySide) : m_sideBySide(sideBySide) {}

CDynSplitter::~CDynSplitter() = default;

// The window is created with zero size and lays out its panes once a WM_SIZE brings a real one.
// CS_DBLCLKS makes the second press of a double click arrive as WM_LBUTTONDBLCLK, which WindowProc
// swallows, so it starts no drag.
bool CDynSplitter::Create(ui::Window* parent, DWORD style, w::UINT id) {
  const wchar_t* cls = ui::RegisterWndClass(w::CS_DBLCLKS, ui::LoadCursor(nullptr, w::IDC_ARROW));
  style &= ~(w::WS_BORDER | w::WS_HSCROLL | w::WS_VSCROLL);
  return CreateEx(0, cls, L"", style, 0, 0, 0, 0, ui::SafeHwnd(parent),
                  reinterpret_cast<w::HMENU>(static_cast<std::uintptr_t>(id))) != 0;
}

// Puts the window into the slot as a child of the splitter. No layout happens here, so the caller
// has to run RecalcLayout afterwards. A window that was in the slot before is neither hidden nor
// given another parent.
void CDynSplitter::SetPaneWindow(int index, ui::Window* window, int size) {
  if (index < 0 || index > 1) return;
  if (window && window->m_hWnd) {
    ui::SetParent(window->m_hWnd, m_hWnd);
    const w::LONG ex = ui::GetWindowLong(window->m_hWnd, w::GWL_EXSTYLE);
    // The splitter draws its own frame around each pane, so a client edge would double it.
    // SWP_FRAMECHANGED is needed because a changed frame style takes effect only when the frame is
    // recalculated.
    if (ex & static_cast<w::LONG>(w::WS_EX_CLIENTEDGE)) {
      ui::SetWindowLong(window->m_hWnd, w::GWL_EXSTYLE, ex & ~static_cast<w::LONG>(w::WS_EX_CLIENTEDGE));
      ui::SetWindowPos(window->m_hWnd, nullptr, 0, 0, 0, 0,
                       w::SWP_FRAMECHANGED | w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER |
                           w::SWP_NOACTIVATE);
    }
    // Size 0 means the extent the window has now, along the split direction.
    if (size == 0) {
      Rect r;
      ui::GetWindowRect(window->m_hWnd, &r);
      size = m_sideBySide ? r.Width() : r.Height();
    }
  }
  m_panes[index].window = window;
  m_panes[index].preferred = size;
}

// Keeps the slot's preferred size; if that is still 0, the new window is measured instead.
void CDynSplitter::SetPane(int index, ui::Window* window) {
  if (index < 0 || index > 1) return;
  SetPaneWindow(index, window, m_panes[index].preferred);
}

// True means the value changed and a RecalcLayout is due; nothing moves until then.
bool CDynSplitter::SetPanePreferredSize(int index, int size) {
  if (index < 0 || index > 1 || m_panes[index].preferred == size) return false;
  m_panes[index].preferred = size;
  return true;
}

bool CDynSplitter::SetPaneLimits(int index, int minimum, int maximum) {
  if (index < 0 || index > 1) return false;
  Pane& p = m_panes[index];
  if (p.minimum == minimum && p.maximum == maximum) return false;
  p.minimum = minimum;
  p.maximum = maximum;
  return true;
}

// Tests the pane's own style bit, so a shown pane counts as visible even while the splitter or one
// of its parents is hidden. The index is not checked here.
bool CDynSplitter::PaneVisible(int index) const {
  const ui::Window* wnd = m_panes[index].window;
  return wnd && wnd->m_hWnd && (ctlpaint::Style(wnd->m_hWnd) & w::WS_VISIBLE);
}

// On entry the right (or bottom) edge of the rectangle marks where the pane starts; on return it
// has moved on by the size the pane ended up with. Calls therefore chain, pane 0 before pane 1.
void CDynSplitter::ClampPaneSize(Pane& pane, int index, Rect* rect) const {
  if (pane.window && pane.window->m_hWnd) {
    const Hwnd h = pane.window->m_hWnd;
    const int start = m_sideBySide ? rect->right : rect->bottom;
    if (m_dragMode) {
      Rect sizing = *rect;
      if (m_sideBySide) {
        sizing.left = start;
        sizing.right = start + pane.current;
      } else {
        sizing.top = start;
        sizing.bottom = start + pane.current;
      }
      // The edge named is the one that touches the bar: right or bottom for pane 0, left or top
      // for pane 1.
      const int edge = m_sideBySide ? (index == 0 ? w::WMSZ_RIGHT : w::WMSZ_LEFT)
                                    : (index == 0 ? w::WMSZ_BOTTOM : w::WMSZ_TOP);
      ui::SendMessage(h, w::WM_SIZING, static_cast<w::WPARAM>(edge), reinterpret_cast<w::LPARAM>(&sizing));
    }
    // This is a question, not a move: the pane may overwrite cx and cy with what it accepts. A
    // splitter nested as a pane answers through its own WM_WINDOWPOSCHANGING case. The flags tell
    // the pane to disregard position and z-order, which are not filled in.
    w::WINDOWPOS pos;
    pos.hwnd = h;
    pos.cx = m_sideBySide ? pane.current : rect->Width();
    pos.cy = m_sideBySide ? rect->Height() : pane.current;
    pos.flags = w::SWP_NOMOVE | w::SWP_NOZORDER | w::SWP_NOREDRAW | w::SWP_NOACTIVATE |
                w::SWP_NOOWNERZORDER;
    ui::SendMessage(h, w::WM_WINDOWPOSCHANGING, 0, reinterpret_cast<w::LPARAM>(&pos));
    // The size across the split goes back into the shared rectangle, so pane 1 is asked with the
    // height or width that pane 0 accepted.
    if (m_sideBySide) {
      pane.current = pos.cx;
      rect->bottom = rect->top + pos.cy;
    } else {
      pane.current = pos.cy;
      rect->right = rect->left + pos.cx;
    }
  }
  // The limits come after the pane's answer and so have the last word. If minimum exceeds maximum,
  // the minimum wins.
  pane.current = std::max(pane.minimum, std::min(pane.current, pane.maximum));
  if (m_sideBySide)
    rect->right += pane.current;
  else
    rect->bottom += pane.current;
}

// Takes the available area and returns the area the panes really need, which may be larger. With
// length 300, a bar of 6 and pane 0 preferring 100, pane 1 is offered 300 - 100 - 6 = 194; if its
// minimum is 250, the rectangle ends up 100 + 6 + 250 = 356 long. With no visible pane the
// rectangle stays as it was.
void CDynSplitter::LayoutPanes(Pane panes[2], const bool visible[2], Rect* rect) const {
  const int length = Extent(*rect);
  if (visible[0] && visible[1]) {
    if (m_sideBySide)
      rect->right = rect->left;
    else
      rect->bottom = rect->top;
    panes[0].current = std::min(panes[0].preferred, length - m_barWidth);
    ClampPaneSize(panes[0], 0, rect);
    if (m_sideBySide)
      rect->right += m_barWidth;
    else
      rect->bottom += m_barWidth;
    // Pane 1 gets what is left over; its preferred size plays no part while both panes show.
    panes[1].current = length - panes[0].current - m_barWidth;
    ClampPaneSize(panes[1], 1, rect);
    return;
  }
  // A lone pane is offered the whole length, without a bar, but its limits still apply.
  for (int i = 0; i < 2; ++i) {
    if (!visible[i]) continue;
    panes[i].current = length;
    if (m_sideBySide)
      rect->right = rect->left;
    else
      rect->bottom = rect->top;
    ClampPaneSize(panes[i], i, rect);
    return;
  }
}

// Leaves one edge width free on each side for the frames that DrawAll paints around the panes.
void CDynSplitter::GetInsideRect(Rect* rect) const {
  *rect = ctlpaint::ClientRect(m_hWnd);
  rect->left += EdgeX();
  rect->right -= EdgeX();
  rect->top += EdgeY();
  rect->bottom -= EdgeY();
}

// Relies on the current size of pane 0, so it is right only after a layout. With a pane hidden
// there is no bar, and the rectangle is left untouched.
bool CDynSplitter::GetSplitterRect(Rect* rect) const {
  if (!PaneVisible(0) || !PaneVisible(1)) return false;
  GetInsideRect(rect);
  if (m_sideBySide) {
    rect->left += m_panes[0].current;
    rect->right = rect->left + m_barWidth;
  } else {
    rect->top += m_panes[0].current;
    rect->bottom = rect->top + m_barWidth;
  }
  return true;
}

int CDynSplitter::HitTest(Point point) const {
  Rect bar;
  if (!GetSplitterRect(&bar) || !bar.Contains(point)) return 0;
  return m_sideBySide ? kVerticalBar : kHorizontalBar;
}

void CDynSplitter::RecalcLayout() {
  if (!m_hWnd) return;
  Rect inside;
  GetInsideRect(&inside);
  const bool visible[2] = {PaneVisible(0), PaneVisible(1)};
  Rect work = inside;
  // Stores the new sizes in m_panes, which the loop below and the later drawing read. The grown
  // rectangle is dropped: across the split the panes get the inside extent.
  LayoutPanes(m_panes, visible, &work);
  ui::HDWP batch = ui::BeginDeferWindowPos(4);
  int at = Start(inside);
  for (int i = 0; i < 2; ++i) {
    if (!visible[i]) continue;
    const Hwnd h = m_panes[i].window->m_hWnd;
    if (m_sideBySide)
      batch = ui::DeferWindowPos(batch, h, nullptr, at, inside.top, m_panes[i].current,
                                 inside.Height(), w::SWP_NOZORDER | w::SWP_NOOWNERZORDER);
    else
      batch = ui::DeferWindowPos(batch, h, nullptr, inside.left, at, inside.Width(),
                                 m_panes[i].current, w::SWP_NOZORDER | w::SWP_NOOWNERZORDER);
    at += m_panes[i].current + m_barWidth;
  }
  ui::EndDeferWindowPos(batch);
  // Without a DC this only invalidates the frames and the bar; the painting follows with WM_PAINT.
  DrawAll(nullptr);
  ui::RedrawWindow(m_hWnd, nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_ALLCHILDREN);
}

// The frame's active view comes before the keyboard focus. The match is exact: focus in a child of
// a pane does not make that pane active.
bool CDynSplitter::GetActivePane(int* index) {
  Hwnd active = nullptr;
  if (ui::FrameWnd* frame = ui::GetParentFrame(this)) {
    if (ui::View* view = frame->GetActiveView()) active = view->m_hWnd;
  }
  if (!active) active = ui::GetFocus();
  for (int i = 0; i < 2; ++i) {
    if (m_panes[i].window && m_panes[i].window->m_hWnd && m_panes[i].window->m_hWnd == active) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

void CDynSplitter::SetActivePane(int index) {
  if (index < 0 || index > 1) return;
  ui::Window* wnd = m_panes[index].window;
  if (!wnd || !wnd->m_hWnd) {
    ui::SetFocus(nullptr);
    return;
  }
  if (auto* view = dynamic_cast<ui::View*>(wnd)) {
    if (ui::FrameWnd* frame = ui::GetParentFrame(this)) frame->SetActiveView(view, w::TRUE);
  }
}

// Kind 0 fills the bar, kind 1 frames a pane. A null DC turns the call into an invalidation of the
// rectangle.
void CDynSplitter::OnDrawSplitter(ui::Dc* dc, int kind, const Rect& rect) {
  if (!dc) {
    ui::RedrawWindow(m_hWnd, &rect, nullptr, w::RDW_INVALIDATE | w::RDW_NOCHILDREN);
    return;
  }
  const w::COLORREF color = GetSchemeColor(static_cast<int>(0x80000011));
  if (kind == 0) {
    ctlpaint::Fill(dc->m_hDC, rect, color);
  } else if (kind == 1) {
    FrameRectColorOf(dc, rect, color);
    // FrameRect draws a border one pixel wide, so wider edges get a second ring one pixel further
    // in.
    if (!(EdgeX() <= 1 && EdgeY() <= 1)) FrameRectColorOf(dc, ctlpaint::Deflate(rect, 1), color);
  }
}

void CDynSplitter::FrameRectColorOf(ui::Dc* dc, const Rect& r, w::COLORREF c) {
  w::HBRUSH b = ui::CreateSolidBrush(c);
  ui::FrameRect(dc->m_hDC, &r, b);
  ui::DeleteObject(b);
}

// Each pane frame is one edge wider than its pane on both sides and so reaches into the bar, which
// is filled only between the frames. With edge 2, bar 8 and pane 0 at 100, the first frame spans 0
// to 104, the fill 104 to 108, and the second frame starts at 108.
void CDynSplitter::DrawAll(ui::Dc* dc) {
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  if (!PaneVisible(0) || !PaneVisible(1)) {
    OnDrawSplitter(dc, 1, client);
    return;
  }
  const int ex = m_sideBySide ? EdgeX() : EdgeY();
  auto span = [&](int from, int length) {
    return m_sideBySide ? Rect{from, client.top, from + length, client.bottom}
                        : Rect{client.left, from, client.right, from + length};
  };
  const int s = Start(client);
  const Rect first = span(s, m_panes[0].current + 2 * ex);
  const int barStart = s + m_panes[0].current + 2 * ex;
  const Rect bar = span(barStart, m_barWidth - 2 * ex);
  const int secondStart = barStart + m_barWidth - 2 * ex;
  const Rect second = span(secondStart, m_panes[1].current + 2 * ex);
  OnDrawSplitter(dc, 1, first);
  OnDrawSplitter(dc, 0, bar);
  OnDrawSplitter(dc, 1, second);
}

// XOR drawing: a second call with the same rectangle restores the pixels. Each drawn tracker must
// therefore be erased by one more call before m_tracker changes. The grey flips the top bit of
// each channel, for example 255 to 127, so the bar shows on light and dark alike.
void CDynSplitter::OnInvertTracker(const Rect& rect) {
  w::HDC dc = ui::GetDC(m_hWnd);
  w::HBRUSH halftone = ui::CreateSolidBrush(w::RGB(128, 128, 128));
  w::HGDIOBJ old = ui::SelectObject(dc, halftone);
  ui::PatBlt(dc, rect.left, rect.top, rect.Width(), rect.Height(), w::PATINVERT);
  ui::SelectObject(dc, old);
  ui::DeleteObject(halftone);
  ui::ReleaseDC(m_hWnd, dc);
}

// The cursors are named for the direction of movement, so a vertical bar gets the horizontal one.
// Each is loaded once, with the system's sizing arrow as the fallback.
void CDynSplitter::SetSplitCursor(int hit) {
  static const w::HCURSOR horizontal = [] {
    w::HCURSOR c = ui::LoadCursor(ui::GetModuleHandle(nullptr), static_cast<w::UINT>(30980));
    return c ? c : ui::LoadCursor(nullptr, w::IDC_SIZEWE);
  }();
  static const w::HCURSOR vertical = [] {
    w::HCURSOR c = ui::LoadCursor(ui::GetModuleHandle(nullptr), static_cast<w::UINT>(30981));
    return c ? c : ui::LoadCursor(nullptr, w::IDC_SIZENS);
  }();
  static const w::HCURSOR arrow = ui::LoadCursor(nullptr, w::IDC_ARROW);
  ui::SetCursor(hit == kVerticalBar ? horizontal : (hit == kHorizontalBar ? vertical : arrow));
}

// Needs m_dragLimits already set to the inside rectangle, because it shortens them by the bar
// width to make them limits for the bar's leading edge. The offset keeps the bar from jumping to
// the mouse: grabbed at 103 with the bar at 100, it is -3, so a mouse at 153 puts the bar at 150.
void CDynSplitter::GetTrackerRect(Point mouse) {
  GetSplitterRect(&m_tracker);
  m_tracker.top += m_sideBySide ? EdgeY() : 0;
  m_tracker.bottom -= m_sideBySide ? EdgeY() : 0;
  if (!m_sideBySide) {
    m_tracker.left += EdgeX();
    m_tracker.right -= EdgeX();
  }
  m_dragOffsetX = m_tracker.left - mouse.x;
  m_dragOffsetY = m_tracker.top - mouse.y;
  if (m_sideBySide)
    m_dragLimits.right -= m_tracker.Width();
  else
    m_dragLimits.bottom -= m_tracker.Height();
}

void CDynSplitter::StartTracking(int hit) {
  if (!hit) return;
  GetInsideRect(&m_dragLimits);
  m_dragMode = hit;
  Point mouse;
  ui::GetCursorPos(&mouse);
  ui::ScreenToClient(m_hWnd, &mouse);
  // The position in the button message is where the press happened; the cursor may have moved on
  // since.
  if (const auto* msg = ui::Window::GetCurrentMessage())
    if (msg->message == w::WM_LBUTTONDOWN) mouse = ctlpaint::PointOf(msg->lParam);
  GetTrackerRect(mouse);
  // Must be read before SetFocus below, so that StopTracking can give the focus back.
  m_savedFocus = ui::GetFocus();
  ui::SetCapture(m_hWnd);
  ui::SetFocus(m_hWnd);
  // Pending painting has to finish before the first inversion; a later repaint would wipe the
  // tracker, and the erasing XOR would then draw it instead.
  ui::RedrawWindow(m_hWnd, nullptr, nullptr, w::RDW_UPDATENOW | w::RDW_ALLCHILDREN);
  OnInvertTracker(m_tracker);
  SetSplitCursor(hit);
}

// Turns a mouse position into the bar position the layout would give, using copies of the panes.
// With the inside running from 2 to 302, a bar of 8 and a minimum of 50 for pane 0, a wanted
// position of 30 means size 28, which is raised to 50, so the bar stops at 52.
void CDynSplitter::TrackPoint(Point* point) {
  point->x += m_dragOffsetX;
  point->y += m_dragOffsetY;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires, when the window is smaller than the bar.
  point->x = std::clamp(point->x, m_dragLimits.left, std::max(m_dragLimits.left, m_dragLimits.right));
  point->y = std::clamp(point->y, m_dragLimits.top, std::max(m_dragLimits.top, m_dragLimits.bottom));
  Rect inside;
  GetInsideRect(&inside);
  Pane copy[2] = {m_panes[0], m_panes[1]};
  const bool both[2] = {true, true};
  const int at = m_sideBySide ? point->x : point->y;
  const int width = m_sideBySide ? m_tracker.Width() : m_tracker.Height();
  copy[0].preferred = at - Start(inside);
  copy[1].preferred = std::max(0, Start(inside) + Extent(inside) - (at + width));
  Rect work = inside;
  LayoutPanes(copy, both, &work);
  const int bar = Start(inside) + copy[0].current;
  if (m_sideBySide)
    point->x = bar;
  else
    point->y = bar;
}

// Widens the tracker back by the edges GetTrackerRect took off, then stores its position as
// preferred sizes relative to the inside rectangle.
void CDynSplitter::ApplyTracking() {
  Rect t = m_tracker;
  if (m_sideBySide) {
    t.top -= EdgeY();
    t.bottom += EdgeY();
  } else {
    t.left -= EdgeX();
    t.right += EdgeX();
  }
  Rect inside;
  GetInsideRect(&inside);
  int start = m_sideBySide ? t.left : t.top;
  const int width = m_sideBySide ? t.Width() : t.Height();
  start = std::max(start, m_sideBySide ? m_dragLimits.left : m_dragLimits.top);
  m_panes[0].preferred = start - Start(inside);
  m_panes[1].preferred = std::max(0, Start(inside) + Extent(inside) - (start + width));
  RecalcLayout();
}

// Does nothing without a drag, so a stray button release is harmless. The tracker is erased before
// the layout moves anything beneath it, and m_dragMode is cleared last, so that the final layout
// still sends the panes WM_SIZING.
void CDynSplitter::StopTracking(bool apply) {
  if (!m_dragMode) return;
  const Hwnd focus = m_savedFocus;
  if (ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
  OnInvertTracker(m_tracker);
  if (apply) ApplyTracking();
  if (focus && ui::IsWindow(focus)) ui::SetFocus(focus);
  m_dragMode = 0;
}

w::LRESULT CDynSplitter::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_SETCURSOR:
      // Stops the default handling from putting the class arrow back over the cursor that
      // WM_MOUSEMOVE chose.
      if (reinterpret_cast<Hwnd>(wp) == m_hWnd && w::LOWORD(lp) == w::HTCLIENT && !m_dragMode)
        return w::TRUE;
      break;
    case w::WM_MOUSEMOVE: {
      Point p = ctlpaint::PointOf(lp);
      // Another window has taken the capture, so the button release may never arrive here; the
      // drag is dropped without applying it.
      if (m_dragMode && ui::GetCapture() != m_hWnd) {
        StopTracking(false);
        return 0;
      }
      if (!m_dragMode) {
        SetSplitCursor(HitTest(p));
        return 0;
      }
      TrackPoint(&p);
      const int now = m_sideBySide ? m_tracker.left : m_tracker.top;
      const int want = m_sideBySide ? p.x : p.y;
      if (now != want) {
        OnInvertTracker(m_tracker);
        if (m_sideBySide)
          m_tracker.Offset(want - now, 0);
        else
          m_tracker.Offset(0, want - now);
        OnInvertTracker(m_tracker);
      }
      return 0;
    }
    case w::WM_LBUTTONDOWN:
      if (m_dragMode) return 0;
      StartTracking(HitTest(ctlpaint::PointOf(lp)));
      return 0;
    case w::WM_LBUTTONUP:
      StopTracking(true);
      return 0;
    case w::WM_LBUTTONDBLCLK:
      return 0;
    case w::WM_CANCELMODE:
      StopTracking(false);
      return 0;
    case w::WM_PAINT: {
      w::PAINTSTRUCT ps;
      w::HDC dc = ui::BeginPaint(m_hWnd, &ps);
      ctlpaint::DcRef paint(dc);
      DrawAll(&paint);
      ui::EndPaint(m_hWnd, &ps);
      return 0;
    }
    case w::WM_ERASEBKGND: {
      auto dc = reinterpret_cast<w::HDC>(wp);
      // Clips the panes out, so the background fill does not flash over them.
      ExcludeVisibleChildren(m_hWnd, dc);
      ctlpaint::Fill(dc, ctlpaint::ClientRect(m_hWnd), GetSchemeColor(w::COLOR_BTNFACE));
      return w::TRUE;
    }
    case w::WM_SIZE: {
      const w::LRESULT r = ui::Window::WindowProc(m, wp, lp);
      // A minimized or empty window keeps its last layout instead of squeezing the panes to
      // nothing.
      if (wp != w::SIZE_MINIMIZED && w::LOWORD(lp) > 0 && w::HIWORD(lp) > 0) RecalcLayout();
      return r;
    }
    case w::WM_WINDOWPOSCHANGING: {
      const w::LRESULT r = ui::Window::WindowProc(m, wp, lp);
      auto* pos = reinterpret_cast<w::WINDOWPOS*>(lp);
      // Corrects a proposed size to one the panes can live with, before it takes effect. Side by
      // side with edge 2, bar 8, pane 0 preferring 100 and pane 1 needing at least 150, a proposed
      // width of 204 leaves 200 inside; the panes need 258, so cx becomes 262.
      if (pos && !(pos->flags & w::SWP_NOSIZE)) {
        Rect rect{0, 0, pos->cx, pos->cy};
        rect.left += EdgeX();
        rect.right -= EdgeX();
        rect.top += EdgeY();
        rect.bottom -= EdgeY();
        Pane copy[2] = {m_panes[0], m_panes[1]};
        const bool visible[2] = {PaneVisible(0), PaneVisible(1)};
        if (visible[0] || visible[1]) {
          LayoutPanes(copy, visible, &rect);
          pos->cx = rect.Width() + 2 * EdgeX();
          pos->cy = rect.Height() + 2 * EdgeY();
        }
      }
      return r;
    }
    case w::WM_SYSCOMMAND:
      // Passes a sizing command on to the parent when the splitter's bottom right corner coincides
      // with that of the parent's client area, so that dragging there resizes the parent. The mask
      // drops the low four bits, which the system uses itself.
      if ((wp & 0xFFF0) == w::SC_SIZE && !(ctlpaint::Style(m_hWnd) & w::WS_THICKFRAME)) {
        const Hwnd sizer = ui::GetParent(m_hWnd);
        if (sizer && (ctlpaint::Style(sizer) & w::WS_THICKFRAME) && !ui::IsZoomed(sizer)) {
          Rect mine = ctlpaint::ClientRect(m_hWnd), theirs = ctlpaint::ClientRect(sizer);
          Point a{mine.right, mine.bottom}, b{theirs.right, theirs.bottom};
          ui::ClientToScreen(m_hWnd, &a);
          ui::ClientToScreen(sizer, &b);
          if (a.x == b.x && a.y == b.y) return ui::SendMessage(sizer, m, wp, lp);
        }
      }
      break;
    case w::WM_SETTINGCHANGE:
    case w::WM_DISPLAYCHANGE:
      ReadEdgeSizes();
      if (!ui::IsIconic(m_hWnd) && ui::IsWindowVisible(m_hWnd)) RecalcLayout();
      return 0;
    case w::WM_COMMAND: {
      w::LRESULT r = 0;
      // The panes are children of the splitter, so their notifications arrive here; what the
      // splitter does not handle goes on to the frame.
      if (OnWndMsg(m, wp, lp, &r)) return r;
      if (ui::FrameWnd* frame = ui::GetParentFrame(this)) return frame->SendMessage(m, wp, lp);
      return ui::Window::WindowProc(m, wp, lp);
    }
    case w::WM_NOTIFY: {
      w::LRESULT r = 0;
      if (OnWndMsg(m, wp, lp, &r)) return r;
      if (ui::FrameWnd* frame = ui::GetParentFrame(this)) return frame->SendMessage(m, wp, lp);
      return 0;
    }
    default:
      break;
  }
  return ui::Window::WindowProc(m, wp, lp);
}
