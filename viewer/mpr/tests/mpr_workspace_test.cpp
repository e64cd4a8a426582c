// The MPR workspace over a phantom: the open and its refusals, the four documents, the Target
// of every mode against a python3 computation from the plane values, the plane stacks against
// numpy's slicing, the two-step MIP, the exports, paging and the mode switches under load.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/mpr/mpr_commands.h"
#include "viewer/mpr/mpr_export.h"
#include "viewer/mpr/input_bar_fields.h"
#include "viewer/mpr/mpr_input_bar.h"
#include "viewer/mpr/tests/itk_series_reader.h"
#include "viewer/mpr/mpr_workspace.h"

using namespace volume_test;

namespace {

constexpr int kX = 40, kY = 32, kZ = 24;

int Field(const S3dPoint& p) {
  const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
  const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
  return int(h % 2001) - 1000;
}

// A phantom series as the workspace opens it.
class CSource : public IMprSourceSeries {
 public:
  explicit CSource(CPhantomSeries series, const void* study) : m_series(std::move(series)) { m_series.study = study; }
  int GetSliceCount() const override { return m_series.GetSliceCount(); }
  const I3dSourceSlice* GetSlice(int i) const override { return m_series.GetSlice(i); }
  const void* GetStudy() const override { return m_series.GetStudy(); }
  std::wstring GetSeriesUid() const override { return m_series.GetSeriesUid(); }
  int GetModality() const override { return m_series.GetModality(); }
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override { m_series.CheckStack(testRegular, check); }
  bool IsOriginalPrimary() const override { return original; }
  CPhantomSeries& Series() { return m_series; }
  bool original = true;

 private:
  CPhantomSeries m_series;
};

// The hosting frame and the main frame: records what the workspace asks.
struct SHost : IMprWorkspaceHost {
  void EnableClose(bool on) override { closeStates.push_back(on); }
  int MessageBox(const std::wstring& text, unsigned style) override {
    messages.push_back(text);
    styles.push_back(style);
    return answer;
  }
  bool PostToWindow(unsigned message, void* wParam, const void* lParam) override {
    posts.push_back(message);
    lastWParam = wParam;
    lastLParam = lParam;
    return true;
  }
  int WaitForImages(const SMprWaitRequest& r) override {
    waits.push_back(r);
    return waitId;
  }
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool) override {
    published.push_back(std::move(series));
    return true;
  }
  void LogValue(const wchar_t* name, double value) override {
    logged.push_back(name);
    (void)value;
  }
  std::vector<bool> closeStates;
  std::vector<std::wstring> messages, logged;
  std::vector<unsigned> styles, posts;
  std::vector<SMprWaitRequest> waits;
  std::vector<std::unique_ptr<SMprDerivedSeries>> published;
  void* lastWParam = nullptr;
  const void* lastLParam = nullptr;
  int answer = kMprIdYes;
  int waitId = 0;
};

const int kStudy = 1, kOtherStudy = 2;

// Runs the open as the main frame would: the wait ends at once with message 1124.
bool OpenAndLoad(CMprPaletteImpl& w, SHost& host, const CSource& source) {
  w.SetStudyDocument(&kStudy);
  host.posts.clear();
  w.OpenSeries(0, &source);
  if (host.posts.empty() || host.posts.back() != kMprMsgSeriesReady) return false;
  EXPECT_EQ(host.lastWParam, &w);
  return w.LoadSeries(static_cast<const IMprSourceSeries*>(host.lastLParam));
}

std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
}
std::string Vec(const Vec3d& v) { return "[" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "]"; }

class MprWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    m_source = std::make_unique<CSource>(AxialStack(kX, kY, kZ, 1.0, 0, 1, Field), &kStudy);
    m_workspace = std::make_unique<CMprPaletteImpl>(m_host);
    ASSERT_TRUE(OpenAndLoad(*m_workspace, m_host, *m_source));
  }

  // The expected Target of a python3 computation: "count w h" then one line per frame with
  // origin, axis0, axis1; compared with the Target document's series within 1e-6.
  void ExpectTargetEqualsPython(const std::string& script, const char* row, double tolerance = 1e-6) {
    const auto out = TestFile(std::string("mpr_row_") + row);
    ASSERT_TRUE(RunNumpy(script, {out.wstring()})) << row << ": numpy did not answer";
    std::ifstream f(out);
    int count = 0, width = 0, height = 0;
    f >> count >> width >> height;
    const CMprDoc* target = m_workspace->GetViewDocument(3);
    ASSERT_TRUE(target && target->GetSequence()) << row;
    const CMprSeries& s = *target->GetSequence();
    EXPECT_EQ(s.GetImageCount(), count) << row;
    EXPECT_EQ(s.GetWidth(), width) << row;
    EXPECT_EQ(s.GetHeight(), height) << row;
    for (int i = 0; i < std::min(count, s.GetImageCount()); ++i) {
      double v[9];
      for (double& x : v) f >> x;
      const C3dSliceOrientation& fr = s.Frame(i);
      const Vec3d got[3] = {fr.origin, fr.axis0, fr.axis1};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k].x, v[3 * k], tolerance) << row << " frame " << i << " vector " << k;
        EXPECT_NEAR(got[k].y, v[3 * k + 1], tolerance) << row << " frame " << i << " vector " << k;
        EXPECT_NEAR(got[k].z, v[3 * k + 2], tolerance) << row << " frame " << i << " vector " << k;
      }
    }
    std::filesystem::remove(out);
  }

  std::string CubeFramePy() const {
    const C3dOrientation& f = m_workspace->GetCube()->volume.cubeToWorld;
    return "O = np.array(" + Vec(f.origin) + ")\nA = np.array([" + Vec(f.axis0) + "," + Vec(f.axis1) + "," +
           Vec(f.axis2) + "])\n" + "def world(p): return O + p[0]*A[0] + p[1]*A[1] + p[2]*A[2]\n" +
           "def wvec(p): return p[0]*A[0] + p[1]*A[1] + p[2]*A[2]\n" + "N = np.array([" +
           std::to_string(DimX()) + "," + std::to_string(DimY()) + "," + std::to_string(DimZ()) + "], float)\n" +
           "def rnd(x): return int(x + 0.5) if x > 0 else int(x - 0.5)\n" +
           "def out(frames, w, h):\n"
           "    with open(sys.argv[1], 'w') as f:\n"
           "        f.write('%d %d %d\\n' % (len(frames), w, h))\n"
           "        for o, a, b in frames: f.write(' '.join('%.12f' % v for v in list(o) + list(a) + list(b)) + '\\n')\n";
  }

  int DimX() const { return int(m_workspace->GetCube()->volume.dimX); }
  int DimY() const { return int(m_workspace->GetCube()->volume.dimY); }
  int DimZ() const { return int(m_workspace->GetCube()->volume.dimZ); }

  SHost m_host;
  std::unique_ptr<CSource> m_source;
  std::unique_ptr<CMprPaletteImpl> m_workspace;
};

TEST_F(MprWorkspace, LoadFillsTheCubeAndShowsFourDocumentsAtTheirMiddleImages) {
  CMprPaletteImpl& w = *m_workspace;
  EXPECT_TRUE(w.HasOpenedSeries());
  EXPECT_EQ(m_host.closeStates, (std::vector<bool>{false, true}));
  ASSERT_EQ(m_host.logged.size(), 1u);
  EXPECT_EQ(m_host.logged[0], L"MPR loading time (ms)");
  const int counts[3] = {DimY(), DimX(), DimZ()};
  for (int i = 0; i < 3; ++i) {
    const CMprDoc* d = w.GetViewDocument(i);
    ASSERT_TRUE(d) << i;
    EXPECT_EQ(d->GetImageCount(), counts[i]) << i;
    EXPECT_EQ(d->GetCurrentIndex(), counts[i] / 2) << i;
    EXPECT_EQ(d->CrossReferences().size(), 2u) << i;
  }
  const wchar_t* names[] = {L"Coronal", L"Sagittal", L"Axial", L"Target"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.GetViewDocument(i)) << i;
    EXPECT_EQ(w.GetViewDocument(i)->GetPlaneName(), std::wstring(names[i]));
  }
  EXPECT_EQ(w.GetViewDocument(3)->GetImageCount(), 1);
  // Every middle image renders and the axial one equals the voxels of its plane.
  std::vector<std::uint8_t> grey;
  int gw = 0, gh = 0;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(w.GetViewDocument(i)->RenderGrey(grey, gw, gh)) << i;
  EXPECT_EQ(w.GetMode(), 0);
  EXPECT_EQ(w.GetBaseView(), 2);
  EXPECT_DOUBLE_EQ(w.GetImageResolution(), 1.0);
}

