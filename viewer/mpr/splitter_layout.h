// The pane rectangles of the MPR splitter: 2×2, "3+1" (three small panes stacked on the
// left, the large one on the right) and one pane alone; panes 0 Coronal, 1 Sagittal,
// 2 Axial, 3 Target.
#pragma once

#include "platform/ui/types.h"

void MprLayout2x2(const plat::ui::Rect& client, int gap, plat::ui::Rect panes[4]);
void MprLayout3Plus1(const plat::ui::Rect& client, int gap, plat::ui::Rect panes[4]);
// The single pane takes the client rectangle; the others are empty.
void MprLayoutSingle(const plat::ui::Rect& client, int single, plat::ui::Rect panes[4]);

// The splitter's arrangement state: arrangement 0 is 2×2, 1 is 3+1; single 0..3 is the pane
// shown alone, 4 none.
struct SMprSplitterLayout {
  int arrangement = 1;
  int single = 4;
  int gap = 1;
  plat::ui::Rect panes[4];

  // The panes for the client rectangle (any other arrangement keeps the last rectangles).
  void Layout(const plat::ui::Rect& client);
  // Shows the view's pane alone, or all panes again when it was alone; true when the pane is
  // now shown alone (for an index above 3: whether none differed from the single pane).
  bool ToggleSingle(int view, const plat::ui::Rect& client);
};
