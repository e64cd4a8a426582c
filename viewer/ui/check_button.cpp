/*
 * Repaints a subclassed check box, radio button or push-like button and answers for its state from
 * member fields. WindowProc routes the messages: the mouse handlers change the hot, pressed and
 * checked fields and invalidate, while WM_PAINT and several state messages lead straight to Paint.
 * Paint hands push-like buttons to PaintPushLike and draws the others through DrawCheckBox and
 * DrawCaption. m_bCaptionUpToDate decides whether a pass redraws everything or only the box
 * remembered in m_rcBox. Default() still runs beside this, and its order against the field changes
 * matters.
 */
#include "viewer/ui/check_button.h"

#include <algorithm>
#include <memory>

#include "platform/ui/controls/controls.h"
#include "platform/ui/theme.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::DcRef;
using ctlpaint::Scheme;
using ui::Rect;

namespace {

// A DC for painting outside WM_PAINT (window DC, origin at the window's corner).
class OwnWindowDc : public ui::Dc {
 public:
  explicit OwnWindowDc(ui::Hwnd h) : hwnd_(h) { Attach(ui::GetWindowDC(h)); }
  // Detach takes the handle out of the base class before ReleaseDC gives it back, so the base
  // destructor has nothing left to free.
  ~OwnWindowDc() override { ui::ReleaseDC(hwnd_, Detach()); }

 private:
  ui::Hwnd hwnd_;
};

// Pairs BeginPaint with EndPaint for one scope; the PAINTSTRUCT is a member because EndPaint needs
// the one BeginPaint filled.
class OwnPaintDc : public ui::Dc {
 public:
  explicit OwnPaintDc(ui::Hwnd h) : hwnd_(h) { Attach(ui::BeginPaint(h, &ps_)); }
  ~OwnPaintDc() override {
    Detach();
    ui::EndPaint(hwnd_, &ps_);
  }

 private:
  ui::Hwnd hwnd_;
  w::PAINTSTRUCT ps_;
};

}  // namespace

// Until DrawBox has run once m_rcBox is empty, and then the whole window is invalidated even if
// only the box was asked for.
void CZorCheckButton::InvalidateBox(bool whole) {
  if (!m_hWnd) return;
  if (whole || m_rcBox.IsEmpty())
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  else
    ui::InvalidateRect(m_hWnd, &m_rcBox, w::FALSE);
}

w::LRESULT CZorCheckButton::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_ENABLE:
    case w::WM_NCPAINT:
      Default();
      // With the flag cleared, the next Paint redraws the caption too, over whatever Default() has
      // just drawn.
      m_bCaptionUpToDate = false;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      Paint(nullptr);
      return 0;
    case w::WM_SETTEXT:
      m_bCaptionUpToDate = true;
      m_bRefitFont = true;
      Default();
      InvalidateBox(false);
      Paint(nullptr);
      return 0;
    case w::WM_PAINT:
      m_bCaptionUpToDate = false;
      return OnPaintMessage(m, wp, lp);
    case w::WM_ERASEBKGND:
    case w::WM_DRAWITEM:
      return 1;
    case w::BM_GETCHECK:
      // With all bits of 0xB set in the style, m_bChecked supplies the answer and the default
      // procedure's result is dropped.
      if ((ctlpaint::Style(m_hWnd) & 0xB) == 0xB) {
        Default();
        return m_bChecked ? w::BST_CHECKED : w::BST_UNCHECKED;
      }
      return Default();
    case w::BM_SETCHECK:
      // OnLButtonUp raises this counter around Default(), so a BM_SETCHECK sent during the click
      // cannot overwrite the state it has just toggled.
      if (m_nSuppressCheck > 0) return 0;
      // Any value other than BST_CHECKED, an indeterminate one included, counts as unchecked.
      m_bChecked = m_bPushed = wp == w::BST_CHECKED;
      Default();
      Paint(nullptr);
      return 0;
    case w::BM_GETSTATE: {
      w::LRESULT r = Default();
      // The checked and pushed bits come from the fields; the remaining bits, such as focus, stay
      // as the default procedure gave them. DrawCheckBox reads its state through this message.
      r &= ~static_cast<w::LRESULT>(w::BST_CHECKED | w::BST_PUSHED);
      if (m_bChecked) r |= w::BST_CHECKED;
      if (m_bPushed) r |= w::BST_PUSHED;
      return r;
    }
    case w::BM_SETSTATE:
      Default();
      return 0;
    case w::WM_UPDATEUISTATE:
      m_bCaptionUpToDate = false;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      Default();
      Paint(nullptr);
      return 0;
    case w::WM_MOUSEMOVE:
      return OnMouseMove(m, wp, lp);
    case w::WM_LBUTTONDOWN:
      return OnLButtonDown(m, wp, lp);
    case w::WM_LBUTTONUP:
      return OnLButtonUp(m, wp, lp);
    case w::WM_LBUTTONDBLCLK:
      return OnLButtonDblClk(m, wp, lp);
    default:
      return Default();
  }
}

