// The HTTP front end driven by a raw TCP client: framing of replies, a bad head, the end of a
// streamed reply on Stop, known and other headers.
#include "platform/net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"

namespace {

// Sends the text exactly as given, so a test can send several requests at once or a malformed one.
// The stream comes back by pointer because TcpStream can be neither copied nor moved.
std::unique_ptr<plat::TcpStream> Send(std::uint16_t port, const std::string& text) {
  auto s = std::make_unique<plat::TcpStream>();
  plat::SocketAddress a;
  plat::ResolveAddress("127.0.0.1", std::to_string(port), false, &a);
  EXPECT_TRUE(s->Connect(a));
  EXPECT_TRUE(s->WriteAll(text.data(), text.size()));
  return s;
}

// Everything until the peer closes.
std::string ReadToEnd(plat::TcpStream& s) {
  // Reads single bytes because ReadExact does not say how many bytes arrived before it failed; a
  // larger piece would lose the tail. The loop ends when the connection does, so the request must
  // ask for a close or the server must cause one.
  std::string all;
  char c;
  while (s.ReadExact(&c, 1)) all += c;
  return all;
}

TEST(HttpServerTest, RepliesAreFramedByLengthOrChunks) {
  plat::HttpServer server([](plat::HttpRequestContext& r) {
    if (r.Target() == "/length") {
      // A handler that sets Content-Length gets its pieces written as they are; without it the
      // server uses chunked framing.
      r.SetHeader("Content-Length", "5", true);
      r.WriteChunk("he", 2);
      r.WriteChunk("llo", 3);
    } else {
      r.WriteChunk("abc", 3);  // buffered until the end
      // A chunk of length zero marks the end of a chunked body, so an empty write must not produce
      // one. The reply expected below has a single "0" chunk, at the very end.
      r.WriteChunk("", 0);
    }
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Both requests go out in one write on one connection. The second asks for a close, without
  // which ReadToEnd would keep waiting.
  auto s = Send(server.Port(),
                "GET /length HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /chunks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string all = ReadToEnd(*s);
  EXPECT_NE(all.find("Content-Length: 5\r\n\r\nhello"), std::string::npos) << all;
  EXPECT_NE(all.find("Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
            std::string::npos)
      << all;
  // Shows that the second request did not need a new connection.
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(HttpServerTest, ABadHeadGets400AndTheConnectionCloses) {
  std::atomic<int> handled{0};
  plat::HttpServer server([&](plat::HttpRequestContext&) { ++handled; });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Three ways to fail: no valid request line, a header line without a colon, and a head of more
  // than 70000 bytes against the limit of 65536.
  const std::vector<std::string> heads = {
      "NOT HTTP AT ALL\r\n\r\n", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"};  // over 64 KiB
  for (const std::string& bad : heads) {
    auto s = Send(server.Port(), bad);
    const std::string all = ReadToEnd(*s);
    // rfind with position 0 can match only at the start, so this tests that the reply begins with
    // the 400 status line.
    EXPECT_EQ(all.rfind("HTTP/1.1 400", 0), 0u) << bad.substr(0, 20);
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST(HttpServerTest, KnownHeadersByIndexOthersByName) {
  std::string cookie, agent, md5;
  std::vector<std::pair<std::string, std::string>> others;
  plat::HttpServer server([&](plat::HttpRequestContext& r) {
    // The index stands for a fixed header name: 25 is Cookie, 40 User-Agent and 16 Content-MD5.
    // Names match in any case, and the two cookie lines are joined with "; ".
    cookie = r.KnownHeader(25);
    agent = r.KnownHeader(40);
    md5 = r.KnownHeader(16);
    others = r.OtherHeaders();
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto s = Send(server.Port(),
                "GET / HTTP/1.1\r\nHost: x\r\nCookie: a=1\r\ncookie: b=2\r\nUSER-AGENT: t\r\n"
                "Content-MD5: q\r\nX-One: 1\r\nX-One: 2\r\nConnection: close\r\n\r\n");
  // Waits for the end of the reply, by which time the handler has filled the captured strings.
  ReadToEnd(*s);
  EXPECT_EQ(cookie, "a=1; b=2");
  EXPECT_EQ(agent, "t");
  EXPECT_EQ(md5, "q");
  // Headers without an index keep their repeats as separate entries in the order received, and
  // those with one, such as Host, are left out.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[1], (std::pair<std::string, std::string>{"X-One", "2"}));
  EXPECT_STREQ(plat::KnownRequestHeaderName(38), "TE");
  // 40 is the last valid index; one past it gives null instead of a name.
  EXPECT_EQ(plat::KnownRequestHeaderName(41), nullptr);
}

TEST(HttpServerTest, StopEndsAStreamingHandlerAtOnce) {
  std::atomic<bool> waiting{false};
  std::atomic<DWORD> afterCancel{0};
  plat::HttpServer server([&](plat::HttpRequestContext& r) {
    // Without this the "x" could stay in the buffer until the handler returns, and the client
    // would not see it before the stop.
    r.DisableBuffering();
    r.WriteChunk("x", 1);
    waiting = true;
    // Waits in steps of 100 ms until Stop cancels the request; the handler has no other way out.
    while (!r.WaitCancelled(100)) {
    }
    afterCancel = r.WriteChunk("y", 1);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto s = Send(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto t0 = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Read straight after Stop with no further waiting, so Stop must not return before the handler
  // has. The write after the cancellation has to fail with this code.
  EXPECT_EQ(afterCancel.load(), 1229u);
  const std::string all = ReadToEnd(*s);
  EXPECT_NE(all.find("1\r\nx\r\n"), std::string::npos);
  // The final chunk is missing on purpose: it lets the client tell a reply that was cut off from a
  // complete one.
  EXPECT_EQ(all.find("0\r\n\r\n"), std::string::npos);  // cut, not ended
}

}  // namespace
