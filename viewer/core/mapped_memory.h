// Memory blocks of pixel data and their views: an unnamed file mapping (backed by memory and
// swap, or by a file a subclass names) or a plain heap buffer. Copies of a block share its
// storage, which is freed when the last block referring to it frees it.
#pragma once

#include <cstddef>
#include <string>

namespace plat {
class FileMapping;
class MappedView;
}  // namespace plat

class CMappedMemory {
 public:
  CMappedMemory() = default;
  // Shares the storage and takes over the source's transfer flag.
  CMappedMemory(const CMappedMemory& other);
  CMappedMemory& operator=(const CMappedMemory& other);
  virtual ~CMappedMemory();

  // Copies size bytes in; false for a null source or a failed allocation.
  virtual bool CopyFrom(std::size_t size, const void* source, bool heap);
  // Storage of exactly size bytes of the kind (true: heap buffer, false: file mapping).
  // Storage of the same kind and size stays with its contents; new heap storage is zeroed.
  virtual bool Allocate(std::size_t size, bool heap);
  // Drops this block's reference to the storage; the size becomes 0.
  virtual void Free();
  // Appends the bytes to the file (created when missing). Throws std::wstring "fopen" when
  // the file cannot be opened and "fwrite" when the bytes cannot all be written.
  virtual bool AppendToFile(const std::wstring& path);

  std::size_t GetSize() const { return m_size; }
  bool IsHeap() const { return m_bHeap; }
  bool IsReadOnly() const { return m_bReadOnly; }
  bool GetTransfer() const { return m_bTransfer; }
  plat::FileMapping* GetMapping() const { return m_hMapping; }
  unsigned char* GetHeapBuffer() const { return m_pHeap; }

  // References held on a mapping or heap buffer (0 when none), for diagnostics.
  static int SharedReferenceCount(const void* storage);

 protected:
  // Subclasses back mappings with a file of their own (empty: memory and swap) or make them
  // read-only.
  std::wstring m_backingFile;
  bool m_bReadOnly = false;

 private:
  friend class CMappedMemoryView;
  void Share(const CMappedMemory& other);

  plat::FileMapping* m_hMapping = nullptr;
  unsigned char* m_pHeap = nullptr;
  std::size_t m_size = 0;
  bool m_bHeap = false;
  mutable bool m_bTransfer = true;
};

// The bytes of a block for the time of one use; it must not outlive its block.
class CMappedMemoryView {
 public:
  explicit CMappedMemoryView(const CMappedMemory& block);
  virtual ~CMappedMemoryView();
  CMappedMemoryView(const CMappedMemoryView&) = delete;
  CMappedMemoryView& operator=(const CMappedMemoryView&) = delete;

  // Null when the block has no storage.
  virtual unsigned char* GetData() const { return m_pData; }
  virtual std::size_t GetSize() const;

 private:
  const CMappedMemory& m_block;
  unsigned char* m_pData = nullptr;
  plat::MappedView* m_pView = nullptr;
};
