// The heap manager creates a heap file in a folder, sizes it, builds a heap over it and
// starts the one-shot clean-up of heap files that earlier processes left behind.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/zor_thread.h"

namespace tsl {

struct IHeap;
struct IMemoryMappedFile;

// {990B4A45-F1BD-440A-B930-E99BDDBD6556}
extern const IID IID_IHeapManager;

struct IHeapManager : XUnknown {
  // 0 on success; 87 for a null class id, an empty folder or a size of 0; 5023 when a heap
  // exists; the heap's creation error; 1 when the heap file cannot be opened; E_FAIL when
  // the heap refuses the file.
  virtual HRESULT Init(const CLSID* heapClass, const wchar_t* folder, std::uint64_t size) = 0;
  // E_POINTER for a null out; 0 with one reference added, or 1 (and null) without a heap.
  virtual HRESULT GetHeap(IHeap** heap) = 0;

 protected:
  ~IHeapManager() = default;
};

}  // namespace tsl

// Deletes the heap files ("*.hep") of one folder once and ends. Files that a process still
// holds open, this one's included, are not deleted.
class CCleanupThread : public CZorThread {
 public:
  explicit CCleanupThread(const std::wstring& folder);
  // Does the whole pass and answers false, so Run is never called.
  bool InitInstance() override;

 private:
  std::wstring m_sFolder;
};

// Init and GetHeap take the mutex with LockTimeOut; when that wait expires they change
// nothing and return 258.
class CHeapManager : public CZorUnknown, public tsl::IHeapManager {
 public:
  explicit CHeapManager(IUnknown* outer = nullptr);
  // Waits for the clean-up thread, then releases the files and the heap.
  ~CHeapManager() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Init(const CLSID* heapClass, const wchar_t* folder, std::uint64_t size) override;
  HRESULT GetHeap(tsl::IHeap** heap) override;

  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

 private:
  CZorMutex m_mutex;
  std::uint64_t m_nSize = 0;
  tsl::IHeap* m_pHeap = nullptr;
  std::list<tsl::IMemoryMappedFile*> m_files;
  std::list<std::wstring> m_paths;
  CCleanupThread* m_pCleanup = nullptr;
};

// Supplies the creation functions of "MemoryMappedFile", "MMHeap" and "HeapManager" to the
// engine's class table. Called once at start-up, before the first heap manager is made.
void TslRegisterHeapClasses();
