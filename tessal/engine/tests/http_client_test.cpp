/*
 * Runs the WinINet-style client CWinInet against loopback servers and checks what it returns,
 * throws and traces. An Exchange opens session, connection and request; a test then sends,
 * optionally writes a body, ends the request, checks the response and reads. The client is one
 * shared object, s_inet, so the fixture restores its time limits and certificate setting after
 * each test. Failures arrive as CRuntimeException, which Thrown turns into a value to inspect,
 * while TraceLines captures the log that reveals retries and slow sends.
 */
#include "tessal/engine/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/net/http_request.h"
#include "platform/net/tests/loopback_peers.h"
#include "tessal/engine/tests/mem_fixture.h"

namespace fs = std::filesystem;
using memtest::TraceLines;
using tsl::CWinInet;
using tsl::HINTERNET;

namespace {

// The single client instance that the tests share; settings changed through it last until they are
// set back.
CWinInet& Inet() {
  return CWinInet::s_inet;
}

// A session, connection and request, closed at the end of the scope.
struct Exchange {
  // Each handle is made from the one before it, so the order is fixed. Nothing is sent yet, which
  // lets a test add headers first.
  Exchange(int port, const wchar_t* verb, const wchar_t* object, bool secure = false) {
    session = Inet().InternetOpen(L"Tessal");
    connection = Inet().InternetConnect(session, L"127.0.0.1", static_cast<std::uint16_t>(port));
    request = Inet().HttpOpenRequest(connection, verb, object, nullptr, nullptr, nullptr,
                                     secure ? tsl::INTERNET_FLAG_SECURE : 0, 0);
  }
  // Closes in the reverse order of opening. Closing a handle that is already closed does nothing,
  // so this also works after the watchdog or another thread has closed the request.
  ~Exchange() {
    Inet().CloseInternetHandle(request);
    Inet().CloseInternetHandle(connection);
    Inet().CloseInternetHandle(session);
  }
  // bodyLength only announces the body; the bytes follow through InternetWriteFile. Tests whose
  // send fails pass a length and never write any.
  void Send(DWORD bodyLength = 0) {
    tsl::INTERNET_BUFFERSW buffers;
    buffers.dwBufferTotal = bodyLength;
    Inet().HttpSendRequestEx(request, &buffers, tsl::HSR_INITIATE);
  }
  // Asks for up to `size` bytes and cuts the string to the count really read, so a shorter result
  // means the body ended early.
  std::string ReadAll(DWORD size) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    Inet().ReadAll(request, bytes.data(), size, &read);
    bytes.resize(read);
    return bytes;
  }
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
};

