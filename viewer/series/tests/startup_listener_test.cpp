/*
 * Tests how CStartupRequestListener turns the text of a start-up reply into dispatched sections,
 * events and options. A reply, built or written out in the test, is fed in pieces to a
 * RecordingListener, directly or through the zipped wrapper, and listener and fake services write
 * what happens to one shared log. The tests then check counts and order in that log, the three
 * events, and the process-wide options, step protocols and session. OnComplete or OnError ends a
 * reply, and most tests look at the events on both sides of that point.
 */
#include "viewer/series/startup_listener.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <thread>

#include "viewer/model/session_info.h"
#include "viewer/series/tests/reply_fixture.h"
#include "viewer/settings/reply_options.h"
#include "viewer/settings/step_protocols.h"

namespace {

using namespace seriestest;

class StartupListener : public ::testing::Test {
 protected:
  // Reply options, statistics and step protocols live outside the fixture and would carry over
  // from one test to the next, so they are reset here. The session information is not, and its
  // test has to allow for that.
  void SetUp() override {
    SetStartupReplyServices(&services);
    CReplyOptions::ResetForTest();
    CStartupRequestListener::ResetStatisticsForTest();
    GetStepProtocolManager()->ClearForTest();
  }
  void TearDown() override { SetStartupReplyServices(nullptr); }

  // The dispatch of one reply fed through the zipped wrapper in pieces.
  std::vector<std::string> Dispatch(const std::string& reply, std::size_t piece, bool compress) {
    log.Clear();
    services.studies.clear();
    RecordingListener l(log, false);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    IFileCache::SAsyncZippedRequestListener zipped(&l);
    std::string bytes = reply;
    if (compress) {
      zipped.compressed = true;
      // compressBound gives the largest size the packed data can take. compress2 reads n as the
      // room available and overwrites it with the size used, so the string is cut to n afterwards;
      // otherwise the padding would be fed as reply bytes.
      uLongf n = compressBound(static_cast<uLong>(reply.size()));
      std::string out(n, '\0');
      compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(reply.data()),
                static_cast<uLong>(reply.size()), 6);
      out.resize(n);
      bytes = out;
    }
    EXPECT_TRUE(Feed(zipped, bytes, piece));
    // The end is announced to the wrapper and not to the listener, so that it takes the same way
    // as the bytes.
    zipped.OnComplete();
    return log.Lines();
  }

  Log log;
  RecordingServices services{log};
};

TEST_F(StartupListener, TheDispatchIsTheSameWhateverThePiecesAndTheCompression) {
  ReplyOptions o;
  o.overlays = 2;
  const std::string reply = BuildReply(o);
  // The reference run, uncompressed and in pieces of up to 1 MiB. Pieces of 1 and 7 bytes then
  // split tags, headers and values at many places, and none of that may show in the result.
  const std::vector<std::string> whole = Dispatch(reply, 1 << 20, false);
  for (std::size_t piece : {1u, 7u, 128u, 4096u})
    for (bool compress : {false, true})
      EXPECT_EQ(Dispatch(reply, piece, compress), whole) << piece << (compress ? " compressed" : "");

  // What the one dispatch holds, in order.
  const auto at = [&](const std::string& line) {
    // An absent line gets the index one past the end. Comparing with end therefore tests presence
    // when less and absence when equal, and the order checks fail if their left-hand line is
    // missing.
    return std::find(whole.begin(), whole.end(), line) - whole.begin();
  };
  const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(whole.size());
  EXPECT_LT(at("event session-ready"), at("open CTPHANTOM"));
  EXPECT_LT(at("open CTPHANTOM"), at("event essentials-ready"));
  EXPECT_LT(at("event essentials-ready"), at("image CTPHANTOM IMAGE#1#1 3")) << "essentials before any image";
  EXPECT_LT(at("image CTPHANTOM IMAGE#2#3 3"), at("overlay CTPHANTOM OVERLAY#1#1#1"));
  EXPECT_LT(at("overlay-arrived 0 0"), at("complete CTPHANTOM"));
  EXPECT_EQ(at("event reply-finished"), end - 1);
  // Two series of three images. By now log holds the last run of the loop, which was compared with
  // the reference.
  EXPECT_EQ(log.Count("image "), 6u);
  EXPECT_EQ(log.Count("overlay CTPHANTOM"), 2u);
  for (const char* resource : {
           "resource kind=1 type=8 scope=1 entry= name=CT 2x2 loader=CT 2x2",
           "resource kind=1 type=8 scope=1 entry=default:CTPHANTOM name=CT 2x2 loader=CT 2x2",
           "resource kind=5 type=36 scope=0 entry= name=CT default loader=CT default",
           "resource kind=7 type=9 scope=5 entry= name=W1 loader=W1",
           "resource kind=7 type=9 scope=5 entry= name=W2 loader=W2",
           "resource kind=11 type=32 scope=2 entry= name=Hot loader=Hot",
           "resource kind=11 type=19 scope=1 entry= name=Keys loader=Keys",
           "resource kind=8 type=34 scope=1 entry= name=Default.UserPreferences loader=Default.UserPreferences",
           "resource kind=11 type=23 scope=0 entry= name=default.def_done_but loader=default.def_done_but",
           "modality-filter PT", "modality-filter NM",
       })
    EXPECT_LT(at(resource), end) << resource << "\n" << ::testing::PrintToString(whole);
  EXPECT_EQ(log.Count("color-table-list"), 1u);
  EXPECT_EQ(at("mapping MAP 2"), end) << "only the primary listener hands the mapping on";
}

