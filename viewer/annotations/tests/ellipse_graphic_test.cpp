// The ellipse measurement: statistics against python3 over the same pixel grid (off-centre and
// turned, so that a mirrored placement fails), ultrasound area and perimeter against the exact
// values, the obstetric texts, drawing through the world transform, and the input: hover,
// resizes with the centre or the opposite end fixed, moves refused at the pane's edge, the
// label drag and deletion with their events.
#include "viewer/annotations/ellipse_graphic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <sstream>

#include "viewer/annotations/gsps_dc.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/model/gestational_age.h"
#include "viewer/model/modality.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

struct SEllipseShape {
  double cx, cy, a, b, degrees;
};

CGraffity EllipseRecord(const SEllipseShape& e) {
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 3;
  r.type[2] = 0;
  const double t = e.degrees * std::numbers::pi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  CEllipseGraffityGraphic::SetAxisPoints(
      r, S2dPoint{e.cx - e.a * c, e.cy - e.a * s}, S2dPoint{e.cx + e.a * c, e.cy + e.a * s},
      S2dPoint{e.cx + e.b * s, e.cy - e.b * c}, S2dPoint{e.cx - e.b * s, e.cy + e.b * c});
  r.textLocation[0] = static_cast<int>(e.cx) + 60;
  r.textLocation[1] = static_cast<int>(e.cy) + 40;
  return r;
}

// A pane of the image's size showing the records of a list.
struct Pane {
  Pane(CSlice* slice, int width, int height, double zoom = 1.0) : owner(list) {
    host = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    host->SetBounds(ui::Rect{0, 0, static_cast<int>(width * zoom),
                             static_cast<int>(height * zoom)});
    host->SetZoom(zoom);
    host->SetImage(slice, &owner);
    host->SetView(&view);
    host->SetFactory(&CreateMeasurementGraphic);
    view.owner = &owner;
  }
  void Show() { host->RebuildMeasurements(); }
  CEllipseGraffityGraphic* Ellipse(int i = 0) {
    return i < host->GetChildCount()
               ? dynamic_cast<CEllipseGraffityGraphic*>(host->GetChild(i))
               : nullptr;
  }
  void Paint(Canvas& canvas) { host->Draw(&canvas.dc); }

  // One mouse event through the pane's input path; a running interactor takes it first.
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
  void Drag(ui::Point from, ui::Point to, bool middle = false) {
    const std::uint32_t keys = middle ? w::MK_MBUTTON : w::MK_LBUTTON;
    const std::uint8_t button = middle ? CInputEvent::kMiddle : CInputEvent::kLeft;
    Hover(from);
    Send(CInputEvent::kButtonDown, from, button, keys);
    for (int s = 1; s <= 4; ++s)
      Send(CInputEvent::kMove,
           ui::Point{from.x + (to.x - from.x) * s / 4, from.y + (to.y - from.y) * s / 4},
           CInputEvent::kNone, keys);
    Send(CInputEvent::kButtonUp, to, button, 0);
  }

  GraffityList list;
  CGraffityListOwner owner;
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> host;
};

double Number(const std::wstring& text, const std::wstring& key) {
  const std::size_t at = text.find(key);
  if (at == std::wstring::npos) return std::nan("");
  return std::wcstod(text.c_str() + at + key.size(), nullptr);
}

