/*
 * Tests the user preferences against a resource store kept in memory, so no file or server is
 * touched. The UserPreferences fixture installs the store as the process-wide resource service; a
 * test puts a file text into it, builds a Records set with a CUserPreferences over it, and then
 * loads, changes or saves. Results are checked in three places: the record fields, the store's
 * counters, and the stored text parsed again. The last test leaves the store out and passes
 * records straight through a section.
 */
#include "viewer/settings/user_preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/settings_resources.h"

namespace {

// A resource store in memory: files by resource name, loads and stores counted.
class MemoryStore : public Config::IResourceServices {
 public:
  // Each loader has its own model but shares the store by reference, so a save through one loader
  // is seen by the next load through another.
  class Loader : public Config::IResourceLoader {
   public:
    explicit Loader(MemoryStore& store) : m_store(store) {}
    bool Load(const std::wstring& request, DWORD) override {
      // The delay comes before the lock is taken, so a slow load does not block other users of the
      // store.
      if (m_store.loadDelayMs) plat::Sleep(m_store.loadDelayMs);
      std::lock_guard<std::mutex> hold(m_store.lock);
      // Counted before the lookup, so a load that finds no file counts as well; the
      // missing-resource test relies on this.
      ++m_store.loads;
      m_store.requests.push_back(request);
      // Drops the two-character prefix made by FormatResourceRequestForType:
      // "L|Default.UserPreferences" is looked up as "Default.UserPreferences".
      auto it = m_store.files.find(request.substr(2));
      if (it == m_store.files.end()) return false;
      return m_model.LoadControlStream(it->second, false);
    }
    bool Save(const std::wstring& request, DWORD) override {
      std::lock_guard<std::mutex> hold(m_store.lock);
      m_store.requests.push_back(request);
      // A refused store still leaves its request in the list, but neither the file nor the store
      // count changes.
      if (m_store.failStores) return false;
      ++m_store.stores;
      m_store.files[request.substr(2)] = m_model.SaveToText();
      return true;
    }
    CControlFileModel& GetModel() override { return m_model; }
    // True makes CUserPreferences::Load switch the profile fallback on, which the key rules test
    // checks through the store's flag.
    bool IsCached() const override { return true; }
    const Config::SLoadCtrl* GetLoadCtrl() const override { return nullptr; }
    void SetProfileFallback(bool on) override { m_store.fallback = on; }

   private:
    MemoryStore& m_store;
    CBasicConfigFileLoader m_model;
  };

  std::wstring FormatResourceRequestForType(const std::wstring& name, int type, bool load,
                                            int profile) override {
    EXPECT_EQ(type, 34);
    // Loads have to ask for any profile and stores for the private one; a wrong kind fails the
    // running test from here.
    EXPECT_EQ(profile, load ? Config::PROFILE_ANY : Config::PROFILE_PRIVATE);
    return (load ? L"L|" : L"S|") + name;
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int, const std::wstring&,
                                                                   bool) override {
    return std::make_unique<Loader>(*this);
  }
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey&,
                                                 bool) override {
    return nullptr;
  }
  Config::SLoadCtrl GetLoadCtrl() override {
    Config::SLoadCtrl ctrl;
    // A kind other than 0 sends requests through FormatResourceRequestForType; with 0 the
    // preferences would use a local file path instead.
    ctrl.transportKind = 3;
    return ctrl;
  }
  void RemoveAllCachedItems(int type) override { evicted.push_back(type); }

  std::wstring File() {
    std::lock_guard<std::mutex> hold(lock);
    // Indexing adds an empty entry when nothing has been stored yet, so the result is then an
    // empty text.
    return files[L"Default.UserPreferences"];
  }

  // Taken by the loaders and by File. The fixture's Put writes without it, so a test calls Put
  // while no load is running.
  std::mutex lock;
  std::map<std::wstring, std::wstring> files;
  std::vector<std::wstring> requests;
  std::vector<int> evicted;
  int loads = 0;
  int stores = 0;
  bool failStores = false;
  bool fallback = false;
  DWORD loadDelayMs = 0;
};

