// The manager's readers of replies, fed through a recording transport: priors order, zero-image
// filter, notes line ends, repositories, remote history, ECG lists, the "getpriors" forms,
// snapshots and the cache rules.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/priors/model/priors_mngr.h"
#include "viewer/priors/model/text_archive.h"

namespace {

// Answers by servlet and command; records every object text.
class CFakeTransport : public IPriorsTransport {
 public:
  // Logs the request first, then runs the hook, then picks the reply, so the hook acts while the
  // request counts as sent. A key matches anywhere in the object text, not just at its start; the
  // map's sorted order decides between several matches, and no match gives an empty reply.
  std::vector<std::uint8_t> Request(const SServerZavazuInfo& info, const std::string& body) override {
    objects.push_back(info.objectName);
    bodies.push_back(body);
    if (during) during();
    for (const auto& [prefix, reply] : replies)
      if (info.objectName.find(prefix) != std::wstring::npos) return {reply.begin(), reply.end()};
    return {};
  }
  bool RequestStream(const SServerZavazuInfo&, IFileCache::SAsyncRequestListener*) override {
    return false;
  }
  // Counts requests that hold the text, one per request however often the text occurs in it.
  int Count(const std::wstring& text) const {
    int n = 0;
    for (const auto& o : objects) n += o.find(text) != std::wstring::npos;
    return n;
  }
  std::map<std::wstring, std::string> replies;
  std::function<void()> during;  // runs while a request is out
  std::vector<std::wstring> objects;
  std::vector<std::string> bodies;
};

// The session query ends in "&", so a command's parameters can be appended directly, as in
// "studylist;jsessionid=J?exid=E&Command=...".
SServerZavazuInfo Server(const wchar_t* host) {
  SServerZavazuInfo s;
  s.transportKind = TRANSPORT_HTTPS;
  s.server = host;
  s.sessionQuery = L";jsessionid=J?exid=E&";
  return s;
}

// An empty date leaves the STUDY_DATE line out altogether, which makes an undated record. The
// extra text has to bring its own line ends, since the next section follows it directly.
std::string Study(int n, const std::string& id, const std::string& date, const std::string& extra = "") {
  return "[Study#" + std::to_string(n) + "]\nNCDSTUDY=" + id + "\n" +
         (date.empty() ? "" : "STUDY_DATE=" + date + "\n") + extra;
}

std::vector<std::wstring> Ids(const PriorList& list) {
  std::vector<std::wstring> ids;
  for (const auto& p : list) ids.push_back(p->GetServerStudyId());
  return ids;
}

// Gives each test a fresh manager with one server and both note permissions. The manager holds a
// pointer to the transport, so the transport is declared first and destroyed last.
class PriorsParse : public ::testing::Test {
 protected:
  void SetUp() override {
    SilentMode = true;
    manager.SetTransport(&transport);
    manager.AddServer(Server(L"one:1"));
    manager.SetNotePermissions(true, true);
  }
  CFakeTransport transport;
  CPriorsMngr manager;
};

TEST_F(PriorsParse, PriorsComeNewestFirstWithTheTieRulesAndUndatedLast) {
  // X2 is newest. On 05/01/2019 the all-digit ids come first, larger number first (120, 77, 45),
  // then the other ids in text order (A9, B7). N1 has no date and ends the list.
  transport.replies[L"GetPriorsList"] =
      "[General]\nNumber Of Studies=8\n" + Study(1, "45", "05/01/2019") + Study(2, "N1", "") +
      Study(3, "B7", "05/01/2019") + Study(4, "X2", "01/01/2021") + Study(5, "120", "05/01/2019") +
      Study(6, "A9", "05/01/2019") + Study(7, "77", "05/01/2019 00:00:00.2") + Study(8, "45", "01/01/2000");
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  // 77 is 0.2 s later: the same date. The second 45 is a copy and dropped.
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"X2", L"120", L"77", L"45", L"A9", L"B7", L"N1"}));
  ASSERT_EQ(transport.objects.size(), 1u);
  // Command first, the empty patient key left out.
  EXPECT_EQ(transport.objects[0], L"studylist;jsessionid=J?exid=E&Command=GetPriorsList&ncdstudy=CUR");
  // The index counts from 0 in the ordered list, where A9 follows X2, 120, 77 and 45. An empty id
  // or an empty key gives -1.
  EXPECT_EQ(manager.IndexOfPrior(L"A9", L"CUR"), 4);
  EXPECT_EQ(manager.IndexOfPrior(L"", L"CUR"), -1);
  EXPECT_EQ(manager.IndexOfPrior(L"A9", L""), -1);
  // Present after the first read: asked once until cleared.
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(transport.objects.size(), 1u);
  manager.ClearPriors();
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(transport.objects.size(), 2u);
}

