/*
 * Converts frames to and from 8-bit-or-less PNG streams through libpng. LayoutOf maps bytes per
 * sample and planes to one PNG form; the writer uses it to choose the form and the reader to
 * recompute it and compare it with the stream's header. The public functions own the libpng
 * structures and the buffers, while WriteRows and ReadRows hold the setjmp and make the calls that
 * may jump, so cleanup runs on both outcomes. Reading holds one process-wide lock; writing takes
 * none.
 */
#include "tessal/payloads/png_coding.h"

#include <png.h>

#include <csetjmp>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/base/files.h"

namespace {

std::mutex g_png_read_lock;

struct PngLayout {
  int colour_type = 0;
  int bit_depth = 0;
  std::uint32_t png_height = 0;  // rows of the PNG stream
  std::size_t row_bytes = 0;     // bytes each PNG row takes from or gives to the frame
};

// The PNG form of a frame; false for a layout that is refused.
bool LayoutOf(int b, int planes, std::uint32_t width, std::uint32_t height, PngLayout& l) {
  const std::uint64_t h = height;
  switch (b) {
    case 1:
      if (planes < 1 || planes > 8) return false;
      // The division truncates: 1 plane gives depth 8, 2 give 4, 3 or 4 give 2, and 5 to 8 give 1,
      // each a depth PNG allows for greyscale.
      l = {PNG_COLOR_TYPE_GRAY, 8 / planes, height, width};
      break;
    case 2:
      // The product is formed in 64 bits so that a large height cannot wrap below the PNG limit. A
      // height of 512 becomes 1024 rows; `planes` plays no part in this case.
      if (2 * h > PNG_UINT_31_MAX) return false;
      l = {PNG_COLOR_TYPE_GRAY, 8, static_cast<std::uint32_t>(2 * h), width};
      break;
    case 3:
      if (planes == 1) {
        l = {PNG_COLOR_TYPE_RGB, 8, height, static_cast<std::size_t>(width) * 3};
      } else if (planes == 3) {
        if (3 * h > PNG_UINT_31_MAX) return false;
        // Each plane contributes `height` rows of `width` bytes, so the planes follow one another
        // down the picture.
        l = {PNG_COLOR_TYPE_GRAY, 8, static_cast<std::uint32_t>(3 * h), width};
      } else {
        return false;
      }
      break;
    default:
      return false;
  }
  return l.bit_depth == 1 || l.bit_depth == 2 || l.bit_depth == 4 || l.bit_depth == 8;
}

// libpng's error exit returns to the setjmp of the call; nothing with a destructor lives
// between the setjmp and the calls that may jump.
bool WriteRows(png_structp png, png_infop info, std::FILE* out, const PngLayout& l,
               std::uint32_t width, std::uint32_t height, int b, const std::uint8_t* data,
               std::uint8_t* row) {
  // An error in a later libpng call comes back here with a non-zero value; the caller then
  // destroys the structures and its row buffer.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, l.png_height, l.bit_depth, l.colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (b == 2) {
    for (int half = 0; half < 2; ++half)
      for (std::uint32_t r = 0; r < height; ++r) {
        // Gathers every second byte, starting at the low one: the samples 0x0123 and 0x0456 lie in
        // memory as 23 01 56 04, giving the row 23 56 in the first pass and 01 04 in the second.
        const std::uint8_t* src = data + static_cast<std::size_t>(r) * width * 2 + half;
        for (std::uint32_t c = 0; c < width; ++c) row[c] = src[2 * static_cast<std::size_t>(c)];
        png_write_row(png, row);
      }
  } else {
    for (std::uint32_t r = 0; r < l.png_height; ++r)
      png_write_row(png, const_cast<std::uint8_t*>(data) + r * l.row_bytes);
  }
  png_write_end(png, info);
  return true;
}

