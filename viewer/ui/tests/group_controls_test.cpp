// The group frame, the hyperlink (what it may open, clicks inside and outside its text) and
// the information list (scroll range, wheel, striped rows) over the headless window layer.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/controls/controls.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/group_controls.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// COLORREF keeps red in its low byte, while the window pixels compared here keep it in bits 16 to
// 23, so the channels are swapped round. A COLORREF of 0x00443322 becomes 0x223344.
std::uint32_t Rgb(w::COLORREF c) {
  return (std::uint32_t(w::GetRValue(c)) << 16) | (std::uint32_t(w::GetGValue(c)) << 8) | w::GetBValue(c);
}

class GroupControls : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs without its parent
  // window. TearDown still runs.
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 1000, 600,
                                300, 200, nullptr, nullptr));
  }
  void TearDown() override {
    // The launcher is shared by the whole class and the hyperlink test installs one that refers to
    // a local vector. Leaving it in place would let a later click write to a vector that no longer
    // exists.
    CZorHyperlink::SetLauncher(nullptr);
    parent.DestroyWindow();
  }
  ui::Window parent;
  uitest::SchemeDouble scheme;
};

TEST_F(GroupControls, HyperlinkOpensOnlySafeTargetsAndOnlyFromItsText) {
  // The temp directory gives the table an absolute path that exists on the machine running the
  // test. Its counterpart "/no/such/file/anywhere" has the same form and is refused because
  // nothing is there.
  const std::string here = std::filesystem::temp_directory_path().string();
  // The accepted rows are web and mail links, with the scheme matched in either case, and an
  // existing absolute path. The refused rows are a scheme with nothing after it, other schemes, a
  // relative path, a missing file and the empty string.
  const struct {
    std::wstring link;
    bool openable;
  } links[] = {
      {L"https://example.org/manual", true}, {L"HTTP://example.org", true},
      {L"mailto:support@example.org", true}, {std::wstring(here.begin(), here.end()), true},
      {L"http://", false},                   {L"file:///etc/passwd", false},
      {L"javascript:alert(1)", false},       {L"relative/path.txt", false},
      {L"/no/such/file/anywhere", false},    {L"", false},
      {L"smb://server/share", false},
  };
  for (const auto& l : links) EXPECT_EQ(CZorHyperlink::IsOpenableLink(l.link), l.openable);

  std::vector<std::wstring> opened;
  // The test launcher records the target instead of opening it, and returns true as a launch that
  // worked. It holds the vector by reference, so both must stay in the same scope while clicks are
  // sent.
  CZorHyperlink::SetLauncher([&](const std::wstring& t) {
    opened.push_back(t);
    return true;
  });
  Hwnd st = ui::CreateWindowEx(0, w::WC_STATIC, L"Open the manual", w::WS_CHILD | w::WS_VISIBLE, 10,
                               10, 250, 24, parent.m_hWnd, nullptr, nullptr, nullptr);
  CZorHyperlink link;
  ASSERT_TRUE(link.SubclassWindow(st));
  // The static was created without SS_NOTIFY, so the bit must come from subclassing. A static
  // control without that style lets mouse clicks fall through to its parent.
  EXPECT_TRUE(ui::GetWindowLong(st, w::GWL_STYLE) & w::SS_NOTIFY);
  EXPECT_EQ(link.GetText(), L"Open the manual");
  link.SetLink(L"https://example.org/manual");
  ui::InvalidateRect(st, nullptr, w::TRUE);
  ui::UpdateWindow(st);
  link.MeasureText();
  const ui::Size extent = link.TextExtent();
  ASSERT_GT(extent.cx, 0);
  // The control is 250 wide. An extent below 240 keeps the outside click at extent.cx + 5 within
  // the control, at 244 at most, so a miss is caused by the text bounds and not by the window
  // edge.
  ASSERT_LT(extent.cx, 240);
  link.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(extent.cx + 5, 5));
  EXPECT_TRUE(opened.empty()) << "a click outside the text opens nothing";
  link.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(3, 5));
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://example.org/manual"});
  // The refused target replaces the good one and the same point is clicked again, so the only
  // difference from the click that worked is the link. The count staying at 1 shows that the
  // launcher was not called.
  link.SetLink(L"file:///etc/passwd");
  link.SendMessage(w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(3, 5));
  EXPECT_EQ(opened.size(), 1u) << "a refused target is not handed on";
  // SetText changes what the link holds for itself. The window text of the subclassed static is
  // left as it was.
  link.SetText(L"Other");
  EXPECT_EQ(ui::GetWindowText(st), L"Open the manual") << "the window text is unchanged";
  link.DestroyWindow();
}

