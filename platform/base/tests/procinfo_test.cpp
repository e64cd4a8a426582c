/*
 * Tests the readers of system and process information in two ways. The Parse functions get fixed
 * samples of Linux /proc and os-release text, so exact numbers can be checked. The Read functions
 * and process counters run on the real machine, where only relations hold, such as busy not
 * exceeding total or a count rising by one.
 */
#include "platform/base/procinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/base/clock.h"

namespace {

TEST(ProcInfo, CpuTimesPerProcessorThenTotal) {
  // The summary line comes first here but must come last in the result, as _Total. "cpufreq" also
  // begins with "cpu" and must not be taken for a processor.
  const char* stat =
      "cpu  100 5 50 1000 20 3 2 1 0 0\n"
      "cpu0 60 5 30 500 10 2 1 1 0 0\n"
      "cpu1 40 0 20 500 10 1 1 0 0 0\n"
      "intr 12345\n"
      "cpufreq 7\n";
  std::vector<plat::CpuTimes> t;
  ASSERT_TRUE(plat::ParseCpuTimes(stat, t));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].name, L"0");
  // The fourth and fifth numbers, idle and I/O wait, count towards total but not busy: 99 busy and
  // 609 in total for cpu0.
  EXPECT_EQ(t[0].busy, 60u + 5 + 30 + 2 + 1 + 1);
  EXPECT_EQ(t[0].total, t[0].busy + 500 + 10);
  EXPECT_EQ(t[1].name, L"1");
  EXPECT_EQ(t[2].name, L"_Total");
  EXPECT_EQ(t[2].busy, 161u);
  EXPECT_EQ(t[2].total, 161u + 1020);

  // The failed parse also has to drop the three entries of the call before.
  EXPECT_FALSE(plat::ParseCpuTimes("intr 1\n", t));
  EXPECT_TRUE(t.empty());
}

TEST(ProcInfo, DiskStatsCountOnlyTheNamedDisks) {
  const char* stats =
      "   7       0 loop0 10 0 80 0 0 0 0 0 0 0 0\n"
      " 254       0 vda 187 56 1000 97 135 56 3000 694 0 138 858\n"
      " 254       1 vda1 180 50 900 90 130 50 2900 690 0 130 850\n"
      " 259       0 nvme0n1 1 0 10 0 1 0 20 0 0 0 0\n";
  plat::DiskCounters c;
  ASSERT_TRUE(plat::ParseDiskStats(stats, {"vda", "nvme0n1"}, c));
  // The kernel counts in sectors of 512 bytes. vda1 is a partition of vda, so adding it would
  // count the same traffic twice.
  EXPECT_EQ(c.readBytes, (1000u + 10) * 512);
  EXPECT_EQ(c.writeBytes, (3000u + 20) * 512);
  EXPECT_FALSE(plat::ParseDiskStats(stats, {"sda"}, c));
  // With no named disk found, the earlier totals are reset.
  EXPECT_EQ(c.readBytes, 0u);
}

TEST(ProcInfo, NetDevInFileOrder) {
  const char* dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
      "errs drop fifo colls carrier compressed\n"
      "    lo: 854 32 0 0 0 0 0 0 854 32 0 0 0 0 0 0\n"
      "  eth0: 70710364 1951 0 0 0 0 0 0 79460 983 0 0 0 0 0 0\n";
  std::vector<plat::NetCounters> n;
  ASSERT_TRUE(plat::ParseNetDev(dev, n));
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].name, L"lo");
  EXPECT_TRUE(n[0].loopback);
  EXPECT_EQ(n[1].name, L"eth0");
  EXPECT_FALSE(n[1].loopback);
  // Received bytes are the first number after the colon and sent bytes the ninth.
  EXPECT_EQ(n[1].received, 70710364u);
  EXPECT_EQ(n[1].sent, 79460u);
  EXPECT_FALSE(plat::ParseNetDev("header only\n", n));
}

