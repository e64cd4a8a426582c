/*
 * Turns status codes into names, keeps a last-error value for each thread and maps errno values to
 * Win32 numbers. The name lookup is a linear search of one constant table that mixes HRESULTs and
 * Win32 numbers, held as signed 64-bit values. The errno mapping only returns its result; a caller
 * that wants it as the last error passes it to SetLastError.
 */
#include "platform/base/status.h"

#include <cerrno>

namespace plat {

namespace {
// Starts at 0 in each thread, and a value set on one thread is not visible on another, so read it
// on the thread where the call failed.
thread_local DWORD g_last_error = 0;

struct Named {
  std::int64_t code;
  const char* name;
};

// The first match wins, so order matters if two entries ever share a value. The value 1 yields
// "S_FALSE", because ERROR_INVALID_FUNCTION has no entry.
constexpr Named kNames[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS"},
    {S_FALSE, "S_FALSE"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY"},
    {ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF"},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED"},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {WAIT_TIMEOUT, "WAIT_TIMEOUT"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
    {ERROR_NOT_OWNER, "ERROR_NOT_OWNER"},
    {ERROR_TOO_MANY_POSTS, "ERROR_TOO_MANY_POSTS"},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND"},
    {ERROR_REQUEST_ABORTED, "ERROR_REQUEST_ABORTED"},
    {ERROR_TIMEOUT, "ERROR_TIMEOUT"},
    {ERROR_INVALID_STATE, "ERROR_INVALID_STATE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_HANDLE, "E_HANDLE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
};
}  // namespace

// E_POINTER passed as 2147500035 (0x80004003) becomes -2147467261, the form the table holds.
// Values outside the 32-bit range are left alone and match nothing.
std::string StatusName(std::int64_t code) {
  // HRESULTs arrive either sign-extended or as their unsigned 32-bit value.
  if (code > 0x7FFFFFFF && code <= 0xFFFFFFFFLL) code = static_cast<std::int32_t>(code);
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  return {};
}

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD e) { g_last_error = e; }

DWORD Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    // On Linux ENOTSUP and EOPNOTSUPP are the same number, so this covers both and a separate case
    // for the other would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    // An unlisted errno still has to read as a failure, so the fallback is nonzero.
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace plat
