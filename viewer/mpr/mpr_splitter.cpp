/*
 * Hosts up to four pane windows inside one client window and keeps them placed. Each change of
 * size, pane or single view goes through Layout, which has m_layout compute the rectangles and
 * then moves or hides the windows to match. Left-button and move messages are passed to the parent
 * window, and windows queued in m_deferred are destroyed at idle time or with the splitter.
 */
#include "viewer/mpr/mpr_splitter.h"

#include <cstdint>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

CMprSplitter::~CMprSplitter() { DestroyDeferred(); }

bool CMprSplitter::Create(ui::Window* parent, DWORD style, unsigned id) {
  style &= ~(win::WS_BORDER | win::WS_HSCROLL | win::WS_VSCROLL);
  // Clipping the children keeps the black fill in Paint off the panes.
  style |= win::WS_CLIPCHILDREN;
  // Double-click messages reach WindowProc only with CS_DBLCLKS. The window starts with no size,
  // so its panes get a place with a later WM_SIZE.
  return CreateEx(0, ui::RegisterWndClass(win::CS_DBLCLKS), L"", style, 0, 0, 0, 0, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<win::HMENU>(std::uintptr_t(id))) != 0;
}

void CMprSplitter::SetPane(int pane, ui::Window* window) {
  if (pane < 0 || pane > 3 || m_panes[pane] == window) return;
  // The replaced window is hidden but not destroyed, so it can be put in a pane again.
  if (m_panes[pane] && ui::IsWindow(m_panes[pane]->m_hWnd)) ui::ShowWindow(m_panes[pane]->m_hWnd, win::SW_HIDE);
  m_panes[pane] = window;
  if (!window) return;
  if (ui::IsWindow(window->m_hWnd)) {
    ui::SetParent(window->m_hWnd, m_hWnd);
    ui::ShowWindow(window->m_hWnd, win::SW_SHOWNA);
  }
  // Runs after the window is shown, so that a pane of no size can hide it again.
  Layout();
  if (ui::IsWindow(window->m_hWnd)) ui::InvalidateRect(window->m_hWnd, nullptr, win::TRUE);
}

ui::Rect CMprSplitter::GetPaneRect(int pane) const {
  return pane >= 0 && pane < 4 ? m_layout.panes[pane] : ui::Rect{};
}

void CMprSplitter::SetArrangement(int kind, bool redraw) {
  if (kind == m_layout.arrangement) return;
  m_layout.arrangement = kind;
  // Without redraw only the kind is stored; the panes move at the next Layout.
  if (!redraw || !m_hWnd) return;
  Layout();
  ui::InvalidateRect(m_hWnd, nullptr, win::TRUE);
  ui::UpdateWindow(m_hWnd);
}

