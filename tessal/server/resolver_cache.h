// The streaming server's resolver cache: for one resolver class, the archive nodes it knows
// (with their logins) and a pool of connected archive resolvers per node, lent out and taken
// back.
#pragma once

#include <cstdint>

#include "tessal/base/zor_unknown.h"

namespace tsl {

struct IResolverCallback;
struct INetworkShareManager;

// {0B33B6B1-1CDC-4956-89A3-E9456D564C08}
extern const IID IID_IResolverCache;

struct IResolverCache : XUnknown {
  // 0, or E_POINTER for null.
  virtual HRESULT SetResolverClsid(const GUID* clsid) = 0;
  // Registers a node (the first registration of a node wins) and connects `count` resolvers
  // ahead of use, on a worker thread when `async`. 0, 87 for a bad argument, 12 without
  // memory, E_FAIL when a synchronous connect failed.
  virtual HRESULT DoResolver(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                             const wchar_t* password, std::int32_t poolSize, std::int32_t count,
                             bool async) = 0;
  // 87 for an empty text or an unknown node; 0 with a connected resolver (an object answering
  // IResolver, with a reference), E_FAIL when none could be connected.
  virtual HRESULT GetResolver(const wchar_t* node, const wchar_t* archive, IUnknown** resolver) = 0;
  // Takes a resolver back after use (the caller keeps its own reference). E_POINTER for null,
  // 87 for a resolver the cache did not make or that is pooled already.
  virtual HRESULT ReleaseResolver(IUnknown* resolver) = 0;
  virtual HRESULT SetCallback(IResolverCallback* callback) = 0;
  // The share manager every resolver made from now on translates its paths with.
  virtual HRESULT SetShareManager(INetworkShareManager* manager) = 0;

 protected:
  ~IResolverCache() = default;
};

}  // namespace tsl
