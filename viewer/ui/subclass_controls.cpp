/*
 * Draws push buttons, combo boxes and radio buttons in scheme colours while the standard controls
 * underneath go on handling input and state. Each WindowProc picks the messages it paints or
 * tracks itself and leaves the rest to Default(), the control's own handling. Mouse handlers
 * record hot and pressed flags and invalidate, and the paint code turns those flags, the enabled
 * state and the check or drop state into colours. Because the standard controls also draw on their
 * own account, that drawing is hidden, painted over or bypassed, so the order of Default() and
 * painting matters. The slider instead turns a click on its channel into a position and reports it
 * to its owner or parent.
 */
#include "viewer/ui/subclass_controls.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ui/theme.h"
#include "viewer/ui/control_kinds.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/msimg32.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::DcRef;
using ctlpaint::Scheme;
using ui::Hwnd;
using ui::Rect;

namespace {

// A window DC covers borders as well as the client area, with its origin at the window's top-left
// corner. Detach() gives the handle up before ReleaseDC, so the base class no longer holds it when
// its own destructor runs.
class WindowDcOf : public ui::Dc {
 public:
  explicit WindowDcOf(Hwnd h) : hwnd_(h) { Attach(ui::GetWindowDC(h)); }
  ~WindowDcOf() override { ui::ReleaseDC(hwnd_, Detach()); }

 private:
  Hwnd hwnd_;
};

// BeginPaint and EndPaint are paired by scope. BeginPaint validates the update region; a WM_PAINT
// handler that skipped it would be sent WM_PAINT again and again. Here Detach() must come before
// EndPaint, which ends the handle's life.
class PaintDcOf : public ui::Dc {
 public:
  explicit PaintDcOf(Hwnd h) : hwnd_(h) { Attach(ui::BeginPaint(h, &ps_)); }
  ~PaintDcOf() override {
    Detach();
    ui::EndPaint(hwnd_, &ps_);
  }

 private:
  Hwnd hwnd_;
  w::PAINTSTRUCT ps_;
};

// Looks at the window's own style bit only, unlike IsWindowVisible, which also needs every
// ancestor to be visible. This is the same bit that Invisibly clears.
bool Visible(Hwnd h) {
  return (ctlpaint::Style(h) & w::WS_VISIBLE) != 0;
}

// Runs fn with WS_VISIBLE taken out of the window's style; puts it back while the window exists.
template <class F>
w::LRESULT Invisibly(Hwnd h, F fn) {
  // Writing the style directly neither hides the window nor sends show messages; it only keeps
  // what the control draws inside fn off the screen. The value saved here is the one written back
  // afterwards.
  const w::LONG style = ui::GetWindowLong(h, w::GWL_STYLE);
  ui::SetWindowLong(h, w::GWL_STYLE, style & ~static_cast<w::LONG>(w::WS_VISIBLE));
  const w::LRESULT r = fn();
  // fn can run a click handler that destroys the window, so the handle is tested before it is used
  // again.
  if (ui::IsWindow(h)) ui::SetWindowLong(h, w::GWL_STYLE, style);
  return r;
}

bool IsExtendedCombo(Hwnd h) {
  return ui::GetClassName(h) == w::WC_COMBOBOXEX;
}

// Reads at most 19 characters, since the buffer of 20 includes the terminator. On failure it
// returns false and leaves *out as it was. For an extended combo, item -1 means the item shown in
// the selection field.
bool ExtendedItemText(Hwnd h, std::intptr_t item, std::wstring* out) {
  wchar_t buffer[20] = {};
  w::COMBOBOXEXITEM cbei;
  cbei.mask = w::CBEIF_TEXT;
  cbei.iItem = item;
  cbei.pszText = buffer;
  cbei.cchTextMax = 20;
  if (!ui::SendMessage(h, w::CBEM_GETITEM, 0, reinterpret_cast<w::LPARAM>(&cbei)))
    return false;
  buffer[19] = 0;
  *out = buffer;
  return true;
}

}  // namespace

// Only the extent of the size rect counts, not its position. With a width of 12 in bounds 17 wide,
// 5 pixels are left over: the left gap is 2 normally and 3 with the flag. A size larger than the
// bounds gives a negative remainder, so the result sticks out on both sides or on one.
Rect MoveRectInside(const Rect& size, const Rect& bounds, bool before) {
  const int cx = size.Width(), cy = size.Height();
  const int fx = bounds.Width() - cx, fy = bounds.Height() - cy;
  const int left = bounds.left + (before ? (fx + 1) / 2 : fx / 2);
  const int top = bounds.top + (before ? (fy + 1) / 2 : fy / 2);
  return Rect{left, top, left + cx, top + cy};
}

