/*
 * Draws and drives a report list whose rows and check boxes are painted here. The platform
 * reflects WM_DRAWITEM to OnChildNotify, which calls DrawItem, and that paints the background
 * first and then the cells. Mouse messages find their row through HitTestCell and change the hot
 * row or the check state, then invalidate the list so that painting picks up the change. The
 * header reports column dragging to the list through IHeaderEvents, and that turns off the
 * automatic fitting which FitColumns turns on.
 */
#include "viewer/ui/report_list.h"

#include <cmath>

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// The scheme ids used here have the top bit set, as in 0x800000C5, so they are written as unsigned
// and cast to the int that GetSchemeColor takes.
w::COLORREF Scheme(unsigned id) {
  return GetSchemeColor(static_cast<int>(id));
}

void MakeArial(ui::Font& font, int height) {
  // The old font must go first, because the object can hold just one handle.
  if (font.m_hObject) font.DeleteObject();
  w::LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfCharSet = 0;                  // ANSI_CHARSET
  lf.lfPitchAndFamily = 0x20;        // FF_SWISS
  // At most 31 characters are copied into the zeroed structure, so the name stays terminated.
  std::wcsncpy(lf.lfFaceName, L"Arial", 31);
  font.CreateFontIndirect(&lf);
}

}  // namespace

std::wstring GetHeaderItemText(ui::Hwnd header, int index) {
  // Headings longer than 1023 characters are cut. The buffer starts zeroed, so an item that cannot
  // be read gives an empty string.
  wchar_t buffer[1024] = {};
  w::HDITEM item;
  item.mask = w::HDI_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 1024;
  ui::SendMessage(header, w::HDM_GETITEM, static_cast<w::WPARAM>(index), reinterpret_cast<w::LPARAM>(&item));
  return buffer;
}

// ---- CZorHeaderCtrl ----

CZorHeaderCtrl::CZorHeaderCtrl(bool largeFont) : m_bLargeFont(largeFont) {
  if (largeFont)
    MakeArial(m_font, 16);
  else
    m_font.Attach(ui::GetStockObject(w::DEFAULT_GUI_FONT));
}

int CZorHeaderCtrl::InsertItem(int index, w::HDITEM* item) {
  // Changes the caller's structure: the format is marked valid and owner drawing is added to
  // whatever flags it already holds.
  item->mask |= w::HDI_FORMAT;
  item->fmt |= w::HDF_OWNERDRAW;
  return static_cast<int>(SendMessage(w::HDM_INSERTITEM, static_cast<w::WPARAM>(index),
                                      reinterpret_cast<w::LPARAM>(item)));
}

void CZorHeaderCtrl::SetFontScale(double scale) {
  if (scale < 1) scale = 1;
  // m_dScale starts at 0 and scales are raised to at least 1, so the first call always builds a
  // font; later calls with the same scale do nothing.
  if (scale == m_dScale) return;
  const double steps = 5 * (scale - 1);
  // For example, scale 1.5 gives 2.5 steps, rounded to 3, so the height is 19 for the large font
  // and 20 otherwise.
  const int rounded = static_cast<int>(steps < 0 ? std::ceil(steps - 0.5) : std::floor(steps + 0.5));
  MakeArial(m_font, (m_bLargeFont ? 16 : 17) + rounded);
  m_dScale = scale;
}

int CZorHeaderCtrl::GetFontHeight() const {
  w::LOGFONT lf{};
  if (m_font.m_hObject) ui::GetObject(m_font.m_hObject, sizeof(lf), &lf);
  return lf.lfHeight;
}

int CZorHeaderCtrl::GetTextWidth(const wchar_t* text) {
  // 20 is both the padding added to a measured text and the result when there is no text, no
  // window or no measurement.
  if (!text || !*text || !m_hWnd) return 20;
  ui::ClientDc dc(this);
  Rect r;
  if (!dc.DrawText(text, &r, w::DT_CALCRECT)) return 20;
  return r.Width() + 20;
}

w::BOOL CZorHeaderCtrl::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                      w::LRESULT* pResult) {
  // The listener only watches: its return values and results are dropped, and the notification
  // always goes on to the base class, so a listener cannot stop a drag.
  if (message == w::WM_NOTIFY && m_pListener) {
    auto* hdr = reinterpret_cast<w::NMHDR*>(lParam);
    w::LRESULT ignored = 0;
    if (hdr->code == w::HDN_BEGINTRACK) m_pListener->OnBeginTrack(hdr, &ignored);
    if (hdr->code == w::HDN_ENDTRACK) m_pListener->OnEndTrack(hdr, &ignored);
    if (hdr->code == w::HDN_TRACK) m_pListener->OnTrack(hdr, &ignored);
  }
  return ui::Window::OnChildNotify(message, wParam, lParam, pResult);
}

