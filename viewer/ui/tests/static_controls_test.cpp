// The scheme-coloured statics painted into memory bitmaps, in the standard and the dark scheme.
#include "viewer/ui/static_controls.h"

#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Offers a parent for the labels, a drawing request aimed at a memory bitmap and a way to measure
// what was drawn there.
class StaticControls : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 40, 300, 300, 120);
  }
  void TearDown() override {
    // The colour scheme is global, so the standard one is put back for whatever test runs next.
    SelectColorScheme(false);
    ui::DestroyWindow(parent);
  }
  ui::Hwnd Label(const wchar_t* text, DWORD style, int cx, int cy) {
    return ui::CreateWindowEx(0, w::WC_STATIC, text, w::WS_CHILD | w::WS_VISIBLE | style, 0, 0, cx,
                              cy, parent, nullptr, nullptr, nullptr);
  }
  // Fills in just the target and the rectangle. DrawItem can then be called directly and its
  // result read from the bitmap instead of the screen.
  static w::DRAWITEMSTRUCT Item(uitest::Canvas& canvas, int cx, int cy) {
    w::DRAWITEMSTRUCT d{};
    d.hDC = canvas.dc.m_hDC;
    d.rcItem = ui::Rect{0, 0, cx, cy};
    return d;
  }
  // The bounds of the pixels that are not the fill colour.
  static ui::Rect Inked(const uitest::Canvas& c, w::COLORREF fill) {
    // Starts as an inside-out rectangle, so the first pixel found sets all four sides. Right and
    // bottom lie one past the last pixel: a lone pixel at x 4 gives 4 to 5. If nothing is found,
    // right stays at -1.
    ui::Rect r{c.Width(), c.Height(), -1, -1};
    for (int y = 0; y < c.Height(); ++y)
      for (int x = 0; x < c.Width(); ++x)
        if (c.At(x, y) != fill) {
          r.left = std::min<int>(r.left, x);
          r.top = std::min<int>(r.top, y);
          r.right = std::max<int>(r.right, x + 1);
          r.bottom = std::max<int>(r.bottom, y + 1);
        }
    return r;
  }
  ctltest::Host host;
  ui::Hwnd parent = nullptr;
};

TEST_F(StaticControls, ColoursTakenAtConstructionInBothSchemes) {
  // The colours are COLORREF values with blue in the highest byte, so 0x443322 is red 0x22, green
  // 0x33 and blue 0x44.
  const struct {
    bool dark;
    w::COLORREF area, text;
  } cases[] = {{false, 0xD0D0D0, 0x443322}, {true, 0x6F6F6F, 0xFFFFFF}};
  for (const auto& c : cases) {
    SelectColorScheme(c.dark);
    CStaticColored area;
    CStaticTextControl label;
    // Switches to the other scheme before the checks. A control that looked its colours up late
    // would then show those of the other row.
    SelectColorScheme(!c.dark);
    EXPECT_EQ(area.Color(), c.area) << "a later switch leaves a built control alone";
    EXPECT_EQ(label.TextColor(), c.text);
    ASSERT_TRUE(area.SubclassWindow(Label(L"", 0, 50, 20)));
    uitest::Canvas canvas(50, 20);
    // The erase message carries the bitmap's device context. Two opposite corners are read to show
    // that the whole area is filled.
    ui::SendMessage(area.m_hWnd, w::WM_ERASEBKGND, reinterpret_cast<w::WPARAM>(canvas.dc.m_hDC), 0);
    EXPECT_EQ(canvas.At(0, 0), c.area);
    EXPECT_EQ(canvas.At(49, 19), c.area);
  }
}

TEST_F(StaticControls, TextControlDrawsNothingWhenEmptyAndShrinksLongTextToFit) {
  CStaticTextControl empty;
  ASSERT_TRUE(empty.SubclassWindow(Label(L"", 0, 120, 30)));
  // The label was created without this style, so it must have come from attaching the control.
  EXPECT_NE(empty.GetStyle() & w::SS_OWNERDRAW, 0u);
  uitest::Canvas blank(120, 30);
  w::DRAWITEMSTRUCT d = Item(blank, 120, 30);
  empty.DrawItem(&d);
  // -1 is the value Inked leaves when every pixel still has the white background.
  EXPECT_EQ(Inked(blank, w::RGB(255, 255, 255)).right, -1);

  CStaticTextControl label;
  ASSERT_TRUE(label.SubclassWindow(
      Label(L"A label far too long for its narrow control area", w::SS_CENTERIMAGE, 120, 30)));
  // The bitmap is larger than the 120 by 30 given to the control, so text running over the edge
  // would show up as ink outside.
  uitest::Canvas canvas(160, 40);
  d = Item(canvas, 120, 30);
  label.DrawItem(&d);
  const ui::Rect ink = Inked(canvas, w::RGB(255, 255, 255));
  // Checked first, because with nothing drawn the bounds would be -1 and the two limits below
  // would hold without proving anything.
  ASSERT_GT(ink.right, 0) << "the text was drawn";
  EXPECT_LE(ink.right, 120);
  EXPECT_LE(ink.bottom, 30);
}

TEST_F(StaticControls, HighlightBandAtTheTopWithTheTextCentred) {
  CStaticTextHighlight label;
  ASSERT_TRUE(label.SubclassWindow(Label(L"Band", 0, 200, 60)));
  uitest::Canvas canvas(200, 60);
  w::DRAWITEMSTRUCT d = Item(canvas, 200, 60);
  label.DrawItem(&d);
  // The bitmap has the size of the control, so the limits 30 and 100 are half its height and
  // width. A band filling the whole control would fail both.
  const ui::Rect band = Inked(canvas, w::RGB(255, 255, 255));
  EXPECT_EQ(band.left, 0);
  EXPECT_EQ(band.top, 0);
  EXPECT_LT(band.Height(), 30) << "one line high";
  EXPECT_LT(band.Width(), 100) << "as wide as the text";
  EXPECT_EQ(canvas.At(0, 0), 0xE9DCD4u);
  // The text is centred in the whole control, below the band.
  int textRows = 0;
  for (int y = 20; y < 40; ++y)
    for (int x = 0; x < 100; ++x) textRows += canvas.At(x, y) == SchemeColor(14);
  EXPECT_GT(textRows, 0);
}

}  // namespace
