// The image view's private messages, page commands, cine tick, cine rates and the throttled
// series refresh while loading, in study windows of a headless MDI main window; a loader
// thread posting refreshes while the user pages by wheel.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/clock.h"
#include "viewer/layouts/app_events.h"
#include "viewer/layouts/busy.h"
#include "viewer/scene/command.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_input.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

// A view that counts the page and image refreshes it handles.
class CountingView : public CZor2View {
  UI_DECLARE_DYNCREATE(CountingView)
 public:
  win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
    if (message == WM_REFRESH_PAGE) ++pageRefreshes;
    if (message == WM_REFRESH_IMAGE) ++imageRefreshes;
    if (message == WM_LOAD_REFRESH) ++loadRefreshes;
    return CZor2View::WindowProc(message, wParam, lParam);
  }
  std::atomic<int> pageRefreshes{0}, imageRefreshes{0}, loadRefreshes{0};
};
UI_IMPLEMENT_DYNCREATE(CountingView, CZor2View)

// The cine command as the view finds it: plays while active, records its rates and frames.
class CineCommand : public CCommandID, public IViewCineControl {
 public:
  CineCommand(std::uint32_t id, CCommandList* list) : CCommandID(id, list) {}
  void ThreadProc() override {
    CCommandID::ThreadProc();
    m_active = 1;
  }
  bool IsRunning() override { return running; }
  void Stop() override { running = false; }
  void Resynchronise() override {}
  void SetRate(double r) override { rate = r; }
  void RefreshTiming() override { ++timingRefreshes; }
  void SignalFrameDone() override { ++framesDone; }
  bool IsAborted() override { return aborted; }
  std::uint64_t GetStartTime() override { return start; }
  void ClearStartTime() override { start = 0; }
  void SetStartLatency(double s) override { latency = s; }
  void AddFrameInterval(double s) override { intervals.push_back(s); }

  bool running = true;
  bool aborted = false;
  double rate = -1;
  int timingRefreshes = 0;
  int framesDone = 0;
  std::uint64_t start = 0;
  double latency = -1;
  std::vector<double> intervals;
};

std::deque<CCommandList>& Lists() {
  static std::deque<CCommandList> lists;
  return lists;
}
CineCommand* g_cine = nullptr;
CineCommand* g_cardio = nullptr;

void RegisterCine(CZor2View* view, CZor2Doc*) {
  g_cine = new CineCommand(CZor2View::kCmdCine, &Lists().emplace_back());
  g_cardio = new CineCommand(CZor2View::kCmdCardioCine, &Lists().emplace_back());
  g_cardio->running = false;
  view->RegisterCommand(g_cine);
  view->RegisterCommand(g_cardio);
}

// Images with frame rates, a slice and a load state; the series' palette refresh costs what
// the test says, on the fake clock.
class CineImage final : public IViewImage {
 public:
  explicit CineImage(int index) : slice(index) {}
  IViewSlice* GetSlice() override { return &slice; }
  ui::Size GetImageSize() override { return {16, 16}; }
  double GetRecommendedFrameRate() override { return recommended; }
  double GetFrameRate() override { return frameRate; }
  bool IsCineSource() override { return cineSource; }
  FakeSlice slice;
  double recommended = 0, frameRate = 0;
  bool cineSource = true;
};

class LoadingSeries final : public IViewSeries {
 public:
  LoadingSeries(IViewStudy* study, int count) : study_(study) {
    for (int i = 0; i < count; ++i) images.push_back(std::make_unique<CineImage>(i));
  }
  int GetImageCount() override { return static_cast<int>(images.size()); }
  IViewImage* GetImage(int i) override {
    return i >= 0 && i < GetImageCount() ? images[i].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return {}; }
  void SetLayoutData(const SViewLayoutData&) override {}
  std::wstring GetTitle(int) override { return L"Loading"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  int CountLoaded() override { return loaded; }
  void SetClosing() override { ++closings; }
  bool WantsLoadRefresh() override { return wantsRefresh; }
  bool RefreshesWhileBusy() override { return whileBusy; }
  void RecomputeSeriesPalette(bool) override {
    ++refreshes;
    if (clock) clock->Advance(cost);
  }

  std::vector<std::unique_ptr<CineImage>> images;
  int loaded = 0;
  int closings = 0;
  bool wantsRefresh = true;
  bool whileBusy = false;
  int refreshes = 0;
  std::uint64_t cost = 0;
  ui::testkit::FakeClock* clock = nullptr;

 private:
  IViewStudy* study_;
};

class Zor2ViewCineTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    SetViewCommandRegistrar(&RegisterCine);
  }
  void TearDown() override {
    CloseMain();
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }
  CountingView* OpenView(IViewSeries* series, ui::Rect rect = {0, 0, 600, 500}) {
    auto* doc = new TestSeriesDoc;
    doc->PrepareSequence(series);
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CountingView);
    auto* frame = new TestChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, rect, main_,
                       &context)) {
      return nullptr;
    }
    doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    auto* view = dynamic_cast<CountingView*>(frame->GetActiveView());
    ui::testkit::PumpPending();
    return view;
  }
  std::vector<std::unique_ptr<IViewSeries>> series_;
  template <class S, class... A>
  S& Make(A... args) {
    series_.push_back(std::make_unique<S>(&study_, args...));
    return static_cast<S&>(*series_.back());
  }
};

}  // namespace

