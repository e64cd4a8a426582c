// Print pages: the stored sections key by key (also under a German locale) and read back
// equal, the stored forms' rules as tables, breaks, texts, the first modification and revert,
// and copies between pages from several threads.
#include "viewer/print/print_page.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/res_store.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/tests/headless.h"
#include "viewer/settings/reply_options.h"

namespace {

// The study-part base's "Base" section as the base writes it.
class TestBase : public IStudyPartBaseServices {
 public:
  // Study id, UID and date are constants, so the expected "Base" text depends neither on a study
  // nor on the clock. Owner, info and label come from the page, and an existing "Base" section is
  // reused.
  bool WriteBaseSection(const CPrintPageImpl& page, CControlFileModel& file) override {
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) s = file.AddSection(L"Base");
    s->AddEntry(L"StudyID", std::wstring(L"S1"));
    s->AddEntry(L"StudyUID", std::wstring(L"1.2.3"));
    s->AddEntry(L"Owner", page.ownerUser);
    s->AddEntry(L"CreationDate", std::wstring(L"05/03/2026 10:20:30"));
    s->AddEntry(L"Info", page.info);
    s->AddEntry(L"Label", page.GetLabel());
    return true;
  }
  // Takes back only owner, info and label; the constants written above are not restored. A file
  // without "Base" answers false.
  bool ReadBaseSection(CPrintPageImpl& page, CControlFileModel& file) override {
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) return false;
    page.ownerUser = s->GetData(L"Owner", L"");
    page.info = s->GetData(L"Info", L"");
    page.SetLabel(s->GetData(L"Label", L""));
    return true;
  }
  // Ignores its argument, so each caption that shows a date shows this one.
  std::wstring FormatUserDate(double) override { return L"05/03/2026"; }
  // A fixed clock: the detach test expects exactly this value as the creation date of a page
  // modified for the first time.
  double Now() override { return 46000.5; }
  // Counts the call before looking for a page, so a failed load counts too and a test can tell
  // "asked and got nothing" from "never asked". An empty `stored` plays a server without the page;
  // otherwise the text is parsed again on each call.
  bool LoadFromServer(CPrintPageImpl& page) override {
    ++loads;
    return stored.empty() ? false : [&] {
      CBasicConfigFileLoader file;
      return file.LoadControlStream(stored, false) && page.LoadFromControlFile(file);
    }();
  }
  // The text is taken before the page gets its new id. The counter is raised first, so the first
  // save answers "PP1", the id under which the detach test loads the page again.
  bool SaveToServer(CPrintPageImpl& page) override {
    CBasicConfigFileLoader file;
    if (!page.SaveToControlFile(file)) return false;
    stored = file.SaveToText();
    page.SetObjectId(L"PP" + std::to_wstring(++saves));
    return true;
  }
  // Both series calls write to the same list, so a test can check their order relative to each
  // other as well as the cells they were made for.
  void SaveCreatedSeries(CStudyEnvelope&) override { steps.push_back(L"created"); }
  void SaveSecondaryCaptureSeries(const SPrintPageCell& cell) override {
    steps.push_back(cell.imageId);
  }
  std::wstring stored;
  int loads = 0, saves = 0;
  std::vector<std::wstring> steps;
};

class PrintPage : public ::testing::Test {
 protected:
  // The services are registered by address and belong to the fixture, which is why TearDown
  // unregisters them before the fixture is destroyed.
  void SetUp() override {
    model_test::Headless();
    SetStudyPartBaseServices(&base);
    CResStore::SetLoadCtrl(SServerZavazuInfo());  // local: new pages are owned by "Local"
  }
  void TearDown() override {
    SetStudyPartBaseServices(nullptr);
    // setlocale changes the whole process, so a German locale left behind would change how later
    // tests format numbers.
    std::setlocale(LC_ALL, "C");
  }
  TestBase base;
};

// The fixed id is what the sort-key test expects as `studyKey`.
class TestEnvelope : public CStudyEnvelope {
 public:
  std::wstring GetStudyId() const override { return L"S1"; }
};

// The flags differ by index so that a mix-up between keys or cells shows: cell 0 is sharpened,
// cell 1 has the inverted palette and copy index 1, cell 2 the DICOM style inversion. Fields not
// set here keep their defaults, and some of these appear in the stored text, such as the 0.2 that
// ends a cross reference.
SPrintPageCell Cell(int index, const std::wstring& image) {
  SPrintPageCell c;
  c.index = index;
  c.studyRef = L"1.2.3&series=4";
  c.seriesId = L"4";
  c.imageId = image;
  c.originalStudyUid = L"9.8";
  c.originalZavazuionNumber = L"A77";
  c.keyImageCopyIndex = index % 2;
  c.invertedPalette = index == 1;
  c.dicomStyleInvert = index == 2;
  c.fmri[0] = 1;
  c.fmri[1] = 2;
  c.fmri[2] = 3;
  c.zoom.mode = 2;
  c.zoom.factor = 1.75;
  c.zoom.centreX = 0.25;
  c.zoom.first = 7;
  c.sharpened = index == 0;
  c.palette.SetWindow(-160, 240);
  c.palette.SetManual();
  SCrossReference line;
  line.set = true;
  line.x1 = 1.5;
  line.y2 = 9.25;
  c.crossRefs.push_back(line);
  return c;
}

