// Blocks of memory outside the process heap, reached through views: a block reserves space in
// a file-backed heap (tsl::IHeap) or stands for a file (the page file when none is given), or
// lives in ordinary memory. Process-wide totals count the bytes allocated in mapped blocks and
// the bytes mapped into views.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

namespace plat {
class FileMapping;
class LockedFile;
}  // namespace plat

namespace tsl {
struct IHeap;
}

// The index of a total: 1 blocks over a file (or the page file), 2 blocks in a heap; queries
// also take 3, the sum of 0, 1 and 2.
enum EMappedWhere : int {
  MAPPED_MEMORY = 0,
  MAPPED_FILE = 1,
  MAPPED_HEAP = 2,
  MAPPED_ALL = 3,
};

class CZorMappedMemoryView;

// Not aggregatable: GetOwner is the block itself. The last Release deletes it. Allocate and
// Deallocate are called by the owner while no view exists.
class CZorMappedMemory : public XUnknown, public CRef {
 public:
  // A block in the heap (index 2), holding a reference on it. A persistent block keeps its
  // mapping from allocation to deallocation; otherwise views share one made on demand.
  CZorMappedMemory(tsl::IHeap* heap, bool persistent);
  // A persistent block over an open file (index 1); null stands for the page file.
  explicit CZorMappedMemory(plat::LockedFile* file);

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return NonDelegatingQueryInterface(iid, out);
  }
  ULONG AddRef() override;
  ULONG Release() override;
  IUnknown* GetOwner() override { return this; }
  // Only IID_IUnknown: E_NOINTERFACE otherwise, then E_POINTER for a null out.
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out);
  virtual ~CZorMappedMemory();

  // Reserves size bytes in memory (zero-filled, not counted) or in the block's mapped
  // storage (counted in its total). False for size 0 or when no storage can be had; the block
  // is then empty.
  virtual bool Allocate(std::size_t size, bool inMemory);
  virtual void Deallocate();
  // Appends the whole block to the file ("ab+"). Throws std::wstring "fopen" when the file
  // cannot be opened and "fwrite" when the write does not complete (or nothing is mapped).
  virtual bool SaveToFile(const wchar_t* path);

  std::int32_t GetRefCount() const override { return m_cRef.load(); }
  std::size_t Size() const { return m_nSize; }
  bool IsReserved() const { return m_bReserved; }
  std::uint64_t GetOffset() const { return m_nOffset; }
  // True while a file mapping is open (from allocation in persistent mode, else while views
  // use it).
  bool IsMapped() const { return m_pMapping != nullptr; }

  static std::uint64_t GetTotalAllocated(EMappedWhere where);

 private:
  friend class CZorMappedMemoryView;

  bool OpenMapping();
  void CloseMapping();

  std::unique_ptr<plat::FileMapping> m_pMapping;
  void* m_pBuffer = nullptr;
  std::uint64_t m_nOffset = 0;
  std::size_t m_nSize = 0;
  bool m_bInMemory = false;
  plat::LockedFile* m_hFile = nullptr;
  tsl::IHeap* m_pHeap = nullptr;
  bool m_bReadOnly = false;
  DWORD m_nHeapBlock = 0;
  EMappedWhere m_eWhere;
  bool m_bPersistent;
  bool m_bReserved = false;
  CZorMutex m_mappingLock;
  std::atomic<std::int32_t> m_nMappingUsers{0};

  static std::atomic<std::uint64_t> s_nTotalAllocated[3];
};

// Maps a block for as long as the view lives; a null or empty block, or a failed mapping,
// gives a view without data.
class CZorMappedMemoryView : public XUnknown, public CRef {
 public:
  explicit CZorMappedMemoryView(CZorMappedMemory* block);

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return NonDelegatingQueryInterface(iid, out);
  }
  ULONG AddRef() override;
  ULONG Release() override;
  IUnknown* GetOwner() override { return this; }
  virtual ~CZorMappedMemoryView();
  virtual void* GetData() { return m_pData; }
  virtual std::size_t GetSize();
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out);

  std::int32_t GetRefCount() const override { return m_cRef.load(); }

  static std::uint64_t GetTotalMappedIn(EMappedWhere where);
  static std::atomic<std::uint64_t> s_nTotalMappedIn[3];

 private:
  CZorMappedMemory* m_pBlock;
  void* m_pData = nullptr;
  struct SView;
  std::unique_ptr<SView> m_pView;  // the mapped range in mapped mode
};
