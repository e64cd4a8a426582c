/*
 * Runs an MDI child frame that draws its own border and caption and does its own maximising.
 * WM_NCCALCSIZE reserves the room, painting stores the button rectangles, hit testing reads them
 * to set the hot and pressed buttons, and releasing the mouse turns a pressed button into a system
 * command. Maximising is a move plus the m_bMaximised flag, with m_restoreRect as the way back.
 * Moves and sizes are corrected against the monitor, the workspace and the main frame's title
 * bars. Screen rectangles must be turned into workspace client coordinates before MoveWindow.
 */
#include "viewer/frames/zor_mdi_child_wnd.h"

#include <algorithm>

#include "platform/ui/framework/docview.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/title_bar.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

int Sm(int index) {
  return ui::GetSystemMetrics(index);
}

// Rectangles that merely share an edge do not overlap.
bool Overlaps(const Rect& a, const Rect& b) {
  return !ui::Intersect(a, b).IsEmpty();
}

// The custom title bars of the main frame (none while it registers no caption services).
std::vector<CCustomTitleBar*> TitleBars() {
  IMainFrameCaption* frame = GetMainFrameCaption();
  if (!frame) return {};
  std::vector<CCustomTitleBar*> out;
  // Bars without a live window are left out, so callers can ask each one for its rectangle without
  // a check.
  for (CCustomTitleBar* bar : frame->GetTitleBars())
    if (bar && ui::IsWindow(bar->GetSafeHwnd())) out.push_back(bar);
  return out;
}

// An unknown monitor gives an empty rectangle, which AdjustRectToMonitor takes as no limit.
Rect MonitorRect(w::HMONITOR monitor, bool work) {
  w::MONITORINFO info;
  if (!monitor || !ui::GetMonitorInfo(monitor, &info)) return Rect{};
  return work ? info.rcWork : info.rcMonitor;
}

int MonitorCount() {
  return ui::GetSystemMetrics(w::SM_CMONITORS);
}

// The signed macros matter: left of the primary monitor x is negative, and LOWORD would turn -5
// into 65531.
Point PointOf(w::LPARAM l) {
  return Point{w::GET_X_LPARAM(l), w::GET_Y_LPARAM(l)};
}

}  // namespace

// A receiver has to register this same string to get the message number that OnWindowPosChangedMsg
// sends.
const wchar_t* const CZorMdiChildWnd::kParentPositionChanged =
    L"CZorMdiChildWnd::MSG_PARENT_POSITION_CHANGED";

UI_IMPLEMENT_DYNCREATE(CZorMdiChildWnd, MdiChildWnd)

const ui::MessageMap& CZorMdiChildWnd::GetThisMessageMap() {
  using C = CZorMdiChildWnd;
  static const auto map = ui::MessageMap::Of<C, MdiChildWnd>({
      ui::OnMessage(w::WM_CREATE, &C::OnCreateMsg),
      ui::OnMessage(w::WM_DESTROY, &C::OnDestroyMsg),
      ui::OnMessage(w::WM_SIZE, &C::OnSizeMsg),
      ui::OnMessage(w::WM_SIZING, &C::OnSizingMsg),
      ui::OnMessage(w::WM_MOVING, &C::OnMovingMsg),
      ui::OnMessage(w::WM_WINDOWPOSCHANGING, &C::OnWindowPosChangingMsg),
      ui::OnMessage(w::WM_WINDOWPOSCHANGED, &C::OnWindowPosChangedMsg),
      ui::OnMessage(w::WM_ENTERSIZEMOVE, &C::OnEnterSizeMoveMsg),
      ui::OnMessage(w::WM_EXITSIZEMOVE, &C::OnExitSizeMoveMsg),
      ui::OnMessage(w::WM_SHOWWINDOW, &C::OnShowWindowMsg),
      ui::OnMessage(w::WM_SYSCOMMAND, &C::OnSysCommandMsg),
      ui::OnMessage(w::WM_MDIACTIVATE, &C::OnMdiActivateMsg2),
      ui::OnMessage(w::WM_MOUSEACTIVATE, &C::OnMouseActivateMsg),
      ui::OnMessage(w::WM_NCACTIVATE, &C::OnNcActivateMsg),
      ui::OnMessage(w::WM_NCCALCSIZE, &C::OnNcCalcSizeMsg),
      ui::OnMessage(w::WM_NCHITTEST, &C::OnNcHitTestMsg),
      ui::OnMessage(w::WM_NCPAINT, &C::OnNcPaintMsg),
      ui::OnMessage(w::WM_NCLBUTTONDOWN, &C::OnNcLButtonDownMsg),
      ui::OnMessage(w::WM_NCLBUTTONUP, &C::OnNcLButtonUpMsg),
      ui::OnMessage(w::WM_NCMOUSEMOVE, &C::OnNcMouseMoveMsg),
      ui::OnMessage(w::WM_NCMOUSELEAVE, &C::OnNcMouseLeaveMsg),
      ui::OnMessage(w::WM_TIMER, &C::OnTimerMsg),
      ui::OnMessage(w::WM_SETCURSOR, &C::OnSetCursorMsg),
      ui::OnMessage(w::WM_SETICON, &C::OnSetIconMsg),
      ui::OnMessage(w::WM_SETTEXT, &C::OnSetTextMsg),
      ui::OnMessage(w::WM_SYSCOLORCHANGE, &C::OnSysColorChangeMsg),
      ui::OnMessage(w::WM_SETTINGCHANGE, &C::OnSysColorChangeMsg),
      ui::OnMessage(w::WM_ENTERMENULOOP, &C::OnMenuLoopMsg),
      ui::OnMessage(w::WM_EXITMENULOOP, &C::OnMenuLoopMsg),
      ui::OnMessage(w::WM_STYLECHANGED, &C::OnStyleChangedMsg),
      ui::OnMessage(w::WM_CONTEXTMENU, &C::OnContextMenuMsg),
      ui::OnMessage(kCaptionPainterMessage, &C::OnCaptionPainterMsg),
  });
  return map;
}

CZorMdiChildWnd::CZorMdiChildWnd() {
  m_pPaintedWnd = this;
  // The painter is given the frame and the message number that OnCaptionPainterMsg answers.
  m_pCaptionPainter = std::make_unique<CCaptionPainter>(this, static_cast<int>(kCaptionPainterMessage));
}

CZorMdiChildWnd::~CZorMdiChildWnd() {
  m_bDestroying = true;
}

// Shared by the frames of this class. Slots are marked unused rather than removed, so a later
// frame can take over the same place.
std::vector<CZorMdiChildWnd::SMinimisedSlot>& CZorMdiChildWnd::MinimisedSlots() {
  static std::vector<SMinimisedSlot> slots;
  return slots;
}

// ---- own virtual operations -----------------------------------------------------------------

void CZorMdiChildWnd::EnsureMinimumHeight() {
  if (!m_hWnd) return;
  Rect wr;
  GetWindowRect(&wr);
  // The least height that still shows a caption. With metrics 1, 4 and 23 it is 28, so a frame 10
  // high grows to 10 + 2 * 28 = 66.
  const int least = Sm(w::SM_CYBORDER) + Sm(w::SM_CYFRAME) + Sm(w::SM_CYCAPTION);
  if (wr.Height() < least)
    SetWindowPos(nullptr, 0, 0, wr.Width(), wr.Height() + 2 * least,
                 w::SWP_NOMOVE | w::SWP_NOZORDER);
  KeepOnMonitor(nullptr);
}

// Null without an active view, and also for a document that lacks this interface, as
// CZorStudyDocument does; callers must test the result.
IFrameStudyDocument* CZorMdiChildWnd::GetStudyDocument() {
  ui::View* view = GetActiveView();
  ui::Document* doc = view ? view->GetDocument() : nullptr;
  return dynamic_cast<IFrameStudyDocument*>(doc);
}

