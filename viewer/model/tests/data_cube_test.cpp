// The data cube: building from regular, head-to-feet and irregular stacks, the aligned fill,
// orthogonal planes and their geometry, the half-resolution volume, the messages; numpy
// readings of the fills and of the half-resolution volume.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/model/volume_workers.h"

using namespace volume_test;

namespace {

// Ids passed to the message hook, oldest first. The tests compare the whole vector, so an extra
// message fails them as surely as a missing one. It is a global because the hook is a plain
// function with no context argument.
std::vector<unsigned> g_messages;
// The button the hook reports back: 6 is Yes and 7 is No, the Win32 message box values. SetUp puts
// it back to Yes, so only a test that wants a refusal has to change it.
int g_answer = 6;

int RecordMessage(unsigned id, const wchar_t*, unsigned) {
  g_messages.push_back(id);
  return g_answer;
}

// Message hook and worker limit are set through free functions and outlive any one cube, so the
// fixture installs the recorder before a test and undoes both afterwards. Without TearDown a limit
// set by one test would carry over into the next.
class DataCube : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_answer = 6;
    SetVolumeMessageBox(RecordMessage);
  }
  void TearDown() override {
    SetVolumeMessageBox(nullptr);
    SetVolumeWorkerLimit(-1);
  }
};

// Counts what the cube reports. The total starts at -1 so that a Begin that never came can be told
// from Begin(0), and ends is a count, so that a second End shows up too.
struct SProgress : IVolumeProgress {
  int total = -1, steps = 0, ends = 0;
  void Begin(int n) override { total = n; }
  void Step(int n) override { steps += n; }
  void End() override { ++ends; }
};

// Slices lie at z = 0, 2 and 4 and the planes at z = 0, 1, 2 and 3, so even planes copy a slice
// and odd ones average two. At x = 1, y = 1 the first two slices hold 11 and 31, and plane 1 must
// hold 21.
TEST_F(DataCube, RegularStackFillsPlanesAndMeans) {
  // Three slices 2 mm apart, 1 mm pixels: four planes, the last slice without a plane.
  CPhantomSeries series = AxialStack(8, 6, 3, 1.0, 0, 2, [](const S3dPoint& p) {
    return int(p.x * 7 + p.y * 3 + p.z * 10) + 1;
  });
  C3dCube cube;
  SProgress progress;
  ASSERT_TRUE(cube.AddSeries(&series, &progress));
  EXPECT_EQ(progress.total, 3);
  // The total equals the three slices while the steps add up to the two gaps between them, so a
  // finished build stops one short of the total.
  EXPECT_EQ(progress.steps, 2);
  EXPECT_EQ(progress.ends, 1);
  const C3dDataVolume& v = cube.volume;
  ASSERT_EQ(v.dimX, 8u);
  ASSERT_EQ(v.dimY, 6u);
  ASSERT_EQ(v.dimZ, 4u);
  EXPECT_FALSE(cube.flipZ);
  // Reads the source pixel row by row at the phantom's width of 8. The cast to short matches the
  // voxel type, so both sides of the comparisons are signed 16-bit values.
  auto pixel = [&](int k, int x, int y) { return short(series.slices[std::size_t(k)].pixels[std::size_t(y * 8 + x)]); };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(v.Voxel(x, y, 0), pixel(0, x, y));
      EXPECT_EQ(v.Voxel(x, y, 1), short((pixel(0, x, y) + pixel(1, x, y)) / 2));
      EXPECT_EQ(v.Voxel(x, y, 2), pixel(1, x, y));
      EXPECT_EQ(v.Voxel(x, y, 3), short((pixel(1, x, y) + pixel(2, x, y)) / 2));
    }
  EXPECT_DOUBLE_EQ(cube.GetSliceDistance(), 2);
  EXPECT_DOUBLE_EQ(cube.step, 1);
}

