/*
 * Moves attribute values between C++ types and CTN objects, as text, number lists, raw bytes and
 * sequences, and converts date and time texts. The writers settle a representation through
 * ResolveVr, build the value in a local buffer and hand it to Add, which replaces an attribute
 * that is already there. The readers for text, numbers and bytes fetch the stored bytes through
 * RawValue, then convert them. Functions that call CTN take CtnLock first, because the condition
 * stack holding its error texts is shared by the whole process.
 */
#include "viewer/dicom/dicom_elements.h"

#include <cmath>
#include <cstring>
#include <cwctype>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/private_dictionary.h"

// Add and ElementVr cast between EDcmVr and CTN's enumeration without a table, so both must number
// the representations alike. A mismatch at one of these sample points stops the build instead of
// storing values under a wrong representation.
static_assert(int(VR_SH) == int(DCM_SH) && int(VR_SQ) == int(DCM_SQ) &&
                  int(VR_PN) == int(DCM_PN) && int(VR_OB) == int(DCM_OB) &&
                  int(VR_DT) == int(DCM_DT) && int(VR_UT) == int(DCM_UT),
              "CTN value representations");

namespace {

DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

// Strips white space and NULs from both ends, as DICOM pads values to an even length with one or
// the other. Text made only of padding gives an empty string.
std::wstring Trim(const std::wstring& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (std::iswspace(text[a]) || text[a] == 0)) ++a;
  while (b > a && (std::iswspace(text[b - 1]) || text[b - 1] == 0)) --b;
  return text.substr(a, b - a);
}

std::string EncodeText(const std::wstring& text, const std::wstring& characterSet) {
  if (characterSet.empty()) return plat::WideToAnsi(text);
  // A character set the transcoders do not know (or text it cannot hold) falls back to the
  // default repertoire.
  try {
    CDicomCharset charset(plat::WideToUtf8(characterSet));
    return charset.Encode(plat::WideToUtf16(text));
  } catch (transcoder_exception_t) {
    return plat::WideToAnsi(text);
  }
}

std::wstring DecodeText(const std::string& bytes, const std::wstring& characterSet) {
  if (characterSet.empty()) return plat::AnsiToWide(bytes);
  try {
    CDicomCharset charset(plat::WideToUtf8(characterSet));
    return plat::Utf16ToWide(charset.Decode(bytes));
  } catch (transcoder_exception_t) {
    return plat::AnsiToWide(bytes);  // an unknown character set of a received object
  }
}

void TraceError(const wchar_t* call) {
  DebugTrace(L"Error %s: %s\n", call, ConditionText().c_str());
}

// The representation to write with: the given one, or the dictionary's for -1 and UN.
bool ResolveVr(std::uint32_t tag, int& vr) {
  // UN is looked up as well. When the tag is in neither dictionary, the writers return false
  // before they touch the object.
  if (vr != VR_FROM_DICTIONARY && vr != VR_UN) return true;
  vr = DictionaryVr(tag);
  if (vr >= 0) return true;
  DebugTrace(L"Unknown vr for element (%04x, %04x)\n", tag >> 16, tag & 0xFFFF);
  return false;
}

bool Add(CtnObject* object, std::uint32_t tag, int vr, void* data, std::uint32_t length,
         unsigned long multiplicity) {
  DCM_ELEMENT e{};
  e.tag = tag;
  e.representation = static_cast<DCM_VALUEREPRESENTATION>(vr);
  e.multiplicity = multiplicity;
  e.length = length;
  e.d.ot = data;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  // An existing attribute is replaced.
  DCM_ELEMENT old{};
  if (DCM_GetElement(Obj(object), tag, &old) == DCM_NORMAL) DCM_RemoveElement(Obj(object), tag);
  // Looking up an absent attribute leaves a condition behind. It is dropped so that the trace
  // below shows only what DCM_AddElement reported.
  COND_PopCondition(TRUE);
  if (DCM_AddElement(Obj(object), &e) != DCM_NORMAL) {
    TraceError(L"::DCM_AddElement(obj, &e, NULL)");
    return false;
  }
  return true;
}

