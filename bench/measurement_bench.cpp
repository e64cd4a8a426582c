// Repainting a pane with 20 measurements (a free-hand region of about 2,000 outline pixels,
// turned ellipses, angles, ratios) into a memory bitmap, beside drawing the same polylines,
// lines and turned ellipses with plain device-context calls on the same bitmap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/freehand_graphic.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/measurement_graphic.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// Times two ways of painting the same 20 measurements into one memory bitmap: through the pane's
// own drawing, and through bare device-context calls that draw the outlines and no text. A shared
// fixture builds the records once, hands them to the pane through an owner and paints once
// untimed, so both benchmarks start from a pane that is already built. The baseline takes its
// region outline from the pane's first child and the other shapes from the records. Both clear the
// bitmap in each iteration, so the fill counts in both timings.
constexpr int kWidth = 1024, kHeight = 768;

class CBenchView : public IMeasurementView {
 public:
  bool CanEditGraphics() override { return true; }
  bool IsMeasurementToolActive() override { return true; }
  bool IsSelectModeActive() override { return false; }
  bool IsOverlayWindowShown() override { return false; }
  bool IsMomentaryZoomActive() override { return false; }
  double GetMeasurementLineWidth() override { return 2; }
  bool HasCurrentImage() override { return true; }
  IGraffityOwner* GetCurrentOwner() override { return nullptr; }
  bool IsCommandRunning(std::uint32_t) override { return false; }
  void SetCurrentCellAtPoint(ui::Point) override {}
  void TrackMeasurementMenu(int, ui::Point, const SMenuState&, IGraffityVisualizer*) override {}
};

// The free-hand region has to stay first in the list, because both benchmarks cast the pane's
// child 0 to the free-hand graphic. BM_PlainCalls chooses its calls by type[1]: 3 is an ellipse, 8
// two lines, 12 four lines.
GraffityList Records() {
  GraffityList list;
  CGraffity region;
  region.type[0] = 1;
  region.type[1] = 9;
  for (int i = 0; i < 40; ++i) {
    // Forty points on a circle of radius 318 give a circumference of about 2 * pi * 318 = 1,998
    // pixels; around y = 384 it spans 66 to 702 and so stays inside the 768 rows.
    const double t = 2 * std::numbers::pi * i / 40;
    region.spline.AddPoint(S2dPoint{512 + 318 * std::cos(t), 384 + 318 * std::sin(t)});
  }
  region.value = L"A: 79.4 cm\u00b2";
  region.textLocation[0] = 512, region.textLocation[1] = 740;
  list.push_back(region);
  for (int k = 0; k < 7; ++k) {
    CGraffity e;
    e.type[0] = 1;
    e.type[1] = 3;
    const double t = 0.3 * k, c = std::cos(t), s = std::sin(t);
    const double cx = 120 + 120 * k, cy = 150 + 60 * (k % 3), a = 50, b = 25;
    // The first two points end the long axis, the last two the short one at right angles to it.
    // For k = 0 they are (70, 150), (170, 150), (120, 125) and (120, 175).
    CEllipseGraffityGraphic::SetAxisPoints(e, S2dPoint{cx - a * c, cy - a * s},
                                           S2dPoint{cx + a * c, cy + a * s},
                                           S2dPoint{cx + b * s, cy - b * c},
                                           S2dPoint{cx - b * s, cy + b * c});
    e.value = L"Avg: 120";
    e.textLocation[0] = static_cast<int>(cx), e.textLocation[1] = static_cast<int>(cy) + 50;
    list.push_back(e);
  }
  for (int k = 0; k < 8; ++k) {
    CGraffity a;
    a.type[0] = 1;
    a.type[1] = 8;
    const int x = 80 + 110 * k, y = 450 + 20 * (k % 2);
    // Two arms as separate lines, so the apex is stored twice. For k = 0 they run (80, 530) to
    // (120, 450) and (120, 450) to (170, 520).
    const int pts[8] = {x, y + 80, x + 40, y, x + 40, y, x + 90, y + 70};
    std::copy(pts, pts + 8, a.points);
    a.value = L"72 \u00b0";
    a.textLocation[0] = x + 40, a.textLocation[1] = y + 50;
    list.push_back(a);
  }
  for (int k = 0; k < 4; ++k) {
    CGraffity r;
    r.type[0] = 1;
    r.type[1] = 12;
    const int x0 = 60 + 240 * k;
    // Each of the four lines starts in the integer points and ends in the floating-point precise
    // array at the same index; for k = 0 the first runs from (60, 20) to (65, 100).
    for (int i = 0; i < 4; ++i) {
      r.points[2 * i] = x0 + 50 * i;
      r.points[2 * i + 1] = 20;
      r.precise[2 * i] = x0 + 50 * i + 5;
      r.precise[2 * i + 1] = 100;
    }
    r.value = L"CTR: 50.0%";
    r.textLocation[0] = x0 + 75, r.textLocation[1] = 110;
    list.push_back(r);
  }
  return list;
}

