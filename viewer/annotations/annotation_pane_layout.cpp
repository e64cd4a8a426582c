/*
 * Stacks the item graphics of an annotation pane into bands and cells, hiding those the view's
 * size or kind rules out. A pass places headers and footers first, because the heights they use
 * fix the strip left for the grid; cells then go through the same list routine with their own
 * rectangle and stacking mode. The standard layout works through the grid, while the mammography
 * one picks a side and fills only the first cell. The chosen side stays in the layout object
 * between passes and also steers the horizontal placing of items in the list routine.
 */
#include "viewer/annotations/annotation_pane_layout.h"

#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/data_provider.h"

namespace ui = plat::ui;

namespace {

constexpr unsigned kLimitedFormat = 11154;
constexpr int kMprLabelField = 88;
constexpr int kWindowCentreField = 7;
constexpr int kObliquePlane = 4;

}  // namespace

// Centred placing calls this before any graphic is placed, since the start position depends on the
// total height. Null entries add nothing.
int CAnnotationPaneLayout::MeasureListHeight(CAnnotationGraphicList& list, bool small) {
  int height = 0;
  for (CAnnotationGraphicRef& graphic : list) {
    if (!graphic) continue;
    CAnnotation* item = graphic->GetItem();
    if (small && item && !item->IsShownInSmallWindow()) continue;
    height += graphic->ComputeSize().cy;
  }
  return height;
}

int CAnnotationPaneLayout::LayOutList(CAnnotationPane* pane, CAnnotationGraphicList& list,
                                      int left, int top, int right, int bottom, int mode,
                                      bool small) {
  // Centring is a top-down pass from a shifted start. For a cell from 100 to 200 with 40 pixels of
  // items it starts at 100 + (200 - 40 - 100) / 2 = 130; a list taller than the cell gets a
  // negative shift and starts above it.
  if (mode == kCentred) {
    const int height = MeasureListHeight(list, small);
    return LayOutList(pane, list, left, top + (bottom - height - top) / 2, right, bottom,
                      kTopDown, small);
  }
  // Between items only one edge matters: the top when stacking down, the bottom when stacking up.
  // The other is recomputed from the height of the next item.
  ui::Rect running{left, top, right, bottom};
  for (CAnnotationGraphicRef& graphic : list) {
    if (!graphic) continue;
    CAnnotation* item = graphic->GetItem();
    if (small && (!item || !item->IsShownInSmallWindow())) {
      graphic->Show(false);
      continue;
    }
    // Shown again first, because an earlier pass may have hidden it; the tests below can still
    // hide it, and they leave the loop before the rectangle moves, so no gap remains.
    graphic->Show(true);
    const SAnnotationViewKind& view = pane->GetViewKind();
    const int fieldId = item ? item->GetFieldId() : -1;
    if (view.mpr && view.mprPlaneKind != kObliquePlane && fieldId == kMprLabelField) {
      graphic->Show(false);
      continue;
    }
    if (!IsMammography() && fieldId == kWindowCentreField && view.printPage &&
        view.studySlotIndex > 0) {
      graphic->Show(false);
      continue;
    }
    const ui::Size size = graphic->ComputeSize();
    if (mode == kTopDown)
      running.bottom = running.top + size.cy;
    else
      running.top = running.bottom - size.cy;
    // Narrowed on a copy, so that the next item starts again from the full width of the list.
    ui::Rect itemRect = running;
    if (IsMammography()) {
      if (m_mirrored)
        itemRect.left = itemRect.right - size.cx;
      else
        itemRect.right = itemRect.left + size.cx;
    } else {
      switch (graphic->GetAlignment()) {
        case 1:
          itemRect.left = itemRect.right - size.cx;
          break;
        case 2: {
          // A 40 pixel item in a width of 100 is inset by 30 on both sides. An item wider than the
          // list gets a negative inset and sticks out on both sides.
          const int inset = (itemRect.right - size.cx - itemRect.left) / 2;
          itemRect.left += inset;
          itemRect.right -= inset;
          break;
        }
        default:
          itemRect.right = itemRect.left + size.cx;
          break;
      }
    }
    // A left-aligned or centred item may run past the list's right edge; items of this format are
    // cut there.
    if (item && item->GetFormat() == AnnotationString(kLimitedFormat))
      itemRect.right = std::min(itemRect.right, right);
    graphic->SetRect(itemRect);
    const int height = itemRect.bottom - itemRect.top;
    if (mode == kTopDown) {
      running.top += height;
      running.bottom += height;
    } else {
      // The next item goes above this one, so the first of the list ends up lowest.
      running.top -= height;
      running.bottom -= height;
    }
  }
  return mode == kTopDown ? running.top - top : bottom - running.bottom;
}