void ExcludeVisibleChildren(Hwnd hwnd, w::HDC dc) {
  for (Hwnd c = ui::GetWindow(hwnd, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
    if (!ui::IsWindowVisible(c)) continue;
    Rect r;
    ui::GetWindowRect(c, &r);
    // GetWindowRect reports screen coordinates, so both corners are converted to the parent's
    // client coordinates before they reach the clip region.
    ui::Point a{r.left, r.top}, b{r.right, r.bottom};
    ui::ScreenToClient(hwnd, &a);
    ui::ScreenToClient(hwnd, &b);
    ui::ExcludeClipRect(dc, a.x, a.y, b.x, b.y);
  }
}

// CZorSimpleButton

w::LRESULT CZorSimpleButton::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_ENABLE:
    case w::WM_SETTEXT:
    case w::WM_NCPAINT:
    case w::BM_SETCHECK:
    case w::WM_UPDATEUISTATE:
      // The control updates its state first and may draw its standard look at once, so Paint()
      // follows immediately to cover it. The reverse order would leave the standard look on
      // screen.
      Default();
      Paint();
      return 0;
    case w::WM_ERASEBKGND:
      // Nothing is erased here, because DrawButton covers the whole rectangle with its two frames
      // and the face; a separate erase would only add flicker.
      return 0;
    case w::WM_PAINT:
      return OnPaintMessage(m, wp, lp);
    case w::WM_MOUSEMOVE:
      return OnMouseMove(m, wp, lp);
    case w::WM_LBUTTONDOWN:
      return OnLButtonDown(m, wp, lp);
    case w::WM_LBUTTONUP:
      return OnLButtonUp(m, wp, lp);
    default:
      return Default();
  }
}

w::LRESULT CZorSimpleButton::OnPaintMessage(w::UINT, w::WPARAM, w::LPARAM) {
  // The control gets its WM_PAINT with the visible bit off, so its standard look doesn't appear.
  // Paint() then draws through a window DC, which isn't clipped to the update region, so the whole
  // button is redrawn whichever part was invalid.
  if (Visible(m_hWnd)) Invisibly(m_hWnd, [&] { return Default(); });
  Paint();
  return 0;
}

// Can be called outside WM_PAINT, as WindowProc does, because it takes a window DC rather than a
// paint DC. It does nothing while the button or one of its ancestors is hidden.
void CZorSimpleButton::Paint() {
  if (!m_hWnd || !ui::IsWindowVisible(m_hWnd)) return;
  WindowDcOf dc(m_hWnd);
  DrawButton(dc.m_hDC, ctlpaint::WindowRect0(m_hWnd));
}

void CZorSimpleButton::DrawButton(w::HDC target, const Rect& rect) {
  DcRef targetDc(target);
  XMemDC dc(&targetDc, rect);
  const DWORD style = ctlpaint::Style(m_hWnd);
  const bool enabled = ctlpaint::Enabled(m_hWnd);
  const bool defaultLook = (style & 0xB) == w::BS_DEFPUSHBUTTON && enabled;
  std::uint32_t outer = 0x80000022, inner = 0x80000023;
  w::COLORREF text = GetSchemeColor(w::COLOR_BTNTEXT);
  // Hot is tested before disabled, so a button disabled under the pointer keeps the hot frames and
  // shows grey text. The face goes the other way: DrawFace tests disabled first.
  if (m_bHot) {
    outer = 0x80000026;
    inner = 0x80000027;
    if (!enabled) text = GetSchemeColor(w::COLOR_GRAYTEXT);
  } else if (!enabled) {
    outer = 0x8000002F;
    inner = 0x8000002C;
    text = Scheme(0x8000002E);
  }
  // The pressed look replaces just the inner frame colour and keeps the outer one chosen above.
  // The default-button frames appear only when the button is neither pressed nor hot.
  if (m_bPressedLook) {
    inner = 0x8000002B;
  } else if (defaultLook && !m_bHot) {
    outer = 0x80000030;
    inner = 0x80000031;
  }
  Rect r{0, 0, rect.Width(), rect.Height()};
  FrameRectColor(dc.m_hDC, r, Scheme(outer));
  r = ctlpaint::Deflate(r, 1);
  FrameRectColor(dc.m_hDC, r, Scheme(inner));
  r = ctlpaint::Deflate(r, 1);
  DrawFace(&dc, r);
  w::HGDIOBJ oldFont = dc.SelectObject(ctlpaint::FontOf(m_hWnd));
  dc.SetBkMode(w::TRANSPARENT);
  dc.SetTextColor(text);
  // Only the left and top edges move, so centred text shifts by half of that: a span of 0 to 80
  // has its centre at 40, and 2 to 80 has it at 41. The caption also has 2 pixels less room when
  // it is measured below.
  if (m_bPressedLook) {
    r.left += 2;
    r.top += 2;
  }
  const std::wstring caption = ui::GetWindowText(m_hWnd);
  std::wstring copy = caption;
  Rect measured = r;
  // This call only measures. The caption stays on one line if it fits with 2 pixels of slack, so
  // 82 pixels still pass in a width of 80. Otherwise it is measured again with wrapping. The copy
  // is renewed from caption between calls so that each starts from the full text.
  ui::DrawText(dc.m_hDC, copy, &measured, 0x425);
  copy = caption;
  if (measured.Width() <= r.Width() + 2) {
    ui::DrawText(dc.m_hDC, copy, &r, 0x25);
  } else {
    Rect wrapped = r;
    ui::DrawText(dc.m_hDC, copy, &wrapped, 0x414);
    copy = caption;
    // Even the wrapped text is too tall, so the caption goes back to a single line that is
    // shortened to fit.
    if (wrapped.Height() > r.Height() + 2) {
      ui::DrawText(dc.m_hDC, copy, &r, 0x8025);
    } else {
      // DrawText centres vertically only for single lines, so wrapped text is centred by moving
      // the top down. Text 30 high in a space of 40 starts 5 pixels lower.
      r.top += (r.Height() - wrapped.Height()) / 2;
      ui::DrawText(dc.m_hDC, copy, &r, 0x40011);
    }
  }
  dc.SelectObject(oldFont);
}

