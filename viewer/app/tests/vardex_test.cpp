// The viewer program against the stand-in PACS server over HTTPS: the start-up requests, the
// session login, the failures a user sees, the parent application's messages, the stages and
// the shut-down on SIGTERM. The parent is the tool zor-thread-msg; peers that fail or cut a
// reply are python3 servers, the untrusted server is openssl s_server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so callers can poll for a file that another process has
// yet to write.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character after a hit, so overlapping occurrences count as well.
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::wstring W(const fs::path& p) { return plat::Utf8ToWide(p.string()); }

// Runs a shell command line; its exit code.
int Shell(const std::string& command, DWORD timeout = 120000) {
  plat::ProcessStart start;
  start.program = "/bin/sh";
  start.args = {L"-c", plat::Utf8ToWide(command)};
  plat::Process process;
  // A failed start gives -1 and a timeout gives -2 after ending the process, so neither can be
  // mistaken for the exit code 0 that callers expect.
  if (process.Start(start) != ERROR_SUCCESS) return -1;
  if (process.Wait(timeout) != WAIT_OBJECT_0) {
    process.Terminate(9);
    return -2;
  }
  DWORD code = 0;
  process.GetExitCode(&code);
  return static_cast<int>(code);
}

bool WaitFor(const std::function<bool()>& condition, std::uint32_t ms) {
  // The unsigned difference stays right when the tick counter wraps around. The last look after
  // the deadline catches a condition that became true during the final sleep.
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < ms; plat::Sleep(20))
    if (condition()) return true;
  return condition();
}

// A stand-in server over HTTPS on the samples, with the user demo, and a private settings
// tree for the viewer that trusts the server's certificate.
class VardexTest : public ::testing::Test {
 protected:
  // Prepares files but starts no server, because some tests bring their own peer. The directory
  // carries process id and test name, so parallel runs do not share files.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("zor-vardex-" + std::to_string(plat::ProcessId()) + "-" + info->name());
    fs::remove_all(dir_);
    // Environment points the configuration root at cfg, and WriteSettings puts its file into this
    // subdirectory.
    fs::create_directories(dir_ / "cfg" / "zor" / "Unknown");
    const std::string d = dir_.string();
    ASSERT_EQ(0, Shell("'" ZOR_STANDIN "' make-cert --cert '" + d + "/cert.pem' --key '" + d +
                       "/key.pem' >/dev/null"));
    // The password goes in through standard input and must match the one in params.txt for the
    // login to succeed.
    ASSERT_EQ(0, Shell("printf 'pw-123\\n' | '" ZOR_STANDIN "' add-user --config '" + d +
                       "/standin.ini' --user demo --full-name Demo >/dev/null"));
    WriteSettings("");
    // Tests pass these files with /p=, which keeps the password off the viewer's command line.
    WriteParameters("params.txt", "/login=demo:pw-123\n");
    WriteParameters("wrong.txt", "/login=demo:not-it\n");
  }
  void TearDown() override {
    // Tests with their own peer leave this process unstarted. The wait comes before the directory
    // is removed, since the server's log is written there.
    if (server_.IsStarted()) {
      server_.Terminate(0);
      server_.Wait(5000);
    }
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void WriteSettings(const std::string& extra) {
    // Replaces the whole file. The extra lines follow CAFile directly and so belong to the
    // TRANSPORT section.
    std::ofstream(dir_ / "cfg" / "zor" / "Unknown" / "Zor2.ini")
        << "[TRANSPORT]\nCAFile=" << (dir_ / "cert.pem").string() << "\n" << extra;
  }
  void WriteParameters(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    // The file holds a login, so only its owner may read or write it.
    fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  void StartServer() {
    plat::ProcessStart start;
    start.program = "/bin/sh";
    const std::string d = dir_.string();
    // With exec the shell becomes the server, so Terminate reaches the server itself and not a
    // shell in front of it. Port 0 lets the system choose a free port, which the server reports
    // through the port file.
    start.args = {L"-c", plat::Utf8ToWide("exec '" ZOR_STANDIN "' serve --config '" + d +
                                          "/standin.ini' --archive '" ZOR_SAMPLES
                                          "' --https-port 0 --cert '" + d + "/cert.pem' --key '" +
                                          d + "/key.pem' --port-file '" + d + "/ports' 2>'" + d +
                                          "/server.log'")};
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), server_.Start(start));
    // The file may be missing or still empty at first, so the wait is for its content. The number
    // starts 6 characters after the start of "https=", and stoi stops at the first character that
    // is not a digit.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(dir_ / "ports").find("https=") != std::string::npos; }, 30000));
    const std::string ports = ReadAll(dir_ / "ports");
    port_ = std::stoi(ports.substr(ports.find("https=") + 6));
  }
  std::string Environment() const {
    const std::string d = dir_.string();
    // The private directories keep the user's own settings, data and cache out of the run. The
    // string ends in a space because it is put directly in front of a command.
    return "XDG_CONFIG_HOME='" + d + "/cfg' XDG_DATA_HOME='" + d + "/data' XDG_CACHE_HOME='" + d +
           "/cache' XDG_RUNTIME_DIR='" + d + "/run' QT_QPA_PLATFORM=offscreen ZOR_DEBUG_OUTPUT=1 " +
           "ZOR_PROMPT_SCRIPT='" + d + "/answers.txt' ZOR_PROMPT_LOG='" + d + "/prompts.log' ";
  }
  std::string Server(int port = 0) const {
    // A port of 0 means the server started by StartServer; another value points the viewer at a
    // peer of the test's own.
    return "/server=127.0.0.1:" + std::to_string(port ? port : port_) + " /site=zor /security=1 ";
  }
  // The viewer under its parent tool; the tool's output in parent.txt, the viewer's trace in
  // viewer.txt. Returns the tool's exit code.
  int RunWithParent(const std::string& viewerArgs, const std::string& toolArgs = "--handshake") {
    const std::string d = dir_.string();
    // Blocks until the tool has ended. Both output files are overwritten on each run, so Parent
    // and Trace show the latest run only.
    return Shell(Environment() + "'" ZOR_THREAD_MSG "' " + toolArgs + " -- '" ZOR_VARDEX "' " +
                 viewerArgs + " >'" + d + "/parent.txt' 2>'" + d + "/viewer.txt'");
  }
  std::string Parent() const { return ReadAll(dir_ / "parent.txt"); }
  std::string Trace() const { return ReadAll(dir_ / "viewer.txt"); }
  std::string ServerLog() const { return ReadAll(dir_ / "server.log"); }

  fs::path dir_;
  plat::Process server_;
  int port_ = 0;
};

