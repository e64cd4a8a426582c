/*
 * Tests the main frame, its toolbar copies, its messages and its closing against doubles for the
 * shell, button sets, command pool and server link. MainFrameTest prepares the screens and
 * installs the doubles; a test then creates the frame, drives it through messages or direct calls,
 * pumps the queue and compares what the doubles recorded. Shell fields that steer creation must be
 * set before CreateFrame. A test in which the frame closes sets frame_ to null itself, because
 * TearDown reads through that pointer. Derived fixtures change the number of monitors or run the
 * presenter under a real X server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/tests/xvfb.h"
#include "platform/base/env.h"
#include "platform/ipc/process.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/frames/done_flags.h"
#include "viewer/frames/frame_messages.h"
#include "viewer/frames/main_frame.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/state_manager.h"
#include "viewer/frames/tests/frame_doubles.h"
#include "viewer/frames/toolbar_copies.h"
#include "viewer/frames/tests/frames_fixture.h"

namespace {

namespace ui = plat::ui;
namespace testkit = plat::ui::testkit;

// Builds monitors of 1280 by 1024 side by side from x = 0, the first one primary. For i = 1 the
// line reads "monitor rect=1280,0,2560,1024". The expected positions in the toolbar tests rest on
// this width.
ui::DisplaySnapshot Screens(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "monitor rect=" + std::to_string(i * 1280) + ",0," + std::to_string(i * 1280 + 1280) +
            ",1024" + (i == 0 ? " primary=1" : "") + "\n";
  ui::DisplaySnapshot s;
  std::string error;
  EXPECT_TRUE(ui::ParseDisplayConfig(text, &s, &error)) << error;
  return s;
}

// SetUp calls the three virtual hooks in a fixed order: the count builds screens_, StartDisplay
// brings up the presenter and UseScreens puts the monitors into effect. A derived fixture
// overrides a hook and leaves the order alone.
class MainFrameTest : public FramesFixture {
 protected:
  virtual int ScreenCount() const { return 2; }
  // The presenter over the screens: headless unless a test brings a display of its own.
  virtual void StartDisplay() { EnsureHeadless(screens_); }
  // A presenter that already runs keeps its first screens, so this call is what gives a test its
  // own number of monitors. The base TearDown withdraws the pointer.
  virtual void UseScreens() { ui::UseDisplayConfig(&screens_); }
  void SetUp() override {
    // Comes first because StartDisplay reads screens_ in both of its forms.
    screens_ = Screens(ScreenCount());
    StartDisplay();
    // A skip inside StartDisplay returns from that function alone, so it has to be checked here
    // before anything is installed.
    if (IsSkipped()) return;
    FramesFixture::SetUp();
    UseScreens();
    // The instance is shared by the whole process and may still hold the monitors of the previous
    // test, so they are read again once this test's configuration is in use.
    ASSERT_TRUE(CMultimonitorSupport::Instance().EnumerateMonitors());
    // The doubles have to be in place before CreateFrame, which fails without button sets.
    SetButtonSetConfig(&buttonSets_);
    SetViewerCommandPool(&pool_);
    SetFrameToolBarManagerFactory(&MakeTestToolBarManager);
    SetMessageBoxClass(UI_RUNTIME_CLASS(RecordingBox));
  }
  void TearDown() override {
    // After a skip in StartDisplay nothing was installed, so there is nothing to take back.
    if (IsSkipped()) return;
    // The window goes while the shell and the doubles are still installed, since destroying it may
    // call them. The window check covers a frame whose window is gone but whose pointer is still
    // set.
    if (frame_ && ui::IsWindow(frame_->GetSafeHwnd())) frame_->DestroyWindow();
    frame_ = nullptr;
    // Handles what the destruction left in the queue before the doubles are withdrawn.
    testkit::PumpPending();
    SetMessageBoxClass(nullptr);
    SetFrameToolBarManagerFactory(nullptr);
    SetViewerCommandPool(nullptr);
    SetButtonSetConfig(nullptr);
    FramesFixture::TearDown();
  }
  // Creates the frame as the application shell does once the start-up stage allows it.
  bool CreateFrame() {
    // On success the frame's window is left to the test or to TearDown to destroy; the fixture
    // holds a plain pointer and does not delete it.
    frame_ = new CMainFrame;
    if (!frame_->LoadFrame(CMainFrame::kFrameResource)) {
      frame_ = nullptr;  // a failed creation deletes the frame
      return false;
    }
    // In load-and-quit mode the frame stays in the state LoadFrame gave it, which is what the test
    // of that mode looks at.
    if (!shell_.loadAndQuit) frame_->ShowWindow(ui::win::SW_SHOW);
    testkit::PumpPending();
    return true;
  }
  std::wstring Text(ui::Window* w) {
    return w->GetWindowText();
  }
  // Writes one picture per monitor below the current directory. Monitors are indexed from 0 but
  // the files are numbered from 1, so "main_frame_two" gives main_frame_two_monitor1.png and
  // main_frame_two_monitor2.png.
  void Capture(const std::string& name) {
    std::filesystem::create_directories("artefacts");
    testkit::PresentWhole(frame_->GetSafeHwnd());
    for (int i = 0; i < ScreenCount(); ++i)
      EXPECT_TRUE(testkit::CaptureMonitor(i, "artefacts/" + name + "_monitor" + std::to_string(i + 1) + ".png"));
  }

  // Registered by address in UseScreens, like the two doubles below in SetUp, so all three must
  // live until TearDown has run.
  ui::DisplaySnapshot screens_;
  TestButtonSets buttonSets_;
  TestCommandPool pool_;
  CMainFrame* frame_ = nullptr;
};

// Under Xvfb: one X screen as large as the configured desktop, split into monitors by the
// display configuration named in ZOR_DISPLAY_CONFIG.
class XvfbFrame : public MainFrameTest {
 protected:
  void StartDisplay() override {
    // The presenter is started at most once per process, so this test needs a process in which no
    // other test has started it.
    if (PresenterStarted()) GTEST_SKIP() << "the presenter runs already in this process";
    // One X screen of 2560 by 1024 holds exactly the two 1280-pixel monitors of the default
    // ScreenCount.
    xserver_ = std::make_unique<uitest::XvfbServer>(
        std::vector<std::string>{"-screen", "0", "2560x1024x24"});
    if (xserver_->Missing()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    display_ = xserver_->Display();
    if (display_ < 0) GTEST_SKIP() << "Xvfb did not start";
    config_ = plat::TempDir() / ("zor-frames-xvfb-" + std::to_string(plat::ProcessId()) + ".txt");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the presenter starts.
    std::ofstream(config_) << ui::FormatDisplayConfig(screens_);
    // The three variables are set before StartPresenter, which has to find the X display, the Qt
    // platform and the monitor file when it comes up.
    plat::SetEnv("DISPLAY", ":" + std::to_string(display_));
    plat::SetEnv("QT_QPA_PLATFORM", "xcb");
    plat::SetEnv("ZOR_DISPLAY_CONFIG", config_.string());
    // Set by hand because this path bypasses EnsureHeadless. Without it the base SetUp would go on
    // to start a headless presenter as well.
    PresenterStarted() = true;
    ui::StartPresenter();
  }
  // Empty on purpose: the monitors come from the file named in ZOR_DISPLAY_CONFIG, and an
  // in-memory configuration would bypass the path under test.
  void UseScreens() override {}
  // Goes from the inside out: the frame while the presenter still runs, then the presenter, then
  // the X server it is connected to, and last the configuration file.
  void TearDown() override {
    MainFrameTest::TearDown();
    ui::StopPresenter();
    xserver_.reset();
    // The path is still empty if StartDisplay skipped before it got that far.
    if (!config_.empty()) std::filesystem::remove(config_);
  }
  std::unique_ptr<uitest::XvfbServer> xserver_;
  int display_ = -1;
  std::filesystem::path config_;
};

TEST_F(XvfbFrame, OneXScreenSplitIntoTwoMonitors) {
  // Makes sure the test really runs over X and not on the headless platform.
  ASSERT_EQ(ui::PresenterPlatform(), "xcb");
  EXPECT_EQ(CMultimonitorSupport::Instance().GetMonitorCount(), 2);
  ASSERT_TRUE(CreateFrame());
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  ui::Rect r;
  manager->GetCopies()[0]->GetWindowRect(&r);
  // The second monitor begins at x = 1280, so the copy must lie on it entirely to the right of
  // that edge.
  EXPECT_GE(r.left, 1280);
  Capture("main_frame_xvfb");
}

// Adds a third monitor, which begins at x = 2560.
class ThreeScreenFrame : public MainFrameTest {
 protected:
  int ScreenCount() const override { return 3; }
};

TEST_F(MainFrameTest, OneCopyOfTheMainToolbarPerFurtherMonitor) {
  ASSERT_TRUE(CreateFrame());
  EXPECT_EQ(GetMainFrame(), frame_);
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  CZorToolBar* main = manager->GetMainToolBar();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Text(main), L"Main");
  // Six is the count with no tool mode and no extra set; the tool mode test comes back to it after
  // switching its mode off.
  EXPECT_EQ(main->GetCount(), 6);
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  CZorToolBar* copy = manager->GetCopies()[0];
  EXPECT_EQ(Text(copy), L"Main Toolbar on Monitor 1");
  EXPECT_EQ(copy->GetCount(), main->GetCount());
  ui::Rect mainRect, copyRect;
  main->GetWindowRect(&mainRect);
  copy->GetWindowRect(&copyRect);
  EXPECT_EQ(copyRect.top, mainRect.top);
  EXPECT_EQ(copyRect.left - mainRect.left, 1280);  // shifted by the monitors' left edges
  // Monitor indexes start at 0 with the primary one, which carries the main toolbar, so the first
  // copy has index 1.
  EXPECT_EQ(copy->GetMonitorIndex(), 1);
  Capture("main_frame_two");
}

// The copies are listed in monitor order, so entry 0 belongs to monitor 1 and entry 1 to monitor
// 2.
TEST_F(ThreeScreenFrame, TwoCopiesOverThreeMonitors) {
  ASSERT_TRUE(CreateFrame());
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  ASSERT_EQ(manager->GetCopies().size(), 2u);
  EXPECT_EQ(Text(manager->GetCopies()[0]), L"Main Toolbar on Monitor 1");
  EXPECT_EQ(Text(manager->GetCopies()[1]), L"Main Toolbar on Monitor 2");
  ui::Rect r;
  manager->GetCopies()[1]->GetWindowRect(&r);
  // Two monitor widths: 2 * 1280.
  EXPECT_GE(r.left, 2560);
  Capture("main_frame_three");
}

TEST_F(MainFrameTest, NoCopiesOnASideDockedToolbar) {
  // Given before CreateFrame, because the toolbars are placed during creation. The main toolbar
  // must still exist; just the copies are dropped.
  shell_.layout.present = true;
  shell_.layout.toolbarPosition = kDockLeft;
  ASSERT_TRUE(CreateFrame());
  EXPECT_NE(frame_->GetToolBarManager()->GetMainToolBar(), nullptr);
  EXPECT_TRUE(frame_->GetToolBarManager()->GetCopies().empty());
}

TEST_F(MainFrameTest, WithoutButtonSetsTheCreationFails) {
  // Takes back what SetUp installed. Besides the failed result, GetMainFrame must be null, so that
  // no pointer to the deleted frame stays behind.
  SetButtonSetConfig(nullptr);
  EXPECT_FALSE(CreateFrame());
  EXPECT_EQ(GetMainFrame(), nullptr);
}

TEST_F(MainFrameTest, LoadAndQuitCreatesAMinimisedFrameWithoutToolbars) {
  shell_.loadAndQuit = true;
  ASSERT_TRUE(CreateFrame());
  EXPECT_TRUE(ui::IsIconic(frame_->GetSafeHwnd()));
  EXPECT_EQ(frame_->GetToolBarManager()->GetMainToolBar(), nullptr);
  // In this mode the frame registers no commands with the pool.
  EXPECT_TRUE(pool_.order_.empty());
}

// The lock depth goes 1, 2, 1, 0. Three requests arrive while it is above zero, the last of them
// at depth 1, and together they cause a single pass when the depth reaches 0.
TEST_F(MainFrameTest, RecalcLayoutInsideNestedUpdateLocksRunsOnce) {
  ASSERT_TRUE(CreateFrame());
  const int before = frame_->GetLayoutPassCount();
  frame_->BeginUpdateLock();
  frame_->BeginUpdateLock();
  frame_->RecalcLayout();
  frame_->RecalcLayout();
  frame_->EndUpdateLock();
  frame_->RecalcLayout();
  EXPECT_EQ(frame_->GetLayoutPassCount(), before);
  frame_->EndUpdateLock();
  EXPECT_EQ(frame_->GetLayoutPassCount(), before + 1);
  EXPECT_EQ(frame_->GetUpdateLockDepth(), 0);
}

TEST_F(MainFrameTest, RepositioningUnderTheToolbarLockRunsOnceAtItsEnd) {
  ASSERT_TRUE(CreateFrame());
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  const int before = manager->RepositionCount();
  {
    // Scoped locks: at the closing brace the inner one goes first, which must not release anything
    // yet, then the outer one, which runs the two held requests as one.
    CMultiMonitorToolbarManagerLock outer(manager);
    CMultiMonitorToolbarManagerLock inner(manager);
    manager->RepositionToolBars();
    manager->RepositionToolBars();
    EXPECT_TRUE(manager->IsRepositionLocked());
    EXPECT_EQ(manager->RepositionCount(), before);
  }
  EXPECT_EQ(manager->RepositionCount(), before + 1);
  // Repositioning again must not add a second copy for the same monitor.
  EXPECT_EQ(manager->GetCopies().size(), 1u);
}

TEST_F(MainFrameTest, ASecondRegistrationOfACommandIdKeepsTheFirst) {
  struct Marker : IViewerCommand {
    unsigned int GetId() const override { return 32776; }
    void Execute() override {}
  };
  auto* marker = new Marker;
  // Registered before the frame exists, so the marker takes entry 0 of the pool's order and the
  // frame's own commands are expected from entry 1 on.
  pool_.RegisterViewerCommand(32776, marker);
  ASSERT_TRUE(CreateFrame());
  EXPECT_EQ(pool_.FindRegisteredCommand(32776), marker);
  // The frame's commands follow in registration order.
  ASSERT_GE(pool_.order_.size(), 5u);
  EXPECT_EQ(pool_.order_[1], 32872u);
  EXPECT_EQ(pool_.order_[2], 32875u);
  EXPECT_NE(pool_.FindRegisteredCommand(33068), nullptr);
  const std::vector<unsigned int>& cells = frame_->GetRadioGroup(1);
  EXPECT_EQ(cells, (std::vector<unsigned int>{33362, 33363, 33383}));
}

// Four threads post the frame's messages at once, three to the live frame and one to a destroyed
// window. The count of live records shows that both the receiving and the failing path free what
// was allocated.
TEST_F(MainFrameTest, WorkerThreadsPostEveryMessageWithItsRecords) {
  ASSERT_TRUE(CreateFrame());
  // Compared with later instead of zero, since other records may exist already.
  const int liveBefore = CFrameRecord::LiveCount();
  int count = 0;
  const SFrameMessage* messages = FrameMessages(&count);
  ASSERT_EQ(count, 65);
  // A window that is gone: every post to it fails and its sender frees the records.
  ui::InitCommonControls();
  // Created and destroyed at once just to obtain a handle value that no longer names a window.
  const ui::Hwnd stale = ui::CreateWindowEx(0, L"Static", L"", ui::win::WS_POPUP, 0, 0, 1, 1,
                                            nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(stale, nullptr);
  ui::DestroyWindow(stale);
  const ui::Hwnd target = frame_->GetSafeHwnd();
  std::atomic<int> failed{0};
  // Captures by reference, which holds because the threads are joined before these locals go out
  // of scope.
  auto post = [&](ui::Hwnd hwnd) {
    for (int i = 0; i < count; ++i) {
      const SFrameMessage& m = messages[i];
      if (m.id == 0x735 || m.id == 0x55E) continue;  // sent for an answer; shows the frame
      ui::win::WPARAM w = 0;
      ui::win::LPARAM l = 0;
      // Allocates a text record just for the parameters that the message table marks as carrying
      // one. PostFrameMessage takes the records over, so the loop does not free them even when the
      // post fails.
      if (m.records & kRecordW)
        w = reinterpret_cast<ui::win::WPARAM>(new CFrameTextRecord(L"text"));
      if (m.records & kRecordL)
        l = reinterpret_cast<ui::win::LPARAM>(new CFrameTextRecord(L"caption"));
      if (!PostFrameMessage(hwnd, m, w, l)) ++failed;
    }
  };
  std::vector<std::thread> threads;
  // Threads 0 to 2 post to the frame, thread 3 to the stale handle.
  for (int t = 0; t < 4; ++t) threads.emplace_back(post, t == 3 ? stale : target);
  for (std::thread& t : threads) t.join();
  // The stale thread fails on each message it posts, 65 less the two skipped, so 63. The exact
  // number also shows that no post to the live frame failed.
  EXPECT_EQ(failed.load(), count - 2);
  EXPECT_TRUE(testkit::PumpUntil([&] { return CFrameRecord::LiveCount() == liveBefore; }, 10000));
  testkit::PumpPending();
  // Checked again after the queue is empty: a record freed twice would take the count below the
  // starting value.
  EXPECT_EQ(CFrameRecord::LiveCount(), liveBefore);
  // The text messages reached the message box.
  std::lock_guard<std::mutex> g(RecordingBox::Mutex());
  // Read under the box's own mutex, taken just above.
  EXPECT_FALSE(RecordingBox::Texts().empty());
}

}  // namespace

namespace {

TEST_F(MainFrameTest, ToolModesToggleOnEveryToolbar) {
  ASSERT_TRUE(CreateFrame());
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  CZorToolBar* main = manager->GetMainToolBar();
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  CZorToolBar* copy = manager->GetCopies()[0];
  manager->SetToolMode(1, false);
  EXPECT_EQ(manager->GetToolMode(), 1);
  // CommandToIndex is negative for a command the toolbar does not have. The copy shows the same
  // mode under its own id, 32958 where the main toolbar has 32773.
  EXPECT_GE(main->CommandToIndex(32773), 0);
  EXPECT_GE(copy->CommandToIndex(32958), 0);
  // Two toolbars changed, but the mode's command ran once.
  EXPECT_EQ(buttonSets_.executed, (std::vector<unsigned int>{32773}));
  EXPECT_TRUE(manager->IsCommandChecked(32773));
  // The same mode again switches it off and restores the default interaction.
  manager->SetToolMode(1, false);
  EXPECT_EQ(manager->GetToolMode(), 0);
  // Switching off sets the current mode to 0 but remembers which one was on.
  EXPECT_EQ(manager->GetLastMode(), 1);
  EXPECT_LT(main->CommandToIndex(32773), 0);
  EXPECT_LT(copy->CommandToIndex(32958), 0);
  EXPECT_EQ(shell_.defaultInteractions, 1);
  EXPECT_EQ(main->GetCount(), 6);
  // An extra set once, then away again.
  manager->ShowButtonSet(3, false);
  manager->ShowButtonSet(3, false);
  // Showing a set that is already shown must not list it a second time.
  EXPECT_EQ(manager->GetExtraSets(), (std::vector<int>{3}));
  // Index 7 lies beyond the six entries, 0 to 5, that the toolbar has without a mode or an extra
  // set.
  EXPECT_EQ(copy->CommandToIndex(33060), 7);
  manager->HideButtonSet(3, false);
  EXPECT_LT(main->CommandToIndex(33060), 0);
  EXPECT_TRUE(manager->GetExtraSets().empty());
  // The fusion button goes right after W/L.
  manager->ShowFusionButton(true, false);
  EXPECT_EQ(main->CommandToIndex(33323), main->CommandToIndex(32776) + 1);
  manager->ShowFusionButton(false, false);
  EXPECT_LT(copy->CommandToIndex(33323), 0);
}

TEST_F(MainFrameTest, AHiddenDockSideHidesEveryToolbarAndRecreatesNothing) {
  ASSERT_TRUE(CreateFrame());
  CMultiMonitorToolBarManager* manager = frame_->GetToolBarManager();
  // These pointers are compared after the rebuild to show that the same toolbar objects are still
  // in use.
  CZorToolBar* main = manager->GetMainToolBar();
  CZorToolBar* copy = manager->GetCopies().at(0);
  // Changed after the creation, so it takes effect through RebuildToolBars, which asks the shell
  // for the layout again.
  shell_.layout.present = true;
  shell_.layout.toolbarPosition = kDockHidden;
  manager->RebuildToolBars();
  EXPECT_EQ(manager->GetMainToolBar(), main);
  ASSERT_EQ(manager->GetCopies().size(), 1u);
  EXPECT_EQ(manager->GetCopies()[0], copy);
  EXPECT_FALSE(main->IsWindowVisible());
  EXPECT_FALSE(copy->IsWindowVisible());
}

TEST_F(MainFrameTest, NoWaitWhenTheResourceThreadHasFinished) {
  CMultiMonitorToolBarManager::StartToolBarResourceThread();
  // Waiting here, before the frame is created, makes sure that the creation finds the resources
  // loaded.
  ASSERT_TRUE(testkit::PumpUntil([] { return CMultiMonitorToolBarManager::ToolBarResourcesLoaded(); }));
  ASSERT_TRUE(CreateFrame());
  // The fixture captures the debug output, so an empty result means that the creation did not
  // report a wait.
  EXPECT_TRUE(Traces(L"WARNING: Waited").empty());
}

TEST_F(ThreeScreenFrame, AToolbarWiderThanItsMonitorSkipsTheNextOne) {
  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  const std::vector<ui::Rect> collected = CollectMonitors(support, support.GetApplicationArea());
  ASSERT_EQ(collected.size(), 3u);
  // 1400 pixels on a monitor of 1280: the toolbar reaches into the next monitor and is too wide
  // for the last one too.
  const ui::Rect wide{0, 30, 1400, 56};
  SToolBarCopyPlan plan = PlanToolBarCopies(support, kDockTop, false, collected, wide, 1400, 0);
  ASSERT_EQ(plan.copies.size(), 0u);  // monitor 2 is no wider than the toolbar either
  const ui::Rect narrow{0, 30, 700, 56};
  plan = PlanToolBarCopies(support, kDockTop, false, collected, narrow, 700, 0);
  ASSERT_EQ(plan.copies.size(), 2u);
  // The main toolbar's rectangle moved by the left edge of monitor 2: 2560 + 0 to 2560 + 700, with
  // top and bottom unchanged.
  EXPECT_EQ(plan.copies[1].rect, (ui::Rect{2560, 30, 3260, 56}));
  // Stretched: the copies span their monitors but for 5 pixels.
  plan = PlanToolBarCopies(support, kDockTop, true, collected, wide, 1400, 0);
  ASSERT_EQ(plan.copies.size(), 2u);
  // Monitor 1 runs from 1280 to 2560, less 5 gives 2555. The main toolbar is cut by the same rule
  // to 1280 - 5 = 1275, so its width of 1400 no longer costs a copy.
  EXPECT_EQ(plan.copies[0].rect, (ui::Rect{1280, 30, 2555, 56}));
  EXPECT_EQ(plan.mainRect.right, 1275);
  // Left and right sides: no copies.
  EXPECT_TRUE(PlanToolBarCopies(support, kDockRight, false, collected, narrow, 700, 0).copies.empty());
}

}  // namespace

namespace {

TEST_F(MainFrameTest, TheGradientBandSpansTheDockBarBehindTheToolbar) {
  ASSERT_TRUE(CreateFrame());
  CZorToolBar* main = frame_->GetToolBarManager()->GetMainToolBar();
  ASSERT_NE(main->m_pParentDockBar, nullptr);
  // The band is painted on the dock bar, the toolbar's parent, so the pixels are read from that
  // window and not from the toolbar.
  const ui::Hwnd site = main->m_pParentDockBar->GetSafeHwnd();
  ui::Rect bar, tb;
  ui::GetClientRect(site, &bar);
  main->GetWindowRect(&tb);
  main->FillDockSiteGradient(0x0000FF /* red */, 0xFF0000 /* blue */, 0);
  // Horizontal: from the second colour at the top to the first at the bottom, the whole width.
  const std::uint32_t top = testkit::WindowPixel(site, ui::Point{bar.right - 3, 0});
  // Both samples are taken 3 pixels from the dock bar's right end, so a band that covered just
  // part of the width would fail. The row is the last one of the toolbar's height.
  const std::uint32_t bottom = testkit::WindowPixel(site, ui::Point{bar.right - 3, tb.Height() - 1});
  // The pixel has red in bits 16 to 23 and blue in the low byte, the reverse of the colour
  // arguments above. The limits leave room for the gradient's steps at both ends.
  EXPECT_GT(top & 0xFF, 0xC0u);            // mostly blue
  EXPECT_LT((top >> 16) & 0xFF, 0x40u);
  EXPECT_GT((bottom >> 16) & 0xFF, 0xC0u);  // mostly red
  EXPECT_LT(bottom & 0xFF, 0x40u);
}

