/*
 * Runs mask filters over the interior of a one-channel image and leaves the border samples of dst
 * as they were. Usable guards each mask filter, which returns silently when it refuses, and
 * InteriorOf supplies the loop bounds. Box means use running sums, medians an exchange network for
 * size 3 and a partial sort for other sizes, minima and maxima a row pass followed by a column
 * pass. The public functions choose the sample type, and no state lasts between calls.
 */
#include "platform/imaging/neighbourhood.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace plat {

namespace {

struct Interior {
  int x0, y0, width, height;  // first column and row, counts
};

// Trims half the mask from both sides, for even sizes too: a width of 10 gives columns 1 to 8 with
// a mask of 3, and columns 2 to 7 with a mask of 4.
Interior InteriorOf(int width, int height, int maskWidth, int maskHeight) {
  const int ax = maskWidth / 2, ay = maskHeight / 2;
  return Interior{ax, ay, width - 2 * ax, height - 2 * ay};
}

bool Usable(const void* src, const void* dst, int width, int height, int mw, int mh) {
  return src && dst && mw >= 1 && mh >= 1 && HasInterior(width, height, mw, mh);
}

// Both factors are widened before the multiplication, so large images do not overflow int. Neither
// coordinate may be negative.
std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// Floor of a / b for b > 0.
long long FloorDiv(long long a, long long b) {
  // C++ division truncates towards zero, so a negative quotient with a remainder needs one less:
  // -7 / 2 gives -3, and the floor is -4.
  const long long q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Box sums by running column sums; out(x, y) receives the sum of the mask of interior sample
// (x, y).
template <class T, class Acc, class Out>
void BoxSums(const T* src, int width, int height, int size, Out out) {
  const Interior in = InteriorOf(width, height, size, size);
  const int a = size / 2;
  // column[x] holds the sum of the mask's rows at column x. It starts with rows 0 to size - 1, the
  // mask of the first interior row, so the cost per sample does not grow with the mask.
  std::vector<Acc> column(static_cast<std::size_t>(width), Acc(0));
  for (int r = 0; r < size; ++r) {
    const T* row = src + Index(0, r, width);
    for (int x = 0; x < width; ++x) column[static_cast<std::size_t>(x)] += static_cast<Acc>(row[x]);
  }
  for (int y = in.y0; y < in.y0 + in.height; ++y) {
    // One row down, the row entering the mask is added and the one leaving it subtracted: with
    // size 3, going to y = 2 adds row 3 and drops row 0.
    if (y > in.y0) {
      const T* add = src + Index(0, y - a + size - 1, width);
      const T* sub = src + Index(0, y - a - 1, width);
      for (int x = 0; x < width; ++x) {
        column[static_cast<std::size_t>(x)] +=
            static_cast<Acc>(add[x]) - static_cast<Acc>(sub[x]);
      }
    }
    // The sum is rebuilt on each row from the first size columns, then slides sideways in the same
    // manner as the column sums.
    Acc sum(0);
    for (int c = 0; c < size; ++c) sum += column[static_cast<std::size_t>(c)];
    for (int x = in.x0; x < in.x0 + in.width; ++x) {
      if (x > in.x0) {
        sum += column[static_cast<std::size_t>(x - a + size - 1)] -
               column[static_cast<std::size_t>(x - a - 1)];
      }
      out(x, y, sum);
    }
  }
}

template <class T>
void BoxMeanInt(const T* src, T* dst, int width, int height, int size) {
  if (!Usable(src, dst, width, height, size, size)) return;
  const long long n = static_cast<long long>(size) * size;
  BoxSums<T, long long>(src, width, height, size, [&](int x, int y, long long sum) {
    // floor((2 * sum + n) / 2n) is the mean rounded half up in whole numbers. With size 2, n is 4:
    // a sum of -6 (mean -1.5) gives floor(-8 / 8) = -1, and a sum of -7 gives floor(-10 / 8) = -2.
    dst[Index(x, y, width)] = static_cast<T>(FloorDiv(2 * sum + n, 2 * n));
  });
}

// Median of 9 by a min/max exchange network.
template <class T>
void Sort2(T& a, T& b) {
  // Both results are taken before either reference is overwritten.
  const T lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

template <class T>
T Median9(T p0, T p1, T p2, T p3, T p4, T p5, T p6, T p7, T p8) {
  // The order of the exchanges matters, and so does the order of arguments: the first one receives
  // the smaller value, so Sort2(p4, p2) leaves the minimum in p4. Only p4 is meaningful at the
  // end; the rest are not fully sorted. The parameters are copies, so the image is not disturbed.
  Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
  Sort2(p0, p1); Sort2(p3, p4); Sort2(p6, p7);
  Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
  Sort2(p0, p3); Sort2(p5, p8); Sort2(p4, p7);
  Sort2(p3, p6); Sort2(p1, p4); Sort2(p2, p5);
  Sort2(p4, p7); Sort2(p4, p2); Sort2(p6, p4);
  Sort2(p4, p2);
  return p4;
}

template <class T>
void MedianInt(const T* src, T* dst, int width, int height, int size) {
  if (!Usable(src, dst, width, height, size, size)) return;
  const Interior in = InteriorOf(width, height, size, size);
  const int a = size / 2;
  std::vector<T> window(static_cast<std::size_t>(size) * size);
  // For 9 samples this is index 4, the true middle; for 16 it is index 8, the upper of the middle
  // pair.
  const std::size_t mid = window.size() / 2;
  if (size == 3) {
    // Row by row, so that the exchange network runs on whole vectors.
    for (int y = in.y0; y < in.y0 + in.height; ++y) {
      const T* r0 = src + Index(0, y - 1, width);
      const T* r1 = r0 + width;
      const T* r2 = r1 + width;
      T* d = dst + Index(0, y, width);
      // These bounds are the interior columns for size 3, where the anchor is 1.
      for (int x = 1; x < width - 1; ++x) {
        d[x] = Median9(r0[x - 1], r0[x], r0[x + 1], r1[x - 1], r1[x], r1[x + 1], r2[x - 1], r2[x],
                       r2[x + 1]);
      }
    }
    return;
  }
  for (int y = in.y0; y < in.y0 + in.height; ++y) {
    for (int x = in.x0; x < in.x0 + in.width; ++x) {
      std::size_t k = 0;
      for (int r = 0; r < size; ++r) {
        const T* row = src + Index(x - a, y - a + r, width);
        for (int c = 0; c < size; ++c) window[k++] = row[c];
      }
      // nth_element puts the value of sorted rank mid in its place and shuffles the others, so the
      // window is refilled for every sample.
      std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(mid), window.end());
      dst[Index(x, y, width)] = window[mid];
    }
  }
}

// The extreme of a rectangle is the extreme of its rows' extremes, so two passes of size steps
// replace size * size comparisons. pick must therefore give the same result in any grouping.
template <class Pick>
void Extreme32f(const float* src, float* dst, int width, int height, int size, Pick pick) {
  if (!Usable(src, dst, width, height, size, size)) return;
  const Interior in = InteriorOf(width, height, size, size);
  const int a = size / 2;
  // Rows first: the extreme over the mask's columns of every row, for the interior columns.
  std::vector<float> rows(static_cast<std::size_t>(in.width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // s starts at the leftmost column of the first mask, so t[x] gathers s[x] to s[x + size - 1].
    // With size 3, t[0] covers columns 0 to 2 and belongs to image column 1.
    const float* s = src + Index(in.x0 - a, y, width);
    float* t = rows.data() + Index(0, y, in.width);
    std::copy(s, s + in.width, t);
    for (int c = 1; c < size; ++c) {
      for (int x = 0; x < in.width; ++x) t[x] = pick(t[x], s[x + c]);
    }
  }
  for (int y = in.y0; y < in.y0 + in.height; ++y) {
    float* d = dst + Index(in.x0, y, width);
    // The buffer keeps all image rows but only interior columns, hence the stride in.width; row y
    // - a is the top of the mask.
    const float* t = rows.data() + Index(0, y - a, in.width);
    std::copy(t, t + in.width, d);
    for (int r = 1; r < size; ++r) {
      const float* u = t + static_cast<std::size_t>(r) * static_cast<std::size_t>(in.width);
      for (int x = 0; x < in.width; ++x) d[x] = pick(d[x], u[x]);
    }
  }
}

}  // namespace

bool HasInterior(int width, int height, int maskWidth, int maskHeight) {
  if (width <= 0 || height <= 0 || maskWidth < 1 || maskHeight < 1) return false;
  if (maskWidth > width || maskHeight > height) return false;
  // An even mask as large as the image passes the test above but leaves nothing: width 4 with mask
  // 4 gives 4 - 2 * 2 = 0 columns.
  const Interior in = InteriorOf(width, height, maskWidth, maskHeight);
  return in.width > 0 && in.height > 0;
}

void Correlate32f(const float* src, float* dst, int width, int height, const float* kernel,
                  int kernelWidth, int kernelHeight) {
  if (!kernel || !Usable(src, dst, width, height, kernelWidth, kernelHeight)) return;
  const Interior in = InteriorOf(width, height, kernelWidth, kernelHeight);
  const int ax = kernelWidth / 2, ay = kernelHeight / 2;
  for (int y = in.y0; y < in.y0 + in.height; ++y) {
    float* d = dst + Index(in.x0, y, width);
    // The taps are accumulated into d, so the row is cleared first.
    std::fill(d, d + in.width, 0.0f);
    for (int r = 0; r < kernelHeight; ++r) {
      const float* s = src + Index(in.x0 - ax, y - ay + r, width);
      for (int c = 0; c < kernelWidth; ++c) {
        const float k = kernel[static_cast<std::size_t>(r) * kernelWidth + c];
        // Skipping zero coefficients saves a pass, and keeps a NaN or infinity under a zero weight
        // out of the result.
        if (k == 0.0f) continue;
        const float* sc = s + c;
        for (int x = 0; x < in.width; ++x) d[x] += k * sc[x];
      }
    }
  }
}

void BoxMean16u(const std::uint16_t* src, std::uint16_t* dst, int width, int height, int size) {
  BoxMeanInt(src, dst, width, height, size);
}

void BoxMean16s(const std::int16_t* src, std::int16_t* dst, int width, int height, int size) {
  BoxMeanInt(src, dst, width, height, size);
}

void BoxMean32f(const float* src, float* dst, int width, int height, int size) {
  if (!Usable(src, dst, width, height, size, size)) return;
  const double n = static_cast<double>(size) * size;
  // Samples must be finite: the running sums subtract what leaves the mask, and a NaN or infinity
  // cannot be subtracted out again.
  BoxSums<float, double>(src, width, height, size, [&](int x, int y, double sum) {
    dst[Index(x, y, width)] = static_cast<float>(sum / n);
  });
}

void Median16u(const std::uint16_t* src, std::uint16_t* dst, int width, int height, int size) {
  MedianInt(src, dst, width, height, size);
}

void Median16s(const std::int16_t* src, std::int16_t* dst, int width, int height, int size) {
  MedianInt(src, dst, width, height, size);
}

void Minimum32f(const float* src, float* dst, int width, int height, int size) {
  Extreme32f(src, dst, width, height, size, [](float a, float b) { return std::min(a, b); });
}

void Maximum32f(const float* src, float* dst, int width, int height, int size) {
  Extreme32f(src, dst, width, height, size, [](float a, float b) { return std::max(a, b); });
}

void AddWeightedDifference32f(float* a, const float* b, long long count, float factor) {
  if (!a || !b) return;
  // Works in place and pushes a away from b for a positive factor: a = 10, b = 8 and factor 0.5
  // give 11. A count of zero or less changes nothing.
  for (long long i = 0; i < count; ++i) a[i] = a[i] + factor * (a[i] - b[i]);
}

}  // namespace plat
