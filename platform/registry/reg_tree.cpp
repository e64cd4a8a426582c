/*
 * Keeps registry keys in memory and converts them to and from a line-based text form.
 * WriteSections walks a Key tree, and AppendData picks a readable form for a value only when
 * AsText, AsMulti or a size check shows that parsing will give back the same bytes; other data is
 * written as hex. ParseText goes the other way, with ParseSection and ParseValue reading each line
 * through a Cursor, and yields a flat list of sections rather than a tree. Key lookups rely on
 * subkeys staying sorted by NameLess, which agrees with SameName because both compare through
 * Fold.
 */
#include "platform/registry/reg_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace plat::reg_detail {

namespace {

// Control characters must not appear raw, because ParseText splits the text at newlines before it
// looks at quotes.
bool NeedsEscape(wchar_t w) {
  auto c = static_cast<std::uint32_t>(w);
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || !IsScalar(c);
}

// min_digits pads with zeros but never cuts: 0x1F gives 1f for 1 and 0000001f for 8.
void AppendHex(std::uint64_t v, int min_digits, std::string* out) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", min_digits, static_cast<unsigned long long>(v));
  out->append(buf);
}

// Escapes: in key names '%' and unsafe characters as %{hex}; in quoted text '\\', '"' and
// unsafe characters as \\, \" and \u{hex}.
void AppendKeyName(std::wstring_view name, std::string* out) {
  for (wchar_t w : name) {
    if (w == L'%' || NeedsEscape(w)) {
      out->append("%{");
      AppendHex(static_cast<std::uint32_t>(w), 1, out);
      out->push_back('}');
    } else {
      AppendUtf8(*out, static_cast<std::uint32_t>(w));
    }
  }
}

void AppendQuoted(std::wstring_view text, std::string* out) {
  out->push_back('"');
  for (wchar_t w : text) {
    if (w == L'\\' || w == L'"') {
      out->push_back('\\');
      out->push_back(static_cast<char>(w));
    } else if (NeedsEscape(w)) {
      out->append("\\u{");
      AppendHex(static_cast<std::uint32_t>(w), 1, out);
      out->push_back('}');
    } else {
      AppendUtf8(*out, static_cast<std::uint32_t>(w));
    }
  }
  out->push_back('"');
}

std::vector<std::uint16_t> Units(const Bytes& d) {
  std::vector<std::uint16_t> u(d.size() / 2);
  for (std::size_t i = 0; i < u.size(); ++i)
    u[i] = static_cast<std::uint16_t>(d[2 * i] | (d[2 * i + 1] << 8));
  return u;
}

// Decodes UTF-16 units that must form valid text without zero units.
bool DecodeStrict(const std::uint16_t* u, std::size_t n, std::wstring* out) {
  out->clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = u[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. Storing it in a single wchar_t needs a 32-bit wchar_t.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    out->push_back(static_cast<wchar_t>(c));
  }
  return true;
}

// Data that reads as one terminated string, exactly as AppendUtf16 would write it.
bool AsText(const Bytes& d, std::wstring* text) {
  if (d.size() < 2 || d.size() % 2) return false;
  auto u = Units(d);
  // The closing zero is checked here and left out of the decoding, which refuses any other zero;
  // text with an embedded zero therefore ends up as hex.
  if (u.back() != 0) return false;
  return DecodeStrict(u.data(), u.size() - 1, text);
}

// Accepts only non-empty zero-terminated strings followed by one more zero, the layout ParseValue
// builds for multi:. The units a 0 b 0 0 give two members, and a lone zero unit gives an empty
// list.
bool AsMulti(const Bytes& d, std::vector<std::wstring>* list) {
  if (d.size() < 2 || d.size() % 2) return false;
  auto u = Units(d);
  if (u.back() != 0) return false;
  list->clear();
  std::size_t start = 0;
  const std::size_t end = u.size() - 1;  // the closing zero
  while (start < end) {
    std::size_t z = start;
    while (z < end && u[z] != 0) ++z;
    if (z == end || z == start) return false;  // unterminated or empty member
    std::wstring s;
    if (!DecodeStrict(u.data() + start, z - start, &s)) return false;
    list->push_back(std::move(s));
    start = z + 1;
  }
  return true;
}

