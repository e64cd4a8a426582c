/*
 * Drives a toolbar in a headless frame with synthetic mouse, key and scroll messages and checks
 * what reaches a cine command and a fake view. Button commands go from the bar to the frame, which
 * hands them to the command; slider moves go to the view through the slider target. Held buttons
 * and the rate display run on a fake clock, so a test has to advance it and then pump messages
 * before reading a result. The picture test builds its own frame and compares the painted bar with
 * stored references.
 */
#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/cine/tests/cine_fixture.h"
#include "viewer/scene/tests/render_check.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// A frame that routes its commands to one cine command, as the view's routing does.
class CCineFrame : public ui::FrameWnd {
 public:
  // The command gets the first try, and the frame's own routing follows only if it declines. The
  // pointer is still null while SetUp creates the window.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) override {
    if (command && command->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    return ui::FrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
  }
  CCineCmd* command = nullptr;
};

// Records scroll requests without carrying them out: the current image stays where the test put
// it, so successive moves are measured from the same position.
class CToolbarView : public cinetest::CFakeCineView, public ICineSliderTarget {
 public:
  using CFakeCineView::CFakeCineView;
  ICineToolbar* GetCineToolbar() override { return bar; }
  int GetCurrentImage() override { return current; }
  void ScrollBy(int frames) override { moves.push_back(frames); }
  CCineToolbar* bar = nullptr;
  std::vector<int> moves;
};

