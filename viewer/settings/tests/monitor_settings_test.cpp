/*
 * Tests the monitor lists kept in Monitor.ini, and the permissions and done buttons that
 * CApplication gets through the resource services. The fixture registers a fake service for the
 * whole process; the code under test asks it for a loader, and that loader reports its loads and
 * saves back to the service, where the tests read them. Loads can run on a worker thread, so the
 * counters are atomic, the request and save lists are written under a mutex, and the fixture waits
 * for the workers before it unregisters the service.
 */
#include "viewer/settings/monitor_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings_fixture.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/worker_thread.h"

namespace {

namespace fs = std::filesystem;
using List = std::vector<std::wstring>;

// The resource store as the settings see it, with loaders kept in memory.
class FakeLoader : public Config::IResourceLoader {
 public:
  // Writing "class" in the parameter also declares FakeServices, which is defined further down.
  // Load and Save are defined after it because they use its members.
  FakeLoader(class FakeServices& owner, bool cached) : m_owner(owner), m_cached(cached) {}
  bool Load(const std::wstring& request, DWORD flags) override;
  bool Save(const std::wstring& request, DWORD flags) override;
  CControlFileModel& GetModel() override { return m_model; }
  bool IsCached() const override { return m_cached; }
  // Null unless the test asked for load-control settings. The cache is looked up only for a loader
  // that has them.
  const Config::SLoadCtrl* GetLoadCtrl() const override { return m_loadCtrl ? &m_ctrl : nullptr; }

  CBasicConfigFileLoader m_model;
  Config::SLoadCtrl m_ctrl;
  bool m_loadCtrl = false;

 private:
  // Not owned: the service must outlive each loader it hands out, including one still running on a
  // worker thread.
  FakeServices& m_owner;
  bool m_cached;
};

class FakeServices : public Config::IResourceServices {
 public:
  // Joins the four arguments into one string, such as "default.permissions|21|byname|1", so a test
  // checks them all with one comparison.
  std::wstring FormatResourceRequestForType(const std::wstring& name, int type, bool byName,
                                            int profile) override {
    return name + L"|" + std::to_wstring(type) + L"|" + (byName ? L"byname" : L"") + L"|" +
           std::to_wstring(profile);
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int, const std::wstring&,
                                                                   bool cached) override {
    ++created;
    auto loader = std::make_unique<FakeLoader>(*this, cached);
    // The switch and the settings are copied when the loader is made, so a test must set them
    // before the first call that creates one.
    loader->m_loadCtrl = withLoadCtrl;
    loader->m_ctrl = ctrl;
    return loader;
  }
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey& key,
                                                 bool tryProfiles) override {
    ++cacheLookups;
    lastKey = key;
    lastTryProfiles = tryProfiles;
    // The service keeps ownership, and the result is null as long as a test has placed no cached
    // loader.
    return cachedLoader.get();
  }
  Config::SLoadCtrl GetLoadCtrl() override { return ctrl; }

  std::atomic<int> created{0};
  // Counts attempts, not successes, because the loader raises it before it decides whether to
  // fail.
  std::atomic<int> loads{0};
  std::atomic<int> cacheLookups{0};
  std::atomic<bool> loadSucceeds{true};
  bool withLoadCtrl = false;
  bool lastTryProfiles = false;
  Config::SResourceCacheKey lastKey;
  Config::SLoadCtrl ctrl;
  std::unique_ptr<FakeLoader> cachedLoader;
  std::vector<std::wstring> requests;
  std::vector<std::wstring> saves;
  std::string savedContent;
  // Guards the lists and the saved text while a loader writes them. The tests read them without
  // the lock, so they do so only after the load or save has returned.
  std::mutex mutex;
};

bool FakeLoader::Load(const std::wstring& request, DWORD) {
  {
    // The lock covers the list alone and is released before the pause below, so the pause does not
    // hold up other users of the service.
    std::lock_guard<std::mutex> g(m_owner.mutex);
    m_owner.requests.push_back(request);
  }
  ++m_owner.loads;
  // A little time, so that concurrent callers meet the running load.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!m_owner.loadSucceeds) return false;
  m_model.AddSection(L"General")->AddEntry(std::wstring(L"Source"), std::wstring(L"server"));
  return true;
}

