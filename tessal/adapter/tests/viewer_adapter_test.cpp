/*
 * Drives the whole adapter through its public face: tokens become object ids, samples are split
 * for a callback, and collections filled on a client are rebuilt on a server from text. The
 * client's passes, forced with Wake(true), turn collection changes into lines per host;
 * GetHostText yields them, OnCommand on the other adapter applies them, and OnHostPosted marks
 * them as sent. Tests that set a callback keep their own reference to it and drop that reference
 * last, after the adapter has been reset or the callback detached.
 */
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/adapter/tests/collection_compare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessal/adapter/adapter_text.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/graph/tessal_graph.h"

namespace {

using RQS::CViewerAdapter;
using RQS::IImageCollection;
using RQS::IImageCollectionAnalysis;
using tsl::SObjectId;

const std::wstring kHost = L"127.0.0.1*9***0**";
// Split at "*", Token(1, 3) has twelve fields: the host text fills the first six, "?Rk:node" is
// the seventh, the eleventh is the fixed 1 and the twelfth is the frame, 3, which comes back as
// the second half of the object id.
std::wstring Token(int image, int frame) {
  return kHost + L"?Rk:node*arch*st" + std::to_wstring(image) + L"*sop*1*" + std::to_wstring(frame);
}

// A graph builder with a master object list of its own.
struct Graph {
  Graph() {
    void* out = nullptr;
    TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, tsl::IID_IGraphBuilder, &out);
    graph = static_cast<tsl::IGraphBuilder*>(out);
  }
  ~Graph() {
    if (graph) graph->Release();
  }
  tsl::IGraphBuilder* graph = nullptr;
};

struct Adapter {
  CViewerAdapter* a = new CViewerAdapter();
  Adapter() { a->NonDelegatingAddRef(); }
  ~Adapter() { a->NonDelegatingRelease(); }
  CViewerAdapter* operator->() { return a; }
};

struct Callback : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
  Callback() : CZorUnknown(L"Callback", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // Keeps only how far the payload lies behind the start of the delivery, which is enough to check
  // where the adapter split the sample.
  HRESULT OnImageData(const void* d, const void* p) override {
    last = static_cast<const std::uint8_t*>(p) - static_cast<const std::uint8_t*>(d);
    ++calls;
    return S_OK;
  }
  void OnGraphMode(std::int32_t mode) override { modes.push_back(mode); }
  void OnSpeedTestBegin() override { ++speedTests; }
  void OnSpeedTestEnd() override { --speedTests; }
  std::ptrdiff_t last = -1;
  int calls = 0;
  int speedTests = 0;
  std::vector<std::int32_t> modes;
};

using adaptertest::Analysis;

class ViewerAdapterTest : public ::testing::Test {
 protected:
  // Runs once before the first test, because creating an object by class id depends on the class
  // being registered.
  static void SetUpTestSuite() {
    tsl::TslRegisterGraphClasses();
    RQS::RegisterViewerAdapterClass();
  }
};

TEST_F(ViewerAdapterTest, RegisteredUnderItsClassAndAnswersItsInterface) {
  void* out = nullptr;
  ASSERT_EQ(TessalCreateInstance(CLSID_ViewerAdapter, nullptr, 1, RQS::IID_IViewerAdapter, &out),
            S_OK);
  auto* adapter = static_cast<RQS::IViewerAdapter*>(out);
  // A text that is no token has no image: both halves all bits set.
  EXPECT_EQ(adapter->RegisterToken(L"not a token").Value(), ~0ULL);
  // The stored values of the face.
  adapter->SetUserValue(3);
  adapter->SetUserValue2(4);
  adapter->SetCheckImages(0);
  EXPECT_EQ(adapter->GetUserValue(), 3);
  EXPECT_EQ(adapter->GetUserValue2(), 4);
  EXPECT_EQ(adapter->GetCheckImages(), 0);
  EXPECT_EQ(adapter->GetBasePriority(), 25000);
  EXPECT_EQ(adapter->AddName(L""), 87);
  EXPECT_EQ(adapter->AddName(nullptr), 87);
  EXPECT_EQ(adapter->AddName(L"CT"), S_OK);
  EXPECT_EQ(adapter->AddCollection(nullptr), 87);
  EXPECT_EQ(adapter->GetGraphModes(nullptr), E_POINTER);
  tsl::IString* modes = nullptr;
  EXPECT_EQ(adapter->GetGraphModes(&modes), S_FALSE) << "no host has a mode yet";
  EXPECT_EQ(modes, nullptr);
  adapter->Release();
}

