// Position-based byte sources the DICOM reader walks: a memory buffer, a file read on demand,
// and a window over another source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/base/status.h"

namespace dicomparser {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to n bytes starting at pos into out and returns how many were copied: fewer
  // than n only at the end of the source or on a read error.
  virtual std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) = 0;
  // The whole content when it lies in memory, else null.
  virtual const std::uint8_t* Contiguous() const { return nullptr; }
};

// A buffer owned by the caller, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) override;
  const std::uint8_t* Contiguous() const override { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A file opened for reading; only the bytes asked for are read.
class FileSource final : public ByteSource {
 public:
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens a file named in UTF-8. On failure returns null and sets *status to the system's
  // code (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED... as HRESULTs).
  static std::unique_ptr<FileSource> Open(const std::string& path, HRESULT* status);

  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) override;

 private:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The bytes [offset, offset + size) of another source, which must outlive the window.
class WindowSource final : public ByteSource {
 public:
  WindowSource(ByteSource& base, std::uint64_t offset, std::uint64_t size);
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) override;
  const std::uint8_t* Contiguous() const override;

 private:
  ByteSource& base_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

}  // namespace dicomparser
