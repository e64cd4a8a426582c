/*
 * Stores one section of a control file as a sorted map from key to text and converts that text to
 * and from typed values. The keyed typed getters fetch a copy of the text through Value(), which
 * holds the lock only for the lookup, and then parse it with the local scanners. The AddEntry
 * overloads go the other way: they format their argument and end in Set(), which replaces an
 * existing value, while the QuickAddEntry overloads and AddSection() leave an existing key alone.
 * Indexed access, copying, merging and saving work on the map directly under the entry mutex.
 */
#include "viewer/foundation/control_section.h"

#include <climits>
#include <cmath>
#include <cwchar>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"

namespace {

using Rect = CControlSectionModel::Rect;
using Point = CControlSectionModel::Point;
using Size = CControlSectionModel::Size;

// Blank or tab through carriage return (tab, line feed, vertical tab, form feed). Other Unicode
// spaces count as ordinary characters.
bool IsSpace(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  // For text made only of white space b reaches e, so the result is empty.
  return s.substr(b, e - b);
}

// A small scanner with the rules of the C run time's scanf for %d, %i and %c.
class Scanner {
 public:
  // Only a reference is kept, so the string must outlive the scanner.
  explicit Scanner(const std::wstring& s) : m_s(s) {}

  void SkipSpace() {
    while (m_at < m_s.size() && IsSpace(m_s[m_at])) ++m_at;
  }
  // %d (base 10) or %i (base 0: "0x" hexadecimal, leading 0 octal); the value wraps modulo
  // 2^32 as the run time stores it.
  bool Int(int base, std::int32_t& out) {
    SkipSpace();
    // Work on a local index; m_at moves past the number only on success. A failed read consumes no
    // more than the leading white space.
    std::size_t i = m_at;
    bool negative = false;
    if (i < m_s.size() && (m_s[i] == L'+' || m_s[i] == L'-')) negative = m_s[i++] == L'-';
    int radix = base == 0 ? 10 : base;
    if (base == 0 && i < m_s.size() && m_s[i] == L'0') {
      // The prefix counts only if a hexadecimal digit follows: "0x1F" gives 31, whereas a bare
      // "0x" is read as the octal number 0 and scanning stops at the "x".
      if (i + 2 < m_s.size() && (m_s[i + 1] == L'x' || m_s[i + 1] == L'X') &&
          Digit(m_s[i + 2], 16) >= 0) {
        radix = 16;
        i += 2;
      } else {
        radix = 8;
      }
    }
    // Unsigned arithmetic makes overflow well defined: "4294967295" is stored as -1, and
    // 4294967296 wraps to 0.
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (int d; i < m_s.size() && (d = Digit(m_s[i], radix)) >= 0; ++i, ++digits)
      value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
    if (digits == 0) return false;
    m_at = i;
    out = static_cast<std::int32_t>(negative ? 0u - value : value);
    return true;
  }
  // %c: exactly one character of any kind.
  bool AnyChar() {
    if (m_at >= m_s.size()) return false;
    ++m_at;
    return true;
  }
  // A literal character of the format.
  bool Literal(wchar_t c) {
    if (m_at >= m_s.size() || m_s[m_at] != c) return false;
    ++m_at;
    return true;
  }

 private:
  // Returns -1 for a character that is no digit in the given radix: "a" is 10 in hexadecimal but
  // is refused in base 10, and "8" is refused in octal, which ends the number there.
  static int Digit(wchar_t c, int radix) {
    int d = -1;
    if (c >= L'0' && c <= L'9')
      d = c - L'0';
    else if (c >= L'a' && c <= L'f')
      d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
      d = c - L'A' + 10;
    return d < radix ? d : -1;
  }