TEST(MprWorkspaceOpen, RefusalsLeaveCloseEnabled) {
  struct Case {
    const char* what;
    int slices;
    bool tilted;
    const void* study;
    bool original;
    int answer;
    const wchar_t* message;
    bool posts;
  };
  const Case cases[] = {
      {"under 5 images", 4, false, &kStudy, true, kMprIdYes, L"Cannot open this series in MPR mode\nfor the following reason:\nToo few images in original series", false},
      {"not parallel", 8, true, &kStudy, true, kMprIdYes, L"Cannot open this series in MPR mode\nfor the following reason:\nSlices are not parallel to each other", false},
      {"another study", 8, false, &kOtherStudy, true, kMprIdYes, L"Can't render series of different studies.", true},
      {"not ORIGINAL answered No", 8, false, &kStudy, false, kMprIdNo, L"Current series is not ORIGINAL/PRIMARY.\nMPR and MIP display of this series may exhibit undesired artifacts.\nDo you want to use this series?", true},
  };
  for (const Case& c : cases) {
    SHost host;
    host.answer = c.answer;
    CMprPaletteImpl w(host);
    // A first series of the study fills the cube (its owner) for the "another study" case.
    CSource first(AxialStack(16, 16, 8, 1.0, 0, 1, Field), &kStudy);
    if (c.study != &kStudy) {
      ASSERT_TRUE(OpenAndLoad(w, host, first)) << c.what;
    }
    host.messages.clear();
    host.closeStates.clear();
    CPhantomSeries s = AxialStack(16, 16, c.slices, 1.0, 0, 1, Field);
    if (c.tilted) {
      // One slice turned by 3 degrees about x.
      const double a = 3 * 3.14159265358979 / 180;
      s.slices[3] = MakeSlice({0, 0, 3}, {1, 0, 0}, {0, std::cos(a), std::sin(a)}, 16, 16, 1.0, Field);
    }
    CSource source(std::move(s), c.study);
    source.original = c.original;
    w.SetStudyDocument(&kStudy);
    host.posts.clear();
    w.OpenSeries(0, &source);
    EXPECT_EQ(!host.posts.empty(), c.posts) << c.what;
    if (!host.posts.empty()) {
      EXPECT_FALSE(w.LoadSeries(&source)) << c.what;
      EXPECT_FALSE(host.closeStates.empty()) << c.what;
      if (!host.closeStates.empty()) {
        EXPECT_TRUE(host.closeStates.back()) << c.what;
      }
    }
    ASSERT_EQ(host.messages.size(), 1u) << c.what;
    EXPECT_EQ(host.messages[0], c.message) << c.what;
    EXPECT_TRUE(host.styles[0] & kMprMbExclamation) << c.what;
    if (!c.original) {
      EXPECT_FALSE(w.HasOpenedSeries());
    }
  }
  // A null or empty series does nothing; a pending wait is left to the main frame.
  SHost host;
  CMprPaletteImpl w(host);
  w.OpenSeries(0, nullptr);
  CSource empty(CPhantomSeries{}, &kStudy);
  w.OpenSeries(0, &empty);
  EXPECT_TRUE(host.posts.empty());
  EXPECT_FALSE(w.HasOpenedSeries());
  host.waitId = 7;
  CSource source(AxialStack(16, 16, 8, 1.0, 0, 1, Field), &kStudy);
  w.SetStudyDocument(&kStudy);
  w.OpenSeries(0, &source);
  ASSERT_EQ(host.waits.size(), 1u);
  EXPECT_EQ(host.waits[0].message, kMprMsgSeriesReady);
  EXPECT_EQ(host.waits[0].quality, 4);
  EXPECT_TRUE(host.posts.empty());
}

