// Whole transfers, the proxy configuration and sockets, against real peers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "loopback_peers.h"
#include "platform/base/env.h"
#include "platform/net/http_request.h"
#include "platform/net/http_transfer.h"
#include "platform/net/proxy.h"
#include "platform/net/socket.h"

namespace {

struct Collected {
  std::string head, body;
};

// Returning the full size lets the transfer go on; AStoppingWriterEndsTheTransfer shows what
// returning 0 does.
std::size_t Append(void* c, const char* data, std::size_t size) {
  static_cast<Collected*>(c)->body.append(data, size);
  return size;
}

void Head(void* c, const char* line, std::size_t size) {
  static_cast<Collected*>(c)->head.append(line, size);
}

// One server is shared by the whole suite, so its state is static. A failed start is only recorded
// in ok_ and then asserted in SetUp, before a test body can use the server.
class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(nettest::ScratchDir("transfer"));
    server_ = new nettest::LoopbackServer;
    ok_ = server_->Start(std::filesystem::path(ZOR_TEST_DATA) / "loopback_server.py", *dir_);
  }
  static void TearDownTestSuite() {
    // The server goes first, because it was started on the directory that is removed next.
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ok_); }
  static inline std::filesystem::path* dir_ = nullptr;
  static inline nettest::LoopbackServer* server_ = nullptr;
  static inline bool ok_ = false;
};

TEST_F(Transfer, DeliversTheHeadThenTheBody) {
  plat::HttpTransfer t;
  plat::HttpTransferOptions o;
  o.url = server_->Url("/big?300000");
  // An empty proxy, unlike an unset one, ignores http_proxy from the environment, so the machine's
  // own settings cannot divert the request.
  o.proxy = "";
  Collected c;
  ASSERT_EQ(t.Perform(o, &Append, &c, &Head, &c), ERROR_SUCCESS) << t.ErrorText();
  EXPECT_EQ(t.Status(), 200);
  EXPECT_EQ(c.body.size(), 300000u);
  EXPECT_EQ(c.head.rfind("HTTP/1.", 0), 0u);
  EXPECT_NE(c.head.find("Content-Length: 300000"), std::string::npos);
}

TEST_F(Transfer, PostsTheBody) {
  plat::HttpTransfer t;
  plat::HttpTransferOptions o;
  o.url = server_->Url("/echo");
  o.post = true;
  o.body = "abc";
  o.bodySize = 3;
  o.headers = {"Content-Type: text/plain"};
  o.proxy = "";
  Collected c;
  ASSERT_EQ(t.Perform(o, &Append, &c, &Head, &c), ERROR_SUCCESS);
  EXPECT_EQ(c.body, "abc");
  // The server repeats the request's content type under this name, which proves that the custom
  // header was sent.
  EXPECT_NE(c.head.find("X-Content-Type: text/plain"), std::string::npos);
}

