// Sculpting against numpy's prisms (straight and inverted, along z, y and x), the MIP that
// skips the removed runs, the merging rules, the history ring; the MIP view control; the
// vertebra lines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/mip_control.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/model/vertebra_math.h"

using namespace volume_test;

namespace {

// The three sizes differ, so a swapped axis changes the shape and cannot pass unnoticed. SetUp
// stacks kZ + 1 = 22 slices, while the volume is read back as kZ = 21 layers of 28 rows and 32
// columns, and numpy's reshape fails if the voxel count is not 21 * 28 * 32 = 18816.
constexpr int kX = 32, kY = 28, kZ = 21;

// A different weight for each axis makes a mix-up of x, y and z visible in the values. Subtracting
// 300 puts negative values near the origin, for example 5 * 13 + 4 * 7 - 300 = -207 at (5, 4, 0).
int Field(const S3dPoint& p) { return int(std::lround(p.x * 13 + p.y * 7 + p.z * 17)) - 300; }

using Runs = std::vector<C3dCube::SSegment>;

// Takes the list by value, so the caller's runs stay as they were, and feeds the segments in the
// given order. Both ends of a segment belong to it: {3, 5} covers 3, 4 and 5.
Runs Add(Runs list, std::initializer_list<std::pair<int, int>> segments) {
  for (auto [a, b] : segments) C3dCube::AddSculptSeg({a, b}, list);
  return list;
}

// Compares position by position, so the order of the runs counts too. The size test comes first
// because the loop indexes b by a's length.
bool Same(const Runs& a, const Runs& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].start || a[i].end != b[i].end) return false;
  return true;
}

TEST(Sculpting, MergingRules) {
  EXPECT_TRUE(Same(Add({}, {{3, 5}}), {{3, 5}}));
  EXPECT_TRUE(Same(Add({{3, 5}}, {{4, 5}}), {{3, 5}}));   // covered
  EXPECT_TRUE(Same(Add({{3, 5}}, {{1, 9}}), {{1, 9}}));   // covers
  EXPECT_TRUE(Same(Add({{3, 5}}, {{1, 4}}), {{1, 5}}));   // extends the start
  EXPECT_TRUE(Same(Add({{3, 5}}, {{4, 8}}), {{3, 8}}));   // extends the end
  // Value 6 lies between the two runs and is in neither, so they stay apart.
  EXPECT_TRUE(Same(Add({{3, 5}}, {{7, 8}}), {{3, 5}, {7, 8}}));
  Runs points;
  // Whole numbers that merely touch are joined: 4 gives {4, 4}, 5 extends it to {4, 5}, 3 to {3,
  // 5}, and 9 starts a run of its own.
  for (int v : {4, 5, 3, 9}) C3dCube::AddSculptPoint(points, v);
  EXPECT_TRUE(Same(points, {{3, 5}, {9, 9}}));
  Runs many;
  // The runs 0, 3, 6 and so on leave two free values between neighbours, so none of them merge and
  // the count shows the limit of the list: 120 go in, 100 are held.
  for (int i = 0; i < 120; ++i) C3dCube::AddSculptSeg({3 * i, 3 * i}, many);
  EXPECT_EQ(many.size(), 100u);
}

class SculptCube : public ::testing::Test {
 protected:
  // The cube is given the address of m_series, which is therefore a member declared before the
  // cube and destroyed after it. A failed assertion here keeps the test body from running on an
  // empty cube.
  void SetUp() override {
    m_series = AxialStack(kX, kY, kZ + 1, 1.0, 0, 1, Field);
    ASSERT_TRUE(m_cube.AddSeries(&m_series));
  }
  // Projects the cube in its present sculpted state along the given frame, one value per pixel,
  // rows one after another. SetBuildCtrl has to come before BuildTargetSlicePixels, as it carries
  // the frame and the size that the output buffer is allocated for. The check is an EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::vector<short> Mip(const C3dOrientation& frame, int width, int height) {
    SBuildMipCtrl c;
    c.frames = {frame};
    c.width = width;
    c.height = height;
    c.spacing = 1;
    c.boxMax = {100, 100, 100};
    EXPECT_TRUE(m_cube.SetBuildCtrl(c, true));
    std::vector<short> out(std::size_t(width * height));
    m_cube.BuildTargetSlicePixels(3, 0, out.data(), nullptr);
    return out;
  }
  CPhantomSeries m_series;
  C3dCube m_cube;
};

