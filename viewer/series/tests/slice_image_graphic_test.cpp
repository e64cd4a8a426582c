// The slice image graphic in the image panes of study windows: the pane's pixels are the
// envelope's cached bitmap, the status texts (with the loading timer under a hand-moved
// clock), the first-image banner and the performance records.
#include "viewer/series/slice_image_graphic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/clock.h"
#include "platform/ui/monitors.h"
#include "tessal/base/trace.h"
#include "viewer/series/tests/series_window_fixture.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace serieswintest;

namespace serieswintest {
UI_IMPLEMENT_DYNCREATE(SeriesWindowDoc, CZor2Doc)
}

namespace {

std::mutex g_traceLock;
std::vector<std::wstring> g_traces;
void CollectTrace(const wchar_t* text, int) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  g_traces.emplace_back(text ? text : L"");
}
int CountTraces(const std::wstring& part) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  int n = 0;
  for (const auto& t : g_traces) n += t.find(part) != std::wstring::npos;
  return n;
}

class RecordingLog final : public ISliceGraphicPerfLog {
 public:
  void LogEvent(const wchar_t* category, int level, const std::wstring& text) override {
    records.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + text);
  }
  void LogValue(const wchar_t* category, int level, const wchar_t* name,
                std::int64_t value) override {
    records.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + name + L"=" +
                      std::to_wstring(value));
  }
  void LogText(const wchar_t* category, int level, const wchar_t* name,
               const std::wstring& value) override {
    records.push_back(std::wstring(category) + L"|" + std::to_wstring(level) + L"|" + name + L"=" +
                      value);
  }
  bool IsDetailed() override { return detailed; }
  int Count(const std::wstring& part) const {
    int n = 0;
    for (const auto& r : records) n += r.find(part) != std::wstring::npos;
    return n;
  }
  bool detailed = false;
  std::vector<std::wstring> records;
};

class SliceImageGraphicTest : public SeriesWindowFixture {
 protected:
  void SetUp() override {
    SeriesWindowFixture::SetUp();
    former_ = LogOutputHook.exchange(&CollectTrace);
    std::lock_guard<std::mutex> lock(g_traceLock);
    g_traces.clear();
  }
  void TearDown() override {
    SeriesWindowFixture::TearDown();
    LogOutputHook.exchange(former_);
    SetSliceGraphicPerfLog(nullptr);
  }

  // The graphic's rectangle in the view's client area.
  static ui::Rect ClientRectOf(CSliceImageGraphic* graphic) { return graphic->GetViewBounds(); }

  // The pixels of the window inside the rectangle that differ from the DIB.
  static int Mismatches(ui::Hwnd window, const ui::Rect& at, const SDib& expected) {
    int n = 0;
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x)
        n += (ui::testkit::WindowPixel(window, {at.left + x, at.top + y}) & 0xFFFFFF) !=
             expected.At(x, y);
    return n;
  }

  // The status picture: black, and the text in white 12-point Arial as the format places it.
  static std::unique_ptr<SDib> StatusPicture(int w, int h, const std::wstring& text, bool wrapped) {
    auto dib = std::make_unique<SDib>(w, h);
    ui::Dc dc;
    dc.CreateCompatibleDC(nullptr);
    const win::HGDIOBJ formerBitmap = dc.SelectObject(dib->handle);
    dc.PatBlt(0, 0, w, h, win::BLACKNESS);
    if (!text.empty()) {
      ui::Font font;
      font.CreatePointFont(120, L"Arial", &dc);
      const win::HGDIOBJ formerFont = dc.SelectObject(font.m_hObject);
      dc.SetTextColor(win::RGB(255, 255, 255));
      dc.SetBkMode(win::TRANSPARENT);
      ui::Rect r{0, wrapped ? h / 2 : 0, w, h};
      dc.DrawText(text, &r,
                  wrapped ? win::DT_CENTER | win::DT_WORDBREAK
                          : win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
      dc.SelectObject(formerFont);
    }
    dc.SelectObject(formerBitmap);
    return dib;
  }

  static int WhitePixels(const SDib& dib) {
    int n = 0;
    for (int y = 0; y < dib.height; ++y)
      for (int x = 0; x < dib.width; ++x) n += dib.At(x, y) != 0;
    return n;
  }

  LogOutputHookFn former_ = nullptr;
};

}  // namespace

