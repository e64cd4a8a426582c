// The label graffity graphic: default label positions, what a record sets, where a move
// stores the label, the layout of annotation shapes, the centre kept by fitting, deletion.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// Checks a graphic that shows one CGraffity record, its shape together with its text label, from
// several sides. Static functions for placing, picking, connecting and dragging get hand-built
// records, so most of that geometry is tested without a pane. The other tests put the graphic
// under a CTextLabelGraphic host, which supplies the zoom and the view, and then read back the
// record, the rectangle, canvas pixels, exported objects or announced events. Record builds the
// input from a category, a shape and two points, and the expected numbers assume those points are
// in image pixels. The last test covers the feedback graphic, which sets its record's kind from a
// command number.
CGraffity Record(int category, int shape, ui::Point p1, ui::Point p2) {
  CGraffity r;
  r.type[0] = category, r.type[1] = shape;
  r.points[0] = p1.x, r.points[1] = p1.y, r.points[2] = p2.x, r.points[3] = p2.y;
  return r;
}

TEST(LabelGraffityGraphic, RawDefaultPositions) {
  struct Case {
    int shape;
    ui::Point p1, p2, expected;
  };
  // A line's label sits 60 pixels from the midpoint along the unit normal, so (0,0)-(30,40) starts
  // from (15,20). Shapes 2 and 3 use their box whatever the corner order: the centre's x plus 10
  // and the bottom plus 30, so (10,10)-(50,30) gives 30+10 and 30+30. Shape 4 takes the midpoint
  // with halves dropped, (15.5,20.5) becoming (15,20).
  for (const Case& c : {
           Case{1, {100, 100}, {200, 100}, {150, 20}},   // n = (0, -1): lifted by 20 more
           Case{1, {100, 100}, {100, 200}, {160, 150}},  // n = (1, 0)
           Case{1, {100, 200}, {100, 100}, {160, 150}},  // n = (-1, 0) flipped
           Case{1, {0, 0}, {30, 40}, {63, -36}},         // n = (0.8, -0.6): 15+48, 20-36-20
           Case{1, {50, 50}, {50, 50}, {50, 50}},        // zero length: the midpoint
           Case{2, {10, 10}, {50, 30}, {40, 60}},
           Case{3, {50, 30}, {10, 10}, {40, 60}},
           Case{4, {10, 10}, {21, 31}, {15, 20}},
       }) {
    EXPECT_EQ(CLabelGraffityGraphic::RawDefaultPosition(Record(1, c.shape, c.p1, c.p2)),
              c.expected)
        << c.shape << " " << c.p1.x << "," << c.p1.y << " " << c.p2.x << "," << c.p2.y;
  }
}

TEST(LabelGraffityGraphic, RecordSetsTextColourConnectorAndFormat) {
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  // The qualified call reads the colour held by the text base class, which can differ from what
  // the graphic's own GetColor reports, so both are checked in this test.
  EXPECT_EQ(g->CTextGraphic::GetColor(), w::RGB(255, 255, 125));
  EXPECT_TRUE(g->GetShowConnector());
  EXPECT_EQ(g->GetHoverHandle(), CLabelGraffityGraphic::kNoHandle);
  EXPECT_EQ(g->GetPenStyle(), 0);
  CGraffity r = Record(2, 5, {10, 10}, {60, 30});
  r.value = L"Liver";
  r.color = w::RGB(0, 200, 0);
  r.fontAlign = 1;
  g->SetGraffity(r);
  // Category 2 with shape 5 is a plain text, which has nothing to be connected to, so setting the
  // record turns the connector off.
  EXPECT_FALSE(g->GetShowConnector());
  EXPECT_EQ(g->GetText(), L"Liver");
  EXPECT_EQ(g->GetColor(), w::RGB(0, 200, 0));
  EXPECT_EQ(g->GetTextFormat(), 1);
  // Only the category changes here. The connector must come back, which shows that shape 5 alone
  // does not switch it off and that a new record undoes the earlier setting.
  r.type[0] = 3;
  g->SetGraffity(r);
  EXPECT_TRUE(g->GetShowConnector());
  // A colour set on the graphic has to reach the record and the base class's text colour as well,
  // or the saved record and the drawn label would disagree.
  g->SetColor(w::RGB(1, 2, 3));
  EXPECT_EQ(g->GetGraffity()->color, w::RGB(1, 2, 3));
  EXPECT_EQ(g->CTextGraphic::GetColor(), w::RGB(1, 2, 3));
}

