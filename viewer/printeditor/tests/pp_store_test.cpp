// Storing a print-page document into its print page and rebuilding it: through the page's
// stored sections, with placeholders for images the study does not hold yet, which are
// written back unchanged and rebuilt when their images arrive (at most 5 a limited call).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/tests/headless.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/tests/pp_test_images.h"

using namespace pptest;

namespace {

// A study whose images can be found by identifier; the series found may differ from the one
// asked for.
class StudyFacts : public TestFacts {
 public:
  std::wstring StudyUid(const CImageEnvelope&) override { return L"1.2.3"; }
  std::unique_ptr<CImageEnvelope> FindImage(const std::wstring& study, const std::wstring& series,
                                            const std::wstring& imageId,
                                            std::wstring* found) override {
    (void)series;
    if (study != L"1.2.3") return nullptr;
    auto it = images.find(imageId);
    if (it == images.end()) return nullptr;
    if (found) *found = it->second;
    ++finds;
    return std::make_unique<TestImage>(imageId, it->second);
  }
  std::map<std::wstring, std::wstring> images;  // image id -> series
  int finds = 0;
};

class PPStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::Headless();
    SetPPImageFacts(&facts);
  }
  void TearDown() override { SetPPImageFacts(nullptr); }
  StudyFacts facts;
};

std::wstring IdAt(const CPPDoc& doc, int cell) {
  const CImageEnvelope* e = doc.GetCell(cell);
  if (const auto* p = dynamic_cast<const CEmptyImageEnvelopeWithImage*>(e))
    return L"?" + p->GetRecord().imageId;
  return e ? e->GetUid() : L"-";
}

// The study-part base's "Base" section, present or not.
class Base : public IStudyPartBaseServices {
 public:
  bool WriteBaseSection(const CPrintPageImpl&, CControlFileModel& file) override {
    return file.AddSection(L"Base") != nullptr;
  }
  bool ReadBaseSection(CPrintPageImpl&, CControlFileModel& file) override {
    return file.FindSection(L"Base") != nullptr;
  }
  std::wstring FormatUserDate(double) override { return {}; }
  double Now() override { return 0; }
  bool LoadFromServer(CPrintPageImpl&) override { return false; }
  bool SaveToServer(CPrintPageImpl&) override { return false; }
};

// The page through its stored form (control-file text) into a fresh page.
std::unique_ptr<CPrintPageImpl> ThroughSections(CPrintPageImpl& page) {
  Base base;
  SetStudyPartBaseServices(&base);
  CBasicConfigFileLoader file;
  EXPECT_TRUE(page.SaveToControlFile(file));
  CBasicConfigFileLoader text;
  EXPECT_TRUE(text.LoadControlStream(file.SaveToText(), false));
  auto back = std::make_unique<CPrintPageImpl>(nullptr, L"");
  EXPECT_TRUE(back->LoadFromControlFile(text));
  SetStudyPartBaseServices(nullptr);
  return back;
}

TEST_F(PPStoreTest, StoredDocumentRebuildsWithPlaceholdersKeptUnchanged) {
  auto page = MakePage({3, 3}, {{0, 0}});
  CPPDoc doc(page.get());
  std::vector<std::unique_ptr<TestImage>> images;
  for (int i = 0; i < 7; ++i) {
    images.push_back(std::make_unique<TestImage>(L"im" + std::to_wstring(i), L"ser"));
    facts.images[images.back()->id] = L"ser";
  }
  std::vector<const CImageEnvelope*> list;
  for (auto& i : images) list.push_back(i.get());
  doc.AddImages(list, true);
  doc.SetScoutCells(TestImage(L"loc", L"cor"), 0, CPPDoc::kThisSeries | 0x70);
  doc.GetCell(1)->SetFitToWindow(false);
  doc.GetCell(1)->SetZoom(2.5);
  ASSERT_TRUE(doc.StoreToPrintPage());
  EXPECT_EQ(page->GetCellCount(), 9);  // 7 slices, 2 scouts
  EXPECT_EQ(page->Scouts(), (std::map<int, int>{{0, 0}, {6, 0}}));
  EXPECT_EQ(page->pageCount, 3);

  // The localizer is not in the study: its cells come back as placeholders.
  auto stored = ThroughSections(*page);
  CPPDoc rebuilt(nullptr);
  ASSERT_TRUE(rebuilt.LoadPrintPage(stored.get()));
  EXPECT_FALSE(rebuilt.IsModified());
  ASSERT_EQ(rebuilt.GetCellCount(), doc.GetCellCount());
  for (int c = 0; c < doc.GetCellCount(); ++c) {
    const std::wstring want = c == 0 || c == 6 ? L"?loc" : IdAt(doc, c);
    EXPECT_EQ(IdAt(rebuilt, c), want) << c;
    EXPECT_EQ(rebuilt.IsScoutCell(c), doc.IsScoutCell(c)) << c;
  }
  EXPECT_EQ(rebuilt.GetCell(1)->GetZoom(), 2.5);
  EXPECT_TRUE(rebuilt.IsPageEmpty(rebuilt.LastPageIndex()));

  // Stored back, the placeholders' records are written unchanged.
  ASSERT_TRUE(rebuilt.StoreToPrintPage());
  const auto cells = stored->GetCells();
  ASSERT_EQ(cells.size(), 9u);
  int placeholders = 0;
  for (const SPrintPageCell& cell : cells)
    if (cell.imageId == L"loc") {
      ++placeholders;
      EXPECT_EQ(cell.seriesId, L"cor");
      EXPECT_TRUE(cell.index == 0 || cell.index == 6);
    }
  EXPECT_EQ(placeholders, 2);

  // The localizer arrives: both cells are rebuilt.
  facts.images[L"loc"] = L"cor";
  EXPECT_TRUE(rebuilt.ReloadPlaceholders(L"loc", true));
  EXPECT_EQ(IdAt(rebuilt, 0), L"loc");
  EXPECT_EQ(IdAt(rebuilt, 6), L"loc");
}

