// The viewer's wide string class and the small formatting and conversion helpers.
#pragma once

#include <cstdarg>
#include <string>

// A wide string with a virtual destructor, as the viewer passes strings around.
class tstring : public std::wstring {
 public:
  tstring() = default;
  tstring(const wchar_t* text);  // null or empty gives an empty string
  tstring(const tstring& other) = default;
  tstring& operator=(const tstring& other) = default;
  virtual ~tstring() = default;

  // Replaces the text with the formatted text; a null format leaves the string as it is.
  void Format(const wchar_t* format, ...);
};

// printf-style formatting with the wide conventions (%s wide, %S and %hs narrow, %c wide,
// I64 for 64-bit integers, '*' widths); the result is sized to the text. Null gives empty.
std::wstring FormatStringV(const wchar_t* format, va_list args);

// Conversions through the system ANSI code page; empty input gives an empty string.
std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::wstring AnsiToWide(const char* text);  // null gives an empty string