// Every tile's pane shows its envelope's cached bitmap pixel for pixel, on the first page and
// after paging; each graphic tells the loading thread of every image drawn.
TEST_F(SliceImageGraphicTest, PanePixelsAreTheCachedBitmap) {
  for (const auto& [columns, rows] : {std::pair{1, 1}, std::pair{2, 2}}) {
    SCOPED_TRACE(testing::Message() << columns << "x" << rows);
    CachedSeries& series = MakeSeries(2 * columns * rows);
    CZor2View* view = OpenView(&series, columns, rows);
    ASSERT_NE(view, nullptr);
    for (int page : {0, 1}) {
      if (page == 1) {
        ASSERT_TRUE(view->StepPages(1));
        Settle(view);
      }
      for (int tile = 0; tile < columns * rows; ++tile) {
        SCOPED_TRACE(testing::Message() << "page " << page << " tile " << tile);
        CSliceImageGraphic* graphic = GraphicOf(view, tile);
        ASSERT_NE(graphic, nullptr);
        CachedImage* image = series.Cached(page * columns * rows + tile);
        EXPECT_EQ(graphic->GetImage(), image);
        ASSERT_NE(image->dib, nullptr);
        const ui::Rect at = ClientRectOf(graphic);
        EXPECT_EQ(at.Width(), image->dib->width);
        EXPECT_EQ(at.Height(), image->dib->height);
        EXPECT_EQ(Mismatches(view->m_hWnd, at, *image->dib), 0);
        EXPECT_GE(image->displayed, 1);
      }
    }
    CloseMain();
    SeriesWindowFixture::SetUp();
  }
}

// The banner comes once per graphic: each tile of a 2 × 2 page announces its first image, a
// second paint announces nothing more.
TEST_F(SliceImageGraphicTest, FirstImageBannerOncePerGraphic) {
  CachedSeries& series = MakeSeries(4);
  CZor2View* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(CountTraces(L"*** FIRST IMAGE DRAWN AT "), 4);
  EXPECT_EQ(CountTraces(std::wstring(59, L'*') + L"\n"), 8);
  for (int tile = 0; tile < 4; ++tile) EXPECT_FALSE(GraphicOf(view, tile)->IsFirstDrawPending());
  Settle(view);
  EXPECT_EQ(CountTraces(L"*** FIRST IMAGE DRAWN AT "), 4);
}

// An image not yet viewed makes the graphic post the viewed message to its view; an
// envelope without an image paints the view's background, renders nothing.
TEST_F(SliceImageGraphicTest, ViewedMessageAndBackgroundWithoutImage) {
  CachedSeries& series = MakeSeries(1);
  series.Cached(0)->hasImage = false;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CSliceImageGraphic* graphic = GraphicOf(view, 0);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(series.Cached(0)->renders, 0);
  const ui::Rect at = ClientRectOf(graphic);
  win::LOGBRUSH brush{};
  ui::GetObject(view->GetBackgroundBrush(), sizeof(brush), &brush);
  const std::uint32_t background =
      ((brush.lbColor & 0xFF) << 16) | (brush.lbColor & 0xFF00) | ((brush.lbColor >> 16) & 0xFF);
  EXPECT_EQ(ui::testkit::WindowPixel(view->m_hWnd, {at.left + 3, at.top + 3}) & 0xFFFFFF,
            background);

  series.Cached(0)->hasImage = true;
  series.Cached(0)->viewed = false;
  ui::Rect client{};
  view->GetClientRect(&client);
  ui::InvalidateRect(view->m_hWnd, nullptr, win::FALSE);
  ui::UpdateWindow(view->m_hWnd);
  win::MSG message{};
  EXPECT_TRUE(ui::PeekMessage(&message, view->m_hWnd, CSliceImageGraphic::kViewedMessage,
                              CSliceImageGraphic::kViewedMessage, win::PM_NOREMOVE));
}

