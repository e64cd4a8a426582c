/*
 * Reads, writes and removes single elements of CTN objects, builds sequences, converts dates and
 * times, and opens and writes files. Most getters go through ReadValue, which copies the value out
 * and settles an unknown VR, and then decode the bytes by VR. Most setters settle the VR, turn
 * their values into bytes and end in AddElement, which replaces an element that is already there.
 * CTN is called under one recursive lock, so these functions may call each other while holding it.
 * CTN's condition stack is shared as well, so an error text must be fetched before the stack is
 * popped.
 */
#include "viewer/dicom/element_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <fstream>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/text_charsets.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A handle holds a DCM_OBJECT pointer, so the handle's address serves as the double pointer that
// CTN expects.
DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

bool IsStringVr(int vr) {
  switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_IS: case VR_LO:
    case VR_LT: case VR_SH: case VR_ST: case VR_TM: case VR_UI: case VR_PN: case VR_DT:
    case VR_UT:
      return true;
    default:
      return false;
  }
}

// Strips zero characters as well as white space, since values may be padded with either to reach
// an even length. A text of nothing but padding comes back empty.
std::wstring Trim(const std::wstring& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (std::iswspace(text[a]) || text[a] == 0)) ++a;
  while (b > a && (std::iswspace(text[b - 1]) || text[b - 1] == 0)) --b;
  return text.substr(a, b - a);
}

void TraceCall(const wchar_t* call) {
  // DicomLastConditionText empties the condition stack, so this must run before any other pop.
  DebugTrace(L"Error %s: %s\n", call, DicomLastConditionText().c_str());
}

void TraceUnknownVr(std::uint32_t tag) {
  DebugTrace(L"Unknown vr for element (%04x, %04x)\n", tag >> 16, tag & 0xFFFF);
}

// VR_UN is looked up just like VR_FROM_DICTIONARY, so a setter asked for VR_UN writes what the
// dictionary names. False means that the tag is unknown.
bool ResolveArgumentVr(std::uint32_t tag, int& vr) {
  if (vr != VR_FROM_DICTIONARY && vr != VR_UN) return true;
  vr = DicomLookupVr(tag);
  return vr >= 0;
}

void ToRecord(const DCM_ELEMENT& e, SDicomElementRecord* r) {
  r->tag = e.tag;
  r->vr = e.representation;
  r->multiplicity = static_cast<std::uint32_t>(e.multiplicity);
  r->length = e.length;
}

