/*
 * Converts between calendar fields, dates counted in days from 1899-12-30, and US English text.
 * Both directions go through a count of days since 1970-01-01, made by DaysFromCivil and undone by
 * CivilFromDays, with kEpoch moving the zero day. Text passes from ParseDateTime, which trims and
 * cuts it, to ParseText, which splits it into tokens, takes out the time, interprets the numbers
 * left and lets DateFromParts check the fields. FormatDateTime goes the other way through
 * PartsFromDate. A date typed without a year takes the year of the local clock.
 */
#include "viewer/foundation/date_time.h"

#include <cmath>
#include <cwctype>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years as well: year -1 falls in era -1, which keeps yoe within 0 to
  // 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before month n counted from March: April is n = 1, and
  // 155 / 5 = 31, the length of March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// Comes to -25569, so the date 25569 is 1970-01-01.
const long long kEpoch = DaysFromCivil(1899, 12, 30);

unsigned DaysInMonth(int y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

bool IsBlank(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

}  // namespace

// Before day 0 the time is subtracted, so the fraction still counts forward within its day:
// 1899-12-29 06:00 is -1 - 0.25 = -1.25. The month is tested before the day because DaysInMonth
// indexes its table with it. When a field is refused, date keeps its old value.
bool DateFromParts(const plat::TimeParts& t, double& date) {
  if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return false;
  const long long days = DaysFromCivil(t.year, t.month, t.day) - kEpoch;
  const double time = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
  date = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
  return true;
}

bool PartsFromDate(double date, plat::TimeParts& parts) {
  // The bounds are 0100-01-01 and 10000-01-01. NaN would slip through both comparisons, hence the
  // separate test.
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return false;
  // Cuts toward zero, since the sign belongs to the day alone: -1.25 splits into day -1 and a
  // quarter day, 06:00. Hence -0.25 and 0.25 read as the same moment.
  const double whole = std::trunc(date);
  // Rounded to the second, as the date is shown.
  long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
  long long days = static_cast<long long>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += date < 0 ? -1 : 1;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days + kEpoch, y, m, d);
  parts = plat::TimeParts{};
  parts.year = static_cast<std::uint16_t>(y);
  parts.month = static_cast<std::uint16_t>(m);
  parts.day = static_cast<std::uint16_t>(d);
  // The first remainder can be as low as -6; adding 11 makes it positive and puts Sunday at 0. For
  // 1969-12-31 it is -1 + 11 = 10, and 10 % 7 = 3, a Wednesday.
  parts.dayOfWeek =
      static_cast<std::uint16_t>(((days + kEpoch) % 7 + 11) % 7);  // 1970-01-01 Thursday
  parts.hour = static_cast<std::uint16_t>(seconds / 3600);
  parts.minute = static_cast<std::uint16_t>(seconds / 60 % 60);
  parts.second = static_cast<std::uint16_t>(seconds % 60);
  return true;
}

DateValue CurrentDateTime() {
  DateValue v;
  plat::TimeParts now = plat::LocalTime();
  v.status = DateFromParts(now, v.date) ? DateStatus::valid : DateStatus::invalid;
  return v;
}

