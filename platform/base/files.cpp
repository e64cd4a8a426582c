/*
 * Carries out file and directory operations with POSIX calls and reports failures as Win32 error
 * numbers. Paths are first turned into native form by ToNative, which rejects empty ones and
 * embedded NULs before any system call sees them. CopyFile and WriteFileBytes share one scheme:
 * they fill a temporary file beside the real target, rename it into place once it is complete, and
 * delete it after a failure. The internal helpers leave their cause in errno for FromErrno to
 * translate.
 */
#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace plat {

namespace {

// Reads errno as it stands, so callers take the error before close or another call that could
// overwrite it.
DWORD FromErrno() {
  return Win32FromErrno(errno);
}

// The native path, or an error for a path that names nothing.
DWORD ToNative(std::wstring_view path, std::string& out) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (path.find(L'\0') != std::wstring_view::npos) return ERROR_INVALID_NAME;
  out = NativePath(path);
  return ERROR_SUCCESS;
}

// Turns seconds and nanoseconds since 1970 into 100-nanosecond units since 1601. For example, 1 s
// and 500 ns give 116444736000000000 + 10000000 + 5. Times before 1970 become 0.
std::uint64_t ToFileTimeUnits(const timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return kFileTimeUnixEpoch + static_cast<std::uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info;
  info.directory = S_ISDIR(st.st_mode);
  info.size = info.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.lastWriteTime = ToFileTimeUnits(st.st_mtim);
  info.lastAccessTime = ToFileTimeUnits(st.st_atim);
  return info;
}

// Repeats after short writes and interrupted calls until all n bytes are out. On false, errno
// holds the cause and part of the data may have been written.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Keeps temporary names apart between threads of this process; the process id in the name does so
// between processes.
std::atomic<unsigned> g_tempCounter{0};

// Creates a new file beside `target` for its replacement; returns the descriptor or -1.
int CreateSibling(const std::string& target, mode_t mode, std::string& tempPath) {
  // The directory part keeps its slash, so the new file lands in the target's own directory and
  // the later rename stays within one file system.
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For target "/a/b.txt", process 42 and counter 0 this gives "/a/.b.txt.tmp-42-0".
    tempPath = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(g_tempCounter.fetch_add(1));
    // O_EXCL refuses a name that is already there, such as one left by an earlier process with the
    // same id, and the loop then tries the next counter value. Any other error ends the search at
    // once.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The file a write to `path` lands in: the target of a symbolic link, else the path itself.
std::string WriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // realpath allocates the result when given a null buffer, so it has to be freed here.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string r = real;
      std::free(real);
      return r;
    }
  }
  return path;
}

// Renames without replacing an existing target.
int RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the kernel or the file system lacks the flag; others, such as
  // EEXIST, are the real answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails on an existing name.
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  // link can also fail because the source is a directory or the file system has no hard links. In
  // that case the target is looked up by name and a plain rename follows if nothing is there.
  if (errno == EEXIST) return -1;
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

// Matches without recursion by remembering the latest '*' and how much of the name it has
// swallowed. On a mismatch that star takes one more character and matching resumes after it. With
// "*ab" and "aab", the 'b' fails against the second 'a', the star takes the first 'a', and "ab"
// then matches.
bool MatchFrom(std::wstring_view p, std::wstring_view n) {
  std::size_t pi = 0, ni = 0;
  std::size_t starP = std::wstring_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      // The star starts out matching nothing. A later star replaces an earlier one, since widening
      // the earlier one could not find a match that the later one misses.
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == L'?' || ToUpper(p[pi]) == ToUpper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::wstring_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  // The name is used up here, so only trailing stars may be left in the pattern.
  return pi == p.size();
}

}  // namespace

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool PathExists(std::wstring_view path) {
  std::string native;
  struct stat st {};
  return ToNative(path, native) == ERROR_SUCCESS && ::stat(native.c_str(), &st) == 0;
}

bool IsDirectory(std::wstring_view path) {
  std::string native;
  struct stat st {};
  return ToNative(path, native) == ERROR_SUCCESS && ::stat(native.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

DWORD GetFileInfo(std::wstring_view path, FileInfo& info) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return FromErrno();
  info = InfoFromStat(st);
  return ERROR_SUCCESS;
}

DWORD GetFileSize(std::wstring_view path, std::uint64_t& size) {
  FileInfo info;
  if (DWORD e = GetFileInfo(path, info)) return e;
  size = info.size;
  return ERROR_SUCCESS;
}

DWORD RemoveFile(std::wstring_view path) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  return ::unlink(native.c_str()) == 0 ? ERROR_SUCCESS : FromErrno();
}

