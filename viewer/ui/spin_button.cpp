/*
 * Draws an up-down control itself, greying the arrow that has reached its limit, and follows
 * numbers typed into its buddy edit. Refresh reads style, range, position and buddy from the
 * control and registers an edit buddy in two global maps. BuddyEditHookProc watches for updates of
 * registered edits and sends the parent a UDN_DELTAPOS with a zero delta. Reflected back, this
 * reaches OnDeltaPos just like a click on an arrow, which updates the position and limit state
 * that Paint uses. UnregisterBuddy must run while m_hBuddy still names the old buddy.
 */
#include "viewer/ui/spin_button.h"

#include <algorithm>
#include <cwctype>
#include <vector>
#include <map>
#include <mutex>

#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "viewer/ui/ctl_paint.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Rect;

namespace {

// Guards both maps. It must not be held while a message is sent: the hook procedure may then run
// on the same thread and lock it again, and std::mutex is not recursive.
std::mutex g_lock;
std::map<Hwnd, Hwnd> g_buddies;      // buddy edit -> spin button
// The value is null for the short time between reserving the entry and installing the hook.
std::map<DWORD, w::HHOOK> g_hooks;   // thread -> its buddy-edit hook

DWORD ThreadOf(Hwnd h) {
  return ui::GetWindowThreadProcessId(h, nullptr);
}

w::LRESULT BuddyEditHookProc(int code, w::WPARAM wp, w::LPARAM lp) {
  w::HHOOK hook = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_hooks.find(plat::CurrentThreadId());
    if (it != g_hooks.end()) hook = it->second;
  }
  if (code == w::HC_ACTION && lp) {
    const auto* cwp = reinterpret_cast<const w::CWPSTRUCT*>(lp);
    // For a control notification, lParam holds the control's handle, which is the key into
    // g_buddies.
    if (cwp->message == w::WM_COMMAND && w::HIWORD(cwp->wParam) == w::EN_UPDATE) {
      const auto edit = reinterpret_cast<Hwnd>(cwp->lParam);
      Hwnd spin = nullptr;
      {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_buddies.find(edit);
        if (it != g_buddies.end()) spin = it->second;
      }
      if (spin && ui::IsWindow(spin)) {
        std::wstring text = ui::GetWindowText(edit);
        std::wstring digits;
        // No-break spaces between digit groups are dropped, because wcstol would stop at them:
        // 1234 written with one after the 1 would read as 1. Text without a leading number gives
        // 0.
        for (wchar_t c : text)
          if (c != 0x00A0) digits += c;
        w::NMUPDOWN change;
        change.hdr.hwndFrom = spin;
        change.hdr.idFrom = static_cast<w::UINT_PTR>(ui::GetDlgCtrlID(spin));
        change.hdr.code = w::UDN_DELTAPOS;
        change.iPos = static_cast<int>(std::wcstol(digits.c_str(), nullptr, 10));
        // The typed number travels as iPos with a delta of 0, so OnDeltaPos takes it as the new
        // position and shows no pressed button.
        change.iDelta = 0;
        ui::SendMessage(ui::GetParent(spin), w::WM_NOTIFY, change.hdr.idFrom,
                        reinterpret_cast<w::LPARAM>(&change));
      }
    }
  }
  return ui::CallNextHookEx(hook, code, wp, lp);
}

}  // namespace

CLBSpinButtonCtrl::CLBSpinButtonCtrl() = default;

// Without this, g_buddies could keep pointing from the edit to a spin button that is gone.
CLBSpinButtonCtrl::~CLBSpinButtonCtrl() {
  UnregisterBuddy();
}

std::size_t CLBSpinButtonCtrl::BuddyCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_buddies.size();
}

void CLBSpinButtonCtrl::PreSubclassWindow() {
  m_penLight.CreatePen(w::PS_SOLID, 1, ui::GetSysColor(w::COLOR_3DLIGHT));
  m_penDarkShadow.CreatePen(w::PS_SOLID, 1, ui::GetSysColor(w::COLOR_3DDKSHADOW));
  m_penShadow.CreatePen(w::PS_SOLID, 1, ui::GetSysColor(w::COLOR_BTNSHADOW));
  m_penHighlight.CreatePen(w::PS_SOLID, 1, ui::GetSysColor(w::COLOR_BTNHIGHLIGHT));
  m_penFace.CreatePen(w::PS_SOLID, 1, ui::GetSysColor(w::COLOR_BTNFACE));
  Refresh();
}