// The type alone does not decide the form. A REG_SZ without its closing zero, or a REG_DWORD of 3
// bytes, reaches the last branch, where hex(type): keeps both type and bytes.
void AppendData(const Value& v, std::string* out) {
  std::wstring text;
  std::vector<std::wstring> list;
  if (v.type == REG_SZ && AsText(v.data, &text)) {
    AppendQuoted(text, out);
  } else if (v.type == REG_EXPAND_SZ && AsText(v.data, &text)) {
    out->append("expand:");
    AppendQuoted(text, out);
  } else if (v.type == REG_MULTI_SZ && AsMulti(v.data, &list)) {
    out->append("multi:");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out->push_back(',');
      AppendQuoted(list[i], out);
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    std::uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= static_cast<std::uint32_t>(v.data[i]) << (8 * i);
    out->append("dword:");
    AppendHex(x, 8, out);
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(v.data[i]) << (8 * i);
    out->append("qword:");
    AppendHex(x, 16, out);
  } else {
    if (v.type == REG_BINARY) {
      out->append("hex:");
    } else {
      out->append("hex(");
      AppendHex(v.type, 1, out);
      out->append("):");
    }
    static const char kDigits[] = "0123456789abcdef";
    out->reserve(out->size() + v.data.size() * 3);
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      if (i) out->push_back(',');
      out->push_back(kDigits[v.data[i] >> 4]);
      out->push_back(kDigits[v.data[i] & 0xF]);
    }
  }
}

// Parsing.

