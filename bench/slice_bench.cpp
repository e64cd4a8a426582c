// A window/level drag on a slice (one level command, then the display bitmap rendered again)
// for a 512 x 512 16-bit CT and a 3328 x 4096 mammogram, beside a plain table-lookup loop over
// the same pixels into a bitmap of the same size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace {

class CBenchSlice : public CSlice {
 public:
  CBenchSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {}
  // Called here because GetCache still resolves to this class; once the base destructor runs,
  // virtual calls no longer reach the override.
  ~CBenchSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  IFileCache* m_cache;
};

std::vector<std::uint16_t> Pixels(int w, int h) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * h);
  // 7919 is odd, so 4096 consecutive samples take each 12-bit value once: 0, 3823, 3550 and so on.
  // Neighbours differ widely, which spreads the table lookups.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>((i * 7919) % 4096);
  return v;
}

// One loaded slice of w x h 12-bit samples in a scratch folder.
struct Image {
  Image(int w, int h) : pixels(Pixels(w, h)) {
    dir = plat::TempDir() / ("zor_slice_bench_" + std::to_string(plat::ProcessId()) + "_" +
                             std::to_string(w));
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir / "img.raw").string().c_str(), "wb");
    // Two bytes a sample and no header, so 512 x 512 gives 524,288 bytes; the size and format come
    // only from the section text below.
    std::fwrite(pixels.data(), 2, pixels.size(), f);
    std::fclose(f);
    location.transportKind = TRANSPORT_LOCAL_FILES;
    location.server = plat::Utf8ToWide(dir.string());
    cache = std::make_unique<CFileCache>(location, 0);
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=" + std::to_wstring(h) + L"\nColumns=" +
                                 std::to_wstring(w) +
                                 L"\nBits Allocated=16\nBits Stored=12\nPixel Representation=0\n"
                                 L"Photometric Interpretation=MONOCHROME2\nImage File=img.raw\n",
                             false);
    slice = std::make_unique<CBenchSlice>(location, cache.get());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    // Waits up to 60 seconds so that loading is over before the timed drag begins.
    if (slice->StartLoadImage(4)) slice->GetFileInfo()->WaitForLoad(60000);
    SPalette p(1000, 3000);
    p.SetManual();
    p.SetWindow(1000, 3000);
    slice->SetPalette(p);
  }
  ~Image() {
    // The slice goes first because it holds a plain pointer to the cache; the folder follows once
    // both are gone.
    slice.reset();
    cache.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
  std::vector<std::uint16_t> pixels;
  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
  std::unique_ptr<CBenchSlice> slice;
};

void SliceDrag(benchmark::State& state) {
  Image image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int sign = 1;
  for (auto _ : state) {
    // The level moves by 3 and back again, so the window changes on each step but does not drift,
    // however many iterations run.
    image.slice->AddWindowLevelCommand({1, 0, 3 * sign});
    sign = -sign;
    SliceBitmap* b = image.slice->GetDisplayBitmap();
    if (!b) state.SkipWithError("no bitmap");
    benchmark::DoNotOptimize(b);
  }
}

void TableLookup(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint16_t> pixels = Pixels(w, h);
  // Rows are padded to a multiple of four bytes, as in a DIB: a width of 510 would take 512, while
  // 512 and 3328 stay as they are.
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
  std::vector<std::uint8_t> table(65536), out(stride * h);
  int low = 1000;
  for (auto _ : state) {
    low += 3;
    for (int v = 0; v < 65536; ++v) {
      // A ramp 2000 wide: low + 1000 gives 128 and low + 1999 gives 255, so the cast never
      // overflows. The table covers all 16-bit values and the pixel loop needs no range check.
      table[v] = v <= low ? 0 : v >= low + 2000 ? 255 : static_cast<std::uint8_t>((v - low) * 256 / 2000);
    }
    for (int y = 0; y < h; ++y) {
      const std::uint16_t* src = pixels.data() + static_cast<std::size_t>(y) * w;
      // The output is bottom-up: source row 0 lands in the last row.
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(h - 1 - y) * stride;
      for (int x = 0; x < w; ++x) dst[x] = table[src[x]];
    }
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(SliceDrag)->Args({512, 512})->Args({3328, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(TableLookup)->Args({512, 512})->Args({3328, 4096})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