bool FakeLoader::Save(const std::wstring& request, DWORD) {
  std::lock_guard<std::mutex> g(m_owner.mutex);
  m_owner.saves.push_back(request);
  // Kept as UTF-8 text so that a test can search it for single keys.
  m_owner.savedContent = plat::WideToUtf8(m_model.SaveToText());
  return true;
}

class MonitorSettingsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // This name selects the user sections: with it, "USER=jdoe@SETTING=2x1" is read and the
    // section of "someone" is not.
    services_.ctrl.loginUser = L"jdoe";
    Config::SetResourceServices(&services_);
  }
  void TearDown() override {
    // Order matters: a load still running refers to services_, which is destroyed with the
    // fixture. The workers are waited for first, and then the global pointer is cleared.
    GetDefaultThreadManager().WaitFor(30000);
    Config::SetResourceServices(nullptr);
    SettingsFixture::TearDown();
  }
  fs::path ProgramIni() const { return root_ / "prefix" / "Plurant.3" / "ZOR" / "Monitor.ini"; }
  fs::path UserIni() const { return root_ / "user" / "Monitor.ini"; }
  static bool ReadOnly(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
  }

  FakeServices services_;
};

TEST_F(MonitorSettingsTest, PathsOfMonitorIni) {
  std::wstring program = Config::ProgramFilesMonitorIniPath();
  std::wstring user = Config::UserMonitorIniPath();
  std::replace(program.begin(), program.end(), L'\\', L'/');
  std::replace(user.begin(), user.end(), L'\\', L'/');
  EXPECT_EQ(W(ProgramIni()), program);
  EXPECT_EQ(W(UserIni()), user);
}

// Without a user section the user list takes over the system list, but a user section does not
// fill the system list. NONE entries are skipped, so A, NONE, B gives A and B. The result tells
// whether a matching section was found, not whether it named a monitor: a section with only NONE
// gives true and empty lists.
TEST_F(MonitorSettingsTest, LoadCombinesSystemAndUserSections) {
  struct Case {
    const char* name;
    const char* file;
    bool result;
    List system;
    List user;
  } cases[] = {
      {"system only", "[USER=system-global@SETTING=2x1]\nMONITOR 1=A\nMONITOR 2=NONE\nMONITOR 3=B\n",
       true, {L"A", L"B"}, {L"A", L"B"}},
      {"both", "[USER=system-global@SETTING=2x1]\nMONITOR 1=A\n[USER=jdoe@SETTING=2x1]\nMONITOR 1=U\n",
       true, {L"A"}, {L"U"}},
      {"user only", "[USER=jdoe@SETTING=2x1]\nMONITOR 1=U\nMONITOR 2=V\n", true, {}, {L"U", L"V"}},
      {"other user", "[USER=someone@SETTING=2x1]\nMONITOR 1=U\n", false, {}, {}},
      {"other setting", "[USER=system-global@SETTING=1x1]\nMONITOR 1=A\n", false, {}, {}},
      {"NONE only", "[USER=system-global@SETTING=2x1]\nMONITOR=NONE\n", true, {}, {}},
      {"none is case-sensitive", "[USER=jdoe@SETTING=2x1]\nMONITOR 1=none\n", true, {}, {L"none"}},
  };
  for (const Case& c : cases) {
    // Loading leaves the file read-only, as the last check of each round shows, so the old file is
    // removed before the next one is written. In the first round there is none, which remove
    // accepts.
    fs::remove(ProgramIni());
    WriteFile(ProgramIni(), c.file);
    // Loads append to the lists, so each row needs its own object.
    Config::CMonitorSetting setting;
    EXPECT_EQ(c.result, setting.LoadSetting(L"2x1")) << c.name;
    EXPECT_EQ(c.system, setting.GetSystemMonitors()) << c.name;
    EXPECT_EQ(c.user, setting.GetUserMonitors()) << c.name;
    EXPECT_TRUE(ReadOnly(ProgramIni())) << c.name;
  }
}

// Goes through three states in turn: no file, only the user file, and both. The user file remains
// in the last one, so FromProgram alone shows that the two are not merged.
TEST_F(MonitorSettingsTest, ProgramFilesFileWinsAndTheUserFileStandsIn) {
  Config::CMonitorSetting none;
  EXPECT_FALSE(none.LoadSetting(L"s"));

  WriteFile(UserIni(), "[USER=system-global@SETTING=s]\nMONITOR 1=FromUser\n");
  Config::CMonitorSetting fromUser;
  EXPECT_TRUE(fromUser.LoadSetting(L"s"));
  EXPECT_EQ(List{L"FromUser"}, fromUser.GetSystemMonitors());

  WriteFile(ProgramIni(), "[USER=system-global@SETTING=s]\nMONITOR 1=FromProgram\n");
  Config::CMonitorSetting fromProgram;
  EXPECT_TRUE(fromProgram.LoadSetting(L"s"));
  EXPECT_EQ(List{L"FromProgram"}, fromProgram.GetSystemMonitors());
}

