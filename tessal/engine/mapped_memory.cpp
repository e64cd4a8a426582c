/*
 * Keeps blocks of storage and maps them into the address space through views. Allocate takes
 * either zeroed process memory or mapped storage, which comes from a heap when the block has one,
 * and Deallocate undoes those steps in reverse. A view references its block and maps the block's
 * range. For a block that is not persistent, it also counts as a user of one shared file mapping,
 * which the first view opens and the last one closes. A persistent block opens the mapping in
 * Allocate and keeps it until Deallocate.
 */
#include "tessal/engine/mapped_memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/files.h"
#include "platform/ipc/locked_file.h"
#include "platform/ipc/mapping.h"
#include "tessal/base/trace.h"
#include "tessal/engine/mm_heap.h"

// Indexed by EMappedWhere. Only mapped storage is counted, so blocks held in process memory leave
// these totals alone.
std::atomic<std::uint64_t> CZorMappedMemory::s_nTotalAllocated[3];
std::atomic<std::uint64_t> CZorMappedMemoryView::s_nTotalMappedIn[3];

namespace {

// The sum for MAPPED_ALL is three separate loads, not one snapshot, so it can mix moments while
// other threads allocate. A value outside the enum gives 0.
std::uint64_t ReadTotal(const std::atomic<std::uint64_t> (&totals)[3], EMappedWhere where) {
  if (where == MAPPED_ALL) return totals[0].load() + totals[1].load() + totals[2].load();
  if (where < MAPPED_MEMORY || where > MAPPED_HEAP) return 0;
  return totals[where].load();
}

HRESULT QueryUnknownOnly(IUnknown* self, REFIID iid, void** out) {
  if (iid != IID_IUnknown) return E_NOINTERFACE;
  if (!out) return E_POINTER;
  *out = self;
  self->AddRef();
  return S_OK;
}

}  // namespace

// The file pointer is borrowed from the heap, and the block's own reference on the heap is dropped
// only after Deallocate has finished with it.
CZorMappedMemory::CZorMappedMemory(tsl::IHeap* heap, bool persistent)
    : m_pHeap(heap), m_eWhere(MAPPED_HEAP), m_bPersistent(persistent) {
  if (m_pHeap) {
    m_pHeap->AddRef();
    m_hFile = m_pHeap->GetFileHandle();
  }
}

// The file is not owned: nothing here closes it, so it has to stay open for as long as the block
// may map it.
CZorMappedMemory::CZorMappedMemory(plat::LockedFile* file)
    : m_hFile(file), m_eWhere(MAPPED_FILE), m_bPersistent(true) {}

CZorMappedMemory::~CZorMappedMemory() {
  Deallocate();
  if (m_pHeap) m_pHeap->Release();
}

ULONG CZorMappedMemory::AddRef() {
  return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CZorMappedMemory::Release() {
  const std::int32_t count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count < 0 ? 0 : count);
}

HRESULT CZorMappedMemory::NonDelegatingQueryInterface(REFIID iid, void** out) {
  return QueryUnknownOnly(this, iid, out);
}

std::uint64_t CZorMappedMemory::GetTotalAllocated(EMappedWhere where) {
  return ReadTotal(s_nTotalAllocated, where);
}

bool CZorMappedMemory::OpenMapping() {
  CZorLock lock(m_bPersistent ? nullptr : &m_mappingLock);
  if (!lock.IsLocked()) return false;
  // Only the first user creates the mapping; later ones just raise the count. The count goes up
  // before the mapping exists, so a failure below must take it back, or the next caller would
  // return true with no mapping.
  if (m_nMappingUsers.fetch_add(1) > 0) return true;

  auto mapping = std::unique_ptr<plat::FileMapping>(new (std::nothrow) plat::FileMapping);
  DWORD e = ERROR_NOT_ENOUGH_MEMORY;
  if (mapping) {
    const auto access = m_bReadOnly ? plat::PageAccess::ReadOnly : plat::PageAccess::ReadWrite;
    // The mapping starts at the beginning of the file, so it must reach the end of the block:
    // offset 65536 with size 1000 needs 66536 bytes.
    const std::uint64_t extent = m_nOffset + m_nSize;
    e = m_hFile ? mapping->CreateForFile(m_hFile->fd(), extent, access)
                : mapping->CreateAnonymous(extent, access);
  }
  if (e != ERROR_SUCCESS) {
    m_nMappingUsers.fetch_sub(1);
    dprintfW(1, L"Failed to create file mapping: %s\n", TslSysError(e).c_str());
    return false;
  }
  m_pMapping = std::move(mapping);
  return true;
}

