// The MPR workspace on the 512 x 512 x 300 phantom: one draft drag step in Standard MPR (the
// base plane moves, the Target is rebuilt, the documents are refreshed and the four views
// repainted into 8-bit images) beside the cube's bare build of the same slice in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/mpr/mpr_palette.h"
#include "viewer/mpr/mpr_workspace.h"

namespace {

constexpr int kX = 512, kY = 512, kZ = 300;

struct SSlice : I3dSourceSlice {
  CSlicePosition g;
  std::vector<std::uint16_t> pixels;
  CSlicePosition Geometry() const override { return g; }
  void PixelSpacing(double& r, double& c) const override { r = c = 1; }
  int Columns() const override { return kX; }
  int Rows() const override { return kY; }
  const std::uint16_t* Pixels() const override { return pixels.data(); }
  bool IsUnsigned() const override { return false; }
  bool Rescale(double& i, double& s, std::wstring& u) const override {
    i = -1024, s = 1, u = L"HU";
    return true;
  }
  int ColourKind() const override { return 0; }
};

const int kStudy = 1;

struct SSeries : IMprSourceSeries {
  std::vector<SSlice> slices;
  int GetSliceCount() const override { return int(slices.size()); }
  const I3dSourceSlice* GetSlice(int i) const override { return &slices[std::size_t(i)]; }
  const void* GetStudy() const override { return &kStudy; }
  std::wstring GetSeriesUid() const override { return L"1.2.3"; }
  int GetModality() const override { return 1; }
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override { check.regular = testRegular; }
  bool IsOriginalPrimary() const override { return true; }
};

// Spheres on a linear ramp with negative values; isotropic 1 mm.
const SSeries& Phantom() {
  static const SSeries series = [] {
    SSeries s;
    s.slices.resize(kZ);
    for (int z = 0; z < kZ; ++z) {
      SSlice& slice = s.slices[std::size_t(z)];
      slice.g.Set({0, 0, double(z)}, {kX, 0, 0}, {0, kY, 0}, 1);
      slice.pixels.resize(std::size_t(kX) * kY);
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x) {
          int v = x * 2 + y - 900;
          const int dx = x - 200, dy = y - 300, dz = z - 150;
          if (dx * dx + dy * dy + dz * dz < 60 * 60) v = 1400;
          slice.pixels[std::size_t(y) * kX + std::size_t(x)] = std::uint16_t(std::int16_t(v));
        }
    }
    return s;
  }();
  return series;
}

struct SHost : IMprWorkspaceHost {
  void EnableClose(bool) override {}
  int MessageBox(const std::wstring& text, unsigned) override {
    std::fprintf(stderr, "mpr_bench: %ls\n", text.c_str());
    return kMprIdYes;
  }
  bool PostToWindow(unsigned message, void*, const void*) override {
    ready = ready || message == kMprMsgSeriesReady;
    return true;
  }
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries>, bool) override { return true; }
  bool ready = false;
};

CMprPaletteImpl& Workspace() {
  static SHost host;
  static CMprPaletteImpl* workspace = [] {
    auto* w = new CMprPaletteImpl(host);
    w->SetStudyDocument(&kStudy);
    w->OpenSeries(0, &Phantom());
    if (!host.ready || !w->LoadSeries(&Phantom())) {
      std::fprintf(stderr, "mpr_bench: the phantom did not load\n");
      std::abort();
    }
    return w;
  }();
  return *workspace;
}

// The repaint of the four views: each shown image through its window into 8-bit grey.
void Repaint(CMprPaletteImpl& w) {
  std::vector<std::uint8_t> grey;
  int width = 0, height = 0;
  for (int i = 0; i < 4; ++i)
    if (CMprDoc* d = w.GetViewDocument(i)) {
      d->windowCentre = 40;
      d->windowWidth = 400;
      d->RenderGrey(grey, width, height);
      benchmark::DoNotOptimize(grey.data());
    }
}

void BM_DraftDragStep(benchmark::State& state) {
  CMprPaletteImpl& w = Workspace();
  CInteractivePlane& plane = *w.GetBasePlane();
  w.SetDraft(true);
  int step = 0;
  for (auto _ : state) {
    plane.MoveBy({0, 0, (step++ % 40) < 20 ? 0.5 : -0.5});
    w.RebuildTargetFromBasePlane(0);
    w.BroadcastRefresh(nullptr, false);
    Repaint(w);
  }
  w.SetDraft(false);
}
BENCHMARK(BM_DraftDragStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same step in the floating window headless: the workspace's refresh repaints the four
// views (graphic views over the splitter) through to the surface.
CMprPalette& Window() {
  static SHost host;
  static CMprPalette* palette = [] {
    plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), "/tmp");
    auto* p = new CMprPalette(host);  // kept: the presenter outlives the run
    if (!p->CreateFloating(nullptr, L"MPR bench", {0, 0, 1000, 1000})) std::abort();
    p->SetStudyDocument(&kStudy);
    host.ready = false;
    p->OpenSeries(0, &Phantom());
    if (!host.ready || !p->LoadSeries(&Phantom())) {
      std::fprintf(stderr, "mpr_bench: the phantom did not load in the window\n");
      std::abort();
    }
    for (int i = 0; i < 4; ++i)
      if (CMprDoc* d = p->GetViewDocument(i)) {
        d->windowCentre = 40;
        d->windowWidth = 400;
      }
    p->RelayoutPanes();
    plat::ui::testkit::PumpPending();
    return p;
  }();
  return *palette;
}

void BM_DraftDragStepInWindow(benchmark::State& state) {
  CMprPalette& w = Window();
  CInteractivePlane& plane = *w.GetBasePlane();
  w.SetDraft(true);
  int step = 0;
  for (auto _ : state) {
    plane.MoveBy({0, 0, (step++ % 40) < 20 ? 0.5 : -0.5});
    w.RebuildTargetFromBasePlane(0);
    w.BroadcastRefresh(nullptr, true);
  }
  w.SetDraft(false);
}
BENCHMARK(BM_DraftDragStepInWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same draft slice built by the cube alone: the control of the step's Target.
void BM_BareCubeSlice(benchmark::State& state) {
  CMprPaletteImpl& w = Workspace();
  w.SetDraft(true);
  w.RebuildTargetFromBasePlane(0);
  w.SetDraft(false);
  C3dCube& cube = *w.GetCube();
  std::unique_ptr<SBuildCtrl> ctrl = cube.GetBuildCtrl(3)->Clone();
  int width = 0, height = 0;
  ctrl->GetPlaneSize(width, height);
  std::vector<short> out(std::size_t(width) * std::size_t(height));
  for (auto _ : state) {
    cube.SetBuildCtrl(*ctrl, true);
    cube.BuildTargetSlicePixels(3, 0, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareCubeSlice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
