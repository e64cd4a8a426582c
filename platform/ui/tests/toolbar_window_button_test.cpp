// Toolbar buttons hosting a child window: replacement, layout hooks, the edit-box button.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// GetWindowRect gives screen coordinates. Only the top left corner is converted to the parent's
// client area; the size stays the same.
Rect InParent(Hwnd h) {
  Rect r;
  GetWindowRect(h, &r);
  Point tl{r.left, r.top};
  ScreenToClient(GetParent(h), &tl);
  return Rect{tl.x, tl.y, tl.x + r.Width(), tl.y + r.Height()};
}

class ToolbarWindowButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Bar", WS_OVERLAPPEDWINDOW, Rect{40, 40, 640, 340}));
    frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(bar.CreateEx(frame));
    // The separator takes a position of its own, so 102 is at index 3.
    const UINT ids[] = {100, 101, ID_SEPARATOR, 102};
    bar.SetButtons(ids, 4);
  }
  void TearDown() override {
    if (IsWindow(SafeHwnd(frame))) frame->DestroyWindow();
  }
  FrameWnd* frame = nullptr;
  ToolBar bar;
};

TEST_F(ToolbarWindowButtonTest, ReplacedButtonHostsItsEditAndFollowsTheLayout) {
  // The result is the number of buttons replaced: 1 here, and 0 for 999, which the bar does not
  // have. The argument is a temporary, so the bar must keep a button of its own, and the test
  // fetches that one below.
  EXPECT_EQ(bar.ReplaceButton(101, ToolBarEditBoxButton(101, -1, ES_READONLY | ES_CENTER, 0)), 1);
  EXPECT_EQ(bar.ReplaceButton(999, ToolBarEditBoxButton(999, -1)), 0);
  auto* edit = dynamic_cast<ToolBarEditBoxButton*>(bar.GetButton(bar.CommandToIndex(101)));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetWidth(), ToolBarEditBoxButton::kDefaultWidth);
  const Hwnd box = edit->GetHwnd();
  ASSERT_TRUE(IsWindow(box));
  EXPECT_EQ(GetParent(box), bar.m_hWnd);
  EXPECT_EQ(GetClassName(box), L"Edit");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(box, GWL_STYLE)) & ES_READONLY, ES_READONLY);
  Rect r = edit->GetRect();
  EXPECT_EQ(r.Width(), 150);
  // The edit sits one pixel inside the button on each side, so a button 150 wide holds an edit of
  // 148.
  EXPECT_EQ(InParent(box), (Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}));
  // The button after it moved over by the edit's width.
  Rect next;
  bar.GetItemRect(bar.CommandToIndex(102), &next);
  // At least r.right, so a gap between buttons is allowed but no overlap.
  EXPECT_GE(next.left, r.right);

  EXPECT_TRUE(edit->IsOwnerOf(box));
  EXPECT_FALSE(edit->IsOwnerOf(bar.m_hWnd));
  EXPECT_TRUE(edit->IsWindowVisible());
  edit->EnableWindow(FALSE);
  EXPECT_FALSE(IsWindowEnabled(box));
  SetFocus(box);
  EXPECT_TRUE(edit->HasFocus());
  edit->SetContents(L"3/10");
  EXPECT_EQ(edit->GetContents(), L"3/10");

  // Hidden, the edit goes; shown again it comes back at the new place.
  const int index = bar.CommandToIndex(101);
  // The hidden bit is added to the current style, which keeps the other bits. A hidden button
  // keeps its position, so index still holds for the calls below.
  bar.SetButtonStyle(index, bar.GetButtonStyle(index) | TBBS_HIDDEN);
  EXPECT_FALSE(IsWindowVisible(box));
  bar.SetButtonStyle(index, bar.GetButtonStyle(index) & ~TBBS_HIDDEN);
  EXPECT_TRUE(IsWindowVisible(box));

  // Removing the button destroys its window.
  bar.RemoveButton(index);
  // box is a handle saved earlier, so it can be tested after its button has gone.
  EXPECT_FALSE(IsWindow(box));
}

TEST_F(ToolbarWindowButtonTest, SerializeAndCopyKeepTheButtonsData) {
  ToolBarEditBoxButton source(101, 3, ES_CENTER, 120);
  source.m_strText = L"Frame rate";
  ToolBarArchive out;
  source.Serialize(out);
  // One Serialize does both directions. A default archive takes data in, and one built from bytes
  // gives it back, so fields must be read in the order they were written.
  ToolBarArchive in(out.Bytes());
  ToolBarEditBoxButton read;
  read.Serialize(in);
  EXPECT_EQ(read.m_nID, 101u);
  EXPECT_EQ(read.m_iImage, 3);
  EXPECT_EQ(read.m_strText, L"Frame rate");
  EXPECT_EQ(read.GetWidth(), 120);
  EXPECT_EQ(read.GetEditStyle(), static_cast<DWORD>(ES_CENTER));
  // A truncated stream leaves what it cannot read.
  std::vector<std::uint8_t> cut(out.Bytes().begin(), out.Bytes().begin() + 10);
  ToolBarArchive shortIn(cut);
  // Every starting value differs from the source or can be told apart after a partial read: the id
  // changes from 7 to 101, while the width stays 90 because ten bytes end before it.
  ToolBarEditBoxButton partial(7, 1, ES_CENTER, 90);
  partial.Serialize(shortIn);
  EXPECT_EQ(partial.m_nID, 101u);
  EXPECT_EQ(partial.GetWidth(), 90);
  ToolBarEditBoxButton copy;
  // Only the settings are copied. A window belongs to one button, so the copy starts without one.
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetWidth(), 120);
  EXPECT_EQ(copy.GetHwnd(), nullptr) << "a copy hosts no window until it joins a bar";
}

}  // namespace
