/*
 * Reads and writes settings below Software in the machine or user root, through one open key that
 * the object owns and closes. OpenKey or CreateKey comes first; without an open key, reads find
 * nothing and writes return false. GetString, SetString and the number and date methods built on
 * them use the unnamed value of a subkey, while ReadString, ValueType and ReadDword use a named
 * value of the open key itself. Query fetches the raw bytes, and AsText turns them into text by
 * their registry type.
 */
#include "viewer/foundation/reg_rw.h"

#include <charconv>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

// Registry string data is UTF-16LE with its terminator.
std::wstring FromUtf16Bytes(const std::vector<unsigned char>& data) {
  std::wstring out;
  // Two bytes make one unit, low byte first; an odd last byte is ignored. The first zero ends the
  // text, so a multi-string yields only its first string.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

bool Query(plat::HKEY key, const std::wstring& name, DWORD* type,
           std::vector<unsigned char>* data) {
  DWORD size = 0;
  // This call passes no buffer and only learns type and size; the second one fetches the bytes.
  if (plat::reg::QueryValue(key, name.c_str(), type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  data->assign(size, 0);
  // A value without data counts as found and leaves the vector empty.
  if (size == 0) return true;
  return plat::reg::QueryValue(key, name.c_str(), type, data->data(), &size) == ERROR_SUCCESS;
}

std::wstring AsText(DWORD type, const std::vector<unsigned char>& data) {
  switch (type) {
    case plat::REG_SZ:
    case plat::REG_EXPAND_SZ:
    case plat::REG_MULTI_SZ:
      return FromUtf16Bytes(data);
    case plat::REG_DWORD:
      if (data.size() == 4) {
        // The low byte comes first: 2C 01 00 00 is 0x12C and gives the text "300".
        const unsigned long v = data[0] | (data[1] << 8) | (data[2] << 16) |
                                (static_cast<unsigned long>(data[3]) << 24);
        return std::to_wstring(v);
      }
      return L"";
    case plat::REG_QWORD:
      if (data.size() == 8) {
        unsigned long long v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
        return std::to_wstring(v);
      }
      return L"";
    default: {
      // Other types give one character for each byte, without the trailing zeros.
      std::wstring out;
      for (unsigned char c : data) out.push_back(static_cast<wchar_t>(c));
      while (!out.empty() && out.back() == 0) out.pop_back();
      return out;
    }
  }
}

}  // namespace

CRegRW::~CRegRW() { Close(); }

void CRegRW::Close() {
  if (m_key) plat::reg::CloseKey(m_key);
  m_key = nullptr;
  m_path.clear();
}

bool CRegRW::OpenPath(plat::HKEY root, const std::wstring& path) {
  // The old key is closed first, so a failed open leaves the object with no key and an empty path.
  Close();
  plat::HKEY key = nullptr;
  if (plat::reg::OpenKey(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
  m_key = key;
  m_path = path;
  return true;
}

std::wstring CRegRW::BuildPath(const wchar_t* a, const wchar_t* b, const wchar_t* c) {
  const std::wstring raw = std::wstring(L"Software\\") + a + L"\\" + b + L"\\" + c + L"\\";
  std::wstring path;
  for (wchar_t ch : raw) {
    const bool separator = ch == L'\\' || ch == L'/';
    // The first separator of a run is kept, whichever kind it is: "X/", "Y" and "" give
    // Software\X/Y\.
    if (separator && !path.empty() && (path.back() == L'\\' || path.back() == L'/')) continue;
    path.push_back(ch);
  }
  return path;
}

bool CRegRW::OpenKey(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine) {
  if (!a || !b || !c) return false;
  return OpenPath(machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER, BuildPath(a, b, c));
}

bool CRegRW::CreateKey(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine) {
  if (!a || !b || !c) return false;
  Close();
  const std::wstring path = BuildPath(a, b, c);
  plat::HKEY key = nullptr;
  if (plat::reg::CreateKey(machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER,
                           path.c_str(), &key) != ERROR_SUCCESS)
    return false;
  m_key = key;
  m_path = path;
  return true;
}

bool CRegRW::KeyExists(const wchar_t* a, const wchar_t* b, const wchar_t* c, bool machine) {
  CRegRW reg;
  return reg.OpenKey(a, b, c, machine);
}

std::wstring CRegRW::GetString(const std::wstring& subKey) {
  if (!m_key) return L"";
  plat::HKEY key = m_key;
  // With an empty subKey, key stays equal to m_key, and the test before CloseKey below keeps the
  // object's own key open.
  if (!subKey.empty() && plat::reg::OpenKey(m_key, subKey.c_str(), &key) != ERROR_SUCCESS)
    return L"";
  DWORD type = 0;
  std::vector<unsigned char> data;
  std::wstring out;
  if (Query(key, L"", &type, &data)) out = AsText(type, data);
  if (key != m_key) plat::reg::CloseKey(key);
  return out;
}

std::wstring CRegRW::ReadString(const std::wstring& valueName) {
  if (!m_key) return L"";
  DWORD type = 0;
  std::vector<unsigned char> data;
  return Query(m_key, valueName, &type, &data) ? AsText(type, data) : L"";
}

DWORD CRegRW::ValueType(const std::wstring& valueName) {
  DWORD type = plat::REG_NONE, size = 0;
  if (!m_key || plat::reg::QueryValue(m_key, valueName.c_str(), &type, nullptr, &size) !=
                    ERROR_SUCCESS)
    return plat::REG_NONE;
  return type;
}

bool CRegRW::ReadDword(const std::wstring& valueName, DWORD* value) {
  DWORD type = 0;
  std::vector<unsigned char> data;
  if (!m_key || !value || !Query(m_key, valueName, &type, &data) || data.size() != 4) return false;
  *value = static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) |
                              (static_cast<DWORD>(data[3]) << 24));
  return true;
}

int CRegRW::GetInt(const std::wstring& setting) {
  // Missing or non-numeric text gives 0, and "12px" gives 12.
  return static_cast<int>(std::wcstol(GetString(setting).c_str(), nullptr, 10));
}

double CRegRW::GetDouble(const std::wstring& setting) {
  // The leading number in the C locale, whatever the process's locale.
  const std::wstring text = GetString(setting);
  std::string narrow;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
  if (i < text.size() && text[i] == L'+') ++i;
  // Copying ends at the first non-ASCII character. from_chars then reads just the leading number,
  // so "12.5 mm" gives 12.5 and "1,5" gives 1.
  for (; i < text.size() && text[i] < 0x80; ++i) narrow.push_back(static_cast<char>(text[i]));
  double v = 0.0;
  const auto r = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  return r.ec == std::errc() ? v : 0.0;
}

std::optional<double> CRegRW::GetDate(const std::wstring& setting) {
  const double days = GetDouble(setting);
  // A missing setting, text without a number and a stored 0 look the same here and all mean no
  // date.
  if (days == 0.0) return std::nullopt;
  return days;
}

bool CRegRW::SetString(const std::wstring& setting, const std::wstring& text) {
  if (!m_key) return false;
  plat::HKEY key = m_key;
  // CreateKey instead of OpenKey, so that a setting written for the first time gets its subkey.
  if (!setting.empty() && plat::reg::CreateKey(m_key, setting.c_str(), &key) != ERROR_SUCCESS)
    return false;
  const bool ok = plat::reg::SetString(key, L"", text) == ERROR_SUCCESS;
  if (key != m_key) plat::reg::CloseKey(key);
  return ok;
}

bool CRegRW::SetInt(const std::wstring& setting, int value) {
  return SetString(setting, std::to_wstring(value));
}

bool CRegRW::SetDouble(const std::wstring& setting, double value) {
  // "%f" in the C locale: six decimals.
  char text[400];
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, so 400 are enough.
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return false;
  return SetString(setting, std::wstring(text, r.ptr));
}

bool RegKeyExists(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                  bool machine) {
  return CRegRW::KeyExists(a.c_str(), b.c_str(), c.c_str(), machine);
}

std::wstring GetProgramFilesDirFromRegistry() {
  CRegRW reg;
  // The last argument selects the machine root, and the names form
  // Software\Microsoft\Windows\CurrentVersion\.
  if (!reg.OpenKey(L"Microsoft", L"Windows", L"CurrentVersion", true)) return L"";
  return reg.ReadString(L"ProgramFilesDir");
}
