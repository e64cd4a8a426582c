/*
 * Writes and reads numbers through to_chars and from_chars, which ignore the process locale.
 */
#include "viewer/model/number_text.h"

#include <cctype>
#include <charconv>
#include <cwctype>
#include <string>

std::wstring FormatFixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so the default six decimals always fit;
  // text that does not fit gives an empty string.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return {};
  return std::wstring(buffer, result.ptr);
}

bool ReadDouble(const wchar_t*& text, double& value) {
  if (!text) return false;
  const wchar_t* p = text;
  while (*p && std::iswspace(*p)) ++p;
  std::string narrow;
  bool negative = false;
  // The sign is taken here because from_chars rejects a leading "+".
  if (*p == L'+' || *p == L'-') {
    negative = *p == L'-';
    ++p;
  }
  const wchar_t* start = p;
  // Letters are collected so that "inf" and "nan" can be read; from "1.5abc" from_chars still
  // takes only "1.5".
  for (; *p && *p < 0x80; ++p) {
    const char c = static_cast<char>(*p);
    const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' ||
                      ((c == '+' || c == '-') && !narrow.empty() &&
                       (narrow.back() == 'e' || narrow.back() == 'E')) ||
                      std::isalpha(static_cast<unsigned char>(c));
    if (!part) break;
    narrow += c;
  }
  double v = 0;
  const auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  if (result.ec != std::errc() || result.ptr == narrow.data()) return false;
  value = negative ? -v : v;
  // Each wide character gave one narrow one, so the count carries over.
  text = start + (result.ptr - narrow.data());
  return true;
}

int ReadDoubles(const wchar_t* text, double* values, int count) {
  int read = 0;
  while (read < count && ReadDouble(text, values[read])) ++read;
  return read;
}
