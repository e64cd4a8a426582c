// The resource store's list parsing, shadowing, local resource folder and start-up switches.
#include "viewer/model/res_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/hanging_protocol.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/tests/study_envelope_doubles.h"
#include "viewer/settings/reply_options.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<CResStore::SResData>;

// Type 28 and profile 1 are arbitrary inputs that must come back on each parsed entry; only the
// transport kind changes how the reply is read.
Entries Parse(const std::wstring& reply, int kind = TRANSPORT_HTTPS) {
  Entries list;
  CResStore::ParseResourceList(reply, list, 28, 1, kind);
  return list;
}

// Sets only what shadowing looks at: the name, the scope and one further qualifier.
CResStore::SResData Entry(const std::wstring& name, int profile, const std::wstring& q3 = L"") {
  CResStore::SResData e;
  e.identity.SetEscapedName(name.c_str());
  e.identity.scope = profile;
  e.identity.further2 = q3;
  return e;
}

}  // namespace

TEST(ResStoreList, ReplyLinesTable) {
  // Each row pairs a reply with the names and values expected from it, in reply order. The
  // transport kind matters because the adaptor's replies are read from their first line, while
  // HTTPS replies count only after the header marker.
  struct Row {
    const wchar_t* reply;
    int kind;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> entries;
  } rows[] = {
      {L"ResultCode=0\nendHeaderMark\nA=1,2\n\nB\n",
       TRANSPORT_HTTPS,
       {{L"A", {L"1", L"2"}}, {L"B", {}}}},
      {L"endHeaderMark\r\nx=a=b,c\r\n", TRANSPORT_HTTPS, {{L"x", {L"a=b", L"c"}}}},
      {L"endHeaderMark\n y = 1 , ,3,\n", TRANSPORT_HTTPS, {{L"y", {L"1", L"", L"3"}}}},
      {L"A=1\n", TRANSPORT_HTTPS, {}},          // no marker: nothing
      {L"endHeaderMark", TRANSPORT_HTTPS, {}},  // nothing after it
      {L"A=1\nB=2\n", TRANSPORT_I5_ADAPTOR, {{L"A", {L"1"}}, {L"B", {L"2"}}}},  // kind 6: no marker
      {L"endHeaderMark\nPlan%003DB=x\n", TRANSPORT_HTTPS, {{L"Plan%003DB", {L"x"}}}},
      {L"endHeaderMark\n=a,b\n", TRANSPORT_HTTPS, {{L"a", {L"b"}}}},  // an empty name token
  };
  for (const Row& r : rows) {
    // Only the first equals sign after a name separates it from its values, so "x=a=b,c" gives a=b
    // and c. For " y = 1 , ,3," the blanks are trimmed, the empty middle value is kept and the
    // trailing comma adds nothing, leaving three values.
    const Entries list = Parse(r.reply, r.kind);
    // Stops at a wrong size, since the loop below indexes both lists together.
    ASSERT_EQ(list.size(), r.entries.size()) << plat::WideToUtf8(r.reply);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].identity.escapedName, r.entries[i].first);
      EXPECT_EQ(list[i].values, r.entries[i].second);
      EXPECT_EQ(list[i].resourceType, 28);
      EXPECT_EQ(list[i].identity.scope, 1);
    }
  }
  // The display name is decoded from the stored one.
  EXPECT_EQ(Parse(L"endHeaderMark\nPlan%003DB=x\n").at(0).identity.name, L"Plan=B");
}

TEST(ResStoreList, PrivateEntriesShadowSystemEntriesWithEqualQualifiers) {
  // Chest is dropped because a Private entry has that name in another case. System Head stays, as
  // the Private Head has a different qualifier, and System Abdomen stays because scope 2 does not
  // shadow it.
  Entries list = {Entry(L"Chest", 0),          Entry(L"chest", 1),   Entry(L"Head", 0),
                  Entry(L"Head", 1, L"other"), Entry(L"Abdomen", 2), Entry(L"Abdomen", 0)};
  CResStore::RemoveShadowedSystemEntries(list);
  std::vector<std::pair<std::wstring, int>> names;
  for (const auto& e : list) names.emplace_back(e.identity.escapedName, e.identity.scope);
  // The result is also reordered, by name without regard to case and then by scope: Abdomen was
  // last in the input and is first here.
  const std::vector<std::pair<std::wstring, int>> want = {
      {L"Abdomen", 0}, {L"Abdomen", 2}, {L"chest", 1}, {L"Head", 0}, {L"Head", 1}};
  EXPECT_EQ(names, want);
}

