// Cool scroll bars over the headless window layer: geometry, the detoured scroll calls, the
// press, repeat and thumb-tracking rules under a hand-moved clock, the layer's own list
// controls scrolling through them, and exact pictures of a bar in both schemes.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/theme.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Builds a bar state by hand, so the geometry functions can be tested with no window. Nothing is
// clamped here: the negative-range case passes a position of 7 with a maximum of 5 and reaches
// CalcThumb like that.
coolsb::CoolScrollBar Bar(int min, int max, unsigned page, int pos) {
  coolsb::CoolScrollBar sb;
  sb.nArrowLength = 17;
  sb.nBarSize = 17;
  sb.scrollInfo.nMin = min;
  sb.scrollInfo.nMax = max;
  sb.scrollInfo.nPage = page;
  sb.scrollInfo.nPos = pos;
  return sb;
}

TEST(CoolScrollGeometry, ThumbTable) {
  struct Case {
    const char* name;
    int min, max;
    unsigned page;
    int pos, length;  // bar length (arrows 17 each)
    int start, thumb;
  };
  // Worked numbers: a 133-pixel bar less two 17-pixel arrows leaves a track of 99. A page of 10
  // out of 100 positions gives 9.9, rounded to a 10-pixel thumb, which leaves 89 pixels of travel.
  // The last position is 99 - 10 + 1 = 90, so position 90 puts the thumb at 17 + 89.
  const Case cases[] = {
      {"page of ten in a hundred", 0, 99, 10, 0, 133, 17, 10},
      {"position at the end", 0, 99, 10, 90, 133, 17 + 89, 10},
      {"page of zero: an arrow long", 0, 99, 0, 0, 133, 17, 17},
      {"never shorter than six", 0, 9999, 1, 0, 133, 17, 6},
      {"negative range: zero length at the start", 10, 5, 3, 7, 133, 17, 0},
  };
  for (const auto& c : cases) {
    const auto sb = Bar(c.min, c.max, c.page, c.pos);
    const auto t = coolsb::CalcThumb(sb, Rect{0, 0, c.length, 17});
    EXPECT_EQ(t.start, c.start) << c.name;
    EXPECT_EQ(t.length, c.thumb) << c.name;
  }
}

