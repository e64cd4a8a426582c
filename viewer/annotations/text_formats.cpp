/*
 * Turns numbers and dates into annotation text by parsing each format itself, one conversion or
 * directive at a time. For numbers, FillTemplate builds a printf format and FormatNumbers hands
 * the platform formatter one rebuilt conversion with one value; ReadConversion does the parsing
 * for both FormatNumbers and IsNumericFormat. Both date entry points check the value's status and
 * then end in FormatDateDirectivesStrict, which splits the date once and appends the text of each
 * directive. When a formatter meets something it can't handle, it returns kFormatError alone and
 * drops the text built so far.
 */
#include "viewer/annotations/text_formats.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/base/format.h"
#include "viewer/annotations/annotation_strings.h"

namespace {

// One conversion of a printf format, as the platform's parser reads it.
struct SConversion {
  // The precision keeps its dot, so "%.f" (no decimals) is rebuilt differently from "%f" (six
  // decimals).
  std::wstring flags, width, precision;
  wchar_t kind = 0;
  bool star = false;
  // Cleared when the conversion letter is not a known one. "%hhhd" ends up here: "hh" is taken as
  // the prefix and the third "h" is read as the letter.
  bool knownSize = true;
};

// Reads the conversion that starts after the "%" at i; i then points past it. False at the end
// of the text.
bool ReadConversion(const std::wstring& f, std::size_t& i, SConversion& c) {
  // Flags are read before the width, so in "%05d" the zero is a flag and the width is 5.
  while (i < f.size() &&
         (f[i] == L'-' || f[i] == L'+' || f[i] == L' ' || f[i] == L'#' || f[i] == L'0'))
    c.flags += f[i++];
  if (i < f.size() && f[i] == L'*') {
    // A star is only recorded and parsing goes on; the callers refuse it, since they pass no
    // argument that could supply the width.
    c.star = true;
    ++i;
  }
  while (i < f.size() && f[i] >= L'0' && f[i] <= L'9') c.width += f[i++];
  if (i < f.size() && f[i] == L'.') {
    c.precision = L".";
    ++i;
    if (i < f.size() && f[i] == L'*') {
      c.star = true;
      ++i;
    }
    while (i < f.size() && f[i] >= L'0' && f[i] <= L'9') c.precision += f[i++];
  }
  // Size prefixes: hh h l ll I64 I32 I w z t j L (ignored: values are 64-bit or double).
  auto at = [&](const wchar_t* s) { return f.compare(i, std::wcslen(s), s) == 0; };
  // The longer prefixes must be tried first: for "%lld" the single-letter branch would take one
  // "l" and leave the other as the conversion letter.
  if (at(L"hh") || at(L"ll")) {
    i += 2;
  } else if (at(L"I64") || at(L"I32")) {
    i += 3;
  } else if (i < f.size() && (f[i] == L'h' || f[i] == L'l' || f[i] == L'I' || f[i] == L'w' ||
                              f[i] == L'z' || f[i] == L't' || f[i] == L'j' || f[i] == L'L')) {
    ++i;
  }
  if (i >= f.size()) return false;
  c.kind = f[i++];
  // Wider than what the callers accept: c, C, s, S, p and n are recognised here and refused later.
  static const std::wstring kKnown = L"diuxXoeEfFgGaAcCsSpn%";
  if (kKnown.find(c.kind) == std::wstring::npos) c.knownSize = false;
  return true;
}

bool IsIntegerKind(wchar_t k) {
  return k == L'd' || k == L'i' || k == L'u' || k == L'x' || k == L'X' || k == L'o';
}
bool IsFloatKind(wchar_t k) {
  return k == L'e' || k == L'E' || k == L'f' || k == L'F' || k == L'g' || k == L'G' || k == L'a' ||
         k == L'A';
}

long long Truncate64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, one past the largest 64-bit value, so ">=" is needed.
  // Casting a value outside the range, or a NaN, would be undefined behaviour.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<long long>(v);
}

const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                  L"May",       L"June",     L"July",     L"August",
                                  L"September", L"October",  L"November", L"December"};

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Day of the year, 0-based.
int YearDay(int y, int m, int d) {
  static const int kCumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // 1 March 2024 gives 59 + 1 - 1 + 1 = 60; the leap day counts only from March on.
  return kCumulative[m - 1] + d - 1 + (IsLeap(y) && m > 2 ? 1 : 0);
}

// Weeks of an ISO year: 53 when it starts on a Thursday, or on a Wednesday in a leap year.
int IsoWeeksInYear(int y, int jan1Weekday) {
  return jan1Weekday == 4 || (IsLeap(y) && jan1Weekday == 3) ? 53 : 52;
}

