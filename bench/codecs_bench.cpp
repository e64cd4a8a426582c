// Decoding through the codec modules beside the libraries they stand next to, on the same
// streams: RLE against DCMTK's RLE decoder, JPEG lossless and extended against DCMTK's IJG
// builds, JPEG baseline against libjpeg-turbo, JPEG 2000 against OpenJPEG, Clarvex against its
// expander. Images: a 512 x 512 CT-like slice and a 2048 x 2048 radiograph, 12 bits in 16
// (8-bit copies for baseline JPEG). Throughput is decoded bytes per second.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <atomic>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcrledec.h"
#include "dcmtk/dcmdata/dcrleenc.h"
#include "dcmtk/dcmjpeg/djcparam.h"
#include "dcmtk/dcmjpeg/djdijg12.h"
#include "dcmtk/dcmjpeg/djdijg16.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/ipp_j2k_module.h"
#include "tessal/codecs/j2k_module.h"
#include "tessal/codecs/jpeg_modules.h"
#include "tessal/codecs/rle_module.h"
#include "tessal/engine/media_type.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The same picture at two depths. Code below takes pixels16 for anything above 8 bits and pixels8
// otherwise.
struct Image {
  int rows = 0, cols = 0;
  Bytes pixels16;  // little-endian, 12 bits stored
  Bytes pixels8;   // the top 8 of the 12 bits
};

// Computes a value per pixel, adds noise, clamps it to 12 bits and stores both copies from that
// one value, so the 8-bit picture matches the 16-bit one.
Image Make(int rows, int cols, bool radiograph) {
  Image im;
  im.rows = rows;
  im.cols = cols;
  const size_t n = static_cast<size_t>(rows) * cols;
  im.pixels16.resize(n * 2);
  im.pixels8.resize(n);
  // Seeding with the row count gives the two sizes different noise, the same in every run.
  std::mt19937 rng(rows);
  std::normal_distribution<double> noise(0.0, radiograph ? 6.0 : 10.0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      double v;
      if (radiograph) {  // exposure gradient, soft tissue and bone-like bands, collimator edge
        const double x = double(c) / cols, y = double(r) / rows;
        v = 600 + 1800 * x + 500 * std::sin(6.0 * y) * std::cos(4.0 * x);
        // Slanted stripes: the fraction wraps about nine times across the width, and the first 18%
        // of each period gets 900 more.
        if (std::fmod(x * 9 + y * 3, 1.0) < 0.18) v += 900;
        // Comes last so that it replaces the gradient and the stripes. With 2048 columns, cols /
        // 20 is 102, so columns 0 to 101 and 1947 to 2047 become 4000.
        if (c < cols / 20 || c > cols - cols / 20) v = 4000;
      } else {  // air outside an elliptic body
        // The ellipse reaches 42% of the height and 38% of the width from the centre, about 215
        // rows and 195 columns in the 512 slice.
        const double dy = (r - rows / 2.0) / (rows * 0.42), dx = (c - cols / 2.0) / (cols * 0.38);
        const double d2 = dx * dx + dy * dy;
        // The last term brightens the body from 1040 at its rim to about 1340 in the middle,
        // before the ripple.
        v = d2 > 1.0 ? 24 : 1040 + 60 * std::sin(r * 0.05) * std::cos(c * 0.04) + 300 * (1 - d2);
      }
      const int value = std::clamp(static_cast<int>(v + noise(rng)), 0, 4095);
      const size_t i = static_cast<size_t>(r) * cols + c;
      // A value of 0x0ABC is stored as BC 0A here and as AB in the 8-bit copy.
      im.pixels16[2 * i] = static_cast<uint8_t>(value);
      im.pixels16[2 * i + 1] = static_cast<uint8_t>(value >> 8);
      im.pixels8[i] = static_cast<uint8_t>(value >> 4);
    }
  }
  return im;
}

// The picture is made on first use and then shared. Benchmarks ask for it before their loops, so
// making it is not timed.
const Image& Ct() {
  static const Image image = Make(512, 512, false);
  return image;
}
const Image& Radiograph() {
  static const Image image = Make(2048, 2048, true);
  return image;
}
// Index 0 is the CT slice; any other value gives the radiograph.
const Image& Pick(int which) {
  return which == 0 ? Ct() : Radiograph();
}