void CZorMappedMemory::CloseMapping() {
  CZorLock lock(m_bPersistent ? nullptr : &m_mappingLock);
  if (!lock.IsLocked()) return;
  // Keeps an unmatched close from pushing the count below zero, which would make a later
  // OpenMapping create a mapping while the count is wrong.
  if (m_nMappingUsers.load() <= 0) return;
  if (m_nMappingUsers.fetch_sub(1) == 1) m_pMapping.reset();
}

bool CZorMappedMemory::Allocate(std::size_t size, bool inMemory) {
  if (size == 0) return false;
  // This has to run before m_bInMemory changes, because Deallocate uses the old mode to decide
  // what to give back. A repeated call with the same mode and size keeps the storage and its
  // contents.
  if (inMemory != m_bInMemory || (m_nSize != 0 && m_nSize != size)) Deallocate();
  m_bInMemory = inMemory;

  if (inMemory) {
    if (m_pBuffer) return true;
    m_pBuffer = std::calloc(1, size);
    if (!m_pBuffer) return false;
    m_nSize = size;
    return true;
  }

  // Storage of this size is held already (a block made on demand has no mapping yet).
  if (m_bReserved) return true;
  std::uint64_t offset = 0;
  DWORD block = 0;
  if (m_pHeap) {
    const std::uint64_t g = m_pHeap->GetGranularity();
    if (g == 0) return false;
    // Rounds up to whole heap units: size 5000 with granularity 4096 gives 2 units, 8192 bytes.
    // The heap takes a 32-bit size, so a larger result is refused rather than cut off by the cast.
    const std::uint64_t rounded = (size + g - 1) / g * g;
    if (rounded > 0xFFFFFFFFu) return false;
    block = m_pHeap->Alloc(static_cast<DWORD>(rounded), nullptr, 1);
    if (block == 0) return false;
    offset = m_pHeap->GetOffset(block);
    if (offset == 0) {
      m_pHeap->Free(block);
      return false;
    }
  }
  // Set before OpenMapping, which computes the extent of the mapping from the offset and size. If
  // that fails, the three fields are cleared again and the heap block is returned.
  m_nHeapBlock = block;
  m_nOffset = offset;
  m_nSize = size;
  if (m_bPersistent && !OpenMapping()) {
    if (m_pHeap && block) {
      m_pHeap->ReleaseOffset(block);
      m_pHeap->Free(block);
    }
    m_nHeapBlock = 0;
    m_nOffset = 0;
    m_nSize = 0;
    return false;
  }
  m_bReserved = true;
  // Counts the requested size, not the rounded one. Deallocate subtracts m_nSize, which is the
  // same number, so the total balances.
  s_nTotalAllocated[m_eWhere].fetch_add(size);
  return true;
}

// Can be called repeatedly: without a reservation or buffer it only clears the size. The size must
// stay intact until the total has been reduced.
void CZorMappedMemory::Deallocate() {
  if (!m_bInMemory && m_bReserved) {
    if (m_bPersistent) CloseMapping();
    if (m_pHeap && m_nHeapBlock) {
      m_pHeap->ReleaseOffset(m_nHeapBlock);
      m_pHeap->Free(m_nHeapBlock);
    }
    m_nHeapBlock = 0;
    m_nOffset = 0;
    s_nTotalAllocated[m_eWhere].fetch_sub(m_nSize);
    m_bReserved = false;
  }
  if (m_bInMemory) {
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
  }
  m_nSize = 0;
}

