/*
 * Holds DICOM elements in memory, turns them into explicit or implicit little-endian bytes, and
 * lists their values as text. Text set by the program waits as Unicode until Encode turns it into
 * value bytes; sizes and writing look only at those bytes, so Encode has to run first. Sequences
 * and items pass Encode, ValueSize and Write down to their children, and defined lengths come from
 * ValueSize, so both must follow the same layout. Two factories choose an element's class, one by
 * tag from a fixed dictionary, the other by value representation.
 */
#include "viewer/model/dicom_element.h"

#include <cstring>
#include <map>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/model/number_text.h"

namespace {

// Indexed by DicomVr, so the order must match the enum exactly; the third character is the
// terminating NUL that lets a code be appended as a string.
const char kCodes[VR_COUNT][3] = {"OB", "OW", "SQ", "UN", "AE", "AS", "AT", "CS", "DA",
                                  "DS", "DT", "FL", "FD", "IS", "LO", "LT", "PN", "SH",
                                  "SL", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UC",
                                  "UR", "OF", "OD", "OL", "OV", "SV", "UV"};

void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A tag is written as two 16-bit halves, group first: 0x7FE00010 becomes E0 7F 10 00, where Put32
// would give 10 00 E0 7F.
void PutTag(std::string& out, std::uint32_t tag) {
  Put16(out, static_cast<std::uint16_t>(tag >> 16));
  Put16(out, static_cast<std::uint16_t>(tag & 0xFFFF));
}
// The caller makes sure that at + 1 lies inside the string. Going through unsigned char keeps
// bytes from 0x80 up from being sign-extended into the high byte.
std::uint16_t Get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::wstring Widen(const std::u16string& s) {
  return plat::Utf16ToWide(s);
}

// Narrow text as Unicode: through the data set's charset, else as Latin-1.
std::wstring Decode(const std::string& bytes, CDicomCharset* charset) {
  if (charset) {
    try {
      return Widen(charset->Decode(bytes));
    } catch (...) {
    }
  }
  std::wstring out;
  // Each byte becomes the character of the same number, so this fallback works for every byte; a
  // signed char would turn 0xE9 into a negative value.
  for (unsigned char c : bytes) out += static_cast<wchar_t>(c);
  return out;
}

// Gives at least one entry: an empty text yields one empty string, and "a\\b" yields "a", "" and
// "b", so positions are kept.
std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L'\\', start);
    out.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

std::wstring Trim(const std::wstring& s) {
  const std::size_t b = s.find_first_not_of(L' ');
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}

// Items and delimiters belong to group FFFE and carry no representation code, even in explicit
// form.
bool IsItemTag(std::uint32_t tag) {
  return (tag >> 16) == 0xFFFE;
}

}  // namespace

const char* DicomVrCode(int vr) {
  return vr >= 0 && vr < VR_COUNT ? kCodes[vr] : "??";
}

// Compares exactly two characters and needs no terminating NUL, so the pointer may point into a
// longer buffer.
int DicomVrFromCode(const char* two) {
  for (int i = 0; i < VR_COUNT; ++i)
    if (two[0] == kCodes[i][0] && two[1] == kCodes[i][1]) return i;
  return VR_UNKNOWN;
}

bool IsLongFormVr(int vr) {
  switch (vr) {
    case VR_OB:
    case VR_OW:
    case VR_SQ:
    case VR_UN:
    case VR_UT:
    case VR_UC:
    case VR_UR:
    case VR_OF:
    case VR_OD:
    case VR_OL:
    case VR_OV:
    case VR_SV:
    case VR_UV:
    // An unknown representation counts as long because WriteHeader writes it as UN, which has the
    // long header.
    case VR_UNKNOWN:
      return true;
    default:
      return false;
  }
}

CDicomElement::CDicomElement(std::uint32_t t, const std::wstring& name, int v)
    : tag(t), vr(v), displayName(name) {}

CDicomElement::~CDicomElement() = default;

bool CDicomElement::Encode(CDicomCharset*) {
  return true;
}

// Counts only the narrow bytes; a string whose text is still wide has an empty value here and
// would be sized as 0.
std::uint64_t CDicomElement::ValueSize(bool) const {
  return value.size();
}

