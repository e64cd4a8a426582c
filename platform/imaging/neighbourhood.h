// Neighbourhood filters over dense one-channel images: correlation with a kernel, box mean,
// median, minimum and maximum. Each writes only the interior: with a mask of maskWidth x
// maskHeight and its anchor at (maskWidth / 2, maskHeight / 2), the destination samples whose
// whole mask lies inside the image, that is columns maskWidth / 2 to width - 1 - maskWidth / 2
// (and likewise for rows). The mask of destination (x, y) covers source columns
// x - maskWidth / 2 to x - maskWidth / 2 + maskWidth - 1. Other destination samples are not
// written. Images are row after row, `width` samples a row, and must not overlap.
#pragma once

#include <cstdint>

namespace plat {

// True when a mask of that size leaves an interior (the mask not larger than the image).
bool HasInterior(int width, int height, int maskWidth, int maskHeight);

// dst(x, y) = sum over (r, c) of kernel[r * kernelWidth + c] * src(x + c - kw / 2, y + r - kh / 2).
void Correlate32f(const float* src, float* dst, int width, int height, const float* kernel,
                  int kernelWidth, int kernelHeight);

// Mean over a size x size mask, rounded half up (floor(mean + 0.5)).
void BoxMean16u(const std::uint16_t* src, std::uint16_t* dst, int width, int height, int size);
void BoxMean16s(const std::int16_t* src, std::int16_t* dst, int width, int height, int size);
// Mean over a size x size mask in single precision.
void BoxMean32f(const float* src, float* dst, int width, int height, int size);

// Median over a size x size mask (for an even sample count the upper of the two middle ones).
void Median16u(const std::uint16_t* src, std::uint16_t* dst, int width, int height, int size);
void Median16s(const std::int16_t* src, std::int16_t* dst, int width, int height, int size);

// Minimum and maximum over a size x size mask.
void Minimum32f(const float* src, float* dst, int width, int height, int size);
void Maximum32f(const float* src, float* dst, int width, int height, int size);

// a[i] = a[i] + factor * (a[i] - b[i]) for count samples.
void AddWeightedDifference32f(float* a, const float* b, long long count, float factor);

}  // namespace plat
