/*
 * Decodes and encodes JPEG by two routes: libjpeg-turbo for samples of up to 8 bits, and DCMTK's
 * IJG codecs for up to 16 bits and for lossless coding. The decoders report the full frame size
 * and the bytes delivered separately, so a buffer that is too small receives the start of the
 * frame. The encoders instead fail when the coded stream does not fit. On the DCMTK route a scan
 * of the marker segments comes first, because precision and dimensions decide the decoder class
 * and the buffer. Results are status codes, and libjpeg-turbo errors reach them by a long jump
 * back into the calling function.
 */
#include "tessal/codecs/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmjpeg/djcparam.h"
#include "dcmtk/dcmjpeg/djdijg12.h"
#include "dcmtk/dcmjpeg/djdijg16.h"
#include "dcmtk/dcmjpeg/djdijg8.h"
#include "dcmtk/dcmjpeg/djeijg12.h"
#include "dcmtk/dcmjpeg/djeijg16.h"
#include "dcmtk/dcmjpeg/djeijg8.h"

namespace tsl::jpeg {

// The result is a string literal that must not be freed, and it is never null: codes without a
// case of their own get the UNKNOWN text.
const wchar_t* JpegErrorText(int code) {
  switch (code) {
    case 0:
      return L"IPP: ";
    case -1:
      return L"IPP: can not read header";
    case -2:
      return L"IPP: can not read data";
    case -3:
      return L"IPP: can not write header";
    case -4:
      return L"IPP: can not write data";
    case -5:
      return L"IPP: can not initialize codec";
    case -6:
    case -7:
      return L"IPP: can not attach stream";
    case -8:
      return L"IPP: can not reset decoder";
    case -9:
      return L"IPP: can not allocate memory";
    case -10:
      return L"IPP: can not set params";
    case -11:
      return L"IPP: unsupported image format";
    case -12:
      return L"IPP: can not open file";
    case -13:
      return L"IPP: can not close file";
    case -14:
      return L"IPP: can not seek in file";
    case -15:
      return L"IPP: can not read file";
    case -16:
      return L"IPP: can not write file";
    case -17:
      return L"IPP: image process error";
    case -255:
      return L"IPP: unknown error";
    default:
      return L"IPP: UNKNOWN";
  }
}

// ---- stream structure ----

namespace {

bool IsFrameMarker(int marker) {
  // Within the range C0 to CF, C4 defines Huffman tables, C8 is reserved and CC sets arithmetic
  // coding conditions, so none of these three starts a frame.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

// Walks the marker segments from the start of the image to the first frame header. The frame is
// left untouched if no header is found, but a header with a zero field fills it and still returns
// false.
bool ReadFrame(const uint8_t* data, size_t size, Frame* frame) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  for (;;) {
    // Bytes between segments are skipped up to the next marker.
    while (pos < size && data[pos] != 0xFF) ++pos;
    while (pos < size && data[pos] == 0xFF) ++pos;
    if (pos >= size) return false;
    const int marker = data[pos++];
    // These markers stand alone, without a length: a repeated start of image, TEM, and the restart
    // markers D0 to D7. Reading a length after them would misplace the next segment.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the scan
    // `pos` is at most `size` here, so the subtraction cannot wrap; comparing the remainder also
    // avoids an overflow in pos + length.
    if (size - pos < 2) return false;
    // The length is big-endian and includes its own two bytes: 00 11 means 17, that is 15 bytes of
    // content, and adding 17 to `pos` lands just after the segment.
    const size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
    if (length < 2 || size - pos < length) return false;
    if (IsFrameMarker(marker)) {
      // The fields read below take 8 bytes: two for the length, one for precision, two each for
      // height and width, and one for the component count.
      if (length < 8) return false;
      frame->marker = marker;
      frame->precision = data[pos + 2];
      frame->height = (data[pos + 3] << 8) | data[pos + 4];
      frame->width = (data[pos + 5] << 8) | data[pos + 6];
      frame->components = data[pos + 7];
      // A height of 0, which the JPEG standard permits when a later DNL marker supplies it, is
      // refused as well.
      return frame->width > 0 && frame->height > 0 && frame->components > 0 && frame->precision > 0;
    }
    pos += length;
  }
}

// Fill bytes before the marker are skipped, and the offset returned is that of the last FF: the
// bytes 00 FF FF D8 give 2. The result is -1 when no marker is found.
std::ptrdiff_t FindStartOfImage(const uint8_t* data, size_t size) {
  if (data == nullptr) return -1;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFF) continue;
    size_t j = i + 1;
    while (j < size && data[j] == 0xFF) ++j;
    if (j < size && data[j] == 0xD8) return static_cast<std::ptrdiff_t>(j - 1);
    // The loop's increment then continues at the byte after the run of FF, so a long run is not
    // scanned again from each of its bytes.
    i = j - 1;
  }
  return -1;
}

