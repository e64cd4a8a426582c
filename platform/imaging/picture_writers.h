// Uncompressed picture files of 24-bit RGB pixels: Windows bitmaps and TIFF.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// rgb: height rows of width x 3 bytes (red first, no padding, first row on top). The file is
// written whole (replacing it). 0 on success, else the file write's error code, or -1 for a
// bad argument or an encoder failure.
// A 24-bit BMP (BITMAPFILEHEADER, BITMAPINFOHEADER, bottom-up BGR rows padded to 4 bytes).
int WriteBmpFile(const std::uint8_t* rgb, int width, int height, const std::wstring& path);
// A baseline RGB TIFF, one strip, Compression 1 (none).
int WriteTiffFile(const std::uint8_t* rgb, int width, int height, const std::wstring& path);

}  // namespace plat
