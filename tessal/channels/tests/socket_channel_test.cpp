/*
 * Exercises the socket channel in both roles over loopback connections, with a python3 peer at the
 * other end. As a client the channel connects, sends a verb line, header lines, an empty line and
 * the body, and then reads an answer. As a server it is given an accepted stream, reads the
 * request first and answers without a verb line. An orderly close is a handshake in which the
 * server writes an acknowledgement that the client reads, while Abort drops the connection and
 * leaves the channel unusable.
 */
#include "tessal/channels/socket_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"

using tsl::CSocketNetworkChannel;
using wiretest::Peer;
using wiretest::TraceCapture;

namespace {

const std::string kPeer = std::string(ZOR_TEST_DATA) + "/wire_peer.py";

// A client channel made as the network source makes it: by class, then an own connection.
struct Client {
  Client() {
    tsl::TslRegisterChannelClasses();
    void* p = nullptr;
    EXPECT_EQ(TessalCreateInstance(CLSID_SocketNetworkChannel, nullptr, 0,
                                   tsl::IID_IClientNetworkChannel, &p),
              S_OK);
    channel = static_cast<tsl::IClientNetworkChannel*>(p);
    void* t = nullptr;
    EXPECT_EQ(channel->QueryInterface(tsl::IID_ITcpNetworkChannel, &t), S_OK);
    // A null stream is passed where the server test passes an accepted one, since the client makes
    // its connection in Connect. The interface reference is given back at once; the channel stays
    // alive through its own.
    static_cast<tsl::ITcpNetworkChannel*>(t)->AttachConnection(nullptr);
    static_cast<tsl::ITcpNetworkChannel*>(t)->Release();
  }
  ~Client() { channel->Release(); }
  tsl::IClientNetworkChannel* channel = nullptr;
};

std::wstring Header(tsl::INetworkChannel* c, const wchar_t* name) {
  DWORD length = 0;
  if (c->GetHeader(name, nullptr, &length) != S_OK) return L"<none>";
  std::wstring value(length, L'\0');
  c->GetHeader(name, value.data(), &length);
  value.resize(length ? length - 1 : 0);
  return value;
}

TEST(SocketChannelTest, CommandRequestBlockBodyAnswerAndCloseHandshake) {
  Peer peer(kPeer, "socket-command");
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  Client c;
  ASSERT_EQ(c.channel->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 60000), S_OK);
  EXPECT_TRUE(c.channel->IsConnected());
  c.channel->SetHeader(L"TslVer", L"00010000");
  c.channel->SetHeader(L"RawType", L"TEXT");
  c.channel->SetHeader(L"RawSize", L"3");
  c.channel->SetHeader(L"content-type", L"application/raw");
  c.channel->SetHeader(L"Gone", L"x");
  // An empty value removes the header, so Gone must not appear in what the peer recorded.
  c.channel->SetHeader(L"Gone", L"");
  c.channel->SetCookie(L"Tessal_Cookie", L"abc");
  ASSERT_EQ(c.channel->SendRequest(L"POST", "hi\0", 3), S_OK);
  ASSERT_EQ(c.channel->ReadHeader(), S_OK);
  EXPECT_EQ(Header(c.channel, L"TessalSession"), L"s:7");
  EXPECT_EQ(Header(c.channel, L"errorno"), L"0");
  std::string data(200000, '\0');
  // One call must deliver the whole count, however many pieces the data arrives in. The bytes
  // follow i modulo 251, so a lost or repeated stretch breaks the pattern unless its length is a
  // multiple of 251.
  ASSERT_EQ(c.channel->ReadData(data.data(), 200000), S_OK);
  bool same = true;
  for (int i = 0; i < 200000; ++i) same &= static_cast<unsigned char>(data[i]) == i % 251;
  EXPECT_TRUE(same);
  // The client's close reads the server's "ACK\n\n" first.
  EXPECT_EQ(c.channel->Close(), S_OK);
  // Map order ignores case; the cookie travels as a header line.
  EXPECT_EQ(peer.Output(), std::string("Verb: POST\ncontent-type: application/raw\nRawSize: 3\n"
                                       "RawType: TEXT\nTessal_Cookie: abc\nTslVer: 00010000\n\n") +
                               std::string("hi\0", 3));
  tsl::IString* cookies = nullptr;
  // Starts as a value the channel would not give, to show that the call resets the separator even
  // when it has no cookies to report.
  wchar_t separator = L'x';
  EXPECT_EQ(c.channel->GetCookies(&cookies, &separator), S_FALSE);
  EXPECT_EQ(cookies, nullptr);
  EXPECT_EQ(separator, L'\0');
}