// The raw bytes of an attribute; false when absent.
bool RawValue(CtnObject* object, std::uint32_t tag, std::vector<std::uint8_t>& bytes, int* vr,
              bool* complete) {
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_ELEMENT e{};
  if (DCM_GetElement(Obj(object), tag, &e) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  if (vr) *vr = e.representation;
  U32 size = 0;
  if (DCM_GetElementSize(Obj(object), tag, &size) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  bytes.assign(size, 0);
  if (size == 0) {
    if (complete) *complete = true;
    return true;
  }
  e.length = size;
  e.d.ot = bytes.data();
  U32 got = 0;
  void* ctx = nullptr;
  const CONDITION c = DCM_GetElementValue(Obj(object), &e, &got, &ctx);
  COND_PopCondition(TRUE);
  // An incomplete read is kept, cut to the bytes received. Any other failure still returns true,
  // because the attribute exists, but without bytes; complete is then false, which tells it from a
  // value that is really empty.
  if (c != DCM_NORMAL && c != DCM_GETINCOMPLETE) {
    bytes.clear();
    if (complete) *complete = false;
    return true;
  }
  bytes.resize(got);
  if (complete) *complete = got == size;
  return true;
}

// Copies the bytes out before interpreting them, so p needs no alignment. With swap, a 4-byte
// value trades byte 0 with 3 and 1 with 2.
template <class T>
T Load(const std::uint8_t* p, bool swap) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if (swap)
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// The low seven bits hold the byte order. Masking drops the Part 10 bit 0x80 and the bits above
// it: 0x85 gives 5 and 0x4083 gives 3, both big endian, while 0x4082 gives 2.
bool BigEndian(unsigned long options) {
  return (options & 0x7F) == 3 || (options & 0x7F) == 5;
}

// Days from 30 December 1899 to a civil date.
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end and one formula fits the month
  // lengths. An era is 400 years or 146097 days. For 1 March 2024, era is 5, yoe 24, doy 0 and doe
  // 8766: 730485 + 8766 - 719468 + 25569 = 45352.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468 + 25569;  // 1970-01-01 is day 25569
}

// Inverse of DaysFromCivil over the same March-based year: 45352 gives z 739251, era 5, doe 8766,
// yoe 24 and doy 0, hence 1 March 2024. January and February end that year, so they add one to the
// calendar year.
void CivilFromDays(long days, int& y, int& m, int& d) {
  long z = days - 25569 + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Clears ok and gives 0 when the range passes the end or holds a non-digit. It never sets ok to
// true, so a caller can chain calls and test once.
int Digits(const std::wstring& s, std::size_t at, std::size_t n, bool* ok) {
  int v = 0;
  if (at + n > s.size()) {
    *ok = false;
    return 0;
  }
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::iswdigit(s[i])) {
      *ok = false;
      return 0;
    }
    v = v * 10 + (s[i] - L'0');
  }
  return v;
}

}  // namespace

// Built on first use, so it is ready even during static initialisation. It must be recursive: Add
// holds it while TraceError calls ConditionText, which takes it again.
std::recursive_mutex& CtnLock() {
  static std::recursive_mutex lock;
  return lock;
}

// To get the text of its own failure, a caller has to hold the lock from the failing call on;
// otherwise another thread's call could change the stack in between.
std::wstring ConditionText() {
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  char text[1024] = {0};
  COND_CopyText(text, sizeof text);
  COND_PopCondition(TRUE);
  return plat::AnsiToWide(text);
}

int DictionaryVr(std::uint32_t tag) {
  int privateVr = -1;
  if (LookupPrivateElement(tag, &privateVr)) return privateVr;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_ELEMENT e{};
  e.tag = tag;
  const CONDITION c = DCM_LookupElement(&e);
  COND_PopCondition(TRUE);
  if (c != DCM_NORMAL) return -1;
  return e.representation;
}

std::wstring GetTagDescription(std::uint32_t tag) {
  const char* privateName = nullptr;
  if (LookupPrivateElement(tag, nullptr, &privateName)) return plat::AnsiToWide(privateName);
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_ELEMENT e{};
  e.tag = tag;
  const CONDITION c = DCM_LookupElement(&e);
  COND_PopCondition(TRUE);
  if (c != DCM_NORMAL) return L"";
  e.description[sizeof e.description - 1] = 0;
  return plat::AnsiToWide(e.description);
}

// Callers write person names with a comma and DICOM with a caret, so Family,Given is stored as
// Family^Given. The buffer ends with a NUL that the length leaves out, so an empty text becomes a
// zero-length attribute.
bool AddStringElement(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                      const std::wstring& characterSet, int vr) {
  if (!object || !ResolveVr(tag, vr)) return false;
  std::wstring value = text;
  if (vr == VR_PN)
    for (auto& c : value)
      if (c == L',') c = L'^';
  std::string bytes = EncodeText(value, characterSet);
  std::vector<char> data(bytes.begin(), bytes.end());
  data.push_back(0);
  return Add(object, tag, vr, data.data(), static_cast<std::uint32_t>(bytes.size()), 1);
}

