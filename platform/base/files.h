// File and directory helpers over Windows-style paths (see paths.h), answering Win32 error
// numbers. An empty path gives ERROR_PATH_NOT_FOUND, a path holding a NUL character
// ERROR_INVALID_NAME.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace plat {

struct FileInfo {
  std::uint64_t size = 0;  // 0 for a directory
  bool directory = false;
  std::uint64_t lastWriteTime = 0;   // file time (clock.h), UTC
  std::uint64_t lastAccessTime = 0;  // file time, UTC
};

struct DirEntry {
  std::wstring name;
  FileInfo info;
};

bool PathExists(std::wstring_view path);
bool IsDirectory(std::wstring_view path);
DWORD GetFileInfo(std::wstring_view path, FileInfo& info);
DWORD GetFileSize(std::wstring_view path, std::uint64_t& size);

// A file, not a directory (ERROR_ACCESS_DENIED for one).
DWORD RemoveFile(std::wstring_view path);
// An empty directory: ERROR_DIR_NOT_EMPTY otherwise, ERROR_DIRECTORY for a file.
DWORD RemoveDirectory(std::wstring_view path);
// One directory whose parent exists: ERROR_ALREADY_EXISTS when the name is taken,
// ERROR_PATH_NOT_FOUND when the parent is missing.
DWORD CreateDirectory(std::wstring_view path);
// The directory and every missing parent; ERROR_SUCCESS when it already exists as a
// directory, ERROR_ALREADY_EXISTS when a file has its name.
DWORD CreateDirectories(std::wstring_view path);

// Renames a file or directory. Without `replace` an existing target gives
// ERROR_ALREADY_EXISTS; across file systems ERROR_NOT_SAME_DEVICE.
DWORD RenameFile(std::wstring_view from, std::wstring_view to, bool replace);
// Copies a file with its permission bits and last-write time. Without `overwrite` an existing
// target gives ERROR_FILE_EXISTS. The target appears whole or not at all.
DWORD CopyFile(std::wstring_view from, std::wstring_view to, bool overwrite);

// The entries of a directory (without "." and "..") whose names match `pattern` (an empty
// pattern matches all), sorted by name. ERROR_PATH_NOT_FOUND for a missing directory,
// ERROR_DIRECTORY for a file. `out` is replaced.
DWORD ListDirectory(std::wstring_view dir, std::wstring_view pattern, std::vector<DirEntry>& out);

// Wildcard match of a file name, case-insensitive: '*' matches any run of characters, '?' one
// character, and a trailing ".*" also matches a name without an extension (so "*.*" matches
// every name).
bool MatchPattern(std::wstring_view pattern, std::wstring_view name);

// Bytes available to the caller and total bytes of the volume holding `path`.
DWORD DiskSpace(std::wstring_view path, std::uint64_t& available, std::uint64_t& total);

// Whole-file reads and writes. The write replaces the file atomically (a new file beside it,
// renamed over the old one, keeping its permission bits; a symbolic link is written through).
DWORD ReadFileBytes(std::wstring_view path, std::string& bytes);
DWORD WriteFileBytes(std::wstring_view path, std::string_view bytes);

// Opens a C stream with a C run-time mode ("r", "wb", "a+", "rt", "w, ccs=UTF-8"): 't' and
// the text after a ',' are ignored (no line-end or encoding translation), 'x' opens only a new
// file. The stream is not inherited by child processes. A directory gives
// ERROR_ACCESS_DENIED. Null on failure, with *error (when given) set.
std::FILE* OpenFile(std::wstring_view path, std::wstring_view mode, DWORD* error = nullptr);

}  // namespace plat
