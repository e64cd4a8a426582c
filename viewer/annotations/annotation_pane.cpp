/*
 * Builds the item graphics of a template and keeps them in step with the template, the provider,
 * the edit mode and the selection. Most changes end in Rebuild, which discards the graphics, makes
 * new ones from the header, footer and cell lists, restores the highlights and lays the pane out.
 * Edits change the template's lists and not the graphics, which is why the selection holds items.
 * A rebuild requested during a dispatch waits until EndDispatch brings the depth back to zero.
 * Image changes take another path and are posted to the notify window.
 */
#include "viewer/annotations/annotation_pane.h"

#include <algorithm>

#include "platform/ui/gdi.h"
#include "viewer/annotations/drawing_kit.h"
#include "platform/ui/window.h"
#include "viewer/scene/graphic_view.h"

#include "viewer/annotations/annotation_pane_layout.h"
#include "viewer/annotations/cine_toolbar.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/scale_annotation.h"
#include "viewer/model/image_orientation.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// The layout is chosen once, from the modality given to the constructor; setting another template
// or slice does not change it.
CLayout* MakeLayout(int modalityCode) {
  if (IsMammographyModality(modalityCode)) return new CMammoAnnotationPaneLayout;
  return new CAnnotationPaneLayout;
}

}  // namespace

CAnnotationPane::CAnnotationPane(int modalityCode) : CGroupGraphic(MakeLayout(modalityCode)) {}

// Leaves the change source, so that it keeps no pointer to a destroyed pane.
CAnnotationPane::~CAnnotationPane() { SetSlice(nullptr); }

void CAnnotationPane::SetNotifyWindow(ui::Hwnd window, std::function<bool()> viewBusy) {
  m_notifyWindow = window;
  m_viewBusy = std::move(viewBusy);
}

// The image pointer serves only as an identity for registering. Without a change source
// m_listenedImage stays null, so a later call with the same image can still register.
void CAnnotationPane::SetSlice(const void* image) {
  if (image == m_listenedImage) return;
  if (m_changeSource && m_listenedImage) m_changeSource->RemovePane(this);
  m_listenedImage = nullptr;
  if (m_changeSource && image) {
    m_changeSource->AddPane(this, image);
    m_listenedImage = image;
  }
}

void CAnnotationPane::OnImageChanged(w::LPARAM argument) {
  if (!m_notifyWindow) return;
  // Tested before the pending flag is taken, so a change dropped while the view is busy does not
  // block the next one.
  if (m_viewBusy && m_viewBusy()) return;
  bool expected = false;
  // The atomic exchange lets one caller through; while the flag is set, further changes post no
  // message of their own.
  if (!m_changePending.compare_exchange_strong(expected, true)) return;
  // A failed post clears the flag again, since no message will arrive and later changes would
  // otherwise be held back for good.
  if (!ui::PostMessage(m_notifyWindow, kImageChangedMessage, 0, argument))
    m_changePending.store(false);
}

// The modality test needs both a provider and an image; without them the template is accepted. A
// null template is accepted too and empties the pane.
void CAnnotationPane::SetTemplate(CAnnotationTemplate* annotationTemplate,
                                  bool onlyIfApplicable) {
  if (annotationTemplate == m_template.get()) return;
  if (onlyIfApplicable && annotationTemplate) {
    const IAnnotationImage* image = m_provider ? m_provider->GetImage() : nullptr;
    if (image && !annotationTemplate->AppliesToModality(image->GetModalityCode())) return;
  }
  m_template = annotationTemplate;
  Rebuild();
}

void CAnnotationPane::SetDataProvider(CAnnotationDataProvider* provider) {
  if (provider == m_provider) return;
  m_provider = provider;
  Rebuild();
}

// Hands over a copy of the present receiver, so it stays in place.
void CAnnotationPane::SetEditMode(bool on) { SetEditMode(on, m_selectionReceiver); }

void CAnnotationPane::Clear() {
  m_headers.clear();
  m_footers.clear();
  m_cells.clear();
  RemoveChildren(0, GetChildCount());
}

