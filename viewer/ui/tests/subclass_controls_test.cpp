// The subclass-drawn controls over the headless window layer: check button, radio button,
// push button, combo box and the jumping slider, driven by real input and messages.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "viewer/ui/check_button.h"
#include "viewer/ui/subclass_controls.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Each test makes a child control on a parent window, attaches a painter or creates a slider, and
// drives it by simulated input or by direct messages. Results are read in three ways: the
// control's own state, the messages that host recorded from the parent, and painted pixels.
// Simulated mouse input is followed by Pump before any check, while SendMessage returns only after
// the message is handled. Recorded messages pile up until a test clears host.seen, so counts are
// running totals.
class SubclassControls : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 40, 300, 400, 160);
  }
  // Painters are locals of the test bodies, so they are gone by now, while child windows that a
  // test did not destroy still exist and end with their parent.
  void TearDown() override { ui::DestroyWindow(parent); }
  // For a child window the menu argument carries the control id. The cast through intptr_t widens
  // the int to pointer size first. Tests with several controls pass their own ids so that Clicks
  // can tell them apart.
  Hwnd Child(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy,
             int id = 100) {
    return ui::CreateWindowEx(0, cls, text, w::WS_CHILD | w::WS_VISIBLE | style, x, y, cx, cy,
                              parent, reinterpret_cast<w::HMENU>(static_cast<std::intptr_t>(id)),
                              nullptr, nullptr);
  }
  // Counts recorded WM_COMMAND messages whose low word is the id and whose high word is
  // BN_CLICKED; each match adds 1. Nothing is reset here, so "still 1" after a second action means
  // that action sent no command.
  int Clicks(int id = 100) const {
    int n = 0;
    for (const auto& s : host.Of(w::WM_COMMAND))
      n += w::LOWORD(s.wParam) == id && w::HIWORD(s.wParam) == w::BN_CLICKED;
    return n;
  }
  static void Pump() { ui::testkit::PumpPending(); }

  uitest::SchemeDouble scheme;
  ctltest::Host host;
  Hwnd parent = nullptr;
};

TEST_F(SubclassControls, CheckButtonTogglesOncePerClickAndTwicePerDoubleClick) {
  Hwnd box = Child(w::WC_BUTTON, L"Check", w::BS_AUTOCHECKBOX, 10, 10, 120, 20);
  CZorCheckButton check;
  ASSERT_TRUE(check.Attach(box));
  EXPECT_FALSE(check.Attach(box)) << "attached once";
  const Point at = ui::testkit::ScreenPoint(box, Point{30, 10});
  ui::testkit::Click(at);
  Pump();
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETCHECK, 0, 0), w::BST_CHECKED);
  // The control's answer and the object's own flag are checked side by side, because the two could
  // drift apart.
  EXPECT_TRUE(check.IsChecked());
  EXPECT_EQ(Clicks(), 1);
  ui::testkit::Click(at);
  Pump();
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETCHECK, 0, 0), w::BST_UNCHECKED)
      << "the control's own toggle on the release was ignored";
  ui::testkit::Click(at, 0);
  Pump();
  // The double click must start from checked: two toggles end in checked again, while a single one
  // would leave the box unchecked.
  ASSERT_TRUE(check.IsChecked());
  ui::testkit::DoubleClick(at);
  Pump();
  EXPECT_TRUE(check.IsChecked()) << "press, release, press, release: two toggles";
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETCHECK, 0, 0), w::BST_CHECKED);
  // A press outside the box's client area does nothing.
  ui::SendMessage(box, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(500, 5));
  // The press at x = 500 lies far outside the 120 wide box. A null capture shows that no press was
  // begun.
  EXPECT_EQ(ui::GetCapture(), nullptr);
}

