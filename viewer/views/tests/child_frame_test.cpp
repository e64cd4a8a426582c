/*
 * Opens study windows inside a headless MDI main window, sends them mouse, sizing and close
 * messages or applies layout data, and reads the effect from the document, the fake view, the fake
 * series and the shell. Caption actions run on timers, so those tests advance a fake clock and
 * pump messages before they look. The sizing arithmetic and the icon tables are plain functions
 * and are tested without windows. The series are locals of the test bodies while the windows
 * belong to the fixture, so a window test calls CloseMain before its series go out of scope.
 */
#include "viewer/views/child_frame.h"

#include <gtest/gtest.h>

#include "platform/ui/prompt.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/tests/frame_fixture.h"

namespace {

using namespace viewstest;
using namespace plat::ui;
using plat::ui::testkit::FakeClock;

// Counts the calls that reach the application through the shell, so a test can tell how often an
// action ran and not just that it ran.
class SyncShell final : public IViewsAppShell {
 public:
  void RunSeriesSyncForAll() override { ++syncAll; }
  void UpdateSynchronisationState() override { ++stateUpdates; }
  void BroadcastDeleteSourceSeries(const void*) override { ++deleteEvents; }
  bool IsAutoScrollOnLaunch() override { return autoScroll; }
  int syncAll = 0, stateUpdates = 0, deleteEvents = 0;
  bool autoScroll = false;
};

class ChildFrameTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetViewsAppShell(&shell_);
  }
  void TearDown() override {
    // The base closes the windows first, so they still find the shell installed while they go
    // down.
    FrameFixture::TearDown();
    SetViewsAppShell(nullptr);
  }
  // A press (or double click) on the caption at x from the window's left.
  void Caption(CChildFrame* frame, int x, win::UINT message) {
    Rect w{};
    GetWindowRect(frame->m_hWnd, &w);
    // Non-client mouse messages carry screen coordinates, hence the window's left and top are
    // added. The 5 pixels down lie within the 24-pixel caption band of TestChildFrame's hit test,
    // where x 10 is the drag button, 30 synchronisation, 50 and 70 the steps and 90 auto-scroll.
    frame->SendMessage(message, win::HTCAPTION, win::MAKELPARAM(w.left + x, w.top + 5));
  }
  SyncShell shell_;
};