// A non-zero wp is taken as a DC supplied by the sender, which is painted into without BeginPaint;
// otherwise BeginPaint and EndPaint validate the update region.
w::LRESULT CZorCheckButton::OnPaintMessage(w::UINT, w::WPARAM wp, w::LPARAM) {
  if (wp) {
    DcRef dc(reinterpret_cast<w::HDC>(wp));
    Paint(&dc);
  } else {
    OwnPaintDc dc(m_hWnd);
    Paint(&dc);
  }
  return 0;
}

// A null DC means painting at once, outside WM_PAINT, through a window DC that lives until the
// method returns. A hidden window is left alone.
void CZorCheckButton::Paint(ui::Dc* given) {
  if (!m_hWnd || !ui::IsWindowVisible(m_hWnd)) return;
  std::unique_ptr<OwnWindowDc> own;
  ui::Dc* dc = given;
  if (!dc) {
    own = std::make_unique<OwnWindowDc>(m_hWnd);
    dc = own.get();
  }
  const Rect rect = ctlpaint::WindowRect0(m_hWnd);
  const DWORD style = ctlpaint::Style(m_hWnd);
  if (style & w::BS_PUSHLIKE) {
    PaintPushLike(dc->m_hDC, rect);
    return;
  }
  // When the caption is still good only the old box is cleared, because filling the whole
  // rectangle would wipe text that this pass does not redraw.
  if (m_bCaptionUpToDate || rect.IsEmpty()) {
    if (!m_rcBox.IsEmpty()) ctlpaint::Fill(dc->m_hDC, m_rcBox, Scheme(0x80000011));
  } else {
    ctlpaint::Fill(dc->m_hDC, rect, Scheme(0x80000011));
  }
  const int oldMode = dc->SetBkMode(w::TRANSPARENT);
  // The box gets a column 13 wide. For a width of 100 it spans 0 to 13 with the caption from 18 to
  // 100; with BS_LEFTTEXT it spans 87 to 100 and the caption 0 to 86.
  Rect box = rect, caption = rect;
  if (style & w::BS_LEFTTEXT) {
    box.left = rect.right - 13;
    caption.left = 0;
    caption.right = rect.right - 14;
  } else {
    box.right = rect.left + 13;
    caption.left = 18;
  }
  DrawCheckBox(dc, box);
  if (!m_bCaptionUpToDate) DrawCaption(dc, rect, caption.left, caption.right);
  dc->SetBkMode(oldMode);
}

void CZorCheckButton::DrawCheckBox(ui::Dc* dc, const Rect& box) {
  const DWORD style = ctlpaint::Style(m_hWnd);
  // Style bit 0x2 separates the two looks: BS_AUTOCHECKBOX (3) has it, BS_AUTORADIOBUTTON (9) does
  // not.
  w::UINT state = (style & 0x2) ? w::DFCS_BUTTONCHECK : w::DFCS_BUTTONRADIO;
  const auto bs = static_cast<w::UINT>(ui::SendMessage(m_hWnd, w::BM_GETSTATE, 0, 0));
  if (bs & w::BST_CHECKED) state |= w::DFCS_CHECKED;
  if (bs & w::BST_PUSHED) state |= w::DFCS_PUSHED;
  if (!ctlpaint::Enabled(m_hWnd)) state |= w::DFCS_INACTIVE;
  DrawBox(dc, box, w::DFC_BUTTON, state);
}

