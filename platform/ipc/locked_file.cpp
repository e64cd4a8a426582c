/*
 * Holds files through an flock on an open descriptor; the lock is advisory and binds only code
 * that takes it too. Opening and removing both lock first and then compare the locked file with
 * what the path names now, since the name can change hands in between. Failures are returned as
 * Win32 error codes, with zero for success.
 */
#include "platform/ipc/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/paths.h"

namespace plat {

namespace {

DWORD CheckPath(std::wstring_view path, std::string* native) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // The system calls stop at the first NUL, so a path with one inside would name a different file.
  if (path.find(L'\0') != std::wstring_view::npos) return ERROR_INVALID_NAME;
  *native = NativePath(path);
  return ERROR_SUCCESS;
}

// An exclusive lock without waiting: 0, EWOULDBLOCK when held elsewhere, or another errno.
int TryLockExclusive(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Inode numbers are unique only within one device, so both fields must match.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

DWORD LockedFile::Open(std::wstring_view path) {
  if (fd_ >= 0) return ERROR_INVALID_STATE;
  std::string native;
  if (DWORD e = CheckPath(path, &native)) return e;
  // A remover may unlink the name between our open and our lock; then the lock is on a file
  // nobody can find, and the name is opened again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // O_CLOEXEC keeps a program started by this process from inheriting the open file and, with
    // it, the lock.
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EISDIR) return ERROR_ACCESS_DENIED;
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno);  // no such folder
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return ERROR_ACCESS_DENIED;
    }
    if (int err = TryLockExclusive(fd)) {
      ::close(fd);
      return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32FromErrno(err);
    }
    struct stat now {};
    // stat follows symbolic links as the open did, so a path through a link is compared by its
    // target.
    if (::stat(native.c_str(), &now) == 0 && SameFile(st, now)) {
      // fd_ is set only after every check has passed, so a failed Open leaves the object closed.
      fd_ = fd;
      return ERROR_SUCCESS;
    }
    ::close(fd);
  }
  return ERROR_SHARING_VIOLATION;
}

void LockedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DWORD LockedFile::GetSize(std::uint64_t* size) const {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Win32FromErrno(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

DWORD LockedFile::SetSize(std::uint64_t size) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // off_t is signed; a larger value would turn negative in the cast.
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return ERROR_INVALID_PARAMETER;
  int r;
  do r = ::ftruncate(fd_, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r != 0) return errno == EFBIG || errno == EINVAL ? ERROR_DISK_FULL : Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD RemoveUnlockedFile(std::wstring_view path) {
  std::string native;
  if (DWORD e = CheckPath(path, &native)) return e;
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return Win32FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // The link itself goes without a lock, since a hold is on the file it leads to.
  if (S_ISLNK(st.st_mode)) {
    return ::unlink(native.c_str()) == 0 ? ERROR_SUCCESS : Win32FromErrno(errno);
  }
  // O_NOFOLLOW refuses a link put in place since the lstat, and O_NONBLOCK keeps the open of a
  // FIFO without a writer from waiting.
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Win32FromErrno(errno);
  DWORD result = ERROR_SUCCESS;
  struct stat held {};
  // The lock is kept until after the unlink. An Open that already has this file open either fails
  // to lock it or, once it gets the lock, finds that the name no longer matches and tries again.
  if (int err = TryLockExclusive(fd)) {
    result = err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32FromErrno(err);
  } else if (::fstat(fd, &held) != 0 || ::lstat(native.c_str(), &st) != 0 || !SameFile(held, st)) {
    // The name was replaced while we locked: what it names now was not checked.
    result = ERROR_SHARING_VIOLATION;
  } else if (::unlink(native.c_str()) != 0) {
    result = Win32FromErrno(errno);
  }
  ::close(fd);
  return result;
}

}  // namespace plat