TEST_F(ChildFrameTest, OpensHiddenAtTheLayoutPlacementOr256AtTheTopLeft) {
  TestChildFrame* bare = Open(nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(IsWindowVisible(bare->m_hWnd));
  // Without a series there is no layout to read, so the default rectangle applies.
  EXPECT_EQ(InClient(bare->m_hWnd), (Rect{0, 0, 256, 256}));

  FakeSeries series(&study_, 4);
  series.layout.placement = {100, 50, 700, 350};
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* placed = Open(&series, &doc);
  ASSERT_NE(placed, nullptr);
  EXPECT_FALSE(IsWindowVisible(placed->m_hWnd));
  EXPECT_EQ(InClient(placed->m_hWnd), (Rect{100, 50, 700, 350}));
  EXPECT_EQ(doc->GetFrame(), placed);
  EXPECT_EQ(doc->GetView(), placed->GetZor2View());
  doc->SetVisible(true);
  EXPECT_TRUE(IsWindowVisible(placed->m_hWnd));
  EXPECT_TRUE(doc->IsShown());
  EXPECT_EQ(series.GetCacheState() & EICS_VISIBLE, EICS_VISIBLE);
  doc->SetVisible(false);
  EXPECT_FALSE(doc->IsShown());
  // Compared with zero and not just with the visible flag, so no other flag may be left behind
  // either.
  EXPECT_EQ(series.GetCacheState(), 0);
  CloseMain();
}

TEST_F(ChildFrameTest, CaptionButtonsActOnTheirTimersAndADoubleClickOnlyOnce) {
  FakeClock clock;
  FakeSeries series(&study_, 2);
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  auto* view = static_cast<TestView*>(frame->GetZor2View());
  // Just past the double-click time, so that advancing by it lets a waiting single-press action
  // run.
  const win::UINT wait = GetDoubleClickTime() + 10;

  // Series drag: not inside the mouse handler, on the next timer message.
  Caption(frame, 10, win::WM_NCLBUTTONDOWN);
  EXPECT_EQ(frame->GetSeriesDragCount(), 0);
  clock.Advance(10);  // 1 ms, raised to the timers' minimum
  testkit::PumpPending();
  EXPECT_EQ(frame->GetSeriesDragCount(), 1);

  // Synchronisation: a single press toggles after the double-click time.
  Caption(frame, 30, win::WM_NCLBUTTONDOWN);
  // If the double-click time is 500 ms, this stands at 505 ms, where nothing may have happened
  // yet; the next 5 ms reach 510, where the toggle must have run.
  clock.Advance(wait - 5);
  testkit::PumpPending();
  EXPECT_FALSE(doc->IsSynchronised());
  clock.Advance(5);
  testkit::PumpPending();
  EXPECT_TRUE(doc->IsSynchronised());
  EXPECT_EQ(shell_.stateUpdates, 1);
  // A double click runs only the double-click action.
  Caption(frame, 30, win::WM_NCLBUTTONDOWN);
  Caption(frame, 30, win::WM_NCLBUTTONDBLCLK);
  // Long enough for the toggle started by the first press to fire if the double click had not
  // cancelled it. It would have turned the synchronisation off again.
  clock.Advance(wait * 2);
  testkit::PumpPending();
  EXPECT_TRUE(doc->IsSynchronised());
  EXPECT_EQ(shell_.syncAll, 1);

  // Series steps, directions 0 and 1.
  Caption(frame, 50, win::WM_NCLBUTTONDOWN);
  // Both presses come before any timer message, so the second must not replace the first; the view
  // has to see 0 and then 1.
  Caption(frame, 70, win::WM_NCLBUTTONDOWN);
  clock.Advance(10);  // 1 ms, raised to the timers' minimum
  testkit::PumpPending();
  EXPECT_EQ(view->steps, (std::vector<int>{0, 1}));

  // Auto-scroll: a double click toggles once.
  const bool before = doc->GetScrollMode();
  Caption(frame, 90, win::WM_NCLBUTTONDOWN);
  Caption(frame, 90, win::WM_NCLBUTTONDBLCLK);
  clock.Advance(wait * 2);
  testkit::PumpPending();
  // A toggle for the press and another for the double click would cancel out, so a changed mode
  // shows that they did not both run.
  EXPECT_EQ(doc->GetScrollMode(), !before);
  Caption(frame, 90, win::WM_NCLBUTTONDOWN);
  clock.Advance(wait);
  testkit::PumpPending();
  EXPECT_EQ(doc->GetScrollMode(), before);
  CloseMain();
}

TEST_F(ChildFrameTest, ClosingASourceSeriesAsksAndNoKeepsTheWindow) {
  FakeSeries source(&study_, 3);
  FakeSeries copy(&study_, 3);
  copy.copyMarker = 1;
  copy.source = &source;
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&source, &doc);
  ASSERT_NE(frame, nullptr);
  // Kept apart from the frame so that the window can be checked after closing without touching the
  // frame object.
  const Hwnd hwnd = frame->m_hWnd;
  // Set only after opening; the close handling therefore has to look at the kind when the window
  // closes.
  source.kind = 2;  // a source series with dependants
  {
    PromptScript script({win::IDNO});
    frame->SendMessage(win::WM_CLOSE, 0, 0);
    // Stops the test here if nothing was asked, because the next lines read element 0.
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text,
              L"This series is Source Series for one or more other\nthat will have to close\n"
              L"Are you sure you want to close this Series?");
    EXPECT_EQ(script.Asked()[0].caption, L"Delete Source Series");
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(shell_.deleteEvents, 0);
  }
  {
    PromptScript script({win::IDYES});
    frame->SendMessage(win::WM_CLOSE, 0, 0);
    // Yes sends the delete event once and the window goes; after No there was neither.
    EXPECT_EQ(shell_.deleteEvents, 1);
    EXPECT_FALSE(IsWindow(hwnd));
  }
  CloseMain();
}

