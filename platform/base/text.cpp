/*
 * Converts text between encodings one code point at a time and compares it without regard to case.
 * The work is done by helpers that append to the output, put U+FFFD in place of bad input and
 * return whether the input was clean; the plain functions ignore that result, the Try forms act on
 * it. UTF-8 and UTF-16 are converted into each other by way of wide text, so the code needs a
 * wchar_t that holds a whole code point. The only shared state is the locale object made on first
 * use for case mapping.
 */
#include "platform/base/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

// The leak checker's suppressions for every program (this file is linked into all of them):
// the font configuration and D-Bus libraries allocate once per process, Qt keeps per-thread font
// caches for threads it did not start, and OpenSSL keeps per-thread error state for threads that
// end without telling it; the CTN DICOM library drops the element it was reading when it refuses
// a stream. None of these is ours.
extern "C" const char* __lsan_default_suppressions() {
  // The leak checker finds this function by its exact C name. Each line is matched against the
  // function, source file and module names of a leak's call stack.
  return "leak:libfontconfig\nleak:libdbus-1\nleak:libQt6Gui.so\nleak:libcrypto.so\n"
         "leak:newElementItem\n";
}

namespace plat {

namespace {

constexpr char32_t kBad = 0xFFFD;

// Decodes UTF-8, calling emit for each scalar value or U+FFFD; returns false when any
// replacement was made.
template <typename Emit>
bool DecodeUtf8(std::string_view s, Emit emit) {
  bool ok = true;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      emit(b);
      ++i;
      continue;
    }
    int need;
    std::uint32_t cp;
    // Bounds for the next continuation byte only. Some lead bytes narrow them for the first one,
    // and the loop then widens them again.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; F5 and above
    // would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      emit(kBad);
      ok = false;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    for (; got < need && j < n; ++got, ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) break;
      // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (got == need) {
      emit(cp);
    } else {
      // The maximal subpart ends before the offending byte, which starts afresh.
      emit(kBad);
      ok = false;
    }
    // j is at least i + 1, so the loop always advances. For E2 82 41 it stops at 41, which is then
    // decoded as A; for ED A0 80 it stops at A0, so three replacements result.
    i = j;
  }
  return ok;
}


bool WideToUtf8Impl(std::wstring_view w, std::string& out) {
  bool ok = true;
  out.reserve(out.size() + w.size());
  for (wchar_t wc : w) {
    // A negative wchar_t turns into a huge unsigned value here, which IsScalar rejects. The check
    // must come before AppendUtf8, which has none.
    auto c = static_cast<std::uint32_t>(wc);
    if (!IsScalar(c)) {
      c = kBad;
      ok = false;
    }
    AppendUtf8(out, c);
  }
  return ok;
}

bool Utf16ToWideImpl(std::u16string_view s, std::wstring& out) {
  bool ok = true;
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    // The test of i + 1 keeps a high surrogate at the very end from reading past the text. Pairs
    // must be tried first, as the next branch takes any surrogate for a lone one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Uses up one unit only, so a character after a lone high surrogate is kept.
      out += static_cast<wchar_t>(kBad);
      ok = false;
    } else {
      out += static_cast<wchar_t>(u);
    }
  }
  return ok;
}

