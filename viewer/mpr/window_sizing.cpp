/*
 * Computes window rectangles in whole pixels, moving one edge per direction and keeping the
 * opposite one fixed.
 */
#include "viewer/mpr/window_sizing.h"

int FitWidthToHeight(plat::ui::Rect& r, bool fromRight, const SMprAspect& a) {
  if (a.width <= 0 || a.height <= 0) return fromRight ? r.left : r.right;
  // Multiplying before dividing keeps the fraction until the end: 300 × 4 / 3 is 400, whereas 4 /
  // 3 first would give 300.
  const int w = r.Height() * a.width / a.height;
  if (fromRight) {
    r.left = r.right - w;
    return r.left;
  }
  r.right = r.left + w;
  return r.right;
}

void FitHeightToWidth(plat::ui::Rect& r, bool fromBottom, const SMprAspect& a) {
  if (a.width <= 0 || a.height <= 0) return;
  const int h = r.Width() * a.height / a.width;
  if (fromBottom)
    r.top = r.bottom - h;
  else
    r.bottom = r.top + h;
}

void EnforceMinimumSize(plat::ui::Rect& r, bool fromLeft, bool fromTop, const SMprAspect& a) {
  const bool usable = a.width > 0 && a.height > 0;
  int w = r.Width(), h = r.Height();
  if (w < 500) {
    w = 500;
    h = usable ? 500 * a.height / a.width : 500;
  }
  // Tests the height the width rule may just have set: 400 × 600 at 2 : 1 becomes 500 × 250, then
  // 1000 × 500.
  if (h < 500) {
    h = 500;
    w = usable ? 500 * a.width / a.height : 500;
  }
  if (fromLeft)
    r.left = r.right - w;
  else
    r.right = r.left + w;
  if (fromTop)
    r.top = r.bottom - h;
  else
    r.bottom = r.top + h;
}