TEST_F(ViewerAdapterTest, TokensShareTheirBaseNumberAndKeepTheirHost) {
  Adapter a;
  const SObjectId x = a->RegisterToken(Token(1, 3).c_str());
  const SObjectId y = a->RegisterToken(Token(1, 4).c_str());
  const SObjectId z = a->RegisterToken(Token(2, 3).c_str());
  EXPECT_TRUE(x == a->RegisterToken(Token(1, 3).c_str()));
  EXPECT_EQ(x.first, y.first);
  EXPECT_EQ(x.second, 3);
  EXPECT_EQ(y.second, 4);
  EXPECT_NE(z.first, x.first);
  SHost host;
  ASSERT_TRUE(a->GetObjectHost(x, &host));
  EXPECT_EQ(host.host, L"127.0.0.1");
  EXPECT_EQ(host.port, 9);
  EXPECT_TRUE(a->RegisterToken(L"").IsNone());
  EXPECT_TRUE(a->RegisterToken(L"srv*80").IsNone());
  // twelve "*"-separated fields: the eleventh is the number
  EXPECT_EQ(a->GetTokenNumber(x), 1);
  EXPECT_EQ(a->GetTokenNumber(SObjectId{x.first, -1}), 7);
}

TEST_F(ViewerAdapterTest, SamplesReachTheCallbackOnlyWhenWellFormed) {
  Adapter a;
  std::vector<std::uint8_t> s(100, 0);
  s[2] = 58;   // header length
  s[16] = 42;  // payload length
  EXPECT_EQ(a->OnSample(s.data(), 100), S_FALSE);  // no callback yet
  auto* cb = new Callback();
  cb->NonDelegatingAddRef();
  a->SetCallback(cb);
  // 58 + 42 = 100 fills the sample exactly and is accepted. A size of 57 cannot hold the header
  // and 99 leaves the payload one byte short; calls stays at 1, so neither reached the callback.
  EXPECT_EQ(a->OnSample(s.data(), 100), S_OK);
  EXPECT_EQ(cb->last, 58);
  EXPECT_EQ(a->OnSample(s.data(), 57), 87);
  EXPECT_EQ(a->OnSample(s.data(), 99), 87);  // 58 + 42 > 99
  s[23] = 0x80;                              // a payload length near 2^64 does not wrap
  EXPECT_EQ(a->OnSample(s.data(), 100), 87);
  EXPECT_EQ(cb->calls, 1);
  void* face = nullptr;
  ASSERT_EQ(a->NonDelegatingQueryInterface(tsl::IID_IRenderFilterCallbackInterface, &face), S_OK);
  EXPECT_EQ(static_cast<tsl::IRenderFilterCallbackInterface*>(face)->OnRender(nullptr), E_POINTER);
  static_cast<tsl::IRenderFilterCallbackInterface*>(face)->Release();
  // Detached before the test drops its own reference, so the adapter is not left pointing at a
  // callback that is gone.
  a->SetCallback(nullptr);
  cb->NonDelegatingRelease();
}

