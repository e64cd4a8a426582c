// Printing print pages headless: a three-page job through the PDF printer read back with
// pdftoppm against the raster printer's pages of the same job and the reference pages, the
// true-size bar measured in printer pixels, fitting and centring, the metrics given back; the
// calibration test page and the stored resolutions; DICOM print's film choice, job buffer and
// the pixels sent; the DICOM print dialog and the printer-type question.
#include "viewer/printeditor/pp_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/framework/print.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/foundation/reg_rw.h"
#include "viewer/printeditor/pp_dicom_print_dlg.h"
#include "viewer/printeditor/pp_page_pane.h"
#include "viewer/printeditor/pp_view.h"
#include "viewer/printeditor/printer_calibration.h"
#include "viewer/printeditor/tests/pp_test_images.h"
#include "viewer/views/child_frame.h"

using namespace pptest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace fs = std::filesystem;

namespace {

// The static is filled on the first call, so one directory serves the whole run, and the process
// id in its name keeps test programs running side by side from sharing files.
fs::path WorkDir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("zor-ppprint-" + std::to_string(plat::ProcessId()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The static makes the start-up happen once per process, so each test can call this without caring
// which one runs first.
void Headless() {
  static const bool ok = [] {
    const bool started = ui::testkit::StartHeadless(ui::testkit::OneScreen(1600, 1200), WorkDir().string());
    ui::InitCommonControls();
    // The registry is kept in a file of the work directory, so what the calibration tests store
    // lands there.
    plat::reg::SetStoreFile(WorkDir() / "registry.store");
    return started;
  }();
  (void)ok;
}

// Zero means the command succeeded. Callers put paths in single quotes because the text goes
// through a shell.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// An RGB picture read through netpbm's pngtopnm.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Packs a pixel as 0xRRGGBB, the layout that the low 24 bits of a raster page's pixels are
  // compared in. The position must lie inside the picture.
  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
  }
};

bool ReadPng(const fs::path& png, Picture& out) {
  const fs::path ppm = WorkDir() / (png.filename().string() + ".ppm");
  if (Shell("pngtopnm '" + png.string() + "' > '" + ppm.string() + "' 2>/dev/null") != 0) return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  // Exactly one separator follows the maximum value, and the pixels start right after it. Skipping
  // all whitespace here would swallow leading pixels whose bytes happen to be blanks or line
  // feeds.
  in.get();
  // P6 is colour and P5 grey, and pngtopnm picks one by the picture's content. With a maximum
  // other than 255 the bytes could not be compared directly, so such a picture is refused.
  if ((magic != "P6" && magic != "P5") || maxval != 255) return false;
  const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
  out.rgb.resize(n * 3);
  if (magic == "P6") {
    in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
    return bool(in);
  }
  std::vector<char> grey(n);
  in.read(grey.data(), static_cast<std::streamsize>(n));
  // Grey is spread over three channels, so At and the comparisons need not know which kind was
  // read.
  for (std::size_t i = 0; i < n; ++i) out.rgb[3 * i] = out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = static_cast<std::uint8_t>(grey[i]);
  return bool(in);
}

// Writes a raster page as PNG (through pnmtopng).
bool WritePng(const ui::RasterPage& page, const fs::path& png) {
  const fs::path ppm = WorkDir() / (png.filename().string() + ".out.ppm");
  {
    // The block around the stream closes it, and so flushes it, before pnmtopng opens the file.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << page.width << " " << page.height << "\n255\n";
    for (std::uint32_t p : page.pixels) {
      const char c[3] = {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
      out.write(c, 3);
    }
  }
  return Shell("pnmtopng '" + ppm.string() + "' > '" + png.string() + "' 2>/dev/null") == 0;
}

// The longest run of white pixels (the PDF's within 15 levels) between two dark ones in any row of [top, bottom).
int WhiteRun(const std::function<std::uint32_t(int, int)>& at, int width, int top, int bottom) {
  // Judges pixels by their blue channel only, which is enough for black, white and grey pages.
  int best = 0;
  for (int y = top; y < bottom; ++y) {
    int run = -1;  // -1: no dark pixel yet
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = at(x, y) & 0xFFFFFF;
      if ((p & 0xFF) >= 0xF0) {
        if (run >= 0) ++run;
      } else if ((p & 0xFF) < 0x30) {
        // A run counts only when a dark pixel closes it, and starts only after one, so white paper
        // on either side of the page is left out. A row of dark, three white, dark gives 3.
        best = std::max(best, run);
        run = 0;
      }  // an edge pixel between the two neither counts nor ends the run
    }
  }
  return best;
}

// Whether a pixel of a equals one of b's within one pixel of it, each channel within 8.
bool NearMatch(std::uint32_t a, const std::function<std::uint32_t(int, int)>& b, int x, int y) {
  // Reads b from one pixel before to one pixel after the position, so callers have to keep away
  // from the outermost pixels of the area.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const std::uint32_t c = b(x + dx, y + dy);
      bool same = true;
      for (int s = 0; s < 24; s += 8)
        same = same && std::abs(int((a >> s) & 0xFF) - int((c >> s) & 0xFF)) <= 8;
      if (same) return true;
    }
  return false;
}

// A white bar of 200 × 20 pixels of 0.5 mm, with the page number as a small dark block.
std::unique_ptr<TestImage> Bar(int number) {
  // At 0.5 mm a pixel the 200 pixels are 100 mm, the length that the tests measure in printer
  // dots.
  auto image = std::make_unique<TestImage>(L"bar" + std::to_wstring(number), L"s", number, 0.5);
  image->greyWidth = 200;
  image->greyHeight = 20;
  image->grey.assign(200 * 20, 255);
  // The block is 10, 20 or 30 pixels long on row 5 for numbers 0, 1 and 2. It makes the pages
  // distinguishable, while the other rows keep the full white run for WhiteRun.
  for (int x = 0; x < 10 * (number + 1); ++x) image->grey[5 * 200 + 5 + x] = 0;
  return image;
}

// With dpiY left at 0 the tests expect the resolution in dpi to hold in both directions.
ui::PrinterInfo Printer(const std::wstring& name, ui::PrinterInfo::Kind kind, int dpi, int dpiY = 0) {
  ui::PrinterInfo p;
  p.name = name;
  p.kind = kind;
  p.dpi = dpi;
  p.dpiY = dpiY;
  // The output is held by a shared pointer, so copies of this PrinterInfo handed to SetPrinters
  // write into the same page list that the test reads afterwards.
  if (kind == ui::PrinterInfo::Kind::kRaster) p.raster = std::make_shared<ui::RasterOutput>();
  return p;
}

