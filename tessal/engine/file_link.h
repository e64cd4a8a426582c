// File links: one file on disk, named by its path, opened read-only while somebody holds it
// and shared by all its readers; and the engine's registry of links, one per path (compared
// without regard to case).
//
// A link is closed until its first Lock (directly or through a Read) and closed again at the
// last Unlock. Its whole-file zavazuor (GetZavazuor) is made on first use and reused while
// somebody holds it; the link does not own it, so link and zavazuor never keep each other
// alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/virtual_file.h"

// {0E09FC79-15ED-4790-A04B-AA0428FA5201}: a link answers it with its ILockable, counting a
// reference on the link (release it through the link's owner).
extern const IID IID_ILockable;

namespace tsl {

// {202B761A-5829-4505-96C0-861AB54AA34E}
extern const IID IID_IFileLink;
// {0AF72168-DB26-41C4-ACDE-DDC1C3C7AADD}
extern const IID IID_IFileLinkManager;

// The open file of a link.
using FileLinkHandle = std::FILE*;

struct IFileLink : XUnknown {
  // E_POINTER for null; 5023 while the link is not open; else 0 with the handle written
  // (1 when the handle is null: the open failed).
  virtual HRESULT GetHandle(FileLinkHandle* handle) = 0;
  // The file size, kUnknownSize on failure; looked up once.
  virtual std::uint64_t GetSize() = 0;
  // Opens the file for the call when nobody holds it; returns the bytes read.
  virtual std::uint32_t Read(void* buffer, std::uint64_t position, std::uint32_t count) = 0;
  virtual DWORD GetError() = 0;
  // E_POINTER for null, E_FAIL when no zavazuor could be made, else 0 with a reference.
  virtual HRESULT GetZavazuor(IFileZavazuor** zavazuor) = 0;

 protected:
  ~IFileLink() = default;
};

struct IFileLinkManager : XUnknown {
  // E_POINTER for a null path, 87 for an empty one, E_OUTOFMEMORY when a new link cannot be
  // made; else 0 and, when link is given, the link with a reference.
  virtual HRESULT GetLink(const wchar_t* path, IFileLink** link) = 0;
  // E_POINTER, 87 as above; 0 when removed, 1 when the path was not registered.
  virtual HRESULT RemoveLink(const wchar_t* path) = 0;
  virtual std::uint32_t GetCount() = 0;
  virtual HRESULT Clear() = 0;

 protected:
  ~IFileLinkManager() = default;
};

class CFileLink : public CZorUnknown, public IFileLink, public ILockable, public CResettable {
 public:
  explicit CFileLink(const wchar_t* path, IUnknown* outer = nullptr);
  ~CFileLink() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IFileLink, ILockable, IResettable, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetHandle(FileLinkHandle* handle) override;
  std::uint64_t GetSize() override;
  std::uint32_t Read(void* buffer, std::uint64_t position, std::uint32_t count) override;
  DWORD GetError() override { return m_nLastError.load(); }
  HRESULT GetZavazuor(IFileZavazuor** zavazuor) override;

  // Opens the file when the open count goes from 0 to 1; Unlock closes it at 0.
  void Lock() override;
  void Unlock() override;

  std::uint32_t GetOpenCount() const { return m_nOpenCount.load(); }
  // The position after the last read (position + bytes read).
  std::uint64_t GetFilePosition() const { return m_nFilePosition.load(); }

 protected:
  // Forgets the cached zavazuor, the path, the last error and the handle (closing it).
  void OnReset() override;

 private:
  friend class CBaseVirtualFile;

  CZorSpinLock m_InnerLock;  // open count, handle, cached zavazuor
  CZorMutex m_ReadLock;      // seek-and-read pairs
  std::atomic<std::uint64_t> m_nFilePosition{0};
  FileLinkHandle m_hFile = nullptr;
  std::wstring m_sPath;
  std::atomic<std::uint32_t> m_nOpenCount{0};
  std::atomic<DWORD> m_nLastError{0};
  std::atomic<std::uint64_t> m_nFileSize{kUnknownSize};
  CBaseVirtualFile* m_pZavazuor = nullptr;  // not owned; see CBaseVirtualFile
};

// Every operation takes the manager's mutex with LockTimeOut; when that wait expires nothing
// is touched: GetLink, RemoveLink and Clear return 258, GetCount 0.
class CFileLinkManager : public CZorUnknown, public IFileLinkManager {
 public:
  explicit CFileLinkManager(IUnknown* outer = nullptr);
  // Resets every registered link, then releases it.
  ~CFileLinkManager() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetLink(const wchar_t* path, IFileLink** link) override;
  HRESULT RemoveLink(const wchar_t* path) override;
  std::uint32_t GetCount() override;
  HRESULT Clear() override;

  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

 private:
  struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  CZorMutex m_mutex;
  std::map<std::wstring, CFileLink*, NoCaseLess> m_links;
};

}  // namespace tsl

// Supplies the creation function of "CFileLinkManager" to the engine's class table. Called
// once at start-up, before the first manager is made by class id.
void TslRegisterFileLinkClasses();
