// The JPEG coders behind the JPEG modules: libjpeg-turbo for 8-bit baseline coding, DCMTK's
// IJG builds (8, 12 and 16 bits, with the lossless process) for extended and lossless coding.
// Results are codec codes (0 success, negative failures) with the texts of JpegErrorText.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsl::jpeg {

enum Code : int {
  kOk = 0,
  kReadHeader = -1,
  kReadData = -2,
  kWriteHeader = -3,
  kWriteData = -4,
  kInitCodec = -5,
  kAllocate = -9,
  kSetParams = -10,
  kUnsupported = -11,
};

// "IPP: ..." texts of the codec codes (0 to -17, -255; any other code "IPP: UNKNOWN").
const wchar_t* JpegErrorText(int code);

// The frame header (SOFn) of a stream.
struct Frame {
  int marker = 0;  // 0xC0 .. 0xCF
  int precision = 0;
  int width = 0;
  int height = 0;
  int components = 0;
};

// Reads the first frame header after the start-of-image marker at data[0]. False when the
// stream does not begin with one or ends before a complete frame header.
bool ReadFrame(const std::uint8_t* data, std::size_t size, Frame* frame);
// Offset of the first start-of-image marker (0xFF, any fill bytes 0xFF, 0xD8), or -1.
std::ptrdiff_t FindStartOfImage(const std::uint8_t* data, std::size_t size);
// height x width x components x (1 or 2 bytes by precision).
std::size_t FrameBytes(const Frame& frame);

// Colour codes of the images given to the encoders.
enum Colour : int { kGrey = 1, kRgb = 3, kYCbCr = 10 };

struct Image {
  const std::uint8_t* pixels = nullptr;  // colour-by-pixel, rows packed; 16-bit little-endian
  int width = 0;
  int height = 0;
  int components = 0;
  int bits = 0;
  int colour = kGrey;
};

// Where a decoder puts its frame: at most `capacity` bytes are written; *frameBytes receives
// the decoded frame's size and *written the bytes copied.
struct Target {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t frameBytes = 0;
  std::size_t written = 0;
};

// 8-bit baseline and progressive streams (3 components come out as RGB).
int TurboDecode(const std::uint8_t* in, std::size_t size, Target* out);
// 8-bit baseline encoding at `quality`; writes at most `capacity` bytes.
int TurboEncode(const Image& image, int quality, std::uint8_t* out, std::size_t capacity,
                std::size_t* written);

// Any 8, 12 or 16-bit stream of the sequential or lossless processes; lossy colour comes out as
// RGB. With zeroFill the frame's bytes of the target are cleared before decoding.
int IjgDecode(const std::uint8_t* in, std::size_t size, bool isSigned, bool zeroFill, Target* out);
// Extended sequential encoding (8 or 12 bits) at `quality`, or lossless encoding with the first
// predictor (8, 12 or 16 bits).
enum class IjgMode { kSequential, kLossless };
int IjgEncode(const Image& image, IjgMode mode, int quality, std::uint8_t* out,
              std::size_t capacity, std::size_t* written);

}  // namespace tsl::jpeg
