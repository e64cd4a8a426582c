// The pixel pipeline of a frame: window/level changes (palette rebuild and render loop),
// zooms per class and the statistics, on a 512 x 512 signed 16-bit CT and a 3000 x 3000
// 16-bit radiograph; beside plain loops over the same pixels, DCMTK's windowing and scaling,
// Qt's smooth scaling and memcpy of the frame, in the same run.
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "viewer/foundation/slice_model.h"
#include "viewer/imaging/palette.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/zoom.h"

namespace {

// Times the steps from stored pixels to a displayed frame (palette, rendering, zoom) and the pixel
// statistics, against plain loops and library routines on the same synthetic images. CFrame and
// CBitmap lend SliceFunc its input and output memory, and SImage ties a frame to its pixel info,
// zoom and SliceFunc. Ct() and Radiograph() build one SImage each and keep it for the whole run.
// Since the benchmarks share these, one that changes the mirror, flip or zoom method puts it back
// before it ends.
class CFrame : public CSliceModel {
 public:
  std::int32_t GetColumns() const override { return columns; }
  std::int32_t GetRows() const override { return rows; }
  CLayerPtr OpenWorkingPlane() override {
    // Wraps the plane's address and size at the time of the call. SImage fills the plane before it
    // creates the SliceFunc, and the plane must not be resized after that.
    return CLayerPtr(new CLayerDataModel(plane.data(), plane.size()));
  }
  bool IsFlippedVertically() const override { return flip; }
  bool IsMirrored() const override { return mirror; }
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> plane;
  bool flip = false;
  bool mirror = false;
};

class CBitmap : public SliceBitmapModel {
 public:
  // Members are initialised in the order they are declared, so width and height are set before
  // GetStride() is called to size the pixels. Moving pixels ahead of them would break this.
  CBitmap(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(GetStride()) * h) {}
  std::int32_t GetWidth() const override { return width; }
  std::int32_t GetHeight() const override { return height; }
  std::int32_t GetRowBytes() const override { return width; }
  std::uint8_t* GetStartRow(bool last) override {
    // The offset counts whole strides, including any padding: with a height and stride of 512 the
    // last row starts at byte 261632.
    return pixels.data() + (last ? static_cast<std::size_t>(height - 1) * GetStride() : 0);
  }
  int width;
  int height;
  std::vector<std::uint8_t> pixels;
};

// A frame with smooth anatomy-like content and noise; 16-bit samples.
struct SImage {
  SImage(int n, bool isSigned) : isSigned(isSigned) {
    frame.columns = frame.rows = n;
    frame.plane.resize(static_cast<std::size_t>(n) * n * 2);
    auto* p = reinterpret_cast<std::uint16_t*>(frame.plane.data());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // Distance from the centre as a share of the image width, so both image sizes get the same
        // pattern; it is 0.5 at the middle of an edge.
        const double r = std::hypot(x - n / 2.0, y - n / 2.0) / n;
        // Before noise the centre is 3000, and at r = 0.5 the value is about -980. The radiograph
        // clamps that to 0; the CT first subtracts 1024 and then clamps to -1024.
        int v = static_cast<int>(2000 * std::cos(r * 6.0) + 1000) + noise(rng);
        if (isSigned) {
          v = std::clamp(v - 1024, -1024, 3071);
          // Going through int16_t keeps the two's complement bits, so -1024 is stored as 64512.
          p[static_cast<std::size_t>(y) * n + x] =
              static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        } else {
          p[static_cast<std::size_t>(y) * n + x] =
              static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
        }
      }
    }
    info.rows = info.columns = n;
    info.SetWorkingFormat(2, 16, !isSigned);
    info.SetStoredFormat(2, 16, !isSigned);
    zoom.Init(n, n);
    // The SliceFunc is given pointers to frame, info and zoom, so these are set up first, and an
    // SImage must not be copied or moved afterwards.
    f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  }
  bool isSigned;
  CFrame frame;
  SSlicePixelInfo info;
  CZoom zoom;
  // Declared last, so it is destroyed before the members it was given pointers to.
  std::unique_ptr<SliceFunc> f;
};

// Built on first use and kept until exit, so that filling the image is not repeated for each
// benchmark case.
SImage& Ct() {
  static SImage* image = new SImage(512, true);
  return *image;
}
SImage& Radiograph() {
  static SImage* image = new SImage(3000, false);
  return *image;
}
SImage& ImageOf(int which) {
  return which == 0 ? Ct() : Radiograph();
}

// The window of iteration i: a drag around a centre.
void WindowOf(const SImage& img, std::int64_t i, int& low, int& high) {
  // Iteration 0 on the CT gives centre 40 and width 400, so -160 to 240; on the radiograph it
  // gives 500 to 3500. The centre cycles through 64 values and the width through 32, so
  // consecutive passes ask for different windows.
  const int c = (img.isSigned ? 40 : 2000) + static_cast<int>(i % 64);
  const int w = (img.isSigned ? 400 : 3000) + static_cast<int>(i % 32);
  low = c - w / 2;
  high = c + w / 2;
}

