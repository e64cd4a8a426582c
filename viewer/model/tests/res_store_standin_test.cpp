// The resource store's lists, recommendations, protocol loads, deletions and document types
// against the stand-in over HTTPS (real libcurl, the stand-in's certificate as the trusted
// CA), read back from its request log and store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/hanging_protocol.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_res_store",
                                      fs::path(ZOR_TEST_DATA) / "standin_resources.py",
                                      PACS_STANDIN_PROGRAM, ZOR_SAMPLES_DIR);
}

void Store(const std::string& relative, const std::string& text) {
  const fs::path p = Peer().Stored(relative);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Slurp(const fs::path& p) {
  return model_test::StandinPeer::Slurp(p);
}

// Joins name and scope as in "Chest.hang_prtcl/0", so a comparison shows which profile an entry
// came from as well as the order.
std::vector<std::wstring> Names(const std::vector<CResStore::SResData>& list) {
  std::vector<std::wstring> out;
  for (const auto& e : list)
    out.push_back(e.identity.escapedName + L"/" + std::to_wstring(e.identity.scope));
  return out;
}

// The store is filled once, after the session is opened, and shared by the tests. A test that
// deletes something therefore adds its own file first, as the list counts depend on the two System
// protocols and the one Private protocol seeded here.
class ResStoreStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loaded = model_test::OpenStandinSession(peer, 3);
    const std::string protocol =
        Slurp(fs::path(ZOR_TEST_DATA) / "hanging_protocol_full.hang_prtcl");
    Store("hang_prtcl/System/Chest.hang_prtcl", protocol);
    Store("hang_prtcl/System/Head.hang_prtcl", "[General]\nName=Head\nMonitorConfig=1, 1\n");
    // Has the same file name as a System protocol but another Name value, which lets the tests
    // tell which of the two was returned.
    Store("hang_prtcl/Private/reader/Chest.hang_prtcl",
          "[General]\nName=My Chest\nMonitorConfig=1, 1\n");
    Store("lay/System/ct_chest.lay", "[GENERAL]\nStudyModality=CT\n");
    Store("lay/System/mr_head.lay", "[GENERAL]\nStudyModality=MR\n");
    Store("lay/Private/reader/any.lay", "[GENERAL]\nName=Any\n");
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
  }
  static bool s_loaded;
};
bool ResStoreStandin::s_loaded = false;

}  // namespace

TEST_F(ResStoreStandin, ListsSendTheirLinesAndReadTheReply) {
  model_test::StandinPeer& peer = Peer();
  std::vector<CResStore::SResData> system;
  // Resource type 36 goes out as hang_prtcl and profile 0 as System, so the Private Chest is not
  // counted.
  EXPECT_EQ(CResStore::LoadList(36, L"Name,MonitorConfig", system, 0), 2);
  EXPECT_EQ(Names(system),
            (std::vector<std::wstring>{L"Chest.hang_prtcl/0", L"Head.hang_prtcl/0"}));
  // Two attributes give three values, because the monitor configuration itself holds a comma and
  // is split at it. A value's position therefore does not match the attribute's position in the
  // request.
  EXPECT_EQ(system[0].values, (std::vector<std::wstring>{L"Chest Compare", L"2", L"1"}));
  EXPECT_EQ(system[0].resourceType, 36);
  EXPECT_EQ(peer.Count("[ResourceType=hang_prtcl|Action=LoadList|ProfileType=System|"
                       "ListAttributes=Name,MonitorConfig|]"),
            1)
      << peer.Log();

  std::vector<CResStore::SResData> any;
  // Without attributes the ListAttributes line is left out altogether, and profile 5 is sent as an
  // empty ProfileType, which yields the two System entries and the Private one.
  EXPECT_EQ(CResStore::LoadList(36, nullptr, any, 5), 3);
  EXPECT_EQ(peer.Count("[ResourceType=hang_prtcl|Action=LoadList|ProfileType=|]"), 1) << peer.Log();

  // Profile 4: the System list appended to the caller's, shadowed System entries dropped.
  std::vector<CResStore::SResData> mine;
  EXPECT_EQ(CResStore::LoadList(36, L"Name", mine, 1), 1);
  // The return value is the size of the combined list, not the number added: one Private entry
  // plus System Head makes 2, as System Chest is shadowed by the Private one.
  EXPECT_EQ(CResStore::LoadList(36, L"Name", mine, 4), 2);
  EXPECT_EQ(Names(mine), (std::vector<std::wstring>{L"Chest.hang_prtcl/1", L"Head.hang_prtcl/0"}));
  EXPECT_EQ(mine[0].values, (std::vector<std::wstring>{L"My Chest"}));

  // Type 8 appends its query lines, then one more line feed.
  std::vector<CResStore::SResData> recommended;
  const std::wstring query = CResStore::FormatSeriesMatchQuery(L"CT", 3, L"CHEST", true) +
                             CResStore::FormatStartupLayoutQuery(3840, 1200, 2, false) +
                             CResStore::FormatMatchingString(L"");
  // An empty matching string adds no line at all, unlike an empty scanner group, which is still
  // sent.
  EXPECT_EQ(query.find(L"MatchingString"), std::wstring::npos);
  // Of the three stored layouts the MR one is left out; the one that names no modality is still
  // recommended, after the CT match.
  EXPECT_EQ(CResStore::GetRecommended(8, query, recommended), 2);
  EXPECT_EQ(Names(recommended), (std::vector<std::wstring>{L"ct_chest.lay/5", L"any.lay/5"}));
  // The log writes each line feed as a bar, so the double bar at the end is the last query line's
  // own feed followed by the extra one.
  EXPECT_EQ(
      peer.Count(
          "[ResourceType=lay|Action=GetRecommended|ProfileType=|StudyModality=CT|SeriesNumber=3|"
          "ScannerGroup=|StudyDescription=CHEST|ScreenSizeX=3840|ScreenSizeY=1200|"
          "MonitorConfiguration=2|CompareMode=0||]"),
      1)
      << peer.Log();
}

