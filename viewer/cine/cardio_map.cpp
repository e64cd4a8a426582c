/*
 * Draws a small map of a study's window grid over a thumbnail and turns a click on a cell into
 * moving, opening or activating a window. The graphic does the geometry and the drawing; its
 * interactor sets the pressed flag that brings up the cells and calls back into the graphic to
 * turn points into window indices. Grid sizes and window positions are asked from the host anew on
 * each call, so the map holds no layout that could go stale. SetCardioMapHost has to come first:
 * with a null host the queries give empty results and nothing is drawn.
 */
#include "viewer/cine/cardio_map.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// Not owned. Callers load it once into a local and test that, as it can be null.
std::atomic<ICardioMapHost*> g_host{nullptr};

// The pens and brush, made once for the process.
struct SMapTools {
  HPEN yellow = ui::CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
  HPEN olive = ui::CreatePen(PS_SOLID, 1, RGB(128, 128, 0));
  HPEN green = ui::CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  HPEN white = ui::CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HBRUSH darkGreen = ui::CreateSolidBrush(RGB(0, 128, 0));
};
// Built on the first call and not deleted, so the handles stay valid for drawing until the process
// ends.
const SMapTools& Tools() {
  static const SMapTools* tools = new SMapTools;
  return *tools;
}

ui::Rect Shrunk(ui::Rect r, int by) { return ui::Rect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

}  // namespace

void SetCardioMapHost(ICardioMapHost* host) { g_host = host; }
ICardioMapHost* GetCardioMapHost() { return g_host.load(); }

CThumbnailCompareGraphic::CThumbnailCompareGraphic() : m_interactor(new CThumbnailCompareInteractor) {
  m_opacity = kOpacity;
  SetInteractor(m_interactor);
}

CThumbnailCompareGraphic::~CThumbnailCompareGraphic() = default;

void CThumbnailCompareGraphic::SetImage(const void* series, const void* study) {
  // The same pair again costs no repaint.
  if (series == m_series && study == m_study) return;
  m_series = series;
  m_study = study;
  Invalidate();
}

void CThumbnailCompareGraphic::SetMode(int mode) {
  m_mode = mode;
  Invalidate();
}

ISimpleGridViewLayout* CThumbnailCompareGraphic::GetGrid() const {
  ICardioMapHost* host = GetCardioMapHost();
  // The series decides whether there is a grid; the study is only the key passed to the host.
  return host && m_series ? host->GetStudyGrid(m_study) : nullptr;
}

SGridSize CThumbnailCompareGraphic::GetPageGrid() const {
  ISimpleGridViewLayout* grid = GetGrid();
  return grid ? grid->GetGridSize() : SGridSize{0, 0};
}

SGridSize CThumbnailCompareGraphic::GetGridSize() const {
  ISimpleGridViewLayout* grid = GetGrid();
  if (!grid) return {0, 0};
  const SGridSize page = grid->GetGridSize();
  // Pages lie side by side, so they multiply the columns but not the rows: 3 pages of 2 x 2 give 6
  // columns and 2 rows.
  return {page.columns * grid->GetScreenCount(), page.rows};
}

SCardioMapCell CThumbnailCompareGraphic::CellAt(ui::Point point) const {
  const SGridSize all = GetGridSize();
  const SGridSize page = GetPageGrid();
  const ui::Size size = const_cast<CThumbnailCompareGraphic*>(this)->GetSize();
  if (all.columns <= 0 || all.rows <= 0 || page.columns <= 0) return {};
  // Whole pixels per cell; the remainder forms a strip at the right and bottom that belongs to no
  // cell. A width of 100 over 3 columns gives 33, and x = 99 then yields column 3, which the range
  // check further down rejects.
  const int width = size.cx / all.columns, height = size.cy / all.rows;
  // A map narrower than its column count gives a width of 0, which must not reach the division
  // below.
  if (width == 0 || height == 0 || point.x < 0 || point.y < 0 || point.x >= size.cx ||
      point.y >= size.cy)
    return {};
  const int column = point.x / width, row = point.y / height;
  if (column >= all.columns || row >= all.rows) return {};
  // With 2 columns per page, map column 5 becomes page 2, column 1.
  return {column / page.columns, column % page.columns, row};
}

int CThumbnailCompareGraphic::CellIndex(const SCardioMapCell& cell) const {
  const SGridSize page = GetPageGrid();
  // This must number the cells as CellRects does, page by page and row by row. On 2 x 2 pages,
  // page 1, row 1, column 0 gives 0 + (1 * 2 + 1) * 2 = 6.
  return cell.column + (cell.page * page.rows + cell.row) * page.columns;
}