TEST_F(VardexTest, LogsInSendsOneStartupRequestPerStudyAndTellsTheParent) {
  StartServer();
  ASSERT_EQ(0, RunWithParent(Server() + "/p=" + (dir_ / "params.txt").string() +
                             " /load_quit CTPHANTOM CTRLE MRHEAD"));
  const std::string log = ServerLog();
  // One request for each study, and the loop below checks that each was answered with 200.
  EXPECT_EQ(3, Count(log, "GET /viewerstartup?"));
  for (const char* study : {"study=CTPHANTOM 200", "study=CTRLE 200", "study=MRHEAD 200"})
    EXPECT_NE(std::string::npos, log.find(study)) << log;
  const std::string trace = Trace();
  EXPECT_NE(std::string::npos, trace.find("3 out of 3 succeeded"));
  EXPECT_NE(std::string::npos, trace.find("LEAVE CZor2App::WaitForStage( CREATE_MAINFRAME )"));
  EXPECT_NE(std::string::npos, trace.find("Study objects deleted"));
  // The trace may say that a login took place but must not contain the password.
  EXPECT_EQ(std::string::npos, trace.find("pw-123"));
  const std::string parent = Parent();
  EXPECT_NE(std::string::npos, parent.find("1064 1075 ")) << parent;
  // The number is (128 << 16) | 0x429: 128 * 65536 = 8388608, plus 1065.
  EXPECT_NE(std::string::npos, parent.find("1064 8389673 ")) << parent;
  // The two lines are matched together, so a second exit message or a failing exit code would
  // break the test.
  EXPECT_NE(std::string::npos, parent.find("exit messages 1\nexit code 0")) << parent;
}

TEST_F(VardexTest, WithoutAStudyLogsInThroughTheSessionInformation) {
  StartServer();
  // With no study named, the login cannot ride on a start-up request, so the session information
  // request has to carry it.
  ASSERT_EQ(0, RunWithParent(Server() + "/p=" + (dir_ / "params.txt").string() + " /load_quit"));
  EXPECT_NE(std::string::npos, ServerLog().find("GET /sessioninfo?"));
  EXPECT_EQ(0, Count(ServerLog(), "viewerstartup"));
  EXPECT_NE(std::string::npos, Parent().find("exit code 0"));
}