namespace {

// The digit count is kept beside the value because it helps tell a year from a day: "050" and "50"
// have the same value but are read as the years 50 and 1950.
struct Token {
  enum Kind { number, word, separator } kind = number;
  long long value = 0;  // number
  int digits = 0;       // number
  std::wstring text;    // word (lower case) or separator character
};

// Accepts a prefix of three letters or more, so "sep" and "sept" both give 9; three letters are
// enough to tell the months apart. The word must already be lower case. 0 means no month.
int MonthOfWord(const std::wstring& w) {
  static const wchar_t* const names[] = {L"january",   L"february", L"march",    L"april",
                                         L"may",       L"june",     L"july",     L"august",
                                         L"september", L"october",  L"november", L"december"};
  if (w.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (std::wstring(names[i]).compare(0, w.size(), w) == 0) return i + 1;
  return 0;
}

bool IsWeekday(const std::wstring& w) {
  static const wchar_t* const names[] = {L"sunday",   L"monday", L"tuesday", L"wednesday",
                                         L"thursday", L"friday", L"saturday"};
  if (w.size() < 3) return false;
  for (const wchar_t* n : names)
    if (std::wstring(n).compare(0, w.size(), w) == 0) return true;
  return false;
}

int FullYear(const Token& t) {
  if (t.digits <= 2) return static_cast<int>(t.value < 30 ? 2000 + t.value : 1900 + t.value);
  return static_cast<int>(t.value);
}

// A number above 31 cannot be a day, so "45" counts as a year even with two digits, while "31"
// does not.
bool LooksLikeYear(const Token& t) {
  return t.digits >= 3 || t.value > 31;
}

enum class Parse { ok, mismatch, overflow };

// Works in three passes: tokens, then the time, then the date from the numbers that remain. out is
// written only when the result is ok.
Parse ParseText(const std::wstring& s, double& out) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < s.size();) {
    const wchar_t c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c >= L'0' && c <= L'9') {
      Token t;
      t.kind = Token::number;
      while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
        // Stops adding digits after the twelfth so the value cannot overflow, while the count runs
        // on for the length test below. Leading zeros count too.
        if (t.digits < 12) t.value = t.value * 10 + (s[i] - L'0');
        ++t.digits;
        ++i;
      }
      if (t.digits > 9) return Parse::overflow;
      tokens.push_back(t);
    } else if (std::iswalpha(static_cast<wint_t>(c))) {
      Token t;
      t.kind = Token::word;
      while (i < s.size() && std::iswalpha(static_cast<wint_t>(s[i])))
        t.text += plat::ToLower(s[i++]);
      tokens.push_back(t);
    } else if (c == L'/' || c == L'-' || c == L',' || c == L':' || c == L'.') {
      Token t;
      t.kind = Token::separator;
      t.text = c;
      tokens.push_back(t);
      ++i;
    } else {
      return Parse::mismatch;
    }
  }
  if (tokens.empty()) return Parse::mismatch;

  // The time: H:M[:S], then AM or PM.
  bool haveTime = false;
  long long hour = 0, minute = 0, second = 0;
  int ampm = 0;  // 1 AM, 2 PM
  std::vector<Token> rest;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const bool colonNext = i + 2 < tokens.size() && tokens[i + 1].kind == Token::separator &&
                           tokens[i + 1].text == L":" && tokens[i + 2].kind == Token::number;
    if (t.kind == Token::number && colonNext && !haveTime) {
      haveTime = true;
      hour = t.value;
      minute = tokens[i + 2].value;
      i += 2;
      if (i + 2 < tokens.size() && tokens[i + 1].kind == Token::separator &&
          tokens[i + 1].text == L":" && tokens[i + 2].kind == Token::number) {
        second = tokens[i + 2].value;
        i += 2;
      }
      continue;
    }
    // The marker must come after the time, and only once: "3:00 pm" passes, "pm 3:00" does not.
    if (t.kind == Token::word &&
        (t.text == L"am" || t.text == L"a" || t.text == L"pm" || t.text == L"p")) {
      if (!haveTime || ampm) return Parse::mismatch;
      ampm = t.text[0] == L'a' ? 1 : 2;
      continue;
    }
    rest.push_back(t);
  }
  if (haveTime) {
    if (minute > 59 || second > 59) return Parse::mismatch;
    if (ampm) {
      if (hour < 1 || hour > 12) return Parse::mismatch;
      // Twelve wraps to 0 before the afternoon is added: 12 AM gives 0, 12 PM gives 12, 3 PM gives
      // 15.
      hour = hour % 12 + (ampm == 2 ? 12 : 0);
    } else if (hour > 23) {
      return Parse::mismatch;
    }
  }

  // The date from what is left.
  std::vector<Token> numbers;
  int month = 0;
  for (const Token& t : rest) {
    // Which separator stood between the numbers makes no difference; only their order and size
    // decide.
    if (t.kind == Token::separator) continue;
    if (t.kind == Token::word) {
      if (int m = MonthOfWord(t.text)) {
        if (month) return Parse::mismatch;
        month = m;
      } else if (!IsWeekday(t.text)) {
        // A weekday name is accepted but not compared with the date.
        return Parse::mismatch;
      }
      continue;
    }
    numbers.push_back(t);
  }
  plat::TimeParts parts;
  const plat::TimeParts today = plat::LocalTime();
  // Day 0 is the default, so a time alone yields just the fraction.
  long long year = 1899, mon = 12, day = 30;
  if (month) {
    mon = month;
    if (numbers.size() == 1) {
      // "jan 2021" means the first of that month, "jan 5" the fifth in the current year.
      if (LooksLikeYear(numbers[0])) {
        year = FullYear(numbers[0]);
        day = 1;
      } else {
        year = today.year;
        day = numbers[0].value;
      }
    } else if (numbers.size() == 2) {
      // Only the digit count decides here, so "5 jan 21" is 5 January 2021 and "2021 jan 5" has
      // the year in front.
      const bool firstIsYear = numbers[0].digits >= 3;
      day = numbers[firstIsYear ? 1 : 0].value;
      year = FullYear(numbers[firstIsYear ? 0 : 1]);
    } else {
      return Parse::mismatch;
    }
  } else if (numbers.size() == 3) {
    if (LooksLikeYear(numbers[0])) {
      year = FullYear(numbers[0]);
      mon = numbers[1].value;
      day = numbers[2].value;
    } else {
      mon = numbers[0].value;
      day = numbers[1].value;
      year = FullYear(numbers[2]);
    }
  } else if (numbers.size() == 2) {
    // "1/2021" is 1 January 2021, and "1/5" is 5 January of the current year.
    if (LooksLikeYear(numbers[1])) {
      mon = numbers[0].value;
      day = 1;
      year = FullYear(numbers[1]);
    } else if (LooksLikeYear(numbers[0])) {
      year = FullYear(numbers[0]);
      mon = numbers[1].value;
      day = 1;
    } else {
      mon = numbers[0].value;
      day = numbers[1].value;
      year = today.year;
    }
  } else if (!numbers.empty() || !haveTime) {
    return Parse::mismatch;
  }
  if (year > 9999) return Parse::overflow;
  parts.year = static_cast<std::uint16_t>(year);
  parts.month = static_cast<std::uint16_t>(mon);
  parts.day = static_cast<std::uint16_t>(day);
  parts.hour = static_cast<std::uint16_t>(hour);
  parts.minute = static_cast<std::uint16_t>(minute);
  parts.second = static_cast<std::uint16_t>(second);
  // Tests the wide values, not the fields: a month of 65537 would have become 1 in sixteen bits.
  if (mon < 1 || mon > 12 || day < 1 || day > 31) return Parse::mismatch;
  // What still fails here is a day the month lacks, such as February 30, or a year below 100
  // written with three or more digits.
  if (!DateFromParts(parts, out)) return year < 100 ? Parse::overflow : Parse::mismatch;
  return Parse::ok;
}

}  // namespace

