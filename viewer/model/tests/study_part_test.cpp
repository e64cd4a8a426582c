// Study parts: the reply section, section "Base", the four "studypart" requests against an
// HTTP peer with its fault hooks, and loading and saving on demand, on threads and from the
// cache, an "hx" archive of presentation states made by dcmpsmk among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/display_scopes.h"
#include "viewer/model/pipe_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_faces.h"
#include "viewer/model/tests/part_peer.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

using model_test::FromHex;
using model_test::LoggedField;
using model_test::PartPeer;

// A concrete part that records what it is given: the UID of each loaded object and whether it was
// to be appended. Its type, "GSPS" unless stated otherwise, is what the requests carry as their
// "type" parameter.
class CTestPart : public CStudyPart {
 public:
  explicit CTestPart(std::wstring type = L"GSPS") : m_type(std::move(type)) {}
  CTestPart(const CTestPart& other) = default;
  int GetKind() const override { return 1; }
  std::wstring GetName() const override { return L"state"; }
  std::wstring GetPartType() const override { return m_type; }
  std::wstring GetPartLabel() const override { return m_label; }
  void SetPartLabel(const std::wstring& label) override { m_label = label; }
  std::unique_ptr<CStudyPart> ClonePart() const override { return std::make_unique<CTestPart>(*this); }
  // Makes a new part for the same stored object. Label, loaded UIDs and append flags are not
  // copied, so the new part shows only what its own load brings.
  std::unique_ptr<CStudyPart> CreateForCfm() const override {
    auto part = std::make_unique<CTestPart>(m_type);
    part->SetOwner(GetOwner());
    part->SetStudyIdentity(GetStudyId(), GetStudyUid());
    part->SetStorageKind(GetStorageKind());
    part->SetObjectId(GetObjectId());
    return part;
  }
  bool CanSave() const override { return true; }
  std::unique_ptr<CDicomFile> CreateDicomObject() override { return std::make_unique<CDicomFile>(); }
  // Both lists grow by one entry per call, so the entries at one index belong to the same object.
  // A missing (0008,0018) is noted as an empty text.
  bool Load(const std::wstring&, CDicomFile& object, bool append) override {
    CDicomElement* e = object.FindElement(0x00080018);
    loaded.push_back(e ? e->GetValues(nullptr).at(0) : L"");
    appends.push_back(append);
    return true;
  }
  // The section "Extra" lets the tests see that a part's own content is written beside the common
  // section "Base".
  bool SaveContent(CControlFileModel& file) override {
    file.AddSection(L"Extra")->AddEntry(L"key", std::wstring(L"value"));
    return true;
  }
  std::wstring m_type;
  std::wstring m_label;
  std::vector<std::wstring> loaded;
  std::vector<bool> appends;
};

// The load-control record toward the peer.
void UsePeer() {
  // Every test that talks to the peer calls this function, but a local static is initialised once,
  // so the cache creator is installed a single time per run.
  static const bool once = [] {
    InstallLibCurlCacheCreator();
    SilentMode = true;  // failures are reported without boxes
    return true;
  }();
  (void)once;
  // The record is set anew on each call, so a test does not inherit a setting another one changed.
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTP;
  info.server = PartPeer::Get().Server();
  // The text runs from the end of the servlet's name to the first parameter. "studypart" plus this
  // plus "action=hide" gives the path /studypart;jsessionid=abc and a query starting with
  // exid=1&action=hide.
  info.sessionQuery = L";jsessionid=abc?exid=1&";
  CResStore::SetLoadCtrl(info);
}

// The part belongs to the study the request checks expect, but has no owner, so it can be saved,
// hidden and deleted while ForceLoadFromServer refuses it. An empty id stands for a part not yet
// on the server.
CTestPart MadePart(const std::wstring& id) {
  CTestPart part;
  part.SetStudyIdentity(L"st-9", L"1.2.3.9");
  part.SetObjectId(id);
  return part;
}

