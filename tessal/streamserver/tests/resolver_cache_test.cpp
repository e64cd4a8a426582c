#include "tessal/streamserver/resolver_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/clock.h"
#include "tessal/base/tests/trace_capture.h"
#include "tessal/engine/class_factory.h"
#include "tessal/streamserver/tests/resolver_double.h"

namespace {

using streamserver_test::g_resolvers;
using tsl::CResolverCache;
using tsl::IResolver;

class ResolverCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = new CResolverCache;
    cache_->NonDelegatingAddRef();
    ASSERT_EQ(cache_->SetResolverClsid(&CLSID_RkResolver), S_OK);
  }
  void TearDown() override {
    cache_->NonDelegatingRelease();
    EXPECT_EQ(g_resolvers.live.load(), 0);
  }
  IUnknown* Get(const wchar_t* node, const wchar_t* archive, HRESULT expected = S_OK) {
    IUnknown* r = nullptr;
    EXPECT_EQ(cache_->GetResolver(node, archive, &r), expected);
    return r;
  }
  // Waits for the background connects to fill a pool.
  bool WaitForPool(const wchar_t* node, const wchar_t* archive, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      if (cache_->PoolCount(node, archive) >= count) return true;
      plat::Sleep(10);
    }
    return false;
  }

  streamserver_test::SResolverClasses classes_;
  CResolverCache* cache_ = nullptr;
};