TEST_F(GroupControls, InfoListScrollsAndStripesItsRows) {
  CZorInfoList list;
  ASSERT_TRUE(list.CreateEx(0, ctltest::HostClass(), L"", w::WS_CHILD | w::WS_VISIBLE, 10, 10, 200,
                            120, parent.m_hWnd, nullptr));
  EXPECT_TRUE(HasCoolScrollBars(list.m_hWnd));
  // Two short rows, one of them empty, stay below the 120 pixel height. This fixes the state
  // without scrolling before the long rows are added.
  list.AddItem(L"Patient", L"Doe^John");
  list.AddItem(L"", L"");
  list.FitNameColumn();
  EXPECT_GT(list.NameWidth(), 20);
  EXPECT_FALSE(list.IsScrollable());
  EXPECT_EQ(list.ScrollPosition(), 0);
  EXPECT_FALSE(ui::GetWindowLong(list.m_hWnd, w::GWL_STYLE) & w::WS_VSCROLL) << "no bar while it fits";
  // Twenty rows whose values wrap push the total height well past the window, which must switch
  // the scroll bar style on without any further call.
  for (int i = 0; i < 20; ++i) list.AddItem(L"Row", L"A value long enough to wrap onto a second line");
  ASSERT_TRUE(list.IsScrollable());
  EXPECT_TRUE(ui::GetWindowLong(list.m_hWnd, w::GWL_STYLE) & w::WS_VSCROLL);
  int lo = -1, hi = -1;
  ui::GetScrollRange(list.m_hWnd, w::SB_VERT, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, list.ScrollMaximum());
  // The largest position is the total height less the visible height, so at the end the last row
  // finishes on the bottom edge. With 500 of rows and 120 visible it would be 380.
  EXPECT_EQ(list.ScrollMaximum(), list.GetTotalHeight() - ctlpaint::ClientRect(list.m_hWnd).Height());
  const int step = list.ScrollMaximum() / 10;
  // The wheel delta is the high word of wParam, here 30. It moves a full tenth of the range down,
  // as -120 does, while +120 moves a tenth up, so the three messages give step, 2 * step and step
  // again.
  list.SendMessage(w::WM_MOUSEWHEEL, w::MAKEWPARAM(0, 30), 0);
  EXPECT_EQ(list.ScrollPosition(), step) << "a small upward delta scrolls down";
  list.SendMessage(w::WM_MOUSEWHEEL, w::MAKEWPARAM(0, -120), 0);
  EXPECT_EQ(list.ScrollPosition(), 2 * step);
  list.SendMessage(w::WM_MOUSEWHEEL, w::MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(list.ScrollPosition(), step);
  list.SendMessage(w::WM_VSCROLL, w::SB_BOTTOM, 0);
  EXPECT_EQ(list.ScrollPosition(), list.ScrollMaximum());
  EXPECT_EQ(ui::GetScrollPos(list.m_hWnd, w::SB_VERT), list.ScrollMaximum());
  // The list goes back to the top because the pixel checks below expect row 0 at the upper edge of
  // the window.
  list.SendMessage(w::WM_VSCROLL, w::SB_TOP, 0);
  // Striped from the first row: row 0 in C4, row 1 (an empty row, one line high) in C5.
  ui::InvalidateRect(list.m_hWnd, nullptr, w::TRUE);
  ui::UpdateWindow(list.m_hWnd);
  EXPECT_EQ(ui::testkit::WindowPixel(list.m_hWnd, Point{1, 1}), Rgb(GetSchemeColor(static_cast<int>(0x800000C4))));
  bool second = false;
  // The height of a row depends on the font, so the second stripe is searched for over a span of y
  // values rather than read at one fixed point.
  for (int y = 10; y < 60; ++y)
    second = second || ui::testkit::WindowPixel(list.m_hWnd, Point{1, y}) ==
                           Rgb(GetSchemeColor(static_cast<int>(0x800000C5)));
  EXPECT_TRUE(second);
  list.InsertItem(0, L"First");
  EXPECT_EQ(list.Rows().front().first, L"First");
  // Column 0 is the name and column 1 the value. Column 2 and row 99 do not exist, and writing to
  // them must neither change a row nor add one.
  list.SetItemText(0, 1, L"value");
  list.SetItemText(0, 2, L"ignored");
  list.SetItemText(99, 0, L"ignored");
  EXPECT_EQ(list.Rows().front().second, L"value");
  list.DestroyWindow();
}

TEST_F(GroupControls, GroupPaintsAroundItsControlsAndUnchecksThem) {
  CZorGroup group;
  ASSERT_TRUE(group.Create(L"Tools", w::SS_LEFT, Rect{10, 10, 280, 180}, &parent, 9));
  // The low 16 bits of a window style belong to the control class. They must all be clear here, so
  // no static style bit is left on the group.
  EXPECT_EQ(static_cast<DWORD>(ui::GetWindowLong(group.m_hWnd, w::GWL_STYLE)) & 0xFFFF, 0u);
  ui::Button a, b;
  // The buttons are children of the same parent as the group, not of the group itself. The group
  // knows them only through AddControl, which is why they are registered one by one below.
  ASSERT_TRUE(a.Create(L"A", w::WS_CHILD | w::WS_VISIBLE | w::BS_AUTOCHECKBOX, Rect{20, 40, 100, 60}, &parent, 21));
  ASSERT_TRUE(b.Create(L"B", w::WS_CHILD | w::WS_VISIBLE | w::BS_AUTOCHECKBOX, Rect{20, 70, 100, 90}, &parent, 22));
  // Both boxes are checked first, as UncheckAll would otherwise have nothing to change and the
  // test would pass without it working.
  a.SetCheck(w::BST_CHECKED);
  b.SetCheck(w::BST_CHECKED);
  group.AddControl(&a);
  group.AddControl(&b);
  group.UncheckAll();
  EXPECT_EQ(a.GetCheck(), w::BST_UNCHECKED);
  EXPECT_EQ(b.GetCheck(), w::BST_UNCHECKED);
  ui::InvalidateRect(group.m_hWnd, nullptr, w::TRUE);
  ui::UpdateWindow(group.m_hWnd);
  const std::uint32_t strip = ui::testkit::WindowPixel(group.m_hWnd, Point{200, 10});
  // Shifting by 16 leaves the red channel of the 0xRRGGBB pixel. Two neighbouring values are
  // accepted, which leaves room for one step of rounding in the strip's colour.
  EXPECT_TRUE(((strip >> 16) & 0xFF) == 0x22 || ((strip >> 16) & 0xFF) == 0x23) << std::hex << strip;
  EXPECT_EQ(ui::testkit::WindowPixel(group.m_hWnd, Point{200, 120}),
            Rgb(GetSchemeColor(static_cast<int>(0x80000124))));
  // The picture is only written out for a person to look at. No assertion compares it with a
  // reference.
  ui::testkit::CaptureWindow(parent.m_hWnd, uitest::Artefact("group_frame.png"));
  group.DestroyWindow();
}

}  // namespace