TEST(ModelStudyPart, ReplySections) {
  CBasicConfigFileLoader file;
  // No peer is needed: the three sections are parsed from text. A has lists for two storages, B
  // falls back on other keys, and C has lists whose lengths do not match.
  ASSERT_TRUE(file.LoadControlStream(
      L"[A]\nObjectID=7|8\nType=GSPS\nOwner=Ann\nHidden=yes\nStorage=FILE|DIR\n"
      L"PATH=p1;p2|p3\nHTTP_HOST=h1\nSOP Instance UID=u1;u2|u3\nCreationDate=2024.03.15 10:20:30|x\n"
      L"Description=two\n"
      L"[B]\nObjectID=9\nType=rpps\nOwner=No\nUpdatedBy=Bob\nStorage=DB\nLastUpdateDate=01/02/2023\n"
      L"[C]\nObjectID=4\nType=GSPS\nStorage=FILE\nPATH=a%2Fb\nSOP Instance UID=u1;u2\n",
      false));
  CTestPart a, b, c;
  EXPECT_EQ(a.ReadReplySection(*file.FindSection(L"A"), nullptr), L"GSPS");
  EXPECT_EQ(a.GetStorageKind(), 3);
  EXPECT_TRUE(a.GetStorageLocations().empty()) << "one HTTP_HOST for two storages";
  // "|" separates the storages and ";" the items within one. PATH=p1;p2|p3 beside u1;u2|u3
  // therefore pairs p2 with u2 in the first storage and p3 with u3 in the second.
  EXPECT_EQ(a.GetPathUids().at(L"p2"), L"u2");
  EXPECT_EQ(a.GetPathUids().at(L"p3"), L"u3");
  EXPECT_TRUE(a.IsHidden());
  EXPECT_FALSE(a.IsModified());
  EXPECT_FALSE(a.GetStored());
  EXPECT_EQ(a.GetOwnerName(), L"Ann");
  EXPECT_EQ(a.GetDescription(), L"two");
  // The value is "2024.03.15 10:20:30|x": the date before the "|" is used, and the unreadable item
  // after it does no harm.
  ASSERT_TRUE(a.IsCreationDateValid());
  plat::TimeParts parts;
  ASSERT_TRUE(PartsFromDate(a.GetCreationDate(), parts));
  EXPECT_EQ(parts.year, 2024);
  EXPECT_EQ(parts.month, 3);
  EXPECT_EQ(parts.day, 15);
  EXPECT_EQ(parts.hour, 10);
  EXPECT_EQ(parts.second, 30);

  b.ReadReplySection(*file.FindSection(L"B"), nullptr);
  // Section B has "Owner=No" and "UpdatedBy=Bob", and the name is taken from the second key.
  EXPECT_EQ(b.GetOwnerName(), L"Bob");
  EXPECT_EQ(b.GetStorageKind(), 2);
  // There is no CreationDate in B, so LastUpdateDate supplies the date. "01/02/2023" is read with
  // the month first, which makes it day 2.
  ASSERT_TRUE(PartsFromDate(b.GetCreationDate(), parts));
  EXPECT_EQ(parts.year, 2023);
  EXPECT_EQ(parts.day, 2);

  c.ReadReplySection(*file.FindSection(L"C"), nullptr);
  EXPECT_EQ(c.GetStorageKind(), 3);
  // A single storage without any HTTP_HOST still gets its location, unlike section A, where one
  // host stood against two storages.
  ASSERT_EQ(c.GetStorageLocations().count(L"FILE"), 1u);
  EXPECT_TRUE(c.GetPathUids().empty()) << "one path, two UIDs";

  // Keys in upper case; a new part with an owner has unsaved changes.
  c.AddKey(L"1.2.abc");
  EXPECT_TRUE(c.Contains(L"1.2.ABC"));
  EXPECT_TRUE(c.Contains(L"1.2.Abc"));
  EXPECT_FALSE(c.Contains(L""));
  // FILE and DIR above gave the same kind 3 as "nio", and DB gave 2, the kind named "hx". Kind 1
  // has no name, so it gives an empty text.
  EXPECT_EQ(CStudyPart::StorageKindFromName(L"nio"), 3);
  EXPECT_EQ(CStudyPart::StorageKindName(2), L"hx");
  EXPECT_EQ(CStudyPart::StorageKindName(1), L"");
}

TEST(ModelStudyPart, UniqueNamesCountInTheirLastDigit) {
  // The declarators are evaluated from left to right, so a is certainly the earlier name.
  const std::wstring a = CStudyPart::GenerateUniqueName(), b = CStudyPart::GenerateUniqueName();
  ASSERT_EQ(a.size(), 13u);
  ASSERT_EQ(b.size(), 13u);
  // The last digit wraps round: after a name ending in 9 the next must end in (9 + 1) % 10 = 0.
  EXPECT_EQ((a.back() - L'0' + 1) % 10, b.back() - L'0');
}

