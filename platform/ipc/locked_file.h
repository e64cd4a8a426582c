// A file that one handle at a time holds for reading and writing, as a file opened without
// sharing: while a LockedFile holds it, no other LockedFile (in any process) can open it and
// RemoveUnlockedFile does not delete it. The hold is an exclusive flock on the open file;
// mappings made from the descriptor share it, so the file stays held while they live.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace plat {

class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() { Close(); }

  // Opens the file at a Windows-style path, creating it (0600) when missing and keeping its
  // contents otherwise. ERROR_SHARING_VIOLATION when another handle holds it,
  // ERROR_ACCESS_DENIED for a folder or a file that is not a regular file,
  // ERROR_INVALID_STATE when this object is open already, ERROR_PATH_NOT_FOUND for an empty
  // path or a missing folder.
  DWORD Open(std::wstring_view path);
  // Lets the file go. Mappings made from fd() keep their own descriptors.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor to make file mappings from (FileMapping::CreateForFile); -1 when closed.
  int fd() const { return fd_; }

  DWORD GetSize(std::uint64_t* size) const;
  // Sets the end of the file; a larger size extends it with zeros (sparse).
  DWORD SetSize(std::uint64_t size);

 private:
  int fd_ = -1;
};

// Deletes a file that no LockedFile holds: ERROR_SHARING_VIOLATION when one does,
// ERROR_FILE_NOT_FOUND when there is none, ERROR_ACCESS_DENIED for a folder. A symbolic
// link is removed itself, not followed.
DWORD RemoveUnlockedFile(std::wstring_view path);

}  // namespace plat
