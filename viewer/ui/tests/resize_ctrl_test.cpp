// Children kept in proportion while their window is resized through the layer.
#include "viewer/ui/resize_ctrl.h"

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Starts each test from a parent of 200 by 100; the expected positions are worked out from the
// change against that size. The CResizeCtrl is a local of the test, so it is gone before TearDown
// destroys the parent.
class ResizeCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 50, 50, 200, 100);
  }
  void TearDown() override {
    if (ui::IsWindow(parent)) ui::DestroyWindow(parent);
  }
  // The children share one host, since the tests look at where they are and not at their messages.
  ui::Hwnd Child(int x, int y, int cx, int cy) {
    return ctltest::MakeHost(&childHost, w::WS_CHILD | w::WS_VISIBLE, x, y, cx, cy, parent);
  }
  void SizeParent(int cx, int cy) {
    ui::SetWindowPos(parent, nullptr, 0, 0, cx, cy, w::SWP_NOMOVE | w::SWP_NOZORDER);
  }
  // Turns the screen rectangle into the parent's client coordinates, the same ones that Child
  // takes, so positions before and after can be compared directly.
  ui::Rect Placed(ui::Hwnd child) const {
    ui::Rect r;
    ui::GetWindowRect(child, &r);
    ui::MapWindowPoints(nullptr, parent, &r);
    return r;
  }
  ctltest::Host host, childHost;
  ui::Hwnd parent = nullptr;
};

// The four numbers given to Add are the percentages of the parent's growth that go to left, top,
// width and height.
TEST_F(ResizeCtrlTest, ChildrenFollowTheirProportions) {
  CResizeCtrl resize;
  ASSERT_TRUE(resize.Create(parent));
  EXPECT_FALSE(resize.Create(parent)) << "created once";
  ui::Hwnd down = Child(10, 10, 50, 20);
  ui::Hwnd grows = Child(10, 40, 50, 20);
  ui::Hwnd half = Child(100, 70, 20, 10);
  ASSERT_TRUE(resize.Add(down, 0, 100, 0, 0));
  ASSERT_TRUE(resize.Add(grows, 0, 0, 100, 100));
  ASSERT_TRUE(resize.Add(half, 50, 0, 0, 0));
  // 60 + 50 is 110, above 100. The refused calls leave the earlier entry for this child in force,
  // as its later moves by the 50 percent rule show.
  EXPECT_FALSE(resize.Add(half, 60, 0, 50, 0)) << "left + width above the maximum";
  EXPECT_FALSE(resize.Add(half, -1, 0, 0, 0));
  EXPECT_FALSE(resize.Add(nullptr, 0, 0, 0, 0));
  // The parent grows by 3 and 30. The first child moves down by 30, from 10 to 40; the second
  // widens from 50 to 53 and gets 30 taller, so its bottom goes from 60 to 90.
  SizeParent(203, 130);
  EXPECT_EQ(Placed(down), (ui::Rect{10, 40, 60, 60}));
  EXPECT_EQ(Placed(grows), (ui::Rect{10, 40, 63, 90}));
  EXPECT_EQ(Placed(half).left, 101) << "half of 3";
  // Half of another 3 is 1.5, and with the 0.5 left from the first step it makes 2, so 101 becomes
  // 103. Rounding each step by itself would stop at 102.
  SizeParent(206, 130);
  EXPECT_EQ(Placed(half).left, 103) << "the remainder carried over";
}

// The parent loses 50 while the child is 30 wide, which makes -20 and is shown as 0. Growing by 50
// must start from the -20 to give 30 again; starting from the shown 0 would give 50.
TEST_F(ResizeCtrlTest, ShrinkingBelowAWidthKeepsZeroAndGrowingBackRestoresIt) {
  CResizeCtrl resize;
  ASSERT_TRUE(resize.Create(parent));
  ui::Hwnd grows = Child(0, 0, 30, 20);
  ASSERT_TRUE(resize.Add(grows, 0, 0, 100, 0));
  SizeParent(150, 100);
  EXPECT_EQ(Placed(grows).Width(), 0);
  SizeParent(200, 100);
  EXPECT_EQ(Placed(grows).Width(), 30);
}

TEST_F(ResizeCtrlTest, MinimumTrackingSizeAndDisable) {
  CResizeCtrl resize;
  ASSERT_TRUE(resize.Create(parent));
  // Called without a size, it takes the parent's present 200 by 100 as the minimum, which then
  // replaces the 10 by 10 in the message.
  resize.SetMinimumTrackingSize();
  w::MINMAXINFO info{};
  info.ptMinTrackSize = ui::Point{10, 10};
  info.ptMaxTrackSize = ui::Point{900, 800};
  ui::SendMessage(parent, w::WM_GETMINMAXINFO, 0, reinterpret_cast<w::LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 200);
  EXPECT_EQ(info.ptMinTrackSize.y, 100);
  // Enable reports whether the state changed, and Create has already switched the layout on.
  EXPECT_FALSE(resize.Enable(true)) << "already on";
  EXPECT_TRUE(resize.Enable(false));
  ui::Hwnd child = Child(0, 0, 30, 20);
  ASSERT_TRUE(resize.Add(child, 0, 0, 100, 0));
  // With the layout on, the full share of these 50 pixels would make the child 80 wide.
  SizeParent(250, 100);
  EXPECT_EQ(Placed(child).Width(), 30) << "disabled: no layout";
}

}  // namespace
