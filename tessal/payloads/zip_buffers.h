// Scoped temporary folders and zip archives of memory blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A byte block that frees its data when it owns it. Copying from a (size, data) pair copies
// the bytes; size 0 or no data gives an empty block.
class XOwnedBlock {
 public:
  XOwnedBlock() = default;
  XOwnedBlock(std::uint32_t size, const void* data);
  ~XOwnedBlock();
  XOwnedBlock(XOwnedBlock&& other) noexcept;
  XOwnedBlock& operator=(XOwnedBlock&& other) noexcept;
  XOwnedBlock(const XOwnedBlock&) = delete;
  XOwnedBlock& operator=(const XOwnedBlock&) = delete;

  // Takes over a new[] buffer.
  static XOwnedBlock Adopt(std::uint8_t* data, std::uint32_t size);

  std::uint32_t Size() const { return size_; }
  const std::uint8_t* Data() const { return data_; }
  bool Owned() const { return owned_; }
  bool Empty() const { return size_ == 0 || data_ == nullptr; }

 private:
  std::uint32_t size_ = 0;
  bool owned_ = false;
  std::uint8_t* data_ = nullptr;
};

// A uniquely named folder under the system's temporary folder (process, thread, tick count
// and a process-wide counter), removed with its registered files when the object goes.
class XTempDir {
 public:
  XTempDir();
  virtual ~XTempDir();
  XTempDir(const XTempDir&) = delete;
  XTempDir& operator=(const XTempDir&) = delete;

  // Empty when the folder could not be made.
  const std::wstring& Path() const { return path_; }
  void Register(const std::wstring& file);

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// Progress of UnpackZipFileToFolder.
class IZipProgress {
 public:
  virtual ~IZipProgress() = default;
  virtual void SetTotal(int entries) = 0;
  virtual void Step(int step) = 0;
};

// Set to stop UnpackZipFileToFolder before its next entry.
extern std::atomic<bool> g_bCancelUnzip;

// The archive of the non-empty blocks as entries "1", "2", ... (numbered by position); empty
// unless every block was added.
XOwnedBlock PackBlocksToZip(const std::vector<XOwnedBlock>& blocks);

// The entries of an archive in memory with an uncompressed size above 0, in order. A declared
// size must be plausible for its compressed size and is checked against what inflates (and
// the CRC); an entry that fails is left out.
std::vector<XOwnedBlock> UnpackZipFromMemory(const void* data, std::uint32_t size);

// Extracts every entry with a size above 0 into files under `folder`. Names that would leave
// the folder (absolute names, drive names, ".." parts) are refused; a file whose content does
// not match its declared size and CRC is removed. `progress` may be null.
void UnpackZipFileToFolder(const std::wstring& archivePath, const std::wstring& folder,
                           IZipProgress* progress);
