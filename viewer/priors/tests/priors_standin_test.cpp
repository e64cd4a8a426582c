// The history against the stand-in over HTTPS (real libcurl, the stand-in's certificate as the
// trusted CA), checked in its request log: command queries, note edits in UTF-8, orders, the
// two line ends of notes, ECG warnings, the "getpriors" forms, archive transfers, the zlib
// patient history, snapshots and concurrent readers with delayed replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/priors/model/priors_mngr.h"
#include "viewer/priors/ui/priors_list_cfg.h"
#include "viewer/priors/ui/priors_loader.h"
#include "viewer/priors/ui/priors_refresh.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// Made once, on first use. The process id keeps test programs running side by side apart, and
// removing the folder first clears what an earlier process with the same id left behind.
const fs::path& HistoryDir() {
  static const fs::path dir = [] {
    fs::path d = plat::TempDir() / ("zor_priors_history_" + std::to_string(plat::ProcessId()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// complete before the next request, and binary mode keeps the line ends as written.
void Write(const std::string& name, const std::string& text) {
  std::ofstream(HistoryDir() / name, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const std::string& name) { return model_test::StandinPeer::Slurp(HistoryDir() / name); }

model_test::StandinPeer& Peer() {
  HistoryDir();
  return model_test::StandinPeer::Get("zor_priors_standin", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM, {},
                                      "history = " + HistoryDir().string() + "\n");
}

// The study id is the server id with "S" in front, so P2 has SP2, and all records share the
// patient key PK.
std::string Study(int n, const std::string& id, const std::string& date, const std::string& extra = "") {
  return "[Study#" + std::to_string(n) + "]\nNCDSTUDY=" + id + "\nPATIENT_CKEY=PK\nSTUDY_ID=S" + id +
         "\nSTUDY_DATE=" + date + "\n" + extra;
}

// By date the order is P2, P1, COLD, EMPTY. COLD has archive status 4 and needs bringing online;
// EMPTY has no images and status 10, so the cancelled filter drops it.
const std::string kPriors = "[General]\nNumber Of Studies=4\nNumber of NonDicom=0\n" +
                            Study(1, "P1", "03/01/2020", "ARCHIVESTATUS=1\nIMAGES_COUNT=4\n") +
                            Study(2, "P2", "03/01/2021", "ARCHIVESTATUS=1\nIMAGES_COUNT=4\n") +
                            Study(3, "COLD", "03/01/2019", "ARCHIVESTATUS=4\nIMAGES_COUNT=4\n") +
                            Study(4, "EMPTY", "03/01/2018",
                                  "ARCHIVESTATUS=1\nIMAGES_COUNT=0\nQPACS_STUDY_STATUS=10\nMODALITY=CT\n");

std::vector<std::wstring> Ids(const PriorList& list) {
  std::vector<std::wstring> ids;
  for (const auto& p : list) ids.push_back(p->GetServerStudyId());
  return ids;
}

class PriorsStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    // Only stored here; SetUp asserts it, so each test fails with a clear cause when the session
    // did not open.
    s_loaded = model_test::OpenStandinSession(peer);
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
    // These files are rewritten before each test because an earlier one may have changed notes,
    // orders or failure options in the shared folder.
    Write("priors.ini", kPriors);
    Write("options.ini", "[options]\n");
    Write("notes.ini", "");
    Write("orders.ini", "");
    // The log grows over the whole suite. Marking its length before the manager's first request
    // keeps earlier tests out of Count.
    m_logStart = Peer().Log().size();
    manager.AddServer(CResStore::GetLoadCtrl());
    manager.SetNotePermissions(true, false);
  }
  // Fills the list for CUR first, because the lookup reads the cached list.
  PriorPtr Prior(const std::wstring& id) {
    PriorList list;
    manager.GetPriors(L"CUR", L"", L"CUR", list);
    return manager.FindPriorInStudy(id, L"CUR");
  }
  // Lines of this test's part of the request log that hold the text.
  int Count(const std::string& text) {
    // Counts lines, not occurrences. Callers often end the text with a space, which pins the end
    // of the query: "ncdstudy=P1 " does not match a longer id that begins with P1.
    std::istringstream in(Peer().Log().substr(m_logStart));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  static bool s_loaded;
  CPriorsMngr manager;
  std::size_t m_logStart = 0;
};
bool PriorsStandin::s_loaded = false;

TEST_F(PriorsStandin, QueriesNotesInUtf8AndOrders) {
  // Drops zero-image studies of status 10, which is why EMPTY is missing from the three ids below.
  manager.SetZeroImageFilter({false, true, false});
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"P2", L"P1", L"COLD"}));
  // Command first; the empty patient key left out.
  EXPECT_EQ(Count("?exid=***&Command=GetPriorsList&ncdstudy=CUR "), 1) << Peer().Log();
  EXPECT_EQ(Count("ncdpatient=&"), 0);

  // Holds umlauts, a no-break space, a dash and a Chinese character to test UTF-8 both ways, and a
  // bar, which is a line end in some notes replies and must stay inside the body here.
  const std::wstring text = L"Befund: Gr\u00f6\u00dfe 3\u00a0cm \u2014 \u80ba | ok";
  PriorPtr p1 = manager.FindPriorInStudy(L"P1", L"CUR");
  ASSERT_TRUE(p1);
  // Type 2 travels as "type=NOTE", and after success the record's notes state becomes 2 as well.
  EXPECT_TRUE(manager.AddNote(*p1, 2, text));
  EXPECT_EQ(p1->GetNotesState(), 2);
  EXPECT_EQ(Count("&Command=SaveNote&ncdpatient=PK&ncdstudy=P1&type=NOTE "), 1);
  EXPECT_NE(Read("notes.ini").find("BODY=" + plat::WideToUtf8(text) + "\n"), std::string::npos);
  NoteList notes;
  manager.GetNotesForPrior(*p1, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->GetBody(), text);
  EXPECT_EQ(notes[0]->GetType(), 2);
  EXPECT_EQ(Count("&Command=GetNotes&ncdpatient=PK&ncdstudy=P1 "), 1);
  // Hidden on the server, reloaded hidden.
  EXPECT_TRUE(manager.HideNote(*p1, *notes[0]));
  // The hidden note is still listed, now marked hidden, so a reader has to check IsHidden and
  // cannot rely on its absence.
  manager.GetNotesForPrior(*p1, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0]->IsHidden());
  EXPECT_EQ(Count("Command=HideNote&ncdnote=" + plat::WideToUtf8(notes[0]->GetNoteId()) +
                         "&ncdpatient=PK&ncdstudy=P1&type=NOTE "),
            1);

  // Two orders belong to P1 and one to P2, so a count of two shows that P1's list holds no other
  // study's order.
  Write("orders.ini", "[Order]\nNCDSTUDY=P1\nNCDORDER=O1\nZAVAZUION=A1\n[Order]\nNCDSTUDY=P1\nNCDORDER=O2\n"
                      "[Order]\nNCDSTUDY=P2\nNCDORDER=O3\n");
  OrderList orders;
  manager.GetOrdersForPrior(*p1, &orders);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]->GetZavazuion(), L"A1");
  EXPECT_TRUE(manager.DetachOrder(*p1, *orders[0]));
  manager.GetOrdersForPrior(*p1, &orders);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]->GetServerOrderId(), L"O2");
  EXPECT_EQ(Count("&Command=DetachOrders&ncdorder=O1&ncdpatient=PK&ncdstudy=P1 "), 1);

  // A failed edit answers false; the failed order list is entered empty.
  Write("options.ini", "[options]\nfail.SaveNote=500\nfail.GetOrders=header\n");
  EXPECT_FALSE(manager.AddNote(*p1, 1, L"kept by the caller"));
  // The failed note had type 1; the state still shows the 2 of the note that was saved.
  EXPECT_EQ(p1->GetNotesState(), 2);
  PriorPtr p2 = manager.FindPriorInStudy(L"P2", L"CUR");
  // LoadOrders reports the failure and enters no key. GetOrdersForPrior on the same study enters
  // an empty list, after which HasOrders is true.
  EXPECT_FALSE(manager.LoadOrders(L"P2", L"PK", L"SP2", *p2->GetServerZavazu()));
  EXPECT_FALSE(manager.HasOrders(L"P2"));
  manager.GetOrdersForPrior(*p2, &orders);
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(manager.HasOrders(L"P2"));
}