TEST_F(SubclassControls, CheckButtonReportsItsOwnPushedState) {
  Hwnd box = Child(w::WC_BUTTON, L"Check", w::BS_AUTOCHECKBOX, 10, 10, 120, 20);
  CZorCheckButton check;
  check.Attach(box);
  // Sent straight to the window, so the state can be read while the button is still down, before
  // any release.
  ui::SendMessage(box, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(20, 10));
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETSTATE, 0, 0) & w::BST_PUSHED, 0)
      << "the control is pushed, the check button's own state is not";
  // The press is ended first, so the pushed bit read below cannot come from a button that is still
  // held.
  ui::SendMessage(box, w::WM_LBUTTONUP, 0, w::MAKELPARAM(20, 10));
  ui::SendMessage(box, w::BM_SETCHECK, w::BST_CHECKED, 0);
  // With the box checked, BM_GETSTATE returns the pushed and the checked bit together; unchecking
  // clears both. Here the pushed bit follows the check, not the mouse.
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETSTATE, 0, 0) & (w::BST_PUSHED | w::BST_CHECKED),
            static_cast<w::LRESULT>(w::BST_PUSHED | w::BST_CHECKED));
  ui::SendMessage(box, w::BM_SETCHECK, w::BST_UNCHECKED, 0);
  EXPECT_EQ(ui::SendMessage(box, w::BM_GETSTATE, 0, 0) & (w::BST_PUSHED | w::BST_CHECKED), 0);
}

TEST_F(SubclassControls, PushLikeCaptionFontIsFittedOnceAndKept) {
  // The caption starts empty, so the first paint has nothing to fit.
  Hwnd box = Child(w::WC_BUTTON, L"", w::BS_AUTOCHECKBOX | w::BS_PUSHLIKE, 10, 10, 50, 24);
  ui::Font font;
  w::LOGFONT lf;
  // A negative height asks for a character height, here 14 pixels; the fitted height is compared
  // with this number below.
  lf.lfHeight = -14;
  std::wcscpy(lf.lfFaceName, L"Arial");
  font.CreateFontIndirect(&lf);
  // Only the handle is passed on, so the font object has to stay alive through the paints below.
  ui::SendMessage(box, w::WM_SETFONT, reinterpret_cast<w::WPARAM>(font.m_hObject), w::FALSE);
  CZorCheckButton check;
  check.Attach(box);
  ui::InvalidateRect(box, nullptr, w::TRUE);
  ui::UpdateWindow(box);
  EXPECT_EQ(check.FittedFont().lfHeight, 0) << "before any text: the all-zero font";
  // The new text arrives as WM_SETTEXT, and the next paint fits a font to it. The caption cannot
  // fit into the 50 pixel wide button at the full height.
  ui::SetWindowText(box, L"A caption much too wide");
  ui::InvalidateRect(box, nullptr, w::TRUE);
  ui::UpdateWindow(box);
  const int fitted = check.FittedFont().lfHeight;
  EXPECT_NE(fitted, 0);
  // The absolute value is compared because a font height may be negative: -9, for example, counts
  // as 9 and is below 14.
  EXPECT_LT(std::abs(fitted), 14) << "a smaller fitted font";
  ui::InvalidateRect(box, nullptr, w::TRUE);
  ui::UpdateWindow(box);
  EXPECT_EQ(check.FittedFont().lfHeight, fitted) << "kept until the next WM_SETTEXT";
  ui::testkit::CaptureWindow(parent, uitest::Artefact("push_like_check.png"));
}

TEST_F(SubclassControls, RadioButtonIgnoresClicksWhenChecked) {
  // WS_GROUP on the first button only puts both into one group, which is why clicking the second
  // one later clears the first.
  Hwnd one = Child(w::WC_BUTTON, L"One", w::BS_AUTORADIOBUTTON | w::WS_GROUP, 10, 10, 120, 20, 101);
  Hwnd two = Child(w::WC_BUTTON, L"Two", w::BS_AUTORADIOBUTTON, 10, 40, 120, 20, 102);
  CZorRadioButton r1, r2;
  r1.Attach(one);
  r2.Attach(two);
  ui::testkit::Click(ui::testkit::ScreenPoint(one, Point{30, 10}));
  Pump();
  EXPECT_EQ(ui::SendMessage(one, w::BM_GETCHECK, 0, 0), w::BST_CHECKED);
  EXPECT_EQ(Clicks(101), 1);
  ui::testkit::Click(ui::testkit::ScreenPoint(one, Point{30, 10}));
  Pump();
  // The total for id 101 stays at 1 from the first click, so the second click added no command.
  EXPECT_EQ(Clicks(101), 1) << "a click on a checked radio button is not passed on";
  ui::testkit::Click(ui::testkit::ScreenPoint(two, Point{30, 10}));
  Pump();
  EXPECT_EQ(ui::SendMessage(two, w::BM_GETCHECK, 0, 0), w::BST_CHECKED);
  EXPECT_EQ(ui::SendMessage(one, w::BM_GETCHECK, 0, 0), w::BST_UNCHECKED);
  // Both buttons are repainted before LastState is read, so the values below belong to the new
  // selection.
  ui::InvalidateRect(one, nullptr, w::TRUE);
  ui::UpdateWindow(one);
  ui::InvalidateRect(two, nullptr, w::TRUE);
  ui::UpdateWindow(two);
  // The states seen in this test are 2 for checked, 0 for unchecked and, further down, 3 for
  // unchecked and disabled.
  EXPECT_EQ(r2.LastState(), 2);
  EXPECT_EQ(r1.LastState(), 0);
  // The box is 20 high, so a 12 high glyph starts at (20 - 12) / 2 = 4 and ends at 16. Enlarging
  // by 1 gives 3 to 17 vertically and turns 0 to 12 into -1 to 13 horizontally.
  EXPECT_EQ(r1.GlyphRect(), (Rect{-1, 3, 13, 17})) << "12 x 12, vertically centred, enlarged by 1";
  ui::EnableWindow(one, w::FALSE);
  ui::UpdateWindow(one);
  EXPECT_EQ(r1.LastState(), 3);
}

