/*
 * Writes 24-bit RGB pixels as BMP or TIFF after a shared argument check. The BMP is assembled
 * completely in memory and handed to WriteFileBytes, so its errors are those of the file write.
 * The TIFF is written to the path by libtiff as the rows arrive, so a failure on the way has to
 * remove the file.
 */
#include "platform/imaging/picture_writers.h"

#include <tiffio.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace plat {

namespace {

// Emits the low byte first whatever the host's byte order, as BMP requires; Put32 builds on it,
// low half first.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool ValidArguments(const std::uint8_t* rgb, int width, int height) {
  return rgb && width > 0 && height > 0 && width <= 65535 && height <= 65535;
}

}  // namespace

int WriteBmpFile(const std::uint8_t* rgb, int width, int height, const std::wstring& path) {
  if (!ValidArguments(rgb, width, height)) return -1;
  // Rounds the row up to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a stride
  // of 16.
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
  std::string out;
  out.reserve(54 + imageSize);
  out += "BM";
  // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels written below.
  Put32(out, 54 + imageSize);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  // A positive height declares bottom-up rows, which is why the loop below starts with the last
  // one.
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, imageSize);
  // The unit is pixels per metre: 72 / 0.0254 is about 2835.
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* row = rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      out.push_back(static_cast<char>(row[x * 3 + 2]));
      out.push_back(static_cast<char>(row[x * 3 + 1]));
      out.push_back(static_cast<char>(row[x * 3]));
    }
    // Fills the row up to the stride, and adds nothing when width * 3 is already a multiple of 4.
    out.append(stride - static_cast<std::uint32_t>(width) * 3, '\0');
  }
  const DWORD error = WriteFileBytes(path, out);
  return error == ERROR_SUCCESS ? 0 : static_cast<int>(error);
}

int WriteTiffFile(const std::uint8_t* rgb, int width, int height, const std::wstring& path) {
  if (!ValidArguments(rgb, width, height)) return -1;
  const std::string native = WideToUtf8(path);
  TIFF* tif = TIFFOpen(native.c_str(), "w");
  if (!tif) return -1;
  // The chain stops at the first tag refused, and ok then also skips the row loop. The tags must
  // be set before the first scanline, as they fix its layout.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; ok && y < height; ++y) {
    const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * row.size();
    // TIFFWriteScanline takes a writable buffer, so each row is copied and the caller's pixels
    // stay const.
    std::copy(src, src + row.size(), row.begin());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // The handle is closed before the removal, so libtiff has finished with the path by then.
  TIFFClose(tif);
  if (!ok) {
    RemoveFile(path);
    return -1;
  }
  return 0;
}

}  // namespace plat
