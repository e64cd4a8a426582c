// The file-backed heap: blocks carved out of one backing file (tsl::IMemoryMappedFile),
// handed out as handles and file offsets. The heap never maps memory itself; the slot table
// lives in process memory and only block payloads live in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

namespace plat {
class LockedFile;
}

namespace tsl {

struct IMemoryMappedFile;

// {69808583-DC90-42F9-8D7E-AF3DD0FF416D}
extern const IID IID_IHeap;

struct IHeap : XUnknown {
  // Returns the base offset, then clears it and empties the slot table.
  virtual std::uint64_t Detach() = 0;
  // 1 on success, 0 on failure (no file, or a file of size 0). The two words are not used.
  virtual int Init(IMemoryMappedFile* file, DWORD reserved1, DWORD reserved2, bool skipTable) = 0;
  // The backing file's handle, null without a file.
  virtual plat::LockedFile* GetFileHandle() = 0;
  virtual DWORD GetGranularity() = 0;
  // A handle (1-based slot number), 0 on failure; *actual (when given) gets the block's size.
  virtual DWORD Alloc(DWORD size, DWORD* actual, std::uint8_t refs) = 0;
  // The block's file offset, counting one view; 0 for a handle that holds no block in use.
  virtual std::uint64_t GetOffset(DWORD handle) = 0;
  // 1 for a block in use (one view less), else 0.
  virtual int ReleaseOffset(DWORD handle) = 0;
  // 1 for a block in use (one reference less; freed at 0), else 0.
  virtual int Free(DWORD handle) = 0;

 protected:
  ~IHeap() = default;
};

}  // namespace tsl

namespace MMHeap {

// One slot of the table.
struct SSlot {
  std::uint8_t state = 0;  // low 7 bits: kEmpty or kCarved; kFreeBit: on the free list
  std::uint8_t views = 0;
  std::uint16_t refs = 0;
  std::uint32_t prev = 0;    // 1-based slot of the previous free block
  std::uint32_t next = 0;    // 1-based slot of the next free block
  std::uint64_t offset = 0;  // relative to the base offset
  std::uint32_t size = 0;
};

// The heap header. Offsets and the high-water mark are 64-bit, so a heap file past 4 GiB
// never hands out overlapping blocks.
struct SHeader {
  char signature[8] = {};
  // The recursive lock.
  bool locked = false;
  DWORD owner = 0;
  std::uint32_t recursion = 0;
  std::uint32_t waiting = 0;
  std::uint64_t total = 0;      // bytes of the backing file
  std::uint64_t highWater = 0;  // where the next new block is carved, relative to the base
  std::uint64_t freeBytes = 0;  // total - highWater
  std::uint32_t slotCount = 0;
  std::uint32_t emptySlots = 0;
  bool compacted = false;
  std::uint32_t freeHead = 0;  // 1-based, 0 for none
};

class CMMHeapHandler : public CZorUnknown, public tsl::IHeap {
 public:
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kCarved = 0x14;
  static constexpr std::uint8_t kFreeBit = 0x80;

  explicit CMMHeapHandler(IUnknown* outer = nullptr);
  ~CMMHeapHandler() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  std::uint64_t Detach() override;
  int Init(tsl::IMemoryMappedFile* file, DWORD reserved1, DWORD reserved2, bool skipTable) override;
  plat::LockedFile* GetFileHandle() override;
  DWORD GetGranularity() override { return m_nGranularity; }
  DWORD Alloc(DWORD size, DWORD* actual, std::uint8_t refs) override;
  std::uint64_t GetOffset(DWORD handle) override;
  int ReleaseOffset(DWORD handle) override;
  int Free(DWORD handle) override;

  // The slot (0-based) an allocation of this size tries first; equal sizes share a slot.
  // Only valid with a table.
  std::uint32_t StartSlot(DWORD size) const;
  // Copies for inspection, taken under the lock.
  SHeader GetHeader();
  SSlot GetSlot(DWORD handle);
  std::uint64_t GetBaseOffset() const { return m_nBaseOffset; }

  // Slots a table over `total` bytes gains: ceil(total / granularity) x 1.1, made odd.
  static std::uint64_t SlotsFor(std::uint64_t total, std::uint32_t granularity);

  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

 private:
  enum ETry { kTaken, kNotTaken, kNoRoom };

  // Holds the recursive lock for a scope.
  struct CGuard {
    explicit CGuard(CMMHeapHandler* heap) : heap(heap) { heap->Lock(); }
    ~CGuard() { heap->Unlock(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;
    CMMHeapHandler* heap;
  };

  void Lock();
  void Unlock();
  bool BuildTable(std::uint64_t grownBy, bool atInit);
  void Compact();
  ETry TryDirect(std::uint32_t index, DWORD size, std::uint8_t refs, DWORD* actual);
  DWORD Take(std::uint32_t index, std::uint8_t refs, DWORD* actual);
  bool InUse(DWORD handle) const;

  std::uint64_t m_nBaseOffset = 0;
  SHeader m_header;
  std::vector<SSlot> m_slots;
  tsl::IMemoryMappedFile* m_pFile = nullptr;
  DWORD m_nGranularity;
  CZorSpinLock m_inner;
};

}  // namespace MMHeap
