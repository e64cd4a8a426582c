// The image filters against plain nested loops in double, their names, parameter texts and
// comparisons, and the filter list's copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "viewer/imaging/filter_list.h"
#include "viewer/imaging/image_filters.h"

namespace {

// A dense frame of working samples, row after row.
struct Frame {
  int columns, rows, bytes;
  bool isUnsigned;
  // The working range that results are limited to. It can be narrower than the storage, as with 0
  // to 4095 in 16-bit words.
  int minValue, maxValue;
  std::vector<std::uint8_t> data;

  SSlicePixelInfo Info() const {
    SSlicePixelInfo info;
    info.columns = columns;
    info.rows = rows;
    info.bytesPerSample = bytes;
    info.isUnsigned = isUnsigned ? 1 : 0;
    info.minValue = minValue;
    info.maxValue = maxValue;
    return info;
  }
  int Stride() const { return columns * bytes; }
  // Widens by the frame's signedness, so byte 0xFF reads as 255 or as -1. There is no bounds
  // check; callers keep the coordinates inside.
  int Get(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>(y) * columns + x;
    if (bytes == 1) {
      return isUnsigned ? data[i] : static_cast<std::int8_t>(data[i]);
    }
    std::uint16_t v;
    std::memcpy(&v, data.data() + 2 * i, 2);
    return isUnsigned ? v : static_cast<std::int16_t>(v);
  }
  // Keeps the low 8 or 16 bits without limiting the value: -1 is stored as 0xFF in a byte frame,
  // and Get() turns it back into -1 when the frame is signed.
  void Set(int x, int y, int v) {
    const std::size_t i = static_cast<std::size_t>(y) * columns + x;
    if (bytes == 1) {
      data[i] = static_cast<std::uint8_t>(v);
    } else {
      const auto w = static_cast<std::uint16_t>(v);
      std::memcpy(data.data() + 2 * i, &w, 2);
    }
  }
};

struct Format {
  const char* name;
  int bytes;
  bool isUnsigned;
  int minValue, maxValue;
};

// Some tests pick formats by position (0, 2 and 3), so new rows belong at the end.
const Format kFormats[] = {
    {"8u", 1, true, 0, 255},
    {"8s", 1, false, -128, 127},
    {"16u", 2, true, 0, 4095},
    {"16u-full", 2, true, 0, 65535},
    {"16s", 2, false, -2048, 2047},
};

// The seed is passed in, so a failing frame can be drawn again. Both ends of the range can occur,
// which exercises the limits.
Frame RandomFrame(const Format& f, int columns, int rows, unsigned seed) {
  Frame frame{columns, rows, f.bytes, f.isUnsigned, f.minValue, f.maxValue, {}};
  frame.data.assign(static_cast<std::size_t>(columns) * rows * f.bytes, 0);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(f.minValue, f.maxValue);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) frame.Set(x, y, dist(gen));
  return frame;
}

// Compares before converting, so a value outside the range never reaches the cast. The cast drops
// the fraction towards zero: 12.9 gives 12 and -12.9 gives -12.
int Clamp(double v, const Frame& f) {
  if (v > f.maxValue) return f.maxValue;
  if (v < f.minValue) return f.minValue;
  return static_cast<int>(v);
}

// Reference results of the interior of a size x size mask anchored at size / 2.
using Reference = std::function<double(const Frame&, int x, int y)>;

// The window starts w / 2 to the left and h / 2 above the sample, so even sizes lean to the upper
// left: size 3 covers x - 1 to x + 1, size 2 covers x - 1 to x, and size 10 covers x - 5 to x + 4.
std::vector<double> Window(const Frame& f, int x, int y, int w, int h) {
  std::vector<double> v;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) v.push_back(f.Get(x - w / 2 + c, y - h / 2 + r));
  return v;
}

