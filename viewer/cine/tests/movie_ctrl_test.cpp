/*
 * Runs the movie control inside a parent window on a headless desktop and checks its life from
 * creation through opening and attaching to closing. Opening a series builds the graph, attaching
 * binds it to the control's window and leaves the movie paused, and only then do seeking, running
 * and drawing apply. The tests also cover the move to another monitor, the passing of mouse
 * messages to the parent and the displayed-rate meter, which is fed with hand-sent timer messages
 * on a fake clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/movie_ctrl.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

class CPatternSeries : public ICineFrameSeries {
 public:
  explicit CPatternSeries(int count) : m_count(count) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    // Each frame is a plain grey, brighter with the index: index 0 gives 0x101010 and index 7
    // gives 0x808080. Past index 14 the sum would carry from one colour byte into the next.
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(16 * 16, 0x101010u * static_cast<unsigned>(index + 1));
    frame->width = frame->height = 16;
    frame->pixels = pixels->data();
    frame->holder = pixels;
    return true;
  }
  const void* GetStudy() override { return this; }
  double GetFrameRate() override { return 30.0; }

 private:
  int m_count;
};

class MovieCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
    SetCardioApplyToAll([] { return false; });
    // Counts the mouse messages that arrive at the parent and marks them as handled. The window
    // gets a pointer to this field, so the field has to outlive the window.
    proc = [this](ui::Hwnd, UINT message, WPARAM, LPARAM, bool* handled) -> LRESULT {
      if (message == WM_MOUSEWHEEL || message == WM_LBUTTONDOWN) {
        ++(message == WM_MOUSEWHEEL ? wheels : presses);
        *handled = true;
      }
      return 0;
    };
    parent.Attach(uitest::Make(WS_POPUP | WS_VISIBLE, 100, 100, 120, 120, nullptr, &proc));
    ui::testkit::PumpPending();
  }
  void TearDown() override {
    // The control goes before its parent window. Detach gives up the handle, so the wrapper won't
    // destroy the window a second time, and the wait lets background threads finish while the
    // series they read still exists.
    control.reset();
    ui::DestroyWindow(parent.Detach());
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    SetCardioApplyToAll(nullptr);
    CoUninitialize();
  }
  void CreateControl() {
    control = std::make_unique<CMovieCtrl>();
    ASSERT_TRUE(control->CreateCtrl(ui::Rect{0, 0, 64, 64}, WS_CHILD | WS_VISIBLE, &parent, 14118, nullptr));
  }
  // The order is fixed: the control's window has to exist before the series is opened, and the
  // series has to be open before the video can be attached. The pump handles messages posted on
  // the way.
  void OpenAndAttach(int frames) {
    CreateControl();
    ASSERT_EQ(control->Open(&series, frames, false), S_OK);
    ASSERT_TRUE(control->AttachVideo());
    ui::testkit::PumpPending();
  }

  ui::Window parent;
  uitest::Proc proc;
  int wheels = 0, presses = 0;
  CPatternSeries series{8};
  std::unique_ptr<CMovieCtrl> control;
};

// A refused Open leaves the control as if nothing had been opened: counts and positions are -1 and
// attaching fails. The same control can then open a proper series, and Close brings it back to -1.
TEST_F(MovieCtrlTest, RefusesAnEmptySeriesAndNegativeSeeks) {
  CreateControl();
  EXPECT_TRUE(parent.GetStyle() & WS_CLIPCHILDREN) << "the parent never paints over the video";
  EXPECT_EQ(control->Open(&series, 0, false), E_INVALIDARG);
  EXPECT_FALSE(control->IsReady());
  EXPECT_EQ(control->GetFrameCount(), -1);
  EXPECT_EQ(control->GetCurrentFrame(), -1);
  EXPECT_FALSE(control->AttachVideo());
  EXPECT_FALSE(control->IsMovieLoaded());
  EXPECT_EQ(control->WaitState(true), 0);
  EXPECT_FALSE(control->Pause(false)) << "no graph yet";

  ASSERT_EQ(control->Open(&series, 8, false), S_OK);
  ASSERT_TRUE(control->AttachVideo());
  EXPECT_TRUE(control->IsMovieLoaded());
  EXPECT_TRUE(control->IsBoundToOwnWindow());
  EXPECT_EQ(control->GetFrameCount(), 8);
  ASSERT_TRUE(control->Seek(5));
  EXPECT_EQ(control->GetCurrentFrame(), 5);
  EXPECT_FALSE(control->Seek(-1));
  EXPECT_EQ(control->GetCurrentFrame(), 5) << "a seek to -1 does nothing";
  EXPECT_TRUE(control->IsForward());
  EXPECT_FALSE(control->IsBounce());
  ASSERT_EQ(control->SetBounce(true), S_OK);
  EXPECT_TRUE(control->IsBounce());
  EXPECT_EQ(control->WaitState(true), State_Paused) << "attaching cues the movie";
  // The test's own reference keeps the graph alive past DetachVideo, so its state can still be
  // read.
  CCardioGraph* graph = control->GetGraph();
  control->DetachVideo();
  EXPECT_FALSE(graph->IsAttached());
  graph->Release();
  control->Close();
  EXPECT_FALSE(control->IsReady());
  EXPECT_EQ(control->GetFrameCount(), -1);
}

TEST_F(MovieCtrlTest, PausedMovieFollowsItsWindowToTheOtherMonitor) {
  OpenAndAttach(8);
  ASSERT_EQ(control->WaitState(true), State_Paused);
  CCardioGraph* graph = control->GetGraph();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->GetRendererMonitorIndex(), 0);
  void* first = control->GetBoundMonitor();
  ASSERT_NE(first, nullptr);
  // Within the first monitor nothing changes.
  parent.MoveWindow(400, 300, 120, 120);
  // Only the parent was moved; the redraw gives the control the occasion to compare its monitor
  // with the bound one. Of the positions used here, x = 400 is still on the first monitor and x =
  // 2100 is on the second.
  control->RedrawWindow();
  ui::testkit::PumpPending();
  EXPECT_EQ(control->GetBoundMonitor(), first);
  EXPECT_EQ(graph->GetRendererMonitorIndex(), 0);
  // On the second monitor the renderer is bound to it.
  parent.MoveWindow(2100, 200, 120, 120);
  control->RedrawWindow();
  ui::testkit::PumpPending();
  EXPECT_NE(control->GetBoundMonitor(), first);
  EXPECT_EQ(graph->GetRendererMonitorIndex(), 1);
  EXPECT_EQ(control->WaitState(true), State_Paused) << "the movie stays paused";
  graph->Release();
}

TEST_F(MovieCtrlTest, MouseMessagesReachTheParent) {
  OpenAndAttach(8);
  ASSERT_TRUE(control->Run(true));
  // The wheel message is aimed by screen position, and 120 is one notch. The button presses below
  // are sent to the control itself.
  ui::testkit::Wheel(ui::testkit::ScreenPoint(*control, {20, 20}), 120);
  ui::testkit::PumpPending();
  EXPECT_EQ(wheels, 1);
  control->SendMessage(WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(presses, 1);
  control->SetForwardMouse(false);
  // With forwarding off the press stays in the control, so the parent's count remains at 1.
  control->SendMessage(WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(presses, 1);
  control->Stop(true);
}

TEST_F(MovieCtrlTest, DisplayedRateMeter) {
  ui::testkit::FakeClock clock;
  OpenAndAttach(8);
  auto tick = [&] { control->SendMessage(WM_TIMER, CMovieCtrl::kMeterTimer, 0); };
  // Reads the graph's running total of drawn frames; each call takes a reference and gives it
  // back.
  auto drawnNow = [&] {
    CCardioGraph* graph = control->GetGraph();
    int drawn = 0;
    graph->GetFramesDrawn(&drawn);
    graph->Release();
    return drawn;
  };
  auto drawFrames = [&](int n) {
    const int before = drawnNow();
    for (int i = 0; i < n; ++i) control->Repaint(nullptr);
    EXPECT_EQ(drawnNow(), before + n);
  };
  EXPECT_EQ(control->GetDisplayedRate(), 0.0);
  tick();  // first sample only
  EXPECT_EQ(control->GetDisplayedRate(), 0.0);
  const int before = drawnNow();
  drawFrames(5);
  const int grown = drawnNow() - before;
  // Five frames in 0.5 s make a first rate of 10 per second.
  clock.Advance(500);
  tick();
  EXPECT_DOUBLE_EQ(control->GetDisplayedRate(), grown / 0.5);
  const double first = grown / 0.5;
  // A pause: no growth, no sample; the next sample spans the whole pause.
  clock.Advance(500);
  tick();
  EXPECT_DOUBLE_EQ(control->GetDisplayedRate(), first);
  const int before2 = drawnNow();
  drawFrames(3);
  const int grown2 = drawnNow() - before2;
  // The idle tick didn't move the start of the sample, so 3 frames are spread over 500 + 500 ms,
  // which is 3 per second. The meter shows the mean with the earlier value: (10 + 3) / 2 = 6.5.
  clock.Advance(500);
  tick();
  EXPECT_DOUBLE_EQ(control->GetDisplayedRate(), (first + grown2 / 1.0) / 2);
  // Not ready at a tick: the meter starts again with the next ready tick.
  control->Close();
  tick();
  ASSERT_EQ(control->Open(&series, 8, false), S_OK);
  ASSERT_TRUE(control->AttachVideo());
  // The tick while closed dropped the old starting point, so this one only sets a new one. The two
  // frames drawn next aren't followed by a tick, and the rate stays at 6.5.
  tick();
  drawFrames(2);
  const double kept = control->GetDisplayedRate();
  EXPECT_DOUBLE_EQ(kept, (first + grown2 / 1.0) / 2) << "no sample before the restart";
}

}  // namespace
