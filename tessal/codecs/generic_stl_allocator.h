// Heap allocator of the coders' work buffers and a block guarded against overruns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

template <class T>
class GenericSTLAllocator {
 public:
  GenericSTLAllocator() = default;
  GenericSTLAllocator(const GenericSTLAllocator&) = default;
  GenericSTLAllocator& operator=(const GenericSTLAllocator&) = default;
  virtual ~GenericSTLAllocator() = default;

  virtual T* address(T& x) const { return &x; }
  virtual const T* address(const T& x) const { return &x; }
  // `bytes` from the C run-time heap; null when none is left.
  virtual T* allocate(size_t bytes) { return static_cast<T*>(std::malloc(bytes)); }
  virtual void deallocate(T* p) { std::free(p); }
  virtual GenericSTLAllocator* NewAllocator() const { return new GenericSTLAllocator(*this); }
};

// The process-wide allocator, created on first use.
GenericSTLAllocator<char>* GetCEAllocator();

// n caller bytes between two guard strings: "1357924" before (caller area at byte 12) and
// "4297531" after.
class CGuardedBlock {
 public:
  static constexpr size_t kHeaderSize = 20;

  CGuardedBlock() = default;
  CGuardedBlock(const CGuardedBlock&) = delete;
  CGuardedBlock& operator=(const CGuardedBlock&) = delete;
  ~CGuardedBlock();

  bool Allocate(size_t bytes, GenericSTLAllocator<char>* allocator);
  // Both guard strings intact.
  bool Verify() const;
  // Frees the block when its guards are intact; otherwise keeps it and fails.
  bool Release();

  uint8_t* Data() { return m_block ? reinterpret_cast<uint8_t*>(m_block) + 12 : nullptr; }
  size_t Size() const { return m_block ? m_total - kHeaderSize : 0; }
  bool IsAllocated() const { return m_block != nullptr; }

 private:
  char* m_block = nullptr;
  GenericSTLAllocator<char>* m_allocator = nullptr;
  size_t m_total = 0;
  size_t m_header = kHeaderSize;
};
