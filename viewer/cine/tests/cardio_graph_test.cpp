/*
 * Tests the cardio graph with generated series and a real window: building and caching a source,
 * precaching, seeking, bounce and backward playback, and the play state across detaching and
 * attaching the renderer. A series is opened first, then a renderer is attached to the window, and
 * only then can frames be compared on screen. Rendered frames are compared with the bitmaps
 * ProvideCineFrame makes for the same series and index. The frame cache, the precache threads and
 * the apply-to-all hook are shared by the process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/gdi.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cardio_graph.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// A generated series: frame i has a pattern of its own.
class CGeneratedSeries : public ICineFrameSeries {
 public:
  CGeneratedSeries(int count, int size) : m_count(count), m_size(size) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(m_size) * m_size);
    // Red moves with x and the frame index, green with y, and blue with the index alone, so a
    // wrong frame or a shifted pixel shows up. Frame 2 at (5, 5) has red 35 + 26 = 0x3D, green 25
    // = 0x19 and blue 16 = 0x10, giving 0x3D1910.
    for (int y = 0; y < m_size; ++y)
      for (int x = 0; x < m_size; ++x)
        (*pixels)[static_cast<std::size_t>(y) * m_size + x] =
            static_cast<std::uint32_t>(((x * 7 + index * 13) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 |
                                       (index * 8 & 0xFF));
    frame->width = frame->height = m_size;
    frame->pixels = pixels->data();
    frame->holder = pixels;
    ++rendered;
    return true;
  }
  const void* GetStudy() override { return this; }
  double GetFrameRate() override { return 30.0; }
  // Atomic because precaching renders on a thread of its own while the count belongs to an object
  // on the test's stack.
  std::atomic<int> rendered{0};

 private:
  int m_count, m_size;
};

// The hook reads this each time it is called, so a test can change the setting halfway through.
// SetUp puts it back to true.
bool g_applyToAll = true;

class CardioGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
    window = uitest::Make(WS_POPUP | WS_VISIBLE, 700, 100, 64, 64);
    ui::testkit::PumpPending();
    graph = new CCardioGraph;
    g_applyToAll = true;
    SetCardioApplyToAll([] { return g_applyToAll; });
  }
  // The test's reference to the graph is dropped while the window still exists, since a renderer
  // may be attached to it. The wait for precache threads comes before the cache is cleared, so
  // that no late frame lands in an emptied cache.
  void TearDown() override {
    graph->Release();
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    ui::DestroyWindow(window);
    SetCardioApplyToAll(nullptr);
    CoUninitialize();
  }
  long State() { return graph->WaitForState(true); }
  ui::Hwnd window = nullptr;
  CCardioGraph* graph = nullptr;
};

TEST_F(CardioGraphTest, CachedSeriesIsBuiltAndTracedOnce) {
  CGeneratedSeries series(30, 16);
  ASSERT_EQ(graph->OpenSeries(&series, 30, true), S_OK);
  // Opening the same series again succeeds but adds nothing: the source, trace and segment counts
  // below all stay at 1.
  ASSERT_EQ(graph->OpenSeries(&series, 30, true), S_OK);
  EXPECT_EQ(graph->GetCachedSourceCount(), 1);
  EXPECT_EQ(graph->GetCacheTraceCount(), 1);
  EXPECT_EQ(graph->GetSegmentCount(), 1);
  EXPECT_EQ(GetFrameCache().Count(), 1) << "the source's frame cache is registered for the series";
  EXPECT_EQ(graph->GetDuration(), 0) << "no renderer, so nothing to play through yet";
  EXPECT_EQ(graph->GetSourceRate(), 30.0);
  const double before = graph->GetRate();
  // A rate that is refused must leave the previous one in force, hence the value read just before.
  EXPECT_EQ(graph->SetRate(0.5), E_INVALIDARG);
  EXPECT_EQ(graph->GetRate(), before);
  EXPECT_EQ(graph->SetRate(30), S_OK);
  EXPECT_DOUBLE_EQ(graph->GetRate(), 30.0);
  std::int32_t forward = 0;
  EXPECT_EQ(graph->SetForward(false), S_OK);
  graph->GetForward(&forward);
  EXPECT_EQ(forward, 0);
  EXPECT_EQ(graph->PrecacheSeries(&series, 30, true), S_OK);
  EXPECT_EQ(GetCardioPrecacheThreadCount(), 0) << "a cached series starts no thread";
}

TEST_F(CardioGraphTest, SecondPrecacheStartsNoThread) {
  CGeneratedSeries series(40, 16);
  graph->Create();
  EXPECT_EQ(graph->PrecacheSeries(&series, 40, true), S_OK);
  // The second request may come while the first is still running or after it has ended. Either way
  // the 40 frames are rendered once, not 80 times.
  EXPECT_EQ(graph->PrecacheSeries(&series, 40, true), S_OK);
  ASSERT_TRUE(WaitForCardioPrecacheThreads(10000));
  EXPECT_EQ(series.rendered, 40) << "one pre-caching of every frame";
}

TEST_F(CardioGraphTest, FramesShownEqualTheProvidersBitmaps) {
  CGeneratedSeries series(6, 16);
  ASSERT_EQ(graph->OpenSeries(&series, 6, true), S_OK);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  EXPECT_TRUE(graph->IsAttached());
  ui::Hwnd bound = nullptr;
  graph->GetRendererWindow(&bound);
  EXPECT_EQ(bound, window);
  EXPECT_EQ(State(), State_Paused) << "attaching cues the movie";
  // The duration equals the frame count once a renderer is attached, while a series opened without
  // one has duration 0.
  EXPECT_EQ(graph->GetDuration(), 6);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(graph->SeekTo(i), S_OK);
    HBITMAP bitmap = ProvideCineFrame(&series, i);
    ASSERT_NE(bitmap, nullptr);
    std::vector<std::uint32_t> expected(16 * 16);
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 16;
    // A negative height asks for the rows top down, so expected[y * 16 + x] is the pixel at (x, y)
    // of the window.
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biBitCount = 32;
    HDC screen = ui::GetDC(nullptr);
    ui::GetDIBits(screen, bitmap, 0, 16, expected.data(), &bi, DIB_RGB_COLORS);
    ui::ReleaseDC(nullptr, screen);
    // The bitmap from ProvideCineFrame belongs to the caller and has to be deleted in each round.
    ui::DeleteObject(bitmap);
    // The new frame reaches the window some time after the seek, so one pixel is polled first.
    // Neighbouring frames differ there by 13 in red and 8 in blue, so a match means the new frame
    // has arrived. The mask drops the top byte, which is not part of the colour.
    ASSERT_TRUE(ui::testkit::PumpUntil(
        [&] { return ui::testkit::WindowPixel(window, {5, 5}) == (expected[5 * 16 + 5] & 0xFFFFFF); }, 3000))
        << "frame " << i;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(ui::testkit::WindowPixel(window, {x, y}), expected[static_cast<std::size_t>(y) * 16 + x] & 0xFFFFFF)
            << "frame " << i << " at " << x << "," << y;
  }
  int drawn = 0;
  EXPECT_EQ(graph->GetFramesDrawn(&drawn), S_OK);
  // A lower bound, because the same frame may be drawn more than once.
  EXPECT_GE(drawn, 6);
  // Bounce plays first to last and back; backward reverses the frames.
  EXPECT_EQ(graph->SetBounce(true), S_OK);
  // The end frames are not repeated at the turn: 6 frames forward and the 4 inner ones back make
  // 10.
  EXPECT_EQ(graph->GetDuration(), 10);
  EXPECT_EQ(graph->SetForward(false), S_OK);
  // Backward with bounce runs 5, 4, 3, 2, 1, 0 over positions 0 to 5 and then 1, 2, 3, 4 over
  // positions 6 to 9. The cases take both ends and both sides of the turn.
  struct SCase {
    int position, frame;
  } cases[] = {{0, 5}, {5, 0}, {6, 1}, {9, 4}};
  for (const SCase& c : cases) {
    ASSERT_EQ(graph->SeekTo(c.position), S_OK);
    HBITMAP bitmap = ProvideCineFrame(&series, c.frame);
    std::uint32_t expected[16 * 16];
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 16;
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biBitCount = 32;
    HDC screen = ui::GetDC(nullptr);
    ui::GetDIBits(screen, bitmap, 0, 16, expected, &bi, DIB_RGB_COLORS);
    ui::ReleaseDC(nullptr, screen);
    ui::DeleteObject(bitmap);
    EXPECT_TRUE(ui::testkit::PumpUntil(
        [&] { return ui::testkit::WindowPixel(window, {9, 3}) == (expected[3 * 16 + 9] & 0xFFFFFF); }, 3000))
        << "position " << c.position;
  }
}

TEST_F(CardioGraphTest, DetachAndAttachKeepThePlayState) {
  // Turned off first, because the play state is brought back on attaching only while the cine
  // control does not act on all views.
  g_applyToAll = false;
  CGeneratedSeries series(20, 16);
  ASSERT_EQ(graph->OpenSeries(&series, 20, true), S_OK);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  ASSERT_EQ(graph->Run(true), S_OK);
  EXPECT_EQ(State(), State_Running);
  ASSERT_EQ(graph->DetachRenderer(), S_OK);
  EXPECT_FALSE(graph->IsAttached());
  // Detaching stops the graph itself, yet the state before it is remembered and applied by the
  // next attach.
  EXPECT_EQ(State(), State_Stopped);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  EXPECT_EQ(State(), State_Running) << "a running movie runs again";
  ASSERT_EQ(graph->Pause(true), S_OK);
  ASSERT_EQ(graph->DetachRenderer(), S_OK);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  EXPECT_EQ(State(), State_Paused) << "a paused one stays paused";
  // With the global cine control acting on all views the held state does not come back.
  g_applyToAll = true;
  ASSERT_EQ(graph->Run(true), S_OK);
  ASSERT_EQ(graph->DetachRenderer(), S_OK);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  // Paused is the state attaching leaves by itself; the earlier Run is not resumed.
  EXPECT_EQ(State(), State_Paused);
  EXPECT_EQ(graph->AttachRenderer(nullptr), S_OK) << "already attached";
}

TEST_F(CardioGraphTest, GraphWithoutManagerAndMonitors) {
  long state = 0;
  // No series has been opened yet, so there is nothing to act on, and each of these calls has to
  // report an error instead of failing silently.
  EXPECT_EQ(graph->GetState(&state, false), kGraphInvalidState);
  EXPECT_EQ(graph->AttachRenderer(window), kGraphInvalidState);
  EXPECT_EQ(graph->SetForward(true), E_POINTER);
  CGeneratedSeries series(4, 16);
  ASSERT_EQ(graph->OpenSeries(&series, 4, false), S_OK);
  // A null window is refused only while no renderer is attached; once one is, the same call
  // returns S_OK.
  EXPECT_EQ(graph->AttachRenderer(nullptr), E_INVALIDARG);
  ASSERT_EQ(graph->AttachRenderer(window), S_OK);
  // The call returns E_FAIL, but the display change event is still queued and can be fetched
  // afterwards.
  EXPECT_EQ(graph->NotifyDisplayChanged(), E_FAIL);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(graph->GetEvent(&code, &p1, &p2, 1000), S_OK);
  EXPECT_EQ(code, EC_DISPLAY_CHANGED);
  EXPECT_NE(p1, 0) << "the renderer's input pin";
}

}  // namespace