TEST_F(VardexTest, AWrongPasswordEndsWithTheErrorBox) {
  StartServer();
  ASSERT_EQ(0, RunWithParent(Server() + "/p=" + (dir_ / "wrong.txt").string() + " CTPHANTOM"));
  const std::string prompts = ReadAll(dir_ / "prompts.log");
  // Compares the position, not just the presence: the error box has to be the first entry in the
  // prompt log.
  EXPECT_EQ(0u, prompts.find("ZOR|Error: ")) << prompts;
  EXPECT_EQ(std::string::npos, prompts.find("not-it"));
  const std::string parent = Parent();
  // The message seen after a successful start must be missing, and the parent is told 1079
  // instead, with exit code 1.
  EXPECT_EQ(std::string::npos, parent.find("1064 1075 ")) << parent;
  EXPECT_NE(std::string::npos, parent.find("1064 1079 ")) << parent;
  EXPECT_NE(std::string::npos, parent.find("exit messages 1\nexit code 1")) << parent;
}

TEST_F(VardexTest, AnUntrustedServerSeesNoRequestLine) {
  const std::string d = dir_.string();
  // This certificate is signed by itself and differs from the one named as CAFile, so the viewer
  // has no ground to accept it.
  ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" + d +
                     "/other.key' -out '" + d + "/other.pem' >/dev/null 2>&1"));
  // The port has to be known before openssl starts, so it is derived from the process id to make
  // clashes between parallel runs unlikely. Process 45678 gets 20000 + 5678 = 25678.
  const int port = 20000 + static_cast<int>(plat::ProcessId() % 20000);
  plat::Process tls;
  plat::ProcessStart start;
  start.program = "/bin/sh";
  start.args = {L"-c", plat::Utf8ToWide("exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
                                        " -cert '" + d + "/other.pem' -key '" + d + "/other.key' >'" + d +
                                        "/tls.txt' 2>&1")};
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), tls.Start(start));
  // This server writes no port file to wait for, so it gets a fixed time to start listening.
  plat::Sleep(500);
  RunWithParent(Server(port) + "/p=" + (dir_ / "params.txt").string() + " CTPHANTOM");
  tls.Terminate(0);
  tls.Wait(5000);
  // s_server prints the decrypted data it receives. A GET in its output would mean that the viewer
  // sent its request before turning the certificate down.
  EXPECT_EQ(std::string::npos, ReadAll(dir_ / "tls.txt").find("GET ")) << ReadAll(dir_ / "tls.txt");
  EXPECT_EQ(0u, ReadAll(dir_ / "prompts.log").find("ZOR|Error: "));
  EXPECT_NE(std::string::npos, Parent().find("exit code 1"));
}

// python3 peers that answer the start-up request with a server error or cut the reply.
TEST_F(VardexTest, FailedAndCutRepliesEndTheStartup) {
  const std::string d = dir_.string();
  // The peer writes its chosen port to the file named by its second argument and closes each
  // connection after one answer. In the cut mode it announces 100000 bytes but sends just the
  // first lines.
  std::ofstream(dir_ / "peer.py") << R"(import socket, sys
mode = sys.argv[1]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0)); s.listen(8)
open(sys.argv[2], 'w').write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept(); c.recv(65536)
    if mode == 'fail':
        c.sendall(b'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n')
    else:
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<study>\r\n[STUDY_DATA]\r\n')
    c.close()
)";
  // The python peers speak plain HTTP, and the command lines for them leave out /security=1. The
  // login therefore needs this setting.
  WriteSettings("AllowPasswordOverHttp=1\n");
  for (const std::string mode : {"fail", "cut"}) {
    // Files from the first round would mislead the second: the old port would end the wait below
    // at once, and the old prompt log could satisfy the check for an error box.
    fs::remove(dir_ / "port.txt");
    fs::remove(dir_ / "prompts.log");
    plat::Process peer;
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {W(dir_ / "peer.py"), plat::Utf8ToWide(mode), W(dir_ / "port.txt")};
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), peer.Start(start));
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir_ / "port.txt").empty(); }, 10000));
    const int port = std::stoi(ReadAll(dir_ / "port.txt"));
    const std::uint32_t t0 = plat::TickCount();
    RunWithParent("/server=127.0.0.1:" + std::to_string(port) + " /site=zor /p=" + d + "/params.txt CTPHANTOM");
    // The bound catches a viewer that goes on waiting for the rest of a reply after the connection
    // has closed.
    EXPECT_LT(plat::TickCount() - t0, 30000u) << mode;
    peer.Terminate(0);
    peer.Wait(5000);
    EXPECT_EQ(0u, ReadAll(dir_ / "prompts.log").find("ZOR|Error: ")) << mode;
    EXPECT_NE(std::string::npos, Parent().find("exit messages 1\nexit code 1")) << mode << Parent();
  }
}

