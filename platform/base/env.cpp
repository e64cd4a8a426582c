/*
 * Reads and changes the process environment, translating between wide text and the UTF-8 bytes
 * stored there. The reading functions go through Lookup, which checks the name, fetches the value
 * and sets the last error. The narrow overloads convert their arguments and rely on the wide path
 * for the work. One mutex covers the C library calls made here.
 */
#include "platform/base/env.h"

#include <cstdlib>
#include <mutex>

#include "platform/base/status.h"
#include "platform/base/text.h"

namespace plat {

namespace {

std::mutex g_envLock;

// setenv and getenv take NUL-terminated strings, so a name with an embedded NUL would be cut short
// and address another variable.
bool ValidName(std::wstring_view n) {
  return !n.empty() && n.find(L'=') == std::wstring_view::npos &&
         n.find(L'\0') == std::wstring_view::npos;
}

bool Lookup(std::wstring_view name, std::wstring& value) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string n = WideToUtf8(name);
  std::lock_guard<std::mutex> lock(g_envLock);
  const char* v = std::getenv(n.c_str());
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return false;
  }
  // Converted while the lock is held, because a later setenv or unsetenv may invalidate the
  // storage getenv points to.
  value = Utf8ToWide(v);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool GetEnv(std::wstring_view name, std::wstring& value) {
  return Lookup(name, value);
}

bool GetEnv(std::string_view name, std::string& value) {
  std::wstring w;
  if (!Lookup(AnsiToWide(name), w)) return false;
  value = WideToAnsi(w);
  return true;
}

bool EnvSwitch(std::wstring_view name) {
  std::wstring v;
  if (!Lookup(name, v)) return false;
  // A view into v, so trimming moves only its ends: " Yes " becomes "Yes" and matches "yes" below.
  std::wstring_view t = v;
  while (!t.empty() && (t.front() == L' ' || t.front() == L'\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == L' ' || t.back() == L'\t')) t.remove_suffix(1);
  for (const wchar_t* on : {L"1", L"y", L"yes", L"true", L"on"})
    if (EqualNoCase(t, on)) return true;
  return false;
}

bool EnvSwitch(std::string_view name) {
  return EnvSwitch(AnsiToWide(name));
}

bool SetEnv(std::wstring_view name, std::wstring_view value) {
  if (!ValidName(name) || value.find(L'\0') != std::wstring_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string n = WideToUtf8(name);
  const std::string v = WideToUtf8(value);
  std::lock_guard<std::mutex> lock(g_envLock);
  // The final 1 makes setenv replace an existing value.
  return ::setenv(n.c_str(), v.c_str(), 1) == 0;
}

bool SetEnv(std::string_view name, std::string_view value) {
  return SetEnv(AnsiToWide(name), AnsiToWide(value));
}

bool UnsetEnv(std::wstring_view name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string n = WideToUtf8(name);
  std::lock_guard<std::mutex> lock(g_envLock);
  return ::unsetenv(n.c_str()) == 0;
}

bool UnsetEnv(std::string_view name) {
  return UnsetEnv(AnsiToWide(name));
}

}  // namespace plat
