// The on-image cine control of viewer/cine on the image pane of a real image view: its place
// and colours at the view's opacity, hover and presses through the window layer driving the
// view's cardio cine, the step buttons, and no control in a 2 x 2 layout.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/ui/testkit.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_control_graphic.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_cine_cmds.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

void AddControl(CImageViewport* viewport, CImagePane* pane) {
  AddPixelGraphic(viewport, pane);
  pane->AddChild(new CViewCineControlGraphic);
}

class ViewCineControlTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddControl);
    SetViewCommandRegistrar(&RegisterCineCommands);
  }
  void TearDown() override {
    EndAllCardioCine();
    CloseMain();
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }
  CZor2View* OpenView(IViewSeries* series) {
    TestSeriesDoc* doc = nullptr;
    TestChildFrame* frame = Open(series, &doc);
    if (!frame) return nullptr;
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow({0, 0, 520, 560}, win::TRUE);
    doc->SetTiling(1, 1);
    ui::testkit::PumpPending();
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    if (view) ui::UpdateWindow(view->m_hWnd);
    return view;
  }
  static CImagePane* Pane(CZor2View* view, int tile = 0) {
    return view->GetPagePane()->GetViewport(tile)->GetImagePane();
  }
  static CViewCineControlGraphic* Control(CZor2View* view, int tile = 0) {
    CImagePane* pane = Pane(view, tile);
    for (int i = 0; i < pane->GetChildCount(); ++i)
      if (auto* c = dynamic_cast<CViewCineControlGraphic*>(pane->GetChild(i))) return c;
    return nullptr;
  }
  // The centre of a button in the view's client and on the screen.
  static ui::Point ButtonClient(CZor2View* view, int item) {
    const ui::Rect r = Pane(view)->LocalRectToView(Control(view)->GetButtonRect(item));
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // dx: an offset inside the button; successive presses alternate it so that no two make a
  // double click (the second press of a double click is no button-down).
  static ui::Point ButtonScreen(CZor2View* view, int item, int dx = 0) {
    const ui::Point c = ButtonClient(view, item);
    return ui::testkit::ScreenPoint(view->m_hWnd, {c.x + dx, c.y});
  }
  void Press(CZor2View* view, int item) {
    ui::testkit::Click(ButtonScreen(view, item, (presses_++ % 2) ? 7 : -7));
    ui::testkit::PumpPending();
  }
  int presses_ = 0;
  static CCardioCineCmd* Cardio(CZor2View* view) {
    return dynamic_cast<CCardioCineCmd*>(view->FindCommand(CZor2View::kCmdCardioCine));
  }
  FakeSeries series_{&study_, 5, 128, 128};
};

