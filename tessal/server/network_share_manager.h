// The streaming server's network share manager: archive paths on Windows shares
// (\\host\share\...) translated into the paths the engine opens, connecting the share with the
// node's login when needed; and the remote file system a share connection goes through.
#pragma once

#include <cstdint>

#include "tessal/base/zor_unknown.h"

namespace tsl {

// {95C1D266-6522-4D21-96E6-08E10F2595DA}
extern const IID IID_INetworkShareManager;
// {39D4B467-0AC9-45F4-B413-48BD488F5017}
extern const IID IID_IRemoteFileSystem;

struct INetworkShareManager : XUnknown {
  // The path to open for `path` in `buffer` (capacity `*size` characters); `*size` is the
  // length written + 1. 0 done; 1 the buffer is too small (`*size` tells the characters
  // needed); 87 for a null, empty, too short or malformed path or a null size; E_FAIL for an
  // empty host; a Windows network error when connecting fails. A null buffer with a large
  // enough size only sets the size.
  virtual HRESULT TranslatePath(const wchar_t* path, wchar_t* buffer, std::uint32_t* size) = 0;
  // As TranslatePath, but a share already connected is connected again.
  virtual HRESULT Remount(const wchar_t* path) = 0;

 protected:
  ~INetworkShareManager() = default;
};

struct IRemoteFileSystem : XUnknown {
  // 0 or a Windows network error.
  virtual HRESULT Connect(const wchar_t* remote, const wchar_t* user, const wchar_t* password,
                          bool reuseMappedDrive) = 0;
  virtual HRESULT Disconnect() = 0;
  // E_POINTER for a null argument; 0 with the local name (and its terminator) when it fits
  // (`*size` = its length + 1); 1 when it does not fit (`*size` tells) or is empty (`*size` 0).
  virtual HRESULT GetLocalName(wchar_t* buffer, std::uint32_t* size) = 0;

 protected:
  ~IRemoteFileSystem() = default;
};

}  // namespace tsl