// A null result means that the item gets no graphic, as for a cine toolbar without a host or with
// a single image; Rebuild skips it.
CAnnotationGraphicRef CAnnotationPane::MakeItemGraphic(CAnnotation* item, int positionFlags) {
  if (item && item->GetFieldId() == kSizeScaleField)
    return CAnnotationGraphicRef(new CScaleAnnotationGraphic(item, m_provider, positionFlags));
  if (item && item->GetFieldId() == kCineToolbarField) {
    if (!m_cineHost || m_cineHost->GetImageCount() <= 1) return CAnnotationGraphicRef();
    return CAnnotationGraphicRef(new CCineToolbarAnnotationGraphic(
        m_cineHost->GetImageCount(), item, m_provider, positionFlags, m_cineHost, nullptr));
  }
  return CAnnotationGraphicRef(new CAnnotationGraphic(item, m_provider, positionFlags));
}

void CAnnotationPane::EndDispatch() {
  if (m_dispatchDepth > 0) --m_dispatchDepth;
  // However many requests came in during the dispatch, one rebuild answers them. The flag is
  // cleared first so that the rebuild starts with no request left over.
  if (m_dispatchDepth == 0 && m_rebuildPending) {
    m_rebuildPending = false;
    Rebuild();
  }
}

void CAnnotationPane::Rebuild() {
  // Rebuilding removes the child graphics, and one of them may still be handling the current
  // event.
  if (m_dispatchDepth > 0) {
    m_rebuildPending = true;
    return;
  }
  Clear();
  if (m_template) {
    // Placeholders are put into the template itself, so this must happen before the cells are
    // read.
    if (m_editMode) AddPlaceholders();
    auto add = [&](CAnnotationGraphicList& list, CAnnotation* item, int flags) {
      CAnnotationGraphicRef graphic = MakeItemGraphic(item, flags);
      if (!graphic) return;
      list.push_back(graphic);
      AddChild(graphic.get());
    };
    for (const CAnnotationRef& item : m_template->GetHeaders()) add(m_headers, item.get(), 1);
    for (const CAnnotationRef& item : m_template->GetFooters()) add(m_footers, item.get(), 2);
    int columns = 0, rows = 0;
    m_template->GetGridSize(columns, rows);
    // Indexed by column first, then row. A negative grid size counts as zero.
    m_cells.assign(static_cast<size_t>(std::max(columns, 0)),
                   std::vector<CAnnotationGraphicList>(static_cast<size_t>(std::max(rows, 0))));
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < rows; ++r) {
        const CAnnotationList* cell = m_template->GetCell(c, r);
        if (!cell) continue;
        // In a grid of three by three the top left cell gets 1 | 4 = 5, the bottom right 2 | 8 =
        // 10 and the centre 0. With a single row the top and bottom flags are both set.
        const int flags = (r == 0 ? 1 : 0) | (r == rows - 1 ? 2 : 0) | (c == 0 ? 4 : 0) |
                          (c == columns - 1 ? 8 : 0);
        for (const CAnnotationRef& item : *cell) {
          // Without a data provider the cells stay empty and the pane is left unlaid.
          if (!m_provider) return;
          add(m_cells[static_cast<size_t>(c)][static_cast<size_t>(r)], item.get(), flags);
        }
      }
    }
    // The new graphics start without a highlight, so the kept selection has to be applied again.
    RefreshSelection();
  }
  Relayout();
}

// Both sides must be within the limit: 200 by 200 is small, 201 by 100 is not. A print page is
// never small, whatever its size.
bool CAnnotationPane::IsSmallWindow() {
  if (m_viewKind.printPage) return false;
  const ui::Size size = GetSize();
  return size.cx <= 200 && size.cy <= 200;
}

// Gives text only for a small window, one entry per marked item in child order: headers, footers,
// then cells column by column. An item without a text still adds an empty line.
std::wstring CAnnotationPane::GetTooltipText() {
  if (!IsSmallWindow()) return L"";
  std::wstring joined;
  bool first = true;
  for (int i = 0; i < GetChildCount(); ++i) {
    auto* graphic = dynamic_cast<CAnnotationGraphic*>(GetChild(i));
    if (!graphic || !graphic->GetItem() || !graphic->GetItem()->IsShownOnTooltip()) continue;
    std::wstring text = graphic->GetText().value_or(L"");
    std::wstring clean;
    // Takes out the table markers, tabs and stars, wherever they stand in the text.
    for (wchar_t ch : text)
      if (ch != L'\t' && ch != L'*') clean += ch;
    if (!first) joined += L"\r\n";
    joined += clean;
    first = false;
  }
  return joined;
}

void CAnnotationPane::SetBounds(const ui::Rect& rect) {
  const ui::Size before = GetSize();
  CGroupGraphic::SetBounds(rect);
  const ui::Size after = GetSize();
  // A mere move keeps the layout; only a changed size calls for a new one.
  if (before.cx != after.cx || before.cy != after.cy) Relayout();
}