// The server link's messages and the keep-alive timer on the frame.
struct HeldStudy : IReadingStudy {
  bool IsCheckedOut() const override { return out; }
  void SetCheckedOut(bool v) override { out = v; }
  bool CanCheckOut() const override { return true; }
  std::wstring GetStudyId() const override { return L"S1"; }
  std::wstring GetDisplayName() const override { return L"S1"; }
  int GetStatus() const override { return status; }
  // Changed by the frame through SetCheckedOut; a test may also set it beforehand to start with a
  // study that is checked out.
  bool out = false;
  int status = 0;
};

// A server link that sends nothing. It offers the same single study as slot study and open study
// and writes down what the frame asks for, so that a test can compare the requests as text.
struct TimedLink : IReadingControlServices {
  bool IsRemoteSource() override { return true; }
  bool IsServletTransport() override { return false; }
  bool IsStateManaged() override { return false; }
  int GetKeepCheckOutInterval() override { return 30; }
  std::vector<IReadingStudy*> GetSlotStudies() override { return {&study}; }
  std::vector<IReadingStudy*> GetOpenStudies() override { return {&study}; }
  // Records the action and the study list before it returns and starts no thread, so a request
  // shows up in actions as soon as the frame has made it.
  bool StartReadingControlThread(const std::wstring& action, const std::wstring& list, bool) override {
    actions.push_back(action + L" " + list);
    return true;
  }
  void OnReadingInformation(const std::wstring& id, const std::wstring& user, const std::wstring& date,
                            const std::wstring& time) override {
    reading.push_back(id + L"|" + user + L"|" + date + L"|" + time);
  }
  // Lives inside the link, so the pointers handed out above are good as long as the link is. The
  // tests take the link out of use before it leaves their scope.
  HeldStudy study;
  std::vector<std::wstring> actions, reading;
};

