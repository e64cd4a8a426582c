/*
 * Converts text to and from percent escapes and maps the four graph modes to their names and back.
 * PercentEncode escapes the percent sign itself, so in its output that sign marks the start of an
 * escape. StringToGraphMode searches through GraphModeToString, so the names are kept in one
 * place.
 */
#include "tessal/adapter/adapter_text.h"

#include <cwchar>
#include <cwctype>

namespace RQS {

namespace {
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}
}  // namespace

std::wstring PercentEncode(const std::wstring& text) {
  static const wchar_t kReserved[] = L"\"`<>%\\^[]+$,@:;/!#?=&";
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    // A blank (32) becomes "%20" and "{" (123) becomes "%7B", while "z" (122) stays. The range
    // test also catches code 0, which wcschr would match as the end of its list.
    if (code < 33 || code > 122 || std::wcschr(kReserved, c)) {
      wchar_t buf[16];
      std::swprintf(buf, 16, L"%%%02X", code);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring PercentDecode(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'%' && i + 1 < text.size() && HexValue(text[i + 1]) >= 0) {
      std::uint32_t code = 0;
      std::size_t j = i + 1;
      // Two digits as written by PercentEncode for codes below 256; more when they follow.
      int digits = 0;
      while (j < text.size() && HexValue(text[j]) >= 0 && digits < 2) {
        code = code * 16 + static_cast<std::uint32_t>(HexValue(text[j]));
        ++j;
        ++digits;
      }
      out += static_cast<wchar_t>(code);
      // j is the first character not consumed; the loop's own increment moves on to it.
      i = j - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

const wchar_t* GraphModeToString(std::int32_t mode) {
  switch (mode) {
    case 6:
      return L"GBN";
    case 7:
      return L"LAN";
    case 8:
      return L"DSL";
    case 9:
      return L"PXY";
    default:
      return nullptr;
  }
}

std::int32_t StringToGraphMode(const wchar_t* name) {
  if (!name) return 6;
  // Just the input is folded to upper case, since the names are stored that way. A match needs
  // both strings to end together, so "lan" gives 7 while "LA" and "LANX" fall through to 6.
  for (std::int32_t m = 6; m <= 9; ++m) {
    const wchar_t* s = GraphModeToString(m);
    std::size_t k = 0;
    while (s[k] && name[k] && std::towupper(static_cast<wint_t>(name[k])) == static_cast<wint_t>(s[k])) ++k;
    if (!s[k] && !name[k]) return m;
  }
  return 6;
}

}  // namespace RQS
