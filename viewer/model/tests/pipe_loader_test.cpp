// The synchronous pipe loader against an HTTP peer: whole objects, directory replies, failed
// objects, and the time-out that restarts while bytes keep arriving.
#include <gtest/gtest.h>

#include <chrono>

#include "viewer/cache/cache_factory.h"
#include "viewer/model/pipe_loader.h"
#include "viewer/model/tests/part_peer.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// The adapter's side, as the loader asks it.
class CTestCollection : public IPipeObjectCollection {
 public:
  void SetOptions(int a, int b) override { options = {a, b}; }
  void AddObject(int index, std::int32_t a, std::int32_t b) override { added.push_back({index, a, b}); }
  void Stop() override { stopped = true; }
  std::pair<int, int> options;
  std::vector<std::array<int, 3>> added;
  bool stopped = false;
};

// Registers itself as the process-wide adapter while it lives. Each test declares it ahead of the
// loader, so it is in place before the loader is built and goes away after it.
class CTestAdapter : public IPipeObjectAdapter {
 public:
  CTestAdapter() { SetPipeObjectAdapter(this); }
  ~CTestAdapter() override { SetPipeObjectAdapter(nullptr); }
  // The collection is a member, so the loader gets a borrowed pointer and must hand it back
  // through ReleaseCollection instead of deleting it.
  IPipeObjectCollection* CreateCollection(int entries, int m) override {
    if (refuse) return nullptr;
    size = entries;
    mode = m;
    return &collection;
  }
  // Adds 1 only when the pointer is the one handed out, so a foreign pointer would leave the count
  // at 0.
  void ReleaseCollection(IPipeObjectCollection* c) override { released += c == &collection; }
  bool ChecksCompleteness() override { return true; }
  // For the token "dir" this would give 3 and 1. The batch test expects 7 and 8, the pair carried
  // by the request itself.
  void GetObjectReference(const std::wstring& token, std::int32_t& a, std::int32_t& b) override {
    a = static_cast<std::int32_t>(token.size());
    b = 1;
  }
  CTestCollection collection;
  int size = 0, mode = 0, released = 0;
  bool refuse = false;
};

// The cache creator is installed once per process through the static, however many tests ask for a
// record. The first call also starts the HTTP peer, because Get() launches it on first use.
SServerZavazuInfo PeerRecord() {
  static const bool installed = [] {
    InstallLibCurlCacheCreator();
    return true;
  }();
  (void)installed;
  SServerZavazuInfo r;
  r.transportKind = TRANSPORT_HTTP;
  r.server = model_test::PartPeer::Get().Server();
  r.imageServlet = L"pipe?";
  return r;
}

SPipeRequest Request(const wchar_t* token, bool directory = false, int a = 0) {
  SPipeRequest r;
  r.token = token;
  r.directory = directory ? 1 : 0;
  r.referenceA = a;
  r.referenceB = a + 1;
  return r;
}

TEST(ModelPipeLoader, ObjectsAndDirectoriesArriveInOneBatch) {
  CTestAdapter adapter;
  CHttpSyncPipeLoader loader(PeerRecord());
  std::vector<SPipeRequest> requests;
  requests.push_back(Request(L"obj10", false, 5));
  requests.push_back(Request(L"dir", true, 7));
  requests.push_back(Request(L"obj0", false, 9));
  int completed = 0, failed = 0;
  std::wstring error;
  // An empty object never completes: the batch waits for it until the time-out.
  const bool ok = loader.Load(requests, 800, completed, failed, error);
  // One unfinished request makes the whole batch fail. The collection must still be stopped and
  // released exactly once on this path.
  EXPECT_FALSE(ok);
  EXPECT_EQ(adapter.size, 3);
  EXPECT_EQ(adapter.mode, 4);
  EXPECT_EQ(adapter.collection.options, (std::pair<int, int>{0, 16}));
  ASSERT_EQ(adapter.collection.added.size(), 3u);
  EXPECT_EQ(adapter.collection.added[1], (std::array<int, 3>{1, 7, 8}));
  EXPECT_TRUE(adapter.collection.stopped);
  EXPECT_EQ(adapter.released, 1);

  // Without the empty object the batch can finish. The other two requests are loaded a second
  // time, so the exact buffer counts below also require that a new load does not add to earlier
  // buffers.
  requests.pop_back();
  completed = failed = 0;
  ASSERT_TRUE(loader.Load(requests, 20000, completed, failed, error)) << plat::WideToUtf8(error)
      << " " << plat::WideToUtf8(requests[0].errorText);
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(failed, 0) << plat::WideToUtf8(requests[0].errorText) << "|" << plat::WideToUtf8(requests[1].errorText);
  ASSERT_EQ(requests[0].buffers.size(), 1u);
  ASSERT_NE(requests[0].buffers[0], nullptr);
  EXPECT_EQ(requests[0].buffers[0]->size(), 10u);
  EXPECT_EQ((*requests[0].buffers[0])[3], 21);
  // Sizes 10, 0 and 20: two buffers.
  ASSERT_EQ(requests[1].buffers.size(), 2u);
  EXPECT_EQ(requests[1].buffers[0]->size(), 10u);
  EXPECT_EQ(requests[1].buffers[1]->size(), 20u);
  // The empty object leaves no gap: index 1 is the third object of the directory, not the second.
  EXPECT_EQ((*requests[1].buffers[1])[0], 62);
}

