// The session and the server resources against the stand-in over HTTPS (real libcurl, the
// stand-in's own certificate as the trusted CA), read back from its request log and store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_model.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study_layout_data.h"
#include "viewer/model/study_series_numbers.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) { return model_test::StandinPeer::Slurp(p); }

// The stand-in, started once for the program.
struct Peer {
  static model_test::StandinPeer& Get() {
    return model_test::StandinPeer::Get("zor_model_resources",
                                        fs::path(ZOR_TEST_DATA) / "standin_resources.py",
                                        PACS_STANDIN_PROGRAM, ZOR_SAMPLES_DIR);
  }
};

// Logged in once for the program: the session applies once per process.
class ServerResources : public ::testing::Test {
 protected:
  // LoadFromServer takes no arguments, so the trusted certificate, the libcurl cache creator and
  // the load control all have to be in place before it runs. Its result is kept in s_loaded for a
  // test to assert, because this function runs before any test body.
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer::Get();
    STransportSettings settings;
    settings.caFile = plat::WideToUtf8(peer.Value(L"cert"));
    SetTransportSettings(settings);
    InstallLibCurlCacheCreator();
    SServerZavazuInfo info;
    info.transportKind = TRANSPORT_HTTPS;
    info.server = L"127.0.0.1:" + peer.Value(L"port");
    // Login, password and institution are joined by colons in this order; the request sends them
    // as institution, login, password.
    info.login = L"reader:" + peer.Value(L"password") + L":Sample Hospital";
    info.memoryMode = 0;
    info.majorVersion = 3;
    info.minorVersion = 0;
    CResStore::SetLoadCtrl(info);
    SetWebSecurityLevel(0);
    s_loaded = s_session_info.LoadFromServer();
  }
  void SetUp() override { ASSERT_FALSE(Peer::Get().Value(L"port").empty()) << "no stand-in"; }

  // A loader for a resource type at a server version.
  static SServerZavazuInfo Resource(int type, int major, int minor) {
    // Starts from a copy of the current load control, so the session fields set at login come
    // along. Only the type, written to both type fields, and the version differ, and the shared
    // load control stays as it was.
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    info.resourceType = type;
    info.requestType = type;
    info.majorVersion = major;
    info.minorVersion = minor;
    return info;
  }

  // Static because SetUpTestSuite is static and each test gets its own fixture object.
  static bool s_loaded;
};
bool ServerResources::s_loaded = false;

TEST_F(ServerResources, TheSessionIsLoadedOnceAndEveryServletCarriesIt) {
  ASSERT_TRUE(s_loaded);
  model_test::StandinPeer& peer = Peer::Get();
  EXPECT_TRUE(s_session_info.IsSessionLoaded());
  EXPECT_EQ(s_session_info.GetAccountName(), L"reader");
  EXPECT_EQ(s_session_info.GetFullName(), L"Rita Reader");
  const std::wstring web = s_session_info.GetWebSessionID();
  const std::wstring id = s_session_info.GetSessionID();
  ASSERT_FALSE(web.empty());
  ASSERT_FALSE(id.empty());
  const SServerZavazuInfo info = CResStore::GetLoadCtrl();
  // One suffix serves all servlets: it ends the path with the session id and leaves the query open
  // with "&". For web session W and session I, "gettest" becomes "gettest;jsessionid=W?exid=I&".
  const std::wstring base = L";jsessionid=" + web + L"?exid=" + id + L"&";
  EXPECT_EQ(info.sessionQuery, base);
  EXPECT_EQ(info.sessionId, web);  // sent as the cookie "JSESSIONID="
  EXPECT_EQ(info.imageServlet, L"getimage" + base);
  EXPECT_EQ(info.resourceServlet, L"getresource" + base);
  EXPECT_EQ(info.objectName, L"gettest" + base);
  EXPECT_EQ(info.getPipe, L"getpipe" + base);
  EXPECT_EQ(info.putPipe, L"putpipe" + base);

  // The login went as institution, login, password, in that order, values escaped.
  const std::string log = peer.Log();
  // Cuts the single log line of the login out of the log, so the match below cannot be satisfied
  // by text from another request.
  const std::size_t line = log.find("/sessioninfo?");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string request = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(request.find("/sessioninfo?institution=Sample%20Hospital&login=reader&password=***"),
            std::string::npos)
      << request;
  // The password's random part appears in no log line.
  const std::string password = plat::WideToUtf8(peer.Value(L"password"));
  // The check also keeps size() - 16 from wrapping below zero in the next line.
  ASSERT_GT(password.size(), 16u);
  EXPECT_EQ(log.find(password.substr(password.size() - 16)), std::string::npos);

  // A second application changes nothing; the user name of server errors is the full name.
  s_session_info.ApplyToLoadControl();
  // The query is still the one built at login, with no second session suffix added to it.
  EXPECT_EQ(CResStore::GetLoadCtrl().sessionQuery, base);
  EXPECT_EQ(SessionUserName::Get(), L"Rita Reader");
}

