// The streaming server's network share manager as the archive resolvers see it: archive paths
// translated into local ones (mounting the share when needed).
#pragma once

#include <cstdint>

#include "tessal/base/zor_unknown.h"

namespace tsl {

struct INetworkShareManager : XUnknown {
  // 0 with the local path in `local` (size in characters, in and out) when `path` lies on an
  // archive share the manager knows; non-zero otherwise.
  virtual HRESULT TranslatePath(const wchar_t* path, wchar_t* local, std::uint32_t* size) = 0;

 protected:
  ~INetworkShareManager() = default;
};

}  // namespace tsl
