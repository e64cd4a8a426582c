// The docking manager, dock bars, dockable panes, pane frames and auto-hide bars.
#include "platform/ui/framework/docking.h"

#include <algorithm>

#include "platform/ui/framework/framework_internal.h"
#include "platform/ui/framework/visual.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;
using fw::BarClass;
using fw::BarFont;
using fw::kCbrsAll;

namespace {

// The order matters twice: FirstAlign picks the earliest match, and the layout takes strips in
// this order, so top and bottom sites span the full width and left and right ones fit between
// them.
constexpr DWORD kAligns[] = {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT};

// AlignOfSite is the inverse and must be kept in step. An alignment that is not listed counts as
// bottom here, whereas an unknown id gives 0 there, which lets DockPane look for another edge.
UINT SiteId(DWORD align) {
  switch (align) {
    case CBRS_ALIGN_TOP:
      return AFX_IDW_DOCKBAR_TOP;
    case CBRS_ALIGN_LEFT:
      return AFX_IDW_DOCKBAR_LEFT;
    case CBRS_ALIGN_RIGHT:
      return AFX_IDW_DOCKBAR_RIGHT;
    default:
      return AFX_IDW_DOCKBAR_BOTTOM;
  }
}

DWORD AlignOfSite(UINT id) {
  switch (id) {
    case AFX_IDW_DOCKBAR_TOP:
      return CBRS_ALIGN_TOP;
    case AFX_IDW_DOCKBAR_LEFT:
      return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT:
      return CBRS_ALIGN_RIGHT;
    case AFX_IDW_DOCKBAR_BOTTOM:
      return CBRS_ALIGN_BOTTOM;
    default:
      return 0;
  }
}

// The first alignment bit of a style word (top, bottom, left, right).
DWORD FirstAlign(DWORD style) {
  // A style with several bits yields one edge by the order of kAligns: top with left gives top.
  for (DWORD a : kAligns)
    if (style & a) return a;
  return 0;
}

// Takes a strip of the thickness off r at the edge and returns it.
Rect TakeEdge(Rect& r, DWORD align, int thick) {
  // Taking 30 at the top of 0,0,800,600 returns 0,0,800,30 and leaves 0,30,800,600 in r. The
  // thickness is cut to what is left, so r shrinks to empty at most and does not turn inside out.
  // An alignment that is not listed is handled as right.
  Rect s = r;
  switch (align) {
    case CBRS_ALIGN_TOP:
      thick = std::min(thick, r.Height());
      s.bottom = r.top + thick;
      r.top += thick;
      break;
    case CBRS_ALIGN_BOTTOM:
      thick = std::min(thick, r.Height());
      s.top = r.bottom - thick;
      r.bottom -= thick;
      break;
    case CBRS_ALIGN_LEFT:
      thick = std::min(thick, r.Width());
      s.right = r.left + thick;
      r.left += thick;
      break;
    default:
      thick = std::min(thick, r.Width());
      s.left = r.right - thick;
      r.right -= thick;
      break;
  }
  return s;
}

// Windows that do not exist yet are skipped and negative sizes become 0. The z-order and the
// activation stay as they are.
void Place(Window* w, const Rect& r, UINT extra = 0) {
  if (w && w->m_hWnd)
    SetWindowPos(w->m_hWnd, nullptr, r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()),
                 SWP_NOZORDER | SWP_NOACTIVATE | extra);
}

// The old alignment bits are cleared first, so the pane does not end up on two edges at once.
void SetAlignment(BasePane* p, DWORD align) {
  p->SetPaneStyle((p->GetPaneStyle() & ~CBRS_ALIGN_ANY) | align);
}

// The mini frame's deferred self-destruction (it may be inside its own handler).
UINT DestroySelfMessage() {
  // The string must stay the same as the one in PaneFrameWnd's message map, because equal strings
  // are what give both places the same message number.
  static const UINT m = RegisterWindowMessage(L"PlatUi.PaneFrameWnd.DestroySelf");
  return m;
}

}  // namespace

// Dock bars

UI_IMPLEMENT_DYNCREATE(DockSite, BasePane)

BOOL DockSite::Create(FrameWnd* frame, DWORD alignment, UINT nID) {
  if (!frame) return FALSE;
  // The style holds just the alignment, which is how FindDockSite recognises the bar. The window
  // starts with no size and gets its place from the frame's layout.
  m_dwStyle = alignment;
  m_pDockSite = frame;
  return Window::CreateEx(0, BarClass(), nullptr,
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                          frame->m_hWnd, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID)));
}

void DockSite::DockPane(BasePane* pane, const Rect* lpRect) {
  if (!pane) return;
  // Removal makes docking a pane twice a move instead of a duplicate. It has to come before the
  // row search, because it can erase rows and so invalidate a pointer into m_rows. It also drops
  // the pane's offset.
  RemovePane(pane);
  SetAlignment(pane, GetCurrentAlignment());
  pane->m_pParentDockBar = this;
  if (::plat::ui::GetParent(pane->m_hWnd) != m_hWnd) SetParent(pane->m_hWnd, m_hWnd);
  // A rectangle whose top (left on a vertical bar) lies in a row's band joins that row;
  // otherwise a new row goes inside the others.
  std::vector<BasePane*>* row = nullptr;
  if (lpRect) {
    const BOOL horz = IsHorizontal();
    // The band of a row runs from the smallest near edge to the largest far edge of its panes, in
    // screen coordinates, so lpRect must be in screen coordinates too. With a horizontal row from
    // 100 to 126, a top of 110 joins it and 126 does not. If bands overlap, the last matching row
    // wins.
    for (auto& r : m_rows) {
      int lo = 0, hi = 0;
      bool any = false;
      for (BasePane* p : r) {
        Rect pr;
        p->GetWindowRect(&pr);
        const int a = horz ? pr.top : pr.left, b = horz ? pr.bottom : pr.right;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
      }
      const int at = horz ? lpRect->top : lpRect->left;
      if (any && at >= lo && at < hi) row = &r;
    }
  }
  if (row)
    row->push_back(pane);
  else
    m_rows.push_back({pane});

  // The alignment may have changed between horizontal and vertical, so a toolbar arranges itself
  // anew before it is shown.
  if (auto* tb = dynamic_cast<ToolBar*>(pane)) tb->AdjustLayout();
  pane->ShowWindow(SW_SHOWNOACTIVATE);
}

// Returns FALSE for a pane that is not in this bar and leaves its m_pParentDockBar alone, since
// the manager also asks bars that do not hold the pane.
BOOL DockSite::RemovePane(BasePane* pane) {
  bool found = false;
  for (auto& r : m_rows) {
    auto it = std::find(r.begin(), r.end(), pane);
    if (it != r.end()) {
      r.erase(it);
      found = true;
    }
  }
  // Empty rows are dropped, so that m_rows holds rows with at least one pane.
  m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                              [](const std::vector<BasePane*>& r) { return r.empty(); }),
               m_rows.end());
  // Offsets are keyed by address; an entry left behind could be applied to another pane later
  // created at the same address.
  m_offsets.erase(pane);
  if (found) pane->m_pParentDockBar = nullptr;
  return found ? TRUE : FALSE;
}