int CThumbnailCompareGraphic::WindowIndexOfSeries(bool allPages) const {
  ICardioMapHost* host = GetCardioMapHost();
  ISimpleGridViewLayout* grid = GetGrid();
  if (!host || !grid || !grid->IsGridEnabled()) return -1;
  // With allPages the search also stops at the grid's capacity, so windows beyond the last cell
  // are not found.
  const int limit = allPages ? grid->GetCapacity() : grid->GetWindowCount();
  // When several windows show the series, the lowest index wins.
  for (int i = 0, n = std::min(grid->GetWindowCount(), limit); i < n; ++i)
    if (host->GetWindowSeries(grid->GetWindowAt(i)) == m_series) return i;
  return -1;
}

std::vector<CThumbnailCompareGraphic::SCell> CThumbnailCompareGraphic::CellRects(const ui::Rect& rect,
                                                                                 int current) const {
  std::vector<SCell> cells;
  ISimpleGridViewLayout* grid = GetGrid();
  if (!grid) return cells;
  const int windows = grid->GetWindowCount();
  // A current of -1 passes and still gives the cells, none of which will match as the current one.
  if (current >= windows) return cells;
  const SGridSize page = grid->GetGridSize();
  const int pages = grid->GetScreenCount();
  if (page.columns <= 0 || page.rows <= 0 || pages <= 0) return cells;
  const int height = rect.Height() / page.rows;
  const int width = rect.Width() / page.columns / pages;
  // Counts columns over all pages: 2 columns on 2 pages make 4, which selects the small inset.
  const bool many = page.columns * pages > 3;
  for (int p = 0; p < pages; ++p)
    for (int r = 0; r < page.rows; ++r)
      for (int c = 0; c < page.columns; ++c) {
        const int index = p * page.rows * page.columns + r * page.columns + c;
        const int left = rect.left + (p * page.columns + c) * width;
        const int top = rect.top + r * height;
        ui::Rect cell{left, top, left + width, top + height};
        // Small cells shrink by 2 and move by 1; large ones by 4 and 2.
        const int shrink = many ? 2 : 4, move = many ? 1 : 2;
        // Both edges shift by the same amount, so the cell loses twice the shrink and sits
        // slightly to the lower right. A large cell from 0 to 20 becomes 6 to 18.
        cell = ui::Rect{cell.left + shrink + move, cell.top + shrink + move, cell.right - shrink + move,
                        cell.bottom - shrink + move};
        // Cells without a window are left out: 5 windows on two 2 x 2 pages give the indices 0 to
        // 4. The list can thus be shorter than the grid, which is why each entry carries its
        // index.
        if (cell.Width() <= 0 || cell.Height() <= 0 || index >= windows) continue;
        cells.push_back({cell, index});
      }
  return cells;
}