TEST_F(SubclassControls, SimpleButtonPressDragOutReleaseSendsNothing) {
  Hwnd button = Child(w::WC_BUTTON, L"Push", w::BS_PUSHBUTTON, 10, 10, 80, 24);
  CZorSimpleButton simple;
  simple.Attach(button);
  const Point in = ui::testkit::ScreenPoint(button, Point{20, 10});
  ui::testkit::Click(in);
  Pump();
  EXPECT_EQ(Clicks(), 1);
  EXPECT_FALSE(simple.IsPressedLook());
  // The press lands inside the 80 x 24 button and the release at (200, 60) outside it. The count
  // must stay at 1, and the capture must be given back although no click results.
  ui::testkit::Drag(in, ui::testkit::ScreenPoint(button, Point{200, 60}));
  Pump();
  EXPECT_EQ(Clicks(), 1) << "released outside: no command";
  EXPECT_EQ(ui::GetCapture(), nullptr);
  // A disabled button that is hot keeps the hot frame and shows grey text.
  ui::SendMessage(button, w::WM_MOUSEMOVE, 0, w::MAKELPARAM(20, 10));
  EXPECT_TRUE(simple.IsHot());
  // Disabled only after the move has made the button hot, so both conditions hold when it is
  // drawn.
  ui::EnableWindow(button, w::FALSE);
  // Drawing into a canvas of the button's size lets single pixels be read without painting the
  // window.
  uitest::Canvas canvas(80, 24);
  simple.DrawButton(canvas.dc.m_hDC, Rect{0, 0, 80, 24});
  // The colour index has its top bit set and does not fit into an int as written, hence the cast.
  // Pixel (0, 0) lies on the outer frame ring and (1, 1) on the inner one.
  EXPECT_EQ(canvas.At(0, 0), GetSchemeColor(static_cast<int>(0x80000026))) << "hot outer frame";
  EXPECT_EQ(canvas.At(1, 1), GetSchemeColor(static_cast<int>(0x80000027)));
  bool grey = false;
  // The scan starts at 2 and stops 2 short of the far edges, which leaves out both frame rings.
  // One pixel of the exact grey is enough, since smoothed glyph edges may be blended.
  for (int y = 2; y < 22; ++y)
    for (int x = 2; x < 78; ++x) grey = grey || canvas.At(x, y) == GetSchemeColor(w::COLOR_GRAYTEXT);
  EXPECT_TRUE(grey) << "grey caption";
}

