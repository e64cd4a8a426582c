// A temporary program layout for the settings tests: a per-user settings folder, an install
// prefix and a program folder, and the captured debugger output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/settings/app_settings.h"

// Gives each test a fresh folder tree under the temporary folder and points the process-wide
// settings location at it. SetUp also registers OnDebug with the fixture as its context, so debug
// texts collect in traces_ under mutex_, where CountTraces searches them. TearDown takes the
// handler out before the fixture's members go away, then resets the location and removes the tree.
class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep test programs that run at the same time out of
    // each other's folders.
    root_ = plat::TempDir() / ("zor-settings-" + std::to_string(plat::ProcessId()) + "-" +
                               info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(root_);
    // The "user" folder is not made here; WriteFile creates the parent folders it needs.
    std::filesystem::create_directories(root_ / "prefix" / "bin");
    Config::SSettingsLocation& location = Config::SettingsLocation();
    location.settingsFolder = W(root_ / "user");
    location.programFilesFolder = W(root_ / "prefix");
    location.programFolder = W(root_ / "prefix" / "bin");
    location.versionText = L"4.1.0.7";
    plat::SetDebugHandler(&SettingsFixture::OnDebug, this);
  }
  void TearDown() override {
    plat::SetDebugHandler(nullptr, nullptr);
    Config::SettingsLocation() = Config::SSettingsLocation();
    std::filesystem::remove_all(root_);
  }

  static std::wstring W(const std::filesystem::path& p) { return plat::Utf8ToWide(p.string()); }
  static void WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps line ends exactly as the test gives them.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The folder name has to match the versionText set in SetUp.
  std::filesystem::path Zor2Ini() const { return root_ / "user" / "4.1.0.7" / "Zor2.ini"; }
  std::filesystem::path IntegrationsIni() const { return root_ / "prefix" / "integrations.ini"; }
  std::filesystem::path ViewerIni() const { return root_ / "prefix" / "Viewer.ini"; }

  // Counts texts, not occurrences: a text that holds the part twice adds one.
  int CountTraces(const std::wstring& part) {
    std::lock_guard<std::mutex> g(mutex_);
    int n = 0;
    for (const std::wstring& t : traces_)
      if (t.find(part) != std::wstring::npos) ++n;
    return n;
  }

  std::filesystem::path root_;

 private:
  static void OnDebug(void* context, const std::wstring& text) {
    auto* self = static_cast<SettingsFixture*>(context);
    std::lock_guard<std::mutex> g(self->mutex_);
    self->traces_.push_back(text);
  }
  std::mutex mutex_;
  std::vector<std::wstring> traces_;
};
