// The print-page document: cells and pages after the layout, the trailing empty page,
// placement in blocks around scout positions, scout-cell scopes, removal and compaction,
// batch scopes, modification, cross-reference lines and true-size zoom.
#include "viewer/printeditor/pp_doc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/prompt.h"
#include "viewer/model/tests/headless.h"
#include "viewer/printeditor/tests/pp_test_images.h"

using namespace pptest;

namespace {

class PPDocTest : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
  FactsScope facts;
};

std::vector<std::unique_ptr<TestImage>> Series(const std::wstring& series, int n) {
  std::vector<std::unique_ptr<TestImage>> out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::make_unique<TestImage>(series + L"." + std::to_wstring(i), series, i));
  return out;
}

std::vector<const CImageEnvelope*> Ptrs(const std::vector<std::unique_ptr<TestImage>>& images) {
  std::vector<const CImageEnvelope*> out;
  for (const auto& i : images) out.push_back(i.get());
  return out;
}

std::wstring IdAt(const CPPDoc& doc, int cell) {
  const CImageEnvelope* e = doc.GetCell(cell);
  return e ? e->GetUid() : L"-";
}

TEST_F(PPDocTest, NewDocumentHoldsOneEmptyPageOfTheLayout) {
  auto page = MakePage({3, 3});
  CPPDoc doc(page.get());
  EXPECT_EQ(doc.GetCellsPerPage(), 6);
  EXPECT_EQ(doc.GetCellCount(), 6);
  EXPECT_EQ(doc.PageCount(), 1);
  EXPECT_EQ(doc.LastPageIndex(), 0);
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(page->IsModified());
  EXPECT_EQ(doc.GetTitle(), L"Print");
  // Bounds of the cell queries; pages outside count as not empty.
  EXPECT_EQ(doc.GetPageCell(-1), nullptr);
  EXPECT_EQ(doc.GetPageCell(6), nullptr);
  EXPECT_EQ(doc.GetCell(6), nullptr);
  EXPECT_TRUE(doc.IsPageEmpty(0));
  EXPECT_FALSE(doc.IsPageEmpty(1));
  EXPECT_FALSE(doc.IsPageEmpty(-1));

  CPPDoc unbound(nullptr);
  EXPECT_EQ(unbound.GetCellsPerPage(), 0);
  EXPECT_EQ(unbound.PageCount(), 0);
  EXPECT_EQ(unbound.LastPageIndex(), 0);
  EXPECT_TRUE(unbound.IsPageEmpty(3));
  EXPECT_FALSE(unbound.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s")));
}

TEST_F(PPDocTest, SetCellsPerPageResizesToWholePagesAndCompacts) {
  auto page = MakePage({6});
  CPPDoc doc(page.get());
  // 13 cells: images in cells 0 and 12.
  ASSERT_TRUE(doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s")));
  ASSERT_TRUE(doc.SetCellImage(12, std::make_unique<TestImage>(L"b", L"s")));
  // Cell 12 lies on page 2, which then holds something: a trailing page follows.
  EXPECT_EQ(doc.GetCellCount(), 24);
  page->Layout().Rows() = {SPPRow{4, 0.8}};
  doc.SetCellsPerPage(4);
  // Six pages of 4; the empty pages between go: a, b, trailing page.
  EXPECT_EQ(doc.GetCellCount(), 12);
  EXPECT_EQ(doc.PageCount(), 3);
  EXPECT_EQ(IdAt(doc, 0), L"a");
  EXPECT_EQ(IdAt(doc, 4), L"b");
  EXPECT_TRUE(doc.IsPageEmpty(doc.LastPageIndex()));
  EXPECT_FALSE(doc.IsPageEmpty(1));
}

TEST_F(PPDocTest, NestedBatchScopesSendOneBeginAndOneEnd) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  ViewLog log;
  doc.AddViewListener(&log);
  {
    CPPDoc::CPPBatchUpdate outer(doc);
    EXPECT_TRUE(doc.IsBatchUpdate());
    {
      CPPDoc::CPPBatchUpdate inner(doc);
      doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
      doc.DeleteCell(0);
    }
    EXPECT_TRUE(doc.IsBatchUpdate());
    EXPECT_EQ(log.ends, 0);
  }
  EXPECT_FALSE(doc.IsBatchUpdate());
  EXPECT_EQ(log.begins, 1);
  EXPECT_EQ(log.ends, 1);
  EXPECT_EQ(log.paneChanges, 1);
  // Outside a batch a single change sends its own pair.
  doc.SetCellImage(1, std::make_unique<TestImage>(L"b", L"s"));
  EXPECT_EQ(log.begins, 2);
  EXPECT_EQ(log.ends, 2);

  {
    CPPDoc::CPPCheckBeforeAdd outer(doc);
    EXPECT_TRUE(CPPDoc::CPPCheckBeforeAdd::IsOutermost());
    CPPDoc::CPPCheckBeforeAdd inner(doc);
    EXPECT_FALSE(CPPDoc::CPPCheckBeforeAdd::IsOutermost());
  }
  doc.RemoveViewListener(&log);
}

TEST_F(PPDocTest, DesignModeAndModification) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  ViewLog log;
  doc.AddViewListener(&log);
  doc.SetDesignMode(nullptr, false);
  EXPECT_EQ(log.designChanges, 0);
  doc.SetDesignMode(nullptr, true);
  doc.SetDesignMode(nullptr, true);
  EXPECT_EQ(log.designChanges, 1);
  EXPECT_TRUE(doc.IsDesignMode());

  doc.SetLoading(true);
  doc.SetModifiedFlag(plat::ui::win::TRUE);
  EXPECT_FALSE(page->IsModified());
  doc.SetLoading(false);
  page->SetCategory(CPrintPageImpl::SignificantImages, L"");
  doc.SetModifiedFlag(plat::ui::win::TRUE);
  EXPECT_TRUE(page->IsModified());
  EXPECT_EQ(page->GetCategory(), CPrintPageImpl::KeyImages);
  doc.RemoveViewListener(&log);
}

