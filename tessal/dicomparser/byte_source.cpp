/*
 * Reads bytes by position from memory, from a file or from a window over another source. Each
 * ReadAt returns 0 at or past the end and shortens a request that crosses it. The file source
 * remembers where the last read ended, so reads in sequence need no seek; a window adds its offset
 * and passes the call on to its base.
 */
#include "tessal/dicomparser/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

namespace dicomparser {

std::size_t MemorySource::ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) {
  if (pos >= size_) return 0;
  // The minimum is taken in 64 bits, so the cast cannot cut off a large remainder.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
  std::memcpy(out, data_ + pos, count);
  return count;
}

FileSource::~FileSource() {
  std::fclose(file_);
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, HRESULT* status) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *status = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);  // as opening a folder for reading gives
    return nullptr;
  }
  // fopen need not set errno on failure; a 0 left here selects ERROR_FILE_NOT_FOUND.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    const int err = errno;
    *status = HRESULT_FROM_WIN32(err ? plat::Win32FromErrno(err) : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Reads go straight to the file: the reader keeps its own chunk buffer.
  std::setvbuf(f, nullptr, _IONBF, 0);
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    // A directory or a stream that cannot seek.
    std::fclose(f);
    *status = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  *status = S_OK;
  return std::unique_ptr<FileSource>(new FileSource(f, static_cast<std::uint64_t>(size)));
}

std::size_t FileSource::ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) {
  if (pos >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
  if (pos != position_) {
    // fseek takes a long, which has only 32 bits on some platforms.
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(file_, static_cast<long>(pos), SEEK_SET) != 0) {
      return 0;
    }
    position_ = pos;
  }
  const std::size_t got = std::fread(out, 1, n, file_);
  position_ += got;
  if (got < n) {
    std::clearerr(file_);
    // No position below size_ equals this value, so the next read must seek.
    position_ = std::numeric_limits<std::uint64_t>::max();  // seek again next time
  }
  return got;
}

WindowSource::WindowSource(ByteSource& base, std::uint64_t offset, std::uint64_t size)
    : base_(base), offset_(offset), size_(size) {
  const std::uint64_t total = base.Size();
  if (offset_ > total) offset_ = total;
  // Comparing with the remainder avoids overflow in offset + size. With 100 bytes, offset 90 and
  // size 20 give 10.
  if (size_ > total - offset_) size_ = total - offset_;
}

std::size_t WindowSource::ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) {
  if (pos >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
  return base_.ReadAt(offset_ + pos, out, n);
}

const std::uint8_t* WindowSource::Contiguous() const {
  const std::uint8_t* data = base_.Contiguous();
  return data ? data + offset_ : nullptr;
}

}  // namespace dicomparser
