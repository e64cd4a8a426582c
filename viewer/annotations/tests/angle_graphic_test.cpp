// The angle measurement: the sector's angle against python3's atan2 as the label moves between
// sectors, the ortho form's perpendiculars and their lengths, the dashed extension of a
// three-point angle, refused moves at the pane's edge, perpendicular ends sliding along their
// line, the mode switch with its event, hover and deletion.
#include "viewer/annotations/angle_graphic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>

#include "viewer/annotations/gsps_dc.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

CGraffity AngleRecord(ui::Point p0, ui::Point p1, ui::Point p2, ui::Point p3, ui::Point text) {
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 8;
  r.type[2] = 0;
  const ui::Point p[4] = {p0, p1, p2, p3};
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = p[i].x;
    r.points[2 * i + 1] = p[i].y;
  }
  r.textLocation[0] = text.x;
  r.textLocation[1] = text.y;
  return r;
}

// A 512 x 512 image with 0.1 mm pixels, its header only.
struct Image {
  Image() {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=512\nColumns=512\nBits Allocated=16\n"
                             L"Bits Stored=12\nPixel Spacing=0.1\\0.1\n",
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->ParseSpacing();
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

struct Pane {
  explicit Pane(CSlice* slice) : owner(list) {
    host = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    host->SetBounds(ui::Rect{0, 0, 512, 512});
    host->SetImage(slice, &owner);
    host->SetView(&view);
    host->SetFactory(&CreateMeasurementGraphic);
    view.owner = &owner;
  }
  CAngleGraffityGraphic* Angle() {
    return host->GetChildCount() ? dynamic_cast<CAngleGraffityGraphic*>(host->GetChild(0))
                                 : nullptr;
  }
  void Send(int kind, ui::Point at, std::uint8_t button, std::uint32_t keys) {
    CInputEvent e;
    e.m_kind = kind;
    e.m_client = e.m_point = at;
    e.m_button = button;
    e.m_keyFlags = keys;
    for (int i = 0; i < host->GetChildCount(); ++i) {
      CDispatchInteractor* d = host->GetChild(i)->GetDispatchInteractor();
      for (int k = 0; d && k < d->GetCount(); ++k) {
        CInteractor* in = d->GetAt(k);
        if (in->IsRunning()) {
          cfc::ref<CInteractor> keep(in);
          host->BeginDispatch();
          in->OnInputEvent(e, 0, INT_MAX);
          host->EndDispatch();
          return;
        }
      }
    }
    host->DispatchInput(e);
  }
  void Hover(ui::Point at) { Send(CInputEvent::kMove, at, CInputEvent::kNone, 0); }
  void Drag(ui::Point from, ui::Point to) {
    Hover(from);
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

TEST(AngleGraphic, TheLabelsSectorGivesTheAngleAsPythonsAtan2) {
  const ScratchDir dir;
  Image image;
  struct Case {
    ui::Point p0, p1, p2, p3, t;
  };
  // Crossing segments with the label in each of the four sectors, and a vertex angle.
  const Case cases[] = {
      {{100, 300}, {400, 200}, {150, 100}, {350, 420}, {330, 260}},
      {{100, 300}, {400, 200}, {150, 100}, {350, 420}, {240, 180}},
      {{100, 300}, {400, 200}, {150, 100}, {350, 420}, {150, 230}},
      {{100, 300}, {400, 200}, {150, 100}, {350, 420}, {230, 330}},
      {{60, 400}, {250, 120}, {250, 120}, {450, 380}, {250, 220}},
      {{60, 400}, {250, 120}, {250, 120}, {450, 380}, {250, 60}},
  };
  std::vector<std::wstring> args = {(dir.path / "angles.txt").wstring()};
  for (const Case& c : cases) {
    std::wostringstream o;
    o << c.p0.x << L"," << c.p0.y << L"," << c.p1.x << L"," << c.p1.y << L"," << c.p2.x << L","
      << c.p2.y << L"," << c.p3.x << L"," << c.p3.y << L"," << c.t.x << L"," << c.t.y;
    args.push_back(o.str());
  }
  std::istringstream expected(
      RunPythonWith(ScriptPath("angle_sectors.py"), args, dir.path / "angles.txt"));
  for (const Case& c : cases) {
    int degrees = -1;
    ASSERT_TRUE(expected >> degrees);
    Pane pane(image.slice.get());
    pane.list.push_back(AngleRecord(c.p0, c.p1, c.p2, c.p3, c.t));
    pane.host->RebuildMeasurements();
    pane.Angle()->UpdateTexts();
    EXPECT_EQ(pane.list[0].value, std::to_wstring(degrees) + L" \u00b0");
  }
  // Dragging the label into the next sector shows the supplementary angle.
  Pane pane(image.slice.get());
  pane.list.push_back(AngleRecord({100, 300}, {400, 200}, {150, 100}, {350, 420}, {330, 260}));
  pane.host->RebuildMeasurements();
  CAngleGraffityGraphic* g = pane.Angle();
  Canvas canvas(512, 512);
  pane.host->Draw(&canvas.dc);
  g->UpdateTexts();
  const int first = std::stoi(pane.list[0].value);
  const ui::Rect label = g->GetLabel(0)->GetRect();
  const ui::Point at{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
  pane.Drag(at, ui::Point{at.x - 90, at.y - 80});
  EXPECT_EQ(first + std::stoi(pane.list[0].value), 180);
  // A segment shorter than 5 pixels gives no text.
  pane.list[0].points[2] = 102, pane.list[0].points[3] = 302;
  g->UpdateTexts();
  EXPECT_EQ(pane.list[0].value, L"");
}

TEST(AngleGraphic, OrthoFormPerpendicularsTheirLengthsAndTheModeSwitch) {
  EventRecorder recorder;
  Image image;
  Pane pane(image.slice.get());
  pane.list.push_back(AngleRecord({100, 300}, {400, 200}, {150, 100}, {350, 420}, {330, 260}));
  pane.host->RebuildMeasurements();
  CAngleGraffityGraphic* g = pane.Angle();
  EXPECT_FALSE(g->GetLabel(1)->IsVisible());
  g->SetAngleMode(1);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kChanged);
  EXPECT_EQ(recorder.events[0].owner, nullptr);
  EXPECT_TRUE(g->GetLabel(1)->IsVisible());
  EXPECT_TRUE(g->GetLabel(2)->IsVisible());
  const auto q = CAngleGraffityGraphic::Perpendiculars(pane.list[0]);
  const auto p = CAngleGraffityGraphic::Segments(pane.list[0]);
  auto lineDistance = [](const S2dPoint& x, const S2dPoint& e, const S2dPoint& f) {
    return ((x.x - e.x) * (f.y - e.y) - (x.y - e.y) * (f.x - e.x)) / std::hypot(f.x - e.x, f.y - e.y);
  };
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const S2dPoint e = p[2 * k], f = p[2 * k + 1];
    const S2dPoint a = q[2 * k], b = q[2 * k + 1];
    // Perpendicular to its line, 20 pixels beyond it.
    const S2dPoint d{b.x - a.x, b.y - a.y}, l{f.x - e.x, f.y - e.y};
    EXPECT_NEAR((d.x * l.x + d.y * l.y) / std::hypot(d.x, d.y) / std::hypot(l.x, l.y), 0, 1e-9);
    const double da = lineDistance(a, e, f), db = lineDistance(b, e, f);
    EXPECT_LT(da * db, 0);
    EXPECT_NEAR(std::fabs(da), 20, 1e-6);
    // Its length in centimetres at 0.1 mm per pixel.
    const double cm = std::hypot(std::round(b.x) - std::round(a.x), std::round(b.y) - std::round(a.y)) * 0.01;
    EXPECT_NEAR(std::wcstod((k ? pane.list[0].auxLength2 : pane.list[0].auxLength1).c_str(), nullptr),
                cm, 0.0051);
  }
  // Both perpendiculars start 20 pixels beyond one common point.
  const S2dPoint c1{q[1].x + (q[1].x - q[0].x) / std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) * -20,
                    q[1].y + (q[1].y - q[0].y) / std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) * -20};
  const S2dPoint c2{q[3].x + (q[3].x - q[2].x) / std::hypot(q[3].x - q[2].x, q[3].y - q[2].y) * -20,
                    q[3].y + (q[3].y - q[2].y) / std::hypot(q[3].x - q[2].x, q[3].y - q[2].y) * -20};
  EXPECT_NEAR(c1.x, c2.x, 1e-6);
  EXPECT_NEAR(c1.y, c2.y, 1e-6);
  // Back to normal hides the auxiliary labels and keeps the perpendiculars.
  g->SetAngleMode(0);
  EXPECT_FALSE(g->GetLabel(1)->IsVisible());
  EXPECT_EQ(pane.list[0].precise[0], q[0].x);
  // Dragging an end in the normal form unsets them; the next switch computes them again.
  Canvas canvas(512, 512);
  pane.host->Draw(&canvas.dc);
  pane.Drag(ui::Point{100, 300}, ui::Point{90, 320});
  EXPECT_EQ(pane.list[0].points[0], 90);
  EXPECT_TRUE(IsUnsetPoint(CAngleGraffityGraphic::Perpendiculars(pane.list[0])[0]));
  g->SetAngleMode(1);
  EXPECT_FALSE(IsUnsetPoint(CAngleGraffityGraphic::Perpendiculars(pane.list[0])[0]));
  // In the ortho form a perpendicular's end slides along the perpendicular.
  pane.host->Draw(&canvas.dc);
  const auto before = CAngleGraffityGraphic::Perpendiculars(pane.list[0]);
  const ui::Point end{static_cast<int>(std::lround(before[0].x)), static_cast<int>(std::lround(before[0].y))};
  pane.Drag(end, ui::Point{end.x + 12, end.y + 5});
  const auto after = CAngleGraffityGraphic::Perpendiculars(pane.list[0]);
  const S2dPoint moved{after[0].x - before[0].x, after[0].y - before[0].y};
  const S2dPoint along{before[1].x - before[0].x, before[1].y - before[0].y};
  EXPECT_GT(std::hypot(moved.x, moved.y), 1.0);
  EXPECT_NEAR(moved.x * along.y - moved.y * along.x, 0, 1e-6);
  EXPECT_EQ(after[1].x, before[1].x);
  // Parallel lines leave the perpendiculars unset.
  Pane parallel(image.slice.get());
  parallel.list.push_back(AngleRecord({100, 100}, {300, 100}, {100, 200}, {300, 200}, {200, 150}));
  parallel.host->RebuildMeasurements();
  parallel.Angle()->SetAngleMode(1);
  EXPECT_TRUE(IsUnsetPoint(CAngleGraffityGraphic::Perpendiculars(parallel.list[0])[0]));
  EXPECT_EQ(parallel.list[0].auxLength1, L"");
}

TEST(AngleGraphic, ThreePointAngleExtensionFollowsTheLabel) {
  Image image;
  Pane pane(image.slice.get());
  pane.list.push_back(AngleRecord({60, 400}, {250, 120}, {250, 120}, {450, 380}, {250, 220}));
  pane.host->RebuildMeasurements();
  CAngleGraffityGraphic* g = pane.Angle();
  // The label inside the angle: no extension, one three-point polyline.
  EXPECT_TRUE(g->ExtendArms(CAngleGraffityGraphic::Segments(pane.list[0]), S2dPoint{250, 220})[0].x == 60);
  CGspsRecorder inside(ui::Rect{0, 0, 512, 512});
  g->SaveToPresentationState(&inside);
  int polylines = 0;
  for (auto& o : inside.objects) polylines += o.kind == SGspsObject::kPolyline;
  EXPECT_EQ(polylines, 1);
  // Across one line: the other segment runs on through the vertex to 20 pixels inside the
  // image border.
  const auto arms = g->ExtendArms(CAngleGraffityGraphic::Segments(pane.list[0]), S2dPoint{400, 150});
  const bool aExtended = arms[0].x != 60 || arms[1].x != 250 || arms[0].y != 400 || arms[1].y != 120;
  const bool bExtended = arms[2].x != 250 || arms[3].x != 450 || arms[2].y != 120 || arms[3].y != 380;
  EXPECT_NE(aExtended, bExtended);
  bool reachesBorder = false;
  for (const S2dPoint& p : arms)
    reachesBorder = reachesBorder || std::fabs(p.x - 20) < 1e-6 || std::fabs(p.y - 20) < 1e-6 ||
                    std::fabs(p.x - 492) < 1e-6 || std::fabs(p.y - 492) < 1e-6;
  EXPECT_TRUE(reachesBorder);
}

TEST(AngleGraphic, RefusedMovesHoverAndDeletion) {
  EventRecorder recorder;
  Image image;
  Pane pane(image.slice.get());
  pane.list.push_back(AngleRecord({10, 300}, {200, 250}, {100, 100}, {150, 420}, {150, 200}));
  pane.host->RebuildMeasurements();
  CAngleGraffityGraphic* g = pane.Angle();
  Canvas canvas(512, 512);
  pane.host->Draw(&canvas.dc);
  // Not over the angle: no highlight; over segment A: highlighted, the segment part.
  pane.Hover(ui::Point{400, 40});
  EXPECT_FALSE(g->IsHighlighted());
  pane.Hover(ui::Point{105, 275});
  EXPECT_TRUE(g->IsHighlighted());
  EXPECT_EQ(g->PickPart(105, 275), 14);
  // Dragging segment A 30 pixels left in steps of 7.5: the first step is taken, the ones
  // that would push P0 past the left edge are refused.
  pane.Drag(ui::Point{105, 275}, ui::Point{75, 275});
  EXPECT_EQ(pane.list[0].points[0], 3);
  EXPECT_EQ(pane.list[0].textLocation[0], 143);
  // A move back to the right is taken, with the label.
  pane.Drag(ui::Point{98, 275}, ui::Point{118, 275});
  EXPECT_EQ(pane.list[0].points[0], 23);
  EXPECT_EQ(pane.list[0].textLocation[0], 163);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kChanged);
  // The context menu of the highlighted angle: sub-menu 5 with "Normal Angle" checked.
  pane.Hover(ui::Point{118, 275});
  pane.Send(CInputEvent::kButtonDown, ui::Point{118, 275}, CInputEvent::kRight, w::MK_RBUTTON);
  pane.Send(CInputEvent::kButtonUp, ui::Point{118, 275}, CInputEvent::kRight, 0);
  ASSERT_EQ(pane.view.menus.size(), 1u);
  EXPECT_EQ(pane.view.menus[0], 5);
  EXPECT_EQ(pane.view.lastMenu.checked, std::vector<std::uint32_t>{33055});
  EXPECT_EQ(pane.view.menuTarget, static_cast<IGraffityVisualizer*>(g));
  // A double click elsewhere does nothing; on the highlighted angle it deletes the record.
  recorder.events.clear();
  pane.Send(CInputEvent::kDoubleClick, ui::Point{450, 30}, CInputEvent::kLeft, w::MK_LBUTTON);
  EXPECT_EQ(pane.list.size(), 1u);
  const std::wstring id = pane.list[0].uniqueId;
  pane.Send(CInputEvent::kDoubleClick, ui::Point{118, 275}, CInputEvent::kLeft, w::MK_LBUTTON);
  EXPECT_TRUE(pane.list.empty());
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kDeleted);
  EXPECT_EQ(recorder.events[0].guid, id);
}

}  // namespace