// Disabled wins over pressed, and pressed over hot. A disabled face uses one colour for both ends
// of the gradient, which makes it flat.
void CZorSimpleButton::DrawFace(ui::Dc* dc, const Rect& rect) {
  std::uint32_t from = 0x80000020, to = 0x80000021;
  if (!ctlpaint::Enabled(m_hWnd)) {
    from = to = 0x8000002D;
  } else if (m_bPressedLook) {
    from = 0x80000028;
    to = 0x80000029;
  } else if (m_bHot) {
    from = 0x80000024;
    to = 0x80000025;
  }
  FillGradient(dc->m_hDC, rect, true, Scheme(from), Scheme(to));
}

w::LRESULT CZorSimpleButton::OnLButtonDown(w::UINT, w::WPARAM, w::LPARAM lp) {
  // The control handles the press first; the flags and the capture are set afterwards, on top of
  // whatever it did. With the capture held, moves and the release still arrive here when the
  // pointer has left the button.
  Default();
  if (ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp))) {
    m_bMouseDown = m_bPressedLook = true;
    if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
    ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
  }
  return 0;
}

w::LRESULT CZorSimpleButton::OnMouseMove(w::UINT, w::WPARAM, w::LPARAM lp) {
  const bool inside = ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp));
  bool repaint = false;
  // Dragging out with the button held drops the pressed look, and dragging back in restores it,
  // because m_bMouseDown stays set until the release.
  const bool pressed = m_bMouseDown && inside;
  if (pressed != m_bPressedLook) {
    m_bPressedLook = pressed;
    repaint = true;
  }
  const w::LRESULT r = Default();
  if (inside && !m_bHot) {
    // Hovering takes the capture instead of asking for a leave message. The first move outside
    // therefore still arrives here, where it clears the hot state and gives the capture back,
    // unless the mouse button is down.
    if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
    repaint = true;
  } else if (!inside && m_bHot) {
    repaint = true;
    if (!m_bMouseDown && ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
  }
  m_bHot = inside;
  if (repaint) ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
  return r;
}

w::LRESULT CZorSimpleButton::OnLButtonUp(w::UINT, w::WPARAM, w::LPARAM lp) {
  // Default() may send the click notification, and its handler may destroy the window. The handle
  // is kept in a local and the flags are cleared beforehand, so nothing after Default() reads a
  // member.
  const Hwnd hwnd = m_hWnd;
  m_bMouseDown = m_bPressedLook = m_bHot = false;
  if (!ctlpaint::ClientRect(hwnd).Contains(ctlpaint::PointOf(lp)) && ui::GetCapture() == hwnd)
    ui::ReleaseCapture();
  if (Visible(hwnd)) {
    Invisibly(hwnd, [&] { return Default(); });
    if (ui::IsWindow(hwnd)) ui::InvalidateRect(hwnd, nullptr, w::TRUE);
  } else {
    Default();
  }
  return 0;
}

// CZorSimpleComboBox

w::LRESULT CZorSimpleComboBox::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  const ControlKind kind = KindOfWindow(m_hWnd);
  // These two kinds of combo box are left entirely to their own handling; none of the cases below
  // applies to them.
  if (kind == ControlKind::CheckComboBox || kind == ControlKind::ColourPickerCB) return Default();
  switch (m) {
    case w::WM_SETFOCUS:
    case w::WM_CANCELMODE:
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      return Default();
    case w::WM_KILLFOCUS:
      Default();
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      ui::UpdateWindow(m_hWnd);
      return 1;
    case w::WM_PAINT:
      OnPaint();
      return 0;
    case w::WM_ERASEBKGND:
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      ui::UpdateWindow(m_hWnd);
      return Default();
    case w::WM_DRAWITEM:
      // -1 means that no committed index has been read yet. CB_GETCURSEL also returns -1 when
      // nothing is selected, in which case the next item drawn asks again.
      if (m_nCommitted == -1)
        m_nCommitted = static_cast<int>(ui::SendMessage(m_hWnd, w::CB_GETCURSEL, 0, 0));
      DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lp));
      return 0;
    case w::WM_MEASUREITEM:
      MeasureItem(reinterpret_cast<w::MEASUREITEMSTRUCT*>(lp));
      return 0;
    case w::WM_NCPAINT:
      OnNcPaint();
      return 0;
    case w::WM_COMMAND: {
      const int code = w::HIWORD(wp);
      if (code == w::CBN_SELCHANGE) {
        // Posted rather than sent, so it arrives after this notification has been dealt with; the
        // WM_SETFOCUS case then invalidates the box. A mere selection change leaves m_nCommitted
        // alone, so the mark stays on the earlier item until the choice is accepted or cancelled.
        ui::PostMessage(m_hWnd, w::WM_SETFOCUS, 0, 0);
      } else if (code == w::CBN_SELENDOK || code == w::CBN_SELENDCANCEL) {
        m_nCommitted = static_cast<int>(ui::SendMessage(m_hWnd, w::CB_GETCURSEL, 0, 0));
        ui::PostMessage(m_hWnd, w::WM_SETFOCUS, 0, 0);
      }
      return Default();
    }
    case w::WM_LBUTTONDOWN:
      // Records the selection as it stands before the control reacts to the click, so the list can
      // mark that item while the user moves through it.
      m_nCommitted = static_cast<int>(ui::SendMessage(m_hWnd, w::CB_GETCURSEL, 0, 0));
      return Default();
    default:
      return Default();
  }
}

