// Cross-reference lines: the view's graphic follows the display switch and the current line,
// the print page's draws every shown stored line with its label, grey-scale lines are white
// over a black border, printers never get lines thinner than 2.
#include "viewer/annotations/cross_reference_graphic.h"

#include <gtest/gtest.h>

#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::Canvas;

struct FakeImage : ICrossReferenceImage {
  bool HasImage() override { return true; }
  double GetZoom() override { return zoom; }
  bool GetCurrentCrossReference(SCrossReference& out) override {
    out = current;
    return hasCurrent;
  }
  const std::vector<SCrossReference>& GetCrossReferences() override { return stored; }
  ui::Point GetLabelOffset(int index) override { return ui::Point{10 + 40 * index, 5}; }
  double zoom = 2;
  bool hasCurrent = true;
  SCrossReference current;
  std::vector<SCrossReference> stored;
};

struct FakeView : ICrossReferenceView {
  bool IsCrossReferenceDisplayOn() override { return on; }
  double GetLineWidth() override { return width; }
  bool IsPrinting() override { return printing; }
  bool IsGrayscale() override { return grey; }
  w::LOGFONT GetCrossReferenceLabelFont() override {
    w::LOGFONT f;
    f.lfHeight = -12;
    std::wcsncpy(f.lfFaceName, L"Arial", w::LF_FACESIZE - 1);
    return f;
  }
  bool on = true, printing = false, grey = false;
  double width = 1;
};

SCrossReference Line(double x1, double y1, double x2, double y2, bool shown = true) {
  SCrossReference r;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.set = true;
  r.enabled = shown;
  r.text = L"S2";
  return r;
}

TEST(CrossReference, ViewLineFollowsTheSwitchAndTheCurrentLine) {
  FakeImage image;
  FakeView view;
  image.current = Line(10, 40, 90, 40);
  cfc::ref<CCrossReferenceGraphic> g(new CCrossReferenceGraphic);
  g->SetRect(ui::Rect{0, 0, 200, 200});
  g->SetImageEnvelope(&image);
  g->SetCrossReferenceView(&view);
  Canvas canvas(200, 200);
  g->Draw(&canvas.dc);
  // Zoom 2: the line runs along y = 80 from x = 20 to 180, yellow.
  EXPECT_EQ(canvas.At(100, 80), w::RGB(255, 255, 0));
  EXPECT_EQ(canvas.At(19, 80), w::RGB(0, 0, 0));
  EXPECT_EQ(canvas.Count(w::RGB(255, 255, 0)), 160);
  view.on = false;
  canvas.Clear(0);
  g->Draw(&canvas.dc);
  EXPECT_EQ(canvas.Count(w::RGB(255, 255, 0)), 0);
  // Grey-scale: white over a black border two pixels wider; printers draw at least 2 wide.
  view.on = true;
  view.grey = true;
  view.printing = true;
  canvas.Clear(w::RGB(128, 128, 128));
  g->Draw(&canvas.dc);
  EXPECT_EQ(canvas.At(100, 80), w::RGB(255, 255, 255));
  int white = 0, black = 0;
  for (int y = 74; y < 86; ++y) {
    white += canvas.At(100, y) == w::RGB(255, 255, 255);
    black += canvas.At(100, y) == w::RGB(0, 0, 0);
  }
  EXPECT_EQ(white, 2);
  EXPECT_EQ(black, 2);
  // No current line: nothing.
  image.hasCurrent = false;
  canvas.Clear(0);
  g->Draw(&canvas.dc);
  EXPECT_EQ(canvas.Count(w::RGB(255, 255, 255)), 0);
}

TEST(CrossReference, PrintPageDrawsShownStoredLinesWithLabels) {
  FakeImage image;
  FakeView view;
  view.on = false;  // the print variant does not ask
  image.zoom = 1;
  image.stored = {Line(10.4, 20, 150.6, 20), Line(10, 60, 150, 60, false), Line(10, 100, 150, 100)};
  cfc::ref<CPPCrossReferenceGraphic> g(new CPPCrossReferenceGraphic);
  g->SetImageEnvelope(&image);
  g->SetCrossReferenceView(&view);
  g->SetRect(ui::Rect{0, 0, 200, 200});
  g->RebuildLabels();
  ASSERT_EQ(g->GetChildCount(), 2);  // the hidden one has no label
  EXPECT_EQ(dynamic_cast<CCrossRefLabel*>(g->GetChild(1))->GetIndex(), 2);
  g->SetRect(ui::Rect{30, 30, 230, 230});
  EXPECT_EQ(g->GetChild(1)->GetPosition(), (ui::Point{90, 5}));
  g->SetRect(ui::Rect{0, 0, 200, 200});
  Canvas canvas(200, 200);
  g->Draw(&canvas.dc);
  EXPECT_EQ(canvas.At(80, 20), w::RGB(255, 255, 0));
  EXPECT_EQ(canvas.At(10, 20), w::RGB(255, 255, 0));  // 10.4 rounds to 10
  EXPECT_NE(canvas.At(80, 60), w::RGB(255, 255, 0));
  EXPECT_EQ(canvas.At(80, 100), w::RGB(255, 255, 0));
}

}  // namespace
