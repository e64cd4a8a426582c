// The one place that decides where per-user files live (XDG base directories).
#pragma once

#include <filesystem>

namespace plat {

// Per-user settings: $XDG_CONFIG_HOME/zor, else ~/.config/zor.
std::filesystem::path SettingsDir();
// Per-user cache: $XDG_CACHE_HOME/zor, else ~/.cache/zor.
std::filesystem::path CacheDir();
// Per-user data: $XDG_DATA_HOME/zor, else ~/.local/share/zor.
std::filesystem::path DataDir();
// Per-user runtime objects (shared memory names, locks): $XDG_RUNTIME_DIR/zor, else
// <temp>/zor-<uid>. Created with mode 0700 on first use.
std::filesystem::path RuntimeDir();
// Temporary folder: $TMPDIR, else /tmp.
std::filesystem::path TempDir();
// The running program's file and its folder (from /proc/self/exe).
std::filesystem::path ProgramPath();
std::filesystem::path ProgramDir();

// Creates the folder and its parents when missing, the last one with mode 0700.
// Returns false when it cannot be made or is not a folder.
bool EnsurePrivateDir(const std::filesystem::path& dir);

// Creates a new empty file (mode 0600, never an existing one) named prefix, six random
// characters and suffix in the per-user temporary folder <temp>/zor-<uid> (mode 0700).
// Returns its path, or an empty path when it cannot be made.
std::filesystem::path CreatePrivateTempFile(const std::string& prefix, const std::string& suffix);

}  // namespace plat