TEST_F(MainFrameTest, ReadingControlMessagesAndTheKeepAliveTimer) {
  ASSERT_TRUE(CreateFrame());
  TimedLink link;
  SetReadingControlServices(&link);
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  EXPECT_TRUE(frame_->IsSessionValid());
  // A new frame's session counts as valid; 0x71E ends it and 0x71F restores it. The messages are
  // posted, so the queue has to be pumped before each check.
  ui::PostMessage(hwnd, 0x71E, 0, 0);
  testkit::PumpPending();
  EXPECT_FALSE(frame_->IsSessionValid());
  ui::PostMessage(hwnd, 0x71F, 0, 0);
  testkit::PumpPending();
  EXPECT_TRUE(frame_->IsSessionValid());

  // The answers below carry two records apiece, and the count must come back to this value.
  const int live = CFrameRecord::LiveCount();
  // The kind of answer travels in WPARAM and its text in LPARAM. Both records pass to the message.
  auto post = [&](const wchar_t* kind, const wchar_t* text) {
    PostFrameMessage(hwnd, {0x72D, nullptr, kRecordW | kRecordL},
                     reinterpret_cast<ui::win::WPARAM>(new CFrameTextRecord(kind)),
                     reinterpret_cast<ui::win::LPARAM>(new CFrameTextRecord(text)));
  };
  post(L"CheckOut", L"[CheckOut]\nCheckOutUser=reader\nCheckOutDate=20261219\n"
                    L"CheckOutDateTime=20261219 101500\nStudyId=S1\n");
  post(L"KeepCheckOut", L"[CheckOut]\nCheckOutUser=other\n");
  post(L"CheckOut", L"[CheckOut]\nCheckOutUser=\n");
  testkit::PumpPending();
  // Of the three answers just the first is reported: the second is of the kind KeepCheckOut and
  // the third names no user. The study id and both date fields are taken from the text.
  EXPECT_EQ(link.reading, std::vector<std::wstring>{L"S1|reader|20261219|20261219 101500"});
  // The two answers that were not reported must have their records freed as well.
  EXPECT_EQ(CFrameRecord::LiveCount(), live);

  // Timer 1 renews the hold until the study is checked in, then stops.
  frame_->CheckOutStudy(&link.study);
  // Four requests are the check-out itself at index 0 and three renewals at 1 to 3, so the timer
  // must fire repeatedly and not just once.
  EXPECT_TRUE(testkit::PumpUntil([&] { return link.actions.size() >= 4; }, 10000));
  EXPECT_EQ(link.actions[0], L"CheckOut S1");
  EXPECT_EQ(link.actions[3], L"KeepCheckOut S1");
  frame_->CheckInStudy();
  // Counted after the check-in request, so a larger number later could come from nothing but the
  // timer.
  const std::size_t sent = link.actions.size();
  EXPECT_EQ(link.actions.back(), L"CheckIn S1");
  // The condition is never true, so this pumps for the full limit and gives a timer that was not
  // stopped the chance to fire.
  testkit::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(link.actions.size(), sent);
  // The link is a local variable, so the frame must stop using it before the test returns.
  SetReadingControlServices(nullptr);
}

