// Docking: dock bars with toolbar rows, dockable panes docked, floated and auto-hidden through
// their captions and the overridable hooks around those operations.
#include "platform/ui/framework/docking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// A pane recording the hooks and refusing what its flags say.
class HookPane : public DockablePane {
 public:
  // The method is recorded before any decision, so a refused dock leaves an entry too. The refusal
  // needs the flag, a double click and a floating pane together; a dock by another method, or of a
  // pane that is not floating, goes on to the base class.
  BOOL DockPane(BasePane* bar, const Rect* rect, AFX_DOCK_METHOD method) override {
    calls.push_back("dock:" + std::to_string(method));
    if (refuseDoubleClickDock && method == DM_DBL_CLICK && IsFloating()) return FALSE;
    return DockablePane::DockPane(bar, rect, method);
  }
  // Records first and then decides. A refusal never reaches the base class, and FloatPane returns
  // FALSE with the pane still docked.
  BOOL OnBeforeFloat(Rect& r, AFX_DOCK_METHOD method) override {
    calls.push_back("beforeFloat:" + std::to_string(method));
    return refuseFloat ? FALSE : DockablePane::OnBeforeFloat(r, method);
  }
  void OnAfterFloat() override { calls.push_back("afterFloat"); }
  void OnAfterDock(BasePane*, const Rect*, AFX_DOCK_METHOD) override {
    calls.push_back("afterDock");
  }
  // The entry is made before the base class has decided anything, so "autoHide:on" stands in the
  // log even when the edge is not enabled and the mode stays off. Tests therefore check
  // IsAutoHideMode as well as the log.
  void SetAutoHideMode(BOOL on, DWORD align, AutoHideBar* bar = nullptr,
                       BOOL timer = TRUE) override {
    calls.push_back(on ? "autoHide:on" : "autoHide:off");
    DockablePane::SetAutoHideMode(on, align, bar, timer);
  }
  void OnPressCloseButton() override {
    calls.push_back("close");
    DockablePane::OnPressCloseButton();
  }
  // Hook names in call order, with the numeric method after a colon where one is passed. Tests
  // compare the whole vector, so they clear it before the step under test.
  std::vector<std::string> calls;
  bool refuseFloat = false;
  bool refuseDoubleClickDock = false;
};

// Maps the window's screen rectangle into the client area of its current parent. The parent
// changes as panes move: a docked pane is measured in the frame, a floating one in its mini frame,
// a toolbar in its dock bar.
Rect InParent(Hwnd h) {
  Rect r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, GetParent(h), &r);
  return r;
}

// Each test starts with one pane docked at the left of a shown frame. The pane is a member, so it
// outlives TearDown, which destroys the frame's window first; the check there covers a frame that
// was never created or is already gone.
class DockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Dock", WS_OVERLAPPEDWINDOW, Rect{60, 60, 860, 660}));
    // The id AFX_IDW_PANE_FIRST marks the child that gets the room left by the bars and panes. Its
    // 10 by 10 size is only a start, and the frame's layout replaces it.
    view = uitest::Make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame->m_hWnd, nullptr,
                        static_cast<int>(AFX_IDW_PANE_FIRST));
    frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));
    ASSERT_TRUE(pane.Create(L"Pane", frame, Rect{0, 0, 200, 250}, TRUE, 9001));
    frame->DockPane(&pane);
    // Drops what the docking in the setup recorded, so that a test can compare the log from an
    // empty start.
    pane.calls.clear();
  }
  void TearDown() override {
    if (IsWindow(SafeHwnd(frame))) frame->DestroyWindow();
  }
  // The middle of the pane's caption, in screen coordinates.
  Point CaptionPoint(DockablePane& p) {
    Rect w;
    p.GetWindowRect(&w);
    return Point{w.left + 30, w.top + p.GetCaptionHeight() / 2};
  }
  FrameWnd* frame = nullptr;
  Hwnd view = nullptr;
  HookPane pane;
};

}  // namespace

TEST_F(DockingTest, PaneDocksAtItsEdgeWithCaptionAndButtons) {
  EXPECT_TRUE(pane.IsDocked());
  Rect client;
  frame->GetClientRect(&client);
  EXPECT_EQ(InParent(pane.m_hWnd), (Rect{0, 0, 200, client.bottom}));
  EXPECT_EQ(InParent(view), (Rect{200, 0, client.right, client.bottom}));
  Rect pc;
  pane.GetClientRect(&pc);
  // The caption is outside the pane's client area: the window is as high as the frame's client
  // area, and its own client area is lower by the caption height.
  EXPECT_EQ(pc.Height(), client.bottom - pane.GetCaptionHeight());
  ASSERT_EQ(pane.CaptionButtons().size(), 2u);
  EXPECT_EQ(pane.CaptionButtons()[0]->m_nHit, static_cast<UINT>(HTCLOSE));
  EXPECT_EQ(pane.CaptionButtons()[1]->m_nHit, AFX_HTMAXBUTTON_PIN);
  // An empty creation rectangle gives the default size.
  HookPane other;
  ASSERT_TRUE(other.Create(L"Other", frame, Rect{}, TRUE, 9002, WS_CHILD | WS_VISIBLE | CBRS_TOP));
  EXPECT_EQ(other.m_sizeDocked, (Size{200, 200}));
  frame->DockPane(&other);
  // The pane docked earlier keeps its room, so a pane docked later at the top starts at x = 200,
  // beside it, instead of spanning the frame.
  EXPECT_EQ(InParent(other.m_hWnd), (Rect{200, 0, client.right, 200}));
}

