// CD Import starts a stand-in for the media intake program that logs its arguments; a second
// press while it runs starts nothing; a missing program starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "viewer/priors/ui/cd_import.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that does not exist yet reads as an empty string, which the polling loop below relies on.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CdImport, StartsTheIntakeOnceWithTheLanguage) {
  // The process id keeps two runs at the same time out of each other's directory.
  const fs::path dir = plat::TempDir() / ("zor_cd_import_" + std::to_string(plat::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "argv.log";
  {
    std::ofstream script(dir / "mediaintake");
    // The script logs each argument on a line of its own and then stays alive until a file named
    // quit appears, so the test decides when the started program ends.
    script << "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\" >> '" << log.string() << "'; done\n"
           << "while [ ! -e '" << (dir / "quit").string() << "' ]; do sleep 0.05; done\n";
  }
  fs::permissions(dir / "mediaintake", fs::perms::owner_all);
  CCdImportLauncher launcher(dir);
  EXPECT_EQ(launcher.Press(1033), CCdImportLauncher::kStarted);
  EXPECT_TRUE(launcher.IsRunning());
  EXPECT_EQ(launcher.Press(1033), CCdImportLauncher::kAlreadyRunning);
  for (int i = 0; i < 200 && Slurp(log).empty(); ++i) std::this_thread::sleep_for(20ms);
  // Leaves time for a wrongly started second script to append its line; the exact comparison below
  // would then fail.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Slurp(log), "arg:/language=1033\n") << "one start, one argument";
  std::ofstream(dir / "quit").put('\n');
  for (int i = 0; i < 250 && launcher.IsRunning(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(launcher.IsRunning());
  // A leftover quit file would end the next script's waiting loop at once.
  fs::remove(dir / "quit");
  EXPECT_EQ(launcher.Press(1031), CCdImportLauncher::kStarted) << "after it ended, a press starts it again";
  std::ofstream(dir / "quit").put('\n');
  for (int i = 0; i < 250 && launcher.IsRunning(); ++i) std::this_thread::sleep_for(20ms);
  // The script appends, so the first start's line is still in the log and only a search fits here.
  EXPECT_NE(Slurp(log).find("arg:/language=1031\n"), std::string::npos);

  CCdImportLauncher missing(dir / "nowhere");
  EXPECT_EQ(missing.Press(1033), CCdImportLauncher::kMissing);
  fs::remove_all(dir);
}

}  // namespace
