/*
 * Scales 24-bit bitmap rows in two separable passes: each source row is first resampled to the
 * target width into a temporary buffer, then that buffer is resampled down its columns into the
 * destination. Both passes take their weights from tables built once per call, one entry per
 * destination column or row. The enlargers blend two source pixels, the reducers average the span
 * of source pixels that a destination pixel covers. The fixed-point pair carries 12-bit weights
 * through both passes, so its sums hold 24 fraction bits until the last shift. Source and
 * destination rows are padded to 4 bytes, the temporary rows are not.
 */
#include "viewer/ui/scale_rgb24.h"

#include <algorithm>
#include <cmath>

namespace w = plat::ui::win;

// A positive biHeight marks the rows as bottom-up. biSizeImage counts the row padding: a width of
// 5 needs 15 bytes per row but takes 16.
w::BITMAPINFOHEADER CreateRgb24Header(int width, int height) {
  w::BITMAPINFOHEADER h;
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = w::BI_RGB;
  h.biSizeImage = static_cast<DWORD>(Rgb24Stride(width) * height);
  return h;
}

namespace {

// Enlarging: pixel centres mapped onto the source, the two nearest source pixels blended.
void UpWeight(int i, int n, int m, int& first, double& f) {
  // With n = 4 and m = 2, pixels 1, 2 and 3 land at 0.25, 0.75 and 1.25. Pixel 0 lands at -0.25
  // and is clamped to 0, so it repeats the first source pixel.
  double pos = (i + 0.5) * m / n - 0.5;
  if (pos < 0) pos = 0;
  first = static_cast<int>(pos);
  f = pos - first;
  // There is no neighbour after the last source pixel, so it is taken whole; in the example above,
  // 1.25 becomes first = 1 with f = 0.
  if (first >= m - 1) {
    first = m - 1;
    f = 0;
  }
}

}  // namespace

// A non-positive n gives an empty table; a non-positive m gives n zeroed entries. Equal sizes take
// the enlarging branch, where pos comes out as i and f as 0, which makes a plain copy.
std::vector<ScaleWeight> BuildScaleWeights(int n, int m, bool normalize) {
  std::vector<ScaleWeight> out(static_cast<std::size_t>(std::max(n, 0)));
  if (n <= 0 || m <= 0) return out;
  if (n >= m) {
    for (int i = 0; i < n; ++i) {
      double f;
      UpWeight(i, n, m, out[i].first, f);
      // The callers may read the last pixel even when its weight is 0, so its index has to stay
      // inside the source.
      out[i].last = std::min(out[i].first + 1, m - 1);
      out[i].w0 = 1.0 - f;
      out[i].w1 = f;
    }
    return out;
  }
  // Reducing: destination pixel i covers [i m / n, (i + 1) m / n) of the source.
  const double scale = normalize ? static_cast<double>(n) / m : 1.0;
  // For n = 2 and m = 5 with normalize, pixel 0 covers [0, 2.5): first = 0, last = 2, w0 = 0.4 and
  // w1 = 0.5 x 0.4 = 0.2. The caller gives pixel 1, lying between, the weight n / m = 0.4, and the
  // total is 1.
  for (int i = 0; i < n; ++i) {
    const double a = static_cast<double>(i) * m / n;
    const double b = static_cast<double>(i + 1) * m / n;
    ScaleWeight& wt = out[i];
    wt.first = static_cast<int>(a);
    // The end b is exclusive, so b = 4.0 ends at pixel 3, while b = 2.5 still touches pixel 2.
    wt.last = std::min(static_cast<int>(std::ceil(b)) - 1, m - 1);
    if (wt.first == wt.last) {
      wt.w0 = (b - a) * scale;
      wt.w1 = 0;
    } else {
      wt.w0 = (wt.first + 1 - a) * scale;
      wt.w1 = (b - wt.last) * scale;
    }
  }
  return out;
}

std::vector<ScaleWeightFixed> BuildScaleWeightsFixed(int n, int m, bool normalize) {
  const std::vector<ScaleWeight> d = BuildScaleWeights(n, m, normalize);
  std::vector<ScaleWeightFixed> out(d.size());
  const bool up = n >= m;
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[i].first = d[i].first;
    out[i].last = d[i].last;
    out[i].w1 = static_cast<std::int32_t>(std::lround(d[i].w1 * 4096.0));
    // Enlarging weights sum to exactly 1.0.
    out[i].w0 = up ? 4096 - out[i].w1 : static_cast<std::int32_t>(std::lround(d[i].w0 * 4096.0));
  }
  return out;
}

