#include "viewer/imaging/system_helpers.h"

#include <cstdio>
#include <random>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"

namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithSeparator(std::wstring path) {
  if (!path.empty() && !IsSep(path.back())) path += L'\\';
  return path;
}

std::wstring Wide(const std::filesystem::path& p) { return plat::FromNativePath(p.string()); }

}  // namespace

bool ZorDoesDirExist(const std::wstring& path) { return plat::IsDirectory(path); }

bool ZorDoesFileExist(const std::wstring& path) {
  return plat::PathExists(path) && !plat::IsDirectory(path);
}

bool CreateDirectoryTree(const std::wstring& path) {
  if (path.empty()) return false;
  const std::wstring full = path + L"/";
  const plat::PathParts parts = plat::SplitPath(full);
  const std::wstring& folder = parts.dir;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (!IsSep(folder[i]) || i == 0) continue;
    const std::wstring prefix = parts.drive + folder.substr(0, i);
    if (prefix.empty() || plat::IsDirectory(prefix)) continue;
    const DWORD e = plat::CreateDirectory(prefix);
    if (e != ERROR_SUCCESS && e != ERROR_ALREADY_EXISTS) return false;
  }
  return plat::IsDirectory(path);
}

bool DeleteFolderFiles(const std::wstring& path, bool recursive, bool removeFolder,
                       bool continueOnError) {
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(path, L"", entries) != ERROR_SUCCESS) {
    return removeFolder ? false : continueOnError;
  }
  const std::wstring base = WithSeparator(path);
  for (const auto& e : entries) {
    if (e.name == L"." || e.name == L"..") continue;
    const std::wstring child = base + e.name;
    bool ok = true;
    if (e.info.directory) {
      if (!recursive) continue;
      ok = DeleteFolderFiles(child, true, true, continueOnError);
    } else {
      ok = plat::RemoveFile(child) == ERROR_SUCCESS;
    }
    if (!ok && !continueOnError) return false;
  }
  if (!removeFolder) return true;
  return plat::RemoveDirectory(path) == ERROR_SUCCESS;
}

std::wstring GetModuleFolder() { return WithSeparator(Wide(plat::ProgramDir())); }

std::wstring GetProgramFilesX86Dir() {
  return WithSeparator(Wide(plat::DataDir())) + L"Program Files\\";
}

std::wstring TslGetTempPath() {
  const std::filesystem::path dir = plat::CacheDir() / "tmp";
  if (!plat::EnsurePrivateDir(dir)) return L"";
  return WithSeparator(Wide(dir));
}

std::wstring GetTempFileName() {
  const std::wstring folder = TslGetTempPath();
  if (folder.empty()) return L"";
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path =
        folder + plat::Format(L"tmp%04X.tmp", static_cast<unsigned>(rng() & 0xFFFF));
    DWORD error = 0;
    if (std::FILE* f = plat::OpenFile(path, L"wbx", &error)) {
      std::fclose(f);
      return path;
    }
  }
  return L"";
}

bool IsWindowsVistaOrLater() {
  static const bool fakeXp = [] {
    std::wstring value;
    return plat::GetEnv(std::wstring_view(L"ZOR_FAKE_XP"), value) &&
           std::wcstol(value.c_str(), nullptr, 10) > 0;
  }();
  return !fakeXp;
}

bool IsVistaWorkstation() { return IsWindowsVistaOrLater(); }

bool TslIsWow64() { return false; }
