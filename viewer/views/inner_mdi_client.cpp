/*
 * Paints a layout's empty cells over an MDI client window during a drag and passes a dropped
 * series to the layout. Attach hooks the window procedure; Proc then hands WM_PAINT to Paint while
 * the drop zones are shown. DragOver records the point and the hot cell, and Drop opens the series
 * at that recorded point. The cells are asked from the layout at each use, so an index holds only
 * while the layout's list stays the same.
 */
#include "viewer/views/inner_mdi_client.h"

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr win::UINT_PTR kSubclassId = 0x1A7E;
constexpr win::COLORREF kHotCell = 0x626280;
constexpr win::COLORREF kCell = 0x626262;
constexpr win::COLORREF kOutline = 0x808080;

// The right and bottom edges are outside, so a point on the border of two adjoining cells belongs
// to only one of them.
bool Contains(const ui::Rect& r, ui::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CInnerMDIClient::~CInnerMDIClient() {
  // The subclass carries a raw pointer to this object, so it must be removed before the object
  // goes; a window already destroyed is skipped.
  if (m_client && ui::IsWindow(m_client)) ui::RemoveWindowSubclass(m_client, &Proc, kSubclassId);
}

bool CInnerMDIClient::Attach(ui::Hwnd client, bool hasClientEdge) {
  if (!client || !ui::SetWindowSubclass(client, &Proc, kSubclassId,
                                        reinterpret_cast<win::DWORD_PTR>(this))) {
    return false;
  }
  m_client = client;
  if (!hasClientEdge) {
    const auto ex = ui::GetWindowLong(client, win::GWL_EXSTYLE);
    ui::SetWindowLong(client, win::GWL_EXSTYLE, ex & ~static_cast<long>(win::WS_EX_CLIENTEDGE));
  }
  return true;
}

void CInnerMDIClient::Repaint() {
  // RDW_UPDATENOW paints before the call returns, so the cells follow the mouse without waiting
  // for the message queue.
  if (m_client) ui::RedrawWindow(m_client, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
}

void CInnerMDIClient::BeginDragOver() {
  m_dropZonesShown = true;
  m_dragOver = true;
  Repaint();
}

void CInnerMDIClient::EndDragOver() {
  m_dropZonesShown = false;
  m_dragOver = false;
  m_hotCell = -1;
  Repaint();
}

void CInnerMDIClient::DragLeave() {
  // The zones stay shown when the mouse leaves and only the highlight goes; EndDragOver or Drop
  // hides them.
  m_dragOver = false;
  m_hotCell = -1;
  Repaint();
}

int CInnerMDIClient::CellAt(ui::Point point) {
  if (!m_layout) return -1;
  const std::vector<ui::Rect> cells = m_layout->GetEmptyCells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (Contains(cells[i], point)) return static_cast<int>(i);
  }
  return -1;
}

unsigned int CInnerMDIClient::DragOver(int x, int y) {
  m_lastPoint = {x, y};
  int hot = CellAt(m_lastPoint);
  bool inSeriesCell = false;
  if (hot < 0 && m_layout) {
    for (const ui::Rect& r : m_layout->GetSeriesCells()) inSeriesCell |= Contains(r, m_lastPoint);
  }
  // Painting is synchronous, so it is done only when the highlighted cell changes. A series cell
  // gives the link effect but no highlight.
  if (hot != m_hotCell) {
    m_hotCell = hot;
    Repaint();
  }
  return hot >= 0 || inSeriesCell ? kDropEffectLink : 0;
}

// Series cells are tried before empty ones, and the drag state is reset even when the series is
// refused.
bool CInnerMDIClient::Drop(int, int, IViewSeries* series) {
  bool opened = false;
  if (series && m_layout && m_layout->AcceptsSeries(series)) {
    const std::vector<ui::Rect> seriesCells = m_layout->GetSeriesCells();
    int cell = -1;
    for (std::size_t i = 0; i < seriesCells.size() && cell < 0; ++i) {
      if (Contains(seriesCells[i], m_lastPoint)) cell = static_cast<int>(i);
    }
    if (cell >= 0) {
      opened = m_layout->OpenInSeriesCell(series, cell);
    } else if ((cell = CellAt(m_lastPoint)) >= 0) {
      opened = m_layout->OpenInEmptyCell(series, cell);
    }
  }
  m_dropZonesShown = false;
  m_dragOver = false;
  m_hotCell = -1;
  Repaint();
  return opened;
}

ui::Point CInnerMDIClient::ClientFromScreen(ui::Point screen) {
  ui::ScreenToClient(m_client, &screen);
  return screen;
}

void CInnerMDIClient::Paint() {
  win::PAINTSTRUCT ps{};
  ui::Dc target;
  target.Attach(ui::BeginPaint(m_client, &ps));
  ui::Rect client{};
  ui::GetClientRect(m_client, &client);
  {
    // The buffer has its own block so that it ends before the target is detached and EndPaint
    // releases the context.
    ui::MemDc buffer(target, client);
    ui::Dc& dc = buffer.GetDC();
    dc.FillSolidRect(&client, ui::GetSysColor(win::COLOR_APPWORKSPACE));
    win::LOGBRUSH brush{win::BS_SOLID, kOutline, 0};
    ui::Pen pen;
    pen.CreatePen(static_cast<int>(win::PS_GEOMETRIC | win::PS_SOLID), 2, &brush);
    const win::HGDIOBJ oldPen = dc.SelectObject(pen.GetSafeHandle());
    const win::HGDIOBJ oldBrush = dc.SelectStockObject(win::NULL_BRUSH);
    const std::vector<ui::Rect> cells = m_layout ? m_layout->GetEmptyCells() : std::vector<ui::Rect>{};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      dc.FillSolidRect(&cells[i], static_cast<int>(i) == m_hotCell ? kHotCell : kCell);
      dc.Rectangle(cells[i].left, cells[i].top, cells[i].right, cells[i].bottom);
    }
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
  }
  target.Detach();
  ui::EndPaint(m_client, &ps);
}

win::LRESULT CInnerMDIClient::Proc(ui::Hwnd hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                   win::UINT_PTR, win::DWORD_PTR ref) {
  auto* self = reinterpret_cast<CInnerMDIClient*>(ref);
  switch (msg) {
    case win::WM_PAINT:
      if (self->m_dropZonesShown) {
        self->Paint();
        return 0;
      }
      break;
    case win::WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only flicker.
      if (self->m_dropZonesShown) return 1;
      break;
    case win::WM_MDIGETACTIVE:
    case win::WM_MDISETMENU:
      // Answered without the default handling: the sender is told of no active child, and the
      // frame's menu is not replaced.
      return 0;
    case win::WM_CONTEXTMENU: {
      ui::Point p{win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)};
      ui::ScreenToClient(hwnd, &p);
      self->m_lastPoint = p;
      const int cell = self->CellAt(p);
      if (cell >= 0 && self->m_layout) self->m_layout->ShowCellMenu(cell, p);
      return 0;
    }
    case win::WM_STYLECHANGING:
      if (wp == static_cast<win::WPARAM>(win::GWL_EXSTYLE)) {
        auto* style = reinterpret_cast<win::STYLESTRUCT*>(lp);
        // The edge is struck from the new style before it takes effect: 0x300 becomes 0x100.
        style->styleNew &= ~win::WS_EX_CLIENTEDGE;
      }
      break;
    default:
      break;
  }
  return ui::DefSubclassProc(hwnd, msg, wp, lp);
}