TEST_F(PriorsStandin, AStudyListedByTwoServersAppearsOnce) {
  SServerZavazuInfo second = CResStore::GetLoadCtrl();
  second.server = L"localhost:" + Peer().Value(L"port");
  manager.AddServer(second);
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"P2", L"P1", L"COLD", L"EMPTY"}));
  EXPECT_EQ(Count("&Command=GetPriorsList&ncdstudy=CUR "), 2);
  // Copies the caller owns, over copies of the sections.
  PriorList copies;
  // Takes the copies from the list already cached, as the unchanged count of two requests shows.
  manager.GetPriorCopies(L"CUR", L"", L"CUR", copies);
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_NE(copies[0], list[0]);
  EXPECT_EQ(copies[0]->GetStudyId(), L"SP2");
  EXPECT_EQ(Count("&Command=GetPriorsList&ncdstudy=CUR "), 2);

  // Anatomic-related priors in reply order, once per study across the servers.
  Write("anatomic.ini", "[General]\nNumber Of Studies=2\n" + Study(1, "A1", "01/01/2000") +
                            Study(2, "A2", "01/01/2010"));
  // A1 of 2000 stays before A2 of 2010: this list keeps the reply's order and is not sorted by
  // date.
  manager.GetAnatomicRelatedPriors(L"CUR", L"PK", L"CUR", list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"A1", L"A2"}));
  EXPECT_EQ(Count("&Command=GetAnatomicRelatedPriorsList&ncdpatient=PK&ncdstudy=CUR&userrule=Y "), 2);
}

