// CZorControlBar over the headless docking framework: the creation size, refused double-click
// docking, and docking, floating, auto-hide and closing each freezing and restoring the layout
// once (a counting snapshot double), nested freezes thawing at the outermost end.
#include <gtest/gtest.h>

#include "platform/ui/framework/frame.h"
#include "viewer/ui/control_bar.h"
#include "viewer/ui/pane_frame.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// outer: freezes begun from no freeze; thaws: ends that returned to no freeze (the snapshot's
// own counter thaws the layout only then).
struct Calls {
  // depth is the number of freezes open now, and begin, end and restore are plain call counts.
  // With all freezes closed, begin equals end plus restore.
  int begin = 0, end = 0, restore = 0, depth = 0, maxDepth = 0, outer = 0, thaws = 0;
  // Also sets depth to 0, so call it only when no freeze is open. Otherwise the pending end would
  // take depth to -1 and its thaw would go uncounted.
  void Reset() { *this = Calls{}; }
};
// Shared by all snapshot objects, because the factory makes a new one per request and the nesting
// has to be counted across them.
Calls g_calls;

// Stands in for the real layout snapshot and does nothing but count. Either way of ending closes
// one level, and only the return to depth 0 counts as a thaw.
class Counting : public ILayoutSnapshot {
 public:
  void Begin() override {
    if (g_calls.depth == 0) ++g_calls.outer;
    // The increment happens inside the call, so the maximum is taken over the new depth.
    g_calls.maxDepth = std::max(g_calls.maxDepth, ++g_calls.depth);
    ++g_calls.begin;
  }
  void End() override {
    ++g_calls.end;
    if (--g_calls.depth == 0) ++g_calls.thaws;
  }
  void EndAndRestore() override {
    ++g_calls.restore;
    if (--g_calls.depth == 0) ++g_calls.thaws;
  }
};

std::unique_ptr<ILayoutSnapshot> MakeCounting(const wchar_t*, int) {
  return std::make_unique<Counting>();
}

class ControlBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    // Installed before the frame and panes are made, so that snapshots requested from here on are
    // counting ones.
    SetLayoutSnapshotFactory(&MakeCounting);
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Panes", w::WS_OVERLAPPEDWINDOW, Rect{60, 60, 860, 660}));
    frame->ShowWindow(w::SW_SHOW);
    ASSERT_TRUE(frame->EnableDocking(w::CBRS_ALIGN_ANY));
    frame->EnableAutoHidePanes(w::CBRS_ALIGN_ANY);
  }
  void TearDown() override {
    // A test may already have lost the frame's window; destroying is skipped then.
    if (ui::IsWindow(ui::SafeHwnd(frame))) frame->DestroyWindow();
    SetLayoutSnapshotFactory(nullptr);
  }
  ui::FrameWnd* frame = nullptr;
};

TEST_F(ControlBarTest, EmptyRectangleGives250And250) {
  CZorControlBar pane;
  ASSERT_TRUE(pane.Create(L"Pane", frame, Rect{}, w::TRUE, 9200));
  Rect r;
  ui::GetWindowRect(pane.m_hWnd, &r);
  EXPECT_EQ(r.Width(), 250);
  EXPECT_EQ(r.Height(), 250);
  EXPECT_EQ(ui::DockablePane::m_nSlideSteps, 6);
  // The floating size is separate from the creation size: it stays 200 by 200 at the origin
  // although the window itself is 250 by 250.
  EXPECT_EQ(pane.GetFloatingRect(), (Rect{0, 0, 200, 200}));
}