// Slices lie at z = 0 down to -4. The cube starts at -4 and its four planes reach up to -1, so the
// slice at z = 0 takes part as an interpolation end but gets no plane of its own.
TEST_F(DataCube, HeadToFeetStackFlipsTheAxialPlanes) {
  // Slices run downwards: the origin is the last slice and the axial planes read backwards.
  CPhantomSeries series = AxialStack(6, 5, 5, 1.0, 0, -1, [](const S3dPoint& p) {
    return int(100 - p.z * 10);
  });
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&series));
  ASSERT_EQ(cube.volume.dimZ, 4u);
  EXPECT_TRUE(cube.flipZ);
  EXPECT_DOUBLE_EQ(cube.volume.cubeToWorld.origin.z, -4);
  std::vector<short> plane(30);
  // Axial plane 0 is voxel plane dimZ - 1, the first slice (z = 0, value 100).
  cube.ExtractPlane(2, 0, plane.data());
  EXPECT_EQ(plane[0], cube.volume.Voxel(0, 0, 3));
  CSlicePosition g;
  double spacing = 0;
  cube.GetPlaneGeometry(2, 0, g, spacing);
  // Plane 0 is voxel plane 3, which lies at -4 + 3 = -1. Pixels and geometry must apply the same
  // flip, otherwise an image would be drawn at another plane's position.
  EXPECT_NEAR(g.Origin().z, -1, 1e-12);
  // Every axial plane index reaches a different voxel plane, plane dimZ - 1 - d.
  for (int d = 0; d < 4; ++d) {
    cube.ExtractPlane(2, d, plane.data());
    // Planes are 6 pixels wide, so index 7 is column 1 of row 1. The field changes by 10 per
    // slice, so a wrong plane cannot give the right value by chance.
    EXPECT_EQ(plane[7], cube.volume.Voxel(1, 1, 3 - d)) << d;
  }
}

// Each cube here meets one refusal, and the recorded ids tell which rule stopped it. The recorder
// is cleared before a case whose ids are compared, since the vector keeps growing through the
// test.
TEST_F(DataCube, MessagesAndRefusals) {
  // One slice: no extent along the stack.
  CPhantomSeries single = AxialStack(4, 4, 1, 1.0, 0, 1, [](const S3dPoint&) { return 1; });
  C3dCube a;
  EXPECT_FALSE(a.AddSeries(&single));
  EXPECT_EQ(g_messages, std::vector<unsigned>{31008});
  // A repeated slice: asked, No refuses, Yes builds and skips the pair.
  CPhantomSeries repeated = AxialStack(4, 4, 4, 1.0, 0, 1, [](const S3dPoint& p) { return int(p.z * 10); });
  // Copying the whole slice repeats its position as well as its pixels, so the stack runs z = 0,
  // 1, 1, 3 and the middle pair has no distance between its slices.
  repeated.slices[2] = repeated.slices[1];
  g_messages.clear();
  g_answer = 7;
  C3dCube b;
  EXPECT_FALSE(b.AddSeries(&repeated));
  EXPECT_EQ(g_messages, std::vector<unsigned>{31007});
  g_answer = 6;
  // A fresh cube is used for the Yes answer, so nothing left from the refused build can affect the
  // result.
  C3dCube c;
  ASSERT_TRUE(c.AddSeries(&repeated));
  EXPECT_TRUE(c.AddSeries(&repeated));  // again: nothing changes
  EXPECT_EQ(c.GetSeriesCount(), 1u);
  // Another study's series is refused once an owner is set.
  int study = 0, other = 0;
  C3dCube d;
  EXPECT_TRUE(d.SetOwner(&study));
  EXPECT_FALSE(d.SetOwner(&other));
  repeated.study = &other;
  // The answer is still Yes, so the repeated slice cannot be the cause of the refusal here. What
  // differs is the study, which does not match the owner set above.
  EXPECT_FALSE(d.AddSeries(&repeated));
  // Far too large a volume: the memory message, nothing allocated.
  C3dDataCube huge;
  g_messages.clear();
  // The product is 10^15 voxels, about two petabytes of shorts and far beyond a 32-bit count. The
  // size has to be judged before any memory is requested, and the volume must stay unallocated
  // afterwards.
  EXPECT_FALSE(huge.Allocate(100000, 100000, 100000));
  EXPECT_EQ(g_messages, std::vector<unsigned>{30000});
  EXPECT_FALSE(huge.volume.IsAllocated());
}

