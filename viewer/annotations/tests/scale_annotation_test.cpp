// The ruler in a headless graphic view: its preferred size, its four placements, and the base
// line and ticks measured by a python3 script in the captured PNG.
#include "viewer/annotations/scale_annotation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/fake_image.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

class CBlack : public CGraphic {
 public:
  void OnDraw(ui::Dc* dc) override {
    const ui::Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, s.cy, w::RGB(0, 0, 0));
  }
};

// Window, view, ground and pane share one size, so a point on the pane is the same point in the
// view. The provider holds the address of image, so a test can change spacing or zoom without
// building a new scene.
struct RulerView {
  RulerView(int width, int height, double zoom) : provider(&image) {
    // At 0.5 mm a pixel, 10 cm are 200 image pixels and the 5 mm from one tick to the next are 10.
    image.ps0 = image.ps1 = 0.5;
    image.zoom = zoom;
    host.CreateEx(0, ui::RegisterWndClass(0), L"ruler host", w::WS_POPUP | w::WS_VISIBLE, 50, 50,
                  width, height, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"ruler view", w::WS_CHILD | w::WS_VISIBLE,
                 ui::Rect{0, 0, width, height}, &host, 1);
    view->OnInitialUpdate();
    ui::testkit::PumpPending();
    view->GetRoot()->SetContentSize(width, height, false);
    // The black ground joins the root before the pane, so that the white ruler is painted over it.
    cfc::ref<CBlack> ground(new CBlack);
    view->GetRoot()->AddChild(ground.get());
    ground->SetRect(ui::Rect{0, 0, width, height});
    pane = cfc::ref<CAnnotationPane>(new CAnnotationPane(1));
    SAnnotationViewKind kind;
    // The screen resolution in pixels per millimetre: 96 / 25.4 is about 3.78, so 2 mm come to
    // 7.56 pixels.
    kind.pixelsPerMmX = kind.pixelsPerMmY = 96 / 25.4;
    pane->SetViewKind(kind);
    view->GetRoot()->AddChild(pane.get());
    pane->SetRect(ui::Rect{0, 0, width, height});
    pane->SetDataProvider(&provider);
  }
  ~RulerView() {
    if (ui::IsWindow(host.m_hWnd)) host.DestroyWindow();
    ui::testkit::PumpPending();
  }
  // Puts a white ruler alone into one cell of a new template; the cell decides the ruler's
  // direction and the side of its ticks. The graphic may be replaced here, so ask Ruler() again
  // after a call.
  void Show(int column, int row) {
    tmpl = CAnnotationTemplateRef(new CAnnotationTemplate(L"ruler", true, true));
    tmpl->AddToCell(column, row,
                    CAnnotationRef(new CAnnotation(kSizeScaleField, 0, L"Arial", 16, 0xFFFFFF, 0,
                                                   0, false, false)));
    pane->SetTemplate(tmpl.get());
  }
  CScaleAnnotationGraphic* Ruler() {
    for (int i = 0; i < pane->GetChildCount(); ++i)
      if (auto* g = dynamic_cast<CScaleAnnotationGraphic*>(pane->GetChild(i))) return g;
    return nullptr;
  }
  // Repaints at once and drains the queue before the capture, so the picture shows the current
  // template. The process id in the folder name keeps parallel runs apart. A failed capture marks
  // the test but still returns the path.
  std::string Capture(const std::string& name) {
    view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_UPDATENOW);
    ui::testkit::PumpPending();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-ruler-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / (name + ".png")).string();
    EXPECT_TRUE(ui::testkit::CaptureWindow(host.m_hWnd, file));
    return file;
  }
  annotation_test::CFakeImage image;
  CAnnotationDataProvider provider;
  ui::Window host;
  CGraphicView* view = nullptr;
  cfc::ref<CAnnotationPane> pane;
  CAnnotationTemplateRef tmpl;
};

// Runs the script in a shell and returns what it prints, with the line ends cut off for the
// comparison. The path stands in single quotes so that blanks do not split it. If the pipe cannot
// be opened the answer is empty, which matches no case.
std::string Measure(const std::string& png, const char* orientation, const char* direction) {
  const std::string command = std::string("python3 ") + ZOR_TEST_DATA +
                              "/../scripts/measure_ruler.py '" + png + "' " + orientation + " " +
                              direction;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 128> buffer{};
  std::string out;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(AnnScale, TheBaseLineSpansTenCentimetresWithTwentyOneTicks) {
  // Twenty gaps of 10 pixels and the pixel of the last tick make 201; at zoom 2 the gaps are 20
  // pixels wide, which gives 401.
  struct Case {
    double zoom;
    int column, row;
    const char* orientation;
    const char* direction;
    const char* measured;
  };
  const Case cases[] = {
      {1, 1, 0, "horizontal", "down", "201 21"},  // top row: from the left, ticks down
      {2, 1, 0, "horizontal", "down", "401 21"},
      {1, 1, 2, "horizontal", "up", "201 21"},    // bottom row: from the right, ticks up
      {1, 0, 1, "vertical", "right", "201 21"},   // left column: upwards, ticks right
      {1, 2, 1, "vertical", "left", "201 21"},    // right column: downwards, ticks left
  };
  for (const Case& c : cases) {
    RulerView v(700, 700, c.zoom);
    v.Show(c.column, c.row);
    CScaleAnnotationGraphic* ruler = v.Ruler();
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->IsVertical(), c.column != 1);
    // The zoom is part of the name because two cases share cell 1,0 and would otherwise write the
    // same file.
    const std::string png = v.Capture("ruler-" + std::to_string(c.column) +
                                      std::to_string(c.row) + "-" + std::to_string(int(c.zoom)));
    EXPECT_EQ(Measure(png, c.orientation, c.direction), c.measured)
        << "cell " << c.column << "," << c.row << " zoom " << c.zoom << " " << png;
  }
}

TEST(AnnScale, PreferredSizeFollowsSpacingZoomAndPlacement) {
  RulerView v(700, 700, 1);
  v.Show(1, 0);
  CScaleAnnotationGraphic* ruler = v.Ruler();
  ASSERT_NE(ruler, nullptr);
  // 21 steps of 10 image pixels; thickness trunc(2 mm at 96 dpi) = 7.
  EXPECT_EQ(ruler->ComputeSize(), (ui::Size{210, 7}));
  // The size is computed from the image at the time of the call, so no new Show is needed. The
  // thickness is truncated before zooming: 7 * 2 = 14, whereas 7.56 * 2 would give 15.
  v.image.zoom = 2;
  EXPECT_EQ(ruler->ComputeSize(), (ui::Size{420, 14}));
  v.image.ps1 = 0;
  EXPECT_EQ(ruler->ComputeSize(), (ui::Size{0, 14})) << "no spacing: no length";
  v.image.ps1 = 0.5;
  v.image.zoom = 1;
  v.Show(0, 1);
  EXPECT_EQ(v.Ruler()->ComputeSize(), (ui::Size{7, 210}));
  EXPECT_FALSE(v.Ruler()->IsMirrored());
  // In a corner cell the column decides: bottom right gives an upright ruler, not a flat one.
  v.Show(2, 2);
  EXPECT_TRUE(v.Ruler()->IsVertical());
  EXPECT_TRUE(v.Ruler()->IsMirrored());
  v.Show(1, 2);
  EXPECT_FALSE(v.Ruler()->IsVertical());
  EXPECT_TRUE(v.Ruler()->IsMirrored());
}

}  // namespace
