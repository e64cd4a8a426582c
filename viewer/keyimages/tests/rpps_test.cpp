// Reduced presentation states: the objects encoded big endian, zipped as "1" ... "n" and posted
// with the study-part save request to a python3 servlet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/app_state.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/res_store.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

// CollectTrace holds this lock while it appends. The test clears the text before it installs the
// hook and reads it after the previous hook is back, so those accesses go without the lock.
std::mutex g_traceMutex;
std::wstring g_traces;

void CollectTrace(const wchar_t* text, int) {
  std::lock_guard<std::mutex> guard(g_traceMutex);
  g_traces += text;
}

// The search resumes one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t Count(const std::wstring& text, const std::wstring& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ReducedStates : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    SilentMode = true;  // a failed save is reported: no box waits for an answer here
    dir = ScratchDir();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
    // The child replaces itself with the python3 server. It reaches _exit only when execlp fails,
    // and _exit leaves without running the parent's exit handlers a second time.
    server = ::fork();
    if (server == 0) {
      ::execlp("python3", "python3", ZOR_TEST_DATA "/studypart_server.py", dir.c_str(), nullptr);
      ::_exit(127);
    }
    // The server runs in its own process and announces its port through a file. The wait lasts at
    // most 200 * 25 ms, about 5 seconds; without the file the read below leaves port at 0.
    for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream(dir / "port") >> port;
    // A fatal failure here skips the test body, but TearDown still runs and ends the child.
    ASSERT_GT(port, 0);
    transport = std::make_unique<CHttpStudyPartTransport>(L"http://127.0.0.1:" + std::to_wstring(port) + L"/servlet/");
    SetStudyPartTransport(transport.get());
  }
  void TearDown() override {
    // Both registrations are raw pointers to objects the fixture owns. They are withdrawn here
    // because the members are destroyed only after TearDown.
    SetStudyPartTransport(nullptr);
    SetUidGenerator(nullptr);
    ::unsetenv("ZOR_SPLIT_ALL_GSPS");
    // After a failed fork the value is -1, and kill with -1 would signal every process the user
    // may signal. Waiting for the child also ensures it no longer writes into the directory
    // removed next.
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    fs::remove_all(dir);
  }
  // A reduced state over three CT images written as three objects.
  std::unique_ptr<CBasePresentationState> State(const std::wstring& type) {
    ::setenv("ZOR_SPLIT_ALL_GSPS", "1", 1);
    const auto files = SampleFiles("CTPHANTOM/S1", 3);
    // The state is built on a raw pointer to this study, and the next call of State replaces it. A
    // test must therefore be done with one state before it asks for another.
    study = std::make_unique<CSampleStudy>(ReadSampleImage(files[0]));
    auto state = std::make_unique<CBasePresentationState>(study.get(), type);
    ImageDisplayRecord look;
    look.colorTable = {40, 400, L""};
    for (const auto& f : files) AddImage(*state, ReadSampleImage(f), look);
    return state;
  }
  fs::path dir;
  pid_t server = -1;
  int port = 0;
  std::unique_ptr<CGuidManager> uids;
  std::unique_ptr<CHttpStudyPartTransport> transport;
  std::unique_ptr<CSampleStudy> study;
};

TEST(ReducedStateTransport, KindBySecurityOptionAndLocation) {
  // With security 0, kinds 4, 7 and 8 become 2 and the others keep their number; with 1 or 2 the
  // result is 3 whatever the location kind.
  const int expected[3][10] = {
      // location kinds 0 .. 9
      {0, 1, 2, 3, 2, 5, 6, 2, 2, 9},  // security 0: a configured HTTPS kind is kept
      {3, 3, 3, 3, 3, 3, 3, 3, 3, 3},  // security 1
      {3, 3, 3, 3, 3, 3, 3, 3, 3, 3},  // security 2
  };
  for (int security = 0; security < 3; ++security)
    for (int kind = 0; kind < 10; ++kind)
      EXPECT_EQ(StudyPartTransportKind(security, kind), expected[security][kind]) << security << " " << kind;
  EXPECT_EQ(StudyPartTransportKind(3, 4), 2);
}

