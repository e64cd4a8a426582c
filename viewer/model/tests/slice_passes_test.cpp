// The slice passes against numpy's reading: axis-aligned and quarter-voxel planes, slab modes,
// nearest-voxel draft planes, full and draft MIPs over a box with negative maxima, the MIP
// depth map and oblique reformats of a bead, curved reformats; builds split over the workers,
// background builds, cancelling, two cubes at once and stopping the workers.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/model/volume_workers.h"

using namespace volume_test;

namespace {

// Three different sizes, so that a mix-up of axes or of stride and height changes the result.
constexpr int kX = 40, kY = 36, kZ = 30;

// A deterministic field with negative values and a bright bead at (13, 21, 9).
int Field(const S3dPoint& p) {
  // Rounded rather than truncated, so a coordinate a hair below a whole number still gives that
  // voxel.
  const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
  if (x == 13 && y == 21 && z == 9) return 3000;
  // The unsigned products wrap in a defined way, so the field is the same on each run. The
  // remainder 0..2000 becomes int before the subtraction, giving -1500..500; the bead's 3000
  // therefore stands out as the single maximum.
  const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
  return int(h % 2001) - 1500;
}

// Gives each test a fresh cube filled from the same field. The series is declared before the cube,
// so it outlives the cube that was given its address.
class SlicePasses : public ::testing::Test {
 protected:
  void SetUp() override {
    m_series = AxialStack(kX, kY, kZ, 1.0, 0, 1, Field);
    ASSERT_TRUE(m_cube.AddSeries(&m_series));
    // 30 slices give 29 volume planes, which is why the tests take their plane count from dimZ or
    // 29 and not from kZ.
    ASSERT_EQ(m_cube.volume.dimZ, unsigned(kZ - 1));
  }
  // The worker limit lives outside the fixture. Setting it here, which also runs after a failed
  // assertion, keeps a test's 0 or 7 from reaching the next test.
  void TearDown() override { SetVolumeWorkerLimit(-1); }

  // Axial frames at the voxel planes, shifted by (ox, oy, oz) voxels.
  static std::vector<C3dOrientation> AxialFrames(int count, double ox = 0, double oy = 0, double oz = 0) {
    // The axes stay at their defaults and just the origin moves, so frame i with no shift lies on
    // voxel plane i; oz = 0.5 puts it halfway to plane i + 1.
    std::vector<C3dOrientation> frames(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) frames[std::size_t(i)].origin = {ox, oy, i + oz};
    return frames;
  }

  // Forces a new build and returns one frame's pixels. EXPECT is used because ASSERT cannot return
  // from a function with a result. The buffer starts at 0, so a pixel the build leaves alone reads
  // as 0.
  std::vector<short> Build(const SBuildSeriesCtrl& ctrl, int index) {
    EXPECT_TRUE(m_cube.SetBuildCtrl(ctrl, true));
    std::vector<short> out(std::size_t(ctrl.width) * std::size_t(ctrl.height), 0);
    m_cube.BuildTargetSlicePixels(ctrl.slot, index, out.data(), nullptr);
    return out;
  }

