/*
 * Runs the stream server's host object against scripted graphs and counting resolver doubles, and
 * checks ids, kill threads, the watchdog, resolver caches, handler tables and channels. The
 * fixture registers CTestGraph for the graph class, so a graph that CreateGraph makes reads
 * g_graphs in its constructor; a test therefore sets the script before it creates the graph.
 * CTestServer replaces the clock and the listeners, which lets a test move time and make start-up
 * fail. The teardown resets the host, drops the one server reference and expects the counts of
 * graphs, resolvers and base objects to be back where they began.
 */
#include "tessal/streamserver/tessalhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "tessal/base/tests/trace_capture.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/resolver_cache.h"
#include "tessal/streamserver/tests/resolver_double.h"

namespace {

using tsl::CTessalhost;
using tsl::ITessalhost;
using tsl_test::TraceCapture;

// A renderer that reports a fixed idle time.
class CIdleRenderer : public CZorUnknown, public tsl::IBaseFilter, public tsl::IFilterAnalysis {
 public:
  explicit CIdleRenderer(std::uint32_t ms) : CZorUnknown(L"CIdleRenderer", nullptr), idle(ms) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The object has two interface bases, each with its own subobject, so the cast must name the
  // interface that was asked for. Other ids, and a null out, go on to the base class.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == tsl::IID_IFilterAnalysis)
      return ZorGetInterface(static_cast<tsl::IFilterAnalysis*>(this), out);
    if (out && iid == tsl::IID_IBaseFilter)
      return ZorGetInterface(static_cast<tsl::IBaseFilter*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT GetIdleTime(std::uint32_t* ms) override {
    *ms = idle.load();
    return S_OK;
  }
  HRESULT GetPinCount(std::int32_t, std::int32_t*) override { return E_NOTIMPL; }
  HRESULT GetPin(std::int32_t, std::int32_t, tsl::IPin**) override { return E_NOTIMPL; }
  // Accepts the graph without keeping the pointer, so the renderer holds nothing that could keep
  // its graph alive.
  HRESULT JoinFilterGraph(tsl::IFilterGraph*, const wchar_t*) override { return S_OK; }
  HRESULT QueryFilterInfo(tsl::SFilterInfo*) override { return E_NOTIMPL; }
  HRESULT AddPins(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) override {
    return E_NOTIMPL;
  }
  std::int32_t GetFilterKind() override { return 0; }
  HRESULT FindPinByIdentity(std::int32_t, std::int32_t, std::int32_t, tsl::IPin**) override {
    return E_NOTIMPL;
  }
  HRESULT CancelByIdentity(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  HRESULT Unnamed() override { return E_NOTIMPL; }
  std::atomic<std::uint32_t> idle;
};

// The scripted parts of the test graph.
struct SGraphScript {
  std::atomic<std::uint32_t> nextIdle{0};  // idle time of the next graph's renderer
  std::atomic<bool> blockReset{false};     // the next graph's reset waits for `release`
  // A blocked graph sets `entered` just before it waits on `release`. A test waits for the first
  // to know that the reset is under way, and sets the second to let it go on.
  CZorEvent entered{true}, release{true};
  // Raised by the graph's constructor and lowered by its destructor, on whichever thread drops the
  // last reference, hence atomic.
  std::atomic<int> live{0};
};
// Global because the class factory creates the graphs and passes no test data to them.
SGraphScript g_graphs;

// A real graph with two changes: GetRenderer hands out the scripted renderer, and the reset can be
// held up. Both settings are fixed at construction, so later changes to g_graphs touch only later
// graphs.
class CTestGraph : public tsl::CTessalGraph {
 public:
  // The exchange reads the flag and clears it in one step, so one request blocks one graph. In
  // KillThreadsAndDestroyAll graph b takes the flag, and graph c, made right after it, resets
  // freely.
  CTestGraph()
      : renderer(new CIdleRenderer(g_graphs.nextIdle.load())),
        block(g_graphs.blockReset.exchange(false)) {
    // This is the graph's own reference, and the destructor gives it back.
    renderer->NonDelegatingAddRef();
    ++g_graphs.live;
  }
  ~CTestGraph() override {
    renderer->NonDelegatingRelease();
    --g_graphs.live;
  }
  // Returns the object without adding a reference; counting starts with the caller. The cast to
  // CZorUnknown picks the base through which the non-delegating interface is reached.
  static IZorNonDelegatingUnknown* Create(IUnknown*, HRESULT* result) {
    if (result) *result = S_OK;
    return static_cast<CZorUnknown*>(new CTestGraph);
  }
  // The caller gets a reference of its own and must release it. The pointer `out` must not be
  // null.
  HRESULT GetRenderer(tsl::IBaseFilter** out) override {
    *out = renderer;
    renderer->NonDelegatingAddRef();
    return S_OK;
  }
  CIdleRenderer* renderer;
  bool block;

 protected:
  // Signals first and waits second, so a test that saw `entered` knows this thread is held here.
  // The base class does its part only after `release`. A test that destroys a blocked graph
  // therefore does so on another thread, or it would wait for itself.
  void OnReset() override {
    if (block) {
      g_graphs.entered.SetEvent();
      g_graphs.release.Wait();
    }
    tsl::CTessalGraph::OnReset();
  }
};

// A server whose tick count a test moves and whose listeners may fail.
class CTestServer : public CTessalhost {
 public:
  // Stands still unless a test adds to it. It is atomic because the server may ask for the time on
  // a thread other than the test's.
  std::atomic<std::uint32_t> ticks{1000};
  // Must be set before Initialize, which returns a failure from here to its caller.
  HRESULT listenerResult = S_OK;

 protected:
  // Stands in for the clock, so a limit can be passed by one addition instead of a real wait.
  std::uint32_t Ticks() override { return ticks.load(); }
  HRESULT StartListeners() override { return listenerResult; }
};

class TessalhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's classes are registered first and the test graph second, so the later
    // registration is the one in force for the graph class.
    tsl::TslRegisterStreamServerClasses();
    TessalRegisterClass(CLSID_TessalGraph, &CTestGraph::Create);
    resolvers_ = std::make_unique<streamserver_test::SResolverClasses>();
    // The configuration is shared by the whole process. It is copied here and put back in
    // TearDown, so a test may change the nodes and the timeout freely.
    saved_ = Conf::Application.m_vNodes;
    savedWatchdog_ = Conf::Application.m_nWatchdogTimeoutSeconds;
    // Each test starts without nodes and with a timeout of 0, which means no resolver caches and
    // no watchdog until the test asks for them.
    Conf::Application.m_vNodes.clear();
    Conf::Application.m_nWatchdogTimeoutSeconds = 0;
    g_graphs.nextIdle = 0;
    g_graphs.blockReset = false;
    // The events outlive a single test, and TearDown leaves `release` set. Without these resets a
    // graph meant to block would run straight through.
    g_graphs.entered.ResetEvent();
    g_graphs.release.ResetEvent();
    // Taken before the server exists, so the server and what it creates count as extra objects
    // that must be gone at the end.
    objects_ = CZorBaseObject::ObjectsActive();
    server_ = new CTestServer;
    server_->NonDelegatingAddRef();
    host_ = server_;
  }
  // Order matters: first blocked graphs are let go, then the host is reset, then the server
  // reference is dropped, and only then are the counts compared.
  void TearDown() override {
    // A graph still held in its reset after a failed assertion would otherwise keep the host's
    // Reset waiting.
    g_graphs.release.SetEvent();
    host_->Reset();
    server_->NonDelegatingRelease();
    EXPECT_EQ(g_graphs.live.load(), 0);
    EXPECT_EQ(streamserver_test::g_resolvers.live.load(), 0);
    resolvers_.reset();
    TessalRegisterClass(CLSID_TessalGraph, nullptr);
    Conf::Application.m_vNodes = saved_;
    Conf::Application.m_nWatchdogTimeoutSeconds = savedWatchdog_;
    // A kill thread gives its server reference back as its very last step, after it has
    // left the kill-thread manager.
    WaitUntil([&] { return CZorBaseObject::ObjectsActive() == objects_; }, 5000);
    // The result of the wait above is ignored; this repeats the comparison so that a failure
    // prints both counts.
    EXPECT_EQ(CZorBaseObject::ObjectsActive(), objects_);
  }
  // Asks for the count with a null buffer, then fetches the ids. The buffer has one element more
  // than needed, so its pointer is not null even with no graphs and the second call is not taken
  // for another count query. With two graphs it holds three entries and is cut to two.
  std::vector<std::int32_t> Ids() {
    std::uint32_t count = 0;
    host_->GetGraphIds(nullptr, &count);
    std::vector<std::int32_t> ids(count + 1, -1);
    count = static_cast<std::uint32_t>(ids.size());
    host_->GetGraphIds(ids.data(), &count);
    ids.resize(count);
    return ids;
  }
  // Gives its own graph reference back at once, so the graph lives on the server's reference and
  // the test works with the id alone. A failed creation is reported and normally yields 0, which
  // no graph has.
  std::int32_t NewGraph() {
    tsl::IFilterGraph* graph = nullptr;
    std::int32_t id = 0;
    EXPECT_EQ(host_->CreateGraph(&graph, &id), S_OK);
    if (graph) graph->Release();
    return id;
  }
  // Checks every 10 ms and once more after the last sleep. With 5000 ms that is up to 500 sleeps;
  // the time spent in `done` itself is not counted.
  bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (done()) return true;
      plat::Sleep(10);
    }
    return done();
  }
  // The password is the text that the start-up test later searches for in the trace, so the two
  // must stay the same.
  static Conf::SNode RkNode(const wchar_t* ip, const wchar_t* archive) {
    Conf::SNode node;
    node.m_sIPAddress = ip;
    Conf::SRkConfig rk;
    rk.m_sRkArchiveName = archive;
    rk.m_sDBUser = L"db";
    rk.m_sDBPassword = L"pw-secret";
    rk.m_nConnectionPreMake = 0;
    node.m_vRkConfigs.push_back(rk);
    return node;
  }

  std::unique_ptr<streamserver_test::SResolverClasses> resolvers_;
  std::vector<Conf::SNode> saved_;
  std::int32_t savedWatchdog_ = 0;
  std::int32_t objects_ = 0;
  // Holds the single reference added in SetUp.
  CTestServer* server_ = nullptr;
  // The same object as server_, seen through its interface. It has no reference of its own and
  // must not be released.
  ITessalhost* host_ = nullptr;
};

