// The diagnostic dump of start-up replies. The switch is read once per process; each test runs in
// a process of its own (ctest), so this one sets it before any listener reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "viewer/series/srp_listener.h"
#include "viewer/series/tests/reply_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace seriestest;

// Feeds two replies for one study and checks the single file they leave: its place, name,
// permissions, masking and line ends.
TEST(StartupDump, LinesGoToAPrivateFileWithSecretsMasked) {
  // The process id keeps test processes running at the same time out of each other's folders.
  // Removing the folder first clears leftovers of an earlier process with the same id.
  const fs::path home = fs::temp_directory_path() / ("zor_series_dump_" + std::to_string(plat::ProcessId()));
  fs::remove_all(home);
  fs::create_directories(home);
  // Both variables must be set before the first IsStartupDumpOn call, as the switch is read once.
  plat::SetEnv(std::string_view("XDG_DATA_HOME"), std::string_view(home.string()));
  plat::SetEnv(std::string_view("ZOR_SAVE_STARTUP_REQUEST"), std::string_view("1"));
  ASSERT_TRUE(IsStartupDumpOn());
  Log log;
  RecordingServices services(log);
  SetStartupReplyServices(&services);
  for (int round = 0; round < 2; ++round) {
    RecordingListener l(log, false);
    // Contains a parent-folder step and separators, to show that the argument cannot lead the file
    // out of the folder.
    l.SetStudyArgument(L"../CT 1&series=2");
    ASSERT_TRUE(Feed(l, "<sessionInfo>\nSessionID=secret1\npassword=secret2\n</sessionInfo>\nline " +
                            std::to_string(round) + "\n", 128));
  }
  // services is local to this test, so the global slot must let go of it before it is destroyed.
  SetStartupReplyServices(nullptr);
  const fs::path folder = home / "zor" / "diagnostics";
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << "the study argument stays inside the folder";
  const std::string name = files[0].filename().string();
  // The slash, space, ampersand and equals sign each become an underscore while dots stay: "../CT
  // 1&series=2" gives ".._CT_1_series_2".
  EXPECT_EQ(name, "startup_request-" + std::to_string(plat::ProcessId()) + "-.._CT_1_series_2.txt");
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string dump = text.str();
  // Both values begin with "secret", so one search covers the session id and the password.
  EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("line 0"), std::string::npos) << "the first line of a reply starts the file afresh";
  // The reply was fed with bare line feeds; the dump writes CR LF.
  EXPECT_NE(dump.find("line 1\r\n"), std::string::npos) << dump;
  fs::remove_all(home);
}

}  // namespace

namespace {

// Unlike the start-up dump, this one keeps earlier content: two listeners on the same thread share
// one file, and both rounds must be in it.
TEST(SrpDump, LinesAreAppendedPerThreadAndNeverDeletedFirst) {
  const fs::path home = fs::temp_directory_path() / ("zor_series_srpdump_" + std::to_string(plat::ProcessId()));
  fs::remove_all(home);
  fs::create_directories(home);
  plat::SetEnv(std::string_view("XDG_DATA_HOME"), std::string_view(home.string()));
  plat::SetEnv(std::string_view("ZOR_SAVE_SRP_REQUEST"), std::string_view("1"));
  ASSERT_TRUE(IsSrpDumpOn());
  for (int round = 0; round < 2; ++round) {
    CSRPRequestListener l;
    ASSERT_TRUE(Feed(l, "<shp>\n[SHP_OPTIONS]\nSmart HPs=round" + std::to_string(round) + "\n</shp>\n", 128));
  }
  // The name holds the process and thread ids, so the test must build it on the thread that fed
  // the listeners.
  const fs::path file = home / "zor" / "diagnostics" /
                        ("srp_request-" + std::to_string(plat::ProcessId()) + "-" + std::to_string(plat::ThreadId()) + ".txt");
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Smart HPs=round0\r\n"), std::string::npos);
  EXPECT_NE(text.str().find("Smart HPs=round1\r\n"), std::string::npos);
  fs::remove_all(home);
}

}  // namespace
