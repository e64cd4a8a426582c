/*
 * Compresses the pixels in memory first and touches the path only once the encoding has succeeded.
 * WriteJpegFile checks the arguments, Encode drives libjpeg row by row, and the finished buffer
 * goes to WriteFileBytes. An encoder error travels from OnError by longjmp back into Encode, which
 * turns it into false.
 */
#include "platform/imaging/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <jpeglib.h>

#include "platform/base/files.h"

namespace plat {

namespace {

// base must stay the first member: libjpeg hands back a pointer to it, which OnError casts to the
// whole structure.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default handler ends the process, so this one
// jumps back into Encode.
[[noreturn]] void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void NoMessage(j_common_ptr) {}

// Encodes into a buffer that libjpeg allocates; false on an encoder failure. Kept free of
// objects with destructors, as an error jumps out of it.
bool Encode(const std::uint8_t* pixels, int width, int height, int components,
            J_COLOR_SPACE space, int quality, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  // The overrides come after jpeg_std_error, which fills in all the handlers.
  err.base.error_exit = OnError;
  err.base.output_message = NoMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults depend on in_color_space, so it is set before; they also load quantisation
  // tables, so the quality is set after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 0 ? 0 : quality > 100 ? 100 : quality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(pixels + row * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

int WriteJpegFile(const std::uint8_t* pixels, int width, int height, int components,
                  JpegColorSpace colorSpace, const std::wstring& path, int quality) {
  const bool rgb = colorSpace == JpegColorSpace::kRgb;
  if (!pixels || width <= 0 || height <= 0 || path.empty()) return -1;
  // Any value other than kRgb is held to one component here; the next line then refuses unknown
  // ones.
  if (components != (rgb ? 3 : 1)) return -1;
  if (colorSpace != JpegColorSpace::kRgb && colorSpace != JpegColorSpace::kGrayscale) return -1;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool encoded =
      Encode(pixels, width, height, components, rgb ? JCS_RGB : JCS_GRAYSCALE, quality, &buffer, &size);
  int result = -1;
  if (encoded && buffer) {
    const DWORD error = WriteFileBytes(
        path, std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)));
    result = error == 0 ? 0 : static_cast<int>(error);
  }
  // jpeg_mem_dest allocates with malloc, hence free and not delete.
  std::free(buffer);
  return result;
}

}  // namespace plat