// Stands in for the viewer's services: it supplies the printers and the transport a test has set,
// and keeps the notices and offers for checking.
struct Notices : IPPPrintServices {
  std::vector<CDicomPrinterInfo> printers;
  IDicomPrintTransport* transport = nullptr;
  std::vector<std::wstring> texts;
  int choose = 0;
  std::vector<CDicomPrinterInfo> offered;
  struct Progress : IDicomPrintProgress {
    void OnStart(std::uint64_t) override {}
    void OnComplete() override {}
    void OnError(const std::wstring&) override {}
  } progress;
  std::vector<CDicomPrinterInfo> DicomPrinters() override { return printers; }
  IDicomPrintTransport* DicomTransport() override { return transport; }
  IDicomPrintProgress* Progress() override { return &progress; }
  // Replaces the printer dialog: keeps what was offered, asks for two copies and answers with the
  // index in choose. The DICOM test looks for these two copies in the request, which shows that
  // changes to the job made here are carried on.
  int ChoosePrinter(const std::vector<CDicomPrinterInfo>& offers, CDicomPrintInfo& job, CPPDoc*) override {
    offered = offers;
    job.printer.copies = 2;
    return choose;
  }
  void Notify(const std::wstring& text) override { texts.push_back(text); }
};

class PPPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the windows created below need the headless screen.
    Headless();
    SetPPImageFacts(&facts_.facts);
    SetPPPrintServices(&notices_);
    main_ = new ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Vardex", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                              ui::Rect{0, 0, 1400, 1000}));
    // One cell to a page, so image index i lies on page i.
    page_ = MakePage({1});
    CPPLayout& l = page_->Layout();
    l.header.relativeHeight = l.footer.relativeHeight = 0;
    l.paperWidth = 7;
    l.paperHeight = 9;
    l.marginLeft = l.marginRight = l.marginTop = l.marginBottom = 0.25;
    // Called after the paper size and margins are set because it derives the printable area from
    // them: 7 × 9 inches less 0.25 on each side gives 6.5 × 8.5.
    l.UpdatePrintableAreaAndAspect();
    l.SetTrueSizePrinting(true);
    doc_ = std::make_unique<CPPDoc>(page_.get());
  }
  // The windows go first and their pending messages are handled while the document still exists;
  // doc_ and page_ are destroyed only with the fixture. The hooks are global, so they are cleared
  // before the objects they point to disappear.
  void TearDown() override {
    if (main_ && ui::IsWindow(main_->m_hWnd)) main_->DestroyWindow();
    ui::testkit::PumpPending();
    SetPagePaneFactory(nullptr);
    SetPPPrintServices(nullptr);
    SetCalibrationRegistry(nullptr);
    // Replaces the test's printers, so the next test does not start with their outputs.
    ui::SetPrinters({Printer(L"Zor PDF", ui::PrinterInfo::Kind::kPdf, 300)});
  }
  // Builds the view the way the application does, through a child frame whose create context names
  // the document and the view class. Gives null when the frame cannot be created or its active
  // view is not a CPPView, so callers assert on the result.
  CPPView* Open() {
    ui::CreateContext context;
    context.m_pCurrentDoc = doc_.get();
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW,
                       ui::MdiChildWnd::rectDefault, main_, &context))
      return nullptr;
    frame->InitialUpdateFrame(doc_.get(), win::TRUE);
    frame->MoveWindow(ui::Rect{0, 0, 640, 760}, win::TRUE);
    main_->MDIActivate(frame);
    // Lets the queued messages from creating, sizing and activating the frame run before a test
    // uses the view.
    ui::testkit::PumpPending();
    return dynamic_cast<CPPView*>(frame->GetActiveView());
  }
  // Fills pages 0 to 2; the document then has an empty page after them, so LastPageIndex is 3.
  void FillThreePages() {
    for (int i = 0; i < 3; ++i) doc_->SetCellImage(i, Bar(i));
  }
  FactsScope facts_;
  Notices notices_;
  ui::MdiFrameWnd* main_ = nullptr;
  std::unique_ptr<CPrintPageImpl> page_;
  std::unique_ptr<CPPDoc> doc_;
};

