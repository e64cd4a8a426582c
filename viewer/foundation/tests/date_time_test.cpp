/*
 * Checks the conversion between calendar parts and a date stored as a double, and the parsing and
 * formatting of dates by US English rules. The helper Date builds expected values through
 * DateFromParts, so the parse and format tests rest on the scale that the first test fixes with
 * plain numbers.
 */
#include "viewer/foundation/date_time.h"

#include <gtest/gtest.h>

namespace {

double Date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  plat::TimeParts t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(hh);
  t.minute = static_cast<std::uint16_t>(mm);
  t.second = static_cast<std::uint16_t>(ss);
  double date = 0;
  // EXPECT, because the function returns a value; after a failure the tests go on with whatever
  // date holds.
  EXPECT_TRUE(DateFromParts(t, date));
  return date;
}

TEST(DateTimeTest, AutomationDateScale) {
  EXPECT_EQ(Date(1899, 12, 30), 0.0);
  EXPECT_EQ(Date(1900, 1, 1), 2.0);
  EXPECT_EQ(Date(2000, 1, 1), 36526.0);
  EXPECT_EQ(Date(1899, 12, 30, 6), 0.25);
  // The whole part -1 selects the day before the epoch, and the fraction 0.25 adds six hours to
  // it.
  EXPECT_EQ(Date(1899, 12, 29, 6), -1.25);  // before the epoch the time still counts forwards
  plat::TimeParts t;
  ASSERT_TRUE(PartsFromDate(-1.25, t));
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 6);
  // Lies past the end of the year 9999, which is day 2958465.
  EXPECT_FALSE(PartsFromDate(3e6, t));
}

TEST(DateTimeTest, ParsesWithUsEnglishRules) {
  // Two-digit years split between centuries: 21 is 2021, 45 is 1945. A time alone falls on day 0,
  // and a fraction of a second is dropped.
  const struct {
    const wchar_t* text;
    double date;
  } valid[] = {
      {L"3/14/2021", Date(2021, 3, 14)},
      {L"  3-14-2021  ", Date(2021, 3, 14)},
      {L"2021-03-14", Date(2021, 3, 14)},
      {L"2021/3/14 13:05", Date(2021, 3, 14, 13, 5)},
      {L"3/14/21 1:05:09 pm", Date(2021, 3, 14, 13, 5, 9)},
      {L"12/1/45", Date(1945, 12, 1)},
      {L"March 14, 2021", Date(2021, 3, 14)},
      {L"Sunday, 14 Mar 2021 12:00 AM", Date(2021, 3, 14)},
      {L"14:30", Date(1899, 12, 30, 14, 30)},
      {L"12:00:00 PM", Date(1899, 12, 30, 12)},
      {L"2021-03-14 10:00:00.123", Date(2021, 3, 14, 10)},
  };
  for (const auto& c : valid) {
    const DateValue v = ParseDateTime(c.text);
    EXPECT_EQ(v.status, DateStatus::valid) << c.text;
    EXPECT_DOUBLE_EQ(v.date, c.date) << c.text;
  }
  const struct {
    const wchar_t* text;
    double date;
  } invalid[] = {
      {L"", 0},        {L"hello", 0}, {L"2/30/2021", 0},  {L"13/1/2021", 0},        {L"25:00", 0},
      {L"1/2/3/4", 0}, {L"5", 0},     {L"1/1/10000", -1}, {L"1/1/99999999999", -1},
  };
  for (const auto& c : invalid) {
    const DateValue v = ParseDateTime(c.text);
    EXPECT_EQ(v.status, DateStatus::invalid) << c.text;
    // Years past 9999 leave -1 in the date, other bad texts 0. As 0 is also a real date, the
    // status has to be checked.
    EXPECT_EQ(v.date, c.date) << c.text;
  }
  EXPECT_EQ(ParseDateTime(nullptr).status, DateStatus::null);
}

TEST(DateTimeTest, FormatsAsTheUsLocaleShowsIt) {
  EXPECT_EQ(FormatDateTime(Date(2021, 1, 5, 9, 3, 4)), L"1/5/2021 9:03:04 AM");
  EXPECT_EQ(FormatDateTime(Date(2021, 1, 5, 21)), L"1/5/2021 9:00:00 PM");
  // A time of midnight is left out, except on day 0, where the date is left out instead.
  EXPECT_EQ(FormatDateTime(Date(2021, 1, 5)), L"1/5/2021");
  EXPECT_EQ(FormatDateTime(Date(1899, 12, 30, 0, 30)), L"12:30:00 AM");
  EXPECT_EQ(FormatDateTime(0), L"12:00:00 AM");
  EXPECT_EQ(CurrentDateTime().status, DateStatus::valid);
}

}  // namespace