TEST_F(PriorsStandin, NotesSplitAtEitherLineEnd) {
  // Each body holds the character that is not its reply's line end: a bar for P1, \x03 for P2. The
  // literal is split before "d" because the escape would otherwise take it as another hex digit.
  Write("notes.ini", "[Note]\nNCDSTUDY=P1\nNCDNOTE=1\nTYPE=Note\nBODY=a|b\n"
                     "[Note]\nNCDSTUDY=P2\nNCDNOTE=2\nTYPE=Addendum\nBODY=c\x03" "d\n");
  PriorPtr p1 = Prior(L"P1"), p2 = Prior(L"P2");
  NoteList notes;
  manager.GetNotesForPrior(*p1, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->GetBody(), L"a|b");
  // Has to be written before P2's notes are first asked for, since they are cached afterwards.
  Write("options.ini", "[options]\nnotes_line_end=bar\n");
  manager.GetNotesForPrior(*p2, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->GetBody(), L"c\x03" L"d");
  EXPECT_EQ(notes[0]->GetType(), 5);
  // The reports of a prior written to a notes file.
  const fs::path out = HistoryDir() / "reports.ini";
  EXPECT_TRUE(manager.SaveNotesToFile(L"P2", L"PK", L"CUR", L"SP2", out.wstring()));
  EXPECT_NE(Read("reports.ini").find("TYPE=Addendum"), std::string::npos);
  // P1 has just a plain note, and the answer is false; P2's Addendum, type 5, was written.
  EXPECT_FALSE(manager.SaveNotesToFile(L"P1", L"PK", L"CUR", L"SP1", out.wstring()));
}

TEST_F(PriorsStandin, EcgWarningsAndCannedNotes) {
  Write("ecg.ini", "[WARNING]\nKemo_Query_Failures=K2\nKemo_MRN_Truncation=99\n"
                   "[ECG#1]\nSTUDY_DATE=02/02/2020\nSTATUS=Final\nURL=/ecgview?id=1\n"
                   "[ECG#2]\nSTUDY_DATE=02/02/2021\nSTATUS=Draft\n");
  PriorList ecgs;
  manager.GetEcgs(L"M 1", ecgs);
  ASSERT_EQ(ecgs.size(), 2u);
  std::wstring url;
  // The reply gives a path without a host. The record makes it a full address and appends the
  // session's exid, joined with "&" because the path already has a query.
  ecgs[1]->GetUrl(url);
  EXPECT_EQ(url.rfind(L"https://127.0.0.1/ecgview?id=1&exid=", 0), 0u) << url;
  const std::vector<std::wstring> w = manager.GetEcgWarnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find(L"MRN 99 truncated"), std::wstring::npos);
  EXPECT_NE(w[1].find(L"devices: K2"), std::wstring::npos);
  // The space in "M 1" is sent as %20, and the log shows the exid masked.
  EXPECT_EQ(Count("/kemoecglist?mrn=M%201&exid=*** "), 1) << Peer().Log();

  Write("canned.ini", "[Canned]\n; kept text\nA=1\n");
  std::unique_ptr<CConfigFileLoader> canned = manager.LoadCannedNotes(CResStore::GetLoadCtrl());
  ASSERT_TRUE(canned);
  ASSERT_TRUE(canned->FindSection(L"Canned"));
  EXPECT_EQ(canned->FindSection(L"Canned")->GetCount(), 2);  // the ";" line kept

  // The XDS report address, and the document the stand-in gives for it.
  const std::wstring address = manager.BuildRetrieveDocumentUrl(L"doc=7");
  EXPECT_EQ(address, L"https://127.0.0.1/retrievedocument" + CResStore::GetLoadCtrl().sessionQuery + L"doc=7");
  const fs::path pdf = HistoryDir() / "document.pdf";
  // With -f an HTTP error ends curl with a nonzero code, which the assertion on std::system sees;
  // without it an error page would be saved as the document.
  const std::string curl = "curl -s -f --noproxy '*' --cacert '" + plat::WideToUtf8(Peer().Value(L"cert")) +
                           "' -o '" + pdf.string() + "' 'https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) +
                           "/retrievedocument" + plat::WideToUtf8(CResStore::GetLoadCtrl().sessionQuery) + "doc=7'";
  ASSERT_EQ(std::system(curl.c_str()), 0);
  EXPECT_EQ(Read("document.pdf").rfind("%PDF-", 0), 0u);
  EXPECT_EQ(manager.CheckSop(L"1.2", L"3.4"), L"classes=3.4\r\nlist=1.2\r\n");
  EXPECT_EQ(Count("/process_command"), 1);
}