DWORD RemoveDirectory(std::wstring_view path) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  if (::rmdir(native.c_str()) == 0) return ERROR_SUCCESS;
  // ENOTDIR arises both when the path itself is a file and when one of its parents is. Only in the
  // first case does stat succeed.
  if (errno == ENOTDIR) {
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) return ERROR_DIRECTORY;
    return ERROR_PATH_NOT_FOUND;
  }
  // POSIX lets rmdir report a directory with entries as either EEXIST or ENOTEMPTY. EEXIST is
  // handled here so that it does not read as a name already taken.
  return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : FromErrno();
}

DWORD CreateDirectory(std::wstring_view path) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  if (::mkdir(native.c_str(), 0777) == 0) return ERROR_SUCCESS;
  // mkdir creates the last component, so ENOENT means that something before it is missing.
  if (errno == ENOENT || errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return FromErrno();
}

DWORD CreateDirectories(std::wstring_view path) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
  // Creates one prefix after another: "/a/b/c" gives "/a", "/a/b" and "/a/b/c". Searching from
  // index 1 skips the root slash.
  for (std::size_t pos = native.find('/', 1);; pos = native.find('/', pos + 1)) {
    const bool last = pos == std::string::npos;
    const std::string prefix = last ? native : native.substr(0, pos);
    // A prefix ending in a slash comes from a doubled separator, as "/a/" does in "/a//b", and its
    // directory has already been handled.
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0777) != 0) {
      const int err = errno;
      if (err != EEXIST) return err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err);
      // EEXIST is fine when the name is a directory, including one that another process has just
      // created. A file in the way is a taken name at the last step and a bad path before it.
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return last ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
    }
    if (last) return ERROR_SUCCESS;
  }
}

DWORD RenameFile(std::wstring_view from, std::wstring_view to, bool replace) {
  std::string a, b;
  if (DWORD e = ToNative(from, a)) return e;
  if (DWORD e = ToNative(to, b)) return e;
  const int r = replace ? ::rename(a.c_str(), b.c_str()) : RenameNoReplace(a.c_str(), b.c_str());
  return r == 0 ? ERROR_SUCCESS : FromErrno();
}

DWORD CopyFile(std::wstring_view from, std::wstring_view to, bool overwrite) {
  std::string a, b;
  if (DWORD e = ToNative(from, a)) return e;
  if (DWORD e = ToNative(to, b)) return e;
  const int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FromErrno();
  struct stat st {};
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    const DWORD e = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : FromErrno();
    ::close(in);
    return e;
  }
  struct stat tst {};
  // An early answer that saves copying the data. lstat also counts a dangling symbolic link as an
  // existing target.
  if (!overwrite && ::lstat(b.c_str(), &tst) == 0) {
    ::close(in);
    return ERROR_FILE_EXISTS;
  }
  const std::string target = WriteTarget(b);
  std::string temp;
  const int out = CreateSibling(target, st.st_mode & 07777, temp);
  if (out < 0) {
    const DWORD e = FromErrno();
    ::close(in);
    // The temporary file is new, so a "not found" here concerns the target's directory, not a
    // file.
    return e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e;
  }
  DWORD result = ERROR_SUCCESS;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(out, buf, static_cast<std::size_t>(n)))) {
      result = FromErrno();
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  // Mode and times come after the last write: open filtered the mode through the umask, and each
  // write moved the modification time.
  if (result == ERROR_SUCCESS) {
    ::fchmod(out, st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  // close may be the first call to report a failed write, so its result counts unless an earlier
  // error is already held.
  if (::close(out) != 0 && result == ERROR_SUCCESS) result = FromErrno();
  if (result == ERROR_SUCCESS) {
    // The target name changes only here. Without overwrite the existence test is repeated, since a
    // target may have appeared during the copy.
    const int r = overwrite ? ::rename(temp.c_str(), target.c_str())
                            : RenameNoReplace(temp.c_str(), target.c_str());
    if (r != 0) result = errno == EEXIST ? ERROR_FILE_EXISTS : FromErrno();
  }
  if (result != ERROR_SUCCESS) ::unlink(temp.c_str());
  return result;
}

// Tries the pattern without its ".*" first, then whole. "a.*" matches "a" through the shortened
// form "a" and "a.txt" through the full one.
bool MatchPattern(std::wstring_view pattern, std::wstring_view name) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
      MatchFrom(pattern.substr(0, pattern.size() - 2), name))
    return true;
  return MatchFrom(pattern, name);
}

