// The pixel format of a slice, as read from its attributes and changed by lookup tables. The
// initial fields keep the format as first read: the source layer's byte size divided by the
// initial bytes per sample is its pixel count.
#pragma once

#include <cstdint>

// Photometric codes of a slice.
enum : std::int32_t {
  PHOTOMETRIC_NONE = 0,
  PHOTOMETRIC_COLOR_REFORMAT = 1,  // colour, always copied into the processed pixels
  PHOTOMETRIC_COLOR = 2,           // colour, used in place
  PHOTOMETRIC_MONOCHROME1 = 3,
  PHOTOMETRIC_MONOCHROME2 = 4,  // also palette colour
};

struct SSliceFormat {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t reserved1 = 0;
  std::int32_t reserved2 = 0;
  std::int32_t bytesPerSample = 0;  // 1 up to 8 bits allocated, 2 up to 16, 3 above and colour
  std::int32_t bitsAllocated = 0;
  std::int32_t bitsStored = 0;
  std::uint8_t isUnsigned = 1;
  std::int32_t valueMask = -1;     // 2^b - 1
  std::int32_t valueCount = 0;     // 2^b
  std::int32_t signBit = 0;        // 2^(b-1) when signed
  std::int32_t signExtension = 0;  // -2^b when signed
  std::int32_t smallest = 0;
  std::int32_t largest = 0;
  std::int32_t photometric = PHOTOMETRIC_NONE;
  std::uint8_t reserved3 = 0;
  std::uint8_t planar = 0;
  std::int32_t frameBytes = 0;
  std::uint8_t isColor = 0;
  std::uint8_t isYbr = 0;
  std::uint8_t overlaysInPixelData = 0;
  std::int32_t reserved4 = 0;
  std::uint8_t isPaletteColor = 0;

  struct SInitial {
    std::int32_t bytesPerSample = 0;
    std::int32_t bitsAllocated = 0;
    std::int32_t bitsStored = 0;
    std::uint8_t isUnsigned = 1;
    std::int32_t valueMask = -1;
    std::int32_t valueCount = 0;
    std::int32_t signBit = 0;
    std::int32_t signExtension = 0;
    std::int32_t smallest = 0;
    std::int32_t largest = 0;
  } initial;

  // Value count, mask, sign bit, sign extension, smallest and largest from bits stored and
  // the signedness.
  void DeriveValueRange();
  void CopyToInitial();
};
