/*
 * Checks HttpRequest against real servers on loopback, in the order a caller uses it: Send with
 * the announced body length, Write for the body, End for the response head, then Read until it
 * yields zero bytes. The plain HTTP tests share one Python server for the whole suite, whose
 * further ports stall or reset connections. The TLS tests each start an openssl server with a
 * fresh certificate. Between them they cover normal replies, calls out of order, aborts from a
 * second thread and the error number of each kind of failure.
 */
#include "platform/net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/net/tests/loopback_peers.h"

namespace fs = std::filesystem;
using plat::HttpRequest;
using plat::HttpRequestOptions;

namespace {

// Gives each TLS test a scratch folder named after itself.
std::string TestName() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Reads the whole body in pieces of `piece` bytes.
DWORD ReadBody(HttpRequest& r, std::string* body, std::size_t piece = 4096) {
  std::string buffer(piece, '\0');
  for (;;) {
    std::size_t n = 0;
    // Any code but zero ends the loop and goes to the caller; what was read before it stays in
    // body. Success with zero bytes is the regular end.
    if (DWORD e = r.Read(buffer.data(), buffer.size(), &n)) return e;
    if (n == 0) return ERROR_SUCCESS;
    body->append(buffer, 0, n);
  }
}

HttpRequestOptions Options(const std::string& url, const char* method = "GET") {
  HttpRequestOptions o;
  o.url = url;
  o.method = method;
  return o;
}

// The server and its folder are static because starting Python for each test would be slow. Tests
// must therefore not depend on what an earlier one did to the server.
class NetHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(nettest::ScratchDir("http"));
    server_ = new nettest::LoopbackServer;
    ASSERT_TRUE(server_->Start(fs::path(ZOR_TEST_DATA) / "loopback_server.py", *dir_));
  }
  static void TearDownTestSuite() {
    // The server's destructor ends the process, so it goes before the folder that holds its port
    // file.
    delete server_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path* dir_;
  static nettest::LoopbackServer* server_;
};
fs::path* NetHttp::dir_ = nullptr;
nettest::LoopbackServer* NetHttp::server_ = nullptr;

TEST_F(NetHttp, GetReadsStatusHeadersAndBody) {
  HttpRequest r;
  ASSERT_EQ(r.Send(Options(server_->Url("/ok")), 0), ERROR_SUCCESS);
  ASSERT_EQ(r.End(), ERROR_SUCCESS);
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  std::string v;
  EXPECT_TRUE(r.Header("x-test", &v));
  EXPECT_EQ(v, "yes");
  // The last argument picks among headers of the same name, counted from 0: 1 is the second
  // X-Twice, and 2 is past the end and gives false. The lower-case "x-test" above shows that names
  // match in any case.
  EXPECT_TRUE(r.Header("X-Twice", &v, 1));
  EXPECT_EQ(v, "b");
  EXPECT_FALSE(r.Header("X-Twice", &v, 2));
  EXPECT_FALSE(r.Header("X-Absent", &v));
  std::string body;
  ASSERT_EQ(ReadBody(r, &body), ERROR_SUCCESS);
  EXPECT_EQ(body, "hello");
}

// Send and End report whether the exchange worked, not what the server thought of the request, so
// a 404 leaves both successful and its body readable.
TEST_F(NetHttp, NotFoundIsAStatusNotAFailure) {
  HttpRequest r;
  ASSERT_EQ(r.Send(Options(server_->Url("/nothing-here")), 0), ERROR_SUCCESS);
  ASSERT_EQ(r.End(), ERROR_SUCCESS);
  EXPECT_EQ(r.Status(), 404);
  std::string body;
  ASSERT_EQ(ReadBody(r, &body), ERROR_SUCCESS);
  EXPECT_EQ(body, "not here");
}

