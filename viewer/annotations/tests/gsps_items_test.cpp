// Presentation-state items and objects: circles and ellipses of rectangles, point marks,
// arrows against python3's single-precision computation, dashed lines, filled rectangles
// closed with "Y", the private mark on every object, text anchors by justification, and the
// measuring device context.
#include "viewer/annotations/gsps_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
using namespace measure_test;

std::vector<SGSPSGraphicObject> Emit(const GSPSItemList& items, int mark = 17) {
  std::vector<SGSPSTextObject> texts;
  std::vector<SGSPSGraphicObject> graphics;
  for (const GSPSItem& item : items) EmitGSPSGraphicObject(item, texts, graphics, mark);
  return graphics;
}

TEST(GspsItems, CirclesEllipsesMarksAndFilledRectangles) {
  GSPSItemList list;
  EXPECT_EQ(AddGSPSCircleOrEllipse(list, ui::Rect{10, 10, 20, 20}), 1);
  EXPECT_EQ(AddGSPSCircleOrEllipse(list, ui::Rect{10, 10, 20, 30}), 1);
  auto objects = Emit(list);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].type, L"CIRCLE");
  EXPECT_EQ(objects[0].data, (std::vector<S2dPoint>{{15, 15}, {20, 15}}));
  EXPECT_EQ(objects[1].type, L"ELLIPSE");
  EXPECT_EQ(objects[1].data[0], (S2dPoint{15, 10}));  // the vertical axis first
  EXPECT_EQ(objects[1].data[1], (S2dPoint{15, 30}));
  for (const auto& o : objects) {
    EXPECT_EQ(o.creator, L"Tarvix_Yq");
    EXPECT_EQ(o.ownMark, L"Y");
    EXPECT_EQ(o.mark, 17);
    EXPECT_EQ(o.units, L"PIXEL");
    EXPECT_EQ(o.dimensions, 2);
  }
  // A point mark: a circle, four ticks and a point item that gives no object.
  list.clear();
  EXPECT_EQ(AddGSPSPointMark(list, ui::Point{50, 50}, 255), 5);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().kind, 0);
  objects = Emit(list);
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(objects[0].data, (std::vector<S2dPoint>{{50, 50}, {54, 50}}));
  EXPECT_EQ(objects[1].data[1].y, 38);
  EXPECT_EQ(objects[2].data[1].y, 62);
  EXPECT_EQ(objects[3].data[1].x, 38);
  EXPECT_EQ(objects[4].data[1].x, 62);
  // A filled rectangle: a closed five-point polyline filled "Y", its outline black.
  list.clear();
  EXPECT_EQ(AddGSPSFilledRect(list, ui::Rect{1, 2, 11, 12}, 255, true), 2);
  EXPECT_EQ(list[0].flag, 1);
  EXPECT_EQ(list[1].colour, 0u);
  objects = Emit(list);
  EXPECT_EQ(objects[0].type, L"POLYLINE");
  EXPECT_EQ(objects[0].filled, L"Y");
  EXPECT_EQ(objects[0].data.size(), 5u);
  EXPECT_EQ(objects[1].data[0], (S2dPoint{0, 1}));
  // An open filled polygon is closed by the emitter; an interpolated curve is not filled.
  list.clear();
  const ui::Point tri[3] = {{0, 0}, {10, 0}, {5, 8}};
  AddGSPSPolygon(list, tri, 3, 255, false);
  AddGSPSPolyline(list, tri, 3, 255, true);
  EXPECT_EQ(AddGSPSPolyline(list, tri, 0, 255, false), 0);
  objects = Emit(list);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].data.size(), 4u);
  EXPECT_EQ(objects[0].data.back(), (S2dPoint{0, 0}));
  EXPECT_EQ(objects[1].type, L"INTERPOLATED");
  EXPECT_EQ(objects[1].filled, L"N");
}

