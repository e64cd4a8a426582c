// mprshot: opens a folder of DICOM files in the MPR workspace, switches to a mode, renders the
// four views in the 2x2 or 3+1 layout into one grey PNG, and can write the Target series.
//   mprshot DIR --mode N --layout 2x2|3+1 --out FILE.png [--export OUTDIR] [--size W,H]
//           [--window CENTRE,WIDTH]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/payloads/png_coding.h"
#include "viewer/model/series_local.h"
#include "viewer/model/volume_workers.h"
#include "viewer/mpr/mpr_commands.h"
#include "viewer/mpr/mpr_export.h"
#include "viewer/mpr/mpr_palette.h"
#include "viewer/mpr/mpr_source.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mprshot DIR --mode N --layout 2x2|3+1 --out FILE.png [--export OUTDIR] [--size W,H] "
               "[--window CENTRE,WIDTH]\n");
  return 2;
}

// Stands in for the workspace window. The palette reports through these callbacks while main runs
// straight through without a message loop, and main then reads the fields at the bottom to learn
// what was reported.
struct SHost : IMprWorkspaceHost {
  void EnableClose(bool) override {}
  int MessageBox(const std::wstring& text, unsigned) override {
    std::fprintf(stderr, "mprshot: %s\n", plat::WideToUtf8(text).c_str());
    // Questions are answered with yes so that a run can't stop to wait for a user; the text still
    // reaches stderr.
    return kMprIdYes;
  }
  bool PostToWindow(unsigned message, void*, const void* lParam) override {
    // Only this message has its lParam read as a series. The host keeps the bare pointer and owns
    // nothing, so the series must stay alive until LoadSeries has used it.
    if (message == kMprMsgSeriesReady) ready = static_cast<const IMprSourceSeries*>(lParam);
    if (message == kMprMsgMipBuilt) mipBuilt = true;
    return true;
  }
  // Takes ownership and keeps just the latest series, replacing an earlier one. The export step at
  // the end of main writes it out, and a null pointer there means that nothing was published.
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool) override {
    published = std::move(series);
    return true;
  }
  void LogValue(const wchar_t* name, double value) override {
    std::printf("%s %.0f\n", plat::WideToUtf8(name).c_str(), value);
  }
  const IMprSourceSeries* ready = nullptr;
  bool mipBuilt = false;
  std::unique_ptr<SMprDerivedSeries> published;
};