// Correlation, not convolution: the kernel is not mirrored. The weights are used as they stand,
// without dividing by their sum, so a kernel may brighten the image.
double RefCorrelate(const Frame& f, int x, int y, const CfcMatrixD& k) {
  double sum = 0;
  for (int r = 0; r < k.Rows(); ++r)
    for (int c = 0; c < k.Columns(); ++c)
      sum += k.At(r, c) * f.Get(x + c - k.Columns() / 2, y + r - k.Rows() / 2);
  return sum;
}

double RefMean(const Frame& f, int x, int y, int size) {
  double sum = 0;
  for (double v : Window(f, x, y, size, size)) sum += v;
  return sum / (size * size);
}

// Halves go up for negative means too: 2.5 becomes 3 and -2.5 becomes -2, where std::round would
// give -3. The result is whole, so Clamp() drops nothing and the comparison can be exact.
double RefMeanHalfUp(const Frame& f, int x, int y, int size) {
  return std::floor(RefMean(f, x, y, size) + 0.5);
}

double RefMedian(const Frame& f, int x, int y, int size) {
  std::vector<double> v = Window(f, x, y, size, size);
  std::sort(v.begin(), v.end());
  // An even count has no middle sample, and this takes the upper of the two: for size 2 with 1, 2,
  // 3, 4 it is index 2, the value 3.
  return v[v.size() / 2];
}

double RefMin(const Frame& f, int x, int y, int size) {
  const auto v = Window(f, x, y, size, size);
  return *std::min_element(v.begin(), v.end());
}

double RefMax(const Frame& f, int x, int y, int size) {
  const auto v = Window(f, x, y, size, size);
  return *std::max_element(v.begin(), v.end());
}

// The standard deviation equals the radius, so with radius 2 the mask is 5 x 5 and a corner weighs
// exp(-8 / 8) = 0.37 against 1 at the centre. Dividing by the sum of the weights keeps flat areas
// unchanged.
double RefGauss(const Frame& f, int x, int y, int radius) {
  double sum = 0, weights = 0;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const double w = std::exp(-(dx * dx + dy * dy) / (2.0 * radius * radius));
      sum += w * f.Get(x + dx, y + dy);
      weights += w;
    }
  return sum / weights;
}

// Compares the interior (margin samples from each edge) of the filtered frame with the
// reference; the border band keeps the source.
void ExpectFiltered(CFilterModel& filter, const Frame& source, int margin, const Reference& ref,
                    int tolerance, const std::string& what) {
  // The filter overwrites its input, so it gets a copy and the reference still reads unfiltered
  // neighbours from the source.
  Frame out = source;
  ASSERT_TRUE(filter.Apply(out.data.data(), out.Stride(), out.Info()));
  int worst = 0, failures = 0;
  for (int y = 0; y < source.rows; ++y) {
    for (int x = 0; x < source.columns; ++x) {
      const bool inside = x >= margin && y >= margin && x < source.columns - margin &&
                          y < source.rows - margin;
      const int want = inside ? Clamp(ref(source, x, y), source) : source.Get(x, y);
      const int diff = std::abs(out.Get(x, y) - want);
      // A change in the border band counts a thousandfold, so it stands out in the summary from a
      // rounding difference inside.
      worst = std::max(worst, inside ? diff : diff * 1000);
      // The border has no tolerance at all. Mismatches are all counted, but only the first three
      // are reported.
      if (diff > (inside ? tolerance : 0) && ++failures <= 3) {
        ADD_FAILURE() << what << " at (" << x << ", " << y << "): " << out.Get(x, y)
                      << " instead of " << want;
      }
    }
  }
  EXPECT_EQ(failures, 0) << what << ", worst difference " << worst;
}

