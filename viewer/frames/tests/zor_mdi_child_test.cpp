/*
 * Exercises CZorMdiChildWnd through real windows on a simulated two-monitor desktop: placing,
 * dragging, sizing, maximising, minimising, hit testing and painting. The fixture spreads a main
 * frame over both monitors, puts a custom title bar on the second and installs the caption and
 * shell services for the child frames. Tests then drive their frames by mouse input, messages or
 * direct calls and compare rectangles, states or recorded calls. The services and the list of
 * minimised slots outlive a single test, so tear-down has to reset them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/monitors.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/tests/frames_fixture.h"
#include "viewer/frames/zor_mdi_child_wnd.h"
#include "viewer/ui/title_bar.h"

// The image view of the views as the frame sees it: records the move-size messages.
class TestImageView : public plat::ui::View, public IFrameImageView {
  // The move-loop test hands this runtime class to the frame, which then creates the view itself.
  UI_DECLARE_DYNCREATE(TestImageView)
 public:
  void OnDraw(plat::ui::Dc*) override {}
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                    plat::ui::win::LPARAM l) override {
    if (m == plat::ui::win::WM_ENTERSIZEMOVE) ++entered;
    if (m == plat::ui::win::WM_EXITSIZEMOVE) ++exited;
    return View::WindowProc(m, w, l);
  }
  bool WantsRefreshAfterSizeMove() override { return true; }
  void RefreshAfterSizeMove() override { ++refreshed; }
  int entered = 0, exited = 0, refreshed = 0;
};
UI_IMPLEMENT_DYNCREATE(TestImageView, View)

// A window embedded in a frame that counts the frame's position notices.
class TestEmbedded : public plat::ui::Window {
 public:
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                    plat::ui::win::LPARAM l) override {
    // The id of a registered message is known only at run time, so it cannot be a case label.
    // WPARAM carries the handle of the frame that moved.
    if (m == plat::ui::RegisterWindowMessage(CZorMdiChildWnd::kParentPositionChanged)) {
      ++notices;
      from = reinterpret_cast<plat::ui::Hwnd>(w);
    }
    return Window::WindowProc(m, w, l);
  }
  int notices = 0;
  plat::ui::Hwnd from = nullptr;
};

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
namespace testkit = plat::ui::testkit;
using ui::Point;
using ui::Rect;

// Two 1280 x 1024 monitors side by side, the taskbar at the bottom of the first.
constexpr const char* kScreens =
    "monitor name=\\\\.\\DISPLAY1 rect=0,0,1280,1024 work=0,0,1280,984 primary=1\n"
    "monitor name=\\\\.\\DISPLAY2 rect=1280,0,2560,1024\n"
    "taskbar edge=bottom rect=0,984,1280,1024 autohide=0\n";
// Only the second monitor has this bar: a frame maximised there starts at y = 30, on the first
// monitor at 0.
constexpr int kBarHeight = 30;

// The main frame's caption services with one custom title bar over the second monitor.
class TestCaption : public IMainFrameCaption {
 public:
  ui::Window* GetFrameWindow() override { return frame; }
  bool IsFrameActive() const override { return true; }
  bool GetAlternateCaption() const override { return false; }
  std::vector<std::unique_ptr<ui::Font>>& CaptionFonts() override { return fonts; }
  CaptionFontHolder& GetCaptionFontHolder() override { return holder; }
  std::wstring GetStatusText() const override { return {}; }
  int GetProgressWidth(int) const override { return 0; }
  bool IsLoadingDisplaySuppressed() const override { return true; }
  const std::vector<CCustomTitleBar*>& GetTitleBars() const override { return bars; }
  void OnTitleBarSysCommand(w::UINT, w::LPARAM) override {}
  void OnTitleBarClose() override {}
  void SetToolbarGradient(w::COLORREF, w::COLORREF, int) override {}
  void RunViewCommand(w::UINT) override {}

  ui::Window* frame = nullptr;
  std::vector<std::unique_ptr<ui::Font>> fonts;
  CaptionFontHolder holder;
  std::vector<CCustomTitleBar*> bars;
};

// A study document whose grid and image size a test can set; by default four columns by three rows
// of 512 x 512 images.
class TestLayoutDocument : public IFrameStudyDocument {
 public:
  bool GetLayoutCells(int* c, int* r) override {
    *c = columns;
    *r = rows;
    return true;
  }
  ui::Size GetImageSize() override { return image; }
  bool RefreshLayout() override {
    ++layoutRefreshes;
    return true;
  }
  void BindSeries(CSequence*) override {}
  bool OpenSeries(CSequence*) override { return true; }
  int columns = 4, rows = 3;
  ui::Size image{512, 512};
  int layoutRefreshes = 0;
};

// A child frame whose study document is the test's.
class TestChildFrame : public CZorMdiChildWnd {
 public:
  IFrameStudyDocument* GetStudyDocument() override { return doc; }
  // Borrowed, and null until a test sets it. Tests point it at a local document and put null back
  // at their end, because the frame lives on until TearDown.
  IFrameStudyDocument* doc = nullptr;
};

class TestFrameShell : public IChildFrameShell {
 public:
  bool IsFixedCellSizing() override { return fixedCells; }
  bool fixedCells = false;
};

class ChildFrameTest : public FramesFixture {
 protected:
  // Displays are configured before the monitors are enumerated, and both services are installed
  // before a test can create a frame. A failed ASSERT leaves the later steps undone.
  void SetUp() override {
    ui::DisplaySnapshot screens;
    std::string error;
    ASSERT_TRUE(ui::ParseDisplayConfig(kScreens, &screens, &error)) << error;
    EnsureHeadless(screens);
    FramesFixture::SetUp();
    UseDisplays(kScreens);
    ASSERT_TRUE(CMultimonitorSupport::Instance().EnumerateMonitors());
    SetChildFrameShell(&shell_);
    main_ = new ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Workspace", w::WS_POPUP | w::WS_VISIBLE | w::WS_CLIPCHILDREN,
                              Rect{0, 0, 2560, 1024}));
    ui::Window* client = ui::Window::FromHandle(main_->m_hWndMDIClient);
    ASSERT_TRUE(client);
    // The main frame is a popup without border or caption, and the MDI client now covers all of
    // it, so rectangles in client coordinates can be compared directly with monitor rectangles.
    client->MoveWindow(Rect{0, 0, 2560, 1024});
    caption_.frame = main_;
    bar_ = new CCustomTitleBar(true, 1);
    ASSERT_TRUE(bar_->Create(main_, L"", Rect{1280, 0, 2560, kBarHeight}));
    caption_.bars.push_back(bar_);
    SetMainFrameCaption(&caption_);
    testkit::PumpPending();
  }
  // The shell stays installed until the frames are destroyed and pending messages are handled. The
  // slot list is static, so it is emptied lest a later test find slots already taken.
  void TearDown() override {
    SetMainFrameCaption(nullptr);
    // main_ is still null when SetUp stopped early.
    if (main_ && ui::IsWindow(main_->GetSafeHwnd())) main_->DestroyWindow();
    testkit::PumpPending();
    SetChildFrameShell(nullptr);
    CZorMdiChildWnd::MinimisedSlots().clear();
    FramesFixture::TearDown();
  }

  // A frame at the rectangle in MDI-client coordinates.
  TestChildFrame* MakeFrame(const Rect& rect, const wchar_t* title = L"CT Phantom") {
    auto* f = new TestChildFrame;
    f->SetOwnerFrame(main_);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(f->Create(nullptr, title, w::WS_CHILD | w::WS_VISIBLE | w::WS_OVERLAPPEDWINDOW, rect, main_));
    testkit::PumpPending();
    return f;
  }
  static Rect ParentRect(ui::Window* f) {
    Rect r;
    f->GetWindowRect(&r);
    f->GetParent()->ScreenToClient(&r);
    return r;
  }
  static Rect ScreenRect(ui::Window* f) {
    Rect r;
    f->GetWindowRect(&r);
    return r;
  }
  // The centre of a caption element in screen coordinates.
  static Point ElementCentre(CZorMdiChildWnd* f, int element) {
    // Elements are numbered 1 for minimise, 2 for maximise and 3 for close, as the hit-test
    // expectations further down show. An empty rectangle has no meaningful centre.
    const Rect r = f->GetCaptionElementScreenRect(element);
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  TestFrameShell shell_;
  TestCaption caption_;
  ui::MdiFrameWnd* main_ = nullptr;
  CCustomTitleBar* bar_ = nullptr;
};

// An edge may stick out by up to 4 px without any change; from 5 px the whole rectangle is shifted
// back, keeping its size. A bottom of 989 against 984 shifts by 5 and gives 380 to 984. On the
// right, 1285 against 1280 shifts by 5 + 2 = 7 and gives 678 to 1278.
TEST_F(ChildFrameTest, ConstrainToMonitorLeavesFourPixelsAndMovesFive) {
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  const w::HMONITOR first = ui::MonitorFromPoint(Point{10, 10}, w::MONITOR_DEFAULTTONEAREST);
  // The first monitor's usable area within the workspace: 0, 0, 1280, 984.
  const struct {
    Rect in;
    Rect out;
    bool changed;
  } cases[] = {
      {{200, 384, 800, 988}, {200, 384, 800, 988}, false},   // 4 px below the work area
      {{200, 385, 800, 989}, {200, 380, 800, 984}, true},    // 5 px: bottoms meet
      {{200, -4, 800, 400}, {200, -4, 800, 400}, false},
      {{200, -5, 800, 400}, {200, 0, 800, 405}, true},       // tops meet
      {{684, 100, 1284, 500}, {684, 100, 1284, 500}, false},
      {{685, 100, 1285, 500}, {678, 100, 1278, 500}, true},  // the excess plus 2 px
      {{-4, 100, 596, 500}, {-4, 100, 596, 500}, false},
      {{-5, 100, 595, 500}, {0, 100, 600, 500}, true},       // lefts meet
      {{100, 100, 1500, 1200}, {-2, 0, 1278, 984}, true},    // cut to the area, then moved
  };
  // The last row is 1400 x 1100, larger than the area. Cut to 1280 x 984 it has its right edge at
  // 1380 and its bottom at 1084, so it moves left by 100 + 2 and up by 100. The left edge ends at
  // -2, within the 4 px allowance.
  for (const auto& c : cases) {
    Rect r = c.in;
    EXPECT_EQ(f->ConstrainToMonitor(&r, first), c.changed) << c.in.left << "," << c.in.top;
    EXPECT_EQ(r, c.out) << c.in.left << "," << c.in.top;
  }
}

// The pointer pulls the top from 200 towards -100, but the frame must stop at the bar's bottom, y
// = 30. Only the vertical move is cut: the 40 px to the right and the size are kept.
TEST_F(ChildFrameTest, FrameDraggedUnderTitleBarStaysBelowIt) {
  TestChildFrame* f = MakeFrame(Rect{1400, 200, 2000, 650});
  const Rect before = ParentRect(f);
  // This point lies in the caption band, past the 3 px sizing border and away from the buttons.
  const Point grab{ScreenRect(f).left + 100, ScreenRect(f).top + 8};
  ASSERT_EQ(f->SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(grab.x, grab.y)), w::HTCAPTION);
  testkit::Drag(grab, Point{grab.x + 40, grab.y - 300}, 6);
  testkit::PumpPending();
  const Rect after = ParentRect(f);
  Rect bar;
  bar_->GetWindowRect(&bar);
  main_->ScreenToClient(&bar);
  EXPECT_EQ(after.top, bar.bottom);
  EXPECT_EQ(after.left, before.left + 40);
  EXPECT_EQ(after.Width(), before.Width());
  EXPECT_EQ(after.Height(), before.Height());
}

// Maximising goes through the caption button and the system command, restoring through the button
// and ToggleMaximise. Either way the frame must return to exactly the rectangle it had.
TEST_F(ChildFrameTest, OwnMaximiseFillsTheMonitorBelowTheTitleBarAndRestoresExactly) {
  TestChildFrame* f = MakeFrame(Rect{1400, 200, 2000, 650});
  const Rect before = ParentRect(f);
  // Through the caption's own maximise button and the input path.
  testkit::Click(ElementCentre(f, 2));
  testkit::PumpPending();
  EXPECT_TRUE(f->IsMaximisedOwn());
  // The system's own zoomed state must stay off, since it would fill the MDI client, which spans
  // both monitors.
  EXPECT_FALSE(f->IsZoomed());
  EXPECT_EQ(ParentRect(f), (Rect{1280, kBarHeight, 2560, 1024}));
  EXPECT_EQ(f->GetRestoreRect(), before);
  testkit::Click(ElementCentre(f, 2));
  testkit::PumpPending();
  EXPECT_FALSE(f->IsMaximisedOwn());
  EXPECT_EQ(ParentRect(f), before);

  // On the first monitor the work area ends above the taskbar; no title bar there.
  TestChildFrame* g = MakeFrame(Rect{100, 100, 500, 400});
  const Rect gBefore = ParentRect(g);
  g->SendMessage(w::WM_SYSCOMMAND, w::SC_MAXIMIZE, 0);
  EXPECT_EQ(ParentRect(g), (Rect{0, 0, 1280, 984}));
  g->ToggleMaximise();
  EXPECT_EQ(ParentRect(g), gBefore);
}

// The minimum is 150 px a cell: 4 columns give 600 and 3 rows give 450. The drag asks for 200 x
// 150 from a 700 x 550 frame, so both dimensions stop at their minimum.
TEST_F(ChildFrameTest, FixedCellsKeepSixHundredByFourHundredFiftyForFourByThree) {
  TestLayoutDocument doc;
  shell_.fixedCells = true;
  TestChildFrame* f = MakeFrame(Rect{100, 100, 800, 650});
  f->doc = &doc;
  const Rect start = ScreenRect(f);
  const Point corner{start.right - 1, start.bottom - 1};
  ASSERT_EQ(f->SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(corner.x, corner.y)), w::HTBOTTOMRIGHT);
  testkit::Drag(corner, Point{corner.x - 500, corner.y - 400}, 5);
  testkit::PumpPending();
  EXPECT_EQ(ScreenRect(f).Width(), 600);
  EXPECT_EQ(ScreenRect(f).Height(), 450);
  EXPECT_EQ(ScreenRect(f).TopLeft(), start.TopLeft());

  // Each side and corner: only a dimension below its minimum moves, at its dragged edge.
  const struct {
    // With WMSZ_LEFT a width of 200 grows to 600 by moving the left edge to 300 - 600 = -300. The
    // WMSZ_LEFT row that is too small both ways keeps its height of 100, since neither top nor
    // bottom is being dragged.
    w::UINT side;
    Rect in;
    Rect out;
  } cases[] = {
      {w::WMSZ_RIGHT, {100, 100, 300, 700}, {100, 100, 700, 700}},
      {w::WMSZ_LEFT, {100, 100, 300, 700}, {-300, 100, 300, 700}},
      {w::WMSZ_BOTTOM, {100, 100, 800, 200}, {100, 100, 800, 550}},
      {w::WMSZ_TOP, {100, 100, 800, 200}, {100, -250, 800, 200}},
      {w::WMSZ_TOPLEFT, {100, 100, 300, 200}, {-300, -250, 300, 200}},
      {w::WMSZ_BOTTOMRIGHT, {100, 100, 900, 200}, {100, 100, 900, 550}},
      {w::WMSZ_LEFT, {100, 100, 300, 200}, {-300, 100, 300, 200}},
      {w::WMSZ_RIGHT, {100, 100, 800, 700}, {100, 100, 800, 700}},
  };
  for (const auto& c : cases) {
    Rect r = c.in;
    f->EnforceMinimumCellSize(c.side, &r, 4, 3);
    EXPECT_EQ(r, c.out) << c.side;
  }
  // Without the preference the frame sizes freely.
  shell_.fixedCells = false;
  const Rect now = ScreenRect(f);
  testkit::Drag(Point{now.right - 1, now.bottom - 1}, Point{now.right - 301, now.bottom - 201}, 3);
  testkit::PumpPending();
  EXPECT_EQ(ScreenRect(f).Width(), 300);
  f->doc = nullptr;
}

// The client area is to hold the grid at the given zoom: 2 x 256 x 1.5 = 768 wide and 1 x 300 x
// 1.5 = 450 high. The zoom goes in and out by pointer, so a fit that had to be reduced reports the
// value it reached.
TEST_F(ChildFrameTest, FitWindowToZoomSizesTheViewForTheLayout) {
  TestLayoutDocument doc;
  doc.columns = 2;
  doc.rows = 1;
  doc.image = ui::Size{256, 300};
  TestChildFrame* f = MakeFrame(Rect{100, 100, 500, 400});
  f->doc = &doc;
  const Rect before = ParentRect(f);
  auto clientSize = [&] {
    Rect c;
    f->GetClientRect(&c);
    return ui::Size{c.Width(), c.Height()};
  };
  double zoom = 1.5;
  f->FitWindowToZoom(&zoom);
  EXPECT_EQ(clientSize(), (ui::Size{768, 450}));
  EXPECT_DOUBLE_EQ(zoom, 1.5);
  EXPECT_EQ(ParentRect(f).TopLeft(), before.TopLeft());
  EXPECT_EQ(doc.layoutRefreshes, 1);
  // Keeping the width: the height follows the extent's aspect.
  zoom = 0;
  // The 0 passed in is replaced by the zoom the width gives: 768 / 512 = 1.5.
  f->FitWindowToWidth(&zoom);
  EXPECT_EQ(clientSize(), (ui::Size{768, 450}));
  EXPECT_DOUBLE_EQ(zoom, 1.5);
  // Too large for the monitor: scaled down to fit it, the zoom telling what resulted.
  zoom = 4;
  f->FitWindowToZoom(&zoom);
  Rect wr = ScreenRect(f);
  EXPECT_LE(wr.Width(), 1280);
  EXPECT_LE(wr.Height(), 1024);
  EXPECT_LT(zoom, 4);
  // The width is what limits: 1280 less the two 3 px borders leaves 1274, and 1274 / 512 is about
  // 2.49. The tolerance leaves room for whole-pixel sizes.
  EXPECT_NEAR(zoom, (1280.0 - 6) / 512, 0.01);
  f->doc = nullptr;
}

// MakeFrame is not used here, as the view has to come from a creation context passed to Create.
TEST_F(ChildFrameTest, ImageViewHearsOfTheMoveLoop) {
  auto* f = new TestChildFrame;
  f->SetOwnerFrame(main_);
  ui::CreateContext context;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(TestImageView);
  ASSERT_TRUE(f->Create(nullptr, L"CT", w::WS_CHILD | w::WS_VISIBLE | w::WS_OVERLAPPEDWINDOW,
                        Rect{100, 100, 700, 550}, main_, &context));
  testkit::PumpPending();
  ui::Window* pane = ui::Window::FromHandle(ui::GetDlgItem(f->GetSafeHwnd(), w::AFX_IDW_PANE_FIRST));
  auto* view = dynamic_cast<TestImageView*>(pane);
  ASSERT_TRUE(view);
  f->SetActiveView(view);
  const Point grab{ScreenRect(f).left + 100, ScreenRect(f).top + 8};
  testkit::Drag(grab, Point{grab.x + 50, grab.y + 50}, 3);
  testkit::PumpPending();
  EXPECT_EQ(view->entered, 1);
  EXPECT_EQ(view->exited, 1);
  EXPECT_EQ(view->refreshed, 1);
}

TEST_F(ChildFrameTest, ClientAreaAndPositionNotices) {
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  // The client area: 3 px on every side, the caption band on top.
  Rect wr = ScreenRect(f), client;
  f->GetClientRect(&client);
  f->ClientToScreen(&client);
  // For the 600 x 450 frame this leaves 594 x 425; the 22 px on top already include the border.
  EXPECT_EQ(client, (Rect{wr.left + 3, wr.top + 22, wr.right - 3, wr.bottom - 3}));
  // Descendants hear of moves only while an outside window is embedded.
  TestEmbedded embedded;
  ASSERT_TRUE(embedded.Create(nullptr, L"", w::WS_CHILD | w::WS_VISIBLE, Rect{0, 0, 50, 50}, f, 1));
  f->MoveWindow(Rect{120, 120, 720, 570});
  EXPECT_EQ(embedded.notices, 0);
  f->SetNotifyPositionChanges(true);
  f->MoveWindow(Rect{140, 140, 740, 590});
  EXPECT_EQ(embedded.notices, 1);
  EXPECT_EQ(embedded.from, f->GetSafeHwnd());
  f->SetWindowPos(nullptr, 0, 0, 0, 0, w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER);
  EXPECT_EQ(embedded.notices, 1);
  // embedded is a local object whose parent window outlives it, so its own window must go first.
  embedded.DestroyWindow();
}

TEST_F(ChildFrameTest, CloseIsHitTestedBeforeMaximise) {
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  Rect elements[10];
  elements[1] = Rect{500, 4, 540, 20};
  elements[2] = Rect{540, 4, 590, 20};
  elements[3] = Rect{560, 4, 596, 20};  // overlaps the maximise button
  f->SetCaptionLayout(elements);
  const Rect wr = ScreenRect(f);
  // Offsets count from the frame's top-left corner. A hit test can also change the hot button, so
  // that state has to be read before the next call.
  auto hit = [&](int x, int y) {
    return f->SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(wr.left + x, wr.top + y));
  };
  // x = 570 lies in both the maximise and the close rectangle, and close must win; 545 lies in
  // maximise only.
  EXPECT_EQ(hit(570, 10), w::HTCLOSE);
  EXPECT_EQ(f->GetCaptionState().hotButton, 3);
  EXPECT_EQ(hit(545, 10), w::HTMAXBUTTON);
  EXPECT_EQ(hit(510, 10), w::HTMINBUTTON);
  EXPECT_EQ(hit(200, 10), w::HTCAPTION);
  EXPECT_EQ(f->GetCaptionState().hotButton, 0);
  EXPECT_EQ(hit(300, 200), w::HTCLIENT);
  EXPECT_EQ(hit(1, 200), w::HTLEFT);
  EXPECT_EQ(hit(wr.Width() - 1, wr.Height() - 1), w::HTBOTTOMRIGHT);
  // A greyed close command is never pressed.
  f->EnableCloseCommand(false);
  f->SetPressedButtonFromHit(w::HTCLOSE);
  EXPECT_EQ(f->GetCaptionState().pressedButton, 0);
  EXPECT_TRUE(f->GetCloseButtonState() & w::DFCS_INACTIVE);
}

TEST_F(ChildFrameTest, ClickOnTheCloseButtonClosesTheFrame) {
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  // The handle is copied first, because the frame object may be gone once the window closes.
  const ui::Hwnd h = f->GetSafeHwnd();
  ASSERT_FALSE(f->GetCaptionElementScreenRect(3).IsEmpty());
  testkit::Click(ElementCentre(f, 3));
  testkit::PumpPending();
  EXPECT_FALSE(ui::IsWindow(h));
}

// The same SetWindowPos call is made with moving forbidden and then allowed. Its arguments are
// position and size, so 300, 300, 200, 200 ends at 500, 500.
TEST_F(ChildFrameTest, ImmovableFrameIgnoresMovesAndMinimise) {
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  const Rect before = ParentRect(f);
  f->SetMovable(false);
  f->SetWindowPos(nullptr, 300, 300, 200, 200, w::SWP_NOZORDER);
  f->SendMessage(w::WM_SYSCOMMAND, w::SC_MINIMIZE, 0);
  EXPECT_EQ(ParentRect(f), before);
  EXPECT_FALSE(f->IsIconic());
  f->SetMovable(true);
  f->SetWindowPos(nullptr, 300, 300, 200, 200, w::SWP_NOZORDER);
  EXPECT_EQ(ParentRect(f), (Rect{300, 300, 500, 500}));
}

TEST_F(ChildFrameTest, CaptionsAreCapturedActiveAndInactive) {
  TestChildFrame* a = MakeFrame(Rect{100, 100, 700, 550}, L"CTPHANTOM - Primary");
  TestChildFrame* b = MakeFrame(Rect{1400, 200, 2000, 650}, L"CTPHANTOM - Comparison");
  main_->MDIActivate(b);
  testkit::PumpPending();
  EXPECT_TRUE(b->IsCaptionActive());
  EXPECT_FALSE(a->IsCaptionActive());
  // The active and inactive captions differ where the classic caption paints its colour.
  const std::uint32_t active = testkit::WindowPixel(b->GetSafeHwnd(), Point{100, -8});
  const std::uint32_t inactive = testkit::WindowPixel(a->GetSafeHwnd(), Point{100, -8});
  EXPECT_NE(active, inactive);
  std::filesystem::create_directories("artefacts");
  testkit::PresentWhole(main_->GetSafeHwnd());
  EXPECT_TRUE(testkit::CaptureMonitor(0, "artefacts/child_frame_caption_inactive.png"));
  EXPECT_TRUE(testkit::CaptureMonitor(1, "artefacts/child_frame_caption_active.png"));
}

// The visual-style drawing the themed caption records: part and state of each call.
struct ThemeCall {
  int part;
  int state;
};
std::vector<ThemeCall>& ThemeCalls() {
  static std::vector<ThemeCall> calls;
  return calls;
}
int g_themeObject = 0;

TEST_F(ChildFrameTest, ThemedCaptionDrawsThroughTheVisualStyle) {
  // Static because Bind is given its address and the table has to stay valid while it is bound.
  static const CUxThemeDll::Functions functions = [] {
    CUxThemeDll::Functions f;
    f.OpenThemeData = [](ui::Hwnd, const wchar_t* cls) -> HTHEME {
      return std::wstring(cls) == L"WINDOW" ? &g_themeObject : nullptr;
    };
    f.CloseThemeData = [](HTHEME) -> long { return 0; };
    f.DrawThemeBackground = [](HTHEME, w::HDC, int part, int state, const Rect*, const Rect*) -> long {
      ThemeCalls().push_back({part, state});
      return 0;
    };
    return f;
  }();
  CUxThemeDll::Instance().Bind(&functions);
  // The cursor away from where the caption buttons will be.
  testkit::MouseMove(Point{1000, 900});
  testkit::PumpPending();
  TestChildFrame* f = MakeFrame(Rect{100, 100, 700, 550});
  auto paint = [&] {
    // Cleared first, so the returned copy holds the calls of a single repaint.
    ThemeCalls().clear();
    f->SendMessage(w::WM_NCPAINT, 1, 0);
    return ThemeCalls();
  };
  // Gives the state of the first call for the part, or -1 when the part was not drawn; that is how
  // the absent maximise button is checked below.
  auto stateOf = [](const std::vector<ThemeCall>& calls, int part) {
    for (const ThemeCall& c : calls)
      if (c.part == part) return c.state;
    return -1;
  };
  main_->MDIActivate(f);
  testkit::PumpPending();
  std::vector<ThemeCall> calls = paint();
  EXPECT_EQ(stateOf(calls, WP_CAPTION), CS_ACTIVE);
  EXPECT_EQ(stateOf(calls, WP_MAXBUTTON), 1);
  EXPECT_EQ(stateOf(calls, WP_MINBUTTON), 1);
  EXPECT_EQ(stateOf(calls, WP_CLOSEBUTTON), 1);
  // Hot, pressed and greyed buttons; the own maximise shows the restore part.
  const Rect close = f->GetCaptionElementScreenRect(3);
  f->SendMessage(w::WM_NCHITTEST, 0, w::MAKELPARAM(close.left + 2, close.top + 2));
  EXPECT_EQ(stateOf(paint(), WP_CLOSEBUTTON), 2);
  f->SetPressedButtonFromHit(w::HTMAXBUTTON);
  EXPECT_EQ(stateOf(paint(), WP_MAXBUTTON), 3);
  f->SetPressedButtonFromHit(w::HTNOWHERE);
  f->EnableCloseCommand(false);
  f->SetMaximisedOwn(true);
  calls = paint();
  EXPECT_EQ(stateOf(calls, WP_CLOSEBUTTON), 4);
  EXPECT_EQ(stateOf(calls, WP_RESTOREBUTTON), 1);
  EXPECT_EQ(stateOf(calls, WP_MAXBUTTON), -1);
  // CUxThemeDll is a shared instance, so the binding would otherwise reach later tests too.
  CUxThemeDll::Instance().Bind(nullptr);
  // Without a theme the classic branch paints and nothing reaches the visual style.
  EXPECT_TRUE(paint().empty());
}

TEST_F(ChildFrameTest, MinimisedFramesTakeSlotsAboveTheTaskbar) {
  // A taller second monitor: the primary monitor does not reach the application area's bottom,
  // so the taskbar record raises the slots.
  UseDisplays(
      "monitor name=\\\\.\\DISPLAY1 rect=0,0,1280,1024 work=0,0,1280,984 primary=1\n"
      "monitor name=\\\\.\\DISPLAY2 rect=1280,0,2560,1200\n"
      "taskbar edge=bottom rect=0,984,1280,1024 autohide=0\n");
  // The monitor list has to be read again, or it would still describe the layout from SetUp.
  ASSERT_TRUE(CMultimonitorSupport::Instance().EnumerateMonitors());
  ASSERT_FALSE(CMultimonitorSupport::Instance().IsPrimaryAtBottom());
  // The platform keeps a minimised frame at its top-left: below the work area's bottom here.
  TestChildFrame* a = MakeFrame(Rect{100, 800, 700, 1000});
  a->MoveWindow(Rect{100, 970, 700, 1020});
  a->SendMessage(w::WM_SYSCOMMAND, w::SC_MINIMIZE, 0);
  testkit::PumpPending();
  ASSERT_TRUE(a->IsIconic());
  // A reference, so the later checks see the live list; slot is a copy and keeps the first
  // rectangle for comparison.
  const auto& slots = CZorMdiChildWnd::MinimisedSlots();
  ASSERT_EQ(slots.size(), 1u);
  const Rect slot = slots[0].rect;
  EXPECT_EQ(ParentRect(a), slot);
  EXPECT_EQ(slot.left, 0);
  // The slot's bottom is the work area's bottom (984 on screen) raised by the taskbar (40).
  Rect screenSlot = slot;
  a->GetParent()->ClientToScreen(&screenSlot);
  EXPECT_EQ(screenSlot.bottom, 984 - 40);
  // Restored, the slot is free for the next minimised frame.
  a->SendMessage(w::WM_SYSCOMMAND, w::SC_RESTORE, 0);
  testkit::PumpPending();
  // A freed slot stays in the list with used cleared; the next frame takes it over, which is why
  // the size is still 1 after b is minimised.
  EXPECT_FALSE(slots[0].used);
  TestChildFrame* b = MakeFrame(Rect{200, 800, 800, 1000});
  b->MoveWindow(Rect{200, 970, 800, 1020});
  b->SendMessage(w::WM_SYSCOMMAND, w::SC_MINIMIZE, 0);
  testkit::PumpPending();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].frame, b->GetSafeHwnd());
  EXPECT_EQ(ParentRect(b), slot);
}

}  // namespace
