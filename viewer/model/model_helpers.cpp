/*
 * Gathers small conversions: cross-reference text, ages and checked dates, an owning byte buffer
 * with gzip packing, path joining, hexadecimal text and cyclic indexes. The age functions work on
 * dates counted in days; SpanDays absorbs rounding errors and LimitDate finds the calendar day on
 * which a unit of age ends. GzipPack returns its result in an SByteBuffer, whose owns flag decides
 * who deletes the array.
 */
#include "viewer/model/model_helpers.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/format.h"
#include "viewer/model/number_text.h"

namespace {

bool IsUsable(const DateValue& d) {
  return d.status == DateStatus::valid;
}

// The span b - a in whole days, half a second added away from zero before cutting.
int SpanDays(double a, double b) {
  const double span = b - a;
  // Half a second in days is 0.5 / 86400 = 1 / 172800. A span of 13 days held as 12.999999 is thus
  // cut to 13 and not to 12.
  const double half = 1.0 / 172800.0;
  return static_cast<int>(span >= 0 ? span + half : span - half);
}

bool PartsOf(const DateValue& d, plat::TimeParts& parts) {
  return PartsFromDate(d.date, parts);
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// The day of (year, month, day); a day that does not exist becomes the first of the month
// after the named one.
double LimitDate(int year, int month, int day) {
  // Months past December run into the next year: month 14 of 2023 is February 2024.
  while (month > 12) {
    month -= 12;
    ++year;
  }
  // 31 February 2024 becomes 1 March; the day after 31 December can not arise, as December has 31
  // days.
  if (day > DaysInMonth(year, month)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  plat::TimeParts parts;
  parts.year = static_cast<std::uint16_t>(year);
  parts.month = static_cast<std::uint16_t>(month);
  parts.day = static_cast<std::uint16_t>(day);
  double date = 0;
  DateFromParts(parts, date);
  return date;
}

struct SPathParts {
  std::wstring drive, dir, name, ext;
};

// Splits as the Windows run-time's path splitting does: a drive letter and colon, the
// directory up to the last separator, the name and the extension from the last ".".
SPathParts SplitPath(const std::wstring& path) {
  SPathParts parts;
  std::wstring rest = path;
  if (rest.size() >= 2 && rest[1] == L':') {
    parts.drive = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  const auto slash = rest.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    parts.dir = rest.substr(0, slash + 1);
    rest = rest.substr(slash + 1);
  }
  // The directory is already cut off, so a dot in a folder name does not start an extension.
  const auto dot = rest.find_last_of(L'.');
  if (dot != std::wstring::npos) {
    parts.ext = rest.substr(dot);
    rest.resize(dot);
  }
  parts.name = rest;
  return parts;
}

}  // namespace

bool SCrossReference::SetFromText(const std::wstring& value) {
  // Both flags turn true even when fewer than five numbers are read; only the return value tells
  // that.
  set = true;
  enabled = true;
  x1 = y1 = x2 = y2 = 0;
  fifth = 0.2;
  double v[5] = {0, 0, 0, 0, 0.2};
  const int read = ReadDoubles(value.c_str(), v, 5);
  x1 = v[0];
  y1 = v[1];
  x2 = v[2];
  y2 = v[3];
  fifth = v[4];
  return read == 5;
}

std::wstring SCrossReference::GetText() const {
  return FormatFixed(x1) + L' ' + FormatFixed(y1) + L' ' + FormatFixed(x2) + L' ' +
         FormatFixed(y2) + L' ' + FormatFixed(fifth);
}

std::wstring PatientAgeText(const DateValue& birth, const std::optional<DateValue>& reference,
                            bool withUnit) {
  if (!IsUsable(birth)) return {};
  const DateValue ref = reference ? *reference : CurrentDateTime();
  if (withUnit) return AgeWithUnitText(birth, ref);
  const int days = SpanDays(birth.date, ref.date);
  // The mean year length is used here, not the birthday: 365 days give 0 and 366 give 1.
  return plat::Format(L"%d", static_cast<int>(days / 365.25));
}

std::wstring AgeWithUnitText(const DateValue& birth, const DateValue& reference) {
  if (!IsUsable(birth) || !IsUsable(reference)) return {};
  plat::TimeParts b, r;
  if (!PartsOf(birth, b) || !PartsOf(reference, r)) return {};
  const int days = SpanDays(birth.date, reference.date);
  // The limits are calendar days. For a birth on 31 December 2023 two months end on 1 March 2024,
  // 61 days later, so day 60 still gives "8W".
  const int twoMonths = SpanDays(birth.date, LimitDate(b.year, b.month + 2, b.day));
  const int twoYears = SpanDays(birth.date, LimitDate(b.year + 2, b.month, b.day));
  if (days <= 13) return plat::Format(L"%dD", days);
  if (days < twoMonths) return plat::Format(L"%dW", days / 7);
  if (days < twoYears) {
    // A month counts once its day is reached: from 20 January to 19 April the difference of 3 is
    // lowered to 2.
    int months = (r.year - b.year) * 12 + r.month - b.month;
    if (r.day < b.day) --months;
    return plat::Format(L"%dM", months);
  }
  int years = r.year - b.year;
  if (r.month < b.month || (r.month == b.month && r.day < b.day)) --years;
  return plat::Format(L"%dY", years);
}

void SetDateChecked(DateValue& date, int year, int month, int day) {
  plat::TimeParts parts;
  // The month is tested before DaysInMonth, which uses it as a table index.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    date = {0, DateStatus::invalid};
    return;
  }
  parts.year = static_cast<std::uint16_t>(year);
  parts.month = static_cast<std::uint16_t>(month);
  parts.day = static_cast<std::uint16_t>(day);
  double value = 0;
  if (!DateFromParts(parts, value)) {
    date = {0, DateStatus::invalid};
    return;
  }
  date = {value, DateStatus::valid};
}

SByteBuffer::SByteBuffer(SByteBuffer&& other) noexcept
    : data(other.data), length(other.length), owns(other.owns) {
  // Only the duty to delete moves. The source keeps its pointer and length as a view, which must
  // not be used after the new owner has freed the bytes.
  if (other.owns && !other.IsEmpty()) other.owns = false;
}

SByteBuffer& SByteBuffer::operator=(SByteBuffer&& other) noexcept {
  // A self-move has to leave before Free, which would delete the bytes about to be taken over.
  if (this == &other) return *this;
  Free();
  data = other.data;
  length = other.length;
  owns = other.owns;
  if (other.owns && !other.IsEmpty()) other.owns = false;
  return *this;
}

std::uint8_t* SByteBuffer::Allocate(std::int32_t count) {
  // The old block goes first, so a count of 0 or less leaves the buffer empty.
  Free();
  if (count <= 0) return nullptr;
  data = new std::uint8_t[count];
  length = count;
  owns = true;
  return data;
}

void SByteBuffer::Free() {
  // A block that is not owned is only forgotten. The reset below makes a second call do nothing.
  if (length > 0 && data && owns) delete[] data;
  data = nullptr;
  length = 0;
  owns = true;
}

SByteBuffer GzipPack(const void* data, std::int32_t length) {
  SByteBuffer out;
  // Null data is accepted with length 0, which still packs to a gzip stream without content.
  if (length < 0 || (!data && length > 0)) return out;
  z_stream zs{};
  // 15 + 16: the gzip wrapper; level and memory as zlib's gzip writer has them.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return out;
  // The output must hold the whole stream, because deflate is called just once with Z_FINISH; any
  // result but Z_STREAM_END returns an empty buffer.
  std::vector<std::uint8_t> packed(deflateBound(&zs, static_cast<uLong>(length)) + 32);
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t size = packed.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return out;
  std::uint8_t* bytes = out.Allocate(static_cast<std::int32_t>(size));
  std::copy(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size), bytes);
  return out;
}

