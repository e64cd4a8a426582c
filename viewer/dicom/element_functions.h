// The element functions over CTN objects: typed getters and setters by value representation,
// dictionary look-ups, sequences built from item builders, pixel data, date and time texts and
// the transfer syntax of objects and Part 10 buffers. Every CTN call holds the module's one
// process-wide lock (CtnLock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/dicom/dicom_elements.h"

// An element's description as CTN keeps it: tag, representation, multiplicity, length.
struct SDicomElementRecord {
  std::uint32_t tag = 0;
  int vr = VR_UN;
  std::uint32_t multiplicity = 1;
  std::uint32_t length = 0;
};

// Value bytes handed to the caller.
struct SDicomRawValue {
  bool owns = false;
  std::vector<std::uint8_t> bytes;
  std::size_t Length() const { return bytes.size(); }
};

// VR look-up and the element records.
int DicomLookupVr(std::uint32_t tag);
std::wstring DicomTagDescription(std::uint32_t tag, int* vr = nullptr);
int DicomResolveVr(SDicomElementRecord* element);
bool DicomGetElement(CtnObject* object, std::uint32_t tag, SDicomElementRecord* element);
bool DicomMarkUsAsSigned(CtnObject* object, std::uint32_t tag);
// The elements of one object or sequence item, in order, with CTN's cursor.
bool DicomFirstItemElement(CtnObject* item, SDicomElementRecord* element);
bool DicomNextItemElement(CtnObject* item, SDicomElementRecord* element);
std::vector<SDicomElementRecord> DicomListElements(CtnObject* object);
bool DicomFindSequence(CtnObject* object, std::uint32_t tag);
bool DicomHasPrivateElements(CtnObject* object);
bool DicomRemoveElement(CtnObject* object, std::uint32_t tag);
bool DicomRemoveGroup(CtnObject* object, std::uint16_t group);
std::wstring DicomLastConditionText();

// Getters.
// The value as narrow text: string VRs as stored, FD/FL as "%8g\n", integers as "%d", other
// short values "<Unimplemented>"; empty optional (false) for SQ and values above 64 bytes.
bool DicomGetValueText(CtnObject* object, std::uint32_t tag, std::string* text, bool* found);
std::wstring DicomGetText(CtnObject* object, std::uint32_t tag, bool* found = nullptr);
std::wstring DicomGetTextDecoded(CtnObject* object, std::uint32_t tag,
                                 const std::wstring& characterSet, bool* found = nullptr);
std::wstring DicomGetSpecificCharacterSet(CtnObject* object);
std::vector<std::wstring> DicomGetTexts(CtnObject* object, std::uint32_t tag,
                                        bool* found = nullptr);
std::int64_t DicomGetInteger(CtnObject* object, std::uint32_t tag, std::int64_t def);
std::int64_t DicomGetNumber(CtnObject* object, std::uint32_t tag, std::int64_t def,
                            bool* found = nullptr);
std::vector<double> DicomGetDoubles(CtnObject* object, std::uint32_t tag, unsigned long order,
                                    bool* found = nullptr);
double DicomGetDouble(CtnObject* object, std::uint32_t tag, unsigned long order, double def);
std::pair<double, double> DicomGetDoublePair(CtnObject* object, std::uint32_t tag,
                                             unsigned long order, std::pair<double, double> def,
                                             bool swap, bool* found = nullptr);
std::vector<std::int64_t> DicomGetIntegers(CtnObject* object, std::uint32_t tag,
                                           bool* found = nullptr);
void DicomGetRaw(SDicomRawValue* out, CtnObject* object, std::uint32_t tag, bool* complete);

// Setters: an element already present is replaced.
bool DicomSetRaw(CtnObject* object, std::uint32_t tag, const void* bytes, std::size_t length,
                 int vr = VR_FROM_DICTIONARY);
bool DicomSetText(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                  const std::wstring& characterSet, int vr = VR_FROM_DICTIONARY);
bool DicomSetTexts(CtnObject* object, std::uint32_t tag, const std::vector<std::wstring>& texts,
                   const std::wstring& characterSet, int vr = VR_FROM_DICTIONARY);
bool DicomSetDoubles(CtnObject* object, std::uint32_t tag, const std::vector<double>& values,
                     int vr = VR_FROM_DICTIONARY);
bool DicomSetDouble(CtnObject* object, std::uint32_t tag, double value,
                    int vr = VR_FROM_DICTIONARY);
bool DicomSetDoublePair(CtnObject* object, std::uint32_t tag, std::pair<double, double> value,
                        bool swap, int vr = VR_FROM_DICTIONARY);
bool DicomSetIntegers(CtnObject* object, std::uint32_t tag,
                      const std::vector<std::int64_t>& values, int vr = VR_FROM_DICTIONARY);
bool DicomSetInteger(CtnObject* object, std::uint32_t tag, std::int64_t value,
                     int vr = VR_FROM_DICTIONARY);
bool DicomReplaceInteger(CtnObject* object, std::uint32_t tag, std::int64_t value);
bool DicomReplaceText(CtnObject* object, std::uint32_t tag, const wchar_t* text,
                      const std::wstring& characterSet, bool keepWhenAbsent);

// An item builder fills one new item object; false refuses the item (it is dropped).
using DicomItemBuilder = std::function<bool(CtnObject* item)>;
bool DicomAddSequence(CtnObject* object, std::uint32_t tag,
                      const std::vector<DicomItemBuilder>& builders, unsigned long itemFlags);

// Pixel data (7FE0,0010) in the VR given (OB or OW); an existing element is removed first.
bool DicomSetPixelData(CtnObject* object, const std::vector<std::uint8_t>& bytes, int vr);
bool DicomSetPixelDataBuffer(CtnObject* object, const void* bytes, std::size_t length, int vr);
bool DicomSetPixelDataFromFile(CtnObject* object, const std::wstring& path, int vr);

// Dates and times: days since 30 December 1899 with a status.
SDateTime DicomParseDate(const std::wstring& text);
SDateTime DicomParseTime(const std::wstring& text);
SDateTime DicomCombineDateTime(const SDateTime& date, const SDateTime& time);
std::wstring DicomFormatDate(const SDateTime& date);
// "%02d%02d%02d"; a valid midnight is "000000", an invalid value empty.
std::wstring DicomFormatTime(const SDateTime& time);

// Transfer syntax.
std::wstring DicomGetTransferSyntax(CtnObject* object);
int DicomByteOrderOfTransferSyntax(const std::wstring& uid);
// The byte order (3 big endian, 2 otherwise) a Part 10 buffer's meta group names; every read
// stays inside the buffer.
bool DicomByteOrderOfPart10Buffer(const std::uint8_t* bytes, std::size_t length, int* order);

// A file's SOP Class and Instance UIDs: 0 when unreadable; 1 for a plain object; for a Part 10
// file 1 with the byte order of its transfer syntax or-ed in.
struct SDicomFileIds {
  std::wstring sopClassUid, sopInstanceUid;
};
int DicomReadFileIds(const std::wstring& path, SDicomFileIds* ids);

// The text before the last "." and the number after it; empty without a ".".
std::wstring DicomSplitLastNumber(const std::wstring& text, std::int64_t* number = nullptr);

// A DICOM file opened as a CTN object (checked first, options from its meta header); null
// when it cannot be read. Closed with DicomCloseObject.
CtnObject DicomOpenFile(const std::wstring& path);
void DicomCloseObject(CtnObject* object);
// Writes the object as a Part 10 file, explicit VR little endian, with its meta group made
// from its SOP Class and Instance UIDs.
bool DicomWritePart10File(CtnObject* object, const std::wstring& path);