DateValue ParseDateTime(const wchar_t* text) {
  DateValue v;
  if (!text) return v;  // null
  std::wstring s = text;
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  // Drops fractions of a second: "9:03:04.250" is read as "9:03:04".
  const std::size_t dot = s.rfind(L'.');
  if (dot != std::wstring::npos) s.erase(dot);
  double date = 0;
  switch (ParseText(s, date)) {
    case Parse::ok:
      v.date = date;
      v.status = DateStatus::valid;
      break;
    case Parse::overflow:
      v.date = -1;
      v.status = DateStatus::invalid;
      break;
    case Parse::mismatch:
      v.date = 0;
      v.status = DateStatus::invalid;
      break;
  }
  return v;
}

std::wstring FormatDateTime(double date) {
  plat::TimeParts p;
  if (!PartsFromDate(date, p)) return L"";
  const bool hasTime = p.hour || p.minute || p.second;
  // Day 0 stands for "no date". At midnight on that day the time is printed after all, so the date
  // 0 gives "12:00:00 AM" and not an empty text.
  const bool hasDate = !(p.year == 1899 && p.month == 12 && p.day == 30);
  std::wstring out;
  if (hasDate) out = plat::Format(L"%u/%u/%u", p.month, p.day, p.year);
  if (hasTime || !hasDate) {
    if (!out.empty()) out += L' ';
    const unsigned h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    out += plat::Format(L"%u:%02u:%02u %s", h12, p.minute, p.second, p.hour < 12 ? L"AM" : L"PM");
  }
  return out;
}
