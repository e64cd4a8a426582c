// The toolbar managers on one and on three configured monitors, descriptions docked beside
// each other, and toolbar strips prepared as 24-pixel buttons.
#include <gtest/gtest.h>

#include "platform/ui/framework/frame.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/ui/toolbar_managers.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// Runs the toolbar managers against monitor layouts that each test makes up. The fixture installs
// the layout first, then creates the frame, and only then the manager, so that the manager finds
// both in place. Tests read back docked rectangles, window titles, button counts and assigned
// monitors, and lay out again to see that the result is stable. The same strip id feeds the
// manager, the toolbar descriptions and the image loader.
constexpr w::UINT kStrip = 720;

class StripManager : public CCustomToolbarManager {
 public:
  using CCustomToolbarManager::CCustomToolbarManager;
  w::UINT GetToolBarInfo() override { return kStrip; }
};

// Places monitors from left to right without gaps: widths 640, 640 and 40 start at 0, 640 and 1280
// and make a virtual screen 1320 wide. The work area equals the monitor, so no taskbar takes
// space.
ui::DisplaySnapshot Monitors(std::vector<int> widths) {
  ui::DisplaySnapshot s = uitest::ThreeScreens();
  s.monitors.resize(widths.size(), s.monitors[0]);
  int x = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    s.monitors[i].rect = s.monitors[i].work = Rect{x, 0, x + widths[i], 480};
    s.monitors[i].deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
    x += widths[i];
  }
  s.virtualScreen = Rect{0, 0, x, 480};
  return s;
}

class ToolbarManagersTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
  void TearDown() override {
    // The manager was given the frame pointer, so it goes before the frame's window is destroyed.
    manager.reset();
    // The frame is null in a test that did not call Make, such as the strip test.
    if (frame && ui::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    ui::UseDisplayConfig(nullptr);
  }
  void Make(std::vector<int> widths, int frameWidth) {
    config = Monitors(widths);
    ui::UseDisplayConfig(&config);
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Frame", w::WS_POPUP, Rect{0, 0, frameWidth, 400}));
    frame->ShowWindow(w::SW_SHOW);
    // Restarting the counter keeps the ids independent of the tests that ran earlier in the same
    // process.
    CCustomToolbarManager::ResetIdCounter();
    manager = std::make_unique<StripManager>(frame, L"Tools");
    manager->Create();
    // Handles messages queued during creation before the test reads any state.
    ui::testkit::PumpPending();
  }
  // UseDisplayConfig gets the address of this member, so it must stay alive until TearDown passes
  // null.
  ui::DisplaySnapshot config;
  ui::FrameWnd* frame = nullptr;
  std::unique_ptr<StripManager> manager;
};

TEST_F(ToolbarManagersTest, OneMonitorOnlyRedocksTheMainToolbar) {
  Make({640}, 640);
  ASSERT_NE(manager->GetMainToolBar(), nullptr);
  EXPECT_EQ(ui::GetWindowText(manager->GetMainToolBar()->m_hWnd), L"Tools");
  EXPECT_EQ(manager->GetMainToolBar()->GetCount(), 3);
  EXPECT_TRUE(manager->GetCopies().empty());
  manager->Layout();
  EXPECT_TRUE(manager->GetCopies().empty());
}

