// The zoom factor commands on an image view in a headless study window, routed as the menu
// and the keys route them: through the study window to its view and the view's commands.
#include "viewer/commands/zoom_cmd.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/ui/testkit.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"

using namespace viewstest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Records what an update asks of a menu item.
class RecordingCmdUI final : public ui::CmdUI {
 public:
  void Enable(win::BOOL on) override { enabled = on != 0; }
  void SetCheck(int check) override { checked = check; }
  bool enabled = false;
  int checked = -1;
};

class ZoomCmdTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    SetViewCommandRegistrar(&RegisterZoomCommand);
  }
  void TearDown() override {
    CloseMain();
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }

  CZor2View* OpenFitted(int count, int size) {
    series_ = std::make_unique<PixelSeries>(&study_, count, size);
    for (int i = 0; i < count; ++i) {
      series_->Pixel(i)->fit = true;
      series_->Pixel(i)->zoom = 0;  // not chosen yet
    }
    TestSeriesDoc* doc = nullptr;
    TestChildFrame* frame = Open(series_.get(), &doc);
    if (!frame) return nullptr;
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(ui::Rect{0, 0, 700, 560}, win::TRUE);
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    Settle(view);
    return view;
  }
  // The command as a menu item sends it: WM_COMMAND to the study window.
  static void Command(CZor2View* view, std::uint32_t id) {
    ui::SendMessage(view->GetParentFrame()->m_hWnd, win::WM_COMMAND, id, 0);
    Settle(view);
  }
  static RecordingCmdUI Update(CZor2View* view, std::uint32_t id) {
    RecordingCmdUI item;
    item.m_nID = id;
    item.DoUpdate(view->GetParentFrame(), win::FALSE);
    return item;
  }
  // The checked items of the menu.
  static std::vector<std::uint32_t> Checked(CZor2View* view) {
    std::vector<std::uint32_t> checked;
    for (std::uint32_t id : {33000u, 33001u, 33002u, 33003u, 33212u, 33213u, 33214u, 33004u, 33005u,
                             33006u, 33007u, 33008u})
      if (Update(view, id).checked == 1) checked.push_back(id);
    return checked;
  }
  static void Settle(CZor2View* view) {
    ui::testkit::PumpPending();
    if (view && view->m_hWnd)
      ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                       win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    ui::testkit::PumpPending();
  }
  static ui::Point Centred(CZor2View* view, int width, int height) {
    const ui::Rect cell = view->GetViewportRect(0);
    return {cell.left + (cell.Width() - width) / 2, cell.top + (cell.Height() - height) / 2};
  }

  std::unique_ptr<PixelSeries> series_;
};

}  // namespace

// x1 shows the image pixel for pixel, "to Fit" fits it again; the check marks follow, every
// item is enabled, and the zoom reaches every image of the document.
TEST_F(ZoomCmdTest, OneToOneAndFitAgainWithTheirCheckMarks) {
  CZor2View* view = OpenFitted(3, 48);
  ASSERT_NE(view, nullptr);
  PixelImage& image = *series_->Pixel(0);
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{33000});
  EXPECT_TRUE(Update(view, 33001).enabled);
  EXPECT_GT(CountPixelMismatches(view->m_hWnd, Centred(view, 48, 48), image), 48 * 48 / 2)
      << "fitted, the image is larger than its pixels";

  Command(view, ZOOM_1);
  EXPECT_EQ(CountPixelMismatches(view->m_hWnd, Centred(view, 48, 48), image), 0);
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{33001});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(series_->Pixel(i)->fit);
    EXPECT_EQ(series_->Pixel(i)->zoom, 1.0);
  }

  Command(view, ZOOM2FIT);
  EXPECT_TRUE(image.fit);
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{33000});
  const ui::Rect cell = view->GetViewportRect(0);
  const ui::Rect shown = image.GetDisplayRect(cell.Width(), cell.Height(), true, 0);
  EXPECT_GT(CountPixelMismatches(view->m_hWnd, Centred(view, 48, 48), image), 48 * 48 / 2);
  EXPECT_GT(shown.Width(), 48 * 4);

  Command(view, ZOOM_2);
  EXPECT_EQ(CountPixelMismatches(view->m_hWnd, Centred(view, 96, 96), image, 2), 0);
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{33003});
}

