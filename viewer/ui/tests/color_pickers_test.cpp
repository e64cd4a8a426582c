// The colour menu button over a graphic colour list and the colour dialog as a modal pop-up.
#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "viewer/core/app_visibility.h"
#include "viewer/ui/color_pickers.h"
#include "viewer/ui/graphic_color_face.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Colour list of any length whose entries are computed from the index, so tests can name the
// expected colour without a table.
class ColorList : public IGraphicColorList {
 public:
  explicit ColorList(int n) : count(n) {}
  int count;
  int current = 0;
  int GetGraphicColorCount() override { return count; }
  w::COLORREF GetGraphicColor(int i) override {
    // Green falls by one per index, so entries 0 to 255 all differ and a colour leads back to one
    // index. Entry 3, for example, is RGB(6, 252, 21).
    return w::RGB(i * 2 % 256, 255 - i, (i * 7) % 256);
  }
  std::wstring GetGraphicColorName(int i) override { return L"Colour " + std::to_wstring(i); }
  int FindGraphicColor(w::COLORREF c) override {
    for (int i = 0; i < count; ++i)
      if (GetGraphicColor(i) == c) return i;
    // Reached when no entry matches, which the button has to take as "not in the list".
    return -1;
  }
  int GetCurrentGraphicColorIndex() override { return current; }
  void SetCurrentGraphicColorIndex(int i) override { current = i; }
};

class ColorPickersTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
  void TearDown() override { SetGraphicColorList(nullptr); }
};

TEST_F(ColorPickersTest, PaletteTakesAtMostAHundredColours) {
  // One length above the limit, one exactly at it and one below.
  for (int n : {120, 100, 7}) {
    ColorList list(n);
    // Set before the button is constructed, because the button's first colour is expected to be
    // the list's current one.
    list.current = 3;
    SetGraphicColorList(&list);
    CZorColorMenuButton button(4711, L"Colour");
    EXPECT_EQ(button.GetPalette().GetEntryCount(), std::min(n, 100)) << n;
    EXPECT_EQ(button.GetPaletteCount(), std::min(n, 100));
    EXPECT_EQ(button.GetColumnsNumber(), 6);
    EXPECT_EQ(button.GetColor(), list.GetGraphicColor(3));
    EXPECT_EQ(ui::ColorMenuButton::GetColorName(list.GetGraphicColor(5)), L"Colour 5");
  }
}

TEST_F(ColorPickersTest, ColoursOutsideTheListChangeNothing) {
  ColorList list(20);
  list.current = 2;
  SetGraphicColorList(&list);
  CZorColorMenuButton button(4711, L"Colour");
  // Red is even in all entries of the list, so a red of 1 cannot match. Both the button's colour
  // and the list's index have to stay as they were.
  button.SetColor(w::RGB(1, 2, 3));
  EXPECT_EQ(button.GetColor(), list.GetGraphicColor(2));
  EXPECT_EQ(list.current, 2);
  // A colour that is in the list goes both ways: the button takes it and the list's current index
  // moves to 9.
  button.SetColor(list.GetGraphicColor(9));
  EXPECT_EQ(button.GetColor(), list.GetGraphicColor(9));
  EXPECT_EQ(list.current, 9);
  // Changes the index behind the button's back; the reset then has to read it from the list again.
  list.current = 4;
  button.ResetToCurrentColor();
  EXPECT_EQ(button.GetColor(), list.GetGraphicColor(4));
}

TEST_F(ColorPickersTest, DropDownChoosesAListColour) {
  ColorList list(12);
  SetGraphicColorList(&list);
  ui::Window host;
  ASSERT_TRUE(host.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 100, 100,
                            200, 100, nullptr, nullptr));
  CZorColorMenuButton button(4711, L"Colour");
  // Set up before the click, because OnClick runs the drop-down modally and returns only after it
  // has been answered. Two presses of Down followed by Return choose index 1.
  ui::testkit::AnswerNextModal([](ui::Hwnd) {
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_DOWN);
    ui::testkit::Press(w::VK_RETURN);
  });
  EXPECT_TRUE(button.OnClick(&host));
  EXPECT_EQ(list.current, 1);
  EXPECT_EQ(button.GetColor(), list.GetGraphicColor(1));
  host.DestroyWindow();
}

TEST_F(ColorPickersTest, FaceShowsTheCurrentColour) {
  ColorList list(12);
  list.current = 5;
  SetGraphicColorList(&list);
  CZorColorMenuButton button(4711, L"");
  uitest::Canvas canvas(40, 30);
  ui::ToolBarImages images;
  images.SetImageSize(ui::Size{16, 15});
  button.OnDraw(&canvas.dc, ui::Rect{0, 0, 40, 30}, &images, w::TRUE, w::FALSE, w::FALSE);
  const ui::Rect r = button.GetImageRect();
  // Samples near two opposite corners. The rectangle's right and bottom edges are exclusive, so
  // the last pixel inside lies one less on both axes.
  EXPECT_EQ(canvas.At(r.left + 2, r.top + 2), list.GetGraphicColor(5));
  EXPECT_EQ(canvas.At(r.right - 1, r.bottom - 1), list.GetGraphicColor(5));
}

TEST_F(ColorPickersTest, ColourDialogIsAModalPopUpUntilItsWindowGoes) {
  CZorColorDialog dialog(w::RGB(10, 20, 30));
  // Filled in while the dialog is open and checked after DoModal returns, since the registration
  // is expected to last only as long as the window.
  bool registered = false, hidden = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
    registered = dialog.IsRegistered();
    // Show and hide arrive as an application message with the show command in wParam, so the
    // dialog can be hidden while its modal loop goes on.
    ui::SendMessage(box, CAppVisibility::WM_APP_SHOW_CMD, w::SW_HIDE, 0);
    hidden = !ui::IsWindowVisible(box);
    ui::SendMessage(box, CAppVisibility::WM_APP_SHOW_CMD, w::SW_SHOW, 0);
    dialog.Close();  // what the application's pop-up handling does to each pop-up
  });
  dialog.DoModal();
  EXPECT_TRUE(registered);
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(dialog.IsRegistered());
}

}  // namespace