// Each of the three sculpts starts from a whole volume and is compared with a mask that numpy
// applies to the same voxels. The projection runs along z each time, so the prisms along y and x
// cut across the rays instead of following them.
TEST_F(SculptCube, PrismsAndMipsEqualNumpy) {
  // Read before the first Sculpt, because the script needs the whole volume and does the removing
  // itself.
  const std::vector<short> voxels = Voxels(m_cube.volume);
  const auto volumeFile = TestFile("sculpt.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  // The low edges belong to the prism and the high ones do not: columns 5 to 19 and rows 4 to 14
  // go, which is the mask 4:15, 5:20 in the script.
  const std::vector<S2dPoint> square = {{5, 4}, {20, 4}, {20, 15}, {5, 15}};
  // Along z: rows along y, runs along x.
  C3dOrientation alongZ;
  m_cube.Sculpt(alongZ, square, false);
  EXPECT_EQ(m_cube.GetSculptAxis(), 2);
  EXPECT_TRUE(m_cube.IsMipStale());
  const std::vector<short> mipZ = Mip(alongZ, kX, kY);
  // Inverted, looking along y (view axes x and z).
  m_cube.ResetSculpt();
  C3dOrientation alongY;
  // The view axes are x and z, and their cross product is (0, -1, 0). The sculpt axis is still 1,
  // so the sign of the viewing direction has no influence on it.
  alongY.axis0 = {1, 0, 0};
  alongY.axis1 = {0, 0, 1};
  alongY.axis2 = {0, -1, 0};
  // With true the prism is what remains: x from 3 to 11 and z from 2 to 8 at any y. Pixels outside
  // those columns have no voxel left on their ray and come out as 0.
  m_cube.Sculpt(alongY, {{3, 2}, {12, 2}, {12, 9}, {3, 9}}, true);
  EXPECT_EQ(m_cube.GetSculptAxis(), 1);
  const std::vector<short> mipY = Mip(alongZ, kX, kY);
  // Along x (view axes y and z).
  m_cube.ResetSculpt();
  C3dOrientation alongX;
  alongX.axis0 = {0, 1, 0};
  alongX.axis1 = {0, 0, 1};
  alongX.axis2 = {1, 0, 0};
  m_cube.Sculpt(alongX, {{6, 3}, {18, 3}, {18, 12}, {6, 12}}, false);
  EXPECT_EQ(m_cube.GetSculptAxis(), 0);
  const std::vector<short> mipX = Mip(alongZ, kX, kY);
  const auto out = TestFile("sculpt");
  // The raw string is cut in two places to insert the shape, slowest axis first. Removed voxels
  // become -32768, far below the values of Field, so they win a maximum only when the whole ray is
  // removed; such a pixel is then set to 0.
  const std::string script = R"PY(
v = np.fromfile(sys.argv[1], dtype=np.int16).astype(np.int64).reshape()PY" +
                             std::to_string(kZ) + ", " + std::to_string(kY) + ", " + std::to_string(kX) + R"PY()
o = sys.argv[2]
def mip(removed):
    w = np.where(removed, -32768, v).max(axis=0)
    return np.where(w == -32768, 0, w).astype(np.int16)
Z, Y, X = v.shape
m = np.zeros(v.shape, bool); m[:, 4:15, 5:20] = True
mip(m).tofile(o + '.z')
m = np.ones(v.shape, bool); m[2:9, :, 3:12] = False
mip(m).tofile(o + '.y')
m = np.zeros(v.shape, bool); m[3:12, 6:18, :] = True
mip(m).tofile(o + '.x')
)PY";
  // Must stop the test on failure, because the comparisons below read the files that the script
  // writes.
  ASSERT_TRUE(RunNumpy(script, {volumeFile.wstring(), out.wstring()})) << "numpy did not answer";
  EXPECT_EQ(mipZ, ReadRaw<short>(out.string() + ".z"));
  EXPECT_EQ(mipY, ReadRaw<short>(out.string() + ".y"));
  EXPECT_EQ(mipX, ReadRaw<short>(out.string() + ".x"));
  for (const char* s : {".z", ".y", ".x"}) std::filesystem::remove(out.string() + s);
  std::filesystem::remove(volumeFile);
}