// The exception a call throws; a test failure when it throws none.
CWinInet::CRuntimeException Thrown(const std::function<void()>& call) {
  // Other exception types are not caught here and reach gtest, which reports them as a failure.
  try {
    call();
  } catch (const CWinInet::CRuntimeException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  // A placeholder with code 0, so the caller's checks can go on after the recorded failure.
  return CWinInet::CRuntimeException(0, L"");
}

std::wstring WithSysText(const std::wstring& message, DWORD code) {
  return message + L": " + TslSysError(code);
}

std::wstring SendFailure(DWORD code) {
  // The system text T appears twice in the expected message, once formatted in and once appended:
  // "Fail HttpSendRequest (N): T: T".
  return WithSysText(
      dformat(L"Fail HttpSendRequest (%d): %s", static_cast<int>(code), TslSysError(code).c_str()),
      code);
}

class HttpClient : public ::testing::Test {
 protected:
  // gtest runs this once per suite, so HttpClientTls, which inherits it, gets its own folder and
  // server after the HttpClient ones are gone.
  static void SetUpTestSuite() {
    dir_ = new fs::path(nettest::ScratchDir("client"));
    server_ = new nettest::LoopbackServer;
    // The test data path is climbed four levels to reach the root under which the server script
    // lies.
    const fs::path root =
        fs::path(ZOR_TEST_DATA).parent_path().parent_path().parent_path().parent_path();
    ASSERT_TRUE(server_->Start(root / "platform/net/tests/data/loopback_server.py", *dir_));
    ASSERT_TRUE(Inet().Load());
  }
  static void TearDownTestSuite() {
    // The server goes first because it was started with this folder.
    delete server_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override { TraceLines::Install(); }
  void TearDown() override {
    TraceLines::Remove();
    // Without this, the 300 ms limit of the watchdog test would carry over to later tests through
    // the shared client.
    Inet().SetSendTimes(60000, 10000);
    Inet().SetRelaxedCertificatesOnRetry(false);
  }
  // How many connections a raw listener of the server has accepted.
  static int Accepted(const std::string& kind) {
    // Counts are fetched with a separate request class, which keeps the client under test out of
    // its own measurement.
    plat::HttpRequest r;
    plat::HttpRequestOptions o;
    o.url = server_->Url("/counts");
    std::string body(256, '\0');
    std::size_t n = 0;
    // A nonzero result of any step is an error, and the steps stop at the first one; -1 then
    // stands for "no count".
    if (r.Send(o, 0) || r.End() || r.Read(body.data(), body.size(), &n)) return -1;
    body.resize(n);
    const std::size_t at = body.find(kind + "=");
    // For kind "reset" and a body starting "reset=12", `at` is 0, parsing begins at 6 and gives
    // 12.
    return at == std::string::npos ? -1 : std::stoi(body.substr(at + kind.size() + 1));
  }
  static fs::path* dir_;
  static nettest::LoopbackServer* server_;
};
fs::path* HttpClient::dir_ = nullptr;
nettest::LoopbackServer* HttpClient::server_ = nullptr;

TEST_F(HttpClient, GetChecksQueriesAndReads) {
  Exchange x(server_->http, L"GET", L"/ok");
  x.Send();
  Inet().HttpEndRequest(x.request);
  Inet().CheckResponse(x.request);
  EXPECT_EQ(Inet().QueryCustomHeader(x.request, L"X-Test"), L"yes");
  // A missing header gives an empty string here, while HttpQueryInfo below throws for the same
  // condition.
  EXPECT_EQ(Inet().QueryCustomHeader(x.request, L"X-Missing"), L"");
  EXPECT_EQ(x.ReadAll(64), "hello");  // the body ends before the count
  EXPECT_EQ(x.ReadAll(64), "");

  // Raw headers: first the size, then the text.
  DWORD length = 8;
  wchar_t small[2];
  // A buffer that is too small is reported by return value, not by exception, and `length` then
  // holds the needed size in bytes.
  EXPECT_EQ(
      Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_RAW_HEADERS_CRLF, small, &length, nullptr),
      ERROR_INSUFFICIENT_BUFFER);
  std::vector<wchar_t> raw(length / sizeof(wchar_t));
  const DWORD needed = length;
  EXPECT_EQ(Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length,
                                 nullptr),
            0u);
  // On success the length leaves out the terminator that the needed size included, hence one
  // wchar_t less.
  EXPECT_EQ(length, needed - sizeof(wchar_t));
  const std::wstring text(raw.data());
  EXPECT_EQ(text.rfind(L"HTTP/1.1 200 OK\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(L"\r\nX-Test: yes\r\n"), std::wstring::npos);
  EXPECT_EQ(text.substr(text.size() - 4), L"\r\n\r\n");

  DWORD status = 0;
  length = sizeof status;
  // The number flag makes the client store the status as a DWORD instead of text.
  EXPECT_EQ(
      Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_STATUS_CODE | tsl::HTTP_QUERY_FLAG_NUMBER,
                           &status, &length, nullptr),
      0u);
  EXPECT_EQ(status, 200u);

  // A repeated header by index.
  DWORD index = 0;
  for (const wchar_t* expected : {L"a", L"b"}) {
    // The buffer carries the header name in and the value out, so it must be filled afresh for
    // each query.
    wchar_t value[32] = L"X-Twice";
    length = sizeof value;
    EXPECT_EQ(Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_CUSTOM, value, &length, &index), 0u);
    EXPECT_STREQ(value, expected);
  }
  // Each hit moves the index past itself, from 0 to 1 to 2, so the next query looks for a third
  // occurrence and throws.
  EXPECT_EQ(index, 2u);
  wchar_t value[32] = L"X-Twice";
  length = sizeof value;
  auto e = Thrown(
      [&] { Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_CUSTOM, value, &length, &index); });
  EXPECT_EQ(e.GetCode(), plat::ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(e.GetMessage(), WithSysText(L"Fail HttpQueryInfo", plat::ERROR_HTTP_HEADER_NOT_FOUND));
  e = Thrown([&] { Inet().HttpQueryInfo(x.request, 1234, value, &length, nullptr); });
  EXPECT_EQ(e.GetCode(), plat::ERROR_HTTP_INVALID_QUERY_REQUEST);
}