TEST_F(PriorsParse, ALoadBegunBeforeAClearFilesNothing) {
  transport.replies[L"GetPriorsList"] = "[General]\nNumber Of Studies=1\n" + Study(1, "7", "01/01/2020");
  transport.replies[L"GetNotes"] = "[General]|Number of Notes=1|[Note#1]|NCDNOTE=1|";
  // Clearing from inside the request plays the part of another thread's clear. The reply then
  // belongs to a cache state that is already gone, and filing it would bring back what the clear
  // removed.
  transport.during = [&] {
    manager.ClearPriors();
    manager.ClearNotes();
  };
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_FALSE(manager.HasPriors(L"CUR"));
  NoteList notes;
  manager.GetNotes(L"P", L"", L"", Server(L"one:1"), &notes);
  EXPECT_EQ(notes.size(), 1u);  // the caller gets what it asked for
  EXPECT_FALSE(manager.HasNotes(L"P"));
  // With the hook off, the same call files its list. The count of two requests below shows that
  // the first reply had not been kept for it.
  transport.during = nullptr;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(transport.Count(L"GetPriorsList"), 2);
}

TEST_F(PriorsParse, ZeroImageFilterTable) {
  // Records with this text are the ones the filter may drop. IMG has five images, and SR, REM and
  // REP stay in each row because of their modality, remote repository or notes state.
  const std::string zero = "ARCHIVESTATUS=1\nIMAGES_COUNT=0\n";
  transport.replies[L"GetPriorsList"] =
      "[General]\nNumber Of Studies=6\n" + Study(1, "C10", "01/01/2020", zero + "QPACS_STUDY_STATUS=10\nMODALITY=CT\n") +
      Study(2, "C11", "01/02/2020", zero + "QPACS_STUDY_STATUS=11\nMODALITY=CT\n") +
      Study(3, "SR", "01/03/2020", zero + "QPACS_STUDY_STATUS=10\nMODALITY=SR\n") +
      Study(4, "IMG", "01/04/2020", "ARCHIVESTATUS=1\nIMAGES_COUNT=5\nQPACS_STUDY_STATUS=10\n") +
      Study(5, "REM", "01/05/2020", zero + "QPACS_STUDY_STATUS=10\nREMOTE_REPOSITORY=true\n") +
      Study(6, "REP", "01/06/2020", zero + "QPACS_STUDY_STATUS=10\nNOTES_STATE=4\n");
  // The flags are all, cancelled and nonCancelled. The second row drops C10 and C11, the third
  // only C10 with status 10, the fourth only C11 with status 11. The kept ids run from the newest
  // date, 01/06, back to 01/01.
  struct Case {
    SZeroImageFilter filter;
    std::vector<std::wstring> kept;
  } cases[] = {
      {{}, {L"REP", L"REM", L"IMG", L"SR", L"C11", L"C10"}},
      {{true, false, false}, {L"REP", L"REM", L"IMG", L"SR"}},
      {{false, true, false}, {L"REP", L"REM", L"IMG", L"SR", L"C11"}},
      {{false, false, true}, {L"REP", L"REM", L"IMG", L"SR", L"C10"}},
  };
  for (const Case& c : cases) {
    // Makes each row read the reply anew under its own filter instead of meeting the list cached
    // by the row before.
    manager.ClearAll();
    manager.SetZeroImageFilter(c.filter);
    PriorList list;
    manager.GetPriors(L"CUR", L"", L"CUR", list);
    EXPECT_EQ(Ids(list), c.kept) << c.filter.all << c.filter.cancelled << c.filter.nonCancelled;
  }
}

