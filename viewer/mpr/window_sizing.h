// The MPR window's sizing rules while the user drags a border: the workspace's aspect ratio
// holds and the window is never smaller than 500 pixels either way. Integer arithmetic; a zero
// aspect leaves the fits alone and keeps the minimum at 500 × 500.
#pragma once

#include "platform/ui/types.h"

struct SMprAspect {
  int width = 1;
  int height = 1;
};

// width = height × aspect width / aspect height, moving the left edge when fromRight, else
// the right edge; returns the edge moved.
int FitWidthToHeight(plat::ui::Rect& rect, bool fromRight, const SMprAspect& aspect);
// height = width × aspect height / aspect width, moving the top edge when fromBottom, else the
// bottom edge.
void FitHeightToWidth(plat::ui::Rect& rect, bool fromBottom, const SMprAspect& aspect);
void EnforceMinimumSize(plat::ui::Rect& rect, bool fromLeft, bool fromTop, const SMprAspect& aspect);
