// Windows-style paths: splitting, building, joining, and the native path a file is opened by.
//
// Both '\' and '/' separate components. The native form turns every '\' into '/' and drops a
// leading drive ("C:"): "C:\data\a.ini" opens "/data/a.ini", "C:a.ini" opens "a.ini" relative
// to the current directory, and "C:" alone is ".". Names are case-sensitive, as the file
// system is.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The parts of a path as the C run time splits it: drive "X:" (when the second character is
// ':'), directory up to and including the last separator, name up to the last '.', extension
// from that '.' on. Joined back in order they give the path again.
struct PathParts {
  std::wstring drive;
  std::wstring dir;
  std::wstring name;
  std::wstring ext;
};

PathParts SplitPath(std::wstring_view path);

// Builds a path from parts: the drive's first letter and ':', the directory with a '\' added
// when it has no trailing separator, the name, and the extension with a '.' added in front
// when it has none. Empty parts are left out.
std::wstring MakePath(std::wstring_view drive, std::wstring_view dir, std::wstring_view name,
                      std::wstring_view ext);

// Joins two paths with exactly one separator between them ('\' unless `first` ends in '/'
// or `second` starts with a separator). An empty side gives the other.
std::wstring JoinPath(std::wstring_view first, std::wstring_view second);

// The native (UTF-8) path for a Windows-style path; the narrow form takes ANSI text.
std::string NativePath(std::wstring_view path);
std::string NativePath(std::string_view ansiPath);
// A native path as wide text, separators left as they are.
std::wstring FromNativePath(std::string_view nativePath);

}  // namespace plat