TEST_F(TessalhostTest, SessionToken) {
  std::uint32_t length = 0;
  EXPECT_EQ(host_->GetSessionToken(nullptr, nullptr), E_POINTER);
  // A null buffer is a query: the length comes back in characters, terminator included.
  ASSERT_EQ(host_->GetSessionToken(nullptr, &length), S_OK);
  std::vector<wchar_t> buffer(length, L'#');
  ASSERT_EQ(host_->GetSessionToken(buffer.data(), &length), S_OK);
  const std::string token = plat::WideToUtf8(buffer.data());
  EXPECT_EQ(token.size() + 1, length);
  // "Quintor/" and four decimal numbers joined by "-".
  ASSERT_EQ(token.rfind("Quintor/", 0), 0u) << token;
  // Starts with one empty string, and each dash opens another, so three dashes give four entries.
  // Two dashes in a row would leave an empty entry, which the check after the loop reports. The 8
  // skips the prefix.
  std::vector<std::string> numbers(1);
  for (char c : token.substr(8)) {
    if (c == '-') {
      numbers.emplace_back();
    } else {
      ASSERT_TRUE(c >= '0' && c <= '9') << token;
      numbers.back() += c;
    }
  }
  ASSERT_EQ(numbers.size(), 4u) << token;
  for (const std::string& n : numbers) EXPECT_FALSE(n.empty()) << token;
  const int last = std::stoi(numbers.back());
  EXPECT_GE(last, 1);
  EXPECT_LE(last, 4999);
  // A short buffer gets what fits, terminated; the length still tells the whole.
  wchar_t small[4] = {L'#', L'#', L'#', L'#'};
  // Room for four characters means three of text and the terminator.
  length = 4;
  ASSERT_EQ(host_->GetSessionToken(small, &length), S_OK);
  EXPECT_EQ(std::wstring(small), L"Qui");
  EXPECT_EQ(length, token.size() + 1);
}

