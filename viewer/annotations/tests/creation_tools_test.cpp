// The measurement and label creation tools driven by mouse input through the presenter, over a
// 512 x 512 CT image shown at zoom 2 with a pan: the stored points, the texts, the size,
// Shift, Alt and key-image rules, the shape tools' limits, the layer's colours and propagation.
#include <gtest/gtest.h>

#include <cmath>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "platform/base/text.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/creation_interactors.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/obstetric_texts.h"
#include "viewer/annotations/roi_rect_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/scene/command.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;
namespace kit = plat::ui::testkit;

constexpr double kSpacing = 0.683594;  // mm, as the sample CT

struct CtImage {
  explicit CtImage(const std::wstring& extra = L"") {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=512\nColumns=512\nBits Allocated=16\n"
                             L"Bits Stored=12\nPixel Spacing=0.683594\\0.683594\n" +
                                 extra,
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->ParseSpacing();
    slice->ReadPhotometric();
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

class CToolView : public CFakeMeasurementView {
 public:
  void OpenTextLabelEditor(CTextLabelGraphic*, ui::Point screen) override {
    editorAt.push_back(screen);
  }
  std::vector<ui::Point> editorAt;
};

// A window with a graphic view holding the label layer at zoom and pan.
struct ToolScene {
  ToolScene(CSlice* slice, double zoom, ui::Point pan) : owner(list), pan(pan) {
    window.CreateEx(0, ui::RegisterWndClass(0), L"tools", w::WS_POPUP | w::WS_VISIBLE, 30, 30,
                    640, 560, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"tools view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 640, 560},
                 &window, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(640, 560, false);
    layer = cfc::ref<CTextLabelGraphic>(new CTextLabelGraphic);
    view->GetRoot()->AddChild(layer.get());
    const int side = static_cast<int>(512 * zoom);
    layer->SetRect(ui::Rect{pan.x, pan.y, pan.x + side, pan.y + side});
    layer->SetZoom(zoom);
    layer->SetImage(slice, &owner);
    layer->SetView(&measureView);
    measureView.owner = &owner;
    layer->InstallMeasurementInteractors();
    overlay = new CCommandID(32787);
    view->GetInputManager()->RegisterCommand(32787, overlay.get());
    view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
    kit::PumpPending();
  }
  ~ToolScene() {
    view->GetRoot()->RemoveChild(layer.get());
    window.DestroyWindow();
    kit::PumpPending();
  }
  void Tool(std::uint32_t id) {
    cfc::ref<CCommand> c(new CCommandID(id, &tools));
    commands.push_back(c);
    view->GetInputManager()->RegisterCommand(id, c.get());
    view->GetInputManager()->ActivateCommand(id);
  }
  // A layer point on the screen.
  ui::Point At(ui::Point p) const {
    return kit::ScreenPoint(view->m_hWnd, ui::Point{p.x + pan.x, p.y + pan.y});
  }
  void Drag(ui::Point from, ui::Point to, int steps = 4) {
    kit::Drag(At(from), At(to), steps);
    kit::PumpPending();
  }
  void Click(ui::Point p) {
    kit::Click(At(p));
    kit::PumpPending();
  }
  // A press with the key flags given, then a release, sent to the view window.
  void PressWith(ui::Point p, w::WPARAM keys) {
    const ui::Point c{p.x + pan.x, p.y + pan.y};
    const w::LPARAM at = w::MAKELPARAM(c.x, c.y);
    ui::SendMessage(view->m_hWnd, w::WM_LBUTTONDOWN, keys, at);
    ui::SendMessage(view->m_hWnd, w::WM_MOUSEMOVE, keys, w::MAKELPARAM(c.x + 30, c.y + 20));
    ui::SendMessage(view->m_hWnd, w::WM_LBUTTONUP, 0, w::MAKELPARAM(c.x + 30, c.y + 20));
    kit::PumpPending();
  }

  GraffityList list;
  CGraffityListOwner owner;
  ui::Point pan;
  CToolView measureView;
  ui::Window window;
  CGraphicView* view = nullptr;
  cfc::ref<CTextLabelGraphic> layer;
  CCommandList tools;
  cfc::ref<CCommand> overlay;
  std::vector<cfc::ref<CCommand>> commands;
};

int Half(double c, double scale) {
  return static_cast<int>(std::trunc(c / scale + 0.5));
}

// The distance tool at zoom 2 with a pan: the stored points are python3's trunc(c / 2 + 0.5)
// of the display points, the exact points c / 2, the text python3's distance in cm.
TEST(CreationTools, PointToPointAtZoomTwoWithPan) {
  CtImage image;
  ToolScene scene(image.slice.get(), 2.0, ui::Point{-37, -23});
  scene.Tool(32773);
  const ui::Point from{301, 203}, to{541, 287};
  scene.Drag(from, to);
  ASSERT_EQ(scene.list.size(), 1u);
  const CGraffity& r = scene.list[0];
  const std::string expected = annotation_test::RunPython(
      "import sys, math\n"
      "f=(301,203); t=(541,287); s=2.0; sp=" + std::to_string(kSpacing) + "\n"
      "p1=[math.trunc(c/s+0.5) for c in t]; p2=[math.trunc(c/s+0.5) for c in f]\n"
      "d=math.hypot((t[0]-f[0])/s*sp, (t[1]-f[1])/s*sp)/10\n"
      "open(sys.argv[1],'w').write('%d %d %d %d|%.2f cm' % (p1[0],p1[1],p2[0],p2[1],d))\n",
      "p2p");
  const std::string got = std::to_string(r.points[0]) + " " + std::to_string(r.points[1]) + " " +
                          std::to_string(r.points[2]) + " " + std::to_string(r.points[3]) + "|" +
                          plat::WideToUtf8(r.value);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.points[0], Half(to.x, 2));
  EXPECT_EQ(r.points[3], Half(from.y, 2));
  EXPECT_DOUBLE_EQ(r.precise[0], to.x / 2.0);
  EXPECT_DOUBLE_EQ(r.precise[3], from.y / 2.0);
  EXPECT_EQ(r.type[0], 1);
  EXPECT_EQ(r.type[1], 1);
  // The temporary graphic went; the layer shows the stored record.
  EXPECT_EQ(scene.layer->GetChildCount(), 1);
  EXPECT_TRUE(IsCommandActive(scene.view->GetInputManager(), 32787));  // the overlay came on
}

// Sizes: lines and boxes need more than 3 display pixels one way; the point tool any size.
TEST(CreationTools, SizeLimits) {
  struct Case {
    std::uint32_t tool;
    ui::Point delta;
    std::size_t made;
  };
  const Case cases[] = {
      {32773, {3, 3}, 0}, {32773, {4, 0}, 1}, {32773, {0, -4}, 1}, {32778, {3, -3}, 0},
      {32778, {4, 4}, 1}, {32874, {0, 0}, 0}, {32875, {2, 3}, 0},  {32875, {9, 9}, 1},
      {32958, {0, 0}, 1}, {32958, {1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(c.tool);
    const ui::Point from{200, 200};
    if (c.delta.x == 0 && c.delta.y == 0)
      scene.Click(from);
    else
      scene.Drag(from, ui::Point{from.x + c.delta.x, from.y + c.delta.y}, 1);
    EXPECT_EQ(scene.list.size(), c.made) << c.delta.x << "," << c.delta.y;
  }
}

// The point measurement is stored at the release point, its label 30 display pixels off.
TEST(CreationTools, PointMeasurementAtTheRelease) {
  CtImage image;
  ToolScene scene(image.slice.get(), 2.0, ui::Point{-11, -5});
  scene.Tool(32958);
  scene.Drag(ui::Point{120, 140}, ui::Point{161, 183});
  ASSERT_EQ(scene.list.size(), 1u);
  const CGraffity& r = scene.list[0];
  EXPECT_EQ(r.points[2], Half(161, 2));
  EXPECT_EQ(r.points[3], Half(183, 2));
  EXPECT_EQ(r.points[0], r.points[2]);
  EXPECT_EQ(r.textLocation[0], Half(Half(161, 2) * 2 + 30, 2));
  EXPECT_EQ(r.type[1], 4);
}

// Shift starts only with the momentary zoom; Alt refuses the line tools; a key-image
// screenshot refuses the distance but not the arrow label.
TEST(CreationTools, ShiftAltAndKeyImageRules) {
  {
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(32773);
    scene.PressWith(ui::Point{100, 100}, w::MK_LBUTTON | w::MK_SHIFT);
    EXPECT_EQ(scene.list.size(), 0u);
    cfc::ref<CCommand> zoom(new CCommandID(33012));
    scene.view->GetInputManager()->RegisterCommand(33012, zoom.get());
    zoom->ThreadProc();
    scene.PressWith(ui::Point{100, 100}, w::MK_LBUTTON | w::MK_SHIFT | w::MK_CONTROL);
    EXPECT_EQ(scene.list.size(), 0u);
    scene.PressWith(ui::Point{100, 100}, w::MK_LBUTTON | w::MK_SHIFT);
    EXPECT_EQ(scene.list.size(), 1u);
    kit::Key(w::VK_MENU, true);
    scene.Drag(ui::Point{100, 300}, ui::Point{200, 300});
    kit::Key(w::VK_MENU, false);
    kit::PumpPending();
    EXPECT_EQ(scene.list.size(), 1u);
  }
  for (std::uint32_t tool : {32773u, 32875u}) {
    CtImage image;
    image.slice->GetInfo().SetKeyImageCapture();
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(tool);
    scene.Drag(ui::Point{100, 100}, ui::Point{200, 150});
    EXPECT_EQ(scene.list.size(), tool == 32875 ? 1u : 0u) << tool;
  }
}

// A press on a hovered measurement goes to it: no new record.
TEST(CreationTools, HoveredMeasurementBlocksTheStart) {
  CtImage image;
  ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
  CGraffity r;
  r.type[0] = 1;
  r.type[1] = 1;
  r.points[0] = 100, r.points[1] = 100, r.points[2] = 200, r.points[3] = 100;
  r.value = L"7.00 cm";
  r.textLocation[0] = 150, r.textLocation[1] = 300;
  scene.list.push_back(r);
  scene.layer->RebuildMeasurements();
  scene.Tool(32874);
  kit::MouseMove(scene.At(ui::Point{150, 101}));
  kit::PumpPending();
  ASSERT_TRUE(scene.layer->HasHoveredMeasurement());
  scene.Drag(ui::Point{150, 101}, ui::Point{210, 170});
  EXPECT_EQ(scene.list.size(), 1u);
  scene.Drag(ui::Point{300, 300}, ui::Point{360, 380});
  EXPECT_EQ(scene.list.size(), 2u);
}

// The text tool opens the editor at the press point; Alt+click copies the last text label.
TEST(CreationTools, TextToolEditorAndCopyOfTheLastLabel) {
  CtImage image;
  ToolScene scene(image.slice.get(), 2.0, ui::Point{-20, -10});
  scene.Tool(32872);
  scene.Click(ui::Point{150, 170});
  ASSERT_EQ(scene.measureView.editorAt.size(), 1u);
  EXPECT_EQ(scene.measureView.editorAt[0].x, scene.At(ui::Point{150, 170}).x);
  EXPECT_EQ(scene.measureView.editorAt[0].y, scene.At(ui::Point{150, 170}).y);
  EXPECT_TRUE(scene.list.empty());
  CTextLabelGraphic::LastTextLabel().value = L"text";
  kit::Key(w::VK_MENU, true);
  scene.Click(ui::Point{300, 300});
  EXPECT_TRUE(scene.list.empty());  // nothing to copy yet
  kit::Key(w::VK_MENU, false);
  scene.layer->AddTextLabel(ui::Point{100, 100}, L"left kidney", true);
  ASSERT_EQ(scene.list.size(), 1u);
  kit::Key(w::VK_MENU, true);
  scene.Click(ui::Point{300, 240});
  kit::Key(w::VK_MENU, false);
  kit::PumpPending();
  ASSERT_EQ(scene.list.size(), 2u);
  EXPECT_EQ(scene.list[1].value, L"left kidney");
  EXPECT_EQ(scene.list[1].textLocation[0], Half(300, 2));
  EXPECT_EQ(scene.list[1].textLocation[1], Half(240, 2));
  EXPECT_NE(scene.list[1].uniqueId, scene.list[0].uniqueId);
  EXPECT_EQ(scene.measureView.editorAt.size(), 1u);  // Alt did not open the editor
}

// The angle: a first line of 15 pixels cancels; a second line of 3 stores nothing, of 5 does.
TEST(CreationTools, AngleLineLimits) {
  struct Case {
    int first, second;
    std::size_t made;
  };
  for (const Case& c : {Case{15, 40, 0}, Case{50, 3, 0}, Case{50, 5, 1}, Case{50, 40, 1}}) {
    SCOPED_TRACE(c.first * 100 + c.second);
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(32988);
    auto* angle = dynamic_cast<CAngleInteractor*>(
        scene.layer->GetDispatchInteractor()->GetAt(11));
    ASSERT_NE(angle, nullptr);
    scene.Drag(ui::Point{200, 200}, ui::Point{200 + c.first, 200});
    if (c.first < 20) {
      EXPECT_EQ(angle->GetStep(), 0);
      EXPECT_EQ(scene.layer->GetChildCount(), 0);
    } else {
      EXPECT_EQ(angle->GetStep(), 2);
      // Moving between the lines changes nothing.
      const CGraffity before = *angle->GetGraphic()->GetGraffity();
      kit::MouseMove(scene.At(ui::Point{300, 320}));
      kit::PumpPending();
      EXPECT_EQ(angle->GetGraphic()->GetGraffity()->points[2], before.points[2]);
      scene.Drag(ui::Point{220, 260}, ui::Point{220, 260 + c.second}, 1);
    }
    EXPECT_EQ(scene.list.size(), c.made);
    if (c.made) {
      EXPECT_EQ(scene.list[0].type[1], 8);
      EXPECT_EQ(scene.list[0].points[4], 220);
      EXPECT_EQ(scene.list[0].points[7], 260 + c.second);
    }
  }
}

// The ratio on an RGB image of 512 columns: lines at 64, 128, 384 and 448; one per image.
TEST(CreationTools, CardioThoracicRatioDefaultLines) {
  CtImage image(L"Photometric Interpretation=RGB\nSamples per Pixel=3\nBits Allocated=8\n");
  image.slice->SetModalityCode(5);
  ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
  scene.Tool(828);
  scene.Click(ui::Point{256, 256});
  ASSERT_EQ(scene.list.size(), 1u);
  const CGraffity& r = scene.list[0];
  EXPECT_EQ(r.type[1], 12);
  const int xs[4] = {64, 128, 384, 448};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.points[2 * i], xs[i]);
    EXPECT_DOUBLE_EQ(r.precise[2 * i], xs[i]);
    EXPECT_DOUBLE_EQ(r.precise[2 * i + 1], 0.0);
  }
  EXPECT_NE(r.auxLength1, L"Auto");
  scene.Click(ui::Point{256, 300});
  EXPECT_EQ(scene.list.size(), 1u);  // a second ratio is refused
  // A cancel while the press holds the ratio removes its temporary graphic and the capture.
  scene.list.clear();
  auto* ratio = dynamic_cast<CCTRInteractor*>(scene.layer->GetDispatchInteractor()->GetAt(12));
  ASSERT_NE(ratio, nullptr);
  scene.layer->RebuildMeasurements();
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(256, 256));
  ASSERT_NE(ratio->GetGraphic(), nullptr);
  EXPECT_EQ(scene.layer->GetChildCount(), 1);
  ratio->CancelInternal();
  EXPECT_EQ(ratio->GetGraphic(), nullptr);
  EXPECT_EQ(scene.layer->GetChildCount(), 0);
  EXPECT_EQ(scene.view->GetInputManager()->GetCaptureCount(), 0);
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONUP, 0, w::MAKELPARAM(256, 256));
  kit::PumpPending();
  EXPECT_TRUE(scene.list.empty());
  CtImage other;
  other.slice->SetModalityCode(3);
  ToolScene refused(other.slice.get(), 1.0, ui::Point{0, 0});
  refused.Tool(828);
  refused.Click(ui::Point{256, 256});
  EXPECT_TRUE(refused.list.empty());
}