// A record that notes the thread it was read on.
class ThreadProbe : public IPreferenceSection {
 public:
  void Read(CControlSectionModel&) override {
    // On a thread that is not a CWorkerThread the name stays empty, which tells a load on the
    // caller's thread from one on the load thread.
    CWorkerThread* worker = GetCurrentWorkerThread();
    thread = worker ? worker->GetName() : "";
    ++reads;
  }
  void Write(CControlSectionModel& section) override { section.AddEntry(L"Probe", 1); }
  std::string thread;
  std::atomic<int> reads{0};
};

// A fresh set of records and the preferences over them.
struct Records {
  CStudyCategoryIndication category;
  C3dAnchorOptions anchors;
  CViewedIndicatOptions viewed;
  CMiscOptions misc;
  CAutoLaunchOptions autoLaunch;
  CCineConfig cine;
  CLabelSpineDlgOptions spine;
  CXEDPreferences xed;
  ThreadProbe probe;  // stands for "Color Specs"

  // The table points into this object, so a Records must be declared before the preferences that
  // use it and outlive them. SCROLL and Navigator have no record here and are passed over. The
  // false flag keeps SaveAll from writing LabelSpineOptions out of its record.
  std::vector<CUserPreferences::SSection> Sections() {
    return {{L"SCROLL", nullptr, true},
            {L"Color Specs", &probe, true},
            {L"Navigator", nullptr, true},
            {L"Study Category Indication", &category, true},
            {L"3d Anchors", &anchors, true},
            {L"Viewed Images Indicat", &viewed, true},
            {L"Misc", &misc, true},
            {L"Auto Launch Bookmark Setting", &autoLaunch, true},
            {L"Cine", &cine, true},
            {L"LabelSpineOptions", &spine, false},
            {L"VUZ", &xed, true}};
  }
};

class UserPreferences : public ::testing::Test {
 protected:
  void SetUp() override { Config::SetResourceServices(&store); }
  void TearDown() override { Config::SetResourceServices(nullptr); }
  void Put(const std::wstring& text) { store.files[L"Default.UserPreferences"] = text; }

  MemoryStore store;
};

TEST_F(UserPreferences, KeyRulesOfTheRecords) {
  struct Case {
    // The file text comes first; the other fields are the values expected in the cine and misc
    // records after loading it.
    const wchar_t* file;
    bool autoCine, progressive;
    int suvUnit;
    bool useVoiLut, voiChoice, petWhite;
  };
  const Case cases[] = {
      // No "Cine" section: automatic cine stays off.
      {L"[Misc]\nHide ProgressBar=1\n", false, true, 0, true, false, true},
      // A "Cine" section without "Auto Cine Play" turns it on.
      {L"[Cine]\nUse progressive streaming=0\n", true, false, 0, true, false, true},
      {L"[Cine]\nAuto Cine Play=no\n", false, true, 0, true, false, true},
      // "SUV UNIT" absent: the numeric value of the set-default flag.
      {L"[Misc]\nSet Default SUV UNIT=1\n", false, true, 1, true, false, true},
      {L"[Misc]\nSet Default SUV UNIT=1\nSUV UNIT=3\n", false, true, 3, true, false, true},
      {L"[Misc]\nSet Default SUV UNIT=0\n", false, true, 0, true, false, true},
      // "Use VoiLut" present makes the choice; an empty value counts as absent.
      {L"[Misc]\nUse VoiLut=0\n", false, true, 0, false, true, true},
      {L"[Misc]\nUse VoiLut=\n", false, true, 0, true, false, true},
      {L"[misc]\nuse voilut=TRUE\nPET WHITE DISPLAY=n\n", false, true, 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file);
    Put(c.file);
    // Fresh records and preferences for each case: loaded values would carry over into the next
    // case, and preferences already loaded do not read again.
    Records r;
    CUserPreferences prefs(r.Sections());
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(r.cine.autoCinePlay, c.autoCine);
    EXPECT_EQ(r.cine.progressiveStreaming, c.progressive);
    EXPECT_EQ(r.misc.suvUnit, c.suvUnit);
    EXPECT_EQ(r.misc.useVoiLut, c.useVoiLut);
    EXPECT_EQ(r.misc.voiLutChoiceMade, c.voiChoice);
    EXPECT_EQ(r.misc.petWhiteDisplay, c.petWhite);
  }
  EXPECT_TRUE(store.fallback);
}