struct Fixture {
  Fixture() : records(Records()), owner(records) {
    // The static starts the headless screen once per process, ahead of the first device context.
    static const bool started =
        ui::testkit::StartHeadless(ui::testkit::OneScreen(kWidth, kHeight), "/tmp");
    (void)started;
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, kWidth, kHeight);
    old = dc.SelectObject(bitmap);
    pane = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    pane->SetBounds(ui::Rect{0, 0, kWidth, kHeight});
    pane->SetImage(nullptr, &owner);
    pane->SetView(&view);
    pane->SetFactory(&CreateMeasurementGraphic);
    pane->RebuildMeasurements();
    // An untimed first paint keeps work done only once out of the measured loops.
    pane->Draw(&dc);
  }
  ~Fixture() {
    // GDI does not delete a bitmap that is still selected into a device context, so the old object
    // goes back first.
    dc.SelectObject(old);
    ui::DeleteObject(bitmap);
  }
  // Declared ahead of the owner, which is constructed from it; members are initialised in this
  // order.
  GraffityList records;
  CGraffityListOwner owner;
  CBenchView view;
  cfc::ref<CTextLabelGraphic> pane;
  ui::Dc dc;
  w::HBITMAP bitmap;
  w::HGDIOBJ old;
};

Fixture& Shared() {
  // Created on first use and never deleted, so both benchmarks paint on the same bitmap and the
  // destructor does not run at exit.
  static Fixture* f = new Fixture;
  return *f;
}

void Clear(ui::Dc& dc) {
  const ui::Rect all{0, 0, kWidth, kHeight};
  ui::FillRect(dc, &all, static_cast<w::HBRUSH>(ui::GetStockObject(w::BLACK_BRUSH)));
}

void BM_MeasurementPane(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    Clear(f.dc);
    f.pane->Draw(&f.dc);
  }
  auto* region = dynamic_cast<CFreehandROIGraffityGraphic*>(f.pane->GetChild(0));
  state.counters["outline_pixels"] = region ? static_cast<double>(region->Samples().size()) : 0;
}
BENCHMARK(BM_MeasurementPane)->Unit(benchmark::kMillisecond);

void BM_PlainCalls(benchmark::State& state) {
  Fixture& f = Shared();
  auto* region = dynamic_cast<CFreehandROIGraffityGraphic*>(f.pane->GetChild(0));
  std::vector<ui::Point> outline;
  for (const auto& s : region->Samples()) outline.push_back(ui::Point{s.x, s.y});
  // Width 2 matches the line width CBenchView reports to the pane.
  w::HPEN pen = ui::CreatePen(w::PS_SOLID, 2, w::RGB(255, 0, 0));
  for (auto _ : state) {
    Clear(f.dc);
    w::HGDIOBJ oldPen = f.dc.SelectObject(pen);
    // With the null brush Ellipse draws its outline alone and leaves the inside unfilled.
    w::HGDIOBJ oldBrush = f.dc.SelectObject(ui::GetStockObject(w::NULL_BRUSH));
    ui::Polyline(f.dc, outline.data(), static_cast<int>(outline.size()));
    for (const CGraffity& r : f.records) {
      if (r.type[1] == 3) {
        const auto g = CEllipseGraffityGraphic::GeometryOf(r);
        // A world transform is accepted only in advanced mode. The matrix turns the shape about
        // the origin and then moves it to its centre, so Ellipse gets a box around (0, 0): with no
        // rotation, centre (120, 150) and half-axes 50 and 25, the box lands on x 70 to 170, y 125
        // to 175.
        ui::SetGraphicsMode(f.dc, w::GM_ADVANCED);
        w::XFORM x;
        x.eM11 = static_cast<float>(std::cos(g.rotation));
        x.eM12 = static_cast<float>(std::sin(g.rotation));
        x.eM21 = -x.eM12;
        x.eM22 = x.eM11;
        x.eDx = static_cast<float>(g.centre.x);
        x.eDy = static_cast<float>(g.centre.y);
        ui::SetWorldTransform(f.dc, &x);
        ui::Ellipse(f.dc, static_cast<int>(-g.semiA), static_cast<int>(-g.semiB),
                    static_cast<int>(g.semiA), static_cast<int>(g.semiB));
        // The identity must come back before the mode does, since GDI refuses compatible mode
        // under any other transform; the lines that follow also need untransformed coordinates.
        ui::ModifyWorldTransform(f.dc, nullptr, w::MWT_IDENTITY);
        ui::SetGraphicsMode(f.dc, w::GM_COMPATIBLE);
      } else if (r.type[1] == 8) {
        ui::MoveToEx(f.dc, r.points[0], r.points[1], nullptr);
        ui::LineTo(f.dc, r.points[2], r.points[3]);
        ui::MoveToEx(f.dc, r.points[4], r.points[5], nullptr);
        ui::LineTo(f.dc, r.points[6], r.points[7]);
      } else if (r.type[1] == 12) {
        for (int i = 0; i < 4; ++i) {
          ui::MoveToEx(f.dc, r.points[2 * i], r.points[2 * i + 1], nullptr);
          ui::LineTo(f.dc, static_cast<int>(r.precise[2 * i]), static_cast<int>(r.precise[2 * i + 1]));
        }
      }
    }
    // Restoring in each iteration leaves the pen unselected after the loop, when it is deleted.
    f.dc.SelectObject(oldBrush);
    f.dc.SelectObject(oldPen);
  }
  ui::DeleteObject(pen);
}
BENCHMARK(BM_PlainCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
