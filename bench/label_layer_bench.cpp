// Paging 100 images of 512 x 512 at zoom 1.5 with five measurements on each (a line, a region,
// an ellipse, an angle and a text label): per page the label layer is bound to the image,
// rebuilds its graphics from the records and draws them; beside the same paging over images
// without measurements.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/measurement_graphic.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// 768 is the image side of 512 at zoom 1.5, so one page fills the bitmap exactly.
constexpr int kImages = 100, kSide = 768;

// A stand-alone view with constant answers: editing and the measurement tool are on, selection,
// overlay and momentary zoom are off, and there is no current owner. The callbacks do nothing.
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

// Builds one record of each kind. The offset o runs from 0 to 19 and moves some coordinates of the
// first four, so neighbouring pages differ and page 20 repeats page 0; the text label stays put.
GraffityList FiveMeasurements(int page) {
  GraffityList list;
  const int o = page % 20;
  CGraffity line;
  line.type[0] = 1, line.type[1] = 1;
  // Coordinates are stored as x, y pairs. On page 25 o is 5, so the line runs from (65, 80) to
  // (300, 145).
  const int lp[4] = {60 + o, 80, 300, 140 + o};
  std::copy(lp, lp + 4, line.points);
  for (int i = 0; i < 4; ++i) line.precise[i] = lp[i];
  line.value = L"17.42 cm";
  line.textLocation[0] = 180, line.textLocation[1] = 60;
  list.push_back(line);
  CGraffity region;
  region.type[0] = 1, region.type[1] = 2;
  const int rp[4] = {320, 300 + o, 420, 380};
  std::copy(rp, rp + 4, region.points);
  region.value = L"Avg: 41 HU\nStd: 12\nMin: -3\nMax: 90\nA: 3.74 cm\u00b2";
  region.textLocation[0] = 370, region.textLocation[1] = 400;
  list.push_back(region);
  CGraffity ellipse;
  ellipse.type[0] = 1, ellipse.type[1] = 3;
  // The four points are the ends of the two axes: 100 to 200 across and 270 + o to 330 + o down,
  // which gives a centre of (150, 300 + o) and half axes of 50 and 30.
  CEllipseGraffityGraphic::SetAxisPoints(ellipse, S2dPoint{100, 300.0 + o}, S2dPoint{200, 300.0 + o},
                                         S2dPoint{150, 270.0 + o}, S2dPoint{150, 330.0 + o});
  ellipse.value = L"Avg: 120 HU";
  ellipse.textLocation[0] = 150, ellipse.textLocation[1] = 360;
  list.push_back(ellipse);
  CGraffity angle;
  angle.type[0] = 1, angle.type[1] = 8;
  // The vertex (300, 120) is stored twice, as the end of the first leg and the start of the
  // second.
  const int ap[8] = {250, 200, 300, 120, 300, 120, 380, 190 + o};
  std::copy(ap, ap + 8, angle.points);
  angle.value = L"72 \u00b0";
  angle.textLocation[0] = 320, angle.textLocation[1] = 160;
  list.push_back(angle);
  CGraffity text;
  text.type[0] = 2, text.type[1] = 5;
  // A label has no extent, so both of its points and its text location are the same spot.
  text.points[0] = text.points[2] = 400, text.points[1] = text.points[3] = 60;
  text.value = L"left kidney";
  text.textLocation[0] = 400, text.textLocation[1] = 60;
  list.push_back(text);
  return list;
}

// Holds all that one benchmark run needs: the records, their owners, the layer and the memory
// bitmap it draws into.
struct Pages {
  explicit Pages(bool measured) {
    // The static is shared by all constructions, so the headless screen starts once even though
    // every benchmark run builds a new Pages.
    static const bool started =
        ui::testkit::StartHeadless(ui::testkit::OneScreen(1024, 1024), "/tmp");
    (void)started;
    lists.reserve(kImages);
    for (int i = 0; i < kImages; ++i)
      lists.push_back(measured ? FiveMeasurements(i) : GraffityList{});
    // Owners are built only after lists has stopped growing, so the element passed to each one no
    // longer moves.
    for (auto& l : lists) owners.emplace_back(l);
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, kSide, kSide);
    old = dc.SelectObject(bitmap);
    layer = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    layer->SetBounds(ui::Rect{0, 0, kSide, kSide});
    layer->SetZoom(1.5);
    layer->SetView(&view);
    layer->InstallMeasurementInteractors();
  }
  // The old bitmap goes back into the DC first, because GDI does not delete a bitmap that is still
  // selected.
  ~Pages() {
    dc.SelectObject(old);
    ui::DeleteObject(bitmap);
  }
  // The order matters: SetImage binds the page's records, RebuildMeasurements makes the child
  // graphics from them, and only then are there children to refresh and draw.
  void Page(int i) {
    const ui::Rect all{0, 0, kSide, kSide};
    // The same bitmap serves all pages, so the previous one has to be painted over. This cost is
    // part of both benchmarks.
    ui::FillRect(dc, &all, static_cast<w::HBRUSH>(ui::GetStockObject(w::BLACK_BRUSH)));
    layer->SetImage(nullptr, &owners[static_cast<std::size_t>(i)]);
    layer->RebuildMeasurements();
    // The cast skips children that are not measurement visualizers.
    for (int c = 0; c < layer->GetChildCount(); ++c)
      if (auto* v = dynamic_cast<IGraffityVisualizer*>(layer->GetChild(c))) v->Refresh(true);
    layer->Draw(&dc);
  }
  std::vector<GraffityList> lists;
  std::vector<CGraffityListOwner> owners;
  CBenchView view;
  // Declared after the owners and the view it points to, so it is destroyed before them.
  cfc::ref<CTextLabelGraphic> layer;
  ui::Dc dc;
  w::HBITMAP bitmap;
  w::HGDIOBJ old;
};

void Run(benchmark::State& state, bool measured) {
  Pages pages(measured);
  int i = 0;
  for (auto _ : state) {
    pages.Page(i);
    // After page 99 the index returns to 0, so any number of iterations works.
    i = (i + 1) % kImages;
  }
  // The child count after the last page, not a sum over pages; it shows whether the measurements
  // really became graphics.
  state.counters["children"] = pages.layer->GetChildCount();
}

void BM_PagingWithFiveMeasurements(benchmark::State& state) {
  Run(state, true);
}
BENCHMARK(BM_PagingWithFiveMeasurements)->Unit(benchmark::kMicrosecond);

// The baseline: fill, binding, rebuild and draw are the same, so the difference from the other
// benchmark is the cost of the measurements.
void BM_PagingWithoutMeasurements(benchmark::State& state) {
  Run(state, false);
}
BENCHMARK(BM_PagingWithoutMeasurements)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
