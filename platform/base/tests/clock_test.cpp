/*
 * Tests the tick counters, calendar time, conversion to and from file times, and the time zone
 * record. The first tests use the real clock, so they check lower bounds and ranges and no exact
 * values. The conversion test uses fixed dates in both directions. The zone tests replace TZ for a
 * limited scope, which changes the whole process while it lasts.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Clock, TicksAdvanceAcrossASleep) {
  const std::uint64_t t0 = plat::TickCount64();
  const std::int64_t p0 = plat::PerfCounter();
  plat::Sleep(20);
  const std::uint64_t t1 = plat::TickCount64();
  const std::int64_t p1 = plat::PerfCounter();
  EXPECT_GE(t1 - t0, 20u);
  // PerfFrequency is in counts per second, so this is the number of counts in 20 ms: at 10,000,000
  // per second it would be 200,000.
  EXPECT_GE(p1 - p0, 20 * plat::PerfFrequency() / 1000);
  // The 32-bit count is the low half of the 64-bit one.
  const std::uint32_t low = plat::TickCount();
  const std::uint64_t wide = plat::TickCount64();
  // The subtraction wraps at 32 bits, so the check holds even if the short count overflows between
  // the reads: 0xFFFFFFFF followed by 1 gives 2. The bound of 1000 leaves room for a slow machine.
  EXPECT_LE(static_cast<std::uint32_t>(static_cast<std::uint32_t>(wide) - low), 1000u);
  plat::Sleep(0);
}

TEST(Clock, CalendarFieldsAreInRange) {
  for (const plat::TimeParts& t : {plat::LocalTime(), plat::UtcTime()}) {
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LE(t.dayOfWeek, 6);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 59);
    EXPECT_LE(t.milliseconds, 999);
  }
  plat::TimeParts now;
  ASSERT_TRUE(plat::FromFileTime(plat::FileTimeNow(), now));
  std::uint64_t a = 0, b = 0;
  ASSERT_TRUE(plat::ToFileTime(now, a));
  ASSERT_TRUE(plat::ToFileTime(plat::UtcTime(), b));
  // Units are 100 ns, so 600,000,000 is 60 seconds. The difference is unsigned: if b were earlier
  // than a, it would wrap to a huge value and fail.
  EXPECT_LT(b - a, 600000000u);  // within a minute
}

TEST(Clock, FileTimeConversions) {
  // The third field is the weekday and the fourth the day. One day is 86,400 s times 10,000,000,
  // or 864,000,000,000. The year 2000 has a February 29 and 1900 has none, which tests the century
  // rule, and 1600 lies before the 1601 epoch.
  struct Case {
    plat::TimeParts t;
    bool valid;
    std::uint64_t fileTime;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, true, 0},
      {{1601, 1, 2, 2, 0, 0, 0, 0}, true, 864000000000ull},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, true, plat::kFileTimeUnixEpoch},
      {{2000, 2, 2, 29, 23, 59, 59, 999}, true, 125963423999990000ull},
      {{1900, 2, 0, 29, 0, 0, 0, 0}, false, 0},
      {{2001, 2, 0, 29, 0, 0, 0, 0}, false, 0},
      {{2001, 13, 0, 1, 0, 0, 0, 0}, false, 0},
      {{2001, 0, 0, 1, 0, 0, 0, 0}, false, 0},
      {{2001, 4, 0, 31, 0, 0, 0, 0}, false, 0},
      {{2001, 1, 0, 1, 24, 0, 0, 0}, false, 0},
      {{2001, 1, 0, 1, 0, 60, 0, 0}, false, 0},
      {{2001, 1, 0, 1, 0, 0, 0, 1000}, false, 0},
      {{1600, 12, 0, 31, 0, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    // A nonzero start value shows that the epoch case really writes its 0.
    std::uint64_t ft = 77;
    EXPECT_EQ(plat::ToFileTime(c.t, ft), c.valid) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    if (!c.valid) continue;
    EXPECT_EQ(ft, c.fileTime);
    plat::TimeParts back;
    ASSERT_TRUE(plat::FromFileTime(ft, back));
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.dayOfWeek, c.t.dayOfWeek);  // the cases carry the true weekday
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
    EXPECT_EQ(back.milliseconds, c.t.milliseconds);
  }
  plat::TimeParts t;
  // File times with the top bit set are refused; the largest accepted value falls in the year
  // 30828.
  EXPECT_FALSE(plat::FromFileTime(0x8000000000000000ull, t));
  EXPECT_TRUE(plat::FromFileTime(0x7FFFFFFFFFFFFFFFull, t));
  EXPECT_EQ(t.year, 30828);
}

}  // namespace

namespace {

// A zone given as a POSIX TZ rule (no zone database needed).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    // The text is copied because the pointer from getenv may not survive the setenv that follows.
    if (old) old_ = old, hadOld_ = true;
    ::setenv("TZ", tz, 1);
  }
  ~ZoneScope() {
    // An unset TZ and an empty one mean different things to the C library, so the flag decides
    // between restoring and removing.
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    // Makes the C library read the restored value, so that later tests do not see the old rule.
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(ClockTimeZone, WindowsRecordOfTheLocalZone) {
  {
    // POSIX offsets count westward, so CET-1 is one hour ahead of UTC: 12:00 local plus a bias of
    // -60 minutes is 11:00 UTC. M3.5.0 is the last Sunday of March, at 02:00 by default; "/3"
    // moves the October change to 03:00. daylightBias is added to bias, which makes -120 in
    // summer.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const plat::TimeZoneInfo info = plat::LocalTimeZone();
    EXPECT_EQ(info.bias, -60);  // UTC = local + bias
    EXPECT_EQ(info.standardBias, 0);
    EXPECT_EQ(info.daylightBias, -60);
    EXPECT_EQ(std::wstring(info.standardName), L"CET");
    EXPECT_EQ(std::wstring(info.daylightName), L"CEST");
    EXPECT_EQ(info.daylightDate.month, 3);
    EXPECT_EQ(info.daylightDate.hour, 2);
    EXPECT_EQ(info.standardDate.month, 10);
    EXPECT_EQ(info.standardDate.hour, 3);
    EXPECT_EQ(info.daylightDate.year, plat::LocalTime().year);
  }
  {
    ZoneScope zone("EST5");
    const plat::TimeZoneInfo info = plat::LocalTimeZone();
    EXPECT_EQ(info.bias, 300);
    EXPECT_EQ(info.daylightBias, 0);
    // Month 0 marks a zone without daylight saving time.
    EXPECT_EQ(info.daylightDate.month, 0);
    EXPECT_EQ(info.standardDate.month, 0);
  }
}

}  // namespace
