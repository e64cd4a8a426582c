// The floating MPR window over a phantom, headless: the series opened through the main frame's
// wait, the four views painted in 2×2 and 3+1; every pane's image area equals a python3
// rendering of its plane from the voxels at the same window within one grey level; the
// background MIP's messages go through the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/model/tests/volume_phantom.h"
#include "viewer/mpr/mpr_input_bar.h"
#include "viewer/mpr/mpr_palette.h"
#include "viewer/scene/tests/render_check.h"
#include "viewer/ui/color_scheme.h"

using namespace volume_test;

namespace {

namespace ui = plat::ui;

// The three sizes differ, so a plane with swapped axes gets the wrong width or height and cannot
// pass by chance.
constexpr int kX = 48, kY = 40, kZ = 32;

// The hash gives neighbouring voxels unrelated values, so an error of one voxel shows at once. h %
// 1601 lies in 0 to 1600, which becomes -800 to 800; the ramp adds -96 at x = 0 and 92 at x = 47.
// The total of -896 to 892 fits a 16-bit voxel. Rounding first makes the value independent of tiny
// errors in the position.
int Field(const S3dPoint& p) {
  const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
  const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
  return int(h % 1601) - 800 + (x - 24) * 4;
}

// Just its address matters: the source's GetStudy and the palette's SetStudyDocument get the same
// pointer, which ties the series to the study.
const int kStudy = 1;

// Wraps the phantom as a series the palette can open. The tests declare it before the palette, so
// it is destroyed after it.
struct SSource : IMprSourceSeries {
  CPhantomSeries series;
  int GetSliceCount() const override { return series.GetSliceCount(); }
  const I3dSourceSlice* GetSlice(int i) const override { return series.GetSlice(i); }
  const void* GetStudy() const override { return &kStudy; }
  std::wstring GetSeriesUid() const override { return L"1.2.3.9"; }
  int GetModality() const override { return 2; }
  void CheckStack(bool t, S3dSeriesCheck& c) const override { series.CheckStack(t, c); }
  bool IsOriginalPrimary() const override { return true; }
};

// The main frame: the wait for images ends at once with message 1124 to the study's view.
struct SMainFrame : IMprWorkspaceHost {
  void EnableClose(bool) override {}
  // Answers yes to every question so that no test waits for a user; the texts are kept for a
  // failing run to be looked into.
  int MessageBox(const std::wstring& text, unsigned) override {
    messages.push_back(text);
    return kMprIdYes;
  }
  // Stores the message instead of delivering it. The tests take lParam from here, cast it back to
  // the source series and call LoadSeries themselves, which does the receiving view's part. Other
  // messages are accepted and dropped.
  bool PostToWindow(unsigned message, void* wParam, const void* lParam) override {
    if (message == kMprMsgSeriesReady) ready.push_back({wParam, lParam});
    return true;
  }
  // The derived series is owned by the parameter, so it is destroyed when the call returns.
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries>, bool) override { return true; }
  std::vector<std::pair<void*, const void*>> ready;
  std::vector<std::wstring> messages;
};

// The static result starts the headless screen once per process, and later calls just check it
// again. The process id in the directory name keeps test programs running side by side apart. The
// function returns void because ASSERT_TRUE needs that.
void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("zor-mprwin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  ASSERT_TRUE(ok);
}

// Twelve significant digits keep the frame's coordinates far more exact than the rounding to a
// voxel needs, and the text is a valid JSON number: 1200 gives "1200", 0.5 gives "0.5".
std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
}

// Takes the raw voxels, the captured PNG and the JSON spec. It imports just json, struct and zlib
// itself, so np and sys must be in place before it runs. Voxels are indexed z, y, x, with x
// running fastest in the file. At centre 0 and width 1200 the value 0 becomes (0 + 0.5) / 1199 +
// 0.5 = 0.5004, which is grey 128. A 48 × 32 image in a 300 × 300 pane is fitted to 300 × 200 with
// 50 black rows above it.
const char* kCheckScript = R"PY(
import json, struct, zlib
def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, w, h, ct = 8, b'', 0, 0, 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ct = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ct in (2, 6)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    bpp = 3 if ct == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    out = np.zeros((h, stride), np.int32)
    prev = np.zeros(stride, np.int32)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, np.int32)
        for x in range(stride):
            a = cur[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 0: p = 0
            elif f == 1: p = a
            elif f == 2: p = b
            elif f == 3: p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + p) & 255
        out[y] = cur
        prev = cur
    return out.reshape(h, w, bpp)[:, :, :3]

