// The streaming server's resolver cache as a graph sees it: connected archive resolvers for
// (node, archive), handed out and taken back.
#pragma once

#include "tessal/base/zor_unknown.h"

namespace tsl {

struct IResolverCache : XUnknown {
  // 87 for an empty text; 0 with a connected resolver (an object answering IResolver, with a
  // reference), or a failure code when none is configured or connecting failed.
  virtual HRESULT GetResolver(const wchar_t* node, const wchar_t* archive, IUnknown** resolver) = 0;
  // Takes a resolver back after use.
  virtual HRESULT ReturnResolver(IUnknown* resolver) = 0;

 protected:
  ~IResolverCache() = default;
};

}  // namespace tsl