// A peer that takes the request and never answers: SIGTERM ends the start-up's wait at once,
// no box is shown, and the viewer ends once the stalled transfer has given up.
TEST_F(VardexTest, AStalledReplyDoesNotHangTheStartup) {
  // The list keeps the accepted sockets referenced. Without it python would close them, and the
  // viewer would see the connection end instead of a stall.
  std::ofstream(dir_ / "stall.py") << R"(import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0)); s.listen(8)
open(sys.argv[1], 'w').write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept(); c.recv(65536); held.append(c)
)";
  WriteSettings("AllowPasswordOverHttp=1\n");
  plat::Process peer;
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {W(dir_ / "stall.py"), W(dir_ / "port.txt")};
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), peer.Start(start));
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir_ / "port.txt").empty(); }, 10000));
  const std::string d = dir_.string();
  plat::Process tool;
  plat::ProcessStart run;
  // Started directly rather than through Shell, because the test has to signal the viewer while it
  // is still running.
  run.program = "/bin/sh";
  run.args = {L"-c", plat::Utf8ToWide(Environment() + "exec '" ZOR_THREAD_MSG "' -- '" ZOR_VARDEX "' /server=127.0.0.1:" +
                                      ReadAll(dir_ / "port.txt") + " /site=zor /p=" + d + "/params.txt CTPHANTOM >'" +
                                      d + "/parent.txt' 2>'" + d + "/viewer.txt'")};
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), tool.Start(run));
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Requesting 1 studies") != std::string::npos; }, 30000));
  // The trace line is written around the sending of the request; the pause gives the request time
  // to reach the peer.
  plat::Sleep(500);
  const std::string parent = Parent();
  // The first line of the tool's output has an 8-character label and then the viewer's process id.
  // With the line's end at position 13, the characters 8 to 12 are taken.
  const std::string pid = parent.substr(8, parent.find('\n') - 8);
  EXPECT_EQ(0, Shell("kill -TERM " + pid));
  // The short limit shows that the signal ended the wait, since the transfer itself is still
  // stalled. The process may take much longer to end, hence the long wait below.
  EXPECT_TRUE(WaitFor([&] { return Trace().find("0 out of 1 succeeded") != std::string::npos; }, 2000)) << Trace();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), tool.Wait(120000));
  peer.Terminate(0);
  peer.Wait(5000);
  // The log is empty both when no box was shown and when the file was not created.
  EXPECT_TRUE(ReadAll(dir_ / "prompts.log").empty());
  EXPECT_NE(std::string::npos, Trace().find("Study objects deleted"));
  EXPECT_NE(std::string::npos, Parent().find("exit messages 1\n")) << Parent();
}

// SIGTERM while the start-up is held at a stage, and while the viewer idles: it ends in
// order, and the parent gets exactly one exit message.
TEST_F(VardexTest, SigtermEndsInOrderInAStageAndWhileIdle) {
  StartServer();
  const std::string d = dir_.string();
  struct Case {
    std::string args;
    std::string waitFor;
    std::string exitMessage;
  };
  // The first case lets start-up pass GET_STUDY_FILE and holds it before the main frame, so the
  // parent is told 1079. The second waits until the viewer is ready, and its exit message carries
  // (128 << 16) | 0x429 = 8389673.
  const Case cases[] = {
      {"/stage=GET_STUDY_FILE:1 CTPHANTOM", "ENTER CZor2App::WaitForStage( CREATE_MAINFRAME )", "1064 1079 "},
      {"CTPHANTOM", "1064 1075 ", "1064 8389673 "},
  };
  for (const Case& c : cases) {
    plat::Process tool;
    plat::ProcessStart start;
    start.program = "/bin/sh";
    start.args = {L"-c", plat::Utf8ToWide(Environment() + "exec '" ZOR_THREAD_MSG "' -- '" ZOR_VARDEX "' " +
                                          Server() + "/p=" + d + "/params.txt " + c.args + " >'" + d +
                                          "/parent.txt' 2>'" + d + "/viewer.txt'")};
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), tool.Start(start));
    // One marker comes from the viewer's trace and the other from the tool's output, so both texts
    // are searched together.
    ASSERT_TRUE(WaitFor([&] { return (Trace() + Parent()).find(c.waitFor) != std::string::npos; }, 60000))
        << c.args << Trace();
    const std::string parent = Parent();
    const std::string pid = parent.substr(8, parent.find('\n') - 8);
    // The login's value does not stand in the viewer's argument memory.
    EXPECT_EQ(std::string::npos, ReadAll("/proc/" + pid + "/cmdline").find("pw-123"));
    EXPECT_EQ(0, Shell("kill -TERM " + pid));
    // The output is read again only after the tool has ended, when the closing lines are complete.
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), tool.Wait(60000)) << c.args;
    const std::string trace = Trace();
    EXPECT_NE(std::string::npos, trace.find("CZor2App::ExitInstance()")) << c.args;
    EXPECT_NE(std::string::npos, trace.find("Study objects deleted")) << c.args;
    EXPECT_NE(std::string::npos, Parent().find(c.exitMessage)) << c.args << Parent();
    EXPECT_NE(std::string::npos, Parent().find("exit messages 1\n")) << c.args << Parent();
  }
}

