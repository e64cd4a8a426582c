/*
 * Replaces the look of the system tab control while leaving layout, scrolling and selection to it:
 * WindowProc steps in at chosen messages and Paint draws strip, tabs and page frame through a
 * memory DC. A selection change runs in two halves, OnSelChanging switching drawing off and
 * OnSelChange switching it on again, reading the new tab and repainting; TCM_SETCURSEL is led
 * through the second half as well. The methods share m_nSelection, a cached copy of the control's
 * selection, m_nHotTab, and m_nLastHover, which Paint sets back to the selection whenever it runs.
 */
#include "viewer/ui/tab_ctrl.h"

#include <cstring>

#include "platform/ui/gdi.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/subclass_controls.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::Scheme;
using ui::Hwnd;
using ui::Rect;

namespace {

constexpr w::UINT kOdtTab = 101;
constexpr int kCtlColorBtn = 3;

// Changes the style bit directly instead of calling ShowWindow, so the pixels on screen stay as
// they are. While the bit is off the system shows none of the control's drawing.
void SetVisibleBit(Hwnd h, bool on) {
  const w::LONG style = ui::GetWindowLong(h, w::GWL_STYLE);
  const w::LONG next = on ? (style | static_cast<w::LONG>(w::WS_VISIBLE))
                          : (style & ~static_cast<w::LONG>(w::WS_VISIBLE));
  if (next != style) ui::SetWindowLong(h, w::GWL_STYLE, next);
}

}  // namespace

void CLBTabCtrl::PreSubclassWindow() {
  w::LOGFONT lf;
  lf.lfHeight = 16;
  lf.lfWeight = w::FW_BOLD;
  lf.lfCharSet = w::ANSI_CHARSET;
  lf.lfPitchAndFamily = w::FF_SWISS;
  std::wcscpy(lf.lfFaceName, L"Arial");
  m_font.CreateFontIndirect(&lf);
  // The system control scrolls an overfull strip with an up-down child window. If there is none,
  // m_rcArrows stays empty, which the other methods take to mean that no tab is covered.
  for (Hwnd c = ui::GetWindow(m_hWnd, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    ui::GetClassName(c, cls, 16);
    if (std::wstring(cls) != L"msctls_updown32") continue;
    Rect r;
    ui::GetWindowRect(c, &r);
    ui::Point a{r.left, r.top}, b{r.right, r.bottom};
    ui::ScreenToClient(m_hWnd, &a);
    ui::ScreenToClient(m_hWnd, &b);
    // Shrinks the arrows and then shifts them: {100, 0, 140, 20} becomes {103, 2, 137, 18} and,
    // after Offset, {106, 7, 140, 23}.
    r = Rect{a.x + 3, a.y + 2, b.x - 3, b.y - 2};
    r.Offset(3, 5);
    ui::MoveWindow(c, r.left, r.top, r.Width(), r.Height(), w::TRUE);
    m_rcArrows = r;
    m_arrows.SubclassWindow(c);
    break;
  }
  m_nSelection = static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_GETCURSEL, 0, 0));
}

Rect CLBTabCtrl::TabRect(int index) const {
  Rect r;
  ui::SendMessage(m_hWnd, w::TCM_GETITEMRECT, static_cast<w::WPARAM>(index),
                  reinterpret_cast<w::LPARAM>(&r));
  return r;
}

void CLBTabCtrl::RepaintTab(int index) {
  Rect r = TabRect(index);
  // Hot and selected faces are drawn 2 pixels above the item rectangle, so that edge has to be
  // repainted too.
  r.top -= 2;
  if (!m_rcArrows.IsEmpty()) r.right = std::min(r.right, m_rcArrows.left);
  ui::InvalidateRect(m_hWnd, &r, w::TRUE);
  // Paints before returning, and Paint overwrites m_nLastHover: a caller that needs the old value
  // must copy it first.
  ui::UpdateWindow(m_hWnd);
}

