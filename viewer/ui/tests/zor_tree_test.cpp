// The self-painted tree's multiple selection through the layer's input path, and the copy as
// tab-indented lines.
#include <gtest/gtest.h>

#include "platform/ui/clipboard.h"
#include "platform/ui/window.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"
#include "viewer/ui/zor_tree.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Each test starts with A expanded and A1 collapsed, so the visible rows are A, A1, A2 and B,
// while A1a exists but has no row until something expands A1. The expected selections below depend
// on that. Input goes through the testkit at screen points, so the focus set at the end of SetUp
// is needed for the key presses to reach the tree.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    // A failed ASSERT here also keeps the test body from running, so the tests can use both
    // windows without checking them.
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 100,
                                500, 300, 240, nullptr, nullptr));
    ASSERT_TRUE(tree.Create(w::WS_CHILD | w::WS_VISIBLE | w::TVS_HASLINES | w::TVS_HASBUTTONS |
                                w::TVS_LINESATROOT,
                            Rect{5, 5, 295, 235}, &parent, 80));
    a = tree.InsertItem(L"A");
    a1 = tree.InsertItem(L"A1", a);
    a1a = tree.InsertItem(L"A1a", a1);
    a2 = tree.InsertItem(L"A2", a);
    b = tree.InsertItem(L"B");
    tree.Expand(a, w::TVE_EXPAND);
    ui::SetFocus(tree.m_hWnd);
  }
  void TearDown() override {
    tree.DestroyWindow();
    parent.DestroyWindow();
  }
  // Takes the item's text rectangle, not the whole row, and aims 3 pixels inside its left edge at
  // mid-height, so the click lands on the label and not on the expand button or the lines.
  Point At(w::HTREEITEM item) {
    Rect r;
    tree.GetItemRect(item, &r, w::TRUE);
    return ui::testkit::ScreenPoint(tree.m_hWnd, Point{r.left + 3, (r.top + r.bottom) / 2});
  }
  // The modifier is released before the queue is pumped, and the pump lets the tree finish its
  // work before the caller checks the result.
  void WithKey(w::UINT modifier, const std::function<void()>& action) {
    ui::testkit::Key(modifier, true);
    action();
    ui::testkit::Key(modifier, false);
    ui::testkit::PumpPending();
  }
  // Returns an empty string both when the clipboard cannot be opened and when it holds no Unicode
  // text, so a failed comparison does not tell the two apart.
  static std::wstring ClipboardText() {
    std::wstring text;
    if (!ui::OpenClipboard(nullptr)) return text;
    if (w::HANDLE h = ui::GetClipboardData(w::CF_UNICODETEXT)) {
      // The clipboard data is made of 16-bit units whatever the size of wchar_t, so it is read as
      // char16_t and widened unit by unit up to the terminating zero.
      const auto* p = static_cast<const char16_t*>(ui::GlobalLock(h));
      for (; p && *p; ++p) text += static_cast<wchar_t>(*p);
      ui::GlobalUnlock(h);
    }
    ui::CloseClipboard();
    return text;
  }
  ui::Window parent;
  CZorTreeCtrl tree;
  w::HTREEITEM a, a1, a1a, a2, b;
};

TEST_F(TreeTest, CtrlAExpandsAndSelectsAllAndCtrlCCopiesTabIndentedLines) {
  WithKey(w::VK_CONTROL, [&] { ui::testkit::Press('A'); });
  // A1a was hidden under the collapsed A1 before the key press; its presence here shows that
  // select-all expanded the branch first.
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a, a1, a1a, a2, b}));
  WithKey(w::VK_CONTROL, [&] { ui::testkit::Press('C'); });
  EXPECT_EQ(ClipboardText(), L"A\r\nA1\r\n\tA1a\r\nA2\r\nB\r\n")
      << "no tab for levels 0 and 1, one for level 2";
}

// One running scenario: each step starts from the selection, caret and anchor the step before it
// left, so steps cannot be reordered or removed alone.
TEST_F(TreeTest, ClicksAndShiftArrowsFromTheAnchor) {
  tree.Expand(a1, w::TVE_EXPAND);
  ui::testkit::Click(At(a1));
  ui::testkit::PumpPending();
  EXPECT_EQ(tree.GetSelectedItem(), a1);
  WithKey(w::VK_SHIFT, [&] {
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_DOWN);
  });
  // Two Shift+Down presses move the caret from A1 over A1a to A2, while the anchor stays on the
  // row of the plain click.
  EXPECT_EQ(tree.GetAnchor(), a1);
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a1, a1a, a2}));
  // Ctrl-click adds a row and keeps the others; on empty space it does nothing.
  WithKey(w::VK_CONTROL, [&] { ui::testkit::Click(At(b)); });
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a1, a1a, a2, b}));
  WithKey(w::VK_CONTROL, [&] {
    ui::testkit::Click(ui::testkit::ScreenPoint(tree.m_hWnd, Point{200, 200}));
  });
  EXPECT_EQ(tree.GetSelectedItems().size(), 4u);
  // The Ctrl-clicks have dropped the anchor, so the next Shift-click has to take a new one from
  // the caret.
  EXPECT_EQ(tree.GetAnchor(), nullptr);
  // Shift-click: the range from the caret (the new anchor) to the row clicked.
  ui::testkit::Click(At(a2));
  ui::testkit::PumpPending();
  WithKey(w::VK_SHIFT, [&] { ui::testkit::Click(At(a)); });
  // The range was made upwards, from A2 to A, yet the items come back from top to bottom and not
  // in the order of selection.
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a, a1, a1a, a2}));
  // Shift+Down past the last row does nothing.
  ui::testkit::Click(At(b));
  ui::testkit::PumpPending();
  WithKey(w::VK_SHIFT, [&] { ui::testkit::Press(w::VK_DOWN); });
  EXPECT_EQ(tree.GetSelectedItem(), b);
  // A plain click on the caret removes it (after the double-click time).
  ui::testkit::PumpUntil([] { return false; }, static_cast<DWORD>(ui::GetDoubleClickTime() + 100));
  // B is still the caret from the click before Shift+Down, so this click toggles it off and leaves
  // no selected item.
  ui::testkit::Click(At(b));
  ui::testkit::PumpPending();
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

