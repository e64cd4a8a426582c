/*
 * Checks path text component by component and encodes free text into a single file name. The two
 * checks work on the characters alone and never touch the file system. JoinContained runs the
 * stricter check before JoinPath, so a refused name comes back as an empty string that the caller
 * has to test for.
 */
#include "platform/base/safe_name.h"

#include "platform/base/paths.h"

namespace plat {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool MustEscape(wchar_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case L'%': case L'\\': case L'/': case L':': case L'*':
    case L'?': case L'"': case L'<': case L'>': case L'|':
      return true;
    default:
      return false;
  }
}

// Two hex digits hold only values up to 0xFF, so the caller keeps larger units away from here.
void AppendEscaped(std::wstring& out, wchar_t c) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  out += L'%';
  out += kHex[(static_cast<unsigned>(c) >> 4) & 0xF];
  out += kHex[static_cast<unsigned>(c) & 0xF];
}

}  // namespace

bool IsContainedPath(std::wstring_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  // The bound includes name.size() so that a trailing separator still yields a last, empty
  // component: "a/" reaches start = 2 and is refused.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::wstring_view part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    for (wchar_t c : part) {
      if (c < 0x20 || c == 0x7F || c == L':') return false;
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  return true;
}

bool HasParentReference(std::wstring_view path) {
  std::size_t start = 0;
  // The extra round at path.size() tests the last component, which has no separator after it, as
  // in "a/..".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (path.substr(start, i - start) == L"..") return true;
      start = i + 1;
    } else if (path[i] < 0x20 || path[i] == 0x7F) {
      return true;
    }
  }
  return false;
}

std::wstring EscapeFileName(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size());
  const bool onlyDots = name.find_first_not_of(L'.') == std::wstring_view::npos;
  for (wchar_t c : name) {
    // '%' is escaped too, which keeps results distinct: "a/b" gives "a%2Fb", while a literal
    // "a%2Fb" gives "a%252Fb".
    if (MustEscape(c) || (onlyDots && c == L'.')) {
      if (static_cast<unsigned>(c) > 0xFF) {
        out += c;  // never a special character
      } else {
        AppendEscaped(out, c);
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring JoinContained(std::wstring_view folder, std::wstring_view name) {
  if (!IsContainedPath(name)) return std::wstring();
  return JoinPath(folder, name);
}

}  // namespace plat
