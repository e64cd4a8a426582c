// The scissors tool through the presenter's input: too small rectangles hide, a double-click
// inside applies (zoom and centre as python3 computes them), a double-click on the pane undoes;
// with field-of-view synchronisation every document gets the event.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/scissors.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/command.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
namespace kit = plat::ui::testkit;

class CPlain : public CGroupGraphic {
 public:
  void OnDraw(ui::Dc*) override {}
};

// The pane shows the 512 x 512 image at zoom 1.5, its pixel (0, 0) at pane point (-30, -20).
struct FakeHost : IScissorsHost {
  CGraphic* GetImagePane() override { return pane; }
  const void* GetImage() override { return this; }
  const void* GetView() override { return this; }
  bool HasDocument() override { return true; }
  ui::Size GetImageSize() override { return ui::Size{512, 512}; }
  // Removes the pane offset, divides by the zoom and rounds by adding a half: pane x 130 gives 160
  // / 1.5 = 106.67, so image pixel 107.
  ui::Point PaneToImage(ui::Point p) override {
    return ui::Point{static_cast<int>(std::trunc((p.x + 30) / 1.5 + 0.5)),
                     static_cast<int>(std::trunc((p.y + 20) / 1.5 + 0.5))};
  }
  // The way back starts from whole image pixels, so it can miss the first point by one: pixel 107
  // gives 161 - 30 = 131, not 130.
  ui::Point ImageToPane(ui::Point p) override {
    return ui::Point{static_cast<int>(std::trunc(p.x * 1.5 + 0.5)) - 30,
                     static_cast<int>(std::trunc(p.y * 1.5 + 0.5)) - 20};
  }
  void GetDisplayState(double& zoom, int& width, int& height) override {
    zoom = 1.5, width = 768, height = 768;
  }
  // Set by a test to choose the route of an event: broadcast when true, sent to the one document
  // when false.
  bool IsFieldOfViewSynchronised() override { return fov; }
  bool IsSizeSynchronised() override { return false; }
  void SetImageZoom(double) override {}
  bool ComputeSizeSynchronisation(double[3]) override { return false; }
  void Broadcast(const CScissorsEvent& e) override { broadcast.push_back(e); }
  void SendToDocument(const CScissorsEvent& e) override { sent.push_back(e); }
  int DocumentHoldsScissorsState() override { return -1; }
  CGraphic* pane = nullptr;
  bool fov = false;
  std::vector<CScissorsEvent> broadcast, sent;
};

