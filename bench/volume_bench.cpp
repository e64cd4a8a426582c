// The volume engine on a 512 x 512 x 300 phantom: a 512 x 512 double-oblique reslice (quality
// 1, quality 0, a 20 mm average slab) with one thread and with all cores, beside ITK's
// resample of the same plane (linear interpolation) in the same run; full and draft MIPs;
// building the cube from the slices beside a plain copy of them; the cube's allocations over
// the raw voxel bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>

#include "viewer/model/data_cube.h"
#include "viewer/model/volume_workers.h"

namespace {

constexpr int kX = 512, kY = 512, kZ = 300;

struct SSlice : I3dSourceSlice {
  CSlicePosition g;
  std::vector<std::uint16_t> pixels;
  CSlicePosition Geometry() const override { return g; }
  void PixelSpacing(double& r, double& c) const override { r = c = 1; }
  int Columns() const override { return kX; }
  int Rows() const override { return kY; }
  const std::uint16_t* Pixels() const override { return pixels.data(); }
  bool IsUnsigned() const override { return false; }
  // The offset is only reported to the reader. The check in Cube expects the bead's stored 3000
  // back from Voxel, so voxels are compared as stored, not as HU.
  bool Rescale(double& i, double& s, std::wstring& u) const override {
    i = -1024, s = 1, u = L"HU";
    return true;
  }
  int ColourKind() const override { return 0; }
};

struct SSeries : I3dSourceSeries {
  std::vector<SSlice> slices;
  int GetSliceCount() const override { return int(slices.size()); }
  // The pointer leads into the vector, so slices must not be resized once a cube has been given
  // the series. Phantom returns a const object for its users.
  const I3dSourceSlice* GetSlice(int i) const override { return &slices[std::size_t(i)]; }
  const void* GetStudy() const override { return nullptr; }
  std::wstring GetSeriesUid() const override { return L"1.2.3"; }
  int GetModality() const override { return 1; }
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override { check.regular = testRegular; }
};

// Spheres on a linear ramp with negative values, a bead; isotropic 1 mm.
const SSeries& Phantom() {
  static const SSeries series = [] {
    SSeries s;
    // 301 slices 1 mm apart span 300 mm, and Cube expects a depth of exactly kZ = 300 from them.
    // The two counts have to change together.
    s.slices.resize(kZ + 1);
    for (int z = 0; z <= kZ; ++z) {
      SSlice& slice = s.slices[std::size_t(z)];
      // The row and column vectors carry the full extent of the slice, 512 mm, and not a unit
      // length. Dividing them by the pixel count gives the step of one pixel, as Cube does.
      slice.g.Set({0, 0, double(z)}, {kX, 0, 0}, {0, kY, 0}, 1);
      slice.pixels.resize(std::size_t(kX) * kY);
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x) {
          // The ramp runs from -900 at the first pixel to 2 * 511 + 511 - 900 = 633 at the last.
          // The spheres and the bead overwrite it, the bead last.
          int v = x * 2 + y - 900;
          const int dx = x - 200, dy = y - 300, dz = z - 150;
          if (dx * dx + dy * dy + dz * dz < 60 * 60) v = 1400;
          if ((x - 350) * (x - 350) + (y - 150) * (y - 150) + (z - 90) * (z - 90) < 40 * 40) v = 1900;
          // The bead is a single voxel outside both spheres, where the ramp is 256 * 3 - 900 =
          // -132, so a shift by one voxel in any direction shows up in the check.
          if (x == 256 && y == 256 && z == 150) v = 3000;
          // The cast through int16 keeps the sign bits in the unsigned storage: -900 is stored as
          // 64636. IsUnsigned returns false so that the reader takes it as signed again.
          slice.pixels[std::size_t(y) * kX + std::size_t(x)] = std::uint16_t(std::int16_t(v));
        }
    }
    return s;
  }();
  return series;
}

