// CTabCtrlEx over the headless window layer: enabling and disabling tabs, the arrow keys over
// disabled tabs, refused clicks, empty and disabled tabs as painted (PNG artefact).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/priors/ui/tab_ctrl_ex.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Each test gets a fresh host window with a five-tab control, indices 0 to 4, and drives it
// through window messages as well as direct calls.
class TabCtrlExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 100, 100, 480, 200);
    ui::Hwnd h = ui::CreateWindowEx(0, w::WC_TABCONTROL, L"", w::WS_CHILD | w::WS_VISIBLE, 10, 10, 460,
                                    170, parent, reinterpret_cast<w::HMENU>(std::intptr_t{1573}), nullptr,
                                    nullptr);
    const wchar_t* titles[] = {L"Study Info", L"Orders", L"Notes/Reports", L"Scanned Documents", L"Key Images"};
    for (int i = 0; i < 5; ++i) {
      w::TCITEM item;
      item.mask = w::TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(titles[i]);
      ui::SendMessage(h, w::TCM_INSERTITEM, static_cast<w::WPARAM>(i), reinterpret_cast<w::LPARAM>(&item));
    }
    // The tabs are inserted before subclassing, so CTabCtrlEx has to take over a control that
    // already holds items.
    ASSERT_TRUE(tabs.SubclassWindow(h));
  }
  void TearDown() override {
    tabs.DestroyWindow();
    ui::DestroyWindow(parent);
  }
  void Key(w::WPARAM key) { ui::SendMessage(tabs.m_hWnd, w::WM_KEYDOWN, key, 0); }
  // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
  // after a refused change.
  void Disable(std::initializer_list<int> list) {
    for (int i : list) ASSERT_TRUE(tabs.EnableTab(i, false)) << i;
  }
  // Returns 1 or 0 for a tab that exists and -1 when the query itself is refused, so a bad index
  // can't pass for a disabled tab.
  int Enabled(int i) {
    int on = -1;
    return tabs.IsTabEnabled(i, &on) ? on : -1;
  }
  ctltest::Host host;
  ui::Hwnd parent = nullptr;
  uitest::SchemeDouble scheme;
  CTabCtrlEx tabs;
};

TEST_F(TabCtrlExTest, EnableTabKeepsOneTabEnabledAndMovesTheSelectionOff) {
  EXPECT_FALSE(tabs.EnableTab(5, false));
  EXPECT_FALSE(tabs.EnableTab(-1, true));
  EXPECT_TRUE(tabs.EnableTab(2, true)) << "unchanged";
  tabs.SelectTab(3);
  ASSERT_EQ(tabs.GetCurSel(), 3);
  EXPECT_TRUE(tabs.EnableTab(3, false));
  EXPECT_EQ(tabs.GetCurSel(), 4) << "the next enabled tab";
  EXPECT_EQ(Enabled(3), 0);
  // With 3 already disabled, this leaves 4 as the last enabled tab, which sets up the refusal
  // below.
  Disable({0, 1, 2});
  EXPECT_FALSE(tabs.EnableTab(4, false)) << "the only enabled tab";
  EXPECT_EQ(Enabled(4), 1);
  EXPECT_EQ(tabs.GetCurSel(), 4);
  EXPECT_TRUE(tabs.EnableTab(1, true));
  // Now that 1 is enabled again, 4 may go. Nothing enabled follows it, so the selection wraps
  // round to 1.
  EXPECT_TRUE(tabs.EnableTab(4, false));
  EXPECT_EQ(tabs.GetCurSel(), 1) << "wrapped to the first enabled tab";
  // Only tab 1 is enabled here, so the search has to reach it from either start and with either
  // flag.
  EXPECT_EQ(tabs.FindEnabledTab(2, true), 1);
  EXPECT_EQ(tabs.FindEnabledTab(0, false), 1);
  EXPECT_EQ(Enabled(7), -1);
}

// Each row gives the disabled tabs, the starting tab, the key and the tab expected. With 2 and 3
// disabled, right from 1 lands on 4; with 4 disabled, left from 0 wraps and goes on to 3. When 0
// is the sole enabled tab, the key leaves it selected.
TEST_F(TabCtrlExTest, ArrowKeysWrapAndPassOverDisabledTabs) {
  struct Case {
    std::vector<int> disabled;
    int from;
    w::WPARAM key;
    int to;
  } cases[] = {
      {{}, 0, w::VK_LEFT, 4},      {{}, 4, w::VK_RIGHT, 0},     {{}, 2, w::VK_UP, 1},
      {{}, 2, w::VK_DOWN, 3},      {{4}, 0, w::VK_LEFT, 3},     {{0}, 4, w::VK_RIGHT, 1},
      {{2, 3}, 1, w::VK_RIGHT, 4}, {{2, 3}, 4, w::VK_LEFT, 1},  {{1, 2, 3, 4}, 0, w::VK_RIGHT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " key " << c.key);
    // The rows share one control, so tabs disabled by the previous row must be enabled again
    // before the next start tab is selected.
    for (int i = 0; i < 5; ++i) tabs.EnableTab(i, true);
    tabs.SelectTab(c.from);
    for (int i : c.disabled) tabs.EnableTab(i, false);
    // Disabling the other tabs must not move the selection, or the key would be tested from the
    // wrong tab.
    ASSERT_EQ(tabs.GetCurSel(), c.from);
    Key(c.key);
    EXPECT_EQ(tabs.GetCurSel(), c.to);
  }
}