// Values above 32767 do not fit a signed voxel, so the fill halves them and the cube's slope
// doubles to make up for it: 40002 is stored as 20001, and 20001 * 2 gives 40002 again. Rounding
// 65535 / 2 up to 32768 would wrap to -32768, hence the expected 32767.
TEST_F(DataCube, UnsignedAboveSignedRangeFillsAtHalfScale) {
  CPhantomSeries series = AxialStack(4, 4, 3, 1.0, 0, 1, [](const S3dPoint& p) {
    return p.x == 0 ? 65535 : 40000 + int(p.y);
  });
  // The flag alone decides how the 16 bits are read. Without it 65535 would count as -1 and no
  // scaling would be needed.
  for (auto& s : series.slices) s.isUnsigned = true;
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&series));
  EXPECT_DOUBLE_EQ(cube.RescaleSlope(), 2.0);
  EXPECT_EQ(cube.volume.Voxel(0, 0, 0), 32767);  // 65535 / 2, kept from wrapping
  EXPECT_EQ(cube.volume.Voxel(1, 2, 1), 20001);
}

TEST_F(DataCube, OrthogonalPlanesMapABeadBackToItsPoint) {
  // A one-voxel bead in a regular and in a head-to-feet stack: in every kind the plane that
  // shows it maps the brightest pixel back to the bead within half a voxel.
  for (double dz : {1.0, -1.0}) {
    // The bead sits exactly on a grid point in all three axes, so one voxel gets the full 1000
    // without being blended with its neighbours. Its z takes the sign of the slice step to stay
    // inside the downward stack.
    const S3dPoint bead{13, 21, dz > 0 ? 9.0 : -9.0};
    CPhantomSeries series = AxialStack(32, 28, 20, 1.0, 0, dz, [&](const S3dPoint& p) {
      return Distance3(p, bead) < 0.1 ? 1000 : 0;
    });
    C3dCube cube;
    ASSERT_TRUE(cube.AddSeries(&series));
    for (int kind = 0; kind < 3; ++kind) {
      int w = 0, h = 0;
      cube.GetPlaneSize(kind, w, h);
      std::vector<short> plane(std::size_t(w * h));
      bool found = false;
      for (unsigned i = 0; i < cube.GetPlaneCount(kind); ++i) {
        cube.ExtractPlane(kind, int(i), plane.data());
        const auto top = std::max_element(plane.begin(), plane.end());
        // Planes that miss the bead hold only zeros. For the others max_element gives the offset
        // of the bead, which the width splits into column and row.
        if (*top != 1000) continue;
        found = true;
        const int at = int(top - plane.begin()), c = at % w, r = at / w;
        CSlicePosition g;
        double spacing = 0;
        cube.GetPlaneGeometry(kind, int(i), g, spacing);
        // Row and Column span the whole edge of the plane and are not unit vectors, so the pixel
        // index is divided by the pixel count first: column 13 of 32 along a 32 mm edge is 13 mm
        // from the origin.
        const S3dPoint p = {g.Origin().x + g.Row().x * c / w + g.Column().x * r / h,
                            g.Origin().y + g.Row().y * c / w + g.Column().y * r / h,
                            g.Origin().z + g.Row().z * c / w + g.Column().z * r / h};
        EXPECT_LT(Distance3(p, bead), 0.5) << "kind " << kind << " dz " << dz;
      }
      // Without this check a kind whose planes never show the bead would pass, as the distance
      // test above would not run at all.
      EXPECT_TRUE(found) << kind;
    }
  }
}

