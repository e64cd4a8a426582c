/*
 * File, path and processor helpers built on the plat layer, which does the system access. Paths go
 * in and out as wide strings, and failures are mostly reported through the return value: an empty
 * string, false, zero or a short count. The directory getters build on each other: the module
 * path, when one was set, decides the application directory, from which the test data directory is
 * derived. That path is the state shared here and is accessed under its own mutex.
 */
#include "tessal/base/helpers.h"

#include <bit>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/fileio.h"
#include "tessal/base/trace.h"

namespace {

constexpr std::uint32_t kReadPiece = 65535;

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring NativeToWide(const std::filesystem::path& p) {
  return plat::FromNativePath(p.string());
}

// Creates the folder unless it is one already; true when it exists afterwards.
bool EnsureFolder(const std::wstring& folder) {
  if (plat::IsDirectory(folder)) return true;
  const DWORD rc = plat::CreateDirectory(folder);
  // A second look at the folder covers the case where something else created it between the check
  // and the call.
  return rc == ERROR_SUCCESS || plat::IsDirectory(folder);
}

// A function-local static is built on first use, so the lock also works when called during the
// start-up of other static objects. ModulePath() is to be touched only while this is held.
std::mutex& ModuleLock() {
  static std::mutex m;
  return m;
}
std::wstring& ModulePath() {
  static std::wstring path;
  return path;
}

}  // namespace

std::uint64_t ZorGetFileSize(const wchar_t* path) {
  plat::FileInfo info;
  // All bits set marks a null path or a failed query, which keeps failure distinct from an empty
  // file; a directory reports 0.
  if (!path || plat::GetFileInfo(path, info) != ERROR_SUCCESS) return ~std::uint64_t{0};
  return info.directory ? 0 : info.size;
}

// Reads in pieces of at most 65535 bytes, so 100000 bytes take one read of 65535 and one of 34465.
// An error ends the loop after tracing it, and the bytes of earlier pieces still count, so a
// caller detects both an error and the end of the file by a result smaller than count.
std::uint64_t ZorReadFileHugeEx(std::FILE* file, void* buffer, std::uint64_t count,
                                std::uint64_t offset) {
  if (!file || !buffer || count == 0) return 0;
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint64_t total = 0;
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(count < kReadPiece ? count : kReadPiece);
    std::uint32_t got = 0;
    const DWORD rc = plat::ReadFileAt(file, offset, p, piece, &got);
    if (rc != ERROR_SUCCESS) {
      CTslConsole::SetTextColor(L"a0");
      dprintfW(1, L"GetOverlappedResult() FAILED: %s\n", TslSysError(rc).c_str());
      CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
      break;
    }
    total += got;
    if (got < piece) break;  // end of file
    offset += piece;
    p += piece;
    count -= piece;
  }
  return total;
}

bool ZorDoesFileExist(const wchar_t* path) {
  return path && plat::PathExists(path) && !plat::IsDirectory(path);
}

bool ZorCreateDirectory(const wchar_t* path) {
  if (!path || !*path) return false;
  std::wstring p(path);
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  while (!p.empty() && p.back() == L'\\') p.pop_back();
  // One trailing separator is put back so that the last folder also ends before a separator and is
  // created by the loop.
  p += L'\\';
  const std::wstring drive = plat::SplitPath(p).drive;
  // Every prefix that ends before a separator is one level; the path's own leading separator
  // (or its absence, for a relative path) is kept.
  for (std::size_t i = drive.size(); i < p.size(); ++i) {
    // With the drive part "C:", the path "C:\a\b\" creates "C:\a" and then "C:\a\b". The separator
    // right after the drive, a leading one and the second of a doubled pair name no new level and
    // are skipped.
    if (p[i] != L'\\' || i == 0 || p[i - 1] == L'\\' || i == drive.size()) continue;
    if (!EnsureFolder(p.substr(0, i))) return false;
  }
  return true;
}

int ZorGetDirFileList(const wchar_t* folder, const wchar_t* extension,
                      std::list<std::wstring>* files, void* context, ZorDirFileCallback callback) {
  if (!folder) return 0;
  std::vector<plat::DirEntry> entries;
  // A null extension becomes the pattern "*.*"; a given one is expected without its dot.
  const std::wstring pattern = std::wstring(L"*.") + (extension ? extension : L"*");
  if (plat::ListDirectory(folder, pattern, entries) != ERROR_SUCCESS) return 0;
  int count = 0;
  for (const plat::DirEntry& e : entries) {
    if (e.info.directory) continue;
    const std::wstring full = std::wstring(folder) + L"\\" + e.name;
    if (files) files->push_back(full);
    const int index = count++;
    // A callback that returns false stops the listing, but the file it was shown is already in the
    // list and in the count.
    if (callback && !callback(context, full.c_str(), index)) break;
  }
  return count;
}