// Finds the first tab that is not scrolled out at the left. With lefts -60, 2 and 70 and equal
// bottoms, tab 0 fails left > 0, tab 1 is taken and a later tab 2 fails left <= 2, so the result
// is 1. In several rows a lower tab that starts no further right wins. The last tab is not
// examined, and 0 is also the answer when none qualifies.
int CLBTabCtrl::GetFirstVisibleTab() {
  const int count = static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_GETITEMCOUNT, 0, 0));
  int best = 0, bestLeft = 100000, bestBottom = 0;
  bool found = false;
  for (int i = 0; i + 1 < count; ++i) {
    const Rect r = TabRect(i);
    if (r.left > 0 && r.left <= bestLeft && r.bottom > bestBottom) {
      best = i;
      bestLeft = r.left;
      bestBottom = r.bottom;
      found = true;
    }
  }
  return found ? best : 0;
}

void CLBTabCtrl::OnSelChanging() {
  // Drops painting that is already pending, which would otherwise show a state between the two
  // selections.
  ui::ValidateRect(m_hWnd, nullptr);
  SetVisibleBit(m_hWnd, false);
}

void CLBTabCtrl::OnSelChange() {
  // Holds the old tab during the repaint below, so that Paint sees it differ from m_nSelection and
  // can choose the alternate strip colour.
  m_nLastHover = static_cast<std::int16_t>(m_nSelection);
  ui::ValidateRect(m_hWnd, nullptr);
  // Has to come before InvalidateRect, as a window without WS_VISIBLE gets no WM_PAINT.
  SetVisibleBit(m_hWnd, true);
  m_nSelection = static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_GETCURSEL, 0, 0));
  if (m_arrows.m_hWnd) {
    // Imitates a notification from the arrows, whose parent is this control: the position is the
    // first visible tab and the zero delta asks for no movement.
    w::NMUPDOWN change;
    change.hdr.hwndFrom = m_arrows.m_hWnd;
    change.hdr.idFrom = static_cast<w::UINT_PTR>(ui::GetDlgCtrlID(m_arrows.m_hWnd));
    change.hdr.code = w::UDN_DELTAPOS;
    change.iPos = GetFirstVisibleTab();
    change.iDelta = 0;
    ui::SendMessage(m_hWnd, w::WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<w::LPARAM>(&change));
  }
  ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
  ui::UpdateWindow(m_hWnd);
  // Paint has normally done this already, but UpdateWindow sends no WM_PAINT when there is nothing
  // to update, for instance under a hidden parent.
  m_nLastHover = static_cast<std::int16_t>(m_nSelection);
}

// Receives the notifications that the parent reflects back to the control. For TCN_SELCHANGING the
// result 0 permits the change; TRUE marks the message as handled.
w::BOOL CLBTabCtrl::OnChildNotify(w::UINT m, w::WPARAM wp, w::LPARAM lp, w::LRESULT* result) {
  if (m == w::WM_NOTIFY) {
    auto* hdr = reinterpret_cast<w::NMHDR*>(lp);
    if (hdr && hdr->code == w::TCN_SELCHANGING) {
      OnSelChanging();
      if (result) *result = 0;
      return w::TRUE;
    }
    if (hdr && hdr->code == w::TCN_SELCHANGE) {
      OnSelChange();
      if (result) *result = 0;
      return w::TRUE;
    }
  }
  return ui::TabCtrl::OnChildNotify(m, wp, lp, result);
}