TEST_F(TessalhostTest, StartUpMakesOneCachePerResolverClass) {
  // Two nodes with different addresses but the same resolver class must share one cache, which is
  // why NodeCount is 2 further down.
  Conf::Application.m_vNodes = {RkNode(L"10.0.0.1", L"arch"), RkNode(L"10.0.0.2", L"arch")};
  Conf::SNode qpacs;
  qpacs.m_sIPAddress = L"10.0.0.3";
  Conf::SQPACSConfig q;
  q.m_bServesQPACS = true;
  q.m_nQPACSPort = 5432;
  q.m_sQPACSDB = L"imgdb";
  q.m_sDBUser = L"qp";
  q.m_sDBPassword = L"pw-secret";
  q.m_nConnectionPreMake = 1;
  qpacs.m_vQPACSConfigs.push_back(q);
  Conf::Application.m_vNodes.push_back(qpacs);

  TraceCapture trace;
  ASSERT_EQ(host_->Initialize(), S_OK);
  ASSERT_EQ(host_->Start(), S_OK);
  tsl::IResolverCache* rk = nullptr;
  tsl::IResolverCache* qp = nullptr;
  ASSERT_EQ(host_->GetResolver(&CLSID_RkResolver, &rk), S_OK);
  ASSERT_EQ(host_->GetResolver(&CLSID_QPACSResolver, &qp), S_OK);
  EXPECT_NE(rk, qp);
  // The downcast relies on the host handing out CResolverCache objects; NodeCount is called on the
  // class, not on the interface.
  auto* rkCache = static_cast<tsl::CResolverCache*>(rk);
  EXPECT_EQ(rkCache->NodeCount(), 2u);
  // The QPACS archive goes by port and database name.
  IUnknown* resolver = nullptr;
  EXPECT_EQ(qp->GetResolver(L"10.0.0.3", L"QPACS*5432*imgdb", &resolver), S_OK);
  ASSERT_NE(resolver, nullptr);
  // Two separate steps: ReleaseResolver hands the resolver back to the cache, and Release drops
  // the reference that GetResolver gave the caller.
  EXPECT_EQ(qp->ReleaseResolver(resolver), S_OK);
  resolver->Release();
  // Each resolver got the server's share manager.
  EXPECT_NE(server_->ShareManager(), nullptr);
  EXPECT_EQ(rk->GetResolver(L"10.0.0.1", L"arch", &resolver), S_OK);
  void* itf = nullptr;
  // QueryInterface fills a void pointer to the IResolver part. It has to be cast back to exactly
  // that interface before the downcast, or the address could be off.
  ASSERT_EQ(resolver->QueryInterface(tsl::IID_IResolver, &itf), S_OK);
  EXPECT_EQ(
      static_cast<streamserver_test::CCountingResolver*>(static_cast<tsl::IResolver*>(itf))->shares,
      server_->ShareManager());
  static_cast<tsl::IResolver*>(itf)->Release();
  rk->ReleaseResolver(resolver);
  resolver->Release();
  rk->Release();
  qp->Release();
  // Covers all trace text from Initialize up to here, so a password logged during start-up or by a
  // resolver request would be found.
  EXPECT_EQ(TraceCapture::All().find(L"pw-secret"), std::wstring::npos);

  // Reset ends the worker, which releases the resolvers.
  EXPECT_EQ(host_->Reset(), S_OK);
  EXPECT_EQ(host_->GetResolver(&CLSID_RkResolver, &rk), S_FALSE);
  EXPECT_EQ(streamserver_test::g_resolvers.live.load(), 0);
}

