// Baseline JPEG compression of 8-bit pixels into a file.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum class JpegColorSpace : int {
  kGrayscale = 1,  // one component a pixel
  kRgb = 2,        // three components a pixel, red first
};

// Encodes height rows of width x components bytes (no padding, first row on top) at an IJG
// quality limited to 0..100, writing every table, and writes the file whole (replacing it);
// nothing is left at the path when the encoding or the write fails. 0 on success, else the
// error code of the file write, or -1 for a bad argument or an encoder failure.
int WriteJpegFile(const std::uint8_t* pixels, int width, int height, int components,
                  JpegColorSpace colorSpace, const std::wstring& path, int quality);

}  // namespace plat
