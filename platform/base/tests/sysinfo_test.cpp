/*
 * Checks machine, process and thread facts mostly by how they relate to each other, since the
 * actual values differ between machines.
 */
#include "platform/base/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <thread>

namespace {

TEST(SysInfo, MachineFacts) {
  EXPECT_GE(plat::ProcessorCount(), 1u);
  EXPECT_GE(plat::AffinityCount(), 1u);
  EXPECT_LE(plat::AffinityCount(), plat::ProcessorCount());
  // A 64-bit mask has no bit for a 65th processor, so the counts are compared only up to 64.
  if (plat::ProcessorCount() <= 64) {
    EXPECT_EQ(static_cast<unsigned>(std::popcount(plat::AffinityMask())), plat::AffinityCount());
  }
  EXPECT_TRUE(std::has_single_bit(plat::PageSize()));
  EXPECT_EQ(plat::AllocationGranularity(), 65536u);
  EXPECT_GT(plat::TotalPhysicalMemory(), 0u);
  EXPECT_LE(plat::AvailablePhysicalMemory(), plat::TotalPhysicalMemory());
  EXPECT_FALSE(plat::ComputerName().empty());
  EXPECT_FALSE(plat::UserName().empty());
}

TEST(SysInfo, ProcessAndThreadIds) {
  EXPECT_EQ(plat::ProcessId(), static_cast<std::uint32_t>(::getpid()));
  const std::uint32_t mine = plat::ThreadId();
  EXPECT_EQ(plat::ThreadId(), mine);
  // Starts equal to mine, so the check fails if the thread stores nothing.
  std::uint32_t other = mine;
  std::thread([&] { other = plat::ThreadId(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
