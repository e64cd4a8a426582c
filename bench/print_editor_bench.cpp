// One print page of 20 cells (4 rows of 5) with 512 × 512 grey CT-sized images drawn at
// 1600 × 1200 through the page pane (bands, cell viewports, images fitted, outlines), beside
// QPainter drawing the same 20 images scaled into a QImage.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_page_pane.h"

namespace {

// The cell count has to match the four rows of five set up in both benchmarks.
constexpr int kSize = 512, kWidth = 1600, kHeight = 1200, kCells = 20;

class GreyImage : public CImageEnvelope {
 public:
  explicit GreyImage(int seed) : pixels(std::size_t(kSize) * kSize) {
    // A diagonal gradient, wrapped to a byte and shifted by the seed, so that no two neighbouring
    // cells hold the same picture.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        pixels[std::size_t(y) * kSize + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + seed) & 255);
  }
  bool IsRealImage() const override { return true; }
  std::vector<std::uint8_t> pixels;
};

class Facts : public IPPImageFacts {
 public:
  const std::uint8_t* GetGreyPixels(const CImageEnvelope& e, int& w, int& h) override {
    // With withPixels off, an image is reported as null with size 0, just like an envelope of
    // another type. That leaves the cells in place while no pixels are offered for drawing.
    const auto* g = withPixels ? dynamic_cast<const GreyImage*>(&e) : nullptr;
    w = h = g ? kSize : 0;
    return g ? g->pixels.data() : nullptr;
  }
  bool withPixels = true;
};
// Null until Setup has run, so a benchmark has to call Setup before it switches withPixels.
Facts* g_facts = nullptr;

void Setup() {
  // The initialiser of a static runs once, so the headless start and the registration happen on
  // the first call and later calls do nothing.
  static const bool ready = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-print-editor-bench-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1600, 1200), dir.string());
    std::atexit([] { plat::ui::StopPresenter(); });
    // Static because its address is registered and used by all later runs.
    static Facts facts;
    g_facts = &facts;
    SetPPImageFacts(&facts);
    return true;
  }();
  (void)ready;
}

// state.range(0): 1 with the images' pixels, 0 the page's bands, frames and outlines alone.
void BM_PageThroughPane(benchmark::State& state) {
  Setup();
  g_facts->withPixels = state.range(0) != 0;
  CPrintPageImpl page(nullptr, L"");
  page.Layout().Rows() = {SPPRow{5, 0.2}, SPPRow{5, 0.2}, SPPRow{5, 0.2}, SPPRow{5, 0.2}};
  page.Layout().NormalizeRowHeights();
  CPPDoc doc(&page);
  // The document takes ownership of the images. All cells are filled before the pane builds its
  // children from the document.
  for (int i = 0; i < kCells; ++i) doc.SetCellImage(i, std::make_unique<GreyImage>(i));
  CPPPagePane pane(&doc, nullptr);
  // Children, rectangle and layout are settled before the loop, so that an iteration measures
  // drawing alone.
  pane.BuildChildren();
  pane.SetRect({0, 0, kWidth, kHeight});
  pane.Relayout();
  plat::ui::Dc dc;
  // A new memory device context holds only a 1 x 1 bitmap, so a page-sized one has to be selected
  // before anything can be drawn.
  dc.CreateCompatibleDC(nullptr);
  plat::ui::win::HBITMAP bitmap = plat::ui::CreateCompatibleBitmap(dc.GetSafeHdc(), kWidth, kHeight);
  const auto old = dc.SelectObject(bitmap);
  for (auto _ : state) {
    pane.Draw(&dc);
    // Reading a pixel back makes each iteration depend on the finished drawing.
    benchmark::DoNotOptimize(plat::ui::GetPixel(dc.GetSafeHdc(), 800, 600));
  }
  // A bitmap must not be deleted while it is selected, so the old one goes back in first.
  dc.SelectObject(old);
  plat::ui::DeleteObject(bitmap);
}
BENCHMARK(BM_PageThroughPane)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_QPainterScaledImages(benchmark::State& state) {
  std::vector<QImage> images;
  for (int i = 0; i < kCells; ++i) {
    GreyImage g(i);
    QImage image(kSize, kSize, QImage::Format_Grayscale8);
    for (int y = 0; y < kSize; ++y)
      std::copy(g.pixels.begin() + std::ptrdiff_t(y) * kSize,
                g.pixels.begin() + std::ptrdiff_t(y + 1) * kSize, image.scanLine(y));
    images.push_back(image);
  }
  QImage target(kWidth, kHeight, QImage::Format_RGB32);
  // A cell is 320 x 300, so the images are 300 square with 10 pixels left on either side. Image 7
  // is in column 2 of row 1 and lands at x = 650, y = 300.
  const int cw = kWidth / 5, ch = kHeight / 4, side = std::min(cw, ch);
  for (auto _ : state) {
    QPainter painter(&target);
    target.fill(Qt::black);
    for (int i = 0; i < kCells; ++i) {
      const int x = (i % 5) * cw + (cw - side) / 2, y = (i / 5) * ch + (ch - side) / 2;
      painter.drawImage(QRect(x, y, side, side), images[std::size_t(i)]);
    }
    painter.end();
    benchmark::DoNotOptimize(target.pixel(800, 600));
  }
}
BENCHMARK(BM_QPainterScaledImages)->Unit(benchmark::kMillisecond);

}  // namespace