// Follows the answer through a whole cycle: the loaded file has no "Use VoiLut" key, the answer
// false is stored as "0", and a second set of records reads it back as a choice already made.
TEST_F(UserPreferences, TheVoiLutAnswerIsWrittenFromThenOn) {
  Put(L"[Misc]\nHide ProgressBar=0\n");
  Records r;
  CUserPreferences prefs(r.Sections());
  ASSERT_TRUE(prefs.Load());
  ASSERT_FALSE(r.misc.voiLutChoiceMade);  // the question is due
  CBasicConfigFileLoader before;
  before.LoadControlStream(prefs.LastFileText(), false);
  EXPECT_FALSE(before.FindSection(L"Misc")->NodeExsist(L"Use VoiLut"));
  ASSERT_TRUE(AnswerVoiLutQuestion(prefs, r.misc, false));
  CBasicConfigFileLoader after;
  after.LoadControlStream(store.File(), false);
  EXPECT_EQ(after.FindSection(L"Misc")->GetData(L"Use VoiLut", L"?"), L"0");

  Records again;
  CUserPreferences reread(again.Sections());
  ASSERT_TRUE(reread.Load());
  EXPECT_TRUE(again.misc.voiLutChoiceMade);
  EXPECT_FALSE(again.misc.useVoiLut);
}

TEST_F(UserPreferences, FourWaitersBeforeTheEndShareOneLoadOnItsNamedThread) {
  Put(L"[Color Specs]\nColors=1\n");
  // Long enough for the four threads to reach WaitLoaded while the first load is still running.
  store.loadDelayMs = 300;
  Records r;
  CUserPreferences prefs(r.Sections());
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  // Each thread adds 1 if the preferences are loaded when its wait returns, so 4 means that none
  // came back early.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { loaded += prefs.WaitLoaded().IsLoaded() ? 1 : 0; });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 4);
  EXPECT_EQ(store.loads, 1);
  EXPECT_EQ(r.probe.reads.load(), 1);
  // The probe stands in the "Color Specs" section, so the file above must contain that section for
  // Read to be called at all.
  EXPECT_EQ(r.probe.thread, CUserPreferences::kThreadName);
  // Loaded: later calls return at once and load nothing.
  EXPECT_TRUE(prefs.Load());
  EXPECT_EQ(store.loads, 1);
}

TEST_F(UserPreferences, AMissingResourceLeavesTheStartValuesAndIsReported) {
  Records r;
  r.misc.hideProgressBar = true;
  CUserPreferences prefs(r.Sections());
  const std::uint32_t t0 = plat::TickCount();
  prefs.WaitLoaded();  // the load thread ends: no wait for the time-out
  // The bound lies far below the 60000 ms that WaitLoaded would wait at most, so passing shows
  // that the failed load itself ended the wait.
  EXPECT_LT(plat::TickCount() - t0, 10000u);
  EXPECT_FALSE(prefs.IsLoaded());
  EXPECT_TRUE(prefs.IsLoadStarted());
  EXPECT_NE(prefs.LastError(), L"");
  // Set to true before the load and still true after it: a failed load does not touch the records.
  EXPECT_TRUE(r.misc.hideProgressBar);
  EXPECT_FALSE(r.cine.autoCinePlay);
  EXPECT_EQ(r.autoLaunch.bookmarkOnOpen, 2);
  // The thread is started once; a caller may load again on its own thread.
  prefs.AsyncLoad();
  // The count stays at 1 because the start flag remains set after a failure, so the second
  // AsyncLoad returns at once.
  EXPECT_EQ(store.loads, 1);
  Put(L"[Cine]\nUse progressive streaming=1\n");
  EXPECT_TRUE(prefs.Load());
  // The file now has a "Cine" section without "Auto Cine Play", which turns automatic cine on.
  EXPECT_TRUE(r.cine.autoCinePlay);

  // Without the resource store nothing loads or saves.
  Config::SetResourceServices(nullptr);
  Records none;
  CUserPreferences alone(none.Sections());
  EXPECT_FALSE(alone.Load());
  EXPECT_FALSE(alone.SaveAll());
}