TEST_F(PPDocTest, NewBlocksKeepScoutPositionsFreeAndRecordBreaks) {
  auto page = MakePage({3, 3}, {{0, 0}});
  CPPDoc doc(page.get());
  auto first = Series(L"s1", 7);
  ASSERT_EQ(doc.AddImages(Ptrs(first), true), 0);
  // Cells 0 and 6 are scouts (value 0); the images fill 1-5, 7, 8; page 2 trails empty.
  for (int c : {0, 6}) {
    EXPECT_TRUE(doc.IsEmptyScoutCell(c)) << c;
    EXPECT_EQ(doc.GetScoutValue(c), 0);
  }
  const std::vector<std::wstring> expected = {L"-",    L"s1.0", L"s1.1", L"s1.2", L"s1.3", L"s1.4",
                                              L"-",    L"s1.5", L"s1.6", L"-",    L"-",    L"-"};
  for (int c = 0; c < 12; ++c) EXPECT_EQ(IdAt(doc, c), expected[std::size_t(c)]) << c;
  EXPECT_EQ(doc.PageCount(), 3);
  EXPECT_TRUE(doc.IsPageEmpty(2));
  EXPECT_TRUE(page->PageBreaks().empty());
  EXPECT_EQ(doc.GetCurrentPage(), 1);

  // A second block starts on the trailing page and records its break and film range.
  auto second = Series(L"s2", 2);
  ASSERT_EQ(doc.AddImages(Ptrs(second), true), 12);
  EXPECT_EQ(page->PageBreaks().count(12), 1u);
  EXPECT_TRUE(doc.IsEmptyScoutCell(12));
  EXPECT_EQ(IdAt(doc, 13), L"s2.0");
  EXPECT_EQ(IdAt(doc, 14), L"s2.1");
  // Blocks that follow each other make one film range ("all series").
  std::pair<int, int> a, b;
  ASSERT_TRUE(page->FindFilmRange(13, &a, &b));
  EXPECT_EQ(a.first, 0);
  EXPECT_EQ(b.first, 18);

  // Adding without a block continues after the last used cell.
  auto more = Series(L"s3", 1);
  EXPECT_EQ(doc.AddImages(Ptrs(more), false), 15);
}

