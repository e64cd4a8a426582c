// Both HTTP transports against real peers on loopback: nginx serving files, the python3 peer
// (error headers, a stalling reply, a body cut short, redirects, TLS with a test CA).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "peers.h"
#include "platform/base/env.h"
#include "platform/net/http_request.h"
#include "tessal/base/trace.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/transports/http_cache.h"
#include "viewer/transports/libcurl_cache.h"

using namespace trtest;

namespace {

// The parameter of the Transports suite: each TEST_P below runs once with either value.
enum EForm { WININET, LIBCURL };

// The result becomes part of the test names, where gtest accepts only letters, digits and
// underscores.
const char* FormName(EForm f) { return f == WININET ? "WinINet" : "libcurl"; }

// Remembers what the cache told about its first data layer.
struct Receiver : ILoadNotify {
  // The receiver lives on a test's stack and usually dies before the cache, so it must be
  // unregistered or the cache side could call a dead object.
  ~Receiver() override { UnregisterLoadNotify(); }
  void LoadFinished(ILayer* layer) override {
    std::lock_guard<std::mutex> hold(lock);
    // Only the first finished layer sets error and message; later ones just raise the count, so
    // they cannot overwrite the result under test.
    if (++finished == 1) {
      error = layer->GetErrorCode();
      message = layer->GetErrorMessage();
    }
  }
  void DataArrived(ILayer*) override { ++data; }
  void PreProcessData(ILayer*) override {}
  void ProcessFinished(ILayer*) override {}
  void MetaDataArrived(const void*, std::size_t) override {}

  std::mutex lock;
  std::atomic<int> finished{0}, data{0};
  int error = 0;
  std::wstring message;
};

// Gives a plain descriptor for a loopback peer. Tests change the returned copy where they need an
// object name or another memory mode.
SServerZavazuInfo Location(int port, bool secure = false) {
  SServerZavazuInfo loc;
  loc.transportKind = secure ? TRANSPORT_HTTPS : TRANSPORT_HTTP;
  loc.server = L"127.0.0.1:" + std::to_wstring(port);
  loc.imageServlet.clear();
  loc.resourceServlet.clear();
  loc.memoryMode = 0;
  return loc;
}

// The dynamic type follows `form`, which is what allows the tests to static_cast the result by
// GetParam().
std::unique_ptr<CFileCache> MakeCache(EForm form, const SServerZavazuInfo& loc,
                                      const SHttpLocation& extra = SHttpLocation()) {
  if (form == WININET) return std::make_unique<CHttpCache>(loc, 0, extra);
  return std::make_unique<LibCurlCache>(loc, 0, extra);
}

// The bytes the load delivered, as the process step put them into the record's header layer.
std::vector<std::uint8_t> LayerBytes(CLayer* layer) {
  CLayer* header = layer->GetFileInfo()->GetHeaderLayer();
  ILayer::CView view(header);
  // Null data gives an empty vector, so a comparison with the expected bytes fails instead of
  // reading through null. The bytes are copied, because the view ends with this function.
  const std::uint8_t* d = view.GetData();
  return d ? std::vector<std::uint8_t>(d, d + header->GetSize()) : std::vector<std::uint8_t>();
}

// Loads one file on the calling thread; the first data layer afterwards.
CLayer* LoadNow(CFileCache& cache, const std::wstring& name, Receiver* receiver) {
  SFileRequest r;
  r.name = name;
  // With the load done on this thread, the receiver already holds the outcome when GetFileInfo
  // returns, so the tests can check it without waiting.
  r.loadNow = true;
  r.receiver = receiver;
  CFileInfo* record = cache.GetFileInfo(r);
  return record ? record->GetDataLayer(0) : nullptr;
}

// Replaces the process's transport settings as a whole, so an argument left out goes back to the
// strict default. The limit is 2 GiB; the shift is done in 64 bits because 2 << 30 does not fit an
// int.
void Settings(bool certErrors = false, bool passwordOverHttp = false,
              std::uint64_t limit = std::uint64_t{2} << 30, bool trustTestCa = true) {
  STransportSettings s;
  s.allowCertificateErrors = certErrors;
  s.allowPasswordOverHttp = passwordOverHttp;
  s.maxReplyBytes = limit;
  // Without this the test CA is unknown to the transport, which the HTTPS test uses to provoke a
  // failed verification.
  if (trustTestCa) s.caFile = Peers::Get().caCert.string();
  SetTransportSettings(s);
}

class Transports : public ::testing::TestWithParam<EForm> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // peer.
    ASSERT_TRUE(Peers::Get().ok) << "the python3 peer or the test CA could not be made";
    plat::UnsetEnv(std::string_view("http_proxy"));
    plat::UnsetEnv(std::string_view("https_proxy"));
    // The proxy choice is kept for the whole process. It must be dropped after the variables are
    // cleared, or a proxy chosen in an earlier test would still be used.
    LibCurlCache::ResetProxy();
    Settings();
  }
  int Port() { return Peers::Get().peer.http; }
};

