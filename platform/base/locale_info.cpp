/*
 * Answers a single locale query, the list separator, from the decimal point of the C library's
 * current locale, whatever LCID is passed.
 */
#include "platform/base/locale_info.h"

#include <clocale>
#include <cstring>

namespace plat {

namespace {

std::wstring ListSeparator() {
  const std::lconv* conv = std::localeconv();
  // With a decimal comma, a comma between items would be ambiguous: "1,5;2" is clearly two
  // numbers.
  const bool commaDecimal = conv && conv->decimal_point && std::strcmp(conv->decimal_point, ",") == 0;
  return commaDecimal ? L";" : L",";
}

}  // namespace

int GetLocaleInfo(LCID, LCTYPE type, wchar_t* data, int size) {
  if (type != LOCALE_SLIST) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::wstring text = ListSeparator();
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!data || size < needed) {
    SetLastError(size < 0 ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), data);
  data[text.size()] = L'\0';
  return needed;
}

std::wstring GetLocaleInfo(LCID locale, LCTYPE type) {
  wchar_t buffer[8];
  const int n = GetLocaleInfo(locale, type, buffer, 8);
  // n counts the terminator, so 2 gives a string of one character.
  return n > 0 ? std::wstring(buffer, static_cast<std::size_t>(n - 1)) : std::wstring();
}

}  // namespace plat