TEST(CoolScrollGeometry, HitTestTable) {
  const auto sb = Bar(0, 99, 10, 0);  // thumb at [17, 27) of a 133-pixel bar
  const Rect r{0, 0, 133, 17};
  // The x values sit in pairs on either side of each boundary, so a part that is off by one pixel
  // fails. Ranges are half open: y = 17 is already outside a bar 17 pixels high.
  struct Case {
    int x, y, part;
  } cases[] = {{0, 5, coolsb::kPartArrowUp},     {16, 5, coolsb::kPartArrowUp},
               {17, 5, coolsb::kPartThumb},      {26, 5, coolsb::kPartThumb},
               {27, 5, coolsb::kPartPageDown},   {115, 5, coolsb::kPartPageDown},
               {116, 5, coolsb::kPartArrowDown}, {132, 5, coolsb::kPartArrowDown},
               {50, 17, coolsb::kPartNone},      {50, -1, coolsb::kPartNone}};
  for (const auto& c : cases)
    EXPECT_EQ(coolsb::HitTestBar(sb, r, Point{c.x, c.y}), c.part) << c.x << "," << c.y;
  // At position 50 the thumb starts at 17 + 50 * 89 / 90, rounded to 66, so x = 20, which was on
  // the thumb before, is now on the track ahead of it.
  auto later = Bar(0, 99, 10, 50);
  EXPECT_EQ(coolsb::HitTestBar(later, r, Point{20, 5}), coolsb::kPartPageUp);
  // Shorter than two arrows: two halves, no thumb.
  const Rect small{0, 0, 20, 17};
  // Two arrows would need 34 pixels and only 20 exist, so the split falls at 10 and each arrow
  // takes one half.
  EXPECT_EQ(coolsb::HitTestBar(sb, small, Point{9, 5}), coolsb::kPartArrowUp);
  EXPECT_EQ(coolsb::HitTestBar(sb, small, Point{10, 5}), coolsb::kPartArrowDown);
  EXPECT_EQ(coolsb::MulDiv(20, 90, 89), 20);
  // MulDiv rounds halves away from zero: -1.5 becomes -2, where plain integer division would give
  // -1. A zero divisor yields -1 instead of a fault.
  EXPECT_EQ(coolsb::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(coolsb::MulDiv(1, 1, 0), -1);
}

// Fixture for the tests that need real windows. Tests send messages to a window from MakeWindow,
// and host records what gets through to it; Codes and Positions then read the scroll notifications
// back out of that record.
class CoolScrollWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
  }
  // Runs before the members are destroyed, so windows that report to host go away while host still
  // exists. A window made outside MakeWindow must be added to windows_ or be a child of one that
  // is there.
  void TearDown() override {
    for (Hwnd h : windows_) ui::DestroyWindow(h);
  }
  // A 200 x 150 popup at (100, 100) with both bars.
  Hwnd MakeWindow(DWORD style = w::WS_VSCROLL | w::WS_HSCROLL) {
    Hwnd h = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE | style, 100, 100, 200, 150);
    windows_.push_back(h);
    return h;
  }
  // Goes through the public SetScrollInfo, so it reaches the cool bar once one is enabled. The
  // extra argument adds mask bits such as SIF_DISABLENOSCROLL for that one call.
  static void SetVert(Hwnd h, int min, int max, unsigned page, int pos, unsigned extra = 0) {
    w::SCROLLINFO si;
    si.fMask = w::SIF_RANGE | w::SIF_PAGE | w::SIF_POS | extra;
    si.nMin = min;
    si.nMax = max;
    si.nPage = page;
    si.nPos = pos;
    ui::SetScrollInfo(h, w::SB_VERT, &si, w::TRUE);
  }
  std::vector<int> Codes(w::UINT message = w::WM_VSCROLL) const {
    std::vector<int> out;
    for (const auto& s : host.Of(message)) out.push_back(w::LOWORD(s.wParam));
    return out;
  }
  // The position travels in the high 16 bits of wParam; the signed cast makes a negative position
  // come back negative rather than as a number near 65535.
  std::vector<int> Positions(int code) const {
    std::vector<int> out;
    for (const auto& s : host.Of(w::WM_VSCROLL))
      if (w::LOWORD(s.wParam) == code) out.push_back(static_cast<std::int16_t>(w::HIWORD(s.wParam)));
    return out;
  }
  // Non-client messages and WM_NCHITTEST carry screen coordinates, so the point is packed as it
  // is.
  static w::LPARAM At(int x, int y) { return w::MAKELPARAM(x, y); }
  // WM_MOUSEMOVE and WM_LBUTTONUP carry client coordinates, so a screen point has to be converted
  // first. Points on the bar or beyond the window come out outside the client rectangle, which is
  // what a captured mouse reports.
  static w::LPARAM ClientAt(Hwnd h, int x, int y) {
    Point p{x, y};
    ui::ScreenToClient(h, &p);
    return w::MAKELPARAM(p.x, p.y);
  }

  uitest::SchemeDouble scheme;
  CZorDetours detours;
  ctltest::Host host;
  std::vector<Hwnd> windows_;
};

