// The MDI grid client over the window layer's MDI client: arrangements on one and two
// monitors, activation of a hidden window, the 1001-pixel client, grid sizes, single-series
// mode, the registered message, and a monitor capture against its reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/mdi_grid.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Rect;

namespace {

// Children paint themselves flat in a colour of their control id, frame included.
w::LRESULT FlatChildProc(Hwnd h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  static const w::COLORREF colours[] = {w::RGB(200, 40, 40), w::RGB(40, 160, 40),
                                        w::RGB(40, 40, 200), w::RGB(200, 200, 40),
                                        w::RGB(200, 40, 200), w::RGB(40, 200, 200)};
  // The remainder keeps the index within the six colours for any id, so a seventh id in a row
  // takes the first colour again.
  const auto colour = colours[static_cast<std::size_t>(ui::GetDlgCtrlID(h)) % 6];
  switch (m) {
    case w::WM_NCPAINT: {
      w::HDC dc = ui::GetWindowDC(h);
      Rect r;
      ui::GetWindowRect(h, &r);
      // The window DC has its origin at the window's own corner, while GetWindowRect answers in
      // screen coordinates. Only the size is used, so a window at 100 to 420 is filled from 0 to
      // 320.
      const Rect all{0, 0, r.right - r.left, r.bottom - r.top};
      w::HBRUSH b = ui::CreateSolidBrush(colour);
      ui::FillRect(dc, &all, b);
      ui::DeleteObject(b);
      ui::ReleaseDC(h, dc);
      return 0;
    }
    case w::WM_NCACTIVATE:
      // Answering here keeps the default handling from drawing a caption over the flat colour when
      // the activation changes.
      return w::TRUE;
    case w::WM_ERASEBKGND:
      // Reports the background as erased, since the paint below covers the whole client area.
      return 1;
    case w::WM_PAINT: {
      w::PAINTSTRUCT ps;
      // BeginPaint also marks the area as valid. Without it the window would be asked to paint
      // again and again.
      w::HDC dc = ui::BeginPaint(h, &ps);
      Rect r;
      ui::GetClientRect(h, &r);
      w::HBRUSH b = ui::CreateSolidBrush(colour);
      ui::FillRect(dc, &r, b);
      ui::DeleteObject(b);
      ui::EndPaint(h, &ps);
      return 0;
    }
    default:
      // Everything else must go to the MDI child procedure and not to the plain default one,
      // because it does the child's part in activation and sizing.
      return ui::DefMDIChildProc(h, m, wp, lp);
  }
}

const wchar_t* ChildClass() {
  // The initialiser of the static runs once, at the first call, so the class is registered a
  // single time however many children the tests create.
  static const wchar_t* name = [] {
    w::WNDCLASS wc;
    wc.lpfnWndProc = &FlatChildProc;
    wc.lpszClassName = L"GridTestChild";
    ui::RegisterClass(&wc);
    return L"GridTestChild";
  }();
  return name;
}

// The subclassing client: every message goes to the grid first.
class GridClient : public ui::Window {
 public:
  CMDIClientImpl grid;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    w::LRESULT result = 0;
    // When the grid handles a message its result is final. Otherwise the base window handles it,
    // which keeps the client an ordinary MDI client.
    if (grid.HandleMessage(m, wp, lp, &result)) return result;
    return ui::Window::WindowProc(m, wp, lp);
  }
};

class SingleSeries : public IGridClientServices {
 public:
  bool IsSingleSeriesMode() override { return true; }
};

ui::DisplaySnapshot Monitors(int count, int width = 640) {
  // Starts from a full three-screen snapshot so the fields not set below have values. Counts up to
  // three therefore work from complete entries.
  ui::DisplaySnapshot s = uitest::ThreeScreens();
  s.monitors.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The monitors stand side by side without gaps, and the work area equals the whole monitor.
    // Two of width 640 cover 0 to 640 and 640 to 1280, with a virtual screen 1280 wide.
    s.monitors[static_cast<std::size_t>(i)].rect = Rect{width * i, 0, width * (i + 1), 480};
    s.monitors[static_cast<std::size_t>(i)].work = s.monitors[static_cast<std::size_t>(i)].rect;
  }
  s.virtualScreen = Rect{0, 0, width * count, 480};
  return s;
}

class MdiGridTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
  void TearDown() override {
    // Children go first, through the client, so the grid sees each one leave. Those a test has
    // already destroyed are skipped.
    for (Hwnd c : children)
      if (ui::IsWindow(c)) ui::SendMessage(client->m_hWnd, w::WM_MDIDESTROY, reinterpret_cast<w::WPARAM>(c), 0);
    if (client) client->DestroyWindow();
    client.reset();
    if (host) ui::DestroyWindow(host);
    // The display configuration, the services and the grid mode are shared by the whole process.
    // They are reset so the next test does not start with pointers to this test's objects.
    ui::UseDisplayConfig(nullptr);
    SetGridClientServices(nullptr);
    CMDIClientImpl::SetGridMode(false);
  }
  // A borderless host of the size with an MDI client filling it; the grid on.
  void Make(int monitors, int hostWidth, int monitorWidth = 640, bool grid = true) {
    // The snapshot is kept in the fixture because only its address is handed on. It has to be in
    // place before the host window is created.
    config = Monitors(monitors, monitorWidth);
    ui::UseDisplayConfig(&config);
    CMDIClientImpl::SetGridMode(grid);
    host = ui::CreateWindowEx(0, ctltest::HostClass(), L"Grid host", w::WS_POPUP | w::WS_VISIBLE, 0,
                              0, hostWidth, 480, nullptr, nullptr, nullptr, nullptr);
    ui::RegisterMdiClientClass();
    w::CLIENTCREATESTRUCT ccs;
    Hwnd h = ui::CreateWindowEx(0, L"MDIClient", L"", w::WS_CHILD | w::WS_VISIBLE, 0, 0, hostWidth,
                                480, host, nullptr, nullptr, &ccs);
    client = std::make_unique<GridClient>();
    ASSERT_TRUE(client->SubclassWindow(h));
    client->grid.SetClientWindow(client.get());
    // Changes neither place nor size. SWP_FRAMECHANGED makes the window work out its client area
    // again, this time through the subclassing grid, and the tests rely on the result: a 640 by
    // 480 window with a client of 636 by 476.
    ui::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                     w::SWP_FRAMECHANGED | w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER);
  }
  Hwnd AddChild() {
    w::MDICREATESTRUCT mcs;
    mcs.szClass = ChildClass();
    mcs.szTitle = L"Series";
    // Default values are enough for place and size, since the grid puts the window into its cell.
    mcs.x = mcs.y = mcs.cx = mcs.cy = static_cast<int>(w::CW_USEDEFAULT);
    mcs.style = w::WS_VISIBLE | w::WS_OVERLAPPEDWINDOW;
    auto c = reinterpret_cast<Hwnd>(
        ui::SendMessage(client->m_hWnd, w::WM_MDICREATE, 0, reinterpret_cast<w::LPARAM>(&mcs)));
    children.push_back(c);
    // Work the creation has queued is done here, so callers can read final positions and
    // visibility straight away.
    ui::testkit::PumpPending();
    return c;
  }
  Rect InClient(Hwnd c) {
    Rect r;
    ui::GetWindowRect(c, &r);
    // A null source window means screen coordinates. The result is relative to the client area,
    // inside its frame, as the expected numbers are.
    ui::MapWindowPoints(nullptr, client->m_hWnd, &r);
    return r;
  }
  Hwnd Active() {
    return reinterpret_cast<Hwnd>(ui::SendMessage(client->m_hWnd, w::WM_MDIGETACTIVE, 0, 0));
  }

  ui::DisplaySnapshot config;
  Hwnd host = nullptr;
  std::unique_ptr<GridClient> client;
  std::vector<Hwnd> children;
};

// Comparing rectangles as text makes a failure print all four edges at once.
std::string Text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

TEST_F(MdiGridTest, OneMonitorDefaultGridAndActivationSwap) {
  Make(1, 640);
  Rect inner;
  ui::GetClientRect(client->m_hWnd, &inner);
  EXPECT_EQ(Text(inner), "0,0,636,476");  // the 2-pixel frame
  Hwnd a = AddChild(), b = AddChild(), c = AddChild();
  // The default grid has one column and two rows, so each cell is 476 / 2 = 238 high. The third
  // window has no cell and is hidden.
  EXPECT_EQ(Text(InClient(a)), "0,0,636,238");
  EXPECT_EQ(Text(InClient(b)), "0,238,636,476");
  EXPECT_FALSE(ui::IsWindowVisible(c));
  EXPECT_TRUE(ui::IsWindowVisible(a) && ui::IsWindowVisible(b));
  // Creating further windows did not take the activation away from the first.
  EXPECT_EQ(Active(), a);
  EXPECT_EQ(CMDIClientImpl::GetCurrentGridClient(), &client->grid);
  // The hidden window takes the active window's place.
  ui::SendMessage(client->m_hWnd, w::WM_MDIACTIVATE, reinterpret_cast<w::WPARAM>(c), 0);
  ui::testkit::PumpPending();
  EXPECT_EQ(Active(), c);
  // The two windows swap places: the hidden one goes from index 2 to 0 and the one that was active
  // from 0 to 2. The window between them keeps index 1.
  EXPECT_EQ(client->grid.IndexOf(c), 0);
  EXPECT_EQ(client->grid.IndexOf(a), 2);
  EXPECT_EQ(Text(InClient(c)), "0,0,636,238");
  EXPECT_FALSE(ui::IsWindowVisible(a));
  // A destroyed window leaves the list in order.
  ui::SendMessage(client->m_hWnd, w::WM_MDIDESTROY, reinterpret_cast<w::WPARAM>(b), 0);
  EXPECT_EQ(client->grid.GetWindowCount(), 2);
  // Removing index 1 moves the window behind it up from 2 to 1, and an index past the end now
  // gives null.
  EXPECT_EQ(client->grid.GetWindowAt(1), a);
  EXPECT_EQ(client->grid.GetWindowAt(2), nullptr);
}

