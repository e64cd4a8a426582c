/*
 * Tests the system sampler against a fake machine whose readings the test sets, so that rates and
 * texts can be compared exactly. The fixture installs the fake as the process-wide source and
 * clears the process-wide description state around each test. A sampler is first set up, which
 * takes the starting readings; after that each sample becomes one log event of name and value
 * pairs, while the description of the machine comes out in rounds through AdvanceDescription. The
 * last test runs on the real machine and checks only that certain items appear.
 */
#include "tessal/engine/system_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessal/engine/log_event.h"

namespace {

using tsl::CSystemSamples;
using tsl::LogEventList;

// A machine the test describes.
struct FakeMachine : tsl::ISystemInfoSource {
  // Busy and total time are running counters, so a share comes from the difference between two
  // readings.
  std::vector<plat::CpuTimes> cpu{{L"0", 100, 1000}, {L"1", 200, 1000}, {L"_Total", 300, 2000}};
  bool cpuOk = true;
  // 7 bytes above 512 MB; the sample must still print 512.
  std::uint64_t available = 512ull * 1048576 + 7;
  bool haveDisk = true;
  plat::DiskCounters disk{1000, 2000};
  std::vector<plat::NetCounters> net{{L"eth0", 10000, 5000, true, false},
                                     {L"lo", 1, 1, true, true}};
  std::uint32_t handles = 17;
  double now = 100.0;
  plat::OsInfo os{L"Debian GNU/Linux 12 (bookworm)", L"6.1.0", L"#1 SMP"};
  std::vector<plat::ProcessorInfo> processors{{L"CPU A", 2445}};
  std::uint64_t total = 8ull * 1073741824;
  bool haveBoard = true;
  plat::BoardInfo board{L"X570", L"Maker", L""};
  std::vector<plat::DisplayInfo> displays{{L"i915 (8086:3E92)", L"1920x1080, 60 Hz"}};
  // The last value is the speed in Mbps. The -1 of wlan0 is reported as 0.0 Mbps.
  std::vector<plat::NetAdapterInfo> adapters{{L"eth0", L"virtio_net", false, true, 1000},
                                             {L"lo", L"", true, true, -1},
                                             {L"wlan0", L"iwlwifi", false, false, -1}};

  // The readings are copied out even when the call reports failure, so the sampler has to go by
  // the return value.
  bool ReadCpuTimes(std::vector<plat::CpuTimes>& out) override {
    out = cpu;
    return cpuOk;
  }
  std::uint64_t AvailableMemory() override { return available; }
  bool ReadDiskCounters(plat::DiskCounters& out) override {
    out = disk;
    return haveDisk;
  }
  bool ReadNetCounters(std::vector<plat::NetCounters>& out) override {
    out = net;
    return !net.empty();
  }
  std::uint32_t ProcessHandleCount() override { return handles; }
  double Seconds() override { return now; }
  plat::OsInfo ReadOsInfo() override { return os; }
  std::vector<plat::ProcessorInfo> ReadProcessors() override { return processors; }
  std::uint64_t TotalMemory() override { return total; }
  bool ReadBoardInfo(plat::BoardInfo& out) override {
    out = board;
    return haveBoard;
  }
  std::vector<plat::DisplayInfo> ReadDisplays() override { return displays; }
  std::vector<plat::NetAdapterInfo> ReadNetAdapters() override { return adapters; }

  // Two seconds pass: the busy shares and the byte counts grow.
  void Advance() {
    now += 2.0;
    // Core 0 gains 50 busy of 100, core 1 gains 100 of 100 and the total 150 of 200, which gives
    // 50, 100 and 75 percent.
    cpu = {{L"0", 150, 1100}, {L"1", 300, 1100}, {L"_Total", 450, 2200}};
    // Over 2 seconds, 4096 bytes read make 2048 per second and 8192 written make 4096.
    disk = {1000 + 4096, 2000 + 8192};
    // Only eth0 grows: 3000 bytes received and 1000 sent make 1500 and 500 per second.
    net[0].received += 3000;
    net[0].sent += 1000;
  }
};

class SystemSamplesTest : public ::testing::Test {
 protected:
  // The former source is kept for TearDown; without putting it back, the process would go on using
  // a member of a destroyed fixture.
  void SetUp() override {
    previous_ = tsl::SetSystemInfoSource(&machine_);
    CSystemSamples::ResetDescription();
  }
  void TearDown() override {
    tsl::SetSystemInfoSource(previous_);
    CSystemSamples::ResetDescription();
  }