TEST(SocketChannelTest, ServerRoleReadsRequestAndAcknowledgesClose) {
  plat::Socket listener = plat::CreateTcpSocket();
  plat::SocketAddress any;
  ASSERT_EQ(plat::ResolveAddress("127.0.0.1", "0", true, &any), 0);
  ASSERT_TRUE(plat::BindSocket(listener, any));
  ASSERT_TRUE(plat::ListenSocket(listener));
  const int port = plat::SocketLocalPort(listener);
  // Started only after the socket listens, so its connection cannot be refused. AcceptSocket then
  // waits for it, and the listener can go because one connection is enough.
  Peer peer(kPeer, "socket-client", {std::to_string(port)});
  plat::Socket accepted = plat::AcceptSocket(listener);
  ASSERT_NE(accepted, plat::kInvalidSocket);
  plat::CloseSocket(listener);

  auto* channel = new CSocketNetworkChannel;
  // The object is made directly and not through the class factory, so the test takes the first
  // reference itself and gives it back at the end.
  channel->NonDelegatingAddRef();
  tsl::IServerNetworkChannel* server = channel;
  channel->AttachConnection(new plat::TcpStream(accepted));
  ASSERT_EQ(server->ReadHeader(), S_OK);
  EXPECT_EQ(tsl_get_channel_text(server), L"GET");
  tsl::IString* text = nullptr;
  wchar_t separator = 0;
  ASSERT_EQ(server->GetHeaders(&text, &separator), S_OK);
  EXPECT_EQ(std::wstring(text->GetText()), L"Content-Type: application/raw\nTessalSession: x:3\n");
  EXPECT_EQ(separator, L'\n');
  text->Release();
  // Removes the request's headers, so that ErrorNo is the only line of the answer.
  server->ClearHeaders();
  server->SetHeader(L"ErrorNo", L"0");
  ASSERT_EQ(server->SendResponseHeader(), S_OK);
  ASSERT_EQ(server->SendData("payload", 7), S_OK);
  // The two refused sends must put nothing on the wire; the peer's record below has only "payload"
  // between the empty line and the acknowledgement.
  EXPECT_EQ(server->SendData(nullptr, 7), E_POINTER);
  EXPECT_EQ(server->SendData("x", 0), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  // Writes "ACK\n\n", then waits for the client to go.
  EXPECT_EQ(server->Close(), S_OK);
  EXPECT_EQ(peer.Output(), "ErrorNo: 0\n\npayloadACK\n\n");
  channel->NonDelegatingRelease();
}

TEST(SocketChannelTest, AbortFromAnotherThreadEndsABlockedRead) {
  Peer peer(kPeer, "socket-silent");
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  TraceCapture trace;
  Client c;
  ASSERT_EQ(c.channel->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
  ASSERT_EQ(c.channel->SendRequestEx(L"GET", 0), S_OK);
  std::atomic<bool> returned{false};
  HRESULT result = S_OK;
  std::thread reader([&] {
    char buffer[58];
    result = c.channel->ReadData(buffer, 58);
    returned = true;
  });
  // Gives the reader time to block in ReadData, as the peer sends nothing.
  plat::Sleep(200);
  EXPECT_FALSE(returned.load());
  const std::uint64_t start = plat::TickCount64();
  EXPECT_EQ(c.channel->Abort(), S_OK);
  // After join() the plain result can be read without a lock.
  reader.join();
  EXPECT_LT(plat::TickCount64() - start, 2000u);
  EXPECT_EQ(result, E_FAIL);
  EXPECT_FALSE(c.channel->IsConnected());
  EXPECT_EQ(c.channel->SendRequest(L"GET", nullptr, 0), static_cast<HRESULT>(ERROR_INVALID_STATE));
  // Output() waits for the peer to end, and its record shows that the abort reached the other side
  // as a closed connection.
  EXPECT_EQ(peer.Output(), "closed");
}

TEST(SocketChannelTest, OversizedHeaderBlockFailsAndUnknownHostIsTraced) {
  Peer peer(kPeer, "socket-big");
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  {
    Client c;
    ASSERT_EQ(c.channel->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
    ASSERT_EQ(c.channel->SendRequest(L"GET", nullptr, 0), S_OK);
    EXPECT_EQ(c.channel->ReadHeader(), E_FAIL);
    c.channel->Abort();
  }
  // Made after the first part, so only lines from the failed lookup are counted. Names under
  // .invalid are reserved and never resolve.
  TraceCapture trace;
  Client c;
  EXPECT_EQ(c.channel->Connect(L"no-such-host.invalid", 80, false, 0), E_FAIL);
  EXPECT_EQ(trace.Count(L"[CSocketNetworkChannel::Connect] Could not resolve host: no-such-host.invalid"), 1);
}

}  // namespace
