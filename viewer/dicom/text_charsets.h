// Texts of DICOM values in the character sets an object's Specific Character Set (0008,0005)
// declares, and the repairs of values and of (0008,0005) made before an object is written.
#pragma once

#include <string>
#include <vector>

#include "viewer/dicom/dicom_elements.h"

class CDicomCharset;

// LO, LT, SH, ST, PN and UT go through the character set when it is null or not empty.
bool DicomIsTextVr(int vr, const wchar_t* characterSet);
// The values of the raw bytes decoded and joined by "\"; a transcoder error gives the bytes
// as UTF-8 (traced with text 23007).
std::wstring DicomDecodeText(CDicomCharset& charset, const std::string& raw, int vr);
// The texts encoded, each returned to the initial state, joined by "\"; a transcoder error
// gives empty bytes (traced).
std::string DicomEncodeTexts(CDicomCharset& charset, const std::vector<std::wstring>& texts,
                             int vr);
// Removes every escape sequence of the declared terms (and of ISO 2022 IR 6) from a value;
// true when something was removed.
bool DicomStripEscapes(std::string& value, const std::string& specificCharacterSet);
// The escape sequences of a term of (0008,0005); empty for a term outside the table.
std::vector<std::string> DicomEscapeSequences(const std::string& term);
// For a character set with IR 165: strips the escapes of every text element of the top level
// (outside groups 0002 and 7FE0); true when one was rewritten. True without "165".
bool DicomStripEscapesForIr165(CtnObject* object, const std::string& specificCharacterSet);
bool DicomFixKoreanCharacterSet(CtnObject* object);
bool DicomEnsureBackslashBefore(std::string& specificCharacterSet, const std::string& term);
bool DicomFixMultiByteCharacterSets(CtnObject* object);
