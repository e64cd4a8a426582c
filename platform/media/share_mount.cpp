/*
 * Turns a \\host\share name into a local folder. ConnectShare splits the name and looks it up in
 * the share table, which is read from disk again on each call, so edits take effect without a
 * restart. On a miss, and where the configuration allows it, Mount runs the mount program with a
 * short-lived credentials file and accepts the result only if the folder has become a mount point.
 * The configuration is one process-wide value behind a lock; callers work on their own copy, so
 * the lock is not held while files are read or a mount is awaited.
 */
#include "platform/media/share_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"

namespace plat {

namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Dropping '\r' lets files with CRLF line ends read like the others, since Parse splits at '\n'
// alone. The result is a view into the caller's text.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t' || s.front() == L'\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r'))
    s.remove_suffix(1);
  return s;
}

std::mutex g_configLock;
std::optional<ShareConfig> g_config;

ShareConfig DefaultConfig() {
  ShareConfig c;
  c.tableFile = SettingsDir() / "shares.conf";
  c.mountRoot = RuntimeDir() / "shares";
  c.mayMount = ::geteuid() == 0;
  return c;
}

// A folder that is a mount point: its device differs from its parent's.
bool IsMountPoint(const std::filesystem::path& dir) {
  struct stat self {
  }, parent{};
  if (::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((dir / "..").c_str(), &parent) != 0) return false;
  // The inode comparison covers the root of the file system, whose ".." is itself and so has the
  // same device.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The credentials file holds one key=value per line, so a password such as "p\nusername=root"
// would add a line of its own.
bool HasLineBreak(std::wstring_view s) {
  for (wchar_t c : s)
    if (c == L'\n' || c == L'\r' || c == L'\0') return true;
  return false;
}

// The credentials file of mount.cifs, created 0600 in `dir`; empty on failure.
std::filesystem::path WriteCredentials(const std::filesystem::path& dir, std::wstring_view user,
                                       std::wstring_view password) {
  std::string name = (dir / ".credentials-XXXXXX").string();
  // mkstemp writes the final name over the X characters, so it needs a writable, NUL-terminated
  // buffer; the path is read back from it below.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());  // mode 0600
  if (fd < 0) return {};
  std::wstring domain;
  std::wstring account(user);
  // DOM\reader becomes domain DOM and account reader. Without a backslash the whole text is the
  // account and no domain line is written.
  if (const auto cut = account.find(L'\\'); cut != std::wstring::npos) {
    domain = account.substr(0, cut);
    account = account.substr(cut + 1);
  }
  std::string text =
      "username=" + WideToUtf8(account) + "\npassword=" + WideToUtf8(password) + "\n";
  if (!domain.empty()) text += "domain=" + WideToUtf8(domain) + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Overwrite the copy in memory before it goes.
  std::fill(text.begin(), text.end(), '\0');
  ::close(fd);
  std::filesystem::path path(buffer.data());
  // A partly written file is removed here, because the empty path returned gives the caller
  // nothing to clean up.
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {};
  }
  return path;
}

DWORD Mount(const ShareConfig& config, const std::wstring& host, const std::wstring& share,
            std::wstring_view user, std::wstring_view password, std::wstring& folder) {
  if (!IsMountableName(host) || !IsMountableName(share)) return ERROR_BAD_NET_NAME;
  if (HasLineBreak(user) || HasLineBreak(password)) return ERROR_INVALID_PASSWORD;
  const std::string root = config.mountRoot.string();
  // The credentials path lies below the root and goes into the -o list, where a comma would start
  // another option.
  if (root.empty() || root.find(',') != std::string::npos || !config.mountRoot.is_absolute())
    return ERROR_BAD_NET_NAME;
  const std::filesystem::path point = config.mountRoot / WideToUtf8(host) / WideToUtf8(share);
  if (IsMountPoint(point)) {
    folder = Utf8ToWide(point.string());
    return ERROR_SUCCESS;
  }
  if (!EnsurePrivateDir(config.mountRoot) || !EnsurePrivateDir(point)) return ERROR_BAD_NET_NAME;
  const std::filesystem::path credentials = WriteCredentials(config.mountRoot, user, password);
  if (credentials.empty()) return ERROR_BAD_NET_NAME;

  ProcessStart start;
  start.program = config.mountProgram;
  // Each element reaches the program as one argument, for example "//NODE9/images", the mount
  // point, "-o" and "ro,credentials=...".
  start.args = {L"//" + host + L"/" + share, Utf8ToWide(point.string()), L"-o",
                L"ro,credentials=" + Utf8ToWide(credentials.string())};
  Process process;
  DWORD result = ERROR_BAD_NET_NAME;
  if (process.Start(start) == ERROR_SUCCESS) {
    if (process.Wait(config.mountTimeoutMs) != WAIT_OBJECT_0) {
      process.Terminate(1);
      // The program must have ended before the credentials file it may be reading is removed.
      process.Wait(INFINITE);
    } else {
      // Starting from 1 makes an exit code that could not be read count as a failure.
      DWORD code = 1;
      process.GetExitCode(&code);
      // An exit code of 0 is not enough: without a mount the folder is just an empty local one.
      if (code == 0 && IsMountPoint(point)) result = ERROR_SUCCESS;
    }
  }
  std::error_code ec;
  // Success, failure, timeout and a program that did not start all come through here.
  std::filesystem::remove(credentials, ec);
  if (result == ERROR_SUCCESS) folder = Utf8ToWide(point.string());
  return result;
}

}  // namespace