bool WideToUtf16Impl(std::wstring_view w, std::u16string& out) {
  bool ok = true;
  out.reserve(out.size() + w.size());
  for (wchar_t wc : w) {
    auto c = static_cast<std::uint32_t>(wc);
    if (!IsScalar(c)) {
      c = kBad;
      ok = false;
    }
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower
      // ten bits 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return ok;
}

// Windows-1252 bytes 0x80-0x9F.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

int AnsiByte(std::uint32_t c) {
  // U+0080 to U+009F must not pass straight through, since most of those bytes mean other
  // characters. The table lets just the five undefined ones map to themselves; U+0080 ends up as
  // -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == c) return 0x80 + i;
  return -1;
}

locale_t CaseLocale() {
  // Created once, even when several threads arrive together, and kept until the process ends. If
  // newlocale fails, the null result makes ToUpper and ToLower leave non-ASCII characters alone.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

bool IsScalar(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  // Expects a scalar value and does not check it: a surrogate would be encoded like any other
  // value. U+03A9 takes two bytes, 0xC0 | 0x0E = CE and 0x80 | 0x29 = A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](std::uint32_t c) { out += static_cast<wchar_t>(c); });
  return out;
}

bool TryUtf8ToWide(std::string_view utf8, std::wstring& out) {
  out.clear();
  out.reserve(utf8.size());
  if (DecodeUtf8(utf8, [&](std::uint32_t c) { out += static_cast<wchar_t>(c); })) return true;
  // Decoding runs on past an error, so the text gathered by then has to be thrown away.
  out.clear();
  return false;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  WideToUtf8Impl(wide, out);
  return out;
}

bool TryWideToUtf8(std::wstring_view wide, std::string& out) {
  out.clear();
  if (WideToUtf8Impl(wide, out)) return true;
  out.clear();
  return false;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
  std::wstring out;
  Utf16ToWideImpl(utf16, out);
  return out;
}

bool TryUtf16ToWide(std::u16string_view utf16, std::wstring& out) {
  out.clear();
  if (Utf16ToWideImpl(utf16, out)) return true;
  out.clear();
  return false;
}

std::u16string WideToUtf16(std::wstring_view wide) {
  std::u16string out;
  WideToUtf16Impl(wide, out);
  return out;
}

bool TryWideToUtf16(std::wstring_view wide, std::u16string& out) {
  out.clear();
  if (WideToUtf16Impl(wide, out)) return true;
  out.clear();
  return false;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Bad bytes are already U+FFFD after the first step, so the second finds nothing to replace.
  return WideToUtf16(Utf8ToWide(utf8));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return WideToUtf8(Utf16ToWide(utf16));
}

bool IsValidUtf8(std::string_view bytes) {
  // Runs the same decoder with the output dropped, so its verdict cannot differ from that of
  // TryUtf8ToWide.
  return DecodeUtf8(bytes, [](std::uint32_t) {});
}

std::wstring AnsiToWide(std::string_view ansi) {
  std::wstring out;
  out.reserve(ansi.size());
  for (char ch : ansi) {
    // Without the unsigned type, bytes from 0x80 up could be negative and miss the table range.
    const auto b = static_cast<unsigned char>(ch);
    out += static_cast<wchar_t>(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b);
  }
  return out;
}

std::string WideToAnsi(std::wstring_view wide, bool* usedDefault) {
  std::string out;
  out.reserve(wide.size());
  bool used = false;
  for (wchar_t wc : wide) {
    const int b = AnsiByte(static_cast<std::uint32_t>(wc));
    // A question mark that was already in the text does not set the flag.
    if (b < 0) used = true;
    out += static_cast<char>(b < 0 ? '?' : b);
  }
  if (usedDefault) *usedDefault = used;
  return out;
}

std::wstring DecodeText(std::string_view bytes, bool* utf8) {
  bool isUtf8 = true;
  std::wstring out;
  // The mark settles the matter: bad bytes after it become U+FFFD and the text still counts as
  // UTF-8, with no fallback to Windows-1252. Without a mark, one bad sequence sends the whole text
  // to AnsiToWide. Plain ASCII and empty input count as UTF-8.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    out = Utf8ToWide(bytes.substr(3));
  } else if (!TryUtf8ToWide(bytes, out)) {
    isUtf8 = false;
    out = AnsiToWide(bytes);
  }
  if (utf8) *utf8 = isUtf8;
  return out;
}

wchar_t ToUpper(wchar_t c) {
  // ASCII is handled without the locale, so it folds even when CaseLocale has none to give.
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 32);
  if (static_cast<std::uint32_t>(c) < 0x80) return c;
  const locale_t loc = CaseLocale();
  return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

wchar_t ToLower(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
  if (static_cast<std::uint32_t>(c) < 0x80) return c;
  const locale_t loc = CaseLocale();
  return loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so a negative wchar_t sorts last. Because upper case is compared,
    // "abc" comes before "ABD", although a lower-case a is the greater code.
    const auto x = static_cast<std::uint32_t>(ToUpper(a[i]));
    const auto y = static_cast<std::uint32_t>(ToUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is the beginning of the other, and the shorter sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  // Differing lengths can be ruled out at once, because ToUpper maps one character to exactly one.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace plat