TEST_F(ControlBarTest, EachOperationFreezesAndRestoresOnce) {
  CZorControlBar pane;
  ASSERT_TRUE(pane.Create(L"Pane", frame, Rect{0, 0, 200, 250}, w::TRUE, 9201));
  // Clears what creating the pane may have counted, so the checks below see the docking alone.
  g_calls.Reset();
  frame->DockPane(&pane);
  // Checks outer and not begin, because one operation may open nested freezes as long as the
  // layout is frozen and thawed once.
  EXPECT_EQ(g_calls.outer, 1) << "docking";
  EXPECT_EQ(g_calls.thaws, 1);
  EXPECT_EQ(g_calls.end, 0) << "a docking ends restoring";
  EXPECT_EQ(g_calls.depth, 0);
  g_calls.Reset();
  ASSERT_TRUE(pane.FloatPane(Rect{300, 300, 500, 500}));
  EXPECT_TRUE(pane.IsFloating());
  EXPECT_EQ(g_calls.outer, 1) << "floating";
  EXPECT_EQ(g_calls.thaws, 1);
  EXPECT_EQ(g_calls.depth, 0);
  g_calls.Reset();
  // The refusal has to come before a freeze is opened, which is why begin must still be 0
  // afterwards.
  EXPECT_FALSE(pane.DockPane(nullptr, nullptr, w::DM_DBL_CLICK)) << "double-click docking refused";
  EXPECT_TRUE(pane.IsFloating());
  EXPECT_EQ(g_calls.begin, 0);
  // The same call with another method docks the pane, so only the double click is refused. Its
  // counts are cleared before the next step.
  ASSERT_TRUE(pane.DockPane(nullptr, nullptr, w::DM_SHOW));
  EXPECT_FALSE(pane.IsFloating());
  g_calls.Reset();
  pane.SetAutoHideMode(w::TRUE, w::CBRS_ALIGN_LEFT);
  pane.SetAutoHideMode(w::FALSE, w::CBRS_ALIGN_LEFT);
  // Switching on and switching off are two operations, so two outermost freezes are expected.
  EXPECT_EQ(g_calls.outer, 2) << "auto-hide on and off";
  EXPECT_EQ(g_calls.thaws, 2);
  g_calls.Reset();
  pane.OnPressCloseButton();
  EXPECT_EQ(g_calls.outer, 1) << "closing";
  EXPECT_EQ(g_calls.thaws, 1);
  EXPECT_EQ(g_calls.depth, 0);
  EXPECT_FALSE(ui::IsWindowVisible(pane.m_hWnd));
}

TEST_F(ControlBarTest, NestedFreezesThawAtTheOutermostEndAndSuspendLocksNothing) {
  CZorControlBar pane;
  ASSERT_TRUE(pane.Create(L"Pane", frame, Rect{0, 0, 200, 250}, w::TRUE, 9202));
  frame->DockPane(&pane);
  g_calls.Reset();
  // Two resize levels and one dock level make only two snapshot begins, as the inner resize just
  // raises the bar's own count. The depth runs 1, 1, 2, then 1 after the dock ends, 1 after the
  // inner resize ends and 0 after the outer one.
  pane.BeginResizeFreeze();
  pane.BeginResizeFreeze();
  pane.BeginDockFreeze();
  pane.OnEndDock();
  EXPECT_EQ(g_calls.depth, 1) << "the dock inside the resize thawed its own level only";
  pane.OnEndResize();
  EXPECT_EQ(g_calls.depth, 1) << "the inner resize level does not thaw";
  pane.OnEndResize();
  EXPECT_EQ(g_calls.depth, 0);
  EXPECT_EQ(g_calls.begin, 2);
  pane.OnEndResize();
  EXPECT_EQ(g_calls.depth, 0) << "an unmatched end does nothing";
  g_calls.Reset();
  pane.SetFreezeSuspended(true);
  // With freezing suspended, both operations still run but neither reaches the snapshot.
  pane.FloatPane(Rect{300, 300, 500, 500});
  pane.DockPane(nullptr, nullptr, w::DM_SHOW);
  EXPECT_EQ(g_calls.begin, 0);
  EXPECT_EQ(g_calls.restore + g_calls.end, 0);
}

}  // namespace

namespace {

TEST_F(ControlBarTest, FloatsInTheProgramsPaneFrameWhichFreezesOnceAroundDocking) {
  CZorControlBar pane;
  ASSERT_TRUE(pane.Create(L"Pane", frame, Rect{0, 0, 200, 250}, w::TRUE, 9203));
  frame->DockPane(&pane);
  ASSERT_TRUE(pane.FloatPane(Rect{300, 300, 500, 500}));
  // A floating pane's parent window is its mini frame. The cast gives null if the framework made
  // its stock frame instead of the program's.
  auto* mini = dynamic_cast<CZorPaneFrameWnd*>(ui::GetWindowWrapper(ui::GetParent(pane.m_hWnd)));
  ASSERT_NE(mini, nullptr) << "the program's pane frame";
  EXPECT_NE(mini->FindButton(w::HTCLOSE), nullptr);
  g_calls.Reset();
  // Starts as TRUE so that the FALSE checked below must have been written by the call.
  w::BOOL docked = w::TRUE;
  mini->DockPane(docked);
  EXPECT_FALSE(docked) << "double-click docking of the floating pane is refused";
  EXPECT_TRUE(pane.IsFloating());
  EXPECT_EQ(g_calls.outer, 1);
  EXPECT_EQ(g_calls.thaws, 1);
  EXPECT_EQ(g_calls.begin, 1) << "the bar's own freezes are suspended meanwhile";
  EXPECT_EQ(g_calls.end, 1) << "not docked: the freeze ends without restoring";
  // Forces the frame area to be painted now, inside the test and with the pane still floating; no
  // pixel is compared.
  ui::RedrawWindow(mini->m_hWnd, nullptr, nullptr, w::RDW_FRAME | w::RDW_INVALIDATE | w::RDW_UPDATENOW);
}

}  // namespace