bool IsPathSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring ResolvePath(const std::wstring& base, const std::wstring& reference) {
  // The base lends its drive and directory, but not its file name: "C:\data\a.txt" with
  // "img\b.dcm" gives "C:\data\img\b.dcm". A reference whose directory starts with a separator
  // takes only the drive.
  const SPathParts b = SplitPath(base);
  const SPathParts r = SplitPath(reference);
  if (!r.drive.empty() && !r.dir.empty() && IsPathSeparator(r.dir[0])) return reference;
  const std::wstring drive = !r.drive.empty() ? r.drive : b.drive;
  std::wstring dir;
  if (b.dir.empty() && r.dir.empty()) {
  } else if (r.dir.empty()) {
    dir = b.dir;
  } else if (IsPathSeparator(r.dir[0]) || b.dir.empty()) {
    dir = r.dir;
  } else {
    dir = b.dir;
    if (!IsPathSeparator(dir.back())) dir += L'/';
    dir += r.dir;
  }
  return drive + dir + r.name + r.ext;
}

void CollapseSeparators(std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // The first separator of a run is kept, also at the start of the text: "//a\/b" becomes
    // "/a\b".
    if (IsPathSeparator(c) && !out.empty() && IsPathSeparator(out.back())) continue;
    out += c;
  }
  text = out;
}

std::uint32_t ParseHex(const std::wstring& text) {
  std::size_t start = 0;
  if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) start = 2;
  std::uint32_t value = 0;
  std::uint32_t weight = 1;
  // Digits are added from the right: "0x1F" gives 15 + 1 × 16 = 31. Empty text and a bare "0x"
  // give 0. Digits beyond the eighth add nothing, as the weight has wrapped to 0, and "FFFFFFFF"
  // gives the same value as a bad character.
  for (std::size_t i = text.size(); i > start; --i) {
    const wchar_t c = text[i - 1];
    std::uint32_t digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<std::uint32_t>(c - L'0');
    else if (c >= L'a' && c <= L'f')
      digit = static_cast<std::uint32_t>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<std::uint32_t>(c - L'A' + 10);
    else
      return 0xFFFFFFFFu;
    value += digit * weight;
    weight *= 16;
  }
  return value;
}

int CyclicIndex(int index, int step, int count) {
  if (index == 0 || step == 0 || count < 3) return index;
  // Index 0 stands apart, and 1 to count - 1 form the ring. With count 5, index 4 and step 1 give
  // remainder 0 and so 1; index 1 and step -1 give remainder -1 and so 4.
  const int r = (index + step - 1) % (count - 1);
  return r >= 0 ? r + 1 : r + count;
}

bool ReadEnvironmentSwitch(const wchar_t* name, std::wstring& value) {
  value.clear();
  // A failed read leaves the text empty, which counts as 0 and so as off; "yes" is off too, while
  // "1" is on.
  if (!name || !plat::GetEnv(name, value)) value.clear();
  return std::wcstol(value.c_str(), nullptr, 10) > 0;
}
