/*
 * Reads from a stream's descriptor with pread, repeating until the request is filled or the file
 * ends, and tells whether a stream is a terminal.
 */
#include "platform/base/fileio.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plat {

DWORD ReadFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::uint32_t size,
                 std::uint32_t* read) {
  if (read) *read = 0;
  if (!file) return ERROR_INVALID_HANDLE;
  if (size && !buffer) return ERROR_INVALID_PARAMETER;
  // off_t is signed, so a larger offset would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
  int fd = fileno(file);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  std::uint32_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < size) {
    ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some progress still reports the bytes already in the buffer.
      if (read) *read = done;
      return Win32FromErrno(errno);
    }
    // End of file is a success with a short count: 100 bytes asked for at offset 50 of an 80-byte
    // file give 30.
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  if (read) *read = done;
  return ERROR_SUCCESS;
}

bool IsTerminal(std::FILE* stream) {
  if (!stream) return false;
  int fd = fileno(stream);
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace plat