TEST_F(PPDocTest, ScoutScopesFillAndClearMatchingCells) {
  // One block over three pages of 4 cells with a scout at position 0.
  auto page = MakePage({4}, {{0, 0}});
  CPPDoc doc(page.get());
  auto slices = Series(L"ax", 9);
  ASSERT_EQ(doc.AddImages(Ptrs(slices), true), 0);
  for (int c : {0, 4, 8}) ASSERT_TRUE(doc.IsEmptyScoutCell(c));
  TestImage scout(L"loc", L"cor");
  TestImage other(L"loc2", L"cor");

  // 0x70 | this series: every matching scout cell of the block receives the scout.
  EXPECT_TRUE(doc.SetScoutCells(scout, 4, CPPDoc::kThisSeries | 0x70));
  for (int c : {0, 4, 8}) EXPECT_EQ(IdAt(doc, c), L"loc") << c;
  // 0x10: only the empty ones: none left.
  EXPECT_FALSE(doc.SetScoutCells(other, 0, CPPDoc::kThisSeries | CPPDoc::kEmpty));
  // Flags 0 place into the one cell.
  EXPECT_TRUE(doc.SetScoutCells(other, 8, 0));
  EXPECT_EQ(IdAt(doc, 8), L"loc2");

  struct Case {
    unsigned flags;
    int position;  // on page 0
    std::vector<int> cleared;
  };
  doc.GoToPage(0);
  // 45: the same image as the target's in this series; 509: every matching one; 0: the cell.
  const Case cases[] = {{45, 0, {0, 4}}, {509, 0, {0, 4, 8}}, {0, 0, {0}}};
  for (const Case& c : cases) {
    doc.SetScoutCells(scout, 0, CPPDoc::kThisSeries | 0x70);
    doc.SetScoutCells(other, 8, 0);
    ASSERT_TRUE(doc.DeleteScoutCells(c.position, c.flags)) << c.flags;
    for (int cell : {0, 4, 8}) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), cell) != c.cleared.end();
      EXPECT_EQ(doc.IsEmptyScoutCell(cell), cleared) << c.flags << " cell " << cell;
    }
    // The slices stay where they were.
    EXPECT_EQ(IdAt(doc, 1), L"ax.0");
  }
}

TEST_F(PPDocTest, RemovingImagesCompactsToOneTrailingPage) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  auto a = Series(L"a", 2);
  auto b = Series(L"b", 2);
  doc.AddImages(Ptrs(a), false);
  doc.AddImages(Ptrs(b), false);
  ASSERT_EQ(doc.PageCount(), 3);
  // Deleting the first page's images and compacting removes that page.
  doc.DeleteCell(0);
  doc.DeleteCell(1);
  doc.Compact();
  EXPECT_EQ(doc.PageCount(), 2);
  EXPECT_EQ(IdAt(doc, 0), L"b.0");
  EXPECT_TRUE(doc.IsPageEmpty(1));
  EXPECT_FALSE(doc.DeleteCell(-1));
  EXPECT_FALSE(doc.DeleteCell(doc.GetCellCount()));

  ViewLog log;
  doc.AddViewListener(&log);
  EXPECT_EQ(doc.RemoveSequenceImages(L"B"), 2);  // series compared without case
  EXPECT_EQ(log.begins, log.ends);
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_EQ(doc.GetCurrentPage(), 0);

  doc.AddImages(Ptrs(a), true);
  doc.AddImages(Ptrs(b), true);
  ASSERT_FALSE(page->PageBreaks().empty());
  doc.ClearDocument(true);
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_TRUE(page->PageBreaks().empty());  // the breaks go with the cells
  EXPECT_TRUE(page->FilmBreaks().empty());
  doc.ClearDocument(false);
  EXPECT_EQ(doc.GetCellCount(), 0);
  doc.RemoveViewListener(&log);
}

// An axial stack and a coronal localizer of it, in the sample CT's geometry (512 × 512,
// 0.5 mm, origin -128 -128 z).
SPPImagePlane Axial(double z) {
  return {{-128, -128, z}, {1, 0, 0}, {0, 1, 0}, 0.5, 0.5, 512, 512};
}
SPPImagePlane Coronal() { return {{-128, 0, 40}, {1, 0, 0}, {0, 0, -1}, 0.5, 0.5, 512, 160}; }

