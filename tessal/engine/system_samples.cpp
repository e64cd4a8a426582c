/*
 * Turns raw system counters into log events: samples of the current load, and a description of the
 * machine handed out in small portions. Rates and percentages compare fresh readings with the base
 * an object keeps from its previous reading, so SetUpSampling has to come first. The description
 * is collected into one queue per category, which AdvanceDescription drains round by round. Bases
 * and queues belong to one CSystemSamples, while the done flags and running numbers are shared by
 * the whole process under a mutex.
 */
#include "tessal/engine/system_samples.h"

#include <atomic>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "tessal/base/trace.h"
#include "tessal/engine/log_event.h"

namespace tsl {

namespace {

class MachineSource final : public ISystemInfoSource {
 public:
  bool ReadCpuTimes(std::vector<plat::CpuTimes>& out) override { return plat::ReadCpuTimes(out); }
  std::uint64_t AvailableMemory() override { return plat::AvailablePhysicalMemory(); }
  bool ReadDiskCounters(plat::DiskCounters& out) override { return plat::ReadDiskCounters(out); }
  bool ReadNetCounters(std::vector<plat::NetCounters>& out) override {
    return plat::ReadNetCounters(out);
  }
  std::uint32_t ProcessHandleCount() override { return plat::ProcessHandleCount(); }
  double Seconds() override {
    return static_cast<double>(plat::PerfCounter()) / static_cast<double>(plat::PerfFrequency());
  }
  plat::OsInfo ReadOsInfo() override { return plat::ReadOsInfo(); }
  std::vector<plat::ProcessorInfo> ReadProcessors() override { return plat::ReadProcessors(); }
  std::uint64_t TotalMemory() override { return plat::TotalPhysicalMemory(); }
  bool ReadBoardInfo(plat::BoardInfo& out) override { return plat::ReadBoardInfo(out); }
  std::vector<plat::DisplayInfo> ReadDisplays() override { return plat::ReadDisplays(); }
  std::vector<plat::NetAdapterInfo> ReadNetAdapters() override { return plat::ReadNetAdapters(); }
};

// Created at first use and never deleted, so a thread that still samples while the process exits
// finds it alive.
MachineSource& Machine() {
  static MachineSource* source = new MachineSource;
  return *source;
}

// Null stands for the machine's own source. Only the constructor picks it up, so a swap leaves
// existing objects with the source they started with, and an installed source must outlive them.
std::atomic<ISystemInfoSource*> g_source{nullptr};

// The values index done, numbers and m_items, and their order is the order of reporting within a
// round. CAT_COUNT has to match the 7 queues of m_items in the header.
enum ECategory {
  CAT_OS,
  CAT_PROCESSOR,
  CAT_MEMORY,
  CAT_BOARD,
  CAT_VIDEO,
  CAT_CARD,
  CAT_BANDWIDTH,
  CAT_COUNT
};

// What the process has described: categories done and the running numbers.
struct DescriptionState {
  std::mutex lock;
  bool done[CAT_COUNT] = {};
  int numbers[CAT_COUNT] = {};
};

DescriptionState& Described() {
  static DescriptionState* state = new DescriptionState;
  return *state;
}

// The caller holds s.lock.
bool AllDone(const DescriptionState& s) {
  for (bool d : s.done)
    if (!d) return false;
  return true;
}

// The non-empty parts joined with single spaces.
std::wstring Join(std::initializer_list<std::wstring> parts) {
  std::wstring out;
  for (const std::wstring& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += L' ';
    out += p;
  }
  return out;
}

// Yields 0 for a counter that went backwards and when no time has passed, which avoids a wrapped
// difference and a division by zero. From 1000 to 4000 in 2.0 seconds gives 1500.
std::uint64_t Rate(std::uint64_t now, std::uint64_t before, double seconds) {
  if (now < before || seconds <= 0.0) return 0;
  return static_cast<std::uint64_t>(static_cast<double>(now - before) / seconds);
}

// Matches by name rather than position, so a processor that comes or goes between two readings
// does not shift the comparison of the others.
const plat::CpuTimes* FindCpu(const std::vector<plat::CpuTimes>& list, const std::wstring& name) {
  for (const plat::CpuTimes& t : list)
    if (t.name == name) return &t;
  return nullptr;
}

const plat::NetCounters* FindNet(const std::vector<plat::NetCounters>& list,
                                 const std::wstring& name) {
  for (const plat::NetCounters& n : list)
    if (n.name == name) return &n;
  return nullptr;
}

std::unique_ptr<CLogEvent> MakeItem(std::wstring label, std::wstring value,
                                    std::int32_t code = LOG_DESCRIPTION) {
  return std::make_unique<CLogEvent>(L"Logging thread", code, std::move(label), std::move(value));
}

}  // namespace

ISystemInfoSource* SetSystemInfoSource(ISystemInfoSource* source) {
  return g_source.exchange(source);
}

CSystemSamples::CSystemSamples() {
  ISystemInfoSource* source = g_source.load();
  m_pSource = source ? source : &Machine();
}

CSystemSamples::~CSystemSamples() = default;

// Numbering starts at 1 again afterwards. Items already queued in existing objects stay there.
void CSystemSamples::ResetDescription() {
  DescriptionState& s = Described();
  std::lock_guard<std::mutex> g(s.lock);
  for (int i = 0; i < CAT_COUNT; ++i) {
    s.done[i] = false;
    s.numbers[i] = 0;
  }
}

HRESULT CSystemSamples::SetUpSampling() {
  // Starting from nothing means that a failure below leaves the object not set up and without
  // queued items.
  ReleaseSampling();
  if (!m_pSource->ReadCpuTimes(m_cpu)) return E_FAIL;
  m_bHaveDisk = m_pSource->ReadDiskCounters(m_disk);
  // A failure here does not stop the set-up: an interface missing from the base reports a rate of
  // 0 in the next sample.
  m_pSource->ReadNetCounters(m_net);
  m_dTime = m_pSource->Seconds();
  m_bSetUp = true;
  return S_OK;
}

void CSystemSamples::ReleaseSampling() {
  m_bSetUp = false;
  m_cpu.clear();
  m_net.clear();
  // m_disk keeps its old numbers, but this flag stops them from serving as a base.
  m_bHaveDisk = false;
  for (auto& items : m_items) items.clear();
}

void CSystemSamples::StartUp(LogEventList& out) {
  if (FAILED(SetUpSampling())) {
    m_bUsable = false;
    return;
  }
  // This first sample covers only the short time since the set-up readings.
  TakeSystemSample(out);
  StartDescriptionQueries();
}

void CSystemSamples::StartDescriptionQueries() {
  if (!m_bSetUp) return;
  // A copy of the flags lets the queries below run without holding the process-wide lock.
  bool done[CAT_COUNT];
  {
    DescriptionState& s = Described();
    std::lock_guard<std::mutex> g(s.lock);
    for (int i = 0; i < CAT_COUNT; ++i) done[i] = s.done[i];
  }
  // Drops leftovers of an earlier call so that no item is queued twice.
  for (auto& items : m_items) items.clear();
  if (!done[CAT_OS]) {
    const plat::OsInfo os = m_pSource->ReadOsInfo();
    m_items[CAT_OS].push_back({L"Operating System", Join({os.name, os.release, os.version})});
  }
  if (!done[CAT_PROCESSOR])
    for (const plat::ProcessorInfo& p : m_pSource->ReadProcessors())
      m_items[CAT_PROCESSOR].push_back(
          {L"Processor", Join({p.name, dformat(L"%d MHz", static_cast<int>(p.mhz))})});
  if (!done[CAT_MEMORY])
    m_items[CAT_MEMORY].push_back(
        {L"Physical Memory",
         dformat(L"%I64u", static_cast<unsigned long long>(m_pSource->TotalMemory() / 1048576)) +
             L" MB"});
  plat::BoardInfo board;
  if (!done[CAT_BOARD] && m_pSource->ReadBoardInfo(board))
    m_items[CAT_BOARD].push_back(
        {L"Mother Board", Join({board.name, board.vendor, board.version})});
  if (!done[CAT_VIDEO])
    for (const plat::DisplayInfo& d : m_pSource->ReadDisplays()) {
      std::wstring mode = d.mode;
      for (wchar_t& c : mode)
        if (c == L',') c = L' ';  // keeps the line's field count
      m_items[CAT_VIDEO].push_back({L"Video Card", Join({d.name, mode})});
    }
  // One adapter reading serves both categories; whichever was already done is emptied again at the
  // end.
  if (!done[CAT_CARD] || !done[CAT_BANDWIDTH]) {
    const std::vector<plat::NetAdapterInfo> adapters = m_pSource->ReadNetAdapters();
    for (const plat::NetAdapterInfo& a : adapters) {
      if (a.loopback || !a.hasAddress) continue;
      std::wstring description = a.name;
      if (!a.driver.empty()) description += L" (" + a.driver + L")";
      m_items[CAT_CARD].push_back({L"Network Card", description});
    }
    // Adapters without an address are left out as cards but listed here, so the two numberings can
    // differ: Network Bandwidth 1 need not be Network Card 1. The value therefore names its
    // adapter.
    for (const plat::NetAdapterInfo& a : adapters) {
      if (a.loopback) continue;
      // The link speed in bits per second, divided by 1000000.
      const double mbps = a.speedMbps > 0 ? static_cast<double>(a.speedMbps) : 0.0;
      m_items[CAT_BANDWIDTH].push_back(
          {L"Network Bandwidth", dformat(L"%.1f Mbps", mbps) + L" for " + a.name});
    }
    if (done[CAT_CARD]) m_items[CAT_CARD].clear();
    if (done[CAT_BANDWIDTH]) m_items[CAT_BANDWIDTH].clear();
  }
}

bool CSystemSamples::TakeSystemSample(LogEventList& out) {
  if (!m_bSetUp) return false;
  // The new readings; every one becomes the base of the next round.
  std::vector<plat::CpuTimes> cpu;
  const bool haveCpu = m_pSource->ReadCpuTimes(cpu);
  plat::DiskCounters disk;
  const bool haveDisk = m_pSource->ReadDiskCounters(disk);
  std::vector<plat::NetCounters> net;
  const bool haveNet = m_pSource->ReadNetCounters(net) && !net.empty();
  const double now = m_pSource->Seconds();
  const double seconds = now - m_dTime;

  CSystemEvent::Pairs pairs;
  pairs.emplace_back(L"GDI Objects", dformat(L"%u", m_pSource->ProcessHandleCount()));
  bool ok = haveCpu && !cpu.empty();
  if (ok)
    for (const plat::CpuTimes& t : cpu) {
      unsigned long long percent = 0;
      // Busy going from 400 to 450 while total goes from 1000 to 1200 gives 50 * 100 / 200 = 25. A
      // processor without a base, or whose total has not grown, shows 0; the test also keeps the
      // divisor above zero.
      if (const plat::CpuTimes* before = FindCpu(m_cpu, t.name))
        if (t.total > before->total && t.busy >= before->busy)
          percent = (t.busy - before->busy) * 100 / (t.total - before->total);
      pairs.emplace_back(dformat(L"Core %ls", t.name.c_str()) + L" (%)",
                         dformat(L"%I64u", percent));
    }
  if (ok)
    pairs.emplace_back(
        L"Free Memory (MB)",
        dformat(L"%I64u", static_cast<unsigned long long>(m_pSource->AvailableMemory() / 1048576)));
  if (ok && haveDisk) {
    // Without disk counters in the previous reading there is no base, so both rates are 0 in this
    // round.
    const bool base = m_bHaveDisk;
    pairs.emplace_back(
        L"Disk Read(Bytes/sec)",
        dformat(L"%I64u", static_cast<unsigned long long>(
                              base ? Rate(disk.readBytes, m_disk.readBytes, seconds) : 0)));
    pairs.emplace_back(
        L"Disk Write(Bytes/sec)",
        dformat(L"%I64u", static_cast<unsigned long long>(
                              base ? Rate(disk.writeBytes, m_disk.writeBytes, seconds) : 0)));
  }
  // Unlike the disks, the network is required: without an interface the pairs gathered so far are
  // dropped and no event is made.
  ok = ok && haveNet;
  if (ok) {
    const plat::NetCounters& first = net.front();
    const plat::NetCounters* before = FindNet(m_net, first.name);
    const std::uint64_t rx = before ? Rate(first.received, before->received, seconds) : 0;
    const std::uint64_t tx = before ? Rate(first.sent, before->sent, seconds) : 0;
    pairs.emplace_back(L"Network Receive(Bytes/sec)", dformat(L"%u", static_cast<unsigned>(rx)));
    pairs.emplace_back(L"Network Send(Bytes/sec)", dformat(L"%u", static_cast<unsigned>(tx)));
  }

  // This has to follow the pairs above, which still compare with the old readings; cpu and net are
  // moved away here.
  if (haveCpu) m_cpu = std::move(cpu);
  m_bHaveDisk = haveDisk;
  if (haveDisk) m_disk = disk;
  if (haveNet) m_net = std::move(net);
  m_dTime = now;
  if (!ok) return false;
  out.push_back(std::make_unique<CSystemEvent>(L"_Logging thread", std::move(pairs)));
  return true;
}

// A round takes at most one item from each open category. Two video cards come out as Video Card 1
// in the first round and Video Card 2 in the second; the third finds the queue empty and marks the
// category done. The lock is held throughout, so two objects cannot hand out the same number.
void CSystemSamples::AdvanceDescription(LogEventList& out) {
  if (!m_bSetUp) return;
  DescriptionState& s = Described();
  std::lock_guard<std::mutex> g(s.lock);
  if (AllDone(s)) return;
  for (int c = 0; c < CAT_COUNT; ++c) {
    if (s.done[c]) continue;
    std::deque<Item>& items = m_items[c];
    // An empty queue counts as finished. After SetUpSampling alone, with no
    // StartDescriptionQueries yet, this would mark every open category done for the whole process,
    // so the queries have to come first.
    if (items.empty()) {
      s.done[c] = true;
      continue;
    }
    Item item = std::move(items.front());
    items.pop_front();
    if (c == CAT_VIDEO || c == CAT_CARD || c == CAT_BANDWIDTH)
      item.label += dformat(L" %d", ++s.numbers[c]);
    // The value goes into two events, so it is copied here instead of moved.
    if (c == CAT_MEMORY) {
      out.push_back(MakeItem(item.label, item.value));
      out.push_back(MakeItem(L"Total Memory", item.value, LOG_VALUE));
    } else {
      out.push_back(MakeItem(std::move(item.label), std::move(item.value)));
    }
  }
}

}  // namespace tsl