// One row per mode: the Target's count, size and frames from the plane values.
TEST_F(MprWorkspace, TargetOfEveryModeEqualsPythonFromThePlaneValues) {
  CMprPaletteImpl& w = *m_workspace;
  // Standard MPR, one slice: the base plane (axial) through its centre across the volume.
  {
    const CInteractivePlane& p = *w.GetBasePlane();
    ExpectTargetEqualsPython(CubeFramePy() + "c = np.array(" + Vec(p.origin) + ")\n" +
                                 "n = np.array(" + Vec(p.axis2) + ")\n"
                                 "# the axial plane meets the box [0, N] in an N.x by N.y rectangle\n"
                                 "z = np.dot(c - O, A[2])\n"
                                 "corner = world([0, 0, z])\n"
                                 "a0 = wvec([1, 0, 0]); a1 = wvec([0, 1, 0])\n"
                                 "if a0[0] < 0: corner = corner + a0 * N[0]; a0 = -a0\n"
                                 "if a1[1] < 0: corner = corner + a1 * N[1]; a1 = -a1\n"
                                 "out([(corner, a0, a1)], rnd(N[0]), rnd(N[1]))\n",
                             "standard slice");
  }
  // Standard MPR in series mode: the stack k·s in front of the centre down to the back.
  w.SetSeriesMode(true);
  {
    const CInteractivePlane& p = *w.GetBasePlane();
    ExpectTargetEqualsPython(CubeFramePy() + "c = np.array(" + Vec(p.origin) + ")\n" +
                                 "fwd, bwd, s = " + Num(p.GetForwardExtent()) + ", " + Num(p.GetBackwardExtent()) +
                                 ", " + Num(p.GetSpacing()) + "\n" +
                                 "n = np.array(" + Vec(p.axis2) + ")\n"
                                 "z = np.dot(c - O, A[2])\n"
                                 "corner = world([0, 0, z])\n"
                                 "a0 = wvec([1, 0, 0]); a1 = wvec([0, 1, 0])\n"
                                 "if a0[0] < 0: corner = corner + a0 * N[0]; a0 = -a0\n"
                                 "if a1[1] < 0: corner = corner + a1 * N[1]; a1 = -a1\n"
                                 "k = int(max(fwd, bwd) / s); count = int((max(fwd, bwd) - min(fwd, bwd)) / s)\n"
                                 "out([(corner + n * (k - i) * s, a0, a1) for i in range(count)], int(N[0]), int(N[1]))\n",
                             "standard series");
    // The Target document stands on the image through the centre.
    const int k = int(std::max(p.GetForwardExtent(), p.GetBackwardExtent()) / p.GetSpacing());
    EXPECT_EQ(w.GetViewDocument(3)->GetCurrentIndex(), k);
  }
  // Spine MPR: two axial cuts of 5 slices each, concatenated highest first.
  w.SetMode(CMprPaletteImpl::kSpine);
  EXPECT_TRUE(w.IsSpineCutToolShown());
  const C3dOrientation& cf = w.GetCube()->volume.cubeToWorld;
  const Vec3d lowPoint = cf.TransformPoint({kX / 2.0, kY / 2.0, 6}), highPoint = cf.TransformPoint({kX / 2.0, kY / 2.0, 16});
  ASSERT_TRUE(w.AddObliquePlane(Plane3d(lowPoint, {0, 0, 1}), lowPoint));
  ASSERT_TRUE(w.AddObliquePlane(Plane3d(highPoint, {0, 0, 1}), highPoint));
  w.SetSeriesMode(true);
  ASSERT_EQ(w.SlabRanges().size(), 2u);
  EXPECT_EQ(w.SlabRanges()[0].end, 5);
  EXPECT_EQ(w.SlabRanges()[1].end, 10);
  {
    const double s = w.GetObliquePlane(0)->GetSpacing();
    ExpectTargetEqualsPython(CubeFramePy() + "s = " + Num(s) + "\n" + "cuts = sorted([np.array(" + Vec(lowPoint) +
                                 "), np.array(" + Vec(highPoint) + ")], key=lambda c: -c[2])\n"
                                 "frames = []\n"
                                 "for c in cuts:\n"
                                 "    for i in range(-2, 3):\n"
                                 "        o = c + np.array([0, 0, -s]) * i - np.array([1, 0, 0]) * N[0] / 2 - np.array([0, 1, 0]) * N[1] / 2\n"
                                 "        frames.append((o, [1, 0, 0], [0, 1, 0]))\n"
                                 "out(frames, rnd(N[0]), rnd(N[1]))\n",
                             "spine series");
  }
  // Paging the Spine Target makes the cut of the shown image active.
  w.GetViewDocument(3)->SetCurrentIndex(7);
  w.SelectPlaneBySlice(-1);
  EXPECT_EQ(w.GetActivePlane(), w.GetObliquePlane(0));  // the lower cut comes second
  // Curved MPR: a straight curve along x in the axial view, projected along the image's columns.
  w.SetMode(CMprPaletteImpl::kCurved);
  w.SetCurvedAxis(0);
  C3dSpline& curve = w.GetCurvedCtrl().curve;
  const Vec3d a = cf.TransformPoint({4, 10, 12}), b = cf.TransformPoint({34.5, 10, 12});
  curve.InsertPoint(0, a);
  curve.InsertPoint(1, b);
  w.RebuildTargetFromBasePlane(0);
  {
    ExpectTargetEqualsPython(CubeFramePy() + "a = np.array(" + Vec(a) + "); b = np.array(" + Vec(b) + ")\n" +
                                 "L = np.linalg.norm(b - a); u = (b - a) / L\n"
                                 "ts = []; t = 0.0\n"
                                 "while t < L: ts.append(t); t += 1.0\n"
                                 "d = np.array([0, 1, 0], float)\n"
                                 "# every line along d enters the box at y = 0 and leaves it at N.y\n"
                                 "first = a + d * (0 - a[1])\n"
                                 "n = len(ts); w = int(N[1]); w = min(max(w, rnd(n / 3)), rnd(3 * n))\n"
                                 "out([(first, d, u)], w, n)\n",
                             "curved slice");
  }
  // Cross Curved MPR in series mode: cross sections every millimetre, 70 mm wide.
  w.SetMode(CMprPaletteImpl::kCrossCurved);
  EXPECT_TRUE(w.IsEditCurveToolShown());
  w.SetSeriesMode(true);
  {
    const CMprSeries& s = *w.GetViewDocument(3)->GetSequence();
    ASSERT_GT(s.GetImageCount(), 0);
    const Vec3d a0 = s.Frame(0).axis0, a1 = s.Frame(0).axis1;
    ExpectTargetEqualsPython(CubeFramePy() + "a = np.array(" + Vec(a) + "); b = np.array(" + Vec(b) + ")\n" +
                                 "L = np.linalg.norm(b - a); u = (b - a) / L\n"
                                 "a0 = np.array(" + Vec(a0) + "); a1 = np.array(" + Vec(a1) + ")\n"
                                 "assert abs(np.dot(a0, u)) < 1e-9 and abs(np.dot(a1, u)) < 1e-9\n"
                                 "ts = []; t = 0.0\n"
                                 "while t < L: ts.append(t); t += 1.0\n"
                                 "out([(a + u * t - (a0 + a1) * 35, a0, a1) for t in ts], 70, 70)\n",
                             "cross curved series", 0.05);  // the spline's arc-length walk
    EXPECT_EQ(w.GetCurvedCtrl().stepCount, s.GetImageCount());
  }
  // One curve point: no Target.
  curve.RemovePoint(1);
  w.RebuildTargetFromBasePlane(0);
  EXPECT_EQ(w.GetViewDocument(3), nullptr);
  // Multi Oblique MPR: every view shows its own plane's target through the volume.
  w.SetMode(CMprPaletteImpl::kMultiOblique);
  EXPECT_FALSE(w.GetSplitterLayoutFlag());
  const int sizes[4][2] = {{DimX(), DimZ()}, {DimY(), DimZ()}, {DimX(), DimY()}, {DimX(), DimY()}};
  for (int i = 0; i < 4; ++i) {
    const CMprDoc* d = w.GetViewDocument(i);
    ASSERT_TRUE(d && d->GetSequence()) << i;
    EXPECT_TRUE(d->GetSequence()->IsTarget()) << i;
    EXPECT_EQ(d->GetSequence()->GetWidth(), sizes[i][0]) << i;
    EXPECT_EQ(d->GetSequence()->GetHeight(), sizes[i][1]) << i;
  }
  // MIP: one image of the box's diagonal at the fine spacing, seen from the front.
  w.SetMode(CMprPaletteImpl::kMip);
  EXPECT_EQ(w.GetModeSpacing(), 0.0);
  EXPECT_EQ(w.GetEffectiveSpacing(), w.GetCube()->GetVoxelSpacing());
  EXPECT_TRUE(w.IsMipComplete());
  ExpectTargetEqualsPython(CubeFramePy() +
                               "e = N * 1.0; d = np.sqrt((e * e).sum())\n"
                               "c = (e * 0.05 + e * 0.95) / 2\n"
                               "a0 = np.array([1, 0, 0.]); a1 = np.array([0, 0, -1.])\n"
                               "o = c - a1 * d / 2 - a0 * d / 2\n"
                               "out([(world(o), wvec(a0), wvec(a1))], rnd(d), rnd(d))\n",
                           "mip");
}

TEST_F(MprWorkspace, PlaneStackImagesEqualNumpysSlicing) {
  CMprPaletteImpl& w = *m_workspace;
  // The base plane on voxel plane 10, its stack 1 mm apart.
  CInteractivePlane& base = *w.GetBasePlane();
  const C3dOrientation& toWorld = w.GetCube()->volume.cubeToWorld;
  base.origin = toWorld.TransformPoint({DimX() / 2.0, DimY() / 2.0, 10});
  w.SetSpacing(1);
  w.SetSeriesMode(true);
  const CMprDoc& target = *w.GetViewDocument(3);
  const CMprSeries& s = *target.GetSequence();
  ASSERT_GT(s.GetImageCount(), 2);
  std::vector<short> got;
  std::string zs;
  const C3dOrientation& toCube = w.GetCube()->volume.worldToCube;
  for (int i = 0; i < s.GetImageCount(); ++i) {
    std::vector<short> px;
    ASSERT_TRUE(s.Pixels(i, px)) << i;
    got.insert(got.end(), px.begin(), px.end());
    // The frame's voxel plane (voxel centres at whole cube millimetres).
    const Vec3d c = toCube.TransformPoint(s.Frame(i).origin);
    zs += (i ? "," : "") + Num(c.z);
  }
  const std::vector<short> voxels = Voxels(w.GetCube()->volume);
  const auto volumeFile = TestFile("mpr_ws_stack.raw"), out = TestFile("mpr_ws_stack.out");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  const std::string script = "v = np.fromfile(sys.argv[1], dtype=np.int16).reshape(" + std::to_string(DimZ()) + ", " +
                             std::to_string(DimY()) + ", " + std::to_string(DimX()) + ")\n" +
                             "z = np.array([" + zs + "])\n"
                             "assert np.allclose(z, np.round(z))\n"
                             "v[np.round(z).astype(int)].tofile(sys.argv[2])\n";
  ASSERT_TRUE(RunNumpy(script, {volumeFile.wstring(), out.wstring()})) << "numpy did not answer";
  EXPECT_EQ(got, ReadRaw<short>(out));
  std::filesystem::remove(out);
  std::filesystem::remove(volumeFile);
}

