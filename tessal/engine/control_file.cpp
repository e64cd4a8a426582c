/*
 * Keeps configuration text as sections of name and value strings, read from a file, queried and
 * written back. A loader owns its sections, a section holds an ordered list of nodes, and lookups
 * at both levels ignore case. Loading converts UTF-8 bytes to wide text, then takes it line by
 * line, opening a section or setting a key in the current one. Typed getters convert the stored
 * string on each call with the parsing helpers at the top; typed setters format text and store it
 * through SetNode. CIniFile adds a default section and fallback values.
 */
#include "tessal/engine/control_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "platform/base/debug.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tessal/base/helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"

namespace tsl {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The length test keeps a text shorter than the prefix from matching; after it, just the first
// prefix.size() characters are compared.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         plat::EqualNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

// Without leading and trailing spaces (only spaces).
std::wstring StripSpaces(const std::wstring& s) {
  const std::size_t first = s.find_first_not_of(L' ');
  // A text of spaces alone has no first character to cut from, and npos must not reach the
  // subtraction below.
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t last = s.find_last_not_of(L' ');
  return s.substr(first, last - first + 1);
}

// The C library's conversion of the leading number, saturated at the type's range.
long long LeadingInt64(const wchar_t* text, int base, const wchar_t** end = nullptr) {
  wchar_t* stop = nullptr;
  // wcstoll reports overflow through errno. The caller's errno is put back, so reading a setting
  // does not disturb an error code that is still to be examined.
  const int saved = errno;
  const long long v = std::wcstoll(text, &stop, base);
  errno = saved;
  // The end equals the start when no number was found, which is how callers tell a missing number
  // from a real 0.
  if (end) *end = stop;
  return v;
}

std::int32_t ClampInt32(long long v) {
  // Saturates where a plain cast would keep the low 32 bits: 3000000000 becomes 2147483647 and not
  // -1294967296.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

std::int32_t LeadingInt(const wchar_t* text) {
  return ClampInt32(LeadingInt64(text, 10));
}

// Up to `count` numbers (decimal, 0x hexadecimal, 0 octal), each followed by one separator
// character of any kind; parts not present stay 0.
void SeparatedNumbers(const wchar_t* text, long long* values, int count) {
  const wchar_t* p = text;
  for (int i = 0; i < count; ++i) {
    const wchar_t* end = p;
    const long long v = LeadingInt64(p, 0, &end);
    // Stops at the first part that is not a number and leaves the rest as the caller set them. The
    // conversion skips blanks before a number, so "10, 20" gives 10 and 20. In "10 , 20" the blank
    // is taken as the separator, the next part starts at the comma, and 20 is not read.
    if (end == p) break;
    values[i] = v;
    p = end;
    if (*p == L'\0') break;
    ++p;
  }
}

// "%d, %d": a number, a comma, optional blanks, a number.
ControlPair TwoInts(const wchar_t* text) {
  ControlPair r{0, 0};
  const wchar_t* end = text;
  const long long x = LeadingInt64(text, 10, &end);
  if (end == text) return r;
  r.first = ClampInt32(x);
  const wchar_t* p = end;
  // The comma must follow the first number directly: "10, 20" gives {10, 20}, while "10 ,20" gives
  // {10, 0}.
  if (*p != L',') return r;
  ++p;
  while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
  const long long y = LeadingInt64(p, 10, &end);
  if (end != p) r.second = ClampInt32(y);
  return r;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year. An era is 400 years, or 146097 days. For 1899-12-30 the era is 4,
  // yoe 299, doy 304 and doe 109511, which gives 584388 + 109511 - 719468 = -25569.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March, plus the day: December is month 9 there, and (153 *
  // 9 + 2) / 5 = 275 days precede it.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// A run of digits; false when there is none. Advances p.
bool Digits(const wchar_t*& p, int& value, int& count) {
  value = 0;
  count = 0;
  while (*p >= L'0' && *p <= L'9') {
    // Nine digits fit in an int, so later ones are left out of the value to avoid overflow. The
    // count still covers the whole run, which lets callers reject a field by its length.
    if (count < 9) value = value * 10 + (*p - L'0');
    ++count;
    ++p;
  }
  return count > 0;
}

void SkipBlanks(const wchar_t*& p) {
  while (*p == L' ' || *p == L'\t') ++p;
}

// "H:MM[:SS[.fff]] [AM|PM]"; false when the text is not a time.
bool ParseTime(const wchar_t*& p, double& seconds) {
  int h, m, s = 0, n;
  double frac = 0.0;
  // On failure p may already have moved; the caller must give up or restore it.
  if (!Digits(p, h, n) || n > 2 || *p != L':') return false;
  ++p;
  if (!Digits(p, m, n) || n != 2) return false;
  if (*p == L':') {
    ++p;
    if (!Digits(p, s, n) || n != 2) return false;
    if (*p == L'.') {
      ++p;
      double scale = 0.1;
      while (*p >= L'0' && *p <= L'9') {
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01.
        frac += (*p - L'0') * scale;
        scale /= 10;
        ++p;
      }
    }
  }
  SkipBlanks(p);
  if ((p[0] == L'A' || p[0] == L'a' || p[0] == L'P' || p[0] == L'p') &&
      (p[1] == L'M' || p[1] == L'm')) {
    if (h < 1 || h > 12) return false;
    const bool pm = p[0] == L'P' || p[0] == L'p';
    // The remainder turns hour 12 into 0 before the afternoon half is added: 12 AM gives 0, 12 PM
    // gives 12 and 1 PM gives 13.
    h = h % 12 + (pm ? 12 : 0);
    p += 2;
  }
  // Tested after the AM/PM step, so it also limits times written without a marker to 23:59:59 and
  // a fraction.
  if (h > 23 || m > 59 || s > 59) return false;
  seconds = h * 3600.0 + m * 60.0 + s + frac;
  return true;
}

// Reads a date, a time, or a date followed by a time into a count of days from 1899-12-30, with
// the time as a fraction of a day: "2000-01-01 06:00" gives 36526.25. Each rejected text returns
// the result as it was constructed, because value and status are set after the last check.
ControlDate ParseDate(const std::wstring& value) {
  ControlDate result;
  const std::wstring text = tsl_trim(value);
  if (text.empty()) return result;
  const wchar_t* p = text.c_str();
  int y = 1899, mo = 12, d = 30;  // the day the count starts from
  double seconds = 0.0;
  bool haveDate = false;
  const wchar_t* save = p;
  int a, b, c, na, nb, nc;
  // The first number may be a year, a month or an hour; the character after it decides. With a
  // colon there the branch is not taken, and p goes back so that ParseTime can read the hour
  // again.
  if (Digits(p, a, na) && (*p == L'-' || *p == L'/')) {
    const wchar_t sep = *p++;
    if (!Digits(p, b, nb) || *p != sep) return result;
    ++p;
    if (!Digits(p, c, nc)) return result;
    if (sep == L'-') {  // year-month-day
      if (na != 4) return result;
      y = a, mo = b, d = c;
    } else {  // month/day/year
      if (nc != 4 && nc > 2) return result;
      // Years of one or two digits are split at 30: 29 becomes 2029 and 30 becomes 1930. Four
      // digits are used as written.
      y = nc <= 2 ? (c < 30 ? 2000 + c : 1900 + c) : c;
      mo = a, d = b;
    }
    // The month range is tested before DaysInMonth is called, because the month indexes its table.
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) return result;
    haveDate = true;
    // The T between date and time is accepted after the year-month-day form and not after the
    // slash form.
    if (*p == L'T' && sep == L'-') ++p;
    SkipBlanks(p);
  } else {
    p = save;
  }
  if (*p != L'\0') {
    if (!ParseTime(p, seconds)) return result;
    SkipBlanks(p);
    if (*p != L'\0') return result;
  } else if (!haveDate) {
    // Neither a date nor a time was read, so the start day must not be returned as a value.
    return result;
  }
  // A time alone leaves the date at the start day, so the difference is 0 and the value is just
  // the fraction: "6:00" gives 0.25. For "1899-12-29 06:00" the difference is -1 and the value
  // -1.25.
  const long long days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                         DaysFromCivil(1899, 12, 30);
  const double fraction = seconds / 86400.0;
  // Before the start day the fraction counts away from zero, as date values do.
  result.value =
      days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
  result.status = ControlDate::valid;
  // The colon test marks a time of midnight, whose fraction is 0, as a time that was given.
  result.hasTime = fraction != 0.0 || text.find(L':') != std::wstring::npos;
  return result;
}

std::wstring FormatPair(std::int32_t a, std::int32_t b) {
  return dformat(L"%d,%d", a, b);
}

}  // namespace

// --- CBasicControlSection ---

CBasicControlSection::CBasicControlSection(std::wstring name) : m_sName(std::move(name)) {
  // The first 50 nodes are added without reallocation. Beyond that an added key can move the nodes
  // and leave pointers from FindNode and GetNode dangling.
  m_nodes.reserve(50);
}

CBasicControlSection::~CBasicControlSection() = default;

void CBasicControlSection::Clear() {
  m_nodes.clear();
}

// A linear search that ignores case and returns the first match, or -1.
std::ptrdiff_t CBasicControlSection::IndexOf(const std::wstring& key) const {
  for (std::size_t i = 0; i < m_nodes.size(); ++i)
    if (plat::EqualNoCase(m_nodes[i].name, key)) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::wstring CBasicControlSection::GetKeyName(std::size_t index) const {
  return index < m_nodes.size() ? m_nodes[index].name : std::wstring();
}

// A missing key and an empty value both give an empty string; HasKey tells them apart. The numeric
// getters build on this, so they read a missing key as 0.
std::wstring CBasicControlSection::GetString(const std::wstring& key) const {
  const ControlNode* node = FindNode(key);
  return node ? node->value : std::wstring();
}

std::wstring CBasicControlSection::GetValue(std::size_t index) const {
  return index < m_nodes.size() ? m_nodes[index].value : std::wstring();
}

// The pointer leads into the section's own vector. It must not be kept across a call that adds or
// removes keys.
ControlNode* CBasicControlSection::FindNode(const std::wstring& key) {
  const std::ptrdiff_t i = IndexOf(key);
  return i < 0 ? nullptr : &m_nodes[static_cast<std::size_t>(i)];
}

ControlNode* CBasicControlSection::GetNode(std::size_t index) {
  return index < m_nodes.size() ? &m_nodes[index] : nullptr;
}

const ControlNode* CBasicControlSection::FindNode(const std::wstring& key) const {
  const std::ptrdiff_t i = IndexOf(key);
  return i < 0 ? nullptr : &m_nodes[static_cast<std::size_t>(i)];
}

const ControlNode* CBasicControlSection::GetNode(std::size_t index) const {
  return index < m_nodes.size() ? &m_nodes[index] : nullptr;
}

// Takes the leading number and ignores what follows: "12abc" gives 12, and text without a number
// gives 0. Values outside 32 bits saturate.
std::int32_t CBasicControlSection::GetInt(const std::wstring& key) const {
  return LeadingInt(GetString(key).c_str());
}

std::int64_t CBasicControlSection::GetInt64(const std::wstring& key) const {
  return LeadingInt64(GetString(key).c_str(), 10);
}

std::uint64_t CBasicControlSection::GetUInt64(const std::wstring& key) const {
  const std::wstring v = GetString(key);
  const int saved = errno;
  // By the C library's rules a minus sign wraps the value around, so "-1" gives the largest 64-bit
  // number, as does an overflow.
  const unsigned long long r = std::wcstoull(v.c_str(), nullptr, 10);
  errno = saved;
  return r;
}

double CBasicControlSection::GetDouble(const std::wstring& key) const {
  const std::wstring v = GetString(key);
  const int saved = errno;
  // The decimal point that wcstod accepts depends on the program's current C locale.
  const double r = std::wcstod(v.c_str(), nullptr);
  errno = saved;
  return r;
}

ControlColor CBasicControlSection::GetColor(const std::wstring& key) const {
  long long v[3] = {0, 0, 0};
  SeparatedNumbers(GetString(key).c_str(), v, 3);
  // Packs the parts with the first in the lowest byte: "255,128,0" gives 255 + 128 * 256 = 33023,
  // or 0x0080FF. The mask keeps the low 8 bits of each part, so 256 counts as 0.
  return static_cast<ControlColor>(static_cast<unsigned long long>(v[0]) & 0xFF) |
         static_cast<ControlColor>((static_cast<unsigned long long>(v[1]) & 0xFF) << 8) |
         static_cast<ControlColor>((static_cast<unsigned long long>(v[2]) & 0xFF) << 16);
}

// The listed words are matched whole after lowering the case; other text, such as "on", and a
// missing key give false.
bool CBasicControlSection::GetBool(const std::wstring& key) const {
  std::wstring v = GetString(key);
  make_lower(v);
  return v == L"yes" || v == L"y" || v == L"1" || v == L"+" || v == L"true";
}

ControlRect CBasicControlSection::GetRect(const std::wstring& key) const {
  long long v[4] = {0, 0, 0, 0};
  SeparatedNumbers(GetString(key).c_str(), v, 4);
  // Values beyond 32 bits keep their low 32 bits, as a scan into an int does.
  return ControlRect{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                     static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
}

void CBasicControlSection::GetPoint(const std::wstring& key, ControlPoint& point) const {
  // A missing or unreadable key sets both coordinates to 0; the point's earlier contents are not
  // kept as a default.
  const ControlPair p = TwoInts(GetString(key).c_str());
  point = ControlPoint{p.first, p.second};
}

void CBasicControlSection::GetPoint(const std::wstring& key, ControlSize& size) const {
  const ControlPair p = TwoInts(GetString(key).c_str());
  size = ControlSize{p.first, p.second};
}

void CBasicControlSection::GetPoint(const std::wstring& key, ControlPair& pair) const {
  pair = TwoInts(GetString(key).c_str());
}

ControlDate CBasicControlSection::GetDate(const std::wstring& key) const {
  return ParseDate(GetString(key));
}

// Replaces the contents of values and returns the same vector. A piece that is not a number still
// takes its place as 0: "1,x,3" gives 1, 0, 3.
std::vector<std::int32_t>& CBasicControlSection::GetIntVector(
    const std::wstring& key, std::vector<std::int32_t>& values) const {
  values.clear();
  std::vector<std::wstring> pieces;
  const std::wstring v = GetString(key);
  tsl_parse_string2vector(v.c_str(), L",", pieces);
  for (const std::wstring& piece : pieces) values.push_back(LeadingInt(piece.c_str()));
  return values;
}

// Returns how many numbers were written, at most count. Elements past that number are left
// unchanged, so the caller must go by the result: "1,2,3" with a count of 2 writes 1 and 2 and
// returns 2.
std::size_t CBasicControlSection::GetIntArray(const std::wstring& key, std::int32_t* values,
                                              std::size_t count) const {
  if (!values) return 0;
  std::vector<std::int32_t> all;
  GetIntVector(key, all);
  std::size_t n = 0;
  for (; n < all.size() && n < count; ++n) values[n] = all[n];
  return n;
}

bool CBasicControlSection::HasKey(const std::wstring& key) const {
  return IndexOf(key) >= 0;
}

void CBasicControlSection::SetIntVector(const std::wstring& key,
                                        const std::vector<std::int32_t>& values) {
  std::wstring text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The comma goes before each number but the first, so 1, 2, 3 is stored as "1,2,3", which
    // GetIntVector reads back. An empty vector stores the key with empty text.
    if (i) text += L',';
    text += dformat(L"%d", values[i]);
  }
  SetNode(ControlNode(key, text));
}

void CBasicControlSection::SetIntArray(const std::wstring& key, const std::int32_t* values,
                                       std::size_t count) {
  std::wstring text;
  // A null array counts as empty: the key is still set.
  for (std::size_t i = 0; values && i < count; ++i) {
    if (i) text += L',';
    text += dformat(L"%d,", values[i]);
  }
  SetNode(ControlNode(key, text));
}

void CBasicControlSection::SetRect(const std::wstring& key, const ControlRect& r) {
  SetNode(ControlNode(key, dformat(L"%d,%d,%d,%d", r.left, r.top, r.right, r.bottom)));
}

// Unpacks in the order that GetColor packs, lowest byte first; bits above 24 are dropped.
void CBasicControlSection::SetColor(const std::wstring& key, ControlColor rgb) {
  SetNode(ControlNode(
      key, dformat(L"%d,%d,%d", static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                   static_cast<int>((rgb >> 16) & 0xFF))));
}

// The format writes six decimals, so finer detail is lost: 0.1234567 is stored as "0.123457".
void CBasicControlSection::SetDouble(const std::wstring& key, double value) {
  SetNode(ControlNode(key, dformat(L"%f", value)));
}

void CBasicControlSection::SetPoint(const std::wstring& key, const ControlPoint& point) {
  SetNode(ControlNode(key, FormatPair(point.x, point.y)));
}

void CBasicControlSection::SetPoint(const std::wstring& key, const ControlSize& size) {
  SetNode(ControlNode(key, FormatPair(size.cx, size.cy)));
}

void CBasicControlSection::SetInt64(const std::wstring& key, std::int64_t value) {
  SetNode(ControlNode(key, dformat(L"%I64d", static_cast<long long>(value))));
}

void CBasicControlSection::SetUInt64(const std::wstring& key, std::uint64_t value) {
  SetNode(ControlNode(key, dformat(L"%I64u", static_cast<unsigned long long>(value))));
}

void CBasicControlSection::SetInt(const std::wstring& key, std::int32_t value) {
  SetNode(ControlNode(key, dformat(L"%d", value)));
}

void CBasicControlSection::SetInt(const std::wstring& key, bool value) {
  // The cast result selects the 32-bit overload; passing the bool itself on would call this method
  // again. GetBool reads the stored "1" as true and "0" as false.
  SetInt(key, static_cast<std::int32_t>(value ? 1 : 0));
}

void CBasicControlSection::SetInt(const std::wstring& key, long value) {
  // A long has 32 or 64 bits depending on the platform, so it is widened and written with the
  // 64-bit format.
  SetNode(ControlNode(key, dformat(L"%I64d", static_cast<long long>(value))));
}

void CBasicControlSection::SetString(const std::wstring& key, const std::wstring& text) {
  SetNode(ControlNode(key, text));
}

// The setters end here. A key that exists keeps its place and its spelling and just takes the new
// value; a new key goes to the end. No second node is added for a name that differs in case alone.
ControlNode* CBasicControlSection::SetNode(const ControlNode& node) {
  const std::ptrdiff_t i = IndexOf(node.name);
  if (i >= 0)
    m_nodes[static_cast<std::size_t>(i)].value = node.value;
  else
    m_nodes.emplace_back(node.name, node.value);
  return &m_nodes.back();
}

// The nodes after the removed one move down by one, so indices and node pointers taken earlier no
// longer fit. A missing key changes nothing.
void CBasicControlSection::RemoveKey(const std::wstring& key) {
  const std::ptrdiff_t i = IndexOf(key);
  if (i >= 0) m_nodes.erase(m_nodes.begin() + i);
}

void CBasicControlSection::CopyFrom(const CControlSectionModel& other, bool keepName) {
  // Copying a section onto itself would otherwise clear the source before it is read.
  if (&other == this) return;
  Clear();
  if (!keepName) m_sName = other.GetName();
  // Copying through SetNode merges names that differ in case alone, and the last value wins.
  for (std::size_t i = 0; i < other.GetCount(); ++i)
    if (const ControlNode* node = other.GetNode(i)) SetNode(*node);
}

// --- CBasicConfigFileLoader ---

CBasicConfigFileLoader::CBasicConfigFileLoader() = default;

CBasicConfigFileLoader::~CBasicConfigFileLoader() {
  // The vector holds raw pointers, so its own destructor would not free the sections.
  Clear();
}

// Deletes the sections, so pointers handed out by FindSection, GetSection and GetSectionsByPrefix
// die here.
void CBasicConfigFileLoader::Clear() {
  for (CBasicControlSection* s : m_sections) delete s;
  m_sections.clear();
  m_sPath.clear();
  m_sError.clear();
}

std::ptrdiff_t CBasicConfigFileLoader::IndexOf(const std::wstring& name) const {
  for (std::size_t i = 0; i < m_sections.size(); ++i)
    if (plat::EqualNoCase(m_sections[i]->GetName(), name)) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Does not clear first: what is read is merged into the sections already present, and keys that
// exist get the new value. An empty file counts as a failure.
bool CBasicConfigFileLoader::LoadControlFile(std::FILE* file, std::uint32_t size, int flag) {
  (void)flag;
  if (!file || size == 0) return false;
  std::string bytes;
  try {
    bytes.resize(size);
    // The first resize makes room for the read; this one cuts the buffer to the length that the
    // read returned.
    bytes.resize(static_cast<std::size_t>(ZorReadFileHugeEx(file, bytes.data(), size, 0)));
    // The text ends at the first zero byte; whatever follows is not parsed.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
  } catch (...) {
    plat::DebugOutput("Exception caught in CBasicConfigFileLoader::LoadControlFile\n");
    return false;
  }
  try {
    // Added before the conversion and parsing, either of which may throw, so the unnamed section
    // exists even then.
    AddSection(kNoNameSection);
    Parse(plat::Utf8ToWide(bytes));
  } catch (...) {
    // What was read before the failure stays.
    plat::DebugOutput("Exception caught in CBasicConfigFileLoader::LoadControlFile\n");
  }
  return true;
}

bool CBasicConfigFileLoader::LoadControlFile(const std::wstring& path, int flag) {
  try {
    Clear();
    DWORD error = ERROR_SUCCESS;
    {
      // This first open serves to get an error code for the message. The block closes the file
      // again before its size is taken and it is opened for reading. The later failures return
      // false without a message.
      FilePtr probe(plat::OpenFile(path, L"rb", &error));
      if (!probe) {
        m_sError = TslSysError(error) + L"\nfile:" + path;
        return false;
      }
    }
    // Set after Clear, which empties it, and kept even if a later step fails.
    m_sPath = path;
    std::uint64_t size = 0;
    if (plat::GetFileSize(path, size) != ERROR_SUCCESS) return false;
    FilePtr file(plat::OpenFile(path, L"rb"));
    if (!file) return false;
    return LoadControlFile(file.get(), static_cast<std::uint32_t>(size), flag);
  } catch (...) {
    plat::DebugOutput("Exception caught in CBasicConfigFileLoader::LoadControlFile\n");
    return false;
  }
}

void CBasicConfigFileLoader::Parse(const std::wstring& text) {
  CBasicControlSection* current = AddSection(kNoNameSection);
  std::vector<std::wstring> lines;
  tsl_parse_string2vector(text.c_str(), L"\r\n", lines);
  std::vector<std::wstring> pieces;
  for (std::wstring& raw : lines) {
    // A semicolon anywhere drops the whole line, a setting or section heading in front of it
    // included.
    if (raw.find(L';') != std::wstring::npos) continue;
    const std::wstring line = tsl_trim(std::move(raw));
    if (line.empty()) continue;
    const std::size_t open = line.find(L'[');
    const std::size_t close = line.find(L']');
    if (open != std::wstring::npos && close != std::wstring::npos && close > open) {
      // For "[Main]" open is 0 and close is 5, so 4 characters from index 1 are taken. A name seen
      // before brings back its section, and the lines that follow add to it.
      current = AddSection(line.substr(open + 1, close - open - 1));
      continue;
    }
    tsl_parse_string2vector(line.c_str(), L"=", pieces);
    ControlNode node;
    if (pieces.size() == 2) {
      // A piece of spaces only becomes empty; the lines after it are still read.
      node.name = StripSpaces(pieces[0]);
      node.value = StripSpaces(pieces[1]);
    }
    // SetNode makes a repeated key take its last value: "a=1" and then "A=2" leave one node, a,
    // with the value 2.
    current->SetNode(node);
  }
}

// Appends to text without clearing it. An exception leaves the part already written in place and
// gives false.
bool CBasicConfigFileLoader::ToString(std::wstring& text, bool withHeader) const {
  try {
    if (withHeader) {
      text += kControlFileHeader;
      // The header ends in a line with a lone semicolon, which Parse skips when the file is
      // loaded.
      text += L"\r\n;";
    }
    for (const CBasicControlSection* s : m_sections) {
      // The unnamed section is created by each parse, so it is left out while it has no keys. With
      // keys it is written under its name like the others.
      if (s->GetName() == kNoNameSection && s->GetCount() == 0) continue;
      text += L"\r\n\r\n[";
      text += s->GetName();
      text += L"]";
      for (std::size_t i = 0; i < s->GetCount(); ++i) {
        const ControlNode* node = s->GetNode(i);
        text += L"\r\n";
        text += node->name;
        text += L"=";
        text += node->value;
      }
    }
    text += L"\r\n";
    return true;
  } catch (...) {
    plat::DebugOutput("Exception caught in CBasicConfigFileLoader::ToString\n");
    return false;
  }
}

bool CBasicConfigFileLoader::SaveControlFile(const std::wstring& path) {
  try {
    FilePtr file(plat::OpenFile(path, L"wb"));
    if (!file) {
      plat::DebugOutput(
          "CBasicConfigFileLoader::SaveControlFile ** Could not create the requested file.\n");
      return false;
    }
    std::wstring text;
    ToString(text, true);
    const std::string bytes = plat::WideToUtf8(text);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Buffered data may reach the file only at fclose, so its result counts too. release() hands
    // the file over so that FilePtr does not close it twice, and fclose stands before && so that
    // it runs even after a short write.
    ok = std::fclose(file.release()) == 0 && ok;
    return ok;
  } catch (...) {
    plat::DebugOutput("Exception caught in CBasicConfigFileLoader::SaveControlFile\n");
    return false;
  }
}

CBasicControlSection* CBasicConfigFileLoader::FindSection(const std::wstring& name) {
  const std::ptrdiff_t i = IndexOf(name);
  return i < 0 ? nullptr : m_sections[static_cast<std::size_t>(i)];
}

CBasicControlSection* CBasicConfigFileLoader::GetSection(std::size_t index) {
  return index < m_sections.size() ? m_sections[index] : nullptr;
}

const CBasicControlSection* CBasicConfigFileLoader::FindSection(const std::wstring& name) const {
  const std::ptrdiff_t i = IndexOf(name);
  return i < 0 ? nullptr : m_sections[static_cast<std::size_t>(i)];
}

const CBasicControlSection* CBasicConfigFileLoader::GetSection(std::size_t index) const {
  return index < m_sections.size() ? m_sections[index] : nullptr;
}

// Finds or creates, which keeps section names unique regardless of case. Sections are separate
// heap objects, so their pointers stay valid while the list grows, unlike node pointers.
CBasicControlSection* CBasicConfigFileLoader::AddSection(const std::wstring& name) {
  if (CBasicControlSection* existing = FindSection(name)) return existing;
  auto section = std::make_unique<CBasicControlSection>(name);
  // The unique_ptr keeps ownership until the pointer is in the list; if push_back throws, the
  // section is freed.
  m_sections.push_back(section.get());
  return section.release();
}

// Pointers to the removed section become invalid, and the indices of the sections after it drop by
// one.
void CBasicConfigFileLoader::RemoveSection(const std::wstring& name) {
  const std::ptrdiff_t i = IndexOf(name);
  if (i < 0) return;
  delete m_sections[static_cast<std::size_t>(i)];
  m_sections.erase(m_sections.begin() + i);
}

std::vector<std::size_t>& CBasicConfigFileLoader::FindSectionsByPrefix(
    std::vector<std::size_t>& indices, const std::wstring& prefix) const {
  indices.clear();
  for (std::size_t i = 0; i < m_sections.size(); ++i)
    if (StartsWithNoCase(m_sections[i]->GetName(), prefix)) indices.push_back(i);
  return indices;
}

// The pointers are borrowed: the loader still owns the sections, and the list is valid until one
// of them is removed or the loader is cleared.
std::vector<CControlSectionModel*>& CBasicConfigFileLoader::GetSectionsByPrefix(
    std::vector<CControlSectionModel*>& sections, const std::wstring& prefix) {
  sections.clear();
  for (CBasicControlSection* s : m_sections)
    if (StartsWithNoCase(s->GetName(), prefix)) sections.push_back(s);
  return sections;
}

std::vector<const CControlSectionModel*>& CBasicConfigFileLoader::GetSectionsByPrefix(
    std::vector<const CControlSectionModel*>& sections, const std::wstring& prefix) const {
  sections.clear();
  for (const CBasicControlSection* s : m_sections)
    if (StartsWithNoCase(s->GetName(), prefix)) sections.push_back(s);
  return sections;
}

// Pairs sections of two files that share the prefix and hold equal values for key, ignoring case.
// Each pair is (index here, index in other), in the order of the other file.
std::vector<std::pair<std::size_t, std::size_t>>& CBasicConfigFileLoader::MatchSections(
    std::vector<std::pair<std::size_t, std::size_t>>& pairs, const CControlFileModel& other,
    const std::wstring& prefix, const std::wstring& key) const {
  pairs.clear();
  for (std::size_t j = 0; j < other.GetSectionCount(); ++j) {
    const CControlSectionModel* theirs = other.GetSection(j);
    if (!theirs || !StartsWithNoCase(theirs->GetName(), prefix)) continue;
    // A missing key reads as empty text, so two sections that both lack it match each other.
    const std::wstring value = theirs->GetString(key);
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
      const CBasicControlSection* mine = m_sections[i];
      if (StartsWithNoCase(mine->GetName(), prefix) &&
          plat::EqualNoCase(mine->GetString(key), value)) {
        pairs.emplace_back(i, j);
        // Stops at the first match here, so a section of the other file appears at most once,
        // while one of ours may be paired with several.
        break;
      }
    }
  }
  return pairs;
}

// --- CIniFile ---

CIniFile::CIniFile(std::wstring path) : m_sFilePath(std::move(path)) {}

// Writes to the path given at construction, even when the contents were loaded from another path.
bool CIniFile::Save() {
  return SaveControlFile(m_sFilePath);
}

// A null name selects the default section; an empty string is looked up as a name of its own.
const CBasicControlSection* CIniFile::Section(const wchar_t* section) const {
  return FindSection(section ? std::wstring(section) : m_sDefaultSection);
}

bool CIniFile::GetBool(const wchar_t* section, const std::wstring& key, bool def, bool required,
                       bool* ok) {
  const CBasicControlSection* s = Section(section);
  const bool found = s && s->HasKey(key);
  // A missing key is reported as a failure just when it was required; def is returned either way.
  if (ok) *ok = found || !required;
  return found ? s->GetBool(key) : def;
}

std::wstring CIniFile::GetString(const wchar_t* section, const std::wstring& key,
                                 const std::wstring& def, bool required, bool* ok) {
  const CBasicControlSection* s = Section(section);
  // The section test comes first, because a missing section gives a null pointer.
  const bool found = s && s->HasKey(key);
  if (ok) *ok = found || !required;
  return found ? s->GetString(key) : def;
}

bool CIniFile::SetString(const wchar_t* section, const std::wstring& key,
                         const std::wstring& text) {
  try {
    // Creates the section when it is missing. The change stays in memory until Save is called.
    AddSection(section ? std::wstring(section) : m_sDefaultSection)->SetString(key, text);
    return true;
  } catch (...) {
    return false;
  }
}

bool CIniFile::SetBool(const wchar_t* section, const std::wstring& key, bool value) {
  try {
    // The bool selects the SetInt overload that stores "1" or "0".
    AddSection(section ? std::wstring(section) : m_sDefaultSection)->SetInt(key, value);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tsl
