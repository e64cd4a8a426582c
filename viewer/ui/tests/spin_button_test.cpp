// CLBSpinButtonCtrl over the headless window layer: range normalisation, the limit states,
// values typed into the buddy edit, the greyed button and the platform look with UDS_WRAP.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/spin_button.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Provides a parent and a plain edit holding "0". The edit becomes the buddy in the tests that
// need one, so its text decides the first position they see.
class SpinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 300,
                                600, 200, 80, nullptr, nullptr));
    edit = ui::CreateWindowEx(0, w::WC_EDIT, L"0", w::WS_CHILD | w::WS_VISIBLE | w::WS_BORDER, 10,
                              10, 60, 22, parent.m_hWnd, reinterpret_cast<w::HMENU>(std::intptr_t{11}),
                              nullptr, nullptr);
  }
  void TearDown() override { parent.DestroyWindow(); }
  // Creates a platform up-down control and attaches the given object to it. The style is a
  // parameter because it decides how the control behaves and who draws it.
  void Make(CLBSpinButtonCtrl& spin, DWORD style) {
    Hwnd h = ui::CreateWindowEx(0, w::UPDOWN_CLASS, L"", w::WS_CHILD | w::WS_VISIBLE | style, 70, 10,
                                16, 22, parent.m_hWnd, reinterpret_cast<w::HMENU>(std::intptr_t{12}),
                                nullptr, nullptr);
    ASSERT_TRUE(spin.SubclassWindow(h));
  }
  // Dark (black) pixels of one half of the spin button.
  static int DarkPixels(Hwnd h, bool upper) {
    // Forces a fresh paint, so the pixels show the present state and not that of an earlier
    // drawing.
    ui::InvalidateRect(h, nullptr, w::TRUE);
    ui::UpdateWindow(h);
    const Rect c = ctlpaint::ClientRect(h);
    int n = 0;
    const int from = upper ? 0 : c.bottom / 2, to = upper ? c.bottom / 2 : c.bottom;
    for (int y = from; y < to; ++y)
      for (int x = 0; x < c.right; ++x) n += ui::testkit::WindowPixel(h, Point{x, y}) == 0;
    return n;
  }

  ui::Window parent;
  Hwnd edit = nullptr;
};

TEST_F(SpinTest, RangeHighToLowIsNormalisedAndItsMaximumButtonGreyed) {
  CLBSpinButtonCtrl spin;
  Make(spin, w::UDS_ALIGNRIGHT | w::UDS_SETBUDDYINT);
  spin.SendMessage(w::UDM_SETBUDDY, reinterpret_cast<w::WPARAM>(edit));
  // Given from high to low, the range is stored as 0 to 10 and the direction is kept apart in
  // ReversedRange. Minimum is therefore not above Maximum, whichever way the range was given.
  spin.SetRange32(10, 0);
  EXPECT_EQ(spin.Minimum(), 0);
  EXPECT_EQ(spin.Maximum(), 10);
  EXPECT_TRUE(spin.ReversedRange());
  EXPECT_TRUE(spin.HasEditBuddy());
  spin.SetPos32(10);
  spin.Refresh();
  EXPECT_EQ(spin.LimitState(), CLBSpinButtonCtrl::kAtMaximum);
  // High to low: the button towards the given maximum (the lower one) is greyed.
  EXPECT_GT(DarkPixels(spin.m_hWnd, true), 0);
  EXPECT_EQ(DarkPixels(spin.m_hWnd, false), 0);
  // The same position 10 with the range the other way round: now the upper button is the one that
  // cannot go further.
  spin.SetRange32(0, 10);
  EXPECT_FALSE(spin.ReversedRange());
  spin.SetPos32(10);
  spin.Refresh();
  EXPECT_EQ(DarkPixels(spin.m_hWnd, true), 0) << "low to high: the upper button greyed";
  EXPECT_GT(DarkPixels(spin.m_hWnd, false), 0);
}

