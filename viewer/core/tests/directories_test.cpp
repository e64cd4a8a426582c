/*
 * Checks on the real file system that CreatePathDirectories makes the folder part of a wide path
 * and that its bool result tells whether those folders are there afterwards. The fixture gives
 * every test its own scratch folder and removes it at the end.
 */
#include "viewer/core/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

class CreatePathDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep parallel runs apart. Process ids come round again, so SetUp
    // also clears what an earlier run may have left.
    dir_ = plat::TempDir() /
           ("zor-viewer-dirs-" + std::to_string(plat::ProcessId()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::wstring W(const fs::path& p) { return plat::Utf8ToWide(p.string()); }

  fs::path dir_;
};

TEST_F(CreatePathDirectoriesTest, CreatesFoldersButNotTheFileName) {
  EXPECT_TRUE(CreatePathDirectories(W(dir_) + L"\\a\\b\\file.txt"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "file.txt"));
}

TEST_F(CreatePathDirectoriesTest, ForwardSlashesAndExistingFolders) {
  fs::create_directories(dir_ / "x");
  // The trailing slash makes y a folder to create. In the call after it, the last name has no
  // slash and counts as a file name.
  EXPECT_TRUE(CreatePathDirectories(W(dir_) + L"/x/y/"));
  EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y"));
  EXPECT_TRUE(CreatePathDirectories(W(dir_) + L"/x/y/name"));  // all there already
}

TEST_F(CreatePathDirectoriesTest, NoFolderPartIsTrue) {
  EXPECT_TRUE(CreatePathDirectories(L"file.txt"));
  EXPECT_TRUE(CreatePathDirectories(L"C:file.txt"));
  EXPECT_TRUE(CreatePathDirectories(L""));
}

TEST_F(CreatePathDirectoriesTest, FileInTheWayFails) {
  // The unnamed stream closes at the end of this statement, so the file exists before the calls
  // below.
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(CreatePathDirectories(W(dir_) + L"\\plain\\inner\\file.txt"));
  // A file with the name of the last folder is no folder either.
  EXPECT_FALSE(CreatePathDirectories(W(dir_) + L"\\plain\\file.txt"));
}

}  // namespace