void CZorMdiChildWnd::SnapSizing(w::UINT side, Rect* rect) {
  IFrameStudyDocument* doc = GetStudyDocument();
  int columns = 0, rows = 0;
  if (doc && doc->GetLayoutCells(&columns, &rows)) EnforceMinimumCellSize(side, rect, columns, rows);
}

// A cell needs 150 by 150 pixels, so 3 columns and 2 rows need 450 by 300. The dragged edge gives
// way and the opposite one stays: dragging the left edge of 100..400 yields -50..400.
void CZorMdiChildWnd::EnforceMinimumCellSize(w::UINT side, Rect* rect, int columns, int rows) {
  if (!rect) return;
  const int minWidth = 150 * columns, minHeight = 150 * rows;
  const bool narrow = rect->Width() < minWidth, low = rect->Height() < minHeight;
  if (!narrow && !low) return;
  const bool left = side == w::WMSZ_LEFT || side == w::WMSZ_TOPLEFT || side == w::WMSZ_BOTTOMLEFT;
  const bool right = side == w::WMSZ_RIGHT || side == w::WMSZ_TOPRIGHT || side == w::WMSZ_BOTTOMRIGHT;
  const bool top = side == w::WMSZ_TOP || side == w::WMSZ_TOPLEFT || side == w::WMSZ_TOPRIGHT;
  const bool bottom = side == w::WMSZ_BOTTOM || side == w::WMSZ_BOTTOMLEFT || side == w::WMSZ_BOTTOMRIGHT;
  // Only the dimension that is below its minimum moves: dragging one edge never shrinks the
  // other dimension.
  if (narrow) {
    if (left) rect->left = rect->right - minWidth;
    if (right) rect->right = rect->left + minWidth;
  }
  if (low) {
    if (top) rect->top = rect->bottom - minHeight;
    if (bottom) rect->bottom = rect->top + minHeight;
  }
}

void CZorMdiChildWnd::DrawCaptionIcon(ui::Dc* dc, const Rect& rect) {
  // Doubles as the sign that an icon was drawn: PaintThemed reads 0 as no icon, so the rectangle
  // passed in must not start at 0.
  m_captionContentLeft = 0;
  w::HICON icon = GetCaptionIcon();
  if (!icon || !dc) return;
  ui::DrawIconEx(dc->m_hDC, rect.left + (rect.Width() - 16) / 2, rect.top + (rect.Height() - 16) / 2,
                 icon, 16, 16, 0, nullptr, w::DI_NORMAL);
  m_captionContentLeft = rect.left;
}

void CZorMdiChildWnd::RedrawCaption() {
  if (m_pCaptionPainter && m_hWnd) m_pCaptionPainter->Invalidate();
}

// Nothing moves or changes size, but SWP_FRAMECHANGED makes Windows ask for the client area again
// through WM_NCCALCSIZE.
void CZorMdiChildWnd::RefreshFrame() {
  if (m_hWnd)
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 w::SWP_FRAMECHANGED | w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER |
                     w::SWP_NOACTIVATE);
}

// Passes the edges through unchanged. They come by value, so out may be the very rectangle they
// were read from, as in ConstrainToMonitor.
Rect* CZorMdiChildWnd::AdjustConstrainedRect(Rect* out, int left, int top, int right, int bottom) {
  *out = Rect{left, top, right, bottom};
  return out;
}

void CZorMdiChildWnd::ToggleMaximise() {
  SendMessage(w::WM_SYSCOMMAND, m_bMaximised ? w::SC_RESTORE : w::SC_MAXIMIZE, 0);
}

void CZorMdiChildWnd::MaximiseOwn() {
  // For an iconic frame the rectangle on screen is that of the icon, so the restore rectangle
  // saved on minimising is kept. Otherwise the present place is saved in the parent's client
  // coordinates, which MoveWindow expects.
  if (IsIconic()) {
    ShowWindow(w::SW_SHOWNORMAL);
  } else if (Window* parent = GetParent()) {
    Rect wr;
    GetWindowRect(&wr);
    parent->ScreenToClient(&wr);
    m_restoreRect = wr;
  }
  Rect target;
  AdjustRectToMonitor(&target, nullptr);
  // Moved below the title bars of its monitor, the frame gives up their height at the bottom
  // so that it still ends with the monitor's work area.
  const Rect monitor = MonitorRect(ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST), false);
  for (CCustomTitleBar* bar : TitleBars()) {
    Rect br;
    bar->GetWindowRect(&br);
    // With a work area of 0..1040 and a bar 30 high, the bottom becomes 1010; the move below then
    // shifts the frame down by 30, to 30..1040.
    if (Overlaps(br, monitor)) target.bottom -= br.Height();
  }
  MoveFrameClearOfTitleBars(target);
  // A plain move sets no maximised window style, so buttons and commands must go by this flag.
  m_bMaximised = true;
}

void CZorMdiChildWnd::RestoreOwn() {
  m_bMaximised = false;
  // With no rectangle saved the frame stays where it is. KeepOnMonitor then corrects a saved place
  // that no longer fits the monitor.
  if (!m_restoreRect.IsEmpty()) MoveWindow(m_restoreRect, w::TRUE);
  KeepOnMonitor(nullptr);
}

// ---- monitors and the workspace -------------------------------------------------------------

void CZorMdiChildWnd::KeepOnMonitor(w::HMONITOR monitor) {
  if (!m_hWnd) return;
  if (IChildFrameShell* shell = GetChildFrameShell(); shell && shell->IsFetchOnlyLoadAndQuit()) return;
  Rect wr;
  GetWindowRect(&wr);
  // Together with the 4 pixels of tolerance in ConstrainToMonitor this shift makes the limits
  // uneven: the frame may stick out 2 pixels at the left and top, and 6 at the right and bottom.
  wr.Offset(-2, -2);
  if (ConstrainToMonitor(&wr, monitor)) MoveFrameClearOfTitleBars(wr);
}

// Works in screen coordinates and reports whether the rectangle changed. The size is cut first,
// since only a rectangle that fits can be shifted wholly inside.
bool CZorMdiChildWnd::ConstrainToMonitor(Rect* rect, w::HMONITOR monitor) {
  Rect m;
  AdjustRectToMonitor(&m, monitor);
  bool changed = false;
  if (rect->Width() > m.Width() || rect->Height() > m.Height()) {
    AdjustConstrainedRect(rect, rect->left, rect->top, rect->left + std::min(rect->Width(), m.Width()),
                          rect->top + std::min(rect->Height(), m.Height()));
    changed = true;
  }
  if (rect->bottom > m.bottom + 4) {
    rect->Offset(0, m.bottom - rect->bottom);
    changed = true;
  }
  if (rect->top < m.top - 4) {
    rect->Offset(0, m.top - rect->top);
    changed = true;
  }
  if (rect->right > m.right + 4) {
    // Ends 2 pixels short of the edge: on a monitor 0..1920, 1000..2000 becomes 918..1918. A
    // full-width frame then starts at -2, which the left test below tolerates.
    rect->Offset(m.right - rect->right - 2, 0);
    changed = true;
  }
  if (rect->left < m.left - 4) {
    rect->Offset(m.left - rect->left, 0);
    changed = true;
  }
  return changed;
}

// Takes a screen rectangle and moves the frame there in workspace coordinates, lowered by the
// title bar on its monitor. With the workspace at y 50 and a bar 30 high, a top of 50 becomes 50 +
// 30 - 50 = 30.
void CZorMdiChildWnd::MoveFrameClearOfTitleBars(Rect rect) {
  if (!m_hWnd) return;
  Rect ws;
  GetWorkspaceRect(&ws);
  const Point o = ws.TopLeft();
  const Rect monitor = MonitorRect(ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST), false);
  bool cleared = false;
  for (CCustomTitleBar* bar : TitleBars()) {
    Rect br;
    bar->GetWindowRect(&br);
    // Compared on the screen as they are: a bar that starts at a monitor's edge belongs to
    // that monitor only.
    if (!Overlaps(br, monitor)) continue;
    rect.Offset(-o.x, br.Height() - o.y);
    cleared = true;
  }
  // Without a bar on this monitor the loop has not taken off the workspace origin, so it is done
  // here.
  if (!cleared) rect.Offset(-o.x, -o.y);
  MoveWindow(rect, w::TRUE);
}