// Covers the merge in SaveAll: sections with a record are rewritten from it, the others come from
// the loaded file. The input therefore mixes owned sections, one section not written from its
// record, one unknown section and one unknown key.
TEST_F(UserPreferences, SaveAllRewritesItsSectionsAndKeepsTheOthers) {
  Put(L"[LabelSpineOptions]\nType=2\nStep=1\nLabel=L1\n\n[Future]\nKept=yes\n\n"
      L"[Cine]\nAuto Cine Play=1\nUnknown=5\n\n[3d Anchors]\nStyle=3\nColor=255,0,0\n\n"
      L"[Study Category Indication]\nCurrent Study Frame Line Width=2\n"
      L"Current Study Frame Line Type=1\nPrior Study Frame Color=1,2,3\n\n"
      L"[Misc]\nProportional WL=CT:8;MR:3;\nExamNotesWndVisible=1\nWindow Position=1,2,3,4\n");
  Records r;
  CUserPreferences prefs(r.Sections());
  ASSERT_TRUE(prefs.Load());
  EXPECT_EQ(r.category.entries[0].lineType, 0);  // a width above 1 is solid
  // The first number of "1,2,3" goes into the lowest byte and the last into the third, which gives
  // 0x030201.
  EXPECT_EQ(r.category.entries[1].color, 0x030201u);
  EXPECT_EQ(r.spine.Get(L"Label"), L"L1");
  r.cine.progressiveStreaming = false;
  r.xed.disablePopup = true;
  ASSERT_TRUE(prefs.SaveAll());
  // One save evicts the cached items of type 34 exactly once.
  EXPECT_EQ(store.evicted, std::vector<int>{34});

  CBasicConfigFileLoader saved;
  ASSERT_TRUE(saved.LoadControlStream(store.File(), false));
  for (const wchar_t* name :
       {L"Color Specs", L"Study Category Indication", L"3d Anchors", L"Viewed Images Indicat",
        L"Misc", L"Auto Launch Bookmark Setting", L"Cine", L"VUZ", L"LabelSpineOptions",
        L"Future"})
    EXPECT_NE(saved.FindSection(name), nullptr) << name;
  // This section is marked as not written by SaveAll, so its text comes from the copy of the
  // loaded file.
  EXPECT_EQ(saved.FindSection(L"LabelSpineOptions")->GetData(L"Step", L""), L"1");
  EXPECT_EQ(saved.FindSection(L"Future")->GetData(L"Kept", L""), L"yes");
  // An owned section holds what its record writes.
  EXPECT_FALSE(saved.FindSection(L"Cine")->NodeExsist(L"Unknown"));
  EXPECT_EQ(saved.FindSection(L"Cine")->GetData(L"Use progressive streaming", L""), L"0");
  EXPECT_EQ(saved.FindSection(L"3d Anchors")->GetData(L"Color", L""), L"255,0,0");
  EXPECT_EQ(saved.FindSection(L"Misc")->GetData(L"Proportional WL", L""), L"CT:8;MR:3;");
  EXPECT_EQ(saved.FindSection(L"Misc")->GetData(L"Window Position", L""), L"1,2,3,4");

  // Read back into fresh records: the same file again, byte for byte.
  Records back;
  CUserPreferences reread(back.Sections());
  ASSERT_TRUE(reread.Load());
  EXPECT_TRUE(back.xed.disablePopup);
  EXPECT_FALSE(back.cine.progressiveStreaming);
  const std::wstring first = store.File();
  // Saving without a change must give the same text, so neither the section order nor the value
  // formats may drift from one save to the next.
  ASSERT_TRUE(reread.SaveAll());
  EXPECT_EQ(store.File(), first);

  // A failed store is reported.
  store.failStores = true;
  EXPECT_FALSE(prefs.SaveAll());
  EXPECT_NE(prefs.LastError(), L"");
}