TEST_F(SculptCube, HistoryRingUndoAndRedo) {
  C3dOrientation view;
  const std::vector<S2dPoint> two = {{1, 1}, {5, 5}};
  m_cube.Sculpt(view, two, false);  // fewer than three points: nothing
  EXPECT_FALSE(m_cube.CanUndoSculpt());
  const std::vector<short> clean = Mip(view, kX, kY);
  // Six strips, x from 2 to 4, 6 to 8 and so on up to 22 to 24, that do not overlap, so each
  // sculpt alters the image by itself.
  for (int i = 0; i < 6; ++i)
    m_cube.Sculpt(view, {{2.0 + 4 * i, 2}, {4.0 + 4 * i, 2}, {4.0 + 4 * i, 20}, {2.0 + 4 * i, 20}}, false);
  const std::vector<short> six = Mip(view, kX, kY);
  int undone = 0;
  while (m_cube.CanUndoSculpt()) m_cube.UndoSculpt(), ++undone;
  EXPECT_EQ(undone, 5);  // six sculpts keep the last five
  // The expected image is the one taken before the first strip, not one that still lacks it,
  // although five steps were undone after six sculpts. RedoAllSculpts then has to return to the
  // image with all six.
  EXPECT_EQ(Mip(view, kX, kY), clean);
  m_cube.RedoAllSculpts();
  EXPECT_EQ(Mip(view, kX, kY), six);
  m_cube.UndoSculpt();
  EXPECT_TRUE(m_cube.CanRedoSculpt());
  m_cube.Sculpt(view, {{20, 20}, {25, 20}, {25, 25}}, false);
  EXPECT_FALSE(m_cube.CanRedoSculpt());  // the undone state is gone
  // A 45° view between y and z sculpts with axis y.
  C3dOrientation diagonal;
  // The y and z parts are exactly equal, so this is a true tie, and the lower axis number is
  // taken. axis1 is chosen so that axis0 x axis1 gives axis2.
  diagonal.axis2 = {0, std::sqrt(0.5), std::sqrt(0.5)};
  diagonal.axis1 = {0, std::sqrt(0.5), -std::sqrt(0.5)};
  m_cube.Sculpt(diagonal, {{2, 2}, {8, 2}, {8, 8}}, false);
  EXPECT_EQ(m_cube.GetSculptAxis(), 1);
}

// Checks that the two matrices stay each other's inverse and that the box centre stays in the
// middle of the view through recentring, rotation and synchronising. The steps build on one
// another, so their order matters.
TEST(MipControl, RecentringRotationAndSynchronising) {
  CMipControl control;
  control.Recentre();
  EXPECT_EQ(control.viewToVolume.origin, Vec3d(0, 0, 0));
  control.boxMax = {100, 100, 100};
  // The side of the view is the diagonal of the box, 173.2, so the box fits whichever way it is
  // turned.
  control.viewWidth = control.viewHeight = 100 * std::sqrt(3.0);
  control.Recentre();
  // Box centre less half the view: 50 - 86.6 = -36.6 for x and y. The origin's z is the centre
  // itself, 50, since the view plane runs through the middle of the box.
  const double k = 50 - 50 * std::sqrt(3.0);
  EXPECT_NEAR(control.viewToVolume.origin.x, k, 1e-9);
  EXPECT_NEAR(control.viewToVolume.origin.y, k, 1e-9);
  EXPECT_NEAR(control.viewToVolume.origin.z, 50, 1e-9);
  EXPECT_NEAR(control.volumeToView.origin.x, -k, 1e-9);
  EXPECT_NEAR(control.volumeToView.origin.z, -50, 1e-9);
  const C3dOrientation before = control.viewToVolume;
  // A drag of no length gives no direction to turn about, so the axis is compared exactly and not
  // within a tolerance.
  control.RotateByDrag(0, 0, 100);
  EXPECT_TRUE(control.viewToVolume.axis0 == before.axis0);
  control.RotateByDrag(7, -4, 100);
  // The box centre stays in the middle of the view rectangle.
  const Vec3d middle = control.viewToVolume.TransformPoint({control.viewWidth / 2, control.viewHeight / 2, 0});
  EXPECT_NEAR(Distance3(middle, {50, 50, 50}), 0, 1e-9);
  const C3dOrientation rotated = control.viewToVolume;
  // The pair already agrees at this point, so neither value of the flag may move the origin.
  control.Synchronise(true);
  EXPECT_NEAR(Distance3(control.viewToVolume.origin, rotated.origin), 0, 1e-9);
  control.Synchronise(false);
  EXPECT_NEAR(Distance3(control.viewToVolume.origin, rotated.origin), 0, 1e-9);
  const Vec3d back = control.volumeToView.TransformPoint(control.viewToVolume.TransformPoint({3, 4, 5}));
  EXPECT_NEAR(Distance3(back, {3, 4, 5}), 0, 1e-9);
}

