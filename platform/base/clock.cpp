/*
 * Reads the system clocks and converts between Unix time, calendar fields and 100-nanosecond file
 * times counted from 1601. Tick counts, the performance counter and Sleep use the monotonic clock,
 * so setting the wall clock does not disturb them; dates use the realtime clock. FromTm turns C
 * library results into TimeParts, while file times go through the two civil-date functions and
 * need no time zone data. LocalTimeZone derives its rules by probing localtime_r across the
 * current year.
 */
#include "platform/base/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace plat {

namespace {

std::int64_t Nanos(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  // Widened before the multiplication so that the product is computed in 64 bits.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it regular.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March as 0; adding -3 to the unsigned month wraps round to the right value.
  // For 1970-01-01 the year is 1969, era 4, year of era 369 and day of year 306, giving day 135080
  // of the era. Then 4 * 146097 + 135080 - 719468 is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4 and day 135080 of it, then
// year 369, day 306 and month index 10, and so 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into 1 to 12; the next line then moves January and February
  // into the following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

TimeParts FromTm(const tm& t, long nanos) {
  TimeParts p;
  p.year = static_cast<std::uint16_t>(t.tm_year + 1900);
  p.month = static_cast<std::uint16_t>(t.tm_mon + 1);
  p.dayOfWeek = static_cast<std::uint16_t>(t.tm_wday);
  p.day = static_cast<std::uint16_t>(t.tm_mday);
  p.hour = static_cast<std::uint16_t>(t.tm_hour);
  p.minute = static_cast<std::uint16_t>(t.tm_min);
  p.second = static_cast<std::uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);  // leap second
  p.milliseconds = static_cast<std::uint16_t>(nanos / 1000000);
  return p;
}

}  // namespace

std::uint64_t TickCount64() {
  return static_cast<std::uint64_t>(Nanos(CLOCK_MONOTONIC) / 1000000);
}
// Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the elapsed time across the
// wrap: 0x10 - 0xFFFFFFF0 is 32 ms.
std::uint32_t TickCount() {
  return static_cast<std::uint32_t>(TickCount64());
}

std::int64_t PerfCounter() {
  return Nanos(CLOCK_MONOTONIC);
}
// PerfCounter counts nanoseconds, so dividing a difference by this value gives seconds.
std::int64_t PerfFrequency() {
  return 1000000000;
}

TimeParts LocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec);
}

TimeParts UtcTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec);
}

