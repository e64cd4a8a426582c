// CDynSplitter over the headless window layer: the layout rules as a table, panes that refuse
// sizes, a drag applied and a drag cancelled.
#include <gtest/gtest.h>

#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/dyn_splitter.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// A pane window that accepts at most a given width.
class CappedPane : public ui::Window {
 public:
  // 1 << 20 is 1048576, wider than any size used here, so a pane accepts everything until a test
  // lowers the cap.
  int cap = 1 << 20;
  // WM_WINDOWPOSCHANGING arrives before a size takes effect and its structure may be edited, so
  // trimming cx makes the window narrower than requested. The splitter learns of it only by
  // looking at the width the pane really got.
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    if (m == w::WM_WINDOWPOSCHANGING) {
      auto* pos = reinterpret_cast<w::WINDOWPOS*>(lp);
      if (pos && pos->cx > cap) pos->cx = cap;
    }
    return ui::Window::WindowProc(m, wp, lp);
  }
};

class SplitterTest : public ::testing::Test {
 protected:
  // Builds a borderless 400 x 300 parent, the splitter in it and two panes that start as children
  // of the parent. The panes have a client edge and the splitter a border; LayoutRules checks that
  // both styles are gone and that the left pane has moved under the splitter.
  void SetUp() override {
    uitest::Headless();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 0, 500,
                                400, 300, nullptr, nullptr));
    ASSERT_TRUE(split.Create(&parent, w::WS_CHILD | w::WS_VISIBLE | w::WS_BORDER, 1));
    for (CappedPane* p : {&left, &right})
      ASSERT_TRUE(p->CreateEx(w::WS_EX_CLIENTEDGE, ctltest::HostClass(), L"",
                              w::WS_CHILD | w::WS_VISIBLE, 0, 0, 50, 50, parent.m_hWnd, nullptr));
    split.SetPaneWindow(0, &left, 100);
    split.SetPaneWindow(1, &right, 100);
    // Sized last, when both panes are attached, so the splitter fills the parent's 400 x 300
    // client area.
    ui::MoveWindow(split.m_hWnd, 0, 0, 400, 300, w::TRUE);
  }
  // Destroying the parent takes its child windows with it, the splitter and the panes included.
  void TearDown() override { parent.DestroyWindow(); }
  // Gives a pane's rectangle in the splitter's client coordinates. Only the corner is converted;
  // width and height are the same in both systems.
  Rect Placed(ui::Window& w) {
    Rect r;
    ui::GetWindowRect(w.m_hWnd, &r);
    Point a{r.left, r.top};
    ui::ScreenToClient(split.m_hWnd, &a);
    return Rect{a.x, a.y, a.x + r.Width(), a.y + r.Height()};
  }

  ui::Window parent;
  CDynSplitter split{true};
  CappedPane left, right;
  uitest::SchemeDouble scheme;
};