bool CZorMappedMemory::SaveToFile(const wchar_t* path) {
  CZorMappedMemoryView* view = new CZorMappedMemoryView(this);
  view->AddRef();
  struct Releaser {
    CZorMappedMemoryView* v;
    ~Releaser() { v->Release(); }
  } releaser{view};

  // The file is opened before the data is checked, so an empty block still opens it and then ends
  // in the "fwrite" exception. The releaser drops the view on each way out, exceptions included.
  std::FILE* file = plat::OpenFile(path ? path : L"", L"ab+");
  if (!file) throw std::wstring(L"fopen");
  std::fseek(file, 0, SEEK_END);
  const std::size_t size = view->GetSize();
  const bool written =
      view->GetData() && size != 0 && std::fwrite(view->GetData(), 1, size, file) == size;
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // own failure counts too, since buffered bytes may reach the file only then.
  if (std::fclose(file) != 0 || !written) throw std::wstring(L"fwrite");
  return true;
}

// The mapped range of a view.
struct CZorMappedMemoryView::SView {
  plat::MappedView view;
};

CZorMappedMemoryView::CZorMappedMemoryView(CZorMappedMemory* block) : m_pBlock(block) {
  if (!block) return;
  block->AddRef();
  if (block->m_nSize == 0) return;
  // The view lends out the block's own buffer. m_pView stays null, so the destructor has nothing
  // to unmap or subtract.
  if (block->m_bInMemory) {
    m_pData = block->m_pBuffer;
    return;
  }
  if (!block->m_bReserved) return;
  // Takes one use of the shared mapping. It is given back below if mapping the range fails,
  // otherwise by the destructor.
  if (!block->m_bPersistent && !block->OpenMapping()) return;
  DWORD e = ERROR_INVALID_HANDLE;
  auto view = std::unique_ptr<SView>(new (std::nothrow) SView);
  if (view && block->m_pMapping) {
    const auto access = block->m_bReadOnly ? plat::ViewAccess::Read : plat::ViewAccess::ReadWrite;
    e = view->view.Map(*block->m_pMapping, access, block->m_nOffset, block->m_nSize);
  } else if (!view) {
    e = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (e != ERROR_SUCCESS) {
    plat::DebugOutput(L"MapViewOfFile() failed: " + TslSysError(e) + L"\n");
    if (!block->m_bPersistent) block->CloseMapping();
    return;
  }
  m_pData = view->view.Data();
  m_pView = std::move(view);
  s_nTotalMappedIn[block->m_eWhere].fetch_add(block->m_nSize);
}

CZorMappedMemoryView::~CZorMappedMemoryView() {
  // The order matters: the size is read while the range still exists, the range is unmapped before
  // its use of the mapping ends, and the block is released last because the steps before it need
  // its fields.
  if (m_pView) {
    const std::size_t mapped = m_pView->view.Size();
    m_pView.reset();
    s_nTotalMappedIn[m_pBlock->m_eWhere].fetch_sub(mapped);
    if (!m_pBlock->m_bPersistent) m_pBlock->CloseMapping();
  }
  if (m_pBlock) m_pBlock->Release();
}

ULONG CZorMappedMemoryView::AddRef() {
  return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CZorMappedMemoryView::Release() {
  const std::int32_t count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count < 0 ? 0 : count);
}

std::size_t CZorMappedMemoryView::GetSize() {
  // Reports the block's size even when mapping failed, so callers must test GetData and not rely
  // on a nonzero size.
  return m_pBlock ? m_pBlock->m_nSize : 0;
}

HRESULT CZorMappedMemoryView::NonDelegatingQueryInterface(REFIID iid, void** out) {
  return QueryUnknownOnly(this, iid, out);
}

std::uint64_t CZorMappedMemoryView::GetTotalMappedIn(EMappedWhere where) {
  return ReadTotal(s_nTotalMappedIn, where);
}
