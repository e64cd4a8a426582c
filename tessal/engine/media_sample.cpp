/*
 * Implements two kinds of sample buffer. CMediaSample wraps a CChunk whose mapped block has an
 * address only while the chunk is locked: the first lock creates a view, nested locks share it,
 * and the last unlock drops it. A writer therefore allocates, locks, takes the pointer, fills in
 * data, sets the length and unlocks, or calls Write, which does the locking itself.
 * CHeapMediaSample keeps a plain heap buffer that has an address from Allocate until Free, with a
 * short spin lock around its fields and a separate reset lock for callers.
 */
#include "tessal/engine/media_sample.h"

#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/mapped_memory.h"

const IID IID_ITryLockable = {
    0x2EBDBA11, 0x1CC0, 0x499E, {0xB1, 0x0C, 0x94, 0xBE, 0x06, 0x57, 0x12, 0x17}};
const IID IID_ITimedLockable = {
    0xA4C26F57, 0x18CE, 0x4066, {0xBA, 0xCC, 0xD1, 0xB4, 0x35, 0x71, 0x5C, 0xA0}};

namespace tsl {

const IID IID_IMediaSample = {
    0x38A01642, 0x7C0E, 0x4625, {0xA0, 0x38, 0xEF, 0xD7, 0xE4, 0xB4, 0xAA, 0xEE}};

namespace {
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr std::uint32_t kHeapSlack = 1024;

// With a heap the block is not persistent, so its file mapping comes and goes with the views;
// without one it is a persistent page-file block. The reference added here is the one CChunk takes
// over. A null result makes CChunk::Allocate fail.
CZorMappedMemory* NewBlock(IHeap* heap) {
  CZorMappedMemory* block = heap ? new (std::nothrow) CZorMappedMemory(heap, false)
                                 : new (std::nothrow) CZorMappedMemory(nullptr);
  if (block) block->AddRef();
  return block;
}
}  // namespace

// ---- CChunk

CChunk::CChunk(CZorMappedMemory* memory) : m_pMemory(memory) {}

CChunk::~CChunk() {
  if (m_pView) m_pView->Release();
  if (m_pMemory) m_pMemory->Release();
}

HRESULT CChunk::QueryInterface(REFIID, void**) {
  return E_NOINTERFACE;
}

// Reserves storage without mapping it; the data pointer appears at the next first lock. The length
// is reset even when the block keeps storage of the same size.
bool CChunk::Allocate(std::uint32_t size) {
  if (!m_pMemory || !m_pMemory->Allocate(size, false)) return false;
  m_nCapacity = size;
  m_nLength = 0;
  m_nLastWrite = 0;
  return true;
}

void CChunk::Free() {
  // Uses the base mutex directly because CChunk::Lock would map the memory that is about to go.
  // The block object itself is kept, so Allocate can be called again.
  CZorMutex::Lock();
  if (m_pView) Unmap();  // storage goes only without a view
  if (m_pMemory) m_pMemory->Deallocate();
  m_nCapacity = 0;
  m_nLength = 0;
  CZorMutex::Unlock();
}

HRESULT CChunk::Write(const void* source, std::uint32_t count, std::uint32_t offset,
                      std::uint32_t limit) {
  // Storage must exist before the lock is taken, since it is the first lock that maps it. If this
  // allocation fails, the capacity stays 0 and a nonzero limit is rejected below.
  if (m_nCapacity == 0) Allocate(limit);
  // The qualified call bypasses the CMediaSample override, so a Write does not raise the lock
  // count that GetPointer checks.
  if (!CChunk::TryLock(LockTimeOut)) {
    CZorMutex::s_nTimedOutCount.fetch_add(1);
    return WAIT_TIMEOUT;
  }
  HRESULT result = S_OK;
  // An offset past the length is refused because it would leave a gap of unwritten bytes. The sum
  // is done in 64 bits: offset 0xFFFFFFFF plus count 2 would wrap to 1 in 32 bits and pass.
  if (limit > m_nCapacity || offset > m_nLength ||
      std::uint64_t{offset} + count > std::uint64_t{limit} || (count != 0 && !source)) {
    result = ERROR_INVALID_PARAMETER;
  } else if (count != 0 && !m_pData) {
    result = E_FAIL;
  } else {
    if (count != 0) std::memcpy(m_pData + offset, source, count);
    // Larger offsets were refused above, so this holds only for an append: 50 bytes at offset 100
    // of 100 make the length 150.
    if (offset >= m_nLength) m_nLength += count;
    m_nLastWrite = plat::TickCount();
  }
  CChunk::Unlock();
  return result;
}

HRESULT CChunk::SetActualDataLength(std::uint32_t length) {
  if (length > m_nCapacity) return ERROR_INVALID_PARAMETER;
  m_nLength = length;
  return S_OK;
}

void CChunk::Map() {
  if (!m_pMemory || !m_pMemory->IsReserved()) {
    Unmap();
    return;
  }
  // The new view is made before the old one is released, so a heap block's shared mapping keeps at
  // least one user and is not closed and reopened in between.
  auto* view = new (std::nothrow) CZorMappedMemoryView(m_pMemory);
  if (view) view->AddRef();
  if (m_pView) m_pView->Release();
  m_pView = view;
  m_pData = view ? static_cast<std::uint8_t*>(view->GetData()) : nullptr;
}

void CChunk::Unmap() {
  m_pData = nullptr;
  if (m_pView) {
    m_pView->Release();
    m_pView = nullptr;
  }
}

// Called with the mutex held, which keeps the test and the increment together. A failed mapping
// does not fail the lock; it shows up as a null data pointer, which Write and GetPointer answer
// with E_FAIL.
void CChunk::MapIfFirst() {
  if (m_nMapCount.load() == 0) Map();
  m_nMapCount.fetch_add(1);
}

void CChunk::Lock() {
  CChunk::TryLock(kInfinite);
}

bool CChunk::TryLock() {
  if (!CZorMutex::TryLock()) return false;
  MapIfFirst();
  return true;
}

bool CChunk::TryLock(unsigned milliseconds) {
  if (!CZorMutex::TryLock(milliseconds)) return false;
  MapIfFirst();
  return true;
}

void CChunk::Unlock() {
  // With two nested locks the inner unlock takes the count from 2 to 1 and keeps the view; the
  // outer one unmaps. This happens before the mutex is released, so the next holder maps afresh
  // and may get another address.
  if (m_nMapCount.fetch_sub(1) == 1 && m_pData) Unmap();
  CZorMutex::Unlock();
}

// ---- CMediaSample

std::atomic<std::int64_t> CMediaSample::s_nInstances{0};

CMediaSample::CMediaSample(std::uint32_t size, IHeap* heap, HRESULT* status)
    : CZorUnknown(L"CMediaSample", nullptr), CChunk(NewBlock(heap)) {
  s_nInstances.fetch_add(1);
  HRESULT result = S_OK;
  // Tested separately because Allocate would also refuse size 0, but that would be reported as
  // E_OUTOFMEMORY.
  if (size == 0)
    result = ERROR_INVALID_PARAMETER;
  else if (!Allocate(size))
    result = E_OUTOFMEMORY;
  if (status) *status = result;
}

CMediaSample::CMediaSample(IHeap* heap)
    : CZorUnknown(L"CMediaSample", nullptr), CChunk(NewBlock(heap)) {
  s_nInstances.fetch_add(1);
}

CMediaSample::~CMediaSample() {
  std::int64_t n = s_nInstances.load();
  while (!s_nInstances.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT CMediaSample::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaSample) return ZorGetInterface(static_cast<IMediaSample*>(this), out);
  if (iid == IID_ILockable || iid == IID_ITryLockable || iid == IID_ITimedLockable) {
    // Counted through the owner: release it through the sample.
    CChunk* chunk = this;
    if (iid == IID_ILockable)
      *out = static_cast<ILockable*>(chunk);
    else if (iid == IID_ITryLockable)
      *out = static_cast<ITryLockable*>(chunk);
    else
      *out = static_cast<ITimedLockable*>(chunk);
    GetOwner()->AddRef();
    return S_OK;
  }
  if (iid == IID_IUnknown) return ZorGetInterface(static_cast<IMediaSample*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// The user word has its own spin lock, so reading or setting it does not wait for a writer that
// holds the chunk.
HRESULT CMediaSample::SetUserData(std::uintptr_t word) {
  m_userLock.Lock();
  m_nUserData = word;
  m_userLock.Unlock();
  return S_OK;
}

std::uintptr_t CMediaSample::GetUserData() {
  m_userLock.Lock();
  const std::uintptr_t word = m_nUserData;
  m_userLock.Unlock();
  return word;
}

// The address holds only until the last unlock, which unmaps it. On failure *data is left
// untouched.
HRESULT CMediaSample::GetPointer(std::uint8_t** data) {
  if (!data) return E_POINTER;
  if (m_nLockCount.load() == 0) return ERROR_INVALID_STATE;
  std::uint8_t* address = GetData();
  if (!address) return E_FAIL;
  *data = address;
  return S_OK;
}

void CMediaSample::Lock() {
  CChunk::Lock();
  m_nLockCount.fetch_add(1);
}

bool CMediaSample::TryLock() {
  if (!CChunk::TryLock()) return false;
  m_nLockCount.fetch_add(1);
  return true;
}

bool CMediaSample::TryLock(unsigned milliseconds) {
  if (!CChunk::TryLock(milliseconds)) return false;
  m_nLockCount.fetch_add(1);
  return true;
}

void CMediaSample::Unlock() {
  // The count drops before the chunk lock is given up, and the lock methods raise it only after
  // gaining that lock.
  m_nLockCount.fetch_sub(1);
  CChunk::Unlock();
}

// ---- CHeapMediaSample

std::atomic<std::int32_t> CHeapMediaSample::s_nLive{0};
// Both limits share one atomic word so that a reader gets a matching pair. Limits of 8 and 65536
// are stored as 0x0000000800010000.
std::atomic<std::uint64_t> CHeapMediaSample::s_nLimits{0};

CHeapMediaSample::CHeapMediaSample(IUnknown* outer) : CZorUnknown(L"CHeapMediaSample", outer) {
  s_nLive.fetch_add(1);
}

CHeapMediaSample::~CHeapMediaSample() {
  if (m_bOwnsBuffer) delete[] m_pBuffer;
  s_nLive.fetch_sub(1);
}

// *result is written only on failure; on success the caller's value stays as it was.
IZorNonDelegatingUnknown* CHeapMediaSample::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* sample = new (std::nothrow) CHeapMediaSample(outer);
  if (!sample && result) *result = E_OUTOFMEMORY;
  return sample;
}

HRESULT CHeapMediaSample::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaSample) return ZorGetInterface(static_cast<IMediaSample*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Needs no sample lock, unlike CMediaSample. The pointer stays good until Free, ClearData or
// destruction.
HRESULT CHeapMediaSample::GetPointer(std::uint8_t** data) {
  if (!data) return E_POINTER;
  m_lock.Lock();
  const bool ok = m_pBuffer && m_nSize != 0;
  if (ok) *data = m_pBuffer;
  m_lock.Unlock();
  return ok ? S_OK : static_cast<HRESULT>(ERROR_INVALID_STATE);
}

HRESULT CHeapMediaSample::Write(const void* source, std::uint32_t count, std::uint32_t offset,
                                std::uint32_t limit) {
  // Stricter than CChunk::Write, which accepts a count of 0.
  if (!source || count == 0 || limit == 0 || std::uint64_t{offset} + count > limit)
    return ERROR_INVALID_PARAMETER;
  m_lock.Lock();
  HRESULT result = S_OK;
  if (m_nSize == 0) result = Allocate(limit);
  if (result == S_OK) {
    if (limit > m_nSize || offset > m_nLength) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      std::memcpy(m_pBuffer + offset, source, count);
      if (m_nLength <= offset) m_nLength += count;
    }
  }
  m_lock.Unlock();
  return result;
}

std::uint32_t CHeapMediaSample::GetSize() {
  m_lock.Lock();
  const std::uint32_t size = m_nSize;
  m_lock.Unlock();
  return size;
}

std::uint32_t CHeapMediaSample::GetActualDataLength() {
  m_lock.Lock();
  const std::uint32_t length = m_nLength;
  m_lock.Unlock();
  return length;
}

HRESULT CHeapMediaSample::SetActualDataLength(std::uint32_t length) {
  m_lock.Lock();
  const bool ok = m_pBuffer && length <= m_nSize;
  if (ok) m_nLength = length;
  m_lock.Unlock();
  return ok ? S_OK : static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
}

bool CHeapMediaSample::TryLockFor(unsigned milliseconds) {
  return m_ResetLock.TryLock(milliseconds);
}

// Takes the same reset lock as Lock and Unlock. It is separate from m_lock, so holding it does not
// block the accessors.
bool CHeapMediaSample::TryLockNow() {
  return m_ResetLock.TryLock(0u);
}

HRESULT CHeapMediaSample::Allocate(std::uint32_t size) {
  if (size == 0) return ERROR_INVALID_PARAMETER;
  m_lock.Lock();
  HRESULT result = S_OK;
  // One buffer at a time: a held buffer must be freed before another size can be allocated.
  if (m_pBuffer || m_nSize != 0) {
    result = ERROR_INVALID_STATE;
  } else {
    // The slack is not reported: size 4096 allocates 5120 bytes, while GetSize gives 4096. The new
    // bytes are not cleared.
    m_pBuffer = new (std::nothrow) std::uint8_t[std::size_t{size} + kHeapSlack];
    m_bOwnsBuffer = m_pBuffer != nullptr;
    if (m_pBuffer)
      m_nSize = size;
    else
      result = ERROR_OUTOFMEMORY;
  }
  m_lock.Unlock();
  return result;
}

// Also runs for ClearData, which here gives up the buffer, whereas in CMediaSample it only resets
// the length.
HRESULT CHeapMediaSample::Free() {
  m_lock.Lock();
  m_nLength = 0;
  m_nSize = 0;
  if (m_bOwnsBuffer) delete[] m_pBuffer;
  m_bOwnsBuffer = false;
  m_pBuffer = nullptr;
  m_lock.Unlock();
  return S_OK;
}

void CHeapMediaSample::SetHeapSampleLimits(std::uint32_t maxCount, std::uint32_t maxSize) {
  s_nLimits.store((std::uint64_t{maxCount} << 32) | maxSize);
}

void CHeapMediaSample::GetHeapSampleLimits(std::uint32_t* maxCount, std::uint32_t* maxSize) {
  const std::uint64_t limits = s_nLimits.load();
  if (maxCount) *maxCount = static_cast<std::uint32_t>(limits >> 32);
  if (maxSize) *maxSize = static_cast<std::uint32_t>(limits);
}

}  // namespace tsl