void CLBSpinButtonCtrl::Refresh() {
  if (!m_hWnd) return;
  m_hBuddy = reinterpret_cast<Hwnd>(SendMessage(w::UDM_GETBUDDY));
  const DWORD style = ctlpaint::Style(m_hWnd);
  // A wrapping control is left to the base class: painting and UDN_DELTAPOS go there, and the
  // return skips the buddy registration below.
  if (style & w::UDS_WRAP) {
    m_bOwnDrawing = false;
    return;
  }
  m_bOwnDrawing = true;
  if (style & w::UDS_ALIGNRIGHT)
    m_nBuddySide = 1;
  else if (style & w::UDS_ALIGNLEFT)
    m_nBuddySide = 2;
  m_bVertical = !(style & w::UDS_HORZ);
  int lo = 0, hi = 0;
  SendMessage(w::UDM_GETRANGE32, reinterpret_cast<w::WPARAM>(&lo), reinterpret_cast<w::LPARAM>(&hi));
  // The bounds are stored in ascending order, since std::clamp in OnDeltaPos requires it: a range
  // set as 100 to 0 is kept as 0 to 100.
  if (lo >= hi)
    std::swap(lo, hi);
  else
    m_bReversed = false;
  m_nMin = lo;
  m_nMax = hi;
  m_rcClient = ctlpaint::ClientRect(m_hWnd);
  m_nPos = static_cast<int>(SendMessage(w::UDM_GETPOS32));
  // A position outside the range counts as the minimum, so the limit state always matches a value
  // within it.
  if (m_nPos < m_nMin || m_nPos > m_nMax) m_nPos = m_nMin;
  m_nLimitState = m_nPos == m_nMin ? kAtMinimum : (m_nPos == m_nMax ? kAtMaximum : kInside);
  // Room for four characters and the terminator. GetClassName cuts longer names, so the comparison
  // looks at the first four letters, in lower case.
  wchar_t cls[5] = {};
  if (m_hBuddy && ui::IsWindow(m_hBuddy) && ui::GetClassName(m_hBuddy, cls, 5)) {
    std::wstring name = cls;
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name == L"edit") {
      m_bEditBuddy = true;
      const DWORD me = plat::CurrentThreadId();
      bool install = false;
      {
        std::lock_guard<std::mutex> g(g_lock);
        g_buddies[m_hBuddy] = m_hWnd;
        install = !g_hooks.count(me);
        // The entry is reserved under the lock, so a further Refresh on this thread finds it and
        // installs no second hook. The hook itself is installed after the lock is released.
        if (install) g_hooks[me] = nullptr;
      }
      if (install) {
        w::HHOOK hook = ui::SetWindowsHookEx(w::WH_CALLWNDPROC, &BuddyEditHookProc, nullptr, 0);
        std::lock_guard<std::mutex> g(g_lock);
        g_hooks[me] = hook;
      }
    }
  }
  ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
}

// May be called repeatedly, as on WM_DESTROY and then from the destructor: m_bEditBuddy is cleared
// at once and later calls return.
void CLBSpinButtonCtrl::UnregisterBuddy() {
  if (!m_bEditBuddy) return;
  m_bEditBuddy = false;
  const DWORD me = plat::CurrentThreadId();
  w::HHOOK unhook = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_buddies.find(m_hBuddy);
    // The entry is erased only if it still names this control; another spin button may have
    // registered the same edit since.
    if (it != g_buddies.end() && it->second == m_hWnd) g_buddies.erase(it);
    bool mine = false;
    // The thread's hook goes when none of the remaining spin buttons belongs to the calling
    // thread.
    for (const auto& [buddy, spin] : g_buddies) mine = mine || ThreadOf(spin) == me;
    auto h = g_hooks.find(me);
    if (!mine && h != g_hooks.end()) {
      unhook = h->second;
      g_hooks.erase(h);
    }
  }
  // The handle was taken out of the map under the lock, and the unhooking follows after its
  // release.
  if (unhook) ui::UnhookWindowsHookEx(unhook);
}

