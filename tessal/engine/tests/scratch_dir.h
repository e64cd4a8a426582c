// A folder of its own for each test (process id and test name), removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = plat::TempDir() / ("tessal-engine-" + std::to_string(plat::ProcessId()) + "-" +
                              info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::wstring Dir() const { return plat::Utf8ToWide(dir_.string()); }
  std::wstring PathOf(const std::string& name) const {
    return plat::Utf8ToWide((dir_ / name).string());
  }
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    const std::wstring path = PathOf(name);
    EXPECT_EQ(plat::WriteFileBytes(path, bytes), ERROR_SUCCESS);
    return path;
  }
  std::string Read(const std::wstring& path) const {
    std::string bytes;
    EXPECT_EQ(plat::ReadFileBytes(path, bytes), ERROR_SUCCESS);
    return bytes;
  }

  std::filesystem::path dir_;
};