// Samples of more than 8 bits take two bytes: 512 x 512 with one component at 12 bits gives
// 524288. The factors are widened first so that the product is not formed in int.
size_t FrameBytes(const Frame& frame) {
  return static_cast<size_t>(frame.height) * static_cast<size_t>(frame.width) *
         static_cast<size_t>(frame.components) * (frame.precision > 8 ? 2 : 1);
}

// ---- libjpeg-turbo ----

namespace {

// `pub` has to stay the first member: the library holds a pointer to it, which TurboErrorExit
// casts back to the whole structure.
struct TurboErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// The library requires that this handler does not return. The jump skips the frames in between, so
// the caller must have run setjmp first, and no object with a destructor may be live in the part
// that is skipped.
void TurboErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TurboErrors*>(cinfo->err)->jump, 1);
}

// Warnings are silent, except the end of the data before the image is complete: the
// library would fill the rest of the frame and report success.
void TurboMessage(j_common_ptr cinfo, int level) {
  // Level -1 marks a warning about damaged data; levels from 0 up are trace messages.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) TurboErrorExit(cinfo);
}

void TurboNoOutput(j_common_ptr) {}

// Destination over the caller's buffer; running out of room is an error.
void DestInit(j_compress_ptr) {}
boolean DestFull(j_compress_ptr cinfo) {
  // This ends in TurboErrorExit, so the return below is there just for the signature.
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE;
}
void DestTerm(j_compress_ptr) {}

constexpr int kBatchRows = 16;

}  // namespace

int TurboDecode(const uint8_t* in, size_t size, Target* out) {
  jpeg_decompress_struct cinfo;
  TurboErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = TurboErrorExit;
  errors.pub.emit_message = TurboMessage;
  errors.pub.output_message = TurboNoOutput;
  out->frameBytes = 0;
  out->written = 0;
  // Only plain values live across the jump.
  unsigned char* volatile scratch = nullptr;
  // Holds the status that a jump will return, so it has to be set before the library calls of each
  // phase. Without volatile, a local changed after setjmp would have an indeterminate value after
  // the jump.
  volatile int stage = kReadHeader;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    // `scratch` is still null when the jump came before the allocation, and free accepts null.
    std::free(scratch);
    out->written = 0;
    return stage;
  }
  jpeg_create_decompress(&cinfo);
  // unsigned long has 32 bits on some platforms, where the cast below would cut a larger size.
  if (size > static_cast<size_t>(static_cast<unsigned long>(-1))) {
    jpeg_destroy_decompress(&cinfo);
    return kReadHeader;
  }
  jpeg_mem_src(&cinfo, in, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.data_precision != 8) {
    jpeg_destroy_decompress(&cinfo);
    return kUnsupported;
  }
  stage = kReadData;
  jpeg_start_decompress(&cinfo);
  // The output dimensions are final only once jpeg_start_decompress has run.
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  const size_t frameBytes = rowBytes * cinfo.output_height;
  // Stored before the first row is read, so the caller learns the required size even if decoding
  // fails later.
  out->frameBytes = frameBytes;
  scratch = static_cast<unsigned char*>(std::malloc(rowBytes));
  if (scratch == nullptr) {
    stage = kAllocate;
    // Takes the jump path for cleanup; `stage` was changed first so that the caller sees
    // kAllocate.
    TurboErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  bool complete = true;
  // Rows that fit whole are decoded in place, and one that fits in part goes through `scratch`.
  // With 100-byte rows, 20 rows and a capacity of 1650, rows 0 to 15 go in directly, row 16
  // supplies its first 50 bytes, and at offset 1700 the loop stops.
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t offset = static_cast<size_t>(cinfo.output_scanline) * rowBytes;
    if (offset >= out->capacity) {
      complete = false;  // the rest of the frame has no room
      break;
    }
    JSAMPROW rows[kBatchRows];
    int count = 0;
    while (count < kBatchRows && cinfo.output_scanline + count < cinfo.output_height &&
           offset + (count + 1) * rowBytes <= out->capacity) {
      rows[count] = out->data + offset + count * rowBytes;
      ++count;
    }
    if (count > 0) {
      // The library may return fewer rows than requested, so each turn computes its offset from
      // output_scanline again instead of adding `count`.
      jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
    } else {
      rows[0] = scratch;
      jpeg_read_scanlines(&cinfo, rows, 1);
      std::memcpy(out->data + offset, scratch, out->capacity - offset);
    }
  }
  // jpeg_finish_decompress raises an error while rows are still unread, so a frame that was cut
  // short has to be ended with abort.
  if (complete) {
    jpeg_finish_decompress(&cinfo);
  } else {
    jpeg_abort_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  std::free(scratch);
  out->written = frameBytes < out->capacity ? frameBytes : out->capacity;
  return kOk;
}

