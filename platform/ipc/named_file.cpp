#include "platform/ipc/named_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/folders.h"
#include "platform/base/status.h"
#include "platform/base/text.h"

namespace plat::ipc_detail {

namespace fs = std::filesystem;

namespace {

// Longest encoded name kept; leaves room for the folder within PATH_MAX and NAME_MAX.
constexpr std::size_t kMaxEncoded = 200;

// Result of one attempt at opening an existing object that lost a race with its removal.
constexpr DWORD kRetry = 0xFFFFFFFEu;
constexpr int kAttempts = 1000;

bool IsPrivateDir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

int LockRetrying(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// Removes the name while this descriptor holds the exclusive lock, when the name still
// leads to this descriptor's file. Only a holder of the exclusive lock ever removes a
// name, so the name cannot change between the check and the unlink.
void RemoveIfCurrent(int fd, const fs::path& path) {
  struct stat mine {
  }, named{};
  if (::fstat(fd, &mine) != 0 || mine.st_nlink == 0) return;
  if (::stat(path.c_str(), &named) != 0) return;
  if (mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) ::unlink(path.c_str());
}

DWORD SizeError(int err) {
  return err == EFBIG || err == EINVAL || err == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY
                                                        : Win32FromErrno(err);
}

// Opens an existing object and takes its shared lock.
DWORD OpenExisting(const fs::path& path, int* out_fd) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (errno == ELOOP) return ERROR_ACCESS_DENIED;
    return Win32FromErrno(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Nobody holding it means its last holder died without removing it.
  if (LockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
    RemoveIfCurrent(fd, path);
    ::close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  if (errno != EWOULDBLOCK || LockRetrying(fd, LOCK_SH) != 0) {
    DWORD e = Win32FromErrno(errno);
    ::close(fd);
    return e;
  }
  // Its last holder removed it while we were opening it.
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    return kRetry;
  }
  *out_fd = fd;
  return ERROR_SUCCESS;
}

}  // namespace

std::string ToUtf8(std::wstring_view s) {
  return WideToUtf8(s);
}

DWORD EncodeName(const wchar_t* name, std::string* out) {
  if (!name) return ERROR_INVALID_PARAMETER;
  std::wstring_view n(name);
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")})
    if (n.substr(0, prefix.size()) == prefix) {
      n.remove_prefix(prefix.size());
      break;
    }
  if (n.empty()) return ERROR_INVALID_PARAMETER;
  std::string utf8;
  for (wchar_t w : n) {
    auto c = static_cast<std::uint32_t>(w);
    if (!IsScalar(c)) return ERROR_INVALID_NAME;
    AppendUtf8(utf8, c);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string enc;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                b == '_' || b == '-' || (b == '.' && i > 0);
    if (keep) {
      enc.push_back(static_cast<char>(b));
    } else {
      enc.push_back('%');
      enc.push_back(kHex[b >> 4]);
      enc.push_back(kHex[b & 0xF]);
    }
  }
  if (enc.size() > kMaxEncoded) return ERROR_FILENAME_EXCED_RANGE;
  *out = std::move(enc);
  return ERROR_SUCCESS;
}

DWORD ObjectDir(const char* kind, fs::path* out) {
  fs::path root = RuntimeDir();
  if (!IsPrivateDir(root)) return ERROR_ACCESS_DENIED;
  fs::path dir = root / kind;
  if (!EnsurePrivateDir(dir) || !IsPrivateDir(dir)) return ERROR_ACCESS_DENIED;
  *out = std::move(dir);
  return ERROR_SUCCESS;
}

DWORD ObjectPath(const char* kind, const wchar_t* name, fs::path* out) {
  std::string file;
  if (DWORD e = EncodeName(name, &file)) return e;
  fs::path dir;
  if (DWORD e = ObjectDir(kind, &dir)) return e;
  *out = dir / file;
  return ERROR_SUCCESS;
}

DWORD NamedFile::Publish(const fs::path& path, std::uint64_t size,
                         const std::function<DWORD(int fd)>& init) {
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return ERROR_NOT_ENOUGH_MEMORY;
  // Names of objects never start with '.', so the temporary name cannot clash with one.
  std::string tmpl = (path.parent_path() / ".new-XXXXXX").string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Win32FromErrno(errno);
  auto fail = [&](DWORD e) {
    ::unlink(tmpl.c_str());
    ::close(fd);
    return e;
  };
  if (::fchmod(fd, 0600) != 0) return fail(Win32FromErrno(errno));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(SizeError(errno));
  if (init) {
    if (DWORD e = init(fd)) return fail(e);
  }
  if (LockRetrying(fd, LOCK_SH) != 0) return fail(Win32FromErrno(errno));
  if (::link(tmpl.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return fail(kRetry);
    return fail(Win32FromErrno(errno));
  }
  ::unlink(tmpl.c_str());
  fd_ = fd;
  path_ = path;
  return ERROR_SUCCESS;
}

DWORD NamedFile::CreateOrOpen(const fs::path& path, std::uint64_t size,
                              const std::function<DWORD(int fd)>& init) {
  Close();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = -1;
    DWORD r = OpenExisting(path, &fd);
    if (r == ERROR_SUCCESS) {
      fd_ = fd;
      path_ = path;
      return ERROR_ALREADY_EXISTS;
    }
    if (r == kRetry) continue;
    if (r != ERROR_FILE_NOT_FOUND) return r;
    r = Publish(path, size, init);
    if (r != kRetry) return r;
  }
  return ERROR_TIMEOUT;
}

DWORD NamedFile::Open(const fs::path& path) {
  Close();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = -1;
    DWORD r = OpenExisting(path, &fd);
    if (r == kRetry) continue;
    if (r == ERROR_SUCCESS) {
      fd_ = fd;
      path_ = path;
    }
    return r;
  }
  // The object keeps being removed under us: as good as absent.
  return ERROR_FILE_NOT_FOUND;
}

void NamedFile::Close() {
  if (fd_ < 0) return;
  // Converting the shared lock fails while another handle holds the object.
  if (LockRetrying(fd_, LOCK_EX | LOCK_NB) == 0) RemoveIfCurrent(fd_, path_);
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace plat::ipc_detail
