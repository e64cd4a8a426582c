// Paging 500 cached 512 x 512 slices of a study window by mouse wheel at 60 steps per second:
// the time from the wheel record entering the window layer's input path to the new slice
// painted on the window's surface (p50 and p99 of the steps, against the 16.7 ms frame of
// 60 Hz); beside it, in the same run, StretchDIBits of the same slice into the same rectangle.
// The view's render of the slice at zoom 1/2 and 2 and after palette changes, beside a table
// lookup plus StretchDIBits of the same slice at the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kSlices = 500;

class BenchDoc : public CZor2Doc {
  UI_DECLARE_DYNCREATE(BenchDoc)
 public:
  BenchDoc() { RegisterDocument(this); }
  ~BenchDoc() override { UnregisterDocument(this); }
};
UI_IMPLEMENT_DYNCREATE(BenchDoc, CZor2Doc)

class BenchStudy final : public IViewStudy {
 public:
  std::wstring GetStudyKey() override { return L"1.2.840.bench.wheel"; }
};

struct Setup {
  MdiFrameWnd* main = nullptr;
  BenchStudy study;
  std::unique_ptr<viewstest::PixelSeries> series;
  CZor2View* view = nullptr;
  Point wheelAt{};
  Setup() {
    testkit::StartHeadless(testkit::OneScreen(1600, 1200), "/tmp");
    SetImagePaneGraphicsHook(&viewstest::AddPixelGraphic);
    main = new MdiFrameWnd;
    main->Create(nullptr, L"Vardex", WS_OVERLAPPEDWINDOW | WS_VISIBLE, Rect{0, 0, 1600, 1200});
    series = std::make_unique<viewstest::PixelSeries>(&study, kSlices, 512, 512);
    for (int i = 0; i < kSlices; ++i) series->Pixel(i)->stack = true;
    auto* doc = new BenchDoc;
    doc->PrepareSequence(series.get());
    CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CZor2View);
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main);
    frame->Create(nullptr, L"", WS_CHILD | WS_OVERLAPPEDWINDOW, Rect{0, 0, 560, 580}, main,
                  &context);
    doc->AttachSequence(series.get());
    frame->InitialUpdateFrame(doc, TRUE);
    view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    testkit::PumpPending();
    Rect client{};
    view->GetClientRect(&client);
    wheelAt = testkit::ScreenPoint(view->m_hWnd, {client.Width() / 2, client.Height() / 2});
    testkit::MouseMove(wheelAt);
    SetFocus(view->m_hWnd);
    testkit::PumpPending();
    UpdateWindow(view->m_hWnd);
  }
};

Setup& Get() {
  static Setup* setup = new Setup;
  return *setup;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// One pass pages the 500 slices forward (or back) at 60 steps per second.
void BM_WheelPaging(benchmark::State& state) {
  Setup& s = Get();
  CZor2Doc* doc = s.view->GetZor2Doc();
  std::vector<double> latencies;
  int direction = doc->GetPage() == 0 ? 1 : -1;
  for (auto _ : state) {
    const auto passStart = std::chrono::steady_clock::now();
    for (int step = 0; step < kSlices - 1; ++step) {
      const auto slot = passStart + std::chrono::microseconds(
                                        static_cast<long long>((step + 1) * kFrameMs * 1000));
      const int target = doc->GetPage() + direction;
      const auto t0 = std::chrono::steady_clock::now();
      testkit::Wheel(s.wheelAt, direction > 0 ? -120 : 120);
      testkit::PumpUntil([&] { return doc->GetPage() == target; }, 2000);
      UpdateWindow(s.view->m_hWnd);  // the new slice on the surface
      const auto t1 = std::chrono::steady_clock::now();
      latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      std::this_thread::sleep_until(slot);
    }
    direction = -direction;
  }
  const double p50 = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["p50_frame"] = p50 / kFrameMs;
  state.counters["p99_frame"] = p99 / kFrameMs;
}
BENCHMARK(BM_WheelPaging)->Unit(benchmark::kMillisecond)->Iterations(2);

// The anchor: StretchDIBits of one slice's 8-bit pixels into the tile's rectangle.
void BM_StretchDIBitsSlice(benchmark::State& state) {
  Setup& s = Get();
  const Size tile = s.view->GetTileImageSize(0);
  viewstest::PixelImage* image = s.series->Pixel(0);
  HDC dc = GetDC(s.view->m_hWnd);
  for (auto _ : state) {
    StretchDIBits(dc, 0, 0, tile.cx, tile.cy, 0, 0, 512, 512, image->pixels.data(),
                  viewstest::GreyInfo(512, 512), DIB_RGB_COLORS, SRCCOPY);
    UpdateWindow(s.view->m_hWnd);
  }
  ReleaseDC(s.view->m_hWnd, dc);
}
BENCHMARK(BM_StretchDIBitsSlice)->Unit(benchmark::kMillisecond);

// The view's repaint of the slice at zoom 1/2 and 2 (draft off), and after a palette change (a
// new 256-entry table over the slice's raw pixels, then the repaint); the anchor is the same
// table lookup plus StretchDIBits of the slice at the same size.
void BM_ViewRender(benchmark::State& state) {
  Setup& s = Get();
  CZor2Doc* doc = s.view->GetZor2Doc();
  viewstest::PixelImage* image = s.series->Pixel(doc->GetPage());
  const double zoom = state.range(0) / 100.0;
  const bool palette = state.range(1) != 0;
  const std::vector<std::uint8_t> raw = image->pixels;
  std::uint8_t table[256];
  image->fit = false;
  image->zoom = zoom;
  s.view->LeaveDraftMode();
  int round = 0;
  for (auto _ : state) {
    if (palette) {
      for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - ((i + round) & 255));
      for (std::size_t i = 0; i < raw.size(); ++i) image->pixels[i] = table[raw[i]];
      ++round;
    }
    InvalidateRect(s.view->m_hWnd, nullptr, FALSE);
    UpdateWindow(s.view->m_hWnd);
  }
  image->pixels = raw;
  image->zoom = 1.0;
}
BENCHMARK(BM_ViewRender)
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);

void BM_TableAndStretchDIBits(benchmark::State& state) {
  Setup& s = Get();
  viewstest::PixelImage* image = s.series->Pixel(0);
  const int size = static_cast<int>(512 * state.range(0) / 100.0);
  const std::vector<std::uint8_t> raw = image->pixels;
  std::vector<std::uint8_t> out(raw.size());
  std::uint8_t table[256];
  HDC dc = GetDC(s.view->m_hWnd);
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - ((i + round) & 255));
    for (std::size_t i = 0; i < raw.size(); ++i) out[i] = table[raw[i]];
    ++round;
    StretchDIBits(dc, 0, 0, size, size, 0, 0, 512, 512, out.data(), viewstest::GreyInfo(512, 512),
                  DIB_RGB_COLORS, SRCCOPY);
    UpdateWindow(s.view->m_hWnd);
  }
  ReleaseDC(s.view->m_hWnd, dc);
}
BENCHMARK(BM_TableAndStretchDIBits)->Arg(50)->Arg(200)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
