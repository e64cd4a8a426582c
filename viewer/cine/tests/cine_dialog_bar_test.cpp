// The cardiology dialog bar docked in a headless frame: its read-outs without a study and over
// the active view's cardio command, the layout buttons from the MDI tiling, the sliders.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cine_dialog_bar.h"
#include "viewer/cine/global_cine_ctrl.h"
#include "viewer/cine/tests/cardio_fixture.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

class BarHost : public IGlobalCineHost {
 public:
  CCardioCmd* FindActiveCardioCommand() override { return active; }
  bool GetMdiTiling(int& c, int& r) override {
    c = columns;
    r = rows;
    return hasClient;
  }
  void TileMdi(int c, int r) override {
    tiled.emplace_back(c, r);
    columns = c;
    rows = r;
  }
  CCardioCmd* active = nullptr;
  int columns = 1, rows = 1;
  bool hasClient = true;
  std::vector<std::pair<int, int>> tiled;
};

class CineDialogBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    GetGlobalCineCtrl().SetHost(&host);
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Vardex", WS_OVERLAPPEDWINDOW, ui::Rect{40, 40, 900, 900}));
    frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));
  }
  void TearDown() override {
    if (ui::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    ui::testkit::PumpPending();
    GetGlobalCineCtrl().SetHost(nullptr);
  }
  bool CreateBar() {
    if (!bar.Create(frame, 9300)) return false;
    frame->DockPane(&bar);
    bar.ShowBar();
    ui::testkit::PumpPending();
    return true;
  }
  std::wstring Text(int id) { return ui::GetWindowText(ui::GetDlgItem(bar.m_hWnd, id)); }
  bool Checked(int id) {
    return ui::SendMessage(ui::GetDlgItem(bar.m_hWnd, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  bool Enabled(int id) { return ui::IsWindowEnabled(ui::GetDlgItem(bar.m_hWnd, id)) != FALSE; }
  // Moves a slider as the user does: its position, then the scroll notification.
  void Slide(int id, int position) {
    ui::Hwnd slider = ui::GetDlgItem(bar.m_hWnd, id);
    ui::SendMessage(slider, TBM_SETPOS, TRUE, position);
    ui::SendMessage(bar.m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                    reinterpret_cast<LPARAM>(slider));
  }

  BarHost host;
  ui::FrameWnd* frame = nullptr;
  CCineDialogBar bar;
};

TEST_F(CineDialogBarTest, WithoutAStudyTheReadoutsStayAtZero) {
  ASSERT_TRUE(CreateBar());
  EXPECT_TRUE(bar.IsShown());
  EXPECT_EQ(ui::GetWindowText(bar.m_hWnd), L"Cardiology");
  EXPECT_EQ(Text(CCineDialogBar::kActualText), L"0 fps ");
  EXPECT_EQ(Text(CCineDialogBar::kCurrentFrameText), L"0 ");
  EXPECT_EQ(Text(CCineDialogBar::kTotalFramesText), L"0 ");
  EXPECT_EQ(Text(702), L"Layout");
  EXPECT_EQ(Text(670), L"Play");
  plat::Sleep(120);
  ui::testkit::PumpPending();
  EXPECT_EQ(Text(CCineDialogBar::kActualText), L"0 fps ") << "the timers find no cardio command";
}

// The layout buttons follow the MDI client's tiling: enabled while it tiles, the one of its
// tiling checked; a button tiles the client.
TEST_F(CineDialogBarTest, LayoutButtonsFollowTheTiling) {
  ASSERT_TRUE(CreateBar());
  struct Case {
    int columns, rows;
    int checked;  // 0: none
  };
  const Case cases[] = {{1, 1, 687}, {1, 2, 688}, {2, 1, 689}, {2, 2, 690}, {3, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
    host.columns = c.columns;
    host.rows = c.rows;
    bar.UpdateLayoutButtons();
    for (int id = 687; id <= 690; ++id) {
      EXPECT_EQ(Checked(id), id == c.checked) << id;
      EXPECT_EQ(Enabled(id), c.columns != 0) << id;
    }
  }
  host.columns = host.rows = 1;
  bar.SendMessage(WM_COMMAND, 690, 0);
  ASSERT_EQ(host.tiled.size(), 1u);
  EXPECT_EQ(host.tiled[0], std::make_pair(2, 2));
  EXPECT_TRUE(Checked(690));
  EXPECT_FALSE(Checked(687));
}

// Over the active view's cardio command: the position read-outs at the view's image; the
// speed slider sets every movie's rate (all views) and a move to the current value sends
// nothing; the position slider moves every view to the frame.
TEST_F(CineDialogBarTest, ReadoutsAndSlidersOverTheActiveCardioCommand) {
  cardiotest::CFakeMovieView view(12);
  view.current = 3;
  CCardioCmd command(&view);
  host.active = &command;
  ASSERT_TRUE(CreateBar());
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return Text(CCineDialogBar::kTotalFramesText) == L"12 "; }, 5000));
  EXPECT_EQ(Text(CCineDialogBar::kCurrentFrameText), L"4 ");

  const int before = static_cast<int>(command.GetSourceRate() + 0.5);
  const std::wstring requested = Text(CCineDialogBar::kRequestedText);
  Slide(CCineDialogBar::kSpeedSlider, before);
  EXPECT_EQ(Text(CCineDialogBar::kRequestedText), requested) << "the current value sends nothing";
  Slide(CCineDialogBar::kSpeedSlider, 24);
  EXPECT_DOUBLE_EQ(command.GetSourceRate(), 24);
  EXPECT_EQ(Text(CCineDialogBar::kRequestedText), L"24 fps ");

  ASSERT_TRUE(GetGlobalCineCtrl().IsApplyToAll());
  Slide(CCineDialogBar::kPositionSlider, 8);
  EXPECT_EQ(view.current, 7);
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return Text(CCineDialogBar::kCurrentFrameText) == L"8 "; }, 5000));
}

}  // namespace
