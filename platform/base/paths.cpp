/*
 * Splits, builds and joins Windows-style paths purely as text and turns them into native UTF-8
 * paths, without looking at the file system. FromNativePath changes only the encoding, so it does
 * not bring back a drive or backslashes that NativePath replaced.
 */
#include "platform/base/paths.h"

#include "platform/base/text.h"

namespace plat {

namespace {

bool IsSep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

}  // namespace

PathParts SplitPath(std::wstring_view path) {
  PathParts p;
  if (path.size() >= 2 && path[1] == L':') {
    p.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t lastSep = std::wstring_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (IsSep(path[i])) lastSep = i;
  if (lastSep != std::wstring_view::npos) {
    p.dir = path.substr(0, lastSep + 1);
    path.remove_prefix(lastSep + 1);
  }
  // The directory is already removed, so a dot in a folder name is not taken for an extension:
  // "C:\x.d\a" has none. ".ini" gives an empty name and the extension ".ini".
  const std::size_t dot = path.rfind(L'.');
  if (dot != std::wstring_view::npos) {
    p.name = path.substr(0, dot);
    p.ext = path.substr(dot);
  } else {
    p.name = path;
  }
  return p;
}

std::wstring MakePath(std::wstring_view drive, std::wstring_view dir, std::wstring_view name,
                      std::wstring_view ext) {
  std::wstring out;
  if (!drive.empty()) {
    // Only the first character counts, so "C" and "C:" give the same drive.
    out += drive[0];
    out += L':';
  }
  if (!dir.empty()) {
    out += dir;
    if (!IsSep(dir.back())) out += L'\\';
  }
  out += name;
  if (!ext.empty()) {
    if (ext[0] != L'.') out += L'.';
    out += ext;
  }
  return out;
}

std::wstring JoinPath(std::wstring_view first, std::wstring_view second) {
  if (first.empty()) return std::wstring(second);
  if (second.empty()) return std::wstring(first);
  std::wstring out(first);
  const bool endSep = IsSep(first.back());
  const bool startSep = IsSep(second.front());
  // Two separators meet, so one is dropped: "a\" and "\b" give "a\b".
  if (endSep && startSep)
    second.remove_prefix(1);
  else if (!endSep && !startSep)
    out += L'\\';
  out += second;
  return out;
}

std::string NativePath(std::wstring_view path) {
  // Only a letter makes a drive here, so "1:x" keeps its first two characters.
  if (path.size() >= 2 && path[1] == L':' &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
    path.remove_prefix(2);
    if (path.empty()) return ".";  // the current directory of that drive
  }
  std::wstring w(path);
  for (auto& c : w)
    if (c == L'\\') c = L'/';
  return WideToUtf8(w);
}

std::string NativePath(std::string_view ansiPath) {
  return NativePath(AnsiToWide(ansiPath));
}

std::wstring FromNativePath(std::string_view nativePath) {
  return Utf8ToWide(nativePath);
}

}  // namespace plat