// A text record not centred stores the top-left; others the centre, in image pixels.
TEST(LabelGraffityGraphic, MoveStoresCentreOrTopLeft) {
  struct Case {
    int shape, fontAlign;
    ui::Point stored;
  };
  // With zoom 2 the top-left (100,60) is (50,30) in the image. The 40 by 20 label has its centre
  // at (120,70), which is (60,35). Only shape 5 with an alignment other than 1 stores the first
  // pair.
  for (const Case& c : {Case{5, 0, {50, 30}}, Case{5, 2, {50, 30}}, Case{5, 1, {60, 35}},
                        Case{1, 0, {60, 35}}, Case{2, 0, {60, 35}}}) {
    cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
    host->SetRect(ui::Rect{0, 0, 800, 600});
    host->SetZoom(2.0);
    cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
    host->AddChild(g.get());
    CGraffity r = Record(2, c.shape, {0, 0}, {10, 10});
    r.fontAlign = c.fontAlign;
    g->SetGraffity(r);
    g->SetRect(ui::Rect{0, 0, 40, 20});
    g->MoveTo(100, 60);
    EXPECT_EQ(g->GetPosition(), (ui::Point{100, 60}));
    // The move must leave the size alone, because the stored centre is worked out from it.
    EXPECT_EQ(g->GetSize(), (ui::Size{40, 20}));
    EXPECT_EQ((ui::Point{g->GetGraffity()->textLocation[0], g->GetGraffity()->textLocation[1]}),
              c.stored)
        << c.shape << " " << c.fontAlign;
    // The graphic is taken out of the host before the next case builds a fresh pair.
    host->RemoveChildren(0, 1);
  }
}

TEST(LabelGraffityGraphic, FittingKeepsTheCentre) {
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  g->SetText(L"12.50 cm");
  // The starting centre is (120,110). The rectangle may grow or shrink around it, but the text
  // must still have a usable width.
  g->SetRect(ui::Rect{100, 100, 140, 120});
  g->FitToTextKeepingCentre();
  const ui::Rect r = g->GetRect();
  EXPECT_GT(r.Width(), 20);
  // Halving integer edges can lose half a pixel when the fitted width or height is odd, hence the
  // tolerance of 1.
  EXPECT_LE(std::abs((r.left + r.right) / 2 - 120), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) / 2 - 110), 1);
}

// Annotation shapes are picked over their box inflated by 20; unplaced labels get placed.
TEST(LabelGraffityGraphic, LayoutOfAnnotationShapes) {
  cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
  host->SetRect(ui::Rect{0, 0, 800, 600});
  host->SetZoom(2.0);
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  host->AddChild(g.get());
  // The corners are given in reverse order, so the box has to be normalised before it is inflated.
  // Zoom 2 makes it (20,40)-(120,80), and 20 more on each side gives (0,20)-(140,100).
  CGraffity r = Record(2, 2, {60, 40}, {10, 20});
  r.value = L"";
  g->SetGraffity(r);
  g->Refresh(true);
  EXPECT_EQ(g->GetRect(), (ui::Rect{0, 20, 140, 100}));
  // (20,40)-(120,80) in the pane: (80, 110) there, (40, 55) in the image.
  EXPECT_EQ(g->GetGraffity()->textLocation[0], 40);
  // The default position is computed in pane pixels and then divided by the zoom: the bottom 80
  // plus 30 is 110, stored as 55. Likewise the centre 70 plus 10 is 80, stored as 40.
  EXPECT_EQ(g->GetGraffity()->textLocation[1], 55);
  host->RemoveChildren(0, 1);
}

