// Text conversions between wide strings (UTF-32 wchar_t), UTF-8, UTF-16 and the ANSI code page.
//
// The ANSI code page is Windows-1252. Its five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// map to U+0081, U+008D, U+008F, U+0090 and U+009D and back, so every byte string survives a
// round trip through wide text. Narrow text in this layer means ANSI text unless a function
// says otherwise.
//
// Invalid input (UTF-8 overlongs, encoded surrogates, truncated sequences, values above
// U+10FFFF; lone UTF-16 surrogates; wide values that are surrogates or above U+10FFFF) becomes
// U+FFFD, one per maximal ill-formed subpart. The Try* forms report such input instead: they
// return false and leave `out` empty.
#pragma once

#include <string>
#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr wchar_t kReplacementChar = 0xFFFD;

std::wstring Utf8ToWide(std::string_view utf8);
bool TryUtf8ToWide(std::string_view utf8, std::wstring& out);
std::string WideToUtf8(std::wstring_view wide);
bool TryWideToUtf8(std::wstring_view wide, std::string& out);

std::wstring Utf16ToWide(std::u16string_view utf16);
bool TryUtf16ToWide(std::u16string_view utf16, std::wstring& out);
std::u16string WideToUtf16(std::wstring_view wide);
bool TryWideToUtf16(std::wstring_view wide, std::u16string& out);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

bool IsValidUtf8(std::string_view bytes);

// True for a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool IsScalar(std::uint32_t c);
// Appends the UTF-8 form of a scalar value.
void AppendUtf8(std::string& out, std::uint32_t c);

// Windows-1252. Characters without a byte become '?', and *usedDefault (when given) tells
// whether that happened.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide, bool* usedDefault = nullptr);

// Bytes of a text file of unknown encoding: UTF-8 when they start with the UTF-8 byte-order
// mark (dropped) or are valid UTF-8, else Windows-1252. *utf8 (when given) tells which.
std::wstring DecodeText(std::string_view bytes, bool* utf8 = nullptr);

// Case-insensitive comparison by Unicode simple upper-case mapping, independent of the
// process locale. CompareNoCase returns <0, 0 or >0.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);
wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);

}  // namespace plat