ShareTable ShareTable::Parse(std::string_view text) {
  ShareTable table;
  const std::wstring wide = Utf8ToWide(text);
  std::size_t at = 0;
  // The last line needs no '\n': end is then the text's size, and at moves one past it and ends
  // the loop.
  while (at <= wide.size()) {
    std::size_t end = wide.find(L'\n', at);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring_view line = Trim(std::wstring_view(wide).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == L'#' || line.front() == L';') continue;
    // The first '=' divides the line, so a folder may contain that character but a share name may
    // not.
    const std::size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) continue;
    const std::wstring_view root = Trim(line.substr(0, eq));
    const std::wstring_view folder = Trim(line.substr(eq + 1));
    ShareEntry entry;
    // The split ignores anything after the share, which the length check then catches:
    // \\node3\x\deeper has 16 characters, while 2 + 5 + 1 + 1 makes 9.
    if (!SplitShareRoot(root, entry.host, entry.share)) continue;
    // Only "\\host\share", nothing after the share.
    if (root.size() != 2 + entry.host.size() + 1 + entry.share.size()) continue;
    if (folder.empty() || folder.front() != L'/') continue;
    if (folder.find(L'\0') != std::wstring_view::npos) continue;
    if (table.Find(entry.host, entry.share)) continue;
    entry.folder = std::wstring(folder);
    table.entries_.push_back(std::move(entry));
  }
  return table;
}

ShareTable ShareTable::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return ShareTable();
  // The extra parentheses keep this from being read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(text);
}

std::optional<std::wstring> ShareTable::Find(std::wstring_view host,
                                             std::wstring_view share) const {
  for (const ShareEntry& e : entries_)
    if (CompareNoCase(e.host, host) == 0 && CompareNoCase(e.share, share) == 0) return e.folder;
  return std::nullopt;
}

// The outputs are written only on success, so a failed split leaves the caller's strings as they
// were.
bool SplitShareRoot(std::wstring_view remote, std::wstring& host, std::wstring& share) {
  if (remote.size() < 2 || !IsSeparator(remote[0]) || !IsSeparator(remote[1])) return false;
  remote.remove_prefix(2);
  std::size_t cut = 0;
  while (cut < remote.size() && !IsSeparator(remote[cut])) ++cut;
  // A cut of 0 is an empty host, as in \\\share; a cut at the end is a host with no separator
  // after it, as in \\h.
  if (cut == 0 || cut == remote.size()) return false;
  const std::wstring_view rest = remote.substr(cut + 1);
  std::size_t end = 0;
  while (end < rest.size() && !IsSeparator(rest[end])) ++end;
  if (end == 0) return false;
  host.assign(remote.substr(0, cut));
  share.assign(rest.substr(0, end));
  return true;
}

// Separators, "." and ".." could lead the mount point out of the mount root, since both names
// become parts of its path.
bool IsMountableName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L".." || name.front() == L'-') return false;
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L',' || c == L'=') return false;
  return true;
}

ShareConfig GetShareConfig() {
  std::lock_guard<std::mutex> g(g_configLock);
  // The default is worked out on the first request, and not at all if SetShareConfig came earlier.
  if (!g_config) g_config = DefaultConfig();
  return *g_config;
}

void SetShareConfig(const ShareConfig& config) {
  std::lock_guard<std::mutex> g(g_configLock);
  g_config = config;
}

std::optional<std::wstring> FindShareFolder(std::wstring_view remote) {
  std::wstring host, share;
  if (!SplitShareRoot(remote, host, share)) return std::nullopt;
  return ShareTable::Load(GetShareConfig().tableFile).Find(host, share);
}

DWORD ConnectShare(std::wstring_view remote, std::wstring_view user, std::wstring_view password,
                   std::wstring& folder) {
  std::wstring host, share;
  if (!SplitShareRoot(remote, host, share)) return ERROR_INVALID_PARAMETER;
  const ShareConfig config = GetShareConfig();
  // The table is asked before mayMount, so listed shares work without root, and user and password
  // play no part for them.
  if (auto found = ShareTable::Load(config.tableFile).Find(host, share)) {
    folder = *found;
    return ERROR_SUCCESS;
  }
  if (!config.mayMount) return ERROR_BAD_NET_NAME;
  return Mount(config, host, share, user, password, folder);
}

}  // namespace plat