// ---- CZorListCtrl ----

CZorListCtrl::CZorListCtrl() : m_header(false) {}

void CZorListCtrl::AttachHeader() {
  auto header = m_hWnd ? reinterpret_cast<ui::Hwnd>(SendMessage(w::LVM_GETHEADER)) : nullptr;
  // Comparing the handles lets this be called repeatedly, as InsertColumn and FitColumns do,
  // without subclassing the same header twice. Without a list window nothing happens.
  if (header && m_header.m_hWnd != header) {
    m_header.SubclassWindow(header);
    m_header.SetListener(this);
  }
}

void CZorListCtrl::PreSubclassWindow() {
  ui::ListCtrl::PreSubclassWindow();
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                    static_cast<w::LONG>(ui::GetWindowLong(m_hWnd, w::GWL_STYLE) | w::WS_CLIPSIBLINGS |
                                         w::WS_CLIPCHILDREN | w::LVS_OWNERDRAWFIXED));
  AttachHeader();
  // Changed style bits take effect on the frame only after SWP_FRAMECHANGED; position, size and
  // order stay as they are.
  ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   w::SWP_FRAMECHANGED | w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER);
}

int CZorListCtrl::InsertColumn(int index, const wchar_t* heading, int format, int width, int subItem) {
  AttachHeader();  // a list made by Create is not pre-subclassed
  const int column = ui::ListCtrl::InsertColumn(index, heading, format, width, subItem);
  if (column >= 0 && m_header.m_hWnd) {
    w::HDITEM item;
    item.mask = w::HDI_FORMAT;
    // The present format is read first because HDM_SETITEM replaces the whole value; writing the
    // owner-draw flag alone would lose the alignment.
    m_header.SendMessage(w::HDM_GETITEM, static_cast<w::WPARAM>(column), reinterpret_cast<w::LPARAM>(&item));
    item.fmt |= w::HDF_OWNERDRAW;
    m_header.SendMessage(w::HDM_SETITEM, static_cast<w::WPARAM>(column), reinterpret_cast<w::LPARAM>(&item));
  }
  return column;
}

// Gives each column the widest of its cells and heading, padding included, and at least 20. It
// measures the text of every row, so the cost grows with rows times columns. It also turns
// automatic fitting on, after which WM_SIZE repeats the fit until the user drags a column edge.
void CZorListCtrl::FitColumns(bool redraw) {
  AttachHeader();
  m_bAutoFit = true;
  if (redraw) SendMessage(w::WM_SETREDRAW, w::FALSE);
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  const int columns = m_header.m_hWnd ? static_cast<int>(m_header.SendMessage(w::HDM_GETITEMCOUNT)) : 0;
  int sum = 0;
  bool changed = false;
  for (int i = 0; i < columns; ++i) {
    int content = 20;
    for (int row = 0; row < GetItemCount(); ++row) {
      const std::wstring text = GetItemText(row, i);
      const int width = static_cast<int>(SendMessage(w::LVM_GETSTRINGWIDTH, 0,
                                                     reinterpret_cast<w::LPARAM>(text.c_str()))) + 20;
      if (width >= content) content = width;
    }
    const std::wstring heading = GetHeaderItemText(m_header.m_hWnd, i);
    int width = std::max(content, m_header.GetTextWidth(heading.c_str()));
    // The last column also takes the space left over. With a client width of 400 and earlier
    // columns of 120 and 100, a last column needing 80 becomes 180; if it needs 250 it keeps 250.
    if (i == columns - 1)
      width = std::max(width, client.Width() - sum);
    else
      sum += width;
    if (width != GetColumnWidth(i)) {
      SetColumnWidth(i, static_cast<std::int16_t>(width));
      changed = true;
    }
  }
  if (redraw) SendMessage(w::WM_SETREDRAW, w::TRUE);
  // Changes made while redrawing was off have not been painted, so the list is invalidated, but
  // only if a width really changed.
  if (changed) ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
}

