/*
 * Holds a resizable block of bytes as heap memory or as a mapping, and moves the contents over
 * when size or kind changes. The base class drives this through the virtual MakeMapping, which the
 * derived class overrides to map a temporary file; that class also has its own Resize, because its
 * old and new mappings share one file. Map creates at most one view and Unmap drops it, and the
 * resize paths put back the caller's mapped or unmapped state. There is no locking here, so
 * callers must serialise calls on one block.
 */
#include "viewer/cache/layer_memory.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/safe_name.h"
#include "platform/base/text.h"
#include "platform/ipc/locked_file.h"
#include "platform/ipc/mapping.h"

namespace layers {

// Defined here because the header only forward-declares the plat types, and the unique_ptr members
// need them complete.
CMappedMemory::CMappedMemory() = default;

// Virtual dispatch in a destructor does not reach a derived class, so the derived destructor calls
// its own Free as well.
CMappedMemory::~CMappedMemory() { CMappedMemory::Free(); }

bool CMappedMemory::MakeMapping(std::size_t size, std::unique_ptr<plat::FileMapping>& out) {
  auto mapping = std::make_unique<plat::FileMapping>();
  if (mapping->CreateAnonymous(size) != ERROR_SUCCESS) return false;
  out = std::move(mapping);
  return true;
}

bool CMappedMemory::Resize(std::size_t size, bool useHeap) {
  if (size == 0) return false;
  // Same size and same kind: the block stays as it is, and pointers from Map remain valid. After
  // any other successful resize they are dead.
  if (size == m_size && useHeap == IsHeap() && (useHeap || m_mapping)) return true;
  const bool wasMapped = m_view != nullptr;
  // The old block stays in place until the new one is ready, so a failed allocation or mapping
  // loses nothing. An empty block gives null here and the copy is skipped.
  void* old = Map();
  const std::size_t keep = std::min(size, m_size);
  if (useHeap) {
    // The trailing parentheses zero the memory, so bytes beyond the kept part are 0: growing from
    // 40 to 100 keeps 40 and clears 60.
    std::unique_ptr<std::uint8_t[]> heap(new (std::nothrow) std::uint8_t[size]());
    if (!heap) {
      if (!wasMapped) Unmap();
      return false;
    }
    if (old && keep) std::memcpy(heap.get(), old, keep);
    Unmap();
    m_mapping.reset();
    m_heap = std::move(heap);
  } else {
    std::unique_ptr<plat::FileMapping> mapping;
    if (!MakeMapping(size, mapping)) {
      if (!wasMapped) Unmap();
      return false;
    }
    // The new mapping needs a view for the copy even if the caller had none; it is kept only if a
    // view existed before.
    auto view = std::make_unique<plat::MappedView>();
    if (view->Map(*mapping, plat::ViewAccess::ReadWrite) != ERROR_SUCCESS) {
      if (!wasMapped) Unmap();
      return false;
    }
    if (old && keep && old != view->Data()) std::memcpy(view->Data(), old, keep);
    Unmap();
    m_heap.reset();
    m_mapping = std::move(mapping);
    if (wasMapped) m_view = std::move(view);
  }
  m_size = size;
  return true;
}

void CMappedMemory::Free() {
  Unmap();
  m_mapping.reset();
  m_heap.reset();
  m_size = 0;
}

void* CMappedMemory::Map() {
  if (m_heap) return m_heap.get();
  if (!m_mapping) return nullptr;
  // Repeated calls return the same view and are not counted, so a single Unmap ends it for every
  // holder.
  if (!m_view) {
    auto view = std::make_unique<plat::MappedView>();
    if (view->Map(*m_mapping, plat::ViewAccess::ReadWrite) != ERROR_SUCCESS) return nullptr;
    m_view = std::move(view);
  }
  return m_view->Data();
}

void CMappedMemory::Unmap() { m_view.reset(); }

void CMappedMemory::AppendToFile(const std::wstring& path) {
  // Heap memory counts as mapped, so a view is dropped afterwards only if this call created it.
  const bool wasMapped = m_view != nullptr || m_heap;
  void* data = Map();
  std::FILE* f = plat::OpenFile(path, L"ab");
  if (!f) {
    if (!wasMapped) Unmap();
    throw std::wstring(L"fopen");
  }
  const bool ok = !data || std::fwrite(data, 1, m_size, f) == m_size;
  std::fclose(f);
  if (!wasMapped) Unmap();
  if (!ok || !data) throw std::wstring(L"fwrite");
}

// ---- CTempFileMappedMemory

CTempFileMappedMemory::CTempFileMappedMemory(const std::wstring& recordPath, int layerNumber)
    : m_recordPath(recordPath), m_layerNumber(layerNumber) {}

CTempFileMappedMemory::~CTempFileMappedMemory() { CTempFileMappedMemory::Free(); }

bool CTempFileMappedMemory::MakeMapping(std::size_t size,
                                        std::unique_ptr<plat::FileMapping>& out) {
  // The file is created once and reused by later resizes, including after a spell on the heap;
  // only Free lets go of it.
  if (!m_file) {
    const std::wstring folder =
        plat::JoinPath(plat::FromNativePath(plat::TempDir().string()), L"ViewerMappedMemory");
    plat::CreateDirectories(folder);
    const std::wstring name = plat::EscapeFileName(
        plat::Format(L"%s-%d-%p", m_recordPath.c_str(), m_layerNumber, static_cast<void*>(this)));
    auto file = std::make_unique<plat::LockedFile>();
    const std::wstring path = plat::JoinPath(folder, name);
    plat::RemoveFile(path);  // always anew
    if (file->Open(path) != ERROR_SUCCESS) return false;
    plat::RemoveFile(path);  // deleted when closed
    m_fileName = path;
    m_file = std::move(file);
  }
  // The file's length first, then the mapping.
  if (m_file->SetSize(size) != ERROR_SUCCESS) return false;
  auto mapping = std::make_unique<plat::FileMapping>();
  if (mapping->CreateForFile(m_file->fd(), size, plat::PageAccess::ReadWrite) != ERROR_SUCCESS) {
    // The caller goes on using its old block after a failure, so the file gets back the length
    // that block expects.
    if (m_size) m_file->SetSize(m_size);
    return false;
  }
  out = std::move(mapping);
  return true;
}

bool CTempFileMappedMemory::Resize(std::size_t size, bool useHeap) {
  if (size == 0) return false;
  if (useHeap) return CMappedMemory::Resize(size, true);
  if (size == m_size && m_mapping) return true;
  // Keep the old bytes through a copy: the file itself changes length under the old mapping.
  std::unique_ptr<std::uint8_t[]> saved;
  const std::size_t keep = std::min(size, m_size);
  const bool wasMapped = m_view != nullptr;
  if (keep) {
    void* old = Map();
    if (old) {
      // Only the part that survives is copied: shrinking from 100 to 40 saves 40 bytes.
      saved.reset(new (std::nothrow) std::uint8_t[keep]);
      if (!saved) return false;
      std::memcpy(saved.get(), old, keep);
    }
  }
  Unmap();
  std::unique_ptr<plat::FileMapping> mapping;
  if (!MakeMapping(size, mapping)) {
    // m_mapping is still the old mapping at this point, so this gives the caller a view of it
    // again.
    if (wasMapped) Map();
    return false;
  }
  m_heap.reset();
  m_mapping = std::move(mapping);
  m_size = size;
  if (saved || wasMapped) {
    void* data = Map();
    if (data && saved) std::memcpy(data, saved.get(), keep);
    if (!wasMapped) Unmap();
  }
  return true;
}

void CTempFileMappedMemory::Free() {
  // The view and mapping go before the file they rest on. The next mapped resize starts with a new
  // file.
  CMappedMemory::Free();
  m_file.reset();
}

}  // namespace layers