// Draws a check box or radio button centred in the rectangle and returns 1. Any other type or kind
// returns 0 and leaves m_rcBox as it was.
int CZorCheckButton::DrawBox(ui::Dc* dc, const Rect& rect, w::UINT type, w::UINT state) {
  const w::UINT kind = state & 0xFF;
  if (type != w::DFC_BUTTON || (kind != w::DFCS_BUTTONCHECK && kind != w::DFCS_BUTTONRADIO))
    return 0;
  const w::COLORREF mark = Scheme(0x80000052);
  const int cx = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
  const int cy = ui::GetSystemMetrics(w::SM_CYMENUCHECK);
  // The added 1 puts an odd spare pixel before the box: a height of 20 with a mark of 15 gives (20
  // - 15 + 1) / 2 = 3 above and 2 below.
  const int left = rect.left + (rect.Width() - cx + 1) / 2;
  const int top = rect.top + (rect.Height() - cy + 1) / 2;
  Rect box{left, top, left + cx, top + cy};
  // Kept for InvalidateBox and for the partial erase in Paint, so both cover exactly what was last
  // drawn.
  m_rcBox = box;
  w::COLORREF frame = mark;
  if (!(state & w::DFCS_TRANSPARENT)) {
    w::COLORREF from, to;
    // Hot wins over inactive. A radio button fills with the first colour only, so the gradient's
    // second colour matters just for check boxes.
    if (m_bHot) {
      from = to = Scheme(0x80000054);
      frame = Scheme(0x800000E0);
    } else if (state & w::DFCS_INACTIVE) {
      from = to = Scheme(0x80000055);
      frame = Scheme(0x80000056);
    } else {
      from = Scheme(0x80000050);
      to = Scheme(0x80000051);
    }
    if (kind == w::DFCS_BUTTONRADIO) {
      // The ellipse in the frame colour over the face colour.
      ui::Pen pen;
      pen.CreatePen(w::PS_SOLID, 1, frame);
      ui::Brush brush;
      brush.CreateSolidBrush(from);
      w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
      w::HGDIOBJ oldBrush = dc->SelectObject(brush.m_hObject);
      dc->Ellipse(&box);
      // The old pen and brush go back first, since a GDI object must not be deleted while it is
      // selected into a DC.
      dc->SelectObject(oldPen);
      dc->SelectObject(oldBrush);
    } else {
      FillVerticalGradient(dc, box, from, to);
      FrameRoundRect(dc, box, frame, 1);
    }
  }
  Rect inner = ctlpaint::Deflate(box, 2);
  if (state & w::DFCS_CHECKED) {
    if (kind == w::DFCS_BUTTONRADIO)
      FillRoundRect(dc, inner, frame, 2);
    else
      DrawCheckMark(dc, inner, mark);
  }
  return 1;
}

// Draws the window text between left and right and marks the caption as current, so later passes
// may skip it until a message clears the flag.
void CZorCheckButton::DrawCaption(ui::Dc* dc, const Rect& rect, int left, int right) {
  const std::wstring text = ui::GetWindowText(m_hWnd);
  const DWORD style = ctlpaint::Style(m_hWnd);
  const bool multi = (style & w::BS_MULTILINE) != 0;
  const w::UINT format = multi ? 0x40014u : 0x8020u;
  w::HGDIOBJ oldFont = dc->SelectObject(ctlpaint::FontOf(m_hWnd));
  Rect r{left, rect.top, right, rect.bottom};
  Rect measured = r;
  std::wstring copy = text;
  ui::DrawText(dc->m_hDC, copy, &measured, format | w::DT_CALCRECT);
  if (!multi) {
    // Single-line text is centred by hand: a height of 20 and a text height of 13 leave 7, so the
    // top moves down by 3.
    const int free = r.Height() - measured.Height();
    r.top += free / 2;
  }
  dc->SetTextColor(GetSchemeColor(ctlpaint::Enabled(m_hWnd) ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT));
  copy = text;
  ui::DrawText(dc->m_hDC, copy, &r, format);
  dc->SelectObject(oldFont);
  m_bCaptionUpToDate = true;
}

w::HRGN CZorCheckButton::CreateFrameRegion() {
  const Rect r = ctlpaint::ClientRect(m_hWnd);
  return ui::CreateRoundRectRgn(r.left, r.top, r.right, r.bottom, 10, 10);
}