TEST(ModelStudyPart, PresentationStateSaves) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  // Switching SaveAsNio off lets the test count on a single request to the peer for a save.
  struct CState : CTestPart {
    bool SaveAsNio() const override { return false; }
  } state;
  state.SetStudyIdentity(L"st-9", L"1.2.3.9");
  SLayoutContextScope scope;
  scope.m_layoutMode = 0;
  std::wstring error, id;
  // The number of requests so far serves as a mark; Requests(mark) later returns just those that
  // came after it, whatever earlier tests sent.
  const std::size_t mark = peer.RequestCount();
  ASSERT_TRUE(CStudyPart::SavePresentationState(state, scope, error, id, false));
  EXPECT_EQ(id, state.GetObjectId());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(peer.Requests(mark).size(), 1u);
  // The fault is set after the first save and hits the next request, so the same state is seen
  // both succeeding and failing.
  peer.Fault("500");
  EXPECT_FALSE(CStudyPart::SavePresentationState(state, scope, error, id, false));
  EXPECT_EQ(error, L"Error saving Presentation State");
}

TEST(ModelStudyPart, BaseSectionRoundTrips) {
  CTestPart part = MadePart(L"");
  // The name contains an umlaut, so the round trip also covers text beyond ASCII.
  part.SetOwnerName(L"Dr. Jörg");
  part.SetDescription(L"info");
  part.SetPartLabel(L"Chest");
  CBasicConfigFileLoader file;
  ASSERT_TRUE(part.Save(file));
  CBasicControlSection* base = file.FindSection(L"Base");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetData(L"StudyID", L""), L"st-9");
  EXPECT_EQ(base->GetData(L"StudyUID", L""), L"1.2.3.9");
  EXPECT_EQ(base->GetData(L"Info", L""), L"info");
  // A new part does the reading, so the values compared below can only have come from the file.
  CTestPart read;
  ASSERT_TRUE(read.LoadCfm(file));
  EXPECT_EQ(read.GetOwnerName(), L"Dr. Jörg");
  EXPECT_EQ(read.GetPartLabel(), L"Chest");
  // Dates count in days, so 1.0 / 86400 is one second: the tolerance allows for what the date
  // loses when it is written as text.
  EXPECT_NEAR(read.GetCreationDate(), part.GetCreationDate(), 1.0 / 86400);
  CBasicConfigFileLoader empty;
  // Without a section "Base" the load must report failure and not pass as a part with empty
  // values.
  EXPECT_FALSE(read.LoadCfm(empty));
}

TEST(ModelStudyPart, RequestsReachTheServlet) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  // Without an object id hide and delete send nothing and succeed.
  CTestPart fresh = MadePart(L"");
  std::size_t mark = peer.RequestCount();
  EXPECT_TRUE(fresh.HideOnServer(true));
  EXPECT_TRUE(fresh.DeleteOnServer());
  EXPECT_EQ(peer.RequestCount(), mark);

  CTestPart part = MadePart(L"obj-5");
  ASSERT_TRUE(part.HideOnServer(true));
  EXPECT_TRUE(part.IsHidden());
  // The mark is still the one taken before the two calls on the part without an id, so a single
  // line here also confirms that those sent nothing.
  auto lines = peer.Requests(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(LoggedField(lines[0], "path"), "/studypart;jsessionid=abc");
  // The whole query is compared, which fixes the order of the parameters as well as their values.
  EXPECT_EQ(LoggedField(lines[0], "query"),
            "exid=1&action=hide&ncdStudy=st-9&objectid=obj-5&on=true&type=GSPS&uidStudy=1.2.3.9");

  // A save posts the control file and takes the trimmed reply as its id.
  mark = peer.RequestCount();
  ASSERT_TRUE(part.SaveFromServer(0));
  // rfind with start position 0 can match only at the beginning, so this tests for the prefix
  // "part-": the old id "obj-5" has been replaced by the one in the reply.
  EXPECT_EQ(part.GetObjectId().rfind(L"part-", 0), 0u) << plat::WideToUtf8(part.GetObjectId());
  EXPECT_TRUE(part.GetStored());
  EXPECT_FALSE(part.IsModified());
  lines = peer.Requests(mark);
  ASSERT_EQ(lines.size(), 1u);
  // The log holds the body as hexadecimal digits, so it has to be decoded before section names can
  // be searched for.
  const std::string body = FromHex(LoggedField(lines[0], "body"));
  EXPECT_NE(body.find("[Base]"), std::string::npos);
  EXPECT_NE(body.find("StudyUID=1.2.3.9"), std::string::npos);
  EXPECT_NE(body.find("[Extra]"), std::string::npos);
  EXPECT_FALSE(part.SaveFromServer(1)) << "layout modes other than 0 refuse";

  // Delete clears the id and the stored flag.
  ASSERT_TRUE(part.DeleteOnServer());
  EXPECT_TRUE(part.GetObjectId().empty());
  EXPECT_FALSE(part.GetStored());

  // The load of a control-file part.
  CTestPart loadable = MadePart(L"obj-6");
  CConfigFileLoader loader;
  ASSERT_TRUE(loadable.CreateCfmFromServer(loader));
  ASSERT_NE(loader.FindSection(L"Extra"), nullptr);
  // This part was never given an owner name, so the one found here comes from the peer's reply.
  EXPECT_EQ(loader.FindSection(L"Base")->GetData(L"Owner", L""), L"Dr. Jörg");
}

