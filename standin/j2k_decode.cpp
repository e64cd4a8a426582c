/*
 * Turns one JPEG 2000 frame held in memory into raw pixel bytes with the OpenJPEG library.
 * DecodeJ2k hands the library a Source, a cursor over the caller's buffer, and the callbacks Read,
 * Skip and Seek move its position as the decoder asks for data. Size and component count are
 * checked against the caller's values before any sample is written, so a false result leaves the
 * output string as it was.
 */
#include "standin/j2k_decode.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace standin {
namespace {

// pos stays between 0 and size, which keeps the subtraction size - pos in the callbacks from
// wrapping. The bytes belong to the caller and must outlive the stream.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// At the end of the buffer the answer is -1 cast to the unsigned size, OpenJPEG's mark for no more
// data. Near the end the read is short: with 10 bytes left, a request for 64 copies 10.
OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t k = std::min<size_t>(n, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, k);
  s->pos += k;
  return k;
}

OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-n), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const size_t k = std::min<size_t>(static_cast<size_t>(n), s->size - s->pos);
  s->pos += k;
  return static_cast<OPJ_OFF_T>(k);
}

OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n < 0 || static_cast<size_t>(n) > s->size) return OPJ_FALSE;
  s->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct ImageDeleter {
  void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};

}  // namespace

bool DecodeJ2k(const uint8_t* data, size_t size, int rows, int columns, int samplesPerPixel,
               int bytesPerSample, std::string& out) {
  if (size < 4 || rows <= 0 || columns <= 0 || (bytesPerSample != 1 && bytesPerSample != 2))
    return false;
  // A JP2 file starts with its signature box; a bare code stream with SOC (FF 4F).
  const bool jp2 = data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x0c;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return false;
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) return false;
  Source src{data, size, 0};
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &src, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), Read);
  opj_stream_set_skip_function(stream.get(), Skip);
  opj_stream_set_seek_function(stream.get(), Seek);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) return false;
  std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return false;
  if (static_cast<int>(image->numcomps) != samplesPerPixel) return false;
  for (int c = 0; c < samplesPerPixel; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // No scaling is done here: a component stored at reduced resolution fails, since its width or
    // height differs from the frame's.
    if (static_cast<int>(comp.w) != columns || static_cast<int>(comp.h) != rows || !comp.data)
      return false;
  }
  const size_t pixels = static_cast<size_t>(rows) * columns;
  out.resize(pixels * samplesPerPixel * bytesPerSample);
  char* p = out.data();
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < samplesPerPixel; ++c) {
      // The cast keeps the two's complement bits of a negative sample: -2 becomes FE FF with two
      // bytes and FE with one. Higher bits are dropped.
      const auto v = static_cast<uint32_t>(image->comps[c].data[i]);
      *p++ = static_cast<char>(v & 0xff);
      if (bytesPerSample == 2) *p++ = static_cast<char>((v >> 8) & 0xff);
    }
  }
  return true;
}

}  // namespace standin