// A page of three cells with page and film breaks, scouts, coded titles and a note.
std::unique_ptr<CPrintPageImpl> SamplePage(CStudyEnvelope* owner = nullptr) {
  auto page = std::make_unique<CPrintPageImpl>(owner, L"");
  page->ownerUser = L"Rita Reader";
  page->SetCategory(CPrintPageImpl::FilmingPrinting, L"Chest films");
  page->pageCount = 2;
  page->currentPage = 1;
  page->title = {L"113004", L"For Teaching"};
  page->subtitle = {L"113015", L"Series"};
  page->noteDescription = {L"113012", L"Key Object Description"};
  // The note mixes a Windows line break with a letter outside ASCII. The break is stored as the
  // character 3 and comes back as a plain \n.
  page->noteText = L"first line\r\nsecond \u00e9";
  for (int i = 0; i < 3; ++i) page->AddCell(Cell(i, L"IM" + std::to_wstring(i)));
  page->AddPageBreak(2);
  page->AddFilmRange(0, 2);
  page->Scouts()[1] = -1;
  // One row of three cells at height 0.9, which the stored layout shows as CellsInRow=3 and
  // RowHeights=90.
  page->Layout().Rows() = {SPPRow{3, 0.9}};
  page->Layout().NormalizeRowHeights();
  page->Layout().AddScoutForNextCell();
  return page;
}

// Returns the entries of one section, or "<missing>" so that an absent section differs from an
// empty one. The brackets are part of the search, so "PrintPage" does not find "PrintPageCell#1".
// The newline directly before the next bracket is cut off, and the last section runs to the end of
// the text.
std::wstring Section(const std::wstring& all, const std::wstring& name) {
  const std::wstring head = L"[" + name + L"]\n";
  const auto at = all.find(head);
  if (at == std::wstring::npos) return L"<missing>";
  const auto end = all.find(L"\n[", at + head.size());
  return all.substr(at + head.size(),
                    end == std::wstring::npos ? std::wstring::npos : end - at - head.size());
}

std::wstring Saved(CPrintPageImpl& page) {
  CBasicConfigFileLoader file;
  EXPECT_TRUE(page.SaveToControlFile(file));
  return file.SaveToText();
}

}  // namespace

TEST_F(PrintPage, StoredKeyByKeyAndReadBackEqualInAnyLocale) {
  // The character 3 separates code and meaning in the coded texts and replaces line breaks in the
  // note. The Title literal is split because a hex escape takes in every hex digit that follows,
  // so the F of "For" would become part of the character. Film breaks are stored as bare
  // positions, scouts with their value in brackets.
  const std::wstring printPage =
      L"Category=FilmingPrinting\nCurrentPage=1\nDescription=Chest films\n"
      L"FilmBreaks=0,2\nKIN Note Description=113012\x0003Key Object Description\n"
      L"KIN Notes=first line\x0003second \u00e9\nPageBreaks=2\nPageCount=2\n"
      L"PrintPageVersion=1\nScouts=1(-1)\nSubtitle=113015\x0003Series\n"
      L"Title=113004\x0003" L"For Teaching\n";
  // Cell sections count from 1, so section 2 holds the cell with index 1. This is only the start
  // of the section; the keys after it are looked for one by one below.
  const std::wstring cell2 =
      L"CrossRef#0=1.500000 0.000000 0.000000 9.250000 0.200000\nImageFmri=1, 2, 3\n"
      L"ImageGlw=Manual`MANUAL`OT`-260.000000`340.000000`MANUALVOILUT:-1`'SApplyFilter:,1\n"
      L"ImageID=IM1\nImagePaletteInverted=1\nImageSharpened=0\n"
      L"ImageZoom=2 1.750000 0.000000 0.250000 0.500000 7 0\nIndex=1\nIsDicomStyleInvert=0\n"
      L"KeyImageCopyIndex=1\n";
  // A German locale makes the C library's number formatting use a decimal comma. The expected
  // texts keep their points in both rounds, so writing and reading must not depend on the locale.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Skipping leaves the whole test, not just this round. "C" comes first and exists everywhere,
    // so its checks have run by the time a missing German locale ends the test.
    if (!std::setlocale(LC_ALL, locale)) GTEST_SKIP() << "no locale " << locale;
    auto page = SamplePage();
    const std::wstring text = Saved(*page);
    EXPECT_EQ(Section(text, L"Base"),
              L"CreationDate=05/03/2026 10:20:30\nInfo=pp\nLabel=For Teaching\n"
              L"Owner=Rita Reader\nStudyID=S1\nStudyUID=1.2.3\n");
    EXPECT_EQ(Section(text, L"PrintPage"), printPage);
    const std::wstring cell = Section(text, L"PrintPageCell#2");
    EXPECT_EQ(cell.substr(0, cell2.size()), cell2);
    EXPECT_NE(cell.find(L"OriginalStudyUID=9.8\nOriginalStudyZavazuionNumber=A77\n"),
              std::wstring::npos);
    EXPECT_NE(cell.find(L"SequenceID=4\nStudyUID=1.2.3&series=4\n"), std::wstring::npos);
    EXPECT_EQ(Section(text, L"PrintPageCell#4"), L"<missing>");
    EXPECT_EQ(Section(text, L"PAGE_FORMAT"),
              L"CellsInRow=3\nComparison=1\nRowHeights=90\nTrueSizePrinting=0\n");
    EXPECT_EQ(Section(text, L"SCOUT_DEFINITION#0"), L"Location=0, 0\nUsed=1\n");
    EXPECT_EQ(text.find(L"ProfileType"), std::wstring::npos);

    CBasicConfigFileLoader file;
    ASSERT_TRUE(file.LoadControlStream(text, false));
    CPrintPageImpl back(nullptr, L"");
    ASSERT_TRUE(back.LoadFromControlFile(file));
    EXPECT_EQ(back.GetCategory(), CPrintPageImpl::FilmingPrinting);
    EXPECT_EQ(back.noteText, L"first line\nsecond \u00e9");
    EXPECT_EQ(back.title, page->title);
    // The value tells the two ends of a film range apart: 0 marks its start and 1 its end. The
    // file holds only "0,2", so the reader has to work the values out again.
    EXPECT_EQ(back.FilmBreaks(), (std::map<int, int>{{0, 0}, {2, 1}}));
    EXPECT_EQ(back.Scouts(), (std::map<int, int>{{1, -1}}));
    ASSERT_EQ(back.GetCellCount(), 3);
    const SPrintPageCell c = back.GetCells()[1];
    EXPECT_EQ(c.zoom.factor, 1.75);
    EXPECT_EQ(c.palette, page->GetCells()[1].palette);
    EXPECT_EQ(c.crossRefs.size(), 1u);
    EXPECT_TRUE(back.ContainsImage(L"IM2"));
    EXPECT_FALSE(back.Layout().Differs(page->Layout()));
    // Saving the page that was read gives the same text, although its note now holds \n instead of
    // \r\n: both are written as the same character.
    EXPECT_EQ(Saved(back), text);
  }
}

