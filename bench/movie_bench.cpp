// The cardio movie graph against the display's refresh rate: 300 frames played into a window
// at 512 x 512 and 1024 x 1024, the rate stepped up to 60 fps; the highest rate at which the
// frames drawn equal the frames due (within one), for one graph and for four at once, in fps
// and as a ratio to the refresh rate (GetDeviceCaps VREFRESH; 60 Hz when none is reported).
// Beside it, in the same run, a plain loop blitting the same frames: the ceiling. It also
// reports the peak memory of pre-caching 300 frames of 1024² against the frame budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/cine/cardio_graph.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Searches for the highest frame rate that cardio graphs sustain in a window, and sets it against
// the refresh rate and a plain blitting loop. A synthetic series supplies the frames, which are
// pre-cached before the graphs are attached to one shared window. Each trial rewinds the graphs,
// runs them together and compares their drawn-frame counters with the elapsed time; a bisection
// over trials finds the rate. The results are in the counters, as the benchmark time covers the
// whole search. A last benchmark measures the peak memory of the pre-caching.
constexpr int kFrames = 300;
using Clock = std::chrono::steady_clock;

class CBenchSeries : public ICineFrameSeries {
 public:
  explicit CBenchSeries(int size) : m_size(size) {}
  int GetImageCount() override { return kFrames; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(m_size) * m_size);
    // The base grows by 0x010203 per frame, so neighbouring frames differ, while the low byte
    // ramps over each run of 256 pixels.
    const std::uint32_t base = static_cast<std::uint32_t>(index * 0x010203);
    for (std::size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = base + static_cast<std::uint32_t>(i & 0xFF);
    frame->width = frame->height = m_size;
    frame->pixels = pixels->data();
    // The holder shares ownership of the vector, so the bare pixel pointer stays valid for as long
    // as the frame keeps it.
    frame->holder = pixels;
    return true;
  }
  const void* GetStudy() override { return this; }

 private:
  int m_size;
};

// Created once and shared by the benchmarks. At 2080 pixels a side it holds four movies of 1024 on
// a 1040 grid, whose far edge is 1040 + 1024 = 2064.
Hwnd BenchWindow() {
  static Hwnd h = [] {
    testkit::StartHeadless(testkit::OneScreen(2200, 2200), "/tmp");
    CoInitialize(nullptr);
    WNDCLASS wc;
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = L"MovieBench";
    RegisterClass(&wc);
    Hwnd w = CreateWindowEx(0, L"MovieBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, 2080, 2080,
                            nullptr, nullptr, nullptr, nullptr);
    testkit::PumpPending();
    return w;
  }();
  return h;
}

double RefreshRate() {
  HDC screen = GetDC(nullptr);
  const int hz = GetDeviceCaps(screen, VREFRESH);
  ReleaseDC(nullptr, screen);
  // VREFRESH values of 0 and 1 stand for the hardware's default rate and not for a frequency, so
  // 60 replaces them.
  return hz > 1 ? hz : 60.0;
}

struct SMovie {
  // Owned through a pointer so that its address stays the same when the SMovie moves into the
  // vector; the cache and the graph were given that address.
  std::unique_ptr<CBenchSeries> series;
  CCardioGraph* graph = nullptr;
};

std::vector<SMovie> MakeMovies(int size, int count) {
  std::vector<SMovie> movies;
  for (int i = 0; i < count; ++i) {
    SMovie m;
    m.series = std::make_unique<CBenchSeries>(size);
    StartFrameCache(m.series.get(), false);
    if (ICineFrameCache* cache = GetFrameCache().Get(m.series.get())) {
      cache->PreCache(-1);
      cache->Release();
    }
    m.graph = new CCardioGraph;
    m.graph->OpenSeries(m.series.get(), kFrames, true);
    m.graph->AttachRenderer(BenchWindow());
    // Two columns by two rows: movie 3 at size 1024 gets the rectangle (1040, 1040) to (2064,
    // 2064).
    const Rect dest{(i % 2) * 1040, (i / 2) * 1040, (i % 2) * 1040 + size, (i / 2) * 1040 + size};
    m.graph->SetVideoPosition(nullptr, &dest);
    movies.push_back(std::move(m));
  }
  return movies;
}

void FreeMovies(std::vector<SMovie>& movies) {
  for (SMovie& m : movies) {
    // The graph is a bare pointer, so its reference is given back by hand. This comes before the
    // clear, which destroys the series the graph was opened on.
    m.graph->Stop(true);
    m.graph->Release();
  }
  movies.clear();
  GetFrameCache().Clear();
}

