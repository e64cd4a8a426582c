// The request path of the streaming server over its own TCP listeners, driven by python3
// raw-TCP clients and far servers (data/tessal_peer.py).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/procinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/helpers.h"
#include "tessal/base/zor_lock.h"
#include "tessal/channels/http_server_channel.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/filters/tests/wire_pipeline.h"
#include "platform/media/share_mount.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace {

using tsl::CTessalhost;
using tsl::ITessalhost;

// The folder comes from the build through ZOR_TEST_DATA. The same script plays the raw client and
// the far server, chosen by its first argument.
const std::string kScript = std::string(ZOR_TEST_DATA) + "/tessal_peer.py";

struct SReply {
  // Mutable so that tests can use operator[] on a const reply. A header that did not come then
  // reads as an empty string and fails the comparison instead of throwing.
  mutable std::map<std::string, std::string> headers;
  bool replied = false;  // a header block came before anything else
  std::string rest;      // what followed it
  // The whole output, for failure messages and for the cases that expect a bare ACK or nothing.
  std::string all;
};

// Splits raw output at the first blank line. "ErrorNo: 6007\n\nACK\n\n" gives one header and the
// rest "ACK\n\n"; output without a header block goes to rest as it is.
SReply Parse(const std::string& all) {
  SReply r;
  r.all = all;
  const std::size_t end = all.find("\n\n");
  // The ACK itself ends in a blank line, so without this check a bare "ACK\n\n" would pass for a
  // header block with no headers in it.
  if (all.rfind("ACK\n\n", 0) == 0 || end == std::string::npos) {
    r.rest = all;
    return r;
  }
  r.replied = true;
  std::size_t pos = 0;
  // The newline that ends the last header is the one at end, so the search below finds a newline
  // on each pass, and pos then stands at end + 1 and stops the loop.
  while (pos < end) {
    std::size_t nl = all.find('\n', pos);
    const std::string line = all.substr(pos, nl - pos);
    // The first colon splits the line, so a value with colons of its own, such as a token:id
    // session, stays whole.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      // With a repeated header name emplace keeps the first value.
      r.headers.emplace(line.substr(0, colon), value);
    }
    pos = nl + 1;
  }
  r.rest = all.substr(end + 2);
  return r;
}

std::string Block(const std::string& verb, const std::map<std::string, std::string>& headers,
                  const std::string& body = "") {
  // The verb line leads, the headers follow in the map's name order, and a blank line ends the
  // block. RawSize is not worked out from the body: callers pass it themselves, which lets them
  // send sizes that do not fit.
  std::string text = "Verb: " + verb + "\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  return text + "\n" + body;
}

std::string Narrow(const std::wstring& w) { return plat::WideToUtf8(w); }

// Fixture for a server on its own TCP listener. Besides restoring the configuration it checks that
// a test leaves as many active objects as it found.
class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tsl::TslRegisterStreamServerClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
    // These settings are shared by the whole process, and tests overwrite them freely; TearDown
    // puts the saved values back.
    saved_ = Conf::Application.m_vNetworkEndpoints;
    savedNodes_ = Conf::Application.m_vNodes;
    savedWatchdog_ = Conf::Application.m_nWatchdogTimeoutSeconds;
    savedAllowed_ = Conf::Application.m_sAllowedProxyTargets;
    savedSize_ = Conf::Application.m_nSpeedTestPacketSize;
    savedCount_ = Conf::Application.m_nSpeedTestPacketCount;
    // The node list, the watchdog and the allowed targets start out empty or zero, so a test meets
    // just the settings it makes itself. With no allowed target, forwarding is refused until a
    // test lists one.
    Conf::Application.m_vNodes.clear();
    Conf::Application.m_nWatchdogTimeoutSeconds = 0;
    Conf::Application.m_sAllowedProxyTargets.clear();
    Conf::SNetworkEndpoint point;
    point.m_sTessalhostIP = L"127.0.0.1";
    // Port 0 lets the system choose, so runs side by side do not collide; Start reads the real
    // port back.
    point.m_nTessalGraphPort = 0;
    Conf::Application.m_vNetworkEndpoints = {point};
    // Counted before the server exists, so the server's own objects must be gone as well by the
    // end. Tests that leave one-time objects raise this number.
    objects_ = CZorBaseObject::ObjectsActive();
    server_ = Start(&port_);
  }
  void TearDown() override {
    // Covers the servers a test added through Start too. Reset ends their work before the
    // fixture's reference is given up.
    for (CTessalhost* s : servers_) {
      static_cast<ITessalhost*>(s)->Reset();
      s->NonDelegatingRelease();
    }
    Conf::Application.m_vNetworkEndpoints = saved_;
    Conf::Application.m_vNodes = savedNodes_;
    Conf::Application.m_nWatchdogTimeoutSeconds = savedWatchdog_;
    Conf::Application.m_sAllowedProxyTargets = savedAllowed_;
    Conf::Application.m_nSpeedTestPacketSize = savedSize_;
    Conf::Application.m_nSpeedTestPacketCount = savedCount_;
    // Objects may still be on their way out on other threads, so the count gets five seconds to
    // settle. The check after it then reports both numbers.
    wiretest::WaitFor([&] { return CZorBaseObject::ObjectsActive() == objects_; }, 5000);
    EXPECT_EQ(CZorBaseObject::ObjectsActive(), objects_);
  }

  // Creates and initializes a server and reports the port it listens on. The reference taken here
  // belongs to servers_ and is released in TearDown, so callers must not release the pointer.
  CTessalhost* Start(int* port) {
    auto* s = new CTessalhost;
    s->NonDelegatingAddRef();
    servers_.push_back(s);
    EXPECT_EQ(static_cast<ITessalhost*>(s)->Initialize(), S_OK);
    // The configured port is 0, so the wait lasts until the first listener reports the port it
    // really got.
    wiretest::WaitFor([&] {
      const auto ports = s->ListenerPorts();
      return !ports.empty() && ports[0] != 0;
    });
    *port = s->ListenerPorts().at(0);
    return s;
  }
  // Null stands for the fixture's first server, here and in the helpers that take an optional
  // server.
  ITessalhost* Host(CTessalhost* s = nullptr) { return static_cast<ITessalhost*>(s ? s : server_); }
  std::string Token(CTessalhost* s = nullptr) {
    std::uint32_t n = 0;
    // The first call passes no buffer and learns the length, the second fills a buffer of that
    // length.
    Host(s)->GetSessionToken(nullptr, &n);
    std::vector<wchar_t> b(n);
    Host(s)->GetSessionToken(b.data(), &n);
    return Narrow(b.data());
  }
  std::string HostName(CTessalhost* s = nullptr) { return Narrow((s ? s : server_)->HostName()); }

  // One raw exchange through the python3 client.
  SReply Exchange(const std::string& request, int port = 0) {
    // The counter keeps request files apart within the process, the process id keeps them apart
    // between processes.
    static std::atomic<int> serial{0};
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("zor-tslreq-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    {
      // The inner scope closes the stream, so the whole request is on disk before the client
      // script starts to read it.
      std::ofstream out(file, std::ios::binary);
      out << request;
    }
    // Port 0 means the fixture's first server.
    wiretest::Peer client(kScript, "client", {std::to_string(port ? port : port_), file.string()});
    const std::string all = client.Output(60000);
    // Output has returned by now, so the script no longer needs the file.
    std::filesystem::remove(file);
    return Parse(all);
  }
  std::map<std::string, std::string> Raw(std::map<std::string, std::string> more = {}) {
    // emplace leaves a Content-Type alone that the caller has already set.
    more.emplace("Content-Type", "application/raw");
    return more;
  }
  std::int32_t CreateGraph(int port = 0, const std::string& mode = "") {
    // Posts without a session, which makes the server create a graph, and returns the new id.
    // Without a session header in the reply the result is 0, which callers take as failure.
    auto h = Raw();
    if (!mode.empty()) h["GraphMode"] = mode;
    const SReply r = Exchange(Block("POST", h), port);
    const auto it = r.headers.find("TessalSession");
    if (it == r.headers.end()) return 0;
    // The id follows the last colon: "token:12" gives 12.
    return std::atoi(it->second.substr(it->second.rfind(':') + 1).c_str());
  }
  std::vector<std::int32_t> Ids(CTessalhost* s = nullptr) {
    // Room for 64 ids on the way in, the number written on the way out.
    std::uint32_t count = 64;
    std::vector<std::int32_t> ids(count);
    Host(s)->GetGraphIds(ids.data(), &count);
    ids.resize(count);
    return ids;
  }
  // Reads the mode from the graph's parameter block, and the row count too when asked for it. An
  // unknown id gives -1.
  std::int32_t GraphMode(std::int32_t id, std::int32_t* rows = nullptr) {
    tsl::IGraphBuilder* g = server_->FindGraph(id, nullptr, false);
    if (!g) return -1;
    auto* fg = tsl::Query<tsl::IFilterGraph>(g, tsl::IID_IFilterGraph);
    // The mode fills bytes 0 to 3 of the block and the row count bytes 4 to 7. They are copied out
    // with memcpy because a byte array promises no alignment for an int32.
    std::uint8_t block[tsl::kGraphParametersSize] = {};
    fg->GetGraphParameters(block);
    // Query and FindGraph each left a reference here. Unreleased, they would keep the graph's
    // objects in the count that TearDown checks.
    fg->Release();
    g->Release();
    std::int32_t mode = 0;
    std::memcpy(&mode, block, 4);
    if (rows) std::memcpy(rows, block + 4, 4);
    return mode;
  }

  std::vector<Conf::SNetworkEndpoint> saved_;
  std::vector<Conf::SNode> savedNodes_;
  std::int32_t savedWatchdog_ = 0, savedSize_ = 0, savedCount_ = 0;
  std::wstring savedAllowed_;
  std::int32_t objects_ = 0;
  std::vector<CTessalhost*> servers_;
  CTessalhost* server_ = nullptr;
  int port_ = 0;
};