TEST(GspsItems, ArrowAgainstPythonSinglePrecision) {
  const ScratchDir dir;
  struct Case {
    int x0, y0, x1, y1, a;
  };
  for (const Case& c : {Case{0, 0, 100, 0, 2}, Case{30, 40, 130, 190, 3}, Case{200, 50, 20, 80, 1}}) {
    GSPSItemList list;
    EXPECT_EQ(AddGSPSArrow(list, ui::Point{c.x0, c.y0}, ui::Point{c.x1, c.y1}, c.a), 0);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].points.size(), 8u);
    EXPECT_EQ(list[0].kind, 4);
    std::istringstream expected(RunPythonWith(
        ScriptPath("gsps_arrow.py"),
        {(dir.path / "arrow.txt").wstring(), std::to_wstring(c.x0), std::to_wstring(c.y0),
         std::to_wstring(c.x1), std::to_wstring(c.y1), std::to_wstring(c.a)},
        dir.path / "arrow.txt"));
    for (const S2dPoint& p : list[0].points) {
      double x = 0, y = 0;
      ASSERT_TRUE(expected >> x >> y);
      EXPECT_NEAR(p.x, x, 1e-3);
      EXPECT_NEAR(p.y, y, 1e-3);
    }
  }
  GSPSItemList list;
  AddGSPSArrow(list, ui::Point{0, 0}, ui::Point{100, 0}, 2);
  const double want[8][2] = {{0, 1}, {82, 1}, {82, 7}, {100, 0}, {82, -7}, {82, -1}, {0, -1}, {0, 1}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(list[0].points[i].x, want[i][0], 1e-4);
    EXPECT_NEAR(list[0].points[i].y, want[i][1], 1e-4);
  }
  EXPECT_EQ(AddGSPSArrow(list, ui::Point{5, 5}, ui::Point{5, 5}, 2), 1);
  EXPECT_EQ(list.size(), 1u);
}

TEST(GspsItems, MarksDashesAndTextAnchors) {
  GSPSItemList list;
  EXPECT_EQ(AddGSPSLineWithXMarks(list, ui::Point{0, 0}, ui::Point{100, 0}, 255), 5);
  // The marks cross at right angles, turned 45 degrees: (4, 4)-(-4, -4) and (-4, 4)-(4, -4).
  EXPECT_EQ(list[1].points[0], (S2dPoint{4, 4}));
  EXPECT_EQ(AddGSPSXMark(list, ui::Point{5, 5}, 12, ui::Point{0, 0}, 255), 0);  // no direction
  // Dashes of style 1 and width 2: dash 6, gap 2 along a 40-pixel line.
  list.clear();
  const int dashes = AddGSPSDashedLine(list, ui::Point{0, 10}, ui::Point{40, 10}, 2, 1, 255, false);
  EXPECT_GE(dashes, 4);
  EXPECT_EQ(static_cast<int>(list.size()), dashes);
  for (const GSPSItem& d : list) {
    EXPECT_EQ(d.points.size(), 2u);
    EXPECT_LE(d.points[1].x - d.points[0].x, 6.0);
  }
  // A halo of a line of no length adds nothing; style 0 has no dashes.
  list.clear();
  EXPECT_EQ(AddGSPSDashedLine(list, ui::Point{3, 3}, ui::Point{3, 3}, 2, 1, 255, true), 0);
  EXPECT_EQ(AddGSPSDashedLine(list, ui::Point{0, 0}, ui::Point{40, 0}, 2, 0, 255, false), 0);
  // A dashed ellipse turned by a quarter stays inside the turned box.
  list.clear();
  SGSPSRotation quarter{0, 1, 50, 50};
  EXPECT_GT(AddGSPSDashedEllipse(list, ui::Rect{20, 40, 80, 60}, 1, 1, &quarter), 1);
  for (const GSPSItem& run : list)
    for (const S2dPoint& p : run.points) {
      EXPECT_NEAR(std::fabs(p.x - 50), 10, 10.5);
      EXPECT_LE(std::fabs(p.y - 50), 30.5);
    }
  // Text anchors.
  struct Anchor {
    int flags;
    const wchar_t* justification;
    S2dPoint anchor;
  };
  for (const Anchor& a : {Anchor{1, L"CENTER", {15, 12}}, Anchor{2, L"RIGHT", {21, 4}},
                          Anchor{0, L"LEFT", {10, 4}}, Anchor{3, L"LEFT", {10, 4}}}) {
    SGSPSTextObject t;
    MakeGSPSTextObject(t, L"HC", ui::Rect{10, 4, 21, 21}, 9, a.flags);
    EXPECT_EQ(t.justification, a.justification);
    EXPECT_EQ(t.anchor, a.anchor);
    EXPECT_EQ(t.anchorVisibility, L"N");
    EXPECT_EQ(t.mark, 9);
  }
  // The measuring context has a device context and measures text.
  GSPSDC dc;
  ASSERT_NE(dc.GetSafeHdc(), nullptr);
  ui::Size size;
  EXPECT_TRUE(ui::GetTextExtentPoint32(dc, L"MMM", 3, &size));
  EXPECT_GT(size.cx, 0);
}

}  // namespace
