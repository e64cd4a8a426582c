// Print pages in Key Object Selection documents: the text forms of breaks and scouts, the film
// break pairs, and a page's breaks, graphics and layout through written documents.
#include <gtest/gtest.h>

#include <set>

#include "viewer/cache/guid_manager.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/keyimages/key_object_document.h"
#include "viewer/keyimages/tests/ps_support.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

TEST(PrintPageNoteTexts, WrittenAndReadForms) {
  struct SCase {
    const wchar_t* text;
    std::map<int, int> breaks;  // as read by ReadBreakText
    std::map<int, int> scouts;  // as read by ReadScoutText
  };
  const SCase cases[] = {
      {L"4,8", {{4, 0}, {8, 0}}, {}},
      {L"", {}, {}},
      {L"3(1),7(2)", {}, {{3, 1}, {7, 2}}},
      {L"3(1),5,7(2)", {{5, 0}}, {{3, 1}, {7, 2}}},  // a bare number is no scout
      {L"x,2,,2,9y,-1", {{2, 0}, {-1, 0}}, {}},
  };
  for (const SCase& c : cases) {
    std::map<int, int> breaks{{99, 0}}, scouts{{99, 9}};
    ReadBreakText(c.text, breaks);
    ReadScoutText(c.text, scouts);
    EXPECT_EQ(breaks, c.breaks) << c.text;
    EXPECT_EQ(scouts, c.scouts) << c.text;
  }
  EXPECT_EQ(WriteBreakText({{8, 0}, {4, 0}}), L"4,8");
  EXPECT_EQ(WriteBreakText({}), L"");
  EXPECT_EQ(WriteScoutText({{3, 1}, {7, 2}}), L"3(1),7(2)");
  std::map<int, int> film;
  ReadFilmBreakText(L"12,2,9,5", film);
  EXPECT_EQ(film, (std::map<int, int>{{2, 0}, {5, 1}, {9, 0}, {12, 1}}));
  try {
    ReadFilmBreakText(L"2,5,9", film);
    ADD_FAILURE() << "three film breaks read";
  } catch (CRuntimeException& e) {
    EXPECT_EQ(e.GetCode(), 11);
  }
  // Five cells on a four-cell layout make two pages; no cells none; 0 cells per page is 1.
  EXPECT_EQ(PrintPageCountAfterRead(true, 4, 4), 2);
  EXPECT_EQ(PrintPageCountAfterRead(true, 3, 4), 1);
  EXPECT_EQ(PrintPageCountAfterRead(false, 0, 4), 0);
  EXPECT_EQ(PrintPageCountAfterRead(true, 2, 0), 3);
}

class CFakePage : public IKeyObjectPrintPage {
 public:
  std::map<int, int>& PageBreaks() override { return pageBreaks; }
  std::map<int, int>& FilmBreaks() override { return filmBreaks; }
  std::map<int, int>& Scouts() override { return scouts; }
  CGraffityPageRelation& PageGraphics() override { return graphics; }
  bool SaveLayout(CControlFileModel& file) override {
    if (failLayout) return false;
    file.AddSection(L"PPLayout")->AddEntry(L"Cells", std::to_wstring(cellsPerPage));
    return true;
  }
  bool LoadLayout(CControlFileModel& file) override {
    CBasicControlSection* section = file.FindSection(L"PPLayout");
    if (!section) return false;
    cellsPerPage = section->GetIntData(L"Cells", 0);
    ++layoutLoads;
    return true;
  }
  int CellsPerPage() override { return cellsPerPage; }
  bool IsStudyLoaded() override { return studyLoaded; }
  void InitLayout() override { ++layoutInits; }
  void AddReferencedImage(const std::wstring& uid, int cell) override { referenced.insert({uid, cell}); }
  void SetLoadedFromDicom() override { loadedFromDicom = true; }

  std::map<int, int> pageBreaks, filmBreaks, scouts;
  CGraffityPageRelation graphics;
  int cellsPerPage = 4;
  bool failLayout = false, studyLoaded = true, loadedFromDicom = false;
  int layoutLoads = 0, layoutInits = 0;
  std::set<std::pair<std::wstring, int>> referenced;
};

class CPageStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L""; }
  std::wstring GetStudyKey() override { return L"1"; }
  std::wstring GetUserFullName() override { return L"A"; }
  bool IsServerDataSource() override { return true; }
  bool LoadPart(CKeyImagePart&, bool) override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int, bool) override {
    return nullptr;
  }
  bool SavePart(CKeyImagePart&) override { return true; }
};

class PrintPageDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
  }
  void TearDown() override { SetUidGenerator(nullptr); }
  std::unique_ptr<CGuidManager> uids;
};