TEST(ModelPipeLoader, FailedObjectsCountButDoNotStopTheBatch) {
  CTestAdapter adapter;
  CHttpSyncPipeLoader loader(PeerRecord());
  // A batch succeeds as soon as one object completes: "bad" alone gives false with counts 0 and 1,
  // while "obj12" with "bad" gives true with 1 and 1.
  struct Case {
    std::vector<std::pair<const wchar_t*, bool>> tokens;
    bool ok;
    int completed, failed;
  } cases[] = {
      {{{L"bad", false}}, false, 0, 1},
      {{{L"obj12", false}, {L"bad", false}}, true, 1, 1},
      // A directory whose sizes run past its data fails that request.
      {{{L"obj3", false}, {L"baddir", true}}, true, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<SPipeRequest> requests;
    for (auto& [token, directory] : c.tokens) requests.push_back(Request(token, directory));
    int completed = 0, failed = 0;
    std::wstring error;
    EXPECT_EQ(loader.Load(requests, 20000, completed, failed, error), c.ok) << plat::WideToUtf8(requests[0].token);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(failed, c.failed);
    // The error text is filled even when Load returns true, so it cannot serve as the test for
    // success.
    EXPECT_FALSE(error.empty());
    // After a load each request has at least one buffer entry, and for a failed one that entry is
    // null. Code that reads the buffers has to check the pointer, not just the count.
    for (const SPipeRequest& r : requests) {
      ASSERT_FALSE(r.buffers.empty());
      if (r.errorCode != 0 || !r.errorText.empty()) {
        ASSERT_EQ(r.buffers.size(), 1u) << "nothing received: one entry without bytes";
        EXPECT_EQ(r.buffers[0], nullptr);
      }
    }
  }
  // Without an adapter collection nothing is asked.
  adapter.refuse = true;
  std::vector<SPipeRequest> requests;
  requests.push_back(Request(L"obj1"));
  int completed = 0, failed = 0;
  std::wstring error;
  // The peer's log is shared by all tests of the program, so the count is compared with the one
  // taken just before.
  const std::size_t before = model_test::PartPeer::Get().RequestCount();
  EXPECT_FALSE(loader.Load(requests, 1000, completed, failed, error));
  EXPECT_EQ(model_test::PartPeer::Get().RequestCount(), before);
}

TEST(ModelPipeLoader, GrowthRestartsTheTimeOut) {
  CTestAdapter adapter;
  CHttpSyncPipeLoader loader(PeerRecord());
  // 40 bytes over about 1.5 s against a time-out of 600 ms: every growth restarts it.
  std::vector<SPipeRequest> slow;
  slow.push_back(Request(L"slow"));
  int completed = 0, failed = 0;
  std::wstring error;
  ASSERT_TRUE(loader.Load(slow, 600, completed, failed, error)) << plat::WideToUtf8(error);
  // Success also needs the whole object: a limit counted from the start would have ended the load
  // at 600 ms with part of the 40 bytes.
  ASSERT_NE(slow[0].buffers[0], nullptr);
  EXPECT_EQ(slow[0].buffers[0]->size(), 40u);
  // 8 bytes, then nothing for 3 s: the time-out counts from the last growth (the reply's late
  // rest would complete it).
  std::vector<SPipeRequest> stalled;
  stalled.push_back(Request(L"stall"));
  completed = failed = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loader.Load(stalled, 600, completed, failed, error));
  // A time-out counted from the start would end near 600 ms. The extra 150 ms shows that the wait
  // began anew when the 8 bytes came in.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600 + 150));
  // The 8 bytes received do not make the object count as completed.
  EXPECT_EQ(completed, 0);
}

}  // namespace
