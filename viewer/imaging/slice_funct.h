// The typed slice functions: tSliceFunct over the working pixel type, the stored pixel type,
// the index type and four flags. Operations that depend only on the working type and its
// cleaning flag live in tSlicePixelOps, so the classes that differ only in their stored
// arguments share them. Included by the factory and the tests only.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/imaging/resize.h"
#include "viewer/imaging/basic_lut.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/zoom.h"

// Runs work over [0, rows) in row bands: on the caller's thread alone for small jobs, else
// split between the caller and a small pool started once; returns when every band is done.
// One job at a time: other callers wait.
void RunRowBands(int rows, std::int64_t pixels, const std::function<void(int, int)>& work);

namespace slicefunc_detail {

// Colour pixels are marked by the type std::uint32_t, although a plane stores 3 bytes per pixel
// for them. Code that tests this flag must therefore step by 3 and not by sizeof(T).
template <class T>
inline constexpr bool kIsColor = std::is_same_v<T, std::uint32_t>;

// The cleaning rule of a pixel type: thresholds and bounds narrowed to the type, comparisons
// made in it.
template <class T, bool bClean>
struct SCleanReader {
  // The working class fills these fields from its pixel info and clean thresholds, the stored
  // class from the stored half of the same info. The defaults of zero last only until Init has
  // run.
  T mask{};
  T signBit{};
  T signExtension{};
  T minValue{};
  T maxValue{};
  T upper{};
  T lower{};

  // The int arguments are narrowed to T here, once, so that operator() compares values of one
  // width. A limit that T cannot hold wraps at this point.
  void Init(int m, int sb, int se, int mn, int mx, int up, int lo) {
    mask = static_cast<T>(m);
    signBit = static_cast<T>(sb);
    signExtension = static_cast<T>(se);
    minValue = static_cast<T>(mn);
    maxValue = static_cast<T>(mx);
    upper = static_cast<T>(up);
    lower = static_cast<T>(lo);
  }

  // Turns a raw element into the value that the statistics, histograms and zoom passes work with.
  // Without cleaning, and for colour whatever the flag says, the element is only widened.
  std::int32_t operator()(T raw) const {
    if constexpr (!bClean || kIsColor<T>) {
      return static_cast<std::int32_t>(raw);
    } else if constexpr (std::is_unsigned_v<T>) {
      // An unsigned type needs just the upper limit: with a maximum of 4095 a raw 5000 reads as
      // 4095. The sign fields, the mask and the minimum play no part.
      return raw < maxValue ? raw : maxValue;
    } else {
      T v = raw;
      // The sign must be extended before the range tests, or a negative value in a narrow field
      // would look like a large positive one. With sign bit 0x0800 and extension 0xF000, raw
      // 0x0FFF becomes 0xFFFF, which is -1 in 16 bits.
      if ((v & signBit) != 0) v = static_cast<T>(v | signExtension);
      // A value a little past the maximum is pinned to it, one at or past the threshold is taken
      // to carry foreign bits and is masked. With maximum 1000 and upper 1100, 1050 gives 1000,
      // while 1100 gives 1100 & mask. The result still goes through the minimum test below, which
      // works the same way downwards.
      if (v > maxValue) v = v < upper ? maxValue : static_cast<T>(v & mask);
      if (v < minValue) v = v > lower ? minValue : static_cast<T>(v & mask);
      return v;
    }
  }
};

// The first byte lands in the low bits: bytes 0x10, 0x20, 0x30 give 0x302010. The result fits in
// 24 bits, so it is not negative, and GatherColor and ZoomColumns split it again in the same
// order.
inline std::int32_t ReadColor(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
}

// Statistics, extremes and positions of the pixels a measurement takes, in scan order.
struct SAccumulator {
  // The sums and the count are the ready result. The extremes are kept as doubles beside them and
  // mean something only once `any` is set.
  SRegionStatistics stats;
  bool any = false;
  double minimum = 0;
  double maximum = 0;
  SPixelPosition minPos;
  SPixelPosition maxPos;

  void Take(double v, int x, int yFromBottom) {
    stats.sum += v;
    stats.sumSquares += v * v;
    stats.count += 1;
    Extreme(v, x, yFromBottom);
  }
  // The first pixel seeds both extremes and both positions. After that the comparisons are strict,
  // so among equal values the one met first keeps its position, which makes the scan order part of
  // the result.
  void Extreme(double v, int x, int yFromBottom) {
    if (!any) {
      any = true;
      minimum = maximum = v;
      minPos = maxPos = {x, yFromBottom};
      return;
    }
    if (v < minimum) {
      minimum = v;
      minPos = {x, yFromBottom};
    }
    if (v > maximum) {
      maximum = v;
      maxPos = {x, yFromBottom};
    }
  }
  // Null pointers are skipped, so a caller passes just the outputs it wants. When no pixel was
  // taken the extremes come out as 0 and the positions as default ones, not as leftovers from the
  // caller.
  void Write(int* mn, int* mx, SPixelPosition* mnPos, SPixelPosition* mxPos) const {
    if (mn != nullptr) *mn = any ? static_cast<int>(minimum) : 0;
    if (mx != nullptr) *mx = any ? static_cast<int>(maximum) : 0;
    if (mnPos != nullptr) *mnPos = any ? minPos : SPixelPosition{};
    if (mxPos != nullptr) *mxPos = any ? maxPos : SPixelPosition{};
  }
};

// The sum of a tap's weighted samples: all four taps when they lie inside [0, length), else
// only the taps of non-zero weight that do.
template <class F>
inline std::int64_t TapSum(const STapRecord& t, int length, F sample) {
  // Returns the undivided sum; the caller divides by t.sum after testing it for zero. With weights
  // -1, 9, 9, -1 and samples 100, 100, 200, 200 the sum is 2400, and 2400 / 16 = 150. The products
  // are widened to 64 bits first.
  if (t.index >= 0 && t.index + 3 < length) {
    return static_cast<std::int64_t>(sample(t.index)) * t.w0 +
           static_cast<std::int64_t>(sample(t.index + 1)) * t.w1 +
           static_cast<std::int64_t>(sample(t.index + 2)) * t.w2 +
           static_cast<std::int64_t>(sample(t.index + 3)) * t.w3;
  }
  const int w[4] = {t.w0, t.w1, t.w2, t.w3};
  std::int64_t acc = 0;
  for (int k = 0; k < 4; ++k) {
    const int at = t.index + k;
    // A tap that falls outside contributes nothing, yet the caller still divides by the full
    // t.sum. Its weight is not shared out among the remaining taps.
    if (w[k] != 0 && at >= 0 && at < length) acc += static_cast<std::int64_t>(sample(at)) * w[k];
  }
  return acc;
}

// The four 3-byte pixels of a tap as 12 bytes; taps outside [0, length) are zero.
template <class F>
inline void GatherColor(const STapRecord& t, int length, F pixel, std::uint8_t out[12]) {
  // The weighting routine expects four adjacent pixels in memory, so a tap that crosses an edge,
  // or whose samples are packed in a table, is copied into this small buffer first. Outside taps
  // count as black.
  for (int k = 0; k < 4; ++k) {
    const int at = t.index + k;
    if (at >= 0 && at < length) {
      const std::int32_t v = pixel(at);
      out[3 * k] = static_cast<std::uint8_t>(v);
      out[3 * k + 1] = static_cast<std::uint8_t>(v >> 8);
      out[3 * k + 2] = static_cast<std::uint8_t>(v >> 16);
    } else {
      out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = 0;
    }
  }
}

// Rows and columns of a rectangle clamped into the frame.
struct SClamp {
  // Half-open ranges: top and left are included, bottom and right are not.
  int top, bottom, left, right;
  bool Empty() const { return top >= bottom || left >= right; }
};
// A rectangle wholly outside the frame comes back inverted, not as zeros: left 12 in a frame of 10
// columns gives left 12, right 10. Loops written with < then do no work, and Empty() reports it.
inline SClamp ClampRect(const plat::ui::Rect& r, int columns, int rows) {
  return {std::max(r.top, 0), std::min(r.bottom, rows), std::max(r.left, 0),
          std::min(r.right, columns)};
}

}  // namespace slicefunc_detail

template <class TPixel, bool bClean>
class tSlicePixelOps : public SliceFunc {
 public:
  static constexpr bool kColor = slicefunc_detail::kIsColor<TPixel>;
  static constexpr bool kSigned = std::is_signed_v<TPixel>;
  // Bytes of one working pixel in the planes.
  static constexpr int kBytes = kColor ? 3 : static_cast<int>(sizeof(TPixel));

  tSlicePixelOps(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom,
                 cfc::sharable* keeper)
      : SliceFunc(source, info, zoom, keeper) {
    // The limits are copied into m_read here, so a later change to *info would not reach the
    // reader. The two thresholds are members of the base class, whose constructor has already run
    // by this line.
    m_read.Init(info->mask, info->signBit, info->signExtension, info->minValue, info->maxValue,
                m_nUpperCleanThreshold, m_nLowerCleanThreshold);
  }

  void SetSourceInfo(int first, int second) override {
    m_nSourceInfoFirst = first;
    m_nSourceInfoSecond = second;
  }
  int GetSourceInfoFirst() override { return m_nSourceInfoFirst; }
  int GetSourceInfoSecond() override { return m_nSourceInfoSecond; }

