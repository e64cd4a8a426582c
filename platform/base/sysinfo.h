// Facts about this machine, user and process.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Processors online, and those the process may run on.
unsigned ProcessorCount();
unsigned AffinityCount();
// The processors the process may run on, one bit per processor number below 64.
std::uint64_t AffinityMask();
// Lets every thread of the process run only on the processors of the mask (bit n: processor
// n, below 64); false when the mask is empty or a thread refused it.
bool SetAffinityMask(std::uint64_t mask);

std::uint32_t PageSize();
// Granularity of mapped-view offsets and reservations: 65536 bytes.
std::uint32_t AllocationGranularity();

std::uint64_t TotalPhysicalMemory();
// Memory that can be given to programs without swapping (includes reclaimable caches).
std::uint64_t AvailablePhysicalMemory();

// The host name as the system reports it; the user name of the effective user.
std::wstring ComputerName();
std::wstring UserName();

std::uint32_t ProcessId();
std::uint32_t ThreadId();

}  // namespace plat