TEST(EllipseGraphic, StatisticsAgreeWithPythonOverTheSamePixels) {
  const ScratchDir dir;
  const std::vector<SEllipseShape> shapes = {
      {136, 84, 40, 25, 30},  {136, 84, 40, 25, -30}, {60, 140, 30, 12, -50},
      {100, 100, 50, 50, 0},  {120, 60, 45, 18, 100}, {170, 150, 36, 20, 65},
  };
  std::vector<std::wstring> args = {(dir.path / "out.txt").wstring(),
                                    (dir.path / "ramp.raw").wstring()};
  for (const auto& s : shapes) {
    std::wostringstream o;
    o << s.cx << L"," << s.cy << L"," << s.a << L"," << s.b << L"," << s.degrees;
    args.push_back(o.str());
  }
  std::istringstream expected(
      RunPythonWith(ScriptPath("ellipse_stats.py"), args, dir.path / "out.txt"));
  RawImage image(dir.path, L"Rows=200\nColumns=240\nBits Allocated=16\nBits Stored=16\n"
                           L"Pixel Representation=0\nPixel Spacing=0.5\\0.5\n"
                           L"Image File=ramp.raw\n");
  image.slice->SetModalityCode(MODALITY_MR);
  ASSERT_TRUE(image.Load());
  image.slice->SetSpacing(0.5, 0.5);
  std::vector<double> deviations;
  for (const auto& s : shapes) {
    int count = 0;
    double mean = 0, sd = 0;
    ASSERT_TRUE(expected >> count >> mean >> sd) << "python3 gave no answer";
    deviations.push_back(sd);
    Pane pane(image.slice.get(), 240, 200);
    pane.list.push_back(EllipseRecord(s));
    pane.Show();
    CEllipseGraffityGraphic* g = pane.Ellipse();
    ASSERT_NE(g, nullptr);
    g->UpdateTexts();
    const std::wstring text = pane.list[0].value;
    SCOPED_TRACE(plat::WideToUtf8(text));
    EXPECT_EQ(g->GetLabel(0)->GetText(), text);
    EXPECT_NEAR(Number(text, L"Avg: "), mean, 2.0);
    // The deviation is shown in whole numbers from 2 on.
    EXPECT_NEAR(Number(text, L"Std: "), sd, 0.02 * sd + (sd >= 2 ? 0.5 : 0.05));
    const double area = count * 0.25 / 100.0;
    EXPECT_NEAR(Number(text, L"A: "), area, 0.02 * area);
  }
  // The mirrored ellipse spreads along another direction of the ramp: a sign-flipped turn
  // could not pass both.
  EXPECT_GT(std::fabs(deviations[0] - deviations[1]), 3.0);
}

TEST(EllipseGraphic, UltrasoundAreaPerimeterAndGestationalAge) {
  const ScratchDir dir;
  struct Case {
    double a, b;
  };
  const Case cases[] = {{40, 25}, {60, 60}, {75, 45}};
  std::vector<std::wstring> args = {(dir.path / "us.txt").wstring(), L"us"};
  for (const auto& c : cases)
    args.push_back(std::to_wstring(c.a) + L"," + std::to_wstring(c.b) + L",0.2");
  std::istringstream expected(
      RunPythonWith(ScriptPath("ellipse_stats.py"), args, dir.path / "us.txt"));
  // Two regions; the second, 0.02 cm per pixel, covers the ellipses.
  CBasicConfigFileLoader loader;
  loader.LoadControlStream(
      L"[IMAGE#1#1]\nRows=400\nColumns=400\nBits Allocated=8\nBits Stored=8\n"
      L"Pixel Spacing=1\\1,0\\1,0\\100,0\\0,200\\300,200\\300,3\\3,3\\3,0.02\\0.02,"
      L"0.02\\0.02,\\,\n",
      false);
  CSlice slice{SServerZavazuInfo()};
  SImageIdentity id;
  id.loader = &loader;
  id.frameOffset = 0;
  slice.InitFromImageSection(id);
  slice.SetModalityCode(MODALITY_US);
  slice.ParseSpacing();
  ASSERT_EQ(slice.GetUltrasoundRegionCount(), 2);
  ASSERT_EQ(slice.GetCalibratedSpacing({120, 10, 150, 50}), 0.2);
  for (const auto& c : cases) {
    double area = 0, perimeter = 0;
    ASSERT_TRUE(expected >> area >> perimeter);
    Pane pane(&slice, 400, 400);
    pane.list.push_back(EllipseRecord({200, 100, c.a, c.b, 20}));
    pane.Show();
    pane.Ellipse()->UpdateTexts();
    const std::wstring text = pane.list[0].value;
    SCOPED_TRACE(plat::WideToUtf8(text));
    EXPECT_NEAR(Number(text, L"A:"), area, 0.01 * area);
    EXPECT_NEAR(Number(text, L"P:"), perimeter, 0.025 * perimeter);
  }
  // Obstetric mode: the circumference's age, or "not applicable" outside 12 to 42.1 weeks.
  struct Ob {
    double radius;
    const wchar_t* kind;
  };
  for (const Ob& ob : {Ob{950, L"HC"}, Ob{120, L"HC"}, Ob{900, L"AC"}}) {
    Pane pane(&slice, 400, 400);
    CGraffity r = EllipseRecord({200, 100, ob.radius / 10, ob.radius / 10, 0});
    r.type[2] = 2;
    r.value = std::wstring(ob.kind) + L"=";
    pane.list.push_back(r);
    pane.Show();
    pane.Ellipse()->UpdateTexts();
    const double a = ob.radius / 10;
    const double p = std::sqrt(a * a) * (0.2 * 6.28318) / 10;
    const double age = ob.kind == std::wstring(L"HC") ? GestationalAgeFromHeadCircumference(p)
                                                      : GestationalAgeFromAbdominalCircumference(p);
    wchar_t want[128];
    if (age < 12 || age > 42.1) {
      std::swprintf(want, 128, L"%ls=%.1f cm\nGA not applicable", ob.kind, p);
    } else {
      int weeks = static_cast<int>(age), days = static_cast<int>(std::lround((age - weeks) * 7));
      if (days >= 7) ++weeks, days = 0;
      std::swprintf(want, 128, L"%ls=%.1f cm\nGA=%dw%dd", ob.kind, p, weeks, days);
    }
    EXPECT_EQ(pane.list[0].value, want);
  }
  // Without calibration.
  CBasicConfigFileLoader plain;
  plain.LoadControlStream(L"[IMAGE#1#1]\nRows=100\nColumns=100\nBits Allocated=8\n", false);
  CSlice bare{SServerZavazuInfo()};
  SImageIdentity bareId;
  bareId.loader = &plain;
  bareId.frameOffset = 0;
  bare.InitFromImageSection(bareId);
  bare.SetModalityCode(MODALITY_US);
  Pane pane(&bare, 100, 100);
  pane.list.push_back(EllipseRecord({50, 50, 20, 10, 0}));
  pane.Show();
  pane.Ellipse()->UpdateTexts();
  EXPECT_EQ(pane.list[0].value, L"The image is not calibrated");
}

