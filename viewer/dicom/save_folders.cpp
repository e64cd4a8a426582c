/*
 * Chooses names and places for saved files: numbered image names, a folder name taken from a study
 * file, an emptied target folder and a unique temporary file. The functions keep no state in
 * common; the image counter belongs to the caller.
 */
#include "viewer/dicom/save_folders.h"

#include <cwchar>
#include <filesystem>
#include <system_error>

#include <cstdio>
#include <random>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

// Series 3 with counter 12 gives "00300012", and the counter becomes 13. The widths are minimums,
// so larger numbers lengthen the name.
std::wstring NextSaveFileName(int seriesNumber, int& counter, bool addExtension, bool multiFrame) {
  wchar_t name[32];
  std::swprintf(name, 32, L"%03d%05d", seriesNumber, counter);
  ++counter;
  std::wstring out = name;
  if (addExtension && !multiFrame) out += L".dcm";
  return out;
}

// For example "data/My Study.std" gives "My_Study"; the suffix is matched in lower case only.
std::wstring StudyFolderName(const std::wstring& studyFile) {
  const std::size_t cut = studyFile.find_last_of(L"\\/");
  std::wstring name = cut == std::wstring::npos ? studyFile : studyFile.substr(cut + 1);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, L".std") == 0) name.resize(name.size() - 4);
  for (wchar_t& c : name)
    if (c == L' ') c = L'_';
  return name;
}

bool PrepareSaveFolder(const std::wstring& baseFolder, const std::wstring& subfolder) {
  // Leading separators are removed because joining an absolute path would replace the base folder.
  std::wstring rest = subfolder;
  while (!rest.empty() && (rest.front() == L'\\' || rest.front() == L'/')) rest.erase(0, 1);
  if (rest.empty() || rest == L"." || rest == L".." || rest.find(L"..") != std::wstring::npos)
    return false;
  const fs::path folder = fs::path(plat::NativePath(baseFolder)) / plat::NativePath(rest);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // Clearing through a link would delete the contents of the folder it points to.
  if (fs::is_symlink(status)) return false;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code lets the loop go on past an entry that cannot be deleted, so true
      // does not promise an empty folder.
      std::error_code ignored;
      // remove_all removes a link itself, not what it points to.
      fs::remove_all(it->path(), ignored);
    }
  }
  fs::create_directories(folder, ec);
  return fs::is_directory(fs::symlink_status(folder, ec));
}

std::wstring MakeTempFileName(const std::wstring& extension, bool deleteExisting) {
  const fs::path dir = plat::CacheDir() / "tmp";
  if (!plat::EnsurePrivateDir(dir)) return {};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path =
        dir / ("Plurant_" + std::to_string(rng()) + "." + plat::WideToUtf8(extension));
    // "x": fails when the name exists, so no other file is ever taken over.
    FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) continue;
    std::fclose(file);
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    // With deleteExisting only an unused name is returned; otherwise an empty file stays behind
    // it.
    if (deleteExisting) fs::remove(path, ec);
    return plat::FromNativePath(path.string());
  }
  return {};
}