TEST_F(ReducedStates, TheArchiveHoldsOneBigEndianObjectPerEntry) {
  auto state = State(L"RPPS");
  auto modules = state->CreateDicomModules();
  ASSERT_EQ(modules.size(), 3u);
  ASSERT_TRUE(state->SaveModulesToServer(modules));
  // A successful save empties the list, so nothing is left for the test to delete; the refused
  // save in the next test leaves the modules with the caller.
  EXPECT_TRUE(modules.empty());
  EXPECT_TRUE(state->IsSaved());
  EXPECT_EQ(state->GetReplyText(), L"part 42");
  std::stringstream query;
  query << std::ifstream(dir / "query-1.txt").rdbuf();
  EXPECT_EQ(query.str(), "/servlet/studypart?action=save&ncdStudy=4711&type=RPPS");
  const fs::path out = dir / "entries";
  const std::string names = Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "print(','.join(z.namelist())); z.extractall(sys.argv[2])\" " +
                                  (dir / "body-1.bin").string() + " " + out.string());
  // The names come in archive order, and the line break is the one print adds.
  EXPECT_EQ(names, "1,2,3\n");
  for (const char* entry : {"1", "2", "3"}) {
    SCOPED_TRACE(entry);
    const std::string dump = Shell("dcmdump " + (out / entry).string());
    EXPECT_NE(dump.find("# Used TransferSyntax: Big Endian Explicit"), std::string::npos) << dump;
    EXPECT_NE(dump.find("RPPS for exam_ckey 815"), std::string::npos);
    const std::string check = Shell("dcmpschk " + (out / entry).string());
    EXPECT_NE(check.find("Test passed."), std::string::npos) << check;
  }
}

TEST_F(ReducedStates, ServerFaultsAndOtherTypesPostNothingSaved) {
  for (const char* fault : {"fail", "reset"}) {
    SCOPED_TRACE(fault);
    auto state = State(L"RPPS");
    auto modules = state->CreateDicomModules();
    // The server shares no memory with the test, so an empty file named after the fault is how the
    // fault is requested.
    std::ofstream(dir / fault) << "";
    // Cleared in each round, so the counts below cover just the one failing save.
    g_traces.clear();
    LogOutputHookFn previous = LogOutputHook.exchange(&CollectTrace);
    EXPECT_FALSE(state->SaveModulesToServer(modules));
    LogOutputHook.exchange(previous);
    // The failure is reported once, with its request and the user's text.
    EXPECT_EQ(Count(g_traces, L"Failed Saving to Server"), 1u) << g_traces;
    EXPECT_EQ(Count(g_traces, L"CStudyPart::SaveFromServer failed. Parameters: studypart?action=save&ncdStudy=4711&type=RPPS."), 1u);
    EXPECT_EQ(Count(g_traces, L"Saved RPPS"), 0u);
    EXPECT_FALSE(state->IsSaved());
    EXPECT_TRUE(state->GetReplyText().empty());
    // The servlet answers again after the fault.
    modules = state->CreateDicomModules();
    EXPECT_TRUE(state->SaveModulesToServer(modules));
    EXPECT_TRUE(state->IsSaved());
  }
  // "rpps" is not a reduced state for the save, though its objects say "RPPS" when loaded.
  auto lower = State(L"rpps");
  // The type is compared with its case, so the lower-case spelling does not count as "RPPS".
  EXPECT_FALSE(lower->IsRpps());
  auto modules = lower->CreateDicomModules();
  EXPECT_EQ(static_cast<SPresentationStateModule*>(modules[0].module)->contentDescription.Value(),
            L"GSPS for exam_ckey 815");
  EXPECT_FALSE(lower->SaveModulesToServer(modules));
  EXPECT_FALSE(modules.empty());
  // The refused save left the modules in the list, so they are deleted here.
  for (auto& e : modules) delete e.module;
  // The loop saved successfully twice, so a body numbered 3 would show that the refused save had
  // been posted.
  EXPECT_FALSE(fs::exists(dir / "body-3.bin"));
}

}  // namespace
