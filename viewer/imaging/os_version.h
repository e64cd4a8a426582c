// Operating-system generation tests and names over the version the system reports (NT 6.1,
// "Windows 7", on this platform), with the debugging switch ZOR_FAKE_XP, and the environment
// switches.
#pragma once

#include <string>

// The variable exists and its value read as an integer is positive.
bool GetEnvironmentFlag(const std::wstring& name);
// Its value read as an integer; 0 when missing or the name is empty.
int GetEnvironmentInt(const std::wstring& name);

// The version the system reports.
struct SWindowsVersion {
  bool nt = true;
  int major = 6;
  int minor = 1;
};
SWindowsVersion GetWindowsVersion();
// True when ZOR_FAKE_XP held a positive number at the first call.
bool IsFakeXp();

bool IsWindows2000OrLater();
bool IsWindowsNT4();
// NT 5.1 and later 5.x, or the fake switch.
bool IsWindowsXPOr2003();
// NT 6.0, never under the fake switch.
bool IsWindowsVista();
// The name of the reported version ("Windows XP" under the fake switch).
std::wstring GetWindowsName();
// The name of a version: "Windows Vista", "Windows 7", "Windows 2000", "Windows XP",
// "Windows Server 2003", "Windows NT 4.0", "Windows 95", "Windows 98", "Windows Me", "???".
std::wstring GetWindowsNameFor(const SWindowsVersion& version);