// A load does not clear earlier results, so a caller that wants only the current file content
// needs a new object.
TEST_F(MonitorSettingsTest, LoadsAddToTheLists) {
  WriteFile(ProgramIni(), "[USER=system-global@SETTING=s]\nMONITOR 1=A\n");
  Config::CMonitorSetting setting;
  setting.LoadSetting(L"s");
  setting.LoadSetting(L"s");
  EXPECT_EQ((List{L"A", L"A"}), setting.GetSystemMonitors());
}

TEST_F(MonitorSettingsTest, SaveWritesTheSectionAndLoadReadsItBack) {
  const std::wstring section = L"USER=system-global@SETTING=wide";
  List values;
  // Twelve entries reach two-digit key numbers. In text order "MONITOR 10" comes before "MONITOR
  // 2", so the comparison at the end shows that reading restores the numeric order.
  for (int i = 1; i <= 12; ++i) values.push_back(L"M" + std::to_wstring(i));
  WriteFile(ProgramIni(), "[Other]\nkeep=1\n[USER=system-global@SETTING=wide]\nMONITOR 1=old\nstale=x\n");
  // The file starts read-only, the state that loading and saving leave behind, so the save has to
  // cope with that and set it again.
  fs::permissions(ProgramIni(), fs::perms::owner_write, fs::perm_options::remove);

  Config::CMonitorSetting writer;
  ASSERT_TRUE(writer.SaveSetting(values, section));
  EXPECT_TRUE(ReadOnly(ProgramIni()));

  CIniFile file(W(ProgramIni()));
  ASSERT_TRUE(file.LoadControlFile(W(ProgramIni()), false, true));
  EXPECT_NE(nullptr, file.FindSection(L"Other"));
  CBasicControlSection* saved = file.FindSection(section);
  ASSERT_NE(nullptr, saved);
  // Twelve means the old section was replaced: had it been merged, the key "stale" would make it
  // thirteen. The section Other must survive.
  EXPECT_EQ(12, saved->GetCount());
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(L"M" + std::to_wstring(i), saved->GetData(L"MONITOR " + std::to_wstring(i), L""));

  Config::CMonitorSetting reader;
  EXPECT_TRUE(reader.LoadSetting(L"wide"));
  EXPECT_EQ(values, reader.GetSystemMonitors());
}

TEST_F(MonitorSettingsTest, SavingAnEmptyListWritesOneNoneKey) {
  // Saving does not create the folder, as the next test shows, so it has to exist beforehand.
  fs::create_directories(ProgramIni().parent_path());
  Config::CMonitorSetting writer;
  ASSERT_TRUE(writer.SaveSetting({}, L"USER=jdoe@SETTING=s"));
  CIniFile file(W(ProgramIni()));
  ASSERT_TRUE(file.LoadControlFile(W(ProgramIni()), false, true));
  CBasicControlSection* saved = file.FindSection(L"USER=jdoe@SETTING=s");
  ASSERT_NE(nullptr, saved);
  std::vector<ControlNode> nodes;
  saved->GetNodes(nodes);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ(L"MONITOR", nodes[0].GetKey());
  EXPECT_EQ(L"NONE", nodes[0].GetValue());

  Config::CMonitorSetting reader;
  // The single NONE key lets a load tell "saved with no monitors", which gives true, from "never
  // saved", which gives false.
  EXPECT_TRUE(reader.LoadSetting(L"s"));
  EXPECT_TRUE(reader.GetUserMonitors().empty());
}

TEST_F(MonitorSettingsTest, SaveFailsWithoutItsFolder) {
  Config::CMonitorSetting writer;
  EXPECT_FALSE(writer.SaveSetting({L"A"}, L"USER=jdoe@SETTING=s"));
}

// ---- permissions and done buttons

using DoneButtonTest = MonitorSettingsTest;

