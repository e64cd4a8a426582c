// Study parts saved, loaded, hidden and deleted through the stand-in over HTTPS (real libcurl,
// the stand-in's certificate as the trusted CA), and an "hx" part loaded from a zip the
// stand-in keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/model/series_upload.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/tests/series_test_support.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_model_parts", fs::path(ZOR_TEST_DATA) / "standin_resources.py",
                                      PACS_STANDIN_PROGRAM, ZOR_SAMPLES_DIR,
                                      "part_test_hooks = yes\n");
}

// The stand-in's URL of a servlet in the program's session.
std::string Url(const std::wstring& servlet) {
  // The session query must end in a separator, because callers append their parameters straight
  // after it, as in Url(L"testfault") + "fault=500". It comes from the load-control record, so the
  // session has to be open before this is called.
  return "https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) + "/" +
         plat::WideToUtf8(servlet + CResStore::GetLoadCtrl().sessionQuery);
}

// curl with the stand-in's certificate; answers its exit code.
int Curl(const std::string& options, const std::string& url) {
  // With -f an HTTP error status gives a non-zero exit code, so a comparison with 0 also catches a
  // refusal by the server. The URL is quoted because the shell would act on its ";" and "&"; the
  // options are not, so that they split into separate arguments.
  return std::system(("curl -s -f --noproxy '*' --cacert '" + plat::WideToUtf8(Peer().Value(L"cert")) +
                      "' " + options + " '" + url + "'")
                         .c_str());
}

// A small concrete part that keeps no DICOM content: loading only records which objects arrived,
// and saving adds one section with a known text. The tests compare both with what went through the
// server.
class CStandinPart : public CStudyPart {
 public:
  explicit CStandinPart(std::wstring type) : m_type(std::move(type)) {}
  CStandinPart(const CStandinPart& other) = default;
  int GetKind() const override { return 1; }
  std::wstring GetName() const override { return L"part"; }
  std::wstring GetPartType() const override { return m_type; }
  std::wstring GetPartLabel() const override { return m_label; }
  void SetPartLabel(const std::wstring& label) override { m_label = label; }
  std::unique_ptr<CStudyPart> ClonePart() const override {
    return std::make_unique<CStandinPart>(*this);
  }
  // Unlike ClonePart this starts from a new part: what names the stored object (owner, study,
  // storage kind, object id) is carried over, while label, note and the list of loaded UIDs stay
  // at their defaults.
  std::unique_ptr<CStudyPart> CreateForCfm() const override {
    auto part = std::make_unique<CStandinPart>(m_type);
    part->SetOwner(GetOwner());
    part->SetStudyIdentity(GetStudyId(), GetStudyUid());
    part->SetStorageKind(GetStorageKind());
    part->SetObjectId(GetObjectId());
    return part;
  }
  bool CanSave() const override { return true; }
  std::unique_ptr<CDicomFile> CreateDicomObject() override { return std::make_unique<CDicomFile>(); }
  // Records the SOP Instance UID, (0008,0018), once per object. An object without that element
  // adds an empty text, so the length of the list still equals the number of calls.
  bool Load(const std::wstring&, CDicomFile& object, bool) override {
    CDicomElement* e = object.FindElement(0x00080018);
    loaded.push_back(e ? e->GetValues(nullptr).at(0) : L"");
    return true;
  }
  bool SaveContent(CControlFileModel& file) override {
    file.AddSection(L"Notes")->AddEntry(L"text", note);
    return true;
  }
  std::wstring m_type;
  std::wstring m_label;
  // The umlaut and the sharp s make a wrong text encoding on the way to the server or back show up
  // as a difference.
  std::wstring note = L"Befund: Größe 3 cm";
  std::vector<std::wstring> loaded;
};

class StandinStudyParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Several tests provoke failures; without boxes an unattended run cannot stop at one.
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    // The session is opened once for the suite, so its result is kept in a static that SetUp
    // checks before each test.
    s_loaded = model_test::OpenStandinSession(peer);
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
  }
  static bool s_loaded;
};
bool StandinStudyParts::s_loaded = false;

