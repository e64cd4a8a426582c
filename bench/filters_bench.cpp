// The image filters on a 1024^2 angiography frame and a 3000^2 radiograph (16-bit, 12 bits
// stored) beside plain nested loops over the same frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "viewer/imaging/image_filters.h"

namespace {

// Times the viewer's image filters and hand-written loops doing comparable work on the same
// synthetic frames. GetFrame builds a frame once and returns the cached copy; Make turns the first
// benchmark argument into a filter, and the second argument is the frame size. BM_Filter works in
// place on a fresh copy each pass, while the plain loops read the cached frame and write to a
// separate buffer.
struct Frame {
  int size;
  std::vector<std::uint16_t> pixels;
  SSlicePixelInfo info;
};

const Frame& GetFrame(int size) {
  static Frame frames[2];
  // Size 1024 uses slot 0 and any other size slot 1, so a third size would get whichever frame was
  // built first in slot 1.
  Frame& f = frames[size == 1024 ? 0 : 1];
  if (f.pixels.empty()) {
    f.size = size;
    f.pixels.resize(static_cast<std::size_t>(size) * size);
    // The seed is fixed, so the noise repeats from run to run. The largest sample is 2999 + 1023 =
    // 4022, inside the declared 0 to 4095.
    std::mt19937 gen(5);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        f.pixels[static_cast<std::size_t>(y) * size + x] =
            static_cast<std::uint16_t>((x * 3 + y * 2) % 3000 + (gen() & 0x3ff));
    f.info.columns = f.info.rows = size;
    f.info.bytesPerSample = 2;
    f.info.isUnsigned = 1;
    f.info.minValue = 0;
    f.info.maxValue = 4095;
  }
  return f;
}

// The cast drops the fraction, so PlainBox adds 0.5 first to round: 10.6 becomes 11.1 and then 11.
std::uint16_t Limit(double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 4095.0)); }

// Plain loops: the mask read around every interior sample.
void PlainCorrelate(const Frame& f, const CfcMatrixD& k, std::vector<std::uint16_t>& out) {
  // Samples within half a mask of the edge are not written and keep what out already held, which
  // is why BM_PlainLoops starts it as a copy of the frame.
  const int n = f.size, kw = k.Columns(), kh = k.Rows();
  for (int y = kh / 2; y < n - kh / 2; ++y)
    for (int x = kw / 2; x < n - kw / 2; ++x) {
      float sum = 0;
      for (int r = 0; r < kh; ++r)
        for (int c = 0; c < kw; ++c)
          sum += static_cast<float>(k.At(r, c)) *
                 f.pixels[static_cast<std::size_t>(y + r - kh / 2) * n + x + c - kw / 2];
      out[static_cast<std::size_t>(y) * n + x] = Limit(sum);
    }
}

// An even size puts the window off centre: size 10 covers x - 5 to x + 4.
float PlainMean(const Frame& f, int x, int y, int size) {
  float sum = 0;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c)
      sum += f.pixels[static_cast<std::size_t>(y + r - size / 2) * f.size + x + c - size / 2];
  return sum / static_cast<float>(size * size);
}

void PlainBox(const Frame& f, int size, std::vector<std::uint16_t>& out) {
  for (int y = size / 2; y < f.size - size / 2; ++y)
    for (int x = size / 2; x < f.size - size / 2; ++x)
      out[static_cast<std::size_t>(y) * f.size + x] = Limit(PlainMean(f, x, y, size) + 0.5f);
}

void PlainUnsharp(const Frame& f, std::vector<std::uint16_t>& out) {
  for (int y = 5; y < f.size - 5; ++y)
    for (int x = 5; x < f.size - 5; ++x)
      out[static_cast<std::size_t>(y) * f.size + x] =
          Limit(2 * PlainMean(f, x, y, 2) - PlainMean(f, x, y, 10));
}

void PlainMedian3(const Frame& f, std::vector<std::uint16_t>& out) {
  std::uint16_t w[9];
  for (int y = 1; y < f.size - 1; ++y)
    for (int x = 1; x < f.size - 1; ++x) {
      int k = 0;
      for (int r = -1; r <= 1; ++r)
        for (int c = -1; c <= 1; ++c) w[k++] = f.pixels[static_cast<std::size_t>(y + r) * f.size + x + c];
      // A partial sort is enough: it puts the fifth smallest of the nine, the median, at index 4.
      std::nth_element(w, w + 4, w + 9);
      out[static_cast<std::size_t>(y) * f.size + x] = w[4];
    }
}

enum Which { kStartup, kEdges, kMedian, kAverage, kUnsharp };

// Callers use the result unchecked, so a new enumerator needs a case here and in BM_PlainLoops.
std::unique_ptr<CFilterModel> Make(Which w) {
  switch (w) {
    case kStartup: return std::make_unique<CFilterStartupSharpening>();
    case kEdges: return CreateFilter(11);
    case kMedian: return CreateFilter(3);
    case kAverage: return std::make_unique<CFilterSlidingAverage>(10);
    case kUnsharp: return CreateFilter(2);
  }
  return nullptr;
}

void BM_Filter(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(1)));
  auto filter = Make(static_cast<Which>(state.range(0)));
  std::vector<std::uint16_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    // Apply changes the samples in place; without this untimed copy, later passes would filter an
    // already filtered frame.
    work = f.pixels;
    state.ResumeTiming();
    filter->Apply(reinterpret_cast<std::uint8_t*>(work.data()), f.size * 2, f.info);
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_PlainLoops(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(1)));
  const Which which = static_cast<Which>(state.range(0));
  auto filter = Make(which);
  std::vector<std::uint16_t> out(f.pixels);
  for (auto _ : state) {
    switch (which) {
      case kStartup:
      // The mask comes from the filter itself, so both sides use the same weights. The reference
      // cast throws if the filter is not a CFilterKernel.
      case kEdges: PlainCorrelate(f, dynamic_cast<CFilterKernel&>(*filter).GetKernel(), out); break;
      case kMedian: PlainMedian3(f, out); break;
      case kAverage: PlainBox(f, 10, out); break;
      case kUnsharp: PlainUnsharp(f, out); break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"filter", "size"});
  for (int size : {1024, 3000})
    for (int w = kStartup; w <= kUnsharp; ++w) b->Args({w, size});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Filter)->Apply(Args);
BENCHMARK(BM_PlainLoops)->Apply(Args);
