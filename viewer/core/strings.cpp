/*
 * Backs the viewer's wide string class and its helpers by handing formatting and code-page
 * conversion to the platform layer, with null pointers turned away before they get there.
 */
#include "viewer/core/strings.h"

#include "platform/base/format.h"
#include "platform/base/text.h"

tstring::tstring(const wchar_t* text) {
  if (text) assign(text);
}

void tstring::Format(const wchar_t* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  // The text is built apart from this string, so an argument may point into the string being
  // replaced.
  std::wstring text = FormatStringV(format, args);
  va_end(args);
  assign(text);
}

std::wstring FormatStringV(const wchar_t* format, va_list args) {
  if (!format) return std::wstring();
  return plat::FormatV(format, args);
}

std::string WideToAnsi(const std::wstring& text) {
  return plat::WideToAnsi(text);
}

std::wstring AnsiToWide(const std::string& text) {
  return plat::AnsiToWide(text);
}

std::wstring AnsiToWide(const char* text) {
  if (!text) return std::wstring();
  return plat::AnsiToWide(text);
}
