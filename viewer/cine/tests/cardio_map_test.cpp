// The cardio layout map of a thumbnail over a grid double: cells and their window indexes, the
// cells drawn, clicks that move or only activate a series' window, nothing outside cardio mode.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "viewer/cine/cardio_map.h"

namespace ui = plat::ui;

namespace {

// A grid of columns x rows per page over `pages` monitors holding the windows in order.
class FakeGrid : public ISimpleGridViewLayout {
 public:
  // An index outside the list gives null instead of failing, so callers may ask for cells that
  // hold no window.
  ui::Hwnd GetWindowAt(int index) override {
    return index >= 0 && index < static_cast<int>(windows.size()) ? windows[index] : nullptr;
  }
  ui::Window* GetClientWindow() override { return nullptr; }
  // With the defaults this is 2 x 2 x 2 = 8 cells, as many as the windows the fixture adds.
  int GetCapacity() override { return size.columns * size.rows * pages; }
  int GetWindowCount() override { return static_cast<int>(windows.size()); }
  bool IsGridEnabled() override { return enabled; }
  void EnableGrid(bool, bool, bool) override {}
  bool IsGridSizeSet() override { return true; }
  SGridSize GetGridSize() override { return size; }
  void SetGridSize(SGridSize s) override { size = s; }
  int GetScreenCount() override { return pages; }
  int GetVisibleWindowRects(std::vector<ui::Rect>&) override { return 0; }
  // A window's index is its position in the list, so each move renumbers the windows in between.
  int IndexOf(ui::Hwnd window) override {
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i] == window) return static_cast<int>(i);
    return -1;
  }
  SGridCell GetCellOfIndex(int) override { return {}; }
  SGridCell GetCellOfWindow(ui::Hwnd) override { return {}; }
  ui::Hwnd GetWindowAtCell(SGridCell) override { return nullptr; }
  // The request is logged before the window is looked up, so even a move of an unknown window is
  // recorded. The target index applies to the list after removal and is capped at its end: moving
  // the window at 6 to 3 pushes those at 3, 4 and 5 to 4, 5 and 6.
  void MoveWindowToIndex(ui::Hwnd window, int index) override {
    moves.emplace_back(window, index);
    const int from = IndexOf(window);
    if (from < 0) return;
    windows.erase(windows.begin() + from);
    windows.insert(windows.begin() + std::min<int>(index, static_cast<int>(windows.size())), window);
  }
  void Arrange(bool, bool, bool) override { ++arranged; }

  SGridSize size{2, 2};
  int pages = 2;
  bool enabled = true;
  std::vector<ui::Hwnd> windows;
  std::vector<std::pair<ui::Hwnd, int>> moves;
  int arranged = 0;
};

// Makes distinct handle values that stand for no real window; W(6) is 0x1006. They may be compared
// and used as keys, but not passed to window functions.
ui::Hwnd W(int n) { return reinterpret_cast<ui::Hwnd>(static_cast<std::uintptr_t>(0x1000 + n)); }

class FakeHost : public ICardioMapHost {
 public:
  bool IsCardioMode() override { return cardio; }
  ISimpleGridViewLayout* GetStudyGrid(const void*) override { return &grid; }
  const void* GetWindowSeries(ui::Hwnd window) override {
    auto it = shows.find(window);
    return it == shows.end() ? nullptr : it->second;
  }
  int TotalSeriesOfOpenStudies() override { return total; }
  // Appends the new window at the end of the grid, so it still has to be moved to the cell that
  // was clicked.
  void PrepareWindowForSeries(const void* series) override {
    ++prepared;
    grid.windows.push_back(W(99));
    shows[W(99)] = series;
  }
  void ActivateWindow(ui::Hwnd window) override { activated.push_back(window); }
  void RepaintNavigator() override { ++repaints; }

  bool cardio = true;
  FakeGrid grid;
  std::map<ui::Hwnd, const void*> shows;
  // More than the 8 cells of the default grid, so this limit blocks no click until a test lowers
  // it.
  int total = 20;
  int prepared = 0, repaints = 0;
  std::vector<ui::Hwnd> activated;
};

class CardioMapTest : public ::testing::Test {
 protected:
  // The host is set before the map is created. Each of the eight windows shows one of the other
  // series, so the map's own series has no window until a test gives it one.
  void SetUp() override {
    SetCardioMapHost(&host);
    for (int i = 0; i < 8; ++i) {
      host.grid.windows.push_back(W(i));
      host.shows[W(i)] = &other[i];
    }
    map = new CThumbnailCompareGraphic;
    // Holds the reference that keeps the map alive; the plain pointer is only for calling it. It
    // is declared after the host, so it is released before the host is destroyed.
    keep = cfc::ref<CGraphic>(map);
    map->SetBounds({0, 0, 80, 40});
    map->SetImage(&series, &study);
  }
  void TearDown() override { SetCardioMapHost(nullptr); }
  CThumbnailCompareInteractor* Interactor() {
    return map->GetMapInteractor();
  }

  FakeHost host;
  // Only the addresses are used, as identities for series and study; the values are not read.
  int series = 0, study = 0, other[8] = {};
  CThumbnailCompareGraphic* map = nullptr;
  cfc::ref<CGraphic> keep;
};