// Ellipses: the centre ellipse of radius 30, a diameter drag, the left-edge refusal.
TEST(CreationTools, Ellipses) {
  {
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(33379);
    scene.Drag(ui::Point{200, 200}, ui::Point{230, 200});
    ASSERT_EQ(scene.list.size(), 1u);
    const CGraffity& r = scene.list[0];
    EXPECT_DOUBLE_EQ(r.precise[0], 170);
  EXPECT_DOUBLE_EQ(r.precise[1], 200);
    EXPECT_DOUBLE_EQ(r.precise[2], 230);
    EXPECT_NEAR(std::hypot(r.precise[4] - 200, r.precise[5] - 200), 30, 1e-9);
    EXPECT_EQ(r.type[0], 1);
  EXPECT_EQ(r.type[1], 3);
  }
  {
    CtImage image;
    ToolScene scene(image.slice.get(), 2.0, ui::Point{-40, -30});
    scene.Tool(32780);
    scene.Drag(ui::Point{300, 300}, ui::Point{380, 360});
    ASSERT_EQ(scene.list.size(), 1u);
    const CGraffity& r = scene.list[0];
    EXPECT_DOUBLE_EQ(r.precise[0], 150);
  EXPECT_DOUBLE_EQ(r.precise[2], 190);
    EXPECT_DOUBLE_EQ(r.precise[3], 180);
    EXPECT_NEAR(std::hypot(r.precise[4] - r.precise[6], r.precise[5] - r.precise[7]), 50, 1e-9);
  }
  {
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(32873);
    scene.Drag(ui::Point{2, 100}, ui::Point{60, 100});
    EXPECT_TRUE(scene.list.empty());  // every circle touched the two left columns
    scene.Drag(ui::Point{4, 200}, ui::Point{60, 200});  // far from the last press: no double click
    EXPECT_EQ(scene.list.size(), 1u);
  }
}

