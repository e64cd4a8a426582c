// The series' collective window over 500 frames of 512 x 512 16-bit values beside one plain
// min/max and 1024-bin histogram loop over the same frames, with the latency of a cancel; and
// the threshold region in a 512 x 512 x 300 volume at sampling factors 1 and 2 beside a plain
// six-connected breadth-first fill with a byte mask.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/sequence.h"
#include "viewer/model/threshold_region.h"

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 500;
// At 512 x 512 this is 262,144 samples, or 524,288 bytes a frame, so the 500 frames hold about 262
// MB. The cast comes first so that the products built on it are computed in std::size_t.
constexpr std::size_t kFrameSamples = std::size_t(kSide) * kSide;

std::vector<std::uint16_t> MakeFrame(int index) {
  std::vector<std::uint16_t> v(kFrameSamples);
  // The seed depends on the index alone, so a frame has the same content in each run; the + 1
  // keeps frame 0 from starting at zero. Unsigned arithmetic wraps, which the generator relies on.
  std::uint32_t s = 0x9E3779B9u * std::uint32_t(index + 1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    // The shift leaves the top 12 bits (0 to 4095) and the ramp adds 0 to 1023 over two rows, so a
    // sample is at most 5118 and the cast loses nothing.
    v[i] = static_cast<std::uint16_t>((s >> 20) + (i & 1023));
  }
  return v;
}

// A loaded frame of 16-bit stored values, as a local envelope holds it.
class CFrameEnvelope : public CImageEnvelope {
 public:
  // Both pointers are borrowed and must outlive the envelope; merged may be null when nobody
  // counts the merges.
  CFrameEnvelope(const std::vector<std::uint16_t>* values, std::atomic<int>* merged)
      : CImageEnvelope(std::make_unique<CImageModel>()), m_values(values), m_merged(merged) {}
  bool IsRealImage() const override { return true; }
  bool HasPixelData() const override { return true; }
  int GetImageWidth() const override { return kSide; }
  int GetImageHeight() const override { return kSide; }
  bool GetRegionRange(const plat::ui::Rect*, double& lo, double& hi) override {
    // The bounds start reversed so that the first sample replaces both. The rectangle is ignored:
    // the range is that of the whole frame.
    int a = 65535, b = 0;
    for (std::uint16_t v : *m_values) {
      a = v < a ? v : a;
      b = v > b ? v : b;
    }
    lo = a;
    hi = b;
    return true;
  }
  // Adds this frame to what out already holds instead of starting over, so calls on successive
  // frames build one distribution. The bins and the count grow by the same number of samples.
  bool MergeDistribution(const plat::ui::Rect*, SSeriesPixelDistribution& out) override {
    const SSeriesPixelDistribution::SBinner bin(out);
    std::int64_t* bins = out.bins.data();
    for (std::uint16_t v : *m_values) ++bins[bin(v)];
    out.count += std::int64_t(m_values->size());
    // Counted only after the frame's last sample is binned; BM_CollectiveWindowCancel watches this
    // number from another thread, hence the atomic.
    if (m_merged) ++*m_merged;
    return true;
  }
  void ApplyPalette(const SPalette&) override {}

 private:
  const std::vector<std::uint16_t>* m_values;
  std::atomic<int>* m_merged;
};

struct SFrames {
  SFrames() {
    for (int i = 0; i < kFrames; ++i) frames.push_back(MakeFrame(i));
  }
  std::vector<std::vector<std::uint16_t>> frames;
};

// The frames are built on the first call and then shared, so the benchmarks read identical data.
// They have to stay unchanged, since the envelopes point straight into the vectors.
SFrames& Frames() {
  static SFrames f;
  return f;
}

std::unique_ptr<CSequence> MakeSeries(std::atomic<int>* merged) {
  auto s = std::make_unique<CSequence>();
  for (auto& f : Frames().frames) s->AddImage(std::make_unique<CFrameEnvelope>(&f, merged), false);
  return s;
}

