// Element helpers over CTN DICOM objects: adding and reading attributes with the system's
// character sets, sequences, dictionary look-ups and the date and time texts. Every call into
// CTN holds one process-wide lock, as the library is not thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The CTN object handle (DCM_OBJECT); calls take its address, as CTN does.
using CtnObject = void*;

// CTN value representations, by the library's enumeration order.
enum EDcmVr : int {
  VR_AE = 0, VR_AS, VR_AT, VR_CS, VR_DA, VR_DD, VR_DS, VR_FD, VR_FL, VR_IS, VR_LO, VR_LT, VR_OT,
  VR_OF, VR_SH, VR_SL, VR_SQ, VR_SS, VR_ST, VR_TM, VR_UI, VR_UL, VR_UN, VR_US, VR_RET, VR_CTX,
  VR_PN, VR_OB, VR_OW, VR_DT, VR_DLM, VR_UT,
  VR_FROM_DICTIONARY = -1,
};

// Writers pass these option words: Part 10 with explicit VR little or big endian.
inline constexpr unsigned long kDcmPart10 = 0x80;
inline constexpr unsigned long kDcmExplicitLittle = 0x04;
inline constexpr unsigned long kDcmExplicitBig = 0x05;

// The lock every CTN call is made under (re-entrant).
std::recursive_mutex& CtnLock();

inline constexpr std::uint32_t DcmTag(std::uint16_t group, std::uint16_t element) {
  return (static_cast<std::uint32_t>(group) << 16) | element;
}

// A date-time value: days since 30 December 1899 and a status.
struct SDateTime {
  enum EStatus { VALID = 0, INVALID = 1, NULLVALUE = 2 };
  double value = 0.0;
  int status = VALID;
  bool operator==(const SDateTime& o) const { return value == o.value && status == o.status; }
  bool operator<(const SDateTime& o) const { return value < o.value; }
};

// A number as a 64-bit integer, cut toward zero and held to the 64-bit range (NaN gives 0);
// narrower integers take its low bits, as the system's integer writes do.
std::int64_t ToInteger(double value);

// The text of the CTN condition stack (emptied), for traces.
std::wstring ConditionText();
// The dictionary's representation of a tag, -1 when the tag is unknown.
int DictionaryVr(std::uint32_t tag);
// The dictionary's description of a tag; empty when the tag is not in the dictionary.
std::wstring GetTagDescription(std::uint32_t tag);

bool AddStringElement(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                      const std::wstring& characterSet, int vr = VR_FROM_DICTIONARY);
bool AddStringListElement(CtnObject* object, std::uint32_t tag,
                          const std::vector<std::wstring>& values,
                          const std::wstring& characterSet, int vr = VR_FROM_DICTIONARY);
bool AddNumericElement(CtnObject* object, std::uint32_t tag, const std::vector<double>& values,
                       unsigned long options, int vr = VR_FROM_DICTIONARY);
bool AddBinaryElement(CtnObject* object, std::uint32_t tag, const std::uint8_t* bytes,
                      std::size_t length, unsigned long options, int vr = VR_FROM_DICTIONARY);

// The attribute's text converted from the character set and trimmed; person names turn "^"
// into ",". Empty, found false, when absent.
std::wstring ReadStringElement(CtnObject* object, std::uint32_t tag,
                               const std::wstring& characterSet, bool* found = nullptr);
// The same without character-set conversion.
std::wstring ReadElementText(CtnObject* object, std::uint32_t tag, bool* found = nullptr);
// The attribute's values as numbers by its representation.
std::vector<double> ReadNumbers(CtnObject* object, std::uint32_t tag, unsigned long options,
                                bool* found = nullptr);
double ReadFirstNumber(CtnObject* object, std::uint32_t tag, unsigned long options, double def,
                       bool* found = nullptr);
// The attribute's bytes; complete is true when the whole length was read.
std::vector<std::uint8_t> ReadBinaryElement(CtnObject* object, std::uint32_t tag,
                                            bool* complete = nullptr);
// The representation of an attribute present in the object, -1 when absent.
int ElementVr(CtnObject* object, std::uint32_t tag);

// Sequences: the item objects of a sequence attribute, in order (empty when absent).
bool HasSequenceElement(CtnObject* object, std::uint32_t tag);
std::vector<CtnObject*> SequenceItems(CtnObject* object, std::uint32_t tag);

// Parsed DICOM date ("YYYYMMDD", points removed) and time ("HHMMSS", colons removed).
SDateTime ParseDateText(const std::wstring& text);
SDateTime ParseTimeText(const std::wstring& text);
SDateTime CombineDateAndTime(const SDateTime& date, const SDateTime& time);
std::wstring FormatDateText(const SDateTime& date);
std::wstring FormatTimeText(const SDateTime& time);

// The CTN option word with which a buffer's Part 10 meta header says it is encoded: 3 for
// explicit big endian, 2 otherwise; false when the buffer is no Part 10 stream or names none.
bool DetectPart10ByteOrder(const std::uint8_t* buffer, std::size_t length, int* order);