// Describes a single-sample picture to a module. The subtype stays 0 except for Clarvex decoding,
// which passes 27.
tsl::SMediaType Media(const Image& im, int bits, int subtype = 0) {
  tsl::SMediaType m;
  m.width = im.cols;
  m.height = im.rows;
  m.bits = static_cast<uint8_t>(bits);
  m.samples = 1;
  m.colorSpace = 17;
  m.subtype = static_cast<uint8_t>(subtype);
  return m;
}

// One call through a module; the status of the record.
int Call(CCompressDecompressBase& module, bool compress, Bytes& input, uint8_t** output,
         size_t* outputSize, int format, void* media, float quality = 1.0f) {
  // The record holds pointers to these locals, so they must live until the call returns. The
  // output pointer is passed straight through instead, so a buffer set by the module reaches the
  // caller.
  uint8_t* in = input.data();
  tsl::CodecSize inSize = input.size();
  tsl::CodecSize outSize = *outputSize;
  // The braces zero the fields that are not filled in below.
  tsl::SCompDecompData record{};
  record.ppInput = &in;
  record.pInputSize = &inSize;
  record.ppOutput = output;
  record.pOutputSize = &outSize;
  record.nFormat = format;
  record.pMediaType = media;
  record.fQuality = quality;
  if (compress) {
    module.Compress(&record);
  } else {
    module.Decompress(&record);
  }
  *outputSize = outSize;
  // The result is taken from the record, not from the method call; callers treat 0 as success.
  return record.hrStatus;
}

// A stream written by a module's encoder.
Bytes Encode(CCompressDecompressBase& module, const Image& im, int bits) {
  // Both 12 and 16 bits select the two-byte samples. The copy is needed because Call takes a
  // non-const buffer.
  Bytes input = bits > 8 ? im.pixels16 : im.pixels8;
  // Room for twice the input plus 4096 bytes, so a stream larger than its source still has space.
  Bytes out(input.size() * 2 + 4096);
  uint8_t* p = out.data();
  size_t size = out.size();
  tsl::SMediaType media = Media(im, bits);
  // size goes in as the capacity and comes back as the coded length, to which out is cut. A
  // failure returns an empty stream.
  if (Call(module, true, input, &p, &size, tsl::CODEC_FORMAT_RAW, &media) != 0) return {};
  out.resize(size);
  return out;
}

// ---- RLE ----

Bytes RleStream(const Image& im) {
  // Two segments, most significant byte plane first, coded by DCMTK's RLE encoder.
  Bytes out(64, 0);
  // Positions of the two segments, written into the 64-byte header once both are coded.
  std::vector<uint32_t> offsets;
  // Samples are little-endian, so plane 1 picks the high byte of each and is coded first.
  for (int plane = 1; plane >= 0; --plane) {
    DcmRLEEncoder encoder(1);
    for (int r = 0; r < im.rows; ++r) {
      for (int c = 0; c < im.cols; ++c)
        encoder.add(im.pixels16[2 * (size_t(r) * im.cols + c) + plane]);
      // Flushing after each row keeps a run from crossing into the next row, as DICOM RLE
      // requires.
      encoder.flush();
    }
    // Offsets count from the start of the stream, header included, so the first is 64.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + encoder.size());
    encoder.write(out.data() + at);
  }
  // The header starts with a 32-bit little-endian segment count; the other three bytes are already
  // zero.
  out[0] = 2;
  // Each offset is stored low byte first: bytes 4 to 7 for the high plane, 8 to 11 for the low
  // plane.
  for (size_t i = 0; i < offsets.size(); ++i)
    for (int b = 0; b < 4; ++b) out[4 + 4 * i + b] = static_cast<uint8_t>(offsets[i] >> (8 * b));
  return out;
}

// The first call codes both pictures, whichever is asked for. Both RLE benchmarks call it ahead of
// their loops and so decode identical bytes untimed by the encoder.
const Bytes& RleOf(int which) {
  static const Bytes streams[2] = {RleStream(Ct()), RleStream(Radiograph())};
  return streams[which];
}

