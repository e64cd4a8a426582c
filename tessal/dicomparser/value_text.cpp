/*
 * Turns the raw bytes of a parsed element into wide text, and converts such text to an integer or
 * to UTF-8. AppendValue picks the route from the event's flags and value representation: nothing,
 * the representation's name, a string or a list of numbers. String bytes pass through Put,
 * directly or by way of PutUtf8, so that reserved characters become spaces. Numbers are assembled
 * by ReadUnsigned in the event's byte order and mostly printed by PutNumber. The functions keep no
 * state: the caller passes the result of CharsetOf to the later AppendValue calls.
 */
#include "tessal/dicomparser/value_text.h"

#include <charconv>
#include <cstring>

#include "tessal/dicomparser/stream_parser.h"

namespace dicomparser {

namespace {

// A representation that is neither bulk, nor listed here, nor given a size in AppendValue yields
// no text.
bool IsStringVr(Vr v) {
  switch (v) {
    case vr::AE:
    case vr::AS:
    case vr::CS:
    case vr::DA:
    case vr::DS:
    case vr::DT:
    case vr::IS:
    case vr::LO:
    case vr::LT:
    case vr::PN:
    case vr::SH:
    case vr::ST:
    case vr::TM:
    case vr::UC:
    case vr::UI:
    case vr::UR:
    case vr::UT:
      return true;
    default:
      return false;
  }
}

// Leading spaces carry no meaning in these.
bool TrimsLeading(Vr v) {
  // LT, PN, ST, UC, UR and UT are strings too but keep their leading spaces; their trailing
  // padding is still cut.
  switch (v) {
    case vr::AE:
    case vr::AS:
    case vr::CS:
    case vr::DA:
    case vr::DS:
    case vr::DT:
    case vr::IS:
    case vr::LO:
    case vr::SH:
    case vr::TM:
    case vr::UI:
      return true;
    default:
      return false;
  }
}

// Strings outside this list are decoded one byte to one character even when the character set is
// UTF-8.
bool UsesCharset(Vr v) {
  switch (v) {
    case vr::SH:
    case vr::LO:
    case vr::ST:
    case vr::LT:
    case vr::UC:
    case vr::UT:
    case vr::PN:
      return true;
    default:
      return false;
  }
}

inline void Put(std::wstring& out, char32_t c, Reserved reserved) {
  // U+0001, tabs and line breaks pass unchanged. One character gives one space, so the length of
  // the value stays the same.
  if (c == 0 || (c >= 2 && c <= 5)) {
    c = ' ';
  } else if (reserved == Reserved::kItemElements &&
             (c == '\\' || c == '@' || c == '(' || c == ')' || c == ',' || c == ';')) {
    c = ' ';
  }
  out.push_back(static_cast<wchar_t>(c));
}

// A bad sequence becomes U+FFFD and decoding resumes behind it. In E2 82 41 the lead byte asks for
// two continuation bytes, the inner loop stops at 41 with j = 2, and the result is U+FFFD followed
// by A.
void PutUtf8(std::wstring& out, const std::uint8_t* p, std::size_t n, Reserved reserved) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      Put(out, b, reserved);
      ++i;
      continue;
    }
    // min is the smallest code point that needs this many bytes; it exposes overlong forms such as
    // C0 80. A stray continuation byte leaves need at 0.
    std::size_t need = 0;
    char32_t c = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3, c = b & 0x07, min = 0x10000;
    }
    std::size_t j = 1;
    if (need > 0) {
      for (; j <= need && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j)
        c = (c << 6) | (p[i + j] & 0x3F);
    }
    // j counts the lead byte and the accepted continuation bytes, so a complete sequence has j ==
    // need + 1. It is at least 1, which keeps the outer loop moving on bad input.
    if (need == 0 || j != need + 1 || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      Put(out, 0xFFFD, reserved);
      i += j;  // the maximal ill-formed part
      continue;
    }
    Put(out, c, reserved);
    i += j;
  }
}

template <typename T>
void PutNumber(std::wstring& out, T value) {
  char text[40];
  // to_chars ignores the locale and gives floating-point values the shortest text that reads back
  // the same. It writes no terminator, hence the loop up to r.ptr.
  const auto r = std::to_chars(text, text + sizeof text, value);
  for (const char* c = text; c < r.ptr; ++c) out.push_back(static_cast<wchar_t>(*c));
}