// The volumes are compared for equality with no tolerance, so the script has to repeat each
// rounding and truncation of the fills. A change to the order of arithmetic in a fill needs the
// same change in the script.
TEST_F(DataCube, FillsAndHalfResolutionEqualNumpy) {
  // A rotated, tilted stack (general fill) and a regular one with differing slopes (aligned
  // fill), both against numpy's reading of the fill; then the half-resolution volume.
  auto field = [](const S3dPoint& p) { return int(std::lround(40 * p.x - 25 * p.y + 60 * p.z)) - 900; };
  const double c = std::cos(0.3), s = std::sin(0.3);
  // These two directions are neither unit length nor quite perpendicular; their dot product is
  // 0.02. The cross products below turn them into a proper frame: n is normal to both, and n x u1
  // gives a column direction at right angles to the row.
  const S3dPoint u{c, s, 0.1}, v0{-s, c, 0.2};
  S3dPoint u1 = u, v1 = v0;
  Normalize3(u1);
  S3dPoint n = Cross3(u1, v1);
  Normalize3(n);
  v1 = Cross3(n, u1);
  CPhantomSeries tilted;
  // Origins move 2.5 mm per slice along the normal, which keeps the slices parallel and evenly
  // spaced although the stack is tilted against the world axes.
  for (int k = 0; k < 7; ++k)
    tilted.slices.push_back(MakeSlice({-3 + n.x * 2.5 * k, 1 + n.y * 2.5 * k, n.z * 2.5 * k}, u1, v1, 24,
                                      20, 1.25, field));
  C3dCube general;
  ASSERT_TRUE(general.AddSeries(&tilted));

  // Slices every 2.5 mm over 1 mm planes give uneven weights: plane 1 takes 0.6 of the first slice
  // and 0.4 of the second. Doubling one slope also makes the fill bring the slices to a common
  // scale first.
  CPhantomSeries regular = AxialStack(16, 12, 5, 1.0, 0, 2.5, field);
  regular.slices[1].slope = 2.0;
  C3dCube aligned;
  ASSERT_TRUE(aligned.AddSeries(&regular));
  aligned.BuildHalfResolution();

  // The slices and their cube frames for numpy.
  auto dump = [](const CPhantomSeries& series, C3dCube& cube, const std::string& stem) {
    std::vector<double> meta;
    const C3dDataVolume& vol = cube.volume;
    meta.insert(meta.end(), {double(vol.dimX), double(vol.dimY), double(vol.dimZ), vol.spacing,
                             double(series.slices.size())});
    std::vector<std::int16_t> pixels;
    S3dSeriesCheck check;
    // The stack check is run here to obtain the slope factors. An empty list means that no slice
    // needs one, which is written as 1.0.
    series.CheckStack(true, check);
    for (std::size_t k = 0; k < series.slices.size(); ++k) {
      const auto& sl = series.slices[k];
      const CSlicePosition g = sl.Geometry();
      const S3dPoint o = vol.worldToCube.TransformPoint(g.Origin());
      S3dPoint a = vol.worldToCube.TransformVector(g.Row()), b = vol.worldToCube.TransformVector(g.Column());
      // The geometry's vectors have the length of the slice edge. The script multiplies directions
      // by the spacing itself, so they have to be unit vectors.
      Normalize3(a);
      Normalize3(b);
      const double factor = check.slopeFactors.empty() ? 1.0 : check.slopeFactors[k];
      meta.insert(meta.end(), {o.x, o.y, o.z, a.x, a.y, a.z, b.x, b.y, b.z, sl.spacing,
                               double(sl.columns), double(sl.rows), factor});
      for (std::uint16_t p : sl.pixels) pixels.push_back(std::int16_t(p));
    }
    WriteRaw(TestFile(stem + ".meta"), meta.data(), meta.size());
    WriteRaw(TestFile(stem + ".pix"), pixels.data(), pixels.size());
  };
  dump(tilted, general, "general");
  dump(regular, aligned, "aligned");
  const std::vector<short> half(aligned.halfVolume.Data(),
                                aligned.halfVolume.Data() + aligned.halfVolume.voxelCount);
  const std::vector<short> full = Voxels(aligned.volume);
  WriteRaw(TestFile("full.raw"), full.data(), full.size());

  // rnd rounds halves away from zero, where numpy's own round goes to the even number, and np.fix
  // truncates like C division. The general fill walks each line in 1/4096 pixel steps and samples
  // at quarter pixels: fractions 0.25 and 0.5 give weights 384, 128, 384 and 128, which add up to
  // 1024. Each slice's value is then weighted by the distance to the other slice, so the nearer
  // one counts more. The aligned fill blends whole planes in float32, and the first pair to reach
  // a plane keeps it.
  const char* script = R"PY(
def rnd(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)

def load(stem):
    meta = np.fromfile(stem + '.meta', dtype=np.float64)
    X, Y, Z, sp, n = int(meta[0]), int(meta[1]), int(meta[2]), meta[3], int(meta[4])
    pix = np.fromfile(stem + '.pix', dtype=np.int16).astype(np.int64)
    slices, off = [], 0
    for k in range(n):
        m = meta[5 + 13 * k: 18 + 13 * k]
        o, a, b, ps, cols, rows, f = m[0:3], m[3:6], m[6:9], m[9], int(m[10]), int(m[11]), m[12]
        p = pix[off:off + cols * rows].reshape(rows, cols)
        off += cols * rows
        if f != 1.0:
            p = rnd(p * f).astype(np.int64)
        slices.append((o, a, b, ps, cols, rows, p))
    return X, Y, Z, sp, slices

def general(stem):
    X, Y, Z, sp, slices = load(stem)
    vol = np.zeros((Z, Y, X), dtype=np.int64)
    fx = np.arange(4) / 4.0
    for a in range(len(slices) - 1):
        H, G = slices[a], slices[a + 1]
        D = G[3]
        corners = []
        for S in (H, G):
            o, ax, bx, ps, cols, rows = S[0], S[1], S[2], S[3], S[4], S[5]
            for (i, j) in ((0, 0), (cols, 0), (cols, rows), (0, rows)):
                c = o + ax * i * ps + bx * j * ps
                corners.append(int(rnd(c[2] * 1024 / sp)))
        zf = max(int((min(corners) - 1024) / 1024), 0)
        zt = min(int((max(corners) + 1024) / 1024), Z)
        for z in range(zf, zt):
            for y in range(Y):
                p = np.array([0, y * sp, z * sp]); q = np.array([X * sp, y * sp, z * sp])
                st = []
                ok = True
                for S in (H, G):
                    o, ax, bx, ps, cols, rows = S[0], S[1], S[2], S[3], S[4], S[5]
                    nz = np.cross(ax, bx)
                    s0 = np.array([np.dot(p - o, ax), np.dot(p - o, bx), np.dot(p - o, nz)])
                    s1 = np.array([np.dot(q - o, ax), np.dot(q - o, bx), np.dot(q - o, nz)])
                    W, Hm = cols * ps, rows * ps
                    if (s0[0] < 0 and s1[0] < 0) or (s0[1] < 0 and s1[1] < 0) or \
                       (s0[0] >= W and s1[0] >= W) or (s0[1] >= Hm and s1[1] >= Hm):
                        ok = False
                    st.append((s0, s1))
                if not ok:
                    continue
                (h0, h1), (g0, g1) = st
                sg = lambda v: int(v > 0) - int(v < 0)
                hs, gs = sg(h0[2]) == sg(h1[2]), sg(g0[2]) == sg(g1[2])
                J, K = 0, X
                if hs and gs:
                    if sg(h0[2]) == sg(g0[2]):
                        continue
                else:
                    hp, hq, gp, gq = h0[2] / D, h1[2] / D, g0[2] / D, g1[2] / D
                    out = sg(hp) * sg(gp) != -1
                    if gs:
                        xH = int(rnd(X * hp / (hp - hq)))
                        J, K = (max(xH, 0), X) if out else (0, min(X, xH))
                    elif hs:
                        xG = int(rnd(X * gp / (gp - gq)))
                        J, K = (max(xG, 0), X) if out else (0, min(X, xG))
                    else:
                        xG = int(rnd(X * gp / (gp - gq))); xH = int(rnd(X * hp / (hp - hq)))
                        J, K = max(min(xG, xH), 0), min(X, max(xG, xH))
                if J >= K:
                    continue
                walks = []
                for (s0, s1) in st:
                    a0, a1 = s0 / D, s1 / D
                    pos = rnd(a0 * 4096).astype(np.int64)
                    inc = rnd((a1 - a0) * 4096 / X).astype(np.int64)
                    walks.append(pos + J * inc)
                    walks.append(inc)
                ph, ih, pg, ig = walks
                for x in range(J, K):
                    vals = []
                    for (pos, S) in ((ph, H), (pg, G)):
                        cols, rows, img = S[4], S[5], S[6]
                        if pos[0] < 0 or pos[1] < 0:
                            vals.append(None); continue
                        w = abs(int(pos[2])) // 32
                        xi, yi = int(pos[0]) // 4096, int(pos[1]) // 4096
                        if xi >= cols - 1 or yi >= rows - 1:
                            vals.append(None); continue
                        qx, qy = (int(pos[0]) // 1024) % 4, (int(pos[1]) // 1024) % 4
                        ax, ay = qx / 4.0, qy / 4.0
                        ws = [int(1024 * (1 - ax) * (1 - ay)), int(1024 * ax * (1 - ay)),
                              int(1024 * (1 - ax) * ay), int(1024 * ax * ay)]
                        s = (img[yi, xi] * ws[0] + img[yi, xi + 1] * ws[1] +
                             img[yi + 1, xi] * ws[2] + img[yi + 1, xi + 1] * ws[3])
                        vals.append((int(np.fix(s / 32)), w))
                    if vals[0] is not None and vals[1] is not None:
                        (vH, dH), (vG, dG) = vals
                        t = dG + dH
                        vol[z, y, x] = 0 if t == 0 else int(np.fix(int(np.fix((dG * vH + dH * vG) / 32)) / t))
                    ph = ph + ih; pg = pg + ig
    return vol

def aligned(stem):
    X, Y, Z, sp, slices = load(stem)
    vol = np.zeros((Z, Y, X), dtype=np.int64)
    filled = set()
    for a in range(len(slices) - 1):
        A, B = slices[a], slices[a + 1]
        za, zb = A[0][2] / sp, B[0][2] / sp
        lo, hi = min(za, zb), max(za, zb)
        for z in range(max(int(np.floor(lo)), 0), min(int(np.ceil(hi)), Z)):
            if z in filled or not (lo <= z <= hi):
                continue
            wa = np.float32(abs((zb - z) / (za - zb))); wb = np.float32(abs((za - z) / (za - zb)))
            v = A[6].astype(np.float32) * wa + B[6].astype(np.float32) * wb
            vol[z] = np.trunc(v).astype(np.int64)
            filled.add(z)
    return vol

g = general(sys.argv[1]); g.astype(np.int16).tofile(sys.argv[1] + '.out')
al = aligned(sys.argv[2]); al.astype(np.int16).tofile(sys.argv[2] + '.out')
f = np.fromfile(sys.argv[3], dtype=np.int16).astype(np.int64).reshape(al.shape)
Z, Y, X = [d // 2 for d in f.shape]
h = f[:2 * Z, :2 * Y, :2 * X].reshape(Z, 2, Y, 2, X, 2).sum(axis=(1, 3, 5))
np.fix(h / 8).astype(np.int16).tofile(sys.argv[3] + '.half')
)PY";
  // The first two paths are stems to which the script adds .meta, .pix and .out; the third is a
  // complete file name. Their order is the order of sys.argv in the script.
  const auto g = TestFile("general"), a = TestFile("aligned"), f = TestFile("full.raw");
  ASSERT_TRUE(RunNumpy(script, {g.wstring(), a.wstring(), f.wstring()})) << "numpy did not answer";
  const auto expectGeneral = ReadRaw<short>(g.string() + ".out");
  const auto expectAligned = ReadRaw<short>(a.string() + ".out");
  const auto expectHalf = ReadRaw<short>(f.string() + ".half");
  const std::vector<short> gotGeneral = Voxels(general.volume);
  EXPECT_EQ(gotGeneral, expectGeneral);
  EXPECT_EQ(full, expectAligned);
  // Each half-resolution voxel is the sum of a 2 x 2 x 2 block divided by 8 and truncated towards
  // zero. An odd last row, column or plane is dropped.
  EXPECT_EQ(half, expectHalf);
  // Something was filled in each.
  EXPECT_GT(std::count_if(gotGeneral.begin(), gotGeneral.end(), [](short x) { return x != 0; }), 1000);
  // The files are removed only if numpy answered, because the ASSERT above returns early and
  // leaves them in place.
  for (const char* suffix : {".meta", ".pix", ".out"}) {
    std::filesystem::remove(g.string() + suffix);
    std::filesystem::remove(a.string() + suffix);
  }
  std::filesystem::remove(f);
  std::filesystem::remove(f.string() + ".half");
}

// Splitting the work must not change a single voxel, so no result may depend on where one worker's
// share ends and the next begins. Both an in-plane rotated stack and a plain axial one are tried.
TEST_F(DataCube, SplitFillsEqualOneThreadFills) {
  auto field = [](const S3dPoint& p) { return int(std::lround(30 * p.x + 20 * p.y - 50 * p.z)); };
  const double c = std::cos(0.5), s = std::sin(0.5);
  CPhantomSeries oblique;
  for (int k = 0; k < 12; ++k)
    oblique.slices.push_back(MakeSlice({0, 0, 1.7 * k}, {c, s, 0}, {-s, c, 0}, 40, 36, 0.9, field));
  CPhantomSeries regular = AxialStack(40, 36, 12, 1.0, 0, 1.5, field);
  for (CPhantomSeries* series : {&oblique, &regular}) {
    // The limit has to be set before AddSeries, since that call does the fill. Each setting needs
    // its own cube, because adding the same series to a cube a second time changes nothing.
    SetVolumeWorkerLimit(0);
    C3dCube one;
    ASSERT_TRUE(one.AddSeries(series));
    SetVolumeWorkerLimit(7);
    C3dCube split;
    ASSERT_TRUE(split.AddSeries(series));
    EXPECT_EQ(Voxels(one.volume), Voxels(split.volume));
  }
}

}  // namespace