// With these styles, drawing in the combo box is clipped around its child windows and overlapping
// siblings instead of running over them.
void CZorSimpleComboBox::PrepareWindow() {
  const w::LONG style = ui::GetWindowLong(m_hWnd, w::GWL_STYLE);
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                    style | static_cast<w::LONG>(w::WS_CLIPSIBLINGS | w::WS_CLIPCHILDREN));
}

void CZorSimpleComboBox::OnPaint() {
  PaintDcOf paint(m_hWnd);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  // While the list is down, the areas of visible children are taken out of the clip region before
  // anything is drawn, so the background fill cannot cover them.
  if (ui::SendMessage(m_hWnd, w::CB_GETDROPPEDSTATE, 0, 0))
    ExcludeVisibleChildren(m_hWnd, paint.m_hDC);
  XMemDC dc(&paint, client);
  const bool enabled = ctlpaint::Enabled(m_hWnd);
  const bool dropped = ui::SendMessage(m_hWnd, w::CB_GETDROPPEDSTATE, 0, 0) != 0;
  ctlpaint::Fill(dc.m_hDC, client, Scheme(0x80000140));
  const w::COLORREF frame = Scheme(0x80000142);
  const w::COLORREF text = enabled ? Scheme(0x80000143) : GetSchemeColor(w::COLOR_GRAYTEXT);
  const w::COLORREF arrow = Scheme(0x80000015);
  const int check = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
  // The square is centred in the client area and later slid right until its edge meets the
  // button's. For a client of 100 by 20 and a check size of 15, it starts at x 42 to 57, the
  // button spans 83 to 98, and the shift of 41 brings the square to 83 to 98. The arrow goes into
  // it after a margin of 5.
  Rect square = MoveRectInside(Rect{0, 0, check, check}, client, false);
  const int width = square.Width();
  Rect button{client.right - width - 2, client.top + 2, client.right - 2, client.bottom - 2};
  std::uint32_t from = 0x80000020, to = 0x80000021;
  if (!enabled)
    from = to = 0x8000002D;
  else if (dropped) {
    from = 0x80000028;
    to = 0x80000029;
  }
  FillGradient(dc.m_hDC, button, true, Scheme(from), Scheme(to));
  FrameRectColor(dc.m_hDC, button, frame);
  square.Offset(button.right - square.right, 0);
  const Rect arrowRect = ctlpaint::Deflate(ctlpaint::Deflate(square, 3), 2);
  DrawArrow(&dc, arrowRect, 3, arrow);
  dc.SetBkMode(w::TRANSPARENT);
  dc.SetTextColor(text);
  w::HGDIOBJ oldFont = dc.SelectObject(ctlpaint::FontOf(m_hWnd));
  Rect textRect{client.left, client.top, ctlpaint::Deflate(square, 3).left, client.bottom};
  textRect = ctlpaint::Deflate(textRect, 1);
  textRect.Offset(2, 0);
  bool framed = true;
  std::wstring caption;
  if (IsExtendedCombo(m_hWnd)) {
    const auto sel = static_cast<std::intptr_t>(ui::SendMessage(m_hWnd, w::CB_GETCURSEL, 0, 0));
    // If the item text of an extended combo cannot be read, framed becomes false and both the text
    // and the outer frame are left out. Other combos use their window text and always get the
    // frame.
    framed = ExtendedItemText(m_hWnd, sel, &caption);
  } else {
    caption = ui::GetWindowText(m_hWnd);
  }
  if (framed) {
    ui::DrawText(dc.m_hDC, caption, &textRect, w::DT_SINGLELINE | w::DT_VCENTER);
    FrameRectColor(dc.m_hDC, client, frame);
  }
  dc.SelectObject(oldFont);
}

