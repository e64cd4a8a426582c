// Text helpers of the mirrored command language: percent-encoding of names and values, and
// the graph-mode names.
#pragma once

#include <cstdint>
#include <string>

namespace RQS {

// Every character outside 33..122 and every one of "`<>%\^[]+$,@:;/!#?=& as "%" and its
// code in upper-case hexadecimal (at least two digits).
std::wstring PercentEncode(const std::wstring& text);
// "%" and hexadecimal digits back to the character; a "%" not followed by a hexadecimal digit
// stays as it is.
std::wstring PercentDecode(const std::wstring& text);

// 6 "GBN", 7 "LAN", 8 "DSL", 9 "PXY"; null for any other mode.
const wchar_t* GraphModeToString(std::int32_t mode);
// The mode of a name (ignoring case); 6 for an empty or unknown name.
std::int32_t StringToGraphMode(const wchar_t* name);

}  // namespace RQS