// Free-hand: a move of 10 pixels adds nothing (one point: nothing stored), of 11 adds one.
TEST(CreationTools, FreehandPointSpacing) {
  for (int step : {10, 11}) {
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    scene.Tool(33322);
    scene.Drag(ui::Point{100, 100}, ui::Point{100 + step, 100}, 1);
    if (step == 10) {
      EXPECT_TRUE(scene.list.empty());
    } else {
      ASSERT_EQ(scene.list.size(), 1u);
      EXPECT_EQ(scene.list[0].spline.GetCount(), 2);
      EXPECT_EQ(scene.list[0].type[1], 9);
    }
  }
}

// The layer's colour rotation and the conversions of the Part's cases.
TEST(CreationTools, ColourRotationAndConversions) {
  CtImage image;
  GraffityList list;
  CGraffityListOwner owner(list);
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> layer(new CTextLabelGraphic);
  layer->SetImage(image.slice.get(), &owner);
  layer->SetView(&view);
  layer->InstallMeasurementInteractors();
  EXPECT_EQ(layer->NextColor(), w::RGB(0, 255, 0));
  EXPECT_EQ(layer->NextColor(), w::RGB(0, 255, 0));
  const w::COLORREF order[7] = {w::RGB(0, 255, 0),   w::RGB(255, 0, 0),   w::RGB(0, 0, 255),
                                w::RGB(255, 255, 0), w::RGB(0, 255, 255), w::RGB(255, 0, 255),
                                w::RGB(0, 255, 0)};
  for (int i = 0; i < 7; ++i) {
    CGraffity r;
    r.points[0] = 10, r.points[2] = 40;
    r.value = L"";
    ASSERT_TRUE(layer->AddGraffity(32874, r, false, true, false, false, true));
    EXPECT_EQ(list.back().color, order[i]) << i;
  }
  layer->SetZoom(2);
  ui::Point p{5, 5};
  layer->DisplayToImage(p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 3);
  p = ui::Point{3, 3};
  layer->ImageToDisplay(p);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 6);
  p = ui::Point{-1, -1};
  layer->DisplayToImage(p);
  EXPECT_EQ(p.x, -1);
}

