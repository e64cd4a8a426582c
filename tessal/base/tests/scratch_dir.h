// A folder of its own for each test (prefix, process id and test name), removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace tsl_test {

// A fresh, empty folder under the temporary folder named for the running test: prefix,
// process id, suite and test name (a '/' of a parameterized name becomes '_').
inline std::filesystem::path MakeScratchDir(const std::string& prefix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir =
      plat::TempDir() / (prefix + std::to_string(plat::ProcessId()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A scratch folder that lives as long as the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) : path_(MakeScratchDir(prefix)) {}
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::wstring WFile(const std::string& name) const { return plat::Utf8ToWide(File(name)); }

 private:
  std::filesystem::path path_;
};

// A fixture with a scratch folder per test.
class ScratchDirTest : public ::testing::Test {
 protected:
  // `prefix` starts the folder's name and tells the test programs apart.
  explicit ScratchDirTest(std::string prefix = "tessal-") : prefix_(std::move(prefix)) {}

  void SetUp() override { dir_ = MakeScratchDir(prefix_); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::wstring Dir() const { return plat::Utf8ToWide(dir_.string()); }
  std::wstring PathOf(const std::string& name) const {
    return plat::Utf8ToWide((dir_ / name).string());
  }
  // Writes the file (and the folders on its way); its path.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    const std::wstring path = PathOf(name);
    std::filesystem::create_directories((dir_ / name).parent_path());
    EXPECT_EQ(plat::WriteFileBytes(path, bytes), ERROR_SUCCESS);
    return path;
  }
  std::string Read(const std::wstring& path) const {
    std::string bytes;
    EXPECT_EQ(plat::ReadFileBytes(path, bytes), ERROR_SUCCESS);
    return bytes;
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace tsl_test