TEST_F(SubclassControls, SimpleButtonCaptionWrapsOrEllipsises) {
  Hwnd button = Child(w::WC_BUTTON, L"", w::BS_PUSHBUTTON, 10, 10, 60, 40);
  ui::Font font;
  w::LOGFONT lf;
  lf.lfHeight = -11;
  std::wcscpy(lf.lfFaceName, L"Arial");
  font.CreateFontIndirect(&lf);
  ui::SendMessage(button, w::WM_SETFONT, reinterpret_cast<w::WPARAM>(font.m_hObject), w::FALSE);
  CZorSimpleButton simple;
  simple.Attach(button);
  // Text pixels: the black caption blended into the face (blue 100 in the scheme double).
  auto isText = [](w::COLORREF c) { return w::GetBValue(c) < 50; };
  // Returns the distance between the first and last row holding text, one less than the number of
  // rows. With no text it would be -1 - height, such as -41 for 40, and would pass the "less than
  // 13" checks; the check on bottom catches that case.
  auto rowsWithText = [&](int height) {
    uitest::Canvas canvas(60, height, 0);
    simple.DrawButton(canvas.dc.m_hDC, Rect{0, 0, 60, height});
    int top = height, bottom = -1;
    for (int y = 2; y < height - 2; ++y)
      for (int x = 2; x < 58; ++x)
        if (isText(canvas.At(x, y))) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_GE(bottom, 0) << "a caption is drawn";
    return bottom - top;
  };
  ui::SetWindowText(button, L"Two words");
  // The font is 11 pixels high, so one line spans fewer than 13 rows and two lines span more. That
  // makes 13 the border between one line and wrapped text in all three checks.
  EXPECT_LT(rowsWithText(40), 13) << "fits on one line";
  ui::SetWindowText(button, L"Several words that wrap");
  EXPECT_GT(rowsWithText(40), 13) << "wrapped when the height fits";
  // The same caption as above, now in a height of 18, which has room for one line but not for two.
  EXPECT_LT(rowsWithText(18), 13) << "one line with an ellipsis when it does not";
}

TEST_F(SubclassControls, SliderJumpsToTheClickAndReportsThroughTheParent) {
  CZorSlider slider;
  ASSERT_TRUE(slider.Create(w::WS_CHILD | w::WS_VISIBLE | w::TBS_BOTH, Rect{10, 10, 210, 40},
                            ui::Window::FromHandle(parent), 300));
  slider.SetRange(0, 100, w::TRUE);
  // Puts the slider at 0, so the jump to about three quarters is a real change of position.
  slider.SetPosIfChanged(0);
  Rect channel, thumb;
  ui::SendMessage(slider.m_hWnd, w::TBM_GETCHANNELRECT, 0, reinterpret_cast<w::LPARAM>(&channel));
  ui::SendMessage(slider.m_hWnd, w::TBM_GETTHUMBRECT, 0, reinterpret_cast<w::LPARAM>(&thumb));
  // Drops whatever the setup sent, so that the counts below cover the jumps alone.
  host.seen.clear();
  const int x = channel.left + channel.Width() * 3 / 4;
  const int y = (channel.top + channel.bottom) / 2;
  ui::SendMessage(slider.m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(x, y));
  // The expected value is worked out from the whole pixel x, not taken as 75. In a channel 50
  // wide, 50 * 3 / 4 gives 37 pixels, and 37 / 50 * 100 + 0.5 = 74.5 is cut to 74.
  const int expected = static_cast<int>(0 + (double(x - channel.left) / channel.Width()) * 100 + 0.5);
  EXPECT_EQ(slider.GetPos(), expected);
  auto scrolls = host.Of(w::WM_HSCROLL);
  ASSERT_EQ(scrolls.size(), 1u);
  // One message carries the whole report: the code in the low word, the new position in the high
  // word and the slider's handle in lParam.
  EXPECT_EQ(w::LOWORD(scrolls[0].wParam), w::SB_THUMBPOSITION);
  EXPECT_EQ(w::HIWORD(scrolls[0].wParam), expected);
  EXPECT_EQ(reinterpret_cast<Hwnd>(scrolls[0].lParam), slider.m_hWnd);
  EXPECT_NE(ui::GetCapture(), slider.m_hWnd) << "no drag starts";
  // The same point again: nothing at all.
  ui::SendMessage(slider.m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(x, y));
  // The position already matches this point, so the total stays at the one message of the first
  // press.
  EXPECT_EQ(host.Of(w::WM_HSCROLL).size(), 1u);
  slider.DestroyWindow();
  // A vertical slider reports its jumps as WM_HSCROLL too.
  CZorSlider vertical;
  ASSERT_TRUE(vertical.Create(w::WS_CHILD | w::WS_VISIBLE | w::TBS_VERT, Rect{250, 10, 280, 150},
                              ui::Window::FromHandle(parent), 301));
  vertical.SetRange(0, 10, w::TRUE);
  ui::SendMessage(vertical.m_hWnd, w::TBM_GETCHANNELRECT, 0, reinterpret_cast<w::LPARAM>(&channel));
  host.seen.clear();
  // The vertical slider starts at its minimum, at the top, so a press 2 pixels above the channel's
  // lower end is sure to move it.
  ui::SendMessage(vertical.m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON,
                  w::MAKELPARAM((channel.left + channel.right) / 2, channel.bottom - 2));
  EXPECT_EQ(host.Of(w::WM_HSCROLL).size(), 1u);
  EXPECT_EQ(host.Of(w::WM_VSCROLL).size(), 0u);
  vertical.DestroyWindow();
}