TEST_F(PriorsStandin, GetPriorsAnswersIdsOrTheServersError) {
  // The line break and space in front and the CRLF behind are not part of the ids: the last one
  // comes back as "14" with no trailing character.
  Write("getpriors_ACC1.txt", "\n APRIORS= 12;13;14\r\n");
  Write("getpriors_BAD.txt", " ERROR=unknown accession");
  std::vector<std::wstring> ids;
  EXPECT_TRUE(manager.GetPriorsByZavazuionFromAll(1, L"ACC1", true, 0, ids));
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"12", L"13", L"14"}));
  // A count of 0 leaves the action parameter out of the query.
  EXPECT_EQ(Count("/getpriors;jsessionid=***?exid=***&mode=autofetch&zavazuion=ACC1 "), 1)
      << Peer().Log();
  std::wstring error;
  ids.clear();
  // A reply with an error gives false, hands the server's text to the caller and adds no ids.
  EXPECT_FALSE(manager.GetPriorsByZavazuion(0, L"BAD", false, 2, CResStore::GetLoadCtrl(), error, ids));
  EXPECT_EQ(error, L"unknown accession");
  EXPECT_TRUE(ids.empty());
}

TEST_F(PriorsStandin, AColdPriorIsBroughtOnlineAndPolled) {
  Write("archive.ini", "[COLD]\nARCHIVESTATUS=4\n[ZERO]\nARCHIVESTATUS=0\n[ELEVEN]\nARCHIVESTATUS=11\n");
  Write("options.ini", "[options]\nbring_online_delay=400\n");
  PriorPtr cold = Prior(L"COLD");
  ASSERT_TRUE(cold);
  EXPECT_TRUE(cold->NeedsBringOnline());
  EXPECT_FALSE(manager.RefreshRequestedArchiveStatuses());  // nothing requested
  ASSERT_TRUE(manager.BringOnline(*cold));
  EXPECT_TRUE(cold->IsFetchPending());
  // The state is 5 as soon as the request succeeds, before any poll has asked the server.
  EXPECT_EQ(cold->GetArchiveStatus(), 5);
  EXPECT_EQ(Count("&Command=TransferStudy&direction=cold2hot&ncdpatient=PK&ncdstudy=COLD "), 1);
  const auto start = std::chrono::steady_clock::now();
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // True means that a requested prior's state changed, not that a request was sent, so the loop
    // runs on while the transfer is under way.
    changed = manager.RefreshRequestedArchiveStatuses();
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(cold->GetArchiveStatus(), 1);
  EXPECT_FALSE(cold->IsFetchPending());
  // The clock starts after the request has returned, when part of the 400 ms may already be over,
  // so the bound is 300.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // Online: no longer polled.
  const int asked = Count("Command=CheckStudyOnlineStatus");
  // The state has left 5 and the fetch is no longer pending, so there is nothing to ask, and the
  // log count stays the same.
  EXPECT_FALSE(manager.RefreshRequestedArchiveStatuses());
  EXPECT_EQ(Count("Command=CheckStudyOnlineStatus"), asked);
  // Every local prior refreshed: the states of the server stand.
  EXPECT_FALSE(manager.RefreshAllArchiveStatuses());
  EXPECT_EQ(cold->GetArchiveStatus(), 1);
  EXPECT_EQ(manager.UpdateArchiveStatus(L"PK", L"ZERO", false), 10);
  EXPECT_EQ(manager.UpdateArchiveStatus(L"PK", L"ELEVEN", false), 10);

  // A failed transfer leaves the prior unrequested.
  Write("options.ini", "[options]\nfail.TransferStudy=500\n");
  PriorPtr p1 = Prior(L"P1");
  EXPECT_FALSE(manager.TakeOffline(*p1));
  EXPECT_FALSE(p1->IsFetchPending());
}