TEST_F(MainFrameTest, ACancelledCloseKeepsTheFrameAndTheNextCloseAsksAgain) {
  shell_.webLoad = true;
  shell_.controller = true;
  // 0 cancels the first close, 1 closes on the second.
  shell_.exitAnswers = {0, 1};
  ASSERT_TRUE(CreateFrame());
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  frame_->SendMessage(ui::win::WM_CLOSE);
  testkit::PumpPending();
  ASSERT_TRUE(ui::IsWindow(hwnd));
  // The closing state must be taken back after the cancel, otherwise the second WM_CLOSE would not
  // ask again.
  EXPECT_FALSE(frame_->IsClosing());
  EXPECT_EQ(shell_.exitDialogs, 1);
  EXPECT_TRUE(shell_.exitNotices.empty());
  EXPECT_EQ(shell_.undoCheckOuts, 0);
  // "Just close": one exit notice, the check-out given back, the echo wait bounded.
  frame_->SendMessage(ui::win::WM_CLOSE);
  testkit::PumpPending();
  EXPECT_FALSE(ui::IsWindow(hwnd));
  frame_ = nullptr;
  EXPECT_EQ(shell_.exitDialogs, 2);
  // The low word is the code 0x429. The high word is 0x80, the shell's done bits being zero here.
  EXPECT_EQ(shell_.exitNotices, std::vector<unsigned int>{0x800429});
  EXPECT_EQ(shell_.undoCheckOuts, 1);
  EXPECT_EQ(shell_.doneRuns, 0);
  // One minute, given in milliseconds.
  EXPECT_EQ(shell_.echoWait, 60000u);
}