TEST(ProcInfo, OsReleaseAndCpuInfo) {
  // PRETTY_NAME wins even though NAME comes first, and the quotes are stripped. The next case
  // falls back to NAME.
  EXPECT_EQ(plat::ParseOsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux "
                                     "12 (bookworm)\"\nID=debian\n"),
            L"Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(plat::ParseOsReleaseName("NAME=Alpine\n"), L"Alpine");
  EXPECT_EQ(plat::ParseOsReleaseName(""), L"");

  // Two packages of two logical processors each.
  const char* info =
      "processor\t: 0\nmodel name\t: CPU A\ncpu MHz\t\t: 2445.414\nphysical id\t: 0\n\n"
      "processor\t: 1\nmodel name\t: CPU A\ncpu MHz\t\t: 2000.0\nphysical id\t: 0\n\n"
      "processor\t: 2\nmodel name\t: CPU B\ncpu MHz\t\t: 3000.9\nphysical id\t: 1\n\n"
      "processor\t: 3\nmodel name\t: CPU B\ncpu MHz\t\t: 3000.0\nphysical id\t: 1\n\n";
  const std::vector<plat::ProcessorInfo> p = plat::ParseCpuInfo(info);
  // Processors are grouped by physical id, giving one entry per package.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, L"CPU A");
  EXPECT_EQ(p[0].mhz, 2445u);
  EXPECT_EQ(p[1].name, L"CPU B");
  // 3000.9 gives 3000, so the fraction is cut off, not rounded.
  EXPECT_EQ(p[1].mhz, 3000u);
  // Without a physical id every processor belongs to one package.
  EXPECT_EQ(plat::ParseCpuInfo("processor : 0\nProcessor : ARMv7\n\nprocessor : 1\n\n").size(), 1u);
}

TEST(ProcInfo, ProcessStatLines) {
  // The process name may itself hold spaces and parentheses, so it runs to the last closing one:
  // "(a (b) c)" gives "a (b) c". The parent is the second field after it and the thread count the
  // eighteenth. A line with too few fields is refused.
  struct Case {
    const char* line;
    bool ok;
    const wchar_t* name;
    std::uint32_t parent, threads;
  } cases[] = {
      {"42 (Vardex) S 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 7 0 100 0 0", true, L"Vardex", 1, 7},
      {"43 (a (b) c) R 42 43 43 0 -1 0 0 0 0 0 0 0 0 0 20 0 3 0 1 2 3", true, L"a (b) c", 42, 3},
      {"44 (short) S 1 2 3", false, L"", 0, 0},
      {"45 no parentheses", false, L"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    plat::ProcessRecord r;
    ASSERT_EQ(plat::ParseProcessStat(c.line, r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.exeName, c.name);
    EXPECT_EQ(r.parentPid, c.parent);
    EXPECT_EQ(r.threadCount, c.threads);
  }
}

TEST(ProcInfo, ThisMachine) {
  std::vector<plat::CpuTimes> t;
  ASSERT_TRUE(plat::ReadCpuTimes(t));
  // At least one processor plus the _Total entry.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.back().name, L"_Total");
  EXPECT_GE(t.back().total, t.back().busy);

  std::vector<plat::NetCounters> n;
  if (plat::ReadNetCounters(n)) {
    // False sorts before true, so this demands that loopback interfaces come after the others,
    // whereas ParseNetDev keeps file order.
    for (std::size_t i = 1; i < n.size(); ++i) EXPECT_LE(n[i - 1].loopback, n[i].loopback);
  }
  plat::DiskCounters d;
  plat::ReadDiskCounters(d);  // containers may have no physical disk

  const plat::OsInfo os = plat::ReadOsInfo();
  EXPECT_FALSE(os.name.empty());
  EXPECT_FALSE(os.release.empty());
  EXPECT_FALSE(plat::ReadProcessors().empty());
  for (const plat::NetAdapterInfo& a : plat::ReadNetAdapters()) EXPECT_FALSE(a.name.empty());
  plat::ReadDisplays();
}

TEST(ProcInfo, ProcessCountersFollowTheProcess) {
  const std::uint32_t handles = plat::ProcessHandleCount();
  ASSERT_GT(handles, 0u);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // An open temporary file holds exactly one descriptor, so the count rises by one and falls back
  // after fclose.
  EXPECT_EQ(plat::ProcessHandleCount(), handles + 1);
  std::fclose(f);
  EXPECT_EQ(plat::ProcessHandleCount(), handles);

  const std::uint32_t threads = plat::ProcessThreadCount();
  ASSERT_GE(threads, 1u);
  std::atomic<bool> release{false};
  // The thread only has to stay alive until it has been counted.
  std::thread other([&] {
    while (!release.load()) plat::Sleep(1);
  });
  EXPECT_EQ(plat::ProcessThreadCount(), threads + 1);
  // This must come before join, which would otherwise wait forever for the loop to end.
  release = true;
  other.join();
  // The kernel may list a joined thread for a moment longer under load.
  for (int i = 0; i < 1000 && plat::ProcessThreadCount() != threads; ++i) plat::Sleep(1);
  EXPECT_EQ(plat::ProcessThreadCount(), threads);
}

}  // namespace
