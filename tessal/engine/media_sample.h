// Media samples: the buffers that flow between the pins of a streaming graph.
//
// tsl::CChunk is a block of mapped memory (page file or file-backed heap) that is mapped into
// the address space only while somebody holds the chunk's lock. tsl::CMediaSample is the
// reference-counted sample around one chunk; a writer locks it, takes the pointer, fills the
// data, sets the length and unlocks. tsl::CHeapMediaSample is a light sample over a process-
// heap buffer for small requests, within a process-wide quota.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/sample_cache.h"

class CZorMappedMemory;
class CZorMappedMemoryView;

// Lock identities: a sample answers them with its chunk.
// {0E09FC79-15ED-4790-A04B-AA0428FA5201} (defined with the file links)
extern const IID IID_ILockable;
// {2EBDBA11-1CC0-499E-B10C-94BE06571217}
extern const IID IID_ITryLockable;
// {A4C26F57-18CE-4066-BACC-D1B435715CA0}
extern const IID IID_ITimedLockable;

namespace tsl {

struct IHeap;

// {38A01642-7C0E-4625-A038-EFD7E4B4AAEE}
extern const IID IID_IMediaSample;

struct IMediaSample : XUnknown {
  virtual HRESULT SetUserData(std::uintptr_t word) = 0;
  virtual std::uintptr_t GetUserData() = 0;
  virtual HRESULT GetPointer(std::uint8_t** data) = 0;
  // Copies count bytes to offset; appending (offset = length) extends the length.
  virtual HRESULT Write(const void* source, std::uint32_t count, std::uint32_t offset,
                        std::uint32_t limit) = 0;
  virtual std::uint32_t GetSize() = 0;
  virtual std::uint32_t GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(std::uint32_t length) = 0;
  virtual void ClearData() = 0;

 protected:
  ~IMediaSample() = default;
};

// A block of memory with a capacity, a data length and its own (recursive) mutex. The lock
// maps the memory for the first holder and the last unlock unmaps it.
class CChunk : public CZorMutex {
 public:
  // Takes over one reference on the block.
  explicit CChunk(CZorMappedMemory* memory);
  ~CChunk() override;

  virtual HRESULT QueryInterface(REFIID iid, void** out);  // E_NOINTERFACE
  virtual bool Allocate(std::uint32_t size);
  virtual void Free();
  // 87 for a range outside the limit, the capacity or the data; 258 when the lock timed out.
  virtual HRESULT Write(const void* source, std::uint32_t count, std::uint32_t offset,
                        std::uint32_t limit);
  virtual std::uint8_t* GetData() { return m_pData; }
  virtual std::uint32_t GetCapacity() { return m_nCapacity; }
  virtual std::uint32_t GetLength() { return m_nLength; }
  virtual HRESULT SetActualDataLength(std::uint32_t length);
  virtual void ClearLength() { m_nLength = 0; }
  virtual void Map();
  virtual void Unmap();

  void Lock() override;
  void Unlock() override;
  bool TryLock() override;
  bool TryLock(unsigned milliseconds) override;

  std::uint32_t GetLastWrite() const { return m_nLastWrite; }
  std::int32_t GetMapCount() const { return m_nMapCount.load(); }

 private:
  void MapIfFirst();

  CZorMappedMemory* m_pMemory;
  CZorMappedMemoryView* m_pView = nullptr;
  std::atomic<std::int32_t> m_nMapCount{0};
  std::uint8_t* m_pData = nullptr;
  std::uint32_t m_nCapacity = 0;
  std::uint32_t m_nLength = 0;
  std::uint32_t m_nLastWrite = 0;
};

// The engine's normal sample. Made by the allocator; a failing construction leaves its status
// in *status and the object is dropped by its maker.
// Its ILockable is the chunk's lock face.
class CMediaSample : public IMediaSample,
                     public CZorUnknown,
                     public CChunk,
                     public CReusable2<CMediaSample> {
 public:
  // Reserves size bytes: over the heap when given, else in the page file. Size 0 gives 87,
  // memory that cannot be had E_OUTOFMEMORY.
  CMediaSample(std::uint32_t size, IHeap* heap, HRESULT* status);
  // The same without reserving anything.
  explicit CMediaSample(IHeap* heap);
  ~CMediaSample() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return GetOwner()->QueryInterface(iid, out);
  }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetUserData(std::uintptr_t word) override;
  std::uintptr_t GetUserData() override;
  // 5023 while the sample is not locked, E_FAIL when nothing is mapped.
  HRESULT GetPointer(std::uint8_t** data) override;
  HRESULT Write(const void* source, std::uint32_t count, std::uint32_t offset,
                std::uint32_t limit) override {
    return CChunk::Write(source, count, offset, limit);
  }
  std::uint32_t GetSize() override { return GetCapacity(); }
  std::uint32_t GetActualDataLength() override { return GetLength(); }
  HRESULT SetActualDataLength(std::uint32_t length) override {
    return CChunk::SetActualDataLength(length);
  }
  void ClearData() override { ClearLength(); }

  void Lock() override;
  void Unlock() override;
  bool TryLock() override;
  bool TryLock(unsigned milliseconds) override;

  std::int32_t GetLockCount() const { return m_nLockCount.load(); }
  static std::int64_t GetInstanceCount() { return s_nInstances.load(); }

 private:
  CZorSpinLock m_userLock;
  std::uintptr_t m_nUserData = 0;
  std::atomic<std::int32_t> m_nLockCount{0};
  static std::atomic<std::int64_t> s_nInstances;
};

// A sample over a process-heap buffer (1024 bytes of slack). Its lock is its reset lock.
class CHeapMediaSample : public IMediaSample,
                         public ILockable,
                         public CZorUnknown,
                         public CResettable {
 public:
  explicit CHeapMediaSample(IUnknown* outer = nullptr);
  ~CHeapMediaSample() override;
  // The class-table creation function.
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetUserData(std::uintptr_t) override { return S_OK; }
  std::uintptr_t GetUserData() override { return 0; }
  HRESULT GetPointer(std::uint8_t** data) override;
  HRESULT Write(const void* source, std::uint32_t count, std::uint32_t offset,
                std::uint32_t limit) override;
  std::uint32_t GetSize() override;
  std::uint32_t GetActualDataLength() override;
  HRESULT SetActualDataLength(std::uint32_t length) override;
  void ClearData() override { Free(); }

  virtual bool TryLockFor(unsigned milliseconds);
  virtual bool TryLockNow();
  // 87 for size 0, 5023 when a buffer is held, 14 when the heap refuses.
  virtual HRESULT Allocate(std::uint32_t size);
  virtual HRESULT Free();

  void Lock() override { m_ResetLock.Lock(); }
  void Unlock() override { m_ResetLock.Unlock(); }

  // The process-wide quota (both 0 until set) and the live count.
  static void SetHeapSampleLimits(std::uint32_t maxCount, std::uint32_t maxSize);
  static void GetHeapSampleLimits(std::uint32_t* maxCount, std::uint32_t* maxSize);
  static std::int32_t GetHeapSampleCount() { return s_nLive.load(); }

 protected:
  void OnReset() override {}

 private:
  bool m_bOwnsBuffer = false;
  std::uint8_t* m_pBuffer = nullptr;
  std::uint32_t m_nSize = 0;
  std::uint32_t m_nLength = 0;
  CZorSpinLock m_lock;

  static std::atomic<std::int32_t> s_nLive;
  static std::atomic<std::uint64_t> s_nLimits;  // count in the high half, size in the low
};

}  // namespace tsl
