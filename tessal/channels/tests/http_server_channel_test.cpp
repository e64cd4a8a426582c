// The HTTP server channel behind the front end of platform/net, driven by curl and by a raw
// TCP client for the cases curl cannot make (a body shorter than announced, a stalled body).
#include "tessal/channels/http_server_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/net/http_server.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/server/tessal_config.h"

using wiretest::ReadAll;
using wiretest::TraceCapture;
using wiretest::WaitFor;

namespace {

std::wstring Get(HRESULT (tsl::INetworkChannel::*get)(const wchar_t*, wchar_t*, DWORD*),
                 tsl::INetworkChannel* c, const wchar_t* name) {
  DWORD length = 0;
  if ((c->*get)(name, nullptr, &length) != S_OK) return L"<none>";
  std::wstring value(length, L'\0');
  (c->*get)(name, value.data(), &length);
  value.resize(length ? length - 1 : 0);
  return value;
}

// Hands out the HRESULT as well as the text, because a refused verb is itself a result to test. On
// a failed length call the text is empty; otherwise the result is that of the second call.
std::wstring Verb(tsl::IServerNetworkChannel* c, HRESULT* result) {
  DWORD length = 0;
  *result = c->GetVerb(nullptr, &length);
  if (*result != S_OK) return {};
  std::wstring value(length, L'\0');
  *result = c->GetVerb(value.data(), &length);
  value.resize(length ? length - 1 : 0);
  return value;
}

// Holds two references to one channel object, one for each interface pointer, and gives both back
// in the destructor.
struct Channel {
  Channel() {
    tsl::TslRegisterChannelClasses();
    void* p = nullptr;
    EXPECT_EQ(TessalCreateInstance(CLSID_HttpServerChannel, nullptr, 0,
                                   tsl::IID_IServerNetworkChannel, &p),
              S_OK);
    c = static_cast<tsl::IServerNetworkChannel*>(p);
    void* h = nullptr;
    EXPECT_EQ(c->QueryInterface(tsl::IID_IHttpServerNetworkChannel, &h), S_OK);
    http = static_cast<tsl::IHttpServerNetworkChannel*>(h);
  }
  ~Channel() {
    http->Release();
    c->Release();
  }
  tsl::IServerNetworkChannel* operator->() const { return c; }
  tsl::IServerNetworkChannel* c = nullptr;
  tsl::IHttpServerNetworkChannel* http = nullptr;
};

// A front end whose every request runs the test's handler on a channel holding the context.
class HttpServerChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel runs apart, and remove_all clears what
    // an earlier run with the same id may have left.
    dir = plat::TempDir() / ("zor-httpsrv-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Port 0 lets the system choose a free port, which Url() then reads back from the server.
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server.Port()) + "/Tessal?"; }
  // curl with the arguments; its body goes to "body", its response head to "head".
  int Curl(std::vector<std::string> args) {
    // Gives curl's own exit code, or -1 when curl could not be started and -2 when it ran longer
    // than 60 seconds and was ended. Arguments are widened character by character, which suits the
    // plain ASCII used here.
    plat::ProcessStart start;
    start.program = "curl";
    for (const std::string& a : std::vector<std::string>{"-s", "-S", "-o", (dir / "body").string(),
                                                          "-D", (dir / "head").string()})
      start.args.emplace_back(a.begin(), a.end());
    for (const auto& a : args) start.args.emplace_back(a.begin(), a.end());
    plat::Process p;
    if (p.Start(start) != ERROR_SUCCESS) return -1;
    if (p.Wait(60000) != WAIT_OBJECT_0) {
      p.Terminate(1);
      return -2;
    }
    DWORD code = 0;
    p.GetExitCode(&code);
    return static_cast<int>(code);
  }

  // Declared before the server and so destroyed after it, since the server's callback reads this
  // member. A test must set it before it sends its request.
  std::function<void(Channel&, plat::HttpRequestContext&)> handler;
  plat::HttpServer server{[this](plat::HttpRequestContext& context) {
    Channel ch;
    EXPECT_EQ(ch.http->SetContext(&context), S_OK);
    if (handler) handler(ch, context);
    // Takes the context away before the request ends. This matters when a test holds a reference
    // of its own, because the channel object then outlives the request.
    ch.http->SetContext(nullptr);
  }};
  std::filesystem::path dir;
};