TEST_F(PPDocTest, CrossReferenceLinesOfAScoutAndItsSlices) {
  auto page = MakePage({4});
  CPPDoc doc(page.get());
  auto scout = std::make_unique<TestImage>(L"loc", L"cor", 0);
  scout->plane = Coronal();
  std::vector<std::unique_ptr<TestImage>> slices;
  for (int i = 0; i < 3; ++i) {
    slices.push_back(std::make_unique<TestImage>(L"ax" + std::to_wstring(i), L"ax", 4 + i));
    slices.back()->plane = Axial(-10.0 * i);
  }
  doc.SetCellImage(0, std::move(scout));
  doc.SetScoutMark(0, true, 0);
  for (int i = 0; i < 3; ++i) doc.SetCellImage(1 + i, std::move(slices[std::size_t(i)]));

  const auto& lines = *doc.GetCrossRefLines(0);
  ASSERT_EQ(lines.size(), 3u);
  const double shades[] = {0.2, 0.8, 0.2};
  for (int i = 0; i < 3; ++i) {
    const SPPCrossRefLine& l = lines[std::size_t(i)];
    EXPECT_EQ(l.label, std::to_wstring(5 + i));
    EXPECT_DOUBLE_EQ(l.shade, shades[i]);
    EXPECT_TRUE(l.flag);
    // z = -10 i lies (40 + 10 i) / 0.5 rows below the coronal origin: a horizontal line.
    const double row = (40 + 10.0 * i) / 0.5 + 0.5;
    EXPECT_NEAR(l.y0, row, 1e-9);
    EXPECT_NEAR(l.y1, row, 1e-9);
    EXPECT_NEAR(std::min(l.x0, l.x1), 0, 1e-9);
    EXPECT_NEAR(std::max(l.x0, l.x1), 512, 1e-9);
  }
  // Each slice shows the scout's line (shade of cell 0) and no line of the parallel slices.
  const auto& onSlice = *doc.GetCrossRefLines(2);
  ASSERT_EQ(onSlice.size(), 1u);
  EXPECT_DOUBLE_EQ(onSlice[0].shade, 0.8);
  EXPECT_FALSE(onSlice[0].flag);
  EXPECT_NEAR(onSlice[0].y0, 256.5, 1e-9);  // y = 0 is row 256 of the axial image

  // Two images whose lines coincide (also reversed) give one line.
  auto twin = std::make_unique<TestImage>(L"ax0b", L"ax", 9);
  twin->plane = Axial(0);
  twin->plane.row = {-1, 0, 0};
  twin->plane.origin = {128, -128, 0};
  doc.SetCellImage(2, std::move(twin));  // replaces ax1: z 0 twice now
  EXPECT_EQ(doc.GetCrossRefLines(0)->size(), 2u);

  // The cross-reference tool's source flag makes a slice a holder.
  EXPECT_FALSE(doc.IsCrossReferenceHolder(1));
  doc.SetCrossReferenceSource(1, true);
  EXPECT_TRUE(doc.IsCrossReferenceHolder(1));
  doc.RebuildAllCrossReferences();
  EXPECT_TRUE(doc.GetCrossRefLines(1)->front().flag);
}

TEST_F(PPDocTest, TrueSizeZoomFollowsThePrintedCellWidth) {
  auto page = MakePage({4, 2});
  CPPLayout& layout = page->Layout();
  layout.paperWidth = 8.5;
  layout.marginLeft = 0.25;
  layout.marginRight = 0.25;
  CPPDoc doc(page.get());
  TestImage image(L"a", L"s", 0, 0.5);
  TestImage uncalibrated(L"b", L"s", 0, 0);
  struct Case {
    int position, width;
    double zoom;
  };
  // 8 printable inches over 4 cells: 50.8 mm; over 2 cells 101.6 mm.
  const Case cases[] = {{0, 300, 300 * 0.5 / 50.8}, {3, 300, 300 * 0.5 / 50.8},
                        {4, 600, 600 * 0.5 / 101.6}, {6, 300, 1.0}, {-1, 300, 1.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(doc.TrueSizeZoom(image, c.position, c.width), c.zoom) << c.position;
  EXPECT_DOUBLE_EQ(CPPDoc(nullptr).TrueSizeZoom(image, 0, 300), 1.0);

  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s", 0, 0.5));
  EXPECT_TRUE(doc.AllImagesCalibrated());
  doc.SetCellImage(1, std::make_unique<TestImage>(L"b", L"s", 0, 0));
  EXPECT_FALSE(doc.AllImagesCalibrated());
}

TEST(PPPlanes, ParallelOrOutsidePlanesGiveNoLine) {
  SPPCrossRefLine line;
  EXPECT_FALSE(IntersectImagePlanes(Axial(0), Axial(-5), line));
  // The localizer spans z 40 down to -40: a slice at z 100 misses it.
  EXPECT_FALSE(IntersectImagePlanes(Coronal(), Axial(100), line));
  SPPImagePlane invalid = Axial(0);
  invalid.columns = 0;
  EXPECT_FALSE(IntersectImagePlanes(invalid, Coronal(), line));
  EXPECT_TRUE(IntersectImagePlanes(Axial(0), Coronal(), line));
}

}  // namespace

namespace {

TEST_F(PPDocTest, TemporaryLayoutAppliesForItsScope) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
  doc.SetCellImage(1, std::make_unique<TestImage>(L"b", L"s"));
  doc.SetCellImage(2, std::make_unique<TestImage>(L"c", L"s"));
  ViewLog log;
  doc.AddViewListener(&log);
  CPPLayout four = page->Layout();
  four.Rows() = {SPPRow{4, 0.8}};
  {
    CPPDoc::CPPTemporaryLayout scope(doc, four);
    EXPECT_EQ(doc.GetCellsPerPage(), 4);
    EXPECT_EQ(doc.PageCount(), 2);  // a, b, c on one page and the trailing page
    EXPECT_EQ(log.layouts, 1);
  }
  EXPECT_EQ(doc.GetCellsPerPage(), 2);
  EXPECT_EQ(doc.PageCount(), 3);
  EXPECT_EQ(doc.GetCell(2)->GetUid(), L"c");
  EXPECT_EQ(log.begins, log.ends);
  doc.RemoveViewListener(&log);
}

}  // namespace

