/*
 * Sets up a single heap over a memory-mapped file and hands out references to it. Init creates the
 * heap by class id, which relies on the class registration having run, opens and sizes the file,
 * joins the two and then starts the clean-up thread. The manager's members are filled in after the
 * steps that can fail, and one mutex keeps Init and GetHeap apart.
 */
#include "tessal/engine/heap_manager.h"

#include <atomic>
#include <new>

#include "platform/base/sysinfo.h"
#include "platform/ipc/locked_file.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/mapped_file.h"
#include "tessal/engine/mm_heap.h"

const IID tsl::IID_IHeapManager = {
    0x990B4A45, 0xF1BD, 0x440A, {0xB9, 0x30, 0xE9, 0x9B, 0xDD, 0xBD, 0x65, 0x56}};

namespace {

// Numbers the heap files of this process; the first is 1.
std::atomic<std::int32_t> g_heapFileCount{0};

}  // namespace

void TslRegisterHeapClasses() {
  TessalRegisterClass(CLSID_MMHeap, &MMHeap::CMMHeapHandler::CreateInstance);
  TessalRegisterClass(CLSID_MemoryMappedFile, &CMemoryMappedFile::CreateInstance);
  TessalRegisterClass(CLSID_HeapManager, &CHeapManager::CreateInstance);
}

CCleanupThread::CCleanupThread(const std::wstring& folder)
    : CZorThread("CCleanupThread"), m_sFolder(folder) {}

bool CCleanupThread::InitInstance() {
  CZorThread::InitInstance();
  std::list<std::wstring> files;
  ZorGetDirFileList(m_sFolder.c_str(), L"hep", &files, nullptr, nullptr);
  for (const std::wstring& path : files) plat::RemoveUnlockedFile(path);
  return false;
}

CHeapManager::CHeapManager(IUnknown* outer) : CZorUnknown(L"CHeapManager", outer) {}

CHeapManager::~CHeapManager() {
  // The thread works on its own members, so it must have ended before it is deleted.
  if (m_pCleanup) {
    m_pCleanup->WaitFor();
    delete m_pCleanup;
  }
  for (tsl::IMemoryMappedFile* file : m_files) file->Release();
  if (m_pHeap) m_pHeap->Release();
}

IZorNonDelegatingUnknown* CHeapManager::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* object = new (std::nothrow) CHeapManager(outer);
  if (!object && result) *result = E_OUTOFMEMORY;
  return object;
}

HRESULT CHeapManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == tsl::IID_IHeapManager)
    return ZorGetInterface(static_cast<tsl::IHeapManager*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CHeapManager::Init(const CLSID* heapClass, const wchar_t* folder, std::uint64_t size) {
  if (!heapClass || !folder || !*folder || size == 0)
    return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  if (m_pHeap) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  m_nSize = size;

  tsl::IHeap* heap = nullptr;
  HRESULT hr =
      TessalCreateInstance(*heapClass, nullptr, 1, tsl::IID_IHeap, reinterpret_cast<void**>(&heap));
  if (FAILED(hr) || !heap) return FAILED(hr) ? hr : E_NOINTERFACE;

  auto* file = new (std::nothrow) CMemoryMappedFile(nullptr);
  if (!file) {
    heap->Release();
    return E_OUTOFMEMORY;
  }
  // The reference taken here is the manager's own: the failure path below gives it back, otherwise
  // the destructor does.
  tsl::IMemoryMappedFile* itf = file;
  itf->AddRef();
  ZorCreateDirectory(folder);

  // The process id and the counter make the name unique among running processes: the first heap of
  // process 1234 uses tessal_heap_1234_1.hep. A leftover of that name can come from an ended
  // process whose id was reused, so it is removed before opening.
  const std::int32_t number = ++g_heapFileCount;
  const std::wstring path =
      dformat(L"%s\\tessal_heap_%d_%d.hep", folder, static_cast<int>(plat::ProcessId()), number);
  plat::RemoveUnlockedFile(path);
  hr = itf->Open(path.c_str());
  // Grow takes the missing part, not the final size: a file of 4096 bytes and a request for 65536
  // give 61440.
  if (hr == 0 && itf->GetSize() < size) itf->Grow(size - itf->GetSize());
  // The heap's Init answers 0 for failure, the reverse of the HRESULT calls around it.
  if (hr == 0 && heap->Init(itf, 0, 0, false) == 0) hr = E_FAIL;
  if (hr != 0) {
    // Nothing is kept, so a later Init may try again.
    itf->Release();
    heap->Release();
    return hr;
  }

  m_pHeap = heap;
  m_files.push_back(itf);
  m_paths.push_back(path);
  // The clean-up starts after this manager's file is open, so the pass finds it in use and leaves
  // it. Failing to make the thread does not fail Init.
  auto* cleanup = new (std::nothrow) CCleanupThread(folder);
  if (cleanup && !cleanup->CreateThread(CZorThread::PRIORITY_LOWEST)) {
    delete cleanup;
    cleanup = nullptr;
  }
  m_pCleanup = cleanup;  // Init succeeds once, so there is no earlier thread
  return 0;
}

HRESULT CHeapManager::GetHeap(tsl::IHeap** heap) {
  if (!heap) return E_POINTER;
  *heap = nullptr;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  if (!m_pHeap) return 1;
  m_pHeap->AddRef();
  *heap = m_pHeap;
  return 0;
}
