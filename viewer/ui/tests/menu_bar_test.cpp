// The menu bar built from a stored menu (gap items, forced rebuilds, export) and the menu
// button's drop part.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "viewer/ui/menu_bar.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/menu_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Builds a menu bar and a menu button in a headless window layer and checks the buttons, exported
// menus and commands they produce. The fixture registers a command pool and a gap maker before the
// parent window is created, and clears them once it is destroyed. Stored text becomes a CMenuEx,
// whose handle CreateFromMenu turns into toolbar buttons; ExportToMenu runs the opposite way. A
// choice made in the drop part's menu comes back to the parent as WM_COMMAND, where its id is
// recorded for the test to find.
class GapDouble : public ui::ToolBarButton {
  UI_DECLARE_DYNCREATE(GapDouble)
};
UI_IMPLEMENT_DYNCREATE(GapDouble, ui::ToolBarButton)

std::unique_ptr<ui::ToolBarButton> MakeGap(w::UINT id) {
  auto b = std::make_unique<GapDouble>();
  b->m_nID = id;
  return b;
}

class HostDouble : public IDesignHost {
 public:
  int notices = 0;
  void OnDesignNotify(bool, bool) override { ++notices; }
};

class Parent : public ui::Window {
 public:
  std::vector<w::UINT> commands;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    // The low word of wParam holds the command id. It is recorded before the base class handles
    // the message, so the list does not depend on what the base does with it.
    if (m == w::WM_COMMAND) commands.push_back(w::LOWORD(wp));
    return ui::Window::WindowProc(m, wp, lp);
  }
};

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    // The registration is a pointer to a fixture member, so TearDown has to clear it before the
    // fixture and its pool are destroyed.
    SetUserCommandPool(&pool);
    SetMenuBarGapButtonMaker(&MakeGap);
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 700,
                                300, 400, 120, nullptr, nullptr));
  }
  void TearDown() override {
    parent.DestroyWindow();
    SetMenuBarGapButtonMaker(nullptr);
    SetUserCommandPool(nullptr);
  }
  menutest::PoolDouble pool;
  Parent parent;
};

