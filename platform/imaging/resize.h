// Image resizing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum class ResizeStatus : int {
  kOk = 0,
  kBadArgument = -1,
  kNoMemory = -2,
};

// Resizes a one-channel image of unsigned 16-bit samples with cubic convolution (Keys,
// a = -0.5, four taps per axis). Destination pixel (x, y) takes its value from the source at
// ((x + 0.5) / xFactor - 0.5, (y + 0.5) / yFactor - 0.5); taps outside the source repeat its
// edge pixels. Results are rounded and saturated to 0..65535. Steps are in bytes and at least
// the row width. The destination must not overlap the source.
ResizeStatus ResizeCubic16u(const std::uint16_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::uint16_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor);

}  // namespace plat