class CineToolbarTest : public ::testing::Test {
 protected:
  // The order follows the pointers: the bar needs its parent window and the command needs the
  // view, so the frame's routing and the slider target are wired up once both exist.
  void SetUp() override {
    uitest::Headless();
    frame = new CCineFrame;
    ASSERT_TRUE(frame->Create(nullptr, L"Cine", WS_OVERLAPPEDWINDOW, ui::Rect{50, 50, 850, 350}));
    frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(bar.Create(frame));
    bar.MoveWindow(0, 0, 800, 34);
    view = std::make_unique<CToolbarView>(20);
    view->bar = &bar;
    view->holdTicks = true;
    command = std::make_unique<CCineCmd>(view.get());
    view->command = command.get();
    frame->command = command.get();
    bar.SetSliderTarget(view.get());
  }
  void TearDown() override {
    // The command was given a plain pointer to the view, so it goes first; the view lasts until
    // the fixture itself is destroyed.
    command.reset();
    if (ui::IsWindow(ui::SafeHwnd(frame))) frame->DestroyWindow();
  }
  ui::Point ButtonCentre(UINT id) {
    ui::Rect r;
    bar.GetItemRect(bar.CommandToIndex(id), &r);
    return ui::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::wstring RateText() {
    wchar_t text[64] = {};
    ui::GetWindowText(bar.GetRateBox(), text, 64);
    return text;
  }
  CCineFrame* frame = nullptr;
  CCineToolbar bar;
  std::unique_ptr<CToolbarView> view;
  std::unique_ptr<CCineCmd> command;
};

TEST_F(CineToolbarTest, ButtonsSliderAndTextBox) {
  EXPECT_EQ(bar.GetDlgCtrlID(), static_cast<int>(CCineToolbar::kBarId));
  ASSERT_NE(bar.GetSlider(), nullptr);
  ASSERT_NE(bar.GetRateBox(), nullptr);
  EXPECT_NE(ui::GetWindowLongPtr(bar.GetRateBox(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  // The expected places from left to right; ID 0 is a place without a command. The text box sits
  // at 33086 and the slider at 33087.
  const UINT order[] = {33083, 0, 33080, 33082, 33092, 33093, 33085, 33088, 33089, 33086, 33087};
  ASSERT_EQ(bar.GetCount(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(bar.GetItemID(i), order[i]) << i;
  ui::Rect box;
  bar.GetItemRect(bar.CommandToIndex(33086), &box);
  EXPECT_EQ(box.Width(), 100);
  // The slider stretches to the right end of the bar, 2 pixels inside.
  ui::Rect slider;
  bar.GetItemRect(bar.CommandToIndex(33087), &slider);
  ui::Rect client;
  bar.GetClientRect(&client);
  EXPECT_EQ(slider.right, client.right - 2);
  EXPECT_EQ(CCineSliderButton(33087, -1, 0, 0).GetWidth(), 150);
}

TEST_F(CineToolbarTest, HeldRateButtonAccelerates) {
  ui::testkit::FakeClock clock;
  command->Activate();
  command->Pause();
  EXPECT_EQ(command->GetTargetRate(), 1.0);
  const ui::Point p = ButtonCentre(CCineToolbar::kFaster);
  ui::SendMessage(bar.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  EXPECT_TRUE(bar.IsShowingRate());
  std::vector<int> steps;
  double last = command->GetTargetRate();
  for (int i = 0; i < 10; ++i) {
    clock.Advance(200);
    ui::testkit::PumpPending();
    ui::testkit::PumpPending();
    steps.push_back(static_cast<int>(command->GetTargetRate() - last));
    last = command->GetTargetRate();
  }
  // These steps add up to 29, which on the starting rate of 1 gives the 30 FPS checked next. The
  // first reading was taken after the press, so the press itself adds nothing; only the ticks do.
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 2, 2, 2, 3, 4, 4, 5, 5}));
  EXPECT_EQ(RateText(), L"30 FPS");
  // Another twenty ticks, even at 5 each, would add 100 to the 30 reached so far, so a result of
  // 60 shows the cap at work.
  for (int i = 0; i < 20; ++i) {
    clock.Advance(200);
    ui::testkit::PumpPending();
    ui::testkit::PumpPending();
  }
  EXPECT_EQ(command->GetTargetRate(), 60.0) << "never above 60";
  ui::SendMessage(bar.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  ui::testkit::PumpPending();
  EXPECT_EQ(bar.GetRateStep(), 1);
  EXPECT_TRUE(bar.IsShowingRate());
  // 4900 ms lies just inside the 5 s for which the rate stays on show; the 200 ms added further
  // down bring it to 5100 ms, just past the limit.
  clock.Advance(4900);
  ui::testkit::PumpPending();
  EXPECT_TRUE(bar.IsShowingRate());
  command->UpdateToolbar();
  EXPECT_EQ(RateText(), L"60 FPS");
  clock.Advance(200);
  ui::testkit::PumpPending();
  EXPECT_FALSE(bar.IsShowingRate()) << "5 s after the release the box shows the position";
  command->UpdateToolbar();
  EXPECT_EQ(RateText(), L"1/20");

  // Decrease, held, stops at 1.
  const ui::Point q = ButtonCentre(CCineToolbar::kSlower);
  ui::SendMessage(bar.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(q.x, q.y));
  // Forty ticks of 1 would only bring 60 down to 20, so reaching 1 needs a growing step in this
  // direction too.
  for (int i = 0; i < 40; ++i) {
    clock.Advance(200);
    ui::testkit::PumpPending();
    ui::testkit::PumpPending();
  }
  ui::SendMessage(bar.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(q.x, q.y));
  ui::testkit::PumpPending();
  EXPECT_EQ(command->GetTargetRate(), 1.0);
  command->Deactivate();
}

TEST_F(CineToolbarTest, SliderKeysAndThumbMoveTheView) {
  command->Activate();
  ui::SliderCtrl* slider = bar.GetSlider();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetRangeMax(), 19);
  view->current = 5;
  command->UpdateToolbar();
  EXPECT_EQ(slider->GetPos(), 5);
  ui::SetFocus(slider->m_hWnd);
  for (UINT key : {VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}) {
    ui::SendMessage(slider->m_hWnd, WM_KEYDOWN, key, 0);
    ui::testkit::PumpPending();
  }
  ui::SendMessage(bar.m_hWnd, WM_HSCROLL, TB_PAGEDOWN, reinterpret_cast<LPARAM>(slider->m_hWnd));
  ui::SendMessage(bar.m_hWnd, WM_HSCROLL, TB_PAGEUP, reinterpret_cast<LPARAM>(slider->m_hWnd));
  // The thumb is placed by hand because the message sent next only reports a position. The view is
  // still at 5, so tracking to 12 asks for a move of 12 - 5 = 7.
  slider->SetPos(12);
  ui::SendMessage(bar.m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 12),
                  reinterpret_cast<LPARAM>(slider->m_hWnd));
  EXPECT_EQ(view->moves, (std::vector<int>{-1, -1, 1, 1, 5, -5, 7}));
  command->Deactivate();
}

}  // namespace

namespace {

TEST(CineToolbarPictures, LooksAsItsReferencesInBothSchemes) {
  uitest::Headless();
  for (bool alternate : {false, true}) {
    auto* frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Cine", WS_POPUP, ui::Rect{0, 400, 700, 460}));
    frame->ShowWindow(SW_SHOWNA);
    CCineToolbar bar;
    ASSERT_TRUE(bar.Create(frame, alternate));
    bar.MoveWindow(0, 0, 700, 34);
    bar.SetSliderRange(0, 19, true);
    bar.SetSliderPosition(7);
    bar.SetRateText(L"8/20");
    // Forces erasing and painting to finish now, child windows included, so that the capture
    // doesn't show a half-drawn bar.
    ui::RedrawWindow(frame->m_hWnd, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ui::testkit::PumpPending();
    // The process ID keeps runs that share the temp folder from overwriting each other's pictures.
    const std::string file = plat::TempDir().string() + "/cine-toolbar-" +
                             std::to_string(plat::ProcessId()) + (alternate ? "-255" : "-881") + ".png";
    ASSERT_TRUE(ui::testkit::CaptureWindow(frame->m_hWnd, file));
    scenetest::SPixels whole;
    ASSERT_TRUE(scenetest::ReadPng(file, &whole));
    const scenetest::SPixels picture = whole.Crop(0, 0, 700, 34);
    scenetest::ExpectMatchesReference(picture, ZOR_TEST_DATA,
                                      alternate ? "cine_toolbar_255.png" : "cine_toolbar_881.png",
                                      plat::TempDir().string());
    // The bar object lives on the stack, so its window is destroyed while the object still exists,
    // and before the parent window.
    bar.DestroyWindow();
    frame->DestroyWindow();
  }
}

}  // namespace
