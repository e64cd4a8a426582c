// The start-up request: its text, its GET to a real loopback server, the reply streamed to the
// listener through the listener thread, and its failures.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/net/tests/loopback_peers.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/transports/data_listener.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/transports/startup_request.h"

namespace fs = std::filesystem;

namespace {

// The peer has to build its "pieces" reply by the same formula, 3, 10, 17 and so on modulo 256,
// because the streaming test compares the two byte by byte.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + 3) & 255);
  return v;
}

// The start-up peer of data/startup_peer.py, one per test program.
struct Peer {
  // The peer starts on the first call and is shared by later ones. If it does not start or writes
  // no port within 30 seconds, port stays 0, and the tests that need it check for that before
  // anything else.
  static Peer& Get() {
    static Peer* peer = [] {
      auto* p = new Peer;
      p->dir = nettest::ScratchDir("startup");
      const fs::path portFile = p->dir / "port.txt";
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(fs::path(ZOR_TEST_DATA) / "startup_peer.py").wstring(), portFile.wstring()};
      if (p->process.Start(start) == ERROR_SUCCESS) {
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(10)) {
          std::ifstream in(portFile);
          if (in >> p->port) break;
        }
      }
      // Registered once, within the static initialiser. Get() has long finished its set-up when
      // the handler runs, so the call in it just returns the existing object. The process is ended
      // before its folder is removed.
      std::atexit([] {
        Peer& q = Get();
        if (q.process.IsStarted()) q.process.Terminate(0);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return p;
    }();
    return *peer;
  }
  fs::path dir;
  plat::Process process;
  int port = 0;
};

// Stands in for the start-up reply listener: keeps what arrives, in order, and on which
// thread.
struct Listener : IFileCache::SAsyncRequestListener {
  // The first argument is the size of the receive buffer. The second is the number of buffers
  // after which OnData() asks to stop; a negative value means no limit.
  explicit Listener(int size = 1000, int stopAfter = -1)
      : SAsyncRequestListener(size), stopAfter(stopAfter) {}
  // The first count bytes of the buffer are data, and what follows them is kept apart as padding,
  // replaced on each call. With stopAfter 1 the first call already makes counts.size() 1, so 1 < 1
  // is false and the stream is told to stop.
  bool OnData(int count) override {
    std::lock_guard<std::mutex> hold(lock);
    counts.push_back(count);
    threads.push_back(std::this_thread::get_id());
    got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    padding.assign(buffer.begin() + count, buffer.end());
    events += "D";
    return stopAfter < 0 || static_cast<int>(counts.size()) < stopAfter;
  }
  void OnComplete() override {
    std::lock_guard<std::mutex> hold(lock);
    events += "C";
  }
  void OnError(const std::wstring& text) override {
    std::lock_guard<std::mutex> hold(lock);
    events += "E";
    error = text;
  }
  // Takes no lock, so call it after the request has returned.
  std::string Text() const { return std::string(got.begin(), got.end()); }

  int stopAfter;
  std::mutex lock;
  std::vector<std::uint8_t> got, padding;
  std::vector<int> counts;
  // Filled in step with counts: entry i names the thread that delivered buffer i.
  std::vector<std::thread::id> threads;
  // One letter per call, D for data, C for completion and E for an error, so a single comparison
  // checks both the calls and their order; "EC" is an error followed by completion.
  std::string events;
  std::wstring error;
};

SServerZavazuInfo ServerLocation() {
  SServerZavazuInfo loc;
  loc.transportKind = TRANSPORT_HTTP;
  loc.server = L"127.0.0.1:" + std::to_wstring(Peer::Get().port);
  return loc;
}

// Stands in for the start-up request thread: builds the request, asks the cache factory for
// the transport and streams the reply to the listener, on a thread of its own.
bool RunStartupRequest(const SServerZavazuInfo& defaults, const SStartupRequestParams& params,
                       const SStartupApplication& app, Listener& listener) {
  bool ok = false;
  // The join makes the call synchronous. The references captured by the lambda therefore stay
  // valid, and the listener's fields can be read as soon as the function returns.
  std::thread([&] {
    const SServerZavazuInfo location = StartupRequestLocation(defaults, params, app);
    IFileCache* cache = CCacheFactory::GetInstance()->GetCache(location, true);
    // A failed ASSERT leaves just the lambda, so ok stays false and the caller sees a failed
    // request.
    ASSERT_NE(cache, nullptr);
    ok = cache->RequestStream(nullptr, 0, &listener);
    delete cache;  // kinds 2 and 3 belong to the caller
  }).join();
  return ok;
}

