/*
 * Runs the network source filter against a peer on the loopback address and checks what its client
 * threads make of the bytes. AddHost starts a thread for a remote graph; identity samples become
 * output pins, data waits in their queues, and failures reach the recording graph as events. The
 * tests wait for such an event and then read pins and counts directly, so they depend on the order
 * of messages in the stream. The HTTP switch and the payload cap are process-wide and have to be
 * put back between tests.
 */
#include "tessal/filters/network_source.h"

#include <gtest/gtest.h>

#include "tessal/channels/network_channel.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/filters/tests/filter_test_graph.h"
#include "tessal/server/tessal_config.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wiretest::Peer;
using wiretest::TraceCapture;
using wiretest::WaitFor;

namespace {

class NetworkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TslRegisterChannelClasses();
    // A failed ASSERT in the HTTP test returns before it clears this switch, so each test starts
    // by choosing sockets again.
    Conf::Application.m_bUseHttpClientChannel.store(false);
    graph = new RecordingGraph;
    filter = new CNetworkSourceFilter;
    filter->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(filter, L"Network Source"), S_OK);
  }
  void TearDown() override {
    filter->Reset();
    filter->LeaveGraph();
    filter->NonDelegatingRelease();
    graph->Drop();
    // The crafted streams lower this process-wide cap to 1024; later tests need the 1 GiB value
    // back.
    CNetworkClientThread::SetPayloadCap(std::uint64_t{1} << 30);
  }
  // The session, the graph number 7 and the cookie given here are what the tests look for later in
  // the HTTP request and in GetHostInfo.
  HRESULT Add(int port, const wchar_t* session = L"sess") {
    return filter->AddHost(L"127.0.0.1", static_cast<std::uint16_t>(port), 0, L"", 0, 0, session,
                           7, L"", L"cookie1");
  }
  std::int32_t Pins() {
    // Starts at -1 so that a call that fails without writing cannot pass for zero pins.
    std::int32_t n = -1;
    filter->GetPinCount(PINDIR_OUTPUT, &n);
    return n;
  }

  RecordingGraph* graph = nullptr;
  CNetworkSourceFilter* filter = nullptr;
};