// The documents of a page with five cells (a repeated image makes two) carry its breaks,
// scouts, graphics and layout; read back, the page has them again and two pages.
TEST_F(PrintPageDocuments, BreaksGraphicsAndLayoutRoundTrip) {
  const SSampleImage image = ReadSampleImage(SampleFiles("CTPHANTOM/S1", 1)[0]);
  CSampleStudy study(image);
  CPageStudy owner;
  CKeyImagePart key(&owner, L"");
  key.m_studyUid = image.studyUid;
  key.m_created = SDateTime{45000.25, SDateTime::VALID};
  std::vector<PrintPageCell> cells;
  for (int i = 0; i < 5; ++i) {
    PrintPageCell cell;
    cell.index = i;
    cell.studyUid = cell.imageStudyUid = image.studyUid;
    cell.seriesUid = image.seriesUid;
    cell.imageUid = image.sopInstanceUid;
    cell.display.sopClassUid = image.sopClassUid;
    cells.push_back(cell);
  }
  key.SetCells(cells);
  CFakePage page;
  page.pageBreaks = {{4, 0}, {8, 0}};
  page.filmBreaks = {{2, 0}, {5, 1}};
  page.scouts = {{3, 1}};
  page.graphics.GetList(SGraffityKey::Cell(L"1")).push_back(Line(1, 2, 3, 4));
  std::vector<SModuleEntry> modules = CreateKeyObjectDocuments(key, &study, nullptr, &page);
  std::vector<std::unique_ptr<SKeyImageNoteModule>> read;
  for (SModuleEntry& e : modules) {
    if (auto* doc = dynamic_cast<SKeyImageNoteModule*>(e.module)) {
      std::vector<std::uint8_t> bytes;
      EXPECT_TRUE(doc->ExportToMemory(&bytes, kDcmPart10 | kDcmExplicitLittle));
      read.push_back(std::make_unique<SKeyImageNoteModule>());
      EXPECT_TRUE(read.back()->ImportFromMemory(bytes.data(), bytes.size(), kDcmPart10 | kDcmExplicitLittle));
      EXPECT_EQ(read.back()->pageBreaks.Value(), L"4,8");
      EXPECT_EQ(read.back()->filmBreaks.Value(), L"2,5");
      EXPECT_EQ(read.back()->scouts.Value(), L"3(1)");
      EXPECT_FALSE(read.back()->layout.layout.IsNull());
    }
    if (e.owned) delete e.module;
  }
  ASSERT_EQ(read.size(), 5u);  // the one image repeated in every cell: one document per cell

  CFakePage back;
  back.cellsPerPage = 0;
  CKeyImagePart loaded(&owner, L"");
  for (std::size_t i = 0; i < read.size(); ++i)
    ASSERT_TRUE(LoadKeyObjectDocument(loaded, L"", read[i].get(), i > 0, nullptr, &back));
  EXPECT_EQ(back.pageBreaks, page.pageBreaks);
  EXPECT_EQ(back.filmBreaks, page.filmBreaks);
  EXPECT_EQ(back.scouts, page.scouts);
  EXPECT_EQ(back.layoutLoads, 1);
  EXPECT_EQ(back.cellsPerPage, 4);
  EXPECT_TRUE(back.graphics == page.graphics);
  EXPECT_TRUE(back.loadedFromDicom);
  EXPECT_TRUE(loaded.m_complete);
  EXPECT_EQ(loaded.GetCells().size(), 5u);
  EXPECT_EQ(loaded.m_pageCount, 2);  // highest index 4 on pages of four
  EXPECT_EQ(back.referenced.size(), 5u);

  // A second load whose last document has no graphics leaves none; three film breaks fail;
  // without (0075,10CF) the layout stays; without a loaded study the layout initialises.
  read.back()->ownedGraphics.ClearProperties();
  read.front()->layout.layout.SetNull(true);
  back.studyLoaded = false;
  CKeyImagePart again(&owner, L"");
  ASSERT_TRUE(LoadKeyObjectDocument(again, L"", read.front().get(), false, nullptr, &back));
  ASSERT_TRUE(LoadKeyObjectDocument(again, L"", read.back().get(), true, nullptr, &back));
  EXPECT_TRUE(back.graphics.Map().empty());
  EXPECT_EQ(back.layoutLoads, 1);
  EXPECT_EQ(back.layoutInits, 2);
  read.front()->filmBreaks.Set(L"2,5,9");
  EXPECT_THROW(LoadKeyObjectDocument(again, L"", read.front().get(), false, nullptr, &back),
               CRuntimeException);
}

}  // namespace