  CPhantomSeries m_series;
  C3dCube m_cube;
};

// In the cases below mode 0 takes the maximum, 1 the minimum and 2 the mean across the slab.
// Thickness 0 reads a single plane position. The slot is left at its default, and the tests then
// address the result as slot 3.
SBuildSeriesCtrl Series(int quality, double thickness, int mode, std::vector<C3dOrientation> frames,
                        int width = kX, int height = kY, double spacing = 1.0) {
  SBuildSeriesCtrl c;
  c.quality = quality;
  c.thickness = thickness;
  c.slabMode = mode;
  c.frames = std::move(frames);
  c.width = width;
  c.height = height;
  c.spacing = spacing;
  return c;
}

TEST_F(SlicePasses, KernelsOfAnAxisAlignedPlane) {
  // The control comes first: extent and kernels are asked for the slot and frame it sets up.
  ASSERT_TRUE(m_cube.SetBuildCtrl(Series(1, 0, 2, AxialFrames(1)), true));
  double e[3];
  m_cube.TargetVoxelExtent(3, 0, e);
  EXPECT_DOUBLE_EQ(e[0], 1);
  EXPECT_DOUBLE_EQ(e[1], 1);
  EXPECT_DOUBLE_EQ(e[2], 1);
  const C3dCube::SKernel& k0 = m_cube.Kernel(3, 0);
  ASSERT_EQ(k0.tapCount, 1);
  EXPECT_EQ(k0.weights[0], 256);
  // The OR is 0 just when all three offsets are 0, so the single tap reads the voxel itself.
  EXPECT_EQ(k0.dx[0] | k0.dy[0] | k0.dz[0], 0);
  // (1/2, 0, 0): two taps of 128 along x.
  const C3dCube::SKernel& k = m_cube.Kernel(3, 32);
  ASSERT_EQ(k.tapCount, 2);
  // The weights add up to 256, the same total as the single tap above, so a flat area keeps its
  // value.
  EXPECT_EQ(k.weights, (std::vector<int>{128, 128}));
  EXPECT_EQ(k.dx, (std::vector<int>{0, 1}));
}

// Builds each case, lets numpy compute the same planes from the dumped volume, and compares them
// without tolerance. Results are matched by position: case i is written by save(i, ...), so a new
// case needs its save line at the same index.
TEST_F(SlicePasses, PlanesAndSlabsEqualNumpy) {
  const std::vector<short> voxels = Voxels(m_cube.volume);
  const auto volumeFile = TestFile("passes.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  struct Case {
    const char* name;
    SBuildSeriesCtrl ctrl;
    int index;
  };
  const int Z = int(m_cube.volume.dimZ);
  // The nearest case expects plane 11 unshifted although y is moved by 0.6, so the draft pass
  // drops the fraction instead of rounding it up. A thickness of 5 at index 9 covers planes 7 to
  // 11. At index 1 it would cover -1 to 3, and the mean is then taken over the four planes that
  // exist.
  const Case cases[] = {
      {"exact", Series(1, 0, 2, AxialFrames(Z)), 7},
      {"half", Series(1, 0, 2, AxialFrames(Z, 0.5, 0, 0)), 7},
      {"quarter", Series(1, 0, 2, AxialFrames(Z, 0, 0.25, 0.5)), 7},
      {"nearest", Series(0, 0, 2, AxialFrames(Z, 0.3, 0.6, 0.2)), 11},
      {"max", Series(1, 5, 0, AxialFrames(Z)), 9},
      {"min", Series(1, 5, 1, AxialFrames(Z)), 9},
      {"mean", Series(1, 5, 2, AxialFrames(Z)), 9},
      {"meanedge", Series(1, 5, 2, AxialFrames(Z)), 1},
  };
  // The volume goes first, so the output of case i is args[i + 1]; the script sees it as out[i].
  std::vector<std::wstring> args = {volumeFile.wstring()};
  std::vector<std::vector<short>> got;
  for (const Case& c : cases) {
    got.push_back(Build(c.ctrl, c.index));
    args.push_back(TestFile(std::string(c.name) + ".out").wstring());
  }
  // Samples are widened to 64 bits so sums cannot overflow, and np.fix cuts toward zero as C++
  // integer division does. Taps beyond the edge are left out and the rest divided by their own
  // weight. In the quarter case the weights are 96, 32, 96 and 32, total 256; in the last row the
  // y + 1 taps fall away and 192 remains.
  const std::string script = R"PY(
v = np.fromfile(sys.argv[1], dtype=np.int16).astype(np.int64).reshape()PY" +
                             std::to_string(Z) + ", " + std::to_string(kY) + ", " + std::to_string(kX) + R"PY()
Z, Y, X = v.shape
out = sys.argv[2:]
def save(i, a): np.asarray(a).astype(np.int16).tofile(out[i])
save(0, v[7])
save(1, np.concatenate([np.fix((v[7, :, :-1] + v[7, :, 1:]) / 2), np.fix(v[7, :, -1:] * 128 / 128)], axis=1))
# (0, 1/4, 1/2): x exact; y taps 0 and 1 weighted 3:1; z taps 0 and 1 weighted 1:1.
w = np.zeros((Y, X)); s = np.zeros((Y, X))
for dy, wy in ((0, 0.75), (1, 0.25)):
    for dz, wz in ((0, 0.5), (1, 0.5)):
        wt = int(np.floor(wy * wz * 256 + 0.5))
        sl = np.zeros((Y, X)); m = np.zeros((Y, X))
        yy = np.arange(Y) + dy; ok = yy < Y
        sl[ok] = v[7 + dz, yy[ok]]; m[ok] = wt
        s += sl * wt * (m > 0); w += m
save(2, np.fix(s / w))
save(3, v[11])
save(4, v[7:12].max(axis=0))
save(5, v[7:12].min(axis=0))
save(6, np.fix(v[7:12].sum(axis=0) / 5))
save(7, np.fix(v[0:4].sum(axis=0) / 4))
)PY";
  // Must stop the test here: without the script's output there is nothing to read back below.
  ASSERT_TRUE(RunNumpy(script, args)) << "numpy did not answer";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto expected = ReadRaw<short>(std::filesystem::path(args[i + 1]));
    EXPECT_EQ(got[i], expected) << cases[i].name;
    std::filesystem::remove(std::filesystem::path(args[i + 1]));
  }
  std::filesystem::remove(volumeFile);
}

