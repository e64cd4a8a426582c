// The resolver cache of one resolver class (CResolverCache): the archive nodes it knows, keyed
// by node and archive without regard to case (the first registration of a node wins), each
// with its login and a pool of resolvers lent out by GetResolver and taken back by
// ReleaseResolver.
//
// Connect jobs run on the cache's own thread manager. A reset stops them before it takes the
// cache lock, and a job that ends after a reset adds nothing. A pooled resolver whose
// connection failed is connected again before it is lent, and dropped (E_FAIL) when that fails.
// An expired cache-lock wait (60000 ms) is counted and the operation fails with 258.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/graph/resolvers.h"
#include "tessal/server/resolver_cache.h"

namespace tsl {

class CResolverCache : public CZorUnknown, public CResettable, public IResolverCache {
 public:
  CResolverCache();
  ~CResolverCache() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetResolverClsid(const GUID* clsid) override;
  HRESULT DoResolver(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                     const wchar_t* password, std::int32_t poolSize, std::int32_t count,
                     bool async) override;
  HRESULT GetResolver(const wchar_t* node, const wchar_t* archive, IUnknown** resolver) override;
  HRESULT ReleaseResolver(IUnknown* resolver) override;
  HRESULT SetCallback(IResolverCallback* callback) override;
  HRESULT SetShareManager(INetworkShareManager* manager) override;

  // Makes and connects one resolver (mode 1: the pre-connection with the follow-up set-up);
  // null on failure. With keepUnconnected a resolver whose Connect failed is returned and
  // `*connected` tells so.
  virtual IResolver* CreateResolver(const wchar_t* node, const wchar_t* archive,
                                    const wchar_t* user, const wchar_t* password, std::int32_t mode,
                                    bool keepUnconnected, bool* connected);

  // Counts for tests and dumps: nodes known, resolvers made and kept, idle in the pool.
  std::size_t NodeCount();
  std::size_t ResolverCount();
  std::size_t PoolCount(const wchar_t* node, const wchar_t* archive);

 protected:
  void OnReset() override;

 private:
  struct SNodeKey {
    std::wstring node, archive;
    bool operator<(const SNodeKey& other) const;
  };
  struct SNodeRecord {
    std::wstring user, password;
    std::int32_t poolSize = 0;
    std::deque<IResolver*> pool;  // one reference each, oldest at the front
  };
  struct SConnectJob {
    CResolverCache* cache;  // with a reference
    SNodeKey key;
    std::wstring user, password;
    std::int32_t count;
    std::uint64_t generation;
  };
  static DWORD ConnectThread(void* argument);
  HRESULT RunJob(SConnectJob* job);
  void Clear();

  CThreadManager m_threads;
  CZorMutex m_lock;  // both tables, the unconnected set and the generation
  std::map<SNodeKey, SNodeRecord> m_nodes;
  std::map<IResolver*, SNodeKey> m_resolvers;
  std::set<IResolver*> m_unconnected;  // kept although their Connect failed
  std::uint64_t m_nGeneration = 0;     // raised by each reset
  CZorSpinLock m_settingsLock;
  IResolverCallback* m_pCallback = nullptr;  // a reference on its owner
  INetworkShareManager* m_pShares = nullptr;
  GUID m_clsid{};
};

}  // namespace tsl