// Returns 1 to refuse a change and 0 to allow it, as UDN_DELTAPOS expects. In a range of 0 to 100,
// 98 + 5 is clamped to 100 and accepted, and a further step from 100 stays at 100 and is refused.
w::LRESULT CLBSpinButtonCtrl::OnDeltaPos(w::NMUPDOWN* change) {
  if (!change) return 0;
  const int next = std::clamp(change->iPos + change->iDelta, m_nMin, m_nMax);
  if (next == m_nPos) return 1;
  // A zero delta comes from typing in the buddy, where no arrow was pressed.
  if (change->iDelta != 0) m_bPressed = true;
  if (next == m_nMax) {
    if (m_nMax == m_nMin) {
      m_bPressed = false;
      m_nLimitState = kSingleValue;
    } else {
      m_nLimitState = kAtMaximum;
    }
  } else if (next == m_nMin) {
    m_bPressed = false;
    m_nLimitState = kAtMinimum;
  } else {
    m_nLimitState = kInside;
  }
  m_nPos = next;
  ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
  return 0;
}

w::BOOL CLBSpinButtonCtrl::OnChildNotify(w::UINT m, w::WPARAM wp, w::LPARAM lp, w::LRESULT* result) {
  // Handles the notifications of the control itself as well as those made by BuddyEditHookProc.
  // TRUE marks them as dealt with, and the answer travels back through result.
  if (m == w::WM_NOTIFY && m_bOwnDrawing) {
    auto* hdr = reinterpret_cast<w::NMHDR*>(lp);
    if (hdr && hdr->code == w::UDN_DELTAPOS) {
      const w::LRESULT r = OnDeltaPos(reinterpret_cast<w::NMUPDOWN*>(lp));
      if (result) *result = r;
      return w::TRUE;
    }
  }
  return ui::SpinButtonCtrl::OnChildNotify(m, wp, lp, result);
}

w::LRESULT CLBSpinButtonCtrl::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_PAINT:
      if (m_bOwnDrawing) {
        Paint();
        return 0;
      }
      break;
    case w::WM_ERASEBKGND:
      // Paint covers the whole client area from an off-screen bitmap, so erasing first would just
      // cause flicker.
      if (m_bOwnDrawing) return w::TRUE;
      break;
    case w::WM_LBUTTONDOWN:
      // An empty rectangle makes the next Paint with a pending press find the button under the
      // cursor.
      m_rcPress = Rect{};
      break;
    case w::WM_LBUTTONUP: {
      // The base class handles the release first. The window may be gone afterwards, hence the
      // check before the repaint that shows the button raised again.
      const w::LRESULT r = ui::SpinButtonCtrl::WindowProc(m, wp, lp);
      if (m_hWnd) {
        ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
        ui::UpdateWindow(m_hWnd);
      }
      return r;
    }
    case w::WM_DESTROY:
      UnregisterBuddy();
      break;
    case w::UDM_SETBUDDY: {
      // The old buddy is unregistered before the base class sets the new one and Refresh
      // overwrites m_hBuddy, which is the key of the old entry.
      UnregisterBuddy();
      const w::LRESULT r = ui::SpinButtonCtrl::WindowProc(m, wp, lp);
      Refresh();
      // Places the spin button directly behind its buddy in the Z order, which is also the tab
      // order, without moving or resizing it.
      if (m_hBuddy)
        ui::SetWindowPos(m_hWnd, m_hBuddy, 0, 0, 0, 0, w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOACTIVATE);
      return r;
    }
    case w::UDM_SETRANGE:
    case w::UDM_SETRANGE32: {
      const w::LRESULT r = ui::SpinButtonCtrl::WindowProc(m, wp, lp);
      Refresh();
      return r;
    }
    default:
      break;
  }
  return ui::SpinButtonCtrl::WindowProc(m, wp, lp);
}

