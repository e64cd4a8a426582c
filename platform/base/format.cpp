/*
 * Expands printf-style formats with Windows argument rules into growing strings, with one template
 * for wide and narrow output. FormatInto walks the format, collects each conversion in a Spec,
 * takes the argument from the list and appends the result. Numbers go through snprintf, while
 * strings, characters and pointers are padded here. A conversion refused for its size still
 * consumes its argument, because the ones after it depend on the position in the list.
 */
#include "platform/base/format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/base/text.h"

namespace plat {

namespace {

// Bounds the padding or digits that one conversion can ask for.
constexpr int kMaxField = 1000000;

// Holding the va_list in a struct lets the helpers take it by reference and advance the same list.
// Where va_list is an array type, a plain parameter would turn into a pointer.
struct Args {
  va_list ap;
};

enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kPtr, kLongDouble };

// One parsed conversion. tooBig is only noted while parsing, so that the scan still reaches the
// conversion letter and knows which argument to skip.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int prec = -1;  // -1: none
  bool tooBig = false;
  Size size = Size::kDefault;
  bool hPrefix = false;  // h or hh: narrow string or character
  bool lPrefix = false;  // l or w: wide string or character
  char conv = 0;
};

// Formats one value with the C library into tmp.
template <typename... A>
bool CFormat(std::string& tmp, const char* spec, A... a) {
  // The first call also measures: if the text does not fit, n gives its full length and the value
  // is printed again into a string of that size. A width of 300 returns 300, so tmp gets 301
  // characters with the terminator and is then cut to 300.
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, spec, a...);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    tmp.assign(buf, static_cast<std::size_t>(n));
    return true;
  }
  tmp.assign(static_cast<std::size_t>(n) + 1, '\0');
  const int m = std::snprintf(tmp.data(), tmp.size(), spec, a...);
  if (m < 0) return false;
  tmp.resize(static_cast<std::size_t>(m));
  return true;
}

// The flags part of a C format for the conversion.
std::string CFlags(const Spec& s) {
  // Width and precision travel as '*' arguments. A Spec without them passes 0 and -1, which C
  // takes as no minimum width and no precision. The caller adds the size and letter, so %-8x ends
  // up as "%-*.*llx".
  std::string f = "%";
  if (s.left) f += '-';
  if (s.plus) f += '+';
  if (s.space) f += ' ';
  if (s.alt) f += '#';
  if (s.zero) f += '0';
  f += "*.*";
  return f;
}

template <typename Ch>
void AppendAscii(std::basic_string<Ch>& out, const std::string& s) {
  for (char c : s) out += static_cast<Ch>(static_cast<unsigned char>(c));
}

// Appends a piece of text with the width, padding and justification of the conversion.
template <typename Ch>
void AppendPadded(std::basic_string<Ch>& out, const Spec& s, const std::basic_string<Ch>& text) {
  // Width counts characters of the output, after any conversion. The comparison comes before the
  // subtraction because the sizes are unsigned: width 5 with "abc" gives 2, width 2 gives 0
  // instead of wrapping. Left-justified text is filled with blanks even under the '0' flag.
  const std::size_t w = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  const std::size_t pad = w > text.size() ? w - text.size() : 0;
  if (!s.left) out.append(pad, static_cast<Ch>(s.zero ? '0' : ' '));
  out += text;
  if (s.left) out.append(pad, static_cast<Ch>(' '));
}

// The precision is tested before the character is read, so "%.3s" works on a buffer of three
// characters without a terminator.
std::size_t LimitedLength(const wchar_t* p, int prec) {
  std::size_t n = 0;
  while ((prec < 0 || n < static_cast<std::size_t>(prec)) && p[n]) ++n;
  return n;
}

std::size_t LimitedLength(const char* p, int prec) {
  std::size_t n = 0;
  while ((prec < 0 || n < static_cast<std::size_t>(prec)) && p[n]) ++n;
  return n;
}

// These four overloads cover each pairing of source and output width, so the callers need no case
// of their own. Equal widths are copied, unequal ones go through the ANSI code page.
void ToOut(std::wstring& out, const wchar_t* p, std::size_t n) {
  out.assign(p, n);
}
void ToOut(std::wstring& out, const char* p, std::size_t n) {
  out = AnsiToWide(std::string_view(p, n));
}
void ToOut(std::string& out, const wchar_t* p, std::size_t n) {
  out = WideToAnsi(std::wstring_view(p, n));
}
void ToOut(std::string& out, const char* p, std::size_t n) {
  out.assign(p, n);
}

template <typename Ch, typename Src>
void AppendString(std::basic_string<Ch>& out, const Spec& s, const Src* p) {
  std::basic_string<Ch> piece;
  // The replacement text obeys the precision too: a null pointer under "%.3s" prints "(nu".
  // Precision counts source characters, before conversion.
  if (!p) {
    static const Src kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    p = kNull;
  }
  ToOut(piece, p, LimitedLength(p, s.prec));
  AppendPadded(out, s, piece);
}