inline std::uint64_t ReadUnsigned(const std::uint8_t* p, unsigned size, bool big) {
  std::uint64_t v = 0;
  // Bytes 01 02 give 513 in little endian and 258 in big endian.
  for (unsigned i = 0; i < size; ++i) v |= std::uint64_t{p[big ? size - 1 - i : i]} << (8 * i);
  return v;
}

}  // namespace

Charset CharsetOf(const std::uint8_t* value, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(value), size);
  // A substring search, so padding or further values around the name don't matter.
  return text.find("ISO_IR 192") != std::string_view::npos ? Charset::kUtf8 : Charset::kLatin1;
}

void AppendValue(std::wstring& out, const Event& e, Charset charset, Reserved reserved) {
  if (e.sequence) return;
  // Tested before valueRead, so bulk data is named even when its bytes were not read.
  if (e.encapsulated || IsBulkVr(e.vr)) {
    char name[3];
    for (char c : VrName(e.vr, name)) out.push_back(static_cast<wchar_t>(c));
    return;
  }
  if (!e.valueRead) return;
  const std::uint8_t* p = e.value;
  std::size_t n = e.length;
  if (IsStringVr(e.vr)) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    std::size_t b = 0;
    if (TrimsLeading(e.vr)) {
      while (b < n && p[b] == ' ') ++b;
    }
    if (charset == Charset::kUtf8 && UsesCharset(e.vr)) {
      PutUtf8(out, p + b, n - b, reserved);
    } else {
      // A byte becomes the code point of the same number, as Latin-1 defines it: E9 gives U+00E9.
      for (std::size_t i = b; i < n; ++i) Put(out, p[i], reserved);
    }
    return;
  }
  unsigned size = 0;
  switch (e.vr) {
    case vr::US:
    case vr::SS:
      size = 2;
      break;
    case vr::UL:
    case vr::SL:
    case vr::FL:
    case vr::AT:
      size = 4;
      break;
    case vr::FD:
    case vr::SV:
    case vr::UV:
      size = 8;
      break;
    default:
      return;
  }
  const bool big = e.bigEndian;
  // Bytes after the last whole number are ignored: a US value of 5 bytes gives two numbers.
  for (std::size_t i = 0; i + size <= n; i += size) {
    if (i > 0) out.push_back(L'\\');
    const std::uint64_t raw = ReadUnsigned(p + i, size, big);
    switch (e.vr) {
      case vr::US:
      case vr::UL:
      case vr::UV:
        PutNumber(out, raw);
        break;
      case vr::SS:
        // The narrowing cast restores the sign: raw 0xFFFE is 65534 and prints as -2.
        PutNumber(out, static_cast<std::int16_t>(raw));
        break;
      case vr::SL:
        PutNumber(out, static_cast<std::int32_t>(raw));
        break;
      case vr::SV:
        PutNumber(out, static_cast<std::int64_t>(raw));
        break;
      case vr::FL: {
        const std::uint32_t bits = static_cast<std::uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        PutNumber(out, f);
        break;
      }
      case vr::FD: {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        PutNumber(out, d);
        break;
      }
      // raw would swap the halves in little endian: bytes 08 00 05 00 make it 0x00050008, while
      // the text has to be 00080005.
      case vr::AT: {
        // group and element are two 16-bit numbers
        const std::uint32_t group = static_cast<std::uint32_t>(ReadUnsigned(p + i, 2, big));
        const std::uint32_t element = static_cast<std::uint32_t>(ReadUnsigned(p + i + 2, 2, big));
        const std::uint32_t tag = (group << 16) | element;
        static const char kHex[] = "0123456789ABCDEF";
        for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(tag >> shift) & 0xF]);
        break;
      }
      default:
        break;
    }
  }
}

std::int64_t LeadingInteger(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (v > (~std::uint64_t{0} - 9) / 10) break;  // keeps the value in range
    v = v * 10 + static_cast<unsigned>(text[i] - L'0');
  }
  // The clamp lets the value fit the signed type before it is negated; the lowest result is
  // therefore -INT64_MAX.
  if (v > static_cast<std::uint64_t>(INT64_MAX)) v = static_cast<std::uint64_t>(INT64_MAX);
  return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    // Each wchar_t is taken as a whole code point, so a surrogate half is replaced on its own.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+20AC goes out as E2 82 AC: the top 4 bits, then two groups of 6.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace dicomparser