namespace {

// Clamping comes after rounding, so a sum that floating-point error pushes just past 0 or 255
// cannot wrap around in the cast.
inline std::uint8_t ToByte(double v) {
  const long r = std::lround(v);
  return static_cast<std::uint8_t>(std::clamp(r, 0L, 255L));
}

// Separable passes: columns first into a buffer of sh rows x dw pixels, then rows.
bool UpDouble(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  // Unsuitable arguments are refused before anything is written to dst. One dimension may stay the
  // same while the other grows.
  if (!src || !dst || sw <= 0 || sh <= 0 || dw < sw || dh < sh) return false;
  const auto wx = BuildScaleWeights(dw, sw, false);
  const auto wy = BuildScaleWeights(dh, sh, false);
  const int ss = Rgb24Stride(sw), ds = Rgb24Stride(dw);
  // Unrounded doubles are kept between the passes, so rounding happens once, in ToByte.
  std::vector<double> tmp(static_cast<std::size_t>(sh) * dw * 3);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * ss;
    double* t = &tmp[static_cast<std::size_t>(y) * dw * 3];
    for (int x = 0; x < dw; ++x) {
      const ScaleWeight& k = wx[x];
      for (int c = 0; c < 3; ++c) {
        double v = k.w0 * row[k.first * 3 + c];
        if (k.w1 > 0.0001) v += k.w1 * row[k.last * 3 + c];
        t[x * 3 + c] = v;
      }
    }
  }
  // Second pass: k picks two temporary rows, and channels need no separate handling because
  // neighbours in a column are a whole row apart. The padding bytes of the destination rows are
  // not written.
  for (int y = 0; y < dh; ++y) {
    const ScaleWeight& k = wy[y];
    const double* t0 = &tmp[static_cast<std::size_t>(k.first) * dw * 3];
    const double* t1 = &tmp[static_cast<std::size_t>(k.last) * dw * 3];
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * ds;
    for (int i = 0; i < dw * 3; ++i) {
      double v = k.w0 * t0[i];
      if (k.w1 > 0.0001) v += k.w1 * t1[i];
      out[i] = ToByte(v);
    }
  }
  return true;
}

// The same two passes as UpDouble in integers. The first leaves values scaled by 4096, at most 255
// x 4096 = 1044480, which fits the 32-bit buffer.
bool UpFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw < sw || dh < sh) return false;
  const auto wx = BuildScaleWeightsFixed(dw, sw, false);
  const auto wy = BuildScaleWeightsFixed(dh, sh, false);
  const int ss = Rgb24Stride(sw), ds = Rgb24Stride(dw);
  std::vector<std::uint32_t> tmp(static_cast<std::size_t>(sh) * dw * 3);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * ss;
    std::uint32_t* t = &tmp[static_cast<std::size_t>(y) * dw * 3];
    for (int x = 0; x < dw; ++x) {
      const ScaleWeightFixed& k = wx[x];
      const std::uint8_t* p0 = row + k.first * 3;
      const std::uint8_t* p1 = row + k.last * 3;
      const auto w0 = static_cast<std::uint32_t>(k.w0), w1 = static_cast<std::uint32_t>(k.w1);
      t[x * 3] = w0 * p0[0] + w1 * p1[0];
      t[x * 3 + 1] = w0 * p0[1] + w1 * p1[1];
      t[x * 3 + 2] = w0 * p0[2] + w1 * p1[2];
    }
  }
  // Row weight x column weight is a 24-bit factor: the sum is shifted right by 24.
  for (int y = 0; y < dh; ++y) {
    const ScaleWeightFixed& k = wy[y];
    const std::uint32_t* t0 = &tmp[static_cast<std::size_t>(k.first) * dw * 3];
    const std::uint32_t* t1 = &tmp[static_cast<std::size_t>(k.last) * dw * 3];
    const auto w0 = static_cast<std::uint32_t>(k.w0), w1 = static_cast<std::uint32_t>(k.w1);
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * ds;
    for (int i = 0; i < dw * 3; ++i) {
      // Adding 1 << 23, half of the divisor 2^24, rounds to nearest. A white area gives 255 x 4096
      // x 4096 plus that half, which shifts down to exactly 255.
      const std::uint64_t v = static_cast<std::uint64_t>(w0) * t0[i] +
                              static_cast<std::uint64_t>(w1) * t1[i] + (1u << 23);
      out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(v >> 24, 255));
    }
  }
  return true;
}