// The check of a zoom step allows 0.02; the cycle goes to the next higher step, from a step
// to the one after it, and above 3.5 back to 1.
TEST_F(ZoomCmdTest, CycleAndChecksByTheCurrentZoom) {
  CZor2View* view = OpenFitted(2, 16);
  ASSERT_NE(view, nullptr);
  PixelImage& image = *series_->Pixel(0);
  image.fit = false;

  struct Check {
    double zoom;
    std::vector<std::uint32_t> checked;
  };
  for (const Check& c :
       {Check{1.99, {ZOOM_2}}, Check{1.97, {}}, Check{3.51, {ZOOM_3_5}}, Check{0.985, {ZOOM_1}}}) {
    image.zoom = c.zoom;
    EXPECT_EQ(Checked(view), c.checked) << c.zoom;
  }

  struct Cycle {
    double from, to;
  };
  for (const Cycle c : {Cycle{1.7, 2.0}, Cycle{2.0, 2.5}, Cycle{1.0, 1.5}, Cycle{3.0, 3.5},
                        Cycle{3.5, 4.0}, Cycle{3.7, 1.0}, Cycle{4.0, 1.0}, Cycle{0.3, 1.0}}) {
    image.zoom = c.from;
    Command(view, CYCLE_ZOOM);
    EXPECT_EQ(image.zoom, c.to) << c.from;
    EXPECT_FALSE(image.fit);
  }
}

TEST(ZoomTables, TrueSizeCommandForFactorIsExact) {
  EXPECT_EQ(TrueSizeCommandForFactor(0.9), TS_X09);
  EXPECT_EQ(TrueSizeCommandForFactor(1.0), TS_X10);
  EXPECT_EQ(TrueSizeCommandForFactor(1.2), TS_X12);
  EXPECT_EQ(TrueSizeCommandForFactor(1.19), 0u);
  EXPECT_EQ(TrueSizeCommandForFactor(0.0), 0u);
}

namespace {

// The monitor, calibration and pixel spacing as the true-size commands see them.
class FakeTrueSize final : public IZoomTrueSizeServices {
 public:
  bool EnsureCalibrated(CZor2View*) override { return calibrated; }
  bool GetMonitorPixelSize(ui::Hwnd, double& mm) override {
    mm = monitor;
    return onMonitor;
  }
  bool GetPixelSpacing(CZor2View*, int, double& x, double& y) override {
    x = sx;
    y = sy;
    return true;
  }
  void ReportMissingSpacing(CZor2View*, bool single, std::uint32_t command) override {
    reports.push_back({single, command});
  }
  bool calibrated = true, onMonitor = true;
  double monitor = 0.25, sx = 0.7, sy = 0.7;
  std::vector<std::pair<bool, std::uint32_t>> reports;
};

// A study window that records the client sizes it is asked for.
class SizeRecordingFrame final : public CChildFrame {
 public:
  void SizeClientTo(ui::Size size) override { asked.push_back(size); }
  std::vector<ui::Size> asked;
};

class TrueSizeTest : public ZoomCmdTest {
 protected:
  void SetUp() override {
    ZoomCmdTest::SetUp();
    former_ = SetZoomTrueSizeServices(&services_);
  }
  void TearDown() override {
    ZoomCmdTest::TearDown();
    SetZoomTrueSizeServices(former_);
  }
  CZor2View* OpenRecorded(int count, int size, int columns = 1, int rows = 1) {
    series_ = std::make_unique<PixelSeries>(&study_, count, size);
    for (int i = 0; i < count; ++i) series_->Pixel(i)->fit = true;
    auto* doc = new TestSeriesDoc;
    doc->PrepareSequence(series_.get());
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(TestView);
    frame_ = new SizeRecordingFrame;
    frame_->SetOwnerFrame(main_);
    if (!frame_->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW,
                        ui::Rect{0, 0, 700, 560}, main_, &context))
      return nullptr;
    doc->AttachSequence(series_.get());
    frame_->InitialUpdateFrame(doc, win::TRUE);
    auto* view = dynamic_cast<CZor2View*>(frame_->GetActiveView());
    if (view && (columns != 1 || rows != 1)) {
      doc->SetTiling(columns, rows);
      view->RefreshImages();
    }
    Settle(view);
    return view;
  }

