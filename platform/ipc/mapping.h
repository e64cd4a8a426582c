// File mappings and their views: anonymous (backed by memory and swap, like the paging
// file), over a file, or named so that other processes of the same user can open them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/base/status.h"
#include "platform/base/status.h"

namespace plat {

namespace ipc_detail {
class NamedFile;
}

// Views start at multiples of this many bytes.
inline constexpr std::uint32_t kAllocationGranularity = 65536;

// Page protection of a mapping.
enum class PageAccess { ReadOnly, ReadWrite };
// Access of a view, and of a named mapping opened by name.
enum class ViewAccess { Read, ReadWrite };

class FileMapping {
 public:
  FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  ~FileMapping();

  // An unnamed mapping of `size` zero bytes (sparse: pages take memory when touched).
  // ERROR_INVALID_PARAMETER for size 0, ERROR_NOT_ENOUGH_MEMORY when the size is refused.
  DWORD CreateAnonymous(std::uint64_t size, PageAccess access = PageAccess::ReadWrite);
  // A mapping of a file, `size` bytes from its start; 0 takes the file's size. A read-write
  // mapping creates the file when missing and extends it to `size`; a read-only one needs
  // the file to be that large (ERROR_NOT_ENOUGH_MEMORY otherwise). An empty file with size
  // 0 is refused with ERROR_FILE_INVALID.
  DWORD CreateForFile(const std::filesystem::path& file, std::uint64_t size, PageAccess access);
  // The same over an open file descriptor, which the mapping duplicates; a read-write
  // mapping needs a descriptor open for reading and writing (ERROR_ACCESS_DENIED).
  DWORD CreateForFile(int fd, std::uint64_t size, PageAccess access);
  // A named read-write mapping of `size` zero bytes. When one of that name exists it is
  // opened instead (with its own size) and ERROR_ALREADY_EXISTS is returned; the mapping
  // is usable then too. The name lasts until the last handle on it, in any process, closes.
  DWORD CreateNamed(const wchar_t* name, std::uint64_t size);
  // Opens a named mapping; ERROR_FILE_NOT_FOUND when none of that name exists.
  DWORD OpenNamed(const wchar_t* name, ViewAccess access);
  // Views stay valid after the mapping is closed.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  std::uint64_t Size() const { return size_; }
  bool IsWritable() const { return writable_; }

 private:
  friend class MappedView;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool writable_ = false;
  std::unique_ptr<ipc_detail::NamedFile> named_;  // owns fd_ for named mappings
};

class MappedView {
 public:
  MappedView() = default;
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { Unmap(); }

  // Maps `length` bytes at `offset` (0: up to the end of the mapping). The offset must be a
  // multiple of kAllocationGranularity (ERROR_MAPPED_ALIGNMENT); a range beyond the mapping
  // or a read-write view of a read-only mapping gives ERROR_ACCESS_DENIED; a mapping not
  // open gives ERROR_INVALID_HANDLE. A read view is mapped read-only: writing through it
  // faults.
  DWORD Map(const FileMapping& mapping, ViewAccess access, std::uint64_t offset = 0,
            std::size_t length = 0);
  // Writes changed pages of `length` bytes at `offset` within the view (0: to its end) back
  // to the file and waits for it.
  DWORD Flush(std::size_t offset = 0, std::size_t length = 0);
  void Unmap();

  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  std::uint64_t Offset() const { return offset_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace plat