// Sums one destination value: the first pixel by w0, those strictly between by middle, the last by
// w1. If first and last are the same pixel, w0 already holds its whole coverage, so the last term
// is skipped. The stride is 3 along a row and dw * 3 down a column.
template <class Weight, class Acc>
void Reduce1D(const Weight& k, const Acc* in, int stride, Acc* out, Acc middle) {
  // in points at the first source element of this channel sequence; stride between pixels.
  Acc v = k.w0 * in[static_cast<std::size_t>(k.first) * stride];
  for (int j = k.first + 1; j < k.last; ++j) v += middle * in[static_cast<std::size_t>(j) * stride];
  if (k.last > k.first) v += k.w1 * in[static_cast<std::size_t>(k.last) * stride];
  *out = v;
}

bool DownDouble(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  if (!src || !dst || dw <= 0 || dh <= 0 || dw > sw || dh > sh) return false;
  const auto wx = BuildScaleWeights(dw, sw, true);
  const auto wy = BuildScaleWeights(dh, sh, true);
  // The weight of a fully covered source pixel; it must match the normalized scale in the tables
  // or the brightness would shift. If a dimension keeps its size, the tables hold w0 = 1 and w1 =
  // 0 with no pixels between, and the values are copied.
  const double mx = static_cast<double>(dw) / sw, my = static_cast<double>(dh) / sh;
  const int ss = Rgb24Stride(sw), ds = Rgb24Stride(dw);
  std::vector<double> row(static_cast<std::size_t>(sw) * 3);
  std::vector<double> tmp(static_cast<std::size_t>(sh) * dw * 3);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * ss;
    // Widened to double so that Reduce1D can run on both passes with the same element type.
    for (int i = 0; i < sw * 3; ++i) row[i] = s[i];
    double* t = &tmp[static_cast<std::size_t>(y) * dw * 3];
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) Reduce1D(wx[x], &row[c], 3, &t[x * 3 + c], mx);
  }
  for (int y = 0; y < dh; ++y) {
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * ds;
    for (int i = 0; i < dw * 3; ++i) {
      double v;
      Reduce1D(wy[y], &tmp[i], dw * 3, &v, my);
      out[i] = ToByte(v);
    }
  }
  return true;
}

bool DownFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  if (!src || !dst || dw <= 0 || dh <= 0 || dw > sw || dh > sh) return false;
  const auto wx = BuildScaleWeightsFixed(dw, sw, true);
  const auto wy = BuildScaleWeightsFixed(dh, sh, true);
  // The fixed-point weight of a fully covered pixel, rounded like the table entries: 5 to 2 pixels
  // gives 1638.
  const auto mx = static_cast<std::int64_t>(std::lround(4096.0 * dw / sw));
  const auto my = static_cast<std::int64_t>(std::lround(4096.0 * dh / sh));
  const int ss = Rgb24Stride(sw), ds = Rgb24Stride(dw);
  std::vector<std::int64_t> tmp(static_cast<std::size_t>(sh) * dw * 3);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * ss;
    std::int64_t* t = &tmp[static_cast<std::size_t>(y) * dw * 3];
    for (int x = 0; x < dw; ++x) {
      const ScaleWeightFixed& k = wx[x];
      for (int c = 0; c < 3; ++c) {
        std::int64_t v = static_cast<std::int64_t>(k.w0) * s[k.first * 3 + c];
        for (int j = k.first + 1; j < k.last; ++j) v += mx * s[j * 3 + c];
        if (k.last > k.first) v += static_cast<std::int64_t>(k.w1) * s[k.last * 3 + c];
        t[x * 3 + c] = v;
      }
    }
  }
  for (int y = 0; y < dh; ++y) {
    const ScaleWeightFixed& k = wy[y];
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * ds;
    const std::size_t rs = static_cast<std::size_t>(dw) * 3;
    for (std::size_t i = 0; i < rs; ++i) {
      std::int64_t v = k.w0 * tmp[k.first * rs + i];
      for (int j = k.first + 1; j < k.last; ++j) v += my * tmp[j * rs + i];
      if (k.last > k.first) v += k.w1 * tmp[k.last * rs + i];
      // Rounds and drops the 24 fraction bits. A flat 200 reduced from 5 to 2 both ways is 200 x
      // 4095 x 4095, which still rounds to 200. The clamp below catches weight totals that
      // rounding left above 4096.
      v = (v + (1 << 23)) >> 24;
      out[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    }
  }
  return true;
}

}  // namespace

bool ScaleRgb24Up(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  return UpDouble(src, sw, sh, dst, dw, dh);
}
bool ScaleRgb24UpFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  return UpFixed(src, sw, sh, dst, dw, dh);
}
bool ScaleRgb24Down(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh) {
  return DownDouble(src, sw, sh, dst, dw, dh);
}
bool ScaleRgb24DownFixed(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw,
                         int dh) {
  return DownFixed(src, sw, sh, dst, dw, dh);
}