// The outline passes through the four axis points of the turned ellipse and nowhere else.
TEST(EllipseGraphic, DrawnThroughItsAxisPointsPlainHighlightedAndGrey) {
  for (double degrees : {0.0, 35.0, -70.0}) {
    SCOPED_TRACE(degrees);
    Pane pane(nullptr, 240, 200);
    const SEllipseShape shape{120, 100, 60, 30, degrees};
    CGraffity r = EllipseRecord(shape);
    r.type[0] = 2;  // an elliptical label: no text, no leader
    pane.list.push_back(r);
    pane.Show();
    Canvas canvas(240, 200);
    pane.Paint(canvas);
    const w::COLORREF red = w::RGB(255, 0, 0);
    const double t = degrees * std::numbers::pi / 180.0;
    int onOutline = 0, off = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 240; ++x) {
        if (canvas.At(x, y) != red) continue;
        const double dx = x + 0.5 - shape.cx, dy = y + 0.5 - shape.cy;
        const double u = dx * std::cos(t) + dy * std::sin(t);
        const double v = -dx * std::sin(t) + dy * std::cos(t);
        const double q = std::sqrt(u * u / (shape.a * shape.a) + v * v / (shape.b * shape.b));
        (std::fabs(q - 1) < 0.12 ? onOutline : off)++;
      }
    }
    EXPECT_GT(onOutline, 300);
    EXPECT_EQ(off, 0);
    // The handles sit on the axis points.
    CEllipseGraffityGraphic* g = pane.Ellipse();
    EXPECT_EQ(g->HandlePosition(1).x, static_cast<int>(std::lround(120 + 60 * std::cos(t))));
    EXPECT_EQ(g->HandlePosition(1).y, static_cast<int>(std::lround(100 + 60 * std::sin(t))));
    // Highlighted: the yellow shadow and inner ellipse; on a grey-scale screen white instead.
    g->SetHighlighted(true);
    canvas.Clear(0);
    pane.Paint(canvas);
    EXPECT_GT(canvas.Count(w::RGB(255, 255, 0)), 100);
    EXPECT_GT(canvas.Count(red), 300);
    pane.host->SetGrayscale(true);
    canvas.Clear(0);
    pane.Paint(canvas);
    EXPECT_EQ(canvas.Count(w::RGB(255, 255, 0)), 0);
    EXPECT_GT(canvas.Count(w::RGB(255, 255, 255)), 300);
  }
  // An axis longer than 2000 view pixels draws nothing and keeps the old handles.
  Pane pane(nullptr, 240, 200, 10.0);
  pane.list.push_back(EllipseRecord({12, 10, 110, 5, 0}));
  pane.list[0].type[0] = 2;
  pane.Show();
  Canvas canvas(240, 200);
  pane.Paint(canvas);
  EXPECT_EQ(canvas.Count(w::RGB(255, 0, 0)), 0);
  EXPECT_EQ(pane.Ellipse()->HandlePosition(0), (ui::Point{0, 0}));
}