void CLBSpinButtonCtrl::DrawDisabledArrow(w::HDC dc, const Rect& r, w::UINT state) {
  // The embossed look: the arrow's dark pixels in the highlight colour one pixel right and
  // down, and in the shadow colour in place, over the face.
  const int cx = r.Width(), cy = r.Height();
  if (cx <= 0 || cy <= 0) return;
  // The arrow is drawn into a bitmap of its own, where its pixels can be read back before the
  // visible button is changed.
  w::HDC mem = ui::CreateCompatibleDC(dc);
  w::HBITMAP bmp = ui::CreateCompatibleBitmap(dc, cx, cy);
  w::HGDIOBJ old = ui::SelectObject(mem, bmp);
  Rect local{0, 0, cx, cy};
  ui::SystemTheme().DrawFrameControl(mem, &local, w::DFC_SCROLL, state);
  // A pixel is dark if its channels add up to less than 288: black gives 0 and counts, a mid grey
  // of 128 gives 384 and does not.
  std::vector<bool> dark(static_cast<std::size_t>(cx * cy));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      const w::COLORREF c = ui::GetPixel(mem, x, y);
      dark[static_cast<std::size_t>(y * cx + x)] =
          w::GetRValue(c) + w::GetGValue(c) + w::GetBValue(c) < 3 * 96;
    }
  ctlpaint::Fill(dc, Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, ui::GetSysColor(w::COLOR_BTNFACE));
  const w::COLORREF hi = ui::GetSysColor(w::COLOR_BTNHIGHLIGHT), sh = ui::GetSysColor(w::COLOR_BTNSHADOW);
  // The margin of 2 keeps the dark lines of the button's own frame out of the arrow.
  for (int y = 2; y < cy - 2; ++y)
    for (int x = 2; x < cx - 2; ++x)
      if (dark[static_cast<std::size_t>(y * cx + x)]) {
        ui::SetPixel(dc, r.left + x + 1, r.top + y + 1, hi);
      }
  // The shadow loop has to follow the highlight loop: a dark pixel below and to the right of
  // another one gets both colours and must end in the shadow colour.
  for (int y = 2; y < cy - 2; ++y)
    for (int x = 2; x < cx - 2; ++x)
      if (dark[static_cast<std::size_t>(y * cx + x)]) ui::SetPixel(dc, r.left + x, r.top + y, sh);
  // A bitmap cannot be deleted while it is selected into a DC, so the old one is put back first.
  ui::SelectObject(mem, old);
  ui::DeleteObject(bmp);
  ui::DeleteDC(mem);
}

void CLBSpinButtonCtrl::DrawPressedButton(w::HDC dc, const Rect& r) {
  // The image one pixel right and down, in a sunken frame.
  const int cx = r.Width(), cy = r.Height();
  if (cx <= 2 || cy <= 2) return;
  // Copies the drawn button onto itself, shifted by one pixel; the frame lines below then cover
  // the uncovered top row and left column.
  ui::BitBlt(dc, r.left + 1, r.top + 1, cx - 1, cy - 1, dc, r.left, r.top, w::SRCCOPY);
  auto line = [&](ui::Pen& pen, int x0, int y0, int x1, int y1) {
    w::HGDIOBJ old = ui::SelectObject(dc, pen.m_hObject);
    ui::MoveToEx(dc, x0, y0, nullptr);
    ui::LineTo(dc, x1, y1);
    ui::SelectObject(dc, old);
  };
  // rr and b are the last column and row inside the button. LineTo leaves out its end point, so
  // ends such as rr + 1 and l - 1 are needed to reach the corner pixels.
  const int l = r.left, t = r.top, rr = r.right - 1, b = r.bottom - 1;
  line(m_penShadow, l, b, l, t);
  line(m_penShadow, l, t, rr + 1, t);
  line(m_penHighlight, rr, t, rr, b);
  line(m_penHighlight, rr, b, l - 1, b);
  line(m_penDarkShadow, l + 1, b - 1, l + 1, t + 1);
  line(m_penDarkShadow, l + 1, t + 1, rr, t + 1);
  line(m_penLight, rr - 1, t + 1, rr - 1, b - 1);
  line(m_penLight, rr - 1, b - 1, l, b - 1);
  line(m_penFace, l + 2, b - 2, l + 2, t + 2);
  line(m_penFace, l + 2, t + 2, rr - 1, t + 2);
}