bool ReadRows(png_structp png, png_infop info, std::FILE* in, int b, int planes,
              std::size_t expectedSize, std::uint8_t* data, std::uint8_t** row_holder) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 png_height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colour = png_get_color_type(png, info);
  const int interlace = png_get_interlace_type(png, info);
  // Depths below 8 count as one whole byte per sample. A 256 x 256 frame of 16 bits arrives as 256
  // x 512 at depth 8, so 131072 bytes are expected.
  const std::uint64_t size = static_cast<std::uint64_t>((depth + 7) / 8) *
                             (colour == PNG_COLOR_TYPE_RGB ? 3u : 1u) * width * png_height;
  if (size != expectedSize) return false;
  // The stream must be exactly what the frame's layout writes, or its rows would not fit.
  const std::uint32_t frame_height = b == 2 ? png_height / 2 : b == 3 && planes != 1 ? png_height / 3 : png_height;
  PngLayout l;
  if (!LayoutOf(b, planes, width, frame_height, l) || l.colour_type != colour ||
      l.bit_depth != depth || l.png_height != png_height || interlace != PNG_INTERLACE_NONE)
    return false;
  // Last guard before rows go straight into the caller's buffer: libpng must not produce more
  // bytes per row than the step between rows.
  if (png_get_rowbytes(png, info) > l.row_bytes) return false;
  if (b == 2) {
    *row_holder = static_cast<std::uint8_t*>(png_malloc(png, width == 0 ? 1 : width));
    // Inverse of the split in WriteRows: the first pass fills the even bytes and the second the
    // odd ones. An error part way leaves the rows already stored in `data`, so the contents count
    // only after a true result.
    for (int half = 0; half < 2; ++half)
      for (std::uint32_t r = 0; r < frame_height; ++r) {
        png_read_row(png, *row_holder, nullptr);
        std::uint8_t* dst = data + static_cast<std::size_t>(r) * width * 2 + half;
        for (std::uint32_t c = 0; c < width; ++c) dst[2 * static_cast<std::size_t>(c)] = (*row_holder)[c];
      }
  } else {
    for (std::uint32_t r = 0; r < png_height; ++r) png_read_row(png, data + r * l.row_bytes, nullptr);
  }
  // Reads on to the end of the stream, so one cut off after its last row still fails.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(std::uint32_t width, std::uint32_t height, int bits, int planes,
              const std::uint8_t* data, std::FILE* out) {
  if (out == nullptr || data == nullptr || bits < 1 || bits > 32 || width == 0 || height == 0 ||
      width > PNG_UINT_31_MAX)
    return false;
  // Depths of 25 to 32 bits give 4 bytes per sample, which LayoutOf refuses.
  const int b = (bits + 7) / 8;
  PngLayout l;
  if (!LayoutOf(b, planes, width, height, l)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Allocated here and not in WriteRows, because a jump out of libpng would skip the vector's
  // destructor there.
  std::vector<std::uint8_t> row(b == 2 ? width : 0);
  const bool ok = info != nullptr && WriteRows(png, info, out, l, width, height, b, data, row.data());
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  return ok;
}

bool ReadPng(int bytesPerSample, int planes, std::size_t expectedSize, std::uint8_t* data,
             std::FILE* in) {
  if (in == nullptr || data == nullptr) return false;
  // Held until return, so creating, decoding and destroying all happen under the lock.
  std::lock_guard<std::mutex> lock(g_png_read_lock);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Kept in this frame, outside the function that calls setjmp, so that the pointer stored by
  // ReadRows is still valid after a jump and can be freed.
  std::uint8_t* row = nullptr;
  const bool ok =
      info != nullptr && ReadRows(png, info, in, bytesPerSample, planes, expectedSize, data, &row);
  // Has to come before the read structure is destroyed, since png_free needs it.
  if (row != nullptr) png_free(png, row);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return ok;
}

bool ConvertRawFileToPng(const std::wstring& inputPath, const std::wstring& outputPath,
                         std::uint32_t width, std::uint32_t height, int bits, int planes) {
  std::string bytes;
  if (plat::ReadFileBytes(inputPath, bytes) != ERROR_SUCCESS) return false;
  const std::uint64_t frame = static_cast<std::uint64_t>(width) * ((bits + 7) / 8) * height;
  // A longer input is accepted and the bytes after the frame are ignored. For 512 x 512 at 12 bits
  // at least 524288 bytes are needed.
  if (bits < 1 || bits > 32 || bytes.size() < frame) return false;
  std::wstring target = outputPath;
  bool same = inputPath.size() == outputPath.size();
  for (std::size_t i = 0; same && i < inputPath.size(); ++i)
    same = std::towlower(static_cast<wint_t>(inputPath[i])) == std::towlower(static_cast<wint_t>(outputPath[i]));
  // Opening the output with "wb" empties an existing file, so without the suffix the input would
  // be overwritten.
  if (same) target += L".png";
  std::FILE* out = plat::OpenFile(target, L"wb");
  if (out == nullptr) return false;
  const bool written =
      WritePng(width, height, bits, planes, reinterpret_cast<const std::uint8_t*>(bytes.data()), out);
  // Buffered data may reach the disk only at the close, so a failed fclose counts as a failed
  // conversion. The output file is left in place in either case.
  const bool closed = std::fclose(out) == 0;
  return written && closed;
}