  const std::wstring& m_s;
  std::size_t m_at = 0;
};

// Up to `count` numbers in C notation, each followed by one separator character.
int ScanNumbers(const std::wstring& value, std::int32_t* out, int count) {
  Scanner s(value);
  int read = 0;
  for (int i = 0; i < count; ++i) {
    // The separator may be any single character, so "10;20" and "10, 20" both read as 10 and 20,
    // since Int() skips the blank after the comma. In "10 , 20" the blank itself is taken as
    // separator and reading stops at the comma with one number.
    if (i > 0 && !s.AnyChar()) break;
    // Elements that are not reached keep what the caller put there, which is why the callers fill
    // the array with zeros first.
    if (!s.Int(0, out[i])) break;
    ++read;
  }
  return read;
}

// "%d, %d": the numbers that could be read are stored.
int ScanPair(const std::wstring& value, std::int32_t& a, std::int32_t& b) {
  Scanner s(value);
  // Base 10 only, unlike ScanNumbers: "0x10, 5" stores 0 in a and stops at the "x", leaving b
  // untouched.
  if (!s.Int(10, a)) return 0;
  // No white space is skipped before the comma, so "3 ,4" yields only the first number.
  if (!s.Literal(L',')) return 1;
  s.SkipSpace();
  if (!s.Int(10, b)) return 1;
  return 2;
}

// _wtoi: leading white space, a sign and digits; 0 without digits; clamped on overflow.
int ToInt(const std::wstring& value) {
  std::size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) negative = value[i++] == L'-';
  long long v = 0;
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
    v = v * 10 + (value[i] - L'0');
    // Holding v at 2147483648 keeps long digit strings from overflowing it, and still lets the
    // sign decide below between INT_MIN and INT_MAX.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Empty fields are dropped, so "1,,2," gives "1" and "2". Fields are not trimmed; the number
// parsers skip leading blanks themselves.
std::vector<std::wstring> SplitNonEmpty(const std::wstring& value, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(separator, start);
    if (end == std::wstring::npos) end = value.size();
    if (end > start) parts.push_back(value.substr(start, end - start));
    // When no separator is left, end is the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return parts;
}

// One shared instance lets GetNode(int) return a reference even when there is no entry to refer
// to.
const ControlNode& EmptyNode() {
  static const ControlNode node;
  return node;
}

}  // namespace

// ---- keys

int CompareNoCaseLower(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t x = plat::ToLower(a[i]), y = plat::ToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal beginnings the shorter key sorts first: "Item" comes before "item1".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Two keys that differ only in case are equivalent under this order, so the map cannot hold both
// "Width" and "width".
bool ControlKeyLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return CompareNoCaseLower(a, b) < 0;
}

// ---- ControlNode

ControlNode ControlNode::FromLine(const std::wstring& line, bool keepComments) {
  ControlNode node;
  ExtractKeyAndValue(line, keepComments, node.m_key, node.m_value);
  return node;
}

std::wstring ControlNode::ExtractKey(const std::wstring& line, bool keepComments) {
  if (line.empty() || (!keepComments && line[0] == L';')) return L"";
  const std::size_t eq = line.find(L'=');
  // A line without "=" comes back whole and untrimmed, unlike a key that stands before "=".
  if (eq == std::wstring::npos) return line;
  std::wstring key = Trim(line.substr(0, eq));
  // The comparison is case-sensitive: "null" gives the empty key, "NULL" remains a normal key.
  return key == L"null" ? L"" : key;
}

std::wstring ControlNode::ExtractValue(const std::wstring& line, bool keepComments) {
  if (line.empty() || (!keepComments && line[0] == L';')) return L"";
  const std::size_t eq = line.find(L'=');
  if (eq == std::wstring::npos) return L"";
  if (Trim(line.substr(0, eq)) == L"null") return L"";
  // Only the first "=" divides the line, so "a = b=c" has the value "b=c".
  return Trim(line.substr(eq + 1));
}

void ControlNode::ExtractKeyAndValue(const std::wstring& line, bool keepComments, std::wstring& key,
                                     std::wstring& value) {
  key = ExtractKey(line, keepComments);
  value = ExtractValue(line, keepComments);
}

// ---- CBasicControlSection: reading

std::optional<std::wstring> CBasicControlSection::Value(const std::wstring& key) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return std::nullopt;
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return std::nullopt;
  // The text is copied into the result before the lock is released, so callers can parse it
  // without holding the mutex.
  return it->second.GetValue();
}

void CBasicControlSection::Reset() {
  CLock lock(&m_mutex);
  if (!lock.IsTimeOut()) m_entries.clear();
}

std::wstring CBasicControlSection::GetName() {
  CLock lock(&m_mutex);
  return lock.IsTimeOut() ? std::wstring() : m_name;
}

