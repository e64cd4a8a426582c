/*
 * Checks the building of request texts: values are escaped, keys are written as given, and the
 * parameters come out sorted by key. Escaping is compared with Python's own quoting, run as a
 * child process, so the expected strings need not be written by hand. The remaining tests compare
 * whole texts.
 */
#include "viewer/cache/request_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/text.h"

namespace {

// python3's quote(bytes, safe='-._~') of the value's Windows-1252 bytes.
std::string PythonQuote(const std::wstring& value) {
  const std::string bytes = plat::WideToAnsi(value);
  // The bytes travel as hex digits, so quotes, line breaks and other special characters in a value
  // never reach the shell.
  std::string hex;
  // unsigned char matters: a signed 0x80 would widen to ffffff80, and the three-byte buffer would
  // keep "ff".
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  const std::string cmd =
      "python3 -c \"import sys,urllib.parse;sys.stdout.write(urllib.parse.quote(bytes.fromhex('" +
      hex + "'),safe='-._~'))\"";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<no python3>";
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(RequestUrl, EscapingAgreesWithPythonQuote) {
  // Values are escaped as Windows-1252 bytes, not UTF-8: the euro sign is the one byte 0x80 and
  // becomes %80.
  const std::vector<std::wstring> values = {
      L"jo smith", L"", L"a&b=c?d/e%f", L"plain-._~Text09", L"Müller café", L"€‰Ÿ",
      L"tab\there\nline", L"+,;:@!$'()*[]{}|\\^`\"<>#", L"日本", L"\x7f\x80\x81\xff",
      L"1.2.840.10008.5.1.4.1.1.2"};
  for (const std::wstring& v : values) {
    EXPECT_EQ(plat::WideToUtf8(EscapeRequestValue(v)), PythonQuote(v)) << plat::WideToUtf8(v);
  }
}

TEST(RequestUrl, SortedEscapedValuesPlainKeys) {
  CRequestUrl url;
  url.AddParam(L"login", L"jo smith");
  // An empty value still writes its key and the equals sign.
  url.AddParam(L"institution", L"");
  url.AddParam(L"nat", true);
  EXPECT_STREQ(url.GetUrl(), L"institution=&login=jo%20smith&nat=1");

  CRequestUrl order(L"?");
  // The order goes by code, so capitals come first: C (0x43), S (0x53), a (0x61), s (0x73). The
  // prefix is put in front without a separator.
  order.AddParam(L"study", 1);
  order.AddParam(L"ScreenSizeX", 1280);
  order.AddParam(L"CompareMode", false);
  order.AddParam(L"a&=?/%", L"&=?/%");
  EXPECT_STREQ(order.GetUrl(), L"?CompareMode=0&ScreenSizeX=1280&a&=?/%=%26%3D%3F%2F%25&study=1");
}

TEST(RequestUrl, NumbersFirstValueWinsAndRepeatableText) {
  CRequestUrl url(L"base");
  url.AddParam(L"s", -5);
  url.AddParam(L"u", 4294967295u);
  url.AddParam(L"l", -7L);
  url.AddParam(L"z", 0);
  // The key already holds -5, so neither this call nor SetParam below changes it.
  url.AddParam(L"s", 9);
  url.SetParam(L"s", L"x");
  const std::wstring first = url.GetUrl();
  EXPECT_EQ(first, L"basel=-7&s=-5&u=4294967295&z=0");
  EXPECT_EQ(std::wstring(url.GetUrl()), first);
  // Clear also drops the prefix "base", not just the parameters.
  url.Clear();
  EXPECT_STREQ(url.GetUrl(), L"");
}

TEST(RequestUrl, KeysOrderAsUtf16CodeUnits) {
  // U+1F600 is a surrogate pair in UTF-16 (0xD83D...), so it sorts before U+FF21.
  CRequestUrl url;
  // Compared as whole code points, 0xFF21 would come before 0x1F600; as UTF-16 units 0xD83D is
  // below 0xFF21, so the order turns round.
  url.AddParam(L"\xFF21", 1);
  url.AddParam(L"\x1F600", 2);
  url.AddParam(L"Z", 3);
  url.AddParam(L"a", 4);
  const std::wstring text = url.GetUrl();
  EXPECT_EQ(text, std::wstring(L"Z=3&a=4&\x1F600=2&\xFF21=1"));
}

}  // namespace
