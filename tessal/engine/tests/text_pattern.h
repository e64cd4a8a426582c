// Matches text against a pattern in which '#' stands for one decimal digit and '*' for any
// run of digits (at least one); every other character stands for itself.
#pragma once

#include <string_view>

inline bool MatchesPattern(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '#' || c == '*') {
      if (t >= text.size() || text[t] < '0' || text[t] > '9') return false;
      ++t;
      if (c == '*')
        while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
    } else {
      if (t >= text.size() || text[t] != c) return false;
      ++t;
    }
  }
  return t == text.size();
}