TEST_F(PriorsParse, XdsReportsOrderedAndDeduplicatedByLink) {
  // The reports are counted by "Number of NonDicom" and kept apart from the studies, so GetPriors
  // stays empty here. Link a occurs twice and its 2022 copy is dropped; otherwise a would lead the
  // list. That leaves b of 2021 first, then c before a on their shared date.
  transport.replies[L"GetPriorsList"] =
      "[General]\nNumber Of Studies=0\nNumber of NonDicom=4\n"
      "[XDS_REPORT#1]\nREPORT_LINK=a\nSTUDY_DATE=01/01/2020\n"
      "[XDS_REPORT#2]\nREPORT_LINK=c\nSTUDY_DATE=01/01/2020\n"
      "[XDS_REPORT#3]\nREPORT_LINK=a\nSTUDY_DATE=01/01/2022\n"
      "[XDS_REPORT#4]\nREPORT_LINK=b\nSTUDY_DATE=01/01/2021\n";
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_TRUE(list.empty());
  manager.GetXdsReports(L"CUR", list);
  std::vector<std::wstring> links;
  for (const auto& p : list) links.push_back(p->GetReportLink());
  EXPECT_EQ(links, (std::vector<std::wstring>{L"b", L"c", L"a"}));
}

// Whichever of "|" and \x03 comes first is the line end for the whole text, and the other stays
// inside its line: "a|b\x03c|d" splits into three lines at the bars. A text that ends with its
// line end yields one more, empty line, and an empty text yields one empty line.
TEST(PriorsTextArchive, TheFirstLineEndOfTheReplyEndsEveryLine) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> lines;
  } cases[] = {
      {L"a|b\x03" L"c|d", {L"a", L"b\x03" L"c", L"d"}},
      {L"a\x03" L"b|c\x03", {L"a", L"b|c", L""}},
      {L"plain", {L"plain"}},
      {L"", {L""}},
  };
  for (const Case& c : cases) {
    CTextArchive archive(c.text);
    std::vector<std::wstring> lines;
    for (std::wstring line; archive.ReadString(line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(PriorsParse, NotesSplitAtEitherLineEndAndCachedAfterAnEmptyReply) {
  // The bar comes first in this reply, so the \x03 in the first body is part of the note and not a
  // line end.
  transport.replies[L"ncdstudy=P1"] =
      "[General]|Number of Notes=2|[Note#1]|NCDNOTE=1|TYPE=Note|BODY=x\x03y|"
      "[Note#2]|NCDNOTE=2|TYPE=Final Report|BODY=z|";
  NoteList notes;
  manager.GetNotes(L"P1", L"PK", L"S1", Server(L"one:1"), &notes);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]->GetBody(), L"x\x03y");
  // The type text "Final Report" reads as 4.
  EXPECT_EQ(notes[1]->GetType(), 4);
  // The patient key and the first argument go into the query; the third argument, S1, does not
  // appear in it.
  EXPECT_EQ(transport.objects.back(),
            L"studylist;jsessionid=J?exid=E&Command=GetNotes&ncdpatient=PK&ncdstudy=P1");
  // An empty reply is an empty list, not asked again.
  manager.GetNotes(L"P2", L"", L"", Server(L"one:1"), &notes);
  manager.GetNotes(L"P2", L"", L"", Server(L"one:1"), &notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(transport.Count(L"ncdstudy=P2"), 1);
  EXPECT_TRUE(manager.HasNotes(L"P2"));
  // Kept for the last check, because the LoadNotes call on P2 further down asks the server again
  // although P2 is cached.
  const int asked = transport.Count(L"ncdstudy=P2");
  // A reply without [General]: answered (true), nothing entered without a caller's list.
  transport.replies[L"ncdstudy=P3"] = "[Other]|A=1|";
  // LoadNotes tells whether the server answered, not whether notes were found: a reply without
  // [General] gives true, an empty one false.
  EXPECT_TRUE(manager.LoadNotes(L"P3", L"", L"", Server(L"one:1")));
  EXPECT_FALSE(manager.HasNotes(L"P3"));
  manager.GetNotes(L"P3", L"", L"", Server(L"one:1"), nullptr);
  EXPECT_FALSE(manager.HasNotes(L"P3"));
  EXPECT_FALSE(manager.LoadNotes(L"P2", L"", L"", Server(L"one:1")));  // an empty reply
  // Without either permission nothing is asked and no key is entered without a list.
  manager.ClearNotes();
  // The one request added since the count was kept is the direct LoadNotes on P2; the GetNotes
  // call without permissions adds none.
  manager.SetNotePermissions(false, false);
  manager.GetNotes(L"P2", L"", L"", Server(L"one:1"), nullptr);
  EXPECT_FALSE(manager.HasNotes(L"P2"));
  EXPECT_EQ(transport.Count(L"ncdstudy=P2"), asked + 1);
}

TEST_F(PriorsParse, RepositoriesSkipLocalAndSortByStatus) {
  // Repository statuses turn into numbers: Partial is 2, an unknown text such as Odd is 3, and a
  // missing status is 0. A missing EXAM_COUNT reads as 0 exams.
  const std::string reply =
      "[General]\nNumber Of Studies=1\n" +
      Study(1, "R1*9", "01/01/2020", "REMOTE_REPOSITORY=true\nPATIENT_HISTORY_SEARCH_MODE=2\n") +
      "[ENTERPRISE]\nREPOSITORY_COUNT=4\nREPOSITORY_FINAL=true\n"
      "[REPOSITORY#1]\nREPOSITORY_ID=LOCAL\nSTATUS=Success\n"
      "[REPOSITORY#2]\nREPOSITORY_ID=R1\nSTATUS=Partial\nEXAM_COUNT=3\n"
      "[REPOSITORY#3]\nREPOSITORY_ID=R2\nSTATUS=Odd\n"
      "[REPOSITORY#4]\nREPOSITORY_ID=R3\n"
      "[SRSOPStatus]\nSOP_ORDER_STATUS=Done\n";
  EXPECT_FALSE(manager.IsRemoteHistoryMode());
  // Records which of the two posts arrive and in what order, under the numbers 1835 and 1836.
  struct CFrame : IPriorsMainFrame {
    void PostPriorsChanged() override { posted.push_back(1835); }
    void PostRepositoriesReported() override { posted.push_back(1836); }
    std::vector<int> posted;
  } frame;
  // The main frame is a global pointer and this frame lives on the stack, so the previous one has
  // to be put back before the test returns.
  IPriorsMainFrame* previous = SetPriorsMainFrame(&frame);
  EXPECT_EQ(manager.ParseRemotePriorsReply(plat::Utf8ToWide(reply)), 3);
  SetPriorsMainFrame(previous);
  EXPECT_EQ(frame.posted, (std::vector<int>{1835, 1836}));
  EXPECT_TRUE(manager.IsRemoteHistoryMode());
  EXPECT_EQ(manager.GetRepositoryIds(2), (std::vector<SRepositoryEntry>{{L"R1", 2, 3}}));
  EXPECT_EQ(manager.GetRepositoryIds(3), (std::vector<SRepositoryEntry>{{L"R2", 3, 0}}));
  EXPECT_EQ(manager.GetRepositoryIds(0), (std::vector<SRepositoryEntry>{{L"R3", 0, 0}}));
  // LOCAL is the one repository with status Success here, so an empty group 1 shows that it was
  // skipped.
  EXPECT_TRUE(manager.HasNoRepositories(1));
  EXPECT_TRUE(manager.GetRepositoryIds(4).empty());
  EXPECT_TRUE(manager.IsRepositoryFinal());
  EXPECT_EQ(manager.GetSopOrderStatus(), L"Done");
  PriorList list;
  manager.FindPriorsById(L"R1*9", list);
  EXPECT_EQ(list.size(), 1u);
  // Search mode 2: found by FindPrior even among several.
  EXPECT_EQ(manager.FindPrior(L"R1*9"), list[0]);
}

TEST_F(PriorsParse, EcgListWarningsAndOrder) {
  // Of the four sections two become records: #3 has no date and is left out, and #5 is not reached
  // because the numbering breaks off at the missing #4.
  transport.replies[L"kemoecglist"] =
      "[WARNING]\nKemo_Query_Failures=DEV1\nKemo_MRN_Truncation=12345\n"
      "[ECG#1]\nSTUDY_DATE=01/01/2020\nSTATUS=B\nURL=/ecg?id=1\n"
      "[ECG#2]\nSTUDY_DATE=01/01/2022\nSTATUS=A\n"
      "[ECG#3]\nSTATUS=undated\n"
      "[ECG#5]\nSTUDY_DATE=01/01/2023\n";
  PriorList ecgs;
  manager.GetEcgs(L"MRN1", ecgs);
  ASSERT_EQ(ecgs.size(), 2u);
  // The newer ECG of 2022 comes first although it is second in the reply.
  EXPECT_EQ(ecgs[0]->GetStatus(), L"A");
  EXPECT_EQ(ecgs[1]->GetModality(), L"Kemo ECG");
  EXPECT_EQ(ecgs[1]->GetPatientId(), L"MRN1");
  EXPECT_EQ(ecgs[1]->GetKemoMrnTruncation(), L"12345");
  // The truncation warning comes before the one about failed devices, the reverse of their order
  // in the reply.
  const std::vector<std::wstring> warnings = manager.GetEcgWarnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], L"Kemo Study Warning. MRN 12345 truncated for Kemo query. Please confirm MRN "
                         L"on viewed ECG data.");
  EXPECT_EQ(warnings[1], L"Warning: Results may be incomplete due to abnormal query to the following "
                         L"Kemo devices: DEV1 ");
  // Two snapshots taken with no change between them have to compare equal, or a refresh would
  // report changes that did not happen.
  CPriorsMngr::CKemoECGSnapShot a, b;
  manager.TakeKemoSnapshot(a, true);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].ecgs[0].status, L"A");
  manager.TakeKemoSnapshot(b, true);
  EXPECT_TRUE(a == b);
}

