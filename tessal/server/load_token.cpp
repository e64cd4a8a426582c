/*
 * Reads and writes the text forms of the parts that make up a load token. A Parse cuts its text at
 * delimiters, converts the pieces, checks the result and returns how many characters it used, so
 * that a caller can go on with the next part at that offset. Frame does the reverse, appending to
 * a shared string only when the virtual IsValid agrees. The number readers and case helpers at the
 * top serve these parsers, and SimpleGetInterface hands out pointers into the token itself, which
 * last no longer than the token.
 */
#include "tessal/server/load_token.h"

#include <climits>
#include <cwchar>
#include <vector>

#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/server/pipeline_codes.h"
#include "tessal/server/token_text.h"

namespace tsl {

// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would be private to one translation unit. SimpleGetInterface compares
// the identifiers by value.
const GUID IID_ISerializableToken = {
    0x644672F7, 0xE103, 0x49D8, {0x95, 0x14, 0xCF, 0x60, 0xFE, 0x79, 0xB6, 0xF7}};
const GUID IID_IIntegrationToken = {
    0xFACBC49A, 0xAFE6, 0x4EA3, {0x83, 0x67, 0x03, 0x98, 0x68, 0x2D, 0xCC, 0x48}};
const GUID IID_IMediaStorageLocation = {
    0x93897DC2, 0xF540, 0x4C08, {0xBE, 0x55, 0x6C, 0xF8, 0x1B, 0xAE, 0x61, 0x0E}};
const GUID IID_IObjectUids = {
    0x06450D64, 0x559E, 0x42FD, {0xB8, 0xAB, 0x50, 0x21, 0xCF, 0x46, 0x98, 0xEE}};
const GUID IID_IMediaInfo = {
    0xD668D57C, 0x60EC, 0x4A9D, {0x8B, 0x20, 0xEA, 0x9C, 0x52, 0xBA, 0x57, 0x32}};
const GUID IID_IFrameNumber = {
    0x8B675A02, 0x3D30, 0x40BC, {0xA6, 0xDB, 0xFA, 0x06, 0x02, 0x1C, 0x55, 0x3C}};
const GUID IID_IObjectType = {
    0x9C4F5043, 0x669D, 0x4740, {0xB1, 0x6C, 0x2B, 0x10, 0x42, 0x08, 0x7B, 0xAB}};

namespace token_text {

SPieces Split(const wchar_t* text, const wchar_t* delimiters, unsigned maxCount) {
  SPieces s;
  // The splitter's more value is kept beside the pieces because Count needs it to work out how
  // much text was used.
  tsl_parse_string2vector_fixed_count(text, delimiters, s.pieces, maxCount, &s.more);
  return s;
}

std::size_t SPieces::Count() const {
  if (pieces.empty()) return 0;
  // One separator lies between each two pieces, and a nonzero more adds the one after the last.
  // The pieces "ab" and "c" with more set give 1 + 1 + 3 = 5, the length of "ab*c*".
  std::size_t n = pieces.size() - 1 + static_cast<std::size_t>(more != 0);
  for (const std::wstring& p : pieces) n += p.size();
  return n;
}

namespace {

bool IsSpace(wchar_t c) {
  // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return.
  return c == L' ' || (c >= 9 && c <= 13);
}

}  // namespace

// Reads a decimal number after optional white space and one sign, and stops at the first other
// character: "12ab" gives 12, and a text without digits gives 0. Failure is not reported, so
// callers check the resulting value where it matters.
std::int32_t ReadInt(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    // Holding the value at 2147483648 keeps long digit runs from overflowing the 64-bit sum. It is
    // one above INT_MAX so that "-2147483648" can still be reached; the positive case is lowered
    // to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(value);
}

// Works like ReadInt over the full unsigned 64-bit range. A minus sign negates modulo 2^64, so
// "-1" gives UINT64_MAX.
std::uint64_t ReadUInt64(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  std::uint64_t value = 0;
  bool overflow = false;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - L'0');
    // Tests before multiplying whether value * 10 + digit would pass UINT64_MAX. The flag stays
    // set because the wrapped value can look small again on later digits.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // Overflow comes before the sign, so a too large number gives UINT64_MAX with or without a
  // minus.
  if (overflow) return UINT64_MAX;
  return negative ? ~value + 1 : value;
}

wchar_t FoldCase(wchar_t c) {
  // Only A to Z are folded, whatever the locale; accented and other letters must match exactly.
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  // Both texts must end together, so "S" does not equal "SS".
  return i == a.size() && b[i] == 0;
}

}  // namespace token_text