// A bar takes its place in a row by its own visible style, so that a frame laid out while it
// is still hidden keeps its bars' rows.
static bool ShownInRow(BasePane* p) {
  return (p->GetStyle() & WS_VISIBLE) != 0;
}

// The thickness is the sum over the rows of each row's thickest shown bar: rows of 26 and 30, then
// 24, give 54. The length is returned as 0 because the layout uses the thickness alone.
Size DockSite::CalcFixedLayout(BOOL, BOOL bHorz) {
  int thick = 0;
  for (auto& r : m_rows) {
    int rowThick = 0;
    for (BasePane* p : r) {
      if (!ShownInRow(p)) continue;
      const Size s = p->CalcFixedLayout(FALSE, bHorz);
      rowThick = std::max(rowThick, bHorz ? s.cy : s.cx);
    }
    thick += rowThick;
  }
  return bHorz ? Size{0, thick} : Size{thick, 0};
}

// Takes effect at the next AdjustLayout. Negative offsets become 0, and a pane docked elsewhere is
// ignored, so the map holds just this bar's panes.
void DockSite::SetPaneOffset(BasePane* pane, int offset) {
  if (pane && pane->m_pParentDockBar == this) m_offsets[pane] = std::max(0, offset);
}

int DockSite::GetPaneOffset(BasePane* pane) const {
  const auto it = m_offsets.find(pane);
  return it == m_offsets.end() ? 0 : it->second;
}

// Works in the bar's own client coordinates, row by row, with the same size rules as
// CalcFixedLayout, so that the rows fill the thickness reported there.
void DockSite::AdjustLayout() {
  const BOOL horz = IsHorizontal();
  int offset = 0;
  for (auto& r : m_rows) {
    int rowThick = 0;
    std::vector<Size> sizes;
    for (BasePane* p : r) {
      // Hidden bars get an empty entry to keep sizes in step with the row's indices.
      const Size s = ShownInRow(p) ? p->CalcFixedLayout(FALSE, horz) : Size{0, 0};
      sizes.push_back(s);
      rowThick = std::max(rowThick, horz ? s.cy : s.cx);
    }
    // With bars 100 and 80 long and an offset of 150 on the second, they lie at 0 to 100 and 150
    // to 230. An offset of 60 would change nothing, because the second bar cannot start before
    // 100.
    int pos = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (!ShownInRow(r[i])) continue;
      const Size s = sizes[i];
      // Bars lie end to end; one given an offset lies at least that far along.
      pos = std::max(pos, GetPaneOffset(r[i]));
      // Along the row a bar keeps its own length; across it, it gets the full thickness of the
      // row.
      const Rect place = horz ? Rect{pos, offset, pos + s.cx, offset + rowThick}
                              : Rect{offset, pos, offset + rowThick, pos + s.cy};
      Place(r[i], place);
      pos += horz ? s.cx : s.cy;
    }
    offset += rowThick;
  }
}

// Dockable panes

UI_IMPLEMENT_DYNCREATE(DockablePane, Pane)

int DockablePane::m_nSlideSteps = 12;

const MessageMap& DockablePane::GetThisMessageMap() {
  static const auto map = MessageMap::Of<DockablePane, Pane>({
      On(WM_NCCALCSIZE, &DockablePane::OnNcCalcSize),
      On(WM_NCPAINT, &DockablePane::OnNcPaint),
      On(WM_NCHITTEST, &DockablePane::OnNcHitTest),
      On(WM_NCLBUTTONDOWN, &DockablePane::OnNcLButtonDown),
      On(WM_NCLBUTTONUP, &DockablePane::OnNcLButtonUp),
      On(WM_NCLBUTTONDBLCLK, &DockablePane::OnNcLButtonDblClk),
      On(WM_NCMOUSEMOVE, &DockablePane::OnNcMouseMove),
      On(WM_MOUSEMOVE, &DockablePane::OnMouseMove),
      On(WM_SIZE, &DockablePane::OnSize),
      On(WM_DESTROY, &DockablePane::OnDestroy),
  });
  return map;
}

DockablePane::DockablePane() = default;
DockablePane::~DockablePane() = default;

BOOL DockablePane::Create(const wchar_t* lpszCaption, Window* pParentWnd, const Rect& rect,
                          BOOL bHasGripper, UINT nID, DWORD dwStyle, DWORD, DWORD dwControlBarStyle,
                          CreateContext* pContext) {
  if (!pParentWnd) return FALSE;
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  // The style word is split: the control-bar bits stay in the pane, and the rest becomes the
  // window style further down.
  m_dwStyle = (dwStyle & kCbrsAll) | (bHasGripper ? CBRS_GRIPPER : 0);
  m_dwControlBarStyle = dwControlBarStyle;
  Rect r = rect;
  if (r.IsEmpty()) r = Rect{0, 0, 200, 200};
  m_sizeDocked = Size{r.Width(), r.Height()};
  // IsHorizontal is asked after the pane style has been set. The recent size is the extent across
  // the docking edge.
  m_nRecentSize = IsHorizontal() ? r.Height() : r.Width();
  if (const DWORD a = FirstAlign(m_dwStyle)) m_dwRecentAlign = a;
  Point origin{r.left, r.top};
  // The floating rectangle is kept in screen coordinates, 40 pixels in from the docked place: a
  // parent client origin at 100,100 and a pane of 0,0,200,200 give 140,140,340,340.
  pParentWnd->ClientToScreen(&origin);
  m_rectRecentFloat =
      Rect{origin.x + 40, origin.y + 40, origin.x + 40 + r.Width(), origin.y + 40 + r.Height()};
  m_arrButtons.clear();
  // The order of this list is the order from the right edge inwards, so the close button lies
  // outermost and the pin to its left.
  if (CanBeClosed()) m_arrButtons.push_back(std::make_unique<CaptionButton>(HTCLOSE));
  if (CanAutoHide()) m_arrButtons.push_back(std::make_unique<CaptionButton>(AFX_HTMAXBUTTON_PIN));
  const DWORD ws = (dwStyle & ~kCbrsAll) | WS_CHILD;
  return Window::CreateEx(0, BarClass(), lpszCaption, ws, r.left, r.top, r.Width(), r.Height(),
                          pParentWnd->m_hWnd,
                          reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID)), pContext);
}

int DockablePane::GetCaptionHeight() const {
  return GetSystemMetrics(SM_CYSMCAPTION) +
         VisualManager::GetInstance()->GetDockingPaneCaptionExtraHeight();
}

// Decided by membership in the manager's docked list, so a pane that is docked but hidden still
// counts as docked.
BOOL DockablePane::IsDocked() const {
  if (IsFloating() || IsAutoHideMode()) return FALSE;
  DockingManager* m = GetDockingManager();
  if (!m) return FALSE;
  const auto& d = m->DockedPanes();
  return std::find(d.begin(), d.end(), this) != d.end() ? TRUE : FALSE;
}