int TurboEncode(const Image& image, int quality, uint8_t* out, size_t capacity, size_t* written) {
  *written = 0;
  // Plain values across the jump below.
  volatile J_COLOR_SPACE space;
  volatile int components;
  switch (image.colour) {
    case kGrey:
      space = JCS_GRAYSCALE;
      components = 1;
      break;
    case kRgb:
      space = JCS_RGB;
      components = 3;
      break;
    case kYCbCr:
      space = JCS_YCbCr;
      components = 3;
      break;
    default:
      return kUnsupported;
  }
  // Checked before any library object exists, so these returns need no cleanup.
  if (image.pixels == nullptr || image.bits < 1 || image.bits > 8 ||
      image.components != components || image.width <= 0 || image.height <= 0 ||
      image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return kUnsupported;
  }
  jpeg_compress_struct cinfo;
  TurboErrors errors;
  jpeg_destination_mgr dest;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = TurboErrorExit;
  errors.pub.output_message = TurboNoOutput;
  volatile int stage = kInitCodec;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return stage;
  }
  jpeg_create_compress(&cinfo);
  dest.next_output_byte = out;
  // The library counts this down as it writes, and the coded length is the difference at the end:
  // a capacity of 10000 with 7500 left means 2500 bytes written.
  dest.free_in_buffer = capacity;
  dest.init_destination = DestInit;
  dest.empty_output_buffer = DestFull;
  dest.term_destination = DestTerm;
  cinfo.dest = &dest;
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  stage = kSetParams;
  // The defaults depend on in_color_space, which must be set by now, and they include a quality of
  // their own, so the caller's quality has to come afterwards.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  stage = kWriteHeader;
  jpeg_start_compress(&cinfo, TRUE);
  stage = kWriteData;
  const size_t rowBytes = static_cast<size_t>(image.width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[kBatchRows];
    int count = 0;
    while (count < kBatchRows && cinfo.next_scanline + count < cinfo.image_height) {
      // The library's row type is not const, although compression only reads the rows. Rows are
      // expected back to back, with no padding between them.
      rows[count] = const_cast<JSAMPROW>(image.pixels + (cinfo.next_scanline + count) * rowBytes);
      ++count;
    }
    jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
  }
  // This writes out what is still held back and can itself run out of room, so `written` is set
  // only after it returns.
  jpeg_finish_compress(&cinfo);
  *written = capacity - dest.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return kOk;
}

// ---- DCMTK's IJG builds ----