TEST_F(PPPrintTest, ThreePagesToPdfMatchTheRasterPagesAndPrintTrueSize) {
  const fs::path pdf = WorkDir() / "job.pdf";
  ui::PrinterInfo pdfPrinter = Printer(L"Test PDF", ui::PrinterInfo::Kind::kPdf, 300);
  // The PDF is written straight to this file, where pdftoppm picks it up.
  pdfPrinter.output = pdf.wstring();
  ui::PrinterInfo raster = Printer(L"Test Raster", ui::PrinterInfo::Kind::kRaster, 300);
  ui::SetPrinters({pdfPrinter, raster});
  FillThreePages();
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(doc_->LastPageIndex(), 3);
  // Shows a page other than the first, so that coming back to page 1 after printing cannot be
  // mistaken for a reset to 0.
  doc_->GoToPage(1);
  const SPPPageMetrics before = SPPPageMetrics::Take(*doc_->GetLayout());

  // Both jobs come from the same view and document, one after the other, so the second also
  // depends on the first having put the layout back.
  ASSERT_TRUE(view->PrintPages(L"Test Raster"));
  ASSERT_TRUE(view->PrintPages(L"Test PDF"));
  // The layout's metrics and the shown page are back.
  const SPPPageMetrics after = SPPPageMetrics::Take(*doc_->GetLayout());
  EXPECT_EQ(after.marginLeft, before.marginLeft);
  EXPECT_EQ(after.marginTop, before.marginTop);
  EXPECT_EQ(after.paperWidth, before.paperWidth);
  EXPECT_EQ(after.printableHeight, before.printableHeight);
  EXPECT_EQ(doc_->GetCurrentPage(), 1);
  EXPECT_FALSE(view->IsPrinting());
  EXPECT_TRUE(notices_.texts.empty());

  // Three pages, not four: the empty page at the end is not printed.
  ASSERT_EQ(raster.raster->pages.size(), 3u);
  // At 300 DPI one picture pixel is one printer dot. With fewer than ten pages pdftoppm names the
  // files page-1.png and so on, without leading zeros.
  ASSERT_EQ(Shell("pdftoppm -r 300 -png '" + pdf.string() + "' '" + (WorkDir() / "page").string() + "'"), 0);
  // A4 at 300 DPI with 5 mm margins: the printable area of 2362 × 3389 dots at (59, 59).
  const int offset = 59;
  for (int p = 0; p < 3; ++p) {
    const ui::RasterPage& page = raster.raster->pages[static_cast<std::size_t>(p)];
    // A4 is 210 mm or 2480 dots wide; less 59 dots (5 mm) on each side that leaves 2362.
    ASSERT_EQ(page.width, 2362);
    ASSERT_EQ(page.height, 3389);
    Picture pic;
    ASSERT_TRUE(ReadPng(WorkDir() / ("page-" + std::to_string(p + 1) + ".png"), pic)) << p;
    ASSERT_EQ(pic.width, 2480);
    ASSERT_NEAR(pic.height, 3508, 1);  // 297 mm: 3507.9 dots
    long off = 0;
    // The PDF picture shows the whole sheet and the raster page only its printable area, so the
    // PDF is read 59 dots further in.
    const auto pdfAt = [&](int x, int y) { return pic.At(x + offset, y + offset); };
    // Every second pixel in both directions keeps the comparison quick. Starting at 1 and stopping
    // one short keeps NearMatch's neighbours within the page's area.
    for (int y = 1; y < page.height - 1; y += 2)
      for (int x = 1; x < page.width - 1; x += 2)
        if (!NearMatch(page.At(x, y), pdfAt, x, y)) ++off;
    EXPECT_EQ(off, 0) << "page " << p;
    // The bar of 200 pixels of 0.5 mm prints 100 mm: 1181 dots at 300 DPI.
    const int run = WhiteRun([&](int x, int y) { return page.At(x, y); }, page.width, 1000, 2400);
    // 100 / 25.4 × 300 = 1181.1 dots; two dots are allowed for rounding at the bar's ends.
    EXPECT_NEAR(run, 1181, 2) << "raster page " << p;
    const int pdfRun = WhiteRun(pdfAt, page.width, 1000, 2400);
    EXPECT_NEAR(pdfRun, 1181, 2) << "PDF page " << p;
    // Against the reference page (regenerate with ZOR_WRITE_REFERENCE=1).
    const fs::path reference = fs::path(ZOR_TEST_DATA) / ("print_page" + std::to_string(p + 1) + ".png");
    // Written before it is read below, so a run with the variable set compares the page with its
    // own fresh picture.
    if (std::getenv("ZOR_WRITE_REFERENCE")) WritePng(page, reference);
    Picture ref;
    ASSERT_TRUE(ReadPng(reference, ref)) << reference;
    ASSERT_EQ(ref.width, page.width);
    long refOff = 0;
    // The same printer drew the reference, so unlike the PDF comparison this one allows no
    // difference in colour or place; it samples every third pixel.
    for (int y = 0; y < page.height; y += 3)
      for (int x = 0; x < page.width; x += 3)
        if ((ref.At(x, y) & 0xFFFFFF) != (page.At(x, y) & 0xFFFFFF)) ++refOff;
    EXPECT_EQ(refOff, 0) << "page " << p;
  }
  // The pages differ by their number block.
  EXPECT_NE(raster.raster->pages[0].pixels, raster.raster->pages[1].pixels);
}

TEST_F(PPPrintTest, UncalibratedImagesOnATrueSizePageAreToldOnce) {
  ui::PrinterInfo raster = Printer(L"Test Raster", ui::PrinterInfo::Kind::kRaster, 100);
  ui::SetPrinters({raster});
  // One calibrated and one uncalibrated image on two pages: a single uncalibrated one is enough
  // for the notice.
  doc_->SetCellImage(0, Bar(0));
  doc_->SetCellImage(1, std::make_unique<TestImage>(L"u", L"s", 1, 0));  // not calibrated
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  // The view's print command goes to the default printer's dialog: answered with OK.
  ui::testkit::AnswerNextModal([](ui::Hwnd print) {
    ui::SendMessage(print, win::WM_COMMAND, win::MAKEWPARAM(win::IDOK, win::BN_CLICKED), 0);
  });
  // The print dialog runs modally inside this call, so its answer had to be armed beforehand; once
  // the call returns, the notice and the pages can be checked.
  ui::SendMessage(view->m_hWnd, win::WM_COMMAND, 32893, 0);
  ASSERT_EQ(notices_.texts.size(), 1u);
  EXPECT_EQ(notices_.texts[0], L"Some images on the print page are not calibrated.\nThose images will not be printed in true size.");
  // The notice does not stop the job: the page with the uncalibrated image is printed too.
  EXPECT_EQ(raster.raster->pages.size(), 2u);
}

TEST(PPPrintFit, LargerPagesShrinkUniformlySmallerOnesAreCentred) {
  Headless();
  struct Case {
    double paperW, paperH, margin;
    bool trueSize;
    bool fitted;
    double factor;  // of the page size
  };
  // A device of 2244 × 3271 dots at 300 DPI (7.48 × 10.9 inches).
  const Case cases[] = {
      {7, 9, 0.25, true, true, 1},         // smaller: centred, not scaled
      {11, 17, 0.5, false, true, 3271.0 / 4800},  // taller than the device: scaled by height
      {11, 17, 0.5, true, false, 1},       // true size: unscaled, uncentred
  };
  // In the second case 11 × 17 inches less the margins leave 10 × 16, or 3000 × 4800 dots. The
  // device allows 2244 / 3000 = 0.748 across but only 3271 / 4800 = 0.681 down, and the smaller
  // factor applies to both.
  for (const Case& c : cases) {
    CPPLayout l;
    l.paperWidth = c.paperW;
    l.paperHeight = c.paperH;
    l.marginLeft = l.marginRight = l.marginTop = l.marginBottom = c.margin;
    l.UpdatePrintableAreaAndAspect();
    l.SetTrueSizePrinting(c.trueSize);
    // FitLayoutToDevice changes the layout in place, so the proportions to compare with are kept
    // in a copy.
    const CPPLayout before(l);
    EXPECT_EQ(FitLayoutToDevice(l, 2244, 3271, 300, 300), c.fitted) << c.paperW;
    EXPECT_NEAR(l.paperWidth, c.paperW * c.factor, 1e-9);
    // One factor for both directions leaves the page's proportions as they were.
    EXPECT_NEAR(l.printableHeight / l.printableWidth, before.printableHeight / before.printableWidth, 1e-9);
    if (!c.fitted) {
      EXPECT_EQ(l.marginLeft, c.margin);
      continue;
    }
    // Centred: the page's dots and the device's differ by the same on both sides.
    const double left = l.marginLeft * 300, right = 2244 - (l.marginLeft + l.printableWidth) * 300;
    // The margin counts from the device's first dot. For 7 × 9 the printable 6.5 inches are 1950
    // dots, so (2244 - 1950) / 2 = 147 dots, or 0.49 inch, lie on each side.
    EXPECT_NEAR(left, right, 1.0) << c.paperW;
    const double top = l.marginTop * 300, bottom = 3271 - (l.marginTop + l.printableHeight) * 300;
    EXPECT_NEAR(top, bottom, 1.0) << c.paperW;
  }
}

