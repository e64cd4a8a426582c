// The print page's graphics painted headless into a bitmap: the pane's geometry as tables,
// the bands' texts and font factor, scout outlines on screen and in print, the foreign-study
// frames and the cross-reference lines of a scout cell.
#include "viewer/printeditor/pp_page_pane.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/model/tests/headless.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/tests/pp_test_images.h"

using namespace pptest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr win::COLORREF kScoutBlue = 64 | (180 << 8) | (255 << 16);
constexpr win::COLORREF kRed = 255;

struct Fields : IPPStudyFields {
  std::wstring GetField(const std::wstring& name) override {
    if (name == L"Zavazuion Number") return L"A100";
    if (name == L"Study Date") return L"2026-12-19";
    return {};
  }
};

class FactsWithStudies : public TestFacts {
 public:
  std::wstring ZavazuionNumber(const CImageEnvelope& e) override {
    const TestImage* t = As(e);
    return t ? t->series : L"";  // a series stands for its study here
  }
};

class PPPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::Headless();
    SetPPImageFacts(&facts);
    SetPPStudyFields(&fields);
  }
  void TearDown() override {
    SetPPImageFacts(nullptr);
    SetPPStudyFields(nullptr);
    CPPPagePane::SetPrinting(false);
  }
  FactsWithStudies facts;
  Fields fields;
};

// A pane of the document laid out at w × h and painted into a bitmap.
class Painted {
 public:
  Painted(CPPDoc& doc, int w, int h) : pane(&doc, nullptr) {
    pane.BuildChildren();
    pane.SetRect({0, 0, w, h});
    pane.Relayout();
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(dc.GetSafeHdc(), w, h);
    old = dc.SelectObject(bitmap);
    Paint();
  }
  ~Painted() {
    dc.SelectObject(old);
    ui::DeleteObject(bitmap);
  }
  void Paint() { pane.Draw(&dc); }
  win::COLORREF At(int x, int y) { return ui::GetPixel(dc.GetSafeHdc(), x, y) & 0xFFFFFF; }
  CPPPagePane pane;
  ui::Dc dc;
  win::HBITMAP bitmap;
  win::HGDIOBJ old;
};

