// Semi-transparent graphics: the constant alphas, both blending paths against python3's blend
// of the same content and background, opaque cases, and the hover highlight's 40-pixel margin
// through the presenter's input.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/semi_transparent.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::Canvas;
namespace kit = plat::ui::testkit;

// Fills itself with one known colour, so a different colour on the canvas comes from the blending
// in the base class.
class CFilled : public CSemiTransparentGraphic {
 public:
  CFilled(int transparency, bool highlight) : CSemiTransparentGraphic(transparency, highlight) {}
  void OnDraw(ui::Dc* dc) override {
    const ui::Size s = GetSize();
    w::HBRUSH b = ui::CreateSolidBrush(w::RGB(250, 20, 90));
    const ui::Rect r{0, 0, s.cx, s.cy};
    ui::FillRect(*dc, &r, b);
    ui::DeleteObject(b);
  }
};

TEST(SemiTransparent, ConstantAlphas) {
  // The alpha is (100 - t) * 255 / 100 + 0.5, cut to a whole number: 50 gives 128, 1 gives 252.95
  // and so 252, 99 gives 3.05 and so 3.
  const int cases[][2] = {{50, 128}, {1, 252}, {99, 3}, {20, 204}};
  for (const auto& c : cases) EXPECT_EQ(ConstantAlphaOf(c[0]), c[1]) << c[0];
}

// Both paths give python3's (content * a + background * (255 - a)) // 255; outside 1..99 and
// while highlighted the content is drawn as it is.
TEST(SemiTransparent, BlendEqualsPythonOnBothPaths) {
  // The script takes the transparencies in the same order as the loop below, because the answers
  // are compared as one string. For 50 the red is (250 * 128 + 40 * 127) // 255 = 145.
  const std::string expected = annotation_test::RunPython(
      "import sys\n"
      "out=[]\n"
      "for t in (50,1,99,0,100):\n"
      "  a=int((100-t)*255/100+0.5)\n"
      "  if t<1 or t>99: a=255\n"
      "  c=(250,20,90); b=(40,160,220)\n"
      "  out.append(','.join(str((x*a+y*(255-a))//255) for x,y in zip(c,b)))\n"
      "open(sys.argv[1],'w').write(' '.join(out))\n",
      "blend");
  for (bool hand : {false, true}) {
    SCOPED_TRACE(hand);
    // The switch outlasts the test, so both tests that use it set it back to false at the end.
    // They check with EXPECT, as a failing ASSERT would return before that.
    SetHandComposition(hand);
    std::string got;
    for (int t : {50, 1, 99, 0, 100}) {
      // A fresh canvas for each transparency, as blending over an earlier result would change the
      // background.
      Canvas canvas(60, 40);
      canvas.Clear(w::RGB(40, 160, 220));
      cfc::ref<CFilled> g(new CFilled(t, true));
      g->SetRect(ui::Rect{10, 5, 50, 35});
      g->Draw(&canvas.dc);
      const w::COLORREF c = canvas.At(30, 20);
      if (!got.empty()) got += " ";
      got += std::to_string(w::GetRValue(c)) + "," + std::to_string(w::GetGValue(c)) + "," +
             std::to_string(w::GetBValue(c));
      EXPECT_EQ(canvas.At(5, 2), w::RGB(40, 160, 220));  // outside stays
    }
    EXPECT_EQ(got, expected);
    // With the highlight on, transparency 50 must leave the colour unmixed.
    Canvas canvas(60, 40);
    canvas.Clear(w::RGB(40, 160, 220));
    cfc::ref<CFilled> g(new CFilled(50, true));
    g->SetRect(ui::Rect{10, 5, 50, 35});
    g->SetHighlighted(true);
    g->Draw(&canvas.dc);
    EXPECT_EQ(canvas.At(30, 20), w::RGB(250, 20, 90));
  }
  SetHandComposition(false);
}

// Draws nothing of its own, so the colour in the picture comes from its child alone.
class CFilledGroup : public CSemiTransparentGroupGraphic {
 public:
  explicit CFilledGroup(int transparency) : CSemiTransparentGroupGraphic(transparency, true) {}
  void OnDraw(ui::Dc*) override {}
};

// The group variant blends its children the same way on both paths.
TEST(SemiTransparent, GroupBlendsItsChildren) {
  for (bool hand : {false, true}) {
    SetHandComposition(hand);
    Canvas canvas(80, 60);
    canvas.Clear(w::RGB(40, 160, 220));
    cfc::ref<CFilledGroup> group(new CFilledGroup(50));
    group->SetRect(ui::Rect{10, 10, 70, 50});
    // Transparency 0 draws the child as it is, so the mixing comes from the group's 50 alone.
    cfc::ref<CFilled> child(new CFilled(0, false));
    group->AddChild(child.get());
    // Relative to the group: on the canvas the child covers 15 to 40 both ways, which holds the
    // probe at (20, 20); the probe at (2, 2) lies outside the group.
    child->SetRect(ui::Rect{5, 5, 30, 30});
    group->Draw(&canvas.dc);
    const int a = ConstantAlphaOf(50);
    const auto mix = [a](int c, int b) { return (c * a + b * (255 - a)) / 255; };
    EXPECT_EQ(canvas.At(20, 20), w::RGB(mix(250, 40), mix(20, 160), mix(90, 220))) << hand;
    EXPECT_EQ(canvas.At(2, 2), w::RGB(40, 160, 220));
  }
  SetHandComposition(false);
}

struct HoverScene {
  explicit HoverScene(bool enabled) {
    window.CreateEx(0, ui::RegisterWndClass(0), L"hover", w::WS_POPUP | w::WS_VISIBLE, 20, 20,
                    500, 300, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"hover view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 500, 300},
                 &window, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(500, 300, false);
    graphic = new CFilled(50, enabled);
    view->GetRoot()->AddChild(graphic.get());
    graphic->SetRect(ui::Rect{100, 100, 200, 160});
    kit::PumpPending();
  }
  ~HoverScene() {
    view->GetRoot()->RemoveChild(graphic.get());
    window.DestroyWindow();
    kit::PumpPending();
  }
  // Goes through the simulated pointer, which works in screen points, and waits until the move has
  // been handled.
  void MoveTo(int x, int y) {
    kit::MouseMove(kit::ScreenPoint(view->m_hWnd, ui::Point{x, y}));
    kit::PumpPending();
  }
  ui::Window window;
  CGraphicView* view = nullptr;
  cfc::ref<CFilled> graphic;
};

TEST(SemiTransparent, HighlightWithinFortyPixels) {
  {
    HoverScene scene(true);
    // The graphic spans x 100 to 200, so 199 is its last column: 41 pixels beyond it is too far,
    // 39 is near enough, and moving out to 45 takes the highlight away again.
    scene.MoveTo(199 + 41, 130);
    EXPECT_FALSE(scene.graphic->IsHighlighted());
    scene.MoveTo(199 + 39, 130);
    EXPECT_TRUE(scene.graphic->IsHighlighted());
    scene.MoveTo(150, 130);
    EXPECT_TRUE(scene.graphic->IsHighlighted());
    scene.MoveTo(199 + 45, 130);
    EXPECT_FALSE(scene.graphic->IsHighlighted());
  }
  {
    HoverScene scene(false);
    // With the highlight switched off, even a pointer right over the graphic changes nothing.
    scene.MoveTo(150, 130);
    EXPECT_FALSE(scene.graphic->IsHighlighted());
  }
}

}  // namespace