TEST(ResStoreLocal, ListsLoadsSavesAndDeletesInsideTheFolderOnly) {
  // The process id keeps test runs at the same time apart, and the folder is emptied first in case
  // an earlier run left files behind.
  const fs::path dir = plat::TempDir() / ("zor_res_local_" + std::to_string(plat::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  auto write = [&](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  // Owner lies outside the General section, yet the listing below finds it.
  write(dir / "Chest.hang_prtcl", "[General]\nName=Chest\nMonitorConfig=2, 1\n[Other]\nOwner=x\n");
  write(dir / "Head.hang_prtcl", "[General]\nName=Head\n");
  write(dir / "notes.txt", "[General]\nName=No\n");
  SServerZavazuInfo info;
  // With this transport the store works on files in the folder instead of sending requests.
  info.transportKind = TRANSPORT_LOCAL_FILES;
  CResStore::SetLoadCtrl(info);
  CResStore::SetLocalResourceFolder(dir.wstring());

  Entries list;
  // The empty and the unknown attribute leave no gap in the values: Chest gives Chest and x, Head
  // only its name. The text file is passed over although it has a Name entry.
  EXPECT_EQ(CResStore::LoadList(36, L"Name,,Owner,Missing", list, 1), 2);
  ASSERT_EQ(list.size(), 2u);
  // A local entry is identified by its full path, not by its bare file name, so loading has to
  // accept such a path as well.
  EXPECT_EQ(list[0].identity.escapedName, (dir / "Chest.hang_prtcl").wstring());
  EXPECT_EQ(list[0].values, (std::vector<std::wstring>{L"Chest", L"x"}));
  EXPECT_EQ(list[1].values, (std::vector<std::wstring>{L"Head"}));

  CHangingProtocol hp;
  // A bare name is enough; the extension that belongs to the resource type is added.
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(L"Chest", hp), 0);
  EXPECT_EQ(hp.m_monitorCount, 2);
  CHangingProtocol listed;  // the listing's own full path stays valid
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(list[1].identity.escapedName, listed), 0);
  EXPECT_EQ(listed.GetName(), L"Head");
  CHangingProtocol none;
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(L"Missing", none), 1);

  // What counts is where the path ends up, not how it is written: "sub/x" stays inside,
  // "sub/../../x" climbs out, and an absolute path is accepted only when it leads into the folder.
  // Empty names and names with line breaks are refused.
  struct Row {
    std::wstring name;
    bool inside;
  } names[] = {{L"Chest.hang_prtcl", true},
               {L"sub/x", true},
               {L"../x", false},
               {L"sub/../../x", false},
               {L"/etc/passwd", false},
               {(dir / "Head.hang_prtcl").wstring(), true},
               {L"a\nAction=Delete", false},
               {L"", false}};
  // An empty path is the sign of refusal, so callers have to test for it before they touch a file.
  for (const Row& r : names)
    EXPECT_EQ(!CResStore::ResolveLocalResourcePath(r.name).empty(), r.inside)
        << plat::WideToUtf8(r.name);

  Config::SResourceId shown;
  // For local files the shown name is the folder, a slash and the name with its extension; over
  // HTTPS the same call leaves the name as it is.
  CResStore::SetResourcePath(L"Chest", shown, 36);
  EXPECT_EQ(shown.name, dir.wstring() + L"/Chest.hang_prtcl");
  CHangingProtocol byResource;
  // LoadResource takes no name: it reads the one in the object's identity, which has to be set
  // beforehand.
  byResource.GetIdentity()->SetEscapedName(L"Chest.hang_prtcl");
  EXPECT_TRUE(CResStore::LoadResource(36, byResource));
  EXPECT_EQ(byResource.GetName(), L"Chest");

  EXPECT_TRUE(CResStore::SaveResourceText(L"Saved", 36, 1, L"[General]\nName=Saved\n"));
  EXPECT_TRUE(fs::exists(dir / "Saved.hang_prtcl"));
  // The name leads to the parent folder, so the save fails and, as the next check shows, writes
  // nothing there.
  EXPECT_FALSE(CResStore::SaveResourceText(L"../escape", 36, 1, L"[General]\n"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.hang_prtcl"));
  // Neither the successful nor the refused save may leave a file beginning with a dot in the
  // folder.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '.');

  EXPECT_TRUE(CResStore::DeleteResource(L"Saved", 36, 1));
  EXPECT_FALSE(fs::exists(dir / "Saved.hang_prtcl"));
  // Deleting a file that is already gone reports false, so true means that something was removed.
  EXPECT_FALSE(CResStore::DeleteResource(L"Saved", 36, 1));  // nothing left to delete
  // The name is refused as a whole, not cut down to its last part; otherwise the Head file inside
  // the folder would be deleted.
  EXPECT_FALSE(CResStore::DeleteResource(L"../Head.hang_prtcl", 36, 1));
  EXPECT_FALSE(CResStore::DeleteResource(L"Head\n", 36, 1));
  EXPECT_TRUE(fs::exists(dir / "Head.hang_prtcl"));
  EXPECT_FALSE(CResStore::IsServerDataSource());

  // The folder setting outlives this test, so it is cleared before the directory goes.
  CResStore::SetLocalResourceFolder(L"");
  fs::remove_all(dir);
}

// The switches are static and shared by the whole process, so they are reset before each row and
// again at the end.
TEST(ResStoreSwitches, StartupSectionsTable) {
  struct Row {
    const char* name;
    const wchar_t* key;
    const wchar_t* value;
    // In the rows, "0" turns the PS switch off and "2" turns it on, whatever the section says;
    // null leaves the section's value. The DICOM switch and both KIN switches do not follow it.
    const char* env;  // ZOR_SAVE_GSPS_INI, or null
    bool dicom, ps;
  } rows[] = {
      {"both", L"Save GSPS", L"DICOM/PS", nullptr, true, true},
      {"DICOM only", L"Save KIN", L"DICOM", nullptr, true, false},
      {"lower case sets neither", L"Save GSPS", L"dicom/ps", nullptr, false, false},
      {"blanks are no match", L"Save KIN", L"DICOM / PS", nullptr, false, false},
      {"the environment clears PS", L"Save GSPS", L"DICOM/PS", "0", true, false},
      {"the environment sets PS", L"Save GSPS", L"DICOM", "2", true, true},
      {"the environment leaves KIN alone", L"Save KIN", L"PS", "0", false, true},
  };
  for (const Row& r : rows) {
    CReplyOptions::ResetForTest();
    // Has to be set before the section is applied. It is removed before the switches are read, so
    // the result cannot depend on the variable still being there.
    if (r.env) plat::SetEnv("ZOR_SAVE_GSPS_INI", r.env);
    CBasicControlSection s(L"DICOM_SAVE_OPTION");
    s.AddEntry(r.key, std::wstring(r.value));
    CResStore::ApplyDicomSaveOption(s, r.key);
    if (r.env) plat::UnsetEnv("ZOR_SAVE_GSPS_INI");
    // The key decides which pair of switches the row checks.
    const bool gsps = std::wstring(r.key) == L"Save GSPS";
    EXPECT_EQ(gsps ? CResStore::IsSaveGspsAsDicom() : CResStore::IsSaveKinAsDicom(), r.dicom)
        << r.name;
    EXPECT_EQ(gsps ? CResStore::IsSaveGspsAsPs() : CResStore::IsSaveKinAsPs(), r.ps) << r.name;
  }
  CReplyOptions::ResetForTest();
  // The value that applies while no section has set another.
  EXPECT_EQ(CResStore::GetMoveTimeout(), 100);
  CBasicControlSection shp(L"SHP_OPTIONS");
  shp.AddEntry(L"SHP Site Enabled", std::wstring(L"1"));
  shp.AddEntry(L"SHP Modality Enabled", std::wstring(L"1"));
  shp.AddEntry(L"SRP Grouping", std::wstring(L"2,3,4"));
  // This section sets both the site and the modality switch to 1 and also supplies the grouping
  // read further down.
  CResStore::ApplyShpOptions(shp);
  EXPECT_TRUE(CResStore::IsSmartHangingProtocolEnabled());
  CBasicControlSection off(L"SHP_OPTIONS");
  off.AddEntry(L"SHP Site Enabled", std::wstring(L"0"));
  CResStore::ApplyShpOptions(off);
  EXPECT_TRUE(CResStore::IsSmartHangingProtocolEnabled());  // never lowered
  // Starts with one element to show that the configured 2, 3 and 4 are appended and the caller's
  // content is kept.
  std::vector<int> grouping{1};
  CResStore::GetSrpGrouping(grouping);
  EXPECT_EQ(grouping, (std::vector<int>{1, 2, 3, 4}));
  CReplyOptions::ResetForTest();
}

TEST(ResStoreSwitches, OneOfEightThreadsSeesTheApplicationOpen) {
  std::atomic<int> open{0};
  // The threads spin on this flag so that their calls come as close together as possible; without
  // it the first could finish before the last has started.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // The call marks the application as closing and returns whether it was so already. Only one
      // caller may get false, which requires reading and setting in one atomic step: with two
      // steps, two threads could both find it open.
      if (!CResStore::MarkApplicationClosing()) ++open;
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(open.load(), 1);
  // The mark stays set, and this test does not take it back.
  EXPECT_TRUE(CResStore::IsApplicationClosing());
}

TEST(ResStoreList, SeveralResourcesInOneRequest) {
  SServerZavazuInfo info;
  // The choice of HTTPS matters for the shown name at the end, which gets no folder and no
  // extension here.
  info.transportKind = TRANSPORT_HTTPS;
  CResStore::SetLoadCtrl(info);
  auto id = [](const wchar_t* name, int scope) {
    Config::SResourceId r;
    r.SetEscapedName(name);
    r.scope = scope;
    return r;
  };
  // When the scopes are all equal one ProfileType value stands for all names. In the next case
  // they differ, so one is listed per name in the same order, 1,0 for a,b. The request ends with
  // an empty line.
  EXPECT_EQ(CResStore::FormatMultiResourceRequest({id(L"a", 1), id(L"b", 1)}, 36, false),
            L"ResourceType=hang_prtcl\nAction=LoadByName\nProfileType=1\nResourceName=a,b\n\n");
  EXPECT_EQ(CResStore::FormatMultiResourceRequest({id(L"a", 1), id(L"b", 0)}, 36, false),
            L"ResourceType=hang_prtcl\nAction=LoadByName\nProfileType=1,0\nResourceName=a,b\n\n");
  // No resources give no text at all rather than a request with an empty name list.
  EXPECT_EQ(CResStore::FormatMultiResourceRequest({}, 36, false), L"");
  Config::SResourceId shown;
  CResStore::SetResourcePath(L"Chest", shown, 36);
  EXPECT_EQ(shown.name, L"Chest");
  CResStore::SetLoadCtrl(SServerZavazuInfo());
}

TEST(ResStoreList, RecommendedLayoutQueryLines) {
  // The factory and the layout services are declared before the envelope and so are destroyed
  // after it.
  envelope_test::TestFactory factory;
  envelope_test::TestLayoutServices layouts;
  CConfigFileLoader file;
  // Three series sections, of which the third is marked special and only the first names a
  // modality; the expected queries below rest on this.
  file.LoadControlMessage(
      L"[SERIES#1]\nSeries Number=1\nModality=CT\n[SERIES#2]\nSeries Number=2\n"
      L"[SERIES#3]\nSeries Number=3\nSpecial=1\n",
      false);
  CStudyEnvelope envelope;
  for (int s = 0; s < 3; ++s) {
    auto series = std::make_unique<envelope_test::TestSeries>(&envelope, envelope.GetLoadControl());
    // Each series is filled from its own section, counted from zero, before the envelope takes
    // ownership of it.
    ASSERT_TRUE(series->ReadFromStudyFile(file, envelope, s, 0));
    envelope.AddSeries(std::move(series), false);
  }
  // Three displayable series, one special: two count.
  EXPECT_EQ(CResStore::FormatSeriesMatchQuery(&envelope, 0),
            L"StudyModality=CT\nSeriesNumber=2\nScannerGroup=\nStudyDescription=\n");
  EXPECT_EQ(CResStore::FormatSeriesMatchQuery(&envelope, 7),
            L"StudyModality=CT\nSeriesNumber=7\nScannerGroup=\nStudyDescription=\n");
  // Without an envelope there are no study lines, and a zero series number is left out. A given
  // number follows the scanner group here, while with an envelope it comes before it.
  EXPECT_EQ(CResStore::FormatSeriesMatchQuery(nullptr, 0), L"ScannerGroup=\n");
  EXPECT_EQ(CResStore::FormatSeriesMatchQuery(nullptr, 4), L"ScannerGroup=\nSeriesNumber=4\n");
  // With the last argument true the sizes and the configuration passed in are ignored and all are
  // sent as 0, with the compare mode also 0.
  EXPECT_EQ(CResStore::FormatStartupLayoutQuery(1920, 1080, 2, true),
            L"ScreenSizeX=0\nScreenSizeY=0\nMonitorConfiguration=0\nCompareMode=0\n");
  EXPECT_EQ(CResStore::FormatMatchingString(L"Chest"), L"MatchingString=Chest\n");
  EXPECT_EQ(CResStore::FormatMatchingString(L""), L"");
  // The desktop, the workspace and the monitor area have different sizes, so each expected query
  // shows which of them it was built from.
  struct Screen : IProtocolScreen {
    int GetMonitorCountForStudy(int) override { return 2; }
    plat::ui::Size GetDesktopSize() override { return {3840, 1200}; }
    plat::ui::Rect GetWorkspaceRect() override { return {0, 0, 3840, 1150}; }
    int GetMonitorConfiguration() override { return 21; }
    plat::ui::Size GetMonitorAreaSize() override { return {1920, 1150}; }
  } screen;
  EXPECT_EQ(
      CResStore::FormatCurrentScreenQuery(false),
      L"ScreenSizeX=0\nScreenSizeY=0\nMonitorConfiguration=0\nCompareMode=0\n");  // none installed
  // Returns the screen installed before, which is put back at the end because this one is a local
  // object and must not stay installed after the test.
  IProtocolScreen* previous = SetProtocolScreen(&screen);
  // Width and height come from the desktop size, 3840 by 1200, not from the lower workspace, and
  // the configuration is the screen's own 21.
  EXPECT_EQ(
      CResStore::FormatRecommendedLayoutQuery(&envelope, 0, L"Lung", false),
      L"StudyModality=CT\nSeriesNumber=2\nScannerGroup=\nStudyDescription=\nScreenSizeX=3840\n"
      L"ScreenSizeY=1200\nMonitorConfiguration=21\nCompareMode=0\nMatchingString=Lung\n");
  // For a given configuration the monitor area, 1920 by 1150, is used, and the 3 passed in
  // replaces the screen's 21.
  EXPECT_EQ(CResStore::FormatScreenQueryForConfiguration(3, false),
            L"ScreenSizeX=1920\nScreenSizeY=1150\nMonitorConfiguration=3\nCompareMode=0\n");
  // Here the values 1, 2 and 3 are taken from the arguments although a screen is installed, and
  // the empty matching string adds no line.
  EXPECT_EQ(
      CResStore::FormatRecommendedLayoutQueryForScreen(nullptr, 0, 1, 2, 3, L""),
      L"ScannerGroup=\nScreenSizeX=1\nScreenSizeY=2\nMonitorConfiguration=3\nCompareMode=0\n");
  SetProtocolScreen(previous);
}
