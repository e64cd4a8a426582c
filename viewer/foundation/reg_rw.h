// A registry key holder for reading the keys of other programs, over platform/registry.
#pragma once

#include <string>

#include "platform/registry/registry.h"

class CRegRW {
 public:
  CRegRW() = default;
  ~CRegRW();
  CRegRW(const CRegRW&) = delete;
  CRegRW& operator=(const CRegRW&) = delete;

  // Opens "Software\" a "\" b "\" c for reading (empty parts are left out) under
  // HKEY_LOCAL_MACHINE when machine is true, else under HKEY_CURRENT_USER.
  bool OpenKey(const std::wstring& a, const std::wstring& b, const std::wstring& c, bool machine);
  // Opens a key path under a root key.
  bool OpenPath(plat::HKEY root, const std::wstring& path);
  void Close();
  bool IsOpen() const { return m_key != nullptr; }
  const std::wstring& Path() const { return m_path; }

  // The default value of a sub-key (the key's own for an empty sub-key); empty when missing.
  std::wstring ReadKeyDefault(const std::wstring& subKey);
  // The value's data as text, whatever its type (numbers in decimal); empty when the key is
  // not open or the value is missing.
  std::wstring ReadString(const std::wstring& valueName);
  // The type of a value, REG_NONE when missing.
  DWORD ValueType(const std::wstring& valueName);
  // A 4-byte number; false when missing or of another size.
  bool ReadDword(const std::wstring& valueName, DWORD* value);

 private:
  plat::HKEY m_key = nullptr;
  std::wstring m_path;
};

// Whether "Software\" a "\" b "\" c opens under the chosen root; the key is closed again.
bool RegKeyExists(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                  bool machine);
// "ProgramFilesDir" of HKEY_LOCAL_MACHINE Software\Microsoft\Windows\CurrentVersion; empty
// when missing.
std::wstring GetProgramFilesDirFromRegistry();
