// The registry key holder through which the viewer keeps per-machine and per-user settings
// outside its control files, and reads the keys of other programs, over platform/registry.
// A setting is a sub-key path below the open key; its value is that sub-key's default value,
// always text (numbers written and parsed as text).
#pragma once

#include <optional>
#include <string>

#include "platform/registry/registry.h"

class CRegRW {
 public:
  CRegRW() = default;
  virtual ~CRegRW();
  CRegRW(const CRegRW&) = delete;
  CRegRW& operator=(const CRegRW&) = delete;

  // Opens "Software\" a "\" b "\" c "\" (a run of separators keeps its first) under
  // HKEY_LOCAL_MACHINE when machine is true, else under HKEY_CURRENT_USER; on failure no key
  // is open. A null part gives false without a change.
  bool OpenKey(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine);
  bool OpenKey(const std::wstring& a, const std::wstring& b, const std::wstring& c, bool machine) {
    return OpenKey(a.c_str(), b.c_str(), c.c_str(), machine);
  }
  // The same, creating the key when it is missing.
  bool CreateKey(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine);
  // Opens and closes the key: whether it exists.
  static bool KeyExists(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine);
  // "Software\" and the parts, each followed by "\", runs of "\" or "/" reduced to their first.
  static std::wstring BuildPath(const wchar_t* a, const wchar_t* b, const wchar_t* c);
  // Opens a key path under a root key.
  bool OpenPath(plat::HKEY root, const std::wstring& path);
  void Close();
  bool IsOpen() const { return m_key != nullptr; }
  const std::wstring& Path() const { return m_path; }

  // Settings: the default value of the sub-key (the key's own for an empty name); empty,
  // 0, false or no date when no key is open or the value is missing.
  std::wstring GetString(const std::wstring& setting);
  std::wstring ReadKeyDefault(const std::wstring& subKey) { return GetString(subKey); }
  // A named value of the open key itself.
  std::wstring GetNamedValue(const std::wstring& valueName) { return ReadString(valueName); }
  // Leading decimal digits (with a sign); 0 without any.
  int GetInt(const std::wstring& setting);
  bool GetBool(const std::wstring& setting) { return GetInt(setting) != 0; }
  // A decimal number; 0 when it does not parse.
  double GetDouble(const std::wstring& setting);
  // A date as its day number; none for a stored 0.
  std::optional<double> GetDate(const std::wstring& setting);
  // Writes the text as the sub-key's default value (REG_SZ); false when no key is open or the
  // write fails.
  bool SetString(const std::wstring& setting, const std::wstring& text);
  bool SetInt(const std::wstring& setting, int value);  // "%d"
  bool SetBool(const std::wstring& setting, bool value) { return SetInt(setting, value ? 1 : 0); }
  bool SetDouble(const std::wstring& setting, double value);  // "%f"
  bool SetDate(const std::wstring& setting, double days) { return SetDouble(setting, days); }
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