template <typename Ch>
bool IsDigit(Ch c) {
  return c >= '0' && c <= '9';
}

// Reads a decimal field, saturating at INT_MAX; tooBig is set above kMaxField.
template <typename Ch>
int ReadNumber(const Ch*& p, bool& tooBig) {
  // Clamping after each digit keeps v * 10 within long long however many digits follow, and the
  // digits are still all consumed. Without digits the result is 0, so "%.f" means precision 0.
  long long v = 0;
  while (IsDigit(*p)) {
    v = v * 10 + static_cast<int>(*p - '0');
    if (v > INT_MAX) v = INT_MAX;
    ++p;
  }
  if (v > kMaxField) tooBig = true;
  return static_cast<int>(v);
}

// Variadic calls promote char and short to int, so those are fetched as int and then narrowed: 300
// under %hhd prints 44.
long long ReadSigned(Args& a, Size size) {
  switch (size) {
    case Size::kChar:
      return static_cast<signed char>(va_arg(a.ap, int));
    case Size::kShort:
      return static_cast<short>(va_arg(a.ap, int));
    case Size::kLong64:
    case Size::kLongDouble:
      return va_arg(a.ap, long long);
    case Size::kPtr:
      return va_arg(a.ap, long);
    default:
      return va_arg(a.ap, int);
  }
}

// The value is read at its own size before it widens to 64 bits, so -1 passed as an int prints
// ffffffff under %x, not sixteen digits.
unsigned long long ReadUnsigned(Args& a, Size size) {
  switch (size) {
    case Size::kChar:
      return static_cast<unsigned char>(va_arg(a.ap, unsigned));
    case Size::kShort:
      return static_cast<unsigned short>(va_arg(a.ap, unsigned));
    case Size::kLong64:
    case Size::kLongDouble:
      return va_arg(a.ap, unsigned long long);
    case Size::kPtr:
      return va_arg(a.ap, unsigned long);
    default:
      return va_arg(a.ap, unsigned);
  }
}