TEST_F(PPPrintTest, LargerPageShrinksOnTheRasterPrinterAndTheMetricsComeBack) {
  ui::PrinterInfo raster = Printer(L"Test Raster", ui::PrinterInfo::Kind::kRaster, 100);
  ui::SetPrinters({raster});
  CPPLayout& l = page_->Layout();
  // A true-size page would not be scaled, so it is switched off before a paper larger than the
  // device is set.
  l.SetTrueSizePrinting(false);
  l.paperWidth = 11;
  l.paperHeight = 17;
  l.UpdatePrintableAreaAndAspect();
  FillThreePages();
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  const SPPPageMetrics before = SPPPageMetrics::Take(l);
  ASSERT_TRUE(view->PrintPages(L"Test Raster"));
  const SPPPageMetrics after = SPPPageMetrics::Take(l);
  EXPECT_EQ(after.paperHeight, before.paperHeight);
  EXPECT_EQ(after.printableWidth, before.printableWidth);
  EXPECT_EQ(after.marginBottom, before.marginBottom);
  ASSERT_EQ(raster.raster->pages.size(), 3u);
  // The page's grey ground spans the device's height less the margins, scaled to fit.
  const ui::RasterPage& page = raster.raster->pages[0];
  // Finds the extent of the page on its middle column and middle row, from the first to the last
  // pixel that is not white. -1 stands for none found yet.
  int topGrey = -1, bottomGrey = -1, leftGrey = -1, rightGrey = -1;
  for (int y = 0; y < page.height; ++y)
    if ((page.At(page.width / 2, y) & 0xFFFFFF) != 0xFFFFFF) {
      if (topGrey < 0) topGrey = y;
      bottomGrey = y;
    }
  for (int x = 0; x < page.width; ++x)
    if ((page.At(x, page.height / 2) & 0xFFFFFF) != 0xFFFFFF) {
      if (leftGrey < 0) leftGrey = x;
      rightGrey = x;
    }
  const int devW = page.width - 2 * 19, devH = page.height - 2 * 19;  // 5 mm at 100 DPI
  const double pw = before.printableWidth * 100, ph = before.printableHeight * 100;  // 10.5 × 16.5
  // The page is 1050 × 1650 dots before scaling, cut to whole dots. The smaller ratio wins, so the
  // page fits in both directions.
  const double factor = std::min(devH / double(int(ph)), devW / double(int(pw)));
  EXPECT_NEAR(bottomGrey - topGrey + 1, ph * factor, 2);
  EXPECT_NEAR(rightGrey - leftGrey + 1, pw * factor, 2);
  EXPECT_NEAR(leftGrey, (devW - pw * factor) / 2, 2) << "centred across the device width";
}

// ---- calibration

class CalibrationTest : public PPPrintTest {
 protected:
  void SetUp() override {
    PPPrintTest::SetUp();
    // The registry store is shared by the whole process, so values left by an earlier calibration
    // test are removed before this one starts.
    plat::reg::DeleteTree(plat::HKEY_CURRENT_USER, L"Software\\ZorPrintTest");
    ASSERT_TRUE(registry_.CreateKey(L"ZorPrintTest", L"Vardex", L"Settings", false));
    // The base class's TearDown clears this pointer before registry_ is destroyed.
    SetCalibrationRegistry(&registry_);
  }
  // Gives the settings as exported text, so a test can check how a value is stored as well as what
  // reading it returns. An unopened key gives an empty text, which fails the searches.
  std::string ExportText() {
    plat::HKEY key = nullptr;
    if (plat::reg::OpenKey(plat::HKEY_CURRENT_USER, L"Software\\ZorPrintTest\\Vardex\\Settings", &key) != 0)
      return {};
    const fs::path file = WorkDir() / "export.reg";
    plat::reg::ExportKey(key, file);
    plat::reg::CloseKey(key);
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // The export may be UTF-16: keep the ASCII bytes.
    std::string ascii;
    for (char c : text)
      if (c != 0) ascii += c;
    return ascii;
  }
  CRegRW registry_;
};