// Five bytes of LO take 8 + 6 = 14 in explicit form, five bytes of UN take 12 + 6 = 18, and both
// take 14 in implicit form. With an undefined length no padding is added, since the nested parts
// are already counted at even sizes.
std::uint64_t CDicomElement::GetSize(bool explicitVr) const {
  std::uint64_t size = ValueSize(explicitVr);
  if (!undefinedLength && size % 2) ++size;
  const std::uint64_t header = !explicitVr || IsItemTag(tag) ? 8 : (IsLongFormVr(vr) ? 12 : 8);
  return header + size;
}

// Long forms get two zero bytes and a 32-bit length after the code, short forms a 16-bit length.
// The length is cut to 16 bits without a check, so the caller has to test the range first.
void CDicomElement::WriteHeader(std::string& out, bool explicitVr, std::uint32_t length) const {
  Put16(out, Group());
  Put16(out, Element());
  if (explicitVr && !IsItemTag(tag)) {
    // The unknown representation is -1 and would index before the table, so it is replaced by UN
    // first.
    const int code = vr == VR_UNKNOWN ? VR_UN : vr;
    out += kCodes[code];
    if (IsLongFormVr(code)) {
      Put16(out, 0);
      Put32(out, length);
    } else {
      Put16(out, static_cast<std::uint16_t>(length));
    }
  } else {
    Put32(out, length);
  }
}

// Decides the padding byte in Write. UI is left out on purpose, as it is padded with NUL and not
// with a space.
bool CDicomElement::IsText() const {
  switch (vr) {
    case VR_AE:
    case VR_AS:
    case VR_CS:
    case VR_DA:
    case VR_DS:
    case VR_DT:
    case VR_IS:
    case VR_LO:
    case VR_LT:
    case VR_PN:
    case VR_SH:
    case VR_ST:
    case VR_TM:
    case VR_UT:
    case VR_UC:
    case VR_UR:
      return true;
    default:
      return false;
  }
}

bool CDicomElement::Write(std::string& out, bool explicitVr) const {
  // Both checks use the padded length and come before the header, so a refusal leaves the output
  // untouched. A short-form value of 65535 bytes pads to 65536 and is refused, which makes 65534
  // the largest; 0xFFFFFFFF is reserved for an undefined length.
  std::uint64_t length = value.size() + value.size() % 2;
  if (length >= kUndefinedLength) return false;
  if (explicitVr && !IsLongFormVr(vr == VR_UNKNOWN ? VR_UN : vr) && length > 0xFFFF) return false;
  WriteHeader(out, explicitVr, static_cast<std::uint32_t>(length));
  out += value;
  if (value.size() % 2) out += IsText() ? ' ' : '\0';
  return true;
}

std::vector<std::wstring> CDicomElement::GetValues(CDicomCharset*) const {
  return {};
}

// An element with a name but no values still gives the line "name=".
bool CDicomElement::WriteText(std::wstring& out, CDicomCharset* charset) const {
  if (displayName.empty()) return false;
  out += displayName;
  out += L'=';
  const auto values = GetValues(charset);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += L'\\';
    out += values[i];
  }
  out += L"\r\n";
  return true;
}

CDicomElement_String::CDicomElement_String(std::uint32_t t, const std::wstring& name, int v)
    : CDicomElement(t, name, v) {}

// Clearing the bytes keeps the old text from being written by mistake. An empty text still counts
// as set, since the optional then holds an empty string.
void CDicomElement_String::SetText(const std::wstring& text) {
  wide = plat::WideToUtf16(text);
  value.clear();
}