// The zoomed cases cover both directions: the CT is enlarged from 512 to 1024 and the radiograph
// reduced from 3000 to 1000.
int OutputSize(int which, bool zoomed) {
  if (!zoomed) return which == 0 ? 512 : 3000;
  return which == 0 ? 1024 : 1000;
}

// args: image (0 CT, 1 radiograph), zoomed, mirror+flip, sigmoid.
void BM_WindowLevel(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  const bool zoomed = state.range(1) != 0;
  img.frame.mirror = img.frame.flip = state.range(2) != 0;
  const bool sigmoid = state.range(3) != 0;
  const int n = OutputSize(static_cast<int>(state.range(0)), zoomed);
  // The zoom is done once, before the loop and with the orientation already set, so the loop times
  // the palette and rendering alone.
  if (zoomed) img.f->Zoom(0, 0, n, n, 0, 0, img.frame.columns, img.frame.rows);
  CBitmap bitmap(n, n);
  SliceFunc::PaletteTable palette;
  std::int64_t i = 0;
  for (auto _ : state) {
    int low, high;
    WindowOf(img, i++, low, high);
    // If the sigmoid table cannot be built, the linear one is built instead, so the palette
    // matches the current window before it is rendered.
    if (!sigmoid || !img.f->RebuildPaletteTableForSigmoid(low, high, palette, false)) {
      img.f->RebuildPaletteTable(low, high, palette, nullptr, false, false);
    }
    img.f->RenderToBitmap(zoomed, bitmap, palette, nullptr);
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
  // The image is shared, and a mirrored or flipped state left behind would carry over into later
  // benchmarks.
  img.frame.mirror = img.frame.flip = false;
  state.SetLabel(sigmoid ? "sigmoid" : "linear");
}

// The anchor: a palette lookup per pixel over the same bottom-up rows (the palette built
// once), unzoomed or from a zoom buffer of the output size.
void BM_PlainLookup(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  const bool zoomed = state.range(1) != 0;
  const int n = OutputSize(static_cast<int>(state.range(0)), zoomed);
  std::vector<std::uint16_t> source(static_cast<std::size_t>(n) * n);
  // Copies as much as both buffers hold. For the zoomed CT that is 512 KB of a 2 MB source, with
  // zeros in the rest; the picture does not matter here, only the number of lookups.
  std::memcpy(source.data(), img.frame.plane.data(),
              std::min(source.size() * 2, img.frame.plane.size()));
  SliceFunc::PaletteTable palette;
  img.f->RebuildPaletteTable(0, 1000, palette, nullptr, false, false);
  // For signed images the table starts at the lowest value, so the index is the sample minus this:
  // with a minimum of -1024, sample -1000 uses entry 24.
  const int mn = img.info.minValue;
  CBitmap bitmap(n, n);
  for (auto _ : state) {
    for (int r = 0; r < n; ++r) {
      // Output row 0 reads the last source row, giving the bottom-up order.
      const std::uint16_t* in = source.data() + static_cast<std::size_t>(n - 1 - r) * n;
      std::uint8_t* out = bitmap.pixels.data() + static_cast<std::size_t>(r) * bitmap.GetStride();
      if (img.isSigned) {
        for (int x = 0; x < n; ++x) out[x] = palette[static_cast<std::int16_t>(in[x]) - mn];
      } else {
        for (int x = 0; x < n; ++x) out[x] = palette[in[x]];
      }
    }
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
}

// A lower mark for the other figures: moving the frame's bytes once, 524288 for the CT and
// 18000000 for the radiograph, with no work per pixel.
void BM_Memcpy(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> copy(img.frame.plane.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), img.frame.plane.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}

std::unique_ptr<DicomImage> MakeDicomImage(const SImage& img) {
  auto* ds = new DcmDataset;
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(img.frame.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(img.frame.columns));
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, 16);
  ds->putAndInsertUint16(DCM_HighBit, 15);
  ds->putAndInsertUint16(DCM_PixelRepresentation, img.isSigned ? 1 : 0);
  // The length passed is a count of 16-bit values, hence the byte size halved below.
  ds->putAndInsertUint16Array(DCM_PixelData,
                              reinterpret_cast<const Uint16*>(img.frame.plane.data()),
                              img.frame.plane.size() / 2);
  // The image keeps the data set (CIF_TakeOverExternalDataset).
  return std::make_unique<DicomImage>(ds, EXS_LittleEndianExplicit, CIF_TakeOverExternalDataset);
}

void BM_DcmtkWindow(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  auto di = MakeDicomImage(img);
  std::int64_t i = 0;
  for (auto _ : state) {
    int low, high;
    WindowOf(img, i++, low, high);
    // DCMTK takes a centre and a width, so the two limits are turned back: -160 and 240 become 40
    // and 400.
    di->setWindow((low + high) / 2.0, high - low);
    // The returned buffer belongs to the DicomImage and is not freed here.
    benchmark::DoNotOptimize(di->getOutputData(8));
  }
}

// args: image, library (1) or separable (0).
void BM_Zoom(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  // Chooses between the library and the separable zoom. The setting lives in the shared SliceFunc,
  // so it is turned on again after the loop.
  img.f->SetPrimitivesReady(state.range(1) != 0);
  const int n = OutputSize(static_cast<int>(state.range(0)), true);
  for (auto _ : state) img.f->Zoom(0, 0, n, n, 0, 0, img.frame.columns, img.frame.rows);
  img.f->SetPrimitivesReady(true);
  state.counters["avg_ms_timed"] = img.f->GetAverageZoomTime();
  state.SetLabel(state.range(1) != 0 ? "library" : "separable");
}

// A plain separable four-tap integer loop with the same tap tables.
void BM_PlainFourTap(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  const int a = img.frame.columns;
  const int n = OutputSize(static_cast<int>(state.range(0)), true);
  std::vector<STapRecord> taps(static_cast<std::size_t>(n));
  // One table serves both directions, because the source and the output are both square.
  BuildTapTable(taps.data(), n, a);
  // Holds each source row already resampled to n columns. The values stay 32-bit and unclamped
  // until the vertical pass.
  std::vector<std::int32_t> table(static_cast<std::size_t>(a) * n);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(n) * n);
  const auto* p = reinterpret_cast<const std::uint16_t*>(img.frame.plane.data());
  for (auto _ : state) {
    for (int y = 0; y < a; ++y) {
      const std::uint16_t* row = p + static_cast<std::size_t>(y) * a;
      std::int32_t* t = table.data() + static_cast<std::size_t>(y) * n;
      for (int k = 0; k < n; ++k) {
        const STapRecord& r = taps[k];
        const std::uint16_t* s = row + r.index;
        // Dividing by the sum of the weights keeps flat areas as they are: four samples of 100
        // give 100 x sum / sum = 100.
        t[k] = (s[0] * r.w0 + s[1] * r.w1 + s[2] * r.w2 + s[3] * r.w3) / r.sum;
      }
    }
    for (int y = 0; y < n; ++y) {
      const STapRecord& r = taps[y];
      const std::int32_t* t0 = table.data() + static_cast<std::size_t>(r.index) * n;
      std::uint16_t* o = out.data() + static_cast<std::size_t>(y) * n;
      for (int k = 0; k < n; ++k) {
        // The four inputs lie one table row, n entries, apart, starting at the row given by the
        // tap index. That index plus 3 must stay below the number of source rows.
        const std::int32_t v =
            (t0[k] * r.w0 + t0[k + n] * r.w1 + t0[k + 2 * n] * r.w2 + t0[k + 3 * n] * r.w3) / r.sum;
        // Clamped before it is narrowed, since a value outside 0 to 65535 would wrap to an
        // unrelated grey.
        o[k] = static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DcmtkScale(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  auto di = MakeDicomImage(img);
  // Typed unsigned long to select the overload that takes a target width and height; the one with
  // doubles takes scale factors.
  const unsigned long n =
      static_cast<unsigned long>(OutputSize(static_cast<int>(state.range(0)), true));
  for (auto _ : state) {
    // Each call returns a new image owned by the caller, so it is freed within the pass and the
    // freeing is timed too.
    std::unique_ptr<DicomImage> scaled(di->createScaledImage(n, n, 4, 0));
    benchmark::DoNotOptimize(scaled.get());
  }
}

void BM_QtScale(benchmark::State& state) {
  SImage& img = ImageOf(static_cast<int>(state.range(0)));
  // This QImage uses the plane's memory without copying it, so the row length is given in bytes
  // and the frame has to outlive it.
  QImage q(img.frame.plane.data(), img.frame.columns, img.frame.rows, img.frame.columns * 2,
           QImage::Format_Grayscale16);
  const int n = OutputSize(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    QImage s = q.scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // constBits does not detach, so reading the result adds no copy.
    benchmark::DoNotOptimize(s.constBits());
  }
}

// arg 1: the histogram and its trim; 0: the histogram alone.
void BM_HistogramTrim(benchmark::State& state) {
  SImage& img = Radiograph();
  // One bin for each possible 16-bit value, so any sample can index the table directly.
  std::vector<std::int32_t> h(65536);
  for (auto _ : state) {
    // Clearing is repeated and timed in each pass, here and in the plain version, so both carry
    // the same cost.
    std::fill(h.begin(), h.end(), 0);
    img.f->BuildHistogram(h.data(), nullptr);
    CBasicPalette palette;
    // The difference between the two cases of this benchmark is therefore the cost of the trim.
    if (state.range(0) != 0)
      TrimHistogramRange(palette, SPaletteTrim_parameters{}, h, 0, 65535, 65536);
    benchmark::DoNotOptimize(palette);
    benchmark::DoNotOptimize(h.data());
  }
}

void BM_PlainHistogram(benchmark::State& state) {
  SImage& img = Radiograph();
  std::vector<std::int32_t> h(65536);
  const auto* p = reinterpret_cast<const std::uint16_t*>(img.frame.plane.data());
  const std::size_t n = img.frame.plane.size() / 2;
  for (auto _ : state) {
    std::fill(h.begin(), h.end(), 0);
    // Counts down safely with an unsigned index: the test comes before the decrement takes effect,
    // so the body sees n - 1 down to 0 and does not run for n = 0.
    for (std::size_t i = n; i-- > 0;) h[p[i]] += 1;
    benchmark::DoNotOptimize(h.data());
  }
}

// args: 0 rectangle, 1 ellipse, 2 rotated ellipse; over 1000 x 1000 of the radiograph.
void BM_Statistics(benchmark::State& state) {
  SImage& img = Radiograph();
  const plat::ui::Rect rect{1000, 1000, 2000, 2000};
  for (auto _ : state) {
    int mn = 0, mx = 0;
    SPixelPosition a, b;
    SRegionStatistics s;
    switch (state.range(0)) {
      case 0:
        s = img.f->GetRectStatistics(rect, nullptr, &mn, &mx, &a, &b);
        break;
      case 1:
        s = img.f->GetEllipseStatistics(rect, &mn, &mx, &a, &b);
        break;
      default:
        s = img.f->GetRotatedEllipseStatistics(rect, 500, 300, 0.5, &mn, &mx, &a, &b);
        break;
    }
    benchmark::DoNotOptimize(s);
  }
  static const char* names[] = {"rect", "ellipse", "rotated"};
  // The label is looked up with the argument itself, so the registered range has to stay within 0
  // to 2.
  state.SetLabel(names[state.range(0)]);
}

// The bare loops: the same pixels, sum, squares, count and extremes with positions.
void BM_PlainStatistics(benchmark::State& state) {
  SImage& img = Radiograph();
  const int columns = img.frame.columns, rows = img.frame.rows;
  const auto* p = reinterpret_cast<const std::uint16_t*>(img.frame.plane.data());
  const int kind = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double sum = 0, sq = 0;
    int count = 0;
    // Both starting values lie outside the 16-bit range, so the first sample replaces each of
    // them.
    double mn = 1e9, mx = -1e9;
    int mnx = 0, mny = 0, mxx = 0, mxy = 0;
    for (int y = 1000; y < 2000; ++y) {
      int x0 = 1000, x1 = 2000;
      if (kind != 0) {
        const double dy = (y - 1500) / 500.0;
        // Half the width of the ellipse on this row: at y = 1800, dy is 0.6 and the root 0.8, so
        // kind 1 spans 1100 to 1900. At y = 1000 the guard gives 0 and the row is empty. Kind 2
        // uses a half-width of 400 and an upright outline.
        const double h = dy * dy < 1 ? std::sqrt(1 - dy * dy) * (kind == 1 ? 500 : 400) : 0;
        x0 = 1500 - static_cast<int>(h);
        x1 = 1500 + static_cast<int>(h);
      }
      // The rows are stored bottom-up, so y = 1000 reads stored row 1999 of 3000.
      const std::uint16_t* row = p + static_cast<std::size_t>(rows - 1 - y) * columns;
      for (int x = x0; x < x1; ++x) {
        const double v = row[x];
        sum += v;
        sq += v * v;
        ++count;
        // The strict comparison keeps the first position found when several samples share the
        // minimum; the maximum works the same way.
        if (v < mn) {
          mn = v;
          mnx = x;
          mny = y;
        }
        if (v > mx) {
          mx = v;
          mxx = x;
          mxy = y;
        }
      }
    }
    // Adding all the results into one value makes the compiler keep each of them.
    benchmark::DoNotOptimize(sum + sq + count + mn + mx + mnx + mny + mxx + mxy);
  }
  static const char* names[] = {"rect", "ellipse", "rotated"};
  state.SetLabel(names[kind]);
}

}  // namespace

// Two values for each of four arguments give sixteen cases.
BENCHMARK(BM_WindowLevel)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLookup)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFourTap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Wall time also covers any work that is done on other threads.
BENCHMARK(BM_QtScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramTrim)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHistogram)->Unit(benchmark::kMillisecond);
// Both ends of DenseRange are included, giving the three shapes 0, 1 and 2.
BENCHMARK(BM_Statistics)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainStatistics)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
