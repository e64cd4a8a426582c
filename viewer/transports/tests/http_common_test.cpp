// The texts both transports build: server and port, masks of secrets, the proxy bypass test.
#include "viewer/transports/http_common.h"

#include <gtest/gtest.h>

#include "viewer/foundation/exceptions.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// Without a port in the server text the kind decides: 443 for HTTPS, 80 for the other two. A port
// in the text wins over the kind, so "pacs:8080" over HTTPS gives 8080, and the host comes back
// without it.
TEST(HttpCommon, ServerAndPort) {
  struct Case {
    const wchar_t* server;
    int kind;
    const wchar_t* host;
    int port;
  };
  for (const Case& c : {Case{L"pacs", TRANSPORT_HTTPS, L"pacs", 443},
                        Case{L"pacs", TRANSPORT_HTTP, L"pacs", 80},
                        Case{L"pacs", TRANSPORT_TESSAL, L"pacs", 80},
                        Case{L"pacs:8080", TRANSPORT_HTTPS, L"pacs", 8080}}) {
    SServerZavazuInfo loc;
    loc.server = c.server;
    loc.transportKind = c.kind;
    std::wstring host;
    EXPECT_EQ(GetServer(loc, host), c.port) << c.server;
    EXPECT_EQ(host, c.host);
  }
  // The slash is put in only between two non-empty parts.
  EXPECT_EQ(JoinObject(L"base", L"gettest"), L"base/gettest");
  EXPECT_EQ(JoinObject(L"", L"gettest"), L"gettest");
  EXPECT_EQ(JoinObject(L"base", L""), L"base");
}

TEST(HttpCommon, SecretsAreMasked) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  // A value ends at "&", "?", a blank or a line break, which stay in place. An empty value gets no
  // mask, and a key that is not a known secret, such as "secret", is left alone.
  for (const Case& c : {
           Case{L"login=jo&password=pw&study=1", L"login=***&password=***&study=1"},
           Case{L"/getimage;jsessionid=ABC?exid=DEF&url=x", L"/getimage;jsessionid=***?exid=***&url=x"},
           Case{L"SessionID=1 WebSessionID=2\n", L"SessionID=*** WebSessionID=***\n"},
           Case{L"pwd=&a=b", L"pwd=&a=b"},
           Case{L"nothing secret=here", L"nothing secret=here"},
       }) {
    EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
  }
}

TEST(HttpCommon, PasswordPolicy) {
  STransportSettings s;
  SetTransportSettings(s);
  EXPECT_THROW(CheckPasswordPolicy(false, L"login=a&password=b"), CRuntimeException);
  // An empty password counts as none, so it passes over plain HTTP.
  EXPECT_NO_THROW(CheckPasswordPolicy(false, L"login=a&password=&x=1"));
  EXPECT_NO_THROW(CheckPasswordPolicy(true, L"login=a&password=b"));
  s.allowPasswordOverHttp = true;
  SetTransportSettings(s);
  EXPECT_NO_THROW(CheckPasswordPolicy(false, L"login=a&password=b"));
  // The settings are shared by the process; defaults are put back for the tests that follow.
  SetTransportSettings(STransportSettings());
}

TEST(HttpCommon, ProxyBypassRules) {
  struct Case {
    const char* url;
    std::vector<std::string> bypass;
    bool bypassed;
  };
  // One list entry can hold several rules split by ";", as "x;a" shows, and "*" stands for any run
  // of characters.
  const Case cases[] = {
      {"http://localhost:80/x", {"<local>"}, true},
      {"http://127.0.0.1:80/x", {"<local>"}, true},
      {"http://10.100.0.5:80/x", {"10.1"}, true},  // a prefix, not a whole name
      {"http://10.200.0.5:80/x", {"10.1"}, false},
      {"http://pacs.example.org:80/", {"*.example.org"}, true},
      {"http://pacs.example.org:80/", {"pacs*org*"}, true},
      {"http://pacs.example.org:80/", {"pacs*net"}, false},
      {"http://a:80/", {"x;a"}, true},
      {"http://Pacs:80/", {"pacs"}, false},  // case-sensitive
      {"http://pacs:80/", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostBypassed(c.url, c.bypass), c.bypassed) << c.url;
}

// The names are C strings, so EXPECT_STREQ is needed to compare their characters and not their
// addresses.
TEST(HttpCommon, ProxyErrorNames) {
  EXPECT_STREQ(ProxyErrorName(12180), "ERROR_WINHTTP_AUTODETECTION_FAILED");
  EXPECT_STREQ(ProxyErrorName(2), "The error is ERROR_FILE_NOT_FOUND");
  EXPECT_STREQ(ProxyErrorName(1), "Look up error in header file.");
}

}  // namespace