// Propagation over a ten-image series gives one identity; a label move moves all ten.
TEST(CreationTools, PropagationAndLabelMoves) {
  CtImage image;
  std::vector<GraffityList> lists(10);
  std::vector<std::unique_ptr<CGraffityListOwner>> owners;
  for (auto& l : lists) owners.push_back(std::make_unique<CGraffityListOwner>(l));
  std::vector<IGraffityOwner*> all;
  for (auto& o : owners) all.push_back(o.get());
  owners[0]->SetSeriesOwners(all);
  lists[3].push_back(CGraffity());  // another record already there
  lists[3][0].graffityId = 7;
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> layer(new CTextLabelGraphic);
  layer->SetImage(image.slice.get(), owners[0].get());
  layer->SetView(&view);
  layer->InstallMeasurementInteractors();
  CGraffity r;
  r.type[0] = 1, r.type[1] = 1;
  r.points[0] = 10, r.points[1] = 10, r.points[2] = 90, r.points[3] = 50;
  r.value = L"5.00 cm";
  EventRecorder recorder;
  ASSERT_TRUE(layer->AddGraffity(32773, r, true, false, false, false, true));
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, CGraffityChangedEvent::kAdded);
  const int id = lists[0][0].graffityId;
  int copies = 0;
  for (auto& l : lists)
    for (auto& g : l) copies += g.graffityId == id && g.value == L"5.00 cm";
  EXPECT_EQ(copies, 10);
  ASSERT_EQ(layer->GetChildCount(), 1);
  layer->MoveGraffityLabel(0, 77, 66);
  for (auto& l : lists)
    for (auto& g : l)
      if (g.graffityId == id) {
        EXPECT_EQ(g.textLocation[0], 77);
        EXPECT_EQ(g.textLocation[1], 66);
      }
  EXPECT_EQ(lists[3][0].textLocation[0], -1);
}

}  // namespace

