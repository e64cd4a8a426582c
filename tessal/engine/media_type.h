// The media type record that travels with image data through the streaming engine: pin
// connections, codec calls, render file records and load tokens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsl {

// 35 bytes when stored, little-endian, no padding:
//   0 kind (4)  4 subtype (1)  5 width (4)  9 height (4)  13 colorSpace (4)  17 bits (1)
//   18 isSigned (1)  19 samples (1)  20 extra (3)  23 resume (8)  31 resumeExtra (4)
// Inside `resume` (byte 23 up), the low byte is the pipeline description's number and the
// next one the filter class the resume record is meant for (0: no record).
struct SMediaType {
  static constexpr std::size_t kSize = 35;

  std::uint32_t kind = 0;         // carried unchanged
  std::uint8_t subtype = 0;       // compression subtype; 27 marks a multi-resolution stream
  std::int32_t width = 0;         // columns
  std::int32_t height = 0;        // rows
  std::uint32_t colorSpace = 0;   // 1 YCbCr, 16 sRGB, 17 luminance
  std::uint8_t bits = 0;          // bits per sample
  std::uint8_t isSigned = 0;      // nonzero for signed samples
  std::uint8_t samples = 0;       // samples per pixel
  std::uint8_t extra[3] = {};     // carried unchanged
  std::uint64_t resume = 0;       // resume record, first part
  std::uint32_t resumeExtra = 0;  // resume record, second part

  void Write(std::uint8_t out[kSize]) const;
  static SMediaType Read(const std::uint8_t in[kSize]);

  bool IsZero() const;
  std::uint8_t PipelineNumber() const { return static_cast<std::uint8_t>(resume); }
  std::uint8_t ResumeClass() const { return static_cast<std::uint8_t>(resume >> 8); }
  // A record is carried when a class is named and byte 25, the word at 27 or the word at
  // 31 is nonzero (byte 26 does not count).
  bool HasResumeRecord() const;
  // rows x columns x bytes per sample x samples, without row alignment.
  std::uint64_t FrameSize() const;

  friend bool operator==(const SMediaType&, const SMediaType&) = default;
};

}  // namespace tsl
