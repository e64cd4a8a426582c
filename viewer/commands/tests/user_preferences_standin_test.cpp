// The user preferences against the stand-in's resource store over HTTPS (real libcurl, the
// stand-in's certificate as the CA): the load thread, one load for several waiters, SaveAll
// read back with curl and python3's configparser, the close-time saves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/commands/key_executor.h"
#include "viewer/commands/preference_sections.h"
#include "viewer/commands/ui_config.h"
#include "viewer/commands/user_preferences_sheet.h"
#include "viewer/settings/shp_options.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/print/navigator_options.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/ui/command_pool_face.h"

namespace fs = std::filesystem;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_prefs_standin", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM);
}

// Stores a preferences file as the private resource, as another viewer would have.
bool Seed(const std::wstring& text) {
  // Needs the session that the fixture opens: the load control supplies its id and query, and only
  // the resource type is changed here. A failed save comes back as false, so callers assert the
  // result before relying on the stored text.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.resourceType = CUserPreferences::kResourceType;
  CConfigFileLoader out(info);
  out.LoadControlMessage(text, false);
  return out.Save(CResStore::FormatResourceRequest(L"user_preferences", true, L"1",
                                                   CUserPreferences::kResourceName),
                  false);
}

// The stored resource fetched with curl and read by configparser: section names in order and
// "section|key" → value.
struct Fetched {
  // Keeps the order of the headers and would show a repeated one, which the set built in the save
  // test folds into one.
  std::vector<std::string> sections;
  std::map<std::string, std::string> values;
};
// Writes the request to a file, lets the Python script send it and print the parsed answer to a
// second file, then reads that file back. Because the viewer's own reader takes no part, a mistake
// shared by its writer and reader cannot hide. A failure is recorded without ending the test and
// returns an empty result, on which a later values.at() throws.
Fetched FetchWithCurl() {
  model_test::StandinPeer& peer = Peer();
  const SServerZavazuInfo info = CResStore::GetLoadCtrl();
  const fs::path body = peer.dir / "fetch_body.txt";
  const fs::path out = peer.dir / "fetch_out.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the script is started to read it.
  std::ofstream(body, std::ios::binary)
      << "ResourceType=user_preferences\nAction=LoadByName\nProfileType=1\n"
         "ResourceName=Default.UserPreferences\n\n";
  plat::ProcessStart start;
  start.program = "python3";
  // The script gets no option names, so the order is the contract with it: URL, session cookie,
  // certificate, request file, output file.
  start.args = {plat::Utf8ToWide(ZOR_TEST_DATA "/prefs_fetch.py"),
                L"https://127.0.0.1:" + peer.Value(L"port") + L"/gettest" + info.sessionQuery,
                L"JSESSIONID=" + info.sessionId, peer.Value(L"cert"), body.wstring(),
                out.wstring()};
  plat::Process process;
  Fetched fetched;
  DWORD code = 1;
  // The steps short-circuit: the exit code is asked for only after a completed wait, and a timeout
  // counts as a failure like a non-zero code.
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(60000) != WAIT_OBJECT_0 ||
      process.GetExitCode(&code) != ERROR_SUCCESS || code != 0) {
    ADD_FAILURE() << "fetch failed: " << model_test::StandinPeer::Slurp(out);
    return fetched;
  }
  std::ifstream in(out);
  // A line in brackets is a section; any other is split at its first '=', so "Later Version|X=1"
  // gives the key "Later Version|X" and the value "1", and a value may itself contain '='. Lines
  // with neither form are dropped.
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      fetched.sections.push_back(line.substr(1, line.size() - 2));
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      fetched.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fetched;
}

class PreferencesStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loggedIn = model_test::OpenStandinSession(peer, 3);
    InstallResourceServices();
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a session.
  void SetUp() override { ASSERT_TRUE(s_loggedIn) << "no stand-in"; }

  static bool s_loggedIn;
};
bool PreferencesStandin::s_loggedIn = false;

