// The page scroll drag on study windows: thresholds, direction, clicks, arming, the abort,
// and dynamic pagination in a stack view.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/panes/page_scroll_interactor.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/tests/panes_fixture.h"
#include "viewer/settings/scroll_options.h"

using namespace panestest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr unsigned kL = win::MK_LBUTTON, kM = win::MK_MBUTTON, kCtrl = win::MK_CONTROL;

class PageScrollTest : public PanesFixture {
 protected:
  void SetUp() override {
    PanesFixture::SetUp();
    saved_ = GetScrollOptions();
    GetScrollOptions() = CScrollOptions{};
  }
  void TearDown() override {
    PanesFixture::TearDown();
    GetScrollOptions() = saved_;
  }
  CZor2View* OpenPaged(ToolSeries& series) {
    CZor2View* view = OpenView(&series);
    if (!view) return nullptr;
    ui::SendMessage(view->GetParentFrame()->m_hWnd, win::WM_COMMAND, 32803, 0);  // 2x2
    SetModes(view, {32790});
    Settle(view);
    return view;
  }
  static int Page(CZor2View* view) { return view->GetZor2Doc()->GetPage(); }
  // A press, moves by the offsets from the press point, the release.
  static void DragBy(CZor2View* view, ui::Point from, std::vector<int> dys, unsigned flags = kL) {
    Mouse(view, flags & kM ? win::WM_MBUTTONDOWN : win::WM_LBUTTONDOWN, from, flags);
    ui::Point p = from;
    for (int dy : dys) {
      p.y = from.y + dy;
      Mouse(view, win::WM_MOUSEMOVE, p, flags);
    }
    Mouse(view, flags & kM ? win::WM_MBUTTONUP : win::WM_LBUTTONUP, p, flags & kCtrl);
  }
  CScrollOptions saved_;
};

}  // namespace

// While the button is down, 21 pixels up page forward and 20 do nothing; 21 down page back;
// each step moves the base, so a slow 105-pixel drag pages five times; with "Scrolling
// Direction" false the directions swap. (A release without a step is a click: one page.)
TEST_F(PageScrollTest, ThresholdsDirectionAndAMovingBase) {
  ToolSeries& series = Make(80, kModalityCt);
  CZor2View* view = OpenPaged(series);
  ASSERT_NE(view, nullptr);
  const ui::Point c{Centre(view).x, Centre(view).y + 60};
  struct Case {
    std::vector<int> dys;
    int pages;  // while the button is down
    int direction;
  } cases[] = {{{-20}, 0, 1},  {{-21}, 1, 1}, {{21}, -1, 1}, {{-21, -42, -63, -84, -105}, 5, 1},
               {{-10, -20}, 0, 1}, {{-21}, -1, 0}, {{21}, 1, 0}};
  for (const Case& k : cases) {
    GetScrollOptions().scrollingDirection = k.direction;
    view->GetZor2Doc()->SetPage(10, true, false);
    Mouse(view, win::WM_LBUTTONDOWN, c, kL);
    ui::Point p = c;
    for (int dy : k.dys) {
      p.y = c.y + dy;
      Mouse(view, win::WM_MOUSEMOVE, p, kL);
    }
    EXPECT_EQ(Page(view) - 10, k.pages) << k.dys.back() << " " << k.direction;
    Mouse(view, win::WM_LBUTTONUP, p, 0);
    EXPECT_EQ(Page(view) - 10, k.pages == 0 ? 1 : k.pages) << "the release";
  }
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0);
}

// A left click pages forward once, Ctrl + middle backward; with "Sensitivity Type" 1 a click
// does not page; with "Double Click Maximization" a press starts nothing.
TEST_F(PageScrollTest, ClicksStepOnceAndArmingWaitsForMotion) {
  ToolSeries& series = Make(40, kModalityCt);
  CZor2View* view = OpenPaged(series);
  ASSERT_NE(view, nullptr);
  const ui::Point c = Centre(view);
  DragBy(view, c, {});
  EXPECT_EQ(Page(view), 1);
  SetModes(view, {});
  DragBy(view, c, {}, kM | kCtrl);
  EXPECT_EQ(Page(view), 0);
  SetModes(view, {32790});
  DragBy(view, c, {});
  GetScrollOptions().sensitivityType = 1;
  DragBy(view, c, {});
  EXPECT_EQ(Page(view), 1);
  GetScrollOptions().sensitivityType = 0;
  GetScrollOptions().doubleClickMaximization = true;
  Mouse(view, win::WM_LBUTTONDOWN, c, kL);
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0) << "armed, not started";
  Mouse(view, win::WM_LBUTTONUP, c, 0);
  EXPECT_EQ(Page(view), 1);
}

