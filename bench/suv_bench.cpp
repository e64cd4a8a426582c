// One SUV drag step on a PET phantom of 47 slices (128 x 128, 4 mm pixels, 3.27 mm apart):
// the recomputation of a 30 mm circle region and of a 20-slice cube volume, beside plain loops
// summing the same pixels from memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/annotations/suv_graphic.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// The section text in CPhantom repeats 128 and 3.27 as literals, and the plain loops rely on the
// same sizes; change them together.
constexpr int kSize = 128, kSlices = 47;
constexpr double kThickness = 3.27;

// A ramp that differs from pixel to pixel, plus a hot ball of radius 10 voxels around (64, 60,
// 23). The centre gives 800 + 192 + 120 + 23 + 9000 = 10135; at x = 74 the squared distance is
// 100, no longer below the limit, and the value is 1165. The largest values stay far below 65535.
std::uint16_t Value(int x, int y, int z) {
  const int dx = x - 64, dy = y - 60, dz = z - 23;
  return static_cast<std::uint16_t>(800 + 3 * x + 2 * y + z +
                                    (dx * dx + dy * dy + dz * dz < 100 ? 9000 : 0));
}

// A slice that loads through the phantom's own cache, which it does not own and which must outlive
// it.
class CBenchSlice : public CSlice {
 public:
  CBenchSlice(const SServerZavazuInfo& location, IFileCache* cache)
      : CSlice(location), m_cache(cache) {}
  // Done here because a call to GetCache still reaches the override during this destructor; in the
  // base destructor it would not.
  ~CBenchSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  IFileCache* m_cache;
};

// The slice is handed a pointer to the loader. Members are destroyed in reverse order, so the
// loader must stay declared first.
struct Image {
  CBasicConfigFileLoader loader;
  std::unique_ptr<CBenchSlice> slice;
};