// An override may change the rectangle, which is passed by reference, or refuse with FALSE;
// FloatPane then uses and remembers the changed one.
BOOL DockablePane::OnBeforeFloat(Rect&, AFX_DOCK_METHOD) {
  return CanFloat();
}
void DockablePane::OnAfterFloat() {}
BOOL DockablePane::OnBeforeDock(BasePane**, const Rect*, AFX_DOCK_METHOD) {
  return TRUE;
}
void DockablePane::OnAfterDock(BasePane*, const Rect*, AFX_DOCK_METHOD) {}

BOOL DockablePane::DockPane(BasePane* pDockBar, const Rect* lpRect, AFX_DOCK_METHOD method) {
  DockingManager* m = GetDockingManager();
  if (!m) return FALSE;
  // The hook gets the address of the bar pointer and may choose another bar, so the alignment is
  // read after it.
  if (!OnBeforeDock(&pDockBar, lpRect, method)) return FALSE;
  DWORD align = m_dwRecentAlign;
  // The bar supplies just its edge: the pane becomes a child of the frame and is not put in the
  // bar's rows. With no bar, as when a floating frame is double-clicked, the last edge is used.
  if (auto* site = dynamic_cast<DockSite*>(pDockBar)) align = site->GetCurrentAlignment();
  if (!m->DockPaneToFrame(this, align, FALSE)) return FALSE;
  OnAfterDock(pDockBar, lpRect, method);
  return TRUE;
}

// Only the alignment and the outer-edge flag have an effect. Unlike DockPane, this does not call
// OnBeforeDock or OnAfterDock.
BOOL DockablePane::DockToFrameWindow(DWORD dwAlignment, const Rect*, DWORD, BasePane*, int,
                                     BOOL bOuterEdge) {
  DockingManager* m = GetDockingManager();
  if (!m) return FALSE;
  const DWORD align = FirstAlign(dwAlignment);
  return m->DockPaneToFrame(this, align ? align : m_dwRecentAlign, bOuterEdge);
}

BOOL DockablePane::FloatPane(const Rect& rectFloat, AFX_DOCK_METHOD dockMethod, bool bShow) {
  DockingManager* m = GetDockingManager();
  if (!m) return FALSE;
  Rect r = rectFloat.IsEmpty() ? m_rectRecentFloat : rectFloat;
  if (!OnBeforeFloat(r, dockMethod)) return FALSE;
  if (!m->FloatPane(this, r)) return FALSE;
  // Remembered after the manager has succeeded, so a refused or failed attempt keeps the former
  // floating place.
  m_rectRecentFloat = r;
  // The manager shows the mini frame when it makes it, so a pane that is to stay hidden has its
  // frame hidden afterwards.
  if (!bShow && m_pMiniFrame) m_pMiniFrame->ShowWindow(SW_HIDE);
  OnAfterFloat();
  return TRUE;
}

void DockablePane::SetAutoHideMode(BOOL bMode, DWORD dwAlignment, AutoHideBar*, BOOL) {
  DockingManager* m = GetDockingManager();
  if (!m) return;
  DWORD align = FirstAlign(dwAlignment);
  // With no edge given, a pane on an auto-hide bar keeps that bar's edge, and another pane uses
  // the edge where it was last docked.
  if (!align) align = m_pAutoHideBar ? m_dwAutoHideAlign : m_dwRecentAlign;
  m->SetAutoHide(this, align, bMode);
}

void DockablePane::UnSetAutoHideMode(DockablePane*) {
  if (DockingManager* m = GetDockingManager(); m && m_pAutoHideBar)
    m->SetAutoHide(this, m_dwAutoHideAlign, FALSE);
}

// Has an effect on auto-hidden panes alone. The pane is put in its final place or hidden in one
// go, with no steps in between.
void DockablePane::Slide(BOOL bSlideOut, BOOL) {
  DockingManager* m = GetDockingManager();
  if (!m || !m_pAutoHideBar) return;
  m_nSlidePos = std::max(1, m_nSlideSteps);
  if (bSlideOut) {
    // One pane at most is slid out. The other is sent back first, because its own Slide clears
    // m_pSlidOut, which is then set to this pane.
    if (m->m_pSlidOut && m->m_pSlidOut != this) m->m_pSlidOut->Slide(FALSE);
    m->m_pSlidOut = this;
    m_bSlidOut = TRUE;
    // PlaceSlidingPanes works on m_pSlidOut, so that must be set before the call. The rectangle is
    // the one left by the latest layout.
    m->PlaceSlidingPanes(m->m_rectClient);
  } else {
    if (m->m_pSlidOut == this) m->m_pSlidOut = nullptr;
    m_bSlidOut = FALSE;
    ShowWindow(SW_HIDE);
  }
}

void DockablePane::OnPressCloseButton() {
  // Closing hides the pane and keeps its window, so ShowPane can bring it back.
  ShowPane(FALSE, FALSE, FALSE);
}

void DockablePane::ShowPane(BOOL bShow, BOOL bDelay, BOOL bActivate) {
  // A floating pane is shown or hidden together with its frame; otherwise an empty frame or a pane
  // inside a hidden one could remain.
  if (m_pMiniFrame) {
    m_pMiniFrame->ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
    ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
    return;
  }
  if (m_pAutoHideBar) {
    Slide(bShow);
    return;
  }
  BasePane::ShowPane(bShow, bDelay, bActivate);
}

// The result is relative to the window's top left corner, as window DCs and button rectangles
// need. With the window at 100,100, the client origin at 102,122, a caption height of 20 and a
// client width of 196, it is 2,2,198,22.
Rect DockablePane::CaptionRect() const {
  Rect w, c;
  GetWindowRect(&w);
  GetClientRect(&c);
  Point o{0, 0};
  ClientToScreen(&o);
  const int left = o.x - w.left, top = o.y - w.top;
  return Rect{left, top - GetCaptionHeight(), left + c.Width(), top};
}

// Buttons are laid from the right edge leftwards. Painting and hit testing both call this first,
// so that they work with places that fit the current size.
void DockablePane::PlaceCaptionButtons() {
  const Rect cap = CaptionRect();
  int x = cap.right - 2;
  for (auto& b : m_arrButtons) {
    const Size s = b->GetSize();
    x -= s.cx;
    b->Move(Point{x, cap.top + (cap.Height() - s.cy) / 2}, b->m_bHidden);
  }
}

void DockablePane::OnNcCalcSize(BOOL calcValid, NCCALCSIZE_PARAMS* params) {
  Default();
  (void)calcValid;
  if (!HasCaption() || !params) return;
  // Default has already taken off the borders, so the caption comes out of what remains, cut to
  // the height available. The first rectangle is the right one for both forms of the message,
  // because without calcValid the parameter points to a single rectangle.
  Rect& r = params->rgrc[0];
  r.top = std::min(r.bottom, r.top + GetCaptionHeight());
}

void DockablePane::OnNcPaint() {
  Default();
  if (!HasCaption()) return;
  PlaceCaptionButtons();
  WindowDc dc(this);
  DrawCaption(&dc, CaptionRect());
}

