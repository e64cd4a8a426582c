// The engine's backing file: one temporary file whose size can be read and grown and whose
// handle is given to those who map it. It holds no mapping itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

namespace plat {
class LockedFile;
}

namespace tsl {

// {4BF01772-9404-4B58-8CBD-EA5DAA8013E9}
extern const IID IID_IMemoryMappedFile;

struct IMemoryMappedFile : XUnknown {
  // The open file, null while closed; read without the lock.
  virtual plat::LockedFile* GetHandle() = 0;
  // The size recorded at open and after each growth.
  virtual std::uint64_t GetSize() = 0;
  // 0 on success; 1 when a file is open already, the path is empty or the file cannot be
  // opened. The file is created when missing and held for this object alone.
  virtual HRESULT Open(const wchar_t* path) = 0;
  // 0 or 1; with deleteFile the file is deleted after closing (Delete's result).
  virtual HRESULT Close(bool deleteFile) = 0;
  // Grows by the current size.
  virtual HRESULT Double() = 0;
  // 0 or 1; a failed growth leaves the recorded size.
  virtual HRESULT Grow(std::uint64_t bytes) = 0;
  // 0 when deleted, 1 when the deletion failed, 5023 while open or without a path.
  virtual HRESULT Delete() = 0;
  // 1 while a file is held, else 0; read without the lock.
  virtual HRESULT IsOpen() = 0;

 protected:
  ~IMemoryMappedFile() = default;
};

}  // namespace tsl

// Every operation but GetHandle and IsOpen runs under the object's mutex (LockTimeOut); when
// that wait expires the operation changes nothing and returns 258. The last release closes
// the file and deletes it.
class CMemoryMappedFile : public CZorUnknown, public tsl::IMemoryMappedFile {
 public:
  explicit CMemoryMappedFile(IUnknown* outer = nullptr);
  ~CMemoryMappedFile() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  plat::LockedFile* GetHandle() override;
  std::uint64_t GetSize() override;
  HRESULT Open(const wchar_t* path) override;
  HRESULT Close(bool deleteFile) override;
  HRESULT Double() override;
  HRESULT Grow(std::uint64_t bytes) override;
  HRESULT Delete() override;
  HRESULT IsOpen() override;

  // The class factory's creation function.
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

 private:
  HRESULT DeleteLocked();

  std::wstring m_sPath;
  std::atomic<plat::LockedFile*> m_hFile{nullptr};
  std::uint64_t m_nSize = 0;
  CZorMutex m_mutex;
};
