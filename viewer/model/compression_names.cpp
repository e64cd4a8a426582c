/*
 * Maps terms of lossy compression to method codes, and codes or transfer syntax UIDs to display
 * names; texts are compared exactly, and input that matches nothing gets a fallback value instead
 * of an error.
 */
#include "viewer/model/compression_names.h"

int LossyMethodFromTerm(const std::wstring& term) {
  if (term == L"ISO_10918_1") return LOSSY_JPEG;
  if (term == L"ISO_14495_1") return LOSSY_JPEG_LS;
  if (term == L"ISO_15444_1") return LOSSY_JPEG2000;
  if (term == L"ISO_13818_2") return LOSSY_MPEG2;
  return LOSSY_UNKNOWN;
}

std::wstring LossyMethodName(int method) {
  switch (method) {
    case LOSSY_JPEG:
      return L"JPEG-Lossy";
    case LOSSY_JPEG_LS:
      return L"JPEG-LS Near Lossless";
    case LOSSY_JPEG2000:
      return L"JP2K-Irreversable";
    case LOSSY_MPEG2:
      return L"MPEG2";
    default:
      return L"Unknown Compr";
  }
}

// The root must already be cut off: a full UID matches nothing and gives "Unknown".
std::wstring LossyMethodNameOfTransferSyntax(const std::wstring& uidAfterRoot) {
  if (uidAfterRoot == L"1.2.4.50" || uidAfterRoot == L"1.2.4.51") return L"JPEG-Lossy";
  if (uidAfterRoot == L"1.2.4.91") return L"JP2K-Irreversable";
  return L"Unknown";
}