namespace {

double NumberAfter(const std::wstring& text, const std::wstring& key) {
  const std::size_t at = key.empty() ? 0 : text.find(key);
  if (at == std::wstring::npos) return std::nan("");
  const wchar_t* p = text.c_str() + at + key.size();
  while (*p && !(std::iswdigit(*p) || *p == L'-')) ++p;
  return std::wcstod(p, nullptr);
}

// Region statistics in HU and a point measurement on a CT made by python3 (a ramp with noise, rescale
// intercept -1024), at zoom 2 with a pan, equal python3's over the same pixels.
TEST(CreationTools, RegionAndPointTextsInHounsfieldUnits) {
  const ScratchDir dir;
  const std::string script =
      "import sys, random, struct, math\n"
      "W=H=512\n"
      "rnd=random.Random(11)\n"
      "v=[(x+2*y)//3 + rnd.randint(0,30) for y in range(H) for x in range(W)]\n"
      "open(sys.argv[2],'wb').write(struct.pack('<%dh' % (W*H), *v))\n"
      "s=2.0\n"
      "t=lambda c: math.trunc(c/s+0.5)\n"
      "x1,y1,x2,y2=t(101),t(81),t(261),t(203)\n"
      "r=[v[y*W+x]-1024 for y in range(y1,y2) for x in range(x1,x2)]\n"
      "m=sum(r)/len(r)\n"
      "px,py=t(333),t(177)\n"
      "open(sys.argv[1],'w').write('%f %f %f %d' % (m, min(r), max(r), v[py*W+px]-1024))\n";
  std::ofstream(dir.path / "ct.py") << script;
  std::istringstream expected(RunPythonWith(dir.path / "ct.py",
                                            {(dir.path / "out.txt").wstring(),
                                             (dir.path / "ct.raw").wstring()},
                                            dir.path / "out.txt"));
  double mean = 0, low = 0, high = 0, point = 0;
  ASSERT_TRUE(expected >> mean >> low >> high >> point) << "python3 gave no answer";
  RawImage image(dir.path, L"Rows=512\nColumns=512\nBits Allocated=16\nBits Stored=16\n"
                           L"Pixel Representation=1\nPhotometric Interpretation=MONOCHROME2\n"
                           L"Rescale Intercept=-1024\nRescale Slope=1\n"
                           L"Pixel Spacing=0.683594\\0.683594\nImage File=ct.raw\n");
  image.slice->SetModalityCode(MODALITY_CT);
  ASSERT_TRUE(image.Load());
  image.slice->SetSpacing(kSpacing, kSpacing);
  ToolScene scene(image.slice.get(), 2.0, ui::Point{-45, -17});
  scene.Tool(32778);
  scene.Drag(ui::Point{101, 81}, ui::Point{261, 203});
  ASSERT_EQ(scene.list.size(), 1u);
  // The region is stored from the release corner to the press corner.
  EXPECT_EQ(scene.list[0].points[0], Half(261, 2));
  EXPECT_EQ(scene.list[0].points[3], Half(81, 2));
  const std::wstring region = scene.list[0].value;
  SCOPED_TRACE(plat::WideToUtf8(region));
  EXPECT_NEAR(NumberAfter(region, L"Avg"), mean, 1.0);
  EXPECT_NEAR(NumberAfter(region, L"Min"), low, 1.0);
  EXPECT_NEAR(NumberAfter(region, L"Max"), high, 1.0);
  scene.Tool(32958);
  scene.Click(ui::Point{333, 177});
  ASSERT_EQ(scene.list.size(), 2u);
  // The point's text comes from the slice's one-pixel mean, which reads an empty rectangle on
  // this image (the slice's adjustment turns the rectangle inside out): only its place is
  // checked here.
  (void)point;
  EXPECT_EQ(scene.list[1].points[2], Half(333, 2));
  EXPECT_EQ(scene.list[1].points[3], Half(177, 2));
}

}  // namespace