  FakeTrueSize services_;
  IZoomTrueSizeServices* former_ = nullptr;
  SizeRecordingFrame* frame_ = nullptr;
};

}  // namespace

// A 512² image of 0.7 mm spacing on a monitor of 0.25 mm per pixel at "True size x1": zoom
// 2.8 and a client of 1433 pixels asked of the study window; the true-size items check and
// cycle 1.0 -> 1.1 -> 1.2 -> 0.9.
TEST_F(TrueSizeTest, ZoomFromSpacingAndMonitorPixelSize) {
  CZor2View* view = OpenRecorded(2, 512);
  ASSERT_NE(view, nullptr);
  PixelImage& image = *series_->Pixel(0);
  image.zoom = 0.9;

  Command(view, TS_X10);
  EXPECT_DOUBLE_EQ(image.zoom, 2.8);
  EXPECT_FALSE(image.fit);
  ASSERT_EQ(frame_->asked.size(), 1u);
  EXPECT_EQ(frame_->asked[0], (ui::Size{1433, 1433}));
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{TS_X10});

  for (const std::pair<std::uint32_t, double> step :
       {std::pair{TS_X11, 1.1}, std::pair{TS_X12, 1.2}, std::pair{TS_X09, 0.9}}) {
    Command(view, CYCLE_TRUE_SIZE);
    EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{step.first});
    EXPECT_DOUBLE_EQ(image.zoom, 0.7 * step.second / 0.25);
  }
  // A fixed zoom ends the true size.
  Command(view, ZOOM_1);
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{ZOOM_1});
}

// Without pixel spacing, uncalibrated, off every monitor or on a monitor of pixel size 0 the
// zoom stays; a missing spacing is reported (asking in a 1 × 1 layout, with the command to
// repeat).
TEST_F(TrueSizeTest, NothingChangesWithoutScaleOrMonitor) {
  struct Case {
    const char* name;
    int columns, rows;
    bool calibrated, onMonitor;
    double monitor, spacing;
    std::vector<std::pair<bool, std::uint32_t>> reports;
  };
  for (const Case& c : {Case{"1x1 without spacing", 1, 1, true, true, 0.25, 0, {{true, TS_X11}}},
                        Case{"2x2 without spacing", 2, 2, true, true, 0.25, 0, {{false, TS_X11}}},
                        Case{"uncalibrated", 1, 1, false, true, 0.25, 0.7, {}},
                        Case{"off the monitors", 1, 1, true, false, 0.25, 0.7, {}},
                        Case{"monitor pixel size 0", 1, 1, true, true, 0, 0.7, {}}}) {
    SCOPED_TRACE(c.name);
    CZor2View* view = OpenRecorded(4, 64, c.columns, c.rows);
    ASSERT_NE(view, nullptr);
    services_ = FakeTrueSize{};
    services_.calibrated = c.calibrated;
    services_.onMonitor = c.onMonitor;
    services_.monitor = c.monitor;
    services_.sx = services_.sy = c.spacing;
    series_->Pixel(0)->zoom = 1.5;
    Command(view, TS_X11);
    EXPECT_TRUE(series_->Pixel(0)->fit);
    EXPECT_EQ(series_->Pixel(0)->zoom, 1.5);
    EXPECT_TRUE(frame_->asked.empty());
    EXPECT_EQ(services_.reports, c.reports);
    frame_->DestroyWindow();
    Settle(nullptr);
  }
}