TEST(EllipseGraphic, InputHoverResizeMoveRefusalsAndDeletion) {
  EventRecorder recorder;
  Pane pane(nullptr, 300, 240);
  pane.list.push_back(EllipseRecord({150, 120, 60, 30, 0}));
  pane.list[0].value = L"label";
  pane.Show();
  CEllipseGraffityGraphic* g = pane.Ellipse();
  Canvas canvas(300, 240);
  pane.Paint(canvas);
  // Hover: off the ellipse nothing, on the inner ellipse highlighted; no tool, no highlight.
  pane.Hover(ui::Point{20, 20});
  EXPECT_FALSE(g->IsHighlighted());
  pane.view.tool = false;
  pane.Hover(ui::Point{150, 120});
  EXPECT_FALSE(g->IsHighlighted());
  pane.view.tool = true;
  pane.view.selectMode = true;
  pane.Hover(ui::Point{150, 120});
  EXPECT_FALSE(g->IsHighlighted());
  pane.view.selectMode = false;
  pane.Hover(ui::Point{150, 120});
  EXPECT_TRUE(g->IsHighlighted());
  // Left resize of B (210, 120) to (230, 120): the centre stays, the other axis keeps 30.
  pane.Drag(ui::Point{210, 120}, ui::Point{230, 120});
  auto geometry = CEllipseGraffityGraphic::GeometryOf(pane.list[0]);
  EXPECT_NEAR(geometry.centre.x, 150, 1e-9);
  EXPECT_NEAR(geometry.semiA, 80, 1.0);
  EXPECT_NEAR(geometry.semiB, 30, 1e-9);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kMoved);
  EXPECT_EQ(recorder.events[0].flag, 1);
  EXPECT_EQ(recorder.events[0].guid, pane.list[0].uniqueId);
  pane.Paint(canvas);
  // Middle resize of B: the opposite end A stays, the centre moves to the middle.
  const S2dPoint aBefore = geometry.a;
  pane.Drag(ui::Point{230, 120}, ui::Point{250, 120}, true);
  geometry = CEllipseGraffityGraphic::GeometryOf(pane.list[0]);
  EXPECT_NEAR(geometry.a.x, aBefore.x, 1e-9);
  EXPECT_NEAR(geometry.b.x, 250, 1.0);
  EXPECT_NEAR(geometry.centre.x, (aBefore.x + geometry.b.x) / 2, 1e-9);
  EXPECT_NEAR(geometry.semiB, 30, 1e-9);
  pane.Paint(canvas);
  // Moving the whole ellipse left past the pane's edge is refused; a move right is taken.
  const double leftBefore = geometry.a.x;
  const ui::Point centre{static_cast<int>(geometry.centre.x), 120};
  pane.Drag(centre, ui::Point{centre.x - 200, 120});
  geometry = CEllipseGraffityGraphic::GeometryOf(pane.list[0]);
  EXPECT_GE(geometry.a.x, 2.0);
  EXPECT_LE(geometry.a.x, leftBefore);
  const double afterRefusal = geometry.a.x;
  pane.Paint(canvas);
  pane.Hover(ui::Point{static_cast<int>(geometry.centre.x), 120});
  pane.Drag(ui::Point{static_cast<int>(geometry.centre.x), 120},
            ui::Point{static_cast<int>(geometry.centre.x) + 8, 124});
  geometry = CEllipseGraffityGraphic::GeometryOf(pane.list[0]);
  EXPECT_NEAR(geometry.a.x, afterRefusal + 8, 1e-9);
  // A press 5 pixels right of and below a handle starts no resize.
  pane.Paint(canvas);
  const ui::Point h = g->HandlePosition(3);
  const S2dPoint dBefore = CEllipseGraffityGraphic::GeometryOf(pane.list[0]).d;
  pane.Drag(ui::Point{h.x + 5, h.y + 5}, ui::Point{h.x + 25, h.y + 25});
  EXPECT_EQ(CEllipseGraffityGraphic::GeometryOf(pane.list[0]).d.x, dBefore.x);
  // Double click on the highlighted ellipse: the record goes, one deletion event with its id.
  pane.Paint(canvas);
  const std::wstring id = pane.list[0].uniqueId;
  recorder.events.clear();
  const auto c = CEllipseGraffityGraphic::GeometryOf(pane.list[0]).centre;
  const ui::Point middle{static_cast<int>(c.x), static_cast<int>(c.y)};
  pane.Send(CInputEvent::kDoubleClick, ui::Point{5, 5}, CInputEvent::kLeft, w::MK_LBUTTON);
  EXPECT_EQ(pane.list.size(), 1u);
  pane.Hover(middle);
  pane.Send(CInputEvent::kDoubleClick, middle, CInputEvent::kLeft, w::MK_LBUTTON);
  EXPECT_TRUE(pane.list.empty());
  EXPECT_EQ(pane.host->GetChildCount(), 0);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kDeleted);
  EXPECT_EQ(recorder.events[0].guid, id);
}