// Paints frame, face and caption through an XMemDC, in coordinates that start at 0, 0. Both frame
// colours are chosen by successive overrides, so the order of the tests below is their priority.
void CZorCheckButton::PaintPushLike(w::HDC target, const Rect& rect) {
  DcRef targetDc(target);
  XMemDC dc(&targetDc, rect, true);
  const DWORD style = ctlpaint::Style(m_hWnd);
  const bool enabled = ctlpaint::Enabled(m_hWnd);
  const bool defaultLook = (style & 0xF) == w::BS_DEFPUSHBUTTON && enabled;
  const bool pressed = m_bChecked || m_bPressedLook;
  std::uint32_t outer = 0x80000022, inner = 0x80000023;
  w::COLORREF text;
  if (m_bHot) {
    outer = 0x80000026;
    inner = 0x80000027;
  }
  if (!enabled) {
    outer = 0x8000002F;
    inner = 0x8000002C;
    text = Scheme(0x8000002E);
  } else {
    text = GetSchemeColor(w::COLOR_BTNTEXT);
  }
  // The pressed look replaces only the inner colour, so a hot pressed button keeps the hot outer
  // one. The default look replaces both, even when hot.
  if (m_bPressedLook) {
    inner = 0x8000002B;
  } else if (defaultLook) {
    outer = 0x80000030;
    inner = 0x80000031;
  }
  Rect r{0, 0, rect.Width(), rect.Height()};
  if (m_bRounded) {
    r = ctlpaint::Deflate(r, 1);
    w::HRGN region = CreateFrameRegion();
    dc.SelectClipRgn(region);
    // Selecting a clip region copies it, so the handle can be deleted straight away.
    ui::DeleteObject(region);
    ui::Pen pen;
    pen.CreatePen(w::PS_SOLID, 1, Scheme(outer));
    w::HGDIOBJ oldPen = dc.SelectObject(pen.m_hObject);
    w::HGDIOBJ oldBrush = dc.SelectStockObject(w::HOLLOW_BRUSH);
    dc.RoundRect(&r, ui::Point{5, 5});
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
  } else {
    FrameRectColor(dc.m_hDC, r, Scheme(outer));
    r = ctlpaint::Deflate(r, 1);
  }
  FrameRectColor(dc.m_hDC, r, Scheme(inner));
  r = ctlpaint::Deflate(r, 1);
  if (m_bGradientFace)
    DrawPushLikeFace(dc.m_hDC, r);
  else
    ctlpaint::Fill(dc.m_hDC, r, GetSchemeColor(w::COLOR_BTNFACE));
  dc.SetTextColor(text);
  dc.SetBkMode(w::TRANSPARENT);
  if (pressed) r.Offset(2, 2);
  // The flag stays set while the caption fits, so the window's font is read again on each paint.
  // Once DrawTextFitted has been given m_lfCaption the flag is cleared, and later paints build the
  // font from that structure until the text changes.
  if (m_bRefitFont) ui::GetObject(ctlpaint::FontOf(m_hWnd), sizeof m_lfCaption, &m_lfCaption);
  ui::Font font;
  font.CreateFontIndirect(&m_lfCaption);
  w::HGDIOBJ oldFont = dc.SelectObject(font.m_hObject);
  const std::wstring caption = ui::GetWindowText(m_hWnd);
  std::wstring copy = caption;
  Rect measured = r;
  ui::DrawText(dc.m_hDC, copy, &measured, 0x425);
  // Two pixels of overhang are tolerated: in a width of 60, text measuring 62 is drawn as it is
  // and 63 goes to DrawTextFitted.
  if (measured.Width() > r.Width() + 2) {
    DrawTextFitted(&dc, caption, r, 0x25, &m_lfCaption, false, false);
    m_bRefitFont = false;
  } else {
    copy = caption;
    ui::DrawText(dc.m_hDC, copy, &r, 0x25);
  }
  dc.SelectObject(oldFont);
  (void)pressed;
}

