/*
 * Reads integer switches from the environment and answers which Windows generation the program
 * should take itself to run on. The version tests and names work on the default values of
 * SWindowsVersion, so the system itself is not asked. The XP, Vista and name queries look at the
 * fake switch first, while the Windows 2000 and NT 4 tests ignore it.
 */
#include "viewer/imaging/os_version.h"

#include <cwchar>
#include <string_view>

#include "platform/base/env.h"

bool GetEnvironmentFlag(const std::wstring& name) { return GetEnvironmentInt(name) > 0; }

int GetEnvironmentInt(const std::wstring& name) {
  if (name.empty()) return 0;
  std::wstring value;
  if (!plat::GetEnv(std::wstring_view(name), value)) return 0;
  // The conversion stops at the first character that is no digit, so "12abc" gives 12 and text
  // without a leading number gives 0.
  return static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
}

SWindowsVersion GetWindowsVersion() { return SWindowsVersion(); }

bool IsFakeXp() {
  static const bool fake = GetEnvironmentFlag(L"ZOR_FAKE_XP");
  return fake;
}

bool IsWindows2000OrLater() {
  const SWindowsVersion v = GetWindowsVersion();
  return v.nt && v.major > 4;
}

bool IsWindowsNT4() {
  const SWindowsVersion v = GetWindowsVersion();
  return v.nt && v.major == 4;
}

bool IsWindowsXPOr2003() {
  if (IsFakeXp()) return true;
  const SWindowsVersion v = GetWindowsVersion();
  return v.nt && v.major == 5 && v.minor > 0;
}

bool IsWindowsVista() {
  if (IsFakeXp()) return false;
  const SWindowsVersion v = GetWindowsVersion();
  return v.nt && v.major == 6 && v.minor == 0;
}

std::wstring GetWindowsName() {
  if (IsFakeXp()) return L"Windows XP";
  return GetWindowsNameFor(GetWindowsVersion());
}

std::wstring GetWindowsNameFor(const SWindowsVersion& v) {
  if (v.nt) {
    if (v.major == 6 && v.minor == 0) return L"Windows Vista";
    if (v.major == 6 && v.minor == 1) return L"Windows 7";
    if (v.major == 5 && v.minor == 0) return L"Windows 2000";
    if (v.major == 5 && v.minor == 1) return L"Windows XP";
    // 5.0 and 5.1 have returned above, so this takes the remaining 5.x versions.
    if (v.major == 5) return L"Windows Server 2003";
    if (v.major == 4) return L"Windows NT 4.0";
    return L"???";
  }
  if (v.major == 4) {
    if (v.minor < 10) return L"Windows 95";
    if (v.minor < 90) return L"Windows 98";
    return L"Windows Me";
  }
  return L"???";
}