TEST_F(ResStoreStandin, ProtocolsLoadAndDeleteAndDocumentTypesArrive) {
  model_test::StandinPeer& peer = Peer();
  CHangingProtocol mine;
  // Zero means loaded and 1 means not loaded, the reverse of the bool results of the delete and
  // document type calls.
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(L"Chest.hang_prtcl", mine), 0);
  EXPECT_EQ(mine.GetName(), L"My Chest");  // the Private one first
  // The Private protocol arrives with one request by name, without a second one for the System
  // profile.
  EXPECT_EQ(peer.Count("resource LoadByName hang_prtcl \"Chest.hang_prtcl\" (1 found)"), 1)
      << peer.Log();
  CHangingProtocol missing;
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(L"None.hang_prtcl", missing), 1);

  // Created here so that the deletion leaves the suite's shared files alone.
  Store("hang_prtcl/System/Gone.hang_prtcl", "[General]\nName=Gone\n");
  EXPECT_TRUE(CResStore::DeleteResource(L"Gone.hang_prtcl", 36, 0));
  EXPECT_FALSE(fs::exists(peer.Stored("hang_prtcl/System/Gone.hang_prtcl")));
  EXPECT_EQ(peer.Count("resource Delete hang_prtcl \"Gone.hang_prtcl\" profile System"), 1)
      << peer.Log();

  // Starts with an old entry to show that the list is replaced, not appended to.
  std::vector<std::wstring> types{L"stale"};
  EXPECT_TRUE(CResStore::GetDocTypes(types));
  EXPECT_EQ(types, (std::vector<std::wstring>{L"Scanned Document", L"Referral", L"Consent Form"}));
  EXPECT_EQ(peer.Count("/getconfig;jsessionid=***?exid=***&Command=GetDocTypes"), 1) << peer.Log();
}

TEST_F(ResStoreStandin, LineBreaksAreRefusedBeforeSendingAndAFailedDeleteSaysSo) {
  model_test::StandinPeer& peer = Peer();
  // The log also holds the requests of earlier tests, so the check below compares with this count
  // instead of zero.
  const int before = peer.Count("POST /gettest");
  std::vector<CResStore::SResData> list;
  // Requests are made of lines, so a line feed inside an argument would add an instruction of its
  // own, here a second Action line.
  EXPECT_EQ(CResStore::LoadList(36, L"Name\nAction=Delete", list, 0), 0);
  // A query consists of lines, so line feeds are allowed here, but an Action line among them is
  // refused, and so is a carriage return in the next call.
  EXPECT_EQ(CResStore::GetRecommended(8, L"StudyModality=CT\nAction=Delete\n", list), 0);
  EXPECT_EQ(CResStore::GetRecommended(8, L"StudyModality=CT\r\n", list), 0);
  EXPECT_FALSE(CResStore::DeleteResource(L"Head.hang_prtcl\nAction=Delete", 36, 0));
  EXPECT_FALSE(CResStore::DeleteResource(L"Head.hang_prtcl\r", 36, 0));
  CHangingProtocol p;
  // A refused name gives the same result as a protocol that is not found.
  EXPECT_EQ(CResStore::LoadHangingProtocolResource(L"Head.hang_prtcl\nAction=Delete", p), 1);
  // The refusals happen on the client: not one of the six calls produced a request.
  EXPECT_EQ(peer.Count("POST /gettest"), before) << peer.Log();
  EXPECT_TRUE(fs::exists(peer.Stored("hang_prtcl/System/Head.hang_prtcl")));

  // A server that does not answer: the delete reports false (nothing reached the stand-in).
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  SServerZavazuInfo closed = saved;
  closed.server = L"127.0.0.1:1";
  CResStore::SetLoadCtrl(closed);
  EXPECT_FALSE(CResStore::DeleteResource(L"Head.hang_prtcl", 36, 0));
  std::vector<std::wstring> types;
  EXPECT_FALSE(CResStore::GetDocTypes(types));
  CResStore::SetLoadCtrl(saved);
  EXPECT_TRUE(fs::exists(peer.Stored("hang_prtcl/System/Head.hang_prtcl")));
}