TEST_F(PrintPage, StoredFormRulesAsTables) {
  struct Case {
    const char* what;
    std::wstring keys;  // of "PrintPage"
    std::map<int, int> pageBreaks, filmBreaks, scouts;
    int category;
    SCodedText title;
  };
  // Each row gives only the keys under test; the rest must stay at their defaults. A bad piece is
  // dropped without losing its neighbours: "3, 7,x,12" keeps 3, 7 and 12. A blank before a number
  // is accepted, one after it is not. Film positions are sorted and then paired, so the 9 in
  // "2,5,9" has no partner and goes. A coded title needs exactly two filled parts, otherwise both
  // halves stay empty.
  const Case cases[] = {
      {"empty", L"", {}, {}, {}, 0, {}},
      {"page-break pieces", L"PageBreaks=3, 7,x,12\n", {{3, 0}, {7, 0}, {12, 0}}, {}, {}, 0, {}},
      {"a trailing blank", L"PageBreaks=3 ,7\n", {{7, 0}}, {}, {}, 0, {}},
      {"film pairs in any order", L"FilmBreaks=5,2\n", {}, {{2, 0}, {5, 1}}, {}, 0, {}},
      {"an odd film list keeps its pairs", L"FilmBreaks=2,5,9\n", {}, {{2, 0}, {5, 1}}, {}, 0, {}},
      {"scout pairs", L"Scouts=4(1),9(0),bad,7(\n", {}, {}, {{4, 1}, {9, 0}}, 0, {}},
      {"names match exactly", L"Category=personal\n", {}, {}, {}, 0, {}},
      {"a known name", L"Category=SignificantImages\n", {}, {}, {}, 3, {}},
      {"one half of a title", L"Title=113000\x0003\n", {}, {}, {}, 0, {}},
      {"three parts", L"Title=a\x0003" L"b\x0003" L"c\n", {}, {}, {}, 0, {}},
      {"a title", L"Title=a\x0003" L"b\n", {}, {}, {}, 0, {L"a", L"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBasicConfigFileLoader file;
    // The Description line ends every section, so the row without keys still gives a "PrintPage"
    // section with an entry in it.
    ASSERT_TRUE(file.LoadControlStream(L"[PrintPage]\n" + c.keys + L"Description=d\n", false));
    CPrintPageImpl page(nullptr, L"");
    ASSERT_TRUE(page.ReadPrintPageSections(file));
    EXPECT_EQ(page.PageBreaks(), c.pageBreaks);
    EXPECT_EQ(page.FilmBreaks(), c.filmBreaks);
    EXPECT_EQ(page.Scouts(), c.scouts);
    EXPECT_EQ(page.GetCategory(), c.category);
    EXPECT_EQ(page.title, c.title);
    // None of the rows stores PrintPageVersion, and a page read without it has version 0.
    EXPECT_EQ(page.version, 0);
  }

  // Cell sections 1 and 3 give one cell; a short zoom keeps what it read.
  CBasicConfigFileLoader cells;
  // Cells are read by consecutive number and the reading stops at the first gap, so section 3 is
  // not reached. The unreadable ImageGlw of the first cell does not keep that cell from loading.
  ASSERT_TRUE(cells.LoadControlStream(
      L"[PrintPage]\nCategory=Personal\n[PrintPageCell#1]\nImageID=A\nImageZoom=3 2.5\n"
      L"ImageGlw=garbage\n[PrintPageCell#3]\nImageID=C\n",
      false));
  CPrintPageImpl page(nullptr, L"");
  ASSERT_TRUE(page.ReadPrintPageSections(cells));
  ASSERT_EQ(page.GetCellCount(), 1);
  const SPrintPageZoom z = page.GetCells()[0].zoom;
  EXPECT_EQ(z.mode, 3);
  EXPECT_EQ(z.factor, 2.5);
  // "3 2.5" ends after mode and factor, so the centre keeps its default of 0.5.
  EXPECT_EQ(z.centreX, 0.5);
  EXPECT_FALSE(page.ContainsImage(L"C"));

  // Without "PrintPage" or "Base" the page does not load; the writer of an empty title.
  CBasicConfigFileLoader none;
  EXPECT_FALSE(page.ReadPrintPageSections(none));
  EXPECT_FALSE(page.LoadFromControlFile(none));
  // A title with only one half is written as nothing, which matches the reader, where half a title
  // counts as none.
  EXPECT_EQ(CPrintPageImpl::JoinCodedText({L"113000", L""}), L"");
  // The flag chooses between bare positions and positions with their value in brackets, the forms
  // used for breaks and for scouts.
  EXPECT_EQ(CPrintPageImpl::WriteIntList({{3, 0}, {7, 0}, {12, 0}}, false), L"3,7,12");
  EXPECT_EQ(CPrintPageImpl::WriteIntList({{4, 1}, {9, 0}}, true), L"4(1),9(0)");
  EXPECT_EQ(CPrintPageImpl::CategoryName(7), L"");
}

TEST_F(PrintPage, BreaksAsTables) {
  CPrintPageImpl page(nullptr, L"");
  int previous = -1, next = -1;
  // Without breaks the range reaches from 0 to the largest int. Both results start at -1 to show
  // that the call really sets them.
  page.FindPageRange(4, &previous, &next);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(next, 2147483647);
  page.AddPageBreak(3);
  page.AddPageBreak(6);
  page.FindPageRange(4, &previous, &next);
  EXPECT_EQ(previous, 3);
  EXPECT_EQ(next, 6);

  page.AddFilmRange(5, 2);
  EXPECT_EQ(page.FilmBreaks(), (std::map<int, int>{{2, 0}, {5, 1}}));
  std::pair<int, int> s, e;
  // The end position does not belong to the range: for 2 to 5, cell 4 is found and cell 5 is not.
  EXPECT_FALSE(page.FindFilmRange(5, &s, &e));
  ASSERT_TRUE(page.FindFilmRange(4, &s, &e));
  EXPECT_EQ(s, (std::pair<int, int>{2, 0}));
  EXPECT_EQ(e, (std::pair<int, int>{5, 1}));
  // Overlapping ranges become one: 2 to 5 and 4 to 9 give 2 to 9.
  page.AddFilmRange(4, 9);
  EXPECT_EQ(page.FilmBreaks(), (std::map<int, int>{{2, 0}, {9, 1}}));
  page.AddFilmRange(9, 12);  // touching ranges merge
  // A gap keeps ranges apart: the merged one ends at 12 and this one starts at 14. The range from
  // 7 to 7 that follows is empty and changes nothing.
  page.AddFilmRange(14, 20);
  page.AddFilmRange(7, 7);
  EXPECT_EQ(page.FilmBreaks(), (std::map<int, int>{{2, 0}, {12, 1}, {14, 0}, {20, 1}}));

  struct Removal {
    const char* what;
    std::vector<std::pair<int, int>> ranges;
    int first, last;
    std::map<int, int> film;
  };
  // The run from 3 to 5 removes cells 3 and 4, as its end is exclusive. Positions from 5 on move
  // down by two, so an end at 9 becomes 7, and positions inside the run fall on 3. In the last row
  // 1 to 3 stays and 5 to 9 becomes 3 to 7; the two now touch at 3 and merge into 1 to 7.
  const Removal removals[] = {
      {"a range across the run keeps both ends", {{2, 9}}, 3, 5, {{2, 0}, {7, 1}}},
      {"a removed end moves to the run's edge", {{2, 5}}, 3, 5, {{2, 0}, {3, 1}}},
      {"a removed start moves to the run's edge", {{4, 9}}, 3, 5, {{3, 0}, {7, 1}}},
      {"a range inside the run goes", {{3, 4}, {8, 10}}, 3, 5, {{6, 0}, {8, 1}}},
      {"ranges that come to touch merge", {{1, 3}, {5, 9}}, 3, 5, {{1, 0}, {7, 1}}},
  };
  for (const Removal& r : removals) {
    SCOPED_TRACE(r.what);
    CPrintPageImpl p(nullptr, L"");
    for (const auto& [a, b] : r.ranges) p.AddFilmRange(a, b);
    p.RemoveCellRange(r.first, r.last);
    EXPECT_EQ(p.FilmBreaks(), r.film);
    // Starts and ends come in pairs, so an odd count would mean that a range had lost one end.
    EXPECT_EQ(p.FilmBreaks().size() % 2, 0u);
  }
  CPrintPageImpl p(nullptr, L"");
  for (int k : {3, 4, 5, 7}) p.AddPageBreak(k);
  // The breaks at 3, 4 and 5 all fall on 3 and become one; the break at 7 moves to 5.
  p.RemoveCellRange(3, 5);
  EXPECT_EQ(p.PageBreaks(), (std::map<int, int>{{3, 0}, {5, 0}}));
  // Inserting from 4 to 6 makes room for two cells: the break at 5 moves to 7, and the one at 3
  // lies before the insertion and stays.
  p.ShiftBreaksForInsert(4, 6);
  EXPECT_EQ(p.PageBreaks(), (std::map<int, int>{{3, 0}, {7, 0}}));
}

TEST_F(PrintPage, LabelsCaptionsAndTitles) {
  CPrintPageImpl page(nullptr, L"");
  EXPECT_EQ(page.ownerUser, L"Local");
  // Label and description are kept apart: the label reads "Of Interest" until SetLabel gives
  // another text, while the description keeps its spelling through both.
  page.SetCategory(CPrintPageImpl::Personal, L"sNaPsHoT");
  EXPECT_EQ(page.GetLabel(), L"Of Interest");
  page.SetLabel(L"Lungs");
  EXPECT_EQ(page.GetLabel(), L"Lungs");
  EXPECT_EQ(page.GetPageDescription(), L"sNaPsHoT");
  EXPECT_EQ(page.GetCategoryCaption(), L"Personal - sNaPsHoT 05/03/2026 * ");
  EXPECT_EQ(page.GetCaption(), L"sNaPsHoT Local 05/03/2026 * ");
  // A pending mark alone is enough for the <INCOMPLETE> prefix, even with no referenced states. It
  // is cleared again before the title checks.
  page.pendingMark = 1;
  EXPECT_EQ(page.GetCaption(), L"<INCOMPLETE> sNaPsHoT Local 05/03/2026 * ");
  page.pendingMark = 0;

  struct Title {
    bool note, description, subtitle;
    std::wstring expected;
  };
  page.noteDescription = {L"113012", L"Note"};
  page.subtitle = {L"113015", L"Series"};
  // The note text replaces the description unless the subtitle is wanted too; then all three are
  // joined as "Note - description (subtitle)". A subtitle on its own is shown without brackets.
  const Title titles[] = {{true, true, false, L"Note"},
                          {true, true, true, L"Note - sNaPsHoT (Series)"},
                          {false, true, false, L"sNaPsHoT"},
                          {false, false, true, L"Series"},
                          {false, false, false, L""}};
  for (const Title& t : titles)
    EXPECT_EQ(page.GetTitleText(t.note, t.description, t.subtitle), t.expected)
        << t.note << t.description << t.subtitle;

  CPrintPageImpl significant(nullptr, L"");
  // Kind 3 gives a page of significant images. It has a fixed caption, takes image ids except an
  // empty one, and counts as stored and loaded even without an owner, so adding an image does not
  // make it need saving. A page of the ordinary kind refuses such images.
  significant.SetKind(3);
  EXPECT_EQ(significant.GetCaption(), L"Key Images");
  EXPECT_TRUE(significant.AddSignificantImage(L"IM9"));
  EXPECT_FALSE(significant.AddSignificantImage(L""));
  EXPECT_FALSE(significant.NeedsSave());
  EXPECT_TRUE(significant.IsStored());
  EXPECT_FALSE(significant.HasOwner());
  EXPECT_TRUE(significant.EnsureLoaded());
  EXPECT_FALSE(page.AddSignificantImage(L"IM9"));

  // A new page without cells does not need saving even when modified.
  CPrintPageImpl empty(nullptr, L"");
  empty.SetModified();
  EXPECT_FALSE(empty.NeedsSave());
}

TEST_F(PrintPage, FirstModificationDetachesAStoredPageAndRevertRestoresIt) {
  TestEnvelope study;
  auto stored = SamplePage(&study);
  ASSERT_TRUE(stored->SaveFromServer());
  ASSERT_FALSE(base.stored.empty());
  // The series the cells need went first, in cell order.
  EXPECT_EQ(base.steps, (std::vector<std::wstring>{L"created", L"IM0", L"IM1", L"IM2"}));
  EXPECT_TRUE(stored->WasSavedInSession());
  EXPECT_FALSE(stored->HasBackup());

  // Loaded from the server: the study holds it.
  auto loaded = std::make_unique<CPrintPageImpl>(&study, L"PP1");
  ASSERT_TRUE(loaded->ForceLoadFromServer());
  EXPECT_TRUE(loaded->IsContentLoaded());
  EXPECT_EQ(loaded->GetCellCount(), 3);
  // The study owns the page after AddToOwner, so only this plain pointer is kept for the steps
  // that follow.
  CPrintPageImpl* page = loaded.get();
  ASSERT_TRUE(CPrintPageImpl::AddToOwner(std::move(loaded)));
  ASSERT_EQ(study.GetStudyPartCount(), 1);

  // Assigning the field directly does not detach the page; SetCategory does, as the first
  // modification. The foreign owner is there to show that detaching puts the current user in its
  // place.
  page->ownerUser = L"Someone Else";
  page->SetCategory(CPrintPageImpl::Personal, L"Mine now");
  EXPECT_EQ(study.GetStudyPartCount(), 2);  // the stored page and this new one
  // The test does not rely on the order of the two parts: whichever is not the edited page must be
  // the one that still has the stored id and description.
  auto* unchanged = dynamic_cast<CPrintPageImpl*>(study.GetStudyPart(0) == page
                                                      ? study.GetStudyPart(1)
                                                      : study.GetStudyPart(0));
  ASSERT_NE(unchanged, nullptr);
  EXPECT_EQ(unchanged->GetObjectId(), L"PP1");
  EXPECT_EQ(unchanged->GetPageDescription(), L"Chest films");
  EXPECT_TRUE(page->GetObjectId().empty());
  EXPECT_EQ(page->ownerUser, L"Local");  // the current user
  EXPECT_TRUE(page->IsDerivedCopy());
  EXPECT_TRUE(page->NeedsSave());
  EXPECT_EQ(page->creationDate, 46000.5);
  page->SetCategory(CPrintPageImpl::Personal, L"Second change");
  EXPECT_EQ(study.GetStudyPartCount(), 2);  // no second detach

  ASSERT_TRUE(page->HasBackup());
  // Reverting uses up the backup and brings back the content together with the object id, so the
  // page stands for the stored one again.
  page->RevertToBackup();
  EXPECT_FALSE(page->HasBackup());
  EXPECT_EQ(page->GetPageDescription(), L"Chest films");
  EXPECT_EQ(page->GetObjectId(), L"PP1");

  // A failed load answers false.
  base.stored.clear();
  CPrintPageImpl missing(&study, L"PP404");
  EXPECT_FALSE(missing.ForceLoadFromServer());
}

// Two threads copy between the same pages in opposite directions, so taking the two locks in
// argument order could leave each waiting for the other. Such a deadlock shows as a test that
// never ends rather than as a failed check.
TEST_F(PrintPage, CopiesBothWaysWhileAThirdThreadWritesDoNotDeadlock) {
  auto a = SamplePage();
  auto b = SamplePage();
  b->SetCategory(CPrintPageImpl::Personal, L"B");
  std::atomic<bool> stop{false};
  std::thread ab([&] {
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(b->CopyFrom(*a));
  });
  std::thread ba([&] {
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(a->CopyFrom(*b));
  });
  std::thread writer([&] {
    while (!stop) {
      CBasicConfigFileLoader file;
      a->WritePrintPageSections(file);
    }
  });
  ab.join();
  ba.join();
  // The writer is told to stop only after both copying threads have ended, so it can keep reading
  // page `a` during the copies. All three must be joined, because destroying a joinable
  // std::thread ends the program.
  stop = true;
  writer.join();
  // Both pages start with three cells, so the count must be three whichever copy came last. Which
  // description wins is left open.
  EXPECT_EQ(a->GetCellCount(), 3);
  EXPECT_EQ(b->GetCellCount(), 3);
}

TEST_F(PrintPage, SortKeysOrderExactlyAndMatchWithinHalfASecond) {
  TestEnvelope study;
  CPrintPageImpl a(&study, L"");
  a.ownerUser = L"rita";
  a.SetLabel(L"Chest");
  EXPECT_FALSE(a.GetSortKey().valid);  // no creation date
  a.creationDate = 46000.0;
  a.dateStatus = 0;
  const SStudyPartKey ka = a.GetSortKey();
  ASSERT_TRUE(ka.valid);
  EXPECT_EQ(ka.studyKey, L"S1");

  SStudyPartKey near = ka, far = ka, invalid;
  // Dates count in days, so 0.4 / 86400 is 0.4 seconds. SamePart accepts that and ignores the case
  // of the owner; 0.6 seconds is too far.
  near.creationDate += 0.4 / 86400;
  near.ownerUser = L"RITA";
  far.creationDate += 0.6 / 86400;
  EXPECT_TRUE(ka.SamePart(near));
  EXPECT_FALSE(ka.SamePart(far));
  // The order cannot use the half-second tolerance, because that is not transitive: of keys at 0,
  // 0.4 and 0.8 seconds the neighbours match but the outer two do not. A sorted container needs a
  // consistent order.
  EXPECT_TRUE(ka < near);  // exact for containers
  EXPECT_FALSE(near < ka);
  EXPECT_TRUE(invalid < ka);
  EXPECT_FALSE(ka < invalid);
  SStudyPartKey labelled = ka;
  // By character code "C" comes before "a", so this order only results when case is ignored.
  labelled.label = L"abdomen";
  EXPECT_TRUE(labelled < ka);  // same date and owner: by label, any case
  SStudyPartKey withFormat = a.GetSortKeyWithFormat(), other = withFormat;
  other.dataFormat = 3;
  EXPECT_TRUE(withFormat < other);
  EXPECT_FALSE(withFormat.SamePart(other));

  CBasicConfigFileLoader file;
  // Only P1 has a date that can be read. A missing date, an unreadable one or a missing study each
  // make the key invalid.
  ASSERT_TRUE(file.LoadControlStream(
      L"[P1]\nCreationDate=2025-12-31 23:59:59\nOwner=rita\nTitle=Chest\n[P2]\nOwner=rita\n"
      L"Title=Chest\n[P3]\nCreationDate=not a date\nOwner=rita\nTitle=Chest\n",
      false));
  EXPECT_TRUE(SStudyPartKey::FromSection(&study, *file.FindSection(L"P1")).valid);
  EXPECT_FALSE(SStudyPartKey::FromSection(&study, *file.FindSection(L"P2")).valid);
  EXPECT_FALSE(SStudyPartKey::FromSection(&study, *file.FindSection(L"P3")).valid);
  EXPECT_FALSE(SStudyPartKey::FromSection(nullptr, *file.FindSection(L"P1")).valid);

  CPrintPageImpl b(&study, L"");
  b = a;
  b.creationDate = 46001.0;
  EXPECT_TRUE(a.Precedes(b));
  EXPECT_FALSE(b.Precedes(a));
}

TEST_F(PrintPage, LayoutsAppliedAndOneStudyPerPage) {
  CPrintPageImpl page(nullptr, L"");
  CPPLayout layout;
  layout.PageGraphics().GetCellList(1).push_back(CGraffity());
  // The graphics of the applied layout end up on the page itself, and the page's own layout keeps
  // none.
  page.ApplyLayout(layout, true);
  EXPECT_TRUE(page.Layout().PageGraphics().Map().empty());
  EXPECT_FALSE(page.PageGraphics().Map().empty());
  page.SetTrueSizePrinting(true);
  EXPECT_TRUE(page.Layout().IsTrueSizePrinting());

  EXPECT_TRUE(page.AllCellsFromOneStudy());
  SPrintPageCell a, b;
  // The study is the part before the first "&", so these two agree although series and image
  // differ. "1.2.30" further down begins with the same characters, which means comparing prefixes
  // would not be enough.
  a.studyRef = L"1.2.3&series=4&image=5";
  b.studyRef = L"1.2.3&image=9";
  page.AddCell(a);
  page.AddCell(b);
  EXPECT_TRUE(page.AllCellsFromOneStudy());
  SPrintPageCell c;
  c.studyRef = L"1.2.30";
  page.AddCell(c);
  EXPECT_FALSE(page.AllCellsFromOneStudy());

  SCodedText empty, full{L"a", L"b"};
  // The answer tells whether the text was already empty; a filled one is emptied and answers
  // false.
  EXPECT_TRUE(CPrintPageImpl::ClearCodedText(empty));
  EXPECT_FALSE(CPrintPageImpl::ClearCodedText(full));
  EXPECT_TRUE(full.first.empty());
  EXPECT_EQ(page.GetTypeName(), L"PrintPage");
  page.SetStorageKind(3);
  EXPECT_EQ(page.GetTypeName(), L"TYPE_KIN");
}

TEST_F(PrintPage, OfflineStudiesLoadTheirPagesOnceOnline) {
  {
    // The braces release the option lock before the page is loaded, so the load does not run with
    // it held by this test.
    CLock hold(&CReplyOptions::OptionLock());
    CReplyOptions::Options().offlineFetchEnabled = true;
  }
  TestEnvelope study;
  CPrintPageImpl page(&study, L"PP1");
  study.SetArchiveStateRaw(7);  // unavailable: no request
  EXPECT_FALSE(page.ForceLoadFromServer());
  EXPECT_EQ(base.loads, 0);
  study.SetArchiveStateRaw(1);
  study.SetWaitingForOnline(true);  // being fetched
  // True here means that the request was accepted, not that the page is there: the study notes a
  // deferred request and the server is not asked.
  EXPECT_TRUE(page.ForceLoadFromServer());
  EXPECT_TRUE(study.HasDeferredRequest(CStudyEnvelope::kDeferFirstAndLastParts));
  EXPECT_EQ(base.loads, 0);
  study.SetWaitingForOnline(false);
  {
    CLock hold(&CReplyOptions::OptionLock());
    CReplyOptions::Options().offlineFetchEnabled = false;
  }
  // The same state that blocked the load above no longer does once offline fetching is switched
  // off. The load reaches the server, and false now comes from the empty `stored`.
  study.SetArchiveStateRaw(7);
  EXPECT_FALSE(page.ForceLoadFromServer());  // asked of the server, which has nothing
  EXPECT_EQ(base.loads, 1);
}

namespace {

class TestState : public CPresentationState {
 public:
  explicit TestState(std::wstring stateId, bool complete = true) : id(std::move(stateId)), done(complete) {}
  std::wstring GetName() const override { return id; }
  std::wstring GetKindText() const override { return L"PS"; }
  std::wstring GetType() const override { return L"GSPS"; }
  SObjectIdentity GetIdentity() const override { return {}; }
  void SetQaIndex(int) override {}
  double GetTimeStamp() const override { return 0; }
  bool IsReadyToApply() const override { return true; }
  void MarkAppliedAtStart() override {}
  bool ApplyAtStart() override { return true; }
  std::wstring id;
  bool done;
  std::vector<std::wstring> merged;
};

// Works with three special ids: "7" creates an incomplete state, "404" fails to load, and `owned`
// holds the states that the study is taken to have. Create records its calls, so a test can see
// which references were really followed.
class TestStates : public IPageStateServices {
 public:
  std::unique_ptr<CPresentationState> Create(CStudyEnvelope*, const std::wstring& id) override {
    created.push_back(id);
    return std::make_unique<TestState>(id, id != L"7");
  }
  CPresentationState* Find(CStudyEnvelope&, const std::wstring& id) override {
    auto it = owned.find(id);
    return it == owned.end() ? nullptr : it->second.get();
  }
  std::unique_ptr<CPresentationState> Merge(const std::vector<CPresentationState*>& states) override {
    auto state = std::make_unique<TestState>(L"merged");
    for (CPresentationState* s : states) state->merged.push_back(s->GetName());
    return state;
  }
  bool Load(CPresentationState& state, bool force) override {
    forced = force;
    return state.GetName() != L"404";
  }
  std::vector<std::wstring> GetImageOwnerIds(CPresentationState& state) override {
    return {L"owner-" + state.GetName()};
  }
  std::unique_ptr<CPresentationState> Clone(const CPresentationState& state) override {
    // The cast holds because Create, Merge and Clone make nothing but TestState objects here.
    const auto& s = static_cast<const TestState&>(state);
    auto copy = std::make_unique<TestState>(s.id, s.done);
    copy->merged = s.merged;
    return copy;
  }
  bool IsComplete(const CPresentationState& state) override {
    return static_cast<const TestState&>(state).done;
  }
  std::map<std::wstring, std::unique_ptr<TestState>> owned;
  std::vector<std::wstring> created;
  bool forced = false;
};

}  // namespace

TEST_F(PrintPage, ReferencedStatesLoadMergeAndMakeThePageIncomplete) {
  TestStates states;
  // Registered by address like the base services, but local to this test; TearDown does not clear
  // it, so the last statement does.
  SetPageStateServices(&states);
  TestEnvelope study;
  CPrintPageImpl page(&study, L"PP1");
  // Only "a" can load. The ids "0" and "" both mean that there is no state and are skipped without
  // a Create call, while "404" is created and then fails.
  page.stateReferences = {{L"a", L"12"}, {L"none", L"0"}, {L"empty", L""}, {L"gone", L"404"}};
  EXPECT_FALSE(page.LoadReferencedState(L"", false));
  // A name without a reference leaves nothing to load and counts as success; only an empty name is
  // refused.
  EXPECT_TRUE(page.LoadReferencedState(L"unknown", false));
  EXPECT_TRUE(page.LoadReferencedStates(true));
  EXPECT_TRUE(states.forced);
  EXPECT_EQ(states.created, (std::vector<std::wstring>{L"12", L"404"}));
  EXPECT_TRUE(page.HasLoadedState(L"a"));
  EXPECT_FALSE(page.HasLoadedState(L"none"));
  EXPECT_FALSE(page.HasLoadedState(L"gone"));  // failed: dropped, still true
  EXPECT_EQ(page.GetImageOwnerIds(), (std::set<std::wstring>{L"owner-12"}));
  EXPECT_TRUE(page.IsComplete());
  EXPECT_TRUE(page.LoadReferencedState(L"a", false));  // already loaded
  EXPECT_EQ(states.created.size(), 2u);

  // A state that is not complete leaves the page incomplete, also in a copy.
  page.stateReferences[L"b"] = L"7";
  page.LoadReferencedState(L"b", false);
  EXPECT_FALSE(page.IsComplete());
  // The copy gets its own clones of the loaded states, and with them the incomplete mark that its
  // caption shows.
  CPrintPageImpl copy(page);
  EXPECT_TRUE(copy.HasLoadedState(L"b"));
  EXPECT_FALSE(copy.IsComplete());
  EXPECT_NE(copy.GetCaption().find(L"<INCOMPLETE>"), std::wstring::npos);

  // A key-image-note page merges the owner's states it names; without an owner it fails.
  states.owned[L"3"] = std::make_unique<TestState>(L"3");
  states.owned[L"5"] = std::make_unique<TestState>(L"5");
  CPrintPageImpl note(&study, L"KIN1");
  note.SetStorageKind(3);
  // State 4 is not among the owner's states; the merge goes ahead with 3 and 5 and still succeeds.
  note.stateReferences = {{L"kin", L"3,4,5"}};
  EXPECT_TRUE(note.LoadReferencedStates(false));
  EXPECT_TRUE(note.HasLoadedState(L"kin"));
  CPrintPageImpl orphan(nullptr, L"KIN2");
  orphan.SetStorageKind(3);
  orphan.stateReferences = {{L"kin", L"3,5"}};
  EXPECT_FALSE(orphan.LoadReferencedStates(false));
  SetPageStateServices(nullptr);
}