// Removes one character at most, which is all that padding to even length can add: "AB  " keeps
// one of its two spaces.
std::string CDicomElement_String::GetNarrow() const {
  std::string s = value;
  if (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

std::wstring CDicomElement_String::GetText(CDicomCharset* charset) const {
  if (wide) return Widen(*wide);
  return Decode(GetNarrow(), charset);
}

void CDicomElement_String::SetValue(int index, const std::wstring& text, CDicomCharset* charset) {
  std::vector<std::wstring> values = Split(GetText(charset));
  // Splitting an element without a value gives one empty string; without this line, appending "X"
  // with index -1 would produce "\X" and not "X".
  if (!wide && value.empty()) values.clear();
  // An index outside the list appends, however far off it is: index 5 on two values adds a third.
  if (index >= 0 && index < static_cast<int>(values.size()))
    values[static_cast<std::size_t>(index)] = text;
  else
    values.push_back(text);
  std::wstring joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? L"\\" : L"") + values[i];
  SetText(joined);
}

// Text read from a data set has no wide form and keeps its bytes unchanged, so a second call does
// nothing. On failure both the wide text and the old value stay as they were, because the result
// is built aside and stored at the end.
bool CDicomElement_String::Encode(CDicomCharset* charset) {
  if (!wide) return true;
  if (vr == VR_UI || vr == VR_DS || vr == VR_IS || vr == VR_DA || vr == VR_TM || vr == VR_AS ||
      vr == VR_CS || vr == VR_AE || vr == VR_DT) {
    value = plat::WideToUtf8(Widen(*wide));  // the default repertoire only
  } else if (charset) {
    // Each value (and each name component) returns to the initial sets at its end.
    const std::u16string delimiters = vr == VR_PN ? u"\\^=" : u"\\";
    try {
      // The text is encoded piece by piece and the delimiters are copied between the pieces. For
      // PN, "A^B\C" is encoded as "A", "B" and "C"; for LO, the "^" is ordinary text and the
      // pieces are "A^B" and "C".
      std::string out;
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = wide->find_first_of(delimiters, start);
        const std::u16string piece =
            wide->substr(start, end == std::u16string::npos ? end : end - start);
        // Each piece has to start from the initial sets, because a reader drops any switch of set
        // at a delimiter; ReturnToInitial below closes the piece in the same state.
        charset->ResetDesignations();
        std::string bytes = charset->Encode(piece);
        if (!piece.empty()) charset->ReturnToInitial(bytes);
        out += bytes;
        if (end == std::u16string::npos) break;
        out += static_cast<char>((*wide)[end]);
        start = end + 1;
      }
      value = out;
    } catch (...) {
      return false;
    }
  } else {
    std::string out;
    for (char16_t c : *wide) {
      // Without a charset only ASCII can be stored, so a text with U+00E9 is refused rather than
      // written in a guessed encoding.
      if (c > 0x7F) return false;
      out += static_cast<char>(c);
    }
    value = out;
  }
  // From here on GetText reads the narrow bytes again, so the charset given to it must match the
  // one used here.
  wide.reset();
  return true;
}

std::vector<std::wstring> CDicomElement_String::GetValues(CDicomCharset* charset) const {
  // All blanks and NULs at the end of the whole text go, but those before a backslash stay: "A \B
  // " gives "A " and "B".
  std::wstring text = GetText(charset);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
  return Split(text);
}

// An index out of range gives 0.0, which looks like a stored zero; GetDoubles shows how many
// values there are. Each call parses the whole element again.
double CDicomElement_Double::GetDouble(int index) const {
  const auto all = GetDoubles();
  return index >= 0 && index < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(index)]
                                                            : 0.0;
}

std::vector<double> CDicomElement_Double::GetDoubles() const {
  std::vector<double> out;
  // FD holds binary numbers although the class derives from the string one; the dictionary creates
  // such an element for (0018,9087). A tail shorter than 8 bytes is ignored, so 20 bytes give two
  // numbers.
  if (vr == VR_FD) {
    for (std::size_t at = 0; at + 8 <= value.size(); at += 8) {
      double d;
      // The copy avoids an unaligned read; it takes the bytes in the machine's own order, so it
      // relies on a little-endian host.
      std::memcpy(&d, value.data() + at, 8);
      out.push_back(d);
    }
    return out;
  }
  // Numerals need no charset, hence the null. One number is stored for each text, empty ones
  // included, so indexes match the positions between the backslashes.
  for (const std::wstring& v : CDicomElement_String::GetValues(nullptr)) {
    const wchar_t* p = v.c_str();
    double d = 0;
    ReadDouble(p, d);
    out.push_back(d);
  }
  return out;
}

// DS and IS keep their own text, trimmed value by value, so no digits are lost; FD is formatted
// with six significant digits, so 1234567 shows as 1.23457e+06.
std::vector<std::wstring> CDicomElement_Double::GetValues(CDicomCharset* charset) const {
  if (vr != VR_FD) {
    std::vector<std::wstring> out;
    for (const std::wstring& v : CDicomElement_String::GetValues(charset)) out.push_back(Trim(v));
    return out;
  }
  std::vector<std::wstring> out;
  for (double d : GetDoubles()) out.push_back(plat::Format(L"%g", d));
  return out;
}

int CDicomElement_Int16::GetValue(int index) const {
  if (index < 0 || index >= GetCount()) return 0;
  const std::uint16_t v = Get16(value, static_cast<std::size_t>(index) * 2);
  // The bytes FE FF read as -2 for SS and as 65534 for the other representations.
  return vr == VR_SS ? static_cast<std::int16_t>(v) : v;
}

