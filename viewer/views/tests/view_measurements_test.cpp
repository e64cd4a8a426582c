// The image views as their measurement graphics' view: each tile shows its image's records as
// measurement graphics, input through the window layer drags and deletes them, and the
// measurement-changed events rebuild every view of the image.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ui/testkit.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/scene/command.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_measurements.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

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

std::deque<CCommandList>& Lists() {
  static std::deque<CCommandList> lists;
  return lists;
}

// The angle tool: a measurement tool that only needs to run.
void RegisterAngleTool(CZor2View* view, CZor2Doc*) {
  view->RegisterCommand(new CCommandID(CZor2View::kCmdAngleTool, &Lists().emplace_back()));
}

class ViewMeasurementTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    SetViewCommandRegistrar(&RegisterAngleTool);
    InstallMeasurementViews();
  }
  void TearDown() override {
    CloseMain();
    SetGraffityChangedSink(nullptr);
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }
  CZor2View* OpenView(IViewSeries* series, ui::Rect rect) {
    TestSeriesDoc* doc = nullptr;
    TestChildFrame* frame = Open(series, &doc);
    if (!frame) return nullptr;
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    doc->SetTiling(1, 1);
    ui::testkit::PumpPending();
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    if (view) ui::UpdateWindow(view->m_hWnd);
    return view;
  }
  static CImageViewport* Tile(CZor2View* view) {
    CViewPagePane* pane = view->GetPagePane();
    return pane ? pane->GetViewport(0) : nullptr;
  }
  static CTextLabelGraphic* Host(CZor2View* view) {
    CImageViewport* tile = Tile(view);
    return tile ? tile->GetMeasurementHost() : nullptr;
  }
  static CAngleGraffityGraphic* Angle(CZor2View* view) {
    CTextLabelGraphic* host = Host(view);
    return host && host->GetChildCount() == 1
               ? dynamic_cast<CAngleGraffityGraphic*>(host->GetChild(0))
               : nullptr;
  }
  // An image point of the view's first tile in screen coordinates.
  static ui::Point OnScreen(CZor2View* view, ui::Point image) {
    CImagePane* pane = Tile(view)->GetImagePane();
    const ui::Size s = pane->GetSize();
    const ui::Rect r = pane->LocalRectToView(ui::Rect{0, 0, s.cx, s.cy});
    const double scale = pane->GetScaleX();
    return ui::testkit::ScreenPoint(
        view->m_hWnd, {r.left + static_cast<int>(std::lround(image.x * scale)),
                       r.top + static_cast<int>(std::lround(image.y * scale))});
  }
};

TEST_F(ViewMeasurementTest, TheTilesShowTheRecordsAndFollowTheirDragAndDeletion) {
  FakeSeries series(&study_, 1, 512, 512);
  GraffityList records{AngleRecord({100, 300}, {400, 200}, {150, 100}, {350, 420}, {330, 260})};
  CGraffityListOwner owner(records);
  series.Image(0)->owner = &owner;
  CZor2View* first = OpenView(&series, {0, 0, 560, 600});
  CZor2View* second = OpenView(&series, {580, 0, 1140, 600});
  ASSERT_TRUE(first && second);

  // Each tile holds the angle graphic of the record, bound to the image's records, and the
  // view answers for its graphics.
  for (CZor2View* view : {first, second}) {
    ASSERT_NE(Host(view), nullptr);
    EXPECT_EQ(Host(view)->GetOwner(), &owner);
    EXPECT_EQ(Host(view)->GetMeasurementView(), static_cast<IMeasurementView*>(view));
    ASSERT_NE(Angle(view), nullptr);
    EXPECT_EQ(Angle(view)->GetGraffity(), &records[0]);
  }
  EXPECT_EQ(first->GetCurrentOwner(), &owner);
  EXPECT_TRUE(first->HasCurrentImage());
  EXPECT_FALSE(first->IsMeasurementToolActive());
  ASSERT_TRUE(first->ActivateCommand(CZor2View::kCmdAngleTool));
  EXPECT_TRUE(first->IsMeasurementToolActive());
  EXPECT_TRUE(first->IsCommandRunning(CZor2View::kCmdAngleTool));

  // A drag of the first end in the first view moves the record in image pixels; the second
  // view's graphic is made again from it.
  CAngleGraffityGraphic* before = Angle(second);
  const double scale = Tile(first)->GetImagePane()->GetScaleX();
  ASSERT_GT(scale, 0.5);
  const ui::Point from = OnScreen(first, {100, 300});
  const ui::Point to{from.x + static_cast<int>(std::lround(40 * scale)),
                     from.y + static_cast<int>(std::lround(-30 * scale))};
  ui::testkit::MouseMove(from);
  ui::testkit::PumpPending();
  ASSERT_TRUE(Angle(first)->IsHighlighted()) << "hover over the end";
  ui::testkit::Drag(from, to);
  ui::testkit::PumpPending();
  EXPECT_NEAR(records[0].points[0], 140, 2);
  EXPECT_NEAR(records[0].points[1], 270, 2);
  EXPECT_EQ(records[0].points[2], 400) << "the other end stays";
  ASSERT_NE(Angle(second), nullptr);
  EXPECT_NE(Angle(second), before) << "rebuilt on the change";
  EXPECT_EQ(Angle(second)->GetGraffity(), &records[0]);

  // A double click on the highlighted graphic deletes the record: both tiles empty.
  const ui::Point line = OnScreen(first, {400, 200});
  ui::testkit::MouseMove(line);
  ui::testkit::PumpPending();
  ASSERT_TRUE(Angle(first) && Angle(first)->IsHighlighted());
  ui::testkit::DoubleClick(line);
  ui::testkit::PumpPending();
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(Host(first)->GetChildCount(), 0);
  EXPECT_EQ(Host(second)->GetChildCount(), 0);
  CloseMain();
}

// An image without records shows no measurement graphic; paging to an image with records
// shows its records.
TEST_F(ViewMeasurementTest, PagingShowsTheRecordsOfTheImageShown) {
  FakeSeries series(&study_, 3, 256, 256);
  GraffityList records{AngleRecord({20, 200}, {200, 100}, {50, 30}, {180, 230}, {150, 140})};
  CGraffityListOwner owner(records);
  series.Image(2)->owner = &owner;
  CZor2View* view = OpenView(&series, {0, 0, 500, 500});
  ASSERT_NE(view, nullptr);
  ASSERT_NE(Host(view), nullptr);
  EXPECT_EQ(Host(view)->GetOwner(), nullptr);
  EXPECT_EQ(Host(view)->GetChildCount(), 0);
  EXPECT_EQ(view->GetCurrentOwner(), nullptr);
  view->GetZor2Doc()->SetPage(2, true, false);
  view->RefreshImages();
  ui::testkit::PumpPending();
  EXPECT_EQ(Host(view)->GetOwner(), &owner);
  ASSERT_NE(Angle(view), nullptr);
  EXPECT_EQ(view->GetCurrentOwner(), &owner);
  CloseMain();
}

}  // namespace