TEST_F(CoolScrollWindow, EnableTakesOverTheNonClientAreaAndTheScrollCalls) {
  Hwnd h = MakeWindow();
  w::SCROLLINFO sys;
  sys.fMask = w::SIF_ALL;
  // Asks the system theme directly, before the bars are enabled, to get a baseline for the two
  // later checks that the system's record survived.
  ui::SystemTheme().GetScrollInfo(h, w::SB_VERT, &sys);
  ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
  EXPECT_FALSE(EnableCoolScrollBars(h, w::FALSE)) << "a second enable is refused";
  Rect c;
  ui::GetClientRect(h, &c);
  EXPECT_EQ(c.Width(), 200 - 17);
  EXPECT_EQ(c.Height(), 150 - 17);
  SetVert(h, 0, 99, 10, 95);
  w::SCROLLINFO si;
  si.fMask = w::SIF_ALL;
  ASSERT_TRUE(ui::GetScrollInfo(h, w::SB_VERT, &si));
  EXPECT_EQ(si.nMax, 99);
  EXPECT_EQ(si.nPage, 10u);
  EXPECT_EQ(si.nPos, 90) << "clamped to maximum - page + 1";
  EXPECT_EQ(ui::GetScrollPos(h, w::SB_VERT), 90);
  // The return value is the previous position, 90; the new one, -5, is clamped to the minimum, as
  // the next line shows.
  EXPECT_EQ(ui::SetScrollPos(h, w::SB_VERT, -5, w::TRUE), 90);
  EXPECT_EQ(ui::GetScrollPos(h, w::SB_VERT), 0);
  int lo = -1, hi = -1;
  EXPECT_TRUE(ui::GetScrollRange(h, w::SB_VERT, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 99);
  EXPECT_FALSE(ui::GetScrollRange(h, w::SB_VERT, nullptr, &hi));
  EXPECT_FALSE(ui::GetScrollInfo(h, w::SB_VERT, nullptr));
  // The system's own record was not written.
  w::SCROLLINFO now;
  now.fMask = w::SIF_ALL;
  ui::SystemTheme().GetScrollInfo(h, w::SB_VERT, &now);
  EXPECT_EQ(now.nMax, sys.nMax);
  EXPECT_NE(now.nMax, 99);
  // EnableScrollBar: bits 0 and 1 replaced, no repaint; TRUE when they changed.
  EXPECT_TRUE(ui::EnableScrollBar(h, w::SB_VERT, w::ESB_DISABLE_UP));
  EXPECT_FALSE(ui::EnableScrollBar(h, w::SB_VERT, w::ESB_DISABLE_UP));
  coolsb::CoolScrollState st;
  ASSERT_TRUE(coolsb::GetCoolScrollState(h, &st));
  // The mask keeps just the two arrow-disable bits; ESB_DISABLE_UP is 1 and ESB_DISABLE_DOWN is 2.
  EXPECT_EQ(st.vsb.fScrollFlags & 3u, 1u);
  // Disabling gives the system bars back.
  EXPECT_EQ(DisableCoolScrollBars(h), S_OK);
  EXPECT_EQ(DisableCoolScrollBars(h), E_FAIL);
  EXPECT_FALSE(HasCoolScrollBars(h));
  EXPECT_EQ(ui::GetScrollPos(h, w::SB_VERT), sys.nPos);
}

TEST_F(CoolScrollWindow, VisibilityRules) {
  Hwnd h = MakeWindow(w::WS_VSCROLL);
  ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
  // Fetches a fresh copy of the state at each call, because a copy taken earlier would not follow
  // later changes.
  auto vertVisible = [&] {
    coolsb::CoolScrollState st;
    coolsb::GetCoolScrollState(h, &st);
    return st.vsb.fScrollVisible != 0;
  };
  auto hasStyle = [&] { return (ui::GetWindowLong(h, w::GWL_STYLE) & w::WS_VSCROLL) != 0; };
  // Range 0 to 5 is six positions and the page holds ten, so everything fits. The WS_VSCROLL style
  // bit has to go along with the visible flag.
  SetVert(h, 0, 5, 10, 0);
  EXPECT_FALSE(vertVisible()) << "nothing to scroll: hidden";
  EXPECT_FALSE(hasStyle());
  SetVert(h, 0, 5, 10, 0, w::SIF_DISABLENOSCROLL);
  EXPECT_TRUE(vertVisible()) << "SIF_DISABLENOSCROLL keeps it";
  EXPECT_TRUE(hasStyle());
  coolsb::CoolScrollState st;
  coolsb::GetCoolScrollState(h, &st);
  // Shown and scrollable are separate questions: the flag keeps the bar on screen, but there is
  // still nowhere to scroll to.
  EXPECT_FALSE(coolsb::IsBarScrollable(st.vsb));
  SetVert(h, 0, 99, 10, 0);
  EXPECT_TRUE(vertVisible());
  EXPECT_TRUE(ui::SetScrollRange(h, w::SB_VERT, 4, 4, w::TRUE));
  EXPECT_FALSE(vertVisible()) << "minimum equals maximum hides the bar";
  Rect c;
  ui::GetClientRect(h, &c);
  // With the bar hidden its 17 pixels return to the client area, which is again the full window
  // width.
  EXPECT_EQ(c.Width(), 200);
  // A vertical bar exactly as wide as the client is still shown; a horizontal one as high as
  // the client is not.
  Hwnd narrow = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE | w::WS_VSCROLL, 0, 0, 17, 60);
  windows_.push_back(narrow);
  ASSERT_TRUE(EnableCoolScrollBars(narrow, w::FALSE));
  coolsb::GetCoolScrollState(narrow, &st);
  EXPECT_TRUE(st.vsb.fScrollVisible);
  Hwnd flat = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE | w::WS_HSCROLL, 0, 0, 60, 17);
  windows_.push_back(flat);
  ASSERT_TRUE(EnableCoolScrollBars(flat, w::FALSE));
  coolsb::GetCoolScrollState(flat, &st);
  EXPECT_FALSE(st.hsb.fScrollVisible);
}