TEST_F(HttpServerChannelTest, PostGivesVerbHeadersCookiesAndBody) {
  std::string body(100000, '\0');
  // As 7 is odd, the pattern 3, 10, 17 and so on runs through all 256 byte values before it
  // repeats, so zeros, line ends and high bytes are all in the body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
  // The temporary stream closes at the end of this statement, so the file is complete before curl
  // opens it.
  std::ofstream(dir / "post", std::ios::binary) << body;
  std::mutex lock;
  std::map<std::wstring, std::wstring> seen;
  std::string received;
  std::wstring headerText;
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    // ASSERT in a lambda leaves the lambda only. The test itself goes on, and then fails on the
    // empty entries of seen.
    ASSERT_EQ(ch->ReadHeader(), S_OK);
    HRESULT hr = 0;
    std::lock_guard<std::mutex> g(lock);
    seen[L"verb"] = Verb(ch.c, &hr);
    for (const wchar_t* name : {L"Content-Type", L"RawType", L"Content-Length", L"UserAgent",
                                L"Host", L"Cookie", L"X-Twice"})
      seen[name] = Get(&tsl::INetworkChannel::GetHeader, ch.c, name);
    for (const wchar_t* name : {L"Tessal_Cookie", L"flag", L"X-Orpheon-Backend"})
      seen[std::wstring(L"cookie ") + name] = Get(&tsl::INetworkChannel::GetCookie, ch.c, name);
    tsl::IString* text = nullptr;
    wchar_t separator = 0;
    // The separator pointer may be null when the caller does not need it. The text comes with a
    // reference that the caller must release.
    if (ch->GetCookies(&text, nullptr) == S_OK && text) {
      seen[L"cookies"] = text->GetText();
      text->Release();
    }
    if (ch->GetHeaders(&text, &separator) == S_OK && text) {
      headerText = text->GetText();
      text->Release();
    }
    received.resize(body.size());
    EXPECT_EQ(ch->ReadData(received.data(), static_cast<std::uint32_t>(received.size())), S_OK);
    // Drops what ReadHeader stored, so that the response starts from an empty set of headers.
    ch->ClearHeaders();
    ch->SetHeader(L"ErrorNo", L"0");
    ch->SetHeader(L"TessalSession", L"abc:7");
    ch->SetCookie(L"Tessal_Cookie", L"server1");
    ch->SetCookie(L"X-Orpheon-Backend", L"b2");
    EXPECT_EQ(ch->SendResponseHeader(), S_OK);
    EXPECT_EQ(ch->SendData("done", 4), S_OK);
  };
  // The "Expect:" argument without a value makes curl leave that header out, so it sends the body
  // without waiting for an interim answer. The cookie line holds three cases: a blank before the
  // semicolon, a name without a value, and a value without a name.
  ASSERT_EQ(Curl({"--data-binary", "@" + (dir / "post").string(), "-H",
                  "Content-Type: application/raw", "-H", "RawType: TEXT", "-H", "X-Twice: one",
                  "-H", "X-Twice: two", "-H", "Cookie: Tessal_Cookie=abc ; flag; =skipped",
                  "-H", "Expect:", Url()}),
            0);
  EXPECT_EQ(seen[L"verb"], L"POST");
  EXPECT_EQ(seen[L"Content-Type"], L"application/raw");
  EXPECT_EQ(seen[L"RawType"], L"TEXT");
  EXPECT_EQ(seen[L"Content-Length"], L"100000");
  // rfind with position 0 is a test for the beginning of the text, as curl's version follows the
  // slash. The channel offers the User-Agent header under the name UserAgent.
  EXPECT_EQ(seen[L"UserAgent"].rfind(L"curl/", 0), 0u);
  EXPECT_EQ(seen[L"Host"], L"127.0.0.1:" + std::to_wstring(server.Port()));
  EXPECT_EQ(seen[L"Cookie"], L"<none>");  // cookies go to the cookie map only
  EXPECT_EQ(seen[L"X-Twice"], L"one");    // the first occurrence stays
  EXPECT_EQ(seen[L"cookie Tessal_Cookie"], L"abc");
  EXPECT_EQ(seen[L"cookie flag"], L"");
  // The pair without a name has left no entry, and the blank after abc is gone.
  EXPECT_EQ(seen[L"cookies"], L"flag=\nTessal_Cookie=abc\n");  // map order, no case
  EXPECT_NE(headerText.find(L"RawType: TEXT\n"), std::wstring::npos);
  EXPECT_TRUE(received == body);
  const std::string head = ReadAll(dir / "head");
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(head.find("ErrorNo: 0\r\n"), std::string::npos);
  EXPECT_NE(head.find("TessalSession: abc:7\r\n"), std::string::npos);
  // Each of the two cookies travels in a Set-Cookie line of its own.
  EXPECT_NE(head.find("Set-Cookie: Tessal_Cookie=server1\r\n"), std::string::npos);
  EXPECT_NE(head.find("Set-Cookie: X-Orpheon-Backend=b2\r\n"), std::string::npos);
  EXPECT_EQ(ReadAll(dir / "body"), "done");
}

