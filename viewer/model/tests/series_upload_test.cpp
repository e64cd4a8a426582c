// Saving a series to the server against an HTTP peer: the marked images as length-prefixed
// DICOM objects (checked by dcmftest and dcmdump), failures that keep marks and buffer, the
// retry that posts the same bytes, and the action of a document series.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "viewer/cache/guid_manager.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/series_upload.h"
#include "viewer/model/study.h"
#include "viewer/model/tests/part_peer.h"
#include "viewer/model/tests/series_test_support.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

using model_test::FromHex;
using model_test::LoggedField;
using model_test::PartPeer;
using namespace series_test;

// Encodes each image as a small secondary capture written by dump2dcm, with the series UID.
class CDumpEncoder : public ISeriesImageEncoder {
 public:
  // Writes a text dump, has dump2dcm turn it into a DICOM file and returns that file's bytes. Each
  // call takes a fresh instance UID, while the series UID comes from the caller. The call is
  // counted before the failing image is checked, so refused images count too.
  bool Encode(CSequence&, CImageEnvelope& envelope, CGuidManager& uids, const std::wstring& seriesUid,
              int, std::string& out) override {
    ++calls;
    if (&envelope == failing) return false;
    std::wstring instance;
    if (!uids.CreateUid(instance)) return false;
    const std::string dir = PartPeer::Get().dir.string();
    const std::string base = dir + "/enc_" + std::to_string(calls);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before dump2dcm reads it.
    std::ofstream(base + ".txt")
        << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
        << "(0008,0018) UI [" << plat::WideToUtf8(instance) << "]\n(0008,0060) CS [OT]\n"
        << "(0010,0010) PN [Test]\n(0020,000d) UI [1.2.3]\n(0020,000e) UI ["
        << plat::WideToUtf8(seriesUid) << "]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
        << "(0028,0010) US 2\n(0028,0011) US 2\n(0028,0100) US 8\n(0028,0101) US 8\n"
        << "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 01\\02\\03\\04\n";
    if (std::system(("dump2dcm +te " + base + ".txt " + base + ".dcm >/dev/null 2>&1").c_str()) != 0)
      return false;
    std::ifstream in(base + ".dcm", std::ios::binary);
    out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty result counts as a failed encoding.
    return !out.empty();
  }
  int calls = 0;
  const CImageEnvelope* failing = nullptr;
};

class CDocumentSeries : public CTestSeries {
 public:
  using CTestSeries::CTestSeries;
  bool IsDocumentsReformatted() const override { return documents; }
  bool documents = false;
};

// The constructor body runs once all members exist, so the services can be given their addresses.
// The series is declared after the study it points to and is therefore destroyed before it.
struct Upload {
  Upload() {
    // The function-local static runs this setup for the first Upload only; the load control below
    // is set for each one.
    static const bool once = [] {
      InstallLibCurlCacheCreator();
      SilentMode = true;
      return true;
    }();
    (void)once;
    SServerZavazuInfo info;
    info.transportKind = TRANSPORT_HTTP;
    info.server = PartPeer::Get().Server();
    // The text closes the path and opens the query: appended to a servlet name it gives the path
    // "/modifystudycontent;jsessionid=abc" and a query that begins "exid=1&".
    info.sessionQuery = L";jsessionid=abc?exid=1&";
    CResStore::SetLoadCtrl(info);
    SetSeriesImageEncoder(&encoder);
    SetSeriesUidManager(&uids);
    section.AddEntry(L"Study ID Number", std::wstring(L"4711"));
    study.GetStudy()->GetStudyInfo()->Attach(&section, false);
    series.SetOwner(&study);
    for (int i = 0; i < 3; ++i) images.push_back(series.Add(Frame(2, 2, 10)));
  }
  // The encoder and UID manager were registered by address, so they are unregistered here, before
  // the members themselves are destroyed.
  ~Upload() {
    study.GetStudy()->GetStudyInfo()->Detach();
    SetSeriesImageEncoder(nullptr);
    SetSeriesUidManager(nullptr);
  }
  // Reads the peer's list of stored files, one name per line. The list spans all uploads so far,
  // so callers compare it with an earlier size.
  std::vector<std::string> Uploads() const {
    std::ifstream in(PartPeer::Get().dir / "uploads.log");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }
  CDumpEncoder encoder;
  // UIDs made locally (the kind-6 location does not ask the server).
  static SServerZavazuInfo LocalUids() {
    SServerZavazuInfo info;
    info.transportKind = TRANSPORT_I5_ADAPTOR;
    return info;
  }
  CGuidManager uids{LocalUids()};
  CControlSection section{L"STUDY_INFO"};
  CTestStudy study;
  CDocumentSeries series;
  std::vector<CBufferEnvelope*> images;
};