TEST(EllipseGraphic, PresentationStateObjectsMirrorTheDrawing) {
  Pane pane(nullptr, 300, 240);
  pane.list.push_back(EllipseRecord({150, 120, 60, 30, 40}));
  pane.list[0].value = L"text";
  pane.Show();
  CEllipseGraffityGraphic* g = pane.Ellipse();
  CGspsRecorder plain(ui::Rect{0, 0, 300, 240});
  ASSERT_TRUE(g->SaveToPresentationState(&plain));
  ASSERT_GE(plain.objects.size(), 1u);
  EXPECT_EQ(plain.objects[0].kind, SGspsObject::kEllipse);
  EXPECT_NEAR(plain.objects[0].angle, 40 * std::numbers::pi / 180, 1e-9);
  EXPECT_NEAR(plain.objects[0].a, 60, 1e-9);
  EXPECT_EQ(plain.objects.back().kind, SGspsObject::kText);
  g->SetHighlighted(true);
  CGspsRecorder lit(ui::Rect{0, 0, 300, 240});
  g->SaveToPresentationState(&lit);
  // Inner ellipse and shadow with four handles in red, then the ellipse with its handles.
  ASSERT_GE(lit.objects.size(), 11u);
  EXPECT_EQ(lit.objects[0].color, 255u);
  EXPECT_NEAR(lit.objects[0].a, 30, 1.0);
  EXPECT_EQ(lit.objects[1].kind, SGspsObject::kEllipse);
  EXPECT_NEAR(lit.objects[1].points[0].x, 148, 1e-9);
  EXPECT_EQ(lit.objects[6].kind, SGspsObject::kEllipse);
  EXPECT_EQ(lit.objects[6].color, pane.list[0].color);
  // A quarter turn is recorded as the ellipse of the axis points' bounding box.
  Pane upright(nullptr, 300, 240);
  upright.list.push_back(EllipseRecord({150, 120, 60, 30, 90}));
  upright.Show();
  CGspsRecorder box(ui::Rect{0, 0, 300, 240});
  upright.Ellipse()->SaveToPresentationState(&box);
  EXPECT_EQ(box.objects[0].angle, 0.0);
  EXPECT_NEAR(box.objects[0].a, 30, 1e-9);
  EXPECT_NEAR(box.objects[0].b, 60, 1e-9);
}

}  // namespace
