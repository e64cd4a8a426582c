// The history routes over a history folder: names taken from requests never leave it, stored
// values stay on one line, the notes' line ends, the failure hooks and the transfer states.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "standin/history.h"

namespace fs = std::filesystem;

namespace standin {
namespace {

// Every test runs on a folder of its own, named after the test and the run's seed, so no test sees
// files another one wrote.
class HistoryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("standin_history_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run may have left under the same name, since TearDown would not have
    // run then.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode writes the line ends exactly as given. The temporary stream closes at the end of
  // the statement, so the whole text is on disk before a store reads it.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a search in it simply finds nothing.
  std::string Read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sends one request as the user "reader". An empty result, meaning the store does not own the
  // route, becomes status 599, so a comparison fails readably instead of dereferencing an empty
  // optional.
  HttpReply Get(HistoryStore& store, const std::string& servlet,
                const std::map<std::string, std::string>& query, const std::string& body = "") {
    std::optional<HttpReply> r = store.Handle(servlet, query, body, "reader");
    return r ? *r : HttpReply{599, "", "not a history route", {}, "", false};
  }
  fs::path dir;
};

TEST_F(HistoryRoutes, RequestNamesNeverLeaveTheFolder) {
  Write("getpriors.txt", "xAPRIORS=1");
  Write("getpriors_A1.txt", "xAPRIORS=2");
  fs::create_directories(dir / "sub");
  // Bait one folder down: its text would show up in a reply if a name with a slash were followed.
  Write("sub/getpriors_x.txt", "outside");
  HistoryStore store(dir);
  EXPECT_EQ(Get(store, "getpriors", {{"ncd", "A1"}}).body, "xAPRIORS=2");
  // A name with path parts gets the general getpriors.txt, just as if no study had its own file.
  EXPECT_EQ(Get(store, "getpriors", {{"ncd", "../sub/getpriors_x"}}).body, "xAPRIORS=1");
  EXPECT_EQ(Get(store, "getpriors", {{"zavazuion", "sub/x"}}).body, "xAPRIORS=1");
  // Handle is called directly here because the empty optional is the expected result: these
  // commands belong to some other handler.
  EXPECT_FALSE(store.Handle("studylist", {{"Command", "GetMaxSeriesNumber"}}, "", "reader"));
  EXPECT_FALSE(store.Handle("process_command", {{"action", "CheckOut"}}, "", "reader"));
}

TEST_F(HistoryRoutes, SavedNotesStayOnOneLineAndUseTheChosenLineEnd) {
  HistoryStore store(dir);
  // The line breaks in the study name would start a second note, for study T, if they reached
  // notes.ini as they are.
  EXPECT_EQ(Get(store, "studylist", {{"Command", "SaveNote"}, {"ncdstudy", "S\n[Note]\nNCDSTUDY=T"}, {"type", "NOTE"}},
                "line one\r\nline two|x")
                .status,
            200);
  EXPECT_EQ(Get(store, "studylist", {{"Command", "SaveNote"}, {"type", "NOTE"}}, "no study").status, 400);
  const std::string notes = Read("notes.ini");
  EXPECT_NE(notes.find("NCDSTUDY=S [Note] NCDSTUDY=T\n"), std::string::npos) << notes;
  // Each CR and each LF turns into one space, so the CR LF pair leaves two. The bar is kept as it
  // is.
  EXPECT_NE(notes.find("BODY=line one  line two|x\n"), std::string::npos) << notes;
  // No note is found for T, so the injected header did not create one.
  EXPECT_EQ(Get(store, "studylist", {{"Command", "GetNotes"}, {"ncdstudy", "T"}}).body, "");
  const std::string reply = Get(store, "studylist", {{"Command", "GetNotes"}, {"ncdstudy", "S [Note] NCDSTUDY=T"}}).body;
  // rfind with position 0 can match only at the start, so this is a prefix test. Without
  // options.ini the lines end in \x03.
  EXPECT_EQ(reply.rfind("[General]\x03Number of Notes=1\x03[Note#1]\x03", 0), 0u) << reply;
  // Written after the store was made: the same store must pick up the new line end on its next
  // reply.
  Write("options.ini", "[options]\nnotes_line_end=bar\n");
  EXPECT_EQ(Get(store, "studylist", {{"Command", "GetNotes"}, {"ncdstudy", "S [Note] NCDSTUDY=T"}}).body.rfind("[General]|", 0), 0u);
  // Hidden by id and study only.
  EXPECT_EQ(Get(store, "studylist", {{"Command", "HideNote"}, {"ncdstudy", "T"}, {"ncdnote", "1000"}}).status, 400);
  EXPECT_EQ(Get(store, "studylist", {{"Command", "HideNote"}, {"ncdstudy", "S [Note] NCDSTUDY=T"}, {"ncdnote", "1000"}}).status, 200);
  EXPECT_NE(Read("notes.ini").find("HIDDEN=true"), std::string::npos);
}

TEST_F(HistoryRoutes, HooksAndTransfers) {
  // Hooks are keyed by command (GetOrders) or by servlet (kemoecglist). The delays are in
  // milliseconds.
  Write("options.ini", "[options]\nfail.GetOrders=503\nfail.kemoecglist=header\ndelay.GetCanNotes=50\nbring_online_delay=100\n");
  Write("archive.ini", "[C]\nARCHIVESTATUS=4\n");
  HistoryStore store(dir);
  EXPECT_EQ(Get(store, "studylist", {{"Command", "GetOrders"}, {"ncdstudy", "C"}}).status, 503);
  HttpReply ecg = Get(store, "kemoecglist", {{"mrn", "1"}});
  EXPECT_EQ(ecg.status, 200);
  // The "header" failure keeps status 200 and reports through two headers. ASSERT stops the test
  // here, so the index below stays in range.
  ASSERT_EQ(ecg.headers.size(), 2u);
  EXPECT_EQ(ecg.headers[0].second, "17");
  const auto t0 = std::chrono::steady_clock::now();
  Get(store, "studylist", {{"Command", "GetCanNotes"}});
  // Only the lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  // Asks the store again on each call, so the three checks below follow one study from 4 through 5
  // to 1.
  auto state = [&] { return Get(store, "studylist", {{"Command", "CheckStudyOnlineStatus"}, {"ncdstudy", "C"}}).body; };
  EXPECT_EQ(state(), "[StudyOnlineStatus]\nARCHIVESTATUS=4\n");
  Get(store, "studylist", {{"Command", "TransferStudy"}, {"ncdstudy", "C"}, {"direction", "cold2hot"}});
  EXPECT_EQ(state(), "[StudyOnlineStatus]\nARCHIVESTATUS=5\n");
  // 150 ms outlasts the 100 ms bring_online_delay, after which the study counts as online.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(state(), "[StudyOnlineStatus]\nARCHIVESTATUS=1\n");
  EXPECT_EQ(Get(store, "studylist", {{"Command", "TransferStudy"}, {"ncdstudy", "C"}, {"direction", "x"}}).status, 400);
  // The folder holds no document, yet the reply still starts like a PDF.
  EXPECT_EQ(Get(store, "retrievedocument", {}).body.rfind("%PDF-", 0), 0u);
}

}  // namespace
}  // namespace standin