// The cine rate is the image's recommended rate clamped to [1, 60], the default rate without
// one; cardio cine takes the image's frame rate or 30; an image that is no cine source keeps
// the rates.
TEST_F(Zor2ViewCineTest, CineRatesComeFromTheImageClamped) {
  struct Case {
    double recommended, cine;
  };
  const Case cases[] = {{120, 60}, {60, 60}, {30, 30}, {1, 1}, {0.5, 1}, {0, 15}, {-4, 15}};
  LoadingSeries& series = Make<LoadingSeries>(2);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recommended);
    series.images[0]->recommended = c.recommended;
    view->ApplyCineRates(15);
    EXPECT_DOUBLE_EQ(view->GetDefaultCineRate(), 15);
    EXPECT_DOUBLE_EQ(g_cine->rate, c.cine);
  }
  series.images[0]->frameRate = 25;
  view->ApplyCineRates(15);
  EXPECT_DOUBLE_EQ(g_cardio->rate, 25);
  series.images[0]->frameRate = 0;
  view->ApplyCineRates(15);
  EXPECT_DOUBLE_EQ(g_cardio->rate, 30);
  EXPECT_EQ(g_cardio->timingRefreshes, 2 + 7);

  series.images[0]->cineSource = false;
  series.images[0]->recommended = 24;
  g_cine->rate = -1;
  view->ApplyCineRates(12);
  EXPECT_DOUBLE_EQ(view->GetDefaultCineRate(), 12);
  EXPECT_DOUBLE_EQ(g_cine->rate, -1) << "no cine source";
}

// A tick steps the document, lets the cine thread go on and answers 0; it answers -1 without
// playing or once aborted. The frames played give the start latency, then their intervals.
TEST_F(Zor2ViewCineTest, TickStepsTheCineAndMeasuresFrameIntervals) {
  LoadingSeries& series = Make<LoadingSeries>(20);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  ui::testkit::FakeClock clock;
  view->ActivateCommand(CZor2View::kCmdCine);
  g_cine->start = clock.Now();
  clock.Advance(250);
  EXPECT_EQ(ui::SendMessage(view->m_hWnd, CZor2View::WM_CINE_TICK, 1, 0), 0);
  EXPECT_EQ(doc->GetPage(), 1);
  EXPECT_EQ(g_cine->framesDone, 1);
  EXPECT_DOUBLE_EQ(g_cine->latency, 0.25);
  EXPECT_EQ(g_cine->start, 0u);
  clock.Advance(40);
  EXPECT_EQ(ui::SendMessage(view->m_hWnd, CZor2View::WM_CINE_TICK, 2, 0), 0);
  clock.Advance(60);
  EXPECT_EQ(ui::SendMessage(view->m_hWnd, CZor2View::WM_CINE_TICK, 1, 1), 0);
  EXPECT_EQ(doc->GetPage(), 4);
  EXPECT_EQ(g_cine->intervals, (std::vector<double>{0.04, 0.06}));

  g_cine->aborted = true;
  EXPECT_EQ(ui::SendMessage(view->m_hWnd, CZor2View::WM_CINE_TICK, 1, 0), -1);
  EXPECT_EQ(g_cine->framesDone, 3) << "an aborted tick does not wake the cine thread";
  g_cine->aborted = false;
  g_cine->running = false;
  EXPECT_EQ(ui::SendMessage(view->m_hWnd, CZor2View::WM_CINE_TICK, 1, 0), -1);
  EXPECT_EQ(doc->GetPage(), 5);
}

// A close posted while a tick runs is handled inside the tick's pump: the window goes and the
// tick answers -1 without touching the view.
TEST_F(Zor2ViewCineTest, CloseDuringATickRunsAfterItWithoutACrash) {
  LoadingSeries& series = Make<LoadingSeries>(6);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->ActivateCommand(CZor2View::kCmdCine);
  const ui::Hwnd window = view->m_hWnd;
  const ui::Hwnd frame = view->GetParentFrame()->m_hWnd;
  ui::PostMessage(window, CZor2View::WM_CLOSE_VIEW, 0, 0);
  EXPECT_EQ(ui::SendMessage(window, CZor2View::WM_CINE_TICK, 1, 0), -1);
  EXPECT_FALSE(ui::IsWindow(window));
  EXPECT_FALSE(ui::IsWindow(frame));
  EXPECT_EQ(series.closings, 1);
}

