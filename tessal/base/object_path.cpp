/*
 * Splits an object path by taking pieces off its right end. CutLast removes one piece, ReadDecimal
 * decides whether it is a number, and SplitObjectPath keeps a longer name when the pieces do not
 * form a range. The pieces are views into the caller's string until the chosen name is copied out.
 */
#include "tessal/base/object_path.h"

#include <limits>
#include <string_view>

namespace tsl {

namespace {

bool IsSeparator(wchar_t c) {
  return c == L',' || c == L';';
}

bool ReadDecimal(std::wstring_view text, std::uint64_t* value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const unsigned d = static_cast<unsigned>(c - L'0');
    // Tests for overflow before multiplying: 18446744073709551615 is accepted,
    // 18446744073709551616 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

std::wstring_view TrimSeparators(std::wstring_view text) {
  while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSeparator(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts the last piece off: false when there is no separator.
bool CutLast(std::wstring_view text, std::wstring_view* head, std::wstring_view* last) {
  std::size_t at = text.size();
  while (at > 0 && !IsSeparator(text[at - 1])) --at;
  if (at == 0) return false;
  *last = text.substr(at);
  *head = TrimSeparators(text.substr(0, at - 1));
  return true;
}

}  // namespace

bool SplitObjectPath(const std::wstring& path, SObjectPath* out) {
  if (!out) return false;
  *out = SObjectPath();
  const std::wstring_view text = TrimSeparators(path);
  if (text.empty()) return false;
  std::wstring_view name = text;
  std::wstring_view head, last;
  std::uint64_t length = 0;
  // "a,b,10,20" gives name "a,b", offset 10 and length 20. "a,10" gives "a" without a range, while
  // "a,b" and a lone "10" stay whole.
  if (CutLast(text, &head, &last) && !head.empty() && ReadDecimal(last, &length)) {
    std::wstring_view first, middle;
    std::uint64_t offset = 0;
    if (CutLast(head, &first, &middle) && !first.empty() && ReadDecimal(middle, &offset)) {
      name = first;
      out->hasRange = true;
      out->offset = offset;
      out->length = length;
    } else {
      name = head;  // a file name and one number: the whole file
    }
  }
  out->name.assign(name);
  return true;
}

}  // namespace tsl