void DockablePane::DrawCaption(Dc* pDC, Rect rectCaption) {
  VisualManager* vm = VisualManager::GetInstance();
  Hwnd focus = ::plat::ui::GetFocus();
  // The caption is drawn active while the focus is in the pane or in a window inside it.
  const BOOL active = focus && (focus == m_hWnd || ::plat::ui::IsChild(m_hWnd, focus));
  Rect buttons = rectCaption;
  // Starts as an empty strip at the right edge and grows left to the leftmost visible button; the
  // title ends two pixels before it.
  buttons.left = buttons.right;
  for (auto& b : m_arrButtons)
    if (!b->m_bHidden) buttons.left = std::min(buttons.left, b->m_rect.left);
  const COLORREF text = vm->OnDrawPaneCaption(pDC, this, active, rectCaption, buttons);
  Rect t = rectCaption;
  t.left += 4;
  t.right = buttons.left - 2;
  HGDIOBJ old = pDC->SelectObject(BarFont());
  pDC->SetBkMode(TRANSPARENT);
  pDC->SetTextColor(text);
  pDC->DrawText(GetWindowText(), &t,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  pDC->SelectObject(old);
  for (auto& b : m_arrButtons) {
    // The pin shows whether the pane is auto-hidden.
    b->OnDraw(pDC, active, TRUE, b->m_nHit == AFX_HTMAXBUTTON_PIN ? !IsAutoHideMode() : TRUE,
              FALSE);
  }
}

LRESULT DockablePane::OnNcHitTest(Point screen) {
  const LRESULT def = Default();
  if (!HasCaption()) return def;
  Rect w;
  GetWindowRect(&w);
  const Point p{screen.x - w.left, screen.y - w.top};
  PlaceCaptionButtons();
  // Returning the button's own code makes the system pass it as the hit value of the mouse
  // messages that follow, which is how the press and release handlers tell the buttons apart.
  // Buttons are tested before the caption because they lie on it.
  for (auto& b : m_arrButtons)
    if (!b->m_bHidden && b->m_rect.Contains(p)) return static_cast<LRESULT>(b->m_nHit);
  if (CaptionRect().Contains(p)) return HTCAPTION;
  return def;
}

void DockablePane::OnNcLButtonDown(UINT hit, Point) {
  if (hit == HTCAPTION) {
    SetFocus();
    return;  // no move loop for a docked pane
  }
  for (auto& b : m_arrButtons) {
    if (b->m_nHit == hit) {
      // The press is remembered and Default is not called, so the system does not run its own
      // handling for the close code. The action waits for the release.
      m_nPressedHit = hit;
      b->m_bPushed = TRUE;
      RedrawWindow(nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
      return;
    }
  }
  Default();
}

void DockablePane::OnNcLButtonUp(UINT hit, Point) {
  // The press is taken and cleared before anything else, since the action below can hide, move or
  // re-dock the pane.
  const UINT pressed = m_nPressedHit;
  m_nPressedHit = 0;
  for (auto& b : m_arrButtons) b->m_bPushed = FALSE;
  if (!pressed) {
    Default();
    return;
  }
  if (IsWindow(m_hWnd)) RedrawWindow(nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  // Releasing on something other than the pressed button cancels the click.
  if (hit != pressed) return;
  if (pressed == static_cast<UINT>(HTCLOSE)) {
    OnPressCloseButton();
  } else if (pressed == AFX_HTMAXBUTTON_PIN) {
    // The pin toggles the mode on the same side: a docked pane hides at its last docked edge, and
    // a hidden one docks at the edge of its bar.
    SetAutoHideMode(!IsAutoHideMode(), IsAutoHideMode() ? m_dwAutoHideAlign : m_dwRecentAlign);
  }
}

void DockablePane::OnNcLButtonDblClk(UINT hit, Point) {
  if (hit == HTCAPTION && IsDocked() && CanFloat()) {
    FloatPane(m_rectRecentFloat, DM_DBL_CLICK);
    return;
  }
  Default();
}

void DockablePane::OnNcMouseMove(UINT, Point) {
  Default();
}

void DockablePane::OnMouseMove(UINT, Point) {
  Default();
}

void DockablePane::OnSize(UINT, int cx, int cy) {
  Default();
  DockingManager* m = GetDockingManager();
  // Sizes set by the manager's own layout are not recorded, because a strip cut short in a small
  // frame would otherwise replace the wanted size. Floating, auto-hidden and empty sizes are left
  // out too.
  if (m && !m->placing_ && !IsFloating() && !IsAutoHideMode() && cx > 0 && cy > 0) {
    Rect w;
    GetWindowRect(&w);
    // Just the extent across the edge is kept, since the other follows from the frame. It is the
    // window's size, caption included, and not the client size in cx and cy.
    if (IsHorizontal())
      m_sizeDocked.cy = w.Height();
    else
      m_sizeDocked.cx = w.Width();
  }
  PlaceCaptionButtons();
}

void DockablePane::OnDestroy() {
  // The manager holds plain pointers to the pane, so they are dropped here, while the object still
  // exists.
  if (DockingManager* m = GetDockingManager()) m->RemovePaneFromDockManager(this);
  Default();
}

// Pane frames

UI_IMPLEMENT_DYNCREATE(PaneFrameWnd, Window)

int PaneFrameWnd::m_nCaptionButtonMargin = 2;

const MessageMap& PaneFrameWnd::GetThisMessageMap() {
  static const auto map = MessageMap::Of<PaneFrameWnd, Window>({
      On(WM_SIZE, &PaneFrameWnd::OnSize),
      On(WM_CLOSE, &PaneFrameWnd::OnClose),
      On(WM_NCPAINT, &PaneFrameWnd::OnNcPaint),
      On(WM_NCACTIVATE, &PaneFrameWnd::OnNcActivate),
      On(WM_NCLBUTTONDBLCLK, &PaneFrameWnd::OnNcLButtonDblClk),
      On(WM_DESTROY, &PaneFrameWnd::OnDestroy),
      OnRegistered(L"PlatUi.PaneFrameWnd.DestroySelf", &PaneFrameWnd::OnDestroySelf),
  });
  return map;
}

PaneFrameWnd::PaneFrameWnd() = default;

PaneFrameWnd::~PaneFrameWnd() {
  // The frame owns its buttons as raw pointers: AddButton allocates them, and RemoveButton or this
  // destructor frees them.
  for (CaptionButton* b : m_lstCaptionButtons) delete b;
}

BOOL PaneFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (!cs.lpszClass) cs.lpszClass = BarClass();
  cs.dwExStyle |= WS_EX_TOOLWINDOW;
  return TRUE;
}

BOOL PaneFrameWnd::Create(const wchar_t* lpszWindowName, DWORD dwStyle, const Rect& rect,
                          Window* pParentWnd, CreateContext* pContext) {
  // For a popup window the parent handle becomes the owner, which OnDestroy later uses to find the
  // docking manager.
  return CreateEx(WS_EX_TOOLWINDOW, nullptr, lpszWindowName, dwStyle | WS_POPUP, rect.left,
                  rect.top, rect.Width(), rect.Height(), SafeHwnd(pParentWnd), nullptr, pContext);
}

// The frame deletes itself once its window is gone, so it must be made with new, and pointers to
// it must be given up before then.
void PaneFrameWnd::PostNcDestroy() {
  delete this;
}

void PaneFrameWnd::OnDestroy() {
  // The manager is told first, so it keeps no pointer to a frame that is about to be deleted. The
  // pane's back pointer is cleared only if it still names this frame.
  Hwnd owner = GetWindow(m_hWnd, GW_OWNER);
  if (auto* f = dynamic_cast<FrameWnd*>(Window::FromHandlePermanent(owner)))
    if (DockingManager* m = f->GetDockingManager()) m->ForgetMiniFrame(this);
  if (auto* dp = dynamic_cast<DockablePane*>(GetPane()); dp && dp->m_pMiniFrame == this)
    dp->m_pMiniFrame = nullptr;
  Default();
}

LRESULT PaneFrameWnd::OnDestroySelf(WPARAM, LPARAM) {
  // Reached through a posted message from DockPaneToFrame, after the frame's handler that started
  // the docking has returned.
  DestroyWindow();
  return 0;
}

// The pane is found from its window handle at each call instead of through a stored pointer.
BasePane* PaneFrameWnd::GetPane() const {
  return dynamic_cast<BasePane*>(Window::FromHandlePermanent(m_hEmbeddedBar));
}

void PaneFrameWnd::AddPane(BasePane* pane) {
  if (!pane) return;
  m_hEmbeddedBar = pane->m_hWnd;
  if (::plat::ui::GetParent(pane->m_hWnd) != m_hWnd) SetParent(pane->m_hWnd, m_hWnd);
  // The title is copied at this moment; a later change of the pane's text is not passed on here.
  SetWindowText(pane->GetWindowText().c_str());
  if (pane->CanBeClosed() && !FindButton(static_cast<UINT>(HTCLOSE)))
    AddButton(static_cast<UINT>(HTCLOSE));
  Rect c;
  // The pane fills the client area. SWP_FRAMECHANGED makes it compute its non-client part again
  // under the new parent.
  GetClientRect(&c);
  ::plat::ui::SetWindowPos(pane->m_hWnd, nullptr, 0, 0, c.Width(), c.Height(),
                           SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

// Merely forgets the pane. The caller must move the pane's window to another parent before this
// frame is destroyed, as a window's children are destroyed with it.
void PaneFrameWnd::RemovePane(BasePane* pane) {
  if (pane && pane->m_hWnd == m_hEmbeddedBar) m_hEmbeddedBar = nullptr;
}

// With no bar given, the pane returns to the edge where it was last docked. On success this frame
// is already hidden and its destruction is posted, so it remains valid until the caller returns to
// the message loop.
BasePane* PaneFrameWnd::DockPane(BOOL& bWasDocked) {
  bWasDocked = FALSE;
  BasePane* pane = GetPane();
  auto* dp = dynamic_cast<DockablePane*>(pane);
  if (!dp) return nullptr;
  bWasDocked = dp->DockPane(nullptr, nullptr, DM_DBL_CLICK);
  return bWasDocked ? pane : nullptr;
}

void PaneFrameWnd::AddButton(UINT nHit) {
  m_lstCaptionButtons.push_back(new CaptionButton(nHit));
  UpdateCaptionButtons();
}

void PaneFrameWnd::RemoveButton(UINT nHit) {
  for (auto it = m_lstCaptionButtons.begin(); it != m_lstCaptionButtons.end(); ++it) {
    if ((*it)->m_nHit == nHit) {
      delete *it;
      m_lstCaptionButtons.erase(it);
      break;
    }
  }
  UpdateCaptionButtons();
}

CaptionButton* PaneFrameWnd::FindButton(UINT nHit) const {
  for (CaptionButton* b : m_lstCaptionButtons)
    if (b->m_nHit == nHit) return b;
  return nullptr;
}

CaptionButton* PaneFrameWnd::FindButton(Point screen) const {
  Rect w;
  GetWindowRect(&w);
  const Point p{screen.x - w.left, screen.y - w.top};
  for (CaptionButton* b : m_lstCaptionButtons)
    if (!b->m_bHidden && b->m_rect.Contains(p)) return b;
  return nullptr;
}

void PaneFrameWnd::UpdateCaptionButtons() {
  if (!m_hWnd) return;
  // The layout comes from the window, so before creation there is nothing to place; buttons added
  // that early get their places on a later call.
  const NcLayout l = GetNcLayout(m_hWnd);
  int x = l.caption.right;
  for (CaptionButton* b : m_lstCaptionButtons) {
    // The close button takes the place the system layout gives it, and x moves to its left side.
    // With the close button first in the list and its left at 180, a 16-wide button with the
    // default margin of 2 comes to 162.
    if (b->m_nHit == static_cast<UINT>(HTCLOSE) && !l.closeButton.IsEmpty()) {
      b->m_rect = l.closeButton;
      x = std::min(x, l.closeButton.left);
      continue;
    }
    const Size s = b->GetSize();
    x -= s.cx + m_nCaptionButtonMargin;
    b->Move(Point{x, l.caption.top + (l.caption.Height() - s.cy) / 2}, b->m_bHidden);
  }
}

void PaneFrameWnd::DrawCaption(Dc* pDC, Rect rectCaption) {
  VisualManager* vm = VisualManager::GetInstance();
  // Without an owner-drawn caption in the visual manager, nothing is painted here and the drawing
  // from OnNcPaint stays.
  if (!vm->IsOwnerDrawCaption() || rectCaption.IsEmpty()) return;
  const BOOL active = GetActiveWindow() == m_hWnd;
  pDC->FillSolidRect(&rectCaption, active ? vm->m_clrActiveCaption : vm->m_clrInactiveCaption);
  HGDIOBJ old = pDC->SelectObject(BarFont());
  pDC->SetBkMode(TRANSPARENT);
  pDC->SetTextColor(active ? vm->m_clrCaptionText : vm->m_clrInactiveCaptionText);
  Rect t = rectCaption;
  t.left += 4;
  pDC->DrawText(GetWindowText(), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  pDC->SelectObject(old);
  for (CaptionButton* b : m_lstCaptionButtons) b->OnDraw(pDC, active);
}

void PaneFrameWnd::OnSize(UINT, int cx, int cy) {
  Default();
  if (IsWindow(m_hEmbeddedBar))
    ::plat::ui::SetWindowPos(m_hEmbeddedBar, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateCaptionButtons();
}

void PaneFrameWnd::OnClose() {
  if (auto* dp = dynamic_cast<DockablePane*>(GetPane())) {
    // Closing is left to the pane, which hides itself and this frame, so the frame is not
    // destroyed and can be shown again.
    dp->OnPressCloseButton();
    return;
  }
  ShowWindow(SW_HIDE);
}

void PaneFrameWnd::OnNcPaint() {
  UpdateCaptionButtons();
  Rect w;
  GetWindowRect(&w);
  const Rect r{0, 0, w.Width(), w.Height()};
  // The default painting runs when the visual manager declines. The caption is drawn afterwards so
  // that it lies on top.
  if (!VisualManager::GetInstance()->OnNcPaint(this, m_lstCaptionButtons, r)) Default();
  WindowDc dc(this);
  DrawCaption(&dc, GetNcLayout(m_hWnd).caption);
}

BOOL PaneFrameWnd::OnNcActivate(BOOL bActive) {
  VisualManager::GetInstance()->OnNcActivate(this, bActive);
  return static_cast<BOOL>(Default());
}

void PaneFrameWnd::OnNcLButtonDblClk(UINT hit, Point) {
  if (hit == static_cast<UINT>(HTCAPTION)) {
    BOOL docked = FALSE;
    // Default is skipped, so a double click docks the pane and does not maximise the frame.
    DockPane(docked);
    return;
  }
  Default();
}

// Auto-hide bars

UI_IMPLEMENT_DYNCREATE(AutoHideBar, Pane)

const MessageMap& AutoHideBar::GetThisMessageMap() {
  static const auto map = MessageMap::Of<AutoHideBar, Pane>({
      On(WM_LBUTTONDOWN, &AutoHideBar::OnLButtonDown),
  });
  return map;
}

BOOL AutoHideBar::Create(FrameWnd* frame, DWORD alignment) {
  if (!frame) return FALSE;
  m_dwStyle = alignment;
  m_pDockSite = frame;
  return Window::CreateEx(0, BarClass(), nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                          0, frame->m_hWnd, nullptr);
}

void AutoHideBar::AddPane(DockablePane* pane) {
  // A pane already on the bar is not added again, so it has one button.
  if (pane && std::find(m_panes.begin(), m_panes.end(), pane) == m_panes.end())
    m_panes.push_back(pane);
  Invalidate(TRUE);
}

void AutoHideBar::RemovePane(DockablePane* pane) {
  m_panes.erase(std::remove(m_panes.begin(), m_panes.end(), pane), m_panes.end());
  Invalidate(TRUE);
}

// Buttons come in the order of m_panes, and painting and clicking both match them by index. The
// length is that of the unrotated text plus a margin at both ends, also on a vertical bar, where
// the text runs along it; two pixels separate neighbours.
std::vector<Rect> AutoHideBar::ButtonRects() const {
  std::vector<Rect> out;
  HDC dc = GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, BarFont());
  const BOOL horz = IsHorizontal();
  Rect rc;
  GetClientRect(&rc);
  int pos = 2;
  for (DockablePane* p : m_panes) {
    const std::wstring t = p->GetWindowText();
    Size s;
    GetTextExtentPoint32(dc, t.c_str(), static_cast<int>(t.size()), &s);
    const int len = s.cx + 2 * kButtonMargin;
    out.push_back(horz ? Rect{pos, 0, pos + len, rc.bottom} : Rect{0, pos, rc.right, pos + len});
    pos += len + 2;
  }
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  return out;
}

Size AutoHideBar::CalcFixedLayout(BOOL, BOOL bHorz) {
  return bHorz ? Size{0, kBarSize} : Size{kBarSize, 0};
}

void AutoHideBar::DoPaint(Dc* pDC) {
  Rect rc;
  GetClientRect(&rc);
  VisualManager* vm = VisualManager::GetInstance();
  vm->OnFillBarBackground(pDC, this, rc, rc);
  const std::vector<Rect> rects = ButtonRects();
  const BOOL horz = IsHorizontal();
  LOGFONT lf;
  GetObject(BarFont(), static_cast<int>(sizeof(lf)), &lf);
  // Font angles are in tenths of a degree, so 2700 turns the text by 270 degrees and it reads from
  // top to bottom.
  if (!horz) lf.lfEscapement = lf.lfOrientation = 2700;
  Font font;
  font.CreateFontIndirect(&lf);
  HGDIOBJ old = pDC->SelectObject(font.m_hObject);
  pDC->SetBkMode(TRANSPARENT);
  TEXTMETRIC tm;
  pDC->GetTextMetrics(&tm);
  for (std::size_t i = 0; i < rects.size() && i < m_panes.size(); ++i) {
    const BOOL hot = m_panes[i]->IsSlidOut();
    vm->OnFillAutoHideButtonBackground(pDC, rects[i], hot);
    vm->OnDrawAutoHideButtonBorder(pDC, rects[i], hot);
    pDC->SetTextColor(vm->m_clrBarText);
    const std::wstring t = m_panes[i]->GetWindowText();
    if (horz) {
      Rect r = rects[i];
      pDC->DrawText(t, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    } else {
      // In text turned this way the top of the letters faces right, so the origin is at the right
      // side. In a button from 0 to 24 with a text height of 16, x is 20 and the text covers 4 to
      // 20, centred.
      pDC->TextOut(rects[i].right - (rects[i].Width() - tm.tmHeight) / 2,
                   rects[i].top + kButtonMargin, t);
    }
  }
  // The font is taken out of the DC before the local object goes out of scope and is destroyed.
  pDC->SelectObject(old);
}

void AutoHideBar::OnLButtonDown(UINT, Point point) {
  const std::vector<Rect> rects = ButtonRects();
  for (std::size_t i = 0; i < rects.size() && i < m_panes.size(); ++i) {
    if (rects[i].Contains(point)) {
      DockablePane* p = m_panes[i];
      // A click toggles the pane; Slide itself puts back another pane that is out.
      p->Slide(!p->IsSlidOut());
      Invalidate(TRUE);
      return;
    }
  }
}

// The docking manager

DockingManager::DockingManager() = default;
// The manager owns the dock sites and auto-hide bars it made. Panes are not deleted here, and mini
// frames delete themselves.
DockingManager::~DockingManager() {
  for (DockSite* s : m_sites) delete s;
  for (AutoHideBar* b : m_autoHideBars) delete b;
}

BOOL DockingManager::Create(FrameWnd* frame) {
  m_pParentWnd = frame;
  return frame ? TRUE : FALSE;
}

BOOL DockingManager::EnableDocking(DWORD dwStyle) {
  if (!m_pParentWnd) return FALSE;
  for (DWORD a : kAligns) {
    // An edge that already has a site is passed over, so the call can be repeated with further
    // edges.
    if (!(dwStyle & a) || FindDockSite(a)) continue;
    auto* site = new DockSite;
    if (!site->Create(m_pParentWnd, a, SiteId(a))) {
      delete site;
      // Sites made for earlier edges in this call are kept, but the enabled mask is not updated.
      return FALSE;
    }
    m_sites.push_back(site);
  }
  m_dwEnabledDockBars |= dwStyle & CBRS_ALIGN_ANY;
  m_pParentWnd->RecalcLayout();
  return TRUE;
}

BOOL DockingManager::EnableAutoHidePanes(DWORD dwStyle) {
  // Just records the permitted edges; a bar is made when the first pane is hidden at its edge.
  m_dwEnabledSlideBars |= dwStyle & CBRS_ALIGN_ANY;
  return TRUE;
}

DockSite* DockingManager::GetDockSite(UINT nID) const {
  for (DockSite* s : m_sites)
    if (static_cast<UINT>(s->GetDlgCtrlID()) == nID) return s;
  return nullptr;
}

DockSite* DockingManager::FindDockSite(DWORD dwAlignment) const {
  const DWORD a = FirstAlign(dwAlignment);
  for (DockSite* s : m_sites)
    if (s->GetCurrentAlignment() == a) return s;
  return nullptr;
}

AutoHideBar* DockingManager::GetAutoHideBar(DWORD dwAlignment, bool create) {
  const DWORD a = FirstAlign(dwAlignment);
  for (AutoHideBar* b : m_autoHideBars)
    if (b->GetCurrentAlignment() == a) return b;
  if (!create || !a) return nullptr;
  auto* bar = new AutoHideBar;
  if (!bar->Create(m_pParentWnd, a)) {
    delete bar;
    return nullptr;
  }
  m_autoHideBars.push_back(bar);
  return bar;
}

BOOL DockingManager::AddPane(BasePane* pane, BOOL bTail) {
  if (!pane) return FALSE;
  if (std::find(m_added.begin(), m_added.end(), pane) != m_added.end()) return TRUE;
  // The position in the list decides the layout: the head takes its strip first and so lies
  // outermost among panes on the same edge.
  if (bTail)
    m_added.push_back(pane);
  else
    m_added.insert(m_added.begin(), pane);
  pane->m_pDockSite = m_pParentWnd;
  m_pParentWnd->RecalcLayout();
  return TRUE;
}

void DockingManager::DockPane(BasePane* pane, UINT nDockBarID, const Rect* lpRect) {
  if (!pane) return;
  pane->m_pDockSite = m_pParentWnd;
  if (auto* dp = dynamic_cast<DockablePane*>(pane)) {
    // The edge comes from the bar id, then from the pane's own style, then from its last docking.
    DWORD a = AlignOfSite(nDockBarID);
    if (!a) a = FirstAlign(dp->GetPaneStyle());
    if (!a) a = dp->m_dwRecentAlign;
    // Stored before the call because DockPane falls back on it when this edge has no dock site.
    if (a) dp->m_dwRecentAlign = a;
    dp->DockPane(FindDockSite(a), lpRect, DM_UNKNOWN);
    return;
  }
  // Other bars go into a site's row: the one named by the id, else the one for the bar's own edge,
  // else the top one. With none of these the call changes nothing.
  DockSite* site = nDockBarID ? GetDockSite(nDockBarID) : nullptr;
  if (!site) site = FindDockSite(pane->GetCurrentAlignment());
  if (!site) site = FindDockSite(CBRS_ALIGN_TOP);
  if (!site) return;
  // The pane leaves the manager's own list and the other sites first, so that the layout places it
  // once.
  m_added.erase(std::remove(m_added.begin(), m_added.end(), pane), m_added.end());
  for (DockSite* s : m_sites)
    if (s != site) s->RemovePane(pane);
  site->DockPane(pane, lpRect);
  m_pParentWnd->RecalcLayout();
}

BOOL DockingManager::DockPaneToFrame(DockablePane* pane, DWORD dwAlignment, BOOL bOuterEdge) {
  if (!pane || !dwAlignment) return FALSE;
  if (PaneFrameWnd* mf = pane->m_pMiniFrame) {
    // The pane is moved back under the main frame before the mini frame is destroyed, or it would
    // be destroyed with it. Destruction is posted because this may run inside the mini frame's own
    // double-click handler.
    mf->RemovePane(pane);
    pane->m_pMiniFrame = nullptr;
    SetParent(pane->m_hWnd, m_pParentWnd->m_hWnd);
    ForgetMiniFrame(mf);
    mf->ShowWindow(SW_HIDE);
    mf->PostMessage(DestroySelfMessage());
  }
  if (AutoHideBar* bar = pane->m_pAutoHideBar) {
    bar->RemovePane(pane);
    pane->m_pAutoHideBar = nullptr;
    pane->m_bSlidOut = FALSE;
    if (m_pSlidOut == pane) m_pSlidOut = nullptr;
  }
  // The old entry goes first, so the pane is listed once. The front of the list lies outermost,
  // because the layout takes strips in list order.
  m_docked.erase(std::remove(m_docked.begin(), m_docked.end(), pane), m_docked.end());
  if (bOuterEdge)
    m_docked.insert(m_docked.begin(), pane);
  else
    m_docked.push_back(pane);
  pane->m_pDockSite = m_pParentWnd;
  SetAlignment(pane, dwAlignment);
  pane->m_dwRecentAlign = dwAlignment;
  SetWindowPos(pane->m_hWnd, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  m_pParentWnd->RecalcLayout();
  return TRUE;
}

BOOL DockingManager::FloatPane(DockablePane* pane, const Rect& rectFloat) {
  if (!pane) return FALSE;
  if (pane->m_pMiniFrame) {
    pane->m_pMiniFrame->MoveWindow(rectFloat);
    return TRUE;
  }
  if (AutoHideBar* bar = pane->m_pAutoHideBar) {
    bar->RemovePane(pane);
    pane->m_pAutoHideBar = nullptr;
    pane->m_bSlidOut = FALSE;
    if (m_pSlidOut == pane) m_pSlidOut = nullptr;
  }
  m_docked.erase(std::remove(m_docked.begin(), m_docked.end(), pane), m_docked.end());
  PaneFrameWnd* mf = nullptr;
  // A pane may name its own frame class. The derivation check makes the cast valid, and the
  // standard frame is used if no object results.
  if (pane->m_pMiniFrameRTC && pane->m_pMiniFrameRTC->IsDerivedFrom(UI_RUNTIME_CLASS(PaneFrameWnd)))
    mf = static_cast<PaneFrameWnd*>(pane->m_pMiniFrameRTC->CreateObject());
  if (!mf) mf = new PaneFrameWnd;
  // The rectangle is the pane's; the frame goes around it.
  Rect wr = rectFloat;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  AdjustWindowRectEx(&wr, style, FALSE, WS_EX_TOOLWINDOW);
  if (!mf->Create(pane->GetWindowText().c_str(), style, wr, m_pParentWnd)) return FALSE;
  pane->m_pMiniFrame = mf;
  m_miniFrames.push_back(mf);
  mf->AddPane(pane);
  mf->ShowWindow(SW_SHOWNOACTIVATE);
  m_pParentWnd->RecalcLayout();
  return TRUE;
}

BOOL DockingManager::SetAutoHide(DockablePane* pane, DWORD dwAlignment, BOOL bMode) {
  if (!pane || !dwAlignment) return FALSE;
  if (bMode) {
    // The edge must have been enabled, and a pane that is already on a bar must leave it first.
    if (!(m_dwEnabledSlideBars & dwAlignment) || pane->m_pAutoHideBar) return FALSE;
    // Docking a floating pane first releases its mini frame; the pane is then taken off the docked
    // list like any other.
    if (pane->m_pMiniFrame) DockPaneToFrame(pane, dwAlignment, FALSE);
    AutoHideBar* bar = GetAutoHideBar(dwAlignment, true);
    if (!bar) return FALSE;
    m_docked.erase(std::remove(m_docked.begin(), m_docked.end(), pane), m_docked.end());
    bar->AddPane(pane);
    pane->m_pAutoHideBar = bar;
    pane->m_dwAutoHideAlign = dwAlignment;
    pane->m_bSlidOut = FALSE;
    SetAlignment(pane, dwAlignment);
    // Only the button on the bar stays visible until Slide shows the pane.
    pane->ShowWindow(SW_HIDE);
  } else {
    AutoHideBar* bar = pane->m_pAutoHideBar;
    if (!bar) return FALSE;
    bar->RemovePane(pane);
    pane->m_pAutoHideBar = nullptr;
    pane->m_bSlidOut = FALSE;
    if (m_pSlidOut == pane) m_pSlidOut = nullptr;
    // DockPaneToFrame lays the frame out again, so the call at the end is not needed on this path.
    return DockPaneToFrame(pane, dwAlignment, FALSE);
  }
  m_pParentWnd->RecalcLayout();
  return TRUE;
}

// Drops the pointer without destroying the frame.
void DockingManager::ForgetMiniFrame(PaneFrameWnd* frame) {
  m_miniFrames.erase(std::remove(m_miniFrames.begin(), m_miniFrames.end(), frame),
                     m_miniFrames.end());
}

// Clears the pane from each place that can hold it, together with its links to a bar or mini
// frame. The frame is not laid out again here.
void DockingManager::RemovePaneFromDockManager(BasePane* pane) {
  m_added.erase(std::remove(m_added.begin(), m_added.end(), pane), m_added.end());
  for (DockSite* s : m_sites) s->RemovePane(pane);
  if (auto* dp = dynamic_cast<DockablePane*>(pane)) {
    m_docked.erase(std::remove(m_docked.begin(), m_docked.end(), dp), m_docked.end());
    if (dp->m_pAutoHideBar) dp->m_pAutoHideBar->RemovePane(dp);
    dp->m_pAutoHideBar = nullptr;
    if (m_pSlidOut == dp) m_pSlidOut = nullptr;
    if (PaneFrameWnd* mf = dp->m_pMiniFrame) {
      mf->RemovePane(dp);
      dp->m_pMiniFrame = nullptr;
    }
  }
}

BasePane* DockingManager::FindPaneByID(UINT uID, BOOL bSearchMiniFrames) const {
  std::vector<BasePane*> all;
  GetPaneList(all, TRUE);
  for (BasePane* p : all) {
    if (!bSearchMiniFrames)
      if (auto* dp = dynamic_cast<DockablePane*>(p); dp && dp->IsFloating()) continue;
    if (static_cast<UINT>(p->GetDlgCtrlID()) == uID) return p;
  }
  return nullptr;
}

// The list is emptied first, then filled by where the panes are held, with floating ones last.
// FindPaneByID returns the first match in this order.
void DockingManager::GetPaneList(std::vector<BasePane*>& list, BOOL bIncludeAutohide) const {
  list.clear();
  for (BasePane* p : m_added) list.push_back(p);
  for (DockSite* s : m_sites)
    for (auto& r : s->Rows())
      for (BasePane* p : r) list.push_back(p);
  for (DockablePane* p : m_docked) list.push_back(p);
  if (bIncludeAutohide)
    for (AutoHideBar* b : m_autoHideBars)
      for (DockablePane* p : b->Panes()) list.push_back(p);
  for (PaneFrameWnd* f : m_miniFrames)
    if (BasePane* p = f->GetPane()) list.push_back(p);
}

// Covers the sites, the auto-hide bars and the panes that lie directly in the frame. Bars in a
// site's rows and mini frames do not match.
BOOL DockingManager::IsManaged(Hwnd hwnd) const {
  for (DockSite* s : m_sites)
    if (s->m_hWnd == hwnd) return TRUE;
  for (AutoHideBar* b : m_autoHideBars)
    if (b->m_hWnd == hwnd) return TRUE;
  for (BasePane* p : m_added)
    if (p->m_hWnd == hwnd) return TRUE;
  for (DockablePane* p : m_docked)
    if (p->m_hWnd == hwnd) return TRUE;
  for (AutoHideBar* b : m_autoHideBars)
    for (DockablePane* p : b->Panes())
      if (p->m_hWnd == hwnd) return TRUE;
  return FALSE;
}

void DockingManager::AdjustDockingLayout(Rect* rect) {
  if (!rect) return;
  // The flag tells DockablePane::OnSize that sizes come from the layout. The guard's destructor
  // clears it on the way out of the function.
  struct Placing {
    bool& flag;
    explicit Placing(bool& f) : flag(f) { flag = true; }
    ~Placing() { flag = false; }
  } placing(placing_);
  // Strips are cut from the caller's rectangle in turn: added panes, dock sites, auto-hide bars,
  // docked panes. In 0,0,800,600 a top pane of 100 and then a left one of 200 get 0,0,800,100 and
  // 0,100,200,600, and 200,100,800,600 remains.
  Rect& r = *rect;
  for (BasePane* p : m_added) {
    if (!p->IsWindowVisible()) continue;
    const DWORD a = FirstAlign(p->GetPaneStyle());
    if (!a) continue;
    const BOOL horz = (a & CBRS_ORIENT_HORZ) != 0;
    const Size s = p->CalcFixedLayout(TRUE, horz);
    Place(p, TakeEdge(r, a, horz ? s.cy : s.cx));
  }
  for (DWORD a : kAligns) {
    DockSite* site = FindDockSite(a);
    if (!site) continue;
    const BOOL horz = (a & CBRS_ORIENT_HORZ) != 0;
    const Size s = site->CalcFixedLayout(TRUE, horz);
    Place(site, TakeEdge(r, a, horz ? s.cy : s.cx));
    // The site gets its own place first; then its bars are arranged inside it.
    site->AdjustLayout();
  }
  for (DWORD a : kAligns) {
    AutoHideBar* bar = GetAutoHideBar(a, false);
    if (!bar) continue;
    // A bar with no buttons is kept for reuse, but shrinks to nothing and takes no strip.
    if (bar->IsEmpty()) {
      Place(bar, Rect{r.left, r.top, r.left, r.top});
      continue;
    }
    Place(bar, TakeEdge(r, a, AutoHideBar::kBarSize));
  }
  for (DockablePane* p : m_docked) {
    if (!p->IsWindowVisible()) continue;
    const DWORD a = FirstAlign(p->GetPaneStyle());
    const BOOL horz = (a & CBRS_ORIENT_HORZ) != 0;
    Place(p, TakeEdge(r, a, horz ? p->m_sizeDocked.cy : p->m_sizeDocked.cx));
  }
  // What is left is kept for Slide, which places a pane between layouts.
  m_rectClient = r;
}

void DockingManager::PlaceSlidingPanes(const Rect& client) {
  m_rectClient = client;
  DockablePane* p = m_pSlidOut;
  if (!p || !p->m_pAutoHideBar) return;
  struct Placing {
    bool& flag;
    explicit Placing(bool& f) : flag(f) { flag = true; }
    ~Placing() { flag = false; }
  } placing(placing_);
  // The strip is cut from a copy, so the caller's area is not reduced: the slid-out pane lies over
  // the content, at the top of the z-order, and pushes nothing aside.
  Rect r = client;
  const DWORD a = p->m_dwAutoHideAlign;
  const BOOL horz = (a & CBRS_ORIENT_HORZ) != 0;
  const Rect slot = TakeEdge(r, a, horz ? p->m_sizeDocked.cy : p->m_sizeDocked.cx);
  SetWindowPos(p->m_hWnd, HWND_TOP, slot.left, slot.top, slot.Width(), slot.Height(),
               SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
}

void DockingManager::RecalcLayout() {
  if (m_pParentWnd) m_pParentWnd->RecalcLayout();
}

}  // namespace plat::ui
