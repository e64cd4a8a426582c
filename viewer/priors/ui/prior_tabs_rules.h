// The prior tabs window's rules that need no window: the tab kinds and their titles, finding a
// kind's tab by its title, and where the Maximize button goes at the end of the tab row.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/types.h"

enum EPriorTabKind {
  kStudyInfoTab,
  kOrdersTab,
  kNotesTab,
  kScannedDocumentsTab,
  kKeyImagesTab,
  kSeriesTab,
  kPriorTabKindCount
};

// The kind's title (strings 3249-3254, loaded once); empty for another kind.
const std::wstring& PriorTabTitle(int kind);
// The first of the titles that equals the kind's title; -1 when none.
int FindPriorTab(const std::vector<std::wstring>& titles, int kind);

struct SMaximizeButtonPlace {
  int clientRight = 0;
  plat::ui::Rect firstTab;  // the tabs' rectangles in the tab control's client area
  plat::ui::Rect lastTab;
  int rememberedWidth = 0;       // the button's width at the first sizing
  bool toggledBefore = false;    // the window was maximized or restored once
  plat::ui::Rect current;        // the button's rectangle now
  int scrollBarWidth = 0;        // the system's scroll-bar width
};

// With room after the last tab: the remembered width ending at the right edge. When the tabs
// overflow (the last reaches the right edge, or the first starts left of 0): 50 pixels ending
// left of the scroll arrows (twice the scroll-bar width and 2 pixels from the edge); else 50
// pixels at the right edge. Until the first toggle the button spans the last tab's row (its
// top to 2 pixels above its bottom), afterwards it keeps its top and height.
plat::ui::Rect PlaceMaximizeButton(const SMaximizeButtonPlace& place);
