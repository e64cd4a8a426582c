// Helpers of the server module's tests: a scratch folder per test and a trace capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "tessal/base/tests/trace_capture.h"
#include "tessal/base/trace.h"

namespace server_test {

// A folder of its own for each test (process id and test name), removed afterwards.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = plat::TempDir() / ("tessal-server-" + std::to_string(plat::ProcessId()) + "-" +
                              info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::wstring PathOf(const std::string& name) const {
    return plat::Utf8ToWide((dir_ / name).string());
  }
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
};

using tsl_test::TraceCapture;

inline std::string Narrow(const std::wstring& s) { return plat::WideToUtf8(s); }

}  // namespace server_test
