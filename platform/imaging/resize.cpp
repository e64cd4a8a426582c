#include "platform/imaging/resize.h"

#include <cmath>
#include <new>
#include <vector>

namespace plat {
namespace {

constexpr double kA = -0.5;

double Kernel(double x) {
  x = std::fabs(x);
  if (x <= 1.0) return ((kA + 2.0) * x - (kA + 3.0)) * x * x + 1.0;
  if (x < 2.0) return ((kA * x - 5.0 * kA) * x + 8.0 * kA) * x - 4.0 * kA;
  return 0.0;
}

// Four source indices (clamped) and weights for every destination position on one axis.
struct Taps {
  std::vector<int> index;
  std::vector<float> weight;
};

void MakeTaps(int srcSize, int dstSize, double factor, Taps* taps) {
  taps->index.resize(static_cast<size_t>(dstSize) * 4);
  taps->weight.resize(static_cast<size_t>(dstSize) * 4);
  for (int d = 0; d < dstSize; ++d) {
    const double s = (d + 0.5) / factor - 0.5;
    const double base = std::floor(s);
    const double t = s - base;
    const long long i0 = static_cast<long long>(base);
    for (int k = 0; k < 4; ++k) {
      long long i = i0 - 1 + k;
      if (i < 0) i = 0;
      if (i >= srcSize) i = srcSize - 1;
      taps->index[static_cast<size_t>(d) * 4 + k] = static_cast<int>(i);
      taps->weight[static_cast<size_t>(d) * 4 + k] = static_cast<float>(Kernel(t + 1.0 - k));
    }
  }
}

std::uint16_t Saturate(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(v + 0.5f);
}

}  // namespace

ResizeStatus ResizeCubic16u(const std::uint16_t* src, int srcWidth, int srcHeight,
                            std::size_t srcStep, std::uint16_t* dst, int dstWidth, int dstHeight,
                            std::size_t dstStep, double xFactor, double yFactor) {
  if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
      dstHeight <= 0 || srcStep < static_cast<std::size_t>(srcWidth) * 2 ||
      dstStep < static_cast<std::size_t>(dstWidth) * 2 || (srcStep & 1) != 0 ||
      (dstStep & 1) != 0 || !(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) ||
      !std::isfinite(yFactor)) {
    return ResizeStatus::kBadArgument;
  }
  try {
    Taps cols, rows;
    MakeTaps(srcWidth, dstWidth, xFactor, &cols);
    MakeTaps(srcHeight, dstHeight, yFactor, &rows);

    // Horizontal pass over every source row, then the vertical pass per destination row.
    std::vector<float> horizontal(static_cast<size_t>(srcHeight) * dstWidth);
    const auto* srcBytes = reinterpret_cast<const unsigned char*>(src);
    for (int y = 0; y < srcHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint16_t*>(srcBytes + y * srcStep);
      float* out = horizontal.data() + static_cast<size_t>(y) * dstWidth;
      const int* ix = cols.index.data();
      const float* w = cols.weight.data();
      for (int x = 0; x < dstWidth; ++x, ix += 4, w += 4) {
        out[x] = w[0] * row[ix[0]] + w[1] * row[ix[1]] + w[2] * row[ix[2]] + w[3] * row[ix[3]];
      }
    }
    auto* dstBytes = reinterpret_cast<unsigned char*>(dst);
    for (int y = 0; y < dstHeight; ++y) {
      const int* iy = rows.index.data() + static_cast<size_t>(y) * 4;
      const float* w = rows.weight.data() + static_cast<size_t>(y) * 4;
      const float* r0 = horizontal.data() + static_cast<size_t>(iy[0]) * dstWidth;
      const float* r1 = horizontal.data() + static_cast<size_t>(iy[1]) * dstWidth;
      const float* r2 = horizontal.data() + static_cast<size_t>(iy[2]) * dstWidth;
      const float* r3 = horizontal.data() + static_cast<size_t>(iy[3]) * dstWidth;
      auto* out = reinterpret_cast<std::uint16_t*>(dstBytes + y * dstStep);
      for (int x = 0; x < dstWidth; ++x) {
        out[x] = Saturate(w[0] * r0[x] + w[1] * r1[x] + w[2] * r2[x] + w[3] * r3[x]);
      }
    }
  } catch (const std::bad_alloc&) {
    return ResizeStatus::kNoMemory;
  }
  return ResizeStatus::kOk;
}

}  // namespace plat
