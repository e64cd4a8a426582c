// Windows network shares (\\host\share) as local folders.
//
// A share table maps shares to local folders: ones the administrator mounted, or plain
// folders. It is one file in the user's settings folder ("shares.conf"), a line per share:
//
//   \\host\share = /local/folder        (also //host/share; '#' or ';' starts a comment line)
//
// Hosts and shares compare without regard to case. The table answers first, for every host
// (the local machine and 127.0.0.1 included). Where the process may mount (it runs as root), a
// share not in the table is mounted read-only with mount.cifs below the mount root; the
// credentials go in a private (0600) file that is removed after the mount, never on a command
// line. Otherwise the connection fails with ERROR_BAD_NET_NAME.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace plat {

// The Windows network errors the share layer answers with.
inline constexpr DWORD ERROR_BAD_NET_NAME = 67;
inline constexpr DWORD ERROR_INVALID_PASSWORD = 86;

struct ShareEntry {
  std::wstring host;
  std::wstring share;
  std::wstring folder;
};

class ShareTable {
 public:
  // Reads the table's text (UTF-8). Lines that do not read as an entry, with an empty host or
  // share, or a folder that is not absolute, are skipped; the first entry of a share counts.
  static ShareTable Parse(std::string_view text);
  // An unreadable or missing file gives an empty table.
  static ShareTable Load(const std::filesystem::path& file);

  // The folder of \\host\share, or nothing.
  std::optional<std::wstring> Find(std::wstring_view host, std::wstring_view share) const;
  const std::vector<ShareEntry>& Entries() const { return entries_; }

 private:
  std::vector<ShareEntry> entries_;
};

// Splits "\\host\share[\...]" (either separator) into host and share; false when either is
// missing or empty.
bool SplitShareRoot(std::wstring_view remote, std::wstring& host, std::wstring& share);

struct ShareConfig {
  std::filesystem::path tableFile;  // default: SettingsDir() / "shares.conf"
  std::filesystem::path mountRoot;  // default: RuntimeDir() / "shares"
  std::filesystem::path mountProgram = "mount.cifs";
  bool mayMount = false;  // default: the process runs as root
  DWORD mountTimeoutMs = 60000;
};

// The process-wide configuration (read when first asked; tests replace it).
ShareConfig GetShareConfig();
void SetShareConfig(const ShareConfig& config);

// The folder the share table gives for \\host\share[\...], or nothing (no mounting).
std::optional<std::wstring> FindShareFolder(std::wstring_view remote);

// Connects \\host\share (anything after the share is ignored) and gives the local folder
// that stands for it: the share table's folder; else, where the process may mount, the
// mount point (a share mounted there already is used as it is). ERROR_INVALID_PARAMETER for
// a remote name without host or share; ERROR_BAD_NET_NAME when the share is neither in the
// table nor mounted; ERROR_INVALID_PASSWORD for credentials the credentials file cannot
// carry (a line break or NUL).
DWORD ConnectShare(std::wstring_view remote, std::wstring_view user, std::wstring_view password,
                   std::wstring& folder);

// True for a host or share name that can be mounted safely: no separator, control character,
// ',' or '=', not "." or "..", not starting with '-'.
bool IsMountableName(std::wstring_view name);

}  // namespace plat