int CZorListCtrl::GetSelectedItem() const {
  // A list that allows several selected rows has no single answer and gives -1, the same as no
  // selection.
  if (!(ui::GetWindowLong(m_hWnd, w::GWL_STYLE) & w::LVS_SINGLESEL)) return -1;
  return GetNextItem(-1, w::LVNI_SELECTED);
}

bool CZorListCtrl::IsDisabled(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < m_disabled.size() && m_disabled[static_cast<std::size_t>(row)];
}

bool CZorListCtrl::GetCheck(int row) const {
  // The state image number sits in bits 12 to 15, with 1 for unchecked and 2 for checked. State
  // 0x2000 gives 2, minus 1 is 1, so true; 0x1000 gives false, and so does a row without a state
  // image.
  return ((GetItemState(row, w::LVIS_STATEIMAGEMASK) >> 12) - 1) == 1;
}

void CZorListCtrl::SetCheck(int row, bool checked) {
  SetItemState(row, (checked ? 2u : 1u) << 12, w::LVIS_STATEIMAGEMASK);
}

// SetDisabledItems only stores the bits, so rows disabled while checked keep their check until
// this is called.
void CZorListCtrl::UncheckDisabledItems() {
  for (std::size_t i = 0; i < m_disabled.size(); ++i)
    if (m_disabled[i]) SetCheck(static_cast<int>(i), false);
}

bool CZorListCtrl::OnBeginTrack(w::NMHDR*, w::LRESULT*) {
  // A width chosen by the user would be lost at the next WM_SIZE if fitting stayed on.
  m_bAutoFit = false;
  return false;
}

// Only rows on screen are searched. The column is -1 when no row is hit, and also when the point
// lies in a row but beyond its last column.
int CZorListCtrl::HitTestCell(Point p, int* column) {
  if (column) *column = -1;
  const int top = static_cast<int>(SendMessage(w::LVM_GETTOPINDEX));
  // One row more than the full page is included, for a row that is partly visible at the bottom.
  const int last = std::min(GetItemCount(), top + static_cast<int>(SendMessage(w::LVM_GETCOUNTPERPAGE)) + 1);
  for (int row = std::max(top, 0); row < last; ++row) {
    Rect r;
    // LVM_GETITEMRECT reads the wanted part of the item from the left field before it overwrites
    // the rectangle.
    r.left = w::LVIR_BOUNDS;
    SendMessage(w::LVM_GETITEMRECT, static_cast<w::WPARAM>(row), reinterpret_cast<w::LPARAM>(&r));
    if (p.y < r.top || p.y >= r.bottom || p.x < r.left || p.x >= r.right) continue;
    int x = r.left;
    const int columns = m_header.m_hWnd ? static_cast<int>(m_header.SendMessage(w::HDM_GETITEMCOUNT)) : 1;
    for (int c = 0; c < columns; ++c) {
      const int width = GetColumnWidth(c);
      if (p.x >= x && p.x < x + width) {
        if (column) *column = c;
        break;
      }
      x += width;
    }
    return row;
  }
  return -1;
}

void CZorListCtrl::DrawItemBackground(w::DRAWITEMSTRUCT* item) {
  const int row = static_cast<int>(item->itemID);
  w::COLORREF color = Scheme(row % 2 == 0 ? 0x800000C5 : 0x800000C4);
  Rect r = item->rcItem;
  Rect client;
  // The stripe spans the whole client width, not just the columns.
  if (m_hWnd && ui::GetClientRect(m_hWnd, &client)) {
    r.left = client.left;
    r.right = client.right;
  }
  if (row == m_nHot && m_bHotTracking) {
    color = Scheme(0x80000076);
    // The flag stands for a hot paint still to be done. Clearing it here lets the next mouse move
    // invalidate the list again and so follow the pointer to another row.
    m_bHotTracking = false;
  } else if (item->itemState & (w::ODS_SELECTED | w::ODS_GRAYED)) {
    color = Scheme(0x800000C6);
  }
  FillGradient(item->hDC, r, true, color, color);
}

