// The cine paths against the display's refresh rate: for 512 x 512 and 1024 x 1024 frames, the
// highest target rate (1-60) that plays without a dropped frame (an interval above 1.5 times
// the target's, or a timed-out tick), for the view cine (ticks from its thread, each frame
// blitted by the view) and for four cardio cine views (each worker blitting through a window
// DC taken on the worker). Beside it, in the same run, a plain loop blitting the same frames
// to the same window: the ceiling. Rates are reported in fps and as a ratio to the refresh
// rate (GetDeviceCaps VREFRESH; 60 Hz when the display reports none).
//
// The 600 frames of a run cycle over 60 prepared images (8-bit, own colour table), so that
// 1024 x 1024 frames stay within a modest memory footprint.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/cine/cine_view.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

constexpr int kFrames = 600;
constexpr int kImages = 60;
using Clock = std::chrono::steady_clock;

struct SFrames {
  int size = 0;
  std::vector<std::vector<std::uint8_t>> bits;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info;
  explicit SFrames(int s) : size(s), bits(kImages) {
    for (int i = 0; i < kImages; ++i) {
      bits[i].resize(static_cast<std::size_t>(s) * s);
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
          bits[i][static_cast<std::size_t>(y) * s + x] = static_cast<std::uint8_t>(x + y + 4 * i);
    }
    info.h.biWidth = s;
    info.h.biHeight = -s;
    info.h.biBitCount = 8;
    info.h.biClrUsed = 256;
    for (int i = 0; i < 256; ++i)
      info.colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 0};
  }
  void Blit(HDC dc, int frame, int x = 0, int y = 0) const {
    SetDIBitsToDevice(dc, x, y, size, size, 0, 0, 0, size, bits[frame % kImages].data(),
                      reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS);
  }
};

const SFrames& Frames(int size) {
  static SFrames* small = new SFrames(512);
  static SFrames* large = new SFrames(1024);
  return size == 512 ? *small : *large;
}

double RefreshRate() {
  HDC screen = GetDC(nullptr);
  const int hz = GetDeviceCaps(screen, VREFRESH);
  ReleaseDC(nullptr, screen);
  return hz > 1 ? hz : 60.0;
}

// The view of the view cine: its tick blits the next frame and confirms it.
class CBenchView : public ICineView {
 public:
  CBenchView(const SFrames& frames, Hwnd window) : m_frames(frames), m_window(window) {}
  Hwnd GetCineWindow() override { return m_window; }
  int GetCurrentImage() override { return current; }
  int GetImageCount() override { return kFrames; }
  void OnTick(int step) {
    if (!command || !command->IsPlaying()) return;
    current = (current + step + kFrames) % kFrames;
    HDC dc = GetDC(m_window);
    m_frames.Blit(dc, current);
    ReleaseDC(m_window, dc);
    times.push_back(Clock::now());
    command->FrameShown();
  }
  const SFrames& m_frames;
  Hwnd m_window;
  CCineCmd* command = nullptr;
  int current = 0;
  std::vector<Clock::time_point> times;
};

CBenchView* g_tickView = nullptr;