// Started with Ctrl outside the page/scroll and print-preview modes, a move without Ctrl
// aborts the drag: no click step, the cursor count and processor as before.
TEST_F(PageScrollTest, ADragThatLeavesItsModeIsAbortedAndCleansUp) {
  ToolSeries& series = Make(40, kModalityCt);
  CZor2View* view = OpenPaged(series);
  ASSERT_NE(view, nullptr);
  SetModes(view, {});
  view->GetInputManager()->RegisterCommand(32932, new CCommandID(32932));
  const int before = ui::ShowCursor(win::TRUE) - 1;
  ui::ShowCursor(win::FALSE);
  const ui::Point c = Centre(view);
  Mouse(view, win::WM_LBUTTONDOWN, c, kL | kCtrl);
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 1);
  Mouse(view, win::WM_MOUSEMOVE, {c.x, c.y - 30}, kL);
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0);
  Mouse(view, win::WM_LBUTTONUP, {c.x, c.y - 30}, 0);
  EXPECT_EQ(Page(view), 0);
  EXPECT_EQ(ui::ShowCursor(win::TRUE) - 1, before);
  ui::ShowCursor(win::FALSE);
}

// A stack view with "Scroll Ultrafast": twice as many images as pixels give sensitivity 0.5
// and one pixel an image; a 3-pixel move steps one image and warps the pointer by a pixel,
// a 20-pixel move steps 40 images. A fifth as many images (5 pixels an image) take the
// proportional path above the threshold count of 4.
TEST_F(PageScrollTest, DynamicPaginationInAStackView) {
  GetScrollOptions().ultrafast = true;
  ToolSeries probe(&study_, 1, kModalityCt);
  probe.Image(0)->stack = true;
  CZor2View* sizing = OpenView(&probe);
  ASSERT_NE(sizing, nullptr);
  CImagePane* pane = sizing->GetPagePane()->GetViewport(0)->GetImagePane();
  const int height = pane->GetSize().cy;
  ASSERT_GT(height, 100);
  CloseMain();
  FrameFixture::SetUp();

  ToolSeries& series = Make(2 * height, kModalityCt);
  for (int i = 0; i < 2 * height; ++i) series.Image(i)->stack = true;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  SetModes(view, {32790});
  const ui::Point c = Centre(view);
  const ui::Point screen = ui::testkit::ScreenPoint(view->m_hWnd, c);
  ui::SetCursorPos(screen.x, screen.y);
  Mouse(view, win::WM_LBUTTONDOWN, c, kL);
  Mouse(view, win::WM_MOUSEMOVE, {c.x, c.y - 3}, kL);
  EXPECT_EQ(Page(view), 1);
  ui::Point now{};
  ui::GetCursorPos(&now);
  EXPECT_EQ(now.y, screen.y + 1) << "warped to the base plus one pixel";
  Mouse(view, win::WM_MOUSEMOVE, {c.x, c.y + 1 - 20}, kL);
  EXPECT_EQ(Page(view), 41);
  Mouse(view, win::WM_LBUTTONUP, {c.x, c.y + 1 - 20}, 0);
  EXPECT_FALSE(processor_->IsPaused());
}

// No images: dynamic pagination stays off and a drag does nothing.
TEST_F(PageScrollTest, NoImagesLeaveDynamicPaginationOff) {
  GetScrollOptions().ultrafast = true;
  ToolSeries& series = Make(0, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  SetModes(view, {32790});
  const ui::Point c = Centre(view);
  DragBy(view, c, {-30, -60});
  EXPECT_EQ(Page(view), 0);
}
