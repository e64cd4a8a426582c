// The reading-control and study-status requests against the stand-in over HTTPS, read back
// from its request log.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/app/reading_requests.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

model_test::StandinPeer& Peer() {
  return model_test::StandinPeer::Get("zor_app_reading_standin", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM,
                                      ZOR_SAMPLES);
}

class ReadingRequests : public ::testing::Test {
 protected:
  // Runs once before the first test. The session opened here is shared by the tests, and SetUp
  // checks its outcome through s_loaded.
  static void SetUpTestSuite() {
    SilentMode = true;
    model_test::StandinPeer& peer = Peer();
    s_loaded = model_test::OpenStandinSession(peer);
  }
  void SetUp() override {
    ASSERT_FALSE(Peer().Value(L"port").empty()) << "no stand-in";
    ASSERT_TRUE(s_loaded);
    // The log grows over the whole suite, so its length here marks where this test's own lines
    // begin.
    m_logStart = Peer().Log().size();
  }
  // Lines of this test's part of the request log that hold the text.
  int Count(const std::string& text) {
    std::istringstream in(Peer().Log().substr(m_logStart));
    int n = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string Pid() { return "&pid=" + std::to_string(plat::ProcessId()); }
  static bool s_loaded;
  std::size_t m_logStart = 0;
};
bool ReadingRequests::s_loaded = false;

TEST_F(ReadingRequests, CheckOutKeepAliveAndCheckIn) {
  EXPECT_TRUE(StartReadingControlThread(L"CheckOut", L"CTPHANTOM", true));
  // The path may carry a session id or go straight to the query. The two counts are added, so
  // exactly one request in either form passes.
  EXPECT_EQ(Count("/process_command;jsessionid=") + Count("/process_command?"), 1) << Peer().Log();
  EXPECT_EQ(Count("action=CheckOut&list=CTPHANTOM" + Pid()), 1) << Peer().Log();
  // The last argument is false here, unlike the calls around it, so the threads are joined before
  // the log is read; otherwise the line might not be there yet.
  ASSERT_TRUE(StartReadingControlThread(L"KeepCheckOut", L"CTPHANTOM CTJ2K", false));
  JoinReadingControlThreads();
  // The space between the two study ids has to arrive encoded as %20, in one list parameter.
  EXPECT_EQ(Count("action=KeepCheckOut&list=CTPHANTOM%20CTJ2K" + Pid()), 1) << Peer().Log();
  EXPECT_TRUE(StartReadingControlThread(L"CheckIn", L"CTPHANTOM", true));
  EXPECT_EQ(Count("action=CheckIn&list=CTPHANTOM" + Pid()), 1) << Peer().Log();
  // A study the server does not know fails; an empty list sends nothing.
  EXPECT_FALSE(StartReadingControlThread(L"CheckOut", L"NOSUCHSTUDY", true));
  // Taken after the unknown study's request, which may have logged lines of its own. From here on
  // the log must not grow by a single byte.
  const std::size_t before = Peer().Log().size();
  EXPECT_FALSE(StartReadingControlThread(L"CheckOut", L"", true));
  EXPECT_FALSE(StartReadingControlThread(L"KeepCheckOut", L"", false));
  EXPECT_EQ(Peer().Log().size(), before);
}

TEST_F(ReadingRequests, TheStatusMarksGoOutAsModifyStudy) {
  struct Case {
    const wchar_t* action;
    const char* logged;
  };
  for (Case c : {Case{L"markDictated", "action=markDictated&id=CTPHANTOM"},
                 Case{L"markQC", "action=markQC&id=CTPHANTOM"},
                 Case{L"markReviewed", "action=markReviewed&id=CTPHANTOM"}}) {
    EXPECT_TRUE(ModifyStudy(L"CTPHANTOM", c.action));
    EXPECT_EQ(Count(c.logged), 1) << Peer().Log();
  }
  // One line for each of the three marks. The count comes before the unknown study's call, which
  // could add another.
  EXPECT_EQ(Count("/modifystudy"), 3);
  EXPECT_FALSE(ModifyStudy(L"NOSUCHSTUDY", L"markQC"));
}

}  // namespace