// Feeds the same reply to a secondary and then to a primary listener. The loads, the mapping and
// milestone 27 must occur once for the primary and not at all for the secondary, while milestones
// 24 and 25 don't depend on the role.
TEST_F(StartupListener, OnlyThePrimaryStartsTheBackgroundLoads) {
  for (bool primary : {false, true}) {
    log.Clear();
    services.studies.clear();
    RecordingListener l(log, primary);
    l.recordMilestones = true;
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    ASSERT_TRUE(Feed(l, BuildReply(), 128));
    l.OnComplete();
    const std::size_t n = primary ? 1u : 0u;
    for (const char* load : {"load done-button", "load user-preferences", "load generic-extend",
                             "load prior-preferences", "mapping MAP 2", "milestone 27"})
      EXPECT_EQ(log.Count(load), n) << load << (primary ? " primary" : " secondary");
    // Six matches the number of image sections in the default reply.
    EXPECT_EQ(log.Count("milestone 25"), 6u);
    EXPECT_EQ(log.Count("milestone 24"), 1u);
  }
}

// A thread waiting for the essentials must be let go by whichever comes first: the closing tag,
// the first complete image, or the end of the reply. Each case stops the feed at a chosen byte,
// looks at the event, then feeds the rest.
TEST_F(StartupListener, TheEssentialsAreReleasedByTheTagTheFirstImageOrTheEnd) {
  struct Case {
    const char* what;
    bool tag;
    int images;
    std::size_t cut;  // bytes fed before the waiter is looked at
    bool released;
  };
  ReplyOptions withTag, withoutTag;
  withoutTag.essentialsTag = false;
  const std::string a = BuildReply(withTag), b = BuildReply(withoutTag);
  // The tag with its line end is 15 characters long, so this points just past the line. The case
  // with 3 bytes less stops before the closing bracket, where the tag can't be recognised yet.
  const std::size_t tagEnd = a.find("</essentials>\r\n") + 15;
  const std::size_t firstImage = b.find("[IMAGE#1#1]");
  // An image section is known to be complete only when the next header arrives. Stopping here
  // leaves the first image open; 12 bytes further, the 11 characters of the second header and one
  // more byte have been fed, and the essentials are released.
  const std::size_t secondImage = b.find("[IMAGE#1#2]");
  const Case cases[] = {
      {"the tag", true, 3, tagEnd, true},
      {"before the tag", true, 3, tagEnd - 3, false},
      {"no tag, first image still open", false, 3, secondImage, false},
      {"no tag, the header after the first image", false, 3, secondImage + 12, true},
      {"no tag, before any image", false, 3, firstImage, false},
  };
  for (const Case& c : cases) {
    const std::string& reply = c.tag ? a : b;
    RecordingListener l(log, true);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    ASSERT_TRUE(Feed(l, reply.substr(0, c.cut), 128));
    // A wait of 0 only asks for the state, so an event that isn't signalled can't hang the test.
    EXPECT_EQ(l.EssentialsReadyEvent().Wait(0) == WAIT_OBJECT_0, c.released) << c.what;
    if (c.released) {
      // Whoever wakes on the event uses the study at once, so it has to be set by then.
      EXPECT_NE(l.GetStudy(), nullptr) << c.what;
    }
    EXPECT_NE(l.ReplyFinishedEvent().Wait(0), WAIT_OBJECT_0) << c.what;
    ASSERT_TRUE(Feed(l, reply.substr(c.cut), 128));
    l.OnComplete();
    for (plat::Event* e : {&l.SessionReadyEvent(), &l.EssentialsReadyEvent(), &l.ReplyFinishedEvent()})
      EXPECT_EQ(e->Wait(0), WAIT_OBJECT_0) << c.what << ": the end signals every event";
    // The next case opens the same study again and must not find this one.
    services.studies.clear();
  }
}