void CZorSimpleComboBox::OnNcPaint() {
  WindowDcOf dc(m_hWnd);
  Rect wr, cr;
  ui::GetWindowRect(m_hWnd, &wr);
  ui::GetClientRect(m_hWnd, &cr);
  ui::Point origin{0, 0};
  ui::ClientToScreen(m_hWnd, &origin);
  // Moves the client rectangle into window DC coordinates. With the window at (100, 50) and the
  // client origin at (102, 52) on screen, the offset is (2, 2). Excluding the result makes the
  // fill below colour only the border.
  cr.Offset(origin.x - wr.left, origin.y - wr.top);
  dc.ExcludeClipRect(cr);
  ctlpaint::Fill(dc.m_hDC, Rect{0, 0, wr.Width(), wr.Height()},
                 GetSchemeColor(w::COLOR_3DDKSHADOW));
}

void CZorSimpleComboBox::DrawItem(w::DRAWITEMSTRUCT* item) {
  if (!item) return;
  std::wstring text;
  if (IsExtendedCombo(m_hWnd)) {
    ExtendedItemText(m_hWnd, static_cast<std::intptr_t>(item->itemID), &text);
  } else if (static_cast<int>(item->itemID) != -1) {
    const auto len = ui::SendMessage(m_hWnd, w::CB_GETLBTEXTLEN, item->itemID, 0);
    if (len > 0) {
      // CB_GETLBTEXTLEN does not count the terminator, hence the extra character. An error gives a
      // negative length and is skipped by the test above.
      std::wstring buffer(static_cast<std::size_t>(len) + 1, L'\0');
      ui::SendMessage(m_hWnd, w::CB_GETLBTEXT, item->itemID,
                      reinterpret_cast<w::LPARAM>(buffer.data()));
      text = buffer.c_str();
    }
  }
  std::uint32_t back = 0x80000141;
  // The order decides when several states hold: selection field, then highlighted item, then
  // committed item. With item 1 committed and item 3 highlighted, each gets its own colour; once
  // the highlight returns to item 1, the highlight colour wins there.
  if (item->itemState & w::ODS_COMBOBOXEDIT)
    back = 0x80000130;
  else if (item->itemState & w::ODS_SELECTED)
    back = 0x80000144;
  else if (static_cast<int>(item->itemID) == m_nCommitted)
    back = 0x80000145;
  const w::COLORREF oldText = ui::SetTextColor(
      item->hDC, ctlpaint::Enabled(m_hWnd) ? Scheme(0x80000143) : GetSchemeColor(w::COLOR_GRAYTEXT));
  const w::COLORREF oldBack = ui::SetBkColor(item->hDC, Scheme(back));
  Rect r = item->rcItem;
  ctlpaint::Fill(item->hDC, r, Scheme(back));
  ui::DrawText(item->hDC, text, &r, w::DT_SINGLELINE | w::DT_VCENTER);
  // The DC belongs to the sender of the message, so its colours are put back as they were found.
  ui::SetTextColor(item->hDC, oldText);
  ui::SetBkColor(item->hDC, oldBack);
}

void CZorSimpleComboBox::MeasureItem(w::MEASUREITEMSTRUCT* item) {
  if (!item) return;
  // The item data must be null or point to a null-terminated wide string. Null is treated as empty
  // text.
  const auto* text = reinterpret_cast<const wchar_t*>(item->itemData);
  w::HDC dc = ui::GetDC(m_hWnd);
  ui::Size size;
  const std::wstring s = text ? text : L"";
  ui::GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &size);
  // Empty text has no extent, so the font's height stands in for it and the row doesn't collapse.
  // The row is twice the text height: 16 gives 32.
  if (s.empty()) {
    w::TEXTMETRIC tm;
    ui::GetTextMetrics(dc, &tm);
    size.cy = tm.tmHeight;
  }
  ui::ReleaseDC(m_hWnd, dc);
  item->itemHeight = static_cast<w::UINT>(2 * size.cy);
}

// CZorRadioButton