bool AddStringListElement(CtnObject* object, std::uint32_t tag,
                          const std::vector<std::wstring>& values,
                          const std::wstring& characterSet, int vr) {
  std::wstring joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? L"\\" : L"") + values[i];
  return AddStringElement(object, tag, joined, characterSet, vr);
}

// An empty list writes a zero-length attribute with multiplicity 0. A representation without a
// case here, such as LO, returns false and leaves the object unchanged.
bool AddNumericElement(CtnObject* object, std::uint32_t tag, const std::vector<double>& values,
                       unsigned long options, int vr) {
  if (!object || !ResolveVr(tag, vr)) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(values.size());
  switch (vr) {
    case VR_DS:
    case VR_IS: {
      std::string text;
      char piece[64];
      for (std::uint32_t i = 0; i < n; ++i) {
        if (vr == VR_DS)
          std::snprintf(piece, sizeof piece, "%g", values[i]);
        else
          std::snprintf(piece, sizeof piece, "%d", static_cast<int>(values[i]));
        text += (i ? "\\" : "") + std::string(piece);
      }
      std::vector<char> data(text.begin(), text.end());
      data.push_back(0);
      return Add(object, tag, vr, data.data(), static_cast<std::uint32_t>(text.size()), n);
    }
    // CTN swaps FL values on export but writes FD values as they lie in memory, so a big-endian
    // stream gets them swapped here; it swaps neither on import (ReadNumbers does).
    case VR_FD: {
      std::vector<double> v(values);
      if (BigEndian(options))
        for (double& d : v) d = Load<double>(reinterpret_cast<const std::uint8_t*>(&d), true);
      return Add(object, tag, vr, v.data(), n * 8, n);
    }
    case VR_FL: {
      std::vector<float> v(values.begin(), values.end());
      return Add(object, tag, vr, v.data(), n * 4, n);
    }
    case VR_SL: {
      std::vector<std::int32_t> v;
      for (double d : values) v.push_back(static_cast<std::int32_t>(d));
      return Add(object, tag, vr, v.data(), n * 4, n);
    }
    case VR_UL: {
      std::vector<std::uint32_t> v;
      // The step through 64 bits gives a negative number a defined result: -1 is stored as
      // 4294967295. Casting it straight from double to unsigned would be undefined.
      for (double d : values) v.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(d)));
      return Add(object, tag, vr, v.data(), n * 4, n);
    }
    case VR_SS: {
      std::vector<std::int16_t> v;
      for (double d : values) v.push_back(static_cast<std::int16_t>(d));
      return Add(object, tag, vr, v.data(), n * 2, n);
    }
    case VR_US: {
      std::vector<std::uint16_t> v;
      for (double d : values) v.push_back(static_cast<std::uint16_t>(static_cast<std::int32_t>(d)));
      return Add(object, tag, vr, v.data(), n * 2, n);
    }
    default:
      return false;
  }
}

bool AddBinaryElement(CtnObject* object, std::uint32_t tag, const std::uint8_t* bytes,
                      std::size_t length, unsigned long, int vr) {
  if (!object || !ResolveVr(tag, vr)) return false;
  std::vector<std::uint8_t> data(bytes, bytes + length);
  // DICOM values have an even length, so five bytes are stored as six. Readers get the added zero
  // back too.
  if (data.size() % 2) data.push_back(0);
  return Add(object, tag, vr, data.data(), static_cast<std::uint32_t>(data.size()), 1);
}

std::wstring ReadElementText(CtnObject* object, std::uint32_t tag, bool* found) {
  std::vector<std::uint8_t> bytes;
  int vr = -1;
  const bool present = object && RawValue(object, tag, bytes, &vr, nullptr);
  if (found) *found = present;
  if (!present) return L"";
  std::wstring text = Trim(plat::AnsiToWide(std::string(bytes.begin(), bytes.end())));
  if (vr == VR_PN)
    for (auto& c : text)
      if (c == L'^') c = L',';
  return text;
}

std::wstring ReadStringElement(CtnObject* object, std::uint32_t tag,
                               const std::wstring& characterSet, bool* found) {
  // Trailing NULs and blanks are cut from the raw bytes first, so the transcoder does not see the
  // padding. Carets become commas only after decoding, when each is a whole character.
  std::vector<std::uint8_t> bytes;
  int vr = -1;
  const bool present = object && RawValue(object, tag, bytes, &vr, nullptr);
  if (found) *found = present;
  if (!present) return L"";
  while (!bytes.empty() && (bytes.back() == 0 || bytes.back() == ' ')) bytes.pop_back();
  std::wstring text = Trim(DecodeText(std::string(bytes.begin(), bytes.end()), characterSet));
  if (vr == VR_PN)
    for (auto& c : text)
      if (c == L'^') c = L',';
  return text;
}