void CLBSpinButtonCtrl::Paint() {
  w::PAINTSTRUCT ps;
  w::HDC target = ui::BeginPaint(m_hWnd, &ps);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  w::HDC dc = ui::CreateCompatibleDC(target);
  w::HBITMAP bmp = ui::CreateCompatibleBitmap(target, client.Width(), client.Height());
  w::HGDIOBJ oldBmp = ui::SelectObject(dc, bmp);
  ctlpaint::Fill(dc, client, ui::GetSysColor(w::COLOR_BTNFACE));
  Rect area = client;
  // Beside a buddy, two pixels are kept free at the top, the bottom and the outer side for the
  // frame drawn below. The side towards the buddy stays open, so the two look like one control.
  const bool buddy = m_hBuddy && m_nBuddySide != 0;
  if (buddy) {
    area.top += 2;
    area.bottom -= 2;
    if (m_nBuddySide == 1)
      area.right -= 2;
    else
      area.left += 2;
  }
  Rect first = area, second = area;
  w::UINT firstState, secondState;
  if (m_bVertical) {
    // Both halves are rounded down: a height of 21 gives 0 to 10 and 11 to 21, with one row of
    // face colour between them.
    first.bottom = area.top + area.Height() / 2;
    second.top = area.bottom - area.Height() / 2;
    firstState = w::DFCS_SCROLLUP;
    secondState = w::DFCS_SCROLLDOWN;
  } else {
    first.right = area.left + area.Width() / 2;
    second.left = area.left + (area.Width() - area.Width() / 2);
    firstState = w::DFCS_SCROLLLEFT;
    secondState = w::DFCS_SCROLLRIGHT;
  }
  // The first (upper or left) button increases unless the range was given high to low.
  const bool firstIncreases = !m_bReversed;
  // At a limit, the button that would go beyond it is greyed: at the maximum the increasing one,
  // at the minimum the decreasing one.
  const bool greyFirst = (m_nLimitState == kAtMaximum && firstIncreases) ||
                         (m_nLimitState == kAtMinimum && !firstIncreases);
  const bool greySecond = (m_nLimitState == kAtMaximum && !firstIncreases) ||
                          (m_nLimitState == kAtMinimum && firstIncreases);
  // DrawFrameControl takes pointers to modifiable rectangles, so it gets copies, and first and
  // second stay intact for the steps below.
  Rect a = first, b = second;
  ui::DrawFrameControl(dc, &a, w::DFC_SCROLL, firstState);
  ui::DrawFrameControl(dc, &b, w::DFC_SCROLL, secondState);
  if (greyFirst) DrawDisabledArrow(dc, first, firstState);
  if (greySecond) DrawDisabledArrow(dc, second, secondState);
  if (buddy) {
    const int x0 = client.left, x1 = client.right, y0 = client.top, y1 = client.bottom;
    auto line = [&](ui::Pen& pen, int ax, int ay, int bx, int by) {
      w::HGDIOBJ old = ui::SelectObject(dc, pen.m_hObject);
      ui::MoveToEx(dc, ax, ay, nullptr);
      ui::LineTo(dc, bx, by);
      ui::SelectObject(dc, old);
    };
    if (m_nBuddySide == 1) {
      line(m_penShadow, x0, y0, x1, y0);
      line(m_penDarkShadow, x0, y0 + 1, x1 - 1, y0 + 1);
      line(m_penHighlight, x1 - 1, y0, x1 - 1, y1 - 1);
      line(m_penHighlight, x1 - 1, y1 - 1, x0 - 1, y1 - 1);
    } else {
      line(m_penShadow, x1, y0, x0, y0);
      line(m_penShadow, x0, y0, x0, y1);
      line(m_penDarkShadow, x1, y0 + 1, x0 + 1, y0 + 1);
      line(m_penDarkShadow, x0 + 1, y0 + 1, x0 + 1, y1 - 1);
      line(m_penHighlight, x0, y1 - 1, x1 + 1, y1 - 1);
    }
  }
  if (m_bPressed) {
    // The button is chosen from the cursor at the first paint after a mouse press and then kept,
    // so moving the mouse while holding does not switch to the other. A cursor outside the second
    // button selects the first.
    if (m_rcPress.IsEmpty()) {
      ui::Point p;
      ui::GetCursorPos(&p);
      ui::ScreenToClient(m_hWnd, &p);
      m_rcPress = second.Contains(p) ? second : first;
    }
    DrawPressedButton(dc, m_rcPress);
    // The sunken look lasts for one paint; the next accepted step sets the flag again.
    m_bPressed = false;
  }
  // The finished picture reaches the screen in one copy, after which the bitmap is deselected
  // before it is deleted.
  ui::BitBlt(target, 0, 0, client.Width(), client.Height(), dc, 0, 0, w::SRCCOPY);
  ui::SelectObject(dc, oldBmp);
  ui::DeleteObject(bmp);
  ui::DeleteDC(dc);
  ui::EndPaint(m_hWnd, &ps);
}
