// Study parts saved through the stand-in PACS over HTTPS in the program's session: reduced
// presentation states, as the viewer saves them when no other transport is installed, and key
// images in their control-file form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/keyimages/key_image.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/res_store.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_keyimages_rpps", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM,
                                      ZOR_SAMPLES_DIR, "part_test_hooks = yes\n");
}

// Needs an open session. The session query brings its own question mark and ends in an ampersand,
// as in ";jsessionid=0?exid=0&", so callers append parameters such as action=load directly.
std::string Url(const std::wstring& servlet) {
  return "https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) + "/" +
         plat::WideToUtf8(servlet + CResStore::GetLoadCtrl().sessionQuery);
}

// curl with the stand-in's certificate; its exit code.
int Curl(const std::string& options, const std::string& url) {
  // With -f curl fails on HTTP error statuses instead of storing the error page, so callers can
  // simply compare with 0. The URL is quoted because the shell would otherwise act on its
  // semicolon and ampersands.
  return std::system(("curl -s -f --noproxy '*' --cacert '" +
                      plat::WideToUtf8(Peer().Value(L"cert")) + "' " + options + " '" + url + "'")
                         .c_str());
}

// Counts the reports that carry the save failure's text.
std::atomic<int> g_saveFailures{0};
// Installed as LogOutputHook while failures are counted. Reports with other texts, or with none,
// are ignored, so unrelated logging does not disturb the count.
void CountSaveFailures(const wchar_t* text, int) {
  if (text && std::wcsstr(text, L"Failed Saving to Server")) ++g_saveFailures;
}

// The sample study as the stand-in knows it.
class CStandinStudy : public CSampleStudy {
 public:
  using CSampleStudy::CSampleStudy;
  // Has to match the ncdStudy value in the requests below, since the loads ask for the part under
  // this key.
  std::wstring GetStudyKey() override { return L"CTPHANTOM"; }
};

class StandinReducedStates : public ::testing::Test {
 protected:
  // Runs once for the suite. The result is kept rather than asserted here, and SetUp then fails
  // each test with it if the session did not open.
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loaded = model_test::OpenStandinSession(peer);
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
  // Builds an unsaved reduced state over two CT images with one window. The state keeps a pointer
  // to the study, which the fixture owns. A further call replaces that study, so an earlier state
  // must not create modules after it.
  std::unique_ptr<CBasePresentationState> State() {
    const auto files = SampleFiles("CTPHANTOM/S1", 2);
    study = std::make_unique<CStandinStudy>(ReadSampleImage(files[0]));
    auto state = std::make_unique<CBasePresentationState>(study.get(), L"RPPS");
    ImageDisplayRecord look;
    look.colorTable = {40, 400, L""};
    for (const auto& f : files) AddImage(*state, ReadSampleImage(f), look);
    return state;
  }
  // Creates the modules anew on each call, so a retry after a failed save starts from a fresh
  // list.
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
  // Digits only. An empty id would pass this search as well, hence the check before it.
  EXPECT_EQ(id.find_first_not_of(L"0123456789"), std::wstring::npos) << id;
  // The log masks the session values with ***, so the expected text is the same in each run. At
  // least one is asked for, because other tests save to the same server.
  EXPECT_GE(Peer().Count("/studypart;jsessionid=***?exid=***&action=save&ncdStudy=CTPHANTOM&type=RPPS"), 1)
      << Peer().Log();
  // The stand-in gives the zip back: one object per entry.
  const fs::path zip = Peer().dir / ("rpps_" + plat::WideToUtf8(id) + ".zip");
  ASSERT_EQ(Curl("-o '" + zip.string() + "'",
                 Url(L"studypart") + "action=load&type=RPPS&ncdStudy=CTPHANTOM&objectid=" +
                     plat::WideToUtf8(id)),
            0);
  // The two images share one object, so the archive has a single entry, named "1".
  EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; print(','.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                  zip.string()),
            "1\n");
}

