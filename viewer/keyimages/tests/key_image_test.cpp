// The key image: its study-file record, names and categories, cells, its control-file form
// and the presentation states its PS keys name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/sync/waitable.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/keyimages/key_image.h"
#include "viewer/keyimages/tests/ps_support.h"

namespace {

// Stands in for the study and records what the key image asks of it: requested states, the order
// of saves and the number of forced loads. Tests change its flags to act as a local source or as a
// slow server.
class CTestKeyStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L"1.2.840.99.1"; }
  std::wstring GetStudyKey() override { return L"4711"; }
  std::wstring GetUserFullName() override { return L"Jane Reader"; }
  bool IsServerDataSource() override { return server; }
  bool LoadPart(CKeyImagePart& part, bool force) override {
    // Adds 1 for a forced load and 0 otherwise. The counter is atomic because a load may run on a
    // worker thread.
    forcedLoads += force;
    if (slowLoad) {
      // The pause keeps the worker busy while the test destroys the key image. The write after it
      // touches a member, which must still exist.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      part.m_notes = L"loaded";  // the key image's own members are still there
    }
    return true;
  }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring& psKey, int kind,
                                                                bool force) override {
    // A forced request for key 12 of kind 0 is recorded as "12/0/force".
    requests.push_back(psKey + L"/" + std::to_wstring(kind) + (force ? L"/force" : L""));
    // Key 13 plays the state that cannot be loaded.
    if (psKey == L"13") return nullptr;
    auto state = std::make_unique<CBasePresentationState>(nullptr);
    state->SetLabel(psKey);
    return state;
  }
  void SaveKeyImageSeries() override { saves.push_back(L"key image series"); }
  void SaveSecondaryCaptureSeries(const PrintPageCell& cell) override { saves.push_back(cell.seriesUid); }
  bool SavePart(CKeyImagePart& part) override {
    CBasicConfigFileLoader cfm;
    // The part is written out for real, so the entry also tells whether that worked.
    saves.push_back(part.SaveToCfm(&cfm) ? L"part" : L"no part");
    return true;
  }
  void PartLoaded(CKeyImagePart& part) override {
    (void)part;
    loaded.Set();
  }
  bool server = true;
  bool slowLoad = false;
  std::atomic<int> forcedLoads{0};
  std::vector<std::wstring> requests;
  std::vector<std::wstring> saves;
  plat::Event loaded{true, false};
};

// Builds a study-file record from key and value pairs; lists within a value are separated by "|".
std::unique_ptr<CBasicControlSection> Record(
    std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries) {
  auto section = std::make_unique<CBasicControlSection>(L"KEYIMAGE#1");
  for (const auto& [k, v] : entries) section->AddEntry(k, std::wstring(v));
  return section;
}

