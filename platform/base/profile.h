// Private profile (ini) files with the Windows semantics.
//
// Lines are "[section]" headers, "key=value" settings and ';' comment lines. Section and key
// names compare case-insensitively; names and values are trimmed of blanks; a value enclosed
// in a pair of the same quote character (' or ") loses that pair; a ';' after a value belongs
// to the value. Settings before the first header belong to no section. When a section or a
// key appears more than once, the first one counts. A line without '=' inside a section names
// a key without a value: it is listed, and reading it gives the default.
//
// Files are read as UTF-8 (with or without byte-order mark) or, when not valid UTF-8, as
// Windows-1252. A write keeps the rest of the file as it was: its lines, comments, line ends
// and encoding (a Windows-1252 file that gets a character outside that code page is written
// as UTF-8 as a whole). New files are UTF-8 with CR LF line ends. Files are replaced
// atomically; writers in one process are serialised.
//
// A relative file name is taken relative to the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace plat {

// Reads into a caller's buffer of `size` characters and returns the number of characters
// stored, without the final NUL. With a key: the value, else `def` (null: empty) without its
// trailing blanks; text that does not fit is cut to size - 1 characters. Without a key (null):
// the section's key names; without a section (null): the section names; both as a list of
// NUL-terminated names ending in a second NUL; a list that does not fit ends, cut, in two NULs
// at the end of the buffer and size - 2 is returned. The thread's last error is
// ERROR_FILE_NOT_FOUND when the file, section or key is missing, else ERROR_SUCCESS.
std::uint32_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                wchar_t* buffer, std::uint32_t size, std::wstring_view file);
// The same without a length limit.
std::wstring ReadProfileString(std::wstring_view section, std::wstring_view key,
                               std::wstring_view def, std::wstring_view file);

// The value read as a decimal integer (optional sign, leading digits, modulo 2^32; no digits
// give 0); `def` when the file, section or key is missing or the value is empty.
int ReadProfileInt(std::wstring_view section, std::wstring_view key, int def,
                   std::wstring_view file);

// Writes "key=value" into the section, creating the file and the section as needed; an
// existing key keeps its place and spelling. A null value deletes the key, a null key deletes
// the section with all its lines. All three null: nothing to do. ERROR_INVALID_PARAMETER for a
// null section, for a line break in any of the three, and for a key holding '=' or starting
// with ';' or '[' (none of which would read back as written).
DWORD WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                         std::wstring_view file);

std::vector<std::wstring> ProfileSectionNames(std::wstring_view file);
std::vector<std::wstring> ProfileKeyNames(std::wstring_view section, std::wstring_view file);

}  // namespace plat