// The last check clamps: a width of 810 leaves 800 for the client and asks for 400 + 30 high, but
// the area is only 230 high. That leaves a client height of 200, so the width becomes 200 / 0.5 +
// 10 = 410.
TEST(ChildSizing, AspectCorrectionsPerEdge) {
  // The border is taken off before the ratio is applied and added back afterwards. In the first
  // case 410 - 10 = 400 wide gives 200 high, and 200 + 30 = 230.
  const Size border{10, 30};
  const double ratio = 0.5;  // client height = half the client width
  // Edges 1 and 2 keep the width and move the bottom. Edges 3, 4, 6 and 7 keep the height and
  // derive the width, 7 by moving the left side: 130 high needs 210 wide, and 300 - 210 = 90.
  struct Case {
    int edge;
    Rect in, out;
  } cases[] = {
      {2, {0, 0, 410, 100}, {0, 0, 410, 230}},
      {1, {0, 0, 210, 500}, {0, 0, 210, 130}},
      {6, {0, 0, 100, 230}, {0, 0, 410, 230}},
      {4, {0, 0, 100, 130}, {0, 0, 210, 130}},
      {7, {50, 0, 300, 130}, {90, 0, 300, 130}},
      {3, {0, 100, 100, 230}, {0, 100, 210, 230}},
  };
  for (const Case& c : cases) {
    // An empty rectangle sets no limit; the edge is printed to name the failing case.
    EXPECT_EQ(child_sizing::KeepAspect(c.edge, c.in, border, ratio, Rect{}), c.out) << c.edge;
  }
  // Clamped to the available area: the width follows back.
  EXPECT_EQ(child_sizing::KeepAspect(2, {0, 0, 810, 10}, border, ratio, {0, 0, 1000, 230}),
            (Rect{0, 0, 410, 230}));
}

TEST(ChildSizing, AreaLoopStopsInsideTheBandOrAfterTenRounds) {
  const Size border{0, 0};
  // Starts at -1 so that a 0 can only have been written by the function.
  int rounds = -1;
  // 1.004 of the area: at once.
  Rect r = child_sizing::KeepAspectAndArea({10, 20, 110, 120}, 10040, border, 1.0, Rect{},
                                           &rounds);
  EXPECT_EQ(rounds, 0);
  // The size stays 100 x 100 while the whole rectangle moves 2 pixels left and up, even without a
  // round.
  EXPECT_EQ(r, (Rect{8, 18, 108, 118}));
  // Twice the area: one round reaches it.
  r = child_sizing::KeepAspectAndArea({0, 0, 100, 100}, 20000, border, 1.0, Rect{}, &rounds);
  EXPECT_LE(rounds, 2);
  const double area = double(r.right - r.left) * (r.bottom - r.top);
  // Whole pixels rarely hit the target exactly: 141 x 141 is 19881, or 0.994 of it, and passes.
  EXPECT_GT(area / 20000, 0.99);
  // A window that cannot grow: the changes fall under 2 pixels, well before 10 rounds.
  r = child_sizing::KeepAspectAndArea({0, 0, 100, 100}, 1e6, border, 1.0, {0, 0, 150, 150},
                                      &rounds);
  EXPECT_LE(rounds, 10);
  // The limit allows 22,500 pixels at most, so the wanted million is never reached and the loop
  // has to end for another reason.
  EXPECT_EQ(r.right - r.left, 150);
}