// The cube of the phantom, checked once: its size, the bead in its voxel and the bead's axial
// reformat pixel mapped back through the plane geometry.
C3dCube& Cube() {
  static C3dCube* cube = [] {
    auto* c = new C3dCube;
    const bool built = c->AddSeries(&Phantom());
    const C3dDataVolume& v = c->volume;
    std::vector<short> plane(std::size_t(kX) * kY);
    c->ExtractPlane(2, 150, plane.data());
    CSlicePosition g;
    double spacing = 0;
    c->GetPlaneGeometry(2, 150, g, spacing);
    // Pixel (256, 256) lies half of each extent from the origin: 512 * 256 / 512 = 256 mm along
    // the row and the column. On slice 150 that must come out at (256, 256, 150), within 0.5 mm.
    const Vec3d bead{g.Origin().x + g.Row().x * 256 / kX + g.Column().x * 256 / kY,
                     g.Origin().y + g.Row().y * 256 / kX + g.Column().y * 256 / kY,
                     g.Origin().z + g.Row().z * 256 / kX + g.Column().z * 256 / kY};
    // A wrong cube ends the whole program, so no timings are reported for wrong data.
    if (!built || v.dimX != kX || v.dimY != kY || v.dimZ != kZ || v.Voxel(256, 256, 150) != 3000 ||
        plane[256 * kX + 256] != 3000 || Distance3(bead, {256, 256, 150}) > 0.5) {
      std::fprintf(stderr, "volume_bench: the phantom's cube is wrong\n");
      std::abort();
    }
    return c;
  }();
  return *cube;
}

C3dOrientation ObliqueFrame() {
  C3dOrientation f;
  // Rotations about different axes do not commute, so swapping these two calls gives another
  // plane. The ITK benchmark takes its plane from here too, which keeps the comparison on equal
  // terms.
  f.RotateAxes({1, 0, 0}, 0.35);
  f.RotateAxes({0, 1, 0}, 0.25);
  // Centred on the volume's middle.
  const Vec3d centre{256, 256, 150};
  // The origin is the plane's corner, 256 mm back from the centre along both in-plane axes. With
  // 512 pixels of 1 mm, pixel (256, 256) then lands on the volume's middle.
  f.origin = {centre.x - 256 * f.axis0.x - 256 * f.axis1.x, centre.y - 256 * f.axis0.y - 256 * f.axis1.y,
              centre.z - 256 * f.axis0.z - 256 * f.axis1.z};
  return f;
}

