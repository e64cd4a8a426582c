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

// The same for signed 16-bit samples: they are resized with their top bit flipped (as
// unsigned, offset by 32768) and flipped back on writing; the source is not changed.
ResizeStatus ResizeCubic16s(const std::int16_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::int16_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor);
// One channel of 8-bit samples, unsigned and (top bit flipped as above) signed; saturated to
// 0..255 before the flip back.
ResizeStatus ResizeCubic8u(const std::uint8_t* src, int srcWidth, int srcHeight,
                           std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                           std::size_t dstStep, double xFactor, double yFactor);
ResizeStatus ResizeCubic8s(const std::int8_t* src, int srcWidth, int srcHeight, std::size_t srcStep,
                           std::int8_t* dst, int dstWidth, int dstHeight, std::size_t dstStep,
                           double xFactor, double yFactor);
// Super-sampling of unsigned 8-bit samples: destination pixel (x, y) is the mean of the
// source area [x / xFactor, (x + 1) / xFactor) x [y / yFactor, (y + 1) / yFactor), each
// source pixel weighted by the part of it inside; meant for reductions (factors below 1).
ResizeStatus ResizeSuper8u(const std::uint8_t* src, int srcWidth, int srcHeight,
                           std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                           std::size_t dstStep, double xFactor, double yFactor);
// Three interleaved 8-bit channels, cubic; steps in bytes (at least 3 x width).
ResizeStatus ResizeCubic8u3(const std::uint8_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor);

// Nearest neighbour for pixels of `pixelBytes` bytes (1 to 4, copied whole): destination
// pixel (x, y) takes the source pixel at (floor((x + 0.5) / xFactor), floor((y + 0.5) /
// yFactor)), held to the source. Same arguments and failures as above.
ResizeStatus ResizeNearest(const void* src, int srcWidth, int srcHeight, std::size_t srcStep,
                           void* dst, int dstWidth, int dstHeight, std::size_t dstStep,
                           int pixelBytes, double xFactor, double yFactor);

}  // namespace plat