int CBasicControlSection::GetCount() {
  CLock lock(&m_mutex);
  return lock.IsTimeOut() ? 0 : static_cast<int>(m_entries.size());
}

// The index is a position in key order, reached by walking the map from its start. Adding or
// removing an entry can shift the positions of others, so an index should not be kept across
// changes.
std::optional<std::wstring> CBasicControlSection::GetKey(int index) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut() || index < 0 || index >= static_cast<int>(m_entries.size()))
    return std::nullopt;
  auto it = m_entries.begin();
  std::advance(it, index);
  // Returns the spelling stored in the node.
  return it->second.GetKey();
}

// The default stands in for a missing key only; an entry with an empty value returns the empty
// text.
std::wstring CBasicControlSection::GetData(const std::wstring& key, const std::wstring& def) {
  return Value(key).value_or(def);
}

std::optional<std::wstring> CBasicControlSection::GetData(const std::wstring& key) {
  return Value(key);
}

std::optional<std::wstring> CBasicControlSection::GetData(int index) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut() || index < 0 || index >= static_cast<int>(m_entries.size()))
    return std::nullopt;
  auto it = m_entries.begin();
  std::advance(it, index);
  return it->second.GetValue();
}

// The lock ends on return, while the pointer still leads into the map. It stays valid when other
// entries are added, but not after its entry is removed or the map is cleared or replaced. A
// caller that needs protection while using it must hold GetEntryMutex() itself.
ControlNode* CBasicControlSection::FindEntry(const std::wstring& key) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : &it->second;
}

ControlNode* CBasicControlSection::GetNode(const std::wstring& key) {
  return FindEntry(key);
}

const ControlNode* CBasicControlSection::GetNode(const std::wstring& key) const {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : &it->second;
}

// The reference is either to the live entry, with the same lifetime limits as FindEntry()'s
// pointer, or to the shared empty node.
const ControlNode& CBasicControlSection::GetNode(int index) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut() || index < 0 || index >= static_cast<int>(m_entries.size()))
    return EmptyNode();
  auto it = m_entries.begin();
  std::advance(it, index);
  return it->second;
}

int CBasicControlSection::GetNodes(std::vector<ControlNode>& nodes) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return 0;
  // Appends to the vector without clearing it; the return value counts this section's entries, not
  // the vector's size.
  for (const auto& [key, node] : m_entries) nodes.push_back(node);
  return static_cast<int>(m_entries.size());
}

int CBasicControlSection::GetKeyVector(std::vector<std::wstring>& keys) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return 0;
  for (const auto& [key, node] : m_entries) keys.push_back(node.GetKey());
  return static_cast<int>(m_entries.size());
}

int CBasicControlSection::GetIntData(const std::wstring& key, int def) {
  auto v = Value(key);
  // The default applies only when there is no value: text without leading digits, such as "abc",
  // gives 0.
  return v ? ToInt(*v) : def;
}

int CBasicControlSection::GetIntData(const std::wstring& key) {
  return GetIntData(key, 0);
}

double CBasicControlSection::GetDoubleData(const std::wstring& key, double def) {
  auto v = Value(key);
  // As with GetIntData, unparsable text gives 0 and not the default. The decimal separator wcstod
  // accepts follows the C locale.
  return v ? std::wcstod(v->c_str(), nullptr) : def;
}

double CBasicControlSection::GetDoubleData(const std::wstring& key) {
  return GetDoubleData(key, 0.0);
}

CBasicControlSection::COLORREF CBasicControlSection::GetColorData(const std::wstring& key,
                                                                  COLORREF def) {
  auto v = Value(key);
  if (!v) return def;
  std::int32_t n[3] = {0, 0, 0};
  ScanNumbers(*v, n, 3);
  // Components that could not be read stay 0, and each is cut to its low eight bits: "300,0,0"
  // gives a red of 44.
  return plat::ui::win::RGB(static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]),
                            static_cast<std::uint8_t>(n[2]));
}

CBasicControlSection::COLORREF CBasicControlSection::GetColorData(const std::wstring& key) {
  return GetColorData(key, 0);
}