namespace {

// The four-frame glyph strips (normal, hot, checked, disabled) for the default and the
// alternate scheme, drawn once; pixel (0, 0) holds the transparent key.
w::HBITMAP GlyphStrip(bool alternate) {
  static std::mutex lock;
  static w::HBITMAP strips[2] = {nullptr, nullptr};
  std::lock_guard<std::mutex> guard(lock);
  w::HBITMAP& strip = strips[alternate ? 1 : 0];
  if (strip) return strip;
  const w::COLORREF key = w::RGB(255, 0, 255);
  // (frame, face, dot) per frame; the alternate strip is the dark one.
  const w::COLORREF light[4][3] = {{w::RGB(112, 112, 112), w::RGB(250, 250, 250), 0},
                                   {w::RGB(60, 127, 177), w::RGB(230, 242, 252), 0},
                                   {w::RGB(60, 127, 177), w::RGB(250, 250, 250),
                                    w::RGB(40, 40, 40)},
                                   {w::RGB(188, 188, 188), w::RGB(230, 230, 230), 0}};
  const w::COLORREF dark[4][3] = {{w::RGB(150, 150, 150), w::RGB(50, 50, 50), 0},
                                  {w::RGB(110, 170, 220), w::RGB(70, 80, 90), 0},
                                  {w::RGB(110, 170, 220), w::RGB(50, 50, 50),
                                   w::RGB(230, 230, 230)},
                                  {w::RGB(90, 90, 90), w::RGB(60, 60, 60), 0}};
  const auto& table = alternate ? dark : light;
  w::HDC screen = ui::GetDC(nullptr);
  w::HDC dc = ui::CreateCompatibleDC(screen);
  // Made compatible with the screen DC, because a new memory DC holds a monochrome bitmap and
  // would yield a monochrome strip.
  strip = ui::CreateCompatibleBitmap(screen, 48, 12);
  ui::ReleaseDC(nullptr, screen);
  w::HGDIOBJ old = ui::SelectObject(dc, strip);
  ctlpaint::Fill(dc, Rect{0, 0, 48, 12}, key);
  for (int i = 0; i < 4; ++i) {
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, 1, table[i][0]);
    w::HBRUSH brush = ui::CreateSolidBrush(table[i][1]);
    w::HGDIOBJ op = ui::SelectObject(dc, pen);
    w::HGDIOBJ ob = ui::SelectObject(dc, brush);
    // Each frame is 12 pixels wide and its circle leaves the corners in the key colour, which the
    // transparent copy later skips. Frame 2 also gets the dot, at x 28 to 32 and y 4 to 8.
    ui::Ellipse(dc, 12 * i, 0, 12 * i + 12, 12);
    ui::SelectObject(dc, op);
    ui::SelectObject(dc, ob);
    ui::DeleteObject(pen);
    ui::DeleteObject(brush);
    if (i == 2) ctlpaint::Fill(dc, Rect{12 * i + 4, 4, 12 * i + 8, 8}, table[i][2]);
  }
  // The corners keep the key colour.
  ui::SetPixel(dc, 0, 0, key);
  // The strip must be out of this DC before it can be selected into another one, as DrawGlyph
  // does.
  ui::SelectObject(dc, old);
  ui::DeleteDC(dc);
  return strip;
}

}  // namespace

w::LRESULT CZorRadioButton::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_ENABLE:
    case w::WM_NCPAINT:
      // The caption colour depends on the enabled state, so the flag is cleared and the whole
      // client area invalidated; the next Paint() fills it and redraws the caption with the glyph.
      m_bCaptionUpToDate = false;
      ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
      return 0;
    case w::WM_UPDATEUISTATE:
      return 0;
    case w::WM_SETTEXT:
    // A check change alters only the glyph. With the flag set, Paint() leaves the caption's pixels
    // alone and refills just m_rcGlyph, the rectangle left by the last paint or mouse move.
    case w::BM_SETCHECK:
      m_bCaptionUpToDate = true;
      Default();
      ui::InvalidateRect(m_hWnd, &m_rcGlyph, w::TRUE);
      return 0;
    case w::WM_PAINT:
      return OnPaintMessage(m, wp, lp);
    case w::WM_MOUSEMOVE:
      return OnMouseMove(m, wp, lp);
    case w::WM_LBUTTONDOWN:
    case w::WM_LBUTTONDBLCLK:
      return OnLButtonDown(m, wp, lp);
    case w::WM_LBUTTONUP:
      return OnLButtonUp(m, wp, lp);
    case w::WM_MOUSELEAVE:
      return OnMouseLeave(m, wp, lp);
    default:
      return Default();
  }
}

w::LRESULT CZorRadioButton::OnPaintMessage(w::UINT, w::WPARAM, w::LPARAM) {
  Paint();
  return 0;
}

void CZorRadioButton::Paint() {
  PaintDcOf dc(m_hWnd);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  const DWORD style = ctlpaint::Style(m_hWnd);
  // The state doubles as the frame number in the glyph strip. Disabled wins over checked, and
  // checked over hot, so a checked button looks the same with the pointer over it.
  int state = 0;
  if (!ctlpaint::Enabled(m_hWnd))
    state = 3;
  else if (ui::SendMessage(m_hWnd, w::BM_GETCHECK, 0, 0))
    state = 2;
  else if (m_bHot)
    state = 1;
  m_nLastState = state;
  int top;
  // BS_VCENTER is BS_TOP and BS_BOTTOM combined, so it serves as the mask for both. With neither
  // or both set the glyph is centred: in a height of 20 it starts at 4.
  const DWORD vertical = style & w::BS_VCENTER;
  if (vertical == w::BS_TOP)
    top = client.top;
  else if (vertical == w::BS_BOTTOM)
    top = client.bottom - 12;
  else
    top = client.top + (client.Height() - 12) / 2;
  const bool textLeft = (style & w::BS_LEFTTEXT) != 0;
  const int left = textLeft ? client.right - 12 : client.left;
  const Rect glyph{left, top, left + 12, top + 12};
  m_rcGlyph = glyph;
  // One pixel wider than the glyph on each side; the mouse and check handlers invalidate this
  // rectangle, so it has to be current after each paint.
  m_rcGlyph.Inflate(1, 1);
  w::COLORREF back = Scheme(0x80000011);
  const Hwnd parent = ui::GetParent(m_hWnd);
  // Inside this kind of parent, the background is taken from the parent's pixel at (0, 0) instead
  // of the scheme, to match what the parent shows there.
  if (KindOfWindow(parent) == ControlKind::NewNoteWnd) {
    w::HDC pdc = ui::GetDC(parent);
    back = ui::GetPixel(pdc, 0, 0);
    ui::ReleaseDC(parent, pdc);
  }
  // The area filled must match what is drawn next: the whole client when the caption is due,
  // otherwise only the glyph's surroundings, since nothing would restore an erased caption.
  ctlpaint::Fill(dc.m_hDC, m_bCaptionUpToDate ? m_rcGlyph : client, back);
  const int oldMode = dc.SetBkMode(w::TRANSPARENT);
  if (!m_bCaptionUpToDate) DrawCaption(&dc, client, glyph, textLeft);
  DrawGlyph(&dc, glyph.left, glyph.top, glyph.right, glyph.bottom, state);
  dc.SetBkMode(oldMode);
}

