// The cine commands of viewer/cine playing real image views in study windows of a headless MDI
// main window: the cine of one view with its frame's cine toolbar, the mouse pause, a view
// destroyed while it plays, and the cardio cine of several views driven by the global cine
// commands.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/testkit.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/cine/global_cine_ctrl.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_cine_cmds.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

class ViewCineTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    SetViewCommandRegistrar(&RegisterCineCommands);
  }
  void TearDown() override {
    EndAllCardioCine();
    StopAllCines();
    CloseMain();
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }
  CZor2View* OpenView(IViewSeries* series, ui::Rect rect = {0, 0, 500, 440}) {
    TestSeriesDoc* doc = nullptr;
    TestChildFrame* frame = Open(series, &doc);
    if (!frame) return nullptr;
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    doc->SetTiling(1, 1);
    ui::testkit::PumpPending();
    return dynamic_cast<CZor2View*>(frame->GetActiveView());
  }
  FakeSeries& Make(int count) {
    series_.push_back(std::make_unique<FakeSeries>(&study_, count, 64, 64));
    return *series_.back();
  }
  // Serves messages until the condition holds or the time is up.
  template <class Condition>
  bool PumpUntil(Condition condition, std::uint32_t ms = 10000) {
    for (const std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < ms;) {
      ui::testkit::PumpPending();
      if (condition()) return true;
      plat::Sleep(2);
    }
    return condition();
  }
  static CChildFrame* FrameOf(CZor2View* view) {
    return dynamic_cast<CChildFrame*>(view->GetParentFrame());
  }
  static CViewCineCmd* Cine(CZor2View* view) {
    return dynamic_cast<CViewCineCmd*>(view->FindCommand(CZor2View::kCmdCine));
  }
  static CViewCardioCineCmd* Cardio(CZor2View* view) {
    return dynamic_cast<CViewCardioCineCmd*>(view->FindCommand(CZor2View::kCmdCardioCine));
  }
  std::vector<std::unique_ptr<FakeSeries>> series_;
};

// "Play movie" on a view: the frames advance through the whole series and wrap, the frame
// shows its cine toolbar whose slider follows; Pause and Exit from the toolbar's commands.
TEST_F(ViewCineTest, TheCineCommandPlaysTheViewsImagesWithItsToolbar) {
  FakeSeries& series = Make(8);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CViewCineCmd* cine = Cine(view);
  ASSERT_NE(cine, nullptr);
  ASSERT_NE(Cardio(view), nullptr);
  EXPECT_TRUE(cine->CanRun());
  cine->SetTargetRate(60);

  view->SendMessage(win::WM_COMMAND, CZor2View::kCmdCine, 0);
  EXPECT_TRUE(view->IsCineActive());
  EXPECT_TRUE(view->IsCinePlaying());
  EXPECT_TRUE(view->IsCineMode());
  EXPECT_EQ(GetActiveCineCount(), 1);
  EXPECT_EQ(cine->GetFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  CChildFrame* frame = FrameOf(view);
  ASSERT_NE(frame, nullptr);
  CCineToolbar* bar = frame->GetCineToolbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(ui::IsWindowVisible(bar->m_hWnd));

  // Every image is shown, and the cine wraps to the first again.
  std::set<int> seen;
  int wraps = 0, last = 0;
  ASSERT_TRUE(PumpUntil([&] {
    const int page = view->GetZor2Doc()->GetPage();
    if (page < last) ++wraps;
    last = page;
    seen.insert(page);
    return seen.size() == 8 && wraps >= 1;
  })) << seen.size() << " images seen, " << wraps << " wraps";
  ASSERT_NE(bar->GetSlider(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return bar->GetSlider()->GetPos() == view->GetCurrentImage(); }));
  // The tile shows the image of the page.
  EXPECT_EQ(view->GetZor2Doc()->GetImageInTile(0), series.GetImage(view->GetZor2Doc()->GetPage()));

  // Pause through the frame (the toolbar's button posts it there): the images stand still.
  frame->SendMessage(win::WM_COMMAND, CCineCmd::kCmdPause, 0);
  EXPECT_EQ(cine->GetPlayState(), CCineCmd::kPaused);
  EXPECT_FALSE(view->IsCinePlaying());
  ui::testkit::PumpPending();
  const int paused = view->GetZor2Doc()->GetPage();
  plat::Sleep(150);
  ui::testkit::PumpPending();
  EXPECT_EQ(view->GetZor2Doc()->GetPage(), paused);

  // Exit cine mode: the toolbar goes.
  frame->SendMessage(win::WM_COMMAND, CCineCmd::kCmdExit, 0);
  EXPECT_FALSE(view->IsCineActive());
  EXPECT_FALSE(view->IsCineMode());
  EXPECT_EQ(GetActiveCineCount(), 0);
  EXPECT_FALSE(ui::IsWindowVisible(bar->m_hWnd));
}

// A second view's cine is disabled while one plays; more than one tile disables it and a
// layout change to four tiles ends a playing cine.
TEST_F(ViewCineTest, OneCineAtATimeAndOnlyOnOneTile) {
  FakeSeries& a = Make(5);
  FakeSeries& b = Make(5);
  CZor2View* first = OpenView(&a, {0, 0, 400, 400});
  CZor2View* second = OpenView(&b, {420, 0, 820, 400});
  ASSERT_TRUE(first && second);
  first->SendMessage(win::WM_COMMAND, CZor2View::kCmdCine, 0);
  ASSERT_TRUE(first->IsCinePlaying());
  EXPECT_FALSE(Cine(second)->CanRun());
  EXPECT_TRUE(Cine(first)->CanRun()) << "the active cine stays enabled";

  first->GetZor2Doc()->SetTiling(2, 2);
  Cine(first)->Resynchronise();
  EXPECT_FALSE(first->IsCineActive());
  EXPECT_FALSE(Cine(first)->CanRun());
  EXPECT_TRUE(Cine(second)->CanRun());
}

