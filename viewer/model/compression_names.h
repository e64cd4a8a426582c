// Names of lossy compression: the methods of Lossy Image Compression Method (0028,2114) and
// the lossy transfer syntaxes.
#pragma once

#include <string>

enum LossyMethod : int {
  LOSSY_UNKNOWN = 0,
  LOSSY_JPEG = 1,      // "ISO_10918_1"
  LOSSY_JPEG_LS = 2,   // "ISO_14495_1"
  LOSSY_JPEG2000 = 3,  // "ISO_15444_1"
  LOSSY_MPEG2 = 4,     // "ISO_13818_2"
};

// The code of a defined term (exact comparison); 0 otherwise.
int LossyMethodFromTerm(const std::wstring& term);
// The display name; "Unknown Compr" outside 1 to 4.
std::wstring LossyMethodName(int method);
// The lossy method of a transfer syntax UID without the root "1.2.840.10008.": "JPEG-Lossy",
// "JP2K-Irreversable" or "Unknown".
std::wstring LossyMethodNameOfTransferSyntax(const std::wstring& uidAfterRoot);
