// COM streams: ISequentialStream and IStream with their seek origins, statistics and
// identifiers, in the interface order of COM.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

using LARGE_INTEGER = std::int64_t;
using ULARGE_INTEGER = std::uint64_t;

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Every member has a zero default, so a Stat that fills only some fields leaves the others defined
// if the caller passes a fresh object.
struct STATSTG {
  wchar_t* pwcsName = nullptr;
  DWORD type = 0;
  ULARGE_INTEGER cbSize = 0;
  std::int64_t mtime = 0, ctime = 0, atime = 0;  // 100-ns units since 1601
  DWORD grfMode = 0, grfLocksSupported = 0;
  CLSID clsid{};
  DWORD grfStateBits = 0, reserved = 0;
};

// The declaration order fixes the vtable slots that COM callers rely on: Read and Write follow the
// three of IUnknown, so new methods must not go between them.
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

 protected:
  // Protected and not virtual: deleting through the interface does not compile, and no extra
  // vtable slot appears.
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // The move is signed, so it can go backwards from the current position or the end, while the
  // resulting position is unsigned.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  // Counts are 64-bit here, against 32-bit in Read and Write.
  virtual HRESULT CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** stream) = 0;

 protected:
  ~IStream() = default;
};

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
extern const IID IID_ISequentialStream;
// {0000000C-0000-0000-C000-000000000046}
extern const IID IID_IStream;