// The status texts while no bitmap is ready, each drawn as the text's own picture: the
// message word-wrapped in the lower half, the error on one line, the rounded percentage,
// nothing for an image that suppresses status text.
TEST_F(SliceImageGraphicTest, StatusTexts) {
  struct Case {
    const char* name;
    std::wstring message, error;
    bool suppress;
    double fraction;
    std::wstring text;
    bool wrapped;
  };
  const Case cases[] = {
      {"37 percent", L"", L"", false, 0.372, L"37% loaded...", false},
      {"38 percent", L"", L"", false, 0.375, L"38% loaded...", false},
      {"error", L"", L"File not found on server", false, 0.5, L"File not found on server", false},
      {"message", L"Image removed by the administrator", L"err", false, 0.5,
       L"Image removed by the administrator", true},
      {"suppressed", L"", L"err", true, 0.5, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedSeries& series = MakeSeries(1);
    CachedImage* image = series.Cached(0);
    image->ready = false;
    image->message = c.message;
    image->error = c.error;
    image->suppress = c.suppress;
    image->loadFraction = c.fraction;
    CZor2View* view = OpenView(&series);
    ASSERT_NE(view, nullptr);
    const ui::Rect at = ClientRectOf(GraphicOf(view, 0));
    const auto expected = StatusPicture(at.Width(), at.Height(), c.text, c.wrapped);
    if (!c.text.empty()) {
      EXPECT_GT(WhitePixels(*expected), 20);
    }
    EXPECT_EQ(Mismatches(view->m_hWnd, at, *expected), 0);
    EXPECT_EQ(image->displayed, 0);
    CloseMain();
    SeriesWindowFixture::SetUp();
  }
}

// An image whose header is loading shows black for two seconds after it was set, the view
// repainting on timer 25201 every 1995 ms, then "Loading...".
TEST_F(SliceImageGraphicTest, LoadingTextAfterTwoSecondsUnderTheFakeClock) {
  ui::testkit::FakeClock clock;
  CachedSeries& series = MakeSeries(2);
  CachedImage* image = series.Cached(1);
  image->ready = false;
  image->headerIncomplete = true;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  // The resize's draft ends first; then the page steps onto the loading image.
  clock.Advance(CZor2View::kDraftTimerInterval);
  ui::NotifyClockChanged();
  Settle(view);
  ASSERT_TRUE(view->StepPages(1));
  Settle(view);
  CSliceImageGraphic* graphic = GraphicOf(view, 0);
  ASSERT_EQ(graphic->GetImage(), image);
  EXPECT_EQ(graphic->GetImageSetTick(), SliceGraphicTick());
  const ui::Rect at = ClientRectOf(graphic);
  const auto black = StatusPicture(at.Width(), at.Height(), L"", false);
  const auto loading = StatusPicture(at.Width(), at.Height(), L"Loading...", false);
  EXPECT_EQ(Mismatches(view->m_hWnd, at, *black), 0);

  const int renders = image->renders;
  const auto advance = [&](int ms) {
    clock.Advance(ms);
    ui::NotifyClockChanged();
    ui::testkit::PumpPending();
  };
  advance(1994);
  EXPECT_EQ(image->renders, renders) << "no repaint before the timer's period";
  advance(1);
  EXPECT_EQ(image->renders, renders + 1) << "timer 25201 repaints at 1995 ms";
  EXPECT_EQ(Mismatches(view->m_hWnd, at, *black), 0) << "still within two seconds";
  advance(1995);
  EXPECT_EQ(image->renders, renders + 2) << "the timer was re-armed";
  EXPECT_EQ(Mismatches(view->m_hWnd, at, *loading), 0);
}

// Performance records: the remote first-image event always; with detailed logging the first
// image's position, the display delay of an image that waited and its display record; with
// it off none of these and the waiting values stay unchanged.
TEST_F(SliceImageGraphicTest, PerformanceRecordsOnlyInDetailedMode) {
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "plain");
    RecordingLog log;
    log.detailed = detailed;
    SetSliceGraphicPerfLog(&log);
    ui::testkit::FakeClock clock;
    CachedSeries& series = MakeSeries(1);
    CachedImage* image = series.Cached(0);
    image->ready = false;
    image->remote = true;
    image->fileRecord = true;
    CZor2View* view = OpenView(&series);
    ASSERT_NE(view, nullptr);
    CSliceImageGraphic* graphic = GraphicOf(view, 0);
    EXPECT_EQ(graphic->GetWaitingImageNumber(), detailed ? 1 : -1);
    EXPECT_EQ(graphic->GetWaitingSince() != 0, detailed);

    clock.Advance(250);
    image->ready = true;
    Settle(view);
    EXPECT_EQ(log.Count(L"Thread|2|Remote First Image Load : remote.zst"), 1);
    EXPECT_EQ(log.Count(L"Thread|3|First Image Displayed (ms)=101:0"), detailed ? 1 : 0);
    EXPECT_EQ(log.Count(L"Thread|3|Image Display Delay (ms)=250"), detailed ? 1 : 0);
    // A display record for every draw with pixels, none without detailed logging.
    EXPECT_EQ(log.Count(L"Thread|3|Image Displayed="), log.Count(L":1:1:2:3:4:5"));
    EXPECT_EQ(log.Count(L"Thread|3|Image Displayed=") > 0, detailed);
    EXPECT_EQ(graphic->GetWaitingImageNumber(), -1);
    EXPECT_EQ(graphic->GetWaitingSince(), 0u);

    Settle(view);
    EXPECT_EQ(log.Count(L"Remote First Image Load"), 1);
    EXPECT_EQ(log.Count(L"Image Display Delay"), 0 + (detailed ? 1 : 0));
    CloseMain();
    SeriesWindowFixture::SetUp();
    SetSliceGraphicPerfLog(nullptr);
  }
}

