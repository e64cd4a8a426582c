// The layout engine: ApplyLayoutToWindows of 4 studies x 16 series windows (page grid and zoom
// unchanged, every window moved), beside the same 64 SetWindowPos and ShowWindow calls made
// directly in the same run; and a re-apply in which nothing changed.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/layouts/tests/layout_fixture.h"

using namespace layouttest;
using plat::ui::Rect;
namespace win = plat::ui::win;

namespace {

constexpr int kStudies = 4, kSeries = 16;

// The windows and layouts shared by the three benchmarks. Index k = study * 16 + series means the
// same window in series, docs and the placeholders of both layouts, and the benchmarks rely on
// that.
struct World {
  std::unique_ptr<TestShell> shell;
  std::vector<TestSeries*> series;
  std::vector<TestStudyDoc*> docs;
  CApplicationLayout layouts[2];

  World() {
    // The screens are started before the shell and its main frame are created.
    StartScreens(plat::ui::testkit::TwoScreens(), "two");
    shell = std::make_unique<TestShell>();
    shell->groups = GroupPerMonitor(2);
    shell->CreateMainFrame();
    for (int s = 0; s < kStudies; ++s) {
      TestStudy* study = shell->AddStudy(L"1.2." + std::to_wstring(s));
      for (int i = 0; i < kSeries; ++i) {
        TestSeries* one = study->AddSeries(std::to_wstring(i), win::RGB(10 * i, 40 * s, 90));
        series.push_back(one);
        docs.push_back(shell->OpenDoc(one));
      }
    }
    // Two placements per window, 4 x 4 cells of 100 x 80 per study, the second 10 px away.
    for (int v = 0; v < 2; ++v) {
      for (std::size_t k = 0; k < series.size(); ++k) {
        SLayoutPlaceholder p;
        p.series = series[k];
        p.baseSeries = BaseSeriesValue(series[k]);
        p.study = series[k]->m_study;
        // For k = 21 the cell is 5 and the study 1, so x = 420 + 100 = 520 and y = 80; in the
        // second layout both are 10 larger. Each rectangle is 96 x 76 inside a 100 x 80 cell,
        // which leaves a 4 px gap.
        const int cell = static_cast<int>(k % kSeries), study = static_cast<int>(k / kSeries);
        const int x = study * 420 + (cell % 4) * 100 + v * 10, y = (cell / 4) * 80 + v * 10;
        p.rect = {x, y, x + 96, y + 76};
        layouts[v].m_placeholders.push_back(p);
        // Marks each placeholder as changed by its index; BM_ReapplyUnchanged clears this set.
        layouts[v].m_changed.insert(static_cast<int>(k));
      }
    }
    // Leaves the windows at the second placement, so an apply that starts with layout 0 has to
    // move them.
    ApplyLayoutToWindows(layouts[1]);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ApplyLayoutToWindows(benchmark::State& state) {
  World& w = TheWorld();
  int v = 0;
  for (auto _ : state) {
    // Each round works on its own copy, which leaves the stored layouts as they were. The copying
    // is inside the timed loop and counts.
    CApplicationLayout layout = w.layouts[v];
    // A fresh binding: no previous series, so every placement is taken from the layout.
    for (SLayoutPlaceholder& p : layout.m_placeholders) p.previousSeries = nullptr;
    benchmark::DoNotOptimize(ApplyLayoutToWindows(layout));
    // Alternates between 0 and 1, so each apply targets positions 10 px away from the previous
    // ones.
    v ^= 1;
  }
  // 64 windows per iteration, so the reported rate is windows per second.
  state.SetItemsProcessed(state.iterations() * kStudies * kSeries);
}
BENCHMARK(BM_ApplyLayoutToWindows)->Unit(benchmark::kMicrosecond);

void BM_DirectSetWindowPos(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<plat::ui::Hwnd> frames;
  // Handles are collected before the loop, so looking them up is not timed. They follow the order
  // of docs and so match the placeholders by index.
  for (TestStudyDoc* d : w.docs) frames.push_back(d->GetLayoutFrame()->m_hWnd);
  int v = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const Rect& r = w.layouts[v].m_placeholders[k].rect;
      plat::ui::ShowWindow(frames[k], win::SW_SHOWNORMAL);
      plat::ui::SetWindowPos(frames[k], nullptr, r.left, r.top, r.Width(), r.Height(),
                             win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    }
    v ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kStudies * kSeries);
}
BENCHMARK(BM_DirectSetWindowPos)->Unit(benchmark::kMicrosecond);

void BM_ReapplyUnchanged(benchmark::State& state) {
  // Called for its side effect: the World constructor applies a layout, so there is a current one
  // to copy on the next line even when this benchmark runs alone.
  World& w = TheWorld();
  CApplicationLayout unchanged = *GetCurrentLayout();
  // With the set empty, no placeholder is marked as changed.
  unchanged.m_changed.clear();
  for (auto _ : state) {
    CApplicationLayout layout = unchanged;
    benchmark::DoNotOptimize(ApplyLayoutToWindows(layout));
  }
  (void)w;
}
BENCHMARK(BM_ReapplyUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The World is a static that would live until after main returns, so the shell is destroyed here
  // by hand, before the presenter stops. If no benchmark ran, this call first builds the World.
  TheWorld().shell.reset();
  plat::ui::StopPresenter();
  return 0;
}