std::vector<double> ReadNumbers(CtnObject* object, std::uint32_t tag, unsigned long options,
                                bool* found) {
  std::vector<std::uint8_t> bytes;
  int vr = -1;
  std::vector<double> out;
  const bool present = object && RawValue(object, tag, bytes, &vr, nullptr);
  if (found) *found = present;
  if (!present) return out;
  const bool swap = BigEndian(options);
  switch (vr) {
    case VR_DS:
    case VR_IS: {
      std::string text(bytes.begin(), bytes.end());
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        // Pieces of only blanks or NULs are skipped, so an empty value between two numbers shifts
        // the later positions. The length 2 keeps the NUL in the search set.
        if (piece.find_first_not_of(" \0", 0, 2) != std::string::npos)
          out.push_back(std::strtod(piece.c_str(), nullptr));
        start = end + 1;
      }
      break;
    }
    case VR_FD:
      // Only whole units are read, and bytes left over at the end are ignored. Floating-point
      // values are swapped here for big-endian options; the integer cases pass false.
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) out.push_back(Load<double>(&bytes[i], swap));
      break;
    case VR_FL:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(Load<float>(&bytes[i], swap));
      break;
    case VR_SL:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(Load<std::int32_t>(&bytes[i], false));
      break;
    case VR_UL:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(Load<std::uint32_t>(&bytes[i], false));
      break;
    case VR_SS:
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) out.push_back(Load<std::int16_t>(&bytes[i], false));
      break;
    case VR_US:
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) out.push_back(Load<std::uint16_t>(&bytes[i], false));
      break;
    default:
      break;
  }
  return out;
}

double ReadFirstNumber(CtnObject* object, std::uint32_t tag, unsigned long options, double def,
                       bool* found) {
  const std::vector<double> values = ReadNumbers(object, tag, options, found);
  return values.empty() ? def : values.front();
}

std::vector<std::uint8_t> ReadBinaryElement(CtnObject* object, std::uint32_t tag, bool* complete) {
  std::vector<std::uint8_t> bytes;
  bool whole = false;
  if (!object || !RawValue(object, tag, bytes, nullptr, &whole)) {
    if (complete) *complete = false;
    return {};
  }
  if (complete) *complete = whole;
  return bytes;
}

int ElementVr(CtnObject* object, std::uint32_t tag) {
  if (!object) return -1;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_ELEMENT e{};
  const CONDITION c = DCM_GetElement(Obj(object), tag, &e);
  COND_PopCondition(TRUE);
  return c == DCM_NORMAL ? static_cast<int>(e.representation) : -1;
}

bool HasSequenceElement(CtnObject* object, std::uint32_t tag) {
  return ElementVr(object, tag) == VR_SQ;
}

// The pointers refer to handles inside CTN's own list nodes. The caller must not close them, and
// they hold only while the sequence stays in the object.
std::vector<CtnObject*> SequenceItems(CtnObject* object, std::uint32_t tag) {
  std::vector<CtnObject*> items;
  if (!object) return items;
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  LST_HEAD* list = nullptr;
  const CONDITION c = DCM_GetSequenceList(Obj(object), tag, &list);
  COND_PopCondition(TRUE);
  if (c != DCM_NORMAL || !list) return items;
  auto* item = static_cast<DCM_SEQUENCE_ITEM*>(LST_Head(&list));
  // LST_Next moves on from the list's current node, so the position has to be set to the head
  // first.
  if (item) LST_Position(&list, reinterpret_cast<LST_NODE*>(item));
  for (; item; item = static_cast<DCM_SEQUENCE_ITEM*>(LST_Next(&list))) {
    items.push_back(reinterpret_cast<CtnObject*>(&item->object));
  }
  return items;
}

// Takes 20240301 and the older 2024.03.01 alike. Characters after the eighth are not looked at. On
// failure value stays 0 and only status tells.
SDateTime ParseDateText(const std::wstring& input) {
  std::wstring text;
  for (wchar_t c : input)
    if (c != L'.') text += c;
  text = Trim(text);
  SDateTime out;
  bool ok = text.size() >= 8;
  const int y = Digits(text, 0, 4, &ok), m = Digits(text, 4, 2, &ok), d = Digits(text, 6, 2, &ok);
  if (!ok || m < 1 || m > 12 || d < 1 || d > 31) {
    out.status = SDateTime::INVALID;
    return out;
  }
  // Converting there and back catches days a month does not have: 30 February 2023 returns as 2
  // March 2023 and is invalid.
  const long days = DaysFromCivil(y, m, d);
  int cy, cm, cd;
  CivilFromDays(days, cy, cm, cd);
  if (cy != y || cm != m || cd != d) {
    out.status = SDateTime::INVALID;
    return out;
  }
  out.value = static_cast<double>(days);
  return out;
}