void CZorRadioButton::DrawCaption(ui::Dc* dc, const Rect& client, const Rect& glyph, bool textLeft) {
  const DWORD style = ctlpaint::Style(m_hWnd);
  const bool multi = (style & w::BS_MULTILINE) != 0;
  const w::UINT format = multi ? 0x40014u : (textLeft ? 0x8022u : 0x8020u);
  Rect r = client;
  if (textLeft)
    r.right = glyph.left - 5;
  else
    r.left = glyph.right + 5;
  w::HGDIOBJ oldFont = dc->SelectObject(ctlpaint::FontOf(m_hWnd));
  const std::wstring text = ui::GetWindowText(m_hWnd);
  std::wstring copy = text;
  // A single line is measured first and its rectangle centred by hand on the client height.
  // Multi-line text starts at the top of the client area.
  if (!multi) {
    Rect measured = r;
    ui::DrawText(dc->m_hDC, copy, &measured, format | w::DT_CALCRECT);
    const int h = measured.Height();
    r.top = client.top + (client.Height() - h) / 2;
    r.bottom = r.top + h;
    copy = text;
  }
  dc->SetTextColor(GetSchemeColor(ctlpaint::Enabled(m_hWnd) ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT));
  ui::DrawText(dc->m_hDC, copy, &r, format);
  dc->SelectObject(oldFont);
  // From here on paints touch only the glyph, until a handler clears the flag again.
  m_bCaptionUpToDate = true;
}

void CZorRadioButton::DrawGlyph(ui::Dc* dc, int left, int top, int right, int bottom, int state) {
  // The source pointer is tested before it is used; without a source, or with its scheme off, the
  // default strip is drawn.
  const bool alternate = GetColorSchemeSource() && GetColorSchemeSource()->IsSchemeOn() &&
                         IsAlternateColorScheme();
  w::HBITMAP strip = GlyphStrip(alternate);
  w::HDC src = ui::CreateCompatibleDC(dc->m_hDC);
  w::HGDIOBJ old = ui::SelectObject(src, strip);
  const w::COLORREF key = ui::GetPixel(src, 0, 0);
  const Rect bounds = GetBitmapRect(strip);
  // The strip is 48 wide, so a frame is 12 and state 2 is copied from x 24. Pixels in the key
  // colour are left out, which lets the background filled by Paint() show around the circle.
  const int frame = bounds.Width() / 4;
  CMsimg32::Instance().TransparentBlt(dc->m_hDC, left, top, right - left, bottom - top, src,
                                      frame * state, 0, frame, bounds.Height(), key);
  ui::SelectObject(src, old);
  ui::DeleteDC(src);
}

w::LRESULT CZorRadioButton::OnLButtonDown(w::UINT, w::WPARAM, w::LPARAM lp) {
  if (!ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp))) return 0;
  // A button that is already checked ignores the press: the control never sees it, and neither
  // capture nor flags change.
  if (ui::SendMessage(m_hWnd, w::BM_GETCHECK, 0, 0)) return 0;
  if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
  m_bMouseDown = m_bPressedLook = true;
  m_bCaptionUpToDate = false;
  Default();
  ui::InvalidateRect(m_hWnd, &m_rcGlyph, w::FALSE);
  return 0;
}

w::LRESULT CZorRadioButton::OnMouseMove(w::UINT, w::WPARAM, w::LPARAM lp) {
  const bool inside = ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp));
  const bool pressed = m_bMouseDown && inside;
  bool repaint = pressed != m_bPressedLook;
  m_bPressedLook = pressed;
  // A leave request is good for one WM_MOUSELEAVE, so it is made on entry only, while m_bHot is
  // still false. OnMouseLeave clears m_bHot, which lets the next entry ask again.
  if (inside && !m_bHot) {
    w::TRACKMOUSEEVENT tme;
    tme.dwFlags = w::TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    ui::TrackMouseEvent(&tme);
  }
  if (!inside && m_bHot) repaint = true;
  if (repaint) {
    m_rcGlyph.Inflate(1, 1);
    ui::InvalidateRect(m_hWnd, &m_rcGlyph, w::TRUE);
  }
  m_bHot = inside;
  return 0;
}