// An empty node list is not an error: asking for a cache gives S_FALSE and a null pointer, while
// null arguments give E_POINTER.
TEST_F(TessalhostTest, WithoutNodesThereIsNoResolver) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  tsl::IResolverCache* cache = nullptr;
  EXPECT_EQ(host_->GetResolver(&CLSID_RkResolver, &cache), S_FALSE);
  EXPECT_EQ(cache, nullptr);
  EXPECT_EQ(host_->GetResolver(nullptr, &cache), E_POINTER);
  EXPECT_EQ(host_->GetResolver(&CLSID_RkResolver, nullptr), E_POINTER);
  // Reset without a started worker returns.
  EXPECT_EQ(host_->Reset(), S_OK);
}

TEST_F(TessalhostTest, AFailedStartUpResetsTheServerAndReturns) {
  Conf::Application.m_vNodes = {RkNode(L"10.0.0.1", L"arch")};
  server_->listenerResult = 10048;
  TraceCapture trace;
  // The listener's code must come back unchanged, and the server must already be inactive when
  // Initialize returns.
  EXPECT_EQ(host_->Initialize(), 10048);
  EXPECT_FALSE(server_->IsActive());
  EXPECT_NE(TraceCapture::All().find(L"ERROR: Failed to initialize network server\n"),
            std::wstring::npos);
  tsl::IResolverCache* cache = nullptr;
  // A node was configured, so S_FALSE here shows that the failed start-up left no cache behind.
  EXPECT_EQ(host_->GetResolver(&CLSID_RkResolver, &cache), S_FALSE);
}

TEST_F(TessalhostTest, WatchdogRunsOnlyWithATimeout) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  EXPECT_FALSE(server_->IsWatchdogRunning());
  // The first start-up ran with a timeout of 0 and made no timer. The new value takes effect only
  // when Startup runs again.
  Conf::Application.m_nWatchdogTimeoutSeconds = 120;
  ASSERT_EQ(server_->Startup(), S_OK);
  EXPECT_TRUE(server_->IsWatchdogRunning());
  host_->Reset();
  EXPECT_FALSE(server_->IsWatchdogRunning());
}

