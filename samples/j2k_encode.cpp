/*
 * Compresses one 16-bit grey frame in memory through OpenJPEG. The encoder writes through a stream
 * whose callbacks act on a Sink, a growing byte buffer with its own position. The samples are
 * first widened into an OpenJPEG image, then start, encode and end run in that order. Each
 * OpenJPEG handle sits in a unique_ptr, so a throw on the way out still releases it.
 */
#include "samples/j2k_encode.h"

#include <openjpeg.h>

#include <cstring>
#include <memory>

#include "samples/samples.h"

namespace samples {
namespace {

// Growable output file in memory; pos can move back into bytes already written and never lies
// beyond bytes.size() once a callback returns.
struct Sink {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// Overwrites from pos and grows the buffer only for the part past its end.
OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
  std::memcpy(s->bytes.data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}

// Moves relative to pos: from 10, a skip of -4 leads to 6, while -12 returns -1 and changes
// nothing. Moving past the end fills with zeros.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (n < 0 && static_cast<size_t>(-n) > s->pos) return -1;
  s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
  if (s->pos > s->bytes.size()) s->bytes.resize(s->pos);
  return n;
}

OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (n < 0) return OPJ_FALSE;
  s->pos = static_cast<size_t>(n);
  if (s->pos > s->bytes.size()) s->bytes.resize(s->pos);
  return OPJ_TRUE;
}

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

std::vector<uint8_t> EncodeJ2kLossless(const int16_t* samples, int rows, int columns,
                                       bool isSigned) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  params.irreversible = 0;
  // Five resolutions mean four halvings, so a side of 512 goes down to 32.
  params.numresolution = 5;

  opj_image_cmptparm_t comp;
  std::memset(&comp, 0, sizeof comp);
  comp.dx = comp.dy = 1;
  comp.w = static_cast<OPJ_UINT32>(columns);
  comp.h = static_cast<OPJ_UINT32>(rows);
  comp.prec = 16;
  comp.sgnd = isSigned ? 1 : 0;
  std::unique_ptr<opj_image_t, ImageDeleter> image(opj_image_create(1, &comp, OPJ_CLRSPC_GRAY));
  if (!image) throw Error("JPEG 2000: cannot create the image");
  // The image area must be set as well as the component size; x1 and y1 are exclusive ends.
  image->x0 = image->y0 = 0;
  image->x1 = comp.w;
  image->y1 = comp.h;
  OPJ_INT32* data = image->comps[0].data;
  const size_t n = static_cast<size_t>(rows) * columns;
  // The unsigned case goes through uint16_t so that a stored -1 becomes 65535 and is not
  // sign-extended.
  for (size_t i = 0; i < n; ++i)
    data[i] = isSigned ? samples[i] : static_cast<uint16_t>(samples[i]);

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec || !opj_setup_encoder(codec.get(), &params, image.get()))
    throw Error("JPEG 2000: cannot set up the encoder");
  Sink sink;
  sink.bytes.reserve(n);
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 20, OPJ_FALSE));
  if (!stream) throw Error("JPEG 2000: cannot create the stream");
  // No free function is given because sink is a local; it is declared before stream and so
  // outlives it.
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  opj_stream_set_write_function(stream.get(), Write);
  opj_stream_set_skip_function(stream.get(), Skip);
  opj_stream_set_seek_function(stream.get(), Seek);
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
    throw Error("JPEG 2000: encoding failed");
  sink.bytes.resize(sink.pos);
  return std::move(sink.bytes);
}

}  // namespace samples