TEST_F(MainFrameTest, TheDoneChoiceRunsDoneAndNotifiesTheControllerOnce) {
  shell_.webLoad = true;
  shell_.controller = true;
  shell_.doneBits = 0x05;
  // 2 is the choice that runs Done before the frame closes.
  shell_.exitAnswers = {2};
  ASSERT_TRUE(CreateFrame());
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  frame_->SendMessage(ui::win::WM_CLOSE);
  testkit::PumpPending();
  EXPECT_FALSE(ui::IsWindow(hwnd));
  frame_ = nullptr;
  EXPECT_EQ(shell_.doneRuns, 1);
  EXPECT_TRUE(shell_.doneRequested);
  // The done bits 0x05 joined with 0x80 make 0x85 in the high word, so the value is 0x850429. A
  // list of one entry shows that running Done and closing did not both send a notice.
  EXPECT_EQ(shell_.exitNotices, std::vector<unsigned int>{(0x85u << 16) + 0x429});
}

TEST_F(MainFrameTest, KeptRunningHiddenTheFrameClosesAfterTheLastLayoutOperation) {
  shell_.keepHidden = true;
  ASSERT_TRUE(CreateFrame());
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  // Two operations are open when the close arrives, so the frame hides and waits. After the first
  // End one is left and the window must still exist; the second End brings the count to 0 and lets
  // it go.
  CMainFrame::BeginLayoutOperation();
  CMainFrame::BeginLayoutOperation();
  frame_->SendMessage(ui::win::WM_CLOSE);
  testkit::PumpPending();
  ASSERT_TRUE(ui::IsWindow(hwnd));
  EXPECT_FALSE(ui::IsWindowVisible(hwnd));
  EXPECT_TRUE(frame_->IsHiddenExitPending());
  EXPECT_EQ(shell_.exitDialogs, 0);  // not web-load: no question
  CMainFrame::EndLayoutOperation();
  testkit::PumpPending();
  ASSERT_TRUE(ui::IsWindow(hwnd));
  CMainFrame::EndLayoutOperation();
  // The window does not have to be gone when EndLayoutOperation returns, so the test pumps until
  // it is.
  EXPECT_TRUE(testkit::PumpUntil([&] { return !ui::IsWindow(hwnd); }, 10000));
  frame_ = nullptr;
  // The count is static and would carry over into later tests if it did not return to zero.
  EXPECT_EQ(CMainFrame::LayoutOperationCount(), 0);
}

