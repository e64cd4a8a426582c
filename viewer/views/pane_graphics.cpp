/*
 * Draws a spine marker that follows the image's zoom and sets the bounds of the image-quality
 * graphic.
 */
#include "viewer/views/pane_graphics.h"

#include <algorithm>
#include <cmath>

namespace ui = plat::ui;
namespace win = plat::ui::win;

UI_IMPLEMENT_DYNAMIC(CISpineGraphicsPane, CGroupGraphic)
UI_IMPLEMENT_DYNAMIC(CImageQualityGraphic, CGraphic)

void CISpineGraphicsPane::SetMarker(double x, double y, bool shown, bool red, bool yellow) {
  m_x = x;
  m_y = y;
  m_shown = shown;
  m_red = red;
  m_yellow = yellow;
  Invalidate();
}

void CISpineGraphicsPane::OnDraw(ui::Dc* dc) {
  if (!m_shown || !m_image || !dc) return;
  // Red wins when both flags are set. The low byte of a COLORREF is red, so 0x0000FF is red.
  const win::COLORREF colour = m_red ? 0x0000FF : m_yellow ? 0x00FFFF : 0x00FF00;
  // Only the position is scaled: 10.4 at zoom 2.5 gives 26, while the circle and ticks keep their
  // pixel size.
  const double z = m_image->GetZoom();
  const int x = static_cast<int>(std::lround(m_x * z));
  const int y = static_cast<int>(std::lround(m_y * z));
  ui::Pen pen(win::PS_SOLID, 2, colour);
  const win::HGDIOBJ oldPen = dc->SelectObject(pen.GetSafeHandle());
  const win::HGDIOBJ oldBrush = dc->SelectStockObject(win::NULL_BRUSH);
  dc->Ellipse(x - 5, y - 5, x + 5, y + 5);
  dc->MoveTo(x, y - 5);
  dc->LineTo(x, y - 14);
  dc->MoveTo(x, y + 5);
  dc->LineTo(x, y + 14);
  dc->MoveTo(x - 5, y);
  dc->LineTo(x - 14, y);
  dc->MoveTo(x + 5, y);
  dc->LineTo(x + 14, y);
  // The pen must leave the context before its destructor runs.
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

void CImageQualityGraphic::SetBounds(const ui::Rect& rect) {
  // A rectangle from 0 to 200 gives 75 to 125; one 30 wide keeps its full width.
  const int width = std::min(50, rect.right - rect.left);
  const int left = rect.left + (rect.right - rect.left - width) / 2;
  CGraphic::SetBounds({left, rect.top + 3, left + width, rect.top + 20});
}