template <typename Ch>
void FormatInto(std::basic_string<Ch>& out, const Ch* f, Args& a) {
  constexpr bool kWide = sizeof(Ch) != 1;
  std::string tmp;
  while (*f) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    // Remembers the '%' so that a refused conversion can be copied out whole.
    const Ch* start = f++;
    Spec s;
    for (;; ++f) {
      if (*f == '-')
        s.left = true;
      else if (*f == '+')
        s.plus = true;
      else if (*f == ' ')
        s.space = true;
      else if (*f == '#')
        s.alt = true;
      else if (*f == '0')
        s.zero = true;
      else
        break;
    }
    if (*f == '*') {
      ++f;
      int w = va_arg(a.ap, int);
      // A negative '*' width means left-justified with its magnitude: -8 acts as "-8" in the
      // format. The range test comes before the negation because negating INT_MIN would overflow.
      if (w < 0) {
        s.left = true;
        if (w < -kMaxField)
          s.tooBig = true;
        else
          w = -w;
      }
      if (w > kMaxField) s.tooBig = true;
      s.width = s.tooBig ? 0 : w;
    } else {
      s.width = ReadNumber(f, s.tooBig);
    }
    // Kept apart from tooBig because a huge precision matters only for numbers. For a string it is
    // just a limit that is not reached, so "%.2000000s" prints the whole text.
    bool precTooBig = false;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        const int p = va_arg(a.ap, int);
        // A negative '*' precision counts as none given.
        s.prec = p < 0 ? -1 : p;
        if (p > kMaxField) precTooBig = true;
      } else {
        s.prec = ReadNumber(f, precTooBig);
      }
    }
    switch (*f) {
      case 'h':
        s.hPrefix = true;
        if (*++f == 'h') {
          ++f;
          s.size = Size::kChar;
        } else {
          s.size = Size::kShort;
        }
        break;
      case 'l':
        s.lPrefix = true;
        if (*++f == 'l') {
          ++f;
          s.size = Size::kLong64;
        } else {
          s.size = Size::kLong32;
        }
        break;
      case 'w':
        ++f;
        s.lPrefix = true;
        break;
      case 'L':
        ++f;
        s.size = Size::kLongDouble;
        break;
      case 'I':
        // Each test runs only if the one before it matched, so a format ending after the 'I' is
        // not read past its terminator.
        if (f[1] == '6' && f[2] == '4') {
          f += 3;
          s.size = Size::kLong64;
        } else if (f[1] == '3' && f[2] == '2') {
          f += 3;
          s.size = Size::kLong32;
        } else {
          ++f;
          s.size = Size::kPtr;
        }
        break;
      case 'z':
      case 't':
      case 'j':
        ++f;
        s.size = Size::kPtr;
        break;
      default:
        break;
    }
    const Ch c = *f;
    // Characters outside ASCII become 0 and take the default branch below, since a plain cast
    // could turn a wide character into a valid letter.
    s.conv = (c > 0 && c < 0x80) ? static_cast<char>(c) : 0;
    const bool numeric =
        s.conv && std::string_view("diuxXoeEfFgGaA").find(s.conv) != std::string_view::npos;
    if (numeric && precTooBig) s.tooBig = true;
    bool done = true;
    switch (s.conv) {
      case '%':
        out += static_cast<Ch>('%');
        break;
      case 'd':
      case 'i': {
        const long long v = ReadSigned(a, s.size);
        // The value is already 64 bits wide, so "lld" fits whatever size prefix the format had.
        if (!s.tooBig && CFormat(tmp, (CFlags(s) + "lld").c_str(), s.width, s.prec, v))
          AppendAscii(out, tmp);
        else
          done = false;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const unsigned long long v = ReadUnsigned(a, s.size);
        if (!s.tooBig && CFormat(tmp, (CFlags(s) + "ll" + s.conv).c_str(), s.width, s.prec, v))
          AppendAscii(out, tmp);
        else
          done = false;
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        bool ok;
        if (s.size == Size::kLongDouble) {
          const long double v = va_arg(a.ap, long double);
          ok = !s.tooBig && CFormat(tmp, (CFlags(s) + 'L' + s.conv).c_str(), s.width, s.prec, v);
        } else {
          const double v = va_arg(a.ap, double);
          ok = !s.tooBig && CFormat(tmp, (CFlags(s) + s.conv).c_str(), s.width, s.prec, v);
        }
        if (ok)
          AppendAscii(out, tmp);
        else
          done = false;
        break;
      }
      case 'p': {
        const auto v = reinterpret_cast<std::uintptr_t>(va_arg(a.ap, void*));
        if (s.tooBig) {
          done = false;
          break;
        }
        std::basic_string<Ch> piece;
        // Sixteen digits, from the top four bits at shift 60 down to shift 0, so 0x1A2B prints as
        // 0000000000001A2B.
        for (int shift = 60; shift >= 0; shift -= 4)
          piece += static_cast<Ch>("0123456789ABCDEF"[(v >> shift) & 0xF]);
        AppendPadded(out, s, piece);
        break;
      }
      case 'c':
      case 'C': {
        // Without a prefix, the letter's case and the output width decide. In the wide form 'c'
        // gives true == true, a wide argument, and 'C' a narrow one; in the narrow form 'c' gives
        // true == false, so narrow, and 'C' wide.
        const bool wideArg = s.lPrefix || (!s.hPrefix && ((s.conv == 'c') == kWide));
        const int v = va_arg(a.ap, int);
        if (s.tooBig) {
          done = false;
          break;
        }
        s.prec = -1;
        std::basic_string<Ch> piece;
        if (wideArg) {
          const wchar_t w = static_cast<wchar_t>(v);
          ToOut(piece, &w, 1);
        } else {
          const char n = static_cast<char>(v);
          ToOut(piece, &n, 1);
        }
        AppendPadded(out, s, piece);
        break;
      }
      case 's':
      case 'S': {
        const bool wideArg = s.lPrefix || (!s.hPrefix && ((s.conv == 's') == kWide));
        if (wideArg) {
          const wchar_t* p = va_arg(a.ap, const wchar_t*);
          if (s.tooBig)
            done = false;
          else
            AppendString(out, s, p);
        } else {
          const char* p = va_arg(a.ap, const char*);
          if (s.tooBig)
            done = false;
          else
            AppendString(out, s, p);
        }
        break;
      }
      case 'n':
        (void)va_arg(a.ap, void*);
        break;
      default:
        done = false;
        break;
    }
    // At the end of the format f must stay on the terminator or the loop would run past it. A lone
    // '%' at the end therefore comes out as "%".
    if (c) ++f;
    if (!done) out.append(start, static_cast<std::size_t>(f - start));
  }
}

}  // namespace

std::wstring FormatV(const wchar_t* format, va_list args) {
  std::wstring out;
  if (!format) return out;
  Args a;
  // Works on a copy, so the caller's list is not advanced.
  va_copy(a.ap, args);
  FormatInto(out, format, a);
  va_end(a.ap);
  return out;
}

std::string FormatV(const char* format, va_list args) {
  std::string out;
  if (!format) return out;
  Args a;
  va_copy(a.ap, args);
  FormatInto(out, format, a);
  va_end(a.ap);
  return out;
}

std::wstring Format(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring out = FormatV(format, ap);
  va_end(ap);
  return out;
}

std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = FormatV(format, ap);
  va_end(ap);
  return out;
}

}  // namespace plat