// Follows one stored part from save to deletion. New part objects do the reading, given only the
// study and the id, so nothing left in the memory of the saving part can satisfy the checks.
TEST_F(StandinStudyParts, ASavedPartLoadsBackHidesAndIsDeleted) {
  CStudyEnvelope envelope;
  CStandinPart part(L"KeyImage");
  part.SetStudyIdentity(L"CTPHANTOM", L"");
  part.SetPartLabel(L"Lunge rechts");
  // Despite its name this sends the part to the server. The argument is the layout mode, and 0 is
  // the one that saves.
  ASSERT_TRUE(part.SaveFromServer(0));
  // A copy, since DeleteOnServer clears the id in the part and the later checks still need it.
  const std::wstring id = part.GetObjectId();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(part.GetStored());

  // A second save gets another id.
  CStandinPart other(L"KeyImage");
  other.SetStudyIdentity(L"CTPHANTOM", L"");
  ASSERT_TRUE(other.SaveFromServer(0));
  EXPECT_NE(other.GetObjectId(), id);

  // The stored control file comes back with every section, the text intact.
  CStandinPart reader(L"KeyImage");
  reader.SetStudyIdentity(L"CTPHANTOM", L"");
  reader.SetObjectId(id);
  CConfigFileLoader file;
  ASSERT_TRUE(reader.CreateCfmFromServer(file));
  ASSERT_NE(file.FindSection(L"Notes"), nullptr);
  EXPECT_EQ(file.FindSection(L"Notes")->GetData(L"text", L""), L"Befund: Größe 3 cm");
  EXPECT_EQ(file.FindSection(L"Base")->GetData(L"StudyID", L""), L"CTPHANTOM");

  // Loaded on demand into a part of an envelope: the label is the saved one.
  CStandinPart loaded(L"KeyImage");
  // ForceLoadFromServer refuses a part without an owner, so the envelope is set first.
  loaded.SetOwner(&envelope);
  loaded.SetStudyIdentity(L"CTPHANTOM", L"");
  loaded.SetObjectId(id);
  ASSERT_TRUE(loaded.ForceLoadFromServer());
  EXPECT_EQ(loaded.GetPartLabel(), L"Lunge rechts");

  // Hiding has to come before deleting: once the id is cleared, a hide would succeed without
  // sending anything.
  ASSERT_TRUE(part.HideOnServer(true));
  EXPECT_TRUE(part.IsHidden());
  ASSERT_TRUE(part.DeleteOnServer());
  EXPECT_TRUE(part.GetObjectId().empty());

  // Gone: its load, and a second delete of the id, fail.
  CStandinPart gone(L"KeyImage");
  gone.SetStudyIdentity(L"CTPHANTOM", L"");
  // The id has to be set here, because a delete without an id succeeds without a request and would
  // prove nothing.
  gone.SetObjectId(id);
  CConfigFileLoader none;
  EXPECT_FALSE(gone.CreateCfmFromServer(none));
  EXPECT_FALSE(gone.DeleteOnServer());
  // A part of a study the archive does not hold is refused.
  CStandinPart stranger(L"KeyImage");
  stranger.SetStudyIdentity(L"NO-SUCH-STUDY", L"");
  EXPECT_FALSE(stranger.SaveFromServer(0));

  // Every request went to the stand-in's servlet in the session, and was served there.
  model_test::StandinPeer& peer = Peer();
  // This test makes three saves: part, other and the refused stranger. The bound is a minimum
  // because other tests save through the same peer.
  EXPECT_GE(peer.Count("/studypart;jsessionid=***?exid=***&action=save"), 3) << peer.Log();
  EXPECT_EQ(peer.Count("not served"), 0) << peer.Log();
}

// Each fault is armed by a separate request and spoils one save; the retry then succeeds with
// nothing reset in between.
TEST_F(StandinStudyParts, InjectedFailuresLeaveThePartUnsavedAndARetrySaves) {
  for (const char* fault : {"500", "header", "blank", "drop"}) {
    CStandinPart part(L"KeyImage");
    part.SetStudyIdentity(L"CTPHANTOM", L"");
    // A recognisable old id shows both outcomes: the failed save must leave it in place, and the
    // successful one must replace it.
    part.SetObjectId(L"keep-1");
    part.SetModified();
    ASSERT_EQ(Curl("-o /dev/null", Url(L"testfault") + "fault=" + fault), 0) << fault;
    EXPECT_FALSE(part.SaveFromServer(0)) << fault;
    EXPECT_TRUE(part.IsModified()) << fault;
    EXPECT_FALSE(part.GetStored()) << fault;
    EXPECT_EQ(part.GetObjectId(), L"keep-1") << fault;
    ASSERT_TRUE(part.SaveFromServer(0)) << fault;
    EXPECT_NE(part.GetObjectId(), L"keep-1") << fault;
    EXPECT_TRUE(part.GetStored()) << fault;
  }
}