TEST_F(PPStoreTest, LoadingGrowsToTheStoredCellAndDerivesScouts) {
  // A stored cell 13 with 6 cells a page: three pages, then the trailing one.
  auto page = MakePage({3, 3}, {{0, 0}});
  SPrintPageCell far;
  far.index = 13;
  far.imageId = L"gone";
  far.studyRef = L"1.2.3";
  page->AddCell(far);
  CPPDoc doc(nullptr);
  ASSERT_TRUE(doc.LoadPrintPage(page.get()));
  EXPECT_EQ(doc.GetCellCount(), 24);
  EXPECT_TRUE(doc.IsPlaceholder(13));
  EXPECT_TRUE(doc.IsPageEmpty(3));
  // No stored scouts: the empty position-0 cell of every page becomes a scout with value 0,
  // and these go back into the page.
  for (int c : {0, 6, 12, 18}) EXPECT_TRUE(doc.IsEmptyScoutCell(c)) << c;
  EXPECT_EQ(page->Scouts().size(), 4u);
}

TEST_F(PPStoreTest, ReloadsRetryAllFirstThenTheImageAtMostFiveAtATime) {
  auto page = MakePage({4});
  for (int i = 0; i < 12; ++i) {
    SPrintPageCell cell;
    cell.index = i;
    cell.studyRef = L"1.2.3";
    cell.seriesId = L"s";
    cell.imageId = i < 8 ? L"same" : L"other" + std::to_wstring(i);
    page->AddCell(cell);
  }
  CPPDoc doc(nullptr);
  ASSERT_TRUE(doc.LoadPrintPage(page.get()));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(doc.IsPlaceholder(i));

  // The first reload tries every placeholder, with no limit: only "other8" is there.
  facts.images[L"other8"] = L"s";
  EXPECT_TRUE(doc.ReloadPlaceholders(L"nothing", true));
  EXPECT_FALSE(doc.IsPlaceholder(8));
  // Then only the named image's placeholders, 5 per limited call.
  facts.images[L"same"] = L"s";
  facts.images[L"other9"] = L"s";
  EXPECT_TRUE(doc.ReloadPlaceholders(L"SAME", true));
  int left = 0;
  for (int i = 0; i < 8; ++i) left += doc.IsPlaceholder(i);
  EXPECT_EQ(left, 3);
  EXPECT_TRUE(doc.IsPlaceholder(9));  // another image's placeholder waits for its own call
  EXPECT_TRUE(doc.ReloadPlaceholders(L"same", false));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(doc.IsPlaceholder(i));
  // Nothing left for the image: the stored cells of it are built again.
  facts.finds = 0;
  EXPECT_TRUE(doc.ReloadPlaceholders(L"same", true));
  EXPECT_EQ(facts.finds, 8);
}

}  // namespace

namespace {

TEST_F(PPStoreTest, ForeignStudiesOnlyOnComparisonLayouts) {
  struct StudyOf : StudyFacts {
    std::wstring StudyId(const CImageEnvelope& e) override { return As(e) ? As(e)->series : L""; }
  } studies;
  SetPPImageFacts(&studies);
  auto page = MakePage({2});
  CPPDoc doc(page.get());
  TestImage own(L"a", L"ST1"), other(L"b", L"st2");
  // Without a current study every drop is taken; a source without a study never.
  EXPECT_TRUE(doc.AcceptsDropFromStudy(L"st2"));
  EXPECT_FALSE(doc.AcceptsDropFromStudy(L""));
  doc.SetCurrentStudyId(L"st1");
  ASSERT_TRUE(page->Layout().IsComparison());
  EXPECT_TRUE(doc.AcceptsDropFromStudy(L"st2"));
  EXPECT_TRUE(doc.IsCurrentStudyImage(other));

  // A layout stored without comparison.
  CBasicConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlStream(
      L"[PAGE_FORMAT]\nRowHeights=80\nCellsInRow=2\nComparison=0\n", false));
  page->Layout().Read(file, true);
  ASSERT_FALSE(page->Layout().IsComparison());
  EXPECT_TRUE(doc.AcceptsDropFromStudy(L"ST1"));
  EXPECT_FALSE(doc.AcceptsDropFromStudy(L"st2"));
  EXPECT_TRUE(doc.IsCurrentStudyImage(own));
  EXPECT_FALSE(doc.IsCurrentStudyImage(other));
  SetPPImageFacts(&facts);
}

}  // namespace
