// The cube against ITK as an independent reference: the source stack as an ITK image of the
// same geometry, resampled with linear interpolation. On a ramp, quality-1 oblique pixels lie
// within 3 of ITK's and quarter-voxel axis-aligned planes within 1; the volume of a rotated
// stack lies near ITK's resampling of the stack onto the cube grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "viewer/model/data_cube.h"
#include "viewer/model/tests/volume_phantom.h"

using namespace volume_test;

namespace {

using Image = itk::Image<float, 3>;

// About 4 per millimetre along its gradient.
int Ramp(const S3dPoint& p) { return int(std::lround(2 * p.x + 1.5 * p.y + 3 * p.z)) - 400; }

// The stack as one ITK image: origin at the first slice's first pixel, its axes the slices'.
Image::Pointer StackImage(const CPhantomSeries& series) {
  // The series needs at least two slices, because the slice axis and step come from the first two
  // origins. That one step is used for the whole stack, so the slices must be evenly spaced.
  const auto& first = series.slices.front();
  Image::Pointer image = Image::New();
  Image::RegionType region;
  Image::SizeType size = {{unsigned(first.columns), unsigned(first.rows), unsigned(series.slices.size())}};
  region.SetSize(size);
  image->SetRegions(region);
  image->Allocate();
  S3dPoint row = first.geometry.Row(), column = first.geometry.Column();
  Normalize3(row);
  Normalize3(column);
  const S3dPoint normal = Difference3(first.geometry.Origin(), series.slices[1].geometry.Origin());
  const double step = Length3(normal);
  S3dPoint n = normal;
  Normalize3(n);
  Image::DirectionType direction;
  const S3dPoint axes[3] = {row, column, n};
  // ITK keeps the axes in the columns of the direction matrix: direction[1][2] is the y component
  // of the slice axis.
  for (int k = 0; k < 3; ++k) {
    direction[0][k] = axes[k].x;
    direction[1][k] = axes[k].y;
    direction[2][k] = axes[k].z;
  }
  image->SetDirection(direction);
  const double origin[3] = {first.geometry.Origin().x, first.geometry.Origin().y, first.geometry.Origin().z};
  image->SetOrigin(origin);
  const double spacing[3] = {first.spacing, first.spacing, step};
  image->SetSpacing(spacing);
  // ITK stores x fastest, then y, then the slice, so appending the slices in order fills the
  // buffer. The pixels are held unsigned and go through int16 to get their sign back: 65136
  // becomes -400.
  float* out = image->GetBufferPointer();
  for (const auto& s : series.slices)
    for (std::uint16_t v : s.pixels) *out++ = float(std::int16_t(v));
  return image;
}

// ITK's resampling onto a grid: origin, axes (columns), spacing and size.
std::vector<float> Resample(Image::Pointer input, const S3dPoint& origin, const S3dPoint axes[3], double spacing,
                            const unsigned size[3]) {
  using Filter = itk::ResampleImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(input);
  filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
  Image::SizeType s = {{size[0], size[1], size[2]}};
  filter->SetSize(s);
  const double o[3] = {origin.x, origin.y, origin.z};
  filter->SetOutputOrigin(o);
  const double sp[3] = {spacing, spacing, spacing};
  filter->SetOutputSpacing(sp);
  Image::DirectionType direction;
  for (int k = 0; k < 3; ++k) {
    direction[0][k] = axes[k].x;
    direction[1][k] = axes[k].y;
    direction[2][k] = axes[k].z;
  }
  filter->SetOutputDirection(direction);
  // Lies below the 16-bit range, so the callers can tell points outside the stack by testing for
  // less than -50000.
  filter->SetDefaultPixelValue(-100000);
  // Nothing is computed before Update, so the output buffer may only be read after it.
  filter->Update();
  const float* p = filter->GetOutput()->GetBufferPointer();
  // The buffer belongs to the filter's output, so the values are copied out before the filter goes
  // away.
  return std::vector<float>(p, p + std::size_t(size[0]) * size[1] * size[2]);
}

TEST(VolumeItk, ObliqueAndQuarterVoxelPlanesOnARamp) {
  const CPhantomSeries series = AxialStack(48, 44, 32, 1.0, 0, 1, Ramp);
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&series));
  const Image::Pointer image = StackImage(series);
  struct Case {
    C3dOrientation frame;
    int tolerance;
  };
  std::vector<Case> cases;
  C3dOrientation oblique;
  oblique.RotateAxes({1, 0, 0}, 0.35);
  oblique.RotateAxes({0, 1, 0}, 0.25);
  oblique.origin = {4, 3, 6};
  cases.push_back({oblique, 3});
  C3dOrientation quarter;
  // With a spacing of 1 the fractions 0.25, 0.5 and 0.75 put the samples between voxels on each
  // axis, so a nearest voxel lookup would not be enough on the ramp.
  quarter.origin = {3.25, 2.5, 11.75};
  cases.push_back({quarter, 1});
  for (const Case& c : cases) {
    SBuildSeriesCtrl ctrl;
    ctrl.frames = {c.frame};
    ctrl.width = 36;
    ctrl.height = 30;
    ctrl.spacing = 1;
    // The target frames, size and spacing must be set before a slice is built; the buffer below
    // has to match the 36 x 30 given here.
    ASSERT_TRUE(cube.SetBuildCtrl(ctrl, true));
    std::vector<short> ours(36 * 30);
    cube.BuildTargetSlicePixels(3, 0, ours.data(), nullptr);
    const S3dPoint axes[3] = {c.frame.axis0, c.frame.axis1, c.frame.axis2};
    const unsigned size[3] = {36, 30, 1};
    const std::vector<float> itk = Resample(image, c.frame.origin, axes, 1, size);
    int compared = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (itk[i] < -50000) continue;  // outside the stack
      // Inside the cube with a margin of one voxel.
      const int col = int(i % 36), row = int(i / 36);
      // The spacing is 1, so column and row serve directly as distances along the two plane axes.
      // Pixel 40, for instance, is column 4 of row 1.
      const S3dPoint p = cube.volume.worldToCube.TransformPoint(
          {c.frame.origin.x + col * c.frame.axis0.x + row * c.frame.axis1.x,
           c.frame.origin.y + col * c.frame.axis0.y + row * c.frame.axis1.y,
           c.frame.origin.z + col * c.frame.axis0.z + row * c.frame.axis1.z});
      // Keeps linear interpolation away from the cube's border: with a dimension of 48,
      // coordinates from 1 to 46 pass.
      if (p.x < 1 || p.y < 1 || p.z < 1 || p.x > cube.volume.dimX - 2 || p.y > cube.volume.dimY - 2 ||
          p.z > cube.volume.dimZ - 2)
        continue;
      EXPECT_LE(std::fabs(ours[i] - itk[i]), c.tolerance) << "pixel " << col << "," << row;
      ++compared;
    }
    // Of the 1080 pixels more than 500 must be compared, otherwise the skips above could let the
    // test pass on almost nothing.
    EXPECT_GT(compared, 500);
  }
}