TEST_F(CoolScrollWindow, ArrowRepeatsAfter300ThenEvery55Milliseconds) {
  Hwnd h = MakeWindow();
  ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
  SetVert(h, 0, 99, 10, 0);
  // The fake clock must be in place before the press, so that the repeat timer runs on it. After
  // each advance the pending messages are pumped, so a timer that has come due is handled before
  // the count is read.
  ui::testkit::FakeClock clock;
  const Point arrow{291, 224};  // the down arrow: y in [216, 233)
  // Puts the pointer on the arrow first, since repeats depend on where the pointer is, as the
  // steps further down show. The record is cleared afterwards so the move itself is not counted.
  ui::testkit::MouseMove(arrow);
  ui::testkit::PumpPending();
  host.seen.clear();
  EXPECT_EQ(ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(arrow.x, arrow.y)), 0);
  EXPECT_EQ(Codes(), std::vector<int>{w::SB_LINEDOWN}) << "once at once";
  clock.Advance(299);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 1u);
  // This completes the 300 ms delay, but reaching it sends no code; it only starts the 55 ms
  // interval. The second code therefore arrives 355 ms after the press and the third at 410 ms.
  clock.Advance(1);
  ui::testkit::PumpPending();
  clock.Advance(54);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 1u);
  clock.Advance(1);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 2u) << "the first repeat 55 ms after the delay";
  clock.Advance(55);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 3u);
  // Off the arrow the timer runs on but scrolls nothing.
  ui::testkit::MouseMove(Point{150, 150});
  ui::testkit::PumpPending();
  clock.Advance(55);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 3u);
  // Coming back onto the arrow resumes the repeats without a new press, because the timer never
  // stopped.
  ui::testkit::MouseMove(arrow);
  ui::testkit::PumpPending();
  clock.Advance(55);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes().size(), 4u);
  ui::SendMessage(h, w::WM_LBUTTONUP, 0, ClientAt(h, arrow.x, arrow.y));
  clock.Advance(500);
  ui::testkit::PumpPending();
  EXPECT_EQ(Codes(), std::vector<int>(4, w::SB_LINEDOWN)) << "no SB_ENDSCROLL after an arrow";
  EXPECT_EQ(ui::GetCapture(), nullptr);
  // A page click sends its code once and nothing at the release.
  host.seen.clear();
  // With the thumb at [117, 127) and the down arrow starting at 216, y = 180 is on the track below
  // the thumb. The release follows before the clock moves, so no repeat can come due.
  ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(291, 180));
  ui::SendMessage(h, w::WM_LBUTTONUP, 0, ClientAt(h, 291, 180));
  EXPECT_EQ(Codes(), std::vector<int>{w::SB_PAGEDOWN});
  // A disabled arrow does nothing and keeps no press.
  ui::EnableScrollBar(h, w::SB_VERT, w::ESB_DISABLE_DOWN);
  host.seen.clear();
  EXPECT_EQ(ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(arrow.x, arrow.y)), 0);
  // If the refused press had left any state behind, this move would be taken as part of it and
  // would not reach the host.
  ui::SendMessage(h, w::WM_MOUSEMOVE, 0, ClientAt(h, 50, 50));
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(host.Count(w::WM_MOUSEMOVE), 1) << "the window's own mouse moves go on";
  EXPECT_EQ(ui::GetCapture(), nullptr);
}

