/*
 * Names, writes and prunes the viewer's crash records. InstallCrashHandlers stores the folder and
 * program name in globals before it sets the terminate handler, which reads both when it writes a
 * record. The tidy-up finds records by the name pattern that CrashDumpFileName builds, so the
 * builder and the name test must change together.
 */
#include "viewer/app/crash_dumps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/sync/thread.h"
#include "viewer/core/debug_trace.h"

namespace fs = std::filesystem;

namespace {
fs::path g_folder;
std::string g_program;

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void OnTerminate() {
  std::string what = "no exception";
  // Rethrowing is how the type of the active exception is found; the pointer is null when
  // terminate was reached without one.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = std::string("std::exception: ") + e.what();
    } catch (...) {
      what = "an exception of another type";
    }
  }
  const std::time_t now = std::time(nullptr);
  const fs::path path = g_folder / CrashDumpFileName(g_program, now, plat::ProcessId());
  // Mode "wx" creates the file exclusively: an existing file of that name is kept, no record is
  // written, and the abort still follows.
  if (std::FILE* file = std::fopen(path.c_str(), "wx")) {
    std::fprintf(file, "terminate: %s\nprocess %u thread %u\ntime %lld (UTC seconds)\n", what.c_str(),
                 static_cast<unsigned>(plat::ProcessId()), static_cast<unsigned>(plat::CurrentThreadId()),
                 static_cast<long long>(now));
    std::fclose(file);
    DebugTrace(L"Exception File path is : %hs \n", path.c_str());
  }
  std::abort();
}
}  // namespace

std::string CrashDumpFileName(const std::string& program, std::time_t utc, std::uint32_t pid) {
  std::tm t{};
  // For a time that cannot be converted t stays zeroed, and the name then reads 19000100_000000.
  if (const std::tm* converted = std::gmtime(&utc)) t = *converted;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_%4d%02d%02d_%02d%02d%02d_%u.dmp", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned>(pid));
  return program + suffix;
}

bool IsCrashDumpFileName(const std::string& program, const std::string& name) {
  // program + "_" + 8 digits + "_" + 6 digits + "_" + pid + ".dmp"
  if (name.size() < program.size() + 22 || name.compare(0, program.size(), program) != 0) return false;
  std::string rest = name.substr(program.size());
  if (rest.size() < 4 || rest.compare(rest.size() - 4, 4, ".dmp") != 0) return false;
  rest.erase(rest.size() - 4);
  // The minimum of 22 is 17 characters of stamp and separators, one pid digit and 4 for the
  // extension. At least 18 characters are therefore left here, which keeps the fixed indexes in
  // range.
  if (rest[0] != '_' || rest[9] != '_' || rest[16] != '_') return false;
  std::string year = rest.substr(1, 8);
  std::replace(year.begin(), year.begin() + 4, ' ', '0');  // the year is blank-padded
  return AllDigits(year) && AllDigits(rest.substr(10, 6)) && AllDigits(rest.substr(17));
}

fs::path CrashDumpFolder() {
  const fs::path folder = plat::DataDir() / "dumps";
  plat::EnsurePrivateDir(folder);
  return folder;
}

bool UpdateDumpFilesInFolder(const fs::path& folder, const std::string& program) {
  struct SRecord {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<SRecord> records;
  std::error_code error;
  // A folder that cannot be read ends the loop without throwing; the records gathered so far are
  // still handled.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!IsCrashDumpFileName(program, name)) continue;
    std::error_code kindError;
    if (it->is_directory(kindError)) {
      DebugTrace(L"  %hs   <DIR>\n", name.c_str());
      continue;
    }
    if (!it->is_regular_file(kindError)) continue;
    std::error_code timeError;
    // If the time cannot be read the call gives the smallest file time, so such a record sorts as
    // the oldest.
    records.push_back({it->path(), fs::last_write_time(it->path(), timeError)});
  }
  if (records.empty()) return false;
  if (records.size() < 10) return true;
  std::sort(records.begin(), records.end(), [](const SRecord& a, const SRecord& b) { return a.time > b.time; });
  // Newest come first, so with 12 records the indexes 9, 10 and 11 are deleted.
  for (std::size_t i = 9; i < records.size(); ++i) fs::remove(records[i].path, error);
  return true;
}

void InstallCrashHandlers(const fs::path& folder, const std::string& program) {
  g_folder = folder;
  g_program = program;
  std::set_terminate(OnTerminate);
}