TEST_F(TabCtrlExTest, ASelectionFarOntoADisabledTabAndClicksOnItAreRefused) {
  tabs.SelectTab(0);
  Disable({3});
  // Drops the messages recorded so far, so the count at the end covers just the actions below.
  host.seen.clear();
  EXPECT_EQ(ui::SendMessage(tabs.m_hWnd, w::TCM_SETCURSEL, 3, 0), -1);
  EXPECT_EQ(tabs.GetCurSel(), 0);
  ui::Rect r;
  ui::SendMessage(tabs.m_hWnd, w::TCM_GETITEMRECT, 3, reinterpret_cast<w::LPARAM>(&r));
  // Aims at the middle of the tab, packed into lParam as mouse messages carry it.
  const w::LPARAM at = w::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ui::SendMessage(tabs.m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, at);
  ui::SendMessage(tabs.m_hWnd, w::WM_LBUTTONUP, 0, at);
  EXPECT_EQ(tabs.GetCurSel(), 0);
  // The refused click still gives the control the focus, though the selection stays on 0.
  EXPECT_EQ(ui::GetFocus(), tabs.m_hWnd);
  ui::SendMessage(tabs.m_hWnd, w::TCM_GETITEMRECT, 2, reinterpret_cast<w::LPARAM>(&r));
  const w::LPARAM two = w::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ui::SendMessage(tabs.m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, two);
  ui::SendMessage(tabs.m_hWnd, w::WM_LBUTTONUP, 0, two);
  EXPECT_EQ(tabs.GetCurSel(), 2);
  // Of the refused message, the refused click and the accepted click on tab 2, only the last may
  // notify the parent of a change.
  int changes = 0;
  for (const auto& s : host.Of(w::WM_NOTIFY))
    changes += reinterpret_cast<const w::NMHDR*>(s.lParam)->code == w::TCN_SELCHANGE;
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(tabs.GetTabTitles(),
            (std::vector<std::wstring>{L"Study Info", L"Orders", L"Notes/Reports", L"Scanned Documents", L"Key Images"}));
}

TEST_F(TabCtrlExTest, EmptyAndDisabledTabsArePaintedInTheirColours) {
  tabs.SelectTab(0);
  Disable({3});
  tabs.MarkTabEmpty(2, true);
  int empty = 0;
  ASSERT_TRUE(tabs.IsTabEmpty(2, &empty));
  EXPECT_EQ(empty, 1);
  ui::InvalidateRect(tabs.m_hWnd, nullptr, w::TRUE);
  // Forces the paint now, so the pixels read below show the new tab states.
  ui::UpdateWindow(tabs.m_hWnd);
  // COLORREF keeps red in its low byte, while the pixel compared below has red on top: 0x00332211
  // becomes 0x112233.
  auto rgb = [](w::COLORREF c) {
    return (std::uint32_t(w::GetRValue(c)) << 16) | (std::uint32_t(w::GetGValue(c)) << 8) | w::GetBValue(c);
  };
  // One exact match anywhere in the tab's rectangle is enough; the right and bottom edges are
  // exclusive.
  auto has = [&](int tab, w::COLORREF colour) {
    ui::Rect r;
    ui::SendMessage(tabs.m_hWnd, w::TCM_GETITEMRECT, static_cast<w::WPARAM>(tab), reinterpret_cast<w::LPARAM>(&r));
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (ui::testkit::WindowPixel(tabs.m_hWnd, ui::Point{x, y}) == rgb(colour)) return true;
    return false;
  };
  const w::COLORREF subdued = GetSchemeColor(static_cast<int>(0x80000001));
  const w::COLORREF grey = GetSchemeColor(w::COLOR_GRAYTEXT);
  EXPECT_TRUE(has(2, subdued));
  // Tabs 1 and 4 are neither empty nor disabled, so they show that the special colours stay off
  // ordinary tabs.
  EXPECT_FALSE(has(1, subdued));
  EXPECT_TRUE(has(3, grey));
  EXPECT_TRUE(has(3, GetSchemeColor(w::COLOR_BTNHIGHLIGHT)));
  EXPECT_FALSE(has(4, grey));
  // The expectations above are non-fatal, so the picture is written even when a colour check
  // fails.
  ui::testkit::CaptureWindow(parent, uitest::Artefact("priors_tab_ctrl_ex.png"));
}

}  // namespace