TEST(ModelSeriesUpload, MarkedImagesArriveAsDicomObjectsOfTheSeries) {
  Upload u;
  PartPeer& peer = PartPeer::Get();
  // With no image marked there is nothing to save, and SaveToServer reports false.
  EXPECT_FALSE(u.series.HasImagesToSave());
  EXPECT_FALSE(u.series.SaveToServer(false, true));
  // This call marks all three images and the next one takes a single mark away, which leaves two.
  u.series.SetImageSaveMark(true, 0);
  u.series.SetImageSaveMark(false, 1);
  EXPECT_EQ(u.series.CountImagesToSave(), 2);
  // Both baselines are read before the save, so the checks below see only what this save produced.
  const std::size_t before = u.Uploads().size();
  const std::size_t mark = peer.RequestCount();
  ASSERT_TRUE(u.series.SaveToServer(false, true));
  const auto lines = peer.Requests(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(LoggedField(lines[0], "path"), "/modifystudycontent;jsessionid=abc");
  EXPECT_EQ(LoggedField(lines[0], "query"), "exid=1&action=saveQuentaSeries&id=STUDY_INFO&uid=4711");
  // Marks and buffer are gone; every image took the series UID.
  EXPECT_EQ(u.series.CountImagesToSave(), 0);
  EXPECT_TRUE(u.series.GetEncodedFrames().empty());
  const std::wstring uid = u.series.General().GetSeriesInfo().Text(L"Series UID");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(u.images[2]->GetSeriesUid(), uid);
  const auto names = u.Uploads();
  ASSERT_EQ(names.size(), before + 2);
  for (std::size_t i = before; i < names.size(); ++i) {
    const std::string file = (peer.dir / names[i]).string();
    // An exit status of 0 from dcmftest means that the file is recognised as DICOM.
    EXPECT_EQ(std::system(("dcmftest " + file + " >/dev/null 2>&1").c_str()), 0) << file;
    const std::string out = file + ".series";
    // Prints only the Series Instance UID. dcmdump puts the value in square brackets, so searching
    // with the brackets matches the whole UID and not just a part of a longer one.
    ASSERT_EQ(std::system(("dcmdump -q +P 0020,000e " + file + " > " + out).c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("[" + plat::WideToUtf8(uid) + "]"), std::string::npos) << line;
  }
  EXPECT_EQ(u.series.GetPrWindowName(), L"PR WINDOW 0");
}

TEST(ModelSeriesUpload, FailuresKeepMarksAndBufferAndARetryPostsTheSameBytes) {
  Upload u;
  PartPeer& peer = PartPeer::Get();
  u.series.SetImageSaveMark(true, 0);
  // An image that does not encode fails the save before anything is posted.
  u.encoder.failing = u.images[1];
  // The failing image is the second one, so an image before it may already be encoded; the
  // unchanged request count shows that no partial set is sent.
  std::size_t mark = peer.RequestCount();
  EXPECT_FALSE(u.series.SaveToServer(false, true));
  EXPECT_EQ(peer.RequestCount(), mark);
  EXPECT_EQ(u.series.CountImagesToSave(), 3);
  u.encoder.failing = nullptr;
  // Each fault is set just before its own save. The save after the loop needs no call to clear the
  // last one.
  for (const char* fault : {"500", "header", "drop"}) {
    peer.Fault(fault);
    EXPECT_FALSE(u.series.SaveToServer(false, true)) << fault;
    EXPECT_EQ(u.series.CountImagesToSave(), 3) << fault;
    EXPECT_FALSE(u.series.GetEncodedFrames().empty()) << fault;
  }
  // Taken after the failed posts, so any further encoding during the retry would show as a higher
  // count.
  const int encoded = u.encoder.calls;
  mark = peer.RequestCount();
  ASSERT_TRUE(u.series.SaveToServer(false, true));
  EXPECT_EQ(u.encoder.calls, encoded) << "the retry posts the buffer already encoded";
  // One step back from the mark includes the last failed post, so lines[0] is that attempt and
  // lines[1] the retry.
  const auto lines = peer.Requests(mark - 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(LoggedField(lines[0], "body"), LoggedField(lines[1], "body"));
  // The buffer: three entries, each a 4-byte length and the object.
  const std::string body = FromHex(LoggedField(lines[1], "body"));
  std::size_t at = 0, entries = 0;
  while (at + 4 <= body.size()) {
    // The length is little-endian: 2C 01 00 00 gives 44 + 256 = 300, and the position then moves
    // on by 304. The casts to uint8_t stop bytes of 0x80 and above from being sign-extended, and
    // the top byte is widened first so that its shift stays unsigned.
    const std::uint32_t n = static_cast<std::uint8_t>(body[at]) | (static_cast<std::uint8_t>(body[at + 1]) << 8) |
                            (static_cast<std::uint8_t>(body[at + 2]) << 16) |
                            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at + 3])) << 24);
    at += 4 + n;
    ++entries;
  }
  // Ending exactly at the size shows that no length overruns the body and no bytes are left over.
  EXPECT_EQ(at, body.size());
  EXPECT_EQ(entries, 3u);
  // A document series posts its own action.
  u.series.documents = true;
  // The successful save cleared the marks, so an image has to be marked again or this save would
  // return false.
  u.series.SetImageSaveMark(true, 2);
  mark = peer.RequestCount();
  ASSERT_TRUE(u.series.SaveToServer(false, true));
  EXPECT_NE(LoggedField(peer.Requests(mark).at(0), "query").find("action=saveScannedDoc"),
            std::string::npos);
}

}  // namespace