void CDicomElement_Int16::SetValues(const std::vector<int>& values) {
  value.clear();
  // Only the low 16 bits are kept: -1 is stored as FF FF, and 65536 as 0.
  for (int v : values) Put16(value, static_cast<std::uint16_t>(v));
}

std::vector<std::wstring> CDicomElement_Int16::GetValues(CDicomCharset*) const {
  std::vector<std::wstring> out;
  for (int i = 0; i < GetCount(); ++i) out.push_back(plat::Format(L"%d", GetValue(i)));
  return out;
}

// The 64-bit result has room for both readings of four FF bytes: 4294967295 for UL and -1 for SL.
// An index out of range gives 0.
std::int64_t CDicomElement_Int32::GetValue(int index) const {
  if (index < 0 || index >= GetCount()) return 0;
  const std::uint32_t v = Get32(value, static_cast<std::size_t>(index) * 4);
  return vr == VR_SL ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
}

void CDicomElement_Int32::SetValues(const std::vector<std::int64_t>& values) {
  value.clear();
  for (auto v : values) Put32(value, static_cast<std::uint32_t>(v));
}

std::vector<std::wstring> CDicomElement_Int32::GetValues(CDicomCharset*) const {
  std::vector<std::wstring> out;
  for (int i = 0; i < GetCount(); ++i)
    out.push_back(plat::Format(L"%lld", static_cast<long long>(GetValue(i))));
  return out;
}

// Representations other than FD and FL give no values; incomplete numbers at the end are left out.
std::vector<std::wstring> CDicomElement_Binary::GetValues(CDicomCharset*) const {
  std::vector<std::wstring> out;
  if (vr == VR_FD) {
    for (std::size_t at = 0; at + 8 <= value.size(); at += 8) {
      double d;
      std::memcpy(&d, value.data() + at, 8);
      out.push_back(plat::Format(L"%g", d));
    }
  } else if (vr == VR_FL) {
    for (std::size_t at = 0; at + 4 <= value.size(); at += 4) {
      float f;
      std::memcpy(&f, value.data() + at, 4);
      out.push_back(plat::Format(L"%g", static_cast<double>(f)));
    }
  }
  return out;
}

// Each fragment costs an 8-byte item header plus its padded bytes. An empty offset table and a
// 5-byte fragment give 8 + 8 + (8 + 6) = 30, the first 8 being the delimiter; Write must produce
// exactly this many.
std::uint64_t CDicomElement_PixelData::ValueSize(bool explicitVr) const {
  if (!undefinedLength) return CDicomElement::ValueSize(explicitVr);
  std::uint64_t size = 8;  // the sequence delimiter
  for (const auto& f : fragments) size += 8 + f.size() + f.size() % 2;
  return size;
}

bool CDicomElement_PixelData::Write(std::string& out, bool explicitVr) const {
  if (!undefinedLength) return CDicomElement::Write(out, explicitVr);
  WriteHeader(out, explicitVr, kUndefinedLength);
  for (const auto& f : fragments) {
    PutTag(out, kItemTag);
    Put32(out, static_cast<std::uint32_t>(f.size() + f.size() % 2));
    out += f;
    if (f.size() % 2) out += '\0';
  }
  PutTag(out, kSequenceDelimiterTag);
  Put32(out, 0);
  return true;
}

// An item has neither name nor representation; its tag alone makes GetSize use the 8-byte header.
CDicomElement_SeqItem::CDicomElement_SeqItem() : CDicomElement(kItemTag, L"", VR_UNKNOWN) {}

// Stops at the first text that cannot be encoded; the elements before it are already narrow by
// then and are left alone by a later call.
bool CDicomElement_SeqItem::Encode(CDicomCharset* charset) {
  for (auto& e : elements)
    if (e && !e->Encode(charset)) return false;
  return true;
}

std::uint64_t CDicomElement_SeqItem::ValueSize(bool explicitVr) const {
  std::uint64_t size = undefinedLength ? 8 : 0;
  for (const auto& e : elements)
    if (e) size += e->GetSize(explicitVr);
  return size;
}

