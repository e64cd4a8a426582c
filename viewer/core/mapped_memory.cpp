#include "viewer/core/mapped_memory.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/ipc/mapping.h"

namespace {

// Process-wide reference counts of shared storage, one map per kind, each under its own lock.
struct SharedCounts {
  std::mutex lock;
  std::map<const void*, int> counts;

  void Add(const void* storage) {
    if (!storage) return;
    std::lock_guard<std::mutex> guard(lock);
    ++counts[storage];  // a new entry starts at 1
  }
  // True when the reference was the last one (the caller frees the storage). A storage
  // without an entry is not freed.
  bool Remove(const void* storage) {
    if (!storage) return false;
    std::lock_guard<std::mutex> guard(lock);
    auto it = counts.find(storage);
    if (it == counts.end()) return false;
    if (--it->second > 0) return false;
    counts.erase(it);
    return true;
  }
  int Count(const void* storage) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = counts.find(storage);
    return it == counts.end() ? 0 : it->second;
  }
};

SharedCounts& MappingCounts() {
  static SharedCounts counts;
  return counts;
}

SharedCounts& HeapCounts() {
  static SharedCounts counts;
  return counts;
}

}  // namespace

// ---- CMappedMemory

CMappedMemory::CMappedMemory(const CMappedMemory& other) {
  Share(other);
}

CMappedMemory& CMappedMemory::operator=(const CMappedMemory& other) {
  if (this == &other) return *this;
  // References on the new storage first, so that shared storage survives the free.
  MappingCounts().Add(other.m_hMapping);
  HeapCounts().Add(other.m_pHeap);
  Free();
  m_hMapping = other.m_hMapping;
  m_pHeap = other.m_pHeap;
  m_size = other.m_size;
  m_bHeap = other.m_bHeap;
  m_backingFile = other.m_backingFile;
  m_bReadOnly = other.m_bReadOnly;
  m_bTransfer = other.m_bTransfer;
  other.m_bTransfer = false;
  return *this;
}

CMappedMemory::~CMappedMemory() {
  Free();
}

void CMappedMemory::Share(const CMappedMemory& other) {
  m_hMapping = other.m_hMapping;
  m_pHeap = other.m_pHeap;
  m_size = other.m_size;
  m_bHeap = other.m_bHeap;
  m_backingFile = other.m_backingFile;
  m_bReadOnly = other.m_bReadOnly;
  MappingCounts().Add(m_hMapping);
  HeapCounts().Add(m_pHeap);
  m_bTransfer = other.m_bTransfer;
  other.m_bTransfer = false;
}

int CMappedMemory::SharedReferenceCount(const void* storage) {
  return MappingCounts().Count(storage) + HeapCounts().Count(storage);
}

void CMappedMemory::Free() {
  if (MappingCounts().Remove(m_hMapping)) delete m_hMapping;
  m_hMapping = nullptr;
  if (HeapCounts().Remove(m_pHeap)) delete[] m_pHeap;
  m_pHeap = nullptr;
  m_size = 0;
}

bool CMappedMemory::Allocate(std::size_t size, bool heap) {
  if (size == 0) return false;
  const bool hasStorage = m_hMapping || m_pHeap;
  if (heap != m_bHeap || (hasStorage && m_size != size)) Free();
  m_bHeap = heap;
  if (heap) {
    if (!m_pHeap) {
      unsigned char* buffer = new (std::nothrow) unsigned char[size];
      if (!buffer) return false;
      std::memset(buffer, 0, size);
      m_pHeap = buffer;
      HeapCounts().Add(m_pHeap);
      m_size = size;
    }
  } else if (!m_hMapping) {
    auto* mapping = new plat::FileMapping;
    const plat::PageAccess access =
        m_bReadOnly ? plat::PageAccess::ReadOnly : plat::PageAccess::ReadWrite;
    const DWORD error = m_backingFile.empty()
                            ? mapping->CreateAnonymous(size, access)
                            : mapping->CreateForFile(plat::NativePath(m_backingFile), size, access);
    if (error != ERROR_SUCCESS) {
      delete mapping;
      return false;
    }
    m_hMapping = mapping;
    MappingCounts().Add(m_hMapping);
    m_size = size;
  }
  m_bTransfer = true;
  return true;
}

bool CMappedMemory::CopyFrom(std::size_t size, const void* source, bool heap) {
  if (!source || !Allocate(size, heap)) return false;
  CMappedMemoryView view(*this);
  if (!view.GetData()) return false;
  std::memcpy(view.GetData(), source, size);
  return true;
}

bool CMappedMemory::AppendToFile(const std::wstring& path) {
  CMappedMemoryView view(*this);
  std::FILE* file = plat::OpenFile(path, L"ab");
  if (!file) throw std::wstring(L"fopen");
  std::fseek(file, 0, SEEK_END);
  const std::size_t size = view.GetSize();
  const bool written = size == 0 || (view.GetData() && std::fwrite(view.GetData(), size, 1, file) == 1);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::wstring(L"fwrite");
  return true;
}

// ---- CMappedMemoryView

CMappedMemoryView::CMappedMemoryView(const CMappedMemory& block) : m_block(block) {
  if (block.m_size == 0) return;
  if (block.m_bHeap) {
    m_pData = block.m_pHeap;
  } else if (block.m_hMapping) {
    auto* view = new plat::MappedView;
    const plat::ViewAccess access =
        block.m_bReadOnly ? plat::ViewAccess::Read : plat::ViewAccess::ReadWrite;
    if (view->Map(*block.m_hMapping, access, 0, block.m_size) == ERROR_SUCCESS) {
      m_pView = view;
      m_pData = static_cast<unsigned char*>(view->Data());
    } else {
      delete view;
    }
  }
}

CMappedMemoryView::~CMappedMemoryView() {
  delete m_pView;  // unmaps
  m_pView = nullptr;
  m_pData = nullptr;
}

std::size_t CMappedMemoryView::GetSize() const {
  return m_block.m_size;
}