TEST_F(MdiGridTest, TwoMonitorsTwoByTwoHideTheNinth) {
  Make(2, 1280);
  client->grid.SetGridSize(SGridSize{2, 2});
  EXPECT_TRUE(client->grid.IsGridSizeSet());
  std::vector<Hwnd> w9;
  for (int i = 0; i < 9; ++i) w9.push_back(AddChild());
  EXPECT_EQ(client->grid.GetScreenCount(), 2);
  // Capacity counts all screens: 2 screens of 2 by 2 cells make 8, so the ninth window is the
  // first one without a cell.
  EXPECT_EQ(client->grid.GetCapacity(), 8);
  // Screen 0: client 0..638 (the monitor's right edge at 638 in client coordinates).
  EXPECT_EQ(Text(InClient(w9[0])), "0,0,319,238");
  EXPECT_EQ(Text(InClient(w9[3])), "319,238,638,476");
  // Screen 1 starts at 638 and ends at the client's right edge, 1276.
  EXPECT_EQ(Text(InClient(w9[4])), "638,0,957,238");
  EXPECT_EQ(Text(InClient(w9[7])), "957,238,1276,476");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(ui::IsWindowVisible(w9[static_cast<std::size_t>(i)])) << i;
  EXPECT_FALSE(ui::IsWindowVisible(w9[8]));
  std::vector<Rect> rects;
  EXPECT_EQ(client->grid.GetVisibleWindowRects(rects), 8);
  // One screen's cells only: GetWindowAtCell answers with one screen.
  EXPECT_EQ(client->grid.GetWindowAtCell(SGridCell{0, 0}), nullptr);
  // This window is on the second screen, so it has no cell in the single-screen answer and its
  // column is -1.
  EXPECT_EQ(client->grid.GetCellOfWindow(w9[5]).column, -1);
  EXPECT_EQ(client->grid.GetCellOfWindow(w9[3]).column, 1);
  EXPECT_EQ(client->grid.GetCellOfWindow(w9[3]).row, 1);
  // A second arrangement with nothing changed moves nothing.
  const int moves = client->grid.GetMoveCount();
  client->grid.Arrange(false, false, true);
  EXPECT_EQ(client->grid.GetMoveCount(), moves);
}

TEST_F(MdiGridTest, OddClientWidthLeavesAnEmptyColumn) {
  // The host is 1005 wide, which leaves 1001 for the client after the frame. The monitor is wider,
  // at 1280, so the client's own edge is the limit.
  Make(1, 1005, 1280);
  client->grid.SetGridSize(SGridSize{2, 1});
  Hwnd a = AddChild(), b = AddChild();
  EXPECT_EQ(Text(InClient(a)), "0,0,500,476");
  // 1001 / 2 is 500 in whole numbers, so the cells end at 500 and 1000. The one column left over
  // stays empty rather than widening the last cell.
  EXPECT_EQ(Text(InClient(b)), "500,0,1000,476");
  EXPECT_EQ(client->grid.GetWindowAtCell(SGridCell{1, 0}), b);
  // The size is two columns by one row, so row 1 does not exist and the answer is null.
  EXPECT_EQ(client->grid.GetWindowAtCell(SGridCell{0, 1}), nullptr);
  EXPECT_EQ(client->grid.GetCellRect(Rect{0, 0, 1001, 476}, 1).right, 1000);
}

