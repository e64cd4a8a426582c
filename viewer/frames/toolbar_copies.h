// Where the copies of the main toolbar go on the further monitors the frame spans: the
// geometric part of repositioning the toolbars per monitor, shared by the toolbar manager and
// the diagnostics tool.
#pragma once

#include <vector>

#include "platform/ui/types.h"

class CMultimonitorSupport;

// The main toolbar's dock side as the layout data gives it (3 bottom, 4 left, 5 right, 6
// hidden, 1 floating, any other value top) and its dock bar id (59419 top, 59420 left, 59421
// right, 59422 bottom).
enum { kDockTop = 0, kDockFloating = 1, kDockBottom = 3, kDockLeft = 4, kDockRight = 5, kDockHidden = 6 };
unsigned int DockBarIdForSide(int side);

// The monitors a frame's window covers: the used monitors meeting the rectangle, with the
// taskbar cut off, sorted by their left edge.
std::vector<plat::ui::Rect> CollectMonitors(const CMultimonitorSupport& support,
                                            const plat::ui::Rect& frameRect);

struct SToolBarCopyPlan {
  struct Copy {
    int monitor = 0;          // index into the collected monitors
    plat::ui::Rect rect;      // screen rectangle of the copy
  };
  int mainMonitor = 0;        // the main toolbar's monitor after the plan
  plat::ui::Rect mainRect;    // the main toolbar's screen rectangle after the plan
  bool stop = false;          // the main toolbar lies beyond the application area
  std::vector<Copy> copies;
};

// mainRect: the main toolbar's screen rectangle; mainWidth: its calculated width; monitor:
// its monitor index (-1 counts as 0).
SToolBarCopyPlan PlanToolBarCopies(const CMultimonitorSupport& support, int side, bool stretch,
                                   const std::vector<plat::ui::Rect>& collected,
                                   const plat::ui::Rect& mainRect, int mainWidth, int monitor);