TEST(CaptionIcons, Tables) {
  using namespace caption_icons;
  EXPECT_EQ(StatusIcon(false, false), 65314);
  EXPECT_EQ(StatusIcon(true, false), 65310);
  EXPECT_EQ(MenuIcon(true), 32662);
  EXPECT_EQ(MenuIcon(false), 32663);
  // Covers all eight combinations of the three flags.
  struct Nav {
    bool first, state, lights;
    int icon;
  } nav[] = {{true, false, false, 1102}, {true, true, false, 1107}, {true, false, true, 1104},
             {true, true, true, 1110},   {false, false, false, 1097}, {false, true, false, 1109},
             {false, false, true, 1105}, {false, true, true, 1111}};
  for (const Nav& n : nav) EXPECT_EQ(NavigationIcon(n.first, n.state, n.lights), n.icon);
  EXPECT_EQ(AutoScrollIcon(true, false, false), 65400);
  EXPECT_EQ(AutoScrollIcon(true, false, true), 65402);
  EXPECT_EQ(AutoScrollIcon(false, true, false), 65401);
  EXPECT_EQ(AutoScrollIcon(false, false, false), 65399);
  // The last two rows set the first flag: the icon then follows lights alone, the opposite way
  // round from the plain unsynchronised rows, and the first of them shows that it wins over mode4.
  struct Sync {
    bool all, mode4, synced, state, lights;
    int icon;
  } sync[] = {{false, true, false, true, true, 29153}, {false, true, false, false, true, 29155},
              {false, true, false, true, false, 29154}, {false, true, false, false, false, 29152},
              {false, false, true, false, false, 6061}, {false, false, true, true, false, 6062},
              {false, false, false, false, false, 6063}, {false, false, false, false, true, 6064},
              {true, true, true, true, false, 6064},   {true, false, false, true, true, 6063}};
  for (const Sync& s : sync) {
    EXPECT_EQ(SyncIcon(s.all, s.mode4, s.synced, s.state, s.lights), s.icon);
  }
}

}  // namespace

namespace {

using namespace viewstest;
using namespace plat::ui;

class PlacementTest : public FrameFixture {};

TEST_F(PlacementTest, TheLayoutDataPlacesTilesAndMovesTheWindowOnlyWhenItDiffers) {
  FakeSeries series(&study_, 12);
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  // This is a copy, so each change below has to be written back with SetLayoutData before it is
  // applied.
  SViewLayoutData data = series.GetLayoutData();
  data.columns = 3;
  data.rows = 2;
  data.placement = {40, 30, 640, 430};
  series.SetLayoutData(data);
  doc->ApplyLayoutPlacement(0, false);
  int c = 0, r = 0;
  doc->GetTiling(c, r);
  // Checks both numbers at once: 3 columns and 2 rows give 32.
  EXPECT_EQ(c * 10 + r, 32);
  EXPECT_EQ(InClient(frame->m_hWnd), data.placement);
  EXPECT_FALSE(IsWindowVisible(frame->m_hWnd));  // not monitor-relative: stays hidden
  data.monitorRelative = true;
  series.SetLayoutData(data);
  doc->ApplyLayoutPlacement(0, false);
  EXPECT_TRUE(IsWindowVisible(frame->m_hWnd));
  data.showState = 2;
  series.SetLayoutData(data);
  doc->ApplyLayoutPlacement(0, false);
  EXPECT_TRUE(IsIconic(frame->m_hWnd));
  data.showState = 1;
  series.SetLayoutData(data);
  doc->ApplyLayoutPlacement(0, false);
  EXPECT_FALSE(IsIconic(frame->m_hWnd));
  CloseMain();
}

}  // namespace