TEST_F(PriorsParse, GetPriorsFormsAndTheirSplit) {
  struct Case {
    std::string reply;
    bool result;
    std::vector<std::wstring> ids;
    std::wstring error;
  } cases[] = {
      {" APRIORS= 12;13;14 ", true, {L"12", L"13", L"14"}, L""},
      {"xAPRIORS=12;;13", true, {L"12", L";13"}, L""},
      {"xERROR=no such study", false, {}, L"no such study"},
      {"APRIORS=12", true, {}, L""},
      {"ERROR=x", true, {}, L""},
      {"", true, {}, L""},
      {"x\xff", false, {}, L""},
  };
  for (const Case& c : cases) {
    transport.replies[L"getpriors"] = c.reply;
    // Both outputs are new in each row, so ids or an error from an earlier row cannot pass for
    // this row's result.
    std::vector<std::wstring> ids;
    std::wstring error;
    EXPECT_EQ(manager.GetPriorsByZavazuion(1, L"ACC 1", true, 3, Server(L"one:1"), error, ids), c.result)
        << c.reply;
    EXPECT_EQ(ids, c.ids) << c.reply;
    EXPECT_EQ(error, c.error) << c.reply;
  }
  // Decoded, the action is "NCD,APRIORS=3", where 3 is the fourth argument; the space in "ACC 1"
  // is sent as %20.
  EXPECT_EQ(transport.objects.back(),
            L"getpriors;jsessionid=J?exid=E&action=NCD%2CAPRIORS%3D3&mode=autofetch&zavazuion=ACC%201");
  std::wstring error;
  std::vector<std::wstring> ids;
  EXPECT_FALSE(manager.GetPriorsByZavazuion(3, L"x", false, 0, Server(L"one:1"), error, ids));
}