// ---- editing ----

namespace {

// Field id 0 is what marks a placeholder.
bool IsPlaceholder(const CAnnotationRef& item) { return item && item->GetFieldId() == 0; }

void RemoveFrom(CAnnotationList& list, const CAnnotation* item) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const CAnnotationRef& r) { return r.get() == item; }),
             list.end());
}

}  // namespace

// A call that does not change the mode does nothing, so a new receiver is not taken over either.
void CAnnotationPane::SetEditMode(bool on, std::function<void()> selectionReceiver) {
  if (on == m_editMode) return;
  m_selectionReceiver = std::move(selectionReceiver);
  m_editMode = on;
  m_selection.clear();
  // Placeholders sit in the template's own lists and would stay there after editing if they were
  // not taken out here.
  if (!on) RemovePlaceholders();
  Rebuild();
}

// With three columns the answers are 0, 2 and 1, that is left, centre and right. Column 0 is
// tested first, so a single column is left aligned although it is also the last.
int CAnnotationPane::DefaultAlignment(int column) const {
  if (column == 0 || !m_template) return 0;
  int columns = 0, rows = 0;
  m_template->GetGridSize(columns, rows);
  return column == columns - 1 ? 1 : 2;
}

// Gives each cell one closing placeholder, so that even an empty cell has something to select.
// Rebuild calls this every time in edit mode; the test of the last entry keeps a second one from
// being added.
void CAnnotationPane::AddPlaceholders() {
  if (!m_template) return;
  int columns = 0, rows = 0;
  m_template->GetGridSize(columns, rows);
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      CAnnotationList* cell = m_template->GetCell(c, r);
      if (!cell || (!cell->empty() && IsPlaceholder(cell->back()))) continue;
      CAnnotationRef placeholder(new CAnnotation(0, DefaultAlignment(c), L"Arial", 16, 0xFFFFFF,
                                                 0, 0, true, false));
      cell->push_back(placeholder);
    }
}

void CAnnotationPane::RemovePlaceholders() {
  if (!m_template) return;
  int columns = 0, rows = 0;
  m_template->GetGridSize(columns, rows);
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      CAnnotationList* cell = m_template->GetCell(c, r);
      if (cell && !cell->empty() && IsPlaceholder(cell->back())) cell->pop_back();
    }
}

// Items that have left the template drop out of the selection here, which is how deleted items
// become deselected after a rebuild.
void CAnnotationPane::RefreshSelection() {
  if (!m_template) {
    m_selection.clear();
    return;
  }
  CAnnotationList kept;
  for (const CAnnotationRef& item : m_selection)
    if (m_template->Contains(item.get())) kept.push_back(item);
  m_selection = kept;
  for (const CAnnotationRef& item : m_selection) SetItemHighlight(item.get(), true);
}

void CAnnotationPane::SetItemHighlight(const CAnnotation* item, bool on) {
  for (int i = 0; i < GetChildCount(); ++i)
    if (auto* g = dynamic_cast<CAnnotationGraphic*>(GetChild(i)))
      if (g->GetItem() == item) g->SetHighlighted(on);
}

// An exclusive click replaces the selection and clears the highlight of the graphics it misses;
// otherwise only the graphics under the point are toggled. The right and bottom edges are outside,
// so a point on an edge shared by two neighbours hits just one.
void CAnnotationPane::SelectAt(ui::Point point, bool exclusive) {
  if (exclusive) m_selection.clear();
  for (int i = 0; i < GetChildCount(); ++i) {
    auto* g = dynamic_cast<CAnnotationGraphic*>(GetChild(i));
    if (!g) continue;
    const ui::Rect r = g->GetRect();
    const bool hit = point.x >= r.left && point.x < r.right && point.y >= r.top &&
                     point.y < r.bottom && (g->GetFlags() & kVisible);
    if (exclusive) {
      g->SetHighlighted(hit);
      if (hit && g->GetItem()) m_selection.push_back(CAnnotationRef(g->GetItem()));
    } else if (hit) {
      g->ToggleHighlighted();
      if (g->IsHighlighted())
        m_selection.push_back(CAnnotationRef(g->GetItem()));
      else
        RemoveFrom(m_selection, g->GetItem());
    }
    if (m_selectionReceiver) m_selectionReceiver();
  }
}

