/*
 * Splits a client rectangle into four pane rectangles; toggling a view changes the single-pane
 * state first and then lays out again, so the stored panes follow it.
 */
#include "viewer/mpr/splitter_layout.h"

using plat::ui::Rect;

void MprLayout2x2(const Rect& c, int g, Rect panes[4]) {
  const int cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
  // The two halves add up to the gap even when it is odd: 5 gives 2 before the centre and 3 after
  // it.
  const int h = g / 2, a = (g + 1) / 2;
  panes[0] = {0, 0, cx - h, cy - h};
  panes[1] = {cx + a, 0, c.right, cy - h};
  panes[2] = {0, cy + a, cx - h, c.bottom};
  panes[3] = {cx + a, cy + a, c.right, c.bottom};
}

void MprLayout3Plus1(const Rect& c, int g, Rect panes[4]) {
  const int d = (c.bottom - 2 * g - c.top) / 3, w = (c.right - g - c.left) / 4;
  panes[0] = {0, 0, w, d};
  panes[1] = {0, d + 1, w, 2 * d};
  panes[2] = {0, 2 * d + 1, w, c.bottom};
  panes[3] = {w + g, c.top, c.right, c.bottom};
}

void MprLayoutSingle(const Rect& c, int single, Rect panes[4]) {
  if (single < 0 || single > 3) return;
  for (int i = 0; i < 4; ++i) panes[i] = i == single ? c : Rect{};
}

void SMprSplitterLayout::Layout(const Rect& client) {
  if (single != 4) {
    MprLayoutSingle(client, single, panes);
  } else if (arrangement == 0) {
    MprLayout2x2(client, gap, panes);
  } else if (arrangement == 1) {
    MprLayout3Plus1(client, gap, panes);
  }
}

bool SMprSplitterLayout::ToggleSingle(int view, const Rect& client) {
  const int p = view >= 0 && view <= 3 ? view : 4;
  // An index outside 0 to 3, negative ones included, changes nothing and only reports whether a
  // pane is alone.
  if (p == 4) return p != single;
  single = p == single ? 4 : p;
  Layout(client);
  return single == p;
}
