/*
 * Drives the drop zones of CInnerMDIClient on a real MDI frame window, from the start of a drag
 * over the hot cell to the drop. TestLayout supplies one series cell and two empty ones and
 * records what was opened, which shows where each drop went. A drop ends the display of the zones,
 * so the next drag begins with BeginDragOver again.
 */
#include "viewer/views/inner_mdi_client.h"

#include <gtest/gtest.h>

#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/tests/fake_series.h"
#include "viewer/views/tests/views_fixture.h"

namespace {

using namespace plat::ui;
using namespace viewstest;

class TestLayout final : public IDropLayout {
 public:
  std::vector<Rect> GetSeriesCells() override { return {{0, 0, 200, 200}}; }
  std::vector<Rect> GetEmptyCells() override { return {{200, 0, 400, 200}, {0, 200, 400, 400}}; }
  bool AcceptsSeries(IViewSeries*) override { return accepts; }
  bool OpenInSeriesCell(IViewSeries*, int cell) override {
    opened.push_back({0, cell});
    return true;
  }
  bool OpenInEmptyCell(IViewSeries*, int cell) override {
    opened.push_back({1, cell});
    return true;
  }
  bool accepts = true;
  // The first number is 0 for a series cell and 1 for an empty one; the second is the index within
  // that kind.
  std::vector<std::pair<int, int>> opened;
};

TEST(InnerMdiClient, DropZonesLightTheCellUnderTheMouseAndDropsOpenThere) {
  Headless();
  auto* main = new MdiFrameWnd;
  ASSERT_TRUE(main->Create(nullptr, L"Container",
                           win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE | win::WS_CLIPCHILDREN,
                           Rect{0, 0, 700, 600}));
  TestLayout layout;
  CInnerMDIClient inner(&layout);
  ASSERT_TRUE(inner.Attach(main->m_hWndMDIClient, false));
  EXPECT_EQ(GetWindowLong(main->m_hWndMDIClient, win::GWL_EXSTYLE) & win::WS_EX_CLIENTEDGE, 0);

  inner.BeginDragOver();
  // The point lies in the first empty cell, x 200 to 400 and y 0 to 200, so the hot cell is 0.
  EXPECT_EQ(inner.DragOver(250, 50), CInnerMDIClient::kDropEffectLink);
  EXPECT_EQ(inner.GetHotCell(), 0);
  UpdateWindow(main->m_hWndMDIClient);
  testkit::PumpPending();
  const Hwnd client = main->m_hWndMDIClient;
  auto at = [&](int x, int y) { return testkit::WindowPixel(client, Point{x, y}); };
  // WindowPixel gives red in the high byte, COLORREF in the low one, so the same colour reads
  // 0x806262 here.
  EXPECT_EQ(at(300, 100), 0x806262u);  // the hot cell (COLORREF 0x626280)
  EXPECT_EQ(at(100, 300), 0x626262u);
  EXPECT_EQ(at(200, 100), 0x808080u);  // the outline, two pixels wide
  EXPECT_EQ(at(300, 199), 0x808080u);
  EXPECT_EQ(inner.DragOver(100, 100), CInnerMDIClient::kDropEffectLink);  // a series cell
  EXPECT_EQ(inner.DragOver(500, 500), 0u);
  EXPECT_EQ(inner.GetHotCell(), -1);

  FakeStudy study;
  FakeSeries series(&study, 1);
  inner.DragOver(300, 50);
  EXPECT_TRUE(inner.Drop(300, 50, &series));
  inner.BeginDragOver();
  inner.DragOver(50, 50);
  EXPECT_TRUE(inner.Drop(50, 50, &series));
  // A refused series must open nothing, yet the zones still disappear; the list below therefore
  // ends after two entries.
  layout.accepts = false;
  inner.BeginDragOver();
  inner.DragOver(300, 300);
  EXPECT_FALSE(inner.Drop(300, 300, &series));
  EXPECT_FALSE(inner.AreDropZonesShown());
  EXPECT_EQ(layout.opened, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}}));
  main->DestroyWindow();
  testkit::PumpPending();
}

}  // namespace