using namespace token_text;

const wchar_t* ObjectTypeToString(EObjectType type) {
  switch (type) {
    case EOT_UNDEFINED:
      return L"EOT_UNDEFINED";
    case EOT_IMAGE:
      return L"EOT_IMAGE";
    case EOT_LUT:
      return L"EOT_LUT";
    case EOT_OVERLAY:
      return L"EOT_OVERLAY";
    case EOT_DICOM_HEADER:
      return L"EOT_DICOM_HEADER";
    case EOT_NIO:
      return L"EOT_NIO";
    case EOT_META:
      return L"EOT_META";
    case EOT_COUNT:
      return L"EOT_COUNT";
  }
  // Placed after the switch rather than in a default, this catches numbers cast to the enum that
  // match no enumerator, such as a type read from text.
  return L"<INVALID>";
}

HRESULT ISerializableToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ISerializableToken) {
    *out = this;
    return S_OK;
  }
  return E_NOINTERFACE;
}

}  // namespace tsl

using namespace tsl::token_text;

// ---- SHost

SHost::SHost(const std::wstring& host_, std::uint16_t port_, bool secure_,
             const std::wstring& host2_, std::uint16_t port2_, bool secure2_)
    : host(host_), port(port_), secure(secure_), host2(host2_), port2(port2_), secure2(secure2_) {}

void SHost::Reset() {
  *this = SHost();
}

std::size_t SHost::Parse(const wchar_t* text) {
  if (!text) return 0;
  const SPieces s = Split(text, L"*", 6);
  // All six pieces are required, though some may be empty. A host "srv" on port 80 with nothing
  // else set is written as "srv*80***0*".
  if (s.pieces.size() < 6) return 0;
  host = s.pieces[0];
  port = static_cast<std::uint16_t>(ReadInt(s.pieces[1]));
  secure = EqualNoCase(s.pieces[2], L"S");
  host2 = s.pieces[3];
  port2 = static_cast<std::uint16_t>(ReadInt(s.pieces[4]));
  secure2 = EqualNoCase(s.pieces[5], L"S");
  // Tests the fields directly instead of calling the virtual IsValid, which inside a complete
  // token would judge the whole token. The fields are already overwritten when this fails.
  if (host.empty() || port == 0) return 0;
  return s.Count();
}

std::wstring& SHost::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  out += dformat(L"%s*%d*%s*%s*%d*%s", host.c_str(), int(port), secure ? L"S" : L"", host2.c_str(),
                 int(port2), secure2 ? L"S" : L"");
  return out;
}

bool SHost::IsValid() const {
  return !host.empty() && port != 0;
}

HRESULT SHost::SimpleGetInterface(const GUID& iid, void** out) {
  return ISerializableToken::SimpleGetInterface(iid, out);
}

namespace tsl {

namespace {

// Takes a pointer already cast to the wanted interface. With several bases these lie at different
// addresses, so storing the token's own address in the void pointer could make the caller use the
// wrong virtual table.
template <class I>
HRESULT Answer(I* itf, void** out) {
  *out = itf;
  return S_OK;
}

}  // namespace

// ---- SIntegrationType

std::size_t SIntegrationType::Parse(const wchar_t* text) {
  // Cleared before any check, so a failed parse leaves EIT_NONE rather than the earlier kind.
  type = EIT_NONE;
  if (!text) return 0;
  const SPieces s = Split(text, L"*", 1);
  if (s.pieces.empty()) return 0;
  const std::wstring& p = s.pieces[0];
  if (p.size() < 4 || p[0] != L'?') return 0;
  const std::wstring marker = p.substr(1, 3);
  if (marker == L"Yq:") {
    type = EIT_YQ;
  } else if (marker == L"Rk:") {
    type = EIT_RK;
  } else if (marker == L"Hx:") {
    type = EIT_HX;
  } else {
    return 0;
  }
  // Only the marker is consumed, although the piece may run on: in "?Rk:node*arc" the next part
  // starts at "node".
  return 4;
}

std::wstring& SIntegrationType::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  switch (type) {
    case EIT_YQ:
      out += L"?Yq:";
      break;
    case EIT_RK:
      out += L"?Rk:";
      break;
    case EIT_HX:
      out += L"?Hx:";
      break;
    default:
      break;
  }
  return out;
}

bool SIntegrationType::IsValid() const {
  return type >= EIT_YQ && type <= EIT_HX;
}