TEST_F(NetHttp, BodyWrittenInPiecesWithDeclaredLength) {
  std::string sent(3000, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values, zero included; a body treated as
  // text would come back changed.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + 1);
  for (const char* method : {"POST", "PUT"}) {
    HttpRequest r;
    HttpRequestOptions o = Options(server_->Url("/echo"), method);
    o.headers = {"Content-Type: application/raw", "Content-Length: 99"};  // the declared one wins
    // Nothing has been sent yet, so there is no request to write to.
    EXPECT_EQ(r.Write("x", 1), plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    ASSERT_EQ(r.Send(o, sent.size()), ERROR_SUCCESS);
    // The early End must be refused without harming the request, since the same object goes on to
    // write the body.
    EXPECT_EQ(r.End(), plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE) << "body not written yet";
    // 3000 bytes go out as 1024, 1024 and 952.
    for (std::size_t at = 0; at < sent.size(); at += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, sent.size() - at);
      ASSERT_EQ(r.Write(sent.data() + at, n), ERROR_SUCCESS);
    }
    // The announced 3000 bytes are used up. The refused byte must not reach the server, which the
    // received length and the echoed body confirm.
    EXPECT_EQ(r.Write("x", 1), ERROR_INVALID_PARAMETER) << "more than announced";
    ASSERT_EQ(r.End(), ERROR_SUCCESS);
    EXPECT_EQ(r.Status(), 200);
    std::string v;
    EXPECT_TRUE(r.Header("X-Method", &v));
    EXPECT_EQ(v, method);
    EXPECT_TRUE(r.Header("X-Received-Length", &v));
    EXPECT_EQ(v, "3000");
    EXPECT_TRUE(r.Header("X-Content-Type", &v));
    EXPECT_EQ(v, "application/raw");
    std::string body;
    // Reading in pieces of 700 keeps the reads out of step with the writes.
    ASSERT_EQ(ReadBody(r, &body, 700), ERROR_SUCCESS);
    EXPECT_EQ(body, sent);
  }
}

TEST_F(NetHttp, EmptyPostAndHead) {
  HttpRequest post;
  ASSERT_EQ(post.Send(Options(server_->Url("/echo"), "POST"), 0), ERROR_SUCCESS);
  ASSERT_EQ(post.End(), ERROR_SUCCESS);
  std::string v;
  EXPECT_TRUE(post.Header("X-Received-Length", &v));
  EXPECT_EQ(v, "0");

  HttpRequest head;
  ASSERT_EQ(head.Send(Options(server_->Url("/ok"), "HEAD"), 0), ERROR_SUCCESS);
  ASSERT_EQ(head.End(), ERROR_SUCCESS);
  EXPECT_EQ(head.Status(), 200);
  std::string body;
  ASSERT_EQ(ReadBody(head, &body), ERROR_SUCCESS);
  EXPECT_TRUE(body.empty());
}

TEST_F(NetHttp, LargeBodyArrivesWholeWhenReadSlowly) {
  const std::size_t size = 3u << 20;  // more than the transfer holds before it pauses
  HttpRequest r;
  ASSERT_EQ(r.Send(Options(server_->Url("/big?" + std::to_string(size))), 0), ERROR_SUCCESS);
  ASSERT_EQ(r.End(), ERROR_SUCCESS);
  std::string body;
  ASSERT_EQ(ReadBody(r, &body, 65536), ERROR_SUCCESS);
  ASSERT_EQ(body.size(), size);
  // Samples every 4099th byte instead of all three million. As 4099 is 4096 + 3, the samples drift
  // through the blocks instead of hitting the same place in each. At i = 4099 the expected byte is
  // (28693 + 3) & 255 = 24.
  for (std::size_t i = 0; i < size; i += 4099)
    ASSERT_EQ(static_cast<unsigned char>(body[i]), static_cast<unsigned char>((i * 7 + 3) & 255));
}

TEST_F(NetHttp, AbortFromAnotherThreadEndsABlockedRead) {
  HttpRequest r;
  ASSERT_EQ(r.Send(Options(server_->Url("/stall-body")), 0), ERROR_SUCCESS);
  ASSERT_EQ(r.End(), ERROR_SUCCESS);
  char buffer[16];
  std::size_t n = 0;
  // Takes the part of the body that the server does send, so that the next Read has nothing to
  // return and blocks.
  ASSERT_EQ(r.Read(buffer, sizeof buffer, &n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "abc");

  // The flag is raised just before the blocking Read, and the 50 ms after it give that call time
  // to start waiting before the abort comes.
  std::atomic<bool> reading{false};
  std::thread aborter([&] {
    while (!reading.load()) plat::Sleep(1);
    plat::Sleep(50);
    r.Abort();
  });
  reading = true;
  EXPECT_EQ(r.Read(buffer, sizeof buffer, &n), plat::ERROR_INTERNET_OPERATION_CANCELLED);
  aborter.join();
  EXPECT_TRUE(r.IsAborted());
  // An abort is final for the object: even a new request to a working address is refused. An
  // ordinary failure is not, as FailuresAnswerWinInetNumbers shows.
  EXPECT_EQ(r.Send(Options(server_->Url("/ok")), 0), plat::ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(NetHttp, AbortEndsAStalledSend) {
  HttpRequest r;
  std::thread aborter([&] {
    plat::Sleep(100);
    r.Abort();
  });
  // The peer accepts and never speaks TLS: the handshake waits until the abort.
  EXPECT_EQ(r.Send(Options("https://127.0.0.1:" + std::to_string(server_->stall) + "/"), 0),
            plat::ERROR_INTERNET_OPERATION_CANCELLED);
  // The thread refers to r on this stack, so it must be finished before the test returns.
  aborter.join();
}

TEST_F(NetHttp, FailuresAnswerWinInetNumbers) {
  // Holds its port bound without listening for the whole test, so no other program can start
  // answering there.
  nettest::RefusingPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  const std::string reset = "https://127.0.0.1:" + std::to_string(server_->reset) + "/";
  // A connectTimeoutMs of 0 goes with the cases that fail by themselves. The stalled TLS port
  // would not, so it gets 200 ms, which shows that the limit covers the handshake too.
  struct Case {
    std::string url;
    std::uint32_t connectTimeoutMs;
    DWORD expected;
  } cases[] = {
      {refused, 0, plat::ERROR_INTERNET_CANNOT_CONNECT},
      {"gopherx://127.0.0.1/", 0, plat::ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http://", 0, plat::ERROR_INTERNET_INVALID_URL},
      {reset, 0, plat::ERROR_INTERNET_SECURE_FAILURE},
      {"https://127.0.0.1:" + std::to_string(server_->stall) + "/", 200,
       plat::ERROR_INTERNET_TIMEOUT},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    HttpRequestOptions o = Options(c.url);
    o.connectTimeoutMs = c.connectTimeoutMs;
    EXPECT_EQ(r.Send(o, 0), c.expected) << c.url;
    EXPECT_FALSE(r.ErrorText().empty()) << c.url;
    // No response was received, so there is no status to report.
    EXPECT_EQ(r.Status(), 0);
  }

  // The same object sends again after a failure.
  HttpRequest r;
  EXPECT_EQ(r.Send(Options(refused), 0), plat::ERROR_INTERNET_CANNOT_CONNECT);
  ASSERT_EQ(r.Send(Options(server_->Url("/ok")), 0), ERROR_SUCCESS);
  ASSERT_EQ(r.End(), ERROR_SUCCESS);
  EXPECT_EQ(r.Status(), 200);
}

TEST_F(NetHttp, PeerClosingEarlyFailsTheResponse) {
  HttpRequest r;
  // The reset may show up while sending or only when the response is awaited, depending on timing.
  // The first failure is kept, and the check accepts each of the three codes it can surface as.
  DWORD e = r.Send(Options("http://127.0.0.1:" + std::to_string(server_->reset) + "/"), 0);
  if (e == ERROR_SUCCESS) e = r.End();
  EXPECT_TRUE(e == plat::ERROR_INTERNET_CONNECTION_RESET ||
              e == plat::ERROR_INTERNET_CONNECTION_ABORTED ||
              e == plat::ERROR_HTTP_INVALID_SERVER_RESPONSE)
      << e;
}

class NetHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nettest::ScratchDir(TestName());
    ASSERT_TRUE(nettest::MakeCertificate(dir_ / "local-", "localhost", &cert_, &key_));
    ASSERT_TRUE(server_.Start(cert_, key_));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, cert_, key_;
  nettest::TlsServer server_;
};

TEST_F(NetHttps, TrustedCertificateIsAccepted) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpRequest r;
    HttpRequestOptions o = Options(server_.Url(host));
    // The certificate is self-signed, so it serves as its own authority. Both hosts pass because
    // it lists the DNS name as well as the IP address.
    o.caFile = cert_.string();
    ASSERT_EQ(r.Send(o, 0), ERROR_SUCCESS) << host << ": " << r.ErrorText();
    ASSERT_EQ(r.End(), ERROR_SUCCESS);
    EXPECT_EQ(r.Status(), 200);
    std::string body;
    EXPECT_EQ(ReadBody(r, &body), ERROR_SUCCESS);
    EXPECT_NE(body.find("<HTML>"), std::string::npos);
  }
}

// The same server is tried twice without caFile, so relaxedCertificates is the only difference
// between the refusal and the success.
TEST_F(NetHttps, UnknownAuthorityIsRefusedUnlessRelaxed) {
  HttpRequest refused;
  EXPECT_EQ(refused.Send(Options(server_.Url()), 0), plat::ERROR_INTERNET_INVALID_CA);
  EXPECT_FALSE(refused.ErrorText().empty());

  HttpRequest relaxed;
  HttpRequestOptions o = Options(server_.Url());
  o.relaxedCertificates = true;
  ASSERT_EQ(relaxed.Send(o, 0), ERROR_SUCCESS) << relaxed.ErrorText();
  ASSERT_EQ(relaxed.End(), ERROR_SUCCESS);
  EXPECT_EQ(relaxed.Status(), 200);
}

TEST_F(NetHttps, CertificateForAnotherHostIsRefused) {
  fs::path cert, key;
  ASSERT_TRUE(nettest::MakeCertificate(dir_ / "other-", "other.example", &cert, &key));
  nettest::TlsServer other;
  ASSERT_TRUE(other.Start(cert, key));
  HttpRequest r;
  HttpRequestOptions o = Options(other.Url("localhost"));
  o.caFile = cert.string();
  EXPECT_EQ(r.Send(o, 0), plat::ERROR_INTERNET_SEC_CERT_CN_INVALID) << r.ErrorText();
}

}  // namespace