namespace {

// Widens byte by byte and keeps at most 31 characters, leaving room for the terminator. A null
// name gives an empty string.
void CopyZoneName(const char* name, wchar_t (&out)[32]) {
  std::size_t i = 0;
  for (; name && name[i] && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[i] = 0;
}

// The first second after `from` at which the zone's UTC offset changes, found by halving
// within [from, to); -1 when the offset is the same at both ends.
time_t OffsetChange(time_t from, time_t to) {
  tm a{}, b{};
  localtime_r(&from, &a);
  localtime_r(&to, &b);
  // Only the ends are compared, so two opposite changes inside one range would look like none; the
  // caller keeps its ranges to 31 days for this reason.
  if (a.tm_gmtoff == b.tm_gmtoff) return -1;
  // Throughout the loop `from` has the old offset and `to` does not. When they are one second
  // apart, `to` is the first second after the change; 31 days take about 22 halvings.
  while (to - from > 1) {
    const time_t mid = from + (to - from) / 2;
    tm m{};
    localtime_r(&mid, &m);
    if (m.tm_gmtoff == a.tm_gmtoff)
      from = mid;
    else
      to = mid;
  }
  return to;
}

}  // namespace

TimeZoneInfo LocalTimeZone() {
  // Loads the zone rules and fills `tzname`, which localtime_r alone need not do.
  tzset();
  TimeZoneInfo info;
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  tm start{};
  start.tm_year = t.tm_year;
  start.tm_mday = 1;
  // Lets mktime work out whether daylight time applies at that date.
  start.tm_isdst = -1;
  const time_t yearStart = mktime(&start);
  tm next = start;
  next.tm_year += 1;
  // mktime has filled this field in for the start of the year, so it is made undecided again.
  next.tm_isdst = -1;
  const time_t yearEnd = mktime(&next);
  // Offsets at a point in each half of the year tell standard from daylight time.
  long standardOffset = t.tm_gmtoff;
  long daylightOffset = t.tm_gmtoff;
  const char* standardName = tzname[0];
  const char* daylightName = tzname[1];
  time_t changes[2] = {-1, -1};
  int count = 0;
  time_t from = yearStart;
  // At most two changes a year; the year is searched in months so none is passed over.
  for (time_t step = yearStart; step < yearEnd && count < 2;) {
    const time_t to = step + 31 * 24 * 3600 < yearEnd ? step + 31 * 24 * 3600 : yearEnd;
    const time_t c = OffsetChange(from, to);
    // The search resumes at the change itself, which already has the new offset, so the same
    // change is not found twice.
    if (c >= 0) {
      changes[count++] = c;
      from = c;
      step = c;
    } else {
      from = to;
      step = to;
    }
  }
  tm s{};
  localtime_r(&yearStart, &s);
  // Both start as the offset at the beginning of the year. Only a year with two changes sets the
  // second, so otherwise the two stay equal and no daylight fields are filled in.
  long offsets[2] = {s.tm_gmtoff, s.tm_gmtoff};
  if (count == 2) {
    tm m{};
    localtime_r(&changes[0], &m);
    offsets[1] = m.tm_gmtoff;
  }
  // The smaller offset is taken as standard time, which works in either hemisphere. With -18000
  // and -14400 seconds, standard is -18000 and the bias is 300 minutes.
  standardOffset = offsets[0] < offsets[1] ? offsets[0] : offsets[1];
  daylightOffset = offsets[0] < offsets[1] ? offsets[1] : offsets[0];
  info.bias = static_cast<std::int32_t>(-standardOffset / 60);
  CopyZoneName(standardName, info.standardName);
  CopyZoneName(daylightName ? daylightName : standardName, info.daylightName);
  if (count == 2 && daylightOffset != standardOffset) {
    // Relative to the standard bias: an hour of daylight time gives -60.
    info.daylightBias = static_cast<std::int32_t>(-(daylightOffset - standardOffset) / 60);
    // The transition times as local times before each change.
    for (int i = 0; i < 2; ++i) {
      // The clock reading just before the change is still in the old offset. A change from 02:00
      // to 03:00 is read as 01:59:59 and then moved on one second to 02:00:00.
      const time_t before = changes[i] - 1;
      tm l{};
      localtime_r(&before, &l);
      TimeParts p = FromTm(l, 0);
      // The change happens at the end of the second before it.
      if (++p.second == 60) {
        p.second = 0;
        if (++p.minute == 60) {
          p.minute = 0;
          ++p.hour;
        }
      }
      tm after{};
      localtime_r(&changes[i], &after);
      // The offset in force after the change tells which period it begins.
      if (after.tm_gmtoff == daylightOffset)
        info.daylightDate = p;
      else
        info.standardDate = p;
    }
  }
  return info;
}

std::uint64_t FileTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // File times count units of 100 ns: 10,000,000 to the second, with the nanoseconds divided by
  // 100.
  return kFileTimeUnixEpoch + static_cast<std::uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

// Fails without touching `fileTime` when a field is out of range. `dayOfWeek` is not read, so a
// wrong weekday does no harm.
bool ToFileTime(const TimeParts& t, std::uint64_t& fileTime) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  const unsigned dim = kDays[t.month - 1] + (t.month == 2 && IsLeap(t.year) ? 1 : 0);
  if (t.day > dim || t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999)
    return false;
  // Days since 1601-01-01, the origin of file times. For 1601-01-02 this is 1, which becomes
  // 86,400,000 ms and then 864,000,000,000 units.
  const std::int64_t days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(1601, 1, 1);
  const std::uint64_t ms = static_cast<std::uint64_t>(days) * 86400000u + t.hour * 3600000u +
                           t.minute * 60000u + t.second * 1000u + t.milliseconds;
  fileTime = ms * 10000u;
  return true;
}

bool FromFileTime(std::uint64_t fileTime, TimeParts& t) {
  // Values with the top bit set are refused and `t` is left as it was.
  if (fileTime >= 0x8000000000000000ull) return false;
  // Anything below a millisecond is dropped, so converting there and back can lose up to 9,999
  // units.
  const std::uint64_t ms = fileTime / 10000u;
  const auto days = static_cast<std::int64_t>(ms / 86400000u);
  std::uint64_t rest = ms % 86400000u;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), y, m, d);
  TimeParts p;
  p.year = static_cast<std::uint16_t>(y);
  p.month = static_cast<std::uint16_t>(m);
  p.day = static_cast<std::uint16_t>(d);
  p.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  p.hour = static_cast<std::uint16_t>(rest / 3600000u);
  rest %= 3600000u;
  p.minute = static_cast<std::uint16_t>(rest / 60000u);
  rest %= 60000u;
  p.second = static_cast<std::uint16_t>(rest / 1000u);
  p.milliseconds = static_cast<std::uint16_t>(rest % 1000u);
  t = p;
  return true;
}

void Sleep(std::uint32_t ms) {
  // Zero gives up the processor without waiting.
  if (ms == 0) {
    sched_yield();
    return;
  }
  // The all-ones value waits forever; a signal only ends the current one-hour sleep and the loop
  // begins another.
  if (ms == 0xFFFFFFFFu) {
    for (;;) {
      timespec ts{3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  // The deadline is an absolute time, so a sleep interrupted by signals resumes towards the same
  // end and does not grow longer.
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  // Both addends are below one second, so one carry is enough: 0.7 s plus 500 ms leaves
  // 200,000,000 ns and one more second.
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  // clock_nanosleep returns its error code directly and does not set errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace plat