// The refresh while loading: once per queued batch, only for a new loaded count, at most every
// 3 s and 5 × the cost of the last refresh, at once when every image is loaded, not while busy.
TEST_F(Zor2ViewCineTest, LoadRefreshIsThrottledByItsCost) {
  LoadingSeries& series = Make<LoadingSeries>(10);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  ui::testkit::FakeClock clock;
  series.clock = &clock;
  auto post = [&](int loaded, int times = 1) {
    series.loaded = loaded;
    for (int i = 0; i < times; ++i) ui::PostMessage(view->m_hWnd, CZor2View::WM_LOAD_REFRESH, 0, 0);
    ui::testkit::PumpPending();
    return series.refreshes;
  };
  series.cost = 2000;
  EXPECT_EQ(post(1, 2), 1) << "two queued messages, one refresh";
  series.cost = 100;
  clock.Advance(3500);
  EXPECT_EQ(post(2), 1) << "3.5 s after a refresh of 2 s";
  clock.Advance(6400);
  EXPECT_EQ(post(3), 1) << "9.9 s";
  clock.Advance(100);
  EXPECT_EQ(post(4), 2) << "10 s";
  clock.Advance(3000);
  EXPECT_EQ(post(5), 2) << "3 s after a refresh of 100 ms";
  clock.Advance(100);
  EXPECT_EQ(post(4), 2) << "the loaded count of the last refresh";
  EXPECT_EQ(post(6), 3) << "3.1 s";
  EXPECT_EQ(post(10), 4) << "every image loaded";
  {
    XBusy busy;
    clock.Advance(20000);
    EXPECT_EQ(post(9), 4) << "busy";
    series.whileBusy = true;
    EXPECT_EQ(post(8), 5) << "busy, refreshing during busy work";
  }
  series.wantsRefresh = false;
  clock.Advance(20000);
  EXPECT_EQ(post(7), 5) << "a palette that needs no refresh";
}

// The page and image refreshes drain their queued twins: each kind runs once per batch, and
// every image a drained refresh names is redrawn.
TEST_F(Zor2ViewCineTest, PageAndImageRefreshesCoalesce) {
  PixelSeries& series = Make<PixelSeries>(8, 16);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->GetZor2Doc()->SetTiling(2, 2);
  view->RefreshImages();
  ui::testkit::PumpPending();
  for (int i = 0; i < 5; ++i) ui::PostMessage(view->m_hWnd, CZor2View::WM_REFRESH_PAGE, i % 2, 0);
  ui::testkit::PumpPending();
  EXPECT_EQ(view->pageRefreshes, 1);
  ui::ValidateRect(view->m_hWnd, nullptr);
  for (int i : {1, 3, 1})
    ui::PostMessage(view->m_hWnd, CZor2View::WM_REFRESH_IMAGE, 0,
                    reinterpret_cast<win::LPARAM>(series.GetImage(i)));
  ui::testkit::PumpPending();
  EXPECT_EQ(view->imageRefreshes, 1);
  // The tiles of images 1 and 3 were redrawn (their pixels are painted again).
  ui::Rect client{};
  view->GetClientRect(&client);
  for (int tile : {1, 3}) {
    const ui::Rect r = view->GetViewportRect(tile);
    const ui::Point origin{r.left + (r.Width() - 16) / 2, r.top + (r.Height() - 16) / 2};
    EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(tile)), 0);
  }
}

