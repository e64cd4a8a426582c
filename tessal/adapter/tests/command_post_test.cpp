/*
 * Runs the viewer adapter against a scripted HTTP peer and checks the text it posts, the headers
 * it sends, the sessions it keeps and the graph mode it picks. The fixture starts the peer, builds
 * an adapter on a real graph with pipeline rules, and gives it a folder for stored measurements. A
 * test then posts directly or lets the adapter's own passes post, and reads the peer's log to see
 * what arrived. Control settings must reach the peer before the post they are meant to affect,
 * because they change how the peer answers. Speed requests are counted in a file of their own,
 * apart from that log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/channels/network_channel.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/control_file.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/tessal_config.h"

namespace {

using RQS::CViewerAdapter;
using tsl::SObjectId;

const std::string kPeer = std::string(ZOR_TEST_DATA) + "/tessal_peer.py";

// The peer's log: one request per line.
std::vector<std::string> Requests(wiretest::Peer& peer) {
  // Takes the log as it stands at this moment, so tests that depend on the adapter's own passes
  // poll this function through WaitFor before they index into the result.
  std::vector<std::string> out;
  std::istringstream in(peer.OutputNow());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class CommandPostTest : public ::testing::Test {
 protected:
  // The classes are registered once for the whole suite, before SetUp creates the graph and the
  // rules by class identifier.
  static void SetUpTestSuite() {
    tsl::TslRegisterGraphClasses();
    tsl::TslRegisterChannelClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
  }
  // The rules go into the graph before the adapter is initialised with it. The fixture holds one
  // reference on the adapter, which TearDown gives back.
  void SetUp() override {
    port = peer.Port();
    ASSERT_GT(port, 0);
    host = SHost(L"127.0.0.1", static_cast<std::uint16_t>(port), false, L"", 0, false);
    a->NonDelegatingAddRef();
    void* out = nullptr;
    TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, tsl::IID_IGraphBuilder, &out);
    auto* graph = static_cast<tsl::IGraphBuilder*>(out);
    void* rules = nullptr;
    ASSERT_EQ(TessalCreateInstance(CLSID_PipelineRules, nullptr, 1, tsl::IID_IPipelineRules, &rules),
              S_OK);
    graph->SetRules(static_cast<tsl::IPipelineRules*>(rules));
    static_cast<tsl::IPipelineRules*>(rules)->Release();
    ASSERT_EQ(a->InitialiseWithGraph(graph), S_OK);
    graph->Release();
    folder = std::filesystem::path(peer.PortFile()).parent_path() / "settings";
    std::filesystem::create_directories(folder);
    // Measurements go beside the peer's port file, so the speed tests read and write their records
    // there, and a test can place a record of its own before the first post.
    a->SetMeasurementFolder(folder.wstring());
  }
  void TearDown() override {
    // The adapter is reset before the fixture's reference goes. One test has already reset it by
    // then, so a second reset must do no harm.
    a->ResetAdapter(false, false);
    a->NonDelegatingRelease();
  }
  int SpeedRequests() {
    // atoi gives 0 for text without a number, so an empty count reads as no speed requests.
    return std::atoi(wiretest::ReadAll(peer.OutFile().string() + ".speed").c_str());
  }
  std::filesystem::path folder;
  // Sends one "name=value" setting with the Control header. These posts do not appear in the
  // peer's log, so tests can index the log by the adapter's posts alone. A failed ASSERT here
  // leaves only this helper, and the calling test goes on.
  void Control(const std::string& what) {
    // The peer's hook for the next reply, posted through a second adapter-free channel.
    void* p = nullptr;
    ASSERT_EQ(TessalCreateInstance(CLSID_HttpClientChannel, nullptr, 0,
                                   tsl::IID_IClientNetworkChannel, &p),
              S_OK);
    auto* c = static_cast<tsl::IClientNetworkChannel*>(p);
    ASSERT_EQ(c->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
    c->SetHeader(L"Control", L"1");
    c->SendRequest(L"POST", what.data(), static_cast<std::uint32_t>(what.size()));
    // Reading the reply before closing makes sure the peer has answered the setting before the
    // test goes on to its next post.
    c->ReadHeader();
    c->Close();
    c->Release();
  }
  wiretest::Peer peer{kPeer, "http"};
  int port = 0;
  SHost host;
  CViewerAdapter* a = new CViewerAdapter();
};

// The tests' client graph has no network source, so handing it the remote graph answers
// ERROR_INVALID_STATE; the session is stored before.
constexpr HRESULT kGraphAnswer = 5023;

TEST_F(CommandPostTest, FirstPostOpensAGraphAndLaterPostsCarryTheSession) {
  // Empty backend and cookie, with no session stored for the host, make this the opening post. The
  // peer's reply supplies the values checked below.
  ASSERT_EQ(a->PostCommands(host, L"", L"", "L:C:1:2:0:0\n", 10000), kGraphAnswer);
  CViewerAdapter::SSession s;
  ASSERT_TRUE(a->GetSession(host, &s));
  EXPECT_EQ(s.graph, 1);
  EXPECT_EQ(s.backend, L"be1");
  EXPECT_EQ(s.cookie, L"ck1");
  EXPECT_EQ(s.session.size(), 12u);
  // With a session in place no remote graph has to be handed over, so the same call now answers
  // S_OK.
  ASSERT_EQ(a->PostCommands(host, s.backend, s.cookie, "L:S:1:4\n", 10000), S_OK);

  const auto log = Requests(peer);
  ASSERT_EQ(log.size(), 2u);
  // RawSize counts the closing zero byte: "L:C:1:2:0:0" is 11 characters, the line feed makes 12
  // and the zero 13. The body check below expects that same zero at the end.
  for (const char* h : {"\"Content-Type\": \"application/raw\"", "\"RawType\": \"TEXT\"",
                        "\"RawSize\": \"13\"", "\"TslVer\": \"00010000\"", "\"GraphMode\": \"GBN\""})
    EXPECT_TRUE(Has(log[0], h)) << h << "\n" << log[0];
  EXPECT_TRUE(Has(log[0], "\"body\": \"L:C:1:2:0:0\\n\\u0000\"")) << log[0];
  EXPECT_FALSE(Has(log[0], "TessalSession"));
  // The header joins the session and the graph number with a colon. The session is narrowed
  // character by character, which keeps its value only for plain ASCII text.
  EXPECT_TRUE(Has(log[1], "\"TessalSession\": \"" + std::string(s.session.begin(), s.session.end()) +
                              ":1\""))
      << log[1];
  EXPECT_TRUE(Has(log[1], "\"cookie_names\": [\"Tessal_Cookie\", \"X-Orpheon-Backend\"]")) << log[1];
  EXPECT_TRUE(Has(log[1], "\"cookie_lines\": 1")) << log[1];
  // The mode is named only when a graph is opened, not on posts that carry a session.
  EXPECT_FALSE(Has(log[1], "GraphMode"));
}

TEST_F(CommandPostTest, ProxyNameForcedModeAndAnotherGraphNumber) {
  const SHost proxied(L"127.0.0.1", static_cast<std::uint16_t>(port), false, L"a.b", 80, true);
  ASSERT_EQ(a->ForceGraphMode(L"lan"), S_OK);
  ASSERT_EQ(a->PostCommands(proxied, L"", L"", "x", 10000), kGraphAnswer);
  auto log = Requests(peer);
  ASSERT_EQ(log.size(), 1u);
  // Name, port and security flag are joined with colons, escaped as %3A: "a.b", 80 and true become
  // a.b%3A80%3AS.
  EXPECT_TRUE(Has(log[0], "\"ProxyToName\": \"a.b%3A80%3AS\"")) << log[0];
  // The mode was forced as "lan" but goes out in capitals.
  EXPECT_TRUE(Has(log[0], "\"GraphMode\": \"LAN\"")) << log[0];
  CViewerAdapter::SSession before;
  ASSERT_TRUE(a->GetSession(proxied, &before));
  Control("graph=99");
  // The reply names graph 99 while the session holds another number. The post answers 87 and must
  // leave the stored session as it was, which the comparison below checks.
  EXPECT_EQ(a->PostCommands(proxied, before.backend, before.cookie, "y", 10000), 87);
  CViewerAdapter::SSession after;
  ASSERT_TRUE(a->GetSession(proxied, &after));
  EXPECT_EQ(after.graph, before.graph);
  EXPECT_EQ(after.session, before.session);
}

TEST_F(CommandPostTest, ServerErrorsRestartTheHostsGraph) {
  const struct {
    int error;
    bool restarted;
  } cases[] = {{6006, true}, {6007, true}, {5, false}};
  for (const auto& c : cases) {
    // Every round needs a session first, since the error is to hit a post on an open graph.
    ASSERT_EQ(a->PostCommands(host, L"", L"", "x", 10000), kGraphAnswer);
    CViewerAdapter::SSession s;
    ASSERT_TRUE(a->GetSession(host, &s));
    Control("error=" + std::to_string(c.error));
    EXPECT_EQ(a->PostCommands(host, s.backend, s.cookie, "y", 10000), c.error);
    // GetSession with a null output serves as a plain test for existence: 6006 and 6007 drop the
    // session, 5 leaves it.
    EXPECT_EQ(!a->GetSession(host, nullptr), c.restarted) << c.error;
    // After error 5 the session is still there, so it is ended by hand and the next round opens a
    // graph again.
    if (!c.restarted) a->RestartGraph(host, s.session, s.graph, s.backend);
  }
}

TEST_F(CommandPostTest, PassesPostTheirTextAndAskForEachObjectOnce) {
  RQS::IImageCollection* c = nullptr;
  ASSERT_EQ(a->CreateImageCollection(&c, 3, 0, 0), S_OK);
  // The part before the question mark names the peer as host, so the images' requests go to it.
  const std::wstring prefix = L"127.0.0.1*" + std::to_wstring(port) + L"***0**?Rk:node*arch*st*sop*1*";
  std::vector<SObjectId> ids;
  std::vector<std::int32_t> positions{0, 1, 2};
  for (int i = 0; i < 3; ++i) ids.push_back(a->RegisterToken((prefix + std::to_wstring(i)).c_str()));
  c->PlaceImages(ids.data(), positions.data(), 3, true);
  // Empty text is refused with 87 and nothing is sent, as the empty log below confirms.
  EXPECT_EQ(a->PostCommands(host, L"", L"", "", 1000), 87);
  // No callback is registered: passes wait and the adapter still shuts down promptly.
  a->Wake(false);
  EXPECT_TRUE(Requests(peer).empty());
  struct Cb : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
    Cb() : CZorUnknown(L"Cb", nullptr) {}
    IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
    HRESULT OnImageData(const void*, const void*) override { return S_OK; }
    void OnGraphMode(std::int32_t mode) override { modes.push_back(mode); }
    std::vector<std::int32_t> modes;
  };
  auto* cb = new Cb();
  // The test keeps its own reference so that it can still read the recorded modes whatever the
  // adapter does with its own.
  cb->NonDelegatingAddRef();
  a->SetCallback(cb);
  // The first post's text stays (the graph refused the remote graph) and goes again with the
  // next pass's lines, which succeeds and empties the buffer.
  ASSERT_TRUE(wiretest::WaitFor([&] { return Requests(peer).size() >= 2; }));
  // Nothing has changed since the second post, so further wakes must not add a third.
  for (int k = 0; k < 3; ++k) a->Wake(true);
  const auto log = Requests(peer);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Has(log[0], "L:C:")) << log[0];
  EXPECT_TRUE(Has(log[1], "TessalSession")) << log[1];
  for (const SObjectId& id : ids) {
    const std::string line = "A:" + std::to_string(id.Value()) + ":";
    // Equal first and last finds mean the line occurs at most once. Both are npos when it is
    // missing, so the next check is needed as well. The closing colon keeps a value from matching
    // a longer one: "A:12:" is not found in "A:123:".
    EXPECT_EQ(log[1].find(line), log[1].rfind(line)) << line;
    EXPECT_NE(log[1].find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(Has(log[1], "L:I:"));
  EXPECT_TRUE(a->GetPendingHosts().empty());
  EXPECT_EQ(a->GetGraphModes().size(), 1u);
  EXPECT_EQ(a->GetGraphModesText(), L"127.0.0.1:" + std::to_wstring(port) + L":NS;GBN");
  tsl::IString* modes = nullptr;
  ASSERT_EQ(a->GetGraphModes(&modes), S_OK);
  EXPECT_EQ(std::wstring(modes->GetText()), a->GetGraphModesText());
  modes->Release();
  EXPECT_EQ(cb->modes, (std::vector<std::int32_t>{6})) << "the callback is told the chosen mode";

  // The server lost the graph: the collection is announced again and its objects asked for
  // again, on a new graph.
  Control("error=6007");
  // The error is set before this change, because the change itself sets off the post that must
  // meet it. That post is again[2]; the one after it has no session and repeats the whole
  // collection.
  c->SetDirection(1);
  ASSERT_TRUE(wiretest::WaitFor([&] { return Requests(peer).size() >= 4; }));
  for (int k = 0; k < 3; ++k) a->Wake(true);
  const auto again = Requests(peer);
  ASSERT_GE(again.size(), 4u);
  EXPECT_TRUE(Has(again[2], "L:D:")) << again[2];
  EXPECT_FALSE(Has(again[3], "TessalSession")) << again[3];
  EXPECT_TRUE(Has(again[3], "L:C:")) << again[3];
  for (const SObjectId& id : ids)
    EXPECT_TRUE(Has(again[3], "A:" + std::to_string(id.Value()) + ":")) << again[3];
  c->Release();
  // The adapter is reset before the test gives up its reference to the callback, so that passes
  // have ended by then.
  a->ResetAdapter(false, false);
  cb->NonDelegatingRelease();
}

TEST_F(CommandPostTest, ThrottledSpeedTestGivesTheThresholdsModeAndIsStored) {
  // Throughput is in KB per second and the thresholds in kbit per second, so the value counts
  // eightfold: 1000 x 8 = 8000 is not above the low threshold and gives 8, while 1000.1 gives 7.
  // In the same way 12500 x 8 = 100000 is still 7, and anything higher is 6. Zero means no
  // measurement and gives 0.
  EXPECT_EQ(CViewerAdapter::ClassifyThroughput(1000.0, 8000, 100000), 8);
  EXPECT_EQ(CViewerAdapter::ClassifyThroughput(1000.1, 8000, 100000), 7);
  EXPECT_EQ(CViewerAdapter::ClassifyThroughput(12500.0, 8000, 100000), 7);
  EXPECT_EQ(CViewerAdapter::ClassifyThroughput(12500.1, 8000, 100000), 6);
  EXPECT_EQ(CViewerAdapter::ClassifyThroughput(0.0, 8000, 100000), 0);
  // No samples announced: every run fails and the host gets GBN without a file.
  std::int32_t mode = -1;
  EXPECT_EQ(a->GetDestinationMode(host, &mode, L"", L""), E_FAIL);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(SpeedRequests(), 30);
  EXPECT_FALSE(std::filesystem::exists(folder / "NetworkSpeedMeasurement.ini"));

  // Same peer, but another proxy name and port, which makes it a different host to the adapter
  // with a record of its own.
  const SHost other(L"127.0.0.1", static_cast<std::uint16_t>(port), false, L"b.c", 81, false);
  Control("samples=16");
  Control("size=32768");
  Control("rate=400");  // 400 KB/s: 3200 kbit/s, below the low threshold
  std::uint64_t latency = 0;
  double kbps = 0;
  std::int32_t low = 0, high = 0;
  // Through the adapter's face, with a progress receiver: 14 steps announced, one end.
  struct Progress : RQS::IProgress {
    void Begin(std::int32_t total) override { totals.push_back(total); }
    void Advance(std::int32_t steps) override { advanced += steps; }
    void End() override { ++ends; }
    std::vector<std::int32_t> totals;
    int advanced = 0, ends = 0;
  } progress;
  RQS::IViewerAdapter* face = a;
  ASSERT_EQ(face->SpeedTest(L"127.0.0.1", port, false, L"b.c", 81, false, L"", L"", &latency, &kbps,
                            &low, &high, &progress),
            S_OK);
  // The bounds lie wide around the 400 KB/s the peer is set to, since the measured rate depends on
  // timing.
  EXPECT_GT(kbps, 100.0);
  EXPECT_LT(kbps, 800.0);
  EXPECT_EQ(low, 8000);
  EXPECT_EQ(high, 100000);
  EXPECT_EQ(progress.totals, (std::vector<std::int32_t>{14}));
  EXPECT_EQ(progress.ends, 1);
  // The steps may add up to more than the announced total, but not to less.
  EXPECT_GE(progress.advanced, 14);
  // The graph-mode test tells the callback that it begins and that it has ended.
  struct Notices : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
    Notices() : CZorUnknown(L"Notices", nullptr) {}
    IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
    HRESULT OnImageData(const void*, const void*) override { return S_OK; }
    void OnSpeedTestBegin() override { ++begins, ++running; }
    void OnSpeedTestEnd() override { --running; }
    int begins = 0, running = 0;
  };
  auto* notices = new Notices();
  notices->NonDelegatingAddRef();
  a->SetCallback(notices);
  ASSERT_EQ(a->GetDestinationMode(other, &mode, L"", L""), S_OK);
  EXPECT_EQ(mode, 8);
  EXPECT_EQ(notices->begins, 1);
  // The counter goes up at each begin and down at each end, so zero shows that the one begin had
  // its end.
  EXPECT_EQ(notices->running, 0);
  // The configuration's thresholds decide, not the server's: 3200 kbit/s is LAN above 1000.
  const std::int32_t configured = Conf::Application.m_nBandwidthThresholdLow;
  // This is a process-wide setting, so the old value is put back after the call. The third host
  // has no stored record, so its mode comes from a new measurement judged by the changed
  // threshold.
  Conf::Application.m_nBandwidthThresholdLow = 1000;
  const SHost third(L"127.0.0.1", static_cast<std::uint16_t>(port), false, L"c.d", 82, false);
  ASSERT_EQ(a->GetDestinationMode(third, &mode, L"", L""), S_OK);
  Conf::Application.m_nBandwidthThresholdLow = configured;
  EXPECT_EQ(mode, 7);
  // The callback is taken out of the adapter before the test releases it.
  a->SetCallback(nullptr);
  notices->NonDelegatingRelease();
  const std::string file = wiretest::ReadAll(folder / "NetworkSpeedMeasurement.ini");
  EXPECT_TRUE(Has(file, "127.0.0.1:" + std::to_string(port) + ":NS:b.c:81:NS")) << file;
  EXPECT_TRUE(Has(file, "DSL")) << file;
  const int before = SpeedRequests();
  // The count is compared before and after, so the mode must come from the stored record.
  ASSERT_EQ(a->GetDestinationMode(other, &mode, L"", L""), S_OK);  // recent: no new test
  EXPECT_EQ(mode, 8);
  EXPECT_EQ(SpeedRequests(), before);
}

TEST_F(CommandPostTest, AForcedRecordSendsNoSpeedTest) {
  {
    // The inner scope ends the file object's life before the adapter reads the record. The section
    // name comes from HostKey, so it matches the one the adapter looks up.
    const std::wstring path = (folder / "NetworkSpeedMeasurement.ini").wstring();
    tsl::CIniFile file(path);
    file.SetString(L"General", L"Version", L"1");
    const std::wstring section = CViewerAdapter::HostKey(host);
    // A date long past would make an ordinary record due for a new test. The force flag below
    // makes its mode hold all the same.
    file.SetString(section.c_str(), L"Network_Test_Date", L"01/01/2001 00:00:00");
    file.SetString(section.c_str(), L"Network_Mode", L"LAN");
    file.SetString(section.c_str(), L"Mode_Force_Set", L"1");
    ASSERT_TRUE(file.Save());
  }
  // The result is left unchecked because only the mode header and the absence of speed requests
  // matter here.
  a->PostCommands(host, L"", L"", "x", 10000);
  const auto log = Requests(peer);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(Has(log[0], "\"GraphMode\": \"LAN\"")) << log[0];
  EXPECT_EQ(SpeedRequests(), 0);
}

}  // namespace