// Adds permission for everything and a record of the marks in the order in which they were made.
// It reports success without changing the study, so the status stays as the test set it.
struct DoneLink : TimedLink {
  bool HasPermission(IReadingStudy*, const std::wstring&) override { return true; }
  bool ModifyStudy(const std::wstring& id, const std::wstring& modification) override {
    marks.push_back(modification + L" " + id);
    return true;
  }
  std::vector<std::wstring> marks;
};

TEST_F(MainFrameTest, DoneFromAControllersMaskMarksByStatusAndAnswersTheMask) {
  ASSERT_TRUE(CreateFrame());
  DoneLink link;
  SetReadingControlServices(&link);
  shell_.viewerApi = true;
  // The mask below has no bit for this flag. It is switched on first to show that applying a mask
  // leaves it alone.
  shell_.done.SetFlag(CDefaultDoneButton::SAVE_COMP_PS, true);
  // 1 + 4 + 1024 = 0x405.
  const unsigned int mask = (1u << 0) | (1u << 2) | (1u << 10);  // SavePS, MarkDictated, MarkQCed
  struct Case {
    int status;
    std::vector<std::wstring> marks;
  };
  for (const Case& c : {Case{0, {L"markQC S1", L"markDictated S1"}}, Case{49, {L"markQC S1", L"markDictated S1"}},
                        Case{55, {L"markDictated S1"}}, Case{60, {}}}) {
    // Cleared for each case, so the comparison sees the marks and notices of one run.
    link.marks.clear();
    shell_.doneNotices.clear();
    link.study.status = c.status;
    frame_->OnDoneWithFlags(mask);
    // With the same mask, statuses 0 and 49 get both marks, 55 loses the QC mark and 60 gets none.
    // QC is marked before dictated.
    EXPECT_EQ(link.marks, c.marks) << c.status;
    // The answer carries the mask in the high word: 0x405 and 0x429 give 0x04050429.
    EXPECT_EQ(shell_.doneNotices, std::vector<unsigned int>{(mask << 16) | 0x429});
  }
  EXPECT_EQ(DoneFlagsMask(shell_.done), mask);
  EXPECT_TRUE(shell_.done.GetFlag(CDefaultDoneButton::SAVE_COMP_PS));  // SaveCOMP unchanged
  // One save for each of the four cases, also for status 60, where nothing was marked.
  EXPECT_EQ(shell_.presentationSaves, 4);
  // A mask that exits: no answer, the frame closes.
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  shell_.doneNotices.clear();
  // 0x80 alone. The window closes later from the queue, hence the pumping, and the controller gets
  // no done notice.
  frame_->OnDoneWithFlags(1u << 7);
  EXPECT_TRUE(shell_.doneNotices.empty());
  EXPECT_TRUE(testkit::PumpUntil([&] { return !ui::IsWindow(hwnd); }, 10000));
  frame_ = nullptr;
  SetReadingControlServices(nullptr);
}