const char kLoadProbe[] = "resource LoadByName user_preferences \"Default.UserPreferences\"";

// Records of this test, over the process-wide colour settings and navigator options.
struct Records {
  CStudyCategoryIndication category;
  C3dAnchorOptions anchors;
  CViewedIndicatOptions viewed;
  CMiscOptions misc;
  CAutoLaunchOptions autoLaunch;
  CCineConfig cine;
  CLabelSpineDlgOptions spine;
  CXEDPreferences xed;
  // Passes the section on to the process-wide scroll options and notes which thread did the
  // reading. The name stays empty if Read never ran or ran on a thread that is not a worker
  // thread.
  struct Probe : IPreferenceSection {
    void Read(CControlSectionModel& s) override {
      CWorkerThread* worker = GetCurrentWorkerThread();
      thread = worker ? worker->GetName() : "";
      GetScrollOptions().Load(s);
    }
    void Write(CControlSectionModel& s) override { GetScrollOptions().Save(s); }
    std::string thread;
  } scroll;

  // The entries point into this object, so a Records must outlive the preferences built from it;
  // the tests declare it first for that reason. The flag is true for the ten sections SaveAll is
  // expected to write and false for LabelSpineOptions, whose stored text should merely survive.
  std::vector<CUserPreferences::SSection> Sections() {
    return {{L"SCROLL", &scroll, true},
            {L"Color Specs", nullptr, true},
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

// Relies on nothing being stored yet under this name. By default gtest runs a suite's tests in the
// order they are defined, and those that call Seed come later.
TEST_F(PreferencesStandin, AMissingResourceLeavesTheStartValues) {
  Records r;
  CUserPreferences prefs(r.Sections());
  InstallPreferenceSections(prefs);
  const int before = Peer().Count(kLoadProbe);
  // The wait has to return even though the load finds nothing; one request is still sent.
  prefs.WaitLoaded();
  EXPECT_FALSE(prefs.IsLoaded());
  EXPECT_EQ(Peer().Count(kLoadProbe), before + 1) << Peer().Log();
  EXPECT_TRUE(r.misc.hideProgressBar);
  EXPECT_FALSE(r.cine.autoCinePlay);
  EXPECT_EQ(r.scroll.thread, "");  // nothing was read
}

TEST_F(PreferencesStandin, FourWaitersCauseOneLoadOnTheLoadThread) {
  ASSERT_TRUE(Seed(L"[SCROLL]\nLoop Scroll=1\n\n[Cine]\nUse progressive streaming=0\n\n"
                   L"[Color Specs]\nGraffity Default Color Index=3\nColor Overlays=Yes\n"
                   L"Auto Overlay Button=Yes\nOverlay Color Count=2\n"
                   L"Overlay Color 0=255,0,0\nOverlay Color 1=0,255,0\n"));
  Records r;
  CUserPreferences prefs(r.Sections());
  InstallPreferenceSections(prefs);
  const int before = Peer().Count(kLoadProbe);
  std::vector<std::thread> threads;
  // Four threads add to it at once. A total of 4 together with a single logged request shows that
  // the waiters shared one load.
  std::atomic<int> loaded{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { loaded += prefs.WaitLoaded().IsLoaded() ? 1 : 0; });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 4);
  EXPECT_EQ(Peer().Count(kLoadProbe), before + 1) << Peer().Log();
  // A load run directly on one of the waiting std::threads would have left this name empty.
  EXPECT_EQ(r.scroll.thread, CUserPreferences::kThreadName);
  EXPECT_TRUE(GetScrollOptions().loopScroll);
  // The seeded file has a "Cine" section but no "Auto Cine Play" key, which turns the option on.
  EXPECT_TRUE(r.cine.autoCinePlay);
  EXPECT_FALSE(r.cine.progressiveStreaming);
  EXPECT_EQ(SColorSpecs::Instance().GetColorCount(), 2);
  // Overlay Color 1 is 0,255,0, and 255 in the middle byte gives 0x00FF00.
  EXPECT_EQ(SColorSpecs::Instance().GetColor(1), 0x00FF00u);
}

TEST_F(PreferencesStandin, SaveAllStoresTheTenSectionsAndKeepsTheOthers) {
  // LabelSpineOptions is a known section that is not written, and Later Version is one the
  // preferences do not know; both must come through SaveAll unchanged.
  ASSERT_TRUE(Seed(L"[LabelSpineOptions]\nType=1\nLabel=C1\n\n[Later Version]\nX=1\n\n"
                   L"[Misc]\nHide ProgressBar=0\nExamNotesWndVisible=0\n\n"
                   L"[Color Specs]\nGraffity Default Color Index=1\nOverlay Color Count=1\n"
                   L"Overlay Color 0=1,2,3\n"));
  Records r;
  CUserPreferences prefs(r.Sections());
  InstallPreferenceSections(prefs);
  ASSERT_TRUE(prefs.Load());
  EXPECT_FALSE(r.misc.hideProgressBar);
  r.autoLaunch.bookmarkOnOpen = 1;
  r.xed.disableMismatchPopup = true;
  ASSERT_TRUE(prefs.SaveAll()) << plat::WideToUtf8(prefs.LastError());

  const Fetched fetched = FetchWithCurl();
  const std::set<std::string> sections(fetched.sections.begin(), fetched.sections.end());
  for (const char* name :
       {"SCROLL", "Color Specs", "Navigator", "Study Category Indication", "3d Anchors",
        "Viewed Images Indicat", "Misc", "Auto Launch Bookmark Setting", "Cine", "VUZ",
        "LabelSpineOptions", "Later Version"})
    EXPECT_EQ(sections.count(name), 1u) << name;
  // Ten written sections plus the two kept ones; the total also rules out any extra section.
  EXPECT_EQ(sections.size(), 12u);
  EXPECT_EQ(fetched.values.at("Auto Launch Bookmark Setting|Auto Launch Bookmark Setting"), "1");
  EXPECT_EQ(fetched.values.at("VUZ|Disable Mismatch VUZ Popup"), "1");
  EXPECT_EQ(fetched.values.at("LabelSpineOptions|Label"), "C1");
  EXPECT_EQ(fetched.values.at("Later Version|X"), "1");
  // The colour settings are process-wide and may still hold the colours of an earlier test, so
  // this also shows that Load replaced them before the save.
  EXPECT_EQ(fetched.values.at("Color Specs|Overlay Color 0"), "1,2,3");

  // A new reader of the stored file gets the same values.
  Records back;
  // Fresh records, so the values checked below cannot be left over from r.
  CUserPreferences reread(back.Sections());
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(back.autoLaunch.bookmarkOnOpen, 1);
  EXPECT_TRUE(back.xed.disableMismatchPopup);
  EXPECT_EQ(back.spine.Get(L"Label"), L"C1");

  // The close-time save stores only a changed notes state.
  const int saves = Peer().Count("resource SaveByName user_preferences");
  // The file was seeded with ExamNotesWndVisible=0 and nothing has changed since the load, so both
  // calls return false and send no request.
  EXPECT_FALSE(reread.SaveNotesStateIfChanged());
  EXPECT_FALSE(reread.SaveNavigatorStateIfChanged());
  EXPECT_EQ(Peer().Count("resource SaveByName user_preferences"), saves) << Peer().Log();
  // Going from 0 to 1 is the change that makes the next call store, with exactly one more request.
  back.misc.notesState.visible = true;
  EXPECT_TRUE(reread.SaveNotesStateIfChanged());
  EXPECT_EQ(Peer().Count("resource SaveByName user_preferences"), saves + 1) << Peer().Log();
  EXPECT_EQ(FetchWithCurl().values.at("Misc|ExamNotesWndVisible"), "1");
}

TEST_F(PreferencesStandin, TheShpPreferencesAreStoredAsTheirPrivateResource) {
  GetSHPOptions().Set(L"CT", 1);
  GetSHPOptions().Set(L"MR", 0);
  ASSERT_TRUE(StoreShpModalityPreferences());
  const std::string stored = model_test::StandinPeer::Slurp(
      Peer().Stored("shp_modality_pref/Private/reader/default.SHPModalityPreferences"));
  EXPECT_NE(stored.find("[shp_modality_pref]"), std::string::npos) << stored;
  EXPECT_NE(stored.find("CT=1"), std::string::npos) << stored;
  EXPECT_NE(stored.find("MR=0"), std::string::npos) << stored;
}

TEST_F(PreferencesStandin, KeyRulesOfTheStoredFiles) {
  struct Case {
    const wchar_t* file;
    bool autoCine;
    int suvUnit;
    bool voiChoice;
  };
  // Each file omits something on purpose. A missing "Cine" section leaves auto play off, while a
  // section without the key turns it on; "Set Default SUV UNIT" alone supplies the unit, and the
  // mere presence of "Use VoiLut" marks the choice as made.
  const Case cases[] = {
      {L"[Misc]\nHide ProgressBar=0\n", false, 0, false},                // no "Cine" section
      {L"[Cine]\nUse progressive streaming=1\n", true, 0, false},        // no "Auto Cine Play"
      {L"[Misc]\nSet Default SUV UNIT=1\n", false, 1, false},            // no "SUV UNIT"
      {L"[Misc]\nUse VoiLut=1\n", false, 0, true},                       // the question answered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8(c.file));
    ASSERT_TRUE(Seed(c.file));
    // All rows use the same resource name, so without this a row could be given the file cached
    // for the row before it.
    CCachedControlFileLoader::RemoveAllCachedItems(CUserPreferences::kResourceType);
    // New records for each row keep a value set by one file from passing for the result of the
    // next.
    Records r;
    CUserPreferences prefs(r.Sections());
    ASSERT_TRUE(prefs.WaitLoaded().IsLoaded());
    EXPECT_EQ(r.cine.autoCinePlay, c.autoCine);
    EXPECT_EQ(r.misc.suvUnit, c.suvUnit);
    EXPECT_EQ(r.misc.voiLutChoiceMade, c.voiChoice);
  }
}

}  // namespace

// ---- the shortcut resource of the user-interface configuration

namespace {

// The actions are plain function pointers and carry no state, so they report here. OtherAction
// adds 0, which exposes a key that was bound to a wrong row.
std::vector<int> g_shortcutRan;
void PageScrollAction(CZor2View*) { g_shortcutRan.push_back(32790); }
void FlipAction(CZor2View*) { g_shortcutRan.push_back(32788); }
void OtherAction(CZor2View*) { g_shortcutRan.push_back(0); }

class ShortcutPool : public IUserCommandPool {
 public:
  int FindCommandByName(const std::wstring&) override { return 0; }
  // Knows two ids only; for any other it returns false and leaves the name untouched, so the
  // filler rows of the action table have no name a shortcut could match.
  bool GetCommandName(int id, std::wstring* name) override {
    if (id == 32790) *name = L"PAGE_SCROLL";
    else if (id == 32788) *name = L"FLIP";
    else return false;
    return true;
  }
  bool GetCommandText(int id, std::wstring* text) override { return GetCommandName(id, text); }
  bool IsSubMenuCommand(int) override { return false; }
  int FindSubMenuCommandByText(const std::wstring&) override { return 0; }
  bool IsCommandAllowed(int) override { return true; }
};

class HeldKeys : public IKeyExecutorShell {
 public:
  bool ctrl = false, shift = false;
  bool IsShuttingDown() override { return false; }
  bool IsNativeMammoMode() override { return false; }
  // Follows the Win32 convention that the high bit means "down"; 0x11 is Ctrl and 0x10 is Shift.
  std::int16_t GetKeyState(int vk) override {
    const bool down = (vk == 0x11 && ctrl) || (vk == 0x10 && shift);
    return down ? static_cast<std::int16_t>(0x8000) : 0;
  }
  void EndTriangulation() override {}
  void RedrawOnCtrlRelease() override {}
};

}  // namespace

TEST_F(PreferencesStandin, TheShortcutResourceBindsItsKeysInTheKeyExecutor) {
  // A shortcut set stored as the user's private "gui" resource.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.resourceType = CUIConfig::kShortcutResourceType;
  CConfigFileLoader out(info);
  // Two lines are meant to bind, one of them with a lower-case "f5"; the other two fail on the
  // prefix and on the command name.
  out.LoadControlMessage(L"[GENERAL]\nName=Reading\n\n[Key Assignment]\nShift+F3=PAGE_SCROLL\n"
                         L"Ctrl+Shift+f5=FLIP\nctrl+F7=FLIP\nF9=UNKNOWN_COMMAND\n",
                         false);
  ASSERT_TRUE(out.Save(CResStore::FormatResourceRequest(L"gui", true, L"1", L"Reading.gui"), false));

  std::vector<SKeyActionRow> rows(kKeyActionRows, SKeyActionRow{-1, &OtherAction});
  // Gives the filler rows distinct ids unknown to the pool. The two real rows are set after this
  // loop, which would otherwise overwrite their ids.
  for (int i = 0; i < kKeyActionRows; ++i) rows[static_cast<std::size_t>(i)].commandId = 40000 + i;
  rows[3] = {32790, &PageScrollAction};
  rows[7] = {32788, &FlipAction};
  ShortcutPool pool;
  HeldKeys keys;
  // The table, pool and shell are local objects handed over by address, so they are installed
  // before the configuration is built and withdrawn before the test returns.
  SetKeyActionTable(rows.data());
  SetUserCommandPool(&pool);
  SetKeyExecutorShell(&keys);
  CUIConfig& config = CUIConfig::Create();
  config.BuildDefaults();
  // A missing resource yields false and must not keep the next load from succeeding.
  EXPECT_FALSE(config.LoadShortcuts(L"Missing.gui"));
  const bool loaded = config.LoadShortcuts(L"Reading.gui");
  g_shortcutRan.clear();
  // The held keys change step by step: Shift, Ctrl+Shift, Ctrl alone, then none. F1 is 0x70, so F5
  // is 0x74.
  keys.shift = true;
  const bool shiftF3 = DispatchKeyToExecutor(nullptr, 0x100, 0x72, 0);  // WM_KEYDOWN, F3
  keys.ctrl = true;
  const bool ctrlShiftF5 = DispatchKeyToExecutor(nullptr, 0x100, 0x74, 0);
  keys.shift = false;
  const bool ctrlF7 = DispatchKeyToExecutor(nullptr, 0x100, 0x76, 0);  // "ctrl+" is no prefix
  keys.ctrl = false;
  const bool f9 = DispatchKeyToExecutor(nullptr, 0x100, 0x78, 0);
  // Read while the configuration still exists, as Destroy comes next.
  const int assignments = config.GetKeyExecutor().GetAssignmentCount();
  CUIConfig::Destroy();
  SetKeyExecutorShell(nullptr);
  SetUserCommandPool(nullptr);
  SetKeyActionTable(nullptr);

  EXPECT_TRUE(loaded);
  EXPECT_TRUE(shiftF3);
  EXPECT_TRUE(ctrlShiftF5);
  EXPECT_FALSE(ctrlF7);
  EXPECT_FALSE(f9);
  // Exactly two entries in this order show that Ctrl+F7 and F9 ran no action at all.
  EXPECT_EQ(g_shortcutRan, (std::vector<int>{32790, 32788}));
  // The fixed F2 record and the two read ones.
  EXPECT_EQ(assignments, 3);
  EXPECT_EQ(GetUIConfig(), nullptr);
}
