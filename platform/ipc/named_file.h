// Internal: named objects as files in a private per-user folder.
//
// A named object lives as long as some handle holds it: every handle keeps the object's
// file open with a shared flock. The handle that closes last (it alone can take the lock
// exclusively) unlinks the name. A file left by a process that died holds no lock and is
// treated as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace plat::ipc_detail {

// UTF-8 of a wide text; invalid code points become U+FFFD.
std::string ToUtf8(std::wstring_view s);

// The file name that stands for an object name: "Global\" and "Local\" prefixes are
// dropped, every byte of the UTF-8 form outside [A-Za-z0-9_-] (and '.' but not as the first
// character) is written as %XX, so no name can leave the folder. Fails with
// ERROR_INVALID_PARAMETER (null or empty), ERROR_INVALID_NAME (an invalid code point) or
// ERROR_FILENAME_EXCED_RANGE (too long).
DWORD EncodeName(const wchar_t* name, std::string* out);

// The private folder for objects of one kind ("shm", "mutex") under the runtime folder,
// created 0700 when missing. ERROR_ACCESS_DENIED when it, or the runtime folder, is not a
// folder of the calling user closed to others.
DWORD ObjectDir(const char* kind, std::filesystem::path* out);

// Full path of a named object of one kind.
DWORD ObjectPath(const char* kind, const wchar_t* name, std::filesystem::path* out);

class NamedFile {
 public:
  NamedFile() = default;
  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;
  ~NamedFile() { Close(); }

  // Opens the object at path, or creates it with `size` bytes and `init` run on the file
  // before anyone else can see it. ERROR_SUCCESS when created, ERROR_ALREADY_EXISTS when
  // an existing one was opened, another code on failure.
  DWORD CreateOrOpen(const std::filesystem::path& path, std::uint64_t size,
                     const std::function<DWORD(int fd)>& init);
  // Opens an existing object; ERROR_FILE_NOT_FOUND when there is none.
  DWORD Open(const std::filesystem::path& path);
  // Gives up this handle; the last one removes the name.
  void Close();

  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  DWORD Publish(const std::filesystem::path& path, std::uint64_t size,
                const std::function<DWORD(int fd)>& init);
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace plat::ipc_detail