  // Replaces the time stamp, which changes with every run, by T. The search includes the commas on
  // both sides so that the same digits inside a longer number do not match, and at + 1 leaves the
  // leading comma in place.
  static std::wstring Line(const CLogEvent& e) {
    std::wstring line;
    e.Format(line);
    const std::wstring stamp = std::to_wstring(e.GetTimeStamp());
    const std::size_t at = line.find(L"," + stamp + L",");
    if (at != std::wstring::npos) line.replace(at + 1, stamp.size(), L"T");
    return line;
  }
  static std::vector<std::wstring> Lines(const LogEventList& events) {
    std::vector<std::wstring> lines;
    for (const auto& e : events) lines.push_back(Line(*e));
    return lines;
  }

  FakeMachine machine_;
  tsl::ISystemInfoSource* previous_ = nullptr;
};

TEST_F(SystemSamplesTest, SampleFieldsAndRates) {
  CSystemSamples s;
  ASSERT_EQ(s.SetUpSampling(), S_OK);
  // Moves the clock and the counters on after the starting readings, so the sample has a span to
  // work out rates from.
  machine_.Advance();
  LogEventList out;
  ASSERT_TRUE(s.TakeSystemSample(out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->GetCode(), LOG_SYSTEM_SAMPLE);
  EXPECT_EQ(Line(*out[0]),
            L"3,0,_Logging thread,5,T,System,0,GDI Objects,17,Core 0 (%),50,Core 1 (%),100,"
            L"Core _Total (%),75,Free Memory (MB),512,Disk Read(Bytes/sec),2048,"
            L"Disk Write(Bytes/sec),4096,Network Receive(Bytes/sec),1500,"
            L"Network Send(Bytes/sec),500\n");
}

TEST_F(SystemSamplesTest, PartsThatAreMissing) {
  // No physical disk: the sample comes without the disk pairs.
  machine_.haveDisk = false;
  CSystemSamples s;
  ASSERT_EQ(s.SetUpSampling(), S_OK);
  LogEventList out;
  ASSERT_TRUE(s.TakeSystemSample(out));
  EXPECT_EQ(Line(*out[0]).find(L"Disk"), std::wstring::npos);

  // No network interface, or no processor times: no sample at all.
  out.clear();
  machine_.net.clear();
  EXPECT_FALSE(s.TakeSystemSample(out));
  // The network is put back, so that the next refusal can come only from the processor times.
  machine_.net = {{L"eth0", 1, 1, true, false}};
  machine_.cpuOk = false;
  EXPECT_FALSE(s.TakeSystemSample(out));
  EXPECT_TRUE(out.empty());

  // Without processor times sampling cannot be set up.
  CSystemSamples broken;
  // The processor times still fail here, so neither this call nor StartUp below can make the
  // sampler usable.
  EXPECT_EQ(broken.SetUpSampling(), E_FAIL);
  LogEventList events;
  broken.StartUp(events);
  EXPECT_FALSE(broken.IsUsable());
  EXPECT_TRUE(events.empty());
  broken.AdvanceDescription(events);
  EXPECT_TRUE(events.empty());
}

TEST_F(SystemSamplesTest, DescriptionOneItemPerCategoryAndRound) {
  // With a second processor, the categories run out in different rounds.
  machine_.processors.push_back({L"CPU B", 3000});
  CSystemSamples s;
  LogEventList out;
  // StartUp sets up sampling, adds a first sample and starts the description queries, so no
  // separate calls are needed here.
  s.StartUp(out);
  ASSERT_EQ(out.size(), 1u);  // the first sample
  out.clear();

  s.AdvanceDescription(out);
  // 8 * 1073741824 bytes print as 8192 MB. The comma in the display mode becomes a space, because
  // a comma would split the field, and the empty third board value adds nothing.
  EXPECT_EQ(Lines(out),
            (std::vector<std::wstring>{
                L"0,0,Logging thread,4,T,Operating System,Debian GNU/Linux 12 (bookworm) 6.1.0 "
                L"#1 SMP,0\n",
                L"0,0,Logging thread,4,T,Processor,CPU A 2445 MHz,0\n",
                L"0,0,Logging thread,4,T,Physical Memory,8192 MB,0\n",
                L"0,0,Logging thread,3,T,Total Memory,8192 MB,0\n",
                L"0,0,Logging thread,4,T,Mother Board,X570 Maker,0\n",
                L"0,0,Logging thread,4,T,Video Card 1,i915 (8086:3E92) 1920x1080  60 Hz,0\n",
                L"0,0,Logging thread,4,T,Network Card 1,eth0 (virtio_net),0\n",
                L"0,0,Logging thread,4,T,Network Bandwidth 1,1000.0 Mbps for eth0,0\n",
            }));
  out.clear();
  s.AdvanceDescription(out);  // the loopback interface gives no bandwidth item
  // Numbers count the items given out, so wlan0 is bandwidth 2 although it is third in the adapter
  // list.
  EXPECT_EQ(Lines(out), (std::vector<std::wstring>{
                            L"0,0,Logging thread,4,T,Processor,CPU B 3000 MHz,0\n",
                            L"0,0,Logging thread,4,T,Network Bandwidth 2,0.0 Mbps for wlan0,0\n",
                        }));
  out.clear();
  s.AdvanceDescription(out);
  s.AdvanceDescription(out);
  EXPECT_TRUE(out.empty());

  // The process has described itself: a second sampler adds nothing.
  CSystemSamples again;
  again.StartUp(out);
  // Removes the sample that StartUp added, so that only description items could fill the list
  // again.
  out.clear();
  again.AdvanceDescription(out);
  EXPECT_TRUE(out.empty());
}

TEST_F(SystemSamplesTest, NothingBeforeSetUp) {
  CSystemSamples s;
  LogEventList out;
  EXPECT_FALSE(s.TakeSystemSample(out));
  // Queries started before the set-up yield nothing and do not spoil the ones started after it.
  s.StartDescriptionQueries();
  s.AdvanceDescription(out);
  EXPECT_TRUE(out.empty());
  // The fake still copies out its board data but returns false, so no Mother Board item may
  // appear.
  machine_.haveBoard = false;
  ASSERT_EQ(s.SetUpSampling(), S_OK);
  s.StartDescriptionQueries();
  s.AdvanceDescription(out);
  for (const auto& e : out) EXPECT_NE(e->GetText(), L"Mother Board");
  // After the release, sampling is refused again, as it was before the set-up.
  s.ReleaseSampling();
  out.clear();
  EXPECT_FALSE(s.TakeSystemSample(out));
}

// This test does not use the fixture, so the sampler reads the source that was in place before the
// fakes.
TEST(SystemSamplesMachine, ThisMachine) {
  CSystemSamples::ResetDescription();
  CSystemSamples s;
  LogEventList out;
  s.StartUp(out);
  ASSERT_TRUE(s.IsUsable());
  // Twelve rounds leave room for categories with several items; the two looked for below need only
  // one.
  for (int round = 0; round < 12; ++round) s.AdvanceDescription(out);
  bool sample = false, os = false, memory = false;
  for (const auto& e : out) {
    std::wstring line;
    e->Format(line);
    sample = sample || line.find(L",GDI Objects,") != std::wstring::npos;
    os = os || e->GetText() == L"Operating System";
    memory = memory || e->GetText() == L"Total Memory";
  }
  EXPECT_TRUE(os);
  EXPECT_TRUE(memory);
  (void)sample;  // a machine without a network interface takes no sample
  CSystemSamples::ResetDescription();
}

}  // namespace
