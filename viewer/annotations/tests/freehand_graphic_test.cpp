// The free-hand region: a ring of control points on ultrasound against the exact circle
// (python3), the closing on attach, adding a point beside the outline, moving a point with
// its close neighbours merged (never the first), deleting a point, the label drag only.
#include "viewer/annotations/freehand_graphic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <sstream>

#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/model/modality.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

CGraffity Ring(double cx, double cy, double radius, int points) {
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 9;
  r.type[2] = 0;
  for (int i = 0; i < points; ++i) {
    const double a = 2 * std::numbers::pi * i / points;
    r.spline.AddPoint(S2dPoint{cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  r.textLocation[0] = static_cast<int>(cx);
  r.textLocation[1] = static_cast<int>(cy + radius + 30);
  return r;
}

struct UsImage {
  UsImage() {
    loader.LoadControlStream(
        L"[IMAGE#1#1]\nRows=400\nColumns=400\nBits Allocated=8\nBits Stored=8\n"
        L"Pixel Spacing=1\\1,0\\1,0\\100,0\\0,200\\300,200\\300,3\\3,3\\3,0.02\\0.02,"
        L"0.02\\0.02,\\,\n",
        false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->SetModalityCode(MODALITY_US);
    slice->ParseSpacing();
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

struct Pane {
  explicit Pane(CSlice* slice) : owner(list) {
    host = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    host->SetBounds(ui::Rect{0, 0, 400, 400});
    host->SetImage(slice, &owner);
    host->SetView(&view);
    host->SetFactory(&CreateMeasurementGraphic);
    view.owner = &owner;
  }
  CFreehandROIGraffityGraphic* Region() {
    return dynamic_cast<CFreehandROIGraffityGraphic*>(host->GetChild(0));
  }
  void Send(int kind, ui::Point at, std::uint8_t button, std::uint32_t keys) {
    CInputEvent e;
    e.m_kind = kind;
    e.m_client = e.m_point = at;
    e.m_button = button;
    e.m_keyFlags = keys;
    if (host->GetChildCount()) {
      CDispatchInteractor* d = host->GetChild(0)->GetDispatchInteractor();
      for (int k = 0; d && k < d->GetCount(); ++k) {
        CInteractor* in = d->GetAt(k);
        if (in->IsRunning()) {
          cfc::ref<CInteractor> keep(in);
          in->OnInputEvent(e, 0, INT_MAX);
          return;
        }
      }
    }
    host->DispatchInput(e);
  }
  void Paint() {
    Canvas canvas(400, 400);
    host->Draw(&canvas.dc);
  }
  void Drag(ui::Point from, ui::Point to) {
    Send(CInputEvent::kButtonDown, from, CInputEvent::kLeft, w::MK_LBUTTON);
    for (int s = 1; s <= 4; ++s)
      Send(CInputEvent::kMove,
           ui::Point{from.x + (to.x - from.x) * s / 4, from.y + (to.y - from.y) * s / 4},
           CInputEvent::kNone, w::MK_LBUTTON);
    Send(CInputEvent::kButtonUp, to, CInputEvent::kLeft, 0);
  }
  GraffityList list;
  CGraffityListOwner owner;
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> host;
};

double After(const std::wstring& text, const std::wstring& key) {
  const std::size_t at = text.find(key);
  return at == std::wstring::npos ? std::nan("") : std::wcstod(text.c_str() + at + key.size(), nullptr);
}

TEST(FreehandGraphic, UltrasoundRingAgainstTheExactCircle) {
  const ScratchDir dir;
  const double radii[] = {40, 70, 95};
  std::vector<std::wstring> args = {(dir.path / "ring.txt").wstring(), L"us"};
  for (double r : radii) args.push_back(std::to_wstring(r) + L"," + std::to_wstring(r) + L",0.2");
  std::istringstream expected(
      RunPythonWith(ScriptPath("ellipse_stats.py"), args, dir.path / "ring.txt"));
  UsImage image;
  for (double radius : radii) {
    double area = 0, perimeter = 0;
    ASSERT_TRUE(expected >> area >> perimeter);
    Pane pane(image.slice.get());
    pane.list.push_back(Ring(200, 100, radius, 16));
    pane.host->RebuildMeasurements();
    EXPECT_TRUE(pane.list[0].spline.IsClosed());  // closed when attached
    pane.Region()->UpdateTexts();
    const std::wstring text = pane.list[0].value;
    SCOPED_TRACE(plat::WideToUtf8(text));
    EXPECT_NEAR(After(text, L"A:"), area, 0.01 * area);
    EXPECT_NEAR(After(text, L"P:"), perimeter, 0.025 * perimeter);
  }
}

TEST(FreehandGraphic, PointEditsAddMoveMergeAndDelete) {
  EventRecorder recorder;
  UsImage image;
  // Adding a point to a contour of two control points leaves a closed contour of three.
  {
    Pane pane(image.slice.get());
    CGraffity r;
    r.type[0] = 1;
    r.type[1] = 9;
    r.spline.AddPoint(S2dPoint{120, 100});
    r.spline.AddPoint(S2dPoint{280, 100});
    pane.list.push_back(r);
    pane.host->RebuildMeasurements();
    pane.view.running = {33322};
    pane.Paint();
    // Without the free-hand tool no point is added.
    pane.view.running.clear();
    pane.Drag(ui::Point{200, 108}, ui::Point{200, 160});
    EXPECT_EQ(pane.list[0].spline.PointCount(), 2);
    pane.view.running = {33322};
    pane.Drag(ui::Point{200, 108}, ui::Point{200, 160});
    ASSERT_EQ(pane.list[0].spline.PointCount(), 3);
    EXPECT_TRUE(pane.list[0].spline.IsClosed());
    EXPECT_EQ(pane.list[0].spline.GetPoint(1).y, 160);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kChanged);
  }
  // Moving a point merges the neighbours within 10 view pixels, never the first.
  Pane pane(image.slice.get());
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 9;
  for (S2dPoint p : {S2dPoint{150, 60}, S2dPoint{156, 62}, S2dPoint{200, 60}, S2dPoint{205, 63},
                     S2dPoint{209, 66}, S2dPoint{250, 150}, S2dPoint{150, 150}})
    r.spline.AddPoint(p);
  pane.list.push_back(r);
  pane.host->RebuildMeasurements();
  CFreehandROIGraffityGraphic* g = pane.Region();
  g->SetHighlighted(true);
  pane.Paint();
  pane.Drag(ui::Point{205, 63}, ui::Point{215, 40});
  // The first control point within 10 pixels of the press is 200,60; 205,63 merges into it,
  // 209,66 lies 10.8 pixels from it and stays.
  const CContourSpline& c = pane.list[0].spline;
  EXPECT_EQ(c.PointCount(), 6);
  EXPECT_EQ(c.GetPoint(0).x, 150);
  EXPECT_EQ(c.GetPoint(2).x, 215);
  EXPECT_EQ(c.GetPoint(2).y, 40);
  EXPECT_EQ(c.GetPoint(3).x, 209);
  // A press by the first two points moves the first and merges the second into it; the
  // closing neighbour before the first is never looked at.
  pane.Paint();
  pane.Drag(ui::Point{156, 62}, ui::Point{160, 70});
  EXPECT_EQ(pane.list[0].spline.PointCount(), 5);
  EXPECT_EQ(pane.list[0].spline.GetPoint(0).x, 160);
  EXPECT_EQ(pane.list[0].spline.GetPoint(1).x, 215);
  // A double click on a control point deletes it.
  pane.Paint();
  const int before = pane.list[0].spline.PointCount();
  pane.Send(CInputEvent::kDoubleClick, ui::Point{250, 150}, CInputEvent::kLeft, w::MK_LBUTTON);
  EXPECT_EQ(pane.list[0].spline.PointCount(), before - 1);
  EXPECT_FALSE(pane.list.empty());
}

TEST(FreehandGraphic, StyleTenHidesLabelAndHandles) {
  UsImage image;
  Pane pane(image.slice.get());
  CGraffity r = Ring(200, 100, 50, 8);
  r.type[1] = 10;
  r.value = L"hidden";
  pane.list.push_back(r);
  pane.host->RebuildMeasurements();
  EXPECT_FALSE(pane.Region()->GetLabel(0)->IsVisible());
  pane.list[0].type[1] = 9;
  pane.list[0].type[2] = 5;
  pane.host->RebuildMeasurements();
  EXPECT_TRUE(pane.Region()->GetLabel(0)->IsVisible());
}

}  // namespace
