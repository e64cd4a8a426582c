// printf-style formatting with the Windows conventions, into strings sized to the text.
//
// Wide form: %s and %c take a wide string / character, %S, %C, %hs and %hc narrow ones, %ls,
// %lc, %ws and %wc wide ones. Narrow form: the other way round (%s narrow, %S wide). Narrow
// text is the ANSI code page (see text.h) on both sides; wide text written by the narrow form
// gets '?' for characters outside it. A null string pointer prints "(null)".
//
// Sizes: hh, h, l (32 bits, as on Windows), ll, I64, I32, I (pointer size), z, t, j; L for
// long double. Flags -+ #0, width and precision (also as '*'). Conversions d i u x X o c C s S
// e E f F g G a A p %. %p prints the pointer as 16 upper-case hexadecimal digits. %n writes
// nothing (its argument is skipped). A '0' flag pads strings and characters with zeros.
// Numbers are produced by the C library, so they match printf digit for digit.
//
// A conversion that is not understood, or whose width or numeric precision exceeds 1,000,000,
// is copied to the output as written. A null format gives an empty string.
#pragma once

#include <cstdarg>
#include <string>

namespace plat {

std::wstring Format(const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list args);
std::string Format(const char* format, ...);
std::string FormatV(const char* format, va_list args);

}  // namespace plat
