// The integration socket on loopback: both modes against each other and against raw peers.
#include "viewer/transports/integration_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Answers every message with a fixed reply and keeps what came.
struct Handler : IIntegrationCommandHandler {
  // The lock is held for the whole call, so a test that polls Received() sees a message together
  // with its finished bookkeeping. A non-zero status or an empty message is noted in statuses
  // alone and returns 0, which asks for no reply; ISC_REPLY goes back after exchange->reply has
  // been filled.
  int OnMessage(SOCKCOMM_THREAD_EXCHANGE* exchange, int status) override {
    std::lock_guard<std::mutex> hold(lock);
    statuses.push_back(status);
    if (status != 0 || exchange->received.empty()) return 0;
    received.push_back(exchange->received);
    exchange->reply = reply;
    return ISC_REPLY;
  }
  int OnDisconnect(SOCKCOMM_THREAD_EXCHANGE*) override { return 0; }
  // Returns a copy made under the lock, so the caller can index it while further messages are
  // being appended.
  std::vector<std::vector<std::uint8_t>> Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  std::mutex lock;
  std::vector<int> statuses;
  std::vector<std::vector<std::uint8_t>> received;
  // The tests assign this without taking the lock, so change it only while no message is being
  // handled.
  std::vector<std::uint8_t> reply;
};

// Checks the condition first and sleeps 5 ms between checks, so a condition that already holds
// costs no wait; gives up after 20 seconds.
bool WaitFor(const std::function<bool()>& done) {
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000; plat::Sleep(5))
    if (done()) return true;
  return false;
}

// Searches the whole list, so other errors recorded before or after the wanted one do not matter.
bool HasError(CIntegrationSocketComm& link, int code) {
  for (const auto& e : link.GetErrors())
    if (e.code == code) return true;
  return false;
}

// A failed step is recorded by EXPECT but does not stop the function, so the caller gets a socket
// either way and has to close it.
plat::Socket ConnectTo(int port) {
  plat::SocketAddress a;
  EXPECT_EQ(plat::ResolveAddress("127.0.0.1", std::to_string(port), false, &a), 0);
  plat::Socket s = plat::CreateTcpSocket();
  EXPECT_TRUE(plat::ConnectSocket(s, a));
  return s;
}

// A raw listener on loopback.
struct RawServer {
  // Binding to port 0 lets the system choose a free port, which is read back after the bind. Since
  // the socket already listens here, a client can connect before AcceptSocket() is called, and one
  // thread can play both sides.
  RawServer() {
    plat::SocketAddress a;
    plat::ResolveAddress("127.0.0.1", "0", true, &a);
    s = plat::CreateTcpSocket();
    plat::BindSocket(s, a);
    plat::ListenSocket(s);
    port = plat::SocketLocalPort(s);
  }
  // Closes whatever socket s holds at that moment; a test that closes s itself has to put another
  // one in its place first.
  ~RawServer() { plat::CloseSocket(s); }
  plat::Socket s;
  int port;
};

// The length 300 is 0x12C, so two bytes of the prefix are non-zero and the orders differ: 2C 01 00
// 00 against 00 00 01 2C.
TEST(IntegrationSocket, LengthPrefixInTheModesByteOrder) {
  const std::vector<std::uint8_t> payload(300, 'x');
  for (const bool little : {true, false}) {
    RawServer server;
    plat::Socket c = ConnectTo(server.port);
    plat::Socket a = plat::AcceptSocket(server.s);
    ASSERT_EQ(CIntegrationSocketComm::WriteMessage(c, payload, little), 0);
    std::uint8_t head[4];
    ASSERT_EQ(plat::ReceiveSocket(a, head, 4), 4);
    const std::uint8_t le[4] = {0x2C, 0x01, 0x00, 0x00}, be[4] = {0x00, 0x00, 0x01, 0x2C};
    EXPECT_EQ(std::memcmp(head, little ? le : be, 4), 0) << little;
    // The same bytes read back whole.
    ASSERT_EQ(CIntegrationSocketComm::WriteMessage(c, payload, little), 0);
    // The 300 payload bytes of the first message still lie before the second one. They are drained
    // here so that ReadMessage() starts on a length prefix; the loop is needed because one receive
    // may return fewer bytes than asked for.
    std::vector<std::uint8_t> rest(300), back;
    std::size_t got = 0;
    while (got < 300) got += static_cast<std::size_t>(plat::ReceiveSocket(a, rest.data() + got, 300 - got));
    EXPECT_EQ(rest, payload);
    EXPECT_EQ(CIntegrationSocketComm::ReadMessage(a, back, little, 1000), 0);
    EXPECT_EQ(back, payload);
    plat::CloseSocket(c);
    EXPECT_EQ(CIntegrationSocketComm::ReadMessage(a, back, little, 1000), ISC_PEER_CLOSED);
    plat::CloseSocket(a);
  }
}

