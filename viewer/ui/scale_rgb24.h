// Resampling of 24-bit bottom-up DIB rows (stride (3 x width + 3) & ~3): bilinear enlargement
// and area-averaging reduction, in double precision and in 12-bit fixed point.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/gdi.h"

inline int Rgb24Stride(int width) {
  return (3 * width + 3) & ~3;
}

// The header of a 24-bit bottom-up DIB of the size.
plat::ui::win::BITMAPINFOHEADER CreateRgb24Header(int width, int height);

// For each of n destination pixels: the first source pixel it draws on and the weights of that
// pixel and of the next one. Enlarging (n >= m): bilinear weights summing to 1. Reducing
// (n < m): the weights are the pixel's coverage of the first and the last source pixel (in
// destination-pixel units of m / n source pixels, or divided by n with normalize), the pixels
// between are covered fully.
struct ScaleWeight {
  int first = 0;
  int last = 0;
  double w0 = 0;
  double w1 = 0;
};
std::vector<ScaleWeight> BuildScaleWeights(int n, int m, bool normalize);
// The same in fixed point, 4096 = 1.0.
struct ScaleWeightFixed {
  int first = 0;
  int last = 0;
  std::int32_t w0 = 0;
  std::int32_t w1 = 0;
};
std::vector<ScaleWeightFixed> BuildScaleWeightsFixed(int n, int m, bool normalize);

// Each returns false for sizes the path does not serve (an enlarger's target smaller than the
// source in either dimension, a reducer's larger).
bool ScaleRgb24Up(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh);
bool ScaleRgb24UpFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh);
bool ScaleRgb24Down(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh);
bool ScaleRgb24DownFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw,
                         int dh);