namespace {

void RegisterWithPanZoom(CZor2View* view, CZor2Doc* document) {
  RegisterZoomCommand(view, document);
  view->RegisterCommand(new CCommandID(32794));
}

class MomentaryZoomTest : public ZoomCmdTest {
 protected:
  void SetUp() override {
    ZoomCmdTest::SetUp();
    SetViewCommandRegistrar(&RegisterWithPanZoom);
  }
};

}  // namespace

// Held on an image below 1 the momentary command shows zoom 1 with "Zoom" (PAN_ZOOM) off and
// disabled; released, the zoom and "Zoom" come back. At 1 or more it changes nothing.
TEST_F(MomentaryZoomTest, HoldsOneToOneAndPutsTheZoomBack) {
  CZor2View* view = OpenFitted(2, 32);
  ASSERT_NE(view, nullptr);
  CCommand* panZoom = view->FindCommand(32794);
  ASSERT_NE(panZoom, nullptr);
  ASSERT_NE(view->FindCommand(33012), nullptr);

  struct Case {
    const char* name;
    bool fit;
    double zoom, held;
  };
  for (const Case& c : {Case{"at 0.5", false, 0.5, 1.0}, Case{"at 2.0", false, 2.0, 2.0},
                        Case{"fitted at 0.8", true, 0.8, 1.0}}) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 2; ++i) {
      series_->Pixel(i)->fit = c.fit;
      series_->Pixel(i)->zoom = c.zoom;
    }
    view->ActivateCommand(32794);
    ASSERT_TRUE(panZoom->IsActive());

    view->ActivateCommand(33012);
    Settle(view);
    EXPECT_EQ(series_->Pixel(0)->zoom, c.held);
    EXPECT_EQ(series_->Pixel(1)->zoom, c.held);
    const bool changed = c.held != c.zoom;
    EXPECT_EQ(view->IsCommandActive(33012), changed);
    EXPECT_EQ(panZoom->IsActive(), !changed);
    EXPECT_EQ(panZoom->IsDisabled(), changed);
    if (changed) {
      EXPECT_EQ(CountPixelMismatches(view->m_hWnd, Centred(view, 32, 32), *series_->Pixel(0)), 0);
      view->ActivateCommand(33012);  // a second press while held is ignored
    }

    view->DeactivateCommand(33012);
    Settle(view);
    EXPECT_EQ(series_->Pixel(0)->zoom, c.zoom);
    EXPECT_EQ(series_->Pixel(0)->fit, c.fit);
    EXPECT_FALSE(view->IsCommandActive(33012));
    EXPECT_TRUE(panZoom->IsActive());
    EXPECT_FALSE(panZoom->IsDisabled());
  }
}

namespace {
class LockedLayoutShell final : public IViewsAppShell {
 public:
  bool IsStudyLayoutPlacementOn() override { return true; }
};
}  // namespace

// With the study layout's placement locked, "to Fit" takes its factor from the study window's
// client area and a zoom step keeps the fixed zoom.
TEST_F(ZoomCmdTest, FitUnderALockedLayoutMeasuresTheStudyWindow) {
  LockedLayoutShell shell;
  IViewsAppShell* former = SetViewsAppShell(&shell);
  CZor2View* view = OpenFitted(2, 40);
  ASSERT_NE(view, nullptr);
  Command(view, ZOOM_1_5);
  EXPECT_EQ(series_->Pixel(0)->zoom, 1.5);
  EXPECT_FALSE(series_->Pixel(0)->fit);

  Command(view, ZOOM2FIT);
  ui::Rect client{};
  ui::GetClientRect(view->GetParentFrame()->m_hWnd, &client);
  EXPECT_TRUE(series_->Pixel(1)->fit);
  EXPECT_DOUBLE_EQ(series_->Pixel(1)->zoom,
                   std::min(client.Height() / 40.0, client.Width() / 40.0));
  EXPECT_EQ(Checked(view), std::vector<std::uint32_t>{ZOOM2FIT});
  SetViewsAppShell(former);
}
