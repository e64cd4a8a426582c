/*
 * Paints a sample of a line, frame or colour from values its owner sets. The setters only store;
 * SetLine and SetFrame leave the mode alone, so the owner also calls SetMode, and WM_PAINT then
 * draws what the mode selects.
 */
#include "viewer/annotations/item_preview_wnd.h"

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

void CGraphicalItemPreviewWnd::SetLine(int width, w::COLORREF colour) {
  m_lineWidth = width;
  m_colour = colour;
  m_showFrame = false;
  m_doubleFrame = false;
  m_penStyle = 0;
}

void CGraphicalItemPreviewWnd::SetFrame(bool showFrame, bool doubleFrame, int penStyle, int width,
                                        w::COLORREF colour) {
  m_showFrame = showFrame;
  m_doubleFrame = doubleFrame;
  m_penStyle = penStyle;
  m_lineWidth = width;
  m_colour = colour;
}

w::LRESULT CGraphicalItemPreviewWnd::WindowProc(w::UINT message, w::WPARAM wParam,
                                                w::LPARAM lParam) {
  if (message == w::WM_PAINT) {
    Paint();
    return 0;
  }
  return ui::Window::WindowProc(message, wParam, lParam);
}

void CGraphicalItemPreviewWnd::Paint() {
  ui::PaintDc dc(this);
  ui::Rect client;
  GetClientRect(&client);
  const w::COLORREF background = m_mode == kColour ? m_colour : w::RGB(0, 0, 0);
  w::HBRUSH brush = ui::CreateSolidBrush(background);
  dc.FillRect(&client, brush);
  dc.SetBkMode(w::TRANSPARENT);
  if (m_mode == kFrame) {
    // CreatePen keeps a dashed style only up to width 1; a wider pen comes out solid.
    w::HPEN pen = ui::CreatePen(m_penStyle, m_lineWidth, m_colour);
    w::HGDIOBJ oldPen = dc.SelectObject(pen);
    // The background brush fills the rectangles, so their inside stays black instead of taking the
    // DC's default white brush.
    w::HGDIOBJ oldBrush = dc.SelectObject(brush);
    if (m_showFrame) {
      dc.Rectangle(client.left + 5, client.top + 5, client.right - 5, client.bottom - 5);
      if (m_doubleFrame)
        dc.Rectangle(client.left + 9, client.top + 9, client.right - 9, client.bottom - 9);
    }
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
    ui::DeleteObject(pen);
  } else if (m_mode == kLine) {
    // Centres the bar: height 40 and width 5 give top 20 - 2 = 18 and bottom 23.
    const int top = client.Height() / 2 - m_lineWidth / 2;
    const ui::Rect bar{client.left + 2, top, client.right - 2, top + m_lineWidth};
    dc.FillSolidRect(&bar, m_colour);
  }
  ui::DeleteObject(brush);
}