bool CDicomElement_SeqItem::Write(std::string& out, bool explicitVr) const {
  // The length stands before the content, so the size is worked out first; it is right only if
  // each child's GetSize equals the bytes its Write appends.
  const std::uint64_t size = ValueSize(explicitVr);
  if (!undefinedLength && size >= kUndefinedLength) return false;
  PutTag(out, kItemTag);
  Put32(out, undefinedLength ? kUndefinedLength : static_cast<std::uint32_t>(size));
  // When a child fails, the header and the earlier children are already in the output, so the
  // caller has to discard it.
  for (const auto& e : elements)
    if (e && !e->Write(out, explicitVr)) return false;
  if (undefinedLength) {
    PutTag(out, kItemDelimiterTag);
    Put32(out, 0);
  }
  return true;
}

CDicomElement_Sequence::CDicomElement_Sequence(std::uint32_t t, const std::wstring& name)
    : CDicomElement(t, name, VR_SQ) {}

bool CDicomElement_Sequence::Encode(CDicomCharset* charset) {
  for (auto& item : items)
    if (item && !item->Encode(charset)) return false;
  return true;
}

// With undefined lengths, an item holding one 14-byte element takes 8 + 14 + 8 = 30 bytes, the
// sequence's value 30 + 8 = 38, and the whole explicit element 12 + 38 = 50.
std::uint64_t CDicomElement_Sequence::ValueSize(bool explicitVr) const {
  std::uint64_t size = undefinedLength ? 8 : 0;
  for (const auto& item : items)
    if (item) size += item->GetSize(explicitVr);
  return size;
}

bool CDicomElement_Sequence::Write(std::string& out, bool explicitVr) const {
  const std::uint64_t size = ValueSize(explicitVr);
  if (!undefinedLength && size >= kUndefinedLength) return false;
  WriteHeader(out, explicitVr,
              undefinedLength ? kUndefinedLength : static_cast<std::uint32_t>(size));
  for (const auto& item : items)
    if (item && !item->Write(out, explicitVr)) return false;
  if (undefinedLength) {
    PutTag(out, kSequenceDelimiterTag);
    Put32(out, 0);
  }
  return true;
}

namespace {

// Selects the class separately from the representation, since one representation can serve
// several: DS appears here as a number, a point, a 3D point and an orientation.
enum Kind {
  K_STRING,
  K_NAME,
  K_DOUBLE,
  K_FPOINT,
  K_3DPOINT,
  K_ORIENT,
  K_INT16,
  K_BOOL,
  K_DATE,
  K_TIME,
  K_PIXEL
};
struct SEntry {
  int vr;
  Kind kind;
  // An empty name keeps the element out of the text section, because WriteText skips it.
  const wchar_t* name;
};

const std::map<std::uint32_t, SEntry>& Dictionary() {
  static const std::map<std::uint32_t, SEntry> d = {
      {0x00020002, {VR_UI, K_STRING, L""}},
      {0x00020003, {VR_UI, K_STRING, L""}},
      {0x00020010, {VR_UI, K_STRING, L""}},
      {0x00020012, {VR_UI, K_STRING, L""}},
      {0x00041510, {VR_UI, K_STRING, L""}},
      {0x00041511, {VR_UI, K_STRING, L""}},
      {0x00041512, {VR_UI, K_STRING, L""}},
      {0x00080005, {VR_CS, K_STRING, L""}},
      {0x00080016, {VR_UI, K_STRING, L""}},
      {0x00080018, {VR_UI, K_STRING, L""}},
      {0x00080050, {VR_SH, K_STRING, L""}},
      {0x00080060, {VR_CS, K_STRING, L""}},
      {0x00180050, {VR_DS, K_DOUBLE, L"Slice Thickness"}},
      {0x0020000D, {VR_UI, K_STRING, L""}},
      {0x0020000E, {VR_UI, K_STRING, L""}},
      {0x00200010, {VR_SH, K_STRING, L""}},
      {0x00100010, {VR_PN, K_NAME, L""}},
      {0x00100020, {VR_LO, K_STRING, L""}},
      {0x00200013, {VR_IS, K_DOUBLE, L"Image ID Number"}},
      {0x00200032, {VR_DS, K_3DPOINT, L"Image Position Patient"}},
      {0x00200037, {VR_DS, K_ORIENT, L"Image Orientation (Patient)"}},
      {0x00180040, {VR_IS, K_DOUBLE, L""}},
      {0x00181063, {VR_DS, K_DOUBLE, L""}},
      {0x00189087, {VR_FD, K_DOUBLE, L"Diffusion b value"}},
      {0x00280004, {VR_CS, K_STRING, L"Photometric Interpretation"}},
      {0x00280010, {VR_US, K_INT16, L"Rows"}},
      {0x00280011, {VR_US, K_INT16, L"Columns"}},
      {0x00280030, {VR_DS, K_FPOINT, L"Pixel Spacing"}},
      {0x00280100, {VR_US, K_INT16, L"Bits Allocated"}},
      {0x00280101, {VR_US, K_INT16, L"Bits Stored"}},
      {0x00280102, {VR_US, K_INT16, L"High Bit"}},
      {0x00280103, {VR_US, K_BOOL, L"Pixel Representation"}},
      // The standard's names: (0028,1052) is the intercept, (0028,1053) the slope.
      {0x00281052, {VR_DS, K_DOUBLE, L"Rescale Intercept"}},
      {0x00281053, {VR_DS, K_DOUBLE, L"Rescale Slope"}},
      {0x7FE00010, {VR_OW, K_PIXEL, L""}},
      {0x00080023, {VR_DA, K_DATE, L"Image Date"}},
      {0x00080033, {VR_TM, K_TIME, L"Image Time"}},
      {0x00281050, {VR_DS, K_DOUBLE, L"Window Center"}},
      {0x00281051, {VR_DS, K_DOUBLE, L"Window Width"}},
      {0x00541001, {VR_CS, K_STRING, L""}},
  };
  return d;
}

}  // namespace