spec = json.load(open(sys.argv[3]))
v = np.fromfile(sys.argv[1], dtype=np.int16).reshape(spec['dims'][2], spec['dims'][1], spec['dims'][0])
img = read_png(sys.argv[2])
ox, oy = spec['client']
c, wd = spec['window']
for pane in spec['panes']:
    l, t, r, b = pane['rect']
    pw, ph = r - l, b - t
    iw, ih, s = pane['width'], pane['height'], pane['spacing']
    o, a0, a1 = (np.array(x) for x in pane['frame'])
    cols, rows = np.meshgrid(np.arange(iw), np.arange(ih))
    p = o[None, None, :] + cols[:, :, None] * s * a0 + rows[:, :, None] * s * a1
    idx = np.rint(p).astype(int)
    plane = v[idx[:, :, 2], idx[:, :, 1], idx[:, :, 0]].astype(float)
    grey = np.rint(np.clip((plane - (c - 0.5)) / (wd - 1) + 0.5, 0, 1) * 255)
    # The image fitted into the pane.
    if pw * ih <= ph * iw: aw, ah = pw, max(1, ih * pw // iw)
    else: aw, ah = max(1, iw * ph // ih), ph
    al, at = (pw - aw) // 2, (ph - ah) // 2
    ys = (np.arange(ah) * ih) // ah
    xs = (np.arange(aw) * iw) // aw
    want = grey[ys][:, xs]
    got = img[oy + t + at:oy + t + at + ah, ox + l + al:ox + l + al + aw]
    assert got.shape[:2] == want.shape, (pane['index'], got.shape, want.shape)
    for k in range(3):
        diff = np.abs(got[:, :, k] - want).max()
        assert diff <= 1, (pane['index'], k, diff)
    assert (img[oy + t:oy + t + at, ox + l:ox + r] == 0).all()
print('panes', len(spec['panes']))
)PY";

// The calls build on each other: the window is created, the study set, the series opened, and then
// the posted message's series is loaded. Later blocks go on with the same window, so the
// arrangement and mode they leave behind carry over to the next one.
TEST(MprPalette, FloatingWindowPaintsEveryPlaneAsPythonRendersIt) {
  Headless();
  SSource source;
  source.series = AxialStack(kX, kY, kZ, 1.0, 0, 1, Field);
  SMainFrame frame;
  CMprPalette palette(frame);
  ASSERT_TRUE(palette.CreateFloating(nullptr, L"MPR", {60, 60, 60 + 640, 60 + 660}));
  palette.SetStudyDocument(&kStudy);
  palette.OpenSeries(0, &source);
  // Exactly one message may arrive. The assertion also guards the access to ready[0] below.
  ASSERT_EQ(frame.ready.size(), 1u);
  ASSERT_TRUE(palette.LoadSeries(static_cast<const IMprSourceSeries*>(frame.ready[0].second)));
  EXPECT_TRUE(palette.IsCloseEnabled());
  // The Target on voxel plane 12.
  C3dCube& cube = *palette.GetCube();
  const C3dDataVolume& v = cube.volume;
  // The origin is given in voxel coordinates and turned into world ones. With z at the whole
  // number 12 the plane runs through voxel centres, so the script's nearest-voxel lookup needs no
  // interpolation to match.
  palette.GetBasePlane()->origin = v.cubeToWorld.TransformPoint({v.dimX / 2.0, v.dimY / 2.0, 12});
  // The origin was written straight into the base plane, so the Target has to be rebuilt before it
  // shows that plane.
  palette.RebuildTargetFromBasePlane(0);
  const double centre = 0, width = 1200;
  // All four documents get one window because the spec holds a single centre and width for every
  // pane.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(palette.GetViewDocument(i)) << i;
    palette.GetViewDocument(i)->windowCentre = centre;
    palette.GetViewDocument(i)->windowWidth = width;
  }
  const std::vector<short> voxels = Voxels(v);
  const auto volumeFile = TestFile("mprwin.raw");
  WriteRaw(volumeFile, voxels.data(), voxels.size());
  // Arrangement 0 is the 2×2 layout and 1 the 3+1. The loop ends with 1, so the dragging and
  // double-click blocks below work on 3+1.
  for (int arrangement : {0, 1}) {
    palette.GetSplitter().arrangement = arrangement;
    // Setting the field moves nothing by itself: the relayout places the panes, and the update and
    // the pumping finish the painting before the capture is taken.
    palette.RelayoutPanes();
    ui::UpdateWindow(palette.m_hWnd);
    ui::testkit::PumpPending();
    const auto png = TestFile("mprwin_" + std::to_string(arrangement) + ".png");
    ASSERT_TRUE(ui::testkit::CaptureWindow(palette.m_hWnd, png.string()));
    ui::Rect window{};
    ui::GetWindowRect(palette.m_hWnd, &window);
    // The capture covers the whole window with its caption and frame, while pane rectangles count
    // from the client area. The difference between the two corners is the offset the script adds
    // to each pane.
    const ui::Point client = ui::testkit::ScreenPoint(palette.m_hWnd, {0, 0});
    std::string spec = "{\"dims\": [" + std::to_string(v.dimX) + "," + std::to_string(v.dimY) + "," +
                       std::to_string(v.dimZ) + "], \"client\": [" + std::to_string(client.x - window.left) + "," +
                       std::to_string(client.y - window.top) + "], \"window\": [" + Num(centre) + "," + Num(width) +
                       "], \"panes\": [";
    for (int i = 0; i < 4; ++i) {
      const CMprDoc& d = *palette.GetViewDocument(i);
      C3dSliceOrientation f;
      ASSERT_TRUE(d.GetCurrentFrame(f));
      auto cubeVec = [&](const Vec3d& a) { return v.worldToCube.TransformVector(a); };
      // The script works in voxel indices, so the frame is brought there from the world. The
      // origin goes through as a point, with the translation; the axes go through as directions,
      // without it. Moving the axes like points would add the cube's offset to every pixel step.
      const Vec3d o = v.worldToCube.TransformPoint(f.origin), a0 = cubeVec(f.axis0), a1 = cubeVec(f.axis1);
      const ui::Rect& r = palette.GetSplitter().panes[i];
      // The JSON is put together by hand: the comma goes before each pane but the first, since a
      // trailing one would not parse.
      spec += std::string(i ? "," : "") + "{\"index\": " + std::to_string(i) + ", \"rect\": [" +
              std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
              std::to_string(r.bottom) + "], \"width\": " + std::to_string(d.GetSequence()->GetWidth()) +
              ", \"height\": " + std::to_string(d.GetSequence()->GetHeight()) + ", \"spacing\": " +
              Num(d.GetSequence()->GetPixelSpacing()) + ", \"frame\": [[" + Num(o.x) + "," + Num(o.y) + "," +
              Num(o.z) + "],[" + Num(a0.x) + "," + Num(a0.y) + "," + Num(a0.z) + "],[" + Num(a1.x) + "," +
              Num(a1.y) + "," + Num(a1.z) + "]]}";
    }
    spec += "]}";
    const auto specFile = TestFile("mprwin_" + std::to_string(arrangement) + ".json");
    {
      std::ofstream f(specFile);
      f << spec;
    }
    // The script's own assertions decide the result. A failure reports the capture's path, and its
    // message names the pane and the channel.
    EXPECT_TRUE(RunNumpy(kCheckScript, {volumeFile.wstring(), png.wstring(), specFile.wstring()}))
        << "layout " << arrangement << ": the panes differ from python's rendering (" << png << ")";
    std::filesystem::remove(specFile);
    // The capture is kept once anything in this test has failed, so that it can be looked at; the
    // spec is removed either way.
    if (!HasFailure()) std::filesystem::remove(png);
  }
  std::filesystem::remove(volumeFile);
  // Dragging up over the Target in Standard MPR pages the base plane in draft, one image per
  // 20 pixels, and the Target is built final when the button comes up.
  {
    // Exactly 20 pixels turn no page yet, and -45 turns two pages, with the remaining 5 pixels
    // dropped.
    EXPECT_EQ(MprDragPages(20, 0, true), 0);
    EXPECT_EQ(MprDragPages(-45, 0, true), -2);
    EXPECT_EQ(MprDragPages(45, 2, false), 1);
    const ui::Rect target = palette.GetSplitter().panes[3];
    // Starting 20 pixels above the pane's lower edge leaves room to move 84 pixels upwards.
    const ui::Point from{(target.left + target.right) / 2, target.bottom - 20};
    // A copy is needed, because GetBasePlane gives access to the live plane, which the drag moves.
    const Vec3d before = palette.GetBasePlane()->origin;
    ui::testkit::Drag(ui::testkit::ScreenPoint(palette.m_hWnd, from),
                      ui::testkit::ScreenPoint(palette.m_hWnd, {from.x, from.y - 84}), 4);
    ui::testkit::PumpPending();
    const Vec3d after = palette.GetBasePlane()->origin;
    // Along the normal (each step also recentres the plane within itself).
    Vec3d n = palette.GetBasePlane()->axis2;
    Normalize3(n);
    // Projecting the movement on the unit normal removes the recentring, which lies within the
    // plane. Dividing by the spacing turns the distance into pages. The drag covers 84 pixels, 84
    // / 20 = 4.2, so four pages are the upper limit; three are accepted too, and 1e-9 covers
    // rounding.
    const double moved = std::fabs(Dot3(Difference3(after, before), n)) / palette.GetEffectiveSpacing();
    EXPECT_GE(moved, 3.0 - 1e-9);
    EXPECT_LE(moved, 4.0 + 1e-9);
    // Both flags must be down: the workspace has left draft mode, and the Target's document holds
    // a final image.
    EXPECT_FALSE(palette.IsDraft());
    EXPECT_FALSE(palette.GetViewDocument(3)->draft);
  }
  // A double click on the Target shows it alone; another brings the four views back.
  {
    const ui::Rect target = palette.GetSplitter().panes[3];
    // The point is taken from the 3+1 layout, but it also lies in the enlarged Target, which
    // covers the whole client area. The second double click can therefore reuse it.
    const ui::Point inside{(target.left + target.right) / 2, (target.top + target.bottom) / 2};
    ui::testkit::DoubleClick(ui::testkit::ScreenPoint(palette.m_hWnd, inside));
    // The layout buttons disappear while one view is shown alone, so their state tells when the
    // change has gone through.
    EXPECT_TRUE(ui::testkit::PumpUntil([&] { return palette.AreLayoutButtonsHidden(); }));
    ui::Rect client{};
    ui::GetClientRect(palette.m_hWnd, &client);
    EXPECT_EQ(palette.GetSplitter().panes[3], client);
    EXPECT_EQ(palette.GetSplitter().panes[0].Width(), 0);
    // The Target's view window spans the splitter; the three others are hidden.
    ui::Rect shown{};
    ui::GetClientRect(palette.GetView(3)->m_hWnd, &shown);
    EXPECT_EQ(shown, client);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ui::IsWindowVisible(palette.GetView(i)->m_hWnd)) << i;
    ui::testkit::DoubleClick(ui::testkit::ScreenPoint(palette.m_hWnd, inside));
    EXPECT_TRUE(ui::testkit::PumpUntil([&] { return !palette.AreLayoutButtonsHidden(); }));
    EXPECT_GT(palette.GetSplitter().panes[0].Width(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui::IsWindowVisible(palette.GetView(i)->m_hWnd)) << i;
  }
  // Sizing keeps the window's aspect (its area's 640 : 660) and 500 pixels at least.
  EXPECT_EQ(palette.aspect.width, 640);
  EXPECT_EQ(palette.aspect.height, 660);
  // The handler writes the corrected rectangle back through lParam. A width of 300 is raised to
  // 500, and the height follows as 500 * 660 / 640 = 515 in whole numbers.
  ui::Rect small{0, 0, 300, 200};
  palette.SendMessage(ui::win::WM_SIZING, ui::win::WPARAM(ui::win::WMSZ_BOTTOMRIGHT), ui::win::LPARAM(&small));
  EXPECT_EQ(small.Width(), 500);
  EXPECT_EQ(small.Height(), 500 * 660 / 640);
  // A width of 800 is above the minimum and is kept, so the dragged left edge stays at 100. The
  // height of 200 is replaced by 800 * 660 / 640 = 825.
  ui::Rect wide{100, 100, 900, 300};
  palette.SendMessage(ui::win::WM_SIZING, ui::win::WPARAM(ui::win::WMSZ_LEFT), ui::win::LPARAM(&wide));
  EXPECT_EQ(wide.left, 100);
  EXPECT_EQ(wide.Width(), 800);
  EXPECT_EQ(wide.Height(), 800 * 660 / 640);
  // Maximise fits the window into the monitor's work area at its aspect, centred.
  palette.SendMessage(ui::win::WM_SYSCOMMAND, ui::win::SC_MAXIMIZE, 0);
  ui::win::MONITORINFO info{};
  ASSERT_TRUE(ui::GetMonitorInfo(ui::MonitorFromWindow(palette.m_hWnd, ui::win::MONITOR_DEFAULTTONEAREST), &info));
  ui::Rect placed{};
  ui::GetWindowRect(palette.m_hWnd, &placed);
  // The height is the limit here. For a work area of 1280 × 1024 the width would be 1024 * 640 /
  // 660 = 992, and the left edge would lie (1280 - 992) / 2 = 144 pixels in.
  EXPECT_EQ(placed.Height(), info.rcWork.Height());
  EXPECT_EQ(placed.Width(), info.rcWork.Height() * 640 / 660);
  EXPECT_EQ(placed.left - info.rcWork.left, (info.rcWork.Width() - placed.Width()) / 2);
  // The window is placed by its rectangle and does not enter the system's maximised state.
  EXPECT_FALSE(ui::IsZoomed(palette.m_hWnd));
  // The application hides and shows its windows through message 1374.
  palette.SendMessage(CMprPalette::kMsgApplicationVisibility, 0, 0);
  EXPECT_FALSE(ui::IsWindowVisible(palette.m_hWnd));
  EXPECT_TRUE(palette.IsHiddenByApplication());
  palette.SendMessage(CMprPalette::kMsgApplicationVisibility, ui::win::SW_SHOW, 0);
  EXPECT_TRUE(ui::IsWindowVisible(palette.m_hWnd));
  // MIP of a large box: the preview paints, the window starts the full build, the cube's
  // message ends it.
  palette.SetMode(CMprPaletteImpl::kMip);
  // The box is set after the mode and before the rebuild, so that the rebuild already works with
  // the large box and leaves just a preview behind.
  palette.GetMipControl().boxMin = {0, 0, 0};
  palette.GetMipControl().boxMax = {256, 256, 256};
  palette.RebuildTargetFromBasePlane(0);
  EXPECT_FALSE(palette.IsMipComplete());
  // The build's end arrives as a window message, so the queue must be pumped while waiting;
  // blocking here would keep the flag from ever changing.
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return palette.IsMipComplete(); }, 20000));
  EXPECT_FALSE(palette.GetViewDocument(3)->preview);
}