TEST_F(PriorsParse, ServersAreKeptOncePerExactText) {
  // The same text as the fixture's server adds nothing, while "ONE:1" differs in case and counts
  // as a second server.
  manager.AddServer(Server(L"one:1"));
  manager.AddServer(Server(L"ONE:1"));
  EXPECT_EQ(manager.GetServers().size(), 2u);
  EXPECT_TRUE(manager.HasSeveralServers());
  EXPECT_THROW(manager.AddServer(SServerZavazuInfo()), CBaseException);
}

TEST_F(PriorsParse, RecordsOutliveTheirClearedCache) {
  transport.replies[L"GetPriorsList"] = "[General]\nNumber Of Studies=1\n" + Study(1, "7", "01/01/2020", "MODALITY=MR\n");
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  ASSERT_EQ(list.size(), 1u);
  // The clone has to be made before the clear, since it is looked up in the cached list.
  PriorPtr copy = manager.ClonePriorInStudy(L"7", L"CUR");
  manager.ClearAll();
  // The reply file goes with the last record that reads it.
  EXPECT_EQ(list[0]->GetModality(), L"MR");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetModality(), L"MR");
  EXPECT_FALSE(manager.HasPriors(L"CUR"));
}

// A status of 0 or 11, a missing section and an empty reply all come back as 10, while 2 passes
// through unchanged.
TEST_F(PriorsParse, ArchiveStatesOfTheReply) {
  struct Case {
    std::string reply;
    int state;
  } cases[] = {
      {"[StudyOnlineStatus]\nARCHIVESTATUS=2\n", 2},
      {"[StudyOnlineStatus]\nARCHIVESTATUS=0\n", 10},
      {"[StudyOnlineStatus]\nARCHIVESTATUS=11\n", 10},
      {"[Other]\nARCHIVESTATUS=1\n", 10},
      {"", 10},
  };
  for (const Case& c : cases) {
    transport.replies[L"CheckStudyOnlineStatus"] = c.reply;
    EXPECT_EQ(manager.UpdateArchiveStatus(L"PK", L"S", false), c.state) << c.reply;
  }
  transport.replies[L"CheckStudyOnlineStatus"] = "[StudyOnlineStatus]\nREMOTE_STUDY_CACHE_STATUS=cold2hot\n";
  // With true as the third argument the state comes from the remote cache status, and "cold2hot"
  // reads as 5.
  EXPECT_EQ(manager.UpdateArchiveStatus(L"PK", L"S", true), 5);
  EXPECT_EQ(transport.objects.back(),
            L"studylist;jsessionid=J?exid=E&Command=CheckStudyOnlineStatus&ncdpatient=PK&ncdstudy=S");
}

}  // namespace

