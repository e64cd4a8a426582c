// Printing: printer DCs and their capabilities, the document calls, and the view's print loop
// to raster pages (compared with the view on screen) and to PDF.
#include "platform/ui/framework/print.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/testkit.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Prints to memory bitmaps and to a PDF file and checks capabilities, call order and page
// contents. Paper sizes and margins are in tenths of a millimetre, so at 254 DPI one unit is one
// pixel. A raster printer writes its pages into a RasterOutput that the test shares and reads
// afterwards. SetPrinters replaces the printer list used by the view's OnFilePrint and the print
// dialog, so tests that change it put the saved list back. PrintView logs the print loop's
// callbacks, which makes their order testable.
PrinterInfo Raster(int dpi, int w, int h, int margin, std::shared_ptr<RasterOutput> out) {
  PrinterInfo p;
  p.name = L"Raster";
  p.kind = PrinterInfo::Kind::kRaster;
  p.dpi = dpi;
  p.paperWidth = w;
  p.paperHeight = h;
  p.marginLeft = p.marginTop = p.marginRight = p.marginBottom = margin;
  p.raster = std::move(out);
  return p;
}

// Draws glyph-free shapes in a 300 x 200 area; printed pages add a band that tells the page.
class PrintView : public View {
 public:
  // Serves the screen and the printed page alike, which is what lets a test compare the two pixel
  // by pixel. The white fill comes first so that no pixel of the area depends on the background.
  void OnDraw(Dc* dc) override {
    const Rect all{0, 0, 300, 200};
    dc->FillSolidRect(&all, RGB(255, 255, 255));
    dc->FillSolidRect(20, 20, 120, 60, RGB(200, 30, 30));
    Brush brush(RGB(30, 90, 200));
    HGDIOBJ old = dc->SelectObject(brush.m_hObject);
    dc->Rectangle(150, 40, 280, 180);
    // The old brush goes back into the DC before the local Brush is destroyed, so the DC is not
    // left holding a deleted object.
    dc->SelectObject(old);
    dc->MoveTo(10, 190);
    dc->LineTo(290, 110);
  }
  BOOL OnPreparePrinting(PrintInfo* info) override {
    calls.push_back("prepare");
    // With pages at 0 no maximum is set, which stands for a document of unknown length.
    if (pages) info->SetMaxPage(pages);
    // Printing directly skips the print dialog, so these tests need no modal answer.
    info->m_bDirect = TRUE;
    return DoPreparePrinting(info);
  }
  void OnBeginPrinting(Dc*, PrintInfo* info) override {
    calls.push_back("begin");
    drawRect = info->m_rectDraw;
  }
  void OnPrepareDC(Dc* dc, PrintInfo* info) override {
    // The info is null when the view draws on screen, so only printing is logged.
    if (info) calls.push_back("dc:" + std::to_string(info->m_nCurPage));
    View::OnPrepareDC(dc, info);
  }
  void OnPrint(Dc* dc, PrintInfo* info) override {
    calls.push_back("print:" + std::to_string(info->m_nCurPage));
    drawRect = info->m_rectDraw;
    OnDraw(dc);
    // Page 1's band covers y = 320 to 329, page 2's 340 to 349 and so on, all below the 200 rows
    // compared with the screen. Sampling at 305 + 20 * k hits the middle of band k.
    dc->FillSolidRect(0, 300 + 20 * static_cast<int>(info->m_nCurPage), 50, 10, RGB(0, 128, 0));
  }
  void OnEndPrinting(Dc*, PrintInfo*) override { calls.push_back("end"); }
  std::vector<std::string> calls;
  UINT pages = 3;
  Rect drawRect;
};

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    saved = GetPrinters();
    frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Print", WS_OVERLAPPEDWINDOW, Rect{40, 40, 500, 400}));
    view = new PrintView;
    ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, Rect{0, 0, 300, 200}, frame,
                             AFX_IDW_PANE_FIRST));
    frame->SetActiveView(view, FALSE);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    Rect c;
    view->GetClientRect(&c);
    view->MoveWindow(0, 0, 300, 200);  // not laid out by the frame: no bars
  }
  void TearDown() override {
    SetPrinters(saved);
    // TearDown also runs when an ASSERT in SetUp has failed, so the frame's window may not exist.
    if (IsWindow(SafeHwnd(frame))) frame->DestroyWindow();
  }
  std::vector<PrinterInfo> saved;
  FrameWnd* frame = nullptr;
  PrintView* view = nullptr;
};