TEST_F(HttpServerChannelTest, StreamedGetSendsOneChunkPerWrite) {
  std::vector<std::string> pieces;
  // Sizes run from 1 to 62812 bytes in steps of 997, and the letter changes from piece to piece,
  // so merged, split or swapped writes would show up in the comparison.
  for (int i = 0; i < 64; ++i) pieces.push_back(std::string(1 + i * 997, static_cast<char>('a' + i % 26)));
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    ASSERT_EQ(ch->ReadHeader(), S_OK);
    HRESULT hr = 0;
    EXPECT_EQ(Verb(ch.c, &hr), L"GET");
    ch->ClearHeaders();
    ch->SetHeader(L"ErrorNo", L"0");
    EXPECT_EQ(ch->SendResponseHeader(), S_OK);
    for (const auto& p : pieces)
      EXPECT_EQ(ch->SendData(p.data(), static_cast<std::uint32_t>(p.size())), S_OK);
  };
  ASSERT_EQ(Curl({"--raw", Url()}), 0);  // --raw: the chunk framing as sent
  std::string expected;
  for (const auto& p : pieces) {
    // A chunk is its size in hexadecimal, a line end, the data and another line end. The second
    // piece has 998 bytes and so starts with "3e6".
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", p.size());
    expected += line + p + "\r\n";
  }
  // The closing chunk of size zero is expected although the handler never sends it: it follows
  // once the handler has returned.
  expected += "0\r\n\r\n";
  EXPECT_TRUE(ReadAll(dir / "body") == expected);
  EXPECT_NE(ReadAll(dir / "head").find("Transfer-Encoding: chunked"), std::string::npos);
}

TEST_F(HttpServerChannelTest, OnlyPostAndGetAreVerbs) {
  std::atomic<HRESULT> result{0};
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    HRESULT hr = 0;
    // The helper stops at the failed length call, so hr is the answer to a request for the length
    // alone.
    Verb(ch.c, &hr);
    result = hr;
    DWORD length = 0;
    EXPECT_EQ(ch->GetVerb(nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ch->GetVerb(nullptr, &length), E_FAIL);
  };
  // curl exits with 0 whatever the HTTP status is, so this shows only that the request was
  // answered; the verdict on the verb is in result.
  ASSERT_EQ(Curl({"-X", "PUT", Url()}), 0);
  EXPECT_EQ(result.load(), E_FAIL);
}