// One default frame looking along z. The box is in voxels with its upper corner exclusive: z from
// 4 to 20 covers planes 4 to 19.
SBuildMipCtrl Mip(int quality, const S3dPoint& lo, const S3dPoint& hi, double spacing, int width, int height) {
  SBuildMipCtrl c;
  c.quality = quality;
  c.frames = {C3dOrientation()};
  c.width = width;
  c.height = height;
  c.spacing = spacing;
  c.boxMin = lo;
  c.boxMax = hi;
  return c;
}

TEST_F(SlicePasses, MipsEqualNumpyAndTheDepthMapFindsTheBead) {
  const std::vector<short> voxels = Voxels(m_cube.volume);
  const auto volumeFile = TestFile("mip.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  // Four boxes: one inside the volume, a draft at half size and double spacing, one reaching far
  // past the volume, which must be clipped, and one with its corners reversed, which must give an
  // image of zeros.
  const SBuildMipCtrl full = Mip(1, {2, 3, 4}, {30, 33, 20}, 1.0, kX, kY);
  const SBuildMipCtrl draft = Mip(0, {0, 0, 0}, {kX, kY, 29}, 2.0, kX / 2, kY / 2);
  const SBuildMipCtrl all = Mip(1, {0, 0, 0}, {100, 100, 100}, 1.0, kX, kY);
  const SBuildMipCtrl empty = Mip(1, {20, 20, 20}, {10, 10, 10}, 1.0, kX, kY);
  std::vector<std::vector<short>> got;
  // The order must match the names list further down. Pixels are copied because the next control
  // reuses the same slot and frame.
  for (const SBuildMipCtrl* c : {&full, &draft, &all, &empty}) {
    ASSERT_TRUE(m_cube.SetBuildCtrl(*c, true));
    m_cube.BuildTargetSlice(3, 0);
    const S3dTargetImage* image = m_cube.GetTargetImage(3, 0);
    ASSERT_TRUE(image && image->built);
    got.push_back(image->pixels);
    if (c == &all) {
      // The bead's pixel answers its 3D point; a pixel outside answers none.
      ASSERT_TRUE(image->depth && image->depth->HasFinal());
      const S3dPoint p = image->depth->PointAt(13, 21, {13, 21, 0}, C3dOrientation().GetPlane());
      EXPECT_LT(Distance3(p, {13, 21, 9}), 0.5);
      // Columns run from 0 to 39, so kX is the first one outside.
      EXPECT_FLOAT_EQ(image->depth->GetDepth(kX, 0), 1e10f);
    }
  }
  const auto out = TestFile("mip");
  // Pixels whose ray misses the box stay 0. The draft works on means of 2 x 2 x 2 voxels. Its
  // plane limit is round(14.51) = 15, but 29 planes give just 14 halved ones and the Python slice
  // stops there.
  const std::string script = R"PY(
v = np.fromfile(sys.argv[1], dtype=np.int16).astype(np.int64).reshape()PY" +
                             std::to_string(m_cube.volume.dimZ) + ", " + std::to_string(kY) + ", " +
                             std::to_string(kX) + R"PY()
o = sys.argv[2]
a = np.zeros((v.shape[1], v.shape[2]), dtype=np.int64)
a[3:33, 2:30] = v[4:20, 3:33, 2:30].max(axis=0)
a.astype(np.int16).tofile(o + '.full')
Z, Y, X = [d // 2 for d in v.shape]
h = np.fix(v[:2 * Z, :2 * Y, :2 * X].reshape(Z, 2, Y, 2, X, 2).sum(axis=(1, 3, 5)) / 8)
h[:round(29 / 2.0 + 0.01)].max(axis=0).astype(np.int16).tofile(o + '.draft')
v.max(axis=0).astype(np.int16).tofile(o + '.all')
np.zeros((v.shape[1], v.shape[2]), dtype=np.int16).tofile(o + '.empty')
)PY";
  ASSERT_TRUE(RunNumpy(script, {volumeFile.wstring(), out.wstring()})) << "numpy did not answer";
  const char* names[] = {".full", ".draft", ".all", ".empty"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[std::size_t(i)], ReadRaw<short>(out.string() + names[i])) << names[i];
    std::filesystem::remove(out.string() + names[i]);
  }
  // A one-plane box shows that plane, negative maxima included.
  ASSERT_TRUE(m_cube.SetBuildCtrl(Mip(1, {0, 0, 5}, {kX, kY, 6}, 1.0, kX, kY), true));
  m_cube.BuildTargetSlice(3, 0);
  // From 5 up to but not including 6 leaves plane 5 alone, so the MIP must equal the stored
  // voxels.
  const std::vector<short> plane(m_cube.volume.planes[5], m_cube.volume.planes[5] + kX * kY);
  EXPECT_EQ(m_cube.GetTargetImage(3, 0)->pixels, plane);
  // Makes sure the plane does hold negative values; without them a maximum that started at 0 would
  // pass as well.
  EXPECT_LT(*std::min_element(plane.begin(), plane.end()), 0);
  std::filesystem::remove(volumeFile);
}

