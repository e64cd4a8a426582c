/*
 * Wraps the platform layer's file, folder, processor and shell calls in plain functions that take
 * and return Windows-style wide texts. File failures come back as false or an empty text. The
 * program, data and temporary folder getters end their result in a separator, so a name can be
 * appended directly, as the temporary-file maker does. The processor functions share one affinity
 * mask, taken at the first call and kept from then on, so that call has to come before anything
 * narrows the affinity.
 */
#include "viewer/imaging/system_helpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cwctype>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/wnd.h"
#include "viewer/foundation/imaging_helpers.h"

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
  // The added separator makes the split count the last part as a folder, not a file name. For
  // c:\a\b the drive is c: and the folder \a\b/, so the loop tries c:\a and then c:\a\b.
  const std::wstring full = path + L"/";
  const plat::PathParts parts = plat::SplitPath(full);
  const std::wstring& folder = parts.dir;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (!IsSep(folder[i]) || i == 0) continue;
    const std::wstring prefix = parts.drive + folder.substr(0, i);
    if (prefix.empty() || plat::IsDirectory(prefix)) continue;
    const DWORD e = plat::CreateDirectory(prefix);
    // An existing entry is tolerated because another process may create the folder between the
    // test and the call; if the entry is a plain file, the final directory test still gives false.
    if (e != ERROR_SUCCESS && e != ERROR_ALREADY_EXISTS) return false;
  }
  return plat::IsDirectory(path);
}

bool DeleteFolderFiles(const std::wstring& path, bool recursive, bool removeFolder,
                       bool continueOnError) {
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(path, L"", entries) != ERROR_SUCCESS) {
    // A folder that cannot be listed is a failure when it was to be removed; otherwise
    // continueOnError decides the result.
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
  // With continueOnError this is reached even after failed deletions, so true does not prove the
  // folder is empty; with removeFolder the result rests on the last removal alone.
  if (!removeFolder) return true;
  return plat::RemoveDirectory(path) == ERROR_SUCCESS;
}

std::wstring GetModuleFolder() { return WithSeparator(Wide(plat::ProgramDir())); }
std::wstring GetModuleFileNameOnly() { return Wide(plat::ProgramPath().filename()); }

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
    // The x mode creates the file only if the name is free, so a taken name fails and the next
    // attempt draws another of the 65536 names. The empty file stays behind to hold the name.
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

std::wstring MakePath(const std::wstring& drive, const std::wstring& folder,
                      const std::wstring& name, const std::wstring& extension) {
  return plat::MakePath(drive, folder, name, extension);
}

void SplitPath(const std::wstring& path, std::wstring* drive, std::wstring* folder,
               std::wstring* name, std::wstring* extension) {
  const plat::PathParts parts = plat::SplitPath(path);
  if (drive) *drive = parts.drive;
  if (folder) *folder = parts.dir;
  if (name) *name = parts.name;
  if (extension) *extension = parts.ext;
}

bool ReadFileToVector(const wchar_t* path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (!path) return false;
  std::string data;
  if (plat::ReadFileBytes(path, data) != ERROR_SUCCESS) return false;
  bytes.assign(data.begin(), data.end());
  return true;
}

bool ReadFileToBuffer(const wchar_t* path, std::uint8_t** buffer, std::size_t* size) {
  if (!path || !buffer || !size) return false;
  *buffer = nullptr;
  *size = 0;
  std::vector<std::uint8_t> bytes;
  // The outputs are already null and 0 here, so a failed read leaves nothing to free. An empty
  // file succeeds with a one-byte buffer and size 0.
  if (!ReadFileToVector(path, bytes)) return false;
  *buffer = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
  std::copy(bytes.begin(), bytes.end(), *buffer);
  *size = bytes.size();
  return true;
}

