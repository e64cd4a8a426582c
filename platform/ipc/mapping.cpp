/*
 * Provides shared memory in two steps: a FileMapping holds a descriptor, a size and a write
 * permission, and a MappedView turns a range of it into an address. Memory, file and named
 * mappings all end up as those three fields, so Map treats them alike. Creating, opening or
 * mapping first drops what the object held, so a refused call leaves it empty. A view does not
 * need its mapping to stay open, because mmap keeps its own reference to the file.
 */
#include "platform/ipc/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/ipc/named_file.h"

namespace plat {

namespace {

// File sizes and offsets are passed as signed off_t, so larger values would turn negative.
constexpr std::uint64_t kMaxSize = static_cast<std::uint64_t>(LLONG_MAX);

// A size that the file system refuses is reported as a lack of memory; other errors are translated
// as usual.
DWORD SizeError(int err) {
  return err == EFBIG || err == EINVAL || err == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY
                                                        : Win32FromErrno(err);
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

FileMapping::FileMapping() = default;

// The members already have their closed defaults, so the Close inside the assignment finds nothing
// to release.
FileMapping::FileMapping(FileMapping&& other) noexcept {
  *this = std::move(other);
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  // Without this test a self-move would close the descriptor before taking it over.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    writable_ = std::exchange(other.writable_, false);
    named_ = std::move(other.named_);
  }
  return *this;
}

FileMapping::~FileMapping() {
  Close();
}

void FileMapping::Close() {
  // A named mapping's descriptor belongs to named_. Closing fd_ as well would close the number
  // twice, and by then it could belong to another file.
  if (named_) {
    named_.reset();
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  size_ = 0;
  writable_ = false;
}

DWORD FileMapping::CreateAnonymous(std::uint64_t size, PageAccess access) {
  Close();
  if (size == 0) return ERROR_INVALID_PARAMETER;
  if (size > kMaxSize) return ERROR_NOT_ENOUGH_MEMORY;
  int fd = ::memfd_create("zor-mapping", MFD_CLOEXEC);
  if (fd < 0) return Win32FromErrno(errno);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The error is saved first because close may change errno.
    DWORD e = SizeError(errno);
    ::close(fd);
    return e;
  }
  fd_ = fd;
  size_ = size;
  // The memfd itself is open for reading and writing; read-only access is kept by this flag, which
  // Map checks.
  writable_ = access == PageAccess::ReadWrite;
  return ERROR_SUCCESS;
}

DWORD FileMapping::CreateForFile(const std::filesystem::path& file, std::uint64_t size,
                                 PageAccess access) {
  Close();
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  int flags = access == PageAccess::ReadWrite ? O_RDWR | O_CREAT : O_RDONLY;
  int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Win32FromErrno(errno);
  // The overload duplicates the descriptor, so this one is closed whether the call succeeds or
  // not.
  DWORD e = CreateForFile(fd, size, access);
  ::close(fd);
  return e;
}

DWORD FileMapping::CreateForFile(int fd, std::uint64_t size, PageAccess access) {
  Close();
  if (fd < 0) return ERROR_INVALID_HANDLE;
  if (size > kMaxSize) return ERROR_NOT_ENOUGH_MEMORY;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return ERROR_INVALID_HANDLE;
  int mode = fl & O_ACCMODE;
  bool writable = access == PageAccess::ReadWrite;
  // Even a read view needs a readable descriptor, so a write-only one is refused for both kinds of
  // access.
  if (mode == O_WRONLY || (writable && mode != O_RDWR)) return ERROR_ACCESS_DENIED;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Win32FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_INVALID_HANDLE;
  auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) {
    if (file_size == 0) return ERROR_FILE_INVALID;
    size = file_size;
  }
  // The file must reach the full size before it is mapped, because touching a page wholly past its
  // end raises SIGBUS. With 4096 bytes in the file and a size of 100000, a writable mapping
  // extends it and a read-only one is refused.
  if (size > file_size) {
    if (!writable) return ERROR_NOT_ENOUGH_MEMORY;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return SizeError(errno);
  }
  // The copy shares the caller's open file, so an flock taken through fd lasts until this copy is
  // closed too, unless it is unlocked explicitly.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Win32FromErrno(errno);
  fd_ = copy;
  size_ = size;
  writable_ = writable;
  return ERROR_SUCCESS;
}

DWORD FileMapping::CreateNamed(const wchar_t* name, std::uint64_t size) {
  Close();
  if (size == 0) return ERROR_INVALID_PARAMETER;
  std::filesystem::path path;
  if (DWORD e = ipc_detail::ObjectPath("shm", name, &path)) return e;
  auto named = std::make_unique<ipc_detail::NamedFile>();
  DWORD r = named->CreateOrOpen(path, size, nullptr);
  // ERROR_ALREADY_EXISTS is passed on to the caller, but the mapping is set up just as for a new
  // one.
  if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS) return r;
  struct stat st {};
  if (::fstat(named->fd(), &st) != 0) return Win32FromErrno(errno);
  fd_ = named->fd();
  // Taken from the file and not from the argument, since an existing mapping keeps its own size.
  size_ = static_cast<std::uint64_t>(st.st_size);
  writable_ = true;
  named_ = std::move(named);
  return r;
}