// Shows the three outcomes of a request: a header block followed by the ACK, a header block with
// ErrorNo and ErrorMsg, and a refusal that leaves nothing but the ACK.
TEST_F(RequestsTest, ExchangesAndErrorReplies) {
  // A POST without session or body creates a graph and names it.
  SReply r = Exchange(Block("POST", Raw()));
  ASSERT_TRUE(r.replied) << r.all;
  const std::string session = r.headers["TessalSession"];
  // The session reads token:id, so the id starts one character after the token.
  ASSERT_EQ(session.rfind(Token() + ":", 0), 0u) << session;
  const std::int32_t id = std::atoi(session.substr(Token().size() + 1).c_str());
  EXPECT_GT(id, 0);
  EXPECT_EQ(r.headers["TessalhostHost"], HostName());
  EXPECT_EQ(r.rest, "ACK\n\n");
  // No GraphMode header was sent, so this is the default mode.
  EXPECT_EQ(GraphMode(id), tsl::GM_GBN);

  // Another Content-Type: no reply at all, only the close.
  r = Exchange(Block("POST", {{"Content-Type", "text/plain"}}));
  EXPECT_FALSE(r.replied);
  EXPECT_EQ(r.all, "ACK\n\n");

  struct SCase {
    const char* what;
    std::string request;
    const char* error;
    const char* text;
  };
  // The foreign session names a graph that does exist, so its 6006 can come from the token alone.
  // With the right token and the id 999999 the answer changes to 6007.
  const SCase cases[] = {
      {"foreign session", Block("POST", Raw({{"TessalSession", "Quintor/1-2-3-4:" + std::to_string(id)}})),
       "6006", "Invalid session"},
      {"GET without graph", Block("GET", Raw({{"TessalSession", Token() + ":0"}})), "6007",
       "Invalid (empty) Graph ID for GET command"},
      {"GET without session", Block("GET", Raw({{"TessalSession", ":" + std::to_string(id)}})),
       "6006", "Invalid (empty) session for GET command"},
      {"GET of an unknown graph", Block("GET", Raw({{"TessalSession", Token() + ":999999"}})),
       "6007", "Invalid Graph ID for GET command"},
      {"POST to an unknown graph", Block("POST", Raw({{"TessalSession", Token() + ":999999"}})),
       "6007", "Invalid graph id"},
  };
  // Error replies name the host just as successful ones do.
  for (const SCase& c : cases) {
    r = Exchange(c.request);
    ASSERT_TRUE(r.replied) << c.what << ": " << r.all;
    EXPECT_EQ(r.headers["ErrorNo"], c.error) << c.what;
    EXPECT_EQ(r.headers["ErrorMsg"], c.text) << c.what;
    EXPECT_EQ(r.headers["TessalhostHost"], HostName()) << c.what;
  }

  // Refused without a reply: an unknown verb, a body that is not text, a negative size.
  const std::string silent[] = {
      Block("PUT", Raw()),
      Block("POST", Raw({{"RawSize", "3"}, {"RawType", "BIN"}}), "A\n\n"),
      Block("POST", Raw({{"RawSize", "-5"}})),
  };
  for (const std::string& request : silent) {
    r = Exchange(request);
    EXPECT_EQ(r.all, "ACK\n\n") << request;
  }

  // Graph modes without regard to case; unknown is GBN.
  const std::int32_t lan = CreateGraph(0, "lan");
  // Filled from the LAN graph's parameter block, where 4 rows are expected.
  std::int32_t rows = 0;
  EXPECT_EQ(GraphMode(lan, &rows), tsl::GM_LAN);
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(GraphMode(CreateGraph(0, "Dsl")), tsl::GM_DSL);
  EXPECT_EQ(GraphMode(CreateGraph(0, "fast")), tsl::GM_GBN);
}