void BM_CollectiveWindow(benchmark::State& state) {
  auto series = MakeSeries(nullptr);
  for (auto _ : state) {
    SPalette p;
    p.ResetToAuto();
    p.automaticKind = 2;
    p.roiLeft = p.roiRight = 0;  // whole images
    benchmark::DoNotOptimize(series->ComputeCollectiveWindow(p, nullptr));
    benchmark::DoNotOptimize(p.GetLow());
  }
  // Items are frames: ten iterations count as 5,000.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CollectiveWindow)->Unit(benchmark::kMillisecond);

// The reference: one pass of min/max and a 1024-bin histogram per frame.
void BM_PlainMinMaxHistogram(benchmark::State& state) {
  auto& frames = Frames().frames;
  for (auto _ : state) {
    std::vector<std::int64_t> bins(1024, 0);
    int lo = 65535, hi = 0;
    for (const auto& f : frames)
      for (std::uint16_t v : f) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        // Dividing by 64 maps the full 16-bit range onto 1024 bins, 65535 to bin 1023 and 5118 to
        // bin 79. The fixed width needs no range beforehand, so one pass is enough.
        bins[v >> 6]++;
      }
    benchmark::DoNotOptimize(bins.data());
    benchmark::DoNotOptimize(lo + hi);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainMinMaxHistogram)->Unit(benchmark::kMillisecond);

// From setting the cancel flag to the computation's return, while it merges the frames.
void BM_CollectiveWindowCancel(benchmark::State& state) {
  std::atomic<int> merged{0};
  auto series = MakeSeries(&merged);
  double worst = 0, total = 0;
  for (auto _ : state) {
    std::atomic<int> cancel{0};
    // Reset before the worker starts; a count left from the previous iteration would end the wait
    // below at once.
    merged = 0;
    // Needs no atomic: the worker writes it before it ends and this thread reads it only after the
    // join.
    std::chrono::steady_clock::time_point done;
    std::thread worker([&] {
      SPalette p;
      p.ResetToAuto();
      p.automaticKind = 2;
      series->ComputeCollectiveWindow(p, &cancel);
      done = std::chrono::steady_clock::now();
    });
    while (merged < 100) std::this_thread::yield();
    // Taken before the flag is stored, so the store itself is part of the latency.
    const auto set = std::chrono::steady_clock::now();
    cancel = 1;
    worker.join();
    const double us = std::chrono::duration<double, std::micro>(done - set).count();
    worst = std::max(worst, us);
    total += us;
  }
  // The latency is in these counters; the benchmark's own time also covers the thread start and
  // the first 100 merges.
  state.counters["cancel_us_mean"] = total / double(state.iterations());
  state.counters["cancel_us_worst"] = worst;
}
BENCHMARK(BM_CollectiveWindowCancel)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- threshold region ----

constexpr int kDepth = 300;
constexpr int kRadius = 40;

struct SVolume {
  SVolume() : values(kFrameSamples * kDepth) {
    const double c = kSide / 2.0, cz = kDepth / 2.0;
    for (int z = 0; z < kDepth; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const double d2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - cz) * (z - cz);
          // A bright ball about the centre (256, 256, 150): x = 296 on the centre row gives 1600
          // and is inside, x = 297 gives 1681 and is not. Both fills use 500, which separates 1000
          // from 100.
          values[(std::size_t(z) * kSide + y) * kSide + x] = d2 <= kRadius * kRadius ? 1000 : 100;
        }
  }
  std::vector<std::uint16_t> values;
};

SVolume& Volume() {
  static SVolume v;
  return v;
}

