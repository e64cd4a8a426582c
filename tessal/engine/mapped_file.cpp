/*
 * Opens, grows and deletes one backing file held through a plat::LockedFile. Operations that
 * change the file run under m_mutex, and some call each other while holding it (Open calls Close,
 * Double calls Grow), so the mutex must let its holder re-enter. The handle is atomic so that
 * GetHandle and IsOpen can read it without the lock. The results 1 and 5023 are positive, so
 * FAILED does not detect them; compare with 0.
 */
#include "tessal/engine/mapped_file.h"

#include <climits>
#include <new>

#include "platform/ipc/locked_file.h"
#include "tessal/base/trace.h"

const IID tsl::IID_IMemoryMappedFile = {
    0x4BF01772, 0x9404, 0x4B58, {0x8C, 0xBD, 0xEA, 0x5D, 0xAA, 0x80, 0x13, 0xE9}};

CMemoryMappedFile::CMemoryMappedFile(IUnknown* outer) : CZorUnknown(L"CMemoryMappedFile", outer) {}

CMemoryMappedFile::~CMemoryMappedFile() {
  Close(true);
  delete m_hFile.exchange(nullptr);  // only when the lock could not be taken above
}

IZorNonDelegatingUnknown* CMemoryMappedFile::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* object = new (std::nothrow) CMemoryMappedFile(outer);
  if (!object && result) *result = E_OUTOFMEMORY;
  return object;
}

HRESULT CMemoryMappedFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == tsl::IID_IMemoryMappedFile)
    return ZorGetInterface(static_cast<tsl::IMemoryMappedFile*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

plat::LockedFile* CMemoryMappedFile::GetHandle() {
  return m_hFile.load();
}

HRESULT CMemoryMappedFile::IsOpen() {
  return m_hFile.load() ? 1 : 0;
}

std::uint64_t CMemoryMappedFile::GetSize() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return 0;
  return m_nSize;
}

HRESULT CMemoryMappedFile::Open(const wchar_t* path) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  // Tested before the path is assigned, so a second Open leaves the path of the open file intact.
  if (m_hFile.load()) return 1;
  m_sPath = path ? path : L"";
  if (m_sPath.empty()) return 1;

  auto* file = new (std::nothrow) plat::LockedFile;
  if (!file) return 1;
  DWORD e = file->Open(m_sPath);
  if (e != ERROR_SUCCESS) {
    delete file;
    dprintfW(1, L"Error openning memory file (%s): %s\n", TslSysError(e).c_str(), m_sPath.c_str());
    return 1;
  }
  // Stored before the size is read, so that Close(true) finds the file and removes it if GetSize
  // fails.
  m_hFile.store(file);
  std::uint64_t size = 0;
  if (file->GetSize(&size) != ERROR_SUCCESS) {
    Close(true);
    return 1;
  }
  m_nSize = size;
  return 0;
}

HRESULT CMemoryMappedFile::Close(bool deleteFile) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  // Cleared before the object is freed, so GetHandle already gives null by then, and before
  // DeleteLocked, which refuses while a handle is set.
  plat::LockedFile* file = m_hFile.exchange(nullptr);
  if (!file) return 0;
  delete file;  // closing a descriptor does not fail in a way that keeps it open
  return deleteFile ? DeleteLocked() : 0;
}

HRESULT CMemoryMappedFile::Double() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  // The mutex is held from reading m_nSize to the end of Grow. 4096 bytes become 8192; a size of 0
  // stays 0.
  return Grow(m_nSize);
}

HRESULT CMemoryMappedFile::Grow(std::uint64_t bytes) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::LockedFile* file = m_hFile.load();
  if (!file) return 1;
  constexpr std::uint64_t kMaxSize = static_cast<std::uint64_t>(LLONG_MAX);
  // Written as a subtraction because the sum could overflow: with a recorded size of 100,
  // LLONG_MAX - 100 more bytes pass this test and one more is refused.
  if (bytes > kMaxSize - m_nSize) {
    dprintfW(1, L"Error setting file pointer: %s\n", TslSysError(ERROR_INVALID_PARAMETER).c_str());
    return 1;
  }
  const std::uint64_t size = m_nSize + bytes;
  if (DWORD e = file->SetSize(size)) {
    dprintfW(1, L"Error setting file valid data: %s\n", TslSysError(e).c_str());
    return 1;
  }
  m_nSize = size;
  return 0;
}

HRESULT CMemoryMappedFile::Delete() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return DeleteLocked();
}

// The caller holds m_mutex. The path outlives Close, so Delete still works on a closed file.
HRESULT CMemoryMappedFile::DeleteLocked() {
  if (m_sPath.empty() || m_hFile.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  // A file another holder keeps open is not deleted (as with a file opened without sharing).
  return plat::RemoveUnlockedFile(m_sPath) == ERROR_SUCCESS ? 0 : 1;
}
