// Clocks, calendar time and sleeping.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds of the monotonic clock (time since boot, not counting suspend); the 32-bit form
// wraps about every 49.7 days.
std::uint32_t TickCount();
std::uint64_t TickCount64();

// A high-resolution monotonic counter and its ticks per second.
std::int64_t PerfCounter();
std::int64_t PerfFrequency();

// A calendar time split into fields: month 1-12, dayOfWeek 0 (Sunday) to 6.
struct TimeParts {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

TimeParts LocalTime();
TimeParts UtcTime();

// File times: 100-nanosecond units since 1601-01-01 00:00.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01
std::uint64_t FileTimeNow();                                                // UTC
// No time-zone conversion in either direction. ToFileTime checks the fields (years
// 1601-30827; dayOfWeek is ignored) and returns false for an invalid date or time;
// FromFileTime returns false for values of 2^63 and above.
bool ToFileTime(const TimeParts& t, std::uint64_t& fileTime);
bool FromFileTime(std::uint64_t fileTime, TimeParts& t);

// A time-zone record in the Windows form: biases in minutes with UTC = local time + bias (the
// standard bias and the daylight bias are added to it in their seasons), names of at most 31
// characters, and the transitions into standard and daylight time (local times, this year;
// month 0 when the zone has no daylight time).
struct TimeZoneInfo {
  std::int32_t bias = 0;
  wchar_t standardName[32] = {};
  TimeParts standardDate;
  std::int32_t standardBias = 0;
  wchar_t daylightName[32] = {};
  TimeParts daylightDate;
  std::int32_t daylightBias = 0;
};
// The machine's local zone.
TimeZoneInfo LocalTimeZone();

// Suspends the calling thread for at least `ms` milliseconds; 0 yields the processor, and
// 0xFFFFFFFF (INFINITE) never returns.
void Sleep(std::uint32_t ms);

}  // namespace plat
