// Operating-system names and the environment switches.
#include <gtest/gtest.h>

#include "platform/base/env.h"
#include "viewer/imaging/os_version.h"
#include "viewer/imaging/system_helpers.h"

namespace {

TEST(OsVersionTest, NamesOfVersions) {
  struct Case {
    bool nt;
    int major, minor;
    const wchar_t* name;
  };
  const Case cases[] = {
      {true, 6, 0, L"Windows Vista"}, {true, 6, 1, L"Windows 7"},    {true, 5, 0, L"Windows 2000"},
      {true, 5, 1, L"Windows XP"},    {true, 5, 2, L"Windows Server 2003"},
      {true, 5, 3, L"Windows Server 2003"}, {true, 4, 0, L"Windows NT 4.0"},
      {false, 4, 0, L"Windows 95"},   {false, 4, 10, L"Windows 98"}, {false, 4, 90, L"Windows Me"},
      {true, 6, 2, L"???"},           {true, 10, 0, L"???"},         {false, 3, 0, L"???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetWindowsNameFor(SWindowsVersion{c.nt, c.major, c.minor}), c.name)
        << c.major << "." << c.minor;
  }
}

// Expectations follow the process environment, so the test passes with the switch on or off: on,
// the answers describe Windows XP; off, Windows 7.
TEST(OsVersionTest, TheReportedVersionAndTheFakeXpSwitch) {
  EXPECT_TRUE(IsWindows2000OrLater());
  EXPECT_FALSE(IsWindowsNT4());
  // The switch is read once; whichever way this run was started, the answers agree.
  const bool fake = GetEnvironmentFlag(L"ZOR_FAKE_XP");
  EXPECT_EQ(IsFakeXp(), fake);
  EXPECT_EQ(GetWindowsName(), fake ? L"Windows XP" : L"Windows 7");
  EXPECT_EQ(IsWindowsXPOr2003(), fake);
  EXPECT_EQ(IsWindowsVistaOrLater(), !fake);
  // False in both runs: XP comes before Vista and Windows 7 after it, so this check matches one
  // release, unlike the OrLater one.
  EXPECT_FALSE(IsWindowsVista());
  EXPECT_FALSE(TslIsWow64());
}

TEST(OsVersionTest, EnvironmentSwitches) {
  EXPECT_EQ(GetEnvironmentInt(L""), 0);
  EXPECT_EQ(GetEnvironmentInt(L"ZOR_OS_VERSION_TEST_UNSET"), 0);
  EXPECT_FALSE(GetEnvironmentFlag(L"ZOR_OS_VERSION_TEST_UNSET"));
  struct Case {
    const wchar_t* value;
    int number;
    bool flag;
  };
  // The flag needs a number above zero, so -2 parses yet reads as false. Parsing stops at the
  // first non-digit: "12abc" gives 12, "x" gives 0.
  for (const Case& c : {Case{L"3", 3, true}, Case{L"0", 0, false}, Case{L"-2", -2, false},
                        Case{L"x", 0, false}, Case{L"12abc", 12, true}}) {
    ASSERT_TRUE(plat::SetEnv(std::wstring_view(L"ZOR_OS_VERSION_TEST_VALUE"), std::wstring_view(c.value)));
    EXPECT_EQ(GetEnvironmentInt(L"ZOR_OS_VERSION_TEST_VALUE"), c.number) << c.value;
    EXPECT_EQ(GetEnvironmentFlag(L"ZOR_OS_VERSION_TEST_VALUE"), c.flag) << c.value;
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  plat::UnsetEnv(std::wstring_view(L"ZOR_OS_VERSION_TEST_VALUE"));
}

}  // namespace
