// Locale information the system asks for: the list separator (LOCALE_SLIST), taken from the
// C library's current numeric locale as Windows derives it: ";" where the decimal separator
// is ",", else ",".
#pragma once

#include <string>

#include "platform/base/status.h"

namespace plat {

using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCTYPE LOCALE_SLIST = 0x0000000C;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// The text of the item with its terminator in data (size characters): the characters written,
// the terminator counted; with size 0 the size needed. 0 with ERROR_INVALID_FLAGS for an item
// other than LOCALE_SLIST, ERROR_INSUFFICIENT_BUFFER when data is too small.
int GetLocaleInfo(LCID locale, LCTYPE type, wchar_t* data, int size);
std::wstring GetLocaleInfo(LCID locale, LCTYPE type);

}  // namespace plat