TEST(VertebraLines, FitsTheGapAndTheBandsAroundIt) {
  // Bright vertebrae with a dark gap tilted by 10° through (100, 90), 0.5 mm pixels.
  const int W = 200, H = 180;
  const double tilt = 10 * M_PI / 180;
  std::vector<std::int16_t> image(std::size_t(W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Signed distance in pixels from the line through (100, 90) with direction (cos, sin) of the
      // tilt. For (100, 93) it is 3 * 0.985 = 2.95, just outside the gap.
      const double across = -(x - 100) * std::sin(tilt) + (y - 90) * std::cos(tilt);
      // The gap is 4 pixels or 2 mm across, with a bright band of 10 pixels on either side and a
      // medium background beyond.
      image[std::size_t(y * W + x)] = std::int16_t(std::fabs(across) < 2 ? 0 : (std::fabs(across) < 12 ? 900 : 300));
    }
  const SVertebraImage slice{image.data(), W, H, 0.5};
  CVertebraMath math;
  S2dLine lines[3];
  ASSERT_TRUE(math.FitLines(&slice, 2.0, 100, 90, lines));
  const double angle = std::atan2(lines[1].direction.y, lines[1].direction.x);
  // A line has no sense of direction, so angles that differ by 180° are equal: -170° against the
  // tilt of 10° leaves a remainder of 0.
  EXPECT_NEAR(std::fabs(std::remainder(angle - tilt, M_PI)), 0, 1.01 * M_PI / 180);
  EXPECT_NEAR(lines[1].NormalizedSignedDistance2({100, 90}), 0, 1e-9);
  // Lines 0 and 2 lie on either side of the gap, inside the bright bands.
  const double d0 = lines[1].NormalizedSignedDistance2({100, lines[0].YAtX(100)});
  const double d2 = lines[1].NormalizedSignedDistance2({100, lines[2].YAtX(100)});
  // Signed distances from the middle line with opposite signs put the outer lines on opposite
  // sides of it.
  EXPECT_LT(d0 * d2, 0);
  EXPECT_GT(std::fabs(d0), 1.5);
  // The bright band ends 12 pixels from the middle, which leaves one pixel of tolerance.
  EXPECT_LT(std::fabs(d0), 13);
  EXPECT_LT(std::fabs(d2), 13);
  // Refusals leave the lines untouched.
  S2dLine untouched[3];
  // A mark that any write to the first line would replace, checked after all the refusals.
  untouched[0].c = 42;
  EXPECT_FALSE(math.FitLines(&slice, 0, 100, 90, untouched));
  EXPECT_FALSE(math.FitLines(nullptr, 2, 100, 90, untouched));
  const SVertebraImage flat{image.data(), W, H, 0};
  EXPECT_FALSE(math.FitLines(&flat, 2, 100, 90, untouched));
  // 0.2 mm at 0.5 mm per pixel is 0.4 pixel.
  EXPECT_FALSE(math.FitLines(&slice, 0.2, 100, 90, untouched));  // below half a pixel
  EXPECT_EQ(untouched[0].c, 42);
  // The crop and the profile: 80 × 60 pixels, 110 values; at the border the crop starts at 0.
  EXPECT_EQ(vertebra::FindProfilePeak({5, 9, 9, 1}, 0, 0), 0);
  // Of equal maxima the first wins, index 1 here, and the empty range above returns its start.
  EXPECT_EQ(vertebra::FindProfilePeak({5, 9, 9, 1}, 0, 4), 1);
  // The result is a sum of three neighbours without division. The first and last value of a row
  // lack a neighbour inside the crop and are tripled instead, which keeps them on the same scale.
  const auto smooth = vertebra::SmoothRows3(image.data(), W, 0, 0, 3, 1);
  EXPECT_EQ(smooth, (std::vector<std::int16_t>{std::int16_t(3 * image[0]), std::int16_t(image[0] + image[1] + image[2]),
                                                std::int16_t(3 * image[2])}));
}

}  // namespace