void CZorListCtrl::DrawItem(w::DRAWITEMSTRUCT* item) {
  const int row = static_cast<int>(item->itemID);
  // Raised once per row and cleared by the first cell, so only that cell gets a check box.
  if (GetExtendedStyle() & w::LVS_EX_CHECKBOXES) m_bCheckPending = true;
  DrawItemBackground(item);
  ui::Dc* dc = ui::Dc::FromHandle(item->hDC);
  const int oldMode = ui::SetBkMode(item->hDC, w::TRANSPARENT);
  const bool disabled = IsDisabled(row);
  const int columns = m_header.m_hWnd ? static_cast<int>(m_header.SendMessage(w::HDM_GETITEMCOUNT)) : 1;
  int left = item->rcItem.left;
  for (int c = 0; c < columns; ++c) {
    const int width = GetColumnWidth(c);
    // The cell stops one pixel short of the column's edge, and the next one starts at the edge:
    // left 0 and width 100 give a cell ending at 99 and a next left of 100.
    Rect cell{left, item->rcItem.top, left + width - 1, item->rcItem.bottom};
    left = cell.right + 1;
    const w::COLORREF oldText = dc->SetTextColor(Scheme(disabled ? 0x8000000D : 0x80000004));
    const w::COLORREF oldBack = dc->SetBkColor(Scheme(0x800000C2));
    int x = cell.left;
    if (m_bCheckPending) {
      Rect box{cell.left + 1, cell.top + 1, cell.left + 12, cell.bottom - 1};
      // A disabled row shows an inactive empty box whatever its check state is.
      const w::UINT state = disabled ? (w::DFCS_FLAT | w::DFCS_INACTIVE | w::DFCS_TRANSPARENT)
                                     : GetCheck(row) ? (w::DFCS_FLAT | w::DFCS_CHECKED) : w::DFCS_FLAT;
      ui::DrawFrameControl(item->hDC, &box, w::DFC_BUTTON, w::DFCS_BUTTONCHECK | state);
      x = cell.left + 13;
      m_bCheckPending = false;
    }
    // With a box, the text starts 18 pixels into the cell (13 + 5); without one, 5 pixels.
    x += 5;
    Rect text{x, cell.top, cell.right, cell.bottom};
    dc->DrawText(GetItemText(row, c), &text, w::DT_LEFT | w::DT_SINGLELINE | w::DT_VCENTER);
    dc->SetTextColor(oldText);
    dc->SetBkColor(oldBack);
  }
  ui::SetBkMode(item->hDC, oldMode);
}

w::BOOL CZorListCtrl::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                    w::LRESULT* pResult) {
  // Owner-draw requests go to the parent window and are reflected here; returning TRUE tells the
  // caller that the row has been drawn.
  if (message == w::WM_DRAWITEM) {
    DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  return ui::ListCtrl::OnChildNotify(message, wParam, lParam, pResult);
}

w::LRESULT CZorListCtrl::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  const Point p{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)};
  switch (message) {
    case w::WM_ERASEBKGND:
      // Nothing is erased, since each row fills its own background; erasing first would make the
      // list flicker.
      return 0;
    case w::WM_SIZE: {
      const w::LRESULT r = ui::ListCtrl::WindowProc(message, wParam, lParam);
      if (m_bAutoFit) FitColumns(true);
      return r;
    }
    case w::WM_MOUSEMOVE: {
      const int row = HitTestCell(p, nullptr);
      m_nHot = row;
      if (row >= 0 && !m_bHotTracking) {
        w::TRACKMOUSEEVENT tme;
        // A leave request is used up once WM_MOUSELEAVE arrives, so it has to be made again.
        tme.dwFlags = w::TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        ui::TrackMouseEvent(&tme);
        ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      } else if (row < 0) {
        ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      }
      // Set after the invalidation, which only queues a paint, so DrawItemBackground finds the
      // flag already up when the paint comes.
      m_bHotTracking = row >= 0;
      break;
    }
    case w::WM_MOUSELEAVE:
      m_nHot = -1;
      m_bHotTracking = false;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      break;
    case w::WM_LBUTTONDOWN: {
      const int row = HitTestCell(p, nullptr);
      // Disabled rows are not toggled, but the click still reaches the platform list.
      if (row < 0 || IsDisabled(row)) break;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      SetCheck(row, !GetCheck(row));
      if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
      break;
    }
    case w::WM_LBUTTONUP: {
      m_bHotTracking = false;
      const int row = HitTestCell(p, nullptr);
      if (row >= 0) {
        // Raised again so that the repaint requested next shows the hot row.
        m_bHotTracking = m_nHot >= 0;
        ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      }
      const w::LRESULT r = ui::ListCtrl::WindowProc(message, wParam, lParam);
      if (row >= 0 && ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
      return r;
    }
    default:
      break;
  }
  return ui::ListCtrl::WindowProc(message, wParam, lParam);
}