// Starts from default-constructed settings, so a call also puts the other transport settings back
// to their defaults.
void AllowPasswordOverHttp(bool allow) {
  STransportSettings s;
  s.allowPasswordOverHttp = allow;
  SetTransportSettings(s);
}

class StartupRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl honours this variable and would send the loopback requests to a proxy. It is removed
    // before ResetProxy(), so a later look at the environment cannot bring it back.
    plat::UnsetEnv(std::string_view("http_proxy"));
    LibCurlCache::ResetProxy();
    InstallLibCurlCacheCreator();
    AllowPasswordOverHttp(false);
  }
  // The setting outlives a test, so it is switched off again for those that follow.
  void TearDown() override { AllowPasswordOverHttp(false); }
};

}  // namespace

TEST(StartupRequestText, ParametersAreSortedAndEscaped) {
  SStartupApplication app;
  app.monitorConfiguration = -2;
  app.screenSizeX = 1920;
  app.screenSizeY = 1080;
  // Above 2147483647, the largest signed 32-bit value, so a signed conversion would show up as a
  // negative pid.
  app.processId = 4000000000ul;
  struct Case {
    const char* what;
    SStartupRequestParams params;
    const wchar_t* text;
  };
  SStartupRequestParams plain;
  // Holds three characters that need escaping: the colon becomes %3A, the space %20 and the
  // ampersand %26. A bare ampersand would end the value early.
  plain.study = L"ACC:12 3&x";
  SStartupRequestParams all = plain;
  all.firstStudy = true;
  all.priorsToFetch = 3;
  all.compareMode = true;
  // True drops the BringOnline key from the text, while false writes BringOnline=0, as the first
  // case shows.
  all.bringOnline = true;
  all.mammoMode = L"Native";
  SStartupRequestParams unlocked = plain;
  // An unlocked view changes two things: LockStudyView becomes false and the pid is left out. The
  // mode "Processed" adds no MammoMode key, unlike "Native".
  unlocked.unlockedView = true;
  unlocked.mammoMode = L"Processed";
  SStartupRequestParams listed = all;
  // A list of further studies drops AutoFetchPriors, although the first-study flag and the count
  // of 3 are still set.
  listed.zavazuionList = L"A1,";
  // The order is by character code, in which capitals come before small letters, so pid and study
  // stand after ScreenSizeY.
  const Case cases[] = {
      {"defaults", plain,
       L"BringOnline=0&CompareMode=0&LockStudyView=true&MonitorConfiguration=-2&ScreenSizeX=1920&"
       L"ScreenSizeY=1080&pid=4000000000&study=ACC%3A12%203%26x"},
      {"every optional key", all,
       L"AutoFetchPriors=3&CompareMode=1&LockStudyView=true&MammoMode=Native&"
       L"MonitorConfiguration=-2&ScreenSizeX=1920&ScreenSizeY=1080&pid=4000000000&"
       L"study=ACC%3A12%203%26x"},
      {"unlocked view, other mammography mode", unlocked,
       L"BringOnline=0&CompareMode=0&LockStudyView=false&MonitorConfiguration=-2&"
       L"ScreenSizeX=1920&ScreenSizeY=1080&study=ACC%3A12%203%26x"},
      {"further studies listed: no priors", listed,
       L"CompareMode=1&LockStudyView=true&MammoMode=Native&MonitorConfiguration=-2&"
       L"ScreenSizeX=1920&ScreenSizeY=1080&pid=4000000000&study=ACC%3A12%203%26x"},
  };
  for (const Case& c : cases) {
    // A fresh flag for each case, so that each one is treated as the first request of a process.
    bool sent = false;
    EXPECT_EQ(StartupParameters(c.params, app, sent), c.text) << c.what;
  }
  bool sent = true;  // once per process: not again
  // The same parameters gave AutoFetchPriors=3 above; the flag alone makes the difference.
  EXPECT_EQ(StartupParameters(all, app, sent).find(L"AutoFetchPriors"), std::wstring::npos);
}