TEST(LabelGraffityGraphic, DeletingAnAttachedRecordAnnouncesItOnce) {
  measure_test::CFakeMeasurementView view;
  GraffityList list;
  list.push_back(Record(1, 1, {0, 0}, {10, 10}));
  // The identity is copied out first, since the list element is gone by the time the event is
  // compared with it.
  const std::wstring id = list[0].uniqueId;
  // The owner works on this very list, so a deletion made through the graphic shows up in the
  // test's own variable.
  CGraffityListOwner owner(list);
  cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
  host->SetRect(ui::Rect{0, 0, 400, 300});
  host->SetView(&view);
  host->SetImage(nullptr, &owner);
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  host->AddChild(g.get());
  g->Attach(&owner, 0);
  // Created only after the attachment, so that the count of one covers the deletion and nothing
  // from the setup.
  measure_test::EventRecorder recorder;
  g->Delete();
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kDeleted);
  EXPECT_EQ(recorder.events[0].guid, id);
  EXPECT_EQ(recorder.events[0].flag, 0);
}

}  // namespace

namespace {

// Picking and hover handles on a grid of points around each shape, in the pane's coordinates.
TEST(LabelGraffityPicking, ShapesAndHandles) {
  // Picking and handles are separate answers and may differ for the same point, so each case
  // states both. Handles 0 and 1 are the two points, 2 to 5 the left, right, top and bottom edges,
  // 6 to 9 the corners top-left, top-right, bottom-left and bottom-right, and 10 the whole shape.
  struct Case {
    int shape;
    ui::Point p1, p2, at;
    bool picked;
    int handle;
  };
  const int none = CLabelGraffityGraphic::kNoHandle;
  // Beside a line's middle 4 pixels still hit and 5 miss, while 5 beyond an end still hits. Shape
  // 2 given as (200,160)-(100,100) reports handle 9 at (198,162), so handles follow the normalised
  // box and not the point order. Shape 4 uses its first point only, and shape 5 answers neither
  // question because its label is picked instead.
  for (const Case& c : {
           Case{1, {100, 100}, {200, 100}, {95, 100}, true, 0},     // 5 beside the end
           Case{1, {100, 100}, {200, 100}, {94, 100}, false, none},  // 6 beside
           Case{1, {100, 100}, {200, 100}, {205, 103}, false, 1},    // 34 > 25, handle box 5
           Case{1, {100, 100}, {200, 100}, {150, 104}, true, 10},
           Case{1, {100, 100}, {200, 100}, {150, 105}, false, none},
           Case{3, {100, 100}, {200, 160}, {104, 130}, true, 2},  // the box edge, not the curve
           Case{3, {100, 100}, {200, 160}, {150, 130}, false, none},
           Case{2, {200, 160}, {100, 100}, {198, 162}, true, 9},
           Case{2, {100, 100}, {200, 160}, {150, 96}, true, 4},
           Case{2, {100, 100}, {200, 160}, {196, 130}, true, 3},
           Case{2, {100, 100}, {200, 160}, {150, 165}, true, 5},
           Case{2, {100, 100}, {200, 160}, {102, 103}, true, 6},
           Case{4, {50, 50}, {0, 0}, {53, 53}, true, 0},
           Case{4, {50, 50}, {0, 0}, {55, 54}, false, 0},  // picked within 3, handle within 5
           Case{4, {50, 50}, {0, 0}, {56, 50}, false, none},
           Case{6, {10, 10}, {60, 60}, {63, 64}, true, 1},
           Case{6, {10, 10}, {60, 60}, {35, 35}, false, 10},
           Case{5, {10, 10}, {60, 60}, {10, 10}, false, none},
       }) {
    const CGraffity r = Record(2, c.shape, c.p1, c.p2);
    EXPECT_EQ(CLabelGraffityGraphic::ShapeContainsPoint(r, c.at), c.picked)
        << c.shape << " at " << c.at.x << "," << c.at.y;
    EXPECT_EQ(CLabelGraffityGraphic::HoverHandleAt(r, c.at), c.handle)
        << c.shape << " at " << c.at.x << "," << c.at.y;
  }
}

// The label is picked for measurements and text records only, in its own coordinates.
TEST(LabelGraffityPicking, LabelOnlyForMeasurementsAndTexts) {
  for (const auto& [category, shape, picked] :
       {std::tuple{1, 1, true}, std::tuple{2, 5, true}, std::tuple{2, 2, false}}) {
    cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
    // The shape lies far away at (400,400), so a hit near the label can come only from the label
    // itself.
    g->SetGraffity(Record(category, shape, {400, 400}, {500, 400}));
    g->SetRect(ui::Rect{10, 10, 50, 30});
    EXPECT_EQ(g->LabelContains(0, 0), picked);
    // The label is 40 by 20, so (39,19) is its last pixel in local coordinates. The right edge is
    // exclusive, which makes x = 40 a miss below.
    EXPECT_EQ(g->ContainsPoint(39, 19), picked);
    EXPECT_FALSE(g->LabelContains(40, 5));
  }
}

TEST(LabelGraffityConnector, AttachPoints) {
  CGraffity line = Record(1, 1, {100, 100}, {200, 100});
  line.value = L"10.00 cm";
  // The label over the midpoint: no connector.
  EXPECT_TRUE(CLabelGraffityGraphic::ConnectorPath(line, ui::Rect{130, 90, 170, 110}).empty());
  // Below and left: the near corner is the right one, attached on the segment.
  const auto path = CLabelGraffityGraphic::ConnectorPath(line, ui::Rect{20, 130, 80, 150});
  // The path has three points: the label's bottom corner on the far side, the bottom corner nearer
  // to the shape, and the attachment. The first stretch therefore underlines the text.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0], (ui::Point{20, 150}));
  EXPECT_EQ(path[1], (ui::Point{80, 150}));
  // The corner at x = 80 projects to parameter -0.2 on the segment. Holding it at 0.05 gives 100 +
  // 0.05 * 100 = 105, a little inside the end.
  EXPECT_EQ(path[2], (ui::Point{105, 100}));  // the parameter held at 0.05
  // A rectangle with its label outside attaches on its border.
  CGraffity rect = Record(1, 2, {100, 100}, {200, 160});
  rect.value = L"A: 2.00 cm2";
  const auto r = CLabelGraffityGraphic::ConnectorPath(rect, ui::Rect{230, 200, 290, 220});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], (ui::Point{230, 220}));
  // This test alone would accept a point on the endless extension of a side, so the range checks
  // that follow are needed to pin it to the border.
  const bool onBorder = r[2].x == 100 || r[2].x == 200 || r[2].y == 100 || r[2].y == 160;
  EXPECT_TRUE(onBorder) << r[2].x << "," << r[2].y;
  EXPECT_GE(r[2].x, 100);
  EXPECT_LE(r[2].x, 200);
  EXPECT_GE(r[2].y, 100);
  EXPECT_LE(r[2].y, 160);
  // An ellipse: on the curve towards the corner; an empty text draws none.
  CGraffity ellipse = Record(1, 3, {100, 100}, {200, 200});
  ellipse.value = L"x";
  const auto e = CLabelGraffityGraphic::ConnectorPath(ellipse, ui::Rect{300, 280, 350, 300});
  ASSERT_EQ(e.size(), 3u);
  // The box is a square, so the curve is a circle of radius 50 about (150,150). The tolerance of 1
  // allows for integer coordinates.
  EXPECT_NEAR(std::hypot(e[2].x - 150.0, e[2].y - 150.0), 50.0, 1.0);
  ellipse.value.clear();
  EXPECT_TRUE(CLabelGraffityGraphic::ConnectorPath(ellipse, ui::Rect{300, 280, 350, 300}).empty());
}

}  // namespace