namespace {

DJCodecParameter DecodeParameters() {
  // Lossy colour is converted to RGB; lossless data come out as they were coded.
  return DJCodecParameter(ECC_lossyYCbCr, EDC_lossyOnly, EUC_never, EPC_default);
}

EP_Interpretation Interpretation(int colour) {
  switch (colour) {
    case kRgb:
      return EPI_RGB;
    case kYCbCr:
      return EPI_YBR_Full;
    default:
      return EPI_Monochrome2;
  }
}

}  // namespace

// With zeroFill, the part of the buffer that would be delivered is cleared before decoding and
// again if the decoder fails. A stream refused for its header, precision or size leaves the buffer
// untouched.
int IjgDecode(const uint8_t* in, size_t size, bool isSigned, bool zeroFill, Target* out) {
  out->frameBytes = 0;
  out->written = 0;
  Frame frame;
  if (!ReadFrame(in, size, &frame)) return kReadHeader;
  if (frame.precision < 2 || frame.precision > 16 || size > UINT32_MAX) return kUnsupported;
  const size_t frameBytes = FrameBytes(frame);
  if (frameBytes > UINT32_MAX) return kUnsupported;
  out->frameBytes = frameBytes;
  const size_t room = frameBytes < out->capacity ? frameBytes : out->capacity;
  if (zeroFill) std::memset(out->data, 0, room);
  // Every sample (lossless) or 8 x 8 block (DCT) takes at least one bit of the stream: a frame
  // header that declares more than the stream can hold is refused before the frame is
  // allocated.
  const bool lossless = (frame.marker & 3) == 3;  // SOF3, SOF7, SOF11, SOF15
  const auto width = static_cast<uint64_t>(frame.width);
  const auto height = static_cast<uint64_t>(frame.height);
  // For DCT frames partial blocks count as whole ones: 100 x 50 pixels make 13 x 7 = 91 blocks, so
  // a stream of 11 bytes (88 bits) is refused and one of 12 passes. The 64-bit type holds the
  // product even for the largest dimensions.
  const uint64_t units = lossless ? width * height * static_cast<uint64_t>(frame.components)
                                  : (width + 7) / 8 * ((height + 7) / 8);
  if (units > static_cast<uint64_t>(size) * 8) return kReadData;

  // Straight into the caller's buffer when the whole frame fits there (16-bit samples on an
  // aligned address), else into a frame of our own.
  const bool direct = out->capacity >= frameBytes &&
                      (frame.precision <= 8 || (reinterpret_cast<uintptr_t>(out->data) & 1) == 0);
  std::unique_ptr<uint16_t[]> own;
  uint8_t* buffer = out->data;
  if (!direct) {
    // Allocating 16-bit elements gives the alignment that wider samples need. The count is rounded
    // up for odd sizes: 75 bytes take 38 elements.
    own.reset(new (std::nothrow) uint16_t[(frameBytes + 1) / 2]);
    if (!own) return kAllocate;
    buffer = reinterpret_cast<uint8_t*>(own.get());
  }
  const DJCodecParameter parameters = DecodeParameters();
  std::unique_ptr<DJDecoder> decoder;
  try {
    // The classes divide the accepted precisions into 2 to 8, 9 to 12 and 13 to 16 bits, and each
    // is built for its own sample depth.
    if (frame.precision <= 8) {
      decoder = std::make_unique<DJDecompressIJG8Bit>(parameters, OFFalse);
    } else if (frame.precision <= 12) {
      decoder = std::make_unique<DJDecompressIJG12Bit>(parameters, OFFalse);
    } else {
      decoder = std::make_unique<DJDecompressIJG16Bit>(parameters, OFFalse);
    }
  } catch (const std::bad_alloc&) {
    return kAllocate;
  }
  if (decoder->init().bad()) return kInitCodec;
  // Both sizes were checked against UINT32_MAX above, so the casts to Uint32 lose nothing.
  const OFCondition result =
      decoder->decode(const_cast<Uint8*>(in), static_cast<Uint32>(size), buffer,
                      static_cast<Uint32>(frameBytes), isSigned ? OFTrue : OFFalse);
  if (result.bad()) {
    // When decoding straight into the caller's buffer, the decoder may have written rows before it
    // failed; this removes them.
    if (zeroFill) std::memset(out->data, 0, room);
    return kReadData;
  }
  // Copies the whole frame if only the alignment stood in the way, otherwise as much of its start
  // as the capacity allows.
  if (!direct) std::memcpy(out->data, buffer, room);
  out->written = room;
  return kOk;
}