#include "viewer/model/study_envelope.h"
#include "viewer/priors/model/envelope_priors.h"

namespace {

TEST_F(PriorsParse, TheEnvelopeFaceFillsRepositoriesServersAndArchiveState) {
  // The face writes into the fixture's manager, so the results are checked there.
  CEnvelopePriorsManager face(manager);
  face.AddRepository(L"R1", L"Success");
  face.AddRepository(L"R1", L"Partial");  // the first status stays
  // An empty repository id is not entered, which the one-entry map below confirms.
  face.AddRepository(L"", L"Success");
  face.AddServer(Server(L"two:2"));
  // CPriorsMngr::AddServer throws on an empty server, so the face has to catch that. The two
  // servers counted below are the fixture's and "two:2".
  face.AddServer(SServerZavazuInfo());  // refused, not thrown
  EXPECT_EQ(manager.GetRepositoryStatuses(), (std::map<std::wstring, std::wstring>{{L"R1", L"Success"}}));
  EXPECT_EQ(manager.GetServers().size(), 2u);
  transport.replies[L"CheckStudyOnlineStatus"] = "[StudyOnlineStatus]\nARCHIVESTATUS=2\n";
  CStudyEnvelope envelope;
  face.UpdateArchiveStatus(envelope);
  EXPECT_EQ(transport.Count(L"Command=CheckStudyOnlineStatus"), 1);  // the first server answered
}

}  // namespace

#include "viewer/settings/reply_options.h"