TEST_F(TessalhostTest, GraphIdsStartAboveZeroAndAreNeverReused) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  const std::int32_t a = NewGraph();
  const std::int32_t b = NewGraph();
  EXPECT_GE(a, 1);
  EXPECT_GT(b, a);
  EXPECT_EQ(host_->DestroyGraph(b), S_OK);
  EXPECT_EQ(host_->DestroyGraph(b), S_FALSE);
  // Ids start at 1, so 0 is treated like an id that is already gone.
  EXPECT_EQ(host_->DestroyGraph(0), S_FALSE);

  // Another server takes the next ids of the same process-wide counter.
  auto* other = new CTestServer;
  // This second server is not covered by the fixture, so the test adds the reference, resets the
  // server and releases it itself. Otherwise the object count in TearDown would not match.
  other->NonDelegatingAddRef();
  ITessalhost* second = other;
  ASSERT_EQ(second->Initialize(), S_OK);
  tsl::IFilterGraph* graph = nullptr;
  std::int32_t c = 0;
  ASSERT_EQ(second->CreateGraph(&graph, &c), S_OK);
  graph->Release();
  EXPECT_GT(c, b);
  second->Reset();
  other->NonDelegatingRelease();

  const std::int32_t d = NewGraph();
  EXPECT_GT(d, c);
  // Graph b was destroyed and c belongs to the other server, so a and d remain, in ascending
  // order.
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{a, d}));
  std::uint32_t count = 0;
  EXPECT_EQ(host_->GetGraphIds(nullptr, &count), S_OK);
  EXPECT_EQ(count, 2u);
  std::int32_t one[1] = {-1};
  // With too little room the first ids are written and the count tells how many were written.
  // GetSessionToken differs: there the length tells the full size.
  count = 1;
  EXPECT_EQ(host_->GetGraphIds(one, &count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one[0], a);
  tsl::IFilterGraph* graphs[3] = {};
  // The array has one slot more than there are graphs, and the spare one must stay null. Each
  // graph returned carries a reference that the test releases.
  count = 3;
  EXPECT_EQ(host_->GetGraphs(graphs, &count), S_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_NE(graphs[0], nullptr);
  ASSERT_NE(graphs[1], nullptr);
  EXPECT_EQ(graphs[2], nullptr);
  graphs[0]->Release();
  graphs[1]->Release();
  // Each graph has a viewer adapter of its own, its command client for the letter 'L'.
  RQS::IViewerAdapter* adapter = nullptr;
  ASSERT_EQ(host_->GetGraphAdapter(a, &adapter), S_OK);
  ASSERT_NE(adapter, nullptr);
  adapter->Release();
  tsl::ICommandHandler* handler = nullptr;
  ASSERT_EQ(server_->GetCommandHandler(a, 'L', &handler), S_OK);
  handler->Release();
  // The handler of b went away together with its graph.
  EXPECT_EQ(server_->GetCommandHandler(b, 'L', &handler), S_FALSE);
  EXPECT_EQ(host_->GetGraphAdapter(a, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_->CreateGraph(nullptr, &c), E_POINTER);
}

// Two threads go through the same eight ids in the same order, one with DestroyGraph and the other
// with kill threads, so they are likely to meet on the same graph.
TEST_F(TessalhostTest, RacingDestroysDestroyAGraphOnce) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(NewGraph());
  TraceCapture trace;
  // Written by the racing thread and so atomic; `killed` stays on the test's thread.
  std::atomic<int> destroyed{0};
  std::thread racer([&] {
    for (std::int32_t id : ids)
      if (host_->DestroyGraph(id) == S_OK) ++destroyed;
  });
  int killed = 0;
  for (std::int32_t id : ids)
    if (server_->xKillGraphThread(id) == S_OK) ++killed;
  // Joined before the first assertion that can leave the function, because destroying a
  // std::thread that is still joinable ends the process.
  racer.join();
  // S_OK from xKillGraphThread says only that a thread was started, so the test waits for those
  // threads to finish.
  ASSERT_TRUE(WaitUntil([&] { return server_->KillThreadCount() == 0 && Ids().empty(); }));
  // Every graph was shut down exactly once, whichever path won.
  const std::wstring text = TraceCapture::All();
  for (std::int32_t id : ids) {
    // The word after the id closes the match. Without it, graph 1 would also be found in the line
    // of graph 12.
    const std::wstring line = L"Shutting down graph " + std::to_wstring(id) + L" took";
    const auto first = text.find(line);
    ASSERT_NE(first, std::wstring::npos) << id;
    EXPECT_EQ(text.find(line, first + 1), std::wstring::npos) << id;
  }
  EXPECT_LE(destroyed.load(), 8);
  // Only a lower bound: a graph can count twice when a kill thread was started for it and
  // DestroyGraph also succeeded. No graph may be missed by both.
  EXPECT_GE(destroyed.load() + killed, 8);
}

TEST_F(TessalhostTest, KillThreadsAndDestroyAll) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  const std::int32_t a = NewGraph();
  // Set after a was made and before b, so b is the graph that blocks.
  g_graphs.blockReset = true;
  const std::int32_t b = NewGraph();
  const std::int32_t c = NewGraph();
  EXPECT_EQ(server_->xKillGraphThread(0), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(server_->xKillGraphThread(b), S_OK);
  // Once this returns, the kill thread is inside the reset of b. The checks that follow then don't
  // depend on timing.
  ASSERT_TRUE(g_graphs.entered.TimedWait(10000));
  // Being killed already: no second thread.
  EXPECT_EQ(server_->xKillGraphThread(b), S_FALSE);
  EXPECT_TRUE(server_->IsGraphClosing(b));
  EXPECT_FALSE(server_->IsGraphClosing(a));
  g_graphs.release.SetEvent();
  ASSERT_TRUE(WaitUntil([&] { return server_->KillThreadCount() == 0; }));
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{a, c}));

  // Destroy-all (the reset's) leaves none and refuses kill threads from then on.
  EXPECT_EQ(host_->Reset(), S_OK);
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(server_->xKillGraphThread(a), S_FALSE);
  EXPECT_EQ(server_->xKillGraphThread(c), S_FALSE);
  EXPECT_EQ(g_graphs.live.load(), 0);
}

