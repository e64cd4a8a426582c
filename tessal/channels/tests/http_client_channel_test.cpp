/*
 * Runs the HTTP client channel against a python3 peer started in its http mode, and compares what
 * the channel reports with what the peer recorded. The usual order is connect, set headers and
 * cookies, send the request, read the header, then read the body in exact counts. Headers and
 * cookies stay in the channel between exchanges, so what one response leaves there shapes the next
 * request. The last test breaks this flow from a second thread and expects the channel to refuse
 * further use.
 */
#include "tessal/channels/http_client_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"

using wiretest::Peer;
using wiretest::TraceCapture;

namespace {

const std::string kPeer = std::string(ZOR_TEST_DATA) + "/wire_peer.py";

struct Channel {
  Channel() {
    tsl::TslRegisterChannelClasses();
    void* p = nullptr;
    EXPECT_EQ(TessalCreateInstance(CLSID_HttpClientChannel, nullptr, 0,
                                   tsl::IID_IClientNetworkChannel, &p),
              S_OK);
    c = static_cast<tsl::IClientNetworkChannel*>(p);
  }
  ~Channel() { c->Release(); }
  tsl::IClientNetworkChannel* operator->() const { return c; }
  tsl::IClientNetworkChannel* c = nullptr;
};

std::wstring Get(HRESULT (tsl::INetworkChannel::*get)(const wchar_t*, wchar_t*, DWORD*),
                 tsl::INetworkChannel* c, const wchar_t* name) {
  DWORD length = 0;
  if ((c->*get)(name, nullptr, &length) != S_OK) return L"<none>";
  std::wstring value(length, L'\0');
  (c->*get)(name, value.data(), &length);
  value.resize(length ? length - 1 : 0);
  return value;
}

class HttpChannelTest : public ::testing::Test {
 protected:
  // Port() waits for the peer's port file and gives 0 if the peer did not come up; the ASSERT then
  // keeps the test body from running.
  void SetUp() override {
    port = peer.Port();
    ASSERT_GT(port, 0);
  }
  Peer peer{kPeer, "http"};
  int port = 0;
};

TEST_F(HttpChannelTest, CommandPostCarriesHeadersCookiesAndBody) {
  Channel ch;
  ASSERT_EQ(ch->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
  EXPECT_TRUE(ch->IsConnected());
  ch->SetHeader(L"Content-Type", L"application/raw");
  ch->SetHeader(L"RawType", L"TEXT");
  ch->SetHeader(L"RawSize", L"3");
  ch->SetCookie(L"X-Orpheon-Backend", L"b1");
  ch->SetCookie(L"Tessal_Cookie", L"abc");
  ASSERT_EQ(ch->SendRequest(L"POST", "hi\0", 3), S_OK);
  ASSERT_EQ(ch->ReadHeader(), S_OK);
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetHeader, ch.c, L"TessalSession"), L"sess:7");
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetHeader, ch.c, L"X-Case"), L"one");
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetHeader, ch.c, L"Set-Cookie"), L"<none>");
  // Response cookies are merged into those set before the request: Tessal_Cookie changes from abc
  // to second, flag appears with an empty value, and X-Orpheon-Backend is still b1.
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetCookie, ch.c, L"Tessal_Cookie"), L"second");
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetCookie, ch.c, L"flag"), L"");
  EXPECT_EQ(Get(&tsl::INetworkChannel::GetCookie, ch.c, L"X-Orpheon-Backend"), L"b1");
  tsl::IString* text = nullptr;
  wchar_t separator = 0;
  ASSERT_EQ(ch->GetCookies(&text, &separator), S_OK);
  // The order ignores case: by plain character codes flag would come after both names that start
  // with a capital.
  EXPECT_EQ(std::wstring(text->GetText()), L"flag=\nTessal_Cookie=second\nX-Orpheon-Backend=b1\n");
  text->Release();

  // The map now holds the response's headers; an empty value takes one out of the next
  // request. An error_message header fails the exchange.
  ch->SetHeader(L"X-Case", L"");
  ch->SetHeader(L"Content-Type", L"application/raw");
  EXPECT_EQ(ch->SendRequest(L"POST", "fail", 4), E_FAIL);
  EXPECT_EQ(ch->Close(), S_OK);
  // Reads the record as it stands; Output() would first wait for the peer process to end.
  const std::string seen = peer.OutputNow();
  EXPECT_NE(seen.find("POST /Tessal? ua=Tessal ct=application/raw raw=TEXT size=3 "
                      "cookie=Tessal_Cookie=abc;X-Orpheon-Backend=b1 body=b'hi\\x00'"),
            std::string::npos)
      << seen;
  // RawType and RawSize were set for the first request only and do not go out again, while
  // Content-Type had to be set anew.
  EXPECT_NE(seen.find("ct=application/raw raw=None size=None "
                      "cookie=flag=;Tessal_Cookie=second;X-Orpheon-Backend=b1 body=b'fail'"),
            std::string::npos)
      << seen;
}

