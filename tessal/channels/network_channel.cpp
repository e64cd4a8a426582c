/*
 * Converts between header or cookie maps and their text form. ParseBlock turns a received block
 * into map entries, Set and Get change and read single entries, and Text joins a map into lines
 * again. Set, Get and Text are static and work on the map they are handed, so the same rules serve
 * headers and cookies.
 */
#include "tessal/channels/network_channel.h"

#include <new>
#include <vector>

#include "tessal/base/text_helpers.h"

namespace tsl {

const IID IID_INetworkChannel = {
    0xB1E5FE60, 0xCFC9, 0x451A, {0xBA, 0x11, 0x14, 0x5B, 0x58, 0xC5, 0xE8, 0xD9}};
const IID IID_IClientNetworkChannel = {
    0x556432CC, 0x6EA3, 0x4E5B, {0x8E, 0x2F, 0xAD, 0xEB, 0xA1, 0x77, 0xE8, 0x91}};
const IID IID_IServerNetworkChannel = {
    0xE6BB78B3, 0x568B, 0x42DC, {0x98, 0xC0, 0x17, 0xCD, 0x2C, 0x99, 0x1E, 0xB0}};
const IID IID_ITcpNetworkChannel = {
    0x741D6EDC, 0x637D, 0x4423, {0x82, 0xC8, 0x42, 0x62, 0xF1, 0x45, 0x73, 0x2A}};

HRESULT CChannelHeaders::Set(HeaderMap& map, const wchar_t* name, const wchar_t* value) {
  if (!name || !*name) return ERROR_INVALID_PARAMETER;
  if (!value || !*value)
    map.erase(name);
  else
    map[name] = value;
  return S_OK;
}

// A missing name gives S_FALSE and leaves length as it was, so the result must be checked before
// length is used.
HRESULT CChannelHeaders::Get(const HeaderMap& map, const wchar_t* name, wchar_t* buffer,
                             DWORD* length) {
  if (!name || !*name || !length) return ERROR_INVALID_PARAMETER;
  const auto it = map.find(name);
  if (it == map.end()) return S_FALSE;
  const DWORD needed = static_cast<DWORD>(it->second.size() + 1);
  if (!buffer) {
    *length = needed;
    return S_OK;
  }
  // On return length tells what was written, not what the value needs: "abc" with room for 2 gives
  // "a", a zero and length 2. A length of 0 writes nothing.
  const DWORD count = *length < needed ? *length : needed;
  if (count > 0) {
    // A cut copy still ends with a zero.
    it->second.copy(buffer, count - 1);
    buffer[count - 1] = L'\0';
  }
  *length = count;
  return S_OK;
}

HRESULT CChannelHeaders::Text(const HeaderMap& map, const wchar_t* between, const wchar_t* skip,
                              IString** text, wchar_t* separator) {
  if (!text || !separator) return E_POINTER;
  *text = nullptr;
  std::wstring all;
  for (const auto& [name, value] : map) {
    if (skip && name == skip) continue;
    all += name;
    all += between;
    all += value;
    all += L'\n';
  }
  // The separator is not written on this path.
  if (all.empty()) return S_FALSE;
  auto* s = new (std::nothrow) CTslString(all.c_str());
  if (!s) return E_OUTOFMEMORY;
  // This reference goes out with the pointer; the caller releases it.
  s->NonDelegatingAddRef();
  *text = s;
  *separator = L'\n';
  return S_OK;
}

void CChannelHeaders::ParseBlock(const std::wstring& block, bool cookies) {
  std::wstring text = block;
  Replace(text, L"\r\n", L"\n");
  std::size_t start = (!text.empty() && text[0] == L'?') ? 1 : 0;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  while (start <= text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    // For a last line without "\n", end is text.size(), so start lands one past it and the loop
    // stops.
    start = end + 1;
    if (tsl_trim(line).empty()) continue;
    // A line without a colon, such as an HTTP status line, becomes a name with an empty value.
    const std::size_t colon = line.find(L':');
    std::wstring name = tsl_trim(colon == std::wstring::npos ? line : line.substr(0, colon));
    std::wstring value = colon == std::wstring::npos ? std::wstring() : tsl_trim(line.substr(colon + 1));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  // Cookies from earlier blocks stay; only the headers start afresh.
  m_headers.clear();
  for (auto& [name, value] : pairs) {
    if (cookies && name == L"Set-Cookie") {
      // "a=b; Path=/" is cut to "a=b"; without a ";" find gives npos and the whole value is kept.
      std::wstring cookie = value.substr(0, value.find(L';'));
      const std::size_t eq = cookie.find(L'=');
      std::wstring cname = eq == std::wstring::npos ? cookie : cookie.substr(0, eq);
      std::wstring cvalue = eq == std::wstring::npos ? std::wstring() : cookie.substr(eq + 1);
      if (!cname.empty()) m_cookies[cname] = cvalue;
      continue;
    }
    m_headers.emplace(name, value);  // the first occurrence stays
  }
}

}  // namespace tsl
