/*
 * Confines the mouse cursor to a rectangle and later restores the earlier confinement, and
 * separately gathers the monitors' rectangles from left to right. Clip and Release work as a pair
 * around one saved rectangle, while Collect fills parallel lists through an enumeration callback
 * and then trims and sorts them.
 */
#include "viewer/ui/clip_cursor.h"

#include <algorithm>
#include <utility>

#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

void CClipCursor::Clip(const ui::Rect& rect) {
  // A drag clips again as it goes: the confinement from before the first clip is kept.
  if (!m_saved) SaveClip();
  ui::ClipCursor(&rect);
}

void CClipCursor::SaveClip() {
  ui::Rect current{};
  ui::GetClipCursor(&current);
  m_clip = current;
  m_saved = true;
}

// Puts back the saved rectangle instead of lifting the confinement altogether. Without an earlier
// Clip, or on a second call, it does nothing.
void CClipCursor::Release() {
  if (!m_saved) return;
  m_saved = false;
  const ui::Rect saved = m_clip;
  m_clip = {};
  ui::ClipCursor(&saved);
}

namespace {

struct SEnumState {
  SCollectMonitors* out;
};

win::BOOL CollectOne(win::HMONITOR monitor, win::HDC, ui::Rect*, win::LPARAM data) {
  auto* state = reinterpret_cast<SEnumState*>(data);
  win::MONITORINFO info;
  // Returning TRUE skips just this monitor; FALSE would end the enumeration.
  if (!ui::GetMonitorInfo(monitor, &info)) return win::TRUE;
  SCollectMonitors& out = *state->out;
  out.m_monitors.push_back(monitor);
  out.m_rects.push_back(info.rcMonitor);
  const int width = info.rcMonitor.Width();
  // The first monitor sets both bounds, since a minimum starting at 0 would never rise. Widths are
  // taken before the task bar is subtracted.
  if (out.m_monitors.size() == 1) {
    out.m_minWidth = out.m_maxWidth = width;
  } else {
    out.m_minWidth = std::min(out.m_minWidth, width);
    out.m_maxWidth = std::max(out.m_maxWidth, width);
  }
  return win::TRUE;
}

// The monitor rectangle less the task bar when the bar covers one whole side of it; else the
// rectangle unchanged.
ui::Rect SubtractBar(const ui::Rect& monitor, const ui::Rect& bar) {
  const ui::Rect cut = ui::Intersect(monitor, bar);
  if (cut.IsEmpty()) return monitor;
  ui::Rect result = monitor;
  // For a monitor of 1920 by 1080 and a bar from y = 1040 down, the cut spans x and touches the
  // bottom, so the bottom becomes 1040. A bar covering the whole monitor matches no case.
  const bool spansX = cut.left <= monitor.left && cut.right >= monitor.right;
  const bool spansY = cut.top <= monitor.top && cut.bottom >= monitor.bottom;
  if (spansX && cut.top <= monitor.top && cut.bottom < monitor.bottom)
    result.top = cut.bottom;
  else if (spansX && cut.bottom >= monitor.bottom && cut.top > monitor.top)
    result.bottom = cut.top;
  else if (spansY && cut.left <= monitor.left && cut.right < monitor.right)
    result.left = cut.right;
  else if (spansY && cut.right >= monitor.right && cut.left > monitor.left)
    result.right = cut.left;
  return result;
}

}  // namespace

// Lists the monitors that the window touches, or all of them when the window is null or its
// rectangle cannot be read, and returns their number.
int SCollectMonitors::Collect(ui::Hwnd window) {
  m_monitors.clear();
  m_rects.clear();
  m_minWidth = m_maxWidth = 0;
  SEnumState state{this};
  ui::Rect windowRect{};
  const bool hasWindow = window && ui::GetWindowRect(window, &windowRect);
  ui::EnumDisplayMonitors(nullptr, hasWindow ? &windowRect : nullptr, &CollectOne,
                          reinterpret_cast<win::LPARAM>(&state));
  const ui::Taskbar bar = ui::CurrentDisplays().taskbar;
  if (bar.present && !bar.autoHide)
    for (ui::Rect& rect : m_rects) rect = SubtractBar(rect, bar.rect);
  // Neighbour swaps: monitors with equal left edges keep their order.
  for (std::size_t pass = 0; pass + 1 < m_rects.size(); ++pass)
    for (std::size_t i = 0; i + 1 < m_rects.size() - pass; ++i)
      if (m_rects[i].left > m_rects[i + 1].left) {
        // Both lists are swapped together so that one index still names the same monitor in each.
        std::swap(m_rects[i], m_rects[i + 1]);
        std::swap(m_monitors[i], m_monitors[i + 1]);
      }
  return static_cast<int>(m_monitors.size());
}
