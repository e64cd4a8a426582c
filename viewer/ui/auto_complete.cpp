/*
 * Finds entries by the start of any of their words, ignoring case. SetEntries collects the keys in
 * a local map and copies them into m_index and m_candidates; a query walks m_candidates for entry
 * numbers and turns them into texts. The maps hold bare pointers into strings owned by m_entries
 * and m_words.
 */
#include "viewer/ui/auto_complete.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "viewer/foundation/split_string.h"

namespace {

// Stops at a difference, a shared terminator or the limit; a limit of 0 makes any two texts equal.
int CompareNoCase(const wchar_t* a, const wchar_t* b, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
    const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

}  // namespace

bool SNoCaseLess::operator()(const wchar_t* a, const wchar_t* b) const {
  return CompareNoCase(a, b, static_cast<std::size_t>(-1)) < 0;
}

void AutoComplete::Load(const SearchWordIndex& index) {
  for (const auto& pair : index) m_words.insert(m_words.end(), pair);
}

SearchWordIndex::const_iterator AutoComplete::LowerBound(const wchar_t* text) const {
  return m_words.lower_bound(text);
}

void AutoComplete::FindMatches(const wchar_t* prefix, std::set<int>& result) const {
  if (!prefix) return;
  const std::size_t n = std::wcslen(prefix);
  // Words with the same beginning lie side by side in this order, so the first mismatch ends the
  // search. An empty prefix matches every word.
  for (auto it = LowerBound(prefix); it != m_words.end(); ++it) {
    // A shorter word compares through its terminator and differs.
    if (CompareNoCase(it->first, prefix, n) != 0) break;
    result.insert(it->second);
  }
}

void CSearchIndex::SetEntries(const std::vector<std::wstring>& entries) {
  SearchWordIndex added;
  for (const std::wstring& text : entries) {
    const int id = static_cast<int>(m_entries.size());
    // Held by pointer so that the characters stay in place when the vector grows; the map keys
    // point at them.
    m_entries.push_back(std::make_unique<std::wstring>(text));
    const wchar_t* entry = m_entries.back()->c_str();
    const std::vector<std::wstring> words = SplitString(entry, L" ,");
    // Lets typing go on past a blank: "red c" finds "red car".
    if (words.size() >= 2) added.emplace(entry, id);
    for (const std::wstring& word : words) {
      if (word.empty()) continue;
      m_words.push_back(std::make_unique<std::wstring>(word));
      added.emplace(m_words.back()->c_str(), id);
    }
  }
  for (const auto& pair : added) m_index.insert(pair);
  m_candidates.Load(added);
}

std::vector<std::wstring> CSearchIndex::FindMatches(const std::wstring& prefix) const {
  std::set<int> found;
  m_candidates.FindMatches(prefix.c_str(), found);
  std::vector<std::wstring> texts;
  texts.reserve(found.size());
  for (int id : found)
    if (std::find(texts.begin(), texts.end(), GetEntry(id)) == texts.end())
      texts.push_back(GetEntry(id));
  return texts;
}