TEST(KeyImage, StudyFileRecordsGiveKeysCategoriesAndNames) {
  CTestKeyStudy study;
  // Object ids and PS keys are matched by position: "a|b|c" with "5|7" leaves c with an empty key.
  // A record without any PS Key entry gives its object "0" instead. Category, Title and Owner
  // count only up to the first "|", and an unknown category becomes KeyImages.
  struct {
    std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries;
    std::map<std::wstring, std::wstring> psKeys;
    const wchar_t* objectId;
    KeyImageCategory category;
    const wchar_t* description;
  } cases[] = {
      {{{L"Object ID", L"a|b|c"}, {L"PS Key", L"5|7"}, {L"Category", L"Personal|x"}},
       {{L"a", L"5"}, {L"b", L"7"}, {L"c", L""}}, L"a,b,c", Personal, L""},
      {{{L"Object ID", L"a"}, {L"Category", L"Whatever"}, {L"Title", L"Chest|more"}},
       {{L"a", L"0"}}, L"a", KeyImages, L"Chest"},
      {{{L"Object ID", L"x"}, {L"PS Key", L"3"}, {L"Category", L"SignificantImages"}, {L"Description", L"D"}},
       {{L"x", L"3"}}, L"x", SignificantImages, L"D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectId);
    auto record = Record(c.entries);
    CKeyImagePart part(&study, *record);
    EXPECT_EQ(part.PsKeys(), c.psKeys);
    EXPECT_EQ(part.GetObjectId(), c.objectId);
    EXPECT_EQ(part.GetCategory(), c.category);
    EXPECT_EQ(part.GetKeyImageDescription(), c.description);
    EXPECT_EQ(part.GetOwnerName(), L"Jane Reader");
    // Significant images are kept out of the list; the other categories here are shown.
    EXPECT_EQ(part.IsListed(), c.category != SignificantImages);
  }
  auto owned = Record({{L"Owner", L"Dr A|extra"}});
  EXPECT_EQ(CKeyImagePart(&study, *owned).GetOwnerName(), L"Dr A");
  // Without a server source the owner is not the user's name but a fixed word.
  study.server = false;
  CKeyImagePart local(&study, L"");
  EXPECT_EQ(local.GetOwnerName(), L"Local");
  EXPECT_EQ(local.GetDescription(), L"PP");

  // Names: a snapshot without title shows "Of Interest"; renaming keeps "Snapshot".
  local.SetKeyImageDescription(L"snapshot");
  // The description is given in lower case here and is still recognised as a snapshot.
  EXPECT_EQ(local.GetDisplayName(), L"Of Interest");
  local.SetDisplayName(L"Liver");
  EXPECT_EQ(local.GetDisplayName(), L"Liver");
  EXPECT_EQ(local.GetKeyImageDescription(), L"snapshot");
  CKeyImagePart plain(&study, L"");
  // Without a snapshot description the new name goes into the description itself.
  plain.SetDisplayName(L"Liver");
  EXPECT_EQ(plain.GetKeyImageDescription(), L"Liver");

  // Each of the four category numbers must come back from its own name.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CKeyImagePart::CategoryFromName(CKeyImagePart::CategoryToName(i)), i);
  EXPECT_EQ(CKeyImagePart::CategoryToName(9), L"");
  // Names are matched by case, so this spelling falls back to KeyImages.
  EXPECT_EQ(CKeyImagePart::CategoryFromName(L"personal"), KeyImages);
}

TEST(KeyImage, CodePairs) {
  // Value and meaning are separated by the character with code 3. A pair is accepted only with
  // exactly one separator and text on both sides.
  const std::wstring sep(1, wchar_t(3));
  struct {
    std::wstring text;
    bool ok;
    SCodePair pair;
  } cases[] = {{L"113000" + sep + L"Of Interest", true, {L"113000", L"Of Interest"}},
               {L"113000", false, {}},
               {L"113000" + sep, false, {}},
               {sep + L"x", false, {}},
               {L"a" + sep + L"b" + sep + L"c", false, {}}};
  for (const auto& c : cases) {
    // The pair starts with old text, so the comparison also proves that a failed split empties it.
    SCodePair pair{L"old", L"old"};
    EXPECT_EQ(SplitCodePair(c.text, pair), c.ok);
    EXPECT_EQ(pair, c.pair);
  }
  // A pair without a meaning is joined to nothing at all, so no half pair is stored.
  EXPECT_EQ(JoinCodePair({L"v", L""}), L"");
  EXPECT_EQ(JoinCodePair({L"v", L"m"}), L"v" + sep + L"m");
  SCodePair p{L"v", L""};
  // The first call still finds a value and returns false; the second finds the pair already empty
  // and returns true.
  EXPECT_FALSE(ClearCodePair(p));
  EXPECT_TRUE(ClearCodePair(p));
}

TEST(KeyImage, CellsAndSignificantImages) {
  CTestKeyStudy study;
  CKeyImagePart part(&study, L"9");
  // Images can be added by id only once the category is SignificantImages, so the same kind of
  // call fails here and succeeds below.
  EXPECT_FALSE(part.AddImageById({L"1.2.3", L"s", L"r", L"s"}));
  part.SetCategory(SignificantImages);
  // An empty first id is refused even in the right category.
  EXPECT_FALSE(part.AddImageById({L"", L"s", L"r", L"s"}));
  ASSERT_TRUE(part.AddImageById({L"1.2.3", L"s", L"r", L"s2"}));
  ASSERT_TRUE(part.AddImageById({L"1.2.4", L"s", L"r", L"s2"}));
  const auto cells = part.GetCells();
  ASSERT_EQ(cells.size(), 2u);
  // Indexes count from 0 in the order of adding, so the second image has index 1.
  EXPECT_EQ(cells[1].index, 1);
  EXPECT_EQ(cells[1].imageStudyUid, L"s2");
  EXPECT_EQ(cells[1].flags[2], 1);
  std::vector<PrintPageCell> many(5);
  // The indexes run 4, 3, 2, 1, 0, against the order in the vector. Index 3 is therefore found at
  // position 1, and a lookup by position would fail.
  for (int i = 0; i < 5; ++i) many[i].index = 4 - i;
  EXPECT_EQ(CKeyImagePart::FindCell(many, 3), &many[1]);
  EXPECT_EQ(CKeyImagePart::FindCell(many, 7), nullptr);
  // Both bounds belong to the range, and the result is sorted by index: 1, 2, 3.
  const auto range = CKeyImagePart::CellsInRange(many, 1, 3);
  ASSERT_EQ(range.size(), 3u);
  EXPECT_EQ(range[0].index, 1);
  EXPECT_EQ(range[2].index, 3);
  EXPECT_EQ(CKeyImagePart::GroupCellsByIndex(many).begin()->first, 0);
  // The summary needs study, description, creation date and owner.
  EXPECT_FALSE(part.GetSummary().valid);
  // Study and owner already come from the test study, so these two values are what the summary was
  // lacking.
  part.SetKeyImageDescription(L"D");
  part.m_created = {46000.5, SDateTime::VALID};
  EXPECT_TRUE(part.GetSummary().valid);
  EXPECT_EQ(part.GetSummary().studyUid, L"1.2.840.99.1");
}

TEST(KeyImage, EveryControlFileKeyRoundTrips) {
  pstest::Headless();
  CTestKeyStudy study;
  const std::wstring sep(1, wchar_t(3));
  CKeyImagePart part(&study, L"17");
  pstest::FillKeyImage(part);
  CBasicConfigFileLoader cfm;
  ASSERT_TRUE(part.SaveToCfm(&cfm));
  const std::wstring text = cfm.SaveToText();
  // Looking for the names in the text catches a key that both writer and reader forgot, which
  // comparing the two key images might not show.
  for (const wchar_t* key :
       {L"PrintPageVersion", L"Category", L"Description", L"PageCount", L"CurrentPage", L"Title",
        L"Subtitle", L"KIN Note Description", L"KIN Notes", L"StudyUID", L"SequenceID", L"ImageID",
        L"OriginalStudyUID", L"OriginalStudyZavazuionNumber", L"KeyImageCopyIndex", L"Index",
        L"ImagePaletteInverted", L"IsDicomStyleInvert", L"ImageFmri", L"ImageZoom", L"ImageSharpened",
        L"ImageGlw", L"[PrintPageCell#2]", L"[Base]", L"Label"})
    EXPECT_NE(text.find(key), std::wstring::npos) << key;
  // The line break within the notes is stored as the separator character, as a control file keeps
  // one entry to a line.
  EXPECT_NE(text.find(L"first line" + sep + L"second line"), std::wstring::npos);

  CBasicConfigFileLoader again;
  // A second loader reads the saved text, so nothing can pass over in memory from the first.
  ASSERT_TRUE(again.LoadControlStream(text, false));
  CKeyImagePart back(&study, L"17");
  ASSERT_TRUE(back.LoadFromCfm(&again));
  pstest::ExpectSameKeyImage(back, part);
  EXPECT_EQ(again.FindSection(L"*** No name section ---")->GetData(L"ProfileType", L""), L"System");
  // A title without meaning is stored empty and read back empty; cells 1 and 3 without 2
  // give one cell; no "PrintPage" section fails.
  part.m_title = {L"113000", L""};
  CBasicConfigFileLoader second;
  ASSERT_TRUE(part.SaveToCfm(&second));
  // The default "x" differs from the expected text, so this passes only if the entry exists and is
  // empty.
  EXPECT_EQ(second.FindSection(L"PrintPage")->GetData(L"Title", L"x"), L"");
  std::wstring renamed = second.SaveToText();
  // Replaces the 17 characters of the section name, so cell 2 becomes cell 3 and the numbering has
  // a gap.
  renamed.replace(renamed.find(L"[PrintPageCell#2]"), 17, L"[PrintPageCell#3]");
  CBasicConfigFileLoader gap;
  ASSERT_TRUE(gap.LoadControlStream(renamed, false));
  CKeyImagePart third(&study, L"17");
  ASSERT_TRUE(third.LoadFromCfm(&gap));
  EXPECT_EQ(third.m_title, SCodePair{});
  // Reading stops at the first missing number, so the cell behind the gap is not picked up.
  EXPECT_EQ(third.GetCells().size(), 1u);
  gap.RemoveSection(L"PrintPage");
  EXPECT_FALSE(third.LoadFromCfm(&gap));
}

TEST(KeyImage, PsKeysNameThePresentationStatesLoaded) {
  CTestKeyStudy study;
  // By position a has key 0, b has -3, c has none, d has 12 and e has 13. Only keys above zero
  // lead to a request, hence the two entries for d and e.
  auto record = Record({{L"Object ID", L"a|b|c|d|e"}, {L"PS Key", L"0|-3||12|13"}});
  CKeyImagePart part(&study, *record);
  // The state for e comes back null, yet the call as a whole still succeeds.
  EXPECT_TRUE(part.LoadPresentationStates(false));
  EXPECT_EQ(study.requests, (std::vector<std::wstring>{L"12/0", L"13/0"}));
  ASSERT_EQ(part.LoadedStates().size(), 1u);
  EXPECT_EQ(part.LoadedStates().at(L"d")->GetLabel(), L"12");
  // An empty object id is a failure, while an unknown one just has nothing to load.
  EXPECT_FALSE(part.LoadPresentationState(L"", false));
  EXPECT_TRUE(part.LoadPresentationState(L"zz", false));
  // Loaded states are not asked for again; copies hold copies of them.
  EXPECT_TRUE(part.LoadPresentationState(L"d", true));
  // Not even force brings another request for a state that is already there; the unknown object
  // caused none either.
  EXPECT_EQ(study.requests.size(), 2u);
  auto copy = part.Clone();
  ASSERT_EQ(copy->LoadedStates().size(), 1u);
  // Different pointers show that the clone owns its states, so changing one does not touch the
  // other.
  EXPECT_NE(copy->LoadedStates().at(L"d").get(), part.LoadedStates().at(L"d").get());
  // DICOM-stored key images name their objects by object ids joined by ",".
  auto nio = Record({{L"Object ID", L"k"}, {L"PS Key", L"7,8"}});
  CKeyImagePart stored(&study, *nio);
  stored.SetStorageKind(3);
  stored.SetObjectId(L"k");
  EXPECT_EQ(stored.GetTypeName(), L"TYPE_KIN");
  EXPECT_TRUE(stored.LoadPresentationState(L"k", true));
  // With storage kind 3 the key "7,8" is passed on whole, along with the kind and the force flag.
  EXPECT_EQ(study.requests.back(), L"7,8/3/force");
  EXPECT_EQ(part.GetTypeName(), L"PrintPage");
}

TEST(KeyImage, SavesTheSeriesItReferencesBeforeItself) {
  CTestKeyStudy study;
  CKeyImagePart part(&study, L"5");
  PrintPageCell a, b;
  a.seriesUid = L"1.2.1";
  b.seriesUid = L"1.2.2";
  part.AddCell(a);
  part.AddCell(b);
  // The key image series and the series of each cell must be saved before the part, since the part
  // refers to them.
  EXPECT_TRUE(part.SaveFromServer());
  EXPECT_EQ(study.saves, (std::vector<std::wstring>{L"key image series", L"1.2.1", L"1.2.2", L"part"}));
}

TEST(KeyImage, LoadsOnItsNamedWorkerAndNotifies) {
  CTestKeyStudy study;
  CKeyImagePart part(&study, L"21");
  ASSERT_NE(part.LoadFromServerThread(true), nullptr);
  // PartLoaded sets this event from the worker. Zero means it was signalled within ten seconds, so
  // the load has been counted by the next line.
  EXPECT_EQ(study.loaded.Wait(10000), 0u);
  EXPECT_EQ(study.forcedLoads, 1);
  // A key image destroyed while its worker loads waits for the worker.
  study.slowLoad = true;
  auto busy = std::make_unique<CKeyImagePart>(&study, L"22");
  ASSERT_NE(busy->LoadFromServerThread(false), nullptr);
  // The destructor has to return only after the worker has ended, so the count below is read
  // without waiting for the event.
  busy.reset();
  EXPECT_EQ(study.forcedLoads, 2);
}

}  // namespace