TEST_F(TessalhostTest, AGraphWhoseRendererIdlesIsClosedByTheWatchdog) {
  Conf::Application.m_nWatchdogTimeoutSeconds = 1;  // checked every 500 ms
  ASSERT_EQ(host_->Initialize(), S_OK);
  ASSERT_EQ(host_->Start(), S_OK);
  // The limit is 1 second: 200 ms of idling stays below it and 5000 ms is above. Each value must
  // be set before its graph is made, since the renderer is built with it.
  g_graphs.nextIdle = 200;
  const std::int32_t busy = NewGraph();
  g_graphs.nextIdle = 5000;
  const std::int32_t idle = NewGraph();
  TraceCapture trace;
  ASSERT_TRUE(WaitUntil([&] { return Ids() == std::vector<std::int32_t>{busy}; }));
  EXPECT_NE(TraceCapture::All().find(L"Watchdog closing graph " + std::to_wstring(idle) + L"\n"),
            std::wstring::npos);
  // The timer runs on.
  EXPECT_TRUE(server_->IsWatchdogRunning());
}

TEST_F(TessalhostTest, ANetworkRenderErrorClosesTheGraph) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  tsl::IFilterGraph* graph = nullptr;
  std::int32_t id = 0;
  ASSERT_EQ(host_->CreateGraph(&graph, &id), S_OK);
  auto* sink = static_cast<tsl::IParentEventSink*>(server_);
  // An event code the server does not act on still gives S_OK and must leave the graph alone.
  EXPECT_EQ(sink->OnGraphEvent(0x1234, graph, 0, 0, 0, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(Ids().size(), 1u);
  EXPECT_EQ(sink->OnGraphEvent(tsl::EC_NETWORK_RENDER_ERROR, graph, 0, 0, 0, 0, nullptr, nullptr),
            S_OK);
  // The test's reference is kept until both events have been sent, because the raw graph pointer
  // is an argument of each.
  graph->Release();
  EXPECT_TRUE(WaitUntil([&] { return Ids().empty(); }));
}

TEST_F(TessalhostTest, ALongShutdownFlagsTheServerUnhealthy) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  g_graphs.blockReset = true;
  const std::int32_t id = NewGraph();
  // DestroyGraph stays inside the blocked reset, so it needs a thread of its own while the test
  // moves the clock.
  std::thread destroyer([&] { host_->DestroyGraph(id); });
  ASSERT_TRUE(g_graphs.entered.TimedWait(10000));
  // The shutdown began at tick 1000 and the clock has not moved since, so the elapsed time now
  // equals the limit. One more tick exceeds it.
  server_->ticks += tsl::kUnhealthyShutdownMs;  // exactly the limit: not yet
  // Called by hand because with a timeout of 0 no timer runs.
  server_->WatchdogTimerCallback();
  EXPECT_FALSE(server_->IsUnhealthy());
  server_->ticks += 1;
  server_->WatchdogTimerCallback();
  EXPECT_TRUE(server_->IsUnhealthy());
  g_graphs.release.SetEvent();
  destroyer.join();
  EXPECT_TRUE(server_->IsUnhealthy());  // nothing clears it
}