TEST_F(PPPaneTest, PaneGeometryFollowsTheLayoutProportions) {
  CPPLayout layout;
  layout.Rows() = {SPPRow{3, 0.5}, SPPRow{2, 0.35}};
  layout.header.relativeHeight = 0.1;
  layout.footer.relativeHeight = 0.05;
  SPPPageRects r;
  ASSERT_TRUE(ComputePageRects(layout, 1000, 800, r));
  struct Case {
    ui::Rect got, want;
  };
  const Case cases[] = {
      {r.header, {0, 0, 1000, 80}},     {r.page, {0, 80, 1000, 760}},
      {r.cells[0], {0, 80, 333, 480}},  {r.cells[1], {333, 80, 666, 480}},
      {r.cells[2], {666, 80, 1000, 480}}, {r.cells[3], {0, 480, 500, 760}},
      {r.cells[4], {500, 480, 1000, 760}}, {r.footer, {0, 760, 1000, 800}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  layout.Rows().clear();
  EXPECT_FALSE(ComputePageRects(layout, 1000, 800, r));
}

TEST_F(PPPaneTest, ChildrenFollowTheCellsPerPage) {
  auto page = MakePage({3, 3});
  CPPDoc doc(page.get());
  CPPPagePane pane(&doc, nullptr);
  pane.BuildChildren();
  EXPECT_EQ(pane.GetChildCount(), 9);
  EXPECT_NE(pane.GetHeader(), nullptr);
  EXPECT_NE(pane.GetFooter(), nullptr);
  EXPECT_EQ(pane.GetViewportCount(), 6);
  EXPECT_NE(dynamic_cast<CPPImageViewport*>(pane.GetViewport(5)), nullptr);
  EXPECT_EQ(pane.GetViewport(6), nullptr);
  page->Layout().Rows() = {SPPRow{2, 0.4}, SPPRow{2, 0.4}};
  pane.BuildChildren();
  EXPECT_EQ(pane.GetChildCount(), 7);
  EXPECT_EQ(pane.GetPageGraphic(), pane.GetChild(6));
}

TEST_F(PPPaneTest, BandTextsAndFontFactor) {
  auto page = MakePage({2});
  CPPLayout& layout = page->Layout();
  layout.paperWidth = 10.5;
  layout.marginLeft = layout.marginRight = 0.25;
  layout.footer.items[2].type = 2;
  layout.footer.items[2].prefix = L"- ";
  layout.header.items[1].type = 1;
  layout.header.items[1].string = L"Study Date";
  layout.header.items[0].type = 0;
  layout.header.items[0].string = L"Hospital";
  layout.footer.items[2].font.size = 12;
  CPPDoc doc(page.get());
  // Two pages with images and the trailing one; the view shows the second.
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
  doc.SetCellImage(2, std::make_unique<TestImage>(L"b", L"s"));
  doc.GoToPage(1);
  CPPFooter footer(&doc);
  CPPHeader header(&doc);
  EXPECT_EQ(footer.FieldText(2), L"- Page 2 of 2");
  EXPECT_EQ(header.FieldText(1), L"2026-12-19");
  EXPECT_EQ(header.FieldText(0), L"Hospital");
  EXPECT_EQ(header.FieldText(3), L"");
  EXPECT_FALSE(header.HasZavazuionField());
  // 680 pixels over 10 printable inches: factor 1, a 12-point font stays 12.
  footer.SetRect({0, 0, 680, 40});
  footer.RescaleFonts();
  EXPECT_DOUBLE_EQ(footer.GetFontFactor(), 1.0);
  EXPECT_EQ(footer.GetFontHeight(2), 12);
  footer.SetRect({0, 0, 340, 40});
  footer.RescaleFonts();
  EXPECT_EQ(footer.GetFontHeight(2), 6);

  // A new document reads page 1 of 0.
  auto empty = MakePage({6});
  empty->Layout().footer.items[0].type = 2;
  CPPDoc fresh(empty.get());
  EXPECT_EQ(CPPFooter(&fresh).FieldText(0), L"Page 1 of 0");
}

TEST_F(PPPaneTest, ScoutOutlinesShowOnScreenOnly) {
  auto page = MakePage({3, 2});
  page->Layout().header.relativeHeight = 0.1;
  page->Layout().footer.relativeHeight = 0.05;
  page->Layout().Rows() = {SPPRow{3, 0.5}, SPPRow{2, 0.35}};
  CPPDoc doc(page.get());
  doc.SetScoutMark(0, true, 0);
  Painted p(doc, 1000, 800);
  // Cell 0 spans (0, 80)-(333, 480): its dotted outline runs 1 pixel inside.
  int blue = 0, other = 0;
  for (int y = 100; y < 140; ++y) (p.At(1, y) == kScoutBlue ? blue : other)++;
  EXPECT_GT(blue, 5);
  EXPECT_GT(other, 5);  // dotted, not solid
  // Cell 1 has a plain solid outline on its edge, black inside.
  EXPECT_NE(p.At(333, 300), kScoutBlue);
  EXPECT_EQ(p.At(340, 300), 0u);
  // The bands are filled with their colour.
  EXPECT_EQ(p.At(999, 2), page->Layout().header.color & 0xFFFFFF);
  EXPECT_EQ(p.At(999, 798), page->Layout().footer.color & 0xFFFFFF);

  CPPPagePane::SetPrinting(true);
  p.Paint();
  for (int y = 100; y < 140; ++y) ASSERT_NE(p.At(1, y), kScoutBlue) << y;
}

TEST_F(PPPaneTest, ForeignStudyFramesAndTheZavazuionItems) {
  auto page = MakePage({4});
  page->Layout().header.relativeHeight = 0.1;
  page->Layout().footer.relativeHeight = 0.05;
  page->Layout().header.items[1].type = 3;
  CPPDoc doc(page.get());
  doc.SetPageStudyNumber(L"A100");
  doc.SetCellImage(0, std::make_unique<TestImage>(L"own", L"A100"));
  doc.SetCellImage(1, std::make_unique<TestImage>(L"f1", L"B200"));
  doc.SetCellImage(2, std::make_unique<TestImage>(L"f2", L"C300"));
  doc.SetCellImage(3, std::make_unique<TestImage>(L"f3", L"D400"));
  ASSERT_EQ(doc.GetForeignStudies().size(), 3u);
  EXPECT_EQ(doc.FindForeignStudy(L"C300"), 1);
  Painted p(doc, 1000, 800);
  // Cells of 250 pixels from y 80; the frame is inset by 4 pixels.
  auto redOnLeftEdge = [&](int cellLeft) {
    int red = 0;
    for (int y = 120; y < 200; ++y) red += p.At(cellLeft + 4, y) == kRed;
    return red;
  };
  EXPECT_EQ(redOnLeftEdge(0), 0);      // the page's own study
  EXPECT_EQ(redOnLeftEdge(250), 80);   // first foreign study: solid
  const int dashed = redOnLeftEdge(500);
  EXPECT_GT(dashed, 20);               // second: dashed
  EXPECT_LT(dashed, 80);
  EXPECT_EQ(redOnLeftEdge(750), 0);    // third: none

  // Replacing the first foreign study's only image removes its entry.
  doc.SetCellImage(1, std::make_unique<TestImage>(L"own2", L"A100"));
  EXPECT_EQ(doc.FindForeignStudy(L"B200"), -1);
  EXPECT_EQ(doc.FindForeignStudy(L"C300"), 0);
  p.Paint();
  EXPECT_EQ(redOnLeftEdge(500), 80);   // now the first: solid
}

TEST_F(PPPaneTest, ScoutCellDrawsTheLinesOfItsSlices) {
  auto page = MakePage({2});
  page->Layout().header.relativeHeight = 0;
  page->Layout().footer.relativeHeight = 0;
  CPPDoc doc(page.get());
  auto scout = std::make_unique<TestImage>(L"loc", L"cor");
  scout->plane = {{-128, 0, 40}, {1, 0, 0}, {0, 0, -1}, 0.5, 0.5, 512, 160};
  auto slice = std::make_unique<TestImage>(L"ax", L"ax", 2);
  slice->plane = {{-128, -128, -20}, {1, 0, 0}, {0, 1, 0}, 0.5, 0.5, 512, 512};
  doc.SetCellImage(0, std::move(scout));
  doc.SetScoutMark(0, true, 0);
  doc.SetCellImage(1, std::move(slice));
  Painted p(doc, 1024, 320);
  // The scout (512 × 160) fits its 512 × 320 cell at scale 1, centred at y 80; z = -20 lies
  // 120 rows below the top: row 120.5 → y 200 (± 1).
  const int x = 256;
  int hit = -1;
  for (int y = 190; y < 212; ++y)
    if (p.At(x, y) != 0 && p.At(x, y) != kScoutBlue) hit = y;
  EXPECT_NEAR(hit, 200, 1);
}

}  // namespace

namespace {

TEST_F(PPPaneTest, TrueSizeLayoutsZoomCalibratedImagesOnRelayout) {
  // One row of 4 cells over 8 printable inches: 50.8 mm a cell.
  auto page = MakePage({4});
  CPPLayout& layout = page->Layout();
  layout.paperWidth = 8.5;
  layout.marginLeft = layout.marginRight = 0.25;
  layout.header.relativeHeight = layout.footer.relativeHeight = 0;
  layout.SetTrueSizePrinting(true);
  CPPDoc doc(page.get());
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s", 0, 0.5));
  doc.SetCellImage(1, std::make_unique<TestImage>(L"b", L"s", 0, 0));  // not calibrated
  CPPPagePane pane(&doc, nullptr);
  pane.BuildChildren();
  pane.SetRect({0, 0, 1200, 300});
  pane.Relayout();
  EXPECT_DOUBLE_EQ(doc.GetCell(0)->GetZoom(), 300 * 0.5 / 50.8);
  EXPECT_FALSE(doc.GetCell(0)->GetFitToWindow());
  EXPECT_DOUBLE_EQ(doc.GetCell(1)->GetZoom(), 0.0);  // no zoom set yet
  EXPECT_EQ(doc.GetCellViewportSize(2).cx, 300);

  // Cells growing from 300 × 300 to 600 × 450 keep the visible extent: the factor 1.5.
  const double before = doc.GetCell(1)->GetZoom();
  doc.ScaleCellsOnResize(0, 600, 450);
  EXPECT_DOUBLE_EQ(doc.GetCell(0)->GetZoom(), 300 * 0.5 / 50.8 * 1.5);
  EXPECT_DOUBLE_EQ(doc.GetCell(1)->GetZoom(), before * 1.5);
  EXPECT_EQ(doc.GetCellViewportSize(3).cx, 600);
  doc.ScaleCellsOnResize(0, 600, 450);  // the same size again changes nothing
  EXPECT_DOUBLE_EQ(doc.GetCell(1)->GetZoom(), before * 1.5);
}

}  // namespace

namespace {

TEST_F(PPPaneTest, CellsShowTheirImagesFitted) {
  auto page = MakePage({2});
  page->Layout().header.relativeHeight = page->Layout().footer.relativeHeight = 0;
  CPPDoc doc(page.get());
  auto image = std::make_unique<TestImage>(L"g", L"s");
  image->greyWidth = 250;  // rows padded to 4 bytes in the bitmap
  image->greyHeight = 160;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 250; ++x) image->grey.push_back(static_cast<std::uint8_t>(x + y));
  doc.SetCellImage(1, std::move(image));
  Painted p(doc, 1000, 320);
  // Cell 1 spans x 500-1000: the image at scale 2 from (0, 0) of the cell.
  struct Case {
    int x, y, grey;
  };
  const Case cases[] = {{500 + 101, 61, 80}, {500 + 301, 201, 250}, {500 + 41, 301, 170}};
  for (const Case& c : cases) {
    const win::COLORREF px = p.At(c.x, c.y);
    EXPECT_NEAR(int(px & 0xFF), c.grey, 2) << c.x << "," << c.y;
    EXPECT_EQ(px & 0xFF, (px >> 8) & 0xFF);
  }
  EXPECT_EQ(p.At(250, 160), 0u);  // the empty cell stays black
}

}  // namespace
