// The sample CT of the archive opened in the workspace: the series is checked, the cube fills,
// the four documents show their middle images and the load time is logged; the Target's
// middle image of a stack through the axial plane equals the voxels numpy reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/text.h"
#include "viewer/model/series_local.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/mpr/mpr_source.h"

namespace {

// Stands in for the frame that hosts the workspace and records its requests. MessageBox answers
// Yes, so a question cannot stop the load, yet its text is kept and the test later requires that
// there was none.
struct SHost : IMprWorkspaceHost {
  void EnableClose(bool on) override { close.push_back(on); }
  int MessageBox(const std::wstring& text, unsigned) override {
    messages.push_back(text);
    return kMprIdYes;
  }
  // Nothing is dispatched: the pointer is only stored, and the test itself passes it to
  // LoadSeries. It is borrowed, so the series must outlive this host.
  bool PostToWindow(unsigned message, void*, const void* lParam) override {
    if (message == kMprMsgSeriesReady) ready = static_cast<const IMprSourceSeries*>(lParam);
    return true;
  }
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries>, bool) override { return true; }
  void LogValue(const wchar_t* name, double value) override {
    logged = name;
    loadMs = value;
  }
  std::vector<bool> close;
  std::vector<std::wstring> messages;
  const IMprSourceSeries* ready = nullptr;
  std::wstring logged;
  // Negative until LogValue runs, so the later check for at least 0 also fails if no time was
  // logged.
  double loadMs = -1;
};

TEST(MprSample, TheSampleCtOpensWithFourDocumentsAtTheirMiddleImages) {
  const std::filesystem::path folder = std::filesystem::path(ZOR_SAMPLES_DIR) / "CTPHANTOM" / "S1";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  CLocalFolderStudy study;
  std::wstring message;
  CSequence* series = study.LoadSeries(ListFolderFiles(folder.wstring()), &message);
  ASSERT_TRUE(series);
  // Declared before the host and the workspace, so it is destroyed after both and the stored
  // pointer stays valid.
  const CMprSequenceSource source(*series, folder.wstring());
  ASSERT_EQ(source.GetSliceCount(), 120);
  EXPECT_TRUE(source.IsOriginalPrimary()) << plat::WideToUtf8(source.ImageType());
  SHost host;
  CMprPaletteImpl w(host);
  w.SetStudyDocument(source.GetStudy());
  w.OpenSeries(0, &source);
  ASSERT_EQ(host.ready, &source);
  ASSERT_TRUE(w.LoadSeries(host.ready)) << (host.messages.empty() ? "" : plat::WideToUtf8(host.messages[0]));
  EXPECT_TRUE(host.messages.empty()) << plat::WideToUtf8(host.messages.empty() ? L"" : host.messages[0]);
  // The order matters: closing is disabled first and enabled again by the time LoadSeries returns.
  EXPECT_EQ(host.close, (std::vector<bool>{false, true}));
  EXPECT_EQ(host.logged, L"MPR loading time (ms)");
  EXPECT_GE(host.loadMs, 0);
  const C3dDataVolume& v = w.GetCube()->volume;
  C3dCube& cube = *w.GetCube();
  // The qualified calls pick C3dDataCube's own count even if C3dCube overrides it.
  const int counts[3] = {int(cube.C3dDataCube::GetPlaneCount(0)), int(cube.C3dDataCube::GetPlaneCount(1)),
                         int(cube.C3dDataCube::GetPlaneCount(2))};
  for (int i = 0; i < 3; ++i) {
    const CMprDoc* d = w.GetViewDocument(i);
    ASSERT_TRUE(d) << i;
    EXPECT_EQ(d->GetImageCount(), counts[i]) << i;
    // Integer division: 120 images would give index 60, 5 would give 2.
    EXPECT_EQ(d->GetCurrentIndex(), counts[i] / 2) << i;
    std::vector<std::uint8_t> grey;
    int gw = 0, gh = 0;
    EXPECT_TRUE(d->RenderGrey(grey, gw, gh)) << i;
  }
  ASSERT_TRUE(w.GetViewDocument(3));
  // Every orthogonal plane equals the voxels it is cut from (numpy's slicing).
  const CMprSeries& axial = *w.GetViewDocument(2)->GetSequence();
  std::vector<short> px;
  ASSERT_TRUE(axial.Pixels(axial.GetImageCount() / 2, px));
  const C3dSliceOrientation& f = axial.Frame(axial.GetImageCount() / 2);
  // The origin goes through as a point and the axes as directions, which must not pick up the
  // cube's offset.
  const Vec3d c = v.worldToCube.TransformPoint(f.origin);
  const Vec3d a0 = v.worldToCube.TransformVector(f.axis0), a1 = v.worldToCube.TransformVector(f.axis1);
  const std::vector<short> voxels = volume_test::Voxels(v);
  const auto volumeFile = volume_test::TestFile("mpr_sample.raw"), out = volume_test::TestFile("mpr_sample.out");
  volume_test::WriteRaw(volumeFile, voxels.data(), voxels.size());
  // std::to_string keeps six decimals, so an axis component is off by at most 0.0000005; over 512
  // columns that adds up to about 0.00026 voxel.
  auto num = [](double x) { return std::to_string(x); };
  // x varies fastest in the raw file, hence the Z, Y, X shape: with dimensions 4, 3, 2 in x, y, z,
  // voxel (1, 2, 1) is element 12 + 8 + 1 = 21. Only the origin is divided by the spacing; the
  // axes count as voxel steps per pixel, which needs pixels as large as voxels. numpy wraps
  // negative indices silently.
  const std::string script = "v = np.fromfile(sys.argv[1], dtype=np.int16).reshape(" + std::to_string(v.dimZ) +
                             "," + std::to_string(v.dimY) + "," + std::to_string(v.dimX) + ")\n" +
                             "o = np.array([" + num(c.x) + "," + num(c.y) + "," + num(c.z) + "]) / " +
                             num(v.spacing) + "\n" + "a0 = np.array([" + num(a0.x) + "," + num(a0.y) + "," +
                             num(a0.z) + "]); a1 = np.array([" + num(a1.x) + "," + num(a1.y) + "," + num(a1.z) +
                             "])\n" + "cols, rows = np.meshgrid(np.arange(" + std::to_string(axial.GetWidth()) +
                             "), np.arange(" + std::to_string(axial.GetHeight()) + "))\n" +
                             "p = np.rint(o + cols[..., None] * a0 + rows[..., None] * a1).astype(int)\n"
                             "v[p[..., 2], p[..., 1], p[..., 0]].astype(np.int16).tofile(sys.argv[2])\n";
  ASSERT_TRUE(volume_test::RunNumpy(script, {volumeFile.wstring(), out.wstring()}));
  // A non-fatal check, so both temporary files are removed even when pixels differ.
  EXPECT_EQ(px, volume_test::ReadRaw<short>(out));
  std::filesystem::remove(out);
  std::filesystem::remove(volumeFile);
}

}  // namespace