namespace {

// Building a series for a caller goes through slot 3, which also holds the target on show, so the
// call has to restore that slot. The test records the slot's state, builds four slices and
// compares both the output and the slot.
TEST_F(DataCube, BuildSeriesHandsOutAWholeSeriesAndPutsSlotThreeBack) {
  CPhantomSeries series = AxialStack(24, 20, 12, 1.0, 0, 1, [](const S3dPoint& p) {
    return int(p.x * 7 + p.y * 3 - p.z * 11);
  });
  C3dCube cube;
  ASSERT_TRUE(cube.AddSeries(&series));
  // The shown target: one axial slice.
  SBuildSeriesCtrl shown;
  C3dOrientation f;
  // Frames are given in world coordinates, so the cube position (0, 0, 5) and the cube axes are
  // transformed first. TransformVector is used for the axes because they must not pick up the
  // translation.
  f.origin = cube.volume.cubeToWorld.TransformPoint({0, 0, 5});
  f.axis0 = cube.volume.cubeToWorld.TransformVector({1, 0, 0});
  f.axis1 = cube.volume.cubeToWorld.TransformVector({0, 1, 0});
  f.axis2 = Cross3(f.axis0, f.axis1);
  shown.frames = {f};
  shown.width = 24;
  shown.height = 20;
  shown.spacing = 1;
  ASSERT_TRUE(cube.SetBuildCtrl(shown, true));
  cube.BuildTargetSlice(3, 0);
  // The pointer and the generation are kept to compare later. Equal values mean that the very same
  // image is back in place, not a rebuilt copy of it.
  const S3dTargetImage* image = cube.GetTargetImage(3, 0);
  const std::uint64_t generation = cube.GetTargetGeneration(3);
  // A stack of four slices built for the caller.
  SBuildSeriesCtrl stack = shown;
  stack.frames.clear();
  for (int z = 2; z < 6; ++z) {
    f.origin = cube.volume.cubeToWorld.TransformPoint({0, 0, double(z)});
    stack.frames.push_back(f);
  }
  SProgress progress;
  S3dBuiltSeries out;
  ASSERT_TRUE(cube.BuildSeries(stack, &progress, true, out));
  EXPECT_EQ(progress.total, 4);
  EXPECT_EQ(progress.steps, 4);
  EXPECT_EQ(progress.ends, 1);
  ASSERT_EQ(out.images.size(), 4u);
  ASSERT_EQ(out.frames.size(), 4u);
  // Frame i lies exactly on voxel plane i + 2 with one pixel per voxel, so the images must equal
  // the voxels with no interpolation error.
  for (int i = 0; i < 4; ++i) {
    std::vector<short> plane(24 * 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x)
        plane[std::size_t(y * 24 + x)] = cube.volume.Voxel(std::uint32_t(x), std::uint32_t(y), std::uint32_t(i + 2));
    EXPECT_EQ(out.images[std::size_t(i)], plane) << i;
  }
  // Slot 3 as it was: its control, its built image, its generation.
  EXPECT_EQ(cube.GetPlaneCount(3), 1u);
  EXPECT_EQ(cube.GetTargetImage(3, 0), image);
  EXPECT_TRUE(image->built);
  EXPECT_EQ(cube.GetTargetGeneration(3), generation);
  // A control that builds nothing: false, slot 3 untouched.
  SBuildSeriesCtrl empty;
  // The output still holds the four images of the previous call. A call that builds nothing has to
  // empty it as well, so that a caller cannot take old images for new ones.
  EXPECT_FALSE(cube.BuildSeries(empty, nullptr, true, out));
  EXPECT_TRUE(out.images.empty());
  EXPECT_EQ(cube.GetTargetImage(3, 0), image);
}

// Calls go through the IFileCache reference, as a user of that interface would make them. A cube
// with no series answers with null, zero, false or empty text, and Clear still reports success.
TEST(DataCubeCache, AnswersNeutrally) {
  C3dCube cube;
  IFileCache& cache = cube;
  SFileRequest request;
  EXPECT_EQ(cache.GetFileInfo(request), nullptr);
  EXPECT_EQ(cache.FindFileInfoByName(L"x"), nullptr);
  EXPECT_EQ(cache.GetFileCount(), 0);
  EXPECT_TRUE(cache.Clear());
  std::vector<std::uint8_t> reply;
  EXPECT_FALSE(cache.Request(L"object", reply));
  EXPECT_TRUE(cache.RequestText(L"object").empty());
  EXPECT_EQ(cache.PickLayerToLoad(), nullptr);
}

}  // namespace