TEST(ModelStudyPart, InjectedFailuresLeaveNothingSavedAndARetryPostsTheSameBytes) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  for (const char* fault : {"500", "header", "drop", "blank"}) {
    // The part starts with an id and with unsaved changes, so a failed save that wrongly took over
    // the reply or cleared the flag would be noticed.
    CTestPart part = MadePart(L"keep-1");
    part.SetModified();
    const std::size_t mark = peer.RequestCount();
    peer.Fault(fault);
    EXPECT_FALSE(part.SaveFromServer(0)) << fault;
    EXPECT_TRUE(part.IsModified()) << fault;
    EXPECT_FALSE(part.GetStored()) << fault;
    EXPECT_EQ(part.GetObjectId(), L"keep-1") << fault;
    ASSERT_TRUE(part.SaveFromServer(0)) << fault;
    const auto lines = peer.Requests(mark);
    // The failed attempt and the retry make two requests. The bound is a minimum, so the test does
    // not depend on whether the transport itself repeats a dropped one.
    ASSERT_GE(lines.size(), 2u) << fault;
    // Equal bodies mean that nothing in the control file changes from one attempt to the next,
    // such as a time taken anew at each save.
    EXPECT_EQ(LoggedField(lines.front(), "body"), LoggedField(lines.back(), "body")) << fault;
  }
  // A failed hide keeps the flag.
  CTestPart shown = MadePart(L"keep-2");
  // The flag follows the server's answer: had it been set before the request, a failure would
  // leave the part hidden here but visible on the server.
  peer.Fault("500");
  EXPECT_FALSE(shown.HideOnServer(true));
  EXPECT_FALSE(shown.IsHidden());
}

TEST(ModelStudyPart, BackgroundSavesChangeThePartOnlyOnSuccess) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  SLayoutContextScope scope;
  scope.m_layoutMode = 0;
  CTestPart part = MadePart(L"bg-1");
  peer.Fault("500");
  // A result of true says only that the save was started, even though the fault will make it fail.
  // The outcome comes from WaitForSave, which must be called before the flags are looked at.
  ASSERT_TRUE(part.SaveToServer(scope, 0, false));
  EXPECT_FALSE(part.WaitForSave(20000));
  EXPECT_TRUE(part.IsModified());
  EXPECT_FALSE(part.GetStored());
  ASSERT_TRUE(part.SaveToServer(scope, 0, false));
  EXPECT_TRUE(part.WaitForSave(20000));
  EXPECT_FALSE(part.IsModified());
  EXPECT_TRUE(part.GetStored());
  // Synchronous saves run inline.
  part.SetModified();
  // With true as the last argument the return value is already the outcome, so the flag can be
  // checked without waiting.
  EXPECT_TRUE(part.SaveToServer(scope, 0, true));
  EXPECT_FALSE(part.IsModified());
  // The threads are stopped while the part still exists, so none of them is left working on it
  // after the test returns.
  CStudyPart::StopStudyPartThreads();
}

