// Measurement graphics in a headless graphic view, fed through the presenter's real input path:
// hovering highlights the ellipse, a drag of its label moves the label, a double click deletes
// the record with one deletion event carrying its identity.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

TEST(MeasureInput, HoverLabelDragAndDoubleClickThroughThePresenter) {
  EventRecorder recorder;
  ui::Window window;
  window.CreateEx(0, ui::RegisterWndClass(0), L"measure input", w::WS_POPUP | w::WS_VISIBLE, 40,
                  40, 400, 300, nullptr, nullptr);
  auto* view = new CGraphicView;
  view->Create(nullptr, L"measure view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 400, 300},
               &window, 1);
  view->OnInitialUpdate();
  view->GetRoot()->SetContentSize(400, 300, false);
  GraffityList list;
  CGraffity e;
  e.type[0] = 1;
  e.type[1] = 3;
  CEllipseGraffityGraphic::SetAxisPoints(e, S2dPoint{140, 150}, S2dPoint{260, 150},
                                         S2dPoint{200, 110}, S2dPoint{200, 190});
  e.value = L"ROI";
  e.textLocation[0] = 320;
  e.textLocation[1] = 250;
  list.push_back(e);
  const std::wstring id = list[0].uniqueId;
  CGraffityListOwner owner(list);
  CFakeMeasurementView measureView;
  measureView.owner = &owner;
  cfc::ref<CTextLabelGraphic> pane(new CTextLabelGraphic);
  view->GetRoot()->AddChild(pane.get());
  pane->SetRect(ui::Rect{0, 0, 400, 300});
  pane->SetImage(nullptr, &owner);
  pane->SetView(&measureView);
  pane->SetFactory(&CreateMeasurementGraphic);
  pane->RebuildMeasurements();
  view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  auto* g = dynamic_cast<CEllipseGraffityGraphic*>(pane->GetChild(0));
  ASSERT_NE(g, nullptr);
  auto at = [&](int x, int y) { return ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{x, y}); };
  ui::testkit::MouseMove(at(30, 30));
  ui::testkit::PumpPending();
  EXPECT_FALSE(g->IsHighlighted());
  ui::testkit::MouseMove(at(200, 150));
  ui::testkit::PumpPending();
  EXPECT_TRUE(g->IsHighlighted());
  // The label's drag: the text location follows by the mouse's step.
  const ui::Rect label = g->GetLabel(0)->GetRect();
  const ui::Point from{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
  ui::testkit::MouseMove(at(from.x, from.y));
  ui::testkit::PumpPending();
  ui::testkit::Drag(at(from.x, from.y), at(from.x - 40, from.y - 30));
  ui::testkit::PumpPending();
  EXPECT_EQ(list[0].textLocation[0], 280);
  EXPECT_EQ(list[0].textLocation[1], 220);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kMoved);
  // A double click on the highlighted ellipse deletes its record.
  recorder.events.clear();
  ui::testkit::MouseMove(at(200, 150));
  ui::testkit::PumpPending();
  ui::testkit::DoubleClick(at(200, 150));
  ui::testkit::PumpPending();
  EXPECT_TRUE(list.empty());
  // The double click's first press and release are a drag without a step (announced as a
  // move); the deletion comes once.
  int deletions = 0;
  for (const auto& event : recorder.events) {
    if (event.kind != CGraffityChangedEvent::kDeleted) continue;
    ++deletions;
    EXPECT_EQ(event.guid, id);
  }
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kDeleted);
  view->GetRoot()->RemoveChild(pane.get());
  window.DestroyWindow();
  ui::testkit::PumpPending();
}

}  // namespace