// The priors list's side of the remote-priors request: the whole reply, its history block given
// to the manager.
struct CHistoryListener : IFileCache::SAsyncRequestListener {
  // The small buffer of 64 bytes makes the reply arrive in many pieces, so the collecting in
  // OnData is put to use.
  explicit CHistoryListener(CPriorsMngr& m) : SAsyncRequestListener(64), manager(m) {}
  bool OnData(int count) override {
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
    ++pieces;
    return true;
  }
  void OnComplete() override {
    // Parsing waits for the whole text, since a tag may be cut between two pieces. The block is
    // taken only when both tags exist in order; otherwise the result stays -1. The 16 skipped
    // characters are the length of the opening tag.
    const std::size_t a = text.find("<PatientHistory>"), b = text.find("</PatientHistory>");
    if (a != std::string::npos && b != std::string::npos && b > a)
      result = manager.ParseRemotePriorsReply(plat::Utf8ToWide(text.substr(a + 16, b - a - 16)));
  }
  CPriorsMngr& manager;
  std::string text;
  int pieces = 0;
  int result = -1;
};

TEST_F(PriorsStandin, TheZlibPatientHistorySetsRemoteModeAndRepositories) {
  std::string block = "<PatientHistory>\n[General]\nNumber Of Studies=1\n" +
                      Study(1, "R1*77", "04/04/2017", "REMOTE_REPOSITORY=true\nPATIENT_HISTORY_SEARCH_MODE=2\n") +
                      "[ENTERPRISE]\nREPOSITORY_COUNT=2\n"
                      "[REPOSITORY#1]\nREPOSITORY_ID=LOCAL\nSTATUS=Success\n"
                      "[REPOSITORY#2]\nREPOSITORY_ID=R1\nSTATUS=Success\nEXAM_COUNT=1\n";
  // The padding alone is 710 bytes, more than ten buffers of 64, which the check on pieces relies
  // on. The lines start with ";" so that they add no entries to the sections.
  for (int i = 0; i < 40; ++i) block += "; padding line " + std::to_string(i) + "\n";
  block += "</PatientHistory>\n";
  Write("history.txt", block);
  const std::string python = "python3 -c \"import zlib,sys; d=sys.argv[1]; open(d+'/patienthistory.bin','wb')"
                             ".write(zlib.compress(open(d+'/history.txt','rb').read()))\" '" +
                             HistoryDir().string() + "'";
  ASSERT_EQ(std::system(python.c_str()), 0);
  CHistoryListener inner(manager);
  // Sits between the request and the inner listener and passes the unpacked bytes on, so the inner
  // one sees plain text.
  IFileCache::SAsyncZippedRequestListener zipped(&inner);
  zipped.compressed = true;
  CPriorsMngr::sPriorRequestParameters request;
  request.studyId = L"CUR";
  request.key = L"CUR";
  request.listener = &zipped;
  manager.RequestRemotePriors(request);
  // Read directly after the call, so the request has to be finished, with OnComplete called, when
  // RequestRemotePriors returns.
  EXPECT_EQ(inner.result, 3) << inner.text;
  EXPECT_GT(inner.pieces, 10);
  EXPECT_TRUE(manager.IsRemoteHistoryMode());
  // Success is status 1, and R1 has one exam. LOCAL has the same status and is left out.
  EXPECT_EQ(manager.GetRepositoryIds(1), (std::vector<SRepositoryEntry>{{L"R1", 1, 1}}));
  EXPECT_EQ(manager.GetRepositoryCount(1), 1);
  // The study from the history is filed under the key given in the request, next to where a normal
  // read for CUR would put it.
  EXPECT_TRUE(manager.FindPriorInStudy(L"R1*77", L"CUR"));
  EXPECT_EQ(Count("/patienthistory;jsessionid=***?exid=***&ncdstudy=CUR "), 1) << Peer().Log();
}