// Both numbers must parse: "600,400" converts two values and passes, "600" converts one and fails.
// A failed call may already have changed a, which is why the callers leave at once.
bool Pair(const char* text, double& a, double& b) { return std::sscanf(text, "%lf,%lf", &a, &b) == 2; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  int mode = 0, arrangement = 1;
  std::string out, exportDir;
  double width = 600, height = 600, centre = 40, window = 400;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last fails this test, falls through to the final
    // else and ends in the usage text.
    const bool more = i + 1 < argc;
    if (a == "--mode" && more) {
      mode = std::atoi(argv[++i]);
    } else if (a == "--layout" && more) {
      const std::string l = argv[++i];
      if (l != "2x2" && l != "3+1") return Usage();
      arrangement = l == "2x2" ? 0 : 1;
    } else if (a == "--out" && more) {
      out = argv[++i];
    } else if (a == "--export" && more) {
      exportDir = argv[++i];
    } else if (a == "--size" && more) {
      // One byte is kept for each pixel, so the largest size accepted, 8192,8192, needs an image
      // buffer of 67,108,864 bytes.
      if (!Pair(argv[++i], width, height) || width < 16 || height < 16 || width > 8192 || height > 8192) return Usage();
    } else if (a == "--window" && more) {
      if (!Pair(argv[++i], centre, window)) return Usage();
    } else {
      return Usage();
    }
  }
  if (out.empty() || mode < 0 || mode > 5) return Usage();
  CLocalFolderStudy study;
  std::wstring message;
  CSequence* series = study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(argv[1])), &message);
  if (!series) {
    std::fprintf(stderr, "mprshot: no series in the folder\n");
    return 1;
  }
  // Locals are destroyed in reverse order, so the palette goes first, then the host it reports to,
  // then this source and last the study that loaded the series. Keep the declarations in this
  // order.
  const CMprSequenceSource source(*series, plat::Utf8ToWide(argv[1]));
  SHost host;
  CMprPaletteImpl w(host);
  w.SetStudyDocument(source.GetStudy());
  // host.ready is tested right after this call, so the ready message has to arrive while
  // OpenSeries runs.
  w.OpenSeries(0, &source);
  if (!host.ready || !w.LoadSeries(host.ready)) {
    std::fprintf(stderr, "mprshot: the series did not open in MPR\n");
    return 1;
  }
  // A curve across the axial view's middle for the curved modes.
  if (mode == CMprPaletteImpl::kCurved || mode == CMprPaletteImpl::kCrossCurved) {
    const C3dDataVolume& v = w.GetCube()->volume;
    // The extents are voxel counts times the cube's one spacing, and cubeToWorld is given such
    // scaled coordinates, not voxel indices. With 512 voxels at 0.5, x is 256 and the first curve
    // point lies at 51.2. The y factors 0.55, 0.4, 0.55 bend the line into a shallow arch.
    const double x = v.dimX * v.spacing, y = v.dimY * v.spacing, z = v.dimZ * v.spacing;
    C3dSpline& curve = w.GetCurvedCtrl().curve;
    curve.InsertPoint(0, v.cubeToWorld.TransformPoint({x * 0.2, y * 0.55, z / 2}));
    curve.InsertPoint(1, v.cubeToWorld.TransformPoint({x * 0.5, y * 0.4, z / 2}));
    curve.InsertPoint(2, v.cubeToWorld.TransformPoint({x * 0.8, y * 0.55, z / 2}));
    w.SetCurvedAxis(0);
  }
  // The curve is in place before the mode is switched, whereas the spine's oblique plane is added
  // after it.
  CMprModeCmd modes(&w);
  modes.SetMode(mode);
  if (mode == CMprPaletteImpl::kSpine) {
    const C3dDataVolume& v = w.GetCube()->volume;
    const Vec3d c = v.cubeToWorld.TransformPoint({v.dimX * v.spacing / 2, v.dimY * v.spacing / 2, v.dimZ * v.spacing / 2});
    w.AddObliquePlane(Plane3d(c, {0, 0, 1}), c);
  }
  if (!exportDir.empty() && mode != CMprPaletteImpl::kMip && mode != CMprPaletteImpl::kMultiOblique)
    w.SetSeriesMode(true);
  w.RebuildTargetFromBasePlane(0);
  // No message loop runs here, so the finishing step is called directly instead of in answer to a
  // posted message.
  if (w.HasPendingMipBuild()) {
    w.StartPendingMipBuild();
    w.OnMipBuildFinished();
  }
  // The four views in the layout.
  const int cw = int(width), ch = int(height);
  SMprSplitterLayout& layout = w.GetSplitter();
  layout.arrangement = arrangement;
  layout.Layout({0, 0, cw, ch});
  // Pixels that no pane covers keep this grey value of 48.
  std::vector<std::uint8_t> image(std::size_t(cw) * std::size_t(ch), 48);
  std::vector<std::uint8_t> grey;
  std::vector<std::uint32_t> pane;
  for (int i = 0; i < 4; ++i) {
    const plat::ui::Rect& r = layout.panes[i];
    const int pw = r.right - r.left, ph = r.bottom - r.top;
    if (pw <= 0 || ph <= 0) continue;
    int iw = 0, ih = 0;
    // Emptied for each pane, with iw and ih back at zero, so that a pane without a document is
    // composed from an empty image and not from the previous view's pixels.
    grey.clear();
    if (CMprDoc* d = w.GetViewDocument(i)) {
      d->windowCentre = centre;
      d->windowWidth = window;
      d->RenderGrey(grey, iw, ih);
    }
    ComposePane(grey, iw, ih, pw, ph, pane);
    // Copies the pane to its place and keeps the low byte of each 32-bit pixel. In a 600 wide
    // image, pixel x 5, y 2 of a pane at left 300, top 300 goes to 302 * 600 + 305 = 181505.
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        image[std::size_t(r.top + y) * std::size_t(cw) + std::size_t(r.left + x)] =
            std::uint8_t(pane[std::size_t(y) * std::size_t(pw) + std::size_t(x)] & 0xFF);
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  const bool written = f && WritePng(std::uint32_t(cw), std::uint32_t(ch), 8, 1, image.data(), f);
  if (f) std::fclose(f);
  if (!written) {
    std::fprintf(stderr, "mprshot: cannot write %s\n", out.c_str());
    return 1;
  }
  for (int i = 0; i < 4; ++i)
    if (const CMprDoc* d = w.GetViewDocument(i))
      std::printf("view %d %s images %d size %d %d shown %d\n", i, plat::WideToUtf8(d->GetPlaneName()).c_str(),
                  d->GetImageCount(), d->GetSequence()->GetWidth(), d->GetSequence()->GetHeight(),
                  d->GetCurrentIndex());
  if (!exportDir.empty()) {
    if (mode == CMprPaletteImpl::kMip)
      w.BuildRotatingMipSeries();
    else
      w.ExportTargetSeries();
    std::error_code error;
    std::filesystem::create_directories(exportDir, error);
    std::wstring why;
    // A folder that can't be created and a series that was not published both give -1, the same
    // path as a failed export, but then why stays empty.
    const int files = host.published && !error
                          ? ExportImages(*host.published, plat::Utf8ToWide(exportDir), SMprExportStudy(), &why)
                          : -1;
    if (files < 0) {
      std::fprintf(stderr, "mprshot: the Target was not written %s\n", plat::WideToUtf8(why).c_str());
      return 1;
    }
    std::printf("exported %d images to %s\n", files, exportDir.c_str());
  }
  std::printf("wrote %s\n", out.c_str());
  StopVolumeThreads();
  return 0;
}