HRESULT SIntegrationType::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IIntegrationToken) return Answer(static_cast<IIntegrationToken*>(this), out);
  if (iid == IID_ISerializableToken) return Answer(static_cast<ISerializableToken*>(this), out);
  return E_NOINTERFACE;
}

// ---- SMediaStorageLocation

std::size_t SMediaStorageLocation::Parse(const wchar_t* text) {
  if (!text) return 0;
  // Either character ends the path, so a path containing "*" or "?" cannot be read back whole.
  const SPieces s = Split(text, L"*?", 2);
  if (s.pieces.size() < 2) return 0;
  storageIP = s.pieces[0];
  path = s.pieces[1];
  // Leaves out the delimiter after the path, unlike Count. For "nas*a.dcm?512" the result is 3 + 5
  // + 1 = 9, the index of "?"; the Yq and Hx parsers look at that character to decide how to go
  // on.
  return storageIP.size() + path.size() + 1;
}

std::wstring& SMediaStorageLocation::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  out += storageIP;
  out += L'*';
  out += path;
  return out;
}

bool SMediaStorageLocation::IsValid() const {
  return !path.empty();
}

HRESULT SMediaStorageLocation::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaStorageLocation)
    return Answer(static_cast<IMediaStorageLocation*>(this), out);
  if (iid == IID_ISerializableToken) return Answer(static_cast<ISerializableToken*>(this), out);
  return E_NOINTERFACE;
}

void SMediaStorageLocation::SetPath(const wchar_t* value) {
  path = value ? value : L"";
}

void SMediaStorageLocation::SetStorageIP(const wchar_t* value) {
  if (value) storageIP = value;
}

// ---- SRkLoadToken

std::size_t SRkLoadToken::Parse(const wchar_t* text) {
  if (!text) return 0;
  const SPieces s = Split(text, L"*", 4);
  if (s.pieces.size() < 4) return 0;
  node = s.pieces[0];
  archive = s.pieces[1];
  studyInstanceUid = s.pieces[2];
  sopInstanceUid = s.pieces[3];
  // The qualified call checks only these four fields. An unqualified one would reach a complete
  // token's override, which may depend on parts not read yet.
  if (!SRkLoadToken::IsValid()) return 0;
  return s.Count();
}

std::wstring& SRkLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  out += dformat(L"%s*%s*%s*%s", node.c_str(), archive.c_str(), studyInstanceUid.c_str(),
                 sopInstanceUid.c_str());
  return out;
}

bool SRkLoadToken::IsValid() const {
  return !node.empty() && !archive.empty() && !studyInstanceUid.empty() && !sopInstanceUid.empty();
}

HRESULT SRkLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IIntegrationToken) return Answer(static_cast<IIntegrationToken*>(this), out);
  if (iid == IID_IObjectUids) return Answer(static_cast<IObjectUids*>(this), out);
  if (iid == IID_ISerializableToken) return Answer(static_cast<ISerializableToken*>(this), out);
  return E_NOINTERFACE;
}

// ---- SYqLoadToken

std::size_t SYqLoadToken::Parse(const wchar_t* text) {
  if (!text) return 0;
  // A "?" anywhere in the text selects the form with media information; without one the text is
  // read as a bare storage location.
  const wchar_t* mark = std::wcschr(text, L'?');
  if (!mark) {
    const std::size_t a = SMediaStorageLocation::Parse(text);
    if (a == 0) return 0;
    // Clears the media fields so that a reused token does not keep the pixel description of an
    // earlier text. With rows at 0, AppendText writes the location alone.
    rows = columns = samplesPerPixel = bitsStored = extra = 0;
    transferSyntax.clear();
    photometricInterpretation.clear();
    signedPixels = false;
    nio = true;
    // The splitter stopped at a delimiter or at the end, so text[a] is inside the text.
    return a + (text[a] != 0 ? 1 : 0);
  }
  // The storage location before the "?" may not read; its fields then stay as they were.
  const std::size_t before = static_cast<std::size_t>(mark - text);
  // Parses a copy that ends at the "?", so the location cannot take in characters of the media
  // information.
  SMediaStorageLocation::Parse(std::wstring(text, mark).c_str());
  // "&" separates the fields and "*" ends the last one. For
  // "nas*a.dcm?512&512&1&12&1.2.1&0&MONOCHROME2&0" the eight pieces hold 27 characters with 7
  // separators, so the result is 9 + 1 + 34 = 44.
  const SPieces s = Split(mark + 1, L"&*", 8);
  if (s.pieces.size() < 8) return 0;
  rows = ReadInt(s.pieces[0]);
  columns = ReadInt(s.pieces[1]);
  samplesPerPixel = ReadInt(s.pieces[2]);
  bitsStored = ReadInt(s.pieces[3]);
  // The text carries the UID without its root, which is put back here; AppendText strips it again.
  if (!s.pieces[4].empty()) transferSyntax = kDicomUidRoot + s.pieces[4];
  signedPixels = ReadInt(s.pieces[5]) != 0;
  photometricInterpretation = s.pieces[6];
  extra = ReadInt(s.pieces[7]);
  if (!SYqLoadToken::IsValid()) return 0;
  nio = EqualNoCase(transferSyntax, kNioTransferSyntax);
  // Everything before the "?" counts, so the next part starts right after this one.
  return before + 1 + s.Count();
}