TEST_F(CalibrationTest, TestPageSquareRulersAndStoredResolution) {
  const fs::path pdf = WorkDir() / "calibration.pdf";
  ui::PrinterInfo pdfPrinter = Printer(L"Cal PDF", ui::PrinterInfo::Kind::kPdf, 300);
  pdfPrinter.output = pdf.wstring();
  ui::PrinterInfo raster = Printer(L"Cal Raster", ui::PrinterInfo::Kind::kRaster, 300);
  ui::SetPrinters({pdfPrinter, raster});
  EXPECT_EQ(GetCalibratedDpiX(L"Cal PDF"), 0.0) << "never calibrated";

  CPrinterCalibration calibration;
  // The resolution is worked out from the printed pixels, which exist only after PrintWith.
  EXPECT_FALSE(calibration.StoreMeasuredSizes(99.9, 99.9, true)) << "no test page printed yet";
  ui::PrintDialog dialog(win::FALSE);
  // The printer is chosen by name on the dialog object, without showing the dialog.
  dialog.m_pd.printerName = L"Cal PDF";
  ASSERT_TRUE(calibration.PrintWith(dialog));
  // 100 mm at 300 DPI would be 1181.1 dots. The square is 1180, and that count is the one divided
  // by the measured size later.
  EXPECT_EQ(calibration.GetPrintedHorizontal(), 1180);
  EXPECT_EQ(calibration.GetPrinterName(), L"Cal PDF");
  ASSERT_EQ(Shell("pdftoppm -r 300 -png '" + pdf.string() + "' '" + (WorkDir() / "cal").string() + "'"), 0);
  Picture pic;
  ASSERT_TRUE(ReadPng(WorkDir() / "cal-1.png", pic));
  // The square's outline from (100, 100) to (1279, 1279) of the printable area, at (59, 59).
  const int o = 59;
  // Two thresholds: below 96 is certainly the line, below 200 also takes in edge pixels that the
  // PDF rendering has softened. darkNear further accepts the next pixel to the right.
  auto dark = [&](int x, int y) { return (pic.At(x + o, y + o) & 0xFF) < 96; };
  auto grey = [&](int x, int y) { return (pic.At(x + o, y + o) & 0xFF) < 200; };
  auto darkNear = [&](int x, int y) { return grey(x, y) || grey(x + 1, y); };
  EXPECT_TRUE(dark(100, 700) && darkNear(1279, 700) && darkNear(700, 1279)) << "the square's sides";
  // Two or three pixels beyond the outline must be light again, which pins the square's size from
  // outside as the check above does from inside.
  EXPECT_FALSE(dark(98, 700) || dark(1282, 700) || dark(700, 1282)) << "1180 pixels across";
  // The top ruler's ticks: white lines with a black copy one pixel on, every half centimetre.
  EXPECT_FALSE(grey(100 + 58, 110)) << "a white tick half a centimetre in";
  EXPECT_TRUE(darkNear(100 + 60, 110)) << "its black copy";
  // The if only limits the scope of d2; its condition is true, so the block runs.
  if (ui::PrintDialog d2(win::FALSE); true) {
    d2.m_pd.printerName = L"Cal Raster";
    CPrinterCalibration again;
    ASSERT_TRUE(again.PrintWith(d2));
    const fs::path reference = fs::path(ZOR_TEST_DATA) / "calibration_page.png";
    if (std::getenv("ZOR_WRITE_REFERENCE")) WritePng(raster.raster->pages.at(0), reference);
    Picture ref;
    ASSERT_TRUE(ReadPng(reference, ref));
    const ui::RasterPage& page = raster.raster->pages.at(0);
    ASSERT_EQ(ref.width, page.width);
    long off = 0;
    // Every pixel is compared, not a sample, because a ruler tick is too thin to be caught for
    // certain by skipping pixels.
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if ((ref.At(x, y) & 0xFFFFFF) != (page.At(x, y) & 0xFFFFFF)) ++off;
    EXPECT_EQ(off, 0);
  }

  // A measured 99.9 mm: 1180 × 25.4 / 99.9 pixels per inch, as "%f".
  EXPECT_FALSE(calibration.StoreMeasuredSizes(9.99, 99.9, true)) << "a slip of one digit";
  // The refused 9.99 above leaves the printed size in place, so the corrected measurement can be
  // stored without printing again.
  ASSERT_TRUE(calibration.StoreMeasuredSizes(99.9, 99.9, true));
  EXPECT_NEAR(GetCalibratedDpiX(L"Cal PDF"), 300.02, 0.005);
  const std::string text = ExportText();
  EXPECT_NE(text.find("PrinterCalibration\\Cal PDF\\DpiXInInch]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"300.020020\""), std::string::npos) << text;
  // Inches: 1180 / 3.9.
  ASSERT_TRUE(calibration.StoreMeasuredSizes(3.9, 3.9, false));
  // Storing again replaces the value for millimetres: 1180 / 3.9 = 302.56. The value is kept as
  // text with six decimals, hence the small tolerance.
  EXPECT_NEAR(GetCalibratedDpiY(L"Cal PDF"), 1180 / 3.9, 1e-4);
  // A network printer's name is one key component.
  EXPECT_EQ(CalibrationSetting(L"\\\\server\\film", false), L"PrinterCalibration\\%5C%5Cserver%5Cfilm\\DpiXInInch");
}

TEST_F(CalibrationTest, DifferentResolutionsGiveTwoValuesAndTheNextPrintUsesThem) {
  ui::PrinterInfo raster = Printer(L"Wide Raster", ui::PrinterInfo::Kind::kRaster, 600, 300);
  ui::SetPrinters({raster});
  CPrinterCalibration calibration;
  ui::PrintDialog dialog(win::FALSE);
  dialog.m_pd.printerName = L"Wide Raster";
  ASSERT_TRUE(calibration.PrintWith(dialog));
  // The same 100 mm side takes twice as many dots across as down, because the printer has 600 DPI
  // across and 300 down.
  EXPECT_EQ(calibration.GetPrintedHorizontal(), 2360);
  EXPECT_EQ(calibration.GetPrintedVertical(), 1180);
  // Two different measurements keep the directions apart: across 2360 × 25.4 / 99.5 = 602.45, down
  // 1180 × 25.4 / 100 = 299.72.
  ASSERT_TRUE(calibration.StoreMeasuredSizes(99.5, 100, true));
  EXPECT_NEAR(GetCalibratedDpiX(L"Wide Raster"), 2360 * 25.4 / 99.5, 1e-4);  // 602.45
  EXPECT_NEAR(GetCalibratedDpiY(L"Wide Raster"), 1180 * 25.4 / 100, 1e-4);
  // The next print of a page draws at the calibrated resolutions: the bar of 100 mm.
  doc_->SetCellImage(0, Bar(0));
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->PrintPages(L"Wide Raster"));
  // The first page is the calibration test page, the second the print page.
  ASSERT_EQ(raster.raster->pages.size(), 2u);
  const ui::RasterPage& page = raster.raster->pages[1];
  const int run = WhiteRun([&](int x, int y) { return page.At(x, y); }, page.width, 0, page.height);
  // At the calibrated 602.45 DPI the bar is 2371.9 dots; at the nominal 600 it would be 2362.2.
  // The tolerance of 3 is small enough to tell them apart.
  EXPECT_NEAR(run, 100 / 25.4 * (2360 * 25.4 / 99.5), 3);
}

