/*
 * Maps an integer encoding code to a display name and a file name extension through one constant
 * table. The two lookups check the code against the table size and give a default for codes
 * outside it, and the numbered extension builds on the plain one.
 */
#include "tessal/base/compression_types.h"

namespace {

struct CodeEntry {
  const wchar_t* name;
  const wchar_t* extension;
};

// The position in this table is the code itself, so a new entry belongs at the end; inserting one
// earlier would renumber every code after it.
constexpr CodeEntry kCodes[] = {
    {L"raw data, uncompressed", L""},
    {L"data compressed using gzip, from pre-compressed file", L"gz"},
    {L"sliced pyramide", L"zp"},
    {L"sliced bit layers", L"zl"},
    {L"wavelet compression", L"zw"},
    {L"data compressed using gzip, on fly by server", L"zip"},
    {L"Unknown", L""},
    {L"png", L"png"},
    {L"JPEG2000 format", L"jp2"},
    {L"Overlay raster file", L"jp2"},
    {L"Non-Image Objects", L"jp2"},
    {L"Run Length Compression", L"jp2"},
    {L"JPG Baseline", L"jp2"},
    {L"JPG Lossless", L"jp2"},
    {L"JPG Lossy", L"jp2"},
    {L"JPG EXTENDED", L"jp2"},
    {L"JPG LOSSLESS FOP", L"jp2"},
    {L"JP2K Lossy", L"jp2"},
    {L"JP2K Part 2 Multi Component Lossless", L"jp2"},
    {L"JP2K Part 2 Multi Component Lossy", L"jp2"},
    {L"Clarvex", L"jp2"},
    {L"Explicit Little Endian", L"raw"},
    {L"Implicit Little Endian", L"raw"},
    {L"Explicit Big Endian", L"jp2"},
};

constexpr int kCodeCount = static_cast<int>(sizeof(kCodes) / sizeof(kCodes[0]));

}  // namespace

const wchar_t* CompressionTypeName(int code) {
  return code >= 0 && code < kCodeCount ? kCodes[code].name : L"Unknown";
}

const wchar_t* CompressionTypeExtension(int code) {
  return code >= 0 && code < kCodeCount ? kCodes[code].extension : L"";
}

std::wstring CompressionTypeFileExtension(int code, int number) {
  std::wstring ext = CompressionTypeExtension(code);
  // Code 3 with number 2 gives "zl2", while code 7 gives "png" whatever the number is.
  if (code >= 2 && code <= 4) ext += std::to_wstring(number);
  return ext;
}