DWORD ListDirectory(std::wstring_view dir, std::wstring_view pattern, std::vector<DirEntry>& out) {
  // Cleared before the first check, so a failed call leaves an empty list.
  out.clear();
  std::string native;
  if (DWORD e = ToNative(dir, native)) return e;
  DIR* d = ::opendir(native.c_str());
  if (!d) {
    if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;
    if (errno == ENOTDIR) return ERROR_DIRECTORY;
    return FromErrno();
  }
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry entry;
    entry.name = FromNativePath(n);
    if (!pattern.empty() && !MatchPattern(pattern, entry.name)) continue;
    struct stat st {};
    // Describes what a symbolic link points to, or the link itself when its target cannot be
    // reached. If both calls fail, the entry is still listed with the default info.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0 ||
        ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entry.info = InfoFromStat(st);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  // Names that differ only in case fall back to an exact comparison, which keeps the order the
  // same whatever order readdir returns.
  std::sort(out.begin(), out.end(), [](const DirEntry& x, const DirEntry& y) {
    const int c = CompareNoCase(x.name, y.name);
    return c != 0 ? c < 0 : x.name < y.name;
  });
  return ERROR_SUCCESS;
}

DWORD DiskSpace(std::wstring_view path, std::uint64_t& available, std::uint64_t& total) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  struct statvfs v {};
  if (::statvfs(native.c_str(), &v) != 0) return FromErrno();
  // f_bavail leaves out blocks reserved for privileged users. Block counts are in units of
  // f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes.
  available = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
  total = static_cast<std::uint64_t>(v.f_blocks) * v.f_frsize;
  return ERROR_SUCCESS;
}

DWORD ReadFileBytes(std::wstring_view path, std::string& bytes) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno();
  struct stat st {};
  // Opening a directory for reading succeeds on Linux, so it has to be refused explicitly.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  std::string data;
  char buf[65536];
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = FromErrno();
      break;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The caller's string is assigned only after a complete read and keeps its old content on
  // failure.
  if (result == ERROR_SUCCESS) bytes = std::move(data);
  return result;
}

DWORD WriteFileBytes(std::wstring_view path, std::string_view bytes) {
  std::string native;
  if (DWORD e = ToNative(path, native)) return e;
  const std::string target = WriteTarget(native);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  std::string temp;
  // A new file gets 0666 less the umask; a replacement asks for the old file's bits.
  const int fd = CreateSibling(target, exists ? (st.st_mode & 07777) : 0666, temp);
  if (fd < 0) {
    const DWORD e = FromErrno();
    return e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e;
  }
  DWORD result = ERROR_SUCCESS;
  // The data is flushed to disk before the rename, so that a crash does not leave the target's
  // name on a file whose content never arrived.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) result = FromErrno();
  // Restores permission bits that the umask removed when the temporary file was opened.
  if (exists && result == ERROR_SUCCESS) ::fchmod(fd, st.st_mode & 07777);
  if (::close(fd) != 0 && result == ERROR_SUCCESS) result = FromErrno();
  if (result == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0) result = FromErrno();
  if (result != ERROR_SUCCESS) ::unlink(temp.c_str());
  return result;
}

std::FILE* OpenFile(std::wstring_view path, std::wstring_view mode, DWORD* error) {
  auto fail = [&](DWORD e) -> std::FILE* {
    if (error) *error = e;
    return nullptr;
  };
  std::string native;
  if (DWORD e = ToNative(path, native)) return fail(e);
  // Cuts "w, ccs=UTF-8" down to "w"; without a comma, find gives npos and the whole mode stays.
  mode = mode.substr(0, mode.find(L','));
  if (mode.empty() || (mode[0] != L'r' && mode[0] != L'w' && mode[0] != L'a'))
    return fail(ERROR_INVALID_PARAMETER);
  std::string m(1, static_cast<char>(mode[0]));
  for (wchar_t c : mode.substr(1)) {
    if (c == L'+' || c == L'b' || c == L'x')
      m += static_cast<char>(c);
    else if (c != L't' && c != L'N' && c != L'c' && c != L'n' && c != L'S' && c != L'R' &&
             c != L'T' && c != L'D' && c != L' ')
      return fail(ERROR_INVALID_PARAMETER);
  }
  // The C library's flag for close-on-exec, so "rt" is opened as "re" and "wb" as "wbe".
  m += 'e';
  std::FILE* f = std::fopen(native.c_str(), m.c_str());
  if (!f) return fail(FromErrno());
  struct stat st {};
  // fopen can open a directory for reading on Linux, where the failure would otherwise show up
  // only at the first read.
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return fail(ERROR_ACCESS_DENIED);
  }
  if (error) *error = ERROR_SUCCESS;
  return f;
}

}  // namespace plat
