#include "viewer/core/directories.h"

#include "platform/base/files.h"
#include "platform/base/paths.h"

namespace {

// A folder that was made or already is one; a file of that name does not count.
bool MakeFolder(const std::wstring& path) {
  DWORD err = plat::CreateDirectory(path);
  if (err == ERROR_SUCCESS) return true;
  return err == ERROR_ALREADY_EXISTS && plat::IsDirectory(path);
}

}  // namespace

bool CreatePathDirectories(const std::wstring& path) {
  plat::PathParts parts = plat::SplitPath(path);
  const std::wstring& dir = parts.dir;
  if (dir.empty()) return true;

  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] != L'/' && dir[i] != L'\\') continue;
    std::wstring folder = parts.drive + dir.substr(0, i);
    if (folder == parts.drive) continue;
    if (!MakeFolder(folder)) return false;
  }
  return MakeFolder(parts.drive + dir);
}