void CAnnotationPane::SelectAll(bool on) {
  if (!on) m_selection.clear();
  for (int i = 0; i < GetChildCount(); ++i) {
    auto* g = dynamic_cast<CAnnotationGraphic*>(GetChild(i));
    if (!g) continue;
    g->SetHighlighted(on);
    if (on && g->GetItem()) m_selection.push_back(CAnnotationRef(g->GetItem()));
  }
}

void CAnnotationPane::DeleteSelected() {
  if (!m_editMode || !m_template) return;
  // The loop runs over a copy, whose references also keep the items alive while the template lets
  // go of them.
  const CAnnotationList selected = m_selection;
  for (const CAnnotationRef& item : selected) m_template->Remove(item.get());
  Rebuild();
}

void CAnnotationPane::DeleteAll() {
  if (!m_editMode || !m_template) return;
  // Collects references before removing anything. Placeholders are removed as well, and Rebuild
  // puts new ones in.
  std::vector<CAnnotationRef> items;
  for (int i = 0; i < GetChildCount(); ++i)
    if (auto* g = dynamic_cast<CAnnotationGraphic*>(GetChild(i)))
      if (g->GetItem()) items.push_back(CAnnotationRef(g->GetItem()));
  for (const CAnnotationRef& item : items) m_template->Remove(item.get());
  Rebuild();
}

// Searches from the last child back, so where graphics overlap the one added later is found.
CAnnotationRef CAnnotationPane::GetItemAt(ui::Point point) {
  for (int i = GetChildCount() - 1; i >= 0; --i) {
    auto* g = dynamic_cast<CAnnotationGraphic*>(GetChild(i));
    if (!g || !(g->GetFlags() & kVisible)) continue;
    const ui::Rect r = g->GetRect();
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
      return CAnnotationRef(g->GetItem());
  }
  return CAnnotationRef();
}

// Directions are 0 up, 1 down, 2 left and any other value right. The item first moves within its
// own list; at the end of that list, or when moving sideways, it goes to the neighbouring list in
// target. Without a target, as when moving left from column 0, the lists stay as they are. The
// grid is taken to be three by three.
void CAnnotationPane::MoveItem(CAnnotation* item, int direction) {
  if (!m_template || !item) return;
  enum Where { kHeaders, kFooters, kCell };
  Where where = kHeaders;
  int col = -1, row = -1;
  CAnnotationList* source = nullptr;
  auto holds = [&](CAnnotationList& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const CAnnotationRef& r) { return r.get() == item; });
  };
  if (holds(m_template->GetHeaders())) {
    source = &m_template->GetHeaders();
  } else if (holds(m_template->GetFooters())) {
    source = &m_template->GetFooters();
    where = kFooters;
  } else {
    for (int c = 0; c < 3 && !source; ++c)
      for (int r = 0; r < 3 && !source; ++r) {
        CAnnotationList* cell = m_template->GetCell(c, r);
        if (cell && holds(*cell)) {
          source = cell;
          where = kCell;
          col = c;
          row = r;
        }
      }
  }
  if (!source) return;
  CAnnotationList* target = nullptr;
  // True when the item enters at the start of the target list: coming down into a top or middle
  // cell, or up from the footers into the bottom cell. Otherwise it joins at the end.
  bool front = false;
  int alignment = item->GetAlignment();
  // Footers and the bottom row are treated as running from the bottom up, with their first entry
  // lowest.
  const bool bottomUp = where == kFooters || (where == kCell && row == 2);
  auto cell = [&](int c, int r) { return m_template->GetCell(c, r); };
  if (where == kHeaders) {
    if (direction == 1) target = cell(1, 0), front = true, alignment = 2;
  } else if (where == kFooters) {
    if (direction == 0) target = cell(1, 2), front = true, alignment = 2;
  } else {
    if (direction == 0) {
      if (row == 0)
        target = &m_template->GetHeaders(), alignment = 2;
      else
        target = cell(col, row - 1);
    } else if (direction == 1) {
      if (row == 0)
        target = cell(col, 1), front = true;
      else if (row == 1)
        target = cell(col, 2);
      else
        target = &m_template->GetFooters(), alignment = 2;
    } else {
      const int to = direction == 2 ? col - 1 : col + 1;
      if (to >= 0 && to <= 2) {
        target = cell(to, row);
        alignment = DefaultAlignment(to);
      }
    }
  }
  int step = direction;
  // In a bottom-up list, moving up means going towards the end: direction 0 at index 0 becomes
  // step 1 and swaps with index 1.
  if (bottomUp && (step == 0 || step == 1)) step = 1 - step;
  CAnnotationList& list = *source;
  const auto at = static_cast<size_t>(
      std::find_if(list.begin(), list.end(), [&](const CAnnotationRef& r) { return r.get() == item; }) -
      list.begin());
  bool leave = false;
  if (step == 0) {
    if (at > 0)
      std::swap(list[at], list[at - 1]);
    else
      leave = true;
  } else if (step == 1) {
    const bool last = at + 1 == list.size();
    // The placeholder must stay last, so the item before it counts as the last one. In A, B,
    // placeholder, a step towards the end swaps A with B, but makes B leave the cell.
    const bool beforePlaceholder = at + 2 == list.size() && IsPlaceholder(list.back());
    if (!last && !beforePlaceholder)
      std::swap(list[at], list[at + 1]);
    else
      leave = true;
  } else {
    leave = true;
  }
  // Source and target are different lists here, so the index at still fits the source after the
  // insertion. A closing placeholder in the target is overwritten, and Rebuild adds a new one in
  // edit mode.
  if (leave && target) {
    CAnnotationRef moving(item);
    if (front)
      target->insert(target->begin(), moving);
    else if (!target->empty() && IsPlaceholder(target->back()))
      target->back() = moving;
    else
      target->push_back(moving);
    // The item now sits in both lists: drop the source's entry.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    item->SetAlignment(alignment);
  }
  Rebuild();
}

