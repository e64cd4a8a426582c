// The cardio-thoracic ratio: diameters and ratio against python3's point-to-line distances,
// the automatic mark, line moves that keep the order, tilting by a handle, handles on hover,
// vertical default lines clamped without their slope, and the uncalibrated text.
#include "viewer/annotations/ctr_graphic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>

#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

// Checks the ratio graphic on a 512 by 512 pane: its texts, line moves, tilting and clamping. Most
// tests put one four-line record into a pane's list, let the host build a graphic from it and read
// results back from the same record. Upper line ends live in points and lower ends in precise,
// each as x, y pairs, so index 2 * i is the x of line i. RebuildMeasurements must run before
// Ratio() is used, since it creates the host's first child.
CGraffity RatioRecord(const int x[4], int tilt) {
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 12;
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = x[i];
    r.points[2 * i + 1] = 60;
    r.precise[2 * i] = x[i] + tilt;
    r.precise[2 * i + 1] = 440;
  }
  r.textLocation[0] = 260;
  r.textLocation[1] = 30;
  return r;
}

// The identity handed to the slice carries the address of the loader member. The loader is
// declared first, so it is destroyed after the slice.
struct Image {
  explicit Image(const wchar_t* spacing) {
    loader.LoadControlStream(std::wstring(L"[IMAGE#1#1]\nRows=512\nColumns=512\nBits Allocated=16\n"
                                          L"Bits Stored=12\n") + spacing, false);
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

// The record list, its owner and the view are declared before the host, so the graphics are
// released while all three still exist. Gestures change the list itself, which is why the tests
// read pane.list afterwards.
struct Pane {
  explicit Pane(CSlice* slice) : owner(list) {
    host = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    host->SetBounds(ui::Rect{0, 0, 512, 512});
    host->SetImage(slice, &owner);
    host->SetView(&view);
    host->SetFactory(&CreateMeasurementGraphic);
    view.owner = &owner;
  }
  CCTRGraffityGraphic* Ratio() { return dynamic_cast<CCTRGraffityGraphic*>(host->GetChild(0)); }
  // A running interactor of the graphic gets the event directly, as a captured drag would, even
  // when the pointer has left its line. With none running, the host dispatches the event.
  void Send(int kind, ui::Point at, std::uint8_t button, std::uint32_t keys) {
    CInputEvent e;
    e.m_kind = kind;
    e.m_client = e.m_point = at;
    e.m_button = button;
    e.m_keyFlags = keys;
    CDispatchInteractor* d = host->GetChild(0)->GetDispatchInteractor();
    for (int k = 0; d && k < d->GetCount(); ++k) {
      CInteractor* in = d->GetAt(k);
      if (in->IsRunning()) {
        // Holds a reference through the call, so the interactor outlives its own handler even if
        // the event ends it and the list lets go.
        cfc::ref<CInteractor> keep(in);
        in->OnInputEvent(e, 0, INT_MAX);
        return;
      }
    }
    host->DispatchInput(e);
  }
  void Drag(ui::Point from, ui::Point to, int steps = 4) {
    Send(CInputEvent::kMove, from, CInputEvent::kNone, 0);
    Send(CInputEvent::kButtonDown, from, CInputEvent::kLeft, w::MK_LBUTTON);
    for (int s = 1; s <= steps; ++s)
      Send(CInputEvent::kMove,
           ui::Point{from.x + (to.x - from.x) * s / steps, from.y + (to.y - from.y) * s / steps},
           CInputEvent::kNone, w::MK_LBUTTON);
    Send(CInputEvent::kButtonUp, to, CInputEvent::kLeft, 0);
  }
  GraffityList list;
  CGraffityListOwner owner;
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> host;
};

// Gives NaN when the key is missing, which fails every EXPECT_NEAR instead of passing as zero.
double After(const std::wstring& text, const std::wstring& key) {
  const std::size_t at = text.find(key);
  return at == std::wstring::npos ? std::nan("") : std::wcstod(text.c_str() + at + key.size(), nullptr);
}

TEST(CtrGraphic, DiametersAndRatioAgreeWithPython) {
  const ScratchDir dir;
  Image image(L"Pixel Spacing=0.1\\0.1\n");
  const int sets[3][4] = {{100, 180, 300, 420}, {60, 200, 260, 470}, {150, 210, 330, 360}};
  // The tilts separate perpendicular distance from horizontal gap. A tilt of 40 over a height of
  // 380 shortens the outer gap of 410 pixels to about 407.7.
  const int tilts[3] = {0, 40, -25};
  std::vector<std::wstring> args = {(dir.path / "ctr.txt").wstring(), L"0.1"};
  for (int k = 0; k < 3; ++k) {
    const CGraffity r = RatioRecord(sets[k], tilts[k]);
    std::wostringstream o;
    for (int i = 0; i < 8; ++i) o << r.points[i] << L",";
    // The first two lower ends are enough for the script, because RatioRecord gives all four lines
    // the same tilt.
    o << r.precise[0] << L"," << r.precise[1] << L"," << r.precise[2] << L"," << r.precise[3];
    args.push_back(o.str());
  }
  std::istringstream expected(
      RunPythonWith(ScriptPath("ctr_distances.py"), args, dir.path / "ctr.txt"));
  for (int k = 0; k < 3; ++k) {
    double heart = 0, chest = 0, ratio = 0;
    ASSERT_TRUE(expected >> heart >> chest >> ratio);
    Pane pane(image.slice.get());
    pane.list.push_back(RatioRecord(sets[k], tilts[k]));
    pane.host->RebuildMeasurements();
    pane.Ratio()->UpdateTexts();
    const std::wstring text = pane.list[0].value;
    SCOPED_TRACE(plat::WideToUtf8(text));
    EXPECT_NEAR(After(text, L"THD: "), heart, 0.01);
    EXPECT_NEAR(After(text, L"TCD: "), chest, 0.01);
    EXPECT_NEAR(After(text, L"CTR: "), ratio, 0.1);
  }
  // Uncalibrated: the ratio only.
  Image plain(L"");
  Pane pane(plain.slice.get());
  pane.list.push_back(RatioRecord(sets[0], 0));
  pane.host->RebuildMeasurements();
  pane.Ratio()->UpdateTexts();
  EXPECT_EQ(pane.list[0].value.find(L"THD: Not Available"), 0u);
}

TEST(CtrGraphic, AutoMarkLineOrderTiltAndHandles) {
  EventRecorder recorder;
  Image image(L"Pixel Spacing=0.1\\0.1\n");
  Pane pane(image.slice.get());
  const int x[4] = {100, 180, 300, 420};
  pane.list.push_back(RatioRecord(x, 0));
  pane.list[0].auxLength1 = L"Auto";
  pane.host->RebuildMeasurements();
  CCTRGraffityGraphic* g = pane.Ratio();
  g->UpdateTexts();
  EXPECT_NE(pane.list[0].value.find(L"Auto-Calculated"), std::wstring::npos);
  Canvas canvas(512, 512);
  pane.host->Draw(&canvas.dc);
  // Hovering line 1 highlights it and places its handles at 20 % and 80 % of its length.
  pane.Send(CInputEvent::kMove, ui::Point{182, 250}, CInputEvent::kNone, 0);
  EXPECT_TRUE(g->IsHighlighted());
  EXPECT_EQ(g->GetHoveredPart(), 2);
  // The line runs from y = 60 to 440, so 20 % is 60 + 76 = 136 and 80 % is 60 + 304 = 364.
  EXPECT_EQ(g->Handle(1, 0), (ui::Point{180, 136}));
  EXPECT_EQ(g->Handle(1, 1), (ui::Point{180, 364}));
  // Moving inner line 1 right stops before line 2; the automatic mark goes.
  pane.Drag(ui::Point{182, 250}, ui::Point{362, 250}, 12);
  EXPECT_GT(pane.list[0].points[2], 180);
  EXPECT_LT(pane.list[0].points[2], 300);
  EXPECT_EQ(pane.list[0].points[4], 300);
  EXPECT_EQ(pane.list[0].auxLength1, L"text");
  EXPECT_EQ(pane.list[0].value.find(L"Auto-Calculated"), std::wstring::npos);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kMoved);
  EXPECT_EQ(recorder.events.back().guid, pane.list[0].uniqueId);
  // Moving outer line 3 left stops before the inner line 2.
  pane.Drag(ui::Point{421, 250}, ui::Point{221, 250}, 10);
  EXPECT_GT(pane.list[0].points[6], 300);
  // Dragging the lower handle of line 0 right: lower ends move right, upper ends left.
  pane.host->Draw(&canvas.dc);
  pane.Send(CInputEvent::kMove, ui::Point{100, 364}, CInputEvent::kNone, 0);
  EXPECT_EQ(g->PickPart(100, 364), 6);
  const int upperBefore = pane.list[0].points[0];
  const double lowerBefore = pane.list[0].precise[0];
  pane.Drag(ui::Point{100, 364}, ui::Point{120, 364});
  EXPECT_LT(pane.list[0].points[0], upperBefore);
  EXPECT_GT(pane.list[0].precise[0], lowerBefore);
  // All four lines must keep one common tilt, within a pixel of rounding, or the distances between
  // them would depend on where they are measured.
  for (int i = 1; i < 4; ++i)
    EXPECT_NEAR(pane.list[0].precise[2 * i] - pane.list[0].points[2 * i],
                pane.list[0].precise[0] - pane.list[0].points[0], 1.0);
}

TEST(CtrGraphic, VerticalLinesClampWithoutTheirSlope) {
  CGraffity r;
  const int x[4] = {-30, 100, 200, 600};
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = x[i];
    r.points[2 * i + 1] = -20;
    r.precise[2 * i] = x[i];
    r.precise[2 * i + 1] = 700;
  }
  // A vertical line has no x difference to divide by, so a slope would spoil the lower ends; hence
  // the isfinite check. Here x = -30 becomes 0, 600 becomes 512, and y runs from 0 to 512.
  CCTRGraffityGraphic::ClampToPane(0, 0, 512, 512, r);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::isfinite(r.precise[2 * i]));
    EXPECT_GE(r.points[2 * i], 0);
    EXPECT_LE(r.points[2 * i], 512);
    EXPECT_EQ(r.points[2 * i + 1], 0);
    EXPECT_EQ(r.precise[2 * i + 1], 512);
  }
  EXPECT_EQ(r.points[0], 0);
  EXPECT_EQ(r.points[6], 512);
  // Horizontal lines too.
  CGraffity h;
  for (int i = 0; i < 4; ++i) {
    h.points[2 * i] = -10;
    h.points[2 * i + 1] = 50 * (i + 1);
    h.precise[2 * i] = 900;
    h.precise[2 * i + 1] = 50 * (i + 1);
  }
  CCTRGraffityGraphic::ClampToPane(0, 0, 512, 512, h);
  EXPECT_EQ(h.points[0], 0);
  EXPECT_EQ(h.precise[0], 512);
  EXPECT_EQ(h.precise[1], 50);
}

}  // namespace