TEST_F(SubclassControls, ComboBoxPaintsTheSelectionAndCommitsOnSelEndOk) {
  Hwnd combo = Child(w::WC_COMBOBOX, L"", w::CBS_DROPDOWNLIST, 10, 10, 150, 120);
  for (const wchar_t* s : {L"Axial", L"Coronal", L"Sagittal"})
    ui::SendMessage(combo, w::CB_ADDSTRING, 0, reinterpret_cast<w::LPARAM>(s));
  // Selects "Coronal", the index that the commit below is expected to pick up.
  ui::SendMessage(combo, w::CB_SETCURSEL, 1, 0);
  CZorSimpleComboBox painter;
  painter.Attach(combo);
  ui::InvalidateRect(combo, nullptr, w::TRUE);
  ui::UpdateWindow(combo);
  const Rect c = ctlpaint::ClientRect(combo);
  // WindowPixel gives red in the high byte of 0xRRGGBB, while a COLORREF keeps red in the low
  // byte. The lambda reorders the scheme colour: 0x00332211 becomes 0x112233. The mask drops the
  // byte above the colour.
  EXPECT_EQ(ui::testkit::WindowPixel(combo, Point{0, 0}) & 0xFFFFFF,
            [&] {
              const auto v = GetSchemeColor(static_cast<int>(0x80000142));
              return (std::uint32_t(w::GetRValue(v)) << 16) | (std::uint32_t(w::GetGValue(v)) << 8) |
                     w::GetBValue(v);
            }())
      << "the outer frame";
  (void)c;
  // The notification goes to the combo box itself, where the attached painter sees it and takes
  // over the current selection, index 1.
  ui::SendMessage(combo, w::WM_COMMAND, w::MAKEWPARAM(0, w::CBN_SELENDOK), 0);
  EXPECT_EQ(painter.CommittedIndex(), 1);
  // Drawing an item: the committed one gets its own background.
  uitest::Canvas canvas(100, 20);
  w::DRAWITEMSTRUCT di;
  di.hDC = canvas.dc.m_hDC;
  di.rcItem = Rect{0, 0, 100, 20};
  di.itemID = 1;
  // WM_DRAWITEM too is sent to the combo box and not to its parent, so the painter draws the item
  // into the canvas.
  ui::SendMessage(combo, w::WM_DRAWITEM, 0, reinterpret_cast<w::LPARAM>(&di));
  // The pixel in the top right corner is background, clear of the item's text at the left.
  EXPECT_EQ(canvas.At(99, 0), GetSchemeColor(static_cast<int>(0x80000145)));
  di.itemID = 2;
  // Item 2 is selected but not committed, so it must show a different background from item 1.
  di.itemState = w::ODS_SELECTED;
  ui::SendMessage(combo, w::WM_DRAWITEM, 0, reinterpret_cast<w::LPARAM>(&di));
  EXPECT_EQ(canvas.At(99, 0), GetSchemeColor(static_cast<int>(0x80000144)));
}

}  // namespace

