/*
 * Works out the per-user folders from environment variables, with fixed fallbacks when those are
 * unset. The settings, cache and data folders are only computed here, while RuntimeDir and
 * CreatePrivateTempFile also run their folder through EnsurePrivateDir. Nothing is cached, so a
 * change of the environment shows in the next call.
 */
#include "platform/base/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace plat {

namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset; the password database comes next, and the temporary folder is the
// last resort.
fs::path Home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return TempDir();
}

// An XDG variable is used only when it holds an absolute path.
fs::path Xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v) / "zor";
  return Home() / fallback / "zor";
}

}  // namespace

fs::path SettingsDir() { return Xdg("XDG_CONFIG_HOME", ".config"); }
fs::path CacheDir() { return Xdg("XDG_CACHE_HOME", ".cache"); }
fs::path DataDir() { return Xdg("XDG_DATA_HOME", ".local/share"); }

fs::path RuntimeDir() {
  fs::path dir;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/')
    dir = fs::path(v) / "zor";
  else
    dir = TempDir() / ("zor-" + std::to_string(getuid()));
  EnsurePrivateDir(dir);
  return dir;
}

fs::path TempDir() {
  if (const char* v = std::getenv("TMPDIR"); v && v[0] == '/') return v;
  return "/tmp";
}

fs::path ProgramPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path ProgramDir() {
  const fs::path exe = ProgramPath();
  std::error_code ec;
  return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

bool EnsurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
  // EEXIST is no failure here, because the stat below decides whether the existing entry is a
  // folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder of ours that another user could read is made private again.
  if (st.st_uid == getuid() && (st.st_mode & 077)) ::chmod(dir.c_str(), 0700);
  return true;
}

fs::path CreatePrivateTempFile(const std::string& prefix, const std::string& suffix) {
  const fs::path dir = TempDir() / ("zor-" + std::to_string(getuid()));
  if (!EnsurePrivateDir(dir)) return {};
  std::string name = (dir / (prefix + "XXXXXX" + suffix)).string();
  // mkstemps needs the suffix length to find the six X characters in front of it, and writes the
  // chosen name back into the string.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

}  // namespace plat