// The page commands page the document; the quality items stay disabled; the swallowed ids do
// nothing.
TEST_F(Zor2ViewCineTest, PageCommandsAndTheirUpdates) {
  PixelSeries& series = Make<PixelSeries>(12, 16);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  struct Case {
    win::UINT command;
    int page;
  };
  const Case cases[] = {{32989, 1},  {32989, 2}, {32990, 1}, {33019, 11}, {33016, 0},
                        {33017, 11}, {33018, 0}, {3132, 0},  {52030, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ui::SendMessage(view->m_hWnd, win::WM_COMMAND, c.command, 0);
    EXPECT_EQ(doc->GetPage(), c.page);
  }
  struct SUi : ui::CmdUI {
    void Enable(win::BOOL on) override { enabled = on; }
    win::BOOL enabled = -1;
  };
  // The quality items and, until the main frame's reject flow lands, the rejects are disabled.
  const std::pair<win::UINT, win::BOOL> updates[] = {
      {32976u, win::FALSE}, {32980u, win::FALSE}, {32984u, win::FALSE}, {37244u, win::FALSE},
      {37245u, win::FALSE}, {1u, win::TRUE},      {32985u, win::TRUE},  {37145u, win::TRUE}};
  for (const auto& [id, enabled] : updates) {
    SCOPED_TRACE(id);
    SUi cmdUI;
    cmdUI.m_nID = id;
    EXPECT_TRUE(view->OnCmdMsg(id, static_cast<int>(win::CN_UPDATE_COMMAND_UI), &cmdUI, nullptr));
    EXPECT_EQ(cmdUI.enabled, enabled);
  }
}

// A loader thread posts series, page and image refreshes at a high rate while the user pages
// 500 cached slices by wheel: no page step is lost, the refreshes coalesce, and the last
// painted frame shows the current slice.
TEST_F(Zor2ViewCineTest, RefreshesUnderLoadLoseNoPageStep) {
  PixelSeries& series = Make<PixelSeries>(500, 32);
  for (int i = 0; i < 500; ++i) series.Pixel(i)->stack = true;
  // A small window keeps the repaints short.
  CountingView* view = OpenView(&series, {0, 0, 160, 140});
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  ui::Rect client{};
  view->GetClientRect(&client);
  const ui::Point p =
      ui::testkit::ScreenPoint(view->m_hWnd, {client.Width() / 2, client.Height() / 2});
  ui::testkit::MouseMove(p);
  ui::SetFocus(view->m_hWnd);
  ui::testkit::PumpPending();

  const ui::Hwnd window = view->m_hWnd;
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread loader([&] {
    int i = 0;
    while (!stop) {
      // Bursts, as a loader's notices arrive, well above the frame rate.
      for (int k = 0; k < 8; ++k) {
        ui::PostMessage(window, CZor2View::WM_LOAD_REFRESH, 0, 0);
        ui::PostMessage(window, CZor2View::WM_REFRESH_PAGE, (i + k) & 1, 0);
        ui::PostMessage(window, CZor2View::WM_REFRESH_IMAGE, 0, 0);
      }
      posted += 24;
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 499; ++i) {
    ui::testkit::Wheel(p, -120);
    if (i % 10 == 0) ui::testkit::PumpPending();
  }
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return doc->GetPage() == 499; }, 20000));
  stop = true;
  loader.join();
  ui::testkit::PumpPending();
  EXPECT_EQ(doc->GetPage(), 499);
  EXPECT_LT(view->pageRefreshes + view->imageRefreshes + view->loadRefreshes, posted.load());
  ui::RedrawWindow(window, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
  const ui::Point origin{(client.Width() - 32) / 2, (client.Height() - 32) / 2};
  EXPECT_EQ(CountPixelMismatches(window, origin, *series.Pixel(499)), 0);
}

namespace {
struct GrowServices : IViewInputServices {
  bool IsGrowFramesOn() override { return true; }
};
}  // namespace

// A page layout of one tile starts cardio cine and puts an active tile beyond the page back to
// tile 0; another layout stops the cines; with the grow-frames switch the study window grows
// to 150 pixels a cell; a palette event repaints the tiles.
TEST_F(Zor2ViewCineTest, PageLayoutAndPaletteEvents) {
  LoadingSeries& series = Make<LoadingSeries>(8);
  CountingView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  doc->SetTiling(2, 2);
  view->RefreshImages();
  view->SetActiveTile(3);
  CPageLayoutEvent single(1, 1);
  doc->SetTiling(1, 1);
  view->OnUpdate(nullptr, 0, &single);
  EXPECT_EQ(view->GetActiveTile(), 0);
  EXPECT_TRUE(view->IsCardioCineActive());

  view->ActivateCommand(CZor2View::kCmdCine);
  g_cine->running = true;
  g_cardio->running = true;
  CPageLayoutEvent quad(2, 2);
  doc->SetTiling(2, 2);
  view->OnUpdate(nullptr, 0, &quad);
  EXPECT_FALSE(g_cine->running);
  EXPECT_FALSE(g_cardio->running);

  GrowServices grow;
  SetViewInputServices(&grow);
  CPageLayoutEvent tall(1, 4);
  doc->SetTiling(1, 4);
  view->OnUpdate(nullptr, 0, &tall);
  ui::testkit::PumpPending();
  ui::Rect client{};
  view->GetParentFrame()->GetClientRect(&client);
  EXPECT_GE(client.Height(), 600);
  EXPECT_GE(client.Width(), 150);
  SetViewInputServices(nullptr);

  ui::testkit::PumpPending();
  ui::ValidateRect(view->m_hWnd, nullptr);
  CPaletteEvent palette;
  view->OnUpdate(nullptr, 0, &palette);
  ui::Rect dirty{};
  EXPECT_TRUE(ui::GetUpdateRect(view->m_hWnd, &dirty, win::FALSE));
  EXPECT_FALSE(dirty.IsEmpty());
}