// A pending physical-size request is applied when the image is set: zoom = spacing × factor
// ÷ the pitch of the monitor holding the view, fit off, the request cleared; without a
// factor or a pixel spacing nothing changes.
TEST_F(SliceImageGraphicTest, PendingPhysicalSizeFollowsTheMonitorPitch) {
  struct Case {
    int widthMm;
    double factor, spacing;
    bool applied;
    double zoom;
  };
  for (const Case c : {Case{400, 1.0, 0.5, true, 2.0}, Case{400, 2.0, 0.125, true, 1.0},
                       Case{400, 0.0, 0.5, false, 1.0}, Case{400, 1.0, 0.0, false, 1.0}}) {
    SCOPED_TRACE(testing::Message() << c.widthMm << " " << c.factor << " " << c.spacing);
    ui::DisplaySnapshot screens = ui::testkit::OneScreen(1600, 1200);
    screens.monitors[0].widthMm = c.widthMm;
    ui::UseDisplayConfig(&screens);
    CachedSeries& series = MakeSeries(1);
    CachedImage* image = series.Cached(0);
    image->pendingScale = c.factor;
    image->spacing = c.spacing;
    CZor2View* view = OpenView(&series);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(image->pendingScale == 0, c.applied || c.factor == 0);
    EXPECT_EQ(image->fitToWindow, !c.applied);
    EXPECT_DOUBLE_EQ(image->zoom, c.zoom);
    CloseMain();
    const ui::DisplaySnapshot plain = ui::testkit::OneScreen(1600, 1200);
    ui::UseDisplayConfig(&plain);
    SeriesWindowFixture::SetUp();
  }
}