TEST_F(HttpChannelTest, StreamedGetReadsExactCounts) {
  Channel ch;
  ASSERT_EQ(ch->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
  ch->SetHeader(L"Content-Type", L"application/raw");
  ch->SetHeader(L"TessalSession", L"data:1");
  ASSERT_EQ(ch->SendRequest(L"GET", nullptr, 0), S_OK);
  ASSERT_EQ(ch->ReadHeader(), S_OK);
  std::string first(58, '\0');
  // 58 and 299942 bytes make up the 300000 expected, so the second read must go on exactly where
  // the first stopped.
  std::string rest(300000 - 58, '\0');
  ASSERT_EQ(ch->ReadData(first.data(), 58), S_OK);
  ASSERT_EQ(ch->ReadData(rest.data(), static_cast<std::uint32_t>(rest.size())), S_OK);
  const std::string all = first + rest;
  bool same = true;
  // Byte i must be i modulo 253. As 256 is no multiple of 253, data shifted by a power of two
  // would not match the pattern.
  for (std::size_t i = 0; i < all.size(); ++i) same &= static_cast<unsigned char>(all[i]) == i % 253;
  EXPECT_TRUE(same);
  char more = 0;
  EXPECT_EQ(ch->ReadData(&more, 1), E_FAIL);  // the body has ended
  EXPECT_EQ(ch->ReadData(&more, 0), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
}

TEST_F(HttpChannelTest, AbortEndsABlockedReadQuietly) {
  Channel ch;
  ASSERT_EQ(ch->Connect(L"127.0.0.1", static_cast<std::uint16_t>(port), false, 0), S_OK);
  ch->SetHeader(L"TessalSession", L"stall:1");
  ASSERT_EQ(ch->SendRequest(L"GET", nullptr, 0), S_OK);
  TraceCapture trace;
  std::atomic<bool> done{false};
  // A plain variable is enough here because it is read only after join(); done is atomic because
  // it is read while the thread runs.
  HRESULT result = S_OK;
  std::thread reader([&] {
    char buffer[58];
    result = ch->ReadData(buffer, 58);
    done = true;
  });
  plat::Sleep(300);
  EXPECT_FALSE(done.load());
  const std::uint64_t start = plat::TickCount64();
  ch->Abort();
  reader.join();
  EXPECT_LT(plat::TickCount64() - start, 3000u);
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(trace.Count(L"CHttpClientChannel::ReadData()"), 0);
  // An abort is final: even Connect is refused for the channel's state.
  EXPECT_EQ(ch->ReadHeader(), static_cast<HRESULT>(ERROR_INVALID_STATE));
  EXPECT_EQ(ch->Connect(L"127.0.0.1", 1, false, 0), static_cast<HRESULT>(ERROR_INVALID_STATE));
}

}  // namespace