TEST_F(DockingTest, DoubleClicksFloatAndDockThroughTheHooks) {
  testkit::DoubleClick(CaptionPoint(pane));
  ASSERT_TRUE(testkit::PumpUntil([&] { return pane.IsFloating() != FALSE; }));
  // The 2 is DM_DBL_CLICK: further down, the dock refused for that very method is recorded as
  // "dock:2".
  EXPECT_EQ(pane.calls, (std::vector<std::string>{"beforeFloat:2", "afterFloat"}));
  PaneFrameWnd* mf = pane.GetParentMiniFrame();
  ASSERT_TRUE(mf);
  // Floating gives the pane a new parent window, the mini frame, and docking hands it back to the
  // main frame.
  EXPECT_EQ(GetParent(pane.m_hWnd), mf->m_hWnd);
  EXPECT_TRUE(mf->FindButton(static_cast<UINT>(HTCLOSE)));
  Rect client;
  frame->GetClientRect(&client);
  EXPECT_EQ(InParent(view), client);  // the space went back to the view

  // A refused double-click dock leaves it floating; allowed, the frame docks it back.
  pane.calls.clear();
  pane.refuseDoubleClickDock = true;
  // Starts as TRUE so that the FALSE expected below can only have been written by the call.
  BOOL docked = TRUE;
  EXPECT_EQ(mf->DockPane(docked), nullptr);
  EXPECT_FALSE(docked);
  EXPECT_TRUE(pane.IsFloating());
  pane.refuseDoubleClickDock = false;
  Rect fw;
  mf->GetWindowRect(&fw);
  testkit::DoubleClick(Point{fw.left + 40, fw.top + 8});
  ASSERT_TRUE(testkit::PumpUntil([&] { return pane.IsDocked() != FALSE; }));
  // The first "dock:2" is the refused direct call and the second the double click on the floating
  // frame. Only the second got as far as the afterDock hook.
  EXPECT_EQ(pane.calls, (std::vector<std::string>{"dock:2", "dock:2", "afterDock"}));
  EXPECT_EQ(GetParent(pane.m_hWnd), frame->m_hWnd);
  EXPECT_EQ(InParent(pane.m_hWnd).right, 200);
  // The empty floating frame goes at the next dispatch.
  ASSERT_TRUE(testkit::PumpUntil([&] { return frame->GetDockingManager()->MiniFrames().empty(); }));

  pane.refuseFloat = true;
  EXPECT_FALSE(pane.FloatPane(Rect{100, 100, 300, 300}));
  EXPECT_TRUE(pane.IsDocked());
}

TEST_F(DockingTest, CaptionButtonsCloseAndAutoHide) {
  // The step count is static and so applies to every pane, not just this one. The last line of the
  // test sets it to 12 for what runs afterwards.
  DockablePane::m_nSlideSteps = 6;
  // Auto-hide needs the edge enabled.
  pane.SetAutoHideMode(TRUE, CBRS_ALIGN_LEFT);
  EXPECT_FALSE(pane.IsAutoHideMode());
  frame->EnableAutoHidePanes(CBRS_ALIGN_ANY);
  // The attempt without an enabled edge has also recorded "autoHide:on". Left in, it would make
  // two entries where one is expected after the click on the pin.
  pane.calls.clear();

  // Finds the caption button by its hit code and clicks its centre. The button's rectangle counts
  // from the pane's window corner, not from its client area, so the window's screen position is
  // added to it.
  auto click = [&](UINT hit) {
    for (auto& b : pane.CaptionButtons()) {
      if (b->m_nHit != hit) continue;
      Rect w;
      pane.GetWindowRect(&w);
      const Rect r = b->GetRect();
      testkit::Click(Point{w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2});
    }
  };
  click(AFX_HTMAXBUTTON_PIN);
  ASSERT_TRUE(testkit::PumpUntil([&] { return pane.IsAutoHideMode() != FALSE; }));
  EXPECT_EQ(pane.calls, std::vector<std::string>{"autoHide:on"});
  AutoHideBar* bar = pane.GetAutoHideBar();
  ASSERT_TRUE(bar);
  Rect client;
  frame->GetClientRect(&client);
  EXPECT_EQ(InParent(bar->m_hWnd), (Rect{0, 0, AutoHideBar::kBarSize, client.bottom}));
  // A hidden pane takes no room itself; only the strip of the auto-hide bar is kept back from the
  // view.
  EXPECT_EQ(InParent(view), (Rect{AutoHideBar::kBarSize, 0, client.right, client.bottom}));

  pane.Slide(TRUE);
  EXPECT_TRUE(pane.IsWindowVisible());
  EXPECT_EQ(pane.GetLastSlideSteps(), 6);
  // The pane slides out next to the bar at its docked width of 200. It lies over the view, which
  // is not moved for it.
  EXPECT_EQ(InParent(pane.m_hWnd),
            (Rect{AutoHideBar::kBarSize, 0, AutoHideBar::kBarSize + 200, client.bottom}));
  // Unpinning docks it again at its edge.
  testkit::PumpPending();
  click(AFX_HTMAXBUTTON_PIN);
  ASSERT_TRUE(testkit::PumpUntil([&] { return pane.IsDocked() != FALSE; }));
  EXPECT_EQ(InParent(pane.m_hWnd), (Rect{0, 0, 200, client.bottom}));

  pane.calls.clear();
  testkit::PumpPending();
  click(static_cast<UINT>(HTCLOSE));
  ASSERT_TRUE(testkit::PumpUntil([&] { return !pane.IsWindowVisible(); }));
  EXPECT_EQ(pane.calls, std::vector<std::string>{"close"});
  // The view fills the entire client area, so neither the closed pane nor the auto-hide bar holds
  // any room now.
  EXPECT_EQ(InParent(view), client);
  DockablePane::m_nSlideSteps = 12;
}