DWORD FileMapping::OpenNamed(const wchar_t* name, ViewAccess access) {
  Close();
  std::filesystem::path path;
  if (DWORD e = ipc_detail::ObjectPath("shm", name, &path)) return e;
  auto named = std::make_unique<ipc_detail::NamedFile>();
  if (DWORD e = named->Open(path)) return e;
  struct stat st {};
  if (::fstat(named->fd(), &st) != 0) return Win32FromErrno(errno);
  fd_ = named->fd();
  size_ = static_cast<std::uint64_t>(st.st_size);
  writable_ = access == ViewAccess::ReadWrite;
  named_ = std::move(named);
  return ERROR_SUCCESS;
}

MappedView::MappedView(MappedView&& other) noexcept {
  *this = std::move(other);
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    offset_ = std::exchange(other.offset_, 0);
  }
  return *this;
}

DWORD MappedView::Map(const FileMapping& mapping, ViewAccess access, std::uint64_t offset,
                      std::size_t length) {
  Unmap();
  if (!mapping.IsOpen()) return ERROR_INVALID_HANDLE;
  if (offset % kAllocationGranularity != 0) return ERROR_MAPPED_ALIGNMENT;
  bool write = access == ViewAccess::ReadWrite;
  if (write && !mapping.writable_) return ERROR_ACCESS_DENIED;
  // This check comes before the subtraction, which would otherwise wrap round. An offset equal to
  // the size is refused too, as nothing would be left to map.
  if (offset >= mapping.size_) return ERROR_ACCESS_DENIED;
  std::uint64_t room = mapping.size_ - offset;
  // With a mapping of 100000 bytes and offset 65536 the room is 34464: length 0 maps all of it,
  // and 40000 is refused.
  if (length == 0) {
    if (room > SIZE_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    length = static_cast<std::size_t>(room);
  } else if (length > room) {
    return ERROR_ACCESS_DENIED;
  }
  int prot = write ? PROT_READ | PROT_WRITE : PROT_READ;
  // MAP_SHARED makes writes reach the file and the other views of it; a private mapping would keep
  // them to itself.
  void* p = ::mmap(nullptr, length, prot, MAP_SHARED, mapping.fd_, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(errno);
  data_ = p;
  size_ = length;
  offset_ = offset;
  return ERROR_SUCCESS;
}

DWORD MappedView::Flush(std::size_t offset, std::size_t length) {
  if (!data_) return ERROR_INVALID_HANDLE;
  if (offset > size_) return ERROR_INVALID_PARAMETER;
  if (length == 0) length = size_ - offset;
  // Comparing with the remaining bytes avoids the sum offset + length, which could overflow.
  if (length > size_ - offset) return ERROR_INVALID_PARAMETER;
  if (length == 0) return ERROR_SUCCESS;
  // msync wants a page-aligned start.
  std::size_t lead = offset % PageSize();
  auto* start = static_cast<char*>(data_) + offset - lead;
  if (::msync(start, length + lead, MS_SYNC) != 0) return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

// munmap needs the length that was mapped, which is why size_ stays unchanged while a view lives.
// Clearing the fields makes a second call do nothing.
void MappedView::Unmap() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  offset_ = 0;
}

}  // namespace plat