TEST_F(SlicePasses, ObliqueAndCurvedReformatsMapTheBeadBack) {
  const S3dPoint bead{13, 21, 9};
  // A double-oblique plane through the bead, its pixel (20, 18) on it.
  C3dOrientation f;
  // Two turns about different axes leave no image axis parallel to a voxel axis.
  f.RotateAxes({1, 0.4, 0}, 0.5);
  f.RotateAxes({0, 0.3, 1}, 0.7);
  // Walks back from the bead by 20 columns and 18 rows. That lands on the right origin because the
  // spacing is 1.
  f.origin = {bead.x - 20 * f.axis0.x - 18 * f.axis1.x, bead.y - 20 * f.axis0.y - 18 * f.axis1.y,
              bead.z - 20 * f.axis0.z - 18 * f.axis1.z};
  // On a quiet background.
  CPhantomSeries quiet = AxialStack(kX, kY, kZ, 1.0, 0, 1, [&](const S3dPoint& q) {
    // The small tolerance absorbs rounding in the coordinates; it still selects one voxel.
    return Distance3(q, bead) < 0.1 ? 3000 : 0;
  });
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&quiet));
  SBuildSeriesCtrl ctrl = Series(1, 0, 2, {f}, 40, 36);
  ASSERT_TRUE(cube.SetBuildCtrl(ctrl, true));
  std::vector<short> out(40 * 36);
  cube.BuildTargetSlicePixels(3, 0, out.data(), nullptr);
  const auto top = std::max_element(out.begin(), out.end());
  // The index runs row by row over 40 columns: 740 would be column 20, row 18.
  const int at = int(top - out.begin()), c = at % 40, r = at / 40;
  CSlicePosition g;
  double spacing = 0;
  cube.GetPlaneGeometry(3, 0, g, spacing);
  // Row() and Column() span the whole plane, so a pixel is reached by the fractions c / 40 and r /
  // 36.
  const S3dPoint p = {g.Origin().x + g.Row().x * c / 40 + g.Column().x * r / 36,
                      g.Origin().y + g.Row().y * c / 40 + g.Column().y * r / 36,
                      g.Origin().z + g.Row().z * c / 40 + g.Column().z * r / 36};
  // Half the diagonal of a voxel, about 0.87: the brightest pixel may sit anywhere inside the
  // bead's voxel.
  EXPECT_LT(Distance3(p, bead), 0.5 * std::sqrt(3.0)) << c << "," << r;
  EXPECT_GT(*top, 300);

  // A straight curve through plane z = 9 is that axial plane.
  SBuildCurvedSeriesCtrl curved;
  curved.columnDirection = {1, 0, 0};
  // 36 points one voxel apart along y. With spacing 1 they give kY rows, which is the size of the
  // buffers below.
  for (int row = 0; row < kY; ++row) curved.points.push_back({0, double(row), 9});
  curved.width = kX;
  curved.spacing = 1;
  curved.sliceCount = 1;
  ASSERT_TRUE(m_cube.SetBuildCtrl(curved, true));
  std::vector<short> plane(std::size_t(kX * kY)), axial(std::size_t(kX * kY));
  m_cube.BuildTargetSlicePixels(3, 0, plane.data(), nullptr);
  std::copy_n(m_cube.volume.planes[9], kX * kY, axial.data());
  EXPECT_EQ(plane, axial);
  // Incomplete curves are refused.
  SBuildCurvedSeriesCtrl bad = curved;
  // The curve runs along y, so this direction is no longer perpendicular to it; even a lean of
  // 0.01 is refused.
  bad.columnDirection = {1, 0.01, 0};
  EXPECT_FALSE(m_cube.SetBuildCtrl(bad, true));
  // Starts again from the accepted control, so the missing points are the sole reason for the
  // refusal.
  bad = curved;
  bad.points.clear();
  EXPECT_FALSE(m_cube.SetBuildCtrl(bad, true));
}