void CThumbnailCompareGraphic::OnDraw(ui::Dc* dc) {
  ICardioMapHost* host = GetCardioMapHost();
  ISimpleGridViewLayout* grid = GetGrid();
  if (!dc || !host || !host->IsCardioMode() || !grid || !grid->IsGridEnabled()) return;
  const SGridSize all = GetGridSize();
  if (all.columns == 0 || all.rows == 0) return;
  const ui::Size size = GetSize();
  ui::Rect rect{0, 0, size.cx, size.cy};
  // Limited to the capacity, so a found index belongs to a cell of the grid.
  const int current = WindowIndexOfSeries(true);
  const SMapTools& tools = Tools();
  const HGDIOBJ oldPen = dc->SelectObject(tools.yellow);
  // A null brush keeps the thumbnail visible inside the outlines.
  const HGDIOBJ oldBrush = dc->SelectStockObject(NULL_BRUSH);
  rect = Shrunk(rect, 1);
  if (current >= 0) {
    dc->RoundRect(&rect, ui::Point{8, 8});
    rect = Shrunk(rect, 1);
    dc->SelectObject(tools.olive);
    dc->RoundRect(&rect, ui::Point{8, 8});
  } else {
    // Shrinks as far as the framed case does, so the cells stay in place whether or not a frame is
    // drawn.
    rect = Shrunk(rect, 1);
  }
  if (m_pressed) {
    for (const SCell& cell : CellRects(rect, current)) {
      if (cell.index == current) {
        const ui::Rect filled = cell.rect;
        ui::FillRect(dc->m_hDC, &filled, tools.darkGreen);
      }
      // The outline follows the fill, and the null brush stops Rectangle from painting over the
      // dark green.
      dc->SelectObject(tools.green);
      dc->SelectStockObject(NULL_BRUSH);
      dc->Rectangle(&cell.rect);
    }
  }
  if (current < 0) {
    // A series no window shows: a white outline around the whole map.
    dc->SelectObject(tools.white);
    dc->Rectangle(0, 0, size.cx, size.cy);
  }
  // The previous objects go back in, so the caller's device context does not keep the map's shared
  // pens selected.
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

// ---- the interactor

CThumbnailCompareGraphic* CThumbnailCompareInteractor::Map() const {
  // Null when the graphic is missing or of another type; the callers test for that.
  return dynamic_cast<CThumbnailCompareGraphic*>(GetGraphic());
}

bool CThumbnailCompareInteractor::IsOver(CInputEvent& event) const {
  CThumbnailCompareGraphic* map = Map();
  if (!map) return false;
  const ui::Point p = map->ViewToLocal(event.m_client.x, event.m_client.y);
  const ui::Size s = map->GetSize();
  // The right and bottom edges are outside: a map 100 wide takes x from 0 to 99.
  return p.x >= 0 && p.y >= 0 && p.x < s.cx && p.y < s.cy;
}

bool CThumbnailCompareInteractor::OnInputEvent(CInputEvent& event, int lowest, int highest) {
  ICardioMapHost* host = GetCardioMapHost();
  if (host && host->IsCardioMode() && event.m_kind == CInputEvent::kDoubleClick && IsOver(event)) {
    // Neither the base handling nor later receivers should act on this double click.
    event.m_passOn = false;
    return true;
  }
  return CInteractor::OnInputEvent(event, lowest, highest);
}

bool CThumbnailCompareInteractor::IsStartEvent(CInputEvent& event) {
  ICardioMapHost* host = GetCardioMapHost();
  if (!host || !host->IsCardioMode()) return false;
  // A plain move is enough to start, so hovering shows the cells; a press starts too and carries
  // its click into Start.
  if (event.m_kind != CInputEvent::kMove && event.m_kind != CInputEvent::kButtonDown) return false;
  return IsOver(event);
}

bool CThumbnailCompareInteractor::IsFinishEvent(CInputEvent& event) {
  // Leaving the map ends the interaction, and so does any event other than a move, even over the
  // map.
  return !(event.m_kind == CInputEvent::kMove && IsOver(event));
}

void CThumbnailCompareInteractor::Start(ui::Object* target, CInputEvent& event) {
  CInteractor::Start(target, event);
  CThumbnailCompareGraphic* map = Map();
  if (!map) return;
  map->SetPressed(true);
  // With the capture, moves outside the window still arrive, so leaving the thumbnail is noticed
  // and Finish can run.
  if (event.m_view && event.m_view->m_hWnd) ui::SetCapture(event.m_view->m_hWnd);
  map->Invalidate();
  if (event.m_kind == CInputEvent::kButtonDown && event.m_button == CInputEvent::kLeft) {
    // Passed on only when a window was really moved.
    if (Click(map->ViewToLocal(event.m_client.x, event.m_client.y))) event.m_passOn = true;
  }
}

void CThumbnailCompareInteractor::Finish(ui::Object* target, CInputEvent& event) {
  if (CThumbnailCompareGraphic* map = Map()) {
    map->SetPressed(false);
    map->Invalidate();
  }
  // Released only while the event's own view holds it, so a capture taken by another window is
  // left alone.
  if (ui::GetCapture() && event.m_view && ui::GetCapture() == event.m_view->m_hWnd) ui::ReleaseCapture();
  CInteractor::Finish(target, event);
}

bool CThumbnailCompareInteractor::Click(ui::Point point) {
  CThumbnailCompareGraphic* map = Map();
  ICardioMapHost* host = GetCardioMapHost();
  ISimpleGridViewLayout* grid = map ? map->GetGrid() : nullptr;
  if (!grid || !host || !map->GetSeries()) return false;
  const SGridSize page = map->GetPageGrid();
  if (page.columns == 0 || page.rows == 0) return false;
  const SCardioMapCell cell = map->CellAt(point);
  if (!cell.IsValid()) return false;
  const int index = map->CellIndex(cell);
  // Cells beyond the number of open series are refused: with 3 series, index 3 does nothing.
  if (index >= host->TotalSeriesOfOpenStudies()) return false;
  int current = map->WindowIndexOfSeries(false);
  // The series is already in this cell, so its window is activated and nothing moves.
  if (index == current) {
    host->ActivateWindow(grid->GetWindowAt(current));
    return false;
  }
  // The host may open a window for the series here, so the index is looked up again. It stays -1
  // if the host opened none, as with the default implementation.
  if (current == -1) {
    host->PrepareWindowForSeries(map->GetSeries());
    current = map->WindowIndexOfSeries(false);
  }
  if (current < 0) return false;
  // Taken before the move, because the index changes with it while the activation at the end needs
  // the same window.
  const ui::Hwnd window = grid->GetWindowAt(current);
  grid->MoveWindowToIndex(window, index);
  host->RepaintNavigator();
  grid->Arrange(true, false, false);
  if (index >= grid->GetWindowCount()) return false;
  host->ActivateWindow(window);
  return true;
}
