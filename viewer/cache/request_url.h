// The query text of a servlet request: a base followed by key=value pairs sorted by key and
// joined by '&'. Keys are written as given; values are escaped (ANSI bytes, percent-encoded).
#pragma once

#include <map>
#include <string>

// Percent-encodes a value: the text in the ANSI code page (Windows-1252, '?' for characters
// it lacks), every byte except A-Z, a-z, 0-9, '-', '.', '_' and '~' as "%XX" (upper case).
std::wstring EscapeRequestValue(const std::wstring& value);

class CRequestUrl {
 public:
  CRequestUrl() = default;
  explicit CRequestUrl(const std::wstring& base) : m_base(base) {}
  virtual ~CRequestUrl() = default;

  // Each insertion keeps an earlier value of the same key.
  void SetParam(const std::wstring& key, const std::wstring& value);
  void AddParam(const std::wstring& key, const wchar_t* value);
  void AddParam(const std::wstring& key, int value);
  void AddParam(const std::wstring& key, long value);
  void AddParam(const std::wstring& key, unsigned int value);
  void AddParam(const std::wstring& key, unsigned long value);
  void AddParam(const std::wstring& key, bool value);  // "1" or "0"

  // The text, valid until the next GetUrl, Clear or the builder's end.
  const wchar_t* GetUrl();
  void Clear();

 private:
  // Keys order as UTF-16 code-unit sequences.
  struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  std::wstring m_base;
  std::map<std::wstring, std::wstring, Utf16Less> m_params;
  std::wstring m_text;
};