TEST_F(StartupListener, ACutReplySignalsEverythingAndLeavesTheLastSectionUnapplied) {
  const std::string reply = BuildReply();
  // The cut lies 9 bytes after the 11-character header of the sixth image. The five before it,
  // three of series 1 and two of series 2, were each closed by a following header.
  const std::size_t cut = reply.find("[IMAGE#2#3]") + 20;
  RecordingListener l(log, false);
  l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
  ASSERT_TRUE(Feed(l, reply.substr(0, cut), 128));
  l.OnError(L"The connection was reset");
  l.OnComplete();  // a transport may still call it after the error
  EXPECT_TRUE(l.failed);
  EXPECT_EQ(log.Count("image "), 5u) << "IMAGE#2#3 was not complete";
  EXPECT_EQ(log.Count("event reply-finished"), 1u);
  for (plat::Event* e : {&l.SessionReadyEvent(), &l.EssentialsReadyEvent(), &l.ReplyFinishedEvent()})
    EXPECT_EQ(e->Wait(0), WAIT_OBJECT_0);
}

TEST_F(StartupListener, RefusedStudiesAndStudiesWithoutImages) {
  {
    services.refuse = true;
    // Stays at 3 for the second half too, where the reply has no image sections: a study that
    // claims images but gets none is what brings up the box.
    services.imageCount = 3;
    RecordingListener l(log, true);
    ASSERT_TRUE(Feed(l, BuildReply(), 128));
    l.OnComplete();
    EXPECT_EQ(l.EssentialsReadyEvent().Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(l.GetStudy(), nullptr);
    EXPECT_EQ(log.Count("box "), 0u) << "no box for a study that did not open";
  }
  services.refuse = false;
  log.Clear();
  ReplyOptions o;
  o.imagesPerSeries = 0;
  RecordingListener l(log, true);
  l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
  ASSERT_TRUE(Feed(l, BuildReply(o), 128));
  l.OnComplete();
  // A repeated end must not bring the box up a second time.
  l.OnComplete();
  ASSERT_EQ(log.Count("box "), 1u) << "an image-carrying study without image sections shows the box once";
  const auto lines = log.Lines();
  // The count asserted above guarantees a match, so the iterator can be dereferenced.
  const std::string box = *std::find_if(lines.begin(), lines.end(), [](auto& s) { return s.rfind("box ", 0) == 0; });
  // The %s is expected unchanged: the text of the box has to be treated as data and not as a
  // format string.
  EXPECT_NE(box.find("Patient: Phantom^CT %s\nStudy Date/Time: 01/02/2024 10:11:12\nDescription: Head"),
            std::string::npos)
      << box;
}

TEST_F(StartupListener, TheWaitForTheStudysPendingWorkEndsAtShutDownOrWhenItCloses) {
  // The study never reports its pending work as done, so OnComplete blocks until something else
  // ends the wait. That is why it runs on a thread of its own.
  services.pendingForever = true;
  for (int way = 0; way < 2; ++way) {
    RecordingListener l(log, false);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    ASSERT_TRUE(Feed(l, BuildReply(), 128));
    std::thread end([&] { l.OnComplete(); });
    while (services.pendingPolls.load() < 3) std::this_thread::yield();
    // Three polls have been counted, so OnComplete is known to be inside its wait and not merely
    // about to start.
    EXPECT_NE(l.ReplyFinishedEvent().Wait(0), WAIT_OBJECT_0) << "still waiting for the study";
    if (way == 0)
      services.shuttingDown = true;
    else
      services.closed = true;
    end.join();
    EXPECT_EQ(l.ReplyFinishedEvent().Wait(0), WAIT_OBJECT_0);
    services.shuttingDown = false;
    services.closed = false;
    // Without a fresh count the second round would pass the spin loop at once and could look
    // before the wait has begun.
    services.pendingPolls = 0;
    services.studies.clear();
  }
}

TEST_F(StartupListener, TagsThatArePrefixesAndDroppedLines) {
  // Logs both closing hooks, because the list tag begins with the same letters as the shorter
  // color_tables tag. A match on the prefix alone would call the wrong hook.
  struct Probe : RecordingListener {
    using RecordingListener::RecordingListener;
    void OnColorTablesListEnd() override { log.Add("list-end"); }
    void OnColorTablesEnd() override { log.Add("tables-end"); }
  } l(log, false);
  ASSERT_TRUE(Feed(l,
                   "<color_tables_list ProfileType=Group>\n[TABLE NAMES]\n0=Hot\n</color_tables_list>\n"
                   "<study>\n[STUDY_DATA]\n<series>\n[SERIES#1]\n</series>\nkept\n",
                   128));
  EXPECT_EQ(l.GetFileKind(), FILE_STUDY);
  EXPECT_EQ(log.Count("list-end"), 1u);
  EXPECT_EQ(log.Count("tables-end"), 0u);
  // SERIES#1 set this state, and neither the closing series tag nor the loose line after it
  // changes it.
  EXPECT_EQ(l.GetSectionState(), SECTION_SERIES);
}

TEST_F(StartupListener, SectionStatesOfNames) {
  struct Case {
    const wchar_t* name;
    int kind;
    int state;
  };
  // Names match whatever their case. Each number must consist of digits and their count must fit,
  // so SERIES#3a and IMAGE#1 are not recognised. The kind of file decides as well: IMAGE#1#2 is an
  // image in a study, a mapping entry in a mapping, and nothing special in a layout.
  const Case cases[] = {
      {L"study_data", FILE_STUDY, SECTION_STUDY_DATA}, {L"GENERAL", FILE_STUDY, SECTION_GENERAL},
      {L"SERIES#3", FILE_STUDY, SECTION_SERIES},       {L"SERIES#", FILE_STUDY, SECTION_OTHER},
      {L"SERIES#3a", FILE_STUDY, SECTION_OTHER},       {L"image#1#2", FILE_STUDY, SECTION_IMAGE},
      {L"IMAGE#1", FILE_STUDY, SECTION_OTHER},         {L"PICTURE#1#2", FILE_STUDY, SECTION_OTHER},
      {L"Overlay#1#2#3", FILE_STUDY, SECTION_OVERLAY}, {L"IMAGE#1#2", FILE_MAPPING, SECTION_MAPPING},
      {L"IMAGE#1#2", FILE_LAYOUT, SECTION_OTHER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CStartupRequestListener::ClassifySection(c.name, c.kind), c.state) << N(c.name);
  // The key is what stands before the first ampersand, whichever parameter follows it.
  EXPECT_EQ(StudyKeyOfArgument(L"CT1&series=2&image=3"), L"CT1");
  EXPECT_EQ(StudyKeyOfArgument(L"CT1&image=3"), L"CT1");
}

TEST_F(StartupListener, DuplicateAndForeignSections) {
  RecordingListener l(log, false);
  l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
  ASSERT_TRUE(Feed(l,
                   "<study>\n[STUDY_DATA]\nStudy Name=CTPHANTOM\n</essentials>\n"
                   "[IMAGE#1#1]\nImage ID=a\n[IMAGE#1#1]\nImage ID=b\n[IMAGE#1#1]\nImage ID=c\n[IMAGE#1#2]\n",
                   128));
  // The second header closes the first section, which is handed on with ID a. The repeats with b
  // and c are dropped, and IMAGE#1#2 has only just been opened.
  EXPECT_EQ(log.Count("image "), 1u) << "repeated sections are not handed on";
  services.closed = true;
  // The listener keeps its place between feeds, so this line still belongs to IMAGE#1#2. The next
  // header completes that section while the study counts as closed, and it is not made up for
  // later.
  ASSERT_TRUE(Feed(l, "Image ID=d\n[IMAGE#1#3]\n", 128));
  EXPECT_EQ(log.Count("image "), 1u) << "a study no longer open takes nothing";
  services.closed = false;
  ASSERT_TRUE(Feed(l, "Image ID=e\n[General]\n", 128));
  EXPECT_EQ(log.Count("image "), 2u) << "IMAGE#1#2 was recorded as received while closed, IMAGE#1#3 arrives";
}

TEST_F(StartupListener, ConfigurationSectionsSetTheOptions) {
  struct Case {
    const char* what;
    std::string sysconfig;
    bool gspsDicom, gspsPs, kinPs, offline;
    int moveTimeout;
  };
  // DICOM/PS sets both flags of one option, PS alone only the second. A time-out of 100 is what
  // remains when the reply names none, even if the section is present for another setting.
  const Case cases[] = {
      {"both", "[DICOM_SAVE_OPTION]\nSave GSPS=DICOM/PS\nSave KIN=PS\n", true, true, true, false, 100},
      {"PS alone", "[DICOM_SAVE_OPTION]\nSave GSPS=PS\n", false, true, false, false, 100},
      {"offline without time-out", "[LOCAL_OFFLINE]\nOfflineFetchEnabled=true\n", false, false, false, true, 100},
      {"time-out", "[LOCAL_OFFLINE]\nMoveTimeout=250\n", false, false, false, false, 250},
  };
  for (const Case& c : cases) {
    // The options are shared by all listeners, so a value from the previous case would otherwise
    // show up in this one.
    CReplyOptions::ResetForTest();
    RecordingListener l(log, true);
    ASSERT_TRUE(Feed(l, "<sysconfig>\n" + c.sysconfig + "</sysconfig>\n", 128));
    const SReplyOptions o = CReplyOptions::Get();
    EXPECT_EQ(o.saveGspsAsDicom, c.gspsDicom) << c.what;
    EXPECT_EQ(o.saveGspsAsPs, c.gspsPs) << c.what;
    EXPECT_EQ(o.saveKinAsPs, c.kinPs) << c.what;
    EXPECT_EQ(o.offlineFetchEnabled, c.offline) << c.what;
    EXPECT_EQ(o.moveTimeout, c.moveTimeout) << c.what;
  }
  // Repositories are taken from the first reply only.
  const std::string repositories =
      "<sysconfig>\n[REPOSITORIES]\nREPOSITORY_COUNT=2\n[REPOSITORY#1]\nREPOSITORY_ID=r1\nREPOSITORY_NAME=One\n"
      "[REPOSITORY#2]\nREPOSITORY_ID=r2\nREPOSITORY_NAME=Two\n</sysconfig>\n";
  for (int i = 0; i < 2; ++i) {
    RecordingListener l(log, false);
    std::string text = repositories;
    // The second reply keeps the ids and renames r1, so a name that was overwritten would show as
    // Changed.
    if (i == 1) text.replace(text.find("One"), 3, "Changed");
    ASSERT_TRUE(Feed(l, text, 64));
  }
  EXPECT_EQ(CReplyOptions::Repositories().size(), 2u);
  EXPECT_EQ(CReplyOptions::Repositories()[L"r1"], L"One");

  // Response status, step protocol, model names.
  log.Clear();
  RecordingListener l(log, true);
  ASSERT_TRUE(Feed(l,
                   "<ResponseInfo>\n[STATUS]\nStatusCode=2\n</ResponseInfo>\n"
                   "<ResponseInfo>\n[STATUS]\nStatusCode=1\n</ResponseInfo>\n"
                   "<step_prtcl>\n[General]\nName=\nSteps=A\n</step_prtcl>\n"
                   "<step_prtcl>\n[General]\nName=Mammo\nSteps=CC,MLO\n</step_prtcl>\n"
                   "<step_prtcl>\n[General]\nName=Second\nSteps=X\n</step_prtcl>\n"
                   "<Manufacture Model Names List>\n[Manufacture Model Names]\nVivid E9=\n"
                   "</Manufacture Model Names List>\n",
                   128));
  EXPECT_EQ(log.Count("post-app CZor2App::MSG_NON_PRIVILEGE_USER"), 1u) << "status 2 posts nothing";
  // The protocol with the empty name is left out, so Mammo is the first in the list and becomes
  // the default.
  EXPECT_EQ(GetStepProtocolManager()->ProtocolNames(), (std::vector<std::wstring>{L"Mammo", L"Second"}));
  EXPECT_EQ(GetStepProtocolManager()->DefaultProtocolName(), L"Mammo") << "the first valid protocol is the default";
  // The model name is the key of its line; the empty value after the equals sign doesn't matter.
  EXPECT_TRUE(CReplyOptions::IsModelNameListed(L"Vivid E9"));
}

TEST_F(StartupListener, TheSessionIsTakenOnceAndAnUnparseableOneWithholdsTheEvent) {
  RecordingListener bad(log, false);
  // A session block without an account can't be parsed, so its closing tag must not signal the
  // event. Only the end of the reply does.
  ASSERT_TRUE(Feed(bad, "<sessionInfo>\n</sessionInfo>\n", 128));
  EXPECT_NE(bad.SessionReadyEvent().Wait(0), WAIT_OBJECT_0);
  bad.OnComplete();
  EXPECT_EQ(bad.SessionReadyEvent().Wait(0), WAIT_OBJECT_0) << "the end of the reply signals it";

  // The session outlives a single test and may have been loaded by an earlier one. The last check
  // therefore expects the old name in that case, and "first" only if this test was the first to
  // load a session.
  const bool wasLoaded = s_session_info.IsSessionLoaded();
  const std::wstring before = s_session_info.GetAccountName();
  RecordingListener first(log, true), second(log, false);
  ASSERT_TRUE(Feed(first, "<sessionInfo>\n[Account]\nAccountName=first\nSessionID=s1\n</sessionInfo>\n", 128));
  ASSERT_TRUE(Feed(second, "<sessionInfo>\n[Account]\nAccountName=second\nSessionID=s2\n</sessionInfo>\n", 128));
  EXPECT_EQ(first.SessionReadyEvent().Wait(0), WAIT_OBJECT_0);
  // The second listener's data is ignored, but whoever waits on it must still be released.
  EXPECT_EQ(second.SessionReadyEvent().Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(s_session_info.IsSessionLoaded());
  EXPECT_EQ(s_session_info.GetAccountName(), wasLoaded ? before : L"first") << "later sessions change nothing";
}

TEST_F(StartupListener, ShutDownStopsTheTransferAlsoThroughTheCompressedWrapper) {
  const std::string reply = BuildReply();
  uLongf n = compressBound(static_cast<uLong>(reply.size()));
  std::string packed(n, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(reply.data()),
            static_cast<uLong>(reply.size()), 9);
  packed.resize(n);
  RecordingListener l(log, false);
  IFileCache::SAsyncZippedRequestListener zipped(&l);
  zipped.compressed = true;
  // The first half has to be accepted, which shows that the refusal below comes from the shut-down
  // and not from the packed data.
  ASSERT_TRUE(Feed(zipped, packed.substr(0, packed.size() / 2), 64));
  services.shuttingDown = true;
  EXPECT_FALSE(Feed(zipped, packed.substr(packed.size() / 2), 64)) << "the inner false reaches the transport";
  services.shuttingDown = false;
}

}  // namespace