TEST_P(Transports, LoadsFilesFromNginx) {
  if (!Peers::Get().nginxOk) GTEST_SKIP() << "nginx could not be started";
  for (const int memoryMode : {0, 1}) {  // heap, paging-file mapping
    SServerZavazuInfo loc = Location(Peers::Get().nginx.port);
    loc.memoryMode = memoryMode;
    auto cache = MakeCache(GetParam(), loc);
    // The second size is 3 << 20 = 3145728 bytes, far more than the first, so the load is tried
    // with a small and a large body.
    for (const auto& [name, size] : {std::pair{L"small.bin", 70000}, std::pair{L"big.bin", 3 << 20}}) {
      Receiver r;
      CLayer* layer = LoadNow(*cache, name, &r);
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(r.error, 0) << r.message;
      EXPECT_EQ(layer->GetLoaded(), static_cast<std::uint32_t>(size)) << memoryMode;
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
      EXPECT_TRUE(LayerBytes(layer) == Pattern(static_cast<std::size_t>(size))) << memoryMode;
      EXPECT_GE(r.data, 1);
    }
  }
}

TEST_P(Transports, RepliesWithoutOrWithUnreadLengthAreReadWhole) {
  auto cache = MakeCache(GetParam(), Location(Port()));
  // The number in "data?n=256" is the count of pattern bytes the peer returns, so the expected
  // size must match it.
  for (const auto& [name, size] : {std::pair{L"nolength", 5000}, std::pair{L"lower", 30},
                                   std::pair{L"data?n=256", 256}}) {
    Receiver r;
    CLayer* layer = LoadNow(*cache, name, &r);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(LayerBytes(layer) == Pattern(static_cast<std::size_t>(size))) << name;
  }
}

TEST_P(Transports, FailedRepliesFailTheLoadAndKeepNothing) {
  struct Case {
    const wchar_t* name;
    int code;  // 0: any failure
    const wchar_t* text;
  };
  // The cases share one cache, so each also shows that a failed load does not disturb the next
  // one.
  const Case cases[] = {
      {L"missing", 404, L""},
      {L"err-body", 7, L"Study not found"},  // a 200 reply with the server's error headers
      {L"err-zero", 0, L""},
      {L"err-nobody", 0, L"Session expired"},
      {L"midbody", 0, L""},
  };
  auto cache = MakeCache(GetParam(), Location(Port()));
  for (const Case& c : cases) {
    Receiver r;
    CLayer* layer = LoadNow(*cache, c.name, &r);
    ASSERT_NE(layer, nullptr);
    // Checked for every case; the exact code is compared only where the table names one.
    EXPECT_NE(r.error, 0) << c.name;
    if (c.code) {
      EXPECT_EQ(r.error, c.code) << c.name << ": " << r.message;
    }
    // The WinINet form's text carries the server's own message.
    if (GetParam() == WININET) {
      // An empty text is found at position 0 of any message, so the cases without a text pass here
      // whatever the message says.
      EXPECT_NE(r.message.find(c.text), std::wstring::npos) << c.name << ": " << r.message;
    }
    EXPECT_FALSE(layer->IsLoaded()) << c.name;
  }
}

TEST_P(Transports, RepliesAboveTheLimitFail) {
  if (!Peers::Get().nginxOk) GTEST_SKIP() << "nginx could not be started";
  // Both replies exceed 1000 bytes: small.bin has 70000 and nolength 5000. One comes from nginx,
  // the other without an announced length, so the limit has to hold both for the announcement and
  // for bytes counted while reading. SetUp restores the usual limit for the next test.
  Settings(false, false, 1000);
  for (const auto& [port, name] : {std::pair{Peers::Get().nginx.port, L"small.bin"},
                                   std::pair{Port(), L"nolength"}}) {
    auto cache = MakeCache(GetParam(), Location(port));
    Receiver r;
    LoadNow(*cache, name, &r);
    EXPECT_EQ(r.error, static_cast<int>(ERROR_INVALID_DATA)) << name << ": " << r.message;
  }
}

