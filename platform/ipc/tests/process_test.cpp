/*
 * Runs real child processes, mostly small /bin/sh scripts, and checks how Process starts, waits
 * for, ends and reports on them. The fixture gives each test a folder of its own; a script writes
 * what it saw into a file there, and the test reads it back once the child has ended. Failed
 * starts and calls on an object that was never started are checked by their exact error codes.
 */
#include "platform/ipc/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"
#include "platform/base/folders.h"

namespace fs = std::filesystem;
using plat::Process;
using plat::ProcessStart;

namespace {

class IpcProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep parallel runs and tests out of each other's folders.
    dir_ = plat::TempDir() / ("zor-proc-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // With "sh -c script", the first further argument becomes $0 and the following ones $1 onwards.
  // The tests pass the output path first, so a script writes to "$0" and "$@" holds just the
  // values under test.
  static ProcessStart Shell(const std::wstring& script, std::vector<std::wstring> more = {}) {
    ProcessStart s;
    s.program = "/bin/sh";
    s.args = {L"-c", script};
    s.args.insert(s.args.end(), more.begin(), more.end());
    return s;
  }
  static DWORD RunToEnd(const ProcessStart& s) {
    Process p;
    EXPECT_EQ(p.Start(s), ERROR_SUCCESS);
    EXPECT_EQ(p.Wait(60000), WAIT_OBJECT_0);
    // 0xDEAD lies outside the 0-255 of a normal exit status, so a code that was never filled in
    // stands out.
    DWORD code = 0xDEAD;
    EXPECT_EQ(p.GetExitCode(&code), ERROR_SUCCESS);
    return code;
  }
  std::string Read(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(IpcProcess, ExitCodes) {
  for (int code : {0, 1, 42, 255})
    EXPECT_EQ(RunToEnd(Shell(L"exit " + std::to_wstring(code))), static_cast<DWORD>(code));
  // Ended by a signal it did not catch.
  EXPECT_EQ(RunToEnd(Shell(L"kill -TERM $$")), 128u + 15u);
  // The test program itself, as a child.
  EXPECT_EQ(ipctest::RunChild("no-such-role", {}), ipctest::kFailed);
}

TEST_F(IpcProcess, TimeOutStillActiveAndTerminate) {
  Process p;
  // exec replaces the shell with sleep, so Terminate hits the sleeping process itself and leaves
  // no grandchild behind.
  ASSERT_EQ(p.Start(Shell(L"exec sleep 60")), ERROR_SUCCESS);
  EXPECT_GT(p.Id(), 0);
  EXPECT_EQ(p.Wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(p.Wait(30), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_EQ(p.GetExitCode(&code), ERROR_SUCCESS);
  // Asking a running child for its code succeeds and yields STILL_ACTIVE instead of an error.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(STILL_ACTIVE, 259u);

  // Two threads waiting at once both see the end.
  DWORD other = WAIT_FAILED;
  std::thread t([&] { other = p.Wait(INFINITE); });
  EXPECT_EQ(p.Terminate(9), ERROR_SUCCESS);
  t.join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  // The end is not used up by the other thread's wait; a later wait returns at once.
  EXPECT_EQ(p.Wait(0), WAIT_OBJECT_0);
  ASSERT_EQ(p.GetExitCode(&code), ERROR_SUCCESS);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(p.Terminate(1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(p.GetExitCode(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(IpcProcess, ArgumentsPassUnchanged) {
  const fs::path out = dir_ / "args.txt";
  // Each value would change if it were parsed by a shell or split at blanks on its way to the
  // child.
  const std::vector<std::wstring> args = {L"a b",        L"",  L"\"quoted\"",  L"$HOME",
                                          L"; rm -rf x", L"*", L"back\\slash", L"\u00e9\u4e2d",
                                          L"line\nbreak"};
  std::vector<std::wstring> more = {out.wstring()};
  more.insert(more.end(), args.begin(), args.end());
  // The brackets make an empty argument visible as [].
  ASSERT_EQ(RunToEnd(Shell(L"for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0\"", more)), 0u);
  EXPECT_EQ(
      Read(out),
      "[a b][][\"quoted\"][$HOME][; rm -rf x][*][back\\slash][\xC3\xA9\xE4\xB8\xAD][line\nbreak]");
}

TEST_F(IpcProcess, EnvironmentAndWorkingFolder) {
  const fs::path out = dir_ / "env.txt";
  ProcessStart s =
      Shell(L"printf '%s|%s|%s' \"$ZOR_A\" \"${ZOR_B-unset}\" \"${HOME-unset}\" > \"$0\"",
            {out.wstring()});
  // The list replaces the whole environment, so HOME is unset in the child. The value starts after
  // the first equals sign, and "ZOR_B=" is set but empty, which the script can tell from unset.
  s.environment = std::vector<std::wstring>{L"ZOR_A=x y=z", L"ZOR_B="};
  ASSERT_EQ(RunToEnd(s), 0u);
  EXPECT_EQ(Read(out), "x y=z||unset");

  // Without an environment of its own the child gets the caller's.
  const std::string var = "ZOR_INHERITED_" + std::to_string(::getpid());
  ::setenv(var.c_str(), "yes", 1);
  s.environment.reset();
  s.args[1] = L"printf '%s' \"$" + std::wstring(var.begin(), var.end()) + L"\" > \"$0\"";
  ASSERT_EQ(RunToEnd(s), 0u);
  ::unsetenv(var.c_str());
  EXPECT_EQ(Read(out), "yes");

  // The working folder, and a program found through PATH.
  s = Shell(L"pwd > here.txt");
  s.program = "sh";
  s.directory = dir_;
  ASSERT_EQ(RunToEnd(s), 0u);
  // The canonical path is compared because the temporary folder may be reached through a symbolic
  // link; pwd adds the newline.
  EXPECT_EQ(Read(dir_ / "here.txt"), fs::canonical(dir_).string() + "\n");
}

TEST_F(IpcProcess, StartFailures) {
  const fs::path plain = dir_ / "plain.txt", junk = dir_ / "junk";
  std::ofstream(plain) << "not a program";
  std::ofstream(junk) << "\x01\x02\x03 not a program either";
  // With the execute permission the start gets as far as the file's format; plain.txt has none and
  // fails earlier with ERROR_ACCESS_DENIED.
  fs::permissions(junk, fs::perms::owner_all);
  struct Case {
    const char* what;
    ProcessStart start;
    DWORD result;
  };
  ProcessStart bad_env = Shell(L"exit 0");
  bad_env.environment = std::vector<std::wstring>{L"NOEQUALS"};
  ProcessStart bad_dir = Shell(L"exit 0");
  bad_dir.directory = dir_ / "missing";
  ProcessStart file_dir = Shell(L"exit 0");
  file_dir.directory = plain;
  ProcessStart nul_arg = Shell(L"exit 0");
  // The explicit length 3 keeps the embedded NUL, where a plain literal would end at "a".
  nul_arg.args.push_back(std::wstring(L"a\0b", 3));
  const Case cases[] = {
      {"missing", {dir_ / "nothing-here", {}, {}, {}}, ERROR_FILE_NOT_FOUND},
      {"missing in PATH", {"zor-no-such-program-here", {}, {}, {}}, ERROR_FILE_NOT_FOUND},
      {"not executable", {plain, {}, {}, {}}, ERROR_ACCESS_DENIED},
      {"a folder", {dir_, {}, {}, {}}, ERROR_ACCESS_DENIED},
      {"bad format", {junk, {}, {}, {}}, ERROR_BAD_EXE_FORMAT},
      {"empty", {fs::path(), {}, {}, {}}, ERROR_INVALID_PARAMETER},
      {"environment", bad_env, ERROR_INVALID_PARAMETER},
      {"nul in argument", nul_arg, ERROR_INVALID_PARAMETER},
      {"missing folder", bad_dir, ERROR_DIRECTORY},
      {"folder is a file", file_dir, ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    Process p;
    EXPECT_EQ(p.Start(c.start), c.result) << c.what;
    EXPECT_FALSE(p.IsStarted()) << c.what;
  }

  // On an object never started, Wait gives its reason through GetLastError, while the other calls
  // return theirs directly.
  Process none;
  EXPECT_EQ(none.Wait(0), WAIT_FAILED);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_HANDLE);
  DWORD code;
  EXPECT_EQ(none.GetExitCode(&code), ERROR_INVALID_HANDLE);
  EXPECT_EQ(none.Terminate(1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(none.Id(), 0);
}

}  // namespace