TEST_F(CalibrationTest, DialogPrintsValidatesAndStores) {
  ui::PrinterInfo raster = Printer(L"Dialog Raster", ui::PrinterInfo::Kind::kRaster, 300);
  ui::SetPrinters({raster});
  // Sends the notification that a press of the button would send to the dialog, and returns when
  // the dialog has handled it.
  auto click = [](ui::Hwnd h, int id) {
    ui::SendMessage(h, win::WM_COMMAND, win::MAKEWPARAM(id, win::BN_CLICKED), 0);
  };
  // An empty side closes the dialog as Cancel and stores nothing.
  {
    CPrinterCalibrationDlg dialog;
    ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
      EXPECT_EQ(ui::IsDlgButtonChecked(h, CPrinterCalibrationDlg::kMm), win::BST_CHECKED);
      // These controls start disabled; further down the box for the horizontal side is expected to
      // be enabled after printing and a click on kValidationFailed.
      for (int id : {1540, 1534, 1533, 1538, 1532, 1539, 1535})
        EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(h, id))) << id;
      // Posted rather than sent, so this handler has returned before the dialog ends.
      ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
  }
  CPrinterCalibrationDlg dialog;
  bool stayed = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    // The test page through the viewer's print dialog (its OK takes the default printer).
    ui::testkit::AnswerNextModal([&](ui::Hwnd print) {
      ui::SendMessage(print, win::WM_COMMAND, win::MAKEWPARAM(win::IDOK, win::BN_CLICKED), 0);
    });
    // The print dialog opens inside this click, so its answer is armed inside the outer handler
    // just before.
    click(h, CPrinterCalibrationDlg::kPrint);
    click(h, CPrinterCalibrationDlg::kValidationFailed);
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(h, CPrinterCalibrationDlg::kHorizontal)));
    ui::SetWindowText(ui::GetDlgItem(h, CPrinterCalibrationDlg::kHorizontal), L"9.99");
    ui::SetWindowText(ui::GetDlgItem(h, CPrinterCalibrationDlg::kVertical), L"99.9");
    // Sent, not posted: the check of the two sides has finished when the next line looks at the
    // dialog and the focus.
    ui::SendMessage(h, win::WM_COMMAND, win::IDOK, 0);
    stayed = ui::IsWindow(h) && ui::GetFocus() == ui::GetDlgItem(h, CPrinterCalibrationDlg::kHorizontal);
    ui::SetWindowText(ui::GetDlgItem(h, CPrinterCalibrationDlg::kHorizontal), L"99.9");
    ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0);
  });
  // The dialog ends with Cancel even after storing, so success shows only in the stored resolution
  // checked below.
  EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
  EXPECT_TRUE(stayed) << "a side off by a digit keeps the dialog open on that box";
  // One page in all: correcting the refused side did not print the test page again.
  EXPECT_EQ(raster.raster->pages.size(), 1u);
  EXPECT_EQ(raster.raster->documents.at(0), L"Printer Calibration");
  EXPECT_NEAR(GetCalibratedDpiX(L"Dialog Raster"), 1180 * 25.4 / 99.9, 1e-4);
}

TEST(PPCalibration, MeasuredSidesOutsideFiveToTwentyCentimetresAreRefused) {
  struct Case {
    double value;
    bool mm, ok;
  };
  // The ends 50 and 200 mm are allowed. Inches are held to the same lengths: 3.9 is 99 mm, 0.39
  // only 9.9 mm. Refusing 0 also matters because the resolution is found by dividing by the side.
  const Case cases[] = {{99.9, true, true}, {9.99, true, false}, {999, true, false}, {50, true, true},
                        {200, true, true},  {201, true, false}, {3.9, false, true},  {0.39, false, false},
                        {0, true, false}};
  for (const Case& c : cases) EXPECT_EQ(IsPlausibleMeasuredSide(c.value, c.mm), c.ok) << c.value;
}

// ---- DICOM print

SDicomPrintFormat Film(const wchar_t* id, double w, double h, double margin = 0) {
  SDicomPrintFormat f;
  f.dicomId = id;
  f.mediaWidth = w;
  f.mediaHeight = h;
  f.leftMargin = f.rightMargin = f.topMargin = f.bottomMargin = margin;
  // The margins come off both sides: 8 inches with 0.2 leave 7.6, too narrow for a page 8 inches
  // wide.
  f.printableWidth = w - 2 * margin;
  f.printableHeight = h - 2 * margin;
  return f;
}

CDicomPrinterInfo DicomPrinter(const wchar_t* name, std::vector<SDicomPrintFormat> films, int colour = 0) {
  CDicomPrinterInfo p;
  p.name = name;
  p.color = colour;
  p.formats = std::move(films);
  return p;
}

TEST(PPDicomPrint, FilmChoice) {
  Headless();
  struct Case {
    double w, h;
    int orientation;
    std::vector<SDicomPrintFormat> films;
    const wchar_t* chosen;  // null: no film
    bool rotated;
  };
  const Case cases[] = {
      // 8 × 10 fits the 8 × 10 film because of the 0.001 inch.
      {8, 10, 0, {Film(L"10INX12IN", 10, 12), Film(L"8INX10IN", 8, 10)}, L"8INX10IN", false},
      // A landscape 10 × 8 page is matched with its width as the height: upright on 8 × 10.
      {10, 8, 1, {Film(L"10INX12IN", 10, 12), Film(L"8INX10IN", 8, 10)}, L"8INX10IN", false},
      // Only rotated.
      {10, 8, 0, {Film(L"8INX10IN", 8, 10)}, L"8INX10IN", true},
      // Films with margins: the printable area counts.
      {8, 10, 0, {Film(L"8INX10IN", 8, 10, 0.2), Film(L"11INX14IN", 11, 14, 0.2)}, L"11INX14IN", false},
      {14, 17.5, 0, {Film(L"14INX17IN", 14, 17)}, nullptr, false},
  };
  // The 8 × 10 film wins over 10 × 12, which is listed first and would hold the page too. Turning
  // is reported only when the page does not fit upright, and 14 × 17.5 fits 14 × 17 neither way.
  for (const Case& c : cases) {
    CPPLayout l;
    l.printableWidth = c.w;
    l.printableHeight = c.h;
    l.paperOrientation = c.orientation;
    // Only the printable size and the orientation are set in the layout; the choice is expected to
    // rest on them.
    const auto offers = ChooseFilms({DicomPrinter(L"p", c.films)}, l);
    if (!c.chosen) {
      EXPECT_TRUE(offers.empty());
      continue;
    }
    ASSERT_EQ(offers.size(), 1u);
    // The offer carries just the chosen film, not the printer's whole list.
    ASSERT_EQ(offers[0].printer.formats.size(), 1u);
    EXPECT_EQ(offers[0].printer.formats[0].dicomId, c.chosen) << c.w << "x" << c.h;
    EXPECT_EQ(offers[0].rotated, c.rotated) << c.w << "x" << c.h;
  }
}

