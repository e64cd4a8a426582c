/*
 * Splits, trims, converts and percent-codes text, and adds a random number in a range and two
 * network lookups. Most text helpers work in place on the caller's string and return the same
 * reference, so calls can be nested as in trim. The URL decoder is built from trim, make_upper and
 * Replace, and the order in which it applies them decides its result. The only state kept between
 * calls is the random generator's, which is atomic and seeded on first use. Encoding conversions
 * and lookups are left to the plat functions.
 */
#include "tessal/base/text_helpers.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/net/netinfo.h"
#include "tessal/base/trace.h"

namespace {

bool IsWhite(wchar_t c) {
  return (c >= 9 && c <= 13) || c == 32;
}

bool IsDelimiter(wchar_t c, const wchar_t* delimiters) {
  for (const wchar_t* d = delimiters; *d; ++d)
    if (*d == c) return true;
  return false;
}

// Searching on behind the inserted text makes the loop end even when to contains from: "a" to "aa"
// turns "aba" into "aabaa". An empty from would match at every position, hence the early return.
// from and to are read again on each round, so neither may be the text itself.
template <class S>
S& ReplaceAll(S& text, const S& from, const S& to) {
  if (from.empty()) return text;
  for (std::size_t pos = text.find(from); pos != S::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

std::vector<std::wstring>& tsl_parse_string2vector(const wchar_t* text, const wchar_t* delimiters,
                                                   std::vector<std::wstring>& out) {
  // Clears before reading, so text must not point into a string that out holds.
  out.clear();
  if (!text || !*text || !delimiters || !*delimiters) return out;
  const wchar_t* start = text;
  for (const wchar_t* p = text;; ++p) {
    if (*p == 0 || IsDelimiter(*p, delimiters)) {
      // The terminator closes the last piece just as a delimiter does. Two delimiters in a row
      // leave p equal to start, so "a,,b" gives "a" and "b".
      if (p > start) out.emplace_back(start, p);
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return out;
}

std::vector<std::wstring>& tsl_parse_string2vector_fixed_count(const wchar_t* text,
                                                               const wchar_t* delimiters,
                                                               std::vector<std::wstring>& out,
                                                               unsigned maxCount, int* more) {
  if (more) *more = 0;
  out.clear();
  if (!text || !*text || !delimiters || !*delimiters) return out;
  const wchar_t* start = text;
  for (const wchar_t* p = text;; ++p) {
    if (*p == 0) {
      out.emplace_back(start, p);
      break;
    }
    if (IsDelimiter(*p, delimiters)) {
      out.emplace_back(start, p);
      start = p + 1;
      // Tested only after a delimiter: with maxCount 2, "a,b" ends at the terminator and leaves
      // *more at 0, while "a,b,c" gives "a" and "b" and sets it to 1.
      if (maxCount != 0 && out.size() >= maxCount) {
        if (more) *more = 1;
        break;
      }
    }
  }
  return out;
}

std::wstring tsl_trim(std::wstring text) {
  const std::size_t first = text.find_first_not_of(L" \t\n");
  if (first == std::wstring::npos) return std::wstring();
  // Cannot be npos: the character at first is neither space nor tab, so last is at least first. A
  // line feed stops this search, so "\n a \n" becomes "a \n".
  const std::size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

std::wstring& trim_left(std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  text.erase(0, i);
  return text;
}

std::wstring& trim_right(std::wstring& text) {
  std::size_t n = text.size();
  while (n > 0 && IsWhite(text[n - 1])) --n;
  text.erase(n);
  return text;
}

std::wstring& trim(std::wstring& text) {
  return trim_right(trim_left(text));
}

std::wstring& make_lower(std::wstring& text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::wstring& make_upper(std::wstring& text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

std::wstring& Replace(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  return ReplaceAll(text, from, to);
}

std::string& Replace(std::string& text, const std::string& from, const std::string& to) {
  return ReplaceAll(text, from, to);
}

wchar_t* ConvertUTF8ToWS(const unsigned char* utf8, int byteCount, int* outBytes) {
  if (!utf8 || byteCount <= 0 || !outBytes) return nullptr;
  std::wstring wide;
  const std::string_view bytes(reinterpret_cast<const char*>(utf8),
                               static_cast<std::size_t>(byteCount));
  // The length is explicit, so a zero byte inside the input does not end it. An empty result
  // counts as a failure, so no zero-length buffer is handed out.
  if (!plat::TryUtf8ToWide(bytes, wide) || wide.empty()) {
    *outBytes = 0;
    return nullptr;
  }
  auto* out = new wchar_t[wide.size()];
  std::wmemcpy(out, wide.data(), wide.size());
  *outBytes = static_cast<int>(wide.size() * sizeof(wchar_t));
  return out;
}

unsigned char* ConvertWSToUTF8(const wchar_t* text, int charCount, int* outBytes) {
  if (!text || charCount <= 0 || !outBytes) return nullptr;
  std::string utf8;
  if (!plat::TryWideToUtf8(std::wstring_view(text, static_cast<std::size_t>(charCount)), utf8) ||
      utf8.empty()) {
    *outBytes = 0;
    return nullptr;
  }
  auto* out = new unsigned char[utf8.size()];
  std::memcpy(out, utf8.data(), utf8.size());
  *outBytes = static_cast<int>(utf8.size());
  return out;
}

std::wstring zor_from_utf8(const char* utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  return plat::Utf8ToWide(utf8);
}

std::string zor_to_utf8(const wchar_t* text) {
  if (!text || !*text) return std::string();
  return plat::WideToUtf8(text);
}

// ---- URL texts

namespace {

// The first 16 characters are the hexadecimal digits; the 21 after them are escaped.
constexpr wchar_t kEscapeSet[] = L"0123456789ABCDEF\"<>%\\^[]`+$,@:;/!#?=&";

bool MustEscape(wchar_t c) {
  if (c < 33 || c > 122) return true;
  // Skips the 16 digits, which are in the array only for ZorUrlEncode to index.
  for (const wchar_t* e = kEscapeSet + 16; *e; ++e)
    if (*e == c) return true;
  return false;
}

}  // namespace

std::wstring ZorUrlEncode(const wchar_t* text) {
  std::wstring out;
  if (!text) return out;
  for (const wchar_t* p = text; *p; ++p) {
    if (!MustEscape(*p)) {
      out += *p;
      continue;
    }
    auto v = static_cast<std::uint32_t>(*p);
    wchar_t digits[8];
    int n = 0;
    do {
      // Digits come out lowest first and are appended in reverse. A space (32) gives '0', '2' and
      // so "%20"; a tab (9) gives one digit and is padded to "%09". The value is that of the
      // wchar_t itself, not of UTF-8 bytes, so U+20AC gives "%20AC". Eight places hold any 32-bit
      // value.
      digits[n++] = kEscapeSet[v & 15];
      v >>= 4;
    } while (v != 0);
    if (n < 2) digits[n++] = L'0';
    out += L'%';
    while (n > 0) out += digits[--n];
  }
  return out;
}

std::wstring ZorNameNoPercents(const wchar_t* text, bool keepQuery, bool upperCase,
                               std::wstring* query, bool firstMark) {
  std::wstring s = text ? text : L"";
  // Trimming comes before decoding, so a space that came from "%20" at either end stays.
  // Upper-casing also comes first, so with upperCase "%2f" is matched as "%2F".
  trim(s);
  if (upperCase) make_upper(s);
  static const wchar_t* const kEscapes[][2] = {
      {L"%25", L"%"}, {L"%20", L" "}, {L"%40", L"@"},  {L"%3B", L";"}, {L"%2F", L"/"},
      {L"%3F", L"?"}, {L"%3A", L":"}, {L"%26", L"&"},  {L"%3D", L"="}, {L"%2B", L"+"},
      {L"%24", L"$"}, {L"%2C", L","}, {L"%5C", L"\\"},
  };
  // Each pair runs over the whole text before the next one, so the order of the table matters:
  // "%2520" becomes "%20" in the first pass and a space in the second.
  for (const auto& e : kEscapes) Replace(s, e[0], e[1]);
  if (!keepQuery) {
    // Runs on the decoded text, so a '?' from "%3F" counts too. "a?b?c" is cut to "a?b" with "c"
    // in *query, or with firstMark to "a" with "b?c". When nothing is cut, *query keeps its old
    // value.
    std::size_t mark = s.find(L'?');
    if (!firstMark && mark != std::wstring::npos) mark = s.find(L'?', mark + 1);
    if (mark != std::wstring::npos && mark > 0) {
      if (query) *query = s.substr(mark + 1);
      s.erase(mark);
    }
  }
  return s;
}

std::wstring ZorUrlDecode(const wchar_t* text) {
  // With keepQuery true the query and firstMark arguments have no effect.
  return ZorNameNoPercents(text, true, false, nullptr, false);
}

// ---- numbers

namespace {

// The run-time library's linear congruential generator with its 15-bit output.
std::atomic<std::uint32_t> g_randState{0};
std::once_flag g_randSeeded;

int Rand15() {
  std::call_once(g_randSeeded, [] { g_randState.store(plat::TickCount()); });
  std::uint32_t state = g_randState.load();
  std::uint32_t next;
  // If another thread moved the state on, the exchange fails, reloads state and the step is
  // computed again, so two threads do not both use the same step. From state 1 the next state is
  // 2745024, and its upper bits give 41.
  do {
    next = state * 214013u + 2531011u;
  } while (!g_randState.compare_exchange_weak(state, next));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

}  // namespace

int RangedRand(int low, int high) {
  const double r = Rand15();
  const double span = static_cast<double>(high) - static_cast<double>(low);
  // In double throughout: the step alone may not fit an int (low -2^31, high 2^31 - 1).
  return static_cast<int>(static_cast<double>(low) + std::trunc(r / 32768.0 * span));
}

// ---- network

int LoadLocalIPs(std::set<std::wstring>& ips) {
  std::vector<std::string> addresses;
  // On failure the result is 0 and ips stays as it was, whatever it already held.
  if (!plat::LocalIPv4Addresses(addresses)) return 0;
  for (const std::string& a : addresses) {
    if (a.empty() || a == "0.0.0.0") continue;
    ips.insert(plat::Utf8ToWide(a));
  }
  return static_cast<int>(ips.size());
}

bool getnameinfoEx(const char* host, char* name) {
  if (!host) {
    dprintfW(1, L"Input name value is NULL");
    return false;
  }
  if (!name) return false;
  std::string found;
  switch (plat::HostNameOf(host, found)) {
    case plat::HostLookup::kNoAddress:
      dprintfW(1, L"[getnameinfoEx - getaddrinfo] Unable to resolve host address\n");
      return false;
    case plat::HostLookup::kNoName:
      dprintfW(1, L"[getnameinfoEx - getnameinfo] Unable to resolve host address\n");
      return false;
    case plat::HostLookup::kOk:
      break;
  }
  constexpr std::size_t kNameSize = 1025;
  // Cuts a longer name to 1024 bytes, which leaves room for the terminator in the caller's buffer.
  const std::size_t n = found.size() < kNameSize - 1 ? found.size() : kNameSize - 1;
  std::memcpy(name, found.data(), n);
  name[n] = '\0';
  dprintfA(2, "[getnameinfoEx - getnameinfo] Host Name: %s\n", name);
  return true;
}
