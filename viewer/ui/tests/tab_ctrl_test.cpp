// CLBTabCtrl over the headless window layer: programmatic selection notifies the parent, the
// page rectangle, the first visible tab, hot tracking and the painted page.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/tab_ctrl.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Compares CLBTabCtrl with the plain tab control and checks its hot tracking on a parent window
// that records what it receives. MakeTabs builds a plain control with text tabs; a test then
// either uses it as it is or hands it to a CLBTabCtrl. Selection notices are counted from the
// host's record, which the tests clear first so that setup does not count.
class TabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 600, 600, 400, 200);
  }
  void TearDown() override { ui::DestroyWindow(parent); }
  Hwnd MakeTabs(int count) {
    Hwnd h = ui::CreateWindowEx(0, w::WC_TABCONTROL, L"", w::WS_CHILD | w::WS_VISIBLE, 10, 10, 360,
                                150, parent, reinterpret_cast<w::HMENU>(std::intptr_t{40}), nullptr,
                                nullptr);
    for (int i = 0; i < count; ++i) {
      const std::wstring text = L"Tab " + std::to_wstring(i);
      w::TCITEM item;
      item.mask = w::TCIF_TEXT;
      // The structure wants a writable pointer, but inserting only reads the text. The string ends
      // with this pass of the loop.
      item.pszText = const_cast<wchar_t*>(text.c_str());
      ui::SendMessage(h, w::TCM_INSERTITEM, static_cast<w::WPARAM>(i), reinterpret_cast<w::LPARAM>(&item));
    }
    return h;
  }
  // Counts the recorded WM_NOTIFY messages whose header code is TCN_SELCHANGE; other notifications
  // are passed over.
  int SelChanges() const {
    int n = 0;
    for (const auto& s : host.Of(w::WM_NOTIFY))
      n += reinterpret_cast<const w::NMHDR*>(s.lParam)->code == w::TCN_SELCHANGE;
    return n;
  }
  ctltest::Host host;
  Hwnd parent = nullptr;
  uitest::SchemeDouble scheme;
};

TEST_F(TabTest, ProgrammaticSelectionNotifiesTheParentAndStaysVisible) {
  Hwnd plainTabs = MakeTabs(3);
  Rect plain{0, 0, 360, 150};
  // Turns the window rectangle into the page area of the plain control, which is the baseline for
  // the checks below.
  ui::SendMessage(plainTabs, w::TCM_ADJUSTRECT, w::FALSE, reinterpret_cast<w::LPARAM>(&plain));
  host.seen.clear();
  ui::SendMessage(plainTabs, w::TCM_SETCURSEL, 1, 0);
  EXPECT_EQ(SelChanges(), 0) << "the platform's control does not notify";
  ui::DestroyWindow(plainTabs);

  CLBTabCtrl tabs;
  ASSERT_TRUE(tabs.SubclassWindow(MakeTabs(3)));
  host.seen.clear();
  // Returns the previous selection: tab 0, which is selected from the start.
  EXPECT_EQ(tabs.SetCurSel(2), 0);
  EXPECT_EQ(SelChanges(), 1);
  // Changing the selection must leave the window's visible style set.
  EXPECT_TRUE(ui::GetWindowLong(tabs.m_hWnd, w::GWL_STYLE) & w::WS_VISIBLE);
  EXPECT_EQ(tabs.GetCurSel(), 2);
  Rect adjusted{0, 0, 360, 150};
  ui::SendMessage(tabs.m_hWnd, w::TCM_ADJUSTRECT, w::FALSE, reinterpret_cast<w::LPARAM>(&adjusted));
  // The subclassed page starts 3 pixels lower than the plain control's page for the same window
  // rectangle.
  EXPECT_EQ(adjusted.top, plain.top + 3);
  Rect larger = plain;
  // TRUE converts a page area back to a window rectangle. The plain page would map back to a top
  // of 0, and the 3 extra pixels move it to -3.
  ui::SendMessage(tabs.m_hWnd, w::TCM_ADJUSTRECT, w::TRUE, reinterpret_cast<w::LPARAM>(&larger));
  EXPECT_EQ(larger.top, -3) << "the inverse, 3 pixels higher";
  // The page is painted in the page colour.
  ui::InvalidateRect(tabs.m_hWnd, nullptr, w::TRUE);
  ui::UpdateWindow(tabs.m_hWnd);
  const w::COLORREF page = GetSchemeColor(static_cast<int>(0x80000011));
  // Reorders the COLORREF into 0xRRGGBB, the form in which WindowPixel returns colours.
  const std::uint32_t rgb = (std::uint32_t(w::GetRValue(page)) << 16) |
                            (std::uint32_t(w::GetGValue(page)) << 8) | w::GetBValue(page);
  // The point (180, 100) in the 360 x 150 window is well below the row of tabs, inside the page.
  EXPECT_EQ(ui::testkit::WindowPixel(tabs.m_hWnd, Point{180, 100}), rgb);
  ui::testkit::CaptureWindow(parent, uitest::Artefact("tab_ctrl.png"));
  tabs.DestroyWindow();
}

TEST_F(TabTest, FirstVisibleTabAndHotTracking) {
  CLBTabCtrl one;
  ASSERT_TRUE(one.SubclassWindow(MakeTabs(1)));
  EXPECT_EQ(one.GetFirstVisibleTab(), 0) << "fewer than two tabs";
  one.DestroyWindow();
  CLBTabCtrl tabs;
  ASSERT_TRUE(tabs.SubclassWindow(MakeTabs(4)));
  const int first = tabs.GetFirstVisibleTab();
  EXPECT_NE(first, 3) << "never the last tab";
  Rect r;
  ui::SendMessage(tabs.m_hWnd, w::TCM_GETITEMRECT, 2, reinterpret_cast<w::LPARAM>(&r));
  // The middle of tab 2, which is not the selected one and so may become hot.
  const Point inside{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  tabs.SendMessage(w::WM_MOUSEMOVE, 0, w::MAKELPARAM(inside.x, inside.y));
  EXPECT_EQ(tabs.HotTab(), 2);
  // The capture is held while a tab is hot.
  EXPECT_EQ(ui::GetCapture(), tabs.m_hWnd);
  // Tab 0 is still the selected one, since this test never changes the selection.
  ui::SendMessage(tabs.m_hWnd, w::TCM_GETITEMRECT, 0, reinterpret_cast<w::LPARAM>(&r));
  tabs.SendMessage(w::WM_MOUSEMOVE, 0, w::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  EXPECT_EQ(tabs.HotTab(), -1) << "the selected tab is never hot";
  // Makes tab 2 hot again, so the leave message has something to clear.
  tabs.SendMessage(w::WM_MOUSEMOVE, 0, w::MAKELPARAM(inside.x, inside.y));
  tabs.SendMessage(w::WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(tabs.HotTab(), -1);
  // After the mouse has left, the last hover tab falls back to the selected tab and does not stay
  // at 2.
  EXPECT_EQ(tabs.LastHoverTab(), tabs.GetCurSel());
  tabs.DestroyWindow();
}

}  // namespace