TEST(ImageFiltersTest, MatchNestedLoopsOnEveryFormat) {
  for (const Format& fmt : kFormats) {
    // Width and height differ, so mixing up rows and columns cannot go unnoticed.
    const Frame frame = RandomFrame(fmt, 37, 29, 7u + static_cast<unsigned>(fmt.bytes));
    const std::string name = fmt.name;
    // The integer pipeline: exact.
    for (int size : {2, 3, 5, 10}) {
      CFilterSlidingAverage avg(size);
      ExpectFiltered(avg, frame, size / 2,
                     [size](const Frame& f, int x, int y) { return RefMeanHalfUp(f, x, y, size); },
                     0, name + " sliding average " + std::to_string(size));
      CFilterMedian med(size);
      ExpectFiltered(med, frame, size / 2,
                     [size](const Frame& f, int x, int y) { return RefMedian(f, x, y, size); }, 0,
                     name + " median " + std::to_string(size));
    }
    // The float pipeline: within 1.
    for (int size : {3, 4, 7}) {
      CFilterMinimum mn(size);
      ExpectFiltered(mn, frame, size / 2,
                     [size](const Frame& f, int x, int y) { return RefMin(f, x, y, size); }, 0,
                     name + " minimum " + std::to_string(size));
      CFilterMaximum mx(size);
      ExpectFiltered(mx, frame, size / 2,
                     [size](const Frame& f, int x, int y) { return RefMax(f, x, y, size); }, 0,
                     name + " maximum " + std::to_string(size));
    }
    for (int code : {8, 9, 10, 11, 12, 13, 21, 22, 28}) {
      auto filter = CreateFilter(code);
      // The cast gives null for a filter that is not kernel based, so it also checks that these
      // codes create kernel filters whose weights can be read.
      auto* kernel = dynamic_cast<CFilterKernel*>(filter.get());
      ASSERT_NE(kernel, nullptr) << code;
      const CfcMatrixD k = kernel->GetKernel();
      // Half the row count serves as the margin on all four sides, which relies on square kernels.
      // The tolerance of 1 covers sums that land just below a whole number in one precision and
      // lose their fraction: 99.9999 becomes 99.
      ExpectFiltered(*filter, frame, k.Rows() / 2,
                     [&k](const Frame& f, int x, int y) { return RefCorrelate(f, x, y, k); }, 1,
                     name + " kernel " + std::to_string(code));
    }
    // Built directly because CreateFilter() has no code for the weak variant: its type is 30,
    // which yields null. The unique_ptr in the loop body takes over each raw pointer.
    for (auto* startup : {static_cast<CFilterKernel*>(new CFilterStartupSharpening),
                          static_cast<CFilterKernel*>(new CFilterAngioWeakSharpening)}) {
      std::unique_ptr<CFilterKernel> own(startup);
      const CfcMatrixD k = startup->GetKernel();
      ExpectFiltered(*startup, frame, 1,
                     [&k](const Frame& f, int x, int y) { return RefCorrelate(f, x, y, k); }, 1,
                     name + " angiography sharpening");
    }
    CFilterGSmooth gauss(2);
    ExpectFiltered(gauss, frame, 2,
                   [](const Frame& f, int x, int y) { return RefGauss(f, x, y, 2); }, 1,
                   name + " gauss smooth");
    // 2 box2 - box10 and 2 G(1) - G(5), compared where the large mask is inside.
    CFilterSharpen unsharp;
    // The margin is half of the larger mask, 10 / 2 = 5, because the filter leaves the source
    // alone wherever that mask would cross the edge.
    ExpectFiltered(unsharp, frame, 5,
                   [](const Frame& f, int x, int y) {
                     return 2 * RefMean(f, x, y, 2) - RefMean(f, x, y, 10);
                   },
                   1, name + " unsharp mask");
    // A small size above the large one: compared where the wider mask is inside.
    CFilterSharpen reversed(10, 2, 0.5);
    ExpectFiltered(reversed, frame, 5,
                   [](const Frame& f, int x, int y) {
                     // With factor a the result is (1 + a) times the small mean minus a times the
                     // large one, so 0.5 gives 1.5 and 0.5. These weights differ by 1, which keeps
                     // flat areas at their level.
                     return 1.5 * RefMean(f, x, y, 10) - 0.5 * RefMean(f, x, y, 2);
                   },
                   1, name + " unsharp mask 10,2");
    CFilterGEnhance enhance;
    ExpectFiltered(enhance, frame, 5,
                   [](const Frame& f, int x, int y) {
                     // The default sizes 2 and 10 act as radii 1 and 5, half of each.
                     return 2 * RefGauss(f, x, y, 1) - RefGauss(f, x, y, 5);
                   },
                   1, name + " gauss enhance");
  }
}