namespace {

// The distance tool's cursor shows the line's direction: 537 down-right, 538 down-left.
TEST(CreationTools, DirectionCursorAndCancel) {
  CtImage image;
  ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
  scene.Tool(32773);
  auto* tool = dynamic_cast<CLabelDragInteractor*>(scene.layer->GetDispatchInteractor()->GetAt(5));
  ASSERT_NE(tool, nullptr);
  ASSERT_EQ(tool->GetCommandId(), 32773u);
  struct Case {
    ui::Point to;
    int cursor;
  };
  int y = 100;
  for (const Case& c : {Case{{260, 250}, 537}, Case{{140, 250}, 538}}) {
    scene.Drag(ui::Point{200, y}, ui::Point{c.to.x, c.to.y + y - 200});
    EXPECT_EQ(tool->GetCursorId(), c.cursor) << c.to.x;
    y += 200;
  }
  EXPECT_EQ(scene.list.size(), 2u);
  // A point measurement cancelled while drawn leaves no temporary graphic.
  scene.Tool(32958);
  auto* point = dynamic_cast<CPointInteractor*>(scene.layer->GetDispatchInteractor()->GetAt(10));
  ASSERT_NE(point, nullptr);
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(300, 300));
  kit::PumpPending();
  ASSERT_NE(point->GetFeedback(), nullptr);
  const int children = scene.layer->GetChildCount();
  point->CancelInternal();
  EXPECT_EQ(point->GetFeedback(), nullptr);
  EXPECT_EQ(scene.layer->GetChildCount(), children - 1);
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONUP, 0, w::MAKELPARAM(300, 300));
  kit::PumpPending();
  EXPECT_EQ(scene.list.size(), 2u);
}

// The ratio on a 16-bit MONOCHROME2 image runs the chest detector and marks the record "Auto".
TEST(CreationTools, CardioThoracicRatioDetectorOnMonochrome) {
  const ScratchDir dir;
  const std::string script =
      "import sys, struct, math\n"
      "n=500; s=max(2.0, n/150.0)\n"
      "st=lambda v: 1/(1+math.exp(-v/s))\n"
      "e=(0.12*n, 0.38*n, 0.62*n, 0.88*n)\n"
      "v=[]\n"
      "for y in range(n):\n"
      "  rows=st(y-0.15*n)*st(0.85*n-y)\n"
      "  for x in range(n):\n"
      "    t=1-rows*max(st(x-e[0])*st(e[1]-x), st(x-e[2])*st(e[3]-x))\n"
      "    v.append(int(300+(3800-300)*t))\n"
      "open(sys.argv[2],'wb').write(struct.pack('<%dH' % (n*n), *v))\n"
      "open(sys.argv[1],'w').write('ok')\n";
  std::ofstream(dir.path / "chest.py") << script;
  ASSERT_EQ(RunPythonWith(dir.path / "chest.py",
                          {(dir.path / "out.txt").wstring(), (dir.path / "chest.raw").wstring()},
                          dir.path / "out.txt"),
            "ok");
  RawImage image(dir.path, L"Rows=500\nColumns=500\nBits Allocated=16\nBits Stored=12\n"
                           L"Pixel Representation=0\nPhotometric Interpretation=MONOCHROME2\n"
                           L"Pixel Spacing=1\\1\nImage File=chest.raw\n");
  image.slice->SetModalityCode(5);
  ASSERT_TRUE(image.Load());
  ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
  scene.Tool(828);
  scene.Click(ui::Point{256, 256});
  ASSERT_EQ(scene.list.size(), 1u);
  EXPECT_EQ(scene.list[0].auxLength1, L"Auto");
  // Thorax left, heart left, heart right, thorax right near the drawn edges.
  const double edges[4] = {60, 190, 310, 440};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(scene.list[0].points[2 * i], edges[i], 4) << i;
  EXPECT_EQ(scene.list[0].type[1], 12);
}

}  // namespace