TEST_F(HttpClient, NotFoundThrowsTheStatus) {
  Exchange x(server_->http, L"GET", L"/not-there");
  x.Send();
  Inet().HttpEndRequest(x.request);
  // A 404 is a completed exchange, so HttpEndRequest passes and the status becomes an exception
  // only in CheckResponse.
  auto e = Thrown([&] { Inet().CheckResponse(x.request); });
  EXPECT_EQ(e.GetCode(), 404u);
  // An HTTP status is not a system error code, so no system text is appended.
  EXPECT_EQ(e.GetMessage(), L"Fail HTTP request (HTTP status: 404)");
  EXPECT_STREQ(e.what(), "Fail HTTP request (HTTP status: 404)");
}

TEST_F(HttpClient, ErrorMessageHeaderThrowsItsCode) {
  Exchange x(server_->http, L"GET", L"/error-header");
  x.Send();
  Inet().HttpEndRequest(x.request);
  auto e = Thrown([&] { Inet().CheckResponse(x.request); });
  // Code and text come from the server's reply, and the text is passed on without a system
  // message.
  EXPECT_EQ(e.GetCode(), 7u);
  EXPECT_EQ(e.GetMessage(), L"Study not found");
  EXPECT_EQ(TraceLines::Count(L"HTTP ERROR: Study not found\n"), 1);
}