  // ---- pixel reading ----

  std::int32_t ReadPixel(int index) override {
    // The index counts elements in memory order, bottom image row first, with no flip applied.
    // Without a source or plane, or for an index outside the plane, the answer is 0, which a
    // caller cannot tell from a real pixel of value 0.
    CLayerPtr layer = m_pSource != nullptr ? m_pSource->OpenWorkingPlane() : nullptr;
    if (!layer || layer->GetData() == nullptr || index < 0 ||
        static_cast<std::size_t>(index + 1) * kBytes > layer->GetSize()) {
      return 0;
    }
    if constexpr (kColor) {
      return slicefunc_detail::ReadColor(layer->GetData() + 3 * static_cast<std::size_t>(index)) &
             0xFFFF;
    } else {
      return m_read(reinterpret_cast<const TPixel*>(layer->GetData())[index]);
    }
  }

  // ---- region statistics ----

  SRegionStatistics GetRectStatistics(const plat::ui::Rect& rect, const plat::ui::Rgn* region,
                                      int* minimum, int* maximum, SPixelPosition* minPos,
                                      SPixelPosition* maxPos) override {
    // Takes the pixels that lie in the rectangle and, if a region is given, in the region as well.
    // When the plane cannot be opened, empty statistics are returned and nothing is written
    // through the output pointers.
    SFrame f = OpenFrame();
    if (!f.ok) return {};
    slicefunc_detail::SAccumulator acc;
    const auto c = slicefunc_detail::ClampRect(rect, f.columns, f.rows);
    if (region == nullptr) {
      for (int y = c.top; y < c.bottom; ++y) {
        TakeRow(acc, f, y, c.left, c.right);
      }
    } else {
      // The region's rectangles, read once; per row its spans in ascending columns.
      const std::vector<plat::ui::Rect> rects = region->Rects();
      std::vector<std::pair<int, int>> spans;
      for (int y = c.top; y < c.bottom; ++y) {
        spans.clear();
        for (const plat::ui::Rect& r : rects) {
          if (y < r.top || y >= r.bottom) continue;
          const int l = std::max(r.left, c.left);
          const int e = std::min(r.right, c.right);
          if (l < e) spans.emplace_back(l, e);
        }
        // Sorting the spans lets one running column, `done`, keep overlapping rectangles from
        // counting a pixel twice. Spans [2, 6) and [4, 9) are taken as 2..5 and then 6..8. A span
        // wholly inside an earlier one becomes empty, and TakeRow ignores it. Sorting also keeps
        // the column order that decides between equal extremes.
        std::sort(spans.begin(), spans.end());
        int done = c.left;
        for (const auto& [l, e] : spans) {
          TakeRow(acc, f, y, std::max(l, done), e);
          done = std::max(done, e);
        }
      }
    }
    acc.Write(minimum, maximum, minPos, maxPos);
    return acc.stats;
  }

  // Solves the ellipse equation for the two column crossings of each row and takes the pixels
  // between them. The lengths a and b are the half axes; the axis of a points along (cos, -sin) in
  // columns and rows. The rectangle supplies the centre and limits the rows, but the columns are
  // limited by the frame alone.
  SRegionStatistics GetRotatedEllipseStatistics(const plat::ui::Rect& rect, double a, double b,
                                                double angle, int* minimum, int* maximum,
                                                SPixelPosition* minPos,
                                                SPixelPosition* maxPos) override {
    SFrame f = OpenFrame();
    if (!f.ok) return {};
    slicefunc_detail::SAccumulator acc;
    const int cx = (rect.left + rect.right) / 2;
    const int cy = (rect.top + rect.bottom) / 2;
    const double s = std::sin(angle);
    const double co = std::cos(angle);
    // With dx and dy measured from the centre, the outline is C dx^2 + D dx dy + P dy^2 = L, a
    // quadratic in dx once the row is fixed.
    const double C = b * b * co * co + a * a * s * s;
    const double D = 2 * a * a * s * co - 2 * b * b * s * co;
    const double P = b * b * s * s + a * a * co * co;
    const double L = a * a * b * b;
    const auto c = slicefunc_detail::ClampRect(rect, f.columns, f.rows);
    // A degenerate ellipse (2C = 0) has no crossings.
    if (C != 0.0) {
      for (int y = c.top; y < c.bottom; ++y) {
        const double dy = y - cy;
        // The discriminant of that quadratic; a negative one means the row misses the ellipse.
        // With a = 10, b = 5, angle 0 and dy = 3: C = 25, D = 0, P = 100, L = 2500, so R = 160000,
        // S = 400 and the crossings are 400 / 50 = 8 columns either side of the centre.
        const double R = D * D * dy * dy - 4 * C * (P * dy * dy - L);
        if (R < 0) continue;
        const double S = std::sqrt(R);
        const int xA = cx + static_cast<int>(std::round((S - D * dy) / (2 * C)));
        const int xB = cx + static_cast<int>(std::round((-D * dy - S) / (2 * C)));
        // The range is half-open, so the right crossing itself is left out: crossings at cx - 8
        // and cx + 8 take 16 columns. Clamping both ends to [0, columns] leaves a span beside the
        // frame empty.
        const int start = std::clamp(std::min(xA, xB), 0, f.columns);
        const int end = std::clamp(std::max(xA, xB), 0, f.columns);
        TakeRow(acc, f, y, start, end);
      }
    }
    acc.Write(minimum, maximum, minPos, maxPos);
    return acc.stats;
  }

  // The ellipse that fills the rectangle, taken row by row. The span is computed from the
  // unclipped rectangle and cut to the frame afterwards, so an ellipse that hangs over an edge
  // keeps its shape.
  SRegionStatistics GetEllipseStatistics(const plat::ui::Rect& rect, int* minimum, int* maximum,
                                         SPixelPosition* minPos, SPixelPosition* maxPos) override {
    SFrame f = OpenFrame();
    if (!f.ok) return {};
    slicefunc_detail::SAccumulator acc;
    const auto c = slicefunc_detail::ClampRect(rect, f.columns, f.rows);
    for (int y = c.top; y < c.bottom; ++y) {
      int first, end;
      EllipseSpan(rect, y, first, end);
      TakeRow(acc, f, y, std::max(first, c.left), std::min(end, c.right));
    }
    acc.Write(minimum, maximum, minPos, maxPos);
    return acc.stats;
  }

  // Runs are taken in the order of the list and are not merged: a pixel covered by two runs counts
  // twice, and equal extremes go to the earlier run. Runs on rows outside the frame are skipped.
  SRegionStatistics GetRunStatistics(const std::vector<SPixelRun>& runs, int* minimum, int* maximum,
                                     SPixelPosition* minPos, SPixelPosition* maxPos) override {
    SFrame f = OpenFrame();
    if (!f.ok) return {};
    slicefunc_detail::SAccumulator acc;
    for (const SPixelRun& run : runs) {
      if (run.row < 0 || run.row >= f.rows) continue;
      const int start = std::max(run.first, 0);
      const int end = std::min(run.end, f.columns - 1);
      TakeRow(acc, f, run.row, start, end);
    }
    acc.Write(minimum, maximum, minPos, maxPos);
    return acc.stats;
  }

  // The outputs are cleared before anything can fail, so each early return leaves zeros and
  // default positions behind.
  void GetRectMinMax(const plat::ui::Rect& rect, int& minimum, int& maximum, SPixelPosition* minPos,
                     SPixelPosition* maxPos) override {
    minimum = maximum = 0;
    if (minPos != nullptr) *minPos = {};
    if (maxPos != nullptr) *maxPos = {};
    SFrame f = OpenFrame();
    if (!f.ok) return;
    const auto c = slicefunc_detail::ClampRect(rect, f.columns, f.rows);
    if (c.Empty()) return;
    std::int32_t mn = f.At(c.left, c.top, *this);
    std::int32_t mx = mn;
    for (int y = c.top; y < c.bottom; ++y) {
      for (int x = c.left; x < c.right; ++x) {
        const std::int32_t v = f.At(x, y, *this);
        if (v < mn) {
          mn = v;
          if (minPos != nullptr) *minPos = {x, f.rows - y};
        }
        if (v > mx) {
          mx = v;
          if (maxPos != nullptr) *maxPos = {x, f.rows - y};
        }
      }
    }
    minimum = mn;
    maximum = mx;
  }

