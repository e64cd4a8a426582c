// Every drawing-kit operation drawn by a graphic in a headless view, in colour and on a
// grey-scale display, compared with the PNGs in tests/data/renders (ZOR_WRITE_REFERENCES=1
// writes them; a differing render is left as actual-<name>.png beside the capture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using w::RGB;

// Draws each operation in its own 100 x 80 tile on a mid-grey ground.
class CKitSampler : public CGraphic {
 public:
  void OnDraw(ui::Dc* dc) override {
    const ui::Size s = GetSize();
    // The 500 x 240 area holds five tiles across and three down. The ground is painted first,
    // since everything after it draws on top.
    dc->FillSolidRect(0, 0, s.cx, s.cy, RGB(110, 110, 110));
    w::LOGBRUSH lb;
    lb.lbColor = RGB(230, 40, 40);
    const w::HPEN pen =
        ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_SOLID | w::PS_ENDCAP_FLAT, 2, &lb, 0, nullptr);
    const w::HPEN dashed = ui::CreatePen(static_cast<int>(w::PS_DASH), 1, RGB(40, 60, 220));
    const w::HGDIOBJ oldPen = dc->SelectObject(pen);
    // With the null brush selected, shapes drawn with the context's own brush keep the grey ground
    // inside them.
    const w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
    CDrawingKit kit(nullptr, dc, RGB(255, 255, 255));
    kit.DrawLine(10, 10, 90, 70, true);
    kit.DrawArrow(110, 70, 190, 10, 2, true);
    kit.DrawCircle(250, 40, 25, true);
    kit.DrawCross(350, 40, 30, ui::Point{1, 0}, true);
    kit.DrawCrossedLine(410, 20, 490, 60, true);
    kit.DrawEllipse(10, 90, 90, 150, true);
    kit.DrawRectangle(110, 90, 190, 150, false);
    kit.FillRect(ui::Rect{220, 100, 280, 140}, RGB(40, 40, 200));
    kit.DrawTarget(350, 120, true);
    const ui::Point polygon[] = {{410, 90}, {490, 110}, {460, 150}, {420, 140}};
    kit.DrawPolygon(polygon, 4, true);
    // Only the polyline is drawn with the dashed pen; the calls before it run with the red one
    // selected.
    dc->SelectObject(dashed);
    const ui::Point polyline[] = {{10, 170}, {60, 230}, {90, 180}, {40, 175}};
    kit.DrawPolyline(polyline, 4, true);
    // DrawText is given no position, so the viewport origin is moved to place each text in its
    // tile. It goes back to (0, 0) afterwards.
    dc->SetViewportOrg(120, 180);
    kit.DrawText(L"Halo text", RGB(0, 255, 0), false, true, nullptr, 0);
    dc->SetViewportOrg(300, 180);
    kit.DrawText(L"Opaque", RGB(255, 200, 0), true, false, nullptr, 0);
    dc->SetViewportOrg(0, 0);
    // The old brush and pen go back in before the deletes, because a GDI pen must not be deleted
    // while it is selected into a device context.
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
    ui::DeleteObject(pen);
    ui::DeleteObject(dashed);
  }
};

// A file that cannot be opened gives an empty string, so a missing reference shows up as a
// difference from the captured PNG.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AnnKitRender, EveryOperationInColourAndGreyScale) {
  for (bool gray : {false, true}) {
    // The display test is replaced before the view exists, so the whole pass draws under one
    // answer. The lambda copies the flag and does not depend on the loop variable.
    SetGrayscaleDisplayTest([gray](ui::Hwnd) { return gray; });
    ui::Window host;
    host.CreateEx(0, ui::RegisterWndClass(0), L"kit host", w::WS_POPUP | w::WS_VISIBLE, 30, 30,
                  500, 240, nullptr, nullptr);
    auto* view = new CGraphicView;
    view->Create(nullptr, L"kit view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 500, 240},
                 &host, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(500, 240, false);
    cfc::ref<CKitSampler> sampler(new CKitSampler);
    view->GetRoot()->AddChild(sampler.get());
    sampler->SetRect(ui::Rect{0, 0, 500, 240});
    // Paints at once instead of waiting for a paint message, so the capture below finds the
    // finished drawing.
    view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_UPDATENOW);
    ui::testkit::PumpPending();
    const std::string name = gray ? "kit-grey" : "kit-colour";
    // The process id in the name keeps test runs at the same time apart. The folder is left in
    // place, so a differing render can be looked at afterwards.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-annkit-render-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / (name + ".png")).string();
    ASSERT_TRUE(ui::testkit::CaptureWindow(host.m_hWnd, file));
    const std::string reference = std::string(ZOR_TEST_DATA) + "/renders/" + name + ".png";
    // The variable only has to exist, whatever its value. In this mode the capture replaces the
    // reference and nothing is compared.
    if (std::getenv("ZOR_WRITE_REFERENCES")) {
      std::filesystem::copy_file(file, reference,
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      // The comparison is of file bytes, not pixels, so a PNG encoded differently counts as a
      // difference even when the picture is the same.
      const bool same = Bytes(file) == Bytes(reference);
      if (!same)
        std::filesystem::copy_file(file, dir / ("actual-" + name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
      // A difference does not end the test: the host is still destroyed, and the grey pass still
      // runs after a failed colour pass.
      EXPECT_TRUE(same) << name << " differs from " << reference << " (render " << file << ")";
    }
    host.DestroyWindow();
    ui::testkit::PumpPending();
  }
  // The replaced display test is global to the process, so it is cleared for the tests that
  // follow.
  SetGrayscaleDisplayTest(nullptr);
}

}  // namespace
