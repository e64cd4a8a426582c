// The registry: hierarchical keys with typed values under the root keys of the current
// user and of the machine, kept in one text file per user and shared safely by processes.
//
// Key and value names compare without case and keep the case they were created with.
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is stored as UTF-16LE with its zero
// terminators, as QueryValue returns it; the typed calls convert to and from std::wstring.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace plat {

struct RegKeyObject;
using HKEY = RegKeyObject*;

namespace reg_detail {
inline HKEY Predefined(std::int32_t v) {
  return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(v));
}
}  // namespace reg_detail

// Root keys, with the system's values. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
inline const HKEY HKEY_CLASSES_ROOT =
    reg_detail::Predefined(static_cast<std::int32_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER =
    reg_detail::Predefined(static_cast<std::int32_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE =
    reg_detail::Predefined(static_cast<std::int32_t>(0x80000002u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Dispositions of CreateKey.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;


namespace reg {

// Every call returns ERROR_SUCCESS or a Win32 error number: ERROR_INVALID_HANDLE for a
// handle that is not open, ERROR_KEY_DELETED when its key was deleted meanwhile,
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_INVALID_PARAMETER for a missing
// output, ERROR_BAD_PATHNAME for an empty element in a key path ("a\\\\b"), ERROR_BADDB
// when the store file cannot be read. Subkey paths separate names with '\'; one trailing
// '\' is allowed; a null or empty path means the key itself. A null or empty value name
// means the key's default value.

DWORD OpenKey(HKEY parent, const wchar_t* subkey, HKEY* out);
// Opens the key, creating it and any missing key above it; `disposition` tells which.
DWORD CreateKey(HKEY parent, const wchar_t* subkey, HKEY* out, DWORD* disposition = nullptr);
// Closing a root key does nothing.
DWORD CloseKey(HKEY key);

// Reads a value. With `data` null, only its type and size (bytes) are told; with a buffer
// of *size bytes too small, ERROR_MORE_DATA and the size needed in *size.
DWORD QueryValue(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* size);
// Writes a value of any type as the bytes given.
DWORD SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size);
DWORD DeleteValue(HKEY key, const wchar_t* name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); the path must not
// be empty.
DWORD DeleteKey(HKEY parent, const wchar_t* subkey);
// Deletes a key with everything below it; a null or empty path empties `parent` itself
// (its subkeys and values go, the key stays).
DWORD DeleteTree(HKEY parent, const wchar_t* subkey);

// Subkeys in name order and values in the order they were first set, by index from 0;
// ERROR_NO_MORE_ITEMS past the last. EnumValue reports the data as QueryValue does.
DWORD EnumKey(HKEY key, DWORD index, std::wstring* name);
DWORD EnumValue(HKEY key, DWORD index, std::wstring* name, DWORD* type, void* data, DWORD* size);

// Typed access. A value of another type gives ERROR_UNSUPPORTED_TYPE; a REG_DWORD or
// REG_QWORD of the wrong size gives ERROR_DATATYPE_MISMATCH.
// REG_SZ or REG_EXPAND_SZ (not expanded); the text ends at its first zero character.
DWORD GetString(HKEY key, const wchar_t* name, std::wstring* out);
// `type` is REG_SZ or REG_EXPAND_SZ.
DWORD SetString(HKEY key, const wchar_t* name, std::wstring_view text, DWORD type = REG_SZ);
DWORD GetDword(HKEY key, const wchar_t* name, DWORD* out);
DWORD SetDword(HKEY key, const wchar_t* name, DWORD value);
DWORD GetQword(HKEY key, const wchar_t* name, std::uint64_t* out);
DWORD SetQword(HKEY key, const wchar_t* name, std::uint64_t value);
DWORD GetBinary(HKEY key, const wchar_t* name, std::vector<std::uint8_t>* out);
DWORD SetBinary(HKEY key, const wchar_t* name, const void* data, std::size_t size);
// Members must be non-empty and free of zero characters.
DWORD GetMultiString(HKEY key, const wchar_t* name, std::vector<std::wstring>* out);
DWORD SetMultiString(HKEY key, const wchar_t* name, const std::vector<std::wstring>& list);

// Writes the key and everything below it to a text file (the store's format, README.md).
DWORD ExportKey(HKEY key, const std::filesystem::path& file);
// Merges the keys and values of such a file into the registry, all or nothing:
// ERROR_INVALID_DATA for a malformed file, ERROR_FILE_NOT_FOUND for a missing one.
DWORD ImportFile(const std::filesystem::path& file);

// The store file: "registry.reg" in plat::SettingsDir() unless set otherwise (an empty
// path goes back to that). Open handles keep working on the store they were opened in.
void SetStoreFile(const std::filesystem::path& file);
std::filesystem::path StoreFile();

}  // namespace reg
}  // namespace plat