TEST_F(SpinTest, TypedValuesMoveTheLimitState) {
  CLBSpinButtonCtrl spin;
  Make(spin, w::UDS_ALIGNRIGHT);
  spin.SendMessage(w::UDM_SETBUDDY, reinterpret_cast<w::WPARAM>(edit));
  spin.SetRange32(0, 5000);
  // The count is shared by all spin controls and not kept per object, so it rises with the buddy
  // set here and must be back at 0 once the control is destroyed.
  EXPECT_EQ(CLBSpinButtonCtrl::BuddyCount(), 1u);
  // The edit still holds the "0" from SetUp, which is the lower end of the range.
  EXPECT_EQ(spin.LimitState(), CLBSpinButtonCtrl::kAtMinimum);
  // Typed numbers may be grouped with a no-break space, so 2 500 reads as 2500. A value above the
  // range is held at its end, 9999 becoming 5000, and text that is not a number counts as 0.
  struct {
    const wchar_t* text;
    int state, pos;
  } cases[] = {
      {L"2\u00A0500", CLBSpinButtonCtrl::kInside, 2500},
      {L"5\u00A0000", CLBSpinButtonCtrl::kAtMaximum, 5000},
      {L"9999", CLBSpinButtonCtrl::kAtMaximum, 5000},
      {L"0", CLBSpinButtonCtrl::kAtMinimum, 0},
      {L"12", CLBSpinButtonCtrl::kInside, 12},
      {L"not a number", CLBSpinButtonCtrl::kAtMinimum, 0},
  };
  for (const auto& c : cases) {
    ui::SetWindowText(edit, c.text);
    // SetWindowText alone is not typing. Adding an x and deleting it again makes the edit report
    // changes and leaves the text as set, so the state checked belongs to the text in the table.
    ui::SendMessage(edit, w::WM_CHAR, 'x', 0);  // typing: the edit reports EN_UPDATE
    ui::SendMessage(edit, w::WM_KEYDOWN, w::VK_BACK, 0);
    ui::SendMessage(edit, w::WM_CHAR, 8, 0);
    EXPECT_EQ(spin.LimitState(), c.state) << ui::GetWindowText(edit).size();
    EXPECT_EQ(spin.Position(), c.pos);
  }
  // A single value: a refresh reports the minimum, a step the single-value state.
  spin.SetRange32(7, 7);
  EXPECT_EQ(spin.LimitState(), CLBSpinButtonCtrl::kAtMinimum);
  // Destroyed here and not left to TearDown, because the shared count is checked while the test is
  // still running.
  spin.DestroyWindow();
  EXPECT_EQ(CLBSpinButtonCtrl::BuddyCount(), 0u);
}

// With wrapping there is no end of the range at which a button would have to be greyed, so the
// control leaves its drawing to the platform.
TEST_F(SpinTest, WrapLeavesTheLookToThePlatform) {
  CLBSpinButtonCtrl spin;
  Make(spin, w::UDS_WRAP);
  spin.Refresh();
  EXPECT_FALSE(spin.OwnDrawing());
  // An untouched control with the same style and size serves as the reference. Both are repainted
  // before their pixels are compared.
  Hwnd plain = ui::CreateWindowEx(0, w::UPDOWN_CLASS, L"", w::WS_CHILD | w::WS_VISIBLE | w::UDS_WRAP,
                                  100, 10, 16, 22, parent.m_hWnd, nullptr, nullptr, nullptr);
  ui::InvalidateRect(plain, nullptr, w::TRUE);
  ui::UpdateWindow(plain);
  ui::InvalidateRect(spin.m_hWnd, nullptr, w::TRUE);
  ui::UpdateWindow(spin.m_hWnd);
  // Compares all 352 pixels. The assertion ends the test at the first difference, so one wrong
  // look does not print hundreds of failures.
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(ui::testkit::WindowPixel(spin.m_hWnd, Point{x, y}),
                ui::testkit::WindowPixel(plain, Point{x, y}))
          << x << "," << y;
}

}  // namespace