TEST_F(MainFrameTest, TheFrameKeepsToTheVirtualDesktop) {
  ASSERT_TRUE(CreateFrame());
  const ui::Hwnd hwnd = frame_->GetSafeHwnd();
  // Taken from the system metrics and not written as numbers, so the test follows the configured
  // monitors, here 2560 by 1024 from 0,0.
  const int vx = ui::GetSystemMetrics(ui::win::SM_XVIRTUALSCREEN);
  const int vy = ui::GetSystemMetrics(ui::win::SM_YVIRTUALSCREEN);
  const int vw = ui::GetSystemMetrics(ui::win::SM_CXVIRTUALSCREEN);
  const int vh = ui::GetSystemMetrics(ui::win::SM_CYVIRTUALSCREEN);
  // Flags exactly SWP_NOZORDER | SWP_NOACTIVATE: the virtual desktop; other flags: as asked.
  ui::SetWindowPos(hwnd, nullptr, 10, 20, 300, 200, ui::win::SWP_NOZORDER | ui::win::SWP_NOACTIVATE);
  ui::Rect r;
  frame_->GetWindowRect(&r);
  EXPECT_EQ(r.left, vx);
  EXPECT_EQ(r.top, vy);
  EXPECT_EQ(r.Width(), vw);
  EXPECT_EQ(r.Height(), vh);
  // One more flag, SWP_NOOWNERZORDER, and the combination no longer matches exactly, so the
  // requested position and size stand.
  ui::SetWindowPos(hwnd, nullptr, 10, 20, 300, 200,
                   ui::win::SWP_NOZORDER | ui::win::SWP_NOACTIVATE | ui::win::SWP_NOOWNERZORDER);
  frame_->GetWindowRect(&r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.Width(), 300);
  // The system menu's maximise is never carried out.
  frame_->SendMessage(ui::win::WM_SYSCOMMAND, ui::win::SC_MAXIMIZE, 0);
  testkit::PumpPending();
  EXPECT_FALSE(ui::IsZoomed(hwnd));
  frame_->GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 300);
  // No point of the frame answers the maximise button or a sizing border.
  for (int x = r.left - 1; x <= r.right + 1; x += 7)
    for (int y : {r.top - 1, r.top, r.top + 2, r.top + 10, r.bottom - 2, r.bottom, r.bottom + 1}) {
      // WM_NCHITTEST takes the screen point packed in LPARAM, y in the high word and x in the low
      // one. The mask keeps x from spilling into y.
      const auto hit = frame_->SendMessage(ui::win::WM_NCHITTEST, 0,
                                           static_cast<ui::win::LPARAM>((y << 16) | (x & 0xFFFF)));
      // Win32 hit codes: 9 is the maximise button, 10 to 17 are the sizing borders and corners.
      EXPECT_FALSE(hit >= 9 && hit <= 17) << x << "," << y << " " << hit;
    }
}