TEST_F(StandinReducedStates, RefusedOrFailedSavesLeaveTheStateUnsaved) {
  // A session the server does not know: its refusal comes with status 200 and error headers.
  const SServerZavazuInfo good = CResStore::GetLoadCtrl();
  // Only the session query is changed in the copy; address and other settings stay valid, so the
  // refusal can come from the session alone.
  SServerZavazuInfo stale = good;
  stale.sessionQuery = L";jsessionid=0?exid=0&";
  CResStore::SetLoadCtrl(stale);
  auto refused = State();
  EXPECT_FALSE(Save(*refused));
  // The valid session goes back right after the attempt, because Url and the saves below read it
  // from CResStore.
  CResStore::SetLoadCtrl(good);
  EXPECT_FALSE(refused->IsSaved());
  EXPECT_TRUE(refused->GetReplyText().empty());
  EXPECT_GE(Peer().Count("(Session not found)"), 1) << Peer().Log();
  // Each failure is reported once with the save's failure text; a success reports nothing.
  LogOutputHook = &CountSaveFailures;
  for (const char* fault : {"500", "header", "blank", "drop"}) {
    SCOPED_TRACE(fault);
    auto state = State();
    // The armed fault hits one save only: the first Save below fails, and the second, with the
    // same state, succeeds.
    ASSERT_EQ(Curl("-o /dev/null", Url(L"testfault") + "fault=" + fault), 0);
    g_saveFailures = 0;
    EXPECT_FALSE(Save(*state));
    EXPECT_FALSE(state->IsSaved());
    EXPECT_EQ(g_saveFailures.load(), 1);
    EXPECT_TRUE(Save(*state));
    EXPECT_TRUE(state->IsSaved());
    // Still 1 after the retry: the failed save reported once and the successful one added nothing.
    EXPECT_EQ(g_saveFailures.load(), 1);
  }
  LogOutputHook = nullptr;
}

// A study that leaves the parts' loads and saves to the study part's own server requests.
class CStandinKeyStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L""; }
  std::wstring GetStudyKey() override { return L"CTPHANTOM"; }
  std::wstring GetUserFullName() override { return L"Reader"; }
  bool IsServerDataSource() override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int,
                                                                bool) override {
    return nullptr;
  }
};

// Fetches the start-up reply through a file in the peer's folder, overwritten on each call. It
// lists what is stored at that moment, so call it after the save that is to be found.
std::wstring StartupReply() {
  const std::string file = (Peer().dir / "startup.txt").string();
  EXPECT_EQ(Curl("-o '" + file + "'", Url(L"viewerstartup") + "study=CTPHANTOM"), 0);
  std::string text = Shell("cat '" + file + "'");
  return plat::Utf8ToWide(text);
}

TEST_F(StandinReducedStates, KeyImagesRoundTripAsStudyParts) {
  CStandinKeyStudy keyStudy;
  CKeyImagePart part(&keyStudy, L"");
  FillKeyImage(part);
  ASSERT_TRUE(part.SaveFromServer());
  const std::wstring id = part.GetObjectId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of(L"0123456789"), std::wstring::npos) << id;
  EXPECT_TRUE(part.GetStored());
  EXPECT_FALSE(part.IsModified());
  // The objectid is empty in this request because a new part has no id until the server's reply
  // gives it one.
  EXPECT_GE(Peer().Count("action=save&ncdStudy=CTPHANTOM&objectid=&type=PrintPage"), 1) << Peer().Log();

  // The next start-up reply lists it; the key image made from that record loads its content.
  CBasicConfigFileLoader reply;
  ASSERT_TRUE(reply.LoadControlStream(StartupReply(), true));
  CBasicControlSection* record = nullptr;
  for (int i = 0; i < reply.GetSectionCount(); ++i) {
    CBasicControlSection* s = reply.GetSection(i);
    // rfind from position 0 works as a starts-with test on the section name. The id is compared
    // too, since the reply can list parts stored by other tests.
    if (s && s->GetName().rfind(L"PrintPage#", 0) == 0 && s->GetData(L"ObjectID", L"") == id) record = s;
  }
  ASSERT_NE(record, nullptr);
  CKeyImagePart back(&keyStudy, *record);
  back.SetObjectId(id);
  ASSERT_TRUE(back.LoadPartFromServer());
  EXPECT_TRUE(back.IsLoaded());
  ExpectSameKeyImage(back, part);

  // A failed save keeps the part unsaved and reports once; the retry saves it.
  LogOutputHook = &CountSaveFailures;
  g_saveFailures = 0;
  // The save above cleared the flag. Setting it again lets the checks below tell a failed save,
  // which leaves it set, from a successful one, which clears it.
  part.SetModified();
  ASSERT_EQ(Curl("-o /dev/null", Url(L"testfault") + "fault=500"), 0);
  EXPECT_FALSE(part.SaveFromServer());
  EXPECT_TRUE(part.IsModified());
  EXPECT_EQ(g_saveFailures.load(), 1);
  EXPECT_TRUE(part.SaveFromServer());
  EXPECT_FALSE(part.IsModified());
  LogOutputHook = nullptr;
}

