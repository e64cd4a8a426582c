/*
 * Runs anchor and measurement records through a real label host and checks what reaches the
 * drawing helpers. A pane fixture turns its record list into child graphics through the factory
 * and draws them, while a double installed as the global helper keeps copies of the drawing
 * structures. The tests then compare those copies, or the list left after a deletion, with values
 * worked out from spacing and zoom.
 */
#include "viewer/annotations/anchor_graphics.h"

#include <gtest/gtest.h>

#include <vector>

#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/model/slice.h"

namespace {

// Installs itself on construction and sets the global helper back to null on destruction, so it
// has to be alive whenever a pane draws, and two of them must not overlap.
struct HelpersDouble : IAnchorDrawingHelpers {
  HelpersDouble() { SetAnchorDrawingHelpers(this); }
  ~HelpersDouble() override { SetAnchorDrawingHelpers(nullptr); }
  void DrawAnchor(plat::ui::Dc*, const SAnchorDrawing& a) override { anchors.push_back(a); }
  void DrawAnchorMeasurement(plat::ui::Dc*, const SAnchorMeasurementDrawing& m) override {
    measurements.push_back(m);
  }
  std::vector<SAnchorDrawing> anchors;
  std::vector<SAnchorMeasurementDrawing> measurements;
};

// The variant goes to type[2]. In these tests variant 4 comes with a diameter of 10 and variant 0
// with none.
CGraffity Anchor(int id, int x, int y, int variant, double diameter) {
  CGraffity g;
  g.type[0] = 6;
  g.type[2] = variant;
  g.graffityId = id;
  g.points[0] = x;
  g.points[1] = y;
  g.anchorDiameter = diameter;
  g.value = L"A" + std::to_wstring(id);
  g.textLocation[0] = x + 10;
  g.textLocation[1] = y + 10;
  return g;
}

CGraffity Measurement(int from, int to) {
  CGraffity g;
  g.type[0] = 7;
  g.fromAnchor = from;
  g.toAnchor = to;
  g.value = L"12.0 mm";
  g.textLocation[0] = 5;
  g.textLocation[1] = 5;
  return g;
}

struct AnchorPane {
  // The owner binds to the list, which is declared before it and so already exists here. The host
  // is declared last and therefore lets go first, while the slice, owner and view it was given are
  // still alive.
  explicit AnchorPane(double zoom) : owner(list), host(new CTextLabelGraphic) {
    slice.SetSpacing(0.5, 0.5);
    host->SetBounds(plat::ui::Rect{0, 0, 400, 400});
    host->SetZoom(zoom);
    host->SetImage(&slice, &owner);
    host->SetView(&view);
    host->SetFactory(&CreateGraffityGraphic);
    view.owner = &owner;
  }
  // Call this after filling the list: the rebuild creates the child graphics from the records, and
  // drawing then passes them to the installed helper.
  void Show() {
    host->RebuildMeasurements();
    measure_test::Canvas canvas(400, 400);
    host->Draw(&canvas.dc);
  }
  CSlice slice{SServerZavazuInfo()};
  GraffityList list;
  CGraffityListOwner owner;
  measure_test::CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> host;
};

TEST(FrozenAnchors, TheDiameterCircleAndTheMeasurementLineInViewPixels) {
  HelpersDouble helpers;
  AnchorPane pane(2.0);
  pane.list = {Anchor(5, 40, 30, 4, 10), Anchor(6, 90, 70, 0, 0), Measurement(5, 6),
               Measurement(5, 9)};
  pane.Show();
  ASSERT_EQ(helpers.anchors.size(), 2u);
  // 10 mm at 0.5 mm pixels and scale 2: 40 view pixels.
  EXPECT_TRUE(helpers.anchors[0].hasDiameter);
  EXPECT_DOUBLE_EQ(helpers.anchors[0].diameter, 40.0);
  // Image point (40, 30) at zoom 2 gives (80, 60).
  EXPECT_DOUBLE_EQ(helpers.anchors[0].point.x, 80.0);
  EXPECT_DOUBLE_EQ(helpers.anchors[0].point.y, 60.0);
  EXPECT_FALSE(helpers.anchors[1].hasDiameter);
  ASSERT_EQ(helpers.measurements.size(), 2u);
  EXPECT_DOUBLE_EQ(helpers.measurements[0].from.x, 80.0);
  EXPECT_DOUBLE_EQ(helpers.measurements[0].to.y, 140.0);
  // An anchor that is not on the image: no end points.
  EXPECT_GT(helpers.measurements[1].to.x, 1e300);
  auto* anchor = dynamic_cast<CFrozen3dAnchorGraphic*>(pane.host->GetChild(0));
  ASSERT_NE(anchor, nullptr);
  // The anchor sits at (80, 60) in the view. An offset of (6, 5) still hits and one of (10, 0)
  // misses.
  EXPECT_TRUE(anchor->NearAnchor(86, 65));
  EXPECT_FALSE(anchor->NearAnchor(90, 60));
  // The measurement graphic takes no input.
  EXPECT_EQ(pane.host->GetChild(2)->GetDispatchInteractor(), nullptr);
}

TEST(FrozenAnchors, DeletingAnAnchorRemovesOnlyItsMeasurements) {
  HelpersDouble helpers;
  AnchorPane pane(1.0);
  CGraffity other;
  other.type[0] = 1;
  other.type[1] = 1;
  pane.list = {Anchor(5, 40, 30, 4, 10), Anchor(6, 90, 70, 0, 0), Measurement(5, 6),
               Measurement(6, 7),         Measurement(8, 5),      other};
  pane.Show();
  auto* anchor = dynamic_cast<CFrozen3dAnchorGraphic*>(pane.host->GetChild(0));
  ASSERT_NE(anchor, nullptr);
  // Anchor 5 takes 5-6 and 8-5 with it, so it is matched at either end. Anchor 6, measurement 6-7
  // and the unrelated record stay, in their old order.
  anchor->Delete();
  ASSERT_EQ(pane.list.size(), 3u);
  EXPECT_EQ(pane.list[0].graffityId, 6);
  EXPECT_EQ(pane.list[1].fromAnchor, 6);
  EXPECT_EQ(pane.list[1].toAnchor, 7);
  EXPECT_EQ(pane.list[2].type[0], 1);
  EXPECT_EQ(pane.host->GetChildCount(), 3);
  // A measurement's deletion removes only itself.
  auto* measurement = dynamic_cast<CFrozen3dAnchorMeasGraphic*>(pane.host->GetChild(1));
  ASSERT_NE(measurement, nullptr);
  measurement->Delete();
  ASSERT_EQ(pane.list.size(), 2u);
  EXPECT_EQ(pane.list[0].graffityId, 6);
}

}  // namespace
