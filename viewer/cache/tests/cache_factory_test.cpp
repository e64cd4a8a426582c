/*
 * Exercises the process-wide side of the cache code: which locations share a cache, how the
 * streaming server override is parsed, how the viewer adapter is started and dropped, and the
 * small text and time helpers. The state is global to the process, so the tests undo the creators,
 * receivers and class registrations they install. Settings that are read only once are tested in
 * forked children.
 */
#include "viewer/cache/cache_factory.h"

#include <gtest/gtest.h>

#include "cache_test_util.h"
#include "platform/base/env.h"
#include "tessal/base/resettable.h"
#include "viewer/cache/archive_cache.h"
#include "viewer/cache/i5_cache.h"
#include "tessal/adapter/viewer_adapter.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/perf_logger.h"
#include "tessal/server/load_token.h"
#include "viewer/cache/tests/adapter_double.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace cachetest;

namespace {

SServerZavazuInfo Location(int kind, int requestType, const std::wstring& base) {
  SServerZavazuInfo loc;
  loc.transportKind = kind;
  loc.requestType = requestType;
  loc.pathBase = base;
  return loc;
}

// Stands in for an installed creator. The caller owns the cache it returns, which is why the test
// deletes both results itself.
IFileCache* MakeHttpDouble(const SServerZavazuInfo& location, int index) {
  return new CFileCache(location, index);
}

TEST(CacheFactory, SharesCachesBetweenEqualLocations) {
  CCacheFactory* f = CCacheFactory::GetInstance();
  EXPECT_EQ(CCacheFactory::GetInstance(), f);
  // The process id keeps this base apart from locations other code may have put into the shared
  // factory.
  const std::wstring base = L"share-" + std::to_wstring(plat::ProcessId());
  IFileCache* a = f->GetCache(Location(0, 0, base), true);
  ASSERT_NE(a, nullptr);
  SServerZavazuInfo other = Location(0, 40, base);
  other.server = L"another server";
  EXPECT_EQ(f->GetCache(other, true), a) << "type 40 is in the group of 0; server not compared";
  EXPECT_NE(f->GetCache(Location(0, 2, base), true), a);
  SServerZavazuInfo servlet = Location(0, 0, base);
  servlet.imageServlet = L"getimage2";
  EXPECT_NE(f->GetCache(servlet, true), a);
  IFileCache* unlisted = f->GetCache(Location(0, 0, base), false);
  EXPECT_NE(unlisted, a);
  // A cache obtained with false isn't shared through the factory, so the test has to delete it.
  delete unlisted;
  // The count itself is one past the last valid index, and the answer there is null rather than an
  // out-of-range read.
  EXPECT_EQ(f->GetCacheAt(f->GetCacheCount()), nullptr);

  EXPECT_NE(dynamic_cast<CArchiveCache*>(f->GetCache(Location(1, 0, base), true)), nullptr);
  EXPECT_NE(dynamic_cast<CI5Cache*>(f->GetCache(Location(6, 0, base), true)), nullptr);
  // Kind 7 yields a cache only once a creator is installed for it, as InstallTessalCacheCreator
  // does; nothing in this test installs one.
  for (int kind : {4, 5, 9, 7}) EXPECT_EQ(f->GetCache(Location(kind, 0, base), true), nullptr) << kind;

  SetCacheCreator(2, &MakeHttpDouble);
  // Counted before the two kind 2 requests, so an unchanged count afterwards shows that neither
  // cache was added to the list.
  const int listed = f->GetCacheCount();
  IFileCache* h1 = f->GetCache(Location(2, 0, base), true);
  IFileCache* h2 = f->GetCache(Location(2, 0, base), true);
  ASSERT_NE(h1, nullptr);
  EXPECT_NE(h1, h2) << "a new cache every time";
  EXPECT_EQ(f->GetCacheCount(), listed) << "never listed";
  delete h1;
  delete h2;
  SetCacheCreator(2, nullptr);
  CCacheFactory::DeleteInstance();
  // Peek reports the instance without creating one; GetInstance here would make a new factory and
  // hide the deletion.
  EXPECT_EQ(CCacheFactory::Peek(), nullptr);
}

TEST(CacheFactory, GlobalReceiverAndSettings) {
  CCacheFactory* f = CCacheFactory::GetInstance();
  CountingReceiver r;
  EXPECT_EQ(f->SetGlobalReceiver(&r), nullptr);
  EXPECT_EQ(f->GetGlobalReceiver(), &r);
  // Each call hands back the receiver it replaces. The receiver is a local object, so it has to be
  // taken out again before the test ends.
  EXPECT_EQ(f->SetGlobalReceiver(nullptr), &r);
  EXPECT_EQ(f->GetSettings()->requestTimeout, 60000u);
  EXPECT_TRUE(CCacheFactory::IsStreamingKind(Location(8, 0, L"")));
  EXPECT_FALSE(CCacheFactory::IsStreamingKind(Location(6, 0, L"")));
}

// One override text and the token values expected from it. Where applies is false the host fields
// are not compared; the token must then keep its old values.
struct SCase {
  const wchar_t* value;
  bool applies;
  const wchar_t* host;
  int port;
  bool secure;
  const wchar_t* host2;
  int port2;
  bool secure2;
};

TEST(CacheFactory, StreamingServerOverride) {
  // Each value is parsed once per process, so every case runs in a child process.
  const SCase cases[] = {
      {L"host:8080", true, L"host", 8080, false, L"", 0, false},
      {L"host:8080:S:backup:3128:S", true, L"host", 8080, true, L"backup", 3128, true},
      {L"host:8080:b.example:99", true, L"host", 8080, false, L"b.example", 99, false},
      {L"host:8080:S", true, L"host", 8080, true, L"", 0, false},
      {L"#host:8080", false, L"", 0, false, L"", 0, false},
      {L"host:0", false, L"", 0, false, L"", 0, false},
      {L"host", false, L"", 0, false, L"", 0, false},
  };
  for (const SCase& c : cases) {
    ::testing::internal::CaptureStdout();
    // The child inherits the process before the override has been read, sets its own value and
    // reports through its exit status, because its memory is invisible to the parent.
    const pid_t child = fork();
    if (child == 0) {
      plat::SetEnv(std::wstring_view(L"ZOR_TESSAL_SERVER"), c.value);
      ReadStreamingServerSwitch(false);
      // The old values make a refused override visible. For "#host:8080" the token must still say
      // "old" and 1, while "host:8080:S:backup:3128:S" replaces both hosts and sets both secure
      // flags.
      SHost token(L"old", 1, false, L"", 0, false);
      tsl::SMediaStorageLocation notHost;
      bool ok = ApplyStreamingServer(&token) == c.applies && !ApplyStreamingServer(nullptr);
      if (c.applies) {
        ok = ok && token.host == c.host && token.port == c.port && token.secure == c.secure &&
             token.host2 == c.host2 && token.port2 == c.port2 && token.secure2 == c.secure2;
      } else {
        ok = ok && token.host == L"old" && token.port == 1;
      }
      // The override only fits an SHost; another kind of storage location is refused even when the
      // text itself is valid.
      ok = ok && !ApplyStreamingServer(&notHost);
      // _exit ends the child without running exit handlers or returning into the test runner,
      // which would otherwise carry on with the remaining tests in a second process.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << plat::WideToUtf8(c.value);
  }
}

// A viewer adapter double made through the engine's class factory.
std::atomic<int> g_adapters{0}, g_started{0}, g_shutdowns{0}, g_failStarts{0};

// Counts its live instances, starts and resets in globals, because the test must still read them
// after the adapter has been destroyed.
class CAdapterDouble : public CAdapterFaceDouble, public tsl::IResettable {
 public:
  CAdapterDouble() : CAdapterFaceDouble(L"CAdapterDouble") { ++g_adapters; }
  ~CAdapterDouble() override { --g_adapters; }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // Offers the two extra interfaces and leaves other ids to CZorUnknown. Without the IResettable
  // branch, a query for that interface wouldn't reach Reset.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == RQS::IID_IViewerAdapter)
      return ZorGetInterface(static_cast<RQS::IViewerAdapter*>(this), out);
    if (out && iid == tsl::IID_IResettable)
      return ZorGetInterface(static_cast<tsl::IResettable*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  void SetUserValue(std::int32_t v) override { setting = v; }
  HRESULT Initialise(std::int32_t) override {
    ++g_started;
    // Each planned failure is used up by one start. With g_failStarts at 1 the first call lowers
    // it to 0 and returns E_FAIL, and the second returns S_OK.
    return g_failStarts > 0 ? (--g_failStarts, E_FAIL) : S_OK;
  }
  HRESULT Stop() override {
    stopped = true;
    return S_OK;
  }
  HRESULT Reset() override {
    ++g_shutdowns;
    return S_OK;
  }
  HRESULT ReleaseReset() override { return S_OK; }
  bool IsActive() override { return true; }
  ITimedLockable* GetResetLock() override { return nullptr; }

  std::int32_t setting = 0;
  bool stopped = false;
};

IZorNonDelegatingUnknown* CreateAdapterDouble(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
  return new CAdapterDouble();
}

TEST(CacheFactory, ViewerAdapterLifecycle) {
  ASSERT_TRUE(TessalRegisterClass(CLSID_ViewerAdapter, &CreateAdapterDouble));
  SetViewerAdapterSetting(42);
  g_failStarts = 1;
  EXPECT_EQ(GetViewerAdapter(), nullptr) << "a failed start is forgotten";
  // The adapter whose start failed has already been destroyed, so the next call creates a fresh
  // one instead of reusing it.
  EXPECT_EQ(g_adapters, 0);
  RQS::IViewerAdapter* a = GetViewerAdapter();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(IsViewerAdapterAvailable());
  // The downcast is valid because the creator registered above makes nothing but CAdapterDouble
  // objects.
  EXPECT_EQ(static_cast<CAdapterDouble*>(a)->setting, 42);
  RQS::IViewerAdapter* b = GetViewerAdapter();
  EXPECT_EQ(a, b);
  // Each successful GetViewerAdapter hands out a reference of its own, so both a and b are
  // released although they are the same object.
  b->Release();
  StopViewerAdapter();
  EXPECT_TRUE(static_cast<CAdapterDouble*>(a)->stopped);
  a->Release();
  ReleaseViewerAdapter();
  EXPECT_EQ(g_shutdowns, 1);
  EXPECT_EQ(g_adapters, 0) << "the process-wide reference is dropped";
  EXPECT_FALSE(IsViewerAdapterAvailable());
  // The class is still registered here, so null means that no new adapter is started after the
  // release.
  EXPECT_EQ(GetViewerAdapter(), nullptr);
  TessalRegisterClass(CLSID_ViewerAdapter, nullptr);
}

TEST(CacheFactory, ProcessWideHelpers) {
  // Until a start tick is set the answer is -1. The order matters: once 1000 is set, 1500 gives
  // 500.
  EXPECT_EQ(MillisecondsSinceStart(100), -1);
  SetApplicationStartTick(1000);
  EXPECT_EQ(MillisecondsSinceStart(1500), 500);
  tsl::IPerformanceLogger* logger = GetPerformanceLogger();
  ASSERT_NE(logger, nullptr);
  logger->Release();

  // Each character of the second argument is a separator by itself, and empty parts are dropped.
  // SplitTextKeepEmpty keeps them, including the one after a trailing separator.
  EXPECT_EQ(SplitText(L"a,,b;c", L",;"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_TRUE(SplitText(nullptr, L",").empty());
  EXPECT_EQ(SplitTextKeepEmpty(L"a,,b,", L","), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
  std::vector<std::wstring> out;
  SplitTextToWide(L" x y ", L" ", out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"x", L"y"}));
  // The narrow form holds one byte per character here: 0xE9 is é, not the start of a UTF-8
  // sequence.
  EXPECT_EQ(NarrowToString("caf\xe9"), L"café");
  EXPECT_EQ(WideToNarrow(L"café"), "caf\xe9");
  EXPECT_EQ(WideToNarrow(nullptr), "");
}

}  // namespace