int IjgEncode(const Image& image, IjgMode mode, int quality, uint8_t* out, size_t capacity,
              size_t* written) {
  *written = 0;
  const int components = image.colour == kGrey ? 1 : 3;
  // The dimension limit matches the Uint16 casts below. Lossless mode takes up to 16 bits and
  // sequential DCT up to 12, and an unknown colour, counted as three components above, is refused
  // here.
  if (image.pixels == nullptr || image.components != components || image.width <= 0 ||
      image.height <= 0 || image.width > 65535 || image.height > 65535 || image.bits < 1 ||
      image.bits > (mode == IjgMode::kLossless ? 16 : 12) ||
      (image.colour != kGrey && image.colour != kRgb && image.colour != kYCbCr)) {
    return kUnsupported;
  }
  const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                    EPC_default);
  const auto columns = static_cast<Uint16>(image.width);
  const auto rows = static_cast<Uint16>(image.height);
  const auto samples = static_cast<Uint16>(components);
  const EP_Interpretation interpretation = Interpretation(image.colour);
  const size_t samplesTotal = static_cast<size_t>(image.width) * image.height * components;
  Uint8* coded = nullptr;
  Uint32 length = 0;
  OFCondition result = EC_Normal;
  try {
    if (image.bits <= 8) {
      // Lossless mode uses predictor 1, the left neighbour, and a point transform of 0, which
      // drops no low bits; `quality` plays no part in it.
      std::unique_ptr<DJCompressIJG8Bit> encoder =
          mode == IjgMode::kLossless
              ? std::make_unique<DJCompressIJG8Bit>(parameters, EJM_lossless, 1, 0)
              : std::make_unique<DJCompressIJG8Bit>(parameters, EJM_sequential,
                                                    static_cast<Uint8>(quality));
      result = encoder->encode(columns, rows, interpretation, samples,
                               const_cast<Uint8*>(image.pixels), coded, length);
    } else {
      // 16-bit samples on an aligned address.
      std::vector<Uint16> aligned;
      auto* samples16 = const_cast<Uint16*>(reinterpret_cast<const Uint16*>(image.pixels));
      // An odd address cannot be read as 16-bit samples, so the pixels are copied first. The copy
      // lives until the end of this block, which is after encode() has returned.
      if ((reinterpret_cast<uintptr_t>(image.pixels) & 1) != 0) {
        aligned.resize(samplesTotal);
        std::memcpy(aligned.data(), image.pixels, samplesTotal * 2);
        samples16 = aligned.data();
      }
      if (image.bits <= 12) {
        std::unique_ptr<DJCompressIJG12Bit> encoder =
            mode == IjgMode::kLossless
                ? std::make_unique<DJCompressIJG12Bit>(parameters, EJM_lossless, 1, 0)
                : std::make_unique<DJCompressIJG12Bit>(parameters, EJM_sequential,
                                                       static_cast<Uint8>(quality));
        result = encoder->encode(columns, rows, interpretation, samples, samples16, coded, length);
      } else {
        // Only lossless images of 13 to 16 bits get here, because the check at the top limits the
        // other mode to 12.
        DJCompressIJG16Bit encoder(parameters, EJM_lossless, 1, 0);
        result = encoder.encode(columns, rows, interpretation, samples, samples16, coded, length);
      }
    }
  } catch (const std::bad_alloc&) {
    delete[] coded;
    return kAllocate;
  }
  // Takes over the encoder's buffer so that each return below frees it, whether encoding failed,
  // the room was too small or the copy was made.
  std::unique_ptr<Uint8[]> owned(coded);
  if (result.bad() || coded == nullptr) return kWriteData;
  // A stream that does not fit is not cut: `out` has not been touched and `written` is still 0.
  if (length > capacity) return kWriteData;
  std::memcpy(out, coded, length);
  *written = length;
  return kOk;
}

}  // namespace tsl::jpeg
