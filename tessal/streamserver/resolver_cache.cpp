/*
 * Lends connected resolvers per archive node and takes them back. DoResolver registers a node and
 * runs a connect job, on the calling thread or its own, that fills the node's pool; GetResolver
 * lends from the pool's front or connects a new resolver, and ReleaseResolver puts it at the back.
 * m_resolvers holds lent and idle resolvers alike, so a returned one can be recognised. Connects
 * run without the cache lock, which is why a job compares m_nGeneration before it adds its result.
 */
#include "tessal/streamserver/resolver_cache.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/server/network_share_manager.h"

namespace tsl {

namespace {

constexpr wchar_t kPasswordMask[] = L"********";
constexpr HRESULT kOutOfMemory = 12;  // no memory for a connect job

void TraceRed(const std::wstring& text) {
  CTslConsole::SetTextColor(L"a0");
  dprintfW(1, L"%s", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

bool Empty(const wchar_t* s) {
  return !s || !*s;
}

}  // namespace

// The node decides first and the archive only on a tie, both without regard to case, so
// "Node1"/"MAIN" and "node1"/"main" are the same map key.
bool CResolverCache::SNodeKey::operator<(const SNodeKey& other) const {
  const int n = plat::CompareNoCase(node, other.node);
  if (n != 0) return n < 0;
  return plat::CompareNoCase(archive, other.archive) < 0;
}

CResolverCache::CResolverCache() : CZorUnknown(L"CResolverCache", nullptr) {}

// The share manager is released here and not in OnReset, so a cache that was only reset keeps it
// for the resolvers it makes afterwards.
CResolverCache::~CResolverCache() {
  CResettable::Reset();
  Clear();
  if (m_pShares) m_pShares->Release();
}

HRESULT CResolverCache::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResolverCache) return ZorGetInterface(static_cast<IResolverCache*>(this), out);
  // IUnknown is kept away from CResettable so that the identity query is answered by CZorUnknown
  // alone.
  if (iid != IID_IUnknown && CResettable::NonDelegatingQueryInterface(iid, out) == S_OK)
    return S_OK;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CResolverCache::SetResolverClsid(const GUID* clsid) {
  if (!clsid) return E_POINTER;
  CZorUntimedLock g(m_settingsLock);
  m_clsid = *clsid;
  return S_OK;
}

HRESULT CResolverCache::SetCallback(IResolverCallback* callback) {
  IResolverCallback* old = nullptr;
  {
    CZorUntimedLock g(m_settingsLock);
    if (callback == m_pCallback) return S_OK;
    if (callback) callback->AddRef();  // counted on its owner
    old = m_pCallback;
    m_pCallback = callback;
  }
  // Released after the spin lock is dropped, since a last Release may run a destructor of any
  // length.
  if (old) old->Release();
  return S_OK;
}

HRESULT CResolverCache::SetShareManager(INetworkShareManager* manager) {
  INetworkShareManager* old = nullptr;
  {
    CZorUntimedLock g(m_settingsLock);
    if (manager == m_pShares) return S_OK;
    if (manager) manager->AddRef();
    old = m_pShares;
    m_pShares = manager;
  }
  if (old) old->Release();
  return S_OK;
}

// Works from a copy of the class and a counted share manager, so the setters may change both
// during a slow connect. The resolver returned carries one reference for the caller.
IResolver* CResolverCache::CreateResolver(const wchar_t* node, const wchar_t* archive,
                                          const wchar_t* user, const wchar_t* password,
                                          std::int32_t mode, bool keepUnconnected,
                                          bool* connected) {
  if (connected) *connected = false;
  GUID clsid;
  INetworkShareManager* shares = nullptr;
  {
    CZorUntimedLock g(m_settingsLock);
    clsid = m_clsid;
    shares = m_pShares;
    if (shares) shares->AddRef();
  }
  void* made = nullptr;
  if (TessalCreateInstance(clsid, nullptr, 1, IID_IResolver, &made) != S_OK || !made) {
    if (shares) shares->Release();
    TraceRed(dformat(L"NO RESOLVER CLSID %s@%s with %s:%s\n", archive, node, user, kPasswordMask));
    return nullptr;
  }
  auto* resolver = static_cast<IResolver*>(made);
  // The resolvers report their paths to the callback each resolve is given; what they share
  // from the cache is the share manager.
  resolver->SetShareManager(shares);
  if (shares) shares->Release();
  const HRESULT hr = resolver->Connect(node, archive, user, password, mode != 0);
  if (hr == S_OK || keepUnconnected) {
    if (connected) *connected = hr == S_OK;
    return resolver;
  }
  TraceRed(dformat(L"Failed to connect resolver to %s@%s with %s:%s\n", archive, node, user,
                   kPasswordMask));
  resolver->Release();
  return nullptr;
}

// A null login is refused but an empty one is accepted. For a known node the call returns S_OK and
// leaves its login, pool size and pool as they are.
HRESULT CResolverCache::DoResolver(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                                   const wchar_t* password, std::int32_t poolSize,
                                   std::int32_t count, bool async) {
  if (Empty(node) || Empty(archive) || !user || !password) return ERROR_INVALID_PARAMETER;
  // The job copies the strings because its thread can outlive the caller's pointers.
  auto* job =
      new (std::nothrow) SConnectJob{this, SNodeKey{node, archive}, user, password, count, 0};
  if (!job) return kOutOfMemory;
  {
    CZorLock lock(m_lock);
    if (!lock.IsLocked()) {
      delete job;
      return lock.Result();
    }
    if (m_nodes.count(job->key)) {
      delete job;
      return S_OK;
    }
    SNodeRecord& record = m_nodes[job->key];
    record.user = user;
    record.password = password;
    record.poolSize = poolSize;
    // Read under the same lock as the registration, so a Clear from here on makes the two numbers
    // differ.
    job->generation = m_nGeneration;
  }
  static_cast<IResolverCache*>(this)->AddRef();  // the job's reference
  if (!async) return RunJob(job);
  // When no thread starts, the reference and the job are dropped here. The node stays registered
  // with an empty pool, and GetResolver connects on demand.
  if (!ZorBeginThread("CResolverCache::DoResolver", &m_threads, &ConnectThread, job)) {
    static_cast<IResolverCache*>(this)->Release();
    delete job;
  }
  return S_OK;
}

DWORD CResolverCache::ConnectThread(void* argument) {
  auto* job = static_cast<SConnectJob*>(argument);
  return static_cast<DWORD>(job->cache->RunJob(job));
}

// Takes over the job and its cache reference and gives both up at the end, on the connect thread
// as well as on DoResolver's own. The closing check in the loop lets a reset end the job between
// two connects.
HRESULT CResolverCache::RunJob(SConnectJob* job) {
  HRESULT hr = S_OK;
  for (std::int32_t i = 0; i < job->count && !m_threads.IsClosing(); ++i) {
    bool connected = false;
    IResolver* resolver =
        CreateResolver(job->key.node.c_str(), job->key.archive.c_str(), job->user.c_str(),
                       job->password.c_str(), 1, true, &connected);
    if (!resolver) {
      hr = E_FAIL;
      break;
    }
    bool kept = false;
    {
      CZorLock lock(m_lock);
      // Example: a job registered at generation 4 finds 5 after a Clear and releases its resolver.
      // Only Clear removes nodes, so with equal generations the record still exists and the index
      // below doesn't create one.
      if (lock.IsLocked() && job->generation == m_nGeneration) {
        m_nodes[job->key].pool.push_back(resolver);  // the job's reference goes to the pool
        m_resolvers[resolver] = job->key;
        if (!connected) m_unconnected.insert(resolver);
        kept = true;
      }
    }
    if (!kept) {
      // Reset since the job began, or the lock was not to be had: nothing is added.
      resolver->Release();
      hr = E_FAIL;
      break;
    }
  }
  CResolverCache* cache = job->cache;
  delete job;
  // Last, because it may free the cache; the pointer was saved since the job is already gone.
  static_cast<IResolverCache*>(cache)->Release();
  return hr;
}

// The login is copied under the lock and the connect runs after it, so a slow node doesn't hold up
// the others.
HRESULT CResolverCache::GetResolver(const wchar_t* node, const wchar_t* archive, IUnknown** out) {
  if (Empty(node) || Empty(archive) || !out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  const SNodeKey key{node, archive};
  std::wstring user, password;
  IResolver* lent = nullptr;
  bool reconnect = false;
  {
    CZorLock lock(m_lock);
    if (!lock.IsLocked()) return lock.Result();
    auto it = m_nodes.find(key);
    if (it == m_nodes.end()) return ERROR_INVALID_PARAMETER;
    SNodeRecord& record = it->second;
    user = record.user;
    password = record.password;
    if (!record.pool.empty()) {
      // The entry in m_resolvers stays while the resolver is lent; ReleaseResolver refuses one it
      // can't find there.
      lent = record.pool.front();  // the pool's reference goes to the caller
      record.pool.pop_front();
      reconnect = m_unconnected.count(lent) != 0;
    }
  }
  if (lent && reconnect) {
    // Connected only now: its pre-connection had failed.
    if (lent->Connect(node, archive, user.c_str(), password.c_str(), false) != S_OK) {
      TraceRed(dformat(L"Failed to connect resolver to %s@%s with %s:%s\n", archive, node,
                       user.c_str(), kPasswordMask));
      {
        CZorLock lock(m_lock);
        if (lock.IsLocked()) {
          m_resolvers.erase(lent);
          m_unconnected.erase(lent);
        }
      }
      lent->Release();
      return E_FAIL;
    }
    CZorLock lock(m_lock);
    if (lock.IsLocked()) m_unconnected.erase(lent);
  }
  if (!lent) {
    // Empty pool: with keepUnconnected false a failed connect gives null, so what is entered below
    // is connected.
    lent = CreateResolver(node, archive, user.c_str(), password.c_str(), 0, false, nullptr);
    if (!lent) return E_FAIL;
    CZorLock lock(m_lock);
    if (!lock.IsLocked()) {
      lent->Release();
      return lock.Result();
    }
    m_resolvers[lent] = key;
  }
  *out = lent;
  return S_OK;
}

// The query for IResolver yields the address the table is keyed by. The pool takes a reference of
// its own, so the caller still has to release the one it got from GetResolver.
HRESULT CResolverCache::ReleaseResolver(IUnknown* object) {
  if (!object) return E_POINTER;
  IResolver* resolver = nullptr;
  {
    void* found = nullptr;
    if (object->QueryInterface(IID_IResolver, &found) != S_OK || !found)
      return ERROR_INVALID_PARAMETER;
    resolver = static_cast<IResolver*>(found);
    resolver->Release();  // the table compares the address only
  }
  IResolver* dropped = nullptr;
  {
    CZorLock lock(m_lock);
    if (!lock.IsLocked()) return lock.Result();
    auto it = m_resolvers.find(resolver);
    if (it == m_resolvers.end()) return ERROR_INVALID_PARAMETER;
    SNodeRecord& record = m_nodes[it->second];
    // Refuses a second return of the same resolver, which would otherwise stand in the pool twice
    // and be lent to two callers.
    for (IResolver* pooled : record.pool)
      if (pooled == resolver) return ERROR_INVALID_PARAMETER;
    resolver->AddRef();  // the pool's reference
    record.pool.push_back(resolver);
    // The resolver just returned is the one dropped: with a pool size of 2 and two idle, the third
    // is pushed and popped again. A negative size counts as 0 and keeps none.
    if (record.pool.size() > static_cast<std::size_t>(std::max(record.poolSize, 0))) {
      dropped = record.pool.back();
      record.pool.pop_back();
      m_resolvers.erase(dropped);
      m_unconnected.erase(dropped);
    }
  }
  if (dropped) dropped->Release();
  return S_OK;
}

void CResolverCache::OnReset() {
  // The connect threads first: they need the cache lock to finish.
  m_threads.Close(true, 20000);
  Clear();
  IResolverCallback* callback = nullptr;
  {
    CZorUntimedLock g(m_settingsLock);
    callback = m_pCallback;
    m_pCallback = nullptr;
  }
  if (callback) callback->Release();
  m_threads.Reset();
}

// Releases the idle resolvers only; lent ones belong to their callers, and their later return gets
// ERROR_INVALID_PARAMETER because the table has forgotten them. If the lock can't be had, nothing
// changes.
void CResolverCache::Clear() {
  std::vector<IResolver*> pooled;
  {
    CZorLock lock(m_lock);
    if (!lock.IsLocked()) return;
    ++m_nGeneration;
    for (auto& [key, record] : m_nodes)
      for (IResolver* r : record.pool) pooled.push_back(r);
    m_nodes.clear();
    m_resolvers.clear();
    m_unconnected.clear();
  }
  for (IResolver* r : pooled) r->Release();
}

std::size_t CResolverCache::NodeCount() {
  CZorLock lock(m_lock);
  return lock.IsLocked() ? m_nodes.size() : 0;
}

// Counts lent and idle resolvers together; PoolCount gives the idle ones of one node.
std::size_t CResolverCache::ResolverCount() {
  CZorLock lock(m_lock);
  return lock.IsLocked() ? m_resolvers.size() : 0;
}

std::size_t CResolverCache::PoolCount(const wchar_t* node, const wchar_t* archive) {
  CZorLock lock(m_lock);
  if (!lock.IsLocked()) return 0;
  auto it = m_nodes.find(SNodeKey{node ? node : L"", archive ? archive : L""});
  return it == m_nodes.end() ? 0 : it->second.pool.size();
}

}  // namespace tsl
