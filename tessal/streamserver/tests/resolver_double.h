// A counting archive resolver registered in place of the resolver classes: it records its
// connections and fails them for nodes a test names.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "tessal/base/resettable.h"
#include "tessal/engine/class_factory.h"
#include "tessal/graph/resolvers.h"

namespace streamserver_test {

// Tests read and steer the doubles through this shared state, since the class factory creates them
// and the test holds no pointer to them. The counters are atomic because connects can run on
// several threads at once; failingNodes and lastPassword need the lock.
struct SResolverScript {
  std::mutex lock;
  std::set<std::wstring> failingNodes;  // Connect answers E_FAIL
  std::atomic<int> made{0}, live{0}, connects{0}, failedConnects{0};
  std::atomic<int> connectDelayMs{0};
  std::wstring lastPassword;

  // Call this only when no double is alive: with one left over, live would restart at 0 and drop
  // to -1 when that one is destroyed.
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    failingNodes.clear();
    made = live = connects = failedConnects = 0;
    connectDelayMs = 0;
  }
};

inline SResolverScript g_resolvers;

class CCountingResolver : public CZorUnknown, public tsl::IResolver, public tsl::CResettable {
 public:
  CCountingResolver() : CZorUnknown(L"CCountingResolver", nullptr) {
    ++g_resolvers.made;
    ++g_resolvers.live;
  }
  ~CCountingResolver() override { --g_resolvers.live; }
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown*, HRESULT* result) {
    auto* r = new CCountingResolver;
    if (result) *result = S_OK;
    return static_cast<CZorUnknown*>(r);
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IResolver) return ZorGetInterface(static_cast<tsl::IResolver*>(this), out);
    // IID_IUnknown skips CResettable so that the object has a single identity pointer, the one
    // from CZorUnknown.
    if (iid != IID_IUnknown && CResettable::NonDelegatingQueryInterface(iid, out) == S_OK)
      return S_OK;
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Connect(const wchar_t* node, const wchar_t*, const wchar_t*, const wchar_t* password,
                  bool) override {
    // The delay runs before the lock is taken, so parallel connects sleep side by side. A connect
    // still sleeping is not yet counted in connects.
    if (g_resolvers.connectDelayMs > 0)
      plat::Sleep(static_cast<DWORD>(g_resolvers.connectDelayMs.load()));
    ++g_resolvers.connects;
    std::lock_guard<std::mutex> g(g_resolvers.lock);
    // Stored before the node check, so a refused attempt records its password too.
    g_resolvers.lastPassword = password;
    for (const std::wstring& n : g_resolvers.failingNodes)
      if (plat::CompareNoCase(n, node) == 0) {
        ++g_resolvers.failedConnects;
        connected = false;
        return E_FAIL;
      }
    connected = true;
    return S_OK;
  }
  HRESULT Resolve(tsl::IResolverCallback*, const wchar_t*) override { return S_OK; }
  // 5023 is positive, so SUCCEEDED() would accept it; callers have to compare with S_OK.
  HRESULT GetStatus() override { return connected ? S_OK : 5023; }
  HRESULT IsConnected() override { return GetStatus(); }
  HRESULT SetShareManager(tsl::INetworkShareManager* m) override {
    // Kept as a plain pointer without AddRef, so it does not keep the manager alive.
    shares = m;
    return S_OK;
  }
  bool connected = false;
  tsl::INetworkShareManager* shares = nullptr;

 protected:
  void OnReset() override {}
};

// Registers the double under both resolver classes while it lives.
struct SResolverClasses {
  SResolverClasses() {
    g_resolvers.Clear();
    TessalRegisterClass(CLSID_RkResolver, &CCountingResolver::CreateInstance);
    TessalRegisterClass(CLSID_QPACSResolver, &CCountingResolver::CreateInstance);
  }
  // The counts in g_resolvers stay as they are until the next constructor clears them.
  ~SResolverClasses() {
    TessalRegisterClass(CLSID_RkResolver, nullptr);
    TessalRegisterClass(CLSID_QPACSResolver, nullptr);
  }
};

}  // namespace streamserver_test