std::wstring TslFullPath(const wchar_t* path) {
  if (!path) return std::wstring();
  std::error_code ec;
  const std::filesystem::path native(plat::NativePath(std::wstring_view(path)));
  // Dot segments are resolved on the text alone, so the path need not exist.
  const std::filesystem::path full = std::filesystem::absolute(native, ec).lexically_normal();
  if (ec) return std::wstring();
  std::wstring text = NativeToWide(full);
  if (text.size() > 65534) return std::wstring();
  return text;
}

void TslSplitPath(const std::wstring& path, std::wstring& drive, std::wstring& folder,
                  std::wstring& name, std::wstring& extension) {
  plat::PathParts parts = plat::SplitPath(path);
  drive = std::move(parts.drive);
  folder = std::move(parts.dir);
  name = std::move(parts.name);
  extension = std::move(parts.ext);
}

std::wstring TslMakePath(const std::wstring& drive, const std::wstring& folder,
                         const std::wstring& name, const std::wstring& extension) {
  return plat::MakePath(drive, folder, name, extension);
}

void TslSetModulePath(const wchar_t* modulePath) {
  std::lock_guard<std::mutex> g(ModuleLock());
  ModulePath() = modulePath ? modulePath : L"";
}

std::wstring TslGetAppDirectory() {
  std::wstring module;
  {
    std::lock_guard<std::mutex> g(ModuleLock());
    // Copied under the lock so that the path work below runs without holding it.
    module = ModulePath();
  }
  if (module.empty()) {
    std::wstring dir = NativeToWide(plat::ProgramDir());
    // TslDataSetDir appends its relative part directly, so the separator must be present.
    if (!dir.empty() && !IsSeparator(dir.back())) dir += L'\\';
    return dir;
  }
  const plat::PathParts parts = plat::SplitPath(module);
  return parts.drive + parts.dir;
}

std::wstring TslDataSetDir() {
  const std::wstring dir = TslGetAppDirectory() + L"..\\src\\UnitTesting\\TestingData_CompLib\\";
  return TslFullPath(dir.c_str());
}

std::wstring TslGetMainAppDataDir() {
  std::wstring result;
  if (TslIsNewerOSGeneration()) {
    std::wstring base = NativeToWide(plat::DataDir());
    if (!base.empty()) {
      result = base + L"\\Plurant.3\\ZOR";
      // When the folder cannot be created the result is cleared, which leads to the fallback under
      // the program directory below. That fallback path is returned without being created.
      if (!plat::IsDirectory(result) && !ZorCreateDirectory(result.c_str())) result.clear();
      if (!result.empty()) result += L'\\';
    }
  }
  if (result.empty()) {
    std::wstring dir = NativeToWide(plat::ProgramDir());
    if (!dir.empty() && !IsSeparator(dir.back())) dir += L'\\';
    result = dir + L"Plurant.3\\ZOR\\";
  }
  return result;
}

bool TslIsNewerOSGeneration() {
  return true;
}

int GetProcessorCount() {
  const unsigned n = plat::ProcessorCount();
  return static_cast<int>(n > 32 ? 32 : n);
}

int GetProcessProcessorCount() {
  // One bit stands for one processor, so a mask of binary 1011 gives 3; the narrowing keeps the
  // low 32 bits.
  return std::popcount(static_cast<std::uint32_t>(plat::AffinityMask()));
}

std::size_t UtilCalcUncompressedSize(std::size_t rows, std::size_t columns,
                                     std::size_t bitsAllocated, std::size_t samplesPerPixel,
                                     bool alignRows) {
  // Bits are rounded up to whole bytes per sample: 5 columns of 12 bits with one sample take 5 * 2
  // = 10 bytes.
  std::size_t row = columns * ((bitsAllocated + 7) / 8) * samplesPerPixel;
  // Rounds the row up to a multiple of four, so 10 becomes 12 and four such rows need 48 bytes.
  if (alignRows) row = (row + 3) & ~static_cast<std::size_t>(3);
  return rows * row;
}