// A failed load of the permissions is not remembered, but a successful one is. Two failing calls
// and the first good one make three loads, and the fourth call adds none.
TEST_F(DoneButtonTest, DefaultPermissionsLoadOnceAndRetryAfterAFailure) {
  Config::CApplication app;
  services_.loadSucceeds = false;
  EXPECT_FALSE(app.GetDefaultPermissions().IsLoaded());
  EXPECT_FALSE(app.GetDefaultPermissions().IsLoaded());
  EXPECT_EQ(2, services_.loads.load());
  services_.loadSucceeds = true;
  EXPECT_TRUE(app.GetDefaultPermissions().IsLoaded());
  EXPECT_TRUE(app.GetDefaultPermissions().IsLoaded());
  EXPECT_EQ(3, services_.loads.load());
  EXPECT_EQ(L"default.permissions|21|byname|1", services_.requests.back());
  // The file holds a "General" section without the keys: neither write permission.
  EXPECT_FALSE(app.GetDefaultPermissions().CanWriteToCommon());
  EXPECT_FALSE(app.GetDefaultPermissions().CanWriteToGroup());
}

TEST_F(DoneButtonTest, ConcurrentCallersShareOneLoadThread) {
  Config::CApplication app;
  std::atomic<int> loaded{0};
  // Each call adds 1 for true and 0 for false, so a total of 2 means that both callers saw the
  // button loaded.
  std::thread a([&] { loaded += app.load_default_button(); });
  std::thread b([&] { loaded += app.load_default_button(); });
  a.join();
  b.join();
  EXPECT_EQ(2, loaded.load());
  // One loader and one load for two callers: the one that comes second either waits for the
  // running load or finds it finished.
  EXPECT_EQ(1, services_.created.load());
  EXPECT_EQ(1, services_.loads.load());
  EXPECT_EQ(L"default.def_done_but|23|byname|4", services_.requests.back());
  EXPECT_EQ(0, services_.cacheLookups.load());  // a loader without load-control settings
  EXPECT_GE(CountTraces(L"load_default_button() took "), 1);
  EXPECT_TRUE(app.load_default_button());
}

TEST_F(DoneButtonTest, ACachedControlFileIsUsedWithoutLoading) {
  // Gives the created loader its load-control settings, without which the cache would not be
  // asked.
  services_.withLoadCtrl = true;
  services_.ctrl.webServer = L"pacs";
  // Made directly and not through the service, so it does not raise the created counter.
  services_.cachedLoader = std::make_unique<FakeLoader>(services_, true);
  services_.cachedLoader->m_model.AddSection(L"GENERAL")->AddEntry(std::wstring(L"Exit"),
                                                                    std::wstring(L"2"));
  Config::CApplication app;
  EXPECT_TRUE(app.load_default_button());
  EXPECT_EQ(0, services_.loads.load());
  EXPECT_EQ(1, services_.cacheLookups.load());
  EXPECT_TRUE(services_.lastTryProfiles);
  EXPECT_EQ(L"default.def_done_but", services_.lastKey.resourceName);
  EXPECT_EQ(L"pacs", services_.lastKey.loadCtrl.webServer);
  EXPECT_EQ(Config::PROFILE_ANY, services_.lastKey.identity.profileKind);
  EXPECT_EQ(L"", services_.lastKey.identity.name);
  // The cached file holds Exit=2, so a value other than 1 also sets a flag.
  EXPECT_TRUE(app.GetDefaultDoneButton().GetFlag(Config::CDefaultDoneButton::EXIT));
}

// Unlike the permissions, a failed button load is final for the object: three calls create one
// loader and trace one failure. The three "took" traces show that GetDefaultDoneButton goes
// through load_default_button as well.
TEST_F(DoneButtonTest, AFailedLoadIsTracedOnceAndNotStartedAgain) {
  services_.loadSucceeds = false;
  Config::CApplication app;
  EXPECT_FALSE(app.load_default_button());
  EXPECT_FALSE(app.load_default_button());
  EXPECT_FALSE(app.GetDefaultDoneButton().IsLoaded());
  EXPECT_EQ(1, services_.created.load());
  EXPECT_EQ(1, CountTraces(L"Failed to load default done button\n"));
  EXPECT_EQ(3, CountTraces(L"load_default_button() took "));
}