TEST_F(StandinReducedStates, AStoredReducedStateIsListedAndLoadsBackAsHx) {
  auto state = State();
  std::vector<SModuleEntry> modules = state->CreateDicomModules();
  ASSERT_TRUE(state->SaveModulesToServer(modules));
  const std::wstring id = state->GetReplyText();
  // The posted archive as the stand-in keeps it.
  const fs::path zip = Peer().dir / ("hx_" + plat::WideToUtf8(id) + ".zip");
  ASSERT_EQ(Curl("-o '" + zip.string() + "'",
                 Url(L"studypart") + "action=load&type=RPPS&ncdStudy=CTPHANTOM&objectid=" +
                     plat::WideToUtf8(id)),
            0);
  // Writes through stdout.buffer so that the object's bytes arrive unchanged, without text
  // encoding.
  const std::string member = Shell(
      "python3 -c \"import zipfile,sys; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('1'))\" " +
      zip.string());
  // A DICOM file starts with a 128-byte preamble and the 4-byte prefix DICM, so anything useful is
  // longer than 132 bytes.
  ASSERT_GT(member.size(), 132u);

  CBasicConfigFileLoader reply;
  ASSERT_TRUE(reply.LoadControlStream(StartupReply(), true));
  CBasicControlSection* record = nullptr;
  for (int i = 0; i < reply.GetSectionCount(); ++i) {
    CBasicControlSection* s = reply.GetSection(i);
    if (s && s->GetName().rfind(L"PresentationState#", 0) == 0 && s->GetData(L"ObjectID", L"") == id)
      record = s;
  }
  ASSERT_NE(record, nullptr);
  CStudyEnvelope envelope;
  // No study stands behind this state, so the study key for the load has to come from
  // SetStudyIdentity below, before ForceLoadFromServer.
  CBasePresentationState back(nullptr, L"RPPS");
  EXPECT_EQ(back.ReadReplySection(*record, &envelope), L"RPPS");
  EXPECT_EQ(back.GetStorageKind(), 2);
  back.SetStudyIdentity(L"CTPHANTOM", L"");
  ASSERT_TRUE(back.ForceLoadFromServer());
  EXPECT_TRUE(back.IsLoaded());
  // The one object, kept byte for byte, and read into the state's image relation.
  ASSERT_EQ(back.GetDicomData().size(), 1u);
  // Safe to take the first entry only because the ASSERT above fixed the size at one.
  const std::vector<std::uint8_t>& kept = back.GetDicomData().begin()->second;
  EXPECT_EQ(std::string(kept.begin(), kept.end()), member);
  const fs::path object = Peer().dir / ("hx_" + plat::WideToUtf8(id) + ".dcm");
  { std::ofstream(object, std::ios::binary) << member; }
  // Limits the dump to the transfer syntax (0002,0010) and the SOP instance UID (0008,0018). The
  // saved object is expected in explicit big endian, unlike the little endian files of the export
  // tests.
  const std::string dump = Shell("dcmdump -M +P 0002,0010 +P 0008,0018 " + object.string());
  EXPECT_NE(dump.find("=BigEndianExplicit"), std::string::npos) << dump;
  ASSERT_FALSE(back.GetSopInstanceUid().empty());
  // The UID the state read while loading has to be the one in the stored object. The check for
  // empty comes first, so that the comparison is made with a real value.
  EXPECT_NE(dump.find("[" + plat::WideToUtf8(back.GetSopInstanceUid()) + "]"), std::string::npos) << dump;
}

}  // namespace
