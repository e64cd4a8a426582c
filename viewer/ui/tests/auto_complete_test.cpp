// The search box's matching rules over a table of names.
#include <gtest/gtest.h>

#include "viewer/ui/auto_complete.h"

namespace {

TEST(UiAutoComplete, MatchingRulesOverATableOfNames) {
  CSearchIndex index;
  index.SetEntries({L"Smith, John", L"Smithers", L"Jones", L"smith, john", L"Olsen Ann-Marie",
                    L"Jones"});
  struct Case {
    const wchar_t* prefix;
    std::vector<std::wstring> found;
  } cases[] = {
      {L"smi", {L"Smith, John", L"Smithers", L"smith, john"}},
      {L"jo", {L"Smith, John", L"Jones", L"smith, john"}},
      {L"smith, j", {L"Smith, John", L"smith, john"}},
      {L"SMITHE", {L"Smithers"}},
      {L"smithers", {L"Smithers"}},
      {L"smithersx", {}},
      {L"ers", {}},             // a word is found only from its beginning
      {L"ann", {L"Olsen Ann-Marie"}},
      {L"olsen ann", {L"Olsen Ann-Marie"}},
      {L"jones", {L"Jones"}},   // two entries of one text: listed once
      {L"x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix, c.prefix + std::wcslen(c.prefix)));
    EXPECT_EQ(index.FindMatches(c.prefix), c.found);
  }
}

TEST(UiAutoComplete, LaterEntriesAddToTheIndex) {
  CSearchIndex index;
  index.SetEntries({L"Brown"});
  index.SetEntries({L"Brownlee, Ray", L"Brown"});
  EXPECT_EQ(index.FindMatches(L"brown"), (std::vector<std::wstring>{L"Brown", L"Brownlee, Ray"}));
  EXPECT_EQ(index.GetEntryCount(), 3);
  // The texts are the index's own: the caller's vector is gone by now.
  EXPECT_EQ(index.FindMatches(L"ray"), (std::vector<std::wstring>{L"Brownlee, Ray"}));
}

TEST(UiAutoComplete, LowerBoundAndSingleWords) {
  SearchWordIndex words;
  const wchar_t* a = L"alpha";
  const wchar_t* b = L"Beta";
  words.emplace(b, 1);
  words.emplace(a, 0);
  AutoComplete ac;
  ac.Load(words);
  EXPECT_EQ(ac.LowerBound(L"B")->first, b);
  EXPECT_EQ(ac.LowerBound(L"ALP")->first, a);
  std::set<int> found;
  ac.FindMatches(L"be", found);
  EXPECT_EQ(found, (std::set<int>{1}));
  found.clear();
  ac.FindMatches(L"betas", found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