TEST(PPDicomPrint, JobBytesInSixtyFourBitsAndPagePixels) {
  EXPECT_EQ(DicomJobBytes(10, 4200, 5100, 1), 214200000u);
  // 1000 × 40000 × 40000 × 3 is far above what 32 bits hold, so a narrower step in the product
  // would show here.
  EXPECT_EQ(DicomJobBytes(1000, 40000, 40000, 3), 4800000000000u);
  // The product is at least 2 to the power 70. It gives 0, the same answer as for a job without
  // pages, so a caller can treat 0 as no usable size.
  EXPECT_EQ(DicomJobBytes(1LL << 40, 1LL << 20, 1LL << 10, 3), 0u) << "beyond 64 bits";
  EXPECT_EQ(DicomJobBytes(0, 10, 10, 1), 0u);
  // A 2 × 2 page: B, G, R, X pixels; colour gives 12 bytes R, G, B, top row first.
  const std::uint8_t bgrx[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  std::uint8_t rgb[12] = {};
  // The arguments 2, 2, 8 and 3 are width, height, bytes per source row and bytes per pixel
  // written; the unused fourth source byte is dropped.
  AppendPagePixels(bgrx, 2, 2, 8, 3, rgb);
  const std::uint8_t wantRgb[12] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
  EXPECT_EQ(std::memcmp(rgb, wantRgb, 12), 0);
  std::uint8_t grey[4] = {};
  AppendPagePixels(bgrx, 2, 2, 8, 1, grey);
  EXPECT_EQ(grey[0], 2);   // (3 + 2 + 1) / 3
  EXPECT_EQ(grey[3], 11);  // 33 / 3
  const std::uint8_t odd[4] = {1, 0, 1, 0};  // (1 + 0 + 1) / 3 = 0.67 rounds to 1
  AppendPagePixels(odd, 1, 1, 4, 1, grey);
  EXPECT_EQ(grey[0], 1);
}

// Stands in for the network: it keeps each request and a copy of its body, so they can be read
// after the call. A request without a body is kept as an empty one, so both lists stay in step.
struct CaptureTransport : IDicomPrintTransport {
  std::vector<std::wstring> requests;
  std::vector<std::vector<std::uint8_t>> bodies;
  IDicomPrintProgress* progress = nullptr;
  std::vector<std::uint8_t> Send(const std::wstring& request, const std::vector<std::uint8_t>* body,
                                 IDicomPrintProgress* shown) override {
    progress = shown;
    requests.push_back(request);
    bodies.push_back(body ? *body : std::vector<std::uint8_t>());
    return {'o', 'k'};
  }
};

TEST_F(PPPrintTest, DicomPrintSendsThePagesTheViewRendered) {
  CPPLayout& l = page_->Layout();
  // Printer type 2 is the film layout that DICOM print works for; the last check of this test sets
  // 1 and is refused.
  l.printerType = 2;
  l.paperWidth = 8;
  l.paperHeight = 10;
  l.marginLeft = l.marginRight = l.marginTop = l.marginBottom = 0;
  l.UpdatePrintableAreaAndAspect();
  l.SetTrueSizePrinting(false);
  FillThreePages();
  CaptureTransport transport;
  notices_.transport = &transport;
  CDicomPrinterInfo printer = DicomPrinter(L"Film", {Film(L"10INX12IN", 10, 12), Film(L"8INX10IN", 8, 10)});
  // A low resolution keeps the job small: 8 × 10 inches at 50 DPI are 400 × 500 pixels, the width
  // and height looked for in the request.
  printer.resolutionX = printer.resolutionY = 50;
  notices_.printers = {printer, DicomPrinter(L"Small", {Film(L"A5", 5.8, 8.3)})};
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  const int shown = doc_->GetCurrentPage();
  ASSERT_TRUE(view->OnDicomPrintCommand());
  ASSERT_EQ(notices_.offered.size(), 1u) << "the small film holds no page";
  EXPECT_EQ(transport.progress, &notices_.progress) << "the request reports to the services' progress";
  ASSERT_EQ(transport.requests.size(), 1u);
  const std::wstring& request = transport.requests[0];
  for (const wchar_t* part : {L"width=400", L"height=500", L"bpp=1", L"images=3", L"format=8INX10IN",
                              L"orientation=PORTRAIT", L"copies=2", L"color=0"})
    EXPECT_NE(request.find(part), std::wstring::npos) << part << " in " << request;
  const std::vector<std::uint8_t>& body = transport.bodies[0];
  // Three pages of one byte a pixel, one after the other, so page n starts at n × 400 × 500.
  ASSERT_EQ(body.size(), 3u * 400 * 500);
  // The bar of page 2 is white in the middle row; the ground black, the page grey (0x40).
  const std::uint8_t* p2 = body.data() + 400 * 500;
  // Row 250, column 200 is the centre of the page, where the bar lies.
  EXPECT_EQ(p2[250 * 400 + 200], 255);
  EXPECT_EQ(body[10 * 400 + 10], 0) << "a cell's black ground";
  EXPECT_EQ(doc_->GetCurrentPage(), shown);
  EXPECT_EQ(doc_->GetLayout()->fileDpi, 50) << "the printer's resolution stays";
  EXPECT_EQ(doc_->GetLayout()->paperWidth, 8);
  // Rendered again through the view's own bitmap road: equal to the body.
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(view->OnDicomPrint(again, 1, 3, 8, 400, 500));
  EXPECT_EQ(again, body);

  // Above the cap nothing is sent and the failure is told.
  SetDicomPrintCap(3u * 400 * 500 - 1);
  notices_.texts.clear();
  EXPECT_FALSE(view->OnDicomPrintCommand());
  // Still the one request from before: the cap, one byte below the job's size, stopped the job
  // ahead of the transport.
  EXPECT_EQ(transport.requests.size(), 1u);
  ASSERT_EQ(notices_.texts.size(), 1u);
  EXPECT_NE(notices_.texts[0].find(L"Failed DICOM Print"), std::wstring::npos);
  // The cap is global, so it goes back to 2 GiB for the jobs that follow.
  SetDicomPrintCap(std::uint64_t{2} << 30);

  // Colour printers get red, green, blue.
  notices_.printers[0].color = 1;
  ASSERT_TRUE(view->OnDicomPrintCommand());
  // Three bytes a pixel now, so the position below is multiplied by 3 as well.
  ASSERT_EQ(transport.bodies.back().size(), 3u * 3 * 400 * 500);
  const std::uint8_t* px = transport.bodies.back().data() + 3 * (250 * 400 + 200);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 255);

  // A colour printer seen from a grey-scale monitor prints grey.
  SetGrayscaleDisplayTest([](ui::Hwnd) { return true; });
  ASSERT_TRUE(view->OnDicomPrintCommand());
  // The display test is global too and is taken out right after the one job that needs it.
  SetGrayscaleDisplayTest(nullptr);
  // One byte a pixel again although the printer still counts as colour, so the monitor decides
  // here.
  EXPECT_EQ(transport.bodies.back().size(), 3u * 400 * 500);
  EXPECT_NE(transport.requests.back().find(L"bpp=1"), std::wstring::npos);

  // No fitting film: "No DICOM printers found!".
  notices_.printers = {DicomPrinter(L"Small", {Film(L"A5", 5.8, 8.3)})};
  notices_.texts.clear();
  EXPECT_FALSE(view->OnDicomPrintCommand());
  ASSERT_EQ(notices_.texts.size(), 1u);
  EXPECT_EQ(notices_.texts[0], L"No DICOM printers found!");
  // A paper layout does not DICOM print.
  doc_->GetLayout()->printerType = 1;
  // The printer list is unchanged, yet the layout's type alone is enough to refuse.
  EXPECT_FALSE(view->OnDicomPrintCommand());
}