TEST(ImageFiltersTest, ConstantFramesAndClamping) {
  Frame frame = RandomFrame(kFormats[0], 12, 9, 1);
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.columns; ++x) frame.Set(x, y, 50);
  Frame sharp = frame;
  CFilterSharpening().Apply(sharp.data.data(), sharp.Stride(), sharp.Info());
  Frame edges = frame;
  CFilterEnhanceEdges().Apply(edges.data.data(), edges.Stride(), edges.Info());
  EXPECT_EQ(sharp.Get(5, 5), 50);
  // This kernel's weights add up to 4, so a flat 50 becomes 200, while the sharpening kernel's add
  // up to 1 and leave it at 50.
  EXPECT_EQ(edges.Get(5, 5), 200);
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.columns; ++x) frame.Set(x, y, 100);
  CFilterEnhanceEdges().Apply(frame.data.data(), frame.Stride(), frame.Info());
  EXPECT_EQ(frame.Get(5, 5), 255);  // 400 limited to the working maximum
  EXPECT_EQ(frame.Get(0, 0), 100);  // the border band keeps the source
}

TEST(ImageFiltersTest, FramesTheFiltersLeaveAlone) {
  // Colour frames, and masks larger than the frame.
  Frame colour{4, 4, 3, true, 0, 0xffffff, std::vector<std::uint8_t>(48)};
  // A varied byte pattern, so even a small change to the pixels breaks the comparison below.
  for (std::size_t i = 0; i < colour.data.size(); ++i) colour.data[i] = static_cast<std::uint8_t>(i * 7);
  const Frame small = RandomFrame(kFormats[2], 6, 4, 3);
  for (int code = 1; code <= 28; ++code) {
    auto filter = CreateFilter(code);
    ASSERT_NE(filter, nullptr) << code;
    Frame c = colour;
    // Leaving a frame alone still counts as success: the result is true although no sample
    // changes.
    EXPECT_TRUE(filter->Apply(c.data.data(), c.Stride(), c.Info()));
    EXPECT_EQ(c.data, colour.data) << code;
  }
  // The frame has 6 columns but only 4 rows, so the height decides. A median of 5 would fit across
  // but not down, and Gauss radius 2 needs 2 * 2 + 1 = 5 rows.
  for (CFilterModel* f : std::initializer_list<CFilterModel*>{
           new CFilterSlidingAverage(7), new CFilterMedian(5), new CFilterMinimum(6),
           new CFilterGSmooth(2), new CFilterSharpen(2, 10, 1.0), new CFilterGEnhance(2, 10, 1.0)}) {
    std::unique_ptr<CFilterModel> own(f);
    Frame s = small;
    EXPECT_TRUE(f->Apply(s.data.data(), s.Stride(), s.Info()));
    EXPECT_EQ(s.data, small.data) << f->GetName();
  }
}

TEST(ImageFiltersTest, UnsignedWordsAboveTheSignedRangeStayUnsigned) {
  Frame frame = RandomFrame(kFormats[3], 8, 8, 5);
  // Read as signed words, 40000 would be -25536. On this ramp the mean and the median of a 3 x 3
  // window both equal its centre, so the average leaves the ramp intact for the median that
  // follows.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) frame.Set(x, y, 40000 + x);
  CFilterSlidingAverage avg(3);
  avg.Apply(frame.data.data(), frame.Stride(), frame.Info());
  EXPECT_EQ(frame.Get(3, 3), 40003);
  CFilterMedian med(3);
  med.Apply(frame.data.data(), frame.Stride(), frame.Info());
  EXPECT_EQ(frame.Get(4, 4), 40004);
}

