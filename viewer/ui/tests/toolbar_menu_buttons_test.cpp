// Toolbar menu buttons with a menu provider, the prior-state button's faces, and the file
// dialog hiding and showing with the application.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "viewer/core/app_visibility.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/menu_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"
#include "viewer/ui/toolbar_menu_buttons.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

class Provider : public IMenuProvider {
 public:
  std::vector<int> asked;
  w::HMENU GetMenu(int menuId) override {
    asked.push_back(menuId);
    w::HMENU bar = ui::CreateMenu();
    w::HMENU sub = ui::CreatePopupMenu();
    // The item id carries the menu id: menu 7 yields item 6007, which the dump then shows.
    ui::AppendMenu(sub, w::MF_STRING, 6000 + static_cast<w::UINT>(menuId), L"Item");
    // The button shows the first submenu, so the popup must hang in a bar. Once attached, it is
    // destroyed together with the bar.
    ui::AppendMenu(bar, w::MF_POPUP, reinterpret_cast<w::UINT_PTR>(sub), L"Sub");
    return bar;
  }
};

class Priors : public IPriorsState {
 public:
  bool loaded = false;
  bool kinds[4] = {};
  bool IsLoaded() override { return loaded; }
  // The kind is used directly as an index, so it must be from 0 to 3.
  bool HasPriors(int kind) override { return kinds[kind]; }
  unsigned int CountPriors(int kind) override { return kinds[kind] ? 2u : 0u; }
};

class ToolbarMenuButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
  void TearDown() override { SetPriorsState(nullptr); }
};

TEST_F(ToolbarMenuButtonsTest, ProviderMenusReplaceTheirPredecessors) {
  CZorToolBarMenuButton plain(nullptr, 900, -1, false, -1, L"Plain", false);
  ASSERT_NE(plain.m_hMenu, nullptr);
  EXPECT_EQ(menutest::Dump(plain.m_hMenu), L"36572:Dummy Menu");
  // Without a provider the placeholder menu is kept, and a repeated call returns the same handle.
  EXPECT_EQ(plain.CreateMenu(), plain.m_hMenu);

  Provider provider;
  CZorToolBarMenuButton button(&provider, 901, 7, true, -1, L"Presets", false);
  w::HMENU first = button.CreateMenu();
  EXPECT_EQ(menutest::Dump(first), L"6007:Item") << "the first submenu";
  // The second call destroys the menu returned by the first, so a handle must not be kept across
  // calls.
  w::HMENU second = button.CreateMenu();
  EXPECT_FALSE(ui::IsMenu(first)) << "the previous menu went first";
  EXPECT_TRUE(ui::IsMenu(second));
  CZorToolBarMenuButton copy;
  copy.CopyFrom(button);
  EXPECT_EQ(copy.GetMenuId(), 7);
  EXPECT_EQ(copy.GetProvider(), &provider);
  // A click opens the provider's menu.
  ui::Window host;
  ASSERT_TRUE(host.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 50, 50, 200,
                            60, nullptr, nullptr));
  std::wstring shown;
  // Queued before OnClick, which does not return while the menu is open. Escape closes the menu
  // without choosing an item.
  ui::testkit::AnswerNextModal([&](ui::Hwnd) {
    shown = L"open";
    ui::testkit::Press(w::VK_ESCAPE);
  });
  button.OnClick(&host);
  EXPECT_EQ(shown, L"open");
  // Two direct CreateMenu calls and the click make three requests; CopyFrom made none.
  EXPECT_EQ(provider.asked.size(), 3u);
  host.DestroyWindow();
}