TEST(ModelStudyPart, LoadsOfSeveralIdsTheCacheAndThreads) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  CTestPart orphan = MadePart(L"z");
  EXPECT_FALSE(orphan.ForceLoadFromServer()) << "a part without owner is refused";

  // Declared before the parts that point to it, the envelope is destroyed after them.
  CStudyEnvelope envelope;
  CTestPart part;
  part.SetOwner(&envelope);
  part.SetStudyIdentity(L"st-9", L"1.2.3.9");
  // The list is split at the comma and the blank dropped: "a, b" leads to one request with
  // objectid=a and another with objectid=b.
  part.SetObjectId(L"a, b");
  std::size_t mark = peer.RequestCount();
  ASSERT_TRUE(part.ForceLoadFromServer());
  EXPECT_TRUE(part.IsLoaded());
  EXPECT_TRUE(part.GetStored());
  // The label was not set here; it shows that the content of the reply reached the part.
  EXPECT_EQ(part.GetPartLabel(), L"Chest");
  auto lines = peer.Requests(mark);
  ASSERT_EQ(lines.size(), 2u) << "the id \"a,b\" makes two loads";
  EXPECT_NE(LoggedField(lines[0], "query").find("action=load&ncdStudy=st-9&objectid=a&type=GSPS"),
            std::string::npos);
  EXPECT_NE(LoggedField(lines[1], "query").find("objectid=b&"), std::string::npos);

  // A second part of the same key loads from the cache, without a request.
  CTestPart again;
  again.SetOwner(&envelope);
  again.SetStudyIdentity(L"st-9", L"1.2.3.9");
  // Of the two ids loaded above only "a" is asked for, so each id of a list must have been put in
  // the cache on its own.
  again.SetObjectId(L"a");
  mark = peer.RequestCount();
  ASSERT_TRUE(again.EnsureLoaded());
  EXPECT_TRUE(again.IsLoaded());
  EXPECT_EQ(peer.RequestCount(), mark);

  // A load thread; none while another thread holds the part.
  struct CNotified : CTestPart {
    // The counter is atomic because the notice may arrive on the load thread while the test's
    // thread polls it.
    std::atomic<int> notices{0};
    void OnLoaded() override { ++notices; }
  } threaded;
  threaded.SetOwner(&envelope);
  threaded.SetObjectId(L"c");
  // Two flags fix the order between the threads: held tells the test that the lock is taken, and
  // release tells the holder to give it up. Without them AsyncLoad could run before the lock or
  // after it.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    ASSERT_TRUE(CStudyPart::LockIfLive(&threaded));
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    threaded.Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(threaded.AsyncLoad(true));
  release = true;
  // After the join the lock has certainly been released, so the next AsyncLoad cannot be turned
  // down because of it.
  holder.join();
  ASSERT_TRUE(threaded.AsyncLoad(true));
  // The wait is limited to 2000 rounds of 10 ms, about 20 seconds, so a notice that never comes
  // ends in a failed check and not in a hanging test.
  for (int i = 0; i < 2000 && threaded.notices == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threaded.notices, 1);
  EXPECT_TRUE(threaded.IsLoaded());
  EXPECT_FALSE(threaded.AsyncLoad(true)) << "loaded already";
}