TEST(ImageFiltersTest, NamesAndCodes) {
  struct Row {
    int code;
    const wchar_t* name;
  };
  const Row rows[] = {
      {0, L"Test"},           {1, L"Sliding average"},     {2, L"Unsharp mask"},
      {3, L"Median"},         {4, L"Gauss Smooth"},        {5, L"Gauss Enhance"},
      {6, L"Minimum"},        {7, L"Maximum"},             {8, L"Default Smoothing"},
      {9, L"Default Sharpening"}, {10, L"Default Shadowing"}, {11, L"Default Enhance Edges"},
      {12, L"Default Detect Edges"}, {13, L"Arcbeam Filter 1"}, {21, L"Arcbeam Filter 9"},
      {22, L"XA Filter 1"},   {28, L"XA Filter 7"},        {29, L"???"},
      {30, L"???"},           {-1, L"???"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetFilterName(r.code), r.name) << r.code;
    // Code 0 has a name but no filter; only 1 to 28 can be created.
    if (r.code >= 1 && r.code <= 28) {
      auto f = CreateFilter(r.code);
      ASSERT_NE(f, nullptr) << r.code;
      EXPECT_EQ(f->GetType(), r.code);
      EXPECT_EQ(f->GetName(), r.name);
    } else {
      EXPECT_EQ(CreateFilter(r.code), nullptr) << r.code;
    }
  }
  EXPECT_EQ(GetFilterDisplayName(-1), L"???");
  EXPECT_EQ(GetFilterDisplayName(3), L"Median");
  EXPECT_EQ(GetFilterDisplayName(12), L"Default Detect Edges");
  // Display names of the device filters have no space before the number, unlike GetFilterName().
  // The number counts from the start of its group: 13 is Arcbeam 1 and 22 is XA 1.
  EXPECT_EQ(GetFilterDisplayName(13), L"Arcbeam Filter1");
  EXPECT_EQ(GetFilterDisplayName(28), L"XA Filter7");
  EXPECT_EQ(CFilterSharpen().GetDisplayName(), L"Unsharp mask");
  EXPECT_EQ(GetFilterDisplayName(29), L"???");
  EXPECT_EQ(CFilterStartupSharpening().GetName(), L"???");
  EXPECT_EQ(CFilterAngioWeakSharpening().GetType(), 30);
}

TEST(ImageFiltersTest, TypeFromNameSearchOrder) {
  struct Row {
    const wchar_t* text;
    int code;
  };
  // Names are searched for inside the text without regard to case, and the order of the search
  // decides, not the position in the text: "Minimum and Median" gives 3, and "test" wins over
  // "maximum". "Arcbeam Filter 10" contains "Arcbeam Filter 1" and so gives 13. Without a match
  // the result is 2.
  const Row rows[] = {
      {L"median", 3},           {L"", 2},
      {L"nothing here", 2},     {L"Unsharp mask", 2},
      {L"Minimum and Median", 3}, {L"A test of maximum", 0},
      {L"SLIDING AVERAGE", 1},  {L"gauss enhance", 5},
      {L"Default Detect Edges", 12}, {L"Arcbeam Filter 10", 13},
      {L"Arcbeam Filter 9", 21}, {L"XA Filter 7", 28},
      {L"Maximum", 7},          {L"Default Shadowing", 10},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetFilterTypeFromName(r.text), r.code) << std::string(r.text, r.text + std::wcslen(r.text));
  }
  CFilterMedian med;
  EXPECT_EQ(med.SetTypeFromName(L"Maximum"), 7);
  EXPECT_EQ(med.GetType(), 7);
  EXPECT_EQ(med.GetSize(), 3);  // only the code changes
}