TEST_F(DockingTest, ToolbarsLieInRowsOfTheDockBars) {
  ToolBar a, b, c;
  for (ToolBar* t : {&a, &b, &c}) {
    ASSERT_TRUE(t->CreateEx(frame));
    const UINT ids[] = {100, 101, ID_SEPARATOR, 102};
    t->SetButtons(ids, 4);
  }
  frame->DockPane(&a);
  frame->DockPane(&b);  // a new row under the first
  Rect ar;
  a.GetWindowRect(&ar);
  // Screen rectangle that starts 5 to the right of the first bar and 2 below its top. It falls
  // within that bar's height, which is what puts the third bar into the same row instead of a new
  // one.
  const Rect inRow{ar.right + 5, ar.top + 2, ar.right + 50, ar.bottom};
  frame->DockPane(&c, AFX_IDW_DOCKBAR_TOP, &inRow);  // joins a's row
  DockSite* top = frame->GetDockingManager()->GetDockSite(AFX_IDW_DOCKBAR_TOP);
  ASSERT_EQ(top->Rows().size(), 2u);
  EXPECT_EQ(GetParent(a.m_hWnd), top->m_hWnd);
  const int h = 22 + 2 * ToolBar::kBorder;
  // Button layout: gripper, three buttons of 23 and a separator of 8.
  const int w = ToolBar::kBorder + ToolBar::kGripperWidth + 2 + 3 * 23 + ToolBar::kSeparatorWidth +
                ToolBar::kBorder;
  EXPECT_EQ(InParent(a.m_hWnd), (Rect{0, 0, w, h}));
  EXPECT_EQ(InParent(c.m_hWnd), (Rect{w, 0, 2 * w, h}));
  EXPECT_EQ(InParent(b.m_hWnd), (Rect{0, h, w, 2 * h}));
  EXPECT_EQ(InParent(top->m_hWnd).Height(), 2 * h);
  Rect r;
  // Item indexes count the separator, so index 3 is the third button, command 102. It ends at the
  // right border of the bar, hence the rectangle measured back from w.
  a.GetItemRect(3, &r);
  EXPECT_EQ(r, (Rect{w - ToolBar::kBorder - 23, ToolBar::kBorder, w - ToolBar::kBorder,
                     ToolBar::kBorder + 22}));
  // Docked on the left, the bar turns vertical.
  frame->DockPane(&b, AFX_IDW_DOCKBAR_LEFT);
  EXPECT_FALSE(b.IsHorizontal());
  EXPECT_EQ(InParent(b.m_hWnd).Width(), 23 + 2 * ToolBar::kBorder);
  // The moved bar was alone in the second row, and a row goes when its last bar leaves.
  EXPECT_EQ(top->Rows().size(), 1u);
}

TEST_F(DockingTest, DockedSizeSurvivesASmallFrameAndFollowsTheProgram) {
  frame->MoveWindow(60, 60, 150, 300);  // narrower than the pane
  Rect client;
  frame->GetClientRect(&client);
  // With the frame only 150 wide the pane is cut to the client width. That is a matter of layout
  // only and must not overwrite the docked width, which the next step finds unchanged at 200.
  EXPECT_EQ(InParent(pane.m_hWnd).right, client.right);
  frame->MoveWindow(60, 60, 800, 600);
  EXPECT_EQ(InParent(pane.m_hWnd).Width(), 200);
  // A resize by the program is the new docked size.
  Rect r = InParent(pane.m_hWnd);
  pane.SetWindowPos(nullptr, 0, 0, 260, r.Height(), SWP_NOMOVE | SWP_NOZORDER);
  // The layout runs again on purpose: 260 has to come from the stored docked size, since a layout
  // that still held 200 would set the pane back.
  frame->RecalcLayout();
  EXPECT_EQ(InParent(pane.m_hWnd).Width(), 260);
  EXPECT_EQ(InParent(view).left, 260);
}
