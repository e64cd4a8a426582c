// The check combo box over the headless layer: the summary with the locale's and a set
// separator, clicks and the space bar toggling items in the open list.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/ui/window.h"
#include "viewer/ui/check_combo.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Counts the selection-change notifications the combo box sends to its parent, then passes each
// message on to the base class so normal handling is kept.
class Parent : public ui::Window {
 public:
  int selChanges = 0;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    // WM_COMMAND carries the notification code in the high word of wParam and the control's id in
    // the low word.
    if (m == w::WM_COMMAND && w::HIWORD(wp) == w::CBN_SELCHANGE) ++selChanges;
    return ui::Window::WindowProc(m, wp, lp);
  }
};

class CheckComboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 400,
                                100, 300, 260, nullptr, nullptr));
    ASSERT_TRUE(combo.Create(w::WS_CHILD | w::WS_VISIBLE | w::WS_VSCROLL, Rect{10, 10, 190, 200},
                             &parent, 55));
    // The order fixes the indexes used below: 0 is CT, 1 is MR and 2 is PT.
    for (const wchar_t* t : {L"CT", L"MR", L"PT"}) combo.AddString(t);
  }
  void TearDown() override {
    combo.DestroyWindow();
    parent.DestroyWindow();
  }
  std::wstring Text() { return ui::GetWindowText(combo.m_hWnd); }
  // Declared first, so it is constructed before the two window objects and destroyed after them.
  uitest::SchemeDouble scheme;
  Parent parent;
  CCheckComboBox combo;
};

TEST_F(CheckComboTest, SummaryWithTheLocaleAndASetSeparator) {
  EXPECT_EQ(ui::SendMessage(combo.m_hWnd, w::WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_EQ(Text(), L"");
  combo.SetCheck(0, true);
  combo.SetCheck(2, true);
  EXPECT_EQ(Text(), L"CT, PT");  // the C locale: decimal point ".", list separator ","
  combo.SetSeparator(L" / ");
  EXPECT_EQ(Text(), L"CT / PT");
  wchar_t small[4];
  // The result is the full length of "CT / PT", 7, and not the number copied. The buffer of 4
  // receives three characters and the terminator.
  EXPECT_EQ(ui::SendMessage(combo.m_hWnd, w::WM_GETTEXT, 4, reinterpret_cast<w::LPARAM>(small)), 7);
  EXPECT_EQ(std::wstring(small), L"CT ");
  combo.SetCheckAll(false);
  EXPECT_EQ(Text(), L"");
  combo.SetCheckAll(true);
  EXPECT_EQ(Text(), L"CT / MR / PT");
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string the pointer refers to.
  const std::string saved = old ? old : "C";
  // Runs only where this locale is installed. Its decimal point is a comma, so the list separator
  // becomes a semicolon, and an empty set separator hands the choice back to the locale.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    combo.SetSeparator(L"");
    EXPECT_EQ(Text(), L"CT; MR; PT");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(CheckComboTest, ClicksAndSpaceToggleWithoutClosing) {
  combo.ShowDropDown(w::TRUE);
  // The list window need not exist as soon as the drop-down is asked for, so messages are pumped
  // until it does. The handle is used right after, hence the assertion.
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return combo.GetListBoxWindow() != nullptr; }, 3000));
  ui::Hwnd list = combo.GetListBoxWindow();
  Rect item;
  ui::SendMessage(list, w::LB_GETITEMRECT, 1, reinterpret_cast<w::LPARAM>(&item));
  // Aims at mid-height of item 1, 20 to the right of its left edge, converted from list to screen
  // coordinates.
  ui::testkit::Click(ui::testkit::ScreenPoint(list, Point{item.left + 20, (item.top + item.bottom) / 2}));
  ui::testkit::PumpPending();
  EXPECT_TRUE(combo.GetCheck(1));
  EXPECT_TRUE(combo.GetDroppedState()) << "the list stays open";
  EXPECT_EQ(parent.selChanges, 1);
  ui::testkit::PumpPending();
  ui::testkit::CaptureWindow(list, uitest::Artefact("check_combo_list.png"));
  // The space bar toggles the item under the list's cursor; the cursor itself reads -1.
  ui::SendMessage(list, w::LB_SETCURSEL, 2, 0);
  EXPECT_EQ(ui::SendMessage(list, w::LB_GETCURSEL, 0, 0), -1);
  ui::SendMessage(list, w::WM_CHAR, L' ', 0);
  EXPECT_TRUE(combo.GetCheck(2));
  EXPECT_EQ(parent.selChanges, 2);
  combo.ShowDropDown(w::FALSE);
  ui::testkit::PumpPending();
  // The summary follows item order and not the order of checking; MR was clicked and PT toggled
  // with the space bar.
  EXPECT_EQ(Text(), L"MR, PT");
  EXPECT_EQ(combo.GetCurSel(), -1) << "closing the list chose nothing";
}

}  // namespace