TEST_F(CardioMapTest, CellsAndTheirWindowIndexes) {
  // The pages lie side by side, so 2 columns on 2 pages make 4 across, while the rows stay at 2.
  EXPECT_EQ(map->GetGridSize().columns, 4);
  EXPECT_EQ(map->GetGridSize().rows, 2);
  // The index is page x 4 + row x 2 + column. The point (45, 30) is in the third column of the
  // map, which is page 1, column 0, and in row 1, so its index is 4 + 2 + 0 = 6.
  struct Case {
    ui::Point point;
    int page, column, row, index;
  };
  // 2 x 2 on 2 pages over 80 x 40: cells of 20 x 20.
  const Case cases[] = {
      {{5, 5}, 0, 0, 0, 0},   {{25, 5}, 0, 1, 0, 1},  {{5, 25}, 0, 0, 1, 2},
      {{45, 30}, 1, 0, 1, 6},  // the right half's bottom-left cell
      {{79, 39}, 1, 1, 1, 7}, {{45, 5}, 1, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    const SCardioMapCell cell = map->CellAt(c.point);
    ASSERT_TRUE(cell.IsValid());
    EXPECT_EQ(cell.page, c.page);
    EXPECT_EQ(cell.column, c.column);
    EXPECT_EQ(cell.row, c.row);
    EXPECT_EQ(map->CellIndex(cell), c.index);
  }
  // The right edge is exclusive: x = 79 is still in the last cell and x = 80 is outside.
  EXPECT_FALSE(map->CellAt({80, 10}).IsValid());
  EXPECT_FALSE(map->CellAt({-1, 10}).IsValid());
  // No series, no grid: (0, 0).
  map->SetImage(nullptr, nullptr);
  EXPECT_EQ(map->GetGridSize().columns, 0);
}

TEST_F(CardioMapTest, CellsShrinkByTheirNumber) {
  host.grid.windows.resize(8);
  // 2 columns on 2 pages (4 in all, above 3): shrink 2, move 1.
  auto cells = map->CellRects({0, 0, 80, 40}, 0);
  ASSERT_EQ(cells.size(), 8u);
  // The cell starts as 0, 0, 20, 20. Taking 2 off each side gives 2, 2, 18, 18, and moving it by 1
  // gives 3, 3, 19, 19.
  EXPECT_EQ(cells[0].rect, (ui::Rect{3, 3, 19, 19}));
  EXPECT_EQ(cells[6].index, 6);
  EXPECT_EQ(cells[6].rect, (ui::Rect{43, 23, 59, 39})) << "page 1, row 1, column 0";
  // 1 x 1 on one page: shrink 4, move 2.
  host.grid.size = {1, 1};
  host.grid.pages = 1;
  cells = map->CellRects({0, 0, 80, 40}, 0);
  // All eight windows are still in the grid, so the number of cells follows the grid's capacity
  // and not the window count.
  ASSERT_EQ(cells.size(), 1u);
  // From 0, 0, 80, 40, taking off 4 gives 4, 4, 76, 36 and moving by 2 gives 6, 6, 78, 38.
  EXPECT_EQ(cells[0].rect, (ui::Rect{6, 6, 78, 38}));
  // A current window beyond the windows draws no cell.
  EXPECT_TRUE(map->CellRects({0, 0, 80, 40}, 8).empty());
}

TEST_F(CardioMapTest, ClicksMoveTheSeriesWindowOrOnlyActivateIt) {
  // Replaces the other series in window 6, so the map's series now has a window in the cell at
  // page 1, row 1, column 0.
  host.shows[W(6)] = &series;
  ASSERT_EQ(map->WindowIndexOfSeries(false), 6);
  CThumbnailCompareInteractor* interactor = Interactor();
  ASSERT_NE(interactor, nullptr);
  // On its own cell: only activated.
  EXPECT_FALSE(interactor->Click({45, 30}));
  EXPECT_TRUE(host.grid.moves.empty());
  ASSERT_EQ(host.activated.size(), 1u);
  EXPECT_EQ(host.activated[0], W(6));
  // On cell 3: the window moves there, the grid lays out, the window is activated.
  EXPECT_TRUE(interactor->Click({25, 25}));
  ASSERT_EQ(host.grid.moves.size(), 1u);
  EXPECT_EQ(host.grid.moves[0], std::make_pair(W(6), 3));
  EXPECT_EQ(host.grid.arranged, 1);
  EXPECT_EQ(host.activated.back(), W(6));
  // Read back from the reordered list of the fake, where the window now stands at position 3.
  EXPECT_EQ(map->WindowIndexOfSeries(false), 3);
  // Beyond the open studies' series: nothing.
  host.total = 5;
  // The point (65, 30) is page 1, column 1, row 1, which is index 7. With 5 series in the open
  // studies the usable indexes are 0 to 4, so no window is moved.
  EXPECT_FALSE(interactor->Click({65, 30}));
  EXPECT_EQ(host.grid.moves.size(), 1u);
}

TEST_F(CardioMapTest, ASeriesWithoutAWindowGetsOneMovedToTheCell) {
  ASSERT_EQ(map->WindowIndexOfSeries(false), -1);
  // The click is in cell 2. The host first adds a window for the series at the end of the grid, at
  // index 8, and that window is then moved to 2.
  EXPECT_TRUE(Interactor()->Click({5, 25}));
  EXPECT_EQ(host.prepared, 1);
  ASSERT_EQ(host.grid.moves.size(), 1u);
  EXPECT_EQ(host.grid.moves[0], std::make_pair(W(99), 2));
}

TEST_F(CardioMapTest, OutsideCardioModeTheInteractorNeverStarts) {
  CMouseEvent move;
  move.m_kind = CInputEvent::kMove;
  move.m_client = {10, 10};
  EXPECT_TRUE(Interactor()->IsStartEvent(move));
  host.cardio = false;
  EXPECT_FALSE(Interactor()->IsStartEvent(move));
  move.m_client = {90, 10};
  // Cardio mode is switched on again so that only the position, 10 pixels beyond the right edge,
  // can be the reason for the refusal.
  host.cardio = true;
  EXPECT_FALSE(Interactor()->IsStartEvent(move)) << "outside the thumbnail";
}

}  // namespace
