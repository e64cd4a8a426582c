/*
 * Checks the naming, pruning and writing of crash records against real folders under the temp
 * directory. Names are built and recognised by a pair of functions that must agree, since both the
 * pruning and the count of written records rely on them. The folder tests put the process id in
 * the path, so concurrent runs do not share a folder.
 */
#include "viewer/app/crash_dumps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/base/sysinfo.h"

namespace fs = std::filesystem;

namespace {

TEST(CrashDumps, NamesCarryUtcTimeAndProcessId) {
  // 2026-12-19 11:05:09 UTC
  EXPECT_EQ("Vardex_20261219_110509_42.dmp", CrashDumpFileName("Vardex", 1797678309, 42));
  EXPECT_TRUE(IsCrashDumpFileName("Vardex", "Vardex_20261219_110509_42.dmp"));
  EXPECT_TRUE(IsCrashDumpFileName("Vardex", CrashDumpFileName("Vardex", 0, 7)));
  // Near misses: no process id, a seven-digit date, another program's prefix, a wrong extension,
  // no prefix, and a wrong separator.
  for (const char* other : {"Vardex_20261219_110509_.dmp", "Vardex_2026121_110509_42.dmp", "Other_20261219_110509_42.dmp",
                            "Vardex_20261219_110509_42.txt", "notes.dmp", "Vardex_20261219x110509_42.dmp"})
    EXPECT_FALSE(IsCrashDumpFileName("Vardex", other)) << other;
}

TEST(CrashDumps, TheTidyUpKeepsTheNineNewestRecordsOnly) {
  const fs::path dir = fs::temp_directory_path() / ("zor-dumps-" + std::to_string(plat::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // An empty folder gives false; nine records give true below although none is deleted, so true
  // does not mean something was removed.
  EXPECT_FALSE(UpdateDumpFilesInFolder(dir, "Vardex"));
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](int i) {
    const fs::path p = dir / CrashDumpFileName("Vardex", 1700000000 + i, 100 + i);
    std::ofstream(p) << "record";
    // Age falls as i grows: record 0 is 100 hours old, record 10 is 90, so write times and name
    // times give the same order.
    fs::last_write_time(p, now - std::chrono::hours(100 - i));
    return p;
  };
  std::vector<fs::path> records;
  for (int i = 0; i < 9; ++i) records.push_back(make(i));
  std::ofstream(dir / "other.dmp") << "not ours";
  fs::create_directories(dir / CrashDumpFileName("Vardex", 1600000000, 1));  // a directory of that name
  EXPECT_TRUE(UpdateDumpFilesInFolder(dir, "Vardex"));
  for (const auto& p : records) EXPECT_TRUE(fs::exists(p));
  // Eleven records now exist, so the two oldest, 0 and 1, must go.
  records.push_back(make(9));
  records.push_back(make(10));
  EXPECT_TRUE(UpdateDumpFilesInFolder(dir, "Vardex"));
  EXPECT_FALSE(fs::exists(records[0]));
  EXPECT_FALSE(fs::exists(records[1]));
  for (std::size_t i = 2; i < records.size(); ++i) EXPECT_TRUE(fs::exists(records[i])) << i;
  EXPECT_TRUE(fs::exists(dir / "other.dmp"));
  EXPECT_TRUE(fs::is_directory(dir / CrashDumpFileName("Vardex", 1600000000, 1)));
  fs::remove_all(dir);
}

TEST(CrashDumps, AnUnhandledExceptionLeavesOneRecord) {
  const fs::path dir = fs::temp_directory_path() / ("zor-dumps-t-" + std::to_string(plat::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The statement runs in a child process, so the handlers and the abort never touch this one; the
  // record is read back from disk.
  EXPECT_DEATH(
      {
        InstallCrashHandlers(dir, "Vardex");
        try {
          throw std::runtime_error("boom");
        } catch (...) {
          // Called inside the catch block, while the exception is still current and its text can
          // be read.
          std::terminate();  // as for an exception that leaves a thread
        }
      },
      "");
  int records = 0;
  std::string text;
  for (const auto& entry : fs::directory_iterator(dir))
    if (IsCrashDumpFileName("Vardex", entry.path().filename().string())) {
      ++records;
      std::ifstream in(entry.path());
      std::getline(in, text);
    }
  EXPECT_EQ(1, records);
  EXPECT_EQ("terminate: std::exception: boom", text);
  fs::remove_all(dir);
}

}  // namespace