void CMprSplitter::Layout() {
  if (!m_hWnd) return;
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  m_layout.Layout(client);
  for (int i = 0; i < 4; ++i) {
    ui::Window* w = m_panes[i];
    if (!w || !ui::IsWindow(w->m_hWnd)) continue;
    const ui::Rect& r = m_layout.panes[i];
    // A pane of no size is hidden: a graphic view sized to nothing keeps resizing for its bars.
    if (r.right <= r.left || r.bottom <= r.top) {
      ui::ShowWindow(w->m_hWnd, win::SW_HIDE);
      continue;
    }
    // SWP_SHOWWINDOW brings back a window that was hidden while its pane had no size.
    ui::SetWindowPos(w->m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
  }
}

ui::Window* CMprSplitter::GetPaneAt(int column, int row) const {
  if (column < 0 || column > 1 || row < 0 || row > 1) return nullptr;
  // Panes run row by row: column 1 of row 0 is pane 1, column 0 of row 1 is pane 2.
  return m_panes[column + 2 * row];
}

void CMprSplitter::SetPaneAt(int column, int row, ui::Window* window) {
  if (column < 0 || column > 1 || row < 0 || row > 1) return;
  SetPane(column + 2 * row, window);
}

void CMprSplitter::SetPaneOfView(int view, ui::Window* window) {
  const int pane = PaneOfView(view);
  if (pane < 4) SetPane(pane, window);
}

// Returns whether a pane is now shown alone, with 4 standing for none. From 4, toggling the view
// in pane 2 sets single to 2 and returns true; a second call restores 4 and returns false. A view
// without a pane changes nothing.
bool CMprSplitter::ToggleSingle(int view) {
  const int pane = PaneOfView(view);
  if (pane == 4) return pane != m_layout.single;
  m_layout.single = pane == m_layout.single ? 4 : pane;
  Layout();
  return m_layout.single == pane;
}

// Fills in the pane rectangles only; no window moves here, and an arrangement other than 0 or 1
// leaves them as they were.
void CMprSplitter::LayoutFor(const ui::Rect& area) {
  if (m_layout.arrangement == 0)
    MprLayout2x2(area, m_layout.gap, m_layout.panes);
  else if (m_layout.arrangement == 1)
    MprLayout3Plus1(area, m_layout.gap, m_layout.panes);
}

bool CMprSplitter::ToggleExpanded(const ui::Rect& mdiClientArea) {
  m_expanded = !m_expanded;
  if (m_expanded) {
    // The splitter's place relative to the area it expands over.
    ui::Rect r{};
    if (m_hWnd) ui::GetWindowRect(m_hWnd, &r);
    // GetWindowRect gives screen coordinates, so the area must be in them too: a left edge of 300
    // in an area starting at 100 is remembered as 200. Without a window the result has no size,
    // and collapsing then falls back to the client area.
    m_remembered = {r.left - mdiClientArea.left, r.top - mdiClientArea.top, r.right - mdiClientArea.left,
                    r.bottom - mdiClientArea.top};
  } else if (m_remembered.right <= m_remembered.left || m_remembered.bottom <= m_remembered.top) {
    if (m_hWnd) ui::GetClientRect(m_hWnd, &m_remembered);
  }
  LayoutFor(m_expanded ? mdiClientArea : m_remembered);
  return m_expanded;
}

void CMprSplitter::DestroyDeferred() {
  for (auto& w : m_deferred)
    if (w && ui::IsWindow(w->m_hWnd)) w->DestroyWindow();
  m_deferred.clear();
}

void CMprSplitter::Paint() {
  win::PAINTSTRUCT ps{};
  const win::HDC dc = ui::BeginPaint(m_hWnd, &ps);
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  const win::HBRUSH black = ui::CreateSolidBrush(win::RGB(0, 0, 0));
  ui::FillRect(dc, &client, black);
  ui::DeleteObject(black);
  ui::EndPaint(m_hWnd, &ps);
}

win::LRESULT CMprSplitter::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case win::WM_PAINT:
      Paint();
      return 0;
    case win::WM_ERASEBKGND:
      // Reports the background as erased, since Paint fills the whole client area itself.
      return 1;
    case win::WM_SIZE: {
      const win::LRESULT result = ui::Window::WindowProc(message, wParam, lParam);
      Layout();
      return result;
    }
    case win::WM_RBUTTONUP:
      // Kept from the default handling, which would turn it into a context-menu message.
      return 0;
    case win::WM_IDLEUPDATECMDUI:
      DestroyDeferred();
      return 0;
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
    case win::WM_LBUTTONDBLCLK:
      // Paging drags and the double click belong to the workspace's window.
      if (const ui::Hwnd parent = ui::GetParent(m_hWnd)) {
        // Coordinates are signed 16-bit halves: under mouse capture, 0xFFFB means -5, not 65531.
        ui::Point p{int(std::int16_t(lParam & 0xFFFF)), int(std::int16_t((lParam >> 16) & 0xFFFF))};
        ui::MapWindowPoints(m_hWnd, parent, &p, 1);
        // The 16-bit cast of x keeps the sign bits of a negative value out of the y half.
        return ui::SendMessage(parent, message, wParam,
                               win::LPARAM((std::uint32_t(std::uint16_t(p.y)) << 16) | std::uint16_t(p.x)));
      }
      return 0;
    default:
      return ui::Window::WindowProc(message, wParam, lParam);
  }
}
