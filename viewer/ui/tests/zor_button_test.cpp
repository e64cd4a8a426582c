// CZorButton over the headless window layer: its three looks drawn through the reflected
// WM_DRAWITEM, toggle and no-toggle, the command it sends, the drop-down menu answered in its
// modal loop, and a press dragged out.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/zor_button.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// A framework parent that records the commands it receives.
class Parent : public ui::Window {
 public:
  // Kept in order of arrival, because a test checks that the button's command comes before the
  // menu's.
  std::vector<w::UINT> commands;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    // Notifications from a control carry its window handle in lParam; a zero there leaves the
    // plain commands. Every message still goes on to the base class, which the reflected drawing
    // relies on.
    if (m == w::WM_COMMAND && lp == 0) commands.push_back(w::LOWORD(wp));
    return ui::Window::WindowProc(m, wp, lp);
  }
};

class ZorButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    // The parent covers x from 900 to 1260 and so lies wholly on the second 640-pixel screen. Its
    // width of 360 holds three buttons, at 10, 120 and 230.
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 900,
                                300, 360, 120, nullptr, nullptr));
  }
  void TearDown() override { parent.DestroyWindow(); }
  // Buttons are 100 by 40, so (99, 39) is the last pixel and a point at y 90 lies outside. The id
  // serves both as the child window id and as the command that is sent.
  void Make(CZorButton& b, const wchar_t* text, int x, int id = 77) {
    ASSERT_TRUE(b.Create(text, w::WS_CHILD | w::WS_VISIBLE | w::BS_OWNERDRAW,
                         Rect{x, 10, x + 100, 50}, &parent, static_cast<w::UINT>(id)));
    b.SetCommandId(static_cast<w::UINT>(id));
  }
  static void Pump() { ui::testkit::PumpPending(); }
  static w::COLORREF Pixel(Hwnd h, Point p) {
    // The window pixel has red in its high byte, while a COLORREF has it in the low one: 0x112233
    // becomes 0x332211.
    const std::uint32_t v = ui::testkit::WindowPixel(h, p);
    return w::RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  static void Paint(Hwnd h) {
    // UpdateWindow paints only when something is invalid, so the whole client area is invalidated
    // first. The drawing is finished when this returns.
    ui::InvalidateRect(h, nullptr, w::TRUE);
    ui::UpdateWindow(h);
  }

  // Declared before the parent so that the scheme is registered first and is still there when the
  // parent is destroyed.
  uitest::SchemeDouble scheme;
  Parent parent;
};

TEST_F(ZorButtonTest, ToggleAndNoToggleClicksSendTheCommand) {
  CZorButton toggle, plain;
  Make(toggle, L"Toggle", 10, 77);
  Make(plain, L"Plain", 120, 78);
  toggle.SetSchemeLook(false);
  // Passing true makes this the no-toggle button; the one given false keeps its check after a
  // click.
  plain.SetSchemeLook(true);
  ui::testkit::Click(ui::testkit::ScreenPoint(toggle.m_hWnd, Point{20, 20}));
  Pump();
  EXPECT_TRUE(toggle.IsChecked());
  EXPECT_EQ(ui::SendMessage(toggle.m_hWnd, w::BM_GETCHECK, 0, 0), w::BST_CHECKED);
  ui::testkit::Click(ui::testkit::ScreenPoint(plain.m_hWnd, Point{20, 20}));
  Pump();
  EXPECT_FALSE(plain.IsChecked()) << "a no-toggle button ends unchecked";
  plain.SetCheck(true);
  EXPECT_FALSE(plain.IsChecked()) << "SetCheck has no effect on it";
  EXPECT_EQ(parent.commands, (std::vector<w::UINT>{77, 78}));
  // Press, drag out, release: nothing is sent.
  ui::testkit::Drag(ui::testkit::ScreenPoint(plain.m_hWnd, Point{20, 20}),
                    ui::testkit::ScreenPoint(plain.m_hWnd, Point{20, 90}));
  Pump();
  EXPECT_EQ(parent.commands.size(), 2u);
  // The mouse capture must be given up even when the button is released outside.
  EXPECT_EQ(ui::GetCapture(), nullptr);
  plain.SetNoCommand(true);
  ui::testkit::Click(ui::testkit::ScreenPoint(plain.m_hWnd, Point{20, 20}));
  Pump();
  EXPECT_EQ(parent.commands.size(), 2u) << "no-command";
}