void BM_RleModule(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  Bytes stream = RleOf(static_cast<int>(state.range(0)));
  Bytes out(im.pixels16.size());
  tsl::SMediaType media = Media(im, 16);
  // Made once, so the timing covers decoding and not construction.
  CRLEModule module;
  for (auto _ : state) {
    // The pointer and size are renewed each pass because Call can change both.
    uint8_t* p = out.data();
    size_t size = out.size();
    if (Call(module, false, stream, &p, &size, tsl::CODEC_FORMAT_RLE, &media) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Checks the output of the last pass after timing; RLE is lossless, so each byte must match.
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// DCMTK's RLE decoding: each segment into a plane, then the planes into the samples.
void BM_RleDcmtk(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  Bytes stream = RleOf(static_cast<int>(state.range(0)));
  const size_t n = static_cast<size_t>(im.rows) * im.cols;
  Bytes out(n * 2);
  // Reads header entry i as a little-endian 32-bit number, the reverse of what RleStream writes.
  const auto offset = [&stream](int i) {
    return size_t(stream[4 + 4 * i]) | (size_t(stream[5 + 4 * i]) << 8) |
           (size_t(stream[6 + 4 * i]) << 16) | (size_t(stream[7 + 4 * i]) << 24);
  };
  for (auto _ : state) {
    // Sized for one byte plane. It is created inside the loop, so its allocation is part of the
    // measured time.
    DcmRLEDecoder decoder(n);
    for (int s = 0; s < 2; ++s) {
      // The first segment ends where the second starts and the second ends with the stream; this
      // relies on RleStream writing exactly two.
      const size_t begin = offset(s), end = s == 0 ? offset(1) : stream.size();
      // Drops the first plane's output so that the same decoder can take the second.
      decoder.clear();
      // A pad byte at the end of a segment leaves the decoder waiting for more: not an error.
      decoder.decompress(stream.data() + begin, end - begin);
      // The status of decompress is not used, so a segment is accepted only if the decoder has not
      // failed and produced exactly n bytes.
      if (decoder.fail() || decoder.size() != n) {
        state.SkipWithError("decode failed");
        return;
      }
      const auto* plane = static_cast<const uint8_t*>(decoder.getOutputBuffer());
      // Segment 0 holds the high bytes and goes to odd positions; segment 1 goes to even ones.
      uint8_t* target = out.data() + (1 - s);
      for (size_t i = 0; i < n; ++i) target[2 * i] = plane[i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// ---- JPEG ----

const Bytes& JpegOf(int kind, int which) {  // 0 lossless 16, 1 extended 12, 2 baseline 8
  // The first call encodes all six streams, whichever is asked for, so even a filtered run pays
  // for them before its loop. Each stream comes from its own module object, and a failed encode
  // leaves an empty one.
  static const Bytes streams[3][2] = {{[] {
                                         CJPEGLosslessModule m;
                                         return Encode(m, Ct(), 16);
                                       }(),
                                       [] {
                                         CJPEGLosslessModule m;
                                         return Encode(m, Radiograph(), 16);
                                       }()},
                                      {[] {
                                         CJPEGBaselineExModule m;
                                         return Encode(m, Ct(), 12);
                                       }(),
                                       [] {
                                         CJPEGBaselineExModule m;
                                         return Encode(m, Radiograph(), 12);
                                       }()},
                                      {[] {
                                         CJPEGBaselineModule m;
                                         return Encode(m, Ct(), 8);
                                       }(),
                                       [] {
                                         CJPEGBaselineModule m;
                                         return Encode(m, Radiograph(), 8);
                                       }()}};
  return streams[kind][which];
}

// Shared loop for modules that decode through Call. The format and bits must match how the stream
// was encoded. exact compares with pixels16, so it suits only lossless streams of more than 8
// bits.
template <class Module>
void ModuleDecode(benchmark::State& state, const Bytes& coded, int format, int bits, bool exact) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  // A private copy, since Call needs a non-const buffer and the cached stream is shared.
  Bytes stream = coded;
  // 12-bit samples still take two bytes each, so only 8-bit streams use the smaller output.
  Bytes out(bits > 8 ? im.pixels16.size() : im.pixels8.size());
  tsl::SMediaType media = Media(im, bits);
  Module module;
  for (auto _ : state) {
    uint8_t* p = out.data();
    size_t size = out.size();
    if (Call(module, false, stream, &p, &size, format, &media) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (exact && out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  // Decoded size over coded size: a stream half as long as the picture gives 2.
  state.counters["ratio"] = double(out.size()) / double(stream.size());
}

void BM_JpegLosslessModule(benchmark::State& state) {
  ModuleDecode<CJPEGLosslessModule>(state, JpegOf(0, int(state.range(0))),
                                    tsl::CODEC_FORMAT_JPEG_LOSSLESS, 16, true);
}
// Lossy coding changes pixels, so the exact comparison is off here and for baseline.
void BM_JpegExtendedModule(benchmark::State& state) {
  ModuleDecode<CJPEGBaselineExModule>(state, JpegOf(1, int(state.range(0))),
                                      tsl::CODEC_FORMAT_JPEG_EXTENDED, 12, false);
}
void BM_JpegBaselineModule(benchmark::State& state) {
  ModuleDecode<CJPEGBaselineModule>(state, JpegOf(2, int(state.range(0))),
                                    tsl::CODEC_FORMAT_JPEG_BASELINE, 8, false);
}

// The DCMTK counterpart of ModuleDecode, fed the same JpegOf streams. Decoder has to match the
// sample depth of the kind: the 16-bit build for lossless, the 12-bit one for extended.
template <class Decoder>
void DcmtkDecode(benchmark::State& state, int kind) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  Bytes stream = JpegOf(kind, which);
  Bytes out(im.pixels16.size());
  const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_lossyOnly, EUC_never, EPC_default);
  for (auto _ : state) {
    // A new decoder is set up for each pass, so its init is timed along with the decoding.
    Decoder decoder(parameters, OFFalse);
    // init has to come before decode; if it fails, the || skips the decode call.
    if (decoder.init().bad() ||
        decoder
            .decode(stream.data(), Uint32(stream.size()), out.data(), Uint32(out.size()), OFFalse)
            .bad()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Only kind 0 is lossless, so only it can be held to the source pixels.
  if (kind == 0 && out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_JpegLosslessDcmtk(benchmark::State& state) {
  DcmtkDecode<DJDecompressIJG16Bit>(state, 0);
}
void BM_JpegExtendedDcmtk(benchmark::State& state) {
  DcmtkDecode<DJDecompressIJG12Bit>(state, 1);
}

// Decodes the baseline streams directly with the libjpeg interface, with a fresh decompressor per
// pass. The result is not compared, because the coding is lossy.
void BM_JpegBaselineTurbo(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  const Bytes& stream = JpegOf(2, which);
  Bytes out(im.pixels8.size());
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager must be in place before the create call, which may already report through
    // it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are final only after jpeg_start_decompress. One grey component makes a
    // row as many bytes as the picture is wide.
    const size_t row = size_t(cinfo.output_width) * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[16];
      int count = 0;
      // Offers up to 16 row pointers aimed straight into out, and fewer near the bottom so that
      // none points past the last row.
      while (count < 16 && cinfo.output_scanline + count < cinfo.output_height) {
        rows[count] = out.data() + (cinfo.output_scanline + count) * row;
        ++count;
      }
      // The library may deliver fewer rows than offered. It advances output_scanline by the real
      // number, and the outer loop builds the next pointers from that.
      jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
    }
    // Valid only once all rows have been read, which the loop above ensures.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// ---- JPEG 2000 ----

const Bytes& J2kOf(int which) {
  // Both streams come from the same module's encoder, and all the JPEG 2000 benchmarks below read
  // them, so the decoders differ but the input does not.
  static const Bytes streams[2] = {[] {
                                     CJ2KIPPModule m;
                                     return Encode(m, Ct(), 16);
                                   }(),
                                   [] {
                                     CJ2KIPPModule m;
                                     return Encode(m, Radiograph(), 16);
                                   }()};
  return streams[which];
}

// Compares exactly, so these streams must restore each 16-bit sample.
void BM_J2kModule(benchmark::State& state) {
  ModuleDecode<CJ2KIPPModule>(state, J2kOf(int(state.range(0))), tsl::CODEC_FORMAT_J2K, 16, true);
}

// A read position over a stream held elsewhere; it does not own the bytes, so the stream must
// outlive it.
struct Reader {
  const Bytes* data;
  size_t pos;
};
// Copies at most what is left: with 1000 bytes and position 900, a request for 512 returns 100. At
// the end it returns -1 cast to unsigned, which OpenJPEG takes as end of stream.
OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* r = static_cast<Reader*>(user);
  if (r->pos >= r->data->size()) return static_cast<OPJ_SIZE_T>(-1);
  n = std::min<OPJ_SIZE_T>(n, r->data->size() - r->pos);
  std::memcpy(buffer, r->data->data() + r->pos, n);
  r->pos += n;
  return n;
}
// Moves the position without a bound check; if it lands past the end, the next ReadFn reports the
// end of the stream.
OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  auto* r = static_cast<Reader*>(user);
  r->pos += static_cast<size_t>(n);
  return n;
}
// The position is absolute, counted from the start of the stream.
OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
  static_cast<Reader*>(user)->pos = static_cast<size_t>(pos);
  return OPJ_TRUE;
}

// Plain OpenJPEG: decode from memory and interleave into 16-bit samples.
void BM_J2kOpenJpeg(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  const Bytes& stream = J2kOf(which);
  Bytes out(im.pixels16.size());
  for (auto _ : state) {
    // Selects the bare codestream format, not the JP2 file wrapper.
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    // The second argument is the thread count; 0 takes the number from GetNumofProcs.
    const int threads = state.range(1) > 0 ? int(state.range(1)) : CCompressDecompressBase::GetNumofProcs();
    // OpenJPEG wants this after the decoder is set up and before the header is read.
    opj_codec_set_threads(codec, threads);
    // A new reader per pass starts again at byte 0.
    Reader reader{&stream, 0};
    opj_stream_t* s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    // No free function is given because reader lives on the stack and the stream must not release
    // it.
    opj_stream_set_user_data(s, &reader, nullptr);
    // OpenJPEG uses the length to work out how many bytes remain, which the callbacks alone do not
    // tell it.
    opj_stream_set_user_data_length(s, stream.size());
    opj_stream_set_read_function(s, ReadFn);
    opj_stream_set_skip_function(s, SkipFn);
    opj_stream_set_seek_function(s, SeekFn);
    opj_image_t* image = nullptr;
    // Header, decode and end must run in this order, and the first failure stops the chain. image
    // stays null if the header cannot be read.
    const bool ok = opj_read_header(s, codec, &image) && opj_decode(codec, s, image) &&
                    opj_end_decompress(codec, s);
    if (ok) {
      // OpenJPEG returns 32-bit integers per component. The single grey one is narrowed to two
      // little-endian bytes per sample, inside the timed loop, so that the output has the same
      // layout as the modules'.
      const OPJ_INT32* data = image->comps[0].data;
      for (size_t i = 0; i < out.size() / 2; ++i) {
        out[2 * i] = static_cast<uint8_t>(data[i]);
        out[2 * i + 1] = static_cast<uint8_t>(data[i] >> 8);
      }
    }
    // Released before ok is tested, so a failed pass frees its objects too; opj_image_destroy
    // accepts null.
    opj_image_destroy(image);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// The JPEG 2000 kit module: the same streams through buffer expansion on a pooled thread
// environment (four threads: the caller and three workers).
bool KitDecode(CJ2kModule& module, const Bytes& stream, Bytes& out) {
  // The cast avoids a copy and lets parallel workers share one stream, which holds only while the
  // module leaves its input unwritten.
  uint8_t* in = const_cast<uint8_t*>(stream.data());
  size_t inSize = stream.size();
  uint8_t* o = out.data();
  size_t oSize = out.size();
  // Filled here rather than through Call: this path sets the compressed size and leaves the media
  // type null.
  tsl::SCompDecompData d{};
  d.ppInput = &in;
  d.pInputSize = &inSize;
  d.ppOutput = &o;
  d.pOutputSize = &oSize;
  d.nCompressedSize = inSize;
  d.nFormat = tsl::CODEC_FORMAT_J2K;
  // Success needs both the S_OK status and a full-sized picture, so a short decode counts as a
  // failure.
  return module.Decompress(&d) == S_OK && d.nDecompressedSize == out.size();
}

void BM_J2kKitModule(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  const Bytes& stream = J2kOf(which);
  Bytes out(im.pixels16.size());
  // Kept across passes, so whatever the module retains between calls is reused and its
  // construction is not timed.
  CJ2kModule module;
  for (auto _ : state) {
    if (!KitDecode(module, stream, out)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// 64 CT images decoded by range(0) threads through the pooled environments.
void BM_J2kKitModuleParallel(benchmark::State& state) {
  // Here the argument is the number of threads, not a picture index; the picture is always the CT
  // slice.
  const int threads = static_cast<int>(state.range(0));
  const Bytes& stream = J2kOf(0);
  const size_t bytes = Pick(0).pixels16.size();
  for (auto _ : state) {
    // next hands out the work and bad counts failures. Both are new for each pass, so each pass
    // decodes 64 images.
    std::atomic<int> next{0}, bad{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // Each worker has its own module and output buffer; only the coded stream and the two
        // counters are shared.
        CJ2kModule module;
        Bytes out(bytes);
        // fetch_add returns the old value, so 0 to 63 are each taken once by whichever thread is
        // free. Every worker stops on its first value of 64 or more; with 8 threads the counter
        // ends at 72.
        while (next.fetch_add(1) < 64)
          if (!KitDecode(module, stream, out)) ++bad;
      });
    // Joining must come before bad is read and before the counters that the workers hold by
    // reference go out of scope. Starting and joining the threads is part of the measured time.
    for (auto& t : pool) t.join();
    if (bad.load() != 0) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  // Reported as images per second, so the runs with 1 and 8 threads show the scaling directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}

// ---- Clarvex ----

struct ClarvexStream {
  Bytes bytes;
  // Kept beside the bytes because the expander benchmark needs the same description to obtain its
  // coder.
  ImageInfo info;
};

ClarvexStream MakeClarvexStream(const Image& im, const char* modality) {
  ClarvexStream s;
  s.info.SetRows(im.rows);
  s.info.SetColumns(im.cols);
  s.info.SetBitsAllocated(16);
  s.info.SetBitsStored(12);
  s.info.SetModality(modality);
  Bytes input = im.pixels16;
  // No buffer is supplied: the module is expected to set p and size, unlike in Encode, where the
  // caller provides the room.
  uint8_t* p = nullptr;
  size_t size = 0;
  CClarvexModule m;
  // For compression the media argument is an ImageInfo, not the SMediaType used for decoding; the
  // record carries it as an untyped pointer.
  Call(m, true, input, &p, &size, 0, &s.info);
  // The bytes are copied into the vector and the array is then released with delete[], so its
  // ownership ends here.
  s.bytes.assign(p, p + size);
  delete[] p;
  return s;
}

// Both streams are made on the first call and shared by the module and expander benchmarks, so
// their timings refer to the same bytes.
const ClarvexStream& ClarvexOf(int which) {
  static const ClarvexStream streams[2] = {MakeClarvexStream(Ct(), "CT"),
                                           MakeClarvexStream(Radiograph(), "CR")};
  return streams[which];
}

void BM_ClarvexModule(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  Bytes stream = ClarvexOf(which).bytes;
  Bytes out(im.pixels16.size());
  // 27 is also the type BM_ClarvexExpander passes to GetCE, so both benchmarks ask for the same
  // coder.
  tsl::SMediaType media = Media(im, 16, 27);
  CClarvexModule module;
  for (auto _ : state) {
    uint8_t* p = out.data();
    size_t size = out.size();
    if (Call(module, false, stream, &p, &size, tsl::CODEC_FORMAT_CLARVEX, &media) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  state.counters["ratio"] = double(out.size()) / double(stream.size());
}

void BM_ClarvexExpander(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Image& im = Pick(which);
  const ClarvexStream& stream = ClarvexOf(which);
  Bytes out(im.pixels16.size());
  // GetCE takes a non-const pointer and the cached description is const, hence the copy.
  ImageInfo info = stream.info;
  for (auto _ : state) {
    // The expander is obtained anew each pass and freed by the unique_ptr, so this setup is in the
    // measured time, whereas BM_ClarvexModule keeps one module object throughout.
    std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(27, &info));
    size_t in = stream.bytes.size(), size = out.size();
    // The order matters: the null test guards the calls, and PrepareExpand must precede Expand.
    // Any failure stops the run.
    if (!ce || !ce->PrepareExpand() || !ce->Expand(stream.bytes.data(), &in, out.data(), &size)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != im.pixels16) state.SkipWithError("wrong pixels");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// Arguments: 0 the CT slice, 1 the radiograph. JPEG 2000 decodes on several threads: wall time.
BENCHMARK(BM_RleModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDcmtk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLosslessModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLosslessDcmtk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegExtendedModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegExtendedDcmtk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBaselineModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBaselineTurbo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_J2kModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The pairs are picture index and thread count, so each picture runs once with the count from
// GetNumofProcs and once with four threads.
BENCHMARK(BM_J2kOpenJpeg)->Args({0, 0})->Args({1, 0})->Args({0, 4})->Args({1, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_J2kKitModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// These arguments are thread counts, 1 and 8. The work happens in spawned threads, which the main
// thread's CPU time would miss, so real time is used.
BENCHMARK(BM_J2kKitModuleParallel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClarvexModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClarvexExpander)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