TEST_F(Transfer, AStoppingWriterEndsTheTransfer) {
  plat::HttpTransfer t;
  plat::HttpTransferOptions o;
  o.url = server_->Url("/big?1000000");
  o.proxy = "";
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the counter travels
  // through the context argument.
  auto stop = [](void* n, const char*, std::size_t) -> std::size_t {
    ++*static_cast<int*>(n);
    return 0;
  };
  // A stop asked for by the writer counts as success, so Stopped() is what tells it from a
  // complete transfer.
  EXPECT_EQ(t.Perform(o, stop, &calls, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(t.Stopped());
  EXPECT_EQ(calls, 1);
}

TEST_F(Transfer, TimeOutAndAbortFromAnotherThread) {
  plat::HttpTransferOptions o;
  o.url = server_->Url("/stall-body");
  o.proxy = "";
  o.timeoutMs = 300;
  Collected c;
  plat::HttpTransfer timed;
  EXPECT_EQ(timed.Perform(o, &Append, &c, nullptr, nullptr), plat::ERROR_INTERNET_TIMEOUT);

  // With the 300 ms limit gone, the abort about 200 ms in is what must end the stalled body. An
  // Abort that ran before Perform would give the same result, as the last check shows.
  o.timeoutMs = 0;
  plat::HttpTransfer aborted;
  std::thread closer([&] {
    plat::Sleep(200);
    aborted.Abort();
  });
  EXPECT_EQ(aborted.Perform(o, &Append, &c, nullptr, nullptr),
            plat::ERROR_INTERNET_OPERATION_CANCELLED);
  closer.join();
  EXPECT_EQ(aborted.Perform(o, &Append, &c, nullptr, nullptr),
            plat::ERROR_INTERNET_OPERATION_CANCELLED)
      << "an aborted transfer object stays aborted";
}

TEST_F(Transfer, AnEmptyProxyGoesDirect) {
  // This port refuses connections while the server itself is up, so a failure to connect means
  // that the proxy was tried.
  nettest::RefusingPort proxy;
  plat::SetEnv(std::string_view("http_proxy"), "http://127.0.0.1:" + std::to_string(proxy.port()));
  plat::UnsetEnv(std::string_view("no_proxy"));
  plat::HttpTransferOptions o;
  o.url = server_->Url("/ok");
  Collected c;
  plat::HttpTransfer viaEnvironment;
  EXPECT_EQ(viaEnvironment.Perform(o, &Append, &c, nullptr, nullptr),
            plat::ERROR_INTERNET_CANNOT_CONNECT);
  o.proxy = "";
  plat::HttpTransfer direct;
  EXPECT_EQ(direct.Perform(o, &Append, &c, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(c.body, "hello");
  // The environment belongs to the whole process, so later tests would inherit the refusing proxy.
  plat::UnsetEnv(std::string_view("http_proxy"));
}

TEST(UrlOrigin, SchemeHostAndPort) {
  // The host is put in lower case, path and query are dropped, and a missing port is filled in
  // from the scheme. Other schemes and text that is no URL give an empty string.
  EXPECT_EQ(plat::UrlOrigin("http://Host:81/a?b"), "http://host:81");
  EXPECT_EQ(plat::UrlOrigin("https://h/x"), "https://h:443");
  EXPECT_EQ(plat::UrlOrigin("http://h/x"), "http://h:80");
  EXPECT_EQ(plat::UrlOrigin("ftp://h/x"), "");
  EXPECT_EQ(plat::UrlOrigin("not a url"), "");
}

TEST(ProxyConfig, ReadFromTheEnvironment) {
  plat::SetEnv(std::string_view("http_proxy"), "http://p:3128");
  // With the lower-case name removed, the value must come from HTTPS_PROXY.
  plat::UnsetEnv(std::string_view("https_proxy"));
  plat::SetEnv(std::string_view("HTTPS_PROXY"), "http://s:3128");
  plat::SetEnv(std::string_view("no_proxy"), " localhost, 10.*,,.example.org ");
  const plat::ProxyConfig c = plat::ReadProxyConfig();
  EXPECT_EQ(c.httpProxy, "http://p:3128");
  EXPECT_EQ(c.httpsProxy, "http://s:3128");
  // Blanks around entries are trimmed and the empty entry between the two commas is dropped, so
  // four pieces leave three.
  EXPECT_EQ(c.bypass, (std::vector<std::string>{"localhost", "10.*", ".example.org"}));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "no_proxy"}) plat::UnsetEnv(std::string_view(name));
}

TEST(Sockets, ListenConnectExchangeAndClose) {
  plat::SocketAddress any;
  // Port 0 lets the system choose a free port, which SocketLocalPort reads back below, so parallel
  // runs do not collide.
  ASSERT_EQ(plat::ResolveAddress("127.0.0.1", "0", true, &any), 0);
  const plat::Socket l = plat::CreateTcpSocket();
  ASSERT_NE(l, plat::kInvalidSocket);
  ASSERT_TRUE(plat::BindSocket(l, any));
  ASSERT_TRUE(plat::ListenSocket(l));
  const int port = plat::SocketLocalPort(l);
  ASSERT_GT(port, 0);

  plat::SocketAddress to;
  ASSERT_EQ(plat::ResolveAddress("localhost", std::to_string(port), false, &to), 0);
  const plat::Socket c = plat::CreateTcpSocket();
  ASSERT_TRUE(plat::ConnectSocket(c, to));
  const plat::Socket a = plat::AcceptSocket(l);
  ASSERT_NE(a, plat::kInvalidSocket);
  EXPECT_EQ(plat::SendSocket(c, "ping", 4), 4);
  // Zero-filled, so the four received bytes are already terminated for EXPECT_STREQ.
  char buf[8] = {};
  EXPECT_EQ(plat::ReceiveSocket(a, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  plat::CloseSocket(c);
  EXPECT_EQ(plat::ReceiveSocket(a, buf, sizeof buf), 0) << "the peer closed";
  // The first send may still succeed, since the peer's reset can arrive only in answer to it. Two
  // full sends would add up to 2; one failure keeps the sum lower.
  EXPECT_LT(plat::SendSocket(a, "x", 1) + plat::SendSocket(a, "x", 1), 2) << "no signal, an error";
  plat::CloseSocket(a);

  // Shutting the listener down wakes a thread blocked in accept.
  std::atomic<plat::Socket> accepted{0};
  std::thread waiter([&] { accepted = plat::AcceptSocket(l); });
  // Gives the thread time to block in accept, so that the shutdown has to wake it. The listener is
  // closed only after the join, so its number cannot be reused while the thread still holds it.
  plat::Sleep(50);
  plat::ShutdownSocket(l);
  waiter.join();
  EXPECT_EQ(accepted.load(), plat::kInvalidSocket);
  plat::CloseSocket(l);
}

TEST(Sockets, PollAndNonBlockingAccept) {
  plat::SocketAddress any;
  ASSERT_EQ(plat::ResolveAddress("127.0.0.1", "0", true, &any), 0);
  const plat::Socket l = plat::CreateTcpSocket();
  ASSERT_TRUE(plat::BindSocket(l, any) && plat::ListenSocket(l, 10));
  ASSERT_TRUE(plat::SetSocketNonBlocking(l, true));
  EXPECT_EQ(plat::PollSocketReadable(l, 20), 0) << "nobody waiting";
  EXPECT_EQ(plat::AcceptSocket(l), plat::kInvalidSocket);
  EXPECT_EQ(plat::SocketError(), plat::WSAEWOULDBLOCK);

  plat::SocketAddress to;
  ASSERT_EQ(plat::ResolveAddress("127.0.0.1", std::to_string(plat::SocketLocalPort(l)), false, &to), 0);
  const plat::Socket c = plat::CreateTcpSocket();
  ASSERT_TRUE(plat::ConnectSocket(c, to));
  EXPECT_EQ(plat::PollSocketReadable(l, 2000), 1);
  const plat::Socket a = plat::AcceptSocket(l);
  ASSERT_NE(a, plat::kInvalidSocket);
  // The accepted socket blocks: a poll with a time-out is the only way it returns empty.
  EXPECT_EQ(plat::PollSocketReadable(a, 10), 0);
  EXPECT_EQ(plat::SendSocket(c, "x", 1), 1);
  EXPECT_EQ(plat::PollSocketReadable(a, 2000), 1);
  char b = 0;
  EXPECT_EQ(plat::ReceiveSocket(a, &b, 1), 1);
  // A half close: the other end reads the end and can still answer.
  EXPECT_TRUE(plat::ShutdownSocketSend(c));
  EXPECT_EQ(plat::ReceiveSocket(a, &b, 1), 0);
  EXPECT_EQ(plat::SendSocket(a, "y", 1), 1);
  EXPECT_EQ(plat::ReceiveSocket(c, &b, 1), 1);
  EXPECT_EQ(b, 'y');
  plat::CloseSocket(a);
  plat::CloseSocket(c);

  // A shut-down listener reads as ready, so a poll loop wakes.
  std::atomic<int> woke{-2};
  // Running into the 10-second limit would give 0, so a result of 1 shows that the shutdown woke
  // the poll.
  std::thread waiter([&] { woke = plat::PollSocketReadable(l, 10000); });
  plat::Sleep(50);
  plat::ShutdownSocket(l);
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  plat::CloseSocket(l);
}

TEST(Sockets, FailuresAnswerWinsockNumbers) {
  nettest::RefusingPort refusing;
  plat::SocketAddress to;
  ASSERT_EQ(plat::ResolveAddress("127.0.0.1", std::to_string(refusing.port()), false, &to), 0);
  const plat::Socket c = plat::CreateTcpSocket();
  EXPECT_FALSE(plat::ConnectSocket(c, to));
  // The error is read straight after the failing call, before another socket call can replace it.
  EXPECT_EQ(plat::SocketError(), plat::WSAECONNREFUSED);
  EXPECT_FALSE(plat::SocketErrorText(plat::WSAECONNREFUSED).empty());
  plat::CloseSocket(c);
  plat::SocketAddress none;
  EXPECT_NE(plat::ResolveAddress("no-such-host.invalid", "80", false, &none), 0);
}

}  // namespace
