/*
 * Paints window captions and keeps them in step with activation and text changes. CCaptionPainter
 * tracks the last active state of its window, filters the system's own handling and asks for frame
 * repaints. CCaptionPainterStd does the drawing: a layout method fills a CaptionLayout, a paint
 * method draws the caption and its buttons from it, and the extras go on last. The classic and
 * themed paths differ in their coordinate origin but share the extras.
 */
#include "viewer/ui/caption_painter.h"

#include <cstring>

#include "platform/base/debug.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/msimg32.h"
#include "viewer/ui/nc_window.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {
int Sm(int i) {
  return ui::GetSystemMetrics(i);
}
}  // namespace

// The marker starts as 1 and neither layout method here changes it, so the indicator square is the
// result unless an override sets it to 0.
Rect CaptionLayout::GetIndicatorRect() const {
  if (marker == 0 && (style & w::WS_MINIMIZEBOX)) return minButton;
  return indicatorSquare;
}

// Gives an empty rectangle without a live window. For a 300 wide window in its own coordinates,
// with a frame of 4, a caption of 20 and a border of 1, the PriorsDlg kind gives (4, 4, 296, 23)
// and other kinds (0, 0, 300, 21).
Rect GetCaptionRect(ui::Window* wnd, bool windowCoordinates) {
  if (!wnd || !wnd->m_hWnd) return Rect{};
  Rect r;
  wnd->GetWindowRect(&r);
  if (windowCoordinates) r.Offset(-r.left, -r.top);
  if (GetNcKind(wnd) == NcKind::PriorsDlg) {
    // This horizontal frame width also serves as the top inset.
    const int bx = (wnd->GetStyle() & w::WS_THICKFRAME) ? Sm(w::SM_CXFRAME) : Sm(w::SM_CXDLGFRAME);
    r.left += bx;
    r.right -= bx;
    r.top += bx;
    r.bottom = r.top + Sm(w::SM_CYCAPTION) - Sm(w::SM_CYBORDER);
  } else {
    r.bottom = r.top + Sm(w::SM_CYBORDER) + Sm(w::SM_CYCAPTION);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

CCaptionPainter::CCaptionPainter(ui::Window* wnd, int owner) : m_nOwner(owner), m_pWnd(wnd) {
  // The version test: this system answers as an NT release above 4 with one display type.
  m_nFlags |= 0x20;
  CreateFont();
  // Without a visual manager the second font is left uncreated.
  if (CZorVisualManager* vm = CZorVisualManager::Get()) {
    const w::LOGFONT lf = vm->GetCaptionLogFont();
    m_fontManager.CreateFontIndirect(&lf);
  }
  // Opened only to learn whether the window can be themed, and closed at once. Success changes the
  // mode from 2 to 4; painting receives its theme handle from the caller.
  if (HTHEME theme = CUxThemeDll::Instance().OpenThemeData(ui::SafeHwnd(wnd), L"WINDOW")) {
    m_nThemeMode = 4;
    CUxThemeDll::Instance().CloseThemeData(theme);
  }
}

CCaptionPainter::~CCaptionPainter() = default;

void CCaptionPainter::CreateFont() {
  w::LOGFONT lf;
  // A negative height asks for the character height, without internal leading, rather than the
  // cell height.
  lf.lfHeight = -12;
  std::wcscpy(lf.lfFaceName, L"Liberation Sans");
  // Frees the previous font first, so the method can be called again.
  m_fontCaption.DeleteObject();
  m_fontCaption.CreateFontIndirect(&lf);
}

void CCaptionPainter::Invalidate() {
  m_cached[0] = m_cached[1] = nullptr;
  // Invalidates the frame but not the child windows. There is no RDW_UPDATENOW, so the repaint is
  // not forced within this call.
  if (m_pWnd && m_pWnd->m_hWnd)
    m_pWnd->RedrawWindow(nullptr, nullptr, w::RDW_FRAME | w::RDW_NOCHILDREN | w::RDW_INVALIDATE);
}

Rect CCaptionPainter::GetCaptionRect() const {
  return ::GetCaptionRect(m_pWnd, true);
}

// Works out the state to show, does nothing if it is the one already shown, and otherwise passes
// it to the system and repaints the frame. The initial state is 0, so a deactivation before any
// activation has no effect. The result is true on every path.
bool CCaptionPainter::OnNcActivate(bool active) {
  if (!m_pWnd || !m_pWnd->m_hWnd) return true;
  // A disabled window paints inactive; a window that keeps itself active, active.
  int state = active ? 1 : 0;
  if (!m_pWnd->IsWindowEnabled())
    state = 0;
  else if (m_bStayActive)
    state = 1;
  if (state == m_nLastActive) return true;
  if (auto* frame = dynamic_cast<ui::FrameWnd*>(m_pWnd)) {
    ui::FrameWnd* activeFrame = frame->GetActiveFrame();
    // A frame may name itself as its active frame; without the comparison it would send the
    // message back to itself.
    if (activeFrame && activeFrame != frame && activeFrame->m_hWnd) {
      activeFrame->SendMessage(w::WM_NCACTIVATE, static_cast<w::WPARAM>(state), 0);
      activeFrame->SendMessage(w::WM_NCPAINT, 1, 0);
    }
  }
  m_pWnd->DefWindowProc(w::WM_NCACTIVATE, static_cast<w::WPARAM>(state), 0);
  // Stored before the repaint, so that paint code asking GetLastActive sees the new state.
  m_nLastActive = state;
  m_pWnd->SendMessage(w::WM_NCPAINT, 1, 0);
  return true;
}

// Lets the default handling store the text while the window is marked as not visible, then puts
// the saved style back and repaints the frame. The style must be restored before Invalidate, since
// a window without WS_VISIBLE would not be repainted.
w::LRESULT CCaptionPainter::OnSetText(const wchar_t* text) {
  if (!m_pWnd || !m_pWnd->m_hWnd) return 0;
  const bool visible = m_pWnd->IsWindowVisible() != w::FALSE;
  const w::LONG_PTR style = ui::GetWindowLongPtr(m_pWnd->m_hWnd, w::GWL_STYLE);
  // Without WS_VISIBLE the default handling draws no caption.
  if (visible) ui::SetWindowLongPtr(m_pWnd->m_hWnd, w::GWL_STYLE, style & ~static_cast<w::LONG_PTR>(w::WS_VISIBLE));
  m_pWnd->DefWindowProc(w::WM_SETTEXT, 0, reinterpret_cast<w::LPARAM>(text));
  if (visible) ui::SetWindowLongPtr(m_pWnd->m_hWnd, w::GWL_STYLE, style);
  m_text = text ? text : L"";
  Invalidate();
  return 0;
}

// ---------------------------------------------------------------------------------------------

w::UINT CCaptionPainterStd::GetCaptionFlags() {
  plat::DebugOutput(L"\n_purecall...");
  return 0;
}

// The base version only logs and returns null; PaintThemed then keeps the font already selected in
// the device context.
w::HFONT CCaptionPainterStd::GetCaptionFont() {
  plat::DebugOutput(L"\n_purecall...");
  return nullptr;
}

w::UINT CCaptionPainterStd::GetMaxButtonState() {
  return m_pPaintedWnd && m_pPaintedWnd->IsZoomed() ? w::DFCS_CAPTIONRESTORE : w::DFCS_CAPTIONMAX;
}

// Places the buttons from the right edge. With width 300, height 20 and a button size of 18 by 18,
// t is 3 and b is 17; close spans 282 to 298, maximise 264 to 280, minimise 248 to 264 and the
// fourth 232 to 248.
bool CCaptionPainterStd::LayoutClassic(const CaptionPaintContext& pc, CaptionLayout& l) {
  const int wd = pc.width, h = pc.height, cx = Sm(w::SM_CXSIZE), cy = Sm(w::SM_CYSIZE);
  l.caption = Rect{0, 0, wd, h};
  const int t = (h - cy + 4) / 2, b = t + cy - 4;
  l.closeButton = Rect{wd - cx, t, wd - 2, b};
  l.maxButton = Rect{wd - 2 * cx, t, wd - cx - 2, b};
  l.minButton = Rect{wd - 3 * cx + 2, t, wd - 2 * cx, b};
  l.fourthButton = Rect{wd - 4 * cx + 4, t, wd - 3 * cx + 2, b};
  l.style = m_pPaintedWnd ? m_pPaintedWnd->GetStyle() : 0;
  // The extras go left of the minimise slot, or of the maximise slot if there is no minimise box,
  // even when no maximise box is drawn. With x0 = 248 and a size of 18 the background spans 232 to
  // 246 and the indicator 216 to 230.
  const int x0 = (l.style & w::WS_MINIMIZEBOX) ? l.minButton.left : l.maxButton.left;
  l.buttonBackSquare = Rect{x0 - cx + 2, t, x0 - 2, b};
  l.indicatorSquare = Rect{x0 - 2 * cx + 4, t, x0 - cx, b};
  return true;
}

// The origin lies inside the frame, so the caption starts at negative coordinates. With a window
// 300 wide, f = 5 and SM_CXSIZE 18, the caption runs from -5 to 295 and r is 290; close spans 276
// to 290, maximise 262 to 276 and minimise 248 to 262.
bool CCaptionPainterStd::LayoutThemed(const CaptionPaintContext& pc, CaptionLayout& l, HTHEME) {
  if (!m_pPaintedWnd) return false;
  const DWORD style = m_pPaintedWnd->GetStyle();
  const int frame = ((style & w::WS_THICKFRAME) ? Sm(w::SM_CXFRAME) : Sm(w::SM_CXDLGFRAME)) +
                    Sm(w::SM_CXBORDER);
  Rect wr;
  m_pPaintedWnd->GetWindowRect(&wr);
  // A minimised window has its inset derived from its height: 26 high with a caption of 20 gives
  // (26 - 20 + 3) / 2 = 4.
  const int f = m_pPaintedWnd->IsIconic() ? (wr.Height() - Sm(w::SM_CYCAPTION) + 3) / 2 : frame;
  l.caption = Rect{-f, -f, wr.Width() - f, -f + Sm(w::SM_CYCAPTION)};
  l.style = style;
  const int g = Sm(w::SM_CXSIZE) - 4, h = Sm(w::SM_CYSIZE) - 4;
  const int r = wr.Width() - 2 * f;
  const int top = Sm(w::SM_CYBORDER) + 1;
  (void)pc;
  l.closeButton = Rect{r - g, top, r, top + h};
  l.maxButton = Rect{r + 8 - 2 * Sm(w::SM_CXSIZE), top, r + 4 - Sm(w::SM_CXSIZE), top + h};
  l.minButton = Rect{r + 12 - 3 * Sm(w::SM_CXSIZE), top, r + 8 - 2 * Sm(w::SM_CXSIZE), top + h};
  l.fourthButton = l.minButton;
  l.fourthButton.Offset(-l.minButton.Width(), 0);
  const int x0 = (style & w::WS_MINIMIZEBOX) ? l.minButton.left : l.maxButton.left;
  l.buttonBackSquare = Rect{x0 - 2 - g, 0, x0 - 2, h};
  l.indicatorSquare = Rect{l.buttonBackSquare.left - 2 - g, 0, l.buttonBackSquare.left - 2, h};
  return true;
}

bool CCaptionPainterStd::PaintClassic(const CaptionPaintContext& pc) {
  CaptionLayout layout;
  layout.Clear();
  if (!LayoutClassic(pc, layout)) return false;
  // Passed as a copy, as are the button rectangles below, so the layout reaches the extras
  // unchanged.
  Rect cap = layout.caption;
  ui::DrawCaption(ui::SafeHwnd(m_pPaintedWnd), pc.dc->m_hDC, &cap, GetCaptionFlags());
  Rect r = layout.closeButton;
  ui::DrawFrameControl(pc.dc->m_hDC, &r, w::DFC_CAPTION, GetCloseButtonState());
  if (layout.style & w::WS_MAXIMIZEBOX) {
    r = layout.maxButton;
    ui::DrawFrameControl(pc.dc->m_hDC, &r, w::DFC_CAPTION, GetMaxButtonState());
  }
  if (layout.style & w::WS_MINIMIZEBOX) {
    r = layout.minButton;
    ui::DrawFrameControl(pc.dc->m_hDC, &r, w::DFC_CAPTION, GetMinButtonState());
  }
  // Has to follow the caption, which would otherwise paint over the extras.
  DrawCaptionExtras(pc, layout);
  return true;
}

// Returns false before drawing anything if the layout fails. Font, text colour and background mode
// are put back afterwards, because the device context belongs to the caller.
bool CCaptionPainterStd::PaintThemed(const CaptionPaintContext& pc, HTHEME theme) {
  CaptionLayout layout;
  layout.Clear();
  if (!LayoutThemed(pc, layout, theme)) return false;
  const CUxThemeDll& ux = CUxThemeDll::Instance();
  ux.DrawThemeBackground(theme, pc.dc->m_hDC, WP_CAPTION, pc.active ? CS_ACTIVE : CS_INACTIVE,
                         &layout.caption, nullptr);
  const bool zoomed = m_pPaintedWnd && m_pPaintedWnd->IsZoomed();
  if (layout.style & w::WS_MAXIMIZEBOX)
    ux.DrawThemeBackground(theme, pc.dc->m_hDC, zoomed ? WP_RESTOREBUTTON : WP_MAXBUTTON, 1,
                           &layout.maxButton, nullptr);
  if (layout.style & w::WS_MINIMIZEBOX)
    ux.DrawThemeBackground(theme, pc.dc->m_hDC, WP_MINBUTTON, 1, &layout.minButton, nullptr);
  ux.DrawThemeBackground(theme, pc.dc->m_hDC, WP_CLOSEBUTTON, 1, &layout.closeButton, nullptr);
  const int cxs = Sm(w::SM_CXSIZE);
  // Keeps the caption's width but starts at SM_CXSIZE - 4: with a size of 18 and a caption from -5
  // to 295 it runs from 14 to 314.
  Rect text{cxs - 4, layout.caption.top, layout.caption.right + cxs - layout.caption.left - 4,
            layout.caption.top + Sm(w::SM_CYCAPTION)};
  w::HGDIOBJ oldFont = nullptr;
  if (w::HFONT f = GetCaptionFont()) oldFont = pc.dc->SelectObject(f);
  const w::COLORREF oldColor = pc.dc->SetTextColor(GetSchemeColor(w::COLOR_CAPTIONTEXT));
  const int oldMode = pc.dc->SetBkMode(w::TRANSPARENT);
  if (m_pPaintedWnd)
    pc.dc->DrawText(m_pPaintedWnd->GetWindowText(), &text,
                    w::DT_SINGLELINE | w::DT_VCENTER | w::DT_NOPREFIX);
  pc.dc->SetBkMode(oldMode);
  pc.dc->SetTextColor(oldColor);
  if (oldFont) pc.dc->SelectObject(oldFont);
  if (w::HICON icon = ui::LoadIcon(ui::Resources::Current(), 128u)) {
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
    ui::DrawIconEx(pc.dc->m_hDC, 2, 0, icon, 0, 0, 0, nullptr, w::DI_NORMAL);
    ui::DestroyIcon(icon);
  }
  DrawCaptionExtras(pc, layout);
  return true;
}

// Draws nothing without a main frame caption to supply the state. The two bitmaps are independent:
// an empty rectangle or a failed load skips one and leaves the other.
void CCaptionPainterStd::DrawCaptionExtras(const CaptionPaintContext& pc,
                                           const CaptionLayout& layout) {
  IMainFrameCaption* frame = GetMainFrameCaption();
  if (!frame || !pc.dc) return;
  // The button-area background, its corner pixels kept so the corners stay round.
  const Rect sq = layout.buttonBackSquare;
  if (!sq.IsEmpty()) {
    // Must be read before the stretch covers it; this one pixel then fills all four corners.
    const w::COLORREF corner = pc.dc->GetPixel(sq.left, sq.top);
    const bool alternate = frame->GetAlternateCaption();
    // For example, the alternate caption of an inactive window uses 20, and the ordinary one of an
    // active window 17.
    const w::UINT id = alternate ? (pc.active ? 19u : 20u) : (pc.active ? 17u : 18u);
    if (auto bm = static_cast<w::HBITMAP>(ui::LoadImage(ui::Resources::Current(),
                                                        w::MAKEINTRESOURCE(id), w::IMAGE_BITMAP,
                                                        0, 0, 0))) {
      ui::Dc src;
      src.CreateCompatibleDC(pc.dc);
      w::HGDIOBJ old = src.SelectObject(bm);
      w::BITMAP info;
      ui::GetObject(bm, sizeof(info), &info);
      pc.dc->StretchBlt(sq.left, sq.top, sq.Width(), sq.Height(), &src, 0, 0, info.bmWidth,
                        info.bmHeight, w::SRCCOPY);
      // The bitmap has to leave the device context before it can be deleted.
      src.SelectObject(old);
      ui::DeleteObject(bm);
      pc.dc->SetPixel(sq.left, sq.top, corner);
      pc.dc->SetPixel(sq.right - 1, sq.top, corner);
      pc.dc->SetPixel(sq.left, sq.bottom - 1, corner);
      pc.dc->SetPixel(sq.right - 1, sq.bottom - 1, corner);
    }
  }
  // The connection class of the last network speed test.
  const Rect ind = layout.GetIndicatorRect();
  if (!ind.IsEmpty()) {
    const int cls = frame->GetConnectionClass();
    // Classes other than 6, 7 and 8 share bitmap 3128.
    const w::UINT id = cls == 6 ? 3131u : cls == 7 ? 3130u : cls == 8 ? 3129u : 3128u;
    if (auto bm = static_cast<w::HBITMAP>(ui::LoadImage(ui::Resources::Current(),
                                                        w::MAKEINTRESOURCE(id), w::IMAGE_BITMAP,
                                                        0, 0, 0))) {
      ui::Dc src;
      src.CreateCompatibleDC(pc.dc);
      w::HGDIOBJ old = src.SelectObject(bm);
      w::BITMAP info;
      ui::GetObject(bm, sizeof(info), &info);
      // Scales the bitmap to the rectangle and leaves out its magenta pixels, so the caption shows
      // through there.
      CMsimg32::Instance().TransparentBlt(pc.dc->m_hDC, ind.left, ind.top, ind.Width(),
                                          ind.Height(), src.m_hDC, 0, 0, info.bmWidth,
                                          info.bmHeight, w::RGB(255, 0, 255));
      src.SelectObject(old);
      ui::DeleteObject(bm);
    }
  }
}