TEST_F(SlicePasses, SplitBuildsEqualOneThreadBuilds) {
  C3dOrientation f;
  f.RotateAxes({1, 1, 0}, 0.4);
  // The origin lies outside the volume, so the split is also tried on rows that are partly empty.
  f.origin = {-5, 2, 3};
  const SBuildSeriesCtrl slab = Series(1, 4, 2, {f}, 50, 44, 0.8);
  const SBuildMipCtrl mip = Mip(1, {0, 0, 0}, {kX, kY, 29}, 1.0, kX, kY);
  // With a limit of 0 the calling thread does the work alone, which gives the reference for the
  // run with 7 workers.
  SetVolumeWorkerLimit(0);
  const std::vector<short> one = Build(slab, 0);
  ASSERT_TRUE(m_cube.SetBuildCtrl(mip, true));
  m_cube.BuildTargetSlice(3, 0);
  // A copy, since the next MIP is built into the same slot.
  const std::vector<short> oneMip = m_cube.GetTargetImage(3, 0)->pixels;
  SetVolumeWorkerLimit(7);
  EXPECT_EQ(Build(slab, 0), one);
  ASSERT_TRUE(m_cube.SetBuildCtrl(mip, true));
  m_cube.BuildTargetSlice(3, 0);
  EXPECT_EQ(m_cube.GetTargetImage(3, 0)->pixels, oneMip);
  // The workers stop, and start again on the next job.
  StopVolumeThreads();
  EXPECT_EQ(Build(slab, 0), one);
  StopVolumeThreads();
}

TEST_F(SlicePasses, BackgroundBuildsFinishOrStopWhenCancelled) {
  SBuildMipCtrl mip = Mip(1, {0, 0, 0}, {kX, kY, 29}, 1.0, kX, kY);
  // Together with the frame Mip() already holds this makes 41, indices 0 to 40.
  for (int i = 0; i < 40; ++i) {
    C3dOrientation f;
    f.RotateAxes({0, 1, 0}, i * 0.05);
    mip.frames.push_back(f);
  }
  ASSERT_TRUE(m_cube.SetBuildCtrl(mip, true));
  m_cube.BuildTargetSlices(3);
  // Built in the foreground, so the pixels can be read at once. They are copied before the
  // background run replaces them.
  std::vector<std::vector<short>> expected;
  for (int i = 0; i < 41; ++i) expected.push_back(m_cube.GetTargetImage(3, i)->pixels);

  mip.background = 1;
  // With background set, the control itself starts the build; no BuildTargetSlices call follows.
  ASSERT_TRUE(m_cube.SetBuildCtrl(mip, true));
  m_cube.WaitForBuild();
  for (int i = 0; i < 41; ++i) {
    const S3dTargetImage* image = m_cube.GetTargetImage(3, i);
    ASSERT_TRUE(image && image->built) << i;
    EXPECT_EQ(image->pixels, expected[std::size_t(i)]) << i;
  }
  // The same MIP again is not rebuilt; forced, it is, and a cancel stops it early.
  EXPECT_TRUE(m_cube.SetBuildCtrl(mip, false));
  // The last frame is still built, so the unforced call did not discard the finished images.
  EXPECT_TRUE(m_cube.GetTargetImage(3, 40)->built);
  ASSERT_TRUE(m_cube.SetBuildCtrl(mip, true));
  m_cube.CancelBuild();
  // Waiting after the cancel makes sure no build is still running while the flags are counted.
  m_cube.WaitForBuild();
  int built = 0;
  for (int i = 0; i < 41; ++i) built += m_cube.GetTargetImage(3, i)->built ? 1 : 0;
  // Holds because 41 frames take longer than the step from the start to the cancel. With few
  // frames the build could finish first.
  EXPECT_LT(built, 41);
}

