/*
 * Pins the numeric values of status codes to the names StatusName gives them, and errno values to
 * the Win32 codes Win32FromErrno returns. Codes appear as bare numbers in most rows, so a constant
 * defined with the wrong value cannot agree with itself.
 */
#include "platform/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Status, NamesAndValues) {
  struct Case {
    // 64 bits keep 0x80004003u positive, so StatusName must also know an HRESULT in its unsigned
    // form.
    std::int64_t code;
    const char* name;
  } cases[] = {
      {0x80004003u, "E_POINTER"},     {E_NOINTERFACE, "E_NOINTERFACE"},
      {0x8007000Eu, "E_OUTOFMEMORY"}, {E_FAIL, "E_FAIL"},
      {87, "ERROR_INVALID_PARAMETER"}, {120, "ERROR_CALL_NOT_IMPLEMENTED"},
      {50, "ERROR_NOT_SUPPORTED"},    {5023, "ERROR_INVALID_STATE"},
      {14, "ERROR_OUTOFMEMORY"},      {258, "WAIT_TIMEOUT"},
      {1235, "ERROR_REQUEST_ABORTED"}, {12345678, ""},
  };
  // 14 and 0x8007000E have different names although one is built from the other; an unknown code
  // gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(plat::StatusName(c.code), c.name) << c.code;
  // The Win32 code goes into the low 16 bits below 0x8007: 14 is 0x000E.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), static_cast<HRESULT>(0x8007000Eu));
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Status, FileSystemCodesAndErrnoMapping) {
  struct Case {
    std::int64_t code;
    const char* name;
  } cases[] = {
      {1113, "ERROR_NO_UNICODE_TRANSLATION"},
      {267, "ERROR_DIRECTORY"},
      {145, "ERROR_DIR_NOT_EMPTY"},
      {203, "ERROR_ENVVAR_NOT_FOUND"},
      {123, "ERROR_INVALID_NAME"},
      {112, "ERROR_DISK_FULL"},
      {17, "ERROR_NOT_SAME_DEVICE"},
      {32, "ERROR_SHARING_VIOLATION"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::StatusName(c.code), c.name) << c.code;
  struct Errno {
    int err;
    DWORD code;
  } errs[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},      {ENOSPC, ERROR_DISK_FULL},
      {EISDIR, ERROR_ACCESS_DENIED},       {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {EEXIST, ERROR_ALREADY_EXISTS},
  };
  for (const auto& e : errs) EXPECT_EQ(plat::Win32FromErrno(e.err), e.code) << e.err;
}
