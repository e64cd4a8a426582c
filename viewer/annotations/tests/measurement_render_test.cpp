// The measurement graphics shown in a headless graphic view, plain, highlighted and on a
// grey-scale screen, against the PNG references in tests/data/renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

// The whole file as a string. A file that cannot be opened gives an empty string, so a missing
// reference shows up as a difference and not as an exception.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

GraffityList Records() {
  GraffityList list;
  CGraffity e;
  e.type[0] = 1;
  e.type[1] = 3;
  // An ellipse around (110, 120) with half axes 70 and 35, turned by 25 degrees. The long axis
  // runs along (c, s), from about (46.6, 90.4) to (173.4, 149.6); the short one runs along (s,
  // -c), which is perpendicular to it because c*s - s*c is 0.
  const double t = 25 * std::numbers::pi / 180;
  const double c = std::cos(t), s = std::sin(t);
  CEllipseGraffityGraphic::SetAxisPoints(e, S2dPoint{110 - 70 * c, 120 - 70 * s},
                                         S2dPoint{110 + 70 * c, 120 + 70 * s},
                                         S2dPoint{110 + 35 * s, 120 - 35 * c},
                                         S2dPoint{110 - 35 * s, 120 + 35 * c});
  e.textLocation[0] = 150;
  e.textLocation[1] = 210;
  e.value = L"A: 7.70 cm\u00b2";
  list.push_back(e);
  CGraffity a;
  a.type[0] = 1;
  a.type[1] = 8;
  const int pts[8] = {260, 200, 420, 120, 300, 40, 440, 210};
  std::copy(pts, pts + 8, a.points);
  a.textLocation[0] = 400;
  a.textLocation[1] = 180;
  a.value = L"62 \u00b0";
  a.color = w::RGB(0, 200, 255);
  list.push_back(a);
  return list;
}

// A cardio-thoracic ratio and a free-hand region.
GraffityList RatioAndRegion() {
  GraffityList list;
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 12;
  const int xs[4] = {30, 80, 170, 230};
  // Entry i pairs (x, 40) in points with (x + 12, 240) in precise. For i = 1 these are (80, 40)
  // and (92, 240) with the midpoint (86, 140); the test's ContainsPoint(82, 140) is aimed 4 pixels
  // to the left of it.
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = xs[i];
    r.points[2 * i + 1] = 40;
    r.precise[2 * i] = xs[i] + 12;
    r.precise[2 * i + 1] = 240;
  }
  r.textLocation[0] = 130;
  r.textLocation[1] = 20;
  r.value = L"CTR: 53.3%";
  list.push_back(r);
  CGraffity f;
  f.type[0] = 1;
  f.type[1] = 9;
  // Nine points, 40 degrees apart, around (380, 120). Since 3t advances by 120 degrees a step, the
  // radius cycles through 55, about 68 and about 42, which gives three lobes. The first point is
  // not repeated at the end.
  for (int i = 0; i < 9; ++i) {
    const double t = 2 * std::numbers::pi * i / 9;
    const double radius = 55 + 15 * std::sin(3 * t);
    f.spline.AddPoint(S2dPoint{380 + radius * std::cos(t), 120 + radius * std::sin(t)});
  }
  f.textLocation[0] = 400;
  f.textLocation[1] = 215;
  f.value = L"A: 1.10 cm\u00b2";
  f.color = w::RGB(0, 255, 0);
  list.push_back(f);
  return list;
}

TEST(MeasureRender, PlainHighlightedAndGreyScale) {
  struct Case {
    const char* name;
    bool highlighted, grey;
  };
  for (const Case& k : {Case{"measure-plain", false, false}, Case{"measure-highlighted", true, false},
                        Case{"measure-grey", true, true}, Case{"measure2-plain", false, false},
                        Case{"measure2-highlighted", true, false},
                        Case{"measure2-grey", true, true}}) {
    SCOPED_TRACE(k.name);
    // The hook is global and stays set between iterations, so each case installs its own answer
    // before its window exists. The lambda holds a copy of k.
    SetGrayscaleDisplayTest([k](ui::Hwnd) { return k.grey; });
    ui::Window host;
    host.CreateEx(0, ui::RegisterWndClass(0), L"measure host", w::WS_POPUP | w::WS_VISIBLE, 30,
                  30, 500, 260, nullptr, nullptr);
    auto* view = new CGraphicView;
    view->Create(nullptr, L"measure view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 500, 260},
                 &host, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(500, 260, false);
    // rfind with position 0 is a prefix test: "measure2-plain" takes the ratio and the region,
    // "measure-plain" the ellipse and the angle.
    GraffityList list = std::string(k.name).rfind("measure2", 0) == 0 ? RatioAndRegion() : Records();
    // The owner works on this list itself, so the list is declared first and outlives it.
    CGraffityListOwner owner(list);
    CFakeMeasurementView measureView;
    cfc::ref<CTextLabelGraphic> pane(new CTextLabelGraphic);
    view->GetRoot()->AddChild(pane.get());
    pane->SetRect(ui::Rect{0, 0, 500, 260});
    pane->SetImage(nullptr, &owner);
    pane->SetView(&measureView);
    pane->SetFactory(&CreateMeasurementGraphic);
    // Makes one child graphic for each record, using the owner, view and factory set just above,
    // so it has to come after them. The children keep the order of the records: child 0 is the
    // ellipse or the ratio.
    pane->RebuildMeasurements();
    ASSERT_EQ(pane->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
      auto* g = dynamic_cast<CMeasurementGraphic*>(pane->GetChild(i));
      g->SetHighlighted(k.highlighted);
      // The ratio shows the handles of the line under the mouse.
      if (k.highlighted && i == 0 && dynamic_cast<CCTRGraffityGraphic*>(g))
        g->ContainsPoint(82, 140);
    }
    // Highlighting was changed after the children were made, so the view is repainted at once, and
    // pending messages are handled before the window is captured.
    view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_UPDATENOW);
    ui::testkit::PumpPending();
    // The process id keeps test processes that run at the same time from overwriting each other's
    // captures.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-measure-render-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / (std::string(k.name) + ".png")).string();
    ASSERT_TRUE(ui::testkit::CaptureWindow(host.m_hWnd, file));
    const std::string reference = std::string(ZOR_TEST_DATA) + "/renders/" + k.name + ".png";
    // With the variable set, the capture replaces the reference and nothing is compared, so such a
    // run cannot find a difference in the picture.
    if (std::getenv("ZOR_WRITE_REFERENCES")) {
      std::filesystem::copy_file(file, reference,
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      // The encoded PNG files are compared, not decoded pixels. One changed byte fails the case,
      // and there is no tolerance for small colour differences.
      const bool same = Bytes(file) == Bytes(reference);
      if (!same)
        std::filesystem::copy_file(file, dir / (std::string("actual-") + k.name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
      EXPECT_TRUE(same) << k.name << " differs from " << reference << " (render " << file << ")";
    }
    // The pane was given the addresses of owner and measureView, which end with this iteration, so
    // it leaves the scene while both still exist.
    view->GetRoot()->RemoveChild(pane.get());
    host.DestroyWindow();
    ui::testkit::PumpPending();
  }
  // Removes the last case's answer, which would otherwise make later tests in this process see a
  // grey-scale screen.
  SetGrayscaleDisplayTest(nullptr);
}

}  // namespace