TEST_F(ZorButtonTest, DropDownMenuIsAnsweredInItsLoop) {
  CZorButton button;
  Make(button, L"", 10);
  button.SetSchemeLook(false);
  ui::Menu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(w::MF_STRING, 5001, L"First");
  menu.AppendMenu(w::MF_STRING, 5002, L"Second");
  button.SetMenu(&menu, &parent);
  Paint(button.m_hWnd);
  // The four-row drop arrow without a caption: its top row at face bottom - 7.
  const Rect c = ctlpaint::ClientRect(button.m_hWnd);
  // For a 100 by 40 client area x is 100 / 2 - 3 = 47 and y is 40 - 2 - 7 = 31, so the pixel
  // tested is (52, 31).
  const int x = (c.left + 2 + c.right - 2) / 2 - 3, y = c.bottom - 2 - 7;
  EXPECT_EQ(Pixel(button.m_hWnd, Point{x + 5, y}), GetSchemeColor(w::COLOR_BTNTEXT));
  // Stays at -1 if the callback never runs, which the check below tells apart from a menu that
  // opened.
  int loops = -1;
  ui::testkit::AnswerNextModal([&](Hwnd) {
    loops = ui::testkit::ModalLoopsRunning();
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_RETURN);
  });
  ui::testkit::Click(ui::testkit::ScreenPoint(button.m_hWnd, Point{20, 20}));
  // Waits up to three seconds for both commands. The size check that follows stops the test before
  // it could index a shorter list.
  ui::testkit::PumpUntil([&] { return parent.commands.size() >= 2; }, 3000);
  EXPECT_GE(loops, 1) << "the menu ran its own loop";
  ASSERT_EQ(parent.commands.size(), 2u);
  EXPECT_EQ(parent.commands[0], 77u) << "the button's command first";
  EXPECT_EQ(parent.commands[1], 5001u) << "then the menu's";
  EXPECT_FALSE(button.IsChecked()) << "unchecked after the menu";
  EXPECT_FALSE(button.IsHot());
  button.SetMenu(nullptr, nullptr);
  ui::SetWindowText(button.m_hWnd, L"Caption");
  Paint(button.m_hWnd);
  // The same pixel loses the text colour once the menu is gone and a caption is set, so the
  // earlier match came from the arrow.
  EXPECT_NE(Pixel(button.m_hWnd, Point{x + 5, y}), GetSchemeColor(w::COLOR_BTNTEXT));
}

TEST_F(ZorButtonTest, ThreeLooks) {
  CZorButton scheme, classic, skinned;
  Make(scheme, L"Scheme", 10, 81);
  // This button gets no look setter, so it shows the default look.
  Make(classic, L"", 120, 82);
  Make(skinned, L"", 230, 83);
  scheme.SetSchemeLook(false);
  scheme.SetOwnFont(false);
  skinned.SetSkinned(true);
  for (CZorButton* b : {&scheme, &classic, &skinned}) Paint(b->m_hWnd);
  // The scheme double makes the colour from the id: in the light scheme 0x80000022 gives RGB(34,
  // 0, 100) and 0x80000023 gives RGB(35, 0, 100), so the border and the pixel inside it can be
  // told apart.
  EXPECT_EQ(Pixel(scheme.m_hWnd, Point{0, 0}), GetSchemeColor(static_cast<int>(0x80000022)));
  EXPECT_EQ(Pixel(scheme.m_hWnd, Point{1, 1}), GetSchemeColor(static_cast<int>(0x80000023)));
  // Written as a COLORREF, with blue first: 0xE5D6D1 is red 0xD1, green 0xD6, blue 0xE5.
  EXPECT_EQ(Pixel(classic.m_hWnd, Point{0, 0}), static_cast<w::COLORREF>(0xE5D6D1))
      << "the classic top-left corner";
  EXPECT_EQ(Pixel(classic.m_hWnd, Point{99, 39}), static_cast<w::COLORREF>(0x36302E));
  EXPECT_EQ(Pixel(classic.m_hWnd, Point{50, 20}), GetSchemeColor(static_cast<int>(0x80000041)));
  EXPECT_EQ(Pixel(skinned.m_hWnd, Point{50, 20}), static_cast<w::COLORREF>(0xC4A89F));
  // Saves a picture for viewing only; nothing compares it. It is taken before the classic button
  // is checked, so it shows that button unpressed.
  ui::testkit::CaptureWindow(parent.m_hWnd, uitest::Artefact("zor_button_looks.png"));
  // Pressed: the classic edges swap.
  ui::SendMessage(classic.m_hWnd, w::BM_SETCHECK, w::BST_CHECKED, 0);
  Paint(classic.m_hWnd);
  // The top-left corner now has the dark colour that the bottom-right corner had before.
  EXPECT_EQ(Pixel(classic.m_hWnd, Point{0, 0}), static_cast<w::COLORREF>(0x36302E));
  // SetIcon with 0 x 0 takes the system icon size.
  scheme.SetIcon(ui::LoadIcon(nullptr, w::IDI_APPLICATION), 0, 0);
  EXPECT_EQ(scheme.GetIconSize().cx, 32);
  EXPECT_EQ(scheme.GetIconSize().cy, 32);
}

}  // namespace