void CZorMdiChildWnd::GetWorkspaceRect(Rect* rect) {
  *rect = Rect{};
  Window* owner = m_pOwnerFrame ? m_pOwnerFrame : ui::GetMainWnd();
  if (!owner || !owner->m_hWnd) return;
  owner->GetClientRect(rect);
  // A minimised main frame lies far off the screen, so its client rectangle is left unconverted,
  // with its origin at 0.
  if (!owner->IsIconic()) owner->ClientToScreen(rect);
}

void CZorMdiChildWnd::GetWorkspaceClientRect(Rect* rect) {
  *rect = Rect{};
  Window* owner = m_pOwnerFrame ? m_pOwnerFrame : ui::GetMainWnd();
  if (owner && owner->m_hWnd) owner->GetClientRect(rect);
}

// The rectangle is output only; its old content is ignored. It receives the workspace's part of
// the monitor's work area, in screen coordinates, or the whole workspace with a single monitor or
// no common area. A null monitor means the frame's own.
void CZorMdiChildWnd::AdjustRectToMonitor(Rect* rect, w::HMONITOR monitor) {
  GetWorkspaceRect(rect);
  if (MonitorCount() <= 1) return;
  if (!monitor && m_hWnd) monitor = ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST);
  const Rect both = ui::Intersect(*rect, MonitorRect(monitor, true));
  if (!both.IsEmpty()) *rect = both;
}

void CZorMdiChildWnd::GetMonitorClientRect(Rect* rect, w::HMONITOR monitor) {
  AdjustRectToMonitor(rect, monitor);
  Rect ws;
  GetWorkspaceRect(&ws);
  rect->Offset(-ws.left, -ws.top);
}

int CZorMdiChildWnd::GetMonitorIndex() {
  CMultimonitorSupport& mm = CMultimonitorSupport::Instance();
  if (!m_hWnd || mm.GetMonitorCount() <= 1) return 0;
  // An unknown monitor counts as the first, so the result can be used as an index.
  return std::max(0, mm.GetMonitorIndexFromWindow(m_hWnd));
}

void CZorMdiChildWnd::GetMonitorRectInWorkspace(Rect* rect, int monitorIndex) {
  if (!m_hWnd) {
    GetWorkspaceClientRect(rect);
    return;
  }
  CMultimonitorSupport& mm = CMultimonitorSupport::Instance();
  Rect ws;
  GetWorkspaceRect(&ws);
  // A negative index asks for the frame's own monitor; one past the last falls back to the monitor
  // nearest to the frame. Either way the full monitor counts, not its work area.
  const int index = monitorIndex < 0 ? GetMonitorIndex() : monitorIndex;
  Rect monitor = mm.GetMonitorCount() > index ? Rect(mm.GetMonitorRect(index))
                                              : MonitorRect(ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST), false);
  *rect = ui::Intersect(ws, monitor);
  rect->Offset(-ws.left, -ws.top);
}

void CZorMdiChildWnd::EnableCloseCommand(bool enable) {
  if (m_bCloseEnabled == enable) return;
  m_bCloseEnabled = enable;
  RedrawCaption();
}

// ---- caption --------------------------------------------------------------------------------

Rect CZorMdiChildWnd::GetCaptionElementScreenRect(int element) {
  if (element < 0 || element >= 10 || !m_pCaptionPainter || !m_hWnd) return Rect{};
  // The stored rectangles are relative to the window's top left corner, hence the shift to the
  // screen.
  Rect r = m_captionState.elements[element];
  Rect wr;
  GetWindowRect(&wr);
  r.Offset(wr.left, wr.top);
  return r;
}

// Slots 0 to 5 hold the caption, the minimise, maximise and close buttons, the fourth button and
// the indicator square. An empty rectangle stands for an absent button, which is then neither
// drawn by PaintThemed nor hit.
void CZorMdiChildWnd::SetCaptionLayout(const Rect (&elements)[10]) {
  std::copy(std::begin(elements), std::end(elements), std::begin(m_captionState.elements));
  m_bCaptionLayoutKnown = true;
}

bool CZorMdiChildWnd::IsCaptionActive() const {
  return m_pCaptionPainter && m_pCaptionPainter->GetLastActive() != 0;
}

// Does the bookkeeping of a maximise, activation and restore rectangle included, but does not move
// the frame to its maximised place.
void CZorMdiChildWnd::PrepareOwnMaximise() {
  if (IsIconic()) {
    ShowWindow(w::SW_SHOWNORMAL);
  } else {
    if (ui::MdiFrameWnd* mdi = GetMDIFrame()) mdi->MDIActivate(this);
    if (Window* parent = GetParent()) {
      Rect wr;
      GetWindowRect(&wr);
      parent->ScreenToClient(&wr);
      m_restoreRect = wr;
    }
  }
  m_bMaximised = true;
}

void CZorMdiChildWnd::GetViewScreenRect(Rect* rect) {
  Window* view = GetActiveView();
  if (!view) view = this;
  view->GetClientRect(rect);
  view->ClientToScreen(rect);
}

// Buttons are numbered 1 minimise, 2 maximise and 3 close; 0 is none. A disabled close button
// counts as none, and an unchanged state is not redrawn, which keeps the tracking timer from
// causing needless painting.
void CZorMdiChildWnd::SetPressedButtonFromHit(w::UINT hit) {
  int pressed = 0;
  if (hit == w::HTMINBUTTON) pressed = 1;
  if (hit == w::HTMAXBUTTON) pressed = 2;
  if (hit == w::HTCLOSE && m_bCloseEnabled) pressed = 3;
  if (pressed == m_captionState.pressedButton) return;
  m_captionState.pressedButton = pressed;
  RedrawCaption();
}

// ---- caption-painter callbacks --------------------------------------------------------------

w::UINT CZorMdiChildWnd::GetCaptionFlags() {
  w::UINT flags = m_pCaptionPainter ? static_cast<w::UINT>(m_pCaptionPainter->GetFlags()) : 0;
  if (IsCaptionActive()) flags |= w::DC_ACTIVE;
  return flags;
}

w::UINT CZorMdiChildWnd::GetMinButtonState() {
  // On an iconic frame this button restores, matching the command that OnNcLButtonUpMsg sends for
  // it.
  w::UINT state = IsIconic() ? w::DFCS_CAPTIONRESTORE : w::DFCS_CAPTIONMIN;
  if (m_captionState.pressedButton == 1) state |= w::DFCS_PUSHED;
  return state | w::DFCS_TRANSPARENT;
}

w::UINT CZorMdiChildWnd::GetMaxButtonState() {
  w::UINT state = m_bMaximised ? w::DFCS_CAPTIONRESTORE : w::DFCS_CAPTIONMAX;
  if (m_captionState.pressedButton == 2) state |= w::DFCS_PUSHED;
  return state | w::DFCS_TRANSPARENT;
}

w::UINT CZorMdiChildWnd::GetCloseButtonState() {
  w::UINT state = w::DFCS_CAPTIONCLOSE;
  if (m_captionState.pressedButton == 3) state |= w::DFCS_PUSHED;
  if (!m_bCloseEnabled) state |= w::DFCS_INACTIVE;
  return state | w::DFCS_TRANSPARENT;
}

w::HFONT CZorMdiChildWnd::GetCaptionFont() {
  if (!m_pCaptionPainter) return nullptr;
  return static_cast<w::HFONT>(m_pCaptionPainter->GetCaptionFont().m_hObject);
}