TEST_F(PriorsStandin, SnapshotsDifferOnlyForPriorsOfInterest) {
  PriorPtr p1 = Prior(L"P1"), p2 = Prior(L"P2");
  CPriorsMngr::CPriorsSnapshot before, after;
  // The snapshot lists all four priors, but only a change to an id in the set, here P1, may make
  // two snapshots differ.
  manager.TakeSnapshot(before, {L"P1"}, true);
  ASSERT_EQ(before.entries.size(), 1u);
  EXPECT_EQ(before.entries[0].priors.size(), 4u);
  // A note on a prior of no interest: no difference.
  ASSERT_TRUE(manager.SaveNoteOnServer(L"P2", L"PK", L"SP2", 1, L"elsewhere", *p2->GetServerZavazu()));
  // The note was saved without touching the cache. Clearing it makes the next snapshot read the
  // notes from the server.
  manager.ClearNotes();
  manager.TakeSnapshot(after, {L"P1"}, true);
  EXPECT_TRUE(before == after);
  ASSERT_TRUE(manager.SaveNoteOnServer(L"P1", L"PK", L"SP1", 3, L"new finding", *p1->GetServerZavazu()));
  manager.ClearNotes();
  manager.TakeSnapshot(after, {L"P1"}, true);
  EXPECT_FALSE(before == after);
  // P1 is at index 2 here but second in the priors list, newest first. The position fits an order
  // by id: COLD, EMPTY, P1, P2.
  EXPECT_EQ(after.entries[0].priors[2].id, L"P1");
  EXPECT_EQ(after.entries[0].priors[2].noteIds.size(), 1u);
}

TEST_F(PriorsStandin, ConcurrentReadersLoadEachKeyOncePerClear) {
  Write("options.ini", "[options]\ndelay.GetNotes=120\ndelay.GetOrders=120\n");
  Write("notes.ini", "[Note]\nNCDSTUDY=P1\nNCDNOTE=1\nTYPE=Note\nBODY=x\n");
  PriorList priors;
  manager.GetPriors(L"CUR", L"", L"CUR", priors);
  ASSERT_EQ(priors.size(), 4u);
  std::atomic<int> clears{0}, priorClears{0};
  // The baseline from the read above, so the bound further down covers the requests made while the
  // threads run.
  const int priorsAsked = Count("&Command=GetPriorsList&ncdstudy=CUR ");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // Each reader starts at another prior and moves round all four, so several threads often
        // ask for the same key while its load is delayed.
        CPriorStudy& p = *priors[static_cast<std::size_t>((t + i) % 4)];
        NoteList notes;
        OrderList orders;
        PriorList current;
        manager.GetPriors(L"CUR", L"", L"CUR", current);
        // Holds even when another thread clears the list during the read: the caller gets a full
        // list, not an empty or partial one.
        EXPECT_EQ(current.size(), 4u);
        manager.GetNotesForPrior(p, &notes);
        manager.GetOrdersForPrior(p, &orders);
        if (p.GetServerStudyId() == L"P1") {
          EXPECT_EQ(notes.size(), 1u);
        }
      }
    });
  // Two threads clear the notes about every 150 ms, and each odd value of the shared counter also
  // clears the priors. The snapshots add more readers of the notes and priors.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        manager.ClearNotes();
        if (++clears % 2) {
          manager.ClearPriors();
          ++priorClears;
        }
        CPriorsMngr::CPriorsSnapshot s;
        manager.TakeSnapshot(s, {L"P2"}, true);
      }
    });
  // The six readers come first in the vector, so they are joined before the two clearing threads
  // are told to stop; clears go on for as long as anyone reads.
  for (int t = 0; t < 6; ++t) threads[static_cast<std::size_t>(t)].join();
  stop = true;
  threads[6].join();
  threads[7].join();
  // Each clear allows at most one new load, plus one for a load already under way, however many
  // readers were waiting.
  EXPECT_LE(Count("&Command=GetPriorsList&ncdstudy=CUR "), priorsAsked + priorClears + 1);
  EXPECT_GT(priorClears, 0);
  for (const char* id : {"P1", "P2", "COLD", "EMPTY"}) {
    const std::string key = std::string("ncdstudy=") + id + " ";
    EXPECT_LE(Count("&Command=GetNotes&ncdpatient=PK&" + key), clears + 1) << id;
    // Orders are not cleared in this test, so six threads together cause exactly one request per
    // study.
    EXPECT_EQ(Count("&Command=GetOrders&ncdpatient=PK&" + key), 1) << id;
  }

  // A reader of a cached key does not wait for another key's load; two loads overlap.
  Write("options.ini", "[options]\ndelay.GetNotes=600\n");
  manager.ClearNotes();
  NoteList cached;
  // Loads the first prior's notes before the clock starts, so that its later read is answered from
  // the cache.
  manager.GetNotesForPrior(*priors[0], &cached);
  const auto start = std::chrono::steady_clock::now();
  std::thread slow1([&] {
    NoteList n;
    manager.GetNotesForPrior(*priors[1], &n);
  });
  std::thread slow2([&] {
    NoteList n;
    manager.GetNotesForPrior(*priors[2], &n);
  });
  // Gives both threads time to begin their 600 ms loads, so the cached read really happens while
  // they wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto quick = std::chrono::steady_clock::now();
  manager.GetNotesForPrior(*priors[0], &cached);
  // A read held up by one of the loads would take about 500 ms; the bound of 300 tells the two
  // apart.
  EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(300));
  slow1.join();
  slow2.join();
  // One after the other the loads would need at least 1200 ms, so staying under 1150 shows that
  // they overlapped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
}

}  // namespace