TEST_F(StandinStudyParts, AnHxPartLoadsTheZipTheStandinKeeps) {
  // Two CT images zipped and saved as a reduced presentation state with curl.
  model_test::StandinPeer& peer = Peer();
  const fs::path dir = peer.dir / "hx";
  fs::create_directories(dir);
  std::vector<fs::path> images;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / "CTPHANTOM"))
    if (e.is_regular_file()) images.push_back(e.path());
  // Directory iteration has no fixed order, so sorting makes each run pick the same two images.
  std::sort(images.begin(), images.end());
  ASSERT_GE(images.size(), 2u);
  const std::string script =
      "import sys, zipfile, urllib.parse\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.write(sys.argv[2], '1'); z.write(sys.argv[3], '2'); z.close()\n";
  {
    // The inner block closes the stream, which puts the whole script on disk before python3 reads
    // it.
    std::ofstream out(dir / "zip.py");
    out << script;
  }
  const std::string zip = (dir / "states.zip").string();
  ASSERT_EQ(std::system(("python3 " + (dir / "zip.py").string() + " " + zip + " '" +
                         images[0].string() + "' '" + images[1].string() + "'")
                            .c_str()),
            0);
  const std::string reply = (dir / "reply.txt").string();
  // --data-binary posts the file unchanged, whereas curl's plain -d would strip line breaks from
  // it and damage the zip.
  ASSERT_EQ(Curl("--data-binary @" + zip + " -o " + reply,
                 Url(L"studypart") + "action=save&type=RPPS&ncdStudy=CTPHANTOM"),
            0);
  // Line ends after the id are cut off, since they would otherwise become part of the object id in
  // the load request.
  std::string id = model_test::StandinPeer::Slurp(reply);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  ASSERT_FALSE(id.empty());

  CStudyEnvelope envelope;
  CStandinPart part(L"RPPS");
  part.SetOwner(&envelope);
  part.SetStudyIdentity(L"CTPHANTOM", L"");
  // Storage kind 2 is the one named "hx"; with it the reply is unpacked as a zip of DICOM objects.
  part.SetStorageKind(2);
  part.SetObjectId(plat::Utf8ToWide(id));
  ASSERT_TRUE(part.ForceLoadFromServer());
  ASSERT_EQ(part.loaded.size(), 2u);
  EXPECT_EQ(part.GetDicomObjects().size(), 2u);
  EXPECT_FALSE(part.loaded[0].empty());
  // Two different UIDs show that both zip entries were read, and not one of them twice.
  EXPECT_NE(part.loaded[0], part.loaded[1]);
}

// Each image as a small secondary capture written by dump2dcm.
class CDumpEncoder : public ISeriesImageEncoder {
 public:
  // The image passed in is not looked at: each call makes a fixed 2 x 2 image with 8 bits per
  // pixel, hence the four bytes of pixel data, under a new instance UID and the given series UID.
  // A failed UID, a failed conversion or an empty file makes the call return false.
  bool Encode(CSequence&, CImageEnvelope&, CGuidManager& uids, const std::wstring& seriesUid, int,
              std::string& out) override {
    std::wstring instance;
    if (!uids.CreateUid(instance)) return false;
    // The counter goes up before use, so the files are enc_1, enc_2 and so on, and no call
    // overwrites an earlier one.
    const std::string base = (Peer().dir / ("enc_" + std::to_string(++calls))).string();
    // The stream is a temporary that closes at the end of this statement, so the dump is complete
    // when dump2dcm opens it.
    std::ofstream(base + ".txt")
        << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
        << "(0008,0018) UI [" << plat::WideToUtf8(instance) << "]\n(0008,0060) CS [OT]\n"
        << "(0020,000e) UI [" << plat::WideToUtf8(seriesUid) << "]\n(0028,0002) US 1\n"
        << "(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n(0028,0100) US 8\n"
        << "(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 01\\02\\03\\04\n";
    if (std::system(("dump2dcm +te " + base + ".txt " + base + ".dcm >/dev/null 2>&1").c_str()) != 0)
      return false;
    out = model_test::StandinPeer::Slurp(base + ".dcm");
    return !out.empty();
  }
  int calls = 0;
};

SServerZavazuInfo LocalUids() {
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_I5_ADAPTOR;
  return info;
}

TEST_F(StandinStudyParts, AnUploadedSeriesReachesTheStudy) {
  CDumpEncoder encoder;
  CGuidManager uids{LocalUids()};
  // Both setters take the address of a local object, so they must be set back to null before this
  // test returns.
  SetSeriesImageEncoder(&encoder);
  SetSeriesUidManager(&uids);
  CControlSection section{L"CTPHANTOM"};
  series_test::CTestStudy study;
  study.GetStudy()->GetStudyInfo()->Attach(&section, false);
  series_test::CTestSeries series;
  series.SetOwner(&study);
  for (int i = 0; i < 2; ++i) series.Add(series_test::Frame(2, 2, 10));
  // Only marked images count as waiting to be saved; the successful upload brings that count back
  // to 0.
  series.SetImageSaveMark(true, 0);
  series.SetImageSaveMark(true, 1);
  EXPECT_TRUE(series.SaveToServer(false, true));
  EXPECT_EQ(series.CountImagesToSave(), 0);
  study.GetStudy()->GetStudyInfo()->Detach();
  // The checks above are EXPECT and not ASSERT, so even a failed upload reaches these resets.
  SetSeriesImageEncoder(nullptr);
  SetSeriesUidManager(nullptr);
  // One log entry naming two objects shows that both images were added to the study together.
  EXPECT_EQ(Peer().Count("2 objects added to study \"CTPHANTOM\""), 1) << Peer().Log();
}

}  // namespace