bool SYqLoadToken::AppendText(std::wstring& out) const {
  // Remembers where this token's text begins, so a failure can cut off the location already
  // appended and leave the caller's earlier text intact.
  const std::size_t start = out.size();
  out.reserve(start + 256);
  out += storageIP;
  out += L'*';
  out += path;
  if (rows <= 0) return true;
  // The UID must begin with the root and be longer than it, because the write below skips that
  // many characters and would otherwise emit a wrong or empty remainder.
  if (transferSyntax.size() <= kDicomUidRootLength ||
      transferSyntax.compare(0, kDicomUidRootLength, kDicomUidRoot) != 0) {
    out.resize(start);
    return false;
  }
  out += L'?';
  out += dformat(L"%d&%d&%d&%d&%s&%s&%s&%d", rows, columns, samplesPerPixel, bitsStored,
                 transferSyntax.c_str() + kDicomUidRootLength, signedPixels ? L"1" : L"0",
                 photometricInterpretation.c_str(), extra);
  return true;
}

std::wstring& SYqLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // The result can be ignored, since a refused transfer syntax leaves out as it was.
  AppendText(out);
  return out;
}

bool SYqLoadToken::IsValid() const {
  return rows > 0 && columns > 0 && samplesPerPixel > 0 && bitsStored > 0 &&
         !transferSyntax.empty() && !photometricInterpretation.empty();
}

HRESULT SYqLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IIntegrationToken) return Answer(static_cast<IIntegrationToken*>(this), out);
  if (iid == IID_IMediaInfo) return Answer(static_cast<IMediaInfo*>(this), out);
  // The base answers for the storage location and the serializable interface, so only the added
  // interfaces are tested here.
  return SMediaStorageLocation::SimpleGetInterface(iid, out);
}

void SYqLoadToken::SetTransferSyntax(const wchar_t* uid) {
  transferSyntax = uid ? uid : L"";
}

// ---- SHxLoadToken

std::size_t SHxLoadToken::Parse(const wchar_t* text) {
  if (!text) return 0;
  const std::size_t a = SMediaStorageLocation::Parse(text);
  if (a == 0) return 0;
  // text[a] is the delimiter after the path or the end of the text.
  if (text[a] == 0) return 0;
  // Starts past the single delimiter that ended the path. For "nas*a.dcm*1.2*1.3" a is 9 and the
  // rest uses 7 characters, so 17 are consumed.
  const SPieces s = Split(text + a + 1, L"*", 2);
  if (s.pieces.size() < 2) return 0;
  studyInstanceUid = s.pieces[0];
  sopInstanceUid = s.pieces[1];
  if (!SHxLoadToken::IsValid()) return 0;
  return a + 1 + s.Count();
}

std::wstring& SHxLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // The base's Frame asks the virtual IsValid again, which has just succeeded, so the location is
  // written before the separator.
  SMediaStorageLocation::Frame(out);
  out += L'*';
  out += dformat(L"%s*%s", studyInstanceUid.c_str(), sopInstanceUid.c_str());
  return out;
}

bool SHxLoadToken::IsValid() const {
  return !path.empty() && !studyInstanceUid.empty() && !sopInstanceUid.empty();
}

HRESULT SHxLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IIntegrationToken) return Answer(static_cast<IIntegrationToken*>(this), out);
  if (iid == IID_IObjectUids) return Answer(static_cast<IObjectUids*>(this), out);
  return SMediaStorageLocation::SimpleGetInterface(iid, out);
}

// ---- SSubObject