// A file that can't be opened gives an empty string, not an error, so callers check for existence
// or content themselves.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "/Type /Page" objects (not "/Pages").
int CountPages(const std::string& pdf) {
  int n = 0;
  for (std::size_t at = pdf.find("/Type"); at != std::string::npos;
       at = pdf.find("/Type", at + 1)) {
    // Skips the five characters of "/Type" and the blanks after it. The character after "/Page"
    // then tells a page from the page tree: "/Type /Pages" has an 's' there and is not counted.
    std::size_t k = at + 5;
    while (k < pdf.size() && (pdf[k] == ' ' || pdf[k] == '\n' || pdf[k] == '\r')) ++k;
    if (pdf.compare(k, 5, "/Page") == 0 && k + 5 < pdf.size() && pdf[k + 5] != 's') ++n;
  }
  return n;
}

}  // namespace

TEST(Print, PrinterDcCapabilities) {
  uitest::Headless();
  PrinterInfo a4;  // the default PDF printer's settings: A4, 300 DPI, 5 mm margins
  PrinterDc dc;
  ASSERT_TRUE(dc.CreatePrinterDC(a4));
  EXPECT_TRUE(IsPrinterDC(dc.m_hDC));
  struct Case {
    int index;
    int value;
  };
  // Lengths are converted by units * DPI / 254 and rounded down. The A4 width of 2100 gives 2480
  // pixels; less two margins of 50 it is 2000, giving 2362. The HORZSIZE and VERTSIZE values are
  // the printable area in millimetres: 210 - 10 and 297 - 10.
  const Case cases[] = {{HORZRES, 2362},
                        {VERTRES, 3389},
                        {PHYSICALWIDTH, 2480},
                        {PHYSICALHEIGHT, 3507},
                        {PHYSICALOFFSETX, 59},
                        {PHYSICALOFFSETY, 59},
                        {LOGPIXELSX, 300},
                        {LOGPIXELSY, 300},
                        {HORZSIZE, 200},
                        {VERTSIZE, 287},
                        {TECHNOLOGY, DT_RASPRINTER}};
  for (const Case& c : cases) EXPECT_EQ(dc.GetDeviceCaps(c.index), c.value) << c.index;
  // The drawing surface is the printable area.
  EXPECT_EQ(::plat::ui::GetDeviceCaps(dc.m_hDC, HORZRES), 2362);
  PrinterDc land;
  ASSERT_TRUE(land.CreatePrinterDC(a4, DMORIENT_LANDSCAPE));
  // Landscape swaps the sides: the printable width is now the 3389 that was the height in
  // portrait.
  EXPECT_EQ(land.GetDeviceCaps(HORZRES), 3389);
  EXPECT_EQ(land.GetDeviceCaps(PHYSICALHEIGHT), 2480);

  PrinterInfo bad = a4;
  // The side margins add up to 2200, more than the paper's 2100, so no printable width is left.
  bad.marginLeft = 1500;
  bad.marginRight = 700;
  EXPECT_EQ(CreatePrinterDC(bad), nullptr);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(IsPrinterDC(nullptr));
}

TEST(Print, DocumentCallsInOrder) {
  uitest::Headless();
  auto out = std::make_shared<RasterOutput>();
  PrinterDc dc;
  ASSERT_TRUE(dc.CreatePrinterDC(Raster(254, 100, 80, 0, out)));
  EXPECT_EQ(dc.GetDeviceCaps(HORZRES), 100);
  // A page needs an open document, EndPage needs an open page, and documents don't nest. The
  // refused calls must leave the DC usable, since the proper sequence on the same DC succeeds
  // afterwards.
  EXPECT_EQ(dc.StartPage(), SP_ERROR);  // no document
  EXPECT_EQ(dc.EndDoc(), SP_ERROR);
  ASSERT_GT(dc.StartDoc(L"Doc"), 0);
  EXPECT_EQ(dc.StartDoc(L"Again"), SP_ERROR);
  EXPECT_EQ(dc.EndPage(), SP_ERROR);  // no page
  ASSERT_GT(dc.StartPage(), 0);
  // Left set on purpose: the first page ends in this mode, and the second must not inherit it.
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.FillSolidRect(0, 0, 10, 10, RGB(0, 0, 0));
  ASSERT_GT(dc.EndPage(), 0);
  ASSERT_GT(dc.StartPage(), 0);
  EXPECT_EQ(dc.GetMapMode(), MM_TEXT);  // a new page has the document's attributes
  ASSERT_GT(dc.EndPage(), 0);
  ASSERT_GT(dc.EndDoc(), 0);
  ASSERT_EQ(out->pages.size(), 2u);
  EXPECT_EQ(out->documents, std::vector<std::wstring>{L"Doc"});
  EXPECT_EQ(out->pages[0].At(5, 5), 0u);
  EXPECT_EQ(out->pages[1].At(5, 5), 0xFFFFFFu);  // each page starts white
}