TEST_F(SplitterTest, LayoutRules) {
  // The room inside is the width less one edge on each side. With an edge of 2 and a bar of 6 it
  // is 396, and the first row expects 100 for pane 0 and 396 - 100 - 6 = 290 for pane 1.
  const int e = ui::GetSystemMetrics(w::SM_CXEDGE), inside = 400 - 2 * e, bar = split.GetBarWidth();
  EXPECT_FALSE(ui::GetWindowLong(left.m_hWnd, w::GWL_EXSTYLE) & w::WS_EX_CLIENTEDGE);
  EXPECT_EQ(ui::GetParent(left.m_hWnd), split.m_hWnd);
  EXPECT_FALSE(ui::GetWindowLong(split.m_hWnd, w::GWL_STYLE) & w::WS_BORDER);
  struct Case {
    const char* why;
    int preferred, minimum1, cap0;
    bool hideRight;
    int current0, current1;
  } cases[] = {
      {"both panes", 100, 0, 1 << 20, false, 100, inside - 100 - bar},
      {"room too small: pane 1 at its minimum", 1000, 20, 1 << 20, false, inside - bar, 20},
      {"a pane window that refuses a size", 300, 0, 150, false, 150, inside - 150 - bar},
      {"one visible pane fills the splitter", 100, 0, 1 << 20, true, inside, 0},
  };
  // The rows share one splitter and run in order, so each sets visibility, cap, preferred size and
  // limits anew. In the second row pane 0 takes all the room beside the bar and pane 1 still keeps
  // its minimum, so with the numbers above the sizes are 390 and 20, more than the 396 available.
  for (const auto& c : cases) {
    ui::ShowWindow(right.m_hWnd, c.hideRight ? w::SW_HIDE : w::SW_SHOW);
    left.cap = c.cap0;
    split.SetPanePreferredSize(0, c.preferred);
    split.SetPaneLimits(1, c.minimum1, INT_MAX);
    split.RecalcLayout();
    EXPECT_EQ(split.GetPane(0).current, c.current0) << c.why;
    if (!c.hideRight) {
      EXPECT_EQ(split.GetPane(1).current, c.current1) << c.why;
      EXPECT_EQ(Placed(left), (Rect{e, e, e + c.current0, 300 - e})) << c.why;
      EXPECT_EQ(Placed(right).left, e + c.current0 + bar) << c.why;
      // Three pixels past the end of pane 0 is a point on the bar.
      EXPECT_EQ(split.HitTest(Point{e + c.current0 + 3, 100}), CDynSplitter::kVerticalBar) << c.why;
    } else {
      // The same offset that hits the bar when pane 0 is 100 wide; with the right pane hidden it
      // must hit nothing.
      EXPECT_EQ(split.HitTest(Point{e + 100 + 3, 100}), 0) << "no bar with one pane";
      Rect r;
      EXPECT_FALSE(split.GetSplitterRect(&r));
    }
  }
  // Relies on the last row, which left pane 1 with limits 0 and INT_MAX and pane 0 with a
  // preferred size of 100. Reordering the rows could change these results.
  EXPECT_FALSE(split.SetPaneLimits(1, 0, INT_MAX)) << "unchanged limits report no change";
  EXPECT_TRUE(split.SetPaneLimits(1, 5, INT_MAX));
  EXPECT_FALSE(split.SetPanePreferredSize(0, 100)) << "unchanged";
}

TEST_F(SplitterTest, DragAppliesAndCancelKeepsTheSizes) {
  const int e = ui::GetSystemMetrics(w::SM_CXEDGE);
  split.RecalcLayout();
  ASSERT_EQ(split.GetPane(0).current, 100);
  // The edge, the 100 pixels of pane 0 and three more: a grip point on the bar, so a move of 100
  // from it asks for a pane of 200.
  const int barX = e + 100 + 3;
  split.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(barX, 100));
  EXPECT_EQ(split.GetDragMode(), CDynSplitter::kVerticalBar);
  EXPECT_EQ(ui::GetCapture(), split.m_hWnd);
  split.SendMessage(w::WM_MOUSEMOVE, w::MK_LBUTTON, w::MAKELPARAM(barX + 100, 100));
  // Takes the place of the button release: it must end the drag mode, drop the capture and discard
  // the move made just before.
  split.SendMessage(w::WM_CANCELMODE, 0, 0);
  EXPECT_EQ(split.GetDragMode(), 0);
  EXPECT_EQ(split.GetPane(0).preferred, 100) << "a cancelled drag changes nothing";
  EXPECT_EQ(ui::GetCapture(), nullptr);

  // barX is still on the bar only because the cancelled drag left pane 0 at 100.
  split.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(barX, 100));
  split.SendMessage(w::WM_MOUSEMOVE, w::MK_LBUTTON, w::MAKELPARAM(barX + 100, 100));
  split.SendMessage(w::WM_LBUTTONUP, 0, w::MAKELPARAM(barX + 100, 100));
  EXPECT_EQ(split.GetPane(0).current, 200);
  EXPECT_EQ(Placed(left).Width(), 200);

  // A pane that refuses: the bar stops where it does, during the drag and after it.
  left.cap = 150;
  // The bar now stands after a pane of 200, so the grip point is worked out again.
  const int bar2 = e + 200 + 3;
  split.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(bar2, 100));
  split.SendMessage(w::WM_MOUSEMOVE, w::MK_LBUTTON, w::MAKELPARAM(bar2 + 100, 100));
  split.SendMessage(w::WM_LBUTTONUP, 0, w::MAKELPARAM(bar2 + 100, 100));
  // The drag asks for 300, but the pane takes no more than 150, so it ends narrower than the 200
  // it had before the drag.
  EXPECT_EQ(split.GetPane(0).current, 150);
  ui::UpdateWindow(parent.m_hWnd);
  ui::testkit::CaptureWindow(parent.m_hWnd, uitest::Artefact("dyn_splitter.png"));
}

}  // namespace