TEST(ImageFiltersTest, ParameterTexts) {
  struct Row {
    int code;
    const wchar_t* text;
  };
  // The texts take four shapes: a single size, two sizes with a factor in six decimals, nothing
  // for the fixed kernels, and the filter's own code for the device filters.
  const Row defaults[] = {{1, L"2"}, {2, L"2,10,1.000000"}, {3, L"3"}, {4, L"2"},
                          {5, L"2,10,1.000000"}, {6, L"3"}, {7, L"3"}, {8, L""},
                          {12, L""}, {13, L"13"}, {28, L"28"}};
  for (const Row& r : defaults) {
    auto f = CreateFilter(r.code);
    EXPECT_EQ(f->GetParameters(), r.text) << r.code;
    EXPECT_EQ(f->GetSettings(), r.text) << r.code;
  }
  CFilterSharpen unsharp;
  // An incomplete text is reported as a failure, yet the two numbers it does hold are taken over
  // while the factor stays at 1.
  EXPECT_FALSE(unsharp.ParseParameters(L"5,7"));
  EXPECT_EQ(unsharp.GetParameters(), L"5,7,1.000000");
  EXPECT_TRUE(unsharp.SetSettings(L"3,9,0.5"));
  EXPECT_EQ(unsharp.GetParameters(), L"3,9,0.500000");
  // Sizes and radii that would leave no mask are refused.
  EXPECT_FALSE(unsharp.ParseParameters(L"0,9,0.5"));
  EXPECT_EQ(unsharp.GetSmallSize(), 3);
  CFilterGEnhance enhance;
  // Half of 1 is 0 in whole numbers, which would leave no radius, so the text is refused and the
  // defaults stay.
  EXPECT_FALSE(enhance.ParseParameters(L"1,10,1.0"));
  EXPECT_EQ(enhance.GetParameters(), L"2,10,1.000000");
  CFilterSlidingAverage avg;
  EXPECT_FALSE(avg.ParseParameters(L"x"));
  EXPECT_FALSE(avg.ParseParameters(L"0"));
  EXPECT_TRUE(avg.ParseParameters(L"6"));
  EXPECT_EQ(avg.GetParameters(), L"6");
  CFilterSharpening sharpening;
  // A fixed kernel has nothing to set, so whatever text it is given counts as accepted.
  EXPECT_TRUE(sharpening.SetSettings(L"anything"));
  EXPECT_TRUE(sharpening.ParseParameters(L"anything"));
  CArcbeamEdgeEnhancementFilter arcbeam(13);
  // The number after the comma is a filter code, so settings can turn one device filter into
  // another.
  EXPECT_TRUE(arcbeam.SetSettings(L"Arcbeam,15"));
  EXPECT_EQ(arcbeam.GetType(), 15);
}

TEST(ImageFiltersTest, EqualityAndClones) {
  EXPECT_TRUE(CFilterMedian(3).IsEqual(CFilterMedian(3)));
  EXPECT_FALSE(CFilterMedian(3).IsEqual(CFilterMedian(5)));
  EXPECT_FALSE(CFilterMinimum(3).IsEqual(CFilterMaximum(3)));
  EXPECT_TRUE(CFilterMinimum(3).IsEqual(CFilterMinimum(3)));
  EXPECT_FALSE(CFilterMedian(3).IsEqual(CFilterSlidingAverage(3)));
  // Kernel filters of different classes can be equal, whereas filters with a size must also agree
  // in kind: a minimum and a maximum of size 3 differ.
  EXPECT_TRUE(CFilterSharpening().IsEqual(CFilterAngioStrongSharpening()));
  EXPECT_TRUE(CFilterStartupSharpening().IsEqual(CFilterAngioNormalSharpening()));
  EXPECT_FALSE(CFilterSharpening().IsEqual(CFilterSmoothing()));
  EXPECT_FALSE(CFilterSharpen().IsEqual(CFilterGEnhance()));
  EXPECT_TRUE(CFilterSharpen(2, 10, 1.0).IsEqual(CFilterSharpen(2, 10, 1.0)));
  EXPECT_FALSE(CFilterSharpen(2, 10, 1.0).IsEqual(CFilterSharpen(2, 10, 1.5)));

  auto clone = CFilterSharpening().Clone();
  ASSERT_NE(clone, nullptr);
  // The clone loses its derived class, so its code, its sharpening flag and its equality with the
  // original have to live in the kernel base class.
  EXPECT_EQ(typeid(*clone), typeid(CFilterKernel));
  EXPECT_EQ(clone->GetType(), 9);
  EXPECT_TRUE(clone->IsSharpening());
  EXPECT_TRUE(clone->IsEqual(CFilterSharpening()));
  EXPECT_FALSE(CFilterSmoothing().IsSharpening());
  EXPECT_TRUE(CFilterSharpen().IsSharpening());
  EXPECT_FALSE(CFilterGEnhance().IsSharpening());
  for (int code = 1; code <= 28; ++code) {
    auto f = CreateFilter(code);
    auto c = f->Clone();
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(c->GetType(), code);
    EXPECT_TRUE(c->IsEqual(*f)) << code;
    // Checked from both sides because the filter and its clone can be of different classes, and
    // each side brings its own comparison.
    EXPECT_TRUE(f->IsEqual(*c)) << code;
    // The fixed kernels clone into plain kernel filters of the same code; the device
    // filters into their own class, keeping their parameter text.
    EXPECT_EQ(c->GetParameters(), f->GetParameters()) << code;
    if (code >= 8 && code <= 12) {
      EXPECT_EQ(typeid(*c), typeid(CFilterKernel)) << code;
    }
  }
  EXPECT_EQ(typeid(*CFilterMaximum(4).Clone()), typeid(CFilterMaximum));
}

