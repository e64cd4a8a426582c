// Date values as the viewer keeps them: days since 1899-12-30 with the time of day as the
// fraction (the OLE automation date), with a status.
#pragma once

#include <string>

#include "platform/base/clock.h"

enum class DateStatus { valid = 0, invalid = 1, null = 2 };

struct DateValue {
  double date = 0;
  DateStatus status = DateStatus::null;
};

// Calendar fields to a date and back; false outside the years 100 to 9999 or for a field out
// of range.
bool DateFromParts(const plat::TimeParts& parts, double& date);
bool PartsFromDate(double date, plat::TimeParts& parts);

// The local date and time now, valid.
DateValue CurrentDateTime();

// Parses a date and time text with US English rules: null status for a null text; otherwise
// the text is stripped of white space, everything from its last "." on is dropped, and the rest
// is read as a date (M/D/Y, M-D-Y, Y-M-D, Y/M/D, month names, a two-digit year meaning
// 1930-2029), a time (H:M[:S] with an optional AM or PM), or both. A text that cannot be read
// gives the invalid status with the date 0, or -1 when a number was too large.
DateValue ParseDateTime(const wchar_t* text);

// The date as the user's locale shows it (US English): "1/5/2021 9:03:04 AM"; a date without
// time of day gives the date alone, a time on 1899-12-30 the time alone.
std::wstring FormatDateTime(double date);