void Reslice(benchmark::State& state, int quality, double thickness) {
  C3dCube& cube = Cube();
  // Arg(1) sets the limit to 0, which leaves no helpers beside the calling thread; Arg(0) sets -1
  // for no limit. The limit is global, so it is put back to -1 at the end for the benchmarks that
  // follow.
  SetVolumeWorkerLimit(state.range(0) == 1 ? 0 : -1);
  SBuildSeriesCtrl c;
  c.frames = {ObliqueFrame()};
  c.width = c.height = 512;
  c.spacing = 1;
  c.quality = quality;
  c.thickness = thickness;
  c.slabMode = 2;
  cube.SetBuildCtrl(c, true);
  std::vector<short> out(512 * 512);
  for (auto _ : state) {
    // Clearing is part of the timed pass. Pixels that a build does not write then hold 0 and not
    // the previous pass's values.
    std::fill(out.begin(), out.end(), short(0));
    cube.BuildTargetSlicePixels(3, 0, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // The library divides a rate counter by the elapsed time, which UseRealTime makes wall-clock
  // time.
  state.counters["planes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  SetVolumeWorkerLimit(-1);
}

void BM_ResliceQuality1(benchmark::State& state) { Reslice(state, 1, 0); }
void BM_ResliceQuality0(benchmark::State& state) { Reslice(state, 0, 0); }
void BM_ResliceSlab20mm(benchmark::State& state) { Reslice(state, 1, 20); }
// Work done on other threads does not show in the main thread's CPU time, so wall-clock time is
// needed to compare one thread with many.
BENCHMARK(BM_ResliceQuality1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResliceQuality0)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResliceSlab20mm)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

using Image = itk::Image<short, 3>;

Image::Pointer ItkVolume() {
  static Image::Pointer image = [] {
    const C3dDataVolume& v = Cube().volume;
    Image::Pointer im = Image::New();
    Image::RegionType region;
    Image::SizeType size = {{v.dimX, v.dimY, v.dimZ}};
    region.SetSize(size);
    im->SetRegions(region);
    im->Allocate();
    // The bytes can be copied in one block because both volumes hold 16-bit voxels with x running
    // fastest. ITK's default spacing of 1 already matches the phantom's 1 mm.
    std::memcpy(im->GetBufferPointer(), v.Data(), v.byteCount);
    const double origin[3] = {v.cubeToWorld.origin.x, v.cubeToWorld.origin.y, v.cubeToWorld.origin.z};
    im->SetOrigin(origin);
    return im;
  }();
  return image;
}

void BM_ItkResample(benchmark::State& state) {
  Image::Pointer input = ItkVolume();
  // Arg(1) runs on one thread with one work unit, Arg(0) on up to eight of each.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(state.range(0) == 1 ? 1 : 8);
  const C3dOrientation f = ObliqueFrame();
  using Filter = itk::ResampleImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(input);
  filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
  Image::SizeType size = {{512, 512, 1}};
  filter->SetSize(size);
  const double origin[3] = {f.origin.x, f.origin.y, f.origin.z};
  filter->SetOutputOrigin(origin);
  Image::DirectionType direction;
  for (int k = 0; k < 3; ++k) {
    const Vec3d& a = f.Axis(k);
    // ITK keeps the axes in the columns of the direction matrix, so axis k fills column k. Filling
    // rows would give the inverse rotation and another plane.
    direction[0][k] = a.x;
    direction[1][k] = a.y;
    direction[2][k] = a.z;
  }
  filter->SetOutputDirection(direction);
  filter->SetDefaultPixelValue(0);
  filter->SetNumberOfWorkUnits(state.range(0) == 1 ? 1 : 8);
  for (auto _ : state) {
    // Update does nothing while the filter's output is current. Marking the filter modified makes
    // every pass resample again.
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
  state.counters["planes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ItkResample)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void Mip(benchmark::State& state, int quality) {
  C3dCube& cube = Cube();
  SBuildMipCtrl c;
  c.frames = {ObliqueFrame()};
  c.quality = quality;
  // Both qualities cover the same 512 mm: 512 pixels of 1 mm, or 256 pixels of 2 mm. The draft
  // therefore computes a quarter of the pixels.
  c.width = c.height = quality ? 512 : 256;
  c.spacing = quality ? 1 : 2;
  // The upper corner equals the cube's dimensions, so nothing is cut off on that side.
  c.boxMax = {512, 512, 300};
  cube.SetBuildCtrl(c, true);
  std::vector<short> out(std::size_t(c.width * c.height));
  for (auto _ : state) {
    cube.BuildTargetSlicePixels(3, 0, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_MipFull(benchmark::State& state) { Mip(state, 1); }
void BM_MipDraft(benchmark::State& state) { Mip(state, 0); }
BENCHMARK(BM_MipFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MipDraft)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddSeries(benchmark::State& state) {
  const SSeries& series = Phantom();
  double ratio = 0;
  for (auto _ : state) {
    C3dCube cube;
    cube.AddSeries(&series);
    // Raw size is two bytes a voxel: 512 * 512 * 300 * 2 = 157286400 bytes. A ratio of 1 means no
    // allocation beyond that; the value of the last pass is reported.
    ratio = double(cube.volume.AllocatedBytes()) / double(cube.volume.voxelCount * 2);
    benchmark::DoNotOptimize(cube.volume.Data());
  }
  state.counters["alloc/raw"] = ratio;
}
BENCHMARK(BM_AddSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainCopyOfSlices(benchmark::State& state) {
  const SSeries& series = Phantom();
  for (auto _ : state) {
    // The block is allocated on each pass, as the cube is in BM_AddSeries, so both timings include
    // obtaining fresh memory.
    std::unique_ptr<short[]> block(new short[std::size_t(kX) * kY * kZ]);
    // Only 300 of the 301 slices are copied, which gives the same number of voxels as the cube
    // holds.
    for (int z = 0; z < kZ; ++z)
      std::memcpy(block.get() + std::size_t(z) * kX * kY, series.slices[std::size_t(z)].pixels.data(),
                  std::size_t(kX) * kY * 2);
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_PlainCopyOfSlices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