bool CBasicControlSection::GetBoolData(const std::wstring& key, bool def) {
  auto v = Value(key);
  if (!v) return def;
  std::wstring s;
  for (wchar_t c : *v) s += plat::ToLower(c);
  if (s == L"yes" || s == L"y" || s == L"1" || s == L"+" || s == L"true") return true;
  if (s == L"no" || s == L"n" || s == L"0" || s == L"-" || s == L"false") return false;
  // Unlike the numeric getters, unrecognised text also falls back to the default. The value is not
  // trimmed here, so " yes" is unrecognised.
  return def;
}

bool CBasicControlSection::GetBoolData(const std::wstring& key) {
  return GetBoolData(key, false);
}

CBasicControlSection::Rect CBasicControlSection::GetRectData(const std::wstring& key,
                                                             const Rect& def) {
  auto v = Value(key);
  if (!v) return def;
  std::int32_t n[4] = {0, 0, 0, 0};
  ScanNumbers(*v, n, 4);
  // Missing trailing numbers are 0: "1,2" gives left 1, top 2, right 0, bottom 0.
  return Rect{n[0], n[1], n[2], n[3]};
}

CBasicControlSection::Rect CBasicControlSection::GetRectData(const std::wstring& key) {
  return GetRectData(key, Rect{});
}

CBasicControlSection::Point CBasicControlSection::GetPointData(const std::wstring& key,
                                                               const Point& def) {
  auto v = Value(key);
  if (!v) return def;
  Point p;
  // Whatever ScanPair cannot read keeps the state Point was constructed with; def is not used to
  // fill it in.
  ScanPair(*v, p.x, p.y);
  return p;
}

CBasicControlSection::Point CBasicControlSection::GetPointData(const std::wstring& key) {
  return GetPointData(key, Point{});
}

CBasicControlSection::Size CBasicControlSection::GetSizeData(const std::wstring& key,
                                                             const Size& def) {
  auto v = Value(key);
  if (!v) return def;
  Size s;
  ScanPair(*v, s.cx, s.cy);
  return s;
}

CBasicControlSection::Size CBasicControlSection::GetSizeData(const std::wstring& key) {
  return GetSizeData(key, Size{});
}

void CBasicControlSection::GetSizeVectorData(const std::wstring& key, std::vector<Size>& sizes) {
  auto v = Value(key);
  if (!v) return;
  // A part that cannot be read repeats the numbers of the part before it.
  std::int32_t cx = 0, cy = 0;
  // The pair lives outside the loop, so "10, 20:x:30" appends 10 by 20, 10 by 20 and 30 by 20. The
  // caller's vector is appended to, not cleared.
  for (const std::wstring& part : SplitNonEmpty(*v, L':')) {
    ScanPair(part, cx, cy);
    sizes.push_back(Size{cx, cy});
  }
}

std::uint64_t CBasicControlSection::GetFiletimeData(const std::wstring& key) {
  auto v = Value(key);
  std::int32_t low = 0, high = 0;
  if (v) ScanPair(*v, low, high);
  // Both halves go through uint32_t first, otherwise a negative low part would be sign-extended
  // over the high one. For "4294967295, 1" the low part is scanned as -1 and turned back, giving
  // 8589934591.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
         static_cast<std::uint32_t>(low);
}

DateValue CBasicControlSection::GetDateTimeData(const std::wstring& key, bool* timeGiven) {
  auto v = Value(key);
  DateValue d;
  if (v) {
    const std::wstring text = Trim(*v);
    d = ParseDateTime(text.c_str());
  }
  if (timeGiven) {
    // A whole-number date alone does not show whether midnight was written out, so the text is
    // also searched for ":". The flag is false only for a valid whole-day date without one; it is
    // true for a missing key, so check the status as well.
    const bool wholeDay = d.date == std::trunc(d.date);
    *timeGiven =
        !(d.status == DateStatus::valid && wholeDay && v && v->find(L':') == std::wstring::npos);
  }
  return d;
}

DateValue CBasicControlSection::GetDateData(const std::wstring& key) {
  DateValue d;  // null, 0
  auto v = Value(key);
  if (!v) return d;
  std::wstring text = Trim(*v);
  if (text.empty()) return d;
  const DateValue parsed = ParseDateTime(text.c_str());
  if (parsed.status == DateStatus::valid) {
    // The fraction of the date number is the time of day, and truncating drops it. A failed parse
    // leaves d at its null state and does not pass on the parser's status.
    d.date = std::trunc(parsed.date);
    d.status = DateStatus::valid;
  }
  return d;
}

