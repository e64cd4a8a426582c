// The search box driven through the layer's keyboard path: the cue text, the first keystroke,
// the list refilled from the entries, the last character deleted closing the list.
#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "viewer/ui/search_box.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// Each test starts with the cue showing, four entries set and the edit field already subclassed.
// That last step depends on a paint, so SetUp forces one and checks the result.
class SearchBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 300,
                                400, 300, 200, nullptr, nullptr));
    ASSERT_TRUE(box.Create(w::WS_CHILD | w::WS_VISIBLE | w::CBS_DROPDOWN | w::CBS_AUTOHSCROLL,
                           Rect{10, 10, 250, 160}, &parent, 70));
    // One name is entered twice on purpose: the list is expected to show it once.
    box.SetEntries({L"Smith, John", L"Smithers", L"Jones", L"Smith, John"});
    // The edit field asks for its colours when it first paints: the box subclasses it then.
    ui::Hwnd edit = ui::GetWindow(box.m_hWnd, w::GW_CHILD);
    ASSERT_NE(edit, nullptr);
    // Invalidating and updating makes the paint happen now. Without it GetEdit could still be
    // without a window when a test begins.
    ui::InvalidateRect(edit, nullptr, w::TRUE);
    ui::UpdateWindow(edit);
    ui::testkit::PumpPending();
    ASSERT_NE(box.GetEdit()->m_hWnd, nullptr);
  }
  void TearDown() override {
    box.DestroyWindow();
    parent.DestroyWindow();
  }
  // Reads the list in its own order, so comparing the result checks order and duplicates as well
  // as content.
  std::vector<std::wstring> Items() {
    std::vector<std::wstring> items;
    for (int i = 0; i < box.GetCount(); ++i) items.push_back(box.GetLBText(i));
    return items;
  }
  ui::Window parent;
  CZorSearchBox box{L"Search patients"};
};

TEST_F(SearchBoxTest, TypingOverTheCueAndDeletingBack) {
  EXPECT_TRUE(box.GetEdit()->IsCueShown());
  // The cue is the box's real window text while it shows, so a caller reading the text must ask
  // IsCueShown to tell it from input.
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"Search patients");
  ui::SetFocus(box.GetEdit()->m_hWnd);
  ui::testkit::Press('S', U's');
  ui::testkit::PumpPending();
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"s") << "only the key typed over the cue";
  // Entries match from their start and without regard to case: s finds both Smith names but not
  // Jones, which has its s at the end.
  EXPECT_EQ(Items(), (std::vector<std::wstring>{L"Smith, John", L"Smithers"}));
  EXPECT_TRUE(box.GetDroppedState());
  // These presses carry characters without a key code. The comma is what rules out Smithers and
  // leaves one entry.
  for (char32_t c : {U'm', U'i', U't', U'h', U','}) ui::testkit::Press(0, c);
  ui::testkit::PumpPending();
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"smith,");
  EXPECT_EQ(Items(), (std::vector<std::wstring>{L"Smith, John"}));
  // Six presses for the six characters of "smith,". The box then stays empty, and the cue returns
  // when RestoreCueText is called.
  for (int i = 0; i < 6; ++i) ui::testkit::Press(w::VK_BACK);
  ui::testkit::PumpPending();
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"");
  EXPECT_FALSE(box.GetDroppedState()) << "the last character deleted closes the list";
  box.RestoreCueText();
  EXPECT_TRUE(box.GetEdit()->IsCueShown());
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"Search patients");
}

// A click drops the cue before anything is typed, leaving the text empty. The double click is sent
// straight to the box near its right end and must leave the list closed.
TEST_F(SearchBoxTest, ClickInTheEditClearsTheCueAndAFaceDoubleClickDoesNothing) {
  ui::Hwnd edit = box.GetEdit()->m_hWnd;
  ui::testkit::Click(ui::testkit::ScreenPoint(edit, ui::Point{5, 5}));
  ui::testkit::PumpPending();
  EXPECT_FALSE(box.GetEdit()->IsCueShown());
  EXPECT_EQ(ui::GetWindowText(box.m_hWnd), L"");
  ui::SendMessage(box.m_hWnd, w::WM_LBUTTONDBLCLK, 0, w::MAKELPARAM(240, 5));
  EXPECT_FALSE(box.GetDroppedState());
}

}  // namespace