TEST_F(HttpClient, PostBodyInPieces) {
  std::string body(3000, '\0');
  // The values run 7, 38, 69 and so on, modulo 256. As 31 is odd, each byte value occurs, zero
  // included, so handling the body as text would show.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
  Exchange x(server_->http, L"POST", L"/echo");
  Inet().HttpAddRequestHeaders(x.request, L"Content-Type: text/plain\r\nRawSize: 3\r\n", 0,
                               tsl::HTTP_ADDREQ_FLAG_REPLACE | tsl::HTTP_ADDREQ_FLAG_ADD);
  // Replaces the Content-Type set just before; the server's X-Content-Type reply below confirms
  // that the later value won.
  Inet().HttpAddRequestHeaders(x.request,
                               L"Content-Type: application/raw\r\nContent-Length: 3000\r\n", 0,
                               tsl::HTTP_ADDREQ_FLAG_REPLACE | tsl::HTTP_ADDREQ_FLAG_ADD);
  x.Send(static_cast<DWORD>(body.size()));
  Inet().InternetWriteFile(x.request, body.data(), 0);  // nothing
  // Writes pieces of 1024, 1024 and 952 bytes, which add up to the announced 3000.
  for (std::size_t at = 0; at < body.size(); at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, body.size() - at);
    Inet().InternetWriteFile(x.request, body.data() + at, static_cast<DWORD>(n));
  }
  // The announced length is used up, so a single further byte is refused, and the refusal does not
  // spoil the request.
  auto e = Thrown([&] { Inet().InternetWriteFile(x.request, "x", 1); });
  EXPECT_EQ(e.GetCode(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(e.GetMessage(),
            WithSysText(L"Fail InternetWriteFile (written 0 from 1)", ERROR_INVALID_PARAMETER));

  Inet().HttpEndRequest(x.request);
  Inet().CheckResponse(x.request);
  EXPECT_EQ(Inet().QueryCustomHeader(x.request, L"X-Received-Length"), L"3000");
  EXPECT_EQ(Inet().QueryCustomHeader(x.request, L"X-Content-Type"), L"application/raw");
  EXPECT_EQ(x.ReadAll(static_cast<DWORD>(body.size())), body);
}

TEST_F(HttpClient, WatchdogEndsAStalledSend) {
  // The first value limits a send to 300 ms; the second is the duration from which a send is
  // traced as slow.
  Inet().SetSendTimes(300, 10000);
  Exchange x(server_->stall, L"GET", L"/", true);  // the peer never answers the handshake
  auto e = Thrown([&] { x.Send(); });
  EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(e.GetMessage(), WithSysText(L"Timeout HttpSendRequest", plat::ERROR_INTERNET_TIMEOUT));
  // A timeout is not retried, although GET is a verb that may be.
  EXPECT_EQ(TraceLines::Count(L"SECOND "), 0);
  // The watchdog closed the request.
  e = Thrown([&] { Inet().HttpEndRequest(x.request); });
  EXPECT_EQ(e.GetCode(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(HttpClient, RetriesOnlyIdempotentRequests) {
  // The peer accepts and closes: every TLS handshake fails after reaching it.
  const int before = Accepted("reset");
  {
    Exchange x(server_->reset, L"GET", L"/", true);
    auto e = Thrown([&] { x.Send(); });
    EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_SECURE_FAILURE);
    EXPECT_EQ(e.GetMessage(), SendFailure(plat::ERROR_INTERNET_SECURE_FAILURE));
  }
  // One first attempt and one retry.
  EXPECT_EQ(Accepted("reset"), before + 2);
  EXPECT_EQ(TraceLines::Count(L"SECOND CWinInet::s_inet.m_pHttpSendRequestEx: "), 1);
  {
    Exchange x(server_->reset, L"POST", L"/", true);
    Thrown([&] { x.Send(5); });
  }
  // Only one more connection: the POST was not repeated, as the peer might already have acted on
  // it. The trace count below stays at 1 for the same reason.
  EXPECT_EQ(Accepted("reset"), before + 3);
  EXPECT_EQ(TraceLines::Count(L"SECOND "), 1);
  EXPECT_LE(TraceLines::Count(L"FIRST HttpSendRequestExThread took: "), 1);
}

TEST_F(HttpClient, SlowSendsAreTraced) {
  // Keeps the send limit long and lowers the slow-send threshold to 200 ms, so a 400 ms send is
  // traced but not cut off.
  Inet().SetSendTimes(60000, 200);
  {
    // Fails fast: nothing listens there.
    nettest::RefusingPort closed;
    Exchange x(closed.port(), L"POST", L"/");
    auto e = Thrown([&] { x.Send(5); });
    EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_CANNOT_CONNECT);
  }
  EXPECT_EQ(TraceLines::Count(L"CWinInet::HttpSendRequestEx() took"), 0);
  {
    // The peer holds the connection for 400 ms before it closes it.
    Exchange x(server_->late, L"POST", L"/", true);
    Thrown([&] { x.Send(5); });
  }
  // The line starts with the running send count, so reading it after the send singles out the
  // latest one. The milliseconds vary, which is why just the head and tail of the line are
  // compared.
  const std::wstring prefix =
      std::to_wstring(CWinInet::SendCount()) + L": CWinInet::HttpSendRequestEx() took ";
  int found = 0;
  for (const std::wstring& line : TraceLines::Copy()) {
    if (line.rfind(prefix, 0) != 0) continue;
    ++found;
    const std::wstring suffix = L" ms (5 bytes)\n";
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(HttpClient, CloseFromAnotherThreadEndsABlockedRead) {
  Exchange x(server_->http, L"GET", L"/stall-body");
  x.Send();
  Inet().HttpEndRequest(x.request);
  // The server delivers these three bytes and then holds back the rest, so the next read has to
  // wait.
  EXPECT_EQ(x.ReadAll(3), "abc");
  std::atomic<bool> reading{false};
  // CloseInternetHandle sets its argument to null. Closing through a copy keeps the closer thread
  // from writing x.request while this thread reads with it.
  HINTERNET copy = x.request;
  std::thread closer([&] {
    while (!reading.load()) plat::Sleep(1);
    // Gives the main thread time to get from setting the flag into the blocked read.
    plat::Sleep(50);
    Inet().CloseInternetHandle(copy);
  });
  reading = true;
  auto e = Thrown([&] { x.ReadAll(7); });
  // Joining first also makes the closer's write to `copy` visible before it is checked below.
  closer.join();
  EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(e.GetMessage().rfind(L"Fail InternetReadFile: ", 0), 0u);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(HttpClient, BadHandlesAndStates) {
  // A zero-length write returns before the handle is looked at, so even null handles and buffers
  // pass.
  Inet().InternetWriteFile(nullptr, nullptr, 0);
  Inet().InternetWriteFile(nullptr, "x", 0);
  auto e = Thrown([&] { Inet().InternetConnect(nullptr, L"127.0.0.1", 80); });
  EXPECT_EQ(e.GetCode(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(e.GetMessage(), WithSysText(L"Fail InternetConnect", ERROR_INVALID_HANDLE));

  HINTERNET session = Inet().InternetOpen(L"Tessal");
  // A session is a live handle of the wrong kind; a request needs a connection, so it counts as
  // invalid.
  e = Thrown(
      [&] { Inet().HttpOpenRequest(session, L"GET", L"/", nullptr, nullptr, nullptr, 0, 0); });
  EXPECT_EQ(e.GetMessage(), WithSysText(L"Fail HttpOpenRequest", ERROR_INVALID_HANDLE));
  HINTERNET again = session;
  Inet().CloseInternetHandle(session);
  EXPECT_EQ(session, nullptr);
  Inet().CloseInternetHandle(again);  // closed already: nothing happens

  Exchange x(server_->http, L"GET", L"/ok");
  DWORD length = 64;
  wchar_t buffer[16];
  // The request has not been sent, so there is no status to query; the handle itself is valid,
  // hence a state error.
  e = Thrown([&] {
    Inet().HttpQueryInfo(x.request, tsl::HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr);
  });
  EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  e = Thrown([&] {
    Inet().HttpAddRequestHeaders(x.request, L"no colon here", 0, tsl::HTTP_ADDREQ_FLAG_ADD);
  });
  EXPECT_EQ(e.GetCode(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  const CWinInet::CRuntimeException text(5, L"caf\u00e9");
  // what() gives the wide message as UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_STREQ(text.what(), "caf\xc3\xa9");
}

class HttpClientTls : public HttpClient {
 protected:
  void SetUp() override {
    HttpClient::SetUp();
    // Named after the running test, so each test keeps its certificate and key in a folder of its
    // own.
    tls_dir_ = nettest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(nettest::MakeCertificate(tls_dir_ / "self-", "localhost", &cert_, &key_));
    ASSERT_TRUE(tls_.Start(cert_, key_));
  }
  void TearDown() override {
    HttpClient::TearDown();
    fs::remove_all(tls_dir_);
  }
  fs::path tls_dir_, cert_, key_;
  nettest::TlsServer tls_;
};

TEST_F(HttpClientTls, UnknownCertificateIsRefused) {
  Exchange x(tls_.port, L"GET", L"/", true);
  auto e = Thrown([&] { x.Send(); });
  EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_INVALID_CA);
  // With the setting at its default, the error that reaches the caller is still the certificate
  // error after the retry.
  EXPECT_EQ(e.GetMessage(), SendFailure(plat::ERROR_INTERNET_INVALID_CA));
  EXPECT_EQ(TraceLines::Count(L"SECOND "), 1);  // retried, still verified
}

TEST_F(HttpClientTls, TheSettingRelaxesOnlyTheRetriedIdempotentSend) {
  Inet().SetRelaxedCertificatesOnRetry(true);
  {
    Exchange x(tls_.port, L"GET", L"/", true);
    x.Send();
    Inet().HttpEndRequest(x.request);
    Inet().CheckResponse(x.request);
    EXPECT_NE(x.ReadAll(4096).find("<HTML>"), std::string::npos);
  }
  // The retry trace proves that the first attempt was still verified and refused; only the second
  // accepted the certificate.
  EXPECT_EQ(TraceLines::Count(L"SECOND "), 1);
  {
    Exchange x(tls_.port, L"POST", L"/", true);
    // A POST is not retried, so the relaxed setting never comes into play and the certificate
    // error stands.
    auto e = Thrown([&] { x.Send(3); });
    EXPECT_EQ(e.GetCode(), plat::ERROR_INTERNET_INVALID_CA);
  }
  EXPECT_EQ(TraceLines::Count(L"SECOND "), 1);
}

}  // namespace