namespace {

TEST_F(SubclassControls, ExtendedComboBoxItemsAndItsPainter) {
  Hwnd ex = ui::CreateWindowEx(0, w::WC_COMBOBOXEX, L"", w::WS_CHILD | w::WS_VISIBLE |
                               w::CBS_DROPDOWNLIST, 10, 10, 150, 24, parent,
                               reinterpret_cast<w::HMENU>(std::intptr_t{120}), nullptr, nullptr);
  ASSERT_TRUE(ex);
  // The test creates this list and destroys it itself, after the window that uses it is gone.
  w::HIMAGELIST images = ui::ImageList_Create(16, 16, w::ILC_COLOR32, 2, 2);
  ui::SendMessage(ex, w::CBEM_SETIMAGELIST, 0, reinterpret_cast<w::LPARAM>(images));
  for (int i = 0; i < 3; ++i) {
    w::COMBOBOXEXITEM item;
    item.mask = w::CBEIF_TEXT | w::CBEIF_IMAGE | w::CBEIF_LPARAM;
    // An index of -1 appends the item, so the message returns 0, 1 and 2 in turn.
    item.iItem = -1;
    // The string lives for one pass of the loop only. Reading "Item 2" back later shows that the
    // control keeps its own copy.
    const std::wstring text = L"Item " + std::to_wstring(i);
    item.pszText = const_cast<wchar_t*>(text.c_str());
    // The images alternate 0, 1, 0 and the values run 100, 101, 102; the last item is therefore
    // read back below as image 0 and value 102.
    item.iImage = i % 2;
    item.lParam = 100 + i;
    EXPECT_EQ(ui::SendMessage(ex, w::CBEM_INSERTITEM, 0, reinterpret_cast<w::LPARAM>(&item)), i);
  }
  EXPECT_EQ(ui::SendMessage(ex, w::CB_GETCOUNT, 0, 0), 3);
  wchar_t buffer[20];
  w::COMBOBOXEXITEM got;
  got.mask = w::CBEIF_TEXT | w::CBEIF_IMAGE | w::CBEIF_LPARAM;
  got.pszText = buffer;
  got.cchTextMax = 20;
  // For reading, -1 means the item shown in the selection field, which exists only once something
  // is selected.
  got.iItem = -1;
  EXPECT_FALSE(ui::SendMessage(ex, w::CBEM_GETITEM, 0, reinterpret_cast<w::LPARAM>(&got)))
      << "no selection: the field has no item";
  // The painter draws neither text nor outer frame then.
  CZorSimpleComboBox painter;
  painter.Attach(ex);
  // Forces a repaint of the extended box without its children, then compares the corner pixel with
  // the frame colour, reordered from COLORREF to 0xRRGGBB.
  auto frameShown = [&] {
    ui::RedrawWindow(ex, nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW | w::RDW_NOCHILDREN);
    const std::uint32_t v = ui::testkit::WindowPixel(ex, Point{0, 0});
    const w::COLORREF frame = GetSchemeColor(static_cast<int>(0x80000142));
    return v == ((std::uint32_t(w::GetRValue(frame)) << 16) | (std::uint32_t(w::GetGValue(frame)) << 8) |
                 w::GetBValue(frame));
  };
  EXPECT_FALSE(frameShown());
  ui::SendMessage(ex, w::CB_SETCURSEL, 2, 0);
  // The same structure is used again: its mask, buffer and index of -1 now fetch the selected
  // item.
  ASSERT_TRUE(ui::SendMessage(ex, w::CBEM_GETITEM, 0, reinterpret_cast<w::LPARAM>(&got)));
  EXPECT_EQ(std::wstring(buffer), L"Item 2");
  EXPECT_EQ(got.iImage, 0);
  EXPECT_EQ(got.lParam, 102);
  EXPECT_TRUE(frameShown());
  // Notifications of the inner combo box reach the parent under the extended box's id.
  host.seen.clear();
  Hwnd inner = reinterpret_cast<Hwnd>(ui::SendMessage(ex, w::CBEM_GETCOMBOCONTROL, 0, 0));
  // Stands in for the inner combo box notifying its owner. The parent has to receive it with the
  // extended box's handle in lParam, not the inner one.
  ui::SendMessage(ex, w::WM_COMMAND, w::MAKEWPARAM(120, w::CBN_SELCHANGE),
                  reinterpret_cast<w::LPARAM>(inner));
  bool seen = false;
  for (const auto& s : host.Of(w::WM_COMMAND))
    seen = seen || (w::LOWORD(s.wParam) == 120 && w::HIWORD(s.wParam) == w::CBN_SELCHANGE &&
                    reinterpret_cast<Hwnd>(s.lParam) == ex);
  EXPECT_TRUE(seen);
  // The painter lets go while the window still exists; the window and then its image list follow.
  painter.Detach();
  ui::DestroyWindow(ex);
  ui::ImageList_Destroy(images);
}

}  // namespace
