/*
 * Works out where a toolbar and its copies go when the main frame spans several monitors.
 * CollectMonitors lists the monitors under the frame from left to right, less the taskbar.
 * PlanToolBarCopies takes such a list, settles the main toolbar's monitor and rectangle, then adds
 * a copy for each further monitor that qualifies. It only returns a plan and moves no window.
 */
#include "viewer/frames/toolbar_copies.h"

#include <algorithm>

#include "platform/ui/win.h"
#include "viewer/frames/multimonitor_support.h"

namespace ui = plat::ui;

unsigned int DockBarIdForSide(int side) {
  switch (side) {
    case kDockBottom:
      return 59422;
    case kDockLeft:
      return 59420;
    case kDockRight:
      return 59421;
    default:
      return 59419;
  }
}

std::vector<ui::Rect> CollectMonitors(const CMultimonitorSupport& support,
                                      const ui::Rect& frameRect) {
  std::vector<ui::Rect> out;
  ui::win::APPBARDATA bar;
  const bool taskbar = ui::SHAppBarMessage(ui::win::ABM_GETTASKBARPOS, &bar) != 0;
  for (const CMonitorInfo& m : support.GetUsedList()) {
    if (ui::Intersect(m.m_rect, frameRect).IsEmpty()) continue;
    ui::Rect r = m.m_rect;
    // Only a monitor the taskbar overlaps is trimmed: a bottom of 1024 with a taskbar from 984
    // becomes 984.
    if (taskbar && !ui::Intersect(bar.rc, r).IsEmpty()) {
      switch (bar.uEdge) {
        case ui::win::ABE_LEFT: r.left = std::max(r.left, bar.rc.right); break;
        case ui::win::ABE_TOP: r.top = std::max(r.top, bar.rc.bottom); break;
        case ui::win::ABE_RIGHT: r.right = std::min(r.right, bar.rc.left); break;
        default: r.bottom = std::min(r.bottom, bar.rc.top); break;
      }
    }
    out.push_back(r);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ui::Rect& a, const ui::Rect& b) { return a.left < b.left; });
  return out;
}

SToolBarCopyPlan PlanToolBarCopies(const CMultimonitorSupport& support, int side, bool stretch,
                                   const std::vector<ui::Rect>& collected, const ui::Rect& mainRect,
                                   int mainWidth, int monitor) {
  SToolBarCopyPlan plan;
  const int spanned = static_cast<int>(collected.size());
  if (spanned == 0) {
    plan.stop = true;
    return plan;
  }
  const unsigned int bar = DockBarIdForSide(side);
  const bool horizontal = side != kDockLeft && side != kDockRight;
  ui::Rect rect = mainRect;
  const int edge = side == kDockBottom ? rect.top : horizontal ? rect.bottom : rect.right;
  int m = monitor < 0 ? 0 : monitor;
  if (horizontal) {
    if (support.IsDockPositionOnMonitor(m, bar, edge)) {
      if (stretch) rect.right = collected.front().right - 5;
    } else {
      // The dock position is not on monitor m, so the toolbar moves right by that monitor's width;
      // past the application area the plan stops.
      const int shift = m < spanned ? collected[static_cast<std::size_t>(m)].Width() : 0;
      rect.Offset(shift, 0);
      if (rect.left >= support.GetApplicationArea().right) {
        plan.stop = true;
        return plan;
      }
      m = support.GetMonitorIndexFromPoint(rect.left, rect.top);
      if (m < 0) m = 0;
    }
  }
  plan.mainMonitor = m;
  plan.mainRect = rect;
  // Vertical toolbars get no copies.
  if (!horizontal) return plan;
  const int w = mainWidth + 10;
  int first = m + 1;
  // An unstretched toolbar too wide for its monitor reaches into the next one, which then gets no
  // copy: 1300 + 10 exceeds 1280, so copies start at m + 2.
  if (!stretch && m < spanned && collected[static_cast<std::size_t>(m)].Width() < w) first = m + 2;
  const int mLeft = m < spanned ? collected[static_cast<std::size_t>(m)].left : 0;
  for (int f = first; f < spanned; ++f) {
    const ui::Rect& target = collected[static_cast<std::size_t>(f)];
    if (!support.IsDockPositionOnMonitor(f, bar, edge)) continue;
    if (!stretch && target.Width() <= w) continue;
    SToolBarCopyPlan::Copy copy;
    copy.monitor = f;
    copy.rect = rect;
    // Keeps the distance from the monitor's left edge: a toolbar at 12 on a monitor at 0 is copied
    // to 1292 on one at 1280.
    copy.rect.Offset(target.left - mLeft, 0);
    if (stretch) {
      copy.rect.left = target.left;
      copy.rect.right = target.right - 5;
    }
    plan.copies.push_back(copy);
  }
  return plan;
}