TEST_F(RequestsTest, TheDispatcherOutsideTheListeners) {
  // Both calls pass null, yet the second answers with the reset code: the server's state is tested
  // before the pointer. TearDown resets this server once more, so Reset has to bear a second call.
  EXPECT_EQ(Host()->OnRequest(nullptr), E_POINTER);
  Host()->Reset();
  EXPECT_EQ(Host()->OnRequest(nullptr), tsl::TSL_E_SERVER_RESET);
}

// Records the arguments of one command letter.
class CRecordingHandler : public CZorUnknown, public tsl::ICommandHandler {
 public:
  CRecordingHandler() : CZorUnknown(L"CRecordingHandler", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnCommand(ITessalhost*, IUnknown*, const wchar_t* argument) override {
    // Commands arrive through the server while the test thread may be reading the list, so both
    // sides take the lock.
    CZorUntimedLock g(lock);
    arguments.push_back(Narrow(argument));
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can compare it while commands go on
  // arriving.
  std::vector<std::string> Arguments() {
    CZorUntimedLock g(lock);
    return arguments;
  }
  CZorSpinLock lock;
  std::vector<std::string> arguments;
};

// Follows command lines from the posted body to a registered handler: lines cut in two, line ends
// of both kinds, an empty line, a letter without argument and a line that is too long.
TEST_F(RequestsTest, CommandLinesSplitAcrossPiecesRunOnce) {
  const std::int32_t id = CreateGraph();
  ASSERT_NE(id, 0);
  auto* handler = new CRecordingHandler;
  // The test's own reference, which keeps the recorded arguments readable whatever the graph does
  // with the handler.
  handler->NonDelegatingAddRef();
  ASSERT_EQ(Host()->RegisterGraphCommandHandler(id, 'Z', handler), S_OK);

  // The first line spans two body pieces of the server and two sends of the client.
  const std::string longArg(300, 'a');
  // The body has 303 + 7 + 2 + 2 = 314 bytes. Three commands are expected: the carriage return is
  // dropped, the empty line runs nothing, and a bare Z passes the letter itself as argument.
  const std::string body = "Z " + longArg + "\nZ two\r\n\r\nZ\n";
  const std::string request =
      Block("POST", Raw({{"TessalSession", Token() + ":" + std::to_string(id)},
                         {"RawSize", std::to_string(body.size())},
                         {"RawType", "TEXT"}}));
  // The marker starts with a zero byte, so its length of 7 must be given or the string would come
  // out empty. It cuts the body after 150 bytes, inside the run of a's, and is not counted in
  // RawSize.
  SReply r = Exchange(request + body.substr(0, 150) + std::string("\0SPLIT\0", 7) + body.substr(150));
  ASSERT_TRUE(r.replied) << r.all;
  EXPECT_EQ(r.headers["TessalSession"], Token() + ":" + std::to_string(id));
  EXPECT_EQ(handler->Arguments(), (std::vector<std::string>{longArg, "two", "Z"}));

  // A line over 64 KiB ends the request without a reply and without running it.
  const std::string huge = "Z " + std::string(70000, 'b') + "\n";
  // The line is 70003 bytes long with its newline, over the 65536 allowed. The handler's count
  // must stay at the 3 from before.
  r = Exchange(Block("POST", Raw({{"TessalSession", Token() + ":" + std::to_string(id)},
                                  {"RawSize", std::to_string(huge.size())},
                                  {"RawType", "TEXT"}}),
                     huge));
  EXPECT_EQ(r.all, "ACK\n\n");
  EXPECT_EQ(handler->Arguments().size(), 3u);

  // An existing graph without a body: nothing is answered, the connection just ends.
  r = Exchange(Block("POST", Raw({{"TessalSession", Token() + ":" + std::to_string(id)}})));
  // Unlike the refusals above, which still end in an ACK, this exchange brings no byte at all.
  EXPECT_EQ(r.all, "");
  // Taken out of the graph before the test drops its reference.
  Host()->UnregisterGraphCommandHandler(id, 'Z');
  handler->NonDelegatingRelease();
}

TEST_F(RequestsTest, AStreamingGetEndsWhenTheGraphCloses) {
  const std::int32_t id = CreateGraph();
  ASSERT_NE(id, 0);
  const std::string session = Token() + ":" + std::to_string(id);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zor-tslreq-get-" + std::to_string(::getpid()));
  {
    // Closed at the end of this scope, so the script finds the complete request.
    std::ofstream out(file, std::ios::binary);
    out << Block("GET", Raw({{"TessalSession", session}}));
  }
  // Exchange would wait for the output to end, which an open GET does not reach. The client is
  // therefore started directly and left running while a second connection closes the graph.
  wiretest::Peer get(kScript, "client", {std::to_string(port_), file.string()});
  // The GET holds its connection until the graph goes.
  plat::Sleep(500);
  EXPECT_EQ(get.OutputNow(), "");
  const std::string close = "C\n";
  // RawSize 2 is the length of the C and its newline.
  const SReply r = Exchange(Block("POST", Raw({{"TessalSession", session},
                                               {"RawSize", "2"},
                                               {"RawType", "TEXT"}}),
                                  close));
  EXPECT_TRUE(r.replied) << r.all;
  // The closing of the graph lets the GET finish, so its full output can be awaited now. The
  // request file goes after that.
  const SReply streamed = Parse(get.Output(30000));
  std::filesystem::remove(file);
  ASSERT_TRUE(streamed.replied) << streamed.all;
  EXPECT_EQ(streamed.headers["Content-Type"], "application/raw");
  EXPECT_EQ(streamed.headers["TessalSession"], session);
  EXPECT_EQ(streamed.headers["TessalhostHost"], HostName());
  // The graph may leave the list a little after the replies have come, hence the wait.
  EXPECT_TRUE(wiretest::WaitFor([&] { return Ids().empty(); }));
}

// SetUp cleared the list of allowed targets, so even a far server that is up and listening must be
// refused.
TEST_F(RequestsTest, ForwardingIsLimitedToTheAllowedTargets) {
  wiretest::Peer far(kScript, "far", {"host=far-a:far-b", "session=farsession:77"});
  const int farPort = far.Port();
  ASSERT_GT(farPort, 0);
  const std::string target = "127.0.0.1:" + std::to_string(farPort);
  // Not listed, and port 0: refused before any connection.
  for (const std::string& proxy : {target, std::string("127.0.0.1:0")}) {
    const SReply r = Exchange(Block("POST", Raw({{"ProxyToName", proxy}})));
    EXPECT_EQ(r.headers["ErrorNo"], "6008") << proxy;
    EXPECT_EQ(r.headers["ErrorMsg"], "Invalid proxy") << proxy;
  }
  // The refusal comes before a graph is created, so the list is still empty.
  EXPECT_TRUE(Ids().empty());
  // A value without a colon is served here.
  EXPECT_NE(CreateGraph(), 0);
  EXPECT_EQ(Parse(Exchange(Block("POST", Raw({{"ProxyToName", "nowhere"}}))).all).replied, true);
  // Looked at last, so it covers the whole test: none of the requests reached the far server.
  EXPECT_EQ(far.OutputNow(), "");
}

TEST_F(RequestsTest, ForwardingJoinsHostsAndClosesTheRemoteGraph) {
  wiretest::Peer far(kScript, "far", {"host=far-a:far-b", "session=farsession:77"});
  const int farPort = far.Port();
  ASSERT_GT(farPort, 0);
  // Entries are separated by a bar. The far server stands second, so a match on the first entry
  // alone would not be enough.
  Conf::Application.m_sAllowedProxyTargets =
      L"10.1.1.1:80|127.0.0.1:" + std::to_wstring(farPort);
  // %3A is an encoded colon. The value has to be decoded before it can match the plain entry in
  // the list.
  const SReply r = Exchange(Block("POST", Raw({{"ProxyToName", "127.0.0.1%3A" + std::to_string(farPort)},
                                               {"GraphMode", "LAN"}})));
  ASSERT_TRUE(r.replied) << r.all;
  // The server's own name comes first, followed by the far server's chain as received.
  EXPECT_EQ(r.headers["TessalhostHost"], HostName() + ":far-a:far-b");
  const std::string session = r.headers["TessalSession"];
  // The client gets a session of the near server, not farsession:77; the local graph stands
  // between the two.
  ASSERT_EQ(session.rfind(Token() + ":", 0), 0u) << session;
  const std::int32_t id = std::atoi(session.substr(Token().size() + 1).c_str());
  // The request asked for LAN, but the local graph only passes things on and is a PXY graph. The
  // wish for LAN goes to the far server, as the next check shows.
  EXPECT_EQ(GraphMode(id), tsl::GM_PXY);
  // The far server saw the request's headers without ProxyToName.
  std::string seen = far.OutputNow();
  EXPECT_NE(seen.find("\"GraphMode\": \"LAN\""), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ProxyToName"), std::string::npos) << seen;

  // Destroying the local graph sends one CLOSE to the far server with its session.
  Host()->Reset();
  EXPECT_TRUE(wiretest::WaitFor([&] {
    return far.OutputNow().find("\"body\": \"C\\n\"") != std::string::npos;
  }));
  seen = far.OutputNow();
  EXPECT_NE(seen.find("\"TessalSession\": \"farsession:77\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"TslVer\": \"00010000\""), std::string::npos) << seen;
  // Counts the matches by searching again one character after the last hit. A second CLOSE for the
  // same graph would show up here.
  std::size_t closes = 0;
  for (std::size_t at = seen.find("\"body\": \"C\\n\""); at != std::string::npos;
       at = seen.find("\"body\": \"C\\n\"", at + 1))
    ++closes;
  EXPECT_EQ(closes, 1u);
}

// Two real servers in one process: the request enters at the second, which forwards it to the
// fixture's first one.
TEST_F(RequestsTest, TwoServersChainTheirHostNames) {
  int nearPort = 0;
  // The second server listens on a port of its own.
  CTessalhost* second = Start(&nearPort);
  ASSERT_NE(nearPort, port_);
  // Both servers read the same configuration, so the one entry names the first server as target
  // while the request itself goes to nearPort.
  Conf::Application.m_sAllowedProxyTargets = L"127.0.0.1:" + std::to_wstring(port_);
  const SReply r = Exchange(
      Block("POST", Raw({{"ProxyToName", "127.0.0.1:" + std::to_string(port_)}})), nearPort);
  ASSERT_TRUE(r.replied) << r.all;
  // The server that was asked puts its own name in front: second:first. The session below is the
  // second server's as well.
  EXPECT_EQ(r.headers["TessalhostHost"], HostName(second) + ":" + HostName());
  EXPECT_EQ(r.headers["TessalSession"].rfind(Token(second) + ":", 0), 0u);
  // One graph on either side: the forwarding one here and the one it created on the first server.
  EXPECT_EQ(Ids(second).size(), 1u);
  EXPECT_EQ(Ids().size(), 1u) << "the far graph";
  // A CLOSE through the first server is forwarded and closes both graphs.
  const std::string close = "C\n";
  Exchange(Block("POST", Raw({{"TessalSession", r.headers["TessalSession"]},
                              {"ProxyToName", "127.0.0.1:" + std::to_string(port_)},
                              {"RawSize", "2"},
                              {"RawType", "TEXT"}}),
                 close),
           nearPort);
  // A CLOSE that ended just the near graph would leave the first server's list filled.
  EXPECT_TRUE(wiretest::WaitFor([&] { return Ids(second).empty() && Ids().empty(); }));
}

// Runs latency and throughput against the server itself and then throughput through far servers,
// with the refused sizes and commands in between.
TEST_F(RequestsTest, SpeedTests) {
  Conf::Application.m_nSpeedTestPacketSize = 1000;
  Conf::Application.m_nSpeedTestPacketCount = 3;
  // The command travels as the body of a GET and RawSize is its length, 7 for "Latency". The map
  // is taken by value, so the lambda can add its headers to it.
  auto speed = [&](const std::string& command, std::map<std::string, std::string> more = {}) {
    more["SpeedTest"] = "1";
    more["RawSize"] = std::to_string(command.size());
    return Exchange(Block("GET", Raw(more), command));
  };
  SReply r = speed("Latency");
  ASSERT_TRUE(r.replied) << r.all;
  EXPECT_EQ(r.headers["TessalhostHost"], HostName());
  // Id 0: a speed test belongs to no graph.
  EXPECT_EQ(r.headers["TessalSession"], Token() + ":0");

  r = speed("Throughput");
  ASSERT_TRUE(r.replied) << r.all;
  EXPECT_EQ(r.headers["ThroughputSizeOfSample"], "1000");
  EXPECT_EQ(r.headers["ThroughputNumberOfSamples"], "3");
  EXPECT_EQ(r.headers["BandwidthThresholdLow"], "8000");
  EXPECT_EQ(r.headers["BandwidthThresholdHigh"], "100000");
  // Three samples of 1000 bytes make 3000 commas, and the ACK follows them directly.
  EXPECT_EQ(r.rest, std::string(3000, ',') + "ACK\n\n");

  r = Exchange(Block("GET", Raw({{"SpeedTest", "1"}})));
  EXPECT_EQ(r.headers["ErrorNo"], "0");
  EXPECT_EQ(r.headers["ErrorMsg"], "Invalid command size");
  // No body is sent with this one, so the announced size of 5000 is enough for the refusal.
  r = Exchange(Block("GET", Raw({{"SpeedTest", "1"}, {"RawSize", "5000"}})));
  EXPECT_EQ(r.headers["ErrorMsg"], "Invalid command size") << "over 4 KiB";
  // A command that is neither of the two tests is dropped with nothing but the ACK.
  EXPECT_EQ(speed("Bandwidth").all, "ACK\n\n");

  // Through a far server: its values and its bytes.
  wiretest::Peer far(kScript, "far", {"host=far", "size=100", "count=2", "low=11", "high=22"});
  const int farPort = far.Port();
  // 16777217 is 16 MiB and one byte, a sample size the near server has to reject.
  wiretest::Peer huge(kScript, "far", {"host=huge", "size=16777217", "count=1"});
  const int hugePort = huge.Port();
  Conf::Application.m_sAllowedProxyTargets = L"127.0.0.1:" + std::to_wstring(farPort) +
                                             L"|127.0.0.1:" + std::to_wstring(hugePort);
  // The reply must carry the far server's 100 and 2, although this process is set to 1000 and 3.
  r = speed("Throughput", {{"ProxyToName", "127.0.0.1:" + std::to_string(farPort)}});
  ASSERT_TRUE(r.replied) << r.all;
  EXPECT_EQ(r.headers["TessalhostHost"], HostName() + ":far");
  EXPECT_EQ(r.headers["ThroughputSizeOfSample"], "100");
  EXPECT_EQ(r.headers["ThroughputNumberOfSamples"], "2");
  EXPECT_EQ(r.headers["BandwidthThresholdLow"], "11");
  EXPECT_EQ(r.headers["BandwidthThresholdHigh"], "22");
  // A sample counts up from 0 again, so two samples give the bytes 0 to 99 twice. With 100 bytes
  // the remainder by 251 does not wrap yet.
  std::string expected;
  for (int n = 0; n < 2; ++n)
    for (int i = 0; i < 100; ++i) expected += static_cast<char>(i % 251);
  EXPECT_EQ(r.rest, expected + "ACK\n\n");

  r = speed("Throughput", {{"ProxyToName", "127.0.0.1:" + std::to_string(hugePort)}});
  // The far server's announced size is checked before its data is passed on, and the error names
  // the test that failed.
  EXPECT_EQ(r.headers["ErrorNo"], "6016");
  EXPECT_EQ(r.headers["ErrorMsg"],
            "CTessalhost::OnSpeedTest(): <Throughput Test> invalid sample size or count.");
}

// Makes several causes true at once and checks which one is reported: the flag outranks the
// deadlock, and the deadlock outranks the object count.
TEST_F(RequestsTest, HealthCausesInTheirOrder) {
  wchar_t* reason = nullptr;
  EXPECT_EQ(Host()->CheckHealth(&reason), S_OK);
  EXPECT_EQ(reason, nullptr);
  // The counter is shared by the process and overwritten below, so its value is kept for the end.
  const std::int32_t timedOut = CZorMutex::s_nTimedOutCount.load();
  struct SCase {
    bool flagged;
    std::int32_t timeouts;
    std::int32_t extraObjects;
    const wchar_t* reason;
  };
  // Subtracted in the table, so that the totals come out at 2000000 and 2000001, on either side of
  // the limit.
  const std::int32_t live = CZorBaseObject::ObjectsActive();
  // Five timeouts still pass and six count as a deadlock. The flagged row comes last because
  // nothing in the loop takes the flag back.
  const SCase cases[] = {
      {false, 5, 2000000 - live, nullptr},
      {false, 5, 2000001 - live, L"Too many objects\n"},
      {false, 6, 2000001 - live, L"Deadlock was detected"},
      {true, 6, 2000001 - live, L"Server was flagged as unhealthy"},
  };
  for (const SCase& c : cases) {
    if (c.flagged) server_->FlagUnhealthy();
    // The counters are changed directly, which spares the test two million real objects and real
    // lock timeouts.
    CZorMutex::s_nTimedOutCount.store(c.timeouts);
    CZorBaseObject::m_cObjects.fetch_add(c.extraObjects);
    reason = nullptr;
    const HRESULT hr = Host()->CheckHealth(&reason);
    // The reason is optional: without a place for it the result must be the same.
    const HRESULT again = Host()->CheckHealth(nullptr);
    // Taken back before the checks, because a failed ASSERT leaves the test and would otherwise
    // leave the count raised.
    CZorBaseObject::m_cObjects.fetch_sub(c.extraObjects);
    EXPECT_EQ(again, hr);
    if (!c.reason) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(reason, nullptr);
    } else {
      EXPECT_EQ(hr, tsl::TSL_E_UNHEALTHY);
      ASSERT_NE(reason, nullptr);
      EXPECT_EQ(std::wstring(reason), c.reason);
    }
    // The text is an array that belongs to the caller. For a healthy server it is null, which
    // delete[] accepts.
    delete[] reason;
  }
  CZorMutex::s_nTimedOutCount.store(timedOut);
}

// Load test: for 30 seconds 50 threads go through create, stream, feed and close, and then the
// reset must leave no listener, channel or server thread behind.
TEST_F(RequestsTest, ManyClientsCreateFeedStreamAndClose) {
  constexpr int kClients = 50;
  // The server's worker and its listener threads: gone again after the reset.
  const std::uint32_t threadsBefore = plat::ProcessThreadCount();
  const std::uint64_t until = plat::TickCount64() + 30000;
  std::atomic<int> failures{0}, rounds{0};
  // Read once here, so the client threads share a constant string and do not ask the server for
  // it.
  const std::string token = Token();
  auto connect = [&](plat::TcpStream& c, const std::string& text) {
    plat::SocketAddress to;
    plat::ResolveAddress("127.0.0.1", std::to_string(port_), false, &to);
    return c.Connect(to) && c.WriteAll(text.data(), text.size());
  };
  // One short exchange: the header block up to its blank line, then the 5 bytes of the ACK. A
  // failed connection returns an empty string, which the callers' searches then count as a
  // failure.
  auto request = [&](const std::string& text) -> std::string {
    plat::TcpStream c;
    if (!connect(c, text)) return "";
    std::string block;
    c.ReadParagraph(&block, '\n', 65536);
    char ack[5];
    c.ReadExact(ack, 5);
    return block;
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (plat::TickCount64() < until) {
        const std::string reply = request(Block("POST", Raw()));
        const std::size_t at = reply.find("TessalSession: " + token + ":");
        if (at == std::string::npos) {
          ++failures;
          continue;
        }
        // "TessalSession: " has 15 characters and the colon after the token is one more, so the id
        // starts 16 + token.size() after the match and runs to the end of the line.
        const std::string id = reply.substr(at + 16 + token.size(),
                                            reply.find('\n', at) - at - 16 - token.size());
        const std::string session = token + ":" + id;
        // The stream: its reply header, then it lasts until the graph goes.
        plat::TcpStream get;
        std::string head;
        // A failure here is counted but does not end the round, so the graph still gets its CLOSE.
        if (!connect(get, Block("GET", Raw({{"TessalSession", session}}))) ||
            !get.ReadParagraph(&head, '\n', 65536) || head.find("application/raw") == std::string::npos)
          ++failures;
        // Six bytes, as RawSize says. The C line closes the graph and with it the stream opened
        // above.
        const std::string body = "Q x\nC\n";
        const std::string closed = request(Block("POST", Raw({{"TessalSession", session},
                                                              {"RawSize", "6"},
                                                              {"RawType", "TEXT"}}),
                                                 body));
        if (closed.find("TessalSession") == std::string::npos) ++failures;
        char rest[256];
        // Reads until the server ends the stream. A GET that outlived its graph would hold this
        // thread here, and the join below with it.
        while (get.ReadExact(rest, 1)) {
        }
        ++rounds;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  // More rounds than clients means that at least one thread got through its life cycle more than
  // once.
  EXPECT_GT(rounds.load(), kClients);
  EXPECT_TRUE(wiretest::WaitFor([&] { return Ids().empty(); }));
  Host()->Reset();
  EXPECT_EQ(server_->ListenerCount(), 0u);
  EXPECT_EQ(server_->KillThreadCount(), 0u);
  EXPECT_TRUE(wiretest::WaitFor([] { return tsl::CSocketNetworkChannel::LiveCount() == 0; }));
  // The first count was taken with the server running, so after the reset there must be strictly
  // fewer threads.
  EXPECT_TRUE(wiretest::WaitFor([&] { return plat::ProcessThreadCount() < threadsBefore; }))
      << plat::ProcessThreadCount() << " threads, " << threadsBefore << " before";
}

#ifdef ZOR_TESSAL_STREAM
// Drives the built command line tool as a separate process against this server, and is built just
// where ZOR_TESSAL_STREAM gives its path.
TEST_F(RequestsTest, TheToolPostsCommandLinesAndMeasures) {
  Conf::Application.m_nSpeedTestPacketSize = 1000;
  Conf::Application.m_nSpeedTestPacketCount = 3;
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("zor-tslreq-tool-" + std::to_string(::getpid()));
  // Returns the tool's output followed by its exit code, as in "...exit 0", so one string can be
  // searched for both. A start that fails or a run over 60 seconds gives "<failed>".
  auto run = [&](const std::string& args) {
    plat::Process p;
    plat::ProcessStart start;
    // The shell is there for the redirections: no input, and both output streams into one file.
    start.program = "sh";
    const std::string line = std::string("'") + ZOR_TESSAL_STREAM + "' " + args + " < /dev/null > '" +
                             out.string() + "' 2>&1";
    start.args = {L"-c", plat::Utf8ToWide(line)};
    if (p.Start(start) != ERROR_SUCCESS || p.Wait(60000) != WAIT_OBJECT_0) return std::string("<failed>");
    DWORD code = 1;
    p.GetExitCode(&code);
    return wiretest::ReadAll(out) + "exit " + std::to_string(code);
  };
  const std::string where = "127.0.0.1 " + std::to_string(port_) + " 0 ";
  // With "-" and 0 in the places of token and id the tool gets a new graph from the server, whose
  // session it prints.
  std::string text = run("post --graph-mode dsl " + where + "- 0");
  const std::string prefix = "TessalSession: " + Token() + ":";
  const std::size_t at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
  // atoi stops at the first character that is not a digit, so the text after the id does no harm.
  const std::int32_t id = std::atoi(text.c_str() + at + prefix.size());
  EXPECT_EQ(GraphMode(id), tsl::GM_DSL);

  auto* handler = new CRecordingHandler;
  handler->NonDelegatingAddRef();
  ASSERT_EQ(Host()->RegisterGraphCommandHandler(id, 'Z', handler), S_OK);
  // The inner quotes keep a command and its argument together, so the shell hands over two lines
  // and the handler sees two calls.
  text = run("post " + where + Token() + " " + std::to_string(id) + " 'Z hello' 'Z there'");
  EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
  EXPECT_EQ(handler->Arguments(), (std::vector<std::string>{"hello", "there"}));
  Host()->UnregisterGraphCommandHandler(id, 'Z');
  handler->NonDelegatingRelease();

  text = run("post " + where + "Quintor/0-0-0-0 " + std::to_string(id) + " 'Z x'");
  EXPECT_NE(text.find("error 6006: Invalid session"), std::string::npos) << text;
  EXPECT_NE(text.find("exit 1"), std::string::npos) << text;

  text = run("speedtest " + where + "throughput");
  // The sample size of 1000 times the count of 3 set above.
  EXPECT_NE(text.find("throughput bytes=3000 "), std::string::npos) << text;
  EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
  text = run("speedtest " + where + "latency");
  EXPECT_NE(text.find("latency-ms "), std::string::npos) << text;
  std::filesystem::remove(out);
}
#endif

// Calls OnPostCommand directly, since its result code for a single line is what the table
// compares.
TEST_F(RequestsTest, AddOpensOnlySharedPaths) {
  const std::int32_t id = CreateGraph();
  ASSERT_NE(id, 0);
  const std::wstring media = L"?512&512&1&12&1.2.1&0&MONOCHROME2&0*1*-1";
  struct SCase {
    std::wstring line;
    HRESULT result;
  };
  // ERROR_ACCESS_DENIED is compared as the plain Win32 code, not wrapped into an HRESULT. The
  // fourth row differs from a well-formed line in its leading 0, the last in its ?Zz part.
  const SCase cases[] = {
      // A local path in the token: refused before anything is opened.
      {L"A 7:0:0:0:0:?Yq:*/etc/passwd" + media, ERROR_ACCESS_DENIED},
      {L"A 7:0:0:0:0:?Yq:*C:\\Windows\\win.ini" + media, ERROR_ACCESS_DENIED},
      {L"A", E_FAIL},
      {L"A 0:0:0:0:0:?Yq:*x" + media, E_FAIL},
      {L"A 7:0:0:0:0:?Zz:x", E_FAIL},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(server_->OnPostCommand(id, c.line), c.result) << Narrow(c.line);
  // A network path that no share answers is refused too.
  EXPECT_NE(server_->OnPostCommand(id, L"A 7:0:0:0:0:?Yq:no-such-host.invalid*share\\x.dcm" + media),
            S_OK);
  // An empty line is refused for a graph that exists, and a good line for a graph that does not.
  EXPECT_EQ(server_->OnPostCommand(id, L""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(server_->OnPostCommand(999999, L"C"), ERROR_INVALID_PARAMETER);
}

TEST_F(RequestsTest, AddedImagesStreamToTheClient) {
  // A share whose folder holds the image files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zor-tslreq-share-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The share settings are shared by the process, so the copy is put back at the end.
  const plat::ShareConfig savedShares = plat::GetShareConfig();
  plat::ShareConfig shares = savedShares;
  shares.tableFile = dir / "shares.conf";
  // Mounting is switched off, so the share has to be reached through the folder in the table.
  shares.mayMount = false;
  {
    std::ofstream table(shares.tableFile);
    table << "\\\\127.0.0.1\\tslshare = " << dir.string() << "\n";
  }
  plat::SetShareConfig(shares);
  std::vector<std::string> images;
  for (int i = 0; i < 3; ++i) {
    std::string bytes(32 * 32, '\0');
    // The pattern depends on the image: number 0 starts 0, 7, 14 and number 1 starts 13, 20, 27.
    // Swapped images would therefore fail the comparison.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 7 + i * 13) & 0xFF);
    std::ofstream(dir / ("img" + std::to_string(i) + ".raw"), std::ios::binary) << bytes;
    images.push_back(bytes);
  }

  // One client's life: a graph, its GET, the ADD lines, the images, the CLOSE.
  auto round = [&] {
    const std::int32_t id = CreateGraph();
    // An ASSERT inside the lambda leaves the lambda and not the test.
    ASSERT_NE(id, 0);
    const std::string session = Token() + ":" + std::to_string(id);
    wirepipe::Client client;
    // The GET is connected before the ADD lines are posted, so the client is there when the images
    // start to flow.
    ASSERT_EQ(client.Connect(port_, plat::Utf8ToWide(Token()).c_str(), static_cast<std::uint32_t>(id)), S_OK);
    std::string body;
    // The lines use the ids 100 to 102, the keys under which the recorder is searched later. 32&32
    // fits the files of 1024 bytes.
    for (int i = 0; i < 3; ++i)
      body += "A " + std::to_string(100 + i) + ":0:0:0:0:?Yq:127.0.0.1*tslshare\\img" + std::to_string(i) +
              ".raw?32&32&1&8&1.2.1&0&MONOCHROME2&0*1*-1\n";
    const SReply r = Exchange(Block("POST", Raw({{"TessalSession", session},
                                                 {"RawSize", std::to_string(body.size())},
                                                 {"RawType", "TEXT"}}),
                                    body));
    EXPECT_TRUE(r.replied) << r.all;
    EXPECT_TRUE(wiretest::WaitFor([&] { return client.recorder->CompleteCount() == 3; }, 30000))
        << client.recorder->CompleteCount();
    {
      // The recorder has a lock of its own for its objects, held here for the whole comparison.
      std::lock_guard<std::mutex> g(client.recorder->lock);
      for (int i = 0; i < 3; ++i) {
        const auto it = client.recorder->objects.find({100 + i, 0});
        ASSERT_NE(it, client.recorder->objects.end()) << i;
        EXPECT_EQ(std::string(it->second.begin(), it->second.end()), images[static_cast<std::size_t>(i)]) << i;
      }
    }
    const std::string close = "C\n";
    Exchange(Block("POST", Raw({{"TessalSession", session}, {"RawSize", "2"}, {"RawType", "TEXT"}}), close));
    EXPECT_TRUE(wiretest::WaitFor([&] { return Ids().empty(); }));
  };
  const std::int32_t beforeFirst = CZorBaseObject::ObjectsActive();
  round();
  // The first round leaves the engine's one-time objects; a second one adds nothing.
  wiretest::WaitFor([] { return tsl::CSocketNetworkChannel::LiveCount() == 0; });
  // Gives objects that are still being released time to go, because the next count is the
  // yardstick for the second round.
  plat::Sleep(200);
  const std::int32_t afterFirst = CZorBaseObject::ObjectsActive();
  round();
  EXPECT_TRUE(wiretest::WaitFor([&] { return CZorBaseObject::ObjectsActive() == afterFirst; }, 5000))
      << CZorBaseObject::ObjectsActive() << " vs " << afterFirst;
  // Without this the one-time objects of the first round would count as leftovers in TearDown.
  objects_ += afterFirst - beforeFirst;
  // The old settings return before the folder with the share table is deleted.
  plat::SetShareConfig(savedShares);
  std::filesystem::remove_all(dir);
}

// The HTTP front end hands each "/Tessal?" request to the server through an HTTP server
// channel, as a web server hosting the streaming server does.
TEST_F(RequestsTest, RequestsOverTheHttpFrontEndWithCurl) {
  plat::HttpServer front([this](plat::HttpRequestContext& context) {
    void* p = nullptr;
    if (TessalCreateInstance(CLSID_HttpServerChannel, nullptr, 0, tsl::IID_IServerNetworkChannel, &p) != S_OK)
      return;
    auto* channel = static_cast<tsl::IServerNetworkChannel*>(p);
    auto* http = tsl::Query<tsl::IHttpServerNetworkChannel>(channel, tsl::IID_IHttpServerNetworkChannel);
    // The context is lent for the length of OnRequest and taken back before the channel is
    // released.
    http->SetContext(&context);
    Host()->OnRequest(channel);
    http->SetContext(nullptr);
    http->Release();
    channel->Release();
  });
  ASSERT_TRUE(front.Start("127.0.0.1", 0));
  const std::filesystem::path head =
      std::filesystem::temp_directory_path() / ("zor-tslreq-head-" + std::to_string(::getpid()));
  // Runs curl with the body thrown away and the reply headers written to a file, whose text is
  // returned. The URL goes last, after the arguments of the single call.
  auto curl = [&](std::vector<std::string> args) {
    plat::ProcessStart start;
    start.program = "curl";
    for (const std::string& a : std::vector<std::string>{"-s", "-S", "-o", "/dev/null", "-D", head.string()})
      start.args.push_back(plat::Utf8ToWide(a));
    for (const std::string& a : args) start.args.push_back(plat::Utf8ToWide(a));
    start.args.push_back(plat::Utf8ToWide("http://127.0.0.1:" + std::to_string(front.Port()) + "/Tessal?"));
    plat::Process p;
    if (p.Start(start) != ERROR_SUCCESS || p.Wait(60000) != WAIT_OBJECT_0) return std::string("<failed>");
    return wiretest::ReadAll(head);
  };
  std::string reply = curl({"-X", "POST", "-H", "Content-Type: application/raw", "-H", "GraphMode: LAN"});
  const std::string prefix = "TessalSession: " + Token() + ":";
  const std::size_t at = reply.find(prefix);
  ASSERT_NE(at, std::string::npos) << reply;
  const std::int32_t id = std::atoi(reply.c_str() + at + prefix.size());
  EXPECT_EQ(GraphMode(id), tsl::GM_LAN);
  EXPECT_NE(reply.find("TessalhostHost: " + HostName()), std::string::npos) << reply;

  // The graph id is valid and the token is not, so the same 6006 must come back over HTTP as over
  // the raw listener.
  reply = curl({"-X", "POST", "-H", "Content-Type: application/raw", "-H",
                "TessalSession: Quintor/9-9-9-9:" + std::to_string(id)});
  EXPECT_NE(reply.find("ErrorNo: 6006"), std::string::npos) << reply;
  EXPECT_NE(reply.find("ErrorMsg: Invalid session"), std::string::npos) << reply;

  // --data-binary sends the C and its newline unchanged, which makes up the 2 bytes announced in
  // RawSize.
  reply = curl({"-X", "POST", "-H", "Content-Type: application/raw", "-H", "TessalSession: " + Token() + ":" +
                std::to_string(id), "-H", "RawSize: 2", "-H", "RawType: TEXT", "--data-binary", "C\n"});
  EXPECT_NE(reply.find("TessalSession: " + Token() + ":" + std::to_string(id)), std::string::npos) << reply;
  EXPECT_TRUE(wiretest::WaitFor([&] { return Ids().empty(); }));
  front.Stop();
  std::filesystem::remove(head);
}

TEST_F(RequestsTest, InternalTests) {
  EXPECT_EQ(Host()->RunInternalTest(2, 6, 0, 0, 0, 0), 1);
  // The text argument travels as a pointer stored in an integer, so the string has to live until
  // the call returns; a literal does.
  EXPECT_EQ(Host()->RunInternalTest(2, 3, reinterpret_cast<std::intptr_t>(L"x"), 0, 0, 0),
            tsl::TSL_E_SERVER_RESET)
      << "no Rk resolver";
  // A checked file that is missing ends load test 1; an unknown kind is 87.
  EXPECT_EQ(Host()->RunInternalTest(2, 1, 1, reinterpret_cast<std::intptr_t>(L"RLE\\none.rle"), 3, 0),
            E_FAIL);
  EXPECT_EQ(Host()->RunInternalTest(2, 1, 99, 0, 3, 0), ERROR_INVALID_PARAMETER);
}

// Builds its own JPEG 2000 files with opj_compress, which has to be installed, and runs the
// server's load tests over them.
TEST_F(RequestsTest, LoadTestsOverGeneratedFiles) {
  // The test-data folder lies beside the recorded module: <root>/src/UnitTesting/...
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("zor-tslreq-data-" + std::to_string(::getpid()));
  const std::filesystem::path data = root / "src" / "UnitTesting" / "TestingData_CompLib";
  std::filesystem::create_directories(data / "jp2");
  std::filesystem::create_directories(data / "jp2list");
  std::filesystem::create_directories(root / "bin");
  {
    // 512 x 512, 12 bits, as the table announces.
    std::ofstream pgm(root / "image.pgm", std::ios::binary);
    // A maximum of 4095 does not fit in one byte, so the PGM format takes two bytes per sample,
    // the high one first.
    pgm << "P5\n512 512\n4095\n";
    for (int i = 0; i < 512 * 512; ++i) {
      // A ramp that starts over at 4096. Sample 100 has the value 300, or 0x012C, and is written
      // as 01 2C.
      const int v = (i * 3) % 4096;
      pgm.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 0xFF));
    }
  }
  plat::Process opj;
  plat::ProcessStart start;
  start.program = "opj_compress";
  const auto jp2 = data / "jp2" / "20110130115355.104.12308.rst.jp2";
  start.args = {L"-i", (root / "image.pgm").wstring(), L"-o", jp2.wstring()};
  ASSERT_EQ(opj.Start(start), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(opj.Wait(60000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(std::filesystem::exists(jp2));
  // The list folder gets three copies of the one encoded image.
  for (int i = 0; i < 3; ++i)
    std::filesystem::copy_file(jp2, data / "jp2list" / ("f" + std::to_string(i) + ".jp2"));
  // The test creates no module.so: the path alone leads to the data folder, which the next line
  // checks to lie under root.
  TslSetModulePath((root / "bin" / "module.so").wstring().c_str());
  EXPECT_EQ(Narrow(TslDataSetDir()).find(root.string()), 0u) << Narrow(TslDataSetDir());

  // The first rendering of a file makes the engine's one-time objects: warm them up, and the
  // graphs below must then leave nothing behind.
  const std::int32_t cold = CZorBaseObject::ObjectsActive();
  EXPECT_EQ(Host()->RunInternalTest(6, 1, 0, 0, 1, 0), S_OK);
  // The warm-up's graph has to go before the count is taken, or its objects would pass for
  // one-time ones.
  for (std::int32_t id : Ids()) Host()->DestroyGraph(id);
  plat::Sleep(200);
  // Raises the count that TearDown expects by what the warm-up left for good.
  objects_ += CZorBaseObject::ObjectsActive() - cold;

  const std::size_t before = Ids().size();
  // Server graphs (GBN): the JPEG 2000 files are rendered for the network.
  EXPECT_EQ(Host()->RunInternalTest(6, 1, 0, 0, 2, 0), S_OK);
  EXPECT_EQ(Host()->RunInternalTest(6, 2, 0, 0, 0, 0), S_OK);
  // Each test leaves its graph to the server.
  EXPECT_EQ(Ids().size(), before + 2);
  // The module path is shared by the process and points into the folder about to be deleted.
  TslSetModulePath(nullptr);
  // Resetting here, ahead of TearDown, ends the two graphs before their files are removed.
  Host()->Reset();
  std::filesystem::remove_all(root);
}

}  // namespace