namespace {

using namespace viewstest;
using namespace plat::ui;

class ActivationTest : public FrameFixture {};

TEST_F(ActivationTest, TheActiveVisibleWindowsSeriesIsActiveAndSizingKeepsTheImagesAspect) {
  FakeSeries a(&study_, 2, 512, 256), b(&study_, 2);
  // With a single tile the client area must have the image's own aspect.
  a.layout.columns = 1;
  a.layout.rows = 1;
  TestSeriesDoc *docA = nullptr, *docB = nullptr;
  TestChildFrame* fa = Open(&a, &docA);
  TestChildFrame* fb = Open(&b, &docB);
  ASSERT_TRUE(fa && fb);
  docA->SetVisible(true);
  docB->SetVisible(true);
  main_->MDIActivate(fa);
  EXPECT_TRUE(a.GetCacheState() & EICS_ACTIVE);
  main_->MDIActivate(fb);
  // Activating the second window has to take the flag from the first series as well as give it to
  // the second.
  EXPECT_FALSE(a.GetCacheState() & EICS_ACTIVE);
  EXPECT_TRUE(b.GetCacheState() & EICS_ACTIVE);

  // A 512 x 256 image in one tile: dragging the right edge makes the client twice as wide as
  // high.
  Rect w{}, c{};
  GetWindowRect(fa->m_hWnd, &w);
  GetClientRect(fa->m_hWnd, &c);
  // A client rectangle starts at 0, 0, so its right and bottom are its size; the difference is the
  // window's border and caption.
  const int bx = (w.right - w.left) - c.right, by = (w.bottom - w.top) - c.bottom;
  Rect sizing{0, 0, 400 + bx, 50};
  // The message carries a pointer to the rectangle, which the handler corrects in place.
  fa->SendMessage(win::WM_SIZING, win::WMSZ_RIGHT, reinterpret_cast<win::LPARAM>(&sizing));
  EXPECT_EQ(sizing.bottom - sizing.top - by, 200);
  // Not while the first image is not fit.
  a.Image(0)->fit = false;
  // Reset because the previous message has rewritten it.
  sizing = {0, 0, 400 + bx, 50};
  fa->SendMessage(win::WM_SIZING, win::WMSZ_RIGHT, reinterpret_cast<win::LPARAM>(&sizing));
  EXPECT_EQ(sizing.bottom, 50);

  // After a size change the smaller of the two corrections is taken.
  a.Image(0)->fit = true;
  // A client of 600 x 200 could become 600 x 300 or 400 x 200.
  SetWindowPos(fa->m_hWnd, nullptr, 0, 0, 600 + bx, 200 + by, win::SWP_NOZORDER);
  fa->KeepAspectAfterSizeChange();
  GetClientRect(fa->m_hWnd, &c);
  EXPECT_EQ(c.right, 400);  // the height (200) decides: 400 x 200
  EXPECT_EQ(c.bottom, 200);

  // The system menu's close marks the document: its layout is then not captured.
  const int writes = b.layoutWrites;
  fb->SendMessage(win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  // Lets messages left over from the close run before the write count is compared.
  testkit::PumpPending();
  EXPECT_EQ(b.layoutWrites, writes);
  CloseMain();
}

}  // namespace

namespace {

using namespace viewstest;
using namespace plat::ui;

class LayoutShell final : public IViewsAppShell {
 public:
  int GetSynchronisationState() override { return 16; }
};

class LayoutDataTest : public FrameFixture {};

TEST_F(LayoutDataTest, ApplyingTheLayoutPlacesSizesToTheImagesAndShows) {
  LayoutShell shell;
  SetViewsAppShell(&shell);
  FakeSeries series(&study_, 8, 512, 256);  // twice as wide as high
  series.layout.columns = 2;
  series.layout.rows = 2;
  // Eight images in 2 x 2 tiles fill pages 0 and 1, so this is the last page.
  series.layout.startPage = 1;
  series.layout.synchronised = true;
  series.layout.placement = {20, 10, 620, 610};
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  doc->ApplyLayoutData(0);
  EXPECT_EQ(doc->GetPage(), 1);
  EXPECT_TRUE(doc->IsSynchronised());
  EXPECT_TRUE(IsWindowVisible(frame->m_hWnd));
  Rect client{};
  GetClientRect(frame->m_hWnd, &client);
  // The tolerance leaves room for rounding to whole pixels.
  EXPECT_NEAR(double(client.right) / client.bottom, 2.0, 0.02);  // 2 x 2 tiles of 2:1
  const Rect placed = InClient(frame->m_hWnd);
  EXPECT_EQ(placed.left, 20);
  EXPECT_EQ(placed.top, 10);

  // Set on the field directly, while the window is visible, so applying the layout has to hide it.
  series.layout.hiddenByLayout = true;
  doc->ApplyLayoutData(0);
  EXPECT_FALSE(IsWindowVisible(frame->m_hWnd));
  CloseMain();
  // The shell is a local of this test and this fixture does not reset the pointer, so it is
  // cleared here, after the windows are gone.
  SetViewsAppShell(nullptr);
}

}  // namespace