TEST(StartupRequestText, SessionQueryFromTheLoginText) {
  struct Case {
    const wchar_t* server;
    bool translated;
    const wchar_t* login;
    const wchar_t* query;
  };
  // The login splits at its colons into user, password and institution, and a missing part leaves
  // its value empty. The nat key comes from the translation flag, or from "/web" or "\web" in the
  // server name, whatever the case of its letters. In "host/WEB/app" the match is at index 4 and
  // counts; in "/web" it is at index 0 and does not.
  const Case cases[] = {
      {L"pacs.example", false, L"ann:s3cret", L"?institution=&login=ann&password=s3cret&"},
      {L"pacs.example", false, L"ann:p w:North Site",
       L"?institution=North%20Site&login=ann&password=p%20w&"},
      {L"pacs.example", false, L"ann", L"?institution=&login=ann&password=&"},
      {L"pacs.example", true, L"ann:x", L"?institution=&login=ann&nat=true&password=x&"},
      {L"host/WEB/app", false, L"ann:x", L"?institution=&login=ann&nat=true&password=x&"},
      {L"host\\web", false, L"ann:x", L"?institution=&login=ann&nat=true&password=x&"},
      {L"/web", false, L"ann:x", L"?institution=&login=ann&password=x&"},  // at the first character
  };
  for (const Case& c : cases) {
    SServerZavazuInfo loc;
    loc.server = c.server;
    loc.addressTranslation = c.translated;
    EXPECT_EQ(StartupSessionQuery(loc, c.login), c.query) << c.server << " " << c.login;
  }
}

TEST(StartupRequestText, TheDescriptorThatReachesTheTransport) {
  SServerZavazuInfo defaults;
  defaults.transportKind = TRANSPORT_HTTP;
  defaults.server = L"pacs:8080";
  defaults.pathBase = L"servlet";
  defaults.headerLines = {L"X-Site: 1"};
  defaults.sessionId = L"abc";
  SStartupRequestParams params;
  params.study = L"UID:1.2";
  params.firstStudy = true;
  params.priorsToFetch = 2;
  SStartupApplication app;
  app.login = L"ann:pw";
  // Level 0 has to come first, because the first request uses up the priors for the whole process.
  // For the same reason no other test here may call StartupRequestLocation() with a first study
  // and priors to fetch; the text test above passes a flag of its own and leaves the shared one
  // alone.
  for (const int level : {0, 1, 2, 3}) {
    app.securityLevel = level;
    const SServerZavazuInfo loc = StartupRequestLocation(defaults, params, app);
    // Levels 1 and 2 turn the HTTP default into HTTPS, while 0 and 3 keep it.
    EXPECT_EQ(loc.transportKind, level == 1 || level == 2 ? TRANSPORT_HTTPS : TRANSPORT_HTTP) << level;
    EXPECT_EQ(loc.requestType, 2);
    EXPECT_EQ(loc.requestName, L"viewerstartup");
    EXPECT_EQ(loc.server, L"pacs:8080");
    EXPECT_EQ(loc.pathBase, L"servlet");
    EXPECT_EQ(loc.headerLines, defaults.headerLines);
    EXPECT_EQ(loc.sessionId, L"abc");
    EXPECT_EQ(loc.objectName.rfind(L"viewerstartup?institution=&login=ann&password=pw&", 0), 0u)
        << plat::WideToUtf8(loc.objectName);
    // "AutoFetchPriors" goes with the first request of the process only.
    EXPECT_EQ(loc.objectName.find(L"AutoFetchPriors=2&BringOnline=0") != std::wstring::npos, level == 0);
  }
  defaults.sessionQuery = L"?sessionid=7&";  // the location's own session query replaces the login's
  const SServerZavazuInfo loc = StartupRequestLocation(defaults, params, app);
  // BringOnline follows the session query directly, since the priors went out with level 0 in the
  // loop. The login is still set but adds nothing to the text.
  EXPECT_EQ(loc.objectName.rfind(L"viewerstartup?sessionid=7&BringOnline=0&", 0), 0u)
      << plat::WideToUtf8(loc.objectName);
}