w::LRESULT CLBTabCtrl::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::TCM_SETCURSEL: {
      SetVisibleBit(m_hWnd, false);
      const w::LRESULT r = ui::TabCtrl::WindowProc(m, wp, lp);
      w::NMHDR hdr;
      hdr.hwndFrom = m_hWnd;
      hdr.idFrom = static_cast<w::UINT_PTR>(ui::GetDlgCtrlID(m_hWnd));
      hdr.code = w::TCN_SELCHANGE;
      // The system control sends no TCN_SELCHANGE for TCM_SETCURSEL. When the parent reflects this
      // one, OnChildNotify calls OnSelChange, which makes the control visible again.
      ui::SendMessage(ui::GetParent(m_hWnd), w::WM_NOTIFY, hdr.idFrom,
                      reinterpret_cast<w::LPARAM>(&hdr));
      // A parent that does not reflect the notification leaves the control visible too.
      if (ui::IsWindow(m_hWnd) && !(ctlpaint::Style(m_hWnd) & w::WS_VISIBLE)) OnSelChange();
      return r;
    }
    case w::TCM_ADJUSTRECT: {
      const w::LRESULT r = ui::TabCtrl::WindowProc(m, wp, lp);
      // Keeps the two directions inverse: from window to page (wp 0) the top moves 3 down, from
      // page to window 3 up. Paint and DrawPageFrame send this message themselves and so get the
      // same gap.
      if (auto* rect = reinterpret_cast<Rect*>(lp)) rect->top += wp ? -3 : 3;
      return r;
    }
    case w::WM_ERASEBKGND:
      // Claims the background as erased; Paint fills the client area itself, so erasing would only
      // add flicker.
      return w::TRUE;
    case w::WM_PAINT:
      Paint();
      return 0;
    case w::WM_HSCROLL: {
      if (w::LOWORD(wp) != w::SB_THUMBPOSITION) return 0;
      const w::LRESULT r = ui::TabCtrl::WindowProc(m, wp, lp);
      const Rect strip{m_rcArrows.left - 8, 0, m_rcArrows.left, m_rcArrows.bottom + 2};
      ui::InvalidateRect(m_hWnd, &strip, w::TRUE);
      ui::UpdateWindow(m_hWnd);
      return r;
    }
    case w::WM_MOUSEMOVE: {
      // Cleared before the repaints below, so that the tab the mouse has left is drawn with its
      // normal face.
      m_nHotTab = -1;
      if (m_bHotTracking) {
        // One request yields a single WM_MOUSELEAVE, whose handler clears the flag so that the
        // next move asks again.
        if (!m_bMouseLeaveRequested) {
          w::TRACKMOUSEEVENT tme;
          tme.dwFlags = w::TME_LEAVE;
          tme.hwndTrack = m_hWnd;
          ui::TrackMouseEvent(&tme);
          m_bMouseLeaveRequested = true;
        }
        w::TCHITTESTINFO hit;
        hit.pt = ctlpaint::PointOf(lp);
        const int tab =
            static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_HITTEST, 0, reinterpret_cast<w::LPARAM>(&hit)));
        if (tab >= 0 && tab != m_nLastHover) {
          const int previous = m_nLastHover;
          if (previous >= 0 && previous != m_nSelection) RepaintTab(previous);
          int enabled = 1;
          // Both the return value and the out parameter must be nonzero for the tab to light up.
          if (tab != m_nSelection && IsTabEnabled(tab, &enabled) && enabled) {
            m_nHotTab = tab;
            // With the capture, moves still arrive after the pointer has left the control. The hit
            // test then finds no tab and the branch below releases the capture.
            if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
            RepaintTab(tab);
          }
          // Stands after the repaints because Paint has just reset the field to the selection.
          m_nLastHover = static_cast<std::int16_t>(tab);
        } else if (tab < 0 && ui::GetCapture() == m_hWnd) {
          ui::ReleaseCapture();
        }
      }
      return ui::TabCtrl::WindowProc(m, wp, lp);
    }
    case w::WM_MOUSELEAVE:
      m_bMouseLeaveRequested = false;
      if (m_nLastHover >= 0 && m_nLastHover != m_nSelection) RepaintTab(m_nLastHover);
      m_nLastHover = static_cast<std::int16_t>(m_nSelection);
      m_nHotTab = -1;
      return ui::TabCtrl::WindowProc(m, wp, lp);
    default:
      break;
  }
  return ui::TabCtrl::WindowProc(m, wp, lp);
}