// One trial: every movie at the rate for two seconds (at most the 300 frames).
bool Plays(std::vector<SMovie>& movies, int rate) {
  // The frame limit is shorter than two seconds only above 149 fps (298 / 149 = 2), so at the
  // rates tried here, 60 at most, a trial runs for two seconds.
  const double seconds = std::min(2.0, static_cast<double>(kFrames - 2) / rate);
  std::vector<int> before;
  for (SMovie& m : movies) {
    m.graph->Stop(true);
    m.graph->SeekTo(0);
    m.graph->SetRate(rate);
    m.graph->Pause(true);
    int drawn = 0;
    // The counter runs on between trials, so its value after the rewind is the starting point for
    // the difference taken below.
    m.graph->GetFramesDrawn(&drawn);
    before.push_back(drawn);
  }
  const auto start = Clock::now();
  for (SMovie& m : movies) m.graph->Run(false);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The real time is measured because a sleep may overrun, and the frames due must cover the
  // overrun.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  bool ok = true;
  for (std::size_t i = 0; i < movies.size(); ++i) {
    int drawn = 0;
    movies[i].graph->GetFramesDrawn(&drawn);
    movies[i].graph->Pause(true);
    const int due = static_cast<int>(elapsed * rate);
    // One missing frame is tolerated: after 2.003 s at 60 fps 120 are due, so 119 pass and 118
    // fail. One graph falling behind fails the whole trial.
    if (drawn - before[i] + 1 < due) ok = false;
  }
  return ok;
}

// Tries 60 first, then bisects with lo as a rate that played (0 is assumed) and hi as one that did
// not. If 45 is the limit, it tries 30, 45, 52, 48 and 46 and returns 45. The result is 0 when
// even 1 fps fails, and mid is at least 1, so Plays never divides by zero. The method relies on
// lower rates playing whenever a higher one does.
int HighestRate(std::vector<SMovie>& movies) {
  if (Plays(movies, 60)) return 60;
  int lo = 0, hi = 60;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (Plays(movies, mid) ? lo : hi) = mid;
  }
  return lo;
}

void Report(benchmark::State& state, double fps) {
  const double refresh = RefreshRate();
  state.counters["fps"] = fps;
  state.counters["refresh_hz"] = refresh;
  state.counters["ratio_to_refresh"] = fps / refresh;
}

void BM_CardioGraphHighestRate(benchmark::State& state) {
  BenchWindow();
  const int size = static_cast<int>(state.range(0));
  const int graphs = static_cast<int>(state.range(1));
  std::vector<SMovie> movies = MakeMovies(size, graphs);
  int rate = 0;
  for (auto _ : state) rate = HighestRate(movies);
  FreeMovies(movies);
  Report(state, rate);
}
BENCHMARK(BM_CardioGraphHighestRate)
    ->Args({512, 1})
    ->Args({512, 4})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_PlainBlitLoop(benchmark::State& state) {
  Hwnd window = BenchWindow();
  const int size = static_cast<int>(state.range(0));
  CBenchSeries series(size);
  std::vector<SMovieFrame> frames(kFrames);
  // Rendered ahead of the clock, so the loop below times the blits alone.
  for (int i = 0; i < kFrames; ++i) series.RenderFrame(i, &frames[i]);
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = size;
  // A negative height marks the rows as running from top to bottom.
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biBitCount = 32;
  double fps = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      HDC dc = GetDC(window);
      StretchDIBits(dc, 0, 0, size, size, 0, 0, size, size, frames[i].pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
      ReleaseDC(window, dc);
    }
    fps = kFrames / std::chrono::duration<double>(Clock::now() - start).count();
  }
  Report(state, fps);
}
BENCHMARK(BM_PlainBlitLoop)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PrecachePeakMemory1024(benchmark::State& state) {
  BenchWindow();
  for (auto _ : state) {
    CBenchSeries series(1024);
    // Resetting first keeps frames cached by earlier benchmarks out of this peak.
    ResetCineFramePeak();
    StartFrameCache(&series, false);
    if (ICineFrameCache* cache = GetFrameCache().Get(&series)) {
      cache->PreCache(-1);
      cache->Release();
    }
    // Cleared while the local series still exists, since the cache was started on its address.
    GetFrameCache().Clear();
  }
  const double mb = 1024.0 * 1024.0;
  state.counters["peak_MB"] = static_cast<double>(GetCineFramePeakBytes()) / mb;
  state.counters["budget_MB"] = static_cast<double>(GetCineFrameBudget()) / mb;
  state.counters["peak_to_budget"] =
      static_cast<double>(GetCineFramePeakBytes()) / static_cast<double>(GetCineFrameBudget());
  // A 1024 x 1024 frame at 4 bytes a pixel takes 4 MB, so holding all 300 at once would need 1,200
  // MB.
  state.counters["frames_MB"] = kFrames * 4.0;
}
BENCHMARK(BM_PrecachePeakMemory1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