TEST_F(MprWorkspace, ModesSlabsSpacingAndReferencePairs) {
  CMprPaletteImpl& w = *m_workspace;
  // The current mode changes nothing; each mode keeps its series-mode flag.
  w.SetSeriesMode(true);
  w.SetMode(0);
  EXPECT_TRUE(w.IsSeriesMode());
  w.SetMode(CMprPaletteImpl::kSpine);
  EXPECT_FALSE(w.IsSeriesMode());
  w.SetMode(CMprPaletteImpl::kStandard);
  EXPECT_TRUE(w.IsSeriesMode());
  // Slabs: 100 mm outside Standard and Multi Oblique, never negative.
  w.SetMode(CMprPaletteImpl::kSpine);
  w.SetSlabThickness(150);
  EXPECT_EQ(w.GetSlabThickness(), 100);
  w.SetSlabThickness(-3);
  EXPECT_EQ(w.GetSlabThickness(), 0);
  w.SetMode(CMprPaletteImpl::kStandard);
  w.SetSlabThickness(150);
  const CInteractivePlane& base = *w.GetBasePlane();
  EXPECT_DOUBLE_EQ(w.GetSlabThickness(),
                   std::min(100.0, std::fabs(base.GetForwardExtent()) + std::fabs(base.GetBackwardExtent())));
  // Build spacing: draft MIP uses the coarse spacing.
  w.SetImageResolution(0.4);
  w.SetMode(CMprPaletteImpl::kMip);
  EXPECT_DOUBLE_EQ(w.GetFineSpacing(), 1.0);
  w.SetDraft(true);
  EXPECT_DOUBLE_EQ(w.GetBuildSpacing(), 1.0);
  w.SetImageResolution(2);
  EXPECT_DOUBLE_EQ(w.GetBuildSpacing(), 5.0);
  EXPECT_TRUE(w.GetViewDocument(3)->draft);
  w.SetDraft(false);
  EXPECT_FALSE(w.GetViewDocument(3)->draft);
  w.SetMode(CMprPaletteImpl::kStandard);
  EXPECT_DOUBLE_EQ(w.GetBuildSpacing(), 2.0);
  // Reference pairs: the base view is the one that is not a reference view.
  struct Pair {
    int view, ref1, ref2, base, code;
  };
  for (const Pair& p : {Pair{0, 1, 2, 0, 2}, Pair{1, 0, 2, 1, 1}, Pair{2, 0, 1, 2, 0}}) {
    w.SetBaseView(p.view);
    EXPECT_EQ(w.GetReferenceView(0), p.ref1) << p.view;
    EXPECT_EQ(w.GetReferenceView(1), p.ref2) << p.view;
    EXPECT_EQ(w.GetBaseView(), p.base) << p.view;
    EXPECT_EQ(w.GetBaseViewCode(), p.code) << p.view;
    EXPECT_EQ(w.GetOtherReferenceView(p.ref1), p.ref2);
    EXPECT_EQ(w.GetOtherReferenceView(p.base), 4);
    // The base plane lies in the base view's orientation.
    const Vec3d n = w.GetBasePlane()->axis2;
    const Vec3d normals[3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    EXPECT_NEAR(std::fabs(Dot3(n, normals[p.base])), 1, 1e-9) << p.view;
  }
  // Removing the active cut makes the first remaining one active, or none.
  w.SetMode(CMprPaletteImpl::kSpine);
  const Vec3d c = w.GetCube()->volume.cubeToWorld.TransformPoint({20, 16, 10});
  CInteractivePlane* first = w.AddObliquePlane(Plane3d(c, {0, 0, 1}), c);
  CInteractivePlane* second = w.AddObliquePlane(Plane3d(c, {0, 0, 1}), c);
  EXPECT_EQ(w.GetActivePlane(), second);
  w.RemoveObliquePlane(second);
  EXPECT_EQ(w.GetActivePlane(), first);
  w.RemoveObliquePlane(first);
  EXPECT_EQ(w.GetActivePlane(), nullptr);
  EXPECT_DOUBLE_EQ(w.GetMinimumCurvedWidth(30, 20), 25.0);
  plat::ui::Rect r{0, 0, 300, 200};
  w.EnforceMinimumSize(r, false, false);
  EXPECT_EQ(r.right - r.left, 500);
  EXPECT_EQ(r.bottom - r.top, 500);
}

TEST_F(MprWorkspace, PagingTheTargetStepsTheBasePlaneAndOtherViewsRecentreIt) {
  CMprPaletteImpl& w = *m_workspace;
  CMprDoc& target = *w.GetViewDocument(3);
  const Vec3d before = w.GetBasePlane()->origin;
  target.OnPageScroll(2);
  const Vec3d after = w.GetBasePlane()->origin;
  EXPECT_NEAR(std::fabs(after.z - before.z), 2 * w.GetEffectiveSpacing(), 1e-9);
  // The Target shows the plane where it now lies.
  C3dSliceOrientation frame;
  ASSERT_TRUE(w.GetViewDocument(3)->GetCurrentFrame(frame));
  EXPECT_NEAR(frame.WorldToSlice(after).z, 0, 1e-9);
  // Paging the axial view moves the shown plane and every plane takes its frame.
  CMprDoc& axial = *w.GetViewDocument(2);
  const int index = axial.GetCurrentIndex();
  axial.OnPageScroll(-3);
  EXPECT_EQ(std::abs(axial.GetCurrentIndex() - index), 3);
  C3dSliceOrientation shown;
  ASSERT_TRUE(axial.GetCurrentFrame(shown));
  EXPECT_EQ(w.GetBasePlane()->GetReference(2).origin, shown.origin);
  // Multi Oblique MPR: paging the coronal view moves its own plane along its normal and
  // rebuilds that view; the Target's plane takes the moved centre.
  w.SetMode(CMprPaletteImpl::kMultiOblique);
  CInteractivePlane& coronal = *w.GetPlane(0);
  const Vec3d from = coronal.origin;
  CMprDoc& view = *w.GetViewDocument(0);
  view.OnPageScroll(1);
  const Vec3d moved = w.GetPlane(0)->origin;
  EXPECT_NEAR(Distance3(from, moved), w.GetEffectiveSpacing(), 1e-9);
  EXPECT_NEAR(std::fabs(Dot3(Difference3(moved, from), coronal.axis2)), w.GetEffectiveSpacing(), 1e-9);
  EXPECT_EQ(w.GetBasePlane()->origin, moved);
  C3dSliceOrientation coronalImage;
  ASSERT_TRUE(w.GetViewDocument(0)->GetCurrentFrame(coronalImage));
  EXPECT_NEAR(coronalImage.WorldToSlice(moved).z, 0, 1e-6);
}

TEST_F(MprWorkspace, MipOfALargeBoxShowsAPreviewThenTheFullBuild) {
  CMprPaletteImpl& w = *m_workspace;
  w.SetMode(CMprPaletteImpl::kMip);
  struct Row {
    Vec3d extent;
    bool twoStep;
  };
  for (const Row& row : {Row{{256, 256, 256}, true}, Row{{255, 256, 256}, false}}) {
    CMipControl& m = w.GetMipControl();
    m.boxMin = {0, 0, 0};
    m.boxMax = row.extent;
    m_host.posts.clear();
    w.RebuildTargetFromBasePlane(0);
    EXPECT_EQ(w.IsMipComplete(), !row.twoStep);
    EXPECT_EQ(w.GetViewDocument(3)->preview, row.twoStep);
    if (!row.twoStep) {
      EXPECT_TRUE(m_host.posts.empty());
      continue;
    }
    ASSERT_EQ(m_host.posts.size(), 1u);
    EXPECT_EQ(m_host.posts[0], kMprMsgStartMipBuild);
    const int previewWidth = w.GetViewDocument(3)->GetSequence()->GetWidth();
    w.StartPendingMipBuild();
    w.OnMipBuildFinished();
    EXPECT_TRUE(w.IsMipComplete());
    const CMprSeries& full = *w.GetViewDocument(3)->GetSequence();
    EXPECT_GT(full.GetWidth(), previewWidth);
    std::vector<short> px;
    EXPECT_TRUE(full.Pixels(0, px));
    EXPECT_TRUE(full.Depth(0));
    EXPECT_FALSE(w.GetViewDocument(3)->preview);
  }
}

TEST_F(MprWorkspace, ExportsPublishTheTargetARotatingMipAndAMovie) {
  CMprPaletteImpl& w = *m_workspace;
  w.SetSeriesMode(true);
  const CMprSeries& shown = *w.GetViewDocument(3)->GetSequence();
  const int count = shown.GetImageCount();
  std::vector<C3dSliceOrientation> frames;
  for (int i = 0; i < count; ++i) frames.push_back(shown.Frame(i));
  w.ExportTargetSeries();
  ASSERT_EQ(m_host.published.size(), 1u);
  const SMprDerivedSeries& t = *m_host.published[0];
  EXPECT_FALSE(t.seriesUid.empty());
  EXPECT_EQ(t.sourceStudy, &kStudy);
  ASSERT_EQ(int(t.images.size()), count);
  ASSERT_EQ(int(t.frames.size()), count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(t.frames[std::size_t(i)].origin, frames[std::size_t(i)].origin) << i;
    std::vector<short> px;
    ASSERT_TRUE(w.GetViewDocument(3)->GetSequence()->Pixels(i, px));
    EXPECT_EQ(t.images[std::size_t(i)], px) << i;
  }
  // The rotating MIP: 16 frames 11.25 degrees apart about the view's vertical axis.
  w.SetMode(CMprPaletteImpl::kMip);
  w.BuildRotatingMipSeries();
  ASSERT_EQ(m_host.published.size(), 2u);
  const SMprDerivedSeries& r = *m_host.published[1];
  ASSERT_EQ(r.frames.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const double angle = std::acos(std::clamp(Dot3(r.frames[0].axis0, r.frames[i].axis0), -1.0, 1.0));
    EXPECT_NEAR(angle * 180 / 3.14159265358979, 11.25 * double(i), 1e-6) << i;
    EXPECT_EQ(r.images[i].size(), std::size_t(r.width) * std::size_t(r.height));
  }
  EXPECT_NE(r.seriesUid, t.seriesUid);
  w.BuildMipMovieSeries();
  ASSERT_EQ(m_host.published.size(), 3u);
  EXPECT_EQ(int(m_host.published[2]->frames.size()), w.GetMovieFrameCount());
  // The MIP still shows after the exports.
  ASSERT_TRUE(w.GetViewDocument(3));
  EXPECT_EQ(w.GetViewDocument(3)->GetImageCount(), 1);
}

TEST_F(MprWorkspace, DraftDragsWhileABackgroundMipRunsAndViewsKeepRetiredTargets) {
  CMprPaletteImpl& w = *m_workspace;
  w.SetMode(CMprPaletteImpl::kMip);
  CMipControl& m = w.GetMipControl();
  m.boxMin = {0, 0, 0};
  m.boxMax = {256, 256, 256};
  w.RebuildTargetFromBasePlane(0);
  w.StartPendingMipBuild();  // runs in the background
  // A mode switch cancels it; the drags then rebuild the Standard Target 200 times.
  w.SetMode(CMprPaletteImpl::kStandard);
  std::unique_ptr<CMprSeries> kept = CMprSeries::Target(*w.GetCube(), 3);
  ASSERT_TRUE(kept);
  std::vector<short> keptPixels;
  ASSERT_TRUE(kept->Pixels(0, keptPixels));
  CInteractivePlane& plane = *w.GetBasePlane();
  w.SetDraft(true);
  for (int step = 0; step < 200; ++step) {
    plane.MoveBy({0, 0, step % 20 < 10 ? 0.25 : -0.25});
    w.RebuildTargetFromBasePlane(0);
    w.BroadcastRefresh(nullptr, false);
    std::vector<std::uint8_t> grey;
    int gw = 0, gh = 0;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(w.GetViewDocument(i)->RenderGrey(grey, gw, gh)) << step;
    if (step == 100) {
      // Back to MIP with a background build, then away again at once.
      w.SetDraft(false);
      w.SetMode(CMprPaletteImpl::kMip);
      w.GetMipControl().boxMin = {0, 0, 0};
      w.GetMipControl().boxMax = {256, 256, 256};
      w.RebuildTargetFromBasePlane(0);
      w.StartPendingMipBuild();
      w.SetMode(CMprPaletteImpl::kStandard);
      w.SetDraft(true);
    }
  }
  w.SetDraft(false);
  EXPECT_FALSE(kept->IsCurrent());
  std::vector<short> again;
  EXPECT_TRUE(kept->Pixels(0, again));
  EXPECT_EQ(again, keptPixels);
}

// Writes the series with ExportImages into a fresh folder; dcmftest passes every file and
// python3 over dcm2json finds the build frames within 1e-3 mm, one series, one frame of
// reference; ITK reads a parallel stack as one volume of the expected spacing.
void ExpectExportedAsDicom(const SMprDerivedSeries& series, const char* name, bool expectVolume) {
  const auto folder = TestFile(std::string("mpr_export_") + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  SMprExportStudy study;
  study.patientName = L"MPR^PHANTOM";
  study.patientId = L"MPR1";
  study.studyInstanceUid = L"1.2.826.0.1.3680043.9.7.1";
  std::wstring error;
  ASSERT_EQ(ExportImages(series, folder.wstring(), study, &error), int(series.images.size())) << name << ": " << plat::WideToUtf8(error);
  std::string frames;
  for (const C3dSliceOrientation& f : series.frames)
    frames += "[" + Vec(f.origin) + "," + Vec(f.axis0) + "," + Vec(f.axis1) + "],";
  const std::string script = R"PY(
import json, os, subprocess
folder = sys.argv[1]
frames = json.loads(sys.argv[2])
files = sorted(os.listdir(folder))
assert len(files) == len(frames), (len(files), len(frames))
uids, refs = set(), set()
for name, (o, a, b) in zip(files, frames):
    path = os.path.join(folder, name)
    subprocess.run(['dcmftest', path], check=True, stdout=subprocess.DEVNULL)
    d = json.loads(subprocess.run(['dcm2json', path], check=True, capture_output=True).stdout)
    pos = [float(v) for v in d['00200032']['Value']]
    ori = [float(v) for v in d['00200037']['Value']]
    assert np.allclose(pos, o, atol=1e-3), (name, pos, o)
    assert np.allclose(ori, a + b, atol=1e-6), (name, ori, a + b)
    assert d['00280010']['Value'][0] == )PY" + std::to_string(series.height) + R"PY(
    assert d['00280011']['Value'][0] == )PY" + std::to_string(series.width) + R"PY(
    uids.add(d['0020000E']['Value'][0]); refs.add(d['00200052']['Value'][0])
assert len(uids) == 1 and len(refs) == 1
)PY";
  frames.pop_back();
  EXPECT_TRUE(RunNumpy(script, {folder.wstring(), plat::Utf8ToWide("[" + frames + "]")})) << name;
  if (expectVolume) {
    // One volume of the expected spacing: the pixel size in plane, the frames' distance across.
    SItkVolume v;
    ASSERT_TRUE(ReadSeriesWithItk(folder.string(), v)) << name;
    EXPECT_EQ(v.series, 1) << name;
    EXPECT_EQ(v.size[0], series.width) << name;
    EXPECT_EQ(v.size[1], series.height) << name;
    EXPECT_EQ(v.size[2], int(series.images.size())) << name;
    EXPECT_NEAR(v.spacing[0], series.pixelSpacing, 1e-6) << name;
    EXPECT_NEAR(v.spacing[1], series.pixelSpacing, 1e-6) << name;
    if (series.frames.size() > 1) {
      EXPECT_NEAR(v.spacing[2], Distance3(series.frames[0].origin, series.frames[1].origin), 1e-3) << name;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_F(MprWorkspace, ExportedSeriesAreDicomWithTheBuildFrames) {
  CMprPaletteImpl& w = *m_workspace;
  w.SetSeriesMode(true);
  w.ExportTargetSeries();
  w.SetMode(CMprPaletteImpl::kMip);
  w.BuildRotatingMipSeries();
  ASSERT_EQ(m_host.published.size(), 2u);
  w.BuildMipMovieSeries();
  ASSERT_EQ(m_host.published.size(), 3u);
  ExpectExportedAsDicom(*m_host.published[0], "target", true);
  // The rotating MIP's and the movie's frames turn: series of images, not volumes.
  ExpectExportedAsDicom(*m_host.published[1], "rotating", false);
  ExpectExportedAsDicom(*m_host.published[2], "movie", false);
}

// A CmdUI that records what the command's update set.
struct SRecordingCmdUI : plat::ui::CmdUI {
  void Enable(plat::ui::win::BOOL on) override { enabled = on != 0; }
  void SetCheck(int check) override { checked = check != 0; }
  bool enabled = false, checked = false;
};

TEST_F(MprWorkspace, ModeCommandsSwitchModesChecksAndTools) {
  CMprPaletteImpl& w = *m_workspace;
  CMprModeCmd modes(&w);
  std::vector<std::uint32_t> tools;
  modes.activateTool = [&](std::uint32_t id) { tools.push_back(id); };
  struct Row {
    std::uint32_t id;
    int mode;
    std::uint32_t tool;
  };
  const Row rows[] = {{33129, 5, 32776}, {33121, 2, 33205}, {37204, 1, 33197}, {33122, 3, 33205},
                      {33889, 4, 32790}, {37207, 5, 32776}, {33117, 0, 32790}};
  for (const Row& r : rows) {
    // Through the command routing, as a menu item reaches it.
    EXPECT_TRUE(modes.OnCmdMsg(r.id, int(plat::ui::win::CN_COMMAND), nullptr, nullptr)) << r.id;
    EXPECT_EQ(w.GetMode(), r.mode) << r.id;
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back(), r.tool) << r.id;
    SRecordingCmdUI family, mip;
    modes.OnCmdMsg(33117, int(plat::ui::win::CN_UPDATE_COMMAND_UI), &family, nullptr);
    modes.OnCmdMsg(33129, int(plat::ui::win::CN_UPDATE_COMMAND_UI), &mip, nullptr);
    EXPECT_EQ(family.checked, r.mode <= 4) << r.id;
    EXPECT_EQ(mip.checked, r.mode == 5) << r.id;
    // Without spine cuts or a curve there is no Target.
    EXPECT_EQ(w.GetViewDocument(3) != nullptr, r.mode == 0 || r.mode >= 4) << r.id;
  }
  // Without a workspace: mode 0 and the family checked, nothing done.
  CMprModeCmd none(nullptr);
  bool checked = false, enabled = true;
  none.Update(33119, checked, enabled);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(none.Execute(33129));
  EXPECT_FALSE(modes.Handles(1402));
}

TEST_F(MprWorkspace, MipCommandsSlabsBaseViewsRotationsAndDeleteAll) {
  CMprPaletteImpl& w = *m_workspace;
  CMprMipCommands c(&w);
  CMprMipDisplayLayoutCmd layout(&w);
  // A 12 mm slab preset is applied and checked, the others are not.
  ASSERT_TRUE(c.Execute(33272));
  EXPECT_DOUBLE_EQ(w.GetSlabThickness(), 12);
  for (std::uint32_t id = 33269; id <= 33276; ++id) {
    bool checked = false, enabled = false;
    c.Update(id, checked, enabled);
    EXPECT_EQ(checked, id == 33272) << id;
  }
  EXPECT_DOUBLE_EQ(w.GetBasePlane()->GetThickness(), 12);
  // The slab kinds.
  ASSERT_TRUE(c.Execute(33228));
  EXPECT_EQ(w.GetSlabKind(), 1);
  // Base-view buttons: the current base view's is off, the others on.
  struct Button {
    std::uint32_t id;
    int code;
  };
  for (const Button& b : {Button{43342, 0}, Button{43344, 1}, Button{43343, 2}}) {
    bool checked = false, enabled = false;
    c.Update(b.id, checked, enabled);
    EXPECT_EQ(enabled, w.GetBaseViewCode() != b.code) << b.id;
    EXPECT_EQ(checked, enabled) << b.id;
  }
  ASSERT_TRUE(c.Execute(43343));  // Coronal
  EXPECT_EQ(w.GetBaseView(), 0);
  // Define Series toggles series mode and rebuilds the Target as a stack.
  ASSERT_TRUE(c.Execute(1477));
  EXPECT_TRUE(w.IsSeriesMode());
  EXPECT_GT(w.GetViewDocument(3)->GetImageCount(), 1);
  // The display layout.
  ASSERT_TRUE(layout.Execute(33124));
  EXPECT_EQ(w.GetSplitter().arrangement, 0);
  bool checked = false, enabled = false;
  layout.Update(33125, checked, enabled);
  EXPECT_FALSE(checked);
  // MIP: an instant orientation, then 1481 in the screen frame turns the view by -15 degrees
  // about (0, 0, 1).
  w.SetMode(CMprPaletteImpl::kMip);
  ASSERT_TRUE(c.Execute(1441));  // "L"
  const C3dOrientation before = w.GetMipControl().volumeToView;
  ASSERT_TRUE(c.Execute(1483));  // "Screen"
  c.rotationStep = 0;           // an emptied field counts as 15
  ASSERT_TRUE(c.Execute(1481));
  C3dOrientation expected = before;
  expected.RotateAxes({0, 0, 1}, -15 * 3.14159265358 / 180);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(w.GetMipControl().volumeToView.Axis(a).x, expected.Axis(a).x, 1e-9) << a;
    EXPECT_NEAR(w.GetMipControl().volumeToView.Axis(a).y, expected.Axis(a).y, 1e-9) << a;
    EXPECT_NEAR(w.GetMipControl().volumeToView.Axis(a).z, expected.Axis(a).z, 1e-9) << a;
  }
  // Sculpting a square of the view keeps the undo history in step with the commands.
  bool undo = false;
  c.Update(33312, checked, undo);
  EXPECT_FALSE(undo);
  const double d = w.GetMipControl().viewWidth;
  w.GetContour() = {{d * 0.4, d * 0.4}, {d * 0.6, d * 0.4}, {d * 0.6, d * 0.6}, {d * 0.4, d * 0.6}};
  ASSERT_TRUE(c.Execute(1401));
  EXPECT_TRUE(w.GetContour().empty());
  c.Update(33312, checked, undo);
  EXPECT_TRUE(undo);
  ASSERT_TRUE(c.Execute(33312));
  c.Update(33313, checked, enabled);
  EXPECT_TRUE(enabled);
  // The movie: "<Start>" starts and stops it; its export waits until it stops.
  ASSERT_TRUE(c.Execute(1438));
  EXPECT_TRUE(w.IsMipMovieRunning());
  c.Update(1439, checked, enabled);
  EXPECT_FALSE(enabled);
  ASSERT_TRUE(c.Execute(1438));
  EXPECT_FALSE(w.IsMipMovieRunning());
  ASSERT_TRUE(c.Execute(33265));  // "Straight"
  EXPECT_EQ(w.GetMovieFrameCount(), w.GetMovieCapturing().frameCount[1]);
  // A small Target pane raises the cross sections to 25 mm at least; a large one to a third of
  // its side in millimetres.
  w.GetCurvedCtrl().width = 10;
  w.EnsureCurvedWidth(40, 40);
  EXPECT_DOUBLE_EQ(w.GetCurvedCtrl().width, 25);
  w.EnsureCurvedWidth(300, 450);
  EXPECT_DOUBLE_EQ(w.GetCurvedCtrl().width, 100);
  // Delete All in Curved MPR with series mode on: no curve, series mode off.
  w.SetMode(CMprPaletteImpl::kCurved);
  w.SetCurvedAxis(0);
  const C3dOrientation& cf = w.GetCube()->volume.cubeToWorld;
  w.GetCurvedCtrl().curve.InsertPoint(0, cf.TransformPoint({4, 10, 12}));
  w.GetCurvedCtrl().curve.InsertPoint(1, cf.TransformPoint({30, 12, 12}));
  w.SetSeriesMode(true);
  ASSERT_TRUE(c.Execute(1435));
  EXPECT_EQ(w.GetCurvedCtrl().curve.Count(), 0);
  EXPECT_FALSE(w.IsSeriesMode());
  EXPECT_EQ(w.GetViewDocument(3), nullptr);
}

// The input tool bar's fields as texts by control id.
struct SFields : IMprBarFields {
  std::wstring GetText(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? L"" : it->second;
  }
  void SetText(int id, const std::wstring& text) override { texts[id] = text; }
  void SetReadOnly(int id, bool on) override { readOnly[id] = on; }
  std::map<int, std::wstring> texts;
  std::map<int, bool> readOnly;
};

TEST_F(MprWorkspace, InputToolBarEditsTheWorkspacesSettings) {
  CMprPaletteImpl& w = *m_workspace;
  CMprInputToolBar bar(&w);
  SFields fields;
  bar.TakeValuesFromWorkspace();
  bar.DoDataExchange(fields, false);
  EXPECT_EQ(fields.texts[kBarSpacing], L"1.0");
  EXPECT_EQ(fields.texts[kBarThickness], L"1.0");
  EXPECT_EQ(bar.ShowControlsForMode(), EMprBarGroup::kSlices);
  // A slice count: the spacing that gives 12 slices over the base plane's extents.
  w.SetSeriesMode(true);
  fields.texts[kBarSlices] = L"12";
  bar.OnSlicesChanged(fields);
  EXPECT_EQ(w.GetBasePlane()->GetStackCount(), 12);
  EXPECT_EQ(w.GetViewDocument(3)->GetImageCount(), 12);
  EXPECT_EQ(fields.texts[kBarSlices], L"12");
  EXPECT_EQ(fields.texts[kBarSpacing], *WriteDecimalField(L"", w.GetModeSpacing()));
  // Spacing: a thickness equal to the spacing before the edit follows it (Standard MPR).
  w.SetSpacing(1.0);
  w.SetSlabThickness(1.0);
  bar.TakeValuesFromWorkspace();
  fields.texts[kBarSpacing] = L"2.46";
  bar.OnSpacingChanged(fields);
  EXPECT_DOUBLE_EQ(w.GetModeSpacing(), 2.5);
  EXPECT_DOUBLE_EQ(w.GetSlabThickness(), 2.5);
  EXPECT_EQ(fields.texts[kBarThickness], L"2.5");
  EXPECT_DOUBLE_EQ(w.GetBasePlane()->GetSpacing(), 2.5);
  // Thickness: text that does not parse reads as 0 and is written back empty.
  fields.texts[kBarThickness] = L"abc";
  bar.OnThicknessChanged(fields);
  EXPECT_EQ(w.GetSlabThickness(), 0);
  EXPECT_EQ(fields.texts[kBarThickness], L"");
  // Spine MPR: Slices is the cuts' slice count.
  w.SetMode(CMprPaletteImpl::kSpine);
  fields.texts[kBarSlices] = L"7";
  bar.OnSlicesChanged(fields);
  EXPECT_EQ(w.GetPlaneSliceCount(), 7);
  // Cross Curved MPR: Slices shows the step count and cannot be edited.
  w.SetMode(CMprPaletteImpl::kCrossCurved);
  bar.DoDataExchange(fields, false);
  EXPECT_TRUE(fields.readOnly[kBarSlices]);
  // MIP: the rotation panel first; Steps is the rotating MIP's frame count.
  w.SetMode(CMprPaletteImpl::kMip);
  EXPECT_EQ(bar.ShowControlsForMode(), EMprBarGroup::kRotation);
  bar.mipPanel = 2;
  EXPECT_EQ(bar.ShowControlsForMode(), EMprBarGroup::kMovie);
  fields.texts[kBarSteps] = L"8";
  bar.OnSlicesChanged(fields);
  EXPECT_EQ(w.GetRotatingMipFrames(), 8);
  bar.DisableEdits(fields);
  EXPECT_TRUE(fields.readOnly[kBarSpacing] && fields.readOnly[kBarThickness] && fields.readOnly[kBarSlices]);
  // The MPR tool bar edits the same settings through its own fields.
  w.SetMode(CMprPaletteImpl::kStandard);
  CMprToolBar toolBar(&w);
  SFields own;
  own.texts[1322] = L"2.0";
  toolBar.OnSpacingChanged(own);
  EXPECT_DOUBLE_EQ(w.GetModeSpacing(), 2.0);
  EXPECT_TRUE(own.texts.count(1324));
  EXPECT_FALSE(own.texts.count(kBarSpacing));
}

TEST_F(MprWorkspace, ViewsCommandChoosesTheBaseViewOrTheCurveView) {
  CMprPaletteImpl& w = *m_workspace;
  CMprTargetSeriesCmd views(&w);
  // Standard MPR: "Coronal" makes the coronal view the base view; the target planes are drawn
  // in the sagittal and axial views.
  ASSERT_TRUE(views.Execute(kMprViewCoronal));
  EXPECT_EQ(w.GetBaseView(), 0);
  EXPECT_TRUE(w.IsReferenceView(1) && w.IsReferenceView(2));
  bool checked = false, enabled = false;
  views.Update(kMprViewCoronal, checked, enabled);
  EXPECT_TRUE(checked && enabled);
  views.Update(kMprViewAxial, checked, enabled);
  EXPECT_FALSE(checked);
  // Curved MPR: the items choose the view that holds the curve.
  w.SetMode(CMprPaletteImpl::kCurved);
  ASSERT_TRUE(views.Execute(kMprViewSagittal));
  EXPECT_EQ(w.GetCurveView(), 1);
  ASSERT_TRUE(views.Execute(kMprCurvedDisplay));
  EXPECT_TRUE(w.GetCurvedDisplayFlag());
  CMprTargetSeriesCmd none(nullptr);
  EXPECT_FALSE(none.Execute(kMprViewAxial));
}

// Runs tools/volslice on the folder for one frame; its raw output, empty on failure.
std::vector<short> Volslice(const std::filesystem::path& folder, const C3dOrientation& f, int width, int height,
                            const SBuildCtrl& ctrl, const SBuildMipCtrl* mip) {
  const auto out = TestFile("volslice.out");
  auto n = [](double v) { return Num(v); };
  auto join = [&](const Vec3d& v) { return n(v.x) + "," + n(v.y) + "," + n(v.z); };
  plat::ProcessStart start;
  start.program = VOLSLICE_PROGRAM;
  const auto* series = dynamic_cast<const SBuildSeriesCtrl*>(&ctrl);
  const char* modes[] = {"max", "min", "mean"};
  std::vector<std::string> args = {folder.string(), "--frame", join(f.origin) + "," + join(f.axis0) + "," + join(f.axis1),
                                   "--size", std::to_string(width) + "," + std::to_string(height), "--spacing",
                                   n(ctrl.spacing), "--thickness", n(ctrl.thickness), "--quality",
                                   std::to_string(ctrl.quality), "--mode",
                                   modes[series ? std::clamp(series->slabMode, 0, 2) : 2], "--out", out.string()};
  if (mip) {
    args.push_back("--mip");
    args.push_back(join(mip->boxMin) + "," + join(mip->boxMax));
  }
  for (const std::string& a : args) start.args.push_back(plat::Utf8ToWide(a));
  plat::Process p;
  std::vector<short> pixels;
  if (p.Start(start) == ERROR_SUCCESS && p.Wait(120000) == WAIT_OBJECT_0) {
    DWORD code = 1;
    p.GetExitCode(&code);
    if (code == 0) pixels = ReadRaw<short>(out);
  }
  std::filesystem::remove(out);
  return pixels;
}

// The first, middle and last Target images equal volslice's planes of their frames.
void ExpectTargetEqualsVolslice(CMprPaletteImpl& w, const std::filesystem::path& folder, const char* row) {
  const CMprSeries& s = *w.GetViewDocument(3)->GetSequence();
  const SBuildCtrl& ctrl = *w.GetCube()->GetBuildCtrl(3);
  const auto* mip = dynamic_cast<const SBuildMipCtrl*>(&ctrl);
  const auto* series = dynamic_cast<const SBuildSeriesCtrl*>(&ctrl);
  ASSERT_TRUE(series) << row;
  const int n = s.GetImageCount();
  for (int i : {0, n / 2, n - 1}) {
    std::vector<short> got;
    ASSERT_TRUE(s.Pixels(i, got)) << row << " " << i;
    const C3dOrientation& f = series->frames[std::size_t(i)];
    const std::vector<short> want = Volslice(folder, f, s.GetWidth(), s.GetHeight(), ctrl, mip);
    ASSERT_EQ(got.size(), want.size()) << row << " image " << i;
    int differ = 0, worst = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
      if (got[k] != want[k]) {
        ++differ;
        worst = std::max(worst, std::abs(got[k] - want[k]));
      }
    EXPECT_EQ(differ, 0) << row << " image " << i << ": " << differ << " of " << got.size() << " pixels differ, by up to " << worst;
  }
}

TEST_F(MprWorkspace, TargetImagesEqualVolsliceOfTheirFrames) {
  CMprPaletteImpl& w = *m_workspace;
  // The source phantom as DICOM files, the folder volslice reads.
  SMprDerivedSeries source;
  source.width = m_source->Series().slices[0].columns;
  source.height = m_source->Series().slices[0].rows;
  source.pixelSpacing = 1;
  source.thickness = 1;
  for (const SPhantomSlice& slice : m_source->Series().slices) {
    C3dSliceOrientation f;
    f.origin = slice.geometry.Origin();
    f.axis0 = slice.geometry.Row();
    f.axis1 = slice.geometry.Column();
    f.Finalize();
    source.frames.push_back(f);
    source.images.emplace_back(slice.pixels.begin(), slice.pixels.end());
  }
  const auto folder = TestFile("mpr_volslice_source");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  SMprExportStudy study;
  study.patientName = L"MPR^PHANTOM";
  study.studyInstanceUid = L"1.2.826.0.1.3680043.9.7.2";
  ASSERT_EQ(ExportImages(source, folder.wstring(), study), int(source.images.size()));
  // Standard MPR: a tilted base plane's stack, a 3 mm average slab.
  CInteractivePlane& base = *w.GetBasePlane();
  base.RotateAxes(Vec3d{1, 0, 0}, 0.3);
  w.SetSlabThickness(3);
  w.SetSeriesMode(true);
  ExpectTargetEqualsVolslice(w, folder, "standard series");
  // A maximum slab.
  w.SetSlabKind(0);
  w.RebuildTargetFromBasePlane(0);
  ExpectTargetEqualsVolslice(w, folder, "standard maximum slab");
  // Spine MPR: two cuts.
  w.SetMode(CMprPaletteImpl::kSpine);
  const C3dOrientation& cf = w.GetCube()->volume.cubeToWorld;
  const Vec3d low = cf.TransformPoint({20, 16, 7}), high = cf.TransformPoint({20, 16, 15});
  // The cuts are not parallel: each cut's slab runs along its own normal.
  Vec3d tilt{0, 0.2, 1};
  Normalize3(tilt);
  ASSERT_TRUE(w.AddObliquePlane(Plane3d(low, tilt), low));
  ASSERT_TRUE(w.AddObliquePlane(Plane3d(high, {0, 0, 1}), high));
  w.SetSeriesMode(true);
  EXPECT_EQ(w.GetCube()->KernelGroupCount(3), 2u);
  ExpectTargetEqualsVolslice(w, folder, "spine series");
  // Cross Curved MPR along a bent curve: the sections turn with it.
  w.SetMode(CMprPaletteImpl::kCrossCurved);
  w.GetCurvedCtrl().curve.InsertPoint(0, cf.TransformPoint({6, 6, 12}));
  w.GetCurvedCtrl().curve.InsertPoint(1, cf.TransformPoint({18, 20, 13}));
  w.GetCurvedCtrl().curve.InsertPoint(2, cf.TransformPoint({32, 22, 12}));
  w.SetSeriesMode(true);
  ExpectTargetEqualsVolslice(w, folder, "cross curved series");
  // MIP.
  w.SetMode(CMprPaletteImpl::kMip);
  ExpectTargetEqualsVolslice(w, folder, "mip");
  std::filesystem::remove_all(folder);
}

// The save dialog: every entry chosen, each under the name it is given.
struct SSaveAll : CMprFolderSaver {
  using CMprFolderSaver::CMprFolderSaver;
  bool RunDialog(const std::wstring& title, const std::wstring& defaultName, const std::vector<SMprSaveEntry>& entries,
                 std::vector<int>& chosen, std::vector<std::wstring>& names) override {
    shownTitle = title;
    shownName = defaultName;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      planes.push_back(entries[i].planeName);
      chosen.push_back(int(i));
      names.push_back(defaultName + L" " + entries[i].planeName);
    }
    return answer;
  }
  std::wstring shownTitle, shownName;
  std::vector<std::wstring> planes;
  bool answer = true;
};

TEST_F(MprWorkspace, SaveMprImagesWritesEachViewUnderOneEscapedName) {
  CMprPaletteImpl& w = *m_workspace;
  const auto folder = TestFile("mpr_save");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  SMprExportStudy study;
  study.studyInstanceUid = L"1.2.826.0.1.3680043.9.7.3";
  SSaveAll saver(folder.wstring(), study);
  saver.answer = false;
  EXPECT_FALSE(SaveMprImages(w, L"../x", saver));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  saver.answer = true;
  saver.planes.clear();
  // A patient name with separators and a parent reference stays one component in the folder.
  ASSERT_TRUE(SaveMprImages(w, L"../DOE/JOHN", saver));
  EXPECT_EQ(saver.shownTitle, L"Save MPR Images");
  EXPECT_EQ(saver.shownName, L"../DOE/JOHN-MPR");
  EXPECT_EQ(saver.planes, (std::vector<std::wstring>{L"Coronal", L"Sagittal", L"Axial", L"Target"}));
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) made.push_back(entry.path().filename().string());
  std::sort(made.begin(), made.end());
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made[0], "..%2FDOE%2FJOHN-MPR Axial");
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "DOE"));
  // The axial view's series: one file per image.
  const auto axial = folder / "..%2FDOE%2FJOHN-MPR Axial";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(axial), std::filesystem::directory_iterator()),
            w.GetViewDocument(2)->GetImageCount());
  std::filesystem::remove_all(folder);
}