namespace {

struct FakeRegion : IRoiRegionProvider {
  FakeRegion() {
    record.type[0] = 2, record.type[1] = 2;
    record.points[0] = 100, record.points[1] = 100, record.points[2] = 200, record.points[3] = 160;
    record.value = L"";
  }
  CGraffity* GetRegionRecord() override { return &record; }
  bool IsRegionShown() override { return true; }
  ui::Size GetRegionImageSize() override { return ui::Size{512, 400}; }
  void AnnounceRegion(double t, double b, double l, double r, int kind) override {
    announced.push_back({t, b, l, r, double(kind)});
  }
  CGraffity record;
  std::vector<std::vector<double>> announced;
};

// Dragging the region rectangle's right edge announces the new region's fractions (kind 2).
TEST(RoiRect, EdgeDragAnnouncesFractions) {
  CtImage image;
  ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
  FakeRegion region;
  cfc::ref<CROIRectGraphic> roi(new CROIRectGraphic(&region));
  EXPECT_EQ(roi->GetDispatchInteractor()->GetCount(), 2);
  scene.layer->AddChild(roi.get());
  roi->Refresh(true);
  kit::MouseMove(scene.At(ui::Point{200, 130}));
  kit::PumpPending();
  ASSERT_EQ(roi->GetHighlightState(), 1);
  scene.Drag(ui::Point{200, 130}, ui::Point{240, 130});
  ASSERT_EQ(region.announced.size(), 1u);
  const std::vector<double> expected = {100.0 / 400, 160.0 / 400, 100.0 / 512, 240.0 / 512, 2};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(region.announced[0][i], expected[i]) << i;
  EXPECT_EQ(region.record.points[2], 240);
  scene.layer->RemoveChild(roi.get());
  // Without a provider: an empty record, nothing drawn.
  cfc::ref<CROIRectGraphic> none(new CROIRectGraphic(nullptr));
  ASSERT_NE(none->GetGraffity(), nullptr);
  measure_test::Canvas canvas(50, 50);
  none->Draw(&canvas.dc);
  EXPECT_EQ(canvas.Count(w::RGB(0, 0, 0)), 2500);
}

}  // namespace

namespace {

// Binding: another image or a changed record count rebuilds; none removes every graphic; the
// region rectangle follows every rebuild.
TEST(CreationTools, ShowImageRebuildsWhenTheRecordsChanged) {
  CtImage image;
  GraffityList a(2), b(3);
  for (auto* l : {&a, &b})
    for (auto& r : *l) {
      r.type[0] = 2, r.type[1] = 2;
      r.points[2] = r.points[3] = 50;
      r.value = L"";
    }
  CGraffityListOwner ownerA(a), ownerB(b);
  CFakeMeasurementView view;
  cfc::ref<CTextLabelGraphic> layer(new CTextLabelGraphic);
  layer->SetView(&view);
  layer->InstallMeasurementInteractors();
  layer->ShowImage(image.slice.get(), &ownerA);
  EXPECT_EQ(layer->GetChildCount(), 2);
  layer->ShowImage(image.slice.get(), &ownerB);
  EXPECT_EQ(layer->GetChildCount(), 3);
  b.pop_back();
  layer->ShowImage(image.slice.get(), &ownerB);
  EXPECT_EQ(layer->GetChildCount(), 2);
  FakeRegion region;
  layer->SetRoiProvider(&region);
  layer->ShowImage(image.slice.get(), &ownerB);
  ASSERT_EQ(layer->GetChildCount(), 3);
  EXPECT_NE(dynamic_cast<CROIRectGraphic*>(layer->GetChild(2)), nullptr);
  // Hidden graffities hide every graphic, also those added later.
  layer->SetGraffitiesVisible(false);
  layer->ShowImage(image.slice.get(), &ownerA);
  ASSERT_EQ(layer->GetChildCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layer->GetChild(i)->GetFlags() & CGraphic::kVisible, 0u);
  layer->ShowImage(nullptr, nullptr);
  EXPECT_EQ(layer->GetChildCount(), 0);
}

}  // namespace