TEST_F(ViewCineControlTest, PlaceAndColoursAtTheViewsOpacity) {
  CZor2View* view = OpenView(&series_);
  ASSERT_NE(view, nullptr);
  CViewCineControlGraphic* control = Control(view);
  ASSERT_NE(control, nullptr);
  const ui::Size pane = Pane(view)->GetSize();
  const int left = (pane.cx - 100) / 2, top = (pane.cy - 40) / 2 + 11;
  EXPECT_EQ(control->GetRect(), (ui::Rect{left, top, left + 100, top + 40}));
  EXPECT_DOUBLE_EQ(control->GetOpacity(), 0.5);
  EXPECT_TRUE(control->IsSingleTile());

  // Opacity 0.5: icons alpha 100, the stroke 60, the highlight square 127 around its button.
  for (const SGdiPrimitive& p : control->GetIconPrimitives())
    for (const SGdiVertex& v : p.vertices) EXPECT_EQ(v.argb, 0x6400FF00u);
  ASSERT_EQ(control->GetPrimitives().size(), 1u);
  EXPECT_EQ(control->GetPrimitives()[0].vertices[0].argb, 0x3C00FF00u);
  control->SetHighlight(CViewCineControlGraphic::kNext);
  const auto primitives = control->GetPrimitives();
  ASSERT_EQ(primitives.size(), 2u);
  EXPECT_EQ(primitives[1].vertices.size(), 8u) << "four sides";
  EXPECT_EQ(primitives[1].vertices[0].argb, 0x7F00FA00u);
  const ui::Rect next = control->GetButtonRect(CViewCineControlGraphic::kNext);
  EXPECT_EQ(next.Width(), 24);
  EXPECT_EQ(next.Height(), 24);
  EXPECT_EQ(control->ButtonAt({next.left + 12, next.top + 12}), CViewCineControlGraphic::kNext);
  control->SetHighlight(CViewCineControlGraphic::kNoItem);

  // Drawn on the image: inside the play triangle the icon's green at alpha 100.
  ui::RedrawWindow(view->m_hWnd, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
  const ui::Rect playRect = Pane(view)->LocalRectToView(control->GetButtonRect(CViewCineControlGraphic::kPlayPause));
  const ui::Point insideTriangle{playRect.left + 2 + 5, playRect.top + 2 + 6};
  EXPECT_EQ(ui::testkit::WindowPixel(view->m_hWnd, insideTriangle), 0x006400u);

  // In a 2 x 2 layout no control is drawn.
  view->GetZor2Doc()->SetTiling(2, 2);
  view->RefreshImages();
  ui::testkit::PumpPending();
  CViewCineControlGraphic* small = Control(view);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(small->IsSingleTile());
  ui::RedrawWindow(view->m_hWnd, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
  const ui::Rect smallPlay = Pane(view)->LocalRectToView(small->GetButtonRect(CViewCineControlGraphic::kPlayPause));
  EXPECT_NE(ui::testkit::WindowPixel(view->m_hWnd, {smallPlay.left + 7, smallPlay.top + 8}), 0x006400u);
}

// Hover highlights the button under the mouse and follows it; presses on play/pause start
// and pause the view's cardio cine; next and previous pause and step, and stay at the ends.
TEST_F(ViewCineControlTest, HoverAndPressesDriveTheCardioCine) {
  CZor2View* view = OpenView(&series_);
  ASSERT_NE(view, nullptr);
  CViewCineControlGraphic* control = Control(view);
  ASSERT_NE(control, nullptr);
  CCardioCineCmd* cardio = Cardio(view);
  ASSERT_NE(cardio, nullptr);

  ui::testkit::MouseMove(ui::testkit::ScreenPoint(view->m_hWnd, {5, 5}));
  ui::testkit::PumpPending();
  EXPECT_EQ(control->GetHighlight(), CViewCineControlGraphic::kNoItem);
  ui::testkit::MouseMove(ButtonScreen(view, CViewCineControlGraphic::kNext));
  ui::testkit::PumpPending();
  EXPECT_EQ(control->GetHighlight(), CViewCineControlGraphic::kNext);
  ui::testkit::MouseMove(ButtonScreen(view, CViewCineControlGraphic::kPlayPause));
  ui::testkit::PumpPending();
  EXPECT_EQ(control->GetHighlight(), CViewCineControlGraphic::kPlayPause) << "the square moves along";

  // Play: the stopped cardio cine starts, and with it the global state.
  Press(view, CViewCineControlGraphic::kPlayPause);
  EXPECT_TRUE(cardio->IsActive());
  EXPECT_EQ(cardio->GetRunState(), CCardioCineCmd::kPlaying);
  EXPECT_TRUE(IsGlobalCardioCinePlaying());
  // Again: paused.
  Press(view, CViewCineControlGraphic::kPlayPause);
  EXPECT_EQ(cardio->GetRunState(), CCardioCineCmd::kPaused);
  EXPECT_FALSE(IsGlobalCardioCinePlaying());

  // Next from the first image, previous back; at the ends they do not move.
  plat::Sleep(50);
  ui::testkit::PumpPending();
  view->GetZor2Doc()->SetPage(0, true, false);
  ui::testkit::PumpPending();
  Press(view, CViewCineControlGraphic::kNext);
  EXPECT_EQ(view->GetCurrentImage(), 1);
  Press(view, CViewCineControlGraphic::kPrevious);
  EXPECT_EQ(view->GetCurrentImage(), 0);
  Press(view, CViewCineControlGraphic::kPrevious);
  EXPECT_EQ(view->GetCurrentImage(), 0);
  view->GetZor2Doc()->SetPage(4, true, false);
  ui::testkit::PumpPending();
  Press(view, CViewCineControlGraphic::kNext);
  EXPECT_EQ(view->GetCurrentImage(), 4) << "Next on the last image does not move";
  EXPECT_EQ(cardio->GetRunState(), CCardioCineCmd::kPaused);

  // Leaving the buttons clears the highlight.
  const ui::Point away = ui::testkit::ScreenPoint(view->m_hWnd, {5, 5});
  ui::testkit::MouseMove(away);
  ui::testkit::PumpPending();
  EXPECT_EQ(control->GetHighlight(), CViewCineControlGraphic::kNoItem);
}

}  // namespace
