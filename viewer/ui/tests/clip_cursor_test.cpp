// The cursor clip scope and the monitor collection over configured displays.
#include "viewer/ui/clip_cursor.h"

#include <gtest/gtest.h>

#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Returns the clip rectangle in force by value, so it can be compared in one expression.
ui::Rect CurrentClip() {
  ui::Rect r{};
  ui::GetClipCursor(&r);
  return r;
}

// Three monitors the system reports right to left: B (1280..2560), A (0..1280), C (2560..3200),
// the task bar along the bottom of A.
ui::DisplaySnapshot Reversed(bool autoHide) {
  ui::DisplaySnapshot s = uitest::ThreeScreens();
  // Index 0 is the middle monitor and index 1 the leftmost, so a collector that kept the system's
  // order would fail the checks by index.
  s.monitors[0].rect = ui::Rect{1280, 0, 2560, 1024};
  s.monitors[1].rect = ui::Rect{0, 0, 1280, 1024};
  s.monitors[2].rect = ui::Rect{2560, 0, 3200, 480};
  // The work areas equal the full rectangles, so the task bar's strip is not yet taken off. The
  // shorter rectangle expected for A must therefore come from the task bar data set below.
  for (auto& m : s.monitors) m.work = m.rect;
  s.virtualScreen = ui::Rect{0, 0, 3200, 1024};
  s.taskbar.present = true;
  s.taskbar.rect = ui::Rect{0, 984, 1280, 1024};
  s.taskbar.autoHide = autoHide;
  return s;
}

class CollectMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
  // The tests install a pointer to a snapshot on their own stack; the null takes it out again.
  void TearDown() override { ui::UseDisplayConfig(nullptr); }
};

}  // namespace

TEST_F(CollectMonitorsTest, ClipIsRestoredOnceAndByTheDestructor) {
  const ui::Rect outer{0, 0, 600, 400}, inner{10, 20, 110, 220};
  // Sets a known clip for the scope object to save and give back.
  ui::ClipCursor(&outer);
  {
    CClipCursor clip;
    clip.Clip(inner);
    EXPECT_EQ(CurrentClip(), inner);
    clip.Release();
    EXPECT_EQ(CurrentClip(), outer);
    ui::ClipCursor(&inner);  // someone else clips meanwhile
    clip.Release();          // nothing saved any more
    EXPECT_EQ(CurrentClip(), inner);
    // Clipping again after a release saves anew. The clip in force is now inner, so the destructor
    // must bring back inner and not outer.
    clip.Clip(ui::Rect{1, 1, 5, 5});
  }
  EXPECT_EQ(CurrentClip(), inner) << "the destructor gave the saved clip back";
  ui::ClipCursor(nullptr);
}

TEST_F(CollectMonitorsTest, AllMonitorsLeftToRightLessAVisibleTaskBar) {
  struct Case {
    bool autoHide;
    // A visible task bar starts at 984, which cuts A's height of 1024 by 40; a hidden one takes
    // nothing away.
    int bottomOfA;
  } cases[] = {{false, 984}, {true, 1024}};
  for (const Case& c : cases) {
    const ui::DisplaySnapshot s = Reversed(c.autoHide);
    ui::UseDisplayConfig(&s);
    SCollectMonitors monitors;
    ASSERT_EQ(monitors.Collect(nullptr), 3);
    EXPECT_EQ(monitors.m_rects[0], (ui::Rect{0, 0, 1280, c.bottomOfA})) << c.autoHide;
    EXPECT_EQ(monitors.m_rects[1], (ui::Rect{1280, 0, 2560, 1024}));
    EXPECT_EQ(monitors.m_rects[2], (ui::Rect{2560, 0, 3200, 480}));
    // Handles move with their rectangles: A is the system's second monitor.
    w::MONITORINFO info;
    ASSERT_TRUE(ui::GetMonitorInfo(monitors.m_monitors[0], &info));
    EXPECT_EQ(info.rcMonitor.left, 0);
    // The narrowest monitor is C with 3200 - 2560 = 640; A and B are both 1280 wide.
    EXPECT_EQ(monitors.m_minWidth, 640);
    EXPECT_EQ(monitors.m_maxWidth, 1280);
  }
}

TEST_F(CollectMonitorsTest, AWindowOverTwoMonitorsYieldsThoseTwoAndEarlierResultsGo) {
  const ui::DisplaySnapshot s = Reversed(false);
  ui::UseDisplayConfig(&s);
  SCollectMonitors monitors;
  monitors.Collect(nullptr);
  // The window spans x from 1000 to 1600 and so crosses the border at 1280 between A and B, but
  // stays clear of C at 2560.
  ui::Hwnd window = ctltest::MakeHost(nullptr, w::WS_POPUP, 1000, 100, 600, 300);
  ASSERT_NE(window, nullptr);
  // The same object held three monitors from the call before. A count of 2, with A at index 0,
  // shows that the new result replaces the old one and is not appended.
  ASSERT_EQ(monitors.Collect(window), 2);
  EXPECT_EQ(monitors.m_rects[0].left, 0);
  EXPECT_EQ(monitors.m_rects[1].left, 1280);
  EXPECT_EQ(monitors.m_maxWidth, 1280);
  ui::DestroyWindow(window);
}
