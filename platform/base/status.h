// Status codes with the system's numeric values: HRESULTs and Win32 error numbers.
#pragma once

#include <cstdint>
#include <string>

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
// Also a success code: SUCCEEDED(S_FALSE) is true, so code that must tell it from S_OK has to
// compare the value itself.
inline constexpr HRESULT S_FALSE = 1;
// The literals are unsigned with the top bit set, and the cast makes them negative (this one is
// -2147467263). SUCCEEDED and FAILED rely on that sign.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// The 0x8007 prefix marks a wrapped Win32 number in the low 16 bits: this equals
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), with 5 in the low part. The next three codes are built
// the same way from 6, 14 and 87.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
// Wraps 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY is 8 and converts to 0x80070008, so a
// comparison with E_OUTOFMEMORY does not catch it.
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_BUFFERTOOSMALL = static_cast<HRESULT>(0x80020013u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// Structured-storage codes of COM streams.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
// The low part is 112, as in ERROR_DISK_FULL, but the facility is 3 and not 7, so it differs from
// HRESULT_FROM_WIN32(ERROR_DISK_FULL), which is 0x80070070.
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

// Win32 error numbers.
inline constexpr DWORD ERROR_SUCCESS = 0;
// Same value as S_FALSE: used as an HRESULT without conversion, this error would count as success.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BUSY = 170;
// Distinct from ERROR_FILE_EXISTS (80). Win32FromErrno reports EEXIST as this one, so code that
// tests its result for 80 will not match.
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MORE_DATA = 234;
// Shares 259 with STILL_ACTIVE; StatusName answers with this name.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
// Not the same as WAIT_TIMEOUT (258), which is the result of a wait. ETIMEDOUT maps to this one.
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_INVALID_STATE = 5023;
inline constexpr DWORD ERROR_REQUEST_ABORTED = 1235;

inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// Stands for an exit code that is not there yet, so a process that really exits with 259 looks as
// if it were still running.
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_FILE_INVALID = 1006;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_DATATYPE_MISMATCH = 1629;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
// Base of a range: a wait on several objects adds the object's index, so 0x82 means that object 2
// was abandoned. WAIT_OBJECT_0 works the same way from 0.
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// Shares its bit pattern with INFINITE and TLS_OUT_OF_INDEXES. Only the context, a wait result, a
// timeout or a slot index, tells them apart.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

// Tests the sign only. A plain Win32 number such as 5 passes as success, so convert it with
// HRESULT_FROM_WIN32 first.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error number as an HRESULT (facility 7); 0 stays 0.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  // A value with the top bit set is taken as an HRESULT already and returned unchanged, so
  // converting twice does no harm: 5 becomes 0x80070005 and stays so. Other values keep only their
  // low 16 bits.
  return e == 0 || static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e)
                                               : static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}

namespace plat {

// Symbolic name of a status code ("E_POINTER", "ERROR_INVALID_PARAMETER"); codes that are
// both a Win32 number and something else resolve to the Win32 name. Empty when unknown.
std::string StatusName(std::int64_t code);

// The last error of the calling thread, as the layers set it.
DWORD GetLastError();
void SetLastError(DWORD e);

// A Win32 error number for the current errno value.
DWORD Win32FromErrno(int err);

}  // namespace plat