  // Tests each pixel of the clipped rectangle against the ellipse of the unclipped one, so
  // clipping at the frame does not bend the outline. The outputs are cleared first, as the early
  // returns rely on it.
  void GetEllipseMinMax(const plat::ui::Rect& rect, int& minimum, int& maximum,
                        SPixelPosition* minPos, SPixelPosition* maxPos) override {
    minimum = maximum = 0;
    if (minPos != nullptr) *minPos = {};
    if (maxPos != nullptr) *maxPos = {};
    SFrame f = OpenFrame();
    if (!f.ok) return;
    const int top = std::clamp(rect.top, 0, f.rows);
    const int bottom = std::clamp(rect.bottom, 0, f.rows);
    const int left = std::clamp(rect.left, 0, f.columns);
    const int right = std::clamp(rect.right, 0, f.columns);
    if (right - left == 0 || bottom - top == 0) return;
    const int cx = std::min((left + right) / 2, f.columns - 1);
    const int cy = std::min((top + bottom) / 2, f.rows - 1);
    // The centre pixel is the starting value, so an ellipse too thin to contain a pixel still
    // reports something. An inverted rectangle passes the zero test above but runs no loop, and
    // then the centre alone is the result.
    std::int32_t mn = f.At(cx, cy, *this);
    std::int32_t mx = mn;
    SPixelPosition mnAt{cx, f.rows - cy};
    SPixelPosition mxAt = mnAt;
    if (top < bottom) {
      for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
          if (!InEllipse(rect, x, y)) continue;
          const std::int32_t v = f.At(x, y, *this);
          if (v < mn) {
            mn = v;
            mnAt = {x, f.rows - y};
          }
          if (v > mx) {
            mx = v;
            mxAt = {x, f.rows - y};
          }
        }
      }
    }
    minimum = mn;
    maximum = mx;
    if (minPos != nullptr) *minPos = mnAt;
    if (maxPos != nullptr) *maxPos = mxAt;
  }

  // ---- extremes, histograms, value copies ----

  void GetFrameMinMax(int& minimum, int& maximum) override {
    // Scans as many elements as the plane's byte size holds and does not use the frame's rows and
    // columns. For colour the packed 3-byte values are compared, so the third byte weighs most.
    minimum = maximum = 0;
    CLayerPtr layer = m_pSource != nullptr ? m_pSource->OpenWorkingPlane() : nullptr;
    if (!layer || layer->GetData() == nullptr) return;
    const std::size_t count = layer->GetSize() / kBytes;
    if (count == 0) return;
    const std::uint8_t* data = layer->GetData();
    std::int32_t mn = Element(data, 0);
    std::int32_t mx = mn;
    for (std::size_t i = count; i-- > 0;) {
      const std::int32_t v = Element(data, i);
      if (v > mx) mx = v;
      if (v < mn) mn = v;
    }
    minimum = mn;
    maximum = mx;
  }

  // The histogram methods differ in the value that falls into bin 0 and in the plane they read.
  // Here bin 0 is the working minimum, so with a minimum of -1024 the value 0 goes to bin 1024.
  std::int32_t BuildHistogram(std::int32_t* histogram, const plat::ui::Rect* rect) override {
    return Histogram(histogram, rect, m_pInfo->minValue, false);
  }
  // Bin 0 stands for -32768, so bins are the same for each image whatever its range: the value
  // -1000 goes to bin 31768.
  std::int32_t BuildAbsoluteHistogram(std::int32_t* histogram,
                                      const plat::ui::Rect* rect) override {
    return Histogram(histogram, rect, -32768, false);
  }
  // Reads the source plane instead of the working plane, and needs a rectangle.
  std::int32_t BuildStoredHistogram(std::int32_t* histogram, const plat::ui::Rect& rect) override {
    return Histogram(histogram, &rect, m_pInfo->minValue, true);
  }

  // Counts the three bytes of each pixel into separate tables, which need 256 bins each. The bins
  // are added to and not cleared, so the caller zeroes them. Returns the number of pixels, or 0
  // for a class that is not colour.
  std::int32_t BuildColorHistograms(std::int32_t* first, std::int32_t* second, std::int32_t* third,
                                    const plat::ui::Rect* rect) override {
    if constexpr (!kColor) {
      return 0;
    } else {
      SFrame f = OpenFrame();
      if (!f.ok) return 0;
      auto count = [&](const std::uint8_t* p) {
        first[p[0]] += 1;
        second[p[1]] += 1;
        third[p[2]] += 1;
      };
      if (rect == nullptr) {
        const std::size_t n = static_cast<std::size_t>(f.columns) * f.rows;
        for (std::size_t i = 0; i < n; ++i) count(f.data + 3 * i);
        return static_cast<std::int32_t>(n);
      }
      const auto c = ClampHistogramRect(*rect, f.columns, f.rows);
      for (int y = c.top; y < c.bottom; ++y) {
        for (int x = c.left; x < c.right; ++x) count(f.data + 3 * f.Index(x, y));
      }
      return (c.bottom - c.top) * (c.right - c.left);
    }
  }

  // The caller owns the returned array and frees it with delete[]. Values are cleaned and lie in
  // the plane's memory order, bottom image row first. Colour classes and a plane that cannot be
  // opened give null.
  std::int32_t* GetFrameValues() override {
    if constexpr (kColor) {
      return nullptr;
    } else {
      SFrame f = OpenFrame();
      if (!f.ok) return nullptr;
      const std::size_t n = static_cast<std::size_t>(f.columns) * f.rows;
      // Refuses 2^30 elements or more, which at 4 bytes each would be 4 GiB.
      if (n >= (std::size_t{1} << 30)) throw std::bad_alloc();
      auto* values = new std::int32_t[n];
      const auto* p = reinterpret_cast<const TPixel*>(f.data);
      for (std::size_t i = 0; i < n; ++i) values[i] = m_read(p[i]);
      return values;
    }
  }

  // Goes through the object's own zoom buffer, so a zoom prepared earlier for rendering does not
  // survive this call. The values are copied as the zoom stored them, without the reader. The
  // caller frees the array with delete[].
  std::int32_t* GetZoomedValues(unsigned width, unsigned height) override {
    if constexpr (kColor) {
      return nullptr;
    } else {
      if (m_pSource == nullptr) return nullptr;
      Zoom(0, 0, static_cast<int>(width), static_cast<int>(height), 0, 0, m_pSource->GetColumns(),
           m_pSource->GetRows());
      auto view = OpenZoomBufferView();
      if (!view || view->GetData() == nullptr) return nullptr;
      const std::size_t n = static_cast<std::size_t>(width) * height;
      if (n >= (std::size_t{1} << 30)) throw std::bad_alloc();
      auto* values = new std::int32_t[n];
      // The zoom keeps the frame's aspect: elements the buffer lacks are 0.
      const std::size_t have = std::min(n, view->GetSize() / sizeof(TPixel));
      const auto* p = reinterpret_cast<const TPixel*>(view->GetData());
      for (std::size_t i = 0; i < have; ++i) values[i] = p[i];
      std::fill(values + have, values + n, 0);
      return values;
    }
  }

  // ---- zoom ----

  bool AllocateZoomBuffer() override {
    // The colour size pads each row to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets
    // 18 / 4 * 4 = 16. ZoomColumns, Resize and RenderToBitmap compute the same stride, so the
    // formula has to change in all four places together.
    if (m_pZoomData == nullptr) return false;
    const std::size_t w = static_cast<std::size_t>(std::max(m_pZoom->GetOutputWidth(), 0));
    const std::size_t h = static_cast<std::size_t>(std::max(m_pZoom->GetOutputHeight(), 0));
    std::size_t size;
    if constexpr (kColor) {
      size = (w + 1) * 3 / 4 * 4 * h;
    } else {
      size = w * h * sizeof(TPixel);
    }
    return m_pZoomData->Allocate(size, false);
  }

  void FreeZoomBuffer() override {
    if (m_pZoomData != nullptr) m_pZoomData->Free();
  }

  std::int32_t GetZoomBufferSize() override {
    if (m_pZoomData == nullptr) return 0;
    // The size is read under the chunk set's mutex, the same one that OpenZoomBufferView takes.
    std::lock_guard<std::recursive_mutex> lock(SChunkSet::Instance().Mutex());
    return static_cast<std::int32_t>(m_pZoomData->GetSize());
  }

  bool HasZoomBuffer() override { return GetZoomBufferSize() != 0; }

  std::unique_ptr<SZoomDataView> OpenZoomBufferView() override {
    if (m_pZoomData == nullptr) return nullptr;
    // The size test and the creation of the view share one lock, so code that takes the same mutex
    // cannot empty the buffer between them. An empty buffer gives null, which callers treat as
    // nothing to read or write.
    std::lock_guard<std::recursive_mutex> lock(SChunkSet::Instance().Mutex());
    if (m_pZoomData->GetSize() == 0) return nullptr;
    return std::make_unique<SZoomDataView>(*m_pZoomData);
  }

  // Picks the resampler at compile time from pixel type and cleaning flag. The platform resizers
  // read the plane directly and bypass m_read, so clean classes go through ZoomSeparable, which
  // reads cleaned values. The exceptions are colour, which is not cleaned, and clean unsigned 16
  // bit, whose output is clamped afterwards.
  void ZoomBuffer() override {
    // The result is not looked at: both ZoomColumns and Resize compare the buffer's size with what
    // they are about to write, and return if it is too small.
    AllocateZoomBuffer();
    if (!m_bPrimitivesReady) {
      ZoomSeparable();
    } else if constexpr (kColor) {
      ResizeColor();
    } else if constexpr (!bClean && std::is_same_v<TPixel, std::int8_t>) {
      ResizeSigned8();
    } else if constexpr (!bClean && std::is_same_v<TPixel, std::uint8_t>) {
      ResizeUnsigned8();
    } else if constexpr (!bClean && std::is_same_v<TPixel, std::int16_t>) {
      ResizeSigned16();
    } else if constexpr (!bClean && std::is_same_v<TPixel, std::uint16_t>) {
      ResizeUnsigned16();
    } else if constexpr (bClean && std::is_same_v<TPixel, std::uint16_t>) {
      ResizeUnsigned16Clamped();
    } else {
      ZoomSeparable();
    }
  }

  // Zooms in two passes: ZoomRows shrinks or stretches each source row into the table, then
  // ZoomColumns combines table rows into the zoom buffer. The weight tables must be rebuilt first,
  // since both passes take their taps from m_pZoom.
  void ZoomSeparable() override {
    m_pZoom->RebuildTables();
    const std::size_t rows =
        static_cast<std::size_t>(std::max(m_sourceRect.bottom - m_sourceRect.top, 0));
    const std::size_t width = static_cast<std::size_t>(std::max(m_pZoom->GetOutputWidth(), 0));
    // The table between the passes is kept from zoom to zoom; ZoomRows writes every element
    // it reads back, and a frame without pixels leaves zeros.
    RowTable& table = m_rowTable;
    // One table row per source row; its width is that of the output.
    table.resize(rows);
    SFrame f = OpenFrame();
    // The same conditions under which ZoomRows does its work. If they fail, ZoomRows returns
    // without writing, and the rows must be zeroed here or the previous zoom would show through.
    const bool filled = f.ok && SourceInside(f) && m_pZoom->GetHorizontalTaps() != nullptr;
    for (auto& row : table) {
      if (row.size() != width || !filled) row.assign(width, 0);
    }
    // Gives up this function's hold on the plane before ZoomRows opens it for itself.
    f = SFrame{};
    ZoomRows(table);
    ZoomColumns(table);
  }

  // The horizontal pass. Row i of the table comes from memory row m_sourceRect.top + i, without
  // the bottom-up flip of SFrame::Index, so the source rectangle is expressed in memory rows.
  void ZoomRows(RowTable& table) override {
    SFrame f = OpenFrame();
    const STapRecord* taps = m_pZoom->GetHorizontalTaps();
    if (!f.ok || taps == nullptr || !SourceInside(f)) return;
    const int outW = std::max(m_pZoom->GetOutputWidth(), 0);
    const int srcW = m_sourceRect.right - m_sourceRect.left;
    const int rows =
        std::min<int>(m_sourceRect.bottom - m_sourceRect.top, static_cast<int>(table.size()));
    // Colour entries of the table hold three packed bytes, the others a cleaned and weighted value
    // that is not yet limited to the working range.
    for (int i = 0; i < rows; ++i) {
      std::vector<std::int32_t>& out = table[static_cast<std::size_t>(i)];
      out.resize(static_cast<std::size_t>(outW));
      const std::size_t rowStart =
          static_cast<std::size_t>(m_sourceRect.top + i) * f.columns + m_sourceRect.left;
      if constexpr (kColor) {
        const std::uint8_t* row = f.data + 3 * rowStart;
        for (int k = 0; k < outW; ++k) {
          const STapRecord& t = taps[k];
          if (t.index >= 0 && t.index + 3 < srcW) {
            out[k] = WeightColorPixel(t, row + 3 * static_cast<std::size_t>(t.index));
          } else {
            std::uint8_t px[12];
            slicefunc_detail::GatherColor(
                t, srcW, [&](int at) { return slicefunc_detail::ReadColor(row + 3 * at); }, px);
            out[k] = WeightColorPixel(t, px);
          }
        }
      } else {
        const TPixel* row = reinterpret_cast<const TPixel*>(f.data) + rowStart;
        const auto read = m_read;
        std::int32_t* o = out.data();
        // Columns whose four taps lie inside the row take the plain loop; the few at the
        // ends (and any of weight sum 0) the careful one.
        auto careful = [&](int k) {
          const STapRecord& t = taps[k];
          o[k] =
              t.sum == 0
                  ? 0
                  : static_cast<std::int32_t>(
                        slicefunc_detail::TapSum(t, srcW, [&](int at) { return read(row[at]); }) /
                        t.sum);
        };
        // The three loops split the row into a left edge, a middle and a right edge. The middle
        // loop reads four samples without a bounds test, which holds as long as tap indexes do not
        // decrease from column to column, so that the taps crossing an edge sit at the two ends.
        int k = 0;
        for (; k < outW && !PlainTap(taps[k], srcW); ++k) careful(k);
        int end = outW;
        while (end > k && !PlainTap(taps[end - 1], srcW)) --end;
        for (; k < end; ++k) {
          const STapRecord& t = taps[k];
          if (t.sum == 0) {
            o[k] = 0;
            continue;
          }
          const TPixel* p = row + t.index;
          // This sum is kept in 32 bits, unlike TapSum, so samples times weights must fit in an
          // int. The division cuts toward zero, as in the careful path, so both give the same
          // value for the same tap.
          o[k] = (read(p[0]) * t.w0 + read(p[1]) * t.w1 + read(p[2]) * t.w2 + read(p[3]) * t.w3) /
                 t.sum;
        }
        for (; k < outW; ++k) careful(k);
      }
    }
  }

  // All four samples lie inside the row. For a length of 10 the last such index is 6, which reads
  // 6, 7, 8 and 9.
  static bool PlainTap(const STapRecord& t, int length) {
    return t.index >= 0 && t.index + 3 < length;
  }

  // The vertical pass: output row r is the weighted sum of four table rows, written to the zoom
  // buffer. It returns without writing if the buffer or the taps are missing, or if a table row is
  // narrower than the output.
  void ZoomColumns(const RowTable& table) override {
    auto view = OpenZoomBufferView();
    const STapRecord* taps = m_pZoom->GetVerticalTaps();
    if (!view || view->GetData() == nullptr || taps == nullptr) return;
    const int outW = std::max(m_pZoom->GetOutputWidth(), 0);
    const int outH = std::max(m_pZoom->GetOutputHeight(), 0);
    const int n = static_cast<int>(table.size());
    for (const auto& row : table) {
      if (row.size() < static_cast<std::size_t>(outW)) return;
    }
    if constexpr (kColor) {
      const std::size_t stride = (3 * static_cast<std::size_t>(outW) + 3) / 4 * 4;
      if (view->GetSize() < stride * outH) return;
      for (int r = 0; r < outH; ++r) {
        const STapRecord& t = taps[r];
        std::uint8_t* out = view->GetData() + stride * r;
        for (int k = 0; k < outW; ++k) {
          std::uint8_t px[12];
          slicefunc_detail::GatherColor(
              t, n, [&](int at) { return table[static_cast<std::size_t>(at)][k]; }, px);
          const std::int32_t v = WeightColorPixel(t, px);
          out[3 * k] = static_cast<std::uint8_t>(v);
          out[3 * k + 1] = static_cast<std::uint8_t>(v >> 8);
          out[3 * k + 2] = static_cast<std::uint8_t>(v >> 16);
        }
      }
    } else {
      if (view->GetSize() < static_cast<std::size_t>(outW) * outH * sizeof(TPixel)) return;
      // Cubic weights include negative ones, so a result can overshoot its samples. Weights -1, 9,
      // 9, -1 over 0, 100, 100, 0 give 1800 / 16 = 112; with a maximum of 100 the pixel becomes
      // 100.
      const std::int32_t mn = m_pInfo->minValue;
      const std::int32_t mx = m_pInfo->maxValue;
      auto* buffer = reinterpret_cast<TPixel*>(view->GetData());
      for (int r = 0; r < outH; ++r) {
        const STapRecord t = taps[r];
        TPixel* out = buffer + static_cast<std::size_t>(r) * outW;
        // A tap without weight has nothing to divide by. Its row gets 0, or the nearest end of the
        // working range when 0 lies outside it: a minimum of 10 fills the row with 10.
        if (t.sum == 0) {
          std::fill(out, out + outW, static_cast<TPixel>(std::clamp(0, mn, mx)));
          continue;
        }
        // With all four table rows present, their pointers are fetched once and the columns run
        // without tests. Here too the sum has to fit in 32 bits; rows near the edge go through
        // TapSum and its 64-bit sum.
        if (t.index >= 0 && t.index + 3 < n) {
          const std::int32_t* t0 = table[t.index].data();
          const std::int32_t* t1 = table[t.index + 1].data();
          const std::int32_t* t2 = table[t.index + 2].data();
          const std::int32_t* t3 = table[t.index + 3].data();
          for (int k = 0; k < outW; ++k) {
            const std::int32_t v =
                (t0[k] * t.w0 + t1[k] * t.w1 + t2[k] * t.w2 + t3[k] * t.w3) / t.sum;
            out[k] = static_cast<TPixel>(v < mn ? mn : (v > mx ? mx : v));
          }
        } else {
          for (int k = 0; k < outW; ++k) {
            const std::int32_t v = static_cast<std::int32_t>(
                slicefunc_detail::TapSum(
                    t, n, [&](int at) { return table[static_cast<std::size_t>(at)][k]; }) /
                t.sum);
            out[k] = static_cast<TPixel>(v < mn ? mn : (v > mx ? mx : v));
          }
        }
      }
    }
  }

  // Resamples whole frame rows to the width of the table's first row, which is how the caller
  // states the width it wants. Rows stay in memory order and are not clamped to the working range.
  // If the frame or the weights cannot be had, the table stays as it was.
  void ResampleRows(RowTable& table) override {
    SFrame f = OpenFrame();
    if (!f.ok || table.empty()) return;
    const int n = static_cast<int>(table[0].size());
    CZoom zoom;
    // A private zoom is used, so m_pZoom and its tables are left alone. Source and output are both
    // given as squares because only the horizontal taps are wanted and the frame's height must not
    // affect them.
    zoom.SetSourceSize(f.columns, f.columns);
    zoom.SetOutputSize(n, n);
    if (!zoom.RebuildTables() || zoom.GetHorizontalTaps() == nullptr) return;
    const STapRecord* taps = zoom.GetHorizontalTaps();
    const int rows = std::min<int>(f.rows, static_cast<int>(table.size()));
    for (int r = 0; r < rows; ++r) {
      std::vector<std::int32_t>& out = table[static_cast<std::size_t>(r)];
      out.resize(static_cast<std::size_t>(n));
      const std::size_t rowStart = static_cast<std::size_t>(r) * f.columns;
      for (int j = n - 1; j >= 0; --j) {
        const STapRecord& t = taps[j];
        if constexpr (kColor) {
          std::uint8_t px[12];
          slicefunc_detail::GatherColor(
              t, f.columns,
              [&](int at) { return slicefunc_detail::ReadColor(f.data + 3 * (rowStart + at)); },
              px);
          out[j] = WeightColorPixel(t, px);
        } else {
          const TPixel* row = reinterpret_cast<const TPixel*>(f.data) + rowStart;
          out[j] = t.sum == 0 ? 0
                              : static_cast<std::int32_t>(
                                    slicefunc_detail::TapSum(
                                        t, f.columns, [&](int at) { return m_read(row[at]); }) /
                                    t.sum);
        }
      }
    }
  }

  // These six are thin entries to Resize, which returns without writing when the class's pixel
  // size does not fit the kind asked for.
  void ResizeUnsigned16() override { Resize(EResize::kUnsigned16); }
  void ResizeUnsigned16Clamped() override { Resize(EResize::kUnsigned16Clamped); }
  void ResizeSigned16() override { Resize(EResize::kSigned16); }
  void ResizeUnsigned8() override { Resize(EResize::kUnsigned8); }
  void ResizeSigned8() override { Resize(EResize::kSigned8); }
  void ResizeColor() override { Resize(EResize::kColor); }

  // ---- render loop ----

  void RenderToBitmap(bool zoomed, SliceBitmapModel& bitmap, const PaletteTable& palette,
                      CBasicLUT* lut) override {
    // The view or the layer is held in a local until the function ends, because src points into it
    // and the render bands read through src.
    std::unique_ptr<SZoomDataView> view;
    CLayerPtr layer;
    const std::uint8_t* src = nullptr;
    std::size_t srcSize = 0;
    if (zoomed) {
      view = OpenZoomBufferView();
      if (view) {
        src = view->GetData();
        srcSize = view->GetSize();
      }
    } else if (m_pSource != nullptr) {
      layer = m_pSource->OpenWorkingPlane();
      if (layer) {
        src = layer->GetData();
        srcSize = layer->GetSize();
      }
    }
    std::uint8_t* out0 = nullptr;
    const int W = bitmap.GetWidth();
    const int H = bitmap.GetHeight();
    if (src == nullptr || W <= 0 || H <= 0) return;
    int R = H;
    int N = W;
    if (zoomed) {
      // A zoom may come out smaller than the bitmap; the rest of the bitmap is left untouched.
      R = std::min(H, m_pZoom->GetOutputHeight());
      N = std::min(W, m_pZoom->GetOutputWidth());
    }
    if (R <= 0 || N <= 0) return;

    const int stride = bitmap.GetStride();
    const int padding = bitmap.GetRowPadding();
    if constexpr (kColor) {
      const std::size_t rowLen =
          zoomed ? (3 * static_cast<std::size_t>(m_pZoom->GetOutputWidth()) + 3) / 4 * 4
                 : 3 * static_cast<std::size_t>(m_pSource->GetColumns());
      const std::size_t srcRows = rowLen != 0 ? srcSize / rowLen : 0;
      R = std::min<int>(R, static_cast<int>(srcRows));
      if (zoomed) {
        R = std::min<int>(R, m_pZoom->GetOutputHeight());
      } else {
        N = std::min(N, m_pSource->GetColumns());
      }
      const std::size_t planeRows = zoomed ? static_cast<std::size_t>(m_pZoom->GetOutputHeight())
                                           : static_cast<std::size_t>(m_pSource->GetRows());
      // Planes are stored bottom-up, so the top output row reads the last row held and r counts
      // down from there. With no full row in the source the subtraction wraps, but R is 0 then and
      // the next line returns.
      const std::size_t firstRow = std::min(planeRows, srcRows) - 1;
      if (R <= 0 || N <= 0) return;
      const bool flip = m_pSource->IsFlippedVertically();
      const bool mirror = m_pSource->IsMirrored();
      out0 = bitmap.GetStartRow(flip);
      if (out0 == nullptr) return;
      // Colour samples are single bytes, so 256 entries cover each lookup and the loop needs no
      // range test.
      const std::uint8_t* pal = EnsureTable(palette, 256);
      std::ptrdiff_t rowOffset = 0;
      for (int r = 0; r < R; ++r) {
        const std::uint8_t* s = src + (firstRow - r) * rowLen;
        // A mirrored row starts at the bitmap's last pixel and walks left. This uses the full
        // width W, not N, so an image narrower than the bitmap ends up against the right edge.
        std::uint8_t* o = out0 + rowOffset + (mirror ? 3 * W - 3 : 0);
        const std::ptrdiff_t step = mirror ? -3 : 3;
        for (int x = 0; x < N; ++x, s += 3, o += step) {
          // The bitmap wants the three components in the reverse of the plane's order, so source
          // byte 2 goes first. All three pass through the one palette.
          o[0] = pal[s[2]];
          o[1] = pal[s[1]];
          o[2] = pal[s[0]];
        }
        rowOffset += flip ? -stride : stride;
      }
    } else {
      // Unzoomed, the bitmap's width serves as the plane's row length, so the bitmap must be as
      // wide as the frame. The length cannot be 0 at the division below, since W and N were found
      // positive above.
      const std::size_t rowLen = zoomed ? static_cast<std::size_t>(m_pZoom->GetOutputWidth())
                                        : static_cast<std::size_t>(W);
      const std::size_t elements = srcSize / sizeof(TPixel);
      const std::size_t srcRows = elements / rowLen;
      const std::size_t planeRows = zoomed ? static_cast<std::size_t>(m_pZoom->GetOutputHeight())
                                           : static_cast<std::size_t>(m_pSource->GetRows());
      const std::size_t rowsHeld = std::min(planeRows, srcRows);
      if (!zoomed) N = std::min<int>(N, static_cast<int>(rowLen));
      R = std::min<int>(R, static_cast<int>(rowsHeld));
      if (R <= 0) return;
      // Must be built before the bands start: it may fill m_render, which the bands then only
      // read.
      const SRenderTable table = RenderTable(palette, lut, zoomed);
      if (table.table == nullptr) return;
      // The switches as the loop meets them: the flip before the first row and after every
      // row, the mirror at the start of every row; read here, on the caller's thread.
      bool flip = m_pSource->IsFlippedVertically();
      out0 = bitmap.GetStartRow(flip);
      if (out0 == nullptr) return;
      const std::ptrdiff_t firstRow = flip ? H - 1 : 0;
      std::vector<SRowPlan>& plan = m_rowPlan;
      plan.resize(static_cast<std::size_t>(R));
      std::ptrdiff_t offset = 0;
      for (int r = 0; r < R; ++r) {
        plan[r].mirror = m_pSource->IsMirrored();
        plan[r].row = firstRow + offset / stride;
        // W + padding is one stride, so each row moves the offset one stride forward, or one back
        // once two strides are taken off for a flip. With W = 5, padding 3, stride 8, H = 4 and a
        // steady flip the offsets are 0, -8, -16, -24 and the bitmap rows 3, 2, 1, 0.
        offset += N + padding + (W - N);
        flip = m_pSource->IsFlippedVertically();
        if (flip) offset -= 2 * static_cast<std::ptrdiff_t>(stride);
      }
      SRenderJob job{reinterpret_cast<const TPixel*>(src),
                     rowsHeld,
                     rowLen,
                     out0 - firstRow * stride,
                     stride,
                     H,
                     N,
                     zoomed,
                     table.table,
                     table.off,
                     m_read,
                     plan.data()};
      // The job is captured by reference and points into m_rowPlan, the table and the plane. That
      // holds because RunRowBands returns only when the last band is done, while these are still
      // alive.
      RunRowBands(R, static_cast<std::int64_t>(R) * N,
                  [&job](int first, int end) { RenderRows(job, first, end); });
    }
  }

  // ---- lookup tables ----

  void ApplyLutToStored(void* working, const void* stored, const CBasicLUT& lut) override {
    if constexpr (kColor) {
      (void)working;
      (void)stored;
      (void)lut;
    } else {
      // A stored value is looked up relative to the table's first value, and values outside take
      // the nearest end. With first -1024 and 4096 entries, -2000 gives d = -976 and entry 0,
      // while 3072 gives d = 4096 and the last entry. The difference is 64 bits wide so that it
      // cannot overflow.
      const std::vector<std::int32_t> entries = lut.GetEntries();
      if (entries.empty() || working == nullptr || stored == nullptr) return;
      const std::int64_t count = static_cast<std::int64_t>(entries.size());
      const std::int32_t first = lut.GetFirstValue();
      // Both buffers must hold rows x columns elements; their sizes are not known here and cannot
      // be checked.
      const int n = m_pInfo->rows * m_pInfo->columns;
      auto* out = static_cast<TPixel*>(working);
      for (int i = 0; i < n; ++i) {
        // ReadStoredPixel is implemented in the derived class, which knows the stored type, so the
        // lookup sees a cleaned stored value.
        const std::int64_t d = static_cast<std::int64_t>(ReadStoredPixel(stored, i)) - first;
        const std::int32_t e = d < 0 ? entries[0] : (d >= count ? entries.back() : entries[d]);
        out[i] = static_cast<TPixel>(e);
      }
    }
  }

  // Expands one-component stored samples to 3-byte pixels. The sample itself is the index, without
  // subtracting the table's first value, and indexes past the end take the last entry. The output
  // is packed without row padding and needs 3 x rows x columns bytes.
  void ApplyColorLutToStored(std::uint8_t* output, const std::uint8_t* stored,
                             const CBasicLUT& lut) override {
    const std::vector<std::int32_t>& entries = lut.GetEntries();
    if (entries.empty() || output == nullptr || stored == nullptr) return;
    const std::size_t count = entries.size();
    const int n = m_pInfo->rows * m_pInfo->columns;
    const int step = m_pInfo->storedBytesPerSample == 2 ? 2 : 1;
    for (int i = 0; i < n; ++i, stored += step, output += 3) {
      // Two-byte samples are put together low byte first, whatever the machine's byte order: 0x34,
      // 0x12 gives index 0x1234.
      const std::size_t index = step == 2 ? (stored[0] | (stored[1] << 8)) : stored[0];
      const std::int32_t e = index >= count ? entries.back() : entries[index];
      output[0] = static_cast<std::uint8_t>(e);
      output[1] = static_cast<std::uint8_t>(e >> 8);
      output[2] = static_cast<std::uint8_t>(e >> 16);
    }
  }

 protected:
  // The working plane with the frame's size; ok when it holds rows x columns pixels.
  struct SFrame {
    // Keeps the plane open; data points into it and is valid only as long as this frame or a copy
    // of it lives.
    CLayerPtr layer;
    const std::uint8_t* data = nullptr;
    int columns = 0;
    int rows = 0;
    bool ok = false;

    // Image rows count from the top, memory rows from the bottom. With 4 columns and 3 rows the
    // pixel (1, 0) is element 2 * 4 + 1 = 9. Neither x nor y is checked.
    std::size_t Index(int x, int y) const {
      return static_cast<std::size_t>(rows - 1 - y) * columns + x;
    }
    std::int32_t At(int x, int y, const tSlicePixelOps& ops) const {
      return ops.Element(data, Index(x, y));
    }
  };

  SFrame OpenFrame() const { return OpenPlane(false); }

  // Sets data and ok last, after each test has passed, so callers need to look only at ok. The
  // columns and rows may already be filled in when it is false.
  SFrame OpenPlane(bool sourcePlane) const {
    SFrame f;
    if (m_pSource == nullptr) return f;
    f.layer = sourcePlane ? m_pSource->OpenSourcePlane() : m_pSource->OpenWorkingPlane();
    f.columns = m_pSource->GetColumns();
    f.rows = m_pSource->GetRows();
    if (!f.layer || f.layer->GetData() == nullptr || f.columns <= 0 || f.rows <= 0) return f;
    // A plane shorter than the frame is not read.
    if (f.layer->GetSize() < static_cast<std::size_t>(f.columns) * f.rows * kBytes) return f;
    f.data = f.layer->GetData();
    f.ok = true;
    return f;
  }

  // One working element by the class's reading rule (colour: the 3-byte value).
  std::int32_t Element(const std::uint8_t* data, std::size_t i) const {
    if constexpr (kColor) {
      return slicefunc_detail::ReadColor(data + 3 * i);
    } else {
      return m_read(reinterpret_cast<const TPixel*>(data)[i]);
    }
  }

  // The half axes are whole numbers, and the products are 64 bits wide to leave room for the
  // fourth powers. Pixels exactly on the outline are outside, and an axis of 0 contains none: for
  // the rectangle 0..10 both ways, (0, 5) gives 625 < 625, which is false.
  bool InEllipse(const plat::ui::Rect& rect, int x, int y) const {
    const std::int64_t rx = (rect.right - rect.left) / 2;
    const std::int64_t ry = (rect.bottom - rect.top) / 2;
    const std::int64_t dx = x - (rect.left + rx);
    const std::int64_t dy = y - (rect.top + ry);
    return rx * rx * dy * dy + ry * ry * dx * dx < rx * rx * ry * ry;
  }

  // The columns [first, end) of row y inside the ellipse of InEllipse, found exactly.
  static void EllipseSpan(const plat::ui::Rect& rect, int y, int& first, int& end) {
    const std::int64_t rx = (rect.right - rect.left) / 2;
    const std::int64_t ry = (rect.bottom - rect.top) / 2;
    const std::int64_t dy = y - (rect.top + ry);
    const std::int64_t cx = rect.left + rx;
    first = end = 0;
    // ry^2 dx^2 < rx^2 (ry^2 - dy^2): the largest |dx| that holds.
    const std::int64_t bound = rx * rx * (ry * ry - dy * dy);
    const std::int64_t ry2 = ry * ry;
    if (ry2 == 0 || bound <= 0) return;
    // The floating square root is only a first guess; the two loops correct it in whole numbers so
    // that the span agrees with InEllipse. For the rectangle 0..10 both ways and y = 2: bound = 25
    // * (25 - 9) = 400, the guess is 4, and 25 * 16 >= 400 lowers it to 3. The span is [2, 9).
    std::int64_t d = static_cast<std::int64_t>(std::sqrt(static_cast<double>(bound) / ry2));
    while (d > 0 && ry2 * d * d >= bound) --d;
    while (ry2 * (d + 1) * (d + 1) < bound) ++d;
    const std::int64_t lo = std::max<std::int64_t>(cx - d, INT32_MIN);
    const std::int64_t hi = std::min<std::int64_t>(cx + d + 1, INT32_MAX);
    first = static_cast<int>(lo);
    end = static_cast<int>(hi);
  }

  // Accumulates columns [x0, x1) of image row y, in order, with the reader and the running
  // values in locals.
  void TakeRow(slicefunc_detail::SAccumulator& acc, const SFrame& f, int y, int x0, int x1) const {
    // An empty or inverted range is ignored, which the callers rely on after clipping. Otherwise
    // x0 and x1 must already lie within the row, as they are not checked again.
    if (x0 >= x1) return;
    const int posY = f.rows - y;
    const std::size_t start = f.Index(0, y);
    // The very first pixel seeds the extremes, exactly as SAccumulator::Extreme does. The loop
    // then visits that pixel again for the sums, where the strict comparisons leave the seed as it
    // is.
    if (!acc.any) {
      acc.any = true;
      acc.minimum = acc.maximum = Element(f.data, start + x0);
      acc.minPos = acc.maxPos = {x0, posY};
    }
    double sum = acc.stats.sum;
    double squares = acc.stats.sumSquares;
    double mn = acc.minimum;
    double mx = acc.maximum;
    // Stays -1 unless this row brings a new extreme, so that a position found in an earlier row is
    // not overwritten below.
    int mnX = -1;
    int mxX = -1;
    auto run = [&](auto element) {
      for (int x = x0; x < x1; ++x) {
        const double v = element(x);
        sum += v;
        squares += v * v;
        if (v < mn) {
          mn = v;
          mnX = x;
        }
        if (v > mx) {
          mx = v;
          mxX = x;
        }
      }
    };
    if constexpr (kColor) {
      run([&](int x) {
        return static_cast<double>(slicefunc_detail::ReadColor(f.data + 3 * (start + x)));
      });
    } else {
      const TPixel* row = reinterpret_cast<const TPixel*>(f.data) + start;
      const auto read = m_read;
      run([&](int x) { return static_cast<double>(read(row[x])); });
    }
    acc.stats.sum = sum;
    acc.stats.sumSquares = squares;
    acc.stats.count += x1 - x0;
    acc.minimum = mn;
    acc.maximum = mx;
    if (mnX >= 0) acc.minPos = {mnX, posY};
    if (mxX >= 0) acc.maxPos = {mxX, posY};
  }

  static slicefunc_detail::SClamp ClampHistogramRect(const plat::ui::Rect& r, int columns,
                                                     int rows) {
    return {r.top < 1 ? 0 : r.top, std::min(r.bottom, rows), r.left < 1 ? 0 : r.left,
            std::min(r.right, columns)};
  }

  std::int32_t Histogram(std::int32_t* histogram, const plat::ui::Rect* rect, int first,
                         bool sourcePlane) {
    if constexpr (kColor) {
      return 0;
    } else {
      // Without a rectangle the whole working plane is counted by its byte size. Bins are added
      // to, not cleared, and the index value - first is not checked, so the histogram must reach
      // from `first` to the greatest value the reader can return.
      if (rect == nullptr) {
        CLayerPtr layer = m_pSource != nullptr ? m_pSource->OpenWorkingPlane() : nullptr;
        if (!layer || layer->GetData() == nullptr) return 0;
        const std::size_t count = layer->GetSize() / sizeof(TPixel);
        const auto* p = reinterpret_cast<const TPixel*>(layer->GetData());
        for (std::size_t i = count; i-- > 0;) histogram[m_read(p[i]) - first] += 1;
        return static_cast<std::int32_t>(count);
      }
      SFrame f = OpenPlane(sourcePlane);
      if (!f.ok) return 0;
      const auto c = ClampHistogramRect(*rect, f.columns, f.rows);
      if (c.top < c.bottom) {
        const auto* p = reinterpret_cast<const TPixel*>(f.data);
        for (int y = c.top; y < c.bottom; ++y) {
          const TPixel* row = p + f.Index(0, y);
          for (int x = c.left; x < c.right; ++x) histogram[m_read(row[x]) - first] += 1;
        }
      }
      return (c.bottom - c.top) * (c.right - c.left);
    }
  }

  // The zoom paths compute addresses straight from m_sourceRect, so it must be non-empty and lie
  // wholly within the frame before they touch the plane.
  bool SourceInside(const SFrame& f) const {
    const plat::ui::Rect& s = m_sourceRect;
    return s.left >= 0 && s.top >= 0 && s.left < s.right && s.top < s.bottom &&
           s.right <= f.columns && s.bottom <= f.rows;
  }

  enum class EResize { kUnsigned16, kUnsigned16Clamped, kSigned16, kUnsigned8, kSigned8, kColor };

  // Hands the source rectangle and the zoom buffer to one of the platform's resizers. Each failed
  // check leaves the buffer's content as it was.
  void Resize(EResize kind) {
    constexpr bool k16 = !kColor && sizeof(TPixel) == 2;
    constexpr bool k8 = !kColor && sizeof(TPixel) == 1;
    // Compares the size of the pixel, not its sign. Kinds that do not fit this class end here,
    // because the switch below is compiled for each pixel type and its casts would otherwise
    // misread the plane.
    const bool fits = kind == EResize::kColor                                      ? kColor
                      : (kind == EResize::kUnsigned8 || kind == EResize::kSigned8) ? k8
                                                                                   : k16;
    if (!fits) return;
    SFrame f = OpenFrame();
    auto view = OpenZoomBufferView();
    if (!f.ok || !view || view->GetData() == nullptr || !SourceInside(f)) return;
    const int outW = m_pZoom->GetOutputWidth();
    const int outH = m_pZoom->GetOutputHeight();
    const int srcW = m_sourceRect.right - m_sourceRect.left;
    const int srcH = m_sourceRect.bottom - m_sourceRect.top;
    if (outW <= 0 || outH <= 0) return;
    // One factor, taken from the widths, serves both directions: 512 source columns to 256 output
    // columns gives 0.5.
    const double factor = static_cast<double>(outW) / srcW;
    const std::size_t srcStep = static_cast<std::size_t>(f.columns) * kBytes;
    // The address of the rectangle's first pixel. The step stays that of the full frame row, so
    // the resizer skips the columns beside the rectangle.
    const std::uint8_t* roi = f.data + static_cast<std::size_t>(m_sourceRect.top) * srcStep +
                              static_cast<std::size_t>(m_sourceRect.left) * kBytes;
    std::uint8_t* dst = view->GetData();
    const std::size_t dstStep = kind == EResize::kColor
                                    ? (3 * static_cast<std::size_t>(outW) + 3) / 4 * 4
                                    : static_cast<std::size_t>(outW) * kBytes;
    if (view->GetSize() < dstStep * outH) return;
    switch (kind) {
      case EResize::kUnsigned16:
      case EResize::kUnsigned16Clamped: {
        auto* out = reinterpret_cast<std::uint16_t*>(dst);
        // If the resize fails, the clamp below is skipped and the buffer is not touched further.
        if (plat::ResizeCubic16u(reinterpret_cast<const std::uint16_t*>(roi), srcW, srcH, srcStep,
                                 out, outW, outH, dstStep, factor,
                                 factor) != plat::ResizeStatus::kOk) {
          return;
        }
        if (kind == EResize::kUnsigned16Clamped) {
          // The limits are first forced into what 16 unsigned bits can hold, since the casts would
          // wrap otherwise: a minimum of -5 becomes 0 instead of 65531.
          const std::uint16_t mn = static_cast<std::uint16_t>(std::max(m_pInfo->minValue, 0));
          const std::uint16_t mx =
              static_cast<std::uint16_t>(std::clamp(m_pInfo->maxValue, 0, 65535));
          const std::size_t n = static_cast<std::size_t>(outW) * outH;
          for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], mn, mx);
        }
        break;
      }
      case EResize::kSigned16:
        plat::ResizeCubic16s(reinterpret_cast<const std::int16_t*>(roi), srcW, srcH, srcStep,
                             reinterpret_cast<std::int16_t*>(dst), outW, outH, dstStep, factor,
                             factor);
        break;
      case EResize::kUnsigned8:
        // The super-sampling resizer is chosen only for shrinking, and only when smoothing is on.
        // Enlarging, or a factor of exactly 1, takes the cubic one.
        if (m_pZoom->GetSmoothing() && factor < 1.0) {
          plat::ResizeSuper8u(roi, srcW, srcH, srcStep, dst, outW, outH, dstStep, factor, factor);
        } else {
          plat::ResizeCubic8u(roi, srcW, srcH, srcStep, dst, outW, outH, dstStep, factor, factor);
        }
        break;
      case EResize::kSigned8:
        plat::ResizeCubic8s(reinterpret_cast<const std::int8_t*>(roi), srcW, srcH, srcStep,
                            reinterpret_cast<std::int8_t*>(dst), outW, outH, dstStep, factor,
                            factor);
        break;
      case EResize::kColor:
        plat::ResizeCubic8u3(roi, srcW, srcH, srcStep, dst, outW, outH, dstStep, factor, factor);
        break;
    }
  }

  // A table of at least `need` entries: the palette itself, or a copy extended by its last
  // entry (0 for an empty one).
  const std::uint8_t* EnsureTable(const PaletteTable& palette, std::size_t need) {
    // The result points either into the caller's palette or into m_extended, so it is good until
    // the palette changes or this is called again.
    if (palette.size() >= need) return palette.data();
    m_extended.assign(palette.begin(), palette.end());
    m_extended.resize(need, palette.empty() ? 0 : palette.back());
    return m_extended.data();
  }

  // The table the render loop reads: entry v - off is the grey level of the value v, for
  // every value the class can read (all of the type when raw and unzoomed, else the working
  // range). The palette itself when it covers them and nothing is composed; otherwise a
  // composition of index table, palette and output mode, with positions past a table taking
  // its last entry.
  struct SRenderTable {
    // Borrowed: it points into the caller's palette or into m_render, and the next RenderTable
    // call may overwrite the latter.
    const std::uint8_t* table = nullptr;
    std::int32_t off = 0;
  };
  SRenderTable RenderTable(const PaletteTable& palette, CBasicLUT* lut, bool zoomed) {
    const std::int32_t mn = m_pInfo->minValue;
    const std::int32_t mx = m_pInfo->maxValue;
    // Values the loop meets: the working range for clean reads of the plane, every value of
    // the type otherwise (zoom buffers included: a cubic zoom may step past the range).
    const bool cleanRead = bClean && !zoomed;
    // The loop indexes the table without a test, so low and high must enclose each value it can
    // meet. An unsigned clean read can return anything from 0 upwards, hence 0 and not the
    // minimum.
    const std::int32_t low =
        cleanRead ? std::clamp<std::int32_t>(kSigned ? mn : 0, kLowest, kHighest) : kLowest;
    const std::int32_t high = cleanRead ? std::clamp<std::int32_t>(mx, low, kHighest) : kHighest;
    // Zoomed values are limited to the working range first; the table carries that.
    const bool limit = zoomed && ((kSigned && mn > kLowest) || mx < kHighest);
    const bool mode1 = m_pSource->IsOutputMode1();
    const std::int32_t offset = m_pSource->GetOutputOffset();
    const std::int32_t scale = m_pSource->GetOutputScale();
    const std::uint16_t* index = lut != nullptr ? lut->GetIndexTable() : nullptr;
    const std::size_t indexSize = index != nullptr ? lut->GetIndexTableSize() : 0;
    // Palette positions: unsigned classes the value, signed ones the value - minimum.
    const std::int32_t base = kSigned ? mn : 0;

    // The palette can be used as it stands if no step would alter the result and it reaches up to
    // `high`. With a signed range of -1024..3071 it needs 3071 + 1024 + 1 = 4096 entries, and the
    // offset is -1024, so the value -1024 reads entry 0.
    if (index == nullptr && !mode1 && !limit && low >= base &&
        palette.size() >= static_cast<std::size_t>(static_cast<std::int64_t>(high) - base + 1)) {
      return {palette.data(), base};
    }
    m_render.resize(static_cast<std::size_t>(high - low + 1));
    const std::int64_t psize = static_cast<std::int64_t>(palette.size());
    // Runs the full chain once per possible value instead of once per pixel: limit, position,
    // index table, palette, output mode. The order matters, as each step takes the result of the
    // one before.
    for (std::int32_t v = low; v <= high; ++v) {
      std::int32_t w = v;
      if (limit) w = kSigned ? std::max(std::min(w, mx), mn) : std::min(w, mx);
      std::int64_t k = static_cast<std::int64_t>(w) - base;
      if (index != nullptr) {
        // Replaces the position with the one the index table gives. The clamp needs at least one
        // entry in that table.
        k = index[std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(indexSize) - 1)];
      }
      std::uint8_t g = psize == 0 ? 0 : palette[std::clamp<std::int64_t>(k, 0, psize - 1)];
      // Scale is in 256ths: grey 200 with scale 128 and offset 20 gives 20 + 100 = 120. The cast
      // keeps the low 8 bits, so sums above 255 wrap.
      if (mode1) g = static_cast<std::uint8_t>(offset + (g * scale) / 256);
      m_render[static_cast<std::size_t>(v - low)] = g;
    }
    return {m_render.data(), low};
  }

  struct SRowPlan {
    std::ptrdiff_t row = 0;  // bitmap row in memory
    bool mirror = false;
  };
  struct SRenderJob {
    // The job holds all that the bands need, so the worker code is static and reads no members of
    // the object. The pointers are borrowed from RenderToBitmap.
    const TPixel* pixels;
    std::size_t rowsHeld;
    std::size_t rowLen;
    std::uint8_t* bitmapBase;  // memory row 0 of the bitmap
    std::ptrdiff_t stride;
    int height;
    int n;
    bool zoomed;
    const std::uint8_t* table;
    std::int32_t off;
    slicefunc_detail::SCleanReader<TPixel, bClean> read;
    const SRowPlan* plan;
  };

  // Runs on the caller's or a pool thread for the rows [first, end). It may call nothing on the
  // source model; the flip and mirror switches were read into the plan beforehand.
  static void RenderRows(const SRenderJob& job, int first, int end) {
    for (int r = first; r < end; ++r) {
      const SRowPlan& p = job.plan[r];
      // The switches are read again for each row, so a flip that changes on the way can lead the
      // plan off the bitmap. Such rows are skipped.
      if (p.row < 0 || p.row >= job.height) continue;
      // Output row r reads the source from the bottom of memory upwards. The row count was limited
      // to rowsHeld, so the subtraction does not go below 0.
      const TPixel* s = job.pixels + (job.rowsHeld - 1 - static_cast<std::size_t>(r)) * job.rowLen;
      std::uint8_t* o = job.bitmapBase + p.row * job.stride;
      if (job.zoomed) {
        if (p.mirror) {
          RenderRow<true, true>(s, o, job);
        } else {
          RenderRow<true, false>(s, o, job);
        }
      } else if (p.mirror) {
        RenderRow<false, true>(s, o, job);
      } else {
        RenderRow<false, false>(s, o, job);
      }
    }
  }

  // One row: every switch is decided outside; the table and the reader are locals, so the
  // byte stores cannot make the compiler read them again.
  template <bool kZoomed, bool kMirror>
  static void RenderRow(const TPixel* s, std::uint8_t* o, const SRenderJob& job) {
    const std::uint8_t* const table = job.table;
    const std::int32_t off = job.off;
    const auto read = job.read;
    const int n = job.n;
    // Zoomed values go to the table as stored: it limits them to the working range.
    auto value = [&](TPixel raw) -> std::int32_t {
      if constexpr (kZoomed) {
        return raw;
      } else {
        return read(raw);
      }
    };
    if constexpr (kMirror) {
      // Mirrors within the n pixels drawn: o[0] takes s[n - 1]. The destination still starts at
      // the left edge, and bytes past n keep their old content.
      for (int x = 0; x < n; ++x) o[x] = table[value(s[n - 1 - x]) - off];
    } else {
      for (int x = 0; x < n; ++x) o[x] = table[value(s[x]) - off];
    }
  }

  static constexpr std::int32_t kLowest =
      kColor ? 0 : static_cast<std::int32_t>(std::numeric_limits<TPixel>::min());
  static constexpr std::int32_t kHighest =
      kColor ? 0 : static_cast<std::int32_t>(std::numeric_limits<TPixel>::max());
  // Scratch buffers kept between calls to save allocations. Since rendering and zooming write to
  // them, two threads must not run those on the same object at once.
  std::vector<SRowPlan> m_rowPlan;
  RowTable m_rowTable;
  slicefunc_detail::SCleanReader<TPixel, bClean> m_read;
  std::vector<std::uint8_t> m_extended;
  std::vector<std::uint8_t> m_render;
};