// The parent's hand-shake with thread 0 forgets the parent: no exit message follows.
TEST_F(VardexTest, AHandshakeWithoutAThreadForgetsTheParent) {
  StartServer();
  const std::string d = dir_.string();
  plat::Process tool;
  plat::ProcessStart start;
  start.program = "/bin/sh";
  // The tool posts message 1067 with the value 0 once the viewer is ready; that value is the
  // thread to answer to.
  start.args = {L"-c", plat::Utf8ToWide(Environment() + "exec '" ZOR_THREAD_MSG "' --post-after-ready 1067:0 -- '" ZOR_VARDEX
                                        "' " + Server() + "/p=" + d + "/params.txt CTPHANTOM >'" + d +
                                        "/parent.txt' 2>'" + d + "/viewer.txt'")};
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), tool.Start(start));
  ASSERT_TRUE(WaitFor([&] { return Parent().find("1064 1075 ") != std::string::npos; }, 60000)) << Trace();
  // Gives the viewer time to handle the posted message. Ended too soon, it would still know its
  // parent and send the exit message.
  plat::Sleep(500);
  const std::string parent = Parent();
  EXPECT_EQ(0, Shell("kill -TERM " + parent.substr(8, parent.find('\n') - 8)));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), tool.Wait(60000));
  // The viewer still ends with code 0; just the message to the parent is gone.
  EXPECT_NE(std::string::npos, Parent().find("exit messages 0\nexit code 0")) << Parent();
  EXPECT_EQ(std::string::npos, Parent().find("1064 1067 ")) << Parent();
}

TEST_F(VardexTest, CommandLineFromTheEnvironmentAndTheSettingsTool) {
  StartServer();
  const std::string d = dir_.string();
  const std::string line = Server() + "/login=demo:pw-123 /load_quit CTPHANTOM";
  // Nothing follows the viewer's name here, so server, login and study can come only from the
  // environment variable.
  ASSERT_EQ(0, Shell("ZOR_VIEWER_COMMAND_LINE='" + line + "' " + Environment() + "'" ZOR_THREAD_MSG "' -- '" ZOR_VARDEX
                     "' >'" + d + "/parent.txt' 2>'" + d + "/viewer.txt'"));
  EXPECT_NE(std::string::npos, ServerLog().find("study=CTPHANTOM 200"));
  EXPECT_NE(std::string::npos, Parent().find("exit code 0"));
  // The trace shows the login switch with its value cut off and the other arguments intact.
  EXPECT_NE(std::string::npos, Trace().find(" /login /load_quit CTPHANTOM\n")) << Trace();
  EXPECT_EQ(std::string::npos, Trace().find("pw-123"));

  // This tool parses a line and prints the resulting settings, so no server is involved. The path
  // after the host is cut from "h/web", a rate of 3 seconds becomes 3000 ms, and the repeated X is
  // kept once, which makes Y study 1.
  ASSERT_EQ(0, Shell("'" ZOR_CMDLINE "' /server=h/web /tsl /login=a:b /keepcheckoutrate=3 X X Y >'" + d +
                     "/settings.txt' 2>/dev/null"));
  const std::string settings = ReadAll(dir_ / "settings.txt");
  for (const char* expected : {"kind=7\n", "server=h\n", "web_suffix_cut=true\n", "login=(given)\n",
                               "keep_checkout_ms=3000\n", "study[0]=X\nstudy[1]=Y\n"})
    EXPECT_NE(std::string::npos, settings.find(expected)) << expected << settings;
  EXPECT_EQ(std::string::npos, settings.find("a:b"));
}

}  // namespace