TEST(ImageFiltersTest, GaussianKernel) {
  std::vector<float> k(9);
  // The caller supplies room for (2r + 1) squared weights, row after row: 9 for radius 1 and 121
  // for radius 5.
  MakeGaussianKernel(1, k.data());
  // Edge neighbours lie at squared distance 1 and corners at 2, which over 2 * 1 * 1 gives
  // exp(-0.5) and exp(-1). The sum is about 4.898, so the centre weighs about 0.204.
  const double e = std::exp(-0.5), d = std::exp(-1.0), sum = 1 + 4 * e + 4 * d;
  EXPECT_NEAR(k[4], 1 / sum, 1e-7);
  EXPECT_NEAR(k[1], e / sum, 1e-7);
  EXPECT_NEAR(k[0], d / sum, 1e-7);
  std::vector<float> big(121);
  MakeGaussianKernel(5, big.data());
  double total = 0;
  for (float w : big) total += w;
  // A looser tolerance than for single weights, since the rounding of 121 floats adds up.
  EXPECT_NEAR(total, 1.0, 1e-5);
}

TEST(FilterListTest, CopiesAndComparesThroughTheFilters) {
  CFilterList list;
  list.Add(CreateFilter(3));
  list.Add(CreateFilter(2));
  list.Add(std::make_unique<CFilterStartupSharpening>());
  // A null filter is dropped, so the size stays 3 and the list holds no empty slots.
  list.Add(nullptr);
  ASSERT_EQ(list.GetSize(), 3u);
  CFilterList copy(list);
  ASSERT_EQ(copy.GetSize(), 3u);
  EXPECT_TRUE(copy.IsEqual(list));
  // The copy owns filters of its own; shared pointers would let the parameter change below reach
  // the first list too.
  EXPECT_NE(copy.GetAt(0), list.GetAt(0));
  EXPECT_EQ(copy.GetAt(1)->GetParameters(), L"2,10,1.000000");
  ASSERT_TRUE(copy.GetAt(1)->ParseParameters(L"3,10,1.0"));
  EXPECT_FALSE(copy.IsEqual(list));
  copy = list;
  EXPECT_TRUE(copy.IsEqual(list));
  const CFilterList& self = copy;
  // Assigning a list to itself must not clear the filters before they are copied.
  copy = self;
  EXPECT_EQ(copy.GetSize(), 3u);
  EXPECT_TRUE(copy.IsEqual(list));
  CFilterList shorter;
  shorter.Add(CreateFilter(3));
  // The shorter list matches the start of the other, so this fails if the comparison ignores the
  // lengths.
  EXPECT_FALSE(shorter.IsEqual(list));
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_TRUE(copy.IsEqual(CFilterList()));
}

}  // namespace