class Cursor {
 public:
  // i_ never passes the end of s_; Eat relies on this, as substr throws beyond the end.
  explicit Cursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  bool Eat(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // One UTF-8 encoded character (strict: shortest form, no surrogates).
  bool Utf8(std::uint32_t* c) {
    if (AtEnd()) return false;
    auto b = static_cast<unsigned char>(s_[i_]);
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0) return false;
    // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 following bytes. E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    std::uint32_t v = extra == 0 ? b : b & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i_ + k >= s_.size()) return false;
      auto n = static_cast<unsigned char>(s_[i_ + k]);
      if ((n & 0xC0) != 0x80) return false;
      v = (v << 6) | (n & 0x3F);
    }
    // Smallest value allowed for each length: C0 80 decodes to 0, which is below 0x80, and is
    // refused.
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (v < kMin[extra] || !IsScalar(v)) return false;
    i_ += static_cast<std::size_t>(extra) + 1;
    *c = v;
    return true;
  }
  // 1 to max_digits hex digits.
  bool Hex(int max_digits, std::uint64_t* v) {
    int n = 0;
    std::uint64_t x = 0;
    // Digits beyond max_digits stay unread, so a ninth digit after dword: makes ParseValue's final
    // AtEnd check fail instead of being dropped.
    while (n < max_digits && !AtEnd() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
      char ch = s_[i_++];
      x = x * 16 + static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
      ++n;
    }
    *v = x;
    return n > 0;
  }
  bool Quoted(std::wstring* out) {
    out->clear();
    if (!Eat("\"")) return false;
    for (;;) {
      if (AtEnd()) return false;
      char ch = s_[i_];
      if (ch == '"') {
        ++i_;
        return true;
      }
      if (ch == '\\') {
        ++i_;
        if (Eat("\\")) {
          out->push_back(L'\\');
        } else if (Eat("\"")) {
          out->push_back(L'"');
        } else if (Eat("u{")) {
          std::uint64_t v;
          if (!Hex(8, &v) || !Eat("}")) return false;
          // An escape may name a value that Utf8 refuses, such as a lone surrogate, so what
          // AppendQuoted had to escape comes back unchanged.
          out->push_back(static_cast<wchar_t>(static_cast<std::uint32_t>(v)));
        } else {
          return false;
        }
        continue;
      }
      std::uint32_t c;
      if (!Utf8(&c)) return false;
      out->push_back(static_cast<wchar_t>(c));
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Reverses AppendKeyName. A percent sign is valid only as the start of %{hex}, and an empty name
// fails, which makes ParseSection refuse doubled, leading and trailing backslashes.
bool ParseKeyName(std::string_view s, std::wstring* out) {
  out->clear();
  Cursor c(s);
  while (!c.AtEnd()) {
    if (c.Eat("%{")) {
      std::uint64_t v;
      if (!c.Hex(8, &v) || !c.Eat("}")) return false;
      out->push_back(static_cast<wchar_t>(static_cast<std::uint32_t>(v)));
      continue;
    }
    if (c.Peek() == '%') return false;
    std::uint32_t ch;
    if (!c.Utf8(&ch)) return false;
    out->push_back(static_cast<wchar_t>(ch));
  }
  return !out->empty();
}

bool ParseSection(std::string_view line, std::vector<std::wstring>* path) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
  std::string_view inner = line.substr(1, line.size() - 2);
  path->clear();
  std::size_t start = 0;
  for (;;) {
    // Searching bytes is enough, as UTF-8 has no ASCII byte inside a longer character. For A\B the
    // first pass finds sep 1 and takes A; the second starts at 2 and takes B.
    std::size_t sep = inner.find('\\', start);
    std::wstring part;
    if (!ParseKeyName(inner.substr(start, sep == std::string_view::npos ? sep : sep - start),
                      &part))
      return false;
    path->push_back(std::move(part));
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

// The whole line must be used up, so text after a complete value is an error. On failure *v may be
// half filled, and ParseText drops it.
bool ParseValue(std::string_view line, Value* v) {
  Cursor c(line);
  v->name.clear();
  if (!c.Eat("@") && !c.Quoted(&v->name)) return false;
  if (!c.Eat("=")) return false;
  v->data.clear();
  std::wstring text;
  if (c.Peek() == '"') {
    if (!c.Quoted(&text)) return false;
    v->type = REG_SZ;
    AppendUtf16(text, true, &v->data);
  } else if (c.Eat("expand:")) {
    if (!c.Quoted(&text)) return false;
    v->type = REG_EXPAND_SZ;
    AppendUtf16(text, true, &v->data);
  } else if (c.Eat("multi:")) {
    v->type = REG_MULTI_SZ;
    bool first = true;
    // Nothing after multi: is a valid empty list. An empty member is refused because its lone zero
    // would read as the end of the list.
    while (!c.AtEnd()) {
      if (!first && !c.Eat(",")) return false;
      c.SkipBlanks();
      if (!c.Quoted(&text) || text.empty()) return false;
      AppendUtf16(text, true, &v->data);
      first = false;
    }
    v->data.push_back(0);
    v->data.push_back(0);
  } else if (c.Eat("dword:")) {
    std::uint64_t x;
    if (!c.Hex(8, &x)) return false;
    v->type = REG_DWORD;
    for (int i = 0; i < 4; ++i) v->data.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  } else if (c.Eat("qword:")) {
    std::uint64_t x;
    if (!c.Hex(16, &x)) return false;
    v->type = REG_QWORD;
    for (int i = 0; i < 8; ++i) v->data.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  } else {
    if (c.Eat("hex:")) {
      v->type = REG_BINARY;
    } else if (c.Eat("hex(")) {
      std::uint64_t t;
      if (!c.Hex(8, &t) || !c.Eat("):")) return false;
      v->type = static_cast<DWORD>(t);
    } else {
      return false;
    }
    bool first = true;
    while (!c.AtEnd()) {
      // A comma is demanded before each byte but the first, so a trailing comma fails in the Hex
      // call that follows.
      if (!first && !c.Eat(",")) return false;
      c.SkipBlanks();
      std::uint64_t b;
      if (!c.Hex(2, &b)) return false;
      v->data.push_back(static_cast<std::uint8_t>(b));
      c.SkipBlanks();
      first = false;
    }
  }
  return c.AtEnd();
}

}  // namespace

// Folds by fixed ranges without asking the locale, so the sort order of subkeys is the same in
// every environment. Characters outside the ranges return unchanged.
wchar_t Fold(wchar_t w) {
  auto c = static_cast<std::uint32_t>(w);
  if (c >= 'a' && c <= 'z') return static_cast<wchar_t>(c - 32);
  if (c < 0x80) return w;
  // 0xF7 is the division sign; subtracting 32 would make it equal to the multiplication sign 0xD7.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<wchar_t>(c - 32);
  if (c == 0xFF) return static_cast<wchar_t>(0x178);
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs: even upper, odd lower, except 0x130-0x131 and 0x138-0x148 / 0x179-0x17E shifted.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return static_cast<wchar_t>(c % 2 == 0 ? c - 1 : c);
    // Without this exit the odd ones would fold onto a neighbour that is not their upper case, for
    // instance 0x131 onto 0x130.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return w;
    return static_cast<wchar_t>(c % 2 == 1 ? c - 1 : c);
  }
  // 0x3C2, the final sigma, has no capital 32 places below, so it stays distinct from 0x3C3.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 80);
  return w;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Comparing as unsigned makes the order independent of wchar_t's sign. A name that begins another
// sorts first, and neither of two names is less exactly when SameName holds, which Sub and AddSub
// depend on.
bool NameLess(std::wstring_view a, std::wstring_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::uint32_t>(Fold(a[i])), y = static_cast<std::uint32_t>(Fold(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void AppendUtf16(std::wstring_view text, bool terminate, Bytes* out) {
  auto unit = [out](std::uint32_t u) {
    out->push_back(static_cast<std::uint8_t>(u & 0xFF));
    out->push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (wchar_t w : text) {
    auto c = static_cast<std::uint32_t>(w);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // 0x1F600 becomes 0xF600 here, which splits into D83D and DE00.
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      // Lone surrogates pass through, matching what TextOfData can return; values above 0x10FFFF
      // become the replacement character 0xFFFD.
      unit(c <= 0xFFFF ? c : 0xFFFD);
    }
  }
  if (terminate) unit(0);
}

// Unlike DecodeStrict this never refuses data: without a zero it reads to the end, and it keeps an
// unpaired surrogate as a character of its own.
std::wstring TextOfData(const Bytes& data) {
  auto u = Units(data);
  std::wstring out;
  for (std::size_t i = 0; i < u.size() && u[i] != 0; ++i) {
    std::uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
        u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

// A binary search, so renaming a subkey in place or adding one out of order could make keys
// impossible to find. This key still owns the result.
Key* Key::Sub(std::wstring_view n) const {
  auto it = std::lower_bound(
      subkeys.begin(), subkeys.end(), n,
      [](const std::unique_ptr<Key>& k, std::wstring_view x) { return NameLess(k->name, x); });
  return it != subkeys.end() && SameName((*it)->name, n) ? it->get() : nullptr;
}

Key* Key::AddSub(std::wstring_view n, bool* created) {
  auto it = std::lower_bound(
      subkeys.begin(), subkeys.end(), n,
      [](const std::unique_ptr<Key>& k, std::wstring_view x) { return NameLess(k->name, x); });
  if (it != subkeys.end() && SameName((*it)->name, n)) {
    if (created) *created = false;
    return it->get();
  }
  auto k = std::make_unique<Key>();
  k->name = std::wstring(n);
  if (created) *created = true;
  // Inserting at the lower bound keeps the order. Pointers to other keys stay valid, since the
  // vector moves only the unique_ptrs.
  return subkeys.insert(it, std::move(k))->get();
}

bool Key::RemoveSub(std::wstring_view n) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
    if (SameName((*it)->name, n)) {
      // Destroys the key with everything below it, so pointers into that branch dangle.
      subkeys.erase(it);
      return true;
    }
  return false;
}

// The pointer leads into the vector, so a Set that adds a value, or a RemoveValue, can invalidate
// it.
Value* Key::FindValue(std::wstring_view n) {
  for (auto& v : values)
    if (SameName(v.name, n)) return &v;
  return nullptr;
}

bool Key::Set(std::wstring_view n, DWORD type, Bytes data) {
  if (Value* v = FindValue(n)) {
    // Equal type and bytes count as no change. A replaced value keeps its place and the spelling
    // of its first name.
    if (v->type == type && v->data == data) return false;
    v->type = type;
    v->data = std::move(data);
    return true;
  }
  values.push_back(Value{std::wstring(n), type, std::move(data)});
  return true;
}

bool Key::RemoveValue(std::wstring_view n) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (SameName(it->name, n)) {
      values.erase(it);
      return true;
    }
  return false;
}

// Values go out before subkeys, because ParseText gives each value to the latest section header. A
// key without values still writes its header and so survives a round trip.
void WriteSections(const Key& key, const std::wstring& path, std::string* out) {
  out->push_back('[');
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = path.find(L'\\', start);
    AppendKeyName(
        std::wstring_view(path).substr(start, sep == std::wstring::npos ? sep : sep - start), out);
    if (sep == std::wstring::npos) break;
    out->push_back('\\');
    start = sep + 1;
  }
  out->append("]\n");
  for (const auto& v : key.values) {
    if (v.name.empty())
      out->push_back('@');
    else
      AppendQuoted(v.name, out);
    out->push_back('=');
    AppendData(v, out);
    out->push_back('\n');
  }
  out->push_back('\n');
  for (const auto& k : key.subkeys) WriteSections(*k, path + L'\\' + k->name, out);
}

// Stops at the first bad line, leaving the sections read so far in *out. Repeated paths stay
// separate entries, in file order.
DWORD ParseText(std::string_view text, std::vector<Section>* out, std::size_t* bad_line) {
  out->clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool header = false;
  std::size_t line_no = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // Trimming also accepts CRLF line ends. Blanks that belong to a name or string are not at
    // risk, since a closing bracket or quote follows them.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    bool ok;
    if (!header) {
      // Blank lines and lines starting with a semicolon may come first, but the first other line
      // must equal kHeader exactly.
      ok = header = line == kHeader;
    } else if (line.front() == '[') {
      Section s;
      ok = ParseSection(line, &s.path);
      if (ok) out->push_back(std::move(s));
    } else {
      Value v;
      // A value ahead of the first section has no key to belong to, so it is an error.
      ok = !out->empty() && ParseValue(line, &v);
      if (ok) out->back().values.push_back(std::move(v));
    }
    if (!ok) {
      if (bad_line) *bad_line = line_no;
      return ERROR_INVALID_DATA;
    }
  }
  if (!header) {
    if (bad_line) *bad_line = line_no;
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

}  // namespace plat::reg_detail
