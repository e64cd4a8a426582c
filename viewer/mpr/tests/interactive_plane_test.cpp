// The interactive planes: their defaults and stacks, setting from a plane, moving within the
// volume, the axis alignment, the build frames; the three linked orthogonal planes over a
// filled cube, built by the cube's slice pass and read against numpy's slicing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/slice_notifier.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/mpr/interactive_plane.h"

using namespace volume_test;

namespace {

void ExpectNear(const Vec3d& got, const Vec3d& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// Bounding planes x = x0, x = x1, y = y0, y = y1.
void BoundXY(CInteractivePlane& p, double x0, double x1, double y0, double y1) {
  p.SetBoundingPlanes(Plane3d({x0, 0, 0}, {1, 0, 0}), Plane3d({x1, 0, 0}, {1, 0, 0}),
                      Plane3d({0, y0, 0}, {0, 1, 0}), Plane3d({0, y1, 0}, {0, 1, 0}));
}

TEST(InteractivePlane, DefaultsStacksAndVolume) {
  CInteractivePlane p;
  EXPECT_EQ(p.GetForwardExtent(), 50);
  EXPECT_EQ(p.GetBackwardExtent(), -50);
  EXPECT_EQ(p.GetSpacing(), 10);
  EXPECT_EQ(p.GetThickness(), 0);
  EXPECT_EQ(p.GetFrameCount(), 1);
  EXPECT_EQ(p.GetStackCount(), 10);
  EXPECT_EQ(p.GetPlaneKind(), 3);
  EXPECT_DOUBLE_EQ(p.GetStackSpacing(4), 25);
  EXPECT_EQ(p.GetStackSpacing(0), 0);
  p.SetVolume(C3dOrientation(), {200, 200, 150});
  EXPECT_DOUBLE_EQ(p.GetForwardExtent(), 60);
  EXPECT_DOUBLE_EQ(p.GetBackwardExtent(), -60);
  EXPECT_EQ(p.GetStackCount(), 12);
  for (double s : {0.0, -3.0}) {
    p.SetSpacing(s);
    EXPECT_EQ(p.GetStackCount(), 0) << s;
  }
  EXPECT_TRUE(p.ToggleReversed());
  EXPECT_FALSE(p.ToggleReversed());
  C3dOrientation r;
  r.origin = {1, 2, 3};
  p.SetReference(3, r);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.GetReference(i), C3dOrientation()) << i;
  p.SetReference(1, r);
  EXPECT_EQ(p.GetReference(1), r);
  // The line where the plane z = 5 meets the reference plane x = 3.
  p.SetFromPlane(Plane3d({0, 0, 5}, {0, 0, 1}), {1, 1, 5});
  C3dOrientation sagittal;
  sagittal.origin = {3, 0, 0};
  sagittal.axis2 = {1, 0, 0};
  p.SetReference(2, sagittal);
  const CLine3 line = p.GetReferenceLine(2);
  EXPECT_NEAR(std::fabs(line.Direction().y), 1, 1e-12);
  const Vec3d foot{line.FootDirection().x * line.Distance(), line.FootDirection().y * line.Distance(),
                   line.FootDirection().z * line.Distance()};
  ExpectNear(foot, {3, 0, 5}, "foot");
  // Parallel centre references: the centre stays.
  p.SetReference(0, sagittal);
  p.Recentre();
  ExpectNear(p.origin, {1, 1, 5}, "kept");
}

TEST(InteractivePlane, SetFromPlaneAndMoveBy) {
  CInteractivePlane p;
  // Through the origin the normal (0, 0, -1) keeps its sign.
  p.SetFromPlane(Plane3d({0, 0, 0}, {0, 0, -1}), {2, 3, 0});
  ExpectNear(p.axis0, {-1, 0, 0}, "axis0");
  ExpectNear(p.axis1, {0, -1, 0}, "axis1");
  ExpectNear(p.origin, {2, 3, 0}, "origin");
  // 0.02 mm off: nothing changes.
  p.SetFromPlane(Plane3d({0, 0, 0}, {1, 0, 0}), {0.02, 7, 7});
  ExpectNear(p.origin, {2, 3, 0}, "origin kept");
  // An oblique normal: axis0 (n.y, -n.x, 0), axis1 = n × axis0.
  const double c = std::sqrt(0.5);
  p.SetFromPlane(Plane3d({0, 0, 0}, {c, c, 0}), {0, 0, 4});
  ExpectNear(p.axis0, {c, -c, 0}, "oblique axis0");
  ExpectNear(p.axis1, {0, 0, -1}, "oblique axis1");

  p.SetVolume(C3dOrientation(), {10, 20, 30});
  p.SetFrame(C3dOrientation());
  EXPECT_TRUE(p.MoveBy({10, 20, 30}));  // exactly on the corner
  ExpectNear(p.origin, {10, 20, 30}, "moved");
  EXPECT_FALSE(p.MoveBy({0.001, 0, 0}));
  ExpectNear(p.origin, {10, 20, 30}, "refused");
}

TEST(InteractivePlane, AlignPlaneAxesTable) {
  struct Case {
    Vec3d normal;
    bool force;
    Vec3d axis0, axis1, axis2;
  };
  const Case cases[] = {
      {{0, 0, -1}, false, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0}, false, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, -1, 0}, false, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{1, 0, 0}, true, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      {{1, 0, 0}, false, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    C3dOrientation f;
    MakeAxisFrame(c.normal, f);  // some in-plane axes; only axis2 matters
    std::swap(f.axis0, f.axis2);
    f.axis2 = c.normal;
    AlignPlaneAxes(f, c.force);
    ExpectNear(f.axis0, c.axis0, "axis0");
    ExpectNear(f.axis1, c.axis1, "axis1");
    ExpectNear(f.axis2, c.axis2, "axis2");
  }
}

TEST(InteractivePlane, BuildFramesOfTheStackAndOfAppend) {
  CInteractivePlane p;
  BoundXY(p, -10, 10, -5, 5);
  SBuildSeriesCtrl ctrl;
  ctrl.slot = 1;
  EXPECT_EQ(p.FillBuildCtrl(ctrl, 0.5), 5);
  ASSERT_EQ(ctrl.frames.size(), 10u);
  EXPECT_EQ(ctrl.width, 40);
  EXPECT_EQ(ctrl.height, 20);
  EXPECT_EQ(ctrl.slot, 1);  // the stack path keeps the slot
  for (int i = 0; i < 10; ++i) ExpectNear(ctrl.frames[std::size_t(i)].origin, {-10, -5, 50.0 - 10 * i}, "stack");
  p.ToggleReversed();
  EXPECT_EQ(p.FillBuildCtrl(ctrl, 0.5), 4);
  ASSERT_EQ(ctrl.frames.size(), 10u);
  ExpectNear(ctrl.frames[0].origin, {-10, -5, -40}, "reversed first");
  ExpectNear(ctrl.frames[9].origin, {-10, -5, 50}, "reversed last");
  p.SetSpacing(0);
  EXPECT_EQ(p.FillBuildCtrl(ctrl, 0.5), 0);
  ASSERT_EQ(ctrl.frames.size(), 1u);
  EXPECT_EQ(ctrl.slot, 3);
  // A pixel size of 0 builds nothing.
  EXPECT_EQ(p.FillBuildCtrl(ctrl, 0), 0);
  EXPECT_TRUE(ctrl.frames.empty());

  struct Case {
    int count;
    std::vector<double> offsets;  // in spacings along -z
  };
  const Case cases[] = {{0, {0}}, {1, {0}}, {2, {0, 1}}, {4, {-1, 0, 1, 2}}};
  for (const Case& c : cases) {
    CInteractivePlane q;
    q.origin = {1, 2, 3};
    q.SetSpacing(2);
    q.SetFrameCount(c.count);
    SBuildSeriesCtrl a;
    q.AppendFrames(a, 8, 6);
    ASSERT_EQ(a.frames.size(), c.offsets.size()) << c.count;
    for (std::size_t i = 0; i < a.frames.size(); ++i)
      ExpectNear(a.frames[i].origin, {1 - 4, 2 - 3, 3 - 2 * c.offsets[i]}, "append");
  }
}

TEST(InteractivePlane, VolumeRectOfAxialAndSagittalPlanes) {
  CInteractivePlane p;
  p.SetVolume(C3dOrientation(), {40, 30, 20});
  p.SetFromPlane(Plane3d({0, 0, 7}, {0, 0, 1}), {5, 5, 7});
  SPlaneRect r = p.GetRect(false, false, false);
  EXPECT_DOUBLE_EQ(r.width, 40);
  EXPECT_DOUBLE_EQ(r.height, 30);
  ExpectNear(r.frame.origin, {0, 0, 7}, "axial corner");
  p.SetFromPlane(Plane3d({12, 0, 0}, {1, 0, 0}), {12, 5, 5});
  r = p.GetRect(false, false, false);
  EXPECT_DOUBLE_EQ(r.width, 30);
  EXPECT_DOUBLE_EQ(r.height, 20);
  EXPECT_DOUBLE_EQ(r.frame.origin.x, 12);
  EXPECT_DOUBLE_EQ(r.frame.origin.z, 20);
  // Tilted 30° about x through the centre: the rectangle lies in the plane, spans the box's
  // width and covers the plane's cut through the box (the 30 mm depth over cos 30°).
  const double c30 = std::cos(3.14159265358979 / 6), s30 = std::sin(3.14159265358979 / 6);
  p.SetFromPlane(Plane3d({20, 15, 10}, {0, -s30, c30}), {20, 15, 10});
  r = p.GetRect(false, false, false);
  const Plane3d tilted({20, 15, 10}, {0, -s30, c30});
  for (const Vec3d& corner : {r.frame.origin,
                              Vec3d{r.frame.origin.x + r.width * r.frame.axis0.x, r.frame.origin.y + r.width * r.frame.axis0.y,
                                    r.frame.origin.z + r.width * r.frame.axis0.z},
                              Vec3d{r.frame.origin.x + r.height * r.frame.axis1.x, r.frame.origin.y + r.height * r.frame.axis1.y,
                                    r.frame.origin.z + r.height * r.frame.axis1.z}})
    EXPECT_NEAR(tilted.SignedDistance(corner), 0, 1e-9);
  EXPECT_NEAR(r.width, 40, 1e-9);
  EXPECT_NEAR(r.height, 30 / c30, 1e-9);  // the cut runs across y from face to face
  EXPECT_NEAR(Dot3(r.frame.axis0, r.frame.axis1), 0, 1e-12);
  // Outside the volume: the −1 rectangle.
  p.SetFromPlane(Plane3d({90, 0, 0}, {1, 0, 0}), {90, 5, 5});
  EXPECT_EQ(p.GetRect(false, false, false).width, -1);
}

TEST(InteractivePlane, CutsOfAnImage) {
  using plat::ui::Point;
  // 20 × 10 pixels of 0.5 mm at z = 0.
  CSlicePosition image;
  image.Set({0, 0, 0}, {10, 0, 0}, {0, 5, 0});
  CInteractivePlane p;
  // Missing the image: only the line ends are undefined.
  p.SetFromPlane(Plane3d({0, 0, 3}, {0, 0, 1}), {1, 1, 3});
  SPlaneCut cut = p.CutImageAt(image, 20, 10, 0.5);
  EXPECT_FALSE(cut.cuts);
  EXPECT_TRUE(cut.thin);
  EXPECT_EQ(cut.lineStart, kUndefinedImagePoint);
  EXPECT_EQ(cut.lineEnd, kUndefinedImagePoint);
  for (const Point& q : {cut.forwardStart, cut.backwardEnd, cut.upperStart, cut.centre}) EXPECT_EQ(q, Point{});
  // Through two opposite corners.
  p.SetFromPlane(Plane3d({0, 0, 0}, {5, -10, 0}), {0, 0, 0});
  cut = p.CutImageAt(image, 20, 10, 0.5);
  EXPECT_TRUE(cut.cuts);
  EXPECT_EQ(cut.lineStart, (Point{0, 0}));
  EXPECT_EQ(cut.lineEnd, (Point{20, 10}));
  // x = 5 mm with a 2 mm slab, the forward plane at 7.5 mm, the backward one off the image.
  p.SetFromPlane(Plane3d({5, 0, 0}, {1, 0, 0}), {5, 1.8, 0});
  p.SetThickness(2);
  p.SetForwardExtent(2.5);
  cut = p.CutImageAt(image, 20, 10, 0.5);
  EXPECT_TRUE(cut.cuts);
  EXPECT_FALSE(cut.thin);
  EXPECT_EQ(cut.lineStart, (Point{10, 0}));
  EXPECT_EQ(cut.lineEnd, (Point{10, 10}));
  EXPECT_EQ(cut.upperStart, (Point{12, 0}));
  EXPECT_EQ(cut.lowerEnd, (Point{8, 10}));
  EXPECT_EQ(cut.forwardStart, (Point{15, 0}));
  EXPECT_EQ(cut.backwardStart, kUndefinedImagePoint);
  EXPECT_EQ(cut.backwardEnd, kUndefinedImagePoint);
  EXPECT_EQ(cut.centre, (Point{10, 3}));
  // A pixel spacing of 0 leaves the centre at (0, 0).
  EXPECT_EQ(p.CutImageAt(image, 20, 10, 0).centre, Point{});
}

// The linked orthogonal planes over a cube, each built through the cube's slice pass.
constexpr int kX = 24, kY = 20, kZ = 16;

int Field(const S3dPoint& p) {
  const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
  const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
  return int(h % 2001) - 1000;
}

class LinkedPlanes : public ::testing::Test {
 protected:
  void SetUp() override {
    m_series = AxialStack(kX, kY, kZ, 1.0, 0, 1, Field);
    ASSERT_TRUE(m_cube.AddSeries(&m_series));
    m_dims = {double(m_cube.volume.dimX), double(m_cube.volume.dimY), double(m_cube.volume.dimZ)};
    C3dOrientation frame = m_cube.volume.worldToCube;
    frame.Invert();
    // The box through the voxel centres.
    const Vec3d size{m_dims.x - 1, m_dims.y - 1, m_dims.z - 1};
    for (CObliqueInteractivePlane* p : m_planes) p->SetVolume(frame, size);
    m_coronal.SetPartners(&m_sagittal, &m_axial);
    m_sagittal.SetPartners(&m_coronal, &m_axial);
    m_axial.SetPartners(&m_coronal, &m_sagittal);
    const Vec3d c{7, 9, 5};
    m_coronal.SetFromPlane(Plane3d(c, {0, 1, 0}), c);
    m_sagittal.SetFromPlane(Plane3d(c, {1, 0, 0}), c);
    m_axial.SetFromPlane(Plane3d(c, {0, 0, 1}), c);
    for (CObliqueInteractivePlane* p : m_planes) p->SetSpacing(0);
    const Plane3d x0({0, 0, 0}, {1, 0, 0}), x1({size.x, 0, 0}, {1, 0, 0});
    const Plane3d y0({0, 0, 0}, {0, 1, 0}), y1({0, size.y, 0}, {0, 1, 0});
    const Plane3d z0({0, 0, 0}, {0, 0, 1}), z1({0, 0, size.z}, {0, 0, 1});
    m_coronal.SetBoundingPlanes(x0, x1, z0, z1);
    m_sagittal.SetBoundingPlanes(y0, y1, z0, z1);
    m_axial.SetBoundingPlanes(x0, x1, y0, y1);
  }