namespace {

// Drawn: the shape in its colour, the yellow shadow only when hovered; a measurement's label
// and connector.
TEST(LabelGraffityDrawing, ShapeHoverLabelAndConnector) {
  measure_test::CFakeMeasurementView view;
  view.lineWidth = 1;
  for (const int state : {0, 1}) {
    // Each state gets its own canvas, so that pixels of one pass are not counted in the other.
    measure_test::Canvas canvas(300, 200);
    cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
    host->SetRect(ui::Rect{0, 0, 300, 200});
    host->SetView(&view);
    cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
    host->AddChild(g.get());
    CGraffity r = Record(2, 2, {40, 40}, {140, 100});
    r.color = w::RGB(0, 0, 255);
    g->SetGraffity(r);
    g->SetHighlightState(state);
    g->Draw(&canvas.dc);
    EXPECT_GT(canvas.Count(w::RGB(0, 0, 255)), 100) << state;
    // Comparing two booleans checks both directions at once: more than 50 yellow pixels when
    // hovered, and no more than that otherwise.
    EXPECT_EQ(canvas.Count(w::RGB(255, 255, 0)) > 50, state == 1) << state;
    host->RemoveChildren(0, 1);
  }
  measure_test::Canvas canvas(300, 200);
  cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
  // Unlike the host in the loop, this one is given no view.
  host->SetRect(ui::Rect{0, 0, 300, 200});
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  host->AddChild(g.get());
  CGraffity r = Record(1, 1, {40, 150}, {240, 150});
  r.color = w::RGB(0, 0, 255);
  r.value = L"5.00 cm";
  // The stored location puts the label's centre at y = 40, far above the line at y = 150, so blue
  // pixels inside the label cannot belong to the shape.
  r.textLocation[0] = 60, r.textLocation[1] = 40;
  g->SetGraffity(r);
  g->Draw(&canvas.dc);
  // Read after drawing, so that it is the rectangle the label was actually drawn in.
  const ui::Rect label = g->GetRect();
  int textPixels = 0;
  for (int y = label.top; y < label.bottom; ++y)
    for (int x = label.left; x < label.right; ++x)
      textPixels += canvas.At(x, y) == w::RGB(0, 0, 255);
  EXPECT_GT(textPixels, 10);
  // The connector runs from the label's near bottom corner down to the line.
  const auto path = CLabelGraffityGraphic::ConnectorPath(r, label);
  ASSERT_EQ(path.size(), 3u);
  // The middle of the slanted stretch is well away from both the text and the line, so blue found
  // there must be the connector.
  const int midY = (path[1].y + path[2].y) / 2, midX = (path[1].x + path[2].x) / 2;
  int near = 0;
  // A 5 by 5 neighbourhood is searched because the rasterised line need not pass exactly through
  // the rounded midpoint.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) near += canvas.At(midX + dx, midY + dy) == w::RGB(0, 0, 255);
  EXPECT_GT(near, 0);
  host->RemoveChildren(0, 1);
}

}  // namespace