// The close-time saves write one section into a freshly loaded file, so changes in other records
// must not slip into the store.
TEST_F(UserPreferences, CloseTimeSavesStoreOnlyAChangedNotesState) {
  Put(L"[Misc]\nExamNotesWndVisible=0\nHide ProgressBar=1\n\n[Cine]\nAuto Cine Play=0\n");
  Records r;
  CUserPreferences prefs(r.Sections());
  ASSERT_TRUE(prefs.Load());
  EXPECT_FALSE(prefs.SaveNotesStateIfChanged());
  // No navigator state record is set, so there is nothing to compare and the call returns false.
  EXPECT_FALSE(prefs.SaveNavigatorStateIfChanged());
  EXPECT_EQ(store.stores, 0);
  r.misc.notesState.visible = true;
  r.cine.autoCinePlay = true;  // not part of the close-time save
  ASSERT_TRUE(prefs.SaveNotesStateIfChanged());
  EXPECT_EQ(store.stores, 1);
  CBasicConfigFileLoader saved;
  saved.LoadControlStream(store.File(), false);
  EXPECT_EQ(saved.FindSection(L"Misc")->GetData(L"ExamNotesWndVisible", L""), L"1");
  // This key is not part of the notes state; it survives because the section is written over
  // without being emptied first.
  EXPECT_EQ(saved.FindSection(L"Misc")->GetData(L"Hide ProgressBar", L""), L"1");
  // The stored value is still "0" although the record now holds true.
  EXPECT_EQ(saved.FindSection(L"Cine")->GetData(L"Auto Cine Play", L""), L"0");
}

TEST_F(UserPreferences, TheProcessWideObjectLoadsIntoTheProcessWideRecords) {
  Put(L"[Cine]\nUse progressive streaming=0\n\n[SCROLL]\nLoop Scroll=1\n");
  // The process-wide object loads once per process, so the text has to be in the store before this
  // first Get.
  CUserPreferences& prefs = CUserPreferences::Get();
  EXPECT_EQ(&prefs, &CUserPreferences::Instance());
  EXPECT_TRUE(prefs.IsLoaded());
  EXPECT_TRUE(CCineConfig::Instance().autoCinePlay);
  EXPECT_FALSE(CCineConfig::Instance().progressiveStreaming);
  EXPECT_TRUE(GetScrollOptions().loopScroll);
  // The number of entries in the default section table.
  EXPECT_EQ(prefs.GetSections().size(), 11u);
}

// Works on sections directly, with no store and no preferences object, and starts from values that
// a read with missing keys would be likely to miss.
TEST(UserPreferenceRecords, WriteThenReadGivesTheSameValues) {
  CMiscOptions misc;
  misc.hideProgressBar = false;
  misc.useVoiLut = false;
  misc.voiLutChoiceMade = true;
  misc.proportionalWL = L"CT:8;";
  misc.petWhiteDisplay = false;
  misc.setDefaultSuvUnit = true;
  misc.suvUnit = 4;
  misc.notesState.visible = true;
  misc.notesState.placement[L"Window Position"] = L"0,0,10,10";
  CBasicControlSection section;
  misc.Write(section);
  CMiscOptions back;
  std::wstring proportional;
  // Starts as true, so the false checked below can come from the hook alone.
  bool white = true;
  SetMiscOptionsHooks({[&](const std::wstring& t) { proportional = t; },
                       [&](bool w) { white = w; }});
  back.Read(section);
  // The hooks capture local variables by reference and must be taken out before this test ends.
  SetMiscOptionsHooks({});
  EXPECT_EQ(proportional, L"CT:8;");
  EXPECT_FALSE(white);
  EXPECT_TRUE(back.petWhiteRead);
  EXPECT_FALSE(back.hideProgressBar);
  EXPECT_FALSE(back.useVoiLut);
  EXPECT_TRUE(back.voiLutChoiceMade);
  EXPECT_EQ(back.suvUnit, 4);
  EXPECT_TRUE(back.setDefaultSuvUnit);
  EXPECT_EQ(back.notesState, misc.notesState);

  CStudyCategoryIndication category;
  category.entries[2].drawFrame = true;
  category.entries[2].lineType = 2;
  // Three different bytes, so a swap of colour parts between Write and Read would show.
  category.entries[2].color = 0x102030;
  CBasicControlSection cs;
  category.Write(cs);
  EXPECT_EQ(cs.GetCount(), 15);
  CStudyCategoryIndication categoryBack;
  categoryBack.Read(cs);
  EXPECT_TRUE(categoryBack.entries[2].drawFrame);
  EXPECT_EQ(categoryBack.entries[2].lineType, 2);
  EXPECT_EQ(categoryBack.entries[2].color, 0x102030u);

  CAutoLaunchOptions launch;
  CBasicControlSection empty;
  // Differs from the default of 2, so the check below proves that Read assigns the default and
  // does not just leave the field alone.
  launch.bookmarkOnOpen = 0;
  launch.Read(empty);  // absent keys: their defaults
  EXPECT_EQ(launch.bookmarkOnOpen, 2);
}

}  // namespace