TEST_F(PriorsStandin, TheListColumnsRoundTripAsAPrivateResourceAndWrongCountsReset) {
  InstallResourceServices();
  // Servers from version 3 on save resources.
  const SServerZavazuInfo before = CResStore::GetLoadCtrl();
  SServerZavazuInfo saving = before;
  saving.majorVersion = 3;
  CResStore::SetLoadCtrl(saving);
  CPriorsListCfg::SetRemoteStudiesForTest(1);
  CPriorsListCfg saved;
  // Changes one width in each of two lists, so a load that just gave the defaults would not
  // compare equal. Index 12 exists only with the thirteen columns of the remote display.
  saved.studyWidths.widths[12] = 333;
  saved.halvornWidths.widths[0] = 44;
  const std::size_t logStart = Peer().Log().size();
  ASSERT_TRUE(saved.SaveToServer()) << Peer().Log().substr(logStart);
  CPriorsListCfg back;
  // Emptied so that the widths compared below must come from the server and not from the
  // constructor.
  back.studyWidths.widths.clear();
  ASSERT_TRUE(back.LoadFromServer());
  EXPECT_EQ(back.studyWidths.widths, saved.studyWidths.widths);
  EXPECT_EQ(back.newStudyWidths.widths, saved.newStudyWidths.widths);
  EXPECT_EQ(back.orderWidths.widths, saved.orderWidths.widths);
  EXPECT_EQ(back.halvornWidths.widths, saved.halvornWidths.widths);
  const std::string log = Peer().Log().substr(logStart);
  EXPECT_NE(log.find("(resource SaveByName priors_list_conf \"Priors_List_Cfg\" profile Private)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("(resource LoadByName priors_list_conf \"Priors_List_Cfg\" profile Private (1 found))"),
            std::string::npos) << log;

  // Stored lists of another column count (a configuration saved without cross-enterprise
  // display) read as the defaults.
  CPriorsListCfg::SetRemoteStudiesForTest(0);
  CPriorsListCfg narrow;
  // Saves under the same name with the narrower column set, which is what the wide configuration
  // then finds.
  ASSERT_TRUE(narrow.SaveToServer());
  CPriorsListCfg::SetRemoteStudiesForTest(1);
  CPriorsListCfg wide;
  // Thirteen ones match neither the defaults nor the stored list, so the check shows that the
  // widths were replaced. The load itself still answers true.
  wide.studyWidths.widths.assign(13, 1);
  ASSERT_TRUE(wide.LoadFromServer());
  EXPECT_EQ(wide.studyWidths.widths, CPriorsListCfg::DefaultStudyWidths(true));
  EXPECT_EQ(wide.newStudyWidths.widths, CPriorsListCfg::DefaultNewStudyWidths(true));
  CPriorsListCfg::SetRemoteStudiesForTest(-1);
  CResStore::SetLoadCtrl(before);
}

TEST_F(PriorsStandin, RefreshReportsANoteAddedWithCurl) {
  SFolderRefreshKeys keys;
  keys.studyId = keys.cacheKey = L"CUR";
  // Only P1's notes count for this folder, which is why the note below is saved on P1.
  keys.idsOfInterest = {L"P1"};
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  std::wstring message;
  // Nothing happened since the list was read, so the reload finds no difference, leaves the
  // message empty and still fills the list.
  EXPECT_FALSE(ReloadAndDetectChanges(manager, keys, list, message));
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(list.size(), 4u);
  // A note saved by another client, through the servlet with this session.
  const SServerZavazuInfo info = CResStore::GetLoadCtrl();
  // Uses the session's own id and exid but goes past the manager, which therefore learns of the
  // note only by reading again.
  const std::string url = "https://127.0.0.1:" + plat::WideToUtf8(Peer().Value(L"port")) + "/studylist;jsessionid=" +
                          plat::WideToUtf8(info.sessionId) + "?" + plat::WideToUtf8(ExidParameter(info.sessionQuery)) +
                          "&Command=SaveNote&ncdpatient=PK&ncdstudy=P1&type=NOTE";
  // Passing the address in a file keeps the shell from acting on its ";" and "&".
  Write("curl_url.txt", "url = \"" + url + "\"\n");
  const std::string curl = "curl -s -f --cacert '" + plat::WideToUtf8(Peer().Value(L"cert")) +
                           "' --data-binary 'from curl' -K '" + (HistoryDir() / "curl_url.txt").string() + "' > /dev/null";
  ASSERT_EQ(std::system(curl.c_str()), 0) << Peer().Log().substr(m_logStart);
  EXPECT_NE(Read("notes.ini").find("BODY=from curl"), std::string::npos);
  ASSERT_TRUE(ReloadAndDetectChanges(manager, keys, list, message));
  EXPECT_EQ(message, L"Changes in patient folder are detected");
  message.clear();
  // The previous reload has become the new baseline, so the same note is not reported twice.
  EXPECT_FALSE(ReloadAndDetectChanges(manager, keys, list, message)) << "nothing new since";
}

// The folder's loader over this manager: orders and notes from the stand-in; no study load.
struct CManagerLoaderHost : IPriorsLoaderHost {
  explicit CManagerLoaderHost(CPriorsMngr& m) : manager(m) {}
  void PostToFolder(unsigned message, std::uintptr_t) override { Add(std::to_string(message)); }
  void PostToMainFrame(unsigned message, const std::wstring&) override { Add(std::to_string(message)); }
  void PostRefreshEnabled(bool on) override { Add(on ? "on" : "off"); }
  void LoadOrders(CPriorStudy& r) override {
    OrderList orders;
    manager.GetOrdersForPrior(r, &orders);
  }
  void LoadNotes(CPriorStudy& r) override {
    NoteList notes;
    manager.GetNotesForPrior(r, &notes);
  }
  bool ShouldLoadStudy(const CPriorStudy&) override { return false; }
  bool FindOrLoadStudy(const CPriorStudy&) override { return false; }
  void BringOnline(PriorPtr) override {}
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> hold(lock);
    posts.push_back(s);
  }
  std::vector<std::string> Posts() {
    std::lock_guard<std::mutex> hold(lock);
    return posts;
  }
  CPriorsMngr& manager;
  std::mutex lock;
  std::vector<std::string> posts;
};