TEST_F(NetworkSourceTest, AddHostArgumentsAndTheRemoteGraphKey) {
  EXPECT_EQ(filter->AddHost(L"", 80, 0, L"", 0, 0, L"s", 7, L"", L""),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(filter->AddHost(nullptr, 80, 0, L"", 0, 0, L"s", 7, L"", L""),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(filter->AddHost(L"127.0.0.1", 0, 0, L"", 0, 0, L"s", 7, L"", L""),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(filter->ThreadCount(), 0u);
  // Nobody listens on port 1: the thread keeps trying to connect until it is stopped.
  EXPECT_EQ(filter->AddHost(L"127.0.0.1", 1, 0, L"", 0, 0, L"Sess", 7, L"", L"a"), S_OK);
  // A remote graph is known by host, port, session and graph number. The session is compared
  // without regard to case and the cookie does not count, so this is a duplicate: S_FALSE and no
  // second thread. Graph number 8 below matches nothing.
  EXPECT_EQ(filter->AddHost(L"127.0.0.1", 1, 0, L"", 0, 0, L"sESS", 7, L"", L"b"), S_FALSE);
  EXPECT_EQ(filter->ThreadCount(), 1u);
  EXPECT_EQ(filter->RemoveHost(L"127.0.0.1", 1, 0, L"", 0, 0, L"sess", 8, L""), S_FALSE);
  EXPECT_EQ(filter->RemoveHost(L"127.0.0.1", 1, 0, L"", 0, 0, L"sess", 7, L""), S_OK);
  EXPECT_EQ(filter->ThreadCount(), 0u);
}

TEST_F(NetworkSourceTest, IdentityMakesAPinDataQueuesAndFailureMessagesBecomeEvents) {
  Peer peer(ZOR_WIRE_PEER, "stream", {"good"});
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(Add(port), S_OK);
  // The pin and queue checks below do not wait, so they rely on the failure message following the
  // identity and data in the stream.
  ASSERT_TRUE(WaitFor([&] { return !graph->Events(EC_OBJECT_FAILED).empty(); }));
  // The data packet ahead of its identity was dropped; the second identity sample ignored.
  EXPECT_EQ(Pins(), 1);
  const auto added = graph->Events(EC_PINS_ADDED);
  ASSERT_EQ(added.size(), 1u);
  // Number of new pins in the high word, index of the first in the low word: one pin at index 0.
  EXPECT_EQ(added[0].p1, 0x10000);
  EXPECT_EQ(added[0].sender, static_cast<IUnknown*>(static_cast<IBaseFilter*>(filter)));
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPinByIdentity(PINDIR_OUTPUT, 1, 2, &pin), S_OK);
  auto* source = dynamic_cast<CNetworkSourcePin*>(pin);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->QueuedCount(), 2u);  // unconnected: nothing is delivered
  SMediaType mt;
  std::uint32_t count = 0;
  EXPECT_EQ(pin->EnumMediaTypes(&mt, 0, &count, nullptr), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(mt.width, 4);
  pin->Release();
  const auto failed = graph->Events(EC_OBJECT_FAILED);
  EXPECT_EQ(failed[0].p1, 5);
  EXPECT_EQ(failed[0].text, L"abc");
  // The failed object's identity is packed into 64 bits, first part high and second part low: (1,
  // 2) gives 4294967298.
  EXPECT_EQ(failed[0].p3, (std::int64_t{1} << 32) | 2);

  EXPECT_EQ(filter->CancelByIdentity(9, 9), S_FALSE);
  EXPECT_EQ(filter->CancelByIdentity(1, -1), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(filter->CancelByIdentity(1, 2), S_OK);
  EXPECT_EQ(Pins(), 1);  // the place stays, empty
  EXPECT_EQ(filter->FindPinByIdentity(PINDIR_OUTPUT, 1, 2, &pin), S_FALSE);

  // A reset stops the client thread, which leaves the connection.
  filter->Reset();
  EXPECT_EQ(filter->ThreadCount(), 0u);
  EXPECT_EQ(peer.Output(), "closed");
  EXPECT_EQ(Pins(), 0);
}

TEST_F(NetworkSourceTest, ReadsTheSameStreamOverHttp) {
  Peer peer(ZOR_WIRE_PEER, "http");
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  // Has to be set before Add, because the connection starts there.
  Conf::Application.m_bUseHttpClientChannel.store(true);
  TraceCapture trace;
  ASSERT_EQ(Add(port), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !graph->Events(EC_OBJECT_FAILED).empty(); }));
  EXPECT_EQ(Pins(), 1);
  EXPECT_EQ(graph->Events(EC_OBJECT_FAILED)[0].text, L"abc");
  // The body has ended: the next header read fails and the thread reports it.
  ASSERT_TRUE(WaitFor([&] { return !graph->Events(EC_NETWORK_CLIENT_FAILED).empty(); }));
  Conf::Application.m_bUseHttpClientChannel.store(false);
  filter->Reset();
  // The request joins session and graph number as sess:7 and sends cookie1 as the value of
  // Tessal_Cookie.
  EXPECT_NE(peer.OutputNow().find("GET /Tessal? ct=application/raw session=sess:7 "
                                  "cookie=Tessal_Cookie=cookie1"),
            std::string::npos)
      << peer.OutputNow();
}

// A peer scenario and the text it must cause, which is expected both as the log trace and as the
// event's text.
struct Crafted {
  const char* scenario;
  const wchar_t* trace;
};

class CraftedStreamTest : public NetworkSourceTest, public ::testing::WithParamInterface<Crafted> {};

TEST_P(CraftedStreamTest, EndsTheConnectionWithTheTraceAndEvent) {
  // A low cap lets a small stream go past it, with no need to send a gigabyte. It must be in place
  // before the client thread starts.
  CNetworkClientThread::SetPayloadCap(1024);
  TraceCapture trace;
  Peer peer(ZOR_WIRE_PEER, "stream", {GetParam().scenario});
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(Add(port), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !graph->Events(EC_NETWORK_CLIENT_FAILED).empty(); }));
  const auto failed = graph->Events(EC_NETWORK_CLIENT_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text, GetParam().trace);
  EXPECT_EQ(failed[0].p1, 0);
  EXPECT_EQ(failed[0].p3, static_cast<std::int64_t>(E_FAIL));
  // Read without waiting, so the trace has to be written before the event is raised, and exactly
  // once.
  EXPECT_EQ(trace.Count(GetParam().trace), 1);
  // The connection is gone without any reset.
  EXPECT_EQ(peer.Output(), "closed");
  // The sender tells where it pointed.
  auto* host = static_cast<IHostConnection*>(failed[0].sender);
  wchar_t session[16];
  // The buffer's capacity in characters, not bytes. Null is passed for the values the test does
  // not want.
  DWORD size = 16;
  std::int32_t graphId = 0;
  ASSERT_EQ(host->GetHostInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, session, &size, &graphId, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            S_OK);
  EXPECT_EQ(std::wstring(session), L"sess");
  EXPECT_EQ(graphId, 7);
}

// size57 and size59 lie one byte either side of the 58-byte header, so a size check that is off by
// one shows up.
INSTANTIATE_TEST_SUITE_P(
    Streams, CraftedStreamTest,
    ::testing::Values(
        Crafted{"size57", L"CNetworkClientThread: Wrong packet header size\n"},
        Crafted{"size59", L"CNetworkClientThread: Wrong packet header size\n"},
        Crafted{"magic", L"CNetworkClientThread: Corrupt Packet\n"},
        Crafted{"highhalf", L"CNetworkClientThread: Corrupt Packet\n"},
        Crafted{"overcap", L"CNetworkClientThread: Corrupt Packet\n"},
        Crafted{"shortfail", L"CNetworkClientThread: Corrupt Packet\n"},
        Crafted{"shortident", L"CNetworkClientThread: Corrupt Packet\n"},
        Crafted{"truncated", L"CNetworkClientThread: Fail to read data\n"}),
    [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