TEST_P(Transports, ServletCommandsPostTheBody) {
  SServerZavazuInfo loc = Location(Port());
  loc.objectName = L"gettest";
  SHttpLocation extra;
  extra.headerLines = {L"X-Zor: 1"};
  extra.sessionId = L"abc123";
  auto cache = MakeCache(GetParam(), loc, extra);
  std::vector<std::uint8_t> reply;
  ASSERT_TRUE(cache->Request(L"command=studyinfo&study=1.2.3", reply));
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "command=studyinfo&study=1.2.3");
  // The text holds a non-ASCII letter, so it survives only if the request and the reply are
  // converted with the same encoding.
  EXPECT_EQ(cache->RequestText(L"héllo"), L"héllo");

  // A large body goes out whole, in pieces.
  const auto body = Pattern(300000);
  std::vector<std::uint8_t> echoed;
  if (GetParam() == WININET) {
    // The overload taking raw bytes belongs to the concrete classes, hence the casts. Only this
    // form has a fifth argument; it forces a POST.
    static_cast<CHttpCache*>(cache.get())->Request(echoed, body.data(), 300000, nullptr, true);
  } else {
    static_cast<LibCurlCache*>(cache.get())->Request(echoed, body.data(), 300000, nullptr);
  }
  EXPECT_TRUE(echoed == body);
}

TEST_P(Transports, ServletCommandFailuresReachTheProgressReceiver) {
  struct Recorder : IProgress {
    void Begin(std::uint64_t t) override { total = t; }
    void Progress(std::uint64_t) override {}
    void End() override { ++ends; }
    void Error(const std::wstring& t) override { text = t; }
    std::uint64_t total = 0;
    int ends = 0;
    std::wstring text;
  } progress;
  // No object of this name exists at the peer, so the command fails with status 404.
  SServerZavazuInfo loc = Location(Port());
  loc.objectName = L"missing";
  loc.transportKind = TRANSPORT_HTTP;
  auto cache = MakeCache(GetParam(), loc);
  std::vector<std::uint8_t> reply;
  const char body[] = "x=1";
  // Without the flag a Request that returned normally would skip the handler and its check, and
  // the test would pass.
  bool thrown = false;
  try {
    if (GetParam() == WININET) {
      static_cast<CHttpCache*>(cache.get())->Request(reply, body, 3, &progress, false);
    } else {
      static_cast<LibCurlCache*>(cache.get())->Request(reply, body, 3, &progress);
    }
  } catch (CBaseException& e) {
    thrown = true;
    EXPECT_EQ(e.GetCode(), 404);
  }
  EXPECT_TRUE(thrown);
  // The total announced to the receiver is the length of the posted body, the 3 bytes of "x=1".
  EXPECT_EQ(progress.total, 3u);
  EXPECT_FALSE(progress.text.empty());
}

TEST_P(Transports, StreamedRepliesReachTheListenerInOrder) {
  struct Listener : IFileCache::SAsyncRequestListener {
    // Sets a buffer of 1000 bytes, so the 5000-byte body fills it exactly five times.
    Listener() : SAsyncRequestListener(1000) {}
    bool OnData(int count) override {
      counts.push_back(count);
      // Only the first `count` bytes are valid in this call. A count of 0 is allowed and adds
      // nothing.
      got.insert(got.end(), buffer.begin(), buffer.begin() + count);
      return true;
    }
    void OnComplete() override { ++complete; }
    void OnError(const std::wstring& t) override { error = t; }
    std::vector<std::uint8_t> got;
    std::vector<int> counts;
    int complete = 0;
    std::wstring error;
  };
  const auto body = Pattern(5000);  // an exact multiple of the listener's buffer
  SServerZavazuInfo loc = Location(Port());
  loc.objectName = L"stream";
  auto cache = MakeCache(GetParam(), loc);
  Listener l;
  // The peer sends the posted body back, so the listener must end up with the same bytes. They are
  // compared after the call has returned, when delivery is over.
  EXPECT_TRUE(cache->RequestStream(body.data(), 5000, &l));
  EXPECT_TRUE(l.got == body);
  EXPECT_EQ(l.complete, 1);
  EXPECT_TRUE(l.error.empty());
  // The closing empty read is expected of this form only; nothing is asked of the counts of the
  // libcurl form.
  if (GetParam() == WININET) {
    ASSERT_FALSE(l.counts.empty());
    EXPECT_EQ(l.counts.back(), 0) << "a reply of whole buffers ends with one empty read";
  }
}