namespace {

TEST(LabelGraffityDrags, HandleEdits) {
  struct Case {
    int handle;
    ui::Point at;
    int expected[4];  // p1, p2 after a shape drag of the box (10,10)-(50,30)
    int label[4];     // after a label drag (normalised)
  };
  const ui::Point previous{40, 20};
  // An edge handle ignores the other coordinate of the pointer. Handle 2 dragged to x = 70 passes
  // the right edge at 50: the shape drag leaves the points crossed as (70,10)-(50,30), the label
  // drag reorders them to (50,10)-(70,30). Handle 10 adds the step from the previous position,
  // (43-40, 18-20) = (3,-2).
  for (const Case& c : {
           Case{0, {5, 6}, {5, 6, 50, 30}, {5, 6, 50, 30}},
           Case{1, {60, 70}, {10, 10, 60, 70}, {10, 10, 60, 70}},
           Case{2, {70, 0}, {70, 10, 50, 30}, {50, 10, 70, 30}},  // past the right edge
           Case{3, {20, 0}, {10, 10, 20, 30}, {10, 10, 20, 30}},
           Case{4, {0, 40}, {10, 40, 50, 30}, {10, 30, 50, 40}},
           Case{5, {0, 25}, {10, 10, 50, 25}, {10, 10, 50, 25}},
           Case{6, {12, 14}, {12, 14, 50, 30}, {12, 14, 50, 30}},
           Case{7, {44, 14}, {10, 14, 44, 30}, {10, 14, 44, 30}},
           Case{8, {12, 28}, {12, 10, 50, 28}, {12, 10, 50, 28}},
           Case{9, {44, 28}, {10, 10, 44, 28}, {10, 10, 44, 28}},
           Case{10, {43, 18}, {13, 8, 53, 28}, {13, 8, 53, 28}},
       }) {
    CGraffity shape = Record(2, 2, {10, 10}, {50, 30});
    shape.textLocation[0] = 100, shape.textLocation[1] = 100;
    // Copied before either drag, so that both functions start from the same box.
    CGraffity label = shape;
    CLabelGraffityGraphic::DragHandle(shape, c.handle, c.at, previous,
                                      S2dPoint{double(c.at.x), double(c.at.y)},
                                      S2dPoint{double(previous.x), double(previous.y)});
    CLabelGraffityGraphic::DragLabelHandle(label, c.handle, c.at, previous);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(shape.points[i], c.expected[i]) << c.handle << " " << i;
      EXPECT_EQ(label.points[i], c.label[i]) << c.handle << " " << i;
    }
    // Only a move of the whole shape takes the label along, by the same step (3,-2). Resizing
    // leaves its location alone.
    const bool moved = c.handle == 10;
    EXPECT_EQ(shape.textLocation[0], moved ? 103 : 100);
    EXPECT_EQ(shape.textLocation[1], moved ? 98 : 100);
  }
  // A line's precise points follow its ends and the whole-line step.
  CGraffity line = Record(1, 1, {10, 10}, {50, 10});
  // The precise points are deliberately not equal to the integer ones, so that a result taken from
  // the wrong set would show.
  line.precise[0] = 10.25, line.precise[1] = 10.5, line.precise[2] = 50.25, line.precise[3] = 10.5;
  CLabelGraffityGraphic::DragHandle(line, 1, {60, 12}, {50, 10}, S2dPoint{60.5, 12.25},
                                    S2dPoint{50.25, 10.5});
  EXPECT_DOUBLE_EQ(line.precise[2], 60.5);
  EXPECT_DOUBLE_EQ(line.precise[3], 12.25);
  // The two sets move by their own steps. The precise one is (1.5,0.75), so 10.25 becomes 11.75
  // and 10.5 becomes 11.25. The integer one is (2,1), so x goes from 10 to 12 and the second y
  // from 12 to 13.
  CLabelGraffityGraphic::DragHandle(line, 10, {62, 13}, {60, 12}, S2dPoint{62.0, 13.0},
                                    S2dPoint{60.5, 12.25});
  EXPECT_DOUBLE_EQ(line.precise[0], 11.75);
  EXPECT_DOUBLE_EQ(line.precise[1], 11.25);
  EXPECT_EQ(line.points[0], 12);
  EXPECT_EQ(line.points[3], 13);
}

}  // namespace

