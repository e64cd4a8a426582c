// Reduced presentation states saved through the stand-in PACS over HTTPS in the program's
// session, as the viewer saves them when no other transport is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/app_state.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_keyimages_rpps", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM,
                                      ZOR_SAMPLES_DIR, "part_test_hooks = yes\n");
}

std::string Url(const std::wstring& servlet) {
  return "https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) + "/" +
         plat::WideToUtf8(servlet + CResStore::GetLoadCtrl().sessionQuery);
}

// curl with the stand-in's certificate; its exit code.
int Curl(const std::string& options, const std::string& url) {
  return std::system(("curl -s -f --noproxy '*' --cacert '" +
                      plat::WideToUtf8(Peer().Value(L"cert")) + "' " + options + " '" + url + "'")
                         .c_str());
}

// The sample study as the stand-in knows it.
class CStandinStudy : public CSampleStudy {
 public:
  using CSampleStudy::CSampleStudy;
  std::wstring GetStudyKey() override { return L"CTPHANTOM"; }
};

class StandinReducedStates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    STransportSettings settings;
    settings.caFile = plat::WideToUtf8(peer.Value(L"cert"));
    SetTransportSettings(settings);
    InstallLibCurlCacheCreator();
    SServerZavazuInfo info;
    info.transportKind = TRANSPORT_HTTPS;
    info.server = L"127.0.0.1:" + peer.Value(L"port");
    info.login = L"reader:" + peer.Value(L"password") + L":Sample Hospital";
    info.memoryMode = 0;
    CResStore::SetLoadCtrl(info);
    SetWebSecurityLevel(0);
    s_loaded = s_session_info.LoadFromServer();
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
    Headless();
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
  }
  void TearDown() override { SetUidGenerator(nullptr); }
  std::unique_ptr<CBasePresentationState> State() {
    const auto files = SampleFiles("CTPHANTOM/S1", 2);
    study = std::make_unique<CStandinStudy>(ReadSampleImage(files[0]));
    auto state = std::make_unique<CBasePresentationState>(study.get(), L"RPPS");
    ImageDisplayRecord look;
    look.colorTable = {40, 400, L""};
    for (const auto& f : files) AddImage(*state, ReadSampleImage(f), look);
    return state;
  }
  bool Save(CBasePresentationState& state) {
    auto modules = state.CreateDicomModules();
    return state.SaveModulesToServer(modules);
  }
  static bool s_loaded;
  std::unique_ptr<CGuidManager> uids;
  std::unique_ptr<CStandinStudy> study;
};
bool StandinReducedStates::s_loaded = false;

TEST_F(StandinReducedStates, TheArchiveIsKeptUnderTheReplyId) {
  auto state = State();
  ASSERT_TRUE(Save(*state));
  EXPECT_TRUE(state->IsSaved());
  const std::wstring id = state->GetReplyText();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of(L"0123456789"), std::wstring::npos) << id;
  EXPECT_GE(Peer().Count("/studypart;jsessionid=***?exid=***&action=save&ncdStudy=CTPHANTOM&type=RPPS"), 1)
      << Peer().Log();
  // The stand-in gives the zip back: one object per entry.
  const fs::path zip = Peer().dir / ("rpps_" + plat::WideToUtf8(id) + ".zip");
  ASSERT_EQ(Curl("-o '" + zip.string() + "'",
                 Url(L"studypart") + "action=load&type=RPPS&ncdStudy=CTPHANTOM&objectid=" +
                     plat::WideToUtf8(id)),
            0);
  EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; print(','.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                  zip.string()),
            "1\n");
}

TEST_F(StandinReducedStates, RefusedOrFailedSavesLeaveTheStateUnsaved) {
  // A session the server does not know: its refusal comes with status 200 and error headers.
  const SServerZavazuInfo good = CResStore::GetLoadCtrl();
  SServerZavazuInfo stale = good;
  stale.sessionQuery = L";jsessionid=0?exid=0&";
  CResStore::SetLoadCtrl(stale);
  auto refused = State();
  EXPECT_FALSE(Save(*refused));
  CResStore::SetLoadCtrl(good);
  EXPECT_FALSE(refused->IsSaved());
  EXPECT_TRUE(refused->GetReplyText().empty());
  EXPECT_GE(Peer().Count("(Session not found)"), 1) << Peer().Log();
  for (const char* fault : {"500", "header", "blank", "drop"}) {
    SCOPED_TRACE(fault);
    auto state = State();
    ASSERT_EQ(Curl("-o /dev/null", Url(L"testfault") + "fault=" + fault), 0);
    EXPECT_FALSE(Save(*state));
    EXPECT_FALSE(state->IsSaved());
    EXPECT_TRUE(Save(*state));
    EXPECT_TRUE(state->IsSaved());
  }
}

}  // namespace