TEST_F(TessalhostTest, ResetEndsTheThreadsAndFreesTheObjects) {
  Conf::Application.m_nWatchdogTimeoutSeconds = 60;
  Conf::Application.m_vNodes = {RkNode(L"10.0.0.1", L"arch")};
  ASSERT_EQ(host_->Initialize(), S_OK);
  ASSERT_EQ(host_->Start(), S_OK);
  for (int i = 0; i < 3; ++i) NewGraph();
  // One of the three graphs is being killed on its own thread when Reset begins, and the other two
  // are still in the list.
  ASSERT_EQ(server_->xKillGraphThread(Ids().front()), S_OK);
  EXPECT_EQ(host_->Reset(), S_OK);
  // Read at once, without WaitUntil: Reset must not return before the kill threads have ended.
  EXPECT_EQ(server_->KillThreadCount(), 0u);
  EXPECT_FALSE(server_->IsWatchdogRunning());
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(g_graphs.live.load(), 0);
  // TearDown checks that the live-object count is back.
}

TEST_F(TessalhostTest, GraphsGetASampleAllocatorOverTheHeap) {
  Conf& conf = Conf::Application;
  // Copies of the four settings, written back in the same order by the tie at the end.
  const auto saved = std::make_tuple(conf.m_bUseMMHeap, conf.m_sCacheDirectory,
                                     conf.m_nSmallSampleSize, conf.m_nHeapAllocMaxCount);
  tsl_test::ScratchFolder folder("tessalhost-");
  conf.m_bUseMMHeap = true;
  conf.m_sCacheDirectory = plat::Utf8ToWide(folder.Path().string());
  conf.m_nSmallSampleSize = 65536;
  conf.m_nHeapAllocMaxCount = 4;
  // The heap settings and the folder must be in place before this call.
  ASSERT_EQ(host_->Initialize(), S_OK);
  TraceCapture trace;
  tsl::IFilterGraph* graph = nullptr;
  std::int32_t id = 0;
  ASSERT_EQ(host_->CreateGraph(&graph, &id), S_OK);
  tsl::IMediaSampleAllocator* allocator = nullptr;
  EXPECT_EQ(graph->GetAllocator(&allocator), S_OK);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator->GetSampleSize(), 65536u);
  allocator->Release();
  graph->Release();
  EXPECT_EQ(TraceCapture::All().find(L"Error initializing heap manager"), std::wstring::npos);
  // Done here and not left to TearDown, because the scratch folder is a local object and is
  // destroyed before TearDown runs.
  host_->Reset();
  std::tie(conf.m_bUseMMHeap, conf.m_sCacheDirectory, conf.m_nSmallSampleSize,
           conf.m_nHeapAllocMaxCount) = saved;
}

TEST_F(TessalhostTest, DumpsTheGraphs) {
  ASSERT_EQ(host_->Initialize(), S_OK);
  {
    // The block ends this capture before the next one starts.
    TraceCapture trace;
    tsl::DumpServerTFF(host_);
    EXPECT_NE(TraceCapture::All().find(L"No graphs\n"), std::wstring::npos);
  }
  NewGraph();
  TraceCapture trace;
  tsl::DumpServerTFF(host_);
  const std::wstring text = TraceCapture::All();
  // The search stops at "cmds=", so the value after it is not checked.
  EXPECT_NE(text.find(L"-1) Graph: tot=0, finished=0, Gfailed=0, Dfailed=0, rem=0, cmds="),
            std::wstring::npos)
      << plat::WideToUtf8(text);
  EXPECT_EQ(text.find(L"No graphs"), std::wstring::npos);
}