TEST_F(PrintTest, LoopPrintsThreePagesToRasterMatchingTheScreen) {
  auto out = std::make_shared<RasterOutput>();
  SetPrinters({Raster(254, 1000, 1400, 0, out)});
  view->OnFilePrint();
  // Prepare, begin and end run once for the whole job. OnPrepareDC is called twice for each page,
  // both times before its OnPrint.
  EXPECT_EQ(view->calls,
            (std::vector<std::string>{"prepare", "begin", "dc:1", "dc:1", "print:1", "dc:2", "dc:2",
                                      "print:2", "dc:3", "dc:3", "print:3", "end"}));
  EXPECT_EQ(view->drawRect, (Rect{0, 0, 1000, 1400}));
  ASSERT_EQ(out->pages.size(), 3u);

  // What the view shows on screen.
  view->Invalidate();
  // Paints at once, so the pixels read next show the current drawing.
  view->UpdateWindow();
  std::vector<std::uint32_t> screen;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) screen.push_back(testkit::WindowPixel(view->m_hWnd, Point{x, y}));
  for (std::size_t p = 0; p < 3; ++p) {
    const RasterPage& page = out->pages[p];
    ASSERT_EQ(page.width, 1000);
    ASSERT_EQ(page.height, 1400);
    // Differences are counted and checked once per page, as a check for each of the 60000 pixels
    // could flood the output. The screen copy is stored row by row, so pixel x, y is at y * 300 +
    // x.
    int differ = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        if (page.At(x, y) !=
            screen[static_cast<std::size_t>(y) * 300 + static_cast<std::size_t>(x)])
          ++differ;
    EXPECT_EQ(differ, 0) << "page " << p + 1;
    // The page's own band and none of the others'.
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(page.At(10, 305 + 20 * k),
                static_cast<std::size_t>(k) == p + 1 ? 0x008000u : 0xFFFFFFu)
          << p + 1 << " " << k;
  }
}

TEST_F(PrintTest, UnknownLengthPrintsOnePageAndAPageRangeIsHonoured) {
  auto out = std::make_shared<RasterOutput>();
  SetPrinters({Raster(254, 400, 500, 0, out)});
  view->pages = 0;  // length unknown: one page
  view->OnFilePrint();
  EXPECT_EQ(out->pages.size(), 1u);

  // A range from the dialog's record.
  class RangeView : public PrintView {
   public:
    // Replaces PrintView's version, so "prepare" is not logged, and m_bDirect stays unset, which
    // brings up the print dialog.
    BOOL OnPreparePrinting(PrintInfo* info) override {
      info->SetMaxPage(5);
      // The flag makes the from and to fields count. Of the five pages only 2 and 3 are printed,
      // and the loop starts at page 2 without calls for page 1.
      info->m_pPD->m_pd.Flags |= PD_PAGENUMS;
      info->m_pPD->m_pd.nFromPage = 2;
      info->m_pPD->m_pd.nToPage = 3;
      return DoPreparePrinting(info);
    }
  };
  auto* rv = new RangeView;
  ASSERT_TRUE(rv->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, Rect{0, 0, 50, 50}, frame, 1));
  // The first job's page is still in the shared output and would be counted with the new ones.
  out->pages.clear();
  // Through the print dialog, answered with OK.
  testkit::AnswerNextModal([](Hwnd dlg) { PostMessage(dlg, WM_COMMAND, IDOK, 0); });
  rv->OnFilePrint();
  EXPECT_EQ(out->pages.size(), 2u);
  EXPECT_EQ(rv->calls, (std::vector<std::string>{"begin", "dc:2", "dc:2", "print:2", "dc:3", "dc:3",
                                                 "print:3", "end"}));
}