// The element's record (resolved) and its value bytes; false when absent.
bool ReadValue(CtnObject* object, std::uint32_t tag, SDicomElementRecord* record,
               std::vector<std::uint8_t>* bytes, bool* complete = nullptr) {
  // A true result means only that the element is present. Its bytes may still be empty, so callers
  // check the size before decoding.
  if (complete) *complete = false;
  if (!object || !*object) return false;
  // Held over both CTN calls, so that the element cannot change between learning its length and
  // copying its value.
  Lock g(CtnLock());
  DCM_ELEMENT e{};
  if (DCM_GetElement(Obj(object), tag, &e) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  ToRecord(e, record);
  DicomResolveVr(record);
  bytes->clear();
  // Sequences and values of undefined length have no plain bytes to copy. The element still counts
  // as found, and only a zero length counts as complete.
  if (e.representation == DCM_SQ || e.length == 0 || e.length == 0xFFFFFFFFu) {
    if (complete) *complete = e.length == 0;
    return true;
  }
  // The buffer must have its full size before its address goes into the element, because a later
  // resize could move it.
  bytes->assign(e.length, 0);
  e.d.ot = bytes->data();
  U32 got = 0;
  void* ctx = nullptr;
  const CONDITION c = DCM_GetElementValue(Obj(object), &e, &got, &ctx);
  COND_PopCondition(TRUE);
  // An incomplete read still delivers the bytes that were copied, so it is kept. Other failures
  // leave an empty value on a present element.
  if (c != DCM_NORMAL && c != DCM_GETINCOMPLETE) {
    bytes->clear();
    return true;
  }
  // Cuts the buffer to what CTN really delivered, so the zeros it was filled with do not pass for
  // data.
  bytes->resize(got);
  if (complete) *complete = got == e.length;
  return true;
}

template <class T>
T Load(const std::uint8_t* p, bool swap) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if (swap) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

bool BigEndianOrder(unsigned long order) {
  // Only the low seven bits count. DicomByteOrderOfPart10Buffer reports big endian as 3 and
  // DicomByteOrderOfTransferSyntax reports it as 5, so both are accepted.
  return (order & 0x7F) == 3 || (order & 0x7F) == 5;
}

// Values of a fixed size: the multiplicity, never more than the length holds.
std::size_t FixedCount(const SDicomElementRecord& r, const std::vector<std::uint8_t>& bytes,
                       std::size_t size) {
  // A stated multiplicity of 3 over 8 bytes of 4-byte values gives 2, which keeps the callers'
  // indexing inside the buffer.
  return std::min<std::size_t>(r.multiplicity, bytes.size() / size);
}

// Cuts at the first zero byte, which drops padding and whatever follows it.
std::string NarrowText(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// Text without a declared character set: UTF-8 when it is valid, else Windows-1252.
std::wstring DecodePlain(const std::string& text) {
  std::wstring out;
  // UTF-8 must be tried first because it can fail, while the ANSI conversion below gives no sign
  // that it does not fit.
  if (plat::TryUtf8ToWide(text, out)) return out;
  return plat::AnsiToWide(text);
}

// Empty parts are dropped and do not keep their place: 1, an empty value and 3 come back as two
// parts, 1 and 3.
std::vector<std::wstring> SplitNonEmpty(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  // A start equal to the size is still handled, as after a trailing backslash; the next step moves
  // past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(L'\\', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Reads the leading number and ignores what follows, so 12.7 gives 12. Text without a number, or
// one too large for 64 bits, gives 0.
std::int64_t ParseInteger(const std::wstring& text) {
  try {
    return std::stoll(Trim(text));
  } catch (...) {
    return 0;
  }
}

// Like ParseInteger, gives 0 for text that has no readable number or one out of range.
double ParseDouble(const std::wstring& text) {
  try {
    return std::stod(Trim(text));
  } catch (...) {
    return 0.0;
  }
}

// Adds the element over the bytes (CTN copies them); an element already present is replaced.
bool AddElement(CtnObject* object, std::uint32_t tag, int vr, const void* data,
                std::uint32_t length, std::uint32_t multiplicity, const wchar_t* call) {
  // The length and multiplicity are taken as given; the data must hold at least that many bytes.
  if (!object || !*object) return false;
  DCM_ELEMENT e{};
  e.tag = tag;
  e.representation = static_cast<DCM_VALUEREPRESENTATION>(vr);
  e.multiplicity = multiplicity;
  e.length = length;
  e.d.ot = const_cast<void*>(data);
  // One lock covers the removal and the add, so no other holder of the lock sees the object
  // without the element.
  Lock g(CtnLock());
  DCM_ELEMENT old{};
  if (DCM_GetElement(Obj(object), tag, &old) == DCM_NORMAL) DCM_RemoveElement(Obj(object), tag);
  COND_PopCondition(TRUE);
  // Any condition whose low four bits are 1 passes as success. After a failure the old element is
  // already gone.
  if ((DCM_AddElement(Obj(object), &e) & 0xF) != 1) {
    TraceCall(call);
    return false;
  }
  return true;
}

// Days from 30 December 1899 to a civil date, and back.
long DaysFromCivil(int y, int m, int d) {
  // January and February are counted as the end of the year before, which puts the leap day last
  // and lets one month formula serve the whole year.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March. For 1 January it is (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Taking away 719468 counts from 1 January 1970, and adding 25569 moves the start to 30 December
  // 1899. For 1 January 2000 this is 4 * 146097 + 146037 - 719468 + 25569 = 36526.
  return era * 146097 + static_cast<long>(doe) - 719468 + 25569;
}

// Undoes DaysFromCivil step by step. DicomParseDate relies on the two being exact inverses for
// real dates.
void CivilFromDays(long days, int& y, int& m, int& d) {
  const long z = days - 25569 + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 146037 of the era gives (146037 - 100 + 3
  // - 0) / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // The month index starts at March, so 0 to 9 are March to December, and 10 and 11 are January
  // and February.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February get back the year that the March count took from them. Day 36526 gives
  // 399 + 4 * 400 + 1 = 2000.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Accepts a field cut short by the end of the text, so a month field with just 1 left reads as 1.
// On failure the value is left untouched.
bool ParseField(const std::wstring& text, std::size_t at, std::size_t n, int* value) {
  if (at >= text.size()) return false;
  const std::wstring part = text.substr(at, n);
  if (part.empty()) return false;
  int v = 0;
  for (wchar_t c : part) {
    if (!std::iswdigit(c)) return false;
    v = v * 10 + (c - L'0');
  }
  *value = v;
  return true;
}

}  // namespace

// --- VR look-up and records -------------------------------------------------------------

int DicomLookupVr(std::uint32_t tag) {
  // A negative VR means that the dictionary does not know the tag.
  const int vr = DictionaryVr(tag);
  if (vr < 0) TraceUnknownVr(tag);
  return vr;
}

std::wstring DicomTagDescription(std::uint32_t tag, int* vr) {
  // Looks the VR up directly, so an unknown tag is not traced here.
  if (vr) *vr = DictionaryVr(tag);
  return GetTagDescription(tag);
}

// Changes only records whose VR is VR_UN. The result is 0 when there was nothing to resolve,
// otherwise the dictionary's answer, even if the record was left as it was.
int DicomResolveVr(SDicomElementRecord* e) {
  if (!e || e->vr != VR_UN) return 0;
  const int vr = DicomLookupVr(e->tag);
  switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_IS: case VR_LO:
    case VR_LT: case VR_SH: case VR_ST: case VR_TM: case VR_UI: case VR_PN: case VR_DT:
      e->vr = vr;
      break;
    case VR_FD:
      // The multiplicity is worked out again from the length: 24 bytes give 3 values. A length of
      // 12 is no whole number of doubles, so the record stays VR_UN.
      if (e->length % 8 == 0) e->vr = vr, e->multiplicity = e->length / 8;
      break;
    case VR_FL: case VR_SL: case VR_UL:
      if (e->length % 4 == 0) e->vr = vr, e->multiplicity = e->length / 4;
      break;
    case VR_SS: case VR_US:
      if (e->length % 2 == 0) e->vr = vr, e->multiplicity = e->length / 2;
      break;
    // Other VRs, VR_SQ and VR_UT among them, leave the record as VR_UN.
    default:
      break;
  }
  return vr;
}

// Gives the record without copying the value, for callers that need only the VR, length or
// multiplicity.
bool DicomGetElement(CtnObject* object, std::uint32_t tag, SDicomElementRecord* element) {
  if (!object || !*object || !element) return false;
  Lock g(CtnLock());
  DCM_ELEMENT e{};
  if (DCM_GetElement(Obj(object), tag, &e) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    return false;
  }
  ToRecord(e, element);
  DicomResolveVr(element);
  return true;
}

// Keeps the bytes and changes only the VR, so a stored FFFF that read as 65535 now reads as -1.
// Fails if the element is absent or not VR_US.
bool DicomMarkUsAsSigned(CtnObject* object, std::uint32_t tag) {
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  Lock g(CtnLock());
  if (!ReadValue(object, tag, &r, &bytes) || r.vr != VR_US) return false;
  return AddElement(object, tag, VR_SS, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                    static_cast<std::uint32_t>(bytes.size() / 2), L"DCM_AddElement");
}

// Starts a walk over the elements. The record shows the VR as stored; unlike DicomGetElement,
// nothing is resolved here.
bool DicomFirstItemElement(CtnObject* item, SDicomElementRecord* element) {
  if (!item || !*item || !element) return false;
  Lock g(CtnLock());
  DCM_ELEMENT* e = nullptr;
  const CONDITION c = DCM_GetFirstElement(Obj(item), &e);
  COND_PopCondition(TRUE);
  if (c != DCM_NORMAL || !e) return false;
  ToRecord(*e, element);
  return true;
}

// Goes on from the position that CTN keeps inside the object, so DicomFirstItemElement must come
// first and two walks of one object must not overlap.
bool DicomNextItemElement(CtnObject* item, SDicomElementRecord* element) {
  if (!item || !*item || !element) return false;
  Lock g(CtnLock());
  DCM_ELEMENT* e = nullptr;
  const CONDITION c = DCM_GetNextElement(Obj(item), &e);
  COND_PopCondition(TRUE);
  if (c != DCM_NORMAL || !e) return false;
  ToRecord(*e, element);
  return true;
}

std::vector<SDicomElementRecord> DicomListElements(CtnObject* object) {
  std::vector<SDicomElementRecord> out;
  // Held for the whole walk, because the position is stored in the object and another walk would
  // move it.
  Lock g(CtnLock());
  SDicomElementRecord r;
  for (bool more = DicomFirstItemElement(object, &r); more; more = DicomNextItemElement(object, &r))
    out.push_back(r);
  return out;
}

bool DicomFindSequence(CtnObject* object, std::uint32_t tag) {
  Lock g(CtnLock());
  // The listed VRs are unresolved, so a sequence stored as VR_UN is not found. Sequences inside
  // items are not searched.
  for (const SDicomElementRecord& r : DicomListElements(object))
    if (r.tag == tag && r.vr == VR_SQ) return true;
  return false;
}

bool DicomHasPrivateElements(CtnObject* object) {
  for (const SDicomElementRecord& r : DicomListElements(object))
    if ((r.tag >> 16) & 1) return true;
  return false;
}

// Removing an absent element gives false and leaves no condition behind, so callers that only want
// it gone can ignore the result.
bool DicomRemoveElement(CtnObject* object, std::uint32_t tag) {
  if (!object || !*object) return false;
  Lock g(CtnLock());
  const CONDITION c = DCM_RemoveElement(Obj(object), tag);
  COND_PopCondition(TRUE);
  return c == DCM_NORMAL;
}

bool DicomRemoveGroup(CtnObject* object, std::uint16_t group) {
  if (!object || !*object) return false;
  Lock g(CtnLock());
  const CONDITION c = DCM_RemoveGroup(Obj(object), group);
  COND_PopCondition(TRUE);
  return c == DCM_NORMAL;
}

std::wstring DicomLastConditionText() {
  Lock g(CtnLock());
  char text[1024] = {0};
  COND_CopyText(text, sizeof text);
  // Empties the stack after copying, so each condition text can be fetched only once.
  COND_PopCondition(TRUE);
  text[sizeof text - 1] = 0;
  return plat::AnsiToWide(text);
}

// --- getters ----------------------------------------------------------------------------

bool DicomGetValueText(CtnObject* object, std::uint32_t tag, std::string* text, bool* found) {
  // False with found set to true means that the element exists but has no text form here.
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  if (found) *found = false;
  if (text) text->clear();
  if (!ReadValue(object, tag, &r, &bytes)) return false;
  if (found) *found = true;
  if (IsStringVr(r.vr)) {
    if (text) *text = NarrowText(bytes);
    return true;
  }
  // Keeps sequences and long binary values out of the text form. Of the numeric values below, only
  // the first is printed.
  if (r.vr == VR_SQ || r.length > 64) return false;
  char out[64];
  switch (r.vr) {
    case VR_FD:
      if (bytes.size() < 8) return false;
      // The width and the line end stay in this text; DicomGetText trims them off.
      std::snprintf(out, sizeof out, "%8g\n", Load<double>(bytes.data(), false));
      break;
    case VR_FL:
      if (bytes.size() < 4) return false;
      std::snprintf(out, sizeof out, "%8g\n", static_cast<double>(Load<float>(bytes.data(), false)));
      break;
    case VR_SL:
      if (bytes.size() < 4) return false;
      std::snprintf(out, sizeof out, "%d", Load<std::int32_t>(bytes.data(), false));
      break;
    case VR_UL:
      if (bytes.size() < 4) return false;
      std::snprintf(out, sizeof out, "%d", static_cast<int>(Load<std::uint32_t>(bytes.data(), false)));
      break;
    case VR_SS:
      if (bytes.size() < 2) return false;
      std::snprintf(out, sizeof out, "%d", Load<std::int16_t>(bytes.data(), false));
      break;
    case VR_US:
      if (bytes.size() < 2) return false;
      std::snprintf(out, sizeof out, "%d", Load<std::uint16_t>(bytes.data(), false));
      break;
    default:
      std::snprintf(out, sizeof out, "<Unimplemented>");
      break;
  }
  if (text) *text = out;
  return true;
}

std::wstring DicomGetText(CtnObject* object, std::uint32_t tag, bool* found) {
  std::string narrow;
  if (!DicomGetValueText(object, tag, &narrow, found)) return L"";
  std::wstring text = Trim(DecodePlain(narrow));
  // The dictionary's VR decides, not the stored one, so a name stored under another VR is treated
  // alike. A^B becomes A,B.
  if (DictionaryVr(tag) == VR_PN) std::replace(text.begin(), text.end(), L'^', L',');
  return text;
}

std::wstring DicomGetTextDecoded(CtnObject* object, std::uint32_t tag,
                                 const std::wstring& characterSet, bool* found) {
  // Without a character set the plain path decides between UTF-8 and Windows-1252.
  if (characterSet.empty()) return DicomGetText(object, tag, found);
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  const bool present = ReadValue(object, tag, &r, &bytes);
  if (found) *found = present;
  // An empty value gives empty text, but found has already been set to true.
  if (!present || bytes.empty()) return L"";
  std::wstring text;
  try {
    CDicomCharset charset(plat::WideToUtf8(characterSet));
    // The VR goes along with the text because the decoding depends on it.
    text = DicomDecodeText(charset, NarrowText(bytes), r.vr);
  } catch (...) {
    text = DecodePlain(NarrowText(bytes));  // a character set the transcoders do not know
  }
  text = Trim(text);
  if (DictionaryVr(tag) == VR_PN) std::replace(text.begin(), text.end(), L'^', L',');
  return text;
}

std::wstring DicomGetSpecificCharacterSet(CtnObject* object) {
  return DicomGetText(object, DcmTag(0x0008, 0x0005));
}

std::vector<std::wstring> DicomGetTexts(CtnObject* object, std::uint32_t tag, bool* found) {
  SDicomElementRecord r;
  bool present = DicomGetElement(object, tag, &r);
  const std::wstring text = DicomGetText(object, tag, &present);
  if (found) *found = present;
  if (!present) return {};
  // In VR_UT a backslash is an ordinary character, so the text stays in one piece. For other VRs
  // it parts the values.
  if (r.vr == VR_UT) return {text};
  return SplitNonEmpty(text);
}

// Knows only VR_IS and VR_US; other VRs give the default. DicomGetNumber covers more.
std::int64_t DicomGetInteger(CtnObject* object, std::uint32_t tag, std::int64_t def) {
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  if (!ReadValue(object, tag, &r, &bytes)) return def;
  // Present text without a readable number gives 0 and not the default.
  if (r.vr == VR_IS) return ParseInteger(DicomGetText(object, tag));
  if (r.vr == VR_US && bytes.size() >= 2) return Load<std::uint16_t>(bytes.data(), false);
  return def;
}

std::int64_t DicomGetNumber(CtnObject* object, std::uint32_t tag, std::int64_t def, bool* found) {
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  const bool present = ReadValue(object, tag, &r, &bytes);
  if (found) *found = present;
  // An empty value counts as found but still gives the default.
  if (!present || r.multiplicity == 0 || bytes.empty()) return def;
  switch (r.vr) {
    case VR_DS:
      // Goes through double because a VR_DS value may have a fraction or an exponent, where
      // ParseInteger would stop early.
      return ToInteger(ParseDouble(DecodePlain(NarrowText(bytes))));
    case VR_IS:
      return ParseInteger(DecodePlain(NarrowText(bytes)));
    case VR_SL:
      return bytes.size() >= 4 ? Load<std::int32_t>(bytes.data(), false) : def;
    case VR_UL:
      return bytes.size() >= 4 ? Load<std::uint32_t>(bytes.data(), false) : def;
    case VR_SS:
      return bytes.size() >= 2 ? Load<std::int16_t>(bytes.data(), false) : def;
    case VR_US:
      return bytes.size() >= 2 ? Load<std::uint16_t>(bytes.data(), false) : def;
    default:
      return def;
  }
}

std::vector<double> DicomGetDoubles(CtnObject* object, std::uint32_t tag, unsigned long order,
                                    bool* found) {
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  std::vector<double> out;
  const bool present = ReadValue(object, tag, &r, &bytes);
  if (found) *found = present;
  if (!present) return out;
  // Affects only the floating point VRs below. Text has no byte order, and VR_SL is loaded without
  // a swap.
  const bool swap = BigEndianOrder(order);
  switch (r.vr) {
    case VR_DS:
      // Empty parts vanish while unreadable ones become 0, so the count can differ from the
      // multiplicity.
      for (const std::wstring& part : SplitNonEmpty(DecodePlain(NarrowText(bytes))))
        out.push_back(ParseDouble(part));
      break;
    case VR_IS:
      for (const std::wstring& part : SplitNonEmpty(DecodePlain(NarrowText(bytes))))
        out.push_back(static_cast<double>(ParseInteger(part)));
      break;
    case VR_FD:
      for (std::size_t i = 0, n = FixedCount(r, bytes, 8); i < n; ++i)
        out.push_back(Load<double>(&bytes[i * 8], swap));
      break;
    case VR_FL:
      for (std::size_t i = 0, n = FixedCount(r, bytes, 4); i < n; ++i)
        out.push_back(Load<float>(&bytes[i * 4], swap));
      break;
    case VR_SL:
      for (std::size_t i = 0, n = FixedCount(r, bytes, 4); i < n; ++i)
        out.push_back(Load<std::int32_t>(&bytes[i * 4], false));
      break;
    default:
      break;
  }
  return out;
}

double DicomGetDouble(CtnObject* object, std::uint32_t tag, unsigned long order, double def) {
  const std::vector<double> v = DicomGetDoubles(object, tag, order);
  // Takes the first of several values; the default covers an absent element, an empty one and a VR
  // that DicomGetDoubles does not read.
  return v.empty() ? def : v.front();
}

std::pair<double, double> DicomGetDoublePair(CtnObject* object, std::uint32_t tag,
                                             unsigned long order, std::pair<double, double> def,
                                             bool swap, bool* found) {
  const std::vector<double> v = DicomGetDoubles(object, tag, order, found);
  // Needs exactly two values: one or three give the default, though found can still be true.
  if (v.size() != 2) return def;
  return swap ? std::make_pair(v[1], v[0]) : std::make_pair(v[0], v[1]);
}

// Reads VR_IS, VR_SS and VR_US. Other VRs give an empty list with found still true.
std::vector<std::int64_t> DicomGetIntegers(CtnObject* object, std::uint32_t tag, bool* found) {
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> out;
  const bool present = ReadValue(object, tag, &r, &bytes);
  if (found) *found = present;
  if (!present) return out;
  switch (r.vr) {
    case VR_IS:
      for (const std::wstring& part : SplitNonEmpty(DecodePlain(NarrowText(bytes))))
        out.push_back(ParseInteger(part));
      break;
    case VR_SS:
      for (std::size_t i = 0, n = FixedCount(r, bytes, 2); i < n; ++i)
        out.push_back(Load<std::int16_t>(&bytes[i * 2], false));
      break;
    case VR_US:
      for (std::size_t i = 0, n = FixedCount(r, bytes, 2); i < n; ++i)
        out.push_back(Load<std::uint16_t>(&bytes[i * 2], false));
      break;
    default:
      break;
  }
  return out;
}

void DicomGetRaw(SDicomRawValue* out, CtnObject* object, std::uint32_t tag, bool* complete) {
  if (complete) *complete = false;
  if (!out) return;
  // Reset first, so that every early return below leaves an empty result.
  out->owns = false;
  out->bytes.clear();
  SDicomElementRecord r;
  std::vector<std::uint8_t> bytes;
  bool whole = false;
  if (!ReadValue(object, tag, &r, &bytes, &whole)) return;
  // A present element whose bytes could not be read stays unowned, while one of zero length ends
  // as owned with no bytes.
  if (bytes.empty() && r.length != 0) return;
  out->owns = true;
  out->bytes = std::move(bytes);
  if (complete) *complete = whole;
}

// --- setters ----------------------------------------------------------------------------

bool DicomSetRaw(CtnObject* object, std::uint32_t tag, const void* bytes, std::size_t length,
                 int vr) {
  // The limit leaves room for the padding byte: the largest length let through, 0xFFFFFFFD,
  // becomes 0xFFFFFFFE and stays below 0xFFFFFFFF, which marks an undefined length.
  if (!ResolveArgumentVr(tag, vr) || length >= 0xFFFFFFFEu) return false;
  // A null pointer gives an empty range whatever the length says.
  std::vector<std::uint8_t> data(static_cast<const std::uint8_t*>(bytes),
                                 static_cast<const std::uint8_t*>(bytes) + (bytes ? length : 0));
  // DICOM values have an even length, so 5 bytes are written as 6.
  if (data.size() % 2) data.push_back(0);
  return AddElement(object, tag, vr, data.data(), static_cast<std::uint32_t>(data.size()), 1,
                    L"::DCM_AddElement(obj, &e, NULL)");
}

bool DicomSetText(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                  const std::wstring& characterSet, int vr) {
  if (!ResolveArgumentVr(tag, vr)) return false;
  std::string bytes;
  if (!characterSet.empty()) {
    try {
      CDicomCharset charset(plat::WideToUtf8(characterSet));
      // Encoding takes the VR because the rules for switching character sets differ between VRs.
      bytes = DicomEncodeTexts(charset, {text}, vr);
    } catch (transcoder_exception_t) {
      bytes = plat::WideToAnsi(text);  // a character set the transcoders do not know
    }
  } else {
    bytes = plat::WideToAnsi(text);
  }
  if (bytes.size() >= 0xFFFFFFFEu) return false;
  std::vector<char> data(bytes.begin(), bytes.end());
  // Closes the buffer with a zero that is not part of the value: the length passed on is that of
  // the text alone.
  data.push_back(0);
  return AddElement(object, tag, vr, data.data(), static_cast<std::uint32_t>(bytes.size()), 1,
                    L"DCM_AddElement");
}

bool DicomSetTexts(CtnObject* object, std::uint32_t tag, const std::vector<std::wstring>& texts,
                   const std::wstring& characterSet, int vr) {
  std::wstring joined;
  // Joins with backslashes, so A and B become one value that DicomGetTexts splits again. A
  // backslash inside a text would split there too, and an empty text would be dropped.
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? L"\\" : L"") + texts[i];
  return DicomSetText(object, tag, joined, characterSet, vr);
}

namespace {

template <class T>
bool AddFixed(CtnObject* object, std::uint32_t tag, int vr, const std::vector<T>& v) {
  // The values are handed over in the machine's own byte order, with the length in bytes: three
  // doubles give length 24 and multiplicity 3.
  return AddElement(object, tag, vr, v.data(), static_cast<std::uint32_t>(v.size() * sizeof(T)),
                    static_cast<std::uint32_t>(v.size()), L"::DCM_AddElement(obj, &e, NULL)");
}

}  // namespace

bool DicomSetDoubles(CtnObject* object, std::uint32_t tag, const std::vector<double>& values,
                     int vr) {
  if (!ResolveArgumentVr(tag, vr)) return false;
  switch (vr) {
    case VR_DS:
    case VR_IS: {
      std::vector<std::wstring> parts;
      wchar_t piece[64];
      for (double d : values) {
        // The short form keeps six significant digits, so 0.1234567 is written as 0.123457. This
        // also stays within the 16 characters that VR_DS allows.
        if (vr == VR_DS)
          std::swprintf(piece, 64, L"%g", d);
        else
          std::swprintf(piece, 64, L"%d", static_cast<int>(ToInteger(d)));
        parts.push_back(piece);
      }
      // Digits need no character set, so none is passed.
      return DicomSetTexts(object, tag, parts, L"", vr);
    }
    case VR_FD:
      return AddFixed(object, tag, vr, values);
    case VR_FL:
      // Narrowed to float first, because AddFixed takes the element size from the vector's type.
      return AddFixed(object, tag, vr, std::vector<float>(values.begin(), values.end()));
    case VR_SL: {
      std::vector<std::int32_t> v;
      for (double d : values) v.push_back(static_cast<std::int32_t>(ToInteger(d)));
      return AddFixed(object, tag, vr, v);
    }
    case VR_UL: {
      std::vector<std::uint32_t> v;
      for (double d : values) v.push_back(static_cast<std::uint32_t>(ToInteger(d)));
      return AddFixed(object, tag, vr, v);
    }
    case VR_SS: {
      std::vector<std::int16_t> v;
      for (double d : values) v.push_back(static_cast<std::int16_t>(ToInteger(d)));
      return AddFixed(object, tag, vr, v);
    }
    case VR_US: {
      std::vector<std::uint16_t> v;
      for (double d : values) v.push_back(static_cast<std::uint16_t>(ToInteger(d)));
      return AddFixed(object, tag, vr, v);
    }
    default:
      return false;
  }
}

bool DicomSetDouble(CtnObject* object, std::uint32_t tag, double value, int vr) {
  return DicomSetDoubles(object, tag, {value}, vr);
}

bool DicomSetDoublePair(CtnObject* object, std::uint32_t tag, std::pair<double, double> value,
                        bool swap, int vr) {
  // Swaps the same way as DicomGetDoublePair, so writing and reading with the same flag returns
  // the original pair.
  return DicomSetDoubles(object, tag,
                         swap ? std::vector<double>{value.second, value.first}
                              : std::vector<double>{value.first, value.second},
                         vr);
}

bool DicomSetIntegers(CtnObject* object, std::uint32_t tag,
                      const std::vector<std::int64_t>& values, int vr) {
  if (!ResolveArgumentVr(tag, vr)) return false;
  switch (vr) {
    case VR_DS:
    case VR_IS: {
      // Only the text VRs refuse an empty list; the fixed size ones below would write an element
      // of zero length.
      if (values.empty()) return false;
      std::vector<std::wstring> parts;
      // VR_IS covers the range of a signed 32-bit integer, hence the narrowing before the text is
      // made.
      for (std::int64_t v : values) parts.push_back(std::to_wstring(static_cast<std::int32_t>(v)));
      return DicomSetTexts(object, tag, parts, L"", vr);
    }
    case VR_FD:
      return AddFixed(object, tag, vr, std::vector<double>(values.begin(), values.end()));
    case VR_SL: {
      std::vector<std::int32_t> v;
      for (std::int64_t x : values) v.push_back(static_cast<std::int32_t>(x));
      return AddFixed(object, tag, vr, v);
    }
    case VR_UL: {
      std::vector<std::uint32_t> v;
      for (std::int64_t x : values) v.push_back(static_cast<std::uint32_t>(x));
      return AddFixed(object, tag, vr, v);
    }
    case VR_SS: {
      std::vector<std::int16_t> v;
      for (std::int64_t x : values) v.push_back(static_cast<std::int16_t>(x));
      return AddFixed(object, tag, vr, v);
    }
    case VR_US: {
      std::vector<std::uint16_t> v;
      for (std::int64_t x : values) v.push_back(static_cast<std::uint16_t>(x));
      return AddFixed(object, tag, vr, v);
    }
    // VR_FL ends here as well; floats go through DicomSetDoubles.
    default:
      return false;
  }
}

bool DicomSetInteger(CtnObject* object, std::uint32_t tag, std::int64_t value, int vr) {
  return DicomSetIntegers(object, tag, {value}, vr);
}

bool DicomReplaceInteger(CtnObject* object, std::uint32_t tag, std::int64_t value) {
  Lock g(CtnLock());
  // The result is ignored because the element may be absent. The removal comes before the look-up,
  // so an unknown tag gives false with the element already gone.
  DicomRemoveElement(object, tag);
  const int vr = DicomLookupVr(tag);
  if (vr < 0) return false;
  return DicomSetIntegers(object, tag, {value}, vr);
}

bool DicomReplaceText(CtnObject* object, std::uint32_t tag, const wchar_t* text,
                      const std::wstring& characterSet, bool keepWhenAbsent) {
  Lock g(CtnLock());
  SDicomElementRecord r;
  // With keepWhenAbsent an object that lacks the element is left as it is, and that counts as
  // success.
  if (keepWhenAbsent && !DicomGetElement(object, tag, &r)) return true;
  DicomRemoveElement(object, tag);
  // Null or empty text means removal alone, so no empty element is written.
  if (!text || !*text) return true;
  return DicomSetText(object, tag, text, characterSet, VR_FROM_DICTIONARY);
}

// Collects the items in a list of its own and attaches it only when it is whole, so a CTN failure
// while building leaves the object unchanged. A builder that returns false only leaves out its
// item, and a sequence with no items at all is still added.
bool DicomAddSequence(CtnObject* object, std::uint32_t tag,
                      const std::vector<DicomItemBuilder>& builders, unsigned long itemFlags) {
  if (!object || !*object) return false;
  Lock g(CtnLock());
  LST_HEAD* list = LST_Create();
  if (!list) return false;
  // Takes back everything collected so far: first each item's object, then its node, then the list
  // itself.
  auto dropList = [&list] {
    while (auto* node = static_cast<DCM_SEQUENCE_ITEM*>(LST_Dequeue(&list))) {
      DCM_CloseObject(&node->object);
      std::free(node);
    }
    LST_Destroy(&list);
  };
  for (const DicomItemBuilder& build : builders) {
    DCM_OBJECT* item = nullptr;
    if (DCM_CreateObject(&item, itemFlags) != DCM_NORMAL) {
      TraceCall(L"::DCM_CreateObject(&itemObj, dwFlags)");
      dropList();
      return false;
    }
    // The builder gets a copy of the pointer, so it must fill this object and not put another in
    // its place; item is what goes into the list.
    CtnObject handle = item;
    if (!build || !build(&handle)) {
      DCM_CloseObject(&item);
      COND_PopCondition(TRUE);
      continue;
    }
    unsigned long size = 0;
    if (DCM_GetObjectSize(&item, &size) != DCM_NORMAL) {
      TraceCall(L"::DCM_GetObjectSize(&item->object, &nLength)");
      DCM_CloseObject(&item);
      dropList();
      return false;
    }
    // Zeroed, so that fields not set here start empty, and allocated to match the std::free in
    // dropList.
    auto* node = static_cast<DCM_SEQUENCE_ITEM*>(std::calloc(1, sizeof(DCM_SEQUENCE_ITEM)));
    if (!node) {
      DCM_CloseObject(&item);
      dropList();
      return false;
    }
    // From here the node holds the object, so the failure path below closes it through the node.
    // It is not in the list yet, and dropList would miss it.
    node->object = item;
    if (LST_Enqueue(&list, node) != LST_NORMAL) {
      TraceCall(L"::LST_Enqueue(&elem.d.sq, item)");
      DCM_CloseObject(&node->object);
      std::free(node);
      dropList();
      return false;
    }
  }
  DCM_ELEMENT e{};
  e.tag = tag;
  e.representation = DCM_SQ;
  e.multiplicity = 1;
  // Marks an undefined length, so the size of the sequence need not be known.
  e.length = 0xFFFFFFFFu;
  e.d.sq = list;
  DCM_ELEMENT old{};
  if (DCM_GetElement(Obj(object), tag, &old) == DCM_NORMAL) DCM_RemoveElement(Obj(object), tag);
  COND_PopCondition(TRUE);
  // On success the object holds the list, which must then not be dropped here. On failure it still
  // belongs to this function.
  if (DCM_AddSequenceElement(Obj(object), &e) != DCM_NORMAL) {
    TraceCall(L"::DCM_AddSequenceElement(obj, &elem)");
    dropList();
    return false;
  }
  return true;
}

// Uses the VR as given, without a dictionary look-up, so the caller must pass a real one. A null
// pointer is accepted only with length 0.
bool DicomSetPixelDataBuffer(CtnObject* object, const void* bytes, std::size_t length, int vr) {
  if (!object || !*object || length >= 0xFFFFFFFEu || (!bytes && length)) return false;
  Lock g(CtnLock());
  // Removed before the add, so a failure below leaves the object without pixel data.
  DicomRemoveElement(object, DcmTag(0x7FE0, 0x0010));
  DCM_ELEMENT e{};
  e.tag = DcmTag(0x7FE0, 0x0010);
  e.representation = static_cast<DCM_VALUEREPRESENTATION>(vr);
  e.multiplicity = 1;
  e.length = static_cast<U32>(length);
  e.d.ot = const_cast<void*>(bytes);
  if (DCM_AddElement(Obj(object), &e) != DCM_NORMAL) {
    DebugTrace(L"%s\n", DicomLastConditionText().c_str());
    return false;
  }
  return true;
}

bool DicomSetPixelData(CtnObject* object, const std::vector<std::uint8_t>& bytes, int vr) {
  // Refuses an empty vector, although the buffer version would add an element of zero length.
  if (bytes.empty()) return false;
  return DicomSetPixelDataBuffer(object, bytes.data(), bytes.size(), vr);
}

bool DicomSetPixelDataFromFile(CtnObject* object, const std::wstring& path, int vr) {
  // CTN has no add-with-allocation call: the file is read, then added.
  std::ifstream in(plat::WideToUtf8(path), std::ios::binary);
  if (!in) return false;
  // Reads the whole file into memory. An empty file gives no bytes and is passed on as such.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return DicomSetPixelDataBuffer(object, bytes.data(), bytes.size(), vr);
}

// --- dates and times ----------------------------------------------------------------------

SDateTime DicomParseDate(const std::wstring& input) {
  // Dots are dropped, so 2024.03.15 reads the same as 20240315.
  std::wstring text;
  for (wchar_t c : input)
    if (c != L'.') text += c;
  SDateTime out{0, SDateTime::INVALID};
  if (text.empty()) return out;
  int y = 0, m = 0, d = 0;
  if (!ParseField(text, 0, 4, &y) || !ParseField(text, 4, 2, &m)) return out;
  // The day field takes all the remaining text, so surplus digits push it over 31. A missing day
  // becomes 0; both are rejected below.
  if (!ParseField(text, 6, std::wstring::npos, &d)) d = 0;
  if (m < 1 || m > 12 || d < 1 || d > 31) return out;
  const long days = DaysFromCivil(y, m, d);
  int cy, cm, cd;
  // Turning the number back into a date exposes days the month does not have: 30 February 2023
  // returns as 2 March and is rejected.
  CivilFromDays(days, cy, cm, cd);
  if (cy != y || cm != m || cd != d) return out;
  return {static_cast<double>(days), SDateTime::VALID};
}

SDateTime DicomParseTime(const std::wstring& input) {
  std::wstring text;
  for (wchar_t c : input)
    if (c != L':') text += c;
  SDateTime out{0, SDateTime::INVALID};
  // Hours, minutes and seconds must all be there. What follows the sixth digit is not looked at,
  // so a fraction of a second is lost.
  if (text.size() <= 5) return out;
  int h = 0, mi = 0, s = 0;
  if (!ParseField(text, 0, 2, &h) || !ParseField(text, 2, 2, &mi) || !ParseField(text, 4, 2, &s))
    return out;
  if (h > 23 || mi > 59 || s > 59) return out;
  // The time is a fraction of a day: 060000 gives 21600 / 86400 = 0.25.
  return {(h * 3600.0 + mi * 60.0 + s) / 86400.0, SDateTime::VALID};
}

SDateTime DicomCombineDateTime(const SDateTime& date, const SDateTime& time) {
  const bool dv = date.status == SDateTime::VALID, tv = time.status == SDateTime::VALID;
  // Whole days come from the date and the fraction from the time: 36526 and 0.25 give 36526.25.
  if (dv && tv) return {std::floor(date.value) + (time.value - std::floor(time.value)), SDateTime::VALID};
  if (dv) return date;
  if (tv) return time;
  // With neither part valid the value is 0, which DicomFormatDate writes as empty text.
  return {0, SDateTime::VALID};
}

std::wstring DicomFormatDate(const SDateTime& date) {
  if (date.status != SDateTime::VALID || date.value == 0) return L"";
  int y, m, d;
  CivilFromDays(static_cast<long>(std::floor(date.value)), y, m, d);
  // A value that holds only a time falls on 30 December 1899, so this check turns it into empty
  // text.
  if (y < 1900) return L"";
  wchar_t text[32];
  std::swprintf(text, 32, L"%04d%02d%02d", y, m, d);
  return text;
}

std::wstring DicomFormatTime(const SDateTime& time) {
  if (time.status != SDateTime::VALID) return L"";
  const double frac = time.value - std::floor(time.value);
  // Rounded because most times have no exact fraction in binary, and cutting off could lose a
  // second.
  long seconds = std::lround(frac * 86400.0);
  // Just before midnight rounding can reach 86400, which would print as 240000; it is held at
  // 235959.
  if (seconds >= 86400) seconds = 86399;
  wchar_t text[32];
  std::swprintf(text, 32, L"%02ld%02ld%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return text;
}

// --- transfer syntax ----------------------------------------------------------------------

std::wstring DicomGetTransferSyntax(CtnObject* object) {
  std::wstring uid = DicomGetText(object, DcmTag(0x0002, 0x0010));
  // A UID has at most 64 characters, so anything beyond that is cut.
  if (uid.size() > 64) uid.resize(64);
  return uid;
}

int DicomByteOrderOfTransferSyntax(const std::wstring& input) {
  std::wstring uid;
  for (wchar_t c : input) uid += static_cast<wchar_t>(std::towlower(c));
  // The results are 2 for implicit little endian, 4 for explicit little endian and 5 for explicit
  // big endian. An unknown UID gives 0.
  if (uid == L"1.2.840.10008.1.2") return 2;
  if (uid == L"1.2.840.10008.1.2.1") return 4;
  if (uid == L"1.2.840.10008.1.2.2") return 5;
  if (uid == L"1.2.840.10008.1.2.4.70") return 4;
  const std::wstring jpeg = L"1.2.840.10008.1.2.4.";
  // Exactly two digits must follow the prefix, which also ensures that stoi below has a small
  // number to read.
  if (uid.size() == jpeg.size() + 2 && uid.compare(0, jpeg.size(), jpeg) == 0 &&
      std::iswdigit(uid[jpeg.size()]) && std::iswdigit(uid[jpeg.size() + 1])) {
    const int last = std::stoi(uid.substr(jpeg.size()));
    if (last >= 50 && last <= 66) return 4;
  }
  return 0;
}

bool DicomByteOrderOfPart10Buffer(const std::uint8_t* b, std::size_t length, int* order) {
  // The mark follows a preamble of 128 bytes, so at least 132 bytes are needed; the length is
  // tested before the buffer is read.
  if (!b || length <= 131 || std::memcmp(b + 128, "DICM", 4) != 0) return false;
  // These VRs have a 2-byte length right after the VR. Others have two spare bytes and then a
  // 4-byte length, which makes their header 12 bytes.
  static const char* const kShort[] = {"UL", "US", "UI", "TM", "DA", "DS", "DT", "IS", "FL", "LO", "SS",
                                       "SH", "SL", "ST", "CS", "FD", "PN", "AE", "AS", "AT", "LT"};
  std::size_t at = 132;
  while (at + 8 <= length) {
    const std::uint16_t group = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
    const std::uint16_t element = static_cast<std::uint16_t>(b[at + 2] | (b[at + 3] << 8));
    const char vr[2] = {static_cast<char>(b[at + 4]), static_cast<char>(b[at + 5])};
    bool isShort = false;
    for (const char* s : kShort) isShort = isShort || (s[0] == vr[0] && s[1] == vr[1]);
    std::size_t valueLength, header;
    if (isShort) {
      valueLength = b[at + 6] | (b[at + 7] << 8);
      header = 8;
    } else {
      if (at + 12 > length) return false;
      // The top byte is widened before the shift, since shifting it as an int could reach the sign
      // bit.
      valueLength = b[at + 8] | (b[at + 9] << 8) | (b[at + 10] << 16) |
                    (static_cast<std::size_t>(b[at + 11]) << 24);
      header = 12;
    }
    // Compares with what is left instead of adding to the position, so a huge length cannot
    // overflow. The earlier checks ensure that the header itself fits.
    if (valueLength > length - at - header) return false;
    if (group == 0x0002 && element == 0x0010) {
      const char* v = reinterpret_cast<const char*>(b + at + header);
      const char* big = "1.2.840.10008.1.2.2";
      // The UID has 19 characters, or 20 with the zero that pads it to an even length.
      const bool isBig = (valueLength == 19 && std::memcmp(v, big, 19) == 0) ||
                         (valueLength == 20 && std::memcmp(v, big, 19) == 0 && v[19] == 0);
      // These codes differ from those of DicomByteOrderOfTransferSyntax, where big endian is 5;
      // BigEndianOrder takes both. An order is stored only when the element is found.
      if (order) *order = isBig ? 3 : 2;
      return true;
    }
    // An element of 4 bytes with a short header moves the position by 12, from 132 to 144.
    at += header + valueLength;
  }
  return false;
}

// Returns 0 on failure and 1 for a readable file that is not Part 10. For a Part 10 file the byte
// order is added in: implicit little endian gives 1 | 2 = 3.
int DicomReadFileIds(const std::wstring& path, SDicomFileIds* ids) {
  if (ids) *ids = {};
  // The file is checked and its options chosen before CTN opens it (CTN trusts lengths and
  // leaks on a failed Part 10 attempt).
  const unsigned long options = DetectFileOptions(path);
  if (options == 0) return 0;
  DcmObjectCleanup object;
  {
    // Needed only while the file is opened; the getters below take the lock themselves.
    Lock g(CtnLock());
    DCM_OBJECT* raw = nullptr;
    if (DCM_OpenFile(plat::NativePath(path).c_str(), options, &raw) != DCM_NORMAL) {
      COND_PopCondition(TRUE);
      // A failed open may still have set the pointer, so the object is closed here.
      if (raw) DCM_CloseObject(&raw);
      return 0;
    }
    *object.Address() = raw;
  }
  bool foundClass = false, foundInstance = false;
  std::wstring sopClass = DicomGetText(object.Address(), DcmTag(0x0008, 0x0016), &foundClass);
  std::wstring sopInstance = DicomGetText(object.Address(), DcmTag(0x0008, 0x0018), &foundInstance);
  // Both UIDs must be present, otherwise ids stays empty as set at the start.
  if (!foundClass || !foundInstance) return 0;
  if (sopClass.size() > 64) sopClass.resize(64);
  if (sopInstance.size() > 64) sopInstance.resize(64);
  if (ids) *ids = {sopClass, sopInstance};
  if (!(options & DCM_PART10FILE)) return 1;
  return 1 | DicomByteOrderOfTransferSyntax(DicomGetTransferSyntax(object.Address()));
}

std::wstring DicomSplitLastNumber(const std::wstring& text, std::int64_t* number) {
  const std::size_t dot = text.rfind(L'.');
  if (dot == std::wstring::npos) return L"";
  if (number) *number = ParseInteger(text.substr(dot + 1));
  return text.substr(0, dot);
}

// The caller owns the returned handle and must pass it to DicomCloseObject; null means that the
// file was not opened.
CtnObject DicomOpenFile(const std::wstring& path) {
  const unsigned long options = DetectFileOptions(path);
  if (options == 0) return nullptr;
  Lock g(CtnLock());
  DCM_OBJECT* raw = nullptr;
  if (DCM_OpenFile(plat::NativePath(path).c_str(), options, &raw) != DCM_NORMAL) {
    COND_PopCondition(TRUE);
    if (raw) DCM_CloseObject(&raw);
    return nullptr;
  }
  return raw;
}

// Sets the handle to null at the end, so a second call with the same handle returns at the first
// test.
void DicomCloseObject(CtnObject* object) {
  if (!object || !*object) return;
  Lock g(CtnLock());
  DCM_CloseObject(Obj(object));
  COND_PopCondition(TRUE);
  *object = nullptr;
}

// Adds the file meta elements to the object itself, and they stay there after the call. The class
// and instance UIDs are copied from the data set, so they must be set beforehand.
bool DicomWritePart10File(CtnObject* object, const std::wstring& path) {
  if (!object || !*object) return false;
  Lock g(CtnLock());
  // The length is passed on its own because the value starts with a zero byte, where a text would
  // end.
  DicomSetRaw(object, DcmTag(2, 1), "\x00\x01", 2, VR_OB);
  DicomSetText(object, DcmTag(2, 2), DicomGetText(object, DcmTag(8, 0x16)), L"", VR_UI);
  DicomSetText(object, DcmTag(2, 3), DicomGetText(object, DcmTag(8, 0x18)), L"", VR_UI);
  // Names explicit little endian and must agree with the options given to DCM_WriteFile below.
  DicomSetText(object, DcmTag(2, 0x10), L"1.2.840.10008.1.2.1", L"", VR_UI);
  DicomSetText(object, DcmTag(2, 0x12), L"1.2.276.0.723342523.0.3.5.4", L"", VR_UI);
  DicomSetText(object, DcmTag(2, 0x13), L"VELTRANA_PACS_YQ", L"", VR_SH);
  const CONDITION c = DCM_WriteFile(Obj(object), DCM_PART10FILE | DCM_EXPLICITLITTLEENDIAN,
                                    plat::NativePath(path).c_str());
  if (c != DCM_NORMAL) {
    TraceCall(L"DCM_WriteFile");
    return false;
  }
  // CTN writes the meta group without its length; the outside converter completes it.
  std::string bytes;
  // The converter works on bytes in memory, so the file just written is read back whole.
  if (plat::ReadFileBytes(path, bytes) != ERROR_SUCCESS) return false;
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  if (ConvertWithOutsideTool(data, L"+te")) {
    // The converted bytes replace the file under the same path. If the conversion fails, the file
    // stays as CTN wrote it and the result is still true.
    std::ofstream out(plat::NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
  }
  return true;
}