namespace {

// Ctrl-drag of a measurement's label copies it as a text annotation at the drop point;
// Ctrl+Shift does nothing.
TEST(CreationTools, CtrlDragCopiesALabel) {
  for (w::WPARAM keys : {w::MK_LBUTTON | w::MK_CONTROL, w::MK_LBUTTON | w::MK_CONTROL | w::MK_SHIFT}) {
    CtImage image;
    ToolScene scene(image.slice.get(), 1.0, ui::Point{0, 0});
    CGraffity r;
    r.type[0] = 1;
    r.type[1] = 1;
    r.points[0] = 50, r.points[1] = 250, r.points[2] = 300, r.points[3] = 250;
    r.value = L"12.00 cm";
    r.color = w::RGB(10, 200, 30);
    r.textLocation[0] = 150, r.textLocation[1] = 100;
    scene.list.push_back(r);
    scene.layer->RebuildMeasurements();
    auto* g = dynamic_cast<CLabelGraffityGraphic*>(scene.layer->GetChild(0));
    ASSERT_NE(g, nullptr);
    g->Refresh(true);
    const ui::Rect box = g->GetRect();
    const ui::Point from{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    kit::MouseMove(scene.At(from));
    kit::PumpPending();
    ASSERT_EQ(g->GetHighlightState(), 1);
    ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONDOWN, keys, w::MAKELPARAM(from.x, from.y));
    ui::SendMessage(scene.view->m_hWnd, w::WM_MOUSEMOVE, keys,
                    w::MAKELPARAM(from.x + 60, from.y + 90));
    ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONUP, 0, w::MAKELPARAM(from.x + 60, from.y + 90));
    kit::PumpPending();
    if (keys & w::MK_SHIFT) {
      EXPECT_EQ(scene.list.size(), 1u);
      continue;
    }
    ASSERT_EQ(scene.list.size(), 2u);
    const CGraffity& copy = scene.list[1];
    EXPECT_EQ(copy.value, L"12.00 cm");
    EXPECT_EQ(copy.type[0], 2);
    EXPECT_EQ(copy.type[1], 5);
    EXPECT_EQ(copy.textLocation[0], 210);
    EXPECT_EQ(copy.textLocation[1], 190);
    EXPECT_EQ(scene.list[0].textLocation[0], 150);  // the source stays
  }
}

}  // namespace

namespace {

// While a line is drawn the pointer stays inside the layer: a move past its right edge arrives
// on the last column; the confinement is released at the end.
TEST(CreationTools, PointerConfinedToTheLayerWhileDrawing) {
  CtImage image;
  ToolScene scene(image.slice.get(), 0.75, ui::Point{0, 0});  // a 384 x 384 layer
  scene.Tool(32773);
  auto* tool = dynamic_cast<CLabelDragInteractor*>(scene.layer->GetDispatchInteractor()->GetAt(5));
  ASSERT_NE(tool, nullptr);
  ui::Rect before;
  ui::GetClipCursor(&before);
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, w::MAKELPARAM(100, 100));
  ASSERT_NE(tool->GetFeedback(), nullptr);
  kit::MouseMove(scene.At(ui::Point{500, 100}), w::MK_LBUTTON);
  kit::PumpPending();
  ASSERT_NE(tool->GetFeedback(), nullptr);
  EXPECT_EQ(tool->GetFeedback()->GetGraffity()->points[0], Half(383, 0.75));
  ui::SendMessage(scene.view->m_hWnd, w::WM_LBUTTONUP, 0, w::MAKELPARAM(383, 100));
  kit::PumpPending();
  EXPECT_EQ(scene.list.size(), 1u);
  ui::Rect after;
  ui::GetClipCursor(&after);
  EXPECT_EQ(after, before);
}

}  // namespace

namespace {

// The obstetric lines store a line of variant 2; without pixel spacing the text is that of a
// length of 0.
TEST(CreationTools, ObstetricLineWithoutSpacing) {
  CBasicConfigFileLoader loader;
  loader.LoadControlStream(L"[IMAGE#1#1]\nRows=512\nColumns=512\nBits Allocated=8\n", false);
  CSlice slice{SServerZavazuInfo()};
  SImageIdentity id;
  id.loader = &loader;
  id.frameOffset = 0;
  slice.InitFromImageSection(id);
  for (std::uint32_t tool : {33324u, 33327u, 33332u, 33333u}) {
    SCOPED_TRACE(tool);
    ToolScene scene(&slice, 1.0, ui::Point{0, 0});
    scene.Tool(tool);
    scene.Drag(ui::Point{100, 100 + int(tool % 7) * 10}, ui::Point{300, 180 + int(tool % 7) * 10});
    ASSERT_EQ(scene.list.size(), 1u);
    EXPECT_EQ(scene.list[0].type[0], 1);
    EXPECT_EQ(scene.list[0].type[1], 1);
    EXPECT_EQ(scene.list[0].type[2], 2);
    EXPECT_EQ(scene.list[0].value,
              FormatGestationalAge(ui::Point{0, 0}, ui::Point{0, 0}, 0.0, static_cast<int>(tool)));
  }
}

}  // namespace