namespace {

TEST(PriorsFilterOptions, TheStartupReplysFlagsApplyUntilSet) {
  SilentMode = true;
  CFakeTransport transport;
  transport.replies[L"GetPriorsList"] =
      "[General]\nNumber Of Studies=2\n" + Study(1, "Z", "01/01/2020", "ARCHIVESTATUS=1\nIMAGES_COUNT=0\n") +
      Study(2, "I", "01/02/2020", "ARCHIVESTATUS=1\nIMAGES_COUNT=3\n");
  CPriorsMngr manager;
  manager.SetTransport(&transport);
  manager.AddServer(Server(L"one:1"));
  {
    // The inner block gives the option lock back before GetPriors runs under these options.
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    CReplyOptions::Options().excludeAllZeroImageStudies = true;
  }
  PriorList list;
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"I"}));
  // An empty filter also counts as set and replaces the reply's flag, so the zero-image study Z
  // returns. The clear after it makes the manager read the reply again.
  manager.SetZeroImageFilter({});
  manager.ClearAll();
  manager.GetPriors(L"CUR", L"", L"CUR", list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"I", L"Z"}));
  // The options are global, so the flag is put back for the tests that run later.
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().excludeAllZeroImageStudies = false;
}

}  // namespace

#include <random>

namespace {

// The walk as the list rule states it, over the records' own getters.
void ReferenceInsert(PriorList& list, PriorPtr record) {
  // A plain walk from the front that stops at the first place the record may stand. It trades
  // speed for being easy to check against the rule.
  const DateValue d = record->GetStudyDate();
  // An empty id passes as all digits and counts as 0, so on one date it goes behind the larger
  // numbers but before ids with letters.
  auto digits = [](const std::wstring& s) {
    return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  auto number = [](const std::wstring& s) { return s.empty() ? 0ULL : std::stoull(s); };
  if (d.status != DateStatus::valid) {
    list.push_back(record);
    return;
  }
  const std::wstring id = record->GetServerStudyId();
  for (auto it = list.begin(); it != list.end(); ++it) {
    const DateValue rd = (*it)->GetStudyDate();
    // Undated records gather at the end, so a dated one goes before the first of them.
    if (rd.status != DateStatus::valid) {
      list.insert(it, record);
      return;
    }
    const std::wstring rid = (*it)->GetServerStudyId();
    const bool same = SameStudyDate(rd, d);
    // On one date 120 goes before 45, A9 before B7, and 45 before A9. Equal ids make no tie, so
    // the walk moves on and the later record ends up behind the earlier one.
    const bool tie = (digits(id) && digits(rid) && number(rid) < number(id)) ||
                     (!digits(id) && !digits(rid) && OrdinalLess(id, rid)) || (digits(id) && !digits(rid));
    if ((!same && rd.date < d.date) || (same && tie)) {
      list.insert(it, record);
      return;
    }
  }
  list.push_back(record);
}

TEST(PriorsOrder, EqualsTheRuleOnRandomReplies) {
  // The fixed seed gives the same replies on each run, so a failing round can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    std::string text = "[General]\nNumber Of Studies=150\n";
    for (int i = 1; i <= 150; ++i) {
      // Mixes numbers below 1000, "X" ids, empty ids and the single letters A to C. With only
      // three dates, and about one record in six undated, most insertions meet equal dates and
      // many meet equal ids.
      const int kind = static_cast<int>(random() % 4);
      const std::string id = kind == 0 ? std::to_string(random() % 1000)
                             : kind == 1 ? "X" + std::to_string(random() % 1000)
                             : kind == 2 ? ""
                                         : std::string(1, static_cast<char>('A' + random() % 3));
      const std::string date = random() % 6 == 0 ? "" : "0" + std::to_string(1 + random() % 3) + "/01/2020";
      text += Study(i, id, date);
    }
    auto reply = std::make_shared<CConfigFileLoader>();
    ASSERT_TRUE(reply->LoadControlMessage(plat::Utf8ToWide(text), false));
    PriorList ordered, reference;
    // The reference drops nothing, so equality also demands that a list made with false keeps
    // records whose ids repeat.
    CPriorsOrderedList list(ordered, false);
    for (int j = 0; j < 150; ++j) {
      auto p = std::make_shared<CPriorStudy>();
      ASSERT_TRUE(p->LoadFromControlFile(SServerZavazuInfo(), *reply, j, 0));
      list.Insert(p);
      ReferenceInsert(reference, p);
    }
    // This compares the pointers, so two records with the same id and date that changed places
    // would show, which a list of ids would hide.
    ASSERT_EQ(ordered, reference) << "round " << round;
  }
}

}  // namespace