w::LRESULT CZorRadioButton::OnLButtonUp(w::UINT, w::WPARAM, w::LPARAM) {
  // The state is settled before Default(), which may notify the parent of the click. Nothing is
  // touched after it, in case that handler destroys the button.
  m_bMouseDown = m_bPressedLook = m_bHot = false;
  m_bCaptionUpToDate = true;
  return Default();
}

w::LRESULT CZorRadioButton::OnMouseLeave(w::UINT, w::WPARAM, w::LPARAM) {
  m_bHot = false;
  ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
  return Default();
}

// CZorSlider

CZorSlider::CZorSlider() {
  // OnChildNotify hands this brush out by handle, so it is created once and must live as long as
  // the slider.
  m_brush.CreateSolidBrush(kBackground);
}

CZorSlider::~CZorSlider() = default;

void CZorSlider::SetPosIfChanged(int position) {
  if (static_cast<int>(SendMessage(w::TBM_GETPOS)) != position)
    SendMessage(w::TBM_SETPOS, w::TRUE, position);
}

void CZorSlider::SetRange(int minimum, int maximum, w::BOOL redraw) {
  // The minimum is set without a redraw and only the second message passes the flag on, so the
  // slider is never redrawn with half of the new range.
  SendMessage(w::TBM_SETRANGEMIN, 0, minimum);
  SendMessage(w::TBM_SETRANGEMAX, static_cast<w::WPARAM>(redraw), maximum);
}

// Returns true when the click has been dealt with here. False passes it to the standard slider,
// which handles a press on the thumb, outside the channel's length or on an empty channel; the
// last test also keeps the division below from dividing by zero.
bool CZorSlider::OnLButtonDown(w::LPARAM lp) {
  Rect thumb, channel;
  SendMessage(w::TBM_GETTHUMBRECT, 0, reinterpret_cast<w::LPARAM>(&thumb));
  SendMessage(w::TBM_GETCHANNELRECT, 0, reinterpret_cast<w::LPARAM>(&channel));
  const ui::Point p = ctlpaint::PointOf(lp);
  const bool vertical = (ctlpaint::Style(m_hWnd) & w::TBS_VERT) != 0;
  if (thumb.Contains(p)) return false;
  const int along = vertical ? p.y : p.x;
  const int start = vertical ? channel.top : channel.left;
  const int end = vertical ? channel.bottom : channel.right;
  if (along < start || along >= end || end <= start) return false;
  const int lo = static_cast<int>(SendMessage(w::TBM_GETRANGEMIN));
  const int hi = static_cast<int>(SendMessage(w::TBM_GETRANGEMAX));
  const double offset = along - start, length = end - start;
  // The click's share of the channel is scaled to the range, and adding 0.5 before the cast rounds
  // non-negative positions to the nearest. For a channel of 10 to 110 and a range of 0 to 50, a
  // click at 61 gives 25.5, plus 0.5 is 26.
  const int position = static_cast<int>(lo + (offset / length) * (hi - lo) + 0.5);
  // The click still counts as handled, but no scroll message goes out because the position has not
  // changed.
  if (position == static_cast<int>(SendMessage(w::TBM_GETPOS))) return true;
  SetPosIfChanged(position);
  // TBM_SETPOS sends no scroll notification, so one is sent by hand. A child window has no owner,
  // in which case the parent receives it. The position travels in the high word of wParam and so
  // has 16 bits.
  Hwnd target = ui::GetWindow(m_hWnd, w::GW_OWNER);
  if (!target) target = ui::GetParent(m_hWnd);
  if (target)
    ui::SendMessage(target, w::WM_HSCROLL, w::MAKEWPARAM(w::SB_THUMBPOSITION, position),
                    reinterpret_cast<w::LPARAM>(m_hWnd));
  return true;
}

w::LRESULT CZorSlider::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_LBUTTONDOWN:
      if (OnLButtonDown(lp)) return 0;
      break;
    case w::WM_ERASEBKGND:
      return 0;
    default:
      break;
  }
  return ui::SliderCtrl::WindowProc(m, wp, lp);
}

w::BOOL CZorSlider::OnChildNotify(w::UINT m, w::WPARAM wp, w::LPARAM lp, w::LRESULT* result) {
  // The control-colour messages have consecutive numbers, so one range test catches them all. The
  // brush handle is returned through result and stays owned by the slider; other notifications go
  // to the base class.
  if (m >= w::WM_CTLCOLORMSGBOX && m <= w::WM_CTLCOLORSTATIC) {
    auto dc = reinterpret_cast<w::HDC>(wp);
    ui::SetBkMode(dc, w::OPAQUE);
    ui::SetBkColor(dc, kBackground);
    if (result) *result = reinterpret_cast<w::LRESULT>(m_brush.m_hObject);
    return w::TRUE;
  }
  return ui::SliderCtrl::OnChildNotify(m, wp, lp, result);
}
