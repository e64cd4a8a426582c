/*
 * Moves and sizes registered children as the hooked window changes size. Create must come first,
 * because it clears the item list and sets the part scale that Add checks against. While enabled,
 * WindowProc receives the window's messages, and WM_SIZE leads to Layout, which shares out the
 * difference from the last known client size. Rounding remainders are kept with each item, so many
 * small changes add up to the same result as one large one.
 */
#include "viewer/ui/resize_ctrl.h"

#include "platform/ui/window.h"
#include "platform/ui/wnd.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

CResizeCtrl::~CResizeCtrl() {
  if (m_created) Enable(false);
}

bool CResizeCtrl::Create(ui::Window* window, bool enable, int maxPart) {
  return window && Create(window->m_hWnd, enable, maxPart);
}

bool CResizeCtrl::Create(ui::Hwnd window, bool enable, int maxPart) {
  // An object serves one window for its lifetime: m_created is not reset, so a second call fails
  // even after Enable(false).
  if (m_created) return false;
  m_created = true;
  m_items.clear();
  m_window = window;
  m_maxPart = maxPart;
  m_busy = false;
  m_maxTrackW = m_maxTrackH = m_minTrackW = m_minTrackH = -1;
  if (enable) Enable(true);
  else ui::GetWindowRect(window, &m_savedRect);
  return true;
}

bool CResizeCtrl::Add(ui::Hwnd child, int left, int top, int width, int height) {
  const auto in = [this](int v) { return v >= 0 && v <= m_maxPart; };
  // The pairs are checked as sums too: with a scale of 100, left 50 and width 60 are each in range
  // but are refused because they make 110.
  if (!in(left) || !in(top) || !in(width) || !in(height) || left + width > m_maxPart ||
      top + height > m_maxPart || !ui::IsWindow(child))
    return false;
  CRPItemState item;
  item.hwnd = child;
  item.left = left;
  item.top = top;
  item.width = width;
  item.height = height;
  m_items.push_back(item);
  return true;
}

bool CResizeCtrl::Add(int id, int left, int top, int width, int height) {
  // An id without a matching child gives a null handle, which the other overload refuses. The
  // lookup needs the window set by Create.
  return Add(ui::GetDlgItem(m_window, id), left, top, width, height);
}

void CResizeCtrl::SetMinimumTrackingSize() {
  ui::Rect r;
  // Uses the outer window size, because tracking sizes include the frame.
  ui::GetWindowRect(m_window, &r);
  m_minTrackW = r.Width();
  m_minTrackH = r.Height();
}

bool CResizeCtrl::Enable(bool on) {
  if (on == m_enabled || !m_window) return false;
  ui::GetWindowRect(m_window, &m_savedRect);
  if (on) {
    ui::Rect client;
    ui::GetClientRect(m_window, &client);
    // The present size becomes the new starting point, so changes made while disabled are not
    // passed on to the children later. It is set before hooking so that the first WM_SIZE has a
    // valid size to compare with.
    m_lastWidth = client.Width();
    m_lastHeight = client.Height();
    if (!HookWindow(m_window)) return false;
  } else {
    Unhook();
  }
  m_enabled = on;
  return true;
}

namespace {
// One proportional step: the edge moves by t div maxPart, the remainder carries over.
bool Step(int part, int delta, int maxPart, int& rest, int& value) {
  if (part <= 0) return false;
  // With part 50 of 100, a growth of 3 gives 150: the value moves 1 and 50 is kept. Another 3
  // gives 200, which moves it 2 and keeps 0, so 6 pixels have moved it 3.
  const int t = part * delta + rest;
  if (t == 0) return false;
  rest = t % maxPart;
  value += t / maxPart;
  return true;
}
}  // namespace

void CResizeCtrl::Layout(int width, int height) {
  if (m_busy) return;
  const int dx = width - m_lastWidth, dy = height - m_lastHeight;
  if (dx == 0 && dy == 0) return;
  m_busy = true;
  ui::HDWP defer = ui::BeginDeferWindowPos(static_cast<int>(m_items.size()));
  for (CRPItemState& item : m_items) {
    ui::Rect r;
    ui::GetWindowRect(item.hwnd, &r);
    // Child rectangles come in screen coordinates, while positions are set relative to the
    // parent's client area.
    ui::MapWindowPoints(nullptr, m_window, &r);
    int x = r.left, y = r.top, cx = r.Width(), cy = r.Height();
    bool changed = Step(item.left, dx, m_maxPart, item.leftRest, x);
    if (Step(item.width, dx, m_maxPart, item.widthRest, cx)) {
      changed = true;
      if (cx < 0) {
        // A size cannot go below 0, so the shortfall is kept as a debt in the remainder. With a
        // scale of 100, a width of -3 stores -300; a later growth of 5 at part 100 gives 500 - 300
        // = 200, so the child becomes 2 wide.
        item.widthRest += cx * m_maxPart;
        cx = 0;
      }
    }
    changed |= Step(item.top, dy, m_maxPart, item.topRest, y);
    if (Step(item.height, dy, m_maxPart, item.heightRest, cy)) {
      changed = true;
      if (cy < 0) {
        item.heightRest += cy * m_maxPart;
        cy = 0;
      }
    }
    if (changed && defer)
      defer = ui::DeferWindowPos(defer, item.hwnd, nullptr, x, y, cx, cy, w::SWP_NOZORDER);
  }
  if (defer) ui::EndDeferWindowPos(defer);
  m_lastWidth = width;
  m_lastHeight = height;
  m_busy = false;
}

w::LRESULT CResizeCtrl::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_DESTROY:
      // The hook comes off while the window still exists.
      Enable(false);
      return Default();
    case w::WM_SIZE: {
      const w::LRESULT r = CSubclassWnd::WindowProc(message, wParam, lParam);
      Layout(w::LOWORD(lParam), w::HIWORD(lParam));
      return r;
    }
    case w::WM_GETMINMAXINFO: {
      const w::LRESULT r = CSubclassWnd::WindowProc(message, wParam, lParam);
      auto* info = reinterpret_cast<ui::win::MINMAXINFO*>(lParam);
      if (info) {
        // -1 means not set yet. The first message fills such limits from the values the window
        // itself gives, and later messages reuse them; a minimum from SetMinimumTrackingSize is
        // kept.
        if (m_minTrackW == -1) m_minTrackW = info->ptMinTrackSize.x;
        if (m_minTrackH == -1) m_minTrackH = info->ptMinTrackSize.y;
        if (m_maxTrackW == -1) m_maxTrackW = info->ptMaxTrackSize.x;
        if (m_maxTrackH == -1) m_maxTrackH = info->ptMaxTrackSize.y;
        info->ptMinTrackSize = ui::Point{m_minTrackW, m_minTrackH};
        info->ptMaxTrackSize = ui::Point{m_maxTrackW, m_maxTrackH};
      }
      return r;
    }
    default:
      return CSubclassWnd::WindowProc(message, wParam, lParam);
  }
}