// Each pane of the floating window is the view of its plane: its window shows its document's
// image fitted and centred, black around it, and reports where the image lies.
TEST(MprPalette, EachPaneIsTheViewOfItsPlane) {
  Headless();
  SSource source;
  source.series = AxialStack(kX, kY, kZ, 1.0, 0, 1, Field);
  SMainFrame frame;
  CMprPalette palette(frame);
  ASSERT_TRUE(palette.CreateFloating(nullptr, L"MPR views", {80, 40, 80 + 600, 40 + 500}));
  palette.SetStudyDocument(&kStudy);
  palette.OpenSeries(0, &source);
  ASSERT_EQ(frame.ready.size(), 1u);
  ASSERT_TRUE(palette.LoadSeries(static_cast<const IMprSourceSeries*>(frame.ready[0].second)));
  ASSERT_TRUE(palette.GetSplitterWindow());
  for (int arrangement : {0, 1}) {
    // The arrangement is set through the splitter window this time, not through the layout's
    // field.
    palette.GetSplitterWindow()->SetArrangement(arrangement, true);
    palette.RelayoutPanes();
    ui::testkit::PumpPending();
    for (int i = 0; i < 4; ++i) {
      CMprView* view = palette.GetView(i);
      ASSERT_TRUE(view) << i;
      EXPECT_EQ(view->GetPlane(), i);
      EXPECT_EQ(view->GetWorkspace(), static_cast<CMprPaletteImpl*>(&palette));
      CMprDoc* doc = view->GetMprDocument();
      ASSERT_EQ(doc, palette.GetViewDocument(i)) << i;
      ASSERT_TRUE(doc) << i;
      EXPECT_EQ(palette.GetSplitterWindow()->GetPaneOfView(i), view);
      // The window sits on the splitter's pane.
      ui::Rect placed{}, splitter{};
      ui::GetWindowRect(view->m_hWnd, &placed);
      ui::GetWindowRect(palette.GetSplitterWindow()->m_hWnd, &splitter);
      const ui::Rect pane = palette.GetSplitterWindow()->GetPaneRect(i);
      // Both rectangles are in screen coordinates. Subtracting the splitter's corner gives pane
      // coordinates, which holds because the splitter has no border between its window and its
      // client area.
      EXPECT_EQ(placed.left - splitter.left, pane.left) << i;
      EXPECT_EQ(placed.top - splitter.top, pane.top) << i;
      EXPECT_EQ(placed.Width(), pane.Width()) << i;
      EXPECT_EQ(placed.Height(), pane.Height()) << i;
      // Its pixels: the document's grey image fitted, black around.
      std::vector<std::uint8_t> grey;
      int iw = 0, ih = 0;
      ASSERT_TRUE(doc->RenderGrey(grey, iw, ih)) << i;
      const SMprImageArea area = FitImageToPane(iw, ih, pane.Width(), pane.Height());
      const ui::Rect image = view->GetImageRect();
      // The reported rectangle must be the fitted area itself, in the view's own coordinates, with
      // right and bottom exclusive.
      EXPECT_EQ(image, (ui::Rect{area.left, area.top, area.left + area.width, area.top + area.height})) << i;
      const auto png = std::filesystem::temp_directory_path() /
                       ("zor_mprview_" + std::to_string(::getpid()) + "_" + std::to_string(i) + ".png");
      // The capture is the whole top-level window's; the view's part is cut out.
      ASSERT_TRUE(ui::testkit::CaptureWindow(palette.m_hWnd, png.string()));
      scenetest::SPixels whole;
      ASSERT_TRUE(scenetest::ReadPng(png.string(), &whole));
      std::filesystem::remove(png);
      ui::Rect window{};
      ui::GetWindowRect(palette.m_hWnd, &window);
      // Checked before cropping, so that a window reaching beyond the capture fails here instead
      // of being compared with missing pixels.
      ASSERT_LE(placed.right - window.left, whole.width);
      ASSERT_LE(placed.bottom - window.top, whole.height);
      const scenetest::SPixels shot =
          whole.Crop(placed.left - window.left, placed.top - window.top, pane.Width(), pane.Height());
      // Wrong pixels are counted, so a bad view gives one failure with a number and not one for
      // each pixel.
      int off = 0;
      for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
          std::uint32_t want = 0;
          if (x >= area.left && x < area.left + area.width && y >= area.top && y < area.top + area.height) {
            // Each screen pixel takes the image pixel at the rounded-down proportional place. For
            // 48 columns drawn 300 wide, offset 0 reads column 0 and offset 299 reads 299 * 48 /
            // 300 = 47, the last one. The 64-bit product rules out an overflow before the
            // division.
            const int sx = int(std::int64_t(x - area.left) * iw / area.width);
            const int sy = int(std::int64_t(y - area.top) * ih / area.height);
            const std::uint32_t g = grey[std::size_t(sy) * std::size_t(iw) + std::size_t(sx)];
            want = g << 16 | g << 8 | g;
          }
          // The mask drops the top byte, which holds no colour.
          if ((shot.At(x, y) & 0xFFFFFF) != want) ++off;
        }
      EXPECT_EQ(off, 0) << "view " << i << " in arrangement " << arrangement;
    }
  }
  // A refresh of the workspace repaints the views: the coronal view pages to another image.
  {
    CMprView* view = palette.GetView(0);
    CMprDoc* doc = palette.GetViewDocument(0);
    // Cuts out this one view, so a change elsewhere in the window cannot pass for a repaint of it.
    auto shot = [&] {
      const auto file = std::filesystem::temp_directory_path() / ("zor_mprpage_" + std::to_string(::getpid()) + ".png");
      EXPECT_TRUE(ui::testkit::CaptureWindow(palette.m_hWnd, file.string()));
      scenetest::SPixels whole;
      EXPECT_TRUE(scenetest::ReadPng(file.string(), &whole));
      std::filesystem::remove(file);
      ui::Rect window{}, placed{};
      ui::GetWindowRect(palette.m_hWnd, &window);
      ui::GetWindowRect(view->m_hWnd, &placed);
      return whole.Crop(placed.left - window.left, placed.top - window.top, placed.Width(), placed.Height()).px;
    };
    const auto before = shot();
    std::vector<std::uint8_t> was, now;
    int iw = 0, ih = 0;
    ASSERT_TRUE(doc->RenderGrey(was, iw, ih));
    // Picks an index that surely differs from the current one: 0 from any later image, 1 from the
    // first.
    doc->SetCurrentIndex(doc->GetCurrentIndex() > 0 ? 0 : 1);
    ASSERT_TRUE(doc->RenderGrey(now, iw, ih));
    // The two images must differ, or the comparison of the captures below would prove nothing.
    ASSERT_NE(was, now);
    // Changing the index touches the document; the broadcast is what makes the views draw it.
    palette.BroadcastRefresh(nullptr, true);
    ui::testkit::PumpPending();
    EXPECT_NE(shot(), before);
  }
  // The page pane: one viewport; the frame 3 pixels wide in the focus colour while the view has
  // the focus, in the view's frame colour while the pointer is inside, none otherwise.
  {
    CMprView* view = palette.GetView(1);
    CMprPagePane* page = view->GetPagePane();
    ASSERT_TRUE(page);
    page->RebuildViewports();
    EXPECT_EQ(page->GetChildCount(), 1);
    EXPECT_TRUE(page->AreOverlaysShown());
    // The page pane answers from its viewport's flag, so switching that flag off is enough to
    // change its answer.
    view->GetViewport()->overlaysShown = false;
    EXPECT_FALSE(page->AreOverlaysShown());
    // Reads two pixels at half height: column 0 lies in the 3-pixel frame, column 5 is past it.
    // The capture holds red in the high byte and COLORREF holds it in the low one, so the channels
    // are reordered before comparing.
    auto edge = [&](ui::win::COLORREF& at, ui::win::COLORREF& inside) {
      ui::UpdateWindow(view->m_hWnd);
      ui::testkit::PumpPending();
      const auto file = std::filesystem::temp_directory_path() / ("zor_mprframe_" + std::to_string(::getpid()) + ".png");
      ASSERT_TRUE(ui::testkit::CaptureWindow(palette.m_hWnd, file.string()));
      scenetest::SPixels whole;
      ASSERT_TRUE(scenetest::ReadPng(file.string(), &whole));
      std::filesystem::remove(file);
      ui::Rect window{}, placed{};
      ui::GetWindowRect(palette.m_hWnd, &window);
      ui::GetWindowRect(view->m_hWnd, &placed);
      const std::uint32_t e = whole.At(placed.left - window.left, placed.top - window.top + placed.Height() / 2);
      const std::uint32_t i = whole.At(placed.left - window.left + 5, placed.top - window.top + placed.Height() / 2);
      at = ui::win::RGB((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF);
      inside = ui::win::RGB((i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    };
    ui::win::COLORREF at = 0, inside = 0, colour = 0, plain = 0;
    // With neither the focus nor the pointer there is no frame, and the edge pixel read next
    // becomes the reference for the end of the block.
    ASSERT_FALSE(page->GetFrameColour(colour));
    edge(plain, inside);
    ui::SetFocus(view->m_hWnd);
    ASSERT_TRUE(page->GetFrameColour(colour));
    EXPECT_EQ(colour, GetSchemeColor(CMprPagePane::kFocusColour));
    // UpdateWindow paints nothing unless some part is marked invalid, so the view is invalidated
    // before the capture.
    ui::InvalidateRect(view->m_hWnd, nullptr, ui::win::FALSE);
    edge(at, inside);
    EXPECT_EQ(at, GetSchemeColor(CMprPagePane::kFocusColour));
    EXPECT_NE(inside, at);
    // The focus is moved away first, since the focus colour would otherwise hide the effect of the
    // pointer.
    ui::SetFocus(palette.m_hWnd);
    EXPECT_FALSE(page->GetFrameColour(colour));
    // The position is packed into lParam, x in the low word and y in the high one, so the pointer
    // is at (10, 10).
    view->SendMessage(ui::win::WM_MOUSEMOVE, 0, ui::win::LPARAM(10 | (10 << 16)));
    EXPECT_TRUE(view->IsMouseInside());
    ASSERT_TRUE(page->GetFrameColour(colour));
    EXPECT_EQ(colour, GetSchemeColor(CMprPagePane::kFrameColour));
    edge(at, inside);
    EXPECT_EQ(at, GetSchemeColor(CMprPagePane::kFrameColour));
    view->SendMessage(ui::win::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(view->IsMouseInside());
    EXPECT_FALSE(page->GetFrameColour(colour));
    edge(at, inside);
    // Once the pointer has left, the edge must return to exactly the pixel seen before any frame
    // was drawn.
    EXPECT_EQ(at, plain);
    // In Multi Oblique MPR the plane views take their own frame colour, the Target the common one.
    palette.SetMode(CMprPaletteImpl::kMultiOblique);
    EXPECT_EQ(view->GetFrameColourId(), CMprPagePane::kObliqueFrameColour);
    EXPECT_EQ(palette.GetView(3)->GetFrameColourId(), CMprPagePane::kFrameColour);
    palette.SetMode(CMprPaletteImpl::kStandard);
    EXPECT_EQ(view->GetFrameColourId(), CMprPagePane::kFrameColour);
  }
  // The Target's scaled bitmap: the whole image stretched over the graphic (no border), its mean
  // kept; the other views draw nothing this way.
  {
    CMprSliceImageGraphic* target = palette.GetView(3)->GetViewport()->GetImagePane();
    const ui::Size size = target->GetSize();
    ASSERT_GT(size.cx, 0);
    ui::win::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = size.cx;
    // A negative height makes the bitmap run from the top down, so px[0] is the upper left pixel.
    // At 32 bits a row needs no padding, and the pixels form one continuous array.
    bi.bmiHeader.biHeight = -size.cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const ui::win::HDC memory = ui::CreateCompatibleDC(nullptr);
    const ui::win::HBITMAP bitmap = ui::CreateDIBSection(memory, &bi, ui::win::DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bitmap && bits);
    auto* px = static_cast<std::uint32_t*>(bits);
    // Magenta is not a grey, so each pixel that drawing leaves untouched is caught by the notGrey
    // count below.
    std::fill(px, px + std::size_t(size.cx) * std::size_t(size.cy), 0xFF00FFu);
    const ui::win::HGDIOBJ old = ui::SelectObject(memory, bitmap);
    ui::Dc dc;
    dc.Attach(memory);
    // A plane view has to refuse and leave the bitmap alone; the first pixel still being magenta
    // shows that nothing was drawn there.
    EXPECT_FALSE(palette.GetView(0)->GetViewport()->GetImagePane()->DrawScaledBitmap(&dc));
    EXPECT_EQ(px[0], 0xFF00FFu);
    EXPECT_TRUE(target->DrawScaledBitmap(&dc));
    // The wrapper lets go of the device context here, because the test releases it itself further
    // down.
    dc.Detach();
    std::vector<std::uint8_t> grey;
    int iw = 0, ih = 0;
    ASSERT_TRUE(palette.GetViewDocument(3)->RenderGrey(grey, iw, ih));
    double want = 0, got = 0;
    for (std::uint8_t g : grey) want += g;
    want /= double(grey.size());
    int notGrey = 0;
    for (std::size_t i = 0; i < std::size_t(size.cx) * std::size_t(size.cy); ++i) {
      const std::uint32_t p = px[i] & 0xFFFFFF;
      if (((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF)) ++notGrey;
      got += p & 0xFF;
    }
    got /= double(size.cx) * size.cy;
    EXPECT_EQ(notGrey, 0);
    // Stretching changes the number of pixels but hardly their average. A black border would pull
    // the mean down, and the tolerance of two grey levels leaves room for the scaling.
    EXPECT_NEAR(got, want, 2.0);
    // The former bitmap is selected back first, since a bitmap cannot be deleted while a device
    // context still holds it.
    ui::SelectObject(memory, old);
    ui::DeleteObject(bitmap);
    ui::DeleteDC(memory);
  }
  // The splitter: its gaps black, the right button's release swallowed, deferred windows gone at
  // the next idle update.
  CMprSplitter& splitter = *palette.GetSplitterWindow();
  palette.GetSplitterWindow()->SetArrangement(0, true);
  palette.RelayoutPanes();
  ui::testkit::PumpPending();
  const auto png = std::filesystem::temp_directory_path() / ("zor_mprsplit_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(ui::testkit::CaptureWindow(palette.m_hWnd, png.string()));
  scenetest::SPixels whole;
  ASSERT_TRUE(scenetest::ReadPng(png.string(), &whole));
  std::filesystem::remove(png);
  ui::Rect window{}, placed{};
  ui::GetWindowRect(palette.m_hWnd, &window);
  ui::GetWindowRect(splitter.m_hWnd, &placed);
  const scenetest::SPixels shot =
      whole.Crop(placed.left - window.left, placed.top - window.top, placed.Width(), placed.Height());
  const ui::Rect p0 = splitter.GetPaneRect(0), p1 = splitter.GetPaneRect(1);
  // Makes sure there is a gap at all, so that column p0.right belongs to it and not to the next
  // pane.
  ASSERT_LT(p0.right, p1.left);
  // A rectangle's right edge is exclusive, so p0.right is the first column of the gap. Every
  // seventh row is enough to sample it.
  for (int y = 0; y < p0.bottom; y += 7) EXPECT_EQ(shot.At(p0.right, y) & 0xFFFFFF, 0u) << y;
  // A result of 0 means handled.
  EXPECT_EQ(splitter.SendMessage(ui::win::WM_RBUTTONUP, 0, 0), 0);
  auto doomed = std::make_unique<ui::Window>();
  ASSERT_TRUE(doomed->CreateEx(0, ui::RegisterWndClass(0), L"old pane", ui::win::WS_CHILD, 0, 0, 10, 10,
                               splitter.m_hWnd, nullptr));
  // The handle is noted now because the object is moved into the splitter, which owns it from then
  // on.
  const ui::Hwnd doomedWindow = doomed->m_hWnd;
  splitter.AddDeferred(std::move(doomed));
  EXPECT_EQ(splitter.DeferredCount(), 1u);
  // The idle message is sent by hand. It both empties the list and destroys the window, which is
  // why the handle is checked afterwards.
  splitter.SendMessage(ui::win::WM_IDLEUPDATECMDUI, 0, 0);
  EXPECT_EQ(splitter.DeferredCount(), 0u);
  EXPECT_FALSE(ui::IsWindow(doomedWindow));
  // Pane addressing by column and row; a replaced pane's window is hidden.
  EXPECT_EQ(splitter.GetPaneAt(1, 1), palette.GetView(3));
  EXPECT_EQ(splitter.GetPaneAt(2, 0), nullptr);
  EXPECT_EQ(splitter.GetPaneOfView(7), nullptr);
}

// The splitter window alone at 401 × 301: its pane windows are moved to the layout's
// rectangles; one view shown alone takes the client area and hides the others; expanding
// computes the panes over the given area and moves nothing.
TEST(MprPalette, SplitterWindowPlacesItsPanes) {
  Headless();
  ui::Window host;
  // A popup without a border or caption, so its client area is the full 401 × 301.
  ASSERT_TRUE(host.CreateEx(0, ui::RegisterWndClass(0), L"splitter host", ui::win::WS_POPUP | ui::win::WS_VISIBLE, 30,
                            30, 401, 301, nullptr, nullptr));
  SMprSplitterLayout layout;
  CMprSplitter splitter(layout);
  ASSERT_TRUE(splitter.Create(&host, ui::win::WS_CHILD | ui::win::WS_VISIBLE | ui::win::WS_BORDER, 7));
  // The border is asked for above and must be gone: with it the client area would be smaller than
  // the window, and the rectangles expected below would not fit.
  EXPECT_EQ(ui::GetWindowLong(splitter.m_hWnd, ui::win::GWL_STYLE) & ui::win::WS_BORDER, 0);
  ui::MoveWindow(splitter.m_hWnd, 0, 0, 401, 301, ui::win::TRUE);
  ui::Window panes[4];
  for (int i = 0; i < 4; ++i) {
    // The panes start as hidden children of the host. Handing them over below makes the splitter
    // their parent, and their being visible later is therefore its doing.
    ASSERT_TRUE(panes[i].CreateEx(0, ui::RegisterWndClass(0), L"pane", ui::win::WS_CHILD, 0, 0, 5, 5, host.m_hWnd,
                                  nullptr));
    splitter.SetPaneOfView(i, &panes[i]);
    EXPECT_EQ(ui::GetParent(panes[i].m_hWnd), splitter.m_hWnd);
  }
  // Gives a pane's place relative to the splitter, so the result can be compared with the layout
  // functions directly.
  auto placed = [&](int i) {
    ui::Rect r{};
    ui::GetWindowRect(panes[i].m_hWnd, &r);
    ui::Rect s{};
    ui::GetWindowRect(splitter.m_hWnd, &s);
    return ui::Rect{r.left - s.left, r.top - s.top, r.right - s.left, r.bottom - s.top};
  };
  // The 2×2 arrangement comes last on purpose of the order: the checks for column, row and
  // expansion below rely on it.
  for (int arrangement : {1, 0}) {
    splitter.SetArrangement(arrangement, true);
    ui::Rect want[4];
    (arrangement == 0 ? MprLayout2x2 : MprLayout3Plus1)(ui::Rect{0, 0, 401, 301}, 1, want);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(placed(i), want[i]) << arrangement << " " << i;
      EXPECT_TRUE(ui::IsWindowVisible(panes[i].m_hWnd));
    }
  }
  // The return value tells whether a view now stands alone: true on the first call, false when the
  // second brings the four back. A number that names no view gives false as well.
  EXPECT_TRUE(splitter.ToggleSingle(1));
  EXPECT_EQ(placed(1), (ui::Rect{0, 0, 401, 301}));
  for (int i : {0, 2, 3}) EXPECT_FALSE(ui::IsWindowVisible(panes[i].m_hWnd)) << i;
  EXPECT_FALSE(splitter.ToggleSingle(1));
  EXPECT_TRUE(ui::IsWindowVisible(panes[0].m_hWnd));
  EXPECT_FALSE(splitter.ToggleSingle(9));
  // Replacing a pane hides the old window.
  ui::Window other;
  ASSERT_TRUE(other.CreateEx(0, ui::RegisterWndClass(0), L"other", ui::win::WS_CHILD, 0, 0, 5, 5, host.m_hWnd,
                             nullptr));
  // Column 0 in row 1 is view 2, so the window hidden is panes[2], and asking for view 2 gives the
  // new one.
  splitter.SetPaneAt(0, 1, &other);
  EXPECT_FALSE(ui::IsWindowVisible(panes[2].m_hWnd));
  EXPECT_EQ(splitter.GetPaneOfView(2), &other);
  // Expanded over a larger area: the rectangles follow it, the windows stay.
  const ui::Rect before = placed(3);
  // Here the layout and the windows part: the pane rectangles follow the 801 × 601 area, while the
  // window of view 3 keeps its old place. The second call returns false because the expansion has
  // ended.
  EXPECT_TRUE(splitter.ToggleExpanded(ui::Rect{0, 0, 801, 601}));
  ui::Rect want[4];
  MprLayout2x2(ui::Rect{0, 0, 801, 601}, 1, want);
  EXPECT_EQ(splitter.GetPaneRect(3), want[3]);
  EXPECT_EQ(placed(3), before);
  EXPECT_FALSE(splitter.ToggleExpanded(ui::Rect{0, 0, 801, 601}));
  // Destroying the host takes the child windows with it while their C++ objects still exist.
  host.DestroyWindow();
}

// A plain window stands in for the edit field, since the writers are checked by the window's text.
// The steps build on each other: each one starts from the text the one before has left.
TEST(MprPalette, EditWritersRewriteOnlyAnotherValue) {
  Headless();
  plat::ui::Window field;
  ASSERT_TRUE(field.CreateEx(0, ui::RegisterWndClass(0), L"5", ui::win::WS_POPUP, 0, 0, 80, 20, nullptr, nullptr));
  SetEditInt(field.m_hWnd, 5, true);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"5");
  // The last argument decides how zero looks: true leaves the field blank, false writes "0".
  SetEditInt(field.m_hWnd, 0, true);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"");
  SetEditInt(field.m_hWnd, 0, false);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"0");
  ui::SetWindowText(field.m_hWnd, L"2.50");
  // With the last argument true the field is compared by value, so "2.50" already shows 2.5 and
  // the user's spelling stays. With false the text is written anew as "2.5".
  SetEditDouble(field.m_hWnd, 2.5, true, true);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"2.50");  // shows the value already
  SetEditDouble(field.m_hWnd, 2.5, true, false);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"2.5");
  SetEditDouble(field.m_hWnd, 0, true, true);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"");
  // The field is blank at this point, and a blank does not count as showing zero, so "0.0" is
  // written although equal values are to be left alone.
  SetEditDouble(field.m_hWnd, 0, false, true);
  EXPECT_EQ(ui::GetWindowText(field.m_hWnd), L"0.0");
  field.DestroyWindow();
}

}  // namespace
