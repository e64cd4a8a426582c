/*
 * Checks how a save names its files and prepares its folders, using real folders in the temporary
 * directory. The names are pure text work: a series number with a running counter, or a study path
 * reduced to a folder name. The folder tests matter more, because PrepareSaveFolder deletes what
 * it finds; they fix which folder may be emptied and that links do not lead the deletion
 * elsewhere.
 */
#include "viewer/dicom/save_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"

namespace fs = std::filesystem;

namespace {

// Three digits of series number precede five digits of counter. The caller's counter goes up with
// each name and does not restart for series 2, so its first file ends in 00002. The last flag
// suppresses the ".dcm" that the one before it asks for.
TEST(DicomSaveNames, OneCounterAcrossSeries) {
  int counter = 0;
  EXPECT_EQ(NextSaveFileName(1, counter, false, false), L"00100000");
  EXPECT_EQ(NextSaveFileName(1, counter, false, false), L"00100001");
  EXPECT_EQ(NextSaveFileName(2, counter, true, false), L"00200002.dcm");
  EXPECT_EQ(NextSaveFileName(2, counter, true, true), L"00200003");
  EXPECT_EQ(counter, 4);
}

// Both kinds of slash end a folder part, spaces become underscores, and a single ".std" is
// dropped: "a b.std.std" keeps one and gives "a_b.std".
TEST(DicomSaveNames, StudyFolderName) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\Cases\\Case 12.std", L"Case_12"},
      {L"C:\\Cases/sub\\My study", L"My_study"},
      {L"/data/a b.std.std", L"a_b.std"},
      {L"plain", L"plain"},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(StudyFolderName(file), name) << file;
}

TEST(DicomSaveFolders, OnlyTheSavesOwnFolderIsEmptiedAndLinksAreNotFollowed) {
  const fs::path base = fs::temp_directory_path() / ("zor-savefolder-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path outside = base.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "x";
  fs::create_directories(base / "ser_1" / "old");
  std::ofstream(base / "ser_1" / "old" / "f") << "x";
  std::ofstream(base / "ser_1" / "00100000") << "x";
  std::ofstream(base / "other") << "x";
  // Emptying ser_1 has to remove this link itself. Following it would delete "keep" in the folder
  // outside.
  fs::create_directory_symlink(outside, base / "ser_1" / "link");

  EXPECT_TRUE(PrepareSaveFolder(base.wstring(), L"\\ser_1"));
  EXPECT_TRUE(fs::is_empty(base / "ser_1"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::exists(base / "other"));

  // Made with its parents; the base folder itself or a way out of it is refused.
  EXPECT_TRUE(PrepareSaveFolder(base.wstring(), L"\\a\\b"));
  EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
  // An empty name and a lone backslash both mean the base folder, and emptying that would delete
  // "other" as well.
  EXPECT_FALSE(PrepareSaveFolder(base.wstring(), L""));
  EXPECT_FALSE(PrepareSaveFolder(base.wstring(), L"\\"));
  EXPECT_FALSE(PrepareSaveFolder(base.wstring(), L"\\..\\x"));
  EXPECT_TRUE(fs::exists(base / "other"));
  // A subfolder that is a link is not emptied through it.
  fs::create_directory_symlink(outside, base / "ser_2");
  EXPECT_FALSE(PrepareSaveFolder(base.wstring(), L"\\ser_2"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  fs::remove_all(base);
  fs::remove_all(outside);
}

}  // namespace

namespace {

TEST(DicomSaveFolders, TemporaryFilesArePrivateAndNeverRepeat) {
  const std::wstring a = MakeTempFileName(L"mfp", false);
  const std::wstring b = MakeTempFileName(L"mfp", false);
  // With true the call gives just a free name and leaves no file there; with false the file
  // already exists, which reserves its name.
  const std::wstring c = MakeTempFileName(L"mfp", true);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(c.empty());
  EXPECT_NE(a, b);
  const fs::path pa = plat::NativePath(a);
  EXPECT_TRUE(pa.filename().string().rfind("Plurant_", 0) == 0);
  EXPECT_EQ(pa.extension(), ".mfp");
  // Other users can neither read the file nor list its folder: the file has mode 0600 and the
  // folder 0700.
  EXPECT_EQ(fs::status(pa).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(pa.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(plat::NativePath(c)));
  fs::remove(pa);
  fs::remove(plat::NativePath(b));
}

}  // namespace