// Follows one drag from press to release. The vertical bar covers x [283, 300) and y [100, 233) on
// screen, because the horizontal bar takes the bottom 17 pixels of the window.
TEST_F(CoolScrollWindow, ThumbTrackingSnapsBackAndEndsWithPositionAndEndScroll) {
  Hwnd h = MakeWindow();
  ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
  SetVert(h, 0, 99, 10, 0);  // thumb at screen y [117, 127)
  host.seen.clear();
  EXPECT_EQ(ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(291, 120)), 0);
  EXPECT_TRUE(IsThumbTracking(h));
  EXPECT_EQ(ui::GetCapture(), h);
  // Setting the range while tracking changes nothing.
  ui::SetScrollRange(h, w::SB_VERT, 0, 10, w::TRUE);
  int lo, hi;
  ui::GetScrollRange(h, w::SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 99);
  struct Step {
    int x, y, pos;
    // Positions come from the distance to the press at y = 120, scaled by 90 positions over 89
    // pixels of travel: 20 pixels give 20.2, so 20, and 40 give 40.4, so 40. Snapping back does
    // not end the drag; the next step within reach tracks again.
    const char* why;
  } steps[] = {
      {291, 140, 20, "20 pixels down"},
      {291 + 8 + 24 + 1, 140, 0, "more than 24 pixels beside the bar: back to the start"},
      {291 + 8 + 23, 160, 40, "within 24 pixels beside the bar"},
      {291, 233 + 48 + 3, 0, "more than 48 pixels beyond the end: back to the start"},
      {291, 233 + 40, 90, "within 48 pixels beyond the end: clamped at the end"},
  };
  for (const auto& s : steps) {
    ui::SendMessage(h, w::WM_MOUSEMOVE, w::MK_LBUTTON, ClientAt(h, s.x, s.y));
    ASSERT_FALSE(Positions(w::SB_THUMBTRACK).empty()) << s.why;
    EXPECT_EQ(Positions(w::SB_THUMBTRACK).back(), s.pos) << s.why;
  }
  w::SCROLLINFO si;
  si.fMask = w::SIF_TRACKPOS;
  ui::GetScrollInfo(h, w::SB_VERT, &si);
  EXPECT_EQ(si.nTrackPos, 90);
  const std::size_t before = Codes().size();
  ui::SendMessage(h, w::WM_MOUSEMOVE, w::MK_LBUTTON, ClientAt(h, 291, 233 + 40));
  EXPECT_EQ(Codes().size(), before) << "an unchanged position is not reported again";
  ui::SendMessage(h, w::WM_LBUTTONUP, 0, ClientAt(h, 291, 233 + 40));
  const auto codes = Codes();
  // Must stop the test here: with fewer than two codes, the index size() - 2 below would wrap
  // around.
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[codes.size() - 2], w::SB_THUMBPOSITION);
  EXPECT_EQ(codes.back(), w::SB_ENDSCROLL);
  EXPECT_EQ(Positions(w::SB_THUMBPOSITION), std::vector<int>{90});
  EXPECT_FALSE(IsThumbTracking(h));
  EXPECT_EQ(ui::GetCapture(), nullptr);
  // A press and release without a move reports the position the thumb stands at.
  ui::SetScrollPos(h, w::SB_VERT, 30, w::TRUE);
  const auto sb = [&] {
    coolsb::CoolScrollState st;
    coolsb::GetCoolScrollState(h, &st);
    return st.vsb;
  }();
  // CalcThumb measures along x, so the vertical bar is passed with its axes swapped: its y range
  // 100 to 233 as left and right. The start that comes back is then a screen y, here 100 + 17 + 30
  // = 147.
  const auto thumb = coolsb::CalcThumb(sb, Rect{100, 283, 233, 300});
  host.seen.clear();
  ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(291, thumb.start + 2));
  ui::SendMessage(h, w::WM_LBUTTONUP, 0, ClientAt(h, 291, thumb.start + 2));
  EXPECT_EQ(Positions(w::SB_THUMBPOSITION), std::vector<int>{30});
  EXPECT_EQ(Codes().back(), w::SB_ENDSCROLL);
}

