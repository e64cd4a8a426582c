// The search box's candidate index answering one keystroke over 20,000 patient names, against a
// plain case-insensitive prefix scan of the same entries' words in the same run.
#include <benchmark/benchmark.h>

#include <cwctype>
#include <random>

#include "viewer/foundation/split_string.h"
#include "viewer/ui/auto_complete.h"

namespace {

// Generated names feed both the search index and a plain list of words, and the same typed text is
// then looked up in each. The data is built once on first use, outside the timed loops. Both
// benchmarks report their number of matches, so a difference in what they find shows up beside the
// times.
std::vector<std::wstring> Names() {
  static const wchar_t* surnames[] = {L"Miller", L"Smith", L"Jones", L"Brown", L"Olsen",
                                      L"Garcia", L"Martin", L"Lee", L"Walker", L"Young"};
  static const wchar_t* given[] = {L"Ann", L"John", L"Maria", L"Peter", L"Li", L"Omar", L"Eva"};
  // The seed is fixed and the engine's output is defined by the standard, so plain remainders give
  // the same names on each run and platform.
  std::mt19937 rng(20000);
  std::vector<std::wstring> names;
  for (int i = 0; i < 20000; ++i) {
    std::wstring s = surnames[rng() % 10];
    // A few letters of variation so that words differ.
    for (int k = 0; k < 3; ++k) s += static_cast<wchar_t>(L'a' + rng() % 26);
    names.push_back(s + L", " + given[rng() % 7]);
  }
  return names;
}

struct Data {
  Data() : names(Names()) {
    index.SetEntries(names);
    for (const auto& n : names) {
      words.push_back(SplitString(n.c_str(), L" ,"));
      // A name of several words is also kept whole, so typed text that runs across the comma can
      // match.
      if (words.back().size() >= 2) words.back().push_back(n);
    }
  }
  std::vector<std::wstring> names;
  std::vector<std::vector<std::wstring>> words;
  CSearchIndex index;
};

Data& TheData() {
  static Data* d = new Data;
  return *d;
}

bool PrefixNoCase(const std::wstring& word, const std::wstring& prefix) {
  // The length check keeps the index below inside the word; an empty prefix matches any word.
  if (word.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(static_cast<wint_t>(word[i])) != std::towlower(static_cast<wint_t>(prefix[i])))
      return false;
  return true;
}

// It matches the Walker names whose first added letter is q, about 20000 / 10 / 26 = 77 of them.
const std::wstring kTyped = L"walkerq";

void BM_FindMatches(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) benchmark::DoNotOptimize(d.index.FindMatches(kTyped));
  state.counters["matches"] = static_cast<double>(d.index.FindMatches(kTyped).size());
}
BENCHMARK(BM_FindMatches);

void BM_PlainPrefixScan(benchmark::State& state) {
  Data& d = TheData();
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<std::wstring> result;
    for (std::size_t i = 0; i < d.names.size(); ++i)
      for (const auto& w : d.words[i])
        if (PrefixNoCase(w, kTyped)) {
          result.push_back(d.names[i]);
          // One matching word is enough: a Walkerq name matches by its surname and again as a
          // whole, but is listed once.
          break;
        }
    found = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_PlainPrefixScan);

}  // namespace

BENCHMARK_MAIN();