void SSubObject::Reset() {
  objectType = EOT_UNDEFINED;
  frame = -1;
}

bool SSubObject::IsEmpty() const {
  // The frame number plays no part: a token with a frame but an undefined type is still empty.
  return objectType == EOT_UNDEFINED || !SSubObject::IsValid();
}

std::size_t SSubObject::Parse(const wchar_t* text) {
  if (!text) return 0;
  const SPieces s = Split(text, L"*", 2);
  if (s.pieces.empty()) return 0;
  objectType = static_cast<EObjectType>(ReadInt(s.pieces[0]));
  frame = s.pieces.size() > 1 ? ReadInt(s.pieces[1]) : -1;
  if (!SSubObject::IsValid()) return 0;
  // Does not count a delimiter after the frame: "1*3*x" gives 1 + 1 + 1 = 3, leaving "*x" for the
  // caller.
  return s.pieces[0].size() + (s.pieces.size() > 1 ? 1 + s.pieces[1].size() : 0);
}

std::wstring& SSubObject::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  out += dformat(L"%d*%d", static_cast<int>(objectType), frame);
  return out;
}

bool SSubObject::IsValid() const {
  return static_cast<std::int32_t>(objectType) < EOT_COUNT;
}

HRESULT SSubObject::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFrameNumber) return Answer(static_cast<IFrameNumber*>(this), out);
  if (iid == IID_IObjectType) return Answer(static_cast<IObjectType*>(this), out);
  if (iid == IID_ISerializableToken) return Answer(static_cast<ISerializableToken*>(this), out);
  return E_NOINTERFACE;
}

// ---- SObjectAddIdent

std::size_t SObjectAddIdent::Parse(const wchar_t* text) {
  if (!text) return 0;
  const SPieces s = Split(text, L":", 5);
  if (s.pieces.size() < 5) return 0;
  objectId = ReadUInt64(s.pieces[0]);
  // An id of 0, which is also what text without digits gives, is refused before the other fields
  // are written.
  if (objectId == 0) return 0;
  value1 = static_cast<std::uint8_t>(ReadInt(s.pieces[1]));
  value2 = static_cast<std::uint8_t>(ReadInt(s.pieces[2]));
  value3 = static_cast<std::uint16_t>(ReadInt(s.pieces[3]));
  value4 = ReadUInt64(s.pieces[4]);
  return s.Count();
}

std::wstring& SObjectAddIdent::Frame(std::wstring& out) const {
  return out;
}

bool SObjectAddIdent::IsValid() const {
  // Stricter than Parse, which refuses only a full 64-bit zero: 4294967296 is parsed, but its low
  // half is 0, so the token is not valid.
  const std::uint32_t low = static_cast<std::uint32_t>(objectId);
  return low != 0 && low != 0xFFFFFFFFu;
}

// ---- SPACSServicesObjectType

namespace {

// Position gives the type: entry k stands for type k + 1. Entries must be lower case, since only
// the input is folded, and six characters long, since Parse compares and returns exactly that
// many.
constexpr const wchar_t* kServicePrefixes[] = {L"pix://", L"lut://", L"ovl://", L"dcm://",
                                               L"nio://"};

}  // namespace

std::size_t SPACSServicesObjectType::Parse(const wchar_t* text) {
  objectType = EOT_UNDEFINED;
  if (!text) return 0;
  for (std::size_t k = 0; k < 5; ++k) {
    const wchar_t* prefix = kServicePrefixes[k];
    std::size_t i = 0;
    // Stops at the end of a shorter text: its terminator never matches.
    while (i < 6 && FoldCase(text[i]) == prefix[i]) ++i;
    if (i == 6) {
      objectType = static_cast<EObjectType>(k + 1);
      return 6;
    }
  }
  return 0;
}

std::wstring& SPACSServicesObjectType::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // EOT_META is valid but has no prefix, so nothing is written for it; the range check also keeps
  // the index inside the five-entry table.
  if (objectType >= EOT_IMAGE && objectType <= EOT_NIO) out += kServicePrefixes[objectType - 1];
  return out;
}

bool SPACSServicesObjectType::IsValid() const {
  return objectType >= EOT_IMAGE && objectType <= EOT_META;
}

HRESULT SPACSServicesObjectType::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IObjectType) return Answer(static_cast<IObjectType*>(this), out);
  if (iid == IID_ISerializableToken) return Answer(static_cast<ISerializableToken*>(this), out);
  return E_NOINTERFACE;
}

}  // namespace tsl