TEST_F(MenuBarTest, BuiltFromAStoredMenuWithAGap) {
  // Keys in [menu_root] are bar positions, and [menu_root#&File] holds the entries of the &File
  // popup. Four root keys give four buttons; the text of item 2 sends it to the gap maker with id
  // 900.
  auto store = menutest::StoreFrom(
      L"[menu_root]\n0=SUBMENU &File\n1=SEPARATOR\n2=900 ~~GAP~~\n3=ID_HELP Help\n"
      L"[menu_root#&File]\n0=ID_EXIT Exit\n");
  CMenuEx menu;
  ASSERT_TRUE(menu.Load(store.get()));
  CZorMenuBar bar;
  ASSERT_TRUE(bar.CreateEx(&parent));
  HostDouble host;
  bar.SetDesignHost(&host);
  bar.CreateFromMenu(menu.GetSafeHmenu(), true, false);
  ASSERT_EQ(bar.GetCount(), 4);
  auto* file = dynamic_cast<ui::ToolBarMenuButton*>(bar.GetButton(0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->m_strText, L"&File");
  EXPECT_TRUE(file->m_bText);
  EXPECT_FALSE(file->m_bImage);
  EXPECT_TRUE(bar.GetButton(1)->IsSeparator());
  EXPECT_NE(dynamic_cast<GapDouble*>(bar.GetButton(2)), nullptr) << "a gap, not a text button";
  EXPECT_EQ(bar.GetButton(2)->m_nID, 900u);
  EXPECT_EQ(bar.GetButton(3)->m_strText, L"Help");
  EXPECT_EQ(bar.GetDefaultMenu(), menu.GetSafeHmenu());
  EXPECT_GT(host.notices, 0);
  // The same menu again: nothing rebuilt, unless forced.
  const int notices = host.notices;
  bar.CreateFromMenu(menu.GetSafeHmenu(), false, false);
  EXPECT_EQ(host.notices, notices);
  bar.CreateFromMenu(menu.GetSafeHmenu(), false, true);
  EXPECT_GT(host.notices, notices);
  // Still 4 rather than 8: a forced build replaces the earlier buttons instead of adding to them.
  EXPECT_EQ(bar.GetCount(), 4);
  // Locals are destroyed in reverse order, so host goes before bar. Closing the window here does
  // it while the host is still alive.
  bar.DestroyWindow();
}

TEST_F(MenuBarTest, ExportGivesTheSameItemsInOrder) {
  ui::Menu source;
  source.CreateMenu();
  source.AppendMenu(w::MF_SEPARATOR);
  source.AppendMenu(w::MF_STRING, 57665, L"Exit");
  w::HMENU view = ui::CreatePopupMenu();
  ui::AppendMenu(view, w::MF_STRING, 57601, L"Open");
  // With MF_POPUP the id argument carries the submenu handle, and the source menu becomes its
  // owner.
  source.AppendMenu(w::MF_POPUP, reinterpret_cast<w::UINT_PTR>(view), L"View");
  CZorMenuBar bar;
  ASSERT_TRUE(bar.CreateEx(&parent));
  bar.CreateFromMenu(source.GetSafeHmenu(), false, false);
  ui::Menu exported;
  exported.Attach(bar.ExportToMenu());
  EXPECT_EQ(menutest::Dump(exported.GetSafeHmenu()), L"-|57665:Exit|View{57601:Open}");
  // The export holds the same submenu handle, not a copy. RemoveMenu detaches the item without
  // destroying the submenu, so it is not destroyed once with each menu.
  EXPECT_EQ(ui::GetSubMenu(exported.GetSafeHmenu(), 2), view);
  // The submenu belongs to the source: taken out before the export goes.
  exported.RemoveMenu(2, w::MF_BYPOSITION);
  bar.DestroyWindow();
}

TEST_F(MenuBarTest, DesignModeDropsTextOnlyButtons) {
  CZorMenuBar bar;
  bar.SetDesignMode(true);
  ui::ToolBarButton button(57601, 3, L"Open");
  // The button starts with its text off and image 3, so the expected flags can only come from the
  // conversion.
  button.m_bText = w::FALSE;
  auto copy = bar.CreateDroppedButton(button);
  EXPECT_TRUE(copy->m_bText);
  EXPECT_FALSE(copy->m_bImage);
  EXPECT_EQ(copy->m_strText, L"Open");
}

TEST_F(MenuBarTest, MenuButtonDropPartOpensItsMenu) {
  CZorMenuButton button;
  ASSERT_TRUE(button.Create(L"Tools", w::WS_CHILD | w::WS_VISIBLE | w::BS_OWNERDRAW,
                            Rect{10, 10, 110, 40}, &parent, 77));
  Rect drop;
  // GetWindowRect answers in screen coordinates; mapping from nullptr turns them into the parent's
  // client coordinates. The drop part is then the rightmost 12 pixels of the button, 98 to 110.
  ui::GetWindowRect(button.GetDropPart()->m_hWnd, &drop);
  ui::MapWindowPoints(nullptr, parent.m_hWnd, &drop);
  EXPECT_EQ(drop.left, 98);
  EXPECT_EQ(drop.right, 110);
  ui::Menu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(w::MF_STRING, 5001, L"First");
  button.SetMenu(&menu, &parent);
  // The answer is registered before the click because the menu runs a modal loop of its own. Down
  // selects the first item and Return chooses it, which sends 5001 to the parent.
  ui::testkit::AnswerNextModal([](ui::Hwnd) {
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_RETURN);
  });
  ui::testkit::Click(ui::testkit::ScreenPoint(button.GetDropPart()->m_hWnd, Point{5, 10}));
  ui::testkit::PumpUntil([&] {
    return std::find(parent.commands.begin(), parent.commands.end(), 5001u) != parent.commands.end();
  }, 3000);
  // The wait gives up after 3000 ms without failing, so the search is repeated here as the real
  // check.
  EXPECT_NE(std::find(parent.commands.begin(), parent.commands.end(), 5001u), parent.commands.end());
  // Moving the button takes the drop part along.
  ui::SetWindowPos(button.m_hWnd, nullptr, 30, 15, 0, 0, w::SWP_NOSIZE | w::SWP_NOZORDER);
  ui::GetWindowRect(button.GetDropPart()->m_hWnd, &drop);
  ui::MapWindowPoints(nullptr, parent.m_hWnd, &drop);
  // The drop part keeps its offset of 88 from the button's left edge (98 - 10), so a button at 30
  // puts it at 118.
  EXPECT_EQ(drop.left, 118);
  EXPECT_EQ(drop.top, 15);
  // Hiding the button hides its drop part.
  ui::ShowWindow(button.m_hWnd, w::SW_HIDE);
  EXPECT_FALSE(ui::IsWindowVisible(button.GetDropPart()->m_hWnd));
}

TEST_F(MenuBarTest, BuilderModeShowsOnlyTheDropPartWithTheCaption) {
  CZorMenuButton button;
  ASSERT_TRUE(ui::IsWindow(parent.m_hWnd));
  // The qualified call runs the base class's Create, leaving the builder setup to
  // CreateAsMenuBuilder below.
  ASSERT_TRUE(button.CZorButton::Create(L"Presets", w::WS_CHILD | w::WS_VISIBLE | w::BS_OWNERDRAW,
                                        Rect{10, 50, 110, 80}, &parent, 78));
  ASSERT_TRUE(button.CreateAsMenuBuilder(Rect{10, 50, 110, 80}, &parent, true));
  EXPECT_TRUE(button.IsBuilderMode());
  EXPECT_FALSE(ui::IsWindowVisible(button.m_hWnd));
  EXPECT_TRUE(ui::IsWindowVisible(button.GetDropPart()->m_hWnd));
  EXPECT_EQ(ui::GetWindowText(button.GetDropPart()->m_hWnd), L"Presets");
  Rect drop;
  ui::GetWindowRect(button.GetDropPart()->m_hWnd, &drop);
  // The drop part takes the whole width of the given rectangle, 110 - 10, instead of the 12-pixel
  // strip of normal mode.
  EXPECT_EQ(drop.right - drop.left, 100);
}

}  // namespace
