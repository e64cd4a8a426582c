// Image-data encoding codes: how a file or buffer of pixel data is encoded (cache file
// records, streaming requests and replies, codec selection), with display names and file
// name extensions.
#pragma once

#include <string>

// The display name of a code; "Unknown" for 6 and for every code outside 0..23.
const wchar_t* CompressionTypeName(int code);
// The file name extension of a code, without a dot; empty when the code has none.
const wchar_t* CompressionTypeExtension(int code);
// The extension with `number` appended in decimal for codes 2, 3 and 4 ("zl2"); the plain
// extension for every other code (the number is ignored).
std::wstring CompressionTypeFileExtension(int code, int number);
