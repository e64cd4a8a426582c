// System samples and the machine description of the performance log, taken on the log
// thread from what Linux reports in /proc and /sys (platform/base/procinfo.h).
//
// A sample ("_Logging thread", code 5) holds, in order: "GDI Objects" (the process's open
// descriptors, Linux's count of the resources a process holds), "Core <n> (%)" per processor
// and "Core _Total (%)", "Free Memory (MB)", the disk pairs "Disk Read(Bytes/sec)" and
// "Disk Write(Bytes/sec)" over all physical disks (left out when there is none) and
// "Network Receive(Bytes/sec)" and "Network Send(Bytes/sec)" of the first interface.
// Percentages and rates cover the time since the previous reading.
//
// The description ("Logging thread", code 4) gives one item per round and category:
// "Operating System", "Processor", "Physical Memory" (also "Total Memory" with code 3),
// "Mother Board", "Video Card <n>", "Network Card <n>", "Network Bandwidth <n>". What is done
// is remembered for the whole process.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/procinfo.h"
#include "platform/base/status.h"

class CLogEvent;

namespace tsl {

// Where samples and the description come from; the machine's /proc and /sys unless a test
// installs its own.
struct ISystemInfoSource {
  virtual ~ISystemInfoSource() = default;
  virtual bool ReadCpuTimes(std::vector<plat::CpuTimes>& out) = 0;
  virtual std::uint64_t AvailableMemory() = 0;
  virtual bool ReadDiskCounters(plat::DiskCounters& out) = 0;
  virtual bool ReadNetCounters(std::vector<plat::NetCounters>& out) = 0;
  virtual std::uint32_t ProcessHandleCount() = 0;
  virtual double Seconds() = 0;  // a monotonic clock
  virtual plat::OsInfo ReadOsInfo() = 0;
  virtual std::vector<plat::ProcessorInfo> ReadProcessors() = 0;
  virtual std::uint64_t TotalMemory() = 0;
  virtual bool ReadBoardInfo(plat::BoardInfo& out) = 0;
  virtual std::vector<plat::DisplayInfo> ReadDisplays() = 0;
  virtual std::vector<plat::NetAdapterInfo> ReadNetAdapters() = 0;
};

// Replaces the source that new CSystemSamples objects use (null: the machine's); returns the
// previous one. For tests.
ISystemInfoSource* SetSystemInfoSource(ISystemInfoSource* source);

using LogEventList = std::vector<std::unique_ptr<CLogEvent>>;

class CSystemSamples {
 public:
  CSystemSamples();
  ~CSystemSamples();
  CSystemSamples(const CSystemSamples&) = delete;
  CSystemSamples& operator=(const CSystemSamples&) = delete;

  // Takes the first readings. E_FAIL when the processor times cannot be read; sampling is
  // then unusable.
  HRESULT SetUpSampling();
  // Collects the description items of the categories not yet done.
  void StartDescriptionQueries();
  // SetUpSampling, then one sample and the description queries; marks sampling unusable
  // when the set-up fails.
  void StartUp(LogEventList& out);
  // Appends one sample when every part could be read (disks may be missing).
  bool TakeSystemSample(LogEventList& out);
  // Appends at most one item per category; a category without further items is done.
  void AdvanceDescription(LogEventList& out);
  void ReleaseSampling();

  bool IsUsable() const { return m_bUsable; }
  bool IsSetUp() const { return m_bSetUp; }

  // Forgets what the process has described (for tests).
  static void ResetDescription();

 private:
  struct Item {
    std::wstring label;
    std::wstring value;
  };

  ISystemInfoSource* m_pSource;
  bool m_bUsable = true;
  bool m_bSetUp = false;
  std::vector<plat::CpuTimes> m_cpu;
  plat::DiskCounters m_disk;
  bool m_bHaveDisk = false;
  std::vector<plat::NetCounters> m_net;
  double m_dTime = 0.0;
  std::deque<Item> m_items[7];  // per category, in the order the description gives them
};

}  // namespace tsl