// Nests a pane at (20, 10), 600 x 480 in size, in a viewport that fills the view, with the
// scissors over the whole viewport. Test points are view points; subtract (20, 10) to get pane
// points. host.pane is set before the scissors graphic is built on the host.
struct ScissorsScene {
  ScissorsScene() {
    window.CreateEx(0, ui::RegisterWndClass(0), L"scissors", w::WS_POPUP | w::WS_VISIBLE, 20, 20,
                    640, 520, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"scissors view", w::WS_CHILD | w::WS_VISIBLE,
                 ui::Rect{0, 0, 640, 520}, &window, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(640, 520, false);
    viewport = new CPlain;
    view->GetRoot()->AddChild(viewport.get());
    viewport->SetRect(ui::Rect{0, 0, 640, 520});
    pane = new CPlain;
    viewport->AddChild(pane.get());
    pane->SetRect(ui::Rect{20, 10, 620, 490});
    host.pane = pane.get();
    scissors = new CScissorsGraphic(&host);
    viewport->AddChild(scissors.get());
    scissors->SetRect(ui::Rect{0, 0, 640, 520});
    // Two interactors share the pane: one drags the frame, the other turns a double-click outside
    // it into an undo. The tests need both to stay attached.
    cfc::ref<CInteractor> frame(new CScissorsFrameInteractor(scissors.get()));
    pane->SetInteractor(frame.get());
    cfc::ref<CInteractor> undo(new CScissorsUndoInteractor(scissors.get()));
    pane->SetInteractor(undo.get());
    command = new CCommandID(kScissorsCommand);
    view->GetInputManager()->RegisterCommand(kScissorsCommand, command.get());
    view->GetInputManager()->ActivateCommand(kScissorsCommand);
    kit::PumpPending();
  }
  // The viewport leaves the root while the view still exists; view is a plain pointer and is not
  // used once the window is destroyed.
  ~ScissorsScene() {
    view->GetRoot()->RemoveChild(viewport.get());
    window.DestroyWindow();
    kit::PumpPending();
  }
  // Press, a move at the press point, a move at the end, release: sent in order.
  void Frame(ui::Point from, ui::Point to) {
    auto at = [](ui::Point p) { return w::MAKELPARAM(p.x, p.y); };
    // SendMessage returns after the message has been handled, so the two moves cannot be merged,
    // as can happen to moves waiting in a queue.
    ui::SendMessage(view->m_hWnd, w::WM_LBUTTONDOWN, w::MK_LBUTTON, at(from));
    ui::SendMessage(view->m_hWnd, w::WM_MOUSEMOVE, w::MK_LBUTTON, at(from));
    ui::SendMessage(view->m_hWnd, w::WM_MOUSEMOVE, w::MK_LBUTTON, at(to));
    ui::SendMessage(view->m_hWnd, w::WM_LBUTTONUP, 0, at(to));
    kit::PumpPending();
  }
  void DoubleClick(ui::Point p) {
    kit::DoubleClick(kit::ScreenPoint(view->m_hWnd, p));
    kit::PumpPending();
  }
  bool Shown() { return (scissors->GetFlags() & CGraphic::kVisible) != 0; }
  // Declared first and so destroyed last, as the scissors graphic is given its address.
  FakeHost host;
  ui::Window window;
  CGraphicView* view = nullptr;
  cfc::ref<CPlain> viewport, pane;
  cfc::ref<CScissorsGraphic> scissors;
  cfc::ref<CCommand> command;
};

TEST(Scissors, SizesApplyAndUndo) {
  ScissorsScene scene;
  // Width 9 is below the limit of 10, so the height of 40 does not help.
  scene.Frame(ui::Point{100, 100}, ui::Point{109, 140});
  EXPECT_FALSE(scene.Shown());  // 9 x 40
  scene.Frame(ui::Point{100, 100}, ui::Point{110, 110});
  EXPECT_TRUE(scene.Shown());  // 10 x 10
  scene.Frame(ui::Point{150, 120}, ui::Point{350, 240});
  ASSERT_TRUE(scene.Shown());
  scene.DoubleClick(ui::Point{250, 180});
  ASSERT_EQ(scene.host.sent.size(), 1u);
  EXPECT_TRUE(scene.host.broadcast.empty());
  // Refers into the vector, so it must be read before the next double-click appends an event and
  // may move the elements.
  const CScissorsEvent& e = scene.host.sent[0];
  // The script goes from view to image points by itself: corners (107, 87) and (240, 167), 133 x
  // 80 pixels. The zoom is min(600 / 133, 480 / 80), about 4.511, and the centre is halved as a
  // whole number, (107 + 240) // 2 = 173, before the division by 512.
  const std::string expected = annotation_test::RunPython(
      "import sys, math\n"
      "t=lambda v: math.trunc(v/1.5+0.5)\n"
      "x1,y1=t(150-20+30),t(120-10+20); x2,y2=t(350-20+30),t(240-10+20)\n"
      "z=min(600/(x2-x1), 480/(y2-y1))\n"
      "open(sys.argv[1],'w').write('%d %d %d %d %.9f %d %d %.9f %.9f' % (x1,y1,x2,y2,z,"
      "math.trunc((x2-x1)*z),math.trunc((y2-y1)*z),((x1+x2)//2)/512,((y1+y2)//2)/512))\n",
      "scissors");
  char got[256];
  std::snprintf(got, sizeof got, "%d %d %d %d %.9f %d %d %.9f %.9f", e.region.left, e.region.top,
                e.region.right, e.region.bottom, e.zoom, e.width, e.height, e.centreX, e.centreY);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(e.code, CScissorsEvent::kApply);
  // Again inside: applied again with the same corners.
  scene.DoubleClick(ui::Point{260, 190});
  EXPECT_EQ(scene.host.sent.size(), 2u);
  // A double-click on the pane outside the rectangle undoes and clears the corners.
  scene.DoubleClick(ui::Point{500, 400});
  ASSERT_EQ(scene.host.sent.size(), 3u);
  EXPECT_EQ(scene.host.sent[2].code, CScissorsEvent::kUndo);
  EXPECT_EQ(scene.scissors->Corner(0).x, 0);
  EXPECT_EQ(scene.scissors->Corner(1).y, 0);
}

TEST(Scissors, FieldOfViewSynchronisationBroadcasts) {
  ScissorsScene scene;
  scene.host.fov = true;
  scene.Frame(ui::Point{150, 120}, ui::Point{350, 240});
  scene.DoubleClick(ui::Point{250, 180});
  EXPECT_EQ(scene.host.broadcast.size(), 1u);
  EXPECT_TRUE(scene.host.sent.empty());
  scene.DoubleClick(ui::Point{500, 400});
  ASSERT_EQ(scene.host.broadcast.size(), 2u);
  EXPECT_EQ(scene.host.broadcast[1].code, CScissorsEvent::kUndo);
}

// The corners are saved as image pixels and turned back into view points on restoring, so clearing
// them in between must not lose the rectangle.
TEST(Scissors, CornersKeptOnTheImageAcrossModeChanges) {
  ScissorsScene scene;
  scene.Frame(ui::Point{150, 120}, ui::Point{350, 240});
  scene.scissors->SaveCorners();
  scene.scissors->SetCorners(ui::Point{0, 0}, ui::Point{0, 0});
  scene.scissors->RestoreCorners();
  EXPECT_TRUE(scene.Shown());
  // One pixel of play for the rounding through image pixels: 150 comes back as 131 + 20 = 151.
  EXPECT_NEAR(scene.scissors->Corner(0).x, 150, 1);
  EXPECT_NEAR(scene.scissors->Corner(1).y, 240, 1);
}

// Starting the mode announces code 4, another mode of the same group ends it with code 3.
TEST(Scissors, ModeEvents) {
  std::vector<int> codes;
  SetScissorsEventSink([&codes](const CScissorsEvent& e) { codes.push_back(e.code); });
  // Both commands join this one list, which is how starting one ends the other.
  CCommandList modes;
  cfc::ref<CScissorsCmd> scissors(new CScissorsCmd(&modes));
  cfc::ref<CRadioCommandID> other(new CRadioCommandID(32773, &modes));
  scissors->ThreadProc();
  EXPECT_TRUE(scissors->IsActive());
  other->ThreadProc();
  EXPECT_FALSE(scissors->IsActive());
  // The sink refers to the local codes, so it must be removed before the test returns.
  SetScissorsEventSink(nullptr);
  EXPECT_EQ(codes, (std::vector<int>{CScissorsEvent::kModeStarted, CScissorsEvent::kModeEnded}));
}

}  // namespace