template <class TPixel, class TStored, class TIndex, bool bSigned, bool bStoredSigned, bool bClean,
          bool bStoredClean>
class tSliceFunct : public tSlicePixelOps<TPixel, bClean> {
  using Base = tSlicePixelOps<TPixel, bClean>;
  // The sign flags repeat what the types already say, and a mismatch stops the build. Colour is
  // exempt because its type is just a marker.
  static_assert(slicefunc_detail::kIsColor<TPixel> || bSigned == std::is_signed_v<TPixel>);
  static_assert(slicefunc_detail::kIsColor<TStored> || bStoredSigned == std::is_signed_v<TStored>);

 public:
  tSliceFunct(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom, cfc::sharable* keeper)
      : Base(source, info, zoom, keeper) {
    // The stored reader's thresholds lie 10 percent beyond the stored range: a maximum of 4095
    // gives 4504, a minimum of -1000 gives -1100. Values between the limit and the threshold are
    // pinned, those further out are masked.
    const std::int32_t upper = static_cast<std::int32_t>(info->storedMax * 1.1);
    const std::int32_t lower = static_cast<std::int32_t>(info->storedMin * 1.1);
    m_readStored.Init(info->storedMask, info->storedSignBit, info->storedSignExtension,
                      info->storedMin, info->storedMax, upper, lower);
  }

