/*
 * Creates image filters from a type number and applies them to a pixel buffer in place. The
 * sliding average and the median go through the integer pipeline defined here, while the Gaussian,
 * minimum, maximum and difference filters hand a callback to ApplyFloatPipeline. The fixed-kernel
 * filters only pass a matrix and a code to CFilterKernel. Sizes and factors travel as text through
 * ParseParameters and GetParameters, and Clone and IsEqual work on the same fields. The Apply
 * methods here return true even when the filter leaves the picture as it was.
 */
#include "viewer/imaging/image_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <typeinfo>
#include <vector>

#include "platform/base/format.h"
#include "platform/imaging/neighbourhood.h"

namespace {

// The 16-bit integer pipeline: 1-byte samples widened by the working sign, 2-byte samples as
// they are (unsigned ones as unsigned), `run(source, result, columns, rows)` with the result
// starting as a copy, and the result limited to the working minimum and maximum.
template <class W, class Run>
void RunIntegerPlane(std::uint8_t* data, int stride, const SSlicePixelInfo& info, bool wide,
                     Run run) {
  const int columns = info.columns, rows = info.rows;
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  const bool u = info.isUnsigned != 0;
  // The working planes are packed, columns values a row, while the buffer may carry padding up to
  // the stride.
  std::vector<W> source(count);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    W* out = source.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
    for (int x = 0; x < columns; ++x) {
      if (wide) {
        W v;
        std::memcpy(&v, row + 2 * static_cast<std::size_t>(x), 2);
        out[x] = v;
      } else {
        // The same byte widens differently by sign: 0xFF becomes 255 when unsigned and -1 when
        // signed.
        out[x] = u ? static_cast<W>(row[x]) : static_cast<W>(static_cast<std::int8_t>(row[x]));
      }
    }
  }
  // Starting from a copy means that pixels the filter does not write, such as a border, keep their
  // source values.
  std::vector<W> result(source);
  run(source.data(), result.data(), columns, rows);
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    const W* in = result.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
    for (int x = 0; x < columns; ++x) {
      int v = static_cast<int>(in[x]);
      // The limit is applied in int before narrowing, so a value outside the working range is
      // pinned to its end instead of wrapping.
      if (v > info.maxValue) v = info.maxValue;
      else if (v < info.minValue) v = info.minValue;
      if (wide) {
        const W t = static_cast<W>(v);
        std::memcpy(row + 2 * static_cast<std::size_t>(x), &t, 2);
      } else {
        // Keeps the low byte, which restores the signed form as well: -1 is stored as 0xFF.
        row[x] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

// Picks the working type and runs the matching callback. Only unsigned 2-byte samples need 16
// unsigned bits; 1-byte samples of either sign fit a signed 16-bit value, so unsigned bytes also
// go to runSigned. A null buffer, another sample size, an empty picture or a stride shorter than a
// row returns without touching the pixels.
template <class Signed, class Unsigned>
void ApplyIntegerPipeline(std::uint8_t* data, int stride, const SSlicePixelInfo& info,
                          Signed runSigned, Unsigned runUnsigned) {
  const int bytes = info.bytesPerSample;
  if (!data || (bytes != 1 && bytes != 2) || info.columns <= 0 || info.rows <= 0) return;
  if (stride < info.columns * bytes) return;
  if (bytes == 2 && info.isUnsigned) {
    RunIntegerPlane<std::uint16_t>(data, stride, info, true, runUnsigned);
  } else {
    RunIntegerPlane<std::int16_t>(data, stride, info, bytes == 2, runSigned);
  }
}

// A Gaussian correlation of a radius from `src` into `dst`.
bool GaussianInto(const float* src, float* dst, int columns, int rows, int radius) {
  const int width = 2 * radius + 1;
  // On false dst has not been written, so the caller must not use it.
  if (radius < 1 || !plat::HasInterior(columns, rows, width, width)) return false;
  std::vector<float> kernel(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
  MakeGaussianKernel(radius, kernel.data());
  plat::Correlate32f(src, dst, columns, rows, kernel.data(), width, width);
  return true;
}

// result = smooth + factor (smooth - wide) inside the interior of the wider mask, the only part
// written back.
void CombineInterior(float* smooth, const float* wide, float* result, int columns, int rows,
                     int wideMask, float factor) {
  // Half the wider mask is left out on every side: with a mask of 5 and 10 columns, a is 2 and the
  // 6 columns from 2 to 7 are combined. The sum is formed in smooth itself, which therefore no
  // longer holds the plain mean afterwards; the border of result is not touched.
  const int a = wideMask / 2, width = columns - 2 * a;
  for (int y = a; y < rows - a; ++y) {
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(a);
    plat::AddWeightedDifference32f(smooth + i, wide + i, width, factor);
    std::copy(smooth + i, smooth + i + width, result + i);
  }
}

// Fills the matrix row by row, dividing each weight: kSmoothing adds up to 16, so a divisor of 16
// makes its weights sum to 1 and turns the centre 4 into 0.25.
CfcMatrixD Kernel3(const double (&w)[9], double divisor = 1.0) {
  CfcMatrixD m(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.At(r, c) = w[r * 3 + c] / divisor;
  return m;
}

// The 24 weights around the centre add up to -36. A centre of 40 therefore leaves a sum of 4, and
// a centre of 36 a sum of 0, so that flat areas cancel out and only changes remain.
CfcMatrixD EdgeKernel(double centre) {
  const double w[25] = {0,  -1, -2, -1, 0,  -1, -2, -3, -2, -1, -2, -3, centre,
                        -3, -2, -1, -2, -3, -2, -1, 0,  -1, -2, -1, 0};
  CfcMatrixD m(5, 5);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) m.At(r, c) = w[r * 5 + c];
  return m;
}

// The sum of the weights sets the gain on flat areas. Sharpening, shadowing and start-up weights
// each add up to 1 and keep the brightness; the weak angio weights add up to 1.06 and raise it
// slightly.
const double kSmoothing[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
const double kSharpening[9] = {-1, -1, -1, -1, 9, -1, -1, -1, -1};
const double kShadowing[9] = {-2, -1, 0, -1, 1, 1, 0, 1, 2};
const double kStartup[9] = {-0.3, -0.825, -0.3, -0.825, 5.5, -0.825, -0.3, -0.825, -0.3};
const double kAngioWeak[9] = {-0.15, -0.41, -0.15, -0.41, 3.3, -0.41, -0.15, -0.41, -0.15};

// Shared by four kernels below and outside the types CreateFilter knows, so CreateFilter(30)
// returns null and these filters have to be constructed directly.
constexpr int kUnnamedCode = 30;

}  // namespace

// Maps a type number to a new filter owned by the caller, or null for an unknown number. Types 1
// to 12 have a class each; 13 to 21 and 22 to 28 share one class per range, which receives the
// type to tell its variants apart. The numbers 8 to 12 must agree with the codes that the
// fixed-kernel constructors pass on.
std::unique_ptr<CFilterModel> CreateFilter(int type) {
  switch (type) {
    case 1: return std::make_unique<CFilterSlidingAverage>();
    case 2: return std::make_unique<CFilterSharpen>();
    case 3: return std::make_unique<CFilterMedian>();
    case 4: return std::make_unique<CFilterGSmooth>();
    case 5: return std::make_unique<CFilterGEnhance>();
    case 6: return std::make_unique<CFilterMinimum>();
    case 7: return std::make_unique<CFilterMaximum>();
    case 8: return std::make_unique<CFilterSmoothing>();
    case 9: return std::make_unique<CFilterSharpening>();
    case 10: return std::make_unique<CFilterShadowing>();
    case 11: return std::make_unique<CFilterEnhanceEdges>();
    case 12: return std::make_unique<CFilterDetectEdges>();
    default: break;
  }
  if (type >= 13 && type <= 21) return std::make_unique<CArcbeamEdgeEnhancementFilter>(type);
  if (type >= 22 && type <= 28) return std::make_unique<CGenericXAEdgeEnhancementFilter>(type);
  return nullptr;
}

// Writes (2 * radius + 1) squared weights, so out must have room for them; a radius below 1 or a
// null out writes nothing. The standard deviation equals the radius. With radius 1 the raw weights
// are 1 in the centre, 0.607 beside it and 0.368 in the corners; their sum is 4.898, giving 0.204,
// 0.124 and 0.075.
void MakeGaussianKernel(int radius, float* out) {
  if (radius < 1 || !out) return;
  const int width = 2 * radius + 1;
  std::vector<double> w(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
  const double s = 2.0 * radius * radius;
  double sum = 0;
  std::size_t i = 0;
  for (int y = radius; y >= -radius; --y) {
    for (int x = radius; x >= -radius; --x) {
      w[i] = std::exp(-(static_cast<double>(x) * x + static_cast<double>(y) * y) / s);
      sum += w[i++];
    }
  }
  // Dividing by the sum makes the weights add up to 1, so smoothing does not change the overall
  // brightness.
  for (std::size_t k = 0; k < w.size(); ++k) out[k] = static_cast<float>(w[k] / sum);
}

// ---- one size

bool CFilterSizeParameter::ParseParameters(const std::wstring& text) {
  int size = 0;
  // Text after the number is ignored, so "5x" gives 5. Without a number, or with one below 1, the
  // old size stays.
  if (std::swscanf(text.c_str(), L"%d", &size) != 1 || size < 1) return false;
  m_nSize = size;
  return true;
}

std::wstring CFilterSizeParameter::GetParameters() const { return plat::Format(L"%d", m_nSize); }

bool CFilterSizeParameter::SameSize(const CFilterModel& other) const {
  // The cast is unchecked, so callers must establish the other filter's type first.
  return m_nSize == static_cast<const CFilterSizeParameter&>(other).m_nSize;
}

// Hands over one box mean for each working type, and the pipeline picks between them by sample
// size and sign.
bool CFilterSlidingAverage::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const int size = m_nSize;
  ApplyIntegerPipeline(
      data, stride, info,
      [size](const std::int16_t* s, std::int16_t* d, int w, int h) { plat::BoxMean16s(s, d, w, h, size); },
      [size](const std::uint16_t* s, std::uint16_t* d, int w, int h) { plat::BoxMean16u(s, d, w, h, size); });
  return true;
}

std::unique_ptr<CFilterModel> CFilterSlidingAverage::Clone() const {
  auto f = std::make_unique<CFilterSlidingAverage>(m_nSize);
  // The constructor takes only the size, so the id has to be carried over separately; the other
  // Clone methods here do the same.
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterSlidingAverage::IsEqual(const CFilterModel& other) const {
  // The type test must stand first: it stops SameSize from casting a filter of another class.
  return dynamic_cast<const CFilterSlidingAverage*>(&other) && SameSize(other);
}

bool CFilterMedian::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const int size = m_nSize;
  ApplyIntegerPipeline(
      data, stride, info,
      [size](const std::int16_t* s, std::int16_t* d, int w, int h) { plat::Median16s(s, d, w, h, size); },
      [size](const std::uint16_t* s, std::uint16_t* d, int w, int h) { plat::Median16u(s, d, w, h, size); });
  return true;
}

std::unique_ptr<CFilterModel> CFilterMedian::Clone() const {
  auto f = std::make_unique<CFilterMedian>(m_nSize);
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterMedian::IsEqual(const CFilterModel& other) const {
  return dynamic_cast<const CFilterMedian*>(&other) && SameSize(other);
}

bool CFilterGSmooth::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  // The size is used as a radius here, not as a width: 2 gives a 5 x 5 mask.
  const int radius = m_nSize;
  if (radius < 1) return true;
  ApplyFloatPipeline(data, stride, info, radius, radius,
                     [radius](const float* s, float* d, int w, int h) {
                       return GaussianInto(s, d, w, h, radius);
                     });
  return true;
}

std::unique_ptr<CFilterModel> CFilterGSmooth::Clone() const {
  auto f = std::make_unique<CFilterGSmooth>(m_nSize);
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterGSmooth::IsEqual(const CFilterModel& other) const {
  return dynamic_cast<const CFilterGSmooth*>(&other) && SameSize(other);
}

bool CFilterMinimumMaximum::IsEqual(const CFilterModel& other) const {
  // Compares the exact dynamic types, so two different classes derived from this one are unequal
  // even when their sizes match.
  return typeid(other) == typeid(*this) && SameSize(other);
}

bool CFilterMinimum::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const int size = m_nSize;
  ApplyFloatPipeline(data, stride, info, size / 2, size / 2,
                     [size](const float* s, float* d, int w, int h) {
                       // A picture that cannot hold the window makes the callback report false
                       // before it writes to d.
                       if (!plat::HasInterior(w, h, size, size)) return false;
                       plat::Minimum32f(s, d, w, h, size);
                       return true;
                     });
  return true;
}

std::unique_ptr<CFilterModel> CFilterMinimum::Clone() const {
  auto f = std::make_unique<CFilterMinimum>(m_nSize);
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterMaximum::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const int size = m_nSize;
  ApplyFloatPipeline(data, stride, info, size / 2, size / 2,
                     [size](const float* s, float* d, int w, int h) {
                       if (!plat::HasInterior(w, h, size, size)) return false;
                       plat::Maximum32f(s, d, w, h, size);
                       return true;
                     });
  return true;
}

std::unique_ptr<CFilterModel> CFilterMaximum::Clone() const {
  auto f = std::make_unique<CFilterMaximum>(m_nSize);
  f->m_nFilterId = m_nFilterId;
  return f;
}

// ---- difference filters

bool CFilterDifference::ParseParameters(const std::wstring& text) {
  int small = 0, large = 0;
  double factor = 0;
  // Empty text gives a negative count, which the first test below rejects along with a count of 0.
  const int read = std::swscanf(text.c_str(), L"%d,%d,%lf", &small, &large, &factor);
  // Fields read before a failed one keep their new values.
  if (read < 1 || small < MinimumSize()) return false;
  m_nSmall = small;
  // Each field is stored as soon as it passes, so false does not mean unchanged: with a minimum
  // size of 3, "5,9" sets both sizes, keeps the old factor and still returns false.
  if (read < 2 || large < MinimumSize()) return false;
  m_nLarge = large;
  if (read < 3) return false;
  m_dFactor = factor;
  return true;
}

std::wstring CFilterDifference::GetParameters() const {
  return plat::Format(L"%d,%d,%lf", m_nSmall, m_nLarge, m_dFactor);
}

bool CFilterDifference::SameParameters(const CFilterDifference& other) const {
  // The factor is compared exactly, with no tolerance.
  return m_nSmall == other.m_nSmall && m_nLarge == other.m_nLarge && m_dFactor == other.m_dFactor;
}

// Takes the mean over two box sizes and pushes the first away from the second: with means of 110
// and 100 and a factor of 2, the pixel becomes 110 + 2 * 10 = 130. The two sizes may come in
// either order, since the margin follows the larger one.
bool CFilterSharpen::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const int small = m_nSmall, large = m_nLarge;
  const float factor = static_cast<float>(m_dFactor);
  if (small < 1 || large < 1) return true;
  const int wide = std::max(small, large);
  ApplyFloatPipeline(data, stride, info, wide / 2, wide / 2,
                     [&](const float* s, float* a, int w, int h) {
    if (!plat::HasInterior(w, h, small, small) || !plat::HasInterior(w, h, large, large)) return false;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // These arrays start uninitialised; CombineInterior reads them only inside the margin of the
    // wider mask.
    std::unique_ptr<float[]> smooth(new float[count]), b(new float[count]);
    plat::BoxMean32f(s, smooth.get(), w, h, small);
    plat::BoxMean32f(s, b.get(), w, h, large);
    CombineInterior(smooth.get(), b.get(), a, w, h, wide, factor);
    return true;
  });
  return true;
}

std::unique_ptr<CFilterModel> CFilterSharpen::Clone() const {
  auto f = std::make_unique<CFilterSharpen>(m_nSmall, m_nLarge, m_dFactor);
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterSharpen::IsEqual(const CFilterModel& other) const {
  const auto* o = dynamic_cast<const CFilterSharpen*>(&other);
  return o && SameParameters(*o);
}

bool CFilterGEnhance::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  // Sizes are widths here and are halved to radii, so an even size acts like the next odd one: 4
  // and 5 both give radius 2 and a 5 x 5 mask. A size of 1 gives radius 0 and leaves the picture
  // unchanged.
  const int small = m_nSmall / 2, large = m_nLarge / 2;
  const float factor = static_cast<float>(m_dFactor);
  if (small < 1 || large < 1) return true;
  const int wide = 2 * std::max(small, large) + 1;
  ApplyFloatPipeline(data, stride, info, wide / 2, wide / 2,
                     [&](const float* s, float* a, int w, int h) {
    if (!plat::HasInterior(w, h, 2 * small + 1, 2 * small + 1) ||
        !plat::HasInterior(w, h, 2 * large + 1, 2 * large + 1)) {
      return false;
    }
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::unique_ptr<float[]> smooth(new float[count]), b(new float[count]);
    // The return values can be ignored because the radii and both interiors were checked above,
    // which are the only grounds on which GaussianInto refuses.
    GaussianInto(s, smooth.get(), w, h, small);
    GaussianInto(s, b.get(), w, h, large);
    CombineInterior(smooth.get(), b.get(), a, w, h, wide, factor);
    return true;
  });
  return true;
}

std::unique_ptr<CFilterModel> CFilterGEnhance::Clone() const {
  auto f = std::make_unique<CFilterGEnhance>(m_nSmall, m_nLarge, m_dFactor);
  f->m_nFilterId = m_nFilterId;
  return f;
}

bool CFilterGEnhance::IsEqual(const CFilterModel& other) const {
  const auto* o = dynamic_cast<const CFilterGEnhance*>(&other);
  return o && SameParameters(*o);
}

// ---- fixed kernels

CFilterSmoothing::CFilterSmoothing() : CFilterKernel(8, Kernel3(kSmoothing, 16.0), false) {}
CFilterSharpening::CFilterSharpening() : CFilterKernel(9, Kernel3(kSharpening), true) {}
CFilterShadowing::CFilterShadowing() : CFilterKernel(10, Kernel3(kShadowing), false) {}
CFilterEnhanceEdges::CFilterEnhanceEdges() : CFilterKernel(11, EdgeKernel(40), false) {}
CFilterDetectEdges::CFilterDetectEdges() : CFilterKernel(12, EdgeKernel(36), false) {}
CFilterStartupSharpening::CFilterStartupSharpening()
    : CFilterKernel(kUnnamedCode, Kernel3(kStartup), true) {}
CFilterAngioWeakSharpening::CFilterAngioWeakSharpening()
    : CFilterKernel(kUnnamedCode, Kernel3(kAngioWeak), true) {}
// Uses the start-up weights under the same code, so neither the code nor the matrix tells this
// filter from CFilterStartupSharpening; only the class does.
CFilterAngioNormalSharpening::CFilterAngioNormalSharpening()
    : CFilterKernel(kUnnamedCode, Kernel3(kStartup), true) {}
// Has the weights of CFilterSharpening but not its code 9.
CFilterAngioStrongSharpening::CFilterAngioStrongSharpening()
    : CFilterKernel(kUnnamedCode, Kernel3(kSharpening), true) {}