// Two presentation states made by dcmpsmk in the peer's folder, with the SOP Instance UIDs
// dcmdump shows.
std::vector<std::wstring> MakeStates(const std::string& dir) {
  // Returns the status of the whole command line. With steps joined by "&&" the first failure
  // skips the rest and gives a non-zero result.
  const auto shell = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
  };
  // An empty list stands for failure, which is why callers insist on two entries. The image below
  // has 4 rows of 8 columns at 8 bits, so it needs the 32 bytes 00 to 1f. Their separators are
  // escaped twice: "\\\\01" in C++ reaches printf as \\01 and the file as \01.
  std::vector<std::wstring> uids;
  // dcmpsmk needs an image: one written by dump2dcm is enough.
  if (shell("cd " + dir + " && printf '(0008,0016) UI =SecondaryCaptureImageStorage\\n"
            "(0008,0018) UI [1.2.3.4.5.6]\\n(0008,0060) CS [OT]\\n(0010,0010) PN [Test]\\n"
            "(0020,000d) UI [1.2.3.4]\\n(0020,000e) UI [1.2.3.4.1]\\n(0028,0002) US 1\\n"
            "(0028,0004) CS [MONOCHROME2]\\n(0028,0010) US 4\\n(0028,0011) US 8\\n"
            "(0028,0100) US 8\\n(0028,0101) US 8\\n(0028,0102) US 7\\n(0028,0103) US 0\\n"
            "(7fe0,0010) OB 00\\\\01\\\\02\\\\03\\\\04\\\\05\\\\06\\\\07\\\\08\\\\09\\\\0a\\\\0b"
            "\\\\0c\\\\0d\\\\0e\\\\0f\\\\10\\\\11\\\\12\\\\13\\\\14\\\\15\\\\16\\\\17\\\\18\\\\19"
            "\\\\1a\\\\1b\\\\1c\\\\1d\\\\1e\\\\1f\\n' > img.txt && dump2dcm +te img.txt img.dcm && "
            "dcmpsmk img.dcm gsps1.dcm && dcmpsmk img.dcm gsps2.dcm") != 0)
    return uids;
  // Both states come from the same image, yet each has its own SOP Instance UID, and that is what
  // tells them apart in the tests.
  for (const char* name : {"gsps1.dcm", "gsps2.dcm"}) {
    const std::string out = dir + "/" + name + ".uid";
    if (std::system(("dcmdump -q +P 0008,0018 " + dir + "/" + name + " > " + out).c_str()) != 0)
      return {};
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // dcmdump prints the value in square brackets. For "[1.2]" the brackets are at 0 and 4, so the
    // text starts at 1 and is 4 - 0 - 1 = 3 characters long. A line without brackets gives up with
    // an empty list.
    const std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos) return {};
    uids.push_back(plat::Utf8ToWide(line.substr(open + 1, close - open - 1)));
  }
  return uids;
}

// An "hx" reply: a zip (python3 zipfile) of two presentation states made by dcmpsmk.
TEST(ModelStudyPart, HxArchiveLoadsEachObjectByItsUids) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  const std::string dir = peer.dir.string();
  const std::vector<std::wstring> uids = MakeStates(dir);
  ASSERT_EQ(uids.size(), 2u);
  // The archive is named after the object id the part asks for below, "hx-1". Closing it is
  // needed, since the zip's directory is written at that point.
  ASSERT_EQ(std::system(("cd " + dir + " && python3 -c \"import zipfile; z=zipfile.ZipFile("
                         "'reply_hx-1','w',zipfile.ZIP_DEFLATED); z.write('gsps1.dcm'); "
                         "z.write('gsps2.dcm'); z.close()\"").c_str()),
            0);
  CStudyEnvelope envelope;
  CTestPart part(L"RPPS");
  part.SetOwner(&envelope);
  part.SetStudyIdentity(L"st-9", L"1.2.3.9");
  part.SetStorageKind(2);
  part.SetObjectId(L"hx-1");
  ASSERT_TRUE(part.ForceLoadFromServer());
  // The comparison includes the order: the objects are loaded as they were added to the zip,
  // gsps1.dcm first.
  EXPECT_EQ(part.loaded, uids);
  // The first object replaces what the part held, and the second is added to it. Two loads with
  // false would leave only the last state.
  EXPECT_EQ(part.appends, (std::vector<bool>{false, true}));
  EXPECT_EQ(part.GetDicomObjects().size(), 2u);
  EXPECT_TRUE(part.IsLoaded());
  // Its control file: a part made for it loads and writes itself into the loader.
  CConfigFileLoader asFile;
  ASSERT_TRUE(part.CreateCfmFromServer(asFile));
  ASSERT_NE(asFile.FindSection(L"Base"), nullptr);
  EXPECT_EQ(asFile.FindSection(L"Base")->GetData(L"StudyUID", L""), L"1.2.3.9");
  // An empty reply fails (traced only).
  std::ofstream(dir + "/reply_hx-2", std::ios::trunc).flush();
  part.SetObjectId(L"hx-2");
  // Clears the flag left by the load of "hx-1", so that the part starts the next load as one not
  // yet loaded.
  part.SetLoaded(false);
  EXPECT_FALSE(part.ForceLoadFromServer());
}