TEST_F(DoneButtonTest, UserButtonUnlessTheDefaultIsAskedFor) {
  Config::CApplication app;
  // Only stores the user's text. Which button GetDefaultDoneButton returns depends on the
  // use-default switch, so this has no visible effect until the switch is turned off.
  app.SetUserDoneButton(L"flags");
  // Use-default is on at first: the system default.
  EXPECT_EQ(L"", app.GetDefaultDoneButton().GetText());
  app.SetUseDefaultDoneButton(false);
  EXPECT_FALSE(app.IsUseDefaultDoneButton());
  EXPECT_EQ(L"flags", app.GetDefaultDoneButton().GetText());
  app.SetUseDefaultDoneButton(true);
  EXPECT_EQ(L"", app.GetDefaultDoneButton().GetText());
  // Switching back and forth picks between two buttons already held and does not load again.
  EXPECT_EQ(1, services_.created.load());
}

TEST_F(DoneButtonTest, SaveStoresTheDefaultInThePrivateProfile) {
  Config::CApplication app;
  ASSERT_TRUE(app.load_default_button());
  EXPECT_TRUE(app.SaveDefaultDoneButton());
  ASSERT_EQ(1u, services_.saves.size());
  // The button is loaded with a request ending in 4 but saved with one ending in 1, so a save does
  // not go back to the profile it was read from.
  EXPECT_EQ(L"default.def_done_but|23|byname|1", services_.saves[0]);
  // All fourteen flags, as 1 or 0.
  EXPECT_NE(std::string::npos, services_.savedContent.find("[GENERAL]"));
  EXPECT_NE(std::string::npos, services_.savedContent.find("Apply PS on Startup=0"));
  EXPECT_NE(std::string::npos, services_.savedContent.find("SaveRegistration=0"));
}

// The list is split at commas, spaces and tabs around a name are trimmed, and empty items are
// skipped. Names match by exact case. A list replaces the flags it governs, so EXIT, set before,
// is cleared, while DONE and SAVE_REGISTRATION keep their values.
TEST(DoneButtonFlags, ActionListsAndControlFiles) {
  Config::CDefaultDoneButton button;
  button.SetFlag(Config::CDefaultDoneButton::DONE, true);
  button.SetFlag(Config::CDefaultDoneButton::SAVE_REGISTRATION, true);
  button.SetFlag(Config::CDefaultDoneButton::EXIT, true);
  button.SetFromActionList(L" SAVE_KEY_IMAGES ,,\tMARK_STUDY_AS_DICTATED , save_created_series,");
  EXPECT_TRUE(button.IsLoaded());
  EXPECT_TRUE(button.GetFlag(Config::CDefaultDoneButton::SAVE_KEY_IMAGES));
  EXPECT_TRUE(button.GetFlag(Config::CDefaultDoneButton::MARK_DICTATED));
  EXPECT_FALSE(button.GetFlag(Config::CDefaultDoneButton::SAVE_NEW_SERIES));  // case counts
  EXPECT_FALSE(button.GetFlag(Config::CDefaultDoneButton::EXIT));
  // An empty list is still applied: it clears the flags set by the list before it, leaving just
  // the two that lists do not touch.
  button.SetFromActionList(L"");
  for (int f = 0; f < Config::CDefaultDoneButton::FLAG_COUNT; ++f) {
    const auto flag = static_cast<Config::CDefaultDoneButton::EFlag>(f);
    const bool kept = flag == Config::CDefaultDoneButton::DONE ||
                      flag == Config::CDefaultDoneButton::SAVE_REGISTRATION;
    EXPECT_EQ(button.GetFlag(flag), kept) << Config::CDefaultDoneButton::FlagKey(flag);
  }
}

TEST_F(DoneButtonTest, WithoutServicesNothingLoads) {
  // Undoes the registration made in SetUp, so each call has to report failure without a service to
  // ask.
  Config::SetResourceServices(nullptr);
  Config::CApplication app;
  EXPECT_FALSE(app.GetDefaultPermissions().IsLoaded());
  EXPECT_FALSE(app.load_default_button());
  EXPECT_FALSE(app.SaveDefaultDoneButton());
}

TEST(LoadCtrlTest, WebLoadKinds) {
  for (int kind = 0; kind <= 9; ++kind) {
    Config::SLoadCtrl ctrl;
    ctrl.transportKind = kind;
    // Kind 5 lies between web kinds without being one, so a simple range check from 2 to 8 would
    // be wrong.
    const bool web = kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
    EXPECT_EQ(web, ctrl.IsWebLoadKind()) << kind;
  }
}

}  // namespace