// Looks in the opposite list and in the cells, but not in the wanted list, so an item already
// there is left alone. A moved item goes to the end and keeps its alignment.
void CAnnotationPane::MoveToHeaderOrFooter(CAnnotation* item, bool toHeader) {
  if (!m_template || !item) return;
  auto take = [&](CAnnotationList& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == item) {
        // The reference is copied before the erase, which could otherwise release the item.
        CAnnotationRef kept = *it;
        list.erase(it);
        return kept;
      }
    return CAnnotationRef();
  };
  CAnnotationRef found = take(toHeader ? m_template->GetFooters() : m_template->GetHeaders());
  for (int c = 0; c < 3 && !found; ++c)
    for (int r = 0; r < 3 && !found; ++r)
      if (CAnnotationList* cell = m_template->GetCell(c, r)) found = take(*cell);
  if (!found) return;
  (toHeader ? m_template->GetHeaders() : m_template->GetFooters()).push_back(found);
  Rebuild();
}

// Draws only the red grid of the edit mode, between the measured heights of headers and footers;
// the texts are painted by the item graphics.
void CAnnotationPane::OnDraw(ui::Dc* dc) {
  if (!m_editMode || !m_template) return;
  auto* layout = dynamic_cast<CAnnotationPaneLayout*>(GetLayout());
  const bool small = IsSmallWindow();
  const ui::Size size = GetSize();
  const int wd = size.cx - 1, ht = size.cy - 1;
  const int top = layout ? layout->MeasureListHeight(m_headers, small) : 0;
  const int bottom = ht - (layout ? layout->MeasureListHeight(m_footers, small) : 0);
  const int columns = static_cast<int>(m_cells.size());
  const int rows = columns ? static_cast<int>(m_cells[0].size()) : 0;
  const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, w::RGB(255, 0, 0));
  const w::HGDIOBJ old = dc->SelectObject(pen);
  {
    CDrawingKit kit(GetView() ? GetView()->GetSafeHwnd() : nullptr, dc, w::RGB(255, 255, 255));
    kit.DrawLine(0, top, wd, top, false);
    kit.DrawLine(0, bottom, wd, bottom, false);
    // Runs up to and including columns to draw both outer edges: a width of 299 and three columns
    // give 0, 99, 199 and 299. The test of columns also prevents a division by zero.
    for (int i = 0; columns && i <= columns; ++i) {
      const int x = static_cast<int>(static_cast<double>(i) * wd / columns);
      kit.DrawLine(x, top, x, bottom, false);
    }
    // Starts at 1 because the top and bottom lines are already drawn. With top 20, bottom 260 and
    // three rows, the lines fall at 100 and 180.
    for (int j = 1; j < rows; ++j) {
      const int y = static_cast<int>(static_cast<double>(j) * (bottom - top) / rows + top);
      kit.DrawLine(0, y, wd, y, false);
    }
  }
  dc->SelectObject(old);
  ui::DeleteObject(pen);
}