bool CZorMdiChildWnd::PaintClassic(const CaptionPaintContext& pc) {
  CaptionLayout layout;
  if (!LayoutClassic(pc, layout)) return false;
  Rect elements[10];
  elements[0] = layout.caption;
  elements[1] = (layout.style & w::WS_MINIMIZEBOX) ? layout.minButton : Rect{};
  elements[2] = (layout.style & w::WS_MAXIMIZEBOX) ? layout.maxButton : Rect{};
  elements[3] = layout.closeButton;
  elements[4] = layout.fourthButton;
  elements[5] = layout.indicatorSquare;
  // Stored before painting, so that hit testing knows the buttons even when the painting below
  // fails.
  SetCaptionLayout(elements);
  if (!CCaptionPainterStd::PaintClassic(pc)) return false;
  if (m_bCaptionLayoutKnown) {
    Rect iconRect{2, 0, 2 + Sm(w::SM_CXSIZE) - 4, layout.caption.bottom};
    DrawCaptionIcon(pc.dc, iconRect);
  }
  return true;
}

// Draws from the stored button rectangles, so SetCaptionLayout must have run for the present size,
// as PaintCaption sees to.
bool CZorMdiChildWnd::PaintThemed(const CaptionPaintContext& pc, HTHEME theme) {
  const CUxThemeDll& ux = CUxThemeDll::Instance();
  const int border = 3;
  const Rect band{border, border, pc.width - border, border + Sm(w::SM_CYCAPTION) - border};
  ux.DrawThemeBackground(theme, pc.dc->m_hDC, WP_CAPTION, pc.active ? CS_ACTIVE : CS_INACTIVE, &band,
                         nullptr);
  auto buttonState = [this](int button) {
    // The numbers are the theme's button states: 1 normal, 2 hot, 3 pushed, 4 disabled. Disabled
    // wins over pushed, and pushed over hot.
    if (button == 3 && !m_bCloseEnabled) return 4;
    if (m_captionState.pressedButton == button) return 3;
    if (m_captionState.hotButton == button) return 2;
    return 1;
  };
  const Rect& minR = m_captionState.elements[1];
  const Rect& maxR = m_captionState.elements[2];
  const Rect& closeR = m_captionState.elements[3];
  if (!maxR.IsEmpty())
    ux.DrawThemeBackground(theme, pc.dc->m_hDC, m_bMaximised ? WP_RESTOREBUTTON : WP_MAXBUTTON,
                           buttonState(2), &maxR, nullptr);
  if (!minR.IsEmpty())
    ux.DrawThemeBackground(theme, pc.dc->m_hDC, IsIconic() ? WP_RESTOREBUTTON : WP_MINBUTTON,
                           buttonState(1), &minR, nullptr);
  if (!closeR.IsEmpty())
    ux.DrawThemeBackground(theme, pc.dc->m_hDC, WP_CLOSEBUTTON, buttonState(3), &closeR, nullptr);
  const Rect iconRect = m_captionState.elements[0].IsEmpty()
                            ? Rect{border, band.top, border + 16, band.bottom}
                            : Rect{border, band.top, border + Sm(w::SM_CXSIZE) - 4, band.bottom};
  DrawCaptionIcon(pc.dc, iconRect);
  const bool iconDrawn = m_captionContentLeft != 0;
  // The text ends 2 pixels before the leftmost button present, and 18 earlier still with an icon.
  // With the minimise button at 140 and an icon it ends at 140 - 2 - 18 = 120.
  const int textRight = (minR.IsEmpty() ? (maxR.IsEmpty() ? closeR.left : maxR.left) : minR.left) - 2 -
                        (iconDrawn ? 18 : 0);
  Rect text{Sm(w::SM_CXSIZE) - 4, band.top, textRight, band.bottom};
  w::HGDIOBJ oldFont = nullptr;
  if (w::HFONT f = GetCaptionFont()) oldFont = pc.dc->SelectObject(f);
  const w::COLORREF oldColor = pc.dc->SetTextColor(GetSchemeColor(w::COLOR_CAPTIONTEXT));
  const int oldMode = pc.dc->SetBkMode(w::TRANSPARENT);
  pc.dc->DrawText(GetWindowText(), &text, w::DT_SINGLELINE | w::DT_VCENTER);
  pc.dc->SetBkMode(oldMode);
  pc.dc->SetTextColor(oldColor);
  if (oldFont) pc.dc->SelectObject(oldFont);
  return true;
}

// ---- framework ------------------------------------------------------------------------------

w::BOOL CZorMdiChildWnd::PreCreateWindow(w::CREATESTRUCT& cs) {
  cs.style |= w::WS_CLIPSIBLINGS | w::WS_CLIPCHILDREN;
  Window* main = ui::GetMainWnd();
  // Only a frame with an explicit place and size is corrected; a default position is no real
  // coordinate, and a minimised main frame offers no workspace to fit into.
  if (!(main && main->IsIconic()) && cs.cx > 0 && cs.cy > 0 && cs.x != w::CW_USEDEFAULT) {
    ui::Hwnd parent = cs.hwndParent;
    Rect r{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
    // The creation data is relative to the parent while the limits are on the screen, so the
    // rectangle goes to the screen and comes back only if it was changed.
    ui::MapWindowPoints(parent, nullptr, &r);
    Rect before = r;
    if (ConstrainToMonitor(&r, ui::MonitorFromRect(&before, w::MONITOR_DEFAULTTONEAREST))) {
      ui::MapWindowPoints(nullptr, parent, &r);
      cs.x = r.left;
      cs.y = r.top;
      cs.cx = r.Width();
      cs.cy = r.Height();
    }
  }
  if (!MdiChildWnd::PreCreateWindow(cs)) return w::FALSE;
  // Cleared after the base call, so that an edge added there goes too; OnNcCalcSizeMsg leaves room
  // only for the frame's own border.
  cs.dwExStyle &= ~static_cast<DWORD>(w::WS_EX_CLIENTEDGE);
  return w::TRUE;
}

w::BOOL CZorMdiChildWnd::LoadFrame(w::UINT nIDResource, DWORD style, Window* parent,
                                   ui::CreateContext* context) {
  // The frame starts hidden and has no sizing border of its own; OnNcHitTestMsg and OnSetCursorMsg
  // supply the sizing edges instead.
  style &= ~static_cast<DWORD>(w::WS_VISIBLE | w::WS_THICKFRAME);
  if (context && context->m_pCurrentFrame) parent = context->m_pCurrentFrame;
  return MdiChildWnd::LoadFrame(nIDResource, style, parent, context);
}

w::BOOL CZorMdiChildWnd::DestroyWindow() {
  m_bDestroying = true;
  return MdiChildWnd::DestroyWindow();
}

w::LRESULT CZorMdiChildWnd::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  // Both messages end here, before the message map and the default procedure can see them.
  if (message == 0xAE || message == 0xAF) return 0;
  return MdiChildWnd::WindowProc(message, wParam, lParam);
}

// Runs the default handling with the caption styles off for its duration, because the default
// procedure would otherwise paint the standard caption over the one drawn here.
w::LRESULT CZorMdiChildWnd::DefaultWithoutCaption(w::UINT message, WPARAM wParam, LPARAM lParam) {
  const w::LONG_PTR style = ui::GetWindowLongPtr(m_hWnd, w::GWL_STYLE);
  ui::SetWindowLongPtr(m_hWnd, w::GWL_STYLE,
                       style & ~static_cast<w::LONG_PTR>(w::WS_CAPTION | w::WS_MINIMIZEBOX | w::WS_MAXIMIZEBOX));
  const w::LRESULT result = DefWindowProc(message, wParam, lParam);
  // The default handling can run a whole move or size loop, in which the window may be destroyed;
  // the style is put back only on a live window.
  if (ui::IsWindow(m_hWnd)) ui::SetWindowLongPtr(m_hWnd, w::GWL_STYLE, style);
  return result;
}