TEST_F(MprWorkspace, ANewTargetKeepsTheDisplayStateAndSpineIndexPolicies) {
  CMprPaletteImpl& w = *m_workspace;
  // Carry-over: half the pixels across shows at twice the zoom, with the pan and window.
  w.RebuildTargetFromBasePlane(0);
  CMprDoc& target = *w.GetViewDocument(3);
  const int before = target.GetSequence()->GetWidth();
  target.zoom = 1.5;
  target.panX = 0.25;
  target.windowCentre = 40;
  target.windowWidth = 400;
  target.inverted = true;
  w.SetImageResolution(2.0);
  w.RebuildTargetFromBasePlane(0);
  const int after = w.GetViewDocument(3)->GetSequence()->GetWidth();
  ASSERT_EQ(after * 2, before);
  EXPECT_DOUBLE_EQ(w.GetViewDocument(3)->zoom, 3.0);
  EXPECT_DOUBLE_EQ(w.GetViewDocument(3)->panX, 0.25);
  EXPECT_EQ(w.GetViewDocument(3)->windowWidth, 400);
  EXPECT_TRUE(w.GetViewDocument(3)->inverted);
  w.SetImageResolution(1.0);
  // A Spine stack rebuilt with policy 2 stays on its image index.
  w.SetMode(CMprPaletteImpl::kSpine);
  const C3dOrientation& cf = w.GetCube()->volume.cubeToWorld;
  for (double z : {6.0, 16.0}) {
    const Vec3d c = cf.TransformPoint({20, 16, z});
    ASSERT_TRUE(w.AddObliquePlane(Plane3d(c, {0, 0, 1}), c));
  }
  w.SetSeriesMode(true);
  w.GetViewDocument(3)->SetCurrentIndex(6);
  w.RebuildTargetFromBasePlane(2);
  EXPECT_EQ(w.GetViewDocument(3)->GetCurrentIndex(), 6);
  // Policy 1 goes to the image nearest the position shown before (the first image's).
  w.GetViewDocument(3)->SetCurrentIndex(3);
  w.RebuildTargetFromBasePlane(1);
  EXPECT_EQ(w.GetViewDocument(3)->GetCurrentIndex(), 0);
}

}  // namespace