class CVolumeFrame : public IRegionFrame {
 public:
  CVolumeFrame(int z, std::int64_t* bytes) : m_z(z), m_bytes(bytes) {}
  int GetWidth() const override { return kSide; }
  int GetHeight() const override { return kSide; }
  double GetPixelSpacing() const override { return 0.7; }
  bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) override {
    const std::uint16_t* frame = Volume().values.data() + std::size_t(m_z) * kFrameSamples;
    out.resize(std::size_t(width) * height);
    // The width must be a whole multiple of kSide, and the height the same multiple, because rows
    // and columns share this factor.
    const int f = width / kSide;
    for (int y = 0; y < height; ++y) {
      const std::uint16_t* row = frame + std::size_t(y / f) * kSide;
      std::int32_t* o = out.data() + std::size_t(y) * width;
      if (f == 1) {
        for (int x = 0; x < width; ++x) o[x] = row[x];
      } else {
        // Repeats samples without interpolation: at factor 2, stored column 5 fills columns 10 and
        // 11, and rows 10 and 11 both read stored row 5.
        for (int x = 0; x < kSide; ++x)
          for (int k = 0; k < f; ++k) o[x * f + k] = row[x];
      }
    }
    // The value image and its seen mask stay while the fill runs.
    *m_bytes += std::int64_t(out.size()) * 4 + std::int64_t(out.size() + 7) / 8;
    return true;
  }

 private:
  int m_z;
  std::int64_t* m_bytes;
};

void BM_ThresholdRegion(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0));
  // Builds the volume before the timed loop starts.
  Volume();
  std::int64_t bytes = 0, lastBytes = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    bytes = 0;
    // Owns the frames while the second vector passes plain pointers to Compute, so it has to live
    // until Compute is done.
    std::vector<std::unique_ptr<CVolumeFrame>> owned;
    std::vector<IRegionFrame*> frames;
    for (int z = 0; z < kDepth; ++z) {
      owned.push_back(std::make_unique<CVolumeFrame>(z, &bytes));
      frames.push_back(owned.back().get());
    }
    CRegionGrowMeasurement m;
    m.samplingFactor = f;
    m.frameSpacing = 1.0;
    m.Compute(frames, kDepth / 2, kSide / 2, kSide / 2, 500);
    accepted = m.acceptedCount;
    lastBytes = bytes;
    benchmark::DoNotOptimize(m.volume);
  }
  state.counters["samples"] = double(accepted);
  state.counters["peak_MB"] = double(lastBytes) / 1e6;
}
BENCHMARK(BM_ThresholdRegion)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The reference: a six-connected breadth-first fill of the whole volume with a byte mask.
void BM_PlainBfsByteMask(benchmark::State& state) {
  const auto& v = Volume().values;
  std::int64_t accepted = 0, peak = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> mask(v.size(), 0);
    std::vector<std::uint32_t> queue;
    const std::uint32_t seed = std::uint32_t((std::size_t(kDepth / 2) * kSide + kSide / 2) * kSide + kSide / 2);
    queue.push_back(seed);
    mask[seed] = 1;
    std::size_t head = 0;
    while (head < queue.size()) {
      // Copied, not referenced, because visit may grow the queue and move its storage. Entries are
      // not removed, so the final queue size is the number of accepted samples.
      const std::uint32_t i = queue[head++];
      const int x = int(i % kSide), y = int(i / kSide % kSide), z = int(i / kFrameSamples);
      auto visit = [&](std::uint32_t j) {
        // A sample is marked when it is queued, not when it is taken out, so it can't be queued
        // twice by two neighbours.
        if (!mask[j] && v[j] >= 500) {
          mask[j] = 1;
          queue.push_back(j);
        }
      };
      // The border tests come before the index arithmetic: at x = 0, i - 1 would be the last
      // sample of the previous row.
      if (x > 0) visit(i - 1);
      if (x + 1 < kSide) visit(i + 1);
      if (y > 0) visit(i - kSide);
      if (y + 1 < kSide) visit(i + kSide);
      if (z > 0) visit(std::uint32_t(i - kFrameSamples));
      if (z + 1 < kDepth) visit(std::uint32_t(i + kFrameSamples));
    }
    accepted = std::int64_t(queue.size());
    peak = std::int64_t(mask.size()) + std::int64_t(queue.capacity()) * 4;
    benchmark::DoNotOptimize(queue.data());
  }
  state.counters["samples"] = double(accepted);
  state.counters["peak_MB"] = double(peak) / 1e6;
}
BENCHMARK(BM_PlainBfsByteMask)->Unit(benchmark::kMillisecond);

}  // namespace