TEST(VolumeItk, RotatedStackNearItkResamplingOntoTheCubeGrid) {
  // The slices are turned by 0.4 radians about z, with pixels of 0.9 and a slice step of 1.5, so
  // cube voxels do not simply coincide with source pixels.
  const double c = std::cos(0.4), s = std::sin(0.4);
  CPhantomSeries series;
  for (int k = 0; k < 20; ++k)
    series.slices.push_back(MakeSlice({10, -4, 1.5 * k}, {c, s, 0}, {-s, c, 0}, 40, 36, 0.9, Ramp));
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&series));
  const C3dDataVolume& v = cube.volume;
  // The reference grid is taken from the cube itself, so equal indices mean the same point in
  // space and no further transform is needed.
  const S3dPoint axes[3] = {v.cubeToWorld.axis0, v.cubeToWorld.axis1, v.cubeToWorld.axis2};
  const unsigned size[3] = {v.dimX, v.dimY, v.dimZ};
  const std::vector<float> itk = Resample(StackImage(series), v.cubeToWorld.origin, axes, v.spacing, size);
  double total = 0;
  int compared = 0, far = 0;
  for (std::uint32_t z = 0; z < v.dimZ; ++z)
    for (std::uint32_t y = 0; y < v.dimY; ++y)
      for (std::uint32_t x = 0; x < v.dimX; ++x) {
        // The reference is flat with x fastest: in a grid of 40 x 50 per layer, voxel (3, 2, 1) is
        // at (1 * 50 + 2) * 40 + 3 = 2083.
        const float reference = itk[(std::size_t(z) * v.dimY + y) * v.dimX + x];
        const short ours = v.Voxel(x, y, z);
        // Zero can stand for an unfilled voxel because the ramp stays negative on this stack,
        // about -196 at its highest corner.
        if (reference < -50000 || ours == 0) continue;  // outside the stack, or not filled
        const double d = std::fabs(ours - reference);
        total += d;
        far += d > 6 ? 1 : 0;
        ++compared;
      }
  // Must come before the mean, as it also rules out a division by zero.
  ASSERT_GT(compared, 5000);
  // The ramp changes by about 3.9 per millimetre, so a mean of 2 is roughly a shift of half a
  // millimetre.
  EXPECT_LT(total / compared, 2.0);
  // Fewer than one voxel in a hundred may differ by more than 6, which catches local errors that
  // the mean would hide.
  EXPECT_LT(far, compared / 100);
}

}  // namespace
