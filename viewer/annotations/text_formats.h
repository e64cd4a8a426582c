// The number and date texts of annotations: a typed printf formatter (each conversion takes
// the next value, integer conversions the value truncated to 64 bits, floating ones the
// double), the check that a format is a numeric one, the two-step template fill, and date and
// time directives in the C library's notation with English names.
#pragma once

#include <initializer_list>
#include <string>

#include "viewer/foundation/date_time.h"

inline constexpr const wchar_t* kFormatError = L"Format_Error";

// The format applied to the values in order. "Format_Error" for more conversions than values,
// a "*" width or precision, "%n", a size prefix the parser does not know, a conversion that is
// not a number conversion, or a trailing "%".
std::wstring FormatNumbers(const std::wstring& format, std::initializer_list<double> values);
// The numeric-argument check: every conversion is one of d i o u x X e f g G after optional
// flags, width, precision and size prefix; "%%" passes.
bool IsNumericFormat(const std::wstring& format);
// The first step of a number text: every "%s" of the template becomes the item's format and
// "%%" becomes "%"; anything else is kept.
std::wstring FillTemplate(const std::wstring& templ, const std::wstring& itemFormat);
// Both steps.
std::wstring FormatTwoStep(const std::wstring& templ, const std::wstring& itemFormat,
                           std::initializer_list<double> values);

// The directives of the C library's strftime (C locale, English names) applied to a valid
// date; "#" and "-" after "%" drop the padding. "Format_Error" for any other directive or a
// trailing "%"; empty for a date outside the years 100 to 9999.
std::wstring FormatDateDirectivesStrict(const std::wstring& format, double date);
// Through the user's date and time formats: "Unknown" (31195) for an invalid value or an empty
// format; otherwise the format trimmed, every "y" made "Y", then applied.
std::wstring FormatUserDate(const DateValue& value, const std::wstring& format);
// Written directly with the format: "Invalid DateTime" for an invalid value.
std::wstring FormatDateDirectly(const DateValue& value, const std::wstring& format);