LRESULT BenchProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  if (m == CCineCmd::kTickMessage && g_tickView) {
    g_tickView->OnTick(static_cast<int>(static_cast<std::intptr_t>(w)));
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

Hwnd BenchWindow() {
  static Hwnd h = [] {
    testkit::StartHeadless(testkit::OneScreen(2200, 2200), "/tmp");
    WNDCLASS wc;
    wc.lpfnWndProc = &BenchProc;
    wc.lpszClassName = L"CineBench";
    RegisterClass(&wc);
    return CreateWindowEx(0, L"CineBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, 2080, 2080, nullptr,
                          nullptr, nullptr, nullptr);
  }();
  return h;
}

bool Dropped(const std::vector<Clock::time_point>& times, double rate, std::size_t expected) {
  if (times.size() < expected) return true;
  const auto limit = std::chrono::duration<double>(1.5 / rate);
  for (std::size_t i = 1; i < times.size(); ++i)
    if (times[i] - times[i - 1] > limit) return true;
  return false;
}

// One trial of the view cine: `frames` frames at the rate.
bool ViewCinePlays(const SFrames& frames, double rate, int count) {
  Hwnd window = BenchWindow();
  CBenchView view(frames, window);
  CCineCmd command(&view);
  view.command = &command;
  command.SetTargetRate(rate);
  g_tickView = &view;
  command.Activate();
  const auto timeout = std::chrono::duration<double>(count / rate * 2 + 3);
  const auto start = Clock::now();
  testkit::PumpUntil([&] { return static_cast<int>(view.times.size()) >= count + 1 ||
                                  Clock::now() - start > timeout; },
                     static_cast<DWORD>(timeout.count() * 1000));
  command.Deactivate();
  g_tickView = nullptr;
  // The first frame's interval includes the start.
  std::vector<Clock::time_point> times(view.times.begin() + (view.times.empty() ? 0 : 1), view.times.end());
  return !Dropped(times, rate, static_cast<std::size_t>(count));
}

// The four views of the cardio cine: each worker blits its frame through a window DC.
class CBenchCardioView : public ICineView {
 public:
  CBenchCardioView(const SFrames& frames, Hwnd window, int x) : m_frames(frames), m_window(window), m_x(x) {}
  Hwnd GetCineWindow() override { return m_window; }
  int GetCurrentImage() override { return current; }
  int GetImageCount() override { return kFrames; }
  void ShowCineFrameNow(int index) override {
    if (index < 0) return;
    HDC dc = GetDC(m_window);
    current = index;
    m_frames.Blit(dc, index, m_x % 1040, (m_x / 1040) * 1040);
    ReleaseDC(m_window, dc);
    std::lock_guard<std::mutex> hold(lock);
    times.push_back(Clock::now());
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return times.size();
  }
  const SFrames& m_frames;
  Hwnd m_window;
  int m_x;
  std::atomic<int> current{0};
  std::mutex lock;
  std::vector<Clock::time_point> times;
};

bool CardioCinePlays(const SFrames& frames, double rate, int count) {
  Hwnd window = BenchWindow();
  std::vector<std::unique_ptr<CBenchCardioView>> views;
  std::vector<std::unique_ptr<CCardioCineCmd>> commands;
  for (int i = 0; i < 4; ++i) {
    views.push_back(std::make_unique<CBenchCardioView>(frames, window, i * 1040));
    commands.push_back(std::make_unique<CCardioCineCmd>(views.back().get()));
    commands.back()->SetBaseRate(rate);
  }
  PlayAllCardioCine(true);
  const auto timeout = std::chrono::duration<double>(count / rate * 2 + 3);
  const auto start = Clock::now();
  testkit::PumpUntil(
      [&] {
        for (auto& v : views)
          if (static_cast<int>(v->Count()) < count + 1) return Clock::now() - start > timeout;
        return true;
      },
      static_cast<DWORD>(timeout.count() * 1000));
  EndAllCardioCine();
  commands.clear();
  bool ok = true;
  for (auto& v : views) {
    std::vector<Clock::time_point> times(v->times.begin() + (v->times.empty() ? 0 : 1), v->times.end());
    ok = ok && !Dropped(times, rate, static_cast<std::size_t>(count));
  }
  return ok;
}

// The highest rate in 1..60 at which the trial plays, by bisection (a trial plays two
// seconds' worth of frames, at most the 600).
template <typename Trial>
int HighestRate(const SFrames& frames, Trial trial) {
  int lo = 0, hi = 60;
  if (trial(frames, 60.0, 120)) return 60;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (trial(frames, mid, std::min(kFrames, std::max(10, 2 * mid))))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

void Report(benchmark::State& state, double fps) {
  const double refresh = RefreshRate();
  state.counters["fps"] = fps;
  state.counters["refresh_hz"] = refresh;
  state.counters["ratio_to_refresh"] = fps / refresh;
}

void BM_ViewCineHighestRate(benchmark::State& state) {
  const SFrames& frames = Frames(static_cast<int>(state.range(0)));
  int rate = 0;
  for (auto _ : state) rate = HighestRate(frames, ViewCinePlays);
  Report(state, rate);
}
BENCHMARK(BM_ViewCineHighestRate)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CardioCineFourViewsHighestRate(benchmark::State& state) {
  const SFrames& frames = Frames(static_cast<int>(state.range(0)));
  int rate = 0;
  for (auto _ : state) rate = HighestRate(frames, CardioCinePlays);
  Report(state, rate);
}
BENCHMARK(BM_CardioCineFourViewsHighestRate)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

// The ceiling: the same frames blitted to the same window in a plain loop.
void BM_PlainBlitLoop(benchmark::State& state) {
  const SFrames& frames = Frames(static_cast<int>(state.range(0)));
  Hwnd window = BenchWindow();
  double fps = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      HDC dc = GetDC(window);
      frames.Blit(dc, i);
      ReleaseDC(window, dc);
    }
    fps = kFrames / std::chrono::duration<double>(Clock::now() - start).count();
  }
  Report(state, fps);
}
BENCHMARK(BM_PlainBlitLoop)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
