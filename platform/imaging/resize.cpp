/*
 * Resizes images by cubic interpolation, area averaging or nearest-pixel copying. For the first
 * two, Resize works out the taps of each axis, filters every source row horizontally into a float
 * buffer, then blends those rows into each destination row. Sample converts to float on reading
 * and rounds and clamps on writing, so rounding to integers happens once. The public functions
 * choose type, channels and method, while ResizeNearest has its own path. Steps are in bytes, and
 * factors are destination over source, given separately from the sizes.
 */
#include "platform/imaging/resize.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace plat {
namespace {

// The free parameter of the cubic convolution kernel; -0.5 gives the Catmull-Rom curve.
constexpr double kA = -0.5;

// Even in x, 1 at 0 and 0 at 1 and 2, so a position exactly on a source pixel returns that pixel.
// Halfway between two pixels the taps weigh -0.0625, 0.5625, 0.5625 and -0.0625, which add up to
// 1; the negative ones can push a result outside the sample range.
double Kernel(double x) {
  x = std::fabs(x);
  if (x <= 1.0) return ((kA + 2.0) * x - (kA + 3.0)) * x * x + 1.0;
  if (x < 2.0) return ((kA * x - 5.0 * kA) * x + 8.0 * kA) * x - 4.0 * kA;
  return 0.0;
}

// For every destination position on one axis: the source indices (clamped) and weights of
// its taps, `width` taps per position.
struct Taps {
  // The taps of position d are the entries d * width to d * width + width - 1 in both vectors.
  int width = 0;
  std::vector<int> index;
  std::vector<float> weight;
};

// Takes four taps whatever the factor: the kernel is not widened for shrinking, so at small
// factors some source pixels have no influence.
void MakeCubicTaps(int srcSize, int dstSize, double factor, Taps* taps) {
  taps->width = 4;
  taps->index.resize(static_cast<size_t>(dstSize) * 4);
  taps->weight.resize(static_cast<size_t>(dstSize) * 4);
  for (int d = 0; d < dstSize; ++d) {
    // Maps pixel centre to pixel centre. With factor 2, d = 0 gives s = -0.25, so base is -1 and t
    // is 0.75; the taps -2, -1, 0, 1 are clamped to 0, 0, 0, 1.
    const double s = (d + 0.5) / factor - 0.5;
    const double base = std::floor(s);
    const double t = s - base;
    const long long i0 = static_cast<long long>(base);
    for (int k = 0; k < 4; ++k) {
      long long i = i0 - 1 + k;
      if (i < 0) i = 0;
      if (i >= srcSize) i = srcSize - 1;
      taps->index[static_cast<size_t>(d) * 4 + k] = static_cast<int>(i);
      // The weight uses the distance to the tap before clamping, s - (i0 - 1 + k) = t + 1 - k, so
      // the edge pixel is repeated and the weights still add up to 1.
      taps->weight[static_cast<size_t>(d) * 4 + k] = static_cast<float>(Kernel(t + 1.0 - k));
    }
  }
}

// Super-sampling: destination d covers the source interval [d / factor, (d + 1) / factor);
// each source pixel weighs the part of it that lies in the interval.
void MakeAreaTaps(int srcSize, int dstSize, double factor, Taps* taps) {
  const double span = 1.0 / factor;
  // One tap more than the rounded-up span, as the interval need not start on a pixel edge: with a
  // span of 1.3, d = 3 covers 3.9 to 5.2 and touches the three pixels 3, 4 and 5.
  const int width = static_cast<int>(std::ceil(span)) + 1;
  taps->width = width;
  taps->index.assign(static_cast<size_t>(dstSize) * width, 0);
  taps->weight.assign(static_cast<size_t>(dstSize) * width, 0.0f);
  for (int d = 0; d < dstSize; ++d) {
    const double lo = d * span;
    const double hi = lo + span;
    const long long first = static_cast<long long>(std::floor(lo));
    for (int k = 0; k < width; ++k) {
      const long long s = first + k;
      // The overlap of pixel [s, s + 1) with the interval, zero or negative when they do not meet.
      // With factor 0.4 the span is 2.5, and d = 1 covers 2.5 to 5: pixels 2, 3, 4, 5 overlap by
      // 0.5, 1, 1, 0 and weigh 0.2, 0.4, 0.4, 0.
      const double cover =
          std::fmin(hi, static_cast<double>(s + 1)) - std::fmax(lo, static_cast<double>(s));
      // Indices are clamped even for taps of zero weight, because the horizontal pass reads every
      // tap. A part of the interval beyond the image counts for the last pixel.
      long long i = s < 0 ? 0 : (s >= srcSize ? srcSize - 1 : s);
      taps->index[static_cast<size_t>(d) * width + k] = static_cast<int>(i);
      taps->weight[static_cast<size_t>(d) * width + k] =
          cover > 0.0 ? static_cast<float>(cover / span) : 0.0f;
    }
  }
}

// A sample type read as unsigned: signed samples with their top bit flipped.
template <class T>
struct Sample;
template <>
struct Sample<std::uint16_t> {
  static float Read(std::uint16_t v) { return v; }
  static std::uint16_t Write(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    // The range is tested before the cast, since converting an out-of-range float to an integer is
    // undefined. Adding 0.5 and truncating then rounds halves up: 12.5 becomes 13.
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(v + 0.5f);
  }
};
template <>
struct Sample<std::int16_t> {
  // Flipping the top bit adds 32768 and keeps the order: -32768 reads as 0, 0 as 32768 and 32767
  // as 65535. As the weights add up to 1, the offset passes through the filter and Write takes it
  // off again.
  static float Read(std::int16_t v) { return static_cast<std::uint16_t>(v) ^ 0x8000u; }
  static std::int16_t Write(float v) {
    return static_cast<std::int16_t>(Sample<std::uint16_t>::Write(v) ^ 0x8000u);
  }
};
template <>
struct Sample<std::uint8_t> {
  static float Read(std::uint8_t v) { return v; }
  static std::uint8_t Write(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
  }
};
template <>
struct Sample<std::int8_t> {
  // The same shift for 8 bits: -128 reads as 0, 0 as 128 and 127 as 255.
  static float Read(std::int8_t v) { return static_cast<std::uint8_t>(v) ^ 0x80u; }
  static std::int8_t Write(float v) {
    return static_cast<std::int8_t>(Sample<std::uint8_t>::Write(v) ^ 0x80u);
  }
};

enum class Method { kCubic, kArea };

// Shared by the cubic and area methods; kChannels is the number of interleaved samples per pixel,
// each filtered independently.
template <class T, int kChannels>
ResizeStatus Resize(const T* src, int srcWidth, int srcHeight, std::size_t srcStep, T* dst,
                    int dstWidth, int dstHeight, std::size_t dstStep, double xFactor,
                    double yFactor, Method method) {
  const std::size_t px = sizeof(T) * kChannels;
  // A step must hold a full row and be a multiple of the sample size, so that every row pointer
  // stays aligned. Writing !(factor > 0.0) refuses NaN as well as zero and negative factors.
  if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
      dstHeight <= 0 || srcStep < static_cast<std::size_t>(srcWidth) * px ||
      dstStep < static_cast<std::size_t>(dstWidth) * px || srcStep % sizeof(T) != 0 ||
      dstStep % sizeof(T) != 0 || !(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) ||
      !std::isfinite(yFactor)) {
    return ResizeStatus::kBadArgument;
  }
  // All the buffers are allocated before the first write to dst, so a kNoMemory result leaves the
  // destination untouched.
  try {
    Taps cols, rows;
    if (method == Method::kCubic) {
      MakeCubicTaps(srcWidth, dstWidth, xFactor, &cols);
      MakeCubicTaps(srcHeight, dstHeight, yFactor, &rows);
    } else {
      MakeAreaTaps(srcWidth, dstWidth, xFactor, &cols);
      MakeAreaTaps(srcHeight, dstHeight, yFactor, &rows);
    }
    // Counts samples, not pixels: the vertical pass can treat a row as one flat run, whatever the
    // channel count.
    const std::size_t lineFloats = static_cast<std::size_t>(dstWidth) * kChannels;
    // Horizontal pass over every source row, then the vertical pass per destination row.
    std::vector<float> horizontal(static_cast<size_t>(srcHeight) * lineFloats);
    const auto* srcBytes = reinterpret_cast<const unsigned char*>(src);
    const int cw = cols.width;
    for (int y = 0; y < srcHeight; ++y) {
      const T* row = reinterpret_cast<const T*>(srcBytes + y * srcStep);
      float* out = horizontal.data() + static_cast<size_t>(y) * lineFloats;
      const int* ix = cols.index.data();
      const float* w = cols.weight.data();
      // ix and w move on by one group of taps for each destination pixel.
      for (int x = 0; x < dstWidth; ++x, ix += cw, w += cw) {
        for (int c = 0; c < kChannels; ++c) {
          float acc = 0.0f;
          // The tap index counts pixels, so it is scaled by kChannels before the channel is added.
          for (int k = 0; k < cw; ++k) acc += w[k] * Sample<T>::Read(row[ix[k] * kChannels + c]);
          out[x * kChannels + c] = acc;
        }
      }
    }
    auto* dstBytes = reinterpret_cast<unsigned char*>(dst);
    const int rw = rows.width;
    std::vector<float> line(lineFloats);
    for (int y = 0; y < dstHeight; ++y) {
      const int* iy = rows.index.data() + static_cast<size_t>(y) * rw;
      const float* w = rows.weight.data() + static_cast<size_t>(y) * rw;
      std::fill(line.begin(), line.end(), 0.0f);
      for (int k = 0; k < rw; ++k) {
        // Area taps often end in zero weights; skipping them saves a pass over the whole row.
        if (w[k] == 0.0f) continue;
        const float* r = horizontal.data() + static_cast<size_t>(iy[k]) * lineFloats;
        const float wk = w[k];
        for (std::size_t x = 0; x < lineFloats; ++x) line[x] += wk * r[x];
      }
      T* out = reinterpret_cast<T*>(dstBytes + y * dstStep);
      for (std::size_t x = 0; x < lineFloats; ++x) out[x] = Sample<T>::Write(line[x]);
    }
  } catch (const std::bad_alloc&) {
    return ResizeStatus::kNoMemory;
  }
  return ResizeStatus::kOk;
}

}  // namespace