TEST(IntegrationSocket, OneMessageModeBothWays) {
  CIntegrationSocketComm server(false);
  Handler handler;
  handler.reply = Bytes("0");
  // The handler is registered before the server is set up, so no message can arrive without one.
  server.AddHandler(&handler);
  ASSERT_TRUE(server.Initialize(nullptr, 0, false));
  int port = 0;
  ASSERT_TRUE(server.SetupServer(L"localhost", L"", &port));
  EXPECT_GT(port, 0);
  EXPECT_EQ(server.GetPort(), port);
  EXPECT_TRUE(server.IsListening());

  CIntegrationSocketComm client(false);
  ASSERT_TRUE(client.Initialize(nullptr, 0, false));
  EXPECT_FALSE(client.SendMessage(Bytes("early"))) << "nothing is sent before the link is ready";
  ASSERT_TRUE(client.SetupClient(L"127.0.0.1", std::to_wstring(port), nullptr, false));
  for (const char* text : {"<hello>first</hello>", "second"})
    EXPECT_TRUE(client.SendMessage(Bytes(text)));
  // The handler runs apart from the sending calls, so the count is polled before the messages are
  // compared.
  ASSERT_TRUE(WaitFor([&] { return handler.Received().size() == 2; }));
  EXPECT_EQ(handler.Received()[0], Bytes("<hello>first</hello>"));
  EXPECT_EQ(handler.Received()[1], Bytes("second"));
  EXPECT_TRUE(client.GetErrors().empty());
  EXPECT_FALSE(server.IsListening()) << "the first one-message reader has ended";

  // A raw peer reads the handler's reply in network order.
  handler.reply = Bytes("answer");
  // IsListening() is already false at this point, yet the port still takes a connection and
  // answers it. Both earlier messages were seen through the handler's lock, so changing its reply
  // did not disturb a running call.
  plat::Socket s = ConnectTo(port);
  ASSERT_EQ(CIntegrationSocketComm::WriteMessage(s, Bytes("question"), false), 0);
  std::vector<std::uint8_t> reply;
  EXPECT_EQ(CIntegrationSocketComm::ReadMessage(s, reply, false, 1000), 0);
  EXPECT_EQ(reply, Bytes("answer"));
  plat::CloseSocket(s);
  // The handler is declared after the server and is destroyed before it, so its pointer has to be
  // taken out of the server first.
  server.RemoveHandler(&handler);
}

TEST(IntegrationSocket, PersistentModeRepliesOnTheKeptConnection) {
  CIntegrationSocketComm server(true);
  Handler handler;
  handler.reply = Bytes("pong");
  server.AddHandler(&handler);
  ASSERT_TRUE(server.Initialize(nullptr, 0, true));
  int port = 0;
  ASSERT_TRUE(server.SetupServer(L"127.0.0.1", L"0", &port));
  EXPECT_TRUE(server.IsListening());

  CIntegrationSocketComm client(true);
  ASSERT_TRUE(client.Initialize(nullptr, 0, true));
  ASSERT_TRUE(client.SetupClient(L"127.0.0.1", std::to_wstring(port), nullptr, true));
  EXPECT_TRUE(client.IsConnected());
  // Each text is different, so that entry 2 of the received list, "ping2", also proves the order.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> reply;
    EXPECT_TRUE(client.SendMessageWithConfirmation(Bytes("ping" + std::to_string(i)), reply, true));
    EXPECT_EQ(reply, Bytes("pong"));
  }
  EXPECT_TRUE(client.IsReady()) << "a non-empty reply makes the link ready";
  // No polling is needed: the handler stores a message before it returns the reply that the client
  // has just read.
  ASSERT_EQ(handler.Received().size(), 3u);
  EXPECT_EQ(handler.Received()[2], Bytes("ping2"));
  server.RemoveHandler(&handler);
}

TEST(IntegrationSocket, EmptyMessagesGetNoAnswerAndTheReaderGoesOn) {
  CIntegrationSocketComm server(true);
  Handler handler;
  handler.reply = Bytes("ok");
  server.AddHandler(&handler);
  ASSERT_TRUE(server.Initialize(nullptr, 0, true));
  int port = 0;
  ASSERT_TRUE(server.SetupServer(L"127.0.0.1", L"0", &port));
  plat::Socket s = ConnectTo(port);
  // The handler returns 0 for an empty message. Were it answered all the same, that answer would
  // be the first thing read below, ahead of "ok".
  ASSERT_EQ(CIntegrationSocketComm::WriteMessage(s, {}, true), 0);
  ASSERT_EQ(CIntegrationSocketComm::WriteMessage(s, Bytes("real"), true), 0);
  std::vector<std::uint8_t> reply;
  EXPECT_EQ(CIntegrationSocketComm::ReadMessage(s, reply, true, 1000), 0);
  EXPECT_EQ(reply, Bytes("ok")) << "the first answer is the real message's";
  plat::CloseSocket(s);
  // The server notices the closed connection on its own time, so its error list is polled.
  ASSERT_TRUE(WaitFor([&] { return HasError(server, ISC_PEER_CLOSED); }));
  server.RemoveHandler(&handler);
}