TEST_F(CoolScrollWindow, RightAndMiddleClicksOnABarAreSwallowed) {
  Hwnd h = MakeWindow();
  ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
  SetVert(h, 0, 99, 10, 0);
  EXPECT_EQ(ui::SendMessage(h, w::WM_NCHITTEST, 0, At(291, 180)), w::HTVSCROLL);
  EXPECT_EQ(ui::SendMessage(h, w::WM_NCHITTEST, 0, At(200, 240)), w::HTHSCROLL);
  host.seen.clear();
  // Each button message must return 0 and leave the host's record empty, so both the press and the
  // release are stopped.
  for (w::UINT m : {w::WM_NCRBUTTONDOWN, w::WM_NCRBUTTONUP, w::WM_NCMBUTTONDOWN, w::WM_NCMBUTTONUP})
    EXPECT_EQ(ui::SendMessage(h, m, w::HTVSCROLL, At(291, 180)), 0);
  EXPECT_TRUE(host.seen.empty());
  ui::SendMessage(h, w::WM_NCRBUTTONDOWN, w::HTCAPTION, At(150, 120));
  EXPECT_EQ(host.Count(w::WM_NCRBUTTONDOWN), 1) << "other hit codes go on";
  EXPECT_TRUE(Codes().empty());
}

TEST_F(CoolScrollWindow, ListControlsScrollThroughTheirOwnCode) {
  // No scroll styles on the parent, as just the child controls need bars here. The children are
  // not added to windows_ because destroying the parent destroys them too.
  Hwnd parent = MakeWindow(0);
  Hwnd lb = ui::CreateWindowEx(0, w::WC_LISTBOX, L"",
                               w::WS_CHILD | w::WS_VISIBLE | w::WS_VSCROLL | w::WS_BORDER, 10, 10,
                               150, 100, parent, nullptr, nullptr, nullptr);
  for (int i = 0; i < 40; ++i)
    ui::SendMessage(lb, w::LB_ADDSTRING, 0, reinterpret_cast<w::LPARAM>(L"item"));
  ASSERT_TRUE(EnableCoolScrollBars(lb, w::FALSE));
  Rect wr;
  ui::GetWindowRect(lb, &wr);
  // The one-pixel border puts the bar's right edge at right - 1, so 9 pixels in is its middle; 5
  // pixels up from the bottom is on the down arrow.
  const Point down{wr.right - 9, wr.bottom - 5};
  ASSERT_EQ(ui::SendMessage(lb, w::WM_NCHITTEST, 0, At(down.x, down.y)), w::HTVSCROLL);
  ui::SendMessage(lb, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(down.x, down.y));
  ui::SendMessage(lb, w::WM_LBUTTONUP, 0, ClientAt(lb, down.x, down.y));
  EXPECT_EQ(ui::SendMessage(lb, w::LB_GETTOPINDEX, 0, 0), 1);
  EXPECT_EQ(ui::GetScrollPos(lb, w::SB_VERT), 1) << "the list box wrote its position to the bar";
  for (int i = 0; i < 10; ++i)
    ui::SendMessage(lb, w::LB_ADDSTRING, 0, reinterpret_cast<w::LPARAM>(L"more"));
  w::SCROLLINFO si;
  si.fMask = w::SIF_RANGE;
  ui::GetScrollInfo(lb, w::SB_VERT, &si);
  // Fifty items give a last index of 49, which shows that the control also updates the range after
  // the bars were enabled.
  EXPECT_EQ(si.nMax, 49);

  // Created without WS_VSCROLL, and given its rows only after the bars are enabled, so the style
  // checked below must have been added while the cool bar was in charge.
  Hwnd lv = ui::CreateWindowEx(w::WS_EX_CLIENTEDGE, w::WC_LISTVIEW, L"",
                               w::WS_CHILD | w::WS_VISIBLE | w::LVS_REPORT, 10, 10, 150, 120,
                               parent, nullptr, nullptr, nullptr);
  w::LVCOLUMN col;
  col.mask = w::LVCF_TEXT | w::LVCF_WIDTH;
  // A 100-pixel column fits the 150 - 4 - 17 = 129 pixels left beside the bar, so no horizontal
  // bar is needed and the down arrow stays at the bottom edge.
  col.cx = 100;
  col.pszText = const_cast<wchar_t*>(L"Name");
  ui::SendMessage(lv, w::LVM_INSERTCOLUMN, 0, reinterpret_cast<w::LPARAM>(&col));
  ASSERT_TRUE(EnableCoolScrollBars(lv, w::FALSE));
  for (int i = 0; i < 40; ++i) {
    w::LVITEM item;
    item.mask = w::LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<wchar_t*>(L"row");
    ui::SendMessage(lv, w::LVM_INSERTITEM, 0, reinterpret_cast<w::LPARAM>(&item));
  }
  ASSERT_TRUE(ui::GetWindowLong(lv, w::GWL_STYLE) & w::WS_VSCROLL) << "shown through the bar";
  ui::GetWindowRect(lv, &wr);
  // The client edge is 2 pixels, so the down arrow spans bottom - 19 to bottom - 2. A point 22
  // pixels up is just above it, on the track below the thumb.
  const Point page{wr.right - 10, wr.bottom - 22};
  ASSERT_EQ(ui::SendMessage(lv, w::WM_NCHITTEST, 0, At(page.x, page.y)), w::HTVSCROLL);
  ui::SendMessage(lv, w::WM_NCLBUTTONDOWN, w::HTVSCROLL, At(page.x, page.y));
  ui::SendMessage(lv, w::WM_LBUTTONUP, 0, ClientAt(lv, page.x, page.y));
  // A single line step would give exactly 1, so a larger top index tells a page from an arrow
  // click.
  EXPECT_GT(ui::SendMessage(lv, w::LVM_GETTOPINDEX, 0, 0), 1) << "a page down";
  EXPECT_EQ(ui::GetScrollPos(lv, w::SB_VERT), ui::SendMessage(lv, w::LVM_GETTOPINDEX, 0, 0));
}