ResizeStatus ResizeCubic16u(const std::uint16_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::uint16_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor) {
  return Resize<std::uint16_t, 1>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                  dstStep, xFactor, yFactor, Method::kCubic);
}

ResizeStatus ResizeCubic16s(const std::int16_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::int16_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor) {
  return Resize<std::int16_t, 1>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                 dstStep, xFactor, yFactor, Method::kCubic);
}

ResizeStatus ResizeCubic8u(const std::uint8_t* src, int srcWidth, int srcHeight,
                           std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                           std::size_t dstStep, double xFactor, double yFactor) {
  return Resize<std::uint8_t, 1>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                 dstStep, xFactor, yFactor, Method::kCubic);
}

ResizeStatus ResizeCubic8s(const std::int8_t* src, int srcWidth, int srcHeight, std::size_t srcStep,
                           std::int8_t* dst, int dstWidth, int dstHeight, std::size_t dstStep,
                           double xFactor, double yFactor) {
  return Resize<std::int8_t, 1>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                dstStep, xFactor, yFactor, Method::kCubic);
}

// Area averaging, in which every source pixel under the destination pixel contributes in
// proportion to its overlap.
ResizeStatus ResizeSuper8u(const std::uint8_t* src, int srcWidth, int srcHeight,
                           std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                           std::size_t dstStep, double xFactor, double yFactor) {
  return Resize<std::uint8_t, 1>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                 dstStep, xFactor, yFactor, Method::kArea);
}