// The ISO 8601 week-based year and week of a date (yday 0-based, wday 0 Sunday).
void IsoWeek(int y, int yday, int wday, int& isoYear, int& week) {
  const int iso = wday == 0 ? 7 : wday;
  // Goes back yday days from the date's weekday to that of 1 January; the second modulo lifts a
  // negative remainder into 0 to 6.
  const int jan1 = ((wday - yday) % 7 + 7) % 7;
  // Gives 0 for days that belong to the last week of the year before, and may give 53 in a year
  // that has only 52 weeks; the branches below settle both.
  int w = (yday + 1 - iso + 10) / 7;
  isoYear = y;
  if (w < 1) {
    isoYear = y - 1;
    // For Friday 2021-01-01, w is (1 - 5 + 10) / 7 = 0. Going back the 366 days of 2020 from
    // weekday 5 gives 3, a Wednesday in a leap year, so the result is week 53 of 2020.
    const int prevJan1 = ((jan1 - (IsLeap(y - 1) ? 366 : 365)) % 7 + 7) % 7;
    w = IsoWeeksInYear(y - 1, prevJan1);
  } else if (w > IsoWeeksInYear(y, jan1)) {
    // For Monday 2024-12-30, w is (365 - 1 + 10) / 7 = 53, but 2024 began on a Monday and has 52
    // weeks, so the result is week 1 of 2025.
    isoYear = y + 1;
    w = 1;
  }
  week = w;
}

std::wstring Num(int value, int width, bool pad, wchar_t fill = L'0') {
  std::wstring s = std::to_wstring(value);
  // Width is a minimum: a longer number is never cut.
  if (pad)
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), fill);
  return s;
}

}  // namespace

std::wstring FormatNumbers(const std::wstring& format, std::initializer_list<double> values) {
  std::vector<double> v(values);
  std::size_t next = 0;
  std::wstring out;
  for (std::size_t i = 0; i < format.size();) {
    const wchar_t ch = format[i++];
    if (ch != L'%') {
      out += ch;
      continue;
    }
    if (i < format.size() && format[i] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    SConversion c;
    if (!ReadConversion(format, i, c) || c.star || !c.knownSize) return kFormatError;
    // Reached by forms such as "%5%": one percent sign is written and no value is used up.
    if (c.kind == L'%') {
      out += L'%';
      continue;
    }
    // Only a shortage of values is an error; surplus values are ignored.
    if (next >= v.size()) return kFormatError;
    // The size prefix is left out on purpose. Integers get "ll" to match the 64-bit argument, so
    // "%5hd" becomes "%5lld", and "%Lf" becomes "%f" to match a double.
    const std::wstring head = L"%" + c.flags + c.width + c.precision;
    if (IsIntegerKind(c.kind)) {
      out += plat::Format((head + L"ll" + c.kind).c_str(), Truncate64(v[next++]));
    } else if (IsFloatKind(c.kind)) {
      out += plat::Format((head + c.kind).c_str(), v[next++]);
    } else {
      return kFormatError;
    }
  }
  return out;
}

bool IsNumericFormat(const std::wstring& format) {
  // Narrower than FormatNumbers, which also formats F, a and A. Text without any conversion
  // passes, and the number of conversions is not checked.
  static const std::wstring kAllowed = L"diouxXefgG";
  for (std::size_t i = 0; i < format.size();) {
    if (format[i++] != L'%') continue;
    if (i < format.size() && format[i] == L'%') {
      ++i;
      continue;
    }
    SConversion c;
    if (!ReadConversion(format, i, c) || c.star || !c.knownSize) return false;
    if (kAllowed.find(c.kind) == std::wstring::npos) return false;
  }
  return true;
}

std::wstring FillTemplate(const std::wstring& templ, const std::wstring& itemFormat) {
  std::wstring out;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == L'%' && i + 1 < templ.size()) {
      if (templ[i + 1] == L's') {
        // The inserted format is not scanned again, so a "%%" inside it stays for the second step.
        out += itemFormat;
        ++i;
        continue;
      }
      if (templ[i + 1] == L'%') {
        out += L'%';
        ++i;
        continue;
      }
    }
    out += templ[i];
  }
  return out;
}

std::wstring FormatTwoStep(const std::wstring& templ, const std::wstring& itemFormat,
                           std::initializer_list<double> values) {
  // Percent signs are reduced twice. With the item "%.1f", the template "%s %%%%" becomes "%.1f
  // %%" and then "2.5 %"; with only "%%" the second step would meet a trailing "%" and fail.
  return FormatNumbers(FillTemplate(templ, itemFormat), values);
}

