/*
 * Builds the query text of a request from a base and a sorted set of parameters. The setters store
 * values unescaped and GetUrl escapes them while joining, so callers pass raw text; a value
 * escaped beforehand would be encoded twice.
 */
#include "viewer/cache/request_url.h"

#include "platform/base/text.h"

std::wstring EscapeRequestValue(const std::wstring& value) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string bytes = plat::WideToAnsi(value);
  std::wstring out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += static_cast<wchar_t>(b);
    } else {
      // One byte becomes three characters, the worst case reserved above: a space gives %20.
      out += L'%';
      out += static_cast<wchar_t>(kHex[b >> 4]);
      out += static_cast<wchar_t>(kHex[b & 0xF]);
    }
  }
  return out;
}

bool CRequestUrl::Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
  // Where wchar_t has 32 bits, a plain comparison would differ: U+1F600 begins with unit D83D and
  // so sorts before U+FF00 here.
  return plat::WideToUtf16(a) < plat::WideToUtf16(b);
}

void CRequestUrl::SetParam(const std::wstring& key, const std::wstring& value) {
  m_params.emplace(key, value);
}

void CRequestUrl::AddParam(const std::wstring& key, const wchar_t* value) {
  m_params.emplace(key, value ? std::wstring(value) : std::wstring());
}

void CRequestUrl::AddParam(const std::wstring& key, int value) {
  m_params.emplace(key, std::to_wstring(value));
}

void CRequestUrl::AddParam(const std::wstring& key, long value) {
  m_params.emplace(key, std::to_wstring(value));
}

void CRequestUrl::AddParam(const std::wstring& key, unsigned int value) {
  m_params.emplace(key, std::to_wstring(value));
}

void CRequestUrl::AddParam(const std::wstring& key, unsigned long value) {
  m_params.emplace(key, std::to_wstring(value));
}

// A narrow string literal converts to bool and lands here, storing "1", so text must be wide.
void CRequestUrl::AddParam(const std::wstring& key, bool value) {
  m_params.emplace(key, value ? L"1" : L"0");
}

const wchar_t* CRequestUrl::GetUrl() {
  m_text = m_base;
  bool first = true;
  for (const auto& [key, value] : m_params) {
    // Nothing separates the base from the first key, so the base must bring its own '?' or '&'.
    if (!first) m_text += L'&';
    first = false;
    m_text += key;
    m_text += L'=';
    m_text += EscapeRequestValue(value);
  }
  return m_text.c_str();
}

void CRequestUrl::Clear() {
  m_params.clear();
  m_base.clear();
  m_text.clear();
}
