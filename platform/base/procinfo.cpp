/*
 * Gathers facts about the machine and its processes from /proc, /sys and a few system calls.
 * Fetching and parsing are separate where the text has some structure: the Read functions load a
 * file with ReadSmall and hand it to a Parse function, which works on whatever text it is given.
 * Lines and Fields return views into that text, so it must outlive them. A source that cannot be
 * opened shows up as false, as an empty or zero value, or as a fallback.
 */
#include "platform/base/procinfo.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/base/text.h"

namespace plat {

namespace {

// The whole content of a small file (files of /proc and /sys report a size of 0).
bool ReadSmall(const std::string& path, std::string& out) {
  out.clear();
  // The "e" in the mode sets close-on-exec, so a program started meanwhile does not inherit the
  // descriptor.
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[4096];
  std::size_t n;
  // Reads until nothing more comes, since the reported size cannot tell how much there is.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.append(buffer, n);
    if (out.size() > (std::size_t{16} << 20)) break;  // no file here is that large
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The numeric entries of a /proc folder.
std::vector<std::uint32_t> NumericEntries(const std::string& folder) {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  // The error_code forms make a folder that is missing or vanishes during the walk, as that of an
  // ended process does, finish the loop instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Nine digits are at most 999,999,999, which fits 32 bits, so stoul can neither throw nor lose
    // digits.
    if (name.size() > 9) continue;
    out.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first line of a file without its line end; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::string text;
  if (!ReadSmall(path, text)) return {};
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

// Empty lines are kept, which ParseCpuInfo relies on to separate its blocks. A final line end adds
// no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A run of blanks or tabs counts as one separator, and blanks at either end of the line produce no
// empty field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A decimal field; false when it holds anything else.
bool ToU64(std::string_view s, std::uint64_t& value) {
  // value is written only on success, so a caller's default survives a bad field.
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  value = v;
  return true;
}

// Directory entries other than "." and "..", sorted by name.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

unsigned InterfaceFlags(const std::string& name) {
  const std::string text = FirstLine("/sys/class/net/" + name + "/flags");
  // The file holds a hexadecimal number, and base 16 accepts its 0x prefix: "0x9" has the bits for
  // up and loopback. An unreadable file gives 0, so neither is set.
  return text.empty() ? 0u : static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

// The last component of a symbolic link's target; empty when it is not a link.
std::string LinkName(const std::string& path) {
  char target[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string t(target, static_cast<std::size_t>(n));
  const std::size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

// Numerical order of "card0", "card10", "card2".
unsigned CardNumber(const std::string& name) {
  // Skips the four letters of "card"; the name must be at least that long, which the filter in
  // ReadDisplays ensures.
  return static_cast<unsigned>(std::strtoul(name.c_str() + 4, nullptr, 10));
}

}  // namespace

bool ParseCpuTimes(std::string_view procStat, std::vector<CpuTimes>& out) {
  out.clear();
  CpuTimes total;
  bool haveTotal = false;
  for (std::string_view line : Lines(procStat)) {
    if (line.size() < 4 || line.substr(0, 3) != "cpu") continue;
    const std::vector<std::string_view> f = Fields(line);
    // The name and the first four counters are required. Later columns may be missing and then
    // count as 0.
    if (f.size() < 5) continue;
    std::uint64_t v[8] = {};
    for (std::size_t i = 0; i < 8 && i + 1 < f.size(); ++i)
      if (!ToU64(f[i + 1], v[i])) v[i] = 0;
    // user nice system idle iowait irq softirq steal
    CpuTimes t;
    // Idle and iowait (v[3] and v[4]) go only into the total. "cpu0 10 0 5 80 5 0 0 0" gives busy
    // 15 and total 100.
    t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    t.total = t.busy + v[3] + v[4];
    if (f[0] == "cpu") {
      t.name = L"_Total";
      total = t;
      haveTotal = true;
    } else {
      std::uint64_t number = 0;
      // Keeps out lines that merely begin with "cpu"; what follows must be a number, which becomes
      // the name, "cpu0" giving "0".
      if (!ToU64(f[0].substr(3), number)) continue;
      t.name = Utf8ToWide(f[0].substr(3));
      out.push_back(t);
    }
  }
  // Without a summary line the total is the sum over the single processors.
  if (!haveTotal) {
    total.name = L"_Total";
    for (const CpuTimes& t : out) {
      total.busy += t.busy;
      total.total += t.total;
    }
  }
  if (out.empty() && !haveTotal) return false;
  // The total goes last, wherever its line stood in the text.
  out.push_back(total);
  return true;
}

// The times are running sums since boot, so a load figure needs the difference between two
// readings.
bool ReadCpuTimes(std::vector<CpuTimes>& out) {
  std::string text;
  if (!ReadSmall("/proc/stat", text)) {
    out.clear();
    return false;
  }
  return ParseCpuTimes(text, out);
}

bool ParseDiskStats(std::string_view diskStats, const std::vector<std::string>& disks,
                    DiskCounters& out) {
  out = DiskCounters{};
  bool found = false;
  for (std::string_view line : Lines(diskStats)) {
    const std::vector<std::string_view> f = Fields(line);
    // major minor name reads merged sectors-read ms writes merged sectors-written ...
    if (f.size() < 10) continue;
    // The whole name must match, so with "sda" in the list the line of its partition "sda1" is
    // skipped and its traffic is not counted twice.
    if (std::find(disks.begin(), disks.end(), f[2]) == disks.end()) continue;
    std::uint64_t read = 0, written = 0;
    // Both numbers are checked before either is added, so a line counts fully or not at all.
    if (!ToU64(f[5], read) || !ToU64(f[9], written)) continue;
    // The kernel counts these sectors in units of 512 bytes whatever the disk's own block size, so
    // 8 sectors are 4096 bytes.
    out.readBytes += read * 512;
    out.writeBytes += written * 512;
    found = true;
  }
  return found;
}

bool ReadDiskCounters(DiskCounters& out) {
  std::vector<std::string> disks;
  for (const std::string& name : ListNames("/sys/block"))
    if (Exists("/sys/block/" + name + "/device")) disks.push_back(name);
  std::string text;
  if (disks.empty() || !ReadSmall("/proc/diskstats", text)) {
    out = DiskCounters{};
    return false;
  }
  return ParseDiskStats(text, disks, out);
}

bool ParseNetDev(std::string_view netDev, std::vector<NetCounters>& out) {
  out.clear();
  for (std::string_view line : Lines(netDev)) {
    const std::size_t colon = line.find(':');
    // The two heading lines have no colon and drop out here. Splitting at the colon also copes
    // with a counter that follows it without a blank.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::vector<std::string_view> f = Fields(line.substr(colon + 1));
    // Eight receive columns come before eight transmit columns, and the bytes are the first of
    // each, at 0 and 8.
    if (name.empty() || f.size() < 16) continue;
    NetCounters c;
    if (!ToU64(f[0], c.received) || !ToU64(f[8], c.sent)) continue;
    c.name = Utf8ToWide(name);
    c.loopback = name == "lo";
    out.push_back(c);
  }
  return !out.empty();
}

bool ReadNetCounters(std::vector<NetCounters>& out) {
  std::string text;
  std::vector<NetCounters> all;
  out.clear();
  if (!ReadSmall("/proc/net/dev", text) || !ParseNetDev(text, all)) return false;
  for (NetCounters& c : all) {
    // The counter table does not tell whether an interface is up, so that comes from its flags in
    // /sys.
    const unsigned flags = InterfaceFlags(WideToUtf8(c.name));
    c.up = (flags & IFF_UP) != 0;
    c.loopback = c.loopback || (flags & IFF_LOOPBACK) != 0;
  }
  // Three passes put interfaces that are up first, then those that are down, then loopback, and
  // keep the original order within each group.
  for (int group = 0; group < 3; ++group)
    for (const NetCounters& c : all) {
      const int g = c.loopback ? 2 : (c.up ? 0 : 1);
      if (g == group) out.push_back(c);
    }
  return true;
}

std::uint32_t ProcessHandleCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  std::uint32_t n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n > 0 ? n - 1 : 0;  // not the descriptor of the listing itself
}

std::uint32_t ProcessThreadCount() {
  std::string text;
  if (!ReadSmall("/proc/self/status", text)) return 0;
  for (std::string_view line : Lines(text)) {
    if (line.substr(0, 8) != "Threads:") continue;
    std::uint64_t n = 0;
    // The first matching line settles the result: "Threads:" is 8 characters, and the tab after it
    // is trimmed.
    return ToU64(Trim(line.substr(8)), n) ? static_cast<std::uint32_t>(n) : 0;
  }
  return 0;
}

std::wstring ParseOsReleaseName(std::string_view osRelease) {
  std::string_view name, pretty;
  for (std::string_view line : Lines(osRelease)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // The length test keeps a value that is a single quote character from matching itself as both
    // ends, which would make size() - 2 wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    const std::string_view key = Trim(line.substr(0, eq));
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
  }
  // PRETTY_NAME wins wherever it stands in the text; NAME is used when it is missing or empty.
  return Utf8ToWide(!pretty.empty() ? pretty : name);
}

OsInfo ReadOsInfo() {
  OsInfo info;
  std::string text;
  // The second file is tried only when the first cannot be read, not when it lacks a name.
  if (ReadSmall("/etc/os-release", text) || ReadSmall("/usr/lib/os-release", text))
    info.name = ParseOsReleaseName(text);
  if (info.name.empty()) info.name = L"Linux";
  utsname u{};
  if (::uname(&u) == 0) {
    info.release = Utf8ToWide(u.release);
    info.version = Utf8ToWide(u.version);
  }
  return info;
}

std::vector<ProcessorInfo> ParseCpuInfo(std::string_view cpuInfo) {
  std::vector<ProcessorInfo> packages;
  std::vector<std::string> ids;  // physical id of each package
  ProcessorInfo current;
  std::string id;
  bool any = false;
  // Closes one block of the text, which describes one logical processor. Only the first block of
  // each physical id is kept, so eight blocks with the ids 0 and 1 give two packages. Blocks
  // without an id share the empty one and count as one package. The flag any makes repeated blank
  // lines harmless.
  auto finish = [&] {
    if (!any) return;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
      packages.push_back(current);
    }
    current = ProcessorInfo{};
    id.clear();
    any = false;
  };
  for (std::string_view line : Lines(cpuInfo)) {
    const std::size_t colon = line.find(':');
    if (Trim(line).empty()) {
      finish();
      continue;
    }
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    any = true;
    // "model name" replaces whatever was found before, while the other two keys only fill an empty
    // name, so the order of the lines does not matter.
    if (key == "model name" || ((key == "Processor" || key == "cpu model") && current.name.empty()))
      current.name = Utf8ToWide(value);
    else if (key == "cpu MHz")
      current.mhz = static_cast<std::uint32_t>(std::strtod(std::string(value).c_str(), nullptr));
    else if (key == "physical id")
      id = std::string(value);
  }
  // The last block need not be followed by a blank line, so it is closed here.
  finish();
  return packages;
}

std::vector<ProcessorInfo> ReadProcessors() {
  std::string text;
  if (!ReadSmall("/proc/cpuinfo", text)) return {};
  std::vector<ProcessorInfo> packages = ParseCpuInfo(text);
  for (ProcessorInfo& p : packages)
    if (p.mhz == 0) {
      const std::string khz = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
      // The file gives kHz, so 2400000 becomes 2400. If it cannot be read, the empty text converts
      // to 0 and the speed stays unknown.
      p.mhz = static_cast<std::uint32_t>(std::strtoul(khz.c_str(), nullptr, 10) / 1000);
    }
  return packages;
}

bool ReadBoardInfo(BoardInfo& out) {
  const std::string dir = "/sys/class/dmi/id/";
  out.name = Utf8ToWide(FirstLine(dir + "board_name"));
  out.vendor = Utf8ToWide(FirstLine(dir + "board_vendor"));
  out.version = Utf8ToWide(FirstLine(dir + "board_version"));
  return !out.name.empty() || !out.vendor.empty() || !out.version.empty();
}

std::vector<DisplayInfo> ReadDisplays() {
  const std::string dir = "/sys/class/drm/";
  const std::vector<std::string> names = ListNames(dir);
  std::vector<std::string> cards;
  // Connectors carry the card's name and a dash, such as "card0-DP-1", and are left out here; the
  // loop further down looks them up by that prefix.
  for (const std::string& n : names)
    if (n.size() > 4 && n.compare(0, 4, "card") == 0 && n.find('-') == std::string::npos &&
        std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      cards.push_back(n);
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return CardNumber(a) < CardNumber(b);
  });
  std::vector<DisplayInfo> displays;
  for (const std::string& card : cards) {
    std::string uevent, driver, pciId;
    // A failed read leaves uevent empty, and the display is then named after its card entry, such
    // as "card0".
    ReadSmall(dir + card + "/device/uevent", uevent);
    for (std::string_view line : Lines(uevent)) {
      if (line.substr(0, 7) == "DRIVER=") driver = std::string(line.substr(7));
      if (line.substr(0, 7) == "PCI_ID=") pciId = std::string(line.substr(7));
    }
    DisplayInfo d;
    std::string name = driver.empty() ? card : driver;
    if (!pciId.empty()) name += " (" + pciId + ")";
    d.name = Utf8ToWide(name);
    for (const std::string& n : names) {
      // The dash belongs to the comparison, otherwise "card1" would also match the connectors of
      // "card10".
      if (n.compare(0, card.size() + 1, card + "-") != 0) continue;
      if (FirstLine(dir + n + "/status") != "connected") continue;
      d.mode = Utf8ToWide(FirstLine(dir + n + "/modes"));
      // A connected output that lists no mode does not end the search; the next connector is
      // tried.
      if (!d.mode.empty()) break;
    }
    displays.push_back(d);
  }
  return displays;
}

std::vector<NetAdapterInfo> ReadNetAdapters() {
  // An interface is listed once for each of its addresses, so a set holds every name only once.
  std::set<std::string> withAddress;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    // ifa_addr is null for an interface without an address and must be tested before its family.
    // Only IPv4 and IPv6 count, because link-level entries are listed as well.
    for (ifaddrs* a = list; a; a = a->ifa_next)
      if (a->ifa_name && a->ifa_addr &&
          (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
        withAddress.insert(a->ifa_name);
    ::freeifaddrs(list);
  }
  std::vector<NetAdapterInfo> adapters;
  const std::string dir = "/sys/class/net/";
  for (const std::string& name : ListNames(dir)) {
    NetAdapterInfo a;
    a.name = Utf8ToWide(name);
    a.loopback = (InterfaceFlags(name) & IFF_LOOPBACK) != 0;
    // A virtual interface has no such link, which leaves the driver empty.
    a.driver = Utf8ToWide(LinkName(dir + name + "/device/driver"));
    a.hasAddress = withAddress.count(name) != 0;
    const std::string speed = FirstLine(dir + name + "/speed");
    if (!speed.empty()) {
      const long long v = std::strtoll(speed.c_str(), nullptr, 10);
      // A negative speed means that the kernel does not know it, so the field keeps its default.
      if (v >= 0) a.speedMbps = v;
    }
    adapters.push_back(a);
  }
  return adapters;
}

bool ParseProcessStat(std::string_view stat, ProcessRecord& out) {
  // "pid (comm) state ppid ..." with the name possibly holding blanks and parentheses.
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  // The closing parenthesis is searched from the end because the name may contain some itself: "7
  // (a) b) S 1" gives the name "a) b".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.exeName = plat::Utf8ToWide(std::string(stat.substr(open + 1, close - open - 1)));
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < stat.size() && fields.size() < 18) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    // At the last field find returns npos, and min turns that into the end of the text.
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (end > at) fields.emplace_back(stat.substr(at, end - at));
    at = end;
  }
  // After the name: state (3), ppid (4), ..., num_threads (20).
  if (fields.size() < 18) return false;
  // The list starts at field 3, so an index is the field number less 3: the parent is 4 - 3 = 1
  // and the thread count 20 - 3 = 17.
  out.parentPid = static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  out.threadCount = static_cast<std::uint32_t>(std::strtoul(fields[17].c_str(), nullptr, 10));
  return true;
}

std::vector<ProcessRecord> ListProcesses() {
  std::vector<ProcessRecord> out;
  for (std::uint32_t pid : NumericEntries("/proc")) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string stat;
    ProcessRecord record;
    // A process may end between the listing and this read; it is then skipped.
    if (!ReadSmall(folder + "/stat", stat) || !ParseProcessStat(stat, record)) continue;
    record.pid = pid;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink(folder + "/exe", ec);
    // The name in stat is cut to 15 characters, so the file name of the executable is preferred.
    // It stays in use where the link cannot be read, as for kernel threads or processes of other
    // users.
    if (!ec && !exe.empty()) record.exeName = plat::Utf8ToWide(exe.filename().string());
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<std::uint32_t> ListThreads(std::uint32_t pid) {
  // Each thread is a numbered folder under task. A process that no longer exists gives an empty
  // list.
  return NumericEntries("/proc/" + std::to_string(pid) + "/task");
}

}  // namespace plat
