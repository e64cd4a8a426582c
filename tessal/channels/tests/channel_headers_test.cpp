/*
 * Checks the text and length rules of CChannelHeaders directly on its maps, without a channel or a
 * connection. The first test follows one entry through Set, the two-step Get and removal. The
 * second feeds ParseBlock an HTTP response with cookies and then a socket block without them.
 */
#include "tessal/channels/network_channel.h"

#include <gtest/gtest.h>

using tsl::CChannelHeaders;

namespace {

TEST(ChannelHeadersTest, GetHeaderNegotiatesTheLengthWithTheTerminator) {
  HeaderMap map;
  ASSERT_EQ(CChannelHeaders::Set(map, L"RawType", L"abc"), S_OK);
  DWORD length = 0;
  // Found under another case, since the map compares names without regard to it.
  EXPECT_EQ(CChannelHeaders::Get(map, L"rawtype", nullptr, &length), S_OK);
  // Three characters and the terminator.
  EXPECT_EQ(length, 4u);
  wchar_t buffer[10] = {};
  length = 10;
  EXPECT_EQ(CChannelHeaders::Get(map, L"RawType", buffer, &length), S_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  // A short buffer gets a cut copy that still ends with a zero.
  length = 2;
  EXPECT_EQ(CChannelHeaders::Get(map, L"RawType", buffer, &length), S_OK);
  // Room for 2 leaves one character beside the zero.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(std::wstring(buffer), L"a");
  EXPECT_EQ(CChannelHeaders::Get(map, L"Missing", nullptr, &length), S_FALSE);
  EXPECT_EQ(CChannelHeaders::Get(map, L"", nullptr, &length),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CChannelHeaders::Get(map, L"RawType", nullptr, nullptr),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CChannelHeaders::Set(map, L"", L"x"), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  // A null value removes the entry, hence the empty map below.
  EXPECT_EQ(CChannelHeaders::Set(map, L"RawType", nullptr), S_OK);
  EXPECT_TRUE(map.empty());
}

TEST(ChannelHeadersTest, ResponseBlockParsing) {
  CChannelHeaders h;
  h.Cookies()[L"Old"] = L"kept";
  h.Headers()[L"Stale"] = L"gone";
  h.ParseBlock(
      L"HTTP/1.1 200 OK\r\nErrorNo:  0 \r\nX-Case: one\r\nx-case: two\r\n"
      L"Set-Cookie: Tessal_Cookie=first; Path=/\r\nSet-Cookie: Tessal_Cookie=second\r\n"
      L"Set-Cookie: flag\r\n\r\n",
      true);
  // The status line, ErrorNo and X-Case: "x-case" equals a name already there, the cookies go
  // elsewhere, and "Stale" was cleared.
  EXPECT_EQ(h.Headers().size(), 3u);
  EXPECT_EQ(h.Headers().count(L"HTTP/1.1 200 OK"), 1u);
  EXPECT_EQ(h.Headers()[L"ErrorNo"], L"0");
  EXPECT_EQ(h.Headers()[L"X-CASE"], L"one");
  EXPECT_EQ(h.Cookies()[L"Tessal_Cookie"], L"second");
  // A cookie without "=" is kept under its whole text with an empty value.
  EXPECT_EQ(h.Cookies()[L"flag"], L"");
  EXPECT_EQ(h.Cookies()[L"Old"], L"kept");

  // The socket form: a leading "?" is skipped and "Set-Cookie" is an ordinary header.
  CChannelHeaders s;
  s.ParseBlock(L"?Verb: GET\nSet-Cookie: a=b\nbare\n\n", false);
  EXPECT_EQ(s.Headers()[L"Verb"], L"GET");
  EXPECT_EQ(s.Headers()[L"Set-Cookie"], L"a=b");
  EXPECT_EQ(s.Headers().count(L"bare"), 1u);
  EXPECT_TRUE(s.Cookies().empty());
}

}  // namespace