ResizeStatus ResizeCubic8u3(const std::uint8_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::uint8_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor) {
  return Resize<std::uint8_t, 3>(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight,
                                 dstStep, xFactor, yFactor, Method::kCubic);
}

// Copies whole pixels as bytes, so sample values are not interpreted and the steps need no
// alignment. Source rows are still being read while destination rows are written, so the two
// images must not overlap.
ResizeStatus ResizeNearest(const void* src, int srcWidth, int srcHeight, std::size_t srcStep,
                           void* dst, int dstWidth, int dstHeight, std::size_t dstStep,
                           int pixelBytes, double xFactor, double yFactor) {
  if (src == nullptr || dst == nullptr || pixelBytes < 1 || pixelBytes > 4 || srcWidth < 1 ||
      srcHeight < 1 || dstWidth < 1 || dstHeight < 1 ||
      srcStep < static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(pixelBytes) ||
      dstStep < static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(pixelBytes) ||
      !(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
    return ResizeStatus::kBadArgument;
  // Takes the source pixel under the destination pixel's centre: factor 0.5 sends d = 0, 1 to 1,
  // 3, and factor 2 sends d = 0, 1, 2 to 0, 0, 1. The limit is compared in double, before the
  // cast, so a very small factor cannot overflow int.
  auto pick = [](int d, double factor, int size) {
    const double s = std::floor((d + 0.5) / factor);
    return s < 0 ? 0 : s >= size ? size - 1 : static_cast<int>(s);
  };
  // The column choice is the same on every row, so it is worked out once; this is the only
  // allocation, and it comes before any write to dst.
  std::vector<int> cols;
  try {
    cols.resize(static_cast<std::size_t>(dstWidth));
  } catch (const std::bad_alloc&) {
    return ResizeStatus::kNoMemory;
  }
  for (int x = 0; x < dstWidth; ++x) cols[static_cast<std::size_t>(x)] = pick(x, xFactor, srcWidth);
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  const auto pb = static_cast<std::size_t>(pixelBytes);
  for (int y = 0; y < dstHeight; ++y) {
    const std::uint8_t* row = s + static_cast<std::size_t>(pick(y, yFactor, srcHeight)) * srcStep;
    std::uint8_t* out = d + static_cast<std::size_t>(y) * dstStep;
    for (int x = 0; x < dstWidth; ++x)
      for (std::size_t b = 0; b < pb; ++b)
        out[static_cast<std::size_t>(x) * pb + b] = row[static_cast<std::size_t>(cols[static_cast<std::size_t>(x)]) * pb + b];
  }
  return ResizeStatus::kOk;
}

}  // namespace plat