TEST_F(MdiGridTest, GridSizesAndIndexMoves) {
  Make(1, 640);
  Hwnd a = AddChild(), b = AddChild();
  EXPECT_FALSE(client->grid.IsGridSizeSet());
  // A size with no columns is refused as a whole: the grid does not count as set and keeps its
  // default of two rows.
  client->grid.SetGridSize(SGridSize{0, 3});
  EXPECT_FALSE(client->grid.IsGridSizeSet());
  EXPECT_EQ(client->grid.GetGridSize().rows, 2);
  const int moves = client->grid.GetMoveCount();
  // This equals the default arrangement. It marks the size as set by the caller, but the windows
  // are already in place and none is moved.
  client->grid.SetGridSize(SGridSize{1, 2});
  EXPECT_TRUE(client->grid.IsGridSizeSet());
  EXPECT_EQ(client->grid.GetMoveCount(), moves);
  client->grid.MoveWindowToIndex(a, 7);  // outside the list: nothing
  client->grid.MoveWindowToIndex(nullptr, 0);
  EXPECT_EQ(client->grid.IndexOf(a), 0);
  // Index 7 and a null window changed nothing above. This move is within the list, so the other
  // window takes over index 0.
  client->grid.MoveWindowToIndex(a, 1);
  EXPECT_EQ(client->grid.IndexOf(a), 1);
  EXPECT_EQ(client->grid.IndexOf(b), 0);
  // With two cells, index 5 wraps round to 5 % 2 = 1, which is column 0 and row 1. The index need
  // not belong to a window.
  SGridCell cell = client->grid.GetCellOfIndex(5);
  EXPECT_EQ(cell.column, 0);
  EXPECT_EQ(cell.row, 1);
}

TEST_F(MdiGridTest, SingleSeriesIsAnOrdinaryClientButTheMessageAnswers) {
  SingleSeries services;
  // Set before the client is made, so the mode already holds when the first child is added. The
  // child exists, but the grid does not list it.
  SetGridClientServices(&services);
  Make(1, 640);
  Hwnd a = AddChild();
  EXPECT_EQ(client->grid.GetWindowCount(), 0);
  EXPECT_TRUE(ui::IsWindow(a));
  const auto answer =
      ui::SendMessage(client->m_hWnd, CMDIClientImpl::GetLayoutPointerMessage(), 0, 0);
  auto* layout = reinterpret_cast<ISimpleGridViewLayout*>(answer);
  // The pointer arrives as a plain integer in the message result, so it is checked against the
  // registered clients before it is used. An ASSERT stops the test before the call below could go
  // through a bad pointer.
  ASSERT_TRUE(CMDIClientImpl::IsRegisteredClientImpl(layout));
  EXPECT_EQ(layout->GetClientWindow(), client.get());
  EXPECT_FALSE(CMDIClientImpl::IsRegisteredClientImpl(nullptr));
  int local = 0;
  // The address is valid but belongs to an int, so being non-null is not enough to be accepted.
  EXPECT_FALSE(CMDIClientImpl::IsRegisteredClientImpl(&local));
}

TEST_F(MdiGridTest, EnableGridCollectsTheChildrenAndOffReleasesThem) {
  // The grid is off while the children are created, so they are not listed. Turning it on has to
  // find windows that already exist.
  Make(1, 640, 640, false);
  Hwnd a = AddChild(), b = AddChild(), c = AddChild();
  EXPECT_EQ(client->grid.GetWindowCount(), 0);
  client->grid.EnableGrid(true, false, false);
  ui::testkit::PumpPending();
  EXPECT_EQ(client->grid.GetWindowCount(), 3);
  int visible = ui::IsWindowVisible(a) + ui::IsWindowVisible(b) + ui::IsWindowVisible(c);
  // All three are collected but the default grid has two cells, so one is hidden.
  EXPECT_EQ(visible, 2);
  // Turning the grid off with these arguments empties its list, gives up its place as the current
  // grid client and leaves all three children hidden.
  client->grid.EnableGrid(false, true, false);
  EXPECT_EQ(client->grid.GetWindowCount(), 0);
  EXPECT_EQ(CMDIClientImpl::GetCurrentGridClient() == &client->grid, false);
  EXPECT_FALSE(ui::IsWindowVisible(a) || ui::IsWindowVisible(b) || ui::IsWindowVisible(c));
}

TEST_F(MdiGridTest, MonitorCaptureMatchesItsReference) {
  Make(1, 640);
  client->grid.SetGridSize(SGridSize{2, 2});
  for (int i = 0; i < 5; ++i) AddChild();
  // The condition is never true, so messages are pumped until the limit of 100 runs out. This lets
  // the painting finish before the capture.
  ui::testkit::PumpUntil([] { return false; }, 100);
  const std::string png = uitest::Artefact("mdi_grid_monitor0.png");
  ASSERT_TRUE(ui::testkit::CaptureMonitor(0, png));
  const std::string golden = std::string(ZOR_TEST_DATA) + "/golden/mdi_grid_monitor0.png";
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
  // missing reference shows up as a difference from the capture.
  auto bytes = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // With the variable set, the new capture replaces the reference first and the comparison below
  // then matches it. Without it the two files must be equal byte for byte, not just look the same.
  if (std::getenv("ZOR_UPDATE_GOLDEN")) std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(bytes(png) == bytes(golden)) << "see " << png;
}

}  // namespace
