// Counters and a description of this machine and process, as Linux reports them in /proc and
// /sys: processor times, disk and network byte counts, the process's descriptors and threads,
// the operating system, processors, main board, display adapters and network adapters.
//
// The Read* calls read the system; the Parse* calls take the text of the file named beside
// them, so that callers and tests can work from a copy. Nothing throws; a file that cannot be
// read gives false or an empty answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Processor time in clock ticks since boot: busy is every state but idle and I/O wait.
struct CpuTimes {
  std::wstring name;  // the processor number ("0", "1", ...) or "_Total" for all of them
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
// Each processor in number order, then "_Total". False when there is no processor line.
bool ReadCpuTimes(std::vector<CpuTimes>& out);  // /proc/stat
bool ParseCpuTimes(std::string_view procStat, std::vector<CpuTimes>& out);

// Bytes read and written since boot, summed over the physical disks (the block devices
// backed by a device: not loop, RAM, zram or device-mapper devices, nor partitions).
struct DiskCounters {
  std::uint64_t readBytes = 0;
  std::uint64_t writeBytes = 0;
};
// False when the machine has no physical disk or the counters cannot be read.
bool ReadDiskCounters(DiskCounters& out);  // /proc/diskstats, /sys/block
// Sums the lines of /proc/diskstats whose device name is in `disks` (512-byte sectors).
// False when none of them appears.
bool ParseDiskStats(std::string_view diskStats, const std::vector<std::string>& disks,
                    DiskCounters& out);

// Bytes received and sent since the interface appeared.
struct NetCounters {
  std::wstring name;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  bool up = false;
  bool loopback = false;
};
// The interfaces that are up and not loopback first, then the others that are not loopback,
// then loopback interfaces; each group in the order of /proc/net/dev. False when none.
bool ReadNetCounters(std::vector<NetCounters>& out);  // /proc/net/dev, /sys/class/net
// The interfaces of /proc/net/dev in file order (up and loopback unset; "lo" counts as
// loopback).
bool ParseNetDev(std::string_view netDev, std::vector<NetCounters>& out);

// The processes of the machine (/proc/<pid>): executable file name (of the "exe" link, else
// the kernel's short name), parent and thread count from "stat"; each process's threads are
// the entries of /proc/<pid>/task. Processes that end during the walk are left out.
struct ProcessRecord {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::uint32_t threadCount = 0;
  std::wstring exeName;
};
std::vector<ProcessRecord> ListProcesses();
std::vector<std::uint32_t> ListThreads(std::uint32_t pid);
// The stat line's command name (between the outer parentheses), parent and thread count.
bool ParseProcessStat(std::string_view stat, ProcessRecord& out);

// Open file descriptors and threads of this process (0 when they cannot be counted).
std::uint32_t ProcessHandleCount();  // /proc/self/fd
std::uint32_t ProcessThreadCount();  // /proc/self/status

struct OsInfo {
  std::wstring name;     // PRETTY_NAME of /etc/os-release, else "Linux"
  std::wstring release;  // kernel release
  std::wstring version;  // kernel build version
};
OsInfo ReadOsInfo();
// PRETTY_NAME (quotes removed), else NAME, else empty.
std::wstring ParseOsReleaseName(std::string_view osRelease);

// One entry per physical processor package.
struct ProcessorInfo {
  std::wstring name;      // "model name", else "Processor", else "cpu model"
  std::uint32_t mhz = 0;  // "cpu MHz" of the package's first processor, truncated
};
std::vector<ProcessorInfo> ReadProcessors();  // /proc/cpuinfo
std::vector<ProcessorInfo> ParseCpuInfo(std::string_view cpuInfo);

struct BoardInfo {
  std::wstring name;
  std::wstring vendor;
  std::wstring version;
};
// False when the firmware tables give none of the three (/sys/class/dmi/id).
bool ReadBoardInfo(BoardInfo& out);

// Display adapters of the direct rendering manager, in card order.
struct DisplayInfo {
  std::wstring name;  // driver and PCI id, e.g. "i915 (8086:3E92)"
  std::wstring mode;  // preferred mode of the first connected output, e.g. "1920x1080"
};
std::vector<DisplayInfo> ReadDisplays();  // /sys/class/drm

// Network adapters in the order of /sys/class/net (by name).
struct NetAdapterInfo {
  std::wstring name;
  std::wstring driver;  // empty for virtual interfaces
  bool loopback = false;
  bool hasAddress = false;      // an IPv4 or IPv6 address is assigned
  std::int64_t speedMbps = -1;  // -1 when the link speed is not known
};
std::vector<NetAdapterInfo> ReadNetAdapters();

}  // namespace plat
