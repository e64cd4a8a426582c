/*
 * Opens a file on disk on demand, shares one handle among counted holders, and keeps a registry of
 * such links by path. Read takes and gives back an open count around its own work, so an unheld
 * link opens and closes the file for that one call, while a holder keeps the handle across many.
 * The read lock serialises work on the handle; the inner lock guards the handle, the path and the
 * cached zavazuor. Where both are held, the read lock is taken first, and new code must keep that
 * order to avoid a deadlock.
 */
#include "tessal/engine/file_link.h"

#include <new>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tessal/engine/class_factory.h"

const IID IID_ILockable = {
    0x0E09FC79, 0x15ED, 0x4790, {0xA0, 0x4B, 0xAA, 0x04, 0x28, 0xFA, 0x52, 0x01}};

namespace tsl {

const IID IID_IFileLink = {
    0x202B761A, 0x5829, 0x4505, {0x96, 0xC0, 0x86, 0x1A, 0xB5, 0x4A, 0xA3, 0x4E}};
const IID IID_IFileLinkManager = {
    0x0AF72168, 0xDB26, 0x41C4, {0xAC, 0xDE, 0xDD, 0xC1, 0xC3, 0xC7, 0xAA, 0xDD}};

// ---- CFileLink ----

CFileLink::CFileLink(const wchar_t* path, IUnknown* outer)
    : CZorUnknown(L"CFileLink", outer), m_sPath(path ? path : L"") {}

CFileLink::~CFileLink() {
  // Covers a handle that is still open at the end, such as one OnReset had to leave because it did
  // not get the read lock.
  if (m_hFile) std::fclose(m_hFile);
  m_hFile = nullptr;
  // A zavazuor holds a reference on its link, so none can be cached any more.
  m_pZavazuor = nullptr;
}

HRESULT CFileLink::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileLink) return ZorGetInterface(static_cast<IFileLink*>(this), out);
  if (out && iid == IID_ILockable) {
    *out = static_cast<ILockable*>(this);
    GetOwner()->AddRef();
    return S_OK;
  }
  if (iid == IID_IResettable) return CResettable::NonDelegatingQueryInterface(iid, out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

void CFileLink::Lock() {
  CZorUntimedLock guard(m_InnerLock);
  // fetch_add returns the old count, so only the step from 0 to 1 opens the file; a second holder
  // sees 1 and leaves. The count rises even when the open then fails, so each Lock needs its own
  // Unlock.
  if (m_nOpenCount.fetch_add(1) != 0) return;
  if (m_sPath.empty() || m_hFile) return;
  m_nLastError.store(0);
  DWORD error = 0;
  // Read-only, existing files only; other readers and writers are not shut out.
  m_hFile = plat::OpenFile(m_sPath, L"rb", &error);
  if (!m_hFile) m_nLastError.store(error ? error : ERROR_FILE_NOT_FOUND);
  m_nFilePosition.store(0);
}

void CFileLink::Unlock() {
  CZorUntimedLock guard(m_InnerLock);
  // Without this check a stray Unlock would wrap the count from 0 to 0xFFFFFFFF, and the next Lock
  // would not see 0 and would not open the file.
  if (m_nOpenCount.load() == 0) return;  // not held: nothing to close
  if (m_nOpenCount.fetch_sub(1) != 1) return;
  if (m_hFile) {
    // No read runs now: every Read holds an open count.
    std::fclose(m_hFile);
    m_hFile = nullptr;
    m_nLastError.store(0);
  }
  // A failed open stays the last error, so one-shot readers can still ask for it.
}

HRESULT CFileLink::GetHandle(FileLinkHandle* handle) {
  if (!handle) return E_POINTER;
  CZorUntimedLock guard(m_InnerLock);
  if (m_nOpenCount.load() == 0) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  *handle = m_hFile;
  return m_hFile ? S_OK : S_FALSE;
}

std::uint64_t CFileLink::GetSize() {
  // A known size is returned without a lock and is not looked up again. kUnknownSize doubles as
  // the mark for "not looked up yet", so a failure is not remembered and the next call tries
  // again.
  const std::uint64_t cached = m_nFileSize.load();
  if (cached != kUnknownSize) return cached;

  std::uint64_t size = kUnknownSize;
  DWORD error = 0;
  bool fromHandle = false;
  {
    // Seeking to the end moves the position of the shared handle, so reads are kept out meanwhile,
    // and the inner lock keeps Unlock from closing the handle.
    CZorLock read(m_ReadLock, LockTimeOut);
    if (!read.IsLocked()) return kUnknownSize;
    CZorUntimedLock guard(m_InnerLock);
    if (m_hFile) {
      fromHandle = true;
      if (std::fseek(m_hFile, 0, SEEK_END) == 0) {
        const long end = std::ftell(m_hFile);
        if (end >= 0) size = static_cast<std::uint64_t>(end);
      }
      if (size == kUnknownSize) error = ERROR_INVALID_HANDLE;
    }
  }
  // A closed file is sized by its path. The path is copied under the inner lock because OnReset
  // may clear it, and the lookup runs after the spin lock is released so that no other thread
  // spins through a disk access.
  if (!fromHandle) {
    std::wstring path;
    {
      CZorUntimedLock guard(m_InnerLock);
      path = m_sPath;
    }
    std::uint64_t bytes = 0;
    error = plat::GetFileSize(path, bytes);
    if (error == ERROR_SUCCESS) size = bytes;
  }
  if (size == kUnknownSize) {
    m_nLastError.store(error ? error : ERROR_FILE_NOT_FOUND);
    return kUnknownSize;
  }
  m_nFileSize.store(size);
  return size;
}

std::uint32_t CFileLink::Read(void* buffer, std::uint64_t position, std::uint32_t count) {
  // The open count is taken before the wait for the read lock and given back after the read, also
  // when that wait expires and 0 is returned.
  Lock();
  std::uint32_t read = 0;
  {
    CZorLock guard(m_ReadLock, LockTimeOut);
    if (guard.IsLocked()) {
      FileLinkHandle file;
      {
        // The inner lock is needed only to fetch the pointer. Afterwards the open count stops
        // Unlock from closing the handle, and the read lock stops OnReset.
        CZorUntimedLock inner(m_InnerLock);
        file = m_hFile;
      }
      if (file && count) {
        const DWORD error = plat::ReadFileAt(file, position, buffer, count, &read);
        if (error != ERROR_SUCCESS) {
          m_nLastError.store(error);
        } else {
          m_nFilePosition.store(position + read);
        }
      }
    }
  }
  Unlock();
  return read;
}

HRESULT CFileLink::GetZavazuor(IFileZavazuor** zavazuor) {
  if (!zavazuor) return E_POINTER;
  *zavazuor = nullptr;
  CZorUntimedLock guard(m_InnerLock);
  if (!m_pZavazuor) {
    // The cached pointer is not counted; the AddRef further down belongs to the caller.
    auto* made = new (std::nothrow) CBaseVirtualFile(this, 0, kUnknownSize);
    if (!made) return E_FAIL;
    made->m_pCacheOwner = this;
    m_pZavazuor = made;
  }
  // Under the inner lock the cached object cannot be on its way out (see CBaseVirtualFile).
  IFileZavazuor* itf = m_pZavazuor;
  itf->AddRef();
  *zavazuor = itf;
  return S_OK;
}

void CFileLink::OnReset() {
  // The read lock keeps a read from using the handle while it is closed.
  CZorLock read(m_ReadLock, LockTimeOut);
  CZorUntimedLock guard(m_InnerLock);
  m_pZavazuor = nullptr;  // its holders keep it; the cache forgets it
  // With the path gone, a later Lock still counts its holder but opens nothing.
  m_sPath.clear();
  m_nLastError.store(0);
  // Without the read lock a read may still use the handle: the destructor closes it then.
  if (m_hFile && read.IsLocked()) {
    std::fclose(m_hFile);
    m_hFile = nullptr;
  }
}

// ---- CFileLinkManager ----

bool CFileLinkManager::NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  // Two spellings that differ only in case are neither less than the other, so the map takes them
  // as one key and keeps the spelling that came first.
  return plat::CompareNoCase(a, b) < 0;
}

