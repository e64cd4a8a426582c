/*
 * Cuts a text into its non-empty pieces in one pass: with a comma as delimiter, "a,,b" gives "a"
 * and "b".
 */
#include "viewer/foundation/split_string.h"

#include <cwchar>

std::vector<std::wstring> SplitString(const wchar_t* text, const wchar_t* delimiters) {
  std::vector<std::wstring> pieces;
  if (!text) return pieces;
  const wchar_t* delims = delimiters ? delimiters : L"";
  std::wstring piece;
  for (const wchar_t* p = text; *p; ++p) {
    if (std::wcschr(delims, *p)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has unspecified content, so it is emptied before reuse.
      piece.clear();
    } else {
      piece.push_back(*p);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}