TEST_F(PrintTest, LoopPrintsToPdf) {
  // The process id in the name keeps test runs going on at the same time from writing to the same
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("zor-print-test-" + std::to_string(::getpid()) + ".pdf");
  // Removes any leftover, so that the file's existence later proves this run wrote it.
  std::filesystem::remove(path);
  PrinterInfo pdf;
  pdf.name = L"PDF";
  pdf.dpi = 100;
  pdf.paperWidth = 1480;  // A5
  pdf.paperHeight = 2100;
  pdf.output = path.wstring();
  SetPrinters({pdf});
  view->OnFilePrint();
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string text = ReadAll(path);
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(CountPages(text), 3);
  // A5 in points (148 x 210 mm).
  const std::size_t box = text.find("/MediaBox");
  ASSERT_NE(box, std::string::npos);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + box, "/MediaBox [%lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4)
      << text.substr(box, 60);
  // A point is 1/72 inch: 148 mm gives about 419.5 and 210 mm about 595.3. The tolerance of one
  // point allows for rounding.
  EXPECT_NEAR(x1 - x0, 148 / 25.4 * 72, 1.0);
  EXPECT_NEAR(y1 - y0, 210 / 25.4 * 72, 1.0);
  std::filesystem::remove(path);
}

TEST(Print, PrintDialogRunsTheCommonDialogOverItsRecord) {
  uitest::Headless();
  // This test doesn't use the fixture, so it saves the printer list and puts it back itself.
  const std::vector<PrinterInfo> saved = GetPrinters();
  auto out = std::make_shared<RasterOutput>();
  SetPrinters({Raster(254, 300, 300, 0, out)});
  PrintDialog pd(FALSE);
  EXPECT_TRUE(pd.m_pd.Flags & PD_RETURNDC);
  testkit::AnswerNextModal([](Hwnd dlg) { PostMessage(dlg, WM_COMMAND, IDOK, 0); });
  ASSERT_EQ(pd.DoModal(), IDOK);
  EXPECT_EQ(pd.GetDeviceName(), L"Raster");
  EXPECT_TRUE(pd.PrintAll());
  ASSERT_TRUE(IsPrinterDC(pd.GetPrinterDC()));
  // PD_RETURNDC hands the DC to the caller, who has to delete it. The field is then cleared, so
  // the last check on it shows that the failed dialog created no new DC.
  DeletePrinterDC(pd.m_pd.hDC);
  pd.m_pd.hDC = nullptr;
  pd.m_pd.printerName = L"Nowhere";
  // No answer is registered here: a printer name that isn't in the list makes the dialog return
  // IDCANCEL by itself.
  EXPECT_EQ(pd.DoModal(), IDCANCEL);
  EXPECT_EQ(pd.m_pd.hDC, nullptr);
  SetPrinters(saved);
}

namespace {

TEST(Print, SeparateHorizontalAndVerticalResolutions) {
  uitest::Headless();
  auto out = std::make_shared<RasterOutput>();
  PrinterInfo p = Raster(600, 2100, 2970, 50, out);
  p.dpiY = 300;
  HDC dc = CreatePrinterDC(p);
  ASSERT_NE(dc, nullptr);
  struct Case {
    int index, value;
  };
  // Each axis uses its own resolution: the printable width is 2000 * 600 / 254 = 4724 pixels, the
  // height 2870 * 300 / 254 = 3389. The sizes in millimetres don't depend on the resolution.
  const Case cases[] = {{LOGPIXELSX, 600}, {LOGPIXELSY, 300}, {HORZRES, 2000 * 600 / 254},
                        {VERTRES, 2870 * 300 / 254}, {PHYSICALOFFSETX, 50 * 600 / 254},
                        {PHYSICALOFFSETY, 50 * 300 / 254}, {HORZSIZE, 200}, {VERTSIZE, 287}};
  for (const Case& c : cases) EXPECT_EQ(PrinterDeviceCaps(dc, c.index), c.value) << c.index;
  DeletePrinterDC(dc);
  p.dpiY = 1300;  // out of range
  EXPECT_EQ(CreatePrinterDC(p), nullptr);
}

}  // namespace