std::unique_ptr<CDicomElement> CreateDicomElement(std::uint32_t tag) {
  const auto it = Dictionary().find(tag);
  if (it == Dictionary().end()) return nullptr;
  const SEntry& e = it->second;
  switch (e.kind) {
    case K_STRING:
      return std::make_unique<CDicomElement_String>(tag, e.name, e.vr);
    case K_NAME:
      return std::make_unique<CDicomElement_Name>(tag, e.name, e.vr);
    case K_DOUBLE:
      return std::make_unique<CDicomElement_Double>(tag, e.name, e.vr);
    case K_FPOINT:
      return std::make_unique<CDicomElement_FPoint>(tag, e.name, e.vr);
    case K_3DPOINT:
      return std::make_unique<CDicomElement_3dPoint>(tag, e.name, e.vr);
    case K_ORIENT:
      return std::make_unique<CDicomElement_ImageOrientation>(tag, e.name, e.vr);
    case K_INT16:
      return std::make_unique<CDicomElement_Int16>(tag, e.name, e.vr);
    case K_BOOL:
      return std::make_unique<CDicomElement_Boolean>(tag, e.name, e.vr);
    case K_DATE:
      return std::make_unique<CDicomElement_Date>(tag, e.name, e.vr);
    case K_TIME:
      return std::make_unique<CDicomElement_Time>(tag, e.name, e.vr);
    case K_PIXEL:
      return std::make_unique<CDicomElement_PixelData>(tag, e.name, e.vr);
  }
  return nullptr;
}

std::unique_ptr<CDicomElement> CreateDicomElementForVr(std::uint32_t tag, int vr) {
  // The tag decides before the representation, because only this class can hold encapsulated
  // fragments.
  if (tag == kPixelDataTag) return std::make_unique<CDicomElement_PixelData>(tag, L"", vr);
  switch (vr) {
    case VR_SQ:
      return std::make_unique<CDicomElement_Sequence>(tag, L"");
    case VR_PN:
      return std::make_unique<CDicomElement_Name>(tag, L"", vr);
    case VR_SL:
    case VR_UL:
      return std::make_unique<CDicomElement_Int32>(tag, L"", vr);
    case VR_SS:
    case VR_US:
      return std::make_unique<CDicomElement_Int16>(tag, L"", vr);
    case VR_AE:
    case VR_AS:
    case VR_CS:
    case VR_DS:
    case VR_IS:
    case VR_LO:
    case VR_LT:
    case VR_SH:
    case VR_ST:
    case VR_UI:
    case VR_UT:
    case VR_UC:
    case VR_UR:
    case VR_DT:
      // DS and IS become plain strings here, not the number class the dictionary uses, so their
      // values are available only as text.
      return std::make_unique<CDicomElement_String>(tag, L"", vr);
    case VR_DA:
      return std::make_unique<CDicomElement_Date>(tag, L"", vr);
    case VR_TM:
      return std::make_unique<CDicomElement_Time>(tag, L"", vr);
    default:
      // Everything else, FL, FD, AT and the unknown representation included, is kept as raw bytes
      // and can be written back unchanged.
      return std::make_unique<CDicomElement_Binary>(tag, L"", vr);
  }
}