TEST_F(TreeTest, ContextMenuCopiesAndKeepsTheMultipleSelection) {
  ASSERT_NE(tree.GetContextMenu(), nullptr);
  tree.SelectRange(a1, a2);
  // The answer must be registered before the right click, because the menu runs its own modal
  // loop. Down moves to the first entry and Return runs it.
  ui::testkit::AnswerNextModal([](ui::Hwnd) {
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_RETURN);
  });
  ui::testkit::Click(At(a2), 1);
  ui::testkit::PumpPending();
  // The row under the right click becomes the selected item, but as it lies inside the range, A1
  // stays selected too.
  EXPECT_EQ(tree.GetSelectedItem(), a2);
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a1, a2}));
  EXPECT_EQ(ClipboardText(), L"A1\r\nA2\r\n");
  // A right click outside the selection selects that row alone.
  ui::testkit::AnswerNextModal([](ui::Hwnd) { ui::testkit::Press(w::VK_ESCAPE); });
  ui::testkit::Click(At(b), 1);
  ui::testkit::PumpPending();
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{b}));
}

TEST_F(TreeTest, OwnHorizontalScrolling) {
  tree.SetItemText(a1, std::wstring(80, L'W').c_str());
  tree.ComputeContentWidth(a);
  // The tree is 290 pixels wide (5 to 295), so the long label must make the content wider than
  // that or there would be nothing to scroll.
  ASSERT_GT(tree.GetContentWidth(), 290);
  Rect client;
  ui::GetClientRect(tree.m_hWnd, &client);
  const int c = tree.GetContentWidth(), wdt = client.Width();
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_LINERIGHT, 0);
  // One line step is a tenth of the client width in whole pixels: a width of 290 would give 29.
  EXPECT_EQ(tree.GetHorzOffset(), wdt / 10);
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_PAGERIGHT, 0);
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_PAGERIGHT, 0);
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_PAGERIGHT, 0);
  EXPECT_LE(tree.GetHorzOffset(), c - wdt) << "not beyond the content";
  // The thumb position travels in the high word of wParam, hence MAKEWPARAM.
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::MAKEWPARAM(w::SB_THUMBTRACK, 7), 0);
  EXPECT_EQ(tree.GetHorzOffset(), 7);
  // The high word is 0 here, yet the offset has to stay at 7: tracking sets it, and the final
  // thumb message does not.
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_THUMBPOSITION, 0);
  EXPECT_EQ(tree.GetHorzOffset(), 7);
  // A page to the left from 7 would go below zero, so the offset stops at 0.
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::SB_PAGELEFT, 0);
  EXPECT_EQ(tree.GetHorzOffset(), 0);
  // A content narrower than the window keeps the offset on resize.
  tree.SetItemText(a1, L"A1");
  ui::SendMessage(tree.m_hWnd, w::WM_HSCROLL, w::MAKEWPARAM(w::SB_THUMBTRACK, 5), 0);
  CZorTreeCtrl narrow;
  ASSERT_TRUE(narrow.Create(w::WS_CHILD | w::WS_VISIBLE, Rect{0, 0, 280, 100}, &parent, 83));
  narrow.InsertItem(L"x");
  narrow.ComputeContentWidth(nullptr);
  ui::SetWindowPos(narrow.m_hWnd, nullptr, 0, 0, 260, 100, w::SWP_NOMOVE | w::SWP_NOZORDER);
  EXPECT_EQ(narrow.GetHorzOffset(), 0);
  // This tree is a child of the fixture's parent, so its window goes before TearDown destroys that
  // parent.
  narrow.DestroyWindow();
}

TEST_F(TreeTest, BandSelectsTheRowsItCovers) {
  ui::testkit::Drag(At(a1), At(b), 6);
  ui::testkit::PumpPending();
  // A1a is missing because A1 is collapsed here and the band can only cover visible rows.
  EXPECT_EQ(tree.GetSelectedItems(), (std::vector<w::HTREEITEM>{a1, a2, b}));
  // The drag must give the mouse capture back when the button is released.
  EXPECT_EQ(ui::GetCapture(), nullptr);
  ui::testkit::CaptureWindow(tree.m_hWnd, uitest::Artefact("zor_tree_band.png"));
}

}  // namespace