TEST_P(Transports, HttpsVerifiesTheServerAgainstTheTrustedCa) {
  const int port = Peers::Get().peer.https;
  struct Case {
    bool trustCa, allowErrors;
    bool ok;
  };
  // A trusted CA passes, an unknown CA fails, and an unknown CA passes again once certificate
  // errors are allowed. The last case shows that the failure of the second comes from the
  // verification and not from the connection.
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{false, true, true}}) {
    // The settings are put in place before the cache is made, so each case runs with a cache of
    // its own.
    Settings(c.allowErrors, false, std::uint64_t{2} << 30, c.trustCa);
    auto cache = MakeCache(GetParam(), Location(port, true));
    Receiver r;
    CLayer* layer = LoadNow(*cache, L"data?n=2000", &r);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(r.error == 0, c.ok) << c.trustCa << c.allowErrors << ": " << r.message;
    if (c.ok) {
      EXPECT_TRUE(LayerBytes(layer) == Pattern(2000));
    }
  }
}

TEST_P(Transports, PasswordsGoOverPlainHttpOnlyWhenAllowed) {
  SServerZavazuInfo loc = Location(Port());
  loc.objectName = L"sessioninfo";
  std::vector<std::uint8_t> reply;
  {
    auto cache = MakeCache(GetParam(), loc);
    // SetUp left the strict default in force, so the command is refused because it has a non-empty
    // password and goes over plain HTTP.
    EXPECT_THROW(cache->Request(L"login=jo&password=secret", reply), CBaseException);
  }
  // Second argument: passwords over HTTP are allowed now, and the same command to the same
  // location succeeds.
  Settings(false, true);
  auto cache = MakeCache(GetParam(), loc);
  EXPECT_TRUE(cache->Request(L"login=jo&password=secret", reply));
  // Over HTTPS it goes in any case.
  Settings(false, false);
  auto secure = MakeCache(GetParam(), Location(Peers::Get().peer.https, true));
  EXPECT_TRUE(secure->Request(L"login=jo&password=secret", reply));
}

TEST_P(Transports, ProxiesFromTheEnvironmentWithBypassRules) {
  // Nothing accepts connections on this port, so a load through the proxy fails and a load that
  // bypasses it succeeds. The error code therefore tells which way was taken.
  nettest::RefusingPort proxy;
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  plat::SetEnv(std::string_view("http_proxy"), url);
  struct Case {
    const char* noProxy;
    bool ok;
  };
  for (const Case c : {Case{"", false}, Case{"<local>", true}, Case{"127.0", true},
                       Case{"12*.1", true}, Case{"localhost", false}}) {
    plat::SetEnv(std::string_view("no_proxy"), std::string(c.noProxy));
    // Has to come after the variable is set and before the load, since the next request resolves
    // the proxy and keeps the choice.
    LibCurlCache::ResetProxy();
    auto cache = MakeCache(GetParam(), Location(Port()));
    Receiver r;
    LoadNow(*cache, L"data?n=10", &r);
    EXPECT_EQ(r.error == 0, c.ok) << "no_proxy=" << c.noProxy << ": " << r.message;
  }
}

// The last argument names the instances, giving for example
// "Both/Transports.LoadsFilesFromNginx/libcurl".
INSTANTIATE_TEST_SUITE_P(Both, Transports, ::testing::Values(WININET, LIBCURL),
                         [](const auto& info) { return std::string(FormName(info.param)); });

TEST(LibCurlTransport, RedirectsOnlyToTheSameServer) {
  // The plain tests from here on do not run the fixture's SetUp, so each checks the peers and sets
  // the settings itself.
  ASSERT_TRUE(Peers::Get().ok);
  Settings();
  LibCurlCache cache(Location(Peers::Get().peer.http), 0);
  Receiver same;
  CLayer* layer = LoadNow(cache, L"redirect-same", &same);
  EXPECT_EQ(same.error, 0) << same.message;
  EXPECT_TRUE(LayerBytes(layer) == Pattern(10));
  Receiver other;
  LoadNow(cache, L"redirect-other", &other);
  // A redirect to another server is not followed; its own status 302 becomes the error of the
  // load.
  EXPECT_EQ(other.error, 302) << other.message;
}