#include "viewer/annotations/gsps_dc.h"

namespace {

// Exported objects: the red hover copy first when hovered, the shape, the connector, the label.
TEST(LabelGraffityExport, HoverCopyShapeConnectorAndLabel) {
  for (const int state : {0, 1}) {
    cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
    host->SetRect(ui::Rect{0, 0, 400, 300});
    cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
    host->AddChild(g.get());
    CGraffity r = Record(1, 1, {40, 150}, {240, 150});
    r.color = w::RGB(0, 0, 255);
    r.value = L"5.00 cm";
    r.textLocation[0] = 60, r.textLocation[1] = 40;
    g->SetGraffity(r);
    g->SetHighlightState(state);
    CGspsRecorder recorder(ui::Rect{0, 0, 400, 300});
    ASSERT_TRUE(g->SaveToPresentationState(&recorder));
    std::vector<SGspsObject::Kind> kinds;
    for (const auto& o : recorder.objects) kinds.push_back(o.kind);
    std::vector<SGspsObject::Kind> expected = {SGspsObject::kLine, SGspsObject::kPolyline,
                                               SGspsObject::kText};
    // The hover copy goes in front of the list, so the shape recorded after it lies on top.
    if (state == 1) expected.insert(expected.begin(), SGspsObject::kLine);
    EXPECT_EQ(kinds, expected) << state;
    if (state == 1) {
      // The exported hover copy is red, whereas the one drawn on screen is yellow. Its start
      // (40,150) is moved by 2 each way to (38,152).
      EXPECT_EQ(recorder.objects[0].color, w::RGB(255, 0, 0));
      EXPECT_EQ(recorder.objects[0].points[0].x, 38);  // level line: shifted left and down
      EXPECT_EQ(recorder.objects[0].points[0].y, 152);
    }
    EXPECT_EQ(recorder.objects.back().text, L"5.00 cm");
    host->RemoveChildren(0, 1);
  }
  // A zero-length line: no line object, still its label.
  cfc::ref<CLabelGraffityGraphic> g(new CLabelGraffityGraphic);
  CGraffity r = Record(1, 1, {40, 150}, {40, 150});
  r.value = L"0.00 cm";
  g->SetGraffity(r);
  CGspsRecorder recorder(ui::Rect{0, 0, 400, 300});
  ASSERT_TRUE(g->SaveToPresentationState(&recorder));
  // The check has to stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(recorder.objects.empty());
  for (const auto& o : recorder.objects) EXPECT_NE(o.kind, SGspsObject::kLine);
  EXPECT_EQ(recorder.objects.back().kind, SGspsObject::kText);
}

}  // namespace