// A press of the mouse in a playing view pauses its cine.
TEST_F(ViewCineTest, AMousePressPausesThePlayingCine) {
  FakeSeries& series = Make(6);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->SendMessage(win::WM_COMMAND, CZor2View::kCmdCine, 0);
  ASSERT_TRUE(view->IsCinePlaying());
  ui::Rect client{};
  view->GetClientRect(&client);
  const ui::Point centre = ui::testkit::ScreenPoint(view->m_hWnd, {client.Width() / 2, client.Height() / 2});
  ui::testkit::MouseMove(centre);
  ui::testkit::PumpPending();
  EXPECT_TRUE(view->IsCinePlaying()) << "a move does not pause";
  ui::testkit::Click(centre);
  ui::testkit::PumpPending();
  EXPECT_EQ(Cine(view)->GetPlayState(), CCineCmd::kPaused);
  EXPECT_TRUE(view->IsCineActive());
}

// Closing the study window of a playing view, and the view of a playing cardio cine: the
// threads end with their commands, nothing of the view is used after it went.
TEST_F(ViewCineTest, ClosingAPlayingViewEndsItsCines) {
  for (int round = 0; round < 3; ++round) {
    FakeSeries& series = Make(12);
    CZor2View* view = OpenView(&series);
    ASSERT_NE(view, nullptr);
    view->SendMessage(win::WM_COMMAND, CZor2View::kCmdCine, 0);
    ASSERT_TRUE(view->IsCinePlaying());
    ASSERT_TRUE(PumpUntil([&] { return view->GetZor2Doc()->GetPage() > 0; }));
    FrameOf(view)->SendMessage(win::WM_CLOSE);
    ui::testkit::PumpPending();
    EXPECT_EQ(GetActiveCineCount(), 0);
    EXPECT_EQ(GetPlayingCineCount(), 0);
  }
  FakeSeries& series = Make(12);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(RunGlobalCineCommand(65233));
  ASSERT_TRUE(PumpUntil([&] { return view->GetCineFramesPainted() > 3; }));
  FrameOf(view)->SendMessage(win::WM_CLOSE);
  ui::testkit::PumpPending();
  EXPECT_EQ(GetPlayingCardioCineCount(), 0);
  EXPECT_EQ(GetDetachedCineThreads(), 0);
}

// The global cine commands (through the main frame's command object) play every view's
// cardio cine at once, each on its own worker: the views' images advance and are painted;
// Play/Pause pauses them all, a step moves each view, Stop ends them.
TEST_F(ViewCineTest, TheGlobalCineCommandsDriveTheCardioCineOfEveryView) {
  FakeSeries& a = Make(10);
  FakeSeries& b = Make(7);
  CZor2View* first = OpenView(&a, {0, 0, 400, 400});
  CZor2View* second = OpenView(&b, {420, 0, 820, 400});
  ASSERT_TRUE(first && second);
  Cardio(first)->SetRate(50);
  Cardio(second)->SetRate(40);
  CGlobalCineCmd global;
  const auto run = [&global](std::uint32_t id) {
    return global.OnCmdMsg(id, static_cast<int>(win::CN_COMMAND), nullptr, nullptr) != win::FALSE;
  };
  ASSERT_TRUE(run(65233));
  EXPECT_TRUE(IsGlobalCardioCinePlaying());
  EXPECT_TRUE(first->IsCardioCinePlaying());
  EXPECT_TRUE(second->IsCardioCinePlaying());
  EXPECT_EQ(GetPlayingCardioCineCount(), 2);
  std::set<int> seenA, seenB;
  ASSERT_TRUE(PumpUntil([&] {
    seenA.insert(first->GetCurrentImage());
    seenB.insert(second->GetCurrentImage());
    return seenA.size() == 10 && seenB.size() == 7;
  })) << seenA.size() << " and " << seenB.size() << " images seen";
  EXPECT_GE(first->GetCineFramesPainted(), 9);
  EXPECT_GE(second->GetCineFramesPainted(), 6);
  EXPECT_TRUE(first->IsSeriesCinePlaying());
  EXPECT_EQ(first->GetZor2Doc()->GetImageInTile(0), a.GetImage(first->GetCurrentImage()));

  // Pause all: no view moves.
  ASSERT_TRUE(run(65233));
  EXPECT_FALSE(IsGlobalCardioCinePlaying());
  EXPECT_EQ(GetPlayingCardioCineCount(), 0);
  // A worker inside its frame finishes it.
  plat::Sleep(100);
  ui::testkit::PumpPending();
  const int pausedA = first->GetCurrentImage(), pausedB = second->GetCurrentImage();
  plat::Sleep(100);
  ui::testkit::PumpPending();
  EXPECT_EQ(first->GetCurrentImage(), pausedA);
  EXPECT_EQ(second->GetCurrentImage(), pausedB);

  // "Next frame" steps every paused view by one (the last image stays).
  ASSERT_TRUE(run(65234));
  ui::testkit::PumpPending();
  EXPECT_EQ(first->GetCurrentImage(), std::min(pausedA + 1, 9));
  EXPECT_EQ(second->GetCurrentImage(), std::min(pausedB + 1, 6));

  // Stop ends them.
  EXPECT_EQ(EndAllCardioCine(), 2);
  EXPECT_FALSE(first->IsCardioCineActive());
  EXPECT_FALSE(second->IsCardioCineActive());
}

}  // namespace
