// The label graffity graphic's interactors fed through the presenter's real input path: the
// hover finds the edge handle, a drag of the edge moves it, a double click deletes the record
// with one deletion event carrying its identity.
#include <gtest/gtest.h>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using namespace measure_test;

// Drives the graphic with simulated mouse input in a real window and checks what reaches the
// record list and the event recorder. The path is the same in both tests: the list is wrapped by
// an owner, the pane gets the owner, the view and a factory, and RebuildMeasurements then creates
// the graphic from the record. That setup must come before the rebuild, and the view is painted
// before input is sent. Messages are pumped after each mouse action so that its effects are in
// place when they are checked. The pane is removed from the root before the window is destroyed.
TEST(LabelGraffityInput, EdgeDragAndDoubleClickDelete) {
  EventRecorder recorder;
  ui::Window window;
  window.CreateEx(0, ui::RegisterWndClass(0), L"label input", w::WS_POPUP | w::WS_VISIBLE, 40,
                  40, 400, 300, nullptr, nullptr);
  auto* view = new CGraphicView;
  view->Create(nullptr, L"label view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 400, 300},
               &window, 1);
  view->OnInitialUpdate();
  view->GetRoot()->SetContentSize(400, 300, false);
  GraffityList list;
  CGraffity r;
  r.type[0] = 2, r.type[1] = 2;
  r.points[0] = 100, r.points[1] = 100, r.points[2] = 200, r.points[3] = 160;
  r.value = L"";
  list.push_back(r);
  // Kept as a copy, because the record no longer exists when the deletion event is compared.
  const std::wstring id = list[0].uniqueId;
  CGraffityListOwner owner(list);
  CFakeMeasurementView measureView;
  measureView.owner = &owner;
  cfc::ref<CTextLabelGraphic> pane(new CTextLabelGraphic);
  view->GetRoot()->AddChild(pane.get());
  pane->SetRect(ui::Rect{0, 0, 400, 300});
  pane->SetImage(nullptr, &owner);
  pane->SetView(&measureView);
  // The factory adds the interactors itself; the hover, drag and double click below rely on them.
  pane->SetFactory([](const CGraffity&) -> CGraphic* {
    auto* g = new CLabelGraffityGraphic;
    g->AddDefaultInteractors();
    return g;
  });
  pane->RebuildMeasurements();
  auto* g = dynamic_cast<CLabelGraffityGraphic*>(pane->GetChild(0));
  ASSERT_NE(g, nullptr);
  g->Refresh(true);
  view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  // The test kit takes screen positions, so points in the view are converted first.
  auto at = [&](int x, int y) { return ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{x, y}); };
  ui::testkit::MouseMove(at(150, 130));
  ui::testkit::PumpPending();
  EXPECT_EQ(g->GetHighlightState(), 0);  // inside the box, far from its outline
  ui::testkit::MouseMove(at(200, 130));
  ui::testkit::PumpPending();
  EXPECT_EQ(g->GetHighlightState(), 1);
  EXPECT_EQ(g->GetHoverHandle(), CLabelGraffityGraphic::kRightEdge);
  ui::testkit::Drag(at(200, 130), at(240, 130));
  ui::testkit::PumpPending();
  ASSERT_EQ(list.size(), 1u);
  // Only the right edge moves, from 200 to 240. The left and bottom values checked next must stay.
  EXPECT_EQ(list[0].points[2], 240);
  EXPECT_EQ(list[0].points[0], 100);
  EXPECT_EQ(list[0].points[3], 160);
  // The edge is now at x = 240, so the hover is checked again there before the double click, which
  // needs the pointer on the shape.
  ui::testkit::MouseMove(at(240, 131));
  ui::testkit::PumpPending();
  ASSERT_EQ(g->GetHighlightState(), 1);
  // Drops what the drag announced, leaving only events that follow it.
  recorder.events.clear();
  ui::testkit::DoubleClick(at(240, 131));
  ui::testkit::PumpPending();
  EXPECT_TRUE(list.empty());
  int deletions = 0;
  for (const auto& event : recorder.events) {
    // Other kinds of event may accompany the deletion; they are skipped rather than counted as
    // errors.
    if (event.kind != CGraffityChangedEvent::kDeleted) continue;
    ++deletions;
    EXPECT_EQ(event.guid, id);
  }
  EXPECT_EQ(deletions, 1);
  view->GetRoot()->RemoveChild(pane.get());
  window.DestroyWindow();
  ui::testkit::PumpPending();
}

// A measurement's label follows a drag of it; the move is announced with kind 2 and flag 1.
TEST(LabelGraffityInput, LabelDragMovesTheStoredLocation) {
  EventRecorder recorder;
  ui::Window window;
  window.CreateEx(0, ui::RegisterWndClass(0), L"label drag", w::WS_POPUP | w::WS_VISIBLE, 40,
                  40, 400, 300, nullptr, nullptr);
  auto* view = new CGraphicView;
  view->Create(nullptr, L"label drag view", w::WS_CHILD | w::WS_VISIBLE,
               ui::Rect{0, 0, 400, 300}, &window, 1);
  view->OnInitialUpdate();
  view->GetRoot()->SetContentSize(400, 300, false);
  GraffityList list;
  CGraffity r;
  r.type[0] = 1, r.type[1] = 1;
  // The line at y = 250 is far below the label centred at y = 100, so a grab of the label cannot
  // catch the shape.
  r.points[0] = 50, r.points[1] = 250, r.points[2] = 300, r.points[3] = 250;
  r.value = L"12.00 cm";
  r.textLocation[0] = 150, r.textLocation[1] = 100;
  list.push_back(r);
  CGraffityListOwner owner(list);
  CFakeMeasurementView measureView;
  measureView.owner = &owner;
  cfc::ref<CTextLabelGraphic> pane(new CTextLabelGraphic);
  view->GetRoot()->AddChild(pane.get());
  pane->SetRect(ui::Rect{0, 0, 400, 300});
  pane->SetImage(nullptr, &owner);
  pane->SetView(&measureView);
  pane->SetFactory([](const CGraffity&) -> CGraphic* {
    auto* g = new CLabelGraffityGraphic;
    g->AddDefaultInteractors();
    return g;
  });
  pane->RebuildMeasurements();
  auto* g = dynamic_cast<CLabelGraffityGraphic*>(pane->GetChild(0));
  ASSERT_NE(g, nullptr);
  g->Refresh(true);
  view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  auto at = [&](int x, int y) { return ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{x, y}); };
  const ui::Rect label = g->GetRect();
  // The middle of the laid-out label is used, since its size depends on the font.
  const ui::Point from{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
  ui::testkit::MouseMove(at(from.x, from.y));
  ui::testkit::PumpPending();
  ASSERT_EQ(g->GetHighlightState(), 1);
  ui::testkit::Drag(at(from.x, from.y), at(from.x + 40, from.y + 30));
  ui::testkit::PumpPending();
  // No zoom is set, so the drag of (40,30) is added unchanged: 150 + 40 and 100 + 30.
  EXPECT_EQ(list[0].textLocation[0], 190);
  EXPECT_EQ(list[0].textLocation[1], 130);
  EXPECT_EQ(list[0].points[0], 50);  // the shape stays
  // Only the last event is examined, so moves announced during the drag do not matter.
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().kind, CGraffityChangedEvent::kMoved);
  EXPECT_EQ(recorder.events.back().flag, 1);
  EXPECT_EQ(recorder.events.back().guid, list[0].uniqueId);
  view->GetRoot()->RemoveChild(pane.get());
  window.DestroyWindow();
  ui::testkit::PumpPending();
}

}  // namespace