namespace {

TEST_F(PPDocTest, MovingACellAndApplyingATemplate) {
  auto page = MakePage({3});
  CPPDoc doc(page.get());
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
  doc.SetCellImage(1, std::make_unique<TestImage>(L"b", L"s"));
  // Flags 0 copy; 0x200 moves.
  ASSERT_TRUE(doc.SetScoutCellsFromCell(0, 2, 0));
  EXPECT_EQ(IdAt(doc, 0), L"a");
  EXPECT_EQ(IdAt(doc, 2), L"a");
  ASSERT_TRUE(doc.SetScoutCellsFromCell(1, 2, CPPDoc::kMoveSource));
  EXPECT_EQ(IdAt(doc, 1), L"-");
  EXPECT_EQ(IdAt(doc, 2), L"b");
  EXPECT_FALSE(doc.SetScoutCellsFromCell(1, 0, 0));  // an empty source

  // A template of 2 cells a page: the cells come back from the stored page.
  struct Finder : TestFacts {
    std::unique_ptr<CImageEnvelope> FindImage(const std::wstring&, const std::wstring& series,
                                              const std::wstring& id, std::wstring*) override {
      return std::make_unique<TestImage>(id, series);
    }
  } finder;
  SetPPImageFacts(&finder);
  CPPLayout two = page->Layout();
  two.Rows() = {SPPRow{2, 0.8}};
  ASSERT_TRUE(doc.ApplyTemplate(page.get(), two));
  EXPECT_EQ(doc.GetCellsPerPage(), 2);
  EXPECT_EQ(IdAt(doc, 0), L"a");
  EXPECT_EQ(IdAt(doc, 2), L"b");
  EXPECT_TRUE(doc.IsPageEmpty(doc.LastPageIndex()));
  EXPECT_FALSE(doc.IsModified());
  SetPPImageFacts(&facts.facts);
}

}  // namespace