namespace {

TEST(FeedbackGraffity, KindsBlinkAndStart) {
  struct Case {
    std::uint32_t command;
    int type[3];
  };
  // The preset kind (4,7,0) tells the two outcomes apart: a known command replaces all three
  // numbers, and 12345 leaves them as they were.
  for (const Case& c : {Case{32773, {1, 1, 0}}, Case{33379, {1, 3, 0}}, Case{577, {1, 7, 3}},
                        Case{33325, {1, 3, 2}}, Case{32872, {2, 5, 0}}, Case{32875, {2, 6, 0}},
                        Case{828, {1, 12, 0}}, Case{12345, {4, 7, 0}}}) {
    cfc::ref<CFeedbackGraffityGraphic> g(new CFeedbackGraffityGraphic);
    CGraffity r;
    r.type[0] = 4, r.type[1] = 7, r.type[2] = 0;
    g->SetGraffity(r);
    g->SetKindFromCommand(c.command);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->GetGraffity()->type[i], c.type[i]) << c.command;
  }
  cfc::ref<CFeedbackGraffityGraphic> g(new CFeedbackGraffityGraphic);
  // Yellow is the colour before the first blink only. The calls then alternate red and green, and
  // after the third the phase is 1 again with red.
  EXPECT_EQ(g->GetBlinkColor(), w::RGB(255, 255, 0));
  EXPECT_EQ(g->Blink(), w::RGB(255, 0, 0));
  EXPECT_EQ(g->Blink(), w::RGB(0, 255, 0));
  EXPECT_EQ(g->Blink(), w::RGB(255, 0, 0));
  EXPECT_EQ(g->GetBlinkPhase(), 1);
  cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
  host->SetRect(ui::Rect{0, 0, 400, 300});
  host->SetZoom(2.0);
  host->AddChild(g.get());
  g->SetKindFromCommand(32773);
  // Under zoom 2 the point (101,60) is (50.5,30) in the image. Both ends start there, giving a
  // zero-length shape with no text yet. The precise values keep the half, while for the integer x
  // only the equality of both ends is checked.
  g->BeginAt(101, 60);
  const CGraffity& r = *g->GetGraffity();
  EXPECT_EQ(r.points[0], r.points[2]);
  EXPECT_EQ(r.points[1], 30);
  EXPECT_DOUBLE_EQ(r.precise[0], 50.5);
  EXPECT_DOUBLE_EQ(r.precise[3], 30.0);
  EXPECT_TRUE(r.value.empty());
  EXPECT_EQ(r.textLocation[1], r.points[1]);
  host->RemoveChildren(0, 1);
}

}  // namespace