void CLBTabCtrl::DrawTabFace(ui::Dc* dc, const Rect& rect, w::COLORREF top, w::COLORREF frame,
                             w::COLORREF inner, w::COLORREF bottom) {
  FillGradient(dc->m_hDC, rect, true, top, bottom);
  FrameRectColor(dc->m_hDC, rect, frame);
  FrameRectColor(dc->m_hDC, ctlpaint::Deflate(rect, 1), inner);
}

void CLBTabCtrl::DrawItem(w::DRAWITEMSTRUCT* item) {
  if (!item) return;
  ctlpaint::DcRef dc(item->hDC);
  w::HGDIOBJ old = dc.SelectObject(m_font.m_hObject);
  wchar_t text[511] = {};
  w::TCITEM tci;
  tci.mask = w::TCIF_TEXT;
  tci.pszText = text;
  // One less than the zero-filled buffer holds, so the text stays terminated.
  tci.cchTextMax = 510;
  ui::SendMessage(m_hWnd, w::TCM_GETITEM, item->itemID, reinterpret_cast<w::LPARAM>(&tci));
  Rect r = item->rcItem;
  r.Offset(1, 4);
  const int index = static_cast<int>(item->itemID);
  const bool fullyVisible = m_rcArrows.IsEmpty() || item->rcItem.right < m_rcArrows.left;
  // A selected tab that reaches under the arrows gets narrower text. The probe 5 pixels beyond its
  // right edge tells whether another tab follows there, and if so 3 more pixels are given up.
  if (index == m_nSelection && !fullyVisible) {
    if (index != GetFirstVisibleTab()) r.left += 3;
    w::TCHITTESTINFO hit;
    hit.pt = ui::Point{item->rcItem.right + 5, item->rcItem.bottom - 4};
    if (ui::SendMessage(m_hWnd, w::TCM_HITTEST, 0, reinterpret_cast<w::LPARAM>(&hit)) >= 0) r.right -= 3;
  }
  dc.SetBkMode(w::TRANSPARENT);
  dc.SetTextColor(GetSchemeColor(w::COLOR_BTNTEXT));
  DrawTextShrunk(&dc, text, r, w::DT_CENTER | w::DT_SINGLELINE | (fullyVisible ? 0u : w::DT_END_ELLIPSIS),
                 nullptr);
  dc.SelectObject(old);
}

void CLBTabCtrl::DrawPageFrame(ui::Dc* dc, const Rect& page, const Rect& selected) {
  const w::COLORREF body = Scheme(0x80000081);
  Rect frame = page;
  // The frame starts at the selected tab's lower edge, and the fill below then opens it towards
  // the tab: for a tab {10, 2, 70, 22} it covers {11, 22, 69, 23}, leaving the side lines intact.
  if (!selected.IsEmpty()) frame.top = selected.bottom;
  FrameRectColor(dc->m_hDC, frame, Scheme(0x80000083));
  if (!selected.IsEmpty())
    ctlpaint::Fill(dc->m_hDC, Rect{selected.left + 1, frame.top, selected.right - 1, frame.top + 1}, body);
  Rect inner;
  // Starts from the window rectangle in client coordinates, whereas page was derived from the
  // client area; the two differ if the control has a border.
  ui::GetWindowRect(m_hWnd, &inner);
  ui::Point a{inner.left, inner.top}, b{inner.right, inner.bottom};
  ui::ScreenToClient(m_hWnd, &a);
  ui::ScreenToClient(m_hWnd, &b);
  inner = Rect{a.x, a.y, b.x, b.y};
  ui::SendMessage(m_hWnd, w::TCM_ADJUSTRECT, w::FALSE, reinterpret_cast<w::LPARAM>(&inner));
  ctlpaint::Fill(dc->m_hDC, inner, Scheme(0x80000011));
  FrameRectColor(dc->m_hDC, inner, Scheme(0x80000160));
}