// ---- messages -------------------------------------------------------------------------------

w::LRESULT CZorMdiChildWnd::OnCreateMsg(WPARAM, LPARAM l) {
  if (OnCreateChild(reinterpret_cast<w::CREATESTRUCT*>(l)) == -1) return -1;
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnDestroyMsg(WPARAM, LPARAM) {
  // Told before OnDestroy, while the active view that leads to the document can still be reached.
  if (IFrameStudyDocument* doc = GetStudyDocument()) doc->OnFrameShown(false);
  OnDestroy();
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnSizeMsg(WPARAM wParam, LPARAM lParam) {
  OnSize(static_cast<w::UINT>(wParam), w::LOWORD(lParam), w::HIWORD(lParam));
  RedrawCaption();
  if (wParam == w::SIZE_RESTORED || wParam == w::SIZE_MAXIMIZED) {
    for (SMinimisedSlot& slot : MinimisedSlots())
      if (slot.frame == m_hWnd) {
        // Only the mark is cleared. The slot keeps its rectangle, and TakeMinimisedSlot hands it
        // to the next frame that needs one.
        slot.used = false;
        break;
      }
  } else if (wParam == w::SIZE_MINIMIZED) {
    TakeMinimisedSlot();
  }
  return 0;
}

// Finds a place for a minimised frame in just two cases: it straddles the right edge of its
// monitor beside one that ends higher, or it hangs below a monitor that ends above the application
// area. Otherwise it stays where it was put and takes no slot.
void CZorMdiChildWnd::TakeMinimisedSlot() {
  Window* parent = GetParent();
  if (!parent) return;
  CMultimonitorSupport& mm = CMultimonitorSupport::Instance();
  Rect c;
  parent->GetClientRect(&c);
  Rect wr;
  GetWindowRect(&wr);
  const int width = wr.Width(), height = wr.Height();
  if (width <= 0 || height <= 0) return;
  const int index = mm.FindMonitorByX(wr.left);
  if (index < 0) return;
  const Rect m = mm.GetMonitorArea(index, false);
  const Rect a = mm.GetApplicationArea();
  // The icons per row: the first monitor extended over the further monitors of its row.
  const std::vector<RECT> monitors = mm.GetUsedMonitorRects();
  int rowWidth = 0;
  if (!monitors.empty()) {
    Rect first = monitors[0];
    for (std::size_t i = 1; i < monitors.size(); ++i) {
      const Rect& r = monitors[i];
      // Only monitors level with the first and of the same size extend the row: three of 1920 give
      // 5760, which holds 36 icons of width 160.
      if (r.top == first.top && r.bottom == first.bottom && r.Width() == first.Width())
        first.right = std::max(first.right, r.right);
    }
    rowWidth = first.Width();
  }
  const int perRow = std::max(1, rowWidth / width);
  std::vector<SMinimisedSlot>& slots = MinimisedSlots();
  const int count = static_cast<int>(slots.size());
  Rect slotRect;
  bool take = false;
  const Rect next = index + 1 < mm.GetMonitorCount() ? Rect(mm.GetMonitorArea(index + 1, false)) : Rect{};
  if (m.top == a.top && m.bottom == a.bottom && wr.left < m.right && wr.right > m.right &&
      !next.IsEmpty() && next.bottom < wr.bottom) {
    int column = count % perRow, row = count / perRow;
    if (count == 0) {
      // The slot's top lies row * height above the client's bottom, so row 1 stands directly on
      // that bottom.
      row = 1;
      column = 0;
    } else {
      Rect last = slots.back().rect;
      parent->ClientToScreen(&last);
      // Starts a new row when the next icon would lie across the monitor boundary: with the last
      // one ending at 1900, a width of 160 and the next monitor at 1920, it would cover
      // 1900..2060.
      if (next.left > last.right && next.left < last.right + width) {
        row = count / perRow + 1;
        column = 0;
      }
    }
    slotRect = Rect{c.left + column * width, c.bottom - row * height, c.left + column * width + width,
                    c.bottom - row * height + height};
    take = true;
  } else if (m.bottom != a.bottom && wr.bottom > m.bottom) {
    const int column = count % perRow;
    Rect mClient = m;
    parent->ScreenToClient(&mClient);
    // The monitor's bottom is compared in the parent's client coordinates, so the slot stays
    // inside the client area even if the monitor reaches lower.
    const int bottom = std::min(mClient.bottom, c.bottom);
    slotRect = Rect{c.left + column * width, bottom - height, c.left + column * width + width, bottom};
    // The taskbar of the layer's display record raises the slot by its height.
    w::APPBARDATA bar;
    if (!mm.IsPrimaryAtBottom() && ui::SHAppBarMessage(w::ABM_GETTASKBARPOS, &bar) && !bar.rc.IsEmpty())
      slotRect.Offset(0, -bar.rc.Height());
    take = true;
  }
  if (!take) return;
  // A slot given up earlier is preferred, and its own rectangle is used; the one computed above
  // serves only when a new slot is added.
  for (SMinimisedSlot& slot : slots)
    if (!slot.used) {
      slot.frame = m_hWnd;
      slot.used = true;
      MoveWindow(slot.rect, w::TRUE);
      return;
    }
  MoveWindow(slotRect, w::TRUE);
  slots.push_back(SMinimisedSlot{m_hWnd, true, slotRect});
}

w::LRESULT CZorMdiChildWnd::OnSizingMsg(WPARAM wParam, LPARAM lParam) {
  // Sizing by hand ends the own maximised state, so the next maximise saves a new restore
  // rectangle.
  m_bMaximised = false;
  IChildFrameShell* shell = GetChildFrameShell();
  if (shell && shell->IsFixedCellSizing())
    SnapSizing(static_cast<w::UINT>(wParam), reinterpret_cast<Rect*>(lParam));
  return Default();
}

// Corrects the drag rectangle in place; returning TRUE tells Windows to use it. The limits are the
// workspace at the sides and the monitor's part of it above and below. m_bSnapped records a
// correction for EndMoveSize.
w::LRESULT CZorMdiChildWnd::OnMovingMsg(WPARAM, LPARAM lParam) {
  auto* r = reinterpret_cast<Rect*>(lParam);
  if (!r) return 0;
  Rect c, m;
  GetWorkspaceRect(&c);
  AdjustRectToMonitor(&m, nullptr);
  if (r->left < c.left)
    r->Offset(c.left - r->left, 0);
  else if (r->right > c.right)
    r->Offset(c.right - r->right, 0);
  if (r->top != 0) {
    bool overlapped = false;
    for (CCustomTitleBar* bar : TitleBars()) {
      Rect br;
      bar->GetWindowRect(&br);
      // The bar's area is stretched up to the top of the workspace, so a frame dragged above the
      // bar still meets it.
      br.top = c.top;
      if (!Overlaps(*r, br)) continue;
      overlapped = true;
      // This cuts the height, whereas the last correction in this method shifts the frame and
      // keeps its size.
      if (r->bottom > m.bottom) r->bottom = m.bottom;
      m_bSnapped = true;
    }
    if (!overlapped && r->top < m.top) {
      r->Offset(0, m.top - r->top);
      m_bSnapped = true;
    }
  }
  if (r->left < m.left || r->right > m.right) {
    CMultimonitorSupport& mm = CMultimonitorSupport::Instance();
    // The right edge is exclusive, so the last pixel inside is right - 1; a frame ending at 1920
    // still belongs to the monitor 0..1920.
    const int x = r->left < m.left ? r->left : r->right - 1;
    const int index = mm.GetMonitorIndexFromPoint(x, r->top);
    if (index >= 0) {
      const Rect usable = mm.GetMonitorArea(index, false);
      // The part of the workspace below the neighbouring monitor's usable area, where a frame
      // would be out of sight.
      const Rect strip{usable.left, usable.bottom, usable.right, c.bottom};
      if (Overlaps(*r, strip)) {
        m_bSnapped = true;
        if (r->top < m.top) r->top = usable.top;
      }
    }
  }
  if (r->bottom > m.bottom) r->Offset(0, m.bottom - r->bottom);
  return w::TRUE;
}

w::LRESULT CZorMdiChildWnd::OnWindowPosChangingMsg(WPARAM wParam, LPARAM lParam) {
  auto* pos = reinterpret_cast<w::WINDOWPOS*>(lParam);
  if (!pos) return 0;
  if (!m_bMovable) {
    // A frame that may not move is held by adding these flags, whoever asked for the change.
    pos->flags |= w::SWP_NOSIZE | w::SWP_NOMOVE;
    return 0;
  }
  const w::LRESULT result = DefWindowProc(w::WM_WINDOWPOSCHANGING, wParam, lParam);
  // A pure move passes unchanged; only a change that may alter the size is kept clear of the title
  // bars.
  if (pos->flags & w::SWP_NOSIZE) return result;
  Window* owner = m_pOwnerFrame ? m_pOwnerFrame : ui::GetMainWnd();
  Rect area;
  GetWorkspaceClientRect(&area);
  for (CCustomTitleBar* bar : TitleBars()) {
    // The bar in the workspace's client coordinates, where the workspace's frames lie.
    Rect br;
    bar->GetWindowRect(&br);
    if (owner) owner->ScreenToClient(&br);
    const Rect barArea{br.left, br.top, br.right - 2, br.top + br.Height()};
    const Rect next{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
    if (!Overlaps(next, barArea)) continue;
    // A frame set to y 10 under a bar covering 0..30 is pushed down to 30. The left limit is
    // tested last, so a frame wider than the workspace stays aligned with its left side.
    if (pos->y < barArea.bottom) pos->y = barArea.bottom;
    if (pos->x + pos->cx > area.right) pos->x = area.right - pos->cx;
    if (pos->x < area.left) pos->x = area.left;
  }
  return result;
}

w::LRESULT CZorMdiChildWnd::OnWindowPosChangedMsg(WPARAM wParam, LPARAM lParam) {
  const w::LRESULT result = Default();
  auto* pos = reinterpret_cast<w::WINDOWPOS*>(lParam);
  if (m_bNotifyPositionChanges && pos &&
      (pos->flags & (w::SWP_NOMOVE | w::SWP_NOSIZE)) != (w::SWP_NOMOVE | w::SWP_NOSIZE)) {
    const w::UINT msg = ui::RegisterWindowMessage(kParentPositionChanged);
    // Sent rather than posted, because lParam points to position data that is valid only during
    // this message. The frame's handle goes along as wParam.
    SendMessageToDescendants(msg, reinterpret_cast<w::WPARAM>(m_hWnd), lParam, w::TRUE);
  }
  (void)wParam;
  return result;
}

IFrameImageView* CZorMdiChildWnd::GetImageView() {
  return dynamic_cast<IFrameImageView*>(GetActiveView());
}

// Pairs with EndMoveSize. With a single monitor the start monitor stays null, which KeepOnMonitor
// reads as the nearest one.
void CZorMdiChildWnd::BeginMoveSize() {
  if (MonitorCount() > 1) m_moveStartMonitor = ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST);
  if (GetImageView()) GetActiveView()->SendMessage(w::WM_ENTERSIZEMOVE, 0, 0);
}

void CZorMdiChildWnd::EndMoveSize(bool useStartMonitor, bool force) {
  bool keep = force;
  // Without force a single monitor needs no correction. With several, arriving on another monitor
  // is reason enough; on the same one, m_bSnapped from the drag also suffices.
  if (!force && MonitorCount() > 1) {
    const w::HMONITOR now = ui::MonitorFromWindow(m_hWnd, w::MONITOR_DEFAULTTONEAREST);
    if (now == m_moveStartMonitor) {
      Rect wr;
      GetWindowRect(&wr);
      int touched = 0;
      for (int i = 1; i <= MonitorCount(); ++i)
        if (Overlaps(wr, MonitorRect(reinterpret_cast<w::HMONITOR>(static_cast<std::intptr_t>(i)), false)))
          ++touched;
      if (touched > 1 || m_bSnapped) {
        m_bSnapped = false;
        keep = true;
      }
    } else {
      keep = true;
    }
  }
  if (keep) {
    KeepOnMonitor(useStartMonitor ? m_moveStartMonitor : nullptr);
    if (IFrameStudyDocument* doc = GetStudyDocument()) doc->RefreshLayout();
  }
  // Cleared only after KeepOnMonitor has used it, so a later move does not start from an old
  // monitor.
  m_moveStartMonitor = nullptr;
  // Posted, so the view handles the end of the move after the message now being processed.
  if (GetImageView()) GetActiveView()->PostMessage(w::WM_EXITSIZEMOVE, 0, 0);
}

// Sizes the window so that the image grid fills the view, and writes back the zoom really reached.
// With keepWidth the view's width stays, the height follows from the aspect ratio, and the zoom
// passed in is not used.
void CZorMdiChildWnd::FitWindowToZoom(double* zoom, bool keepWidth) {
  IFrameStudyDocument* doc = GetStudyDocument();
  int columns = 0, rows = 0;
  if (!m_hWnd || !zoom || !doc || !doc->GetLayoutCells(&columns, &rows)) return;
  const ui::Size image = doc->GetImageSize();
  const double extentWidth = static_cast<double>(image.cx) * columns;
  const double extentHeight = static_cast<double>(image.cy) * rows;
  if (extentWidth <= 0 || extentHeight <= 0) return;
  w::WINDOWPLACEMENT placement;
  if (!ui::GetWindowPlacement(m_hWnd, &placement)) return;
  const Rect r = placement.rcNormalPosition;
  // The view's client area in frame-window coordinates, and the border extra around it.
  Rect v;
  GetViewScreenRect(&v);
  Rect wr;
  GetWindowRect(&wr);
  v.Offset(-wr.left, -wr.top);
  // What the window needs beyond its view: border, caption and whatever else surrounds the view.
  const int extraWidth = r.Width() - v.Width(), extraHeight = r.Height() - v.Height();
  Rect monitor;
  GetMonitorRectInWorkspace(&monitor, -1);
  double width = keepWidth ? v.Width() : extentWidth * *zoom;
  double height = keepWidth ? v.Width() * (extentHeight / extentWidth) : extentHeight * *zoom;
  // Too large for the monitor: scaled down, keeping the aspect ratio, until the window fits.
  const double fitX = (monitor.Width() - extraWidth) / width, fitY = (monitor.Height() - extraHeight) / height;
  const double fit = std::min(fitX, fitY);
  // Images of 512 by 512 in 2 columns at zoom 1.5 want 1536 by 768. With an extra of 6 by 26 on a
  // 1280 by 1024 monitor the factor is 1274 / 1536, giving 1274 by 637 and a zoom of about 1.24.
  if (width + extraWidth > monitor.Width() || height + extraHeight > monitor.Height()) {
    width *= fit;
    height *= fit;
  }
  const int viewWidth = static_cast<int>(width + 0.5), viewHeight = static_cast<int>(height + 0.5);
  *zoom = viewWidth / extentWidth;
  placement.rcNormalPosition =
      Rect{r.left, r.top, r.left + viewWidth + extraWidth, r.top + viewHeight + extraHeight};
  // Setting the placement would otherwise show a window that is still hidden.
  if (!IsWindowVisible()) placement.showCmd = w::SW_HIDE;
  // Notes the monitor before the size changes, so EndMoveSize brings the frame back to that one
  // even if its new size reaches mostly onto another.
  BeginMoveSize();
  ui::SetWindowPlacement(m_hWnd, &placement);
  EndMoveSize(true, true);
}

w::LRESULT CZorMdiChildWnd::OnEnterSizeMoveMsg(WPARAM, LPARAM) {
  BeginMoveSize();
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnExitSizeMoveMsg(WPARAM, LPARAM) {
  // Ends the move first, so the view refreshes at the frame's final place and size.
  EndMoveSize(false, false);
  if (IFrameImageView* view = GetImageView(); view && view->WantsRefreshAfterSizeMove())
    view->RefreshAfterSizeMove();
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnShowWindowMsg(WPARAM, LPARAM) {
  // Corrected before the default handling.
  KeepOnMonitor(nullptr);
  return Default();
}

w::LRESULT CZorMdiChildWnd::OnSysCommandMsg(WPARAM wParam, LPARAM) {
  // Windows uses the low four bits itself: a double-click on the caption arrives as 0xF032 and
  // must still match SC_MAXIMIZE, 0xF030.
  const w::WPARAM command = wParam & 0xFFF0;
  if (command == w::SC_MAXIMIZE) {
    // The command works as a toggle, so the maximise button can send it in both states. It is not
    // passed on, as the standard maximise would bypass the frame's own.
    if (m_bMaximised)
      RestoreOwn();
    else
      MaximiseOwn();
    EnsureMinimumHeight();
    RedrawWindow(nullptr, nullptr, w::RDW_FRAME | w::RDW_INVALIDATE);
    return 0;
  }
  if (command == w::SC_MINIMIZE) {
    if (!m_bMovable) return 0;
    // A maximised frame already has its restore rectangle; saving now would replace it with the
    // maximised place.
    if (!m_bMaximised)
      if (Window* parent = GetParent()) {
        Rect wr;
        GetWindowRect(&wr);
        parent->ScreenToClient(&wr);
        m_restoreRect = wr;
      }
    m_bMaximised = false;
    return Default();
  }
  const w::LRESULT result = Default();
  // The default handling comes first, to open an icon before the frame is moved back.
  if (command == w::SC_RESTORE && ui::IsWindow(m_hWnd)) {
    RestoreOwn();
    EnsureMinimumHeight();
  }
  return result;
}

w::LRESULT CZorMdiChildWnd::OnMdiActivateMsg2(WPARAM wParam, LPARAM lParam) {
  const w::LRESULT result = OnMdiActivateMsg(wParam, lParam);
  // For an MDI child, lParam is the window being activated, so this also turns the flag off when
  // another frame takes over.
  m_bActive = reinterpret_cast<ui::Hwnd>(lParam) == m_hWnd;
  if (m_pCaptionPainter) m_pCaptionPainter->OnNcActivate(m_bActive);
  return result;
}

w::LRESULT CZorMdiChildWnd::OnMouseActivateMsg(WPARAM, LPARAM) {
  const w::LRESULT result = Default();
  RedrawCaption();
  return result;
}

w::LRESULT CZorMdiChildWnd::OnNcActivateMsg(WPARAM wParam, LPARAM) {
  // The painter takes the place of the default handling, which would draw the standard caption.
  if (m_pCaptionPainter) m_pCaptionPainter->OnNcActivate(wParam != 0);
  else Default();
  Point cursor;
  ui::GetCursorPos(&cursor);
  const auto hit = static_cast<w::UINT>(
      SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(cursor.x, cursor.y)));
  // The hit test just sent already clears the pressed button when the cursor is off the buttons;
  // this line follows a cursor that is over one.
  if (m_captionState.pressedButton != 0) SetPressedButtonFromHit(hit);
  return w::TRUE;
}

w::LRESULT CZorMdiChildWnd::OnNcCalcSizeMsg(WPARAM wParam, LPARAM lParam) {
  // An icon keeps the standard layout.
  if (IsIconic()) return Default();
  Rect* r = wParam ? &reinterpret_cast<w::NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                   : reinterpret_cast<Rect*>(lParam);
  r->Inflate(-3, -3);
  // A window of 400 by 300 shrinks to 3..397 by 3..297; with a caption metric of 23 the top then
  // moves to 23. The caption height thus includes the border, and the tests below keep a tiny
  // window from turning inside out.
  r->top += Sm(w::SM_CYCAPTION) - 3;
  if (r->bottom < r->top) r->bottom = r->top;
  if (r->right < r->left) r->right = r->left;
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnNcHitTestMsg(WPARAM, LPARAM lParam) {
  const Point screen = PointOf(lParam);
  Rect wr;
  GetWindowRect(&wr);
  const Point p{screen.x - wr.left, screen.y - wr.top};
  static const struct {
    int element;
    int hot;
    w::LRESULT code;
  } buttons[] = {{3, 3, w::HTCLOSE}, {2, 2, w::HTMAXBUTTON}, {1, 1, w::HTMINBUTTON}};
  // Tested before the edges, so a button wins where both would apply. The buttons' rectangles are
  // window coordinates, hence the converted point.
  for (const auto& b : buttons)
    if (m_captionState.elements[b.element].Contains(p)) {
      if (m_captionState.hotButton != b.hot) {
        m_captionState.hotButton = b.hot;
        RedrawCaption();
      }
      return b.code;
    }
  // Leaving the buttons clears both states, so merely asking for a hit test can change the
  // caption's look.
  if (m_captionState.hotButton || m_captionState.pressedButton) {
    m_captionState.hotButton = 0;
    m_captionState.pressedButton = 0;
    RedrawCaption();
  }
  if (IsIconic()) return w::HTNOWHERE;
  Rect client;
  GetClientRect(&client);
  ClientToScreen(&client);
  if (client.Contains(screen)) return w::HTCLIENT;
  const bool left = screen.x < client.left, right = screen.x >= client.right;
  const bool above = screen.y < client.top, below = screen.y >= client.bottom;
  // Corners come before edges, since a corner point also satisfies the single edge tests.
  if (right && below) return w::HTBOTTOMRIGHT;
  if (left && above) return w::HTTOPLEFT;
  if (left && below) return w::HTBOTTOMLEFT;
  if (right && above) return w::HTTOPRIGHT;
  if (below) return w::HTBOTTOM;
  if (left) return w::HTLEFT;
  if (right) return w::HTRIGHT;
  // What is left lies above the client area, between its sides. Only the thin line at the very top
  // sizes the frame; the rest is caption and drags it.
  if (screen.y < wr.top + Sm(w::SM_CYBORDER)) return w::HTTOP;
  return w::HTCAPTION;
}

void CZorMdiChildWnd::PaintNonClient() {
  // This context covers the whole window with its origin at the window's corner, matching the
  // stored button rectangles.
  ui::WindowDc dc(this);
  PaintCaption(&dc, IsCaptionActive());
}

void CZorMdiChildWnd::PaintCaption(ui::Dc* dc, bool active) {
  Rect wr;
  GetWindowRect(&wr);
  const int width = wr.Width(), height = wr.Height();
  if (width <= 0 || height <= 0) return;
  // The frame border, then the caption band over the top of the window.
  const w::HBRUSH border =
      ui::CreateSolidBrush(GetSchemeColor(active ? w::COLOR_ACTIVEBORDER : w::COLOR_INACTIVEBORDER));
  Rect whole{0, 0, width, height};
  // Three outlines of one pixel each fill the border that OnNcCalcSizeMsg reserves.
  for (int i = 0; i < 3; ++i) {
    dc->FrameRect(&whole, border);
    whole.Inflate(-1, -1);
  }
  ui::DeleteObject(border);
  const int captionHeight = std::min(height, Sm(w::SM_CYCAPTION));
  CaptionPaintContext pc;
  pc.dc = dc;
  pc.width = width;
  pc.height = captionHeight;
  pc.active = active;
  HTHEME theme = CUxThemeDll::Instance().OpenThemeData(m_hWnd, L"WINDOW");
  if (theme) {
    // The themed branch paints over the layout of the classic one for the button rectangles.
    CaptionLayout layout;
    LayoutClassic(pc, layout);
    Rect elements[10];
    elements[0] = layout.caption;
    elements[1] = (layout.style & w::WS_MINIMIZEBOX) ? layout.minButton : Rect{};
    elements[2] = (layout.style & w::WS_MAXIMIZEBOX) ? layout.maxButton : Rect{};
    elements[3] = layout.closeButton;
    SetCaptionLayout(elements);
    PaintThemed(pc, theme);
    CUxThemeDll::Instance().CloseThemeData(theme);
  } else {
    PaintClassic(pc);
  }
}

w::LRESULT CZorMdiChildWnd::OnNcPaintMsg(WPARAM, LPARAM) {
  PaintNonClient();
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnNcLButtonDownMsg(WPARAM wParam, LPARAM lParam) {
  SetPressedButtonFromHit(static_cast<w::UINT>(wParam));
  // Away from the buttons the default procedure does the moving and sizing.
  if (m_captionState.pressedButton == 0) DefaultWithoutCaption(w::WM_NCLBUTTONDOWN, wParam, lParam);
  // The default handling may have destroyed the window, so it is checked first. While a button is
  // down, the timer follows the cursor.
  if (ui::IsWindow(m_hWnd) && m_captionState.pressedButton != 0)
    m_captionState.trackTimer = SetTimer(kTrackTimer, kTrackInterval);
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnTimerMsg(WPARAM wParam, LPARAM lParam) {
  if (wParam == kTrackTimer) {
    Point cursor;
    ui::GetCursorPos(&cursor);
    const auto hit = static_cast<w::UINT>(
        SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(cursor.x, cursor.y)));
    SetPressedButtonFromHit(hit);
    // Once the cursor is off the buttons, nothing is pressed any more and the polling ends; a
    // later release then does nothing special.
    if (m_captionState.pressedButton == 0) {
      KillTimer(kTrackTimer);
      m_captionState.trackTimer = 0;
    }
  }
  return DefWindowProc(w::WM_TIMER, wParam, lParam);
}

w::LRESULT CZorMdiChildWnd::OnNcLButtonUpMsg(WPARAM wParam, LPARAM lParam) {
  if (m_captionState.pressedButton == 0) return Default();
  if (m_captionState.trackTimer) {
    KillTimer(kTrackTimer);
    m_captionState.trackTimer = 0;
  }
  // The state is reset before the command is sent, since closing may destroy the frame; after the
  // switch no member is touched.
  m_captionState.pressedButton = 0;
  m_captionState.hotButton = 0;
  RedrawCaption();
  // The command follows the button under the cursor on release, not the one first pressed.
  switch (wParam) {
    case w::HTMINBUTTON:
      SendMessage(w::WM_SYSCOMMAND, IsIconic() ? w::SC_RESTORE : w::SC_MINIMIZE, lParam);
      break;
    case w::HTMAXBUTTON:
      SendMessage(w::WM_SYSCOMMAND, w::SC_MAXIMIZE, lParam);
      break;
    case w::HTCLOSE:
      SendMessage(w::WM_SYSCOMMAND, w::SC_CLOSE, lParam);
      break;
    default:
      break;
  }
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnNcMouseMoveMsg(WPARAM, LPARAM) {
  const w::LRESULT result = Default();
  // Windows reports the leaving once per request, so the flag limits the requests to one and
  // OnNcMouseLeaveMsg allows the next.
  if (!m_bMouseLeaveTracked) {
    w::TRACKMOUSEEVENT track;
    track.dwFlags = w::TME_NONCLIENT | w::TME_LEAVE;
    track.hwndTrack = m_hWnd;
    m_bMouseLeaveTracked = ui::TrackMouseEvent(&track) != w::FALSE;
  }
  RedrawCaption();
  return result;
}

w::LRESULT CZorMdiChildWnd::OnNcMouseLeaveMsg(WPARAM, LPARAM) {
  m_bMouseLeaveTracked = false;
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnSetCursorMsg(WPARAM wParam, LPARAM lParam) {
  const int hit = w::LOWORD(lParam);
  // The range from HTLEFT to HTBOTTOMRIGHT covers the eight sizing edges. Without WS_THICKFRAME
  // the default procedure offers no sizing cursors, so they are chosen here.
  if ((GetStyle() & w::WS_THICKFRAME) || hit < w::HTLEFT || hit > w::HTBOTTOMRIGHT)
    return DefaultWithoutCaption(w::WM_SETCURSOR, wParam, lParam);
  w::UINT cursor = w::IDC_SIZENS;
  if (hit == w::HTLEFT || hit == w::HTRIGHT) cursor = w::IDC_SIZEWE;
  if (hit == w::HTTOPLEFT || hit == w::HTBOTTOMRIGHT) cursor = w::IDC_SIZENWSE;
  if (hit == w::HTTOPRIGHT || hit == w::HTBOTTOMLEFT) cursor = w::IDC_SIZENESW;
  ui::SetCursor(ui::LoadCursor(nullptr, cursor));
  return w::TRUE;
}

w::LRESULT CZorMdiChildWnd::OnSetIconMsg(WPARAM wParam, LPARAM lParam) {
  // The default procedure stores the icon but would also repaint the standard caption, hence the
  // detour.
  return DefaultWithoutCaption(w::WM_SETICON, wParam, lParam);
}

w::LRESULT CZorMdiChildWnd::OnSetTextMsg(WPARAM, LPARAM lParam) {
  if (m_pCaptionPainter) return m_pCaptionPainter->OnSetText(reinterpret_cast<const wchar_t*>(lParam));
  return Default();
}

w::LRESULT CZorMdiChildWnd::OnSysColorChangeMsg(WPARAM, LPARAM) {
  if (m_pCaptionPainter) {
    // Windows settings include the caption font, so the font is built anew before the caption is
    // redrawn.
    m_pCaptionPainter->CreateFont();
    m_pCaptionPainter->Invalidate();
    return 0;
  }
  return Default();
}

w::LRESULT CZorMdiChildWnd::OnMenuLoopMsg(WPARAM, LPARAM) {
  const w::MSG* msg = GetCurrentMessage();
  const w::LONG_PTR style = ui::GetWindowLongPtr(m_hWnd, w::GWL_STYLE);
  // One handler serves both the start and the end of the menu loop, so the current message tells
  // them apart. The caption style is off while the loop runs.
  if (msg && msg->message == w::WM_ENTERMENULOOP)
    ui::SetWindowLongPtr(m_hWnd, w::GWL_STYLE, style & ~static_cast<w::LONG_PTR>(w::WS_CAPTION));
  else
    ui::SetWindowLongPtr(m_hWnd, w::GWL_STYLE, style | static_cast<w::LONG_PTR>(w::WS_CAPTION));
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnStyleChangedMsg(WPARAM wParam, LPARAM lParam) {
  const w::LRESULT result = Default();
  const auto* change = reinterpret_cast<const w::STYLESTRUCT*>(lParam);
  if (static_cast<int>(wParam) == w::GWL_STYLE && change) {
    const bool was = (change->styleOld & w::WS_VISIBLE) != 0;
    const bool is = (change->styleNew & w::WS_VISIBLE) != 0;
    // Only a change of visibility concerns the document; the caption styles that
    // DefaultWithoutCaption switches off and on do not reach it.
    if (was != is)
      if (IFrameStudyDocument* doc = GetStudyDocument()) doc->OnFrameShown(is);
  }
  return result;
}

w::LRESULT CZorMdiChildWnd::OnContextMenuMsg(WPARAM, LPARAM) {
  // Ends here because the default handling would pass the message on to the parent window.
  return 0;
}

w::LRESULT CZorMdiChildWnd::OnCaptionPainterMsg(WPARAM wParam, LPARAM) {
  if (!m_pCaptionPainter) return 0;
  // The value 1 asks for a new font; other values repaint the frame at once.
  if (wParam == 1)
    m_pCaptionPainter->CreateFont();
  else
    RedrawWindow(nullptr, nullptr, w::RDW_FRAME | w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  return 0;
}