std::wstring FormatDateDirectivesStrict(const std::wstring& format, double date) {
  plat::TimeParts p;
  if (!PartsFromDate(date, p)) return L"";
  const long long day = static_cast<long long>(std::floor(date));
  // 1899-12-30 was a Saturday.
  const int wday = static_cast<int>(((day + 6) % 7 + 7) % 7);
  const int y = p.year, m = p.month, d = p.day, hour = p.hour, minute = p.minute, second = p.second;
  const int yday = YearDay(y, m, d);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') {
      out += format[i];
      continue;
    }
    if (++i >= format.size()) return kFormatError;
    // Affects single fields only; the combined directives such as "%c", "%D" and "%T" keep their
    // padding even after "#" or "-".
    bool pad = true;
    if (format[i] == L'#' || format[i] == L'-') {
      pad = false;
      if (++i >= format.size()) return kFormatError;
    }
    const wchar_t k = format[i];
    switch (k) {
      case L'a':
        out += std::wstring(kDays[wday]).substr(0, 3);
        break;
      case L'A':
        out += kDays[wday];
        break;
      case L'b':
      case L'h':
        out += std::wstring(kMonths[m - 1]).substr(0, 3);
        break;
      case L'B':
        out += kMonths[m - 1];
        break;
      case L'c':
        out += std::wstring(kDays[wday]).substr(0, 3) + L" " +
               std::wstring(kMonths[m - 1]).substr(0, 3) + L" " + Num(d, 2, true, L' ') + L" " +
               Num(hour, 2, true) + L":" + Num(minute, 2, true) + L":" + Num(second, 2, true) +
               L" " + std::to_wstring(y);
        break;
      case L'C':
        out += Num(y / 100, 2, pad);
        break;
      case L'd':
        out += Num(d, 2, pad);
        break;
      case L'D':
        out += Num(m, 2, true) + L"/" + Num(d, 2, true) + L"/" + Num(y % 100, 2, true);
        break;
      case L'e':
        out += pad ? Num(d, 2, true, L' ') : Num(d, 0, false);
        break;
      case L'F':
        out += std::to_wstring(y) + L"-" + Num(m, 2, true) + L"-" + Num(d, 2, true);
        break;
      case L'g':
      case L'G':
      case L'V': {
        // The week-based year can differ from the calendar year around New Year, so "%V" belongs
        // with "%G" or "%g", not with "%Y".
        int isoYear = 0, week = 0;
        IsoWeek(y, yday, wday, isoYear, week);
        if (k == L'V')
          out += Num(week, 2, pad);
        else if (k == L'g')
          out += Num(isoYear % 100, 2, pad);
        else
          out += std::to_wstring(isoYear);
        break;
      }
      case L'H':
        out += Num(hour, 2, pad);
        break;
      case L'I':
        out += Num(h12, 2, pad);
        break;
      case L'j':
        out += Num(yday + 1, 3, pad);
        break;
      case L'm':
        out += Num(m, 2, pad);
        break;
      case L'M':
        out += Num(minute, 2, pad);
        break;
      case L'n':
        out += L'\n';
        break;
      case L'p':
        out += hour < 12 ? L"AM" : L"PM";
        break;
      case L'r':
        out += Num(h12, 2, true) + L":" + Num(minute, 2, true) + L":" + Num(second, 2, true) +
               (hour < 12 ? L" AM" : L" PM");
        break;
      case L'R':
        out += Num(hour, 2, true) + L":" + Num(minute, 2, true);
        break;
      case L'S':
        out += Num(second, 2, pad);
        break;
      case L't':
        out += L'\t';
        break;
      case L'T':
      case L'X':
        out += Num(hour, 2, true) + L":" + Num(minute, 2, true) + L":" + Num(second, 2, true);
        break;
      case L'u':
        out += std::to_wstring(wday == 0 ? 7 : wday);
        break;
      case L'U':
        // Weeks start on Sunday and the days before the first Sunday are week 0. In 2021, Friday 1
        // January gives (0 + 7 - 5) / 7 = 0 and Sunday the 3rd gives (2 + 7 - 0) / 7 = 1.
        out += Num((yday + 7 - wday) / 7, 2, pad);
        break;
      case L'w':
        out += std::to_wstring(wday);
        break;
      case L'W':
        // The same count with Monday as day 0, so Sunday 2021-01-03 is still in week 0 and Monday
        // the 4th opens week 1.
        out += Num((yday + 7 - (wday + 6) % 7) / 7, 2, pad);
        break;
      case L'x':
        out += Num(m, 2, true) + L"/" + Num(d, 2, true) + L"/" + Num(y % 100, 2, true);
        break;
      case L'y':
        out += Num(y % 100, 2, pad);
        break;
      case L'Y':
        out += std::to_wstring(y);
        break;
      case L'%':
        out += L'%';
        break;
      default:
        return kFormatError;
    }
  }
  return out;
}

std::wstring FormatUserDate(const DateValue& value, const std::wstring& format) {
  if (value.status != DateStatus::valid || format.empty()) return AnnotationString(31195);
  std::size_t b = format.find_first_not_of(L" \t\r\n");
  std::size_t e = format.find_last_not_of(L" \t\r\n");
  // A format of blanks only is not empty at the check above, so it ends as empty text, not as the
  // "Unknown" string. The npos test is needed because substr would throw.
  std::wstring f = b == std::wstring::npos ? L"" : format.substr(b, e - b + 1);
  // Makes "%y" print a four-digit year; letters outside directives change too.
  for (wchar_t& c : f)
    if (c == L'y') c = L'Y';
  return FormatDateDirectivesStrict(f, value.date);
}

std::wstring FormatDateDirectly(const DateValue& value, const std::wstring& format) {
  if (value.status != DateStatus::valid) return L"Invalid DateTime";
  // The format is used untouched here: blanks stay, "%y" gives two digits and an empty format
  // gives empty text.
  return FormatDateDirectivesStrict(format, value.date);
}