void CZorCheckButton::DrawPushLikeFace(w::HDC dc, const Rect& rect) {
  std::uint32_t from = 0x80000020, to = 0x80000021;
  if (!ctlpaint::Enabled(m_hWnd)) {
    from = to = 0x8000002D;
  } else if (m_bPressedLook) {
    from = 0x80000029;
    // This amounts to checked or pushed: with m_bChecked false and m_bPushed true the second test
    // still holds.
    to = 0x80000028;
  } else if (m_bChecked || m_bChecked != m_bPushed) {
    from = 0x80000025;
    to = 0x80000024;
  }
  FillGradient(dc, rect, true, Scheme(from), Scheme(to));
}

w::LRESULT CZorCheckButton::OnLButtonDown(w::UINT, w::WPARAM, w::LPARAM lp) {
  if (!ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp))) return 0;
  Default();
  m_bMouseDown = m_bPressedLook = m_bHot = true;
  // With the capture held, moves and the release arrive even after the cursor has left the button.
  if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
  InvalidateBox((ctlpaint::Style(m_hWnd) & w::BS_PUSHLIKE) != 0);
  return 0;
}

// While the button is held, the pressed look follows the cursor in and out. Without a press,
// entering takes the capture so that the first move outside is seen, which clears the hot look and
// releases the capture again.
w::LRESULT CZorCheckButton::OnMouseMove(w::UINT, w::WPARAM, w::LPARAM lp) {
  const bool inside = ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp));
  bool changed = false;
  if (m_bMouseDown && m_bPressedLook != inside) {
    m_bPressedLook = inside;
    changed = true;
  }
  const w::LRESULT r = Default();
  if (inside && !m_bHot) {
    m_bHot = true;
    if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
    changed = true;
  } else if (!inside && m_bHot) {
    m_bHot = false;
    if (!m_bMouseDown && ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
    changed = true;
  }
  if (changed) InvalidateBox((ctlpaint::Style(m_hWnd) & w::BS_PUSHLIKE) != 0);
  return r;
}

// A release inside after a press toggles the check, and one outside only drops the pressed look.
// The new state goes out as BM_SETCHECK so that the default procedure learns it and the box is
// repainted.
w::LRESULT CZorCheckButton::OnLButtonUp(w::UINT, w::WPARAM, w::LPARAM lp) {
  const bool inside = ctlpaint::ClientRect(m_hWnd).Contains(ctlpaint::PointOf(lp));
  // The handle is copied because a click handler run by the parent during Default() may destroy
  // the window; IsWindow then tests the copy.
  const ui::Hwnd hwnd = m_hWnd;
  if (m_bMouseDown && inside) {
    m_bChecked = !m_bChecked;
    ui::SendMessage(hwnd, w::BM_SETCHECK, m_bChecked ? w::BST_CHECKED : w::BST_UNCHECKED, 0);
    m_bPushed = false;
  }
  m_bMouseDown = m_bPressedLook = m_bHot = false;
  if (!inside && ui::GetCapture() == hwnd) ui::ReleaseCapture();
  m_bCaptionUpToDate = true;
  w::LRESULT r;
  if (ctlpaint::Style(hwnd) & w::BS_PUSHLIKE) {
    r = Default();
    if (ui::IsWindow(hwnd)) {
      const w::LONG style = ui::GetWindowLong(hwnd, w::GWL_STYLE);
      ui::SetWindowLong(hwnd, w::GWL_STYLE, style & ~static_cast<w::LONG>(w::WS_VISIBLE));
      ui::SetWindowLong(hwnd, w::GWL_STYLE, style | static_cast<w::LONG>(w::WS_VISIBLE));
      ui::InvalidateRect(hwnd, nullptr, w::FALSE);
    }
  } else {
    // The default procedure has already been given the new state, so its own automatic toggle
    // would turn the check back; WindowProc drops BM_SETCHECK while the count is above zero.
    ++m_nSuppressCheck;
    r = Default();
    --m_nSuppressCheck;
  }
  return r;
}

// The second press of a quick pair arrives as a double click; sending it on as a plain press lets
// the release that follows toggle again.
w::LRESULT CZorCheckButton::OnLButtonDblClk(w::UINT, w::WPARAM wp, w::LPARAM lp) {
  ui::SendMessage(m_hWnd, w::WM_LBUTTONDOWN, wp, lp);
  return 0;
}