TEST_F(TessalhostTest, CommandAndVerbHandlerTables) {
  struct CHandler : CZorUnknown, tsl::ICommandHandler {
    CHandler() : CZorUnknown(L"CHandler", nullptr) {}
    IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
    HRESULT OnCommand(ITessalhost*, IUnknown*, const wchar_t*) override { return S_OK; }
  };
  auto* h = new CHandler;
  // The test's own reference, held until both tables have given the handler up.
  h->NonDelegatingAddRef();
  EXPECT_EQ(host_->RegisterCommandHandler('L', nullptr), E_POINTER);
  EXPECT_EQ(host_->RegisterCommandHandler(0, h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_->RegisterCommandHandler('L', h), S_OK);
  EXPECT_EQ(host_->RegisterCommandHandler('L', h), S_FALSE);
  EXPECT_EQ(host_->RegisterGraphCommandHandler(0, 'L', h), ERROR_INVALID_PARAMETER);
  // No graph 7 exists. The table accepts any id except 0, and each pair of id and letter only
  // once.
  EXPECT_EQ(host_->RegisterGraphCommandHandler(7, 'M', h), S_OK);
  EXPECT_EQ(host_->RegisterGraphCommandHandler(7, 'M', h), S_FALSE);
  tsl::ICommandHandler* found = nullptr;
  // A successful lookup hands out a reference, so each one is followed by a release.
  EXPECT_EQ(server_->GetCommandHandler(7, 'M', &found), S_OK);
  found->Release();
  EXPECT_EQ(server_->GetCommandHandler(9, 'L', &found), S_OK);  // the server-wide one
  found->Release();
  EXPECT_EQ(server_->GetCommandHandler(9, 'M', &found), S_FALSE);
  EXPECT_EQ(host_->UnregisterGraphCommandHandler(7, 'M'), S_OK);
  EXPECT_EQ(host_->UnregisterGraphCommandHandler(7, 'M'), S_FALSE);
  EXPECT_EQ(host_->UnregisterCommandHandler('L'), S_OK);
  EXPECT_EQ(host_->UnregisterCommandHandler('L'), S_FALSE);
  h->NonDelegatingRelease();

  // The plus turns the lambda into a plain function pointer, so registering and unregistering pass
  // the same address.
  auto callback = +[](IUnknown*, const wchar_t*, void*, const wchar_t*, std::int32_t) {
    return std::int32_t{0};
  };
  EXPECT_EQ(host_->RegisterVerbHandler(L"GET", nullptr, nullptr), E_POINTER);
  EXPECT_EQ(host_->RegisterVerbHandler(L"", callback, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_->RegisterVerbHandler(L"GET", callback, nullptr), S_OK);
  EXPECT_EQ(host_->UnregisterVerbHandler(L"GET", callback), S_OK);
}

// A channel that counts its closes.
class CCountingChannel : public CZorUnknown, public tsl::INetworkChannel {
 public:
  CCountingChannel() : CZorUnknown(L"CCountingChannel", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == tsl::IID_INetworkChannel)
      return ZorGetInterface(static_cast<tsl::INetworkChannel*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  // Only counts. The channel does not take itself out of the server's table, which the size check
  // in the test depends on.
  HRESULT Close() override {
    ++closes;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
  bool IsConnected() override { return false; }
  HRESULT ReadData(void*, std::uint32_t) override { return E_FAIL; }
  HRESULT SendData(const void*, std::uint32_t) override { return E_FAIL; }
  HRESULT ReadHeader() override { return E_FAIL; }
  HRESULT GetHeaders(tsl::IString**, wchar_t*) override { return S_FALSE; }
  HRESULT GetCookies(tsl::IString**, wchar_t*) override { return S_FALSE; }
  HRESULT ClearHeaders() override { return S_OK; }
  HRESULT SetHeader(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetHeader(const wchar_t*, wchar_t*, DWORD*) override { return E_FAIL; }
  HRESULT SetCookie(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetCookie(const wchar_t*, wchar_t*, DWORD*) override { return E_FAIL; }
  int closes = 0;
};

TEST_F(TessalhostTest, ChannelsOfAHostAreClosedAndStayRegistered) {
  auto* a = new CCountingChannel;
  auto* b = new CCountingChannel;
  a->NonDelegatingAddRef();
  b->NonDelegatingAddRef();
  SHost one, two;
  one.host = L"alpha";
  one.port = 80;
  two.host = L"beta";
  two.port = 81;
  {
    // The registrations live until the end of the block, while the test's references to the
    // channels last beyond it.
    CHostRegistration ra(&server_->Channels(), static_cast<tsl::INetworkChannel*>(a), one);
    CHostRegistration rb(&server_->Channels(), static_cast<tsl::INetworkChannel*>(b), two);
    // Only the channel registered for alpha on port 80 is closed, so the counts are 1 and 0.
    tsl::CloseChannelsOfHost(server_->Channels(), one);
    EXPECT_EQ(a->closes, 1);
    EXPECT_EQ(b->closes, 0);
    tsl::CloseChannelsOfHost(server_->Channels(), SHost());  // no such host
    // Closes both, the one already closed included, so the counts become 2 and 1.
    tsl::CloseAllChannels(server_->Channels());
    EXPECT_EQ(a->closes, 2);
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(server_->Channels().m_table.size(), 2u);
    // The reset closes them too.
    host_->Reset();
    EXPECT_EQ(a->closes, 3);
    EXPECT_EQ(b->closes, 2);
  }
  a->NonDelegatingRelease();
  b->NonDelegatingRelease();
}

}  // namespace