TEST_F(SlicePasses, TwoCubesAtOnceGiveWhatEachGivesAlone) {
  CPhantomSeries other = AxialStack(30, 26, 22, 1.3, 5, 1.1, [](const S3dPoint& p) {
    return int(p.x * 11 - p.y * 7 + p.z * 5);
  }, false);
  // Each call owns its cube and writes to its own vectors, so two threads share no test data.
  // Results go out through pointers because std::thread copies its arguments. A failed assertion
  // leaves the lambda early, and the comparisons below then show it.
  auto run = [](const CPhantomSeries* series, std::vector<short>* voxels, std::vector<short>* mip) {
    C3dCube cube;
    ASSERT_TRUE(cube.AddSeries(series));
    *voxels = Voxels(cube.volume);
    SBuildMipCtrl c = Mip(1, {0, 0, 0}, {100, 100, 100}, 1.0, 40, 40);
    c.frames[0].RotateAxes({1, 0, 0}, 0.3);
    ASSERT_TRUE(cube.SetBuildCtrl(c, true));
    cube.BuildTargetSlice(3, 0);
    *mip = cube.GetTargetImage(3, 0)->pixels;
  };
  std::vector<short> a1, m1, a2, m2, b1, n1, b2, n2;
  // One after the other first, to get results that no second cube can have disturbed.
  run(&m_series, &a1, &m1);
  run(&other, &b1, &n1);
  std::thread first(run, &m_series, &a2, &m2), second(run, &other, &b2, &n2);
  // The vectors may be read only after both joins.
  first.join();
  second.join();
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(n1, n2);
}

}  // namespace

namespace {

TEST(OrientationCube, DrawnInTheCornerOnlyWhenItFits) {
  std::vector<short> image(128 * 128, 0);
  DrawOrientationCube(image.data(), 128, 128, C3dBasicOrientation(), 32767);
  // The front face's corners (48, 48) and (88, 88), the letter of the face z = -20 near (64, 64).
  EXPECT_EQ(image[48 * 128 + 48], 32767);
  EXPECT_EQ(image[88 * 128 + 88], 32767);
  EXPECT_EQ(image[20 * 128 + 20], 0);
  // The outline of a face from 48 to 88 has 4 * 40 = 160 pixels, so a higher count shows that
  // something besides the outline, such as the letter, was drawn.
  EXPECT_GT(std::count(image.begin(), image.end(), short(32767)), 160);
  std::vector<short> small(50 * 50, 0);
  DrawOrientationCube(small.data(), 50, 50, C3dBasicOrientation(), 32767);
  // Without room the image stays untouched; no clipped part of the cube appears.
  EXPECT_EQ(std::count(small.begin(), small.end(), short(0)), 50 * 50);
  // A turned cube shows fewer edges than twelve: the hidden corner's three are left out.
  C3dOrientation turned;
  turned.RotateAxes({1, 1, 0}, 0.6);
  std::vector<short> a(128 * 128, 0);
  // The last argument is the value drawn, here 100, and the count looks for just that value.
  DrawOrientationCube(a.data(), 128, 128, turned, 100);
  EXPECT_GT(std::count(a.begin(), a.end(), short(100)), 100);
}

}  // namespace
