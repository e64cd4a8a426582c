/*
 * Answers questions about processors, memory, user and process from sysconf, the scheduler calls,
 * /proc and the user database. Nothing is cached, so an answer can change between two calls. Where
 * a source fails, most queries fall back to a usable value, such as one processor or a 4096-byte
 * page, while the memory queries return 0 for unknown.
 */
#include "platform/base/sysinfo.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/text.h"

namespace plat {

unsigned ProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The kernel refuses a set smaller than its own processor mask, so this can fail on very large
  // machines; the online count then stands in.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return ProcessorCount();
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::uint64_t AffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure only processor 0 is reported. A successful query can still give 0, when the process
  // is confined to processors 64 and up.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= std::uint64_t{1} << i;
  return mask;
}

bool SetAffinityMask(std::uint64_t mask) {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Processors from 64 up cannot be named in the mask, so a successful call takes them away from
  // the thread.
  for (int i = 0; i < 64; ++i)
    if (mask & (std::uint64_t{1} << i)) CPU_SET(i, &set);
  // Affinity is per thread here: every thread of the process takes the mask.
  bool ok = true;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
    // A refusal does not stop the loop, so after a false result some threads may already run under
    // the new mask. Id 0 is skipped because it would mean the calling thread.
    if (tid > 0 && ::sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
  }
  // Without a readable task directory the loop had no rounds, and only the calling thread can be
  // set.
  if (error) ok = ::sched_setaffinity(0, sizeof set, &set) == 0;
  return ok;
}

std::uint32_t PageSize() {
  const long n = ::sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<std::uint32_t>(n) : 4096u;
}

std::uint32_t AllocationGranularity() {
  const std::uint32_t page = PageSize();
  return page > 65536u ? page : 65536u;
}

std::uint64_t TotalPhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::uint64_t>(pages) * PageSize() : 0;
}

std::uint64_t AvailablePhysicalMemory() {
  // "e" opens the file close-on-exec, so a child program does not inherit it.
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found) return static_cast<std::uint64_t>(kb) * 1024u;
  }
  // Reached when the MemAvailable line cannot be read. This count covers free pages only, so it is
  // lower than the usual answer.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? static_cast<std::uint64_t>(pages) * PageSize() : 0;
}

std::wstring ComputerName() {
  char name[256] = {};
  // The last byte stays zero, since a truncated host name may come without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return L"localhost";
  return Utf8ToWide(name);
}

std::wstring UserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384u);
  passwd pw{};
  passwd* result = nullptr;
  // A return of 0 with a null result means that the user has no entry. The name points into buf,
  // so it is converted while buf is alive.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_name)
    return Utf8ToWide(result->pw_name);
  std::wstring v;
  for (const wchar_t* var : {L"USER", L"LOGNAME"})
    if (GetEnv(std::wstring_view(var), v) && !v.empty()) return v;
  // Last resort: the numeric user id as decimal text.
  return Utf8ToWide(std::to_string(::geteuid()));
}

std::uint32_t ProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}
std::uint32_t ThreadId() {
  return static_cast<std::uint32_t>(::gettid());
}

}  // namespace plat