TEST_F(ServerResources, SavedAndLoadedAtVersion3ThroughGettest) {
  model_test::StandinPeer& peer = Peer::Get();
  // The load control given here decides the server and the version for this loader; the loader
  // keeps no tie to the fixture's s_loaded result.
  CConfigFileLoader out(Resource(6, 3, 0));
  EXPECT_EQ(out.GetServerKind(), TRANSPORT_HTTPS);
  out.SetValue(L"GENERAL", L"Name", L"Mine");
  out.SetValue(L"GENERAL", L"Rows", L"2");
  out.SetValue(L"Screen#1", L"Zeta", L"z \u00e9");
  out.SetValue(L"Screen#1", L"alpha", L"");
  // The log grows over the whole program, so requests are counted as a difference from this value.
  // Session ids appear in it as ***.
  const int before = peer.Count("POST /gettest;jsessionid=***?exid=***&");
  ASSERT_TRUE(out.Save(CResStore::FormatResourceRequest(L"lay", true, L"1", L"mine.lay"), false))
      << plat::WideToUtf8(out.GetLastLoadError());
  EXPECT_EQ(peer.Count("POST /gettest;jsessionid=***?exid=***&"), before + 1) << peer.Log();
  // UTF-8 without a byte-order mark, keys in key order, line feeds.
  EXPECT_EQ(Slurp(peer.Stored("lay/Private/reader/mine.lay")),
            "; ZOR configuration file\n;\n\n[GENERAL]\nName=Mine\nRows=2\n\n[Screen#1]\nalpha=\n"
            "Zeta=z \xc3\xa9\n");

  // A new loader, so the values below can only have come from the server. The request names no
  // profile and still finds the private file.
  CConfigFileLoader in(Resource(6, 3, 0));
  ASSERT_TRUE(in.LoadControlFile(CResStore::FormatResourceRequest(L"lay", false, L"", L"mine.lay"),
                                 false, false))
      << plat::WideToUtf8(in.GetLastLoadError());
  // Sections and keys are found regardless of case: the file holds "Screen#1" and "Zeta".
  EXPECT_EQ(in.GetValue(L"screen#1", L"zeta"), L"z \u00e9");
  EXPECT_EQ(in.GetValue(L"GENERAL", L"Rows"), L"2");

  // Two names in one request give two loaders, in reply order.
  CConfigFileLoader second(Resource(6, 3, 0));
  second.SetValue(L"GENERAL", L"Name", L"Other");
  ASSERT_TRUE(
      second.Save(CResStore::FormatResourceRequest(L"lay", true, L"2", L"other.lay"), false));
  CControlFileList list;
  // The comma in the name field separates the two names.
  ASSERT_TRUE(in.LoadControlFileList(
      CResStore::FormatResourceRequest(L"lay", false, L"", L"mine.lay,other.lay"), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->GetValue(L"GENERAL", L"Name"), L"Mine");
  EXPECT_EQ(list[1]->GetValue(L"GENERAL", L"Name"), L"Other");
  // The list holds plain pointers and the caller owns the loaders, so they are deleted here.
  for (CConfigFileLoader* l : list) delete l;

  // A missing resource: nothing delivered, the loader's error names the request.
  CConfigFileLoader none(Resource(6, 3, 0));
  EXPECT_FALSE(none.LoadControlFile(
      CResStore::FormatResourceRequest(L"lay", false, L"", L"missing.lay"), false, false));
  // rfind with position 0 can match only at the very start, so a result of 0 means that the error
  // begins with this text.
  EXPECT_EQ(none.GetLastLoadError().rfind(L"File data is empty\n(file:ResourceType=lay", 0), 0u);
}

TEST_F(ServerResources, VersionTwoFiveSavesAreRefusedAndLoadsUseTheFileForm) {
  model_test::StandinPeer& peer = Peer::Get();
  CConfigFileLoader out(Resource(6, 2, 5));
  out.SetValue(L"GENERAL", L"Name", L"Old");
  // Counted before the refused save; the same number afterwards shows that the refusal happens
  // without contacting the server.
  const int posts = peer.Count("POST /gettest");
  EXPECT_FALSE(out.Save(CResStore::FormatResourceRequest(L"lay", true, L"1", L"old.lay"), false));
  EXPECT_EQ(out.GetLastLoadError().rfind(L"Function is not supported\n(file:", 0), 0u);
  EXPECT_EQ(peer.Count("POST /gettest"), posts);

  // Loads name the file itself: the layout types after "study_layout=", the others after the
  // servlet's query; the stand-in answers from its store.
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  // FormatResourceRequest takes no version argument and follows the shared load control, so the
  // control is switched to 2.5 for this test and put back at its end.
  SServerZavazuInfo old = saved;
  old.majorVersion = 2;
  old.minorVersion = 5;
  CResStore::SetLoadCtrl(old);
  const fs::path layout = peer.Stored("lay/Private/reader/old25.lay");
  // Opening a stream does not create folders, so the parent path is made first. The file is
  // written by a temporary stream and is complete before the load asks for it.
  fs::create_directories(layout.parent_path());
  std::ofstream(layout, std::ios::binary) << "[GENERAL]\nName=Old\n";
  const fs::path ct = peer.Stored("an_template/System/CT25");
  fs::create_directories(ct.parent_path());
  std::ofstream(ct, std::ios::binary) << "[GENERAL]\nName=CT25\nModality=CT\n";

  const std::wstring request = CResStore::FormatResourceRequest(L"lay", false, L"1", L"old25.lay");
  // At 2.5 the request is the bare file name; at 3.0 it carries fields such as "ResourceType=lay",
  // as the error text of the previous test shows.
  EXPECT_EQ(request, L"old25.lay");
  CConfigFileLoader in(Resource(6, 2, 5));
  ASSERT_TRUE(in.LoadControlFile(request, false, false)) << plat::WideToUtf8(in.GetLastLoadError());
  EXPECT_EQ(in.GetValue(L"GENERAL", L"Name"), L"Old");
  EXPECT_EQ(peer.Count("POST /gettest"), posts);
  // The file names of this test end in 25 and are not used elsewhere, so an absolute count of 1 is
  // enough here and no baseline is needed.
  EXPECT_EQ(peer.Count("?exid=***&study_layout=old25.lay 200"), 1) << peer.Log();

  // No version is passed to this call either, so the loader depends on the switched load control.
  std::unique_ptr<CConfigFileLoader> annotation = CreateControlFileLoader(28, L"", false);
  ASSERT_TRUE(annotation->LoadControlFile(
      CResStore::FormatResourceRequestForType(28, false, Config::PROFILE_ANY, L"CT25"), false,
      false))
      << plat::WideToUtf8(annotation->GetLastLoadError());
  EXPECT_EQ(annotation->GetValue(L"GENERAL", L"Modality"), L"CT");
  EXPECT_EQ(peer.Count("?exid=***&CT25 200"), 1) << peer.Log();
  // A name with a blank goes percent-encoded (a URL cannot carry the blank itself).
  const fs::path read = peer.Stored("an_template/System/CT Read25");
  // The folder already exists, because CT25 was written to it above.
  std::ofstream(read, std::ios::binary) << "[GENERAL]\nName=CT Read25\nModality=CT\n";
  std::unique_ptr<CConfigFileLoader> blank = CreateControlFileLoader(28, L"", false);
  ASSERT_TRUE(blank->LoadControlFile(
      CResStore::FormatResourceRequestForType(28, false, Config::PROFILE_ANY, L"CT Read25"), false,
      false))
      << plat::WideToUtf8(blank->GetLastLoadError());
  EXPECT_EQ(blank->GetValue(L"GENERAL", L"Name"), L"CT Read25");
  EXPECT_EQ(peer.Count("?exid=***&CT%20Read25 200"), 1) << peer.Log();

  // A missing resource: the error carries the transfer's own failure.
  CConfigFileLoader none(Resource(28, 2, 5));
  EXPECT_FALSE(none.LoadControlFile(L"absent25", false, false));
  const std::wstring error = none.GetLastLoadError();
  EXPECT_EQ(error.rfind(L"File data is empty\n(file:absent25)\n", 0), 0u) << plat::WideToUtf8(error);
  // Only the length is compared: something must follow the fixed prefix, but the wording of the
  // transfer error is left open.
  EXPECT_GT(error.size(), std::wstring(L"File data is empty\n(file:absent25)\n").size());
  // The 404 shows that the request did reach the server, unlike the refused save, which sent
  // nothing.
  EXPECT_EQ(peer.Count("?exid=***&absent25 404"), 1) << peer.Log();
  // The load control is shared by the whole process, so later tests would otherwise build their
  // requests for 2.5.
  CResStore::SetLoadCtrl(saved);
}

TEST_F(ServerResources, CachedLoadsFetchOnceAndASaveEvicts) {
  model_test::StandinPeer& peer = Peer::Get();
  // Written with the uncached loader, so the server has the file before any cached loader asks for
  // it.
  CConfigFileLoader seed(Resource(9, 3, 0));
  seed.SetValue(L"GENERAL", L"Name", L"Bone");
  ASSERT_TRUE(seed.Save(CResStore::FormatResourceRequest(L"glw", true, L"0", L"bone.glw"), false));
  const std::wstring request = CResStore::FormatResourceRequest(L"glw", false, L"0", L"bone.glw");
  // The log text of a load by name. Saves are not meant to match it, so the counts below are
  // fetches only.
  const std::string probe = "resource LoadByName glw \"bone.glw\"";

  const int start = peer.Count(probe);
  // Four threads make the same first load: one fetch, four equal results.
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int i = 0; i < 4; ++i) {
    // Each thread has its own loader, so the cache is the only thing they share. The threads only
    // raise an atomic counter, and the checks are made on the main thread after all of them have
    // joined.
    threads.emplace_back([&] {
      CCachedControlFileLoader loader(Resource(9, 3, 0));
      if (loader.LoadControlFile(request, false, false) &&
          loader.GetValue(L"GENERAL", L"Name") == L"Bone")
        ++loaded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 4);
  // One fetch for four successful loads means that the threads which did not fetch got their
  // content from the one that did, even if they asked while it was still under way.
  EXPECT_EQ(peer.Count(probe), start + 1) << peer.Log();

  // A second load and the profile fallback send nothing.
  CCachedControlFileLoader again(Resource(9, 3, 0));
  ASSERT_TRUE(again.LoadControlFile(request, false, false));
  CCachedControlFileLoader any(Resource(9, 3, 0));
  // The request below names no profile, while the cached entry was loaded under profile "0". The
  // fallback lets the loader accept that entry instead of asking the server.
  any.SetProfileFallback(true);
  ASSERT_TRUE(any.LoadControlFile(CResStore::FormatResourceRequest(L"glw", false, L"", L"bone.glw"),
                                  false, false));
  EXPECT_EQ(any.GetValue(L"GENERAL", L"Name"), L"Bone");
  EXPECT_EQ(peer.Count(probe), start + 1);

  // A save evicts every profile's entry: the next load fetches.
  again.SetValue(L"GENERAL", L"Name", L"Bone 2");
  ASSERT_TRUE(again.Save(CResStore::FormatResourceRequest(L"glw", true, L"0", L"bone.glw"), false));
  // Loaded into a new object, because "again" already holds "Bone 2" in memory and would prove
  // nothing about the cache.
  CCachedControlFileLoader fresh(Resource(9, 3, 0));
  ASSERT_TRUE(fresh.LoadControlFile(request, false, false));
  EXPECT_EQ(fresh.GetValue(L"GENERAL", L"Name"), L"Bone 2");
  // Two fetches in all: the first load of the four threads and the one after the save.
  EXPECT_EQ(peer.Count(probe), start + 2);
}

TEST_F(ServerResources, TheHighestSeriesNumberIsAskedOfTheServer) {
  model_test::StandinPeer& peer = Peer::Get();
  // The sample CT's series numbers, as the stand-in reads them from the archive.
  const int max = GetMaxSeriesNumberFromServer(L"CTPHANTOM");
  EXPECT_GT(max, 0);
  EXPECT_NE(peer.Log().find("/studylist;jsessionid=***?exid=***&Command=GetMaxSeriesNumber&"
                            "ncdstudy=CTPHANTOM"),
            std::string::npos)
      << peer.Log();
  // An unknown study is a server error: -1; the identifier goes escaped.
  EXPECT_EQ(GetMaxSeriesNumberFromServer(L"NO SUCH&STUDY"), -1);
  EXPECT_NE(peer.Log().find("ncdstudy=NO%20SUCH%26STUDY"), std::string::npos);
}

// Needs no server, so it is a plain TEST and not part of the fixture.
TEST(ModelSeriesKind, ObjectTypeOfASeriesSection) {
  CConfigFileLoader file;
  file.LoadControlMessage(L"[SERIES#1]\nObject Type=\n[SERIES#2]\nObject Type=PDF\n", false);
  // Indices count from 0 but section names from 1, so index 0 reads [SERIES#1]. An empty type here
  // and the missing third section below both give 0.
  EXPECT_EQ(GetSeriesObjectKind(file, 0), 0);
  EXPECT_EQ(GetSeriesObjectKind(file, 1), OBJECT_PDF);
  EXPECT_EQ(GetSeriesObjectKind(file, 2), 0);
}

}  // namespace

// A layout's referenced hanging protocols and named palettes: one multi-resource request per
// resource type, and none on a second load (the cache holds them).
TEST_F(ServerResources, ALayoutFetchesItsProtocolsAndPalettesOnceInOneRequestEach) {
  model_test::StandinPeer& peer = Peer::Get();
  // The server must hold both protocols before the layout refers to them. Each is saved under the
  // same name that it carries in its GENERAL section.
  for (const wchar_t* name : {L"Chest HP", L"Spine HP"}) {
    CConfigFileLoader protocol(Resource(36, 3, 0));
    protocol.SetValue(L"GENERAL", L"Name", name);
    ASSERT_TRUE(protocol.Save(CResStore::FormatResourceRequest(L"hang_prtcl", true, L"0", name), false));
  }
  CConfigFileLoader palette(Resource(9, 3, 0));
  palette.SetValue(Config::kNamelessSection, L"ProfileType", L"System");
  palette.SetValue(L"GENERAL", L"Name", L"Soft");
  palette.SetValue(L"GENERAL", L"Type", L"MANUAL");
  palette.SetValue(L"GENERAL", L"GLWMin", L"-100");
  // This is the value that GetHigh returns below, which shows that the palette's content arrived
  // and not just its name.
  palette.SetValue(L"GENERAL", L"GLWMax", L"300");
  ASSERT_TRUE(palette.Save(CResStore::FormatResourceRequest(L"glw", true, L"0", L"Soft"), false));

  struct Named : IStudyLayoutApplication {
    bool LoadsNamedResources() override { return true; }
  } app;
  // The application object is a local of this test, so the previous one is kept and put back
  // before the object goes out of scope.
  IStudyLayoutApplication* previous = SetStudyLayoutApplication(&app);
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  SServerZavazuInfo current = saved;
  // The layout is loaded without a version argument, so the version comes from the shared load
  // control, which is set to 3.0 here and restored afterwards.
  current.majorVersion = 3;
  current.minorVersion = 0;
  CResStore::SetLoadCtrl(current);
  // The doubled and trailing commas are deliberate: "Chest HP,,Spine HP," splits into four items,
  // of which the two empty ones must be dropped.
  const std::wstring text =
      L"[General]\nReferenced HPs=Chest HP,,Spine HP,\n[GLW Names]\n000=Soft,,0\n";
  // Both baselines are read after the saves above, whose log lines can contain the same resource
  // type.
  const int protocols = peer.Count("hang_prtcl");
  const int palettes = peer.Count("LoadByName glw");
  // Both rounds expect the same totals. In the first, an increase of one shows that the two
  // protocols shared a request; in the second, no further increase shows that the cache answered.
  for (int round = 0; round < 2; ++round) {
    CConfigFileLoader file;
    file.LoadControlMessage(text, false);
    // File and layout are new in each round, so what the second round finds cannot be left over
    // from the first layout object.
    CStudyLayoutData layout;
    ASSERT_TRUE(layout.Load(&file));
    ASSERT_EQ(layout.m_referencedProtocols.size(), 2u) << peer.Log();
    EXPECT_EQ(layout.m_referencedNames[0], L"Chest HP");
    EXPECT_EQ(layout.m_referencedProtocols[1].m_name, L"Spine HP");
    // The first protocol in the list becomes the current one.
    EXPECT_EQ(layout.m_currentProtocol.m_name, L"Chest HP");
    ASSERT_EQ(layout.m_palettes.size(), 1u);
    EXPECT_EQ(layout.m_palettes[0].GetName(), L"Soft");
    EXPECT_DOUBLE_EQ(layout.m_palettes[0].GetHigh(), 300);
    EXPECT_EQ(peer.Count("hang_prtcl"), protocols + 1) << peer.Log();
    EXPECT_EQ(peer.Count("LoadByName glw"), palettes + 1);
  }
  // Puts back what the rest of the process shares: first the load control, then the layout
  // application.
  CResStore::SetLoadCtrl(saved);
  SetStudyLayoutApplication(previous);
}