// ---- dialogs

TEST(PPDicomPrintDialog, RangeMessages) {
  struct Case {
    int f, l;
    const wchar_t* text;
  };
  // With five pages, 7 to 2 breaks two rules and both are told, whereas 7 to 9 is only out of
  // range. The pair 0 and 0 gives no message.
  const Case cases[] = {
      {1, 5, L""},
      {3, 2, L"The 'From' value cant be greater than 'To'.\nPlease correct."},
      {7, 2, L"The 'From' value is out of range (there are 5 pages only).\nAlso, the From value is greater than To.\nPlease correct."},
      {7, 9, L"The 'From' and 'To' values are out of range (there are 5 pages only).\nPlease correct."},
      {2, 9, L"The 'To' value is out of range (there are 5 pages only).\nPlease correct."},
      {0, 0, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(PPPageRangeMessage(5, c.f, c.l), c.text) << c.f << "-" << c.l;
}

TEST_F(PPPrintTest, DicomPrintDialogPicksTheStoredPrinterAndWritesTheJob) {
  const fs::path prefs = WorkDir() / "prefs" / "preferences.cfg";
  SetPPUserPreferencesPath(prefs.wstring());
  // Opening a file for writing does not create its directory.
  fs::create_directories(prefs.parent_path());
  { std::ofstream(prefs) << "[DICOM print]\nSelectedPrinter=FILM b\n"; }
  FillThreePages();
  // The stored name FILM b matches both the second and the third printer when case is ignored, so
  // the order decides.
  std::vector<CDicomPrinterInfo> printers = {DicomPrinter(L"Film A", {}), DicomPrinter(L"film B", {}),
                                             DicomPrinter(L"Film b", {})};
  printers[1].status = L"NORMAL";
  printers[1].location = L"Room 2";
  printers[1].copies = 3;
  CDicomPrintInfo job(nullptr);
  CPPDicomPrintDlg dialog(nullptr, printers, job, doc_.get());
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    EXPECT_EQ(dialog.GetSelectedIndex(), 1) << "the first of the names equal without case";
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kStatus)), L"NORMAL");
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kWhere)), L"Room 2");
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kCopies)), L"3");
    // The last page is prefilled from the document: three pages with images, without the empty one
    // after them.
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kLastPage)), L"3");
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(h, CPPDicomPrintDlg::kCopies)));
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(h, CPPDicomPrintDlg::kPrinterList)));
    // From 3 to 2: refused with the message, the dialog stays.
    ui::CheckRadioButton(h, CPPDicomPrintDlg::kAll, CPPDicomPrintDlg::kCurrent, CPPDicomPrintDlg::kFrom);
    ui::SetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kFirstPage), L"3");
    ui::SetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kLastPage), L"2");
    std::wstring message;
    ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
      // The message box is read through its child windows: the texts of all its Static controls
      // are joined.
      for (ui::Hwnd c = ui::GetWindow(box, win::GW_CHILD); c; c = ui::GetWindow(c, win::GW_HWNDNEXT))
        if (ui::GetClassName(c) == L"Static") message += ui::GetWindowText(c);
      ui::PostMessage(box, win::WM_COMMAND, win::IDOK, 0);
    });
    // Sent, so it returns only after the message box has been answered, and message is filled for
    // the check below.
    ui::SendMessage(h, win::WM_COMMAND, win::IDOK, 0);
    EXPECT_NE(message.find(L"cant be greater"), std::wstring::npos) << message;
    ui::SetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kFirstPage), L"2");
    ui::SetWindowText(ui::GetDlgItem(h, CPPDicomPrintDlg::kLastPage), L"3");
    ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  EXPECT_EQ(job.firstPage, 2);
  EXPECT_EQ(job.lastPage, 3);
  // The copies come from the chosen printer's own setting, as the box for them is disabled.
  EXPECT_EQ(job.printer.copies, 3);
  std::ifstream in(prefs);
  std::stringstream s;
  s << in.rdbuf();
  // The choice is written back in the printer's own spelling, not the one read from the file.
  EXPECT_NE(s.str().find("SelectedPrinter=film B"), std::string::npos) << s.str();

  // One printer: the list is disabled; the current page is the empty last page: disabled.
  doc_->GoToPage(3);
  std::vector<CDicomPrinterInfo> one = {DicomPrinter(L"Only", {})};
  CPPDicomPrintDlg single(nullptr, one, job, doc_.get());
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(h, CPPDicomPrintDlg::kPrinterList)));
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(h, CPPDicomPrintDlg::kCurrent)));
    ui::PostMessage(h, win::WM_COMMAND, win::IDCANCEL, 0);
  });
  EXPECT_EQ(single.DoModal(), win::IDCANCEL);
  SetPPUserPreferencesPath(L"");
}

TEST(PPPrinterType, OkOnlyAfterAChoice) {
  Headless();
  CPPPrinterTypeSelection dialog;
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    // No type is chosen at the start, so OK stays disabled until one of the type buttons is
    // clicked.
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(h, win::IDOK)));
    EXPECT_EQ(ui::IsDlgButtonChecked(h, CPPPrinterTypeSelection::kSave), win::BST_CHECKED);
    // BM_SETCHECK changes the mark without telling the dialog, so the click notification is sent
    // separately on the next line.
    ui::SendMessage(ui::GetDlgItem(h, CPPPrinterTypeSelection::kSave), win::BM_SETCHECK, win::BST_UNCHECKED, 0);
    ui::SendMessage(h, win::WM_COMMAND, win::MAKEWPARAM(CPPPrinterTypeSelection::kSave, win::BN_CLICKED), 0);
    ui::SendMessage(h, win::WM_COMMAND, win::MAKEWPARAM(CPPPrinterTypeSelection::kFilm, win::BN_CLICKED), 0);
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(h, win::IDOK)));
    ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  // Film gives 2, the layout type that the DICOM print test sets as well.
  EXPECT_EQ(dialog.GetPrinterType(), 2);
  EXPECT_FALSE(dialog.GetSaveFlag());
}

}  // namespace
