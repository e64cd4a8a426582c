// The sample allocator of a graph: samples of one configured size, reused first-in first-out
// from a cache (at most 1000, or the premake count); larger samples made on demand; small
// requests served from process-heap samples while the process-wide quota allows. With a heap,
// samples go to the page file while its byte count stays below the cap, else to the heap.
#pragma once

#include <cstdint>

#include "tessal/base/zor_unknown.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/sample_cache.h"

namespace tsl {

struct IHeap;

// {3522EEED-71B5-411B-A398-B19231A36759}
extern const IID IID_IMediaSampleAllocator;

struct IMediaSampleAllocator : XUnknown {
  // Bit 0 of flags: do not make the premade samples (the cache limit is still set).
  virtual HRESULT Initialize(const wchar_t* name, std::uint32_t sampleSize,
                             std::uint32_t premakeCount, IHeap* heap, std::uint64_t pageFileCap,
                             std::uint32_t flags) = 0;
  virtual HRESULT GetSample(IMediaSample** sample, std::uint32_t size) = 0;
  virtual HRESULT GetDefaultSample(IMediaSample** sample) = 0;
  // Gives a sample back; the caller still releases its own reference.
  virtual HRESULT ReturnSample(IMediaSample* sample) = 0;
  virtual std::uint32_t GetSampleSize() = 0;
  virtual HRESULT GetHeapSample(IMediaSample** sample, std::uint32_t size) = 0;

 protected:
  ~IMediaSampleAllocator() = default;
};

class CMediaSampleAllocator : public CZorUnknown, public IMediaSampleAllocator {
 public:
  explicit CMediaSampleAllocator(IUnknown* outer = nullptr);
  ~CMediaSampleAllocator() override;
  // The class-table creation function.
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Initialize(const wchar_t* name, std::uint32_t sampleSize, std::uint32_t premakeCount,
                     IHeap* heap, std::uint64_t pageFileCap, std::uint32_t flags) override;
  HRESULT GetSample(IMediaSample** sample, std::uint32_t size) override;
  HRESULT GetDefaultSample(IMediaSample** sample) override;
  HRESULT ReturnSample(IMediaSample* sample) override;
  std::uint32_t GetSampleSize() override { return m_nSampleSize; }
  HRESULT GetHeapSample(IMediaSample** sample, std::uint32_t size) override;

  CCachedAllocator2<CMediaSample>& Cache() { return m_cache; }

  // The durations of the last 100 GetSample/GetDefaultSample calls of all allocators.
  static void RecordAllocationTime(std::uint32_t startTick);
  // E_POINTER for null; 1 with 0 when no call was recorded; else 0 with the mean.
  static HRESULT GetAverageAllocationTime(std::uint32_t* milliseconds);

 private:
  // A cached sample (the status left alone) or a new one of the size; null when none could be
  // made. The result holds one reference for the caller.
  CMediaSample* GetOrCreate(std::uint32_t size, IHeap* heap, HRESULT* status);
  // A new sample over the heap (or the page file) with size reserved; null when it cannot be
  // made or reserved. *made tells whether an object could be allocated at all.
  CMediaSample* MakeLarge(std::uint32_t size, IHeap* heap, bool* made);
  bool BelowPageFileCap() const;

  CCachedAllocator2<CMediaSample> m_cache;
  std::uint32_t m_nSampleSize = 0;
  IHeap* m_pHeap = nullptr;
  std::uint64_t m_nPageFileCap = 0;
};

// Supplies the creation functions of "HeapMediaSample" and "MediaSampleAllocator" to the
// engine's class table.
void TslRegisterSampleClasses();

}  // namespace tsl
