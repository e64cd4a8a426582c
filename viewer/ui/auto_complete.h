// The search box's candidate index: words to the entries that hold them, ordered without
// regard to case, with the search box's matching rule (every entry with a key that begins with
// the typed text). `CSearchIndex` keeps its own copies of the entry texts and their words: the
// word index of a two-word entry also holds the whole text as a key.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Case-insensitive order of words (wcsicmp).
struct SNoCaseLess {
  bool operator()(const wchar_t* a, const wchar_t* b) const;
};

// Word to entry number.
using SearchWordIndex = std::multimap<const wchar_t*, int, SNoCaseLess>;

class AutoComplete {
 public:
  virtual ~AutoComplete() = default;
  // Adds every pair of the index, in its order (the texts must outlive this object).
  void Load(const SearchWordIndex& index);
  // Adds the entry of every word whose first n characters (the whole word when shorter)
  // equal the prefix of length n, ignoring case.
  void FindMatches(const wchar_t* prefix, std::set<int>& result) const;
  // The first word not less than the text.
  SearchWordIndex::const_iterator LowerBound(const wchar_t* text) const;
  std::size_t size() const { return m_words.size(); }

 private:
  SearchWordIndex m_words;
};

class CSearchIndex {
 public:
  // Indexes the entries after those of earlier calls: split at blanks and commas, every word a
  // key, and the whole text a key too when there are two words or more.
  void SetEntries(const std::vector<std::wstring>& entries);
  // The texts of the matching entries in the order they were supplied, each text once (as the
  // box's list holds them).
  std::vector<std::wstring> FindMatches(const std::wstring& prefix) const;
  const std::wstring& GetEntry(int index) const { return *m_entries[static_cast<std::size_t>(index)]; }
  int GetEntryCount() const { return static_cast<int>(m_entries.size()); }

 private:
  std::vector<std::unique_ptr<std::wstring>> m_entries;
  std::vector<std::unique_ptr<std::wstring>> m_words;
  SearchWordIndex m_index;
  AutoComplete m_candidates;
};