namespace {

// Two blocks of one page each (4 cells, a scout at position 0): "this series" is the block,
// "all series" the film range both blocks make.
TEST_F(PPDocTest, MenuScopeCodesOverTwoBlocks) {
  TestImage loc(L"loc", L"cor"), other(L"new", L"cor");
  struct Case {
    const char* what;
    bool drop;  // else delete
    unsigned code;
    std::vector<int> emptyBefore;       // scout cells emptied before the action
    std::vector<std::wstring> after;    // cells 0 and 4 after it
  };
  const Case cases[] = {
      {"delete 509", false, 509, {}, {L"-", L"loc"}},
      {"delete 510", false, 510, {}, {L"-", L"-"}},
      {"delete 45", false, 45, {}, {L"-", L"loc"}},
      {"delete 46", false, 46, {}, {L"-", L"-"}},
      {"delete 0", false, 0, {}, {L"-", L"loc"}},
      {"drop 29 fills the empty ones of this series", true, 29, {0, 4}, {L"new", L"-"}},
      {"drop 30 fills the empty ones of all series", true, 30, {0, 4}, {L"new", L"new"}},
      {"drop 509 every one of this series", true, 509, {}, {L"new", L"loc"}},
      {"drop 510 every one of all series", true, 510, {}, {L"new", L"new"}},
      {"drop 46 replaces the same image in all series", true, 46, {}, {L"new", L"new"}},
      {"drop 0 this cell", true, 0, {}, {L"new", L"loc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = MakePage({4}, {{0, 0}});
    CPPDoc doc(page.get());
    auto a = Series(L"a", 3);
    auto b = Series(L"b", 3);
    doc.AddImages(Ptrs(a), true);
    doc.AddImages(Ptrs(b), true);
    ASSERT_EQ(page->PageBreaks().count(4), 1u);
    ASSERT_TRUE(doc.SetScoutCells(loc, 0, CPPDoc::kAllSeries | 0x70));
    ASSERT_EQ(IdAt(doc, 4), L"loc");
    for (int e : c.emptyBefore) doc.DeleteCell(e);
    doc.GoToPage(0);
    if (c.drop) {
      ASSERT_TRUE(doc.SetScoutCells(other, 0, c.code));
    } else {
      ASSERT_TRUE(doc.DeleteScoutCells(0, c.code));
    }
    EXPECT_EQ(IdAt(doc, 0), c.after[0]);
    EXPECT_EQ(IdAt(doc, 4), c.after[1]);
    EXPECT_EQ(IdAt(doc, 1), L"a.0");
    EXPECT_EQ(IdAt(doc, 5), L"b.0");
  }
}

}  // namespace

namespace {

TEST_F(PPDocTest, DisplayStateMessagesSaveAndRestore) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
  CImageEnvelope* image = doc.GetCell(0);
  image->SetZoom(1.5);
  doc.SetModifiedFlag(plat::ui::win::FALSE);
  ASSERT_TRUE(doc.OnDisplayStateMessage(image, 0, 3.0, {0, 0}, {10, 10}));
  EXPECT_EQ(image->GetZoom(), 3.0);
  EXPECT_TRUE(doc.IsModified());
  // A second save keeps the first state.
  ASSERT_TRUE(doc.OnDisplayStateMessage(image, 0, 4.0, {0, 0}, {0, 0}));
  ASSERT_TRUE(doc.OnDisplayStateMessage(image, 1, 0, {0, 0}, {0, 0}));
  EXPECT_EQ(image->GetZoom(), 1.5);
  EXPECT_TRUE(image->GetFitToWindow());
  EXPECT_FALSE(doc.OnDisplayStateMessage(image, 1, 0, {0, 0}, {0, 0}));  // nothing saved
  EXPECT_FALSE(doc.OnDisplayStateMessage(image, 2, 0, {0, 0}, {0, 0}));
  EXPECT_FALSE(doc.OnDisplayStateMessage(nullptr, 0, 1, {0, 0}, {0, 0}));
}

}  // namespace

namespace {

TEST_F(PPDocTest, TrueSizeSeriesWarnsOnceAboutUncalibratedImages) {
  auto page = MakePage({4});
  page->Layout().SetTrueSizePrinting(true);
  CPPDoc doc(page.get());
  plat::ui::PromptScript prompts;
  TestImage good(L"a", L"s", 0, 0.5), bad(L"b", L"s", 1, 0);
  doc.AddSequence({&good, &bad, &bad}, false);
  {
    CPPDoc::CPPCheckBeforeAdd outer(doc);  // an inner add asks nothing
    doc.AddSequence({&bad}, false);
  }
  doc.AddSequence({&good}, false);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_NE(prompts.Asked()[0].text.find(L"non-calibrated"), std::wstring::npos);
  EXPECT_EQ(IdAt(doc, 3), L"b");
  EXPECT_EQ(IdAt(doc, 4), L"a");
  doc.SetQuiet(true);
  doc.AddSequence({&bad}, false);
  EXPECT_EQ(prompts.Asked().size(), 1u);
}

}  // namespace

namespace {

TEST_F(PPDocTest, AnImageThatCannotBeCopiedChangesNoCell) {
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  doc.SetCellImage(0, std::make_unique<TestImage>(L"a", L"s"));
  CImageEnvelope plain;  // the test facts copy only test images
  EXPECT_FALSE(doc.SetScoutCells(plain, 0, 0));
  EXPECT_EQ(IdAt(doc, 0), L"a");
}

}  // namespace