TEST_F(ToolbarManagersTest, ThreeMonitorsGetTwoCopiesAtTheSamePlace) {
  Make({640, 640, 640}, 1920);
  ASSERT_EQ(manager->GetCopies().size(), 2u);
  const Rect main = manager->GetDockedRect(manager->GetMainToolBar());
  for (int i = 0; i < 2; ++i) {
    ui::ToolBar* copy = manager->GetCopies()[static_cast<std::size_t>(i)];
    // Monitor 0 holds the main toolbar, so copy 0 belongs to monitor 1 and carries that number in
    // its title.
    EXPECT_EQ(ui::GetWindowText(copy->m_hWnd), L"Tools on Monitor " + std::to_wstring(i + 1));
    const Rect r = manager->GetDockedRect(copy);
    EXPECT_EQ(r.top, main.top);
    EXPECT_EQ(r.bottom - r.top, main.bottom - main.top);
    // The monitors are 640 wide, so 640 is taken off the first copy's left edge and 1280 off the
    // second's before comparing with the main toolbar.
    EXPECT_EQ(r.left - 640 * (i + 1), main.left) << "same offset within its monitor";
    EXPECT_EQ(r.right - r.left, main.right - main.left);
    EXPECT_EQ(GetToolbarMonitorSupport()->GetAssignedMonitor(copy), i + 1);
    EXPECT_EQ(copy->GetCount(), 3);
  }
  // A later layout keeps the copies.
  manager->Layout();
  EXPECT_EQ(manager->GetCopies().size(), 2u);
}

TEST_F(ToolbarManagersTest, NarrowMonitorGetsNoCopy) {
  // The frame spans all three monitors, 640 + 640 + 40 = 1320, so the missing copy is due to the
  // narrow monitor and not to a frame that fails to reach it.
  Make({640, 640, 40}, 1320);
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  EXPECT_EQ(ui::GetWindowText(manager->GetCopies()[0]->m_hWnd), L"Tools on Monitor 1");
}

TEST_F(ToolbarManagersTest, DescriptionsDockBesideEachOther) {
  Make({640}, 640);
  CZorToolBarManager zor(frame, frame->m_hWnd);
  SToolBarDescription first;
  first.id = 0xE950;
  first.name = L"First";
  first.loadValue1 = kStrip;
  // Starts as a copy so that both share the strip; only the id, the name and the docking neighbour
  // differ.
  SToolBarDescription second = first;
  second.id = 0xE951;
  second.name = L"Second";
  second.dockBeside = 0xE950;
  EXPECT_TRUE(zor.AddToolBar(first));
  EXPECT_TRUE(zor.AddToolBar(second));
  // An id that has already been added is refused.
  EXPECT_FALSE(zor.AddToolBar(first));
  ASSERT_TRUE(zor.CreateAll(-1));
  ui::ToolBar* a = zor.FindToolBar(0xE950);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(zor.FindToolBar(0xE951), nullptr);
  EXPECT_EQ(zor.FindToolBar(1), nullptr);
  frame->RecalcLayout();
  Rect ra;
  ui::GetWindowRect(a->m_hWnd, &ra);
  const Rect beside = zor.GetDockedRect(0xE951);
  // The expected rectangle starts one pixel right of the first toolbar's left edge, not past its
  // right edge.
  EXPECT_EQ(beside.left, ra.left + 1);
  EXPECT_EQ(beside.top, ra.top);
  const ui::ToolBarButton button;
  // The last entry ends the table. Its button is null, yet a search for null must find nothing, so
  // the end has to be recognised before buttons are compared. A hit points into this array, which
  // must therefore outlive its use.
  const SMenuButtonEntry table[] = {{7, &button}, {0, nullptr}};
  zor.SetMenuButtonTable(table);
  EXPECT_EQ(zor.FindMenuButtonEntry(&button), &table[0]);
  EXPECT_EQ(zor.FindMenuButtonEntry(nullptr), nullptr);
}

TEST_F(ToolbarManagersTest, SixteenPixelStripBecomesTwentyFourPixelButtons) {
  uitest::SchemeDouble scheme;
  ui::ToolBarImages images;
  ASSERT_TRUE(LoadToolBarImages(&images, kStrip));
  EXPECT_EQ(images.GetImageSize().cx, 24);
  EXPECT_EQ(images.GetImageSize().cy, 24);
  EXPECT_EQ(images.GetCount(), 3);
  EXPECT_FALSE(LoadToolBarImages(&images, 12345));
}

}  // namespace