// Writes the slices to a temporary folder and loads them back through the file cache, so the
// graphic works on slices loaded as files. The same values stay in pixels for the plain loops.
class CPhantom : public ISuvSequence {
 public:
  CPhantom() {
    folder = plat::TempDir() / ("zor_suv_bench_" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(folder);
    location.transportKind = TRANSPORT_LOCAL_FILES;
    location.server = plat::Utf8ToWide(folder.string());
    cache = std::make_unique<CFileCache>(location, 0);
    CSUVMeasurement suv;
    suv.SetBodyWeightFactor(0.0002);
    pixels.resize(static_cast<std::size_t>(kSlices) * kSize * kSize);
    for (int z = 0; z < kSlices; ++z) {
      std::ofstream out(folder / ("p" + std::to_string(z) + ".raw"), std::ios::binary);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const std::uint16_t v = Value(x, y, z);
          // The slice index varies slowest and x fastest; the plain loops index in the same way.
          pixels[(static_cast<std::size_t>(z) * kSize + y) * kSize + x] = v;
          out.write(reinterpret_cast<const char*>(&v), 2);
        }
      // Flushes the file before the slice starts to load it.
      out.close();
      std::wostringstream lines;
      // The header text that gives the slice its geometry: 4 mm pixels, axial orientation and a
      // position of z times 3.27 mm, so slice 10 lies at 32.7 mm.
      lines << L"[IMAGE#1#1]\nRows=128\nColumns=128\nBits Allocated=16\nBits Stored=16\n"
            << L"Pixel Representation=0\nPixel Spacing=4\\4\nUnits=BQML\nRescale Slope=0.5\n"
            << L"Rescale Intercept=0\nImage Orientation (Patient)=1\\0\\0\\0\\1\\0\n"
            << L"Image Position Patient=0\\0\\" << z * kThickness
            << L"\nSlice Thickness=3.27\nImage File=p" << z << L".raw\n";
      auto image = std::make_unique<Image>();
      image->loader.LoadControlStream(lines.str(), false);
      image->slice = std::make_unique<CBenchSlice>(location, cache.get());
      SImageIdentity id;
      id.loader = &image->loader;
      id.frameOffset = 0;
      id.imageIndex = 0;
      image->slice->InitFromImageSection(id);
      image->slice->SetModalityCode(MODALITY_PT);
      image->slice->SetSuvMeasurement(suv);
      image->slice->StartLoadImage(4);
      // Waits for the pixels here, so that loading does not fall into the timed loops.
      if (CFileInfo* record = image->slice->GetFileInfo()) record->WaitForLoad(20000);
      image->slice->ParseGeometry();
      images.push_back(std::move(image));
      // One empty list per slice, at the same index as its image. GetGraffities hands out
      // addresses into the vector, which stay valid because it does not grow after construction.
      lists.emplace_back();
    }
  }
  ~CPhantom() override {
    // The slices hold raw pointers to the cache and go first, then the cache, and then the folder
    // it read from.
    images.clear();
    cache.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  int GetImageCount() override { return kSlices; }
  CSlice* GetSlice(int index) override { return images[index]->slice.get(); }
  GraffityList* GetGraffities(int index) override { return &lists[index]; }
  int GetSuvFormula() override { return SUV_BW; }
  bool IsAttenuationCorrected() override { return true; }
  int GetCurrentIndex() override { return 10; }

  std::filesystem::path folder;
  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  std::vector<std::unique_ptr<Image>> images;
  std::vector<GraffityList> lists;
  std::vector<std::uint16_t> pixels;
};

// Built on the first call, which the benchmarks make before their timed loops.
CPhantom& Phantom() {
  static CPhantom phantom;
  return phantom;
}

// Builds the annotation to measure, centred at (64, 60) like the hot ball. The callers pass shape
// 3 for the circle and 2 for the cube, and the diameter in millimetres.
CGraffity Record(int shape, bool roi, double diameter) {
  CGraffity g;
  g.type[0] = 1;
  g.type[1] = shape;
  g.type[2] = 3;
  g.suvIsRegion = roi;
  g.suvVoiType = 0;
  g.suvDiameter = diameter;
  g.points[4] = 64;
  g.points[5] = 60;
  return g;
}

// 30 mm are 7.5 pixels of 4 mm, and slice 23 cuts the hot ball through its centre.
void BM_SuvCircleRoi30mm(benchmark::State& state) {
  CPhantom& p = Phantom();
  CSUVGraphic graphic(1);
  graphic.SetGraffity(Record(3, true, 30));
  for (auto _ : state) {
    graphic.Recalculate(&p, 23, false);
    benchmark::DoNotOptimize(graphic.GetGraffity()->value.data());
  }
}
BENCHMARK(BM_SuvCircleRoi30mm);

// The same pixels (the circle inscribed in the 8 x 8 rectangle around the centre) summed.
void BM_PlainCircleSum(benchmark::State& state) {
  CPhantom& p = Phantom();
  for (auto _ : state) {
    std::int64_t sum = 0, count = 0;
    for (int y = 56; y < 64; ++y)
      for (int x = 60; x < 68; ++x) {
        // Coordinates are doubled to keep pixel centres whole: x = 60 gives -7 and x = 67 gives 7,
        // and the radius of 4 pixels becomes 8, squared 64. The corner (60, 56) has 49 + 49 = 98
        // and is left out; 52 of the 64 pixels remain.
        const int dx = 2 * x + 1 - 128, dy = 2 * y + 1 - 120;
        if (dx * dx + dy * dy >= 64) continue;
        sum += p.pixels[(23 * kSize + y) * kSize + x];
        ++count;
      }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PlainCircleSum);

// Edge 65.4 mm forward over 3.27 mm slices: twenty slices of a 16 x 16 square.
void BM_SuvCubeVoi20Slices(benchmark::State& state) {
  CPhantom& p = Phantom();
  CSUVGraphic graphic(2);
  graphic.SetGraffity(Record(2, false, 20 * kThickness));
  for (auto _ : state) {
    graphic.Recalculate(&p, 10, false);
    benchmark::DoNotOptimize(graphic.GetGraffity()->value.data());
  }
  // Reports how many slice indexes the volume holds, so the output shows whether it really covered
  // the intended twenty.
  state.counters["copies"] = static_cast<double>(graphic.GetGraffity()->voiSliceIndexes.size());
}
BENCHMARK(BM_SuvCubeVoi20Slices);

void BM_PlainCubeSum(benchmark::State& state) {
  CPhantom& p = Phantom();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Slices 10 to 29 and a 16 x 16 square around (64, 60), 5120 pixels in all.
    for (int z = 10; z < 30; ++z)
      for (int y = 52; y < 68; ++y)
        for (int x = 56; x < 72; ++x) sum += p.pixels[(z * kSize + y) * kSize + x];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainCubeSum);

}  // namespace

BENCHMARK_MAIN();
