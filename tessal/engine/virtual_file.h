// The engine's positioned, read-only view of a byte range (tsl::IFileZavazuor) and its two
// basic implementations: the whole-file zavazuor a file link hands out (tsl::CBaseVirtualFile)
// and a window onto any other zavazuor (tsl::CVirtualFile).
//
// Sizes and positions are unsigned 64-bit; all bits set (kUnknownSize) means "cannot be told".
// Zavazuors are not locked: each reader holds its own.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// Seeking methods of SetFilePointer.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;  // the distance counts back from the end

// {933BA4FD-7613-4891-B10F-74BD39D77BD0}
extern const IID IID_IFileZavazuor;
// {4FBC94E6-2CB1-45D3-A0E2-ED8468E82DEF}
extern const IID IID_IFileEndianNess;

struct IFileLink;
class CFileLink;

struct IFileZavazuor : XUnknown {
  virtual std::uint64_t GetPosition() = 0;
  virtual std::uint64_t GetSize() = 0;
  // Reads at the position; returns the bytes read.
  virtual std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) = 0;
  // Reads at the read position and advances it; returns the bytes read.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  // Reads at the position without moving the read position and without byte swapping.
  virtual std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) = 0;
  // Returns the new read position.
  virtual std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) = 0;
  // The last Windows error of the underlying file, 0 when none.
  virtual DWORD GetError() = 0;

 protected:
  ~IFileZavazuor() = default;
};

struct IFileEndianNess : XUnknown {
  virtual bool IsSwapped() = 0;

 protected:
  ~IFileEndianNess() = default;
};

// The whole-file zavazuor of a file link. Read and SetFilePointer do nothing (0); the read
// position stays 0. Holds one reference on its link.
class CBaseVirtualFile : public CZorUnknown, public IFileZavazuor {
 public:
  CBaseVirtualFile(IFileLink* source, std::uint64_t offset, std::uint64_t length = kUnknownSize,
                   IUnknown* outer = nullptr);
  ~CBaseVirtualFile() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // The link that caches this zavazuor forgets it under its inner lock when the last
  // reference goes, so that the cache never hands out an object being destroyed.
  ULONG NonDelegatingRelease() override;

  // With an unknown length: 0 when the offset is not 0, else the link's size (cached).
  std::uint64_t GetPosition() override { return m_nPosition; }
  std::uint64_t GetSize() override;
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;
  DWORD GetError() override;

 private:
  friend class CFileLink;

  IFileLink* m_pSource;
  std::uint64_t m_nOffset;
  std::uint64_t m_nLength;
  std::uint64_t m_nPosition = 0;
  CFileLink* m_pCacheOwner = nullptr;  // the link whose cache points here, if any
};

// A window (offset, length) onto another zavazuor with its own read position and optional
// swapping of the two bytes of every 16-bit unit (Read only; ReadRaw never swaps).
class CVirtualFile : public CZorUnknown, public IFileZavazuor, public IFileEndianNess {
 public:
  // swap: when given and nonzero, Read swaps. A length of kUnknownSize is taken from the
  // source on the first GetSize.
  CVirtualFile(IFileZavazuor* source, std::uint64_t offset, std::uint64_t length,
               const std::uint8_t* swap = nullptr, IUnknown* outer = nullptr);
  ~CVirtualFile() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  std::uint64_t GetPosition() override { return m_nInternalPosition; }
  // As CBaseVirtualFile::GetSize, from the source zavazuor.
  std::uint64_t GetSize() override;
  // SetFilePointer(position, FILE_BEGIN), then Read.
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Limited to the window's end.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // The source's ReadRaw at offset + position.
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Clamped to the window; a relative move past either end is logged. FILE_END takes only a
  // positive distance. An unknown length is taken from the source first.
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;
  DWORD GetError() override;

  bool IsSwapped() override { return m_bSwap != 0; }

 private:
  IFileZavazuor* m_pSource;
  std::uint64_t m_nOffset;
  std::uint64_t m_nSize;
  std::uint64_t m_nInternalPosition = 0;
  std::uint8_t m_bSwap = 0;
};

}  // namespace tsl
