#include "viewer/foundation/reg_rw.h"

#include <vector>

namespace {

std::wstring KeyPath(const std::wstring& a, const std::wstring& b, const std::wstring& c) {
  std::wstring path = L"Software";
  for (const std::wstring* part : {&a, &b, &c}) {
    if (!part->empty()) path += L"\\" + *part;
  }
  return path;
}

// Registry string data is UTF-16LE with its terminator.
std::wstring FromUtf16Bytes(const std::vector<unsigned char>& data) {
  std::wstring out;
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
  if (plat::reg::QueryValue(key, name.c_str(), type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  data->assign(size, 0);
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
  Close();
  plat::HKEY key = nullptr;
  if (plat::reg::OpenKey(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
  m_key = key;
  m_path = path;
  return true;
}

bool CRegRW::OpenKey(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                     bool machine) {
  return OpenPath(machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER, KeyPath(a, b, c));
}

std::wstring CRegRW::ReadKeyDefault(const std::wstring& subKey) {
  if (!m_key) return L"";
  plat::HKEY key = m_key;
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

bool RegKeyExists(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                  bool machine) {
  CRegRW reg;
  return reg.OpenKey(a, b, c, machine);
}

std::wstring GetProgramFilesDirFromRegistry() {
  CRegRW reg;
  if (!reg.OpenKey(L"Microsoft", L"Windows", L"CurrentVersion", true)) return L"";
  return reg.ReadString(L"ProgramFilesDir");
}
