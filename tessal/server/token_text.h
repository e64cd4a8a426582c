// Reading helpers shared by the token readers (not for use outside this module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsl::token_text {

// The pieces of a fixed-count split and whether it stopped at a delimiter.
struct SPieces {
  std::vector<std::wstring> pieces;
  int more = 0;
  // The characters the pieces cover: their lengths, the delimiters between them and the
  // delimiter after the last one when the split stopped there.
  std::size_t Count() const;
};

SPieces Split(const wchar_t* text, const wchar_t* delimiters, unsigned maxCount);

// Decimal numbers as the C run time's _wtoi and _wcstoui64 read them: leading white space,
// an optional sign, digits up to the first other character; empty or not numeric gives 0;
// out of range saturates (_wtoi: INT_MAX or INT_MIN; _wcstoui64: all ones).
std::int32_t ReadInt(const std::wstring& text);
std::uint64_t ReadUInt64(const std::wstring& text);

// A-Z folded to a-z; other characters unchanged.
wchar_t FoldCase(wchar_t c);
bool EqualNoCase(const std::wstring& a, const wchar_t* b);

}  // namespace tsl::token_text
