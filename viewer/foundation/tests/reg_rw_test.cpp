// The registry key holder: paths, settings as sub-key defaults, numbers and dates as text,
// and what a missing key or value gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/registry/registry.h"
#include "viewer/foundation/reg_rw.h"

namespace {

// Gives each test an empty registry store of its own. The directory name joins the process id and
// the test name, so test processes running side by side don't see each other's keys.
class RegRW : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zor-regrw-" + std::to_string(plat::ProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    plat::reg::SetStoreFile(dir / "registry.reg");
  }
  void TearDown() override {
    // The store is pointed away from the file before its directory is deleted.
    plat::reg::SetStoreFile({});
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

}  // namespace

TEST_F(RegRW, PathsReduceSeparatorRunsAndNullPartsChangeNothing) {
  EXPECT_EQ(CRegRW::BuildPath(L"Zor", L"Viewer", L"Calibration"), L"Software\\Zor\\Viewer\\Calibration\\");
  // The part's own backslash and the added separator reduce to one.
  EXPECT_EQ(CRegRW::BuildPath(L"Zor\\", L"Viewer", L"X"), L"Software\\Zor\\Viewer\\X\\");
  // An empty part drops out in the same way. A forward slash is kept as it is, and no closing
  // backslash follows it.
  EXPECT_EQ(CRegRW::BuildPath(L"Zor", L"", L"X/"), L"Software\\Zor\\X/");
  CRegRW reg;
  EXPECT_FALSE(CRegRW::KeyExists(L"Zor", L"Viewer", L"Calibration", false));
  ASSERT_TRUE(reg.CreateKey(L"Zor\\", L"Viewer", L"Calibration", false));
  EXPECT_EQ(reg.Path(), L"Software\\Zor\\Viewer\\Calibration\\");
  EXPECT_TRUE(CRegRW::KeyExists(L"Zor", L"Viewer", L"Calibration", false));
  // The last argument picks the hive: true means the local machine, false the one the key was
  // created in.
  EXPECT_FALSE(CRegRW::KeyExists(L"Zor", L"Viewer", L"Calibration", true));  // other hive
  EXPECT_FALSE(reg.OpenKey(nullptr, L"Viewer", L"Calibration", false));
  EXPECT_TRUE(reg.IsOpen()) << "a null part changes nothing";
  // Unlike a null part, a complete path that doesn't exist closes the key held until now.
  EXPECT_FALSE(reg.OpenKey(L"Zor", L"Missing", L"Key", false));
  EXPECT_FALSE(reg.IsOpen());
}

TEST_F(RegRW, SettingsAreSubKeyDefaultsReadAsNumbersAndDates) {
  {
    CRegRW reg;
    ASSERT_TRUE(reg.CreateKey(L"Zor", L"Viewer", L"Settings", false));
    // Backslashes in a setting name lead down through nested sub-keys.
    EXPECT_TRUE(reg.SetString(L"Monitor\\1\\Name", L"Left"));
    // Numbers are read from the leading digits: "12abc" gives 12, and "abc" gives 0 and therefore
    // false.
    EXPECT_TRUE(reg.SetString(L"Mixed", L"12abc"));
    EXPECT_TRUE(reg.SetString(L"Letters", L"abc"));
    EXPECT_TRUE(reg.SetInt(L"Count", -42));
    EXPECT_TRUE(reg.SetBool(L"On", true));
    EXPECT_TRUE(reg.SetDouble(L"Half", 1.5));
    // Zero is accepted for writing but reads back as no date.
    EXPECT_TRUE(reg.SetDate(L"Zero", 0));
    EXPECT_TRUE(reg.SetDate(L"Day", 45000.25));
  }
  // A second holder reads the settings, so the values must come from the store and not from the
  // writer.
  CRegRW reg;
  ASSERT_TRUE(reg.OpenKey(L"Zor", L"Viewer", L"Settings", false));
  EXPECT_EQ(reg.GetString(L"Monitor\\1\\Name"), L"Left");
  EXPECT_EQ(reg.GetInt(L"Mixed"), 12);
  EXPECT_EQ(reg.GetInt(L"Letters"), 0);
  EXPECT_FALSE(reg.GetBool(L"Letters"));
  EXPECT_EQ(reg.GetString(L"Count"), L"-42");
  EXPECT_EQ(reg.GetInt(L"Count"), -42);
  EXPECT_TRUE(reg.GetBool(L"On"));
  // Doubles are stored as text with six decimals, so finer digits would be lost.
  EXPECT_EQ(reg.GetString(L"Half"), L"1.500000");
  EXPECT_DOUBLE_EQ(reg.GetDouble(L"Half"), 1.5);
  EXPECT_FALSE(reg.GetDate(L"Zero").has_value());
  ASSERT_TRUE(reg.GetDate(L"Day").has_value());
  EXPECT_DOUBLE_EQ(*reg.GetDate(L"Day"), 45000.25);
  // Missing values and a closed holder.
  EXPECT_EQ(reg.GetString(L"Nothing"), L"");
  EXPECT_EQ(reg.GetInt(L"Nothing"), 0);
  EXPECT_FALSE(reg.GetDate(L"Nothing").has_value());
  // After closing, reads give the same empty results as missing values, while writes report
  // failure.
  reg.Close();
  EXPECT_EQ(reg.GetString(L"Count"), L"");
  EXPECT_FALSE(reg.SetString(L"Count", L"1"));
  EXPECT_FALSE(reg.SetInt(L"Count", 1));
}

TEST_F(RegRW, NamedValuesAndTheProgramFilesFolder) {
  EXPECT_EQ(GetProgramFilesDirFromRegistry(), L"");
  plat::HKEY key = nullptr;
  // This is the path that OpenKey builds below, where "Software" is put in front of the three
  // parts.
  ASSERT_EQ(plat::reg::CreateKey(plat::HKEY_LOCAL_MACHINE,
                                 L"Software\\Microsoft\\Windows\\CurrentVersion", &key),
            ERROR_SUCCESS);
  ASSERT_EQ(plat::reg::SetString(key, L"ProgramFilesDir", L"/opt/zor"), ERROR_SUCCESS);
  plat::reg::CloseKey(key);
  EXPECT_EQ(GetProgramFilesDirFromRegistry(), L"/opt/zor");
  CRegRW reg;
  ASSERT_TRUE(reg.OpenKey(L"Microsoft", L"Windows", L"CurrentVersion", true));
  EXPECT_EQ(reg.GetNamedValue(L"ProgramFilesDir"), L"/opt/zor");
  EXPECT_EQ(reg.GetString(L"ProgramFilesDir"), L"") << "a setting is a sub-key, not a value";
}
