/*
 * Hands out media samples and takes them back for reuse. A request first tries a CHeapMediaSample
 * within that class's limits, then falls back to a CMediaSample, which for the default size may
 * come from the cache. With a heap set, samples are made without it while the page file total is
 * under the cap, and on the heap after that. Initialize sets the default size, heap and cap that
 * the later calls rely on. Allocation times go into one window shared by all allocators in the
 * process.
 */
#include "tessal/engine/sample_allocator.h"

#include <deque>
#include <new>

#include "platform/base/clock.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/mapped_memory.h"
#include "tessal/engine/mm_heap.h"

namespace tsl {

const IID IID_IMediaSampleAllocator = {
    0x3522EEED, 0x71B5, 0x411B, {0xA3, 0x98, 0xB1, 0x92, 0x31, 0xA3, 0x67, 0x59}};

namespace {

constexpr std::uint32_t kDefaultCacheMax = 1000;
constexpr std::size_t kTimingWindow = 100;
constexpr wchar_t kInitializeName[] = L"CMediaSampleAllocator::Initialize()";

struct TimingWindow {
  CZorSpinLock lock;
  std::deque<std::uint32_t> durations;
};

TimingWindow& Timings() {
  static TimingWindow* window = new TimingWindow;  // lives to the process end
  return *window;
}

// Records the call's duration when the scope ends.
struct TimedCall {
  // Taken at construction, while the destructor records the duration, so every way out of the
  // calling method is timed, failures included.
  std::uint32_t start = plat::TickCount();
  ~TimedCall() { CMediaSampleAllocator::RecordAllocationTime(start); }
};

}  // namespace

CMediaSampleAllocator::CMediaSampleAllocator(IUnknown* outer)
    : CZorUnknown(L"CMediaSampleAllocator", outer) {
  m_cache.SetMaxCount(kDefaultCacheMax);
}

CMediaSampleAllocator::~CMediaSampleAllocator() {
  // Cached samples may have been made on the heap, so they go before the allocator gives up its
  // reference to it.
  m_cache.Clear();
  if (m_pHeap) m_pHeap->Release();
}

IZorNonDelegatingUnknown* CMediaSampleAllocator::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* allocator = new (std::nothrow) CMediaSampleAllocator(outer);
  if (!allocator && result) *result = E_OUTOFMEMORY;
  return allocator;
}

