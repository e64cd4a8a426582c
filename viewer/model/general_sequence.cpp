/*
 * Orders keys by their lower-case characters, a prefix before the longer key, so "ABC" and "abc"
 * are one key; a missing text reads as empty.
 */
#include "viewer/model/general_sequence.h"

#include <cwctype>

bool SNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::wstring SSeriesInfo::Text(const wchar_t* key) const {
  auto it = texts.find(key);
  return it == texts.end() ? std::wstring() : it->second;
}