  std::vector<short> Build(const CInteractivePlane& p, int& width, int& height) {
    SBuildSeriesCtrl ctrl;
    EXPECT_EQ(p.FillBuildCtrl(ctrl, 1.0), 0);
    ctrl.width += 1;  // the last pixel sits on the far bounding plane
    ctrl.height += 1;
    width = ctrl.width;
    height = ctrl.height;
    EXPECT_TRUE(m_cube.SetBuildCtrl(ctrl, true));
    std::vector<short> out(std::size_t(width) * std::size_t(height), 0);
    m_cube.BuildTargetSlicePixels(ctrl.slot, 0, out.data(), nullptr);
    return out;
  }

  CPhantomSeries m_series;
  C3dCube m_cube;
  Vec3d m_dims;
  CObliqueInteractivePlane m_coronal{0}, m_sagittal{1}, m_axial{2};
  CObliqueInteractivePlane* m_planes[3] = {&m_coronal, &m_sagittal, &m_axial};
};

TEST_F(LinkedPlanes, FollowEachOtherAndBuildNumpysSlices) {
  EXPECT_EQ(m_coronal.GetPlaneKind(), 0);
  EXPECT_EQ(m_sagittal.GetPlaneKind(), 1);
  EXPECT_EQ(m_axial.GetPlaneKind(), 2);
  // Moving one moves all three; a move out of the volume moves none.
  EXPECT_TRUE(m_coronal.MoveBy({2, 3, 4}));
  for (CObliqueInteractivePlane* p : m_planes) ExpectNear(p->origin, {9, 12, 9}, "followed");
  EXPECT_FALSE(m_sagittal.MoveBy({0, 0, 100}));
  for (CObliqueInteractivePlane* p : m_planes) ExpectNear(p->origin, {9, 12, 9}, "kept");
  // Re-centring a displaced plane finds the partners' common point.
  m_axial.origin = {1, 1, 9};
  m_axial.Recentre();
  ExpectNear(m_axial.origin, {9, 12, 9}, "recentred");
  // Turning the partners about the axial normal keeps them perpendicular to it.
  m_axial.RotatePartners(0.3);
  EXPECT_NEAR(Dot3(m_coronal.axis2, m_axial.axis2), 0, 1e-12);
  EXPECT_NEAR(Dot3(m_sagittal.axis2, m_axial.axis2), 0, 1e-12);
  EXPECT_NEAR(Dot3(m_coronal.axis2, m_sagittal.axis2), 0, 1e-12);
  m_axial.RotatePartners(-0.3);
  ExpectNear(m_coronal.axis2, {0, 1, 0}, "turned back");

  std::vector<std::vector<short>> got;
  std::vector<int> sizes;
  for (CObliqueInteractivePlane* p : m_planes) {
    int w = 0, h = 0;
    got.push_back(Build(*p, w, h));
    sizes.push_back(w);
    sizes.push_back(h);
  }
  EXPECT_EQ(sizes, (std::vector<int>{int(m_dims.x), int(m_dims.z), int(m_dims.y), int(m_dims.z),
                                     int(m_dims.x), int(m_dims.y)}));
  const std::vector<short> voxels = Voxels(m_cube.volume);
  const auto volumeFile = TestFile("mpr_planes.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  const auto out = TestFile("mpr_planes");
  // The display axes: coronal and sagittal rows run down from the top slice, the axial image
  // as stored.
  const std::string script = R"PY(
v = np.fromfile(sys.argv[1], dtype=np.int16).reshape()PY" +
                             std::to_string(int(m_dims.z)) + ", " + std::to_string(int(m_dims.y)) +
                             ", " + std::to_string(int(m_dims.x)) + R"PY()
o = sys.argv[2]
v[::-1, 12, :].tofile(o + '.0')
v[::-1, :, 9].tofile(o + '.1')
v[9].tofile(o + '.2')
)PY";
  ASSERT_TRUE(RunNumpy(script, {volumeFile.wstring(), out.wstring()})) << "numpy did not answer";
  for (int i = 0; i < 3; ++i) {
    const std::string name = out.string() + "." + std::to_string(i);
    EXPECT_EQ(got[std::size_t(i)], ReadRaw<short>(name)) << "plane " << i;
    std::filesystem::remove(name);
  }
  std::filesystem::remove(volumeFile);
}

TEST_F(LinkedPlanes, TargetStackEqualsNumpysSlices) {
  // The base plane through the axial plane's centre, a stack of 2 mm over ±6 mm.
  CInteractivePlane target;
  C3dOrientation frame = m_cube.volume.worldToCube;
  frame.Invert();
  target.SetVolume(frame, {m_dims.x - 1, m_dims.y - 1, m_dims.z - 1});
  target.SetFromPlane(Plane3d({0, 0, 7}, {0, 0, 1}), {7, 9, 7});
  target.SetSpacing(2);
  target.SetForwardExtent(6);
  target.SetBackwardExtent(-6);
  BoundXY(target, 0, m_dims.x - 1, 0, m_dims.y - 1);
  SBuildSeriesCtrl ctrl;
  EXPECT_EQ(target.FillBuildCtrl(ctrl, 1.0), 3);
  ASSERT_EQ(ctrl.frames.size(), 6u);
  ctrl.width += 1;
  ctrl.height += 1;
  ASSERT_TRUE(m_cube.SetBuildCtrl(ctrl, true));
  std::vector<short> got;
  for (int i = 0; i < 6; ++i) {
    std::vector<short> out(std::size_t(ctrl.width) * std::size_t(ctrl.height), 0);
    m_cube.BuildTargetSlicePixels(ctrl.slot, i, out.data(), nullptr);
    got.insert(got.end(), out.begin(), out.end());
  }
  const std::vector<short> voxels = Voxels(m_cube.volume);
  const auto volumeFile = TestFile("mpr_stack.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  const auto out = TestFile("mpr_stack.out");
  const std::string script = R"PY(
v = np.fromfile(sys.argv[1], dtype=np.int16).reshape()PY" +
                             std::to_string(int(m_dims.z)) + ", " + std::to_string(int(m_dims.y)) +
                             ", " + std::to_string(int(m_dims.x)) + R"PY()
z = 7 + np.arange(3, -3, -1) * 2
v[z].tofile(sys.argv[2])
)PY";
  ASSERT_TRUE(RunNumpy(script, {volumeFile.wstring(), out.wstring()})) << "numpy did not answer";
  EXPECT_EQ(got, ReadRaw<short>(out));
  std::filesystem::remove(out);
  std::filesystem::remove(volumeFile);
}

}  // namespace