TEST_F(StartupRequest, IsSentAsGetWithTheTextAndTheLocationsHeaders) {
  ASSERT_NE(Peer::Get().port, 0) << "the python3 peer did not start";
  SServerZavazuInfo defaults = ServerLocation();
  defaults.headerLines = {L"X-Zor-Site: north"};
  defaults.sessionId = L"S1";
  SStartupRequestParams params;
  params.study = L"ACC:A 1";
  SStartupApplication app;
  app.login = L"ann:pw:inst";
  app.screenSizeX = 800;
  app.screenSizeY = 600;
  app.processId = 12;

  // SetUp() has switched passwords over HTTP off, so this request has to end with an error and no
  // data, and completion is still reported.
  Listener refused;
  EXPECT_FALSE(RunStartupRequest(defaults, params, app, refused))
      << "a password is not sent over plain HTTP unless allowed";
  EXPECT_EQ(refused.events, "EC");
  EXPECT_TRUE(refused.got.empty());
  EXPECT_NE(refused.error.find(L"Access is denied"), std::wstring::npos) << plat::WideToUtf8(refused.error);

  AllowPasswordOverHttp(true);
  // The echoed request line alone is longer than 128 bytes, so the reply takes several OnData()
  // calls and the text compares equal only if they are joined in order.
  Listener l(128);
  ASSERT_TRUE(RunStartupRequest(defaults, params, app, l)) << plat::WideToUtf8(l.error);
  EXPECT_EQ(l.events.back(), 'C');
  const std::string text = l.Text();
  // The peer answers with the path and query it received on the first line and the request headers
  // after it. The prefix test covers that line up to its line break.
  EXPECT_EQ(text.rfind("/viewerstartup?institution=inst&login=ann&password=pw&BringOnline=0&"
                       "CompareMode=0&LockStudyView=true&MonitorConfiguration=0&ScreenSizeX=800&"
                       "ScreenSizeY=600&pid=12&study=ACC%3AA%201\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("X-Zor-Site: north"), std::string::npos);
  // The session id of the location travels as a cookie and not as part of the query.
  EXPECT_NE(text.find("Cookie: JSESSIONID=S1"), std::string::npos);
}

TEST_F(StartupRequest, SeveralStudiesAtOnceEachGetTheirOwnReply) {
  ASSERT_NE(Peer::Get().port, 0);
  AllowPasswordOverHttp(true);
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // All listeners exist before the first thread starts, so the vector does not grow while threads
  // are reading it.
  for (int i = 0; i < 4; ++i) listeners.push_back(std::make_unique<Listener>(64));
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the vector
    // and the atomic counter are shared by reference.
    threads.emplace_back([&, i] {
      SStartupRequestParams params;
      params.study = L"ACC:" + std::to_wstring(i);
      SStartupApplication app;
      app.login = L"u:p";
      if (RunStartupRequest(ServerLocation(), params, app, *listeners[static_cast<std::size_t>(i)])) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  for (int i = 0; i < 4; ++i) {
    // The line break after the number pins the end of the value, which works because study is the
    // last parameter.
    EXPECT_NE(listeners[static_cast<std::size_t>(i)]->Text().find("study=ACC%3A" + std::to_string(i) + "\n"),
              std::string::npos);
  }
}

TEST_F(StartupRequest, TheReplyStreamedInPiecesReachesTheListenerInOrder) {
  ASSERT_NE(Peer::Get().port, 0);
  struct Case {
    int pieces, size;
    int stopAfter;
  };
  // 7 x 700 bytes (4900: four whole buffers and 900), 3 x 1000 (whole buffers only), and a
  // listener that stops after its first buffer.
  for (const Case c : {Case{7, 700, -1}, Case{3, 1000, -1}, Case{7, 700, 1}}) {
    SServerZavazuInfo loc = ServerLocation();
    loc.objectName = L"pieces?n=" + std::to_wstring(c.pieces) + L"&size=" + std::to_wstring(c.size) + L"&ms=20";
    // The cache is called directly and not through RunStartupRequest(), so the requesting thread
    // is the test's own and can be recognised by its id below.
    LibCurlCache cache(loc, 0);
    Listener l(1000, c.stopAfter);
    const std::size_t total = static_cast<std::size_t>(c.pieces * c.size);
    // A listener that stops early does not make the request fail; the result is true for all three
    // cases.
    EXPECT_TRUE(cache.RequestStream(nullptr, 0, &l)) << plat::WideToUtf8(l.error);
    const auto expected = Pattern(total);
    if (c.stopAfter < 0) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
      EXPECT_TRUE(l.got == expected) << c.pieces << "x" << c.size;
      EXPECT_EQ(l.events, std::string(l.counts.size(), 'D') + "C");
      // Rounds up: 4900 bytes give 5 buffers, the last with 900 bytes, and 3000 bytes give exactly
      // 3.
      ASSERT_EQ(l.counts.size(), (total + 999) / 1000);
      for (std::size_t i = 0; i < l.counts.size(); ++i) {
        const bool last = i + 1 == l.counts.size();
        EXPECT_EQ(l.counts[i], last && total % 1000 ? static_cast<int>(total % 1000) : 1000);
        // Whole buffers come from the listener thread, the last part from the requesting one.
        EXPECT_EQ(l.threads[i] == std::this_thread::get_id(), last && total % 1000 != 0) << i;
      }
    } else {
      EXPECT_EQ(l.events, "DC") << "no data after the listener stopped, but still OnComplete";
      // Compares over the length of what arrived, which has to match the start of the 4900
      // expected bytes.
      EXPECT_TRUE(std::equal(l.got.begin(), l.got.end(), expected.begin()));
    }
  }
}

TEST_F(StartupRequest, FailuresReachOnErrorBeforeOnComplete) {
  ASSERT_NE(Peer::Get().port, 0);
  // Lives for the whole test so that its port goes on refusing connections until the last case has
  // run.
  nettest::RefusingPort refusing;
  struct Case {
    const char* what;
    std::wstring object;
    bool refused;
    const wchar_t* text;
  };
  // The first two cases fail by HTTP status, the third has a success status and is refused for its
  // headers, and the fourth never gets a reply. The expected text is one part of the message,
  // since the rest may vary.
  const Case cases[] = {
      {"status 500", L"status?code=500", false, L"Internal server error"},
      {"not found", L"status?code=404", false, L"Object not found"},
      {"error headers on a 200", L"err-body", false, L"Server error"},
      {"connection refused", L"viewerstartup", true, L"curl_easy_perform"},
  };
  for (const Case& c : cases) {
    SServerZavazuInfo loc = ServerLocation();
    if (c.refused) loc.server = L"127.0.0.1:" + std::to_wstring(refusing.port());
    loc.objectName = c.object;
    LibCurlCache cache(loc, 0);
    Listener l;
    EXPECT_FALSE(cache.RequestStream(nullptr, 0, &l)) << c.what;
    EXPECT_EQ(l.events, "EC") << c.what << ": the body of a failed reply is not delivered";
    EXPECT_FALSE(l.error.empty()) << c.what;
    EXPECT_NE(l.error.find(c.text), std::wstring::npos) << c.what << ": " << plat::WideToUtf8(l.error);
  }
}

TEST(DataListenerThread, DeliversWholeBuffersThenTheRestPadded) {
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;
    std::vector<int> counts;
  };
  // In the last case 999 bytes leave one free place; the next 2 fill it and put 1 byte into the
  // second buffer; 1500 add the missing 999 and leave 501; the final byte makes 502.
  const Case cases[] = {
      {"exactly one buffer", {1000}, {1000}},
      {"shorter than the buffer", {1, 299}, {300}},
      {"nothing", {}, {}},
      {"pieces across buffers", {999, 2, 1500, 1}, {1000, 1000, 502}},
  };
  for (const Case& c : cases) {
    Listener l(1000);
    std::size_t total = 0;
    for (std::size_t n : c.pieces) total += n;
    const auto bytes = Pattern(total);
    {
      // Scoped to the inner block, so the thread object is gone before the listener's fields are
      // read without its lock.
      DataListenerThread thread(&l);
      std::size_t at = 0;
      for (std::size_t n : c.pieces) {
        thread.Data(bytes.data() + at, n);
        at += n;
      }
      // Hands over the partly filled buffer, if there is one, and then reports completion, which
      // comes even when no data was passed.
      thread.Finish();
      EXPECT_EQ(thread.WasStarted(), total > 0) << c.what << ": an empty reply starts no thread";
      thread.Data(bytes.data(), 1);  // nothing reaches the listener after finishing
    }
    EXPECT_EQ(l.counts, c.counts) << c.what;
    EXPECT_TRUE(l.got == bytes) << c.what;
    EXPECT_EQ(l.events, std::string(c.counts.size(), 'D') + "C") << c.what;
    // The last buffer is filled up with spaces: 300 bytes are followed by 700 of them and 502 by
    // 498. A total that is a multiple of 1000 leaves nothing to fill.
    if (total % 1000) {
      EXPECT_EQ(l.padding, std::vector<std::uint8_t>(1000 - total % 1000, ' ')) << c.what;
    }
  }
}