TEST_F(ToolbarMenuButtonsTest, PriorStateFaces) {
  Priors priors;
  SetPriorsState(&priors);
  CZorDynamicToolbarMenuButton button(nullptr, 902, -1, false, -1, L"", false);
  uitest::Canvas canvas(80, 40);
  const Rect rect{0, 0, 80, 40};
  const Rect face = CZorDynamicToolbarMenuButton::FaceRect(rect);
  EXPECT_EQ(face.left, 7);
  EXPECT_EQ(face.top, 6);
  button.OnDraw(&canvas.dc, rect, nullptr, w::TRUE, w::FALSE, w::FALSE);
  // The sample point is (11, 10), 4 pixels inside the face on both axes, which keeps it away from
  // the edge.
  EXPECT_EQ(canvas.At(face.left + 4, face.top + 4), w::RGB(188, 188, 188));
  EXPECT_EQ(button.GetStateIconId(), 65339);
  // Only the second flag differs from the previous call, and it alone darkens the grey from 188 to
  // 149.
  button.OnDraw(&canvas.dc, rect, nullptr, w::TRUE, w::TRUE, w::FALSE);
  EXPECT_EQ(canvas.At(face.left + 4, face.top + 4), w::RGB(149, 149, 149));
  struct Case {
    bool kind1, kind2;
    w::COLORREF normal;
    // When both kinds have priors, the colour is that of kind 1 alone, but no icon is chosen and
    // -1 is expected.
    int icon;
  } cases[] = {
      {false, true, w::RGB(240, 78, 47), 65341},
      {true, false, w::RGB(243, 149, 31), 65340},
      {true, true, w::RGB(243, 149, 31), -1},
  };
  priors.loaded = true;
  for (const Case& c : cases) {
    priors.kinds[1] = c.kind1;
    priors.kinds[2] = c.kind2;
    button.OnDraw(&canvas.dc, rect, nullptr, w::TRUE, w::FALSE, w::FALSE);
    EXPECT_EQ(canvas.At(face.left + 4, face.top + 4), c.normal);
    EXPECT_EQ(button.GetStateIconId(), c.icon);
  }
}

TEST_F(ToolbarMenuButtonsTest, PressingDarkensTheFaceUntilTheMenuCloses) {
  Priors priors;
  SetPriorsState(&priors);
  Provider provider;
  CZorDynamicToolbarMenuButton button(&provider, 903, 1, true, -1, L"", false);
  ui::Window host;
  ASSERT_TRUE(host.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 50, 150,
                            200, 60, nullptr, nullptr));
  bool pressedWhileOpen = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd) {
    // The pressed state has to be read here, because it is already cleared when OnClick returns.
    pressedWhileOpen = button.IsPressed();
    ui::testkit::Press(w::VK_ESCAPE);
  });
  button.OnClick(&host);
  EXPECT_TRUE(pressedWhileOpen);
  EXPECT_FALSE(button.IsPressed());
  host.DestroyWindow();
}

TEST_F(ToolbarMenuButtonsTest, FileDialogHidesAndShowsWithTheApplication) {
  CAppVisibility* app = CAppVisibility::GetInstance(true);
  // Starts from the shown state, so the later SW_HIDE is a real change.
  app->SetShowCmd(w::SW_SHOW);
  CZorFileDialog dialog(w::TRUE);
  bool hidden = false, shownAgain = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
    EXPECT_EQ(CZorFileDialog::GetShownDialogWindow(), box);
    app->SetShowCmd(w::SW_HIDE);
    // Queued messages are handled before visibility is read, in case the change reaches the dialog
    // through the queue.
    ui::testkit::PumpPending();
    hidden = !ui::IsWindowVisible(box);
    app->SetShowCmd(w::SW_SHOW);
    ui::testkit::PumpPending();
    shownAgain = ui::IsWindowVisible(box) != 0;
    // Posted, not sent, so this callback can return before the dialog begins to close.
    ui::PostMessage(box, w::WM_COMMAND, w::IDCANCEL, 0);
  });
  dialog.DoModal();
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shownAgain);
  EXPECT_EQ(CZorFileDialog::GetShownDialogWindow(), nullptr);
  // Releases the instance obtained at the start, so its show state does not carry over into
  // another test.
  CAppVisibility::ReleaseInstance();
}

}  // namespace