// "nio" objects: a FILE and a DIR storage fetched through the pipe loader.
class CNioAdapter : public IPipeObjectAdapter, public IPipeObjectCollection {
 public:
  // The adapter registers itself for as long as it lives and its destructor withdraws it, so it
  // must be created before the load and outlive it.
  CNioAdapter() { SetPipeObjectAdapter(this); }
  ~CNioAdapter() override { SetPipeObjectAdapter(nullptr); }
  // The adapter is its own collection, so releasing a collection must do nothing: deleting it
  // would destroy the test's local object.
  IPipeObjectCollection* CreateCollection(int, int) override { return this; }
  void ReleaseCollection(IPipeObjectCollection*) override {}
  bool ChecksCompleteness() override { return true; }
  // Only the token text is kept, for the comparison at the end; both reference numbers are simply
  // 0.
  void GetObjectReference(const std::wstring& token, std::int32_t& a, std::int32_t& b) override {
    tokens.push_back(token);
    a = b = 0;
  }
  void SetOptions(int, int) override {}
  void AddObject(int, std::int32_t, std::int32_t) override {}
  void Stop() override {}
  std::vector<std::wstring> tokens;
};

TEST(ModelStudyPart, NioObjectsComeThroughThePipeLoader) {
  UsePeer();
  PartPeer& peer = PartPeer::Get();
  const std::string dir = peer.dir.string();
  const std::vector<std::wstring> uids = MakeStates(dir);
  ASSERT_EQ(uids.size(), 2u);
  // The FILE object is the first state; the DIR object a directory reply of the second.
  std::filesystem::copy_file(dir + "/gsps1.dcm", dir + "/nio_a.dcm",
                             std::filesystem::copy_options::overwrite_existing);
  std::ifstream second(dir + "/gsps2.dcm", std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as
  // the declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
  std::string reply;
  // Appends the lowest byte first, whatever the byte order of the machine: 12 becomes 0C 00 00 00.
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Three numbers of four bytes each, 12 bytes in all, stand before the object; the third is the
  // object's length and must match the bytes that follow.
  u32(12);
  u32(1);
  u32(static_cast<std::uint32_t>(bytes.size()));
  reply += bytes;
  // The names of the two files end like the paths in the tokens below, /store/a.dcm and
  // /store/dir. The temporary stream closes here, so the file is complete before it is requested.
  std::ofstream(dir + "/nio_dir", std::ios::binary) << reply;

  CNioAdapter adapter;
  // This is a copy, so a change takes effect only when it is handed back through SetLoadCtrl.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  // Objects are asked with request type 40, through the resource servlet's name.
  info.resourceServlet = L"pipe?";
  CResStore::SetLoadCtrl(info);
  CBasicConfigFileLoader file;
  // The PATH items are percent-encoded token texts; an item that does not parse is skipped.
  ASSERT_TRUE(file.LoadControlStream(
      L"[P]\nObjectID=n1|n2\nType=KIN\nStorage=FILE|DIR\n"
      L"PATH=pacs*104*S**0**?Hx:10.1.1.1*%2Fstore%2Fa.dcm*1.2.3*1.2.3.4;not a token|"
      L"pacs*104*S**0**?Hx:10.1.1.1*/store/dir*1.2.3*1.2.3.5\n",
      false));
  CStudyEnvelope envelope;
  CTestPart part(L"KIN");
  // The section supplies the object ids and the storage kind, and the second argument the owner,
  // so none of the usual setters is needed before the load.
  part.ReadReplySection(*file.FindSection(L"P"), &envelope);
  ASSERT_EQ(part.GetStorageKind(), 3);
  ASSERT_TRUE(part.ForceLoadFromServer());
  // The percent-decoded token of the FILE storage, and the DIR one; the text that does not
  // parse was skipped.
  std::sort(adapter.tokens.begin(), adapter.tokens.end());
  EXPECT_EQ(adapter.tokens, (std::vector<std::wstring>{
                                L"pacs*104*S**0**?Hx:10.1.1.1*/store/a.dcm*1.2.3*1.2.3.4",
                                L"pacs*104*S**0**?Hx:10.1.1.1*/store/dir*1.2.3*1.2.3.5"}));
  std::vector<std::wstring> loaded = part.loaded;
  std::sort(loaded.begin(), loaded.end());
  std::vector<std::wstring> expected = uids;
  std::sort(expected.begin(), expected.end());
  // Both UIDs must be present: one object came as a plain file and the other from inside the
  // directory reply, so both forms were read.
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(part.GetDicomData().size(), 2u);
  // The record is shared by the whole program, so the servlet's name is put back for whatever runs
  // next.
  info.resourceServlet = L"getresource";
  CResStore::SetLoadCtrl(info);
}

}  // namespace