// The outputs are complete only when the answer is true. With 40 pixels of headers and 20 of
// footers in a pane 600 high, top becomes 3 + 40 = 43 and bottom 600 - 3 - 20 = 577.
bool CAnnotationPaneLayout::LayOutBands(CGroupGraphic* group, CAnnotationPane*& pane, int& top,
                                        int& bottom, bool& small) {
  pane = dynamic_cast<CAnnotationPane*>(group);
  if (!pane || !pane->GetTemplate()) return false;
  small = pane->IsSmallWindow();
  const ui::Size size = pane->GetSize();
  const int headers = LayOutList(pane, pane->GetHeaderGraphics(), kMargin, kMargin,
                                 size.cx - kMargin, size.cy - kMargin, kTopDown, small);
  top = kMargin + headers;
  const int footers = LayOutList(pane, pane->GetFooterGraphics(), kMargin, top,
                                 size.cx - kMargin, size.cy - kMargin, kBottomUp, small);
  bottom = (size.cy - kMargin) - footers;
  return true;
}

void CAnnotationPaneLayout::LayOut(CGroupGraphic* group) {
  CAnnotationPane* pane = nullptr;
  int top = 0, bottom = 0;
  bool small = false;
  if (!LayOutBands(group, pane, top, bottom, small)) return;
  auto& cells = pane->GetCellGraphics();
  const int columns = static_cast<int>(cells.size());
  if (columns == 0) return;
  const int rows = static_cast<int>(cells[0].size());
  if (rows == 0) return;
  const ui::Size size = pane->GetSize();
  // Kept as fractions so that rounding does not add up over the columns: a width of 601 gives 595
  // / 3 = 198.33, and the columns start at 3, 201 and 399.
  const double cw = static_cast<double>(size.cx - 2 * kMargin) / columns;
  const double rh = static_cast<double>(bottom - top) / rows;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows && r < static_cast<int>(cells[c].size()); ++r) {
      const int x = static_cast<int>(c * cw + kMargin);
      const int y = static_cast<int>(r * rh + top);
      // The first row is tested before the last, so a single row stacks from the top.
      const int mode = r == 0 ? kTopDown : (r == rows - 1 ? kBottomUp : kCentred);
      LayOutList(pane, cells[c][r], x, y, x + static_cast<int>(cw), y + static_cast<int>(rh),
                 mode, small);
    }
  }
}

void CMammoAnnotationPaneLayout::LayOut(CGroupGraphic* group) {
  CAnnotationPane* pane = nullptr;
  int top = 0, bottom = 0;
  bool small = false;
  if (!LayOutBands(group, pane, top, bottom, small)) return;
  m_mirrored = DetermineSide(pane);
  auto& cells = pane->GetCellGraphics();
  const int columns = static_cast<int>(cells.size());
  if (columns == 0 || cells[0].empty()) return;
  const int rows = static_cast<int>(cells[0].size());
  const ui::Size size = pane->GetSize();
  const double cw = static_cast<double>(size.cx - 2 * kMargin) / columns;
  const double rh = static_cast<double>(bottom - top) / rows;
  // The cells this layout does not place stay hidden.
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < static_cast<int>(cells[c].size()); ++r)
      if (c != 0 || r != 0)
        for (CAnnotationGraphicRef& graphic : cells[c][r])
          if (graphic) graphic->Show(false);
  // Mirrored, the cell starts two column widths in, which is the last of three columns: 606 pixels
  // wide gives 2 * 200 + 3 = 403.
  const int x = static_cast<int>((m_mirrored ? 2 : 0) * cw + kMargin);
  LayOutList(pane, cells[0][0], x, top, x + static_cast<int>(cw), top + static_cast<int>(rh),
             kTopDown, small);
}

// Sides 1 and 2 set the side and remember it, 0 takes the remembered one, and a negative side
// falls back to the laterality text. Without an image, or with any other side or text, the current
// side stays.
bool CMammoAnnotationPaneLayout::DetermineSide(CAnnotationPane* pane) {
  CAnnotationDataProvider* provider = pane ? pane->GetDataProvider() : nullptr;
  const IAnnotationImage* image = provider ? provider->GetImage() : nullptr;
  if (!image) return m_mirrored;
  const int side = image->GetMammoDisplaySide();
  if (side >= 0) {
    if (side == 1) m_mirrored = m_remembered = true;
    if (side == 2) m_mirrored = m_remembered = false;
    if (side == 0) m_mirrored = m_remembered;
    return m_mirrored;
  }
  const std::wstring laterality = image->GetLateralityText();
  if (laterality == L"R") m_mirrored = m_remembered = false;
  if (laterality == L"L") m_mirrored = m_remembered = true;
  return m_mirrored;
}