TEST_F(PriorsStandin, TheFolderLoaderFollowsTheSelectionAndStopsWhileTheServerDelays) {
  Write("options.ini", "[options]\ndelay.GetNotes=300\ndelay.GetOrders=300\n");
  PriorPtr p1 = Prior(L"P1"), p2 = Prior(L"P2");
  ASSERT_TRUE(p1 && p2);
  // Declared outside the loader's block, so it outlives the thread that posts to it.
  CManagerLoaderHost host(manager);
  {
    CPriorsSelectionLoader loader(host);
    loader.Select(p1, true);
    // 100 ms is well inside the 300 ms delay of the orders, so the selection moves while P1's step
    // is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loader.Select(p2, true);  // while P1's orders are delayed
    // A final "on" alone could belong to P1's abandoned run. P1 posts no 1075, so requiring
    // exactly one waits for P2's run to finish.
    auto done = [&] {
      const std::vector<std::string> p = host.Posts();
      return !p.empty() && p.back() == "on" && std::count(p.begin(), p.end(), "1075") == 1;
    };
    // Gives up after about 10 s, and the assertions below then show what was posted.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // P1's step (when it began before the move) ends without a post; P2's posts its orders and
    // notes.
    std::vector<std::string> posts = host.Posts();
    ASSERT_GE(posts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(posts.end() - 4, posts.end()),
              (std::vector<std::string>{"off", "1074", "1075", "on"}));
    EXPECT_EQ(std::count(posts.begin(), posts.end(), "1074"), 1);
    EXPECT_EQ(Count("Command=GetNotes&ncdpatient=PK&ncdstudy=P1 "), 0) << "P1 was left at its orders";
    EXPECT_EQ(Count("Command=GetNotes&ncdpatient=PK&ncdstudy=P2 "), 1);
    // Closing while a delayed reply is awaited.
    manager.ClearAll();
    loader.Select(Prior(L"P1"), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    loader.Stop();
    // Stop may have to wait for the reply under way, so the bound only guards against hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  // Taken after the block has destroyed the loader, so nothing more can be posted. The single 1074
  // is still P2's: the stopped run ended with "on" and no orders post.
  const std::vector<std::string> posts = host.Posts();
  EXPECT_EQ(posts.back(), "on");
  EXPECT_EQ(std::count(posts.begin(), posts.end(), "1074"), 1);
}
