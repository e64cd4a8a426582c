// DICOM print's rendering: ten pages of a 14 × 17 inch film at 300 DPI (4200 × 5100, 8-bit
// grey), one 512 × 512 image a page, rendered by the print-page view into the job buffer,
// beside QPainter drawing the same page into a QImage and copying its grey bytes into a
// buffer of the same size. The view's peak memory is one job buffer plus one page bitmap.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_view.h"
#include "viewer/views/child_frame.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// One 8-bit page is 4200 * 5100 = 21,420,000 bytes, so the job buffer of ten pages takes
// 214,200,000.
constexpr int kSize = 512, kWidth = 4200, kHeight = 5100, kPages = 10;

class GreyImage : public CImageEnvelope {
 public:
  explicit GreyImage(int seed) : pixels(std::size_t(kSize) * kSize) {
    // Rows lie one after another without padding, so pixel (x, y) is at y * 512 + x. The mask
    // wraps the gradient: x 100, y 50 and seed 2 give 552, stored as 40. The seed makes the pages
    // differ.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        pixels[std::size_t(y) * kSize + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + seed) & 255);
  }
  bool IsRealImage() const override { return true; }
  std::vector<std::uint8_t> pixels;
};

class Facts : public IPPImageFacts {
 public:
  // Gives out a pointer into the image's own vector, valid only as long as the document keeps that
  // image. For an envelope of another type it returns null with both sizes 0.
  const std::uint8_t* GetGreyPixels(const CImageEnvelope& e, int& width, int& height) override {
    const auto* g = dynamic_cast<const GreyImage*>(&e);
    width = height = g ? kSize : 0;
    return g ? g->pixels.data() : nullptr;
  }
};

// The peak resident size so far (kB), from the kernel's process status.
long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  // Takes the first word of each line as the key and drops the rest of the line, so the next word
  // read is again a key. The result is 0 if the file cannot be opened or has no such entry.
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

struct Setup {
  Setup() {
    // The process id in the name keeps runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-print-dicom-bench-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    ui::testkit::StartHeadless(ui::testkit::OneScreen(1600, 1200), dir.string());
    ui::InitCommonControls();
    // Get never destroys the setup, so no destructor could stop the presenter; the exit handler
    // does it.
    std::atexit([] { ui::StopPresenter(); });
    SetPPImageFacts(&facts);
    page = std::make_unique<CPrintPageImpl>(nullptr, L"");
    CPPLayout& l = page->Layout();
    // One row of one cell with a relative height of 0.8, so each image gets a page to itself and
    // ten images make ten pages.
    l.Rows() = {SPPRow{1, 0.8}};
    l.header.relativeHeight = l.footer.relativeHeight = 0;
    l.paperWidth = 14;
    l.paperHeight = 17;
    // With no margins, header or footer the printable area is the whole sheet, which is why the
    // QPainter side can work out its cell from kWidth and kHeight alone.
    l.marginLeft = l.marginRight = l.marginTop = l.marginBottom = 0;
    // Has to follow the paper size and margins, as it derives the printable area from them.
    l.UpdatePrintableAreaAndAspect();
    doc = std::make_unique<CPPDoc>(page.get());
    for (int i = 0; i < kPages; ++i) doc->SetCellImage(i, std::make_unique<GreyImage>(i));
    main = new ui::MdiFrameWnd;
    main->Create(nullptr, L"bench", w::WS_OVERLAPPEDWINDOW | w::WS_VISIBLE, ui::Rect{0, 0, 1400, 1000});
    ui::CreateContext context;
    context.m_pCurrentDoc = doc.get();
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main);
    frame->Create(nullptr, L"", w::WS_CHILD | w::WS_OVERLAPPEDWINDOW, ui::MdiChildWnd::rectDefault, main, &context);
    frame->InitialUpdateFrame(doc.get(), w::TRUE);
    ui::testkit::PumpPending();
    // Null if the active view is missing or of another class; the benchmark tests for that before
    // it prints.
    view = dynamic_cast<CPPView*>(frame->GetActiveView());
  }
  Facts facts;
  std::unique_ptr<CPrintPageImpl> page;
  std::unique_ptr<CPPDoc> doc;
  ui::MdiFrameWnd* main = nullptr;
  CPPView* view = nullptr;
};

Setup& Get() {
  static Setup* s = new Setup;
  return *s;
}

void BM_ViewIntoJobBuffer(benchmark::State& state) {
  Setup& s = Get();
  // Read after Get, so that the peak reached during setup is not counted. The mark does not fall
  // when memory is freed, so only growth beyond that earlier peak shows.
  const long before = PeakKb();
  for (auto _ : state) {
    // A fresh buffer in each iteration puts its allocation inside the timing, as on the QPainter
    // side.
    std::vector<std::uint8_t> buffer;
    if (!s.view || !s.view->OnDicomPrint(buffer, 1, kPages, 8, kWidth, kHeight)) {
      state.SkipWithError("no rendering");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // The page bitmap is counted at four bytes a pixel: 85,680,000 bytes, and 299,880,000 together
  // with the job buffer. A counter of 1 means the peak grew by just that sum.
  const double job = double(kPages) * kWidth * kHeight, page = 4.0 * kWidth * kHeight;
  state.counters["peak_growth_over_buffer_plus_page"] = (PeakKb() - before) * 1024.0 / (job + page);
}
BENCHMARK(BM_ViewIntoJobBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QPainterPagesCopied(benchmark::State& state) {
  std::vector<QImage> images;
  for (int i = 0; i < kPages; ++i) {
    GreyImage g(i);
    QImage image(kSize, kSize, QImage::Format_Grayscale8);
    // Copied row by row because a QImage decides its own row stride, while the source rows are
    // packed.
    for (int y = 0; y < kSize; ++y)
      std::copy(g.pixels.begin() + std::ptrdiff_t(y) * kSize, g.pixels.begin() + std::ptrdiff_t(y + 1) * kSize,
                image.scanLine(y));
    images.push_back(image);
  }
  // The cell: the printable area's top 80 %, the image fitted and centred.
  const int cellH = static_cast<int>(kHeight * 0.8), side = std::min(kWidth, cellH);
  const QRect target((kWidth - side) / 2, (cellH - side) / 2, side, side);
  for (auto _ : state) {
    std::vector<std::uint8_t> buffer(std::size_t(kPages) * kWidth * kHeight);
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    for (int p = 0; p < kPages; ++p) {
      // The black cell is painted over this grey, which stays visible in the lowest 1020 rows.
      page.fill(QColor(64, 64, 64));
      QPainter painter(&page);
      painter.fillRect(QRect(0, 0, kWidth, cellH), Qt::black);
      painter.drawImage(target, images[std::size_t(p)]);
      // Drawing is finished before the page's rows are read below.
      painter.end();
      std::uint8_t* out = buffer.data() + std::size_t(p) * kWidth * kHeight;
      // Adding 1 before dividing by 3 rounds the mean to the nearest value: 100, 100, 101 gives
      // 100 and 100, 101, 101 gives 101. Equal channels keep their value, so 64 stays 64.
      for (int y = 0; y < kHeight; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < kWidth; ++x)
          *out++ = static_cast<std::uint8_t>((qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]) + 1) / 3);
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_QPainterPagesCopied)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