TEST_F(HttpServerChannelTest, WithoutContextEveryOperationAnswers5023) {
  // This channel is made outside any request and never gets a context. The fixture's server runs
  // but is not used.
  Channel ch;
  DWORD length = 0;
  EXPECT_EQ(ch->Close(), 5023);
  EXPECT_EQ(ch->Abort(), 5023);
  EXPECT_FALSE(ch->IsConnected());
  EXPECT_EQ(ch->SendData("x", 1), 5023);
  char b[4];
  EXPECT_EQ(ch->ReadData(b, 4), 5023);
  // Arguments are checked before the context, so a null buffer and a count of zero get their own
  // codes instead of 5023.
  EXPECT_EQ(ch->ReadData(nullptr, 4), E_POINTER);
  EXPECT_EQ(ch->ReadData(b, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ch->GetVerb(nullptr, &length), 5023);
  EXPECT_EQ(ch->SendResponseHeader(), 5023);
  // ReadHeader and GetHeaders differ from the calls above: without a context the first answers
  // E_FAIL, and the second S_FALSE because there are no headers to give.
  EXPECT_EQ(ch->ReadHeader(), E_FAIL);
  tsl::IString* text = nullptr;
  EXPECT_EQ(ch->GetHeaders(&text, nullptr), S_FALSE);
  EXPECT_EQ(ch->GetHeaders(nullptr, nullptr), E_POINTER);
  const GUID* id = nullptr;
  void* cls = nullptr;
  ASSERT_EQ(ch->QueryInterface(tsl::IID_IClass, &cls), S_OK);
  EXPECT_EQ(static_cast<tsl::IClass*>(cls)->GetClassID(&id), S_OK);
  EXPECT_TRUE(*id == CLSID_HttpServerChannel);
  static_cast<tsl::IClass*>(cls)->Release();
}

TEST_F(HttpServerChannelTest, SendOfNothingIs87AndAbortCutsTheResponse) {
  // The starting values differ from the expected ones, so a handler that never ran could not pass.
  std::atomic<HRESULT> empty{0}, abort{0}, after{0};
  std::atomic<bool> connected{true}, done{false};
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    ch->SendResponseHeader();
    // The refused empty send must not end the response: in chunked framing a chunk of length zero
    // is the end mark.
    empty = ch->SendData("x", 0);
    ch->SendData("part", 4);
    abort = ch->Abort();
    connected = ch->IsConnected();
    after = ch->SendData("more", 4);
    done = true;
  };
  // curl reports an error because the connection ends before the closing chunk arrives.
  EXPECT_NE(Curl({Url()}), 0);  // the transfer was cut
  // The client sees the cut before the handler has made its last call.
  for (int i = 0; i < 500 && !done; ++i) plat::Sleep(10);
  ASSERT_TRUE(done.load());
  EXPECT_EQ(empty.load(), ERROR_INVALID_PARAMETER);
  // Abort answers 5023 here even though it had a live response to cut, so callers cannot take this
  // code as a sign that nothing happened.
  EXPECT_EQ(abort.load(), 5023);
  EXPECT_FALSE(connected.load());
  EXPECT_EQ(after.load(), 5023);
}

// A raw client: a head announcing a body, then only some of it.
plat::TcpStream* RawClient(std::uint16_t port, const std::string& text) {
  // The caller owns the stream; the tests put it into a unique_ptr at once. Closing it early would
  // end the connection under the handler.
  auto* s = new plat::TcpStream;
  plat::SocketAddress a;
  plat::ResolveAddress("127.0.0.1", std::to_string(port), false, &a);
  EXPECT_TRUE(s->Connect(a));
  EXPECT_TRUE(s->WriteAll(text.data(), text.size()));
  return s;
}

TEST_F(HttpServerChannelTest, ABodyShorterThanAskedEndsWith38) {
  std::atomic<HRESULT> result{0};
  std::string got(10, '\0');
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    result = ch->ReadData(got.data(), 10);
  };
  TraceCapture trace;
  // The head announces 5 bytes while the handler asks for 10.
  std::unique_ptr<plat::TcpStream> client(
      RawClient(server.Port(), "POST /Tessal? HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  std::string line;
  // The handler sends nothing itself, so the status line comes only after it has returned. Waiting
  // for that line therefore makes result and got ready to read. The line is cut at the line feed,
  // which leaves the carriage return at its end.
  ASSERT_TRUE(client->ReadLine(&line, '\n', false, 1000));
  EXPECT_EQ(line, "HTTP/1.1 200 OK\r");
  EXPECT_EQ(result.load(), ERROR_HANDLE_EOF);
  // The bytes that did arrive are in the buffer although the read as a whole failed.
  EXPECT_EQ(got.substr(0, 5), "hello");
  EXPECT_EQ(TraceCapture::Count(L"There is is no remaining data to be read."), 1);
}

TEST_F(HttpServerChannelTest, AbortFromAnotherThreadEndsABlockedRead) {
  // -1 marks a read that has not returned yet.
  std::atomic<HRESULT> result{-1};
  std::atomic<tsl::IServerNetworkChannel*> live{nullptr};
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    // Taken before the pointer is published, so the test never sees a channel it has no reference
    // to. The handler's own references go when it returns, which may be before the test is
    // finished with the pointer.
    ch.c->AddRef();  // the test's reference
    live = ch.c;
    char b[100];
    result = ch->ReadData(b, sizeof b);
  };
  std::unique_ptr<plat::TcpStream> client(
      RawClient(server.Port(), "POST /Tessal? HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  ASSERT_TRUE(WaitFor([&] { return live.load() != nullptr; }));
  // Gives the read time to take the ten bytes sent and to block on the other ninety.
  plat::Sleep(100);
  EXPECT_EQ(result.load(), -1);  // still blocked
  const std::uint64_t t0 = plat::TickCount64();
  EXPECT_EQ(live.load()->Abort(), 5023);
  ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }, 5000));
  EXPECT_LT(plat::TickCount64() - t0, 2000u);
  // A read ended by Abort gives 1229, which tells it apart from ERROR_HANDLE_EOF for a body that
  // was too short.
  EXPECT_EQ(result.load(), 1229);
  live.load()->Release();
}