void CLBTabCtrl::Paint() {
  w::PAINTSTRUCT ps;
  w::HDC target = ui::BeginPaint(m_hWnd, &ps);
  ctlpaint::DcRef targetDc(target);
  ExcludeVisibleChildren(m_hWnd, target);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  {
    XMemDC dc(&targetDc, client);
    w::COLORREF strip = Scheme(0x80000080);
    const w::COLORREF body = Scheme(0x80000081);
    if (m_bAlternateStrip && m_nLastHover != m_nSelection) strip = body;
    Rect page = client;
    ui::SendMessage(m_hWnd, w::TCM_ADJUSTRECT, w::FALSE, reinterpret_cast<w::LPARAM>(&page));
    if (FillWithParentBrush(&dc, this, client, kCtlColorBtn))
      FillRoundRect(&dc, page, body, 5);
    else
      ctlpaint::Fill(dc.m_hDC, client, body);
    ctlpaint::Fill(dc.m_hDC, Rect{client.left, client.top, client.right, page.top}, strip);
    const int count = static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_GETITEMCOUNT, 0, 0));
    // Draws one tab: face, then text, then the extras of a derived class. The DRAWITEMSTRUCT is
    // filled in by hand because no owner-draw message is involved.
    auto drawTab = [&](int i, Rect r, w::COLORREF a, w::COLORREF b, w::COLORREF c, w::COLORREF d,
                       int state) {
      DrawTabFace(&dc, r, a, b, c, d);
      w::DRAWITEMSTRUCT di;
      di.CtlType = kOdtTab;
      di.itemID = static_cast<w::UINT>(i);
      di.hDC = dc.m_hDC;
      di.rcItem = r;
      DrawItem(&di);
      DrawItemExtra(&dc, r, state);
    };
    // Plain tabs come first, then the hot one and last the selected one, so the raised faces lie
    // over their neighbours. An item {10, 2, 70, 22} is drawn as {11, 2, 69, 23} when plain, {11,
    // 0, 69, 22} when hot and {10, 0, 70, 23} when selected.
    for (int i = 0; i < count; ++i) {
      if (i == m_nSelection || i == m_nHotTab) continue;
      Rect r = TabRect(i);
      if (Intersect(r, ps.rcPaint).IsEmpty()) continue;
      r.left += 1;
      r.right -= 1;
      r.bottom += 1;
      int first = 1;
      // The base class answers yes for each tab, so the second colour set appears only with an
      // override.
      if (UsesFirstTabColors(i, &first) && first)
        drawTab(i, r, Scheme(0x8000002D), Scheme(0x8000002F), Scheme(0x8000002C), Scheme(0x8000002D), 0);
      else
        drawTab(i, r, Scheme(0x80000020), Scheme(0x80000083), Scheme(0x80000023), Scheme(0x80000021), 0);
    }
    if (m_nHotTab >= 0 && m_nHotTab != m_nSelection && m_nHotTab < count) {
      Rect r = TabRect(m_nHotTab);
      r.left += 1;
      r.right -= 1;
      r.top -= 2;
      drawTab(m_nHotTab, r, Scheme(0x80000024), Scheme(0x80000083), Scheme(0x80000027),
              Scheme(0x80000025), 1);
    }
    Rect selected;
    if (m_nSelection >= 0 && m_nSelection < count) {
      selected = TabRect(m_nSelection);
      // Fills the gap between the tab row and the page, which the strip colour had covered, so
      // that tab and page join.
      ctlpaint::Fill(dc.m_hDC, Rect{client.left, selected.bottom, client.right, page.top}, body);
      Rect r = selected;
      r.top -= 2;
      r.bottom += 1;
      // A selected tab that starts at or left of the edge, as after scrolling, is not drawn.
      if (!Intersect(r, ps.rcPaint).IsEmpty() && r.left > 0)
        drawTab(m_nSelection, r, body, Scheme(0x80000083), body, body, 3);
    }
    DrawPageFrame(&dc, page, selected);
  }
  m_nLastHover = static_cast<std::int16_t>(m_nSelection);
  ui::EndPaint(m_hWnd, &ps);
}