void CBasicControlSection::GetIntVectorData(const std::wstring& key, std::vector<int>& values) {
  // Cleared before the lookup, so a missing key gives an empty list, in contrast to
  // GetSizeVectorData.
  values.clear();
  auto v = Value(key);
  if (!v) return;
  for (const std::wstring& field : SplitNonEmpty(*v, L',')) values.push_back(ToInt(field));
}

int CBasicControlSection::GetIntArrayData(const std::wstring& key, int* array, int capacity) {
  auto v = Value(key);
  if (!v || !array) return 0;
  int count = 0;
  for (const std::wstring& field : SplitNonEmpty(*v, L',')) {
    // Surplus fields are ignored, and a capacity of zero or less writes nothing. Elements beyond
    // the returned count are left as they were.
    if (count >= capacity) break;
    array[count++] = ToInt(field);
  }
  return count;
}

bool CBasicControlSection::NodeExsist(const std::wstring& key) {
  return Value(key).has_value();
}

// True for a missing key as well as for an empty value; NodeExsist tells the two apart.
bool CBasicControlSection::NodeIsNull(const std::wstring& key) {
  auto v = Value(key);
  return !v || v->empty();
}

// ---- CBasicControlSection: writing

void CBasicControlSection::Set(const std::wstring& key, const std::wstring& value) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return;
  auto it = m_entries.find(key);
  if (it != m_entries.end())
    it->second.SetValue(value);
  else
    m_entries.emplace(key, ControlNode(key, value));
}

void CBasicControlSection::QuickAddEntry(const ControlNode& node) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return;
  // The first entry wins: a duplicate key is ignored here, where AddEntry would overwrite it.
  if (m_entries.find(node.GetKey()) == m_entries.end()) m_entries.emplace(node.GetKey(), node);
}

void CBasicControlSection::QuickAddEntry(const std::wstring& key, const std::wstring& value) {
  if (key.empty() || value.empty()) return;
  QuickAddEntry(ControlNode(key, value));
}

void CBasicControlSection::QuickAddEntry(const std::wstring& line) {
  std::wstring key, value;
  ControlNode::ExtractKeyAndValue(L" " + line + L" ", false, key, value);
  // A line without "=" has an empty value and is therefore not added; neither is one whose key is
  // "null".
  if (!key.empty() && !value.empty()) QuickAddEntry(ControlNode(key, value));
}

void CBasicControlSection::AddEntry(const std::wstring& key, const std::vector<Size>& sizes) {
  std::wstring text;
  // Each pair ends in ":" and the last one is stripped below, giving "10, 20:30, 40", the form
  // GetSizeVectorData splits. An empty list is stored as an empty value.
  for (const Size& s : sizes) text += plat::Format(L"%d, %d:", s.cx, s.cy);
  while (!text.empty() && text.back() == L':') text.pop_back();
  Set(key, text);
}

void CBasicControlSection::AddEntry(const std::wstring& key, const std::vector<int>& values) {
  AddEntry(key, values.data(), static_cast<int>(values.size()));
}

void CBasicControlSection::AddEntry(const std::wstring& key, const int* values, int count) {
  std::wstring text;
  // A null pointer or a count of zero or less stores an empty value, which also covers data() of
  // an empty vector.
  for (int i = 0; values && i < count; ++i) text += plat::Format(L"%d,", values[i]);
  while (!text.empty() && text.back() == L',') text.pop_back();
  Set(key, text);
}

void CBasicControlSection::AddEntry(const std::wstring& key, const Rect& r) {
  // Plain decimal without leading zeros matters, because GetRectData reads a leading 0 as octal.
  Set(key, plat::Format(L"%d,%d,%d,%d", r.left, r.top, r.right, r.bottom));
}

void CBasicControlSection::AddEntry(const std::wstring& key, ControlColor color) {
  Set(key,
      plat::Format(L"%d,%d,%d", plat::ui::win::GetRValue(color.value),
                   plat::ui::win::GetGValue(color.value), plat::ui::win::GetBValue(color.value)));
}