TEST_F(CoolScrollWindow, PixelReferencesInBothSchemes) {
  for (bool dark : {false, true}) {
    scheme.SelectAlternate(dark);
    Hwnd h = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE | w::WS_VSCROLL | w::WS_HSCROLL,
                               300, 300, 80, 90);
    windows_.push_back(h);
    ASSERT_TRUE(EnableCoolScrollBars(h, w::FALSE));
    // The window is told of the scheme by this registered message as well, with wParam as the dark
    // flag; it comes before the drawing so that both the golden picture and the screenshot follow
    // it.
    ui::SendMessage(h, ui::RegisterWindowMessage(L"SColorScheme::WM_Zor_SetSchemed"), dark, 0);
    SetVert(h, 0, 99, 30, 40);
    w::SCROLLINFO si;
    si.fMask = w::SIF_RANGE | w::SIF_PAGE;
    si.nMax = 9;
    si.nPage = 20;
    // Ten positions against a page of 20 would hide the bar; this flag keeps it shown, so the
    // picture covers a bar with nothing to scroll next to a working one.
    si.fMask |= w::SIF_DISABLENOSCROLL;
    ui::SetScrollInfo(h, w::SB_HORZ, &si, w::TRUE);
    uitest::Canvas canvas(80, 90);
    // PRF_NONCLIENT limits the drawing to the frame and bars, and it goes straight into the
    // canvas, so the comparison does not depend on what has been painted to the window.
    ui::SendMessage(h, w::WM_PRINT, reinterpret_cast<w::WPARAM>(canvas.dc.m_hDC),
                    w::PRF_NONCLIENT);
    uitest::ExpectGolden(dark ? "cool_scroll_dark" : "cool_scroll_light",
                         ctltest::Picture(canvas.dc.m_hDC, Rect{0, 0, 80, 90}));
    // RDW_FRAME brings the bars into the repaint and RDW_UPDATENOW finishes it before the capture.
    // The PNG is only written out; the test compares the golden picture above.
    ui::RedrawWindow(h, nullptr, nullptr, w::RDW_FRAME | w::RDW_INVALIDATE | w::RDW_UPDATENOW);
    ui::testkit::CaptureWindow(h, uitest::Artefact(dark ? "cool_scroll_dark.png"
                                                        : "cool_scroll_light.png"));
  }
  scheme.SelectAlternate(false);
}

}  // namespace