TEST_F(ResolverCacheTest, ArgumentsAndKeysWithoutCase) {
  EXPECT_EQ(cache_->SetResolverClsid(nullptr), E_POINTER);
  EXPECT_EQ(cache_->DoResolver(L"", L"a", L"u", L"p", 2, 0, false), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->DoResolver(L"n", nullptr, L"u", L"p", 2, 0, false), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->DoResolver(L"n", L"a", nullptr, L"p", 2, 0, false), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->DoResolver(L"n", L"a", L"", L"", 2, 0, false), S_OK);  // empty login allowed

  // The first registration of a node wins; case does not matter.
  EXPECT_EQ(cache_->DoResolver(L"arch1", L"Main", L"u1", L"p1", 2, 1, false), S_OK);
  EXPECT_EQ(cache_->DoResolver(L"ARCH1", L"MAIN", L"u2", L"p2", 9, 3, false), S_OK);
  EXPECT_EQ(cache_->NodeCount(), 2u);
  EXPECT_EQ(cache_->PoolCount(L"Arch1", L"main"), 1u);
  EXPECT_EQ(g_resolvers.made.load(), 1);

  // An unknown node is refused without a connection.
  IUnknown* r = nullptr;
  EXPECT_EQ(cache_->GetResolver(L"other", L"main", &r), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->GetResolver(L"", L"main", &r), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->GetResolver(L"arch1", L"main", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(g_resolvers.made.load(), 1);
  EXPECT_EQ(cache_->ReleaseResolver(nullptr), E_POINTER);
}

TEST_F(ResolverCacheTest, PoolsLendAndKeepUpToTheirSize) {
  ASSERT_EQ(cache_->DoResolver(L"arch1", L"main", L"u", L"p", 2, 0, false), S_OK);
  std::vector<IUnknown*> lent;
  for (int i = 0; i < 3; ++i) lent.push_back(Get(L"arch1", L"main"));
  EXPECT_EQ(g_resolvers.made.load(), 3);
  EXPECT_EQ(cache_->ResolverCount(), 3u);
  for (IUnknown* r : lent) EXPECT_EQ(cache_->ReleaseResolver(r), S_OK);
  // The third one given back is released and forgotten.
  EXPECT_EQ(cache_->PoolCount(L"arch1", L"main"), 2u);
  EXPECT_EQ(cache_->ResolverCount(), 2u);
  EXPECT_EQ(cache_->ReleaseResolver(lent[2]), ERROR_INVALID_PARAMETER);
  // A resolver given back twice is refused and stays pooled once.
  EXPECT_EQ(cache_->ReleaseResolver(lent[0]), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cache_->PoolCount(L"arch1", L"main"), 2u);
  for (IUnknown* r : lent) r->Release();
  EXPECT_EQ(g_resolvers.live.load(), 2);

  // Pooled ones are lent oldest first, without a new connection.
  const int made = g_resolvers.made.load();
  IUnknown* again = Get(L"arch1", L"main");
  EXPECT_EQ(again, lent[0]);
  EXPECT_EQ(g_resolvers.made.load(), made);
  EXPECT_EQ(cache_->ReleaseResolver(again), S_OK);
  again->Release();
}

TEST_F(ResolverCacheTest, BackgroundPreConnectsFillThePool) {
  g_resolvers.connectDelayMs = 5;
  ASSERT_EQ(cache_->DoResolver(L"arch1", L"main", L"u", L"p", 5, 3, true), S_OK);
  ASSERT_TRUE(WaitForPool(L"arch1", L"main", 3));
  EXPECT_EQ(g_resolvers.made.load(), 3);
  IUnknown* r = Get(L"arch1", L"main");
  EXPECT_EQ(g_resolvers.made.load(), 3);
  EXPECT_EQ(cache_->ReleaseResolver(r), S_OK);
  r->Release();
}

TEST_F(ResolverCacheTest, AFailedConnectionIsLoggedWithoutThePassword) {
  {
    std::lock_guard<std::mutex> g(g_resolvers.lock);
    g_resolvers.failingNodes.insert(L"down");
  }
  tsl_test::TraceCapture trace;
  // A synchronous pre-connection gives the job's result; the node stays registered.
  ASSERT_EQ(cache_->DoResolver(L"down", L"main", L"dbuser", L"pw-secret", 2, 0, false), S_OK);
  GUID none{};
  ASSERT_EQ(cache_->SetResolverClsid(&none), S_OK);
  EXPECT_EQ(cache_->DoResolver(L"gone", L"main", L"u", L"p", 2, 1, false), E_FAIL);
  EXPECT_EQ(cache_->NodeCount(), 2u);
  ASSERT_EQ(cache_->SetResolverClsid(&CLSID_RkResolver), S_OK);
  EXPECT_EQ(Get(L"down", L"main", E_FAIL), nullptr);
  const std::wstring text = tsl_test::TraceCapture::All();
  EXPECT_NE(text.find(L"Failed to connect resolver to main@down with dbuser:"), std::wstring::npos);
  EXPECT_EQ(text.find(L"pw-secret"), std::wstring::npos);
  EXPECT_EQ(g_resolvers.lastPassword, L"pw-secret");  // the resolver itself got it
  EXPECT_EQ(g_resolvers.live.load(), 0);

  // Without a registered class: "NO RESOLVER CLSID".
  cache_->SetResolverClsid(&none);
  ASSERT_EQ(cache_->DoResolver(L"n2", L"a2", L"u", L"pw-secret", 2, 0, false), S_OK);
  EXPECT_EQ(Get(L"n2", L"a2", E_FAIL), nullptr);
  EXPECT_NE(tsl_test::TraceCapture::All().find(L"NO RESOLVER CLSID a2@n2 with u:"),
            std::wstring::npos);
  EXPECT_EQ(tsl_test::TraceCapture::All().find(L"pw-secret"), std::wstring::npos);
}

// A pre-connection that failed is pooled, then connected again before it is lent; when that
// fails too it is dropped.
TEST_F(ResolverCacheTest, AnUnconnectedPooledResolverIsConnectedBeforeItIsLent) {
  {
    std::lock_guard<std::mutex> g(g_resolvers.lock);
    g_resolvers.failingNodes.insert(L"flaky");
  }
  ASSERT_EQ(cache_->DoResolver(L"flaky", L"main", L"u", L"p", 4, 2, false), S_OK);
  EXPECT_EQ(cache_->PoolCount(L"flaky", L"main"), 2u);
  EXPECT_EQ(Get(L"flaky", L"main", E_FAIL), nullptr);
  EXPECT_EQ(cache_->PoolCount(L"flaky", L"main"), 1u);
  EXPECT_EQ(cache_->ResolverCount(), 1u);
  {
    std::lock_guard<std::mutex> g(g_resolvers.lock);
    g_resolvers.failingNodes.clear();  // the archive is back
  }
  const int connects = g_resolvers.connects.load();
  IUnknown* r = Get(L"flaky", L"main");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_resolvers.connects.load(), connects + 1);
  void* itf = nullptr;
  ASSERT_EQ(r->QueryInterface(tsl::IID_IResolver, &itf), S_OK);
  EXPECT_EQ(static_cast<IResolver*>(itf)->GetStatus(), S_OK);
  static_cast<IResolver*>(itf)->Release();
  EXPECT_EQ(cache_->ReleaseResolver(r), S_OK);
  r->Release();
  // Lent again, it is not connected a second time.
  r = Get(L"flaky", L"main");
  EXPECT_EQ(g_resolvers.connects.load(), connects + 1);
  cache_->ReleaseResolver(r);
  r->Release();
}

// A reset while connect jobs run stops them first; what they connect afterwards is not kept.
TEST_F(ResolverCacheTest, ResetStopsTheConnectJobsAndEmptiesTheTables) {
  g_resolvers.connectDelayMs = 30;
  ASSERT_EQ(cache_->DoResolver(L"arch1", L"main", L"u", L"p", 20, 20, true), S_OK);
  ASSERT_EQ(cache_->DoResolver(L"arch2", L"main", L"u", L"p", 20, 20, true), S_OK);
  plat::Sleep(50);
  EXPECT_EQ(cache_->Reset(), S_OK);
  EXPECT_EQ(cache_->NodeCount(), 0u);
  EXPECT_EQ(cache_->ResolverCount(), 0u);
  // Jobs still running when the wait ended finish without adding anything.
  for (int i = 0; i < 300 && g_resolvers.live.load() != 0; ++i) plat::Sleep(10);
  EXPECT_EQ(g_resolvers.live.load(), 0);
  EXPECT_EQ(cache_->NodeCount(), 0u);
}

}  // namespace
