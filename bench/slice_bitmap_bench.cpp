// The slice bitmap's life for one render: Create, the first pin (the DIB section over the
// mapping) with a fill of every pixel, and the last unpin; for a 512 x 512 8-bit and a
// 2048 x 2048 24-bit bitmap, beside allocating and filling a QImage of the same size. Then the
// chunk set's trim over 10,000 idle chunks.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ipc/mapping.h"
#include "platform/ui/testkit.h"
#include "viewer/imaging/chunk_set.h"
#include "viewer/model/slice_bitmap.h"

namespace {

namespace win = plat::ui::win;

void EnsureHeadless() {
  static const bool ok = plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024),
                                                          "/tmp");
  (void)ok;
}

win::BITMAPINFOHEADER Header(int width, int height, int bits) {
  win::BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<win::WORD>(bits);
  return h;
}

void BM_SliceBitmapLife(benchmark::State& state) {
  EnsureHeadless();
  const int size = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  for (auto _ : state) {
    SliceBitmap bitmap;
    if (!bitmap.Create(Header(size, size, bits))) state.SkipWithError("no memory");
    LPCBM pin(&bitmap);
    std::memset(bitmap.GetBits(), 0x5A, static_cast<std::size_t>(bitmap.GetSize()));
    benchmark::DoNotOptimize(bitmap.GetBits());
  }
  state.SetBytesProcessed(state.iterations() * size * size * (bits / 8));
}
BENCHMARK(BM_SliceBitmapLife)->Args({512, 8})->Args({2048, 24})->Unit(benchmark::kMicrosecond);

// The same bitmap rendered again: Create reuses its memory, the pin makes the DIB section.
void BM_SliceBitmapRerender(benchmark::State& state) {
  EnsureHeadless();
  const int size = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  SliceBitmap bitmap;
  for (auto _ : state) {
    if (!bitmap.Create(Header(size, size, bits))) state.SkipWithError("no memory");
    LPCBM pin(&bitmap);
    std::memset(bitmap.GetBits(), 0x5A, static_cast<std::size_t>(bitmap.GetSize()));
    benchmark::DoNotOptimize(bitmap.GetBits());
  }
  state.SetBytesProcessed(state.iterations() * size * size * (bits / 8));
}
BENCHMARK(BM_SliceBitmapRerender)->Args({512, 8})->Args({2048, 24})->Unit(benchmark::kMicrosecond);

// The floor under the bitmap: a new unnamed mapping of the same size, mapped and filled.
void BM_MappingLife(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const std::size_t stride = (static_cast<std::size_t>(size) * bits / 8 + 3) / 4 * 4;
  for (auto _ : state) {
    plat::FileMapping mapping;
    if (mapping.CreateAnonymous(stride * size) != 0) state.SkipWithError("no mapping");
    plat::MappedView view;
    view.Map(mapping, plat::ViewAccess::ReadWrite);
    std::memset(view.Data(), 0x5A, stride * size);
    benchmark::DoNotOptimize(view.Data());
  }
  state.SetBytesProcessed(state.iterations() * size * size * (bits / 8));
}
BENCHMARK(BM_MappingLife)->Args({512, 8})->Args({2048, 24})->Unit(benchmark::kMicrosecond);

void BM_QImageLife(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const QImage::Format format = bits == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888;
  for (auto _ : state) {
    QImage image(size, size, format);
    std::memset(image.bits(), 0x5A, static_cast<std::size_t>(image.sizeInBytes()));
    benchmark::DoNotOptimize(image.bits());
  }
  state.SetBytesProcessed(state.iterations() * size * size * (bits / 8));
}
BENCHMARK(BM_QImageLife)->Args({512, 8})->Args({2048, 24})->Unit(benchmark::kMicrosecond);

struct SBenchChunk : CSliceDataChunk {
  SBenchChunk() : CSliceDataChunk(nullptr) {}
  std::int64_t GetSizeInBytes() const override { return 1; }
  bool MayBeEvicted(std::int64_t) const override { return !freed; }
  void FreeChunk() override { freed = true; }
  bool InUse() const override { return true; }
  bool freed = false;
};

// 10,000 chunks, the total 1,000 over the budget: the oldest 1,000 are collected and freed.
void BM_ChunkSetTrim(benchmark::State& state) {
  SChunkSet& set = SChunkSet::Instance();
  std::vector<std::unique_ptr<SBenchChunk>> chunks;
  for (int i = 0; i < 10000; ++i) {
    chunks.push_back(std::make_unique<SBenchChunk>());
    set.Insert(chunks.back().get());
  }
  const std::int64_t base = set.GetTotal();
  set.AddBytes(10000, 0);
  set.SetBudget(base + 9000);
  for (auto _ : state) {
    for (auto& c : chunks) c->freed = false;
    set.Trim();
  }
  set.SetBudget(0);
  set.AddBytes(-10000, 0);
  for (auto& c : chunks) set.Remove(c.get());
}
BENCHMARK(BM_ChunkSetTrim)->Unit(benchmark::kMicrosecond);

}  // namespace
