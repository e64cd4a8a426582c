// The window-call wrappers over real windows and a list control.
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/layouts/mfc_wrapper.h"

using namespace plat::ui;
using namespace plat::ui::win;

TEST(MfcWrapper, ForwardsToTheWindowAndListCalls) {
  // Skips rather than fails when StartScreens cannot set up the two test screens.
  if (!layouttest::StartScreens(testkit::TwoScreens(), "two")) GTEST_SKIP() << "other screens";
  InitCommonControls();
  CMFCWrapper& w = CMFCWrapper::Instance();
  EXPECT_EQ(&w, &CMFCWrapper::Instance());
  Window parent;
  // Created with a size of 400 x 300 at 10,10, so the window rectangle checked below ends at
  // 410,310.
  ASSERT_TRUE(parent.CreateEx(0, RegisterWndClass(0), L"Wrapper", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300,
                              nullptr, nullptr));
  Window list;
  // For a child window the menu argument carries the control id, here 100, which is what
  // GetDlgItem looks up.
  ASSERT_TRUE(list.CreateEx(0, WC_LISTVIEW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, parent.m_hWnd,
                            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(100))));
  EXPECT_EQ(w.GetDlgItem(&parent, 100)->m_hWnd, list.m_hWnd);
  EXPECT_EQ(w.GetParent(&list), &parent);
  Rect r;
  w.GetWindowRect(&parent, &r);
  EXPECT_EQ(r, (Rect{10, 10, 410, 310}));
  // The rectangle holds edges, not a size: 20..320 by 30..230 gives the 300 x 200 client area,
  // since the popup has no border or caption.
  w.MoveWindow(&parent, Rect{20, 30, 320, 230}, TRUE);
  w.GetClientRect(&parent, &r);
  EXPECT_EQ(r, (Rect{0, 0, 300, 200}));
  w.SetWindowText(&parent, L"Renamed");
  wchar_t buffer[32] = {};
  EXPECT_EQ(w.GetWindowText(&parent, buffer, 32), 7);
  EXPECT_EQ(std::wstring(buffer), L"Renamed");
  EXPECT_EQ(w.GetWindowTextLength(&parent), 7);
  EXPECT_EQ(w.FindWindow(nullptr, L"Renamed"), parent.m_hWnd);
  EXPECT_TRUE(w.IsWindowVisible(&parent));
  EXPECT_TRUE(w.IsRectEmpty(Rect{5, 5, 5, 9}));
  EXPECT_FALSE(w.IsIconic(&parent));

  EXPECT_EQ(w.InsertItem(&list, 0, L"first"), 0);
  EXPECT_EQ(w.InsertItem(&list, 1, L"second"), 1);
  EXPECT_EQ(w.GetItemCount(&list), 2);
  // State images are one-based in bits 12 to 15, with 0 for none. GetStateImage takes one off, so
  // 2 reads as 1 and the untouched item as -1.
  EXPECT_TRUE(w.SetItemState(&list, 1, 2u << 12, LVIS_STATEIMAGEMASK));
  EXPECT_EQ(w.GetStateImage(&list, 1), 1);
  EXPECT_EQ(w.GetStateImage(&list, 0), -1);
  EXPECT_TRUE(w.DeleteAllItems(&list));
  EXPECT_EQ(w.GetItemCount(&list), 0);
  // ShowWindow returns the earlier visibility, so hiding a visible window yields true.
  EXPECT_TRUE(w.ShowWindow(&parent, SW_HIDE));
  EXPECT_FALSE(w.IsWindowVisible(&parent));
  parent.DestroyWindow();
  EXPECT_FALSE(w.IsWindow(list.m_hWnd));
}