HRESULT CMediaSampleAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaSampleAllocator)
    return ZorGetInterface(static_cast<IMediaSampleAllocator*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMediaSampleAllocator::Initialize(const wchar_t* name, std::uint32_t sampleSize,
                                          std::uint32_t premakeCount, IHeap* heap,
                                          std::uint64_t pageFileCap, std::uint32_t flags) {
  if (!name || sampleSize == 0) return ERROR_INVALID_PARAMETER;
  // The premake count also becomes the cache limit, even when bit 0 of the flags suppresses the
  // premaking; 0 keeps the limit as it was.
  if (premakeCount != 0) m_cache.SetMaxCount(premakeCount);
  m_nSampleSize = sampleSize;
  // Referencing the new heap before releasing the old one keeps it alive when the same heap is
  // passed again.
  if (heap) heap->AddRef();
  if (m_pHeap) m_pHeap->Release();
  m_pHeap = heap;
  m_nPageFileCap = heap ? pageFileCap : 0;
  if (premakeCount == 0 || (flags & 1) != 0) return S_OK;

  const std::uint32_t start = plat::TickCount();
  dprintfW(2, L"ENTER %s\n", kInitializeName);
  // The product is widened to 64 bits first: 5000 samples of 1048576 bytes exceed 32 bits, yet are
  // reported correctly as 5000 MB.
  dprintfW(2, L"Creating %d (%I64d MB) of media samples...\n", premakeCount,
           static_cast<std::int64_t>(std::uint64_t{sampleSize} * premakeCount / 1048576));
  int cached = 0;
  for (std::uint32_t i = 0; i < premakeCount; ++i) {
    HRESULT status = S_OK;
    auto* sample = new (std::nothrow) CMediaSample(sampleSize, m_pHeap, &status);
    if (!sample || status != S_OK) {
      delete sample;
      // Running out early is not an error: the samples made so far stay usable and the call still
      // returns S_OK.
      dprintfW(2, L"Failed to create media sample %d of %d\n", i, premakeCount);
      break;
    }
    // This temporary reference holds the sample through TryCache, whether or not the cache accepts
    // it.
    sample->NonDelegatingAddRef();
    if (m_cache.TryCache(sample)) ++cached;
    sample->NonDelegatingRelease();
  }
  if (cached > 0) dprintfW(2, L"Media sample allocator items cached: %d\n", m_cache.Count());
  dprintfW(2, L"LEAVE %s: took %d ms\n", kInitializeName, plat::TickCount() - start);
  return S_OK;
}

bool CMediaSampleAllocator::BelowPageFileCap() const {
  // The comparison is strict: with a cap of 100 MB and samples of 1 MB, a total of 98 MB passes
  // and 99 MB does not.
  return CZorMappedMemory::GetTotalAllocated(MAPPED_FILE) + m_nSampleSize < m_nPageFileCap;
}

CMediaSample* CMediaSampleAllocator::GetOrCreate(std::uint32_t size, IHeap* heap, HRESULT* status) {
  // A cached sample is returned without looking at size or heap, and status is not touched.
  // Callers therefore ask for the default size and set status to S_OK beforehand.
  if (CMediaSample* cached = m_cache.Pop()) return cached;
  auto* sample = new (std::nothrow) CMediaSample(size, heap, status);
  if (sample) sample->NonDelegatingAddRef();
  return sample;
}

HRESULT CMediaSampleAllocator::GetDefaultSample(IMediaSample** out) {
  if (!out) return E_POINTER;
  TimedCall timed;
  if (GetHeapSample(out, m_nSampleSize) == S_OK) return S_OK;
  *out = nullptr;
  HRESULT status = S_OK;
  CMediaSample* sample = nullptr;
  if (m_pHeap) {
    if (BelowPageFileCap()) sample = GetOrCreate(m_nSampleSize, nullptr, &status);
    if (!sample) {
      // Clears an error left by the attempt without the heap, which would otherwise make a
      // successful second attempt look failed.
      status = S_OK;
      sample = GetOrCreate(m_nSampleSize, m_pHeap, &status);
    }
  } else {
    sample = GetOrCreate(m_nSampleSize, nullptr, &status);
  }
  if (status != S_OK) {
    if (sample) sample->NonDelegatingRelease();
    return status;
  }
  if (!sample) return E_FAIL;
  *out = sample;  // the reference of GetOrCreate
  return S_OK;
}

// Reports through made that the sample object itself could be created, so GetSample can tell a
// lack of sample memory from a lack of memory for the object.
CMediaSample* CMediaSampleAllocator::MakeLarge(std::uint32_t size, IHeap* heap, bool* made) {
  auto* sample = new (std::nothrow) CMediaSample(heap);
  if (!sample) return nullptr;
  *made = true;
  sample->NonDelegatingAddRef();
  if (sample->Allocate(size)) return sample;
  sample->NonDelegatingRelease();
  return nullptr;
}

HRESULT CMediaSampleAllocator::GetSample(IMediaSample** out, std::uint32_t size) {
  if (!out) return E_POINTER;
  // Comes before the timer starts, because GetDefaultSample times itself and the call would
  // otherwise be recorded twice.
  if (size <= m_nSampleSize) return GetDefaultSample(out);
  TimedCall timed;
  if (GetHeapSample(out, size) == S_OK) return S_OK;
  *out = nullptr;
  bool made = false;
  CMediaSample* sample = nullptr;
  if (m_pHeap && BelowPageFileCap()) sample = MakeLarge(size, nullptr, &made);
  if (!sample) sample = MakeLarge(size, m_pHeap, &made);
  // The flag stays set over both attempts: S_FALSE means at least one object was made but got no
  // memory, E_OUTOFMEMORY that not even an object could be made.
  if (!sample) return made ? S_FALSE : E_OUTOFMEMORY;
  *out = sample;
  return S_OK;
}

HRESULT CMediaSampleAllocator::GetHeapSample(IMediaSample** out, std::uint32_t size) {
  if (!out) return E_POINTER;
  std::uint32_t maxCount = 0;
  std::uint32_t maxSize = 0;
  CHeapMediaSample::GetHeapSampleLimits(&maxCount, &maxSize);
  // A limit of zero for either count or size turns these samples off. S_FALSE tells the caller to
  // use its fallback, and out is written only on success.
  if (maxCount == 0 || maxSize == 0 || size > maxSize ||
      CHeapMediaSample::GetHeapSampleCount() >= static_cast<std::int64_t>(maxCount))
    return S_FALSE;
  auto* sample = new (std::nothrow) CHeapMediaSample;
  if (!sample) return S_FALSE;
  sample->NonDelegatingAddRef();
  if (sample->Allocate(size) != S_OK) {
    sample->NonDelegatingRelease();
    return S_FALSE;
  }
  *out = sample;
  return S_OK;
}

// A sample of the default size goes to the cache; if the cache refuses it, it keeps its memory and
// the call still succeeds. A CMediaSample of another size gives up its memory at once, since the
// cache takes only the default size.
HRESULT CMediaSampleAllocator::ReturnSample(IMediaSample* sample) {
  if (!sample) return ERROR_INVALID_PARAMETER;
  sample->SetActualDataLength(0);
  if (auto* media = dynamic_cast<CMediaSample*>(sample)) {
    if (media->GetSize() == m_nSampleSize && m_cache.TryCache(media)) return S_OK;
    if (media->GetSize() != m_nSampleSize) {
      media->ClearData();
      media->CChunk::Free();
    }
    return S_OK;
  }
  if (auto* heapSample = dynamic_cast<CHeapMediaSample*>(sample)) {
    heapSample->Free();
    return S_OK;
  }
  return E_FAIL;
}

void CMediaSampleAllocator::RecordAllocationTime(std::uint32_t startTick) {
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32.
  const std::uint32_t duration = plat::TickCount() - startTick;
  TimingWindow& w = Timings();
  w.lock.Lock();
  w.durations.push_back(duration);
  while (w.durations.size() > kTimingWindow) w.durations.pop_front();
  w.lock.Unlock();
}

HRESULT CMediaSampleAllocator::GetAverageAllocationTime(std::uint32_t* milliseconds) {
  if (!milliseconds) return E_POINTER;
  TimingWindow& w = Timings();
  w.lock.Lock();
  // The sum has 64 bits so that up to 100 durations cannot overflow it. Only the summing needs the
  // lock; the division works on local copies and drops the fraction, so 3 and 4 average to 3.
  std::uint64_t sum = 0;
  for (std::uint32_t d : w.durations) sum += d;
  const std::size_t n = w.durations.size();
  w.lock.Unlock();
  // Before the first recorded call there is nothing to divide by, so the average is given as 0
  // with S_FALSE.
  if (n == 0) {
    *milliseconds = 0;
    return S_FALSE;
  }
  *milliseconds = static_cast<std::uint32_t>(sum / n);
  return S_OK;
}

// Passes creation functions, not objects, for both sample classes, so registering allocates no
// samples.
void TslRegisterSampleClasses() {
  TessalRegisterClass(CLSID_HeapMediaSample, &CHeapMediaSample::CreateInstance);
  TessalRegisterClass(CLSID_MediaSampleAllocator, &CMediaSampleAllocator::CreateInstance);
}

}  // namespace tsl