CFileLinkManager::CFileLinkManager(IUnknown* outer) : CZorUnknown(L"CFileLinkManager", outer) {}

CFileLinkManager::~CFileLinkManager() {
  for (auto& entry : m_links) {
    CFileLink* link = entry.second;
    // Reset comes first because the Release may destroy the link. Somebody who still holds the
    // link is left with one that has no path.
    static_cast<IResettable*>(link)->Reset();
    static_cast<IFileLink*>(link)->Release();
  }
  m_links.clear();
}

IZorNonDelegatingUnknown* CFileLinkManager::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* object = new (std::nothrow) CFileLinkManager(outer);
  if (!object && result) *result = E_OUTOFMEMORY;
  return object;
}

HRESULT CFileLinkManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileLinkManager)
    return ZorGetInterface(static_cast<IFileLinkManager*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFileLinkManager::GetLink(const wchar_t* path, IFileLink** link) {
  if (link) *link = nullptr;
  if (!path) return E_POINTER;
  if (!*path) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  CZorLock lock(m_mutex, LockTimeOut);
  if (!lock.IsLocked()) return lock.Result();
  auto it = m_links.find(path);
  if (it == m_links.end()) {
    auto* made = new (std::nothrow) CFileLink(path);
    if (!made) return E_OUTOFMEMORY;
    // This reference is the registry's own, given back by RemoveLink, Clear or the destructor. The
    // one added below is the caller's.
    static_cast<IFileLink*>(made)->AddRef();
    it = m_links.emplace(path, made).first;
  }
  if (link) {
    IFileLink* itf = it->second;
    itf->AddRef();
    *link = itf;
  }
  return S_OK;
}

HRESULT CFileLinkManager::RemoveLink(const wchar_t* path) {
  if (!path) return E_POINTER;
  if (!*path) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  CFileLink* removed = nullptr;
  {
    CZorLock lock(m_mutex, LockTimeOut);
    if (!lock.IsLocked()) return lock.Result();
    auto it = m_links.find(path);
    if (it == m_links.end()) return S_FALSE;
    removed = it->second;
    m_links.erase(it);
  }
  // Released after the mutex is free, because this may be the last reference and the link's
  // destructor should not run under the registry's lock.
  static_cast<IFileLink*>(removed)->Release();
  return S_OK;
}

std::uint32_t CFileLinkManager::GetCount() {
  CZorLock lock(m_mutex, LockTimeOut);
  if (!lock.IsLocked()) return 0;
  return static_cast<std::uint32_t>(m_links.size());
}

HRESULT CFileLinkManager::Clear() {
  std::vector<CFileLink*> removed;
  {
    CZorLock lock(m_mutex, LockTimeOut);
    if (!lock.IsLocked()) return lock.Result();
    for (auto& entry : m_links) removed.push_back(entry.second);
    m_links.clear();
  }
  // Unlike the destructor, this does not reset the links: holders can go on reading, and a later
  // GetLink for the same path makes a separate link.
  for (CFileLink* link : removed) static_cast<IFileLink*>(link)->Release();
  return S_OK;
}

}  // namespace tsl

void TslRegisterFileLinkClasses() {
  TessalRegisterClass(CLSID_CFileLinkManager, &tsl::CFileLinkManager::CreateInstance);
}
