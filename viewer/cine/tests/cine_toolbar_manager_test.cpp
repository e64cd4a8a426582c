/*
 * Checks how the cine toolbar manager picks its toolbar resource, shows and hides its toolbars,
 * and keeps the copies on several monitors in step. The fixture installs a fake host, makes a
 * frame at a chosen place and builds the manager on it, so the frame's position decides which
 * monitors count. The host and the lights setting are global and are put back after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/cine/cine_toolbar_manager.h"
#include "viewer/cine/global_cine_ctrl.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// With 1 the manager creates its toolbars; with 2, the default here, it creates none and reports
// that it should hide.
class CStudyHost : public IGlobalCineHost {
 public:
  int GetCachedCineStudy() override { return cached; }
  int cached = 2;
};

class CExposedManager : public CCineToolbarManager {
 public:
  using CCineToolbarManager::CCineToolbarManager;
  // Makes the resource id public, which the base class picks from the monitor's width and the
  // lights setting.
  UINT Resource() { return GetToolBarInfo(); }
};

class CineToolbarManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    GetGlobalCineCtrl().SetHost(&host);
  }
  void TearDown() override {
    // The manager was built on the frame, so it goes first, while the frame still exists.
    manager.reset();
    if (frame && ui::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    GetGlobalCineCtrl().SetHost(nullptr);
    SetCineToolbarLights(L"off");
  }
  // A frame on the 1280-pixel second monitor, or across both.
  void Make(ui::Rect rect) {
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Frame", WS_POPUP, rect));
    frame->ShowWindow(SW_SHOW);
    // The id counter is static and would otherwise carry on from the previous test's toolbars.
    CCustomToolbarManager::ResetIdCounter();
    manager = std::make_unique<CExposedManager>(frame);
    manager->EnsureCreated();
    ui::testkit::PumpPending();
  }
  std::wstring Label(ui::ToolBar* toolbar) {
    return ui::GetWindowText(CCineToolbarManager::SpeedButton(toolbar)->GetLabel());
  }

  CStudyHost host;
  ui::FrameWnd* frame = nullptr;
  std::unique_ptr<CExposedManager> manager;
};

// The width limits are inclusive at 1500, 1100 and 1000 pixels: 1500 takes the largest set and
// 1499 the next. In each set the lights-on resource is the lights-off id plus 2.
TEST(CineToolbarResource, ByMonitorWidthAndLights) {
  struct SCase {
    int width;
    UINT off, on;
  } cases[] = {{2560, 65208, 65210}, {1500, 65208, 65210}, {1499, 65212, 65214}, {1280, 65212, 65214},
               {1100, 65212, 65214}, {1099, 65216, 65218}, {1000, 65216, 65218}, {999, 65220, 65222},
               {640, 65220, 65222}};
  for (const SCase& c : cases) {
    EXPECT_EQ(CCineToolbarManager::ResourceForWidth(c.width, false), c.off) << c.width;
    EXPECT_EQ(CCineToolbarManager::ResourceForWidth(c.width, true), c.on) << c.width;
  }
  struct SLights {
    const wchar_t* value;
    bool before, after;
  } lights[] = {{L"on", false, true}, {L"ON", false, true}, {L"Off", true, false},
                {L"yes", true, true}, {L"", false, false}};
  for (const SLights& l : lights) {
    SetCineToolbarLights(l.before ? L"on" : L"off");
    // Case does not matter, and a value that is neither on nor off, such as "yes", leaves the
    // setting as it was. That is why each case starts from a given state.
    SetCineToolbarLights(l.value);
    EXPECT_EQ(GetCineToolbarLights(), l.after) << std::string(l.value, l.value + wcslen(l.value));
  }
  SetCineToolbarLights(L"off");
}

TEST_F(CineToolbarManagerTest, NoToolbarWithoutACineStudy) {
  host.cached = 2;
  Make(ui::Rect{1950, 50, 2950, 650});
  // ShowOnMonitor must cope with having no toolbar: it only stores the index.
  EXPECT_EQ(manager->GetMainToolBar(), nullptr);
  EXPECT_TRUE(manager->ShouldHide());
  manager->ShowOnMonitor(1, false);
  EXPECT_EQ(manager->GetHiddenIndex(), 1) << "only remembered";
}

TEST_F(CineToolbarManagerTest, ThirtySixPixelButtonsOnTheNarrowMonitor) {
  host.cached = 1;
  Make(ui::Rect{1950, 50, 2950, 650});
  EXPECT_EQ(manager->Resource(), 65212u);
  SetCineToolbarLights(L"on");
  EXPECT_EQ(manager->Resource(), 65214u);
  ui::ToolBar* main = manager->GetMainToolBar();
  ASSERT_NE(main, nullptr);
  EXPECT_GE(main->CommandToIndex(CCineToolbarManager::kPlayPause), 0);
  EXPECT_LT(main->CommandToIndex(CCineToolbarManager::kPauseImage), 0) << "the pause image's button goes";
  ASSERT_NE(CCineToolbarManager::SpeedButton(main), nullptr);
  EXPECT_EQ(manager->GetSpeed(), 100);
  EXPECT_EQ(Label(main), L"Cine Speed: 100%");
  // Nothing remembered: -1 changes nothing.
  manager->ShowOnMonitor(-1, true);
  EXPECT_EQ(manager->GetHiddenIndex(), -1);
  EXPECT_TRUE(main->IsWindowVisible());
  // Hiding stores the monitor's index, and a later call with -1 shows that monitor again and
  // clears the index.
  manager->ShowOnMonitor(0, false);
  EXPECT_FALSE(main->IsWindowVisible());
  EXPECT_EQ(manager->GetHiddenIndex(), 0);
  manager->ShowOnMonitor(-1, true);
  EXPECT_TRUE(main->IsWindowVisible());
  EXPECT_EQ(manager->GetHiddenIndex(), -1);
}

TEST_F(CineToolbarManagerTest, MovingOneCopysSliderMovesAndRelabelsAll) {
  host.cached = 1;
  Make(ui::Rect{0, 0, 3200, 800});
  ASSERT_NE(manager->GetMainToolBar(), nullptr);
  // The frame lies across both monitors, so there is one copy besides the main toolbar.
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  ui::ToolBar* copy = manager->GetToolbar(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(manager->GetToolbar(2), nullptr);
  CCineSliderButton* copySlider = CCineToolbarManager::SpeedButton(copy);
  ASSERT_NE(copySlider, nullptr);
  ASSERT_NE(copySlider->GetSlider().m_hWnd, nullptr);
  // 4 is TB_THUMBPOSITION, the end of a drag, and 5 is TB_THUMBTRACK, which is ignored. The scroll
  // comes from the copy's slider, yet the speed and the labels of both toolbars must change.
  manager->OnSliderScroll(4, 150, copySlider->GetSlider().m_hWnd);
  EXPECT_EQ(manager->GetSpeed(), 150);
  EXPECT_EQ(copySlider->GetPosition(), 150);
  EXPECT_EQ(Label(manager->GetMainToolBar()), L"Cine Speed: 150%");
  EXPECT_EQ(Label(copy), L"Cine Speed: 150%");
  // A position beyond the slider's range is dropped, not clamped, so the speed stays at 150.
  manager->OnSliderScroll(4, 500, copySlider->GetSlider().m_hWnd);
  EXPECT_EQ(manager->GetSpeed(), 150) << "outside the range";
  manager->OnSliderScroll(5, 120, copySlider->GetSlider().m_hWnd);
  EXPECT_EQ(manager->GetSpeed(), 150) << "only the thumb position";
  // The play/pause image follows on every toolbar.
  const int index = manager->GetMainToolBar()->CommandToIndex(CCineToolbarManager::kPlayPause);
  const int play = manager->GetMainToolBar()->GetButton(index)->GetImage();
  manager->SetPlayPauseImage(65245);
  manager->SetPlayPauseImage(CCineToolbarManager::kPlayPause);
  // The main toolbar's image was saved before the two changes, so a match proves that the copy
  // came back to it as well.
  EXPECT_EQ(copy->GetButton(index)->GetImage(), play);
  manager->EnableAll(false);
  EXPECT_FALSE(copy->IsWindowEnabled());
  manager->EnableAll(true);
}

}  // namespace