namespace {

bool IsBlankOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

DateValue ParseDateString(const wchar_t* text) {
  if (!text) return DateValue{0, DateStatus::invalid};
  std::wstring s(text);
  std::size_t first = 0;
  while (first < s.size() && IsBlankOrTab(s[first])) ++first;
  std::size_t last = first;
  while (last < s.size() && !IsBlankOrTab(s[last])) ++last;
  DateValue value = ParseDateTime(s.substr(first, last - first).c_str());
  if (value.status == DateStatus::null) value = DateValue{0, DateStatus::invalid};
  if (value.status != DateStatus::valid) return value;
  value.date = std::trunc(value.date);  // the fraction of a date before 1899 is its time too
  // A value such as 0.5, half a day with no date, truncates to 0 and is turned down here.
  if (value.date == 0) value.status = DateStatus::invalid;
  return value;
}

DateValue ParseTimeString(const wchar_t* text) {
  if (!text) return DateValue{0, DateStatus::invalid};
  const std::wstring s = std::wstring(text).substr(0, 8);
  DateValue value = ParseDateTime(s.c_str());
  if (value.status == DateStatus::null) value = DateValue{0, DateStatus::invalid};
  // The sign belongs to the day part, so 2.25 and -2.25 both give 0.25, which is 06:00.
  if (value.status == DateStatus::valid) value.date = std::fabs(value.date - std::trunc(value.date));
  return value;
}

namespace {

// The processors the process could run on when first asked.
std::uint64_t InitialAffinity() {
  static const std::uint64_t mask = plat::AffinityMask();
  return mask;
}

}  // namespace

int GetKeptProcessorCount() {
  static const int count = std::popcount(InitialAffinity());
  return count;
}

void TslSetProcessorUsage(int count) {
  // Taking the count first also fixes the initial mask before the call below can narrow the
  // affinity, so a later, larger count can bring back processors given up earlier.
  const int kept = GetKeptProcessorCount();
  if (kept == 0) return;
  std::uint64_t mask = InitialAffinity();
  if (count > 0 && count < kept) {
    // The lowest `count` processors of those the process had.
    std::uint64_t lowest = 0;
    // With mask 11010 in binary and count 2, bits 1 and 3 are taken and the result is 01010.
    for (int i = 0, taken = 0; i < 64 && taken < count; ++i) {
      if (mask & (std::uint64_t{1} << i)) {
        lowest |= std::uint64_t{1} << i;
        ++taken;
      }
    }
    mask = lowest;
  }
  // Only the numbers of processors are compared, so an affinity of the same size on other
  // processors is left as it is.
  if (std::popcount(plat::AffinityMask()) == std::popcount(mask)) return;
  plat::SetAffinityMask(mask);
}

std::wstring GetLocalAppDataDir() {
  CShell32Dll* shell = CShell32Dll::GetInstance();
  if (!shell || !shell->IsBound()) return L"c:\\Program Files\\";
  wchar_t path[CShell32Dll::MAX_PATH] = {};
  if (!shell->SHGetSpecialFolderPathW(nullptr, path, CShell32Dll::CSIDL_LOCAL_APPDATA, 0))
    return L"";
  return path;
}

const wchar_t* FindNoCase(const wchar_t* text, const wchar_t* pattern) {
  if (!text || !pattern) return nullptr;
  if (!*pattern) return text;
  // Each start position compares afresh, so overlapping beginnings are found: aab in AAAB fails at
  // 0 and matches at 1. If the text runs out first, p is short of its end and there is no match.
  for (const wchar_t* at = text; *at; ++at) {
    const wchar_t* t = at;
    const wchar_t* p = pattern;
    while (*t && *p && std::towlower(*t) == std::towlower(*p)) ++t, ++p;
    if (!*p) return at;
  }
  return nullptr;
}

double DegreesToRadians(double x) { return x * 3.14159265358979323846 / 180.0; }

bool IsKnownMfcWindow(plat::ui::Hwnd window) {
  return window && plat::ui::Window::FromHandlePermanent(window) != nullptr;
}