TEST_F(ViewerAdapterTest, ForcedGraphModes) {
  Adapter a;
  // The rows share one adapter and their order matters: a refused name leaves the earlier choice
  // standing, so the last two rows still read 8 from "DSL". Names match in either case.
  const struct {
    const wchar_t* name;
    HRESULT result;
    int mode;
  } cases[] = {{L"lan", S_OK, 7}, {L"gbn", S_OK, 6}, {L"DSL", S_OK, 8}, {L"PXY", 87, 8}, {L"", 87, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(a->ForceGraphMode(c.name), c.result);
    EXPECT_EQ(a->GetForcedGraphMode(), c.mode);
  }
  EXPECT_EQ(a->ForceGraphMode(nullptr), E_POINTER);
  EXPECT_EQ(RQS::PercentEncode(L"a.b:80:S"), L"a.b%3A80%3AS");
  EXPECT_EQ(RQS::PercentDecode(RQS::PercentEncode(L"x y;z=%")), L"x y;z=%");
}

// Fills a client collection, runs a pass and replays its text into a server-side adapter.
TEST_F(ViewerAdapterTest, MirroredCommandsRebuildCollectionsOnTheServer) {
  Graph clientGraph;
  Graph serverGraph;
  ASSERT_TRUE(clientGraph.graph && serverGraph.graph);
  Adapter client;
  Adapter server;
  ASSERT_EQ(client->InitialiseWithGraph(clientGraph.graph), S_OK);
  void* fg = nullptr;
  serverGraph.graph->QueryInterface(tsl::IID_IFilterGraph, &fg);
  ASSERT_EQ(server->InitialiseWithServer(static_cast<tsl::IFilterGraph*>(fg), nullptr, 3), S_OK);
  static_cast<tsl::IFilterGraph*>(fg)->Release();
  adaptertest::MakeCaseCollections(client.a, kHost);
  // Passes start once a callback is registered. The first asks for the objects, the next
  // places them.
  auto* cb = new Callback();
  cb->NonDelegatingAddRef();
  client->SetCallback(cb);
  for (int k = 0; k < 3; ++k) client->Wake(true);
  const std::vector<SHost> hosts = client->GetPendingHosts();
  ASSERT_EQ(hosts.size(), 1u);
  const std::string text = client->GetHostText(hosts[0]);
  EXPECT_NE(text.find("L:C:"), std::string::npos);
  EXPECT_NE(text.find("\nA:"), std::string::npos);

  std::istringstream lines(text);
  std::string line;
  int replayed = 0;
  while (std::getline(lines, line)) {
    // Only the "L:" lines carry collection commands; the "A:" lines, which ask for objects, are
    // passed over. Dropping the two-character prefix leaves the command text that OnCommand
    // expects.
    if (line.rfind("L:", 0) != 0) continue;
    const std::wstring w(line.begin() + 2, line.end());
    EXPECT_EQ(server->OnCommand(0, 0, w.c_str()), S_OK) << line;
    ++replayed;
  }
  EXPECT_GE(replayed, 4);
  // Reporting the post is what empties the pending list; without it the check further down that
  // unchanged collections send nothing would find this text still waiting.
  client->OnHostPosted(hosts[0]);
  EXPECT_TRUE(client->GetPendingHosts().empty());

  std::vector<IImageCollection*> mine;
  client->GetCollections(mine);
  ASSERT_EQ(server->GetCollectionCount(), static_cast<std::int32_t>(mine.size()));
  for (IImageCollection* c : mine) {
    // FindCollection hands out a counted reference, so each round has to release it.
    IImageCollection* s = server->FindCollection(c->GetCollectionId());
    ASSERT_TRUE(s);
    adaptertest::ExpectSameCollection(c, s, 6);
    s->Release();
  }
  client->GetCollections(mine);  // releases the previous references
  for (IImageCollection* c : mine) c->Release();
  mine.clear();

  // Nothing changed: the next passes send nothing.
  client->Wake(true);
  client->Wake(true);
  EXPECT_TRUE(client->GetPendingHosts().empty());
  client->ResetAdapter(false, false);
  cb->NonDelegatingRelease();
}

TEST_F(ViewerAdapterTest, CommandsRejectMalformedText) {
  Graph g;
  Adapter server;
  void* fg = nullptr;
  g.graph->QueryInterface(tsl::IID_IFilterGraph, &fg);
  server->InitialiseWithServer(static_cast<tsl::IFilterGraph*>(fg), nullptr, 1);
  static_cast<tsl::IFilterGraph*>(fg)->Release();
  // The rows run in order against one adapter. "C:5:3:0:0" creates collection 5 with three
  // positions, and the rows after it address that collection by number, so moving one ahead of it
  // would change its result.
  const struct {
    const wchar_t* text;
    HRESULT result;
  } cases[] = {
      {L"", 87},
      {L"X:1", 87},
      {L"C:5:3", S_FALSE},
      {L"C:5:99999999:0:0", S_FALSE},  // too many positions
      {L"C:5:3:0:0", S_OK},
      {L"I:5:0:4294967297", S_OK},
      {L"I:5:x:y:1", S_OK},
      {L"V:5", S_OK},
      {L"S:5", S_FALSE},
      {L"S:5:4", S_OK},
      {L"D:5:1;", S_OK},
      {L"P:5:VDSLOPE:0%2E5", S_OK},
      {L"M:5:0:7:1", S_OK},
      {L"R:;", S_FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(server->OnCommand(0, 0, c.text), c.result) << c.text;
  IImageCollection* c = server->FindCollection(5);
  ASSERT_TRUE(c);
  const SObjectId at0 = c->GetImageAt(0);
  // The command gave 4294967297 = 2^32 + 1, so both halves of the id are 1.
  EXPECT_EQ(at0.first, 1);
  EXPECT_EQ(at0.second, 1);
  EXPECT_EQ(c->GetStateFlags(), 4);
  std::map<std::wstring, std::wstring> params;
  IImageCollectionAnalysis* a = Analysis(c);
  a->GetCommittedParameters(params);
  EXPECT_EQ(params[L"VDSLOPE"], L"0.5");
  a->Release();
  c->Release();
  // The test's own reference is already released, and this command takes the collection out of the
  // adapter, so the count falls to 0.
  EXPECT_EQ(server->OnCommand(0, 0, L"R:5"), S_OK);
  EXPECT_EQ(server->GetCollectionCount(), 0);
  server->ResetAdapter(false, false);
}

TEST_F(ViewerAdapterTest, ConcurrentPlacementAsksForEachObjectOnce) {
  Graph g;
  Adapter a;
  ASSERT_EQ(a->InitialiseWithGraph(g.graph), S_OK);
  auto* cb = new Callback();
  cb->NonDelegatingAddRef();
  a->SetCallback(cb);
  IImageCollection* c = nullptr;
  ASSERT_EQ(a->CreateImageCollection(&c, 64, 0, 0), S_OK);
  std::vector<SObjectId> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(a->RegisterToken(Token(7, i).c_str()));
  std::vector<std::thread> threads;
  std::atomic<bool> run{true};
  for (int t = 0; t < 8; ++t) {
    // Thread t works on positions t, t + 8, t + 16 and so on, so no two threads touch the same
    // position. t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50 && run; ++round) {
        for (int i = t; i < 64; i += 8) {
          c->PlaceImages(&ids[static_cast<std::size_t>(i)], &i, 1, true);
          // Rounds 0, 3 and so on up to 48 remove the image just placed, which makes placement and
          // removal race with the passes. The last round, 49, removes nothing, so the positions
          // end up filled.
          if (round % 3 == 0) c->RemoveImages(&ids[static_cast<std::size_t>(i)], 1);
        }
        a->Wake(false);
      }
    });
  }
  for (int k = 0; k < 5; ++k) a->Wake(true);
  for (auto& t : threads) t.join();
  // Images placed after the last concurrent pass are picked up here, once the threads have ended,
  // so the text no longer changes while it is read.
  for (int k = 0; k < 3; ++k) a->Wake(true);
  std::string all;
  for (const SHost& h : a->GetPendingHosts()) all += a->GetHostText(h);
  for (const SObjectId& id : ids) {
    // The closing colon keeps a value such as 12 from matching 123. An id without a line is
    // accepted; what fails the test is a second line for the same id.
    const std::string line = "A:" + std::to_string(id.Value()) + ":";
    const auto first = all.find(line);
    if (first != std::string::npos) {
      EXPECT_EQ(all.find(line, first + 1), std::string::npos);
    }
  }
  a->ClearState();
  c->Release();
  a->ResetAdapter(true, true);
  cb->NonDelegatingRelease();
}

TEST_F(ViewerAdapterTest, ShutdownIsPromptWithoutACallback) {
  Graph g;
  Adapter a;
  ASSERT_EQ(a->InitialiseWithGraph(g.graph), S_OK);
  EXPECT_EQ(a->InitialiseWithGraph(g.graph), S_FALSE);
  const auto start = std::chrono::steady_clock::now();
  // Without a callback no pass runs, so a shutdown that waited for one to end would hang; the five
  // seconds bound that wait.
  a->ResetAdapter(false, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