TEST_F(MainFrameTest, ActivationReachesTheControllerOncePerChange) {
  ASSERT_TRUE(CreateFrame());
  // WPARAM 0 means that the application loses activation, 1 that it gains it.
  frame_->SendMessage(ui::win::WM_ACTIVATEAPP, 0, 0);
  frame_->SendMessage(ui::win::WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(shell_.activations, (std::vector<bool>{false, true}));
  // Two changes reached the controller, but the event was pulsed once.
  EXPECT_EQ(shell_.activationPulses, 1);
  // The watcher reports the foreground changes it sees, each once.
  shell_.activations.clear();
  ui::SetForegroundWindow(frame_->GetSafeHwnd());
  // The result is not checked, because on a display without a foreground window no report will
  // come.
  testkit::PumpUntil([&] { return !shell_.activations.empty(); }, 3000);
  testkit::PumpUntil([] { return false; }, 1200);  // two more passes
  // What is expected depends on the display: one activation if there is a foreground window,
  // otherwise none. A second entry would mean that the watcher repeats itself.
  const bool foreground = ui::GetForegroundWindow() != nullptr;
  EXPECT_EQ(shell_.activations, foreground ? std::vector<bool>{true} : std::vector<bool>{});
}

TEST_F(MainFrameTest, TheMarkCommandsMarkTheStudyUnderTheCursor) {
  ASSERT_TRUE(CreateFrame());
  DoneLink link;
  // Checked out beforehand, so that marking has a hold to give back.
  link.study.out = true;
  SetReadingControlServices(&link);
  // Sent, not posted, so the marks are recorded when the call returns. The commands are out of
  // numeric order, and the marks have to follow the order of sending.
  frame_->SendMessage(ui::win::WM_COMMAND, 33025, 0);
  frame_->SendMessage(ui::win::WM_COMMAND, 33384, 0);
  frame_->SendMessage(ui::win::WM_COMMAND, 33027, 0);
  EXPECT_EQ(link.marks, (std::vector<std::wstring>{L"markDictated S1", L"markQC S1", L"markReviewed S1"}));
  // The first mark checked the study in.
  EXPECT_EQ(std::count(link.actions.begin(), link.actions.end(), L"CheckIn S1"), 1);
  SetReadingControlServices(nullptr);
}

TEST_F(MainFrameTest, TheStateManagersListsReachTheShellAndAnEmptyNewExamsListAnswersMinusOne) {
  ASSERT_TRUE(CreateFrame());
  // The lists are handled as layout operations. The count must be back at this value after both
  // the refused and the accepted one, or a hidden close would wait forever.
  const int before = CMainFrame::LayoutOperationCount();
  // The record is allocated here and passes to the frame with the message. Its entries are null,
  // which is enough because the shell double looks at the size alone.
  auto send = [&](unsigned int message, std::size_t count) {
    auto* record = new SNewStudyList;
    record->studies.assign(count, nullptr);
    return frame_->SendMessage(message, 0, reinterpret_cast<ui::win::LPARAM>(record));
  };
  // An empty list is refused with -1 and does not reach the shell.
  EXPECT_EQ(send(CZorStateManager::NewExamsMessage(), 0), -1);
  EXPECT_EQ(CMainFrame::LayoutOperationCount(), before);
  EXPECT_TRUE(shell_.newExams.empty());
  EXPECT_EQ(send(CZorStateManager::NewExamsMessage(), 2), 0);
  EXPECT_EQ(shell_.newExams, std::vector<std::size_t>{2});
  EXPECT_TRUE(shell_.newExamsFirstFlag);
  EXPECT_EQ(CMainFrame::LayoutOperationCount(), before);
  // Goes to the shell through a separate call, so its size lands in comparisons and not in
  // newExams.
  EXPECT_EQ(send(CZorStateManager::NewComparisonMessage(), 3), 0);
  EXPECT_EQ(shell_.comparisons, std::vector<std::size_t>{3});
}

}  // namespace