#include "platform/base/env.h"
#include "viewer/app/zor_app.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// One study through its own start-up request, in this process, against the stand-in.
TEST_F(VardexTest, LoadStudyAsyncWaitsForItsOwnRequest) {
  StartServer();
  InstallLibCurlCacheCreator();
  STransportSettings transport;
  // The viewer's code runs inside the test process here, so the certificate is set directly rather
  // than through the settings file.
  transport.caFile = (dir_ / "cert.pem").string();
  SetTransportSettings(transport);
  CZor2App app({});
  SLoadCtrlRecord ctrl;
  ctrl.m_nKind = 2;
  ctrl.m_sServer = L"127.0.0.1:" + std::to_wstring(port_);
  ctrl.m_sLogin = L"demo:pw-123";
  // Corresponds to /security=1 on the command lines of the other tests; the server offers HTTPS
  // only.
  GetCommandLineSettings().webSecurity = 1;
  auto study = app.LoadStudyAsync(L"CTPHANTOM", ctrl, true);
  ASSERT_NE(nullptr, study);
  // The closing tag shows that the call returned with the reply's content and not merely with a
  // started request.
  EXPECT_NE(std::string::npos, study->startupReply.find("</essentials>"));
  // The same object comes back without new traffic, which the request count of one confirms.
  EXPECT_EQ(study, app.LoadStudyAsync(L"CTPHANTOM", ctrl, true));  // already loaded
  EXPECT_EQ(1, Count(ServerLog(), "GET /viewerstartup?"));
  EXPECT_EQ(nullptr, app.LoadStudyAsync(L"NOSUCHSTUDY", ctrl, true));
  ctrl.m_sLogin = L"demo:wrong";
  EXPECT_EQ(nullptr, app.LoadStudyAsync(L"MRHEAD", ctrl, true));
  // Neither the unknown study nor the one refused for its password may stay behind in the list of
  // loaded studies.
  EXPECT_EQ(std::vector<std::wstring>{L"CTPHANTOM"}, app.GetLoadedStudies());
  app.GetAppExitEvent()->Set();
  EXPECT_EQ(nullptr, app.LoadStudyAsync(L"CTRLE", ctrl, true));
  // The settings are global to the process and name a certificate that TearDown deletes, so they
  // are put back to their defaults.
  SetTransportSettings(STransportSettings());
}

// Done from the parent: the mask's actions run and the parent hears the mask back, once per
// Done; a mask that exits is not answered and the one exit message follows.
TEST_F(VardexTest, DoneFromTheParentAnswersItsMask) {
  StartServer();
  const std::string d = dir_.string();
  struct Case {
    const char* post;
    bool exits;
  };
  // The masks differ in one bit: 129 is 128 + 1, and the added 128 makes the viewer exit.
  for (Case c : {Case{"1065:1", false}, Case{"1065:129", true}}) {
    plat::Process tool;
    plat::ProcessStart start;
    start.program = "/bin/sh";
    start.args = {L"-c", plat::Utf8ToWide(Environment() + "exec '" ZOR_THREAD_MSG "' --handshake --post-after-ready " +
                                          c.post + " -- '" ZOR_VARDEX "' " + Server() + "/p=" + d +
                                          "/params.txt CTPHANTOM >'" + d + "/parent.txt' 2>'" + d + "/viewer.txt'")};
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), tool.Start(start));
    // A mask without the exit bit leaves the viewer running, so the test waits for the answer,
    // 65536 + 1065 = 66601, and then ends it by signal. With the exit bit the viewer has to end by
    // itself.
    if (!c.exits) {
      // (1 << 16) | 0x429
      ASSERT_TRUE(WaitFor([&] { return Parent().find("1064 66601 ") != std::string::npos; }, 60000))
          << Parent() << Trace();
      const std::string parent = Parent();
      EXPECT_EQ(0, Shell("kill -TERM " + parent.substr(8, parent.find('\n') - 8)));
    }
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), tool.Wait(60000));
    const std::string parent = Parent();
    EXPECT_NE(std::string::npos, parent.find("exit messages 1\n")) << parent;
    if (c.exits) {
      EXPECT_EQ(std::string::npos, parent.find(" 8454185 ")) << parent;  // (129 << 16) | 0x429
    }
  }
}

}  // namespace