void CBasicControlSection::AddEntry(const std::wstring& key, double value) {
  // "%f" writes six decimals, so finer digits are lost: 0.0000001 is stored as "0.000000".
  Set(key, plat::Format(L"%f", value));
}

void CBasicControlSection::AddEntry(const std::wstring& key, const Point& p) {
  Set(key, plat::Format(L"%d, %d", p.x, p.y));
}

void CBasicControlSection::AddEntry(const std::wstring& key, const Size& s) {
  Set(key, plat::Format(L"%d, %d", s.cx, s.cy));
}

void CBasicControlSection::AddEntry(const std::wstring& key, unsigned int value) {
  // GetIntData clamps values above INT_MAX: 4000000000 is stored in full but read back as
  // 2147483647.
  Set(key, plat::Format(L"%u", value));
}

void CBasicControlSection::AddEntry(const std::wstring& key, int value) {
  Set(key, plat::Format(L"%d", value));
}

void CBasicControlSection::AddEntry(const std::wstring& key, long value) {
  // The width of long differs between platforms; widening it makes the argument fit "%lld"
  // everywhere.
  Set(key, plat::Format(L"%lld", static_cast<long long>(value)));
}

void CBasicControlSection::AddEntry(const std::wstring& key, const std::wstring& value) {
  Set(key, value);
}

void CBasicControlSection::AddEntry(const ControlNode& node) {
  Set(node.GetKey(), node.GetValue());
}

void CBasicControlSection::RemoveEntry(const std::wstring& key) {
  CLock lock(&m_mutex);
  if (!lock.IsTimeOut()) m_entries.erase(key);
}

void CBasicControlSection::Rename(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (!lock.IsTimeOut()) m_name = name;
}

// The copy has its own mutex and independent entries. The result is null when the lock times out,
// so callers must check it.
std::unique_ptr<CControlSectionModel> CBasicControlSection::Copy() {
  auto copy = std::make_unique<CBasicControlSection>();
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  copy->m_name = m_name;
  copy->m_entries = m_entries;
  return copy;
}

void CBasicControlSection::Copy(CControlSectionModel& model, bool keepOwnName) {
  CLock own(&m_mutex);
  if (own.IsTimeOut()) return;
  if (&model == this) {
    return;  // a section copied onto itself stays as it is
  }
  // Waits without a limit, so no timeout check follows. The own entries are cleared only once the
  // other section is held.
  CLock other(&model.GetEntryMutex(), INFINITE);
  m_entries.clear();
  // A basic section's fields are read directly, since its mutex is already held here.
  auto* basic = dynamic_cast<CBasicControlSection*>(&model);
  if (!keepOwnName) m_name = basic ? basic->m_name : model.GetName();
  if (basic) m_entries = basic->m_entries;
}

void CBasicControlSection::AddSection(CControlSectionModel& model) {
  if (&model == this) return;
  CLock own(&m_mutex);
  if (own.IsTimeOut()) return;
  CLock other(&model.GetEntryMutex());
  // Both locks are bounded here, unlike in Copy(); if either times out, nothing is added.
  if (other.IsTimeOut()) return;
  if (auto* basic = dynamic_cast<CBasicControlSection*>(&model)) {
    for (const auto& [key, node] : basic->m_entries)
      if (m_entries.find(key) == m_entries.end()) m_entries.emplace(key, node);
  } else {
    std::vector<ControlNode> nodes;
    // Called with the model's mutex already held, so a model that locks again inside GetNodes()
    // needs a mutex its own thread can re-enter.
    model.GetNodes(nodes);
    for (const ControlNode& node : nodes)
      if (m_entries.find(node.GetKey()) == m_entries.end()) m_entries.emplace(node.GetKey(), node);
  }
}

bool CBasicControlSection::Save(CUTFArchive& archive) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return false;
  // The line breaks come before each part, so the text has none at its end: a section "View" with
  // width 100 gives two line breaks, "[View]", one line break and "width=100". The whole text is
  // built first and written in one call while the lock is held.
  std::wstring text = L"\n\n[" + m_name + L"]";
  for (const auto& [key, node] : m_entries) text += L"\n" + node.GetKey() + L"=" + node.GetValue();
  return archive.WriteString(text);
}
