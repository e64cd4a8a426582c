#include "viewer/core/escaped_argument.h"

#include <cstdio>
#include <cwchar>

#include "platform/base/text.h"

namespace {

const wchar_t kSafe[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@*_+-./";

// In the order the escape writes them; unescaping takes them from the last to the first.
const wchar_t kSpecial[] = {L'/', L'*', L'-', L'+',  L'=', L'!',  L'@', L'#', L'%',
                            L'&', L':', L';', L'\'', L'"', L'\\', L'<', L' ', L'>'};

bool IsSafe(char16_t u) {
  return u < 0x80 && std::wcschr(kSafe, static_cast<wchar_t>(u)) != nullptr && u != 0;
}

bool IsSpecial(char16_t u) {
  for (wchar_t s : kSpecial) {
    if (static_cast<char16_t>(s) == u) return true;
  }
  return false;
}

int HexValue(char16_t u) {
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

// The value of the leading hexadecimal digits of `digits`; 0 when there are none.
char16_t ReadHex(const std::u16string& text, std::size_t pos, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = HexValue(text[pos + i]);
    if (d < 0) break;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<char16_t>(value);
}

void ReplaceAll(std::u16string& text, const std::u16string& from, char16_t to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::u16string::npos) {
    text.replace(pos, from.size(), 1, to);
    ++pos;
  }
}

}  // namespace

std::wstring EscapeArgumentText(const std::wstring& text) {
  if (text.empty()) return text;
  const std::u16string units = plat::WideToUtf16(text);
  std::u16string first;
  for (char16_t u : units) {
    if (IsSafe(u)) {
      first.push_back(u);
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%%u%04X", static_cast<unsigned>(u));
    for (const char* p = buffer; *p; ++p) first.push_back(static_cast<char16_t>(*p));
  }
  std::u16string second;
  for (char16_t u : first) {
    if (!IsSpecial(u)) {
      second.push_back(u);
      continue;
    }
    second.push_back(u'~');
    for (char c : std::to_string(static_cast<int>(u))) second.push_back(static_cast<char16_t>(c));
  }
  return plat::Utf16ToWide(second);
}

std::wstring UnescapeArgumentText(const std::wstring& text) {
  if (text.empty()) return text;
  std::u16string units = plat::WideToUtf16(text);
  for (int i = static_cast<int>(sizeof kSpecial / sizeof kSpecial[0]) - 1; i >= 0; --i) {
    std::u16string token = u"~";
    for (char c : std::to_string(static_cast<int>(kSpecial[i]))) {
      token.push_back(static_cast<char16_t>(c));
    }
    ReplaceAll(units, token, static_cast<char16_t>(kSpecial[i]));
  }
  std::size_t pos = 0;
  while ((pos = units.find(u'%', pos)) != std::u16string::npos) {
    const bool wide = pos + 1 < units.size() && units[pos + 1] == u'u';
    const std::size_t length = wide ? 6 : 3;  // "%uXXXX" or "%XX"
    if (units.size() - pos < length) throw L"unicode decode error decoding " + text;
    const char16_t unit = ReadHex(units, pos + (wide ? 2 : 1), wide ? 4 : 2);
    units.replace(pos, length, 1, unit);
    ++pos;
  }
  return plat::Utf16ToWide(units);
}