TEST(LibCurlTransport, SendsTheSessionCookieAndAgent) {
  ASSERT_TRUE(Peers::Get().ok);
  Settings();
  SServerZavazuInfo loc = Location(Peers::Get().peer.http);
  loc.objectName = L"echo-headers";
  SHttpLocation extra;
  extra.sessionId = L"S1D";
  LibCurlCache cache(loc, 0, extra);
  std::vector<std::uint8_t> reply;
  // With no body the command goes out as a GET, and the peer answers with the header lines it
  // received.
  cache.Request(reply, nullptr, 0, nullptr);
  const std::string head(reply.begin(), reply.end());
  EXPECT_NE(head.find("Cookie: JSESSIONID=S1D"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Zor3"), std::string::npos) << head;
}

TEST(LibCurlTransport, AStalledReplyTimesOut) {
  ASSERT_TRUE(Peers::Get().ok);
  Settings();
  // The factory's settings are shared by the process, so the old value is put back at the end. The
  // check in between is an EXPECT, which lets the test go on to that line after a failure.
  CCacheFactory::GetInstance()->GetSettings()->requestTimeout = 1500;
  LibCurlCache cache(Location(Peers::Get().peer.http), 0);
  Receiver r;
  LoadNow(cache, L"stall", &r);
  EXPECT_EQ(r.error, static_cast<int>(plat::ERROR_INTERNET_TIMEOUT)) << r.message;
  CCacheFactory::GetInstance()->GetSettings()->requestTimeout = 60000;
}

TEST(WinInetTransport, AStalledLoadIsClosedFromAnotherThread) {
  ASSERT_TRUE(Peers::Get().ok);
  Settings();
  CCacheFactory::GetInstance()->GetSettings()->requestTimeout = 300;
  CHttpCache cache(Location(Peers::Get().peer.http), 0);
  std::atomic<bool> done{false};
  // The factory's control thread does this for the caches it holds.
  std::thread control([&] {
    while (!done) {
      // This thread starts before the load, so the record and its layer may not exist yet; it
      // polls until they do.
      if (cache.GetFileCount() > 0)
        if (CFileInfo* f = cache.GetFileInfoAt(0))
          if (CLayer* l = f->GetDataLayer(0)) cache.AbortIfExpired(l);
      plat::Sleep(20);
    }
  });
  Receiver r;
  LoadNow(cache, L"stall", &r);
  // Must be set before the join, because the loop ends only on this flag. The join in turn comes
  // before the cache, which the thread uses, goes out of scope.
  done = true;
  control.join();
  // The load ends as cancelled and not as timed out, since its request is closed from outside.
  EXPECT_EQ(r.error, static_cast<int>(plat::ERROR_INTERNET_OPERATION_CANCELLED)) << r.message;
  CCacheFactory::GetInstance()->GetSettings()->requestTimeout = 60000;
}

TEST(WinInetTransport, TracesMaskLoginPasswordAndSession) {
  ASSERT_TRUE(Peers::Get().ok);
  // Passwords over plain HTTP must be allowed here, or the policy would refuse the command.
  Settings(false, true);
  // Static, because the hook is a plain function pointer and its lambda cannot capture locals.
  static std::mutex lock;
  static std::wstring traced;
  LogOutputHook.exchange([](const wchar_t* text, int) {
    std::lock_guard<std::mutex> hold(lock);
    traced += text;
  });
  SServerZavazuInfo loc = Location(Peers::Get().peer.http);
  loc.objectName = L"sessioninfo";
  CHttpCache cache(loc, 0);
  std::vector<std::uint8_t> reply;
  cache.Request(L"login=jo.smith&password=s3cret&exid=ABCDEF&study=1.2", reply);
  // The hook is taken out before the text is examined, so later traces no longer reach it; the
  // lock below covers a call still under way.
  LogOutputHook.exchange(nullptr);
  std::lock_guard<std::mutex> hold(lock);
  // Proves that the request was traced at all. Without it the checks for missing secrets would
  // also pass on an empty trace.
  EXPECT_NE(traced.find(L"study=1.2"), std::wstring::npos) << traced;
  for (const wchar_t* secret : {L"jo.smith", L"s3cret", L"ABCDEF"})
    EXPECT_EQ(traced.find(secret), std::wstring::npos) << traced;
}

}  // namespace