TEST_F(HttpServerChannelTest, ServerBuildWritesNoFailureLines) {
  // The switch is global, so it is set before the request and set back below before later tests
  // run.
  Conf::SetServerBuild(true);
  std::atomic<HRESULT> result{0};
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    char b[10];
    result = ch->ReadData(b, 10);
  };
  TraceCapture trace;
  std::unique_ptr<plat::TcpStream> client(
      RawClient(server.Port(), "POST /Tessal? HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"));
  std::string line;
  ASSERT_TRUE(client->ReadLine(&line, '\n', false, 1000));
  Conf::SetServerBuild(false);
  // The read fails just as it does without the switch; only the trace line is missing.
  EXPECT_EQ(result.load(), ERROR_HANDLE_EOF);
  EXPECT_EQ(TraceCapture::Count(L"CHttpServerChannel::ReadData()"), 0);
}

// Two requests on one connection: the second is served after the first response ended.
TEST_F(HttpServerChannelTest, KeepAliveServesRequestsInTurn) {
  std::atomic<int> served{0};
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    ch->ReadHeader();
    ch->SendResponseHeader();
    const std::string n = std::to_string(++served);
    ch->SendData(n.data(), static_cast<std::uint32_t>(n.size()));
  };
  // curl pairs outputs with addresses in order: the first response goes to "body", named by
  // Curl(), and the second to "second".
  ASSERT_EQ(Curl({Url(), "-o", (dir / "second").string(), Url()}), 0);
  EXPECT_EQ(served.load(), 2);
  // Both requests came from one curl run, which reuses its connection, so a count of 1 shows that
  // the server kept it open after the first response.
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(ReadAll(dir / "second"), "2");
}

}  // namespace

namespace {

// The body arrives whole however curl frames it.
TEST_F(HttpServerChannelTest, BodiesArriveWholeInEveryFraming) {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(dir / "post", std::ios::binary) << body;
  std::mutex lock;
  std::string received;
  handler = [&](Channel& ch, plat::HttpRequestContext&) {
    std::string got(body.size(), '\0');
    const HRESULT hr = ch->ReadData(got.data(), static_cast<std::uint32_t>(got.size()));
    char extra = 0;
    // One more byte is asked for after the last, to prove that the end of the body is recognised
    // and that no framing bytes are handed out as data.
    const HRESULT end = ch->ReadData(&extra, 1);  // nothing after the body
    std::lock_guard<std::mutex> g(lock);
    received = hr == S_OK && end == ERROR_HANDLE_EOF ? got : "failed";
  };
  const std::vector<std::vector<std::string>> framings = {
      {"-H", "Expect:"},                               // Content-Length
      {"-H", "Expect: 100-continue"},                  // curl waits for "100 Continue"
      {"-H", "Transfer-Encoding: chunked", "-H", "Expect:"}};
  for (const auto& framing : framings) {
    std::vector<std::string> args = framing;
    args.insert(args.end(), {"--data-binary", "@" + (dir / "post").string(), Url()});
    // Without this, the body left by one framing could make the check for the next one pass.
    received.clear();
    ASSERT_EQ(Curl(args), 0) << framing[1];
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(received == body) << framing[1];
  }
}

}  // namespace