  // The index counts stored elements in memory order and is not checked, nor is the pointer.
  std::int32_t ReadStoredPixel(const void* stored, int index) override {
    return m_readStored(static_cast<const TStored*>(stored)[index]);
  }

  // Writes a table back into the stored plane in place, stretching its rows to the rectangle's
  // height. Columns are copied one to one, so the table must already have the wanted width, such
  // as ResampleRows produces.
  void WriteTableToStored(const SliceFunc::RowTable& table, const plat::ui::Rect& rect) override {
    const int n = static_cast<int>(table.size());
    if (n == 0 || this->m_pSource == nullptr) return;
    // Both edges of the rectangle are included here, unlike in the statistics methods: top 10 and
    // bottom 19 make 10 rows.
    const int a = rect.bottom - rect.top + 1;
    if (a <= 0) return;
    CZoom zoom;
    zoom.SetSourceSize(n, n);
    zoom.SetOutputSize(a, a);
    zoom.RebuildTables();
    const STapRecord* taps = zoom.GetVerticalTaps();
    const STapRecord* hTaps = zoom.GetHorizontalTaps();
    if (taps == nullptr || hTaps == nullptr) return;
    CLayerPtr layer = this->m_pSource->OpenStoredPlane();
    if (!layer || layer->GetData() == nullptr) return;
    const int W2 = this->m_pSource->GetStoredWidth();
    const int H2 = this->m_pSource->GetStoredHeight();
    if (W2 <= 0 || H2 <= 0 ||
        layer->GetSize() < static_cast<std::size_t>(W2) * H2 * sizeof(TStored)) {
      return;
    }
    const int L = static_cast<int>(table[0].size());
    // Tables with rows of unequal length are refused before the first write, because the loop
    // below indexes each row by the same column.
    for (const auto& row : table) {
      if (static_cast<int>(row.size()) != L) return;
    }
    auto* out = reinterpret_cast<TStored*>(layer->GetData());
    const std::int32_t mn = this->m_pInfo->minValue;
    const std::int32_t mx = this->m_pInfo->maxValue;
    const int zoomRows = zoom.GetOutputHeight();
    for (int i = rect.bottom; i >= rect.top; --i) {
      // Rows outside the plane are skipped, and so are rows for which the zoom made no weights,
      // since taps holds only zoomRows records.
      if (i < 0 || i >= H2 || i - rect.top >= zoomRows) continue;
      const STapRecord& t = taps[i - rect.top];
      for (int j = rect.right; j >= rect.left; --j) {
        if (j < 0 || j >= W2) continue;
        // The table is aligned to the rectangle's right edge. With 50 columns and right = 99, j =
        // 99 reads column 49 and j = 50 column 0; at j = 49 the column is -1 and the pixel keeps
        // its stored value.
        const int column = L - 1 - (rect.right - j);
        if (column < 0) continue;
        std::int32_t v = 0;
        if (t.sum != 0) {
          v = static_cast<std::int32_t>(
              slicefunc_detail::TapSum(
                  t, n, [&](int at) { return table[static_cast<std::size_t>(at)][column]; }) /
              t.sum);
        }
        // Limits the overshoot of the cubic weights, and a weightless 0, to the working range
        // before the cast to the stored type. The row index i is used directly as a memory row,
        // with no flip.
        v = std::clamp(v, mn, mx);
        out[static_cast<std::size_t>(i) * W2 + j] = static_cast<TStored>(v);
      }
    }
  }

 private:
  // Separate from the base's reader, as stored elements have their own type, limits and cleaning
  // flag.
  slicefunc_detail::SCleanReader<TStored, bStoredClean> m_readStored;
};