TEST(IntegrationSocket, AMessageAboveTheMaximumClosesTheConnection) {
  for (const bool persistent : {true, false}) {
    CIntegrationSocketComm server(persistent, 1000);
    Handler handler;
    server.AddHandler(&handler);
    ASSERT_TRUE(server.Initialize(nullptr, 0, true));
    int port = 0;
    ASSERT_TRUE(server.SetupServer(L"127.0.0.1", L"0", &port));
    plat::Socket s = ConnectTo(port);
    // One byte above the limit of 1000. The persistent flag also picks the byte order,
    // little-endian when true. With the wrong order 1001, 0x000003E9, would be read as 0xE9030000
    // and be refused for the wrong reason.
    ASSERT_EQ(CIntegrationSocketComm::WriteMessage(s, std::vector<std::uint8_t>(1001, 'a'), persistent), 0);
    std::uint8_t byte;
    // An orderly close gives 0 and a reset gives a negative result; either one shows that the
    // connection has ended.
    EXPECT_LE(plat::ReceiveSocket(s, &byte, 1), 0) << "the server closes the connection";
    EXPECT_TRUE(WaitFor([&] { return HasError(server, plat::WSAEMSGSIZE); }));
    EXPECT_TRUE(handler.Received().empty());
    plat::CloseSocket(s);
    server.RemoveHandler(&handler);
  }
}

TEST(IntegrationSocket, APeerThatDisconnectsResetsTheReadyLink) {
  RawServer peer;
  std::thread rude([&] {
    plat::Socket a = plat::AcceptSocket(peer.s);
    std::vector<std::uint8_t> message;
    // The request is read before the close, so the client sees a connection that ends without a
    // reply, not a failed send.
    CIntegrationSocketComm::ReadMessage(a, message, true, 1000);
    plat::CloseSocket(a);  // no reply
  });
  CIntegrationSocketComm client(true);
  ASSERT_TRUE(client.Initialize(nullptr, 0, true));
  ASSERT_TRUE(client.SetupClient(L"127.0.0.1", std::to_wstring(peer.port), nullptr, true));
  // Set by hand so that the false result of IsReady() further down shows a reset and not a link
  // that never was ready.
  client.SetReady(true);
  std::vector<std::uint8_t> reply;
  // The call returns true although no reply came; the loss shows in the empty reply, the error
  // list and the cleared link state.
  EXPECT_TRUE(client.SendMessageWithConfirmation(Bytes("hello"), reply));
  rude.join();
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(HasError(client, ISC_PEER_CLOSED));
  EXPECT_FALSE(client.IsReady());
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.SendMessage(Bytes("again")));
}

TEST(IntegrationSocket, FailuresGoToTheErrorStack) {
  CIntegrationSocketComm client(false);
  ASSERT_TRUE(client.Initialize(nullptr, 0, false));
  RawServer closed;
  const int port = closed.port;
  // The system chose this port for the listener, so it is known to be a valid one, and closing the
  // listener makes a connect to it fail. The new socket put into s gives the destructor a handle
  // that is still open.
  plat::CloseSocket(closed.s);
  closed.s = plat::CreateTcpSocket();  // nobody listens on the port now
  EXPECT_FALSE(client.SetupClient(L"127.0.0.1", std::to_wstring(port), nullptr, true));
  const auto errors = client.GetErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].code, plat::WSAECONNREFUSED);
  // rfind() with position 0 tests for a prefix, which leaves the description after it free to
  // vary. 10061 is the number of WSAECONNREFUSED.
  EXPECT_EQ(errors[0].text.rfind(L"Connect in SetupClient failed, Error Code: 10061, Description: ", 0), 0u)
      << errors[0].text;
}

TEST(IntegrationSocket, TextHelpers) {
  std::wstring text;
  EXPECT_FALSE(Utf8BytesToWide({}, text));
  // The two non-ASCII letters take two bytes each in UTF-8, so five characters become seven bytes
  // and back.
  EXPECT_TRUE(Utf8BytesToWide(WideToUtf8Bytes(L"Grüße"), text));
  EXPECT_EQ(text, L"Grüße");
  // 0xC3 opens a two-byte sequence, and without its second byte the conversion has to fail.
  EXPECT_FALSE(Utf8BytesToWide({0xC3}, text));
  std::wstring value;
  EXPECT_TRUE(ExtractValue(L"<a><port>4711</port></a>", L"<port>", value));
  EXPECT_EQ(value, L"4711");
  // The caller names the opening tag alone, but a value without its closing tag is not accepted.
  EXPECT_FALSE(ExtractValue(L"<port>4711", L"<port>", value));
  EXPECT_FALSE(ExtractValue(L"<a/>", L"<port>", value));
  EXPECT_TRUE(ContainsText(L"abc", L"bc"));
}

}  // namespace