// Needs all six digits; a fraction after the seconds is ignored. The value is a part of a day:
// 12:30:15 is 45015 seconds of 86400, about 0.521.
SDateTime ParseTimeText(const std::wstring& input) {
  std::wstring text;
  for (wchar_t c : input)
    if (c != L':') text += c;
  text = Trim(text);
  SDateTime out;
  bool ok = text.size() > 5;
  const int h = Digits(text, 0, 2, &ok), mi = Digits(text, 2, 2, &ok), s = Digits(text, 4, 2, &ok);
  if (!ok || h > 23 || mi > 59 || s > 59) {
    out.status = SDateTime::INVALID;
    return out;
  }
  out.value = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return out;
}

SDateTime CombineDateAndTime(const SDateTime& date, const SDateTime& time) {
  SDateTime out;
  if (date.status != SDateTime::VALID || time.status != SDateTime::VALID) {
    out.status = SDateTime::INVALID;
    return out;
  }
  // Days come from the date and the fraction from the time, whatever else they hold: 45352.9 and
  // 10.25 give 45352.25.
  out.value = std::floor(date.value) + (time.value - std::floor(time.value));
  return out;
}

std::wstring FormatDateText(const SDateTime& date) {
  int y, m, d;
  CivilFromDays(static_cast<long>(std::floor(date.value)), y, m, d);
  wchar_t text[16];
  std::swprintf(text, 16, L"%04d%02d%02d", y, m, d);
  return text;
}

std::wstring FormatTimeText(const SDateTime& time) {
  const double frac = time.value - std::floor(time.value);
  long seconds = std::lround(frac * 86400.0);
  // Rounding can reach a full day: 0.999999 gives 86400 seconds, which would print as 240000. It
  // is held at 235959 instead.
  if (seconds >= 86400) seconds = 86399;
  wchar_t text[16];
  std::swprintf(text, 16, L"%02ld%02ld%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return text;
}

// Walks the meta header, which is explicit little endian whatever the data set uses, up to the
// transfer syntax (0002,0010). An element of another group, or one that does not fit the buffer,
// ends the search. order stays untouched on false, so a caller can preset a default.
bool DetectPart10ByteOrder(const std::uint8_t* buffer, std::size_t length, int* order) {
  if (!buffer || length <= 131 || std::memcmp(buffer + 128, "DICM", 4) != 0) return false;
  std::size_t at = 132;
  while (at + 8 <= length) {
    const std::uint16_t group = static_cast<std::uint16_t>(buffer[at] | (buffer[at + 1] << 8));
    const std::uint16_t element = static_cast<std::uint16_t>(buffer[at + 2] | (buffer[at + 3] << 8));
    if (group != 0x0002) return false;
    const char vr0 = static_cast<char>(buffer[at + 4]), vr1 = static_cast<char>(buffer[at + 5]);
    std::size_t valueLength, header;
    const bool longForm = (vr0 == 'O' && (vr1 == 'B' || vr1 == 'W')) || (vr0 == 'U' && vr1 == 'N') ||
                          (vr0 == 'S' && vr1 == 'Q') || (vr0 == 'U' && vr1 == 'T');
    if (longForm) {
      if (at + 12 > length) return false;
      valueLength = buffer[at + 8] | (buffer[at + 9] << 8) | (buffer[at + 10] << 16) |
                    (static_cast<std::size_t>(buffer[at + 11]) << 24);
      header = 12;
    } else {
      valueLength = buffer[at + 6] | (buffer[at + 7] << 8);
      header = 8;
    }
    // The header is known to fit by now, so the subtraction cannot wrap. The check also keeps the
    // walk inside the buffer.
    if (valueLength > length - at - header) return false;
    if (element == 0x0010) {
      std::string uid(reinterpret_cast<const char*>(buffer + at + header), valueLength);
      while (!uid.empty() && (uid.back() == 0 || uid.back() == ' ')) uid.pop_back();
      // The padding had to go first: this UID has 19 characters and is stored as 20, so the
      // comparison would fail with it.
      if (order) *order = uid == "1.2.840.10008.1.2.2" ? 3 : 2;
      return true;
    }
    at += header + valueLength;
  }
  return false;
}
